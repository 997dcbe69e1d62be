/*
 * Exercises the timers that a thread sets with SetTimer and receives as WM_TIMER through its
 * message queue. The timer work of each test runs on a new thread, so no message or timer is left
 * over from another test. Apart from one test on the real clock, time moves only when a test
 * advances the fake clock: a timer is set, the clock is moved to just before or onto the due time,
 * and the queue is read to see what came.
 */
#include <gtest/gtest.h>

#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;
using testsupport::FakeClockTest;
using testsupport::Join;
using testsupport::RunOnNewThread;
using testsupport::StartThread;

// Takes every waiting message; counts the WM_TIMERs of `id`.
int TakeTimers(uintptr_t id) {
  // The loop empties the whole queue, so messages of other timers are removed too and restart
  // their periods; a test that needs two counts has to take both in one pass.
  int timers = 0;
  Message m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) timers += m.message == WM_TIMER && m.wParam == id;
  return timers;
}

TEST_F(FakeClockTest, TimerCoalescesAndCountsItsNextPeriodFromTheTake) {
  RunOnNewThread([] {
    uintptr_t id = SetTimer(0, 16);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(TakeTimers(id), 0);
    AdvanceFakeClock(160);
    Message m;
    EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.window, nullptr);
    EXPECT_EQ(m.lParam, 0);
    EXPECT_EQ(m.time, kStart + 160);
    EXPECT_EQ(TakeTimers(id), 1) << "ten periods give one WM_TIMER; looking did not take it";
    // The message was taken at kStart + 160, so the next one is due at kStart + 176 and this stops
    // one millisecond short.
    AdvanceFakeClock(15);
    EXPECT_EQ(TakeTimers(id), 0) << "the period restarted when the message was taken";
    AdvanceFakeClock(1);
    EXPECT_EQ(TakeTimers(id), 1);

    // Restarting with the same id takes the new period; a timer is gone once killed.
    EXPECT_EQ(SetTimer(id, 100), id);
    AdvanceFakeClock(99);
    EXPECT_EQ(TakeTimers(id), 0);
    AdvanceFakeClock(1);
    EXPECT_EQ(TakeTimers(id), 1);
    EXPECT_TRUE(KillTimer(id));
    EXPECT_FALSE(KillTimer(id));
    AdvanceFakeClock(1000);
    EXPECT_EQ(TakeTimers(id), 0);
    return 0u;
  });
}

TEST_F(FakeClockTest, PostedMessagesComeBeforeADueTimer) {
  RunOnNewThread([] {
    ThreadId self = GetCurrentThreadId();
    uintptr_t id = SetTimer(0, 10);
    AdvanceFakeClock(30);
    PostThreadMessage(self, WM_USER, 1, 0);
    PostThreadMessage(self, WM_USER, 2, 0);
    Message m;
    for (uintptr_t expected : {1u, 2u}) {
      EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
      EXPECT_EQ(m.message, WM_USER);
      EXPECT_EQ(m.wParam, expected);
    }
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    // A filter that leaves out WM_TIMER leaves the timer due.
    AdvanceFakeClock(10);
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    KillTimer(id);
    return 0u;
  });
}

TEST_F(FakeClockTest, TimersOfOneThreadAreApartAndNewIdsAreNew) {
  RunOnNewThread([] {
    uintptr_t fast = SetTimer(0, 10);
    uintptr_t slow = SetTimer(0, 25);
    uintptr_t unknown = SetTimer(0xABCDEF, 10);
    EXPECT_NE(fast, slow);
    EXPECT_NE(unknown, 0xABCDEFu) << "an id that names no timer gets a new one";
    EXPECT_NE(unknown, fast);
    EXPECT_TRUE(KillTimer(unknown));
    EXPECT_FALSE(KillTimer(0xABCDEF));
    uintptr_t tiny = SetTimer(0, 0);
    AdvanceFakeClock(9);
    EXPECT_EQ(TakeTimers(tiny), 0) << "periods are 10 ms at least";
    AdvanceFakeClock(1);
    EXPECT_EQ(TakeTimers(tiny), 1);
    KillTimer(tiny);
    // The last TakeTimers at 10 ms also took the fast timer's message, so fast is due again at 20
    // ms and slow for the first time at 25 ms. This step ends at 25 ms with one message waiting
    // for each.
    AdvanceFakeClock(15);
    Message m;
    int fastCount = 0, slowCount = 0;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      fastCount += m.wParam == fast;
      slowCount += m.wParam == slow;
    }
    EXPECT_EQ(fastCount, 1);
    EXPECT_EQ(slowCount, 1);
    KillTimer(fast);
    KillTimer(slow);
    return 0u;
  });
}

TEST_F(FakeClockTest, BlockedGetMessageWakesWhenTheTimerFallsDue) {
  Handle thread = StartThread([] {
    uintptr_t id = SetTimer(0, 33);
    Message m;
    int result = GetMessage(&m, nullptr, 0, 0);
    KillTimer(id);
    // The exit code carries the tick at which the wait ended, or 0 if something other than this
    // timer's message ended it.
    return result == 1 && m.message == WM_TIMER && m.wParam == id ? GetTickCount() : 0u;
  });
  // The clock may move only once the thread sleeps in GetMessage; otherwise SetTimer could run
  // after the advance and the due time would shift.
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  AdvanceFakeClock(32);
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  AdvanceFakeClock(1);
  EXPECT_EQ(Join(thread), kStart + 33);
}

TEST(Timer, RealClockTimerDelivers) {
  // The only wait on the real clock: a short timer, with no assertion on how long it took.
  RunOnNewThread([] {
    uintptr_t id = SetTimer(0, 10);
    Message m;
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, id);
    KillTimer(id);
    return 0u;
  });
}

}  // namespace
