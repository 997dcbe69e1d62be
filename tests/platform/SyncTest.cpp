/*
 * Tests events, mutexes, threads and the waits that join them. A test either polls with a time-out
 * of 0 or lets other threads block and then acts on them. WaitUntilThreadsBlocked holds the test
 * until the given number of threads is really waiting, so the next step meets a known state and
 * not a race. In the tests on the fake clock, time-outs fall due when the test advances the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;
using testsupport::FakeClockTest;
using testsupport::Join;
using testsupport::RunOnNewThread;
using testsupport::StartThread;

TEST(Event, ManualStaysSetAndAutomaticIsTakenByOneWait) {
  Handle manual = CreateEvent(true, true);
  Handle automatic = CreateEvent(false, true);
  // A wait leaves a manual event set, so it can be waited on again and again; an automatic event
  // is reset by the wait it satisfies.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "setting twice is one signal";
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
}

TEST(Handles, ClosedAndWrongHandlesFail) {
  Handle event = CreateEvent(true, true);
  Handle mutex = CreateMutex(false);
  Handle second = DuplicateHandle(event);
  // Duplicating gives the same handle value and one more reference. Two closes are therefore
  // needed, and after the second both variables name a closed handle.
  ASSERT_EQ(second, event);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "the duplicate keeps the object";
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_FALSE(CloseHandle(second));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(DuplicateHandle(nullptr), nullptr);
  EXPECT_FALSE(SetEvent(mutex)) << "a mutex is no event";
  EXPECT_FALSE(ReleaseMutex(nullptr));
  uint32_t code;
  EXPECT_FALSE(GetExitCodeThread(mutex, &code));
  // 0xFFFFFFFF is the failure result, because 0 is a valid answer: the count of a thread that was
  // not suspended.
  EXPECT_EQ(ResumeThread(mutex), 0xFFFFFFFFu);
  EXPECT_EQ(GetThreadId(mutex), 0u);
  CloseHandle(mutex);
}

TEST(Mutex, RecursionAndReleaseByOwnerOnly) {
  // Created as owned, so this is the first hold. The two waits add two more, and three releases
  // are needed before another thread can have it.
  Handle mutex = CreateMutex(true);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  // Another thread neither gets it nor may release it.
  RunOnNewThread([mutex] {
    // Ownership goes by thread: the wait that succeeded at once on the owner's thread times out
    // here.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));
    return 0u;
  });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReleaseMutex(mutex)) << i;
  EXPECT_FALSE(ReleaseMutex(mutex)) << "released as often as taken";
  // A new thread taking it shows that the mutex is really free, which a further wait on the first
  // thread could not tell from recursion.
  RunOnNewThread([mutex] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    return 0u;
  });
  CloseHandle(mutex);
}

TEST(Mutex, OwnerThatEndsAbandonsIt) {
  Handle mutex = CreateMutex(false);
  Handle other = CreateMutex(false);
  Handle event = CreateEvent(true, false);
  // The thread ends holding mutex twice and other once, without releasing either.
  RunOnNewThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    return 0u;
  });
  // A thread the platform did not start abandons its mutexes too.
  Handle third = CreateMutex(false);
  // The join makes sure the thread has ended before the waits below look at the mutex.
  std::thread([third] { EXPECT_EQ(WaitForSingleObject(third, 0), WAIT_OBJECT_0); }).join();

  Handle anyOf[] = {event, mutex};
  // The event at index 0 is not set, so the abandoned mutex at index 1 answers, and its index is
  // added to WAIT_ABANDONED_0. The wait still takes the mutex.
  EXPECT_EQ(WaitForMultipleObjects(2, anyOf, false, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned once, then an ordinary mutex";
  // Two releases match the two waits just made by this thread; the two holds of the ended thread
  // do not count.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex)) << "the dead owner's count went with it";
  Handle allOf[] = {third, other};
  // Both mutexes are abandoned, and the result names index 0.
  EXPECT_EQ(WaitForMultipleObjects(2, allOf, true, 0), WAIT_ABANDONED_0 + 0);
  for (Handle h : {mutex, other, third, event}) CloseHandle(h);
}

TEST(Wait, AnyTakesOnlyTheLowestSignalledObject) {
  Handle unset = CreateEvent(true, false);
  Handle first = CreateEvent(false, true);
  Handle second = CreateEvent(false, true);
  Handle objects[] = {unset, first, second};
  // Index 1 is the lowest one set. Only that automatic event is reset, which the next two waits
  // prove: the second is still set, and after it nothing is.
  EXPECT_EQ(WaitForMultipleObjects(3, objects, false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "the higher one was left alone";
  EXPECT_EQ(WaitForMultipleObjects(3, objects, false, 0), WAIT_TIMEOUT);
  for (Handle h : {unset, first, second}) CloseHandle(h);

  // An ending thread signals its handle and abandons its mutex in one step; a wait on both, blocked
  // before, wakes with the lower index and takes nothing else.
  Handle held = CreateEvent(true, false);
  Handle release = CreateEvent(true, false);
  Handle mutex = CreateMutex(false);
  // Takes the mutex, reports that through held, then blocks until release is set, so its end comes
  // when the test chooses.
  Handle owner = StartThread([&] {
    WaitForSingleObject(mutex, 0);
    SetEvent(held);
    WaitForSingleObject(release, INFINITE);
    return 0u;
  });
  ASSERT_EQ(WaitForSingleObject(held, INFINITE), WAIT_OBJECT_0);
  // The thread comes before the mutex, so when both become ready together, index 0 must win.
  Handle threadFirst[] = {owner, mutex};
  uint32_t result = WAIT_FAILED;
  Handle waiter = StartThread([&] {
    result = WaitForMultipleObjects(2, threadFirst, false, INFINITE);
    return 0u;
  });
  // The two are the owner, blocked on release, and the waiter, blocked on both objects. Setting
  // release earlier could let the owner end before the waiter blocks, and the wake-up would go
  // untested.
  ASSERT_TRUE(WaitUntilThreadsBlocked(2));
  SetEvent(release);
  Join(waiter);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // The abandoned result is given once, so still getting it here means that no wait has taken the
  // mutex since its owner ended.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0) << "the mutex was not taken by the wait";
  ReleaseMutex(mutex);
  Join(owner);
  for (Handle h : {held, release, mutex}) CloseHandle(h);
}

TEST(Wait, ArgumentsThatCannotBeWaitedOn) {
  Handle event = CreateEvent(true, true);
  // 65 is one above the limit of 64 handles in a wait. They all name the same object, which is
  // accepted in a wait for any but refused in a wait for all.
  std::vector<Handle> many(65, event);
  EXPECT_EQ(WaitForMultipleObjects(0, many.data(), false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(65, many.data(), false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, nullptr, false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, many.data(), true, 0), WAIT_FAILED) << "one object twice in a wait for all";
  EXPECT_EQ(WaitForMultipleObjects(64, many.data(), false, 0), WAIT_OBJECT_0);
  Handle withNull[] = {event, nullptr};
  EXPECT_EQ(WaitForMultipleObjects(2, withNull, false, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);

  std::vector<Handle> events;
  // Only the last event is set, so a wait for any must reach the highest index, 63, and a wait for
  // all must time out.
  for (int i = 0; i < 64; ++i) events.push_back(CreateEvent(true, i == 63));
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), false, 0), WAIT_OBJECT_0 + 63);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), true, 0), WAIT_TIMEOUT);
  for (Handle h : events) SetEvent(h);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), true, 0), WAIT_OBJECT_0);
  for (Handle h : events) CloseHandle(h);
  CloseHandle(event);
}

TEST_F(FakeClockTest, WaitForAllTakesNothingUntilEverythingIsThere) {
  Handle event = CreateEvent(false, false);
  // Owned by this thread from the start, so the wait for all lacks both objects.
  Handle mutex = CreateMutex(true);
  Handle both[] = {event, mutex};
  uint32_t allResult = WAIT_FAILED, eventResult = WAIT_FAILED;
  Handle all = StartThread([&] {
    allResult = WaitForMultipleObjects(2, both, true, INFINITE);
    return 0u;
  });
  Handle one = StartThread([&] {
    eventResult = WaitForSingleObject(event, 1000);
    return 0u;
  });
  ASSERT_TRUE(WaitUntilThreadsBlocked(2));
  // The event alone cannot satisfy the wait for all, so the single waiter gets it, even once the
  // clock has run out its time.
  SetEvent(event);
  AdvanceFakeClock(1000);
  Join(one);
  EXPECT_EQ(eventResult, WAIT_OBJECT_0);

  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  // The event went to the single waiter, so now the mutex is free and the event is not set: the
  // opposite half of the pair.
  EXPECT_TRUE(ReleaseMutex(mutex));
  ASSERT_TRUE(WaitUntilThreadsBlocked(1)) << "the mutex alone is not enough either";
  SetEvent(event);
  Join(all);
  EXPECT_EQ(allResult, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the wait for all took the event";
  // The thread ended holding the mutex it had got from the wait for all, hence the abandoned
  // result.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0) << "and the mutex, until its thread ended";
  ReleaseMutex(mutex);
  CloseHandle(event);
  CloseHandle(mutex);
}

TEST_F(FakeClockTest, AutomaticEventReleasesExactlyOneWaiter) {
  Handle event = CreateEvent(false, false);
  std::vector<Handle> waiters;
  // Each thread returns its wait result as its exit code, which Join hands back below.
  for (int i = 0; i < 3; ++i) waiters.push_back(StartThread([event] { return WaitForSingleObject(event, 1000); }));
  ASSERT_TRUE(WaitUntilThreadsBlocked(3));
  SetEvent(event);
  // Waits on the threads themselves: one of them must have ended before the clock moves, so the
  // released waiter cannot be mistaken for one that timed out.
  uint32_t first = WaitForMultipleObjects(3, waiters.data(), false, INFINITE);
  ASSERT_LT(first, 3u);
  // The others time out; had the signal released them, they would have seen it first.
  AdvanceFakeClock(1000);
  int released = 0, timedOut = 0;
  for (Handle w : waiters) {
    uint32_t result = Join(w);
    released += result == WAIT_OBJECT_0;
    timedOut += result == WAIT_TIMEOUT;
  }
  EXPECT_EQ(released, 1);
  EXPECT_EQ(timedOut, 2);
  CloseHandle(event);
}

TEST_F(FakeClockTest, TimeOutsFollowTheFakeClock) {
  Handle event = CreateEvent(true, false);
  Handle waiter = StartThread([event] { return WaitForSingleObject(event, 500); });
  Handle sleeper = StartThread([] {
    Sleep(300);
    return GetTickCount();
  });
  ASSERT_TRUE(WaitUntilThreadsBlocked(2));
  // 299 is one short of the sleeper's 300, and the next 1 wakes it. The waiter then has 200 left,
  // passed as 199 and 1 in the same way, so that each deadline is tested from both sides.
  AdvanceFakeClock(299);
  ASSERT_TRUE(WaitUntilThreadsBlocked(2)) << "neither is due yet";
  AdvanceFakeClock(1);
  EXPECT_EQ(Join(sleeper), kStart + 300);
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  AdvanceFakeClock(199);
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  AdvanceFakeClock(1);
  EXPECT_EQ(Join(waiter), WAIT_TIMEOUT);
  CloseHandle(event);

  // A time-out of 0 only looks; a zero sleep only yields.
  Handle unset = CreateEvent(true, false);
  EXPECT_EQ(WaitForSingleObject(unset, 0), WAIT_TIMEOUT);
  Sleep(0);
  // The sum of the four steps, 299 + 1 + 199 + 1: neither the poll nor the zero sleep moved the
  // clock.
  EXPECT_EQ(GetTickCount(), kStart + 500);
  CloseHandle(unset);
}

TEST_F(FakeClockTest, MsgWaitWakesOnNewInputOnly) {
  // A thread of its own starts with an empty message queue, so the first wait sees just the
  // message posted here.
  RunOnNewThread([] {
    ThreadId self = GetCurrentThreadId();
    Handle event = CreateEvent(true, false);
    Message m;
    PostThreadMessage(self, WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1) << "not looked at yet";
    // The filter does not match the posted WM_USER, so the message stays in the queue. The peek
    // has looked at the queue all the same, and old input no longer ends a wait.
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_ALLINPUT), WAIT_TIMEOUT) << "seen by the peek";
    // No handles at all are allowed here, unlike in WaitForMultipleObjects: such a wait is for
    // input alone.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    SetEvent(event);
    PostThreadMessage(self, WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_ALLINPUT), WAIT_OBJECT_0) << "objects come first";
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_TIMER), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_TIMER), WAIT_TIMEOUT) << "not a kind it waits for";
    // Empties the queue, so that the timer is the only input the next waits can find.
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    uintptr_t timer = SetTimer(0, 50);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    AdvanceFakeClock(50);
    // Input is reported as the index just past the handles: with one handle, WAIT_OBJECT_0 + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, false, 0, QS_TIMER), WAIT_OBJECT_0 + 1) << "a timer fell due";
    KillTimer(timer);
    CloseHandle(event);
    return 0u;
  });

  // Blocked in the wait, a thread wakes for a message posted to it.
  ThreadId id = 0;
  Handle event = CreateEvent(true, false);
  Handle waiter = StartThread([event] { return MsgWaitForMultipleObjects(1, &event, false, INFINITE, QS_ALLINPUT); },
                              &id);
  // The post has to come after the thread blocks; otherwise the wait would find the message on
  // entry and the wake-up would not be tested.
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  PostThreadMessage(id, WM_USER, 0, 0);
  EXPECT_EQ(Join(waiter), WAIT_OBJECT_0 + 1);
  CloseHandle(event);
}

TEST(Thread, ExitCodeSuspensionAndHandleLifetime) {
  std::atomic<uint32_t> value{0};
  ThreadId id = 0;
  // Suspended, the thread reads value only after the resume, so the 41 stored below gives 42; had
  // it run at once, it would have returned 1.
  Handle thread = StartThread([&] { return value.load() + 1; }, &id, CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(GetThreadId(thread), id);
  EXPECT_TRUE(SetThreadPriority(thread, 2));
  EXPECT_TRUE(PostThreadMessage(id, WM_USER, 0, 0)) << "a suspended thread already has its queue";
  uint32_t code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  value = 41;
  // The result is the suspend count before the call: 1 for the thread created suspended, then 0
  // for one already running.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_EQ(Join(thread), 42u) << "it ran only after the resume";

  // The id is stored before the thread runs, so a thread may read its own id from there.
  ThreadId stored = 0;
  Handle reader = StartThread([&stored] { return stored == GetCurrentThreadId() ? 1u : 0u; }, &stored);
  EXPECT_EQ(Join(reader), 1u);

  // Closing the handle of a running thread does not stop it; a duplicate still tells its end.
  Handle running = StartThread([] { return 7u; });
  Handle second = DuplicateHandle(running);
  EXPECT_TRUE(CloseHandle(running));
  EXPECT_EQ(Join(second), 7u);
  EXPECT_NE(GetCurrentThreadId(), 0u);
  // Without a function to run there is no thread, and the result is null.
  EXPECT_EQ(CreateThread(nullptr, nullptr, 0, 0, nullptr), nullptr);
}

// A thread-local object whose destructor takes a while, as a per-thread cache handing its blocks
// back to a shared heap does.
struct SlowThreadEnd {
  std::atomic<bool>* done = nullptr;
  ~SlowThreadEnd() {
    // Null in a thread that has not set it, where the destructor then does nothing.
    if (done == nullptr) return;
    // Widens the gap between the thread function's return and the end of its destructors; a handle
    // signalled too early would let Join return while the flag is still false.
    Sleep(20);
    done->store(true);
  }
};
thread_local SlowThreadEnd t_slowEnd;

TEST(Thread, TheHandleIsSignalledOnceTheThreadLocalObjectsAreGone) {
  std::atomic<bool> done{false};
  Handle thread = StartThread([&done] {
    // Arms this thread's own object; its destructor runs after the function has returned 5.
    t_slowEnd.done = &done;
    return 5u;
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Join(thread), 5u);
  EXPECT_TRUE(done.load()) << "the wait returned while the thread's own objects were still being destroyed";
}

TEST(Thread, LargeStacksAreHonoured) {
  // Deep enough to overflow a small default stack, shallow for the 64 MiB asked for.
  Handle thread = CreateThread(
      [](void*) -> uint32_t {
        // 32 << 20 is 32 MiB, half of the stack asked for. Writing both ends touches the stack
        // over its full depth, volatile keeps the accesses from being removed, and 1 + 2 gives the
        // exit code 3.
        volatile char block[32 << 20];
        block[0] = 1;
        block[sizeof block - 1] = 2;
        return uint32_t(block[0] + block[sizeof block - 1]);
      },
      nullptr, 64u << 20, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Join(thread), 3u);
}

}  // namespace
