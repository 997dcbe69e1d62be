// QVTRenderSprite: the script type "RenderSprite", a 3D rendering shown as a child of a script Sprite.
// Scripts bind it to a Sprite, place the camera directly or move it along a view curve, set the depth
// range, the lights and the sorting flags, and either add ModelJoint trees by hand or attach a root
// ModelJoint that the sprite renders again by itself whenever an activation or the view animation
// moves (its tick).
//
// Methods are own-only (0 Initialize .. 16 UpdateRendering).
//
// Stored form: u32 version 2, the sprite Reference, u32 120 and the 120-byte state block, u32 n and n
// 32-byte light records, the root-joint Reference (version 2 only). Nothing is applied before the
// commit step, which prepares the rendering again from the block.
#pragma once
#include <cstdint>
#include <vector>

#include "render3d/E3DViewPoint.h"
#include "render3d/LightEntry.h"
#include "script/machine/Object.h"
#include "script/machine/Reference.h"
#include "sprites/E3DRenderSprite.h"

class QVTSprite;
class QVTModelJoint;

class QVTRenderSprite : public QVTObject, public E3DRenderSprite {
  UVO_DECLARE_CLASS(QVTRenderSprite)

 public:
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kStateSize = 120;
  // A saved light count above this is refused (a record is 32 bytes).
  static constexpr uint32_t kMaxLights = 1u << 20;

  // The saved state block, in stored order.
  struct SavedState {
    int32_t priority = 0;
    int32_t heapSize = 0;
    int32_t capacity = 0;
    int32_t threadCount = 0;
    ImageRect clip = {0, 0, -1, -1};
    float nearDepth = 0;
    float farDepth = 0;
    E3DVector target[2] = {};
    E3DVector eye[2] = {};
    double roll[2] = {};
    uint32_t sortingFlags = 0;
    uint32_t curveFlags = 0;
    int32_t duration = 0;
    uint32_t elapsed = 0;
  };

  using QVTObject::operator new;
  using QVTObject::operator delete;

  QVTRenderSprite();
  ~QVTRenderSprite() override;

  // ---- script object ----
  const char16_t* GetTypeName() const override;
  QVTObject* CastByTypeName(const char16_t* typeName) override;
  QVTObject* Duplicate() override;
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;

  // ---- sprite and front end ----
  // Rasterises under a guard: a fault is reported and clears the records, so the next frame starts
  // empty.
  void Draw(RenderContext3D* context) override;
  // The animation step at the system time.
  int32_t Tick() override;
  int32_t TickAt(uint32_t now);
  // Takes the sprite off its parent and lets the references, the lights and the front end go.
  int32_t Release() override;

  // ---- own operations ----
  // The previous root joint, or null.
  virtual QVTModelJoint* AttachRootJoint(QVTModelJoint* joint);
  // Clears the records, adds the root joint's tree, sorts; the sort's result. 1 before the rendering
  // is prepared.
  virtual int32_t UpdateRendering();

  // Binds to the sprite and prepares the front end (see the Initialize method); 3 for no Sprite.
  int32_t Initialize(QVTSprite* sprite, int32_t priority, int32_t heapSize, int32_t capacity, int32_t threadCount,
                     const ImageRect* clip);
  void SetViewPoint(const E3DVector& target, const E3DVector& eye, double roll);
  void SetEndOfViewCurve(const E3DVector& target, const E3DVector& eye, double roll, uint32_t flags);
  void SetViewOnCurve(double t) { curve_.ApplyToViewPoint(Camera(), t, curveFlags_); }
  void BeginViewAnimation(int32_t duration, uint32_t now);
  void FlushViewAnimation();
  bool IsViewAnimation() const { return duration_ != 0; }
  // The render context's answer; 1 before the rendering is prepared.
  int32_t SetZClipRange(float nearDepth, float farDepth);
  // Takes the records (count of them) as the light block and hands them to the front end.
  int32_t SetLights(const LightEntry* lights, uint32_t count);
  // The front end's AddModel under a guard: 0 after a fault.
  int32_t AddModelGuarded(E3DModelJoint* joint, const uint32_t* colors, int32_t transparency);
  int32_t SortGuarded();
  int32_t ClearGuarded();

  QVTSprite* GetBoundSprite();
  QVTModelJoint* GetRootJoint();
  const SavedState& GetSavedState() const { return saved_; }
  uint32_t GetLightCount() const { return uint32_t(lights_.size()); }
  const LightEntry* GetLights() const { return lights_.data(); }
  uint32_t GetCurveFlags() const { return curveFlags_; }
  int32_t GetViewDuration() const { return duration_; }

 private:
  // Hides the render sprite and takes it off its parent, under the parent's display lock.
  void DetachFromParent();
  // Hangs the render sprite under the sprite with the priority and shows it.
  void AttachTo(QVTSprite* sprite, int32_t priority);
  // Both keys and both saved keys := the view; the camera set to it and rebuilt.
  void SetBothKeys(const E3DVector& target, const E3DVector& eye, double roll);
  // The keys collapsed onto the camera's present view.
  void CollapseKeys();
  void JumpToEnd();

  QVTReference refSprite_;
  SavedState saved_;
  std::vector<LightEntry> lights_;
  QVTReference refRoot_;
  E3DViewAngleCurve curve_;
  uint32_t curveFlags_ = 0;
  uint32_t start_ = 0;
  int32_t duration_ = 0;
  uint32_t lastTick_ = 0;
  bool renderingOwed_ = false;  // set by a load: the next tick renders even when nothing moved
};

// Names into the registry and the constructor for "RenderSprite".
void RegisterRenderSpriteClass();
