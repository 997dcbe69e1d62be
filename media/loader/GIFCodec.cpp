// GIF through giflib. Every image of the file becomes one canvas-sized 32-bit frame with straight
// alpha: the image is drawn over the canvas left by the frames before (its transparent index leaves
// the canvas), and its disposal then clears its rectangle (2) or restores the canvas as it was before
// it (3). The canvas starts transparent. Rows are read one at a time into a row of the image's width,
// so no allocation follows a size from the file before it is checked against the canvas.
//
// Each image is drawn straight into its frame, which starts as a copy of the canvas the frames before
// left: the last frame, the one before it (disposal 3) or a cleared copy (disposal 2). Every word is
// opaque or 0, so the frames are premultiplied as they are.
#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/loader/CodecFormats.h"

namespace {

struct GIFSource {
  const uint8_t* data;
  size_t length;
  size_t position;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* source = static_cast<GIFSource*>(gif->UserData);
  size_t count = n < 0 ? 0 : size_t(n);
  if (count > source->length - source->position) count = source->length - source->position;
  std::memcpy(out, source->data + source->position, count);
  source->position += count;
  return int(count);
}

int WriteToOutput(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* output = static_cast<CodecOutput*>(gif->UserData);
  output->Append(bytes, size_t(n));
  return output->failed ? 0 : n;
}

// Everything the decode allocates, freed by the caller.
struct GIFDecodeState {
  GifFileType* gif;
  uint32_t* cleared;  // the canvas after a disposal 2
  uint8_t* line;
};

int32_t DecodeFrames(GIFDecodeState* state, CodecBitmap* bitmap) {
  GifFileType* gif = state->gif;
  const int32_t cw = gif->SWidth, ch = gif->SHeight;
  if (cw < 1 || ch < 1 || uint64_t(cw) * uint64_t(ch) > (uint64_t(1) << 28)) return 1;
  const size_t pixels = size_t(cw) * size_t(ch);
  state->line = static_cast<uint8_t*>(std::malloc(65536));
  if (state->line == nullptr) return 1;
  // The canvas the next image is drawn over (its top row and stride); null while it is transparent.
  const uint8_t* canvas = nullptr;
  int64_t canvasStride = 0;
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return 1;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return 1;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
        DGifExtensionToGCB(block[0], block + 1, &control);
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return 1;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return 1;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return 1;
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || desc.Width < 1 || desc.Height < 1 || desc.Width > 65535) return 1;
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) {
      colours[i] = i < map->ColorCount ? 0xFF000000u | uint32_t(map->Colors[i].Red) << 16 |
                                             uint32_t(map->Colors[i].Green) << 8 | map->Colors[i].Blue
                                       : 0xFF000000u;
    }
    // A frame over a canvas starts as a copy of it, every row whole; without one it starts
    // transparent, unless an opaque image covers it whole.
    const int transparent = control.TransparentColor;
    const bool covered = desc.Left == 0 && desc.Top == 0 && desc.Width >= cw && desc.Height >= ch &&
                         transparent == NO_TRANSPARENT_COLOR;
    CodecFrame* frame = bitmap->AddFrame(cw, ch, kPixelFormat32bppARGB, canvas == nullptr && !covered);
    if (frame == nullptr) return 1;
    frame->premultiplied = true;
    if (canvas != nullptr) {
      for (int32_t y = 0; y < ch; ++y) std::memcpy(frame->Row(y), canvas + canvasStride * y, size_t(cw) * 4);
    }
    // The part of each row inside the canvas; the image's left edge is never negative.
    const int32_t inside = int32_t(desc.Left) >= cw ? 0 : std::min(desc.Width, cw - desc.Left);
    // Interlaced images store the rows of every eighth line from 0, then from 4, then every fourth
    // from 2, then every second from 1.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
      for (int row = start; row < desc.Height; row += step) {
        if (DGifGetLine(gif, state->line, desc.Width) == GIF_ERROR) return 1;
        const int64_t y = int64_t(desc.Top) + row;
        if (y < 0 || y >= ch) continue;
        uint32_t* to = reinterpret_cast<uint32_t*>(frame->Row(int32_t(y))) + desc.Left;
        const uint8_t* from = state->line;
        if (transparent == NO_TRANSPARENT_COLOR) {
          for (int32_t x = 0; x < inside; ++x) to[x] = colours[from[x]];
        } else {
          for (int32_t x = 0; x < inside; ++x)
            if (from[x] != transparent) to[x] = colours[from[x]];
        }
      }
    }
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      if (state->cleared == nullptr) state->cleared = static_cast<uint32_t*>(std::malloc(pixels * 4));
      if (state->cleared == nullptr) return 1;
      for (int32_t y = 0; y < ch; ++y)
        std::memcpy(state->cleared + size_t(y) * size_t(cw), frame->Row(y), size_t(cw) * 4);
      for (int64_t y = desc.Top; y < int64_t(desc.Top) + desc.Height && y < ch; ++y) {
        for (int64_t x = desc.Left; x < int64_t(desc.Left) + desc.Width && x < cw; ++x)
          state->cleared[size_t(y) * size_t(cw) + size_t(x)] = 0;
      }
      canvas = reinterpret_cast<const uint8_t*>(state->cleared);
      canvasStride = int64_t(cw) * 4;
    } else if (control.DisposalMode != DISPOSE_PREVIOUS) {
      canvas = frame->pixels;
      canvasStride = frame->stride;
    }
    control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  return 0;
}

}  // namespace

