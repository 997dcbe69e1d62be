// The contract every file object keeps, run over each implementation. A new implementation joins with
// one line in kFileKinds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/FileObject.h"
#include "base/MemoryFile.h"
#include "base/RawFile.h"
#include "base/StreamFileBuffer.h"
#include "base/SyncStreamFile.h"
#include "StreamTestSupport.h"

namespace {

// The outcome a kind promises for SetEndOfFile; it selects the branch checked in the SetEndOfFile
// test.
enum class SetEnd {
  Unsupported,  // returns 1 and changes nothing
  AtPosition,   // the length becomes the position
  EndsStream,   // the stream is finished at what was written
};

// One row of kFileKinds. The tests ask these fields what to expect and never the object's type, so
// a wrong flag here makes a correct implementation fail.
struct FileKind {
  const char* name;
  const char* className;
  // The caller owns the object; the tests put it in a unique_ptr at once.
  UVOFileObject* (*make)();                // an empty file open for writing
  void (*endWriting)(UVOFileObject* file);  // after the test data is written; null: nothing to do
  // True: reads follow a position that Seek sets and GetPointer reports. False: reads consume, and a
  // seek drops bytes at the head (the position is always 0).
  bool positioned;
  SetEnd setEnd;
  bool largeSeek = false;  // true: SeekLarge takes the whole 64-bit offset
};

// Test listings show the kind by its name.
void PrintTo(const FileKind& kind, std::ostream* out) { *out << kind.name; }

template <class File>
UVOFileObject* Make() {
  return new File;
}
// Covers the explicit Create call; the row built with Make<EMemoryFile> checks that the same class
// keeps the contract without it.
UVOFileObject* MakeCreatedMemoryFile() {
  auto file = new EMemoryFile;
  file->Create(0);
  return file;
}
UVOFileObject* MakeSyncStream() {
  auto file = new ESyncStreamFile;
  file->Create();
  return file;
}
// The static_cast checks nothing, so this may be paired only with a make function that returns an
// ESyncStreamFile.
void FinishSyncStream(UVOFileObject* file) { static_cast<ESyncStreamFile*>(file)->Finish(); }
// A new, empty file on the disk, removed from its folder at once so that nothing is left behind.
UVOFileObject* MakeRawFile() {
  // A writable array, because mkstemp replaces the X characters in place and Open then needs the
  // resulting name.
  char name[] = "/tmp/halvet-raw-suite-XXXXXX";
  const int fd = mkstemp(name);
  // mkstemp has already created the file and opened it; only the name is wanted, so its descriptor
  // is closed before ERawFile opens the file itself.
  if (fd >= 0) close(fd);
  auto file = new ERawFile;
  file->Open(name, UVOFileObject::modeCreate | UVOFileObject::modeRead | UVOFileObject::modeWrite);
  // Must follow Open: unlink takes away the name, while the file's data lives on until the last
  // descriptor for it is closed.
  unlink(name);
  return file;
}

// Rows that leave out the last value keep largeSeek false; only RawFile sets it.
const FileKind kFileKinds[] = {
    {"MemoryFile", "EMemoryFile", MakeCreatedMemoryFile, nullptr, true, SetEnd::AtPosition},
    {"MemoryFileWithoutCreate", "EMemoryFile", Make<EMemoryFile>, nullptr, true, SetEnd::AtPosition},
    {"StreamFileBuffer", "EStreamFileBuffer", Make<EStreamFileBuffer>, nullptr, false, SetEnd::Unsupported},
    {"SyncStreamFile", "ESyncStreamFile", MakeSyncStream, FinishSyncStream, true, SetEnd::EndsStream},
    {"RawFile", "ERawFile", MakeRawFile, nullptr, true, SetEnd::AtPosition, true},
};

class FileContract : public testing::TestWithParam<FileKind> {
 protected:
  // A file holding data (written in pieces), ready for reading from its start.
  std::unique_ptr<UVOFileObject> Written(const std::vector<uint8_t>& data, uint32_t piece = 3000) {
    std::unique_ptr<UVOFileObject> file(GetParam().make());
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece is whatever remains: 10000 bytes in pieces of 3000 go out as 3000, 3000,
      // 3000 and 1000. A piece of 0 would never advance the loop.
      uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - at));
      EXPECT_EQ(file->Write(data.data() + at, n), n);
    }
    // Runs between the last Write and the first Seek or Read, so a kind that needs finishing is
    // finished before a test reads it.
    if (GetParam().endWriting != nullptr) GetParam().endWriting(file.get());
    // Takes a positioned file back from the end of the writes to its start; for a consuming one a
    // seek of 0 drops nothing.
    file->Seek(0, UVOFileObject::seekBegin);
    return file;
  }

  static std::vector<uint8_t> ReadRest(UVOFileObject& file, uint32_t piece = 4097) {
    std::vector<uint8_t> out, buffer(piece);
    for (;;) {
      uint32_t n = file.Read(buffer.data(), piece);
      out.insert(out.end(), buffer.begin(), buffer.begin() + n);
      // A short read is taken as the end. Data that is an exact multiple of piece needs one more
      // read, which returns 0: 16384 bytes read by 16384 take two calls. An implementation must
      // therefore not return less than asked while data remains, and piece must not be 0.
      if (n < piece) return out;
    }
  }
};

