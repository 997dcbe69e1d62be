/*
 * Plays sources by queuing prepared headers on one wave output device and asking a source for its
 * next header as earlier ones come back. A buffer passes through PrepareBuffer, WriteBuffer, the
 * driver's callback, a message to the device's own thread and OnBufferDone, until ReleaseBuffer
 * frees it. The lists prepared_, pending_ and stopped_, guarded by the recursive lock_, tell which
 * headers exist, which are queued and which must come back without a successor. Calls into a
 * source are made with that lock held, so a source's own lock comes after it.
 */
#include "media/sound/WaveOutDevice.h"

#include <cmath>

#include "base/GlobalAllocator.h"
#include "base/Trace.h"
#include "graphics/Library.h"
#include "platform/Sync.h"

UVO_IMPLEMENT_CLASS(EWaveOutDevice, UVOObject)

namespace {

using platform::WAVEHDR;

constexpr const char* kNotOpen = "音声出力デバイスが開かれていません。";
constexpr const char* kBadHandle = "不正な音声バッファハンドルが指定されました。";

// The open flags tried in turn.
constexpr uint32_t kOpenFlags[4] = {platform::CALLBACK_FUNCTION, platform::CALLBACK_FUNCTION | platform::WAVE_ALLOWSYNC,
                                    platform::CALLBACK_NULL, platform::WAVE_ALLOWSYNC};

// The device's completion callback: WOM_DONE becomes a thread message to the device's thread, whose
// id is the instance data.
void WaveOutCallback(platform::HWAVEOUT, uint32_t message, uintptr_t instance, uintptr_t header, uintptr_t) {
  // The callback does no more than post, because wave functions called from inside it can
  // deadlock; the real work runs on the message thread.
  if (message == platform::WOM_DONE)
    platform::PostThreadMessage(platform::ThreadId(instance), EWaveOutDevice::kBufferDoneMessage, header, 0);
}

inline EWaveStreamBuffer* SourceOf(const WAVEHDR* header) { return reinterpret_cast<EWaveStreamBuffer*>(header->dwUser); }

// A float volume side as a device volume: truncated, made positive, at most 0xFFFF.
uint32_t DeviceSide(uint32_t current, float factor) {
  const float product = float(current) * factor;
  // Written as a negated comparison so that NaN lands here too and gives 0. With current 40000, a
  // factor of 0.5 gives 20000, -0.5 gives 20000 as well, and 2.0 gives 80000, which is capped at
  // 0xFFFF.
  if (!(std::fabs(product) < 65535.0f)) return std::isnan(product) ? 0 : 0xFFFF;
  return uint32_t(std::fabs(std::trunc(product)));
}

}  // namespace

EWaveOutDevice::EWaveOutDevice() { StartMessageThread(); }

EWaveOutDevice::EWaveOutDevice(DeferStart) {}

EWaveOutDevice::~EWaveOutDevice() {
  // The device is closed while its message thread still runs. StopMessageThread does nothing when
  // called again, so a derived destructor may already have ended the thread.
  EWaveOutDevice::Close();
  StopMessageThread();
}

void EWaveOutDevice::StartMessageThread() {
  // threadId_ is filled in here and must be known before Open, which passes it to the driver as
  // the callback's instance data.
  thread_ = platform::CreateThread(&EWaveOutDevice::ThreadMain, this, 0, 0, &threadId_);
}

void EWaveOutDevice::StopMessageThread() {
  if (thread_ == nullptr) return;
  platform::PostThreadMessage(threadId_, platform::WM_QUIT, 0, 0);
  platform::WaitForSingleObject(thread_, 3000);
  platform::CloseHandle(thread_);
  thread_ = nullptr;
}

uint32_t EWaveOutDevice::ThreadMain(void* parameter) {
  auto* self = static_cast<EWaveOutDevice*>(parameter);
  yrnInitializeTask();
  self->MessageLoop();
  yrnCloseTask();
  return 0;
}

