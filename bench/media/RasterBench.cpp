// Lossless raster decode beside libpng on the same pixels in the same run: noisy gradients, flat game
// art and paletted art at 640 x 480 and 1920 x 1080, coded with the gamma code (-1), the adaptive
// Huffman code (-4) and the arithmetic code (-16); the PNG files are written at zlib level 6. Each
// iteration decodes the image once with ours and once with libpng. Counters: zaf_Mpixps and
// png_Mpixps, ratio = ours / peer speed (above 1: we are faster), zaf_bytes and png_bytes, and
// layer = the time of our whole decode over the time of decoding the same symbols alone (the part
// the raster layer adds to the entropy code).
//
// Lossless raster encode of the same pictures at 640 x 480 beside libpng's encode at zlib level 6,
// per code and per effort (0, 0x10, 0x20, 0x30): zaf_MBps and png_MBps of source bytes, ratio, and
// the sizes of both files.
#include <png.h>

#include <cstring>
#include <vector>

#include "base/MemoryFile.h"
#include "bench/BenchSupport.h"
#include "graphics/ImageBuffer.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/FrequencyModel.h"
#include "media/HuffmanTree.h"
#include "media/ZAFTUDecoder.h"
#include "media/ZAFTUEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int32_t width, height, channels;  // 3 colour (blue, green, red) or 1 palette index
  Bytes pixels;                     // rows top-down
  Bytes palette;                    // 256 x (blue, green, red, 0) for one channel
};

Picture MakePicture(int kind, int32_t width, int32_t height) {
  Picture p{width, height, kind == 2 ? 1 : 3, {}, {}};
  p.pixels.resize(size_t(width) * height * p.channels);
  uint32_t x = 99;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t i = 0; i < width; ++i) {
      x = x * 1664525u + 1013904223u;
      for (int32_t c = 0; c < p.channels; ++c) {
        uint8_t v;
        if (kind == 0) {
          v = uint8_t((i * (c + 1) / 5 + y * (3 - c) / 4 + (x >> (28 - 2 * c) & 7)) & 255);
        } else {
          // Flat areas with hard edges and a few outlines: tiles of eight colours.
          const int32_t tile = (i / 37 + (y / 23) * 3) % 8;
          v = (i % 37 == 0 || y % 23 == 0) ? 0 : uint8_t(tile * 31 + c * 40);
          if (kind == 2) v = uint8_t(tile * 9 + (i % 37 == 0 ? 1 : 0));
        }
        p.pixels[(size_t(y) * width + i) * p.channels + c] = v;
      }
    }
  if (p.channels == 1) {
    for (int32_t i = 0; i < 256; ++i) p.palette.insert(p.palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0});
  }
  return p;
}

ZAFImageInfoHeader InfoOf(const Picture& p, int32_t architecture) {
  ZAFImageInfoHeader info{};
  info.version = architecture == -1 ? 0x20100 : 0x20200;
  info.transformation = ZAFImageInfoHeader::kLosslessTransform;
  info.architecture = architecture;
  info.formatType = p.channels == 1 ? 0x1000001 : 1;
  info.width = p.width;
  info.height = p.height;
  info.bitsPerPixel = p.channels == 1 ? 8 : 24;
  info.blockDegree = 3;
  return info;
}

// The symbols of every block: vertical and horizontal prediction and, for colour, the colour
// operation 11 (green subtracted from blue and red); paletted images are coded raw.
Bytes BlockSymbols(const Picture& p, uint8_t* op) {
  const int32_t b = 8, a = 64, d = p.channels;
  const int32_t across = (p.width + b - 1) / b, down = (p.height + b - 1) / b;
  std::vector<uint8_t> line(size_t(across) * b * d, 0);
  Bytes out;
  out.reserve(size_t(across) * down * a * d);
  *op = d == 1 ? 0 : 0xC0 | 11;
  std::vector<uint8_t> v(size_t(a) * d), h(size_t(a) * d);
  for (int32_t i = 0; i < down; ++i) {
    std::vector<uint8_t> left(size_t(b) * d, 0);
    for (int32_t j = 0; j < across; ++j) {
      for (int32_t c = 0; c < d; ++c)
        for (int32_t y = 0; y < b; ++y)
          for (int32_t x = 0; x < b; ++x) {
            const int32_t py = i * b + y, px = j * b + x;
            v[c * a + y * b + x] = py < p.height && px < p.width ? p.pixels[(size_t(py) * p.width + px) * d + c] : 0;
          }
      h = v;
      if (d > 1) {
        uint8_t* above = &line[size_t(j) * b * d];
        for (int32_t c = 0; c < d; ++c)
          for (int32_t x = 0; x < b; ++x) {
            uint8_t prev = above[c * b + x];
            for (int32_t y = 0; y < b; ++y) {
              const uint8_t cur = v[c * a + y * b + x];
              h[c * a + y * b + x] = uint8_t(cur - prev);
              prev = cur;
            }
            above[c * b + x] = prev;
          }
        std::vector<uint8_t> s = h;
        for (int32_t q = 0; q < b * d; ++q) {
          uint8_t prev = left[q];
          for (int32_t x = 0; x < b; ++x) s[q * b + x] = uint8_t(h[q * b + x] - prev), prev = h[q * b + x];
          left[q] = h[q * b + b - 1];
        }
        for (int32_t k = 0; k < a; ++k) s[k] = uint8_t(s[k] - s[a + k]), s[2 * a + k] = uint8_t(s[2 * a + k] - s[a + k]);
        h = s;
      }
      out.insert(out.end(), h.begin(), h.end());
    }
  }
  return out;
}

