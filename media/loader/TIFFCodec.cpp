// TIFF through libtiff: the first page, read through the library's RGBA reader (which premultiplies
// unassociated alpha) in bands, top row first. Written as 8-bit RGB or RGBA (unassociated alpha), LZW-coded.
// Errors reach us through the handle's own handlers: an error fails the read, warnings go to the
// debugger output.
#include <emmintrin.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Processor.h"
#include "media/loader/CodecFormats.h"

namespace {

// A read-only source or a growable sink, with a position.
struct TIFFMemory {
  const uint8_t* data;
  size_t length;
  size_t position;
  CodecOutput* output;
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t n) {
  auto* m = static_cast<TIFFMemory*>(handle);
  const uint8_t* data = m->output != nullptr ? m->output->data : m->data;
  const size_t length = m->output != nullptr ? m->output->length : m->length;
  if (n < 0 || m->position >= length) return 0;
  size_t count = size_t(n);
  if (count > length - m->position) count = length - m->position;
  std::memcpy(out, data + m->position, count);
  m->position += count;
  return tmsize_t(count);
}

tmsize_t WriteProc(thandle_t handle, void* bytes, tmsize_t n) {
  auto* m = static_cast<TIFFMemory*>(handle);
  if (m->output == nullptr || n < 0) return 0;
  CodecOutput* out = m->output;
  const size_t end = m->position + size_t(n);
  if (end > out->length) {
    // Grow with zeros up to the end, then overwrite in place.
    static const uint8_t kZeros[4096] = {};
    while (out->length < end && !out->failed) {
      const size_t k = end - out->length < sizeof kZeros ? end - out->length : sizeof kZeros;
      out->Append(kZeros, k);
    }
    if (out->failed) return 0;
  }
  std::memcpy(out->data + m->position, bytes, size_t(n));
  m->position = end;
  return n;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* m = static_cast<TIFFMemory*>(handle);
  const size_t length = m->output != nullptr ? m->output->length : m->length;
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : length;
  const uint64_t target = base + offset;
  if (target > (uint64_t(1) << 31)) return toff_t(-1);
  m->position = size_t(target);
  return target;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
  auto* m = static_cast<TIFFMemory*>(handle);
  return m->output != nullptr ? m->output->length : m->length;
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  ReportCodecWarning(module != nullptr ? module : "libtiff", text);
  *static_cast<bool*>(user) = true;
  return 1;
}

int OnWarning(TIFF*, void*, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  ReportCodecWarning(module != nullptr ? module : "libtiff", text);
  return 1;
}

TIFF* OpenMemory(TIFFMemory* memory, const char* mode, bool* failed) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, failed);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 30);
  TIFF* tiff = TIFFClientOpenExt("memory", mode, memory, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                 UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

// Red in the low byte, as the RGBA reader gives it, to blue, green, red, alpha.
void SwapRedBlue(const uint32_t* from, uint32_t* to, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = from[i];
    to[i] = (v & 0xFF00FF00u) | (v & 0xFF) << 16 | (v >> 16 & 0xFF);
  }
}

// The same, four words at a time.
void SwapRedBlueSse2(const uint32_t* from, uint32_t* to, size_t n) {
  const __m128i keep = _mm_set1_epi32(int32_t(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i red = _mm_slli_epi32(_mm_and_si128(v, low), 16), blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(red, blue)));
  }
  SwapRedBlue(from + i, to + i, n - i);
}

