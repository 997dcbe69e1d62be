/*
 * Keeps child sprites sorted by priority and repaints only the changed parts of its image. A
 * child's change arrives at Refresh as a rectangle in this image's coordinates, is recorded, and
 * is mapped and passed on to the owner. Draw calls Flush, which repaints the recorded rectangles
 * from the children, back to front, and then draws the finished image into the given context. In
 * direct mode the children draw straight into that context instead. Index 0 is the topmost child;
 * opaque_ runs parallel to the list, so a change of order or membership must clear it.
 */
#include "sprites/SpriteServer.h"

#include <algorithm>

UVO_IMPLEMENT_CLASS(ESpriteServer, EImageSprite)

namespace {

constexpr ImageFormatType kDepthImageFormat = 0x2005;

void Widen(ImageRect* box, const ImageRect& r) {
  // Empty rectangles need their own cases: joining {10, 10, 20, 20} to the empty {0, 0, -1, -1} by
  // minimum and maximum would give {0, 0, 20, 20} and pull in the origin.
  if (IsRectEmpty(r)) return;
  if (IsRectEmpty(*box)) {
    *box = r;
    return;
  }
  box->left = std::min(box->left, r.left);
  box->top = std::min(box->top, r.top);
  box->right = std::max(box->right, r.right);
  box->bottom = std::max(box->bottom, r.bottom);
}

}  // namespace

ESpriteServer::~ESpriteServer() {
  DestroyRenderContext();
  std::vector<Entry> children;
  // The list is emptied and every owner link cleared before the first delete, so a child's
  // destructor cannot reach back into this half-destroyed server.
  children.swap(children_);
  for (Entry& e : children) e.sprite->owner_ = nullptr;
  for (auto it = children.rbegin(); it != children.rend(); ++it) delete it->sprite;
}

void ESpriteServer::DestroyRenderContext() {
  if (context_ != nullptr) DestroyRenderContext3D(context_);
  context_ = nullptr;
}

RenderContext3D* ESpriteServer::GetRenderContext() {
  if (context_ == nullptr) context_ = CreateRenderContext3D();
  return context_;
}

ImageBuffer* ESpriteServer::CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                                        uint32_t flags) {
  // The centre and the shorter side become the projection that RedrawRectangle passes on: 640 by
  // 480 gives 320, 240 and 480.
  screen_[0] = float(width / 2);
  screen_[1] = float(height / 2);
  screen_[2] = float(std::min(width, height));
  return EImageSprite::CreateImage(format, width, height, bits, flags);
}

int32_t ESpriteServer::DeleteImage() {
  DestroyRenderContext();
  return OYRImage::DeleteImage();
}

void ESpriteServer::CreateZBuffer() {
  if (image_ == nullptr) return;
  // Takes the image's size at the time of the call, so an image of another size needs a new call.
  zbuffer_.CreateImage(kDepthImageFormat, image_->nWidth, image_->nHeight, 32, 0);
}

// ---- children ----

int32_t ESpriteServer::IndexOfSprite(const ESprite* sprite) const {
  if (sprite == nullptr) return -1;
  const int32_t p = sprite->priority_;
  // Searches by the sprite's own priority_, then scans the equal entries for the pointer. It works
  // only while priority_ and the entry's copy agree, so the two must change together.
  auto first = std::lower_bound(children_.begin(), children_.end(), p,
                                [](const Entry& e, int32_t value) { return e.priority < value; });
  for (auto it = first; it != children_.end() && it->priority == p; ++it) {
    if (it->sprite == sprite) return int32_t(it - children_.begin());
  }
  return -1;
}

void ESpriteServer::AddSprite(int32_t priority, ESprite* sprite) {
  if (sprite == nullptr || sprite == this) return;
  if (sprite->owner_ == this && IndexOfSprite(sprite) >= 0) {
    SetChildPriority(sprite, priority);
    return;
  }
  // A sprite has one owner: one held elsewhere leaves it first.
  if (sprite->owner_ != nullptr) sprite->owner_->RemoveSprite(sprite);
  // Finds the place behind all equal priorities, so a later sprite lies beneath earlier ones of
  // the same priority. Adding 3 to 1, 3, 3, 5 moves low from 0 to 2, then 3, and high to 2; the
  // new entry goes in at index 3.
  int32_t low = 0, high = int32_t(children_.size()) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    if (priority < children_[mid].priority) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  children_.insert(children_.begin() + low, Entry{priority, sprite});
  opaque_.clear();
  sprite->owner_ = this;
  sprite->priority_ = priority;
  ImageRect r;
  sprite->GetRectangle(&r);
  Refresh(&r);
}

