// A render context whose transform operations are plain arithmetic here, recording whether each
// SetTransform came with a position and refusing the call numbered `refuse`.
#pragma once
#include <vector>

#include "render3d/RenderContext3D.h"

struct FakeTransform {
  static inline std::vector<bool> positions;
  static inline float matrix[12], translation[3];
  static inline int32_t refuse = -1;

  static int32_t SetTransform(RenderContext3D*, const float* m, const float* t, const float*) {
    positions.push_back(t != nullptr);
    if (int32_t(positions.size()) - 1 == refuse) return 1;
    for (int i = 0; i < 12; ++i) matrix[i] = m[i];
    for (int i = 0; i < 3; ++i) translation[i] = t != nullptr ? t[i] : 0;
    return 0;
  }
  static int32_t TransformPoints(RenderContext3D*, float* d, const float* s, uint32_t count) {
    for (uint32_t n = 0; n < count; ++n, d += 4, s += 4) {
      const float x = s[0], y = s[1], z = s[2];
      for (int i = 0; i < 3; ++i) d[i] = matrix[4 * i] * x + matrix[4 * i + 1] * y + matrix[4 * i + 2] * z + translation[i];
    }
    return 0;
  }
  static void Install(RenderContext3D& context) {
    context.ops.SetTransform = SetTransform;
    context.ops.TransformPoints = TransformPoints;
    positions.clear();
    refuse = -1;
  }
};
