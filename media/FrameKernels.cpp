/*
 * Compares, combines and smooths pixel buffers row by row, keeping no state between calls. Each
 * public function checks its images first, then finds every row through Row; most add 16-byte SSE
 * steps with a scalar loop for the bytes left over. HalvedFrameDifference leaves signed bytes
 * without a bias, while ApplyDifferenceFrame subtracts 128 from what it reads, so 128 must be
 * added to each byte in between. Smoothing alone needs working memory, three filtered rows that
 * let it run in place.
 */
#include "media/FrameKernels.h"

#include <emmintrin.h>

#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/Processor.h"

namespace {

bool UseSse() { return (ProcessorFlags & PROCESSOR_SSE) != 0; }

bool SameSize(const ImageBufferView* a, const ImageBufferView* b) {
  return a->nWidth == b->nWidth && a->nHeight == b->nHeight;
}

bool Is24Or32(const ImageBufferView* a) { return a->nBitsPerPixel == 24 || a->nBitsPerPixel == 32; }

// The product is computed at pointer width, and a negative stride steps backwards: stride -320 at
// row 2 lands 640 bytes before pPixels.
uint8_t* Row(const ImageBufferView* image, int32_t y) { return image->pPixels + intptr_t(image->nStride) * y; }

// A negative size counts as 0, so the unsigned loops do nothing instead of running over a huge
// wrapped count.
uint32_t Width(const ImageBufferView* image) { return image->nWidth > 0 ? uint32_t(image->nWidth) : 0; }
uint32_t Height(const ImageBufferView* image) { return image->nHeight > 0 ? uint32_t(image->nHeight) : 0; }

uint8_t Clamp(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int32_t CopyImageBuffer(ImageBufferView* destination, const ImageBufferView* source) {
  if (destination == nullptr || source == nullptr || !SameSize(destination, source) || !Is24Or32(destination) ||
      !Is24Or32(source))
    return 1;
  const uint32_t width = Width(destination), height = Height(destination);
  const uint32_t to = uint32_t(destination->nBitsPerPixel) / 8, from = uint32_t(source->nBitsPerPixel) / 8;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = Row(destination, int32_t(y));
    if (source->pPixels == nullptr) {
      FillBytes(out, 0, size_t(width) * from);
      continue;
    }
    const uint8_t* in = Row(source, int32_t(y));
    // Only the pixels of the row are moved, not the whole stride, because in a view the bytes
    // after them can belong to the larger image.
    if (to == from) {
      MoveBytes(out, in, size_t(width) * to);
    } else {
      for (uint32_t x = 0; x < width; ++x, out += to, in += from) out[0] = in[0], out[1] = in[1], out[2] = in[2];
    }
  }
  return 0;
}

// Writing over a source works because each position is read from both sources before it is stored,
// and no later position needs the old value.
int32_t AverageFrames(ImageBufferView* destination, const ImageBufferView* first, const ImageBufferView* second) {
  if (destination == nullptr || first == nullptr || second == nullptr || !SameSize(destination, first) ||
      !SameSize(destination, second) || !Is24Or32(destination) || !Is24Or32(first) || !Is24Or32(second))
    return 1;
  const uint32_t width = Width(destination), height = Height(destination);
  const uint32_t d = uint32_t(destination->nBitsPerPixel) / 8, a = uint32_t(first->nBitsPerPixel) / 8,
                 b = uint32_t(second->nBitsPerPixel) / 8;
  const bool same = d == a && d == b;
  const uint32_t channels = d == 4 && a == 4 && b == 4 ? 4 : 3;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = Row(destination, int32_t(y));
    const uint8_t* p = Row(first, int32_t(y));
    const uint8_t* q = Row(second, int32_t(y));
    if (same) {
      // The whole row at once: three or four bytes a pixel alike.
      const uint32_t n = width * d;
      uint32_t i = 0;
      if (UseSse()) {
        // The lowest bit of u ^ v is set just when the sum is odd, which is when _mm_avg_epu8
        // rounds up. For 5 and 2 it gives 4, less 1 is 3, the same as the scalar (5 + 2) >> 1, so
        // both loops agree.
        const __m128i one = _mm_set1_epi8(1);
        for (; i + 16 <= n; i += 16) {
          const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
          // The rounded-up average less the rounding: floor((u + v) / 2).
          const __m128i r = _mm_sub_epi8(_mm_avg_epu8(u, v), _mm_and_si128(_mm_xor_si128(u, v), one));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
        }
      }
      for (; i < n; ++i) out[i] = uint8_t((p[i] + q[i]) >> 1);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x, out += d, p += a, q += b)
      for (uint32_t c = 0; c < channels; ++c) out[c] = uint8_t((p[c] + q[c]) >> 1);
  }
  return 0;
}

