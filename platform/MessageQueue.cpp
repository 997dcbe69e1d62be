// Thread message queues: posting, getting and peeking with filters, WM_QUIT, synthesised messages and
// coalescing timers.
#include "platform/detail/MessageQueue.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Input.h"
#include "platform/Sync.h"
#include "platform/detail/Kernel.h"

namespace platform {

namespace detail {

namespace {

// Gives each thread a queue of messages and timers, and lets other threads post to it or send and
// wait for an answer. Senders and posters change the target queue under the kernel lock, raise
// generation, set newInput bits and call NotifyAll. Retrieve, behind GetMessage and PeekMessage,
// serves sent messages first, then looks for posted ones, input, a pending quit, message sources
// and due timers, in that order. Waits on the queue use HasNewInput, which sees only what came
// after the last look. Handlers and sources run with the lock released, so queue state must be
// read again after them.
constexpr uint32_t kQueueStatePosted = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
constexpr uint32_t kTimerMinimumMs = 10;
constexpr uint32_t kTimerMaximumMs = 0x7FFFFFFF;

uintptr_t g_nextTimerId = 1;  // kernel lock

// Both bounds 0 means no filter; otherwise both ends are included.
bool InRange(uint32_t message, uint32_t filterMin, uint32_t filterMax) {
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// WM_QUIT passes every filter, so that a loop that pumps one window or one range still ends.
bool Accepts(const Message& message, void* window, uint32_t filterMin, uint32_t filterMax) {
  if (message.message == WM_QUIT) return true;
  // A null window in the filter accepts messages of every window and those posted to the thread
  // itself.
  if (window != nullptr && message.window != window) return false;
  return InRange(message.message, filterMin, filterMax);
}

// A period of 0 or 1 becomes 10 ms, so a timer cannot be due again at every look.
uint32_t ClampElapse(uint32_t elapseMs) {
  return std::clamp(elapseMs, kTimerMinimumMs, kTimerMaximumMs);
}

// Timers are known by window and id together; thread timers have a null window. The pointer holds
// only until the timer list next changes.
Timer* FindTimer(MessageQueue& queue, void* window, uintptr_t id) {
  for (Timer& timer : queue.timers) {
    if (timer.window == window && timer.id == id) return &timer;
  }
  return nullptr;
}

void Post(MessageQueue& queue, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  queue.posted.push_back(Message{window, message, wParam, lParam, GetTickCount()});
  // Retrieve compares this count before and after running sources unlocked, to notice what arrived
  // meanwhile.
  ++queue.generation;
  queue.newInput |= kQueueStatePosted;
  NotifyAll();
}

void StartTimer(MessageQueue& queue, void* window, uintptr_t id, uint32_t elapseMs) {
  elapseMs = ClampElapse(elapseMs);
  uint64_t due = NowMs() + elapseMs;
  // Starting a known timer again replaces its period and counts from now; no second entry is made.
  if (Timer* timer = FindTimer(queue, window, id)) {
    timer->elapseMs = elapseMs;
    timer->due = due;
  } else {
    queue.timers.push_back(Timer{window, id, elapseMs, due});
  }
  ++queue.generation;
  // A thread blocked until a later timer must wake to work out its next due time again.
  NotifyAll();
}

}  // namespace

// One call from SendToThread, shared by the waiting sender and the owner's queue. It goes from
// Waiting to Running to Done, or to Failed when the queue is destroyed first. Whoever drops the
// last reference deletes it, so a sender may give up while the handler still runs.
struct SentMessage : SystemAllocated {
  enum class State : uint8_t { Waiting, Running, Done, Failed };
  SentMessageHandler handler;
  void* window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  intptr_t result = 0;
  State state = State::Waiting;
  uint32_t references = 2;  // the sender and the owner's queue
};

namespace {

// The count is a plain integer, so the kernel lock must be held.
void Unreference(SentMessage* sent) {
  if (--sent->references == 0) delete sent;
}

// Runs the messages other threads sent to this queue's thread. Kernel lock held; let go around each
// handler, which may send, post and wait itself.
void ServeSentMessages(KernelGuard& guard, MessageQueue& queue) {
  while (!queue.sent.empty()) {
    SentMessage* sent = queue.sent.front();
    // Taken off before the handler runs, because a handler that waits or pumps may enter this loop
    // again and must not meet the same message.
    queue.sent.pop_front();
    // From here a sender that times out can no longer withdraw the message.
    sent->state = SentMessage::State::Running;
    guard.Unlock();
    intptr_t result = sent->handler(sent->window, sent->message, sent->wParam, sent->lParam);
    guard.Lock();
    // The sender may have given up by now; the queue's reference keeps the message valid for these
    // writes.
    sent->result = result;
    sent->state = SentMessage::State::Done;
    Unreference(sent);
    NotifyAll();
  }
}

// Takes (or looks at) the next message in queue order; with `block`, waits until there is one.
bool Retrieve(Message* out, void* window, uint32_t filterMin, uint32_t filterMax, bool remove, bool block) {
  KernelGuard guard;
  MessageQueue& queue = CurrentQueue();
  for (;;) {
    ServeSentMessages(guard, queue);
    // Cleared even if the filter then rejects everything, so a later message wait wakes only for
    // input that arrives after this look.
    queue.newInput = 0;
    // Only timers read the time of the look; without any, the clock is not read at all.
    if (!queue.timers.empty()) queue.lastLook = NowMs();

    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
      if (!Accepts(*it, window, filterMin, filterMax)) continue;
      *out = *it;
      if (remove) {
        if (it == queue.posted.begin())
          queue.posted.pop_front();
        else
          queue.posted.erase(it);
      }
      return true;
    }
    for (auto it = queue.input.begin(); it != queue.input.end(); ++it) {
      if (!Accepts(*it, window, filterMin, filterMax)) continue;
      *out = *it;
      if (remove) queue.input.erase(it);
      return true;
    }
    // Reached only when no posted or input message matches, so those are delivered before the
    // quit. The filters are not asked, and a look without removal leaves the quit pending.
    if (queue.quitPending) {
      *out = Message{nullptr, WM_QUIT, uintptr_t(intptr_t(queue.quitCode)), 0, GetTickCount()};
      if (remove) queue.quitPending = false;
      return true;
    }
    if (!queue.sources.empty()) {
      // Sources run without the lock; only this thread changes the list.
      uint64_t generation = queue.generation;
      guard.Unlock();
      for (size_t i = 0; i < queue.sources.size(); ++i) {
        if (queue.sources[i]->Synthesize(out, window, filterMin, filterMax, remove)) return true;
      }
      guard.Lock();
      // Something arrived while the lock was off. Starting over lets it go ahead of the timers and
      // keeps Block from sleeping past a notification already given.
      if (queue.generation != generation) continue;
    }

    Timer* due = nullptr;
    uint64_t nextDue = kNoDeadline;
    uint64_t now = 0;
    if (!queue.timers.empty() && InRange(WM_TIMER, filterMin, filterMax)) {
      now = NowMs();
      for (Timer& timer : queue.timers) {
        if (window != nullptr && timer.window != window) continue;
        if (timer.due <= now) {
          // The timer longest overdue goes first, so one with a short period cannot starve the
          // others.
          if (due == nullptr || timer.due < due->due) due = &timer;
        } else {
          // The nearest future timer sets how long Block may sleep; with none, it stays
          // kNoDeadline.
          nextDue = std::min(nextDue, timer.due);
        }
      }
    }
    if (due != nullptr) {
      *out = Message{due->window, WM_TIMER, due->id, 0, uint32_t(now & 0xFFFFFFFFu)};
      // One WM_TIMER however many periods passed; the next period counts from now.
      if (remove) due->due = now + due->elapseMs;
      return true;
    }
    if (!block) return false;
    Block(nextDue, false);
  }
}

}  // namespace

// Fails the messages not yet begun, so their senders stop waiting. Each sender still holds its own
// reference and reads the state before dropping it.
MessageQueue::~MessageQueue() {
  for (SentMessage* sent : this->sent) {
    sent->state = SentMessage::State::Failed;
    Unreference(sent);
  }
  if (!this->sent.empty()) NotifyAll();
}

// Queues the call for the owner's thread and waits for its result. Returns false when that thread
// has no queue, is the caller's own, loses its queue before running the handler, or does not
// finish in time. After a time-out the handler may still run to its end if it had started.
bool SendToThread(ThreadId owner, SentMessageHandler handler, void* window, uint32_t message, uintptr_t wParam,
                  intptr_t lParam, uint32_t timeoutMs, intptr_t* result) {
  KernelGuard guard;
  MessageQueue* target = QueueOf(owner);
  if (target == nullptr || handler == nullptr) return false;
  MessageQueue& mine = CurrentQueue();
  if (target == &mine) return false;
  auto* sent = new SentMessage;
  sent->handler = handler;
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  target->sent.push_back(sent);
  ++target->generation;
  target->newInput |= QS_SENDMESSAGE;
  NotifyAll();

  uint64_t epoch = ClockEpoch();
  uint64_t deadline = timeoutMs == INFINITE ? kNoDeadline : NowMs() + timeoutMs;
  for (;;) {
    if (sent->state == SentMessage::State::Done || sent->state == SentMessage::State::Failed) break;
    // Serves the caller's own sent messages while it waits; otherwise two threads sending to each
    // other would both block. The state is checked again afterwards, as the lock was let go.
    if (!mine.sent.empty()) {
      ServeSentMessages(guard, mine);
      continue;
    }
    if (ClockEpoch() != epoch) {
      // The clock was switched: the time-out starts again on the new one.
      epoch = ClockEpoch();
      if (deadline != kNoDeadline) deadline = NowMs() + timeoutMs;
    }
    // Tested after the state, so a result that is already there wins over an expired deadline.
    if (deadline != kNoDeadline && NowMs() >= deadline) {
      if (sent->state == SentMessage::State::Waiting) {
        // Still queued: withdrawn, so the owner never sees it. The owner is alive, since its queue
        // would have failed the message when it went.
        if (MessageQueue* queue = QueueOf(owner)) {
          auto& list = queue->sent;
          auto it = std::find(list.begin(), list.end(), sent);
          if (it != list.end()) {
            list.erase(it);
            // The queue's reference, which the owner will now never drop; the sender's own goes
            // below and deletes the message.
            Unreference(sent);
          }
        }
      }
      Unreference(sent);
      return false;
    }
    Block(deadline, false);
  }
  // State and result are read before Unreference, which may delete the message.
  bool done = sent->state == SentMessage::State::Done;
  if (done && result != nullptr) *result = sent->result;
  Unreference(sent);
  return done;
}

// Makes the queue on the thread's first use. Until then QueueOf gives null for that thread, and
// posts to it fail.
MessageQueue& CurrentQueue() {
  ThreadObject* thread = CurrentThread();
  if (thread->queue == nullptr) thread->queue = std::make_unique<MessageQueue>();
  return *thread->queue;
}

MessageQueue* QueueOf(ThreadId thread) {
  auto& threads = LiveThreads();
  auto it = threads.find(thread);
  return it != threads.end() ? it->second->queue.get() : nullptr;
}

// Tells whether something in wakeMask arrived since the last look, and lowers *nextWake to the
// first timer still to come. With lastLook 1000 and now 1200, a timer due at 900 is old, one due
// at 1100 returns true, and one due at 1300 sets *nextWake.
bool HasNewInput(const MessageQueue& queue, uint32_t wakeMask, uint64_t now, uint64_t* nextWake) {
  if ((queue.newInput & wakeMask) != 0) return true;
  if ((wakeMask & QS_TIMER) == 0) return false;
  for (const Timer& timer : queue.timers) {
    if (timer.due <= queue.lastLook) continue;  // due already when the thread last looked
    if (timer.due <= now) return true;
    *nextWake = std::min(*nextWake, timer.due);
  }
  return false;
}

// Gives every timer a full period from the current time, since due times taken from another clock
// mean nothing on this one. lastLook goes to 0 for the same reason. It takes no guard itself, so
// the caller must hold the kernel lock.
void RestartAllTimers() {
  uint64_t now = NowMs();
  for (auto& [id, thread] : LiveThreads()) {
    if (thread->queue == nullptr) continue;
    thread->queue->lastLook = 0;
    for (Timer& timer : thread->queue->timers) timer.due = now + timer.elapseMs;
  }
}

// The queue keeps only the pointer, so a source must be removed before it is destroyed.
void AddMessageSource(MessageSource* source) {
  if (source == nullptr) return;
  KernelGuard guard;
  CurrentQueue().sources.push_back(source);
}

// Acts on the calling thread's queue, so it must run on the thread that added the source.
void RemoveMessageSource(MessageSource* source) {
  KernelGuard guard;
  auto& sources = CurrentQueue().sources;
  sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

// Tells the owner that a source may have something to give; the raised generation makes a Retrieve
// in progress ask the sources again.
bool NotifyMessageSource(ThreadId owner) {
  KernelGuard guard;
  MessageQueue* queue = QueueOf(owner);
  if (queue == nullptr) return false;
  ++queue->generation;
  queue->newInput |= QS_PAINT;
  NotifyAll();
  return true;
}

bool PostWindowMessage(ThreadId owner, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  KernelGuard guard;
  MessageQueue* queue = QueueOf(owner);
  if (queue == nullptr) return false;
  Post(*queue, window, message, wParam, lParam);
  return true;
}

bool PostInputMessage(ThreadId owner, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                      uint32_t kind) {
  KernelGuard guard;
  MessageQueue* queue = QueueOf(owner);
  if (queue == nullptr) return false;
  Message m{window, message, wParam, lParam, GetTickCount()};
  auto& input = queue->input;
  // Only neighbouring moves over one window merge, into the newest position and time. Move, button
  // press, move stays three messages, so the press keeps its place in the order.
  if (message == WM_MOUSEMOVE && !input.empty() && input.back().message == WM_MOUSEMOVE &&
      input.back().window == window) {
    input.back() = m;
  } else {
    input.push_back(m);
  }
  ++queue->generation;
  queue->newInput |= kind;
  NotifyAll();
  return true;
}

bool SetWindowTimer(ThreadId owner, void* window, uintptr_t id, uint32_t elapseMs) {
  // A null window marks a thread timer, which only SetTimer and KillTimer handle.
  if (window == nullptr) return false;
  KernelGuard guard;
  MessageQueue* queue = QueueOf(owner);
  if (queue == nullptr) return false;
  StartTimer(*queue, window, id, elapseMs);
  return true;
}

bool KillWindowTimer(ThreadId owner, void* window, uintptr_t id) {
  if (window == nullptr) return false;
  KernelGuard guard;
  MessageQueue* queue = QueueOf(owner);
  if (queue == nullptr) return false;
  Timer* timer = FindTimer(*queue, window, id);
  if (timer == nullptr) return false;
  // The pointer's distance from data() is the index to erase. Nobody is notified: a sleeper wakes
  // at the old due time at worst, finds nothing and blocks again.
  queue->timers.erase(queue->timers.begin() + (timer - queue->timers.data()));
  return true;
}

// Drops the window's timers, posted messages and input, so that none is delivered for it later.
// Messages with a null window belong to the thread and stay, and calls in the sent list are not
// touched.
void ForgetWindow(ThreadId owner, void* window) {
  if (window == nullptr) return;
  KernelGuard guard;
  MessageQueue* queue = QueueOf(owner);
  if (queue == nullptr) return;
  auto& timers = queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
               timers.end());
  for (auto* list : {&queue->posted, &queue->input}) {
    list->erase(std::remove_if(list->begin(), list->end(), [&](const Message& m) { return m.window == window; }),
                list->end());
  }
}

}  // namespace detail

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  detail::KernelGuard guard;
  detail::MessageQueue* queue = detail::QueueOf(thread);
  if (queue == nullptr) return false;
  detail::Post(*queue, nullptr, message, wParam, lParam);
  return true;
}

