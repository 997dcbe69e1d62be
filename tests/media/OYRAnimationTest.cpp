/*
 * Drives the animation's frame list and sequence in two ways. One test edits a list in memory and
 * checks where each frame lands. The other loads files built from a model whose header count and
 * sequence sit at and past the loader's bounds. Each file stores a single frame, so the counts
 * that come back show what the loader made of the numbers.
 */
#include "media/OYRAnimation.h"

#include <gtest/gtest.h>

#include "ZAFModelSupport.h"

namespace {

// A file of one 2 x 2 frame whose header counts the given frames, with an optional sequence.
Bytes SmallAnimation(uint32_t headerFrames, const Bytes& sequence) {
  ModelCase m;
  m.info = LosslessInfo(2, 2, 24, -1, 1, 1);
  m.infoBytes = InfoBytes(m.info);
  m.fileHeader = FileHeaderBytes(ZAFFileHeader::kVersion, headerFrames);
  m.sequence = sequence;
  // An empty argument gives a file without a sequence, not one with a sequence of length 0.
  m.hasSequence = !sequence.empty();
  ModelFrame f;
  f.id = zaf_id::kImageFrame;
  f.word = 0x01000000;
  f.ops = {0xC0};
  // Twelve symbols cover 2 x 2 pixels of three bytes.
  f.symbols = Bytes(12, 1);
  m.frames = {f};
  return AssembleModelFile(m, {CodeModelFrame(m, f)});
}

TEST(OYRAnimation, FrameListAndSequence) {
  OYRAnimation animation;
  ImageBuffer* held = animation.CreateImage(1, 3, 3, 32, 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(animation.GetFrameCount(), 1u);
  EXPECT_EQ(animation.GetFrameImage(0), held);
  EXPECT_EQ(animation.GetOwnership(), OYRImage::kAttached);
  animation.AppendFrame(CreateImageBuffer(1, 4, 4, 32, 0));
  animation.AppendFrame(CreateImageBuffer(1, 5, 5, 32, 0));
  ImageBuffer* inserted = CreateImageBuffer(1, 6, 6, 32, 0);
  // Index 9 is past the three frames, so the frame goes to the end, at index 3.
  animation.InsertFrame(9, inserted);
  ASSERT_EQ(animation.GetFrameCount(), 4u);
  EXPECT_EQ(animation.GetFrameImage(3), inserted);
  ImageBuffer* front = CreateImageBuffer(1, 7, 7, 32, 0);
  // A negative index puts the frame at the front. The list then has five frames, which makes index
  // 5 the first one out of range.
  animation.InsertFrame(-2, front);
  EXPECT_EQ(animation.GetFrameImage(0), front);
  EXPECT_EQ(animation.GetFrameImage(5), nullptr);
  animation.RemoveFrame(0);
  // Index 40 does not exist and the call changes nothing: the count is still 4 further down.
  animation.RemoveFrame(40);
  EXPECT_EQ(animation.GetFrameImage(0), held);
  // With frames, a copy only replaces the held image.
  animation.CopyImage(inserted, nullptr);
  EXPECT_EQ(animation.GetOwnership(), OYRImage::kOwnedCopy);
  EXPECT_EQ(animation.GetFrameCount(), 4u);
  EXPECT_EQ(animation.SetSequencePosition(5), 0);  // sequence {0}: frame 0
  EXPECT_EQ(animation.GetImage(), held);
  // Deleting empties the frame list too. Lookups on the empty sequence then answer 0, and setting
  // a position fails with 1.
  EXPECT_EQ(animation.DeleteImage(), 0);
  EXPECT_EQ(animation.GetFrameCount(), 0u);
  EXPECT_EQ(animation.GetSequenceFrame(3), 0u);
  EXPECT_EQ(animation.SequenceIndexToTime(3), 0u);
  EXPECT_EQ(animation.TimeToSequenceIndex(3), 0u);
  EXPECT_EQ(animation.SetSequencePosition(0), 1);
  // Without frames, a copy becomes frame 0.
  ImageBuffer* source = CreateImageBuffer(1, 2, 2, 32, 0);
  animation.CopyImage(source, nullptr);
  EXPECT_EQ(animation.GetFrameCount(), 1u);
  EXPECT_EQ(animation.GetSequenceLength(), 1u);
  animation.DeleteImage();
  ReleaseImageBuffer(source);
}

TEST(OYRAnimation, LoadBounds) {
  struct Case {
    const char* name;
    uint32_t headerFrames;
    Bytes sequence;
    EErrorCode result;
    uint32_t frames, sequenceLength;
  };
  // Each pair ends in a number that adds to the sequence length: 0x100000 alone gives exactly
  // 2^20, and the further 1 makes 2^20 + 1, which is refused.
  Bytes longSequence, lastEntry;
  for (uint32_t v : {0u, 0x100000u, 0u, 1u}) AppendLE32(longSequence, v);
  for (uint32_t v : {0u, 0x100000u}) AppendLE32(lastEntry, v);
  const Case cases[] = {
      {"three copies", 3, {}, 0, 3, 3},
      {"no frames counted", 0, {}, 1, 0, 0},
      {"a sequence of 2^20 entries", 1, lastEntry, 0, 1, 0x100000},
      {"a sequence past 2^20 entries", 1, longSequence, 1, 0, 0},
      {"frames past 2^20", 0x7FFFFFFFu, {}, 1, 0, 0},
      {"a count that reads as negative stops at the end", 0xFFFFFFFFu, {}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    ByteFile in(SmallAnimation(c.headerFrames, c.sequence));
    // A new animation for each case, so that a count of 0 after a refused load is not mixed up
    // with frames of the case before.
    OYRAnimation animation;
    EXPECT_EQ(animation.LoadZAFImage(&in.file, nullptr, 0), c.result) << c.name;
    EXPECT_EQ(animation.GetFrameCount(), c.frames) << c.name;
    EXPECT_EQ(animation.GetSequenceLength(), c.sequenceLength) << c.name;
  }
}

}  // namespace
