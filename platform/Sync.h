// Events, owner-tracking recursive mutexes, and waits on one or many objects (events, mutexes,
// threads) or on "objects or a queued message". Semantics follow the Windows kernel objects the rest of
// the system was designed against.
#pragma once
#include <cstdint>
#include "platform/Handle.h"

namespace platform {

// An event: manual reset (stays signalled until ResetEvent) or automatic reset (a satisfied wait
// resets it, releasing exactly one waiter).
Handle CreateEvent(bool manualReset, bool initiallySignalled);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// A recursive mutex owned by one thread at a time. ReleaseMutex by a thread that does not hold it
// fails and changes nothing. A mutex whose owner thread ends is abandoned: the next wait gets it with
// WAIT_ABANDONED_0 + index.
Handle CreateMutex(bool initiallyOwned);
bool ReleaseMutex(Handle mutex);

// A mutex shared by every process of this user under the given name (the single-instance lock).
// *alreadyExisted tells whether another holder had created it. Null when it cannot be made.
Handle CreateNamedMutex(const char* name, bool initiallyOwned, bool* alreadyExisted);

// Waits until the object is signalled (event set, mutex free or owned by the caller, thread ended) or
// the time-out passes. Returns WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT or WAIT_FAILED.
uint32_t WaitForSingleObject(Handle object, uint32_t timeoutMs);

// Waits on up to 64 objects. With waitAll false, the result is WAIT_OBJECT_0 + the lowest index that
// is signalled (only that object is acquired); with waitAll true, all are acquired at once.
uint32_t WaitForMultipleObjects(uint32_t count, const Handle* objects, bool waitAll, uint32_t timeoutMs);

// As WaitForMultipleObjects (any), but also ends with WAIT_OBJECT_0 + count when a message arrives in
// the calling thread's queue that it has not yet looked at (Windows' input-idle semantics: messages
// already seen by a get or peek do not count). wakeMask is accepted for its queue-state bits.
uint32_t MsgWaitForMultipleObjects(uint32_t count, const Handle* objects, bool waitAll, uint32_t timeoutMs,
                                   uint32_t wakeMask);

constexpr uint32_t QS_ALLINPUT = 0x04FF;
constexpr uint32_t QS_POSTMESSAGE = 0x0008;
constexpr uint32_t QS_TIMER = 0x0010;

}  // namespace platform
