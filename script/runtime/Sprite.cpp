/*
 * Ties a script object to an image-bearing node of a sprite tree, so that loading, assigning,
 * releasing and destroying it can change the image while the tree is on display. Many of these
 * steps take the lock of the display at the tree's root, counted or directly. Showing a whole
 * animation owned elsewhere records the sprite in a global list, which is searched when that
 * animation goes away. On a redraw the base class draws first, then the tone filter and the mask
 * work on the same pixels. Mask and factor also decide whether fading uses the mask or plain
 * transparency.
 */
#include "script/runtime/Sprite.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>
#include <exception>

#include "base/String.h"
#include "graphics/ImageBuffer.h"
#include "graphics/ImageConvert.h"
#include "graphics/Library.h"
#include "media/OYRAnimation.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/Sync.h"
#include "script/machine/Context.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/ToneFilter.h"
#include "script/runtime/Window.h"

SpriteFormHooks g_SpriteFormHooks = {nullptr, nullptr, nullptr};

namespace {

const char kNotSpriteText[] = "Sprite への代入元オブジェクトが Sprite ではありません。";
const char kUnaryText[] = "Sprite の定義されていない単項演算子です。";
const char kBinaryText[] = "Sprite の定義されていない二項演算子です。";
const char kCompareText[] = "Sprite の定義されていない比較演算子です。";
const char kElementText[] = "Sprite の定義されていないメンバ参照です。";

// The display root at the top of the sprite's tree, or null when the tree is shown by no display.
EWindowSpriteInterface* RootOf(ESprite* sprite) {
  ESprite* top = sprite;
  while (top->GetOwner() != nullptr) top = top->GetOwner();
  // A sprite without an owner is its own top and counts as undisplayed, so the lock helpers then
  // take no lock for it.
  if (top == sprite) return nullptr;
  return static_cast<QVTWindow::EInterface*>(top->DynamicCast(QVTWindow::EInterface::kClassName));
}

// The cast relies on root having come from RootOf, which finds it as a QVTWindow::EInterface.
std::atomic<int32_t>& HoldsOf(EWindowSpriteInterface* root) {
  return static_cast<QVTWindow::EInterface*>(root)->scriptLocks;
}

}  // namespace

// ---- the sprite lock ----

uint32_t EnterSpriteLock(QVTSprite* sprite, uint32_t timeout, EWindowSpriteInterface** entered) {
  *entered = nullptr;
  EWindowSpriteInterface* root = sprite->FindDisplayRoot();
  if (root == nullptr) return 0;
  std::atomic<int32_t>& holds = HoldsOf(root);
  // Just the hold that raises the count from 0 calls Lock. Two nested scopes on one display count
  // 0 to 1 with Lock and 1 to 2 without, then leave 2 to 1 without and 1 to 0 with Unlock.
  if (holds.fetch_add(1) == 0) {
    const int32_t result = root->Lock(timeout);
    if (result != 0) {
      // A failed lock takes its count back, and *entered stays null, so LeaveSpriteLock has
      // nothing to undo.
      holds.fetch_sub(1);
      return uint32_t(result);
    }
  }
  *entered = root;
  return 0;
}

void LeaveSpriteLock(EWindowSpriteInterface* entered) {
  if (entered != nullptr && HoldsOf(entered).fetch_sub(1) == 1) entered->Unlock();
}

SpriteLockScope::SpriteLockScope(QVTSprite* sprite) { EnterSpriteLock(sprite, platform::INFINITE, &root_); }

SpriteLockScope::~SpriteLockScope() { LeaveSpriteLock(root_); }

DirectSpriteLock::DirectSpriteLock(QVTSprite* sprite) {
  EWindowSpriteInterface* root = sprite->FindDisplayRoot();
  // root_ is set only when the lock was obtained, and it is remembered instead of being looked up
  // again: the destructor unlocks the same display even when the sprite left the tree inside the
  // scope.
  if (root != nullptr && root->Lock(platform::INFINITE) == 0) root_ = root;
}

DirectSpriteLock::~DirectSpriteLock() {
  if (root_ != nullptr) root_->Unlock();
}

// ---- construction ----

UVO_IMPLEMENT_CLASS2(QVTSprite, QVTResource, EAnimationSprite)

QVTSprite::QVTSprite() { EAnimationSprite::SetFlags(kGroupStart | kPeriodicTick); }

