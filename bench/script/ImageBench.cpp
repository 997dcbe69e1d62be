// The execution image: emitting a module with constant-string and pending-global operands, joining it
// into a target and resolving the indices, against the same work on a std::vector of bytes with
// std::map tables; and function look-up by name against a std::map.
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"

namespace {

// Times the building and linking of an execution image, and its function look-up, against standard
// containers. For linking, a module collects code, constant strings and references to globals,
// each reference leaving a placeholder and a recorded position; the module is then joined into an
// empty target, where the placeholders get their indices. PeerImage goes through the same stages
// with maps from name to positions. Both sides add their results to a sum that is handed to
// DoNotOptimize, so the work cannot be dropped.
constexpr int kNames = 64;
// With 64 names, each text and each global is referred to 64 times.
constexpr int kOperands = 4096;

std::vector<std::u16string> MakeNames(const char16_t* prefix) {
  std::vector<std::u16string> names;
  // 37 and 64 share no factor, so the 64 letters all differ and come in unsorted order: with the
  // prefix "text", i = 1 gives "textf1" and i = 2 gives "textK2".
  for (int i = 0; i < kNames; ++i) names.push_back(prefix + std::u16string(1, char16_t(u'A' + (i * 37) % kNames)) + char16_t(u'0' + i % 10));
  return names;
}

void Put32(std::vector<uint8_t>& code, uint32_t v) {
  for (int i = 0; i < 4; ++i) code.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites four bytes already present, low byte first as Put32 wrote them; at + 4 must not pass
// the end of the code.
void Patch32(std::vector<uint8_t>& code, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) code[at + i] = uint8_t(v >> (8 * i));
}

// The peer: the same image reduced to standard containers.
struct PeerImage {
  std::vector<uint8_t> code;
  // Each text with the offsets in code of the operands that wait for its index.
  std::map<std::u16string, std::vector<uint32_t>> constants;
  std::map<std::u16string, std::vector<uint32_t>> pending;
  // The index to be written for each global's name.
  std::map<std::u16string, uint32_t> globals;
};

}  // namespace

static void ImageEmitLinkResolve(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  std::vector<std::u16string> texts = MakeNames(u"text");
  std::vector<std::u16string> globals = MakeNames(u"g");
  std::vector<QVTWideString*> wideTexts;
  // Made once outside the timing, so that our side is not charged for converting the texts.
  for (const auto& t : texts) wideTexts.push_back(new QVTWideString(t.c_str()));
  PairTimer timer;
  uint64_t sum = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      QVTExecutionImage target;
      QVTExecutionImage module;
      for (int i = 0; i < kNames; ++i) module.globalDeclarations.AddVariable(globals[i].c_str(), new QVTInteger(i));
      for (int i = 0; i < kOperands; ++i) {
        module.EmitByte(2);
        module.EmitConstStringRef(*wideTexts[i % kNames]);
        // 7 shares no factor with 64 either, so the globals are all used, in another order than
        // the texts.
        const std::u16string& g = globals[(i * 7) % kNames];
        QVTLinkElement* element = module.pendingGlobalReferences.FindOrInsert(g.data(), uint32_t(g.size()));
        // The position is taken before the four zero bytes are emitted, so it points at the
        // placeholder to be filled later.
        element->positions->AddPosition(module.GetEmitPosition());
        module.EmitUInt32(0);
      }
      module.CommitCode();
      target.LinkImage(&module);
      target.ResolveLinks();
      sum += target.codeSize;
      target.Clear();
      module.Clear();
    });
    timer.peer += PairTimer::Time([&] {
      PeerImage module;
      for (int i = 0; i < kNames; ++i) module.globals[globals[i]] = uint32_t(i);
      for (int i = 0; i < kOperands; ++i) {
        module.code.push_back(2);
        Put32(module.code, kConstStringMark);
        // Recorded behind the mark and before the zero word, so the offset is that of the
        // placeholder and the mark survives patching. One round takes 1 + 4 + 4 + 4 = 13 bytes.
        module.constants[texts[i % kNames]].push_back(uint32_t(module.code.size()));
        Put32(module.code, 0);
        module.pending[globals[(i * 7) % kNames]].push_back(uint32_t(module.code.size()));
        Put32(module.code, 0);
      }
      PeerImage target;
      // The target is empty, so offsets within the module hold in the target too and the lists
      // below are copied as they are. Joining into existing code would need its size added to each
      // offset.
      target.code.insert(target.code.end(), module.code.begin(), module.code.end());
      for (auto& [name, list] : module.pending) {
        auto& to = target.pending[name];
        to.insert(to.end(), list.begin(), list.end());
      }
      for (auto& [name, list] : module.constants) {
        auto& to = target.constants[name];
        to.insert(to.end(), list.begin(), list.end());
      }
      target.globals = module.globals;
      for (auto it = target.pending.begin(); it != target.pending.end();) {
        auto g = target.globals.find(it->first);
        if (g == target.globals.end()) {
          // A name without a global would stay pending. Here each is found, since both tables use
          // the same names.
          ++it;
          continue;
        }
        for (uint32_t at : it->second) Patch32(target.code, at, g->second);
        // erase returns the next entry; the old iterator is no longer valid after it.
        it = target.pending.erase(it);
      }
      // Indices follow the map's sorted order, not the order of first use: "textA0" gets 0 and
      // "textB5" gets 1.
      uint32_t index = 0;
      for (auto& [name, list] : target.constants) {
        for (uint32_t at : list) Patch32(target.code, at, index);
        ++index;
      }
      sum += target.code.size();
    });
  }
  benchmark::DoNotOptimize(sum);
  timer.Report(state, kOperands);
  // The strings are script objects, so they are deleted while the runtime is still up.
  for (QVTWideString* w : wideTexts) delete w;
  EQuorvelScript::Release();
}
BENCHMARK(ImageEmitLinkResolve);

static void ImageFunctionLookup(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  std::vector<std::u16string> names = MakeNames(u"Function::");
  // Never added to either table, as the loop below stops at kNames, so each pass has 64 hits and
  // one miss.
  names.push_back(u"NoSuchFunction");
  QVTExecutionImage image;
  // std::less<> lets find take a string view, so the peer builds no temporary string for a
  // look-up.
  std::map<std::u16string, uint32_t, std::less<>> peer;
  for (int i = 0; i < kNames; ++i) {
    image.AddFunction(names[i].c_str(), uint32_t(i * 16));
    peer[names[i]] = uint32_t(i * 16);
  }
  PairTimer timer;
  uint64_t sum = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      for (const auto& n : names) {
        const uint32_t* address = image.GetFunctionAddress(n.c_str());
        sum += address != nullptr ? *address : 1;
      }
    });
    timer.peer += PairTimer::Time([&] {
      for (const auto& n : names) {
        // The view is built from the bare pointer, so the peer has to measure the name just as a
        // look-up given only c_str() must.
        auto it = peer.find(std::u16string_view(n.c_str()));
        sum += it != peer.end() ? it->second : 1;
      }
    });
  }
  benchmark::DoNotOptimize(sum);
  timer.Report(state, double(names.size()));
  // Emptied by hand, because the image object itself is destroyed only at the end of the function,
  // after Release.
  image.Clear();
  EQuorvelScript::Release();
}
BENCHMARK(ImageFunctionLookup);
