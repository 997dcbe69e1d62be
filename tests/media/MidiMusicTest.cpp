/*
 * Checks how EMidiMusic turns MIDI files into stream buffers and how it plays them. The read tests
 * build files with TrackWriter and MidiFile, load them through ReadMidi and compare the resulting
 * events. The play tests note the tick count, call Play, move time on with Advance or RunUntilEnd,
 * and compare the logged messages with times worked out from ticks and tempo. The headless
 * platform's log is shared state: TakeMidiLog empties it and PeekMidiLog leaves it, so entries
 * from the setup are dropped before the measured part. One test takes its expected times from the
 * mido library.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "MidiTestSupport.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace {

using platform::headless::MidiLogEntry;

// ReadMidi returns null on success and a message on failure; this is the text expected for each
// file that is refused as a whole.
constexpr const char* kReadFailed = "MIDI ファイルの読み込みに失敗しました。";

// A note on at tick 0 and its note off at tick 96, which is one quarter note in the files of
// division 96: two events, 500 ms apart at the default tempo.
MidiBytes OneNote(uint8_t note = 60) {
  return TrackWriter().Event(0, {0x90, note, 100}).Event(96, {0x80, note, 0}).End().body;
}

// Channel messages of the log (no system messages), with their times from `start`.
std::vector<std::pair<uint32_t, MidiBytes>> ChannelLog(const std::vector<MidiLogEntry>& log, uint32_t start) {
  std::vector<std::pair<uint32_t, MidiBytes>> out;
  for (const MidiLogEntry& e : log)
    if (!e.bytes.empty() && e.bytes[0] < 0xF0) out.push_back({e.time - start, e.bytes});
  return out;
}

// The damaged files are made by changing single bytes. The header takes bytes 0 to 13, with its
// length in 4 to 7, so byte 7 is the low byte of that length; the first track's id starts at 14
// and its big-endian length ends at 21.
TEST(MidiReadTest, HeadersAndTracks) {
  MidiBytes prefixed(128, 0x55);
  const MidiBytes plain = MidiFile(1, 96, {OneNote()});
  prefixed.insert(prefixed.end(), plain.begin(), plain.end());
  MidiBytes overlong = MidiFile(1, 96, {OneNote()});
  overlong[21] += 1;  // the track's length passes the file's end
  MidiBytes badLength = plain;
  badLength[7] = 7;
  MidiBytes badTrackId = plain;
  badTrackId[14] = 'X';
  struct Case {
    const char* name;
    MidiBytes file;
    bool loads;
    uint32_t events;
  } cases[] = {
      {"plain", plain, true, 2},
      {"128-byte prefix", prefixed, true, 2},
      // Format 0 holds one track whatever its count says: the bytes after it are not a track.
      {"format 0 with a count of 3", MidiFile(0, 96, {OneNote()}, 3), true, 2},
      {"track past the end", overlong, false, 0},
      {"header length not 6", badLength, false, 0},
      {"not a track", badTrackId, false, 0},
      {"empty", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EMidiMusic music;
    const char* result = ReadMidi(music, c.file);
    if (!c.loads) {
      ASSERT_NE(result, nullptr);
      EXPECT_STREQ(result, kReadFailed);
      // A refused file must leave no buffers behind, not a partly built list.
      EXPECT_EQ(music.GetBufferCount(), 0u);
      continue;
    }
    ASSERT_EQ(result, nullptr);
    EXPECT_EQ(music.GetTimeDivision(), 96u);
    ASSERT_EQ(music.GetBufferCount(), 1u);
    const auto events = BufferEvents(music, 0);
    ASSERT_EQ(events.size(), c.events);
    // A short message is packed with its status in the lowest byte: 0x90, then note 60 = 0x3C,
    // then velocity 100 = 0x64. The note off below has velocity 0, so its third byte vanishes from
    // the number.
    EXPECT_EQ(events[0].word, 0x643C90u);
    EXPECT_EQ(events[1].delta, 96u);
    EXPECT_EQ(events[1].word, 0x3C80u);
  }
}

TEST(MidiReadTest, SameTickEventsMergeInOrderWithOneDelta) {
  // At tick 10: a note and a volume in track 0, a system-on, a bank select and a program change in
  // track 1, a tempo in track 2.
  const MidiBytes t0 = TrackWriter().Event(10, {0x90, 60, 100}).Event(0, {0xB0, 7, 90}).End().body;
  const MidiBytes t1 = TrackWriter()
                           .Event(10, {0xC0, 5})
                           .SysEx(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
                           .Event(0, {0xB0, 0, 1})
                           .End()
                           .body;
  const MidiBytes t2 = TrackWriter().Tempo(10, 400000).End().body;
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(1, 96, {t0, t1, t2})), nullptr);
  const auto events = BufferEvents(music, 0);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].delta, 10u);
  // Events of one tick are ordered by kind, not by track: the system exclusive comes first
  // although track 1 writes its program change before it, and track 1's program and bank changes
  // come before track 0's note.
  EXPECT_EQ(events[0].data, (MidiBytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(events[1].word, 0x05C0u);
  EXPECT_EQ(events[2].word, 0x0100B0u);
  EXPECT_EQ(events[3].word, 0x643C90u);
  // The volume message sits in the low 24 bits (0xB0, 7, 90 = 0x5A) under a top byte of its own,
  // unlike the plain short messages above. The tempo likewise keeps its 400000 microseconds in the
  // low bits.
  EXPECT_EQ(events[4].word, 0x425A07B0u);
  EXPECT_EQ(events[5].word, 0x41000000u | 400000u);
  // Only the first event of the group carries the 10 ticks; repeating them on the others would
  // delay the rest of the music.
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].delta, 0u);
}

TEST(MidiReadTest, EventKindsAndLengths) {
  // Both long bodies need a length of two bytes in the file, since one byte holds at most 127: 300
  // is written as 0x82 0x2C, that is 2 x 128 + 44.
  MidiBytes lyric(300, 'a');
  MidiBytes dump(200, 0x11);
  dump.push_back(0xF7);
  const MidiBytes track = TrackWriter()
                              .Meta(0, 0x05, lyric)             // a long meta, skipped by its length
                              .SysEx(0, 0xF0, dump)             // a long system exclusive
                              .SysEx(0, 0xF7, {0x43, 0x10})     // an escape
                              .Event(0, {0x90, 60, 100})
                              .Event(5, {62, 90})               // running status
                              .Event(5, {0xC0, 7})
                              .Event(5, {8})                    // running status of a one-byte message
                              .Event(5, {0xF8})                 // a status alone
                              .Event(5, {0x80, 60, 0})
                              .End()
                              .body;
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {track})), nullptr);
  const auto events = BufferEvents(music, 0);
  ASSERT_EQ(events.size(), 8u);
  // A long event has the top bit set and its byte count below: the status 0xF0 and the 201 bytes
  // of dump, its closing 0xF7 included, make 202. The escape that follows keeps its two bytes
  // alone, without the 0xF7 that introduced it.
  EXPECT_EQ(events[0].word, 0x80000000u | 202u);
  EXPECT_EQ(events[0].data.size(), 202u);
  EXPECT_EQ(events[0].data[0], 0xF0);
  EXPECT_EQ(events[0].data[201], 0xF7);
  EXPECT_EQ(events[1].data, (MidiBytes{0x43, 0x10}));
  EXPECT_EQ(events[2].word, 0x643C90u);
  // Running status is written out in full: the file has only 62 and 90, and the event gets the
  // 0x90 of the message before.
  EXPECT_EQ(events[3].word, 0x5A3E90u);
  EXPECT_EQ(events[4].word, 0x07C0u);
  EXPECT_EQ(events[5].word, 0x08C0u);
  EXPECT_EQ(events[6].word, 0xF8u);
  EXPECT_EQ(events[7].word, 0x3C80u);
  for (uint32_t i = 2; i < 8; ++i) EXPECT_EQ(events[i].delta, i == 2 ? 0u : 5u);
}

TEST(MidiReadTest, TimeOfTicksWithoutEventsIsKept) {
  // The text event at tick 50 makes no event: the note at 100 still comes 100 ticks after the first.
  const MidiBytes track =
      TrackWriter().Event(0, {0x90, 60, 100}).Meta(50, 0x01, {'x'}).Event(50, {0x80, 60, 0}).End().body;
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {track})), nullptr);
  const auto events = BufferEvents(music, 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].delta, 100u);
}

// Damage inside a track does not fail the load, unlike damage to the headers. In the third case,
// for example, the meta claims 0x20 = 32 bytes where one is left, and the note before it is still
// kept.
TEST(MidiReadTest, BadTracksEndWhereTheyBreak) {
  MidiBytes hugeDump(70000, 0x22);
  struct Case {
    const char* name;
    MidiBytes track;
    uint32_t events;  // those before the break (notes of 2 events each)
  } cases[] = {
      {"a message cut by the track's end", {0x00, 0x90, 60, 100, 0x10, 0x90, 61}, 1},
      {"a delta of five bytes", {0x00, 0x90, 60, 100, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 61, 1}, 1},
      {"a meta longer than the track", {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x20, 'a'}, 1},
      {"data without a status", {0x00, 60, 100}, 0},
      {"no end of track", {0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0}, 2},
      {"a system exclusive too long for a stream buffer",
       TrackWriter().SysEx(0, 0xF0, hugeDump).Event(0, {0x90, 60, 100}).End().body, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EMidiMusic music;
    ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {c.track})), nullptr);
    uint32_t total = 0;
    // Summed over all buffers, so the check holds however the events are split, and also when a
    // track yields no buffer at all.
    for (uint32_t b = 0; b < music.GetBufferCount(); ++b) total += uint32_t(BufferEvents(music, b).size());
    EXPECT_EQ(total, c.events);
  }
}

TEST(MidiReadTest, LoopMarker) {
  struct Case {
    const char* name;
    MidiBytes marker;  // between two notes; empty for none
    bool loops;
    uint32_t loopBuffer;
  } cases[] = {
      {"no marker", {}, false, 0},
      {"empty system exclusive", {0xF0, 0x00}, true, 1},
      {"system exclusive of F7 alone", {0xF0, 0x01, 0xF7}, true, 1},
      {"empty escape", {0xF7, 0x00}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackWriter t;
    t.Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0});
    // The marker is passed as raw bytes, its length byte included, because the length is what is
    // under test: 0xF0 0x00 is an exclusive of no bytes, and 0xF0 0x01 0xF7 one that holds only
    // its end.
    if (!c.marker.empty()) t.Event(0, c.marker);
    t.Event(0, {0x90, 62, 100}).Event(96, {0x80, 62, 0});
    if (!c.marker.empty()) t.Event(0, c.marker);  // a second marker changes nothing
    t.End();
    EMidiMusic music;
    ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {t.body})), nullptr);
    EXPECT_EQ(music.IsLooping(), c.loops);
    EXPECT_EQ(music.GetLoopBuffer(), c.loopBuffer);
    // The marker starts a new buffer so that a loop can return to a buffer's beginning: the first
    // note is in buffer 0, the second in buffer 1. The marker at the end adds no third one.
    EXPECT_EQ(music.GetBufferCount(), c.loops ? 2u : 1u);
  }
}

TEST(MidiReadTest, LargeFilesSplitIntoBuffers) {
  TrackWriter t;
  // The mask keeps the note number within 0 to 127; a larger byte would be taken for a status.
  for (int i = 0; i < 12000; ++i) t.Event(1, {0x90, uint8_t(i & 0x7F), 100});
  t.End();
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {t.body})), nullptr);
  ASSERT_GE(music.GetBufferCount(), 3u);
  uint32_t events = 0;
  for (uint32_t b = 0; b < music.GetBufferCount(); ++b) {
    const uint32_t length = music.GetBufferBytes(b).length;
    // A short event takes 12 bytes, so the 12000 make 144000. A buffer is closed by the event that
    // carries it past the limit, which is why it may exceed the limit by one event and why each
    // buffer but the last must be above it.
    EXPECT_LE(length, EMidiMusic::kBufferLimit + 12);
    if (b + 1 < music.GetBufferCount()) {
      EXPECT_GT(length, EMidiMusic::kBufferLimit);
    }
    events += length / 12;
  }
  EXPECT_EQ(events, 12000u);
}

using MidiPlayTest = MidiLogTest;

TEST_F(MidiPlayTest, PlaysToTheEndAndReportsIt) {
  EMidiMusic music;
  EXPECT_STREQ(music.Play(0), "MIDI データがありません。");
  EXPECT_STREQ(music.Pause(), "MIDI ストリームは再生されていません。");
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {OneNote()})), nullptr);
  EXPECT_TRUE(EMidiMusic::IsStreamSupported());
  const uint32_t start = platform::GetTickCount();
  ASSERT_EQ(music.Play(0), nullptr);
  EXPECT_TRUE(music.IsPlaying());
  EXPECT_EQ(music.GetTempo(), 500000u);
  // With a timeout of 0 the call only asks: 4 means the music is still playing, 0 that it has
  // ended.
  EXPECT_EQ(music.WaitForEnd(0), 4);
  RunUntilEnd(music, 2000);
  EXPECT_EQ(music.WaitForEnd(0), 0);
  EXPECT_FALSE(music.IsPlaying());
  // 96 ticks of a quarter note at 500000 us.
  const auto log = ChannelLog(platform::headless::TakeMidiLog(), start);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].first, 0u);
  EXPECT_EQ(log[1].first, 500u);
  EXPECT_EQ(log[1].second, (MidiBytes{0x80, 60, 0}));
}

TEST_F(MidiPlayTest, PauseFreezesTimeAndStopEndsTheNotes) {
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {OneNote()})), nullptr);
  const uint32_t start = platform::GetTickCount();
  ASSERT_EQ(music.Play(0), nullptr);
  Advance(100);
  ASSERT_EQ(music.Pause(), nullptr);
  Advance(1000);
  EXPECT_EQ(ChannelLog(platform::headless::PeekMidiLog(), start).size(), 1u);
  ASSERT_EQ(music.Resume(), nullptr);
  RunUntilEnd(music, 2000);
  auto log = ChannelLog(platform::headless::TakeMidiLog(), start);
  ASSERT_EQ(log.size(), 2u);
  // The note off was due at 500 ms; the pause began at 100 and lasted 1000 ms, so it comes at
  // 1500.
  EXPECT_EQ(log[1].first, 1500u);

  ASSERT_EQ(music.Play(1), nullptr);
  Advance(100);
  EXPECT_EQ(music.Stop(), 0);
  EXPECT_FALSE(music.IsPlaying());
  EXPECT_EQ(music.WaitForEnd(0), 0);
  log = ChannelLog(platform::headless::TakeMidiLog(), start);
  // The note on of this second play, then one message per channel from Stop. Controller 0x7B is
  // all notes off; without it the note, stopped 400 ms before its note off, would go on sounding.
  ASSERT_EQ(log.size(), 17u);
  for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(log[1 + c].second, (MidiBytes{uint8_t(0xB0 + c), 0x7B, 0}));
}

TEST_F(MidiPlayTest, MasterVolumeScalesTheChannelVolume) {
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {OneNote()})), nullptr);
  ASSERT_EQ(music.OpenStream(), nullptr);
  // Drops whatever opening the stream has logged, so the count of 16 below belongs to
  // SetMasterVolume alone.
  platform::headless::TakeMidiLog();
  music.SetMasterVolume(0x8000);
  auto log = platform::headless::TakeMidiLog();
  ASSERT_EQ(log.size(), 16u);
  // The channels start at volume 100, and the result is rounded down: 100 x 0x8000 / 0xFFFF gives
  // 50.
  for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(log[c].bytes, (MidiBytes{uint8_t(0xB0 + c), 7, 50}));
  music.SetMasterVolume(0x8000);
  // Setting the volume it already has sends nothing.
  EXPECT_TRUE(platform::headless::TakeMidiLog().empty());
  music.SetMasterVolume(0x12345);  // held to 0xFFFF
  log = platform::headless::TakeMidiLog();
  ASSERT_EQ(log.size(), 16u);
  EXPECT_EQ(log[0].bytes, (MidiBytes{0xB0, 7, 100}));
  EXPECT_EQ(music.SendShortMessage(0x403C90), nullptr);
  const uint8_t dump[] = {0xF0, 0x43, 0x10, 0xF7};
  EXPECT_EQ(music.SendLongMessage(dump, 4), nullptr);
  Advance(2);
  log = platform::headless::TakeMidiLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].bytes, (MidiBytes{0x90, 0x3C, 0x40}));
  EXPECT_EQ(log[1].bytes, MidiBytes(dump, dump + 4));
  music.CloseStream();
  EXPECT_STREQ(music.SendShortMessage(0x90), "MIDI ショートメッセージの送信に失敗しました。");
}

TEST_F(MidiPlayTest, VolumesInTheFileAreSentScaled) {
  const MidiBytes track =
      TrackWriter().Event(0, {0xB0, 7, 120}).Event(48, {0xB1, 7, 64}).Event(48, {0x90, 60, 1}).End().body;
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {track})), nullptr);
  ASSERT_EQ(music.OpenStream(), nullptr);
  music.SetMasterVolume(0x8000);
  const uint32_t start = platform::GetTickCount();
  // SetMasterVolume has just sent a volume to the channels; those messages would otherwise be
  // counted among the three expected from the file.
  platform::headless::TakeMidiLog();
  ASSERT_EQ(music.Play(0), nullptr);
  RunUntilEnd(music, 2000);
  const auto log = ChannelLog(platform::headless::TakeMidiLog(), start);
  ASSERT_EQ(log.size(), 3u);
  // Half the master volume turns 120 into 60 and 64 into 32. The second comes 48 ticks later, half
  // a quarter note or 250 ms.
  EXPECT_EQ(log[0], (std::pair<uint32_t, MidiBytes>{0, {0xB0, 7, 60}}));
  EXPECT_EQ(log[1], (std::pair<uint32_t, MidiBytes>{250, {0xB1, 7, 32}}));
  // The channel remembers the file's own value, not the scaled one, so a later master volume can
  // be worked out from it without adding up losses.
  EXPECT_EQ(music.GetChannelVolume(1), 64u);
}

TEST_F(MidiPlayTest, LoopsKeepTimeAndTempo) {
  // Before the marker a note at the default tempo; after it a tempo of 250000 us and notes every
  // quarter note. Every round after the first takes 4 x 250 ms.
  const MidiBytes track = TrackWriter()
                              .Event(0, {0x90, 50, 100})
                              .Event(96, {0xF0, 0x00})
                              .Tempo(0, 250000)
                              .Event(0, {0x90, 60, 100})
                              .Event(96, {0x90, 61, 100})
                              .Event(96, {0x90, 62, 100})
                              .Event(96, {0x90, 63, 100})
                              .End(96)
                              .body;
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looping" : "once");
    EMidiMusic music;
    ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {track})), nullptr);
    const uint32_t start = platform::GetTickCount();
    platform::headless::TakeMidiLog();
    ASSERT_EQ(music.Play(loop ? 1 : 0), nullptr);
    // A looping play never ends by itself, so here the limit of 3500 ms stops the run. The last
    // note checked is at 3250 ms, and a fourth round may just have begun, hence the lower bound on
    // the log's size below.
    RunUntilEnd(music, 500 + 3 * 1000);
    const auto log = ChannelLog(platform::headless::TakeMidiLog(), start);
    if (!loop) {
      EXPECT_EQ(music.WaitForEnd(0), 0);
      ASSERT_EQ(log.size(), 5u);
      EXPECT_EQ(log[4].first, 500u + 750u);
      continue;
    }
    EXPECT_TRUE(music.IsPlaying());
    // The delta of the marker's group (one quarter note at the tempo in force) leads each round.
    ASSERT_GE(log.size(), 1u + 4 * 3);
    for (uint32_t round = 0; round < 3; ++round)
      for (uint32_t n = 0; n < 4; ++n) {
        const auto& e = log[1 + round * 4 + n];
        EXPECT_EQ(e.second[1], 60 + n);
        // The marker's group waits 96 ticks each time it is played: 500 ms at first, then 250 ms
        // at the new tempo. So note 63 at 1250 ms is followed by note 60 at 1500. The 96 ticks
        // before the end of the track add nothing, or that note would come at 1750.
        const uint32_t expected = 500 + round * 1000 + n * 250;
        EXPECT_EQ(e.first, expected) << "round " << round << " note " << n;
      }
    music.Stop();
  }
}

TEST_F(MidiPlayTest, SmpteDivision) {
  // 25 frames of 40 ticks: a millisecond a tick, whatever the tempo says.
  const MidiBytes track = TrackWriter().Tempo(0, 100000).Event(0, {0x90, 60, 1}).Event(300, {0x80, 60, 0}).End().body;
  EMidiMusic music;
  // The high byte holds the negative frame rate and the low byte the ticks of a frame: -25 is
  // 0xE7, so the division is 0xE728 and a second has 25 x 40 = 1000 ticks.
  ASSERT_EQ(ReadMidi(music, MidiFile(0, uint16_t(uint8_t(-25)) << 8 | 40, {track})), nullptr);
  const uint32_t start = platform::GetTickCount();
  ASSERT_EQ(music.Play(0), nullptr);
  RunUntilEnd(music, 1000);
  const auto log = ChannelLog(platform::headless::TakeMidiLog(), start);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].first, 300u);
}

TEST_F(MidiPlayTest, ARefusedSendEndsThePlay) {
  TrackWriter t;
  for (int i = 0; i < 12000; ++i) t.Event(1, {0x90, 60, 100});
  t.End();
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 960, {t.body})), nullptr);
  ASSERT_GE(music.GetBufferCount(), 2u);
  platform::headless::MidiOutSettings settings;
  // Lets one buffer through and refuses the next, so the failure comes in the middle of the play,
  // after Play has already returned success.
  settings.acceptedOuts = 1;
  platform::headless::SetMidiOutSettings(&settings);
  ASSERT_EQ(music.Play(0), nullptr);
  // The first buffer plays (5433 events, a tick of 0.52 ms each); the send of the second is refused.
  RunUntilEnd(music, 4000);
  // The whole file would take 12000 x 0.52 ms, over 6 seconds, so an end within the 4000 ms can
  // only come from the refused send.
  EXPECT_EQ(music.WaitForEnd(0), 0);
  EXPECT_FALSE(music.IsPlaying());
  EXPECT_EQ(music.Stop(), 0);
  settings.acceptedOuts = 0;
  platform::headless::SetMidiOutSettings(&settings);
  // When the very first send is refused, Play itself reports it and must leave nothing marked as
  // playing.
  EXPECT_STREQ(music.Play(0), "MIDI ストリームの出力に失敗しました。");
  EXPECT_FALSE(music.IsPlaying());
  EXPECT_EQ(music.WaitForEnd(0), 0);
}

// Sets 16 master volumes 66 ms apart, then waits (blocked) until it is told to end.
struct VolumeWriter {
  // Both members are borrowed from the test, which has to keep them alive until the thread has
  // ended.
  EMidiMusic* music;
  platform::Handle finish;
  static uint32_t Main(void* p) {
    auto* self = static_cast<VolumeWriter*>(p);
    for (uint32_t i = 0; i < 16; ++i) {
      // Each step lowers the volume of a channel at 100 by about 3, so successive values differ
      // after rounding and a lost or swapped one shows in the log.
      self->music->SetMasterVolume(0xFFFF - i * 0x0800);
      platform::Sleep(66);
    }
    // Waiting here instead of returning keeps this thread among the two blocked threads that the
    // test counts on while it moves the clock.
    platform::WaitForSingleObject(self->finish, platform::INFINITE);
    return 0;
  }
};

TEST_F(MidiPlayTest, VolumeChangesFromAnotherThreadWhilePlaying) {
  TrackWriter t;
  // Events 12 ticks apart are 62.5 ms apart, so the 400 last about 25 seconds and the music is
  // still playing through all the volume changes.
  for (int i = 0; i < 400; ++i) t.Event(i == 0 ? 0 : 12, {uint8_t(0x90 | (i & 15)), 60, 100});
  t.End();
  EMidiMusic music;
  ASSERT_EQ(ReadMidi(music, MidiFile(0, 96, {t.body})), nullptr);
  ASSERT_EQ(music.Play(0), nullptr);
  platform::headless::TakeMidiLog();
  VolumeWriter writer{&music, platform::CreateEvent(true, false)};
  platform::Handle thread = platform::CreateThread(&VolumeWriter::Main, &writer, 0, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(platform::WaitUntilThreadsBlocked(2));
  // Covers the writer's 16 sleeps of 66 ms, 1056 ms in all, with 10 ms to spare.
  Advance(16 * 66 + 10, 2);
  // The writer waits without a timeout, so the event must be set before the join below, and its
  // handle closed only after it.
  platform::SetEvent(writer.finish);
  ASSERT_EQ(platform::WaitForSingleObject(thread, platform::INFINITE), 0u);
  platform::CloseHandle(thread);
  platform::CloseHandle(writer.finish);
  music.Stop();
  // Every channel got every one of the 16 volumes, in order.
  std::vector<uint8_t> sent[16];
  for (const MidiLogEntry& e : platform::headless::TakeMidiLog())
    if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0xB0 && e.bytes[1] == 7) sent[e.bytes[0] & 15].push_back(e.bytes[2]);
  for (uint32_t c = 0; c < 16; ++c) {
    std::vector<uint8_t> expected;
    // The same rounding down as in the player, for channels at 100: i = 0 gives 100, i = 1 gives
    // 96 and i = 15 gives 53.
    for (uint32_t i = 0; i < 16; ++i) expected.push_back(uint8_t((0xFFFF - i * 0x0800) * 100 / 0xFFFF));
    EXPECT_EQ(sent[c], expected) << "channel " << c;
  }
}

// mido's times of the channel messages of a file, in ms, with their bytes.
std::vector<std::pair<double, MidiBytes>> MidoTimes(const MidiBytes& file, const std::string& name) {
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "/" + name + ".mid", out = dir + "/" + name + ".txt";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  // mido gives the time since the previous message in seconds, with tempo changes applied. Skipped
  // messages must still add their time to t, which is why the sum comes before the test.
  const std::string script =
      "import mido,sys\n"
      "t=0.0\n"
      "for m in mido.MidiFile(sys.argv[1]):\n"
      "  t+=m.time\n"
      "  if not m.is_meta and m.type!='sysex': print('%.6f'%(t*1000),' '.join(str(b) for b in m.bytes()))\n";
  // The script stands in double quotes for the shell, so it may use only single quotes itself.
  const std::string command = std::string(HALVET_PYTHON) + " -c \"" + script + "\" " + path + " > " + out;
  std::vector<std::pair<double, MidiBytes>> times;
  // An empty list stands for a failed run; the caller asserts that it is not empty, so a missing
  // mido cannot pass as agreement.
  if (std::system(command.c_str()) != 0) return times;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double ms;
    fields >> ms;
    MidiBytes bytes;
    // An int, because reading into a uint8_t would take one character of the text instead of a
    // decimal number.
    int b;
    while (fields >> b) bytes.push_back(uint8_t(b));
    times.push_back({ms, bytes});
  }
  return times;
}

// The cases cover what shifts times: tempo changes between notes, running status, and skipped or
// long events. In the last one the tempo stands in the second track but governs the first as well:
// its note at tick 30 of 120 comes at 175 ms.
TEST_F(MidiPlayTest, TimesAgreeWithMido) {
  MidiBytes lyric(200, 'l');
  MidiBytes dump(150, 0x10);
  dump.push_back(0xF7);
  struct Case {
    const char* name;
    MidiBytes file;
  } cases[] = {
      {"tempo changes", MidiFile(0, 480, {TrackWriter()
                                              .Event(0, {0x90, 60, 100})
                                              .Tempo(240, 300000)
                                              .Event(100, {0x80, 60, 0})
                                              .Tempo(333, 1234567)
                                              .Event(17, {0x90, 61, 100})
                                              .Tempo(0, 60000)
                                              .Event(1000, {0x80, 61, 0})
                                              .End()
                                              .body})},
      {"running status", MidiFile(0, 96, {TrackWriter()
                                              .Event(0, {0x90, 60, 100})
                                              .Event(7, {62, 100})
                                              .Event(13, {64, 100})
                                              .Event(29, {0xE0, 0, 64})
                                              .Event(3, {1, 65})
                                              .Event(50, {0x80, 60, 0})
                                              .End()
                                              .body})},
      {"long meta and system exclusive", MidiFile(1, 120, {TrackWriter()
                                                               .Meta(0, 0x05, lyric)
                                                               .Event(30, {0x91, 70, 90})
                                                               .SysEx(45, 0xF0, dump)
                                                               .Event(45, {0x81, 70, 0})
                                                               .End()
                                                               .body,
                                                           TrackWriter()
                                                               .Tempo(0, 700000)
                                                               .Meta(10, 0x01, lyric)
                                                               .Event(70, {0x92, 40, 80})
                                                               .Event(200, {0x82, 40, 0})
                                                               .End()
                                                               .body})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index in the array gives each case files of its own name.
    const auto expected = MidoTimes(c.file, std::string("mido_") + std::to_string(&c - cases));
    ASSERT_FALSE(expected.empty());
    EMidiMusic music;
    ASSERT_EQ(ReadMidi(music, c.file), nullptr);
    const uint32_t start = platform::GetTickCount();
    platform::headless::TakeMidiLog();
    ASSERT_EQ(music.Play(0), nullptr);
    RunUntilEnd(music, 10000);
    const auto log = ChannelLog(platform::headless::TakeMidiLog(), start);
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].second, expected[i].second) << "message " << i;
      // The log has whole milliseconds and mido fractions. In the first case the note off comes
      // after 240 ticks at 500000 us and 100 at 300000, 250 + 62.5 = 312.5 ms, so up to one
      // millisecond of difference is allowed.
      EXPECT_NEAR(double(log[i].first), expected[i].first, 1.0) << "message " << i;
    }
  }
}

}  // namespace
