// OYRNThread: the base of the long-lived worker threads. Create returns once the new thread has its
// message queue, so the creator may post to it at once; the thread holds a library task record while
// its body, the virtual Run (a message loop by default), runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/Object.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/Window.h"

class OYRNThread : public UVOObject {
  UVO_DECLARE_CLASS(OYRNThread)

 public:
  OYRNThread();
  // Closes the handles; never waits for the thread, which its owner ends first.
  ~OYRNThread() override;
  OYRNThread(const OYRNThread&) = delete;
  OYRNThread& operator=(const OYRNThread&) = delete;

  // 0 started, 1 failure: a thread handle is still held, the thread cannot be made, or the flags ask
  // for a suspended start (whose start signal would never come).
  virtual int32_t Create(size_t stackSize, uint32_t creationFlags);
  // The thread's body: GetMessage until WM_QUIT, each message to ProcessMessage; exit code 0.
  virtual uint32_t Run();
  // TranslateMessage, then DispatchMessage's result.
  virtual intptr_t ProcessMessage(platform::Message* message);

  // Closes the handles of a finished thread.
  void CloseHandles();
  // Waits for the thread's end while pumping the caller's messages in slices of at most 30 ms, at
  // most 32 messages per wake: 0 ended, 2 WM_QUIT taken from the caller's queue, 4 time-out (-1 = none).
  int32_t WaitPumpingMessages(uint32_t timeoutMs, platform::HWND window, uint32_t filterMin, uint32_t filterMax);
  uint32_t GetElapsedTime() const;
  // A linear ramp from 0 now to finalValue after durationMs (0 or less: none).
  void StartProgressTimer(int32_t durationMs, int32_t finalValue);
  int32_t GetProgress() const;

  platform::Handle thread = nullptr;
  platform::Handle startEvent = nullptr;
  platform::ThreadId threadId = 0;
  uint32_t startTime = 0;
  uint32_t progressOrigin = 0;
  int32_t progressFinalValue = 0;
  int32_t progressDuration = 0;

 private:
  static uint32_t Entry(void* parameter);
};
