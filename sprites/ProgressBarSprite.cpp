/*
 * Builds two widgets out of skin pieces and keeps the composed pictures, so that later changes
 * need only copying. The progress bar composes a whole frame and a whole, full bar once in
 * CreateFromStyle; after that each change of range or position goes through UpdateBar, which
 * copies the frame and a cut of the bar into the sprite's own image, and then Refresh. The static
 * frame copies its parts in CreateFrame, and LayoutFrame tiles them into a frame image that the
 * sprite shows directly. The two style readers turn skin elements into the structures these
 * builders take. The drawing helpers at the top are shared by both widgets.
 */
#include "sprites/ProgressBarSprite.h"

#include <algorithm>

#include "sprites/FormResourceManager.h"

UVO_IMPLEMENT_CLASS(EProgressBarSprite, ESpriteInterface)
UVO_IMPLEMENT_CLASS(EStaticFrameSprite, ESpriteInterface)

namespace {

// A plain (or alpha-blended) copy of the source, or of its rectangle, at (x, y).
void DrawPiece(DrawContext2D* context, const ImageBufferView* source, int64_t x, int64_t y, uint32_t flags = 0,
               const ImageRect* rect = nullptr) {
  // A null piece is skipped, which lets the static frame loop pass parts that the skin does not
  // give.
  if (source == nullptr) return;
  DrawImageRequest request{};
  request.nFlags = flags;
  request.nX = int32_t(x);
  request.nY = int32_t(y);
  request.pImage = source;
  request.pSourceRect = rect;
  request.rgbColorHigh = 0xFFFFFF;
  if (context->table.DrawImage(context, &request) == 0) context->table.RunImage(context);
}

// A drawing context on the target, or null.
DrawContext2D* ContextOn(ImageBufferView* target) {
  // The caller must Destroy the context it gets. A context whose target cannot be attached is
  // destroyed here, so a null result leaves nothing to free.
  DrawContext2D* context = target != nullptr ? CreateDrawContext2D() : nullptr;
  if (context != nullptr && AttachTarget(context, target, nullptr, nullptr) != 0) {
    Destroy(context);
    return nullptr;
  }
  return context;
}

// Takes 64-bit sizes so that sums of piece sizes and repeat counts are checked before they are
// narrowed to int32_t.
bool FitsWidget(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxWidgetImageSide && height <= kMaxWidgetImageSide;
}

}  // namespace

// ---- progress bar ----

