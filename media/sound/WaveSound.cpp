/*
 * Holds one block of wave data with its format, reads and writes it as a RIFF stream, and plays it
 * through an output device. ReadWave, SetData, AttachData or CopyFrom supply the data; PlayEx
 * picks the start and loop region and hands over the first record. The device then calls
 * GetNextBuffer for further passes and OnBufferDone when a record ends. Those calls come with the
 * device's lock held and take lock_ second, so playing, stopping and releasing let go of lock_
 * before they call the device. The 3D effect turns a position into a volume pair.
 */
#include "media/sound/WaveSound.h"

#include <cmath>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/LittleEndian.h"
#include "media/sound/WaveMixingServer.h"
#include "platform/Sync.h"

UVO_IMPLEMENT_CLASS(EWaveSound, EWaveStreamBuffer)
UVO_IMPLEMENT_CLASS(E3DSoundEffect, EWaveSound)

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

constexpr const char* kFormatFailed = "音声フォーマットの読み込みに失敗しました。";
constexpr const char* kDataFailed = "音声データの読み込みに失敗しました。";
constexpr const char* kBadHeader = "無効な音声ヘッダです。";
constexpr const char* kBadDataHeader = "無効な音声データヘッダです。";
// The largest format record: 18 bytes and an extension of at most 65535.
constexpr uint32_t kMaxFormatSize = 18 + 0xFFFF;

struct ChunkHead {
  uint8_t id[4];
  uint32_t size;
};

uint64_t Remaining(UVOFileObject* stream) {
  const uint64_t length = stream->GetLargeLength();
  const uint64_t at = stream->GetLargePointer();
  // A pointer past the end gives 0 instead of wrapping to a huge count, which would let any chunk
  // size pass.
  return length > at ? length - at : 0;
}

bool ReadHead(UVOFileObject* stream, ChunkHead* head) {
  uint8_t bytes[8];
  if (stream->Read(bytes, 8) != 8) return false;
  std::memcpy(head->id, bytes, 4);
  head->size = LoadLE32(bytes + 4);
  return true;
}

bool LooksLikeId(const uint8_t id[4]) {
  // Printable ASCII including the space, which ids such as "fmt " need.
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

// The next chunk head. After a body of odd size the pad byte is skipped; a writer that left it out is
// recognised when no chunk id follows the pad but one follows the body.
bool NextChunk(UVOFileObject* stream, bool padded, ChunkHead* head) {
  if (!padded) return ReadHead(stream, head);
  // A 5-byte body starting at 20 ends at 25, so the next head is at 26 with a pad and at 25
  // without. Reading an unpadded "data" head of size 16 at 26 gives "ata" and the byte 16, which
  // is not printable, so the second try at 25 is used.
  const uint64_t body = stream->GetLargePointer();
  stream->SeekLarge(int64_t(body + 1), UVOFileObject::seekBegin);
  ChunkHead afterPad{};
  const bool havePad = Remaining(stream) >= 8 && ReadHead(stream, &afterPad);
  if (havePad && LooksLikeId(afterPad.id)) {
    *head = afterPad;
    return true;
  }
  stream->SeekLarge(int64_t(body), UVOFileObject::seekBegin);
  ChunkHead direct{};
  if (ReadHead(stream, &direct) && LooksLikeId(direct.id)) {
    *head = direct;
    return true;
  }
  if (!havePad) return false;
  // Neither place shows a plausible id, so the padded reading stands. The stream moves past the
  // pad byte and the 8-byte head, to 34 in the example above.
  stream->SeekLarge(int64_t(body + 9), UVOFileObject::seekBegin);
  *head = afterPad;
  return true;
}

bool SkipChunk(UVOFileObject* stream, uint32_t size) {
  // The check comes before the seek, so a false size ends the parse instead of moving the pointer
  // beyond the data.
  if (size > Remaining(stream)) return false;
  stream->SeekLarge(int64_t(size), UVOFileObject::seekCurrent);
  return true;
}

void Put32(UVOFileObject* stream, uint32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  stream->Write(b, 4);
}

}  // namespace

