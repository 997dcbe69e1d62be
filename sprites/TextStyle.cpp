/*
 * Turns a style element into a TextStyle record, lays its text out in a text renderer and draws
 * the resulting glyphs. Reading starts from a complete set of defaults and lets each child element
 * override its part, so a sparse element still gives a usable style. The font face passes through
 * a choice among installed families and a cut to the fixed field of the font description.
 * LayoutText must run before DrawTextGlyphs: the renderer it fills holds the glyphs that the
 * drawing pass then recolours, draws and puts back.
 */
#include "sprites/TextStyle.h"

#include <algorithm>
#include <cstring>

#include "sprites/FormResourceManager.h"

const char kDefaultFaceName[] = "ＭＳ Ｐゴシック";

namespace {

// Callers add in 64 bits and saturate here, so extreme attributes cannot wrap: a left of
// 2147483647 with width 640 gives a right edge of 2147483647, not a negative one.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool Equals(const EWideString& text, const char16_t* value) { return CompareWideText(text.GetBuffer(), value) == 0; }

// The inclusive rectangle a glyph covers in the renderer's frame.
ImageRect GlyphRectangle(EGlyphSprite* glyph) {
  SpriteParam param;
  glyph->GetSpriteParam(&param);
  const ImageBuffer* image = glyph->GetImage();
  // With DRAW_FIXED_POSITION the sprite's coordinates carry 16 fraction bits, so 655360 means
  // pixel 10; otherwise they are whole pixels.
  const int32_t shift = (param.nFlags & DRAW_FIXED_POSITION) ? 16 : 0;
  const int64_t x = int64_t(param.ptDstPos.x >> shift) - (param.ptRevCenter.x >> shift);
  const int64_t y = int64_t(param.ptDstPos.y >> shift) - (param.ptRevCenter.y >> shift);
  // The -1 makes the edges inclusive: an image 8 wide at x 10 covers columns 10 to 17.
  return ImageRect{Clamp32(x), Clamp32(y), Clamp32(x + image->nWidth - 1), Clamp32(y + image->nHeight - 1)};
}

}  // namespace

void SetStyleFaceName(platform::LOGFONTA* font, const char* face) {
  // The font object does the cutting. The copy takes LF_FACESIZE bytes whatever the length of the
  // name, so GetFaceName must point to a buffer of at least that size.
  EFontObject cut;
  cut.SetFaceName(face);
  std::memcpy(font->lfFaceName, cut.GetFaceName(), platform::LF_FACESIZE);
}

// Walks the list from semicolon to semicolon. For "A;B;C" it probes A, then B, and returns C
// without a probe when neither is installed, so the result may name a family that is not there.
EString ChooseFontFace(const char* list) {
  EString faces(list != nullptr ? list : "");
  int32_t semicolon = faces.Find(';');
  if (semicolon <= 0) return faces;
  uint32_t start = 0;
  while (semicolon >= 0) {
    EString piece = faces.Middle(start, uint32_t(semicolon) - start);
    platform::LOGFONTA probe{};
    // The probe gets the same cut as the stored name, so the installation check sees exactly what
    // the font description will hold.
    SetStyleFaceName(&probe, piece.GetBuffer());
    if (platform::IsOutlineFamilyInstalled(probe.lfFaceName)) return piece;
    start = uint32_t(semicolon) + 1;
    semicolon = faces.Find(';', start);
  }
  return faces.Middle(start);
}

