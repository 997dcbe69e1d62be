// SaveContext and LoadContext of a machine holding 10 000 objects (about 5 MB serialised), taken apart:
// the whole save through a File (serialisation, coding, container, atomic write) and each part alone
// on the same bytes, with zlib -6 and xz -6 coding and decoding the same serialised bytes in the same
// run. Counters per iteration (ns): total, serialise, code, io (save: new file, write, flush, rename,
// folder sync; load: the whole file read) and rest = total - code; rest_share = rest / total and
// parts_share = (serialise + io) / (serialise + code + io), the same share from the parts alone; ours_ns is our coder, peer_ns zlib, ratio
// = zlib / ours and xz_ratio = xz / ours (above 1: we are faster); sizes in bytes.
#include <lzma.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "base/RawFile.h"
#include "bench/BenchSupport.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "platform/File.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Global.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/String.h"
#include "script/runtime/File.h"

namespace {

// Builds one scripted machine in a temporary folder and times its save and load there.
// SaveBenchMachine owns the runtime, image, context and current folder, and its lifetime must
// bracket the rest because the file names used are relative. Each benchmark takes the plain bytes
// from Serialise and codes them once before its loop; the loop then adds the time of the whole
// operation and of each part to one Parts, whose Report turns the sums into averages and ratios.
// The helpers signal failure by an empty vector or false.
constexpr int kObjects = 10000;
constexpr uint32_t kCoderBuffer = 64 * 1024;

// Texts of a game's state: sentences of a small vocabulary with numbers, different in every object.
std::u16string Sentence(uint32_t* seed, size_t length) {
  static const char16_t* const words[] = {u"the",     u"door",   u"key",   u"room",    u"opens",  u"flag",
                                          u"chapter", u"talked", u"with",  u"keeper",  u"gold",   u"north",
                                          u"tower",   u"は",     u"鍵",    u"扉が開いた", u"村",     u"会話"};
  std::u16string text;
  // The length is a minimum in UTF-16 units: the last word and its space may run past it.
  while (text.size() < length) {
    *seed = *seed * 1664525u + 1013904223u;
    // The high half is taken because the low bits of a linear congruential generator repeat with
    // short periods. The seed advances through the pointer, so the next call continues the
    // sequence instead of giving the same text again.
    const uint32_t pick = *seed >> 16;
    // Multiples of 7 give a number, the rest a word: pick 7014 is 7 * 1002 and gives "14", pick
    // 7015 gives word 7015 % 18 = 13.
    if (pick % 7 == 0) {
      for (char c : std::to_string(pick % 1000)) text += char16_t(c);
    } else {
      text += words[pick % (sizeof words / sizeof *words)];
    }
    text += u' ';
  }
  return text;
}

std::u16string Name(int i) {
  std::u16string name = u"state";
  for (char c : std::to_string(i)) name += char16_t(c);
  return name;
}

std::string MakeFolder() {
  std::string pattern = "/tmp/halvet-save-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so the string itself becomes the new folder's
  // name. When it fails, the files go straight into /tmp.
  if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
  return pattern;
}

// The machine with its globals, the save folder (the current folder while it exists).
class SaveBenchMachine {
 public:
  SaveBenchMachine() {
    // The runtime must be up and the file class registered before the image, the context and the
    // script objects below are made.
    EQuorvelScript::Initialize(0);
    RegisterFileClass();
    image_ = std::make_unique<QVTExecutionImage>();
    context_ = std::make_unique<QVTContext>();
    uint32_t seed = 11;
    for (int i = 0; i < kObjects; ++i) {
      const std::u16string name = Name(i);
      QVTObject* value;
      // Of every four objects one is an Integer, one a Real and two are Strings, so 5000 of the 10
      // 000 are texts and these make up nearly all of the serialised bytes.
      switch (i % 4) {
        case 0: value = new QVTInteger(i * 37); break;
        case 1: value = new QVTReal(i * 0.25); break;
        // The top seven bits of the seed add 0 to 127, so the length asked for lies between 380
        // and 507. The first text gets 380, since 11 >> 25 is 0.
        default: value = new QVTString(Sentence(&seed, 380 + (seed >> 25)).c_str());
      }
      image_->globalDeclarations.AddVariable(name.c_str(), value);
    }
    image_->CommitCode();
    context_->Initialize(image_.get(), true);
    folder_ = MakeFolder();
    // An empty previous_ means that the folder was not entered; the destructor then neither
    // changes the folder back nor removes the new one.
    if (getcwd(previous_, sizeof previous_) == nullptr || chdir(folder_.c_str()) != 0) previous_[0] = 0;
  }
  ~SaveBenchMachine() {
    // The names are relative, so the files must go before the folder is changed back; rmdir also
    // needs the folder to be empty.
    unlink("game.sav");
    unlink("parts.sav");
    if (previous_[0] != 0 && chdir(previous_) == 0) rmdir(folder_.c_str());
    // Both pointers are reset by hand because members are destroyed only after the destructor's
    // body, which would be after Release. The context goes before the image it was initialised
    // with.
    context_->Reset(true);
    context_.reset();
    image_.reset();
    EQuorvelScript::Release();
  }

