// Events, owner-tracking recursive mutexes, and waits on one or many objects (events, mutexes,
// threads) or on "objects or a queued message". Semantics follow the Windows kernel objects the rest of
// the system was designed against.
#pragma once
#include <cstdint>
#include "platform/Handle.h"

namespace platform {

// An event: manual reset (stays signalled until ResetEvent) or automatic reset (a satisfied wait
// resets it, releasing exactly one waiter). Set, reset and release return false for a handle that
// names no object of their kind.
Handle CreateEvent(bool manualReset, bool initiallySignalled);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// A recursive mutex owned by one thread at a time. ReleaseMutex by a thread that does not hold it
// fails and changes nothing. A mutex whose owner thread ends is abandoned: the next wait gets it with
// WAIT_ABANDONED_0 + index (and then owns it as usual).
Handle CreateMutex(bool initiallyOwned);
bool ReleaseMutex(Handle mutex);

// A mutex shared by every process of this user under the given name (code page 932, any bytes; the
// single-instance lock). While a thread of this process owns it, the process holds an exclusive
// flock on a lock file named after it under $XDG_RUNTIME_DIR (else /tmp/halvet-<uid>, which must be
// ours and private). *alreadyExisted (optional) is true when another process holds it, or when this
// process had already made it (the same object is returned, and initiallyOwned is ignored, as on
// Windows). With initiallyOwned, the caller owns it unless another process holds it. A wait for it
// while another process holds it re-checks every 20 ms. Null when the lock file cannot be made.
Handle CreateNamedMutex(const char* name, bool initiallyOwned, bool* alreadyExisted);

// Waits until the object is signalled (event set, mutex free or owned by the caller, thread ended) or
// the time-out passes. Returns WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT or WAIT_FAILED.
uint32_t WaitForSingleObject(Handle object, uint32_t timeoutMs);

// Waits on 1 to 64 objects. With waitAll false, the result is WAIT_OBJECT_0 (or WAIT_ABANDONED_0) +
// the lowest index that is signalled, and only that object is acquired; with waitAll true, all are
// acquired at once and none before (WAIT_ABANDONED_0 + the lowest index of an abandoned mutex among
// them, else WAIT_OBJECT_0). WAIT_FAILED for a count of 0 or above 64, a closed or null handle, or
// one object named twice in a wait for all. A wait keeps its objects alive while it runs.
uint32_t WaitForMultipleObjects(uint32_t count, const Handle* objects, bool waitAll, uint32_t timeoutMs);

// As WaitForMultipleObjects, but also ends with WAIT_OBJECT_0 + count when input of the wakeMask kinds
// arrives in the calling thread's queue that it has not looked at yet: input already there when the
// thread last called GetMessage or PeekMessage (with any filter) does not count, so a loop that peeks
// with a filter does not spin on messages it leaves. The kinds: QS_POSTMESSAGE (a posted message or
// WM_QUIT), QS_TIMER (a timer fell due), QS_PAINT (a source of synthesised messages was notified),
// QS_SENDMESSAGE (another thread sent a message, served by the next GetMessage or PeekMessage), QS_KEY,
// QS_MOUSEMOVE and QS_MOUSEBUTTON (keyboard and mouse input, platform/Input.h).
// Objects come first: a signalled object wins over new input. With waitAll, it ends (WAIT_OBJECT_0)
// once all objects are signalled and new input has come. count may be 0 (input and time-out only).
// The caller gets its queue if it had none.
uint32_t MsgWaitForMultipleObjects(uint32_t count, const Handle* objects, bool waitAll, uint32_t timeoutMs,
                                   uint32_t wakeMask);

constexpr uint32_t QS_KEY = 0x0001;
constexpr uint32_t QS_MOUSEMOVE = 0x0002;
constexpr uint32_t QS_MOUSEBUTTON = 0x0004;
constexpr uint32_t QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr uint32_t QS_INPUT = 0x0407;
constexpr uint32_t QS_POSTMESSAGE = 0x0008;
constexpr uint32_t QS_TIMER = 0x0010;
constexpr uint32_t QS_PAINT = 0x0020;
constexpr uint32_t QS_SENDMESSAGE = 0x0040;
constexpr uint32_t QS_ALLPOSTMESSAGE = 0x0100;
constexpr uint32_t QS_ALLINPUT = 0x04FF;

}  // namespace platform
