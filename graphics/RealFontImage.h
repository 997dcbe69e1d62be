// Text turned into glyph sprites, one per visible character, laid out in a frame: lines break at the
// frame's edge, no line starts with a character of the no-line-start set, long Latin words are
// hyphenated, and text runs in lines or in columns from right to left. The script's text drawing and
// the message sprite fill the settings fields, call OutputText or OutputTextJustified, then draw or
// animate the glyphs.
//
// Texts are UTF-16; a surrogate pair is one character on its first unit, the second unit draws nothing
// and advances 0, and counts are in units. Glyph images are 8-bit grey (255 = fully covered), from the
// font's 65-level bitmaps while smoothing is on, else from its 1-bit ones; in columns each glyph is
// turned 90 degrees clockwise.
#pragma once
#include <cstdint>
#include <vector>

#include "base/Object.h"
#include "base/PtrArray.h"
#include "base/String.h"
#include "graphics/GlyphSprite.h"
#include "platform/Font.h"

class ERealFontImage : public UVOObject {
  UVO_DECLARE_CLASS(ERealFontImage)

 public:
  // The most glyphs a renderer holds: output stops there as it does at a full frame.
  static constexpr uint32_t kMaxGlyphs = 65536;

  ERealFontImage();
  ~ERealFontImage() override;
  ERealFontImage(const ERealFontImage&) = delete;
  ERealFontImage& operator=(const ERealFontImage&) = delete;

  // Lays the text out from the current position; returns the units consumed (fewer than its length
  // when the frame is full). Null: 0.
  virtual int32_t OutputText(const char16_t* text);
  // One line at (x, y), the spare width spread between the characters; the position is not used or
  // changed. 0.
  virtual int32_t OutputTextJustified(const char16_t* text, int32_t x, int32_t y, int32_t width);
  virtual EGlyphSprite* CreateGlyphSprite();
  // The list owns the sprite from here on.
  virtual void AddGlyphSprite(EGlyphSprite* sprite);

  // The sum of the advances of the text's characters (0 for null), held to the 32-bit range.
  int32_t GetTextWidth(const char16_t* text);
  int32_t GetGlyphCount() const { return int32_t(glyphs_.GetSize()); }
  EGlyphSprite* GetGlyph(int32_t index) const;
  void DeleteGlyphs() { glyphs_.DeleteAll(); }
  // Draws glyphs first .. end - 1 (end -1: to the last) in list order. 0.
  int32_t DrawGlyphs(DrawContext2D* target, int32_t first, int32_t end);
  // Lines: y += line height, x = frame left + indent. Columns: x -= line height, y = frame top + indent.
  void NextLine(int32_t lineIndent);
  void SetNoLineStartChars(const char16_t* text);
  bool IsNoLineStartChar(uint32_t code) const;

  // Settings, written by the script runtime before each output.
  platform::HFONT font = nullptr;  // not owned
  int32_t left = 0;                // the frame; right and bottom inclusive
  int32_t top = 0;
  int32_t right = 640;
  int32_t bottom = 480;
  uint32_t color = 0xFFFFFF;       // dim and light colour of every glyph
  int32_t transparency = 0;
  int32_t x = 0;                   // the pen: the next character's left (top) edge, the line's top (the
  int32_t y = 0;                   // column's left)
  int32_t lineHeight = 16;
  int32_t indent = 0;              // of every following line from the frame's left (top) edge
  int32_t hyphenationLength = 6;   // the shortest Latin word that is hyphenated
  uint8_t vertical = 0;            // columns from right to left
  uint8_t smoothing = 1;           // grey glyphs allowed (with GlyphSmoothingEnabled)

 private:
  // Makes the context when missing and selects the font; the descent of its metrics (0 on failure).
  int32_t Begin();
  void End();
  // The advances of the text's units.
  void Measure(const char16_t* text, size_t length, std::vector<int32_t>* widths);
  // The glyph of one character, turned for columns; null when it cannot be made.
  EGlyphSprite* RenderGlyph(uint32_t code, bool turn, platform::GLYPHMETRICS* metrics, int32_t* height);
  void PlaceGlyph(EGlyphSprite* sprite, int64_t px, int64_t py);
  // Output of units start .. end - 1 and the hyphen from the pen on.
  void OutputLine(const char16_t* text, size_t start, size_t end, bool hyphen,
                  const std::vector<int32_t>& widths, int32_t descent);

  platform::HMEASUREDC dc_ = nullptr;
  platform::HFONT previousFont_ = nullptr;
  EObjArray<EGlyphSprite> glyphs_;
  EWideString noLineStart_;
  std::vector<uint8_t> work_;  // the bitmap of the glyph being made
};
