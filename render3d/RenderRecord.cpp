// Render records: building them from primitives, near clipping, vertex lighting, projection, colour
// combination, bounds and the draw order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "render3d/E3DPrimitive.h"
#include "render3d/RenderStages.h"

namespace {

// Serves as the sort key for planes and for depths that are not a number, which puts them ahead of
// ordinary depths in a farthest-first order.
constexpr float kEmptyDepth = 1.7014118346e38f;  // the float 0x7F000000
constexpr double kPi = 3.14159265358979323846;

// Geometry is worked out in double precision with this type and rounded to float only when it is
// stored in a record.
struct Vec {
  double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(Vec a) { return std::sqrt(Dot(a, a)); }
Vec Load(const float* p) { return {p[0], p[1], p[2]}; }
// Writes four floats, the last one 0, so the target needs room for four. Store3 is the form for a
// target whose fourth float must stay untouched.
void Store(float* p, Vec a) {
  p[0] = float(a.x);
  p[1] = float(a.y);
  p[2] = float(a.z);
  p[3] = 0.0f;
}

// A channel value stored as a byte; not-a-number counts as 0.
uint32_t ClampByte(double v) {
  // The test is negated so that not-a-number, for which each comparison is false, also ends here.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return uint32_t(std::nearbyint(v));
}
// Saturates before the cast, because converting an out-of-range double to an integer is undefined.
// Not-a-number gives 0.
int32_t ClampInt(double v) {
  if (!(v > -2147483648.0)) return std::isnan(v) ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return int32_t(std::nearbyint(v));
}
// Channel 0 is the lowest byte: for 0x112233, c = 0 gives 0x33 and c = 2 gives 0x11.
uint32_t Channel(uint32_t color, int c) { return (color >> (8 * c)) & 0xFF; }

void Store3(float* p, Vec a) {
  p[0] = float(a.x);
  p[1] = float(a.y);
  p[2] = float(a.z);
}

// Stands in for a null surface pointer, so that callers can read flags and factors without testing
// the pointer each time.
const SurfaceAttribute& NoSurface() {
  static const SurfaceAttribute surface{};
  return surface;
}

// The texture frame of three points and their texture coordinates: X = origin + u U + v V.
void TextureFrame(float* mapping, Vec p0, Vec p1, Vec p2, double u0, double v0, double u1, double v1, double u2,
                  double v2, bool sse) {
  // Solves p1 - p0 = du1 U + dv1 V and p2 - p0 = du2 U + dv2 V by Cramer's rule. With texture
  // points (0,0), (64,0) and (0,64) the determinant is 4096, which gives U = (p1 - p0) / 64 and V
  // = (p2 - p0) / 64. The result fills twelve floats: origin, U, V.
  double du1 = u1 - u0, dv1 = v1 - v0, du2 = u2 - u0, dv2 = v2 - v0;
  const double tiny = std::ldexp(1.0, -63), tinier = std::ldexp(1.0, -125);
  if (sse) {
    // A degenerate pair becomes the other one turned a quarter and normalised; D is inverted as it is.
    const double small = std::ldexp(1.0, -24);
    auto degenerate = [small](double du, double dv) { return std::fabs(du) < small && std::fabs(dv) < small; };
    if (degenerate(du1, dv1)) {
      const double l = std::sqrt(du2 * du2 + dv2 * dv2);
      // The turned pair is perpendicular to the other, so the determinant cannot vanish: (3,4)
      // gives (-0.8, 0.6) and a determinant of -5, the length with its sign changed.
      du1 = -dv2 / l, dv1 = du2 / l;
    } else if (degenerate(du2, dv2)) {
      const double l = std::sqrt(du1 * du1 + dv1 * dv1);
      du2 = -dv1 / l, dv2 = du1 / l;
    }
    const double e = 1.0 / (du1 * dv2 - dv1 * du2);
    const Vec a = p1 - p0, b = p2 - p0;
    const Vec U = e * (dv2 * a - dv1 * b);
    const Vec V = -e * (du2 * a - du1 * b);
    Store(mapping, p0 - (u0 * U + v0 * V));
    Store(mapping + 4, U);
    Store(mapping + 8, V);
    return;
  }
  // Here a degenerate pair becomes an eighth of the other one, turned a quarter but not
  // normalised: (3,4) gives (-0.5, 0.375).
  if (std::fabs(du1) <= tiny && std::fabs(dv1) <= tiny) {
    if (std::fabs(du2) > tinier || std::fabs(dv2) > tinier) {
      du1 = -dv2 / 8;
      dv1 = du2 / 8;
    } else {
      // Both pairs are degenerate, so a fixed frame is used. The determinant is 1/64, which makes
      // U = 8 (p1 - p0) and V = 8 (p2 - p0).
      du1 = 0.125, dv1 = 0.0, du2 = 0.0, dv2 = 0.125;
    }
  } else if (std::fabs(du2) <= tiny && std::fabs(dv2) <= tiny) {
    du2 = -dv1 / 8;
    dv2 = du1 / 8;
  }
  const double d = du1 * dv2 - dv1 * du2;
  // Texture points on one line leave the determinant at 0; the factor 1 then avoids dividing by
  // it.
  const double e = std::fabs(d) > tinier ? 1.0 / d : 1.0;
  const Vec a = p1 - p0, b = p2 - p0;
  const Vec U = e * (dv2 * a - dv1 * b);
  const Vec V = -e * (du2 * a - du1 * b);
  Store(mapping, p0 - (u0 * U + v0 * V));
  Store(mapping + 4, U);
  Store(mapping + 8, V);
}

// The zero fill matters: the builders set only the fields their type uses, and later steps read a
// zero projectedCount as "not prepared yet". The memory belongs to the stack heap, and nothing
// here frees a record singly, even when a builder gives up halfway.
RenderRecord3D* NewRecord(UVOStackHeapHandle heap) {
  auto* record = static_cast<RenderRecord3D*>(uvoStackHeapAllocate(heap, sizeof(RenderRecord3D)));
  if (record != nullptr) std::memset(record, 0, sizeof *record);
  return record;
}

RenderRecord3D* BuildBillboard(RenderContext3D* context, UVOStackHeapHandle heap, const E3DImagePrimitive* p,
                               bool sse) {
  if (p->position == nullptr) return nullptr;
  const Vec position = Load(&p->position->v.x);
  const double z = position.z;
  // Negated so that a depth that is not a number is rejected too. A depth equal to depthFar passes
  // in the plain set but not in the processor set. The division by z further down relies on
  // depthNear being above 0.
  if (!(z >= context->depthNear && (sse ? z < context->depthFar : z <= context->depthFar))) return nullptr;
  RenderRecord3D* r = NewRecord(heap);
  if (r == nullptr) return nullptr;
  r->type = PRIMITIVE_IMAGE;
  Store(r->centre, position);
  r->count = 0;
  const double sizeX = p->size != nullptr ? p->size->v.x : 1.0, sizeY = p->size != nullptr ? p->size->v.y : 1.0;
  // For a billboard the mapping holds no texture frame. Its first two floats are the screen scale
  // at this depth, the next two the hot spot. A size of 2 with focal 500 at z = 1000 gives a scale
  // of 1.
  r->mapping[0] = float(sizeX * context->focal / z);
  r->mapping[1] = float(sizeY * context->focal / z);
  r->mapping[2] = p->hotX;
  r->mapping[3] = p->hotY;
  r->transparency = p->transparency;
  r->rotation = p->rotation;
  r->surface = p->head.surface;
  // The primitive's own image goes before the first texture of its surface.
  r->textureA = p->image != nullptr ? p->image : (p->head.surface != nullptr ? p->head.surface->texture[0].image : nullptr);
  return r;
}

// Fails when the point or either axis is null. The axes must not be parallel, since their cross
// product is divided by its length to give the normal.
RenderRecord3D* BuildPlane(UVOStackHeapHandle heap, const E3DPlanePrimitive* p) {
  if (p->point == nullptr || p->axis[0] == nullptr || p->axis[1] == nullptr) return nullptr;
  RenderRecord3D* r = NewRecord(heap);
  if (r == nullptr) return nullptr;
  r->type = PRIMITIVE_PLANE;
  const Vec point = Load(&p->point->v.x), a = Load(&p->axis[0]->v.x), b = Load(&p->axis[1]->v.x);
  Store(r->centre, point);
  Store(r->mapping, point);
  Store(r->mapping + 4, a);
  Store(r->mapping + 8, b);
  r->hazeDensity = p->hazeDensity;
  r->hazeColor = p->hazeColor;
  r->surface = p->head.surface;
  r->textureA = p->head.surface != nullptr ? p->head.surface->texture[0].image : nullptr;
  const Vec n = Cross(a, b);
  const double length = Length(n);
  Store3(r->normal, (1.0 / length) * n);
  // Chosen so that normal . X + distance = 0 for each point X of the plane. The cross product is
  // not normalised at this stage, hence the division. PreparePlane depends on this sign to tell
  // the visible side of the horizon.
  r->distance = float(-Dot(n, point) / length);
  return r;
}

// Environment coordinates of one vertex: the view ray reflected at the normal.
void EnvironmentCoordinates(const RenderContext3D* context, Vec p, Vec n, double* u, double* v, double* ry) {
  const float(*e)[4] = context->environment;
  // Only the normal goes through the environment matrix; the position is used as it is.
  const Vec m{e[0][0] * n.x + e[0][1] * n.y + e[0][2] * n.z, e[1][0] * n.x + e[1][1] * n.y + e[1][2] * n.z,
              e[2][0] * n.x + e[2][1] * n.y + e[2][2] * n.z};
  // The mirror formula holds for a unit vector m, so the matrix must keep the length of the
  // normal.
  Vec r = p - (2.0 * Dot(p, m)) * m;
  r = (1.0 / Length(r)) * r;
  *ry = r.y;
  // Both kinds of coordinates are produced, index 0 planar and index 1 spherical, because the
  // caller can choose only after it has seen ry for its three sample vertices.
  u[0] = r.x, v[0] = r.z;                                     // planar
  u[1] = std::atan2(r.z, r.x) / (2 * kPi);                    // spherical
  // The elevation lies within a quarter turn either way, so v stays between 0.25 and 0.75, while u
  // runs from -0.5 to 0.5. A ray along +z gives u = 0.25 and v = 0.5.
  v[1] = (std::atan2(r.y, std::sqrt(r.x * r.x + r.z * r.z)) + kPi) / (2 * kPi);
}

RenderRecord3D* BuildPolygon(RenderContext3D* context, UVOStackHeapHandle heap, const RenderPrimitive3D* p,
                             bool sse) {
  const uint32_t n = p->count;
  if (n < 3) return nullptr;
  const E3DPolygonVertex* vertices = GetPolygonVertices(p);
  // Checked for the whole polygon before anything is allocated, because the loops below read these
  // pointers without testing them.
  for (uint32_t i = 0; i < n; ++i)
    if (vertices[i].vertex == nullptr || ((p->type & PRIMITIVE_VERTEX_NORMALS) && vertices[i].normal == nullptr))
      return nullptr;
  const SurfaceAttribute& s = p->surface != nullptr ? *p->surface : NoSurface();
  RenderRecord3D* r = NewRecord(heap);
  if (r == nullptr) return nullptr;
  // One block of 32 bytes a vertex: n positions of four floats, followed by n normals of four
  // floats. Later code finds the normals at positions + count, so count and this pointer must
  // change together.
  r->positions = static_cast<float(*)[4]>(uvoStackHeapAllocate(heap, size_t(n) * 32));
  // Two words a vertex: the multiplying colour, then the added colour.
  r->colors = static_cast<uint32_t*>(uvoStackHeapAllocate(heap, size_t(n) * 8));
  if (r->positions == nullptr || r->colors == nullptr) return nullptr;
  r->type = p->type;
  r->surface = p->surface;
  r->count = n;
  Vec sum{0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    const Vec v = Load(&vertices[i].vertex->v.x);
    Store(r->positions[i], v);
    sum = sum + v;
  }
  // The mean of the vertices stands for the whole polygon in the far test, the choice of the
  // texture pair and the sort key.
  const Vec centre = (1.0 / n) * sum;
  Store(r->centre, centre);
  // Picks two vertices spread round the outline, to go with vertex 0: 1 and 2 for a triangle, 1
  // and 3 for four vertices, 3 and 5 for eight. Plane and texture frame come from these three
  // alone, so the polygon is taken to be flat.
  const uint32_t i1 = (5 * n + 8) / 16, i2 = (5 * n + 4) / 8;
  const Vec p0 = Load(r->positions[0]), p1 = Load(r->positions[i1]), p2 = Load(r->positions[i2]);
  Vec normal = Cross(p1 - p0, p2 - p0);
  double d = -Dot(normal, p0);
  const double length = Length(normal);
  // The processor set compares the squared length, so its limit on the length itself is 2^-12
  // against 2^-24 in the plain set. The negation also rejects a length that is not a number.
  if (!(sse ? length * length >= std::ldexp(1.0, -24) : length >= std::ldexp(1.0, -24))) return nullptr;
  normal = (1.0 / length) * normal;
  // d was formed with the unnormalised normal and must shrink with it. It is then the distance
  // from the view origin to the polygon's plane. At 1000 units away the test below needs it to
  // reach about 11.7 in the processor set, measured to p0, or 23.4 in the plain set, measured to
  // the centre.
  d /= length;
  // Seen almost edge-on, or not a finite polygon at all.
  if (!(sse ? std::fabs(d) >= 0.01171875 * Length(p0) : std::fabs(d) >= 0.0234375 * Length(centre))) return nullptr;
  Store3(r->normal, normal);
  r->distance = float(d);
  float(*normals)[4] = r->positions + n;
  if (p->type & PRIMITIVE_VERTEX_NORMALS) {
    bool facing = false;
    for (uint32_t i = 0; i < n; ++i) {
      Vec v = Load(&vertices[i].normal->v.x);
      // Lighting expects unit normals, so those supplied with the vertices are normalised here.
      v = (1.0 / Length(v)) * v;
      Store(normals[i], v);
      if (Dot(Load(r->positions[i]), v) < 0) facing = true;
    }
    // One vertex whose normal faces the viewer is enough to keep a one-sided polygon. Polygons
    // without vertex normals are not culled for their side at this point.
    if ((s.nShadingFlags & SURFACE_ONE_SIDED) && !facing) return nullptr;
  } else {
    for (uint32_t i = 0; i < n; ++i) Store(normals[i], normal);
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The two words of a vertex are read as colours here and as a pair of floats in the texture
    // branch below; the type flags decide which reading applies.
    const bool own = (p->type & PRIMITIVE_VERTEX_COLORS) != 0;
    r->colors[i * 2] = own ? vertices[i].word[0] : s.rgbColorMul;
    r->colors[i * 2 + 1] = own ? vertices[i].word[1] : s.rgbColorAdd;
  }
  const uint32_t sample[3] = {0, i1, i2};
  if (s.nShadingFlags & (SURFACE_ENVIRONMENT | SURFACE_CONTEXT_ENVIRONMENT)) {
    // When both environment flags are set, the surface's own images win over those of the context.
    ImageBuffer* const* images = (s.nShadingFlags & SURFACE_ENVIRONMENT) ? nullptr : context->environmentImages;
    auto image = [&](int i) { return images != nullptr ? images[i] : s.texture[i].image; };
    double u[3][2], v[3][2], ry[3];
    for (int k = 0; k < 3; ++k)
      EnvironmentCoordinates(context, Load(r->positions[sample[k]]), Load(normals[sample[k]]), u[k], v[k], &ry[k]);
    // Planar coordinates drop the sign of y, so rays in opposite halves could land on the same
    // texel. If the three samples disagree on that sign, the spherical form is used.
    const bool spherical = (ry[0] < 0) != (ry[1] < 0) || (ry[0] < 0) != (ry[2] < 0);
    const int mode = spherical ? 1 : 0;
    // Images come in pairs: 0 and 1 spherical, 2 and 3 for rays with y at or above 0, 4 and 5 for
    // those below.
    const int first = spherical ? 0 : (ry[0] >= 0 ? 2 : 4);
    r->textureA = image(first);
    r->textureB = image(first + 1);
    // The reflected coordinates are fractions of the image, so they are scaled by its width and
    // height before the frame is built.
    const double w = r->textureA != nullptr ? r->textureA->nWidth : 0, h = r->textureA != nullptr ? r->textureA->nHeight : 0;
    TextureFrame(r->mapping, p0, p1, p2, u[0][mode] * w, v[0][mode] * h, u[1][mode] * w, v[1][mode] * h,
                 u[2][mode] * w, v[2][mode] * h, sse);
    r->secondWord[0] = s.renderWord;
    r->secondWord[1] = uint32_t(s.nSecondAttenuation);
    if (s.nDeepness == 0) r->transparency = s.nTransparency;
  } else if ((s.nShadingFlags & SURFACE_TEXTURED) && (p->type & PRIMITIVE_TEXTURED)) {
    float uv[3][2];
    // Copies the bit patterns of the two words into floats; no numeric conversion takes place.
    for (int k = 0; k < 3; ++k) std::memcpy(uv[k], vertices[sample[k]].word, 8);
    TextureFrame(r->mapping, p0, p1, p2, uv[0][0], uv[0][1], uv[1][0], uv[1][1], uv[2][0], uv[2][1], sse);
    // The far pair: the plain set reads the scale exponent as a float, the processor set as the low
    // five bits of the word.
    if (sse ? centre.z >= s.texture[2].number : centre.z > s.texture[2].number) {
      r->textureA = s.texture[4].image;
      r->textureB = s.texture[5].image;
      const double exponent = sse ? double(s.texture[3].word & 31) : std::trunc(double(s.texture[3].number));
      // The clamp keeps the exponent within what an int can hold before it is converted.
      const double scale = std::ldexp(1.0, int(std::clamp(exponent, -200.0, 200.0)));
      // Lengthens U and V and leaves the origin alone. An exponent of 1 doubles both axes, so a
      // point that was at u = 64 is now at u = 32, to suit a smaller image.
      for (int i = 4; i < 11; ++i) r->mapping[i] = float(r->mapping[i] * scale);
    } else {
      r->textureA = s.texture[0].image;
      r->textureB = s.texture[1].image;
    }
    r->secondWord[0] = s.renderWord;
    r->secondWord[1] = uint32_t(s.nSecondAttenuation);
    // The record carries the transparency only when nDeepness is 0. Otherwise FinishLighting works
    // it into the vertex colours of a lit surface, since it then differs from vertex to vertex.
    if (s.nDeepness == 0) r->transparency = s.nTransparency;
  } else {
    // Nothing to draw a texture with, so the flag is cleared; Translucent and SseCombineColor then
    // treat the record as plainly coloured.
    r->type &= ~PRIMITIVE_TEXTURED;
  }
  return r;
}

// The screen quad a plane covers inside the clip rectangle, from its horizon.
RenderRecord3D* PreparePlane(RenderContext3D* context, UVOStackHeapHandle heap, RenderRecord3D* r) {
  // Planes get their colours here rather than at build time: four corners, two words each.
  r->colors = static_cast<uint32_t*>(uvoStackHeapAllocate(heap, 32));
  r->projected = static_cast<DrawPointF*>(uvoStackHeapAllocate(heap, 4 * sizeof(DrawPointF)));
  if (r->colors == nullptr || r->projected == nullptr) return nullptr;
  for (int i = 0; i < 4; ++i) {
    r->colors[i * 2] = r->surface != nullptr ? r->surface->rgbColorMul : 0xFFFFFF;
    r->colors[i * 2 + 1] = r->surface != nullptr ? r->surface->rgbColorAdd : 0;
  }
  const ImageRect& clip = context->draw.clip;
  const double L = clip.left, T = clip.top, R = clip.right, B = clip.bottom;
  const double nx = r->normal[0], ny = r->normal[1], nz = r->normal[2], d = r->distance;
  const double cx = context->centreX, cy = context->centreY, f = context->focal;
  const double limit = std::ldexp(1.0, -16);
  double quad[4][2] = {{L, T}, {R, T}, {R, B}, {L, B}};
  // The plane is visible along a view ray when normal . ray and the distance have opposite signs.
  // On the screen this becomes a comparison with the sign of a normal component.
  auto differ = [d](double v) { return (d < 0) != (v < 0); };
  if (std::fabs(ny) >= limit) {
    // The horizon is where nx (x - cx) + ny (y - cy) + nz f = 0, solved for y at the left and
    // right clip edges. A level plane with nx = nz = 0 and cy = 240 puts both ends at 240.
    const double yL = std::nearbyint(cy - (nx * (L - cx) + nz * f) / ny);
    const double yR = std::nearbyint(cy - (nx * (R - cx) + nz * f) / ny);
    if (differ(ny)) {
      if (yL > B && yR > B) return nullptr;
      // Visible below the horizon, so the top edge moves down to it. Both corners are replaced
      // even if just one end is below the top, which keeps the slope of the horizon; the other
      // corner may then lie outside the clip rectangle.
      if (yL > T || yR > T) quad[0][1] = yL, quad[1][1] = yR;
    } else {
      if (yL < T && yR < T) return nullptr;
      // The mirrored case: visible above the horizon, so the bottom edge moves up to it.
      if (yL < B || yR < B) quad[2][1] = yR, quad[3][1] = yL;
    }
  } else if (std::fabs(nx) >= limit) {
    // The horizon is nearly vertical, so ny is left out and one x serves top and bottom alike.
    const double x = std::nearbyint(cx - f * nz / nx);
    if (differ(nx)) {
      if (x > R) return nullptr;
      quad[0][0] = quad[3][0] = std::max(x, L);
    } else {
      if (x < L) return nullptr;
      quad[1][0] = quad[2][0] = std::min(x, R);
    }
  } else if (!differ(nz)) {
    // The plane faces the view squarely: it covers either the entire rectangle or none of it,
    // depending on which side of the viewer it lies.
    return nullptr;
  }
  for (int i = 0; i < 4; ++i) r->projected[i] = DrawPointF{float(quad[i][0]), float(quad[i][1])};
  r->projectedCount = 4;
  return r;
}

// Clips a polygon against z = near; false when fewer than three vertices are left or without memory.
bool ClipNear(RenderContext3D* context, UVOStackHeapHandle heap, RenderRecord3D* r) {
  const uint32_t n = r->count;
  const double nearZ = context->depthNear;
  uint32_t result = 0;
  // This first pass counts the result, one for each vertex kept and one for each edge that
  // crosses. A triangle with one vertex behind the limit gives 2 + 2 = 4, with two behind 1 + 2 =
  // 3, and with all three behind 0.
  for (uint32_t i = 0; i < n; ++i) {
    const bool in = !(r->positions[i][2] < nearZ), prevIn = !(r->positions[(i + n - 1) % n][2] < nearZ);
    result += (in ? 1 : 0) + (in != prevIn ? 1 : 0);
  }
  if (result < 3) return false;
  auto* positions = static_cast<float(*)[4]>(uvoStackHeapAllocate(heap, size_t(result) * 32));
  auto* colors = static_cast<uint32_t*>(uvoStackHeapAllocate(heap, size_t(result) * 8));
  if (positions == nullptr || colors == nullptr) return false;
  float(*normals)[4] = positions + result;
  const float(*oldNormals)[4] = r->positions + n;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t prev = (i + n - 1) % n;
    // These tests must match those of the counting pass exactly, since the new arrays hold just as
    // many vertices as were counted.
    const bool in = !(r->positions[i][2] < nearZ), prevIn = !(r->positions[prev][2] < nearZ);
    if (in != prevIn) {
      // The divisor cannot be 0, because the two ends lie on different sides of the limit. With
      // near = 1 and an edge from z = 0.5 to z = 2.5, t is 0.25. The new vertex is written before
      // the current one, which preserves the order round the outline.
      const double t = (nearZ - r->positions[prev][2]) / (double(r->positions[i][2]) - r->positions[prev][2]);
      const Vec a = Load(r->positions[prev]), b = Load(r->positions[i]);
      Store(positions[k], a + t * (b - a));
      // Set outright, since the interpolated value could round to just below the limit.
      positions[k][2] = float(nearZ);
      const Vec na = Load(oldNormals[prev]), nb = Load(oldNormals[i]);
      Vec m = na + t * (nb - na);
      // Interpolation between two unit normals shortens the result, so it is normalised again.
      Store(normals[k], (1.0 / Length(m)) * m);
      const int32_t f = int32_t(std::nearbyint(t * 256));
      for (int w = 0; w < 2; ++w) {
        const uint32_t cp = r->colors[prev * 2 + w], cc = r->colors[i * 2 + w];
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c) {
          const int32_t from = int32_t(Channel(cp, c)), to = int32_t(Channel(cc, c));
          // The step is in 256ths and the shift rounds down: with f = 64, going from 200 to 0
          // gives 200 + (-12800 >> 8) = 150.
          const int32_t value = from + ((to - from) * f >> 8);
          out |= uint32_t(value & 0xFF) << (8 * c);
        }
        colors[k * 2 + w] = out;
      }
      ++k;
    }
    if (in) {
      std::memcpy(positions[k], r->positions[i], 16);
      std::memcpy(normals[k], oldNormals[i], 16);
      colors[k * 2] = r->colors[i * 2];
      colors[k * 2 + 1] = r->colors[i * 2 + 1];
      ++k;
    }
  }
  // The three fields change together because the normals are found through count. The previous
  // arrays stay in the stack heap.
  r->positions = positions;
  r->colors = colors;
  r->count = result;
  return true;
}

}  // namespace

