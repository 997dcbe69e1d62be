// Vector and matrix arithmetic of the 3D engine.
#include "render3d/E3DMatrix.h"

#include <cmath>

namespace {

// The smallest length a direction step turns by; shorter steps are skipped.
constexpr double kDirectionEpsilon = 0.00001;

// The 3 x 3 product a x b into out (which may be either operand).
void Multiply3(float out[4][4], const float a[4][4], const float b[4][4]) {
  // The product is gathered in r because out may be a or b, whose elements are still needed. The
  // fourth row and column of out are not touched.
  float r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = float(double(a[i][0]) * b[0][j] + double(a[i][1]) * b[1][j] + double(a[i][2]) * b[2][j]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = r[i][j];
}

}  // namespace

double E3DVector::GetLength() const {
  // Squaring in double keeps large floats finite: 1e30 squared is 1e60, far beyond the range of
  // float.
  return std::sqrt(double(x) * x + double(y) * y + double(z) * z);
}

void E3DVector::CrossProduct(const E3DVector& o) {
  // The three results are computed before Set overwrites x, y and z, so a vector may even be
  // passed to itself.
  const double nx = double(y) * o.z - double(z) * o.y;
  const double ny = double(z) * o.x - double(x) * o.z;
  const double nz = double(x) * o.y - double(y) * o.x;
  Set(nx, ny, nz);
}

double E3DVector::DotProduct(const E3DVector& o) const {
  return double(x) * o.x + double(y) * o.y + double(z) * o.z;
}

void E3DVector::Normalize() {
  // The squared length is rounded to float before the zero test, so a vector short enough to round
  // to 0 also stays unscaled.
  const float q = float(double(x) * x + double(y) * y + double(z) * z);
  if (q == 0.0f) return;
  const float k = float(1.0 / std::sqrt(double(q)));
  x = float(double(x) * k);
  y = float(double(y) * k);
  z = float(double(z) * k);
}

void E3DMatrix::InitializeDiagonal(const E3DVector& d) {
  for (auto& row : m)
    for (float& e : row) e = 0.0f;
  m[0][0] = d.x;
  m[1][1] = d.y;
  m[2][2] = d.z;
}

void E3DMatrix::RevolveOnX(double s, double c) {
  // A right-hand turn about X mixes columns 1 and 2, and both are read before either is written.
  // Starting from the identity, sine 1 and cosine 0 carry +Z onto +Y.
  for (int i = 0; i < 3; ++i) {
    const double r1 = m[i][1], r2 = m[i][2];
    m[i][1] = float(c * r1 - s * r2);
    m[i][2] = float(s * r1 + c * r2);
  }
}

void E3DMatrix::RevolveOnY(double s, double c) {
  // Here sine 1 and cosine 0 carry +Z onto +X.
  for (int i = 0; i < 3; ++i) {
    const double r0 = m[i][0], r2 = m[i][2];
    m[i][0] = float(c * r0 - s * r2);
    m[i][2] = float(s * r0 + c * r2);
  }
}

void E3DMatrix::RevolveOnZ(double s, double c) {
  // Here sine 1 and cosine 0 carry +X onto +Y.
  for (int i = 0; i < 3; ++i) {
    const double r0 = m[i][0], r1 = m[i][1];
    m[i][0] = float(c * r0 + s * r1);
    m[i][1] = float(-s * r0 + c * r1);
  }
}

void E3DMatrix::RevolveToDirection(const E3DVector& d) {
  // The later right-hand factor acts first: the Y turn brings the direction into the YZ plane,
  // then the X turn lays it on +Z. For (3, 0, 4), h is 5 and the Y turn gets -0.6 and 0.8, giving
  // (0, 0, 5). A direction along Y has h = 0, so it gets the X turn alone.
  const double h = std::sqrt(double(d.x) * d.x + double(d.z) * d.z);
  const double length = std::sqrt(h * h + double(d.y) * d.y);
  if (length > kDirectionEpsilon) RevolveOnX(float(-d.y / length), float(h / length));
  if (h > kDirectionEpsilon) RevolveOnY(float(-d.x / h), float(d.z / h));
}

void E3DMatrix::RevolveFromDirection(const E3DVector& d) {
  // Opposite order and opposite sines to RevolveToDirection: +Z is first tilted by the X turn,
  // then swung round Y.
  const double h = std::sqrt(double(d.x) * d.x + double(d.z) * d.z);
  const double length = std::sqrt(h * h + double(d.y) * d.y);
  if (h > kDirectionEpsilon) RevolveOnY(float(d.x / h), float(d.z / h));
  if (length > kDirectionEpsilon) RevolveOnX(float(d.y / length), float(h / length));
}

void E3DMatrix::MagnifyByVector(const E3DVector& s) {
  for (int i = 0; i < 3; ++i) {
    m[i][0] = float(double(m[i][0]) * s.x);
    m[i][1] = float(double(m[i][1]) * s.y);
    m[i][2] = float(double(m[i][2]) * s.z);
  }
}

void E3DMatrix::MultiplyBy(const E3DMatrix& other) { Multiply3(m, m, other.m); }

void E3DMatrix::MultiplyInto(E3DMatrix& other) const { Multiply3(other.m, m, other.m); }

E3DVector& E3DMatrix::TransformVector(E3DVector& v) const {
  // The old components are copied because v is overwritten row by row.
  const double x = v.x, y = v.y, z = v.z;
  v.x = float(m[0][0] * x + m[0][1] * y + m[0][2] * z);
  v.y = float(m[1][0] * x + m[1][1] * y + m[1][2] * z);
  v.z = float(m[2][0] * x + m[2][1] * y + m[2][2] * z);
  return v;
}