TEST_P(FileContract, WhatIsWrittenReadsBackAcrossBlockBoundaries) {
  struct Case {
    // Sizes lie on and beside 4096 and 16384, with pieces that match those sizes or straddle them.
    // Size 0 writes nothing at all, and its first read must already report the end.
    uint32_t size, writePiece, readPiece;
  } cases[] = {
      {0, 1, 1},         {1, 1, 1},           {4095, 4095, 4096}, {4097, 4096, 1},
      {16384, 16384, 16384}, {16385, 1000, 3}, {20000, 20000, 30000}, {70000, 6000, 16383},
  };
  for (const Case& c : cases) {
    auto data = Pattern(c.size, c.size);
    auto file = Written(data, c.writePiece);
    // Asked before reading, since the length of a consuming file shrinks with each read.
    EXPECT_EQ(file->GetLength(), c.size);
    EXPECT_EQ(ReadRest(*file, c.readPiece), data) << GetParam().name << " " << c.size;
    uint8_t byte;
    EXPECT_EQ(file->Read(&byte, 1), 0u);
  }
}

TEST_P(FileContract, SeekFromEachOrigin) {
  const auto data = Pattern(10000);
  struct Case {
    uint32_t readFirst;
    int32_t offset;
    int32_t origin;
    // Both starts are indexes into the original data. After reading 1000, a seek to 3000 from the
    // beginning lands at 3000 in a positioned file, but drops 3000 more bytes in a consuming one,
    // giving 4000. Going back 500 reaches 500 in the first; the second has lost those bytes and
    // stays at 1000. An offset of -20 from the beginning stops at 0.
    uint32_t startIfPositioned;  // where the data read after the seek starts
    uint32_t startIfConsumed;
  } cases[] = {
      {0, 3000, UVOFileObject::seekBegin, 3000, 3000},
      {1000, 3000, UVOFileObject::seekBegin, 3000, 4000},
      {0, -20, UVOFileObject::seekBegin, 0, 0},
      {1000, 2500, UVOFileObject::seekCurrent, 3500, 3500},
      {1000, -500, UVOFileObject::seekCurrent, 500, 1000},
      {1000, 0, UVOFileObject::seekCurrent, 1000, 1000},
      {0, -3000, UVOFileObject::seekEnd, 7000, 7000},
      {1000, -3000, UVOFileObject::seekEnd, 7000, 7000},
      {0, 0, UVOFileObject::seekEnd, 10000, 10000},
  };
  const FileKind& kind = GetParam();
  for (const Case& c : cases) {
    auto file = Written(data);
    std::vector<uint8_t> first(c.readFirst);
    ASSERT_EQ(file->Read(first.data(), c.readFirst), c.readFirst);
    uint32_t start = kind.positioned ? c.startIfPositioned : c.startIfConsumed;
    // A consuming file reports 0 wherever the seek led, so only the bytes read afterwards show
    // that it moved.
    uint32_t position = kind.positioned ? start : 0;
    EXPECT_EQ(file->Seek(c.offset, c.origin), position) << c.readFirst << " " << c.offset << "/" << c.origin;
    EXPECT_EQ(file->GetPointer(), position);
    EXPECT_EQ(ReadRest(*file), std::vector<uint8_t>(data.begin() + start, data.end()))
        << c.readFirst << " " << c.offset << "/" << c.origin;
  }
}

