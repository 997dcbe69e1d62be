// Motion analysis of the raster encoder's difference frames. Every 16 x 16 macroblock of the frame is
// matched against its reference: a full-pixel search over the odd offsets up to 17 pixels away, then
// a half-pixel step towards the best of the eight neighbours. With a second reference (a frame held
// back and coded between two others) the macroblock may also be predicted from it or from the average
// of both. The frame is then rewritten as the halved residual that the lossy code transforms, and
// the kinds and vectors wait there for the frame's motion tables.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/Processor.h"
#include "media/FrameKernels.h"
#include "media/ZAFTUEncoder.h"

namespace {

constexpr int32_t kSide = 16;
constexpr int32_t kReach = 17;
// Residual energies above which a prediction is not worth its vector.
constexpr int64_t kEnergyLimit = 0x180000;
constexpr int64_t kIntraLimit = 0xC0000;
constexpr uint32_t kNoMeasure = 0x7FFFFFFF;

// The w x h pixels of the image from (x, y), as a view.
ImageBufferView ViewOf(const ImageBufferView& image, int32_t x, int32_t y, int32_t w, int32_t h) {
  ImageBufferView view = image;
  view.nSize = IMAGE_VIEW_KIND;
  view.pPixels = image.pPixels + intptr_t(image.nStride) * y + intptr_t(x) * (image.nBitsPerPixel / 8);
  view.nWidth = w;
  view.nHeight = h;
  view.nByteSize = image.nStride * h;
  return view;
}

// A 16 x 16 prediction buffer of the reference's depth.
ImageBufferView BufferView(const ImageBufferView& like, uint8_t* pixels) {
  ImageBufferView view = like;
  view.nSize = IMAGE_VIEW_KIND;
  view.pPixels = pixels;
  view.nWidth = kSide;
  view.nHeight = kSide;
  view.nStride = kSide * (like.nBitsPerPixel / 8);
  view.nByteSize = view.nStride * kSide;
  return view;
}

// Sum over blue, green and red of the squared deviations of (block - prediction) from its channel's
// mean; without a prediction, of the block itself. The mean is divided as integers are.
int64_t ResidualEnergy(const ImageBufferView& block, const ImageBufferView* prediction) {
  const int32_t a = block.nBitsPerPixel / 8, b = prediction != nullptr ? prediction->nBitsPerPixel / 8 : 0;
  const int64_t n = int64_t(block.nWidth) * block.nHeight;
  if (n == 0) return 0;
  int64_t sum[3] = {}, squares[3] = {};
  for (int32_t y = 0; y < block.nHeight; ++y) {
    const uint8_t* p = block.pPixels + intptr_t(block.nStride) * y;
    const uint8_t* q = prediction != nullptr ? prediction->pPixels + intptr_t(prediction->nStride) * y : nullptr;
    for (int32_t x = 0; x < block.nWidth; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        const int64_t d = int64_t(p[x * a + c]) - (q != nullptr ? int64_t(q[x * b + c]) : 0);
        sum[c] += d;
        squares[c] += d * d;
      }
  }
  // sum (d - m)^2 = sum d^2 - 2 m sum d + n m^2, exactly.
  int64_t energy = 0;
  for (int32_t c = 0; c < 3; ++c) {
    const int64_t m = sum[c] / n;
    energy += squares[c] - 2 * m * sum[c] + n * m * m;
  }
  return energy;
}

// The match cost of two 16 x 16 blocks of one depth (SumAbsoluteDifference over them), or any value
// of at least `enough` once the rows summed so far reach it: a candidate that costs that much loses
// anyway.
uint32_t BlockCost(const ImageBufferView& a, const ImageBufferView& b, uint32_t enough) {
  if ((ProcessorFlags & PROCESSOR_SSE) == 0 || a.nBitsPerPixel != b.nBitsPerPixel) return SumAbsoluteDifference(&a, &b);
  const uint8_t* p = a.pPixels;
  const uint8_t* q = b.pPixels;
  uint32_t sum = 0;
  if (a.nBitsPerPixel == 24) {
    // Three bytes a pixel: the 48 bytes of a row are all blue, green and red.
    for (int32_t y = 0; y < kSide; ++y, p += a.nStride, q += b.nStride) {
      __m128i s = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
      s = _mm_add_epi64(s, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16))));
      s = _mm_add_epi64(s, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32))));
      sum += uint32_t(_mm_cvtsi128_si32(s)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
      if (sum >= enough) return sum;
    }
    return sum;
  }
  // Four bytes a pixel: the fourth never counts.
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  for (int32_t y = 0; y < kSide; ++y, p += a.nStride, q += b.nStride) {
    __m128i s = _mm_setzero_si128();
    for (int32_t k = 0; k < 64; k += 16)
      s = _mm_add_epi64(s, _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), keep),
                                        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k)), keep)));
    sum += uint32_t(_mm_cvtsi128_si32(s)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
    if (sum >= enough) return sum;
  }
  return sum;
}

