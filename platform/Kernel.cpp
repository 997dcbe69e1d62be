// The kernel lock, the broadcast that blocked callers sleep on, and the table of live handles.
#include "platform/detail/Kernel.h"

#include <time.h>

#include <cerrno>

#include "platform/Clock.h"

namespace platform::detail {

namespace {

// A waiter that must watch something outside this process re-checks it this often.
constexpr uint64_t kPollIntervalMs = 20;

// The set of live objects: open addressing over pointer values (0 empty, 1 removed), since every
// call with a handle looks it up.
class PointerSet {
 public:
  bool Contains(uintptr_t key) const {
    if (slots_.empty()) return false;
    for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == key) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }
  void Insert(uintptr_t key) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Rehash();
    size_t i = Home(key);
    while (slots_[i] != kEmpty && slots_[i] != kRemoved) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i] == kEmpty) ++used_;
    slots_[i] = key;
    ++live_;
  }
  void Erase(uintptr_t key) {
    if (slots_.empty()) return;
    for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == kEmpty) return;
      if (slots_[i] == key) {
        slots_[i] = kRemoved;
        --live_;
        return;
      }
    }
  }

 private:
  static constexpr uintptr_t kEmpty = 0, kRemoved = 1;
  size_t Home(uintptr_t key) const { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15u) >> shift_); }
  void Rehash() {
    size_t capacity = 16;
    while (live_ * 2 >= capacity) capacity *= 2;
    SystemVector<uintptr_t> old(capacity, kEmpty);
    old.swap(slots_);
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    used_ = live_ = 0;
    for (uintptr_t key : old) {
      if (key != kEmpty && key != kRemoved) Insert(key);
    }
  }
  SystemVector<uintptr_t> slots_;
  size_t used_ = 0;  // slots not empty (live or removed)
  size_t live_ = 0;
  int shift_ = 64;
};

struct KernelState : SystemAllocated {
  pthread_mutex_t mutex;
  pthread_cond_t changed;         // broadcast on every state change
  pthread_cond_t blockedChanged;  // signalled when a caller blocks, for WaitUntilThreadsBlocked
  uint64_t notifyGeneration = 0;
  bool broadcastPending = false;  // a change waits to be broadcast when the lock is let go
  uint32_t blocked = 0;   // callers blocked since the last broadcast
  uint32_t sleepers = 0;  // callers inside the condition wait now
  uint32_t observers = 0;
  PointerSet objects;
  SystemUnorderedMap<ThreadId, ThreadObject*> threads;

  KernelState() {
    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    pthread_mutexattr_settype(&mutexAttributes, PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&mutex, &mutexAttributes);
    pthread_mutexattr_destroy(&mutexAttributes);
    pthread_condattr_t conditionAttributes;
    pthread_condattr_init(&conditionAttributes);
    pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &conditionAttributes);
    pthread_cond_init(&blockedChanged, &conditionAttributes);
    pthread_condattr_destroy(&conditionAttributes);
  }
};

// Never destroyed: threads may still run, and thread-exit hooks still come, while statics go away.
KernelState& State() {
  static KernelState* state = new KernelState;
  return *state;
}

timespec MonotonicAfter(uint64_t ms) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t nanoseconds = uint64_t(now.tv_nsec) + (ms % 1000) * 1000000u;
  timespec at;
  at.tv_sec = now.tv_sec + time_t(ms / 1000) + time_t(nanoseconds / 1000000000u);
  at.tv_nsec = long(nanoseconds % 1000000000u);
  return at;
}

timespec MonotonicAt(uint64_t ms) {
  timespec at;
  at.tv_sec = time_t(ms / 1000);
  at.tv_nsec = long((ms % 1000) * 1000000u);
  return at;
}

bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

namespace {

// Lets the lock go, then wakes the blocked callers when something changed: woken after the unlock,
// they do not run straight into the lock still held.
void UnlockAndBroadcast() {
  KernelState& s = State();
  bool broadcast = s.broadcastPending && s.sleepers != 0;
  s.broadcastPending = false;
  pthread_mutex_unlock(&s.mutex);
  if (broadcast) pthread_cond_broadcast(&s.changed);
}

}  // namespace

KernelGuard::KernelGuard() { pthread_mutex_lock(&State().mutex); }

