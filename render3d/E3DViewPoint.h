// The camera and its motion. The view point joint builds its local placement from a target point, a
// view vector from the target to the eye and a roll angle, so that the target lands at the origin and
// the eye at (0, 0, |view vector|). The view angle curve moves a camera between two keys: the eye on a
// straight line, the horizontal direction of view turning the shorter way, distance and height
// changing linearly.
#pragma once
#include <cstdint>

#include "render3d/E3DModelJoint.h"

class E3DViewPointJoint : public E3DModelJoint {
  UVO_DECLARE_CLASS(E3DViewPointJoint)

 public:
  E3DViewPointJoint() = default;

  void SetTarget(const E3DVector& target) { target_ = target; }
  // View vector := eye - the target set at this moment.
  void SetViewPoint(const E3DVector& eye);
  void SetViewVector(const E3DVector& vector) { viewVector_ = vector; }
  void SetRollAngle(double degrees) { rollAngle_ = degrees; }
  // Builds the local and world placement from the three; the setters leave that to the caller.
  void BuildViewMatrix();
  void LoadLocalMatrix() override { BuildViewMatrix(); }

  const E3DVector& GetViewVector() const { return viewVector_; }
  const E3DVector& GetTarget() const { return target_; }
  double GetRollAngle() const { return rollAngle_; }

 private:
  E3DVector viewVector_{0, 0, 1};
  E3DVector target_{0, 0, 0};
  double rollAngle_ = 0;
};

class E3DViewAngleCurve : public UVOObject {
  UVO_DECLARE_CLASS(E3DViewAngleCurve)

 public:
  // Interpolate's flag: the target moves on the straight line between the key targets.
  static constexpr uint32_t kLinearTarget = 0x1;

  E3DViewAngleCurve() = default;

  // Key 0 (start) or 1 (end); other indices are ignored.
  void SetKey(uint32_t key, const E3DVector& target, const E3DVector& eye, double angle);
  // The camera at t (0 key 0, 1 key 1).
  void Interpolate(double t, uint32_t flags, E3DVector* target, E3DVector* viewVector, double* angle) const;
  // Interpolates into the joint and rebuilds its placement.
  void ApplyToViewPoint(E3DViewPointJoint& joint, double t, uint32_t flags) const;

 private:
  E3DVector eye_[2] = {{0, 0, 1}, {0, 0, 1}};
  E3DVector target_[2] = {{0, 0, 0}, {0, 0, 0}};
  double angle_[2] = {0, 0};
};