  // Runs SaveContext into memory, with no coder or file involved. The result is a copy, since the
  // memory file ends with this call; a non-null return from SaveContext is an error and gives an
  // empty vector.
  std::vector<uint8_t> Serialise() {
    EMemoryFile memory;
    memory.Create(kCoderBuffer);
    if (context_->SaveContext(&memory) != nullptr) return {};
    return std::vector<uint8_t>(memory.GetBuffer(), memory.GetBuffer() + memory.GetLength());
  }

  QVTContext* ctx() { return context_.get(); }

 private:
  // Made after the runtime's start and gone before its end.
  std::unique_ptr<QVTExecutionImage> image_;
  std::unique_ptr<QVTContext> context_;
  std::string folder_;
  char previous_[4096];
};

// Codes the whole input in one call into memory. The sink starts at a quarter of the input size,
// and lengths pass as uint32_t, so the input must stay below 4 GiB.
std::vector<uint8_t> OurCode(const std::vector<uint8_t>& plain) {
  EMemoryFile sink;
  sink.Create(uint32_t(plain.size() / 4));
  ZAFTUEncodeContext encoder(kCoderBuffer);
  encoder.AttachOutputFile(&sink);
  // The steps must run in this order, and the short circuit stops at the first that fails. The
  // bytes are taken from the sink only after FinishCode has succeeded.
  if (encoder.PrepareToEncodeZAFTUCode(ZAFTUEncodeContext::kRepeatMatches) != 0 ||
      encoder.EncodeZAFTUCodeBytes(plain.data(), uint32_t(plain.size())) != plain.size() || encoder.FinishCode() != 0)
    return {};
  return std::vector<uint8_t>(sink.GetBuffer(), sink.GetBuffer() + sink.GetLength());
}

// The caller must size plain to the exact decoded length beforehand: that size is both the number
// of bytes asked for and the test of success. The contents are not compared.
bool OurDecode(const std::vector<uint8_t>& coded, std::vector<uint8_t>* plain) {
  EMemoryFile source;
  source.Open(coded.data(), uint32_t(coded.size()));
  ZAFTUDecodeContext decoder(kCoderBuffer);
  decoder.AttachInputFile(&source);
  if (decoder.PrepareToDecodeZAFTUCode() != 0) return false;
  return decoder.DecodeZAFTUCodeBytes(plain->data(), uint32_t(plain->size())) == plain->size();
}

std::vector<uint8_t> ZlibCode(const std::vector<uint8_t>& plain) {
  // compressBound gives the worst case, so even incompressible input fits. n goes in as the room
  // available and comes back as the bytes used, to which the vector is then cut.
  std::vector<uint8_t> out(compressBound(plain.size()));
  uLongf n = out.size();
  if (compress2(out.data(), &n, plain.data(), plain.size(), 6) != Z_OK) return {};
  out.resize(n);
  return out;
}

bool ZlibDecode(const std::vector<uint8_t>& coded, std::vector<uint8_t>* plain) {
  uLongf n = plain->size();
  // Z_OK alone would also accept a stream that decodes to fewer bytes than expected, hence the
  // second test on n.
  return uncompress(plain->data(), &n, coded.data(), coded.size()) == Z_OK && n == plain->size();
}

std::vector<uint8_t> XzCode(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(lzma_stream_buffer_bound(plain.size()));
  // n is the write position in out: it starts at 0 and ends as the coded size.
  size_t n = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, plain.data(), plain.size(), out.data(), &n, out.size()) !=
      LZMA_OK)
    return {};
  out.resize(n);
  return out;
}