namespace {

RenderRecord3D* BuildRecord(RenderContext3D* context, UVOStackHeapHandle heap, const RenderPrimitive3D* primitive,
                            bool sse) {
  if (heap == nullptr || primitive == nullptr) return nullptr;
  // Image and plane are compared as whole values before the type is treated as a set of polygon
  // flags. The casts rely on the type field to tell which structure is really behind the pointer.
  if (primitive->type == PRIMITIVE_IMAGE)
    return BuildBillboard(context, heap, reinterpret_cast<const E3DImagePrimitive*>(primitive), sse);
  if (primitive->type == PRIMITIVE_PLANE) return BuildPlane(heap, reinterpret_cast<const E3DPlanePrimitive*>(primitive));
  if (primitive->type < PRIMITIVE_POLYGON_LIMIT) return BuildPolygon(context, heap, primitive, sse);
  return nullptr;
}

// True when every projected point lies beyond one edge of the clip rectangle.
bool WhollyOutside(const RenderContext3D* context, const RenderRecord3D* r) {
  const ImageRect& clip = context->draw.clip;
  // Needs at least one projected point. Only the box round the points is compared, so a polygon
  // that passes a corner diagonally is still kept.
  float minX = r->projected[0].x, maxX = minX, minY = r->projected[0].y, maxY = minY;
  for (uint32_t i = 1; i < r->projectedCount; ++i) {
    minX = std::min(minX, r->projected[i].x), maxX = std::max(maxX, r->projected[i].x);
    minY = std::min(minY, r->projected[i].y), maxY = std::max(maxY, r->projected[i].y);
  }
  // Touching the left or top edge counts as outside, touching the right or bottom edge does not.
  return maxX <= float(clip.left) || maxY <= float(clip.top) || minX > float(clip.right) || minY > float(clip.bottom);
}

RenderRecord3D* PrepareRecord(RenderContext3D* context, UVOStackHeapHandle heap, RenderRecord3D* r, bool sse);

}  // namespace

