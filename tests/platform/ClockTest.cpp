#include <gtest/gtest.h>
#include <atomic>
#include <time.h>

#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;
using testsupport::Join;
using testsupport::StartThread;

TEST(Clock, FakeClockWrapsAtThirtyTwoBitsAndWaitsAcrossTheWrap) {
  EnableFakeClock(0xFFFFFF00u);
  EXPECT_TRUE(IsFakeClockEnabled());
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
  EXPECT_EQ(timeGetTime(), 0xFFFFFF00u);
  Handle event = CreateEvent(true, false);
  Handle waiter = StartThread([event] { return WaitForSingleObject(event, 0x200); });
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  AdvanceFakeClock(0x1FF);
  EXPECT_EQ(GetTickCount(), 0xFFu);
  ASSERT_TRUE(WaitUntilThreadsBlocked(1)) << "0x1FF ms passed, not 0x200";
  AdvanceFakeClock(1);
  EXPECT_EQ(Join(waiter), WAIT_TIMEOUT);
  CloseHandle(event);
  DisableFakeClock();
  EXPECT_FALSE(IsFakeClockEnabled());
  AdvanceFakeClock(5);  // ignored while off
  EXPECT_FALSE(IsFakeClockEnabled());
}

TEST(Clock, SwitchingTheClockRestartsAWaitingTimeOut) {
  Handle event = CreateEvent(true, false);
  // A wait that began on the real clock with an hour to go measures that hour on the fake clock.
  Handle waiter = StartThread([event] { return WaitForSingleObject(event, 3600000); });
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  EnableFakeClock(0);
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  AdvanceFakeClock(3599999);
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  AdvanceFakeClock(1);
  EXPECT_EQ(Join(waiter), WAIT_TIMEOUT);
  DisableFakeClock();
  CloseHandle(event);
}

// The player of input scripts moves the fake clock on only when the program has done what the last
// move woke: WaitUntilIdle must see a running thread, also one that never waited yet, as busy.
TEST(Clock, IdleMeansEveryThreadHasDoneWhatTheLastChangeWoke) {
  EnableFakeClock(1000);
  std::atomic<int32_t> stage{0};
  std::atomic<int32_t> woken{0};
  Handle release = CreateEvent(true, false);
  Handle waiter = StartThread([&] {
    while (stage.load() == 0) {
    }
    Sleep(10);
    // Work done after the wake-up, before the thread blocks again.
    for (int32_t i = 0; i < 200000; ++i) woken.fetch_add(1, std::memory_order_relaxed);
    return WaitForSingleObject(release, INFINITE);
  });
  EXPECT_FALSE(WaitUntilIdle(50)) << "a thread that has never waited is still counted while it runs";
  stage = 1;
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(woken.load(), 0);
  AdvanceFakeClock(9);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(woken.load(), 0);
  AdvanceFakeClock(1);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(woken.load(), 200000) << "idle only once the woken thread blocked again";
  SetEvent(release);
  EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
  CloseHandle(release);
  DisableFakeClock();
}

TEST(Clock, RealClocksAgreeWithTheSystem) {
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  uint32_t tick = GetTickCount();
  uint64_t counter = QueryPerformanceCounter();
  clock_gettime(CLOCK_MONOTONIC, &after);
  auto ms = [](const timespec& t) { return uint32_t(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000); };
  EXPECT_LE(uint32_t(tick - ms(before)), uint32_t(ms(after) - ms(before)));
  EXPECT_EQ(QueryPerformanceFrequency(), 10000000u);
  EXPECT_GE(counter, uint64_t(before.tv_sec) * 10000000u);
  EXPECT_LE(counter, uint64_t(after.tv_sec + 1) * 10000000u);
  EXPECT_LE(counter, QueryPerformanceCounter());

  time_t wallBefore = time(nullptr);
  uint64_t fileTime = GetSystemTimeAsFileTime();
  time_t wallAfter = time(nullptr);
  constexpr uint64_t kUnixEpoch = 116444736000000000u;
  EXPECT_GE(fileTime, kUnixEpoch + uint64_t(wallBefore) * 10000000u);
  EXPECT_LT(fileTime, kUnixEpoch + uint64_t(wallAfter + 1) * 10000000u);
}

}  // namespace
