/*
 * Exercises the trace functions against a real file: opening by name starts it empty, opening null
 * closes it, and reports also reach the debugger output hook. The open trace file outlives a
 * single call, so teardown closes it before removing the file and its directory.
 */
#include "base/Trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Debug.h"

namespace {

std::string Contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class TraceFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/halvet-trace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    name_ = dir_ + "/trace.log";
  }
  void TearDown() override {
    OpenTraceFile(nullptr);
    std::remove(name_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, name_;
};

TEST_F(TraceFile, WritesFlushedLinesReplacesAndCloses) {
  std::ofstream(name_) << "earlier content";
  OpenTraceFile(name_.c_str());
  EXPECT_EQ(Contents(name_), "");
  TraceOutput("値 = %d\n", 5);
  TraceOutput("%s", "二行目\n");
  // Read while the trace file is still open, so it passes only if the text has already left any
  // buffer.
  EXPECT_EQ(Contents(name_), "値 = 5\n二行目\n");

  // At most 1024 bytes a call.
  TraceOutput("%s", std::string(1500, 'a').c_str());
  EXPECT_EQ(Contents(name_), "値 = 5\n二行目\n" + std::string(1024, 'a'));

  OpenTraceFile(nullptr);
  TraceOutput("to the debugger output\n");
  EXPECT_EQ(Contents(name_).size(), std::string("値 = 5\n二行目\n").size() + 1024);

  OpenTraceFile(name_.c_str());
  EXPECT_EQ(Contents(name_), "");
}

// At namespace scope because the hook lambda captures nothing.
std::string debugged;

TEST_F(TraceFile, ReportsGoToTheDebuggerOutputAndTheOpenTraceFile) {
  platform::SetDebugOutputHook([](const char* text) { debugged += text; });
  TraceReport("alone %d\n", 1);
  EXPECT_EQ(debugged, "alone 1\n");
  OpenTraceFile(name_.c_str());
  TraceReport("both %s\n", "ways");
  OpenTraceFile(nullptr);
  platform::SetDebugOutputHook(nullptr);
  EXPECT_EQ(debugged, "alone 1\nboth ways\n");
  EXPECT_EQ(Contents(name_), "both ways\n");
}

}  // namespace
