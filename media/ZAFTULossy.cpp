// The lossy image code of the raster decoder: frame header and tables, dequantisation, the
// macroblock loop with the inverse transforms, the conversion into pixels, the row stores and the
// motion-compensated prediction of difference frames.
#include <emmintrin.h>

#include <cstring>

#include "base/Processor.h"
#include "media/FrameKernels.h"
#include "media/HuffmanTree.h"
#include "media/ZAFTUDecoder.h"
#include "media/codec/BlockTransforms.h"

namespace {

constexpr uint32_t kLossyCodeId = 40;
// Frame options.
constexpr uint32_t kMotionTables = 0x1, kSmoothIntoTarget = 0x4, kSmoothUnpredicted = 0x8;

inline int32_t ClampByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int32_t ClampSigned(int32_t v) { return v < -128 ? -128 : v > 127 ? 127 : v; }
inline int32_t Average(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// A view whose rows run the other way.
void Reverse(ImageBufferView* view) {
  if (view->nHeight > 0) view->pPixels += intptr_t(view->nStride) * (view->nHeight - 1);
  view->nStride = -view->nStride;
}

// Where block b of a macroblock stands: its plane, its 8 x 8 quadrant (or -1 for a half-resolution
// block covering the macroblock), its quantisation table and its lapped state arrays.
struct BlockPlace {
  uint8_t plane;
  int8_t quadrant;
  uint8_t table;
  uint8_t horizontal, vertical;
};

BlockPlace ComputePlace(uint32_t b, bool half) {
  if (half && b == 4) return {1, -1, 1, 2, 2};
  if (half && b == 5) return {2, -1, 1, 4, 4};
  const uint32_t plane = half && b >= 6 ? 3 : b / 4;
  const uint32_t quadrant = half && b >= 6 ? b - 6 : b % 4;
  return {uint8_t(plane), int8_t(quadrant), uint8_t(plane == 1 || plane == 2 ? 1 : 0),
          uint8_t(2 * plane + quadrant / 2), uint8_t(2 * plane + quadrant % 2)};
}

struct PlaceTables {
  BlockPlace full[16], half[16];
  PlaceTables() {
    for (uint32_t b = 0; b < 16; ++b) full[b] = ComputePlace(b, false), half[b] = ComputePlace(b, true);
  }
};
const PlaceTables placeTables;

inline const BlockPlace& PlaceOf(uint32_t b, bool half) { return half ? placeTables.half[b] : placeTables.full[b]; }

// The 64 samples as bytes, eight to a row of the plane: saturated to -128..127 or to 0..255.
void ClampBlock(uint8_t* out, uint32_t width, const int16_t* in, bool toSigned) {
  for (uint32_t y = 0; y < 8; y += 2, out += 2 * width, in += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i bytes = toSigned ? _mm_packs_epi16(a, b) : _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + width), _mm_srli_si128(bytes, 8));
  }
}

// A half-resolution block of colour differences over the 16 x 16 macroblock: even rows and columns
// take the samples, odd ones the rounded average of their neighbours (the row and column before the
// block repeat its first ones, the row after it its last); reduced detail doubles every sample.
// The samples are saturated to -128..127 and held as bytes biased by 128, so that the unsigned
// byte averages round as the signed ones.
void UpsampleChroma(uint8_t* out, uint32_t width, const int16_t* in, bool reduced) {
  const __m128i flip = _mm_set1_epi8(int8_t(0x80)), first = _mm_cvtsi32_si128(0xFF);
  __m128i c[8];
  for (int y = 0; y < 8; ++y) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y));
    c[y] = _mm_xor_si128(_mm_packs_epi16(v, v), flip);
  }
  for (uint32_t y = 0; y < 16; ++y, out += width) {
    __m128i r;
    if (reduced || (y & 1) == 0) {
      r = c[y / 2];
    } else if (y == 15) {
      r = c[7];
    } else {
      r = _mm_avg_epu8(c[(y - 1) / 2], c[(y + 1) / 2]);
    }
    __m128i odd = r;
    if (!reduced) {
      const __m128i before = _mm_or_si128(_mm_slli_si128(r, 1), _mm_and_si128(r, first));
      odd = _mm_avg_epu8(before, r);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_unpacklo_epi8(r, odd), flip));
  }
}

// Eight signed bytes widened to 16 bits.
inline __m128i SignedWords(const void* p) {
  const __m128i b = _mm_loadl_epi64(static_cast<const __m128i*>(p));
  return _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
}

