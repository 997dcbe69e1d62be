// Fuzz target of the MIDI file reader and the stream's scheduler: the input is read as a standard MIDI
// file and played once into the headless log on the fake clock, which moves a minute at a time until
// the music ends (or a day has passed).
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "media/sound/MidiMusic.h"
#include "platform/Clock.h"
#include "platform/headless/HeadlessMidiOut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  static const bool ready = [] {
    static platform::headless::MidiOutSettings settings;
    platform::headless::SetMidiOutSettings(&settings);
    platform::EnableFakeClock(0);
    return true;
  }();
  (void)ready;
  EMemoryFile file;
  file.Open(data, uint32_t(size));
  EMidiMusic music;
  if (music.ReadMidiFile(&file) != nullptr) return 0;
  if (music.Play(0) == nullptr) {
    for (int minute = 0; minute < 24 * 60 && music.WaitForEnd(0) != 0; ++minute) {
      platform::WaitUntilThreadsBlocked(1);
      platform::AdvanceFakeClock(60000);
    }
    music.Stop();
  }
  platform::headless::TakeMidiLog();
  return 0;
}