bool XzDecode(const std::vector<uint8_t>& coded, std::vector<uint8_t>* plain) {
  // The largest limit keeps liblzma from refusing the stream over its memory use. in and n are
  // positions that the call moves forward through the two buffers.
  uint64_t limit = UINT64_MAX;
  size_t in = 0, n = 0;
  return lzma_stream_buffer_decode(&limit, 0, nullptr, coded.data(), &in, coded.size(), plain->data(), &n,
                                   plain->size()) == LZMA_OK &&
         n == plain->size();
}

// What the save does after coding: a new file beside the target, written, flushed, renamed over the
// target and the folder synced.
bool AtomicWrite(const std::vector<uint8_t>& bytes) {
  {
    // The inner scope ends the file object before the rename. The data is flushed first, so that
    // after a crash the target's name cannot refer to contents that never reached the disk.
    ERawFile file;
    if (file.Open("parts.sav.new", UVOFileObject::modeCreate | UVOFileObject::modeWrite) != ErrSuccess) return false;
    if (file.Write(bytes.data(), uint32_t(bytes.size())) != bytes.size() || !platform::FlushFile(file.GetHandle()))
      return false;
  }
  // The rename swaps old for new in one step; flushing the folder then makes the new directory
  // entry itself durable.
  return platform::ReplaceFile("parts.sav.new", "parts.sav") && platform::FlushFolderOf("parts.sav");
}

std::vector<uint8_t> ReadWhole(const char* name) {
  ERawFile file;
  if (file.Open(name, UVOFileObject::modeRead) != ErrSuccess) return {};
  std::vector<uint8_t> bytes(file.GetLength());
  // A short read counts as failure, so a caller gets the whole file or an empty vector. An empty
  // file gives an empty vector too.
  if (file.Read(bytes.data(), uint32_t(bytes.size())) != bytes.size()) return {};
  return bytes;
}

struct Parts {
  // Sums over all iterations; Report divides them by the iteration count.
  double total = 0, serialise = 0, code = 0, io = 0, zlib = 0, xz = 0;

  void Report(benchmark::State& state, size_t plainSize, size_t ourSize, size_t zlibSize, size_t xzSize) const {
    const double n = double(state.iterations());
    state.counters["total_ns"] = total / n;
    state.counters["serialise_ns"] = serialise / n;
    state.counters["code_ns"] = code / n;
    state.counters["io_ns"] = io / n;
    state.counters["rest_ns"] = (total - code) / n;
    // With total 100, serialise 20, code 60 and io 10, rest_share is 0.4 and parts_share is 30 /
    // 90 = 0.33. The two differ by whatever the whole operation does outside the three parts.
    state.counters["rest_share"] = total > 0 ? (total - code) / total : 0;
    state.counters["parts_share"] = (serialise + io) / (serialise + code + io);
    state.counters["ours_ns"] = code / n;
    state.counters["peer_ns"] = zlib / n;
    // The iteration count cancels out, so the sums are divided directly: zlib 90 against code 60
    // gives 1.5. With no coding time measured the ratio is 0 instead of a division by zero.
    state.counters["ratio"] = code > 0 ? zlib / code : 0;
    state.counters["xz_ns"] = xz / n;
    state.counters["xz_ratio"] = code > 0 ? xz / code : 0;
    state.counters["plain_bytes"] = double(plainSize);
    state.counters["ours_bytes"] = double(ourSize);
    state.counters["zlib_bytes"] = double(zlibSize);
    state.counters["xz_bytes"] = double(xzSize);
  }
};

}  // namespace

