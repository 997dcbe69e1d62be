// Processor faults on signals. One handler serves SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP, and
// SIGABRT, which abort() (a failed assertion) raises on the calling thread: a fault inside a guarded call
// jumps back to that call's recovery point; any other goes, as an exception code with the x86-64
// registers, to the process's last filter, whose answer resumes (with the registers it may have
// changed), passes the fault on to the default action, or ends the process.
#include "platform/Fault.h"

#include "platform/CodePage.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};

// The filter formats its texts in stack buffers and calls the dialogs: give it room.
constexpr size_t kAltStackSize = 256 * 1024;
// An alternate stack someone else installed is kept when it is at least this large.
constexpr size_t kAltStackMinimum = 64 * 1024;
// A fault this far below a thread's stack counts as a stack overflow (the main thread's stack is
// followed by the kernel's guard gap rather than by a guard page of its own).
constexpr uintptr_t kStackGuardSpan = 1024 * 1024;

// The kernel marks a saved SS in the signal context with this flag of uc_flags.
constexpr unsigned long kContextHasSs = 0x2;

constexpr uint64_t kTrapBreakpoint = 3;  // trap number of int3

struct GuardFrame {
  sigjmp_buf recovery;
  GuardFrame* outer;
};

// Plain data only, so that the handler reaches it without any initialisation code.
struct ThreadFaultState {
  bool prepared;
  void* altStack;  // our mapping (a guard page, then the stack), null when we kept another one
  uintptr_t stackLow;  // lowest address of the thread's own stack, 0 when unknown
  uintptr_t guardLow;  // [guardLow, stackLow) is where an overflowing stack lands
  GuardFrame* guards;  // innermost guarded call
  int filterDepth;     // > 0 while the thread runs the unhandled filter
};

__attribute__((tls_model("initial-exec"))) thread_local ThreadFaultState threadState;

std::atomic<FaultFilter> unhandledFilter{nullptr};
std::once_flag handlersInstalled;
std::once_flag altStackKeyMade;
pthread_key_t altStackKey;

size_t PageSize() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

// Runs at thread exit: takes our alternate stack away, unless someone else has replaced it (then that
// owner frees what it installed, and we leave the mapping alone rather than risk freeing it twice).
void ReleaseAltStack(void* mapping) {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return;
  char* stackStart = static_cast<char*>(mapping) + PageSize();
  if ((current.ss_flags & SS_DISABLE) != 0 || current.ss_sp != stackStart) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  if (sigaltstack(&off, nullptr) != 0) return;
  munmap(mapping, kAltStackSize + PageSize());
}

std::atomic<void (*)()> exitHook{nullptr};

// The process ends from the fault handler: what must not outlive it (a display mode) is undone once.
void RunExitHook() {
  if (void (*hook)() = exitHook.exchange(nullptr, std::memory_order_acq_rel)) hook();
}

void PassOn(int signal) {
  RunExitHook();
  struct sigaction standard{};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // The default action of every fault signal ends the process; should it not, do not resume.
  _exit(128 + signal);
}

uint16_t CurrentSelector(int which) {
  uint16_t value = 0;
  switch (which) {
    case 0: __asm__ volatile("mov %%ds, %0" : "=r"(value)); break;
    case 1: __asm__ volatile("mov %%es, %0" : "=r"(value)); break;
    case 2: __asm__ volatile("mov %%fs, %0" : "=r"(value)); break;
    case 3: __asm__ volatile("mov %%gs, %0" : "=r"(value)); break;
    default: __asm__ volatile("mov %%ss, %0" : "=r"(value)); break;
  }
  return value;
}