int32_t ReadTextStyle(TextStyle* style, EDescription* element) {
  // Zeroing also sets left alignment, a null text, no indent and black opaque text. The defaults
  // below cover the fields where zero would not do, and they stand alone when element is null.
  std::memset(style, 0, sizeof *style);
  style->lineHeight = 16;
  style->frameRight = 639;
  style->frameBottom = 479;
  style->font.lfHeight = 16;
  style->font.lfCharSet = platform::DEFAULT_CHARSET;
  // 256 makes DrawTextGlyphs skip the shadow, so a shadow appears only if its element gives a
  // lower transparency.
  style->shadowTransparency = 256;
  if (element == nullptr) return 0;
  EWideString value;
  if (EDescription* arrange = element->FindChild(0, u"arrange")) {
    arrange->GetAttrString(value, u"align", u"left");
    // The index of a name is stored as the alignment, so this order must match kLeft to kCenter.
    // Any other word keeps kAccordance, while a missing attribute reads as "left".
    const char16_t* names[] = {u"left", u"top", u"right", u"center"};
    style->alignment = TextStyle::kAccordance;
    for (int32_t i = 0; i < 4; ++i) {
      if (Equals(value, names[i])) style->alignment = i;
    }
    style->lineHeight = arrange->GetAttrInteger(u"line_height", 16);
    style->indent = arrange->GetAttrInteger(u"indent", 0);
    style->frameLeft = arrange->GetAttrInteger(u"left", 0);
    style->frameTop = arrange->GetAttrInteger(u"top", 0);
    // Width becomes an inclusive edge: left 10 and width 640 give right 649.
    style->frameRight = Clamp32(int64_t(style->frameLeft) + arrange->GetAttrInteger(u"width", 640) - 1);
    style->frameBottom = Clamp32(int64_t(style->frameTop) + arrange->GetAttrInteger(u"height", 480) - 1);
  }
  if (EDescription* font = element->FindChild(0, u"font")) {
    style->font.lfHeight = font->GetAttrInteger(u"size", 16);
    EWideString face;
    font->GetAttrString(face, u"face", nullptr);
    // Tests for the attribute itself, so the default face applies only when "face" is absent.
    EString narrow = font->FindAttribute(u"face") >= 0 ? EString(face.GetBuffer()) : EString(kDefaultFaceName);
    SetStyleFaceName(&style->font, ChooseFontFace(narrow.GetBuffer()).GetBuffer());
    if (Equals(font->GetAttrString(value, u"bold", nullptr), u"true")) style->font.lfWeight = platform::FW_BOLD;
    if (Equals(font->GetAttrString(value, u"italic", nullptr), u"true")) style->font.lfItalic = 1;
  }
  if (EDescription* text = element->FindChild(0, u"text")) {
    style->textColor = uint32_t(text->GetAttrInteger(u"color", 0));
    style->textTransparency = text->GetAttrInteger(u"transparency", 0);
  }
  if (EDescription* shadow = element->FindChild(0, u"shadow")) {
    style->shadowX = shadow->GetAttrInteger(u"x", 1);
    style->shadowY = shadow->GetAttrInteger(u"y", 1);
    style->shadowColor = uint32_t(shadow->GetAttrInteger(u"color", 0));
    style->shadowTransparency = shadow->GetAttrInteger(u"transparency", 256);
  }
  return 0;
}

int32_t EFormResourceManager::ReadTextStyle(TextStyle* style, EDescription* element) {
  // The leading :: is essential: without it the name would resolve to this member, which would
  // call itself without end.
  return ::ReadTextStyle(style, element);
}

