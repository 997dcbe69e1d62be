// The state behind threads, message queues, kernel objects, timers and the clock, shared by the
// platform's own sources (not included outside platform/).
//
// Every object, every queue and the fake clock are guarded by one process-wide lock, and every blocked
// caller (a wait, GetMessage, a fake-clock Sleep, a suspended thread) sleeps on one condition variable
// that each state change broadcasts on. The system has few threads; one lock makes multi-object waits
// atomic and the fake clock race-free by construction.
#pragma once
#include <pthread.h>

#include <cstdint>
#include <memory>

#include "platform/Handle.h"
#include "platform/SystemAllocator.h"
#include "platform/Thread.h"

namespace platform {

namespace detail {
class ThreadObject;
class MessageSource;
}  // namespace detail

// Everything a Handle points at. The reference count and all state are guarded by the kernel lock.
class KernelObject : public SystemAllocated {
 public:
  enum class Kind : uint8_t { Event, Mutex, Thread };

  explicit KernelObject(Kind kind) : kind(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  // True when a wait by `self` would be satisfied now. May take a resource that Acquire then keeps
  // and Settle gives back (the file lock of a named mutex).
  virtual bool IsSignalled(detail::ThreadObject* self) = 0;
  // Takes the object for `self` after IsSignalled said yes; true when it was an abandoned mutex.
  virtual bool Acquire(detail::ThreadObject* self) { return false; }
  // Called after IsSignalled said yes but the wait did not take the object.
  virtual void Settle() {}
  // True when taking the object for `self` once more would overflow a count.
  virtual bool WouldOverflow(detail::ThreadObject* self) const { return false; }
  // True when the last check found the object held by another process, whose release no
  // notification in this process announces.
  virtual bool NeedsPolling() const { return false; }

  const Kind kind;
  uint32_t references = 1;
};

namespace detail {

constexpr uint64_t kNoDeadline = UINT64_MAX;

// Holds the kernel lock for its scope (Unlock and Lock let a caller step out and back in).
class KernelGuard {
 public:
  KernelGuard();
  ~KernelGuard();
  KernelGuard(const KernelGuard&) = delete;
  KernelGuard& operator=(const KernelGuard&) = delete;
  void Unlock();
  void Lock();

 private:
  bool locked_ = true;
};

// Wakes every blocked caller so that it checks its condition again. Kernel lock held.
void NotifyAll();

// Blocks the caller (kernel lock held, released while blocked) until a NotifyAll, or until `deadline`
// (milliseconds of NowMs) passes on the real clock. With the fake clock on, only NotifyAll wakes it
// (AdvanceFakeClock notifies). With `poll`, it also wakes within a short real interval.
void Block(uint64_t deadline, bool poll);

// The clock in milliseconds, 64 bits wide (GetTickCount is its low 32 bits): CLOCK_MONOTONIC, or the
// fake clock while it is on.
uint64_t NowMs();
// Changes whenever the fake clock is switched on or off: a time-out measured on the other clock
// starts again. Kernel lock held.
uint64_t ClockEpoch();

// A thread timer or a window timer.
struct Timer {
  void* window;
  uintptr_t id;
  uint32_t elapseMs;
  uint64_t due;
};

struct SentMessage;

// A thread's message queue.
struct MessageQueue : SystemAllocated {
  MessageQueue() = default;
  // Messages still sent to it fail: their senders stop waiting.
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  SystemDeque<SentMessage*> sent;  // sent from other threads, served before anything else
  SystemDeque<Message> posted;
  SystemDeque<Message> input;  // keyboard and mouse messages, handed out after the posted ones
  bool quitPending = false;
  int32_t quitCode = 0;
  SystemVector<Timer> timers;
  SystemVector<MessageSource*> sources;  // changed only on the owning thread
  uint64_t generation = 0;              // counts changes that a blocked get must look at
  uint32_t newInput = 0;                // QS_ bits of input that came since the thread last looked
  uint64_t lastLook = 0;                // NowMs when the thread last looked (timers due before are seen)
};

// A thread: the object behind a thread handle, and the record of every thread that uses the platform
// (threads not made by CreateThread get one that no handle reaches).
class ThreadObject : public KernelObject {
 public:
  ThreadObject() : KernelObject(Kind::Thread) {}
  bool IsSignalled(ThreadObject*) override { return ended; }