// A general-protection fault from an instruction that user mode may not execute (hlt, cli, sti, port
// I/O, control and debug registers, MSRs, cache invalidation), judged by its opcode bytes.
bool IsPrivilegedInstruction(uint64_t address) {
  uint8_t bytes[8];
  if (!ReadMemorySafely(reinterpret_cast<const void*>(address), bytes, sizeof bytes)) return false;
  size_t i = 0;
  auto isPrefix = [](uint8_t b) {
    return b == 0x66 || b == 0x67 || b == 0xF2 || b == 0xF3 || b == 0x2E || b == 0x36 || b == 0x3E ||
           b == 0x26 || b == 0x64 || b == 0x65 || (b >= 0x40 && b <= 0x4F);
  };
  while (i < 4 && isPrefix(bytes[i])) ++i;
  uint8_t op = bytes[i];
  if (op == 0xF4 || op == 0xFA || op == 0xFB) return true;
  if ((op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F)) return true;
  if (op != 0x0F) return false;
  uint8_t op2 = bytes[i + 1];
  return op2 == 0x06 || op2 == 0x08 || op2 == 0x09 || (op2 >= 0x20 && op2 <= 0x23) || op2 == 0x30 ||
         op2 == 0x32;
}

// Whether the signal is the interrupted code's own: a processor fault, or the SIGABRT that abort()
// raises on its own thread (sent with the process's own id).
bool IsOwnSignal(int signal, const siginfo_t* info) {
  if (info->si_code > 0) return true;
  return signal == SIGABRT && (info->si_code == SI_TKILL || info->si_code == SI_USER) && info->si_pid == getpid();
}

// The exception code of a signal, and whether resuming as it stands could get anywhere. A signal that
// another thread or process sent (si_code <= 0) interrupted nothing and may always be resumed.
void Classify(int signal, const siginfo_t* info, ucontext_t* uc, FaultContext& context) {
  const bool sent = !IsOwnSignal(signal, info);
  const uint64_t faultAt = reinterpret_cast<uintptr_t>(info->si_addr);
  const ThreadFaultState& state = threadState;
  context.continuable = sent;
  switch (signal) {
    case SIGSEGV:
      context.code = kExceptionAccessViolation;
      if (sent) break;
      if (info->si_code == SI_KERNEL) {
        // A general-protection fault: no address is known.
        if (IsPrivilegedInstruction(context.rip)) context.code = kExceptionPrivilegedInstruction;
        break;
      }
      context.dataAddress = faultAt;
      if (info->si_code == SEGV_BNDERR) {
        context.code = kExceptionArrayBoundsExceeded;
      } else if (state.stackLow != 0 && faultAt >= state.guardLow && faultAt < state.stackLow + PageSize()) {
        context.code = kExceptionStackOverflow;
      }
      break;
    case SIGBUS:
      if (!sent) context.dataAddress = faultAt;
      context.code = info->si_code == BUS_ADRALN ? kExceptionDatatypeMisalignment : kExceptionInPageError;
      break;
    case SIGILL:
      context.code = (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG)
                         ? kExceptionPrivilegedInstruction
                         : kExceptionIllegalInstruction;
      break;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTOVF: context.code = kExceptionIntOverflow; break;
        case FPE_FLTDIV: context.code = kExceptionFltDivideByZero; break;
        case FPE_FLTOVF: context.code = kExceptionFltOverflow; break;
        case FPE_FLTUND: context.code = kExceptionFltUnderflow; break;
        case FPE_FLTRES: context.code = kExceptionFltInexact; break;
        case FPE_FLTINV: context.code = kExceptionFltInvalid; break;
        case FPE_FLTSUB: context.code = kExceptionArrayBoundsExceeded; break;
        default: context.code = kExceptionIntDivideByZero; break;
      }
      break;
    case SIGABRT:
      // abort() does not return: once the handler is done it ends the process by the signal.
      context.code = kExceptionAbort;
      context.continuable = false;
      break;
    default:  // SIGTRAP: traps leave the instruction pointer after the instruction; both may resume.
      context.continuable = true;
      if (info->si_code == TRAP_TRACE || info->si_code == TRAP_HWBKPT || info->si_code == TRAP_BRANCH) {
        context.code = kExceptionSingleStep;
        break;
      }
      context.code = kExceptionBreakpoint;
      // After int3 the processor stands past it: report the breakpoint's own address, as the filter
      // expects the instruction pointer on the breakpoint byte.
      if (!sent && uint64_t(uc->uc_mcontext.gregs[REG_TRAPNO]) == kTrapBreakpoint) {
        uint8_t before = 0;
        if (ReadMemorySafely(reinterpret_cast<const void*>(context.rip - 1), &before, 1) && before == 0xCC)
          context.rip -= 1;
      }
      break;
  }
  context.address = context.rip;
}