void ESpriteServer::SetChildPriority(ESprite* child, int32_t priority) {
  if (child == nullptr || child->priority_ == priority) return;
  const int32_t from = IndexOfSprite(child);
  if (from < 0) return;
  // Moves the entry no further than the order requires. In 1, 3, 3, 5, changing the 5 to 3 leaves
  // it at index 3, and changing the 1 to 3 leaves it at index 0.
  int32_t to = from;
  if (priority < child->priority_) {
    while (to > 0 && children_[to - 1].priority > priority) --to;
  } else {
    while (to + 1 < int32_t(children_.size()) && children_[to + 1].priority < priority) ++to;
  }
  const Entry moved{priority, child};
  if (to < from) {
    std::move_backward(children_.begin() + to, children_.begin() + from, children_.begin() + from + 1);
  } else if (to > from) {
    std::move(children_.begin() + from + 1, children_.begin() + to + 1, children_.begin() + from);
  }
  children_[to] = moved;
  child->priority_ = priority;
  // With the position unchanged the picture is the same, so only the number is stored and nothing
  // is redrawn.
  if (to != from) {
    opaque_.clear();
    child->Refresh(nullptr);
  }
}

int32_t ESpriteServer::RemoveSprite(ESprite* sprite) {
  const int32_t index = IndexOfSprite(sprite);
  if (index < 0) return 1;
  // Must come before the link is cleared, because the refresh reaches this server through owner_.
  // The sprite is not deleted; it passes to the caller.
  sprite->Refresh(nullptr);
  sprite->owner_ = nullptr;
  children_.erase(children_.begin() + index);
  opaque_.clear();
  return 0;
}

int32_t ESpriteServer::DeleteSprite(ESprite* sprite) {
  if (RemoveSprite(sprite) != 0) return 1;
  delete sprite;
  return 0;
}

std::vector<ESprite*> ESpriteServer::DetachAllChildren() {
  std::vector<ESprite*> removed;
  removed.reserve(children_.size());
  // Gathers the visible children's area into one rectangle, reported once after the list is empty,
  // in place of one refresh per child.
  ImageRect shown = kEmptySpriteRect;
  for (Entry& e : children_) {
    if (e.sprite->IsVisible()) {
      ImageRect r;
      e.sprite->GetRectangle(&r);
      Widen(&shown, r);
    }
    e.sprite->owner_ = nullptr;
    removed.push_back(e.sprite);
  }
  children_.clear();
  opaque_.clear();
  if (!IsRectEmpty(shown)) Refresh(&shown);
  return removed;
}

void ESpriteServer::RemoveAllSprites() { DetachAllChildren(); }

void ESpriteServer::DeleteAllSprites() {
  std::vector<ESprite*> removed = DetachAllChildren();
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) delete *it;
}

// ---- dirty rectangles ----

void ESpriteServer::ClearDirtyRectangles() {
  dirtyCount_ = 0;
  dirtyState_ = kClean;
}

bool ESpriteServer::EnableDynamicMode(bool enable) {
  const bool previous = dynamicMode_;
  // The two modes give different bounding rectangles, so the owner must redraw the area of the old
  // one as well as the new one.
  Refresh(nullptr);
  dynamicMode_ = enable;
  Refresh(nullptr);
  return previous;
}

bool ESpriteServer::ForwardToOwner(const ImageRect& rect) {
  if (owner_ == nullptr || !IsVisible() || !placeable_) return false;
  // The owner may write into the rectangle it receives, so it gets a mapped local one.
  ImageRect mapped = TransformRectangle(rect, record_);
  return owner_->Refresh(&mapped);
}

