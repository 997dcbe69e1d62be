// The node of the scene tree: places the polygon models it refers to through a local rotation-and-
// scale matrix and a local position relative to its parent, owns its child joints, and once a frame
// computes its world placement and transforms its models' tables through the render context. A point
// p of a model drawn at a joint lands at world matrix . p + world position.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "base/PtrArray.h"
#include "render3d/E3DMatrix.h"
#include "render3d/E3DPolygonModel.h"
#include "render3d/RenderContext3D.h"

class E3DModelJoint : public UVOObject {
  UVO_DECLARE_CLASS(E3DModelJoint)

 public:
  E3DModelJoint();
  explicit E3DModelJoint(E3DPolygonModel* model);
  E3DModelJoint(const E3DModelJoint&) = delete;
  E3DModelJoint& operator=(const E3DModelJoint&) = delete;
  // Deletes the children (last first); referenced models are not touched.
  ~E3DModelJoint() override = default;

  // A new, empty joint of this joint's family; null without memory.
  virtual E3DModelJoint* CreateJoint();
  // World placement := local placement.
  virtual void LoadLocalMatrix();
  // World placement := the parent's placement composed with it.
  virtual void ComposeWithParent(const E3DModelJoint& parent);
  // The model's transformed vertices (with the world position) and normals (rotation only) from its
  // source tables; a half whose SetTransform fails is skipped.
  virtual void TransformModel(RenderContext3D* context, E3DPolygonModel* model);

  // Empties the model references and deletes every child (last first).
  void RemoveAll();
  void ResetLocalMatrix();
  // Replaces the references and children by copies of the source's (matrices and positions are not
  // copied); a source inside this joint's own tree is copied before anything is removed.
  void CopyJointTree(const E3DModelJoint& source);
  // Turns by degrees in the joint's own frame, before what the local matrix held.
  void RevolveOnX(double degrees);
  void RevolveOnY(double degrees);
  void RevolveOnZ(double degrees);

  // Appends a model reference; false without memory.
  bool AddModel(E3DPolygonModel* model) { return models_.Add(model) >= 0; }
  // Takes the child, sets its parent and appends it; false (child deleted) without memory.
  bool AddChild(E3DModelJoint* child);

  E3DModelJoint* GetParent() const { return parent_; }
  uint32_t GetModelCount() const { return models_.GetSize(); }
  E3DPolygonModel* GetModel(uint32_t index) const { return static_cast<E3DPolygonModel*>(models_.GetAt(index)); }
  uint32_t GetChildCount() const { return children_.GetSize(); }
  E3DModelJoint* GetChild(uint32_t index) const { return children_.GetAt(index); }

  E3DMatrix worldMatrix;    // recomputed every frame
  E3DVector worldPosition;  // recomputed every frame
  E3DMatrix localMatrix;
  E3DVector localPosition;

 protected:
  E3DModelJoint* parent_ = nullptr;  // not owned; null for a root
  EPtrArray models_;
  EObjArray<E3DModelJoint> children_;
};

// Degrees to the sine and cosine the matrix operations take, each rounded to single precision.
void DegreesToSineCosine(double degrees, double* sine, double* cosine);
