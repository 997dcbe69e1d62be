// The whole stack on SDL's audio output, with SDL's disk driver standing in for a sound card: a WAVE
// file played through the mixer lands in the driver's file unchanged, without a gap or a repeat at the
// buffer turns.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "SoundTestSupport.h"
#include "tests/TestFolder.h"
#include "platform/Sync.h"

namespace {

TEST(SdlDiskAudio, AWaveFileLandsUnchanged) {
  const std::string raw = (std::filesystem::temp_directory_path() / ("halvet-disk-" + std::to_string(getpid()) + ".raw")).string();
  const char* platformName = getenv("HALVET_PLATFORM");
  const std::string savedPlatform = platformName != nullptr ? platformName : "";
  unsetenv("HALVET_PLATFORM");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);

  // 1.5 s of 16-bit stereo at 44100 Hz whose frames all differ, written as a WAVE file and read back.
  const WAVEFORMATEX format = Pcm(44100, 2, 16);
  const uint32_t frames = 66150;
  const SoundBytes samples = Stereo16(frames, [](uint32_t i, uint32_t c) { return int(i % 30000) + 1 + int(c) * 1000; });
  EMemoryFile file;
  file.Create(0);
  {
    EWaveSound writer;
    writer.SetData(&format, samples.data(), uint32_t(samples.size()));
    writer.WriteWave(&file);
  }
  file.Seek(0, UVOFileObject::seekBegin);

  auto* mixer = new EWaveMixingServer;
  ASSERT_EQ(mixer->Open(500, 33, 44100, 2, 16), nullptr);
  platform::Handle ended = platform::CreateEvent(true, false);
  {
    EWaveSound sound(mixer);
    ASSERT_EQ(sound.ReadWave(&file), nullptr);
    ASSERT_EQ(sound.Play(0, ended), nullptr);
    EXPECT_EQ(platform::WaitForSingleObject(ended, 10000), platform::WAIT_OBJECT_0);
  }
  delete mixer;
  platform::CloseHandle(ended);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  if (!savedPlatform.empty()) setenv("HALVET_PLATFORM", savedPlatform.c_str(), 1);

  const std::string written = testsupport::ReadWholeFile(raw);
  std::filesystem::remove(raw);
  ASSERT_NE(written, "<missing>");
  // Aligned on the first frame that is not silent.
  size_t start = 0;
  while (start + 4 <= written.size() && std::memcmp(written.data() + start, "\0\0\0\0", 4) == 0) start += 4;
  ASSERT_GE(written.size(), start + samples.size()) << "the driver's file ends early";
  EXPECT_EQ(std::memcmp(written.data() + start, samples.data(), samples.size()), 0);
  // Silence after it.
  for (size_t i = start + samples.size(); i < written.size(); ++i) ASSERT_EQ(written[i], 0) << i;
}

}  // namespace
