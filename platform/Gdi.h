// Device contexts and device-independent bitmaps: memory device contexts, DIB sections (a bitmap whose
// pixel memory the caller writes directly), their colour tables, and the copies between them (BitBlt,
// StretchBlt with nearest sampling, StretchDIBits from caller memory described by a bitmap header).
//
// A bitmap's rows are 4-byte aligned. A positive header height means bottom-up: the first row in
// memory is the bottom row on show. Coordinates of every copy are taken top-down (y 0 = the top row
// on show), except the source y of StretchDIBits from a bottom-up bitmap, which counts rows from the
// bottom as it does in memory. Pixels: 32 bits blue, green, red, fourth byte; 24 bits blue, green,
// red; 16 bits blue in bits 0-4, green 5-9, red 10-14; 1, 4 and 8 bits index the colour table (the
// leftmost pixel in the high bits of a byte).
//
// Copies clip to the destination bitmap and leave the pixels whose source lies outside the source
// bitmap as they are. Between different layouts each pixel goes through its colour: a colour table
// entry for indexed pixels, the nearest entry of the destination's table when it is indexed. A 32-bit
// fourth byte survives a copy into another 32-bit bitmap and is 0 from other depths.
//
// Every call checks its handles against the live objects first and fails on one that names none.
#pragma once
#include <cstdint>

namespace platform {

class DeviceContext;
class GdiBitmap;
class GdiRegion;
using HDC = DeviceContext*;
using HBITMAP = GdiBitmap*;
using HRGN = GdiRegion*;
struct RECT;

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr int32_t GDI_ERROR = -1;

struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};

struct BITMAPINFOHEADER {
  uint32_t biSize;           // 40
  int32_t biWidth;           // pixels per row, at least 1
  int32_t biHeight;          // rows; positive = bottom-up, negative = top-down
  uint16_t biPlanes;         // 1
  uint16_t biBitCount;       // 1, 4, 8, 16, 24 or 32
  uint32_t biCompression;    // BI_RGB
  uint32_t biSizeImage;      // may be 0
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;        // colour table entries; 0 = 2^biBitCount for 8 bits or fewer
  uint32_t biClrImportant;
};

// The header and room for the largest colour table; only biClrUsed (or 2^bits) entries are read.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
};

// A memory device context (the argument is not used: every context here is a memory one). It holds
// no bitmap until one is selected; copies into or out of it fail until then.
HDC CreateCompatibleDC(HDC dc);
// Deletes the context; a bitmap selected into it stays alive and is no longer selected.
bool DeleteDC(HDC dc);

// A zero-filled DIB section of the header's size and depth (BI_RGB, planes 1). With DIB_RGB_COLORS
// an indexed bitmap takes its colour table from the info, else it starts all zero. *bits gets the
// pixel memory (the lowest row address). Null for a bad header or when the memory cannot be had
// (sizes are checked in 64 bits; a bitmap above 2 GB is refused).
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits);
// Selects the bitmap into the context and gives the one selected before (null when none was). Null
// also on a bad handle, or when the bitmap is selected into another context.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
// Frees the bitmap. Fails while the bitmap is selected into a context.
bool DeleteObject(HBITMAP bitmap);

// Colour table of the indexed bitmap selected into the context: entries written (or read) from
// start on, as many as the table holds; 0 when there is no such bitmap.
uint32_t SetDIBColorTable(HDC dc, uint32_t start, uint32_t count, const RGBQUAD* colors);
uint32_t GetDIBColorTable(HDC dc, uint32_t start, uint32_t count, RGBQUAD* colors);

// The bitmap's layout: width, height (signed as in its header), bits per pixel, bytes per row and
// the lowest row address. False for a bad handle.
struct DibSectionInfo {
  int32_t width;
  int32_t height;
  int32_t bitCount;
  int32_t stride;
  void* bits;
};
bool GetDibSectionInfo(HBITMAP bitmap, DibSectionInfo* info);

// Copies a width x height block from the source context at (sourceX, sourceY) to (x, y). Only SRCCOPY
// is supported. False on a bad handle, a context without a bitmap or another operation.
bool BitBlt(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
            int32_t sourceY, uint32_t rop);
// As BitBlt, the source block of its own size stretched or shrunk onto the destination block with
// nearest sampling; a negative width or height on one side only mirrors the copy.
bool StretchBlt(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
                int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, uint32_t rop);
// As StretchBlt from pixels in caller memory laid out as the info says (rows 4-byte aligned). Gives
// the number of source rows, or GDI_ERROR on a bad handle, a bad header or another operation.
int32_t StretchDIBits(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceX,
                      int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, const void* bits,
                      const BITMAPINFO* info, uint32_t usage, uint32_t rop);

// Regions: sets of pixels, kept as rectangles that do not overlap. Coordinates are those of whatever
// the region is given to. Results of CombineRgn and GetRgnBox: the kind of region, or RGN_ERROR.
constexpr int32_t RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;
constexpr int32_t RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
// The rectangle [left, right) x [top, bottom) (the corners in either order).
HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
// The ellipse inscribed in the rectangle: each row holds the pixels whose centres lie inside it.
HRGN CreateEllipticRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
// destination = a op b (b is not read for RGN_COPY). RGN_ERROR for a bad handle or mode, or a result
// whose bound exceeds 16384 x 16384 pixels (destination unchanged).
int32_t CombineRgn(HRGN destination, HRGN a, HRGN b, int32_t mode);
int32_t GetRgnBox(HRGN region, RECT* box);
bool PtInRegion(HRGN region, int32_t x, int32_t y);
// The region's rectangles, rows top to bottom and left to right in each; count gets their number.
// Null for a bad handle; *count 0 for an empty region.
const RECT* GetRegionRects(HRGN region, uint32_t* count);
bool DeleteObject(HRGN region);

}  // namespace platform
