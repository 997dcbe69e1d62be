// The lossy raster code beside libjpeg-turbo and FFTW in the same run, ProcessorFlags pinned to the
// detected set: the fixed-point and float block transforms per block beside jpeg_idct_islow (the
// closest in kind: direct sums over a scaled table, no factoring); the SSE cosine transforms of
// degrees 3 to 12 beside FFTW's REDFT10 (forward) and REDFT01 (inverse) plans; and whole key and
// difference frames of both transforms at 4:2:0 and 4:4:4 beside tjDecompress2 to BGRX of a
// quality-85 JPEG of the same pixels and subsampling. Counters: ours_ns, peer_ns, ratio = peer /
// ours (above 1: we are faster), float_ns for the float block form, Mpixps of both, and
// entropy_share = the time of decoding the frame's symbol bytes alone over the whole decode.
//
// The encoders at 640 x 480 on a photograph-like scene: a key frame per preset beside tjCompress2 of
// the same pixels at quality 85 and the preset's subsampling (zaf_Mpixps, jpeg_Mpixps, ratio;
// stages_ratio = the peer's whole encode over our encode less its entropy code; fetch_ns and
// transform_ns = the first pass again stage by stage, the fetch and colour conversion of every
// macroblock, then the transform and quantiser over the fetched blocks, with transform_ratio = the
// peer's whole encode over the transform and quantiser; zaf_bytes and
// zaf_psnr, jpeg_quality = the quality whose file comes nearest our size, with its jpeg_bytes and
// jpeg_psnr); the motion analysis of a frame that moved against the one before it; and the movie
// writer storing a panning 640 x 480 movie (preset 2, two of every three frames held back) with the
// difference worker off and on. The last two are timed beside a quality-85 JPEG encode of the same
// frames, what a writer of separate pictures would spend (fps of both and ratio).
#include <fftw3.h>
#include <stdio.h>
#include <turbojpeg.h>
// After stdio: the library's header needs FILE.
#include <jpeglib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/MemoryFile.h"
#include "bench/BenchSupport.h"
#include "graphics/ImageBuffer.h"
#include "base/Processor.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/FrameKernels.h"
#include "media/HuffmanTree.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUDecoder.h"
#include "media/ZAFTUEncoder.h"
#include "media/codec/BlockTransforms.h"
#include "media/codec/Transforms.h"

// The library's exported integer inverse transform of one 8 x 8 block (not in its public header).
extern "C" void jpeg_idct_islow(j_decompress_ptr cinfo, jpeg_component_info* component, JCOEFPTR block,
                                JSAMPARRAY output, JDIMENSION column);

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Next(uint32_t& x) { return x = x * 1664525u + 1013904223u; }

// A JPEG decoder set up by a real image, for its component's multiplier table and range limits.
struct JpegIdct {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr error{};
  Bytes file;
  bool ready = false;
  JpegIdct() {
    tjhandle handle = tjInitCompress();
    Bytes pixels(64 * 64 * 4, 128);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, pixels.data(), 64, 0, 64, TJPF_BGRX, &out, &size, TJSAMP_444, 85, 0) == 0) {
      file.assign(out, out + size);
      cinfo.err = jpeg_std_error(&error);
      jpeg_create_decompress(&cinfo);
      jpeg_mem_src(&cinfo, file.data(), file.size());
      jpeg_read_header(&cinfo, TRUE);
      cinfo.dct_method = JDCT_ISLOW;
      ready = jpeg_start_decompress(&cinfo) == TRUE;
    }
    tjFree(out);
    tjDestroy(handle);
  }
  ~JpegIdct() { jpeg_destroy_decompress(&cinfo); }
};

