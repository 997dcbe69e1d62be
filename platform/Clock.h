// Time: a 32-bit wrapping millisecond clock, sleep, a high-resolution counter, and a fake clock that
// tests advance by hand. While the fake clock is on, GetTickCount, Sleep, every wait time-out and
// every timer follow it, so tests never sleep for real.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 (compare with unsigned differences).
uint32_t GetTickCount();

// Suspends the calling thread for ms milliseconds (0 yields; INFINITE never returns).
void Sleep(uint32_t ms);

// A monotonic counter and its ticks per second.
uint64_t QueryPerformanceCounter();
uint64_t QueryPerformanceFrequency();

// Wall-clock time as a Windows FILETIME value (100 ns units since 1601-01-01 UTC).
uint64_t GetSystemTimeAsFileTime();

// The fake clock: on from EnableFakeClock until DisableFakeClock. It starts at the given tick count and
// moves only by AdvanceFakeClock, which wakes every sleeper, wait and timer whose time has come.
void EnableFakeClock(uint32_t startTick = 0);
void DisableFakeClock();
bool IsFakeClockEnabled();
void AdvanceFakeClock(uint32_t ms);

}  // namespace platform