namespace {

// Sprites that have shown a whole animation of some Resource. Sprites are made, released and deleted
// on the script thread, as are the Resources whose release consults this list; the lock keeps a
// plug-in thread's attach from tearing it.
std::mutex g_showingLock;
// Plain pointers without ownership. An entry stays until the sprite's destructor removes it, even
// when the sprite shows something else by then, so readers must compare GetAnimation themselves.
std::vector<QVTSprite*> g_showing;

void ForgetShowingSprite(QVTSprite* sprite) {
  std::lock_guard<std::mutex> hold(g_showingLock);
  g_showing.erase(std::remove(g_showing.begin(), g_showing.end(), sprite), g_showing.end());
}

}  // namespace

void ForgetShownAnimation(const UVOObject* animation) {
  if (animation == nullptr) return;
  std::vector<QVTSprite*> showing;
  {
    // The matches are copied out so that g_showingLock is released before a display lock is taken;
    // this function does not hold both at once.
    std::lock_guard<std::mutex> hold(g_showingLock);
    for (QVTSprite* sprite : g_showing)
      if (static_cast<const UVOObject*>(sprite->GetAnimation()) == animation) showing.push_back(sprite);
  }
  for (QVTSprite* sprite : showing) {
    DirectSpriteLock lock(sprite);
    // The sprite may have changed its animation between the copy and the display lock, so the test
    // is repeated under the lock.
    if (static_cast<const UVOObject*>(sprite->GetAnimation()) != animation) continue;
    sprite->RefreshWhole();
    sprite->DeleteImage();
  }
}

int32_t QVTSprite::ShowAnimation(OYRAnimation* animation) {
  if (animation != nullptr) {
    std::lock_guard<std::mutex> hold(g_showingLock);
    // A sprite is listed once however often it shows an animation, and it is listed before the
    // attach. A null animation is passed on without listing the sprite.
    if (std::find(g_showing.begin(), g_showing.end(), this) == g_showing.end()) g_showing.push_back(this);
  }
  return AttachAnimation(animation);
}

QVTSprite::~QVTSprite() {
  // Leaving the list comes first, so that a later ForgetShownAnimation does not collect a sprite
  // that is being taken apart.
  ForgetShowingSprite(this);
  if (GetOwner() != nullptr) {
    DirectSpriteLock lock(this);
    Show(false);
    GetOwner()->RemoveSprite(this);
  }
  // This has to precede RemoveAllSprites: afterwards the children made by forms could no longer be
  // reached through this sprite to be deleted.
  DeleteBuiltChildren();
  RemoveAllSprites();
  // A null image lets go of the mask's reference; passing the present factor back keeps it
  // unchanged.
  SetMaskImage(nullptr, nMaskFactor);
  // The image shares the frame's pixels: it goes first.
  DeleteImage();
  HoldSharedFrame(nullptr);
  FreeSpriteInterfaceBlock(&pPluginBlock);
}

EWindowSpriteInterface* QVTSprite::FindDisplayRoot() { return RootOf(this); }

QVTSprite* QVTSprite::GetParentSprite() {
  ESpriteServer* owner = GetOwner();
  return owner != nullptr ? static_cast<QVTSprite*>(owner->DynamicCast(kClassName)) : nullptr;
}

RenderContext3D* QVTSprite::GetDrawingContext() {
  if (context_ != nullptr) return context_;
  if (RenderContext3D* task = GetTaskRenderContext3D()) return task;
  return GetRenderContext();
}

void QVTSprite::HoldSharedFrame(ImageBuffer* frame) {
  // The new reference is taken before the old one is released, so handing in the frame already
  // held cannot free it in between. If the reference cannot be taken, the sprite ends up holding
  // no frame.
  if (frame != nullptr && AddRefImageBuffer(frame) != 0) frame = nullptr;
  if (sharedFrame_ != nullptr) ReleaseImageBuffer(sharedFrame_);
  sharedFrame_ = frame;
}

void QVTSprite::RefreshWhole() { ESpriteServer::Refresh(nullptr); }

void QVTSprite::DeleteBuiltChildren() {
  // Counting down from the last child keeps the indexes still to be visited valid when a child is
  // deleted. The test comes before the decrement, so a count of 0 does not wrap around.
  for (uint32_t i = GetSpriteCount(); i-- > 0;) {
    ESprite* child = GetSprite(i);
    if (child->IsKindOf(QVTObject::kClassName) == 0) DeleteSprite(child);
  }
  SetFlags(GetFlags() & ~kTabStop);
}

