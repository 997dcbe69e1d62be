// Fuzz target of the raster encoder: the input picks a small image (size, height sign, format and
// pixels), a code, an effort and a block degree, or a lossy preset; the lossless frame must decode
// back exactly, the lossy one without error at the same size. A true-colour lossy frame is then
// moved by the input and coded as a difference frame against the decoded one (and, by the input, a
// second reference) through the motion analysis; that frame must decode without error too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/MemoryFile.h"
#include "media/ZAFTUDecoder.h"
#include "media/ZAFTUEncoder.h"

namespace {

struct Format {
  uint32_t formatType;
  int32_t bits, bytesCompared;
};
constexpr Format kFormats[] = {{2, 8, 1}, {0x1000001, 8, 1}, {1, 16, 2}, {1, 24, 3}, {1, 32, 3}, {0x4000001, 32, 4}};
constexpr int32_t kArchitectures[] = {-1, -4, -16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > 1u << 16) return 0;
  const int32_t width = 1 + data[0] % 40;
  const int32_t height = 1 + (data[1] & 0x7F) % 40;
  const Format& format = kFormats[data[2] % 6];
  ZAFImageInfoHeader info{};
  info.architecture = kArchitectures[data[3] % 3];
  info.version = info.architecture == -1 ? ZAFImageInfoHeader::kPlainVersion : ZAFImageInfoHeader::kAdaptiveVersion;
  info.transformation = ZAFImageInfoHeader::kLosslessTransform;
  info.formatType = format.formatType;
  info.width = width;
  info.height = (data[1] & 0x80) != 0 ? -height : height;
  info.bitsPerPixel = uint32_t(format.bits);
  info.blockDegree = 1 + data[5] % 4;
  const uint32_t effort = uint32_t(data[4] & 3) << 4;
  // Presets code grey and true-colour images.
  const int32_t preset = int32_t(data[4] >> 2) % 8 - 1;
  const bool lossy = preset >= 0 && (format.bits == 8 ? format.formatType == 2 : format.bits >= 24);
  ZAFTUEncodeParameters parameters;
  if (lossy) ZAFTUEncoder::ApplyPreset(preset, &parameters, &info);
  ImageBuffer* image = CreateImageBuffer(format.formatType, width, height, format.bits, 0);
  ImageBuffer* target = CreateImageBuffer(format.formatType, width, height, format.bits, 0);
  if (image == nullptr || target == nullptr) std::abort();
  const uint8_t* pixels = data + 6;
  const size_t count = size - 6;
  const int32_t rowBytes = width * format.bits / 8;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < rowBytes; ++x) {
      uint8_t v = count == 0 ? 0 : pixels[(size_t(y) * size_t(rowBytes) + size_t(x)) % count];
      // 5-5-5 pixels keep their top bit clear: the code carries 15 bits.
      if (format.bits == 16 && (x & 1) != 0) v &= 0x7F;
      image->pPixels[intptr_t(image->nStride) * y + x] = v;
    }
  ZAFTUEncoder encoder;
  if (encoder.Initialize(info) != 0) std::abort();
  if (lossy) encoder.SetParameters(parameters);
  EMemoryFile coded;
  coded.Create(0);
  int32_t result;
  {
    ZAFTUEncodeContext context(0x1000);
    context.AttachOutputFile(&coded);
    result = encoder.EncodeImage(image, &context, effort);
  }
  if (result != 0) std::abort();
  ZAFTUDecoder decoder;
  if (decoder.Initialize(info) != 0) std::abort();
  EMemoryFile in;
  in.Open(coded.GetBuffer(), coded.GetLength());
  ZAFTUDecodeContext input(0x1000);
  input.AttachInputFile(&in);
  if (decoder.DecodeImage(target, &input, 0) != 0) std::abort();
  if (lossy && format.bits >= 24) {
    // The next frame: the image moved by up to 7 pixels each way, a second reference by the input.
    const int32_t dx = int32_t(data[5] & 15) - 7, dy = int32_t(data[5] >> 4) - 7;
    const int32_t bytes = format.bits / 8;
    ImageBuffer* next = CreateImageBuffer(format.formatType, width, height, format.bits, 0);
    ImageBuffer* moved = CreateImageBuffer(format.formatType, width, height, format.bits, 0);
    if (next == nullptr || moved == nullptr) std::abort();
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const int32_t sx = (x + dx + width * 8) % width, sy = (y + dy + height * 8) % height;
        std::memcpy(next->pPixels + intptr_t(next->nStride) * y + x * bytes,
                    image->pPixels + intptr_t(image->nStride) * sy + sx * bytes, size_t(bytes));
      }
    const bool two = (data[3] & 0x80) != 0;
    if (two) std::memcpy(moved->pPixels, next->pPixels, size_t(next->nStride) * size_t(height));
    uint32_t measure = 0;
    if (encoder.AnalyzeMotion(next, target, &measure, two ? moved : nullptr) != 0) std::abort();
    EMemoryFile difference;
    difference.Create(0);
    {
      ZAFTUEncodeContext context(0x1000);
      context.AttachOutputFile(&difference);
      if (encoder.EncodeImage(next, &context, ZAFTUEncoder::kDifferenceFrame) != 0) std::abort();
    }
    EMemoryFile again;
    again.Open(difference.GetBuffer(), difference.GetLength());
    input.AttachInputFile(&again);
    decoder.SetReferenceImages(target, two ? moved : nullptr);
    ImageBuffer* shown = CreateImageBuffer(format.formatType, width, height, format.bits, 0);
    if (shown == nullptr || decoder.DecodeImage(shown, &input, ZAFTUDecoder::kDifferenceFrame) != 0) std::abort();
    ReleaseImageBuffer(shown);
    ReleaseImageBuffer(next);
    ReleaseImageBuffer(moved);
  }
  if (lossy) {
    ReleaseImageBuffer(image);
    ReleaseImageBuffer(target);
    return 0;
  }
  const int32_t bytes = format.bits / 8;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (std::memcmp(image->pPixels + intptr_t(image->nStride) * y + x * bytes,
                      target->pPixels + intptr_t(target->nStride) * y + x * bytes, size_t(format.bytesCompared)) != 0)
        std::abort();
  ReleaseImageBuffer(image);
  ReleaseImageBuffer(target);
  return 0;
}