int32_t EProgressBarSprite::CreateFromStyle(const ProgressBarStyle& style) {
  const ImageBufferView* pieces[] = {style.frameLeft, style.frameRight, style.frameWay,
                                     style.barLeft,   style.barRight,   style.barWay};
  for (const ImageBufferView* piece : pieces) {
    // Sizes below 1 are refused because the middle frame piece's length is a divisor below.
    if (piece == nullptr || piece->nWidth < 1 || piece->nHeight < 1) return 1;
  }
  horizontal_ = style.horizontal;
  barX_ = style.barX;
  barY_ = style.barY;
  int64_t n, width, height, barWidth, barHeight;
  if (horizontal_) {
    // The number of middle pieces that fit between the ends, at least 1. With a width of 100, ends
    // of 5 and 5 and a middle piece of 8, n is 90 / 8 = 11, and the frame becomes 5 + 88 + 5 = 98
    // wide: the size snaps down to whole pieces.
    n = std::max<int64_t>((int64_t(style.width) - style.frameRight->nWidth - style.frameLeft->nWidth) /
                              style.frameWay->nWidth, 1);
    width = style.frameLeft->nWidth + n * style.frameWay->nWidth + style.frameRight->nWidth;
    height = style.height;
    barStart_ = style.barLeft->nWidth;
    barEnd_ = style.barRight->nWidth;
    // The bar repeats its own middle piece as often as the frame does, so its length follows the
    // frame's count and not the style's width.
    barWidth = barStart_ + n * style.barWay->nWidth + barEnd_;
    barHeight = std::max({style.barLeft->nHeight, style.barRight->nHeight, style.barWay->nHeight});
  } else {
    n = std::max<int64_t>((int64_t(style.height) - style.frameRight->nHeight - style.frameLeft->nHeight) /
                              style.frameWay->nHeight, 1);
    width = style.width;
    height = style.frameRight->nHeight + n * style.frameWay->nHeight + style.frameLeft->nHeight;
    // Left is the bottom end in a vertical bar, so barStart_ is again the end from which the bar
    // grows.
    barStart_ = style.barLeft->nHeight;
    barEnd_ = style.barRight->nHeight;
    barWidth = std::max({style.barLeft->nWidth, style.barRight->nWidth, style.barWay->nWidth});
    barHeight = barStart_ + n * style.barWay->nHeight + barEnd_;
  }
  // The frame and the bar are both checked before an image is made, since the bar's pieces may be
  // larger than the frame's.
  if (!FitsWidget(width, height) || !FitsWidget(barWidth, barHeight)) return 1;
  const ImageFormatType format = IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA;
  if (CreateImage(format, int32_t(width), int32_t(height), 32, 0) == nullptr) return 1;
  EnableBackColor(false);
  ImageBuffer* frame = frameImage_.CreateImage(format, int32_t(width), int32_t(height), 32, 0);
  ImageBuffer* bar = barImage_.CreateImage(format, int32_t(barWidth), int32_t(barHeight), 32, 0);
  if (frame == nullptr || bar == nullptr) return 1;
  // The end pieces with the middle piece n times between them, along the bar's axis.
  auto compose = [&](ImageBufferView* target, const ImageBufferView* first, const ImageBufferView* way,
                     const ImageBufferView* last) {
    DrawContext2D* context = ContextOn(target);
    if (context == nullptr) return;
    int64_t at = 0;
    DrawPiece(context, first, 0, 0);
    at = horizontal_ ? first->nWidth : first->nHeight;
    for (int64_t i = 0; i < n; ++i) {
      DrawPiece(context, way, horizontal_ ? at : 0, horizontal_ ? 0 : at);
      at += horizontal_ ? way->nWidth : way->nHeight;
    }
    DrawPiece(context, last, horizontal_ ? at : 0, horizontal_ ? 0 : at);
    Destroy(context);
  };
  if (horizontal_) {
    compose(frame, style.frameLeft, style.frameWay, style.frameRight);
    compose(bar, style.barLeft, style.barWay, style.barRight);
  } else {
    // Composing runs from the top down, so the right piece, which is the top end, comes first in a
    // vertical bar.
    compose(frame, style.frameRight, style.frameWay, style.frameLeft);
    compose(bar, style.barRight, style.barWay, style.barLeft);
  }
  // The fields are set directly, without SetRange and SetPosition, because those return early on
  // an unchanged value and would then skip the first drawing.
  range_ = 100;
  position_ = 0;
  UpdateBar();
  return 0;
}

void EProgressBarSprite::UpdateBar() {
  ImageBuffer* frame = frameImage_.GetImage();
  ImageBuffer* bar = barImage_.GetImage();
  DrawContext2D* context = frame != nullptr && bar != nullptr ? ContextOn(image_) : nullptr;
  if (context == nullptr) return;
  // The frame is copied without blending over the whole image, which wipes the bar of the previous
  // position; otherwise a falling position would leave the longer bar visible.
  DrawPiece(context, frame, 0, 0);
  if (position_ > 0 && range_ > 0) {
    // The far end piece shows only at the full position. The cuts below stop short of it, since
    // position / range is then less than 1.
    if (position_ >= range_) {
      DrawPiece(context, bar, barX_, barY_, DRAW_BLEND_ALPHA);
    } else if (horizontal_) {
      // The start piece shows in full from the first position on, and the middle part grows in
      // proportion. For a bar 98 wide with ends of 5 and 5, position 50 of 100 gives 5 + 50 * 88 /
      // 100 = 49, the last column copied. The 64-bit product keeps large positions from
      // overflowing.
      const int64_t last = barStart_ + int64_t(position_) * (bar->nWidth - barEnd_ - barStart_) / range_;
      const ImageRect columns = {0, 0, int32_t(last), bar->nHeight - 1};
      DrawPiece(context, bar, barX_, barY_, DRAW_BLEND_ALPHA, &columns);
    } else {
      // The first row to show, counted from the top of the bar. With a height of 98, ends of 5 and
      // 5 and position 50 of 100, it is 98 - (44 + 5) = 49, so rows 49 to 97 are copied.
      const int64_t top =
          bar->nHeight - (int64_t(position_) * (bar->nHeight - barEnd_ - barStart_) / range_ + barStart_);
      const ImageRect rows = {0, int32_t(top), bar->nWidth - 1, bar->nHeight - 1};
      // The target is moved down by the rows left out, so the bottom end stays in place while the
      // bar grows upwards.
      DrawPiece(context, bar, barX_, int64_t(barY_) + top, DRAW_BLEND_ALPHA, &rows);
    }
  }
  Destroy(context);
}

