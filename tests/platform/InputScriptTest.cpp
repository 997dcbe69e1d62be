// Input scripts are read whole before anything plays: a file with any bad line is refused with its
// line on standard error, and a good one started and stopped before the program has a window leaves
// the real clock behind. (The playing itself is the catch demo's test.)
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/InputScript.h"
#include "tests/TestFolder.h"

namespace {

using namespace platform;

class InputScript : public testsupport::TempFolderTest {};

TEST_F(InputScript, BadLinesAreRefused) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"100 key q sideways\n", "a key goes down, up or press"},
      {"100 key nosuchkey press\n", "an unknown key name"},
      {"100 key 300 press\n", "a virtual key above 255"},
      {"100 mouse 10\n", "mouse needs x and y"},
      {"100 button left click 10 20 30\n", "a word too many"},
      {"100 button thumb down 1 2\n", "no such button"},
      {"100 capture\n", "capture needs a file"},
      {"100 hold -5\n", "a negative hold"},
      {"-3 close\n", "a negative time"},
      {"close\n", "no time"},
      {"200 close\n100 close\n", "steps out of time order"},
      {"100 close\nclock fake\n", "the clock is chosen before the first step"},
      {"clock real\n", "only the fake clock can be asked for"},
      {"100 jump\n", "no such step"},
      {"99999999999 close\n", "a time beyond 32 bits"},
  };
  const std::string endless = "100 capture " + std::string(5000, 'x') + ".bmp\n";
  for (const auto& c : cases) {
    testsupport::WriteWholeFile(Disk("bad.input"), c.text);
    EXPECT_FALSE(StartInputScript(Disk("bad.input"))) << c.why;
    EXPECT_FALSE(IsFakeClockEnabled()) << c.why;
  }
  testsupport::WriteWholeFile(Disk("bad.input"), endless);
  EXPECT_FALSE(StartInputScript(Disk("bad.input"))) << "a line longer than any step needs";
  EXPECT_FALSE(StartInputScript(Disk("missing.input")));
}

TEST_F(InputScript, AScriptStoppedBeforePlayGivesTheRealClockBack) {
  testsupport::WriteWholeFile(Disk("good.input"),
                              "# a comment\n\nclock fake\n10 key left down\n20 key F5 up\n30 key 0x41 press\n"
                              "40 mouse -3 7\n50 button right click 4 5\n60 capture shot.bmp\n60 hold 10\n70 close\r\n");
  ASSERT_TRUE(StartInputScript(Disk("good.input")));
  EXPECT_TRUE(IsFakeClockEnabled());
  EXPECT_FALSE(StartInputScript(Disk("good.input"))) << "one player at a time";
  StopInputScript();
  EXPECT_FALSE(IsFakeClockEnabled());
  StopInputScript();
}

}  // namespace