// The colour transform of eight pixels, as 16-bit blue, green and red.
inline void ColourWords(__m128i luma, __m128i cb, __m128i cr, __m128i* b, __m128i* g, __m128i* r) {
  const __m128i cb3 = _mm_add_epi16(cb, _mm_add_epi16(cb, cb)), cr3 = _mm_add_epi16(cr, _mm_add_epi16(cr, cr));
  *b = _mm_add_epi16(luma, _mm_srai_epi16(_mm_sub_epi16(_mm_slli_epi16(cb, 3), cb), 2));
  *g = _mm_sub_epi16(luma, _mm_srai_epi16(_mm_add_epi16(cb3, _mm_add_epi16(cr3, cr3)), 3));
  *r = _mm_add_epi16(luma, _mm_srai_epi16(cr3, 1));
}

// Four pixels of three bytes (twelve bytes, read exactly) as four of four bytes, the fourth 0.
inline __m128i LoadThree(const uint8_t* p) {
  uint32_t tail;
  std::memcpy(&tail, p + 8, 4);
  const __m128i v = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                 _mm_slli_si128(_mm_cvtsi32_si128(int32_t(tail)), 8));
  // Pixels 0 and 1 in the low 64 bits, 2 and 3 in the high ones, six bytes each.
  const __m128i pairs = _mm_unpacklo_epi64(v, _mm_srli_si128(v, 6));
  const __m128i first = _mm_set1_epi64x(0xFFFFFF), second = _mm_set1_epi64x(0xFFFFFF00000000);
  return _mm_or_si128(_mm_and_si128(pairs, first), _mm_and_si128(_mm_slli_epi64(pairs, 8), second));
}

// Four pixels of four bytes written as three bytes each (twelve bytes exactly), the fourth dropped.
inline void StoreThree(uint8_t* p, __m128i v) {
  const __m128i first = _mm_set1_epi64x(0xFFFFFF), second = _mm_set1_epi64x(0xFFFFFF00000000);
  const __m128i pairs = _mm_or_si128(_mm_and_si128(v, first), _mm_srli_epi64(_mm_and_si128(v, second), 8));
  const __m128i bytes = _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
  const uint32_t tail = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
  std::memcpy(p + 8, &tail, 4);
}

}  // namespace

void ZAFTUDecoder::SetTransformation(uint32_t transformation) {
  transformation_ = transformation;
  const uint32_t extra = transformation == ZAFImageInfoHeader::kLappedTransform ? 1 : 0;
  blocksPerRow_ = macroBlocksAcross_ + extra;
  blocksPerColumn_ = macroBlocksDown_ + extra;
}

void ZAFTUDecoder::DequantizeMacroBlock(const uint8_t* symbols, const uint8_t* parameters) {
  const uint32_t count = blocksPerMacroBlock_;
  for (uint32_t k = 0; k < 2; ++k) {
    const int32_t p = int8_t(parameters[k]);
    // The tables stay while the parameter does (the quantisation tables change only per frame).
    if (factorParameter_[k] == p) continue;
    factorParameter_[k] = p;
    const int32_t e = (p >> 1) + 3;
    for (uint32_t n = 0; n < 64; ++n) {
      uint32_t v = uint32_t(quantisation_[64 * k + n]) + 1;
      if (e >= 0) {
        v = e >= 32 ? 0 : v << e;
        if ((p & 1) != 0) v += v >> 1;
      } else {
        if ((p & 1) != 0) v += v >> 1;
        v = -e >= 32 ? 0 : v >> -e;
      }
      dequantisation_[64 * k + n] = uint16_t(v);
    }
  }
  // DC symbols, predicted from the first block of their group under the cosine transform.
  uint8_t dc[16];
  std::memcpy(dc, symbols, count);
  if (transformation_ == ZAFImageInfoHeader::kCosineTransform) {
    for (uint32_t b = 1; b < 4; ++b) dc[b] = uint8_t(dc[b] + dc[0]);
    if (info_.sampling == ZAFImageInfoHeader::kFullSampling) {
      for (uint32_t g = 4; g + 4 <= count; g += 4)
        for (uint32_t b = 1; b < 4; ++b) dc[g + b] = uint8_t(dc[g + b] + dc[g]);
    } else if (count == 10) {
      for (uint32_t b = 7; b < 10; ++b) dc[b] = uint8_t(dc[b] + dc[6]);
    }
  }
  // Most symbols are 0: sixteen at a time, only the others are multiplied (64 x count is a
  // multiple of 16 for every block count); the DC symbols come predicted from dc.
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t i = 0; i < 8 * count; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients_) + i, zero);
  const uint32_t* places = symbolPlaces_;
  const uint16_t* factors = dequantisation_;
  int16_t* out = coefficients_;
  auto put = [places, factors, out](uint32_t n, int32_t symbol) {
    const uint32_t place = places[n];
    const int32_t c = (symbol * int32_t(factors[place >> 16])) >> 3;
    out[place & 0xFFFF] = int16_t(c < -32768 ? -32768 : c > 32767 ? 32767 : c);
  };
  for (uint32_t b = 0; b < count; ++b) put(b, int8_t(dc[b]));
  for (uint32_t i = 0; i < 64 * count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
    uint32_t mask = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) ^ 0xFFFFu;
    if (i < count) mask &= ~0u << (count - i);
    while (mask != 0) {
      const uint32_t n = i + uint32_t(__builtin_ctz(mask));
      mask &= mask - 1;
      put(n, int8_t(symbols[n]));
    }
  }
}

