// Saving and loading the machine state: SaveContext and LoadContext of a machine whose globals hold
// Integers and Strings, through memory, beside a plain writer and reader of the same values into a
// byte vector and back into a vector of tagged values.
#include <cstring>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "bench/BenchSupport.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Global.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/String.h"

namespace {

// Times a save and load of one context through memory against a hand-written byte format holding
// the same names and values. The image and the peer vector are filled side by side, so entry i is
// the same in both. In each iteration our side runs SaveContext and then LoadContext on the bytes
// just written, while the peer writes with PutWord and PutText and reads back with GetWord and
// GetText. The read position is passed by reference through the readers, so reads must follow the
// order of the writes exactly.
constexpr int kGlobals = 2000;

struct PeerValue {
  // Chooses the field that counts: text when true, number when false. The other stays empty or 0.
  bool isText;
  int32_t number;
  std::u16string text;
  std::u16string name;
};

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Moves the position on by four; the caller must make sure that four bytes remain there.
uint32_t GetWord(const std::vector<uint8_t>& in, size_t& at) {
  uint32_t v = uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
  at += 4;
  return v;
}

// The length is in UTF-16 units, not bytes: "value7" takes 4 + 6 * 2 = 16 bytes.
void PutText(std::vector<uint8_t>& out, const std::u16string& s) {
  PutWord(out, uint32_t(s.size()));
  for (char16_t c : s) out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8));
}

std::u16string GetText(const std::vector<uint8_t>& in, size_t& at) {
  uint32_t n = GetWord(in, at);
  // Dividing the bytes left, rather than doubling n, avoids overflow for a huge length. On a
  // length that cannot fit, the position stays just behind the length word.
  if (n > (in.size() - at) / 2) return u"";
  std::u16string s(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) s[i] = char16_t(in[at + 2 * i] | in[at + 2 * i + 1] << 8);
  at += 2 * size_t(n);
  return s;
}

std::u16string Name(int i) {
  std::u16string name = u"value";
  for (char c : std::to_string(i)) name += char16_t(c);
  return name;
}

}  // namespace

static void ContextSaveLoad(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    // The inner block destroys the context and then the image before the runtime is released.
    QVTExecutionImage image;
    std::vector<PeerValue> peer;
    for (int i = 0; i < kGlobals; ++i) {
      std::u16string name = Name(i);
      if (i % 2 == 0) {
        image.globalDeclarations.AddVariable(name.c_str(), new QVTInteger(i));
        peer.push_back({false, i, u"", name});
      } else {
        image.globalDeclarations.AddVariable(name.c_str(), new QVTString(u"a saved text value"));
        peer.push_back({true, 0, u"a saved text value", name});
      }
    }
    image.CommitCode();
    QVTContext ctx;
    ctx.Initialize(&image, true);
    PairTimer timer;
    for (auto _ : state) {
      timer.ours += PairTimer::Time([&] {
        EMemoryFile out;
        out.Create(0);
        const char* error = ctx.SaveContext(&out);
        EMemoryFile in;
        in.Open(out.GetBuffer(), out.GetLength());
        // Loading is tried only after a good save, so the error reported is the first one.
        if (error == nullptr) error = ctx.LoadContext(&in);
        if (error != nullptr) state.SkipWithError(error);
      });
      timer.peer += PairTimer::Time([&] {
        std::vector<uint8_t> bytes;
        PutWord(bytes, uint32_t(peer.size()));
        for (const PeerValue& v : peer) {
          PutText(bytes, v.name);
          // The reader tests only for 6 and takes any other tag as a number, so the two sides must
          // change together.
          bytes.push_back(v.isText ? 6 : 4);
          if (v.isText) {
            PutText(bytes, v.text);
          } else {
            PutWord(bytes, uint32_t(v.number));
          }
        }
        std::vector<PeerValue> back;
        size_t at = 0;
        // The count written first lets the vector reserve its room once, so no regrowth is timed.
        uint32_t n = GetWord(bytes, at);
        back.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
          PeerValue v;
          v.name = GetText(bytes, at);
          v.isText = bytes[at++] == 6;
          if (v.isText) {
            v.text = GetText(bytes, at);
            v.number = 0;
          } else {
            v.number = int32_t(GetWord(bytes, at));
          }
          back.push_back(std::move(v));
        }
        benchmark::DoNotOptimize(back.data());
      });
    }
    timer.Report(state, kGlobals);
    ctx.Reset(true);
  }
  EQuorvelScript::Release();
}
BENCHMARK(ContextSaveLoad);