void ReadContext(int signal, const siginfo_t* info, ucontext_t* uc, FaultContext& context) {
  const greg_t* r = uc->uc_mcontext.gregs;
  context.rip = uint64_t(r[REG_RIP]);
  context.rsp = uint64_t(r[REG_RSP]);
  context.rbp = uint64_t(r[REG_RBP]);
  context.rflags = uint64_t(r[REG_EFL]);
  context.rax = uint64_t(r[REG_RAX]);
  context.rbx = uint64_t(r[REG_RBX]);
  context.rcx = uint64_t(r[REG_RCX]);
  context.rdx = uint64_t(r[REG_RDX]);
  context.rsi = uint64_t(r[REG_RSI]);
  context.rdi = uint64_t(r[REG_RDI]);
  context.r8 = uint64_t(r[REG_R8]);
  context.r9 = uint64_t(r[REG_R9]);
  context.r10 = uint64_t(r[REG_R10]);
  context.r11 = uint64_t(r[REG_R11]);
  context.r12 = uint64_t(r[REG_R12]);
  context.r13 = uint64_t(r[REG_R13]);
  context.r14 = uint64_t(r[REG_R14]);
  context.r15 = uint64_t(r[REG_R15]);
  // cs, gs, fs and (when flagged) ss are packed into one word; the kernel stores no fs and gs there,
  // and ds and es are not saved at all: user mode cannot have changed them, so read them here.
  const uint64_t selectors = uint64_t(r[REG_CSGSFS]);
  context.cs = uint16_t(selectors);
  context.ss = (uc->uc_flags & kContextHasSs) != 0 ? uint16_t(selectors >> 48) : CurrentSelector(4);
  context.ds = CurrentSelector(0);
  context.es = CurrentSelector(1);
  context.fs = CurrentSelector(2);
  context.gs = CurrentSelector(3);
  context.threadId = uint32_t(syscall(SYS_gettid));
  context.processId = uint32_t(getpid());
  Classify(signal, info, uc, context);
}

void WriteContext(const FaultContext& context, ucontext_t* uc) {
  greg_t* r = uc->uc_mcontext.gregs;
  r[REG_RIP] = greg_t(context.rip);
  r[REG_RSP] = greg_t(context.rsp);
  r[REG_RBP] = greg_t(context.rbp);
  r[REG_EFL] = greg_t(context.rflags);
  r[REG_RAX] = greg_t(context.rax);
  r[REG_RBX] = greg_t(context.rbx);
  r[REG_RCX] = greg_t(context.rcx);
  r[REG_RDX] = greg_t(context.rdx);
  r[REG_RSI] = greg_t(context.rsi);
  r[REG_RDI] = greg_t(context.rdi);
  r[REG_R8] = greg_t(context.r8);
  r[REG_R9] = greg_t(context.r9);
  r[REG_R10] = greg_t(context.r10);
  r[REG_R11] = greg_t(context.r11);
  r[REG_R12] = greg_t(context.r12);
  r[REG_R13] = greg_t(context.r13);
  r[REG_R14] = greg_t(context.r14);
  r[REG_R15] = greg_t(context.r15);
}

void OnFaultSignal(int signal, siginfo_t* info, void* ucontext) {
  // The handler inherits the alignment-check flag of the faulting code; the library code it calls
  // would fault on its first unaligned access. Resuming restores the flags from the context.
  __asm__ volatile("pushfq\n\tandq $~0x40000, (%%rsp)\n\tpopfq" ::: "memory", "cc");
  const int savedErrno = errno;
  auto* uc = static_cast<ucontext_t*>(ucontext);
  ThreadFaultState& state = threadState;

  // A fault of the guarded code itself (not a signal someone sent): back to the innermost guard, with
  // the signal mask the code had when it faulted.
  if (state.guards != nullptr && IsOwnSignal(signal, info)) {
    GuardFrame* frame = state.guards;
    state.guards = frame->outer;
    pthread_sigmask(SIG_SETMASK, &uc->uc_sigmask, nullptr);
    siglongjmp(frame->recovery, 1);
  }

  FaultFilter filter = unhandledFilter.load(std::memory_order_acquire);
  // No filter, or a fault inside the filter itself: the default action.
  if (filter == nullptr || state.filterDepth > 0) PassOn(signal);

  FaultContext context;
  ReadContext(signal, info, uc, context);
  // Guards of the interrupted code do not cover the filter.
  GuardFrame* interruptedGuards = state.guards;
  state.guards = nullptr;
  ++state.filterDepth;
  const FaultAction action = filter(context);
  --state.filterDepth;
  state.guards = interruptedGuards;

  switch (action) {
    case FaultAction::Resume:
      WriteContext(context, uc);
      errno = savedErrno;
      return;
    case FaultAction::EndProcess:
      RunExitHook();
      _exit(255);
    case FaultAction::PassOn:
      break;
  }
  PassOn(signal);
}