void ZAFTUDecoder::PlaceSymbols() {
  const uint32_t count = blocksPerMacroBlock_;
  const bool half = info_.sampling == ZAFImageInfoHeader::kHalfSampling;
  for (uint32_t k = 0; k < 64; ++k)
    for (uint32_t b = 0; b < count; ++b)
      symbolPlaces_[k * count + b] = (64 * b + zigZag_[k]) | (64 * PlaceOf(b, half).table + k) << 16;
}

void ZAFTUDecoder::InverseDCTMacroBlock() {
  for (uint32_t b = 0; b < blocksPerMacroBlock_; ++b) InverseDCTBlock(coefficients_ + 64 * b, frameFlags_);
}

void ZAFTUDecoder::InverseLOTMacroBlock(int16_t* vertical) {
  const bool half = info_.sampling == ZAFImageInfoHeader::kHalfSampling;
  for (uint32_t b = 0; b < blocksPerMacroBlock_; ++b) {
    const BlockPlace place = PlaceOf(b, half);
    InverseLOTBlockColumnState(coefficients_ + 64 * b, horizontalLappedState_ + 64 * place.horizontal,
                               vertical + 64 * place.vertical, frameFlags_);
  }
}

void ZAFTUDecoder::ConvertFullSampling(uint32_t column, uint32_t row, uint32_t flags) {
  if (transformation_ == ZAFImageInfoHeader::kLappedTransform) {
    if (column == 0 || row == 0) return;
    --column;
  }
  const bool signedLuma = (flags & kDifferenceFrame) != 0;
  const uint32_t width = GetMacroBlockRowWidth();
  for (uint32_t b = 0; b < blocksPerMacroBlock_; ++b) {
    const uint32_t plane = b / 4, quadrant = b % 4;
    const bool chroma = plane == 1 || plane == 2;
    const int16_t* in = coefficients_ + 64 * b;
    uint8_t* out = macroBlockRow_ + size_t(plane) * 16 * width + size_t(quadrant / 2) * 8 * width + 16 * column +
                   (quadrant % 2) * 8;
    ClampBlock(out, width, in, chroma || signedLuma);
  }
}

void ZAFTUDecoder::ConvertHalfSampling(uint32_t column, uint32_t row, uint32_t flags) {
  if (transformation_ == ZAFImageInfoHeader::kLappedTransform) {
    if (column == 0 || row == 0) return;
    --column;
  }
  const bool signedLuma = (flags & kDifferenceFrame) != 0;
  const uint32_t width = GetMacroBlockRowWidth();
  for (uint32_t b = 0; b < blocksPerMacroBlock_; ++b) {
    const BlockPlace place = PlaceOf(b, true);
    const int16_t* in = coefficients_ + 64 * b;
    uint8_t* plane = macroBlockRow_ + size_t(place.plane) * 16 * width + 16 * column;
    if (place.quadrant >= 0) {
      ClampBlock(plane + size_t(place.quadrant / 2) * 8 * width + (place.quadrant % 2) * 8, width, in, signedLuma);
      continue;
    }
    UpsampleChroma(plane, width, in, (flags & kReducedDetail) != 0);
  }
}

void ZAFTUDecoder::BuildMotionRecords() {
  const uint32_t m = macroBlocksAcross_, n = macroBlocksDown_;
  uint8_t* v = motionVectors_;
  for (uint32_t i = 1; i < n; ++i)
    for (uint32_t k = 0; k < 4 * m; ++k) v[4 * m * i + k] = uint8_t(v[4 * m * i + k] + v[4 * m * (i - 1) + k]);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 1; j < m; ++j)
      for (uint32_t k = 0; k < 4; ++k) v[4 * (m * i + j) + k] = uint8_t(v[4 * (m * i + j) + k] + v[4 * (m * i + j - 1) + k]);
  const int32_t width = int32_t(info_.width), height = int32_t(info_.AbsoluteHeight());
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < m; ++j) {
      const uint32_t index = m * i + j;
      const uint8_t type = macroBlockTypes_[index];
      const int8_t* d = reinterpret_cast<const int8_t*>(v + 4 * index);
      ZAFTUPredictionRecord& record = predictionRecords_[index];
      const int32_t x = int32_t(16 * j), y = int32_t(16 * i);
      record.x1 = record.y1 = record.x2 = record.y2 = -1;
      auto place = [&](int32_t dx, int32_t dy, int32_t* px, int32_t* py) {
        int32_t x1 = x + (dx >> 1), y1 = y + (dy >> 1);
        if (x1 < 0 || y1 < 0 || x1 + 16 > width || y1 + 16 > height) x1 = x, y1 = y;
        *px = x1, *py = y1;
      };
      if (type == 1 || type == 2) place(d[0], d[1], &record.x1, &record.y1);
      if ((type == 255 || type == 2) && reference2_ != nullptr) place(d[2], d[3], &record.x2, &record.y2);
      record.mode1 = uint8_t((d[1] & 1) * 2 + (d[0] & 1));
      record.mode2 = uint8_t((d[3] & 1) * 2 + (d[2] & 1));
    }
}

