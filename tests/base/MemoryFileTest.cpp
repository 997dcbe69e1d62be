/*
 * Exercises an in-memory file over its two kinds of storage: an own buffer that grows with writes,
 * and a block lent through Open that stays the caller's. An own buffer starts either with Create,
 * which sets flags 7, or with the first Write, which leaves them 0, and that difference decides
 * whether a seek past the end lengthens the file. Position, length and capacity move separately,
 * so several tests cut the length back first to leave old bytes inside the capacity. The last two
 * tests turn to a queue used as a file, where a seek discards what it passes over.
 */
#include "base/MemoryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/StreamFileBuffer.h"
#include "StreamTestSupport.h"

namespace {

// Copies the half-open range from..to straight out of the buffer, past the file's own read limits.
// Nothing is checked here, so the buffer must exist and reach to the end asked for.
std::vector<uint8_t> Held(const EMemoryFile& file, uint32_t from, uint32_t to) {
  return std::vector<uint8_t>(file.GetBuffer() + from, file.GetBuffer() + to);
}

// A full buffer grows from its capacity, not from its length, by the larger of the write and half
// the data, then rounds up to 4096. With capacity 4096 and 10 bytes held, a write of 5000 gives
// 9096, so 12288. With 20000 full, one byte more adds 10000, and 30000 becomes 32768. The size
// given to Create is taken unrounded.
TEST(EMemoryFile, WritesGrowTheCapacityByTheWriteOrHalfTheDataInWholeUnits) {
  struct Step {
    uint32_t position;
    uint32_t size;
    uint32_t length;
    uint32_t capacity;
  };
  struct Case {
    uint32_t createSize;  // 0xFFFFFFFF: no Create, the first write makes the buffer
    std::vector<Step> steps;
  } cases[] = {
      {0, {{0, 10, 10, 4096}, {10, 5000, 5010, 12288}}},
      {0xFFFFFFFFu, {{0, 100, 100, 4096}, {100, 4000, 4100, 8192}}},
      {20000, {{0, 15000, 15000, 20000}, {15000, 5000, 20000, 20000}, {20000, 1, 20001, 32768}}},
      {16, {{8, 4, 12, 16}, {2, 3, 12, 16}}},  // writes inside the data keep the length
  };
  auto data = Pattern(30000);
  for (const Case& c : cases) {
    EMemoryFile file;
    if (c.createSize != 0xFFFFFFFFu) {
      ASSERT_EQ(file.Create(c.createSize), ErrSuccess);
    }
    // Taken before the first write, so a file without Create is held to 0 and a created one to its
    // own flags.
    uint32_t flags = file.GetOpenFlags();
    for (const Step& s : c.steps) {
      // In the last case this seek already lengthens the empty created file to 8, and the write of
      // 4 brings it to 12. The step at 2 then ends at 5 and changes nothing but bytes.
      file.Seek(int32_t(s.position), UVOFileObject::seekBegin);
      EXPECT_EQ(file.Write(data.data() + s.position, s.size), s.size);
      EXPECT_EQ(file.GetPointer(), s.position + s.size);
      EXPECT_EQ(file.GetLength(), s.length);
      EXPECT_EQ(file.GetCapacity(), s.capacity) << c.createSize << " at " << s.position;
    }
    EXPECT_EQ(file.GetOpenFlags(), flags) << "writing keeps the flags";
    EXPECT_TRUE(file.HasOwnBuffer());
  }
  EMemoryFile created;
  created.Create(0);
  EXPECT_EQ(created.GetOpenFlags(), 7u);
  EMemoryFile written;
  written.Write("x", 1);
  EXPECT_EQ(written.GetOpenFlags(), 0u);
}

// Each case starts from position 4 in 10 bytes, so an offset of 3 from the current position gives
// 7 and -20 is held at 0. A lent block accepts the position 100 but keeps its length of 10.
TEST(EMemoryFile, SeekClampsAtZeroAndLengthensOnlyAWritableBuffer) {
  auto data = Pattern(10);
  struct Case {
    bool lent;
    int32_t offset;
    int32_t origin;
    uint32_t position;
    uint32_t length;
  } cases[] = {
      {false, -5, UVOFileObject::seekBegin, 0, 10},
      {false, 100, UVOFileObject::seekBegin, 100, 100},
      {false, 3, UVOFileObject::seekCurrent, 7, 10},      // from position 4
      {false, -20, UVOFileObject::seekCurrent, 0, 10},
      {false, -4, UVOFileObject::seekEnd, 6, 10},
      {false, 6, UVOFileObject::seekEnd, 16, 16},
      {false, 5, 3, 4, 10},                                // unknown origin: the position stays
      {true, 100, UVOFileObject::seekBegin, 100, 10},
      {true, -2, UVOFileObject::seekEnd, 8, 10},
  };
  for (const Case& c : cases) {
    EMemoryFile file;
    if (c.lent) {
      file.Open(data.data(), 10);
    } else {
      // Create has to come before the write: a buffer made by the write alone has flags 0, and its
      // length would stay 10 after a seek to 100.
      file.Create(0);
      file.Write(data.data(), 10);
    }
    file.Seek(4, UVOFileObject::seekBegin);
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.position) << c.offset << "/" << c.origin;
    EXPECT_EQ(file.GetLength(), c.length) << c.offset << "/" << c.origin;
    uint8_t byte;
    // Covers both ways to have nothing left: a position equal to the length after lengthening, and
    // one far beyond the end of a lent block.
    if (c.position >= c.length) {
      EXPECT_EQ(file.Read(&byte, 1), 0u);
    }
  }
  // Positions are held at the largest signed 32-bit value.
  EMemoryFile block;
  // The block is lent so that seeking this far cannot lengthen it. The second seek would add up to
  // 0xFFFFFFFE, which is negative as a signed 32-bit value and must not be taken for a position
  // before the start.
  block.Open(data.data(), 10);
  block.Seek(0x7FFFFFFF, UVOFileObject::seekBegin);
  EXPECT_EQ(block.Seek(0x7FFFFFFF, UVOFileObject::seekCurrent), 0x7FFFFFFFu);
}

