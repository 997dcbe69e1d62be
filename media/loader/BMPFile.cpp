// The BMP file and the packed DIB (all numbers little-endian):
//   file header, 14 bytes: 0 "BM", 2 file size, 6 and 8 two reserved u16 (0), 10 offset of the rows
//   info header, 40 bytes: 14 size (40), 18 width, 22 height, 26 planes, 28 bits per pixel (1, 4, 8,
//     16, 24, 32), 30 compression (0), 34 image size, 38 and 42 pixels per metre, 46 colours used,
//     50 colours important
//   54: colour table of 1-, 4- and 8-bit files, 4 bytes an entry (blue, green, red, 0)
//   rows of ((width x bits + 31) / 8) & ~3 bytes, the bottom of the picture first.
// A packed DIB is the info header, its colour table and the rows in one block.
// This reader takes the plain shape only; the bridge decodes the others (larger headers, RLE, bit
// fields, top-down rows).
#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/LittleEndian.h"
#include "media/loader/OYRMediaLoader.h"

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;

bool IsDIBDepth(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Colour-table entries of a DIB: colours used when it is 1 .. 2^bits, else 2^bits; none above 8 bits.
uint32_t DIBPaletteEntries(uint32_t bits, uint32_t used) {
  if (bits > 8) return 0;
  return used != 0 && used <= (1u << bits) ? used : 1u << bits;
}

// Writes the 40-byte info header of the image.
void StoreInfoHeader(uint8_t* p, const ImageBufferView* image, uint32_t imageBytes, uint32_t colours) {
  std::memset(p, 0, kInfoHeaderBytes);
  StoreLE32(p, kInfoHeaderBytes);
  StoreLE32(p + 4, uint32_t(image->nWidth));
  StoreLE32(p + 8, uint32_t(image->nHeight));
  StoreLE16(p + 12, 1);
  StoreLE16(p + 14, uint16_t(image->nBitsPerPixel));
  StoreLE32(p + 20, imageBytes);
  StoreLE32(p + 32, colours);
}

// The buffer's rows from its lowest address upward (for the usual bottom-up buffer that is the
// bottom row first, as the file stores them), each row bytes long; false when the sink refuses.
template <typename Sink>
bool ForEachStoredRow(const ImageBufferView* image, uint32_t rowBytes, Sink sink) {
  const int32_t h = image->nHeight;
  const uint32_t stride = uint32_t(image->nStride < 0 ? -int64_t(image->nStride) : image->nStride);
  const uint32_t copy = rowBytes < stride ? rowBytes : stride;
  for (int32_t i = 0; i < h; ++i) {
    const int32_t y = image->nStride < 0 ? h - 1 - i : i;
    if (!sink(image->pPixels + int64_t(y) * image->nStride, copy)) return false;
  }
  return true;
}

}  // namespace

int32_t OYRMediaLoader::LoadBMP(UVOFileObject* stream, uint32_t format, int32_t bits) {
  DeleteImage();
  if (stream == nullptr) return 1;
  const uint64_t start = stream->GetLargePointer();
  uint8_t h[kHeaderBytes];
  if (stream->Read(h, kHeaderBytes) != kHeaderBytes) return 1;
  const uint32_t rowsOffset = LoadLE32(h + 10);
  const int32_t width = int32_t(LoadLE32(h + 18)), height = int32_t(LoadLE32(h + 22));
  const uint32_t depth = LoadLE16(h + 28), used = LoadLE32(h + 46);
  if (LoadLE16(h) != 0x4D42 || LoadLE16(h + 6) != 0 || LoadLE16(h + 8) != 0 || rowsOffset < kHeaderBytes ||
      LoadLE32(h + 14) != kInfoHeaderBytes || !IsDIBDepth(depth) || LoadLE32(h + 30) != 0)
    return 1;
  if (depth <= 8 && used > (1u << depth)) return 1;
  // A top-down file (negative height) is the bridge's: taken here it would load as one row.
  if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > kMaxLoaderPixels) return 1;
  const uint32_t entries = depth <= 8 ? (used != 0 ? used : 1u << depth) : 0;
  uint8_t table[256 * 4];
  if (entries != 0 && stream->Read(table, entries * 4) != entries * 4) return 1;
  ImageBuffer* frame = CreateImageBuffer(entries != 0 ? IMAGE_FORMAT_COLOR | IMAGE_FORMAT_PALETTED : IMAGE_FORMAT_COLOR,
                                         width, height, int32_t(depth), 0);
  if (frame == nullptr) return 1;
  if (entries != 0 && frame->pPalette != nullptr) {
    const uint32_t copied = entries < uint32_t(frame->nPaletteCount) ? entries : uint32_t(frame->nPaletteCount);
    bool ramp = copied == 256;
    for (uint32_t i = 0; i < copied; ++i) {
      frame->pPalette[i] = LoadLE32(table + 4 * i);
      if ((frame->pPalette[i] & 0xFFFFFF) != i * 0x010101u) ramp = false;
    }
    if (ramp) frame->nFormatType = IMAGE_FORMAT_GREY;
  }
  AppendFrame(frame);
  AppendSequenceEntry(0);
  OYRImage::AttachImage(frame);
  // The row offset counts from the file header, where this read began.
  const uint64_t rowBytes = DIBRowBytes(width, depth);
  if (stream->SeekLarge(int64_t(start + rowsOffset), UVOFileObject::seekBegin) == start + rowsOffset) {
    for (int32_t y = 0; y < height; ++y) {
      if (stream->Read(frame->pRows[y], uint32_t(rowBytes)) != rowBytes) break;
    }
  }
  FlipImageBuffer(frame);
  return ConvertFrames(format, bits);
}