// A negative range counts as 0, which keeps the bounds of the clamp in SetPosition in order.
// Lowering the range pulls the position with it: position 80 with the range cut to 50 becomes 50,
// a full bar.
void EProgressBarSprite::SetRange(int32_t range) {
  range = std::max(range, 0);
  if (range == range_) return;
  range_ = range;
  position_ = std::min(position_, range_);
  UpdateBar();
  Refresh(nullptr);
}

void EProgressBarSprite::SetPosition(int32_t position) {
  position = std::clamp(position, 0, range_);
  if (position == position_) return;
  position_ = position;
  UpdateBar();
  Refresh(nullptr);
}

EErrorCode EProgressBarSprite::ReadCommand(EDescription* command) {
  EDescription* bar = command != nullptr ? command->FindChild(0, u"bar") : nullptr;
  if (bar == nullptr) return 0;
  // The range goes first because the position is clamped to it; the other way round, a new
  // position above the old range would be cut.
  SetVertScrollRange(bar->GetAttrInteger(u"range", 0));
  SetVertScrollPos(bar->GetAttrInteger(u"pos", 0));
  return 0;
}

int32_t EFormResourceManager::ReadProgressBarStyle(ProgressBarStyle* style, EDescription* element,
                                                   EDescription* object, SkinImageViews& views) {
  *style = ProgressBarStyle{};
  if (EDescription* arrange = element->FindChild(0, u"arrange")) {
    EWideString type;
    arrange->GetAttrString(type, u"type", u"horz");
    style->horizontal = type.Compare(u"vert") == 0 ? 0 : 1;
    style->barX = arrange->GetAttrInteger(u"bar_x", 0);
    style->barY = arrange->GetAttrInteger(u"bar_y", 0);
  }
  EDescription* frame = element->FindChild(0, u"frame");
  if (frame == nullptr) {
    ReportWarning("progress_bar スタイル : frame タグが見つかりません。");
    return 1;
  }
  EDescription* bar = element->FindChild(0, u"bar");
  if (bar == nullptr) {
    ReportWarning("progress_bar スタイル : bar タグが見つかりません。");
    return 1;
  }
  style->frameLeft = GetImageAttribute(frame, u"left", views);
  style->frameRight = GetImageAttribute(frame, u"right", views);
  style->frameWay = GetImageAttribute(frame, u"way", views);
  style->barLeft = GetImageAttribute(bar, u"left", views);
  style->barRight = GetImageAttribute(bar, u"right", views);
  style->barWay = GetImageAttribute(bar, u"way", views);
  const ImageBufferView* pieces[] = {style->frameLeft, style->frameRight, style->frameWay,
                                     style->barLeft,   style->barRight,   style->barWay};
  // This check must come before the sizes are taken from frameWay below.
  for (const ImageBufferView* piece : pieces) {
    if (piece == nullptr) return 1;
  }
  // The object's width attribute is the length along the bar in both orientations. The thickness
  // comes from the middle frame piece.
  const int32_t length = object != nullptr ? object->GetAttrInteger(u"width", 16) : 16;
  style->width = style->horizontal ? length : style->frameWay->nWidth;
  style->height = style->horizontal ? style->frameWay->nHeight : length;
  return 0;
}

// ---- static frame ----

EStaticFrameSprite::~EStaticFrameSprite() {
  // The own image is the frame image, attached.
  EImageSprite::AttachImage(nullptr);
}

// The frame keeps copies of the parts, and parts_ points at those copies, so LayoutFrame can be
// called again with another size without the style.
int32_t EStaticFrameSprite::CreateFrame(const StaticFrameStyle& style, int32_t width, int32_t height) {
  for (int32_t i = 0; i < StaticFrameStyle::kParts; ++i) {
    partImages_[i].DeleteImage();
    parts_[i] = style.parts[i] != nullptr ? partImages_[i].DuplicateImage(style.parts[i], 0) : nullptr;
  }
  return LayoutFrame(width, height);
}

