// JPEG through libjpeg-turbo's decoder and encoder, straight into 32-bit words (blue, green, red,
// 255), with the library's default decode: its pixels are the library's own. CMYK files (stored
// inverted, as the common writers store them) are turned into colour here. The library fails by
// longjmp out of its error handler: the functions that set the jump hold only plain data.
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "media/loader/CodecFormats.h"

namespace {

// The manager must stay the first member: the library hands back a pointer to it, and OnError
// casts that pointer to the whole record to reach the jump.
struct JPEGError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// The library expects its error handler not to return. The 1 makes the setjmp of the running
// decode or encode return non-zero, which ends it with 1.
void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGError*>(info->err)->jump, 1); }

void OnMessage(j_common_ptr info, int level) {
  if (level > 0) return;  // trace messages
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  ReportCodecWarning("libjpeg", text);
}

// This callback carries no level, so -1 is passed to get the text past the trace filter.
void OnOutput(j_common_ptr info) { OnMessage(info, -1); }

struct JPEGDecodeState {
  jpeg_decompress_struct info;
  JPEGError error;
  uint8_t* row;
};

// Runs the library calls that may jump. Every return, by jump or not, leaves the clean-up to
// DecodeJPEG, which owns the state.
int32_t DecodeWithJump(JPEGDecodeState* state, const uint8_t* data, size_t length, CodecBitmap* bitmap) {
  jpeg_decompress_struct* info = &state->info;
  if (setjmp(state->error.jump) != 0) return 1;
  jpeg_mem_src(info, data, (unsigned long)length);
  jpeg_read_header(info, TRUE);
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  // The library turns YCCK into CMYK but not CMYK into colour, so those files come out as CMYK and
  // are converted below. The choice must be made before the decompression starts.
  info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  jpeg_calc_output_dimensions(info);
  // Tested before a frame is allocated, with the product in 64 bits. 16384 x 16384 is exactly the
  // limit and still passes.
  if (uint64_t(info->output_width) * info->output_height > (uint64_t(1) << 28)) return 1;
  // Every scanline is written below, a damaged stream's too (the library pads what it lacks).
  CodecFrame* frame =
      bitmap->AddFrame(int32_t(info->output_width), int32_t(info->output_height), kPixelFormat32bppRGB, false);
  if (frame == nullptr) return 1;
  jpeg_start_decompress(info);
  // Several rows a call, so the library can upsample and convert them without a spare row.
  constexpr uint32_t kRowsPerCall = 16;
  // The library advances output_scanline by the rows it delivered, which may be fewer than asked
  // for. A height of 40 asks for at most 16, 16 and 8 when each call is met in full.
  while (info->output_scanline < info->output_height) {
    const uint32_t first = info->output_scanline;
    const uint32_t n = info->output_height - first < kRowsPerCall ? info->output_height - first : kRowsPerCall;
    JSAMPROW rows[kRowsPerCall];
    for (uint32_t i = 0; i < n; ++i) rows[i] = frame->Row(int32_t(first + i));
    const uint32_t got = jpeg_read_scanlines(info, rows, n);
    // No progress counts as a failure; otherwise the loop would never end.
    if (got == 0) return 1;
    for (uint32_t i = 0; cmyk && i < got; ++i) {
      for (uint32_t x = 0; x < info->output_width; ++x) {
        uint8_t* p = rows[i] + 4 * size_t(x);
        // All four values are read before the first write, because the result replaces them in
        // place.
        const uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
        // Stored inverted, 255 means no ink, so a colour is its ink value times black over 255;
        // the 127 rounds to nearest. With c 255, m 128, y 0 and k 255 the pixel becomes blue 0,
        // green 128, red 255.
        p[0] = uint8_t((y * k + 127) / 255);
        p[1] = uint8_t((m * k + 127) / 255);
        p[2] = uint8_t((c * k + 127) / 255);
        p[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(info);
  return 0;
}

struct JPEGEncodeState {
  jpeg_compress_struct info;
  JPEGError error;
  unsigned char* buffer;
  unsigned long size;
  uint8_t* row;
};

int32_t EncodeWithJump(JPEGEncodeState* state, const CodecBitmap* bitmap) {
  jpeg_compress_struct* info = &state->info;
  if (setjmp(state->error.jump) != 0) return 1;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  // The buffer and size are zero from calloc, so the library allocates the buffer itself and grows
  // it as needed. The size is final only after jpeg_finish_compress.
  jpeg_mem_dest(info, &state->buffer, &state->size);
  info->image_width = JDIMENSION(w);
  info->image_height = JDIMENSION(h);
  info->input_components = 4;
  info->in_color_space = JCS_EXT_BGRX;
  // The defaults depend on the input colour space set above, and they would overwrite the quality
  // if they came after it.
  jpeg_set_defaults(info);
  jpeg_set_quality(info, 90, TRUE);
  // Kept in the state, not in a local, so EncodeJPEG can free it after a jump.
  state->row = static_cast<uint8_t*>(std::malloc(size_t(w) * 4));
  if (state->row == nullptr) return 1;
  jpeg_start_compress(info, TRUE);
  for (int32_t y = 0; y < h; ++y) {
    // On a little-endian machine an ARGB word lies in memory as blue, green, red, alpha, which
    // fits the BGRX input; the fourth byte is ignored.
    bitmap->ReadRowARGB(y, reinterpret_cast<uint32_t*>(state->row));
    JSAMPROW rows[1] = {state->row};
    jpeg_write_scanlines(info, rows, 1);
  }
  jpeg_finish_compress(info);
  return 0;
}

}  // namespace

bool IsJPEGData(const uint8_t* data, size_t length) {
  return length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

int32_t DecodeJPEG(const uint8_t* data, size_t length, CodecBitmap* bitmap) {
  auto* state = static_cast<JPEGDecodeState*>(std::calloc(1, sizeof(JPEGDecodeState)));
  if (state == nullptr) return 1;
  state->info.err = jpeg_std_error(&state->error.manager);
  state->error.manager.error_exit = OnError;
  state->error.manager.emit_message = OnMessage;
  state->error.manager.output_message = OnOutput;
  // The error manager has to be in place before this call, which keeps err and clears the rest of
  // the structure.
  jpeg_create_decompress(&state->info);
  const int32_t result = DecodeWithJump(state, data, length, bitmap);
  jpeg_destroy_decompress(&state->info);
  std::free(state);
  return result;
}

int32_t EncodeJPEG(const CodecBitmap* bitmap, CodecOutput* output) {
  auto* state = static_cast<JPEGEncodeState*>(std::calloc(1, sizeof(JPEGEncodeState)));
  if (state == nullptr) return 1;
  state->info.err = jpeg_std_error(&state->error.manager);
  state->error.manager.error_exit = OnError;
  state->error.manager.emit_message = OnMessage;
  state->error.manager.output_message = OnOutput;
  jpeg_create_compress(&state->info);
  int32_t result = EncodeWithJump(state, bitmap);
  jpeg_destroy_compress(&state->info);
  // Appended only on success, so a failed encode adds nothing to the output.
  if (result == 0) output->Append(state->buffer, state->size);
  std::free(state->buffer);
  std::free(state->row);
  std::free(state);
  return result;
}
