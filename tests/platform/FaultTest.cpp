/*
 * Raises real processor faults and signals, then checks how the platform layer reports them, ends
 * the process, resumes it or recovers from them. Tests of the unhandled-fault filter run their
 * body through RunChild, because the fault may kill the process. The child installs a filter and
 * triggers the fault, and the filter writes raw bytes to a pipe. The parent drains the pipe,
 * collects the wait status and compares both with what it expects. Guarded calls recover in place,
 * so most of their checks run in the test process itself.
 */
#include "platform/Fault.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Faults made in assembly, so that neither the optimiser nor the sanitizers step in first.
[[gnu::noinline]] void WriteNull() { __asm__ volatile("movl $1, 0" ::: "memory"); }
[[gnu::noinline]] void IllegalInstruction() { __asm__ volatile("ud2"); }
// Divides edx:eax, which cltd has made the 64-bit value 1, by an ecx of zero.
[[gnu::noinline]] void DivideByZero() {
  __asm__ volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
}
[[gnu::noinline]] void Halt() { __asm__ volatile("hlt"); }
[[gnu::noinline]] void Breakpoint() { __asm__ volatile("int3"); }
[[gnu::noinline]] void RaiseSegv() { raise(SIGSEGV); }
[[gnu::noinline]] void Abort() { std::abort(); }
// An unaligned load with the alignment-check flag set.
[[gnu::noinline]] void MisalignedLoad() {
  // The 16-byte alignment makes buffer + 1 certainly misaligned for the four-byte load below;
  // without it the address could happen to be a multiple of four and nothing would fault.
  alignas(16) static char buffer[16];
  __asm__ volatile("pushfq\n\torl $0x40000, (%%rsp)\n\tpopfq\n\tmovl 1(%0), %%eax" ::"r"(buffer)
                   : "eax", "memory", "cc");
}

// Volatile, so the compiler cannot work out the recursion depth or assume that it ends early.
volatile int recursionLimit = 1 << 30;
// Each frame holds at least the 512-byte pad, so a 256 KiB stack is used up in fewer than 512
// calls. The addition after the recursive call keeps it from being a tail call, which could be
// turned into a loop that uses no stack.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[512];
  pad[depth % 512] = char(depth);
  if (depth >= recursionLimit) return pad[0];
  return Recurse(depth + 1) + pad[1];
}
void OverflowStack() { Recurse(0); }

// Overflows a small stack of a known size on a second thread. A signal handler cannot run on a
// stack that is already full, and an alternate signal stack belongs to one thread, so the thread
// has to prepare itself before it recurses.
void OverflowThreadStack() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  pthread_create(
      &thread, &attributes,
      [](void*) -> void* {
        platform::PrepareThreadForFaults();
        OverflowStack();
        return nullptr;
      },
      nullptr);
  pthread_join(thread, nullptr);
}

// What a child's filter saw, sent through a pipe.
struct Report {
  // The struct crosses the pipe as raw bytes, padding included. That works because the child is a
  // fork of the same program and so shares its layout.
  uint32_t code = 0;
  uint8_t continuable = 0;
  uint64_t address = 0;
  uint64_t dataAddress = 0;
  uint64_t rip = 0;
};

// Set only in the child, after the fork; in the test process it stays -1.
int reportFd = -1;
// The tests assign this inside the child's body, so a changed answer never carries over to the
// next child.
platform::FaultAction filterAnswer = platform::FaultAction::EndProcess;

// Runs while the fault is being handled, so it keeps to a local struct and plain write and _exit
// calls. A failed or short write exits with 3, which differs from the 0 and 255 the tests look
// for.
platform::FaultAction ReportingFilter(platform::FaultContext& context) {
  Report report;
  report.code = context.code;
  report.continuable = context.continuable ? 1 : 0;
  report.address = context.address;
  report.dataAddress = context.dataAddress;
  report.rip = context.rip;
  if (write(reportFd, &report, sizeof report) != ssize_t(sizeof report)) _exit(3);
  return filterAnswer;
}

struct ChildResult {
  // The raw value from waitpid; take it apart with WIFEXITED, WIFSIGNALED and their companions.
  int status = 0;
  std::string output;  // everything the child wrote to its pipe
};