bool ESpriteServer::Refresh(ImageRect* rect) {
  if (rect == nullptr) {
    dirtyState_ = kDirtyWhole;
    dirtyCount_ = 0;
    if (owner_ != nullptr && IsVisible()) {
      ImageRect r;
      GetRectangle(&r);
      owner_->Refresh(&r);
    }
    return true;
  }
  ImageRect r = *rect;
  if (IsRectEmpty(r)) return false;
  if (image_ == nullptr || IsDirectMode()) {
    // Nothing is recorded in direct mode, as there is no own picture to repaint. The box grows so
    // that GetRectangle covers the new area before the next Draw.
    Widen(&childrenBox_, r);
    return ForwardToOwner(r);
  }
  // A whole redraw is already due, so the list stays empty; the owner still has to hear of the
  // area.
  if (dirtyState_ == kDirtyWhole) return ForwardToOwner(r);

  const int32_t w = image_->nWidth, h = image_->nHeight;
  // Edges are inclusive: in an image 100 pixels wide, 99 is the last valid column and a left edge
  // of 100 is outside.
  if (r.right < 0 || r.left >= w || r.bottom < 0 || r.top >= h) return false;
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w - 1);
  r.bottom = std::min(r.bottom, h - 1);
  for (uint32_t i = 0; i < dirtyCount_; ++i) {
    // The owner was told when the larger rectangle was recorded, so nothing more is passed on.
    if (RectContains(dirty_[i], r)) return false;
  }
  uint32_t kept = 0;
  // Drops recorded rectangles that the new one covers, closing the gaps in place.
  for (uint32_t i = 0; i < dirtyCount_; ++i) {
    if (!RectContains(r, dirty_[i])) dirty_[kept++] = dirty_[i];
  }
  dirtyCount_ = kept;
  if (r.left <= 0 && r.top <= 0 && r.right >= w - 1 && r.bottom >= h - 1) {
    dirtyState_ = kDirtyWhole;
    dirtyCount_ = 0;
    if (owner_ != nullptr && IsVisible()) {
      ImageRect whole;
      GetRectangle(&whole);
      owner_->Refresh(&whole);
    }
    *rect = r;
    return true;
  }
  if (dirtyCount_ == kMaxDirtyRects) {
    // A full list collapses into one rectangle around all its entries and the new one, which may
    // repaint pixels between them but loses no change.
    for (uint32_t i = 0; i < dirtyCount_; ++i) Widen(&r, dirty_[i]);
    dirtyCount_ = 0;
  }
  dirtyState_ = kDirtyList;
  ForwardToOwner(r);
  *rect = r;
  dirty_[dirtyCount_++] = r;
  return true;
}

// ---- drawing ----

bool ESpriteServer::IsDirectMode() {
  // Children can draw straight into the owner's target only when this server's picture needs no
  // matrix or transparency, which apply to a finished image.
  return image_ == nullptr || (dynamicMode_ && record_.pMatrix == nullptr && param_.nTransparency == 0);
}

void ESpriteServer::Flush() {
  if (ownership_ != kOwned || image_ == nullptr || IsDirectMode()) {
    ClearDirtyRectangles();
    return;
  }
  if (dirtyState_ == kDirtyWhole) {
    dirty_[0] = ImageRect{0, 0, image_->nWidth - 1, image_->nHeight - 1};
    dirtyCount_ = 1;
  }
  const uint32_t n = uint32_t(children_.size());
  opaque_.resize(n);
  // Taken once per flush, so each dirty rectangle can be tested without asking the children again.
  for (uint32_t i = n; i-- > 0;) {
    OpaqueEntry& o = opaque_[i];
    o.present = children_[i].sprite->GetOpaqueRectangle(&o.rect);
  }
  // Without children or a background fill the image keeps its pixels, and only the record of dirty
  // areas is cleared.
  if (n != 0 || fillBackground_) {
    // A child's drawing may refresh (an animation frame, a nested server); the list is copied first.
    ImageRect list[kMaxDirtyRects];
    const uint32_t count = dirtyCount_;
    std::copy(dirty_, dirty_ + count, list);
    for (uint32_t i = 0; i < count; ++i) RedrawRectangle(list[i]);
  }
  ClearDirtyRectangles();
}

void ESpriteServer::RedrawRectangle(const ImageRect& rect) {
  if (image_ == nullptr) return;
  const int32_t count = int32_t(children_.size());
  // Only the rearmost kOcclusionWindow children take part in the covering tests, which bounds
  // their cost; those in front are drawn whenever visible.
  const int32_t window = std::max(count - int32_t(kOcclusionWindow), 0);
  RenderContext3D* context = GetRenderContext();
  if (context == nullptr) return;
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  const RenderProjection3D projection{screen_[0], screen_[1], screen_[2]};
  ImageBuffer* depth = zbuffer_.GetImage();
  if (depth != nullptr) {
    // The depth image is the target first, so that its part of this rectangle is reset before the
    // colour image is attached with it.
    context->ops.AttachTarget(context, depth, &rect, nullptr, &projection);
    if (draw->table.DrawRectangle(draw, &rect, 0x7F000000, 0, 0) == 0) draw->table.FillShape(draw);
  }
  // A failed attach ends the redraw only when the 2D context has no target either.
  if (context->ops.AttachTarget(context, image_, &rect, depth, &projection) != 0 && draw->target == nullptr) return;
  context->ops.SetOption(context, uint32_t(renderFlags_));
  draw->table.SetFlags(draw, uint32_t(drawFlags_));

  const bool cached = opaque_.size() == children_.size();
  auto opaqueHolds = [&](int32_t i, const ImageRect& r) {
    return cached && opaque_[i].present && RectContains(opaque_[i].rect, r);
  };
  int32_t bottom = count;
  if (fillBackground_) {
    bool covered = false;
    // The frontmost child of the window that is opaque over the whole rectangle replaces the
    // background. With five children, a window from 0 and child 2 covering, bottom becomes 3:
    // children 4 and 3 and the fill are skipped, and 2, 1, 0 are drawn.
    for (int32_t i = window; i < count; ++i) {
      if (opaqueHolds(i, rect)) {
        bottom = i + 1;
        covered = true;
        break;
      }
    }
    if (!covered && draw->table.DrawRectangle(draw, &rect, backColor_, 0, 0) == 0) draw->table.FillShape(draw);
  }
  for (int32_t i = bottom - 1; i >= 0; --i) {
    ESprite* child = i < int32_t(children_.size()) ? children_[i].sprite : nullptr;
    if (child == nullptr || !child->IsVisible()) continue;
    if (i >= window) {
      ImageRect r;
      child->GetRectangle(&r);
      r.left = std::max(r.left, rect.left);
      r.top = std::max(r.top, rect.top);
      r.right = std::min(r.right, rect.right);
      r.bottom = std::min(r.bottom, rect.bottom);
      bool hidden = false;
      // A child is skipped when a single opaque rectangle in front of it holds its visible part;
      // two that cover it only together do not count.
      for (int32_t j = window; j < i && !hidden; ++j) hidden = opaqueHolds(j, r);
      if (hidden) continue;
    }
    child->Draw(context);
  }
}

