// The "QVT_SPRITE_INTERFACE" table of a script sprite: 47 entries that reach its image, server, tree,
// drawing parameters, frame animation, blending and activation without the script machine. The block
// is the owning Sprite in word 0, then the entries; a plug-in holds the address of word 1. No entry
// takes the display lock. What a plug-in hands over is checked as a script's arguments are: image
// sizes, rectangles and parameter blocks are held to what a sprite may have, a child never hangs
// below itself, and a displaying Window keeps its image.
#include <algorithm>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/String.h"
#include "graphics/ImageBuffer.h"
#include "halvet/plugin.h"
#include "media/OYRAnimation.h"
#include "script/machine/PluginFaces.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/Sprite.h"
#include "sprites/WindowSpriteInterface.h"

struct QVTSpriteInterfaceBlock {
  QVTSprite* owner;
  QVTSpriteInterface table;
};
// Owner steps back exactly one pointer from the table. If padding or a new field came between the
// two members, it would read that instead of the owner, so the build stops here.
static_assert(offsetof(QVTSpriteInterfaceBlock, table) == sizeof(void*), "owner right before the table");

// Takes the address of the pointer so that it can be cleared: a second call then does nothing, and
// GetInterface would build a new block. Table addresses handed out earlier are dead after this.
void FreeSpriteInterfaceBlock(QVTSpriteInterfaceBlock** block) {
  if (*block == nullptr) return;
  GlobalFree(*block);
  *block = nullptr;
}