static void SaveContextParts(benchmark::State& state) {
  SaveBenchMachine machine;
  const std::vector<uint8_t> plain = machine.Serialise();
  const std::vector<uint8_t> coded = OurCode(plain);
  // Checked before the loop, because the parts below would otherwise be timed on empty input.
  if (plain.empty() || coded.empty()) {
    state.SkipWithError("the machine did not save");
    return;
  }
  Parts parts;
  size_t zlibSize = 0, xzSize = 0;
  for (auto _ : state) {
    // The file object lives inside the timed function, so its destruction is counted in the total
    // as well.
    parts.total += PairTimer::Time([&] {
      QVTFile file;
      if (file.OpenFile(u"game.sav", UVOFileObject::modeCreate | UVOFileObject::modeWrite, machine.ctx()) != 0 ||
          file.SaveContextFile(nullptr, machine.ctx()) != 0)
        state.SkipWithError("SaveContext failed");
    });
    parts.serialise += PairTimer::Time([&] { benchmark::DoNotOptimize(machine.Serialise().data()); });
    parts.code += PairTimer::Time([&] { benchmark::DoNotOptimize(OurCode(plain).data()); });
    // Writes the bytes coded before the loop, so no coding time gets into io. The target is
    // parts.sav, which leaves game.sav to the full save.
    parts.io += PairTimer::Time([&] {
      if (!AtomicWrite(coded)) state.SkipWithError("the atomic write failed");
    });
    parts.zlib += PairTimer::Time([&] { zlibSize = ZlibCode(plain).size(); });
    parts.xz += PairTimer::Time([&] { xzSize = XzCode(plain).size(); });
  }
  parts.Report(state, plain.size(), coded.size(), zlibSize, xzSize);
}
BENCHMARK(SaveContextParts)->Unit(benchmark::kMillisecond)->Iterations(3);

// The load's parts: io is the whole file read into memory, serialise the machine's LoadContext of
// the plain bytes, code our decode of the record.
static void LoadContextParts(benchmark::State& state) {
  SaveBenchMachine machine;
  const std::vector<uint8_t> plain = machine.Serialise();
  const std::vector<uint8_t> coded = OurCode(plain);
  const std::vector<uint8_t> zlibCoded = ZlibCode(plain), xzCoded = XzCode(plain);
  {
    // One save before the loop makes the file that each iteration loads. The block ends the
    // writing object before the file is opened for reading.
    QVTFile file;
    if (plain.empty() || coded.empty() ||
        file.OpenFile(u"game.sav", UVOFileObject::modeCreate | UVOFileObject::modeWrite, machine.ctx()) != 0 ||
        file.SaveContextFile(nullptr, machine.ctx()) != 0) {
      state.SkipWithError("the machine did not save");
      return;
    }
  }
  Parts parts;
  // Sized once to the plain length and shared by the three decoders, so that no allocation of the
  // output is timed and each can check its length against it.
  std::vector<uint8_t> out(plain.size());
  for (auto _ : state) {
    parts.total += PairTimer::Time([&] {
      QVTFile file;
      if (file.OpenFile(u"game.sav", UVOFileObject::modeRead, machine.ctx()) != 0 ||
          file.LoadContextFile(machine.ctx()) != 0)
        state.SkipWithError("LoadContext failed");
    });
    parts.io += PairTimer::Time([&] { benchmark::DoNotOptimize(ReadWhole("game.sav").data()); });
    // Loads from the uncoded bytes, so neither the decoder nor the disk takes part. It restores
    // into the same context that the full load above has just filled.
    parts.serialise += PairTimer::Time([&] {
      EMemoryFile memory;
      memory.Open(plain.data(), uint32_t(plain.size()));
      if (machine.ctx()->LoadContext(&memory) != nullptr) state.SkipWithError("the plain bytes did not load");
    });
    parts.code += PairTimer::Time([&] {
      if (!OurDecode(coded, &out)) state.SkipWithError("our decode failed");
    });
    parts.zlib += PairTimer::Time([&] {
      if (!ZlibDecode(zlibCoded, &out)) state.SkipWithError("zlib's decode failed");
    });
    parts.xz += PairTimer::Time([&] {
      if (!XzDecode(xzCoded, &out)) state.SkipWithError("xz's decode failed");
    });
  }
  parts.Report(state, plain.size(), coded.size(), zlibCoded.size(), xzCoded.size());
}
BENCHMARK(LoadContextParts)->Unit(benchmark::kMillisecond)->Iterations(3);
