// The media loader's whole order of readers beside the bare libraries decoding the same bytes in the
// same run: PNG (libpng), JPEG (libjpeg-turbo), GIF (giflib) and TIFF (libtiff) through the bridge,
// BMP and the PSD merged image beside stb_image, at 640 x 480 and 1920 x 1080. The files are written
// by the loader's own encoders from one noisy gradient. Counters: ours_ns, peer_ns and ratio = peer /
// ours (above 1: we are faster). Our time holds the failed attempts of the earlier readers, the
// frame copy, the flips and, for BMP, the palette and row reads of the plain reader.
#include <gif_lib.h>
#include <png.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "bench/BenchSupport.h"
#include "media/loader/OYRMediaLoader.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Format { kPNG, kJPEG, kGIF, kTIFF, kBMP, kPSD };

// The picture written in the format by the loader's writers.
Bytes MakeFile(Format format, int32_t width, int32_t height) {
  OYRMediaLoader loader;
  ImageBuffer* image = loader.CreateImage(IMAGE_FORMAT_COLOR, width, height, format == kBMP ? 24 : 32, 0);
  FlipImageBuffer(image);
  uint32_t x = 7;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t i = 0; i < width; ++i) {
      x = x * 1664525u + 1013904223u;
      const uint32_t v = uint32_t(i * 255 / width) << 16 | uint32_t(y * 255 / height) << 8 | (x >> 28) * 9;
      SetImagePixel(image, i, y, v);
    }
  }
  EMemoryFile out;
  out.Create(0);
  static const char16_t* const kMime[] = {u"image/png", u"image/jpeg", u"image/gif", u"image/tiff"};
  if (format == kBMP) loader.SaveBMPFile(&out);
  else if (format == kPSD) loader.SavePSDFile(&out);
  else loader.SaveGdiPlusStream(&out, kMime[format]);
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

struct TIFFSource {
  const Bytes* bytes;
  toff_t position;
};

tmsize_t TIFFRead(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<TIFFSource*>(h);
  const tmsize_t left = tmsize_t(s->bytes->size() - s->position);
  if (n > left) n = left;
  std::memcpy(out, s->bytes->data() + s->position, size_t(n));
  s->position += toff_t(n);
  return n;
}
tmsize_t TIFFWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TIFFSeek(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<TIFFSource*>(h);
  s->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->position + offset : s->bytes->size() + offset;
  return s->position;
}
int TIFFCloseNothing(thandle_t) { return 0; }
toff_t TIFFSize(thandle_t h) { return static_cast<TIFFSource*>(h)->bytes->size(); }
int TIFFMap(thandle_t, void**, toff_t*) { return 0; }
void TIFFUnmap(thandle_t, void*, toff_t) {}

struct GIFSource {
  const Bytes* bytes;
  size_t position;
};
int GIFRead(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GIFSource*>(gif->UserData);
  const size_t count = std::min(size_t(n), s->bytes->size() - s->position);
  std::memcpy(out, s->bytes->data() + s->position, count);
  s->position += count;
  return int(count);
}

// The bare library's decode of the bytes into 32-bit pixels.
void PeerDecode(Format format, const Bytes& bytes, int32_t width, int32_t height, Bytes& pixels) {
  switch (format) {
    case kPNG: {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
      image.format = PNG_FORMAT_BGRA;
      png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
      break;
    }
    case kJPEG: {
      tjhandle tj = tjInitDecompress();
      tjDecompress2(tj, bytes.data(), (unsigned long)bytes.size(), pixels.data(), width, 0, height, TJPF_BGRX, 0);
      tjDestroy(tj);
      break;
    }
    case kGIF: {
      GIFSource source{&bytes, 0};
      int error = 0;
      GifFileType* gif = DGifOpen(&source, GIFRead, &error);
      DGifSlurp(gif);
      // The indices through the palette into the pixels, as any caller must.
      const SavedImage& frame = gif->SavedImages[0];
      const ColorMapObject* map = frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
      for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
        const GifColorType& c = map->Colors[frame.RasterBits[i]];
        uint8_t* p = pixels.data() + 4 * i;
        p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red, p[3] = 255;
      }
      DGifCloseFile(gif, &error);
      break;
    }
    case kTIFF: {
      TIFFSource source{&bytes, 0};
      TIFF* tiff = TIFFClientOpen("bench", "rm", &source, TIFFRead, TIFFWrite, TIFFSeek, TIFFCloseNothing, TIFFSize,
                                  TIFFMap, TIFFUnmap);
      TIFFReadRGBAImageOriented(tiff, uint32_t(width), uint32_t(height), reinterpret_cast<uint32_t*>(pixels.data()),
                                ORIENTATION_TOPLEFT, 0);
      TIFFClose(tiff);
      break;
    }
    case kBMP:
    case kPSD: {
      int w, h, n;
      stbi_uc* decoded = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
      stbi_image_free(decoded);
      break;
    }
  }
}

void BM_LoadFromStream(benchmark::State& state) {
  const auto format = Format(state.range(0));
  const int32_t width = int32_t(state.range(1)), height = int32_t(state.range(2));
  const Bytes bytes = MakeFile(format, width, height);
  Bytes pixels(size_t(width) * height * 4);
  PairTimer timer;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      EMemoryFile in;
      in.Open(bytes.data(), uint32_t(bytes.size()));
      OYRMediaLoader loader;
      benchmark::DoNotOptimize(loader.LoadFromStream(&in, 0, 0));
    });
    timer.peer += PairTimer::Time([&] { PeerDecode(format, bytes, width, height, pixels); });
  }
  timer.Report(state);
  state.counters["bytes"] = double(bytes.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int format = kPNG; format <= kPSD; ++format) {
    b->Args({format, 640, 480});
    b->Args({format, 1920, 1080});
  }
}

BENCHMARK(BM_LoadFromStream)->Apply(Sizes)->ArgNames({"format", "w", "h"})->Unit(benchmark::kMillisecond);

}  // namespace
