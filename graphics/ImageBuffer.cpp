// Image buffer records: creation on the library heap or over a DIB section, reference counts, views,
// flips, output to device contexts, fills and pixel access.
#include "graphics/ImageBuffer.h"

#include <emmintrin.h>

#include <atomic>
#include <cstring>

#include "graphics/ImageConvert.h"
#include "graphics/ImageRows.h"
#include "graphics/Library.h"
#include "base/Processor.h"

namespace {

// The words in front of a full image's record: the heap and block that hold it, and the count of
// extra references (0 = one owner).
struct HiddenWords {
  UVOHeapHandle heap;
  void* block;
  std::atomic<int32_t> count;
};
// A multiple of 16, so the words in front of a 16-byte aligned record are aligned as well.
constexpr size_t kHiddenBytes = 32;
static_assert(sizeof(HiddenWords) <= kHiddenBytes);

// Valid only for records made by NewRecord. A view has no such words in front of it, so the
// reference functions check nSize first.
HiddenWords* HiddenOf(ImageBuffer* image) {
  return reinterpret_cast<HiddenWords*>(reinterpret_cast<uint8_t*>(image) - kHiddenBytes);
}

// Rounds up to a multiple of 16: 17 gives 32, while 16 stays 16.
constexpr size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }
constexpr size_t kRowsOffset = Align16(sizeof(ImageBuffer));

