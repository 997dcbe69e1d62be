// The lossy code writes the same bytes whatever forms of its kernels run: digests of key frames of
// every preset (some with the rate control's second pass), difference frames after a motion
// analysis, and images of every depth, odd sizes and both height signs, pinned from the encoder
// before it had its SSE forms, under the detected processor and with every variant bit cleared.
#include <gtest/gtest.h>

#include "base/MemoryFile.h"
#include "base/Processor.h"
#include "graphics/ImageBuffer.h"
#include "media/EntropyEncodeContext.h"
#include "media/ZAFTUEncoder.h"

namespace {

struct DigestCase {
  int32_t preset;
  uint32_t format;
  int32_t bits, width, height;
  int32_t picture;  // 0 colour ramps with noise, 1 grey, 2 hard edges
  int32_t rate;     // 0 none, 1 floor above the size, 2 ceiling below it
  bool difference;
};

uint32_t DigestNext(uint32_t& x) { return x = x * 1664525u + 1013904223u; }

void DigestFill(ImageBuffer* image, int32_t picture, int32_t ox, int32_t oy) {
  uint32_t state = 7;
  const int32_t bytes = image->nBitsPerPixel / 8;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    uint8_t* row = image->pPixels + intptr_t(image->nStride) * y;
    for (int32_t i = 0; i < image->nWidth; ++i) {
      const int32_t noise = int32_t(DigestNext(state) >> 29) - 4;
      const int32_t u = i + ox, v = y + oy;
      for (int32_t k = 0; k < bytes; ++k) {
        int32_t value;
        if (picture == 1) {
          value = (u * 3 + v * 2) % 200 + 20 + noise;
        } else if (picture == 2) {
          value = (u / 7 + v / 5) % 2 != 0 ? 250 - 30 * k : 10 + 20 * k;
        } else {
          value = ((u * (5 + k) + v * (3 + 2 * k)) % 256 + ((u / 9 + v / 11) % 2) * 40) / 2 + 40 + noise;
        }
        row[i * bytes + k] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
}

// Codes the case and returns the FNV-1a digest of the frame's bytes (0 when the encoder fails).
uint64_t DigestOf(const DigestCase& c) {
  ZAFImageInfoHeader info{};
  info.formatType = c.format;
  info.width = c.width;
  info.height = c.height;
  info.bitsPerPixel = uint32_t(c.bits);
  ZAFTUEncodeParameters parameters;
  ZAFTUEncoder::ApplyPreset(c.preset, &parameters, &info);
  if (c.rate == 1) parameters.sizeFloor = 100000, parameters.sizeCeiling = 200000;
  if (c.rate == 2) parameters.sizeFloor = 10, parameters.sizeCeiling = 100;
  ZAFTUEncoder encoder;
  if (encoder.Initialize(info) != 0) return 0;
  encoder.SetParameters(parameters);
  const int32_t height = c.height < 0 ? -c.height : c.height;
  ImageBuffer* image = CreateImageBuffer(1, c.width, height, c.bits, 0);
  DigestFill(image, c.picture, 0, 0);
  uint32_t flags = 0;
  if (c.difference) {
    ImageBuffer* reference = CreateImageBuffer(1, c.width, height, c.bits, 0);
    DigestFill(reference, c.picture, 3, 1);
    uint32_t measure = 0;
    const int32_t analysed = encoder.AnalyzeMotion(image, reference, &measure, nullptr);
    ReleaseImageBuffer(reference);
    if (analysed != 0) {
      ReleaseImageBuffer(image);
      return 0;
    }
    flags = ZAFTUEncoder::kDifferenceFrame;
  }
  EMemoryFile out;
  out.Create(0x1000);
  ZAFTUEncodeContext context(0x1000);
  context.AttachOutputFile(&out);
  const int32_t result = encoder.EncodeImage(image, &context, flags);
  ReleaseImageBuffer(image);
  if (result != 0) return 0;
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < out.GetLength(); ++i) h = (h ^ out.GetBuffer()[i]) * 1099511628211ull;
  return h;
}

const DigestCase kDigestCases[] = {
    {0, 1, 32, 100, 37, 0, 0, false}, {1, 1, 32, 100, 37, 0, 0, false}, {2, 1, 32, 100, 37, 0, 0, false},
    {3, 1, 32, 100, 37, 0, 0, false}, {4, 1, 32, 100, 37, 0, 0, false}, {5, 1, 32, 100, 37, 0, 0, false},
    {6, 1, 32, 100, 37, 0, 0, false}, {2, 1, 32, 100, 37, 0, 1, false}, {5, 1, 32, 100, 37, 0, 2, false},
    {0, 1, 32, 48, 48, 0, 0, true},   {3, 1, 32, 48, 48, 0, 0, true},   {1, 1, 24, 33, -47, 1, 0, false},
    {5, 1, 24, 33, -47, 1, 0, false}, {2, 1, 24, 40, 32, 1, 0, true},   {0, 0x4000001, 32, 17, 13, 2, 0, false},
    {2, 0x4000001, 32, 17, 13, 2, 0, false}, {6, 0x4000001, 32, 17, 13, 2, 0, false},
    {1, 1, 8, 24, 40, 2, 0, false},   {5, 1, 8, 24, 40, 0, 0, false},   {3, 1, 16, 30, 20, 0, 0, false},
    {6, 1, 16, 30, 20, 2, 2, false},
};

// By case: with the detected processor, then with ProcessorFlags 0 (the plain transform works in
// double precision, so its files differ from the SSE ones).
const uint64_t kDigests[2][sizeof kDigestCases / sizeof kDigestCases[0]] = {
    {
        0xa2c1aa4e6e6fcc8aull, 0x0ceb63642933159aull, 0xbeb294f7c9512d7cull, 0xde57a2afb2228c45ull,
        0x46fb90e592a318f6ull, 0x044997efa632c9fdull, 0xbecc564437938318ull, 0x7f72a4a717fd0a63ull,
        0x59de8e98bd1b747bull, 0x001a1c9d233df5caull, 0xe0875373fb56b5a5ull, 0xf04c6a2a33e16ffbull,
        0x667808077dd670daull, 0xb9c0e8982c6c41d1ull, 0x6e8361d39cfb7861ull, 0xf4b355e7cb6f3c5full,
        0x38123bf9eab9d8a4ull, 0x11b22643653b14ebull, 0xcca570b5f46c624bull, 0xe1633bc987bbdc3full,
        0x8231a6bb92a8b047ull,
    },
    {
        0xa2c1aa4e6e6fcc8aull, 0x0ceb63642933159aull, 0xbeb294f7c9512d7cull, 0xde57a2afb2228c45ull,
        0x46fb90e592a318f6ull, 0x044997efa632c9fdull, 0xbecc564437938318ull, 0x7f72a4a717fd0a63ull,
        0x59de8e98bd1b747bull, 0x001a1c9d233df5caull, 0xe0875373fb56b5a5ull, 0xf04c6a2a33e16ffbull,
        0x667808077dd670daull, 0xb9c0e8982c6c41d1ull, 0x6e8361d39cfb7861ull, 0xf4b355e7cb6f3c5full,
        0x38123bf9eab9d8a4ull, 0x11b22643653b14ebull, 0xcca570b5f46c624bull, 0xe1633bc987bbdc3full,
        0x8231a6bb92a8b047ull,
    },
};

TEST(ZAFTULossyExact, FramesKeepTheirBytes) {
  const uint32_t saved = ProcessorFlags;
  for (uint32_t path = 0; path < 2; ++path) {
    DetectProcessorType(0);
    if (path == 1) ProcessorFlags = 0;
    for (size_t i = 0; i < sizeof kDigestCases / sizeof kDigestCases[0]; ++i)
      EXPECT_EQ(DigestOf(kDigestCases[i]), kDigests[path][i]) << "path " << path << " case " << i;
  }
  ProcessorFlags = saved;
}

}  // namespace
