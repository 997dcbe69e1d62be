// Vector and matrix arithmetic against products of elementary matrices worked out here in double
// precision, and the cases that decide the conventions (order of application, signs, skipped steps).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "render3d/E3DMatrix.h"

namespace {

using M3 = std::array<std::array<double, 3>, 3>;

// Row i of a times column j of b. The result starts zeroed because the loop adds into it. With
// column vectors, Product(a, b) applies b first and then a.
M3 Product(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// The elementary matrices as a textbook writes them, for column vectors.
M3 RotX(double s, double c) { return M3{{{1, 0, 0}, {0, c, s}, {0, -s, c}}}; }
// With s = 1 and c = 0 the first column is (0, 0, -1), so X goes to -Z. RotX likewise has its
// positive sine above the diagonal, while RotZ has it below.
M3 RotY(double s, double c) { return M3{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}}; }
M3 RotZ(double s, double c) { return M3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}}; }
M3 Scale(double x, double y, double z) { return M3{{{x, 0, 0}, {0, y, 0}, {0, 0, z}}}; }

// Each revolve or multiply step combines with what the matrix already holds, so the tests start
// from this. Only the 3x3 part is an identity: InitializeDiagonal leaves the fourth corner at 0.
E3DMatrix Identity() {
  E3DMatrix m;
  m.InitializeDiagonal(E3DVector{1, 1, 1});
  return m;
}

// Compares only the upper left 3x3 part; the fourth row and column are checked in the diagonal
// test.
void ExpectNear(const E3DMatrix& m, const M3& expected, double tolerance = 1e-6) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], expected[i][j], tolerance) << i << "," << j;
}

void ExpectVector(const E3DVector& v, double x, double y, double z, double tolerance = 1e-6) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

TEST(Matrix, NinetyDegreeTurnsCarryTheAxesWhereTheSignsSay) {
  struct Case {
    // A member pointer lets one table drive all three turns. Each is called with sine 1 and cosine
    // 0, so a wrong sign flips the result instead of shifting it slightly.
    void (E3DMatrix::*revolve)(double, double);
    E3DVector in;
    E3DVector out;
  } cases[] = {
      {&E3DMatrix::RevolveOnX, {0, 1, 0}, {0, 0, -1}},
      {&E3DMatrix::RevolveOnY, {1, 0, 0}, {0, 0, -1}},
      {&E3DMatrix::RevolveOnZ, {1, 0, 0}, {0, 1, 0}},
      {&E3DMatrix::RevolveOnX, {0, 0, 1}, {0, 1, 0}},
      {&E3DMatrix::RevolveOnZ, {0, 1, 0}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    E3DMatrix m = Identity();
    (m.*c.revolve)(1.0, 0.0);
    E3DVector v = c.in;
    // TransformVector changes its argument in place and returns a reference to that same object.
    EXPECT_EQ(&m.TransformVector(v), &v);
    ExpectVector(v, c.out.x, c.out.y, c.out.z);
  }
}

TEST(Matrix, EachStepMultipliesOnTheRightSoItActsFirst) {
  const double a = 0.3, b = -1.1, c = 2.0;
  E3DMatrix m = Identity();
  m.RevolveOnX(std::sin(a), std::cos(a));
  m.RevolveOnY(std::sin(b), std::cos(b));
  // Unequal factors, one of them negative, do not commute with the turns around them, so a step
  // applied on the wrong side changes the product.
  m.MagnifyByVector(E3DVector{2, 0.5f, -3});
  m.RevolveOnZ(std::sin(c), std::cos(c));
  const M3 expected = Product(Product(Product(RotX(std::sin(a), std::cos(a)), RotY(std::sin(b), std::cos(b))),
                                      Scale(2, 0.5, -3)),
                              RotZ(std::sin(c), std::cos(c)));
  ExpectNear(m, expected);

  E3DVector v{1.5f, -2, 0.25f};
  m.TransformVector(v);
  const double in[3] = {1.5, -2, 0.25};
  double out[3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i] += expected[i][j] * in[j];
  ExpectVector(v, out[0], out[1], out[2], 1e-5);
}

TEST(Matrix, ProductsInBothDirections) {
  E3DMatrix a = Identity(), b = Identity();
  // The sine and cosine pairs are exact decimals whose squares add up to 1, such as 0.28 and 0.96
  // (0.0784 + 0.9216), so these are true rotations.
  a.RevolveOnX(0.6, 0.8);
  a.MagnifyByVector(E3DVector{1, 2, 3});
  b.RevolveOnZ(-0.28, 0.96);
  b.RevolveOnY(0.8, 0.6);
  const M3 ma = Product(RotX(0.6, 0.8), Scale(1, 2, 3));
  const M3 mb = Product(RotZ(-0.28, 0.96), RotY(0.8, 0.6));

  E3DMatrix ab = a;
  ab.MultiplyBy(b);
  ExpectNear(ab, Product(ma, mb));

  // The argument receives the product computed from its old value; the matrix itself stays.
  E3DMatrix target = b;
  a.MultiplyInto(target);
  ExpectNear(target, Product(ma, mb));
  ExpectNear(a, ma);

  // Source and target are the same object here, so the product has to be finished from the old
  // values before any element is overwritten.
  E3DMatrix self = a;
  self.MultiplyInto(self);
  ExpectNear(self, Product(ma, ma), 1e-5);
}

TEST(Matrix, DiagonalIsAPureScaleWithAZeroCorner) {
  // Filling with 7 first shows that InitializeDiagonal writes all sixteen elements and not just
  // the diagonal.
  E3DMatrix m;
  for (auto& row : m.m)
    for (float& e : row) e = 7.0f;
  m.InitializeDiagonal(E3DVector{2, 3, 4});
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m.m[i][j], i == j && i < 3 ? float(i + 2) : 0.0f) << i << "," << j;
  // Nothing touches the fourth row or column afterwards.
  m.m[3][3] = 9.0f;
  m.m[0][3] = 5.0f;
  m.RevolveOnX(0.6, 0.8);
  // Identity() has 0 in its corner, so a full 4x4 product would turn both the 9 and the 5 into 0.
  // They survive only if the 3x3 part alone is multiplied.
  m.MultiplyBy(Identity());
  EXPECT_EQ(m.m[3][3], 9.0f);
  EXPECT_EQ(m.m[0][3], 5.0f);
}

