// The movie reader's frame path: it walks the records of a ZAF file's "Stream  " record, keeps a
// queue of image and palette records read ahead, decodes key frames and difference frames (lossy
// movies also bidirectional ones, taken after the later reference they precede and shown in display
// order) into its image buffers with the raster decoder, indexes the key frames and the key sound
// blocks as it reads, and, once sound has been started, decodes the sound blocks and pushes them to
// the subclass's sound output. Everything runs on the caller's thread: queue lengths of 0 (30
// records ahead) or less (|length| ahead).
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/MemoryFile.h"
#include "base/PtrArray.h"
#include "graphics/ImageBuffer.h"
#include "media/KELCodec.h"
#include "media/EntropyDecodeContext.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUDecoder.h"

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

  ZAFAnimation() = default;
  ZAFAnimation(const ZAFAnimation&) = delete;
  ZAFAnimation& operator=(const ZAFAnimation&) = delete;
  ~ZAFAnimation() override;

  // Opens the file and decodes frame 0: 0, 1, or a message. Queue length 0: 30 records ahead;
  // negative: |length|. A positive length asks for a read-ahead thread, which this reader does not
  // run: 1. Flags: bit 0 the row order; all are passed on to the decoder.
  EErrorCode Open(UVOFileObject* stream, int32_t queueLength, uint32_t flags);
  void Close();
  int32_t SeekToBegin();
  // Shows frame a: forward inside its key group by decoding on, otherwise from the group's key frame.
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
  uint32_t GetQueueLength() const { return queue_.GetSize(); }
  uint32_t GetQueueLimit() const { return queueLimit_; }
  const EPtrArray& GetKeyFrameIndex() const { return keyIndex_; }
  const EPtrArray& GetSoundIndex() const { return soundIndex_; }
  const ImageBufferView* GetBuffer(int32_t i) const { return i >= 0 && i < kBufferCount ? buffers_[i] : nullptr; }

 protected:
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
  uint32_t queueLimit_ = kDefaultQueue;
  EPtrArray queue_;
  EPtrArray keyIndex_;
  EPtrArray soundIndex_;
  bool open_ = false;
};