RenderRecord3D* PlainBuildRenderRecord(RenderContext3D* context, UVOStackHeapHandle heap,
                                       const RenderPrimitive3D* primitive) {
  return BuildRecord(context, heap, primitive, false);
}
RenderRecord3D* SseBuildRenderRecord(RenderContext3D* context, UVOStackHeapHandle heap,
                                     const RenderPrimitive3D* primitive) {
  return BuildRecord(context, heap, primitive, true);
}
RenderRecord3D* PlainPrepareRecord(RenderContext3D* context, UVOStackHeapHandle heap, RenderRecord3D* r) {
  return PrepareRecord(context, heap, r, false);
}
// The processor set projects first and drops a polygon that lies wholly outside the clip rectangle
// before lighting it.
RenderRecord3D* SsePrepareRecord(RenderContext3D* context, UVOStackHeapHandle heap, RenderRecord3D* r) {
  return PrepareRecord(context, heap, r, true);
}

namespace {

// Turns a built record into a drawable one. For polygons the order is fixed: clip first, so that
// no vertex in front of the near limit is divided by its depth, then project, then light. Null
// means there is nothing to draw or memory ran out.
RenderRecord3D* PrepareRecord(RenderContext3D* context, UVOStackHeapHandle heap, RenderRecord3D* r, bool sse) {
  if (heap == nullptr || r == nullptr) return nullptr;
  if (r->type == PRIMITIVE_IMAGE) {
    const float z = r->centre[2];
    if (!(z >= context->depthNear && z <= context->depthFar)) return nullptr;
    DrawPointF screen;
    // The centre has four floats, the spacing the projection expects, so it passes as an array of
    // one point.
    PlainProjectPoints(context, &screen, r->centre, 1);
    r->screen[0] = screen.x;
    r->screen[1] = screen.y;
    return r;
  }
  if (r->type == PRIMITIVE_PLANE) return PreparePlane(context, heap, r);
  // Only the centre is held against the far limit; a polygon that reaches partly beyond it is kept
  // whole.
  if (!(r->centre[2] <= context->depthFar) || r->count < 3) return nullptr;
  bool outside = false;
  for (uint32_t i = 0; i < r->count; ++i)
    if (!(r->positions[i][2] >= context->depthNear)) outside = true;
  if (outside && !ClipNear(context, heap, r)) return nullptr;
  // Allocated after clipping, which may have changed the number of vertices.
  r->projected = static_cast<DrawPointF*>(uvoStackHeapAllocate(heap, size_t(r->count) * sizeof(DrawPointF)));
  if (r->projected == nullptr) return nullptr;
  r->projectedCount = r->count;
  context->ops.ProjectPoints(context, r->projected, &r->positions[0][0], r->count);
  if (sse && WhollyOutside(context, r)) return nullptr;
  const SurfaceAttribute* s = r->surface != nullptr ? r->surface : &NoSurface();
  // The lighting functions replace each colour pair in place. Preparing a record twice would
  // therefore light it twice.
  for (uint32_t i = 0; i < r->count; ++i)
    context->ops.LightVertices(context, s, r->positions[r->count + i], r->positions[i], r->colors + i * 2);
  return r;
}

}  // namespace

