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