// Runs body in a child process that writes to reportFd; its exit code is 0 when body returns.
template <class Body>
ChildResult RunChild(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Children that die by a signal on purpose should leave no core files behind.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    reportFd = fds[1];
    body();
    // _exit skips the exit handlers and stream buffers inherited from the test process, which
    // would otherwise run or be written a second time.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop would never see end of file once the
  // child is gone.
  close(fds[1]);
  ChildResult result;
  char buffer[512];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(got));
  close(fds[0]);
  // Waiting comes after draining the pipe, so a child cannot block forever on a full pipe while
  // the parent waits for it.
  waitpid(pid, &result.status, 0);
  return result;
}

// Output shorter than one Report gives an all-zero Report, so a test that expects zero in a field
// also needs a check that something arrived.
Report FirstReport(const ChildResult& result) {
  Report report;
  if (result.output.size() >= sizeof report) std::memcpy(&report, result.output.data(), sizeof report);
  return report;
}

TEST(UnhandledFault, ReachesTheFilterWithItsWindowsCode) {
  struct Case {
    const char* name;
    void (*fault)();
    uint32_t code;
    bool continuable;
  } cases[] = {
      {"null write", WriteNull, platform::kExceptionAccessViolation, false},
      {"ud2", IllegalInstruction, platform::kExceptionIllegalInstruction, false},
      {"integer division by zero", DivideByZero, platform::kExceptionIntDivideByZero, false},
      {"hlt in user mode", Halt, platform::kExceptionPrivilegedInstruction, false},
      {"unaligned load under alignment check", MisalignedLoad, platform::kExceptionDatatypeMisalignment, false},
      {"stack overflow", OverflowStack, platform::kExceptionStackOverflow, false},
      {"stack overflow of a thread", OverflowThreadStack, platform::kExceptionStackOverflow, false},
      {"int3", Breakpoint, platform::kExceptionBreakpoint, true},
      {"SIGSEGV sent by raise", RaiseSegv, platform::kExceptionAccessViolation, true},
      {"abort", Abort, platform::kExceptionAbort, false},
  };
  for (const Case& c : cases) {
    ChildResult result = RunChild([&] {
      filterAnswer = platform::FaultAction::EndProcess;
      platform::SetUnhandledFaultFilter(ReportingFilter);
      c.fault();
    });
    // Exactly one Report means that the filter ran once for the fault. ASSERT stops here, before
    // missing data could be compared as zeros.
    ASSERT_EQ(result.output.size(), sizeof(Report)) << c.name;
    Report report = FirstReport(result);
    EXPECT_EQ(report.code, c.code) << c.name;
    EXPECT_EQ(report.continuable != 0, c.continuable) << c.name;
    // The processor leaves the instruction pointer after an int3, so for that case equality means
    // the context was set back onto the breakpoint byte.
    EXPECT_EQ(report.address, report.rip) << c.name;
    // 255 is the exit code seen after EndProcess. If the fault had simply returned, RunChild would
    // have given 0.
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 255) << c.name;
  }
}

TEST(UnhandledFault, AccessFaultCarriesTheUnreachableAddress) {
  ChildResult result = RunChild([] {
    platform::SetUnhandledFaultFilter(ReportingFilter);
    WriteNull();
  });
  Report report = FirstReport(result);
  EXPECT_EQ(report.dataAddress, 0u);
  // A missing report would also have a dataAddress of zero; the nonzero rip shows that a report
  // really came.
  EXPECT_NE(report.rip, 0u);
}

TEST(UnhandledFault, PassOnEndsTheProcessByTheSignal) {
  struct Case {
    void (*fault)();
    int signal;
  } cases[] = {{WriteNull, SIGSEGV}, {IllegalInstruction, SIGILL}, {Breakpoint, SIGTRAP}, {Abort, SIGABRT}};
  for (const Case& c : cases) {
    ChildResult result = RunChild([&] {
      filterAnswer = platform::FaultAction::PassOn;
      platform::SetUnhandledFaultFilter(ReportingFilter);
      c.fault();
    });
    // The filter is still asked once before the signal takes its default effect.
    EXPECT_EQ(result.output.size(), sizeof(Report));
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == c.signal) << c.signal;
  }
}

// A filter that moves the instruction pointer past the faulting instruction lets the program go on.
platform::FaultAction SkipFaultingInstruction(platform::FaultContext& context) {
  // Called only for the report it writes; its answer is ignored, since this filter returns Resume.
  ReportingFilter(context);
  if (context.code == platform::kExceptionBreakpoint) context.rip += 1;    // int3
  if (context.code == platform::kExceptionIllegalInstruction) context.rip += 2;  // ud2
  // Set at both stops. The test zeroes rax between int3 and ud2, so the value it reads at the end
  // must come from the second resume.
  context.rax = 0x1234;
  return platform::FaultAction::Resume;
}

