// Time: a 32-bit wrapping millisecond clock, sleep, a high-resolution counter, and a fake clock that
// tests advance by hand. While the fake clock is on, GetTickCount, Sleep, every wait time-out and
// every timer follow it, so tests never sleep for real.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start (CLOCK_MONOTONIC), wrapping at 2^32 (compare with unsigned
// differences).
uint32_t GetTickCount();
// The multimedia timer's clock: the same milliseconds.
inline uint32_t timeGetTime() { return GetTickCount(); }

// Suspends the calling thread for ms milliseconds (0 yields; INFINITE never returns).
void Sleep(uint32_t ms);

// A monotonic counter and its ticks per second (10 MHz). It always follows the real clock.
uint64_t QueryPerformanceCounter();
uint64_t QueryPerformanceFrequency();

// Wall-clock time as a Windows FILETIME value (100 ns units since 1601-01-01 UTC).
uint64_t GetSystemTimeAsFileTime();

// The fake clock: on from EnableFakeClock until DisableFakeClock. It starts at the given tick count and
// moves only by AdvanceFakeClock, which wakes every sleeper, wait and timer whose time has come.
// Switching the clock on or off restarts every running time-out, sleep and timer period on the new
// clock.
void EnableFakeClock(uint32_t startTick = 0);
void DisableFakeClock();
bool IsFakeClockEnabled();
void AdvanceFakeClock(uint32_t ms);

// For tests that drive the fake clock: returns true once at least `count` threads are blocked (in a
// wait, GetMessage, a fake-clock Sleep or a suspended start) and have not been woken since; false when
// that has not happened within realTimeoutMs of real time. A thread woken by AdvanceFakeClock or any
// other change counts again only once it blocks again, so "advance, then wait until blocked" tells
// that the threads have seen the new time.
bool WaitUntilThreadsBlocked(uint32_t count, uint32_t realTimeoutMs = 10000);

// For whoever drives the fake clock without knowing the threads: true once every other thread is
// blocked with nothing changed since. Counted are the threads made by CreateThread, the thread that
// switched the fake clock on, and every other thread once it has waited in a wait, GetMessage or Sleep
// (so a display backend's event pump, which never does, is not); false when that has not happened
// within realTimeoutMs of real time.
bool WaitUntilIdle(uint32_t realTimeoutMs = 10000);

}  // namespace platform
