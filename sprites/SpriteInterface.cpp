/*
 * Builds the widget layer on the sprite server: input travels down the tree and requests travel
 * up. A mouse operation maps its point into the widget's image, picks the captured child or the
 * topmost visible widget hit there, and calls the same operation on it. Focus, hover and capture
 * each name one direct child, so a path through the tree is a chain of such pointers, one per
 * level. These pointers and the ID index own no child and must be dropped before a child is
 * unlinked or deleted, which the overridden remove operations see to.
 */
#include "sprites/SpriteInterface.h"

#include <algorithm>

UVO_IMPLEMENT_CLASS(ESpriteInterface, ESpriteServer)

namespace {

// Children and owners are live while they are linked (the owner clears the link before a child
// goes), so the class-name cast needs no fault guard here.
ESpriteInterface* AsWidget(ESprite* sprite) {
  return sprite != nullptr ? static_cast<ESpriteInterface*>(sprite->DynamicCast(ESpriteInterface::kClassName))
                           : nullptr;
}

bool IsKeyMessage(uint32_t message) { return message >= 0x100 && message <= 0x108; }

}  // namespace

ESpriteInterface::~ESpriteInterface() {
  // The index owns its string copies but not the children; the server's destructor, which runs
  // next, deletes those.
  for (IdEntry& e : ids_) delete e.id;
  ids_.clear();
  focus_ = hover_ = capture_ = nullptr;
}

ESpriteInterface* ESpriteInterface::GetParentInterface() const { return AsWidget(owner_); }

// ---- children and IDs ----