TEST(UnhandledFault, ResumeWritesTheRegistersBack) {
  ChildResult result = RunChild([] {
    platform::SetUnhandledFaultFilter(SkipFaultingInstruction);
    // breakpointAt receives the address of label 1, the int3 itself, to compare with the address
    // in the first report.
    uint64_t breakpointAt = 0, rax = 0;
    __asm__ volatile(
        "1: int3\n\t"
        "leaq 1b(%%rip), %0\n\t"
        "movq $0, %%rax\n\t"
        "ud2\n\t"
        "movq %%rax, %1"
        : "=&r"(breakpointAt), "=r"(rax)
        :
        : "rax", "memory");
    if (write(reportFd, &breakpointAt, sizeof breakpointAt) < 0) _exit(3);
    if (write(reportFd, &rax, sizeof rax) < 0) _exit(3);
  });
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.status;
  // Two Reports, for int3 and then ud2, followed by the two eight-byte values that the child
  // writes once it has got through both.
  ASSERT_EQ(result.output.size(), 2 * sizeof(Report) + 16);
  Report breakpoint = FirstReport(result);
  uint64_t breakpointAt, rax;
  std::memcpy(&breakpointAt, result.output.data() + 2 * sizeof(Report), 8);
  std::memcpy(&rax, result.output.data() + 2 * sizeof(Report) + 8, 8);
  EXPECT_EQ(breakpoint.code, platform::kExceptionBreakpoint);
  EXPECT_EQ(breakpoint.address, breakpointAt);  // on the int3 byte, not past it
  EXPECT_EQ(rax, 0x1234u);
}

// The trace flag makes the processor stop after one instruction; a filter that clears it resumes.
platform::FaultAction ClearTraceFlag(platform::FaultContext& context) {
  ReportingFilter(context);
  // Bit 8 is the trace flag. Left set, it would be restored with the other registers and trap
  // again after the next instruction.
  context.rflags &= ~uint64_t(0x100);
  return platform::FaultAction::Resume;
}

TEST(UnhandledFault, SingleStepResumesOnceTheTraceFlagIsCleared) {
  ChildResult result = RunChild([] {
    platform::SetUnhandledFaultFilter(ClearTraceFlag);
    // popfq loads the flag, and the trap comes after the instruction that follows it, which is why
    // there are nops to step over.
    __asm__ volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq\n\tnop\n\tnop" ::: "memory", "cc");
  });
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
  ASSERT_EQ(result.output.size(), sizeof(Report));
  EXPECT_EQ(FirstReport(result).code, platform::kExceptionSingleStep);
}

// A fault inside the filter's own guarded call stays inside that call.
platform::FaultAction FilterWithGuardedFault(platform::FaultContext& context) {
  bool completed = platform::GuardedCall([](void*) { WriteNull(); }, nullptr);
  // 'g' stands for a call cut short by its guard and 'c' for one that completed, so the parent can
  // tell the two apart from a single byte.
  char answer = completed ? 'c' : 'g';
  if (write(reportFd, &answer, 1) < 0) _exit(3);
  return platform::FaultAction::EndProcess;
}

TEST(UnhandledFault, GuardsInsideTheFilterWork) {
  ChildResult result = RunChild([] {
    platform::SetUnhandledFaultFilter(FilterWithGuardedFault);
    IllegalInstruction();
  });
  EXPECT_EQ(result.output, "g");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 255);
}

TEST(UnhandledFault, AFaultInsideTheFilterEndsTheProcessByItsSignal) {
  ChildResult result = RunChild([] {
    platform::SetUnhandledFaultFilter([](platform::FaultContext&) {
      WriteNull();
      return platform::FaultAction::Resume;
    });
    IllegalInstruction();
  });
  // SIGSEGV comes from the filter's own null write; the original fault was SIGILL, and the Resume
  // answer is never reached.
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGSEGV);
}

TEST(GuardedCall, ReturnsWhetherTheCallCompleted) {
  int steps = 0;
  EXPECT_TRUE(platform::Guarded([&] { ++steps; }));
  EXPECT_EQ(steps, 1);
  // Repeated faults: the signal must be deliverable again after each recovery.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(platform::Guarded([&] {
      ++steps;
      WriteNull();
      steps += 100;
    }));
  }
  // One from the completed call plus one from each of the three faulting calls makes 4; the += 100
  // after the fault must never run.
  EXPECT_EQ(steps, 4);
  // Abort comes twice in a row to show that recovery from it can be repeated as well.
  for (void (*fault)() : {IllegalInstruction, DivideByZero, Breakpoint, Abort, Abort})
    EXPECT_FALSE(platform::Guarded([&] { fault(); }));
  // C++ exceptions count as not completed too, whether a class object or a plain int is thrown.
  EXPECT_FALSE(platform::Guarded([] { throw std::runtime_error("thrown"); }));
  EXPECT_FALSE(platform::Guarded([] { throw 7; }));
}

