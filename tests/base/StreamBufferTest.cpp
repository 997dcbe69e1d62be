/*
 * Checks EStreamBuffer, a byte queue made of linked blocks, by its block layout as well as by its
 * content. A derived class exposes the block list, so a test can fill the queue in chosen pieces,
 * compare the {unread, capacity} pairs, and then drain it to see that no byte was lost or moved.
 * The file transfers run against memory files and a sink with limited room, which shows how the
 * data is cut into writes.
 */
#include "base/StreamBuffer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/MemoryFile.h"
#include "StreamTestSupport.h"

namespace {

using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;  // {unread bytes, capacity} per block

class InspectedBuffer : public EStreamBuffer {
 public:
  Blocks GetBlocks() const {
    Blocks blocks;
    const EStreamBufferBlock* last = nullptr;
    for (const EStreamBufferBlock* b = head_; b != nullptr; b = b->next) {
      blocks.push_back({b->dataLength, b->capacity});
      last = b;
    }
    // For an empty queue the loop never runs and last stays null, so the tail has to be null as
    // well.
    EXPECT_EQ(tail_, last) << "the tail is the last block";
    return blocks;
  }
  const EStreamBufferBlock* Head() const { return head_; }

  // Everything queued, consumed.
  std::vector<uint8_t> Drain() {
    // The length is taken before reading, because Read takes bytes out of the queue and GetLength
    // would then shrink.
    std::vector<uint8_t> out(GetLength());
    EXPECT_EQ(Read(out.data(), uint32_t(out.size())), out.size());
    return out;
  }
};

// The pieces may add up to less than bytes but not to more. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void WriteAll(EStreamBuffer& fifo, const std::vector<uint8_t>& bytes, std::initializer_list<uint32_t> pieces) {
  uint32_t at = 0;
  for (uint32_t n : pieces) {
    ASSERT_EQ(fifo.Write(bytes.data() + at, n), n);
    at += n;
  }
}

TEST(EStreamBuffer, BlocksAreWholeUnitsAndATailWithRoomTakesFurtherWrites) {
  auto data = Pattern(20000);
  InspectedBuffer fifo;
  // Capacities are multiples of 4096: 5000 bytes need two units, 8192. The 3000 written next fit
  // into the 3192 bytes left.
  WriteAll(fifo, data, {5000});
  EXPECT_EQ(fifo.GetBlocks(), (Blocks{{5000, 8192}}));
  WriteAll(fifo, data, {3000});
  EXPECT_EQ(fifo.GetBlocks(), (Blocks{{8000, 8192}}));
  // Only 192 bytes are free in the tail, so the 4000 go whole into a new block; a write is not
  // split to fill the old one.
  fifo.Write(data.data() + 8000, 4000);
  EXPECT_EQ(fifo.GetBlocks(), (Blocks{{8000, 8192}, {4000, 4096}}));
  EXPECT_EQ(fifo.GetLength(), 12000u);

  // Write, read part, write again: the one block is compacted and reused.
  InspectedBuffer reused;
  reused.Write(data.data(), 3000);
  std::vector<uint8_t> first(2000);
  reused.Read(first.data(), 2000);
  // 1000 unread bytes sit behind 2000 consumed ones, leaving 1096 free at the end. The 3000 fit
  // only once the unread bytes move to the front: 1000 + 3000 = 4000 of 4096.
  reused.Write(data.data() + 3000, 3000);
  EXPECT_EQ(reused.GetBlocks(), (Blocks{{4000, 4096}}));
  EXPECT_EQ(reused.Drain(), std::vector<uint8_t>(data.begin() + 2000, data.begin() + 6000));

  // Requests that no block can hold are refused without a change.
  EXPECT_EQ(reused.Write(data.data(), 0xFFFFFFFFu), 0u);
  // The smallest size whose rounding up to a multiple of 4096 no longer fits in 32 bits; it would
  // wrap to 0.
  EXPECT_EQ(reused.PutBuffer(0xFFFFF001u), nullptr);
  EXPECT_EQ(reused.GetLength(), 0u);

  EStreamBuffer copy(data.data(), 100);
  EStreamBuffer fromRange(EStreamBufferRange{data.data() + 1, 50});
  EXPECT_EQ(copy.GetLength(), 100u);
  EXPECT_EQ(fromRange.GetLength(), 50u);
  EXPECT_EQ(*fromRange.GetBuffer(1).pointer, data[1]);
}

TEST(EStreamBuffer, PutBufferBytesCountOnlyOnceFlushed) {
  InspectedBuffer fifo;
  // PutBuffer hands out room inside the queue for the caller to fill directly. Flush has to follow
  // the filling, and its count, not the size asked for here, decides how many bytes are queued.
  uint8_t* target = fifo.PutBuffer(100);
  ASSERT_NE(target, nullptr);
  for (int i = 0; i < 100; ++i) target[i] = uint8_t(i);
  EXPECT_EQ(fifo.GetLength(), 0u);
  fifo.Flush(60);
  EXPECT_EQ(fifo.GetLength(), 60u);
  fifo.Flush(10000);  // more than the room: held at the block's capacity
  EXPECT_EQ(fifo.GetBlocks(), (Blocks{{4096, 4096}}));
  EXPECT_EQ(fifo.GetLength(), 4096u);
}

