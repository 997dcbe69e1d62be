/*
 * Builds a scroll bar from child sprites, two optional buttons, a column and a thumb, and keeps a
 * position within 0 to the range. Mouse input is mapped to the bar's image, turned into a position
 * and passed to SetScrollPos, which clamps it, moves the thumb and hands the value to the bound
 * target. The input handlers then notify the parent: 0 for the wheel, 1 for a button, 3 for a
 * click on the column, 4 while dragging and 5 at the end of a drag. drag_ carries the mouse state
 * between handlers: 0 idle, 1 over the thumb, 2 dragging it. CreateFromStyle has to run before the
 * rest is of use, with a style as ReadScrollBarStyle fills it.
 */
#include "sprites/ScrollBarSprite.h"

#include <algorithm>

#include "sprites/FormResourceManager.h"
#include "sprites/ProgressBarSprite.h"

UVO_IMPLEMENT_CLASS(EScrollBarSprite, ESpriteInterface)

namespace {

using S = ScrollBarStyle;

// Indexed by state. The style reader stores the images found under each tag at the index of its
// name, so the order must match the state constants.
const char16_t* const kThumbStateNames[S::kStates] = {u"normal", u"focus", u"tracking", u"disabled"};

// All four edges belong to the rectangle.
bool Contains(const ImageRect& r, int32_t x, int32_t y) {
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

ImageRect RectAt(const SpriteParam& param, const ImageBuffer* image) {
  // With inclusive edges, a right edge of -1 and a left edge of 0 make a rectangle that contains
  // no point.
  if (image == nullptr) return ImageRect{0, 0, -1, -1};
  const int32_t x = param.ptDstPos.x, y = param.ptDstPos.y;
  return ImageRect{x, y, int32_t(int64_t(x) + image->nWidth - 1), int32_t(int64_t(y) + image->nHeight - 1)};
}

// Element children: text and comments between them do not count.
uint32_t ElementCount(EDescription* element) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    EDescription* child = element->GetChildAt(i);
    n += !child->IsTextNode() && !child->IsComment();
  }
  return n;
}

}  // namespace

EScrollBarSprite::EScrollBarSprite() = default;

EScrollBarSprite::~EScrollBarSprite() {
  // The parts are members, not the server's to delete.
  RemoveAllSprites();
}

// ---- building ----

EErrorCode EScrollBarSprite::CreateFromStyle(const ScrollBarStyle& style) {
  // The children are members, so they are taken out first; a second call would otherwise add the
  // same sprites again.
  RemoveAllSprites();
  SetNextChildNumber(0);
  if (style.width > kMaxWidgetImageSide || style.height > kMaxWidgetImageSide ||
      style.trackLength > kMaxWidgetImageSide ||
      CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, style.width, style.height, 32, 0) == nullptr) {
    return EErrorCode("画像バッファの生成に失敗しました。");
  }
  // The ids are what Notify uses to tell the two buttons apart.
  struct Part {
    EButtonSprite* button;
    const ButtonStyle* style;
    int32_t x, y;
    const char16_t* id;
  } parts[2] = {{&up_, &style.up, style.upX, style.upY, u"ID_PREV"},
                {&down_, &style.down, style.downX, style.downY, u"ID_NEXT"}};
  for (const Part& part : parts) {
    if (part.style->type == ButtonStyle::kNone) continue;
    if (EErrorCode error = part.button->CreateFromStyle(*part.style)) return error;
    part.button->SetRepeat(1000, 200);
    part.button->SetFlags(part.button->GetFlags() | kPeriodicTick);
    SetFlags(GetFlags() | kPeriodicTick);
    part.button->MovePosition(part.x, part.y);
    AddSpriteWithID(part.id, part.button);
    part.button->Show(true);
  }
  orientation_ = style.orientation;
  const int32_t track = std::max(style.trackLength, 0);
  const ImageFormatType format = IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA;
  for (int32_t i = 0; i < S::kStates; ++i) {
    // A state without its own column uses the normal one. If that is missing too, the column image
    // keeps the style's thickness and gets no tiles.
    const ImageBufferView* tile = style.columns[i] != nullptr ? style.columns[i] : style.columns[S::kNormal];
    ImageBuffer* column;
    if (Vertical()) {
      column = columnImages_[i].CreateImage(format, tile ? tile->nWidth : style.width, track, 32, 0);
    } else {
      column = columnImages_[i].CreateImage(format, track, tile ? tile->nHeight : style.height, 32, 0);
    }
    if (column == nullptr) return EErrorCode("画像バッファの生成に失敗しました。");
    // An empty tile would give a stride of 0, and the loop below would never end.
    if (tile != nullptr && tile->nWidth > 0 && tile->nHeight > 0) {
      if (DrawContext2D* context = CreateDrawContext2D()) {
        if (AttachTarget(context, column, nullptr, nullptr) == 0) {
          const int32_t stride = Vertical() ? tile->nHeight : tile->nWidth;
          // The last tile may run over the end: a track of 100 with a tile of 30 draws at 0, 30,
          // 60 and 90.
          for (int32_t at = 0; at < track; at += stride) {
            DrawImageRequest request{};
            request.nX = Vertical() ? 0 : at;
            request.nY = Vertical() ? at : 0;
            request.pImage = tile;
            request.rgbColorHigh = 0xFFFFFF;
            if (context->table.DrawImage(context, &request) == 0) context->table.RunImage(context);
          }
        }
        Destroy(context);
      }
    }
    const ImageBufferView* thumb = style.thumbs[i] != nullptr ? style.thumbs[i] : style.thumbs[S::kNormal];
    if (thumb == nullptr) return EErrorCode("つまみ画像が指定されていません。");
    thumbImages_[i].DuplicateImage(thumb, 0);
  }
  barX_ = style.barX;
  barY_ = style.barY;
  columnHover_ = false;
  drag_ = 0;
  const ImageBuffer* normal = thumbImages_[S::kNormal].GetImage();
  // The pixels the thumb can move: a track of 100 with a thumb of 20 leaves 80. The normal thumb
  // sets this for every state, so changing the picture does not shift the position.
  travel_ = track - (normal == nullptr ? 0 : Vertical() ? normal->nHeight : normal->nWidth);
  // PointToPosition divides by the travel, so a thumb that fills the track still gets 1.
  if (travel_ <= 0) travel_ = 1;
  position_ = range_ = 0;
  step_ = kStep;
  ShowColumn(S::kDisabled);
  ShowThumb(S::kDisabled);
  column_.MovePosition(barX_, barY_);
  thumb_.MovePosition(barX_, barY_);
  AddSprite(17, &column_);
  AddSprite(16, &thumb_);
  column_.Show(true);
  thumb_.Show(true);
  // Puts the new bar in its empty state: buttons without input, disabled pictures and the thumb at
  // the start.
  SetScrollRange(0);
  return 0;
}

