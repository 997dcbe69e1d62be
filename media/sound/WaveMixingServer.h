// EWaveMixingServer: the system's one sound output, a wave device that plays two long buffers in turn
// and fills them itself by mixing every source it has been given. The buffer playing is mixed whole
// before it starts; the one after it is mixed progressively, 33 ms ahead of the play position. A source
// added, paused, resumed or changed in volume is mixed into, or taken out of, the region already mixed
// from 33 ms (or the latency asked) after the play position on. A source that ran dry and is given more
// goes on where the mix stands; its position counts only its frames heard, not the silence between.
//
// The mixing thread (the device's message thread) runs a 33 ms timer; it notices finished buffers by
// the device's notices or, when there are none, by polling their done flags.
#pragma once
#include <cstdint>

#include "media/sound/MixerChannel.h"
#include "media/sound/WaveOutDevice.h"

class EWaveMixingServer : public EWaveOutDevice {
  UVO_DECLARE_CLASS(EWaveMixingServer)

 public:
  static constexpr uint32_t kMixPeriodMs = 33;

  EWaveMixingServer();
  ~EWaveMixingServer() override;

  void Close() override;
  void* PrepareBuffer(EWaveStreamBuffer* source, uint8_t* data, uint32_t length) override;
  const char* ReleaseBuffer(void* handle) override;
  const char* WriteBuffer(EWaveStreamBuffer* source, void* handle) override;
  const char* StopSource(EWaveStreamBuffer* source) override;
  intptr_t PauseSource(EWaveStreamBuffer* source) override;
  intptr_t ResumeSource(EWaveStreamBuffer* source) override;
  intptr_t Pause() override;
  intptr_t Restart() override;
  uint32_t GetSourcePosition(EWaveStreamBuffer* source) override;
  int32_t SetVolume(uint32_t left, uint32_t right) override;
  const char* SetSourceVolume(EWaveStreamBuffer* source, const float* pair) override;
  int32_t MessageLoop() override;
  void OnBufferDone(void* handle) override;
  virtual void OnTimer();

  // Opens the device for PCM of the rate, channels and bits with buffers of bufferMs (the timer
  // argument is not used: the period is always 33 ms). Null, or a message.
  const char* Open(uint32_t bufferMs, uint32_t timerMs, uint32_t frequency, uint32_t channels, uint32_t bits);
  // Starts a source at latencyMs after the play position with its first record. Null, or a message.
  const char* AddSource(EWaveStreamBuffer* source, void* record, uint32_t latencyMs);
  // Mixes n more frames into device buffer `index`.
  void MixInto(uint32_t index, int64_t n);
  // Frames from the start of the playing buffer to now + ahead ms, rounded up to a multiple of 8; 0
  // when that is not after the start.
  uint32_t GetMixPosition(uint32_t aheadMs);
  MixerChannel* FindChannel(EWaveStreamBuffer* source);

  uint32_t GetBufferLength() const { return bufferLength_; }
  uint64_t GetCompletedFrames() const { return completedFrames_; }

 private:
  uint32_t BlockAlign() const { return uint32_t(format_->nBlockAlign); }
  // Fetches count frames of a channel for buffer `index` at `offset` and mixes them in.
  void FetchAndMix(MixerChannel* channel, uint32_t index, uint32_t offset, uint32_t count);
  // A record back to its source and released.
  void GiveBack(MixerChannel* channel, MixerBufferRecord* record);
  void DestroyChannel(uint32_t at);
  // The device position up to which the buffers are mixed: where a channel's next frame plays.
  uint64_t MixFrontier() const;
  // The source's frames played, in 64 bits.
  uint64_t SourcePosition(MixerChannel* channel);
  // Writes device buffer d to the device again.
  void Requeue(uint32_t d);

  uint32_t bufferLength_ = 0;
  uint64_t completedFrames_ = 0;
  uint32_t currentIndex_ = 0;
  uint32_t startTime_ = 0;
  uint32_t pausedAtTime_ = 0;
  uint8_t* buffers_[2] = {nullptr, nullptr};
  platform::WAVEHDR headers_[2] = {};
  uint32_t mixed_[2] = {0, 0};
  platform::Handle returnedEvent_ = nullptr;
  int32_t returned_[2] = {1, 1};
  uintptr_t timer_ = 0;
  int32_t completionMode_ = 0;
  EPtrArray channels_;
};
