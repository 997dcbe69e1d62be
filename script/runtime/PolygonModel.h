// QVTPolygonModel: the script type "PolygonModel", a bone model that scripts load from a model file or
// build around one picture (a billboard or a textured rectangle or plane). Each bone of a loaded model
// is reachable as a ModelJoint (FindBoneAs) that stands for it; TransformAccordingAsBone bends the
// model by the joints' positions and turns.
//
// Methods are own-only: 0 LoadModel, 1 DeleteModel, 2 CreateImagePrimitive, 3 CreateImagePolygon,
// 4 AttachImagePolygon, 5 TransformAccordingAsBone, 6 FindBoneAs. The geometry is not saved: a loaded
// object reads its model file again, and an image model is rebuilt in the commit step from the stored
// image reference and parameters.
#pragma once
#include <cstdint>

#include "base/PtrArray.h"
#include "render3d/E3DBonePolygonModel.h"
#include "script/machine/Object.h"
#include "script/machine/Reference.h"
#include "script/machine/WideString.h"

class QVTModelJoint;

class QVTPolygonModel : public QVTObject, public E3DBonePolygonModel {
  UVO_DECLARE_CLASS(QVTPolygonModel)

 public:
  static constexpr uint32_t kKindNone = 0, kKindImagePolygon = 2, kKindImagePrimitive = 256;
  // The longest model file name a save may hold, in UTF-16 units.
  static constexpr uint32_t kMaxNameLength = 0x8000;

  using QVTObject::operator new;
  using QVTObject::operator delete;

  QVTPolygonModel() = default;
  ~QVTPolygonModel() override;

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

  // ---- bone model ----
  // The bone model's reader; after a good read the bone index is rebuilt.
  EErrorCode ReadModelFile(UVOFileObject* file) override;
  void DeleteContents() override;

  // The named file for reading (through the machine's file opener when one is given); null when none.
  virtual UVOFileObject* OpenReadFile(const char16_t* name, QVTContext* ctx);

  // 0 loaded, 1 file not opened, else the reader's code.
  int32_t LoadModel(const char16_t* name, QVTContext* ctx);
  // The bone's joint, or null; with several of the name, the one the binary search meets first.
  QVTModelJoint* FindBoneJoint(const char16_t* name) const;
  // Every bone from its joint's script position, then the model bent by the bones.
  void TransformAccordingAsBone();

  uint32_t GetBoneIndexSize() const { return boneIndex_.GetSize(); }
  const EWideString& GetModelFileName() const { return fileName_; }
  uint32_t GetImageKind() const { return imageKind_; }

  // The stored image-model parameters, for the methods.
  struct ImageModelFields {
    uint32_t kind = 0;
    int32_t frame = 0;
    ImageRect rect = {0, 0, -1, -1};
    float hotSpot[2] = {0, 0};
    float scale[2] = {1, 1};
    SurfaceAttribute surface{};
  };
  ImageModelFields& Fields() { return fields_; }
  QVTReference& ImageReference() { return image_; }
  void SetImageKind(uint32_t kind) { imageKind_ = kind; }

 private:
  struct BoneEntry;
  void RebuildBoneIndex();
  void ClearBoneIndex();
  void AddBones(E3DBonePolygonModel::E3DBoneJoint* bone);

  EPtrArray boneIndex_;  // BoneEntry, sorted by name
  EWideString fileName_;
  uint32_t imageKind_ = kKindNone;
  QVTReference image_;
  ImageModelFields fields_;
};

// Puts the PolygonModel's method names into the runtime's name registry and gives the machine its
// constructor for the class name "PolygonModel".
void RegisterPolygonModelClass();
