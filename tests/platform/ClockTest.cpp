#include <gtest/gtest.h>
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