namespace {

// The predictors of one source: 16 (or fewer) pixels, whole or half pixels to the right and below,
// the neighbours held to the reference's last column and row. The plain form takes a byte at a
// time; the SSE2 form averages 16 bytes a step wherever the neighbours it reads lie inside the
// reference, with the same rounding, and leaves the rest to the plain form.
template <uint32_t kBytes>
void PredictSourcePlain(uint8_t* out, const ImageBufferView& reference, int32_t x, int32_t y, uint32_t mode,
                        uint32_t count) {
  const int32_t lastColumn = reference.nWidth - 1, lastRow = reference.nHeight - 1;
  const uint8_t* p = reference.pPixels + intptr_t(reference.nStride) * y + intptr_t(x) * kBytes;
  const uint8_t* q = reference.pPixels + intptr_t(reference.nStride) * (y < lastRow ? y + 1 : lastRow) + intptr_t(x) * kBytes;
  // The byte offset of the right-hand neighbour of pixel k.
  auto right = [&](uint32_t k) { return (x + int32_t(k) < lastColumn ? int32_t(k) + 1 : int32_t(k)) * int32_t(kBytes); };
  switch (mode) {
    case 0:
      std::memcpy(out, p, count * kBytes);
      break;
    case 1:
      for (uint32_t k = 0; k < count; ++k)
        for (uint32_t c = 0; c < kBytes; ++c) out[k * kBytes + c] = uint8_t(Average(p[k * kBytes + c], p[right(k) + c]));
      break;
    case 2:
      for (uint32_t k = 0; k < count * kBytes; ++k) out[k] = uint8_t(Average(p[k], q[k]));
      break;
    default:
      for (uint32_t k = 0; k < count; ++k)
        for (uint32_t c = 0; c < kBytes; ++c)
          out[k * kBytes + c] = uint8_t(Average(Average(p[k * kBytes + c], p[right(k) + c]),
                                                Average(q[k * kBytes + c], q[right(k) + c])));
      break;
  }
}

template <uint32_t kBytes>
void PredictSourceSse2(uint8_t* out, const ImageBufferView& reference, int32_t x, int32_t y, uint32_t mode,
                       uint32_t count) {
  const int32_t lastColumn = reference.nWidth - 1, lastRow = reference.nHeight - 1;
  // Modes 1 and 3 read the pixel right of the sixteenth, modes 2 and 3 the row below (one branch,
  // taken at the edges only: the modes vary from block to block).
  const bool right = (mode & 1) != 0, below = (mode & 2) != 0;
  if ((count != 16) | (right & (x + 16 > lastColumn)) | (below & (y >= lastRow))) {
    PredictSourcePlain<kBytes>(out, reference, x, y, mode, count);
    return;
  }
  // Every mode as the average of four averages: a neighbour the mode does not take is the pixel
  // itself, and the average of a byte with itself is that byte. No branch on the mode.
  const uint8_t* p = reference.pPixels + intptr_t(reference.nStride) * y + intptr_t(x) * kBytes;
  const uint8_t* q = p + (intptr_t(reference.nStride) & -intptr_t(below));
  const intptr_t step = intptr_t(right) * kBytes;
  auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  for (uint32_t k = 0; k < 16 * kBytes; k += 16) {
    const __m128i v =
        _mm_avg_epu8(_mm_avg_epu8(load(p + k), load(p + k + step)), _mm_avg_epu8(load(q + k), load(q + k + step)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
  }
}

// The source rows that many below the current one are fetched ahead while a row is predicted: the
// rows that follow read them, and a reference is too large for the cache.
constexpr uint32_t kPrefetchRows = 8;

// Fetches the 16 pixels of source row y at x and their right-hand neighbour ahead, the row held to
// the last. Inlined always: the compiler takes a function of nothing but prefetches for one without
// effects and drops its calls.
[[gnu::always_inline]] inline void Prefetch(const ImageBufferView& reference, int32_t x, int32_t y, uint32_t bytes) {
  const int32_t lastRow = reference.nHeight - 1;
  const int32_t row = y < lastRow ? y : lastRow;
  const uint8_t* at = reference.pPixels + intptr_t(reference.nStride) * row + intptr_t(x) * bytes;
  _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
  // The line of the last byte read, that of the right-hand neighbour, by address only: it may lie
  // past the buffer, and a prefetch never faults.
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(at) + 17 * bytes - 1), _MM_HINT_T0);
}

}  // namespace