ImageBuffer* QVTSprite::CreateBlankImage(int32_t format, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return nullptr;
  return CreateImage(ImageFormatType(format), width, height, format == 2 ? 8 : 32, 0);
}

ESpriteInterface* QVTSprite::FindSpriteByPath(const char16_t* path, bool split) {
  ESpriteInterface* widget = this;
  if (path == nullptr || path[0] == 0) return widget;
  if (!split) return FindSpriteByID(path, false);
  EWideString piece;
  // For the path a\b this looks up "a" under this sprite, then "b" under the widget found. The
  // loop also handles the terminating 0, since that is what ends the last piece. A piece that is
  // not found ends the search with null.
  for (const char16_t* p = path;; ++p) {
    if (*p == u'\\' || *p == 0) {
      widget = widget->FindSpriteByID(piece.GetBuffer() != nullptr ? piece.GetBuffer() : u"", false);
      if (widget == nullptr || *p == 0) return widget;
      piece = EWideString();
    } else {
      piece += *p;
    }
  }
}

// ---- script object ----

const char16_t* QVTSprite::GetTypeName() const { return u"Sprite"; }

QVTObject* QVTSprite::CastByTypeName(const char16_t* typeName) {
  if (typeName == nullptr) return nullptr;
  if (CompareWideTextNoCase(typeName, u"Sprite") == 0 || CompareWideTextNoCase(typeName, u"Resource") == 0)
    return this;
  return nullptr;
}

QVTObject* QVTSprite::Duplicate() {
  auto* copy = new QVTSprite;
  if (copy == nullptr) return nullptr;
  // Only the image and the drawing parameters go across; mask, tone filter, child sprites and a
  // running activation are not copied.
  if (image_ != nullptr) copy->DuplicateImage(image_, 0);
  copy->SetSpriteParam(param_);
  return copy;
}

const char* QVTSprite::Move(QVTContext* ctx, QVTObject* source) {
  QVTObject* resolved = ResolveReference(source);
  QVTSprite* from = resolved != nullptr ? static_cast<QVTSprite*>(resolved->DynamicCast(kClassName)) : nullptr;
  if (from == nullptr) return kNotSpriteText;
  // A sprite assigned to itself stays as it is.
  if (from == this) return nullptr;
  {
    SpriteLockScope lock(this);
    // A Window's image is the one its display shows: only the parameters are taken.
    if (!HoldsFixedImage() && from->image_ != nullptr) DuplicateImage(from->image_, 0);
    SetSpriteParam(from->param_);
  }
  // Success consumes source itself, which may be a Reference and not the sprite it leads to. The
  // error return above leaves it undeleted.
  if (ctx != nullptr) ctx->DeleteObject(source);
  else delete source;
  return nullptr;
}

// Sprites have no operators and no elements: these methods return an error text or null and touch
// neither the context nor the operands.
const char* QVTSprite::UnaryOperate(QVTContext*, int32_t) { return kUnaryText; }
const char* QVTSprite::Operate(QVTContext*, int32_t, QVTObject*) { return kBinaryText; }
const char* QVTSprite::Compare(QVTContext*, int32_t*, int32_t, QVTObject*) { return kCompareText; }
const char* QVTSprite::GetElementIndex(int32_t*, QVTObject*) { return kElementText; }
QVTObject* QVTSprite::GetElement(int32_t) { return nullptr; }
QVTObject* QVTSprite::SetElement(int32_t, QVTObject*) { return nullptr; }

// The same six members appear here and in DetachAllReference; a new reference or container field
// belongs in both.
void QVTSprite::LinkChildren() {
  QVTResource::LinkChildren();
  refImage.LinkChildren();
  refMask.LinkChildren();
  refParent.LinkChildren();
  refFormManager.LinkChildren();
  hashWidgetState.LinkChildren();
  refToneFilter.LinkChildren();
}

void QVTSprite::DetachAllReference(QVTContext* ctx) {
  if (GetOwner() != nullptr) {
    DirectSpriteLock lock(this);
    Show(false);
    GetOwner()->RemoveSprite(this);
  }
  QVTResource::DetachAllReference(ctx);
  refImage.DetachAllReference(ctx);
  refMask.DetachAllReference(ctx);
  refParent.DetachAllReference(ctx);
  refFormManager.DetachAllReference(ctx);
  refToneFilter.DetachAllReference(ctx);
  hashWidgetState.DetachAllReference(ctx);
  DirectSpriteLock lock(this);
  DeleteBuiltChildren();
  RemoveAllSprites();
}

