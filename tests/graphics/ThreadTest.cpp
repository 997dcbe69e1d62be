/*
 * These tests run OYRNThread with real threads and check its message loop, the rules of Create,
 * the pumping wait and the progress ramp. RecordingThread keeps the default loop, while
 * WaitingThread replaces Run with a wait on an event, so a test decides when it ends. Tests that
 * depend on time use a fake clock and move it only once the threads concerned are blocked, which
 * makes the results repeatable. A test must release a started thread and wait for its end before
 * the object goes out of scope.
 */
#include "graphics/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "graphics/Library.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;
using testsupport::FakeClockTest;
using testsupport::Join;
using testsupport::StartThread;

// Records the messages its default loop hands on.
class RecordingThread : public OYRNThread {
 public:
  // Notes the message, then lets the base class handle it as usual. This runs on the new thread,
  // so the test reads the list after that thread has ended and needs no lock.
  intptr_t ProcessMessage(Message* message) override {
    got.push_back(message->message);
    return OYRNThread::ProcessMessage(message);
  }
  std::vector<uint32_t> got;
};

// Runs until its event is set.
class WaitingThread : public OYRNThread {
 public:
  // The event is manual-reset and starts unset: once set it stays set, so setting it a second time
  // changes nothing.
  WaitingThread() : release(CreateEvent(true, false)) {}
  // Run waits on this handle, so the thread must have ended before the object is destroyed.
  ~WaitingThread() override { CloseHandle(release); }
  uint32_t Run() override {
    WaitForSingleObject(release, INFINITE);
    return 7;
  }
  Handle release;
};

TEST(Thread, MessagesPostedAtOnceReachTheLoopAndQuitEndsItWithZero) {
  RecordingThread thread;
  ASSERT_EQ(thread.Create(0, 0), 0);
  // Posted right after Create returns, with no pause, so the thread must already be able to
  // receive messages by then.
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(PostThreadMessage(thread.threadId, WM_USER + i, 0, 0));
  ASSERT_TRUE(PostThreadMessage(thread.threadId, WM_QUIT, 0, 0));
  ASSERT_EQ(WaitForSingleObject(thread.thread, INFINITE), WAIT_OBJECT_0);
  // Starts as 1 so that a failed query can't pass for the expected exit code 0.
  uint32_t code = 1;
  GetExitCodeThread(thread.thread, &code);
  EXPECT_EQ(code, 0u);
  // The order is kept and WM_QUIT is missing, since it ends the loop without being handed to
  // ProcessMessage.
  EXPECT_EQ(thread.got, (std::vector<uint32_t>{WM_USER, WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4}));
  EXPECT_TRUE(thread.IsKindOf("OYRNThread"));
  EXPECT_TRUE(thread.IsKindOf("UVOObject"));
}

TEST(Thread, CreateRefusesASecondThreadAndASuspendedStart) {
  WaitingThread thread;
  ASSERT_EQ(thread.Create(0, 0), 0);
  Handle first = thread.thread;
  // The refusal must leave the running thread's handle alone, as it is still needed to wait for
  // that thread.
  EXPECT_EQ(thread.Create(0, 0), 1);
  EXPECT_EQ(thread.thread, first);
  SetEvent(thread.release);
  WaitForSingleObject(thread.thread, INFINITE);
  thread.CloseHandles();
  EXPECT_EQ(thread.thread, nullptr);
  EXPECT_EQ(thread.startEvent, nullptr);

  // Its start signal would never come: refused at once instead of waiting for ever.
  WaitingThread suspended;
  EXPECT_EQ(suspended.Create(0, CREATE_SUSPENDED), 1);
  EXPECT_EQ(suspended.thread, nullptr);
  EXPECT_EQ(suspended.startEvent, nullptr);
}

TEST_F(FakeClockTest, WaitPumpingMessagesEndsByTheThreadQuitOrTimeOutAndPumpsMeanwhile) {
  // WaitPumpingMessages tells the ways it can end apart: 0 for the thread's end, 2 for WM_QUIT and
  // 4 for the time-out.
  const struct {
    const char* name;
    uint32_t timeout;
    int32_t result;
    int action;  // 0 let the time pass, 1 end the thread, 2 post WM_QUIT to the waiter
  } cases[] = {
      {"time-out", 100, 4, 0},
      {"thread ended", INFINITE, 0, 1},
      {"WM_QUIT for the waiter", INFINITE, 2, 2},
  };
  for (const auto& c : cases) {
    WaitingThread worker;
    ASSERT_EQ(worker.Create(0, 0), 0);
    // Written by the waiter and read here; -1 means that the wait hasn't returned yet.
    std::atomic<int32_t> result{-1};
    ThreadId waiterId = 0;
    Handle waiter = StartThread(
        [&] {
          result = worker.WaitPumpingMessages(c.timeout, nullptr, 0, 0);
          return 0u;
        },
        &waiterId);
    // Both the worker and the waiter must be blocked first, or the clock could move before the
    // wait has begun.
    ASSERT_TRUE(WaitUntilThreadsBlocked(2)) << c.name;
    if (c.action == 0) {
      // Nine steps of 10 reach 90, short of the 100 limit; the tenth, after the check, brings the
      // time-out.
      for (int step = 0; step < 9; ++step) {
        AdvanceFakeClock(10);
        ASSERT_TRUE(WaitUntilThreadsBlocked(2)) << c.name;
      }
      EXPECT_EQ(result.load(), -1) << c.name << ": not before the time-out";
      AdvanceFakeClock(10);
    } else if (c.action == 1) {
      SetEvent(worker.release);
    } else {
      // The first message must be pumped without ending the wait; the second ends it.
      PostThreadMessage(waiterId, WM_USER, 0, 0);
      PostThreadMessage(waiterId, WM_QUIT, 0, 0);
    }
    // The lambda uses locals of this loop by reference, so the waiter has to finish before they
    // go.
    Join(waiter);
    EXPECT_EQ(result.load(), c.result) << c.name;
    SetEvent(worker.release);
    WaitForSingleObject(worker.thread, INFINITE);
  }
}

TEST_F(FakeClockTest, ProgressRampsLinearlyFromItsStart) {
  WaitingThread thread;
  ASSERT_EQ(thread.Create(0, 0), 0);
  // Its start time is written after the start signal, just before Run: wait until Run waits.
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  EXPECT_EQ(thread.GetProgress(), 0) << "no ramp yet";
  thread.StartProgressTimer(1000, 256);
  // The times add up to 0, 500, 999, 1000 and 6000. At 999 the ramp gives 999 * 256 / 1000 =
  // 255.7, cut to 255, and from 1000 on it stays at 256.
  const struct {
    uint32_t advance;
    int32_t progress;
  } steps[] = {{0, 0}, {500, 128}, {499, 255}, {1, 256}, {5000, 256}};
  for (const auto& s : steps) {
    AdvanceFakeClock(s.advance);
    EXPECT_EQ(thread.GetProgress(), s.progress);
  }
  EXPECT_EQ(thread.GetElapsedTime(), 6000u);
  // A negative duration gives a progress of 0 instead of a ramp.
  thread.StartProgressTimer(-5, 256);
  EXPECT_EQ(thread.GetProgress(), 0);
  thread.StartProgressTimer(1000, -300);
  AdvanceFakeClock(333);
  // 333 * -300 / 1000 is -99.9, which becomes -99. The 6000 that passed before don't count, as the
  // timer was started again.
  EXPECT_EQ(thread.GetProgress(), -99) << "truncated toward zero";
  SetEvent(thread.release);
  WaitForSingleObject(thread.thread, INFINITE);
}

}  // namespace
