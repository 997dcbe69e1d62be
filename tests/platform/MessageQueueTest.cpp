/*
 * Checks in which order a thread's queue hands out posted messages, quit, messages made by a
 * source and timers, and from when until when a thread has a queue. Tests that work on their own
 * queue run the body on a new thread, so messages left by another test cannot reach them. Where
 * two threads take part, events, joins or a wait for the other to block settle who goes first.
 * Window values such as 0xA0 are mere tags to compare. Timers run on a fake clock that the tests
 * move forward themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/detail/MessageQueue.h"
#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;
using testsupport::FakeClockTest;
using testsupport::Join;
using testsupport::RunOnNewThread;
using testsupport::StartThread;

TEST(MessageQueue, MessagesPostedTheMomentCreateThreadReturnsArriveInOrder) {
  constexpr uint32_t kThreads = 8, kMessages = 500;
  struct Worker {
    Handle thread;
    ThreadId id;
    std::vector<uintptr_t> got;
  } workers[kThreads];
  for (Worker& w : workers) {
    // The worker collects wParam until GetMessage returns 0 for WM_QUIT, then exits with the
    // wParam of that message. An error (-1) also ends the loop, and shows as 0xDEAD.
    w.thread = StartThread(
        [&w] {
          Message m;
          int result;
          while ((result = GetMessage(&m, nullptr, 0, 0)) > 0) w.got.push_back(m.wParam);
          return result == 0 ? uint32_t(m.wParam) : 0xDEADu;
        },
        &w.id);
    ASSERT_NE(w.thread, nullptr);
    // Posting starts with no handshake, so it must succeed even when the worker has not reached
    // GetMessage yet. The message number cycles through three values while wParam counts up, so
    // order is judged by wParam.
    for (uint32_t i = 0; i < kMessages; ++i) ASSERT_TRUE(PostThreadMessage(w.id, WM_USER + i % 3, i, 0));
    // Each worker gets its own exit code, 40 to 47, so a quit that reached the wrong thread would
    // show at the join.
    ASSERT_TRUE(PostThreadMessage(w.id, WM_QUIT, 40 + (&w - workers), 0));
  }
  for (Worker& w : workers) {
    EXPECT_EQ(Join(w.thread), 40u + (&w - workers));
    // The worker has ended by now, so got can be read without a lock.
    ASSERT_EQ(w.got.size(), kMessages);
    for (uint32_t i = 0; i < kMessages; ++i) ASSERT_EQ(w.got[i], i);
    EXPECT_FALSE(PostThreadMessage(w.id, WM_USER, 0, 0)) << "the queue goes with its thread";
  }
}

TEST(MessageQueue, ForeignThreadGetsItsQueueOnItsFirstQueueCall) {
  // named says that id is set, go lets the thread make its first queue call, and queued says that
  // this call is done.
  Handle named = CreateEvent(true, false), go = CreateEvent(true, false), queued = CreateEvent(true, false);
  std::atomic<ThreadId> id{0};
  uint32_t got = 0;
  std::thread foreign([&] {
    id = GetCurrentThreadId();
    SetEvent(named);
    WaitForSingleObject(go, INFINITE);
    Message m;
    // Finds nothing, but the call itself gives the thread its queue; the post after queued depends
    // on that.
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    SetEvent(queued);
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    got = m.message;
  });
  ASSERT_EQ(WaitForSingleObject(named, INFINITE), WAIT_OBJECT_0);
  EXPECT_NE(id.load(), 0u);
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0)) << "no queue before the first queue call";
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(queued, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessage(id, WM_USER + 5, 0, 0));
  foreign.join();
  // got is a plain integer; join orders the thread's write before this read.
  EXPECT_EQ(got, WM_USER + 5);
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0)) << "the queue goes when the thread ends";
  for (Handle h : {named, go, queued}) CloseHandle(h);
}

TEST(MessageQueue, PostingFailsWithoutALiveQueue) {
  EXPECT_FALSE(PostThreadMessage(0, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, WM_USER, 0, 0));
  EXPECT_FALSE(detail::PostWindowMessage(0, reinterpret_cast<void*>(1), WM_USER, 0, 0));
}

TEST(MessageQueue, GetMessageBlocksUntilAMessageIsPosted) {
  ThreadId id = 0;
  Handle thread = StartThread(
      [] {
        Message m;
        return GetMessage(&m, nullptr, 0, 0) == 1 ? uint32_t(m.lParam) : 0u;
      },
      &id);
  // Posting before the thread sleeps would let GetMessage find the message at once, and the
  // wake-up would go untested.
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  ASSERT_TRUE(PostThreadMessage(id, WM_USER, 0, 99));
  EXPECT_EQ(Join(thread), 99u);
}

TEST(MessageQueue, FiltersPickTheFirstMatchingMessageAndLeaveTheRestInOrder) {
  RunOnNewThread([] {
    void* const a = reinterpret_cast<void*>(0xA0);
    void* const b = reinterpret_cast<void*>(0xB0);
    ThreadId self = GetCurrentThreadId();
    Message m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)) << "empty queue";
    struct Posted {
      void* window;
      uint32_t message;
    } const posted[] = {{a, WM_USER + 1}, {nullptr, WM_USER + 2}, {b, WM_USER + 2}, {a, WM_USER + 3}, {b, 0x200}};
    for (const Posted& p : posted) EXPECT_TRUE(detail::PostWindowMessage(self, p.window, p.message, 0, 0));

    // Every case looks at the same five messages without taking any. A null window passes all
    // windows, min and max both 0 pass all numbers, and both ends of a range count. For example
    // {a, WM_USER + 2, WM_USER + 9} rejects index 0 by its number and 1 and 2 by their window, so
    // it gives 3.
    struct Case {
      void* window;
      uint32_t min, max;
      int expected;  // index into posted, -1 for none
    } const cases[] = {
        {nullptr, 0, 0, 0},
        {nullptr, WM_USER + 2, WM_USER + 3, 1},
        {nullptr, WM_USER + 3, WM_USER + 3, 3},
        {b, 0, 0, 2},
        {a, WM_USER + 2, WM_USER + 9, 3},
        {nullptr, 0x100, 0x200, 4},
        {nullptr, 0x201, 0x2FF, -1},
        {b, WM_USER + 1, WM_USER + 1, -1},
        {reinterpret_cast<void*>(0xC0), 0, 0, -1},
    };
    for (const Case& c : cases) {
      bool found = PeekMessage(&m, c.window, c.min, c.max, PM_NOREMOVE);
      EXPECT_EQ(found, c.expected >= 0) << c.window << " " << c.min << ".." << c.max;
      if (found && c.expected >= 0) {
        EXPECT_EQ(m.message, posted[c.expected].message);
        EXPECT_EQ(m.window, posted[c.expected].window);
      }
    }
    // Taking one from the middle leaves the others in their order.
    EXPECT_TRUE(PeekMessage(&m, a, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    // Index 3 is absent because the peek above took it.
    for (int expected : {0, 1, 2, 4}) {
      EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
      EXPECT_EQ(m.message, posted[expected].message);
      EXPECT_EQ(m.window, posted[expected].window);
    }
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    return 0u;
  });
}

TEST(MessageQueue, QuitComesAfterPostedMessagesAndPassesEveryFilter) {
  RunOnNewThread([] {
    ThreadId self = GetCurrentThreadId();
    Message m;
    PostThreadMessage(self, WM_USER + 1, 0, 0);
    PostThreadMessage(self, WM_USER + 2, 0, 0);
    // Asked for before the third post, yet delivered after it: this quit is held back until the
    // posted messages are gone, unlike a WM_QUIT that is posted as a message.
    PostQuitMessage(-3);
    PostThreadMessage(self, WM_USER + 3, 0, 0);
    // A filter that no posted message passes still lets WM_QUIT through; looking leaves it there.
    EXPECT_TRUE(PeekMessage(&m, reinterpret_cast<void*>(0xA0), WM_USER + 9, WM_USER + 9, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    for (uint32_t expected : {WM_USER + 1, WM_USER + 2, WM_USER + 3}) {
      EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
      EXPECT_EQ(m.message, expected);
    }
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    // The code goes through intptr_t so that -3 is sign-extended to the full width of wParam.
    EXPECT_EQ(m.wParam, uintptr_t(intptr_t(-3)));
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "taken once";

    // A posted WM_QUIT keeps its place in the FIFO.
    PostThreadMessage(self, WM_USER, 0, 0);
    PostThreadMessage(self, WM_QUIT, 8, 0);
    PostThreadMessage(self, WM_USER + 1, 0, 0);
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 8u);
    // A quit does not close the queue: the message posted behind it still arrives.
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER + 1);
    EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
    return 0u;
  });
}

// A window that is invalid until validated, as WM_PAINT synthesis sees it.
class PaintSource : public detail::MessageSource {
 public:
  explicit PaintSource(void* window) : window_(window), asked_(CreateEvent(true, false)) {}
  ~PaintSource() { CloseHandle(asked_); }
  // Gives a WM_PAINT for as long as invalid is set. The remove flag is ignored, since taking the
  // message does not validate the window.
  bool Synthesize(Message* out, void* window, uint32_t min, uint32_t max, bool remove) override {
    SetEvent(asked_);  // takes the platform's lock: the source is asked without it
    if (!invalid || (window != nullptr && window != window_)) return false;
    // A range of 0 to 0 means no filter; otherwise WM_PAINT must lie inside it, so a peek for
    // WM_TIMER alone gets nothing from here.
    if (!((min == 0 && max == 0) || (min <= WM_PAINT && WM_PAINT <= max))) return false;
    *out = Message{window_, WM_PAINT, 0, 0, GetTickCount()};
    return true;
  }
  // Atomic because a test may set it while the queue's thread reads it in Synthesize.
  std::atomic<bool> invalid{false};
  Handle asked() const { return asked_; }

 private:
  void* window_;
  // Set by the first Synthesize and not reset, so a wait on it returns once the source has been
  // asked at all.
  Handle asked_;
};

TEST_F(FakeClockTest, SynthesisedMessagesComeAfterPostedOnesAndBeforeTimers) {
  RunOnNewThread([] {
    void* const window = reinterpret_cast<void*>(0xA0);
    PaintSource source(window);
    detail::AddMessageSource(&source);
    ThreadId self = GetCurrentThreadId();
    uintptr_t timer = SetTimer(0, 16);
    // The clock moves by exactly one interval, so the timer is due; with the post and the invalid
    // source, three kinds of message are ready together.
    AdvanceFakeClock(16);
    PostThreadMessage(self, WM_USER, 0, 0);
    source.invalid = true;

    Message m;
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER);
    // The second pass removes WM_PAINT after the first only looked, and both must find it.
    for (uint32_t flags : {PM_NOREMOVE, PM_REMOVE}) {
      EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, flags));
      EXPECT_EQ(m.message, WM_PAINT) << "until the window is validated";
      EXPECT_EQ(m.window, window);
    }
    EXPECT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE)) << "a filter skips the source";
    EXPECT_EQ(m.message, WM_TIMER);
    source.invalid = false;
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, timer);
    EXPECT_EQ(m.window, nullptr);
    KillTimer(timer);
    // The queue holds a plain pointer to a local object, so it is taken out before the object
    // goes. Setting invalid afterwards shows that the queue no longer asks it.
    detail::RemoveMessageSource(&source);
    source.invalid = true;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)) << "removed sources are not asked";
    return 0u;
  });
}

TEST(MessageQueue, NotifyingASourceWakesABlockedGetMessage) {
  void* const window = reinterpret_cast<void*>(0xA0);
  PaintSource source(window);
  Handle added = CreateEvent(true, false);
  ThreadId id = 0;
  Handle thread = StartThread(
      [&] {
        detail::AddMessageSource(&source);
        SetEvent(added);
        Message m;
        int result = GetMessage(&m, nullptr, 0, 0);
        detail::RemoveMessageSource(&source);
        return result == 1 ? m.message : 0u;
      },
      &id);
  ASSERT_EQ(WaitForSingleObject(added, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(source.asked(), INFINITE), WAIT_OBJECT_0);
  // By now the source was asked while still valid and the thread sleeps, so only the notification
  // can bring it to the WM_PAINT.
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  // Must come before the notification: a thread woken earlier could ask, hear that nothing is
  // invalid, and sleep again.
  source.invalid = true;
  EXPECT_TRUE(detail::NotifyMessageSource(id));
  EXPECT_EQ(Join(thread), WM_PAINT);
  CloseHandle(added);
}

TEST_F(FakeClockTest, WindowTimersAndForgottenWindows) {
  RunOnNewThread([] {
    void* const a = reinterpret_cast<void*>(0xA0);
    void* const b = reinterpret_cast<void*>(0xB0);
    ThreadId self = GetCurrentThreadId();
    EXPECT_FALSE(detail::SetWindowTimer(self, nullptr, 1, 16));
    EXPECT_TRUE(detail::SetWindowTimer(self, a, 1, 16));
    // Same timer id as for a; the window is part of what identifies a timer.
    EXPECT_TRUE(detail::SetWindowTimer(self, b, 1, 32));
    // After 40 ms the 16 ms timer of a has run out twice and the 32 ms timer of b once.
    AdvanceFakeClock(40);
    detail::PostWindowMessage(self, a, WM_USER, 0, 0);
    detail::PostWindowMessage(self, b, WM_USER + 1, 0, 0);
    Message m;
    // The filter reaches past both posted messages, which stay queued for the checks below.
    EXPECT_TRUE(PeekMessage(&m, b, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.window, b);
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_FALSE(PeekMessage(&m, b, WM_TIMER, WM_TIMER, PM_REMOVE)) << "coalesced";

    // Drops the posted message and the due timer of a, while those of b must survive;
    // KillWindowTimer then finds nothing left to kill.
    detail::ForgetWindow(self, a);
    EXPECT_FALSE(detail::KillWindowTimer(self, a, 1));
    EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 1) << "the forgotten window's message is gone";
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "and its timer";
    EXPECT_TRUE(detail::KillWindowTimer(self, b, 1));
    // Long enough for either interval to run out again, so silence here proves that both timers
    // are gone.
    AdvanceFakeClock(100);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    return 0u;
  });
}

}  // namespace