// Copies frame, spacing and font into the renderer first, since measuring and output both work
// from that state, then picks the starting point by alignment.
void LayoutText(ERealFontImage* renderer, EFontObject* font, const TextStyle& style, ImageSize* size) {
  // The font is created on first use and taken from the font object afterwards.
  renderer->font = font->GetFont() != nullptr ? font->GetFont() : font->CreateFont();
  renderer->left = style.frameLeft;
  renderer->top = style.frameTop;
  renderer->right = style.frameRight;
  // Left-aligned text never stops at the frame's foot: it is scrolled instead.
  renderer->bottom = style.alignment == TextStyle::kLeft ? 0x7fff : style.frameBottom;
  renderer->lineHeight = style.lineHeight;
  renderer->indent = style.indent;
  const char16_t* text = style.text;
  switch (style.alignment) {
    case TextStyle::kLeft:
      renderer->vertical = 0;
      renderer->x = style.frameLeft;
      renderer->y = style.frameTop;
      renderer->OutputText(text);
      break;
    case TextStyle::kTop:
      renderer->vertical = 1;
      renderer->x = style.frameRight;
      renderer->y = style.frameTop;
      renderer->OutputText(text);
      break;
    case TextStyle::kRight:
    case TextStyle::kCenter: {
      const int64_t width = renderer->GetTextWidth(text);
      // The space left over in the inclusive frame. For a frame 0 to 639 and a text 100 wide it is
      // 540: right alignment starts at 540 and centring at 270. A text 700 wide gives -60, so
      // centring starts at -30 and overhangs both sides equally.
      const int64_t span = int64_t(style.frameRight) - style.frameLeft - width + 1;
      renderer->x = Clamp32(style.alignment == TextStyle::kRight ? int64_t(style.frameRight) - width + 1
                                                                 : style.frameLeft + span / 2);
      renderer->y = style.frameTop;
      renderer->OutputText(text);
      break;
    }
    default:
      renderer->OutputTextJustified(text, style.frameLeft, style.frameTop,
                                    Clamp32(int64_t(style.frameRight) - style.frameLeft + 1));
      break;
  }
  if (size == nullptr) return;
  // The size is measured from the renderer's origin, not from the frame's corner, so the frame's
  // left and top offsets count in it. Glyphs without an image add nothing, and a layout without
  // glyphs gives 0 by 0.
  int64_t width = 0, height = 0;
  for (int32_t i = 0; i < renderer->GetGlyphCount(); ++i) {
    EGlyphSprite* glyph = renderer->GetGlyph(i);
    if (glyph == nullptr || glyph->GetImage() == nullptr) continue;
    const ImageRect r = GlyphRectangle(glyph);
    width = std::max<int64_t>(width, int64_t(r.right) + 1);
    height = std::max<int64_t>(height, int64_t(r.bottom) + 1);
  }
  *size = ImageSize{Clamp32(width), Clamp32(height)};
}

int32_t DrawTextGlyphs(DrawContext2D* context, ERealFontImage* renderer, const TextStyle& style) {
  struct Pass {
    int32_t dx, dy;
    uint32_t color;
    int32_t transparency;
  } passes[2] = {{style.shadowX, style.shadowY, style.shadowColor, style.shadowTransparency},
                 {0, 0, style.textColor, style.textTransparency}};
  for (const Pass& pass : passes) {
    if (pass.transparency >= 256) continue;
    for (int32_t i = 0; i < renderer->GetGlyphCount(); ++i) {
      EGlyphSprite* glyph = renderer->GetGlyph(i);
      if (glyph == nullptr) continue;
      // Each pass starts from the glyph's own parameters and restores them after drawing.
      // Otherwise the shadow's offset would carry over into the text pass and into later draws of
      // the same layout.
      SpriteParam original;
      glyph->GetSpriteParam(&original);
      SpriteParam param = original;
      const int32_t shift = (param.nFlags & DRAW_FIXED_POSITION) ? 16 : 0;
      // Unsigned arithmetic keeps negative offsets well defined: -1 shifted by 16 is 0xFFFF0000,
      // and adding it moves the glyph one pixel back.
      param.ptDstPos.x = int32_t(uint32_t(param.ptDstPos.x) + (uint32_t(pass.dx) << shift));
      param.ptDstPos.y = int32_t(uint32_t(param.ptDstPos.y) + (uint32_t(pass.dy) << shift));
      param.rgbDimColor = param.rgbLightColor = pass.color & 0xFFFFFF;
      param.nTransparency = std::max(pass.transparency, 0);
      glyph->SetSpriteParam(param);
      glyph->Draw(context);
      glyph->SetSpriteParam(original);
    }
  }
  return 0;
}