EWaveSound::EWaveSound(EWaveOutDevice* device) : device_(device) {}

EWaveSound::~EWaveSound() { EWaveSound::Release(); }

void EWaveSound::OnBufferDone(void*, uint8_t*, uint32_t) {
  Hold hold(lock_);
  // While looping, a returned record is just one pass, so the sound stays marked as playing and
  // the event is not signalled.
  if (loop_ != 0) return;
  playing_ = 0;
  if (endEvent_ != nullptr) platform::SetEvent(endEvent_);
}

void* EWaveSound::GetNextBuffer(EWaveOutDevice* device) {
  Hold hold(lock_);
  // A sound that does not loop gives null, which ends the device's chain after the first record. A
  // looping one prepares a new record over the loop region for each pass.
  if (loop_ == 0 || device == nullptr) return nullptr;
  return device->PrepareBuffer(this, loopStart_, loopLength_);
}

void EWaveSound::AdoptData(uint8_t* data, uint32_t length) {
  // The block is reference counted and freed with GlobalFree when the last sound sharing it lets
  // go; data_ is a plain view of it.
  ownedData_.reset(data, GlobalFree);
  data_ = data;
  dataLength_ = length;
}

void EWaveSound::FreeData() {
  ownedData_.reset();
  data_ = nullptr;
  dataLength_ = 0;
  loopStart_ = nullptr;
  loopLength_ = 0;
}

// Stops playback before dropping the data, since the device reads straight from that memory. The
// flag is read under the lock, but StopSource is called outside it.
void EWaveSound::Release() {
  bool stop = false;
  {
    Hold hold(lock_);
    stop = playing_ != 0;
    playing_ = 0;
  }
  if (device_ != nullptr && (stop || HeldByMixer())) device_->StopSource(this);
  Hold hold(lock_);
  SetFormat(nullptr);
  FreeData();
}

int32_t EWaveSound::CopyFrom(EWaveSound* other) {
  // Without this test, copying a sound to itself would release the very data it is about to take.
  if (other == this) return 0;
  Release();
  Hold hold(lock_);
  Hold source(other->lock_);
  SetFormat(other->GetFormat());
  // Both sounds now share one block; no bytes are copied. If the other sound's data was only
  // attached, its owner must keep it alive for this sound too. The loop region is left out because
  // PlayEx sets it anew.
  ownedData_ = other->ownedData_;
  data_ = other->data_;
  dataLength_ = other->dataLength_;
  return 0;
}

const char* EWaveSound::Play(int32_t loop, platform::Handle endEvent) { return PlayEx(-1, loop, endEvent, 33, 0); }

const char* EWaveSound::PlayLoop(int32_t loopPoint, int32_t loop, platform::Handle endEvent) {
  return PlayEx(loopPoint, loop, endEvent, 33, 0);
}