void BM_BlockTransform(benchmark::State& state) {
  DetectProcessorType(0);
  static JpegIdct jpeg;
  if (!jpeg.ready) {
    state.SkipWithError("jpeg set-up");
    return;
  }
  constexpr int kBlocks = 256;
  std::vector<int16_t> blocks(64 * kBlocks), work(64 * kBlocks);
  std::vector<JCOEF> coefficients(64 * kBlocks);
  uint32_t x = 5;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const int16_t v = (i % 64) < 16 ? int16_t(int32_t(Next(x) >> 22) - 512) : 0;
    blocks[i] = v;
    coefficients[i] = JCOEF(v / 16);
  }
  JSAMPLE samples[8][8];
  JSAMPROW rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = samples[r];
  PairTimer timer;
  double floatTime = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), blocks.data(), blocks.size() * 2);
    timer.ours += PairTimer::Time([&] {
      for (int b = 0; b < kBlocks; ++b) InverseDCTBlockFixed(work.data() + 64 * b, 0);
    });
    benchmark::DoNotOptimize(work.data());
    std::memcpy(work.data(), blocks.data(), blocks.size() * 2);
    floatTime += PairTimer::Time([&] {
      for (int b = 0; b < kBlocks; ++b) InverseDCTBlockFloat(work.data() + 64 * b);
    });
    benchmark::DoNotOptimize(work.data());
    timer.peer += PairTimer::Time([&] {
      for (int b = 0; b < kBlocks; ++b) jpeg_idct_islow(&jpeg.cinfo, &jpeg.cinfo.comp_info[0], coefficients.data() + 64 * b, rows, 0);
    });
    benchmark::DoNotOptimize(samples);
  }
  timer.Report(state, kBlocks);
  state.counters["float_ns"] = floatTime / (double(state.iterations()) * kBlocks);
}
BENCHMARK(BM_BlockTransform);

void BM_CosineTransform(benchmark::State& state) {
  DetectProcessorType(0);
  const uint32_t degree = uint32_t(state.range(0)), n = 1u << degree;
  const bool inverse = state.range(1) != 0;
  std::vector<float> input(n), src(n), dst(n), work(n);
  uint32_t x = 11;
  for (float& f : input) f = float(int32_t(Next(x) >> 16) - 32768) / 32768.0f;
  float* in = fftwf_alloc_real(n);
  float* out = fftwf_alloc_real(n);
  fftwf_plan plan = fftwf_plan_r2r_1d(int(n), in, out, inverse ? FFTW_REDFT01 : FFTW_REDFT10, FFTW_MEASURE);
  std::memcpy(in, input.data(), n * sizeof(float));
  PairTimer timer;
  for (auto _ : state) {
    src = input;
    timer.ours += PairTimer::Time([&] {
      if (inverse) {
        InverseDCT(dst.data(), src.data(), 1, work.data(), degree);
      } else {
        ForwardDCT(dst.data(), 1, src.data(), work.data(), degree);
      }
    });
    benchmark::DoNotOptimize(dst.data());
    timer.peer += PairTimer::Time([&] { fftwf_execute(plan); });
    benchmark::DoNotOptimize(out);
  }
  timer.Report(state);
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_CosineTransform)->ArgsProduct({{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0, 1}});

// A frame of sparse coefficients, as a quantised photograph gives, coded the way the decoder reads
// it; `alone` receives the symbol rows by themselves under the same code.
struct LossyFrame {
  ZAFImageInfoHeader info{};
  Bytes frame, alone, symbols;
  uint32_t rowSymbols = 0, rows = 0;
};