int32_t PlainProjectPoints(RenderContext3D* context, DrawPointF* out, const float* points, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // Points are four floats apart. With x = 2, z = 10, focal 500 and a centre of 320 the result
    // is 420. The depth must not be 0, which the near limit is there to ensure.
    const double x = points[i * 4], y = points[i * 4 + 1], z = points[i * 4 + 2];
    out[i].x = float(x * context->focal / z + context->centreX);
    out[i].y = float(y * context->focal / z + context->centreY);
  }
  return 0;
}

namespace {

// One light's contribution to the diffuse and specular sums.
void AddLight(Vec l, double b, uint32_t color, Vec n, Vec p, double s0, double kd, double ks, bool oneSided,
              double* diffuse, double* specular) {
  // l runs from the light towards the vertex and s0 is position . normal, so equal signs of d and
  // s0 mean that light and viewer are on the same side of the surface.
  const double d = Dot(l, n);
  double w = -d * kd;
  bool lit = (d < 0) == (s0 < 0);
  // On a one-sided surface the light must also strike the side the normal points to, which makes w
  // positive.
  if (lit && oneSided && !(w >= 0)) lit = false;
  if (lit && !oneSided) w = std::fabs(w);
  if (!lit) {
    // A light on the wrong side darkens by an eighth of what it would have added. With |d| = 0.8,
    // kd and b at 1 and a channel of 200, a lit vertex gains 160 and an unlit one loses 20.
    const double dark = -std::fabs(w * b * 0.125);
    for (int c = 0; c < 3; ++c) diffuse[c] += dark * Channel(color, c);
    return;
  }
  for (int c = 0; c < 3; ++c) diffuse[c] += w * b * Channel(color, c);
  if (ks == 0) return;
  const Vec r = l - (2 * d) * n;
  const double q = Dot(r, p);
  // A negative q means the reflected light heads back towards the viewer at the origin. The term
  // is the squared cosine between the two directions, so neither vector needs a square root.
  if (q < 0) {
    const double term = std::fabs(q * q / (Dot(r, r) * Dot(p, p))) * ks * b;
    for (int c = 0; c < 3; ++c) specular[c] += term * Channel(color, c);
  }
}

// The steps after the light sums: fog at the level v = round(factor x z), the vertex transparency with
// its deepness term, and the six results stored as bytes.
void FinishLighting(const RenderContext3D* context, const SurfaceAttribute* s, double fog, int32_t deepness,
                    int32_t* m, int32_t* a, uint32_t* colors) {
  if (context->fogFactor != 0.0f) {
    if (fog >= 256) {
      // Full fog: the added colour becomes the fog colour and the multiplier 0, so nothing of the
      // surface is left.
      for (int c = 0; c < 3; ++c) a[c] = int32_t(Channel(context->fogColor, c)), m[c] = 0;
    } else if (fog > 0) {
      const int32_t vi = int32_t(fog);
      for (int c = 0; c < 3; ++c) {
        // At level 64, fog 200 and a[c] = 40 give 40 + (160 * 64 >> 8) = 80, while a multiplier of
        // 100 drops to 75. The products are 64-bit because the light sums may fill the 32-bit
        // range.
        a[c] += int32_t((int64_t(int32_t(Channel(context->fogColor, c)) - a[c]) * vi) >> 8);
        m[c] = int32_t((int64_t(m[c]) * (256 - vi)) >> 8);
      }
    }
  }
  const bool textured = (s->nShadingFlags & SURFACE_TEXTURED) != 0;
  // A textured surface without deepness keeps its transparency in the record, so it must not be
  // applied to the colours as well.
  if (!(textured && s->nDeepness == 0)) {
    int64_t t = s->nTransparency;
    if (s->nDeepness != 0) t += deepness;
    if (t > 0) {
      const int64_t alpha = std::max<int64_t>(0, 256 - t);
      for (int c = 0; c < 3; ++c) {
        a[c] = int32_t((int64_t(a[c]) * alpha) >> 8);
        // Saturated to 16 bits; a darkened (negative) modulation stays dark.
        const int64_t limited = std::clamp<int64_t>(m[c], -32768, 32767);
        // Without a texture the multiplier moves towards 256 instead of 0: from 0, a transparency
        // of 128 gives 128. Translucent counts such a record as translucent because its multiplier
        // is no longer 0.
        m[c] = textured ? int32_t((limited * alpha) >> 8) : int32_t((((limited - 256) * alpha) >> 8) + 256);
      }
    }
  }
  // Clamping comes last so that fog and transparency still see sums above 255. A value of 400 at
  // half transparency ends as 200; clamped first, it would end as 127.
  uint32_t outM = 0, outA = 0;
  for (int c = 0; c < 3; ++c) {
    outM |= ClampByte(m[c]) << (8 * c);
    outA |= ClampByte(a[c]) << (8 * c);
  }
  colors[0] = outM;
  colors[1] = outA;
}

}  // namespace