bool IsValidDepth(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The largest 2^k - 1 not above n.
int32_t MaskOf(int32_t n) {
  // For 640, v is 641, whose top bit is bit 9, giving 511; for 255, v is 256, giving 255. The
  // added 1 lets an n that is already a mask map to itself.
  uint32_t v = uint32_t(n) + 1;
  return int32_t((1u << (31 - __builtin_clz(v))) - 1);
}

// A zero-filled block of the heap with a record of `bytes` (record included) at a 16-byte boundary
// behind its hidden words; null when memory cannot be had. With `zeroedBytes` below `bytes`, only the
// block up to that many bytes from the record is zeroed: the caller fills the rest.
ImageBuffer* NewRecord(size_t bytes, size_t zeroedBytes = SIZE_MAX) {
  UVOHeapHandle heap = GetLibraryHeap();
  // The extra 48 bytes cover the hidden words and the alignment loss, since the record starts at
  // most 47 bytes into the block. A block at 0x1008 puts the record at 0x1030 and its hidden words
  // at 0x1010.
  void* block = zeroedBytes < bytes ? HeapAllocateUnzeroed(heap, bytes + kHiddenBytes + 16, 0)
                                    : uvoHeapAllocate(heap, bytes + kHiddenBytes + 16, UVO_HEAP_ZERO_FILL);
  if (block == nullptr) return nullptr;
  uintptr_t address = (reinterpret_cast<uintptr_t>(block) + kHiddenBytes + 15) & ~uintptr_t(15);
  auto* image = reinterpret_cast<ImageBuffer*>(address);
  if (zeroedBytes < bytes) std::memset(image, 0, zeroedBytes);
  // The original block address is kept because the aligned record address is not the one the heap
  // handed out.
  auto* hidden = new (HiddenOf(image)) HiddenWords{heap, block, {0}};
  (void)hidden;
  image->nSize = IMAGE_BUFFER_KIND;
  return image;
}

// Follows the sign of the stride, so after a flip the table walks down through memory. It must be
// rebuilt whenever pPixels or nStride changes.
void BuildRows(ImageBuffer* image) {
  uint8_t* row = image->pPixels;
  for (int32_t y = 0; y < image->nHeight; ++y, row += image->nStride) image->pRows[y] = row;
}

// Expects pRows, pPixels, nStride, nWidth and nHeight to be set already.
void FinishRecord(ImageBuffer* image) {
  BuildRows(image);
  image->nWidthMask = MaskOf(image->nWidth);
  image->nHeightMask = MaskOf(image->nHeight);
}

// A DIB section of rows bottom-up rows of `stride` bytes selected into a new memory context, with the
// palette as its colour table; false (nothing left behind) when it cannot be made.
bool MakeSection(ImageBuffer* image, int32_t bits, int32_t stride, int32_t rows, const uint32_t* palette,
                 int32_t paletteCount, uint8_t** sectionBits) {
  platform::HDC dc = platform::CreateCompatibleDC(nullptr);
  if (dc == nullptr) return false;
  platform::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(platform::BITMAPINFOHEADER);
  // The width is that of the padded row, so that GDI arrives at the same stride: 16 bytes at 24
  // bits give 5 pixels, or 15 bytes, which a DIB rounds up to 16.
  info.bmiHeader.biWidth = int32_t(int64_t(stride) * 8 / bits);
  info.bmiHeader.biHeight = rows;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = uint16_t(bits);
  info.bmiHeader.biCompression = platform::BI_RGB;
  info.bmiHeader.biSizeImage = uint32_t(int64_t(stride) * rows);
  void* memory = nullptr;
  platform::HBITMAP section = platform::CreateDIBSection(dc, &info, platform::DIB_RGB_COLORS, &memory);
  platform::DibSectionInfo layout{};
  // The section must have exactly the requested stride, because row addresses are computed from
  // that stride and not asked from GDI.
  if (section != nullptr && (!platform::GetDibSectionInfo(section, &layout) || layout.stride != stride ||
                             platform::SelectObject(dc, section) != nullptr)) {
    platform::DeleteObject(section);
    section = nullptr;
  }
  if (section == nullptr) {
    platform::DeleteDC(dc);
    return false;
  }
  if (paletteCount != 0) {
    static_assert(sizeof(platform::RGBQUAD) == sizeof(uint32_t));
    platform::RGBQUAD colors[256];
    std::memcpy(colors, palette, size_t(paletteCount) * 4);
    platform::SetDIBColorTable(dc, 0, uint32_t(paletteCount), colors);
  }
  image->hDC = dc;
  image->hBitmap = section;
  *sectionBits = static_cast<uint8_t*>(memory);
  return true;
}

// The context goes first, as GDI does not delete a bitmap that is still selected into one. Null
// handles are skipped, so a record whose section was never made can be passed too.
void DeleteSection(ImageBuffer* image) {
  if (image->hDC != nullptr) platform::DeleteDC(image->hDC);
  if (image->hBitmap != nullptr) platform::DeleteObject(image->hBitmap);
  image->hDC = nullptr;
  image->hBitmap = nullptr;
}

}  // namespace