LossyFrame MakeFrame(int32_t width, int32_t height, uint32_t transformation, bool half, bool difference) {
  LossyFrame f;
  f.info.version = 0x20100;
  f.info.transformation = transformation;
  f.info.architecture = -4;
  f.info.formatType = 1;
  f.info.width = width;
  f.info.height = height;
  f.info.bitsPerPixel = 32;
  f.info.sampling = half ? ZAFImageInfoHeader::kHalfSampling : ZAFImageInfoHeader::kFullSampling;
  f.info.blockDegree = 3;
  const uint32_t extra = transformation == 5 ? 1 : 0;
  const uint32_t across = (uint32_t(width) + 15) / 16 + extra;
  f.rows = (uint32_t(height) + 15) / 16 + extra;
  const uint32_t blocks = half ? 6 : 12;
  f.rowSymbols = across * 64 * blocks;
  f.symbols.resize(size_t(f.rowSymbols) * f.rows);
  uint32_t x = 3;
  for (size_t i = 0; i < f.symbols.size(); ++i) {
    const uint32_t k = uint32_t(i / blocks % 64);
    const uint32_t r = Next(x) >> 24;
    if (k == 0) {
      f.symbols[i] = uint8_t(difference ? (r & 7) - 4 : r);
    } else if (k < 12 && r < 90) {
      f.symbols[i] = uint8_t(int32_t(r % 9) - 4);
    }
  }
  const uint32_t macroBlocks = ((uint32_t(width) + 15) / 16) * ((uint32_t(height) + 15) / 16);
  for (int which = 0; which < 2; ++which) {
    EMemoryFile out;
    out.Create(0);
    ZAFTUEncodeContext context(0x10000);
    context.AttachOutputFile(&out);
    HuffmanTree tree;
    tree.Initialize();
    if (which == 0) {
      context.PutBits(uint32_t(40) << 24 | (difference ? 1u : 0u) << 16, 32);
      context.PutBits(0, 1);
      context.PrepareHuffmanEncoder(0);
      for (int k = 0; k < 128; ++k) context.EncodeHuffmanSymbol(&tree, uint8_t(8 + k % 64 / 4));
      const Bytes params(2 * size_t(across) * f.rows, 0);
      context.EncodeGammaBytes(params.data(), uint32_t(params.size()));
      if (difference) {
        Bytes types(macroBlocks), vectors(4 * size_t(macroBlocks));
        for (uint32_t m = 0; m < macroBlocks; ++m) types[m] = (Next(x) >> 30) == 0 ? 2 : 1;
        for (uint8_t& v : vectors) v = uint8_t(int32_t(Next(x) >> 30) - 1);
        context.EncodeGammaBytes(types.data(), uint32_t(types.size()));
        context.EncodeGammaBytes(vectors.data(), uint32_t(vectors.size()));
      }
    } else {
      context.PrepareHuffmanEncoder(0);
    }
    for (uint32_t i = 0; i < f.rows; ++i) context.EncodeBytes(f.symbols.data() + size_t(i) * f.rowSymbols, f.rowSymbols);
    context.FinishCode();
    const Bytes bytes(static_cast<const uint8_t*>(out.GetBuffer()), static_cast<const uint8_t*>(out.GetBuffer()) + out.GetLength());
    (which == 0 ? f.frame : f.alone) = bytes;
  }
  return f;
}

