// KELSoundStream: the sound object of every sound file. A wave sound that can also play a ZAF sound
// coded with the KEL audio codec, in one of three modes: 0 streamed from the file, 1 streamed from a
// copy of the file in memory, 2 decoded completely into memory (then it plays as a wave sound). A
// streamed sound keeps its decoded blocks at the device, each until the device gives it back, and a
// looping one continues from its rewind point (the description's "rewind-point" unless a play
// request names a loop point).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "media/sound/KELDynamicPlayer.h"
#include "media/sound/WaveSound.h"

class KELSoundStream : public EWaveSound {
  UVO_DECLARE_CLASS(KELSoundStream)

 public:
  static constexpr uint32_t kStreamFromFile = 0, kStreamFromMemory = 1, kDecodedInMemory = 2;
  // Sounds of fewer samples than this are decoded into memory by default.
  static constexpr uint32_t kMemoryThreshold = 100000;
  // A sound decoded into memory holds at most this many samples per channel.
  static constexpr uint32_t kMaxMemorySamples = 1u << 26;

  explicit KELSoundStream(EWaveOutDevice* device = nullptr);
  ~KELSoundStream() override;

  // The mode the owners choose for a sound of that many samples.
  static uint32_t ModeFor(uint32_t totalSamples, uint32_t threshold = kMemoryThreshold) {
    return totalSamples < threshold ? kDecodedInMemory : kStreamFromMemory;
  }

  // Null, or a message (the owners then try ReadWave).
  const char* Open(UVOFileObject* stream, uint32_t mode);
  void Close();

  void OnBufferDone(void* handle, uint8_t* data, uint32_t length) override;
  void* GetNextBuffer(EWaveOutDevice* device) override;
  int32_t CopyFrom(EWaveSound* other) override;
  const char* PlayEx(int32_t loopPoint, int32_t loop, platform::Handle endEvent, uint32_t latencyMs,
                     uint32_t startFrame) override;
  const char* Stop() override;

  uint32_t GetMode() const { return mode_; }
  uint32_t GetRewindPoint() const { return rewindPoint_; }
  KELDynamicPlayer* GetPlayer() { return &player_; }
  platform::Handle GetIdleEvent() const { return idle_; }
  // Blocks handed to the device and not yet given back.
  uint32_t GetPendingCount();

 private:
  struct Pending {
    uint8_t* data;   // what the device plays: the block from its skip offset
    uint8_t* block;  // the decoded block, given back to the player
  };
  // Hands the block (from the skip offset) to the device; the lock is held.
  void* Hand(EWaveOutDevice* device, uint8_t* block, uint32_t bytes, uint32_t skip);
  void AddPending(uint8_t* data, uint8_t* block);
  void FreePending();
  // Stops the device's play of this sound and waits (at most a second) for every block to come back.
  const char* StopAndWait();

  KELDynamicPlayer player_;
  EMemoryFile* memoryFile_ = nullptr;
  // The bytes of the memory file, shared with the sounds copied from this one.
  std::shared_ptr<uint8_t> memoryCopy_;
  uint32_t rewindPoint_ = 0;
  platform::Handle idle_ = nullptr;
  std::vector<Pending> pending_;
  uint32_t mode_ = kDecodedInMemory;
};
