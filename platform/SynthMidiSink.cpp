// The synthesiser sink: FluidSynth with a General MIDI soundfont (HALVET_SOUNDFONT, else the one the
// system installs), rendered on demand into the platform's audio output as an addend of the wave
// device. Without FluidSynth at build time, or without a soundfont, there is no synthesiser.
#include "platform/detail/MidiSink.h"

#if HALVET_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace platform::detail {

#if HALVET_HAVE_FLUIDSYNTH
namespace {

constexpr const char* kSoundfonts[] = {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                                       "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
// Holds only until AddFrames is asked for another rate, which it then passes on to the
// synthesiser.
constexpr double kInitialRate = 44100.0;
// Frames rendered per pass; it bounds the two stack buffers in AddFrames, 4 KB each.
constexpr uint32_t kStep = 1024;

// A non-empty HALVET_SOUNDFONT is final: when it can't be read the result is null, with no fall
// back to the list. An empty one counts as unset.
const char* FindSoundfont() {
  if (const char* chosen = std::getenv("HALVET_SOUNDFONT"); chosen != nullptr && *chosen != 0)
    return access(chosen, R_OK) == 0 ? chosen : nullptr;
  for (const char* path : kSoundfonts)
    if (access(path, R_OK) == 0) return path;
  return nullptr;
}

// FluidSynth reports through its own log, which would reach standard error.
void QuietLog(int, const char*, void*) {}

// MIDI messages only change the state of synth_; sound comes out when AddFrames pulls it.
class SynthSink final : public MidiSink, public AudioAddend {
 public:
  // Detaches first because AddFrames renders from synth_, and deletes the settings last because
  // the synthesiser uses them. It also cleans up after an Open that failed halfway, hence the null
  // checks.
  ~SynthSink() override {
    DetachAudioAddend(this);
    if (synth_ != nullptr) delete_fluid_synth(synth_);
    if (settings_ != nullptr) delete_fluid_settings(settings_);
  }

  bool Open(const char* soundfont) {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, &QuietLog, nullptr);
    settings_ = new_fluid_settings();
    if (settings_ == nullptr) return false;
    // Settings go in before the synthesiser is made from them. The thread-safe API lets messages
    // and rendering come from different threads.
    fluid_settings_setnum(settings_, "synth.sample-rate", kInitialRate);
    fluid_settings_setint(settings_, "synth.threadsafe-api", 1);
    synth_ = new_fluid_synth(settings_);
    if (synth_ == nullptr || fluid_synth_sfload(synth_, soundfont, 1) == FLUID_FAILED) return false;
    rate_ = uint32_t(kInitialRate);
    // Attached last, so that AddFrames finds synth_ and rate_ ready.
    AttachAudioAddend(this);
    return true;
  }

  // The status is in the low byte, then two data bytes: 0x007F3C90 is note on, channel 0, key 60,
  // velocity 127.
  void Short(uint32_t message) override {
    const int channel = int(message & 0x0F);
    const int a = int((message >> 8) & 0x7F), b = int((message >> 16) & 0x7F);
    switch (message & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth_, channel, a); break;
      case 0x90: fluid_synth_noteon(synth_, channel, a, b); break;
      case 0xA0: fluid_synth_key_pressure(synth_, channel, a, b); break;
      case 0xB0: fluid_synth_cc(synth_, channel, a, b); break;
      case 0xC0: fluid_synth_program_change(synth_, channel, a); break;
      case 0xD0: fluid_synth_channel_pressure(synth_, channel, a); break;
      // Two 7-bit halves, low one first: a = 0, b = 64 gives 8192, the centre.
      case 0xE0: fluid_synth_pitch_bend(synth_, channel, a | b << 7); break;
      default:
        if ((message & 0xFF) == 0xFF) fluid_synth_system_reset(synth_);
        break;
    }
  }

  void Long(const uint8_t* bytes, uint32_t length) override {
    // FluidSynth takes the bytes between F0 and F7.
    if (length < 2 || bytes[0] != 0xF0) return;
    // F0 7E 7F 09 01 F7 has length 6, so n goes from 5 to 4. A missing F7 is accepted.
    uint32_t n = length - 1;
    if (bytes[length - 1] == 0xF7) --n;
    fluid_synth_sysex(synth_, reinterpret_cast<const char*>(bytes + 1), int(n), nullptr, nullptr, nullptr, 0);
  }

  // Channel -1 means all channels; notes go into their release rather than being cut.
  void Silence() override { fluid_synth_all_notes_off(synth_, -1); }

  void AddFrames(float* left, float* right, uint32_t frames, uint32_t rate) override {
    if (rate != rate_) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      fluid_synth_set_sample_rate(synth_, float(rate));
#pragma GCC diagnostic pop
      rate_ = rate;
    }
    float l[kStep], r[kStep];
    while (frames != 0) {
      const uint32_t n = frames < kStep ? frames : kStep;
      // A failed render leaves the remaining frames as they came in.
      if (fluid_synth_write_float(synth_, int(n), l, 0, 1, r, 0, 1) != FLUID_OK) return;
      for (uint32_t i = 0; i < n; ++i) {
        left[i] += l[i];
        right[i] += r[i];
      }
      left += n;
      right += n;
      frames -= n;
    }
  }

 private:
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  uint32_t rate_ = 0;
};

}  // namespace

std::unique_ptr<MidiSink> MakeSynthMidiSink() {
  const char* soundfont = FindSoundfont();
  if (soundfont == nullptr) return nullptr;
  auto sink = std::make_unique<SynthSink>();
  // On failure the unique_ptr destroys the half-opened sink.
  if (!sink->Open(soundfont)) return nullptr;
  return sink;
}
#else
std::unique_ptr<MidiSink> MakeSynthMidiSink() { return nullptr; }
#endif

}  // namespace platform::detail