// Lays out a heap image as one block: record, row table, palette, spare row, image rows, spare
// row. With a section, the block ends after the palette and the pixels live in the section. Sizes
// below 1 are raised to 1, while an unknown depth or too many bytes gives null.
ImageBuffer* CreateImageBuffer(ImageFormatType format, int32_t width, int32_t height, int32_t bits, uint32_t flags) {
  if (!IsValidDepth(bits)) return nullptr;
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  // Rows are padded to 16 bytes: 5 pixels at 24 bits are 120 bits, rounded up to 128, so 16 bytes.
  // The 64-bit sums let the size limit be checked before anything is narrowed to 32 bits.
  uint64_t stride = ((uint64_t(width) * uint64_t(bits) + 127) & ~uint64_t(127)) / 8;
  uint64_t byteSize = stride * (uint64_t(height) + 1);
  if (byteSize > kMaxImageBytes) return nullptr;

  int32_t paletteCount = bits <= 8 ? 1 << bits : 0;
  size_t paletteOffset = Align16(kRowsOffset + sizeof(uint8_t*) * size_t(height));
  size_t pixelOffset = Align16(paletteOffset + 4 * size_t(paletteCount));
  uint32_t ramp[256];
  // A grey ramp with unscaled steps: entry 200 is 0xC8C8C8, and the last entry of a 4-bit image is
  // 0x0F0F0F.
  for (int32_t i = 0; i < paletteCount; ++i) ramp[i] = uint32_t(i) * 0x010101u;

  // Zeroed, so that DeleteSection below does nothing when no section was made. The section comes
  // before the record because its success decides how large the block must be.
  ImageBuffer section{};
  uint8_t* sectionBits = nullptr;
  if ((flags & IMAGE_DIB) &&
      !MakeSection(&section, bits, int32_t(stride), height + 1, ramp, paletteCount, &sectionBits)) {
    flags &= ~IMAGE_DIB;  // no section: the pixels live on the heap instead
  }
  // Heap pixels keep a spare row on either side of the image rows.
  size_t blockBytes = (flags & IMAGE_DIB) ? pixelOffset : pixelOffset + size_t(stride) + size_t(byteSize);
  // Evaluated after the section attempt, so a request for both flags whose section fails still
  // gets unzeroed heap pixels. The flag only steers creation and is not kept in nFlags.
  const bool unzeroed = (flags & (IMAGE_UNZEROED_PIXELS | IMAGE_DIB)) == IMAGE_UNZEROED_PIXELS;
  flags &= ~IMAGE_UNZEROED_PIXELS;
  // Unzeroed rows: all in front of row 0 is zeroed here, padding and the spare row after the rows below.
  ImageBuffer* image = NewRecord(blockBytes, unzeroed ? pixelOffset + size_t(stride) : SIZE_MAX);
  if (image == nullptr) {
    DeleteSection(&section);
    return nullptr;
  }
  auto* base = reinterpret_cast<uint8_t*>(image);
  image->nFormatType = format;
  image->nReserved = 0;
  image->pRows = reinterpret_cast<uint8_t**>(base + kRowsOffset);
  image->pPalette = paletteCount != 0 ? reinterpret_cast<uint32_t*>(base + paletteOffset) : nullptr;
  image->nPaletteCount = paletteCount;
  if (paletteCount != 0) std::memcpy(image->pPalette, ramp, size_t(paletteCount) * 4);
  image->nWidth = width;
  image->nHeight = height;
  image->nBitsPerPixel = bits;
  image->nStride = int32_t(stride);
  // Counts one spare row besides the image rows, unlike the byte size of a view, which covers its
  // rows alone.
  image->nByteSize = int32_t(byteSize);
  image->nColorKey = 0;
  image->nFlags = flags;
  if (flags & IMAGE_DIB) {
    image->hDC = section.hDC;
    image->hBitmap = section.hBitmap;
    image->pPixels = sectionBits + stride;
  } else {
    image->pPixels = base + pixelOffset + stride;
  }
  if (unzeroed) {
    // 5 pixels at 1 bit use 1 byte of a 16-byte row, so 15 bytes are cleared in each row. Unused
    // bits inside the last pixel byte are left to the caller.
    const size_t rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
    if (rowBytes < stride) {
      for (int32_t y = 0; y < height; ++y) std::memset(image->pPixels + stride * y + rowBytes, 0, stride - rowBytes);
    }
    std::memset(image->pPixels + stride * height, 0, stride);
  }
  FinishRecord(image);
  return image;
}

