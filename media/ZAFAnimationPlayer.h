// ZAFAnimationPlayer: plays a ZAF movie in a window. It is the movie reader with its hooks filled in
// (frames decoded into DIB images with row 0 on top, the sound blocks queued for a sound server) and
// a play loop that shows each frame at its time: while the server holds the movie's sound, the part
// of it heard is the clock, otherwise the system timer. Frames late against the clock are skipped by
// the reader; the wait after a frame is drawn runs to its time on the clock.
//
// The second base is the sound face the server pulls the movie's sound from: blocks pushed by the
// reader wait in the pending list until the server takes them (GetNextBuffer) and come back played
// (OnBufferDone). The pending list is guarded by the server's own lock, which the server already holds
// when it calls the face.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/PtrArray.h"
#include "graphics/Presenter.h"
#include "media/ZAFAnimation.h"
#include "media/sound/WaveOutDevice.h"
#include "media/sound/WaveStreamBuffer.h"
#include "platform/Window.h"

class ZAFAnimationPlayer : public ZAFAnimation, public EWaveStreamBuffer {
  UVO_DECLARE_CLASS(ZAFAnimationPlayer)

 public:
  // Play flags: bit 0 pumps the calling thread's messages after every frame.
  static constexpr uint32_t kPumpMessages = 1;
  // Play's result when Stop ended it.
  static constexpr int32_t kStopped = 4;

  ZAFAnimationPlayer() = default;
  ~ZAFAnimationPlayer() override;

  // Keeps the server (null: silent, clocked by the timer) and opens the movie with its sound.
  EErrorCode Open(UVOFileObject* stream, EWaveOutDevice* server, int32_t queueLength, uint32_t flags);

  ImageBufferView* CreateImageBuffer(ImageFormatType format, int32_t width, int32_t height, int32_t bits) override;
  void DeleteImageBuffer(ImageBufferView* image) override;
  uint8_t OpenSoundOutput(uint32_t channels, uint32_t frequency, uint32_t bits) override;
  void CloseSoundOutput() override;
  void PushSound(void* buffer, uint32_t bytes) override;
  void StartSound() override;
  void StopSound() override;

  void OnBufferDone(void* handle, uint8_t* data, uint32_t length) override;
  void* GetNextBuffer(EWaveOutDevice* device) override;

  // Shows the movie from the current frame to its end, until Stop, or until a pump result ends it:
  // 0 at the end, 1 without a frame to show, 4 after Stop, else the decode's or the pump's result.
  virtual int32_t Play(platform::HWND window, int32_t x, int32_t y, const ImageSize* size, uint32_t flags,
                       OYRDrawImage* presenter);
  // Asks Play to end (from any thread).
  virtual void Stop();
  // Forgets a stop asked for while Play was not running.
  void ClearStopRequest() { stopRequest_ = 0; }
  // Draws the image (through the presenter, else into the window's DC) and then waits until wait ms
  // have passed since the call began: 0, or Sleep's result.
  virtual int32_t DrawFrame(platform::HWND window, int32_t x, int32_t y, const ImageSize* size,
                            OYRDrawImage* presenter, const ImageBufferView* image, uint32_t waitMs);
  // Takes up to 32 waiting messages of the calling thread and dispatches them: 0.
  virtual int32_t PumpMessages();
  virtual int32_t Sleep(uint32_t ms);

  // The movie's clock in ms: the server's position of the sound (continued over restarts) while the
  // server holds the sound, standing still until its first frame is heard; after the sound was let go
  // the timer from where it was heard last; without sound the timer since the start of Play.
  uint32_t GetPlayTime();
  // Every pending block back to the server and freed.
  void FlushSound();

  EWaveOutDevice* GetServer() const { return server_; }
  EWaveStreamBuffer* GetSoundFace() { return this; }
  uint32_t GetPendingCount() const { return pending_.GetSize(); }
  uint32_t GetQueuedFrames() const { return queuedFrames_; }
  bool IsServerPlaying() const { return serverPlaying_ != 0; }

 private:
  // A block pushed and not yet given to the server.
  struct PendingBlock {
    void* record;
    uint8_t* data;
    uint32_t length;
  };
  // Takes the first pending block off the list and counts its frames as given; null when none.
  void* TakeFirstPending();
  // Gives a record to the server, which holds it until it comes back played.
  void GiveToServer(void* record);
  void ReleaseSurface();

  EWaveOutDevice* server_ = nullptr;
  EPtrArray pending_;
  uint32_t startTime_ = 0;
  uint32_t soundOffset_ = 0;
  uint32_t queuedFrames_ = 0;
  // Records the server holds (given and not yet back); none once it let the sound go.
  uint32_t heldRecords_ = 0;
  // The clock last read from the sound, and when.
  uint32_t soundClock_ = 0;
  uint32_t soundClockAt_ = 0;
  uint8_t soundClocked_ = 0;
  uint8_t serverPlaying_ = 0;
  std::atomic<uint8_t> stopRequest_{0};
  platform::HSURFACE surface_ = nullptr;
};
