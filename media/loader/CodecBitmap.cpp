/*
 * Turns the bytes of an image file into a bitmap of one or more frames, hands out its pixels in a
 * requested format, and passes the bitmap to an encoder. A single table of codecs drives both
 * directions: loading picks an entry by its recogniser, saving by its class id. Decoders fill the
 * bitmap through AddFrame, while FromPixels wraps memory that stays the caller's. Reading goes
 * through the active frame, so SelectActiveFrame decides what the row readers, locks, thumbnails
 * and encoders see.
 */
#include "media/loader/CodecBitmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/RawFile.h"
#include "graphics/DrawContext2D.h"
#include "media/OYRAnimation.h"
#include "media/loader/CodecFormats.h"
#include "media/loader/OYRMediaLoader.h"
#include "platform/Debug.h"

namespace {

using Decoder = int32_t (*)(const uint8_t*, size_t, CodecBitmap*);
using Encoder = int32_t (*)(const CodecBitmap*, CodecOutput*);

// Ties a codec's public description to its functions. A decoder or encoder reports success as 0,
// and a decoder delivers its result by adding frames to the bitmap it is given.
struct Codec {
  CodecDescription description;
  bool (*recognise)(const uint8_t*, size_t);
  Decoder decode;
  Encoder encode;
};

// Class ids: a fixed prefix and the codec's number in the last byte.
#define HALVET_CODEC_ID(n) {0x5A, 0x3C, 0x81, 0x0E, 0x47, 0x21, 0x4B, 0x6D, 0x9A, 0x12, 0xC4, 0x70, 0x2F, 0xE8, 0x00, n}

// FromMemory tries the entries from top to bottom, and Save finds them by class id, so a new entry
// needs a number of its own in the id.
const Codec kCodecs[] = {
    {{u"BMP codec", u"halvet", u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp", HALVET_CODEC_ID(1)}, IsBMPData, DecodeBMP,
     EncodeBMP},
    {{u"JPEG codec", u"libjpeg-turbo", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg", HALVET_CODEC_ID(2)},
     IsJPEGData, DecodeJPEG, EncodeJPEG},
    {{u"GIF codec", u"giflib", u"GIF", u"*.GIF", u"image/gif", HALVET_CODEC_ID(3)}, IsGIFData, DecodeGIF, EncodeGIF},
    {{u"TIFF codec", u"libtiff", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff", HALVET_CODEC_ID(4)}, IsTIFFData, DecodeTIFF,
     EncodeTIFF},
    {{u"PNG codec", u"libpng", u"PNG", u"*.PNG", u"image/png", HALVET_CODEC_ID(5)}, IsPNGData, DecodePNG, EncodePNG},
};
constexpr uint32_t kCodecCount = sizeof(kCodecs) / sizeof(kCodecs[0]);

// The largest file the bridge reads whole.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

// Adding 127 before dividing by 255 rounds to the nearest value: a channel of 200 at alpha 128
// gives (25600 + 127) / 255 = 100.
uint32_t Premultiply(uint32_t argb) {
  const uint32_t a = argb >> 24;
  if (a == 255) return argb;
  if (a == 0) return 0;
  const uint32_t r = ((argb >> 16 & 0xFF) * a + 127) / 255, g = ((argb >> 8 & 0xFF) * a + 127) / 255,
                 b = ((argb & 0xFF) * a + 127) / 255;
  return a << 24 | r << 16 | g << 8 | b;
}

// Rounding makes the round trip inexact: 100 at alpha 128 comes back as (25500 + 64) / 128 = 199,
// not 200. Alpha 0 returns early, which also keeps the division from being by zero.
uint32_t Unpremultiply(uint32_t pargb) {
  const uint32_t a = pargb >> 24;
  if (a == 255) return pargb;
  if (a == 0) return 0;
  auto channel = [a](uint32_t c) {
    // A channel larger than its alpha is not valid premultiplied data but can occur in lent
    // pixels. 200 at alpha 100 would give 510 and spill into the next channel, hence the limit of
    // 255.
    const uint32_t v = (c * 255 + a / 2) / a;
    return v > 255 ? 255u : v;
  };
  return a << 24 | channel(pargb >> 16 & 0xFF) << 16 | channel(pargb >> 8 & 0xFF) << 8 | channel(pargb & 0xFF);
}

// FromPixels admits only these formats. The row readers rely on that, because their default cases
// take whatever remains to be 8-bit indices or premultiplied words.
bool IsKnownFormat(uint32_t format) {
  switch (format) {
    case kPixelFormat1bppIndexed:
    case kPixelFormat4bppIndexed:
    case kPixelFormat8bppIndexed:
    case kPixelFormat16bppRGB555:
    case kPixelFormat24bppRGB:
    case kPixelFormat32bppRGB:
    case kPixelFormat32bppARGB:
    case kPixelFormat32bppPARGB:
      return true;
    default:
      return false;
  }
}

// The second byte of a format value holds its bits per pixel: 0x21808 gives 0x18, which is 24.
uint32_t FormatBits(uint32_t format) { return format >> 8 & 0xFF; }

}  // namespace

// The output owns its block, so it must not be copied as a struct: both copies would free the same
// memory.
CodecOutput::~CodecOutput() { std::free(data); }

// Failure is sticky: once an allocation fails, later calls do nothing, so an encoder can write on
// and check the flag at the end.
void CodecOutput::Append(const void* bytes, size_t n) {
  if (failed || n == 0) return;
  if (length + n > capacity) {
    // Doubling keeps the number of reallocations low. With 4000 bytes held in a block of 4096,
    // appending 5000 tries 8192 and settles on 16384.
    size_t grown = capacity < 4096 ? 4096 : capacity * 2;
    while (grown < length + n) grown *= 2;
    auto* bigger = static_cast<uint8_t*>(std::realloc(data, grown));
    // A failed realloc leaves the old block valid, so data keeps pointing at it and the destructor
    // still frees it.
    if (bigger == nullptr) {
      failed = true;
      return;
    }
    data = bigger;
    capacity = grown;
  }
  std::memcpy(data + length, bytes, n);
  length += n;
}

// The returned array is static and refilled with the same values on each call, so the caller must
// not free it. The count pointer must not be null.
const CodecDescription* GetCodecDescriptions(uint32_t* count) {
  static CodecDescription descriptions[kCodecCount];
  for (uint32_t i = 0; i < kCodecCount; ++i) descriptions[i] = kCodecs[i].description;
  *count = kCodecCount;
  return descriptions;
}

void ReportCodecWarning(const char* library, const char* text) {
  char line[512];
  // Longer messages are cut to fit the buffer, and the closing newline is then lost as well.
  std::snprintf(line, sizeof line, "%s: %s\n", library, text != nullptr ? text : "");
  platform::OutputDebugString(line);
}

CodecBitmap* CodecBitmap::FromMemory(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return nullptr;
  // The first codec that recognises the data decides the outcome. If its decoder fails, the others
  // are not tried.
  for (const Codec& codec : kCodecs) {
    if (!codec.recognise(data, length)) continue;
    auto* bitmap = new (std::nothrow) CodecBitmap;
    if (bitmap == nullptr) return nullptr;
    // A decoder can succeed without adding a frame, as the GIF one does for a file that ends
    // before its first image. Such a bitmap is refused, because the accessors index the active
    // frame without a check.
    if (codec.decode(data, length, bitmap) == 0 && bitmap->frameCount_ != 0) return bitmap;
    delete bitmap;
    return nullptr;
  }
  return nullptr;
}

CodecBitmap* CodecBitmap::FromFile(const char* name) {
  ERawFile file;
  if (name == nullptr || file.Open(name, UVOFileObject::modeRead | UVOFileObject::shareRead) != 0) return nullptr;
  // The size limit also ensures that the length fits the 32-bit count passed to Read. A short read
  // counts as failure.
  const uint64_t length = file.GetLargeLength();
  if (length == 0 || length > kMaxFileBytes) return nullptr;
  auto* data = static_cast<uint8_t*>(std::malloc(length));
  if (data == nullptr) return nullptr;
  CodecBitmap* bitmap = nullptr;
  if (file.Read(data, uint32_t(length)) == length) bitmap = FromMemory(data, length);
  std::free(data);
  return bitmap;
}

// The pixels are not copied, so they must outlive the bitmap. For a negative stride, scan0 is
// still the top row and the later rows lie below it in memory.
CodecBitmap* CodecBitmap::FromPixels(int32_t width, int32_t height, int32_t stride, uint32_t format, uint8_t* scan0) {
  if (!IsKnownFormat(format) || width < 1 || height < 1 || scan0 == nullptr ||
      uint64_t(width) * uint64_t(height) > kMaxLoaderPixels)
    return nullptr;
  // Bits are rounded up to whole bytes: 10 pixels at 1 bit need 2 bytes. The stride is widened
  // before it is negated, since the lowest 32-bit value has no positive counterpart.
  const int64_t rowBytes = (int64_t(width) * FormatBits(format) + 7) / 8;
  if ((stride < 0 ? -int64_t(stride) : int64_t(stride)) < rowBytes) return nullptr;
  auto* bitmap = new (std::nothrow) CodecBitmap;
  if (bitmap == nullptr) return nullptr;
  auto* frame = static_cast<CodecFrame*>(std::calloc(1, sizeof(CodecFrame)));
  auto** frames = static_cast<CodecFrame**>(std::malloc(sizeof(CodecFrame*)));
  if (frame == nullptr || frames == nullptr) {
    std::free(frame);
    std::free(frames);
    delete bitmap;
    return nullptr;
  }
  *frame = CodecFrame{width, height, stride, format, scan0, false, 0, 0, {}, nullptr};
  frames[0] = frame;
  bitmap->frames_ = frames;
  bitmap->frameCount_ = bitmap->frameCapacity_ = 1;
  return bitmap;
}

CodecBitmap::~CodecBitmap() {
  // Three kinds of frame end here: pixels inside an image, pixels from malloc, and lent pixels,
  // which are left alone. A frame whose image was taken has both pointers null, so only its record
  // is freed.
  for (uint32_t i = 0; i < frameCount_; ++i) {
    if (frames_[i]->image != nullptr) ReleaseImageBuffer(frames_[i]->image);
    else if (frames_[i]->owned) std::free(frames_[i]->pixels);
    std::free(frames_[i]);
  }
  std::free(frames_);
}

// On failure the bitmap keeps the frames it had, as the count rises only at the very end. Callers
// that pass false for zeroed must write every pixel themselves.
CodecFrame* CodecBitmap::AddFrame(int32_t width, int32_t height, uint32_t format, bool zeroed) {
  if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > kMaxLoaderPixels) return nullptr;
  if (format != kPixelFormat8bppIndexed && format != kPixelFormat32bppRGB && format != kPixelFormat32bppARGB &&
      format != kPixelFormat32bppPARGB)
    return nullptr;
  const uint32_t bytesPerPixel = format == kPixelFormat8bppIndexed ? 1 : 4;
  const uint64_t stride = uint64_t(width) * bytesPerPixel;
  // The byte limit covers all frames together. A 100 x 100 frame of 32 bits followed by an 8-bit
  // one of the same size totals 40000 + 10000 bytes.
  uint64_t total = stride * uint64_t(height);
  for (uint32_t i = 0; i < frameCount_; ++i) {
    const CodecFrame* f = frames_[i];
    total += uint64_t(f->width) * (f->format == kPixelFormat8bppIndexed ? 1 : 4) * uint32_t(f->height);
  }
  if (total > OYRAnimation::kMaxFrameBytes || frameCount_ >= OYRAnimation::kMaxSequence) return nullptr;
  if (frameCount_ == frameCapacity_) {
    const uint32_t grown = frameCapacity_ < 4 ? 4 : frameCapacity_ * 2;
    auto** bigger = static_cast<CodecFrame**>(std::realloc(frames_, sizeof(CodecFrame*) * grown));
    if (bigger == nullptr) return nullptr;
    frames_ = bigger;
    frameCapacity_ = grown;
  }
  // Zeroed memory leaves the palette empty and the premultiplied flag off until the decoder sets
  // them.
  auto* frame = static_cast<CodecFrame*>(std::calloc(1, sizeof(CodecFrame)));
  if (frame == nullptr) return nullptr;
  frame->image = CreateImageBuffer(IMAGE_FORMAT_COLOR, width, height, bytesPerPixel == 1 ? 8 : 32,
                                   zeroed ? 0 : IMAGE_UNZEROED_PIXELS);
  if (frame->image != nullptr) {
    // Bottom-up, as the loaders keep every frame.
    FlipImageBuffer(frame->image);
    frame->pixels = frame->image->pPixels;
    frame->stride = frame->image->nStride;
  } else {
    // A frame too large for an image still decodes, into rows of its own.
    const size_t bytes = size_t(stride) * size_t(height);
    frame->pixels = static_cast<uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
    // These rows run top down with a positive stride, unlike those of an image, so code that walks
    // a frame should go through Row.
    frame->stride = int32_t(stride);
    if (frame->pixels == nullptr) {
      std::free(frame);
      return nullptr;
    }
  }
  frame->width = width;
  frame->height = height;
  frame->format = format;
  frame->owned = true;
  frames_[frameCount_++] = frame;
  return frame;
}

// On success the caller owns the image and must release it. The frame stays in the list without
// pixels.
ImageBuffer* CodecBitmap::TakeFrameImage(uint32_t format, ImageFormatType imageFormat) {
  CodecFrame* f = frames_[active_];
  ImageBuffer* image = f->image;
  const bool same = f->format == format ||
                    (f->premultiplied && f->format == kPixelFormat32bppARGB && format == kPixelFormat32bppPARGB);
  // Frames kept outside an image, in another format or not stored bottom-up are refused and remain
  // untouched.
  if (image == nullptr || !same || image->nStride >= 0 || image->pPixels != f->pixels) return nullptr;
  f->image = nullptr;
  f->pixels = nullptr;
  image->nFormatType = imageFormat;
  return image;
}

// This check keeps active_ within the list, which the unchecked accessors depend on.
int32_t CodecBitmap::SelectActiveFrame(uint32_t index) {
  if (index >= frameCount_) return 1;
  active_ = index;
  return 0;
}

uint32_t CodecBitmap::GetPixelFormat() const { return frames_[active_]->format; }
int32_t CodecBitmap::GetWidth() const { return frames_[active_]->width; }
int32_t CodecBitmap::GetHeight() const { return frames_[active_]->height; }
uint32_t CodecBitmap::GetPaletteCount() const { return frames_[active_]->paletteCount; }
const uint32_t* CodecBitmap::GetPalette() const { return frames_[active_]->palette; }
bool CodecBitmap::IsIndexed() const { return (frames_[active_]->format & kPixelFormatIndexedFlag) != 0; }
bool CodecBitmap::HasAlpha() const { return (frames_[active_]->format & kPixelFormatAlphaFlag) != 0; }

// Copies the entries into the active frame only; other frames keep their own palettes.
int32_t CodecBitmap::SetPalette(const uint32_t* entries, uint32_t count) {
  if (entries == nullptr || count > 256) return 1;
  CodecFrame* frame = frames_[active_];
  std::memcpy(frame->palette, entries, count * 4);
  frame->paletteCount = count;
  return 0;
}

void CodecBitmap::ReadRowIndices(int32_t y, uint8_t* out) const {
  const CodecFrame* f = frames_[active_];
  const uint8_t* row = f->Row(y);
  switch (f->format) {
    case kPixelFormat1bppIndexed:
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
      for (int32_t x = 0; x < f->width; ++x) out[x] = row[x >> 3] >> (7 - (x & 7)) & 1;
      break;
    case kPixelFormat4bppIndexed:
      // Even pixels sit in the high half of a byte, odd ones in the low half.
      for (int32_t x = 0; x < f->width; ++x) out[x] = (x & 1) != 0 ? row[x >> 1] & 0xF : row[x >> 1] >> 4;
      break;
    default:
      std::memcpy(out, row, size_t(f->width));
      break;
  }
}

void CodecBitmap::ReadRowARGB(int32_t y, uint32_t* out) const {
  const CodecFrame* f = frames_[active_];
  const uint8_t* row = f->Row(y);
  const int32_t w = f->width;
  switch (f->format) {
    case kPixelFormat1bppIndexed:
    case kPixelFormat4bppIndexed:
    case kPixelFormat8bppIndexed: {
      auto* indices = reinterpret_cast<uint8_t*>(out) + 3 * size_t(w);  // the row's last quarter
      ReadRowIndices(y, indices);
      // The indices share the output buffer, so the loop must run forwards. Writing pixel x ends
      // at byte 4x + 3, which never passes index x at byte 3w + x, already read by then. Indices
      // beyond the palette become opaque black.
      for (int32_t x = 0; x < w; ++x) out[x] = indices[x] < f->paletteCount ? f->palette[indices[x]] : 0xFF000000u;
      break;
    }
    case kPixelFormat16bppRGB555:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = uint32_t(row[2 * x] | row[2 * x + 1] << 8);
        const uint32_t r = v >> 10 & 31, g = v >> 5 & 31, b = v & 31;
        // Repeating the top bits in the low ones stretches 5 bits over the full range: 31 becomes
        // 255 and 16 becomes 132.
        out[x] = 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
      }
      break;
    case kPixelFormat24bppRGB:
      for (int32_t x = 0; x < w; ++x)
        out[x] = 0xFF000000u | uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
      break;
    case kPixelFormat32bppRGB:
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v;
        // Copying by bytes avoids any alignment demand on lent rows.
        std::memcpy(&v, row + 4 * size_t(x), 4);
        out[x] = v | 0xFF000000u;
      }
      break;
    case kPixelFormat32bppARGB:
      std::memcpy(out, row, 4 * size_t(w));
      break;
    default:  // premultiplied
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v;
        std::memcpy(&v, row + 4 * size_t(x), 4);
        out[x] = Unpremultiply(v);
      }
      break;
  }
}

