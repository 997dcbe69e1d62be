// Faults: the handler that catches processor faults (access faults, illegal instructions, division
// by zero, breakpoints) and abort() on signals, with an alternate stack per thread, and hands the last
// filter the fault's code and the x86-64 registers; and guarded calls, which turn a fault, an abort()
// or an exception inside them into a failure result (the catch-all guards of the system).
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Exception codes are data compared by the rest of the system: Windows' values.
constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
constexpr uint32_t kExceptionInPageError = 0xC0000006;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
constexpr uint32_t kExceptionArrayBoundsExceeded = 0xC000008C;
constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
constexpr uint32_t kExceptionFltInexact = 0xC000008F;
constexpr uint32_t kExceptionFltInvalid = 0xC0000090;
constexpr uint32_t kExceptionFltOverflow = 0xC0000091;
constexpr uint32_t kExceptionFltUnderflow = 0xC0000093;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096;
constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;
constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002;
constexpr uint32_t kExceptionBreakpoint = 0x80000003;
constexpr uint32_t kExceptionSingleStep = 0x80000004;
// abort(): the code Windows reports for a program's fatal exit.
constexpr uint32_t kExceptionAbort = 0x40000015;

// The fault and the processor state at the fault. A filter that answers Resume may change the
// registers (the instruction pointer, the flags); they are written back before execution continues.
struct FaultContext {
  uint32_t code = 0;
  uint64_t address = 0;     // the faulting instruction
  uint64_t dataAddress = 0; // for access faults: the address that could not be reached
  bool continuable = true;  // false when resuming would only repeat the fault
  uint64_t rip = 0, rsp = 0, rbp = 0, rflags = 0;
  uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0;
  uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
  uint32_t threadId = 0;
  uint32_t processId = 0;
};

enum class FaultAction {
  Resume,      // continue at the context's instruction pointer
  PassOn,      // the system's default handling: the process ends by the signal
  EndProcess,  // end the process at once with exit code -1 (255)
};
using FaultFilter = FaultAction (*)(FaultContext& context);

// Installs the process's last filter for faults nothing else catches (null: default handling) and
// returns the previous one. The signal handlers are installed on first use.
FaultFilter SetUnhandledFaultFilter(FaultFilter filter);

// A step run once when a fault ends the process (before the signal's default action or the exit of
// EndProcess): the display's mode goes back to the user's. Null removes it.
void SetFaultExitHook(void (*hook)());

// Gives the calling thread its alternate signal stack (threads of CreateThread get one themselves),
// so that a stack overflow still reaches the filter. Idempotent and cheap after the first call.
void PrepareThreadForFaults();

// Runs fn(context) under a catch-all guard: true when it returned normally; false when it faulted or
// threw (the fault is not reported to the unhandled filter). Guards nest.
bool GuardedCall(void (*fn)(void* context), void* context);

template <class F>
bool Guarded(F&& f) {
  return GuardedCall([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// The executable's full path in code page 932, terminated, in out; its length (0 when unknown or when
// it does not fit). Allocates nothing, so a fault filter may call it.
size_t GetExecutablePathForFault(char* out, size_t capacity);

// Copies count bytes from address into out when every byte can be read; false (nothing copied past
// the first unreadable byte) otherwise. Never faults.
bool ReadMemorySafely(const void* address, void* out, uint64_t count);

}  // namespace platform