size_t ESpriteInterface::LowerBoundID(const char16_t* id) const {
  // Binary search over ids_, kept sorted by the same comparison. With a, c, e and the key d: c is
  // below, so low becomes 2; e is not, so high becomes 2. The result 2 is also where d would be
  // inserted. It is ids_.size() when all entries are below the key, so callers test it before
  // reading.
  size_t low = 0, high = ids_.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (CompareWideText(ids_[mid].id->GetBuffer(), id) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

void ESpriteInterface::AddSprite(int32_t priority, ESprite* sprite) {
  ESpriteInterface* widget = AsWidget(sprite);
  // Among siblings with equal IDs the first one added keeps the entry; a later one is linked but
  // not indexed.
  if (widget != nullptr && widget != this && widget->id_.GetLength() != 0) {
    const char16_t* id = widget->id_.GetBuffer();
    const size_t at = LowerBoundID(id);
    if (at == ids_.size() || CompareWideText(ids_[at].id->GetBuffer(), id) != 0) {
      if (EWideString* copy = new EWideString(widget->id_)) ids_.insert(ids_.begin() + at, IdEntry{copy, widget});
    }
  }
  ESpriteServer::AddSprite(priority, sprite);
}

void ESpriteInterface::ForgetChild(ESpriteInterface* child) {
  if (child == focus_) {
    focus_->OnKillFocus();
    focus_ = nullptr;
  }
  if (child == hover_) hover_ = nullptr;
  // The release climbs to the root and returns as OnCaptureLost, which clears the pointers along
  // the whole chain, not just this one.
  if (child == capture_) ReleaseCapture(child);
  // Only entries that hold this child go: a sibling with the same ID keeps its own.
  for (size_t i = ids_.size(); i-- > 0;) {
    if (ids_[i].child == child) {
      delete ids_[i].id;
      ids_.erase(ids_.begin() + i);
    }
  }
}

void ESpriteInterface::ForgetAllChildren() {
  if (focus_ != nullptr) {
    ESpriteInterface* old = focus_;
    focus_ = nullptr;
    old->OnKillFocus();
  }
  hover_ = nullptr;
  if (capture_ != nullptr) ReleaseCapture(nullptr);
  for (IdEntry& e : ids_) delete e.id;
  ids_.clear();
}

int32_t ESpriteInterface::RemoveSprite(ESprite* sprite) {
  if (IndexOfSprite(sprite) < 0) return 1;
  // Forgetting comes before unlinking, so the child's focus and capture handlers can still reach
  // their parent.
  if (ESpriteInterface* widget = AsWidget(sprite)) ForgetChild(widget);
  return ESpriteServer::RemoveSprite(sprite);
}

// The server's version calls the virtual RemoveSprite, so the child is forgotten before it is
// deleted.
int32_t ESpriteInterface::DeleteSprite(ESprite* sprite) { return ESpriteServer::DeleteSprite(sprite); }

void ESpriteInterface::RemoveAllSprites() {
  ForgetAllChildren();
  ESpriteServer::RemoveAllSprites();
}

void ESpriteInterface::DeleteAllSprites() {
  ForgetAllChildren();
  ESpriteServer::DeleteAllSprites();
}

int32_t ESpriteInterface::DeleteImage() {
  const int32_t result = ESpriteServer::DeleteImage();
  formManager_ = nullptr;
  return result;
}

void ESpriteInterface::AddSpriteWithID(const char16_t* id, ESpriteInterface* child) {
  if (child == nullptr) return;
  // The ID must be set before AddSprite, which copies it into the index; changing it on a linked
  // child leaves the old entry in place.
  child->SetSpriteID(id);
  AddSprite(nextChildNumber_, child);
  ++nextChildNumber_;
  // A container becomes a Tab stop along with its child; otherwise MoveFocus in its parent would
  // skip it and never enter it.
  if (child->flags_ & kTabStop) flags_ |= kTabStop;
}

ESpriteInterface* ESpriteInterface::FindSpriteByID(const char16_t* id, bool recursive) {
  const char16_t* key = id != nullptr ? id : u"";
  const size_t at = LowerBoundID(key);
  if (at < ids_.size() && CompareWideText(ids_[at].id->GetBuffer(), key) == 0) return ids_[at].child;
  if (!recursive) return nullptr;
  // Direct children are matched through the index first; then each subtree is searched depth first
  // in list order.
  for (uint32_t i = 0; i < GetSpriteCount(); ++i) {
    if (ESpriteInterface* widget = AsWidget(GetSprite(i))) {
      if (ESpriteInterface* found = widget->FindSpriteByID(key, true)) return found;
    }
  }
  return nullptr;
}

int32_t ESpriteInterface::IndexOfChild(ESpriteInterface* child) {
  const int32_t index = IndexOfSprite(child);
  return index < 0 ? 0 : index;
}

EWindowSpriteInterface* ESpriteInterface::FindWindowSpriteInterface() {
  for (ESpriteInterface* w = this; w != nullptr; w = w->GetParentInterface()) {
    if (void* root = w->DynamicCast("EWindowSpriteInterface")) return static_cast<EWindowSpriteInterface*>(root);
  }
  return nullptr;
}

// ---- simple operations ----

int32_t ESpriteInterface::Tick() {
  if (flags_ & kPeriodicTick) OnTimer(1);
  return 0;
}

void ESpriteInterface::EnableInput(bool enable) {
  // Clears the focus in this widget and in each of its ancestors, not only here.
  if (!enable && inputEnabled_) SetFocusChild(nullptr);
  inputEnabled_ = enable;
}

bool ESpriteInterface::IsInputEnabled() { return inputEnabled_; }
EWideString ESpriteInterface::GetText() { return EWideString(u""); }
void ESpriteInterface::SetText(const char16_t*) {}
void ESpriteInterface::SetFontFace(const char16_t*) {}
int32_t ESpriteInterface::GetVertScrollPos() { return 0; }
void ESpriteInterface::SetVertScrollPos(int32_t) {}
int32_t ESpriteInterface::GetVertScrollRange() { return 0; }
void ESpriteInterface::SetVertScrollRange(int32_t) {}
int32_t ESpriteInterface::GetHorzScrollPos() { return 0; }
void ESpriteInterface::SetHorzScrollPos(int32_t) {}
int32_t ESpriteInterface::GetHorzScrollRange() { return 0; }
void ESpriteInterface::SetHorzScrollRange(int32_t) {}

uint32_t ESpriteInterface::SetFlags(uint32_t flags) {
  // Replaces the whole word: kGroupStart and kPeriodicTick, set at the start, are lost unless the
  // caller passes them again.
  flags_ = flags;
  return flags;
}

void ESpriteInterface::Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) {
  if (ESpriteInterface* parent = GetParentInterface()) parent->Notify(sender, code, parameter);
}

int32_t ESpriteInterface::SetCursorName(const char16_t* name) {
  ESpriteInterface* parent = GetParentInterface();
  return parent != nullptr ? parent->SetCursorName(name) : 1;
}

int32_t ESpriteInterface::PlaySoundEffect(const char16_t* id, int32_t flag) {
  ESpriteInterface* parent = GetParentInterface();
  return parent != nullptr ? parent->PlaySoundEffect(id, flag) : 1;
}

EErrorCode ESpriteInterface::ReadCommand(EDescription* command) {
  if (command == nullptr) return 0;
  for (uint32_t i = 0; i < command->GetChildCount(); ++i) {
    EDescription* element = command->GetChildAt(i);
    EWideString value;
    // Tags match in any letter case, but only a value equal to true sets the flag; yes or 1 clears
    // it.
    if (element->GetTag().CompareNoCase(u"basic_flag") == 0) {
      element->GetAttrString(value, u"hit_transparency", u"false");
      if (value.Compare(u"true") == 0) {
        flags_ |= kHitTransparent;
      } else {
        flags_ &= ~kHitTransparent;
      }
    } else if (element->GetTag().CompareNoCase(u"input") == 0) {
      element->GetAttrString(value, u"key", u"true");
      takesKeys_ = value.Compare(u"true") == 0;
    }
  }
  return 0;
}

// ---- hit tests and mouse routing ----

bool ESpriteInterface::HitTest(int32_t x, int32_t y) {
  // A hit-transparent widget lets the pointer through together with its children, since routing
  // reaches them only through it.
  if (image_ == nullptr || (flags_ & kHitTransparent) != 0) return false;
  int32_t u, v;
  if (!MapPointToImage(x, y, &u, &v)) return false;
  if (u < 0 || v < 0 || u >= image_->nWidth || v >= image_->nHeight) return false;
  const uint32_t format = image_->nFormatType;
  bool transparent = false;
  if (format & IMAGE_FORMAT_ALPHA) {
    // Alpha takes precedence over a colour key. The threshold is half: 0x7F lets the pointer
    // through, 0x80 takes it.
    transparent = (GetImagePixel(image_, u, v) >> 24) < 0x80;
  } else if (format & IMAGE_FORMAT_COLOR_KEY) {
    transparent = GetImagePixel(image_, u, v) == image_->nColorKey;
  }
  if (!transparent) return true;
  // A transparent pixel still counts when a visible child widget is hit there, so children on a
  // clear panel stay reachable.
  return FindChildAt(u, v, nullptr, false) != nullptr;
}

ESpriteInterface* ESpriteInterface::FindChildAt(int32_t x, int32_t y, ESpriteInterface* after, bool inputOnly) {
  // Index 0 is the topmost child, as drawing runs from the end of the list to its start. To look
  // beneath a hit, pass it as after; a sprite that is no child gives null.
  uint32_t start = 0;
  if (after != nullptr) {
    const int32_t index = IndexOfSprite(after);
    if (index < 0) return nullptr;
    start = uint32_t(index) + 1;
  }
  for (uint32_t i = start; i < GetSpriteCount(); ++i) {
    ESpriteInterface* widget = AsWidget(GetSprite(i));
    if (widget == nullptr || !widget->IsVisible()) continue;
    if (inputOnly && !widget->IsInputEnabled()) continue;
    if (widget->HitTest(x, y)) return widget;
  }
  return nullptr;
}

ESpriteInterface* ESpriteInterface::MouseTarget(int32_t x, int32_t y, bool inputOnly, int32_t* u, int32_t* v) {
  // A point that maps nowhere (a matrix without an inverse) reaches no child but the captured one.
  const bool mapped = MapPointToImage(x, y, u, v);
  // Both outputs are set on every path, because a captured child receives them even when the point
  // maps nowhere.
  if (!mapped) *u = *v = 0;
  // The captured child gets the event without a hit, visibility or input test, so a drag goes on
  // outside it.
  if (capture_ != nullptr) return capture_;
  return mapped ? FindChildAt(*u, *v, nullptr, inputOnly) : nullptr;
}

bool ESpriteInterface::OnMouseMove(uint32_t keys, int32_t x, int32_t y) {
  if (!inputEnabled_) return false;
  int32_t u, v;
  ESpriteInterface* target = MouseTarget(x, y, false, &u, &v);
  // The old child hears of the leave before the new one gets its move. Disabled children are not
  // skipped here, so they still cover the siblings behind them.
  if (target != hover_ && hover_ != nullptr) hover_->OnMouseLeave(keys, u, v);
  const bool answer = target != nullptr && target->OnMouseMove(keys, u, v);
  hover_ = target;
  return answer;
}

void ESpriteInterface::OnMouseLeave(uint32_t keys, int32_t x, int32_t y) {
  int32_t u = 0, v = 0;
  if (!MapPointToImage(x, y, &u, &v)) u = v = 0;
  if (ESpriteInterface* hover = hover_) {
    hover_ = nullptr;
    hover->OnMouseLeave(keys, u, v);
  }
}

bool ESpriteInterface::OnSetCursor(int32_t x, int32_t y) {
  if (!inputEnabled_) return false;
  int32_t u, v;
  ESpriteInterface* target = MouseTarget(x, y, true, &u, &v);
  return target != nullptr && target->OnSetCursor(u, v);
}

bool ESpriteInterface::OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) {
  if (!inputEnabled_) return false;
  int32_t u, v;
  ESpriteInterface* target = MouseTarget(x, y, false, &u, &v);
  return target != nullptr && target->OnMouseWheel(keys, delta, u, v);
}

