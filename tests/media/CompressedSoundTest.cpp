// Compressed WAVE files made by sox, decoded here and by sox to 16-bit PCM: the samples must agree,
// through the conversion stream alone and through the whole mixer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "SoundTestSupport.h"
#include "base/RawFile.h"
#include "platform/AudioCompression.h"

namespace {

size_t FirstNonZero(const SoundBytes& bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i)
    if (bytes[i] != 0) return i;
  return bytes.size();
}

struct Pair {
  EWaveSound coded, decoded;
};

class Compressed : public MixerClock {
 protected:
  // The file sox makes for an encoding (two sines, 0.3 s, 44100 Hz stereo), read, and sox's own
  // 16-bit decode of it.
  bool Make(const std::string& encoding, Pair* pair) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("halvet-sox-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string coded = (dir / (encoding + ".wav")).string(), decoded = (dir / (encoding + "-pcm.wav")).string();
    const std::string make = "sox -n -r 44100 -c 2 -e " + encoding + " " + coded + " synth 0.3 sine 440 sine 660";
    const std::string decode = "sox " + coded + " -e signed-integer -b 16 " + decoded;
    bool ok = std::system(make.c_str()) == 0 && std::system(decode.c_str()) == 0;
    for (auto [name, sound] : {std::pair{coded, &pair->coded}, std::pair{decoded, &pair->decoded}}) {
      ERawFile file;
      ok = ok && file.Open(name.c_str(), UVOFileObject::modeRead) == ErrSuccess && sound->ReadWave(&file) == nullptr;
    }
    std::filesystem::remove_all(dir);
    return ok;
  }
};

TEST_F(Compressed, DecodesAsSoxDoes) {
  for (const char* encoding : {"ima-adpcm", "ms-adpcm", "a-law", "u-law"}) {
    Pair pair;
    ASSERT_TRUE(Make(encoding, &pair)) << encoding;
    const SoundBytes expected(pair.decoded.GetData(), pair.decoded.GetData() + pair.decoded.GetDataLength());
    const WAVEFORMATEX pcm = Pcm(44100, 2, 16);

    platform::HACMSTREAM stream = nullptr;
    ASSERT_EQ(platform::acmStreamOpen(&stream, pair.coded.GetFormat(), &pcm, platform::ACM_STREAMOPENF_NONREALTIME), 0u)
        << encoding;
    uint32_t size = 0;
    ASSERT_EQ(platform::acmStreamSize(stream, pair.coded.GetDataLength(), &size, platform::ACM_STREAMSIZEF_SOURCE), 0u);
    SoundBytes out(size);
    platform::ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = const_cast<uint8_t*>(pair.coded.GetData());
    header.cbSrcLength = pair.coded.GetDataLength();
    header.pbDst = out.data();
    header.cbDstLength = size;
    ASSERT_EQ(platform::acmStreamPrepareHeader(stream, &header, 0), 0u);
    ASSERT_EQ(platform::acmStreamConvert(stream, &header, platform::ACM_STREAMCONVERTF_START | platform::ACM_STREAMCONVERTF_END), 0u);
    EXPECT_EQ(header.cbSrcLengthUsed, pair.coded.GetDataLength()) << encoding;
    out.resize(header.cbDstLengthUsed);
    EXPECT_EQ(out, expected) << encoding;
    platform::acmStreamUnprepareHeader(stream, &header, 0);
    platform::acmStreamClose(stream, 0);

    // Through the mixer, block by block, from 33 ms after the play position on.
    const size_t start = size_t(mixer->GetCompletedFrames() + mixer->GetMixPosition(33));
    pair.coded.AttachDevice(mixer);
    ASSERT_EQ(pair.coded.Play(0, nullptr), nullptr) << encoding;
    Run(400);
    const SoundBytes capture = Played();
    ASSERT_GE(capture.size(), (start * 4 + expected.size()));
    EXPECT_EQ(SoundBytes(capture.begin() + start * 4, capture.begin() + start * 4 + expected.size()), expected) << encoding;
    pair.coded.Release();
    // Past its end, silence: nothing of it is left over or played twice.
    EXPECT_EQ(FirstNonZero(capture, start * 4 + expected.size()), capture.size()) << encoding;
    Run(600);
  }
}

}  // namespace