// The images belong to thumbImages_, and the thumb sprite only shows one of them. Attaching is
// skipped when the picture is unchanged, as on most mouse moves.
void EScrollBarSprite::ShowThumb(int32_t state) {
  ImageBuffer* image = thumbImages_[state].GetImage();
  if (image != thumb_.GetImage()) thumb_.AttachImage(image);
}

void EScrollBarSprite::ShowColumn(int32_t state) {
  ImageBuffer* image = columnImages_[state].GetImage();
  if (image != column_.GetImage()) column_.AttachImage(image);
}

// Both rectangles are in the coordinates of the bar's own image, the same ones MapPointToImage
// gives, so the handlers can compare them directly.
ImageRect EScrollBarSprite::ThumbRect() { return RectAt(thumb_.GetSpriteParamRef(), thumb_.GetImage()); }
ImageRect EScrollBarSprite::ColumnRect() { return RectAt(column_.GetSpriteParamRef(), column_.GetImage()); }

// ---- position and range ----

void EScrollBarSprite::SetScrollPos(int32_t p) {
  // Without a range there is no place to move to, and the division below needs a range above 0.
  if (range_ <= 0) return;
  position_ = std::clamp(p, 0, range_);
  // Position 25 of 100 with a travel of 80 puts the thumb 20 pixels along; the last position lands
  // exactly on the full travel.
  const int32_t along = int32_t(int64_t(position_) * travel_ / range_);
  if (Vertical()) {
    thumb_.MovePosition(barX_, int32_t(int64_t(barY_) + along));
    if (target_ != nullptr) target_->SetVertScrollPos(position_);
  } else {
    thumb_.MovePosition(int32_t(int64_t(barX_) + along), barY_);
    if (target_ != nullptr) target_->SetHorzScrollPos(position_);
  }
}

void EScrollBarSprite::SetScrollRange(int32_t r) {
  if (r > 0) {
    range_ = r;
    up_.EnableInput(true);
    down_.EnableInput(true);
    ShowColumn(S::kNormal);
    ShowThumb(S::kNormal);
    // Setting the old position again clamps it to the new range and moves the thumb, whose place
    // depends on the range.
    SetScrollPos(position_);
  } else {
    range_ = 0;
    position_ = 0;
    up_.EnableInput(false);
    down_.EnableInput(false);
    ShowColumn(S::kDisabled);
    ShowThumb(S::kDisabled);
    thumb_.MovePosition(barX_, barY_);
  }
  if (target_ != nullptr) {
    if (Vertical()) {
      target_->SetVertScrollRange(r);
    } else {
      target_->SetHorzScrollRange(r);
    }
  }
}

