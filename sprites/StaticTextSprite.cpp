/*
 * Lays out styled text, draws it into a text image of at least the view's size, and shows a slice
 * of its rows through the sprite's own image. RenderText does the whole job: it records the view
 * size, replaces the text image, stores text and style, and scrolls back to the top. SetText,
 * SetFontFace and ReadCommand adjust the stored state and go back through it, so they draw nothing
 * until a first RenderText has made an image. Because the two images share pixels, the own image
 * is detached before the text image is replaced or released.
 */
#include "sprites/StaticTextSprite.h"

#include <algorithm>

UVO_IMPLEMENT_CLASS(EStaticTextSprite, ESpriteInterface)

namespace {

bool Equals(const EWideString& text, const char16_t* value) { return CompareWideText(text.GetBuffer(), value) == 0; }

}  // namespace

EStaticTextSprite::EStaticTextSprite() = default;

EStaticTextSprite::~EStaticTextSprite() {
  // The own image shares the text image's pixels: it goes first.
  EImageSprite::AttachImage(nullptr);
  text_.FreeString();
  textImage_.DeleteImage();
}

EWideString EStaticTextSprite::GetText() { return text_; }

void EStaticTextSprite::SetText(const char16_t* text) {
  if (textImage_.GetImage() == nullptr) return;
  // RenderText gets a copy and writes style_ only near its end, so a rendering that fails leaves
  // the stored style as it was.
  TextStyle style = style_;
  style.text = text;
  RenderText(style, viewWidth_, viewHeight_);
}

void EStaticTextSprite::SetFontFace(const char16_t* face) {
  EString list(face);
  SetStyleFaceName(&style_.font, ChooseFontFace(list.GetBuffer()).GetBuffer());
  SetText(text_.GetBuffer());
}

bool EStaticTextSprite::HitTest(int32_t, int32_t) { return false; }

int32_t EStaticTextSprite::GetVertScrollPos() { return scrollPos_; }
int32_t EStaticTextSprite::GetVertScrollRange() { return scrollRange_; }

void EStaticTextSprite::SetVertScrollPos(int32_t position) {
  // With 100 image rows and a view of 30 the range is 70, so a position of 90 becomes 70 and rows
  // 70 to 99 are shown.
  position = std::min(position, scrollRange_);
  if (position == scrollPos_) return;
  scrollPos_ = position;
  ImageBuffer* image = textImage_.GetImage();
  if (image == nullptr) return;
  const ImageRect rows = {0, position, image->nWidth - 1, int32_t(int64_t(position) + viewHeight_ - 1)};
  CopyImage(image, &rows);
}

EErrorCode EStaticTextSprite::RenderText(const TextStyle& style, int32_t viewWidth, int32_t viewHeight) {
  ERealFontImage renderer;
  EFontObject font(style.font);
  ImageSize size{};
  LayoutText(&renderer, &font, style, &size);
  viewWidth_ = viewWidth;
  viewHeight_ = viewHeight;
  const int32_t width = std::max(size.width, viewWidth);
  const int32_t height = std::max(size.height, viewHeight);
  // SetFontFace and ReadCommand pass text_'s own buffer back in; the pointer test keeps the string
  // from being assigned from itself. Null text is stored as an empty string.
  if (style.text != text_.GetBuffer()) text_ = style.text != nullptr ? style.text : u"";
  // The own image shows the old text image's pixels, which the new one replaces.
  EImageSprite::AttachImage(nullptr);
  // The product is taken in 64 bits. An image of 32768 by 512 is exactly 2^24 pixels and still
  // fits; one more row does not.
  const bool fits = width <= kMaxTextImageSide && height <= kMaxTextImageSide &&
                    int64_t(std::max(width, 1)) * std::max(height, 1) <= kMaxTextImagePixels;
  ImageBuffer* image =
      fits ? textImage_.CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, width, height, 32, 0) : nullptr;
  if (image == nullptr) return EErrorCode("画像バッファの作成に失敗しました。");
  if (DrawContext2D* context = CreateDrawContext2D()) {
    if (AttachTarget(context, image, nullptr, nullptr) == 0) DrawTextGlyphs(context, &renderer, style);
    Destroy(context);
  }
  scrollRange_ = image->nHeight - viewHeight;
  // A position of -1 differs from 0, so the call below does not return early and attaches the rows
  // of the new image.
  scrollPos_ = -1;
  style_ = style;
  // The copied style still points at the caller's characters; it is turned to text_, which lives
  // as long as the sprite.
  style_.text = text_.GetBuffer();
  SetVertScrollPos(0);
  return 0;
}

EErrorCode EStaticTextSprite::ReadCommand(EDescription* command) {
  EDescription* element = command != nullptr ? command->FindChild(0, u"style") : nullptr;
  if (element == nullptr) return 0;
  EWideString value;
  if (EDescription* arrange = element->FindChild(0, u"arrange")) {
    arrange->GetAttrString(value, u"align", nullptr);
    const char16_t* names[] = {u"left", u"top", u"right", u"center", u"accordance"};
    // The index of the matching name is the stored alignment, so "center" gives 3; an unknown name
    // leaves the alignment unchanged.
    for (int32_t i = 0; i < 5; ++i) {
      if (Equals(value, names[i])) style_.alignment = i;
    }
    style_.lineHeight = arrange->GetAttrInteger(u"line_height", style_.lineHeight);
    style_.indent = arrange->GetAttrInteger(u"indent", style_.indent);
  }
  if (EDescription* font = element->FindChild(0, u"font")) {
    style_.font.lfHeight = font->GetAttrInteger(u"size", style_.font.lfHeight);
    if (font->FindAttribute(u"face") >= 0) {
      EString list(font->GetAttrString(value, u"face", nullptr).GetBuffer());
      SetStyleFaceName(&style_.font, ChooseFontFace(list.GetBuffer()).GetBuffer());
    }
    font->GetAttrString(value, u"bold", nullptr);
    if (Equals(value, u"true")) style_.font.lfWeight = platform::FW_BOLD;
    if (Equals(value, u"false")) style_.font.lfWeight = platform::FW_NORMAL;
    font->GetAttrString(value, u"italic", nullptr);
    if (Equals(value, u"true")) style_.font.lfItalic = 1;
    if (Equals(value, u"false")) style_.font.lfItalic = 0;
  }
  if (EDescription* text = element->FindChild(0, u"text")) {
    style_.textColor = uint32_t(text->GetAttrInteger(u"color", int32_t(style_.textColor)));
    style_.textTransparency = text->GetAttrInteger(u"transparency", style_.textTransparency);
  }
  if (EDescription* shadow = element->FindChild(0, u"shadow")) {
    style_.shadowX = shadow->GetAttrInteger(u"x", style_.shadowX);
    style_.shadowY = shadow->GetAttrInteger(u"y", style_.shadowY);
    style_.shadowColor = uint32_t(shadow->GetAttrInteger(u"color", int32_t(style_.shadowColor)));
    style_.shadowTransparency = shadow->GetAttrInteger(u"transparency", style_.shadowTransparency);
  }
  SetText(text_.GetBuffer());
  return 0;
}