void ZAFTUDecoder::PredictRow(uint32_t y, uint8_t* out) {
  const bool sse = (ProcessorFlags & PROCESSOR_SSE) != 0;
  if (destinationBytes_ == 3) {
    sse ? PredictRowOf<3, true>(y, out) : PredictRowOf<3, false>(y, out);
  } else {
    sse ? PredictRowOf<4, true>(y, out) : PredictRowOf<4, false>(y, out);
  }
}

template <uint32_t kBytes, bool kSse>
void ZAFTUDecoder::PredictRowOf(uint32_t y, uint8_t* out) {
  constexpr uint32_t bytes = kBytes;
  constexpr bool sse = kSse;
  const uint32_t width = uint32_t(info_.width);
  const bool reduced = (frameFlags_ & kReducedDetail) != 0;
  const auto predict = kSse ? PredictSourceSse2<kBytes> : PredictSourcePlain<kBytes>;
  uint8_t first[64], second[64];
  // The records of the rows fetched ahead: this macroblock row's, or the next one's.
  const uint32_t aheadY = y + kPrefetchRows;
  const bool nextRow = aheadY >= 16;
  const ZAFTUPredictionRecord* ahead = nullptr;
  const ZAFTUPredictionRecord* end = predictionRecords_ + macroBlocksAcross_ * macroBlocksDown_;
  if (sse && (!nextRow || currentRecords_ + 2 * macroBlocksAcross_ <= end))
    ahead = currentRecords_ + (nextRow ? macroBlocksAcross_ : 0);
  const int32_t aheadRow = int32_t(nextRow ? aheadY - 16 : aheadY);
  for (uint32_t j = 0; j < macroBlocksAcross_; ++j) {
    if (ahead != nullptr) {
      if (ahead[j].x1 >= 0) Prefetch(frameReference1_, ahead[j].x1, ahead[j].y1 + aheadRow, bytes);
      if (ahead[j].x2 >= 0) Prefetch(frameReference2_, ahead[j].x2, ahead[j].y2 + aheadRow, bytes);
    }
    const ZAFTUPredictionRecord& record = currentRecords_[j];
    const uint32_t count = width - 16 * j < 16 ? width - 16 * j : 16;
    const bool narrow = count < 16;
    const bool one = record.x1 >= 0, two = record.x2 >= 0;
    uint8_t* target = out + size_t(16) * j * bytes;
    const uint32_t n = count * bytes;
    if (!one && !two) {
      std::memset(target, 0, n);
      continue;
    }
    const uint32_t mode1 = reduced || narrow ? 0 : record.mode1, mode2 = reduced || narrow ? 0 : record.mode2;
    // One source predicts straight into the target row; two meet in the scratch rows first, and so
    // does a first reference that is the target itself (all 16 pixels are read before any is written).
    uint8_t* into1 = two || frameReference1_.pPixels == targetPixels_ ? first : target;
    if (one) predict(into1, frameReference1_, record.x1, record.y1 + int32_t(y), mode1, count);
    uint8_t* into2 = one || frameReference2_.pPixels == targetPixels_ ? second : target;
    if (two) predict(into2, frameReference2_, record.x2, record.y2 + int32_t(y), mode2, count);
    if (!(one && two)) {
      const uint8_t* made = one ? into1 : into2;
      if (made != target) std::memcpy(target, made, n);
      continue;
    }
    uint32_t k = 0;
    if (sse && !narrow)
      for (; k + 16 <= n; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + k),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k))));
    for (; k < n; ++k) target[k] = uint8_t(narrow ? (first[k] >> 1) + (second[k] >> 1) : Average(first[k], second[k]));
  }
}

ZAFTUDecoder::StoreFunction ZAFTUDecoder::GetStoreFunction(uint32_t formatType, int32_t bitsPerPixel, uint32_t flags) {
  const bool add = (flags & kDifferenceFrame) != 0;
  switch (bitsPerPixel) {
    case 8:
      return add ? AddGreyLossy : StoreGreyLossy;
    case 24:
      return add ? AddColourLossy<3, false> : StoreColourLossy<3, false>;
    case 32:
      if (formatType == 0x04000001u) return add ? AddColourLossy<4, true> : StoreColourLossy<4, true>;
      return add ? AddColourLossy<4, false> : StoreColourLossy<4, false>;
    default:
      return nullptr;
  }
}