// Tries up to four flag sets, and for each the mapper first and then the numbered devices. The
// format copy belongs to this method until it is stored in format_.
const char* EWaveOutDevice::Open(const WAVEFORMATEX* format) {
  Close();
  WAVEFORMATEX* copy = CopyWaveFormat(format);
  if (copy == nullptr) return "音声出力デバイスを開けませんでした。";
  const uint32_t devices = platform::waveOutGetNumDevs();
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint32_t flags = kOpenFlags[attempt];
    const uintptr_t callback = reinterpret_cast<uintptr_t>(&WaveOutCallback);
    platform::HWAVEOUT device = nullptr;
    if (platform::waveOutOpen(&device, platform::WAVE_MAPPER, copy, callback, threadId_, flags) != 0) {
      TraceMessage("音声出力デバイスを開けませんでした。(WAVE_MAPPER)\n");
      device = nullptr;
      for (uint32_t i = 0; i < devices && device == nullptr; ++i) {
        if (platform::waveOutOpen(&device, i, copy, callback, threadId_, flags) != 0) {
          TraceMessage("音声出力デバイスを開けませんでした。(%d)\n", i);
          device = nullptr;
        }
      }
    }
    // No device took the format with these flags, so the remaining flag sets are not tried. They
    // serve the other case, a device that opens but cannot report its volume.
    if (device == nullptr) break;
    uint32_t volume = 0;
    const uint32_t error = platform::waveOutGetVolume(device, &volume);
    if (error == 0) {
      savedVolume_[0] = volume & 0xFFFF;
      savedVolume_[1] = volume >> 16;
      hasSavedVolume_ = true;
      // Both sides at 0xFFFFFFFF mean that no volume has been set yet, so the device's own is
      // adopted. Otherwise a volume set earlier, even while closed, is put on the newly opened
      // device.
      if (currentVolume_[0] == 0xFFFFFFFFu && currentVolume_[1] == 0xFFFFFFFFu) {
        currentVolume_[0] = savedVolume_[0];
        currentVolume_[1] = savedVolume_[1];
      } else {
        platform::waveOutSetVolume(device, currentVolume_[0] | currentVolume_[1] << 16);
      }
    } else {
      TraceMessage("waveOutGetVolume 関数が失敗しました。(%d)\n", error);
      if (attempt < 3) {
        platform::waveOutClose(device);
        continue;
      }
      // On the fourth attempt the device is kept although its volume is unknown; clearing the flag
      // makes Close leave the volume alone.
      hasSavedVolume_ = false;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    TraceMessage("m_hWaveOut = %08X\n", device);
    // The handle is stored before format_, because IsOpen tests format_ and the handle must be
    // usable once it answers true.
    m_hWaveOut = device;
    format_ = copy;
    paused_ = 0;
    return nullptr;
  }
  // Reached only through the break above, since the last attempt returns with the device even when
  // its volume cannot be read.
  FreeWaveFormat(copy);
  return "音声出力デバイスを開けませんでした。";
}

void EWaveOutDevice::Close() {
  if (!IsOpen()) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The reset makes the driver give up its queued headers; without it ReleaseBuffer would find
  // them still playing and keep them.
  platform::waveOutReset(m_hWaveOut);
  if (hasSavedVolume_) platform::waveOutSetVolume(m_hWaveOut, savedVolume_[0] | savedVolume_[1] << 16);
  // Runs from the end because ReleaseBuffer removes the entry from prepared_. It takes lock_
  // again, which the recursive mutex allows.
  for (uint32_t i = prepared_.GetSize(); i-- > 0;) {
    TraceMessage("警告： 解放されていない音声出力バッファがあります。(%08XH)\n", prepared_.GetAt(i));
    ReleaseBuffer(prepared_.GetAt(i));
  }
  if (platform::waveOutClose(m_hWaveOut) != 0) TraceMessage("音声出力デバイスを閉じられませんでした。\n");
  pending_.RemoveAll();
  stopped_.RemoveAll();
  m_hWaveOut = nullptr;
  FreeWaveFormat(format_);
  format_ = nullptr;
}

// The header handed out is the handle itself. It refers to data without copying it, so the bytes
// must outlive the header's time on the device, and dwUser carries the source to OnBufferDone.
void* EWaveOutDevice::PrepareBuffer(EWaveStreamBuffer* source, uint8_t* data, uint32_t length) {
  if (!IsOpen()) return nullptr;
  auto* header = static_cast<WAVEHDR*>(GlobalAllocate(sizeof(WAVEHDR), UVO_HEAP_ZERO_FILL));
  if (header == nullptr) return nullptr;
  header->lpData = data;
  header->dwBufferLength = length;
  header->dwBytesRecorded = length;
  header->dwUser = reinterpret_cast<uintptr_t>(source);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (platform::waveOutPrepareHeader(m_hWaveOut, header, sizeof(WAVEHDR)) != 0)
    TraceMessage("waveOutPrepareHeader 関数が失敗しました。\n");
  if (prepared_.Add(header) < 0) {
    GlobalFree(header);
    return nullptr;
  }
  return header;
}