// floor(v / 2) of a half-pixel component.
int32_t FullPart(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

int32_t Clamp127(int32_t v) { return v < -127 ? -127 : v > 127 ? 127 : v; }

uint8_t AverageOf(uint32_t a, uint32_t b) { return uint8_t((a + b) >> 1); }

// Whether the prediction at the half-pixel vector reads only pixels of the reference.
bool HalfVectorInside(const ImageBufferView& reference, int32_t x, int32_t y, int32_t hx, int32_t hy) {
  const int32_t bx = x + FullPart(hx), by = y + FullPart(hy);
  return bx >= 0 && by >= 0 && bx + kSide + (hx & 1) <= reference.nWidth && by + kSide + (hy & 1) <= reference.nHeight;
}

// The prediction of the block at (x, y) moved by the half-pixel vector: a copy of the reference's
// pixels, or the floor average of the two or four pixels around the half position.
void Predict(const ImageBufferView& reference, int32_t x, int32_t y, int32_t hx, int32_t hy, uint8_t* out) {
  const int32_t bytes = reference.nBitsPerPixel / 8, row = kSide * bytes;
  const uint8_t* base = reference.pPixels + intptr_t(reference.nStride) * (y + FullPart(hy)) +
                        intptr_t(x + FullPart(hx)) * bytes;
  const bool oddX = (hx & 1) != 0, oddY = (hy & 1) != 0;
  for (int32_t r = 0; r < kSide; ++r, base += reference.nStride, out += row) {
    const uint8_t* below = base + reference.nStride;
    if (!oddX && !oddY) {
      std::memcpy(out, base, size_t(row));
    } else if (!oddX) {
      for (int32_t k = 0; k < row; ++k) out[k] = AverageOf(base[k], below[k]);
    } else if (!oddY) {
      for (int32_t k = 0; k < row; ++k) out[k] = AverageOf(base[k], base[k + bytes]);
    } else {
      for (int32_t k = 0; k < row; ++k)
        out[k] = AverageOf(AverageOf(base[k], base[k + bytes]), AverageOf(below[k], below[k + bytes]));
    }
  }
}

// Every byte of the block's pixels halved: the residual of a macroblock nothing predicts.
void HalveBlock(const ImageBufferView& block) {
  const size_t bytes = size_t(block.nWidth) * size_t(block.nBitsPerPixel / 8);
  for (int32_t y = 0; y < block.nHeight; ++y) {
    uint8_t* p = block.pPixels + intptr_t(block.nStride) * y;
    for (size_t k = 0; k < bytes; ++k) p[k] = uint8_t(p[k] >> 1);
  }
}

// The image as the coded rows see it: from its last row when the information's height is negative.
ImageBufferView CodedOrder(const ImageBufferView& image, bool bottomUp) {
  ImageBufferView view = image;
  view.nSize = IMAGE_VIEW_KIND;
  if (bottomUp) {
    view.pPixels = image.pPixels + intptr_t(image.nStride) * (image.nHeight - 1);
    view.nStride = -image.nStride;
  }
  return view;
}

}  // namespace

struct ZAFTUEncoder::MotionSearch {
  int32_t hx = 0, hy = 0;
  int64_t energy = 0;
  uint32_t match = 0;
  uint8_t* prediction = nullptr;
};

