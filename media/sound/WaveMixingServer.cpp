/*
 * Mixes any number of sources into two device buffers that play in turn. A source's prepared
 * records reach its channel through AddSource, are fetched and converted there, and are added to
 * the buffers by MixInto. A message thread drives this: a timer extends the mix ahead of playback,
 * and each returned buffer is silenced, queued again and made the next to fill. Positions are
 * device frames, completedFrames_ plus the time since startTime_, so those two values must move
 * together. Pausing, stopping and volume changes rework sound already mixed but not yet due, using
 * each channel's kept conversion data. The recursive lock_ guards the state shared with the
 * message thread.
 */
#include "media/sound/WaveMixingServer.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/sound/SoundKernels.h"
#include "platform/Clock.h"
#include "platform/Sync.h"

UVO_IMPLEMENT_CLASS(EWaveMixingServer, EWaveOutDevice)

namespace {

using platform::WAVEHDR;

// Pause and Restart return this pointer cast to intptr_t, so their callers can get 0, 1 or a
// message address.
constexpr const char* kNotOpen = "音声出力デバイスが開かれていません。";
constexpr int kHighestPriority = 2;

using Hold = std::lock_guard<std::recursive_mutex>;

}  // namespace

EWaveMixingServer::EWaveMixingServer() : EWaveOutDevice(DeferStart{}) {
  returnedEvent_ = platform::CreateEvent(false, true);
  StartMessageThread();
}

EWaveMixingServer::~EWaveMixingServer() {
  // Close must come before the thread stops, because it waits for the message thread to account
  // for both buffers. The event is closed last, since OnBufferDone signals it from that thread.
  Close();
  StopMessageThread();
  platform::CloseHandle(returnedEvent_);
  while (channels_.GetSize() != 0) DestroyChannel(channels_.GetSize() - 1);
}

const char* EWaveMixingServer::Open(uint32_t bufferMs, uint32_t, uint32_t frequency, uint32_t channels, uint32_t bits) {
  // Called before lock_ is taken: Close waits for the message thread, which needs that lock to
  // mark the buffers returned.
  Close();
  if (channels != 1 && channels != 2) return "無効なチャネル数を指定しています。";
  if (bits != 8 && bits != 16) return "無効なビット分解能を指定しています。";
  Hold hold(lock_);
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = platform::WAVE_FORMAT_PCM;
  pcm.nChannels = uint16_t(channels);
  pcm.nSamplesPerSec = frequency;
  // Bytes per frame: 2 channels of 16 bits give 4, 1 channel of 8 bits gives 1.
  pcm.nBlockAlign = uint16_t(channels * bits / 8);
  pcm.nAvgBytesPerSec = frequency * pcm.nBlockAlign;
  pcm.wBitsPerSample = uint16_t(bits);
  if (const char* message = EWaveOutDevice::Open(&pcm)) return message;
  completedFrames_ = 0;
  // Whole multiples of 4096 frames; a buffer of no frames would turn without end.
  uint64_t frames = (uint64_t(bufferMs) * frequency / 1000 + 4095) & ~uint64_t(4095);
  // At 44100 Hz, 500 ms is 22050 frames, rounded up to 24576 (6 x 4096). Only a zero product of
  // time and rate gets here as 0. The upper limit is itself a multiple of 4096, so the cap keeps
  // the rounding.
  if (frames == 0) frames = 4096;
  if (frames > 0x1000000u) frames = 0x1000000u;
  bufferLength_ = uint32_t(frames);
  returned_[0] = returned_[1] = 0;
  platform::ResetEvent(returnedEvent_);
  // The device is held until both buffers are queued, so playback starts with the second already
  // behind the first.
  platform::waveOutPause(m_hWaveOut);
  currentIndex_ = 0;
  for (int i = 0; i < 2; ++i) {
    // The opening silence counts as fully mixed. AddSource can therefore mix a first source
    // straight into it instead of waiting for a buffer to come back.
    mixed_[i] = bufferLength_;
    buffers_[i] = static_cast<uint8_t*>(GlobalAllocate(size_t(BlockAlign()) * bufferLength_));
    if (buffers_[i] == nullptr) {
      EWaveOutDevice::Close();
      GlobalFree(buffers_[0]);
      buffers_[0] = nullptr;
      return "メモリが不足しています。";
    }
    FillSilence(format_, buffers_[i], bufferLength_);
    std::memset(&headers_[i], 0, sizeof(WAVEHDR));
    headers_[i].lpData = buffers_[i];
    headers_[i].dwBufferLength = BlockAlign() * bufferLength_;
    if (platform::waveOutPrepareHeader(m_hWaveOut, &headers_[i], sizeof(WAVEHDR)) == 0)
      platform::waveOutWrite(m_hWaveOut, &headers_[i], sizeof(WAVEHDR));
  }
  platform::waveOutRestart(m_hWaveOut);
  startTime_ = platform::timeGetTime();
  pausedAtTime_ = 0;
  return nullptr;
}