// The subtraction wraps and does not saturate, so nothing is lost: 10 - 20 is stored as 246, and
// adding 20 modulo 256 gives 10 again. The vector and scalar loops wrap alike.
int32_t FrameDifference(ImageBufferView* image, const ImageBufferView* reference) {
  if (image == nullptr || reference == nullptr || !SameSize(image, reference) || !Is24Or32(image) ||
      image->nBitsPerPixel != reference->nBitsPerPixel)
    return 1;
  const uint32_t n = Width(image) * uint32_t(image->nBitsPerPixel) / 8;
  for (uint32_t y = 0; y < Height(image); ++y) {
    uint8_t* out = Row(image, int32_t(y));
    const uint8_t* in = Row(reference, int32_t(y));
    uint32_t i = 0;
    if (UseSse()) {
      for (; i + 16 <= n; i += 16) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(u, v));
      }
    }
    for (; i < n; ++i) out[i] = uint8_t(out[i] - in[i]);
  }
  return 0;
}

// Unhalved differences lie in -255 to 255, so a step between two of them is at most 510 and the
// refusal value 512 cannot be mistaken for a measurement.
uint32_t HalvedFrameDifference(ImageBufferView* image, const ImageBufferView* reference) {
  if (image == nullptr || reference == nullptr || !SameSize(image, reference) || !Is24Or32(image) ||
      image->nBitsPerPixel != reference->nBitsPerPixel)
    return 512;
  const uint32_t step = uint32_t(image->nBitsPerPixel) / 8;
  // This limits the measure only; the fourth byte of a 32-bit pixel is halved with or without the
  // alpha flag.
  const uint32_t measured = step == 4 && (image->nFormatType & IMAGE_FORMAT_ALPHA) != 0 ? 4 : 3;
  // Starts at 0 and is not reset for a new row. The first pixel is therefore measured by its own
  // difference, and the first pixel of each later row against the last pixel of the row before.
  int32_t previous[4] = {0, 0, 0, 0};
  uint32_t largest = 0;
  for (uint32_t y = 0; y < Height(image); ++y) {
    uint8_t* out = Row(image, int32_t(y));
    const uint8_t* in = Row(reference, int32_t(y));
    for (uint32_t x = 0; x < Width(image); ++x, out += step, in += step) {
      for (uint32_t c = 0; c < step; ++c) {
        const int32_t d = int32_t(out[c]) - int32_t(in[c]);
        // The division truncates toward zero and the result lies in -127 to 127, so it fits a
        // signed byte: -5 becomes -2, stored as 254. The full difference d is kept for the
        // measure.
        out[c] = uint8_t(int8_t(d / 2));
        if (c < measured) {
          const int32_t change = d > previous[c] ? d - previous[c] : previous[c] - d;
          if (uint32_t(change) > largest) largest = uint32_t(change);
          previous[c] = d;
        }
      }
    }
  }
  return largest;
}

