// The text style of the skin widgets and the message sprite: alignment, font, layout frame, colours,
// shadow and line spacing, read from a style element:
//
//   <arrange align="left|top|right|center|accordance" line_height=".." indent=".." left top width height/>
//   <font size=".." face="face;face;.." bold="true" italic="true"/>
//   <text color=".." transparency=".."/>   <shadow x y color transparency/>
//
// and the layout and drawing of a styled text through the text renderer.
#pragma once
#include <cstdint>

#include "base/Description.h"
#include "base/String.h"
#include "graphics/DrawContext2D.h"
#include "graphics/FontObject.h"
#include "graphics/RealFontImage.h"
#include "platform/Font.h"

struct TextStyle {
  // Alignments.
  static constexpr int32_t kLeft = 0, kTop = 1, kRight = 2, kCenter = 3, kAccordance = 4;

  int32_t alignment;
  const char16_t* text;  // not owned; null or empty: no text
  platform::LOGFONTA font;
  int32_t frameLeft, frameTop, frameRight, frameBottom;  // right and bottom inclusive
  uint32_t textColor;
  int32_t textTransparency;  // 0 .. 256 (invisible)
  uint32_t shadowColor;
  int32_t shadowTransparency;
  int32_t shadowX, shadowY;
  int32_t lineHeight;
  int32_t indent;
};

// The face every style names when it names none.
extern const char kDefaultFaceName[];

// Fills the whole record from a style element (the text stays null). 0.
int32_t ReadTextStyle(TextStyle* style, EDescription* element);
// One face of a ';'-separated list: the first but the last that names an installed outline family,
// else the last; a list without ';', or one that begins with it, is one face.
EString ChooseFontFace(const char* list);
// Stores a narrow face in a description, cut to 31 bytes (never inside a double-byte character).
void SetStyleFaceName(platform::LOGFONTA* font, const char* face);
// Lays the style's text out in the renderer with the font of the font object, made from the style's
// description (EFontObject(style.font)); it must outlive the renderer's use of it. With size: the width and height the glyphs reach.
void LayoutText(ERealFontImage* renderer, EFontObject* font, const TextStyle& style, ImageSize* size);
// The laid-out glyphs drawn twice, the shadow first, as coverage of the style's colours. 0.
int32_t DrawTextGlyphs(DrawContext2D* context, ERealFontImage* renderer, const TextStyle& style);