std::atomic<bool> handlersReady{false};

void InstallHandlers() {
  if (handlersReady.load(std::memory_order_acquire)) return;
  std::call_once(handlersInstalled, [] {
    struct sigaction action{};
    action.sa_sigaction = OnFaultSignal;
    // SA_NODEFER: a fault inside a guarded call that the filter makes must reach the handler again.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
    handlersReady.store(true, std::memory_order_release);
  });
}

}  // namespace

void PrepareThreadForFaults() {
  ThreadFaultState& state = threadState;
  if (state.prepared) return;
  state.prepared = true;

  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    size_t size = 0;
    size_t guard = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
      pthread_attr_getguardsize(&attributes, &guard);
      state.stackLow = reinterpret_cast<uintptr_t>(low);
      const uintptr_t span = guard > kStackGuardSpan ? guard : kStackGuardSpan;
      state.guardLow = state.stackLow > span ? state.stackLow - span : 0;
    }
    pthread_attr_destroy(&attributes);
  }

  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
      current.ss_size >= kAltStackMinimum)
    return;
  // A guard page below the stack turns an overflowing filter into a clean second fault.
  void* mapping = mmap(nullptr, kAltStackSize + PageSize(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  mprotect(mapping, PageSize(), PROT_NONE);
  stack_t ours{};
  ours.ss_sp = static_cast<char*>(mapping) + PageSize();
  ours.ss_size = kAltStackSize;
  if (sigaltstack(&ours, nullptr) != 0) {
    munmap(mapping, kAltStackSize + PageSize());
    return;
  }
  state.altStack = mapping;
  std::call_once(altStackKeyMade, [] { pthread_key_create(&altStackKey, ReleaseAltStack); });
  pthread_setspecific(altStackKey, mapping);
}

void SetFaultExitHook(void (*hook)()) { exitHook.store(hook, std::memory_order_release); }

FaultFilter SetUnhandledFaultFilter(FaultFilter filter) {
  InstallHandlers();
  PrepareThreadForFaults();
  return unhandledFilter.exchange(filter, std::memory_order_acq_rel);
}

bool GuardedCall(void (*fn)(void* context), void* context) {
  InstallHandlers();
  ThreadFaultState& state = threadState;
  if (!state.prepared) PrepareThreadForFaults();
  GuardFrame frame;
  frame.outer = state.guards;
  // The mask is not saved here (that would cost a system call per guard); the handler restores the
  // mask of the faulting code before it jumps back.
  if (sigsetjmp(frame.recovery, 0) != 0) {
    threadState.guards = frame.outer;
    return false;
  }
  state.guards = &frame;
  bool completed = true;
  try {
    fn(context);
  } catch (...) {
    completed = false;
  }
  threadState.guards = frame.outer;
  return completed;
}

size_t GetExecutablePathForFault(char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = 0;
  char onDisk[4096];
  const ssize_t length = readlink("/proc/self/exe", onDisk, sizeof onDisk);
  if (length <= 0 || size_t(length) >= sizeof onDisk) return 0;
  // The name on disk is UTF-8; the system's texts are code page 932.
  const size_t converted = Utf8ToAnsi(onDisk, length, out, capacity - 1);
  if (converted == 0) {
    out[0] = 0;
    return 0;
  }
  out[converted] = 0;
  return converted;
}

}  // namespace platform
