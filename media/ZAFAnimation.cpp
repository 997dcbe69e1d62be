/*
 * Plays a movie stored as a stream of records: image and palette records are read in stream order
 * into a queue, then taken in decoding order and decoded into a small set of image buffers, while
 * sound blocks met on the way are decoded and pushed to the sound output. With a positive queue
 * length a decoding thread does the reading, otherwise the caller's thread reads as it takes. The
 * two sides share the queue and the key indexes under lock_, and signal each other with events and
 * thread messages. Seeking goes to a key frame by index or by reading on, then decodes forward.
 * Open has to succeed before any seek, and Close ends the thread before releasing what it uses.
 */
#include "media/ZAFAnimation.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/Trace.h"
#include "graphics/Library.h"
#include "media/LittleEndian.h"
#include "platform/Clock.h"
#include "platform/Sync.h"

UVO_IMPLEMENT_CLASS(ZAFAnimation, UVOObject)

namespace {

// Record bodies above this are passed over: no frame of an image the buffers can hold comes near it.
constexpr uint64_t kMaxRecordBody = uint64_t(1) << 31;
// The longest the opener polls for the decoding thread to fill the queue.
constexpr uint32_t kFillWaitMs = 500;

using Hold = std::lock_guard<std::recursive_mutex>;

// Clearing the handle makes a second call harmless, which Close relies on when it runs on an
// object that is already closed or only half open.
void CloseEvent(platform::Handle* event) {
  if (*event != nullptr) platform::CloseHandle(*event);
  *event = nullptr;
}

}  // namespace

// Takes ownership of the buffer, which the destructor gives to GlobalFree, so it has to come from
// GlobalAllocate. The length is the number of bytes really read, which may be less than the
// record's length in the stream.
ZAFFrameRecord::ZAFFrameRecord(uint8_t* buffer, uint32_t length, int32_t frameNumber, const uint8_t recordId[8])
    : frame(frameNumber), buffer_(buffer), size_(length) {
  std::memcpy(id, recordId, 8);
  Open(buffer, length);
}

ZAFFrameRecord::~ZAFFrameRecord() {
  // Closed before the buffer is freed, since the record was opened over that memory.
  Close();
  GlobalFree(buffer_);
}

// Calls made from a destructor reach this class's own functions, so a derived class that replaces
// the buffer or sound functions has to call Close in its own destructor.
ZAFAnimation::~ZAFAnimation() { Close(); }

