/*
 * Vector arithmetic in which CrossProduct and Normalize overwrite the vector, while GetLength and
 * DotProduct only read it.
 */
#include "base/E3DVector.h"

#include <cmath>

double E3DVector::GetLength() const {
  return std::sqrt(double(x) * x + double(y) * y + double(z) * z);
}

void E3DVector::CrossProduct(const E3DVector& o) {
  // Locals hold the results because Set overwrites components the later lines still read.
  const double nx = double(y) * o.z - double(z) * o.y;
  const double ny = double(z) * o.x - double(x) * o.z;
  const double nz = double(x) * o.y - double(y) * o.x;
  Set(nx, ny, nz);
}

double E3DVector::DotProduct(const E3DVector& o) const {
  return double(x) * o.x + double(y) * o.y + double(z) * o.z;
}

void E3DVector::Normalize() {
  const float q = float(double(x) * x + double(y) * y + double(z) * z);
  // Also taken when the sum rounds to zero as a float: components of 1e-30 give about 1e-60.
  if (q == 0.0f) return;
  const float k = float(1.0 / std::sqrt(double(q)));
  x = float(double(x) * k);
  y = float(double(y) * k);
  z = float(double(z) * k);
}
