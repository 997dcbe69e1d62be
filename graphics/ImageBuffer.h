// Image buffers: the one raster image record of the system, with its memory layout, reference counts,
// views of rectangles, the 32-bit copy, duplication, output to a device context and pixel access.
//
// A full image lives in one block of the library heap: two hidden words (the block address and the
// extra-reference count) in the 16 bytes in front of the record, the record, then at 16-byte
// boundaries the row table, the palette (8 bits per pixel or fewer) and the pixels. Rows are padded
// to 16 bytes, and a spare row lies beyond the last row and another one before the first, so that
// filters may read row nHeight whichever way the image has been flipped. A DIB image keeps its pixels
// in a DIB section of nHeight + 1 bottom-up rows selected into its own memory device context, row 0
// one row above the section's first memory row; after FlipImageBuffer row 0 is the top row on show.
//
// Views describe a rectangle of another image's pixels, own nothing and have no row table. Only the
// reference count is safe to touch from several threads.
#pragma once
#include <cstdint>

#include "platform/Gdi.h"

// The format word: the low 24 bits are the colour space, the high bits flags.
using ImageFormatType = uint32_t;
constexpr ImageFormatType IMAGE_FORMAT_COLOR = 1;            // blue, green, red (and a fourth byte)
constexpr ImageFormatType IMAGE_FORMAT_GREY = 2;             // one value per pixel
constexpr ImageFormatType IMAGE_FORMAT_LUMA_CHROMA = 4;      // Y, Cb, Cr
constexpr ImageFormatType IMAGE_FORMAT_LIGHTNESS_HUE = 6;    // lightness, saturation, hue
constexpr ImageFormatType IMAGE_FORMAT_SPACE_MASK = 0xFFFFFF;
constexpr ImageFormatType IMAGE_FORMAT_PALETTED = 0x1000000;  // pixels index pPalette
constexpr ImageFormatType IMAGE_FORMAT_COLOR_KEY = 0x2000000; // nColorKey marks transparent pixels
constexpr ImageFormatType IMAGE_FORMAT_ALPHA = 0x4000000;     // premultiplied alpha in the fourth byte

// Creation flags.
constexpr uint32_t IMAGE_DIB = 1;              // pixels in a DIB section with a memory device context
constexpr uint32_t IMAGE_SHARE_PIXELS = 0x10;  // CreateImageBuffer32: describe the source's own pixels
// CreateImageBuffer on the heap: the pixel bytes of the rows (the first (width x bits + 7) / 8 bytes
// of each) are left as the memory held them, for a caller that writes every one of them before the
// image is read; the record, row table, palette, row padding and spare rows are zeroed as always.
// Not kept in nFlags.
constexpr uint32_t IMAGE_UNZEROED_PIXELS = 0x20;

// Record kinds (nSize).
constexpr int32_t IMAGE_BUFFER_KIND = 72;
constexpr int32_t IMAGE_VIEW_KIND = 48;

// The largest pixel area (nStride x (nHeight + 1)) an image may have: 1 GB.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;

// The first twelve fields, shared by views and full images.
struct ImageBufferView {
  int32_t nSize;               // IMAGE_BUFFER_KIND or IMAGE_VIEW_KIND
  ImageFormatType nFormatType;
  int32_t nReserved;
  uint8_t* pPixels;            // row 0
  uint32_t* pPalette;          // nPaletteCount entries, bytes blue, green, red, 0; null above 8 bits
  int32_t nPaletteCount;       // 2^bits for 1, 4 and 8 bits, else 0
  int32_t nWidth;
  int32_t nHeight;
  int32_t nBitsPerPixel;       // 1, 4, 8, 16, 24 or 32
  int32_t nStride;             // negative for a bottom-up image
  int32_t nByteSize;           // nStride x (nHeight + 1) for a full image, nStride x nHeight for a view
  uint32_t nColorKey;          // transparent index or pixel value, with IMAGE_FORMAT_COLOR_KEY
};

