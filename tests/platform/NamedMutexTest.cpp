/*
 * Checks a mutex that processes share by name through lock files in a runtime folder. For a second
 * process the test binary starts itself again with a role in its environment; a static initialiser
 * plays that role and exits before any test runs. A probing child answers with its exit status,
 * while a holding child reports over a pipe and keeps the mutex until its input is closed. The
 * fixture points XDG_RUNTIME_DIR at a new folder for each test, so names used elsewhere cannot
 * interfere.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;
using testsupport::RunOnNewThread;

// The value of either variable is the name of the mutex to open.
constexpr const char* kProbeRole = "HALVET_TEST_MUTEX_PROBE";
constexpr const char* kHoldRole = "HALVET_TEST_MUTEX_HOLD";

// The roles of the binary started again as a child: exits before the tests when one is set.
int ChildRole() {
  if (const char* name = std::getenv(kProbeRole)) {
    bool existed = true;
    Handle mutex = CreateNamedMutex(name, true, &existed);
    // The child exits without releasing; the lock ends with the process, so a probe that got the
    // mutex does not keep it from the parent.
    return mutex == nullptr ? 2 : existed ? 1 : 0;
  }
  if (const char* name = std::getenv(kHoldRole)) {
    // Takes the mutex, says so, and holds it until its input ends; ending releases the file lock.
    bool existed = true;
    Handle mutex = CreateNamedMutex(name, true, &existed);
    char c = mutex != nullptr && !existed ? 'y' : 'n';
    // The parent waits for this byte, so it goes on only after the attempt to take the mutex.
    if (write(1, &c, 1) != 1) return 3;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  return -1;
}
// Runs during static initialisation, ahead of main. A normal run gets -1 and carries on; _exit
// ends a child without running exit handlers or static destructors.
const bool g_ranAsChild = [] {
  int status = ChildRole();
  if (status >= 0) _exit(status);
  return false;
}();

// Every test gets a runtime folder of its own.
class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/halvet-named-mutex-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    // Copied because the text getenv points to may not survive the setenv below.
    if (hadOld_) old_ = old;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the lock files go first.
    for (const std::string& name : Entries()) unlink((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
    if (hadOld_)
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

  // Starts this test binary again as a child process in one of the roles below, with its standard
  // input and output on pipes; gives its pid (-1 on failure).
  static pid_t StartChild(const char* role, const std::string& name, int* toChild, int* fromChild) {
    // environment stores a pointer into this string, so it must stay alive and unchanged until the
    // child has called execle.
    std::string variable = std::string(role) + "=" + name;
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(down[0], 0);
      dup2(up[1], 1);
      // Descriptors 0 and 1 now stand for the pipes. A leftover copy of down[1] in the child would
      // keep its own input open, and the holding role would never see the end.
      for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
      execle("/proc/self/exe", "platform_tests", static_cast<char*>(nullptr), environment.data());
      // Reached only if execle fails; the forked copy must not go on running the tests.
      _exit(127);
    }
    close(down[0]);
    // With the parent's copy of the write end closed, a read from fromChild ends if the child dies
    // without answering, instead of blocking.
    close(up[1]);
    *toChild = down[1];
    *fromChild = up[0];
    return pid;
  }
  static int Reap(pid_t pid) {
    int status = 0;
    // A child killed by a signal has no exit status and gives -1, which matches none of the roles'
    // answers.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  // Exit status of a child that tries to take the mutex: 1 held elsewhere, 0 taken, 2 failure.
  static int Probe(const std::string& name) {
    int toChild, fromChild;
    pid_t pid = StartChild(kProbeRole, name, &toChild, &fromChild);
    if (pid < 0) return -1;
    close(toChild);
    close(fromChild);
    return Reap(pid);
  }

  std::string folder_;
  std::string old_;
  bool hadOld_ = false;
};


TEST_F(NamedMutex, AnotherProcessSeesItHeldUntilItIsReleased) {
  const char* name = "HALVET_\x83\x51\x81\x5B\x83\x80/../game";  // a caption in code page 932
  // Starts as the opposite of the expected answer, so a call that did not write it would fail the
  // check.
  bool existed = true;
  Handle mutex = CreateNamedMutex(name, true, &existed);
  ASSERT_NE(mutex, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_EQ(Probe(name), 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(Probe(name), 0) << "free once released";
  // Taking the mutex by a wait must lock out other processes just as creating it owned does; the
  // next probe checks that.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Probe(name), 1) << "held again by the wait";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));

  // The name never forms a path: one file, right in the folder, of plain characters.
  std::vector<std::string> entries = Entries();
  // The file is still there after CloseHandle, and the "/../" in the name has made no folder.
  ASSERT_EQ(entries.size(), 1u);
  for (char c : entries[0]) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || strchr("%_-.~", c)) << entries[0];
}

TEST_F(NamedMutex, HolderInAnotherProcessBlocksUntilItEnds) {
  const char* name = "HALVET_held elsewhere";
  int toChild = -1, fromChild = -1;
  pid_t pid = StartChild(kHoldRole, name, &toChild, &fromChild);
  char answer = 0;
  // Blocks until the child holds the mutex, so the create below is sure to come second.
  ASSERT_EQ(read(fromChild, &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  bool existed = false;
  // Ownership is asked for but not given; the handle is still valid and can be waited on.
  Handle mutex = CreateNamedMutex(name, true, &existed);
  ASSERT_NE(mutex, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_FALSE(ReleaseMutex(mutex)) << "not owned: the other process holds it";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  // Ends the child's input, which makes it exit and drop the lock. It is reaped before the endless
  // wait, so that wait has no holder left to wait for.
  close(toChild);
  EXPECT_EQ(Reap(pid), 0);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  close(fromChild);
}

TEST_F(NamedMutex, SecondCreateInTheProcessNamesTheSameMutex) {
  bool existed = true;
  Handle first = CreateNamedMutex("HALVET_same", true, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  Handle second = CreateNamedMutex("HALVET_same", true, &existed);
  EXPECT_EQ(second, first);
  EXPECT_TRUE(existed);
  // Needs another thread, because a wait by the owning thread itself would not be refused.
  RunOnNewThread([first] {
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT) << "owned by the creator thread";
    return 0u;
  });
  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_FALSE(ReleaseMutex(first)) << "the second create did not take it again";
  // Names that differ only in how they would be encoded stay apart.
  Handle other = CreateNamedMutex("HALVET_%73ame", true, &existed);
  // 0x73 is the code of "s", so "%73ame" would share a file with "same" if the percent sign were
  // not escaped itself.
  EXPECT_NE(other, first);
  EXPECT_FALSE(existed);
  ReleaseMutex(other);
  // One close for each create, although first and second are the same handle.
  for (Handle h : {first, second, other}) CloseHandle(h);
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_EQ(CreateNamedMutex(nullptr, true, &existed), nullptr);
}

TEST_F(NamedMutex, LongNamesStayDistinctAndShort) {
  // The names differ only in their last byte, so cutting them short would merge them. Escaped as
  // "%88", 600 bytes would take 1800 characters, far beyond the 255 bytes a file name may have.
  std::string a(600, '\x88'), b = a;
  b.back() = '\x89';
  bool existed = true;
  Handle first = CreateNamedMutex(a.c_str(), true, &existed);
  Handle second = CreateNamedMutex(b.c_str(), true, &existed);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(existed);
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const std::string& entry : entries) EXPECT_LT(entry.size(), 255u);
  for (Handle h : {first, second}) {
    ReleaseMutex(h);
    CloseHandle(h);
  }
}

TEST_F(NamedMutex, WithoutRuntimeFolderThePrivateTmpFolderIsUsed) {
  unsetenv("XDG_RUNTIME_DIR");
  // This folder is shared by all processes of the user, so the process id keeps the name apart
  // from other runs.
  std::string name = "HALVET_fallback " + std::to_string(getpid());
  bool existed = true;
  Handle mutex = CreateNamedMutex(name.c_str(), true, &existed);
  ASSERT_NE(mutex, nullptr);
  EXPECT_FALSE(existed);
  struct stat info;
  std::string folder = "/tmp/halvet-" + std::to_string(getuid());
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Only the owner may enter the folder, so other users cannot reach the lock files inside.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  // The space becomes "%20", while letters, digits and the underscore stay as they are.
  std::string file = folder + "/halvet-mutex-HALVET_fallback%20" + std::to_string(getpid()) + ".lock";
  // Removed by hand, since TearDown clears only the fixture's own folder.
  EXPECT_EQ(unlink(file.c_str()), 0) << file;
}

}  // namespace
