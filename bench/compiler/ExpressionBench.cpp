// Expression compiling and constant evaluation beside a plain peer: a recursive-descent compiler over
// std::u16string that resolves names through a hash map and emits the same Load, Operate and Compare
// bytes into a std::vector, and an evaluator of the same grammar on 32-bit integers.
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "script/compiler/Compiler.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/ScriptRuntime.h"

namespace {

const char16_t kExpression[] =
    u"alpha + beta * (gamma - 12) / delta + (alpha < 3) - beta mod 7 + (gamma * 2 - delta) * 5 + 1000";
// With division truncated towards zero and a true comparison counted as -1, the peer gets 1 - 4 -
// 1 - 2 + 10 + 1000 = 1004.
const char16_t kConstant[] = u"1 + 2 * (3 - 12) / 4 + (1 < 3) - 9 mod 7 + (3 * 2 - 4) * 5 + 1000";

// The peer: numbers, names, brackets, + - * / mod and <, by precedence.
struct PeerCompiler {
  const std::u16string& text;
  size_t at = 0;
  std::unordered_map<std::u16string, int32_t>& globals;
  std::vector<uint8_t>& out;

  void Skip() {
    while (at < text.size() && text[at] <= 0x20) ++at;
  }
  void Int32(int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  }
  // A higher level binds tighter. 0 marks a token that is no operator, which makes both peers
  // fail.
  static int Level(const std::u16string& op) {
    if (op == u"*" || op == u"/" || op == u"mod") return 10;
    if (op == u"+" || op == u"-") return 9;
    if (op == u"<") return 4;
    return 0;
  }
  // The final 4 serves mod alone: Compile refuses unknown operators before it gets here and writes
  // < in another form.
  static int Code(const std::u16string& op) {
    if (op == u"+") return 0;
    if (op == u"-") return 1;
    if (op == u"*") return 2;
    if (op == u"/") return 3;
    return 4;
  }
  std::u16string Token() {
    Skip();
    size_t start = at;
    if (at < text.size() && (std::isalnum(int(text[at])) != 0)) {
      while (at < text.size() && std::isalnum(int(text[at])) != 0) ++at;
    } else if (at < text.size()) {
      ++at;
    }
    return text.substr(start, at - start);
  }
  // Compiles one operand, then each following operator that binds tighter than level, writing
  // operands before their operator. In "gamma * 2 - delta" the call for the right side of * runs
  // at level 10, meets - at level 9 and hands it back, so the multiplication is written before
  // delta is loaded. The whole of kExpression gives 14 operands of 7 bytes and 13 operators of 2
  // bytes, 124 bytes in all.
  bool Compile(int level) {
    Skip();
    if (at >= text.size()) return false;
    if (text[at] == u'(') {
      ++at;
      if (!Compile(0)) return false;
      Skip();
      if (at >= text.size() || text[at] != u')') return false;
      ++at;
    } else if (text[at] >= u'0' && text[at] <= u'9') {
      int32_t v = 0;
      while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') v = v * 10 + (text[at++] - u'0');
      out.insert(out.end(), {2, 0, 4});
      Int32(v);
    } else {
      auto found = globals.find(Token());
      if (found == globals.end()) return false;
      out.insert(out.end(), {2, 3, 4});
      Int32(found->second);
    }
    for (;;) {
      Skip();
      // A closing bracket ends this level but is not consumed; the call that opened the bracket
      // checks for it and steps over it.
      if (at >= text.size() || text[at] == u')') return true;
      const size_t before = at;
      const std::u16string op = Token();
      const int p = Level(op);
      if (p == 0) return false;
      // An equal level also returns, which groups from the left: a - b - c becomes (a - b) - c.
      // The position goes back so that the caller reads the same operator again.
      if (p <= level) {
        at = before;
        return true;
      }
      if (!Compile(p)) return false;
      if (p == 4) {
        out.insert(out.end(), {14, 2});
      } else {
        out.push_back(12);
        out.push_back(uint8_t(Code(op)));
      }
    }
  }
};

// Follows the same precedence climbing as PeerCompiler and shares its Level table, but works out
// each operator at once, with *value as the running left operand.
struct PeerEvaluator {
  const std::u16string& text;
  size_t at = 0;

