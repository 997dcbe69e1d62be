// What the wave output backends build on: the device record with its queue of buffers, and the sink
// that drives it. A sink pulls frames through Render (SDL's callback, or the headless thread at the
// clock's pace); everything else of waveOut is the same for both.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WaveOut.h"

namespace platform::detail {

class WaveSink {
 public:
  virtual ~WaveSink() = default;
  // Begins pulling frames. False when the sink cannot play.
  virtual bool Start(WaveOutDevice* device) = 0;
  // Stops pulling; after it returns the sink never touches the device again.
  virtual void Stop() = 0;
  // Called with the device's lock held before the queue or the pause state changes and before the
  // position is read: a sink that plays by the clock renders up to now.
  virtual void CatchUp() {}
  // Called with the lock held after the queue or the pause state changed.
  virtual void Wake() {}
  // Called with the lock held when the device restarts after a pause.
  virtual void Restarted() {}
  // Whether finished buffers are announced through the callback.
  virtual bool SendsNotices() const { return true; }
};

struct WaveOutDevice {
  std::mutex lock;
  WAVEFORMATEX format{};
  uint32_t blockAlign = 0;
  uint32_t deviceNumber = 0;     // the volume slot
  WaveOutProc callback = nullptr;
  uintptr_t instance = 0;
  std::deque<WAVEHDR*> queue;    // written, not yet done
  uint32_t headOffset = 0;       // bytes of queue.front() already played
  bool paused = false;
  uint64_t position = 0;         // frames played from buffers since the open or the last reset
  std::unique_ptr<WaveSink> sink;
  // Headers finished while the lock was held, announced once it is released.
  std::vector<WAVEHDR*> finished;

  // With the lock held: fills `frames` frames at out from the queue (silence where it runs dry or
  // while paused), the volume applied; finished headers go to `finished`. Returns the frames that came
  // from buffers.
  uint32_t Render(uint8_t* out, uint32_t frames);
  // Without the lock: the WOM_DONE calls of the headers in `finished`, then clears it. Takes the lock
  // itself to swap the list out.
  void AnnounceFinished();
};

// The volume kept for a device number (left | right << 16).
uint32_t DeviceVolume(uint32_t deviceNumber);
void SetDeviceVolume(uint32_t deviceNumber, uint32_t volume);

// The backends. Each returns null when it cannot serve the open; the SDL one also when SDL has no
// audio device.
std::unique_ptr<WaveSink> MakeHeadlessWaveSink(uint32_t device, const WAVEFORMATEX& format, uint32_t flags,
                                                uint32_t* error);
std::unique_ptr<WaveSink> MakeSdlWaveSink(uint32_t device, const WAVEFORMATEX& format, uint32_t flags,
                                                uint32_t* error);
// Whether the headless sink is to serve every open; its device count.
bool HeadlessWaveOutChosen();
uint32_t HeadlessWaveOutDeviceCount();
// SDL's output device count (0 when its audio subsystem cannot start).
uint32_t SdlWaveOutDeviceCount();
// Whether the headless volume read is to fail.
bool HeadlessVolumeReadFails();

}  // namespace platform::detail