// A 32-bit source, or IMAGE_SHARE_PIXELS, gives a record over the source's own pixels; otherwise
// the rectangle is converted into a new 32-bit image. No reference is taken on a shared source, so
// its pixels and palette must outlive the new record.
ImageBuffer* CreateImageBuffer32(const ImageBufferView* source, const ImageRect* rect, uint32_t flags) {
  if (source == nullptr) return nullptr;
  // Rectangles include their right and bottom edges, so a 640-pixel row ends at 639 and the widths
  // below add 1.
  ImageRect whole{0, 0, source->nWidth - 1, source->nHeight - 1};
  if (rect == nullptr) rect = &whole;
  int64_t width = int64_t(rect->right) - rect->left + 1;
  int64_t height = int64_t(rect->bottom) - rect->top + 1;
  if (width < 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  ImageArea area{rect->left, rect->top, int32_t(width), int32_t(height)};
  ImageBufferView part;
  // The part is clipped to the source. The view function accepts a width of zero, which is why the
  // width is tested again here.
  if (GetImageBufferView(&part, source, &area) != 0 || part.nWidth < 1 || part.nHeight < 1) return nullptr;

  if (source->nBitsPerPixel == 32 || (flags & IMAGE_SHARE_PIXELS)) {
    // Only the record and its row table are allocated, as pixels and palette stay with the source.
    // The size is the clipped one, not that of the rectangle.
    ImageBuffer* image = NewRecord(kRowsOffset + sizeof(uint8_t*) * size_t(part.nHeight));
    if (image == nullptr) return nullptr;
    static_cast<ImageBufferView&>(*image) = part;
    // The assignment above also copied the view's kind, so the full kind is put back; without it
    // the record could not be reference counted.
    image->nSize = IMAGE_BUFFER_KIND;
    // With IMAGE_DIB cleared, releasing this record never deletes a section and GetImageBufferDC
    // returns null for it.
    image->nFlags = flags & ~(IMAGE_DIB | IMAGE_UNZEROED_PIXELS);
    image->pRows = reinterpret_cast<uint8_t**>(reinterpret_cast<uint8_t*>(image) + kRowsOffset);
    FinishRecord(image);
    return image;
  }

  // A source with a colour key or alpha gets an alpha channel in the new image.
  ImageFormatType format = (source->nFormatType & (IMAGE_FORMAT_COLOR_KEY | IMAGE_FORMAT_ALPHA))
                               ? (IMAGE_FORMAT_ALPHA | IMAGE_FORMAT_COLOR)
                               : IMAGE_FORMAT_COLOR;
  // The pixels have to start zeroed, because any part of the rectangle outside the source is not
  // written afterwards.
  ImageBuffer* image = CreateImageBuffer(format, area.width, area.height, 32, flags & ~IMAGE_UNZEROED_PIXELS);
  if (image == nullptr) return nullptr;
  // The part of the rectangle inside the source goes to its own place in the new image.
  ImageArea place{int32_t(int64_t(area.x < 0 ? 0 : area.x) - area.x),
                  int32_t(int64_t(area.y < 0 ? 0 : area.y) - area.y), part.nWidth, part.nHeight};
  ImageBufferView target;
  // For a rectangle from x = -10, 100 wide, over a source 50 wide, the part is 50 wide and lands
  // at x = 10; columns 0 to 9 and 60 to 99 stay zero.
  if (GetImageBufferView(&target, image, &place) == 0) ConvertImageFormat(&target, &part, nullptr);
  return image;
}

ImageBuffer* DuplicateImageBuffer(const ImageBufferView* source, uint32_t flags) {
  if (source == nullptr) return nullptr;
  ImageBuffer* copy =
      CreateImageBuffer(source->nFormatType, source->nWidth, source->nHeight, source->nBitsPerPixel,
                        flags & ~IMAGE_UNZEROED_PIXELS);
  if (copy == nullptr) return nullptr;
  // Gives the copy the same row direction as the source, before rows are copied by index.
  if (source->nStride < 0) FlipImageBuffer(copy);
  // For formats without IMAGE_FORMAT_PALETTED, the copy keeps the grey ramp it was created with.
  if ((source->nFormatType & IMAGE_FORMAT_PALETTED) && source->pPalette != nullptr && copy->pPalette != nullptr) {
    int32_t count = source->nPaletteCount < copy->nPaletteCount ? source->nPaletteCount : copy->nPaletteCount;
    if (count > 0) std::memcpy(copy->pPalette, source->pPalette, size_t(count) * 4);
  }
  // The section has its own colour table, still filled with the ramp, so it must be brought in
  // line with the copied palette.
  if (copy->hDC != nullptr && copy->nPaletteCount != 0) {
    platform::RGBQUAD colors[256];
    std::memcpy(colors, copy->pPalette, size_t(copy->nPaletteCount) * 4);
    platform::SetDIBColorTable(copy->hDC, 0, uint32_t(copy->nPaletteCount), colors);
  }
  // What an opaque untransformed draw at (0, 0) gives: rows copied as they are, except that a keyed
  // 8-bit source skips its key pixels.
  size_t rowBytes = (size_t(source->nWidth) * size_t(source->nBitsPerPixel) + 7) / 8;
  bool keyed = source->nBitsPerPixel == 8 && (source->nFormatType & IMAGE_FORMAT_COLOR_KEY);
  for (int32_t y = 0; y < source->nHeight; ++y) {
    const uint8_t* from = ImageRow(source, y);
    uint8_t* to = ImageRow(copy, y);
    if (!keyed) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    uint8_t key = uint8_t(source->nColorKey);
    for (int32_t x = 0; x < source->nWidth; ++x) {
      // A key above 255 matches no 8-bit pixel, so then all are copied. Skipped pixels stay as
      // created, and the copy's nColorKey is left at 0.
      if (from[x] != key || source->nColorKey > 255) to[x] = from[x];
    }
  }
  return copy;
}

// Returns 1 without touching memory in front of the image when it is null, misaligned or only a
// view, as just full records carry a count.
int32_t AddRefImageBuffer(ImageBufferView* image) {
  if (image == nullptr || (reinterpret_cast<uintptr_t>(image) & 15) != 0 || image->nSize < IMAGE_BUFFER_KIND) {
    return 1;
  }
  // Relaxed order is enough for an increment, since the caller must already hold a reference that
  // keeps the record alive.
  HiddenOf(static_cast<ImageBuffer*>(image))->count.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int32_t ReleaseImageBuffer(ImageBufferView* image) {
  if (image == nullptr || (reinterpret_cast<uintptr_t>(image) & 15) != 0 || image->nSize < IMAGE_BUFFER_KIND) {
    return 1;
  }
  auto* full = static_cast<ImageBuffer*>(image);
  HiddenWords* hidden = HiddenOf(full);
  // The value before the subtraction decides: with two owners it is 1 and the image stays, with
  // one owner it is 0 and the image goes. The acquire-release order makes the other owners' writes
  // visible before the memory is freed.
  if (hidden->count.fetch_sub(1, std::memory_order_acq_rel) > 0) return 0;
  if (full->nFlags & IMAGE_DIB) DeleteSection(full);
  // Both are copied out first because the hidden words lie inside the block about to be freed.
  UVOHeapHandle heap = hidden->heap;
  void* block = hidden->block;
  hidden->~HiddenWords();
  uvoHeapFree(heap, block, 0);
  return 0;
}

// Clips the area to the source and describes it without copying pixels or taking a reference, so
// the view is good only while the source's pixels and palette exist.
int32_t GetImageBufferView(ImageBufferView* view, const ImageBufferView* source, const ImageArea* rect) {
  if (source == nullptr || rect == nullptr || view == nullptr) return 1;
  int64_t x = rect->x, y = rect->y, width = rect->width, height = rect->height;
  // Cutting off the left side shrinks the width by the same amount: x = -10 with width 50 becomes
  // x = 0 with width 40.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  if (x + width > source->nWidth) width = source->nWidth - x;
  if (y + height > source->nHeight) height = source->nHeight - y;
  // A height of zero fails but a width of zero passes, so callers that need pixels must check
  // nWidth.
  if (height <= 0 || width < 0) return 1;
  int64_t bitOffset = x * source->nBitsPerPixel;
  // At 4 bits, x = 3 is bit 12 and is refused, while x = 4 is bit 16, so byte 2.
  if ((bitOffset & 7) != 0) return 1;  // a 1- or 4-bit view must start on a byte
  // Built in a local and stored at the end, so the view may be the source itself and stays
  // unchanged on failure.
  ImageBufferView result;
  result.nSize = IMAGE_VIEW_KIND;
  result.nFormatType = source->nFormatType;
  result.nReserved = source->nReserved;
  result.pPixels = ImageRow(source, y) + bitOffset / 8;
  result.pPalette = source->pPalette;
  result.nPaletteCount = source->nPaletteCount;
  result.nWidth = int32_t(width);
  result.nHeight = int32_t(height);
  result.nBitsPerPixel = source->nBitsPerPixel;
  result.nStride = source->nStride;
  // Carries the sign of the stride, so it is negative for a flipped source.
  result.nByteSize = int32_t(height * source->nStride);
  result.nColorKey = source->nColorKey;
  *view = result;
  return 0;
}

int32_t FlipImageBuffer(ImageBufferView* image) {
  // The last row must be located before the stride changes sign. No pixels move, and a second flip
  // restores the first state.
  image->pPixels = ImageRow(image, int64_t(image->nHeight) - 1);
  image->nStride = -image->nStride;
  image->nByteSize = -image->nByteSize;
  // Views have no row table to rebuild.
  if (image->nSize == IMAGE_BUFFER_KIND) BuildRows(static_cast<ImageBuffer*>(image));
  return 0;
}

// Returns 0 when drawn or when there is nothing to draw, and 1 on failure. An image with its own
// context is copied from that; any other is passed to GDI as a bottom-up DIB.
int32_t BlitImageBuffer(platform::HDC dc, const ImageBufferView* image, int32_t x, int32_t y, const ImageSize* size,
                        const ImageRect* sourceRect) {
  ImageRect whole{0, 0, image->nWidth - 1, image->nHeight - 1};
  const ImageRect& r = sourceRect != nullptr ? *sourceRect : whole;
  int64_t columns = int64_t(r.right) - r.left + 1, rows = int64_t(r.bottom) - r.top + 1;
  if (columns <= 0 || rows <= 0) return 0;
  if (columns > INT32_MAX || rows > INT32_MAX) return 1;
  // A size equal to the source rectangle counts as unstretched, which lets the context path use
  // BitBlt.
  bool stretch = size != nullptr && (size->width != columns || size->height != rows);
  int32_t width = stretch ? size->width : int32_t(columns);
  int32_t height = stretch ? size->height : int32_t(rows);

  if (platform::HDC own = GetImageBufferDC(image)) {
    bool done = stretch ? platform::StretchBlt(dc, x, y, width, height, own, r.left, r.top, int32_t(columns),
                                               int32_t(rows), platform::SRCCOPY)
                        : platform::BitBlt(dc, x, y, width, height, own, r.left, r.top, platform::SRCCOPY);
    return done ? 0 : 1;
  }
  platform::BITMAPINFO info{};
  int32_t stride = image->nStride < 0 ? -image->nStride : image->nStride;
  info.bmiHeader.biSize = sizeof(platform::BITMAPINFOHEADER);
  // The padded row length in pixels is given as the width, so that GDI steps through memory by the
  // image's stride.
  info.bmiHeader.biWidth = int32_t(int64_t(stride) * 8 / image->nBitsPerPixel);
  info.bmiHeader.biHeight = image->nHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = uint16_t(image->nBitsPerPixel);
  info.bmiHeader.biCompression = platform::BI_RGB;
  if (image->pPalette != nullptr && image->nPaletteCount > 0) {
    int32_t count = image->nPaletteCount < 256 ? image->nPaletteCount : 256;
    std::memcpy(info.bmiColors, image->pPalette, size_t(count) * 4);
    info.bmiHeader.biClrUsed = uint32_t(count);
  }
  // A DIB of positive height begins at its lowest address, which for a negative stride is the
  // image's last row.
  const uint8_t* lowest = image->nStride < 0 ? ImageRow(image, int64_t(image->nHeight) - 1) : image->pPixels;
  // The rectangle counts lines from the top, but the source y of a bottom-up DIB counts from the
  // bottom: height 100, top 10 and 20 rows give 70.
  int64_t bottomUpY = int64_t(image->nHeight) - r.top - rows;
  if (bottomUpY < INT32_MIN || bottomUpY > INT32_MAX) return 0;  // wholly outside the image
  int32_t result = platform::StretchDIBits(dc, x, y, width, height, r.left, int32_t(bottomUpY), int32_t(columns),
                                           int32_t(rows), lowest, &info, platform::DIB_RGB_COLORS, platform::SRCCOPY);
  return result == platform::GDI_ERROR ? 1 : 0;
}

// A view gets null even when its source has a context, because only full records have the hDC
// field.
platform::HDC GetImageBufferDC(const ImageBufferView* image) {
  if (image == nullptr || image->nSize != IMAGE_BUFFER_KIND) return nullptr;
  const auto* full = static_cast<const ImageBuffer*>(image);
  return (full->nFlags & IMAGE_DIB) ? full->hDC : nullptr;
}

namespace {

// Writes nWidth pixels per row and leaves the padding alone, which makes it usable on shared rows.
// The memcpy calls take the low bytes of the value and need no alignment.
void FillRowsPlain(ImageBufferView* image, uint32_t value) {
  int32_t width = image->nWidth;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    uint8_t* row = ImageRow(image, y);
    switch (image->nBitsPerPixel) {
      case 8: std::memset(row, int(value & 255), size_t(width)); break;
      case 16:
        for (int32_t x = 0; x < width; ++x) std::memcpy(row + 2 * size_t(x), &value, 2);
        break;
      case 24:
        for (int32_t x = 0; x < width; ++x) std::memcpy(row + 3 * size_t(x), &value, 3);
        break;
      default:
        for (int32_t x = 0; x < width; ++x) std::memcpy(row + 4 * size_t(x), &value, 4);
        break;
    }
  }
}

// Whole aligned rows, padding included, in 16-byte stores; a 24-bit pattern repeats every 48 bytes.
// Ordinary stores keep the rows in the cache for the draws that follow a fill.
void FillRowsSse(ImageBufferView* image, uint32_t value) {
  alignas(16) uint8_t pattern[48];
  int32_t bytes = image->nBitsPerPixel / 8;
  // The value's low byte comes first: 0x332211 at 24 bits gives 11 22 33 11 and so on in hex. 48
  // is the smallest size that holds both whole 3-byte pixels and whole 16-byte blocks.
  for (int32_t i = 0; i < 48; ++i) pattern[i] = uint8_t(value >> (8 * (i % bytes)));
  const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
  const __m128i b1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16));
  const __m128i b2 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 32));
  size_t blocks = size_t(image->nStride < 0 ? -int64_t(image->nStride) : image->nStride) / 16;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    auto* row = reinterpret_cast<__m128i*>(ImageRow(image, y));
    size_t i = 0;
    // Pixels of 1, 2 or 4 bytes repeat within 16 bytes, so the first block serves for the entire
    // row.
    if (bytes != 3) {
      for (; i + 4 <= blocks; i += 4) {
        _mm_store_si128(row + i, b0);
        _mm_store_si128(row + i + 1, b0);
        _mm_store_si128(row + i + 2, b0);
        _mm_store_si128(row + i + 3, b0);
      }
      for (; i < blocks; ++i) _mm_store_si128(row + i, b0);
      continue;
    }
    for (; i + 3 <= blocks; i += 3) {
      _mm_store_si128(row + i, b0);
      _mm_store_si128(row + i + 1, b1);
      _mm_store_si128(row + i + 2, b2);
    }
    // One or two blocks can remain, and they start the pattern anew: a stride of 80 bytes is
    // stored as b0, b1, b2, b0, b1.
    if (i < blocks) _mm_store_si128(row + i++, b0);
    if (i < blocks) _mm_store_si128(row + i, b1);
  }
}

}  // namespace

