/*
 * Plays a coded ZAF sound either as a stream of decoded blocks or, once decoded into a single
 * buffer, through the base wave sound. Open chooses the source and the player's queue. PlayEx
 * hands the device a first block, GetNextBuffer supplies the following ones, and OnBufferDone
 * returns them to the player. Blocks at the device are listed in pending_; idle_ is reset when one
 * is added and set when the last comes back.
 */
#include "media/sound/KELSoundStream.h"

#include <algorithm>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/PWBTagList.h"
#include "platform/Sync.h"

UVO_IMPLEMENT_CLASS(KELSoundStream, EWaveSound)

namespace {
using Hold = std::lock_guard<std::recursive_mutex>;
constexpr const char kOpenFailed[] = "KEL ファイルを開けませんでした。";
constexpr const char kNoData[] = "音声データを取得できませんでした。";
}  // namespace

KELSoundStream::KELSoundStream(EWaveOutDevice* device) : EWaveSound(device) {
  // Starts set, since no block is at the device yet.
  idle_ = platform::CreateEvent(true, true);
}

KELSoundStream::~KELSoundStream() {
  Close();
  if (idle_ != nullptr) platform::CloseHandle(idle_);
  FreePending();
}

void KELSoundStream::FreePending() {
  Hold hold(lock_);
  for (const Pending& p : pending_) player_.FreeBlock(p.block);
  pending_.clear();
}

uint32_t KELSoundStream::GetPendingCount() {
  Hold hold(lock_);
  return uint32_t(pending_.size());
}

// Call it without lock_: OnBufferDone takes the lock on its way to setting the event, so a caller
// holding it would sit out the whole second.
const char* KELSoundStream::StopAndWait() {
  const char* result = device_ != nullptr ? device_->StopSource(this) : nullptr;
  if (idle_ != nullptr) platform::WaitForSingleObject(idle_, 1000);
  return result;
}

void KELSoundStream::Close() {
  bool stop;
  {
    Hold hold(lock_);
    stop = playing_ != 0;
    // Cleared before the device is stopped, so that a GetNextBuffer call arriving meanwhile hands
    // out nothing new.
    playing_ = 0;
  }
  if (stop) StopAndWait();
  {
    Hold hold(lock_);
    // The player reads through memoryFile_, which points into memoryCopy_, so they are given up in
    // that order.
    player_.Close();
    delete memoryFile_;
    memoryFile_ = nullptr;
    memoryCopy_.reset();
    // A closed stream has no player to stream from: it is an empty sound in memory.
    mode_ = kDecodedInMemory;
  }
  FreePending();
  EWaveSound::Release();
}

