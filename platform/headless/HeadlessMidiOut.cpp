// The MIDI log sink, the headless settings and the choice of a stream's sink.
#include "platform/headless/HeadlessMidiOut.h"

#include <mutex>

#include "platform/Clock.h"
#include "platform/detail/MidiSink.h"

namespace platform::headless {
namespace {

std::mutex settingsLock;
// Kept apart from the settings because a default MidiOutSettings has log set: without this flag,
// restoring the defaults would select the log.
bool installed = false;
MidiOutSettings settings;

std::mutex logLock;
std::vector<MidiLogEntry> logged;

// The bytes of a short message: the status and the data bytes it takes.
uint32_t ShortLength(uint8_t status) {
  // The mask catches 0xC0 to 0xDF, program change and channel pressure, which carry one data byte.
  // So 0xC5 gives 2 and 0x90 gives 3.
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}

class LogSink final : public detail::MidiSink {
 public:
  void Short(uint32_t message) override {
    // The status is in the lowest byte: 0x007F3C90 is logged as 90 3C 7F, while 0x000005C0 is cut
    // to C0 05.
    const uint8_t bytes[3] = {uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16)};
    Add(bytes, ShortLength(bytes[0]));
  }
  void Long(const uint8_t* bytes, uint32_t length) override { Add(bytes, length); }

 private:
  static void Add(const uint8_t* bytes, uint32_t length) {
    // The entry is stamped and its bytes are copied before the lock is taken, which keeps the
    // locked part short.
    MidiLogEntry entry{GetTickCount(), std::vector<uint8_t>(bytes, bytes + length)};
    std::lock_guard<std::mutex> hold(logLock);
    logged.push_back(std::move(entry));
  }
};

class SilentSink final : public detail::MidiSink {
 public:
  void Short(uint32_t) override {}
  void Long(const uint8_t*, uint32_t) override {}
};

}  // namespace

void SetMidiOutSettings(const MidiOutSettings* s) {
  std::lock_guard<std::mutex> hold(settingsLock);
  installed = s != nullptr;
  settings = s != nullptr ? *s : MidiOutSettings();
}

std::vector<MidiLogEntry> PeekMidiLog() {
  std::lock_guard<std::mutex> hold(logLock);
  return logged;
}

std::vector<MidiLogEntry> TakeMidiLog() {
  std::lock_guard<std::mutex> hold(logLock);
  std::vector<MidiLogEntry> out;
  // Swapping under the lock hands over and empties the log in one step, so an entry added
  // meanwhile lands in either this result or the next.
  out.swap(logged);
  return out;
}

}  // namespace platform::headless

namespace platform::detail {

bool MidiLogChosen() {
  std::lock_guard<std::mutex> hold(headless::settingsLock);
  return headless::installed && headless::settings.log;
}

bool MidiSynthRefused() {
  std::lock_guard<std::mutex> hold(headless::settingsLock);
  return headless::installed && headless::settings.noSynth;
}

// Each call may use up one accepted send, so it must be asked once per send. With acceptedOuts at
// 2 the answers are false, false, then true from there on; a negative count is never decremented.
bool MidiOutRefused() {
  std::lock_guard<std::mutex> hold(headless::settingsLock);
  if (!headless::installed || headless::settings.acceptedOuts < 0) return false;
  if (headless::settings.acceptedOuts == 0) return true;
  --headless::settings.acceptedOuts;
  return false;
}

std::unique_ptr<MidiSink> MakeMidiLogSink() { return std::make_unique<headless::LogSink>(); }

// Never gives null: a refused or unavailable synthesiser ends in the silent sink. The settings are
// read at this moment, so later changes do not alter a sink already made.
std::unique_ptr<MidiSink> MakeMidiSink() {
  if (MidiLogChosen()) return MakeMidiLogSink();
  if (!MidiSynthRefused())
    if (auto synth = MakeSynthMidiSink()) return synth;
  return std::make_unique<headless::SilentSink>();
}

}  // namespace platform::detail