int32_t PlainLightVertices(RenderContext3D* context, const SurfaceAttribute* s, const float* normal,
                           const float* position, uint32_t* colors) {
  // An unlit surface leaves the colours as they are, which also means no fog and no vertex
  // transparency.
  if (s == nullptr || (s->nShadingFlags & SURFACE_LIT_MASK) == 0) return 0;
  const Vec n = Load(normal), p = Load(position);
  double diffuse[3], specular[3] = {0, 0, 0};
  // Light levels are in 256ths: a sum of 256 leaves a channel unchanged once it is divided further
  // down.
  for (int c = 0; c < 3; ++c) diffuse[c] = double(context->ambient[c]) + s->nAmbient;
  const double kd = s->nDiffusion / 256.0, ks = s->nSpecular / 256.0, s0 = Dot(p, n);
  const bool oneSided = (s->nShadingFlags & SURFACE_ONE_SIDED) != 0;
  auto* directional = static_cast<const RenderLightGroup3D*>(context->directionalTable);
  for (uint32_t i = 0; directional != nullptr && i < context->directionalCount; ++i) {
    // Lights are stored in groups of four with one array per component, so light 6 is lane 2 of
    // group 1.
    const RenderLightGroup3D& g = directional[i / 4];
    const uint32_t k = i % 4;
    AddLight({g.x[k], g.y[k], g.z[k]}, g.brightness[k], g.color[k], n, p, s0, kd, ks, oneSided, diffuse, specular);
  }
  auto* points = static_cast<const RenderLightGroup3D*>(context->pointTable);
  for (uint32_t i = 0; points != nullptr && i < context->pointCount; ++i) {
    const RenderLightGroup3D& g = points[i / 4];
    const uint32_t k = i % 4;
    const Vec to = p - Vec{g.x[k], g.y[k], g.z[k]};
    const double distance = Length(to);
    // The direction is normalised and the brightness falls with the distance, not with its square.
    AddLight((1.0 / distance) * to, g.brightness[k] / distance, g.color[k], n, p, s0, kd, ks, oneSided, diffuse,
             specular);
  }
  int32_t m[3], a[3];
  for (int c = 0; c < 3; ++c) {
    // The specular part goes into the added colour only, so it does not depend on the surface
    // colour.
    a[c] = ClampInt(Channel(colors[1], c) * diffuse[c] / 256 + specular[c]);
    m[c] = ClampInt(Channel(colors[0], c) * diffuse[c] / 256);
  }
  int32_t deepness = 0;
  if (s->nDeepness != 0) {
    const double cosine = std::fabs(s0) / Length(p);
    // The extra transparency follows the squared cosine of the viewing angle: nDeepness 100 gives
    // 100 seen head-on, 25 at a cosine of 0.5 and 0 edge-on.
    deepness = ClampInt(s->nDeepness * cosine * cosine);
  }
  FinishLighting(context, s, std::nearbyint(double(context->fogFactor) * p.z), deepness, m, a, colors);
  return 0;
}