// The child's handler runs before the focus test, so a child that takes the focus in it keeps it.
// A press on any other child drops the old focus; a press that hits no child leaves it alone.
#define SPRITE_BUTTON_HANDLER(Name, dropsFocus)                                  \
  bool ESpriteInterface::Name(uint32_t keys, int32_t x, int32_t y) {             \
    if (!inputEnabled_) return false;                                            \
    int32_t u, v;                                                                \
    ESpriteInterface* target = MouseTarget(x, y, true, &u, &v);                  \
    if (target == nullptr) return false;                                         \
    const bool answer = target->Name(keys, u, v);                                \
    if ((dropsFocus) && target != focus_ && focus_ != nullptr) SetFocusChild(nullptr); \
    return answer;                                                               \
  }

SPRITE_BUTTON_HANDLER(OnLButtonDown, true)
SPRITE_BUTTON_HANDLER(OnRButtonDown, true)
SPRITE_BUTTON_HANDLER(OnLButtonUp, false)
SPRITE_BUTTON_HANDLER(OnLButtonDblClk, false)
SPRITE_BUTTON_HANDLER(OnRButtonUp, false)
SPRITE_BUTTON_HANDLER(OnRButtonDblClk, false)
#undef SPRITE_BUTTON_HANDLER

bool ESpriteInterface::OnTimer(uintptr_t id) {
  if (id != 1) return false;
  // A child's tick may add or remove siblings; the index is checked against the count each step.
  for (uint32_t i = 0; i < GetSpriteCount(); ++i) GetSprite(i)->Tick();
  return false;
}

