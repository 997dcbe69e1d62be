/*
 * Checks the PCM kernels that convert format and rate, count samples, fill silence, mix at a
 * volume per channel and correct the volume of what is already mixed. Most tests compare with
 * values worked out by hand. The last one runs random data through the converter and the mixer,
 * writes inputs and results to a temporary file and lets a Python script recompute them. Mixing
 * runs with ProcessorFlags at zero and with the MMX bit; PinnedFlags holds that global word for
 * one scope. Success is 0, and a format the kernels do not support gives 3.
 */
#include "media/sound/SoundKernels.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "SoundTestSupport.h"
#include "base/Processor.h"

namespace {

// Pins the processor flag word for one scope.
struct PinnedFlags {
  // The old word is saved in the initialiser, before the body replaces it.
  explicit PinnedFlags(uint32_t flags) : saved(ProcessorFlags) { ProcessorFlags = flags; }
  ~PinnedFlags() { ProcessorFlags = saved; }
  uint32_t saved;
};

TEST(SoundKernels, VolumeFactorsRoundToThreeFractionBits) {
  // 65536 stands for 1.0, and the three bits are those after the leading one of the float. 0.3 is
  // 1.2 / 4, 1.2 rounds to 1.25, and 1.25 / 4 gives 20480. 0.97 is 1.94 / 2 and rounds up to full
  // volume, while 0.9 is 1.8 / 2 and becomes 1.75 / 2 = 0.875. Volumes above 1 are held at 1.
  const struct {
    float volume;
    int32_t factor;
  } cases[] = {{1.0f, 65536}, {0.5f, 32768}, {0.3f, 20480}, {0.97f, 65536}, {0.9f, 57344}, {2.0f, 65536},
               {1e-12f, 0},   {0.0f, 0},     {-0.0f, 0},    {-1.0f, -65536}, {100.0f, 65536}};
  for (const auto& c : cases) EXPECT_EQ(VolumeFactor(c.volume), c.factor) << c.volume;
}

TEST(SoundKernels, SampleCountsRoundTheirOwnWayAndNeverGiveZero) {
  const WAVEFORMATEX r8000 = Pcm(8000, 1, 8), r44100 = Pcm(44100, 2, 16), r22050 = Pcm(22050, 1, 8);
  // With a last argument of 1 the count is of source samples and the result of destination
  // samples: 44100 / 8000 = 5.5 gives 5, and 8000 / 44100 = 0.18 is raised to 1.
  EXPECT_EQ(ConvertSampleCount(&r44100, &r8000, 1, 1), 5u);
  EXPECT_EQ(ConvertSampleCount(&r8000, &r44100, 1, 1), 1u);
  // With 0 it goes the other way, giving the source samples needed for 1455 destination samples:
  // 727.5, rounded up. A count of 0 stays 0.
  EXPECT_EQ(ConvertSampleCount(&r44100, &r22050, 1455, 0), 728u);  // ceil
  EXPECT_EQ(ConvertSampleCount(&r44100, &r22050, 1455, 1), 2910u);
  EXPECT_EQ(ConvertSampleCount(&r44100, &r22050, 0, 0), 0u);
}

TEST(SoundKernels, MixPicksSaturatingAdditionOnlyAtUnity) {
  const WAVEFORMATEX f = Pcm(44100, 2, 16);
  // Runs from 30001 down to -30014 against a base of 20000 and -20000, so the sum is clipped at
  // both ends.
  const SoundBytes source = Stereo16(16, [](uint32_t i, uint32_t) { return 30001 - int(i) * 4001; });
  const SoundBytes base = Stereo16(16, [](uint32_t i, uint32_t c) { return c == 0 ? 20000 : -20000; });
  for (uint32_t flags : {0u, PROCESSOR_MMX}) {
    PinnedFlags pin(flags);
    // All three volumes have the factor 65536, so the same plain sum is expected from them.
    for (float v : {1.0f, 0.97f, 2.0f}) {
      SoundBytes out = base;
      const float volume[2] = {v, v};
      ASSERT_EQ(MixSamples(&f, out.data(), source.data(), volume, 16), 0);
      for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(Sample16(out, i), std::clamp(Sample16(base, i) + Sample16(source, i), -32768, 32767)) << i;
    }
    // 0.9 is 0.875: the multiplying path, which halves the source first (plain) or multiplies in
    // 16-bit steps (MMX), so an odd source sample loses its low bit.
    SoundBytes out(64, 0);
    const float volume[2] = {0.9f, 0.9f};
    MixSamples(&f, out.data(), source.data(), volume, 16);
    // The plain path gives 15000 * 1.75 = 26250, two more than the MMX path, so the expected value
    // depends on the flags.
    EXPECT_EQ(Sample16(out, 0), flags == 0 ? ((30001 >> 1) * 57344) >> 15 : 26248);
    // Nothing at 1e-12; -1.0 subtracts.
    SoundBytes same = base;
    const float tiny[2] = {1e-12f, 1e-12f};
    MixSamples(&f, same.data(), source.data(), tiny, 16);
    EXPECT_EQ(same, base);
    SoundBytes inverted(64, 0);
    const float minus[2] = {-1.0f, -1.0f};
    MixSamples(&f, inverted.data(), source.data(), minus, 16);
    // Index 2 is the left sample of frame 1, 30001 - 4001 = 26000; being even, it loses nothing to
    // the halving.
    EXPECT_EQ(Sample16(inverted, 2), -26000);
  }
}

TEST(SoundKernels, ConversionCases) {
  const WAVEFORMATEX stereo16 = Pcm(44100, 2, 16);
  // 8-bit mono of a 16-bit stereo source at full scale.
  {
    const WAVEFORMATEX mono8 = Pcm(44100, 1, 8);
    const SoundBytes loud = Stereo16(1, [](uint32_t, uint32_t) { return 32767; });
    uint8_t out = 0;
    ASSERT_EQ(ConvertPcmFormat(&mono8, &out, &stereo16, loud.data(), 1), 0);
    // Full scale ends at the top of the unsigned byte range, (32767 >> 8) + 128 = 255, without
    // wrapping when two channels become one.
    EXPECT_EQ(out, 255);
  }
  // 22050 Hz mono 8-bit doubled by linear steps: 128 -> 0, 160 -> 8192; the last group, with nothing
  // after it, goes on with the step of the group before.
  {
    const WAVEFORMATEX src = Pcm(22050, 1, 8);
    const uint8_t in[3] = {128, 160, 128};
    SoundBytes out(6 * 4);
    ASSERT_EQ(ConvertPcmFormat(&stereo16, out.data(), &src, in, 6), 0);
    // A byte is centred on 128 and scaled by 256, so 160 becomes 32 * 256 = 8192 and the half step
    // is 4096. The left channel is read here and the right one in the next block; a mono source
    // fills both.
    const int16_t expected[6] = {0, 4096, 8192, 4096, 0, -4096};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Sample16(out, 2 * size_t(i)), expected[i]) << i;
  }
  // 11025 Hz: groups of four, the last again with the step before.
  {
    const WAVEFORMATEX src = Pcm(11025, 1, 16);
    const int16_t in[3] = {0, 400, 400};
    SoundBytes out(8 * 4);
    ASSERT_EQ(ConvertPcmFormat(&stereo16, out.data(), &src, in, 8), 0);
    // The step is 400 / 4 = 100. Eight frames are two groups, and the second is the last, so it
    // climbs on to 700 although the third source sample is 400 as well.
    const int16_t expected[8] = {0, 100, 200, 300, 400, 500, 600, 700};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Sample16(out, 2 * size_t(i) + 1), expected[i]) << i;
  }
  // 88200 Hz stereo halved: left with left, right with right.
  {
    const WAVEFORMATEX src = Pcm(88200, 2, 16);
    const SoundBytes in = Stereo16(4, [](uint32_t i, uint32_t c) { return c == 0 ? int(i) * 10 : -int(i) * 100 - 1; });
    SoundBytes out(2 * 4);
    ASSERT_EQ(ConvertPcmFormat(&stereo16, out.data(), &src, in.data(), 2), 0);
    // Two neighbouring frames are averaged per channel: left (0 + 10) / 2 = 5, right (-1 - 101) /
    // 2 = -51. Mixed-up channels would give quite different numbers.
    EXPECT_EQ(Sample16(out, 0), 5);
    EXPECT_EQ(Sample16(out, 1), -51);
    EXPECT_EQ(Sample16(out, 2), 25);
    EXPECT_EQ(Sample16(out, 3), -251);
  }
  // 48000 Hz: 16.16 interpolation, the first frame copied.
  {
    const WAVEFORMATEX src = Pcm(48000, 2, 16);
    const SoundBytes in = Stereo16(3, [](uint32_t i, uint32_t) { return int(i) * 4096; });
    SoundBytes out(2 * 4);
    ASSERT_EQ(ConvertPcmFormat(&stereo16, out.data(), &src, in.data(), 2), 0);
    EXPECT_EQ(Sample16(out, 0), 0);
    // The second frame is taken at source position 1.5, three source frames spread over two output
    // frames, and not at 48000 / 44100 = 1.088. That gives 4096 + 2048 = 6144.
    EXPECT_EQ(Sample16(out, 2), 4096 + ((0x8000 >> 4) * 4096 >> 12));  // half way from frame 1 to 2
  }
  // Unsupported formats.
  const WAVEFORMATEX deep = Pcm(44100, 2, 24), wide = Pcm(44100, 3, 16);
  uint8_t sink[64] = {};
  EXPECT_EQ(ConvertPcmFormat(&stereo16, sink, &deep, sink, 1), 3);
  EXPECT_EQ(ConvertPcmFormat(&wide, sink, &stereo16, sink, 1), 3);
  const float unity[2] = {1.0f, 1.0f};
  EXPECT_EQ(MixSamples(&deep, sink, sink, unity, 1), 3);
}