// The whole picture through the RGBA reader into the frame's rows as 0xAARRGGBB. It is read in bands
// of whole strips or tile rows into a buffer that stays in the cache, from which each row goes to
// its place with the red/blue swap; a band never splits a strip, so no strip is decoded twice.
bool ReadRGBA(TIFF* tiff, CodecFrame* frame, char* message) {
  const uint32_t w = uint32_t(frame->width), h = uint32_t(frame->height);
  TIFFRGBAImage image;
  if (TIFFRGBAImageBegin(&image, tiff, 0, message) == 0) {
    ReportCodecWarning("libtiff", message);
    return false;
  }
  image.req_orientation = ORIENTATION_TOPLEFT;
  // Pictures stored otherwise than top row first are turned by the reader as a whole: one band.
  uint32_t unit = h;
  if (image.orientation == ORIENTATION_TOPLEFT) {
    if (TIFFIsTiled(tiff) != 0) TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
    else TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  if (unit == 0 || unit > h) unit = h;
  // About 256 KiB of words a band.
  uint64_t band = (uint64_t(1) << 16) / w / unit * unit;
  if (band < unit) band = unit;
  if (band > h) band = h;
  auto* words = static_cast<uint32_t*>(std::malloc(size_t(band) * w * 4));
  const auto swap = (ProcessorFlags & PROCESSOR_SSE2) != 0 ? SwapRedBlueSse2 : SwapRedBlue;
  bool ok = words != nullptr;
  for (uint32_t row = 0; ok && row < h; row += uint32_t(band)) {
    const uint32_t rows = h - row < band ? h - row : uint32_t(band);
    image.row_offset = int(row);
    image.col_offset = 0;
    ok = TIFFRGBAImageGet(&image, words, w, rows) != 0;
    for (uint32_t y = 0; ok && y < rows; ++y)
      swap(words + size_t(y) * w, reinterpret_cast<uint32_t*>(frame->Row(int32_t(row + y))), w);
  }
  std::free(words);
  TIFFRGBAImageEnd(&image);
  return ok;
}

}  // namespace

bool IsTIFFData(const uint8_t* data, size_t length) {
  return length >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                         (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)));
}

int32_t DecodeTIFF(const uint8_t* data, size_t length, CodecBitmap* bitmap) {
  TIFFMemory memory{data, length, 0, nullptr};
  bool failed = false;
  TIFF* tiff = OpenMemory(&memory, "rm", &failed);
  if (tiff == nullptr) return 1;
  uint32_t w = 0, h = 0;
  uint16_t extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  int32_t result = 1;
  char message[1024];
  if (w >= 1 && h >= 1 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF && uint64_t(w) * h <= (uint64_t(1) << 28) &&
      TIFFRGBAImageOK(tiff, message) != 0) {
    const uint32_t format = extra != 0 ? kPixelFormat32bppPARGB : kPixelFormat32bppRGB;
    // The reader writes every pixel of a picture it reads whole; a failed read drops the frame.
    CodecFrame* frame = bitmap->AddFrame(int32_t(w), int32_t(h), format, false);
    if (frame != nullptr && ReadRGBA(tiff, frame, message) && !failed)
      result = 0;
  } else {
    if (w >= 1 && h >= 1) ReportCodecWarning("libtiff", message);
  }
  TIFFClose(tiff);
  return result;
}

int32_t EncodeTIFF(const CodecBitmap* bitmap, CodecOutput* output) {
  TIFFMemory memory{nullptr, 0, 0, output};
  bool failed = false;
  TIFF* tiff = OpenMemory(&memory, "w", &failed);
  if (tiff == nullptr) return 1;
  const uint32_t w = uint32_t(bitmap->GetWidth()), h = uint32_t(bitmap->GetHeight());
  const bool alpha = bitmap->HasAlpha();
  const uint16_t samples = alpha ? 4 : 3;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  if (alpha) {
    uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  auto* words = static_cast<uint32_t*>(std::malloc(size_t(w) * 4));
  auto* row = static_cast<uint8_t*>(std::malloc(size_t(w) * 4));
  bool ok = words != nullptr && row != nullptr;
  for (uint32_t y = 0; ok && y < h; ++y) {
    bitmap->ReadRowARGB(int32_t(y), words);
    uint8_t* to = row;
    for (uint32_t x = 0; x < w; ++x) {
      *to++ = uint8_t(words[x] >> 16);
      *to++ = uint8_t(words[x] >> 8);
      *to++ = uint8_t(words[x]);
      if (alpha) *to++ = uint8_t(words[x] >> 24);
    }
    ok = TIFFWriteScanline(tiff, row, y, 0) == 1;
  }
  if (ok && TIFFWriteDirectory(tiff) != 1) ok = false;
  TIFFClose(tiff);
  std::free(words);
  std::free(row);
  return ok && !failed ? 0 : 1;
}
