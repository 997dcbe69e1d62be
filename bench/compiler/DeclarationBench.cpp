// Local variable declarations beside a plain peer: the peer reads the same lines from std::u16string,
// finds the type in a hash map, checks the block's names in a std::vector and writes the same
// NewVariable bytes into a std::vector.
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "script/compiler/Compiler.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/ScriptRuntime.h"

namespace {

// The ten names are all different, because the peer refuses a name that its list already holds.
const char16_t* const kLines[] = {u"Integer alpha, beta, gamma", u"Real delta, epsilon", u"String name, title",
                                  u"Hash table", u"Array items, more"};

struct PeerDeclarations {
  const std::unordered_map<std::u16string, int>& types;
  std::vector<std::u16string>& locals;
  std::vector<uint8_t>& out;

  // Returns the next token and moves *at past it: a run of letters and digits, or else a single
  // character such as the comma. At the end of the text the result is empty, which Declare takes
  // as the end of the list.
  static std::u16string Token(const std::u16string& text, size_t* at) {
    while (*at < text.size() && text[*at] <= 0x20) ++*at;
    const size_t start = *at;
    if (*at < text.size() && std::isalnum(int(text[*at])) != 0) {
      while (*at < text.size() && std::isalnum(int(text[*at])) != 0) ++*at;
    } else if (*at < text.size()) {
      ++*at;
    }
    return text.substr(start, *at - start);
  }
  // Reads a type, then names parted by commas; names written before a failure stay in locals and
  // out. In "Real delta, epsilon", delta gives 0, 1, 5, then its length 5 in four bytes, low byte
  // first, then ten bytes of characters: 17 in all. The longer epsilon gives 21.
  bool Declare(const std::u16string& text) {
    size_t at = 0;
    const auto type = types.find(Token(text, &at));
    if (type == types.end()) return false;
    for (;;) {
      const std::u16string name = Token(text, &at);
      for (const auto& known : locals)
        if (known == name) return false;
      locals.push_back(name);
      out.insert(out.end(), {0, 1, uint8_t(type->second)});
      const uint32_t n = uint32_t(name.size());
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
      for (char16_t u : name) out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8)});
      const std::u16string separator = Token(text, &at);
      if (separator.empty()) return true;
      if (separator != u",") return false;
    }
  }
};

}  // namespace

static void DeclareLocals(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    // The inner block ends the lives of the compiler and its target before Release. The target is
    // declared first, so it outlives the compiler that was given its address.
    QVTExecutionImage target;
    QVTCompiler compiler;
    compiler.Initialize(&target, "bench.qvs");
    std::vector<QVTSourceStream*> streams;
    std::vector<std::u16string> texts;
    for (const char16_t* line : kLines) {
      streams.push_back(new QVTSourceStream(line));
      texts.emplace_back(line);
    }
    const std::unordered_map<std::u16string, int> types = {{u"Reference", 1}, {u"Array", 2}, {u"Hash", 3},
                                                           {u"Integer", 4}, {u"Real", 5},  {u"String", 6}};
    std::vector<std::u16string> peerLocals;
    std::vector<uint8_t> peerCode;
    PairTimer timer;
    uint64_t bytes = 0;
    for (auto _ : state) {
      compiler.moduleImage.codeStream.Clear();
      timer.ours += PairTimer::Time([&] {
        compiler.OpenBlock(qvtBlockBegin);
        for (QVTSourceStream* stream : streams) {
          // The streams are reused by every pass, so each must be rewound before it is read again.
          stream->SetPosition(0);
          compiler.CompileStatement(stream, 1, nullptr, 0);
        }
        compiler.CloseBlock();
      });
      timer.peer += PairTimer::Time([&] {
        // Without this the second pass would find alpha already declared and stop there. clear
        // keeps the capacity, so later passes need not grow the vectors.
        peerLocals.clear();
        peerCode.clear();
        PeerDeclarations peer{types, peerLocals, peerCode};
        for (const auto& text : texts) peer.Declare(text);
      });
      bytes += compiler.moduleImage.GetEmitPosition() + peerCode.size();
    }
    benchmark::DoNotOptimize(bytes);
    timer.Report(state);
    for (QVTSourceStream* stream : streams) delete stream;
  }
  EQuorvelScript::Release();
}
BENCHMARK(DeclareLocals);
