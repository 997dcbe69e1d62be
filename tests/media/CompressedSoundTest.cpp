// Compressed WAVE files made by sox, decoded here and by sox to 16-bit PCM: the samples must agree,
// through the conversion stream alone and through the whole mixer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "SoundTestSupport.h"
#include "base/RawFile.h"
#include "platform/AudioCompression.h"

namespace {

// Gives bytes.size() when no non-zero byte follows, also when from is at or past the end, so
// comparing the result with the size tests for silence.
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
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("halvet-sox-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string coded = (dir / (encoding + ".wav")).string(), decoded = (dir / (encoding + "-pcm.wav")).string();
    // Each channel gets its own sine, so swapped channels would show in the samples; 0.3 s at
    // 44100 Hz is 13230 frames.
    const std::string make = "sox -n -r 44100 -c 2 -e " + encoding + " " + coded + " synth 0.3 sine 440 sine 660";
    const std::string decode = "sox " + coded + " -e signed-integer -b 16 " + decoded;
    // If a sox command fails, ok turns false and the short-circuit in the loop below skips opening
    // the files.
    bool ok = std::system(make.c_str()) == 0 && std::system(decode.c_str()) == 0;
    for (auto [name, sound] : {std::pair{coded, &pair->coded}, std::pair{decoded, &pair->decoded}}) {
      ERawFile file;
      ok = ok && file.Open(name.c_str(), UVOFileObject::modeRead) == ErrSuccess && sound->ReadWave(&file) == nullptr;
    }
    // Runs after a failure too. The caller uses both sounds after the files are gone, so they have
    // to be read by here.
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
    // START and END together hand over the whole sound in one call; without BLOCKALIGN a last
    // block that is not full is converted as well.
    ASSERT_EQ(platform::acmStreamConvert(stream, &header, platform::ACM_STREAMCONVERTF_START | platform::ACM_STREAMCONVERTF_END), 0u);
    EXPECT_EQ(header.cbSrcLengthUsed, pair.coded.GetDataLength()) << encoding;
    // The buffer was sized by acmStreamSize before converting; cutting it to the bytes written
    // makes the comparison check the length too.
    out.resize(header.cbDstLengthUsed);
    EXPECT_EQ(out, expected) << encoding;
    platform::acmStreamUnprepareHeader(stream, &header, 0);
    platform::acmStreamClose(stream, 0);

    // Through the mixer, block by block, from 33 ms after the play position on.
    const size_t start = size_t(mixer->GetCompletedFrames() + mixer->GetMixPosition(33));
    // The start frame is taken before Play and Run because it is where the sound is expected to
    // begin in the capture.
    pair.coded.AttachDevice(mixer);
    ASSERT_EQ(pair.coded.Play(0, nullptr), nullptr) << encoding;
    Run(400);
    const SoundBytes capture = Played();
    // Keeps the iterators below inside the capture, which must cover the lead before the sound and
    // the sound itself.
    ASSERT_GE(capture.size(), (start * 4 + expected.size()));
    // start counts 16-bit stereo frames of 4 bytes, hence the factor.
    EXPECT_EQ(SoundBytes(capture.begin() + start * 4, capture.begin() + start * 4 + expected.size()), expected) << encoding;
    pair.coded.Release();
    // Past its end, silence: nothing of it is left over or played twice.
    EXPECT_EQ(FirstNonZero(capture, start * 4 + expected.size()), capture.size()) << encoding;
    Run(600);
  }
}

}  // namespace

