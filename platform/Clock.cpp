// The millisecond clock (CLOCK_MONOTONIC, or the fake clock while it is on), sleep, the performance
// counter and the wall clock.
#include "platform/Clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "platform/Handle.h"
#include "platform/detail/Kernel.h"

namespace platform {

namespace {

// Written under the kernel lock; read without it by GetTickCount.
std::atomic<bool> g_fakeOn{false};
std::atomic<uint64_t> g_fakeNow{0};
uint64_t g_clockEpoch = 0;  // kernel lock

uint64_t RealNowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000;

}  // namespace

namespace detail {

uint64_t NowMs() {
  return g_fakeOn.load(std::memory_order_acquire) ? g_fakeNow.load(std::memory_order_acquire) : RealNowMs();
}

uint64_t ClockEpoch() { return g_clockEpoch; }

}  // namespace detail

uint32_t GetTickCount() { return static_cast<uint32_t>(detail::NowMs() & 0xFFFFFFFFu); }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (!IsFakeClockEnabled() && ms != INFINITE) {
    timespec rest{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    return;
  }
  // On the fake clock (and for ever): blocked until the clock reaches the end, restarting the
  // interval when the clock is switched.
  detail::KernelGuard guard;
  uint64_t epoch = detail::ClockEpoch();
  uint64_t end = ms == INFINITE ? detail::kNoDeadline : detail::NowMs() + ms;
  for (;;) {
    if (detail::ClockEpoch() != epoch) {
      epoch = detail::ClockEpoch();
      if (end != detail::kNoDeadline) end = detail::NowMs() + ms;
    }
    if (end != detail::kNoDeadline && detail::NowMs() >= end) return;
    detail::Block(end, false);
  }
}

uint64_t QueryPerformanceCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 10000000u + uint64_t(now.tv_nsec) / 100u;
}

uint64_t QueryPerformanceFrequency() { return 10000000u; }

uint64_t GetSystemTimeAsFileTime() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t units = int64_t(now.tv_sec) * 10000000 + int64_t(now.tv_nsec) / 100 + kFileTimeOfUnixEpoch;
  return units < 0 ? 0 : uint64_t(units);
}

void EnableFakeClock(uint32_t startTick) {
  detail::KernelGuard guard;
  g_fakeNow.store(startTick, std::memory_order_release);
  g_fakeOn.store(true, std::memory_order_release);
  detail::CurrentThread()->watched = true;
  ++g_clockEpoch;
  detail::RestartAllTimers();
  detail::NotifyAll();
}

void DisableFakeClock() {
  detail::KernelGuard guard;
  if (!g_fakeOn.load(std::memory_order_relaxed)) return;
  g_fakeOn.store(false, std::memory_order_release);
  ++g_clockEpoch;
  detail::RestartAllTimers();
  detail::NotifyAll();
}

bool IsFakeClockEnabled() { return g_fakeOn.load(std::memory_order_acquire); }

void AdvanceFakeClock(uint32_t ms) {
  detail::KernelGuard guard;
  if (!g_fakeOn.load(std::memory_order_relaxed)) return;
  g_fakeNow.store(g_fakeNow.load(std::memory_order_relaxed) + ms, std::memory_order_release);
  detail::NotifyAll();
}

}  // namespace platform
