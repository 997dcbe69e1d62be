// QVTModelJoint: the script type "ModelJoint", a node of the 3D scene tree. Scripts place, turn and
// scale it, hang PolygonModels on it, give it a colour pair and a transparency, and animate it over
// time with Bezier curves of position, rotation and scale and with a colour morph (an activation,
// stepped from the render sprite's tick). A joint made by a PolygonModel for one of its bones stands
// for that bone: its turns, scalings and assignments act on the bone.
//
// Methods are own-only (0 Position .. 21 IsActivation). The position structure ("Vector": x, y, z)
// is the only source of the joint's translation.
//
// Stored form: u32 version 1, u32 record length 276, the joint record, u32 n and n model References,
// u32 m and m sub-joints as whole object records. The model references come back in the commit step.
#pragma once
#include <cstdint>

#include "render3d/E3DBonePolygonModel.h"
#include "render3d/E3DModelJoint.h"
#include "render3d/E3DRenderPolygon.h"
#include "script/machine/Object.h"
#include "base/PtrArray.h"
#include "script/machine/Structure.h"
#include "sprites/Sprite.h"

class QVTPolygonModel;

class QVTModelJoint : public QVTObject, public E3DModelJoint {
  UVO_DECLARE_CLASS(QVTModelJoint)

 public:
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kRecordSize = 276;
  // Sub-joint trees nested deeper than this in a save are refused.
  static constexpr uint32_t kMaxLoadDepth = 256;

  using QVTObject::operator new;
  using QVTObject::operator delete;

  QVTModelJoint();
  ~QVTModelJoint() override;

  // ---- script object ----
  const char16_t* GetTypeName() const override;
  QVTObject* CastByTypeName(const char16_t* typeName) override;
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
  const char* CommitAllReference(QVTContext* ctx) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;

  // ---- joint ----
  E3DModelJoint* CreateJoint() override;
  // The script position into the local position, then world := local.
  void LoadLocalMatrix() override;

  // One activation step at the system time; true when something visible changed in this subtree.
  virtual bool UpdateActivation();
  bool UpdateActivationAt(uint32_t now);

  // ---- the methods' logic ----
  void SetBoneLink(E3DBonePolygonModel::E3DBoneJoint* bone) { bone_ = bone; }
  E3DBonePolygonModel::E3DBoneJoint* GetBoneLink() const { return bone_; }
  // The bone's local matrix with a bone link, else the joint's own.
  E3DMatrix& TargetMatrix() { return bone_ != nullptr ? bone_->localMatrix : localMatrix; }
  void GetScriptPosition(double* x, double* y, double* z);
  void SetScriptPosition(double x, double y, double z);
  QVTStructure* GetPositionStructure() { return &position_; }
  // Null colours: 0xFFFFFF and 0.
  void SetColor(const uint32_t* multiplier, const uint32_t* addend);
  void SetTransparency(int32_t transparency) { transparency_ = transparency; }
  // Null: the current colours or transparency are the end ones.
  void SetColorMorphing(const uint32_t* multiplier, const uint32_t* addend, const int32_t* endTransparency);
  // Null curves take their defaults (the current position; zero turns; unit scale).
  void SetBezierCurves(const float (*position)[3], const float (*rotation)[3], const float (*scale)[3]);
  void BeginActivation(int32_t duration, int32_t loopMode, uint32_t now);
  void FlushActivation();
  bool IsActivation() const { return duration_ != 0 && (morph_ || curves_); }
  // Adds this joint's models to a frame, then its sub-joints': a ModelJoint adds its own with its own
  // colours, any other joint is added with this joint's. A neutral colour pair is passed as none.
  void AddToRenderer(E3DRenderPolygon* renderer);

  uint32_t GetColorMultiplier() const { return multiplier_; }
  uint32_t GetColorAddend() const { return addend_; }
  int32_t GetTransparency() const { return transparency_; }
  int32_t GetDuration() const { return duration_; }
  int32_t GetLoopMode() const { return loopMode_; }
  uint32_t GetStartTime() const { return start_; }
  void SetStartTime(uint32_t start) { start_ = start; }

 private:
  // The pose of control point i of the three curves.
  void ApplyPose(const float position[3], const float rotation[3], const float scale[3]);
  void DeleteModelReferences(QVTContext* ctx);

  E3DBonePolygonModel::E3DBoneJoint* bone_ = nullptr;
  QVTStructure position_;
  uint32_t multiplier_ = 0xFFFFFF;
  uint32_t addend_ = 0;
  int32_t transparency_ = 0;
  EPtrArray modelReferences_;  // QVTReference objects, made for saving and loading
  int32_t loopMode_ = 0;
  uint32_t start_ = 0;
  int32_t duration_ = 0;
  bool morph_ = false;
  bool curves_ = false;
  uint32_t morphStartMul_ = 0, morphStartAdd_ = 0, morphEndMul_ = 0, morphEndAdd_ = 0;
  int32_t morphStartTransparency_ = 0, morphEndTransparency_ = 0;
  CubicBezier3D position_curve_{}, rotation_curve_{}, scale_curve_{};
};

// Puts the ModelJoint's method names into the runtime's name registry and gives the machine its
// constructor for the class name "ModelJoint".
void RegisterModelJointClass();
