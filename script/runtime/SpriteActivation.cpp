// The activation of a script sprite: over a duration its position, rotation angle and scale follow
// cubic Bezier curves and its blend degree follows a straight envelope, stepped on the display
// thread's tick under the display lock. Mode 0 runs once, 1 repeats, 2 goes back and forth; any other
// mode runs once to the end and holds there.
//
// Curves hold pixels. A sprite whose positions are 16.16 fixed point (drawing flag 0x40) has the
// position curve scaled to 16.16 wherever it is applied (start, step and finish) and its current
// position scaled back to pixels when a curve is taken from it, so such a sprite moves as a whole-pixel
// one does.
#include <algorithm>
#include <cmath>

#include "platform/Clock.h"
#include "script/runtime/Sprite.h"

namespace {

constexpr uint32_t kFixedPoint = 0x40;
constexpr uint32_t kStepInterval = 5;

float Lerp(float a, float b, double t) {
  const float difference = b - a;
  const float product = float(t * double(difference));
  return a + product;
}

// De Casteljau division at t; each difference, product and sum rounded to a float.
void Split2D(const CubicBezier2D& curve, double t, CubicBezier2D* first, CubicBezier2D* second) {
  for (int k = 0; k < 2; ++k) {
    const float p0 = curve.value[0][k], p1 = curve.value[1][k], p2 = curve.value[2][k], p3 = curve.value[3][k];
    const float p01 = Lerp(p0, p1, t), p12 = Lerp(p1, p2, t), p23 = Lerp(p2, p3, t);
    const float p012 = Lerp(p01, p12, t), p123 = Lerp(p12, p23, t);
    const float p0123 = Lerp(p012, p123, t);
    if (first != nullptr) {
      first->value[0][k] = p0;
      first->value[1][k] = p01;
      first->value[2][k] = p012;
      first->value[3][k] = p0123;
    }
    if (second != nullptr) {
      second->value[0][k] = p0123;
      second->value[1][k] = p123;
      second->value[2][k] = p23;
      second->value[3][k] = p3;
    }
  }
}

void Split1D(const CubicBezier1D& curve, double t, CubicBezier1D* second) {
  const double* p = curve.value;
  const double p01 = p[0] + t * (p[1] - p[0]), p12 = p[1] + t * (p[2] - p[1]), p23 = p[2] + t * (p[3] - p[2]);
  const double p012 = p01 + t * (p12 - p01), p123 = p12 + t * (p23 - p12);
  second->value[0] = p012 + t * (p123 - p012);
  second->value[1] = p123;
  second->value[2] = p23;
  second->value[3] = p[3];
}

// A position of the curve into the block's units: whole pixels, or 16.16 with the fixed-point flag.
void PlacePoint(const float point[2], uint32_t flags, SpriteParam::Point* out) {
  int32_t v[2];
  for (int k = 0; k < 2; ++k) {
    const double value = (flags & kFixedPoint) != 0 ? double(point[k] * 65536.0f) : double(point[k]);
    if (!RoundToInt32(value, &v[k])) v[k] = value < 0 ? INT32_MIN : INT32_MAX;
  }
  out->x = v[0];
  out->y = v[1];
}

}  // namespace

int32_t QVTSprite::StoreBezierCurves(const CubicBezier2D* position, const CubicBezier1D* angle,
                                     const CubicBezier2D* scale) {
  if (IsActivationRunning() && nActivationMode == 0 && fEnvelope) {
    dwActivationStart = platform::GetTickCount();
    nEnvelopeFrom = nBlendDegree;
  }
  const SpriteParam& p = param_;
  const float unit = (p.nFlags & kFixedPoint) != 0 ? 1.0f / 65536.0f : 1.0f;
  for (int i = 0; i < 4; ++i) {
    if (position != nullptr) {
      bzPosition.value[i][0] = position->value[i][0];
      bzPosition.value[i][1] = position->value[i][1];
    } else {
      bzPosition.value[i][0] = float(p.ptDstPos.x) * unit;
      bzPosition.value[i][1] = float(p.ptDstPos.y) * unit;
    }
    bzAngle.value[i] = angle != nullptr ? angle->value[i] : double(p.rRevAngle);
    bzScale.value[i][0] = scale != nullptr ? scale->value[i][0] : p.rHorzUnit;
    bzScale.value[i][1] = scale != nullptr ? scale->value[i][1] : p.rVertUnit;
  }
  fCurves = true;
  return 0;
}