// The result may point straight into the frame, so it is valid only while the bitmap lives and
// must be passed to UnlockBits. On failure the lock is not written.
int32_t CodecBitmap::LockBits(uint32_t format, CodecLock* lock) {
  const CodecFrame* f = frames_[active_];
  const bool indexed = format == kPixelFormat8bppIndexed;
  if (indexed ? (f->format & kPixelFormatIndexedFlag) == 0
              : format != kPixelFormat32bppRGB && format != kPixelFormat32bppARGB && format != kPixelFormat32bppPARGB)
    return 1;
  const size_t stride = size_t(f->width) * (indexed ? 1 : 4);
  // A decoded frame already in the format is lent as it is.
  const bool same = f->format == format ||
                    (f->premultiplied && f->format == kPixelFormat32bppARGB && format == kPixelFormat32bppPARGB);
  // Only decoded frames with unpadded rows are lent, and the stride may then be negative. Lent
  // pixels are always copied.
  if (f->owned && same && size_t(f->stride < 0 ? -int64_t(f->stride) : f->stride) == stride) {
    *lock = CodecLock{f->width, f->height, f->stride, format, f->pixels, false};
    return 0;
  }
  // The copy is packed and top down, whatever the row order of the frame.
  auto* pixels = static_cast<uint8_t*>(std::malloc(stride * size_t(f->height)));
  if (pixels == nullptr) return 1;
  for (int32_t y = 0; y < f->height; ++y) {
    uint8_t* to = pixels + stride * size_t(y);
    const uint8_t* from = f->Row(y);
    if (indexed) {
      ReadRowIndices(y, to);
    } else if (f->format == format) {
      std::memcpy(to, from, stride);
    } else {
      auto* out = reinterpret_cast<uint32_t*>(to);
      ReadRowARGB(y, out);
      if (format == kPixelFormat32bppPARGB) {
        // Both conversions start from straight alpha. 0x80FF0000 becomes 0x80800000 when
        // premultiplied, while the plain RGB format keeps the colour and only replaces the alpha,
        // giving 0xFFFF0000.
        for (int32_t x = 0; x < f->width; ++x) out[x] = Premultiply(out[x]);
      } else if (format == kPixelFormat32bppRGB) {
        for (int32_t x = 0; x < f->width; ++x) out[x] |= 0xFF000000u;
      }
    }
  }
  *lock = CodecLock{f->width, f->height, int32_t(stride), format, pixels, true};
  return 0;
}

