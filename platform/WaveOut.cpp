// The waveOut services over a sink: the queue of written buffers, their flags and completion calls,
// pause, reset, position and the kept volumes. Which sink plays is chosen at open.
#include "platform/WaveOut.h"

#include <array>
#include <atomic>
#include <cstring>

#include "platform/detail/MidiSink.h"
#include "platform/detail/WaveOutDevice.h"

namespace platform {
namespace detail {

namespace {

// Plays a queue of caller-owned buffers: waveOutWrite appends headers, Render copies frames off
// the front for the output. A header that Render uses up or waveOutReset flushes moves to a
// finished list, and AnnounceFinished turns that list into callbacks once the device lock is free.
// Calls that change the queue or pause state, or read the position, go through Change, which lets
// the sink catch up under the lock first. Volumes live apart from the devices, in a process-wide
// table indexed by device number. A header must be prepared before it is written, and the queue
// must be empty before waveOutClose succeeds.
constexpr uint32_t kVolumeSlots = 16;
// Stored complemented, so that the zero-initialised table reads as full volume everywhere.
std::array<std::atomic<uint32_t>, kVolumeSlots> invertedVolumes{};

// The release store pairs with the acquire load in WaveHeaderFlags: a thread that sees WHDR_DONE
// also sees what was written before it.
inline void SetFlags(WAVEHDR* header, uint32_t flags) { __atomic_store_n(&header->dwFlags, flags, __ATOMIC_RELEASE); }

// A volume word's side as a 16.16 factor: 0xFFFF is unity.
inline int32_t Factor(uint32_t side) { return side >= 0xFFFF ? 65536 : int32_t(side); }

// Scales in place. `samples` counts single samples, not frames; stereo is interleaved with left at
// the even indices, and mono uses the left factor alone.
void ApplyVolume(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t bits, uint32_t volume) {
  const int32_t left = Factor(volume & 0xFFFF);
  const int32_t right = Factor(volume >> 16);
  if (left == 65536 && right == 65536) return;
  for (uint32_t i = 0; i < samples; ++i) {
    const int32_t f = (channels == 2 && (i & 1) != 0) ? right : left;
    if (bits == 8) {
      // 8-bit PCM is unsigned around 128, so it is centred before scaling: with f = 32768, 200
      // becomes (72 * 32768 >> 16) + 128 = 164.
      out[i] = uint8_t(((int32_t(out[i]) - 128) * f >> 16) + 128);
    } else {
      int16_t s;
      std::memcpy(&s, out + size_t(i) * 2, 2);
      // The product fits 32 bits even at the extreme: -32768 * 65536 is exactly INT32_MIN.
      s = int16_t(int32_t(s) * f >> 16);
      std::memcpy(out + size_t(i) * 2, &s, 2);
    }
  }
}

}  // namespace

// An untouched slot holds 0 and so reads as 0xFFFFFFFF, unity on both sides. Numbers wrap at 16:
// devices 0 and 16 share one volume.
uint32_t DeviceVolume(uint32_t deviceNumber) { return ~invertedVolumes[deviceNumber % kVolumeSlots].load(); }
void SetDeviceVolume(uint32_t deviceNumber, uint32_t volume) { invertedVolumes[deviceNumber % kVolumeSlots].store(~volume); }

// Writes exactly `frames` frames, filling up with silence, and returns how many came from buffers.
// It takes no lock although it changes the queue, the finished list and the position, so the
// caller must hold the device lock.
uint32_t WaveOutDevice::Render(uint8_t* out, uint32_t frames) {
  const uint8_t silence = format.wBitsPerSample == 8 ? 0x80 : 0;
  uint32_t fromBuffers = 0;
  uint8_t* start = out;
  uint32_t left = frames;
  while (!paused && !queue.empty()) {
    WAVEHDR* head = queue.front();
    // Whole frames only: a 10-byte buffer with 4 bytes per frame plays 2 frames, and its last 2
    // bytes are never heard.
    uint32_t take = (head->dwBufferLength - headOffset) / blockAlign;
    if (take > left) take = left;
    if (take != 0) {
      std::memcpy(out, head->lpData + headOffset, size_t(take) * blockAlign);
      out += size_t(take) * blockAlign;
      headOffset += take * blockAlign;
      left -= take;
      fromBuffers += take;
    }
    // A buffer is done once less than a frame of it is left; otherwise the frames asked for ran out.
    if (head->dwBufferLength - headOffset >= blockAlign) break;
    // Reached with take == 0 too, so a buffer shorter than one frame completes at once and cannot
    // block the queue.
    queue.pop_front();
    headOffset = 0;
    SetFlags(head, (head->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE);
    // Only noted here; the callback has to wait, because AnnounceFinished takes the device lock
    // itself.
    finished.push_back(head);
  }
  if (left != 0) std::memset(out, silence, size_t(left) * blockAlign);
  // Silence does not count, so the position stands still while the device is paused or has nothing
  // queued.
  position += fromBuffers;
  // Works on the copy from `start`, as `out` has moved on; the silence behind it needs no scaling.
  ApplyVolume(start, fromBuffers * format.nChannels, format.nChannels, format.wBitsPerSample, DeviceVolume(deviceNumber));
  // Gets the whole output, silence included, after the volume has been applied.
  AddAudioAddends(this, start, frames);
  return fromBuffers;
}

// Call it without the device lock, which is not recursive. The swap hands each finished header to
// one caller only.
void WaveOutDevice::AnnounceFinished() {
  std::vector<WAVEHDR*> done;
  {
    std::lock_guard<std::mutex> hold(lock);
    done.swap(finished);
  }
  // Checked after the swap, so the list is emptied even when nobody is to be told.
  if (callback == nullptr || sink == nullptr || !sink->SendsNotices()) return;
  for (WAVEHDR* header : done) callback(this, WOM_DONE, instance, reinterpret_cast<uintptr_t>(header), 0);
}

}  // namespace detail

namespace {

using detail::WaveOutDevice;

// nBlockAlign and nAvgBytesPerSec are not looked at; waveOutOpen works out the frame size itself.
bool SupportedFormat(const WAVEFORMATEX* format) {
  return format != nullptr && format->wFormatTag == WAVE_FORMAT_PCM && (format->nChannels == 1 || format->nChannels == 2) &&
         (format->wBitsPerSample == 8 || format->wBitsPerSample == 16) && format->nSamplesPerSec >= 1000 &&
         format->nSamplesPerSec <= 384000;
}

// The device calls that change the queue or the pause state: the sink catches up first, and the
// headers finished on the way are announced once the lock is released.
template <class F>
uint32_t Change(HWAVEOUT device, F&& change) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  uint32_t result;
  {
    std::lock_guard<std::mutex> hold(device->lock);
    device->sink->CatchUp();
    // Runs with the lock held, so `change` must not call a waveOut function that locks this
    // device.
    result = change(*device);
    device->sink->Wake();
  }
  device->AnnounceFinished();
  return result;
}

}  // namespace

uint32_t waveOutGetNumDevs() {
  if (detail::HeadlessWaveOutChosen()) return detail::HeadlessWaveOutDeviceCount();
  uint32_t n = detail::SdlWaveOutDeviceCount();
  return n != 0 ? n : detail::HeadlessWaveOutDeviceCount();
}

uint32_t waveOutOpen(HWAVEOUT* out, uint32_t device, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags) {
  if (out == nullptr) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  if (!SupportedFormat(format)) return WAVERR_BADFORMAT;
  auto* record = new (std::nothrow) WaveOutDevice;
  if (record == nullptr) return MMSYSERR_ERROR;
  record->format = *format;
  record->format.cbSize = 0;
  // Bytes per frame: 16-bit stereo gives 2 * 16 / 8 = 4.
  record->blockAlign = uint32_t(format->nChannels) * format->wBitsPerSample / 8;
  // The default device shares its volume slot with device 0.
  record->deviceNumber = device == WAVE_MAPPER ? 0 : device;
  if ((flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION) {
    record->callback = reinterpret_cast<WaveOutProc>(callback);
    record->instance = instance;
  }
  uint32_t error = MMSYSERR_NOERROR;
  if (!detail::HeadlessWaveOutChosen()) {
    record->sink = detail::MakeSdlWaveSink(device, *format, flags, &error);
    // Without a sound card the default device still plays, silently, on the clock.
    if (record->sink == nullptr && device == WAVE_MAPPER && detail::SdlWaveOutDeviceCount() == 0)
      record->sink = detail::MakeHeadlessWaveSink(device, *format, flags, &error);
  } else {
    record->sink = detail::MakeHeadlessWaveSink(device, *format, flags, &error);
  }
  if (record->sink == nullptr || !record->sink->Start(record)) {
    delete record;
    // A failure that left no reason in `error`, such as Start returning false, must not be
    // reported as MMSYSERR_NOERROR.
    return error != MMSYSERR_NOERROR ? error : MMSYSERR_ERROR;
  }
  detail::RegisterAudioDevice(record);
  *out = record;
  return MMSYSERR_NOERROR;
}

// The queue is checked after CatchUp, so buffers that have played out by now do not block the
// close. The lock is released before the delete, since the mutex is part of the device.
uint32_t waveOutClose(HWAVEOUT device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> hold(device->lock);
    device->sink->CatchUp();
    if (!device->queue.empty()) return WAVERR_STILLPLAYING;
  }
  detail::UnregisterAudioDevice(device);
  device->sink->Stop();
  device->AnnounceFinished();
  delete device;
  return MMSYSERR_NOERROR;
}

uint32_t waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> hold(device->lock);
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  __atomic_store_n(&header->dwFlags, header->dwFlags | WHDR_PREPARED, __ATOMIC_RELEASE);
  return MMSYSERR_NOERROR;
}