namespace {

// Index -1 is the pointer right in front of the table. That holds just for a table inside a
// QVTSpriteInterfaceBlock; a table copied elsewhere has no owner in front of it.
QVTSprite* Owner(QVTSpriteInterface* table) { return reinterpret_cast<QVTSprite* const*>(table)[-1]; }

// The sprite behind another sprite's table.
QVTSprite* SpriteOfTable(QVTSpriteInterface* table) { return table != nullptr ? Owner(table) : nullptr; }

void* EntryGetImage(QVTSpriteInterface* self) { return Owner(self)->GetImage(); }

// The result is null in two cases: no window interface is found from this sprite, or the one found
// has no window at the moment.
void* EntryGetWindowHandle(QVTSpriteInterface* self) {
  EWindowSpriteInterface* root = Owner(self)->FindWindowSpriteInterface();
  if (root == nullptr || root->GetWindow() == nullptr) return nullptr;
  return root->GetWindow()->GetHandle();
}

// Returns 1 when the sprite's image is fixed, otherwise ShowAnimation's result or 0. A null
// object, or one that is neither an animation Resource nor another sprite, ends in AttachImage
// with null.
int32_t EntryAttachObjectImage(QVTSpriteInterface* self, QVTObjectInterface* object) {
  QVTSprite* sprite = Owner(self);
  if (sprite->HoldsFixedImage()) return 1;
  QVTObject* other = object != nullptr ? ObjectOfTable(object) : nullptr;
  auto* resource = SafeCast<QVTResource>(other);
  // The animation is looked for first because a sprite is a Resource too: a sprite whose engine
  // object is an animation hands over that animation, not just the picture it shows now.
  if (auto* animation = resource != nullptr ? SafeCast<OYRAnimation>(resource->GetEngineObject()) : nullptr)
    return sprite->ShowAnimation(animation);
  auto* source = SafeCast<QVTSprite>(other);
  // The sprite itself is ruled out as a source, so its own image is not passed back to it.
  sprite->AttachImage(source != nullptr && source != sprite ? source->GetImage() : nullptr);
  return 0;
}

// The four numbers are left, top, right and bottom, with right and bottom inside the rectangle.
// The result is 0 on all paths, so a refusal for a fixed image can't be told from a copy.
int32_t EntryCopyImage(QVTSpriteInterface* self, const void* image, const int32_t* rectangle) {
  QVTSprite* sprite = Owner(self);
  if (sprite->HoldsFixedImage()) return 0;
  auto* source = static_cast<const ImageBufferView*>(image);
  if (source == nullptr || rectangle == nullptr) {
    sprite->CopyImage(source, nullptr);
    return 0;
  }
  // Cuts the rectangle to the image. For a 100x50 image, {-5, 0, 200, 9} becomes {0, 0, 99, 9}.
  ImageRect r{std::max(rectangle[0], 0), std::max(rectangle[1], 0), std::min(rectangle[2], source->nWidth - 1),
              std::min(rectangle[3], source->nHeight - 1)};
  // A rectangle wholly outside is empty after the cut, for example left 120 against right 99. It
  // is then handled as a copy without a source.
  if (IsRectEmpty(r)) sprite->CopyImage(nullptr, nullptr);
  else sprite->CopyImage(source, &r);
  return 0;
}

// Here 1 means success and 0 means refused or failed, the reverse of EntryAttachObjectImage, where
// 1 is the refusal.
int32_t EntryCreateImage(QVTSpriteInterface* self, int32_t format, int32_t width, int32_t height) {
  QVTSprite* sprite = Owner(self);
  if (sprite->HoldsFixedImage()) return 0;
  return sprite->CreateBlankImage(format, width, height) != nullptr ? 1 : 0;
}

int32_t EntryRelease(QVTSpriteInterface* self) {
  Owner(self)->ReleaseResource();
  return 0;
}

void EntrySetBackColor(QVTSpriteInterface* self, uint32_t color, int32_t fill) {
  Owner(self)->SetBackColor(color, fill != 0);
}

int32_t EntryEnableDynamicMode(QVTSpriteInterface* self, int32_t flag) {
  return Owner(self)->EnableDynamicMode(flag != 0) ? 1 : 0;
}

void* EntryGetDepthBuffer(QVTSpriteInterface* self) { return Owner(self)->GetZBuffer()->GetImage(); }

int32_t EntryCreateDepthBuffer(QVTSpriteInterface* self) {
  Owner(self)->CreateZBuffer();
  return 0;
}

int32_t EntryDeleteDepthBuffer(QVTSpriteInterface* self) {
  Owner(self)->DeleteZBuffer();
  return 0;
}

float* EntryGetScreenPosition(QVTSpriteInterface* self) { return Owner(self)->GetScreenPositionArray(); }

// Position must point at three floats. Null leaves the sprite where it is.
void EntrySetScreenPosition(QVTSpriteInterface* self, const float* position) {
  if (position != nullptr) Owner(self)->SetScreenPosition(position[0], position[1], position[2]);
}

uint32_t EntryGetDrawFunctionFlags(QVTSpriteInterface* self) { return uint32_t(Owner(self)->GetDrawFunctionFlags()); }
uint32_t EntryGetRenderFunctionFlags(QVTSpriteInterface* self) {
  return uint32_t(Owner(self)->GetRenderFunctionFlags());
}
void EntrySetDrawFunctionFlags(QVTSpriteInterface* self, uint32_t flags) {
  Owner(self)->SetDrawFunctionFlags(int32_t(flags));
}
void EntrySetRenderFunctionFlags(QVTSpriteInterface* self, uint32_t flags) {
  Owner(self)->SetRenderFunctionFlags(int32_t(flags));
}

// The result is the parent's general object table, not its sprite table, so it can't be passed on
// as the child of EntryAddChild or EntryRemoveChild.
QVTObjectInterface* EntryGetParent(QVTSpriteInterface* self) {
  QVTSprite* parent = Owner(self)->GetParentSprite();
  return parent != nullptr ? TableOfObject(parent) : nullptr;
}

int32_t EntryIsVisible(QVTSpriteInterface* self) { return Owner(self)->IsVisible() ? 1 : 0; }

int32_t EntryShow(QVTSpriteInterface* self, int32_t show) {
  Owner(self)->Show(show != 0);
  return 0;
}

void EntryGetRectangle(QVTSpriteInterface* self, int32_t* rectangle) {
  if (rectangle == nullptr) return;
  ImageRect r;
  Owner(self)->GetRectangle(&r);
  rectangle[0] = r.left;
  rectangle[1] = r.top;
  rectangle[2] = r.right;
  rectangle[3] = r.bottom;
}

// Hands out the numbers as the record holds them. With DRAW_FIXED_POSITION set they carry 16
// fraction bits, as QVTSuperSprite::ImageOrigin reads them: 10.5 comes out as 688128.
void EntryGetPosition(QVTSpriteInterface* self, int32_t* point) {
  if (point == nullptr) return;
  const SpriteParam::Point at = Owner(self)->GetSpriteParamRef().ptDstPos;
  point[0] = at.x;
  point[1] = at.y;
}

int32_t EntryMovePosition(QVTSpriteInterface* self, int32_t x, int32_t y) {
  Owner(self)->MovePosition(x, y);
  return 0;
}

int32_t EntryGetTransparency(QVTSpriteInterface* self) { return Owner(self)->GetTransparency(); }

// Transparency runs from 0, opaque, to 256, invisible. A plug-in's -1 becomes 0 and its 300
// becomes 256.
void EntrySetTransparency(QVTSpriteInterface* self, int32_t transparency) {
  Owner(self)->SetTransparency(std::clamp(transparency, 0, 256));
}

// The block's fields, 4 bytes each, in the order of SpriteParam.
void CopyParamOut(const SpriteParam& p, uint8_t* block) {
  // Words 5 to 8 and word 12 are floats. They stand as 0 in this list because putting them in as
  // integers would convert the value instead of keeping its bits.
  const uint32_t words[14] = {p.nFlags, uint32_t(p.ptDstPos.x), uint32_t(p.ptDstPos.y), uint32_t(p.ptRevCenter.x),
                              uint32_t(p.ptRevCenter.y), 0, 0, 0, 0, p.rgbDimColor, p.rgbLightColor,
                              uint32_t(p.nTransparency), 0, p.rgbColorParam1};
  // The integer words must go out first: the float copies below then fill bytes 20 to 35 and 48 to
  // 51, which this copy would otherwise set back to 0.
  std::memcpy(block, words, sizeof words);
  std::memcpy(block + 20, &p.rHorzUnit, 4);
  std::memcpy(block + 24, &p.rVertUnit, 4);
  std::memcpy(block + 28, &p.rRevAngle, 4);
  std::memcpy(block + 32, &p.rCrossingAngle, 4);
  std::memcpy(block + 48, &p.rZOrder, 4);
}

// Mirrors CopyParamOut field by field, so a change of layout has to be made in both. Copying bytes
// lets the plug-in's block lie at an odd address.
SpriteParam CopyParamIn(const uint8_t* block) {
  uint32_t words[14];
  std::memcpy(words, block, sizeof words);
  SpriteParam p;
  p.nFlags = words[0];
  p.ptDstPos = {int32_t(words[1]), int32_t(words[2])};
  p.ptRevCenter = {int32_t(words[3]), int32_t(words[4])};
  std::memcpy(&p.rHorzUnit, block + 20, 4);
  std::memcpy(&p.rVertUnit, block + 24, 4);
  std::memcpy(&p.rRevAngle, block + 28, 4);
  std::memcpy(&p.rCrossingAngle, block + 32, 4);
  p.rgbDimColor = words[9];
  p.rgbLightColor = words[10];
  // Goes back to a signed number before the clamp. Without the cast, -1 would be a huge unsigned
  // value and end up as 256 instead of 0.
  p.nTransparency = std::clamp(int32_t(words[11]), 0, 256);
  std::memcpy(&p.rZOrder, block + 48, 4);
  p.rgbColorParam1 = words[13];
  return p;
}

int32_t EntryGetDrawingParameters(QVTSpriteInterface* self, void* block) {
  if (block != nullptr) CopyParamOut(Owner(self)->GetSpriteParamRef(), static_cast<uint8_t*>(block));
  return 0;
}

int32_t EntrySetDrawingParameters(QVTSpriteInterface* self, const void* block) {
  if (block != nullptr) Owner(self)->SetSpriteParam(CopyParamIn(static_cast<const uint8_t*>(block)));
  return 0;
}

// Naming ESpriteServer picks that class's Refresh and passes by overrides further down, such as
// QVTSuperSprite::Refresh.
int32_t EntryRefresh(QVTSpriteInterface* self, const int32_t* rectangle) {
  QVTSprite* sprite = Owner(self);
  if (rectangle == nullptr) return sprite->ESpriteServer::Refresh(nullptr) ? 1 : 0;
  // Refresh takes a rectangle it may write to, so it gets a copy and the plug-in's own numbers
  // stay as they are.
  ImageRect copy{rectangle[0], rectangle[1], rectangle[2], rectangle[3]};
  return sprite->ESpriteServer::Refresh(&copy) ? 1 : 0;
}

int32_t EntryFlush(QVTSpriteInterface* self) {
  Owner(self)->Flush();
  return 0;
}

int32_t EntryGetPriority(QVTSpriteInterface* self) { return Owner(self)->GetPriority(); }
void EntrySetPriority(QVTSpriteInterface* self, int32_t priority) { Owner(self)->SetPriority(priority); }

// Returns 0 when the child was added, and 1 for a null child or one that would close a loop in the
// tree.
int32_t EntryAddChild(QVTSpriteInterface* self, int32_t priority, QVTSpriteInterface* child) {
  QVTSprite* sprite = Owner(self);
  QVTSprite* added = SpriteOfTable(child);
  if (added == nullptr) return 1;
  // Climbs from this sprite to the root and looks for the new child. If A owns B, adding A below B
  // meets A on the second step. Starting at the sprite itself also refuses a sprite as its own
  // child.
  for (ESprite* s = sprite; s != nullptr; s = s->GetOwner())
    if (s == static_cast<ESprite*>(added)) return 1;
  sprite->AddSprite(priority, added);
  return 0;
}

int32_t EntryRemoveChild(QVTSpriteInterface* self, QVTSpriteInterface* child) {
  QVTSprite* removed = SpriteOfTable(child);
  return removed != nullptr ? Owner(self)->RemoveSprite(removed) : 1;
}

int32_t EntryRemoveAllChildren(QVTSpriteInterface* self) {
  Owner(self)->RemoveAllSprites();
  return 0;
}

// The flags are shared by the whole program, which is why the sprite argument has no name. The
// value returned is loaded after the change, so it may already include a change made by another
// thread.
int32_t EntryModifyAnimationFlags(QVTSpriteInterface*, int32_t set, int32_t clear) {
  ModifyAnimationFlags(uint32_t(set), uint32_t(clear));
  return int32_t(AnimationFlags.load());
}

int32_t EntryBeginAnimation(QVTSpriteInterface* self, int32_t repeat, int32_t position, int32_t duration) {
  return Owner(self)->BeginAnimation(repeat, position, duration) != 0 ? 1 : 0;
}

int32_t EntryEndAnimation(QVTSpriteInterface* self) {
  Owner(self)->EndAnimation();
  return 0;
}

// Needs both an animation and a repeat count other than 0. A negative count therefore counts as
// running.
int32_t EntryIsDuringAnimation(QVTSpriteInterface* self) {
  QVTSprite* sprite = Owner(self);
  return sprite->GetAnimation() != nullptr && sprite->GetRepeatCount() != 0 ? 1 : 0;
}

int32_t EntrySetMaskImage(QVTSpriteInterface* self, void* image, int32_t factor) {
  return Owner(self)->SetMaskImage(static_cast<ImageBuffer*>(image), uint32_t(factor));
}

int32_t EntryGetBlendDegree(QVTSpriteInterface* self) { return Owner(self)->QueryBlendDegree(); }

int32_t EntrySetBlendDegree(QVTSpriteInterface* self, int32_t degree) {
  Owner(self)->ApplyBlendDegree(degree);
  return 0;
}

int32_t EntrySetBlendingEnvelope(QVTSpriteInterface* self, int32_t target) {
  return Owner(self)->StartBlendingEnvelope(target);
}

// Positions and scales are four points of two floats, angles four doubles. A curve left null is
// passed on as null, not as the zeroed local, so StoreBezierCurves can tell a curve not given from
// a curve of zeros.
int32_t EntrySetBezierCurves(QVTSpriteInterface* self, const float* positions, const double* angles,
                             const float* scales) {
  CubicBezier2D position{}, scale{};
  CubicBezier1D angle{};
  if (positions != nullptr) std::memcpy(position.value, positions, sizeof position.value);
  if (angles != nullptr) std::memcpy(angle.value, angles, sizeof angle.value);
  if (scales != nullptr) std::memcpy(scale.value, scales, sizeof scale.value);
  return Owner(self)->StoreBezierCurves(positions != nullptr ? &position : nullptr, angles != nullptr ? &angle : nullptr,
                                        scales != nullptr ? &scale : nullptr);
}

int32_t EntryBeginActivation(QVTSpriteInterface* self, int32_t duration, int32_t mode) {
  return Owner(self)->StartActivation(duration, uint32_t(mode));
}

int32_t EntryFlushActivation(QVTSpriteInterface* self) { return Owner(self)->FinishActivation(); }
int32_t EntryCancelActivation(QVTSpriteInterface* self) { return Owner(self)->CancelActivation(); }
int32_t EntryIsActivation(QVTSpriteInterface* self) { return Owner(self)->IsActivationRunning() ? 1 : 0; }

// The order is the contract, as the position alone ties an entry to its slot. Entries with the
// same signature, such as EntryFlushActivation and EntryCancelActivation, could be swapped without
// the build noticing.
constexpr QVTSpriteInterface kSpriteTable = {
    EntryGetImage,          EntryGetWindowHandle,     EntryAttachObjectImage,    EntryCopyImage,
    EntryCreateImage,       EntryRelease,             EntrySetBackColor,         EntryEnableDynamicMode,
    EntryGetDepthBuffer,    EntryCreateDepthBuffer,   EntryDeleteDepthBuffer,    EntryGetScreenPosition,
    EntrySetScreenPosition, EntryGetDrawFunctionFlags, EntryGetRenderFunctionFlags, EntrySetDrawFunctionFlags,
    EntrySetRenderFunctionFlags, EntryGetParent,      EntryIsVisible,            EntryShow,
    EntryGetRectangle,      EntryGetPosition,         EntryMovePosition,         EntryGetTransparency,
    EntrySetTransparency,   EntryGetDrawingParameters, EntrySetDrawingParameters, EntryRefresh,
    EntryFlush,             EntryGetPriority,         EntrySetPriority,          EntryAddChild,
    EntryRemoveChild,       EntryRemoveAllChildren,   EntryModifyAnimationFlags, EntryBeginAnimation,
    EntryEndAnimation,      EntryIsDuringAnimation,   EntrySetMaskImage,         EntryGetBlendDegree,
    EntrySetBlendDegree,    EntrySetBlendingEnvelope, EntrySetBezierCurves,      EntryBeginActivation,
    EntryFlushActivation,   EntryCancelActivation,    EntryIsActivation,
};

}  // namespace

// Other names, and null, are left to QVTObject. The block is built on the first request and kept
// in pPluginBlock, so later requests get the same address.
void* QVTSprite::GetInterface(const char16_t* name) {
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_SPRITE_INTERFACE") != 0) return QVTObject::GetInterface(name);
  if (pPluginBlock == nullptr) {
    void* memory = GlobalAllocate(sizeof(QVTSpriteInterfaceBlock));
    // pPluginBlock is still null after a failed allocation, so the next request tries again.
    if (memory == nullptr) return nullptr;
    // The table is copied into the block together with this sprite's address. A shared table could
    // not tell Owner which sprite is meant.
    pPluginBlock = new (memory) QVTSpriteInterfaceBlock{this, kSpriteTable};
  }
  return &pPluginBlock->table;
}
