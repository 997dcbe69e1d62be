// The movie reader's frame path: it walks the records of a ZAF file's "Stream  " record, keeps a
// queue of image and palette records read ahead, decodes key frames and difference frames (lossy
// movies also bidirectional ones, taken after the later reference they precede and shown in display
// order) into its image buffers with the raster decoder, indexes the key frames and the key sound
// blocks as it reads, and, once sound has been started, decodes the sound blocks and pushes them to
// the subclass's sound output. Queue lengths of 0 (30 records ahead) or less (|length| ahead) run
// everything on the caller's thread; a positive length starts a decoding thread that reads that many
// records ahead and carries out the seeks and the sound start for the caller, which then only takes
// records from the queue and decodes them.
#pragma once
#include <cstdint>
#include <mutex>

#include "base/ErrorCode.h"
#include "base/MemoryFile.h"
#include "base/PtrArray.h"
#include "graphics/ImageBuffer.h"
#include "media/KELCodec.h"
#include "media/EntropyDecodeContext.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUDecoder.h"
#include "platform/Handle.h"
#include "platform/Thread.h"

// The whole body of one image or palette record.
class ZAFFrameRecord : public EMemoryFile {
 public:
  ZAFFrameRecord(uint8_t* buffer, uint32_t length, int32_t frame, const uint8_t id[8]);
  ~ZAFFrameRecord() override;

  const uint8_t* GetData() const { return buffer_; }
  uint32_t GetSize() const { return size_; }
  int32_t frame;
  uint8_t id[8];

 private:
  uint8_t* buffer_;
  uint32_t size_;
};

struct ZAFIndexEntry {
  uint32_t key;
  uint32_t value;
  uint32_t position;  // in the "Stream  " record: where the record's head starts
};

class ZAFAnimation : public UVOObject {
  UVO_DECLARE_CLASS(ZAFAnimation)

 public:
  // Kinds of records (GetRecordKind).
  static constexpr int32_t kOtherRecord = -1, kKeyFrame = 0, kDifferenceFrame = 1, kBidirectionalFrame = 2;
  static constexpr int32_t kBufferCount = 5;
  static constexpr uint32_t kDefaultQueue = 30;
  // Messages of the decoding thread; lParam is the event it sets when done.
  static constexpr uint32_t kSeekMessage = 0x400, kStartSoundMessage = 0x401, kQuitMessage = 0x402;

  ZAFAnimation() = default;
  ZAFAnimation(const ZAFAnimation&) = delete;
  ZAFAnimation& operator=(const ZAFAnimation&) = delete;
  ~ZAFAnimation() override;

  // Opens the file and decodes frame 0: 0, 1, or a message. Queue length 0: 30 records ahead;
  // negative: |length|; positive: a decoding thread keeps that many ahead. Flags: bit 0 the row order;
  // all are passed on to the decoder. With a thread, seeks and the sound start fail with 1 once the
  // thread has read the whole stream and ended.
  EErrorCode Open(UVOFileObject* stream, int32_t queueLength, uint32_t flags);
  void Close();
  int32_t SeekToBegin();
  // Shows frame a: forward inside its key group by decoding on, otherwise from the group's key frame.
  // 1, changing nothing, for a frame past the last.
  int32_t SeekToFrame(uint32_t frame);
  // Skips s frames (decoding what later frames need) and decodes the next; always 0.
  int32_t DecodeNextFrame(uint32_t skip);
  // How many frames DecodeNextFrame may skip to be at the frame of t ms: the frames up to the last
  // key frame queued within reach (nothing before it is needed), else only what the reorder allows.
  uint32_t CountSkippableFrames(uint32_t time) const;

  // Subclasses supply the buffers and the decoder. The default buffer is one global-heap block with
  // a view header, rows padded to 4 bytes, top-down, and a palette of 2^bits entries for 8 bits or
  // fewer.
  virtual ImageBufferView* CreateImageBuffer(ImageFormatType format, int32_t width, int32_t height, int32_t bits);
  virtual void DeleteImageBuffer(ImageBufferView* image);
  virtual ZAFTUDecoder* CreateImageDecoder();
  virtual KELDecoder* CreateSoundDecoder();
  // Sound hooks: a subclass that answers non-zero takes the movie's sound in that format. Pushed
  // buffers come from AllocSoundBuffer, hold that many bytes of interleaved PCM in stream order and
  // belong to the receiver (the default frees them).
  virtual uint8_t OpenSoundOutput(uint32_t channels, uint32_t frequency, uint32_t bits);
  virtual void CloseSoundOutput();
  virtual void PushSound(void* buffer, uint32_t bytes);
  virtual void* AllocSoundBuffer(uint32_t bytes);
  virtual void FreeSoundBuffer(void* buffer);
  // Starts pushing sound from the current frame; StopSound ends it (a seek that leaves the current
  // key group calls it first).
  virtual void StartSound();
  virtual void StopSound();
  // Re-reads the sound from the nearest key block at or before the frame's time up to the reading
  // position, pushing it from that time on (the first block cut there).
  void FeedSound(uint32_t frame);
  bool HasThread() const { return thread_ != nullptr; }
  // The decoding thread has read the stream to its end (or was stopped).
  bool HasThreadEnded() const;
  void Lock() const { lock_.lock(); }
  void Unlock() const { lock_.unlock(); }
  bool IsSoundOpen() const { return soundOpen_ != 0; }
  bool IsSoundRunning() const { return soundRunning_ != 0; }