void ZAFTUEncoder::SearchReference(const ImageBufferView& block, const ImageBufferView& reference, int32_t x,
                                   int32_t y, MotionSearch* result) {
  // Full pixels: the odd offsets, rows outer; only a lower cost than the best so far replaces it.
  const ImageBufferView still = ViewOf(reference, x, y, kSide, kSide);
  const uint32_t stillCost = BlockCost(block, still, 0xFFFFFFFFu);
  uint32_t best = stillCost;
  int32_t dx = 0, dy = 0;
  const int32_t w = reference.nWidth, h = reference.nHeight;
  for (int32_t oy = -kReach; oy <= kReach; oy += 2) {
    if (y + oy < 0 || y + oy + kSide > h) continue;
    for (int32_t ox = -kReach; ox <= kReach; ox += 2) {
      if (x + ox < 0 || x + ox + kSide > w) continue;
      const ImageBufferView candidate = ViewOf(reference, x + ox, y + oy, kSide, kSide);
      const uint32_t cost = BlockCost(block, candidate, best);
      if (cost < best) best = cost, dx = ox, dy = oy;
    }
  }
  if (dx != 0 || dy != 0) {
    // A moved match that leaves more residual energy than standing still is not taken.
    const ImageBufferView moved = ViewOf(reference, x + dx, y + dy, kSide, kSide);
    if (ResidualEnergy(block, &moved) > ResidualEnergy(block, &still)) best = stillCost, dx = dy = 0;
  }
  // Half pixels: the cheapest of the eight neighbours, when it costs under 5/4 of the full pixel.
  static constexpr int8_t kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  uint8_t* scratch = predictions_ + 3 * kSide * kSide * 4;
  const ImageBufferView scratchView = BufferView(reference, scratch);
  uint32_t nearest = 0xFFFFFFFFu;
  int32_t step = -1;
  for (int32_t s = 0; s < 8; ++s) {
    const int32_t hx = 2 * dx + kSteps[s][0], hy = 2 * dy + kSteps[s][1];
    if (!HalfVectorInside(reference, x, y, hx, hy)) continue;
    Predict(reference, x, y, hx, hy, scratch);
    const uint32_t cost = BlockCost(block, scratchView, nearest);
    if (cost < nearest) nearest = cost, step = s;
  }
  int32_t hx = 2 * dx, hy = 2 * dy;
  if (step >= 0 && uint64_t(nearest) < (uint64_t(best) * 5) / 4) hx += kSteps[step][0], hy += kSteps[step][1];
  result->hx = Clamp127(hx);
  result->hy = Clamp127(hy);
  Predict(reference, x, y, result->hx, result->hy, result->prediction);
  const ImageBufferView predicted = BufferView(reference, result->prediction);
  result->energy = ResidualEnergy(block, &predicted);
  result->match = BlockCost(block, predicted, 0xFFFFFFFFu);
}

bool ZAFTUEncoder::PrepareMotionTables() {
  const uint32_t across = (uint32_t(info_.width) + kSide - 1) / kSide, down = (info_.AbsoluteHeight() + kSide - 1) / kSide;
  if (motionKinds_ == nullptr || motionAcross_ != across || motionDown_ != down) {
    GlobalFree(motionKinds_);
    GlobalFree(motionVectors_);
    motionKinds_ = static_cast<uint8_t*>(GlobalAllocate(size_t(across) * down, 0));
    motionVectors_ = static_cast<int8_t*>(GlobalAllocate(size_t(across) * down * 4, 0));
    motionAcross_ = across;
    motionDown_ = down;
  }
  if (predictions_ == nullptr) predictions_ = static_cast<uint8_t*>(GlobalAllocate(4 * kSide * kSide * 4, 0));
  if (motionKinds_ != nullptr && motionVectors_ != nullptr && predictions_ != nullptr) return true;
  analysedMacroBlocks_ = 0;
  motionAcross_ = motionDown_ = 0;
  return false;
}

int32_t ZAFTUEncoder::SetStillMotion(uint32_t referenceCount) {
  if (!configured_ || !PrepareMotionTables()) return 1;
  const uint32_t macroBlocks = motionAcross_ * motionDown_;
  std::memset(motionKinds_, kFirstReference, macroBlocks);
  std::memset(motionVectors_, 0, size_t(macroBlocks) * 4);
  referenceCount_ = referenceCount == 2 ? 2 : 1;
  unpredicted_ = 0;
  analysedMacroBlocks_ = macroBlocks;
  return 0;
}