void ZAFTUDecoder::StoreGreyLossy(ZAFTUDecoder& d) {
  const uint32_t width = d.GetMacroBlockRowWidth();
  for (uint32_t y = 0; y < d.regionHeight_; ++y)
    std::memcpy(d.destination_ + intptr_t(d.destinationStride_) * y, d.macroBlockRow_ + size_t(y) * width,
                d.regionWidth_);
}

void ZAFTUDecoder::AddGreyLossy(ZAFTUDecoder& d) {
  const uint32_t width = d.GetMacroBlockRowWidth();
  for (uint32_t y = 0; y < d.regionHeight_; ++y) {
    const int8_t* in = reinterpret_cast<const int8_t*>(d.macroBlockRow_ + size_t(y) * width);
    uint8_t* out = d.destination_ + intptr_t(d.destinationStride_) * y;
    // Sixteen pixels a step: a residual r is added twice with unsigned saturation when positive,
    // -r subtracted twice when negative, which saturates as the sum with 2 r does.
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= d.regionWidth_; x += 16) {
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      const __m128i negative = _mm_cmpgt_epi8(zero, r);
      const __m128i up = _mm_andnot_si128(negative, r), down = _mm_and_si128(negative, _mm_sub_epi8(zero, r));
      __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
      t = _mm_adds_epu8(_mm_adds_epu8(t, up), up);
      t = _mm_subs_epu8(_mm_subs_epu8(t, down), down);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), t);
    }
    for (; x < d.regionWidth_; ++x) out[x] = uint8_t(ClampByte(out[x] + 2 * in[x]));
  }
}

template <uint32_t kBytes, bool kAlpha>
void ZAFTUDecoder::StoreColourLossy(ZAFTUDecoder& d) {
  const uint32_t width = d.GetMacroBlockRowWidth(), planeBytes = 16 * width;
  const uint32_t whole = d.regionWidth_ & ~7u;
  const __m128i zero = _mm_setzero_si128(), keep = _mm_set1_epi32(int32_t(0xFF000000u));
  for (uint32_t y = 0; y < d.regionHeight_; ++y) {
    const uint8_t* luma = d.macroBlockRow_ + size_t(y) * width;
    const int8_t* cb = reinterpret_cast<const int8_t*>(luma + planeBytes);
    const int8_t* cr = reinterpret_cast<const int8_t*>(luma + 2 * planeBytes);
    const uint8_t* alpha = luma + 3 * planeBytes;
    uint8_t* out = d.destination_ + intptr_t(d.destinationStride_) * y;
    // Eight pixels a step: blue, green, red saturated to bytes, then the alpha or the kept byte (or
    // none for three bytes a pixel).
    for (uint32_t x = 0; x < whole; x += 8, out += 8 * kBytes) {
      __m128i b, g, r;
      ColourWords(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero),
                  SignedWords(cb + x), SignedWords(cr + x), &b, &g, &r);
      const __m128i a = kAlpha ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + x)) : zero;
      const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
      const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), a);
      __m128i* p = reinterpret_cast<__m128i*>(out);
      __m128i low = _mm_unpacklo_epi16(bg, ra), high = _mm_unpackhi_epi16(bg, ra);
      if (kBytes == 3) {
        StoreThree(out, low);
        StoreThree(out + 12, high);
        continue;
      }
      if (!kAlpha) {
        low = _mm_or_si128(low, _mm_and_si128(_mm_loadu_si128(p), keep));
        high = _mm_or_si128(high, _mm_and_si128(_mm_loadu_si128(p + 1), keep));
      }
      _mm_storeu_si128(p, low);
      _mm_storeu_si128(p + 1, high);
    }
    for (uint32_t x = whole; x < d.regionWidth_; ++x, out += kBytes) {
      const int32_t l = luma[x], b = cb[x], r = cr[x];
      out[0] = uint8_t(ClampByte(l + ((7 * b) >> 2)));
      out[1] = uint8_t(ClampByte(l - ((3 * b + 6 * r) >> 3)));
      out[2] = uint8_t(ClampByte(l + ((3 * r) >> 1)));
      if (kAlpha) out[3] = alpha[x];
    }
  }
}