int32_t EStaticFrameSprite::LayoutFrame(int32_t width, int32_t height) {
  using S = StaticFrameStyle;
  const ImageBufferView* const* p = parts_;
  // The upper left corner sets the left and top margins, and the lower right corner sets the right
  // and bottom ones. The edge pieces give the margins only where that corner is missing, and a
  // margin with neither is 0.
  if (p[S::kUpperLeft] != nullptr) {
    leftWidth_ = p[S::kUpperLeft]->nWidth;
    topHeight_ = p[S::kUpperLeft]->nHeight;
  } else {
    leftWidth_ = p[S::kLeft] != nullptr ? p[S::kLeft]->nWidth : 0;
    topHeight_ = p[S::kUpper] != nullptr ? p[S::kUpper]->nHeight : 0;
  }
  if (p[S::kPane] == nullptr) return 1;
  paneWidth_ = p[S::kPane]->nWidth;
  paneHeight_ = p[S::kPane]->nHeight;
  if (p[S::kUnderRight] != nullptr) {
    rightWidth_ = p[S::kUnderRight]->nWidth;
    bottomHeight_ = p[S::kUnderRight]->nHeight;
  } else {
    rightWidth_ = p[S::kRight] != nullptr ? p[S::kRight]->nWidth : 0;
    bottomHeight_ = p[S::kUnder] != nullptr ? p[S::kUnder]->nHeight : 0;
  }
  if (paneWidth_ < 1 || paneHeight_ < 1) return 1;
  // With a width of 100, margins of 8 and 8 and a pane of 16, this gives 84 / 16 = 5 columns and a
  // frame 96 wide. A size smaller than the margins gives 0, and the frame is then made of its
  // borders alone.
  columns_ = int32_t(std::max<int64_t>((int64_t(width) - leftWidth_ - rightWidth_) / paneWidth_, 0));
  rows_ = int32_t(std::max<int64_t>((int64_t(height) - topHeight_ - bottomHeight_) / paneHeight_, 0));
  const int64_t frameWidth = leftWidth_ + int64_t(columns_) * paneWidth_ + rightWidth_;
  const int64_t frameHeight = topHeight_ + int64_t(rows_) * paneHeight_ + bottomHeight_;
  // The added 2 counts the border tiles on both sides. Up to this point a failure leaves the image
  // on show in place.
  if (!FitsWidget(frameWidth, frameHeight) || (int64_t(columns_) + 2) * (int64_t(rows_) + 2) > kMaxFrameTiles) return 1;
  bool alpha = false;
  // One part with alpha is enough to give the whole frame an alpha channel.
  for (const ImageBufferView* part : parts_) alpha = alpha || (part != nullptr && (part->nFormatType & IMAGE_FORMAT_ALPHA));
  // The own image shows the old frame image, which the new one replaces.
  EImageSprite::AttachImage(nullptr);
  ImageBuffer* frame = frameImage_.CreateImage(alpha ? IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA : IMAGE_FORMAT_COLOR,
                                               int32_t(frameWidth), int32_t(frameHeight), 32, 0);
  if (frame == nullptr) return 1;
  if (DrawContext2D* context = ContextOn(frame)) {
    for (int64_t j = 0; j <= int64_t(rows_) + 1; ++j) {
      const int64_t y = j == 0 ? 0 : topHeight_ + (j - 1) * paneHeight_;
      // The row picks the base and the column the offset into the part indices, upper left 0 to
      // under right 8. A middle row in the last column gives 3 + 2 = 5, the right edge.
      const int32_t base = j == 0 ? 0 : (j <= rows_ ? 3 : 6);
      for (int64_t i = 0; i <= int64_t(columns_) + 1; ++i) {
        const int64_t x = i == 0 ? 0 : leftWidth_ + (i - 1) * paneWidth_;
        const int32_t offset = i == 0 ? 0 : (i <= columns_ ? 1 : 2);
        DrawPiece(context, p[base + offset], x, y);
      }
    }
    Destroy(context);
  }
  // frameImage_ remains the owner and the sprite only shows the image, so it has to be detached
  // before frameImage_ replaces or frees it.
  AttachImage(frame);
  return 0;
}

int32_t EFormResourceManager::ReadStaticFrameStyle(StaticFrameStyle* style, EDescription* element,
                                                   SkinImageViews& views) {
  *style = StaticFrameStyle{};
  EDescription* image = element->FindChild(0, u"image");
  if (image == nullptr) {
    ReportWarning("static_frame スタイル : image タグが見つかりません。");
    return 1;
  }
  // The order must match the part indices, because the loop stores each image under the index of
  // its name.
  static const char16_t* const kNames[StaticFrameStyle::kParts] = {
      u"upper_left", u"upper", u"upper_right", u"left", u"pane", u"right", u"under_left", u"under", u"under_right"};
  for (int32_t i = 0; i < StaticFrameStyle::kParts; ++i) style->parts[i] = GetImageAttribute(image, kNames[i], views);
  return 0;
}