KernelGuard::~KernelGuard() {
  if (locked_) UnlockAndBroadcast();
}

void KernelGuard::Unlock() {
  locked_ = false;
  UnlockAndBroadcast();
}

void KernelGuard::Lock() {
  pthread_mutex_lock(&State().mutex);
  locked_ = true;
}

void NotifyAll() {
  KernelState& s = State();
  ++s.notifyGeneration;
  s.blocked = 0;
  s.broadcastPending = true;
}

void Block(uint64_t deadline, bool poll) {
  KernelState& s = State();
  if (s.broadcastPending) {
    // This caller changed something before blocking: the others learn it now.
    s.broadcastPending = false;
    if (s.sleepers != 0) pthread_cond_broadcast(&s.changed);
  }
  uint64_t generation = s.notifyGeneration;
  CurrentThread()->watched = true;
  ++s.blocked;
  if (s.observers != 0) pthread_cond_broadcast(&s.blockedChanged);
  bool timed = false;
  timespec until{};
  if (deadline != kNoDeadline && !IsFakeClockEnabled()) {
    until = MonotonicAt(deadline);
    timed = true;
  }
  if (poll) {
    timespec soon = MonotonicAfter(kPollIntervalMs);
    if (!timed || Earlier(soon, until)) until = soon;
    timed = true;
  }
  ++s.sleepers;
  if (timed)
    pthread_cond_timedwait(&s.changed, &s.mutex, &until);
  else
    pthread_cond_wait(&s.changed, &s.mutex);
  --s.sleepers;
  // A broadcast already cleared the count; a time-out or a spurious wake-up did not.
  if (s.notifyGeneration == generation && s.blocked > 0) --s.blocked;
}

SystemUnorderedMap<ThreadId, ThreadObject*>& LiveThreads() { return State().threads; }

Handle Register(KernelObject* object) {
  State().objects.Insert(reinterpret_cast<uintptr_t>(object));
  return object;
}

void Unregister(KernelObject* object) { State().objects.Erase(reinterpret_cast<uintptr_t>(object)); }

KernelObject* Lookup(Handle handle) {
  if (handle == nullptr) return nullptr;
  return State().objects.Contains(reinterpret_cast<uintptr_t>(handle)) ? handle : nullptr;
}

void Release(KernelObject* object) {
  if (--object->references != 0) return;
  Unregister(object);
  delete object;
}

}  // namespace platform::detail

namespace platform {

bool CloseHandle(Handle handle) {
  detail::KernelGuard guard;
  KernelObject* object = detail::Lookup(handle);
  if (object == nullptr) return false;
  detail::Release(object);
  return true;
}

Handle DuplicateHandle(Handle handle) {
  detail::KernelGuard guard;
  KernelObject* object = detail::Lookup(handle);
  if (object == nullptr || object->references == UINT32_MAX) return nullptr;
  ++object->references;
  return object;
}

bool WaitUntilThreadsBlocked(uint32_t count, uint32_t realTimeoutMs) {
  detail::KernelGuard guard;
  detail::KernelState& s = detail::State();
  timespec until = detail::MonotonicAfter(realTimeoutMs);
  ++s.observers;
  while (s.blocked < count) {
    if (pthread_cond_timedwait(&s.blockedChanged, &s.mutex, &until) == ETIMEDOUT) break;
  }
  --s.observers;
  return s.blocked >= count;
}

bool WaitUntilIdle(uint32_t realTimeoutMs) {
  detail::KernelGuard guard;
  detail::KernelState& s = detail::State();
  const detail::ThreadObject* self = detail::CurrentThread();
  const timespec until = detail::MonotonicAfter(realTimeoutMs);
  ++s.observers;
  bool idle = false;
  for (;;) {
    uint32_t waiters = 0;
    for (const auto& [id, thread] : s.threads) waiters += thread != self && thread->watched ? 1 : 0;
    idle = s.blocked >= waiters;
    if (idle) break;
    // A thread that ends signals nothing here: look again soon whatever happens.
    timespec soon = detail::MonotonicAfter(2);
    if (!detail::Earlier(soon, until)) soon = until;
    if (pthread_cond_timedwait(&s.blockedChanged, &s.mutex, &soon) == ETIMEDOUT && !detail::Earlier(soon, until)) {
      break;
    }
  }
  --s.observers;
  return idle;
}

}  // namespace platform
