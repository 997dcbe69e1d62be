// The synthesiser heard through the headless wave output: a note sounds in the capture beside the
// wave device's own (silent) buffer, and the file's channel volume scales it.
#include <unistd.h>

#include <cmath>

#include "MidiTestSupport.h"
#include "platform/WaveOut.h"
#include "platform/headless/HeadlessWaveOut.h"

namespace {

bool HaveSoundfont() {
  const char* chosen = std::getenv("HALVET_SOUNDFONT");
  return access(chosen != nullptr ? chosen : "/usr/share/sounds/sf2/default-GM.sf2", R_OK) == 0;
}

// The root mean square of the left channel of 16-bit stereo frames [from, to).
double Rms(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t f = from; f < to && 4 * f + 2 <= bytes.size(); ++f, ++n) {
    int16_t s;
    std::memcpy(&s, bytes.data() + 4 * f, 2);
    sum += double(s) * s;
  }
  return n == 0 ? 0 : std::sqrt(sum / double(n));
}

// Plays a long piano note at the channel volume into the capture and returns what was played.
std::vector<uint8_t> PlayNote(uint8_t volume) {
  platform::headless::WaveOutSettings wave;
  platform::headless::SetWaveOutSettings(&wave);
  platform::headless::MidiOutSettings midi;
  midi.log = false;
  platform::headless::SetMidiOutSettings(&midi);
  platform::EnableFakeClock(1000);
  platform::headless::StartWaveCapture();
  platform::WAVEFORMATEX format{platform::WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  platform::HWAVEOUT device = nullptr;
  EXPECT_EQ(platform::waveOutOpen(&device, platform::WAVE_MAPPER, &format, 0, 0, 0), 0u);
  std::vector<uint8_t> silence(44100 * 4 * 2, 0);
  platform::WAVEHDR header{silence.data(), uint32_t(silence.size()), 0, 0, 0, 0, nullptr, 0};
  platform::waveOutPrepareHeader(device, &header, sizeof(header));
  platform::waveOutWrite(device, &header, sizeof(header));
  {
    EMidiMusic music;
    const MidiBytes track = TrackWriter()
                                .Event(0, {0xC0, 0})
                                .Event(0, {0xB0, 7, volume})
                                .Event(0, {0x90, 60, 120})
                                .Event(384, {0x80, 60, 0})
                                .End()
                                .body;
    EXPECT_EQ(ReadMidi(music, MidiFile(0, 96, {track})), nullptr);
    EXPECT_EQ(music.Play(0), nullptr);
    for (int ms = 0; ms < 1000; ++ms) {
      EXPECT_TRUE(platform::WaitUntilThreadsBlocked(2));
      platform::AdvanceFakeClock(1);
    }
    EXPECT_TRUE(platform::WaitUntilThreadsBlocked(2));
    music.Stop();
  }
  platform::waveOutReset(device);
  platform::waveOutUnprepareHeader(device, &header, sizeof(header));
  platform::waveOutClose(device);
  std::vector<uint8_t> played = platform::headless::StopWaveCapture();
  platform::DisableFakeClock();
  platform::headless::SetMidiOutSettings(nullptr);
  platform::headless::SetWaveOutSettings(nullptr);
  // The device's buffer was not written into.
  for (uint8_t b : silence) EXPECT_EQ(b, 0);
  return played;
}

TEST(MidiSynthTest, NoteSoundsAndChannelVolumeScalesIt) {
  if (!HaveSoundfont()) GTEST_SKIP() << "no General MIDI soundfont installed";
  const std::vector<uint8_t> loud = PlayNote(127);
  const std::vector<uint8_t> quiet = PlayNote(40);
  ASSERT_GE(loud.size(), size_t(44100 * 4 / 2));
  const double loudRms = Rms(loud, 2205, 22050), quietRms = Rms(quiet, 2205, 22050);
  EXPECT_GT(loudRms, 200.0);
  EXPECT_GT(quietRms, 10.0);
  EXPECT_LT(quietRms, loudRms * 0.5);
}

}  // namespace
