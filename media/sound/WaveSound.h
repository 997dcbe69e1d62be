// EWaveSound: a sound held in memory, a format and one block of samples, read from a RIFF WAVE file or
// handed over by its owner. It plays through an output device (the mixer), once or with a loop that
// repeats the part from a loop point to the end, reports the end of a play through an event or a
// window message, and carries a left and right volume. E3DSoundEffect derives its volumes from a
// position and a velocity.
//
// RIFF WAVE, little-endian: "RIFF", u32 size of what follows, "WAVE", then chunks {4-byte id, u32
// size, body}, a body of odd size followed by a pad byte. The reader takes "fmt " (the format record,
// 16 bytes or more) and then the first "data" chunk, and skips every other chunk.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/E3DVector.h"
#include "base/FileObject.h"
#include "media/sound/WaveOutDevice.h"
#include "media/sound/WaveStreamBuffer.h"
#include "platform/Handle.h"

class EWaveMixingServer;


class EWaveSound : public EWaveStreamBuffer {
  UVO_DECLARE_CLASS(EWaveSound)

 public:
  explicit EWaveSound(EWaveOutDevice* device = nullptr);
  ~EWaveSound() override;

  void OnBufferDone(void* handle, uint8_t* data, uint32_t length) override;
  void* GetNextBuffer(EWaveOutDevice* device) override;
  // Stops a play, then frees the format and the data (when owned).
  virtual void Release();
  // This sound over the other's format and data. Data the other owns is shared: it lives until the
  // last sound holding it lets go, whichever goes first. Data the other was lent stays lent.
  virtual int32_t CopyFrom(EWaveSound* other);
  virtual const char* Play(int32_t loop, platform::Handle endEvent);
  virtual const char* PlayLoop(int32_t loopPoint, int32_t loop, platform::Handle endEvent);
  // loopPoint in frames (negative: from the start), latency in ms, start frame.
  virtual const char* PlayEx(int32_t loopPoint, int32_t loop, platform::Handle endEvent, uint32_t latencyMs,
                             uint32_t startFrame);
  virtual const char* Stop();
  // 0, 1 (the device refused) or a message.
  virtual intptr_t Pause();
  virtual intptr_t Resume();
  virtual int32_t GetVolume(float* left, float* right);
  virtual int32_t SetVolume(float left, float right);

  // Reads a RIFF WAVE file from the stream's position. Null, or a message.
  const char* ReadWave(UVOFileObject* stream);
  // Writes the format and the data as a RIFF WAVE file. 0.
  int32_t WriteWave(UVOFileObject* stream);
  // A copy of the data that the sound owns / the data itself, not owned.
  void SetData(const WAVEFORMATEX* format, const void* data, uint32_t length);
  void AttachData(const WAVEFORMATEX* format, uint8_t* data, uint32_t length);
  void AttachDevice(EWaveOutDevice* device) { device_ = device; }
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

  int32_t IsPlaying() const { return playing_; }
  uint32_t GetDataLength() const { return dataLength_; }
  const uint8_t* GetData() const { return data_; }
  EWaveOutDevice* GetDevice() const { return device_; }

 protected:
  EWaveOutDevice* device_;
  platform::Handle endEvent_ = nullptr;
  // Where the end of a play without loop would be posted; nothing sets them yet.
  void* endWindow_ = nullptr;
  uint32_t endMessage_ = 0;
  uint32_t endParameter_ = 0;
  int32_t playing_ = 0;
  int32_t loop_ = 0;
  uint32_t dataLength_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t loopLength_ = 0;
  uint8_t* loopStart_ = nullptr;
  std::recursive_mutex lock_;

  // Takes a block from GlobalAllocate as this sound's own data (the lock is held).
  void AdoptData(uint8_t* data, uint32_t length);

 private:
  // The device is the mixer, which is asked to stop a source whatever this sound thinks it plays.
  bool HeldByMixer() const;
  void FreeData();

  // The block data_ points into while this sound owns its data, shared with the sounds copied from it.
  std::shared_ptr<uint8_t> ownedData_;
};

class E3DSoundEffect : public EWaveSound {
  UVO_DECLARE_CLASS(E3DSoundEffect)

 public:
  explicit E3DSoundEffect(EWaveOutDevice* device = nullptr) : EWaveSound(device) {}

  void SetMaxDistance(double distance) { maxDistance_ = distance; }
  // With the flag's low byte set, the velocity becomes the move from the old position.
  void SetPosition(const E3DVector& position, uint32_t flag);
  void SetVelocity(const E3DVector& velocity) { velocity_ = velocity; }
  // The left and right volume from the distance and the pan of the position. 0.
  int32_t Update3D();

  double maxDistance_ = 1.0;
  E3DVector position_{0, 0, 0};
  E3DVector velocity_{0, 0, 0};
};
