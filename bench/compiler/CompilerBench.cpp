// The compiler's hot paths beside plain standard-library peers: operator recognition against a hash
// map of lowered tokens, and the joining of physical lines into logical lines (comments cut, blanks
// trimmed, continuations joined) against a splitter over std::u16string.
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "script/compiler/Compiler.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/ScriptRuntime.h"

namespace {

// Symbols and words in mixed case, together with plain names, so that the recognizer is also asked
// about ordinary identifiers.
const char16_t* const kTokens[] = {u"+", u":=", u"==", u"AND", u"count", u"lnot", u"[", u"<=",
                                   u"mod", u"||", u"value", u"-=", u".", u"Xor", u"!", u"name"};

// Logical lines are counted, not compiled.
class LineCounter : public QVTCompiler {
 public:
  // CompileSource hands over each logical line here. Adding up the lengths gives a total to hold
  // against PeerJoin, and returning success lets the compiler carry on to the next line.
  EErrorCode CompileStatement(QVTSourceStream* stream, int32_t, const char*, uint8_t) override {
    units += stream->GetLength();
    return ErrSuccess;
  }
  uint64_t units = 0;
};

// Each round tests the joining rules: a semicolon in brackets and one in quotes that must stay,
// two comments to cut, a comma that continues the line, and an empty line. The logical lines are
// 25, 32 and 0 units long, so 4000 rounds should total 228000.
std::u16string MakeSource() {
  std::u16string source;
  for (int i = 0; i < 4000; ++i) {
    source += u"Integer value" + std::u16string(1, char16_t(u'a' + i % 26)) + u" := f(1; 2) ; note\r\n";
    source += u"Print \"a;b\", value,   ; list goes on\r\n    other + 1\r\n\r\n";
  }
  return source;
}

// The peer's logical lines: the same rules over std::u16string.
uint64_t PeerJoin(const std::u16string& source) {
  uint64_t units = 0;
  size_t at = 0;
  const size_t end = source.size();
  while (true) {
    std::u16string logical;
    while (at < end) {
      size_t stop = at;
      while (stop < end && source[stop] != u'\r' && source[stop] != u'\n') ++stop;
      size_t next = stop;
      if (next < end) {
        // Two different break characters in a row, such as CR LF, end one line, while two equal
        // ones end two, the second of them empty.
        const char16_t first = source[next++];
        if (next < end && (source[next] == u'\r' || source[next] == u'\n') && source[next] != first) ++next;
      }
      std::u16string piece = source.substr(at, stop - at);
      at = next;
      // The comment begins at the first ';' outside quotes and brackets.
      std::vector<char16_t> closers;
      // closers holds the closing characters still awaited, innermost last. Inside quotes only the
      // matching quote counts. In "f(1; 2) ; note" the first semicolon is passed over because a
      // bracket is open, and the second cuts the piece.
      for (size_t i = 0; i < piece.size(); ++i) {
        const char16_t c = piece[i];
        if (!closers.empty() && c == closers.back()) {
          closers.pop_back();
        } else if (closers.empty() || (closers.back() != u'"' && closers.back() != u'\'')) {
          if (c == u'"' || c == u'\'') closers.push_back(c);
          else if (c == u'(') closers.push_back(u')');
          else if (c == u'[') closers.push_back(u']');
          else if (c == u'{') closers.push_back(u'}');
          else if (c == u';' && closers.empty()) {
            piece.resize(i);
            break;
          }
        }
      }
      logical += piece;
      while (!logical.empty() && logical.back() <= 0x20) logical.pop_back();
      // A line left empty by trimming ends here with 0 units. After "a," an empty line does not
      // end anything, because the comma is still the last character and the loop reads on.
      if (logical.empty()) break;
      const char16_t last = logical.back();
      // The backslash only marks the continuation and is dropped, whereas a trailing comma, plus
      // or opening bracket belongs to the statement and stays.
      if (last == u'\\') {
        logical.pop_back();
        continue;
      }
      if (last != u',' && last != u'+' && last != u'(') break;
    }
    units += logical.size();
    if (at >= end) return units;
  }
}

}  // namespace

static void OperatorRecognition(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    // The inner block destroys the compiler before Release is called at the end of the function.
    QVTCompiler compiler;
    std::unordered_map<std::u16string, OperatorRecord> peer;
    for (const char16_t* t : kTokens) {
      OperatorRecord record{};
      // The map is filled from the compiler's own answers, so the peer finds just the tokens that
      // the compiler accepts, with the same kinds.
      if (compiler.RecognizeOperator(&record, t, 0) == ErrSuccess) {
        std::u16string lowered(t);
        for (char16_t& c : lowered)
          if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
        peer[lowered] = record;
      }
    }
    PairTimer timer;
    for (auto _ : state) {
      int64_t sum = 0;
      timer.ours += PairTimer::Time([&] {
        for (const char16_t* t : kTokens) {
          OperatorRecord record{};
          if (compiler.RecognizeOperator(&record, t, 0) == ErrSuccess) sum += record.kind;
        }
      });
      timer.peer += PairTimer::Time([&] {
        for (const char16_t* t : kTokens) {
          // The map's keys are lowered, so lowering the token is part of each lookup and belongs
          // in the peer's time.
          std::u16string lowered(t);
          for (char16_t& c : lowered)
            if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
          auto it = peer.find(lowered);
          if (it != peer.end()) sum += it->second.kind;
        }
      });
      benchmark::DoNotOptimize(sum);
    }
    timer.Report(state, double(sizeof kTokens / sizeof kTokens[0]));
  }
  EQuorvelScript::Release();
}
BENCHMARK(OperatorRecognition);

static void LogicalLines(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    const std::u16string source = MakeSource();
    QVTExecutionImage target;
    PairTimer timer;
    for (auto _ : state) {
      uint64_t ours = 0, peer = 0;
      timer.ours += PairTimer::Time([&] {
        // A new compiler for each pass starts units at 0; its construction and initialization are
        // timed along with the joining.
        LineCounter compiler;
        compiler.Initialize(&target, "bench.qvs");
        QVTSourceStream stream(source.c_str());
        compiler.CompileSource(&stream, "bench.qvs");
        ours = compiler.units;
      });
      timer.peer += PairTimer::Time([&] { peer = PeerJoin(source); });
      // A difference in the totals means the two sides cut, trimmed or joined differently, and
      // their times would not compare the same work.
      if (ours != peer) state.SkipWithError("the peer joined other lines");
      benchmark::DoNotOptimize(ours + peer);
    }
    // The times are given per thousand units of source. A round of MakeSource is 89 units, so the
    // divisor here is 356.
    timer.Report(state, double(source.size()) / 1000.0);
  }
  EQuorvelScript::Release();
}
BENCHMARK(LogicalLines);
