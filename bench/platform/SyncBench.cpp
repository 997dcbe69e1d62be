// Thread messages, events and mutexes, each beside its peer in the same run: a std::mutex +
// std::condition_variable mailbox for the queue, a condition-variable event for the events, and
// std::recursive_mutex for the mutex. Every case times both sides over the same work and reports
// ours_ns, peer_ns and ratio = peer / ours (above 1: we are faster).
#include "bench/BenchSupport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace {

using namespace platform;



// The peer of a thread queue.
class Mailbox {
 public:
  void Post(uint32_t message, uintptr_t wParam) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(Message{nullptr, message, wParam, 0, 0});
    }
    // Notifying after the lock is released keeps the woken reader from running straight into a
    // mutex that is still held.
    ready_.notify_one();
  }
  Message Get() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers both a message posted before the wait began and a wake-up without a
    // message.
    ready_.wait(lock, [this] { return !messages_.empty(); });
    Message m = messages_.front();
    messages_.pop_front();
    return m;
  }
  // Never blocks; on an empty queue it returns false and leaves *out as it was.
  bool TryGet(Message* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.empty()) return false;
    *out = messages_.front();
    messages_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> messages_;
};

// The peer of an automatic-reset event.
class CvEvent {
 public:
  // The state is a flag, not a count: two calls to Set before a Wait let only one Wait through.
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    ready_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return signalled_; });
    // Cleared under the same lock that saw it set, so one signal cannot release two waiters.
    signalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool signalled_ = false;
};

void PostAndPeekOnOneThread(benchmark::State& state) {
  const int count = int(state.range(0));
  ThreadId self = GetCurrentThreadId();
  Message m;
  // In the Win32 API a peek makes sure the thread has a message queue before anything is posted to
  // it. PM_NOREMOVE takes nothing out.
  PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  Mailbox mailbox;
  PairTimer t;
  for (auto _ : state) {
    // All messages are posted before the first is read, so the queue grows to count entries (16 or
    // 1024). The loop then drains it, and the next pass starts empty.
    t.ours += PairTimer::Time([&] {
      for (int i = 0; i < count; ++i) PostThreadMessage(self, WM_USER, uintptr_t(i), 0);
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) benchmark::DoNotOptimize(m.wParam);
    });
    t.peer += PairTimer::Time([&] {
      for (int i = 0; i < count; ++i) mailbox.Post(WM_USER, uintptr_t(i));
      while (mailbox.TryGet(&m)) benchmark::DoNotOptimize(m.wParam);
    });
  }
  t.Report(state);
}
BENCHMARK(PostAndPeekOnOneThread)->Arg(16)->Arg(1024);

// Round trips of one message between two threads.
void MessagePingPong(benchmark::State& state) {
  const int rounds = int(state.range(0));
  ThreadId self = GetCurrentThreadId();
  Message m;
  PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  ThreadId echoId = 0;
  // The thread sends each message's wParam back to the thread whose id it read from self. Its loop
  // ends when GetMessage returns 0, which WM_QUIT causes.
  Handle echo = CreateThread(
      [](void* p) -> uint32_t {
        ThreadId back = *static_cast<ThreadId*>(p);
        Message m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) PostThreadMessage(back, WM_USER, m.wParam, 0);
        return 0;
      },
      &self, 0, 0, &echoId);
  // One mailbox for each direction, so neither thread can pick up its own message.
  Mailbox there, back;
  std::thread peerEcho([&] {
    for (;;) {
      Message r = there.Get();
      if (r.message == WM_QUIT) break;
      back.Post(WM_USER, r.wParam);
    }
  });
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      // Only one message is under way at a time: the next post waits for the answer, so 256 rounds
      // make 512 posts and as many thread hand-overs.
      for (int i = 0; i < rounds; ++i) {
        PostThreadMessage(echoId, WM_USER, uintptr_t(i), 0);
        GetMessage(&m, nullptr, 0, 0);
      }
    });
    t.peer += PairTimer::Time([&] {
      for (int i = 0; i < rounds; ++i) {
        there.Post(WM_USER, uintptr_t(i));
        m = back.Get();
      }
    });
  }
  PostThreadMessage(echoId, WM_QUIT, 0, 0);
  WaitForSingleObject(echo, INFINITE);
  CloseHandle(echo);
  // WM_QUIT leaves the peer's loop without an answer. The join must come before the mailboxes go
  // out of scope, as the thread uses them by reference.
  there.Post(WM_QUIT, 0);
  peerEcho.join();
  t.Report(state);
}
BENCHMARK(MessagePingPong)->Arg(256);

// Round trips through two automatic-reset events.
void EventPingPong(benchmark::State& state) {
  const int rounds = int(state.range(0));
  struct Pair {
    // Both events reset automatically and start unsignalled. A ping that stayed signalled would
    // let the echo thread run on without waiting for the next round.
    Handle ping = CreateEvent(false, false);
    Handle pong = CreateEvent(false, false);
    bool stop = false;
  } ours;
  Handle echo = CreateThread(
      [](void* p) -> uint32_t {
        auto* pair = static_cast<Pair*>(p);
        for (;;) {
          WaitForSingleObject(pair->ping, INFINITE);
          // Tested right after the wake-up, so the last ping ends the thread and no pong follows
          // it.
          if (pair->stop) return 0;
          SetEvent(pair->pong);
        }
      },
      &ours, 0, 0, nullptr);
  CvEvent ping, pong;
  // A plain bool is enough: it is written before ping.Set() and read after ping.Wait(), and the
  // mutex inside CvEvent orders the two.
  bool peerStop = false;
  std::thread peerEcho([&] {
    for (;;) {
      ping.Wait();
      if (peerStop) return;
      pong.Set();
    }
  });
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      for (int i = 0; i < rounds; ++i) {
        SetEvent(ours.ping);
        WaitForSingleObject(ours.pong, INFINITE);
      }
    });
    t.peer += PairTimer::Time([&] {
      for (int i = 0; i < rounds; ++i) {
        ping.Set();
        pong.Wait();
      }
    });
  }
  // The flag has to be set before the ping that wakes the thread; the other way round, the thread
  // could miss it, answer and wait forever. The handles are closed only after the thread has
  // ended, because it waits on them.
  ours.stop = true;
  SetEvent(ours.ping);
  WaitForSingleObject(echo, INFINITE);
  CloseHandle(echo);
  CloseHandle(ours.ping);
  CloseHandle(ours.pong);
  peerStop = true;
  ping.Set();
  peerEcho.join();
  t.Report(state);
}
BENCHMARK(EventPingPong)->Arg(256);

// A single thread takes and releases the mutex, so no acquisition has to wait for another owner
// and the times show the bare cost of a lock and unlock pair.
void UncontendedMutex(benchmark::State& state) {
  const int count = int(state.range(0));
  Handle mutex = CreateMutex(false);
  // Recursive like a Win32 mutex, which its owner may take again, so both sides keep track of an
  // owner and a depth.
  std::recursive_mutex peer;
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      for (int i = 0; i < count; ++i) {
        WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
      }
    });
    t.peer += PairTimer::Time([&] {
      for (int i = 0; i < count; ++i) {
        peer.lock();
        peer.unlock();
      }
    });
  }
  CloseHandle(mutex);
  t.Report(state);
}
BENCHMARK(UncontendedMutex)->Arg(1024);

}  // namespace
