/*
 * Runs small scripts that call the system functions and checks their answers, their error texts
 * and what they leave behind. A callback given to RunMain builds each script's main; RunMain
 * resets the machine, runs a fresh program and returns the error text, and the value is then read
 * from the machine's final result. Processor variants, glyph smoothing, the fake clock and the
 * plug-in hook outlive a single run, so the tests set them before use and put them back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "ProgramTestSupport.h"
#include "base/Processor.h"
#include "platform/Clock.h"
#include "platform/SystemTime.h"
#include "script/machine/Environment.h"
#include "script/machine/Hash.h"
#include "script/machine/Structure.h"
#include "script/machine/SystemFunctions.h"

namespace {

const char kCountText[] = "関数の引数の数が一致しません。";
const char kIntegerText[] = "整数型引数に不正な型のオブジェクトが渡されました。";
const char kStringText[] = "文字列型引数に不正な型のオブジェクトが渡されました。";

class SystemFunctions : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    InstallSystemFunctions();
    flags_ = yrnGetEnabledProcessorType();
    smoothing_ = GlyphSmoothingEnabled;
  }
  // Enabling with 0 brings back the detected variants, then those absent at the start are switched
  // off: with 0111 detected and 0101 saved, 0010 is disabled. The fake clock can still be on here
  // when a failed ASSERT left the test body early.
  void TearDown() override {
    yrnEnableProcessorType(0);
    yrnDisableProcessorType(yrnGetEnabledProcessorType() & ~flags_);
    GlyphSmoothingEnabled = smoothing_;
    if (platform::IsFakeClockEnabled()) platform::DisableFakeClock();
    ProgramTest::TearDown();
  }

  // A fresh image whose main the body builds; the run's error text.
  std::string RunMain(const std::function<void(Program&)>& body) {
    // The machine is reset before the previous program and image are deleted, and the program goes
    // before the image it was built on. The new pair takes over the fixture's pointers, so the
    // next call frees it.
    ctx->Reset(true);
    delete p;
    delete image;
    image = new QVTExecutionImage;
    p = new Program(image);
    p->Function(u"main");
    p->Enter(u"main");
    body(*p);
    return Run();
  }

  // Needs a final result that is a structure: the cast is unchecked, so callers first assert that
  // it is not null. -999999 lies outside the date and clock ranges compared here.
  int32_t StructureMember(const char16_t* member) {
    auto* s = static_cast<QVTStructure*>(ctx->finalResult);
    return s->GetIntegerMember(member, -999999);
  }

  uint32_t flags_ = 0;
  uint8_t smoothing_ = 1;
};

TEST_F(SystemFunctions, IntegerResultsAndArgumentErrors) {
  // The comma operator enables everything before the read, so this is the full detected set
  // whatever an earlier test left.
  uint32_t detected = (yrnEnableProcessorType(0), yrnGetEnabledProcessorType());
  struct Case {
    const char* what;
    std::function<void(Program&)> body;
    const char* error;  // null: the run succeeds with the value
    // Truth is -1, which is how switched-on smoothing reads back, while setting it answers the
    // value passed in, such as 5. Kind 1.4 rounds to 1 and so also gives -1. Rows with an error
    // text do not use this field.
    int32_t expected;
  } cases[] = {
      {"performance without kind", [](Program& p) { p.Call(u"GetSystemPerformance", 0).Ret(0); }, nullptr,
       int32_t(detected)},
      {"performance kind 0", [](Program& p) { p.Int(0).Call(u"GetSystemPerformance", 1).Ret(0); }, nullptr,
       int32_t(detected)},
      {"performance other kind", [](Program& p) { p.Int(9).Call(u"GetSystemPerformance", 1).Ret(0); }, nullptr, 0},
      {"smoothing starts on", [](Program& p) { p.Int(1).Call(u"GetSystemPerformance", 1).Ret(0); }, nullptr, -1},
      {"disable every variant",
       [](Program& p) { p.Int(0).Int(0).Call(u"SetSystemPerformance", 2).Free().Call(u"GetSystemPerformance", 0).Ret(0); },
       nullptr, 0},
      {"set all gives the detected word", [](Program& p) { p.Int(0).Int(-1).Call(u"SetSystemPerformance", 2).Ret(0); },
       nullptr, int32_t(detected)},
      {"smoothing off",
       [](Program& p) { p.Int(1).Int(0).Call(u"SetSystemPerformance", 2).Free().Int(1).Call(u"GetSystemPerformance", 1).Ret(0); },
       nullptr, 0},
      {"smoothing on answers the value", [](Program& p) { p.Int(1).Int(5).Call(u"SetSystemPerformance", 2).Ret(0); },
       nullptr, 5},
      {"other kind answers the value", [](Program& p) { p.Int(7).Int(42).Call(u"SetSystemPerformance", 2).Ret(0); },
       nullptr, 42},
      {"real kind is rounded", [](Program& p) { p.Real(1.4).Call(u"GetSystemPerformance", 1).Ret(0); }, nullptr, -1},
      {"sleep of nothing", [](Program& p) { p.Int(0).Call(u"Sleep", 1).Ret(0); }, nullptr, 0},
      {"too many kinds", [](Program& p) { p.Int(0).Int(0).Call(u"GetSystemPerformance", 2).Ret(0); }, kCountText, 0},
      {"set with one", [](Program& p) { p.Int(0).Call(u"SetSystemPerformance", 1).Ret(0); }, kCountText, 0},
      {"time takes none", [](Program& p) { p.Int(0).Call(u"GetCurrentTime", 1).Ret(0); }, kCountText, 0},
      {"exit takes none", [](Program& p) { p.Int(0).Call(u"Exit", 1).Ret(0); }, kCountText, 0},
      {"module needs a name", [](Program& p) { p.Call(u"AddModule", 0).Ret(0); }, kCountText, 0},
      {"archive takes two at most",
       [](Program& p) { p.Str(u"a").Str(u"b").Str(u"c").Call(u"OpenToAddArchiveFile", 3).Ret(0); }, kCountText, 0},
      {"array as kind", [](Program& p) { p.Immediate(2).Call(u"GetSystemPerformance", 1).Ret(0); }, kIntegerText, 0},
      {"array as module name", [](Program& p) { p.Immediate(2).Call(u"AddModule", 1).Ret(0); }, kStringText, 0},
      {"array as archive key",
       [](Program& p) { p.Str(u"a").Immediate(2).Call(u"OpenToAddArchiveFile", 2).Ret(0); }, kStringText, 0},
      {"module without environment", [](Program& p) { p.Str(u"x.dll").Call(u"AddModule", 1).Ret(0); }, nullptr, 0},
      {"archive without environment", [](Program& p) { p.Str(u"x.arc").Call(u"OpenToAddArchiveFile", 1).Ret(0); },
       nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows change process-wide settings, so each starts from the same state; otherwise the row
    // that disables every variant would decide what later rows read.
    yrnEnableProcessorType(0);
    GlyphSmoothingEnabled = 1;
    std::string error = RunMain(c.body);
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(IntegerResult(), c.expected);
  }
  EXPECT_EQ(GlyphSmoothingEnabled, 1);
}

TEST_F(SystemFunctions, TimesAndMemoryStatus) {
  platform::EnableFakeClock(123456);
  ASSERT_EQ(RunMain([](Program& p) { p.Call(u"GetCurrentTime", 0).Ret(0); }), "");
  EXPECT_EQ(IntegerResult(), 123456);
  platform::DisableFakeClock();

  auto today = [] {
    uint64_t local = 0;
    platform::SYSTEMTIME t{};
    platform::FileTimeToLocalFileTime(platform::GetSystemTimeAsFileTime(), &local);
    platform::FileTimeToSystemTime(local, &t);
    return t;
  };
  // Readings on both sides of the run cover midnight: a script that runs as the day changes
  // matches one of them. All four date fields must agree with the same reading, so a mix of two
  // days fails.
  platform::SYSTEMTIME before = today();
  ASSERT_EQ(RunMain([](Program& p) { p.Call(u"GetLocalTime", 0).Ret(0); }), "");
  platform::SYSTEMTIME after = today();
  ASSERT_NE(ctx->finalResult, nullptr);
  EXPECT_EQ(std::u16string(ctx->finalResult->GetTypeName()), u"Time");
  EXPECT_EQ(static_cast<QVTHash*>(ctx->finalResult)->members.GetSize(), 7u);
  bool sameDay = (StructureMember(u"nYear") == before.wYear && StructureMember(u"nMonth") == before.wMonth &&
                  StructureMember(u"nDay") == before.wDay && StructureMember(u"nWeek") == before.wDayOfWeek) ||
                 (StructureMember(u"nYear") == after.wYear && StructureMember(u"nMonth") == after.wMonth &&
                  StructureMember(u"nDay") == after.wDay && StructureMember(u"nWeek") == after.wDayOfWeek);
  EXPECT_TRUE(sameDay);
  for (const char16_t* field : {u"nHour", u"nMinute", u"nSecond"}) {
    EXPECT_GE(StructureMember(field), 0);
    EXPECT_LE(StructureMember(field), 59);
  }

  ASSERT_EQ(RunMain([](Program& p) { p.Call(u"GetMemoryStatus", 0).Ret(0); }), "");
  ASSERT_NE(ctx->finalResult, nullptr);
  EXPECT_EQ(std::u16string(ctx->finalResult->GetTypeName()), u"MemoryStatus");
  EXPECT_EQ(static_cast<QVTHash*>(ctx->finalResult)->members.GetSize(), 4u);
  // Sizes come back as signed 32-bit integers; the cast restores those from 2 GiB up, so 3 GiB,
  // read as -1073741824, becomes 3221225472 again and the comparisons hold.
  uint32_t totalPhys = uint32_t(StructureMember(u"nTotalPhys"));
  uint32_t availPhys = uint32_t(StructureMember(u"nAvailPhys"));
  uint32_t totalVirtual = uint32_t(StructureMember(u"nTotalVirtual"));
  uint32_t availVirtual = uint32_t(StructureMember(u"nAvailVirtual"));
  EXPECT_NE(totalPhys, 0u);
  EXPECT_LE(availPhys, totalPhys);
  EXPECT_NE(totalVirtual, 0u);
  EXPECT_LE(availVirtual, totalVirtual);
}

// The code after Exit would store 2 in g and return 5, so g still at 1 and no final result show
// that nothing ran past the call. RunMain is not used because it would delete p, on which the
// global is declared.
TEST_F(SystemFunctions, ExitEndsTheRunWithoutError) {
  p->e.DeclareGlobal(u"g", new QVTInteger(1));
  p->Function(u"main");
  p->Enter(u"main").Call(u"Exit", 0).Free().Var(u"g", 3).Int(2).Store().Free().Int(5).Ret(0);
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(ctx->GetState(), qvtStateStopped);
  EXPECT_EQ(ctx->finalResult, nullptr);
  EXPECT_EQ(GlobalInteger(u"g"), 1);
}

TEST_F(SystemFunctions, LongSleepsEndWhenTheMachineStopsShortOnesDoNot) {
  // Sleep on the fake clock while another thread stops the machine after the first 100 ms; the fake
  // milliseconds that passed.
  auto sleepStopped = [this](int32_t ms) {
    platform::EnableFakeClock(1000);
    std::atomic<bool> done{false};
    QVTContext* machine = ctx;
    // Waiting until a thread is blocked on the clock puts the stop inside Sleep, not before the
    // run has begun.
    std::thread stopper([machine, &done] {
      if (!platform::WaitUntilThreadsBlocked(1)) return;
      // The state changes before the clock moves: a sleeper woken at 100 ms must already see the
      // stop, or it could wait another round and pass more time.
      machine->SetState(qvtStateStopped);
      platform::AdvanceFakeClock(100);
      // The clock moves on only while the sleeper waits, so it is never left asleep.
      while (!done.load()) {
        if (platform::WaitUntilThreadsBlocked(1, 20)) platform::AdvanceFakeClock(100);
      }
    });
    uint32_t start = platform::GetTickCount();
    std::string error = RunMain([ms](Program& p) { p.Int(ms).Call(u"Sleep", 1).Ret(0); });
    uint32_t passed = platform::GetTickCount() - start;
    // The thread uses done by reference and moves the fake clock, so it is joined before either
    // goes away.
    done.store(true);
    stopper.join();
    platform::DisableFakeClock();
    EXPECT_EQ(error, "");
    return passed;
  };
  // One step of 100 ends the long sleep; the short one ignores the stop and needs five steps.
  EXPECT_EQ(sleepStopped(1500), 100u);
  EXPECT_EQ(sleepStopped(500), 500u);
}

QVTContext* g_attachedTo = nullptr;
int32_t RecordAttach(QVTEnvironment::EPluginModule*, QVTContext* machine) {
  g_attachedTo = machine;
  return 0;
}

TEST_F(SystemFunctions, ModulesAndArchivesThroughTheEnvironment) {
  QVTEnvironment env;
  env.SetBaseDirectory(u"\\base", nullptr);
  std::string dir = HALVET_TEST_PLUGIN_DIR;
  for (char& c : dir)
    if (c == '/') c = '\\';
  env.SetVariable(u"PLUGINS", QVTWideString(EString(dir.c_str()).GetBuffer(), -1).GetBuffer());
  ctx->environment = &env;
  QVTEnvironment::SetPluginAttachHook(RecordAttach);
  g_attachedTo = nullptr;
  struct Case {
    const char* what;
    std::function<void(Program&)> body;
    int32_t expected;
    // Counts up over the rows, as they share one environment: the plug-in loaded by the second row
    // is still there for the archive rows, so their order matters.
    uint32_t plugins;
  } cases[] = {
      {"missing module", [](Program& p) { p.Str(u"$(PLUGINS)\\Missing.dll").Call(u"AddModule", 1).Ret(0); }, 1, 0},
      {"module with an entry table",
       [](Program& p) { p.Str(u"$(PLUGINS)\\EntryPlugin.dll").Call(u"AddModule", 1).Ret(0); }, 0, 1},
      {"missing archive", [](Program& p) { p.Str(u"nowhere.arc").Call(u"OpenToAddArchiveFile", 1).Ret(0); }, 1, 1},
      {"missing archive with key",
       [](Program& p) { p.Str(u"nowhere.arc").Str(u"key").Call(u"OpenToAddArchiveFile", 2).Ret(0); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RunMain(c.body), "");
    ctx->environment = &env;
    EXPECT_EQ(IntegerResult(), c.expected);
    EXPECT_EQ(env.GetPluginCount(), c.plugins);
  }
  // The module was attached to the machine that loaded it.
  EXPECT_EQ(g_attachedTo, ctx);
  QVTEnvironment::SetPluginAttachHook(nullptr);
  // The environment lives on this test's stack, so the machine must drop its pointer before the
  // fixture is torn down.
  ctx->environment = nullptr;
}

}  // namespace
