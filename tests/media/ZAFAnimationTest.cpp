#include "media/ZAFAnimation.h"

#include <gtest/gtest.h>

#include "ZAFModelSupport.h"

namespace {

// A movie of 2 x 2 key frames whose first symbol is the frame number, a sound block of 100 samples
// (a key block every fourth) after every frame, and the key-frame interval 10 in its header.
Bytes KeyFrameMovie(uint32_t frames) {
  ModelCase m;
  m.info = LosslessInfo(2, 2, 24, -1, 1, 1);
  Bytes stream;
  for (uint32_t n = 0; n < frames; ++n) {
    ModelFrame f;
    f.word = 0x01000000;
    f.ops = {0xC0};
    f.symbols = Bytes(12, 0);
    f.symbols[0] = uint8_t(n + 1);
    Bytes sound(8, 0);
    ZAFSoundBlockHeader block{1, uint8_t(n % 4 == 0 ? 1 : 0), {0, 0}, 100};
    block.Encode(sound.data());
    stream = Join({stream, Record("ImageFrm", CodeModelFrame(m, f)), Record("SoundStm", sound)});
  }
  const Bytes header = Join({Record("FileHdr ", FileHeaderBytes(ZAFFileHeader::kVersion, frames, 1000, 10)),
                             Record("ImageInf", InfoBytes(m.info))});
  return ZAFBytes(header, stream);
}

uint8_t Blue(const ImageBufferView* image) { return image->pPixels[0]; }

TEST(ZAFAnimation, FramesInOrderWithTheirIndexes) {
  ByteFile in(KeyFrameMovie(40));
  ZAFAnimation movie;
  ASSERT_EQ(movie.Open(&in.file, 0, 0), 0);
  EXPECT_EQ(movie.GetQueueLimit(), 30u);
  EXPECT_LE(movie.GetQueueLength(), 30u);
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 0);
  EXPECT_EQ(Blue(movie.GetCurrentImage()), 1);
  for (int32_t n = 1; n < 40; ++n) {
    movie.DecodeNextFrame(0);
    EXPECT_EQ(movie.GetCurrentFrameIndex(), n);
    EXPECT_EQ(Blue(movie.GetCurrentImage()), n + 1);
  }
  // Skipping two frames shows the third; past the end the frame stays the last.
  movie.DecodeNextFrame(0);
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 39);
  // Key frames of the groups of ten, as read: each entry is made when the frame before it has been
  // read, with the samples read by then (the sound block after that frame comes next). Key sound
  // blocks at every 400 samples.
  const EPtrArray& keys = movie.GetKeyFrameIndex();
  ASSERT_EQ(keys.GetSize(), 5u);  // 0 and the frames 10, 20, 30, 40 starting groups
  for (uint32_t i = 0; i < keys.GetSize(); ++i) {
    const auto* e = static_cast<const ZAFIndexEntry*>(keys.GetAt(i));
    EXPECT_EQ(e->key, i * 10);
    EXPECT_EQ(e->value, i == 0 ? 0 : i * 1000 - 100);
  }
  const EPtrArray& sound = movie.GetSoundIndex();
  ASSERT_EQ(sound.GetSize(), 10u);
  EXPECT_EQ(static_cast<const ZAFIndexEntry*>(sound.GetAt(3))->key, 1200u);
  EXPECT_EQ(static_cast<const ZAFIndexEntry*>(sound.GetAt(3))->value, 13u);  // read after frame 12
  EXPECT_EQ(movie.FrameToTime(20), 500u);
  EXPECT_EQ(movie.TimeToFrame(250), 10u);
  EXPECT_TRUE(movie.IsKeyFrame(30));
  EXPECT_FALSE(movie.IsKeyFrame(31));
}

TEST(ZAFAnimation, QueueLimitsAndSkips) {
  ByteFile in(KeyFrameMovie(40));
  ZAFAnimation movie;
  ASSERT_EQ(movie.Open(&in.file, -8, 0), 0);
  EXPECT_EQ(movie.GetQueueLimit(), 8u);
  EXPECT_LE(movie.GetQueueLength(), 8u);
  movie.DecodeNextFrame(2);
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 3);
  EXPECT_EQ(Blue(movie.GetCurrentImage()), 4);
  EXPECT_EQ(movie.SeekToBegin(), 0);
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 0);
  EXPECT_EQ(Blue(movie.GetCurrentImage()), 1);
  // A read-ahead thread is not run by this reader.
  ByteFile again(KeyFrameMovie(3));
  EXPECT_EQ(movie.Open(&again.file, 4, 0), 1);
  const EErrorCode result = movie.Open(nullptr, 0, 0);
  ASSERT_GT(result, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(result), "ファイルヘッダを開けませんでした。");
}

}  // namespace