// The coded frame, or the same symbols alone (no header, start bit or operation codes).
Bytes Code(const ZAFImageInfoHeader& info, const Bytes& symbols, uint8_t op, uint32_t channels, bool symbolsOnly) {
  EMemoryFile out;
  out.Create(0);
  ZAFTUEncodeContext context(0x10000);
  context.AttachOutputFile(&out);
  const uint32_t n = channels * 64, blocks = uint32_t(symbols.size() / n);
  HuffmanTree tree;
  tree.Initialize();
  FrequencyModel model;
  InitArithmeticModel(&model);
  if (!symbolsOnly) {
    context.PutBits(info.architecture == -1 ? 0x01000000u : info.architecture == -4 ? 0x08000008u : 0x10000008u, 32);
    context.PutBits(0, 1);
  }
  if (info.architecture == -1) {
    context.SelectGammaEncoder();
  } else if (info.architecture == -4) {
    context.PrepareHuffmanEncoder(1);
  } else {
    context.PrepareArithmeticEncoder();
  }
  for (uint32_t k = 0; k < blocks; ++k) {
    if (!symbolsOnly && channels >= 3) {
      if (info.architecture == -1) context.PutBits(uint32_t(op) << 28, 4);
      if (info.architecture == -4) context.EncodeHuffmanSymbol(&tree, op);
      if (info.architecture == -16) context.EncodeArithmeticValue(&model, op);
    }
    context.EncodeBytes(symbols.data() + size_t(k) * n, n);
  }
  context.FinishCode();
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

Bytes WritePng(const Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(p.width);
  image.height = uint32_t(p.height);
  Bytes rgb;
  const void* colormap = nullptr;
  Bytes map;
  if (p.channels == 1) {
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    for (int32_t i = 0; i < 256; ++i) map.insert(map.end(), {p.palette[4 * i + 2], p.palette[4 * i + 1], p.palette[4 * i]});
    colormap = map.data();
    rgb = p.pixels;
  } else {
    image.format = PNG_FORMAT_BGR;
    rgb = p.pixels;
  }
  // zlib level 6 is libpng's default.
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, colormap);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, colormap);
  out.resize(size);
  return out;
}

void DecodePng(const Bytes& png, Bytes& pixels, bool paletted) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, png.data(), png.size());
  image.format = paletted ? PNG_FORMAT_RGB_COLORMAP : PNG_FORMAT_BGR;
  pixels.resize(PNG_IMAGE_SIZE(image));
  Bytes map(256 * 3);
  png_image_finish_read(&image, nullptr, pixels.data(), 0, paletted ? map.data() : nullptr);
}

