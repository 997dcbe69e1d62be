// What the MIDI streams build on: the sink that plays their messages, and the seam through which a
// synthesiser is heard, an addend summed into what the platform's audio output plays after the wave
// device has read its buffers (never into the buffers themselves).
#pragma once
#include <cstdint>
#include <memory>

#include "platform/WaveOut.h"

namespace platform::detail {

class MidiSink {
 public:
  virtual ~MidiSink() = default;
  // A short message: status | data 1 << 8 | data 2 << 16.
  virtual void Short(uint32_t message) = 0;
  // A long message (system exclusive bytes).
  virtual void Long(const uint8_t* bytes, uint32_t length) = 0;
  // Every note of every channel ends at once (a stop).
  virtual void Silence() {}
};

// The sink that serves the next stream: the log when a test asked for it, else FluidSynth with its
// soundfont, else one that plays nothing.
std::unique_ptr<MidiSink> MakeMidiSink();
std::unique_ptr<MidiSink> MakeMidiLogSink();
// FluidSynth with the soundfont of HALVET_SOUNDFONT or the installed General MIDI one; null without.
std::unique_ptr<MidiSink> MakeSynthMidiSink();
// Whether the headless settings choose the log sink / forbid the synthesiser.
bool MidiLogChosen();
bool MidiSynthRefused();
// Whether the headless settings have midiStreamOut refuse this send (counted).
bool MidiOutRefused();

// A source of frames summed into the platform's audio output.
class AudioAddend {
 public:
  virtual ~AudioAddend() = default;
  // Adds `frames` frames at the rate to left and right (float, unity 1.0).
  virtual void AddFrames(float* left, float* right, uint32_t frames, uint32_t rate) = 0;
};
void AttachAudioAddend(AudioAddend* addend);
// After it returns the addend is never called again.
void DetachAudioAddend(AudioAddend* addend);
// With the device's lock held, after its buffers were read: sums the addends into what the device
// plays when it is the oldest open device (the one that carries the addends).
void AddAudioAddends(WaveOutDevice* device, uint8_t* out, uint32_t frames);
void RegisterAudioDevice(WaveOutDevice* device);
void UnregisterAudioDevice(WaveOutDevice* device);

}  // namespace platform::detail
