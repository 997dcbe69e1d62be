// The lossy raster code beside libjpeg-turbo and FFTW in the same run, ProcessorFlags pinned to the
// detected set: the fixed-point and float block transforms per block beside jpeg_idct_islow (the
// closest in kind: direct sums over a scaled table, no factoring); the SSE cosine transforms of
// degrees 3 to 12 beside FFTW's REDFT10 (forward) and REDFT01 (inverse) plans; and whole key and
// difference frames of both transforms at 4:2:0 and 4:4:4 beside tjDecompress2 to BGRX of a
// quality-85 JPEG of the same pixels and subsampling. Counters: ours_ns, peer_ns, ratio = peer /
// ours (above 1: we are faster), float_ns for the float block form, Mpixps of both, and
// entropy_share = the time of decoding the frame's symbol bytes alone over the whole decode.
#include <fftw3.h>
#include <stdio.h>
#include <turbojpeg.h>
// After stdio: the library's header needs FILE.
#include <jpeglib.h>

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
#include "media/ZAFTUDecoder.h"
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
  double entropy = 0;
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

}  // namespace