struct alignas(16) ImageBuffer : ImageBufferView {
  uint32_t nFlags;             // creation flags
  platform::HDC hDC;           // DIB images only
  platform::HBITMAP hBitmap;   // DIB images only
  uint8_t** pRows;             // nHeight row addresses: pPixels + y x nStride
  int32_t nWidthMask;          // largest 2^k - 1 not above nWidth
  int32_t nHeightMask;         // largest 2^k - 1 not above nHeight
};

// Inclusive corners.
struct ImageRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
// A position and a size.
struct ImageArea {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};
struct ImageSize {
  int32_t width;
  int32_t height;
};

// A new zero-filled image; width and height below 1 become 1. Bits must be 1, 4, 8, 16, 24 or 32.
// Palettes start as a grey ramp (entry i = i x 0x010101). With IMAGE_DIB the pixels are a DIB
// section; when that cannot be made the image is made on the heap and nFlags loses IMAGE_DIB. Null
// for another depth, a pixel area above kMaxImageBytes, or when memory cannot be had.
ImageBuffer* CreateImageBuffer(ImageFormatType format, int32_t width, int32_t height, int32_t bits, uint32_t flags);

// A 32-bit image of the source's inclusive rectangle (null: the whole source). A rectangle of negative
// width or height, or of height 0, gives null. From a 32-bit source, or with IMAGE_SHARE_PIXELS, the
// result is a full record over the part of the rectangle inside the source, sharing its pixels,
// palette, colour key and format (and depth), its byte size covering its own rows: it holds no
// reference on the source and must not outlive it. Otherwise a new 32-bit image of the rectangle's full size (format 0x4000001 when the
// source has a colour key or alpha, else 1; flags passed on) gets the part inside the source,
// converted, in its place. Null when no pixel of the rectangle lies inside the source.
ImageBuffer* CreateImageBuffer32(const ImageBufferView* source, const ImageRect* rect, uint32_t flags);

// A copy of the source's format, size, depth, orientation and palette, with its pixels; pixels of a
// keyed 8-bit source that equal the key stay 0. The copy's colour key is 0.
ImageBuffer* DuplicateImageBuffer(const ImageBufferView* source, uint32_t flags);

// Reference counts. Both refuse (1, nothing changed) null, an address that is not 16-byte aligned and
// views. Release frees the image when no extra reference is left; it gives 0 whether or not it freed.
int32_t AddRefImageBuffer(ImageBufferView* image);
int32_t ReleaseImageBuffer(ImageBufferView* image);

// Fills the view with the {x, y, width, height} rectangle of the source, clipped: negative x or y move
// to 0 and shrink the size, the right and bottom edges are cut at the source's. 1, view untouched,
// when no row is left, the width is negative, the source is null, or x lies off a byte boundary of a
// 1- or 4-bit source.
int32_t GetImageBufferView(ImageBufferView* view, const ImageBufferView* source, const ImageArea* rect);

// Makes the last row row 0 (stride and byte size change sign; a full image's row table follows). No
// pixel moves.
int32_t FlipImageBuffer(ImageBufferView* image);

// Copies the image (or its inclusive source rectangle) to the device context at (x, y); a destination
// size other than the rectangle's stretches it. A full DIB image is copied from its own context, any
// other image through StretchDIBits. An empty rectangle draws nothing and succeeds; 1 when the copy
// fails.
int32_t BlitImageBuffer(platform::HDC dc, const ImageBufferView* image, int32_t x, int32_t y, const ImageSize* size,
                        const ImageRect* sourceRect);

// The device context of a full DIB image, else null.
platform::HDC GetImageBufferDC(const ImageBufferView* image);

// Sets every pixel of a full image of 8, 16, 24 or 32 bits to the value; 1 for views and other depths.
int32_t FillImageBuffer(ImageBufferView* image, uint32_t value);

// Pixel access for every depth: 1 bit = the high bit of a byte is the leftmost pixel; 4 bits = the high
// nibble is the left pixel; 24 bits little-endian. Get gives 0 and Set fails with 1 outside the image
// or for another depth.
uint32_t GetImagePixel(const ImageBufferView* image, int32_t x, int32_t y);
int32_t SetImagePixel(ImageBufferView* image, int32_t x, int32_t y, uint32_t value);
