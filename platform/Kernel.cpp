// The kernel lock, the broadcast that blocked callers sleep on, and the table of live handles.
#include "platform/detail/Kernel.h"

#include <time.h>

#include <cerrno>

#include "platform/Clock.h"

namespace platform::detail {

namespace {

// A waiter that must watch something outside this process re-checks it this often.
constexpr uint64_t kPollIntervalMs = 20;

struct KernelState {
  pthread_mutex_t mutex;
  pthread_cond_t changed;         // broadcast on every state change
  pthread_cond_t blockedChanged;  // signalled when a caller blocks, for WaitUntilThreadsBlocked
  uint64_t notifyGeneration = 0;
  uint32_t blocked = 0;  // callers blocked since the last broadcast
  uint32_t observers = 0;
  std::unordered_set<KernelObject*> objects;
  std::unordered_map<ThreadId, ThreadObject*> threads;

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

KernelGuard::KernelGuard() { pthread_mutex_lock(&State().mutex); }

KernelGuard::~KernelGuard() {
  if (locked_) pthread_mutex_unlock(&State().mutex);
}

void KernelGuard::Unlock() {
  locked_ = false;
  pthread_mutex_unlock(&State().mutex);
}

void KernelGuard::Lock() {
  pthread_mutex_lock(&State().mutex);
  locked_ = true;
}

void NotifyAll() {
  KernelState& s = State();
  ++s.notifyGeneration;
  s.blocked = 0;
  pthread_cond_broadcast(&s.changed);
}

void Block(uint64_t deadline, bool poll) {
  KernelState& s = State();
  uint64_t generation = s.notifyGeneration;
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
  if (timed)
    pthread_cond_timedwait(&s.changed, &s.mutex, &until);
  else
    pthread_cond_wait(&s.changed, &s.mutex);
  // A broadcast already cleared the count; a time-out or a spurious wake-up did not.
  if (s.notifyGeneration == generation && s.blocked > 0) --s.blocked;
}

std::unordered_set<KernelObject*>& LiveObjects() { return State().objects; }
std::unordered_map<ThreadId, ThreadObject*>& LiveThreads() { return State().threads; }

Handle Register(KernelObject* object) {
  State().objects.insert(object);
  return object;
}

KernelObject* Lookup(Handle handle) {
  if (handle == nullptr) return nullptr;
  auto& objects = State().objects;
  return objects.find(handle) != objects.end() ? handle : nullptr;
}

void Release(KernelObject* object) {
  if (--object->references != 0) return;
  State().objects.erase(object);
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

}  // namespace platform