const char* KELSoundStream::Open(UVOFileObject* stream, uint32_t mode) {
  Close();
  if (stream == nullptr || mode > kDecodedInMemory) return kOpenFailed;
  UVOFileObject* source = stream;
  if (mode != kStreamFromFile) {
    // Both memory modes read the whole file first. The length is passed on as 32 bits, so a longer
    // file is refused; an empty one still asks for one byte.
    const uint64_t length = stream->GetLargeLength();
    if (length > 0xFFFFFFFFu) return kOpenFailed;
    auto* copy = static_cast<uint8_t*>(GlobalAllocate(size_t(length != 0 ? length : 1)));
    if (copy == nullptr) return kOpenFailed;
    memoryCopy_.reset(copy, GlobalFree);
    stream->SeekLarge(0, UVOFileObject::seekBegin);
    if (stream->Read(copy, uint32_t(length)) != length) {
      Close();
      return kOpenFailed;
    }
    memoryFile_ = new EMemoryFile;
    memoryFile_->Open(copy, uint32_t(length));
    source = memoryFile_;
  }
  // Bytes already in memory need no reader thread.
  if (player_.Open(source, mode == kStreamFromFile ? 0 : -1) != 0) {
    Close();
    return kOpenFailed;
  }
  rewindPoint_ = 0;
  ZAFFile* file = player_.GetFile();
  if ((file->contentFlags & ZAFFile::kDescriptionSeen) != 0) {
    PWBTagList tags;
    tags.ParseText(file->descriptionText.GetBuffer());
    // A negative rewind point counts as 0.
    rewindPoint_ = uint32_t(std::max(tags.GetRewindPoint(), 0));
  }
  WAVEFORMATEX format{};
  format.wFormatTag = platform::WAVE_FORMAT_PCM;
  format.nChannels = uint16_t(player_.GetChannels());
  format.nSamplesPerSec = player_.GetFrequency();
  format.wBitsPerSample = uint16_t(player_.GetBitsPerSample());
  // Bytes of one sample over all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4.
  format.nBlockAlign = uint16_t(format.nChannels * format.wBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  SetFormat(&format);
  if (mode == kDecodedInMemory) {
    // The file's total sizes the whole sound: a total no sound decoded into memory reaches is damaged.
    const uint64_t length = uint64_t(player_.GetTotalSamples()) * format.nBlockAlign;
    // Zero filled, so a stream that ends before its stated total leaves zeros behind it.
    uint8_t* data = player_.GetTotalSamples() <= kMaxMemorySamples
                        ? static_cast<uint8_t*>(GlobalAllocate(size_t(length != 0 ? length : 1), UVO_HEAP_ZERO_FILL))
                        : nullptr;
    if (data == nullptr) {
      Close();
      return kOpenFailed;
    }
    {
      Hold hold(lock_);
      AdoptData(data, uint32_t(length));
    }
    uint32_t bytes = 0, skip = 0, at = 0;
    uint8_t* block = player_.Seek(0, &bytes, &skip);
    while (block != nullptr) {
      const uint32_t n = std::min(bytes, dataLength_ - at);
      std::memcpy(data + at, block, n);
      at += n;
      player_.FreeBlock(block);
      block = nullptr;
      // The reader starts over at the end of the stream, so without the second test a file shorter
      // than its total would be copied again from its first block.
      if (at >= dataLength_ || player_.IsEndOfStream()) break;
      block = player_.GetNextBlock(&bytes);
    }
    player_.Close();
    delete memoryFile_;
    memoryFile_ = nullptr;
    memoryCopy_.reset();
  }
  // Set last: until here mode_ is what Close left, so a failed Open leaves an in-memory sound.
  mode_ = mode;
  return nullptr;
}

// Keeps the list sorted by data, which the binary search in OnBufferDone relies on. The caller
// holds the lock.
void KELSoundStream::AddPending(uint8_t* data, uint8_t* block) {
  auto at = std::lower_bound(pending_.begin(), pending_.end(), data,
                             [](const Pending& p, const uint8_t* d) { return p.data < d; });
  pending_.insert(at, Pending{data, block});
  platform::ResetEvent(idle_);
}

void* KELSoundStream::Hand(EWaveOutDevice* device, uint8_t* block, uint32_t bytes, uint32_t skip) {
  // Keeps bytes - skip from wrapping around.
  if (skip > bytes) skip = bytes;
  // Listed before the device learns of the block, so that its return finds the entry.
  AddPending(block + skip, block);
  return device->PrepareBuffer(this, block + skip, bytes - skip);
}

void* KELSoundStream::GetNextBuffer(EWaveOutDevice* device) {
  Hold hold(lock_);
  if (mode_ == kDecodedInMemory) return EWaveSound::GetNextBuffer(device);
  if (playing_ == 0 || device == nullptr) return nullptr;
  uint32_t bytes = 0, skip = 0;
  uint8_t* block;
  if (player_.IsEndOfStream()) {
    if (loop_ == 0) return nullptr;
    // The rewind point may lie inside a block. With 4 bytes a sample, point 5000 in a block
    // starting at sample 4096 gives a skip of 904 * 4 = 3616 bytes.
    block = player_.Seek(rewindPoint_, &bytes, &skip);
  } else {
    block = player_.GetNextBlock(&bytes);
  }
  if (block == nullptr) return nullptr;
  return Hand(device, block, bytes, skip);
}

void KELSoundStream::OnBufferDone(void* handle, uint8_t* data, uint32_t length) {
  bool last = false;
  {
    Hold hold(lock_);
    auto at = std::lower_bound(pending_.begin(), pending_.end(), data,
                               [](const Pending& p, const uint8_t* d) { return p.data < d; });
    // The search key is the pointer the device played, not the start of the block. Data that is
    // not listed, such as an in-memory sound's, belongs to the base class.
    if (at == pending_.end() || at->data != data) {
      EWaveSound::OnBufferDone(handle, data, length);
      return;
    }
    // The device lets go of its buffer before the memory under it returns to the player.
    if (device_ != nullptr) device_->ReleaseBuffer(handle);
    player_.FreeBlock(at->block);
    pending_.erase(at);
    last = pending_.empty();
    // Set under the lock, so that it cannot override the reset of a block added at the same time.
    if (last) platform::SetEvent(idle_);
  }
  // The base class hears of a streamed sound's end once, with the last block, and after the lock
  // is released.
  if (last) EWaveSound::OnBufferDone(handle, data, length);
}

const char* KELSoundStream::PlayEx(int32_t loopPoint, int32_t loop, platform::Handle endEvent, uint32_t latencyMs,
                                   uint32_t startFrame) {
  if (mode_ == kDecodedInMemory) {
    if (data_ == nullptr) return kNoData;
    return EWaveSound::PlayEx(loopPoint, loop, endEvent, latencyMs, startFrame);
  }
  if (device_ == nullptr) return "音声出力デバイスが開かれていません。";
  bool wasPlaying;
  {
    Hold hold(lock_);
    wasPlaying = playing_ != 0;
    playing_ = 0;
  }
  // The old play must be over before the Seek below moves the player that both would share.
  if (wasPlaying) StopAndWait();
  uint8_t* block;
  uint32_t bytes = 0, skip = 0;
  float pair[2];
  {
    Hold hold(lock_);
    pair[0] = volume[0];
    pair[1] = volume[1];
    loop_ = loop;
    endEvent_ = endEvent;
    // A negative loop point keeps the rewind point in force; any other replaces it for later plays
    // too.
    if (loopPoint >= 0) rewindPoint_ = uint32_t(loopPoint);
    block = player_.Seek(startFrame, &bytes, &skip);
    if (block == nullptr) return kNoData;
  }
  SetVolume(pair[0], pair[1]);
  void* record;
  {
    Hold hold(lock_);
    // Set before WriteBuffer, because GetNextBuffer returns null while playing_ is 0.
    playing_ = 1;
    record = Hand(device_, block, bytes, skip);
  }
  const char* result = device_->WriteBuffer(this, record);
  if (result != nullptr) {
    Hold hold(lock_);
    playing_ = 0;
  }
  return result;
}

const char* KELSoundStream::Stop() {
  if (mode_ == kDecodedInMemory) return EWaveSound::Stop();
  {
    Hold hold(lock_);
    if (playing_ == 0) return nullptr;
    playing_ = 0;
  }
  const char* result = StopAndWait();
  paused = 0;
  return result;
}

int32_t KELSoundStream::CopyFrom(EWaveSound* other) {
  auto* stream = other != nullptr && other->IsKindOf(KELSoundStream::kClassName) ? static_cast<KELSoundStream*>(other)
                                                                               : nullptr;
  // Copying onto itself must stop here: Open below would close the very source.
  if (stream == this) return 0;
  std::shared_ptr<uint8_t> copy;
  uint32_t length = 0;
  if (stream != nullptr) {
    Hold source(stream->lock_);
    if (stream->mode_ == kStreamFromMemory && stream->memoryFile_ != nullptr) {
      copy = stream->memoryCopy_;
      length = stream->memoryFile_->GetLength();
    }
  }
  if (copy == nullptr) return EWaveSound::CopyFrom(other);
  // The coded bytes are shared: they live as long as the other sound or this one holds them.
  auto* file = new EMemoryFile;
  file->Open(copy.get(), length);
  // Streams straight from the shared bytes without a second copy; as a side effect the player gets
  // a reader thread. Open begins with Close, which clears memoryFile_ and memoryCopy_, so both are
  // assigned only after it succeeds.
  const char* message = Open(file, kStreamFromFile);
  if (message != nullptr) {
    delete file;
    return 1;
  }
  Hold hold(lock_);
  memoryFile_ = file;
  memoryCopy_ = std::move(copy);
  mode_ = kStreamFromMemory;
  return 0;
}
