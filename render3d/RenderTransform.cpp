// The point transform, the environment matrix and the light tables of the render context.
#include <cmath>
#include <cstring>

#include "render3d/LightEntry.h"
#include "render3d/RenderStages.h"

// Loads the state that later stages of the render context read: the point transform, the inverted
// environment matrix and the light tables. The transform set here is applied by
// PlainTransformPoints, so it has to be set before points are sent through. Lights are handled in
// two passes, the first summing ambient light, taking the fog and counting the rest, the second
// filling one table per remaining type. Arithmetic is done in double and rounded to float when
// stored.
int32_t PlainSetTransform(RenderContext3D* context, const float* matrix, const float* translation, const float* scale) {
  // Without a matrix nothing is touched, so the previous transform stays in force.
  if (matrix == nullptr) return 1;
  for (int i = 0; i < 3; ++i) {
    // The scale multiplies columns, so it acts on the source coordinates before the rotation. With
    // scale (2, 1, 1) column 0 doubles, and a point with x = 3 is transformed as if x were 6; the
    // translation is not scaled.
    for (int j = 0; j < 3; ++j)
      context->transform[i][j] = scale != nullptr ? float(double(matrix[i * 4 + j]) * scale[j]) : matrix[i * 4 + j];
    context->transform[i][3] = 0.0f;
  }
  for (int i = 0; i < 3; ++i) context->translation[i] = translation != nullptr ? translation[i] : 0.0f;
  return 0;
}

int32_t PlainTransformPoints(RenderContext3D* context, float* destination, const float* source, uint32_t count) {
  // A count of 0 succeeds even with null pointers.
  if (count != 0 && (destination == nullptr || source == nullptr)) return 1;
  const float(*m)[4] = context->transform;
  for (uint32_t n = 0; n < count; ++n) {
    // All three coordinates are read before the first is written, so destination and source may be
    // the same array.
    const double x = source[n * 4], y = source[n * 4 + 1], z = source[n * 4 + 2];
    for (int i = 0; i < 3; ++i)
      destination[n * 4 + i] = float(m[i][0] * x + m[i][1] * y + m[i][2] * z + context->translation[i]);
  }
  return 0;
}

int32_t PlainSetEnvironment(RenderContext3D* context, const float* matrix, ImageBuffer* const* images) {
  // The images are replaced before the matrix is looked at, so a call with a null matrix still
  // changes them and keeps the earlier inverse.
  for (int i = 0; i < 6; ++i) context->environmentImages[i] = images != nullptr ? images[i] : nullptr;
  if (matrix == nullptr) return 0;
  auto a = [matrix](int i, int j) { return double(matrix[i * 4 + j]); };
  // The inverse is the transposed cofactor matrix divided by the determinant. These three
  // cofactors of row 0 serve both the determinant and column 0 of the result. For a diagonal of 2,
  // 4, 5, c00 is 20, the determinant 40 and e[0][0] 0.5.
  const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
  const double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
  const double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
  const double det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
  // A singular matrix gives infinities or not-a-number entries; the mapping then draws nothing sensible
  // but reads no memory it should not.
  const double inv = 1.0 / det;
  float(*e)[4] = context->environment;
  e[0][0] = float(c00 * inv);
  e[1][0] = float(c01 * inv);
  e[2][0] = float(c02 * inv);
  e[0][1] = float((a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) * inv);
  e[1][1] = float((a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) * inv);
  e[2][1] = float((a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) * inv);
  e[0][2] = float((a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) * inv);
  e[1][2] = float((a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) * inv);
  e[2][2] = float((a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) * inv);
  for (int i = 0; i < 3; ++i) e[i][3] = 0.0f;
  return 0;
}

namespace {

// Reallocates a light table and fills it with the lights of one type, four to a group.
void FillLightTable(RenderContext3D* context, void** table, uint32_t lightCount, uint32_t type, bool normalise,
                    uint32_t count, const LightEntry* lights) {
  // The old table goes first and the pointer is overwritten at once, so after a failed allocation
  // it is null rather than pointing at freed memory.
  if (*table != nullptr) uvoHeapFree(context->heap, *table, 0);
  *table = uvoHeapAllocate(context->heap, size_t(lightCount) * 80 + 352, 0);
  if (*table == nullptr) return;
  auto* groups = static_cast<RenderLightGroup3D*>(*table);
  uint32_t slot = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const LightEntry& light = lights[i];
    if (light.nLightType != type) continue;
    RenderLightGroup3D& group = groups[slot / 4];
    const uint32_t k = slot % 4;
    // A group is cleared when its first slot is taken, so the unused slots of the last group read
    // as zero: with five lights, slots 1 to 3 of the second group.
    if (k == 0) std::memset(&group, 0, sizeof group);
    double x = light.vecLight.x, y = light.vecLight.y, z = light.vecLight.z;
    if (normalise) {
      const double length = std::sqrt(x * x + y * y + z * z);
      x /= length;
      y /= length;
      z /= length;
    }
    group.x[k] = float(x);
    group.y[k] = float(y);
    group.z[k] = float(z);
    group.brightness[k] = light.rBrightness;
    group.color[k] = light.rgbColor;
    ++slot;
  }
}

}  // namespace

int32_t PlainSetLights(RenderContext3D* context, uint32_t, uint32_t count, const LightEntry* lights) {
  if (lights == nullptr) count = 0;
  context->ambient[0] = context->ambient[1] = context->ambient[2] = 0;
  context->fogFactor = 0.0f;
  uint32_t directional = 0, point = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const LightEntry& light = lights[i];
    switch (light.nLightType) {
      case LIGHT_POINT: ++point; break;
      case LIGHT_DIRECTIONAL: ++directional; break;
      case LIGHT_AMBIENT:
        // Ambient lights add up without a limit here: two with 0x80 in the low byte give 256,
        // which the integer sum holds.
        context->ambient[0] += int32_t(light.rgbColor & 0xFF);
        context->ambient[1] += int32_t((light.rgbColor >> 8) & 0xFF);
        context->ambient[2] += int32_t((light.rgbColor >> 16) & 0xFF);
        break;
      case LIGHT_FOG:
        // With several fog lights the last one wins. A brightness of 1024 gives a factor of 0.25.
        context->fogColor = light.rgbColor;
        context->fogFactor = float(256.0 / double(light.rBrightness));
        break;
      default: break;
    }
  }
  // The counts come from the same list and the same type test that the filling uses, so the slots
  // never run past the table.
  FillLightTable(context, &context->directionalTable, directional, LIGHT_DIRECTIONAL, true, count, lights);
  FillLightTable(context, &context->pointTable, point, LIGHT_POINT, false, count, lights);
  // A count is kept only when its table exists, so a reader going by the count never follows a
  // null table.
  context->directionalCount = context->directionalTable != nullptr ? directional : 0;
  context->pointCount = context->pointTable != nullptr ? point : 0;
  return 0;
}