bool ESpriteInterface::OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam,
                                       intptr_t lParam) {
  // Each level forwards to its focus child, and one without such a child ends the chain with
  // false. Keys need takesKeys_ in both widgets, so a single false cuts them off for everything
  // below, while other messages still pass.
  if (focus_ == nullptr || !focus_->IsInputEnabled()) return false;
  if (IsKeyMessage(message) && !(takesKeys_ && focus_->takesKeys_)) return false;
  return focus_->OnWindowMessage(window, message, wParam, lParam);
}

// ---- capture ----

void ESpriteInterface::SetCapture(ESpriteInterface* sprite) {
  // Capturing again for the same child keeps the chain below it.
  if (capture_ != nullptr && capture_ != sprite) {
    ESpriteInterface* old = capture_;
    capture_ = nullptr;
    old->OnCaptureLost();
  }
  // Each ancestor records the child on the path. With window > panel > button,
  // button.SetCapture(button) leaves null in button, button in panel and panel in window; null
  // ends the path at the widget that captured for itself.
  capture_ = sprite == this ? nullptr : sprite;
  if (ESpriteInterface* parent = GetParentInterface()) parent->SetCapture(this);
}

void ESpriteInterface::ReleaseCapture(ESpriteInterface* sprite) {
  // Ignores a request that names a child without the capture. A widget that captured for itself
  // holds null, so it must ask with null.
  if (sprite != nullptr && sprite != capture_) return;
  if (ESpriteInterface* parent = GetParentInterface()) {
    // The capture is dropped at the root, because clearing it only here would leave the ancestors
    // routing the mouse down this path.
    parent->ReleaseCapture(nullptr);
    return;
  }
  if (ESpriteInterface* old = capture_) {
    capture_ = nullptr;
    old->OnCaptureLost();
  }
}

void ESpriteInterface::OnCaptureLost() {
  if (ESpriteInterface* old = capture_) {
    capture_ = nullptr;
    old->OnCaptureLost();
  }
}

// ---- focus ----

void ESpriteInterface::OnSetFocus() {
  if (focus_ != nullptr) focus_->OnSetFocus();
}