int32_t ZAFTUEncoder::AnalyzeMotion(ImageBufferView* frame, const ImageBufferView* reference, uint32_t* measure,
                                    const ImageBufferView* second) {
  if (!configured_ || frame == nullptr || reference == nullptr || measure == nullptr) return 1;
  // The search walks the information's size in every image: anything else would be overrun.
  const int32_t bits = int32_t(info_.bitsPerPixel);
  auto fits = [&](const ImageBufferView* image) {
    return image->pPixels != nullptr && image->nWidth == info_.width && image->nHeight > 0 &&
           uint32_t(image->nHeight) == info_.AbsoluteHeight() && image->nBitsPerPixel == bits;
  };
  if ((bits != 24 && bits != 32) || !fits(frame) || !fits(reference) || (second != nullptr && !fits(second)))
    return 1;
  if (!PrepareMotionTables()) return 1;
  const uint32_t across = motionAcross_, down = motionDown_;
  const bool bottomUp = info_.height < 0;
  const ImageBufferView image = CodedOrder(*frame, bottomUp), first = CodedOrder(*reference, bottomUp);
  ImageBufferView other{};
  if (second != nullptr) other = CodedOrder(*second, bottomUp);
  referenceCount_ = second != nullptr ? 2 : 1;
  uint32_t largest = 0;
  unpredicted_ = 0;
  double errorSum = 0.0;
  largestError_ = 0.0;
  MotionSearch s1, s2;
  s1.prediction = predictions_;
  s2.prediction = predictions_ + kSide * kSide * 4;
  uint8_t* const average = predictions_ + 2 * kSide * kSide * 4;
  const int32_t width = image.nWidth, height = image.nHeight;
  for (uint32_t i = 0; i < down; ++i)
    for (uint32_t j = 0; j < across; ++j) {
      const int32_t x = int32_t(j) * kSide, y = int32_t(i) * kSide;
      const int32_t w = width - x < kSide ? width - x : kSide, h = height - y < kSide ? height - y : kSide;
      const ImageBufferView block = ViewOf(image, x, y, w, h);
      const size_t index = size_t(i) * across + j;
      int8_t* vector = motionVectors_ + 4 * index;
      uint8_t kind = kNoPrediction;
      const ImageBufferView* chosen = nullptr;
      ImageBufferView p1{}, p2{}, p3{};
      double error;
      std::memset(vector, 0, 4);
      if (w < kSide || h < kSide) {
        // A macroblock cut by the image's edge is never predicted; its error is that of standing still.
        const ImageBufferView still = ViewOf(first, x, y, w, h);
        error = std::sqrt(double(ResidualEnergy(block, &still)) / double(w * h));
      } else {
        const int64_t intra = ResidualEnergy(block, nullptr);
        SearchReference(block, first, x, y, &s1);
        p1 = BufferView(first, s1.prediction);
        vector[0] = int8_t(s1.hx), vector[1] = int8_t(s1.hy);
        error = std::sqrt(double(s1.energy) / double(kSide * kSide));
        auto overLimit = [&](int64_t e) { return e > kEnergyLimit || (e >= intra && e > kIntraLimit); };
        if (second == nullptr) {
          if (!overLimit(s1.energy)) kind = kFirstReference, chosen = &p1;
        } else {
          SearchReference(block, other, x, y, &s2);
          p2 = BufferView(other, s2.prediction);
          vector[2] = int8_t(s2.hx), vector[3] = int8_t(s2.hy);
          error = (error + std::sqrt(double(s2.energy) / double(kSide * kSide))) / 2.0;
          p3 = BufferView(first, average);
          AverageFrames(&p3, &p1, &p2);
          const int64_t e3 = ResidualEnergy(block, &p3);
          const uint32_t m1 = s1.match, m2 = s2.match, m3 = BlockCost(block, p3, 0xFFFFFFFFu);
          const bool secondBetter = m1 > m2;
          if (!overLimit(e3) && m3 <= m1 && m3 <= m2 && uint64_t(m1) < 3 * uint64_t(m2) &&
              uint64_t(m2) < 3 * uint64_t(m1)) {
            kind = kBothReferences, chosen = &p3;
          } else {
            kind = secondBetter ? kSecondReference : kFirstReference;
            chosen = secondBetter ? &p2 : &p1;
          }
        }
      }
      motionKinds_[index] = kind;
      errorSum += error;
      if (error > largestError_) largestError_ = error;
      if (kind == kNoPrediction) {
        ++unpredicted_;
        HalveBlock(block);
        continue;
      }
      if (kind == kFirstReference) vector[2] = vector[3] = 0;
      if (kind == kSecondReference) vector[0] = vector[1] = 0;
      ImageBufferView target = block;
      const uint32_t change = HalvedFrameDifference(&target, chosen);
      if (change > largest) largest = change;
    }
  // Vectors become differences: to the left neighbour within each row, then to the row above.
  uint8_t* v = reinterpret_cast<uint8_t*>(motionVectors_);
  for (uint32_t i = 0; i < down; ++i)
    for (uint32_t j = across; j-- > 1;)
      for (uint32_t k = 0; k < 4; ++k) v[4 * (i * across + j) + k] = uint8_t(v[4 * (i * across + j) + k] - v[4 * (i * across + j - 1) + k]);
  for (uint32_t i = down; i-- > 1;)
    for (uint32_t k = 0; k < 4 * across; ++k) v[4 * across * i + k] = uint8_t(v[4 * across * i + k] - v[4 * across * (i - 1) + k]);
  const uint32_t macroBlocks = across * down;
  meanError_ = errorSum / double(macroBlocks);
  analysedMacroBlocks_ = macroBlocks;
  *measure = unpredicted_ == macroBlocks ? kNoMeasure : largest;
  return 0;
}