// Fills full records of 8 to 32 bits and returns 1 for views and for 1- or 4-bit images. The fast
// path needs aligned rows whose padding may be overwritten.
int32_t FillImageBuffer(ImageBufferView* image, uint32_t value) {
  if (image->nSize != IMAGE_BUFFER_KIND) return 1;
  int32_t bits = image->nBitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return 1;
  if (bits == 8) value = (value & 255) * 0x01010101u;
  // The pixel is repeated to fill 32 bits: 0x1234 becomes 0x12341234.
  if (bits == 16) value = (value & 0xFFFF) * 0x00010001u;
  // Whole rows go only where the padding is the image's own: a record sharing a wider image's rows
  // has other pixels there.
  int64_t ownRow = int64_t(((uint64_t(image->nWidth) * uint64_t(bits) + 127) & ~uint64_t(127)) / 8);
  int64_t rowBytes = image->nStride < 0 ? -int64_t(image->nStride) : image->nStride;
  // A 100-pixel, 32-bit record owns 400 bytes per row; sharing the rows of a 640-pixel image it
  // has a stride of 2560, so it takes the plain path.
  if ((ProcessorFlags & PROCESSOR_SSE) && (reinterpret_cast<uintptr_t>(image->pPixels) & 15) == 0 &&
      (image->nStride & 15) == 0 && rowBytes <= ownRow) {
    FillRowsSse(image, value);
  } else {
    FillRowsPlain(image, value);
  }
  return 0;
}