void EWaveMixingServer::Close() {
  if (!IsOpen()) return;
  // Read while the device is open; the wait below needs the rate after the base class has closed.
  const uint32_t rate = format_->nSamplesPerSec;
  {
    Hold hold(lock_);
    // The reset makes the device give up both buffers, which has to happen before their headers
    // can be unprepared.
    platform::waveOutReset(m_hWaveOut);
    platform::waveOutUnprepareHeader(m_hWaveOut, &headers_[0], sizeof(WAVEHDR));
    platform::waveOutUnprepareHeader(m_hWaveOut, &headers_[1], sizeof(WAVEHDR));
    EWaveOutDevice::Close();
    while (channels_.GetSize() != 0) DestroyChannel(channels_.GetSize() - 1);
  }
  // Waits without lock_, so that OnBufferDone can take it, find the device closed and set
  // returned_. The limit is the playing time of both buffers: 24576 frames at 44100 Hz give 1114
  // ms. The buffers are freed only after this.
  platform::WaitForSingleObject(returnedEvent_, uint32_t(uint64_t(bufferLength_) * 2000 / rate));
  Hold hold(lock_);
  platform::ResetEvent(returnedEvent_);
  returned_[0] = returned_[1] = 0;
  GlobalFree(buffers_[0]);
  GlobalFree(buffers_[1]);
  buffers_[0] = buffers_[1] = nullptr;
  // Reset only after the wait, because the message thread still uses the mode to recognise the
  // last returns. The next Open detects it anew.
  completionMode_ = 0;
}

// The address of the zero-filled record serves as the handle. It keeps the data pointer, not a
// copy, so the samples must stay valid until the source gets them back. Null means a closed device
// or no memory.
void* EWaveMixingServer::PrepareBuffer(EWaveStreamBuffer* source, uint8_t* data, uint32_t length) {
  if (!IsOpen()) return nullptr;
  auto* record = static_cast<MixerBufferRecord*>(GlobalAllocate(sizeof(MixerBufferRecord), UVO_HEAP_ZERO_FILL));
  if (record == nullptr) return nullptr;
  record->data = data;
  record->length = length;
  record->recorded = length;
  record->source = source;
  Hold hold(lock_);
  if (prepared_.Add(record) < 0) {
    GlobalFree(record);
    return nullptr;
  }
  return record;
}

const char* EWaveMixingServer::ReleaseBuffer(void* handle) {
  if (!IsOpen()) return kNotOpen;
  Hold hold(lock_);
  // Only handles still listed in prepared_ are freed; an unknown or already released one gets the
  // message instead.
  const int32_t index = handle != nullptr ? prepared_.Find(handle) : -1;
  if (index < 0) return "不正な音声バッファハンドルです。";
  prepared_.RemoveBetween(uint32_t(index));
  GlobalFree(handle);
  return nullptr;
}

// The latency of 66 ms matters only for a source's first record, which creates the channel; later
// ones join the existing channel.
const char* EWaveMixingServer::WriteBuffer(EWaveStreamBuffer* source, void* handle) { return AddSource(source, handle, 66); }