  void Skip() {
    while (at < text.size() && text[at] <= 0x20) ++at;
  }
  bool Evaluate(int level, int32_t* value) {
    Skip();
    if (at >= text.size()) return false;
    if (text[at] == u'(') {
      ++at;
      if (!Evaluate(0, value)) return false;
      Skip();
      if (at >= text.size() || text[at] != u')') return false;
      ++at;
    } else {
      int32_t v = 0;
      while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') v = v * 10 + (text[at++] - u'0');
      *value = v;
    }
    for (;;) {
      Skip();
      if (at >= text.size() || text[at] == u')') return true;
      const size_t before = at;
      std::u16string op(1, text[at++]);
      // Operators are read as one character, so an m stands for the whole of mod and the other two
      // letters are skipped.
      if (op == u"m") {
        op = u"mod";
        at += 2;
      }
      const int p = PeerCompiler::Level(op);
      if (p == 0) return false;
      if (p <= level) {
        at = before;
        return true;
      }
      int32_t right = 0;
      if (!Evaluate(p, &right)) return false;
      // Unsigned arithmetic wraps on overflow, where signed overflow would be undefined:
      // 2147483647 + 1 gives -2147483648.
      const uint32_t a = uint32_t(*value), b = uint32_t(right);
      switch (op[0]) {
        case u'+': *value = int32_t(a + b); break;
        case u'-': *value = int32_t(a - b); break;
        case u'*': *value = int32_t(a * b); break;
        // A zero divisor gives 0 here and for mod, because dividing by it would be undefined.
        case u'/': *value = right == 0 ? 0 : *value / right; break;
        case u'm': *value = right == 0 ? 0 : *value % right; break;
        // Only < arrives here, since Level has refused the rest; true is -1, with all bits set.
        default: *value = *value < right ? -1 : 0; break;
      }
    }
  }
};

}  // namespace

static void CompileExpression(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    QVTExecutionImage target;
    QVTCompiler compiler;
    compiler.Initialize(&target, "bench.qvs");
    std::unordered_map<std::u16string, int32_t> globals;
    int32_t index = 0;
    for (const char16_t* name : {u"alpha", u"beta", u"gamma", u"delta"}) {
      compiler.moduleImage.globalDeclarations.AddVariable(name, new QVTInteger(0));
      // The peer numbers the globals in the order they are added, alpha 0 to delta 3, and writes
      // that number into its load bytes.
      globals[name] = index++;
    }
    // PeerCompiler keeps only a reference to its text, so the string needs a name and a life
    // longer than the loop.
    const std::u16string text(kExpression);
    std::vector<uint8_t> peerCode;
    QVTSourceStream stream(kExpression);
    PairTimer timer;
    uint64_t bytes = 0;
    for (auto _ : state) {
      // The image is emptied now and then so that the code stream stays small.
      compiler.moduleImage.codeStream.Clear();
      compiler.moduleImage.globalReferences.RemoveAll();
      timer.ours += PairTimer::Time([&] {
        // Sixteen compilations share one reading of the clock, and Report is given the same 16;
        // change both together.
        for (int i = 0; i < 16; ++i) {
          stream.SetPosition(0);
          compiler.CompileExpression(&stream, 0, nullptr);
        }
      });
      timer.peer += PairTimer::Time([&] {
        for (int i = 0; i < 16; ++i) {
          // The peer starts afresh on each of the sixteen passes, while our code stream is emptied
          // once before them. So bytes counts only the peer's last pass, which does no harm as it
          // merely keeps the work from being optimised away.
          peerCode.clear();
          PeerCompiler peer{text, 0, globals, peerCode};
          peer.Compile(0);
        }
      });
      bytes += compiler.moduleImage.GetEmitPosition() + peerCode.size();
    }
    benchmark::DoNotOptimize(bytes);
    timer.Report(state, 16);
  }
  EQuorvelScript::Release();
}
BENCHMARK(CompileExpression);

static void EvaluateConstExpression(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    QVTCompiler compiler;
    const std::u16string text(kConstant);
    QVTSourceStream stream(kConstant);
    PairTimer timer;
    int64_t sum = 0;
    for (auto _ : state) {
      timer.ours += PairTimer::Time([&] {
        stream.SetPosition(0);
        // The result comes back as an object that this code deletes, so our time includes freeing
        // it. Starting from null keeps the check and the delete valid if nothing is stored.
        QVTObject* result = nullptr;
        compiler.EvaluateConstExpression(&result, &stream, 0, nullptr, 1);
        if (result != nullptr) sum += static_cast<QVTInteger*>(result)->value;
        delete result;
      });
      timer.peer += PairTimer::Time([&] {
        PeerEvaluator peer{text};
        int32_t value = 0;
        peer.Evaluate(0, &value);
        // Both sides add to one sum, which only keeps their results in use; the two values are not
        // compared.
        sum += value;
      });
    }
    benchmark::DoNotOptimize(sum);
    timer.Report(state);
  }
  EQuorvelScript::Release();
}
BENCHMARK(EvaluateConstExpression);
