// Fixtures of the MIDI tests: standard MIDI files written in memory, music played into the headless
// log on the fake clock one millisecond at a time, and the events of a stream buffer.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "media/sound/MidiMusic.h"
#include "platform/Clock.h"
#include "platform/headless/HeadlessMidiOut.h"

using MidiBytes = std::vector<uint8_t>;

inline void PutNumber(MidiBytes& out, uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

inline void Put32BE(MidiBytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// A track body built event by event: each call gives the delta and the bytes after it.
struct TrackWriter {
  MidiBytes body;
  TrackWriter& Event(uint32_t delta, const MidiBytes& bytes) {
    PutNumber(body, delta);
    body.insert(body.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TrackWriter& Meta(uint32_t delta, uint8_t type, const MidiBytes& data) {
    MidiBytes bytes = {0xFF, type};
    PutNumber(bytes, uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Event(delta, bytes);
  }
  TrackWriter& Tempo(uint32_t delta, uint32_t us) { return Meta(delta, 0x51, {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}); }
  TrackWriter& SysEx(uint32_t delta, uint8_t status, const MidiBytes& data) {
    MidiBytes bytes = {status};
    PutNumber(bytes, uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Event(delta, bytes);
  }
  TrackWriter& End(uint32_t delta = 0) { return Meta(delta, 0x2F, {}); }
};

inline MidiBytes MidiFile(uint16_t format, uint16_t division, const std::vector<MidiBytes>& tracks,
                          int32_t trackCountField = -1) {
  MidiBytes out = {'M', 'T', 'h', 'd'};
  Put32BE(out, 6);
  const uint32_t count = trackCountField >= 0 ? uint32_t(trackCountField) : uint32_t(tracks.size());
  out.insert(out.end(), {uint8_t(format >> 8), uint8_t(format), uint8_t(count >> 8), uint8_t(count),
                         uint8_t(division >> 8), uint8_t(division)});
  for (const MidiBytes& t : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    Put32BE(out, uint32_t(t.size()));
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

inline const char* ReadMidi(EMidiMusic& music, const MidiBytes& file) {
  EMemoryFile memory;
  memory.Open(file.data(), uint32_t(file.size()));
  return music.ReadMidiFile(&memory);
}

// The events of one stream buffer.
struct BufferEvent {
  uint32_t delta;
  uint32_t word;
  MidiBytes data;  // of a long message
};
inline std::vector<BufferEvent> BufferEvents(const EMidiMusic& music, uint32_t index) {
  std::vector<BufferEvent> out;
  const EStreamBufferRange range = music.GetBufferBytes(index);
  for (uint32_t at = 0; at + 12 <= range.length;) {
    BufferEvent e{};
    std::memcpy(&e.delta, range.pointer + at, 4);
    std::memcpy(&e.word, range.pointer + at + 8, 4);
    at += 12;
    if ((e.word & 0x80000000u) != 0) {
      const uint32_t n = e.word & 0xFFFFFF;
      e.data.assign(range.pointer + at, range.pointer + at + n);
      at += (n + 3) & ~3u;
    }
    out.push_back(e);
  }
  return out;
}

// The log on the fake clock: every stream opened in a test plays into it.
class MidiLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::headless::MidiOutSettings settings;
    platform::headless::SetMidiOutSettings(&settings);
    platform::EnableFakeClock(1000);
    platform::headless::TakeMidiLog();
  }
  void TearDown() override {
    platform::DisableFakeClock();
    platform::headless::SetMidiOutSettings(nullptr);
  }
  // Advances the clock a millisecond at a time until the music ends or `limitMs` passed, letting the
  // stream's thread (and `threads` - 1 others) catch up each time.
  static void RunUntilEnd(EMidiMusic& music, uint32_t limitMs, uint32_t threads = 1) {
    for (uint32_t ms = 0; ms < limitMs && music.WaitForEnd(0) != 0; ++ms) Advance(1, threads);
    ASSERT_TRUE(platform::WaitUntilThreadsBlocked(threads));
  }
  static void Advance(uint32_t ms, uint32_t threads = 1) {
    for (uint32_t i = 0; i < ms; ++i) {
      ASSERT_TRUE(platform::WaitUntilThreadsBlocked(threads));
      platform::AdvanceFakeClock(1);
      ASSERT_TRUE(platform::WaitUntilThreadsBlocked(threads));
    }
  }
};
