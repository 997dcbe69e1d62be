// What the ZAF fuzz targets run, shared with the tests that run the same over the model's files: a
// whole file read by the container reader, both image loaders and the thumbnail loader, and a single
// coded frame decoded into a target that fits it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "media/OYRAnimation.h"
#include "media/OYRImage.h"
#include "media/PWBTagList.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUDecoder.h"

// Images above this many pixels are only opened, not decoded, to keep each input quick.
constexpr uint64_t kFuzzPixelLimit = uint64_t(1) << 20;

inline void ExerciseZAFFile(const uint8_t* data, size_t size) {
  EMemoryFile file;
  if (size > 0xFFFFFFFFu || file.Open(data, uint32_t(size)) != 0) return;
  ZAFFile zaf;
  const EErrorCode opened = zaf.Open(&file, 3);
  PWBTagList tags;
  tags.ParseText(zaf.descriptionText.GetBuffer());
  EWideString text;
  tags.WriteText(text);
  tags.GetHotSpot();
  int32_t y, m, d;
  tags.GetReleaseDate(&y, &m, &d);
  if (opened != 0 && (zaf.contentFlags & ZAFFile::kImageInfoRead) == 0) return;
  const ZAFImageInfoHeader& info = zaf.imageInfo;
  const uint64_t height = info.height < 0 ? 0 - int64_t(info.height) : info.height;
  const bool small = info.width > 0 && uint64_t(info.width) * height <= kFuzzPixelLimit;
  if (small) {
    file.Seek(0, 0);
    OYRImage image;
    image.LoadZAFImage(&file, nullptr, 0);
    if (zaf.fileHeader.frameCount <= 64) {
      file.Seek(0, 0);
      OYRAnimation animation;
      animation.LoadZAFImage(&file, nullptr, 0);
    }
  }
  // A large image gives a thumbnail of one pixel a block: small enough when its blocks are.
  const uint32_t degree = info.blockDegree < 8 ? info.blockDegree : 8;
  const bool fewBlocks = info.width > 0 && (uint64_t(info.width) * height >> (2 * degree)) <= kFuzzPixelLimit;
  for (uint32_t options = 0; options < 2 && (small || fewBlocks); ++options) {
    file.Seek(0, 0);
    OYRImage thumbnail;
    int32_t full[2];
    thumbnail.LoadZAFThumbnail(&file, 64, 48, options, full, nullptr, 0);
  }
}

// 68 bytes of image information, two flag bytes (low, high), then the frame.
inline void ExerciseRasterFrame(const uint8_t* data, size_t size) {
  if (size < ZAFImageInfoHeader::kSize + 2 || size > 0xFFFFFFFFu) return;
  ZAFImageInfoHeader info;
  info.Decode(data);
  uint32_t flags = data[ZAFImageInfoHeader::kSize] | uint32_t(data[ZAFImageInfoHeader::kSize + 1]) << 8;
  // Bit 15 (no decode flag): a second reference and a smoothing target as well.
  const bool more = (flags & 0x8000) != 0;
  flags &= 0x7FFF;
  ZAFTUDecoder decoder;
  if (decoder.Initialize(info) != 0) return;
  const bool reduced = (flags & ZAFTUDecoder::kBlockReduced) != 0;
  const uint64_t height = info.height < 0 ? 0 - int64_t(info.height) : info.height;
  const int32_t w = reduced ? int32_t(decoder.GetBlocksPerRow()) : info.width;
  const int32_t h = reduced ? int32_t(decoder.GetBlocksPerColumn()) : int32_t(height);
  if (uint64_t(w) * uint64_t(h) > kFuzzPixelLimit) return;
  const int32_t bits = info.bitsPerPixel == 8 || info.bitsPerPixel == 16 || info.bitsPerPixel == 24 ? int32_t(info.bitsPerPixel) : 32;
  ImageBuffer* target = CreateImageBuffer(info.formatType, w, h, bits, 0);
  ImageBuffer* reference = CreateImageBuffer(info.formatType, w, h, bits, 0);
  ImageBuffer* second = more ? CreateImageBuffer(info.formatType, w, h, bits, 0) : nullptr;
  ImageBuffer* smoothed = more ? CreateImageBuffer(info.formatType, w, h, bits, 0) : nullptr;
  if (target != nullptr && reference != nullptr) {
    decoder.SetReferenceImages(reference, second);
    decoder.SetSmoothingTarget(smoothed);
    EMemoryFile frame;
    frame.Open(data + ZAFImageInfoHeader::kSize + 2, uint32_t(size - ZAFImageInfoHeader::kSize - 2));
    ZAFTUDecodeContext context(0x10000);
    context.AttachInputFile(&frame);
    decoder.DecodeImage(target, &context, flags);
  }
  if (target != nullptr) ReleaseImageBuffer(target);
  if (reference != nullptr) ReleaseImageBuffer(reference);
  if (second != nullptr) ReleaseImageBuffer(second);
  if (smoothed != nullptr) ReleaseImageBuffer(smoothed);
}
