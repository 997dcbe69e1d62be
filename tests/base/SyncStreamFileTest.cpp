/*
 * Exercises a stream that one thread fills while another reads it. Create opens a stream of
 * unknown or declared length, Write appends to it and Finish fixes the length and releases a
 * reader that is still waiting for more. Reads and seeks that run ahead of the writer wait for the
 * bytes or for that end. The threaded tests follow the reader through GetPointer, so they need no
 * sleeps, and look at plain result variables after joining the thread that sets them.
 */
#include "base/SyncStreamFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/MemoryFile.h"
#include "StreamTestSupport.h"

namespace {

// Waits for another thread's progress without sleeping.
template <class Condition>
void YieldUntil(Condition condition) {
  while (!condition()) std::this_thread::yield();
}

// The last piece is whatever remains: 19900 bytes in pieces of 1000 make 19 full writes and one of
// 900. A failed assertion leaves just this helper, so a caller still goes on to its Finish and
// does not strand a waiting reader.
void WriteInPieces(ESyncStreamFile& file, const std::vector<uint8_t>& data, uint32_t piece) {
  for (size_t at = 0; at < data.size(); at += piece) {
    uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - at));
    ASSERT_EQ(file.Write(data.data() + at, n), n);
  }
}

TEST(ESyncStreamFile, StatesAndLength) {
  ESyncStreamFile file;
  EXPECT_EQ(file.GetOpenFlags(), 0u);
  file.Create();
  EXPECT_EQ(file.GetOpenFlags(), 7u);
  // 0xFFFFFFFF reports a length that is not known yet. Writing does not change that; Finish does.
  EXPECT_EQ(file.GetLength(), 0xFFFFFFFFu);
  auto data = Pattern(20000);
  file.Write(data.data(), 20000);
  EXPECT_EQ(file.GetLength(), 0xFFFFFFFFu);
  EXPECT_EQ(file.Seek(-100, UVOFileObject::seekEnd), 19900u);  // from the written count while unknown
  file.Finish();
  EXPECT_EQ(file.GetOpenFlags(), 2u);
  EXPECT_EQ(file.GetLength(), 20000u);
  // Writing goes on after the end; the length stays where the stream ended.
  EXPECT_EQ(file.Write(data.data(), 10), 10u);
  EXPECT_EQ(file.GetLength(), 20000u);

  // A declared length is reported until the end, which replaces it with what was written.
  file.Create(5000);
  EXPECT_EQ(file.GetLength(), 5000u);
  EXPECT_EQ(file.GetPointer(), 0u);
  file.Write(data.data() + 7, 300);
  // 5000 - 4800 = 200 lies within the 300 bytes written. A target beyond them would make this
  // single thread wait for itself.
  EXPECT_EQ(file.Seek(-4800, UVOFileObject::seekEnd), 200u);  // from the declared end
  file.Seek(0, UVOFileObject::seekBegin);
  file.Finish();
  EXPECT_EQ(file.GetLength(), 300u);
  // Create discarded the earlier stream.
  std::vector<uint8_t> out(400);
  // Asking for 400 and getting 300 is how a reader learns that the stream has ended.
  EXPECT_EQ(file.Read(out.data(), 400), 300u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 300),
            std::vector<uint8_t>(data.begin() + 7, data.begin() + 307));
}

TEST(ESyncStreamFile, ReadsAndSeeksWaitForTheWriterOrTheEnd) {
  auto data = Pattern(20000);
  // A read of 30000 bytes returns the 20000 written, only once the stream is finished.
  {
    ESyncStreamFile file;
    file.Create();
    file.Write(data.data(), 20000);
    // Atomic because it is checked while the reader still runs; got and out are looked at after
    // the join.
    std::atomic<bool> returned{false};
    std::vector<uint8_t> out(30000);
    uint32_t got = 0;
    std::thread reader([&] {
      got = file.Read(out.data(), 30000);
      returned = true;
    });
    // The position advances while the Read call is still pending. Reaching 20000 shows that the
    // reader has taken all there is and still lacks 10000 bytes, so it cannot have returned.
    YieldUntil([&] { return file.GetPointer() == 20000; });
    EXPECT_FALSE(returned);
    file.Finish();
    reader.join();
    EXPECT_EQ(got, 20000u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 20000), data);
  }
  // A seek beyond what the writer reaches before the end keeps the old position.
  {
    ESyncStreamFile file;
    file.Create();
    file.Write(data.data(), 100);
    uint32_t result = 0;
    std::thread reader([&] {
      uint8_t first[100];
      file.Read(first, 100);
      result = file.Seek(25000, UVOFileObject::seekBegin);
    });
    // Once the position is 100 the first read has its bytes and the seek is next. Its target of
    // 25000 lies beyond the 20000 bytes that will ever come, so Finish must end the wait and the
    // seek reports the old position.
    YieldUntil([&] { return file.GetPointer() == 100; });
    WriteInPieces(file, std::vector<uint8_t>(data.begin() + 100, data.end()), 1000);
    file.Finish();
    reader.join();
    EXPECT_EQ(result, 100u);
    EXPECT_EQ(file.GetPointer(), 100u);
  }
  // Seeks the writer does reach: from the start, and from a declared end.
  struct Case {
    // -1 leaves the length undeclared. The seek from the end needs the declared 20000, because
    // otherwise the end would be whatever had been written by then.
    int32_t declared;
    int32_t offset;
    int32_t origin;
    uint32_t target;
  } cases[] = {
      {-1, 15000, UVOFileObject::seekBegin, 15000},
      {20000, -100, UVOFileObject::seekEnd, 19900},
      {-1, 19999, UVOFileObject::seekCurrent, 19999},
  };
  for (const Case& c : cases) {
    ESyncStreamFile file;
    file.Create(c.declared);
    uint32_t result = 0;
    std::vector<uint8_t> rest(20000 - c.target);
    uint32_t got = 0;
    std::thread reader([&] {
      result = file.Seek(c.offset, c.origin);
      got = file.Read(rest.data(), uint32_t(rest.size()));
    });
    // There is no Finish here: the buffer holds exactly the bytes behind the target, 5000 for
    // target 15000, so the written data alone must satisfy both the seek and the read.
    WriteInPieces(file, data, 1000);
    reader.join();
    EXPECT_EQ(result, c.target);
    EXPECT_EQ(got, rest.size());
    EXPECT_EQ(rest, std::vector<uint8_t>(data.begin() + c.target, data.end()));
  }
}