TEST(SoundKernels, SilenceAndVolumeCorrection) {
  const WAVEFORMATEX stereo8 = Pcm(44100, 2, 8);
  uint8_t bytes[8] = {};
  EXPECT_EQ(FillSilence(&stereo8, bytes, 3), 0);
  // Three stereo frames are six bytes. Silence in unsigned 8-bit sound is the midpoint 0x80, and
  // the last two bytes must stay as they were.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 0}));
  const WAVEFORMATEX deep = Pcm(44100, 2, 24);
  EXPECT_EQ(FillSilence(&deep, bytes, 1), 3);

  // A region mixed at one volume and corrected to another holds the source at the new one, whether
  // the difference is exact (one mix) or not (out, then in).
  const WAVEFORMATEX f = Pcm(44100, 2, 16);
  // Samples stay between -256 and 249, so no mix clips; what clipping removes could not be
  // corrected afterwards.
  const SoundBytes source = Stereo16(64, [](uint32_t i, uint32_t c) { return int(i * 8) - 256 + int(c); });
  for (uint32_t flags : {0u, PROCESSOR_MMX}) {
    PinnedFlags pin(flags);
    const float pairs[][2][2] = {{{1.0f, 1.0f}, {0.5f, 0.25f}}, {{0.3f, 0.9f}, {0.7f, 0.1f}}, {{0.5f, 0.5f}, {0.5f, 0.5f}}};
    for (const auto& p : pairs) {
      SoundBytes adjusted(source.size(), 0), fresh(source.size(), 0);
      MixSamples(&f, adjusted.data(), source.data(), p[0], 64);
      // The new volume comes before the old one, so p[1] precedes p[0].
      AdjustMixedVolume(&f, adjusted.data(), source.data(), p[1], p[0], 64);
      MixSamples(&f, fresh.data(), source.data(), p[1], 64);
      // Taking one rounded mix out and putting another in leaves small errors, hence the tolerance
      // of 8.
      for (size_t i = 0; i < 128; ++i) EXPECT_NEAR(Sample16(adjusted, i), Sample16(fresh, i), 8) << i;
    }
  }
  const WAVEFORMATEX wide = Pcm(44100, 3, 16);
  const float a[3] = {1, 1, 1}, b[3] = {0, 0, 0};
  EXPECT_EQ(AdjustMixedVolume(&wide, bytes, bytes, a, b, 1), 3);
}

