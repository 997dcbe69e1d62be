#include "platform/Debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CodePage.h"

namespace platform {

namespace {

// Where debugger output goes, decided once from HALVET_DEBUG_OUTPUT.
FILE* DebugSink() {
  static FILE* sink = [] () -> FILE* {
    const char* target = std::getenv("HALVET_DEBUG_OUTPUT");
    if (target == nullptr || *target == 0) return nullptr;
    if (std::strcmp(target, "stderr") == 0 || std::strcmp(target, "1") == 0) return stderr;
    return std::fopen(target, "a");
  }();
  return sink;
}

std::atomic<DebugOutputHook> outputHook{nullptr};

}  // namespace

void SetDebugOutputHook(DebugOutputHook hook) { outputHook.store(hook); }

void OutputDebugString(const char* ansiText) {
  if (DebugOutputHook hook = outputHook.load()) {
    if (ansiText != nullptr) hook(ansiText);
    return;
  }
  FILE* sink = DebugSink();
  if (sink == nullptr || ansiText == nullptr) return;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // Standard error is read on a UTF-8 terminal; a file named by the variable keeps the bytes as given.
  if (sink == stderr) {
    std::fputs(AnsiToUtf8(ansiText).c_str(), sink);
  } else {
    std::fputs(ansiText, sink);
  }
  std::fflush(sink);
}

void DebugBreakIfAttached() {
  // A tracer (the debugger) shows as a non-zero TracerPid.
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  if (attached) __asm__ volatile("int3");
}

}  // namespace platform