  ThreadId id = 0;
  bool ended = false;
  uint32_t exitCode = STILL_ACTIVE;
  uint32_t suspendCount = 0;
  // WaitUntilIdle counts it: made by CreateThread, the one that switched the fake clock on, or any
  // other once it has waited in the kernel.
  bool watched = false;
  SystemVector<class MutexObject*> ownedMutexes;
  std::unique_ptr<MessageQueue> queue;  // null until the thread's first queue call
};

class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool signalled)
      : KernelObject(Kind::Event), manualReset(manualReset), signalled(signalled) {}
  bool IsSignalled(ThreadObject*) override { return signalled; }
  bool Acquire(ThreadObject*) override {
    if (!manualReset) signalled = false;
    return false;
  }

  const bool manualReset;
  bool signalled;
};

// An owner-tracking recursive mutex. Derived classes add a lock held while any thread of this
// process owns it (the named mutex's file lock).
class MutexObject : public KernelObject {
 public:
  MutexObject() : KernelObject(Kind::Mutex) {}
  ~MutexObject() override;
  bool IsSignalled(ThreadObject* self) override;
  bool Acquire(ThreadObject* self) override;
  void Settle() override;
  bool WouldOverflow(ThreadObject* self) const override { return owner == self && count == UINT32_MAX; }

  // One release by `self`; false when `self` does not own it.
  bool Release(ThreadObject* self);
  // The owner ended: the mutex is free and its next taker learns that it was abandoned.
  void Abandon();

  ThreadObject* owner = nullptr;
  uint32_t count = 0;
  bool abandoned = false;

 protected:
  // Takes the lock beyond this process for a free mutex; false when another process holds it.
  virtual bool TakeSystemLock() { return true; }
  virtual void ReleaseSystemLock() {}
};

// The live threads by id. Kernel lock held.
SystemUnorderedMap<ThreadId, ThreadObject*>& LiveThreads();

// Registers a new object as a handle and returns it; Unregister takes it out again (before it is
// deleted). Kernel lock held.
Handle Register(KernelObject* object);
void Unregister(KernelObject* object);
// The object behind a handle, or null when the handle names no live object (or one of another kind).
KernelObject* Lookup(Handle handle);
template <class T>
T* LookupAs(Handle handle, KernelObject::Kind kind) {
  KernelObject* object = Lookup(handle);
  return object != nullptr && object->kind == kind ? static_cast<T*>(object) : nullptr;
}
// Drops one reference; the object goes at zero. Kernel lock held.
void Release(KernelObject* object);

// The calling thread's record, made on first use for threads not made by CreateThread. Kernel lock held.
ThreadObject* CurrentThread();
// The calling thread's queue, made on its first queue call. Kernel lock held.
MessageQueue& CurrentQueue();
// A thread's queue by id, or null when it has none (or no such thread lives). Kernel lock held.
MessageQueue* QueueOf(ThreadId thread);

// Whether the queue holds input of the wakeMask kinds that its thread has not looked at yet; else
// *nextWake gets the time at which an unseen timer falls due (kNoDeadline for none). Kernel lock held.
bool HasNewInput(const MessageQueue& queue, uint32_t wakeMask, uint64_t now, uint64_t* nextWake);

// Restarts every timer of every queue from now (the clock was switched). Kernel lock held.
void RestartAllTimers();

// The shared body of every wait: objects (any or all), optionally the caller's queue. Kernel lock not held.
uint32_t WaitForObjects(uint32_t count, const Handle* handles, bool waitAll, uint32_t timeoutMs, bool withQueue,
                        uint32_t wakeMask);

}  // namespace detail
}  // namespace platform
