// Memory device contexts and DIB sections, and the copies between them.
#include "platform/Gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/detail/DeviceClip.h"

namespace platform {

// Keeps bitmaps in zeroed memory, contexts that hold at most one bitmap, and a set of live
// addresses that handles are looked up in under gdiLock before use. A copy describes both sides as
// a Surface, which hides the row order, lets ForEachOpenPart split the target by the context's
// clip, and has Copy write each part. Pixels move raw between equal layouts, else through ColorOf
// and ColorWriter. A bitmap and its context point at each other, so both links must change
// together, and a bitmap must leave its context before it can be deleted.
class GdiBitmap {
 public:
  int32_t width = 0;
  int32_t height = 0;  // signed as in the header
  int32_t bitCount = 0;
  int32_t stride = 0;
  // Owned: comes from std::aligned_alloc and goes back through std::free in DeleteObject, not
  // through delete.
  uint8_t* bits = nullptr;
  // 0 above 8 bits, which is what makes the colour table calls return 0 for such bitmaps.
  uint32_t colorCount = 0;
  RGBQUAD colors[256] = {};
  // The back link of DeviceContext::bitmap; it keeps a bitmap out of a second context and blocks
  // its deletion while set.
  DeviceContext* selectedInto = nullptr;
};

class DeviceContext {
 public:
  GdiBitmap* bitmap = nullptr;
  // Tells "no clip" from "a clip of no rectangles": false leaves the whole bitmap open, true with
  // a clipCount of 0 closes all of it.
  bool clipped = false;
  uint32_t clipCount = 0;
  RECT clip[detail::kMaxDeviceClipRects];
};

namespace {

// The largest pixel area a bitmap may have.
constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 31;

// Every live context and bitmap; each call holds the lock throughout, so an object cannot go while a
// call uses it.
std::mutex gdiLock;
// Call only with gdiLock held. The set is allocated once and not destroyed at exit, so it remains
// usable while other static objects are torn down.
std::unordered_set<const void*>& LiveObjects() {
  static auto* objects = new std::unordered_set<const void*>();
  return *objects;
}
// Looks the address up without reading through it, so it may be asked about a handle whose object
// is already deleted.
bool IsLive(const void* object) { return object != nullptr && LiveObjects().count(object) != 0; }

bool IsValidDepth(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A bitmap header's layout, checked: 4-byte aligned rows, positive height = bottom-up.
struct Layout {
  int32_t width;
  int32_t rows;
  int32_t bitCount;
  int32_t stride;
  bool bottomUp;
  uint64_t bytes;
  uint32_t colorCount;
};

// Fills the layout only on success. Callers rely on the limits kept here: at least one row and
// column, a stride that fits int32_t, and a height that can be negated.
bool ReadLayout(const BITMAPINFOHEADER& header, Layout* layout) {
  if (header.biCompression != BI_RGB || header.biPlanes != 1 || !IsValidDepth(header.biBitCount)) return false;
  // INT32_MIN is refused because it has no positive counterpart in 32 bits, and SurfaceOf negates
  // the stored height.
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) return false;
  // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
  // 32 = 4 words, 16 bytes. In 64 bits neither this nor the product with the rows can wrap before
  // the size check.
  uint64_t stride = ((uint64_t(header.biWidth) * header.biBitCount + 31) / 32) * 4;
  uint64_t rows = header.biHeight < 0 ? uint64_t(-int64_t(header.biHeight)) : uint64_t(header.biHeight);
  uint64_t bytes = stride * rows;
  if (stride > INT32_MAX || bytes > kMaxBitmapBytes) return false;
  layout->width = header.biWidth;
  layout->rows = int32_t(rows);
  layout->bitCount = header.biBitCount;
  layout->stride = int32_t(stride);
  layout->bottomUp = header.biHeight > 0;
  layout->bytes = bytes;
  uint32_t tableSize = header.biBitCount <= 8 ? 1u << header.biBitCount : 0;
  // A count of 0 or one too large for the depth means the full table: 8 bits with biClrUsed 300
  // gives 256 entries, with 16 gives 16.
  layout->colorCount = header.biClrUsed == 0 || header.biClrUsed > tableSize ? tableSize : header.biClrUsed;
  return true;
}

// Pixels to copy from or into: top-down row access over either orientation.
struct Surface {
  uint8_t* base;  // lowest row address
  int32_t width;
  int32_t rows;
  int32_t stride;
  int32_t bitCount;
  bool bottomUp;
  const RGBQUAD* colors;
  uint32_t colorCount;

