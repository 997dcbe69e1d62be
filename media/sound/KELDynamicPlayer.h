// KELDynamicPlayer: reads the sound of a ZAF sound file block by block and decodes each block on
// demand. A small queue holds the blocks read and not yet decoded; a reader thread of its own keeps
// it full, or, without a thread, the consumer's calls fill it. An index of the key blocks met so far
// (and of the end of the stream) lets it seek to any sample; at the end of the stream the reader
// starts over from the first block, so a consumer can loop.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/ErrorCode.h"
#include "base/MemoryFile.h"
#include "media/KELCodec.h"
#include "media/ZAFFile.h"
#include "platform/Handle.h"
#include "platform/Thread.h"

// One block read and not yet decoded: its code (the "SoundStm" body after the block header), its
// first sample counted from the start of the stream, and its header.
struct KELSoundPacket {
  EMemoryFile file;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t firstSample = 0;
  ZAFSoundBlockHeader header{};
  ~KELSoundPacket();
};

// A key block (or the end of the stream): its first sample and the position of its record head in
// the "Stream  " body.
struct KELSeekPoint {
  uint32_t sample;
  uint64_t position;
};

class KELDynamicPlayer : public UVOObject {
  UVO_DECLARE_CLASS(KELDynamicPlayer)

 public:
  static constexpr uint32_t kSeekMessage = 0x400, kQuitMessage = 0x401;
  // A record body above this is damaged.
  static constexpr uint32_t kMaxPacketBytes = 1u << 28;

  KELDynamicPlayer() = default;
  ~KELDynamicPlayer() override;

  // Queue length 0: a thread and 8 blocks; -1: no thread, 2 blocks; otherwise a thread and that many
  // (at least 1). 0, 1 (the thread or an event failed, or the thread ended before the queue filled)
  // or a message.
  EErrorCode Open(UVOFileObject* stream, int32_t queueLength);
  void Close();

  // The decoded block holding the sample (FreeBlock gives it back), its bytes and the bytes before
  // the sample in it; null when there is none.
  virtual uint8_t* Seek(uint32_t sample, uint32_t* bytes, uint32_t* skip);
  // True when the next block is the first of the stream (the reader has wrapped).
  virtual bool IsEndOfStream();
  virtual uint8_t* GetNextBlock(uint32_t* bytes);
  virtual uint8_t* AllocBlock(uint64_t bytes);
  virtual void FreeBlock(uint8_t* block);
  virtual KELDecoder* CreateDecoder();

  uint32_t GetChannels() const { return file_.soundInfo.channelCount; }
  uint32_t GetFrequency() const { return file_.soundInfo.frequency; }
  uint32_t GetBitsPerSample() const { return file_.soundInfo.bitsPerSample; }
  uint32_t GetTotalSamples() const { return file_.soundInfo.totalSamples; }
  ZAFFile* GetFile() { return &file_; }
  bool HasThread() const { return thread_ != nullptr; }
  // The seek index as it stands (a copy).
  std::vector<KELSeekPoint> GetSeekIndex();
  uint32_t GetQueueCapacity() const { return capacity_; }

  // Reads the next "SoundStm" record (wrapping to the first at the end); null when there is none or
  // the read fails.
  KELSoundPacket* ReadPacket(uint32_t& counter);
  // The seek point with the largest sample not above the given one, when the index reaches it.
  const KELSeekPoint* FindSeekPoint(uint32_t sample);
  // Makes the block holding the sample the first of the queue.
  void SeekPacket(uint32_t sample, uint32_t& counter);
  KELSoundPacket* TakeBlock();
  // Queues the block when there is room; false (and the block is not taken) otherwise.
  bool QueuePacket(KELSoundPacket* packet);

 private:
  static uint32_t ReaderThread(void* parameter);
  uint32_t RunReader();
  // Decodes the block into a new output block; null on failure. The packet stays the caller's.
  uint8_t* DecodePacket(KELSoundPacket* packet, uint32_t* bytes);
  void DecodeAndDiscard(KELSoundPacket* packet);
  void AddSeekPoint(uint32_t sample, uint64_t position);
  void ClearQueue();
  // Waits for the event or the thread's end: true for the event.
  bool WaitOrThreadEnd(platform::Handle event);

  ZAFFile file_;
  ZAFTUDecodeContext* context_ = nullptr;
  KELDecoder* decoder_ = nullptr;
  platform::Handle thread_ = nullptr;
  platform::ThreadId threadId_ = 0;
  std::vector<KELSoundPacket*> queue_;
  uint32_t capacity_ = 0;
  platform::Handle full_ = nullptr;
  platform::Handle notEmpty_ = nullptr;
  platform::Handle notFull_ = nullptr;
  uint32_t counter_ = 0;
  std::vector<KELSeekPoint> seekIndex_;
  std::recursive_mutex lock_;
};