void ESpriteInterface::OnKillFocus() {
  // The pointer is kept, so when this widget gains the focus again the same descendant is told.
  if (focus_ != nullptr) focus_->OnKillFocus();
}

void ESpriteInterface::SetFocusChild(ESpriteInterface* child) {
  // Works from this widget up to the root. With window > panel > button,
  // panel.SetFocusChild(button) stores button in panel, then panel in window. Null, or the widget
  // itself, stores null at every level instead.
  const bool setting = child != nullptr && child != this;
  ESpriteInterface* widget = this;
  ESpriteInterface* target = child;
  while (widget != nullptr) {
    if (target == widget) target = nullptr;
    if (target != widget->focus_) {
      ESpriteInterface* old = widget->focus_;
      // Stored before the handlers run, so they see the new state; the loser is told first.
      widget->focus_ = target;
      if (old != nullptr) old->OnKillFocus();
      if (target != nullptr) target->OnSetFocus();
    }
    ESpriteInterface* parent = widget->GetParentInterface();
    target = setting ? widget : nullptr;
    widget = parent;
  }
}

void ESpriteInterface::KillFocus(ESpriteInterface* child) { (child != nullptr ? child : this)->SetFocusChild(nullptr); }

bool ESpriteInterface::MoveFocus(bool forward) {
  // The focused child first tries to move inside itself. False means that it wrapped or found no
  // stop, so the search goes on among its siblings.
  if (focus_ != nullptr && focus_->IsInputEnabled() && focus_->IsVisible() && focus_->MoveFocus(forward)) return true;
  const int32_t count = int32_t(GetSpriteCount());
  int32_t index = focus_ != nullptr ? IndexOfChild(focus_) : (forward ? -1 : count);
  bool wrapped = false;
  ESpriteInterface* found = nullptr;
  // At most count steps, so the focused child itself comes last. With three children, index 2
  // focused and forward, the first step reaches 3, which becomes 0 and sets wrapped. If child 0
  // qualifies it gets the focus, and the false answer makes a parent's MoveFocus go on to its next
  // child.
  for (int32_t k = 0; k < count && found == nullptr; ++k) {
    if (forward) {
      if (++index >= count) index = 0, wrapped = true;
    } else {
      if (--index < 0) index = count - 1, wrapped = true;
    }
    ESpriteInterface* widget = AsWidget(GetSprite(uint32_t(index)));
    if (widget != nullptr && widget->IsInputEnabled() && widget->IsVisible() && (widget->flags_ & kTabStop))
      found = widget;
  }
  if (found == nullptr) return false;
  SetFocusChild(found);
  // A container entered without a remembered focus child starts at its first stop, or at its last
  // when going backward.
  if (found->focus_ == nullptr) found->MoveFocus(forward);
  return !wrapped;
}

ESpriteInterface* ESpriteInterface::GetGroupSibling(ESpriteInterface* child, bool forward) {
  // IndexOfChild gives 0 for a stranger, which would pass for the first child, so membership is
  // tested separately.
  if (child == nullptr || IndexOfSprite(child) < 0) return nullptr;
  const int32_t index = IndexOfChild(child);
  if (!forward) {
    // A group runs from one kGroupStart widget up to the next. With the flag on children 0 and 3,
    // forward from 1 gives 2, while back from 0 or forward from 2 gives null.
    if (child->flags_ & kGroupStart) return nullptr;
    for (int32_t j = index - 1; j >= 0; --j) {
      if (ESpriteInterface* widget = AsWidget(GetSprite(uint32_t(j)))) return widget;
    }
    return nullptr;
  }
  for (uint32_t j = uint32_t(index) + 1; j < GetSpriteCount(); ++j) {
    if (ESpriteInterface* widget = AsWidget(GetSprite(j))) return (widget->flags_ & kGroupStart) ? nullptr : widget;
  }
  return nullptr;
}

int32_t ESpriteInterface::ClientToWindow(DrawPoint* point) {
  DrawPoint p = TransformPoint(*point, record_);
  for (ESpriteInterface* owner = GetParentInterface(); owner != nullptr; owner = owner->GetParentInterface()) {
    // The window's own record is not applied: its image coordinates are the client coordinates.
    // The caller's point changes only on success.
    if (owner->IsKindOf("EWindowInterface")) {
      *point = p;
      return 0;
    }
    p = TransformPoint(p, owner->record_);
  }
  return 1;
}