  // y counts from the top on show. With 4 bottom-up rows, y 0 is memory row 3 and y 3 is memory
  // row 0. y is not checked, so callers must keep it within the rows.
  uint8_t* Row(int32_t y) const {
    int64_t memoryRow = bottomUp ? int64_t(rows) - 1 - y : y;
    return base + memoryRow * stride;
  }
};

// The surface borrows the bitmap's pixels and colour table, so it must not be used after gdiLock
// is released.
Surface SurfaceOf(const GdiBitmap& bitmap) {
  return {bitmap.bits,     bitmap.width, bitmap.height < 0 ? -bitmap.height : bitmap.height,
          bitmap.stride,   bitmap.bitCount, bitmap.height > 0, bitmap.colors, bitmap.colorCount};
}

uint32_t ReadRaw(const uint8_t* row, int32_t x, int32_t bits) {
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // The even pixel of a pair sits in the high four bits: x 4 and x 5 share byte 2, x 4 shifted
    // down by 4.
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8: return row[x];
    case 16: return uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
    case 24: return uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * size_t(x), 4);
      return v;
    }
  }
}

// Below 8 bits a pixel shares its byte with neighbours, so the byte is read, masked and written
// back to leave them unchanged.
void WriteRaw(uint8_t* row, int32_t x, int32_t bits, uint32_t value) {
  switch (bits) {
    case 1: {
      uint8_t mask = uint8_t(0x80 >> (x & 7));
      row[x >> 3] = uint8_t((row[x >> 3] & ~mask) | ((value & 1) ? mask : 0));
      break;
    }
    case 4: {
      int shift = (x & 1) ? 0 : 4;
      row[x >> 1] = uint8_t((row[x >> 1] & ~(15 << shift)) | ((value & 15) << shift));
      break;
    }
    case 8: row[x] = uint8_t(value); break;
    case 16:
      row[2 * x] = uint8_t(value);
      row[2 * x + 1] = uint8_t(value >> 8);
      break;
    case 24:
      row[3 * x] = uint8_t(value);
      row[3 * x + 1] = uint8_t(value >> 8);
      row[3 * x + 2] = uint8_t(value >> 16);
      break;
    default: std::memcpy(row + 4 * size_t(x), &value, 4); break;
  }
}

// A raw pixel as 0xAARRGGBB (the fourth byte only from 32-bit pixels).
uint32_t ColorOf(const Surface& s, uint32_t raw) {
  switch (s.bitCount) {
    case 16: {
      uint32_t b = raw & 31, g = (raw >> 5) & 31, r = (raw >> 10) & 31;
      // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 | 7
      // = 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
      return ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
    }
    case 24:
    case 32: return raw;
    default: {
      // A table may be shorter than the depth allows; with 16 entries at 8 bits, index 20 reads as
      // colour 0.
      if (raw >= s.colorCount) return 0;
      const RGBQUAD& c = s.colors[raw];
      return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
    }
  }
}

// A colour as a raw pixel of the surface; indexed surfaces take the nearest table entry.
class ColorWriter {
 public:
  explicit ColorWriter(const Surface& s) : s_(s) {}
  uint32_t RawOf(uint32_t color) {
    switch (s_.bitCount) {
      // Keeps the top five bits of each channel, which undoes the widening in ColorOf: 132 >> 3 is
      // 16 again.
      case 16: return ((color >> 19) & 31) << 10 | ((color >> 11) & 31) << 5 | ((color >> 3) & 31);
      case 24: return color & 0xFFFFFF;
      case 32: return color;
      default: return Nearest(color & 0xFFFFFF);
    }
  }

