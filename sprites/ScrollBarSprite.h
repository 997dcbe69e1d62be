// The scroll bar of the skins: an up (left) button "ID_PREV", a down (right) button "ID_NEXT", a
// column and a thumb. It keeps a position within a range, tells its parent about changes, and may be
// bound to a widget whose scroll operations it then drives.
//
// Style:   <arrange type="vert|horz" bar_offset=".."/>
//          <up_button style=".."/> <down_button style=".."/>   (or the button style inline; an empty
//                                                               element: no button)
//          <normal bar=".." column=".."/> <focus .../> <tracking .../> <disabled .../>   (all four required)
// Command: <bar range=".." pos=".."/>
// Notifications to the parent carry the position: 0 wheel, 1 button step, 3 column click, 4 drag,
// 5 drag released.
#pragma once
#include <cstdint>

#include "sprites/ButtonSprite.h"

struct ScrollBarStyle {
  // Thumb states.
  static constexpr int32_t kNormal = 0, kFocus = 1, kTracking = 2, kDisabled = 3, kStates = 4;

  int32_t orientation;  // 0 vertical, 1 horizontal
  int32_t width, height;
  int32_t upX, upY;
  ButtonStyle up;  // type 5: no button
  int32_t downX, downY;
  ButtonStyle down;
  int32_t barX, barY;
  int32_t trackLength;
  const ImageBufferView* columns[kStates];
  const ImageBufferView* thumbs[kStates];
};

class EScrollBarSprite : public ESpriteInterface {
  UVO_DECLARE_CLASS(EScrollBarSprite)

 public:
  static constexpr int32_t kStep = 32;

  EScrollBarSprite();
  ~EScrollBarSprite() override;

  void EnableInput(bool enable) override;
  bool HitTest(int32_t x, int32_t y) override;
  bool OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override;
  bool OnSetCursor(int32_t x, int32_t y) override;
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  void Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override;
  EErrorCode ReadCommand(EDescription* command) override;
  void OnCaptureLost() override;
  int32_t GetVertScrollPos() override { return position_; }
  void SetVertScrollPos(int32_t position) override { SetScrollPos(position); }
  int32_t GetVertScrollRange() override { return range_; }
  void SetVertScrollRange(int32_t range) override { SetScrollRange(range); }
  int32_t GetHorzScrollPos() override { return position_; }
  void SetHorzScrollPos(int32_t position) override { SetScrollPos(position); }
  int32_t GetHorzScrollRange() override { return range_; }
  void SetHorzScrollRange(int32_t range) override { SetScrollRange(range); }

  // 0 or a message.
  EErrorCode CreateFromStyle(const ScrollBarStyle& style);
  void SetScrollPos(int32_t position);
  void SetScrollRange(int32_t range);
  // Takes the target's range and position, then drives it (the target is not owned and must stay
  // while it is bound; null unbinds).
  void BindTarget(ESpriteInterface* target);
  void SetCursor(const char16_t* name) { cursorName_ = name; }

  int32_t GetTravel() const { return travel_; }
  int32_t GetDragState() const { return drag_; }
  ESpriteInterface* GetTarget() const { return target_; }
  EButtonSprite* GetUpButton() { return &up_; }
  EButtonSprite* GetDownButton() { return &down_; }
  EImageSprite* GetColumn() { return &column_; }
  ESpriteInterface* GetThumb() { return &thumb_; }
  ImageBuffer* GetThumbImage(int32_t state) const { return thumbImages_[state].GetImage(); }
  ImageBuffer* GetColumnImage(int32_t state) const { return columnImages_[state].GetImage(); }

 protected:
  bool Vertical() const { return orientation_ == 0; }
  // The position a coordinate along the bar (bar image) stands for.
  int32_t PointToPosition(int32_t t) const;
  void ShowThumb(int32_t state);
  void ShowColumn(int32_t state);
  // Rectangles of the thumb and the column in the bar's image.
  ImageRect ThumbRect();
  ImageRect ColumnRect();
  bool HasButton(EButtonSprite* button) { return IndexOfSprite(button) >= 0; }

  int32_t orientation_ = 0;
  bool columnHover_ = false;
  int32_t drag_ = 0;  // 0 idle, 1 over the thumb, 2 dragging
  EButtonSprite up_;
  EButtonSprite down_;
  EImageSprite column_;
  ESpriteInterface thumb_;
  OYRImage columnImages_[ScrollBarStyle::kStates];
  OYRImage thumbImages_[ScrollBarStyle::kStates];
  int32_t barX_ = 0, barY_ = 0;
  int32_t travel_ = 1;
  int32_t position_ = 0;
  int32_t range_ = 0;
  int32_t step_ = kStep;
  int32_t grab_ = 0;
  EWideString cursorName_;
  ESpriteInterface* target_ = nullptr;
};