// The pointer is good only while the caller itself holds lock_, since the message thread can
// destroy a channel once its records are done.
MixerChannel* EWaveMixingServer::FindChannel(EWaveStreamBuffer* source) {
  Hold hold(lock_);
  for (uint32_t i = 0; i < channels_.GetSize(); ++i) {
    auto* channel = static_cast<MixerChannel*>(channels_.GetAt(i));
    if (channel->source == source) return channel;
  }
  return nullptr;
}

// Calls no GiveBack itself: StopSource hands over the records first, and MixInto comes here only
// when none is current or finished.
void EWaveMixingServer::DestroyChannel(uint32_t at) {
  auto* channel = static_cast<MixerChannel*>(channels_.GetAt(at));
  channels_.RemoveBetween(at);
  delete channel;
}

// The first device frame not mixed yet. With buffers of 4096 frames, a full current one and 1000
// frames in the other, it is completedFrames_ + 5096.
uint64_t EWaveMixingServer::MixFrontier() const {
  const uint32_t current = currentIndex_;
  if (mixed_[current] < bufferLength_) return completedFrames_ + mixed_[current];
  return completedFrames_ + bufferLength_ + mixed_[1 - current];
}

// Frames from the start of the current buffer to aheadMs from now, rounded up to a multiple of 8:
// 66 ms at 44100 Hz is 2910, giving 2912. The signed difference survives a wrap of the clock and
// gives 0 before the start. The result can exceed bufferLength_, so callers compare or clip it.
uint32_t EWaveMixingServer::GetMixPosition(uint32_t aheadMs) {
  const int32_t elapsed = int32_t(platform::timeGetTime() + aheadMs - startTime_);
  if (elapsed <= 0) return 0;
  uint64_t frames = uint64_t(uint32_t(elapsed)) * format_->nSamplesPerSec / 1000;
  frames = (frames + 7) & ~uint64_t(7);
  return frames > 0x7FFFFFF8u ? 0x7FFFFFF8u : uint32_t(frames);
}

// Fetch lowers or keeps frames to tell how much it delivered, so a source running dry leaves the
// rest of the range as it was. The caller must keep offset + count within the buffer.
void EWaveMixingServer::FetchAndMix(MixerChannel* channel, uint32_t index, uint32_t offset, uint32_t count) {
  uint32_t frames = count;
  const uint8_t* converted = channel->Fetch(int32_t(index), offset, &frames, format_);
  if (converted != nullptr && frames != 0)
    MixSamples(format_, buffers_[index] + size_t(offset) * BlockAlign(), converted, channel->source->volume, frames);
}

// The source is told first, while the record still exists; ReleaseBuffer then frees it, so no
// caller may touch it afterwards. Callers hold lock_ during the callback.
void EWaveMixingServer::GiveBack(MixerChannel* channel, MixerBufferRecord* record) {
  channel->source->OnBufferDone(record, record->data, record->length);
  ReleaseBuffer(record);
}