uint32_t waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> hold(device->lock);
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  __atomic_store_n(&header->dwFlags, header->dwFlags & ~WHDR_PREPARED, __ATOMIC_RELEASE);
  return MMSYSERR_NOERROR;
}

uint32_t waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return Change(device, [header](WaveOutDevice& d) -> uint32_t {
    if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    // Dropping WHDR_DONE lets a played header be written again without preparing it anew.
    __atomic_store_n(&header->dwFlags, (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE, __ATOMIC_RELEASE);
    header->lpNext = nullptr;
    // Only the pointer is queued: the header and its data must stay in place until WHDR_DONE
    // appears.
    d.queue.push_back(header);
    return MMSYSERR_NOERROR;
  });
}

uint32_t waveOutReset(HWAVEOUT device) {
  return Change(device, [](WaveOutDevice& d) -> uint32_t {
    // CatchUp has run already, so headers that finished playing stand before these in the finished
    // list.
    for (WAVEHDR* header : d.queue) {
      __atomic_store_n(&header->dwFlags, (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE, __ATOMIC_RELEASE);
      d.finished.push_back(header);
    }
    d.queue.clear();
    d.headOffset = 0;
    d.position = 0;
    return MMSYSERR_NOERROR;
  });
}

uint32_t waveOutPause(HWAVEOUT device) {
  return Change(device, [](WaveOutDevice& d) -> uint32_t {
    d.paused = true;
    return MMSYSERR_NOERROR;
  });
}

uint32_t waveOutRestart(HWAVEOUT device) {
  return Change(device, [](WaveOutDevice& d) -> uint32_t {
    // The sink hears only of a real change from paused to playing.
    if (d.paused) {
      d.paused = false;
      d.sink->Restarted();
    }
    return MMSYSERR_NOERROR;
  });
}

// Goes through Change so that the position is current; finished buffers may therefore be announced
// on this thread.
uint32_t waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size) {
  if (time == nullptr || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  uint64_t frames = 0;
  uint32_t result = Change(device, [&frames](WaveOutDevice& d) -> uint32_t {
    frames = d.position;
    return MMSYSERR_NOERROR;
  });
  if (result != MMSYSERR_NOERROR) return result;
  if (time->wType == TIME_BYTES) {
    time->u.cb = uint32_t(frames * device->blockAlign);
  } else if (time->wType == TIME_MS) {
    // Multiplied before dividing, in 64 bits: 22050 frames at 44100 Hz give 500 ms. The result is
    // then cut to 32 bits.
    time->u.ms = uint32_t(frames * 1000 / device->format.nSamplesPerSec);
  } else {
    time->wType = TIME_SAMPLES;
    time->u.sample = uint32_t(frames);
  }
  return MMSYSERR_NOERROR;
}

uint32_t waveOutGetVolume(HWAVEOUT device, uint32_t* volume) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  if (detail::HeadlessWaveOutChosen() && detail::HeadlessVolumeReadFails()) return MMSYSERR_NOTSUPPORTED;
  *volume = detail::DeviceVolume(device->deviceNumber);
  return MMSYSERR_NOERROR;
}

// Heard from the next Render on, by each open device that shares the slot.
uint32_t waveOutSetVolume(HWAVEOUT device, uint32_t volume) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  detail::SetDeviceVolume(device->deviceNumber, volume);
  return MMSYSERR_NOERROR;
}

}  // namespace platform