TEST(EMemoryFile, BytesExposedPastTheOldEndAreZero) {
  // Each file first holds 300 bytes of 0xAA and is cut back to 10, so stale bytes lie past the end.
  std::vector<uint8_t> stale(300, 0xAA);
  // The flag picks between the two own buffers, flags 7 with Create and flags 0 without. The
  // ASSERT leaves only this lambda, so the calling test goes on after a failure.
  auto prepare = [&](EMemoryFile& file, bool created) {
    if (created) file.Create(0);
    file.Write(stale.data(), 300);
    file.Seek(10, UVOFileObject::seekBegin);
    file.SetEndOfFile();
    ASSERT_EQ(file.GetLength(), 10u);
  };
  const std::vector<uint8_t> zeros(90, 0);

  EMemoryFile lengthenedBySeek;
  prepare(lengthenedBySeek, true);
  // The seek itself exposes bytes 10 to 99, which still hold 0xAA unless lengthening clears them.
  lengthenedBySeek.Seek(100, UVOFileObject::seekBegin);
  EXPECT_EQ(lengthenedBySeek.GetLength(), 100u);
  EXPECT_EQ(Held(lengthenedBySeek, 10, 100), zeros);

  // Without modeWrite the seek leaves the length; the write after it fills the gap with zeros.
  EMemoryFile writtenPastTheEnd;
  prepare(writtenPastTheEnd, false);
  writtenPastTheEnd.Seek(100, UVOFileObject::seekBegin);
  EXPECT_EQ(writtenPastTheEnd.GetLength(), 10u);
  writtenPastTheEnd.Write("end", 3);
  EXPECT_EQ(writtenPastTheEnd.GetLength(), 103u);
  EXPECT_EQ(Held(writtenPastTheEnd, 10, 100), zeros);
  EXPECT_EQ(std::memcmp(writtenPastTheEnd.GetBuffer() + 100, "end", 3), 0);

  EMemoryFile endSetPastTheEnd;
  prepare(endSetPastTheEnd, false);
  endSetPastTheEnd.Seek(100, UVOFileObject::seekBegin);
  // Position 100 lies inside the 4096 bytes that the write of 300 allocated, so the end can move
  // up to it, again over stale bytes.
  EXPECT_EQ(endSetPastTheEnd.SetEndOfFile(), 0);
  EXPECT_EQ(endSetPastTheEnd.GetLength(), 100u);
  EXPECT_EQ(Held(endSetPastTheEnd, 10, 100), zeros);
  // A position past the capacity leaves the length.
  endSetPastTheEnd.Seek(100000, UVOFileObject::seekBegin);
  endSetPastTheEnd.SetEndOfFile();
  EXPECT_EQ(endSetPastTheEnd.GetLength(), 100u);
}