void BM_LossyDecode(benchmark::State& state) {
  DetectProcessorType(0);
  const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
  const uint32_t transformation = uint32_t(state.range(2));
  const bool half = state.range(3) != 0, difference = state.range(4) != 0;
  const LossyFrame f = MakeFrame(width, height, transformation, half, difference);
  ZAFTUDecoder decoder;
  if (decoder.Initialize(f.info) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  ImageBuffer* target = CreateImageBuffer(1, width, height, 32, 0);
  ImageBuffer* first = CreateImageBuffer(1, width, height, 32, 0);
  ImageBuffer* second = CreateImageBuffer(1, width, height, 32, 0);
  ZAFTUDecodeContext context(0x10000);
  auto decode = [&](const Bytes& frame, uint32_t flags) {
    EMemoryFile in;
    in.Open(frame.data(), uint32_t(frame.size()));
    context.AttachInputFile(&in);
    return decoder.DecodeImage(target, &context, flags);
  };
  // The references hold a decoded key frame; the JPEG holds the pixels of this frame.
  const LossyFrame key = difference ? MakeFrame(width, height, transformation, half, false) : f;
  if (decode(key.frame, ZAFTUDecoder::kNoSmoothing) != 0) state.SkipWithError("key frame");
  CopyImageBuffer(first, target);
  CopyImageBuffer(second, target);
  const uint32_t flags = ZAFTUDecoder::kNoSmoothing | (difference ? ZAFTUDecoder::kDifferenceFrame : 0);
  decoder.SetReferenceImages(first, second);
  if (decode(f.frame, flags) != 0) state.SkipWithError("frame");
  tjhandle compressor = tjInitCompress(), decompressor = tjInitDecompress();
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  tjCompress2(compressor, target->pPixels, width, target->nStride, height, TJPF_BGRX, &jpeg, &jpegSize,
              half ? TJSAMP_420 : TJSAMP_444, 85, 0);
  Bytes peerPixels(size_t(width) * height * 4), block(f.rowSymbols);
  PairTimer timer;
  double entropy = 0, fetch = 0, transform = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] { decode(f.frame, flags); });
    timer.peer += PairTimer::Time(
        [&] { tjDecompress2(decompressor, jpeg, jpegSize, peerPixels.data(), width, 0, height, TJPF_BGRX, 0); });
    entropy += PairTimer::Time([&] {
      EMemoryFile in;
      in.Open(f.alone.data(), uint32_t(f.alone.size()));
      context.AttachInputFile(&in);
      context.ResetInput();
      context.PrepareHuffmanDecoder(0);
      for (uint32_t i = 0; i < f.rows; ++i) context.DecodeBytes(block.data(), f.rowSymbols);
      benchmark::DoNotOptimize(block.data());
    });
  }
  timer.Report(state);
  const double pixels = double(width) * height * double(state.iterations());
  state.counters["zaf_Mpixps"] = timer.ours > 0 ? pixels / timer.ours * 1e3 : 0;
  state.counters["jpeg_Mpixps"] = timer.peer > 0 ? pixels / timer.peer * 1e3 : 0;
  state.counters["entropy_share"] = timer.ours > 0 ? entropy / timer.ours : 0;
  // The stages after the entropy code against the peer's whole decode.
  state.counters["stages_ratio"] = timer.ours > entropy ? timer.peer / (timer.ours - entropy) : 0;
  const double n = double(state.iterations());
  state.counters["fetch_ns"] = fetch / n;
  state.counters["transform_ns"] = transform / n;
  state.counters["transform_ratio"] = transform > 0 ? timer.peer / transform : 0;
  tjFree(jpeg);
  tjDestroy(compressor);
  tjDestroy(decompressor);
  ReleaseImageBuffer(target);
  ReleaseImageBuffer(first);
  ReleaseImageBuffer(second);
}
BENCHMARK(BM_LossyDecode)
    ->ArgsProduct({{640}, {480}, {1, 5}, {1, 0}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {1, 5}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Smooth shapes with texture and a little noise, as a photograph has them, 4 bytes a pixel; (ox, oy)
// moves the picture.
void FillScene(ImageBuffer* image, int32_t ox, int32_t oy) {
  uint32_t x = 17;
  const int32_t bytes = image->nBitsPerPixel / 8;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    uint8_t* row = image->pPixels + intptr_t(image->nStride) * y;
    for (int32_t i = 0; i < image->nWidth; ++i) {
      const int32_t noise = int32_t(Next(x) >> 29) - 4;
      const int32_t u = i + ox, v = y + oy;
      for (int32_t k = 0; k < 3; ++k) {
        const double level = 128 + 80 * std::sin(u * 0.031 + k) * std::cos(v * 0.023 - k) + ((u / 41 + v / 29) % 2) * 24;
        const int32_t value = int32_t(level) + noise;
        row[i * bytes + k] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
      }
      if (bytes == 4) row[i * bytes + 3] = 0;
    }
  }
}

double PsnrOf(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t width, int32_t height) {
  double sum = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t i = 0; i < width; ++i)
      for (int32_t k = 0; k < 3; ++k) {
        const double d = double(a[intptr_t(aStride) * y + 4 * i + k]) - double(b[intptr_t(bStride) * y + 4 * i + k]);
        sum += d * d;
      }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * 3.0 * width * height / sum);
}

// The encoder with its coefficient symbols in reach, to time their entropy code alone.
class StagedEncoder : public ZAFTUEncoder {
 public:
  const int8_t* Symbols() const { return symbols_; }
  uint32_t SymbolCount() const { return blocksAcross_ * blocksDown_ * 64 * blocksPerMacroBlock_; }
  // The first pass of the key frame just coded again, stage by stage over the whole frame: the fetch
  // of every macroblock (its coding blocks kept), then the transform and quantiser over the kept
  // blocks. Adds the nanoseconds of each.
  void TimeStages(double* fetch, double* transform) {
    const PixelReader reader = GetBlockReader(info_.formatType, int32_t(info_.bitsPerPixel), 0);
    const size_t n = CodingFloats();
    kept_.resize(size_t(blocksAcross_) * blocksDown_ * n);
    *fetch += PairTimer::Time([&] {
      for (uint32_t i = 0; i < blocksDown_; ++i)
        for (uint32_t j = 0; j < blocksAcross_; ++j) {
          FetchMacroBlock(reader, i, j, false);
          std::memcpy(kept_.data() + (size_t(i) * blocksAcross_ + j) * n, coding_, n * sizeof(float));
        }
    });
    *transform += PairTimer::Time([&] {
      ClearLappedStates(true);
      for (uint32_t i = 0; i < blocksDown_; ++i) {
        ClearLappedStates(false);
        for (uint32_t j = 0; j < blocksAcross_; ++j) {
          const size_t index = size_t(i) * blocksAcross_ + j;
          std::memcpy(coding_, kept_.data() + index * n, n * sizeof(float));
          TransformMacroBlock(j);
          QuantiseMacroBlock(coding_, 0, parameterBytes_ + 2 * index, symbols_ + index * 64 * blocksPerMacroBlock_);
        }
      }
    });
  }