TEST(Matrix, TurningToADirectionCarriesItOntoZ) {
  const E3DVector directions[] = {{1, 2, 3}, {-4, 0.5f, -2}, {0, 0, -7}, {0.3f, -9, 0}};
  for (const E3DVector& d : directions) {
    E3DMatrix m = Identity();
    m.RevolveToDirection(d);
    E3DVector v = d;
    m.TransformVector(v);
    ExpectVector(v, 0, 0, d.GetLength(), 1e-5);

    // The opposite turn: a vector of the same length on Z must land on d again.
    E3DMatrix back = Identity();
    back.RevolveFromDirection(d);
    E3DVector z{0, 0, float(d.GetLength())};
    back.TransformVector(z);
    ExpectVector(z, d.x, d.y, d.z, 1e-5);
  }
  {
    E3DMatrix m = Identity();
    m.RevolveToDirection(E3DVector{1, 2, 3});
    E3DVector v{1, 2, 3};
    ExpectVector(m.TransformVector(v), 0, 0, std::sqrt(14.0), 1e-5);
  }
}

TEST(Matrix, ShortDirectionStepsAreSkipped) {
  E3DMatrix start = Identity();
  // Starting from a turned matrix shows that a zero direction neither multiplies nor resets it;
  // the comparison is bit for bit.
  start.RevolveOnZ(0.6, 0.8);
  E3DMatrix m = start;
  m.RevolveToDirection(E3DVector{0, 0, 0});
  EXPECT_EQ(std::memcmp(&m, &start, sizeof m), 0);

  // A vertical direction turns about X only: a quarter turn with sine -1.
  m = Identity();
  m.RevolveToDirection(E3DVector{0, 5, 0});
  ExpectNear(m, RotX(-1, 0));
  m = Identity();
  m.RevolveFromDirection(E3DVector{0, -5, 0});
  ExpectNear(m, RotX(-1, 0));
}

TEST(Vector, LengthProductsAndNormalising) {
  E3DVector a{};
  a.Set(1.0 / 3.0, -2, 2.5);
  EXPECT_EQ(a.x, float(1.0 / 3.0));
  EXPECT_NEAR(a.GetLength(), std::sqrt(1.0 / 9 + 4 + 6.25), 1e-6);
  const E3DVector b{4, 5, -6};
  EXPECT_NEAR(a.DotProduct(b), 4.0 / 3 - 10 - 15, 1e-6);

  E3DVector c = a;
  c.CrossProduct(b);
  // The result replaces the left operand, so y and z must still use the old a. Worked out: (-0.5,
  // 12, 9.667).
  ExpectVector(c, -2.0 * -6 - 2.5 * 5, 2.5 * 4 - (1.0 / 3) * -6, (1.0 / 3) * 5 - -2.0 * 4, 1e-5);
  EXPECT_NEAR(c.DotProduct(a), 0, 1e-5);

  E3DVector n{3, 0, -4};
  n.Normalize();
  ExpectVector(n, 0.6, 0, -0.8);
  // A zero vector has no length to divide by and must stay exactly zero, hence the tolerance of 0.
  E3DVector zero{0, 0, 0};
  zero.Normalize();
  ExpectVector(zero, 0, 0, 0, 0);
  EXPECT_FALSE(std::isnan(zero.x));
}

}  // namespace
