// QVTSprite: the script type "Sprite", the visible object of a game. It joins the script Resource (which
// loads image, sound and MIDI files) and the animation widget of the sprite tree: an image with drawing
// parameters that holds child sprites, plays a frame animation, moves along Bezier curves over time
// (an activation, stepped on the display thread's tick), blends through a mask image and takes a tone
// filter after each redraw. Window derives from it.
//
// Methods are base-first: 0-17 the Resource's, 18-89 the Sprite's own 72 (18 + position in the list
// below). A name is looked up in the Sprite's list first, so "GetInfo" is the Sprite's (18); the
// Resource's GetInfo is reachable by number 14 only.
//
// The sprite lock: script-side changes to a sprite that hangs in a displayed tree are made under the
// lock of that tree's display, found upwards through the sprite's root; the holds are counted per
// display, so the first entry takes the display's lock and the last exit gives it back. A sprite in no
// displayed tree is changed without a lock.
#pragma once
#include <atomic>
#include <cstdint>

#include "script/machine/Hash.h"
#include "script/machine/Reference.h"
#include "script/machine/WideString.h"
#include "script/runtime/Resource.h"
#include "sprites/AnimationSprite.h"
#include "sprites/Sprite.h"

class QVTToneFilter;
class EWindowSpriteInterface;
class QVTSprite;
struct QVTSpriteInterfaceBlock;

class QVTSprite : public QVTResource, public EAnimationSprite {
  UVO_DECLARE_CLASS(QVTSprite)

 public:
  static constexpr int32_t kResourceMethodCount = 18;
  static constexpr int32_t kOwnMethodCount = 72;
  static constexpr int32_t kMethodCount = kResourceMethodCount + kOwnMethodCount;
  // The largest side of an image a script, a save or a plug-in may make.
  static constexpr int32_t kLargestSide = 16384;
  static constexpr uint32_t kDepthBufferFormat = 0x2005;
  static constexpr uint32_t kAlphaFormat = 0x4000001;

  using QVTResource::operator new;
  using QVTResource::operator delete;

  QVTSprite();
  ~QVTSprite() override;

  // ---- script object ----
  const char16_t* GetTypeName() const override;
  // "Sprite" and "Resource" in any letter case.
  QVTObject* CastByTypeName(const char16_t* typeName) override;
  // A new Sprite with a duplicate of the image and the same drawing parameters.
  QVTObject* Duplicate() override;
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  QVTObject* GetElement(int32_t index) override;
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_SPRITE_INTERFACE" (any case): the 47-entry table, the same on every request.
  void* GetInterface(const char16_t* name) override;

  // ---- Resource ----
  int32_t LoadImageFile(const char16_t* name, QVTContext* ctx) override;
  void ReleaseResource() override;

  // ---- sprite tree ----
  bool GetOpaqueRectangle(ImageRect* out) override;
  // Draws as the server does; a C++ exception thrown while drawing is reported and leaves the sprite
  // without an image, so it does not repeat on every paint.
  void Draw(RenderContext3D* context) override;
  // A tab-stop child makes this sprite a tab stop too.
  void AddSprite(int32_t priority, ESprite* sprite) override;
  // Redraws, then applies the tone filter and the mask to the redrawn area.
  void RedrawRectangle(const ImageRect& rect) override;
  bool IsDirectMode() override;
  // The activation step, then the frame animation.
  bool OnTimer(uintptr_t id) override;
  int32_t PlaySoundEffect(const char16_t* id, int32_t flag) override;