TEST(GuardedCall, Nests) {
  bool inner = true, afterInner = false;
  // The inner fault unwinds only to the inner guard, so the outer body carries on and completes.
  EXPECT_TRUE(platform::Guarded([&] {
    inner = platform::Guarded([] { WriteNull(); });
    afterInner = true;
  }));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(afterInner);

  // The outer guard still holds after an inner call that completed.
  bool innerCompleted = false;
  EXPECT_FALSE(platform::Guarded([&] {
    innerCompleted = platform::Guarded([] {});
    WriteNull();
  }));
  EXPECT_TRUE(innerCompleted);
  EXPECT_TRUE(platform::Guarded([] {}));
}

TEST(GuardedCall, WorksOnOtherThreadsAndKeepsFaultsFromTheFilter) {
  // Starts as true, so that only a guard that really reported the fault can make it false. The
  // thread makes no PrepareThreadForFaults call of its own here.
  bool onThread = true;
  std::thread([&] { onThread = platform::Guarded([] { IllegalInstruction(); }); }).join();
  EXPECT_FALSE(onThread);

  ChildResult result = RunChild([] {
    platform::SetUnhandledFaultFilter(ReportingFilter);
    // Exit code 4 marks a guard that wrongly claims completion. The empty output checked below
    // shows that the filter was not called for a guarded fault.
    if (platform::Guarded([] { WriteNull(); })) _exit(4);
  });
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
}

TEST(PrepareThreadForFaults, IsIdempotent) {
  platform::PrepareThreadForFaults();
  stack_t first{}, second{};
  // With a null first argument sigaltstack only reports the current stack. The same ss_sp after
  // both calls means that the second one kept the first stack.
  sigaltstack(nullptr, &first);
  platform::PrepareThreadForFaults();
  sigaltstack(nullptr, &second);
  EXPECT_EQ(first.ss_flags & SS_DISABLE, 0);
  EXPECT_EQ(first.ss_sp, second.ss_sp);
}

TEST(GetExecutablePathForFault, GivesThePathOrNothing) {
  char path[4096];
  size_t length = platform::GetExecutablePathForFault(path, sizeof path);
  ASSERT_GT(length, 0u);
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(std::strlen(path), length);
  EXPECT_NE(std::string(path).find("platform_tests"), std::string::npos);
  char tiny[4] = "xyz";
  // Four bytes cannot hold the path, so the call gives 0 and an empty string rather than a cut-off
  // path.
  EXPECT_EQ(platform::GetExecutablePathForFault(tiny, sizeof tiny), 0u);
  EXPECT_EQ(tiny[0], 0);
}

// Where a sandbox refuses the kernel's copy between address spaces, memory is still read safely.
TEST(ReadMemorySafely, ReadsWhatIsMappedAndRefusesWhatIsNotEvenInASandbox) {
  // A page that stays reserved but cannot be read (an unmapped one could be handed out again).
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const char text[] = "readable";
  for (bool sandboxed : {false, true}) {
    // A seccomp filter cannot be taken off again, so each round installs it, or not, in a child of
    // its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (sandboxed) {
        // Loads the system call number. If it is process_vm_readv, the next statement fails the
        // call with EPERM; otherwise the jump skips one statement and allows it.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // Without the no-new-privileges flag the kernel refuses a filter from an unprivileged
        // process.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
          _exit(3);
      }
      char copy[16] = {};
      // sizeof text is 9, the terminating zero included, so strcmp can be used on the copy.
      bool read = platform::ReadMemorySafely(text, copy, sizeof text) && std::strcmp(copy, text) == 0;
      bool refused = !platform::ReadMemorySafely(page, copy, sizeof copy);
      _exit(read && refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A read that touched the protected page unguarded would kill the child by a signal, and this
    // check would catch it.
    ASSERT_TRUE(WIFEXITED(status)) << "sandboxed " << sandboxed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "sandboxed " << sandboxed;
  }
  munmap(page, 4096);
}

}  // namespace
