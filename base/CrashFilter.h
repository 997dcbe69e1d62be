// The last line of defence against a fault that nothing caught: the filter tells the user what
// happened, offers to save an error log (registers, code, stack and data dumps) and then resumes,
// passes the fault on or ends the process. Install it with platform::SetUnhandledFaultFilter.
#pragma once
#include <cstdint>

#include "platform/Fault.h"

class UVOFileObject;

platform::FaultAction CrashExceptionFilter(platform::FaultContext& context);

// The name of an exception code; "無効例外" for a code the table does not list.
const char* GetExceptionName(uint32_t code);

// Writes the error log of a fault into an open file: the header with the module path, the registers,
// then the code, stack and data dumps. Every memory read is a safe one.
void WriteCrashLog(UVOFileObject* file, const platform::FaultContext& context, const char* modulePath);

// Hexadecimal dump lines of the memory from address + from up to address + to, 16 bytes a line, each
// written as soon as it is built; the line at offset 0 carries the label. A line that cannot be read
// ends the dump. An empty line pair follows.
void DumpMemoryToLog(UVOFileObject* file, uint64_t address, const char* label, int32_t from, int32_t to);