TEST(EMemoryFile, ReadsStopAtTheEndWhateverTheCount) {
  auto data = Pattern(10);
  EMemoryFile file;
  file.Open(data.data(), 10);
  // From position 5, adding 0xFFFFFFFF wraps to 4, which is below the length of 10 and would pass
  // a check made on the sum. The limit has to come from the 5 bytes left, which also keeps the
  // read inside the 16-byte array.
  file.Seek(5, UVOFileObject::seekBegin);
  uint8_t out[16] = {};
  // A count whose sum with the position wraps 32 bits still stops at what is left.
  EXPECT_EQ(file.Read(out, 0xFFFFFFFFu), 5u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), std::vector<uint8_t>(data.begin() + 5, data.end()));
  EXPECT_EQ(file.Read(out, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(file.GetPointer(), 10u);

  // The six bytes cut off are still in the buffer, so the read has to stop by the length and not
  // by the capacity.
  EMemoryFile truncated;
  truncated.Create(0);
  truncated.Write(data.data(), 10);
  truncated.Seek(4, UVOFileObject::seekBegin);
  truncated.SetEndOfFile();
  EXPECT_EQ(truncated.GetLength(), 4u);
  EXPECT_EQ(truncated.Read(out, 1), 0u);
}

TEST(EMemoryFile, ALentBlockIsNeverWrittenGrownOrFreed) {
  const std::vector<uint8_t> original = Pattern(10);
  std::vector<uint8_t> block = original;
  // Allocated so that its destructor can run while the block is still in use. The vector owns that
  // memory, and a file that freed it would cause a second free later.
  auto file = new EMemoryFile;
  ASSERT_EQ(file->Open(block.data(), 10), ErrSuccess);
  EXPECT_EQ(file->GetOpenFlags(), 2u);
  EXPECT_FALSE(file->HasOwnBuffer());
  file->Seek(6, UVOFileObject::seekBegin);
  EXPECT_EQ(file->Write("abcdefgh", 8), 0u);  // past its end: refused
  file->Seek(0, UVOFileObject::seekBegin);
  EXPECT_EQ(file->Write("ab", 2), 0u);        // inside it: refused as well
  EXPECT_EQ(file->GetBuffer(), block.data());
  EXPECT_EQ(file->GetLength(), 10u);
  EXPECT_EQ(block, original);

  // The copy is an own, writable buffer at position 0.
  file->Seek(7, UVOFileObject::seekBegin);
  UVOFileObject* copy = file->Duplicate();
  ASSERT_NE(copy, nullptr);
  auto memoryCopy = SafeCast<EMemoryFile>(copy);
  ASSERT_NE(memoryCopy, nullptr);
  EXPECT_TRUE(memoryCopy->HasOwnBuffer());
  EXPECT_EQ(copy->GetOpenFlags(), 7u);
  EXPECT_EQ(copy->GetPointer(), 0u);
  EXPECT_EQ(Held(*memoryCopy, 0, 10), original);
  copy->Seek(0, UVOFileObject::seekEnd);
  EXPECT_EQ(copy->Write("more", 4), 4u);
  EXPECT_EQ(copy->GetLength(), 14u);

  // Reopening, closing and deleting leave the block alone.
  EMemoryFile other;
  // The file holds 100 bytes of its own first, so Open has to replace an own buffer with the lent
  // one, and Close must then release neither block nor vector memory.
  other.Create(100);
  other.Open(block.data(), 10);
  other.Close();
  delete file;
  delete copy;
  EXPECT_EQ(block, original);

  EMemoryFile refused;
  EXPECT_EQ(refused.Open(nullptr, 5), ErrInvalidParameter);
  EXPECT_EQ(refused.GetLength(), 0u);
  EXPECT_EQ(refused.GetOpenFlags(), 0u);
}

TEST(EMemoryFile, CloseFreesTheOwnBufferAndLeavesNoBytesBehind) {
  auto data = Pattern(100);
  EMemoryFile file;
  file.Create(0);
  file.Write(data.data(), 100);
  file.Seek(40, UVOFileObject::seekBegin);
  file.Close();
  EXPECT_EQ(file.GetBuffer(), nullptr);
  EXPECT_EQ(file.GetOpenFlags(), 0u);
  EXPECT_EQ(file.GetLength(), 100u);  // the queries keep their values
  EXPECT_EQ(file.GetPointer(), 40u);
  uint8_t out[8];
  EXPECT_EQ(file.Read(out, 8), 0u);
  // The copy follows the bytes actually held, not the length of 100 that the closed file still
  // reports.
  UVOFileObject* copy = file.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLength(), 0u);
  delete copy;
  // A write starts a new own buffer in which the bytes before the position are zero.
  EXPECT_EQ(file.Write("xy", 2), 2u);
  // Only the kept position counts for the new buffer, not the kept length: 40 plus the 2 bytes
  // written is 42, where the old length would have given 100.
  EXPECT_EQ(file.GetLength(), 42u);
  EXPECT_EQ(Held(file, 0, 40), std::vector<uint8_t>(40, 0));
}