int32_t PlainCombineColor(RenderContext3D*, RenderRecord3D* r, const uint32_t* pair, int32_t t) {
  if (r == nullptr) return 0;
  // The opaque shares multiply, rounded in 256ths: transparency 64 combined with t = 128 keeps 192
  // * 128 / 256 = 96, which makes 160.
  const int64_t keep = int64_t(std::max(0, 256 - r->transparency)) * std::max(0, 256 - t);
  r->transparency = int32_t(256 - ((keep + 128) >> 8));
  // A plane has no colours before it is prepared, and a projectedCount of 0 shows that. The
  // transparency has already been combined by then, whatever the type.
  if (r->type == PRIMITIVE_IMAGE || pair == nullptr || r->projectedCount == 0) return 0;
  // The count of a plane record stays 0, so its four corners are stated here.
  const uint32_t count = r->type == PRIMITIVE_PLANE ? 4 : r->count;
  for (uint32_t i = 0; i < count; ++i) {
    // Multiplying by the factor plus one makes 255 an exact identity. An added channel of 200 with
    // pair[0] at 127 and pair[1] at 30 becomes 100 + 30 = 130, capped at 255.
    uint32_t add = r->colors[i * 2 + 1], out = 0;
    for (int c = 0; c < 3; ++c)
      out |= std::min<uint32_t>(255, ((Channel(add, c) * (Channel(pair[0], c) + 1)) >> 8) + Channel(pair[1], c)) << (8 * c);
    r->colors[i * 2 + 1] = out;
  }
  return 0;
}

int32_t SseCombineColor(RenderContext3D* context, RenderRecord3D* r, const uint32_t* pair, int32_t t) {
  // As the plain form, and a model colour also tints the texture of a textured record.
  const bool tint = r != nullptr && r->type != PRIMITIVE_IMAGE && pair != nullptr && r->projectedCount != 0 &&
                    (r->type & PRIMITIVE_TEXTURED) != 0;
  PlainCombineColor(context, r, pair, t);
  // Past this point r and pair are known not to be null, because tint includes both tests.
  if (!tint) return 0;
  const uint32_t count = r->type == PRIMITIVE_PLANE ? 4 : r->count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t m = r->colors[i * 2];
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) out |= ((Channel(m, c) * (Channel(pair[0], c) + 1)) >> 8) << (8 * c);
    r->colors[i * 2] = out;
  }
  return 0;
}

int32_t SseProjectPoints(RenderContext3D* context, DrawPointF* out, const float* points, uint32_t count) {
  const float f = context->focal, cx = context->centreX, cy = context->centreY;
  for (uint32_t i = 0; i < count; ++i) {
    // One division serves both coordinates and the work is done in single precision, so results
    // can differ from the plain form in the last bits.
    const float s = f / points[i * 4 + 2];
    out[i].x = points[i * 4] * s + cx;
    out[i].y = points[i * 4 + 1] * s + cy;
  }
  return 0;
}

int32_t PlainGetRecordsBounds(RenderContext3D* context, ImageRect* out, RenderRecord3D* const* records,
                              uint32_t count) {
  const ImageRect& clip = context->draw.clip;
  // Starts as an inside-out box. If no record contributes a point, the result has left greater
  // than right; for a clip from 0 to 640 that is 638 and 2 after the margin. The result is not cut
  // to the clip rectangle.
  double minX = clip.right, maxX = clip.left, minY = clip.bottom, maxY = clip.top;
  auto widen = [&](double x, double y) {
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  };
  for (uint32_t i = 0; i < count; ++i) {
    const RenderRecord3D* r = records[i];
    if (r == nullptr) continue;
    if (r->type == PRIMITIVE_IMAGE) {
      // The hot spot times the scale gives the half extent, and the box is symmetric round the
      // screen point: a hot spot of 32 at scale 1.5 reaches 48 to either side.
      const double hx = double(r->mapping[2]) * r->mapping[0], hy = double(r->mapping[3]) * r->mapping[1];
      widen(r->screen[0] - hx, r->screen[1] - hy);
      widen(r->screen[0] + hx, r->screen[1] + hy);
    } else {
      for (uint32_t k = 0; k < r->projectedCount; ++k) widen(r->projected[k].x, r->projected[k].y);
    }
  }
  *out = ImageRect{ClampInt(minX - 2), ClampInt(minY - 2), ClampInt(maxX + 2), ClampInt(maxY + 2)};
  return 0;
}