 private:
  std::vector<float> kept_;
};

constexpr int32_t kWidth = 640, kHeight = 480;

void BM_LossyEncode(benchmark::State& state) {
  DetectProcessorType(0);
  const int32_t preset = int32_t(state.range(0));
  ZAFImageInfoHeader info{};
  info.formatType = 1;
  info.width = kWidth;
  info.height = kHeight;
  info.bitsPerPixel = 32;
  ZAFTUEncodeParameters parameters;
  ZAFTUEncoder::ApplyPreset(preset, &parameters, &info);
  StagedEncoder encoder;
  ZAFTUDecoder decoder;
  if (encoder.Initialize(info) != 0 || decoder.Initialize(info) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  encoder.SetParameters(parameters);
  ImageBuffer* image = CreateImageBuffer(1, kWidth, kHeight, 32, 0);
  ImageBuffer* decoded = CreateImageBuffer(1, kWidth, kHeight, 32, 0);
  FillScene(image, 0, 0);
  EMemoryFile out;
  out.Create(0x100000);
  ZAFTUEncodeContext context(0x10000);
  context.AttachOutputFile(&out);
  const int sampling = info.sampling == ZAFImageInfoHeader::kHalfSampling ? TJSAMP_420 : TJSAMP_444;
  tjhandle compressor = tjInitCompress(), decompressor = tjInitDecompress();
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  auto compress = [&](int quality) {
    return tjCompress2(compressor, image->pPixels, kWidth, image->nStride, kHeight, TJPF_BGRX, &jpeg, &jpegSize,
                       sampling, quality, 0);
  };
  PairTimer timer;
  double entropy = 0, fetch = 0, transform = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      out.Seek(0, UVOFileObject::seekBegin);
      out.SetEndOfFile();
      if (encoder.EncodeImage(image, &context, 0) != 0) state.SkipWithError("encode");
    });
    timer.peer += PairTimer::Time([&] { compress(85); });
    entropy += PairTimer::Time([&] {
      EMemoryFile symbols;
      symbols.Create(0x100000);
      ZAFTUEncodeContext alone(0x10000);
      alone.AttachOutputFile(&symbols);
      alone.PrepareHuffmanEncoder(0);
      alone.EncodeBytes(encoder.Symbols(), encoder.SymbolCount());
      alone.FinishCode();
    });
    encoder.TimeStages(&fetch, &transform);
  }
  timer.Report(state);
  const double pixels = double(kWidth) * kHeight * double(state.iterations());
  state.counters["zaf_Mpixps"] = timer.ours > 0 ? pixels / timer.ours * 1e3 : 0;
  state.counters["jpeg_Mpixps"] = timer.peer > 0 ? pixels / timer.peer * 1e3 : 0;
  state.counters["stages_ratio"] = timer.ours > entropy ? timer.peer / (timer.ours - entropy) : 0;
  const double n = double(state.iterations());
  state.counters["fetch_ns"] = fetch / n;
  state.counters["transform_ns"] = transform / n;
  state.counters["transform_ratio"] = transform > 0 ? timer.peer / transform : 0;
  const uint32_t size = out.GetLength();
  state.counters["zaf_bytes"] = double(size);
  EMemoryFile in;
  in.Open(out.GetBuffer(), size);
  ZAFTUDecodeContext input(0x10000);
  input.AttachInputFile(&in);
  if (decoder.DecodeImage(decoded, &input, 0) == 0)
    state.counters["zaf_psnr"] = PsnrOf(image->pPixels, image->nStride, decoded->pPixels, decoded->nStride, kWidth, kHeight);
  // The JPEG quality that codes to the size nearest ours.
  int best = 1;
  unsigned long bestSize = 0;
  for (int quality = 1; quality <= 100; ++quality) {
    if (compress(quality) != 0) break;
    if (bestSize == 0 || (jpegSize > size ? jpegSize - size : size - jpegSize) < (bestSize > size ? bestSize - size : size - bestSize))
      best = quality, bestSize = jpegSize;
  }
  compress(best);
  Bytes pixels32(size_t(kWidth) * kHeight * 4);
  tjDecompress2(decompressor, jpeg, jpegSize, pixels32.data(), kWidth, 0, kHeight, TJPF_BGRX, 0);
  state.counters["jpeg_quality"] = best;
  state.counters["jpeg_bytes"] = double(jpegSize);
  state.counters["jpeg_psnr"] = PsnrOf(image->pPixels, image->nStride, pixels32.data(), kWidth * 4, kWidth, kHeight);
  tjFree(jpeg);
  tjDestroy(compressor);
  tjDestroy(decompressor);
  ReleaseImageBuffer(image);
  ReleaseImageBuffer(decoded);
}
BENCHMARK(BM_LossyEncode)->DenseRange(0, ZAFTUEncoder::kPresetCount - 1)->Unit(benchmark::kMillisecond);

