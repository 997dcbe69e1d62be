// Code page conversions and name look-up, each beside its peer in the same run: glibc iconv ("CP932")
// for the conversions, realpath() for resolving a name. Every case times both sides over the same work
// and reports ours_ns, peer_ns and ratio = peer / ours (above 1: we are faster).
#include "bench/BenchSupport.h"
#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/CodePage.h"
#include "platform/File.h"

namespace {


// Holds one conversion handle from construction to destruction, so a benchmark pays for iconv_open
// once, outside the timed part.
struct Iconv {
  iconv_t handle;
  Iconv(const char* to, const char* from) : handle(iconv_open(to, from)) {}
  ~Iconv() { iconv_close(handle); }
  // Both sizes are in bytes, also for UTF-16. The result is the number of bytes written: with
  // outBytes at 512 and 112 left over, it is 400.
  size_t Run(const void* in, size_t inBytes, void* out, size_t outBytes) {
    // With null buffers iconv puts the handle back in its initial state, so a run does not depend
    // on the one before it.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = static_cast<char*>(out);
    size_t left = outBytes;
    iconv(handle, &src, &inBytes, &dst, &left);
    return outBytes - left;
  }
};

// Cycles through the four pieces until the text holds at least n bytes. Only whole pieces are
// added, so the result can be longer than n; callers size their buffers from text.size(), not from
// the argument.
std::string MixedText(size_t n) {
  static const char* const kPieces[] = {"ゲームのデータを読み込んでいます。", "Loading data: image_01.zaf\r\n",
                                        "①②③ⅰⅱ 纊褜 ｱｲｳｴｵ", "screen.LoadImage(\"表示.bmp\");\r\n"};
  std::string text;
  for (size_t i = 0; text.size() < n; ++i) text += kPieces[i % 4];
  return text;
}

void AnsiToWideText(benchmark::State& state) {
  const std::string text = MixedText(size_t(state.range(0)));
  // One UTF-16 unit per input byte is enough room: a code page 932 character takes one or two
  // bytes and becomes a single unit.
  std::u16string ours(text.size(), u'\0'), peer(text.size(), u'\0');
  Iconv converter("UTF-16LE", "CP932");
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      benchmark::DoNotOptimize(
          platform::AnsiToWide(text.data(), ptrdiff_t(text.size()), ours.data(), ours.size()));
    });
    t.peer += PairTimer::Time([&] {
      benchmark::DoNotOptimize(converter.Run(text.data(), text.size(), peer.data(), peer.size() * 2));
    });
  }
  t.Report(state);
}
BENCHMARK(AnsiToWideText)->Arg(256)->Arg(64 << 10);

void WideToAnsiText(benchmark::State& state) {
  const std::string text = MixedText(size_t(state.range(0)));
  std::u16string wide(text.size(), u'\0');
  // The input for both sides is prepared once, before the timing. Resizing to the returned length
  // cuts the unused tail, so neither side converts trailing zeros.
  wide.resize(platform::AnsiToWide(text.data(), ptrdiff_t(text.size()), wide.data(), wide.size()));
  std::string ours(text.size() + 16, '\0'), peer(text.size() + 16, '\0');
  Iconv converter("CP932", "UTF-16LE");
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      benchmark::DoNotOptimize(
          platform::WideToAnsi(wide.data(), ptrdiff_t(wide.size()), ours.data(), ours.size()));
    });
    t.peer += PairTimer::Time([&] {
      benchmark::DoNotOptimize(converter.Run(wide.data(), wide.size() * 2, peer.data(), peer.size()));
    });
  }
  t.Report(state);
}
BENCHMARK(WideToAnsiText)->Arg(256)->Arg(64 << 10);

void AnsiToUtf8Text(benchmark::State& state) {
  const std::string text = MixedText(size_t(state.range(0)));
  // Three bytes per input byte cover the worst case, a half-width katakana, which is one byte in
  // code page 932 and three in UTF-8.
  std::string ours(text.size() * 3, '\0'), peer(text.size() * 3, '\0');
  Iconv converter("UTF-8", "CP932");
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      benchmark::DoNotOptimize(
          platform::AnsiToUtf8(text.data(), ptrdiff_t(text.size()), ours.data(), ours.size()));
    });
    t.peer += PairTimer::Time([&] {
      benchmark::DoNotOptimize(converter.Run(text.data(), text.size(), peer.data(), peer.size()));
    });
  }
  t.Report(state);
}
BENCHMARK(AnsiToUtf8Text)->Arg(64 << 10);

// A name four folders deep, given in its exact spelling (arg 0) or in another case (arg 1).
void ResolveName(benchmark::State& state) {
  namespace fs = std::filesystem;
  // mkdtemp writes the real name over the six X's, so this must be a writable array.
  char pattern[] = "/tmp/halvet-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string root = pattern;
  fs::create_directories(root + "/Game/Data/Images/Title");
  // Images ends up with 65 entries, these 64 files and the Title folder, so a search through its
  // listing has some work to do.
  for (int i = 0; i < 64; ++i) std::fclose(std::fopen((root + "/Game/Data/Images/file" + std::to_string(i)).c_str(), "w"));
  std::fclose(std::fopen((root + "/Game/Data/Images/Title/Logo.bmp").c_str(), "w"));
  const std::string exact = root + "/Game/Data/Images/Title/Logo.bmp";
  // For arg 1 only the part below root changes: other case, and backslashes as separators.
  const std::string given = state.range(0) == 0 ? exact : root + "\\game\\DATA\\images\\TITLE\\logo.BMP";
  PairTimer t;
  char buffer[PATH_MAX];
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] { benchmark::DoNotOptimize(platform::ResolvePath(given.c_str())); });
    // The peer gets the exact spelling for both args, since realpath does not match names
    // regardless of case on a case-sensitive file system. The ratio for arg 1 therefore includes
    // the extra cost of matching the name. Passing a buffer also spares realpath an allocation.
    t.peer += PairTimer::Time([&] { benchmark::DoNotOptimize(realpath(exact.c_str(), buffer)); });
  }
  t.Report(state);
  fs::remove_all(root);
}
BENCHMARK(ResolveName)->Arg(0)->Arg(1);

}  // namespace
