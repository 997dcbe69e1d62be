// Joints and the camera: world placement through a parent, tree copies, the model transform through
// the context's operations, the view matrix and the view angle curve's turns.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FakeTransform.h"
#include "render3d/E3DViewPoint.h"

namespace {

void ExpectVector(const E3DVector& v, double x, double y, double z, double tolerance = 1e-5) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

E3DVector Place(const E3DModelJoint& joint, E3DVector p) {
  joint.worldMatrix.TransformVector(p);
  return E3DVector{p.x + joint.worldPosition.x, p.y + joint.worldPosition.y, p.z + joint.worldPosition.z};
}

TEST(ModelJoint, AChildIsPlacedThroughItsParent) {
  E3DModelJoint root;
  root.localPosition = E3DVector{10, 0, 0};
  root.RevolveOnZ(90);
  auto* child = new E3DModelJoint;
  child->localPosition = E3DVector{1, 2, 3};
  ASSERT_TRUE(root.AddChild(child));
  EXPECT_EQ(child->GetParent(), &root);
  root.LoadLocalMatrix();
  child->LoadLocalMatrix();
  child->ComposeWithParent(root);
  ExpectVector(child->worldPosition, 8, 1, 3);
  // A point of the child's model: turned by the root, moved by both.
  ExpectVector(Place(*child, E3DVector{1, 0, 0}), 8, 2, 3);
}

TEST(ModelJoint, TurnsInDegreesActInTheJointsOwnFrameFirst) {
  E3DModelJoint joint;
  joint.RevolveOnZ(90);
  joint.RevolveOnX(90);
  joint.LoadLocalMatrix();
  // (0, 1, 0) about X goes to (0, 0, -1); Z leaves that alone. (0, 0, 1) about X goes to (0, 1, 0),
  // then about Z to (-1, 0, 0).
  ExpectVector(Place(joint, E3DVector{0, 1, 0}), 0, 0, -1);
  ExpectVector(Place(joint, E3DVector{0, 0, 1}), -1, 0, 0);
}

TEST(ModelJoint, CopyingATreeGivesItsShapeAndModelsWithFreshPlacements) {
  E3DPolygonModel a, b, c;
  E3DModelJoint source(&a);
  auto* first = new E3DModelJoint(&b);
  auto* grandchild = new E3DModelJoint(&c);
  grandchild->localPosition = E3DVector{5, 5, 5};
  first->AddChild(grandchild);
  first->RevolveOnX(30);
  source.AddChild(first);
  source.AddChild(new E3DModelJoint(&a));

  E3DModelJoint copy;
  copy.AddModel(&c);
  copy.AddChild(new E3DModelJoint);
  copy.CopyJointTree(source);
  ASSERT_EQ(copy.GetModelCount(), 1u);
  EXPECT_EQ(copy.GetModel(0), &a);
  ASSERT_EQ(copy.GetChildCount(), 2u);
  const E3DModelJoint* copiedFirst = copy.GetChild(0);
  EXPECT_NE(copiedFirst, first);
  EXPECT_EQ(copiedFirst->GetParent(), &copy);
  EXPECT_EQ(copiedFirst->GetModel(0), &b);
  EXPECT_EQ(copiedFirst->localMatrix.m[1][1], 1.0f);
  ASSERT_EQ(copiedFirst->GetChildCount(), 1u);
  EXPECT_EQ(copiedFirst->GetChild(0)->GetModel(0), &c);
  EXPECT_EQ(copiedFirst->GetChild(0)->GetParent(), copiedFirst);
  EXPECT_EQ(copiedFirst->GetChild(0)->localPosition.x, 0.0f);
  EXPECT_EQ(copy.GetChild(1)->GetModel(0), &a);

  // A joint of the tree's own subtree as the source: copied before the old subtree goes.
  copy.CopyJointTree(*copy.GetChild(0));
  ASSERT_EQ(copy.GetModelCount(), 1u);
  EXPECT_EQ(copy.GetModel(0), &b);
  ASSERT_EQ(copy.GetChildCount(), 1u);
  EXPECT_EQ(copy.GetChild(0)->GetModel(0), &c);
  copy.CopyJointTree(copy);
  EXPECT_EQ(copy.GetChildCount(), 1u);
}

TEST(ModelJoint, TransformingAModelFillsItsTransformedTables) {
  RenderContext3D context{};
  FakeTransform::Install(context);
  E3DPolygonModel model;
  model.SetVertexCount(2);
  model.SetNormalCount(1);
  model.GetSourceVertices()[1].v = E3DVector{1, 0, 0};
  model.GetSourceNormals()[0].v = E3DVector{1, 0, 0};
  E3DModelJoint joint(&model);
  joint.localPosition = E3DVector{0, 0, 50};
  joint.RevolveOnZ(90);
  joint.LoadLocalMatrix();
  joint.TransformModel(&context, &model);
  EXPECT_EQ(FakeTransform::positions, (std::vector<bool>{true, false}));
  ExpectVector(model.GetVertices()[1].v, 0, 1, 50);
  ExpectVector(model.GetNormals()[0].v, 0, 1, 0);

  // Without normals only the vertex half runs; a refused transform skips its half alone.
  E3DPolygonModel bare;
  bare.SetVertexCount(1);
  FakeTransform::positions.clear();
  joint.TransformModel(&context, &bare);
  EXPECT_EQ(FakeTransform::positions, (std::vector<bool>{true}));
  model.GetVertices()[1].v = E3DVector{9, 9, 9};
  FakeTransform::positions.clear();
  FakeTransform::refuse = 0;
  joint.TransformModel(&context, &model);
  FakeTransform::refuse = -1;
  EXPECT_EQ(model.GetVertices()[1].v.x, 9.0f);
  ExpectVector(model.GetNormals()[0].v, 0, 1, 0);
}

TEST(ViewPoint, TheTargetGoesToTheOriginAndTheEyeOntoZ) {
  E3DViewPointJoint camera;
  EXPECT_TRUE(camera.IsKindOf("E3DModelJoint"));
  camera.SetTarget(E3DVector{1, 2, 3});
  camera.SetViewVector(E3DVector{0, 0, 5});
  camera.BuildViewMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(camera.localMatrix.m[i][j], i == j ? 1.0f : 0.0f);
  ExpectVector(camera.worldPosition, -1, -2, -3);
  ExpectVector(Place(camera, E3DVector{1, 2, 8}), 0, 0, 5);

  camera.SetTarget(E3DVector{0, 0, 0});
  camera.SetRollAngle(90);
  camera.BuildViewMatrix();
  ExpectVector(Place(camera, E3DVector{1, 0, 0}), 0, 1, 0);

  // An oblique eye lands on +Z at its distance; the view point is measured from the target set then.
  camera.SetRollAngle(0);
  camera.SetTarget(E3DVector{1, 1, 1});
  camera.SetViewPoint(E3DVector{4, 5, 13});
  ExpectVector(camera.GetViewVector(), 3, 4, 12);
  camera.LoadLocalMatrix();
  ExpectVector(Place(camera, E3DVector{4, 5, 13}), 0, 0, 13);
  ExpectVector(Place(camera, E3DVector{1, 1, 1}), 0, 0, 0);
}

double Degrees(const E3DVector& view) { return std::atan2(double(view.x), double(view.z)) * 180 / M_PI; }

TEST(ViewAngleCurve, EndsAreTheKeysAndTheTurnTakesTheShorterWay) {
  E3DViewAngleCurve curve;
  const double r = 10;
  const double a0 = 170 * M_PI / 180, a1 = -170 * M_PI / 180;
  const E3DVector eye0{float(r * std::sin(a0)), 3, float(r * std::cos(a0))};
  const E3DVector eye1{float(r * std::sin(a1)), 3, float(r * std::cos(a1))};
  curve.SetKey(0, E3DVector{0, 0, 0}, eye0, 10);
  curve.SetKey(1, E3DVector{0, 0, 0}, eye1, 30);
  E3DVector target, view;
  double angle;
  curve.Interpolate(0.5, 0, &target, &view, &angle);
  EXPECT_NEAR(std::fabs(Degrees(view)), 180, 1e-3);
  EXPECT_NEAR(angle, 20, 1e-12);
  // The eye stays on the line between the key eyes.
  ExpectVector(E3DVector{target.x + view.x, target.y + view.y, target.z + view.z}, 0, 3, r * std::cos(a0), 1e-4);

  for (int k = 0; k < 2; ++k) {
    curve.Interpolate(k, 0, &target, &view, &angle);
    const E3DVector& eye = k == 0 ? eye0 : eye1;
    ExpectVector(target, 0, 0, 0, 1e-5);
    ExpectVector(view, eye.x, eye.y, eye.z, 1e-5);
    EXPECT_EQ(angle, k == 0 ? 10 : 30);
  }
  // With the linear target the target follows its own line and the view vector stays the curve's.
  curve.SetKey(1, E3DVector{4, 0, 0}, eye1, 30);
  curve.Interpolate(0.25, E3DViewAngleCurve::kLinearTarget, &target, &view, &angle);
  ExpectVector(target, 1, 0, 0);
}

TEST(ViewAngleCurve, FromStraightDownToStraightUpTheViewPassesTheHorizontal) {
  E3DViewAngleCurve curve;
  curve.SetKey(0, E3DVector{0, 0, 0}, E3DVector{0, 4, 0}, 0);
  curve.SetKey(1, E3DVector{0, 0, 0}, E3DVector{0, -2, 0}, 0);
  E3DVector target, view;
  double angle;
  curve.Interpolate(0.5, 0, &target, &view, &angle);
  ExpectVector(view, 0, 0, -3);
  ExpectVector(E3DVector{target.x + view.x, target.y + view.y, target.z + view.z}, 0, 1, 0);
  curve.Interpolate(0.5, E3DViewAngleCurve::kLinearTarget, &target, &view, &angle);
  ExpectVector(view, 0, 0, -4);
  ExpectVector(target, 0, 0, 0);

  // Both straight down: the ordinary case, the target under the eye.
  curve.SetKey(1, E3DVector{2, 0, 0}, E3DVector{2, 6, 0}, 0);
  curve.Interpolate(0.5, 0, &target, &view, &angle);
  ExpectVector(target, 1, 0, 0);
  ExpectVector(view, 0, 5, 0);

  E3DViewPointJoint camera;
  curve.ApplyToViewPoint(camera, 0.5, 0);
  ExpectVector(camera.GetTarget(), 1, 0, 0);
  ExpectVector(Place(camera, E3DVector{1, 5, 0}), 0, 0, 5);
}

}  // namespace