// ---- Resource ----

void QVTSprite::ReleaseResource() {
  if (loadingState_) {
    QVTResource::ReleaseResource();
    return;
  }
  DirectSpriteLock lock(this);
  DeleteBuiltChildren();
  // The image goes before the shared frame, whose pixels it may be using; a fixed image keeps
  // both.
  if (!HoldsFixedImage()) {
    DeleteImage();
    HoldSharedFrame(nullptr);
  }
  QVTResource::ReleaseResource();
  SetMaskImage(nullptr, nMaskFactor);
  wszFormPage.FreeString();
  nCreatedFormat = -1;
  nCreatedWidth = nCreatedHeight = 0;
  // The parent and tone filter references are left bound, so a released sprite keeps its filter
  // when it is loaded again.
  refImage.SetTarget(nullptr, nullptr);
  refMask.SetTarget(nullptr, nullptr);
  refFormManager.SetTarget(nullptr, nullptr);
  hashWidgetState.DeleteAllMembers();
}

int32_t QVTSprite::LoadImageFile(const char16_t* name, QVTContext* ctx) {
  // A displaying Window keeps the image its display shows.
  if (HoldsFixedImage()) return 1;
  if (loadingState_) return QVTResource::LoadImageFile(name, ctx);
  {
    DirectSpriteLock lock(this);
    // The old picture is dropped before the new load starts, so a failed load returns its code
    // without bringing that picture back.
    RefreshWhole();
    DeleteImage();
  }
  const int32_t result = QVTResource::LoadImageFile(name, ctx);
  if (result != 0) return result;
  // Only an engine object that is an animation is put on show; with another kind the load still
  // returns 0.
  if (auto* animation = SafeCast<OYRAnimation>(GetEngineObject())) {
    DirectSpriteLock lock(this);
    nImageFrame = -1;
    ShowAnimation(animation);
  }
  return 0;
}

// ---- sprite tree ----

bool QVTSprite::GetOpaqueRectangle(ImageRect* out) {
  // A positive blend degree lets the background through, so no opaque rectangle is reported,
  // whatever the base class would say.
  if (nBlendDegree > 0) return false;
  return EAnimationSprite::GetOpaqueRectangle(out);
}

