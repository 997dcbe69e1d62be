// Speed and size of the context-model code beside zlib (-9), xz (-9) and zstd (-19) on the same data
// in the same run. Each case codes (or decodes) the whole sample once per iteration with ours and
// once with the peer, and reports ours_MBps, peer_MBps, speed = ours / peer (above 1: we are
// faster), and the coded size of each as a fraction of the plain size (ours_size, peer_size).
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/FileObject.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "bench/BenchSupport.h"

namespace {

// Seconds rather than nanoseconds, so that Report gets MB/s from bytes / time / 1e6.
double NowSeconds() { return NowNanoseconds() * 1e-9; }

// 1 MiB. The binary sample fills it exactly; the text sample is cut to it and stays shorter if the
// sources hold less.
constexpr size_t kSampleSize = 1u << 20;

// Text: this program's own sources. Binary: little-endian words of a noisy, slowly changing signal
// with zero stretches, the shape of saved machine state and image planes.
std::vector<uint8_t> Sample(int kind) {
  std::vector<uint8_t> data;
  if (kind == 0) {
    namespace fs = std::filesystem;
    for (const char* folder : {"base", "platform", "media", "tests", "bench"}) {
      fs::path root = fs::path(HALVET_SOURCE_DIR) / folder;
      if (!fs::exists(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // This leaves the inner loop only. A later folder may still add one source file before it
        // stops here too, and the resize below cuts off the excess.
        if (data.size() >= kSampleSize) break;
      }
    }
    // The minimum keeps a short text from being padded with zero bytes, which would make the coded
    // sizes look better than they are.
    data.resize(std::min(data.size(), kSampleSize));
  } else {
    data.resize(kSampleSize);
    uint32_t x = 7, level = 1000;
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
      x = x * 1664525u + 1013904223u;
      // x >> 29 is 0 to 7, so the level moves by -3 to +4 per word. Wrapping makes this work
      // unsigned: 0 - 3 is 0xFFFFFFFD, and adding that lowers the level by 3.
      level += (x >> 29) - 3;
      // The first 4096 bytes of each 20480 are zero (i / 4096 = 0, 5, 10 and so on), while the
      // level goes on moving behind them. Elsewhere three other bits of x add noise of 0 to 7.
      uint32_t v = (i / 4096) % 5 == 0 ? 0 : level + ((x >> 20) & 7);
      std::memcpy(data.data() + i, &v, 4);
    }
  }
  return data;
}

// Both samples are built at the first call, whichever kind is asked for, and live until the
// program ends, so the reference stays valid. Kind must be 0 or 1, as it indexes the array
// unchecked.
const std::vector<uint8_t>& Data(int kind) {
  static std::vector<uint8_t> samples[2] = {Sample(0), Sample(1)};
  return samples[kind];
}

// An output file over a vector.
class VectorFile : public UVOFileObject {
 public:
  std::vector<uint8_t> data;
  size_t position = 0;
  UVOFileObject* Duplicate() override { return nullptr; }
  // Hands out at most what is left after position, so a read near the end comes back short and one
  // at the end returns 0.
  uint32_t Read(void* buffer, uint32_t count) override {
    uint32_t n = uint32_t(std::min<size_t>(count, data.size() - position));
    std::memcpy(buffer, data.data() + position, n);
    position += n;
    return n;
  }
  // Appends at the end whatever position is, since position belongs to reading alone.
  uint32_t Write(const void* buffer, uint32_t count) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    data.insert(data.end(), p, p + count);
    return count;
  }
  uint32_t GetLength() override { return uint32_t(data.size()); }
  // Neither argument is used and the position stays put, so this class suits only users that go
  // straight through the file.
  uint32_t Seek(int32_t, int32_t) override { return uint32_t(position); }
  uint32_t GetPointer() override { return uint32_t(position); }
};

// The file is declared before the encoder so that it outlives the object writing to it. The bytes
// are taken after FinishCode, and std::move is needed because a plain return of a member would
// copy it.
std::vector<uint8_t> OursEncode(const std::vector<uint8_t>& plain) {
  VectorFile file;
  ZAFTUEncodeContext encoder(65536);
  encoder.AttachOutputFile(&file);
  encoder.PrepareToEncodeZAFTUCode(ZAFTUEncodeContext::kRepeatMatches);
  encoder.EncodeBytes(plain.data(), uint32_t(plain.size()));
  encoder.FinishCode();
  return std::move(file.data);
}

// out must come in at the plain size, because its size is the count asked for. The constructor
// argument is the same as in OursEncode, and the copy of the coded bytes into the file counts in
// our time.
size_t OursDecode(const std::vector<uint8_t>& coded, std::vector<uint8_t>& out) {
  VectorFile file;
  file.data = coded;
  ZAFTUDecodeContext decoder(65536);
  decoder.AttachInputFile(&file);
  decoder.PrepareToDecodeZAFTUCode();
  return decoder.DecodeBytes(out.data(), uint32_t(out.size()));
}

// The order must match the peer names in Register, which casts its loop index to this type.
enum Peer { kZlib, kXz, kZstd };

