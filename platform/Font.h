// Fonts: logical font descriptions turned into rendering fonts over FreeType, with faces found by
// fontconfig; glyph bitmaps, advances and text metrics read through a measuring device context.
//
// Face names arrive as code page 932 bytes and are written the way games write them. A name is
// normalised (full-width ASCII forms to ASCII, the ideographic space to a space, spaces dropped, ASCII
// letters folded) and looked up in our own alias table, which maps the Japanese system faces onto the
// IPA faces; any other name is fontconfig's match for it with the language ja, and when fontconfig has
// only a fallback for it, IPAMincho for a name that holds 明朝 or Mincho, else IPAGothic. An empty name
// is IPAPGothic.
//
// Sizes: a height below 0 is the em in pixels, above 0 the cell height, 0 the default em of 12 pixels;
// the em is held to 1..1024 pixels. A width of 0 is the face's own, any other the average character
// width (the advance of "x") the font gets by scaling it horizontally (held to 1..1024 pixels).
// A weight of 600 or more asks for bold and an italic byte for italic; a face that has neither is
// emboldened or slanted.
//
// Metrics: the IPA faces take the cell of the faces they stand for, which have no internal leading:
// cell = em, ascent = round(em * 220 / 256), descent = em - ascent. Other faces take their own
// ascender and descender. Advances are whole pixels of the hinted glyph, read once per character and
// used alike by every call; IPAGothic and IPAMincho keep their fixed pitch (half-width characters half
// the em, full-width ones the em).
//
// Each font keeps a cache of the glyph bitmaps it rendered, bounded in size. Every call is safe from
// any thread; calls into FreeType and fontconfig are serialised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Gdi.h"

namespace platform {

constexpr int32_t LF_FACESIZE = 32;

// Character sets and weights with their stored values.
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SHIFTJIS_CHARSET = 128;
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_SEMIBOLD = 600;
constexpr int32_t FW_BOLD = 700;

// Pitch bits of a description's pitch-and-family byte, and of TEXTMETRIC's (where the bit
// TMPF_FIXED_PITCH, as on the system this was designed for, means a variable pitch).
constexpr uint8_t FIXED_PITCH = 1;
constexpr uint8_t VARIABLE_PITCH = 2;
constexpr uint8_t TMPF_FIXED_PITCH = 1;
constexpr uint8_t TMPF_VECTOR = 2;
constexpr uint8_t TMPF_TRUETYPE = 4;

// The description of a font, field for field as games fill it.
struct LOGFONTA {
  int32_t lfHeight;
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];  // code page 932; read up to its first zero or its 32nd byte
};

struct TEXTMETRICA {
  int32_t tmHeight;           // cell height: ascent + descent
  int32_t tmAscent;
  int32_t tmDescent;
  int32_t tmInternalLeading;  // cell height - em
  int32_t tmExternalLeading;
  int32_t tmAveCharWidth;     // the advance of "x"
  int32_t tmMaxCharWidth;
  int32_t tmWeight;
  uint8_t tmItalic;
  uint8_t tmUnderlined;
  uint8_t tmStruckOut;
  uint8_t tmPitchAndFamily;
  uint8_t tmCharSet;
};

struct GLYPHMETRICS {
  uint32_t gmBlackBoxX;       // width of the inked box; 1 for a glyph without ink
  uint32_t gmBlackBoxY;       // its height; 1 for a glyph without ink
  struct {
    int32_t x;
    int32_t y;
  } gmptGlyphOrigin;          // its top-left corner from the pen: x right, y up from the baseline
  int16_t gmCellIncX;         // the advance
  int16_t gmCellIncY;
};

struct ABC {
  int32_t abcA;   // pen to the inked box
  uint32_t abcB;  // the inked box's width
  int32_t abcC;   // the inked box to the next pen
};

// Glyph bitmap formats. GGO_GRAY8_BITMAP: one byte per pixel, levels 0..64 (round(v * 64 / 255) of the
// rendered coverage v). GGO_BITMAP: one bit per pixel, the most significant bit leftmost. Rows of both
// are padded to 4 bytes, top row first.
constexpr uint32_t GGO_METRICS = 0;
constexpr uint32_t GGO_BITMAP = 1;
constexpr uint32_t GGO_GRAY8_BITMAP = 6;
// GetGlyphOutlineW's failure: GDI_ERROR as an unsigned word.
constexpr uint32_t GGO_ERROR = uint32_t(GDI_ERROR);

struct FontObject;
using HFONT = FontObject*;
struct MeasuringDC;
using HMEASUREDC = MeasuringDC*;

// The em a description's height gives (before the face is known: a positive height is a cell, which
// for the IPA faces is the em).
constexpr int32_t kDefaultFontEm = 12;
constexpr int32_t kMinFontEm = 1;
constexpr int32_t kMaxFontEm = 1024;

// A font for the description, or null when no face can be found or opened.
HFONT CreateFontIndirect(const LOGFONTA* description);
// Deletes a font; a device context that holds it selected keeps using it until it selects another.
// False for null or a handle that names no live font.
bool DeleteObject(HFONT font);

// A device context for measuring and rendering glyphs; it starts with no font selected.
HMEASUREDC CreateMeasuringDC();
bool DeleteMeasuringDC(HMEASUREDC dc);
// Selects the font (null: none) and returns the one selected before. Null, with nothing changed, for
// a dead context or font.
HFONT SelectObject(HMEASUREDC dc, HFONT font);

// Each fails (false, or GGO_ERROR) for a dead context or one without a font.
bool GetTextMetrics(HMEASUREDC dc, TEXTMETRICA* metrics);
// The glyph of a UTF-16 code or a code point beyond the basic plane (codes without a glyph in the face
// give its .notdef glyph). metrics is optional. With no buffer or a size of 0 the result is the size
// the bitmap needs; else the bitmap is written and the result is its size, GGO_ERROR when the buffer
// is too small or the format unknown. A glyph without ink has a 1 x 1 black box and size 0.
uint32_t GetGlyphOutlineW(HMEASUREDC dc, uint32_t code, uint32_t format, GLYPHMETRICS* metrics,
                          uint32_t bufferSize, void* buffer);
// The advances of the codes first..last into widths (last - first + 1 entries; false when last < first).
bool GetCharWidthW(HMEASUREDC dc, uint32_t first, uint32_t last, int32_t* widths);
bool GetCharABCWidthsW(HMEASUREDC dc, uint32_t first, uint32_t last, ABC* widths);

// The face a code page 932 face name resolves to (its family name in UTF-8), as CreateFontIndirect
// picks it; empty when none can be found.
std::string ResolveFaceName(const char* name);
// Whether a code page 932 face name names an installed outline (TrueType-like) family: one of the
// aliased system faces whose stand-in is installed, or a family fontconfig knows by that very name
// (not a fallback for it).
bool IsOutlineFamilyInstalled(const char* name);
// The normalised form of a name given in UTF-16, as the alias table compares names.
std::u32string NormaliseFaceName(const char16_t* name, size_t length);

// A synthetic face with fixed metrics for layout tests: each glyph is a box as wide as its advance (at
// most 4096 pixels) and as tall as the ascent, standing on the baseline, its leftmost column at half
// coverage and the rest fully covered. Codes up to 32, U+3000 and codes of advance 0 have no ink.
struct SyntheticFontMetrics {
  int32_t ascent = 8;
  int32_t descent = 2;
  int32_t advance = 10;  // of every code not in the table
  std::vector<std::pair<uint32_t, int32_t>> advances;  // code, advance
};
HFONT CreateSyntheticFont(const SyntheticFontMetrics& metrics);

}  // namespace platform
