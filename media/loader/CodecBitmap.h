// The decoded bitmap of the image-codec bridge: every frame of a PNG, JPEG, GIF, TIFF or BMP file,
// decoded when the bitmap is made, or a bitmap over pixels the caller lends for encoding. Frames are
// read through read-only locks in the pixel format the caller names, converted as needed; the
// encoders write a bitmap's first frame in the format of their MIME type.
//
// Decoded pixels are kept as stored: 8-bit indices with their palette, or 32-bit words 0xAARRGGBB
// (straight or premultiplied alpha, or none). There is no gamma or colour-profile correction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/ImageBuffer.h"

// Pixel formats (the values of the platform's imaging interface) and their flag bits.
constexpr uint32_t kPixelFormat1bppIndexed = 0x30101;
constexpr uint32_t kPixelFormat4bppIndexed = 0x30402;
constexpr uint32_t kPixelFormat8bppIndexed = 0x30803;
constexpr uint32_t kPixelFormat16bppRGB555 = 0x21005;
constexpr uint32_t kPixelFormat24bppRGB = 0x21808;
constexpr uint32_t kPixelFormat32bppRGB = 0x22009;
constexpr uint32_t kPixelFormat32bppARGB = 0x26200A;
constexpr uint32_t kPixelFormat32bppPARGB = 0xE200B;
constexpr uint32_t kPixelFormatIndexedFlag = 0x10000;
constexpr uint32_t kPixelFormatAlphaFlag = 0x40000;

// The locked pixels of a frame: rows of stride bytes from scan0 (top row first; a negative stride for
// rows stored bottom-up).
struct CodecLock {
  int32_t width;
  int32_t height;
  int32_t stride;
  uint32_t format;
  uint8_t* scan0;
  bool copied;  // scan0 is a copy of the frame's own, freed by the unlock
};

// One codec of the bridge: the five texts of its description, its class id, and its functions.
struct CodecDescription {
  const char16_t* codecName;
  const char16_t* dllName;
  const char16_t* formatDescription;
  const char16_t* extensions;
  const char16_t* mimeType;
  uint8_t classId[16];
};

// A growable output block of an encoder.
struct CodecOutput {
  uint8_t* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  bool failed = false;
  ~CodecOutput();
  void Append(const void* bytes, size_t n);
};

struct CodecFrame;

class CodecBitmap {
 public:
  // Decodes a whole file's bytes; null when no decoder recognises them or the data is bad.
  static CodecBitmap* FromMemory(const uint8_t* data, size_t length);
  static CodecBitmap* FromFile(const char* name);
  // A bitmap over the caller's pixels (width x height, rows of stride bytes from scan0), in one of
  // the formats above; 1-, 4- and 8-bit formats take their palette from SetPalette. Null for another
  // format or size.
  static CodecBitmap* FromPixels(int32_t width, int32_t height, int32_t stride, uint32_t format, uint8_t* scan0);

  CodecBitmap(const CodecBitmap&) = delete;
  CodecBitmap& operator=(const CodecBitmap&) = delete;
  ~CodecBitmap();

  // Frames in the time dimension (those of an animated image; 1 for the rest).
  uint32_t GetFrameCount() const { return frameCount_; }
  // 0, or 1 for an index not below the count.
  int32_t SelectActiveFrame(uint32_t index);
  uint32_t GetPixelFormat() const;
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  // The active frame's palette, as 0xAARRGGBB words; count 0 without one.
  uint32_t GetPaletteCount() const;
  const uint32_t* GetPalette() const;
  int32_t SetPalette(const uint32_t* entries, uint32_t count);

  // Read-only lock of the whole active frame in the format: 8bppIndexed (indexed frames only),
  // 32bppRGB, 32bppARGB or 32bppPARGB. 0, or 1 (nothing locked).
  int32_t LockBits(uint32_t format, CodecLock* lock);
  void UnlockBits(CodecLock* lock);

  // A new 32-bit bitmap of the active frame scaled to width x height; abort (when given) is asked once
  // before the scaling and stops it with a non-zero answer. Null on failure.
  CodecBitmap* GetThumbnail(int32_t width, int32_t height, int32_t (*abort)(void* user), void* user);

  // Encodes the first frame with the codec of the class id into the output: 0 or 1.
  int32_t Save(const uint8_t classId[16], CodecOutput* output);

  // The active frame as rows of 0xAARRGGBB words (straight alpha; 255 where the frame has none) or,
  // for indexed frames, as indices: what the encoders read.
  void ReadRowARGB(int32_t y, uint32_t* out) const;
  void ReadRowIndices(int32_t y, uint8_t* out) const;
  bool IsIndexed() const;
  bool HasAlpha() const;

  // Frames are added by the decoders: a new frame of the size and format, or null. Its pixels are
  // zeroed unless the decoder says it writes every one (a zeroing pass over fresh memory is not free).
  CodecFrame* AddFrame(int32_t width, int32_t height, uint32_t format, bool zeroed = true);

  // The active frame's pixels as an image with the format word, for a bitmap about to be dropped:
  // the decoded frame's own image when its pixels are in that image's layout already (the image then
  // leaves the frame, which must not be read again), else null.
  ImageBuffer* TakeFrameImage(uint32_t format, ImageFormatType imageFormat);

 private:
  CodecBitmap() = default;

  CodecFrame** frames_ = nullptr;
  uint32_t frameCount_ = 0;
  uint32_t frameCapacity_ = 0;
  uint32_t active_ = 0;
};

// One frame: pixels owned (decoded) or lent (FromPixels). Decoded frames live in an image of the
// library's (rows stored bottom-up, so the stride is negative), which the loader can take over whole
// instead of copying it; pixels is the top row.
struct CodecFrame {
  int32_t width;
  int32_t height;
  int32_t stride;
  uint32_t format;
  uint8_t* pixels;
  bool owned;
  // 32-bit words of alpha 255 or 0 with colour 0 where alpha is 0: the same straight or premultiplied.
  bool premultiplied;
  uint32_t paletteCount;
  uint32_t palette[256];
  ImageBuffer* image;  // holds the pixels of a decoded frame; null for lent pixels

  uint8_t* Row(int32_t y) const { return pixels + int64_t(y) * stride; }
};

// The decoders' and encoders' list, in the order the decoders are tried.
const CodecDescription* GetCodecDescriptions(uint32_t* count);