  int32_t GetCurrentFrameIndex() const { return currentFrame_; }
  // The buffer among 4, 3, 2, 1 (in that order) that holds the current frame, else buffer 0.
  ImageBufferView* GetCurrentImage() const;
  uint32_t* GetCurrentPalette() const;
  ZAFFile& GetFile() { return file_; }
  uint32_t GetFrameCount() const { return file_.fileHeader.frameCount; }
  uint32_t GetTotalTime() const { return file_.fileHeader.totalTime; }
  uint32_t GetKeyFrameInterval() const { return file_.fileHeader.keyFrameInterval; }
  uint32_t FrameToTime(uint32_t frame) const;
  uint32_t TimeToFrame(uint32_t time) const;
  bool IsKeyFrame(uint32_t n) const;
  bool IsLossless() const { return file_.imageInfo.transformation == ZAFImageInfoHeader::kLosslessTransform; }

  // The next image or palette record of the stream (sound and other records are passed over), or
  // null at its end.
  ZAFFrameRecord* ReadNextRecord();
  ZAFFrameRecord* TakeRecord();
  int32_t DecodeFrameRecord(ZAFFrameRecord* record, uint32_t extraFlags);
  void ApplyPalette(ZAFFrameRecord* record);
  int32_t GetRecordKind(const ZAFFrameRecord* record) const;
  uint32_t GetQueueLength() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return queue_.GetSize();
  }
  uint32_t GetQueueLimit() const { return queueLimit_; }
  const EPtrArray& GetKeyFrameIndex() const { return keyIndex_; }
  const EPtrArray& GetSoundIndex() const { return soundIndex_; }
  const ImageBufferView* GetBuffer(int32_t i) const { return i >= 0 && i < kBufferCount ? buffers_[i] : nullptr; }

 protected:
  // Replaces the decoder options under mask (set while no frame is being decoded).
  void SetDecodeOptions(uint32_t mask, uint32_t options) { openFlags_ = (openFlags_ & ~mask) | (options & mask); }
  // Adds the entry unless one of its key is there; the index stays sorted by key.
  bool AddIndexEntry(EPtrArray& index, const ZAFIndexEntry& entry);
  const ZAFIndexEntry* FindIndexEntry(const EPtrArray& index, uint32_t key) const;
  void PushRecord(ZAFFrameRecord* record);
  void FillQueue();
  int32_t SeekToKeyFrame(uint32_t frame);
  void FreeRecords();
  // Counts one image record read: the frame number moves on, a key group's start is indexed.
  void CountImageRecord();
  // Decodes the sound block whose header was just read (the record's body follows) when sound is
  // running; the buffer holding *bytes bytes, or null (the block is dropped).
  void* DecodeSoundBlock(const ZAFSoundBlockHeader& header, uint32_t* bytes);
  // Reads the sound block header of the record entered; false when it is short.
  bool ReadSoundBlockHeader(uint64_t start, ZAFSoundBlockHeader* header);
  // Posts a request to the decoding thread and waits for its answer: 0, or 1 when the thread has
  // ended.
  int32_t AskDecoderThread(uint32_t message, uint32_t wParam);
  bool OnDecoderThread() const;
  static uint32_t DecoderThreadMain(void* parameter);
  uint32_t DecoderThread();

  uint8_t rowOrder_ = 0;
  uint8_t soundOpen_ = 0;
  uint8_t soundRunning_ = 0;
  ZAFFile file_;
  uint32_t openFlags_ = 0;
  ZAFTUDecodeContext* imageContext_ = nullptr;
  ZAFTUDecoder* imageDecoder_ = nullptr;
  ZAFTUDecodeContext* soundContext_ = nullptr;
  KELDecoder* soundDecoder_ = nullptr;
  int32_t currentFrame_ = 0;
  int32_t currentBuffer_ = 0;
  int32_t reorderCount_ = -1;
  ImageBufferView* buffers_[kBufferCount] = {};
  int32_t bufferFrames_[kBufferCount] = {-1, -1, -1, -1, -1};
  uint32_t readingFrame_ = 0;
  uint32_t samplesRead_ = 0;
  platform::Handle thread_ = nullptr;
  platform::ThreadId threadId_ = 0;
  uint32_t queueLimit_ = kDefaultQueue;
  EPtrArray queue_;
  // Set while the queue holds records (and whenever one is appended); set while it has room.
  platform::Handle recordsQueued_ = nullptr;
  platform::Handle room_ = nullptr;
  // The answer of the decoding thread to the caller's request.
  platform::Handle answer_ = nullptr;
  EPtrArray keyIndex_;
  EPtrArray soundIndex_;
  mutable std::recursive_mutex lock_;
  bool open_ = false;
};
