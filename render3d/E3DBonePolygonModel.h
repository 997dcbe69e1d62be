// A polygon model bent by a tree of bones. It keeps a rest copy of its vertices and normals; on
// request it restores them and lets every bone move the vertex and normal ranges it influences,
// blended by per-entry weights. The bones are stored in the model file's "bonjoint" record.
#pragma once
#include <cstdint>
#include <vector>

#include "render3d/E3DModelJoint.h"
#include "render3d/E3DPolygonModel.h"

class E3DBonePolygonModel : public E3DPolygonModel {
  UVO_DECLARE_CLASS(E3DBonePolygonModel)

 public:
  // One bone: the joint's local matrix and position are its turn and move, its children the bones
  // below it. Its world placement is its own local placement; a chain bends because children move
  // their ranges first and the parents move the results.
  class E3DBoneJoint : public E3DModelJoint {
    UVO_DECLARE_CLASS_AS("E3DBonePolygonModel::E3DBoneJoint")

   public:
    // Bones nested deeper than this in a file are refused.
    static constexpr uint32_t kMaxDepth = 256;

    E3DBoneJoint() = default;

    E3DModelJoint* CreateJoint() override { return new E3DBoneJoint; }
    // Loads the children first, then world := local.
    void LoadLocalMatrix() override;
    void ComposeWithParent(const E3DModelJoint&) override {}
    // The weighted transform of the bone's ranges of the model's source tables, children first.
    void TransformModel(RenderContext3D* context, E3DPolygonModel* model) override;

    // Name, weights, ranges, children and model references emptied.
    void Clear();
    void SetVertexRange(uint32_t start, uint32_t count);
    void SetNormalRange(uint32_t start, uint32_t count);
    // One bone record and its subtree: 0, or 1 for a record cut short, counts past the record or
    // nesting deeper than kMaxDepth.
    int32_t Read(PWBFile& file, uint32_t depth = 0);
    int32_t Write(PWBFile& file) const;
    // This bone or a descendant of that name, pre-order; null when none has it.
    E3DBoneJoint* FindByName(const EWideString& name);
    E3DBoneJoint* GetChildBone(uint32_t index) const { return static_cast<E3DBoneJoint*>(GetChild(index)); }

    EWideString name;
    E3DVector pivot{0, 0, 0};
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    std::vector<float> vertexWeights;
    std::vector<E3DVertex> vertexWork;
    uint32_t normalStart = 0;
    uint32_t normalCount = 0;
    std::vector<float> normalWeights;
    std::vector<E3DVertex> normalWork;
  };

  E3DBonePolygonModel() = default;
  ~E3DBonePolygonModel() override;

  // The polygon model's reader; after a read the source tables are kept as the rest copies.
  EErrorCode ReadModelFile(UVOFileObject* file) override;
  EErrorCode ReadOtherRecord(PWBFile& file, uint32_t idLow, uint32_t idHigh) override;
  // Puts the rest copies (when a read took them) back into the source tables, then writes the file.
  EErrorCode WriteModelFile(UVOFileObject* file) override;
  EErrorCode WriteOtherRecords(PWBFile& file) override;
  void DeleteContents() override;
  // Resize the rest copies with the tables when a read has taken them.
  int32_t SetVertexCount(uint32_t count) override;
  int32_t SetNormalCount(uint32_t count) override;

  // Restores the rest copies and bends the source tables by every bone, through a new render context.
  virtual void TransformByBones();
  // The same through the given context.
  void TransformByBones(RenderContext3D* context);
  E3DBoneJoint* FindBone(const EWideString& name) const;

  uint32_t GetRootBoneCount() const { return roots_.GetSize(); }
  E3DBoneJoint* GetRootBone(uint32_t index) const { return roots_.GetAt(index); }
  const E3DVertex* GetRestVertices() const { return restVertices_.empty() ? nullptr : restVertices_.data(); }
  const E3DVertex* GetRestNormals() const { return restNormals_.empty() ? nullptr : restNormals_.data(); }

 private:
  void DeleteBones();

  EObjArray<E3DBoneJoint> roots_;
  std::vector<E3DVertex> restVertices_;
  std::vector<E3DVertex> restNormals_;
};