void ESpriteServer::Draw(RenderContext3D* context) {
  if (context == nullptr) return;
  if (!IsDirectMode()) {
    Flush();
    if (image_ != nullptr) DrawInto(context->ops.GetDrawContext2D(context));
    return;
  }
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  DrawPoint saved;
  draw->table.GetOrigin(draw, &saved);
  // The position is 16.16 fixed point, so 0x000A0000 moves the origin by 10. The unsigned sum
  // wraps where a signed one would overflow.
  const DrawPoint moved{int32_t(uint32_t(saved.x) + uint32_t(record_.nX >> 16)),
                        int32_t(uint32_t(saved.y) + uint32_t(record_.nY >> 16))};
  draw->table.SetOrigin(draw, &moved);
  // An empty box, since right is less than left: areas reported while the children draw do not
  // join the old one.
  childrenBox_ = ImageRect{0x7FFF, 0x7FFF, -1, -1};
  ImageRect box = kEmptySpriteRect;
  for (size_t i = children_.size(); i-- > 0;) {
    // The list may shrink while a child draws, so the index is tested again before use.
    if (i >= children_.size()) continue;
    ESprite* child = children_[i].sprite;
    if (child->IsVisible()) child->Draw(context);
    ImageRect r;
    child->GetRectangle(&r);
    // Hidden children count in the box too.
    Widen(&box, r);
  }
  childrenBox_ = box;
  // The context belongs to the caller, so its origin must be put back.
  draw->table.SetOrigin(draw, &saved);
}

void ESpriteServer::GetRectangle(ImageRect* out) {
  if (!IsDirectMode()) {
    *out = bounds_;
    return;
  }
  if (IsRectEmpty(childrenBox_)) {
    *out = kEmptySpriteRect;
    return;
  }
  DrawImageRequest moved{};
  moved.nX = record_.nX >> 16;
  moved.nY = record_.nY >> 16;
  *out = TransformRectangle(childrenBox_, moved);
}

bool ESpriteServer::GetOpaqueRectangle(ImageRect* out) {
  if (image_ == nullptr || !placeable_ || (record_.nFlags & 0xFFFF0000u) != 0 || record_.pMatrix != nullptr ||
      param_.nTransparency != 0 || !visible_ || IsDirectMode())
    return false;
  const uint32_t format = image_->nFormatType;
  if ((format & (IMAGE_FORMAT_COLOR_KEY | IMAGE_FORMAT_ALPHA)) == 0 &&
      (format & IMAGE_FORMAT_SPACE_MASK) != IMAGE_FORMAT_GREY) {
    *out = CoveredRectangle(ImageRect{0, 0, image_->nWidth - 1, image_->nHeight - 1}, record_);
    return !IsRectEmpty(*out);
  }
  // An image with alpha, a colour key or a grey format can still be opaque where its rearmost
  // child is; the other children are not asked.
  if (ownership_ == kOwned && !children_.empty()) {
    ImageRect r;
    if (children_.back().sprite->GetOpaqueRectangle(&r)) {
      // Only the part inside the image is drawn into the owner.
      r.left = std::max(r.left, 0);
      r.top = std::max(r.top, 0);
      r.right = std::min(r.right, image_->nWidth - 1);
      r.bottom = std::min(r.bottom, image_->nHeight - 1);
      *out = CoveredRectangle(r, record_);
      return !IsRectEmpty(*out);
    }
  }
  return false;
}