// Every format pair over a range of rates and lengths, and the mix of every format at random volumes
// in both variants, recomputed by an independent model.
TEST(SoundKernels, AgreeWithTheModel) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const std::string file = (std::filesystem::temp_directory_path() / ("halvet-kernels-" + std::to_string(getpid()))).string();
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // Numbers are written in little-endian order whatever the machine, so the script can rely on one
  // layout.
  auto put = [out](uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    std::fwrite(b, 1, 4, out);
  };
  auto putBytes = [&](const SoundBytes& bytes) {
    put(uint32_t(bytes.size()));
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  };
  // A fixed seed repeats the same noise on each run. The volumes drawn below are written to the
  // file, so the script need not reproduce them.
  std::mt19937 random(27);
  auto noise = [&random](size_t n) {
    SoundBytes bytes(n);
    for (auto& b : bytes) b = uint8_t(random());
    return bytes;
  };
  const uint32_t rates[][2] = {{44100, 44100}, {22050, 44100}, {11025, 44100}, {88200, 44100},
                               {48000, 44100}, {8000, 96000},  {96000, 8000},  {44100, 32000}};
  const uint16_t shapes[][2] = {{1, 8}, {2, 8}, {1, 16}, {2, 16}};
  for (const auto& r : rates)
    for (const auto& s : shapes)
      for (const auto& d : shapes)
        for (uint32_t n : {1u, 7u, 1455u, 1456u}) {
          const WAVEFORMATEX src = Pcm(r[0], s[0], s[1]), dst = Pcm(r[1], d[0], d[1]);
          // n counts destination frames; this gives the source frames the converter needs for
          // them.
          const uint32_t m = ConvertSampleCount(&dst, &src, n, 0);
          const SoundBytes input = noise(size_t(m) * src.nBlockAlign);
          SoundBytes output(size_t(n) * dst.nBlockAlign);
          ASSERT_EQ(ConvertPcmFormat(&dst, output.data(), &src, input.data(), n), 0);
          // A leading 0 marks a conversion. Destination channels, bits and rate follow, then the
          // same for the source, the count, and both blocks with their sizes.
          put(0);
          put(d[0]), put(d[1]), put(r[1]);
          put(s[0]), put(s[1]), put(r[0]);
          put(n);
          putBytes(input);
          putBytes(output);
        }
  // The range goes past 1 on both sides, so volumes that have to be limited occur too.
  std::uniform_real_distribution<float> volumes(-1.2f, 1.3f);
  for (uint32_t variant : {0u, 1u})
    for (const auto& s : shapes)
      for (uint32_t n : {1u, 7u, 1455u, 1456u})
        for (int round = 0; round < 6; ++round) {
          PinnedFlags pin(variant != 0 ? PROCESSOR_MMX : 0);
          const WAVEFORMATEX f = Pcm(44100, s[0], s[1]);
          float volume[2] = {volumes(random), volumes(random)};
          // The first round fixes both channels at unity, so the saturating addition runs for each
          // shape and count instead of being left to chance.
          if (round == 0) volume[0] = volume[1] = 1.0f;
          const SoundBytes buffer = noise(size_t(n) * f.nBlockAlign), source = noise(buffer.size());
          SoundBytes mixed = buffer;
          ASSERT_EQ(MixSamples(&f, mixed.data(), source.data(), volume, n), 0);
          uint32_t bits[2];
          // The bits of the volumes are stored, so the script gets the exact floats with no loss
          // from printing.
          std::memcpy(bits, volume, 8);
          // A leading 1 marks a mix. One size is enough for the three blocks after it, as buffer,
          // source and result are equally long.
          put(1);
          put(s[0]), put(s[1]), put(n), put(variant), put(bits[0]), put(bits[1]);
          put(uint32_t(buffer.size()));
          std::fwrite(buffer.data(), 1, buffer.size(), out);
          std::fwrite(source.data(), 1, source.size(), out);
          std::fwrite(mixed.data(), 1, mixed.size(), out);
        }
  // Closed before the script starts, so that buffered data has reached the file.
  std::fclose(out);
  const std::string model = std::string(HALVET_TEST_DATA) + "/../sound_kernel_model.py";
  // The script's exit status carries its verdict, and the file is removed before it is checked.
  const int status = std::system(("python3 " + model + " " + file).c_str());
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0);
}

}  // namespace