const char* EWaveMixingServer::AddSource(EWaveStreamBuffer* source, void* handle, uint32_t latencyMs) {
  if (!IsOpen()) return kNotOpen;
  if (handle == nullptr) return "無効な音声バッファハンドルが指定されています。";
  auto* record = static_cast<MixerBufferRecord*>(handle);
  Hold hold(lock_);
  if (MixerChannel* channel = FindChannel(source)) {
    if (channel->current != nullptr) {
      channel->queued.Add(record);
    } else {
      channel->current = record;
      channel->readOffset = 0;
      // Frames still waiting in the carry queue are followed by the record's at once; a channel that
      // delivered all it had goes on where the mix stands now, after the silence mixed meanwhile.
      if (channel->paused == 0 && channel->carry.GetLength() == 0) channel->GoOnAt(MixFrontier());
    }
    return nullptr;
  }
  auto* channel = new MixerChannel;
  if (channel == nullptr) return "メモリが不足しています。";
  if (const char* message = channel->Init(this, format_, bufferLength_, source, record)) {
    delete channel;
    return message;
  }
  if (channels_.Add(channel) < 0) {
    delete channel;
    return "メモリが不足しています。";
  }
  if (channel->paused == 0) {
    uint32_t frames = bufferLength_;
    channel->Fetch(-1, 0, &frames, format_);
    // The start is counted from the current buffer. With 24576 frames mixed there, d = 25000 skips
    // it and becomes 424 in the other. Only regions already mixed are filled here; MixInto fetches
    // the later ones.
    uint32_t d = GetMixPosition(latencyMs);
    channel->PlayFrom(completedFrames_ + d, 0);
    const uint32_t current = currentIndex_;
    if (d < mixed_[current]) {
      FetchAndMix(channel, current, d, mixed_[current] - d);
      d = 0;
    } else {
      d -= mixed_[current];
    }
    const uint32_t other = 1 - current;
    if (d < mixed_[other]) FetchAndMix(channel, other, d, mixed_[other] - d);
  }
  return nullptr;
}

const char* EWaveMixingServer::StopSource(EWaveStreamBuffer* source) {
  Hold hold(lock_);
  MixerChannel* channel = FindChannel(source);
  if (channel == nullptr) return nullptr;
  // SetSourceVolume at zero takes the unplayed sound out of the buffers but also overwrites the
  // source's volume, so the pair is kept and put back.
  const float kept[2] = {source->volume[0], source->volume[1]};
  const float silent[2] = {0.0f, 0.0f};
  const char* message = SetSourceVolume(source, silent);
  source->volume[0] = kept[0];
  source->volume[1] = kept[1];
  if (message != nullptr) return message;
  // Records go back in playing order: finished, current, then queued.
  for (uint32_t i = 0; i < channel->finished.GetSize(); ++i)
    GiveBack(channel, static_cast<MixerBufferRecord*>(channel->finished.GetAt(i)));
  channel->finished.RemoveAll();
  if (channel->current != nullptr) GiveBack(channel, channel->current);
  channel->current = nullptr;
  for (uint32_t i = 0; i < channel->queued.GetSize(); ++i)
    GiveBack(channel, static_cast<MixerBufferRecord*>(channel->queued.GetAt(i)));
  channel->queued.RemoveAll();
  const int32_t at = channels_.Find(channel);
  if (at >= 0) DestroyChannel(uint32_t(at));
  return nullptr;
}

intptr_t EWaveMixingServer::PauseSource(EWaveStreamBuffer* source) {
  // Set even when the device is closed or the source has no channel yet.
  source->paused = 1;
  if (!IsOpen()) return 0;
  Hold hold(lock_);
  MixerChannel* channel = FindChannel(source);
  if (channel == nullptr || channel->paused != 0) return 0;
  // The cut lies one mix period ahead; frames before it may be about to play and stay in the mix.
  // pausePosition is the source's place at that cut, not at this moment.
  const uint32_t b = GetMixPosition(kMixPeriodMs);
  channel->pausePosition = channel->PlayedAt(completedFrames_ + b, bufferLength_);
  const uint32_t align = BlockAlign();
  const float silent[2] = {0.0f, 0.0f};
  EStreamBuffer saved;
  const uint32_t current = currentIndex_;
  const uint32_t c = channel->contributed[current];
  // With b = 2912 and 4096 frames contributed, the last 1184 are mixed out and saved in device
  // format. Lowering delivered by the same amount lets them be delivered again on resuming.
  if (b < c) {
    AdjustMixedVolume(format_, buffers_[current] + size_t(b) * align, channel->conversion[current] + size_t(b) * align,
                      silent, source->volume, c - b);
    saved.Write(channel->conversion[current] + size_t(b) * align, (c - b) * align);
    channel->contributed[current] = 0;
    channel->delivered -= c - b;
  }
  const uint32_t other = 1 - current;
  const uint32_t c2 = channel->contributed[other];
  if (c2 > 0) {
    AdjustMixedVolume(format_, buffers_[other], channel->conversion[other], silent, source->volume, c2);
    saved.Write(channel->conversion[other], c2 * align);
    channel->contributed[other] = 0;
    channel->delivered -= c2;
  }
  // What was taken out plays first when the source resumes, then what was waiting.
  if (channel->carry.GetLength() != 0) {
    EStreamBufferRange waiting = channel->carry.GetBuffer();
    saved.Write(waiting.pointer, waiting.length);
    channel->carry.Clear();
  }
  if (saved.GetLength() != 0) {
    EStreamBufferRange all = saved.GetBuffer();
    channel->carry.Write(all.pointer, all.length);
  }
  channel->paused = 1;
  return 0;
}