int32_t OYRMediaLoader::SaveBMPFile(UVOFileObject* stream) {
  const ImageBuffer* image = image_;
  if (image == nullptr || stream == nullptr) return 1;
  const uint32_t colours = image->pPalette != nullptr && image->nPaletteCount > 0 ? uint32_t(image->nPaletteCount) : 0;
  const uint64_t rowBytes = DIBRowBytes(image->nWidth, image->nBitsPerPixel);
  const uint64_t imageBytes = rowBytes * uint32_t(image->nHeight);
  const uint32_t offset = kHeaderBytes + colours * 4;
  if (offset + imageBytes > 0xFFFFFFFFu) return 1;
  uint8_t h[kHeaderBytes] = {};
  StoreLE16(h, 0x4D42);
  StoreLE32(h + 2, uint32_t(offset + imageBytes));
  StoreLE32(h + 10, offset);
  StoreInfoHeader(h + kFileHeaderBytes, image, uint32_t(imageBytes), colours);
  if (stream->Write(h, kHeaderBytes) != kHeaderBytes) return 1;
  if (colours != 0) {
    uint8_t table[256 * 4];
    const uint32_t n = colours < 256 ? colours : 256;
    for (uint32_t i = 0; i < n; ++i) StoreLE32(table + 4 * i, image->pPalette[i]);
    if (stream->Write(table, n * 4) != n * 4) return 1;
  }
  static const uint8_t kZeros[16] = {};
  const bool written = ForEachStoredRow(image, uint32_t(rowBytes), [&](const uint8_t* row, uint32_t n) {
    if (stream->Write(row, n) != n) return false;
    for (uint32_t pad = uint32_t(rowBytes) - n; pad != 0;) {
      const uint32_t k = pad < 16 ? pad : 16;
      if (stream->Write(kZeros, k) != k) return false;
      pad -= k;
    }
    return true;
  });
  return written ? 0 : 1;
}

int32_t OYRMediaLoader::LoadPackedDIB(const void* header, const void* bits, uint32_t flags) {
  DeleteImage();
  if (header == nullptr) return 1;
  const auto* p = static_cast<const uint8_t*>(header);
  const int32_t width = int32_t(LoadLE32(p + 4)), height = int32_t(LoadLE32(p + 8));
  const uint32_t depth = LoadLE16(p + 14);
  if (!IsDIBDepth(depth) || width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > kMaxLoaderPixels)
    return 1;
  // The table holds colours used entries, or 2^bits when that is 0.
  const uint32_t used = LoadLE32(p + 32);
  const uint32_t tableEntries = depth <= 8 ? (used != 0 ? used : 1u << depth) : 0;
  const uint32_t entries = DIBPaletteEntries(depth, used);
  uint32_t palette[256];
  for (uint32_t i = 0; i < entries; ++i) palette[i] = LoadLE32(p + kInfoHeaderBytes + 4 * i);
  const uint64_t rowBytes = DIBRowBytes(width, depth);
  ImageBufferView view{};
  view.nSize = IMAGE_VIEW_KIND;
  view.nFormatType = entries != 0 ? IMAGE_FORMAT_COLOR | IMAGE_FORMAT_PALETTED : IMAGE_FORMAT_COLOR;
  view.pPixels = bits != nullptr ? static_cast<uint8_t*>(const_cast<void*>(bits))
                                 : const_cast<uint8_t*>(p) + kInfoHeaderBytes + 4 * size_t(tableEntries);
  view.pPalette = entries != 0 ? palette : nullptr;
  view.nPaletteCount = int32_t(entries);
  view.nWidth = width;
  view.nHeight = height;
  view.nBitsPerPixel = int32_t(depth);
  view.nStride = int32_t(rowBytes);
  view.nByteSize = int32_t(rowBytes * uint32_t(height));
  if (DuplicateImage(&view, flags) == nullptr) return 1;
  FlipImageBuffer(image_);
  return 0;
}

void* OYRMediaLoader::CreatePackedDIB(void** bitsOut) {
  if (bitsOut != nullptr) *bitsOut = nullptr;
  const ImageBuffer* image = image_;
  if (image == nullptr) return nullptr;
  uint32_t entries = 0;
  if ((image->nFormatType & IMAGE_FORMAT_PALETTED) != 0) entries = uint32_t(image->nPaletteCount);
  else if (image->nFormatType == IMAGE_FORMAT_GREY) entries = 256;
  if (entries > 256) entries = 256;
  const uint64_t rowBytes = DIBRowBytes(image->nWidth, image->nBitsPerPixel);
  const uint64_t imageBytes = rowBytes * uint32_t(image->nHeight);
  if (imageBytes > 0x7FFFFFFFu) return nullptr;
  auto* block = static_cast<uint8_t*>(GlobalAllocate(kInfoHeaderBytes + entries * 4 + imageBytes, UVO_HEAP_ZERO_FILL));
  if (block == nullptr) return nullptr;
  StoreInfoHeader(block, image, uint32_t(imageBytes), 0);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t entry = (image->nFormatType & IMAGE_FORMAT_PALETTED) != 0 && image->pPalette != nullptr
                               ? image->pPalette[i]
                               : i * 0x010101u;
    StoreLE32(block + kInfoHeaderBytes + 4 * i, entry);
  }
  uint8_t* rows = block + kInfoHeaderBytes + entries * 4;
  uint8_t* at = rows;
  ForEachStoredRow(image, uint32_t(rowBytes), [&](const uint8_t* row, uint32_t n) {
    std::memcpy(at, row, n);
    at += rowBytes;
    return true;
  });
  if (bitsOut != nullptr) *bitsOut = rows;
  return block;
}