uint32_t GetImagePixel(const ImageBufferView* image, int32_t x, int32_t y) {
  // The unsigned casts turn negative coordinates into huge ones, so one comparison catches both
  // ends. The 0 returned outside the image cannot be told from a pixel of value 0.
  if (uint32_t(x) >= uint32_t(image->nWidth) || uint32_t(y) >= uint32_t(image->nHeight)) return 0;
  const uint8_t* row = ImageRow(image, y);
  switch (image->nBitsPerPixel) {
    // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // Even x is the high half of the byte, odd x the low half.
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    case 8: return row[x];
    case 16: return uint32_t(row[2 * size_t(x)]) | uint32_t(row[2 * size_t(x) + 1]) << 8;
    case 24: {
      const uint8_t* p = row + 3 * size_t(x);
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * size_t(x), 4);
      return v;
    }
    default: return 0;
  }
}

// Stores the low bits of the value that fit the depth; returns 1, with nothing written, outside
// the image or for an unknown depth.
int32_t SetImagePixel(ImageBufferView* image, int32_t x, int32_t y, uint32_t value) {
  if (uint32_t(x) >= uint32_t(image->nWidth) || uint32_t(y) >= uint32_t(image->nHeight)) return 1;
  uint8_t* row = ImageRow(image, y);
  switch (image->nBitsPerPixel) {
    case 1: {
      // Matches the bit order of GetImagePixel: x = 10 gives mask 0x20 in byte 1, and the other
      // seven pixels of the byte are kept.
      uint8_t mask = uint8_t(0x80 >> (x & 7));
      row[x >> 3] = uint8_t((row[x >> 3] & ~mask) | ((value & 1) ? mask : 0));
      return 0;
    }
    case 4: {
      int shift = (x & 1) ? 0 : 4;
      row[x >> 1] = uint8_t((row[x >> 1] & ~(15 << shift)) | ((value & 15) << shift));
      return 0;
    }
    case 8: row[x] = uint8_t(value); return 0;
    case 16: std::memcpy(row + 2 * size_t(x), &value, 2); return 0;
    case 24: std::memcpy(row + 3 * size_t(x), &value, 3); return 0;
    case 32: std::memcpy(row + 4 * size_t(x), &value, 4); return 0;
    default: return 1;
  }
}