const char* EWaveSound::PlayEx(int32_t loopPoint, int32_t loop, platform::Handle endEvent, uint32_t latencyMs,
                               uint32_t startFrame) {
  if (device_ == nullptr) return "音声出力デバイスが開かれていません。";
  bool wasPlaying;
  {
    Hold hold(lock_);
    wasPlaying = playing_ != 0;
  }
  // A sound plays once at a time, so a running playback is stopped before its loop region is
  // replaced.
  if (wasPlaying) device_->StopSource(this);
  float pair[2];
  uint8_t* first;
  uint32_t firstLength;
  {
    Hold hold(lock_);
    // The volume is copied under the lock and sent again below, because on a plain device another
    // sound may have changed the shared output volume since.
    pair[0] = volume[0];
    pair[1] = volume[1];
    loop_ = loop;
    endEvent_ = endEvent;
    // If loop point 1000 comes to 4000 bytes of 10000, the loop region is the last 6000 bytes. A
    // point at or past the end falls back to 0, so the whole sound loops.
    uint32_t d = BytesFromSamples(loopPoint < 0 ? 0u : uint32_t(loopPoint));
    if (d >= dataLength_) d = 0;
    loopLength_ = dataLength_ - d;
    loopStart_ = data_ + d;
    // A loop shorter than one frame would hand out records that play nothing, for ever: it plays once.
    if (loopLength_ < FrameBytes(format_) || loopLength_ == 0) loop_ = 0;
    uint32_t f = BytesFromSamples(startFrame);
    if (f >= dataLength_) f = 0;
    // The first record runs from the start frame to the end of the data, not just over the loop
    // region, so an introduction is heard once before the loop.
    first = data_ + f;
    firstLength = dataLength_ - f;
    // Playing from here on, so that an end reported at once is not overwritten below.
    playing_ = 1;
  }
  // The device is called without the sound's lock: another thread may be stopping this sound in the
  // mixer, which holds the mixer's lock and then wants the sound's.
  SetVolume(pair[0], pair[1]);
  // A closed device gives a null record here; the plain device's WriteBuffer turns that into its
  // message.
  void* record = device_->PrepareBuffer(this, first, firstLength);
  const char* result;
  if (device_->IsKindOf(EWaveMixingServer::kClassName))
    result = static_cast<EWaveMixingServer*>(device_)->AddSource(this, record, latencyMs);
  else
    result = device_->WriteBuffer(this, record);
  // A refused start withdraws the flag set above, or the sound would go on counting as playing.
  if (result != nullptr) {
    Hold hold(lock_);
    playing_ = 0;
  }
  return result;
}

const char* EWaveSound::Stop() {
  bool wasPlaying;
  {
    Hold hold(lock_);
    wasPlaying = playing_ != 0;
    playing_ = 0;
  }
  // An idle sound does not stop a plain device, because its StopSource resets the whole output and
  // would cut off other sounds.
  if (device_ == nullptr || !(wasPlaying || HeldByMixer())) return nullptr;
  const char* result = device_->StopSource(this);
  // Clears the flag left by PauseSource, so that a stop ends the pause as well.
  paused = 0;
  return result;
}

// A Play on another thread hands the mixer its first record without the sound's lock, so a Stop in
// between finds the sound marked stopped while the mixer goes on to take it (a looping one for ever).
// The mixer is therefore always asked: it stops only a source it holds.
bool EWaveSound::HeldByMixer() const { return device_->IsKindOf(EWaveMixingServer::kClassName); }

intptr_t EWaveSound::Pause() {
  if (IsPlaying() == 0 || device_ == nullptr) return 0;
  return device_->PauseSource(this);
}

intptr_t EWaveSound::Resume() {
  if (IsPlaying() == 0 || device_ == nullptr) return 0;
  return device_->ResumeSource(this);
}

int32_t EWaveSound::GetVolume(float* left, float* right) {
  *left = volume[0];
  *right = volume[1];
  return 0;
}

int32_t EWaveSound::SetVolume(float left, float right) {
  const float pair[2] = {left, right};
  if (device_ != nullptr)
    device_->SetSourceVolume(this, pair);
  else {
    // Stored here only without a device; the plain device's SetSourceVolume writes the pair into
    // the source itself.
    volume[0] = left;
    volume[1] = right;
  }
  return 0;
}

