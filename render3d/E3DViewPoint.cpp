// The camera joint and the curve that moves it.
#include "render3d/E3DViewPoint.h"

#include <cmath>

// Places the camera from target, view vector and roll, and interpolates these three between two
// keys. The joint's setters only store values, so a change takes effect at the next
// BuildViewMatrix, which ApplyToViewPoint calls last.
UVO_IMPLEMENT_CLASS(E3DViewPointJoint, E3DModelJoint)
UVO_IMPLEMENT_CLASS(E3DViewAngleCurve, UVOObject)

namespace {

constexpr double kPi = 3.1415926535898;
constexpr double kTwoPi = 6.2831853071796;

}  // namespace

// Set the target first: a later SetTarget leaves this vector as it is, and the eye then moves
// along with the target.
void E3DViewPointJoint::SetViewPoint(const E3DVector& eye) {
  viewVector_.Set(double(eye.x) - target_.x, double(eye.y) - target_.y, double(eye.z) - target_.z);
}

void E3DViewPointJoint::BuildViewMatrix() {
  // The rotations below build on the matrix already there, so each build starts from the identity;
  // otherwise repeated calls would add up.
  localMatrix.InitializeDiagonal(E3DVector{1, 1, 1});
  double s, c;
  DegreesToSineCosine(rollAngle_, &s, &c);
  localMatrix.RevolveOnZ(s, c);
  localMatrix.RevolveToDirection(viewVector_);
  // The negated target, turned by the finished matrix, is the translation that brings the target
  // to the origin.
  localPosition = E3DVector{-target_.x, -target_.y, -target_.z};
  localMatrix.TransformVector(localPosition);
  // World and local placement are equal, as the camera is composed with no parent.
  worldMatrix = localMatrix;
  worldPosition = localPosition;
}

void E3DViewAngleCurve::SetKey(uint32_t key, const E3DVector& target, const E3DVector& eye, double angle) {
  if (key > 1) return;
  target_[key] = target;
  eye_[key] = eye;
  angle_[key] = angle;
}

void E3DViewAngleCurve::Interpolate(double t, uint32_t flags, E3DVector* target, E3DVector* viewVector,
                                    double* angle) const {
  E3DVector d[2];
  double azimuth[2], horizontal[2];
  for (int k = 0; k < 2; ++k) {
    d[k] = E3DVector{eye_[k].x - target_[k].x, eye_[k].y - target_[k].y, eye_[k].z - target_[k].z};
    azimuth[k] = std::atan2(double(d[k].x), double(d[k].z));
    horizontal[k] = std::sqrt(double(d[k].x) * d[k].x + double(d[k].z) * d[k].z);
  }
  double turn = azimuth[1] - azimuth[0];
  // Takes the shorter way round: azimuths 3.0 and -3.0 differ by -6.0, which becomes a turn of
  // about 0.283.
  if (turn < -kPi) turn += kTwoPi;
  else if (turn > kPi) turn -= kTwoPi;

  const float tf = float(t);
  const E3DVector eye{eye_[0].x + tf * (eye_[1].x - eye_[0].x), eye_[0].y + tf * (eye_[1].y - eye_[0].y),
                      eye_[0].z + tf * (eye_[1].z - eye_[0].z)};
  E3DVector at{}, view{};
  // With both views vertical the azimuths carry no direction, so this case turns about the x axis
  // instead.
  if (horizontal[0] + horizontal[1] <= 0.0001 && double(d[0].y) * d[1].y < 0) {
    // One key looks straight down, the other straight up: the view turns through the horizontal.
    E3DVector u{};
    // With a first height of 5 the vector runs from (0, 5, 0) through (0, 0, -5) to (0, -5, 0).
    u.Set(0, d[0].y * std::cos(kPi * t), -d[0].y * std::sin(kPi * t));
    if ((flags & kLinearTarget) == 0) {
      const double length = std::fabs(double(d[0].y)) * (1 - t) + std::fabs(double(d[1].y)) * t;
      u.Normalize();
      view.Set(length * u.x, length * u.y, length * u.z);
      at.Set(eye.x - length * u.x, eye.y - length * u.y, eye.z - length * u.z);
    } else {
      view = u;
    }
  } else {
    const double h = horizontal[0] + (horizontal[1] - horizontal[0]) * t;
    const double az = azimuth[0] + turn * t;
    // The target is found backwards from the eye, by the interpolated horizontal distance and
    // azimuth.
    at.Set(eye.x - h * std::sin(az), target_[0].y + (double(target_[1].y) - target_[0].y) * t,
           eye.z - h * std::cos(az));
    view.Set(double(eye.x) - at.x, double(eye.y) - at.y, double(eye.z) - at.z);
  }
  if ((flags & kLinearTarget) != 0)
    at = E3DVector{target_[0].x + tf * (target_[1].x - target_[0].x), target_[0].y + tf * (target_[1].y - target_[0].y),
                   target_[0].z + tf * (target_[1].z - target_[0].z)};
  *target = at;
  *viewVector = view;
  *angle = angle_[0] + (angle_[1] - angle_[0]) * t;
}

void E3DViewAngleCurve::ApplyToViewPoint(E3DViewPointJoint& joint, double t, uint32_t flags) const {
  E3DVector target, view;
  double angle;
  Interpolate(t, flags, &target, &view, &angle);
  joint.SetTarget(target);
  joint.SetViewVector(view);
  joint.SetRollAngle(angle);
  joint.BuildViewMatrix();
}
