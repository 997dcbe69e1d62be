// The streamed sound reader and the streamed codec sound over ZAF sound files made here.
#include <gtest/gtest.h>

#include <cstring>

#include "KELFileSupport.h"
#include "SoundTestSupport.h"
#include "base/MemoryFile.h"
#include "media/sound/KELDynamicPlayer.h"
#include "media/sound/KELSoundStream.h"
#include "platform/Sync.h"

namespace {

// Checks that sound coded in blocks and stored in a ZAF file comes back sample for sample, from
// KELDynamicPlayer alone and through KELSoundStream and the mixer. A fixture supplies the file
// bytes together with the PCM and block lengths they were made from, so the expected samples are
// known. The player tests read or seek one block at a time, copy its samples out and give it back
// with FreeBlock. The mixer tests step a fake clock and compare the captured output, without its
// leading silence, with that PCM or with a direct decode.
std::vector<int16_t> Samples(const uint8_t* block, uint32_t bytes) {
  std::vector<int16_t> s(bytes / 2);
  if (bytes != 0) std::memcpy(s.data(), block, bytes);
  return s;
}

class Player : public ::testing::TestWithParam<int32_t> {};

TEST_P(Player, ReadsWrapsAndSeeks) {
  const int32_t queue = GetParam();
  // The lengths come out as 2001, 3003, 4005, 5007, 2001, 3003 and 980, with key blocks at 0, 3
  // and 6. The extra record stands before block 1, so the second read has to pass it.
  const KELFileFixture f = KELSineFile(20000, nullptr, true);
  EMemoryFile file;
  file.Open(f.file.data(), uint32_t(f.file.size()));
  KELDynamicPlayer player;
  ASSERT_EQ(player.Open(&file, queue), 0);
  EXPECT_EQ(player.HasThread(), queue != -1);
  EXPECT_EQ(player.GetChannels(), 2u);
  EXPECT_EQ(player.GetTotalSamples(), 20000u);
  EXPECT_TRUE(player.IsEndOfStream());
  // Every block in order; then the reader has wrapped and the end is indexed.
  std::vector<int16_t> all;
  for (size_t i = 0; i < f.lengths.size(); ++i) {
    uint32_t bytes = 0;
    uint8_t* block = player.GetNextBlock(&bytes);
    ASSERT_NE(block, nullptr) << i;
    ASSERT_EQ(bytes, f.lengths[i] * 4);
    const auto s = Samples(block, bytes);
    all.insert(all.end(), s.begin(), s.end());
    player.FreeBlock(block);
    if (i + 1 < f.lengths.size()) {
      EXPECT_FALSE(player.IsEndOfStream()) << i;
    }
  }
  EXPECT_EQ(all, f.pcm);
  EXPECT_TRUE(player.IsEndOfStream());
  const auto index = player.GetSeekIndex();
  ASSERT_FALSE(index.empty());
  EXPECT_EQ(index.back().sample, 20000u);
  EXPECT_EQ(index.front().sample, 0u);
  // Seeks: to the total (nothing), to chosen samples (the block holding it, skip to the sample).
  uint32_t bytes = 0, skip = 0;
  EXPECT_EQ(player.Seek(20000, &bytes, &skip), nullptr);
  // 2000 and 2001 lie on either side of the first block boundary, 19999 is the last sample, and
  // the order jumps back as well as forward.
  for (uint32_t sample : {0u, 1u, 2000u, 2001u, 9000u, 19999u, 7007u, 12345u, 3u}) {
    uint8_t* block = player.Seek(sample, &bytes, &skip);
    ASSERT_NE(block, nullptr) << sample;
    ASSERT_LE(skip, bytes);
    const auto s = Samples(block + skip, bytes - skip);
    ASSERT_FALSE(s.empty());
    for (size_t k = 0; k < s.size(); ++k) ASSERT_EQ(s[k], f.pcm[size_t(sample) * 2 + k]) << sample << " " << k;
    player.FreeBlock(block);
    // Reading goes on after the found block.
    const uint32_t next = sample + (bytes - skip) / 4;
    if (next < 20000) {
      uint8_t* following = player.GetNextBlock(&bytes);
      ASSERT_NE(following, nullptr);
      EXPECT_EQ(Samples(following, 4)[0], f.pcm[size_t(next) * 2]);
      player.FreeBlock(following);
    }
  }
  player.Close();
  EXPECT_EQ(player.GetNextBlock(&bytes), nullptr);
}

// Of these queue values only -1 goes without a reader thread; the samples must be the same for all
// four.
INSTANTIATE_TEST_SUITE_P(KELDynamicPlayer, Player, ::testing::Values(-1, 0, 3, -7));

TEST(KELDynamicPlayer, SeekInsideTheQueueDecodesFromItsKeyBlock) {
  const KELFileFixture f = KELSineFile(30000);
  EMemoryFile file;
  file.Open(f.file.data(), uint32_t(f.file.size()));
  KELDynamicPlayer player;
  ASSERT_EQ(player.Open(&file, 8), 0);
  // The queue holds the first eight blocks; block 4 (not a key block) decodes after block 3 (key).
  uint32_t start = 0;
  // 2001 + 3003 + 4005 + 5007 puts block 4 at sample 14016; a seek five samples into it must give
  // a skip of 5 * 4 = 20 bytes.
  for (size_t i = 0; i < 4; ++i) start += f.lengths[i];
  uint32_t bytes, skip;
  uint8_t* block = player.Seek(start + 5, &bytes, &skip);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(skip, 20u);
  EXPECT_EQ(Samples(block, 4)[0], f.pcm[size_t(start) * 2]);
  player.FreeBlock(block);
}

TEST(KELDynamicPlayer, OpenFailuresAndAFileWithoutBlocks) {
  EMemoryFile junk;
  const uint8_t bytes[16] = {1, 2, 3};
  junk.Open(bytes, sizeof bytes);
  KELDynamicPlayer player;
  // Open's integer result is 0 on success and can carry the address of a message on failure, hence
  // the cast. The plain 1 expected further down is a third outcome, not an address.
  EXPECT_STREQ(reinterpret_cast<const char*>(player.Open(&junk, -1)), "ZAF ファイルを開けませんでした。");
  ZAFSoundInfoHeader bad = KELInfo(kel::kLossless, -1, 2, 16, 0, 10);
  const std::vector<uint8_t> refused = SoundFile(bad, {});
  EMemoryFile r;
  r.Open(refused.data(), uint32_t(refused.size()));
  EXPECT_STREQ(reinterpret_cast<const char*>(player.Open(&r, -1)), "KEL デコーダの初期化に失敗しました。");

  const std::vector<uint8_t> empty = SoundFile(KELInfo(kel::kLossless, -4, 2, 16, 0, 10), {});
  EMemoryFile e;
  e.Open(empty.data(), uint32_t(empty.size()));
  // The same file without blocks gives 1 with a queue of 0 but opens with -1, where the lack shows
  // as null from GetNextBlock and Seek.
  EXPECT_EQ(player.Open(&e, 0), 1);
  player.Close();
  e.Seek(0, 0);
  ASSERT_EQ(player.Open(&e, -1), 0);
  uint32_t n, skip;
  EXPECT_EQ(player.GetNextBlock(&n), nullptr);
  EXPECT_EQ(player.Seek(0, &n, &skip), nullptr);
  EXPECT_FALSE(player.IsEndOfStream());
  player.Close();  // before the files it reads go
}

TEST(KELDynamicPlayer, DamagedRecordsEndTheData) {
  // A block claiming more samples than the sound, and a record too short for its block header.
  KELFileFixture f = KELSineFile(6000);
  std::vector<KELBlock> blocks = KELEncodeBlocks(f.info, nullptr, f.pcm, f.lengths, 3);
  // The blocks have 2001, 3003 and 996 samples. Block 0 stays intact, so the first read must still
  // work and only the second returns null.
  blocks[1].samples = 0x7FFFFFFF;
  const std::vector<uint8_t> data = SoundFile(f.info, blocks);
  EMemoryFile file;
  file.Open(data.data(), uint32_t(data.size()));
  KELDynamicPlayer player;
  ASSERT_EQ(player.Open(&file, -1), 0);
  uint32_t bytes;
  uint8_t* first = player.GetNextBlock(&bytes);
  ASSERT_NE(first, nullptr);
  player.FreeBlock(first);
  EXPECT_EQ(player.GetNextBlock(&bytes), nullptr);

  blocks = KELEncodeBlocks(f.info, nullptr, f.pcm, f.lengths, 3);
  blocks[1].samples = 0xFFFFFFFFu;
  // For this sample count the writer puts out just four header bytes. Code left in place would
  // follow them and make the record long enough for a block header again.
  blocks[1].code.clear();
  const std::vector<uint8_t> cut = SoundFile(f.info, blocks);
  EMemoryFile c;
  c.Open(cut.data(), uint32_t(cut.size()));
  ASSERT_EQ(player.Open(&c, -1), 0);
  first = player.GetNextBlock(&bytes);
  ASSERT_NE(first, nullptr);
  player.FreeBlock(first);
  EXPECT_EQ(player.GetNextBlock(&bytes), nullptr);
  // The file c is declared after the player and so is destroyed before it; the player has to let
  // go of it here.
  player.Close();
}

// The mixer on the fake clock with the reader threads of streamed sounds blocked too.
class StreamMixer : public MixerClock {
 protected:
  void RunWith(uint32_t ms, uint32_t threads) {
    // Steps of one millisecond, each followed by a wait, let the mixer and the readers finish
    // their work before time moves on, so the capture does not hang on thread timing. The thread
    // count is the mixer's plus one for each open stream.
    for (uint32_t i = 0; i < ms; ++i) {
      platform::AdvanceFakeClock(1);
      ASSERT_TRUE(platform::WaitUntilThreadsBlocked(threads));
    }
  }
  // The captured frames from the first one heard.
  static std::vector<int16_t> HeardSamples(const SoundBytes& capture) {
    // A frame is four bytes, 16-bit stereo. The sine fixtures set the low bit of every sample, so
    // none is zero and the first frame kept is frame 0 of the sound. A capture of nothing but
    // silence gives an empty result.
    size_t first = 0;
    while (first + 4 <= capture.size() && std::memcmp(capture.data() + first, "\0\0\0\0", 4) == 0) first += 4;
    std::vector<int16_t> s((capture.size() - first) / 2);
    if (!s.empty()) std::memcpy(s.data(), capture.data() + first, s.size() * 2);
    return s;
  }
};

TEST_F(StreamMixer, StreamedLoopPlaysWithoutGapToTheRewindPoint) {
  const KELFileFixture f = KELSineFile(40000, u"#rewind-point\r\n22050\r\n");
  EMemoryFile file;
  file.Open(f.file.data(), uint32_t(f.file.size()));
  KELSoundStream sound(mixer);
  ASSERT_EQ(sound.Open(&file, KELSoundStream::ModeFor(40000, 30000)), nullptr);
  EXPECT_EQ(sound.GetMode(), KELSoundStream::kStreamFromMemory);
  EXPECT_EQ(sound.GetRewindPoint(), 22050u);
  // The -1 leaves the loop start to the file's rewind point, the 1 after it asks for looping, and
  // the last argument is the sample to start from.
  ASSERT_EQ(sound.PlayEx(-1, 1, nullptr, 33, 0), nullptr);
  RunWith(2000, 2);
  const std::vector<int16_t> heard = HeardSamples(Played());
  // 2000 ms at 44100 Hz are 88200 frames: room for the sound, one whole loop of 40000 - 22050 =
  // 17950 and 10000 frames of the next.
  ASSERT_GT(heard.size(), size_t(40000 + 17950 + 10000) * 2);
  for (size_t i = 0; i < heard.size() / 2; ++i) {
    // Frame 39999 is followed by sample 22050, and frame 57950 is back at 22050, since 17950 %
    // 17950 is 0.
    const size_t frame = i < 40000 ? i : 22050 + (i - 40000) % 17950;
    ASSERT_EQ(heard[2 * i], f.pcm[2 * frame]) << i;
    ASSERT_EQ(heard[2 * i + 1], f.pcm[2 * frame + 1]) << i;
  }
  // Stopping gives every block back.
  EXPECT_EQ(sound.Stop(), nullptr);
  EXPECT_EQ(sound.GetPendingCount(), 0u);
  EXPECT_EQ(platform::WaitForSingleObject(sound.GetIdleEvent(), 0), platform::WAIT_OBJECT_0);
  sound.Close();
  EXPECT_EQ(sound.GetMode(), KELSoundStream::kDecodedInMemory);
}

TEST_F(StreamMixer, ALoopPointOfZeroOverridesTheRewindPointAndCopiesStreamApart) {
  const KELFileFixture f = KELSineFile(30000, u"#rewind-point\r\n22050\r\n");
  EMemoryFile file;
  file.Open(f.file.data(), uint32_t(f.file.size()));
  KELSoundStream sound(mixer);
  ASSERT_EQ(sound.Open(&file, KELSoundStream::kStreamFromMemory), nullptr);
  KELSoundStream copy(mixer);
  ASSERT_EQ(copy.CopyFrom(&sound), 0);
  EXPECT_EQ(copy.GetMode(), KELSoundStream::kStreamFromMemory);
  EXPECT_TRUE(copy.GetPlayer()->HasThread());
  ASSERT_EQ(sound.PlayEx(0, 1, nullptr, 33, 0), nullptr);
  // Three threads: the mixer and one reader each for the sound and its copy, though the copy is
  // not playing yet.
  RunWith(1500, 3);
  const std::vector<int16_t> heard = HeardSamples(Played());
  ASSERT_GT(heard.size(), size_t(30000 + 20000) * 2);
  // With the rewind point in force, frame 30000 would carry sample 22050 instead of 0.
  for (size_t i = 0; i < heard.size() / 2; ++i) ASSERT_EQ(heard[2 * i], f.pcm[2 * (i % 30000)]) << i;
  EXPECT_EQ(sound.Stop(), nullptr);
  // The copy plays on its own from the same memory copy; starting beyond the sound fails.
  EXPECT_STREQ(copy.PlayEx(-1, 0, nullptr, 33, 30000), "音声データを取得できませんでした。");
  platform::Handle ended = platform::CreateEvent(true, false);
  ASSERT_EQ(copy.PlayEx(-1, 0, ended, 33, 25000), nullptr);
  RunWith(400, 3);
  EXPECT_EQ(platform::WaitForSingleObject(ended, 0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(copy.GetPendingCount(), 0u);
  platform::CloseHandle(ended);
}

TEST_F(StreamMixer, ALossyStreamPlaysItsDirectDecode) {
  const uint32_t total = 50000;
  ZAFSoundInfoHeader info = KELInfo(0, 0, 2, 16, 0, total);
  KELEncoderParameters parameters;
  parameters.LoadPreset(4, &info);
  const std::vector<int16_t> pcm = KELTestSignal(4, total, 2);
  const std::vector<uint32_t> lengths = {8191, 12289, 4097, 16385, 9038};
  const std::vector<KELBlock> blocks = KELEncodeBlocks(info, &parameters, pcm, lengths, 3);
  std::vector<int16_t> direct;
  // Lossy code does not give pcm back exactly, so the reference is the same blocks decoded without
  // file, player or mixer.
  ASSERT_TRUE(KELDecodeBlocks(info, blocks, &direct));
  const std::vector<uint8_t> data = SoundFile(info, blocks);
  EMemoryFile file;
  file.Open(data.data(), uint32_t(data.size()));
  KELSoundStream sound(mixer);
  ASSERT_EQ(sound.Open(&file, KELSoundStream::kStreamFromMemory), nullptr);
  platform::Handle ended = platform::CreateEvent(true, false);
  ASSERT_EQ(sound.PlayEx(-1, 0, ended, 33, 0), nullptr);
  RunWith(1500, 2);
  EXPECT_EQ(platform::WaitForSingleObject(ended, 0), platform::WAIT_OBJECT_0);
  platform::CloseHandle(ended);
  std::vector<int16_t> heard = HeardSamples(Played());
  ASSERT_GE(heard.size(), direct.size());
  // The first heard frame is the first that is not silent.
  size_t lead = 0;
  while (direct[lead] == 0 && direct[lead + 1] == 0) lead += 2;
  // HeardSamples has dropped the silent start, so the two are offset by lead, which counts values,
  // two to a frame: after three silent frames it is 6 and heard[0] must equal direct[6].
  for (size_t i = 0; i + lead < direct.size(); ++i) ASSERT_EQ(heard[i], direct[i + lead]) << i;
  for (size_t i = direct.size() - lead; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << i;
}

TEST_F(StreamMixer, ShortSoundsAreDecodedIntoMemory) {
  const KELFileFixture f = KELSineFile(44100);
  EMemoryFile file;
  file.Open(f.file.data(), uint32_t(f.file.size()));
  KELSoundStream sound(mixer);
  ASSERT_EQ(sound.Open(&file, KELSoundStream::ModeFor(44100)), nullptr);
  EXPECT_EQ(sound.GetMode(), KELSoundStream::kDecodedInMemory);
  ASSERT_EQ(sound.GetDataLength(), 44100u * 4);
  EXPECT_EQ(std::memcmp(sound.GetData(), f.pcm.data(), 44100 * 4), 0);
  EXPECT_TRUE(sound.IsKindOf(EWaveSound::kClassName));
  // Not a ZAF sound: the owners fall back to the wave reader.
  const SoundBytes wave = WaveFile({{"fmt ", FormatBody(Pcm(22050, 1, 16))}, {"data", SoundBytes(100, 7)}});
  EMemoryFile w;
  w.Open(wave.data(), uint32_t(wave.size()));
  EXPECT_STREQ(sound.Open(&w, 2), "KEL ファイルを開けませんでした。");
  w.Seek(0, 0);
  EXPECT_EQ(sound.ReadWave(&w), nullptr);
  EXPECT_EQ(sound.GetDataLength(), 100u);
}

}  // namespace