const char* EWaveOutDevice::ReleaseBuffer(void* handle) {
  if (!IsOpen()) {
    TraceMessage("音声出力デバイスが開かれていません。\n");
    return kNotOpen;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const int32_t index = prepared_.Find(handle);
  if (index < 0) return kBadHandle;
  auto* header = static_cast<WAVEHDR*>(handle);
  // A buffer still queued on the device stays: freeing it would leave the device reading freed memory.
  if (platform::waveOutUnprepareHeader(m_hWaveOut, header, sizeof(WAVEHDR)) == platform::WAVERR_STILLPLAYING)
    return kBadHandle;
  prepared_.RemoveBetween(uint32_t(index));
  // The handle must leave these lists as well, or a later header allocated at the same address
  // would be taken for a queued or stopped one.
  int32_t at = pending_.Find(handle);
  if (at >= 0) pending_.RemoveBetween(uint32_t(at));
  at = stopped_.Find(handle);
  if (at >= 0) stopped_.RemoveBetween(uint32_t(at));
  GlobalFree(header);
  return nullptr;
}

void EWaveOutDevice::WriteHeader(EWaveStreamBuffer* source, WAVEHDR* header) {
  header->dwUser = reinterpret_cast<uintptr_t>(source);
  // Only a header the driver accepted becomes pending, and at most once. Callers hold lock_.
  if (platform::waveOutWrite(m_hWaveOut, header, sizeof(WAVEHDR)) == 0 && pending_.Find(header) < 0) pending_.Add(header);
}

const char* EWaveOutDevice::WriteBuffer(EWaveStreamBuffer* source, void* handle) {
  if (!IsOpen()) return kNotOpen;
  if (handle == nullptr) return kBadHandle;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (prepared_.Find(handle) < 0) return kBadHandle;
  WriteHeader(source, static_cast<WAVEHDR*>(handle));
  // One write queues two buffers: after A is written, B is fetched and queued at once, and when A
  // returns, OnBufferDone queues C behind B, so playback has no gap.
  void* next = source->GetNextBuffer(this);
  if (next != nullptr && prepared_.Find(next) >= 0) WriteHeader(source, static_cast<WAVEHDR*>(next));
  return nullptr;
}

void EWaveOutDevice::OnBufferDone(void* handle) {
  if (handle == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  bool found = false;
  // The handle is compared by address before it is read, because a notice may still be in the
  // message queue after Close or ReleaseBuffer has freed its header.
  for (uint32_t i = prepared_.GetSize(); i-- > 0 && !found;) found = prepared_.GetAt(i) == handle;
  if (!found) return;
  auto* header = static_cast<WAVEHDR*>(handle);
  EWaveStreamBuffer* source = SourceOf(header);
  if (source == nullptr) return;
  int32_t at = pending_.Find(handle);
  if (at >= 0) pending_.RemoveBetween(uint32_t(at));
  at = stopped_.Find(handle);
  if (at >= 0) {
    // Stopped: the buffer comes back, but the source is not asked for the next one.
    stopped_.RemoveBetween(uint32_t(at));
  } else {
    // The successor is queued before the source hears of the finished buffer, so the source's own
    // work does not delay the refill. Null ends the chain.
    void* next = source->GetNextBuffer(this);
    if (next != nullptr && prepared_.Find(next) >= 0) WriteHeader(source, static_cast<WAVEHDR*>(next));
  }
  source->OnBufferDone(handle, header->lpData, header->dwBufferLength);
}

const char* EWaveOutDevice::StopSource(EWaveStreamBuffer* source) {
  if (!IsOpen()) return kNotOpen;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The marks must be set before the reset, which returns the queued headers; OnBufferDone would
  // otherwise ask the stopped source for more. A header already marked by an earlier stop is not
  // added twice.
  for (uint32_t i = 0; i < pending_.GetSize(); ++i) {
    auto* header = static_cast<WAVEHDR*>(pending_.GetAt(i));
    if (SourceOf(header) == source && stopped_.Find(header) < 0) stopped_.Add(header);
  }
  platform::waveOutReset(m_hWaveOut);
  return nullptr;
}

intptr_t EWaveOutDevice::Pause() {
  if (!IsOpen()) return reinterpret_cast<intptr_t>(kNotOpen);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (platform::waveOutPause(m_hWaveOut) != 0) return 1;
  paused_ = 1;
  return 0;
}

intptr_t EWaveOutDevice::Restart() {
  if (!IsOpen()) return reinterpret_cast<intptr_t>(kNotOpen);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A device that is not paused counts as success without a driver call.
  if (paused_ != 0) {
    if (platform::waveOutRestart(m_hWaveOut) != 0) return 1;
    paused_ = 0;
  }
  return 0;
}

// This class has one output for its sources, so pausing one pauses the whole device. The source's
// flag is set even when the device refuses.
intptr_t EWaveOutDevice::PauseSource(EWaveStreamBuffer* source) {
  source->paused = 1;
  return Pause();
}

intptr_t EWaveOutDevice::ResumeSource(EWaveStreamBuffer* source) {
  source->paused = 0;
  return Restart();
}

// The count is the device's own, whichever source is asked for, and 0 also stands for a closed
// device or a failed query.
uint32_t EWaveOutDevice::GetSourcePosition(EWaveStreamBuffer*) {
  if (!IsOpen()) return 0;
  platform::MMTIME time{};
  time.wType = platform::TIME_SAMPLES;
  if (platform::waveOutGetPosition(m_hWaveOut, &time, sizeof(time)) != 0) return 0;
  return time.u.sample;
}

int32_t EWaveOutDevice::GetVolume(uint32_t* left, uint32_t* right) {
  *left = currentVolume_[0];
  *right = currentVolume_[1];
  return 0;
}

int32_t EWaveOutDevice::SetVolume(uint32_t left, uint32_t right) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The clamp keeps each side within 16 bits for the packed value. The result is remembered while
  // closed, and Open applies it.
  currentVolume_[0] = left > 0xFFFF ? 0xFFFF : left;
  currentVolume_[1] = right > 0xFFFF ? 0xFFFF : right;
  if (!IsOpen()) return 0;
  // If the first prepared header has a source, the new volume goes through SetSourceVolume so that
  // the source's factor still counts: 40000 with a factor of 0.5 reaches the device as 20000.
  auto* first = static_cast<WAVEHDR*>(prepared_.GetAt(0));
  if (first != nullptr && SourceOf(first) != nullptr) {
    EWaveStreamBuffer* source = SourceOf(first);
    const float pair[2] = {source->volume[0], source->volume[1]};
    SetSourceVolume(source, pair);
  } else {
    platform::waveOutSetVolume(m_hWaveOut, currentVolume_[0] | currentVolume_[1] << 16);
  }
  return 0;
}

int32_t EWaveOutDevice::GetSourceVolume(EWaveStreamBuffer* source, float* pair) {
  pair[0] = source->volume[0];
  pair[1] = source->volume[1];
  return 0;
}

const char* EWaveOutDevice::SetSourceVolume(EWaveStreamBuffer* source, const float* pair) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  source->volume[0] = pair[0];
  source->volume[1] = pair[1];
  if (IsOpen()) {
    // DeviceSide returns at most 0xFFFF, so the left side cannot spill into the right one when
    // they are packed.
    const uint32_t left = DeviceSide(currentVolume_[0], pair[0]);
    const uint32_t right = DeviceSide(currentVolume_[1], pair[1]);
    platform::waveOutSetVolume(m_hWaveOut, left | right << 16);
  }
  return nullptr;
}

int32_t EWaveOutDevice::MessageLoop() {
  platform::Message message;
  // GetMessage returns 0 for the WM_QUIT posted by StopMessageThread and -1 on an error; both end
  // the loop.
  while (platform::GetMessage(&message, nullptr, 0, 0) > 0) {
    if (message.window == nullptr && message.message == kBufferDoneMessage)
      OnBufferDone(reinterpret_cast<void*>(message.wParam));
  }
  return 0;
}