void CodecBitmap::UnlockBits(CodecLock* lock) {
  if (lock == nullptr) return;
  if (lock->copied) std::free(lock->scan0);
  // Clearing the pointer makes a second unlock harmless.
  lock->scan0 = nullptr;
}

CodecBitmap* CodecBitmap::GetThumbnail(int32_t width, int32_t height, int32_t (*abort)(void*), void* user) {
  if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > kMaxLoaderPixels) return nullptr;
  if (abort != nullptr && abort(user) != 0) return nullptr;
  CodecLock lock;
  if (LockBits(kPixelFormat32bppPARGB, &lock) != 0) return nullptr;
  // The view borrows the locked pixels without copying them, so the lock is released only after
  // the context is destroyed.
  ImageBufferView source{};
  source.nSize = IMAGE_VIEW_KIND;
  source.nFormatType = IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA;
  source.pPixels = lock.scan0;
  source.nWidth = lock.width;
  source.nHeight = lock.height;
  source.nBitsPerPixel = 32;
  source.nStride = lock.stride;
  source.nByteSize = lock.stride * lock.height;
  CodecBitmap* thumbnail = nullptr;
  ImageBuffer* target = CreateImageBuffer(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, width, height, 32, 0);
  DrawContext2D* context = target != nullptr ? CreateDrawContext2D() : nullptr;
  if (context != nullptr) {
    // The diagonal holds the scale factors: 400 pixels reduced to 100 give 0.25. Width and height
    // scale independently, so proportions are the caller's concern.
    const float matrix[4] = {float(double(width) / lock.width), 0.0f, 0.0f, float(double(height) / lock.height)};
    DrawImageRequest request{};
    request.pImage = &source;
    request.pMatrix = matrix;
    if (context->table.AttachTarget(context, target, nullptr, nullptr) == 0 &&
        context->table.DrawImage(context, &request) == 0) {
      context->table.RunImage(context);
      thumbnail = new (std::nothrow) CodecBitmap;
      CodecFrame* frame = thumbnail != nullptr ? thumbnail->AddFrame(width, height, kPixelFormat32bppPARGB) : nullptr;
      if (frame != nullptr) {
        // Rows are copied one by one because the new frame and the target may store them in
        // opposite orders.
        for (int32_t y = 0; y < height; ++y)
          std::memcpy(frame->Row(y), target->pRows[y], 4 * size_t(width));
      } else {
        delete thumbnail;
        thumbnail = nullptr;
      }
    }
    context->table.Destroy(context);
  }
  if (target != nullptr) ReleaseImageBuffer(target);
  UnlockBits(&lock);
  return thumbnail;
}

// Does not change the active frame, so an encoder reading through the accessors gets the one
// selected last. An unknown class id returns 1 with the output untouched.
int32_t CodecBitmap::Save(const uint8_t classId[16], CodecOutput* output) {
  for (const Codec& codec : kCodecs) {
    if (std::memcmp(codec.description.classId, classId, 16) == 0) {
      const int32_t result = codec.encode(this, output);
      // Append returns nothing, so memory running out is visible only in the flag, which overrides
      // an encoder's success.
      return result == 0 && !output->failed ? 0 : 1;
    }
  }
  return 1;
}