// Sets a flag instead of queuing a message, so a second call before the quit is read just replaces
// the exit code. No notification is needed, as only the calling thread reads this queue.
void PostQuitMessage(int exitCode) {
  detail::KernelGuard guard;
  detail::MessageQueue& queue = detail::CurrentQueue();
  queue.quitPending = true;
  queue.quitCode = exitCode;
  ++queue.generation;
  queue.newInput |= detail::kQueueStatePosted;
}

// Returns 0 for WM_QUIT, 1 for any other message and -1 for a null out, so a loop that tests only
// for non-zero would run on after -1.
int GetMessage(Message* out, void* window, uint32_t filterMin, uint32_t filterMax) {
  if (out == nullptr) return -1;
  detail::Retrieve(out, window, filterMin, filterMax, true, true);
  return out->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(Message* out, void* window, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags) {
  if (out == nullptr) return false;
  return detail::Retrieve(out, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false);
}

uintptr_t SetTimer(uintptr_t id, uint32_t elapseMs) {
  detail::KernelGuard guard;
  detail::MessageQueue& queue = detail::CurrentQueue();
  // Only an id that already names one of this thread's timers is kept, and that timer restarts.
  // Callers must use the returned id, which can differ from the one passed.
  if (id == 0 || detail::FindTimer(queue, nullptr, id) == nullptr) {
    // A new thread timer always gets a new id, so it cannot restart a timer it does not know.
    do {
      // Skips 0, which the counter meets when it wraps round, and ids still in use.
      id = detail::g_nextTimerId++;
    } while (id == 0 || detail::FindTimer(queue, nullptr, id) != nullptr);
  }
  detail::StartTimer(queue, nullptr, id, elapseMs);
  return id;
}

bool KillTimer(uintptr_t id) {
  detail::KernelGuard guard;
  detail::MessageQueue& queue = detail::CurrentQueue();
  detail::Timer* timer = detail::FindTimer(queue, nullptr, id);
  if (timer == nullptr) return false;
  queue.timers.erase(queue.timers.begin() + (timer - queue.timers.data()));
  return true;
}

}  // namespace platform