// Header, palette and pixels lie in one block, so a single GlobalFree of the view releases them
// all. Null is returned for an empty size, an unsupported depth, an image above the byte limit or
// a failed allocation.
ImageBufferView* ZAFAnimation::CreateImageBuffer(ImageFormatType format, int32_t width, int32_t height, int32_t bits) {
  if (width <= 0 || height <= 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return nullptr;
  // Rows are padded to 4 bytes: a width of 5 at 24 bits needs 15 bytes and gets a stride of 16.
  // The 64-bit arithmetic keeps a large width from wrapping before the limit is tested.
  const uint64_t stride = (uint64_t(width) * uint32_t(bits) / 8 + 3) & ~uint64_t(3);
  const uint64_t pixels = stride * uint32_t(height);
  if (pixels > kMaxImageBytes) return nullptr;
  // The depths let through above leave 8 bits as the one case with a palette, of 256 entries;
  // deeper images get a null palette pointer.
  const uint32_t paletteCount = bits <= 8 ? 1u << bits : 0;
  // Rounded up to 16 so that palette and pixels start at multiples of 16 from the start of the
  // block.
  const size_t header = (sizeof(ImageBufferView) + 15) & ~size_t(15);
  uint8_t* block = static_cast<uint8_t*>(GlobalAllocate(header + paletteCount * 4 + size_t(pixels), UVO_HEAP_ZERO_FILL));
  if (block == nullptr) return nullptr;
  auto* view = reinterpret_cast<ImageBufferView*>(block);
  view->nSize = IMAGE_VIEW_KIND;
  view->nFormatType = format;
  view->nReserved = 0;
  view->pPalette = paletteCount != 0 ? reinterpret_cast<uint32_t*>(block + header) : nullptr;
  view->nPaletteCount = int32_t(paletteCount);
  view->pPixels = block + header + paletteCount * 4;
  view->nWidth = width;
  view->nHeight = height;
  view->nBitsPerPixel = bits;
  view->nStride = int32_t(stride);
  view->nByteSize = int32_t(pixels);
  view->nColorKey = 0;
  return view;
}

void ZAFAnimation::DeleteImageBuffer(ImageBufferView* image) { GlobalFree(image); }

ZAFTUDecoder* ZAFAnimation::CreateImageDecoder() { return new ZAFTUDecoder; }
KELDecoder* ZAFAnimation::CreateSoundDecoder() { return new KELDecoder; }
// Returning 0 leaves soundOpen_ at 0 in Open, and DecodeSoundBlock then decodes nothing: with this
// version the movie plays silently.
uint8_t ZAFAnimation::OpenSoundOutput(uint32_t, uint32_t, uint32_t) { return 0; }
void ZAFAnimation::CloseSoundOutput() {}
// The buffer belongs to PushSound from the call on, as the callers do not free it afterwards. This
// version has no output and frees it at once.
void ZAFAnimation::PushSound(void* buffer, uint32_t) { FreeSoundBuffer(buffer); }
void* ZAFAnimation::AllocSoundBuffer(uint32_t bytes) { return GlobalAllocate(bytes); }
void ZAFAnimation::FreeSoundBuffer(void* buffer) { GlobalFree(buffer); }
void ZAFAnimation::StopSound() { soundRunning_ = 0; }

void ZAFAnimation::StartSound() {
  if (soundOpen_ == 0) return;
  if (thread_ != nullptr) {
    // The decoding thread sets the flag itself between two records: set here, the record it is
    // reading would push its sound once more than the feed.
    if (AskDecoderThread(kStartSoundMessage, uint32_t(currentFrame_)) != 0) soundRunning_ = 1;
  } else {
    // Set before the call, because FeedSound returns at once while the flag is 0.
    soundRunning_ = 1;
    FeedSound(uint32_t(currentFrame_));
  }
}

// The queue owns its records and both indexes own their entries, so each element is freed before
// its array is emptied.
void ZAFAnimation::FreeRecords() {
  Hold hold(lock_);
  for (uint32_t i = queue_.GetSize(); i-- > 0;) delete static_cast<ZAFFrameRecord*>(queue_.GetAt(i));
  queue_.RemoveAll();
  for (EPtrArray* index : {&keyIndex_, &soundIndex_}) {
    for (uint32_t i = 0; i < index->GetSize(); ++i) GlobalFree(index->GetAt(i));
    index->RemoveAll();
  }
}

// Works at any stage of a failed Open, as each member is tested before it is released. It must not
// be called on the decoding thread, which would then wait for its own end.
void ZAFAnimation::Close() {
  if (thread_ != nullptr) {
    // The thread reads the file, fills the queue and uses the events, so its end is awaited before
    // any of these is touched. If it has already ended, the wait returns at once.
    platform::PostThreadMessage(threadId_, kQuitMessage, 0, 0);
    platform::WaitForSingleObject(thread_, platform::INFINITE);
    platform::CloseHandle(thread_);
    thread_ = nullptr;
    threadId_ = 0;
  }
  CloseEvent(&recordsQueued_);
  CloseEvent(&room_);
  CloseEvent(&answer_);
  FreeRecords();
  for (int32_t i = 0; i < kBufferCount; ++i) {
    if (buffers_[i] != nullptr) DeleteImageBuffer(buffers_[i]);
    buffers_[i] = nullptr;
    // The number -1 marks a buffer that holds no frame.
    bufferFrames_[i] = -1;
  }
  if (imageDecoder_ != nullptr) {
    imageDecoder_->Delete();
    delete imageDecoder_;
    imageDecoder_ = nullptr;
  }
  delete imageContext_;
  imageContext_ = nullptr;
  if (soundDecoder_ != nullptr) {
    soundDecoder_->Delete();
    delete soundDecoder_;
    soundDecoder_ = nullptr;
  }
  delete soundContext_;
  soundContext_ = nullptr;
  if (soundOpen_ != 0) CloseSoundOutput();
  soundOpen_ = 0;
  soundRunning_ = 0;
  file_.Close();
  open_ = false;
}

// Keeps the index in strictly ascending key order, which the binary search of FindIndexEntry
// depends on. The entry is copied into a block the index owns; a key already present is refused.
bool ZAFAnimation::AddIndexEntry(EPtrArray& index, const ZAFIndexEntry& entry) {
  // FindIndexEntry takes the same lock again below, which works because the mutex is recursive.
  Hold hold(lock_);
  // Entries come in reading order: one whose key is not above the last is already there or older.
  const uint32_t n = index.GetSize();
  if (n != 0 && static_cast<const ZAFIndexEntry*>(index.GetAt(n - 1))->key >= entry.key) {
    if (FindIndexEntry(index, entry.key) != nullptr) return false;
    // An entry that arrives late goes before the first larger key: with keys 0, 30 and 60, the key
    // 45 is put at position 2.
    uint32_t at = 0;
    while (at < n && static_cast<const ZAFIndexEntry*>(index.GetAt(at))->key < entry.key) ++at;
    auto* copy = static_cast<ZAFIndexEntry*>(GlobalAllocate(sizeof(ZAFIndexEntry)));
    if (copy == nullptr) return false;
    *copy = entry;
    if (!index.InsertAt(at, copy)) GlobalFree(copy);
    return true;
  }
  auto* copy = static_cast<ZAFIndexEntry*>(GlobalAllocate(sizeof(ZAFIndexEntry)));
  if (copy == nullptr) return false;
  *copy = entry;
  if (index.Add(copy) < 0) {
    GlobalFree(copy);
    return false;
  }
  return true;
}

// Binary search over the half-open range from low to high. The entry returned is still valid after
// the lock is released, because entries in an index are freed by FreeRecords and not before.
const ZAFIndexEntry* ZAFAnimation::FindIndexEntry(const EPtrArray& index, uint32_t key) const {
  Hold hold(lock_);
  uint32_t low = 0, high = index.GetSize();
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    const auto* e = static_cast<const ZAFIndexEntry*>(index.GetAt(mid));
    if (e->key == key) return e;
    if (e->key < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

// An interval of 0 makes frame 0 the sole key frame and an interval of 1 makes each frame one; an
// interval of 15 gives 0, 15, 30 and so on.
bool ZAFAnimation::IsKeyFrame(uint32_t n) const {
  const uint32_t interval = GetKeyFrameInterval();
  return interval == 1 || n == 0 || (interval != 0 && n % interval == 0);
}

// The product is formed in 64 bits and the quotient rounded down: with 100 frames in a total time
// of 4000, frame 25 is at 1000.
uint32_t ZAFAnimation::FrameToTime(uint32_t frame) const {
  return GetFrameCount() == 0 ? 0 : uint32_t(uint64_t(frame) * GetTotalTime() / GetFrameCount());
}

// Rounds down as FrameToTime does, so going there and back can lose a frame: with 3 frames in a
// total time of 100, frame 1 is at 33, and 33 gives frame 0.
uint32_t ZAFAnimation::TimeToFrame(uint32_t time) const {
  return GetTotalTime() == 0 ? 0 : uint32_t(uint64_t(time) * GetFrameCount() / GetTotalTime());
}

// Bidirectional frames carry the same record id as difference frames and are told apart by bit 1
// of the second body byte, a test not made for lossless movies. Null counts as another record, so
// callers that must notice the end of the stream test for null themselves.
int32_t ZAFAnimation::GetRecordKind(const ZAFFrameRecord* record) const {
  if (record == nullptr) return kOtherRecord;
  if (std::memcmp(record->id, zaf_id::kImageFrame, 8) == 0) return kKeyFrame;
  if (std::memcmp(record->id, zaf_id::kDifferenceFrame, 8) != 0) return kOtherRecord;
  if (IsLossless() || record->GetSize() < 2 || (record->GetData()[1] & 2) == 0) return kDifferenceFrame;
  return kBidirectionalFrame;
}

// Returns the next image or palette record, owned by the caller, or null once no further record
// can be entered. Sound blocks on the way are decoded and pushed from here, so sound advances with
// the reading of the stream and not with the frames shown.
ZAFFrameRecord* ZAFAnimation::ReadNextRecord() {
  for (;;) {
    const uint64_t start = file_.GetLargePointer();
    if (file_.DescendFile(nullptr) != 0) return nullptr;
    const PWBRecordFrame* record = file_.GetCurrentRecord();
    uint8_t id[8];
    // Copied because the id is still needed after AscendFile has left the record.
    std::memcpy(id, record->id, 8);
    const bool image = IsRecordId(record, zaf_id::kImageFrame) || IsRecordId(record, zaf_id::kDifferenceFrame);
    const bool palette = IsRecordId(record, zaf_id::kPalette);
    if (image || palette) {
      const uint64_t length = file_.GetLargeLength();
      // The extra byte keeps the request above zero for an empty body, and the limit keeps the
      // length within the 32 bits that Read is given.
      uint8_t* body = length < kMaxRecordBody ? static_cast<uint8_t*>(GlobalAllocate(size_t(length) + 1)) : nullptr;
      const uint32_t got = body != nullptr ? file_.Read(body, uint32_t(length)) : 0;
      file_.AscendFile();
      if (body == nullptr) {
        // A record the reader cannot hold still counts as a frame of the stream.
        if (image) ++readingFrame_;
        continue;
      }
      // The record gets its number before the counter goes up, so the first image is frame 0. A
      // palette record does not count and carries the number of the image that follows it;
      // SeekToKeyFrame uses this to find the palette of its key frame.
      auto* frame = new ZAFFrameRecord(body, got, int32_t(readingFrame_), id);
      if (image) CountImageRecord();
      return frame;
    }
    ZAFSoundBlockHeader header;
    if (IsRecordId(record, zaf_id::kSoundBlock) && ReadSoundBlockHeader(start, &header)) {
      uint32_t bytes = 0;
      if (void* buffer = DecodeSoundBlock(header, &bytes)) PushSound(buffer, bytes);
    }
    file_.AscendFile();
  }
}

// Call it after the image record has been left: the counter then names the next image, and the
// file pointer is where the search for it starts. With an interval of 10, counting frame 9 makes
// the counter 10 and indexes the place just behind frame 9, so palettes and sound between the two
// are read again after a seek.
void ZAFAnimation::CountImageRecord() {
  const uint32_t n = ++readingFrame_;
  if (IsKeyFrame(n) && FindIndexEntry(keyIndex_, n) == nullptr)
    AddIndexEntry(keyIndex_, {n, samplesRead_, uint32_t(file_.GetLargePointer())});
}

// The start is the file position from before the record was entered, so that a seek there can
// enter it again. Key blocks are indexed by their first sample, together with the frame being
// read.
bool ZAFAnimation::ReadSoundBlockHeader(uint64_t start, ZAFSoundBlockHeader* header) {
  uint8_t bytes[ZAFSoundBlockHeader::kSize];
  if (file_.GetLargeLength() < sizeof bytes || file_.Read(bytes, sizeof bytes) != sizeof bytes) return false;
  header->Decode(bytes);
  if ((header->flags & ZAFSoundBlockHeader::kKeyBlock) != 0 && FindIndexEntry(soundIndex_, samplesRead_) == nullptr)
    AddIndexEntry(soundIndex_, {samplesRead_, readingFrame_, uint32_t(start)});
  // Advanced even when the block is not decoded afterwards, so that sample positions stay right
  // while the sound is off.
  samplesRead_ += header->sampleCount;
  return true;
}

// Expects the file to stand just behind the block header. On success the caller owns the buffer
// and gets its size in bytes; on null the size is not written.
void* ZAFAnimation::DecodeSoundBlock(const ZAFSoundBlockHeader& header, uint32_t* bytes) {
  if (soundRunning_ == 0 || soundOpen_ == 0 || soundDecoder_ == nullptr || header.sampleCount == 0) return nullptr;
  const ZAFSoundInfoHeader& info = soundDecoder_->GetInfo();
  // A count the decoder refuses is refused before its output is allocated.
  if (header.sampleCount > kel::kMaxBlockSamples || header.sampleCount > info.totalSamples) return nullptr;
  // For example, 1152 samples of 16 bits in 2 channels take 1152 * 2 * 2 = 4608 bytes.
  const uint64_t size = uint64_t(header.sampleCount) * (info.bitsPerSample / 8) * info.channelCount;
  if (size == 0 || size >= kMaxRecordBody) return nullptr;
  void* buffer = AllocSoundBuffer(uint32_t(size));
  if (buffer == nullptr) return nullptr;
  soundContext_->AttachInputFile(&file_);
  const int32_t result = soundDecoder_->DecodeSound(soundContext_, &header, buffer);
  soundContext_->AttachInputFile(nullptr);
  if (result != 0) {
    FreeSoundBuffer(buffer);
    return nullptr;
  }
  *bytes = uint32_t(size);
  return buffer;
}

// Brings the sound up to the given frame by reading a stretch of the stream a second time, from
// the last sound key block at or before the frame's first sample to where the reader stands.
// Images in that stretch are only counted. It moves the file pointer and the reading counters, so
// it has to run on the thread that reads the file.
void ZAFAnimation::FeedSound(uint32_t frame) {
  if (soundOpen_ == 0 || soundRunning_ == 0 || soundDecoder_ == nullptr || GetFrameCount() == 0) return;
  const ZAFSoundInfoHeader& info = soundDecoder_->GetInfo();
  // The frame's time in milliseconds is turned into samples: frame 50 of 100 in a total of 4000 ms
  // is at 2000 ms, which at 44100 Hz is sample 88200.
  const uint64_t target = uint64_t(frame) * GetTotalTime() / GetFrameCount() * info.frequency / 1000;
  // The entry at the target sample, else the last one before it; none: no sound to start from.
  ZAFIndexEntry entry{};
  bool found = false;
  {
    // The entry is copied out under the lock, so the long reading loop below runs without holding
    // it.
    Hold hold(lock_);
    for (uint32_t i = 0; i < soundIndex_.GetSize(); ++i) {
      const auto* e = static_cast<const ZAFIndexEntry*>(soundIndex_.GetAt(i));
      if (e->key > target) break;
      entry = *e;
      found = true;
    }
  }
  if (!found) return;
  // Blocks from this position on are left to the normal reading; pushing them here would play them
  // twice.
  const uint64_t end = file_.GetLargePointer();
  const uint32_t frameBytes = (info.bitsPerSample / 8) * info.channelCount;
  // Saved because counting images and reading block headers below move both counters.
  const uint32_t savedFrame = readingFrame_, savedSamples = samplesRead_;
  samplesRead_ = entry.key;
  readingFrame_ = entry.value;
  file_.SeekLarge(entry.position, 0);
  while (file_.GetLargePointer() < end) {
    const uint64_t start = file_.GetLargePointer();
    if (file_.DescendFile(nullptr) != 0) {
      file_.SeekLarge(0, 0);
      return;
    }
    const PWBRecordFrame* record = file_.GetCurrentRecord();
    ZAFSoundBlockHeader header;
    if (IsRecordId(record, zaf_id::kImageFrame) || IsRecordId(record, zaf_id::kDifferenceFrame)) {
      file_.AscendFile();
      CountImageRecord();
      continue;
    }
    // Taken before ReadSoundBlockHeader adds the block's samples to the counter.
    const uint64_t first = samplesRead_;
    if (IsRecordId(record, zaf_id::kSoundBlock) && ReadSoundBlockHeader(start, &header)) {
      uint32_t bytes = 0;
      void* buffer = DecodeSoundBlock(header, &bytes);
      // With the target at 88200, a block of 1000 samples from 87000 ends at 88000 and is dropped
      // whole. One of 1152 samples from 88000 loses its first 200, which is 800 bytes for 16-bit
      // stereo. Earlier blocks are still decoded, because decoding starts at a key block and goes
      // on block by block.
      if (buffer != nullptr && first + header.sampleCount <= target) {
        FreeSoundBuffer(buffer);
      } else if (buffer != nullptr && first < target) {
        // The block starts before the target: only its samples from the target on are pushed.
        const uint32_t drop = uint32_t(target - first) * frameBytes;
        void* rest = AllocSoundBuffer(bytes - drop);
        if (rest != nullptr) std::memcpy(rest, static_cast<uint8_t*>(buffer) + drop, bytes - drop);
        FreeSoundBuffer(buffer);
        if (rest != nullptr) PushSound(rest, bytes - drop);
      } else if (buffer != nullptr) {
        PushSound(buffer, bytes);
      }
    }
    file_.AscendFile();
  }
  // The walk has come back to the old reading position, so the counters that belong to it are
  // restored.
  readingFrame_ = savedFrame;
  samplesRead_ = savedSamples;
}

// Takes ownership of the record, which is deleted if the queue cannot grow. The limit does not
// refuse a record: reaching it only resets room_, which tells the decoding thread to hold back.
void ZAFAnimation::PushRecord(ZAFFrameRecord* record) {
  Hold hold(lock_);
  if (queue_.Add(record) < 0) {
    delete record;
    return;
  }
  if (recordsQueued_ != nullptr) platform::SetEvent(recordsQueued_);
  if (room_ != nullptr && queue_.GetSize() >= queueLimit_) platform::ResetEvent(room_);
}

void ZAFAnimation::FillQueue() {
  while (queue_.GetSize() < queueLimit_) {
    ZAFFrameRecord* record = ReadNextRecord();
    if (record == nullptr) break;
    PushRecord(record);
  }
}

// A positive queue length starts the decoding thread; zero or a negative one reads on the caller's
// thread, with the default limit or the magnitude as the limit. On success the first frame is
// already decoded; on failure Close has released what was set up.
EErrorCode ZAFAnimation::Open(UVOFileObject* stream, int32_t queueLength, uint32_t flags) {
  Close();
  if (stream == nullptr || file_.Open(stream, 2) != 0) {
    TraceMessage("[ZAFAnimation::Open] ZAF ファイルヘッダを開けませんでした。\n");
    return EErrorCode("ファイルヘッダを開けませんでした。");
  }
  imageDecoder_ = CreateImageDecoder();
  const ZAFImageInfoHeader& info = file_.imageInfo;
  if (imageDecoder_ == nullptr || (file_.contentFlags & ZAFFile::kImageInfoRead) == 0 ||
      imageDecoder_->Initialize(info) != 0) {
    TraceMessage("[ZAFAnimation::Open] デコーダーの初期化に失敗しました。\n");
    Close();
    return EErrorCode("デコーダーの初期化に失敗しました。");
  }
  imageContext_ = new ZAFTUDecodeContext(0x10000);
  if ((file_.contentFlags & ZAFFile::kSoundInfoRead) != 0) {
    soundDecoder_ = CreateSoundDecoder();
    // A sound decoder that cannot be created or initialised does not fail Open: soundOpen_ stays 0
    // and the movie plays without sound.
    if (soundDecoder_ != nullptr && soundDecoder_->Initialize(&file_.soundInfo) == 0) {
      soundContext_ = new ZAFTUDecodeContext(0x10000);
      const ZAFSoundInfoHeader& sound = soundDecoder_->GetInfo();
      soundOpen_ = OpenSoundOutput(sound.channelCount, sound.frequency, sound.bitsPerSample) != 0 ? 1 : 0;
    }
  }
  rowOrder_ = uint8_t(flags & 1);
  openFlags_ = flags;
  // Reference frames alternate between buffers 0 and 1. The further ones serve lossy movies: 2
  // takes bidirectional frames, 3 and 4 the smoothed copies of 0 and 1, and 5 is not needed by
  // DecodeFrameRecord as a target.
  const int32_t buffers = IsLossless() ? 2 : kBufferCount;
  const int32_t bits = info.bitsPerPixel == 24 ? 32 : int32_t(info.bitsPerPixel);
  for (int32_t i = 0; i < buffers; ++i) {
    buffers_[i] = CreateImageBuffer(info.formatType, info.width, int32_t(info.AbsoluteHeight()), bits);
    if (buffers_[i] == nullptr) {
      Close();
      return 1;
    }
  }
  // Negating in unsigned arithmetic gives the magnitude of each negative length, the smallest one
  // included: -8 gives 8.
  queueLimit_ = queueLength == 0 ? kDefaultQueue : queueLength < 0 ? 0u - uint32_t(queueLength) : uint32_t(queueLength);
  // The header's frame count is only a hint for the indexes, which grow as they need.
  const uint32_t hint = GetFrameCount() < 1024 ? GetFrameCount() : 1024;
  keyIndex_.SetCapacity(hint);
  soundIndex_.SetCapacity(hint);
  // The code depends on a wait leaving an event set: the decoding thread waits for room_ and then
  // tests it again before it queues a record.
  recordsQueued_ = platform::CreateEvent(true, false);
  room_ = platform::CreateEvent(true, false);
  answer_ = platform::CreateEvent(true, false);
  if (recordsQueued_ == nullptr || room_ == nullptr || answer_ == nullptr) {
    Close();
    return 1;
  }
  currentFrame_ = 0;
  currentBuffer_ = 0;
  // The value -1 turns reordering off for lossless movies. Otherwise 0 means that a reference is
  // due next, and a positive value is the number of queued records to take before the next
  // reference.
  reorderCount_ = IsLossless() ? -1 : 0;
  readingFrame_ = 0;
  samplesRead_ = 0;
  if (queueLength <= 0) {
    // CountImageRecord indexes only frames that follow another, so the entry of frame 0 is made by
    // hand, here or at the start of DecoderThread.
    AddIndexEntry(keyIndex_, {0, 0, uint32_t(file_.GetLargePointer())});
    FillQueue();
  } else {
    thread_ = platform::CreateThread(&ZAFAnimation::DecoderThreadMain, this, 0, 0, &threadId_);
    if (thread_ == nullptr) {
      Close();
      return 1;
    }
    // The thread sets the room event when it starts and resets it once the queue is full, which it
    // may have done before this wait begins: records queued tell that it has started as well.
    const platform::Handle started[3] = {room_, recordsQueued_, thread_};
    platform::WaitForMultipleObjects(3, started, false, platform::INFINITE);
    // Gives the thread time to fill the queue, and stops early once room_ is reset because the
    // limit is reached or once the thread has ended.
    for (uint32_t waited = 0; waited < kFillWaitMs && platform::WaitForSingleObject(room_, 0) == platform::WAIT_OBJECT_0 &&
                              !HasThreadEnded();
         ++waited)
      platform::Sleep(1);
  }
  // Set before SeekToBegin, which refuses to work on a movie that is not open.
  open_ = true;
  if (SeekToBegin() != 0) {
    Close();
    return 1;
  }
  return 0;
}

bool ZAFAnimation::OnDecoderThread() const { return thread_ != nullptr && platform::GetCurrentThreadId() == threadId_; }

// A wait of zero length only asks for the state of the thread. Without a thread the answer is
// false.
bool ZAFAnimation::HasThreadEnded() const {
  return thread_ != nullptr && platform::WaitForSingleObject(thread_, 0) == platform::WAIT_OBJECT_0;
}

// Returns the next record in decoding order, owned by the caller, or null when none is left. A
// caller other than the decoding thread must not hold lock_ already: the wait below releases one
// level of it, and the thread needs the lock to queue its record.
ZAFFrameRecord* ZAFAnimation::TakeRecord() {
  // Only the decoding thread reads the file once there is one; its caller waits for its records.
  const bool reads = thread_ == nullptr || OnDecoderThread();
  std::unique_lock<std::recursive_mutex> hold(lock_);
  if (thread_ == nullptr && queue_.GetSize() < queueLimit_) {
    if (ZAFFrameRecord* record = ReadNextRecord()) PushRecord(record);
  }
  ZAFFrameRecord* taken = nullptr;
  for (;;) {
    uint32_t i = 0;
    // A bidirectional frame needs the reference behind it in the stream. From a queue of B1 B2 P3
    // the first call takes P3 at index 2 and sets the count to 2, the next two calls take B1 and
    // B2, and at 0 the next reference is due.
    if (reorderCount_ == 0) {
      while (i < queue_.GetSize() && GetRecordKind(static_cast<ZAFFrameRecord*>(queue_.GetAt(i))) == kBidirectionalFrame)
        ++i;
    }
    if (i < queue_.GetSize()) {
      taken = static_cast<ZAFFrameRecord*>(queue_.GetAt(i));
      queue_.RemoveBetween(i);
      if (reorderCount_ == 0) {
        reorderCount_ = int32_t(i);
      } else if (reorderCount_ != -1) {
        --reorderCount_;
      }
      break;
    }
    if (reads) {
      // Reading on is for the reference that bidirectional frames wait for; a due head is not read.
      if (reorderCount_ != 0) break;
      ZAFFrameRecord* record = ReadNextRecord();
      if (record == nullptr) break;
      PushRecord(record);
      continue;
    }
    // The decoding thread is behind: give it room and wait for its next record or its end. What it
    // queued before it ended is still taken.
    const bool ended = HasThreadEnded();
    // Reset while the lock is held: PushRecord needs the lock to add a record and set the event,
    // so no record can slip in between the search above and this reset and be missed by the wait.
    platform::ResetEvent(recordsQueued_);
    platform::SetEvent(room_);
    if (ended) break;
    hold.unlock();
    // Waiting for the thread as well keeps the caller from waiting forever when the stream ends
    // without another record.
    const platform::Handle waits[2] = {recordsQueued_, thread_};
    platform::WaitForMultipleObjects(2, waits, false, platform::INFINITE);
    hold.lock();
  }
  if (queue_.GetSize() == 0) platform::ResetEvent(recordsQueued_);
  if (queue_.GetSize() < queueLimit_) {
    platform::SetEvent(room_);
    if (thread_ == nullptr) {
      // Without a thread the queue is topped up by one record after a take, in place of the
      // decoding thread's work.
      if (ZAFFrameRecord* record = ReadNextRecord()) PushRecord(record);
    }
  }
  return taken;
}

// Writes the entries to buffer 0 and copies them to the others, so that each buffer shows the same
// colours. A short record changes only the first entries: 10 bytes change 2 of them. Other records
// and images without a palette are left alone.
void ZAFAnimation::ApplyPalette(ZAFFrameRecord* record) {
  if (record == nullptr || std::memcmp(record->id, zaf_id::kPalette, 8) != 0) return;
  ImageBufferView* first = buffers_[0];
  if (first == nullptr || first->pPalette == nullptr) return;
  const uint32_t count = uint32_t(first->nPaletteCount);
  const uint32_t entries = record->GetSize() / 4 < count ? record->GetSize() / 4 : count;
  for (uint32_t i = 0; i < entries; ++i) first->pPalette[i] = LoadLE32(record->GetData() + 4 * i);
  for (int32_t b = 1; b < kBufferCount; ++b) {
    ImageBufferView* other = buffers_[b];
    if (other == nullptr || other->pPalette == nullptr) continue;
    const uint32_t n = uint32_t(other->nPaletteCount) < count ? uint32_t(other->nPaletteCount) : count;
    std::memcpy(other->pPalette, first->pPalette, size_t(n) * 4);
  }
}

// Decodes one record into the buffer its kind calls for and notes which frame each buffer now
// holds. The record stays with the caller; null does nothing.
int32_t ZAFAnimation::DecodeFrameRecord(ZAFFrameRecord* record, uint32_t extraFlags) {
  if (record == nullptr) return 0;
  const int32_t kind = GetRecordKind(record);
  if (kind == kOtherRecord) {
    ApplyPalette(record);
    return 0;
  }
  uint32_t d = rowOrder_ != 0 ? 1 : extraFlags;
  int32_t target, smoothing;
  if (kind == kBidirectionalFrame) {
    // The older reference lies in the other buffer and the newer one in the current buffer. The
    // result goes to buffer 2 and currentBuffer_ stays, so both references survive for the next
    // bidirectional frame.
    imageDecoder_->SetReferenceImages(buffers_[currentBuffer_ ^ 1], buffers_[currentBuffer_]);
    d |= ZAFTUDecoder::kDifferenceFrame;
    target = smoothing = 2;
  } else {
    if (kind == kKeyFrame) {
      d &= ~ZAFTUDecoder::kDifferenceFrame;
      // Cleared here as well as in d, because the decoder gets the union of the two.
      openFlags_ &= ~ZAFTUDecoder::kDifferenceFrame;
    } else {
      imageDecoder_->SetReferenceImages(buffers_[currentBuffer_], nullptr);
      d |= ZAFTUDecoder::kDifferenceFrame;
    }
    // The new reference overwrites the older of the two and becomes the current one. With buffer 0
    // current the target is 1 and its smoothed copy is buffer 4.
    target = currentBuffer_ ^ 1;
    currentBuffer_ = target;
    smoothing = target + 3;
  }
  const uint32_t flags = d | openFlags_;
  // Cleared after the flags were put together: the key frame itself is still decoded with reduced
  // detail, and the frames after it are not unless the flag is set again.
  if (kind == kKeyFrame) openFlags_ &= ~ZAFTUDecoder::kReducedDetail;
  if (buffers_[target] == nullptr) return 1;
  record->Seek(0, 0);
  imageContext_->AttachInputFile(record);
  imageDecoder_->SetSmoothingTarget(buffers_[smoothing]);
  const int32_t result = imageDecoder_->DecodeImage(buffers_[target], imageContext_, flags);
  if (result != 0 && IsLossless()) {
    // A frame that cannot be decoded leaves the picture as it was: the last good one stands for it.
    currentBuffer_ = target ^ 1;
    bufferFrames_[target] = -1;
    bufferFrames_[currentBuffer_] = record->frame;
    return result;
  }
  bufferFrames_[target] = record->frame;
  // The paired buffer shows the frame only when the decoder smoothed into it; otherwise it holds
  // an older frame (or none) and the target is what is shown.
  if (buffers_[smoothing] != nullptr && smoothing != target)
    bufferFrames_[smoothing] = imageDecoder_->GetSmoothingTarget() == buffers_[smoothing] ? record->frame : -1;
  return result;
}

// Leaves the reader so that the next image taken is the given key frame, and for lossy movies
// decodes that frame as the first reference. It moves the file pointer, so with a decoding thread
// it has to run there.
int32_t ZAFAnimation::SeekToKeyFrame(uint32_t frame) {
  bool queued = false;
  std::unique_lock<std::recursive_mutex> hold(lock_);
  while (queue_.GetSize() != 0) {
    auto* head = static_cast<ZAFFrameRecord*>(queue_.GetAt(0));
    if (GetRecordKind(head) == kKeyFrame && uint32_t(head->frame) == frame) {
      queued = true;
      break;
    }
    // This palette belongs to the key frame being looked for and comes just before it, so it is
    // applied before its record is dropped.
    if (GetRecordKind(head) == kOtherRecord && uint32_t(head->frame) == frame) ApplyPalette(head);
    queue_.RemoveBetween(0);
    delete head;
  }
  if (queue_.GetSize() == 0) platform::ResetEvent(recordsQueued_);
  if (queue_.GetSize() < queueLimit_) platform::SetEvent(room_);
  hold.unlock();
  if (queued) {
    // The key frame is at the head of the queue: the stream stays where it is.
  } else if (const ZAFIndexEntry* entry = FindIndexEntry(keyIndex_, frame)) {
    file_.SeekLarge(entry->position, 0);
    // The counters are set to what they were when this position was indexed, so frames and samples
    // read from here on get the right numbers.
    readingFrame_ = frame;
    samplesRead_ = entry->value;
  } else {
    // Forward from where the reader stands, indexing on the way.
    while (readingFrame_ != frame) {
      ZAFFrameRecord* record = ReadNextRecord();
      if (record == nullptr) {
        readingFrame_ = 0;
        samplesRead_ = 0;
        file_.SeekLarge(0, 0);
        break;
      }
      delete record;
    }
  }
  if (IsLossless()) return 0;
  // Forgets the bidirectional frames still due from before the seek, so that the next record taken
  // is a reference.
  reorderCount_ = 0;
  ZAFFrameRecord* record = TakeRecord();
  DecodeFrameRecord(record, 0);
  delete record;
  return 0;
}

int32_t ZAFAnimation::SeekToBegin() {
  if (!open_) return 1;
  if (thread_ != nullptr) {
    if (AskDecoderThread(kSeekMessage, 0) != 0) return 1;
  } else {
    SeekToKeyFrame(0);
    FillQueue();
  }
  DecodeNextFrame(0);
  return 0;
}

// Within the current key interval it decodes onward, else it starts from the key frame at or
// before the target. With an interval of 30 and frame 40 shown, frame 55 is reached by skipping 14
// frames; for frame 70 it seeks to 60, shows it, then skips 9.
int32_t ZAFAnimation::SeekToFrame(uint32_t frame) {
  if (!open_) return 1;
  // A frame the movie does not have would decode to its end and show whatever came last.
  if (frame >= GetFrameCount()) return 1;
  const uint32_t current = uint32_t(currentFrame_);
  const uint32_t interval = GetKeyFrameInterval();
  if (frame == current) return 0;
  if (frame > current && (interval == 0 || frame / interval == current / interval))
    return DecodeNextFrame(frame - current - 1);
  // With sound running, reading on towards the key frame would push the sound of the part passed
  // over.
  if (soundRunning_ != 0) {
    StopSound();
    soundRunning_ = 0;
  }
  const uint32_t key = interval == 0 ? 0 : interval * (frame / interval);
  if (thread_ != nullptr) {
    if (AskDecoderThread(kSeekMessage, key) != 0) return 1;
  } else {
    SeekToKeyFrame(key);
  }
  DecodeNextFrame(0);
  if (key < frame) DecodeNextFrame(frame - key - 1);
  return 0;
}

// Looks at the queue without taking anything, to find how far decoding can jump ahead towards the
// frame due at the given time.
uint32_t ZAFAnimation::CountSkippableFrames(uint32_t time) const {
  Hold hold(lock_);
  const uint32_t target = TimeToFrame(time);
  if (target <= uint32_t(currentFrame_)) return 0;
  uint32_t behind = target - uint32_t(currentFrame_);
  uint32_t base = 0;
  if (reorderCount_ != -1) {
    const uint32_t r = uint32_t(reorderCount_);
    // Bidirectional frames still due come first, and no frame depends on them, so a target among
    // them needs no look at the queue.
    if (behind == r) return r;
    if (behind < r) return behind - 1;
    base = r;
  }
  const uint32_t reach = behind < queue_.GetSize() ? behind : queue_.GetSize();
  // Searches backwards for the last key frame within reach and counts the references before it: a
  // queue of difference, difference, key, difference with 4 frames behind gives 2.
  for (uint32_t j = reach; j-- > 0;) {
    if (GetRecordKind(static_cast<const ZAFFrameRecord*>(queue_.GetAt(j))) != kKeyFrame) continue;
    uint32_t images = 0;
    for (uint32_t i = 0; i < j; ++i) {
      const int32_t kind = GetRecordKind(static_cast<const ZAFFrameRecord*>(queue_.GetAt(i)));
      if (kind == kKeyFrame || kind == kDifferenceFrame) ++images;
    }
    return images;
  }
  return base;
}

// Passes over the given number of frames and makes the next one current, decoding only those
// skipped frames that the shown one needs. Skipped references are kept until the end, since which
// of them matter is known only once the shown record has been taken.
int32_t ZAFAnimation::DecodeNextFrame(uint32_t skip) {
  EPtrArray skipped;
  auto deleteFrom = [&skipped](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) delete static_cast<ZAFFrameRecord*>(skipped.GetAt(i));
  };
  for (uint32_t n = 0; n < skip;) {
    ZAFFrameRecord* record = TakeRecord();
    const int32_t kind = GetRecordKind(record);
    // A palette is applied even while skipping, because it holds for later frames, and it does not
    // count as a skipped frame. A null record does count, which ends the loop at the end of the
    // stream.
    if (record != nullptr && kind == kOtherRecord) {
      ApplyPalette(record);
      delete record;
      continue;
    }
    ++n;
    if (kind == kKeyFrame || kind == kDifferenceFrame) {
      if (skipped.Add(record) < 0) delete record;
    } else {
      // A skipped bidirectional frame is dropped at once, as no other frame is predicted from it.
      delete record;
    }
  }
  ZAFFrameRecord* shown = nullptr;
  for (;;) {
    shown = TakeRecord();
    if (shown == nullptr || GetRecordKind(shown) != kOtherRecord) break;
    ApplyPalette(shown);
    delete shown;
  }
  if (shown == nullptr) {
    const int32_t last = int32_t(GetFrameCount()) - 1;
    // In a lossy movie the last reference has been decoded but not yet shown, so at the end of the
    // stream its buffer becomes the last frame.
    bufferFrames_[currentBuffer_] = last;
    currentFrame_ = last;
    deleteFrom(0, skipped.GetSize());
    return 0;
  }
  // The last key frame among the skipped ones: what comes before it is not needed.
  int32_t lastKey = -1;
  for (uint32_t i = 0; i < skipped.GetSize(); ++i)
    if (GetRecordKind(static_cast<ZAFFrameRecord*>(skipped.GetAt(i))) == kKeyFrame) lastKey = int32_t(i);
  // Records before first are not needed for the shown frame.
  uint32_t first = 0;
  if (IsLossless()) {
    if (GetRecordKind(shown) == kKeyFrame) {
      first = skipped.GetSize();
    } else if (lastKey >= 0) {
      first = uint32_t(lastKey);
    }
  } else if (lastKey >= 0) {
    // A bidirectional frame right behind the skipped key frame also needs the reference before
    // that key frame, so in this case all the skipped references are decoded. Otherwise decoding
    // can begin at the key frame.
    const bool keep = uint32_t(lastKey) + 1 == skipped.GetSize() && GetRecordKind(shown) == kBidirectionalFrame;
    if (!keep) {
      DecodeFrameRecord(static_cast<ZAFFrameRecord*>(skipped.GetAt(uint32_t(lastKey))), ZAFTUDecoder::kReducedDetail);
      first = uint32_t(lastKey) + 1;
    }
  }
  for (uint32_t i = first; i < skipped.GetSize(); ++i) {
    // Set again in each round, because decoding a key frame clears it.
    openFlags_ |= ZAFTUDecoder::kReducedDetail;
    DecodeFrameRecord(static_cast<ZAFFrameRecord*>(skipped.GetAt(i)), 0);
  }
  if (skip > 0) openFlags_ |= ZAFTUDecoder::kReducedDetail;
  DecodeFrameRecord(shown, 0);
  if (IsLossless()) {
    currentFrame_ = bufferFrames_[currentBuffer_];
  } else if (GetRecordKind(shown) == kBidirectionalFrame) {
    currentFrame_ = bufferFrames_[2];
  } else {
    // A new reference is decoded ahead of its turn, and the one before it is shown. With I0 B1 B2
    // P3, decoding P3 shows frame 0, then B1 and B2 are shown from buffer 2, and the next
    // reference brings up frame 3.
    currentFrame_ = bufferFrames_[currentBuffer_ ^ 1];
  }
  delete shown;
  deleteFrom(0, skipped.GetSize());
  return 0;
}

ImageBufferView* ZAFAnimation::GetCurrentImage() const {
  // Searched from the top so that a smoothed copy in buffer 3 or 4 is preferred to the plain
  // picture in 0 or 1.
  for (int32_t i = 4; i >= 1; --i)
    if (buffers_[i] != nullptr && bufferFrames_[i] == currentFrame_) return buffers_[i];
  return buffers_[0];
}

uint32_t* ZAFAnimation::GetCurrentPalette() const {
  const ImageBufferView* image = buffers_[currentBuffer_];
  return image != nullptr ? image->pPalette : nullptr;
}

// Sends a request to the decoding thread and waits until it is done: 0 when answered, 1 when the
// thread has ended or cannot be reached. The caller must not hold lock_, which the thread needs to
// carry out the request.
int32_t ZAFAnimation::AskDecoderThread(uint32_t message, uint32_t wParam) {
  if (thread_ == nullptr || HasThreadEnded()) return 1;
  // Reset before posting, so that the answer to an earlier request is not taken for this one.
  platform::ResetEvent(answer_);
  if (!platform::PostThreadMessage(threadId_, message, wParam, reinterpret_cast<intptr_t>(answer_))) return 1;
  // The answer stands first, so it still counts if the thread ends right after giving it.
  const platform::Handle waits[2] = {answer_, thread_};
  return platform::WaitForMultipleObjects(2, waits, false, platform::INFINITE) == platform::WAIT_OBJECT_0 ? 0 : 1;
}

uint32_t ZAFAnimation::DecoderThreadMain(void* parameter) {
  InitializeKernelThread();
  const uint32_t result = static_cast<ZAFAnimation*>(parameter)->DecoderThread();
  CloseKernelThread();
  return result;
}

// Keeps one record read ahead, queues it when there is room, and handles at most one message per
// round. It returns when told to quit or when the stream has no further record; records already
// queued stay there for TakeRecord.
uint32_t ZAFAnimation::DecoderThread() {
  platform::Message message;
  // The first look for a message creates the thread's message queue, without which posting to the
  // thread fails. It comes before room_ is set, since that event tells Open that the thread has
  // started.
  platform::PeekMessage(&message, nullptr, 0, 0, platform::PM_NOREMOVE);
  platform::SetEvent(room_);
  readingFrame_ = 0;
  samplesRead_ = 0;
  AddIndexEntry(keyIndex_, {0, 0, uint32_t(file_.GetLargePointer())});
  // The record read and not yet queued, with the reading position from before it.
  uint32_t heldFrame = readingFrame_, heldSamples = samplesRead_;
  uint64_t heldPosition = file_.GetLargePointer();
  ZAFFrameRecord* held = ReadNextRecord();
  if (held == nullptr) return 0;
  for (;;) {
    platform::MsgWaitForMultipleObjects(1, &room_, false, 5, platform::QS_ALLINPUT);
    // Tested again because the wait above also ends for a message or after 5 ms.
    if (held != nullptr && platform::WaitForSingleObject(room_, 0) == platform::WAIT_OBJECT_0) {
      PushRecord(held);
      held = nullptr;
    }
    if (platform::PeekMessage(&message, nullptr, 0, 0, platform::PM_REMOVE)) {
      auto* answer = reinterpret_cast<platform::Handle>(message.lParam);
      if (message.message == kSeekMessage) {
        if (held != nullptr) {
          // The held record is read again from where the seek leaves the stream.
          file_.SeekLarge(int64_t(heldPosition), UVOFileObject::seekBegin);
          delete held;
          held = nullptr;
          // The counters go back together with the position; otherwise the record would get a
          // number one too high when it is read again.
          readingFrame_ = heldFrame;
          samplesRead_ = heldSamples;
        }
        SeekToKeyFrame(uint32_t(message.wParam));
        if (answer != nullptr) platform::SetEvent(answer);
      } else if (message.message == kStartSoundMessage) {
        // Set between two reads, so the blocks already passed are pushed by FeedSound and the
        // later ones by ReadNextRecord.
        soundRunning_ = 1;
        FeedSound(uint32_t(message.wParam));
        if (answer != nullptr) platform::SetEvent(answer);
      } else if (message.message == kQuitMessage || message.message == platform::WM_QUIT) {
        delete held;
        return 0;
      }
    }
    if (held != nullptr) continue;
    // Noted before each read, so that a seek can undo the read if its record has not been queued
    // by then.
    heldFrame = readingFrame_;
    heldSamples = samplesRead_;
    heldPosition = file_.GetLargePointer();
    held = ReadNextRecord();
    if (held == nullptr) return 0;
  }
}
