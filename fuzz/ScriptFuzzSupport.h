// What the fuzz targets of the script machine share: the script runtime started once, with every
// system function but Sleep (a fuzzed program must not wait for real), and a machine that stops a run
// after a fixed number of steps, so that a loaded program which loops for ever ends all the same.
#pragma once
#include <cstdint>

#include "script/machine/Context.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/SystemFunctions.h"

inline void StartFuzzedScriptRuntime() {
  static bool started = false;
  if (started) return;
  started = true;
  EQuorvelScript::Initialize(0);
  static QVTSystemFunction handlers[kSystemFunctionCount];
  for (uint32_t i = 0; i < kSystemFunctionCount; ++i) handlers[i] = g_SystemFunctionHandlers[i];
  int32_t sleep = g_SystemFunctionNameTable != nullptr ? g_SystemFunctionNameTable->FindString(u"Sleep") : -1;
  if (sleep >= 0 && uint32_t(sleep) < kSystemFunctionCount) handlers[sleep] = nullptr;
  SetSystemFunctionTable(handlers, kSystemFunctionCount);
}

// Single steps, at most a budget of them per run (nested runs included), then the run is stopped.
class BudgetMachine : public QVTContext {
 public:
  explicit BudgetMachine(uint32_t steps) : budget_(steps) {}
  const char* Step() override {
    if (budget_ == 0) {
      SetState(qvtStateStopped);
      return nullptr;
    }
    --budget_;
    return QVTContext::Step();
  }

 private:
  uint32_t budget_;
};
