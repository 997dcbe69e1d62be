// Debugger output. Lines are discarded unless HALVET_DEBUG_OUTPUT is set in the environment
// ("stderr" or "1": standard error, converted from code page 932 to UTF-8; any other value: a file of
// that name, appended to).
#pragma once

namespace platform {

void OutputDebugString(const char* ansiText);

// Test hook: receives every text given to OutputDebugString in place of the sink (null: the sink).
using DebugOutputHook = void (*)(const char* ansiText);
void SetDebugOutputHook(DebugOutputHook hook);

// Draws an attached debugger's attention (a trap when one is attached, otherwise nothing).
void DebugBreakIfAttached();

}  // namespace platform
