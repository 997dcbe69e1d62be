// String append and code-page conversion, each beside its peer in the same run: std::u16string and
// std::string for appending, glibc iconv ("CP932") for the conversions. Every case times both sides
// over the same work and reports ours_ns, peer_ns and ratio = peer / ours (above 1: we are faster).
#include "bench/BenchSupport.h"
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/String.h"

namespace {


// ---- appending ----

void AppendUnits(benchmark::State& state) {
  const int count = int(state.range(0));
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      EWideString s;
      // The low four bits of i pick the letter, so the text cycles through a to p: i = 17 gives 17
      // & 15 = 1, a b. The string starts empty inside the timed lambda, so each pass pays for its
      // growth and its release as well as for the appends.
      for (int i = 0; i < count; ++i) s += char16_t(u'a' + (i & 15));
      benchmark::DoNotOptimize(s.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      std::u16string s;
      for (int i = 0; i < count; ++i) s += char16_t(u'a' + (i & 15));
      benchmark::DoNotOptimize(s.data());
    });
  }
  t.Report(state);
}
BENCHMARK(AppendUnits)->Arg(64)->Arg(4096)->Arg(1 << 18);

void AppendTexts(benchmark::State& state) {
  const int count = int(state.range(0));
  // One round of the six words is 6 + 2 + 6 + 1 + 9 + 15 = 39 units. A count of 64 is ten rounds
  // and four words more, 390 + 15 = 405 units. The index is taken modulo 6 below, so a word added
  // here needs both loops changed.
  static const char16_t* const kWords[] = {u"screen", u"::", u"Sprite", u" ", u"LoadImage", u"(\"title.zaf\");\n"};
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      EWideString s;
      for (int i = 0; i < count; ++i) s.AppendText(kWords[i % 6]);
      benchmark::DoNotOptimize(s.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      std::u16string s;
      for (int i = 0; i < count; ++i) s += kWords[i % 6];
      benchmark::DoNotOptimize(s.data());
    });
  }
  t.Report(state);
}
BENCHMARK(AppendTexts)->Arg(64)->Arg(4096)->Arg(1 << 18);

void AppendNarrowStrings(benchmark::State& state) {
  const int count = int(state.range(0));
  const EString piece("ファイル名.txt ");
  // The peer's piece is copied from the bytes and length that EString holds, so both sides append
  // the same content. Both pieces are made before the loop and stay out of the times.
  const std::string peerPiece(piece.GetBuffer(), piece.GetLength());
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      EString s;
      for (int i = 0; i < count; ++i) s += piece;
      benchmark::DoNotOptimize(s.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      std::string s;
      for (int i = 0; i < count; ++i) s += peerPiece;
      benchmark::DoNotOptimize(s.data());
    });
  }
  t.Report(state);
}
BENCHMARK(AppendNarrowStrings)->Arg(64)->Arg(4096)->Arg(1 << 16);

}  // namespace

// ---- conversions ----

namespace {

// A text of about n bytes: Japanese messages mixed with ASCII names, as scripts and documents hold.
std::string MixedText(size_t n) {
  static const char* const kPieces[] = {"ゲームのデータを読み込んでいます。", "Loading data: image_01.zaf\r\n",
                                        "表示ソフトの設定を保存しました。", "screen.LoadImage(\"ｱｲｳ.bmp\");\r\n"};
  std::string text;
  // Whole pieces are added until the size reaches n, so the text may run past n by less than one
  // piece and no character is cut in the middle. An n of 0 gives an empty text.
  for (size_t i = 0; text.size() < n; ++i) text += kPieces[i % 4];
  return text;
}

std::string AsciiText(size_t n) {
  std::string text;
  // Each line is 47 bytes, so a request for 65536 bytes gives 1395 lines, or 65565 bytes.
  for (size_t i = 0; text.size() < n; ++i) text += "function main() { var x = 10; return x * 2; }\r\n";
  return text;
}

// Owns one conversion descriptor from construction to destruction. It must not be copied, since
// both copies would close the same descriptor.
struct Iconv {
  iconv_t handle;
  Iconv(const char* to, const char* from) : handle(iconv_open(to, from)) {}
  ~Iconv() { iconv_close(handle); }
  // Converts in into out (resized to the bound first, then to the converted size).
  size_t Run(const void* in, size_t inBytes, void* out, size_t outBytes) {
    // The descriptor serves many passes, and this call with null buffers puts it back into its
    // initial state, so nothing carries over from the text converted before.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = static_cast<char*>(out);
    size_t left = outBytes;
    // iconv moves src and dst forward and lowers inBytes and left as it goes. Its return value is
    // no length, so the bytes written come from the room used up: 100 bytes offered and 40 left
    // means 60 written.
    iconv(handle, &src, &inBytes, &dst, &left);
    return outBytes - left;
  }
};

void AnsiToWideConversion(benchmark::State& state, std::string text) {
  // Naming the byte order keeps iconv from putting a byte order mark before the text, which would
  // add a unit. Opening the converter here keeps its setup out of the times.
  Iconv peerConverter("UTF-16LE", "CP932");
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      EWideString wide(text.data(), int32_t(text.size()));
      benchmark::DoNotOptimize(wide.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      // No CP932 character yields more UTF-16 units than it has bytes, so one unit per input byte
      // is enough room. Two ASCII letters and one two-byte character are 4 bytes: 4 units are
      // reserved, 6 bytes are written and the resize leaves 3.
      std::u16string wide(text.size(), u'\0');
      size_t bytes = peerConverter.Run(text.data(), text.size(), wide.data(), wide.size() * 2);
      wide.resize(bytes / 2);
      benchmark::DoNotOptimize(wide.data());
    });
  }
  t.Report(state);
}

void WideToAnsiConversion(benchmark::State& state, std::string text) {
  EWideString source(text.data(), int32_t(text.size()));
  Iconv peerConverter("CP932", "UTF-16LE");
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      EString narrow(source.GetBuffer(), int32_t(source.GetLength()));
      benchmark::DoNotOptimize(narrow.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      // A UTF-16 unit becomes at most two CP932 bytes, so length * 2 is the room needed. The same
      // product in the call below is the input size in bytes: 10 units are 20 bytes in and at most
      // 20 out.
      std::string narrow(size_t(source.GetLength()) * 2, '\0');
      size_t bytes = peerConverter.Run(source.GetBuffer(), size_t(source.GetLength()) * 2, narrow.data(),
                                       narrow.size());
      narrow.resize(bytes);
      benchmark::DoNotOptimize(narrow.data());
    });
  }
  t.Report(state);
}

// The captured argument is evaluated when the benchmark function is called, ahead of its timing
// loop, so making the text costs neither side anything.
BENCHMARK_CAPTURE(AnsiToWideConversion, mixed_64k, MixedText(64 << 10));
BENCHMARK_CAPTURE(AnsiToWideConversion, mixed_256, MixedText(256));
BENCHMARK_CAPTURE(AnsiToWideConversion, ascii_64k, AsciiText(64 << 10));
BENCHMARK_CAPTURE(WideToAnsiConversion, mixed_64k, MixedText(64 << 10));
BENCHMARK_CAPTURE(WideToAnsiConversion, mixed_256, MixedText(256));
BENCHMARK_CAPTURE(WideToAnsiConversion, ascii_64k, AsciiText(64 << 10));

}  // namespace
