// Helpers of the lossy encoder tests: lossy image information from a preset, one frame coded into
// bytes and decoded back, a photograph-like test scene and the PSNR of two images.
#pragma once
#include <cmath>
#include <cstdint>

#include "ZAFTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "media/ZAFTUDecoder.h"
#include "media/ZAFTUEncoder.h"

// Carries a picture through a lossy round trip so that a test can measure the loss. LossyInfo
// fills a header and parameters from a preset, EncodeFrame codes an image with the caller's
// encoder, and DecodeFrame rebuilds pixels with a new decoder made from the header. FillScene can
// supply the source, and Psnr compares it with the result.
inline ZAFImageInfoHeader LossyInfo(int32_t preset, int32_t width, int32_t height, uint32_t bits, uint32_t format,
                             ZAFTUEncodeParameters* parameters) {
  ZAFImageInfoHeader info = LosslessInfo(width, height, bits, -1, format, 3);
  ZAFTUEncoder::ApplyPreset(preset, parameters, &info);
  return info;
}

// EncodeImage's result goes to *result and the bytes are returned whatever it is, so check *result
// first.
inline Bytes EncodeFrame(ZAFTUEncoder& encoder, const ImageBufferView* image, uint32_t flags, int32_t* result) {
  EMemoryFile out;
  out.Create(0x1000);
  ZAFTUEncodeContext context(0x1000);
  context.AttachOutputFile(&out);
  *result = encoder.EncodeImage(image, &context, flags);
  const uint8_t* p = out.GetBuffer();
  return p == nullptr ? Bytes() : Bytes(p, p + out.GetLength());
}

inline int32_t DecodeFrame(const ZAFImageInfoHeader& info, const Bytes& body, ImageBufferView* target) {
  ZAFTUDecoder decoder;
  if (decoder.Initialize(info) != 0) return -1;
  EMemoryFile in;
  in.Open(body.data(), uint32_t(body.size()));
  ZAFTUDecodeContext context(0x1000);
  context.AttachInputFile(&in);
  return decoder.DecodeImage(target, &context, 0);
}

// Smooth shapes with some texture, as a photograph has them.
inline void FillScene(ImageBuffer* image, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 7;
  const int32_t bytes = image->nBitsPerPixel / 8;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    uint8_t* row = image->pPixels + intptr_t(image->nStride) * y;
    for (int32_t x = 0; x < image->nWidth; ++x) {
      state = state * 1103515245u + 12345u;
      // The top three bits give 0 to 7, so the noise is -4 to 3, shared by the bytes of one pixel.
      const int32_t noise = int32_t(state >> 29) - 4;
      for (int32_t k = 0; k < bytes; ++k) {
        // The waves span 48 to 208 and the checks add 0 or 20, so with noise s stays within 44 to
        // 231.
        const double v = 128 + 80 * std::sin(x * 0.11 + k) * std::cos(y * 0.07 - k) + ((x / 9 + y / 13) % 2) * 20;
        const int32_t s = int32_t(v) + noise;
        row[x * bytes + k] = uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
      }
    }
  }
}

// The size comes from a alone, so b must be at least as large.
inline double Psnr(const ImageBufferView* a, const ImageBufferView* b, int32_t compareBytes) {
  double sum = 0;
  uint64_t n = 0;
  const int32_t ab = a->nBitsPerPixel / 8, bb = b->nBitsPerPixel / 8;
  for (int32_t y = 0; y < a->nHeight; ++y)
    for (int32_t x = 0; x < a->nWidth; ++x)
      for (int32_t k = 0; k < compareBytes; ++k, ++n) {
        const double d = double(a->pPixels[intptr_t(a->nStride) * y + x * ab + k]) -
                         double(b->pPixels[intptr_t(b->nStride) * y + x * bb + k]);
        sum += d * d;
      }
  // A zero sum gives 99 instead of a division by zero; a mean square error of 65.025 gives 30.
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}
