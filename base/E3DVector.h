// A point or direction of three floats, shared by the 3D engine and the positional sound: each
// expression is evaluated in double precision and rounded to float when stored.
#pragma once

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
