// The trace file: one process-wide file that TraceOutput writes to, or the debugger output when none is
// open. A lock keeps a write from reaching a handle that OpenTraceFile is closing (or one the system
// has since given to another file).
#include "base/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/Debug.h"
#include "platform/File.h"

namespace {

std::mutex traceLock;
platform::FileHandle traceFile = platform::INVALID_FILE_HANDLE;

}  // namespace

void OpenTraceFile(const char* name) {
  std::lock_guard<std::mutex> guard(traceLock);
  if (traceFile != platform::INVALID_FILE_HANDLE) {
    platform::CloseFile(traceFile);
    traceFile = platform::INVALID_FILE_HANDLE;
  }
  if (name != nullptr) traceFile = platform::OpenFile(name, platform::kFileCreate | platform::kFileWrite);
}

void TraceOutput(const char* format, ...) {
  constexpr size_t kLimit = 1024;
  char text[kLimit + 1];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (formatted < 0) return;
  const size_t length = size_t(formatted) < kLimit ? size_t(formatted) : kLimit;

  std::lock_guard<std::mutex> guard(traceLock);
  if (traceFile == platform::INVALID_FILE_HANDLE) {
    platform::OutputDebugString(text);
    return;
  }
  platform::WriteFile(traceFile, text, length);
  platform::FlushFile(traceFile);
}
