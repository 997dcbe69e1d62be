// The thread class: start with a ready queue, the default message loop, pumping waits and the
// progress ramp.
#include "graphics/Thread.h"

#include "graphics/Library.h"
#include "platform/Clock.h"
#include "platform/Sync.h"

// Runs a body on a thread of its own, lets another thread wait for its end without freezing its
// windows, and estimates progress from elapsed time. Create blocks until Entry has a message queue
// and sets the start event; Entry then runs the virtual Run between yrnInitializeTask and
// yrnCloseTask. The clock functions all measure from startTime, which Entry writes just before
// Run.
UVO_IMPLEMENT_CLASS(OYRNThread, UVOObject)

namespace {
constexpr uint32_t kPumpSliceMs = 30;
constexpr int32_t kMessagesPerWake = 32;
}  // namespace

OYRNThread::OYRNThread() = default;

OYRNThread::~OYRNThread() { CloseHandles(); }

int32_t OYRNThread::Create(size_t stackSize, uint32_t creationFlags) {
  if (thread != nullptr) return 1;
  // The start signal comes from the thread itself: a thread that does not run could never give it.
  if (creationFlags & platform::CREATE_SUSPENDED) return 1;
  startEvent = platform::CreateEvent(true, false);
  if (startEvent == nullptr) return 1;
  thread = platform::CreateThread(Entry, this, stackSize, creationFlags, &threadId);
  if (thread == nullptr) {
    platform::CloseHandle(startEvent);
    startEvent = nullptr;
    return 1;
  }
  platform::Handle both[2] = {startEvent, thread};
  // Waiting on the thread handle too keeps the creator from hanging if the thread ends before it
  // can signal.
  platform::WaitForMultipleObjects(2, both, false, platform::INFINITE);
  return 0;
}

uint32_t OYRNThread::Entry(void* parameter) {
  auto* self = static_cast<OYRNThread*>(parameter);
  platform::Message message;
  // Peeking makes the system create this thread's message queue. It must come before SetEvent, or
  // a message posted as soon as Create returns could be lost.
  platform::PeekMessage(&message, nullptr, 0, 0, platform::PM_NOREMOVE);
  platform::SetEvent(self->startEvent);
  yrnInitializeTask();
  self->startTime = platform::timeGetTime();
  uint32_t exitCode = self->Run();
  yrnCloseTask();
  return exitCode;
}

uint32_t OYRNThread::Run() {
  // GetMessage gives 0 for WM_QUIT and -1 for an error, so the test for more than 0 ends the loop
  // on both.
  platform::Message message;
  while (platform::GetMessage(&message, nullptr, 0, 0) > 0) ProcessMessage(&message);
  return 0;
}

intptr_t OYRNThread::ProcessMessage(platform::Message* message) {
  platform::TranslateMessage(message);
  return platform::DispatchMessage(message);
}

// Closing a handle does not stop the thread. Nulling both makes a second call harmless and lets
// Create start again, since it refuses while a thread handle is held.
void OYRNThread::CloseHandles() {
  if (thread != nullptr) platform::CloseHandle(thread);
  if (startEvent != nullptr) platform::CloseHandle(startEvent);
  thread = nullptr;
  startEvent = nullptr;
}

int32_t OYRNThread::WaitPumpingMessages(uint32_t timeoutMs, platform::HWND window, uint32_t filterMin,
                                        uint32_t filterMax) {
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    uint32_t slice = kPumpSliceMs;
    if (timeoutMs != platform::INFINITE) {
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
      // 32 ms.
      uint32_t elapsed = platform::GetTickCount() - start;
      if (elapsed >= timeoutMs) return 4;
      // The last slice is cut to the time left: with a time-out of 100 and 80 elapsed it is 20.
      // The 64-bit sum cannot wrap for a very long time-out.
      if (uint64_t(elapsed) + kPumpSliceMs >= timeoutMs) slice = timeoutMs - elapsed;
    }
    if (platform::MsgWaitForMultipleObjects(1, &thread, false, slice, platform::QS_ALLINPUT) ==
        platform::WAIT_OBJECT_0) {
      return 0;
    }
    // The limit returns control to the wait above, so a steady flow of messages cannot hide the
    // thread's end or the time-out.
    for (int32_t i = 0; i < kMessagesPerWake; ++i) {
      platform::Message message;
      if (!platform::PeekMessage(&message, window, filterMin, filterMax, platform::PM_NOREMOVE)) break;
      if (platform::GetMessage(&message, window, filterMin, filterMax) == 0) return 2;
      platform::TranslateMessage(&message);
      platform::DispatchMessage(&message);
    }
  }
}

uint32_t OYRNThread::GetElapsedTime() const { return platform::timeGetTime() - startTime; }

void OYRNThread::StartProgressTimer(int32_t durationMs, int32_t finalValue) {
  progressOrigin = platform::timeGetTime() - startTime;
  progressFinalValue = finalValue;
  progressDuration = durationMs;
}

// With startTime 1000 and a ramp begun at 1500, progressOrigin is 500. At 2000, t is 500, and a
// ramp to 100 over 2000 ms gives 25. Past the duration t is held, so the result stays at
// finalValue.
int32_t OYRNThread::GetProgress() const {
  if (progressDuration <= 0) return 0;
  int32_t t = int32_t(platform::timeGetTime() - progressOrigin - startTime);
  if (t < 0) return 0;
  if (t > progressDuration) t = progressDuration;
  return int32_t(int64_t(t) * progressFinalValue / progressDuration);
}