// Takes over the target's range and position. target_ is assigned last, so a newly bound target
// does not get its own values written back while they are read. Null ends the binding and keeps
// the current range and position.
void EScrollBarSprite::BindTarget(ESpriteInterface* target) {
  if (target != nullptr) {
    SetScrollRange(Vertical() ? target->GetVertScrollRange() : target->GetHorzScrollRange());
    SetScrollPos(Vertical() ? target->GetVertScrollPos() : target->GetHorzScrollPos());
  }
  target_ = target;
}

// The inverse of the thumb placement in SetScrollPos: t is where the thumb would start along the
// axis. With a start of 10, a travel of 80 and a range of 100, t = 33 gives q = 4600 / 80 = 57,
// and 58 / 2 = 29, the nearest to 28.75. The result may lie outside the range; SetScrollPos clamps
// it.
int32_t EScrollBarSprite::PointToPosition(int32_t t) const {
  if (travel_ == 0) return 0;
  const int64_t start = Vertical() ? barY_ : barX_;
  const int64_t q = 2 * (int64_t(t) - start) * range_ / travel_;
  // floor((q + 1) / 2): the nearest position.
  const int64_t n = q + 1;
  // Integer division rounds towards zero, so a negative n needs its own form to round down: -3
  // gives -(4 / 2) = -2.
  const int64_t p = n >= 0 ? n / 2 : -((1 - n) / 2);
  return int32_t(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
}

// ---- input ----

bool EScrollBarSprite::OnLButtonDown(uint32_t keys, int32_t x, int32_t y) {
  // The base class goes first, so a press that it handles does not also move the thumb.
  if (ESpriteInterface::OnLButtonDown(keys, x, y)) return true;
  int32_t u, v;
  if (range_ <= 0 || !IsInputEnabled() || !MapPointToImage(x, y, &u, &v)) return true;
  const int32_t along = Vertical() ? v : u;
  if (Contains(ThumbRect(), u, v)) {
    // The distance from the thumb's start to the pointer. Moves subtract it again, so the thumb
    // stays under the same point and does not jump when grabbed.
    grab_ = along - (Vertical() ? thumb_.GetSpriteParamRef().ptDstPos.y : thumb_.GetSpriteParamRef().ptDstPos.x);
    ShowThumb(S::kTracking);
    drag_ = 2;
    SetCapture(this);
  } else if (Contains(ColumnRect(), u, v) && thumbImages_[S::kNormal].GetImage() != nullptr) {
    const ImageBuffer* normal = thumbImages_[S::kNormal].GetImage();
    const int32_t length = Vertical() ? normal->nHeight : normal->nWidth;
    // Half the thumb's length is taken off to centre the thumb on the click: a click at 60 with a
    // thumb of 20 asks for a start at 50.
    SetScrollPos(PointToPosition(along - length / 2));
    ESpriteInterface::Notify(this, 3, position_);
  }
  return true;
}

bool EScrollBarSprite::OnMouseMove(uint32_t keys, int32_t x, int32_t y) {
  int32_t u = 0, v = 0;
  const bool mapped = MapPointToImage(x, y, &u, &v);
  // During a drag only the position along the axis counts; the pointer may leave the thumb
  // sideways. The hover pictures are left alone until the drag ends.
  if (drag_ == 2) {
    if (!mapped) return true;
    const int32_t p = PointToPosition((Vertical() ? v : u) - grab_);
    if (p != position_) {
      SetScrollPos(p);
      ESpriteInterface::Notify(this, 4, position_);
    }
    return true;
  }
  ESpriteInterface::OnMouseMove(keys, x, y);
  if (range_ > 0 && IsInputEnabled()) {
    // The thumb is tested before the column because it lies over it. Over the thumb both parts
    // show their focus picture, over the bare column only the column does.
    if (mapped && Contains(ThumbRect(), u, v)) {
      drag_ = 1;
      ShowThumb(S::kFocus);
      ShowColumn(S::kFocus);
      columnHover_ = true;
    } else if (mapped && Contains(ColumnRect(), u, v)) {
      columnHover_ = true;
      ShowColumn(S::kFocus);
      ShowThumb(S::kNormal);
      drag_ = 0;
    } else {
      ShowThumb(S::kNormal);
      drag_ = 0;
    }
  }
  return true;
}

bool EScrollBarSprite::OnLButtonUp(uint32_t keys, int32_t x, int32_t y) {
  ESpriteInterface::OnLButtonUp(keys, x, y);
  if (drag_ == 2) {
    int32_t u = 0, v = 0;
    const bool over = MapPointToImage(x, y, &u, &v) && Contains(ThumbRect(), u, v);
    // drag_ leaves 2 before the capture is released, so an OnCaptureLost that follows finds no
    // drag to end and keeps the picture chosen here.
    drag_ = over ? 1 : 0;
    ESpriteInterface::Notify(this, 5, position_);
    ShowThumb(over ? S::kFocus : S::kNormal);
    ReleaseCapture(nullptr);
  }
  return true;
}

bool EScrollBarSprite::OnMouseWheel(uint32_t, int32_t delta, int32_t, int32_t) {
  // The low 16 bits hold the signed wheel delta, 120 for one notch. With a step of 5, a delta of
  // -120 gives d = -5 and the position rises by 5; a delta of 20 gives 100 / 120 = 0 and is
  // ignored.
  const int32_t d = int32_t(int16_t(delta)) * step_ / 120;
  if (d != 0) {
    SetScrollPos(int32_t(int64_t(position_) - d));
    ESpriteInterface::Notify(this, 0, position_);
  }
  return true;
}

// Catches what the child sprites report. The bar's own notifications pass through to the base
// class, a button's becomes a step and a new notification from the bar, and those of other
// children stop here. The button is known by its id alone; the code and parameter are not looked
// at.
void EScrollBarSprite::Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) {
  if (sender == nullptr || sender == this) {
    ESpriteInterface::Notify(sender, code, parameter);
    return;
  }
  const EWideString& id = sender->GetSpriteID();
  int32_t delta;
  if (id.Compare(u"ID_PREV") == 0) {
    delta = -step_;
  } else if (id.Compare(u"ID_NEXT") == 0) {
    delta = step_;
  } else {
    return;
  }
  // The sum is made in 64 bits and cut to int32_t, so a step near the limits cannot wrap;
  // SetScrollPos then applies the range.
  SetScrollPos(int32_t(std::clamp<int64_t>(int64_t(position_) + delta, INT32_MIN, INT32_MAX)));
  ESpriteInterface::Notify(this, 1, position_);
}