intptr_t EWaveMixingServer::ResumeSource(EWaveStreamBuffer* source) {
  source->paused = 0;
  if (!IsOpen()) return 0;
  Hold hold(lock_);
  MixerChannel* channel = FindChannel(source);
  if (channel == nullptr || channel->paused == 0) return 0;
  const uint32_t b = GetMixPosition(kMixPeriodMs);
  // Ties device frame b to the place where the pause cut, so the position continues without
  // counting the pause. The fetches below then refill what is already mixed from b on.
  channel->PlayFrom(completedFrames_ + b, channel->pausePosition);
  const uint32_t current = currentIndex_;
  if (b < mixed_[current]) FetchAndMix(channel, current, b, mixed_[current] - b);
  const uint32_t other = 1 - current;
  FetchAndMix(channel, other, 0, mixed_[other]);
  channel->paused = 0;
  return 0;
}

const char* EWaveMixingServer::SetSourceVolume(EWaveStreamBuffer* source, const float* pair) {
  if (!IsOpen()) return kNotOpen;
  Hold hold(lock_);
  if (MixerChannel* channel = FindChannel(source)) {
    // Only frames from one mix period ahead are corrected. source->volume must hold the old pair
    // until both buffers are done, because the correction starts from it; the new pair is stored
    // last.
    const uint32_t b = GetMixPosition(kMixPeriodMs);
    const uint32_t align = BlockAlign();
    const uint32_t current = currentIndex_;
    const uint32_t c = channel->contributed[current];
    if (b < c)
      AdjustMixedVolume(format_, buffers_[current] + size_t(b) * align, channel->conversion[current] + size_t(b) * align,
                        pair, source->volume, c - b);
    const uint32_t other = 1 - current;
    if (channel->contributed[other] != 0)
      AdjustMixedVolume(format_, buffers_[other], channel->conversion[other], pair, source->volume,
                        channel->contributed[other]);
  }
  source->volume[0] = pair[0];
  source->volume[1] = pair[1];
  return nullptr;
}

uint64_t EWaveMixingServer::SourcePosition(MixerChannel* channel) {
  uint64_t position;
  if (channel->paused != 0) {
    position = channel->pausePosition;
  } else {
    // While the device is paused, time stands still at pausedAtTime_.
    const uint32_t t = pausedAtTime_ != 0 ? pausedAtTime_ : platform::timeGetTime();
    const int32_t elapsed = int32_t(t - startTime_);
    const uint64_t played = elapsed > 0 ? uint64_t(uint32_t(elapsed)) * format_->nSamplesPerSec / 1000 : 0;
    position = channel->PlayedAt(completedFrames_ + played, bufferLength_);
  }
  // From device rate to the source's own: 48000 frames at 48000 Hz are 22050 for a 22050 Hz
  // source. Multiplying first keeps the fraction.
  return position * channel->format.nSamplesPerSec / format_->nSamplesPerSec;
}

uint32_t EWaveMixingServer::GetSourcePosition(EWaveStreamBuffer* source) {
  if (!IsOpen()) return 0;
  Hold hold(lock_);
  MixerChannel* channel = FindChannel(source);
  return channel != nullptr ? uint32_t(SourcePosition(channel)) : 0;
}