namespace {

// The processor set lights a vertex against the four lights of a group at once, one lane a light.
struct LightLanes {
  // The four lanes are kept apart while groups are added, and SumLanes folds them together once at
  // the end.
  __m128 diffuse[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  __m128 specular[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
};

// Values that stay the same for one vertex across its light groups, each repeated in all four
// lanes.
struct VertexLanes {
  __m128 n[3], p[3];
  __m128 s0Negative;  // all lanes: s0 = P . N below 0
  __m128 pp;          // |P|^2
  __m128 kd, ks;
  bool oneSided, specular;
};

__m128 Dot4(const __m128* a, const __m128* b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])), _mm_mul_ps(a[2], b[2]));
}
__m128 Abs4(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
// Picks bit by bit, so each mask lane must be all ones or all zeros, as the comparisons deliver
// them.
__m128 Select4(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// Four lights with unit directions l, brightnesses b and colours c; `valid` masks the lanes that hold one.
void AddLights4(LightLanes& sums, const VertexLanes& v, const __m128* l, __m128 b, __m128i color, __m128 valid) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 d = Dot4(l, v.n);
  __m128 w = _mm_mul_ps(d, _mm_sub_ps(zero, v.kd));
  // The exclusive or marks lanes where d and s0 differ in sign, and the and-not removes those from
  // the valid lanes. This is the lit test of AddLight without branches.
  __m128 lit = _mm_andnot_ps(_mm_xor_ps(_mm_cmplt_ps(d, zero), v.s0Negative), valid);
  if (v.oneSided) {
    lit = _mm_and_ps(lit, _mm_cmpge_ps(w, zero));
  } else {
    w = Abs4(w);
  }
  const __m128 wb = _mm_mul_ps(w, b);
  const __m128 dark = _mm_sub_ps(zero, Abs4(_mm_mul_ps(wb, _mm_set1_ps(0.125f))));
  // Unlit lanes take the darkening weight, and lanes that hold no light are masked to 0, whatever
  // values are stored in them.
  const __m128 weight = Select4(lit, wb, _mm_and_ps(valid, dark));
  __m128 channel[3];
  for (int c = 0; c < 3; ++c) {
    channel[c] = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(color, 8 * c), _mm_set1_epi32(0xFF)));
    sums.diffuse[c] = _mm_add_ps(sums.diffuse[c], _mm_mul_ps(weight, channel[c]));
  }
  if (!v.specular) return;
  const __m128 twice = _mm_add_ps(d, d);
  const __m128 r[3] = {_mm_sub_ps(l[0], _mm_mul_ps(twice, v.n[0])), _mm_sub_ps(l[1], _mm_mul_ps(twice, v.n[1])),
                       _mm_sub_ps(l[2], _mm_mul_ps(twice, v.n[2]))};
  const __m128 q = Dot4(r, v.p);
  const __m128 product = _mm_mul_ps(Dot4(r, r), v.pp);
  // A zero product gives no term.
  const __m128 shines = _mm_and_ps(_mm_and_ps(lit, _mm_cmplt_ps(q, zero)), _mm_cmpneq_ps(product, zero));
  // The reciprocal is an estimate, so highlights differ slightly from the plain set. For a product
  // of 0 it would be infinite, which is why those lanes are masked out.
  const __m128 term = _mm_mul_ps(_mm_mul_ps(Abs4(_mm_mul_ps(_mm_mul_ps(q, q), _mm_rcp_ps(product))), v.ks), b);
  const __m128 shown = _mm_and_ps(shines, term);
  for (int c = 0; c < 3; ++c) sums.specular[c] = _mm_add_ps(sums.specular[c], _mm_mul_ps(shown, channel[c]));
}

// Lanes of a group of lights that hold one of the table's count.
__m128 GroupLanes(uint32_t group, uint32_t count) {
  // With 6 lights, group 1 has 2 left, so lanes 0 and 1 are set. The subtraction is unsigned:
  // group * 4 must be below count, as the loops of the caller ensure.
  const int32_t left = int32_t(std::min<uint32_t>(count - group * 4, 4));
  return _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(left)));
}

// The sums of the four lanes of B, G and R as one vector B, G, R, 0.
__m128 SumLanes(const __m128* v) {
  __m128 a = v[0], b = v[1], c = v[2], d = _mm_setzero_ps();
  // After the transposition each vector holds the B, G, R and 0 of one light lane, so three plain
  // additions give the sums.
  _MM_TRANSPOSE4_PS(a, b, c, d);
  return _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d));
}

// Rounded to nearest, ties to even, within the 32-bit range; not-a-number becomes 0.
__m128i RoundToInt4(__m128 v) {
  // The comparison of a value with itself fails for not-a-number, and the mask then clears that
  // lane.
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
  // The limit is the largest float below 2^31. Beyond it the conversion would return the most
  // negative integer, even for large positive values.
  v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-2147483520.0f)), _mm_set1_ps(2147483520.0f));
  return _mm_cvtps_epi32(v);
}

__m128 ChannelsOf(uint32_t color) {
  // Widens the low three bytes to 32 bits each before the conversion; the fourth lane is 0.
  const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(color & 0xFFFFFF)), _mm_setzero_si128());
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, _mm_setzero_si128()));
}

}  // namespace

int32_t SseLightVertices(RenderContext3D* context, const SurfaceAttribute* s, const float* normal,
                         const float* position, uint32_t* colors) {
  if (s == nullptr || (s->nShadingFlags & SURFACE_LIT_MASK) == 0) return 0;
  VertexLanes v;
  for (int i = 0; i < 3; ++i) v.n[i] = _mm_set1_ps(normal[i]), v.p[i] = _mm_set1_ps(position[i]);
  const float s0 = position[0] * normal[0] + position[1] * normal[1] + position[2] * normal[2];
  v.s0Negative = _mm_cmplt_ps(_mm_set1_ps(s0), _mm_setzero_ps());
  v.pp = Dot4(v.p, v.p);
  v.kd = _mm_set1_ps(float(s->nDiffusion) / 256.0f);
  v.ks = _mm_set1_ps(float(s->nSpecular) / 256.0f);
  v.oneSided = (s->nShadingFlags & SURFACE_ONE_SIDED) != 0;
  v.specular = s->nSpecular != 0;
  LightLanes sums;
  auto* directional = static_cast<const RenderLightGroup3D*>(context->directionalTable);
  for (uint32_t g = 0; directional != nullptr && g * 4 < context->directionalCount; ++g) {
    const RenderLightGroup3D& group = directional[g];
    // Unaligned loads, so the light tables need no particular alignment.
    const __m128 l[3] = {_mm_loadu_ps(group.x), _mm_loadu_ps(group.y), _mm_loadu_ps(group.z)};
    AddLights4(sums, v, l, _mm_loadu_ps(group.brightness),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.color)), GroupLanes(g, context->directionalCount));
  }
  auto* points = static_cast<const RenderLightGroup3D*>(context->pointTable);
  for (uint32_t g = 0; points != nullptr && g * 4 < context->pointCount; ++g) {
    const RenderLightGroup3D& group = points[g];
    __m128 l[3] = {_mm_sub_ps(v.p[0], _mm_loadu_ps(group.x)), _mm_sub_ps(v.p[1], _mm_loadu_ps(group.y)),
                   _mm_sub_ps(v.p[2], _mm_loadu_ps(group.z))};
    // An estimate good to about twelve bits. It both normalises the direction and makes the
    // brightness fall with distance, so point lights differ slightly from the plain set.
    const __m128 inverse = _mm_rsqrt_ps(Dot4(l, l));  // 1 / |P - Q|
    for (__m128& c : l) c = _mm_mul_ps(c, inverse);
    const __m128 b = _mm_loadu_ps(group.brightness);
    // Lanes with zero brightness are left out too. If such a light sat at the vertex itself, the
    // inverse would be infinite and 0 times infinity is not a number.
    const __m128 valid = _mm_and_ps(GroupLanes(g, context->pointCount), _mm_cmpneq_ps(b, _mm_setzero_ps()));
    AddLights4(sums, v, l, _mm_mul_ps(b, inverse), _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.color)),
               valid);
  }
  // The fourth lane receives only nAmbient. It has no effect, since ChannelsOf sets that lane to 0
  // and FinishLighting reads three channels.
  const __m128 base = _mm_cvtepi32_ps(_mm_add_epi32(
      _mm_setr_epi32(context->ambient[0], context->ambient[1], context->ambient[2], 0), _mm_set1_epi32(s->nAmbient)));
  const __m128 diffuse = _mm_add_ps(base, SumLanes(sums.diffuse)), specular = SumLanes(sums.specular);
  const __m128 scale = _mm_set1_ps(1.0f / 256.0f);
  // The aligned stores below need these arrays on a 16-byte boundary.
  alignas(16) int32_t a[4], m[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(a),
                  RoundToInt4(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(ChannelsOf(colors[1]), diffuse), scale), specular)));
  _mm_store_si128(reinterpret_cast<__m128i*>(m), RoundToInt4(_mm_mul_ps(_mm_mul_ps(ChannelsOf(colors[0]), diffuse), scale)));
  int32_t deepness = 0;
  if (s->nDeepness != 0) {
    // |s0| / |P| through the reciprocal square root estimate.
    const float cosine = std::fabs(s0) * _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(_mm_cvtss_f32(v.pp))));
    deepness = _mm_cvtsi128_si32(RoundToInt4(_mm_set_ss(float(s->nDeepness) * cosine * cosine)));
  }
  const float fog = std::nearbyint(context->fogFactor * position[2]);
  FinishLighting(context, s, double(fog), deepness, m, a, colors);
  return 0;
}