TEST(EStreamFileBuffer, SeeksDropBytesAtTheHead) {
  auto data = Pattern(10);
  EStreamFileBuffer file;
  EXPECT_EQ(file.GetOpenFlags(), 6u);
  file.Write(data.data(), 10);
  // The position of the queue is its head, so it reads 0 after the seek too; the 3 bytes passed
  // over are gone and 7 remain.
  EXPECT_EQ(file.Seek(3, UVOFileObject::seekBegin), 0u);
  EXPECT_EQ(file.GetLength(), 7u);
  EXPECT_EQ(file.GetPointer(), 0u);
  // Two bytes before the end means dropping all but the last two, data[8] and data[9].
  file.Seek(-2, UVOFileObject::seekEnd);
  ASSERT_EQ(file.GetLength(), 2u);
  uint8_t out[2];
  // The cast selects the file face's Read, with its pointer and count.
  static_cast<UVOFileObject&>(file).Read(out, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 2), std::vector<uint8_t>(data.begin() + 8, data.end()));
  file.Write(data.data(), 10);
  file.Seek(50, UVOFileObject::seekCurrent);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.SetEndOfFile(), 1);

  file.Write(data.data(), 10);
  // Duplicating gives an empty queue of the same class; the 10 bytes just written are not carried
  // over.
  UVOFileObject* copy = file.Duplicate();
  EXPECT_EQ(copy->GetLength(), 0u);
  EXPECT_STREQ(copy->GetClassName(), "EStreamFileBuffer");
  delete copy;
}

TEST(EStreamFileBuffer, AnswersToBothFaces) {
  auto file = new EStreamFileBuffer;
  UVOFileObject* asFile = file;
  EStreamBuffer* asQueue = file;
  EXPECT_STREQ(asFile->GetClassName(), "EStreamFileBuffer");
  EXPECT_STREQ(asQueue->GetClassName(), "EStreamFileBuffer");
  for (const char* name : {"EStreamFileBuffer", "UVOFileObject", "EStreamBuffer", "UVOObject"}) {
    EXPECT_EQ(asFile->IsKindOf(name), 1) << name;
    EXPECT_EQ(asQueue->IsKindOf(name), 1) << name;
  }
  // Casts across from one base to the other, which is possible only through the complete object.
  // The two faces lie at different addresses, so reinterpreting the pointer would not do.
  EXPECT_EQ(SafeCast<EStreamBuffer>(asFile), asQueue);
  EXPECT_EQ(SafeCast<UVOFileObject>(asQueue), asFile);
  EXPECT_NE(static_cast<void*>(asQueue), static_cast<void*>(asFile));
  // What is written through one face is read through the other.
  asFile->Write("abc", 3);
  EXPECT_EQ(asQueue->GetLength(), 3u);
  EXPECT_EQ(asQueue->GetBuffer().pointer[2], 'c');
  UVOObject* root = asQueue;
  delete root;  // the queue face's destructor is the object's
}

}  // namespace
