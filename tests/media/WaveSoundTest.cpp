/*
 * Checks wave sounds from the format arithmetic up to playback. The first tests cover conversion
 * between time, frames and bytes and the copy kept of a format record. The next ones build RIFF
 * images in memory, have a sound parse them, and compare the error text or the bytes written back.
 * The rest check left and right gains for positions in space, looped output captured from the
 * mixer, and data shared between sounds.
 */
#include "media/sound/WaveSound.h"

#include <gtest/gtest.h>

#include "SoundTestSupport.h"

namespace {

const WAVEFORMATEX kStereo16 = Pcm(44100, 2, 16);

TEST(WaveStreamBuffer, ConvertsBetweenMillisecondsFramesAndBytes) {
  const WAVEFORMATEX mono8 = Pcm(44100, 1, 8);
  // Results round down: 33 ms is 1455.3 frames and gives 1455, and 401 bytes at 4 bytes a frame
  // give 100.
  EXPECT_EQ(EWaveStreamBuffer::SamplesFromMs(&kStereo16, 33), 1455u);
  EXPECT_EQ(EWaveStreamBuffer::MsFromSamples(&kStereo16, 22050), 500u);
  EXPECT_EQ(EWaveStreamBuffer::BytesFromSamples(&kStereo16, 100), 400u);
  EXPECT_EQ(EWaveStreamBuffer::BytesFromSamples(&mono8, 100), 100u);
  EXPECT_EQ(EWaveStreamBuffer::SamplesFromBytes(&kStereo16, 401), 100u);
  // With no format set there is no rate or block size to divide by, so each conversion answers 0.
  EWaveStreamBuffer empty;
  EXPECT_EQ(empty.SamplesFromMs(33), 0u);
  EXPECT_EQ(empty.MsFromSamples(33), 0u);
  EXPECT_EQ(empty.BytesFromSamples(33), 0u);
  EXPECT_EQ(empty.SamplesFromBytes(33), 0u);

  // Compressed formats count whole blocks, through the conversion stream: IMA ADPCM mono of 256-byte
  // blocks holds 505 frames a block.
  uint8_t record[20] = {};
  WAVEFORMATEX ima = Pcm(22050, 1, 4);
  ima.wFormatTag = platform::WAVE_FORMAT_IMA_ADPCM;
  ima.nBlockAlign = 256;
  ima.cbSize = 2;
  // The extension has to follow the 18 bytes of the base record directly, so the record is laid
  // out by hand: 505 is 0x01F9, stored low byte first as F9 01.
  std::memcpy(record, &ima, 18);
  record[18] = 505 & 0xFF;
  record[19] = 505 >> 8;
  const auto* f = reinterpret_cast<const WAVEFORMATEX*>(record);
  EXPECT_EQ(EWaveStreamBuffer::BytesFromSamples(f, 505), 256u);
  // One frame more than a block holds needs a second block, 2 x 256 bytes. The other way, a single
  // byte already counts as a whole block of 505 frames.
  EXPECT_EQ(EWaveStreamBuffer::BytesFromSamples(f, 506), 512u);
  EXPECT_EQ(EWaveStreamBuffer::SamplesFromBytes(f, 256), 505u);
  EXPECT_EQ(EWaveStreamBuffer::SamplesFromBytes(f, 1), 505u);
  // A tag no stream converts answers 0.
  WAVEFORMATEX other = ima;
  other.wFormatTag = 0x55;
  EXPECT_EQ(EWaveStreamBuffer::BytesFromSamples(&other, 505), 0u);
}

TEST(WaveStreamBuffer, KeepsTheRecordWithItsExtension) {
  uint8_t record[50] = {};
  WAVEFORMATEX ms = Pcm(22050, 2, 4);
  ms.wFormatTag = platform::WAVE_FORMAT_ADPCM;
  ms.cbSize = 32;
  std::memcpy(record, &ms, 18);
  // Marks the last of the 18 + 32 bytes, so a copy that stops short of the extension's end shows
  // up.
  record[49] = 0x5A;
  EWaveStreamBuffer buffer;
  buffer.SetFormat(reinterpret_cast<WAVEFORMATEX*>(record));
  EXPECT_EQ(buffer.GetFormatSize(), 50u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(buffer.GetFormat())[49], 0x5A);
  WAVEFORMATEX pcm = kStereo16;
  pcm.cbSize = 1000;  // ignored for PCM
  buffer.SetFormat(&pcm);
  EXPECT_EQ(buffer.GetFormatSize(), 18u);
  buffer.SetFormat(nullptr);
  EXPECT_EQ(buffer.GetFormat(), nullptr);
  EXPECT_EQ(buffer.GetFormatSize(), 0u);
}

// Returns null on success, else the error text. The memory file is gone on return, so the callers'
// checks see what the sound holds without it.
const char* Read(EWaveSound& sound, const SoundBytes& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  return sound.ReadWave(&file);
}

TEST(WaveSound, ReadsWaveFiles) {
  const SoundBytes data = Stereo16(10, [](uint32_t i, uint32_t c) { return int(i * 2 + c); });
  const SoundBytes fmt16 = FormatBody(kStereo16, 16);
  SoundBytes dataShort = WaveFile({{"fmt ", fmt16}, {"data", data}});
  // The data chunk still claims 40 bytes while 37 are left.
  dataShort.resize(dataShort.size() - 3);
  SoundBytes tiny = FormatBody(kStereo16, 18);
  // Byte 16 is the low byte of cbSize: 18 + 4 bytes would be needed.
  tiny[16] = 4;  // an extension that does not fit an 18-byte chunk
  WAVEFORMATEX noRate = kStereo16;
  noRate.nSamplesPerSec = 0;
  WAVEFORMATEX noBits = kStereo16;
  noBits.wBitsPerSample = 0;
  // A writer that leaves out the pad byte after an odd chunk.
  const SoundBytes unpadded = WaveFile({{"LIST", SoundBytes(5, 'x')}, {"fmt ", fmt16}, {"data", data}}, false);
  SoundBytes huge = WaveFile({{"fmt ", fmt16}, {"data", data}});
  // The data chunk starts at 36, after the 12-byte RIFF header and the 8 + 16 bytes of the format
  // chunk; its size field is 4 bytes further on. Added to the data offset 44 in 32 bits, this size
  // would wrap round to 28 and seem to fit.
  StoreLE32(huge.data() + 36 + 4, 0xFFFFFFF0u);
  const struct {
    const char* name;
    SoundBytes file;
    const char* result;
  } cases[] = {
      {"other chunks around fmt", WaveFile({{"LIST", SoundBytes(9, 'x')}, {"fmt ", fmt16}, {"fact", SoundBytes(4, 0)}, {"data", data}}), nullptr},
      {"an 18-byte format", WaveFile({{"fmt ", FormatBody(kStereo16, 18)}, {"data", data}}), nullptr},
      {"odd chunk without its pad", unpadded, nullptr},
      {"odd chunk with its pad", WaveFile({{"LIST", SoundBytes(5, 'x')}, {"fmt ", fmt16}, {"data", data}}), nullptr},
      {"short header", SoundBytes{'R', 'I', 'F', 'F'}, "音声ヘッダの読みこみに失敗しました。"},
      {"not WAVE", SoundBytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "無効な音声ヘッダです。"},
      {"no format", WaveFile({{"data", data}}), "無効な音声ヘッダです。"},
      {"no data", WaveFile({{"fmt ", fmt16}}), "無効な音声データヘッダです。"},
      {"data shorter than its size", dataShort, "音声データの読み込みに失敗しました。"},
      {"data larger than the file", huge, "音声データの読み込みに失敗しました。"},
      {"format of 14 bytes", WaveFile({{"fmt ", FormatBody(kStereo16, 14)}, {"data", data}}), "音声フォーマットの読み込みに失敗しました。"},
      {"extension outside the chunk", WaveFile({{"fmt ", tiny}, {"data", data}}), "音声フォーマットの読み込みに失敗しました。"},
      {"rate 0", WaveFile({{"fmt ", FormatBody(noRate)}, {"data", data}}), "音声フォーマットの読み込みに失敗しました。"},
      {"bits 0", WaveFile({{"fmt ", FormatBody(noBits)}, {"data", data}}), "音声フォーマットの読み込みに失敗しました。"},
  };
  for (const auto& c : cases) {
    EWaveSound sound;
    const char* result = Read(sound, c.file);
    if (c.result == nullptr) {
      // The text is streamed only when the check fails, and result is not null then.
      EXPECT_EQ(result, nullptr) << c.name << ": " << result;
      ASSERT_NE(sound.GetFormat(), nullptr) << c.name;
      EXPECT_EQ(sound.GetFormat()->nChannels, 2) << c.name;
      // A 16-byte format chunk ends before cbSize, so the field has to be set to 0 rather than
      // left undefined.
      EXPECT_EQ(sound.GetFormat()->cbSize, 0) << c.name;
      EXPECT_EQ(SoundBytes(sound.GetData(), sound.GetData() + sound.GetDataLength()), data) << c.name;
    } else {
      EXPECT_STREQ(result, c.result) << c.name;
    }
  }
}

TEST(WaveSound, WritesWhatItReads) {
  EWaveSound sound;
  const SoundBytes data(1000, 0x33);
  ASSERT_EQ(Read(sound, WaveFile({{"fmt ", FormatBody(kStereo16, 16)}, {"LIST", SoundBytes(4, 0)}, {"data", data}})), nullptr);
  EMemoryFile out;
  out.Create(0);
  EXPECT_EQ(sound.WriteWave(&out), 0);
  // 12 bytes of RIFF header, 8 + 16 of format and 8 + 1000 of data. The LIST chunk read is not
  // written back, and the RIFF size leaves out its own first 8 bytes, hence 1036.
  ASSERT_EQ(out.GetLength(), 1044u);
  const SoundBytes written(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  EXPECT_EQ(LoadLE32(written.data() + 4), 1036u);
  EXPECT_EQ(written, WaveFile({{"fmt ", FormatBody(kStereo16, 16)}, {"data", data}}));
}

TEST(WaveSound, WorksOutThreeDimensionalVolumes) {
  const struct {
    E3DVector position, velocity;
    double maxDistance;
    float left, right;
  } cases[] = {
      {{3, 0, 4}, {0, 0, 0}, 10, 0.4f, 1.6f},
      // Far away: the distance scales the gain.
      {{0, 0, 20}, {0, 0, 0}, 10, 0.5f, 0.5f},
      // At the origin: centred at full gain.
      {{0, 0, 0}, {1, 0, 0}, 10, 1.0f, 1.0f},
  };
  // The first position lies at distance 5, within 10, so only the direction counts: 3 / 5 = 0.6 is
  // taken from the left and added to the right. The second is straight ahead at twice the maximum
  // distance, so both sides get 10 / 20.
  for (const auto& c : cases) {
    E3DSoundEffect effect;
    effect.SetMaxDistance(c.maxDistance);
    effect.SetPosition(c.position, 0);
    effect.SetVelocity(c.velocity);
    EXPECT_EQ(effect.Update3D(), 0);
    EXPECT_FLOAT_EQ(effect.volume[0], c.left);
    EXPECT_FLOAT_EQ(effect.volume[1], c.right);
  }
  E3DSoundEffect moving;
  moving.SetPosition({1, 2, 3}, 0);
  moving.SetPosition({2, 4, 6}, 1);
  // The z velocity is the step between the two positions, 6 - 3.
  EXPECT_FLOAT_EQ(moving.velocity_.z, 3.0f);
}

using WaveSoundPlay = MixerClock;

TEST_F(WaveSoundPlay, LoopPointAndStartFrameBeyondTheEndMeanTheStart) {
  // Every frame differs from the others and none is silent, so a wrong start or a bad wrap cannot
  // match by chance.
  const SoundBytes data = Stereo16(2000, [](uint32_t i, uint32_t c) { return int(i + 1) * (c == 0 ? 3 : -3); });
  EWaveSound sound(mixer);
  sound.SetData(&kStereo16, data.data(), uint32_t(data.size()));
  // The loop point past the end loops all of it; the start frame past the end starts at frame 0.
  ASSERT_EQ(sound.PlayEx(5000, 1, nullptr, 33, 9000), nullptr);
  Run(400);
  const SoundBytes capture = Played();
  const size_t first = 1456;
  // 8000 frames are four passes over the 2000, so each return to frame 0 must come without a gap
  // or a repeated frame.
  for (size_t i = 0; i < 8000; ++i)
    ASSERT_EQ(std::memcmp(capture.data() + 4 * (first + i), data.data() + 4 * (i % 2000), 4), 0) << i;
  EXPECT_EQ(sound.Stop(), nullptr);
  EXPECT_EQ(sound.IsPlaying(), 0);
  // Stopping a sound that is already stopped is not an error.
  EXPECT_EQ(sound.Stop(), nullptr);
}

TEST_F(WaveSoundPlay, CopiesShareTheDataOfTheirOriginal) {
  const SoundBytes data = Stereo16(100, [](uint32_t i, uint32_t) { return int(i); });
  EWaveSound original(mixer), copy(mixer);
  original.SetData(&kStereo16, data.data(), uint32_t(data.size()));
  EXPECT_EQ(copy.CopyFrom(&original), 0);
  // The pointers themselves are compared: equal bytes in a second buffer would not do.
  EXPECT_EQ(copy.GetData(), original.GetData());
  EXPECT_EQ(copy.GetFormatSize(), 18u);
  // Releasing the copy clears its own pointer only; the original must still have its data.
  copy.Release();
  EXPECT_EQ(copy.GetData(), nullptr);
  EXPECT_NE(original.GetData(), nullptr);
}

}  // namespace
