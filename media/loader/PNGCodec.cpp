// PNG through libpng. Paletted images keep their indices and palette (the transparency chunk as the
// entries' alpha); grey and colour images become 32-bit words, with straight alpha when the image has
// any. libpng reports errors by longjmp: the functions that set the jump hold only plain data, and
// everything they allocate is reached through a record that the caller frees after the return.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "media/loader/CodecFormats.h"

namespace {

// The position never passes the length, so the subtraction in ReadFromMemory cannot wrap.
struct PNGSource {
  const uint8_t* data;
  size_t length;
  size_t position;
};

struct PNGDecodeState {
  png_structp png;
  png_infop info;
  uint8_t** rows;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
  // png_error does not return: it ends in OnError, which jumps out, so the copy below runs only
  // with enough bytes.
  if (n > source->length - source->position) png_error(png, "read past the end of the data");
  std::memcpy(out, source->data + source->position, n);
  source->position += n;
}

void WriteToOutput(png_structp png, png_bytep bytes, png_size_t n) {
  static_cast<CodecOutput*>(png_get_io_ptr(png))->Append(bytes, n);
}

// Passed because libpng replaces a null flush function by its own, which would treat the output
// pointer as a stdio file.
void FlushNothing(png_structp) {}

// Jumps back to the setjmp in DecodeWithJump or EncodeWithJump, which then returns 1; the message
// is dropped.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp text) { ReportCodecWarning("libpng", text); }

// Decodes into the bitmap; every allocation is held by state. 0 or 1.
int32_t DecodeWithJump(PNGDecodeState* state, PNGSource* source, CodecBitmap* bitmap) {
  png_structp png = state->png;
  png_infop info = state->info;
  if (setjmp(png_jmpbuf(png)) != 0) return 1;
  png_set_read_fn(png, source, ReadFromMemory);
  // Lifts libpng's own limits on width and height, so that the pixel count tested below decides.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (width == 0 || height == 0 || uint64_t(width) * height > (uint64_t(1) << 28)) return 1;
  uint32_t format;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    format = kPixelFormat8bppIndexed;
    // Spreads 1, 2 and 4-bit indices to one byte each, to match the 8-bit indexed frame.
    if (depth < 8) png_set_packing(png);
  } else {
    // A grey or colour image without an alpha channel can still name a transparent colour in its
    // tRNS chunk; that counts as alpha too.
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    format = alpha ? kPixelFormat32bppARGB : kPixelFormat32bppRGB;
    // These steps bring every other depth and colour type to four bytes a pixel: 16-bit samples
    // are scaled to 8, small greys widened, grey spread to three channels. The order is then
    // turned to blue, green, red, with alpha or a filler of 255 last.
    if (depth == 16) png_set_scale_16(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    png_set_bgr(png);
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  // Must come after all the transformations are set, so that the row size checked below is that of
  // the converted rows.
  png_read_update_info(png, info);
  // png_read_image writes every row (all passes of an interlaced one) or fails the decode.
  CodecFrame* frame = bitmap->AddFrame(int32_t(width), int32_t(height), format, false);
  if (frame == nullptr) return 1;
  if (format == kPixelFormat8bppIndexed) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
    frame->paletteCount = uint32_t(count < 0 ? 0 : count > 256 ? 256 : count);
    for (uint32_t i = 0; i < frame->paletteCount; ++i) {
      // The tRNS chunk may be shorter than the palette; entries beyond it are opaque. With 3 alpha
      // values, entry 3 and later get 255.
      const uint32_t a = int(i) < alphaCount ? alpha[i] : 255;
      frame->palette[i] = a << 24 | uint32_t(palette[i].red) << 16 | uint32_t(palette[i].green) << 8 | palette[i].blue;
    }
  }
  // libpng writes this many bytes into each row, so it must not exceed the frame's pixels: for
  // width 10, 10 bytes indexed or 40 otherwise.
  if (png_get_rowbytes(png, info) > size_t(frame->width) * (format == kPixelFormat8bppIndexed ? 1 : 4)) return 1;
  // Held by the state because a jump out of png_read_image skips the rest of this function;
  // DecodePNG frees it.
  state->rows = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * height));
  if (state->rows == nullptr) return 1;
  for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = frame->Row(int32_t(y));
  png_read_image(png, state->rows);
  // Reads the chunks after the pixels; an error there jumps back and fails the whole decode.
  png_read_end(png, nullptr);
  return 0;
}