  // ---- blending and activation ----
  virtual int32_t QueryBlendDegree();
  virtual void ApplyBlendDegree(int32_t degree);
  // 0; image null clears the mask.
  int32_t SetMaskImage(ImageBuffer* image, uint32_t factor);
  int32_t StartBlendingEnvelope(int32_t target);
  // Each given curve's control values are copied; an absent one holds the current value.
  int32_t StoreBezierCurves(const CubicBezier2D* position, const CubicBezier1D* angle, const CubicBezier2D* scale);
  int32_t StartActivation(int32_t duration, uint32_t mode);
  int32_t FinishActivation();
  int32_t CancelActivation();
  // One activation step at the time given (the display thread's tick).
  void StepActivation(uint32_t now);
  bool IsActivationRunning() const { return nActivationTime.load(std::memory_order_relaxed) > 0; }

  // ---- for the methods and the plug-in table ----
  // True while the image must stay as it is (a Window's image that its display shows).
  virtual bool HoldsFixedImage() const { return false; }
  // The blank image of CreateSprite: 8 bits for format 2, else 32; sides 1..kLargestSide. Null when
  // refused or not made (the sprite is then released).
  ImageBuffer* CreateBlankImage(int32_t format, int32_t width, int32_t height);
  // Deletes the children that are not script objects (made by forms), clears the tab-stop flag.
  void DeleteBuiltChildren();
  // The widget found by a path (empty: this sprite); pieces split at backslashes when split is set.
  ESpriteInterface* FindSpriteByPath(const char16_t* path, bool split);
  // The display root whose tree holds this sprite, or null.
  EWindowSpriteInterface* FindDisplayRoot();
  // The parent when it is a script Sprite.
  QVTSprite* GetParentSprite();
  // The owner's refresh of the whole sprite.
  void RefreshWhole();

  int32_t GetCreatedFormat() const { return nCreatedFormat; }
  int32_t GetCreatedWidth() const { return nCreatedWidth; }
  int32_t GetCreatedHeight() const { return nCreatedHeight; }
  void SetCreated(int32_t format, int32_t width, int32_t height) {
    nCreatedFormat = format;
    nCreatedWidth = width;
    nCreatedHeight = height;
  }
  // The frame whose part the sprite's image shares (its pixels are not copied): the sprite keeps a
  // reference on it, so a Resource that lets its animation go leaves the pixels valid. Null lets go.
  void HoldSharedFrame(ImageBuffer* frame);
  // Shows the whole of an animation this sprite does not own; the sprite is remembered so that the
  // owner's release takes it off first (ForgetShownAnimation). Null or the result of AttachAnimation.
  int32_t ShowAnimation(OYRAnimation* animation);

  // The server's three screen-position floats, for the plug-in table (live).
  float* GetScreenPositionArray() { return screen_; }
  // The context the drawing methods draw into the image with: the server's own when it made one,
  // else the calling thread's, else one the server makes now.
  RenderContext3D* GetDrawingContext();
  uint32_t GetMaskFactor() const { return nMaskFactor; }
  int32_t GetKeptBlendDegree() const { return nBlendDegree; }
  ImageBuffer* GetMaskImage() const { return imgMask.GetImage(); }
  QVTToneFilter* GetToneFilter() const { return pToneFilter; }
  void AttachToneFilter(QVTToneFilter* filter);
  uint32_t GetActivationMode() const { return nActivationMode; }
  int32_t GetActivationTime() const { return nActivationTime.load(std::memory_order_relaxed); }
  bool HasEnvelope() const { return fEnvelope; }
  bool HasCurves() const { return fCurves; }
  const CubicBezier2D& GetPositionCurve() const { return bzPosition; }
  const CubicBezier1D& GetAngleCurve() const { return bzAngle; }
  const CubicBezier2D& GetScaleCurve() const { return bzScale; }

  // Fields the methods of images, masks and saved state set directly.
  QVTReference refImage;
  QVTReference refMask;
  QVTReference refParent;
  QVTReference refFormManager;
  QVTReference refToneFilter;
  int32_t nImageFrame = -1;
  ImageRect rcImagePart = {0, 0, -1, -1};
  QVTWideString wszFormPage;
  QVTHash hashWidgetState;

