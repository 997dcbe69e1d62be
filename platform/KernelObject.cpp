// Events, owner-tracking recursive mutexes, and the waits on them, on threads and on the caller's queue.
#include <algorithm>

#include "platform/Sync.h"
#include "platform/detail/Kernel.h"

namespace platform {

namespace detail {

// Runs mutex ownership and waiting, with the public event, mutex and wait functions built on both.
// Each public call holds a KernelGuard while it touches an object. A wait looks at its objects,
// takes what is ready, and otherwise blocks and looks again. IsSignalled on a free mutex may
// already take the system lock, so a true answer must be followed by Acquire, which makes the
// caller owner, or by Settle, which gives the lock back. While owned, a mutex stays listed in its
// owner's ownedMutexes, so destruction must remove it there.
MutexObject::~MutexObject() {
  if (owner != nullptr) {
    auto& owned = owner->ownedMutexes;
    owned.erase(std::remove(owned.begin(), owned.end(), this), owned.end());
  }
}

bool MutexObject::IsSignalled(ThreadObject* self) {
  if (owner != nullptr) return owner == self;
  return TakeSystemLock();
}

// Only the first acquisition sets the owner and lists the mutex; repeats just raise count, so two
// Acquire calls need two Release calls. Returns true once after an Abandon, because the flag is
// cleared here.
bool MutexObject::Acquire(ThreadObject* self) {
  if (owner == nullptr) {
    owner = self;
    self->ownedMutexes.push_back(this);
  }
  ++count;
  bool wasAbandoned = abandoned;
  abandoned = false;
  return wasAbandoned;
}

// Undoes a successful IsSignalled that no Acquire followed. A mutex with an owner keeps its system
// lock, since that lock belongs to the ownership and not to the look.
void MutexObject::Settle() {
  if (owner == nullptr) ReleaseSystemLock();
}

bool MutexObject::Release(ThreadObject* self) {
  if (owner != self || count == 0) return false;
  // A count of 2 drops to 1 and the mutex stays owned. At 0 the list entry goes first, because it
  // is reached through owner, which is cleared next.
  if (--count == 0) {
    auto& owned = owner->ownedMutexes;
    owned.erase(std::remove(owned.begin(), owned.end(), this), owned.end());
    owner = nullptr;
    ReleaseSystemLock();
    NotifyAll();
  }
  return true;
}

// Drops ownership whatever the count was. The flag makes the next Acquire return true, which waits
// report as WAIT_ABANDONED_0 plus the index.
void MutexObject::Abandon() {
  owner = nullptr;
  count = 0;
  abandoned = true;
  ReleaseSystemLock();
}

namespace {

// One look at the objects (and the queue): a wait result, or WAIT_TIMEOUT when nothing is ready yet.
// *poll tells whether an object must be re-checked without a notification; *nextWake when an unseen
// timer of the queue falls due.
uint32_t CheckOnce(uint32_t count, KernelObject* const* objects, bool waitAll, ThreadObject* self,
                   const MessageQueue* queue, uint32_t wakeMask, bool* poll, uint64_t* nextWake) {
  *poll = false;
  *nextWake = kNoDeadline;
  // Checked for every object before any is taken, so a failed wait changes nothing.
  for (uint32_t i = 0; i < count; ++i) {
    if (objects[i]->WouldOverflow(self)) return WAIT_FAILED;
  }
  // The lowest ready index wins and only that object is taken: an abandoned mutex at index 2 gives
  // WAIT_ABANDONED_0 + 2. New input counts as one more object after the last.
  if (!waitAll) {
    for (uint32_t i = 0; i < count; ++i) {
      if (objects[i]->IsSignalled(self)) return (objects[i]->Acquire(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      *poll = *poll || objects[i]->NeedsPolling();
    }
    if (queue != nullptr && HasNewInput(*queue, wakeMask, NowMs(), nextWake)) return WAIT_OBJECT_0 + count;
    return WAIT_TIMEOUT;
  }
  // All at once: take nothing unless everything (and, for a message wait, new input) is there.
  uint32_t ready = 0;
  while (ready < count && objects[ready]->IsSignalled(self)) ++ready;
  bool inputReady = queue == nullptr || HasNewInput(*queue, wakeMask, NowMs(), nextWake);
  if (ready == count && inputReady) {
    uint32_t result = WAIT_OBJECT_0;
    for (uint32_t i = 0; i < count; ++i) {
      // Acquire stands first in the condition so that every object is taken, even after an
      // abandoned one has set the result. The first abandoned index is the one reported.
      if (objects[i]->Acquire(self) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
    }
    return result;
  }
  // Only the objects before the first unready one answered true, so only they may hold a system
  // lock to give back.
  for (uint32_t i = 0; i < ready; ++i) objects[i]->Settle();
  if (ready < count) *poll = objects[ready]->NeedsPolling();
  return WAIT_TIMEOUT;
}

}  // namespace

uint32_t WaitForObjects(uint32_t count, const Handle* handles, bool waitAll, uint32_t timeoutMs, bool withQueue,
                        uint32_t wakeMask) {
  constexpr uint32_t kMaximumObjects = 64;
  // No objects at all is valid only when the queue is waited on.
  if (count > kMaximumObjects || (count > 0 && handles == nullptr) || (count == 0 && !withQueue))
    return WAIT_FAILED;
  KernelGuard guard;
  KernelObject* objects[kMaximumObjects];
  for (uint32_t i = 0; i < count; ++i) {
    objects[i] = Lookup(handles[i]);
    if (objects[i] == nullptr) return WAIT_FAILED;
    // Waiting for all of one object twice is a caller error, as on Windows.
    if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i) return WAIT_FAILED;
  }
  ThreadObject* self = CurrentThread();
  MessageQueue* queue = withQueue ? &CurrentQueue() : nullptr;

  uint64_t epoch = ClockEpoch();
  // Taken once before the loop, so wake-ups that find nothing ready do not lengthen the wait.
  uint64_t deadline = timeoutMs == INFINITE ? kNoDeadline : NowMs() + timeoutMs;
  bool pinned = false;
  uint32_t result;
  for (;;) {
    bool poll;
    uint64_t nextWake;
    result = CheckOnce(count, objects, waitAll, self, queue, wakeMask, &poll, &nextWake);
    if (result != WAIT_TIMEOUT) break;
    // Times of two clocks cannot be compared, so after a switch the full time-out starts again on
    // the new one.
    if (ClockEpoch() != epoch) {
      epoch = ClockEpoch();
      if (deadline != kNoDeadline) deadline = NowMs() + timeoutMs;
    }
    // Tested after the look, so a time-out of 0 still gets one try.
    if (deadline != kNoDeadline && NowMs() >= deadline) break;
    if (!pinned) {
      // A blocked wait keeps its objects alive even when another thread closes their last handles.
      for (uint32_t i = 0; i < count; ++i) ++objects[i]->references;
      pinned = true;
    }
    // Wakes at the earlier time: with a deadline of 1500 and a queue timer due at 1200, it looks
    // again at 1200.
    Block(std::min(deadline, nextWake), poll);
  }
  if (pinned) {
    for (uint32_t i = 0; i < count; ++i) Release(objects[i]);
  }
  return result;
}

}  // namespace detail

Handle CreateEvent(bool manualReset, bool initiallySignalled) {
  detail::KernelGuard guard;
  return detail::Register(new detail::EventObject(manualReset, initiallySignalled));
}

bool SetEvent(Handle event) {
  detail::KernelGuard guard;
  auto* object = detail::LookupAs<detail::EventObject>(event, KernelObject::Kind::Event);
  if (object == nullptr) return false;
  // An event that is already set gives waiters nothing new, so they are not woken.
  if (!object->signalled) {
    object->signalled = true;
    detail::NotifyAll();
  }
  return true;
}

bool ResetEvent(Handle event) {
  detail::KernelGuard guard;
  auto* object = detail::LookupAs<detail::EventObject>(event, KernelObject::Kind::Event);
  if (object == nullptr) return false;
  object->signalled = false;
  return true;
}

Handle CreateMutex(bool initiallyOwned) {
  detail::KernelGuard guard;
  auto* mutex = new detail::MutexObject;
  // Owned before it is registered and under the same guard, so no other thread can take it first.
  if (initiallyOwned) mutex->Acquire(detail::CurrentThread());
  return detail::Register(mutex);
}

bool ReleaseMutex(Handle mutex) {
  detail::KernelGuard guard;
  auto* object = detail::LookupAs<detail::MutexObject>(mutex, KernelObject::Kind::Mutex);
  return object != nullptr && object->Release(detail::CurrentThread());
}

uint32_t WaitForSingleObject(Handle object, uint32_t timeoutMs) {
  {
    // Most waits find the object ready: take it without the set-up of a blocking wait.
    detail::KernelGuard guard;
    KernelObject* ready = detail::Lookup(object);
    if (ready == nullptr) return WAIT_FAILED;
    detail::ThreadObject* self = detail::CurrentThread();
    if (ready->WouldOverflow(self)) return WAIT_FAILED;
    if (ready->IsSignalled(self)) return ready->Acquire(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    if (timeoutMs == 0) return WAIT_TIMEOUT;
  }
  // The guard was let go above, so the handle is looked up and the object checked afresh.
  return detail::WaitForObjects(1, &object, false, timeoutMs, false, 0);
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* objects, bool waitAll, uint32_t timeoutMs) {
  if (count == 0) return WAIT_FAILED;
  return detail::WaitForObjects(count, objects, waitAll, timeoutMs, false, 0);
}

// A count of 0 waits for input alone. WAIT_OBJECT_0 + count means input; lower indices name
// objects.
uint32_t MsgWaitForMultipleObjects(uint32_t count, const Handle* objects, bool waitAll, uint32_t timeoutMs,
                                   uint32_t wakeMask) {
  return detail::WaitForObjects(count, objects, waitAll, timeoutMs, true, wakeMask);
}

}  // namespace platform
