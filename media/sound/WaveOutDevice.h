// EWaveOutDevice: one wave output device with a message thread of its own that receives the device's
// completion notices (thread message 0x401, the header as wParam). Sources are played by writing
// buffer handles; the device keeps each source two buffers ahead by asking it for its next buffer
// whenever one is written or comes back. The device volume found at open is restored at close.
// It is the base of the software mixer, EWaveMixingServer.
#pragma once
#include <cstdint>
#include <mutex>

#include "base/PtrArray.h"
#include "media/sound/WaveStreamBuffer.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/WaveOut.h"

class EWaveOutDevice : public UVOObject {
  UVO_DECLARE_CLASS(EWaveOutDevice)

 public:
  // The thread message of a completion notice.
  static constexpr uint32_t kBufferDoneMessage = 0x401;

  // Creates the lock and starts the message thread.
  EWaveOutDevice();
  EWaveOutDevice(const EWaveOutDevice&) = delete;
  EWaveOutDevice& operator=(const EWaveOutDevice&) = delete;
  // Close, then the message thread is told to quit and waited for (at most 3000 ms).
  ~EWaveOutDevice() override;

  virtual void Close();
  // A handle for (source, data, length), registered with the device; null when not open.
  virtual void* PrepareBuffer(EWaveStreamBuffer* source, uint8_t* data, uint32_t length);
  virtual const char* ReleaseBuffer(void* handle);
  virtual const char* WriteBuffer(EWaveStreamBuffer* source, void* handle);
  virtual const char* StopSource(EWaveStreamBuffer* source);
  // 0 done, 1 the device refused, or a message.
  virtual intptr_t PauseSource(EWaveStreamBuffer* source);
  virtual intptr_t ResumeSource(EWaveStreamBuffer* source);
  virtual intptr_t Pause();
  virtual intptr_t Restart();
  // Frames played.
  virtual uint32_t GetSourcePosition(EWaveStreamBuffer* source);
  virtual int32_t GetVolume(uint32_t* left, uint32_t* right);
  virtual int32_t SetVolume(uint32_t left, uint32_t right);
  virtual int32_t GetSourceVolume(EWaveStreamBuffer* source, float* pair);
  virtual const char* SetSourceVolume(EWaveStreamBuffer* source, const float* pair);
  // The body of the message thread.
  virtual int32_t MessageLoop();
  virtual void OnBufferDone(void* handle);

  // Opens the device for a format (closing what was open). Null, or a message.
  const char* Open(const WAVEFORMATEX* format);
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

  bool IsOpen() const { return format_ != nullptr; }
  const WAVEFORMATEX* GetFormat() const { return format_; }
  platform::ThreadId GetThreadId() const { return threadId_; }

 protected:
  struct DeferStart {};
  // For a derived class, which starts the thread at the end of its own constructor, so that the
  // thread runs the most derived MessageLoop.
  explicit EWaveOutDevice(DeferStart);
  void StartMessageThread();
  // WM_QUIT to the thread and the wait for its end; once.
  void StopMessageThread();
  // Writes a prepared header with its source.
  void WriteHeader(EWaveStreamBuffer* source, platform::WAVEHDR* header);

  WAVEFORMATEX* format_ = nullptr;
  platform::HWAVEOUT m_hWaveOut = nullptr;
  platform::Handle thread_ = nullptr;
  platform::ThreadId threadId_ = 0;
  uint32_t savedVolume_[2] = {0xFFFF, 0xFFFF};
  bool hasSavedVolume_ = false;
  uint32_t currentVolume_[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  int32_t paused_ = 0;
  EPtrArray prepared_;
  std::recursive_mutex lock_;

 private:
  static uint32_t ThreadMain(void* parameter);

  // Handles written and not yet back; those of a stopped source come back without successors.
  EPtrArray pending_;
  EPtrArray stopped_;
};