void EScrollBarSprite::OnMouseLeave(uint32_t keys, int32_t x, int32_t y) {
  ESpriteInterface::OnMouseLeave(keys, x, y);
  columnHover_ = false;
  drag_ = 0;
  // Setting the same range again brings back the normal pictures, or the disabled ones when the
  // range is 0.
  SetScrollRange(range_);
}

// Ends a drag that was broken off from outside. The position reached so far stays, and no
// end-of-drag notification is sent.
void EScrollBarSprite::OnCaptureLost() {
  ESpriteInterface::OnCaptureLost();
  if (drag_ == 2) {
    drag_ = 0;
    if (range_ > 0) ShowThumb(S::kNormal);
  }
}

void EScrollBarSprite::EnableInput(bool enable) {
  ESpriteInterface::EnableInput(enable);
  if (enable) {
    // The range decides what enabling means: with a range of 0 the bar still looks disabled and
    // its buttons stay without input.
    SetScrollRange(range_);
  } else {
    up_.EnableInput(false);
    down_.EnableInput(false);
    ShowColumn(S::kDisabled);
    ShowThumb(S::kDisabled);
  }
}

bool EScrollBarSprite::OnSetCursor(int32_t, int32_t) {
  return SetCursorName(cursorName_.GetLength() ? cursorName_.GetBuffer() : u"IDC_FOCUS") == 0;
}

// The bar's image can be larger than its parts, so a point counts only on a button, the column or
// the thumb. The thumb is tested as well as the column because it may be the wider of the two.
bool EScrollBarSprite::HitTest(int32_t x, int32_t y) {
  int32_t u, v;
  if (image_ == nullptr || !MapPointToImage(x, y, &u, &v)) return false;
  if (u < 0 || v < 0 || u >= image_->nWidth || v >= image_->nHeight) return false;
  if (HasButton(&up_) && up_.HitTest(u, v)) return true;
  if (HasButton(&down_) && down_.HitTest(u, v)) return true;
  return Contains(ColumnRect(), u, v) || Contains(ThumbRect(), u, v);
}