void QVTSprite::Draw(RenderContext3D* context) {
  try {
    EAnimationSprite::Draw(context);
  } catch (...) {
    char text[96];
    std::snprintf(text, sizeof text, "QVTSprite::Draw 関数で例外エラーが発生しました。(%08llX)\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    platform::OutputDebugString(text);
    // A fixed image stays attached even after the exception.
    if (!HoldsFixedImage()) AttachImage(nullptr);
  }
}

void QVTSprite::AddSprite(int32_t priority, ESprite* sprite) {
  if (sprite != nullptr) {
    auto* widget = static_cast<ESpriteInterface*>(sprite->DynamicCast(ESpriteInterface::kClassName));
    // The child's flag is read at this moment only, so it must be set before the child is added.
    // Just this sprite is marked, not its own parents.
    if (widget != nullptr && (widget->GetFlags() & kTabStop) != 0) SetFlags(GetFlags() | kTabStop);
  }
  EAnimationSprite::AddSprite(priority, sprite);
}

void QVTSprite::RedrawRectangle(const ImageRect& rect) {
  EAnimationSprite::RedrawRectangle(rect);
  if (image_ == nullptr) return;
  // The rectangle's right and bottom edges are inclusive, hence the + 1: left 10 and right 19 make
  // a width of 10.
  const ImageArea area{rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1};
  ImageBufferView view;
  if (GetImageBufferView(&view, image_, &area) != 0) return;
  // The filter is used only while its script object is alive (the reference unbinds when it goes).
  if (pToneFilter != nullptr && refToneFilter.target != nullptr) pToneFilter->ApplyToImage(&view);
  ImageBuffer* mask = imgMask.GetImage();
  if (mask == nullptr || nMaskFactor < 1 || nMaskFactor > 255) return;
  ImageBufferView maskView;
  if (GetImageBufferView(&maskView, mask, &area) != 0) return;
  // Both views were requested with the same area, so a difference in size means the mask does not
  // match the image there, and the merge is skipped.
  if (maskView.nWidth != view.nWidth || maskView.nHeight != view.nHeight) return;
  // The offset falls as the blend degree rises. With factor 15, degree 0 gives 256 and degree 128
  // gives 256 - 128 * 16 = -1792, while the scale stays 15 * 16 = 240. The product is formed in 64
  // bits and held at INT32_MIN, since a large degree would not fit 32 bits.
  int64_t offset = 256 - int64_t(nBlendDegree) * (int64_t(nMaskFactor) + 1);
  if (offset < INT32_MIN) offset = INT32_MIN;
  MergeAlphaPlane(&view, &view, &maskView, MERGE_PREMULTIPLY | MERGE_OFFSET | MERGE_SCALE, int32_t(offset),
                  int32_t(nMaskFactor * 16));
}

bool QVTSprite::IsDirectMode() {
  // The mask is merged into image_ after a redraw, so a sprite that has an image and a non-zero
  // blend degree must not use direct mode.
  return EAnimationSprite::IsDirectMode() && (nBlendDegree == 0 || image_ == nullptr);
}

bool QVTSprite::OnTimer(uintptr_t id) {
  StepActivation(platform::GetTickCount());
  return EAnimationSprite::OnTimer(id);
}

int32_t QVTSprite::PlaySoundEffect(const char16_t* id, int32_t flag) {
  QVTObject* manager = ResolveReference(&refFormManager);
  // The form manager's sound is tried first; without a manager, a hook or a sound of that id, the
  // call falls through to the base class.
  if (manager != nullptr && g_SpriteFormHooks.playFormSound != nullptr &&
      g_SpriteFormHooks.playFormSound(this, manager, id, flag))
    return 0;
  return EAnimationSprite::PlaySoundEffect(id, flag);
}

// ---- blending ----

int32_t QVTSprite::QueryBlendDegree() {
  // Must use the same condition as ApplyBlendDegree, so that a degree is read from where it was
  // written: nBlendDegree with an active mask, the drawing parameters' transparency otherwise.
  if (imgMask.GetImage() != nullptr && nMaskFactor < 256) return nBlendDegree;
  return param_.nTransparency;
}

void QVTSprite::ApplyBlendDegree(int32_t degree) {
  if (imgMask.GetImage() != nullptr && nMaskFactor < 256) {
    nBlendDegree = degree;
    RefreshWhole();
    return;
  }
  SetTransparency(degree);
  // The degree is kept here too, because GetOpaqueRectangle, IsDirectMode and RedrawRectangle read
  // nBlendDegree and not the transparency.
  nBlendDegree = degree;
}

int32_t QVTSprite::SetMaskImage(ImageBuffer* image, uint32_t factor) {
  // The mask keeps a reference of its own, so a Resource that lets its image go leaves it valid.
  ImageBuffer* old = imgMask.GetImage();
  // The reference on the new mask is taken before the old one is released, so setting the same
  // image again is possible. If it cannot be taken, the call continues as if image were null and
  // clears the mask.
  if (image != nullptr && AddRefImageBuffer(image) != 0) image = nullptr;
  imgMask.AttachImage(image);
  if (old != nullptr) ReleaseImageBuffer(old);
  nMaskFactor = factor;
  if (image != nullptr && factor <= 256 && !HoldsFixedImage()) {
    // A 32-bit image of the mask's size keeps its pixels and only has its format changed to
    // kAlphaFormat. Otherwise an image of the mask's size is created: an 800 by 600 image under a
    // 640 by 480 mask becomes 640 by 480.
    if (image_ != nullptr && image_->nWidth == image->nWidth && image_->nHeight == image->nHeight &&
        image_->nBitsPerPixel == 32) {
      image_->nFormatType = kAlphaFormat;
    } else {
      CreateImage(kAlphaFormat, image->nWidth, image->nHeight, 32, 0);
    }
  }
  if (image != nullptr || old != nullptr) RefreshWhole();
  return 0;
}

void QVTSprite::AttachToneFilter(QVTToneFilter* filter) {
  // The plain pointer is the one called, while the reference tells whether the filter still
  // exists; both must be set together, because RedrawRectangle tests both.
  pToneFilter = filter;
  refToneFilter.SetTarget(filter, nullptr);
  RefreshWhole();
}