intptr_t EWaveMixingServer::Pause() {
  intptr_t result;
  {
    Hold hold(lock_);
    if (!IsOpen()) {
      result = reinterpret_cast<intptr_t>(kNotOpen);
    } else if (platform::waveOutPause(m_hWaveOut) != 0) {
      result = 1;
    } else {
      paused_ = 1;
      result = 0;
    }
    const uint32_t now = platform::timeGetTime();
    // Zero means not paused, so a clock reading of exactly 0 is stored as 1.
    pausedAtTime_ = now != 0 ? now : 1;
  }
  return result;
}

intptr_t EWaveMixingServer::Restart() {
  if (!IsOpen()) return reinterpret_cast<intptr_t>(kNotOpen);
  Hold hold(lock_);
  if (paused_ != 0) {
    if (platform::waveOutRestart(m_hWaveOut) != 0) return 1;
    paused_ = 0;
  }
  if (pausedAtTime_ != 0) {
    // Moves the start by the length of the pause. Started at 9800, paused at 10000 and resumed at
    // 12500, it becomes 12300, and the elapsed time is still 200 ms.
    startTime_ += platform::timeGetTime() - pausedAtTime_;
    pausedAtTime_ = 0;
  }
  return 0;
}

int32_t EWaveMixingServer::SetVolume(uint32_t left, uint32_t right) {
  Hold hold(lock_);
  currentVolume_[0] = left > 0xFFFF ? 0xFFFF : left;
  currentVolume_[1] = right > 0xFFFF ? 0xFFFF : right;
  // Left in the low word, right in the high: 0x8000 and 0x20000 give 0xFFFF8000.
  if (IsOpen()) platform::waveOutSetVolume(m_hWaveOut, currentVolume_[0] | currentVolume_[1] << 16);
  return 0;
}

// Completes the current buffer, then mixes the other as far as playback will have come in the
// current one. The mix thus stays about one buffer ahead of the device.
void EWaveMixingServer::OnTimer() {
  Hold hold(lock_);
  if (!IsOpen()) return;
  const uint32_t current = currentIndex_;
  if (mixed_[current] < bufferLength_) MixInto(current, bufferLength_ - mixed_[current]);
  uint32_t h = GetMixPosition(kMixPeriodMs);
  if (h > bufferLength_) h = bufferLength_;
  const uint32_t other = 1 - current;
  if (mixed_[other] < h) MixInto(other, h - mixed_[other]);
}

void EWaveMixingServer::Requeue(uint32_t d) {
  WAVEHDR& header = headers_[d];
  // A header the device still holds is left to it.
  if (platform::waveOutUnprepareHeader(m_hWaveOut, &header, sizeof(WAVEHDR)) == platform::WAVERR_STILLPLAYING) return;
  // Cleared for the next write, the buffer's memory and length given back to it.
  std::memset(&header, 0, sizeof(WAVEHDR));
  header.lpData = buffers_[d];
  header.dwBufferLength = BlockAlign() * bufferLength_;
  if (platform::waveOutPrepareHeader(m_hWaveOut, &header, sizeof(WAVEHDR)) == 0)
    platform::waveOutWrite(m_hWaveOut, &header, sizeof(WAVEHDR));
}

