// Joints of the scene tree.
#include "render3d/E3DModelJoint.h"

#include <cmath>

// Places joints relative to their parents and fills the transformed tables of models from their
// source tables. For a frame, LoadLocalMatrix first copies the local placement into the world one,
// ComposeWithParent then applies the parent's, and TransformModel hands the result to the render
// context. A parent must be placed before its children, because composition reads the parent's
// world fields. Nothing here walks the tree for a frame, so the caller keeps that order.
UVO_IMPLEMENT_CLASS(E3DModelJoint, UVOObject)

void DegreesToSineCosine(double degrees, double* sine, double* cosine) {
  // 90 degrees gives a sine of exactly 1 after rounding, but a cosine that is tiny rather than
  // zero.
  const double radians = degrees * 0.01745329251993889;
  *sine = float(std::sin(radians));
  *cosine = float(std::cos(radians));
}

E3DModelJoint::E3DModelJoint() {
  localMatrix.InitializeDiagonal(E3DVector{1, 1, 1});
  localPosition = E3DVector{0, 0, 0};
  // Placed anew every frame; a joint never placed reads as the identity.
  worldMatrix = localMatrix;
  worldPosition = localPosition;
}

E3DModelJoint::E3DModelJoint(E3DPolygonModel* model) : E3DModelJoint() { AddModel(model); }

E3DModelJoint* E3DModelJoint::CreateJoint() { return new E3DModelJoint; }

void E3DModelJoint::LoadLocalMatrix() {
  worldMatrix = localMatrix;
  worldPosition = localPosition;
}

// Needs a fresh LoadLocalMatrix, or the parent is applied on top of the previous result. With an
// unrotated parent scaled by 2 at (10, 0, 0), a child at (1, 0, 0) ends at (12, 0, 0).
void E3DModelJoint::ComposeWithParent(const E3DModelJoint& parent) {
  parent.worldMatrix.MultiplyInto(worldMatrix);
  const float(*m)[4] = parent.worldMatrix.m;
  const double x = worldPosition.x, y = worldPosition.y, z = worldPosition.z;
  worldPosition.Set(m[0][0] * x + m[0][1] * y + m[0][2] * z + parent.worldPosition.x,
                    m[1][0] * x + m[1][1] * y + m[1][2] * z + parent.worldPosition.y,
                    m[2][0] * x + m[2][1] * y + m[2][2] * z + parent.worldPosition.z);
}

void E3DModelJoint::TransformModel(RenderContext3D* context, E3DPolygonModel* model) {
  if (context == nullptr || model == nullptr) return;
  const float* matrix = &worldMatrix.m[0][0];
  // Each half sets its own transform, because normals pass no position and must not be shifted by
  // it.
  if (model->GetVertexCount() != 0 && context->ops.SetTransform(context, matrix, &worldPosition.x, nullptr) == 0)
    context->ops.TransformPoints(context, &model->GetVertices()->v.x, &model->GetSourceVertices()->v.x,
                                 model->GetVertexCount());
  if (model->GetNormalCount() != 0 && context->ops.SetTransform(context, matrix, nullptr, nullptr) == 0)
    context->ops.TransformPoints(context, &model->GetNormals()->v.x, &model->GetSourceNormals()->v.x,
                                 model->GetNormalCount());
}

void E3DModelJoint::RemoveAll() {
  models_.RemoveAll();
  children_.DeleteAll();
}

void E3DModelJoint::ResetLocalMatrix() { localMatrix.InitializeDiagonal(E3DVector{1, 1, 1}); }

// Recurses into new joints that stay unattached until the final swap, so even a source above this
// joint does not change while it is read. A child that cannot be created or appended is left out
// with its subtree.
void E3DModelJoint::CopyJointTree(const E3DModelJoint& source) {
  if (&source == this) return;
  // Built aside first: the source may lie in the subtree that is about to be deleted.
  EPtrArray models;
  for (uint32_t i = 0; i < source.GetModelCount(); ++i) models.Add(source.GetModel(i));
  EObjArray<E3DModelJoint> children;
  for (uint32_t i = 0; i < source.GetChildCount(); ++i) {
    E3DModelJoint* original = source.GetChild(i);
    E3DModelJoint* copy = original->CreateJoint();
    if (copy == nullptr) continue;
    copy->CopyJointTree(*original);
    copy->parent_ = this;
    if (children.Add(copy) < 0) delete copy;
  }
  RemoveAll();
  models_.SwapContents(models);
  children_.SwapContents(children);
}

// The turn reaches the world placement when LoadLocalMatrix next copies the local matrix.
void E3DModelJoint::RevolveOnX(double degrees) {
  double s, c;
  DegreesToSineCosine(degrees, &s, &c);
  localMatrix.RevolveOnX(s, c);
}

void E3DModelJoint::RevolveOnY(double degrees) {
  double s, c;
  DegreesToSineCosine(degrees, &s, &c);
  localMatrix.RevolveOnY(s, c);
}

void E3DModelJoint::RevolveOnZ(double degrees) {
  double s, c;
  DegreesToSineCosine(degrees, &s, &c);
  localMatrix.RevolveOnZ(s, c);
}

bool E3DModelJoint::AddChild(E3DModelJoint* child) {
  if (child == nullptr) return false;
  if (children_.Add(child) < 0) {
    delete child;
    return false;
  }
  child->parent_ = this;
  return true;
}