// A stored 128 means no change. With base 100, a stored 140 gives 100 + 24 = 124, and a stored 0
// gives -156, clamped to 0. Unless both images have 32 bits, the fourth byte of a 32-bit image
// stays as it is.
int32_t ApplyDifferenceFrame(ImageBufferView* image, const ImageBufferView* base) {
  if (image == nullptr || base == nullptr || !SameSize(image, base) || !Is24Or32(image) || !Is24Or32(base)) return 1;
  const uint32_t width = Width(image);
  const uint32_t i = uint32_t(image->nBitsPerPixel) / 8, b = uint32_t(base->nBitsPerPixel) / 8;
  const bool both32 = i == 4 && b == 4;
  const uint32_t channels = both32 ? 4 : 3;
  for (uint32_t y = 0; y < Height(image); ++y) {
    uint8_t* out = Row(image, int32_t(y));
    const uint8_t* from = base->pPixels != nullptr ? Row(base, int32_t(y)) : nullptr;
    uint32_t x = 0;
    if (both32 && from != nullptr && UseSse() && width % 2 == 0) {
      // Two pixels per half register in 16-bit lanes: base + 2 stored - 256, packed with saturation.
      const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(256);
      // The lanes range from -256 to 509, well inside 16 bits, and _mm_packus_epi16 limits them to
      // 0 to 255 just as Clamp does. Both paths thus give the same pixels, and the scalar loop can
      // finish the two pixels left when the width is not a multiple of 4.
      for (; x + 4 <= width; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 4 * x));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * x));
        const __m128i low = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero),
                                                        _mm_slli_epi16(_mm_unpacklo_epi8(s, zero), 1)), bias);
        const __m128i high = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(p, zero),
                                                         _mm_slli_epi16(_mm_unpackhi_epi8(s, zero), 1)), bias);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(low, high));
      }
    }
    for (; x < width; ++x) {
      uint8_t* pixel = out + size_t(x) * i;
      for (uint32_t c = 0; c < channels; ++c) {
        const int32_t origin = from != nullptr ? from[size_t(x) * b + c] : 0;
        pixel[c] = Clamp(origin + 2 * (int32_t(pixel[c]) - 128));
      }
    }
  }
  return 0;
}

uint32_t SumAbsoluteDifference(const ImageBufferView* first, const ImageBufferView* second) {
  if (first == nullptr || second == nullptr || !SameSize(first, second) || !Is24Or32(first) || !Is24Or32(second))
    return 0x7FFFFFFF;
  const uint32_t a = uint32_t(first->nBitsPerPixel) / 8, b = uint32_t(second->nBitsPerPixel) / 8;
  const uint32_t width = Width(first);
  const bool vector = UseSse() && a == b;
  // Kept in 64 bits because a pixel can add 765, so an image of about 5.6 million pixels could
  // overflow 32 bits.
  uint64_t sum = 0;
  for (uint32_t y = 0; y < Height(first); ++y) {
    const uint8_t* p = Row(first, int32_t(y));
    const uint8_t* q = Row(second, int32_t(y));
    uint32_t x = 0;
    if (vector) {
      // Sixteen bytes a step; the fourth byte of 32-bit pixels is masked out of both.
      const __m128i keep = a == 4 ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi8(-1);
      const uint32_t pixelsPerStep = a == 4 ? 4 : 5;  // 24 bits: five whole pixels of the 16 bytes
      // Clears the sixteenth byte, which already belongs to the sixth pixel; that pixel is counted
      // in the next step or in the scalar loop.
      const __m128i keep24 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
      __m128i total = _mm_setzero_si128();
      // A 24-bit step loads 16 bytes but uses 15, so one more pixel must exist for the load to
      // stay inside the row. At width 12 the steps start at pixels 0 and 5, and the scalar loop
      // takes pixels 10 and 11.
      for (; x + pixelsPerStep + 1 <= width; x += pixelsPerStep) {
        const __m128i mask = a == 4 ? keep : keep24;
        const __m128i u = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(x) * a)), mask);
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + size_t(x) * a)), mask);
        total = _mm_add_epi64(total, _mm_sad_epu8(u, v));
      }
      // _mm_sad_epu8 leaves one sum in each 64-bit half, so both halves are added.
      sum += uint64_t(_mm_cvtsi128_si64(total)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    }
    for (; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        const int32_t d = int32_t(p[size_t(x) * a + c]) - int32_t(q[size_t(x) * b + c]);
        sum += uint32_t(d < 0 ? -d : d);
      }
  }
  // The cap keeps 0x7FFFFFFF free to mean a refused pair alone.
  return sum > 0x7FFFFFFEu ? 0x7FFFFFFEu : uint32_t(sum);
}