template <uint32_t kBytes, bool kAlpha>
void ZAFTUDecoder::AddColourLossy(ZAFTUDecoder& d) {
  const uint32_t width = d.GetMacroBlockRowWidth(), planeBytes = 16 * width;
  for (uint32_t y = 0; y < d.regionHeight_; ++y) {
    uint8_t* out = d.destination_ + intptr_t(d.destinationStride_) * y;
    d.PredictRow(y, out);
    const int8_t* luma = reinterpret_cast<const int8_t*>(d.macroBlockRow_ + size_t(y) * width);
    const int8_t* cb = luma + planeBytes;
    const int8_t* cr = luma + 2 * planeBytes;
    const int8_t* alpha = luma + 3 * planeBytes;
    const uint32_t whole = d.regionWidth_ & ~7u;
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    // Eight pixels a step: residuals saturated to -128..127, doubled and added with saturation.
    for (; x < whole; x += 8, out += 8 * kBytes) {
      __m128i b, g, r;
      ColourWords(SignedWords(luma + x), SignedWords(cb + x), SignedWords(cr + x), &b, &g, &r);
      auto doubled = [](__m128i v) {
        v = _mm_srai_epi16(_mm_unpacklo_epi8(_mm_packs_epi16(v, v), _mm_packs_epi16(v, v)), 8);
        return _mm_add_epi16(v, v);
      };
      b = doubled(b), g = doubled(g), r = doubled(r);
      const __m128i a = kAlpha ? _mm_add_epi16(SignedWords(alpha + x), SignedWords(alpha + x)) : zero;
      const __m128i bgLow = _mm_unpacklo_epi16(b, g), raLow = _mm_unpacklo_epi16(r, a);
      const __m128i bgHigh = _mm_unpackhi_epi16(b, g), raHigh = _mm_unpackhi_epi16(r, a);
      const __m128i add[4] = {_mm_unpacklo_epi32(bgLow, raLow), _mm_unpackhi_epi32(bgLow, raLow),
                              _mm_unpacklo_epi32(bgHigh, raHigh), _mm_unpackhi_epi32(bgHigh, raHigh)};
      __m128i* p = reinterpret_cast<__m128i*>(out);
      for (int h = 0; h < 2; ++h) {
        // Three bytes a pixel widen to four, the fourth 0 with nothing added to it.
        const __m128i t = kBytes == 3 ? LoadThree(out + 12 * h) : _mm_loadu_si128(p + h);
        const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), add[2 * h]);
        const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), add[2 * h + 1]);
        if (kBytes == 3) {
          StoreThree(out + 12 * h, _mm_packus_epi16(low, high));
        } else {
          _mm_storeu_si128(p + h, _mm_packus_epi16(low, high));
        }
      }
    }
    for (; x < d.regionWidth_; ++x, out += kBytes) {
      const int32_t l = luma[x], b = cb[x], r = cr[x];
      out[0] = uint8_t(ClampByte(out[0] + 2 * ClampSigned(l + ((7 * b) >> 2))));
      out[1] = uint8_t(ClampByte(out[1] + 2 * ClampSigned(l - ((3 * b + 6 * r) >> 3))));
      out[2] = uint8_t(ClampByte(out[2] + 2 * ClampSigned(l + ((3 * r) >> 1))));
      if (kAlpha) out[3] = uint8_t(ClampByte(out[3] + 2 * alpha[x]));
    }
  }
  d.currentRecords_ += d.macroBlocksAcross_;
}

int32_t ZAFTUDecoder::DecodeLossyImage(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags) {
  const int32_t result = DecodeLossyFrame(target, context, flags);
  SetTransformation(info_.transformation);
  return result;
}

