// The value stack's variable look-up and scope churn, against a chain of per-scope hash maps
// (std::unordered_map<std::u16string, int>) searched innermost first, the usual form of a scope chain.
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/Stack.h"
#include "script/machine/String.h"

namespace {

// A caller with one scope of 8 variables, then a called function with 3 nested blocks of 8 each.
constexpr int kBlocks = 3;
// VariableName writes the index as one digit, so this may not exceed 10.
constexpr int kPerBlock = 8;

// Gives three-character names: block 0, variable 3 is "va3", and the caller's block 9 gives "vj0"
// to "vj7", which never clash with the called function's names.
std::u16string VariableName(int block, int i) {
  return u"v" + std::u16string(1, char16_t(u'a' + block)) + std::u16string(1, char16_t(u'0' + i));
}

// Each scope maps a name to an index into values. Scopes below frameFirst belong to the caller and
// stay hidden from Find.
struct PeerChain {
  std::vector<std::unordered_map<std::u16string, int>> scopes;
  std::vector<int> values;
  size_t frameFirst = 0;
  int Find(const std::u16string& name) const {
    // Counts down with i one above the scope searched, so the unsigned index never passes below
    // zero. After Fill, frameFirst is 1 and scopes 3, 2 and 1 are searched.
    for (size_t i = scopes.size(); i > frameFirst; --i) {
      auto it = scopes[i - 1].find(name);
      if (it != scopes[i - 1].end()) return it->second;
    }
    return -1;
  }
};

// Builds the same shape on both sides: the caller's variables take peer indexes 0 to 7, the three
// blocks 8 to 31.
void Fill(QVTStack& stack, PeerChain& peer) {
  stack.EnterNameSpace(u"main");
  peer.scopes.emplace_back();
  for (int i = 0; i < kPerBlock; ++i) {
    std::u16string name = VariableName(9, i);
    stack.AddVariable(name.c_str(), new QVTInteger(i));
    peer.scopes.back()[name] = int(peer.values.size());
    peer.values.push_back(i);
  }
  // The boundary is set while the caller's scope is still innermost, before "f" is entered;
  // frameFirst marks the same place for the peer.
  stack.nameSpaces.Innermost()->flags |= QVTNameSpace::kCallBoundary;
  peer.frameFirst = peer.scopes.size();
  for (int b = 0; b < kBlocks; ++b) {
    // Only the function's outermost scope has a name; the nested blocks are entered with null.
    stack.EnterNameSpace(b == 0 ? u"f" : nullptr);
    peer.scopes.emplace_back();
    for (int i = 0; i < kPerBlock; ++i) {
      std::u16string name = VariableName(b, i);
      stack.AddVariable(name.c_str(), new QVTInteger(i));
      peer.scopes.back()[name] = int(peer.values.size());
      peer.values.push_back(i);
    }
  }
}

}  // namespace

static void StackVariableLookup(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    QVTStack stack;
    PeerChain peer;
    Fill(stack, peer);
    std::vector<QVTString*> keys;
    std::vector<std::u16string> names;
    for (int b = 0; b < kBlocks; ++b)
      for (int i = 0; i < kPerBlock; ++i) names.push_back(VariableName(b, i));
    // A name in no scope makes the peer search all three visible blocks; with it there are 25
    // keys.
    names.push_back(u"missing");
    // The key objects are made ahead, so their allocation is not timed.
    for (const std::u16string& n : names) keys.push_back(new QVTString(n.c_str()));
    PairTimer timer;
    for (auto _ : state) {
      int64_t sum = 0;
      timer.ours += PairTimer::Time([&] {
        for (QVTString* key : keys) {
          int32_t index = -1;
          // A null return means success. The sums only keep the work alive and are not compared,
          // so a miss may count differently on the two sides.
          if (stack.GetElementIndex(&index, key) == nullptr) sum += index;
        }
      });
      timer.peer += PairTimer::Time([&] {
        for (const std::u16string& n : names) sum += peer.Find(n);
      });
      benchmark::DoNotOptimize(sum);
    }
    timer.Report(state, double(keys.size()));
    for (QVTString* key : keys) delete key;
  }
  EQuorvelScript::Release();
}
BENCHMARK(StackVariableLookup);

// One block entered, given 4 variables and left, as a loop body does.
static void StackScopeChurn(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    QVTStack stack;
    PeerChain peer;
    // The churn runs on top of four filled scopes, not on an empty stack.
    Fill(stack, peer);
    const char16_t* names[] = {u"i", u"j", u"k", u"t"};
    const std::u16string peerNames[] = {u"i", u"j", u"k", u"t"};
    PairTimer timer;
    for (auto _ : state) {
      timer.ours += PairTimer::Time([&] {
        for (int r = 0; r < 16; ++r) {
          stack.EnterNameSpace(nullptr);
          for (const char16_t* n : names) stack.AddVariable(n, new QVTInteger(r));
          // Each entry needs its leave, or scopes would pile up from one iteration to the next.
          stack.LeaveNameSpace(nullptr, nullptr);
        }
      });
      timer.peer += PairTimer::Time([&] {
        for (int r = 0; r < 16; ++r) {
          peer.scopes.emplace_back();
          std::vector<int*> objects;
          for (const std::u16string& n : peerNames) {
            // One heap integer per variable matches the new QVTInteger on our side. The map holds
            // only a position from 1 to 4, so the objects are deleted separately, last first.
            objects.push_back(new int(r));
            peer.scopes.back()[n] = int(objects.size());
          }
          for (size_t i = objects.size(); i > 0; --i) delete objects[i - 1];
          peer.scopes.pop_back();
        }
      });
    }
    // The 16 is the number of rounds in each timed section, so times are per block; change them
    // together.
    timer.Report(state, 16);
  }
  EQuorvelScript::Release();
}
BENCHMARK(StackScopeChurn);