void BM_LosslessDecode(benchmark::State& state) {
  const int kind = int(state.range(0));
  const int32_t width = int32_t(state.range(1)), height = int32_t(state.range(2));
  const int32_t architecture = int32_t(state.range(3));
  const Picture picture = MakePicture(kind, width, height);
  const ZAFImageInfoHeader info = InfoOf(picture, architecture);
  uint8_t op;
  const Bytes symbols = BlockSymbols(picture, &op);
  const Bytes frame = Code(info, symbols, op, uint32_t(picture.channels), false);
  const Bytes alone = Code(info, symbols, op, uint32_t(picture.channels), true);
  const Bytes png = WritePng(picture);
  ZAFTUDecoder decoder;
  if (decoder.Initialize(info) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  ImageBuffer* target = CreateImageBuffer(info.formatType, width, height, picture.channels == 1 ? 8 : 32, 0);
  Bytes pngPixels, block(size_t(picture.channels) * 64);
  ZAFTUDecodeContext context(0x10000);
  PairTimer timer;
  double symbolTime = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      EMemoryFile in;
      in.Open(frame.data(), uint32_t(frame.size()));
      context.AttachInputFile(&in);
      if (decoder.DecodeImage(target, &context, 0) != 0) state.SkipWithError("decode");
    });
    timer.peer += PairTimer::Time([&] { DecodePng(png, pngPixels, picture.channels == 1); });
    symbolTime += PairTimer::Time([&] {
      EMemoryFile in;
      in.Open(alone.data(), uint32_t(alone.size()));
      context.AttachInputFile(&in);
      context.ResetInput();
      if (architecture == -1) context.SelectGammaDecoder();
      if (architecture == -4) context.PrepareHuffmanDecoder(1);
      if (architecture == -16) context.PrepareArithmeticDecoder();
      for (size_t k = 0; k < symbols.size(); k += block.size()) {
        if (architecture == -1) context.BeginGammaRuns();
        context.DecodeBytes(block.data(), uint32_t(block.size()));
      }
      benchmark::DoNotOptimize(block.data());
    });
  }
  timer.Report(state);
  const double pixels = double(width) * height * double(state.iterations());
  state.counters["zaf_Mpixps"] = timer.ours > 0 ? pixels / timer.ours * 1e3 : 0;
  state.counters["png_Mpixps"] = timer.peer > 0 ? pixels / timer.peer * 1e3 : 0;
  state.counters["zaf_bytes"] = double(frame.size());
  state.counters["png_bytes"] = double(png.size());
  state.counters["layer"] = symbolTime > 0 ? timer.ours / symbolTime : 0;
  ReleaseImageBuffer(target);
}

void BM_LosslessEncode(benchmark::State& state) {
  const int kind = int(state.range(0));
  const int32_t architecture = int32_t(state.range(1));
  const uint32_t effort = uint32_t(state.range(2));
  const Picture picture = MakePicture(kind, 640, 480);
  const ZAFImageInfoHeader info = InfoOf(picture, architecture);
  ImageBuffer* image = CreateImageBuffer(info.formatType, picture.width, picture.height, int32_t(info.bitsPerPixel), 0);
  const size_t rowBytes = size_t(picture.width) * picture.channels;
  for (int32_t y = 0; y < picture.height; ++y)
    std::memcpy(image->pPixels + intptr_t(image->nStride) * y, picture.pixels.data() + rowBytes * y, rowBytes);
  ZAFTUEncoder encoder;
  if (encoder.Initialize(info) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  EMemoryFile out;
  out.Create(0x100000);
  ZAFTUEncodeContext context(0x10000);
  context.AttachOutputFile(&out);
  Bytes png;
  PairTimer timer;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      out.Seek(0, UVOFileObject::seekBegin);
      out.SetEndOfFile();
      if (encoder.EncodeImage(image, &context, effort) != 0) state.SkipWithError("encode");
    });
    timer.peer += PairTimer::Time([&] { png = WritePng(picture); });
  }
  timer.Report(state);
  const double bytes = double(picture.pixels.size()) * double(state.iterations());
  state.counters["zaf_MBps"] = timer.ours > 0 ? bytes / timer.ours * 1e3 : 0;
  state.counters["png_MBps"] = timer.peer > 0 ? bytes / timer.peer * 1e3 : 0;
  state.counters["zaf_bytes"] = double(out.GetLength());
  state.counters["png_bytes"] = double(png.size());
  ReleaseImageBuffer(image);
}

}  // namespace

// kind (0 noisy gradient, 1 flat art, 2 paletted), code, effort.
BENCHMARK(BM_LosslessEncode)
    ->ArgsProduct({{0, 1, 2}, {-1, -4, -16}, {0, 0x10, 0x20, 0x30}})
    ->Unit(benchmark::kMillisecond);

// kind (0 noisy gradient, 1 flat art, 2 paletted), width, height, code.
BENCHMARK(BM_LosslessDecode)
    ->ArgsProduct({{0, 1, 2}, {640}, {480}, {-1, -4, -16}})
    ->ArgsProduct({{0, 1, 2}, {1920}, {1080}, {-1, -4, -16}})
    ->Unit(benchmark::kMillisecond);
