// Wave output: the waveOut services under their own names. A device plays PCM buffers that the caller
// prepares and writes, in order and without gaps between them; a finished buffer gets WHDR_DONE and,
// when the device was opened with a callback, a WOM_DONE call (from the device's own thread, or from
// the thread that resets the device). The device reads a buffer's memory as it plays, at most one
// period (about 12 ms) ahead of the play position, so the caller may still rewrite what lies further on.
//
// The volume of a device is left | right << 16 (0..0xFFFF each, 0xFFFF unity); it is kept per device
// number beyond the handle's life, as a system volume is, and applied to the samples on their way out,
// never to the buffers.
//
// Backends: SDL's audio subsystem (16-bit stereo 44100 Hz devices get a 512-frame period), or the
// headless sink (platform/headless/HeadlessWaveOut.h), which plays at the pace of the clock (the fake
// clock too). The headless sink serves when HALVET_PLATFORM=headless, when its settings are installed,
// or when SDL has no device to open.
#pragma once
#include <cstdint>

namespace platform {

#pragma pack(push, 2)
// The sample format record: 18 bytes; formats other than PCM carry cbSize further bytes after it.
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "the format record is 18 bytes");

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_ADPCM = 2;
constexpr uint16_t WAVE_FORMAT_ALAW = 6;
constexpr uint16_t WAVE_FORMAT_MULAW = 7;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x11;

// A buffer header. lpData and dwBufferLength are the caller's; dwFlags is the device's while the
// header is prepared (read it with WaveHeaderFlags from another thread).
struct WAVEHDR {
  uint8_t* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

// The header's flags as the device last stored them.
inline uint32_t WaveHeaderFlags(const WAVEHDR* header) { return __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE); }

struct MMTIME {
  uint32_t wType;
  union {
    uint32_t ms;
    uint32_t sample;
    uint32_t cb;
  } u;
};
constexpr uint32_t TIME_MS = 0x01;
constexpr uint32_t TIME_SAMPLES = 0x02;
constexpr uint32_t TIME_BYTES = 0x04;

// Results.
constexpr uint32_t MMSYSERR_NOERROR = 0;
constexpr uint32_t MMSYSERR_ERROR = 1;
constexpr uint32_t MMSYSERR_BADDEVICEID = 2;
constexpr uint32_t MMSYSERR_ALLOCATED = 4;
constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
constexpr uint32_t MMSYSERR_NODRIVER = 6;
constexpr uint32_t MMSYSERR_NOTSUPPORTED = 8;
constexpr uint32_t MMSYSERR_INVALPARAM = 11;
constexpr uint32_t WAVERR_BADFORMAT = 32;
constexpr uint32_t WAVERR_STILLPLAYING = 33;
constexpr uint32_t WAVERR_UNPREPARED = 34;

// Open flags and callback messages.
constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr uint32_t CALLBACK_NULL = 0x00000;
constexpr uint32_t CALLBACK_FUNCTION = 0x30000;
constexpr uint32_t CALLBACK_TYPEMASK = 0x70000;
constexpr uint32_t WAVE_ALLOWSYNC = 0x0002;
constexpr uint32_t WOM_OPEN = 0x3BB;
constexpr uint32_t WOM_CLOSE = 0x3BC;
constexpr uint32_t WOM_DONE = 0x3BD;

namespace detail {
struct WaveOutDevice;
}
using HWAVEOUT = detail::WaveOutDevice*;

// The callback of CALLBACK_FUNCTION: (device, message, instance data, parameter 1, parameter 2); for
// WOM_DONE parameter 1 is the header. It must not call back into the device.
using WaveOutProc = void (*)(HWAVEOUT device, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t param2);

uint32_t waveOutGetNumDevs();
// Opens device number `device` (or WAVE_MAPPER, the default device) for a PCM format of 1 or 2
// channels, 8 or 16 bits. `callback` is a WaveOutProc with CALLBACK_FUNCTION, else ignored.
uint32_t waveOutOpen(HWAVEOUT* out, uint32_t device, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags);
// Fails with WAVERR_STILLPLAYING while buffers are queued.
uint32_t waveOutClose(HWAVEOUT device);
uint32_t waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// WAVERR_STILLPLAYING while the header is queued.
uint32_t waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// Queues a prepared header after those already queued.
uint32_t waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// Every queued buffer comes back done (a WOM_DONE each, on the calling thread); the position returns
// to 0. A paused device stays paused.
uint32_t waveOutReset(HWAVEOUT device);
uint32_t waveOutPause(HWAVEOUT device);
uint32_t waveOutRestart(HWAVEOUT device);
// TIME_SAMPLES: frames played since the open or the last reset (other types are answered in frames
// too, with wType set to TIME_SAMPLES, as Windows does for types it does not offer).
uint32_t waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size);
uint32_t waveOutGetVolume(HWAVEOUT device, uint32_t* volume);
uint32_t waveOutSetVolume(HWAVEOUT device, uint32_t volume);

}  // namespace platform