std::vector<uint8_t> PeerEncode(Peer peer, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out;
  switch (peer) {
    case kZlib: {
      // n goes in as the room available and comes back as the coded length.
      uLongf n = compressBound(plain.size());
      out.resize(n);
      compress2(out.data(), &n, plain.data(), plain.size(), 9);
      out.resize(n);
      break;
    }
    case kXz: {
      out.resize(lzma_stream_buffer_bound(plain.size()));
      // n is a write position that the library advances, so it has to start at 0.
      size_t n = 0;
      lzma_ret r =
          lzma_easy_buffer_encode(9, LZMA_CHECK_CRC32, nullptr, plain.data(), plain.size(), out.data(), &n, out.size());
      out.resize(r == LZMA_OK ? n : 0);
      break;
    }
    case kZstd: {
      out.resize(ZSTD_compressBound(plain.size()));
      out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 19));
      break;
    }
  }
  return out;
}

size_t PeerDecode(Peer peer, const std::vector<uint8_t>& coded, std::vector<uint8_t>& out) {
  switch (peer) {
    case kZlib: {
      uLongf n = out.size();
      uncompress(out.data(), &n, coded.data(), coded.size());
      return n;
    }
    case kXz: {
      // No memory limit, so that the large dictionary of level 9 cannot make the decode fail.
      uint64_t limit = UINT64_MAX;
      size_t in = 0, n = 0;
      lzma_ret r =
          lzma_stream_buffer_decode(&limit, 0, nullptr, coded.data(), &in, coded.size(), out.data(), &n, out.size());
      return r == LZMA_OK ? n : 0;
    }
    case kZstd:
      // An error comes back as a huge size_t, which cannot pass for the plain size in Decode's
      // check.
      return ZSTD_decompress(out.data(), out.size(), coded.data(), coded.size());
  }
  return 0;
}

// ours and peer are seconds summed over all iterations, hence the factor n. For 1048576 plain
// bytes, 2 iterations and 0.1 s in total, the speed is 1048576 * 2 / 0.1 / 1e6 = 20.97 MB/s.
void Report(benchmark::State& state, size_t plain, double ours, double peer, size_t oursSize, size_t peerSize) {
  double n = double(state.iterations());
  state.counters["ours_MBps"] = double(plain) * n / ours / 1e6;
  state.counters["peer_MBps"] = double(plain) * n / peer / 1e6;
  state.counters["speed"] = peer / ours;
  state.counters["ours_size"] = double(oursSize) / double(plain);
  state.counters["peer_size"] = double(peerSize) / double(plain);
}

void Encode(benchmark::State& state, Peer peer, int kind) {
  const std::vector<uint8_t>& plain = Data(kind);
  double ours = 0, theirs = 0;
  size_t oursSize = 0, peerSize = 0;
  for (auto _ : state) {
    double t0 = NowSeconds();
    std::vector<uint8_t> a = OursEncode(plain);
    double t1 = NowSeconds();
    std::vector<uint8_t> b = PeerEncode(peer, plain);
    double t2 = NowSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
    // The input is the same in each iteration, so the sizes of the last one stand for all.
    oursSize = a.size();
    peerSize = b.size();
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  Report(state, plain.size(), ours, theirs, oursSize, peerSize);
}

void Decode(benchmark::State& state, Peer peer, int kind) {
  const std::vector<uint8_t>& plain = Data(kind);
  std::vector<uint8_t> a = OursEncode(plain), b = PeerEncode(peer, plain);
  std::vector<uint8_t> out(plain.size());
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    double t0 = NowSeconds();
    size_t n = OursDecode(a, out);
    double t1 = NowSeconds();
    size_t m = PeerDecode(peer, b, out);
    double t2 = NowSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
    // Only the counts are checked here, after t2, so the check costs neither side time.
    if (n != plain.size() || m != plain.size()) state.SkipWithError("a decoder came back short");
    benchmark::DoNotOptimize(out.data());
  }
  // The loop leaves the peer's output in out, so ours is decoded once more, untimed, before the
  // bytes are compared.
  if (OursDecode(a, out) != plain.size() || out != plain) state.SkipWithError("ours decoded wrong bytes");
  Report(state, plain.size(), ours, theirs, a.size(), b.size());
}

void Register() {
  const char* peers[] = {"zlib-9", "xz-9", "zstd-19"};
  const char* kinds[] = {"text", "binary"};
  for (int kind = 0; kind < 2; ++kind) {
    for (int p = 0; p < 3; ++p) {
      std::string suffix = std::string(peers[p]) + "/" + kinds[kind];
      benchmark::RegisterBenchmark(("ZaftuDecode/" + suffix).c_str(), Decode, Peer(p), kind)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
      benchmark::RegisterBenchmark(("ZaftuEncode/" + suffix).c_str(), Encode, Peer(p), kind)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(2);
    }
  }
}

// The comma expression runs Register while the globals are initialized, which puts the cases in
// place before main runs them.
const bool registered = (Register(), true);

}  // namespace