namespace {

// avg(a, b): halves rounded down (plain form) or up (SSE form).
template <bool kRoundUp>
inline uint8_t Average(uint32_t a, uint32_t b) {
  // 3 and 4 give 3 rounded down and 4 rounded up. The upward form matches _mm_avg_epu8, which the
  // scalar tails of the SSE loops depend on.
  return uint8_t((a + b + (kRoundUp ? 1 : 0)) >> 1);
}

// One row across, four bytes a pixel: out[x] = avg(in[x], avg(in[x - 1], in[x + 1])), edges kept.
template <bool kRoundUp>
void FilterAcross(uint8_t* out, const uint8_t* in, uint32_t width) {
  // Needs a width of at least 2 and an output apart from the input, since in[i - 4] must still
  // hold its unfiltered value. Neighbours 10 and 41 around 20 give avg(10, 41) = 25 and then
  // avg(20, 25) = 22; rounded up, they give 26 and 23.
  std::memcpy(out, in, 4);
  std::memcpy(out + size_t(width - 1) * 4, in + size_t(width - 1) * 4, 4);
  for (uint32_t i = 4; i < (width - 1) * 4; ++i) out[i] = Average<kRoundUp>(in[i], Average<kRoundUp>(in[i - 4], in[i + 4]));
}

void FilterAcrossSse(uint8_t* out, const uint8_t* in, uint32_t width) {
  std::memcpy(out, in, 4);
  std::memcpy(out + size_t(width - 1) * 4, in + size_t(width - 1) * 4, 4);
  const uint32_t end = (width - 1) * 4;
  uint32_t i = 4;
  // The load on the right ends at byte i + 20, which is at most end + 4, the end of the row, so
  // nothing past the last pixel is read.
  for (; i + 16 <= end; i += 16) {
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 4));
    const __m128i mid = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(mid, _mm_avg_epu8(left, right)));
  }
  for (; i < end; ++i) out[i] = Average<true>(in[i], Average<true>(in[i - 4], in[i + 4]));
}

template <bool kRoundUp>
void FilterDown(uint8_t* out, const uint8_t* above, const uint8_t* mid, const uint8_t* below, uint32_t n) {
  uint32_t i = 0;
  // Only the upward form may take vector steps, because _mm_avg_epu8 would change the results of
  // the form that rounds down.
  if (kRoundUp) {
    for (; i + 16 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(m, _mm_avg_epu8(a, b)));
    }
  }
  for (; i < n; ++i) out[i] = Average<kRoundUp>(mid[i], Average<kRoundUp>(above[i], below[i]));
}

// Smooths the region of width x height pixels at (x0, y0) from the source into the destination. The
// three row buffers hold the horizontally filtered rows above, at and below the row written.
template <bool kRoundUp>
void SmoothRegion(ImageBufferView* destination, const ImageBufferView* source, uint32_t x0, uint32_t y0,
                  uint32_t width, uint32_t height, uint8_t* buffers[3], bool sse) {
  auto across = [&](uint8_t* out, uint32_t y) {
    const uint8_t* in = Row(source, int32_t(y0 + y)) + size_t(x0) * 4;
    // A masked region can be one pixel wide, such as the last block of an image 17 pixels wide. It
    // has no neighbours inside the region and is copied.
    if (width < 2) {
      std::memcpy(out, in, size_t(width) * 4);
    } else if (sse) {
      FilterAcrossSse(out, in, width);
    } else {
      FilterAcross<kRoundUp>(out, in, width);
    }
  };
  const size_t bytes = size_t(width) * 4;
  uint8_t* above = buffers[0];
  uint8_t* mid = buffers[1];
  uint8_t* below = buffers[2];
  across(mid, 0);
  if (height > 1) across(below, 1);
  // Every source row is filtered into a buffer before the destination row over it is written.
  std::memcpy(Row(destination, int32_t(y0)) + size_t(x0) * 4, mid, bytes);
  // The buffers rotate: the old middle row becomes the one above, the row below becomes the
  // middle, and the freed buffer takes source row y + 1. In place, only rows before y have been
  // overwritten by then, so row y + 1 is still unfiltered. With height 3, row 1 is built from
  // filtered rows 0, 1 and 2, and row 2 is then copied from its buffer.
  for (uint32_t y = 1; y < height; ++y) {
    uint8_t* spare = above;
    above = mid;
    mid = below;
    below = spare;
    uint8_t* out = Row(destination, int32_t(y0 + y)) + size_t(x0) * 4;
    if (y + 1 < height) {
      across(below, y + 1);
      if (sse) {
        FilterDown<true>(out, above, mid, below, uint32_t(bytes));
      } else {
        FilterDown<kRoundUp>(out, above, mid, below, uint32_t(bytes));
      }
    } else {
      std::memcpy(out, mid, bytes);
    }
  }
}

}  // namespace