namespace {

// A format record with its extension: an ADPCM header and the words after it.
SoundBytes AdpcmFormat(uint16_t tag, uint16_t channels, uint16_t blockAlign, std::vector<uint16_t> extension) {
  WAVEFORMATEX f = Pcm(22050, channels, 4);
  f.wFormatTag = tag;
  f.nBlockAlign = blockAlign;
  f.cbSize = uint16_t(extension.size() * 2);
  // 18 is the packed length of the header up to and including cbSize. An extension of 16 words
  // gives cbSize 32 and a record of 50 bytes.
  SoundBytes record(18 + f.cbSize);
  std::memcpy(record.data(), &f, 18);
  for (size_t i = 0; i < extension.size(); ++i) {
    // Low byte first, as in a WAVE file: 505 is 0x01F9 and is stored as F9 01.
    record[18 + 2 * i] = uint8_t(extension[i]);
    record[19 + 2 * i] = uint8_t(extension[i] >> 8);
  }
  return record;
}

// Builds the MS ADPCM extension: samples per block, the number of coefficient pairs, then the
// pairs. Seven pairs make 2 + 14 = 16 words, or 32 bytes.
std::vector<uint16_t> MsExtension(uint16_t samplesPerBlock, uint16_t pairs) {
  std::vector<uint16_t> words = {samplesPerBlock, pairs};
  const int16_t standard[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  for (uint16_t i = 0; i < pairs; ++i) {
    words.push_back(uint16_t(standard[i % 7][0]));
    words.push_back(uint16_t(standard[i % 7][1]));
  }
  return words;
}

TEST(ConversionStream, ChecksTheCompressedFormatAtOpen) {
  // An IMA mono block of 256 has a 4-byte head holding one sample and two samples in each further
  // byte: 1 + 252 * 2 = 505. An MS stereo block of 512 has a 14-byte head holding two frames and
  // one frame in each further byte: 2 + 498 = 500. The IMA stereo block of 260 leaves 252 bytes
  // after its 8-byte heads, which is no multiple of the 8-byte group.
  const struct {
    const char* name;
    SoundBytes format;
    bool opens;
  } cases[] = {
      {"IMA mono 256", AdpcmFormat(0x11, 1, 256, {505}), true},
      {"IMA wrong samples per block", AdpcmFormat(0x11, 1, 256, {504}), false},
      {"IMA block of a head only", AdpcmFormat(0x11, 1, 4, {1}), false},
      {"IMA stereo block not in groups", AdpcmFormat(0x11, 2, 260, {64}), false},
      {"IMA without its extension", AdpcmFormat(0x11, 1, 256, {}), false},
      {"MS stereo 512", AdpcmFormat(2, 2, 512, MsExtension(500, 7)), true},
      {"MS six pairs", AdpcmFormat(2, 2, 512, MsExtension(500, 6)), false},
      {"MS table past the extension", [] {
         SoundBytes f = AdpcmFormat(2, 2, 512, MsExtension(500, 7));
         // Byte 16 is the low byte of cbSize. 20 bytes hold the two leading words and four pairs,
         // while the count still says 7.
         f[16] = 20;  // cbSize cut below the 7 pairs
         return f;
       }(), false},
      {"MS block below its head", AdpcmFormat(2, 2, 13, MsExtension(2, 7)), false},
  };
  for (const auto& c : cases) {
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(c.format.data());
    // Rate and channels match the source, so the compressed format alone decides the outcome.
    const WAVEFORMATEX pcm = Pcm(22050, f->nChannels, 16);
    // QUERY only asks whether the conversion is possible, so no stream handle is needed and
    // nothing has to be closed.
    EXPECT_EQ(platform::acmStreamOpen(nullptr, f, &pcm, platform::ACM_STREAMOPENF_QUERY) == 0, c.opens) << c.name;
  }
  // The destination must be 16-bit PCM of the same channels and rate.
  const SoundBytes ima = AdpcmFormat(0x11, 1, 256, {505});
  const WAVEFORMATEX other = Pcm(44100, 1, 16);
  EXPECT_NE(platform::acmStreamOpen(nullptr, reinterpret_cast<const WAVEFORMATEX*>(ima.data()), &other,
                                    platform::ACM_STREAMOPENF_QUERY),
            0u);
}

TEST(ConversionStream, AShortLastBlockGivesWhatItHolds) {
  const SoundBytes format = AdpcmFormat(0x11, 1, 256, {505});
  const WAVEFORMATEX pcm = Pcm(22050, 1, 16);
  platform::HACMSTREAM stream = nullptr;
  ASSERT_EQ(platform::acmStreamOpen(&stream, reinterpret_cast<const WAVEFORMATEX*>(format.data()), &pcm, 0), 0u);
  // One whole block and 4 + 8 bytes of the next: 505 + 1 + 16 frames.
  SoundBytes coded(256 + 12, 0x21);
  // Both blocks start with a 4-byte head: the first sample as a 16-bit value, the step index and a
  // zero byte.
  coded[0] = coded[1] = coded[256] = coded[257] = 0;
  coded[2] = coded[258] = 10;
  coded[3] = coded[259] = 0;
  SoundBytes out(2 * 1010);
  platform::ACMSTREAMHEADER header{};
  header.cbStruct = sizeof(header);
  header.pbSrc = coded.data();
  header.cbSrcLength = uint32_t(coded.size());
  header.pbDst = out.data();
  header.cbDstLength = uint32_t(out.size());
  ASSERT_EQ(platform::acmStreamPrepareHeader(stream, &header, 0), 0u);
  // BLOCKALIGN converts whole blocks only, so the 12 bytes of the second block stay unconsumed.
  ASSERT_EQ(platform::acmStreamConvert(stream, &header, platform::ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
  EXPECT_EQ(header.cbSrcLengthUsed, 256u);
  EXPECT_EQ(header.cbDstLengthUsed, 2u * 505);
  header.pbSrc = coded.data() + 256;
  header.cbSrcLength = 12;
  // Without BLOCKALIGN the short block is decoded too: one sample from its head and 8 * 2 from its
  // data, 17 in all.
  ASSERT_EQ(platform::acmStreamConvert(stream, &header, platform::ACM_STREAMCONVERTF_END), 0u);
  EXPECT_EQ(header.cbSrcLengthUsed, 12u);
  EXPECT_EQ(header.cbDstLengthUsed, 2u * 17);
  uint32_t size = 0;
  // Sizes work in whole blocks: a single source byte already asks for the room of 505 samples, and
  // 2 destination bytes ask for a 256-byte source block.
  ASSERT_EQ(platform::acmStreamSize(stream, 1, &size, platform::ACM_STREAMSIZEF_SOURCE), 0u);
  EXPECT_EQ(size, 2u * 505);
  ASSERT_EQ(platform::acmStreamSize(stream, 2, &size, platform::ACM_STREAMSIZEF_DESTINATION), 0u);
  EXPECT_EQ(size, 256u);
  platform::acmStreamUnprepareHeader(stream, &header, 0);
  platform::acmStreamClose(stream, 0);
}

}  // namespace