int32_t QVTSprite::StartBlendingEnvelope(int32_t target) {
  const int32_t duration = nActivationTime.load(std::memory_order_relaxed);
  if (duration > 0 && nActivationMode == 0 && fCurves) {
    const uint32_t now = platform::GetTickCount();
    const uint32_t elapsed = std::min(now - dwActivationStart, uint32_t(duration));
    dwActivationStart = now;
    const double t = double(elapsed) / double(duration);
    Split2D(bzPosition, t, nullptr, &bzPosition);
    Split1D(bzAngle, t, &bzAngle);
    Split2D(bzScale, t, nullptr, &bzScale);
  }
  nEnvelopeFrom = QueryBlendDegree();
  nEnvelopeTo = target;
  fEnvelope = true;
  return 0;
}

int32_t QVTSprite::StartActivation(int32_t duration, uint32_t mode) {
  dwActivationStart = platform::GetTickCount();
  nActivationMode = mode;
  if (duration == 0) {
    nActivationTime.store(1, std::memory_order_relaxed);
    FinishActivation();
    return 0;
  }
  nActivationTime.store(duration, std::memory_order_relaxed);
  if (duration > 0 && fCurves) {
    SpriteParam p = param_;
    PlacePoint(bzPosition.value[0], p.nFlags, &p.ptDstPos);
    p.rRevAngle = float(bzAngle.value[0]);
    p.rHorzUnit = bzScale.value[0][0];
    p.rVertUnit = bzScale.value[0][1];
    SetSpriteParam(p);
  }
  return 0;
}

int32_t QVTSprite::FinishActivation() {
  if (!IsActivationRunning()) return 0;
  if (fEnvelope) {
    ApplyBlendDegree(nEnvelopeTo);
    fEnvelope = false;
  }
  if (fCurves) {
    SpriteParam p = param_;
    PlacePoint(bzPosition.value[3], p.nFlags, &p.ptDstPos);
    p.rRevAngle = float(bzAngle.value[3]);
    p.rHorzUnit = bzScale.value[3][0];
    p.rVertUnit = bzScale.value[3][1];
    SetSpriteParam(p);
    fCurves = false;
  }
  nActivationTime.store(0, std::memory_order_relaxed);
  nActivationMode = 0;
  return 0;
}

int32_t QVTSprite::CancelActivation() {
  if (!IsActivationRunning()) return 0;
  nActivationTime.store(0, std::memory_order_relaxed);
  fEnvelope = false;
  fCurves = false;
  return 0;
}

void QVTSprite::StepActivation(uint32_t now) {
  const int32_t duration = nActivationTime.load(std::memory_order_relaxed);
  if (duration <= 0 || now - dwLastUpdate < kStepInterval) return;
  const uint32_t d = uint32_t(duration);
  uint32_t t = now - dwActivationStart;
  if (nActivationMode == 1) {
    t %= d;
    dwActivationStart = now - t;
  } else if (nActivationMode == 2) {
    const uint32_t q = t / d, r = t % d;
    if ((q & 1) != 0) {
      t = d - r;
      dwActivationStart = now - d - r;
    } else {
      t = r;
      dwActivationStart = now - r;
    }
  }
  if ((AnimationFlags.load(std::memory_order_relaxed) & ANIMATION_ACTIVATIONS) == 0 || t > d) t = d;
  if (fEnvelope) {
    const int64_t v = int64_t(nEnvelopeFrom) + (int64_t(nEnvelopeTo) - nEnvelopeFrom) * int64_t(t) / int64_t(d);
    const int32_t degree = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    if (degree != QueryBlendDegree()) {
      ApplyBlendDegree(degree);
      dwLastUpdate = now;
    }
  }
  if (fCurves) {
    const double u = double(t) / double(d);
    SpriteParam p = param_;
    float at[2];
    bzPosition.Evaluate(u, at);
    PlacePoint(at, p.nFlags, &p.ptDstPos);
    p.rRevAngle = float(bzAngle.Evaluate(u));
    float units[2];
    bzScale.Evaluate(u, units);
    p.rHorzUnit = units[0];
    p.rVertUnit = units[1];
    SetSpriteParam(p);
    dwLastUpdate = now;
  }
  if (nActivationMode == 0 && t >= d) {
    fEnvelope = false;
    fCurves = false;
    nActivationTime.store(0, std::memory_order_relaxed);
  }
}