// A quality-85 JPEG encode of the frame: the peer of the motion and movie rows.
double JpegFrameTime(tjhandle compressor, const ImageBuffer* frame) {
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const double t = PairTimer::Time([&] {
    tjCompress2(compressor, frame->pPixels, frame->nWidth, frame->nStride, frame->nHeight, TJPF_BGR, &jpeg, &size,
                TJSAMP_420, 85, 0);
  });
  tjFree(jpeg);
  return t;
}

void BM_MotionAnalysis(benchmark::State& state) {
  DetectProcessorType(0);
  const bool two = state.range(0) != 0;
  ZAFImageInfoHeader info{};
  info.formatType = 1;
  info.width = kWidth;
  info.height = kHeight;
  info.bitsPerPixel = 24;
  ZAFTUEncodeParameters parameters;
  ZAFTUEncoder::ApplyPreset(2, &parameters, &info);
  ZAFTUEncoder encoder;
  if (encoder.Initialize(info) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  ImageBuffer* reference = CreateImageBuffer(1, kWidth, kHeight, 24, 0);
  ImageBuffer* second = CreateImageBuffer(1, kWidth, kHeight, 24, 0);
  ImageBuffer* frame = CreateImageBuffer(1, kWidth, kHeight, 24, 0);
  ImageBuffer* work = CreateImageBuffer(1, kWidth, kHeight, 24, 0);
  FillScene(reference, 0, 0);
  FillScene(frame, 3, 1);
  FillScene(second, 6, 2);
  tjhandle compressor = tjInitCompress();
  PairTimer timer;
  for (auto _ : state) {
    CopyImageBuffer(work, frame);
    timer.ours += PairTimer::Time([&] {
      uint32_t measure = 0;
      if (encoder.AnalyzeMotion(work, reference, &measure, two ? second : nullptr) != 0) state.SkipWithError("analysis");
    });
    encoder.ResetMotionAnalysis();
    timer.peer += JpegFrameTime(compressor, frame);
  }
  timer.Report(state);
  const double frames = double(state.iterations());
  state.counters["zaf_fps"] = timer.ours > 0 ? frames / timer.ours * 1e9 : 0;
  state.counters["jpeg_fps"] = timer.peer > 0 ? frames / timer.peer * 1e9 : 0;
  tjDestroy(compressor);
  for (ImageBuffer* b : {reference, second, frame, work}) ReleaseImageBuffer(b);
}
BENCHMARK(BM_MotionAnalysis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MovieWriter(benchmark::State& state) {
  DetectProcessorType(0);
  const bool worker = state.range(0) != 0;
  constexpr int32_t kFrames = 9;
  std::vector<ImageBuffer*> frames;
  for (int32_t k = 0; k < kFrames; ++k) {
    frames.push_back(CreateImageBuffer(1, kWidth, kHeight, 24, 0));
    FillScene(frames.back(), 2 * k, k);
  }
  ZAFImageInfoHeader info{};
  info.formatType = 1;
  info.width = kWidth;
  info.height = kHeight;
  info.bitsPerPixel = 24;
  ZAFTUEncodeParameters parameters;
  ZAFTUEncoder::ApplyPreset(2, &parameters, &info);
  tjhandle compressor = tjInitCompress();
  PairTimer timer;
  uint32_t bytes = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      EMemoryFile out;
      out.Create(0x400000);
      ZAFAnimationWriter writer;
      writer.Open(&out, ZAFAnimationWriter::kKindAnimation);
      writer.SetImageEncodeParameters(parameters);
      writer.WriteHeader(0, 0, 3);
      writer.WriteImageInfo(info);
      writer.EndHeader();
      writer.SetMultiThread(worker);
      if (writer.BeginStream() != 0) state.SkipWithError("stream");
      for (ImageBuffer* f : frames)
        if (writer.WriteFrame(f, 0) != 0) state.SkipWithError("frame");
      writer.EndStream(kFrames * 100);
      writer.Close();
      bytes = out.GetLength();
    });
    for (ImageBuffer* f : frames) timer.peer += JpegFrameTime(compressor, f);
  }
  timer.Report(state, kFrames);
  const double count = double(state.iterations()) * kFrames;
  state.counters["zaf_fps"] = timer.ours > 0 ? count / timer.ours * 1e9 : 0;
  state.counters["jpeg_fps"] = timer.peer > 0 ? count / timer.peer * 1e9 : 0;
  state.counters["movie_bytes"] = bytes;
  tjDestroy(compressor);
  for (ImageBuffer* f : frames) ReleaseImageBuffer(f);
}
BENCHMARK(BM_MovieWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The difference-frame decode with the SSE2 predictors beside the plain ones, the flag word pinned
// (both with the fixed-point transforms), into 24- and 32-bit targets: ours_ns the SSE2 form, peer_ns
// the plain form, ratio = plain / SSE2 time.
void BM_DifferencePredictors(benchmark::State& state) {
  const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1)), bits = int32_t(state.range(2));
  const uint32_t saved = ProcessorFlags;
  DetectProcessorType(0);
  const uint32_t detected = ProcessorFlags;
  const LossyFrame key = MakeFrame(width, height, 1, true, false), f = MakeFrame(width, height, 1, true, true);
  ZAFTUDecoder decoder;
  if (decoder.Initialize(f.info) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  ImageBuffer* target = CreateImageBuffer(1, width, height, bits, 0);
  ImageBuffer* first = CreateImageBuffer(1, width, height, bits, 0);
  ImageBuffer* second = CreateImageBuffer(1, width, height, bits, 0);
  ZAFTUDecodeContext context(0x10000);
  auto decode = [&](const Bytes& frame, uint32_t flags) {
    EMemoryFile in;
    in.Open(frame.data(), uint32_t(frame.size()));
    context.AttachInputFile(&in);
    return decoder.DecodeImage(target, &context, flags);
  };
  if (decode(key.frame, ZAFTUDecoder::kNoSmoothing) != 0) state.SkipWithError("key frame");
  CopyImageBuffer(first, target);
  CopyImageBuffer(second, target);
  decoder.SetReferenceImages(first, second);
  const uint32_t flags = ZAFTUDecoder::kNoSmoothing | ZAFTUDecoder::kDifferenceFrame;
  PairTimer timer;
  for (auto _ : state) {
    ProcessorFlags = detected;
    timer.ours += PairTimer::Time([&] { decode(f.frame, flags); });
    ProcessorFlags = PROCESSOR_MMX;
    timer.peer += PairTimer::Time([&] { decode(f.frame, flags); });
  }
  ProcessorFlags = saved;
  timer.Report(state);
  ReleaseImageBuffer(target);
  ReleaseImageBuffer(first);
  ReleaseImageBuffer(second);
}
BENCHMARK(BM_DifferencePredictors)
    ->ArgsProduct({{640}, {480}, {24, 32}})
    ->ArgsProduct({{1920}, {1080}, {24, 32}})
    ->Unit(benchmark::kMillisecond);
