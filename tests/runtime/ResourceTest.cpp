// The script Resource: the rewind-point text, loads, play and the volume model on the headless mixer
// with the fake clock, assignment, and the stored form.
#include <cstring>
#include <fstream>

#include "../media/KELFileSupport.h"
#include "../media/SoundTestSupport.h"
#include "FileTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/ScriptRuntime.h"
#include "media/sound/KELSoundStream.h"
#include "script/runtime/Resource.h"

namespace {

// Sounds are played through a real mixer whose headless output is captured, and the tests judge
// them by the captured samples. Time moves only in Run, which steps the fake clock by a
// millisecond and waits for the worker threads to block before the next step, so the outcome
// doesn't hang on thread timing. WriteWave and WriteKel put sound files in the data folder, and
// Played, Heard and PeakOfLast read the capture. SetUp starts clock and capture before it opens
// the mixer, then hands the mixer to the resources; TearDown takes it away from them before
// deleting it.
class Resource : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    platform::EnableFakeClock(1000);
    platform::headless::SetWaveOutSettings(&settings_);
    platform::headless::StartWaveCapture();
    mixer_ = new EWaveMixingServer;
    ASSERT_EQ(mixer_->Open(500, 33, 44100, 2, 16), nullptr);
    ASSERT_TRUE(platform::WaitUntilThreadsBlocked(kThreads));
    SetResourceSoundServer(mixer_);
    // The factors are set through a static function and belong to no single resource, so a value
    // left by one test would reach the next.
    for (int32_t c = 0; c < QVTResource::kVolumeClassCount; ++c) QVTResource::SetTotalVolume(c, 1.0);
  }
  void TearDown() override {
    SetResourceSoundServer(nullptr);
    platform::DisableFakeClock();
    delete mixer_;
    platform::headless::StopWaveCapture();
    // The headless device was given the address of a fixture member, which must not stay
    // registered once the fixture is gone.
    platform::headless::SetWaveOutSettings(nullptr);
    FileFixture::TearDown();
  }
  // A streamed sound adds its reader thread to the ones that must block.
  void Run(uint32_t ms, uint32_t threads = kThreads) {
    // Steps one millisecond at a time, so the threads get to act on each tick instead of finding
    // many deadlines passed at once.
    for (uint32_t i = 0; i < ms; ++i) {
      platform::AdvanceFakeClock(1);
      // A failed ASSERT leaves only this helper; the calling test goes on after it.
      ASSERT_TRUE(platform::WaitUntilThreadsBlocked(threads));
    }
  }
  SoundBytes Played() {
    mixer_->EWaveOutDevice::GetSourcePosition(nullptr);
    // Peeking leaves the capture in place, so a byte offset noted earlier in a test still points
    // at the same sample later.
    return platform::headless::PeekWaveCapture();
  }
  // A constant 16-bit stereo WAVE file of that many frames in the data folder.
  void WriteWave(const char* name, uint32_t frames, int16_t level) {
    const SoundBytes data = Stereo16(frames, [&](uint32_t, uint32_t) { return level; });
    const SoundBytes file = WaveFile({{"fmt ", FormatBody(Pcm(44100, 2, 16))}, {"data", data}});
    std::ofstream out(Disk(std::string("data/") + name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  // A lossless stereo KEL sound of that many frames in the data folder.
  KELFileFixture WriteKel(const char* name, uint32_t frames) {
    KELFileFixture f = KELSineFile(frames);
    std::ofstream out(Disk(std::string("data/") + name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.file.data()), std::streamsize(f.file.size()));
    return f;
  }
  // The frames captured from byte `from` on, from the first one heard.
  std::vector<int16_t> Heard(size_t from) {
    const SoundBytes capture = Played();
    // Skips silence in whole 4-byte stereo frames, so `from` must lie on a frame boundary. A sound
    // that itself begins with zero frames would lose them here and no longer line up with its
    // source data.
    size_t first = from;
    while (first + 4 <= capture.size() && std::memcmp(capture.data() + first, "\0\0\0\0", 4) == 0) first += 4;
    std::vector<int16_t> s((capture.size() - first) / 2);
    if (!s.empty()) std::memcpy(s.data(), capture.data() + first, s.size() * 2);
    return s;
  }
  // The largest sample value in the last count frames captured.
  int32_t PeakOfLast(uint32_t frames) {
    const SoundBytes played = Played();
    const size_t samples = played.size() / 2;
    int32_t peak = 0;
    // A frame is two samples, so 441 frames are the last 882 samples, or 10 ms at 44100 Hz. A
    // capture shorter than that is read from its start, as the unsigned difference would wrap.
    for (size_t i = samples > size_t(frames) * 2 ? samples - size_t(frames) * 2 : 0; i < samples; ++i)
      peak = std::max(peak, std::abs(int32_t(Sample16(played, i))));
    return peak;
  }

  // The number of threads that must be at rest when no sound is streamed and no envelope runs;
  // tests with either add one.
  static constexpr uint32_t kThreads = 2;
  platform::headless::WaveOutSettings settings_;
  EWaveMixingServer* mixer_ = nullptr;
};

TEST(RewindPoint, TextReadsAsOneDecimalNumber) {
  // Blanks, tabs and line breaks are skipped even between digits, so "1 000" is 1000. Another
  // character ends the number, so "12x34" is 12. One sign may lead; with no digit read, the answer
  // is the smallest 32-bit integer. 4294967297 is 2^32 + 1 and wraps to 1; 4294967295 wraps to -1,
  // and its minus sign turns that into 1.
  struct Case {
    const char16_t* text;
    int32_t value;
  } cases[] = {
      {u"1 000", 1000},
      {u"-25", -25},
      {u"+7", 7},
      {u"abc", int32_t(0x80000000u)},
      {u"", int32_t(0x80000000u)},
      {u"12x34", 12},
      {u"--5", int32_t(0x80000000u)},
      {u"\t3\n4", 34},
      // Digits past 32 bits wrap instead of overflowing.
      {u"4294967297", 1},
      {u"-4294967295", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRewindPoint(c.text), c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST_F(Resource, WaveSoundPlaysOnceOrLoopsByTheLoopArgument) {
  WriteWave("tone.wav", 441, 8000);  // 10 ms
  QVTResource sound;
  ASSERT_EQ(CallInteger(&sound, u"LoadSound", {Str(u"tone.wav")}), 0);
  EXPECT_EQ(sound.GetKind(), QVTResource::kKindSound);
  EXPECT_EQ(sound.GetSoundThreshold(), QVTResource::kDefaultSoundThreshold);
  struct Case {
    int32_t loop;
    bool stillPlaying;
  } cases[] = {{-2, false}, {-1, false}, {0, true}, {100, true}};
  // The sound lasts 10 ms, so after 1500 ms only a looping one still plays. Negative arguments
  // play it once, 0 and 100 loop. 100 is not a repeat count: a hundred rounds would be over after
  // about a second.
  for (const Case& c : cases) {
    ASSERT_EQ(CallInteger(&sound, u"Play", {Int(c.loop)}), 0) << c.loop;
    EXPECT_EQ(sound.GetPlayArgument(), c.loop);
    Run(1500);
    // The script's true is -1, not 1.
    EXPECT_EQ(CallInteger(&sound, u"IsPlaying", {}), c.stillPlaying ? -1 : 0) << c.loop;
    // Stop answers 0 as well when the sound has already ended by itself.
    EXPECT_EQ(CallInteger(&sound, u"Stop", {}), 0);
  }
}

TEST_F(Resource, ClassFactorReachesPlayingSoundsAtOnce) {
  WriteWave("loop.wav", 4410, 10000);
  QVTResource first, second;
  ASSERT_EQ(CallInteger(&first, u"LoadSound", {Str(u"loop.wav")}), 0);
  ASSERT_EQ(CallInteger(&second, u"LoadSound", {Str(u"loop.wav")}), 0);
  // The second argument is the volume class the sound plays in.
  ASSERT_EQ(CallInteger(&first, u"Play", {Int(0), Int(1)}), 0);
  EXPECT_EQ(first.GetVolumeClass(), 1);
  EXPECT_EQ(GetPlayingResourceList()->GetSize(), 1u);
  Run(300);
  EXPECT_GT(PeakOfLast(441), 5000);
  EXPECT_EQ(QVTResource::SetTotalVolume(1, 0.0), 0);
  // Leaves time for output mixed before the change to run out, so the last 10 ms hold only what
  // was mixed with the new factor.
  Run(700);
  EXPECT_EQ(PeakOfLast(441), 0);
  // A later play in the class is silent too; another class is not.
  ASSERT_EQ(CallInteger(&second, u"Play", {Int(0), Int(1)}), 0);
  Run(700);
  EXPECT_EQ(PeakOfLast(441), 0);
  // Playing the same resource again moves it to class 2, whose factor is still 1.0.
  ASSERT_EQ(CallInteger(&second, u"Play", {Int(0), Int(2)}), 0);
  Run(700);
  EXPECT_GT(PeakOfLast(441), 5000);
  // The second resource was played twice but is listed once, and the first stays listed although
  // its class is silent.
  EXPECT_EQ(GetPlayingResourceList()->GetSize(), 2u);
  first.ReleaseResource();
  second.ReleaseResource();
  EXPECT_EQ(GetPlayingResourceList()->GetSize(), 0u);
}

TEST_F(Resource, StoppedSoundKeepsItsVolumeUntilPlay) {
  WriteWave("loop.wav", 4410, 10000);
  QVTResource sound;
  ASSERT_EQ(CallInteger(&sound, u"LoadSound", {Str(u"loop.wav")}), 0);
  // The volume is set before any play and has to be applied when the sound starts.
  EXPECT_EQ(CallInteger(&sound, u"SetVolume", {new QVTReal(0.5), new QVTReal(0.5)}), 0);
  QVTReal* left = new QVTReal(0), *right = new QVTReal(0);
  EXPECT_EQ(CallInteger(&sound, u"GetVolume", {left, right}), 0);
  ASSERT_EQ(CallInteger(&sound, u"Play", {Int(0)}), 0);
  Run(700);
  const int32_t peak = PeakOfLast(441);
  // The wave's level of 10000 at half volume gives 5000; the bounds allow 2 percent either way.
  EXPECT_GE(peak, 4900);
  EXPECT_LE(peak, 5100);
  std::string error;
  // GetVolume writes its answers into the Real objects it is handed, so Integers are refused with
  // a script error.
  CallInteger(&sound, u"GetVolume", {Int(1), Int(2)}, &error);
  EXPECT_EQ(error, "引数の型が不正です。");
}

TEST_F(Resource, TotalVolumeOfTheClasses) {
  EXPECT_EQ(QVTResource::SetTotalVolume(QVTResource::kMasterVolumeClass, 0.5), 0);
  uint32_t left = 0, right = 0;
  ASSERT_EQ(mixer_->GetVolume(&left, &right), 0);
  // 0.5 of the full 65535 is 32767.5, which is rounded up rather than cut off.
  EXPECT_EQ(left, 32768u);
  EXPECT_EQ(right, 32768u);
  // 32768 / 65535 is slightly more than 0.5, so a value read back from the mixer's scale can only
  // be near it.
  EXPECT_NEAR(QVTResource::GetTotalVolume(QVTResource::kMasterVolumeClass), 0.5, 1e-4);
  // Setting a class outside the range is refused with 1, while asking for one gives the neutral
  // factor 1.0.
  EXPECT_EQ(QVTResource::SetTotalVolume(4, 0.5), 1);
  EXPECT_EQ(QVTResource::GetTotalVolume(-1), 1.0);
  // Out-of-range volumes are clamped before they are scaled.
  EXPECT_EQ(QVTResource::SetTotalVolume(QVTResource::kMasterVolumeClass, 7.0), 0);
  ASSERT_EQ(mixer_->GetVolume(&left, &right), 0);
  EXPECT_EQ(left, 65535u);
  // Clamped to 0 for an ordinary class too, not just for the master.
  EXPECT_EQ(QVTResource::SetTotalVolume(2, -3.0), 0);
  EXPECT_EQ(QVTResource::GetTotalVolume(2), 0.0);
}

TEST_F(Resource, FailedLoadsAndPlaysLeaveItEmpty) {
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the loads below.
  std::ofstream(Disk("data/junk.bin")) << "not a sound";
  QVTResource resource;
  EXPECT_EQ(CallInteger(&resource, u"LoadSound", {Str(u"junk.bin")}), 1);
  EXPECT_EQ(CallInteger(&resource, u"LoadImage", {Str(u"missing.bmp")}), 1);
  EXPECT_EQ(CallInteger(&resource, u"LoadMidi", {Str(u"junk.bin")}), 1);
  EXPECT_EQ(resource.GetKind(), QVTResource::kKindNone);
  EXPECT_EQ(CallInteger(&resource, u"Play", {}), 1);
  // With nothing loaded and the play refused, the class reads -1, not class 0.
  EXPECT_EQ(resource.GetVolumeClass(), -1);
  // Unlike GetVolume, a wrong argument type is a result of 1 here; an empty Resource gives the
  // same.
  EXPECT_EQ(CallInteger(&resource, u"AttachSound", {Int(3)}), 1);
  EXPECT_EQ(CallInteger(&resource, u"AttachSound", {new QVTResource}), 1);
  std::string error;
  CallInteger(&resource, u"Nothing", {}, &error);
  EXPECT_EQ(error, "Resource 型の定義されていないメンバ関数を呼び出そうとしています。");
}

TEST_F(Resource, SoundThresholdChoosesHowAKelSoundIsHeld) {
  const KELFileFixture kel = WriteKel("sine.kel", 8000);
  WriteWave("tone.wav", 4410, 10000);
  // With -1 a KEL sound is decoded whole. Otherwise it is decoded if it has fewer frames than the
  // threshold: 8000 frames are below 8001 but not below 8000, so the latter streams.
  struct Case {
    bool isKel;
    int32_t threshold;
    uint32_t mode;
  } cases[] = {
      {true, -1, KELSoundStream::kDecodedInMemory},
      {true, 8001, KELSoundStream::kDecodedInMemory},
      {true, 8000, KELSoundStream::kStreamFromMemory},
      {true, 0, KELSoundStream::kStreamFromMemory},
      // No KEL sound: read as RIFF WAVE, whatever the threshold.
      {false, -1, KELSoundStream::kDecodedInMemory},
      {false, 0, KELSoundStream::kDecodedInMemory},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.isKel ? "KEL " : "WAVE ") + std::to_string(c.threshold);
    // The capture runs on through all the cases, so each one notes where its own part begins.
    const size_t before = Played().size();
    QVTResource sound;
    ASSERT_EQ(CallInteger(&sound, u"LoadSound", {Str(c.isKel ? u"sine.kel" : u"tone.wav"), Int(c.threshold)}), 0)
        << label;
    auto* engine = static_cast<KELSoundStream*>(sound.GetEngineObject());
    // Asserted before the mode is asked for, because the static_cast above checks nothing.
    ASSERT_TRUE(engine->IsKindOf(KELSoundStream::kClassName)) << label;
    EXPECT_EQ(engine->GetMode(), c.mode) << label;
    if (c.mode == KELSoundStream::kDecodedInMemory) {
      // Four bytes per 16-bit stereo frame: 32000 bytes for the KEL sound, 17640 for the wave.
      EXPECT_EQ(engine->GetDataLength(), c.isKel ? 8000u * 4 : 4410u * 4) << label;
    }
    ASSERT_EQ(CallInteger(&sound, u"Play", {Int(-2)}), 0) << label;
    Run(1000);
    EXPECT_FALSE(sound.IsResourcePlaying()) << label;
    const std::vector<int16_t> heard = Heard(before);
    // The lossless sound is heard sample for sample, the wave sound as its constant level.
    if (c.isKel) {
      // Has to stop the test when too little was heard, as std::equal would read past the end of
      // the shorter vector.
      ASSERT_GE(heard.size(), kel.pcm.size()) << label;
      EXPECT_TRUE(std::equal(kel.pcm.begin(), kel.pcm.end(), heard.begin())) << label;
    } else {
      ASSERT_GE(heard.size(), 4410u * 2) << label;
      EXPECT_TRUE(std::all_of(heard.begin(), heard.begin() + 4410 * 2, [](int16_t v) { return v == 10000; })) << label;
    }
  }
}

TEST_F(Resource, AttachedSoundOutlivesItsSource) {
  WriteWave("loop.wav", 4410, 10000);
  WriteKel("sine.kel", 8000);
  struct Case {
    const char16_t* name;
    int32_t threshold;
    uint32_t threads;  // a sound streamed from the shared bytes has a reader thread
  } cases[] = {{u"loop.wav", -1, kThreads}, {u"sine.kel", -1, kThreads}, {u"sine.kel", 0, kThreads + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    // Made on the heap so that it can be deleted in the middle of the test.
    auto* source = new QVTResource;
    ASSERT_EQ(source->LoadSoundFile(c.name, c.threshold, ctx), 0);
    QVTResource attached;
    ASSERT_EQ(attached.AttachSoundResource(source), 0);
    EXPECT_EQ(attached.GetKind(), QVTResource::kKindSound);
    ASSERT_EQ(attached.PlayResource(0, 0), 0);
    Run(300, c.threads);
    // The two share sound data but not their play state.
    EXPECT_FALSE(source->IsResourcePlaying());
    // The source goes while the attached sound loops over the data they shared.
    delete source;
    Run(300, c.threads);
    EXPECT_TRUE(attached.IsResourcePlaying());
    EXPECT_GT(PeakOfLast(441), 5000);
    ASSERT_EQ(attached.StopResource(), 0);
    // Lets the output mixed before the stop run out, so that silence can be expected.
    Run(600, c.threads);
    EXPECT_EQ(PeakOfLast(441), 0);
    // A fresh start after the stop must also work without the source, not just the play that was
    // under way when it was deleted.
    ASSERT_EQ(attached.PlayResource(-2, 0), 0);
    Run(100, c.threads);
    EXPECT_GT(PeakOfLast(441), 5000);
    attached.ReleaseResource();
  }
}

TEST_F(Resource, SelfAssignmentKeepsTheSound) {
  WriteWave("tone.wav", 441, 8000);
  QVTResource sound;
  ASSERT_EQ(CallInteger(&sound, u"LoadSound", {Str(u"tone.wav")}), 0);
  // Target and source are one object here; a Move that emptied its target first would lose the
  // sound it is about to take.
  EXPECT_EQ(sound.Move(ctx, &sound), nullptr);
  EXPECT_EQ(sound.GetKind(), QVTResource::kKindSound);
  auto* other = new QVTResource;
  ASSERT_EQ(other->LoadSoundFile(u"tone.wav", -1, ctx), 0);
  EXPECT_EQ(sound.Move(ctx, other), nullptr);
  // An owned object is not taken over: the target is left empty.
  EXPECT_EQ(sound.GetKind(), QVTResource::kKindNone);
  EXPECT_EQ(sound.GetEngineObject(), nullptr);
  QVTInteger number(3);
  EXPECT_STREQ(sound.Move(ctx, &number), "Resource オブジェクトに Resource 以外のオブジェクトを代入しようとしました。");
}

TEST_F(Resource, SaveAndLoadReloadAndReplay) {
  WriteWave("loop.wav", 4410, 10000);
  QVTResource sound;
  ASSERT_EQ(CallInteger(&sound, u"LoadSound", {Str(u"loop.wav"), Int(50)}), 0);
  // The two sides differ, so swapped channels would be noticed, and both values are exact in
  // binary, so they can be compared for equality after loading.
  sound.SetResourceVolume(0.25f, 0.75f);
  ASSERT_EQ(sound.PlayResource(7, 2), 0);
  EMemoryFile file;
  ASSERT_EQ(file.Create(256), 0);
  const char* saved = sound.Save(&file, ctx);
  ASSERT_EQ(saved, nullptr) << saved;
  // Stops the original, so whatever plays later comes from the loaded resource.
  sound.ReleaseResource();

  file.Seek(0, UVOFileObject::seekBegin);
  QVTResource loaded;
  ASSERT_EQ(loaded.Load(&file, ctx), nullptr);
  EXPECT_EQ(loaded.GetKind(), QVTResource::kKindSound);
  EXPECT_EQ(loaded.GetSoundThreshold(), 50);
  float left = 0, right = 0;
  loaded.GetResourceVolume(&left, &right);
  EXPECT_EQ(left, 0.25f);
  EXPECT_EQ(right, 0.75f);
  // Load brings back the sound and its settings but doesn't start it. A sound that was playing
  // when saved starts again in CommitAllReference, with its old loop argument and class, so that
  // call has to follow Load.
  EXPECT_FALSE(loaded.IsResourcePlaying());
  ASSERT_EQ(loaded.CommitAllReference(ctx), nullptr);
  EXPECT_TRUE(loaded.IsResourcePlaying());
  EXPECT_EQ(loaded.GetVolumeClass(), 2);
  EXPECT_EQ(loaded.GetPlayArgument(), 7);
  loaded.ReleaseResource();
}

TEST_F(Resource, SavedNameLongerThanTheRestIsRefused) {
  uint8_t record[28 + 4] = {};
  record[0] = 2;
  std::memset(record + 4, 0xFF, 12);
  // The little-endian length 0x7FFFFFFF stands at bytes 24 to 27, with just 4 bytes left after it.
  // A length check that multiplies before comparing could overflow on it.
  record[24] = 0xFF;
  record[25] = 0xFF;
  record[26] = 0xFF;
  record[27] = 0x7F;
  EMemoryFile file;
  file.Open(record, sizeof record);
  QVTResource resource;
  EXPECT_NE(resource.Load(&file, ctx), nullptr);
  // The refused record must not leave a half-loaded sound behind.
  EXPECT_EQ(resource.GetKind(), QVTResource::kKindNone);
}

TEST_F(Resource, EnvelopeFadesAlongItsCurveAndSavesItsEnd) {
  WriteWave("loop.wav", 4410, 10000);
  QVTResource sound, image;
  ASSERT_EQ(CallInteger(&sound, u"LoadSound", {Str(u"loop.wav")}), 0);
  // Each pair is left and right. Two points at full volume and two at zero make the fade
  // symmetric, so it passes 0.5 at half time: 1000 of 2000 ms.
  const float fade[4][2] = {{1, 1}, {1, 1}, {0, 0}, {0, 0}};
  // This resource was never loaded, and without a sound an envelope is refused.
  EXPECT_EQ(image.StartVolumeEnvelope(fade, 2000), 1);
  EXPECT_EQ(image.IsPendingEnvelope(), false);
  ASSERT_EQ(sound.StartVolumeEnvelope(fade, 2000), 0);
  // The envelope's worker is one more thread that must be at rest before each step of the clock.
  Run(1000, kThreads + 1);
  EXPECT_TRUE(sound.IsPendingEnvelope());
  float left = 0, right = 0;
  sound.GetResourceVolume(&left, &right);
  EXPECT_NEAR(left, 0.5, 0.02);
  EXPECT_NEAR(right, 0.5, 0.02);
  EMemoryFile file;
  ASSERT_EQ(file.Create(256), 0);
  // Saving ends the running envelope and stores the volume it was heading for. The loaded resource
  // therefore has exactly 0, not the 0.5 reached at that moment.
  ASSERT_EQ(sound.Save(&file, ctx), nullptr);
  EXPECT_FALSE(sound.IsPendingEnvelope());
  file.Seek(0, UVOFileObject::seekBegin);
  QVTResource loaded;
  ASSERT_EQ(loaded.Load(&file, ctx), nullptr);
  loaded.GetResourceVolume(&left, &right);
  EXPECT_EQ(left, 0.0f);
  EXPECT_EQ(right, 0.0f);
}

TEST_F(Resource, PluginTable) {
  WriteWave("loop.wav", 4410, 10000);
  QVTResource sound, image;
  auto* table = static_cast<uintptr_t*>(sound.GetInterface(u"qvt_resource_interface"));
  ASSERT_NE(table, nullptr);
  // The interface name is matched without regard to case, and asking again gives the same table.
  EXPECT_EQ(sound.GetInterface(u"QVT_RESOURCE_INTERFACE"), table);
  // The word just before the table holds its owner. Functions in the table receive only the
  // table's address, and this is how the object can be reached from it.
  EXPECT_EQ(*(reinterpret_cast<QVTResource**>(table) - 1), &sound);
  using LoadSound = int32_t (*)(uintptr_t*, const char16_t*, int32_t, void*);
  using Simple = int32_t (*)(uintptr_t*);
  using Envelope = int32_t (*)(uintptr_t*, const float*, int32_t);
  // The path names the data folder itself, whereas the script's LoadSound finds the bare file name
  // there.
  ASSERT_EQ(reinterpret_cast<LoadSound>(table[1])(table, u"data/loop.wav", -1, nullptr), 0);
  EXPECT_EQ(sound.GetKind(), QVTResource::kKindSound);
  // The same four left and right pairs as a script-side envelope, here as eight floats in a row.
  const float points[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  ASSERT_EQ(reinterpret_cast<Envelope>(table[12])(table, points, 5000), 0);
  Run(200);
  // The table's stop leaves a running envelope alone.
  reinterpret_cast<Simple>(table[6])(table);
  // The envelope's worker still counts, and 200 of its 5000 ms have passed, so it can't have ended
  // by itself.
  ASSERT_TRUE(platform::WaitUntilThreadsBlocked(kThreads + 1));
  EXPECT_EQ(reinterpret_cast<Simple>(table[14])(table), 1);
  auto* imageTable = static_cast<uintptr_t*>(image.GetInterface(u"QVT_RESOURCE_INTERFACE"));
  EXPECT_EQ(reinterpret_cast<Envelope>(imageTable[12])(imageTable, points, 100), 1);
  // Ends the envelope directly, after which the pending query at entry 14 turns from 1 to 0.
  sound.StopVolumeEnvelope();
  EXPECT_EQ(reinterpret_cast<Simple>(table[14])(table), 0);
}

}  // namespace