// Bounds in single precision: the lanes hold x, y, x, y.
int32_t SseGetRecordsBounds(RenderContext3D* context, ImageRect* out, RenderRecord3D* const* records,
                            uint32_t count) {
  const ImageRect& clip = context->draw.clip;
  __m128 low = _mm_setr_ps(float(clip.right), float(clip.bottom), float(clip.right), float(clip.bottom));
  __m128 high = _mm_setr_ps(float(clip.left), float(clip.top), float(clip.left), float(clip.top));
  // Not-a-number coordinates leave the bounds as they are.
  auto widen = [&](__m128 points) {
    // The order of the operands matters: when either one is not a number, these instructions
    // return the second, which is the bound so far.
    low = _mm_min_ps(points, low);
    high = _mm_max_ps(points, high);
  };
  for (uint32_t i = 0; i < count; ++i) {
    const RenderRecord3D* r = records[i];
    if (r == nullptr) continue;
    if (r->type == PRIMITIVE_IMAGE) {
      const __m128 screen = _mm_setr_ps(r->screen[0], r->screen[1], r->screen[0], r->screen[1]);
      // The lower lanes add the hot spot and the upper ones subtract it, so one call covers two
      // opposite corners.
      const __m128 hot = _mm_mul_ps(_mm_setr_ps(r->mapping[2], r->mapping[3], -r->mapping[2], -r->mapping[3]),
                                    _mm_setr_ps(r->mapping[0], r->mapping[1], r->mapping[0], r->mapping[1]));
      widen(_mm_add_ps(screen, hot));
      continue;
    }
    const float* p = &r->projected[0].x;
    uint32_t k = 0;
    // Each load takes two points, which relies on DrawPointF being two floats packed without a
    // gap.
    for (; k + 2 <= r->projectedCount; k += 2) widen(_mm_loadu_ps(p + k * 2));
    if (k < r->projectedCount) {
      // An odd last point is loaded alone, so nothing is read past the array, and copied into both
      // halves so that no zero lanes enter the bounds.
      const __m128 last = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p + k * 2));
      widen(_mm_movelh_ps(last, last));
    }
  }
  // Folds the upper x, y pair onto the lower one; only lanes 0 and 1 are read afterwards.
  low = _mm_min_ps(low, _mm_movehl_ps(low, low));
  high = _mm_max_ps(high, _mm_movehl_ps(high, high));
  const __m128 two = _mm_set1_ps(2.0f);
  alignas(16) int32_t lo[4], hi[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lo), RoundToInt4(_mm_sub_ps(low, two)));
  _mm_store_si128(reinterpret_cast<__m128i*>(hi), RoundToInt4(_mm_add_ps(high, two)));
  *out = ImageRect{lo[0], lo[1], hi[0], hi[1]};
  return 0;
}

namespace {

bool Translucent(const RenderRecord3D* r) {
  const bool alpha = r->textureA != nullptr && (r->textureA->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  if (r->type == PRIMITIVE_IMAGE || r->type == PRIMITIVE_PLANE) return alpha || r->transparency != 0;
  if (r->type & PRIMITIVE_TEXTURED) {
    // A surface with the alpha test flag may stay in the opaque part although its texture has an
    // alpha channel; a transparency other than 0 still moves it out.
    if (alpha && !(r->surface != nullptr && (r->surface->nShadingFlags & SURFACE_ALPHA_TEST))) return true;
    return r->transparency != 0;
  }
  if (r->transparency != 0) return true;
  // An untextured record is opaque only if the multiplying colour of each vertex is 0.
  for (uint32_t i = 0; i < r->count; ++i)
    if ((r->colors[i * 2] & 0xFFFFFF) != 0) return true;
  return false;
}

float SortKey(const RenderRecord3D* r) { return r->type == PRIMITIVE_PLANE ? kEmptyDepth : r->centre[2]; }

// A record with its key while sorting.
struct SortEntry {
  float key;
  RenderRecord3D* record;
};

// Descending by key, farthest first; equal keys in no particular order. An introspective sort: no
// input (already ordered lists, many equal depths) makes it deep or quadratic.
void SortDescending(RenderRecord3D** records, SortEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const float key = SortKey(records[i]);
    // A key that is not a number would break the strict ordering std::sort requires, so it is
    // replaced by the plane key and sorts to the front.
    entries[i] = SortEntry{std::isnan(key) ? kEmptyDepth : key, records[i]};
  }
  std::sort(entries, entries + count, [](const SortEntry& a, const SortEntry& b) { return a.key > b.key; });
  for (uint32_t i = 0; i < count; ++i) records[i] = entries[i].record;
}

}  // namespace

int32_t SortRenderRecords(RenderContext3D* context, RenderRecord3D** records, uint32_t count, uint32_t flags) {
  if (records == nullptr || count == 0) return 0;
  // Null entries go to the end so that the parts are contiguous.
  uint32_t live = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (records[i] != nullptr) std::swap(records[live++], records[i]);
  int64_t low = 0, high = int64_t(live) - 1;
  // Partitions from both ends: entries below low are opaque and those above high translucent.
  // Records within a part may change their order.
  while (low <= high) {
    if (!Translucent(records[low])) {
      ++low;
    } else if (Translucent(records[high])) {
      --high;
    } else {
      std::swap(records[low], records[high]);
      ++low, --high;
    }
  }
  // When the two ends have met, low equals the number of opaque records, which come first in the
  // array.
  const uint32_t opaque = uint32_t(low);
  // The key buffer holds a key and a record per entry (four words) and grows to the largest count seen.
  if (live > context->sortKeyCapacity) {
    // The new buffer is obtained before the old one is given up, so a failure leaves the context
    // unchanged; the records are then partitioned but not sorted. Old keys need no copying because
    // each sort fills the buffer anew.
    auto* keys = static_cast<uint32_t*>(uvoHeapAllocate(context->heap, size_t(live) * sizeof(SortEntry), 0));
    if (keys == nullptr) return 0;
    if (context->sortKeys != nullptr) uvoHeapFree(context->heap, context->sortKeys, 0);
    context->sortKeys = keys;
    context->sortKeyCapacity = live;
  }
  // Both sorts use the same buffer in turn, and neither part is larger than live.
  auto* entries = reinterpret_cast<SortEntry*>(context->sortKeys);
  // Bit 2 sorts the opaque part and bit 1 the translucent one, both farthest first. An opaque part
  // of one or two records is left in the order the partition gave it.
  if ((flags & 2) && opaque >= 3) SortDescending(records, entries, opaque);
  if ((flags & 1) && live > opaque) SortDescending(records + opaque, entries, live - opaque);
  return 0;
}