EErrorCode EScrollBarSprite::ReadCommand(EDescription* command) {
  EDescription* bar = command != nullptr ? command->FindChild(0, u"bar") : nullptr;
  if (bar == nullptr) return 0;
  // The range must come first: SetScrollPos does nothing while the range is 0 and otherwise clamps
  // to the current one.
  SetScrollRange(bar->GetAttrInteger(u"range", 0));
  SetScrollPos(bar->GetAttrInteger(u"pos", 0));
  return 0;
}

// ---- the style ----

int32_t EFormResourceManager::ReadScrollBarStyle(ScrollBarStyle* style, EDescription* element, EDescription* object,
                                                 SkinImageViews& views) {
  *style = ScrollBarStyle{};
  int32_t offset = 0;
  if (EDescription* arrange = element->FindChild(0, u"arrange")) {
    EWideString type;
    arrange->GetAttrString(type, u"type", u"vert");
    style->orientation = type.Compare(u"vert") == 0 ? 0 : 1;
    offset = arrange->GetAttrInteger(u"bar_offset", 0);
  }
  struct Button {
    const char16_t* tag;
    ButtonStyle* style;
  } buttons[2] = {{u"up_button", &style->up}, {u"down_button", &style->down}};
  for (const Button& button : buttons) {
    EDescription* part = element->FindChild(0, button.tag);
    if (part == nullptr) continue;  // a plain button without pieces
    EWideString id;
    part->GetAttrString(id, u"style", nullptr);
    EDescription* declared = FindStyle(id.GetBuffer() != nullptr ? id.GetBuffer() : u"");
    // A button element with neither a known style nor child elements means a bar without that
    // button, whose space then goes to the column.
    if (declared == nullptr && ElementCount(part) == 0) {
      button.style->type = ButtonStyle::kNone;
      continue;
    }
    // A declared style wins over pieces written inside the element itself.
    if (ReadButtonStyle(button.style, declared != nullptr ? declared : part, nullptr, views) != 0) return 1;
  }
  for (int32_t i = 0; i < S::kStates; ++i) {
    EDescription* state = element->FindChild(0, kThumbStateNames[i]);
    if (state == nullptr) {
      EString name(kThumbStateNames[i]);
      ReportWarning(("scroll_bar スタイル : " + name + " タグが見つかりません。").GetBuffer());
      return 1;
    }
    // Each state needs its own thumb image. The column image may be missing, since CreateFromStyle
    // falls back to the normal one.
    style->thumbs[i] = GetImageAttribute(state, u"bar", views);
    if (style->thumbs[i] == nullptr) {
      EWideString reference;
      state->GetAttrString(reference, u"bar", nullptr);
      EString text(reference.GetBuffer());
      ReportWarning(("scroll_bar スタイル : " + text + " つまみ画像の指定が不正です。").GetBuffer());
      return 1;
    }
    style->columns[i] = GetImageAttribute(state, u"column", views);
  }
  const bool vertical = style->orientation == 0;
  for (int32_t i = 0; i < S::kStates; ++i) {
    for (const ImageBufferView* image : {style->thumbs[i], style->columns[i]}) {
      if (image == nullptr) continue;
      // The thickness is that of the largest piece, buttons included, so every part fits across
      // the bar. The size along the axis serves only as the default length.
      style->width = std::max(style->width, image->nWidth);
      style->height = std::max(style->height, image->nHeight);
    }
  }
  auto length = [vertical](const ButtonStyle& b) {
    return b.type == ButtonStyle::kNone ? 0 : vertical ? b.height : b.width;
  };
  for (const ButtonStyle* b : {&style->up, &style->down}) {
    if (b->type == ButtonStyle::kNone) continue;
    style->width = std::max(style->width, b->width);
    style->height = std::max(style->height, b->height);
  }
  const int32_t up = length(style->up), down = length(style->down);
  int32_t barLength = vertical ? style->height : style->width;
  // The object's width attribute is the length along the bar, also for a vertical one.
  if (object != nullptr) barLength = object->GetAttrInteger(u"width", barLength);
  // One past the limit is let through on purpose, so that CreateFromStyle still refuses an
  // oversized bar, while the subtractions below work on a bounded length.
  barLength = std::clamp(barLength, 0, kMaxWidgetImageSide + 1);
  // The up button stays at 0, the column starts behind it and the down button ends at the bar's
  // end. A length of 200 with buttons of 16 gives barY 16, downY 184 and a track of 168.
  if (vertical) {
    style->height = barLength;
    style->barX = offset;
    style->barY = up;
    style->downY = barLength - down;
  } else {
    style->width = barLength;
    style->barX = up;
    style->barY = offset;
    style->downX = barLength - down;
  }
  // Negative when the buttons are longer than the bar; CreateFromStyle counts that as 0.
  style->trackLength = barLength - up - down;
  return 0;
}