TEST_P(FileContract, LengthAndPositionFollowReads) {
  auto file = Written(Pattern(10000));
  std::vector<uint8_t> buffer(1234);
  file->Read(buffer.data(), 1234);
  // A consuming file counts only what is left: 10000 - 1234 = 8766.
  EXPECT_EQ(file->GetLength(), GetParam().positioned ? 10000u : 8766u);
  EXPECT_EQ(file->GetPointer(), GetParam().positioned ? 1234u : 0u);
  EXPECT_EQ(file->GetLargeLength(), file->GetLength());
  EXPECT_EQ(file->GetLargePointer(), file->GetPointer());
}

TEST_P(FileContract, SetEndOfFile) {
  auto data = Pattern(10000);
  auto file = Written(data);
  // Leaves a positioned file at 4 and makes a consuming one drop 4 bytes, so in both the next byte
  // is data[4].
  file->Seek(4, UVOFileObject::seekBegin);
  switch (GetParam().setEnd) {
    case SetEnd::Unsupported:
      EXPECT_EQ(file->SetEndOfFile(), 1);
      EXPECT_EQ(ReadRest(*file), std::vector<uint8_t>(data.begin() + 4, data.end()));
      break;
    case SetEnd::AtPosition:
      EXPECT_EQ(file->SetEndOfFile(), 0);
      EXPECT_EQ(file->GetLength(), 4u);
      EXPECT_TRUE(ReadRest(*file).empty());
      break;
    case SetEnd::EndsStream:
      // Written has already finished this stream, so the call must also succeed on a finished one.
      // It cuts nothing at position 4: all 10000 bytes stay and reading goes on from there.
      EXPECT_EQ(file->SetEndOfFile(), 0);
      EXPECT_EQ(file->GetLength(), 10000u);
      EXPECT_EQ(file->GetOpenFlags(), UVOFileObject::modeRead);
      EXPECT_EQ(ReadRest(*file), std::vector<uint8_t>(data.begin() + 4, data.end()));
      break;
  }
}

TEST_P(FileContract, LargeSeekTakesTheWholeOffsetOrOnlyItsLowHalf) {
  auto data = Pattern(100);
  auto file = Written(data);
  // 4294967301, whose low 32 bits are 5: a kind that drops the high half lands at 5, inside the
  // 100 bytes, and one that keeps it lands far past the end.
  const uint64_t target = (uint64_t(1) << 32) + 5;
  uint64_t moved = file->SeekLarge(int64_t(target), UVOFileObject::seekBegin);
  if (GetParam().largeSeek) {
    EXPECT_EQ(moved, target);
    EXPECT_EQ(file->GetLargePointer(), target);
    EXPECT_EQ(file->GetPointer(), 5u);  // the low 32 bits
    // Seeking past the end alone does not lengthen the file.
    EXPECT_EQ(file->GetLargeLength(), 100u);
    EXPECT_TRUE(ReadRest(*file).empty());
  } else {
    EXPECT_EQ(moved, GetParam().positioned ? 5u : 0u);
    EXPECT_EQ(ReadRest(*file), std::vector<uint8_t>(data.begin() + 5, data.end()));
  }
}

TEST_P(FileContract, ClassNames) {
  std::unique_ptr<UVOFileObject> file(GetParam().make());
  EXPECT_STREQ(file->GetClassName(), GetParam().className);
  EXPECT_EQ(file->IsKindOf(GetParam().className), 1);
  EXPECT_EQ(file->IsKindOf("UVOFileObject"), 1);
  // A cast to the base class must give back the same pointer, not null.
  EXPECT_EQ(SafeCast<UVOFileObject>(file.get()), file.get());
}

// Becomes part of the test's name, so each name in kFileKinds must be unique and made of letters,
// digits or underscores, as googletest demands.
std::string KindName(const testing::TestParamInfo<FileKind>& info) { return info.param.name; }
// Runs each TEST_P once per row: six tests over five kinds make 30.
INSTANTIATE_TEST_SUITE_P(EveryFile, FileContract, testing::ValuesIn(kFileKinds), KindName);

}  // namespace
