// The container values on their script paths against the standard containers doing the same work:
// Hash insert (h[key] := value) and look-up against std::map and std::unordered_map, Array append
// (a += value) against std::vector, String append (s += piece) against std::u16string. The Hash keeps
// its members in tag order with positions (a counted tree), so building it from unordered keys is
// n log n: the sizes double from 4096 to 65536 to show how its time grows.
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {

// n distinct keys "k<number>" in a shuffled order.
std::vector<std::u16string> Keys(size_t n) {
  std::vector<std::u16string> keys;
  for (size_t i = 0; i < n; ++i) {
    std::u16string key = u"k";
    for (char c : std::to_string(i * 7919 % 1000003)) key += char16_t(c);
    keys.push_back(key);
  }
  std::mt19937 random(12345);
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

// h[key] := value for every key, as the machine does it: the key's index (a new member when missing),
// then the element stored there.
void InsertAll(QVTHash& hash, const std::vector<QVTString*>& keys) {
  int32_t value = 0;
  for (QVTString* key : keys) {
    int32_t index;
    hash.GetElementIndex(&index, key);
    hash.SetElement(index, new QVTInteger(value++));
  }
}

std::vector<QVTString*> KeyObjects(const std::vector<std::u16string>& keys) {
  std::vector<QVTString*> out;
  for (const auto& k : keys) out.push_back(new QVTString(k.c_str()));
  return out;
}

template <class Map>
void HashInsert(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  std::vector<std::u16string> keys = Keys(size_t(state.range(0)));
  std::vector<QVTString*> keyObjects = KeyObjects(keys);
  PairTimer timer;
  for (auto _ : state) {
    QVTHash hash;
    timer.ours += PairTimer::Time([&] { InsertAll(hash, keyObjects); });
    Map peer;
    timer.peer += PairTimer::Time([&] {
      int32_t value = 0;
      for (const auto& k : keys) peer[k] = std::make_unique<int32_t>(value++);
    });
    benchmark::DoNotOptimize(hash.members.GetSize() + peer.size());
  }
  timer.Report(state, double(keys.size()));
  for (QVTString* k : keyObjects) delete k;
  EQuorvelScript::Release();
}

template <class Map>
void HashLookUp(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  std::vector<std::u16string> keys = Keys(size_t(state.range(0)));
  std::vector<QVTString*> keyObjects = KeyObjects(keys);
  auto* hashObject = new QVTHash;
  QVTHash& hash = *hashObject;
  InsertAll(hash, keyObjects);
  Map peer;
  int32_t n = 0;
  for (const auto& k : keys) peer[k] = std::make_unique<int32_t>(n++);
  PairTimer timer;
  for (auto _ : state) {
    int64_t sum = 0;
    timer.ours += PairTimer::Time([&] {
      for (QVTString* key : keyObjects) {
        int32_t index;
        hash.GetElementIndex(&index, key);
        sum += static_cast<QVTInteger*>(hash.GetElement(index))->value;
      }
    });
    timer.peer += PairTimer::Time([&] {
      for (const auto& k : keys) sum += *peer.find(k)->second;
    });
    benchmark::DoNotOptimize(sum);
  }
  timer.Report(state, double(keys.size()));
  delete hashObject;
  for (QVTString* k : keyObjects) delete k;
  EQuorvelScript::Release();
}

using OrderedMap = std::map<std::u16string, std::unique_ptr<int32_t>>;
using UnorderedMap = std::unordered_map<std::u16string, std::unique_ptr<int32_t>>;

void HashInsertVsMap(benchmark::State& state) { HashInsert<OrderedMap>(state); }
void HashInsertVsUnorderedMap(benchmark::State& state) { HashInsert<UnorderedMap>(state); }
void HashLookUpVsMap(benchmark::State& state) { HashLookUp<OrderedMap>(state); }
void HashLookUpVsUnorderedMap(benchmark::State& state) { HashLookUp<UnorderedMap>(state); }

// a += value with a new Integer each time (the machine hands over a fresh operand), against a vector
// of owned integers.
void ArrayAppendVsVector(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  auto* ctx = new QVTContext;
  int32_t n = int32_t(state.range(0));
  PairTimer timer;
  for (auto _ : state) {
    QVTArray array;
    timer.ours += PairTimer::Time([&] {
      for (int32_t i = 0; i < n; ++i) array.Operate(ctx, qvtOperatorAdd, ctx->NewIntegerObject(i));
    });
    std::vector<std::unique_ptr<int32_t>> peer;
    timer.peer += PairTimer::Time([&] {
      for (int32_t i = 0; i < n; ++i) peer.push_back(std::make_unique<int32_t>(i));
    });
    benchmark::DoNotOptimize(array.elements.GetSize() + peer.size());
  }
  timer.Report(state, double(n));
  delete ctx;
  EQuorvelScript::Release();
}

// s += piece with the piece as a pooled String operand, as the machine loads a constant text.
void StringAppendVsU16String(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  auto* ctx = new QVTContext;
  int32_t n = int32_t(state.range(0));
  const std::u16string piece = u"piece of text";
  PairTimer timer;
  for (auto _ : state) {
    QVTString text;
    timer.ours += PairTimer::Time([&] {
      for (int32_t i = 0; i < n; ++i) {
        QVTObject* operand = ctx->NewObject(qvtObjectString);
        SetStringValueText(operand, piece.data(), uint32_t(piece.size()));
        text.Operate(ctx, qvtOperatorAdd, operand);
      }
    });
    std::u16string peer;
    timer.peer += PairTimer::Time([&] {
      for (int32_t i = 0; i < n; ++i) peer += piece;
    });
    benchmark::DoNotOptimize(text.text.GetLength() + peer.size());
  }
  timer.Report(state, double(n));
  delete ctx;
  EQuorvelScript::Release();
}

}  // namespace

BENCHMARK(HashInsertVsMap)->Arg(16)->Arg(256)->Arg(4096)->Arg(8192)->Arg(16384)->Arg(32768)->Arg(65536);
BENCHMARK(HashInsertVsUnorderedMap)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(HashLookUpVsMap)->Arg(16)->Arg(256)->Arg(4096)->Arg(8192)->Arg(16384)->Arg(32768)->Arg(65536);
BENCHMARK(HashLookUpVsUnorderedMap)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(ArrayAppendVsVector)->Arg(16)->Arg(4096);
BENCHMARK(StringAppendVsU16String)->Arg(16)->Arg(4096);