 private:
  uint32_t Nearest(uint32_t color) {
    // Runs of one colour skip the table search. The remembered answer holds because a writer lives
    // for one Copy, during which the lock keeps the table from changing.
    if (color == lastColor_) return lastIndex_;
    int32_t r = (color >> 16) & 255, g = (color >> 8) & 255, b = color & 255;
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (uint32_t i = 0; i < s_.colorCount; ++i) {
      const RGBQUAD& c = s_.colors[i];
      int64_t dr = c.rgbRed - r, dg = c.rgbGreen - g, db = c.rgbBlue - b;
      int64_t distance = dr * dr + dg * dg + db * db;
      // The strict comparison gives the lowest index when several entries are equally near, so
      // duplicate colours map to the first of them.
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    lastColor_ = color;
    lastIndex_ = best;
    return best;
  }
  const Surface& s_;
  // Cannot equal a real request, since RawOf masks colours to 24 bits, so the first lookup does
  // search.
  uint32_t lastColor_ = 0xFFFFFFFFu;
  uint32_t lastIndex_ = 0;
};

// True when raw values mean the same on both sides. Indexed surfaces need equal tables as well as
// equal depth; otherwise the same index could show another colour.
bool SameLayout(const Surface& a, const Surface& b) {
  if (a.bitCount != b.bitCount) return false;
  if (a.bitCount > 8) return true;
  return a.colorCount == b.colorCount && std::memcmp(a.colors, b.colors, a.colorCount * sizeof(RGBQUAD)) == 0;
}

// A signed extent from a start: the block [start + extent, start) when the extent is negative.
struct Span {
  int64_t start;
  int64_t length;
  bool reversed;
};
// Start 10 with extent -4 becomes start 6, length 4, reversed. The 64-bit fields let INT32_MIN be
// negated without overflow.
Span SpanOf(int32_t start, int32_t extent) {
  if (extent < 0) return {int64_t(start) + extent, -int64_t(extent), true};
  return {start, extent, false};
}

// Copies into the destination pixels inside `within` (a part of the destination bitmap).
void Copy(const Surface& d, const RECT& within, int32_t x, int32_t y, int32_t width, int32_t height, const Surface& s,
          int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight) {
  Span dx = SpanOf(x, width), dy = SpanOf(y, height);
  Span sx = SpanOf(sourceX, sourceWidth), sy = SpanOf(sourceY, sourceHeight);
  if (dx.length == 0 || dy.length == 0 || sx.length == 0 || sy.length == 0) return;
  // Extents negative on both sides cancel out; only a difference between them mirrors.
  bool mirrorX = dx.reversed != sx.reversed, mirrorY = dy.reversed != sy.reversed;
  bool same = SameLayout(d, s);
  // Rows can be moved as bytes only when a pixel fills whole bytes, hence 8 bits or more. Vertical
  // stretching and mirroring are still allowed, since the source row is picked separately for each
  // target row.
  bool plainRows = same && !mirrorX && dx.length == sx.length && d.bitCount >= 8;
  ColorWriter writer(d);
  int32_t bytesPerPixel = d.bitCount / 8;
  // Only the destination pixels inside `within` are visited.
  int64_t firstRow = std::max<int64_t>(0, within.top - dy.start);
  // Rows are counted from the block's start, not from the clip's, so the scaling samples the same
  // source pixels however the clip divides the target. With y -5, height 20 and a clip of rows 0
  // to 100, n runs from 5 to 19.
  int64_t endRow = std::min<int64_t>(dy.length, within.bottom - dy.start);
  int64_t firstColumn = std::max<int64_t>(0, within.left - dx.start);
  int64_t endColumn = std::min<int64_t>(dx.length, within.right - dx.start);
  // Within one bitmap, a block moved down is copied from its last row up, so that no row is
  // overwritten before it is read.
  bool upwards = d.base == s.base && dy.start > sy.start;
  for (int64_t n = firstRow; n < endRow; ++n) {
    int64_t j = upwards ? endRow - 1 - (n - firstRow) : n;
    int64_t ty = dy.start + j;
    // Rounds down to the nearest sample: 2 rows onto 4 read 0, 0, 1, 1, and 4 rows onto 2 read 0,
    // 2. Both factors are at most 2^31, so the product fits.
    int64_t offsetY = j * sy.length / dy.length;
    int64_t fy = sy.start + (mirrorY ? sy.length - 1 - offsetY : offsetY);
    if (fy < 0 || fy >= s.rows) continue;
    uint8_t* target = d.Row(int32_t(ty));
    const uint8_t* source = s.Row(int32_t(fy));
    if (plainRows) {
      // Columns inside both bitmaps, copied as they are.
      int64_t first = std::max<int64_t>({firstColumn, -sx.start});
      // Together with the line above, limits the run to columns the source has: a source start of
      // -3 begins at column 3 and leaves the first three target pixels as they were.
      int64_t last = std::min<int64_t>({endColumn, s.width - sx.start});
      if (first < last) {
        // memmove rather than memcpy, because a copy within one bitmap may overlap itself in the
        // same row.
        std::memmove(target + (dx.start + first) * bytesPerPixel, source + (sx.start + first) * bytesPerPixel,
                    size_t(last - first) * bytesPerPixel);
      }
      continue;
    }
    for (int64_t i = firstColumn; i < endColumn; ++i) {
      int64_t tx = dx.start + i;
      int64_t offsetX = i * sx.length / dx.length;
      int64_t fx = sx.start + (mirrorX ? sx.length - 1 - offsetX : offsetX);
      if (fx < 0 || fx >= s.width) continue;
      uint32_t raw = ReadRaw(source, int32_t(fx), s.bitCount);
      // Equal layouts skip the conversion, which keeps the fourth byte of 32-bit pixels and the
      // exact index among duplicate colours.
      if (!same) raw = writer.RawOf(ColorOf(s, raw));
      WriteRaw(target, int32_t(tx), d.bitCount, raw);
    }
  }
}

// Copies into every part of the destination the context's clip leaves open.
template <class F>
void ForEachOpenPart(HDC dc, const Surface& d, F&& copy) {
  const RECT whole{0, 0, d.width, d.rows};
  if (!dc->clipped) {
    copy(whole);
    return;
  }
  for (uint32_t i = 0; i < dc->clipCount; ++i) {
    // Clip rectangles may reach past the bitmap; the intersection is what keeps Copy's writes
    // inside its memory.
    const RECT part = IntersectRect(dc->clip[i], whole);
    if (!IsRectEmpty(part)) copy(part);
  }
}

// Call with gdiLock held. Null covers both a dead context and one without a bitmap.
GdiBitmap* SelectedBitmap(HDC dc) {
  if (!IsLive(dc)) return nullptr;
  return dc->bitmap;
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
  auto* dc = new (std::nothrow) DeviceContext();
  if (dc == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(gdiLock);
  LiveObjects().insert(dc);
  return dc;
}

bool DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> lock(gdiLock);
  if (!IsLive(dc)) return false;
  // Clears the back link first, or the surviving bitmap would point at a freed context and could
  // be neither selected elsewhere nor deleted.
  if (dc->bitmap != nullptr) dc->bitmap->selectedInto = nullptr;
  LiveObjects().erase(dc);
  delete dc;
  return true;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, uint32_t usage, void** bits) {
  if (bits != nullptr) *bits = nullptr;
  Layout layout;
  if (info == nullptr || !ReadLayout(info->bmiHeader, &layout)) return nullptr;
  auto* bitmap = new (std::nothrow) GdiBitmap();
  if (bitmap == nullptr) return nullptr;
  // Aligned to 64 bytes, so that rows of a stride that is a multiple of 16 are 16-byte aligned.
  size_t allocation = size_t((layout.bytes + 63) & ~uint64_t(63));
  bitmap->bits = static_cast<uint8_t*>(std::aligned_alloc(64, allocation));
  if (bitmap->bits == nullptr) {
    delete bitmap;
    return nullptr;
  }
  std::memset(bitmap->bits, 0, allocation);
  bitmap->width = layout.width;
  bitmap->height = info->bmiHeader.biHeight;
  bitmap->bitCount = layout.bitCount;
  bitmap->stride = layout.stride;
  bitmap->colorCount = layout.colorCount;
  // The layout's count bounds the copy at 256 entries; above 8 bits it is 0 and nothing is copied.
  if (usage == DIB_RGB_COLORS) std::memcpy(bitmap->colors, info->bmiColors, layout.colorCount * sizeof(RGBQUAD));
  std::lock_guard<std::mutex> lock(gdiLock);
  LiveObjects().insert(bitmap);
  if (bits != nullptr) *bits = bitmap->bits;
  return bitmap;
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(gdiLock);
  if (!IsLive(dc) || !IsLive(bitmap)) return nullptr;
  if (bitmap->selectedInto != nullptr && bitmap->selectedInto != dc) return nullptr;
  GdiBitmap* previous = dc->bitmap;
  // The old link is cleared before the new one is set, so selecting the bitmap already held ends
  // with its link intact and returns that same bitmap.
  if (previous != nullptr) previous->selectedInto = nullptr;
  dc->bitmap = bitmap;
  bitmap->selectedInto = dc;
  return previous;
}

bool DeleteObject(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(gdiLock);
  if (!IsLive(bitmap) || bitmap->selectedInto != nullptr) return false;
  LiveObjects().erase(bitmap);
  std::free(bitmap->bits);
  delete bitmap;
  return true;
}

uint32_t SetDIBColorTable(HDC dc, uint32_t start, uint32_t count, const RGBQUAD* colors) {
  std::lock_guard<std::mutex> lock(gdiLock);
  GdiBitmap* bitmap = SelectedBitmap(dc);
  if (bitmap == nullptr || colors == nullptr || start >= bitmap->colorCount) return 0;
  // start is below colorCount here, so the subtraction cannot wrap: start 250 and count 20 in a
  // table of 256 write 6 entries.
  uint32_t n = std::min(count, bitmap->colorCount - start);
  std::memcpy(bitmap->colors + start, colors, n * sizeof(RGBQUAD));
  return n;
}

uint32_t GetDIBColorTable(HDC dc, uint32_t start, uint32_t count, RGBQUAD* colors) {
  std::lock_guard<std::mutex> lock(gdiLock);
  GdiBitmap* bitmap = SelectedBitmap(dc);
  if (bitmap == nullptr || colors == nullptr || start >= bitmap->colorCount) return 0;
  uint32_t n = std::min(count, bitmap->colorCount - start);
  std::memcpy(colors, bitmap->colors + start, n * sizeof(RGBQUAD));
  return n;
}

bool GetDibSectionInfo(HBITMAP bitmap, DibSectionInfo* info) {
  std::lock_guard<std::mutex> lock(gdiLock);
  if (!IsLive(bitmap) || info == nullptr) return false;
  *info = {bitmap->width, bitmap->height, bitmap->bitCount, bitmap->stride, bitmap->bits};
  return true;
}

bool BitBlt(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, uint32_t rop) {
  // Takes no lock itself: StretchBlt takes gdiLock, which is not recursive, and locking it twice
  // would be an error.
  return StretchBlt(dc, x, y, width, height, source, sourceX, sourceY, width, height, rop);
}

bool StretchBlt(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
                int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, uint32_t rop) {
  std::lock_guard<std::mutex> lock(gdiLock);
  GdiBitmap* target = SelectedBitmap(dc);
  GdiBitmap* from = SelectedBitmap(source);
  if (target == nullptr || from == nullptr || rop != SRCCOPY) return false;
  const Surface d = SurfaceOf(*target);
  Surface s = SurfaceOf(*from);
  // A copy within one bitmap through several clip rectangles reads the picture as it was before the
  // first of them was written.
  std::vector<uint8_t> before;
  if (from == target && dc->clipped && dc->clipCount > 1) {
    before.assign(s.base, s.base + size_t(s.stride) * size_t(s.rows));
    // Moving the base also makes Copy see two separate surfaces, so it runs top to bottom. A
    // single rectangle needs no snapshot here and relies on Copy's row order.
    s.base = before.data();
  }
  ForEachOpenPart(dc, d, [&](const RECT& part) {
    Copy(d, part, x, y, width, height, s, sourceX, sourceY, sourceWidth, sourceHeight);
  });
  return true;
}

int32_t StretchDIBits(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceX,
                      int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, const void* bits,
                      const BITMAPINFO* info, uint32_t usage, uint32_t rop) {
  Layout layout;
  if (bits == nullptr || info == nullptr || rop != SRCCOPY || !ReadLayout(info->bmiHeader, &layout)) {
    return GDI_ERROR;
  }
  std::lock_guard<std::mutex> lock(gdiLock);
  GdiBitmap* target = SelectedBitmap(dc);
  if (target == nullptr) return GDI_ERROR;
  RGBQUAD grey[256];
  const RGBQUAD* colors = info->bmiColors;
  if (usage != DIB_RGB_COLORS) {
    std::memset(grey, 0, sizeof grey);
    colors = grey;
  }
  Surface from{static_cast<uint8_t*>(const_cast<void*>(bits)), layout.width, layout.rows, layout.stride,
               layout.bitCount, layout.bottomUp, colors, layout.colorCount};
  // A bottom-up source counts its rows from the bottom.
  int64_t top = layout.bottomUp ? int64_t(layout.rows) - sourceY - sourceHeight : sourceY;
  // The height asked for, not the rows drawn: clipping does not lower it. INT32_MIN has no
  // positive int32_t form and gives INT32_MAX.
  int32_t rows = int32_t(std::min<int64_t>(sourceHeight < 0 ? -int64_t(sourceHeight) : sourceHeight, INT32_MAX));
  // Copy takes the source row as int32_t, so a value outside that range must not reach the cast
  // below. For the flip above, 10 bottom-up rows with sourceY 2 and height 3 give top 5, rows 5 to
  // 7 on show, which are memory rows 4 to 2.
  if (top < INT32_MIN || top > INT32_MAX) return rows;  // wholly outside the source
  const Surface d = SurfaceOf(*target);
  ForEachOpenPart(dc, d, [&](const RECT& part) {
    Copy(d, part, x, y, width, height, from, sourceX, int32_t(top), sourceWidth, sourceHeight);
  });
  return rows;
}

namespace detail {

// Null rects lifts the clip, while a non-null pointer with count 0 closes the whole target. The
// rectangles are copied, so the caller's array need not outlive the call; too many are refused
// with the old clip kept.
bool SetDeviceClip(HDC dc, const RECT* rects, uint32_t count) {
  std::lock_guard<std::mutex> lock(gdiLock);
  if (!IsLive(dc) || (rects != nullptr && count > kMaxDeviceClipRects)) return false;
  dc->clipped = rects != nullptr;
  dc->clipCount = rects != nullptr ? count : 0;
  for (uint32_t i = 0; i < dc->clipCount; ++i) dc->clip[i] = rects[i];
  return true;
}

}  // namespace detail

}  // namespace platform
