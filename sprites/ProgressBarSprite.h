// Two display widgets composed from skin image pieces: the progress bar (a frame of two end pieces
// and a repeated middle piece, and a bar of the same kind drawn over it in proportion to a position
// within a range) and the static frame (nine pieces, corners, edges and a pane, tiled to a size).
//
// Progress bar style:  <arrange type="horz|vert" bar_x bar_y/>
//                      <frame left right way/> <bar left right way/>   (image references, all required)
// For a vertical bar "right" is the top end and "left" the bottom end; the bar grows from the bottom.
// Static frame style:  <image upper_left upper upper_right left pane right under_left under under_right/>
#pragma once
#include <cstdint>

#include "media/OYRImage.h"
#include "sprites/SpriteInterface.h"

// The longest side a composed widget image may have, and the most tiles a static frame draws (sizes
// come from skins).
constexpr int32_t kMaxWidgetImageSide = 16384;
constexpr int64_t kMaxFrameTiles = int64_t(1) << 20;

struct ProgressBarStyle {
  int32_t horizontal;  // 1 horizontal, 0 vertical
  int32_t width, height;
  int32_t barX, barY;
  const ImageBufferView* frameLeft;
  const ImageBufferView* frameRight;
  const ImageBufferView* frameWay;
  const ImageBufferView* barLeft;
  const ImageBufferView* barRight;
  const ImageBufferView* barWay;
};

class EProgressBarSprite : public ESpriteInterface {
  UVO_DECLARE_CLASS(EProgressBarSprite)

 public:
  EProgressBarSprite() = default;
  ~EProgressBarSprite() override = default;

  // 0, or 1 when a piece is missing, the size is beyond the bounds or an image cannot be made.
  int32_t CreateFromStyle(const ProgressBarStyle& style);
  // "bar" with "range" and "pos" (both 0 by default). 0.
  EErrorCode ReadCommand(EDescription* command) override;
  // The vertical and horizontal forms act alike on the one position and range.
  int32_t GetVertScrollPos() override { return position_; }
  void SetVertScrollPos(int32_t position) override { SetPosition(position); }
  int32_t GetVertScrollRange() override { return range_; }
  void SetVertScrollRange(int32_t range) override { SetRange(range); }
  int32_t GetHorzScrollPos() override { return position_; }
  void SetHorzScrollPos(int32_t position) override { SetPosition(position); }
  int32_t GetHorzScrollRange() override { return range_; }
  void SetHorzScrollRange(int32_t range) override { SetRange(range); }

  ImageBuffer* GetFrameImage() const { return frameImage_.GetImage(); }
  ImageBuffer* GetBarImage() const { return barImage_.GetImage(); }
  int32_t GetBarStartLength() const { return barStart_; }
  int32_t GetBarEndLength() const { return barEnd_; }

 protected:
  void SetPosition(int32_t position);
  void SetRange(int32_t range);
  // Redraws the own image: the frame, then the part of the bar the position covers.
  void UpdateBar();

  int32_t horizontal_ = 1;
  OYRImage frameImage_;
  OYRImage barImage_;
  int32_t barX_ = 0, barY_ = 0;
  int32_t barStart_ = 0, barEnd_ = 0;
  int32_t range_ = 0;
  int32_t position_ = 0;
};

struct StaticFrameStyle {
  // Part indices.
  static constexpr int32_t kUpperLeft = 0, kUpper = 1, kUpperRight = 2, kLeft = 3, kPane = 4, kRight = 5,
                           kUnderLeft = 6, kUnder = 7, kUnderRight = 8, kParts = 9;
  const ImageBufferView* parts[kParts];  // each may be null
};

class EStaticFrameSprite : public ESpriteInterface {
  UVO_DECLARE_CLASS(EStaticFrameSprite)

 public:
  EStaticFrameSprite() = default;
  ~EStaticFrameSprite() override;

  // Copies the parts and tiles them to the size; 0, or 1 without a pane (or when the image cannot be
  // made).
  int32_t CreateFrame(const StaticFrameStyle& style, int32_t width, int32_t height);
  // Tiles the parts held to the size, which snaps down to whole panes; 1 without a pane or beyond the
  // bounds.
  int32_t LayoutFrame(int32_t width, int32_t height);

  int32_t GetColumns() const { return columns_; }
  int32_t GetRows() const { return rows_; }

 protected:
  OYRImage frameImage_;
  int32_t leftWidth_ = 0, topHeight_ = 0;
  int32_t paneWidth_ = 0, paneHeight_ = 0;
  int32_t rightWidth_ = 0, bottomHeight_ = 0;
  int32_t columns_ = 0, rows_ = 0;
  const ImageBufferView* parts_[StaticFrameStyle::kParts] = {};
  OYRImage partImages_[StaticFrameStyle::kParts];
};
