// Method-name look-up: the name table's binary search over its sorted index, against a sorted vector
// of std::u16string searched with std::lower_bound.
#include <algorithm>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/StrTagArray.h"

// Times four name tables against sorted vectors, both answering the same queries. Lists, tables,
// peers and queries are matched by position, so their order must stay the same in each. The tables
// are read only after Initialize and used before Release, and the summed results go to
// DoNotOptimize so that the searches are not dropped.
static void NameTableLookup(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  const char16_t* const* lists[] = {g_SystemFunctionNames, g_StringMethodNames, g_IntegerMethodNames,
                                    g_RealMethodNames};
  QVTStrTagArray* tables[] = {g_SystemFunctionNameTable, g_StringMethodNameTable, g_IntegerMethodNameTable,
                              g_RealMethodNameTable};
  std::vector<std::vector<std::u16string>> peers;
  std::vector<std::vector<const char16_t*>> queries;
  for (const char16_t* const* list : lists) {
    std::vector<std::u16string> sorted;
    std::vector<const char16_t*> q;
    for (const char16_t* const* n = list; *n != nullptr; ++n) {
      sorted.emplace_back(*n);
      q.push_back(*n);
    }
    // One name per list that is meant to miss, so that failed searches are timed too.
    q.push_back(u"NoSuchMethod");
    std::sort(sorted.begin(), sorted.end());
    peers.push_back(std::move(sorted));
    queries.push_back(std::move(q));
  }
  PairTimer timer;
  size_t lookups = 0;
  for (auto _ : state) {
    int64_t sum = 0;
    timer.ours += PairTimer::Time([&] {
      for (size_t t = 0; t < 4; ++t)
        for (const char16_t* q : queries[t]) sum += tables[t]->FindString(q);
    });
    timer.peer += PairTimer::Time([&] {
      for (size_t t = 0; t < 4; ++t)
        for (const char16_t* q : queries[t]) {
          auto it = std::lower_bound(peers[t].begin(), peers[t].end(), std::u16string_view(q));
          // lower_bound gives the first name not less than q, so equality must still be tested:
          // "b" sought in {"a", "c"} stops at "c" and counts as -1.
          sum += (it != peers[t].end() && *it == q) ? it - peers[t].begin() : -1;
        }
    });
    benchmark::DoNotOptimize(sum);
  }
  // Counts the queries of one pass, misses included, for the time per look-up.
  for (auto& q : queries) lookups += q.size();
  timer.Report(state, double(lookups));
  EQuorvelScript::Release();
}
BENCHMARK(NameTableLookup);
