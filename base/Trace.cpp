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

namespace {

constexpr size_t kTraceLimit = 1024;

// The formatted text in text (kTraceLimit + 1 bytes); its length, or -1 when it cannot be formatted.
int64_t FormatTrace(char* text, const char* format, va_list arguments) {
  const int formatted = std::vsnprintf(text, kTraceLimit + 1, format, arguments);
  if (formatted < 0) return -1;
  return size_t(formatted) < kTraceLimit ? formatted : int64_t(kTraceLimit);
}

}  // namespace

void TraceOutput(const char* format, ...) {
  char text[kTraceLimit + 1];
  va_list arguments;
  va_start(arguments, format);
  const int64_t length = FormatTrace(text, format, arguments);
  va_end(arguments);
  if (length < 0) return;

  std::lock_guard<std::mutex> guard(traceLock);
  if (traceFile == platform::INVALID_FILE_HANDLE) {
    platform::OutputDebugString(text);
    return;
  }
  platform::WriteFile(traceFile, text, uint64_t(length));
  platform::FlushFile(traceFile);
}

void TraceReport(const char* format, ...) {
  char text[kTraceLimit + 1];
  va_list arguments;
  va_start(arguments, format);
  const int64_t length = FormatTrace(text, format, arguments);
  va_end(arguments);
  if (length < 0) return;

  platform::OutputDebugString(text);
  std::lock_guard<std::mutex> guard(traceLock);
  if (traceFile == platform::INVALID_FILE_HANDLE) return;
  platform::WriteFile(traceFile, text, uint64_t(length));
  platform::FlushFile(traceFile);
}