TEST(ESyncStreamFile, WriterAndReaderAtDifferentPacesMeetByteForByte) {
  enum Pace {
    WriterWaitsForReader,  // slow writer: the reader runs dry after every piece and waits
    Free,                  // both as fast as they go
    ReaderAfterFinish,     // slow reader: everything is written before it starts
  };
  struct Case {
    Pace pace;
    uint32_t readPiece;
  } cases[] = {
      {WriterWaitsForReader, 65536}, {WriterWaitsForReader, 100}, {Free, 16384},
      {Free, 7},                     {ReaderAfterFinish, 333},    {ReaderAfterFinish, 100000},
  };
  // One round is 78471 bytes, and three rounds give 235413. The sizes sit on and next to 16384,
  // with very small and large pieces between them.
  const uint32_t writePieces[] = {1, 700, 16384, 5000, 16383, 3, 40000};
  std::vector<uint8_t> data;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t piece : writePieces) {
      auto bytes = Pattern(piece, uint32_t(data.size()));
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
  }
  for (const Case& c : cases) {
    ESyncStreamFile file;
    file.Create();
    std::vector<uint8_t> got;
    auto read = [&] {
      std::vector<uint8_t> buffer(c.readPiece);
      for (;;) {
        uint32_t n = file.Read(buffer.data(), c.readPiece);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        // A short read marks the end. With pieces of 7 the last read returns 3; a total that
        // divided evenly would end with a read of 0.
        if (n < c.readPiece) return;
      }
    };
    auto write = [&] {
      size_t at = 0;
      // The data consists of whole rounds of writePieces, so the inner loop cannot run past its
      // end.
      while (at < data.size()) {
        for (uint32_t piece : writePieces) {
          file.Write(data.data() + at, piece);
          at += piece;
          // Relies on the position moving inside an unfinished Read: after the first piece a
          // reader asking for 65536 bytes has taken 1 and is still waiting. If the position moved
          // only on return, both threads would wait forever.
          if (c.pace == WriterWaitsForReader) YieldUntil([&] { return file.GetPointer() == at; });
        }
      }
      file.Finish();
    };
    if (c.pace == ReaderAfterFinish) {
      std::thread writer(write);
      writer.join();
      std::thread reader(read);
      reader.join();
    } else {
      std::thread reader(read);
      std::thread writer(write);
      writer.join();
      reader.join();
    }
    EXPECT_EQ(got.size(), data.size()) << c.pace << " " << c.readPiece;
    EXPECT_TRUE(got == data) << c.pace << " " << c.readPiece;
    EXPECT_EQ(file.GetLength(), data.size());
  }
}

TEST(ESyncStreamFile, DuplicateIsAMemoryCopyAtTheReadPosition) {
  auto data = Pattern(40000);
  ESyncStreamFile file;
  file.Create();
  file.Write(data.data(), 40000);
  std::vector<uint8_t> skipped(1234);
  file.Read(skipped.data(), 1234);
  std::unique_ptr<UVOFileObject> copy(file.Duplicate());
  ASSERT_NE(copy, nullptr);
  auto memory = SafeCast<EMemoryFile>(copy.get());
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(copy->GetOpenFlags(), 7u);
  EXPECT_EQ(copy->GetLength(), 40000u);
  EXPECT_EQ(copy->GetPointer(), 1234u);
  // The copy also holds the 1234 bytes already read, so reading does not discard them from the
  // stream.
  EXPECT_EQ(std::vector<uint8_t>(memory->GetBuffer(), memory->GetBuffer() + 40000), data);

  // Copies taken while the writer adds blocks each hold a whole prefix of the stream.
  auto more = Pattern(600000, 3);
  ESyncStreamFile growing;
  growing.Create();
  std::thread writer([&] {
    WriteInPieces(growing, more, 5000);
    growing.Finish();
  });
  bool finished = false;
  while (!finished) {
    // The length is sampled before the copy is made, so the final pass takes one more copy after
    // the stream has ended.
    finished = growing.GetLength() != 0xFFFFFFFFu;
    std::unique_ptr<UVOFileObject> snapshot(growing.Duplicate());
    ASSERT_NE(snapshot, nullptr);
    auto bytes = SafeCast<EMemoryFile>(snapshot.get());
    uint32_t n = snapshot->GetLength();
    ASSERT_LE(n, more.size());
    // A copy made before the first write is empty, and its buffer is then left alone.
    if (n != 0) {
      ASSERT_TRUE(std::equal(bytes->GetBuffer(), bytes->GetBuffer() + n, more.begin()));
    }
  }
  writer.join();
}

}  // namespace