int32_t SmoothImageBuffer(ImageBufferView* destination, const ImageBufferView* source, const uint8_t* mask) {
  if (destination == nullptr) return 1;
  if (destination->nBitsPerPixel != 32 || destination->nWidth < 2 || destination->nHeight < 2)
    return source != nullptr ? CopyImageBuffer(destination, source) : 0;
  // From here on a null source or a mask means in-place work, with the destination read as its own
  // source.
  if (mask != nullptr || source == nullptr) source = destination;
  if (!SameSize(destination, source) || source->nBitsPerPixel != 32 || source->pPixels == nullptr) return 1;
  const uint32_t width = Width(destination), height = Height(destination);
  // Sized for the full image width. No masked region is wider, so the same three rows serve them
  // all.
  const size_t rowBytes = (size_t(width) * 4 + 15) & ~size_t(15);
  uint8_t* memory = static_cast<uint8_t*>(GlobalAllocate(rowBytes * 3));
  if (memory == nullptr) return 1;
  uint8_t* buffers[3] = {memory, memory + rowBytes, memory + 2 * rowBytes};
  const bool sseForm = UseSse();
  // The form is chosen per region. In an image of odd width, a masked run that reaches the right
  // edge takes the plain form while the others can take the SSE form, so the rounding may differ
  // between them.
  auto smooth = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    // The vector forms take even widths only; odd widths always take the plain form.
    if (sseForm && w % 2 == 0) {
      SmoothRegion<true>(destination, source, x0, y0, w, h, buffers, true);
    } else {
      SmoothRegion<false>(destination, source, x0, y0, w, h, buffers, false);
    }
  };
  if (mask == nullptr) {
    smooth(0, 0, width, height);
  } else {
    // The mask holds this many bytes for each block row, counting a partial block at the right
    // edge: width 40 needs 3.
    const uint32_t across = (width + 15) / 16;
    for (uint32_t band = 0; band * 16 < height; ++band) {
      // The last band may be lower than 16 rows: height 40 gives bands of 16, 16 and 8. Each band
      // is smoothed apart, so its first and last rows get the horizontal pass only.
      const uint32_t y0 = band * 16, h = height - y0 < 16 ? height - y0 : 16;
      const uint8_t* row = mask + size_t(band) * across;
      for (uint32_t j = 0; j < across;) {
        if (row[j] != 0) {
          ++j;
          continue;
        }
        // Neighbouring zero blocks join into one region, so the filter runs across the borders
        // between them but reads nothing outside the run. At width 60, mask bytes 0, 0, 1, 0 give
        // pixels 0 to 31 and 48 to 59; the last run is cut at the image width.
        uint32_t end = j;
        while (end < across && row[end] == 0) ++end;
        const uint32_t x0 = j * 16, x1 = end * 16 < width ? end * 16 : width;
        smooth(x0, y0, x1 - x0, h);
        j = end;
      }
    }
  }
  GlobalFree(memory);
  return 0;
}
