// The geometry values of the 3D engine: a point or direction of three floats and a rotation-and-scale
// matrix. A matrix never holds a translation; whatever is positioned keeps its own position vector
// beside its matrix. Only the upper-left 3 x 3 block takes part in any computation.
//
// A matrix applies to a column vector on its right (v'[i] = sum of M(i, j) v[j]); A x B applies B first.
// Every rotation and scaling multiplies the matrix on the right by the elementary matrix, so the new
// step acts on a vector before everything the matrix already held. Angles come as a sine and a cosine.
// Each expression is evaluated in double precision and rounded to float when stored.
#pragma once
#include <cstdint>

struct E3DVector {
  float x;
  float y;
  float z;

  E3DVector& Set(double nx, double ny, double nz) {
    x = float(nx);
    y = float(ny);
    z = float(nz);
    return *this;
  }
  double GetLength() const;
  // this := this x other.
  void CrossProduct(const E3DVector& other);
  double DotProduct(const E3DVector& other) const;
  // Scales to unit length; a zero vector stays as it is.
  void Normalize();
};
static_assert(sizeof(E3DVector) == 12, "three floats");

// A 16-byte entry of the vertex, normal and size-vector tables: a vector and one word that every
// copy of whole entries carries along.
struct E3DVertex {
  E3DVector v;
  uint32_t word;
};
static_assert(sizeof(E3DVertex) == 16, "vertex entries have a stride of 16 bytes");

struct E3DMatrix {
  float m[4][4];  // row-major; the fourth row and column are zero after InitializeDiagonal

  // All sixteen elements 0, then the diagonal (d.x, d.y, d.z); (1, 1, 1) is the reset used everywhere.
  void InitializeDiagonal(const E3DVector& d);
  void RevolveOnX(double sine, double cosine);
  void RevolveOnY(double sine, double cosine);
  void RevolveOnZ(double sine, double cosine);
  // Turns the matrix so that the direction is carried onto +Z.
  void RevolveToDirection(const E3DVector& d);
  // The inverse turn: +Z is carried onto the direction.
  void RevolveFromDirection(const E3DVector& d);
  // this := this x diag(s).
  void MagnifyByVector(const E3DVector& s);
  // this := this x other.
  void MultiplyBy(const E3DMatrix& other);
  // other := this x other; this stays.
  void MultiplyInto(E3DMatrix& other) const;
  // v := M v; returns v.
  E3DVector& TransformVector(E3DVector& v) const;
};
static_assert(sizeof(E3DMatrix) == 64, "sixteen floats");