bool IsGIFData(const uint8_t* data, size_t length) {
  return length >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

int32_t DecodeGIF(const uint8_t* data, size_t length, CodecBitmap* bitmap) {
  GIFSource source{data, length, 0};
  GIFDecodeState state{};
  int error = 0;
  state.gif = DGifOpen(&source, ReadFromMemory, &error);
  if (state.gif == nullptr) return 1;
  const int32_t result = DecodeFrames(&state, bitmap);
  DGifCloseFile(state.gif, &error);
  std::free(state.cleared);
  std::free(state.line);
  return result;
}

int32_t EncodeGIF(const CodecBitmap* bitmap, CodecOutput* output) {
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  if (w > 65535 || h > 65535) return 1;
  const size_t pixels = size_t(w) * size_t(h);
  auto* indices = static_cast<uint8_t*>(std::malloc(pixels));
  auto* row = static_cast<uint32_t*>(std::malloc(size_t(w) * 4));
  GifColorType colours[256] = {};
  int count = 256;
  int transparent = NO_TRANSPARENT_COLOR;
  bool ok = indices != nullptr && row != nullptr;
  if (ok && bitmap->IsIndexed()) {
    count = int(bitmap->GetPaletteCount());
    if (count == 0) count = 1;
    for (int i = 0; i < count; ++i) {
      const uint32_t v = bitmap->GetPalette()[i];
      colours[i] = GifColorType{GifByteType(v >> 16), GifByteType(v >> 8), GifByteType(v)};
      if ((v >> 24) == 0 && transparent == NO_TRANSPARENT_COLOR) transparent = i;
    }
    for (int32_t y = 0; y < h; ++y) bitmap->ReadRowIndices(y, indices + size_t(y) * size_t(w));
  } else if (ok) {
    // Colour images are reduced to a palette of their own.
    auto* planes = static_cast<GifByteType*>(std::malloc(pixels * 3));
    ok = planes != nullptr;
    if (ok) {
      for (int32_t y = 0; y < h; ++y) {
        bitmap->ReadRowARGB(y, row);
        for (int32_t x = 0; x < w; ++x) {
          const size_t i = size_t(y) * size_t(w) + size_t(x);
          planes[i] = GifByteType(row[x] >> 16);
          planes[pixels + i] = GifByteType(row[x] >> 8);
          planes[2 * pixels + i] = GifByteType(row[x]);
        }
      }
      ok = GifQuantizeBuffer(unsigned(w), unsigned(h), &count, planes, planes + pixels, planes + 2 * pixels,
                             indices, colours) == GIF_OK;
      std::free(planes);
    }
  }
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  ColorMapObject* map = ok ? GifMakeMapObject(1 << bits, nullptr) : nullptr;
  GifFileType* gif = nullptr;
  int error = 0;
  if (map != nullptr) {
    std::memcpy(map->Colors, colours, sizeof(GifColorType) * size_t(count));
    gif = EGifOpen(output, WriteToOutput, &error);
  }
  ok = gif != nullptr;
  if (ok) {
    EGifSetGifVersion(gif, true);
    ok = EGifPutScreenDesc(gif, w, h, bits, 0, map) == GIF_OK;
    if (ok && transparent != NO_TRANSPARENT_COLOR) {
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, transparent};
      GifByteType block[4];
      EGifGCBToExtension(&control, block);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int32_t y = 0; ok && y < h; ++y) ok = EGifPutLine(gif, indices + size_t(y) * size_t(w), w) == GIF_OK;
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  }
  if (map != nullptr) GifFreeMapObject(map);
  std::free(indices);
  std::free(row);
  return ok ? 0 : 1;
}