int32_t ZAFTUDecoder::DecodeLossyFrame(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags) {
  context->ResetInput();
  const uint32_t codeId = context->GetBits(8), options = context->GetBits(8);
  const uint32_t override = context->GetBits(8);
  context->GetBits(8);
  if ((flags & kFullDetail) != 0) flags &= ~kReducedDetail;
  SetTransformation(override == 1 ? ZAFImageInfoHeader::kCosineTransform : info_.transformation);
  const bool lapped = transformation_ == ZAFImageInfoHeader::kLappedTransform;
  const bool difference = (flags & kDifferenceFrame) != 0;
  destination_ = target->pPixels;
  targetPixels_ = target->pPixels;
  destinationStride_ = target->nStride;
  destinationBytes_ = uint32_t(target->nBitsPerPixel) / 8;
  regionWidth_ = uint32_t(target->nWidth);
  regionHeight_ = uint32_t(target->nHeight);
  frameFlags_ = flags;
  const StoreFunction store = GetStoreFunction(info_.formatType, target->nBitsPerPixel, flags);
  if (store == nullptr || !TargetFits(target, flags & ~kBlockReduced)) return 1;
  if (context->GetBit() != 0 || codeId != kLossyCodeId) return 1;
  tree_->Initialize();
  if (context->PrepareHuffmanDecoder(0) != 0) return 1;
  factorParameter_[0] = factorParameter_[1] = kNoParameter;
  for (uint32_t k = 0; k < 128; ++k) {
    const int32_t symbol = context->DecodeHuffmanSymbol(tree_);
    if (symbol < 0 || symbol > 255) return 1;
    quantisation_[k] = uint8_t(symbol);
  }
  const uint32_t grid = blocksPerRow_ * blocksPerColumn_;
  context->BeginGammaRuns();
  if (context->DecodeGammaBytes(macroBlockParameters_, 2 * grid) < 2 * grid) return 1;
  const uint32_t macroBlocks = macroBlocksAcross_ * macroBlocksDown_;
  if ((options & kMotionTables) != 0) {
    context->BeginGammaRuns();
    if (context->DecodeGammaBytes(macroBlockTypes_, macroBlocks) < macroBlocks) return 1;
    context->BeginGammaRuns();
    if (context->DecodeGammaBytes(motionVectors_, 4 * macroBlocks) < 4 * macroBlocks) return 1;
  } else {
    // Without tables a difference frame copies the first reference; a key frame predicts nothing.
    std::memset(macroBlockTypes_, difference ? 1 : 0, macroBlocks);
    std::memset(motionVectors_, 0, 4 * size_t(macroBlocks));
  }
  if (difference) {
    // A first reference of another size or depth than the target is refused; without one the
    // target serves for this frame.
    const ImageBufferView* first = reference1_;
    auto adopt = [&](const ImageBufferView* source, ImageBufferView* view) {
      std::memcpy(view, source, sizeof *view);
      view->nSize = IMAGE_VIEW_KIND;
      if ((info_.height < 0) != ((flags & kInvertRows) != 0)) Reverse(view);
      return view->pPixels != nullptr && view->nWidth == target->nWidth && view->nHeight == target->nHeight &&
             view->nBitsPerPixel == target->nBitsPerPixel;
    };
    if (first != nullptr) {
      if (!adopt(first, &frameReference1_)) return 1;
    } else {
      std::memcpy(&frameReference1_, target, sizeof frameReference1_);
    }
    if (reference2_ != nullptr && !adopt(reference2_, &frameReference2_)) return 1;
    BuildMotionRecords();
    currentRecords_ = predictionRecords_;
  }
  const uint32_t across = blocksPerRow_;
  if (lapped) std::memset(verticalLappedState_, 0, size_t(across) * 512 * sizeof(int16_t));
  const uint32_t rowSymbols = 64 * blocksPerMacroBlock_ * across;
  const uint32_t height = uint32_t(target->nHeight);
  uint32_t progress[4] = {};
  for (uint32_t i = 0; i < blocksPerColumn_; ++i) {
    if (lapped) std::memset(horizontalLappedState_, 0, 512 * sizeof(int16_t));
    if (context->DecodeBytes(lossySymbols_, rowSymbols) < rowSymbols) return 1;
    for (uint32_t j = 0; j < across; ++j) {
      DequantizeMacroBlock(lossySymbols_ + size_t(j) * 64 * blocksPerMacroBlock_,
                           macroBlockParameters_ + 2 * (size_t(i) * across + j));
      if (lapped) {
        InverseLOTMacroBlock(verticalLappedState_ + size_t(j) * 512);
      } else {
        InverseDCTMacroBlock();
      }
      ConvertMacroBlock(j, i, flags);
      if (const int32_t stop = OnProgress(i, j, progress); stop != 0) return stop;
    }
    if (i > 0 || !lapped) {
      const uint32_t top = 16 * (lapped ? i - 1 : i);
      regionHeight_ = height - top < 16 ? height - top : 16;
      store(*this);
      destination_ += intptr_t(destinationStride_) * 16;
    }
  }
  if ((flags & (kReducedDetail | kNoSmoothing)) != 0) {
    smoothingTarget_ = nullptr;
  } else if ((options & kSmoothIntoTarget) != 0 || (flags & kForceSmoothing) != 0) {
    if (smoothingTarget_ != nullptr && smoothingTarget_->pPixels == target->pPixels) {
      // A frame smoothed into its own buffer is smoothed in place.
      SmoothImageBuffer(target, nullptr, nullptr);
    } else if (smoothingTarget_ != nullptr) {
      ImageBufferView smoothed;
      std::memcpy(&smoothed, smoothingTarget_, sizeof smoothed);
      smoothed.nSize = IMAGE_VIEW_KIND;
      if ((info_.height < 0) != ((flags & kInvertRows) != 0)) Reverse(&smoothed);
      SmoothImageBuffer(&smoothed, target, nullptr);
    }
  } else if ((options & kSmoothUnpredicted) != 0) {
    SmoothImageBuffer(target, nullptr, macroBlockTypes_);
    smoothingTarget_ = nullptr;
  } else {
    smoothingTarget_ = nullptr;
  }
  return 0;
}
