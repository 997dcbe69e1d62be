// The functions built into the machine and called by plain name: GetSystemPerformance,
// SetSystemPerformance, GetCurrentTime, GetLocalTime, GetMemoryStatus, AddModule,
// OpenToAddArchiveFile, Sleep and Exit, in the order of the runtime's system-function name table.
#pragma once
#include <cstdint>

#include "script/machine/Context.h"

constexpr uint32_t kSystemFunctionCount = 9;
extern const QVTSystemFunction g_SystemFunctionHandlers[kSystemFunctionCount];

// Hands the table to the machine's plain-call resolution; done when the script runtime starts.
void InstallSystemFunctions();

// The two that only read what lies outside the machine, by their place in the table, and the
// Integers their handlers push: GetSystemPerformance of a kind, and GetCurrentTime.
constexpr uint32_t kGetSystemPerformance = 0;
constexpr uint32_t kGetCurrentTime = 2;
int32_t SystemPerformanceValue(int32_t kind);
int32_t SystemTimerValue();