TEST(EStreamBuffer, GetBufferJoinsBlocksOnlyWhenTheRequestSpansThem) {
  auto data = Pattern(12000);
  struct Case {
    // The range is as long as the request or the whole queue, whichever is shorter. For 9000 the
    // head takes 1000 bytes from its neighbour, which keeps 3000, and 9000 rounds up to 12288.
    uint32_t n;
    uint32_t expectedLength;
    Blocks after;
  } cases[] = {
      {100, 100, {{8000, 8192}, {4000, 4096}}},    // inside the head: in place
      {8000, 8000, {{8000, 8192}, {4000, 4096}}},
      {9000, 9000, {{9000, 12288}, {3000, 4096}}},  // a new head block of the joined bytes
      {0, 12000, {{12000, 12288}}},                 // 0 means all
      {50000, 12000, {{12000, 12288}}},
  };
  for (const Case& c : cases) {
    InspectedBuffer fifo;
    WriteAll(fifo, data, {8000, 4000});
    // Remembered before the call, since GetBuffer may replace the head block.
    const uint8_t* headBytes = fifo.Head()->data;
    EStreamBufferRange range = fifo.GetBuffer(c.n);
    ASSERT_EQ(range.length, c.expectedLength) << c.n;
    EXPECT_EQ(std::vector<uint8_t>(range.pointer, range.pointer + range.length),
              std::vector<uint8_t>(data.begin(), data.begin() + c.expectedLength));
    if (c.n <= 8000 && c.n != 0) {
      EXPECT_EQ(range.pointer, headBytes) << "no copy inside one block";
    }
    EXPECT_EQ(fifo.GetLength(), 12000u);
    EXPECT_EQ(fifo.GetBlocks(), c.after) << c.n;
    EXPECT_EQ(fifo.Drain(), data);
  }
  EStreamBuffer empty;
  EStreamBufferRange none = empty.GetBuffer();
  EXPECT_EQ(none.pointer, nullptr);
  EXPECT_EQ(none.length, 0u);
}

TEST(EStreamBuffer, ReleaseConsumesTheHeadAndReadsFreeEmptiedBlocks) {
  auto data = Pattern(12000);
  InspectedBuffer fifo;
  WriteAll(fifo, data, {8000, 4000});
  EStreamBufferRange range = fifo.GetBuffer(8000);
  EXPECT_EQ(range.length, 8000u);
  EXPECT_EQ(fifo.Release(3000), 9000u);
  // The head has 5000 bytes left, so 9000 is cut to that and the second block's 4000 remain. The
  // emptied head stays in the list until the queue is used again.
  EXPECT_EQ(fifo.Release(9000), 4000u);  // at most the head's bytes
  EXPECT_EQ(fifo.GetBlocks(), (Blocks{{0, 8192}, {4000, 4096}}));
  // The next GetBuffer starts at the following block, in place.
  range = fifo.GetBuffer(4000);
  EXPECT_EQ(range.length, 4000u);
  EXPECT_EQ(range.pointer[0], data[8000]);
  EXPECT_EQ(fifo.GetBlocks(), (Blocks{{4000, 4096}}));

  // Reads across blocks in odd pieces, then more than is queued.
  InspectedBuffer reader;
  WriteAll(reader, data, {5000, 4000, 3000});
  std::vector<uint8_t> got;
  // 3001 divides none of the pieces. The second read crosses the boundary at 5000, the third the
  // one at 9000, the fourth gets the last 2997 bytes and the fifth returns 0.
  std::vector<uint8_t> piece(3001);
  uint32_t n;
  while ((n = reader.Read(piece.data(), 3001)) != 0) got.insert(got.end(), piece.begin(), piece.begin() + n);
  EXPECT_EQ(got, data);
  EXPECT_EQ(reader.GetLength(), 0u);
  EXPECT_EQ(reader.Head(), nullptr);
  EXPECT_TRUE(reader.GetBlocks().empty());
  // Head and tail must both have been reset, or this write would go to a freed block.
  reader.Write(data.data(), 10);
  EXPECT_EQ(reader.GetBlocks(), (Blocks{{10, 4096}}));
}