struct PNGEncodeState {
  png_structp png;
  png_infop info;
  uint8_t* row;
};

int32_t EncodeWithJump(PNGEncodeState* state, const CodecBitmap* bitmap, CodecOutput* output) {
  png_structp png = state->png;
  png_infop info = state->info;
  if (setjmp(png_jmpbuf(png)) != 0) return 1;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  const bool indexed = bitmap->IsIndexed();
  const bool alpha = bitmap->HasAlpha();
  png_set_write_fn(png, output, WriteToOutput, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8,
               indexed ? PNG_COLOR_TYPE_PALETTE : alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed) {
    png_color palette[256] = {};
    png_byte alphas[256];
    uint32_t count = bitmap->GetPaletteCount();
    // A PNG palette needs at least one entry, so an empty one is written with a single colour.
    if (count == 0) count = 1;
    int lastTransparent = -1;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t v = bitmap->GetPalette()[i];
      palette[i] = png_color{png_byte(v >> 16), png_byte(v >> 8), png_byte(v)};
      alphas[i] = png_byte(v >> 24);
      if (alphas[i] != 255) lastTransparent = int(i);
    }
    png_set_PLTE(png, info, palette, int(count));
    // Alphas are written only up to the last entry that is not opaque: if that is entry 5, 6
    // values go out. A fully opaque palette gets no chunk.
    if (lastTransparent >= 0) png_set_tRNS(png, info, alphas, lastTransparent + 1, nullptr);
  }
  png_write_info(png, info);
  // Four bytes a pixel is enough for the words read and for each packed layout written from the
  // same buffer.
  state->row = static_cast<uint8_t*>(std::malloc(size_t(w) * 4));
  if (state->row == nullptr) return 1;
  auto* words = reinterpret_cast<uint32_t*>(state->row);
  for (int32_t y = 0; y < h; ++y) {
    if (indexed) {
      bitmap->ReadRowIndices(y, state->row);
    } else {
      bitmap->ReadRowARGB(y, words);
      uint8_t* to = state->row;
      for (int32_t x = 0; x < w; ++x) {
        // The row is packed in place. The word is copied out first and the writes never get ahead
        // of the reads: without alpha, pixel 2 is read from bytes 8 to 11 and written to bytes 6
        // to 8.
        const uint32_t v = words[x];
        *to++ = uint8_t(v >> 16);
        *to++ = uint8_t(v >> 8);
        *to++ = uint8_t(v);
        if (alpha) *to++ = uint8_t(v >> 24);
      }
    }
    png_write_row(png, state->row);
  }
  png_write_end(png, info);
  return 0;
}

}  // namespace

// The length is tested first because the comparison reads 8 bytes.
bool IsPNGData(const uint8_t* data, size_t length) { return length >= 8 && png_sig_cmp(data, 0, 8) == 0; }

int32_t DecodePNG(const uint8_t* data, size_t length, CodecBitmap* bitmap) {
  PNGDecodeState state{};
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (state.png == nullptr) return 1;
  state.info = png_create_info_struct(state.png);
  PNGSource source{data, length, 0};
  const int32_t result = state.info != nullptr ? DecodeWithJump(&state, &source, bitmap) : 1;
  png_destroy_read_struct(&state.png, state.info != nullptr ? &state.info : nullptr, nullptr);
  // Still null when the decode failed before the row table was allocated, which free accepts.
  std::free(state.rows);
  return result;
}

// Bytes reach the output while the encoding runs, so after a 1 it may hold part of a picture and
// should be dropped, as the bridge's save methods do.
int32_t EncodePNG(const CodecBitmap* bitmap, CodecOutput* output) {
  PNGEncodeState state{};
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (state.png == nullptr) return 1;
  state.info = png_create_info_struct(state.png);
  const int32_t result = state.info != nullptr ? EncodeWithJump(&state, bitmap, output) : 1;
  png_destroy_write_struct(&state.png, state.info != nullptr ? &state.info : nullptr);
  std::free(state.row);
  return result;
}
