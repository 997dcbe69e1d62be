// The headless MIDI output: a log of every message the streams play, {clock tick, bytes}, in place of
// a synthesiser, and settings that make the streams behave as a difficult machine would.
#pragma once
#include <cstdint>
#include <vector>

namespace platform::headless {

struct MidiOutSettings {
  bool log = true;            // streams opened from now on play into the log (else the usual sink)
  bool noSynth = false;       // without the log: the synthesiser is not used (silent streams)
  int32_t acceptedOuts = -1;  // midiStreamOut accepts this many more sends, then refuses (-1: all)
};

// Installs settings (copied); null restores the defaults (the synthesiser where it is installed).
void SetMidiOutSettings(const MidiOutSettings* settings);

struct MidiLogEntry {
  uint32_t time;  // GetTickCount when the message played
  std::vector<uint8_t> bytes;
};
// The entries logged so far; Take also empties the log.
std::vector<MidiLogEntry> PeekMidiLog();
std::vector<MidiLogEntry> TakeMidiLog();

}  // namespace platform::headless
