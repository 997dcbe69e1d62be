// One-pixel forms of the image pipeline's colour operations and writers: the plain routines run them
// over a row, the SSE2 routines over the pixels their blocks leave at the end of a row. Pixels are
// 32-bit words 0xAARRGGBB with premultiplied colours; "colours" are blue, green and red.
#pragma once
#include <cstdint>

namespace draw {

inline uint32_t B(uint32_t v, int i) { return (v >> (8 * i)) & 0xFF; }
inline uint32_t Sat(uint32_t v) { return v > 255 ? 255 : v; }

// Each colour byte through f(byte index), the fourth byte as given.
template <class F>
inline uint32_t MapColors(uint32_t fourth, F f) {
  return f(0) | (f(1) << 8) | (f(2) << 16) | (fourth << 24);
}
template <class F>
inline uint32_t MapAll(F f) {
  return f(0) | (f(1) << 8) | (f(2) << 16) | (f(3) << 24);
}

// x -> (x * (256 - t)) >> 8 for all four bytes.
inline uint32_t Fade(uint32_t p, uint32_t keep) {
  return MapAll([&](int i) { return (B(p, i) * keep) >> 8; });
}
inline uint32_t FadeTowardWhite(uint32_t p, uint32_t keep) {
  return MapAll([&](int i) { return 255 - (((255 - B(p, i)) * keep) >> 8); });
}

inline uint32_t OverPixel(uint32_t p, uint32_t d) {
  if (p == 0) return d;
  uint32_t a = p >> 24;
  if (a == 0) return MapColors(B(d, 3), [&](int i) { return Sat(B(d, i) + B(p, i)); });
  if (a == 255) return p;
  uint32_t k = 256 - a;
  return MapColors(255 - (((255 - B(d, 3)) * k) >> 8), [&](int i) { return Sat(((B(d, i) * k) >> 8) + B(p, i)); });
}

// The transparency writer's pixel at keep = 256 - t (t may be 0): the pixel faded, then laid over.
inline uint32_t TransparentPixel(uint32_t p, uint32_t d, uint32_t keep) { return OverPixel(Fade(p, keep), d); }

inline uint32_t GreyPixel(uint32_t p, uint32_t d) {
  uint32_t grey = (B(p, 0) + 2 * B(p, 1) + B(p, 2)) >> 2;
  return Sat((((d + 1) * (255 - (p >> 24))) >> 8) + grey);
}

// Blend modes. The fade-add and alpha-add forms need t and the pixel's alpha.
inline uint32_t BlendAdd(uint32_t p, uint32_t d) {
  return MapColors(B(d, 3), [&](int i) { return Sat(B(d, i) + B(p, i)); });
}
inline uint32_t BlendSubtract(uint32_t p, uint32_t d) {
  return MapColors(B(d, 3), [&](int i) { return B(d, i) > B(p, i) ? B(d, i) - B(p, i) : 0; });
}
inline uint32_t BlendMultiply(uint32_t p, uint32_t d) {
  return MapColors(B(d, 3), [&](int i) { return ((B(p, i) + 1) * B(d, i)) >> 8; });
}
inline uint32_t BlendDodge(uint32_t p, uint32_t d, const uint16_t* dodge) {
  return MapColors(B(d, 3), [&](int i) { return Sat((B(d, i) * dodge[B(p, i)]) >> 6); });
}
inline uint32_t BlendFadeAdd(uint32_t p, uint32_t d, uint32_t t) {
  return MapAll([&](int i) { return Sat(((B(d, i) * t) >> 8) + B(p, i)); });
}
inline uint32_t BlendAlphaAdd(uint32_t p, uint32_t d) {
  uint32_t a1 = (p >> 24) + 1;
  return MapColors((B(d, 3) * a1) >> 8, [&](int i) { return Sat(((B(d, i) * a1) >> 8) + B(p, i)); });
}

// Colour operations (before the transparency that follows them).
inline uint32_t ColorAddPlain(uint32_t x, uint32_t c) {
  uint32_t a = x >> 24;
  if (a == 0) return x;
  if (a == 255) return MapColors(255, [&](int i) { return Sat(B(x, i) + B(c, i)); });
  return MapColors(a, [&](int i) { return Sat(B(x, i) + ((B(c, i) * (a + 1)) >> 8)); });
}
inline uint32_t ColorAddMmx(uint32_t x, uint32_t c) {
  uint32_t a = x >> 24;
  if (a == 0) return x;
  return MapColors(a, [&](int i) { return Sat(B(x, i) + ((a * (B(c, i) + 1)) >> 8)); });
}
inline uint32_t ColorMultiplyPlain(uint32_t x, uint32_t c) {
  return MapAll([&](int i) { return ((B(x, i) + 1) * B(c, i)) >> 8; });
}
// The MMX form folds the transparency into the factor.
inline uint32_t ColorMultiplyMmx(uint32_t x, uint32_t c, uint32_t keep) {
  return MapAll([&](int i) { return (B(x, i) * (((B(c, i) * keep) >> 8) + 1)) >> 8; });
}
inline uint32_t ColorPremultiplyPlain(uint32_t x) {
  uint32_t a = x >> 24;
  if (a == 0) return 0;
  if (a == 255) return x;
  return MapColors(a, [&](int i) { return (B(x, i) * (a + 1)) >> 8; });
}
// The MMX form scales all four bytes by the transparency first, the colours then by the unscaled alpha.
inline uint32_t ColorPremultiplyMmx(uint32_t x, uint32_t keep) {
  uint32_t a = x >> 24;
  uint32_t y = keep < 256 ? Fade(x, keep) : x;
  return MapColors(B(y, 3), [&](int i) { return (B(y, i) * (a + 1)) >> 8; });
}

}  // namespace draw
