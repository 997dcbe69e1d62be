// The wide text stream over a generated script source of about 4 MB, each case beside a plain peer in
// the same run: tokenizing with GetToken against a hand-written std::u16string splitter with the same
// delimiter rules, and pattern search and replace of a word against std::u16string::find. Every case
// reports ours_ns, peer_ns (per token for tokenizing, per pass over the text otherwise) and
// ratio = peer / ours (above 1: we are faster).
#include "bench/BenchSupport.h"

#include <cstdint>
#include <string>

#include "base/StreamWideString.h"

namespace {

// Lines of script-like source; "limit" occurs only as a whole word.
const std::u16string& Source() {
  // Built on the first call and shared by the three benchmarks. The seed is fixed and each draw is
  // a statement of its own, so every run produces the same text.
  static const std::u16string text = [] {
    static const char16_t* const kWords[] = {u"count", u"value", u"sprite", u"画像", u"index_2", u"screen",
                                             u"x", u"LoadImage", u"名前", u"step", u"total3", u"i"};
    static const char16_t* const kOperators[] = {u" = ", u" += ", u" == ", u" <= ", u" := ", u" + ", u" - "};
    std::u16string s;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      // The product wraps modulo 2^32, and the upper half is used because the low bits of such a
      // generator repeat after short periods. The first draw gives 54236, so next(4) is 0 and the
      // text opens with an If line.
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    // The limit is in units of two bytes, hence 4 MB. It is tested only between lines, so the last
    // line is always complete.
    while (s.size() < 2u * 1024 * 1024) {
      s += u"\t";
      switch (next(4)) {
        case 0:
          s += u"If ";
          // The arguments 12 and 7 are the lengths of kWords and kOperators and must follow any
          // change to those arrays.
          s += kWords[next(12)];
          s += kOperators[next(7)];
          s += u"(limit + ";
          s += std::u16string(1, char16_t(u'0' + next(10)));
          s += u") Then ";
          s += kWords[next(12)];
          s += u" = f(a, b);";
          break;
        case 1:
          s += kWords[next(12)];
          s += u"::";
          s += kWords[next(12)];
          s += u"(\"title.zaf\", 0FFh, 3.25);";
          break;
        case 2:
          s += u"For ";
          s += kWords[next(12)];
          s += u" := 1 To limit Step 2 ; ループ";
          break;
        default:
          s += kWords[next(12)];
          s += kOperators[next(7)];
          s += kWords[next(12)];
          s += u"[";
          s += kWords[next(12)];
          s += u"]";
          break;
      }
      s += u"\r\n";
    }
    return s;
  }();
  return text;
}

// The peer tokenizer: the default sets, the same rules as ScanToken.
bool InSet(const uint32_t* set, char16_t c) { return c < 128 && (set[c >> 5] >> (c & 31) & 1) != 0; }

template <class F>
void SplitTokens(const std::u16string& text, F&& take) {
  // Each set is a bitmap over the 128 ASCII codes in 32-bit words: the letter a, code 97, is bit 1
  // of word 3. Units from 128 up belong to neither set, so Japanese names count as word text.
  const uint32_t* delimiters = EStreamWideString::kDefaultDelimiters;
  const uint32_t* singles = EStreamWideString::kDefaultSingleCharacters;
  const size_t n = text.size();
  size_t i = 0;
  for (;;) {
    while (i < n && text[i] <= 0x20) ++i;
    if (i >= n) break;
    size_t start = i;
    // One unit is consumed before the kind is decided, so every round advances and the loop must
    // end. A single character stands alone, a delimiter runs on over further delimiters that are
    // neither blank nor single, and anything else is a word. A word stops only at a delimiter, so
    // a blank ends it only by being in that set.
    char16_t c = text[i++];
    if (InSet(singles, c)) {
    } else if (InSet(delimiters, c)) {
      while (i < n && text[i] > 0x20 && InSet(delimiters, text[i]) && !InSet(singles, text[i])) ++i;
    } else {
      while (i < n && !InSet(delimiters, text[i])) ++i;
    }
    // A string is built for each token because GetToken also returns one; handing out a view
    // instead would spare the peer work that our side does.
    take(std::u16string(text.data() + start, i - start));
  }
}

void Tokenize(benchmark::State& state) {
  const std::u16string& text = Source();
  EStreamWideString stream(text.c_str(), int32_t(text.size()));
  uint64_t ourCount = 0, ourUnits = 0, peerCount = 0, peerUnits = 0;
  PairTimer t;
  for (auto _ : state) {
    // The counts restart with each pass, so the check after the loop sees the totals of the last
    // pass alone.
    ourCount = ourUnits = peerCount = peerUnits = 0;
    t.ours += PairTimer::Time([&] {
      stream.SetPosition(0);
      for (;;) {
        int32_t type;
        EWideString token = stream.GetToken(&type);
        // A negative type marks the end of the text, and the token that comes with it is not
        // counted.
        if (type < 0) break;
        ++ourCount;
        ourUnits += token.GetLength();
      }
    });
    t.peer += PairTimer::Time([&] {
      SplitTokens(text, [&](const std::u16string& token) {
        ++peerCount;
        peerUnits += token.size();
      });
    });
  }
  // Two tokens joined into one would change the count, and units lost or gained would change the
  // sum.
  if (ourCount != peerCount || ourUnits != peerUnits) state.SkipWithError("the tokenizers disagree");
  state.counters["tokens"] = double(ourCount);
  t.Report(state, double(ourCount));  // per token
}
BENCHMARK(Tokenize)->Unit(benchmark::kMillisecond);

void SearchWord(benchmark::State& state) {
  const std::u16string& text = Source();
  // The peer's find knows nothing of tokens, so the two counts agree only while this word never
  // occurs inside a longer one. A word such as "limits" in Source would break that.
  const std::u16string word = u"limit";
  EStreamWideString stream(text.c_str(), int32_t(text.size()));
  EStreamWideString pattern(word.c_str());
  uint64_t ours = 0, peer = 0;
  PairTimer t;
  for (auto _ : state) {
    ours = peer = 0;
    t.ours += PairTimer::Time([&] {
      stream.SetPosition(0);
      for (;;) {
        // The pattern is a stream with a position of its own, so it is rewound before each search.
        pattern.SetPosition(0);
        int32_t at = stream.SearchPattern(pattern, EStreamWideString::skipTokens);
        if (at < 0) break;
        ++ours;
        // The search goes on behind the match, as the peer's does: a hit at 100 continues from
        // 105.
        stream.SetPosition(uint32_t(at) + uint32_t(word.size()));
      }
    });
    t.peer += PairTimer::Time([&] {
      for (size_t at = text.find(word); at != std::u16string::npos; at = text.find(word, at + word.size())) ++peer;
    });
  }
  if (ours != peer) state.SkipWithError("the searches disagree");
  state.counters["found"] = double(ours);
  t.Report(state);
}
BENCHMARK(SearchWord)->Unit(benchmark::kMillisecond);

void ReplaceWord(benchmark::State& state) {
  const std::u16string& text = Source();
  const std::u16string word = u"limit";
  const std::u16string replacement = u"MAXIMUM";
  EStreamWideString stream(text.c_str(), int32_t(text.size()));
  EStreamWideString pattern(word.c_str());
  const EWideString ourReplacement(replacement.c_str());
  // Both results live outside the loop, so the peer's string keeps its capacity when cleared and
  // later passes need not grow it again.
  EWideString result;
  std::u16string peerResult;
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      pattern.SetPosition(0);
      // Neither the stream's position nor result is reset here, so the comparison after the loop
      // counts on each call covering the whole text and replacing the earlier result.
      stream.ReplacePattern(result, pattern, ourReplacement, EStreamWideString::skipTokens);
      benchmark::DoNotOptimize(result.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      peerResult.clear();
      size_t from = 0;
      for (size_t at = text.find(word); at != std::u16string::npos; at = text.find(word, from)) {
        // from is the end of the previous match. In "(limit + 3" the match is at 1: "(" is copied,
        // the replacement follows and from becomes 6, so the rest, " + 3", is left for the next
        // round or the final append.
        peerResult.append(text, from, at - from);
        peerResult += replacement;
        from = at + word.size();
      }
      // Copies what follows the last match, or the whole text if nothing matched.
      peerResult.append(text, from, std::u16string::npos);
      benchmark::DoNotOptimize(peerResult.data());
    });
  }
  if (std::u16string(result.GetBuffer(), result.GetLength()) != peerResult) {
    state.SkipWithError("the replacements disagree");
  }
  t.Report(state);
}
BENCHMARK(ReplaceWord)->Unit(benchmark::kMillisecond);

}  // namespace