 protected:
  // Loading of the 41 rows into a new sprite; a text for a damaged block.
  const char* LoadState(UVOFileObject* stream, QVTContext* ctx);

  OYRImage imgMask;
  uint32_t nMaskFactor = 256;
  int32_t nBlendDegree = 0;
  bool fEnvelope = false;
  int32_t nEnvelopeFrom = 0;
  int32_t nEnvelopeTo = 0;
  bool fCurves = false;
  CubicBezier2D bzPosition{};
  CubicBezier1D bzAngle{};
  CubicBezier2D bzScale{};
  uint32_t nActivationMode = 0;
  std::atomic<int32_t> nActivationTime{0};
  uint32_t dwActivationStart = 0;
  uint32_t dwLastUpdate = 0;
  QVTToneFilter* pToneFilter = nullptr;
  int32_t nCreatedFormat = -1;
  int32_t nCreatedWidth = 0;
  int32_t nCreatedHeight = 0;
  uint32_t nSavedMark = 0;
  // While Load reads the Resource's block, a release or load there touches only the Resource part.
  bool loadingState_ = false;
  QVTSpriteInterfaceBlock* pPluginBlock = nullptr;
  ImageBuffer* sharedFrame_ = nullptr;
};

// The counted entry into the display lock of the tree the sprite hangs in: 0 with *entered the display
// held (null when no display shows the sprite: nothing is counted), or the lock's failure (4 on
// time-out), counting nothing. LeaveSpriteLock undoes one entry that set *entered.
uint32_t EnterSpriteLock(QVTSprite* sprite, uint32_t timeout, EWindowSpriteInterface** entered);
void LeaveSpriteLock(EWindowSpriteInterface* entered);

// The counted hold of the display lock of the tree a sprite hangs in, for one script-side operation:
// nothing when the sprite hangs in no displayed tree; the first hold of a display takes its lock (a
// lock that cannot be had leaves the operation to run unlocked and counts nothing).
class SpriteLockScope {
 public:
  explicit SpriteLockScope(QVTSprite* sprite);
  ~SpriteLockScope();
  SpriteLockScope(const SpriteLockScope&) = delete;
  SpriteLockScope& operator=(const SpriteLockScope&) = delete;

 private:
  EWindowSpriteInterface* root_ = nullptr;
};

// The display lock of the sprite's tree taken directly, without the count (the lock is recursive).
class DirectSpriteLock {
 public:
  explicit DirectSpriteLock(QVTSprite* sprite);
  ~DirectSpriteLock();
  DirectSpriteLock(const DirectSpriteLock&) = delete;
  DirectSpriteLock& operator=(const DirectSpriteLock&) = delete;

 private:
  EWindowSpriteInterface* root_ = nullptr;
};

// What waits for the form and skin work: building a page into a sprite again after a load, replaying
// a remembered widget image, and the form's sound effects. Each hook is null until that work installs
// it; the fields these steps need are saved and loaded all the same.
struct SpriteFormHooks {
  // Builds the named page of the manager into the sprite again; null or an error text.
  const char* (*rebuildPage)(QVTSprite* sprite, QVTObject* manager, const char16_t* page, QVTContext* ctx);
  // Applies an image id of the manager to an animation sprite widget: the manager's animation of the
  // id, else its image of the id, else none; false when the manager is no form manager.
  bool (*applyWidgetImage)(QVTSprite* sprite, QVTObject* manager, ESpriteInterface* widget, const char16_t* id);
  // Plays the manager's sound of the id; false when it has none.
  bool (*playFormSound)(QVTSprite* sprite, QVTObject* manager, const char16_t* id, int32_t flag);
};
extern SpriteFormHooks g_SpriteFormHooks;

// Names into the registry and the constructor for "Sprite".
void RegisterSpriteClass();

// Frees a sprite's plug-in table block (null: nothing).
void FreeSpriteInterfaceBlock(QVTSpriteInterfaceBlock** block);
