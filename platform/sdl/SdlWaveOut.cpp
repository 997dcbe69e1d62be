// The SDL sink: a device of SDL's audio subsystem (only that subsystem is started here) whose
// callback copies from the queued buffers, one period at a time, on SDL's audio thread. SDL converts
// the format to what the sound card takes.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "platform/detail/WaveOutDevice.h"

namespace platform::detail {
namespace {

// SDL tries ALSA among its drivers; on a machine without a sound card the ALSA library writes every
// failed look-up to standard error. Its messages are dropped: a missing card is told by the open's
// result, and the sound then plays silently on the clock.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void StartAudio() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&QuietAlsa);
    // Kept loaded: the handler stays installed for SDL's later loads of the library.
  });
}

// Frames per callback: 512 at 44100 Hz (about 12 ms), a power of two near that length at other rates.
uint16_t PeriodFrames(uint32_t rate) {
  uint16_t frames = 512;
  while (frames > 64 && uint64_t(frames) * 44100 > uint64_t(rate) * 768) frames >>= 1;
  while (frames < 4096 && uint64_t(frames) * 44100 * 2 < uint64_t(rate) * 768) frames <<= 1;
  return frames;
}

class SdlSink final : public WaveSink {
 public:
  SdlSink() = default;
  void SetDevice(SDL_AudioDeviceID id) { id_ = id; }
  ~SdlSink() override { Stop(); }

  bool Start(WaveOutDevice* device) override {
    // SDL opens its devices paused: the callback runs only from here on.
    device_.store(device);
    SDL_PauseAudioDevice(id_, 0);
    return true;
  }

  void Stop() override {
    if (id_ == 0) return;
    SDL_CloseAudioDevice(id_);
    id_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  static void Callback(void* userdata, Uint8* stream, int length) {
    auto* self = static_cast<SdlSink*>(userdata);
    WaveOutDevice* device = self->device_.load();
    if (device == nullptr) {
      SDL_memset(stream, 0, size_t(length));
      return;
    }
    {
      std::lock_guard<std::mutex> hold(device->lock);
      device->Render(stream, uint32_t(length) / device->blockAlign);
    }
    device->AnnounceFinished();
  }

 private:
  SDL_AudioDeviceID id_ = 0;
  std::atomic<WaveOutDevice*> device_{nullptr};
};

}  // namespace

uint32_t SdlWaveOutDeviceCount() {
  StartAudio();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  int n = SDL_GetNumAudioDevices(0);
  // Drivers that cannot list their devices still have the default one.
  if (n < 1) n = 1;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return uint32_t(n);
}

std::unique_ptr<WaveSink> MakeSdlWaveSink(uint32_t device, const WAVEFORMATEX& format, uint32_t flags, uint32_t* error) {
  StartAudio();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = MMSYSERR_NODRIVER;
    return nullptr;
  }
  const char* name = nullptr;
  if (device != WAVE_MAPPER) {
    int n = SDL_GetNumAudioDevices(0);
    if (n < 1 && device == 0) {
      name = nullptr;
    } else if (int64_t(device) >= n) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      *error = MMSYSERR_BADDEVICEID;
      return nullptr;
    } else {
      name = SDL_GetAudioDeviceName(int(device), 0);
    }
  }
  auto sink = std::make_unique<SdlSink>();
  SDL_AudioSpec want{};
  want.freq = int(format.nSamplesPerSec);
  want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = uint8_t(format.nChannels);
  want.samples = PeriodFrames(format.nSamplesPerSec);
  want.callback = &SdlSink::Callback;
  want.userdata = sink.get();
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    *error = MMSYSERR_ALLOCATED;
    return nullptr;
  }
  sink->SetDevice(id);
  return sink;
}

}  // namespace platform::detail