// Called for a buffer the device has finished with; the other one becomes current. Clearing
// contributed keeps later volume changes from correcting sound that is gone.
void EWaveMixingServer::OnBufferDone(void* handle) {
  Hold hold(lock_);
  const int32_t d = handle == &headers_[0] ? 0 : (handle == &headers_[1] ? 1 : -1);
  if (d < 0) return;
  currentIndex_ = 1 - uint32_t(d);
  mixed_[d] = 0;
  for (uint32_t i = 0; i < channels_.GetSize(); ++i) static_cast<MixerChannel*>(channels_.GetAt(i))->contributed[d] = 0;
  if (!IsOpen()) {
    returned_[d] = 1;
    if (returned_[0] != 0 && returned_[1] != 0) platform::SetEvent(returnedEvent_);
    return;
  }
  const uint32_t current = currentIndex_;
  if (mixed_[current] < bufferLength_) MixInto(current, bufferLength_ - mixed_[current]);
  // The buffer that came back holds what it played; cleared, a part the mix does not reach before the
  // device does plays silence instead of that old sound.
  FillSilence(format_, buffers_[d], bufferLength_);
  Requeue(uint32_t(d));
  // Advanced together with startTime_, and only after the current buffer was completed, since
  // MixInto still computes positions from the old pair.
  completedFrames_ += bufferLength_;
  startTime_ = platform::timeGetTime();
  uint32_t n = GetMixPosition(kMixPeriodMs);
  if (n > bufferLength_) n = bufferLength_;
  if (n > 0) MixInto(uint32_t(d), n);
}

void EWaveMixingServer::MixInto(uint32_t index, int64_t n) {
  Hold hold(lock_);
  if (!IsOpen()) return;
  const int64_t room = int64_t(bufferLength_) - mixed_[index];
  if (n > room) n = room;
  if (n <= 0) return;
  const uint32_t offset = mixed_[index];
  const uint32_t frames = uint32_t(n);
  FillSilence(format_, buffers_[index] + size_t(offset) * BlockAlign(), frames);
  // Runs backwards because DestroyChannel(i) shifts the channels behind i, which have been handled
  // already.
  for (uint32_t i = channels_.GetSize(); i-- > 0;) {
    auto* channel = static_cast<MixerChannel*>(channels_.GetAt(i));
    if (channel->paused == 0) FetchAndMix(channel, index, offset, frames);
    const uint64_t p = SourcePosition(channel);
    for (uint32_t j = 0; j < channel->finished.GetSize();) {
      auto* record = static_cast<MixerBufferRecord*>(channel->finished.GetAt(j));
      // A record goes back one pass after its end was seen to be reached. Removal moves the next
      // record into slot j, so j stays.
      if (record->reached != 0) {
        channel->finished.RemoveBetween(j);
        GiveBack(channel, record);
        continue;
      }
      // Positions are compared in 64 bits: a source playing longer than 2^32 frames still finishes.
      if (record->endPosition <= p) record->reached = 1;
      ++j;
    }
    if (channel->current == nullptr && channel->finished.GetSize() == 0) DestroyChannel(i);
  }
  // Advanced once, after every channel has been mixed at the same offset.
  mixed_[index] += frames;
}

int32_t EWaveMixingServer::MessageLoop() {
  platform::SetThreadPriority(thread_, kHighestPriority);
  timer_ = platform::SetTimer(0, kMixPeriodMs);
  platform::Message message;
  while (platform::GetMessage(&message, nullptr, 0, 0) > 0) {
    if (message.window != nullptr) continue;
    if (message.message == platform::WM_TIMER) {
      OnTimer();
      Hold hold(lock_);
      WAVEHDR* current = &headers_[currentIndex_];
      // completionMode_ is 0 until the way of completion is known, 1 when messages arrive and -1
      // when header flags are polled. Two done headers without a message select polling. Messages
      // are then ignored, so no buffer is turned twice.
      if (completionMode_ == -1) {
        if ((platform::WaveHeaderFlags(current) & platform::WHDR_DONE) != 0) OnBufferDone(current);
      } else if (completionMode_ == 0) {
        if ((platform::WaveHeaderFlags(&headers_[0]) & platform::WHDR_DONE) != 0 &&
            (platform::WaveHeaderFlags(&headers_[1]) & platform::WHDR_DONE) != 0) {
          OnBufferDone(current);
          completionMode_ = -1;
        }
      }
    } else if (message.message == kBufferDoneMessage) {
      Hold hold(lock_);
      if (completionMode_ != -1) {
        OnBufferDone(reinterpret_cast<void*>(message.wParam));
        completionMode_ = 1;
      }
    }
  }
  platform::KillTimer(timer_);
  return 0;
}
