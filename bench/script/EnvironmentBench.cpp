// The environment's path expansion and file opening through the search list, each beside a plain
// peer: expansion against a std::map of std::u16string values, opening against fopen of the same
// candidate paths in turn.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "script/machine/Environment.h"
#include "script/machine/ScriptRuntime.h"

namespace {

// Compares two services of the script environment with simple equivalents. PeerExpand copies text
// and replaces each $(NAME) found in the map; it goes on behind the replacement, so inserted text
// is not expanded again. BM_ExpandPath gives the environment and the map the same variables and
// the same path. BM_OpenThroughSearchList lays out real folders and opens one file by its bare
// name, against fopen on each candidate in turn. In both, the environment lives in an inner block
// so that it ends before the runtime is released.
std::u16string PeerExpand(const std::u16string& text, const std::map<std::u16string, std::u16string>& variables) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u'$' && i + 1 < text.size() && text[i + 1] == u'(') {
      size_t close = text.find(u')', i + 2);
      // Without a closing bracket the name runs to the end of the text, so a final "$(DATA" is
      // still replaced when DATA is known.
      size_t end = close == std::u16string::npos ? text.size() : close;
      auto found = variables.find(text.substr(i + 2, end - i - 2));
      if (found != variables.end()) {
        out += found->second;
        i = close == std::u16string::npos ? end : end + 1;
        continue;
      }
    }
    // For an unknown name only the '$' is copied here and the scan goes on with the bracket, so
    // "$(UNKNOWN)" comes out unchanged.
    out += text[i++];
  }
  return out;
}

void BM_ExpandPath(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    QVTEnvironment env;
    std::map<std::u16string, std::u16string> peer;
    const char16_t* names[] = {u"CURRENT", u"DATA", u"SAVE", u"MUSIC", u"VOICE", u"MOVIE", u"IMAGE", u"FONT"};
    for (const char16_t* name : names) {
      std::u16string value = std::u16string(u"\\games\\title\\") + name;
      env.SetVariable(name, value.c_str());
      peer[name] = value;
    }
    // Three known names and one unknown, so that both the replacing and the copying path are
    // timed.
    const std::u16string text = u"$(CURRENT)\\data\\$(IMAGE)\\chapter1\\$(UNKNOWN)\\scene$(VOICE)_001.zaf";
    PairTimer timer;
    for (auto _ : state) {
      timer.ours += PairTimer::Time([&] { benchmark::DoNotOptimize(env.ExpandPath(text.c_str()).GetLength()); });
      timer.peer += PairTimer::Time([&] { benchmark::DoNotOptimize(PeerExpand(text, peer).size()); });
    }
    timer.Report(state);
  }
  EQuorvelScript::Release();
}
BENCHMARK(BM_ExpandPath);

void BM_OpenThroughSearchList(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  char pattern[] = "/tmp/halvet-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string root = pattern;
  for (const char* folder : {"/a", "/b", "/c"}) std::filesystem::create_directories(root + folder);
  // Only the last folder gets the file, so the peer fails two fopen calls before the third
  // succeeds.
  if (FILE* f = std::fopen((root + "/c/data.bin").c_str(), "wb")) {
    std::fputs("data", f);
    std::fclose(f);
  }
  {
    QVTEnvironment env;
    std::string system = root;
    // The search directories are given with backslashes: "/tmp/x" becomes "\tmp\x". The peer keeps
    // the host's form in root.
    for (char& c : system)
      if (c == '/') c = '\\';
    for (const char* folder : {"\\a", "\\b", "\\c"}) {
      EWideString path((system + folder).c_str(), -1);
      env.AddSearchDirectory(path.GetBuffer());
    }
    PairTimer timer;
    for (auto _ : state) {
      timer.ours += PairTimer::Time([&] {
        // The pointer deletes the file object inside the timed function, as the peer's fclose is
        // timed too.
        std::unique_ptr<UVOFileObject> file(env.OpenFile("data.bin", 0x12));
        benchmark::DoNotOptimize(file.get());
      });
      timer.peer += PairTimer::Time([&] {
        for (const char* folder : {"/a/", "/b/", "/c/"}) {
          if (FILE* f = std::fopen((root + folder + "data.bin").c_str(), "rb")) {
            benchmark::DoNotOptimize(f);
            std::fclose(f);
            break;
          }
        }
      });
    }
    timer.Report(state);
  }
  std::filesystem::remove_all(root);
  EQuorvelScript::Release();
}
BENCHMARK(BM_OpenThroughSearchList);

}  // namespace
