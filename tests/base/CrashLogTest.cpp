/*
 * Tests the crash log at two levels. In process, exception names, memory dumps and a whole log are
 * compared with literal text collected in a memory-backed file object. Then forked children fault
 * for real with the filter installed, and the parent judges them by wait status, by the box types
 * sent back through a pipe and by the log file named after the child's pid. What a child should
 * answer is set in file-scope variables before RunChild, since fork copies them, and has to be
 * reset for the next test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/CrashFilter.h"
#include "base/FileObject.h"
#include "platform/Dialog.h"

namespace {

// A log that keeps what is written to it.
class MemoryLog final : public UVOFileObject {
 public:
  std::string text;
  UVOFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override {
    text.append(static_cast<const char*>(buffer), count);
    return count;
  }
  uint32_t GetLength() override { return uint32_t(text.size()); }
  uint32_t Seek(int32_t, int32_t) override { return uint32_t(text.size()); }
  uint32_t GetPointer() override { return uint32_t(text.size()); }
};

// Sixteen upper-case digits with leading zeros, as the log prints addresses: 0x1234 gives
// 0000000000001234.
std::string Hex16(uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}
std::string Hex16(const void* address) { return Hex16(reinterpret_cast<uintptr_t>(address)); }

uint64_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(GetExceptionName, NamesListedCodesAndFallsBackForOthers) {
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0xC0000005, "ページアクセス例外"},        {0x80000002, "アライメント例外"},
      {0xC000008D, "FPU デノーマルオペランド例外"}, {0xC0000094, "ゼロ除算例外"},
      {0xC00000FD, "スタックオーバーフロー例外"},   {0x80000001, "保護ページ例外"},
      {0x80000003, "無効例外"},                    {0xFFFFFFFF, "無効例外"},
      {0, "無効例外"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GetExceptionName(c.code), c.name) << std::hex << c.code;
}

TEST(DumpMemoryToLog, LinesLabelsAndCharacters) {
  alignas(16) uint8_t block[48];
  for (int i = 0; i < 16; ++i) block[i] = uint8_t(i);
  for (int i = 16; i < 32; ++i) block[i] = uint8_t('A' + i - 16);
  // The edges of what the character column shows: 7F, 80, FF and 20 appear as themselves, 1F and
  // 00 as dots.
  const uint8_t last[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x7F, 0x80, 0xFF, 0x20, 0x1F, 0x00};
  std::memcpy(block + 32, last, 16);

  MemoryLog log;
  // Starting before the label: addresses until offset 0, the label right-aligned in 9 columns there.
  DumpMemoryToLog(&log, Address(block + 16), "R8+0000H", -16, 32);
  // The last argument is an end offset counted from the address, not a length from the start: -16
  // to 32 gives three lines of 16 bytes. A line ends in a space and CR LF, and two empty lines
  // close the dump.
  EXPECT_EQ(log.text,
            Hex16(block) + "H : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     ................ \r\n"
            " R8+0000H : 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50     ABCDEFGHIJKLMNOP \r\n" +
                Hex16(block + 32) +
                "H : 30 31 32 33 34 35 36 37 38 39 7F 80 FF 20 1F 00     0123456789\x7F\x80\xFF .. \r\n"
                "\r\n\r\n");
}

TEST(DumpMemoryToLog, AnUnreadableLineEndsTheDump) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Two adjoining pages, the second made inaccessible below, put the limit of readable memory at a
  // known address with one full dump line just before it.
  auto* pages = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  std::memset(pages + page - 16, 'x', 16);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  const std::string readable = "78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78     xxxxxxxxxxxxxxxx \r\n";

  MemoryLog log;
  // Offsets 0 to 64 would be four lines; the second starts in the closed page, so one line and the
  // closing empty lines remain.
  DumpMemoryToLog(&log, Address(pages + page - 16), "RAX+0000H", 0, 64);
  EXPECT_EQ(log.text, "RAX+0000H : " + readable + "\r\n\r\n");

  log.text.clear();
  DumpMemoryToLog(&log, Address(pages + page), "RAX+0000H", -16, 64);
  EXPECT_EQ(log.text, Hex16(pages + page - 16) + "H : " + readable + "\r\n\r\n");

  log.text.clear();
  DumpMemoryToLog(&log, 0, "RAX+0000H", 0, 64);
  EXPECT_EQ(log.text, "\r\n\r\n");
  munmap(pages, 2 * page);
}

TEST(WriteCrashLog, HeaderRegistersAndDumps) {
  // RIP is set to the middle, so the 256 bytes before it and the 256 after it that the code dump
  // shows all lie in this buffer.
  alignas(16) static uint8_t code[512];
  std::memset(code, 0x90, sizeof code);
  alignas(16) uint8_t stack[512] = {};
  alignas(16) static char followed[32] = "FOLLOWED-POINTER";
  // Word 0 is a small number and word 1 a pointer, to show which values found in dumped memory are
  // followed to a dump of their own.
  struct Data {
    uint64_t words[8];
    char text[16];
  } data = {{0x1234, Address(followed), 0, 0, 0, 0, 0, 0}, {'D', 'A', 'T', 'A'}};

  platform::FaultContext context;
  context.code = 0xC0000094;
  context.threadId = 0x1234;
  context.rip = Address(code + 256);
  context.rsp = Address(stack);
  context.rax = Address(&data);
  context.rbx = 0xFFFF;   // a number: not dumped
  context.rcx = 0x10000;  // taken for an address, which cannot be read
  context.rdx = 4, context.rsi = 5, context.rdi = 6, context.rbp = 7;
  context.r8 = Address(followed);
  context.r9 = 9, context.r10 = 10, context.r11 = 11, context.r12 = 12, context.r13 = 13, context.r14 = 14;
  context.r15 = 15;
  context.cs = 0x33, context.ss = 0x2B, context.fs = 1, context.gs = 2;

  MemoryLog log;
  WriteCrashLog(&log, context, "/opt/game/halvet");
  const std::string& text = log.text;
  const std::string header =
      "モジュール：/opt/game/halvet\r\n"
      "例外エラーがスレッド 00001234H で発生しました。\r\n"
      "例外エラーコード：C0000094H\r\n"
      "例外エラーの種類：ゼロ除算例外\r\n\r\n\r\n"
      "レジスタダンプ；\r\n"
      "CS:RIP  = 0033:" + Hex16(code + 256) + "\r\n"
      "RAX = " + Hex16(&data) + ", RBX = 000000000000FFFF, RCX = 0000000000010000, RDX = 0000000000000004\r\n"
      "RSI = 0000000000000005, RDI = 0000000000000006, RBP = 0000000000000007, RSP = " + Hex16(stack) + "\r\n"
      "R8  = " + Hex16(followed) + ", R9  = 0000000000000009, R10 = 000000000000000A, R11 = 000000000000000B\r\n"
      "R12 = 000000000000000C, R13 = 000000000000000D, R14 = 000000000000000E, R15 = 000000000000000F\r\n"
      "DS = 0000, ES = 0000, FS = 0001, GS = 0002, SS = 002B\r\n\r\n\r\n";
  ASSERT_EQ(text.substr(0, header.size()), header);

  const size_t codeAt = text.find("コードダンプ；\r\n");
  const size_t stackAt = text.find("スタックダンプ；\r\n");
  const size_t dataAt = text.find("データダンプ；\r\n");
  ASSERT_EQ(codeAt, header.size());
  // The section lengths below are unsigned differences of these offsets, so the order has to hold
  // before they are taken.
  ASSERT_LT(codeAt, stackAt);
  ASSERT_LT(stackAt, dataAt);
  const std::string codeDump = text.substr(codeAt, stackAt - codeAt);
  // Dump lines end in a space before CR LF while the heading and the closing lines do not, so this
  // counts dump lines: offsets -256 to 256 are 512 bytes, or 32 lines of 16.
  EXPECT_EQ(CountOf(codeDump, " \r\n"), 32u);
  EXPECT_EQ(codeDump.find(Hex16(code) + "H : 90 90 "), codeDump.find("\r\n") + 2);  // starts 256 before
  EXPECT_NE(codeDump.find("RIP+0000H : 90 90 "), std::string::npos);
  const std::string stackDump = text.substr(stackAt, dataAt - stackAt);
  EXPECT_EQ(CountOf(stackDump, " \r\n"), 32u);
  EXPECT_NE(stackDump.find("RSP+0000H : 00 00 "), std::string::npos);

  const std::string dataDump = text.substr(dataAt);
  const size_t rax = dataDump.find("RAX+0000H : 34 12 00 00 00 00 00 00 ");
  const size_t r8 = dataDump.find(" R8+0000H : 46 4F 4C 4C 4F 57 45 44 ");
  // R8 holds the same address, but its dump carries the register label at offset 0. A line with
  // the plain address therefore comes from following the pointer in data, and it stands after the
  // dumps of RAX and R8.
  const size_t follow = dataDump.find(Hex16(followed) + "H : 46 4F 4C 4C 4F 57 45 44 ");
  ASSERT_NE(rax, std::string::npos);
  ASSERT_NE(r8, std::string::npos);
  ASSERT_NE(follow, std::string::npos);
  EXPECT_LT(rax, r8);
  EXPECT_LT(r8, follow);
  EXPECT_EQ(CountOf(dataDump, "RAX+0000H"), 1u);
  // RBX, RDX and the word 0x1234 inside data are too small to be taken for addresses. RCX passes
  // that test, but its first line cannot be read, so not even its label appears.
  for (const char* absent : {"RBX+0000H", "RCX+0000H", "RDX+0000H", "0000000000001234H"})
    EXPECT_EQ(dataDump.find(absent), std::string::npos) << absent;
  // The RAX dump covers 256 bytes: its last line starts 240 bytes in.
  EXPECT_NE(dataDump.find(Hex16(Address(&data) + 240) + "H : "), std::string::npos);
}

// The crash filter in a child process: it faults for real and the filter runs as it would in the game.
struct ChildRun {
  int status = 0;
  pid_t pid = 0;
  std::vector<uint32_t> boxes;  // the button sets of the boxes the child showed
};

// Write end of the pipe, set only in the child. The responders are lambdas without captures, so
// what they use is kept at file scope.
int boxFd = -1;
// Given to the boxes in order. When empty, no box responder is installed and the filter runs as if
// no user were there.
std::vector<int> boxAnswers;
// Advanced only in children, on their own copy, so a new child starts again at 0.
size_t nextAnswer = 0;
bool cancelSave = false;
std::string savePath;  // where the save dialog puts the log; empty: the headless choice

std::string MakeTempDir() {
  char name[] = "/tmp/halvet-crash-test-XXXXXX";
  const char* made = mkdtemp(name);
  return made != nullptr ? made : "";
}

// Forks a child that installs the responders and the filter and then runs body; returns once the
// child has ended. A child whose body returns exits with 0, so that status after a fault means
// execution went on.
template <class Body>
ChildRun RunChild(const std::string& dialogDir, Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  ChildRun run;
  run.pid = fork();
  if (run.pid == 0) {
    close(fds[0]);
    boxFd = fds[1];
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);  // the non-interactive boxes print their texts there
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    setenv("HALVET_DIALOG_DIR", dialogDir.c_str(), 1);
    if (!boxAnswers.empty()) {
      platform::SetMessageBoxResponder([](const char*, const char* caption, uint32_t type) {
        // The type is sent before the caption is checked, so the parent sees the box even when the
        // child gives up. Codes 3 and 4 differ from the expected outcomes, which are 0, 255 or a
        // signal.
        if (write(boxFd, &type, sizeof type) < 0) _exit(3);
        if (std::strcmp(caption, "◆　例外エラー情報　◆") != 0) _exit(4);
        return nextAnswer < boxAnswers.size() ? boxAnswers[nextAnswer++] : platform::IDCANCEL;
      });
    }
    if (cancelSave) platform::SetSaveFileResponder([](const platform::SaveFileRequest&, std::string*) { return false; });
    if (!savePath.empty()) {
      platform::SetSaveFileResponder([](const platform::SaveFileRequest&, std::string* path) {
        *path = savePath;
        return true;
      });
    }
    platform::SetUnhandledFaultFilter(CrashExceptionFilter);
    body();
    // Leaves without running exit handlers or flushing stdio buffers, which the child holds as
    // copies of the parent's.
    _exit(0);
  }
  // The read loop ends only when no write end is open any more, so the parent has to close its own
  // first.
  close(fds[1]);
  uint32_t type;
  while (read(fds[0], &type, sizeof type) == ssize_t(sizeof type)) run.boxes.push_back(type);
  close(fds[0]);
  // Waiting comes after the pipe is drained; the other way round, a child blocked on a full pipe
  // would never end.
  waitpid(run.pid, &run.status, 0);
  return run;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string LogName(const std::string& dir, pid_t pid) {
  return dir + "/halvet-crash-" + std::to_string(pid) + ".log";
}

// Sixteen characters on a 16-byte boundary fill exactly one dump line. Three of the fault
// functions load this address into a register so that the line turns up in the data dump.
alignas(16) char marker[32] = "CRASH-LOG-MARKER";

// RAX carries the marker while the store to address 0 faults. Returning to the instruction would
// fault again, so this fault cannot be continued.
[[gnu::noinline]] void NullWrite() { __asm__ volatile("movl $1, 0" ::"a"(marker) : "memory"); }
[[gnu::noinline]] void IllegalInstruction() { __asm__ volatile("ud2" ::"a"(marker)); }
// The division needs EAX, EDX and ECX, so the marker goes into RBX and its dump is looked for
// under that label.
[[gnu::noinline]] void DivideByZero() {
  __asm__ volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::"b"(marker) : "eax", "ecx", "edx");
}
[[gnu::noinline]] void Breakpoint() { __asm__ volatile("int3"); }
// The signal is sent by a call and no instruction fails, so execution can go on once the handler
// returns.
[[gnu::noinline]] void RaiseSegv() { raise(SIGSEGV); }
[[gnu::noinline]] void Abort() { std::abort(); }

TEST(CrashExceptionFilter, WithoutAUserSavesTheLogAndEnds) {
  struct Case {
    const char* name;
    void (*fault)();
    const char* code;
    const char* kind;
    const char* markerLabel;
    int signal;
  } cases[] = {
      {"null write", NullWrite, "C0000005H", "ページアクセス例外", "RAX+0000H : ", SIGSEGV},
      {"ud2", IllegalInstruction, "C000001DH", "無効命令例外", "RAX+0000H : ", SIGILL},
      {"division by zero", DivideByZero, "C0000094H", "ゼロ除算例外", "RBX+0000H : ", SIGFPE},
      // A failed assertion is reported as a fault is; its registers are the C library's.
      {"abort", Abort, "40000015H", "無効例外", nullptr, SIGABRT},
  };
  char exe[4096];
  // readlink adds no terminator; the byte held back is for the one set below.
  ssize_t exeLength = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(exeLength, 0);
  exe[exeLength] = 0;
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  boxAnswers.clear();
  cancelSave = false;
  for (const Case& c : cases) {
    ChildRun run = RunChild(dir, c.fault);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal) << c.name << " " << run.status;
    const std::string log = ReadFile(LogName(dir, run.pid));
    ASSERT_FALSE(log.empty()) << c.name;
    EXPECT_EQ(log.rfind(std::string("モジュール：") + exe + "\r\n例外エラーがスレッド ", 0), 0u) << c.name;
    EXPECT_NE(log.find(std::string("例外エラーコード：") + c.code + "\r\n例外エラーの種類：" + c.kind + "\r\n"),
              std::string::npos)
        << c.name;
    for (const char* part : {"レジスタダンプ；\r\nCS:RIP  = 0033:", "\r\nRAX = ", "\r\nR12 = ", "\r\nDS = ",
                             "コードダンプ；\r\n", "RIP+0000H : ", "スタックダンプ；\r\n", "RSP+0000H : ",
                             "データダンプ；\r\n"})
      EXPECT_NE(log.find(part), std::string::npos) << c.name << ": " << part;
    if (c.markerLabel != nullptr) {
      EXPECT_NE(log.find(std::string(c.markerLabel) + "43 52 41 53 48 2D 4C 4F 47 2D 4D 41 52 4B 45 52     CRASH-LOG-MARKER"),
                std::string::npos)
          << c.name;
    }
    std::remove(LogName(dir, run.pid).c_str());
  }
  rmdir(dir.c_str());
}

// A breakpoint asks only whether to go on. A fault sent by a signal asks about the log with Yes,
// No and Cancel, where No continues and Cancel exits with 255. A real access fault offers no way
// to continue, so No already ends it. A saved log is followed by a second box; a cancelled save
// skips that box and passes the signal on.
TEST(CrashExceptionFilter, AnswersOfTheUser) {
  using namespace platform;
  constexpr uint32_t fg = MB_SETFOREGROUND;
  struct Case {
    const char* name;
    void (*fault)();
    std::vector<int> answers;
    bool cancelSave;
    std::vector<uint32_t> boxes;
    int exitCode;  // -1: ends by the signal below
    int signal;
    bool log;
  } cases[] = {
      {"breakpoint, continue", Breakpoint, {IDYES}, false, {MB_YESNO | fg}, 0, 0, false},
      {"breakpoint, stop", Breakpoint, {IDNO}, false, {MB_YESNO | fg}, -1, SIGTRAP, false},
      {"breakpoint without a user", Breakpoint, {}, false, {}, -1, SIGTRAP, false},
      {"signalled fault, continue", RaiseSegv, {IDNO}, false, {MB_YESNOCANCEL | fg}, 0, 0, false},
      {"signalled fault, end", RaiseSegv, {IDCANCEL}, false, {MB_YESNOCANCEL | fg}, 255, 0, false},
      {"signalled fault, log and continue", RaiseSegv, {IDYES, IDYES}, false,
       {MB_YESNOCANCEL | fg, MB_YESNO | fg}, 0, 0, true},
      {"signalled fault, log and stop", RaiseSegv, {IDYES, IDNO}, false,
       {MB_YESNOCANCEL | fg, MB_YESNO | fg}, -1, SIGSEGV, true},
      {"signalled fault, save cancelled", RaiseSegv, {IDYES}, true, {MB_YESNOCANCEL | fg}, -1, SIGSEGV, false},
      // A real access fault cannot be continued: end, with or without the log.
      {"access fault, end", NullWrite, {IDNO}, false, {MB_YESNO | fg}, 255, 0, false},
      {"access fault, log and end", NullWrite, {IDYES, IDOK}, false, {MB_YESNO | fg, MB_OK | fg}, -1, SIGSEGV, true},
      {"access fault, save cancelled", NullWrite, {IDYES}, true, {MB_YESNO | fg}, -1, SIGSEGV, false},
  };
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  for (const Case& c : cases) {
    boxAnswers = c.answers;
    cancelSave = c.cancelSave;
    ChildRun run = RunChild(dir, c.fault);
    if (c.exitCode >= 0) {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.exitCode) << c.name << " " << run.status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal) << c.name << " " << run.status;
    }
    EXPECT_EQ(run.boxes, c.boxes) << c.name;
    const std::string logName = LogName(dir, run.pid);
    EXPECT_EQ(access(logName.c_str(), F_OK) == 0, c.log) << c.name;
    std::remove(logName.c_str());
  }
  boxAnswers.clear();
  cancelSave = false;
  rmdir(dir.c_str());
}

TEST(CrashExceptionFilter, TheLogReplacesAFileOfThatName) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  savePath = dir + "/old.log";
  // One MiB, longer than the log is expected to be, so a remainder of the old content would show
  // in both the size and the ending.
  const size_t oldSize = 1 << 20;
  {
    std::ofstream out(savePath, std::ios::binary);
    out << std::string(oldSize, 'Z');
  }
  boxAnswers.clear();
  cancelSave = false;
  ChildRun run = RunChild(dir, NullWrite);
  savePath.clear();
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status;
  const std::string log = ReadFile(dir + "/old.log");
  EXPECT_EQ(log.rfind("モジュール：", 0), 0u);
  // Nothing of the old content is left behind the log's last dump.
  EXPECT_LT(log.size(), oldSize);
  EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
  std::remove((dir + "/old.log").c_str());
  rmdir(dir.c_str());
}

TEST(CrashExceptionFilter, ALogThatCannotBeCreatedPassesTheFaultOn) {
  boxAnswers.clear();
  cancelSave = false;
  ChildRun run = RunChild("/nonexistent-halvet-folder", NullWrite);
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status;
}

}  // namespace
