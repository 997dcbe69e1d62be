// Threads with a per-thread message queue, thread messages and thread timers.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/Handle.h"

namespace platform {

using ThreadId = uint32_t;
using ThreadProc = uint32_t (*)(void* parameter);

// Message numbers are data stored and compared by the rest of the system: keep Windows' values.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;

constexpr uint32_t PM_NOREMOVE = 0x0000;
constexpr uint32_t PM_REMOVE = 0x0001;

constexpr uint32_t CREATE_SUSPENDED = 0x00000004;

struct Message {
  void* window = nullptr;  // the target window, null for a thread message
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;       // GetTickCount when it was posted
};

// Starts a thread running proc(parameter). Its message queue exists before this returns, so the
// creator may post to it at once. stackSize 0 takes the default; a smaller size than the default
// also gets the default (Windows too reserves the full default stack), a larger one is honoured. With
// CREATE_SUSPENDED the thread waits for ResumeThread before proc runs. The handle is signalled when the
// thread ends (proc returned; its return value is the exit code); mutexes it still owns are then
// abandoned and its queue goes. *id (optional) gets its id. Null on failure.
Handle CreateThread(ThreadProc proc, void* parameter, size_t stackSize, uint32_t creationFlags, ThreadId* id);
// Counts the thread's suspension down; returns the count before (0xFFFFFFFF for a bad handle).
uint32_t ResumeThread(Handle thread);
bool GetExitCodeThread(Handle thread, uint32_t* exitCode);  // 259 (STILL_ACTIVE) while it runs
constexpr uint32_t STILL_ACTIVE = 259;
ThreadId GetThreadId(Handle thread);
bool SetThreadPriority(Handle thread, int priority);  // accepted; scheduling stays the system's
ThreadId GetCurrentThreadId();
// The processors the process may run on (bit i: processor i, the first 64) and those of the machine.
// False when the system does not say.
bool GetProcessAffinityMask(uint64_t* processMask, uint64_t* systemMask);

// Queues a message for a thread. False when the thread does not exist (ids come from a counter, so
// an ended thread's id names no new thread) or has no queue yet. A thread that was not made by
// CreateThread (the main thread) gets its queue on its first queue call: GetMessage, PeekMessage,
// MsgWaitForMultipleObjects, PostQuitMessage, SetTimer or KillTimer.
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Asks the calling thread's loop to end: WM_QUIT (wParam = exitCode) is delivered once no posted
// message waits (so after those posted before it), before synthesised messages and timers. A WM_QUIT
// posted with PostThreadMessage is an ordinary message in the FIFO.
void PostQuitMessage(int exitCode);

// Takes the next message of the calling thread's queue whose number lies in [filterMin, filterMax]
// (0, 0 = any), blocking until there is one. window filters by target window (null = any). WM_QUIT
// passes both filters. Order: posted messages (FIFO), then keyboard and mouse input (FIFO,
// platform/Input.h), then WM_QUIT of PostQuitMessage, then synthesised messages (WM_PAINT), then WM_TIMER. Returns 0 for WM_QUIT, 1 for any other message,
// -1 for a null out.
int GetMessage(Message* out, void* window, uint32_t filterMin, uint32_t filterMax);

// As GetMessage without blocking; with PM_NOREMOVE the message stays queued. False when none.
bool PeekMessage(Message* out, void* window, uint32_t filterMin, uint32_t filterMax, uint32_t removeFlags);

// Thread timers: every elapseMs (10 at least) the calling thread's queue gets WM_TIMER (no window,
// wParam = the timer id, lParam 0). Timers coalesce: however many periods pass, at most one WM_TIMER of
// a timer is pending, and it is generated only when no posted message waits (as on Windows); the next
// period counts from when it was taken (PM_NOREMOVE leaves it due). SetTimer with the id of a running
// timer of this thread restarts it with the new period; any other id makes a new timer with an id of
// its own, which is returned.
uintptr_t SetTimer(uintptr_t id, uint32_t elapseMs);
bool KillTimer(uintptr_t id);

}  // namespace platform