// The previous sound is gone even when reading fails, because Release comes first. The result is
// null or a message.
const char* EWaveSound::ReadWave(UVOFileObject* stream) {
  Release();
  Hold hold(lock_);
  uint8_t head[12];
  if (stream->Read(head, 12) != 12) return "音声ヘッダの読みこみに失敗しました。";
  // The RIFF length in bytes 4 to 7 is not used; the limits come from the length of the stream.
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return kBadHeader;
  ChunkHead chunk{};
  bool padded = false;
  // The format must come first: a "data" chunk found before "fmt " is skipped like any other.
  for (;;) {
    if (!NextChunk(stream, padded, &chunk)) return kBadHeader;
    if (std::memcmp(chunk.id, "fmt ", 4) == 0) break;
    if (!SkipChunk(stream, chunk.size)) return kBadHeader;
    padded = (chunk.size & 1) != 0;
  }
  // The format record: at least the 16 bytes of PCM; a cbSize only from 18 bytes on, and its
  // extension inside the chunk.
  if (chunk.size < 16 || chunk.size > kMaxFormatSize || chunk.size > Remaining(stream)) return kFormatFailed;
  // At least 18 zeroed bytes are allocated, so a 16-byte PCM record still fills a whole
  // WAVEFORMATEX, with cbSize 0.
  const uint32_t blockSize = chunk.size < 18 ? 18 : chunk.size;
  auto* block = static_cast<uint8_t*>(GlobalAllocate(blockSize, UVO_HEAP_ZERO_FILL));
  if (block == nullptr) return kFormatFailed;
  if (stream->Read(block, chunk.size) != chunk.size) {
    GlobalFree(block);
    return kFormatFailed;
  }
  WAVEFORMATEX fields{};
  fields.wFormatTag = uint16_t(block[0] | block[1] << 8);
  fields.nChannels = uint16_t(block[2] | block[3] << 8);
  fields.nSamplesPerSec = LoadLE32(block + 4);
  fields.nAvgBytesPerSec = LoadLE32(block + 8);
  fields.nBlockAlign = uint16_t(block[12] | block[13] << 8);
  fields.wBitsPerSample = uint16_t(block[14] | block[15] << 8);
  fields.cbSize = chunk.size >= 18 ? uint16_t(block[16] | block[17] << 8) : 0;
  // The extension must fit the chunk: in a 40-byte chunk a cbSize of 22 passes, as 18 + 22 = 40,
  // and 23 fails. Zero channels, rate or bits are refused too.
  if ((chunk.size >= 18 && 18u + fields.cbSize > chunk.size) || fields.nChannels == 0 || fields.nSamplesPerSec == 0 ||
      fields.wBitsPerSample == 0) {
    GlobalFree(block);
    return kFormatFailed;
  }
  std::memcpy(block, &fields, sizeof(fields));
  // The sound takes over the block here, so the failure returns below do not free it.
  AdoptFormat(reinterpret_cast<WAVEFORMATEX*>(block), chunk.size);
  padded = (chunk.size & 1) != 0;
  for (;;) {
    if (!NextChunk(stream, padded, &chunk)) return kBadDataHeader;
    if (std::memcmp(chunk.id, "data", 4) == 0) break;
    if (!SkipChunk(stream, chunk.size)) return kBadDataHeader;
    padded = (chunk.size & 1) != 0;
  }
  // The size is checked against what the stream holds before anything is allocated for it.
  if (chunk.size > Remaining(stream)) return kDataFailed;
  // An empty data chunk still allocates one byte, so a null result can only mean failure.
  auto* data = static_cast<uint8_t*>(GlobalAllocate(chunk.size != 0 ? chunk.size : 1));
  if (data == nullptr) return kDataFailed;
  // Adopted before it is filled, so a short read leaves the block with an owner.
  AdoptData(data, chunk.size);
  if (stream->Read(data, chunk.size) != chunk.size) return kDataFailed;
  return nullptr;
}