TEST(EStreamBuffer, GetBufferAtGivesQueuedBytesInPlaceForPatching) {
  auto data = Pattern(13096);
  struct Case {
    // {4990, 20} ends 10 bytes past the head, which grows to 5010 while the middle block drops to
    // 3990. An offset at the very end is refused even for 0 bytes. 5 + 0xFFFFFFFF wraps to 4 in 32
    // bits, so a plain sum would wrongly pass.
    uint32_t offset, n;
    bool found;
    Blocks after;
  } cases[] = {
      {10, 100, true, {{5000, 8192}, {4000, 4096}, {4096, 4096}}},
      {9000, 4096, true, {{5000, 8192}, {4000, 4096}, {4096, 4096}}},  // exactly the last block
      {4990, 20, true, {{5010, 8192}, {3990, 4096}, {4096, 4096}}},
      {4000, 6000, true, {{10000, 12288}, {3096, 4096}}},               // swallows the middle block
      {8999, 4097, true, {{5000, 8192}, {8096, 8192}}},                 // swallows the tail
      {0, 13096, true, {{13096, 16384}}},
      {13095, 1, true, {{5000, 8192}, {4000, 4096}, {4096, 4096}}},
      {13095, 2, false, {{5000, 8192}, {4000, 4096}, {4096, 4096}}},
      {13096, 0, false, {{5000, 8192}, {4000, 4096}, {4096, 4096}}},
      {5, 0xFFFFFFFFu, false, {{5000, 8192}, {4000, 4096}, {4096, 4096}}},
  };
  for (const Case& c : cases) {
    InspectedBuffer fifo;
    // Each piece is larger than the room left in the block before it, which gives three separate
    // blocks.
    WriteAll(fifo, data, {5000, 4000, 4096});
    uint8_t* at = fifo.GetBufferAt(c.offset, c.n);
    EXPECT_EQ(at != nullptr, c.found) << c.offset << "+" << c.n;
    EXPECT_EQ(fifo.GetBlocks(), c.after) << c.offset << "+" << c.n;
    EXPECT_EQ(fifo.GetLength(), 13096u);
    std::vector<uint8_t> expected = data;
    if (at != nullptr) {
      for (uint32_t i = 0; i < c.n; ++i) {
        EXPECT_EQ(at[i], data[c.offset + i]);
        // Flipping the bytes through the pointer and finding them flipped in the drained data
        // proves that it points into the queue and not at a copy.
        at[i] ^= 0xFF;
        expected[c.offset + i] ^= 0xFF;
      }
    }
    // Later writes still land at the end, after a tail that was swallowed too.
    fifo.Write("tail", 4);
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(fifo.Drain(), expected) << c.offset << "+" << c.n;
  }
}

TEST(EStreamBuffer, FileTransferMovesWholeFilesInEightKilobyteSteps) {
  // Sizes on both sides of one 8192-byte step, plus an empty file and one of several steps.
  for (uint32_t size : {0u, 1u, 8191u, 8192u, 8193u, 30000u}) {
    auto data = Pattern(size, size);
    EMemoryFile source;
    source.Open(data.data(), size);
    InspectedBuffer fifo;
    // A byte already queued shows that reading a file appends, and it shifts the file's bytes off
    // the block start.
    fifo.Write("<", 1);
    EXPECT_EQ(fifo.ReadFromFile(&source), ErrSuccess);
    EXPECT_EQ(fifo.GetLength(), size + 1);

    EMemoryFile target;
    target.Create(0);
    EXPECT_EQ(fifo.WriteToFile(&target), ErrSuccess);
    EXPECT_EQ(fifo.GetLength(), 0u);
    ASSERT_EQ(target.GetLength(), size + 1);
    EXPECT_EQ(target.GetBuffer()[0], '<');
    EXPECT_EQ(std::vector<uint8_t>(target.GetBuffer() + 1, target.GetBuffer() + size + 1), data) << size;
  }

  // Writes are at most 8 KB; an empty queue writes nothing.
  auto data = Pattern(30000);
  EStreamBuffer fifo(data.data(), 30000);
  LimitedSink sink;
  EXPECT_EQ(fifo.WriteToFile(&sink), ErrSuccess);
  EXPECT_EQ(sink.data, data);
  for (uint32_t n : sink.writes) EXPECT_LE(n, 8192u);
  sink.writes.clear();
  EXPECT_EQ(fifo.WriteToFile(&sink), ErrSuccess);
  EXPECT_TRUE(sink.writes.empty());

  // A short write reports 1 and keeps what was not written.
  EStreamBuffer partial(data.data(), 30000);
  // 10000 is no multiple of 8192, so with full steps the second write is accepted for 1808 bytes
  // only. The queue has to drop the accepted count, not the offered one, to keep exactly 20000.
  LimitedSink small(10000);
  EXPECT_EQ(partial.WriteToFile(&small), ErrGeneral);
  EXPECT_EQ(small.data, std::vector<uint8_t>(data.begin(), data.begin() + 10000));
  ASSERT_EQ(partial.GetLength(), 20000u);
  std::vector<uint8_t> rest(20000);
  partial.Read(rest.data(), 20000);
  EXPECT_EQ(rest, std::vector<uint8_t>(data.begin() + 10000, data.end()));
}

}  // namespace
