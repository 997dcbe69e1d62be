// The static text: a widget that renders its text once, in a text style, into a text image and shows
// a window of view-height rows of it, scrolled vertically. Clicks fall through it. A skin's
// command element may change the style:
//
//   <command><style> <arrange align line_height indent/> <font size face bold italic/>
//                    <text color transparency/> <shadow x y color transparency/> </style></command>
#pragma once
#include <cstdint>

#include "media/OYRImage.h"
#include "sprites/SpriteInterface.h"
#include "sprites/TextStyle.h"

class EStaticTextSprite : public ESpriteInterface {
  UVO_DECLARE_CLASS(EStaticTextSprite)

 public:
  // The largest text image: each side and the pixel count (styles come from skins).
  static constexpr int32_t kMaxTextImageSide = 32768;
  static constexpr int64_t kMaxTextImagePixels = int64_t(1) << 24;

  EStaticTextSprite();
  ~EStaticTextSprite() override;

  EWideString GetText() override;
  // Renders again with the stored style and view size; nothing before the first rendering.
  void SetText(const char16_t* text) override;
  // The face chosen from the list goes into the stored style; renders again as SetText does.
  void SetFontFace(const char16_t* face) override;
  bool HitTest(int32_t x, int32_t y) override;
  EErrorCode ReadCommand(EDescription* command) override;
  int32_t GetVertScrollPos() override;
  // Shows the text-image rows from the position (held at the range) on.
  void SetVertScrollPos(int32_t position) override;
  int32_t GetVertScrollRange() override;

  // Renders the style's text into the text image, at least the view's size, and shows its first rows.
  // 0 or a message (also for a text image beyond the bounds).
  EErrorCode RenderText(const TextStyle& style, int32_t viewWidth, int32_t viewHeight);

  const TextStyle& GetStyle() const { return style_; }
  ImageBuffer* GetTextImage() const { return textImage_.GetImage(); }
  int32_t GetViewWidth() const { return viewWidth_; }
  int32_t GetViewHeight() const { return viewHeight_; }

 protected:
  OYRImage textImage_;
  int32_t viewWidth_ = 0;
  int32_t viewHeight_ = 0;
  int32_t scrollRange_ = 0;
  int32_t scrollPos_ = 0;
  TextStyle style_{};
  EWideString text_;
};