int32_t EWaveSound::WriteWave(UVOFileObject* stream) {
  Hold hold(lock_);
  const uint32_t formatSize = format_ != nullptr ? formatSize_ : 0;
  stream->Write("RIFF", 4);
  // The 20 bytes are "WAVE" (4) and two chunk heads (8 each). A 16-byte format with 1000 data
  // bytes gives 1036, in a file of 1044 bytes.
  Put32(stream, formatSize + dataLength_ + 20);
  stream->Write("WAVEfmt ", 8);
  Put32(stream, formatSize);
  if (format_ != nullptr) {
    uint8_t record[18];
    record[0] = uint8_t(format_->wFormatTag);
    record[1] = uint8_t(format_->wFormatTag >> 8);
    record[2] = uint8_t(format_->nChannels);
    record[3] = uint8_t(format_->nChannels >> 8);
    StoreLE32(record + 4, format_->nSamplesPerSec);
    StoreLE32(record + 8, format_->nAvgBytesPerSec);
    record[12] = uint8_t(format_->nBlockAlign);
    record[13] = uint8_t(format_->nBlockAlign >> 8);
    record[14] = uint8_t(format_->wBitsPerSample);
    record[15] = uint8_t(format_->wBitsPerSample >> 8);
    record[16] = uint8_t(format_->cbSize);
    record[17] = uint8_t(format_->cbSize >> 8);
    // A 16-byte format is written without cbSize; a longer one gets its extension from the memory
    // after the first 18 bytes.
    stream->Write(record, formatSize < 18 ? formatSize : 18);
    if (formatSize > 18) stream->Write(reinterpret_cast<const uint8_t*>(format_) + 18, formatSize - 18);
  }
  stream->Write("data", 4);
  Put32(stream, dataLength_);
  if (dataLength_ != 0) stream->Write(data_, dataLength_);
  return 0;
}

void EWaveSound::SetData(const WAVEFORMATEX* format, const void* data, uint32_t length) {
  Release();
  SetFormat(format);
  Hold hold(lock_);
  auto* copy = static_cast<uint8_t*>(GlobalAllocate(length != 0 ? length : 1));
  // If the allocation fails, the sound keeps the new format but has no data.
  if (copy == nullptr) return;
  if (length != 0) std::memcpy(copy, data, length);
  AdoptData(copy, length);
}

void EWaveSound::AttachData(const WAVEFORMATEX* format, uint8_t* data, uint32_t length) {
  Release();
  SetFormat(format);
  Hold hold(lock_);
  // Only the pointer is kept and ownedData_ stays empty, so the caller must keep the bytes valid
  // until the sound releases them, and must free them.
  data_ = data;
  dataLength_ = length;
}

void E3DSoundEffect::SetPosition(const E3DVector& position, uint32_t flag) {
  // Only the low byte of the flag counts. The velocity is the step from the previous position, so
  // it must be taken before position_ is replaced; otherwise the old velocity stays.
  if ((flag & 0xFF) != 0)
    velocity_ = {position.x - position_.x, position.y - position_.y, position.z - position_.z};
  position_ = position;
}

int32_t E3DSoundEffect::Update3D() {
  double gain = 1.0;
  double pan = 0.0;
  const double d = position_.GetLength();
  // At the origin there is no direction and no distance: centred, at full gain.
  if (d > 0.0) {
    if (d > maxDistance_) gain = maxDistance_ / d;
    const E3DVector ahead{position_.x + velocity_.x, position_.y + velocity_.y, position_.z + velocity_.z};
    const double d2 = ahead.GetLength();
    // With maxDistance_ 10, a source at x = 20 moving by 5 has d = 20, gain 0.5 and d2 = 25; as 10
    // < 25, gain becomes 0.5 * 20 / 25 = 0.4. A source whose next distance is 10 or less gets full
    // gain.
    if (d * gain < d2)
      gain = gain * d / d2;
    else
      gain = 1.0;
    pan = position_.x / d;
  }
  // Pan runs from -1 (left) to 1 (right). In the example above it is 1, giving 0 on the left and
  // 0.8 on the right; a centred source gets the gain on both sides.
  const float pair[2] = {float((1.0 - pan) * gain), float((1.0 + pan) * gain)};
  if (device_ != nullptr) device_->SetSourceVolume(this, pair);
  else {
    volume[0] = pair[0];
    volume[1] = pair[1];
  }
  return 0;
}
