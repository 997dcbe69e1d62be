/*
 * Checks ERawFile on real files and pipes: opening by name or by handle, reading, writing,
 * seeking, duplicating, cutting the length and file times. Each test runs in a fresh folder that
 * is also the current one, so short relative names are enough. What the class reports is compared
 * with a second view of the same file, such as its contents read back by a helper, its stat data
 * or the state of the descriptor. Several tests also look at what remains after a failure or a
 * Close: flags, path, position and the caller's own handle.
 */
#include "base/RawFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StreamTestSupport.h"
#include "tests/TestFolder.h"
#include "tests/TimeZone.h"

namespace {

namespace fs = std::filesystem;
using platform::SYSTEMTIME;

constexpr uint32_t kCreate = UVOFileObject::modeCreate;
constexpr uint32_t kRead = UVOFileObject::modeRead;
constexpr uint32_t kWrite = UVOFileObject::modeWrite;
constexpr uint32_t kShareRead = UVOFileObject::shareRead;
constexpr uint32_t kShareWrite = UVOFileObject::shareWrite;

std::string Bytes(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

// The system's notation of a disk path: "\" separators.
std::string Notation(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The full path as a text (a path never set has no buffer).
std::string PathOf(const ERawFile& file) {
  // GetBuffer gives null for a path that was never set, and building a std::string from null is
  // undefined.
  const char* text = file.GetFullPath().GetBuffer();
  return text != nullptr ? text : "";
}

// Everything the file holds from its position on.
std::string ReadRest(UVOFileObject& file) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const uint32_t n = file.Read(buffer, sizeof buffer);
    out.append(buffer, n);
    // A short read is taken as the end, which holds for disk files but not for pipes; the pipe
    // test therefore has its own loop. A closed file reads 0 bytes and gives an empty string.
    if (n < sizeof buffer) return out;
  }
}

// A fresh folder that is also the current folder while the test runs.
class RawFileTest : public testsupport::TempFolderTest {
 protected:
  void Put(const std::string& name, const std::string& content) { testsupport::WriteWholeFile(name, content); }
  std::string Get(const std::string& name) { return testsupport::ReadWholeFile(name); }
};

// Each row opens the file, reads it, goes back to the start and writes "new", whatever access the
// flags give. Where reading or writing is not allowed, the call must do nothing. Writing three
// bytes over "old data" gives "new data", while a file emptied by modeCreate holds just "new".
TEST_F(RawFileTest, OpenByFlags) {
  struct Case {
    const char* what;
    const char* existing;  // null: the file does not exist
    uint32_t flags;
    EErrorCode result;
    const char* readBack;  // what a read gives after the open (null: the read gives nothing)
    const char* written;   // what a write of "new" leaves on the disk
  } cases[] = {
      {"missing, read", nullptr, kRead | kShareRead, ErrGeneral, nullptr, "<missing>"},
      {"missing, write without create", nullptr, kWrite, ErrGeneral, nullptr, "<missing>"},
      {"missing, create and write", nullptr, kCreate | kWrite, ErrSuccess, nullptr, "new"},
      {"existing, create empties it", "old data", kCreate | kRead | kWrite, ErrSuccess, nullptr, "new"},
      {"existing, read", "old data", kRead | kShareRead, ErrSuccess, "old data", "old data"},
      {"existing, write over the start", "old data", kWrite, ErrSuccess, nullptr, "new data"},
      {"existing, share bits only", "old data", kShareRead | kShareWrite, ErrSuccess, nullptr, "old data"},
      {"existing, other bits kept", "old data", 0x1000 | kRead, ErrSuccess, "old data", "old data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous row left, so that a null entry really means a missing file.
    std::remove("f.bin");
    if (c.existing != nullptr) Put("f.bin", c.existing);
    ERawFile file;
    EXPECT_EQ(file.Open("f.bin", c.flags), c.result);
    EXPECT_EQ(file.IsOpen(), c.result == ErrSuccess);
    // The flags come back as given, unknown bits such as 0x1000 included; a failed open reports 0.
    EXPECT_EQ(file.GetOpenFlags(), c.result == ErrSuccess ? c.flags : 0u);
    EXPECT_EQ(ReadRest(file), c.readBack != nullptr ? c.readBack : "");
    file.Seek(0, UVOFileObject::seekBegin);
    file.Write("new", 3);
    file.Close();
    EXPECT_EQ(Get("f.bin"), c.written);
  }
}

// A failed open is not a plain no-op: the file opened before is closed and the flags go to 0, but
// the path and the name part still describe the earlier file.
TEST_F(RawFileTest, AFailedOpenClosesTheOldFileAndKeepsItsPath) {
  Put("first.txt", "first");
  ERawFile file;
  ASSERT_EQ(file.Open("first.txt", kRead), ErrSuccess);
  const std::string path = PathOf(file);
  EXPECT_EQ(path, Notation(root_) + "\\first.txt");
  EXPECT_STREQ(file.GetFileNamePart(), "first.txt");

  EXPECT_EQ(file.Open("missing.txt", kRead), ErrGeneral);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetOpenFlags(), 0u);
  EXPECT_EQ(PathOf(file), path);
  EXPECT_STREQ(file.GetFileNamePart(), "first.txt");
  // A null name, an empty name and a folder fail in the same way as a missing file.
  EXPECT_EQ(file.Open(nullptr, kRead), ErrGeneral);
  EXPECT_EQ(file.Open("", kRead), ErrGeneral);
  ASSERT_EQ(fs::create_directory("folder"), true);
  EXPECT_EQ(file.Open("folder", kRead), ErrGeneral);
}

// Seek returns 0 both for a failure and for a successful move to the start. From position 40, an
// offset of -40 gives 0 and stands at 0, while -41 gives 0 and stays at 40, so the position is
// checked separately.
TEST_F(RawFileTest, SeekOnAHundredByteFile) {
  const std::vector<uint8_t> data = Pattern(100);
  Put("f.bin", Bytes(data));
  struct Case {
    int32_t offset;
    int32_t origin;
    uint32_t result;
    uint32_t position;  // where the file stands afterwards (the seek starts at 40)
  } cases[] = {
      {-10, UVOFileObject::seekEnd, 90, 90},
      {-1, UVOFileObject::seekBegin, 0, 40},  // fails: nothing moves
      {10, UVOFileObject::seekCurrent, 50, 50},
      {-40, UVOFileObject::seekCurrent, 0, 0},
      {-41, UVOFileObject::seekCurrent, 0, 40},
      {-101, UVOFileObject::seekEnd, 0, 40},
      {0, UVOFileObject::seekEnd, 100, 100},
      {250, UVOFileObject::seekBegin, 250, 250},  // past the end: allowed, the length stays
      {5, 3, 0, 40},                              // no such origin
  };
  ERawFile file;
  ASSERT_EQ(file.Open("f.bin", kRead | kShareRead), ErrSuccess);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
    // Each row starts from 40 again, because the previous one may have moved the position and its
    // read ran to the end.
    ASSERT_EQ(file.Seek(40, UVOFileObject::seekBegin), 40u);
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.result);
    EXPECT_EQ(file.GetPointer(), c.position);
    EXPECT_EQ(file.GetLength(), 100u);
    // From position 250 nothing is left to read, so the expected rest is cut to an empty range.
    const size_t from = c.position < 100 ? c.position : 100;
    EXPECT_EQ(ReadRest(file), Bytes(std::vector<uint8_t>(data.begin() + from, data.end())));
  }
}

TEST_F(RawFileTest, EveryOperationOfAClosedFileFails) {
  Put("f.bin", "content");
  // Shared by a file that was never opened and one that was opened and closed; both must behave
  // alike.
  auto check = [](ERawFile& file) {
    char byte = 0;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.GetLargeLength(), 0u);
    EXPECT_EQ(file.Seek(3, UVOFileObject::seekBegin), 0u);
    EXPECT_EQ(file.SeekLarge(3, UVOFileObject::seekBegin), 0u);
    EXPECT_EQ(file.GetPointer(), 0u);
    EXPECT_EQ(file.GetLargePointer(), 0u);
    // The result is reversed compared with a bool: 1 is failure and 0 success.
    EXPECT_EQ(file.SetEndOfFile(), 1);
    // The order is year, month, day of week, day. This is a valid date, so the failures below come
    // from the closed file and not from the time.
    SYSTEMTIME time{2020, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(file.GetFileTime(&time, &time, &time), ErrGeneral);
    EXPECT_EQ(file.SetFileTime(nullptr, nullptr, &time), ErrGeneral);
    // A closed file still gives a copy, itself closed, which the caller has to delete.
    std::unique_ptr<UVOFileObject> copy(file.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(static_cast<ERawFile*>(copy.get())->IsOpen());
    EXPECT_EQ(copy->Read(&byte, 1), 0u);
  };
  ERawFile fresh;
  EXPECT_EQ(fresh.GetOpenFlags(), 0u);
  EXPECT_EQ(fresh.GetFileNamePart(), nullptr);
  check(fresh);

  // Closed after an open by name: the flags and the path stay, and no copy reopens the path.
  ERawFile closed;
  ASSERT_EQ(closed.Open("f.bin", kRead | kWrite), ErrSuccess);
  closed.Close();
  // A Close keeps the flags, whereas a failed open sets them to 0. Open flags alone therefore
  // don't tell whether a file is open.
  EXPECT_EQ(closed.GetOpenFlags(), kRead | kWrite);
  EXPECT_STREQ(closed.GetFileNamePart(), "f.bin");
  check(closed);
  closed.Close();  // twice is harmless
  // The writes tried on the closed file did not reach the disk.
  EXPECT_EQ(Get("f.bin"), "content");
}

// Duplicate gives one of two kinds of copy. A file opened by name with read access is opened again
// by its path and has its own position, starting at 0. A file that is write-only, came from a
// handle or has lost its name gets a copy of the handle, and both objects then move one common
// position.
TEST_F(RawFileTest, ACopyByPathReadsOnItsOwnAndACopyOfTheHandleSharesThePosition) {
  const std::vector<uint8_t> data = Pattern(1000);
  Put("f.bin", Bytes(data));
  struct Case {
    const char* what;
    uint32_t flags;
    bool byHandle;        // opened with OpenFromHandle
    bool removedFirst;    // the file's name is gone before the copy is made
    bool ownPosition;     // the copy reads from 0 on its own
  } cases[] = {
      {"read by name", kRead | kShareRead, false, false, true},
      {"read and write by name", kRead | kWrite, false, false, true},
      {"created by name", kCreate | kRead | kWrite, false, false, true},  // the copy must not empty it
      {"write only by name", kWrite, false, false, false},
      {"read by name, name gone", kRead, false, true, false},
      {"read from a handle", kRead, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the full contents, since earlier rows may have emptied or removed the file.
    Put("f.bin", Bytes(data));
    ERawFile source;
    int given = -1;
    if (c.byHandle) {
      given = open("f.bin", O_RDONLY);
      ASSERT_GE(given, 0);
      ASSERT_EQ(source.OpenFromHandle(given, c.flags), ErrSuccess);
    } else {
      ASSERT_EQ(source.Open("f.bin", c.flags), ErrSuccess);
      // Opening with modeCreate emptied the file, so the pattern is written again. A copy that
      // repeated the creation would empty it once more, and the read of data[100] below would
      // fail.
      if (c.flags & kCreate) {
        ASSERT_EQ(source.Write(data.data(), uint32_t(data.size())), data.size());
      }
    }
    // A position other than 0 tells the two kinds of copy apart: the copy then stands at 0 or at
    // 100.
    ASSERT_EQ(source.Seek(100, UVOFileObject::seekBegin), 100u);
    // On POSIX the open descriptor keeps working after its name is removed, but the path can no
    // longer be opened, so copying the handle is all that is left.
    if (c.removedFirst) std::remove("f.bin");

    std::unique_ptr<UVOFileObject> made(source.Duplicate());
    ASSERT_NE(made, nullptr);
    auto* copy = static_cast<ERawFile*>(made.get());
    ASSERT_TRUE(copy->IsOpen());
    EXPECT_STREQ(copy->GetClassName(), "ERawFile");
    // The copy reports modeCreate as well, even though it was not used to open the copy.
    EXPECT_EQ(copy->GetOpenFlags(), c.flags);
    EXPECT_EQ(PathOf(*copy), PathOf(source));
    EXPECT_STREQ(copy->GetFileNamePart(), source.GetFileNamePart());
    if (copy->GetFullPath().GetLength() != 0) {  // the part lies in the copy's own text
      // The name "f.bin" has 5 characters, so the part must start 5 before the end of the copy's
      // own buffer. A pointer into the source's text would dangle once the source is gone.
      EXPECT_EQ(copy->GetFileNamePart(), copy->GetFullPath().GetBuffer() + copy->GetFullPath().GetLength() - 5);
    }

    EXPECT_EQ(copy->GetPointer(), c.ownPosition ? 0u : 100u);
    ASSERT_EQ(copy->Seek(300, UVOFileObject::seekBegin), 300u);
    // Moving the copy to 300 moves the source as well when they share a handle; otherwise the
    // source stays at 100.
    EXPECT_EQ(source.GetPointer(), c.ownPosition ? 100u : 300u);
    if (c.flags & kRead) {
      uint8_t byte = 0;
      ASSERT_EQ(source.Read(&byte, 1), 1u);
      EXPECT_EQ(byte, data[c.ownPosition ? 100 : 300]);
    }
    // OpenFromHandle leaves the given descriptor with the caller, who still has to close it.
    if (given >= 0) close(given);
  }
}

TEST_F(RawFileTest, AFullPathLongerThan255BytesStaysWhole) {
  std::string relative;
  // Six folder names of 60 characters with their separators make 366, and the file name adds 13.
  // Each single name stays well below the usual limit of 255; only the whole path exceeds it.
  for (int i = 0; i < 6; ++i) relative += std::string(60, char('a' + i)) + "/";
  fs::create_directories(relative);
  relative += "long-name.bin";
  Put(relative, "deep");
  const std::string expected = Notation(root_ + "/" + relative);
  ASSERT_GT(expected.size(), 400u);

  ERawFile file;
  ASSERT_EQ(file.Open(relative.c_str(), kRead), ErrSuccess);
  EXPECT_EQ(file.GetFullPath().GetLength(), expected.size());
  EXPECT_EQ(PathOf(file), expected);
  EXPECT_STREQ(file.GetFileNamePart(), "long-name.bin");
  // The copy opens the file again by that path.
  std::unique_ptr<UVOFileObject> copy(file.Duplicate());
  // Moves the source before the copy is read. With a shared position the copy would give "ep"; the
  // full "deep" shows that the long path was used to open the file again.
  ASSERT_EQ(file.Seek(2, UVOFileObject::seekBegin), 2u);
  EXPECT_EQ(ReadRest(*copy), "deep");
}

// Wraps pipe ends and standard output. The class works on its own copy of the handle, so closing
// or destroying the object must leave the caller's descriptor open.
TEST_F(RawFileTest, HandlesOfTheSystem) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    ERawFile reader, writer;
    EXPECT_EQ(reader.OpenFromHandle(ends[0], kRead), ErrSuccess);
    EXPECT_EQ(writer.OpenFromHandle(ends[1], kWrite), ErrSuccess);
    EXPECT_EQ(reader.GetFullPath().GetLength(), 0u);
    // A file opened from a handle has an empty name part, while one that was never opened has a
    // null one.
    EXPECT_STREQ(reader.GetFileNamePart(), "");
    // The access the flags give: this reader does not write, this writer does not read.
    char byte = 0;
    EXPECT_EQ(reader.Write("x", 1), 0u);
    EXPECT_EQ(writer.Read(&byte, 1), 0u);

    // More than the pipe holds at once: the writer goes on over short system writes; each read gives
    // what the pipe holds, as a console read gives the line typed so far.
    const std::vector<uint8_t> data = Pattern(1 << 20);
    // Needs a thread of its own: a write of 1 MiB blocks as soon as the pipe is full, and with
    // both ends in one thread neither would get any further.
    std::thread sending([&] { EXPECT_EQ(writer.Write(data.data(), uint32_t(data.size())), data.size()); });
    std::vector<uint8_t> got(data.size());
    uint32_t received = 0;
    int reads = 0;
    while (received < got.size()) {
      // Asks for all that is still missing but may get less. A 0 would mean the end of the data,
      // which can't come while the writer is open.
      const uint32_t n = reader.Read(got.data() + received, uint32_t(got.size()) - received);
      ASSERT_GT(n, 0u);
      received += n;
      ++reads;
    }
    EXPECT_GT(reads, 1);
    sending.join();
    EXPECT_EQ(got, data);

    // Closing the wrapped copy leaves the caller's handle; once both are gone the reader is at the end.
    writer.Close();
    // F_GETFD gives -1 for a closed descriptor, so this shows that the caller's end is still open.
    EXPECT_NE(fcntl(ends[1], F_GETFD), -1);
    // A pipe reports its end only after the last descriptor for writing is closed, so the caller's
    // one has to go too.
    close(ends[1]);
    EXPECT_EQ(reader.Read(got.data(), 10), 0u);
  }
  // The reader was destroyed at the end of the block, and the caller's descriptor survived that as
  // well.
  EXPECT_NE(fcntl(ends[0], F_GETFD), -1);
  close(ends[0]);

  ERawFile file;
  ASSERT_EQ(file.OpenFromHandle(platform::GetStandardOutput(), kWrite), ErrSuccess);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.GetOpenFlags(), kWrite);
  EXPECT_EQ(file.OpenFromHandle(ends[0], kRead), ErrGeneral);  // closed by now
  // As with Open, a failed OpenFromHandle drops the file held before and resets the flags.
  EXPECT_EQ(file.GetOpenFlags(), 0u);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.OpenFromHandle(platform::INVALID_FILE_HANDLE, kRead), ErrGeneral);
  EXPECT_NE(fcntl(1, F_GETFD), -1);  // standard output stays open
}

TEST_F(RawFileTest, SetEndOfFileCutsOrLengthensAtThePosition) {
  Put("f.bin", "0123456789");
  ERawFile file;
  ASSERT_EQ(file.Open("f.bin", kRead | kWrite), ErrSuccess);
  // The new length is the current position: 4 cuts the ten digits to "0123", and 6 then lengthens
  // the file with two zero bytes.
  file.Seek(4, UVOFileObject::seekBegin);
  EXPECT_EQ(file.SetEndOfFile(), 0);
  EXPECT_EQ(Get("f.bin"), "0123");
  file.Seek(6, UVOFileObject::seekBegin);
  EXPECT_EQ(file.SetEndOfFile(), 0);
  // The length is given explicitly because a plain literal would stop at the first zero byte.
  EXPECT_EQ(Get("f.bin"), std::string("0123\0\0", 6));

  ERawFile reading;
  ASSERT_EQ(reading.Open("f.bin", kRead), ErrSuccess);
  reading.Seek(1, UVOFileObject::seekBegin);
  // Without write access the call fails, and the length stays at 6.
  EXPECT_EQ(reading.SetEndOfFile(), 1);
  EXPECT_EQ(reading.GetLength(), 6u);
}

TEST_F(RawFileTest, PositionsAndLengthsPast4GB) {
  // A value just above 32 bits, so that a lost upper half shows at once: it would leave 100.
  const uint64_t large = (uint64_t(1) << 32) + 100;
  ERawFile file;
  ASSERT_EQ(file.Open("sparse.bin", kCreate | kRead | kWrite), ErrSuccess);
  ASSERT_EQ(file.SeekLarge(int64_t(large), UVOFileObject::seekBegin), large);
  ASSERT_EQ(file.SetEndOfFile(), 0);  // a sparse file: nothing is written
  EXPECT_EQ(file.GetLargeLength(), large);
  EXPECT_EQ(file.GetLength(), 100u);  // the low 32 bits
  EXPECT_EQ(file.SeekLarge(-10, UVOFileObject::seekEnd), large - 10);
  // From large - 10 back by 20 is 2^32 + 70, of which Seek returns the low 32 bits, 70. The
  // position itself is not cut, as the next line checks.
  EXPECT_EQ(file.Seek(-20, UVOFileObject::seekCurrent), 70u);
  EXPECT_EQ(file.GetLargePointer(), large - 30);
  EXPECT_EQ(file.Write("far", 3), 3u);
  EXPECT_EQ(file.SeekLarge(-30, UVOFileObject::seekEnd), large - 30);
  // From large - 30 there are 30 bytes to the end: the 3 just written and 27 that were never
  // written and read as zeros.
  EXPECT_EQ(ReadRest(file), std::string("far") + std::string(27, '\0'));
}

using testsupport::TimeZone;

// Compares the day of week too, which the tests use to see that it is worked out from the date.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
         a.wMilliseconds == b.wMilliseconds;
}

// Asks the system for the modification time in universal seconds, so the class's own conversion
// isn't checked against itself. A missing file gives -1, which matches none of the expected times.
int64_t WriteSeconds(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? int64_t(st.st_mtim.tv_sec) : -1;
}

TEST_F(RawFileTest, FileTimesInLocalTime) {
  // POSIX zone strings count hours west of Greenwich as positive, so "JST-9" is nine hours ahead
  // of universal time. Fixing the zone makes the results independent of the machine's setting.
  TimeZone zone("JST-9");
  Put("f.bin", "x");
  ERawFile file;
  ASSERT_EQ(file.Open("f.bin", kRead | kWrite), ErrSuccess);

  // 2004-02-29 (a Sunday) 13:45:30.250 in Japan is 04:45:30.250 universal time.
  const SYSTEMTIME written{2004, 2, 3, 29, 13, 45, 30, 250};
  // The day of week passed here is 3, although the date is a Sunday. It is ignored on the way in,
  // and the read below gives 0.
  EXPECT_EQ(file.SetFileTime(nullptr, nullptr, &written), ErrSuccess);
  struct tm utc = {};
  // A struct tm counts months from 0 and years from 1900, so February is 1.
  utc.tm_year = 2004 - 1900, utc.tm_mon = 1, utc.tm_mday = 29, utc.tm_hour = 4, utc.tm_min = 45, utc.tm_sec = 30;
  EXPECT_EQ(WriteSeconds("f.bin"), int64_t(timegm(&utc)));

  SYSTEMTIME got{}, creation{}, access{};
  EXPECT_EQ(file.GetFileTime(&creation, &access, &got), ErrSuccess);
  EXPECT_TRUE(SameTime(got, SYSTEMTIME{2004, 2, 0, 29, 13, 45, 30, 250}))
      << got.wYear << "-" << got.wMonth << "-" << got.wDay << " " << got.wDayOfWeek << " " << got.wHour << ":"
      << got.wMinute << ":" << got.wSecond << "." << got.wMilliseconds;
  // The disk sets the creation time, so the test can only give a lower bound.
  EXPECT_GE(creation.wYear, 2004);
  // Each of the three pointers may be null, even all at once.
  EXPECT_EQ(file.GetFileTime(nullptr, nullptr, nullptr), ErrSuccess);

  // Only the given times change; a creation time is accepted and left to the disk.
  const SYSTEMTIME accessed{2010, 7, 0, 4, 0, 0, 0, 0};
  EXPECT_EQ(file.SetFileTime(&accessed, &accessed, nullptr), ErrSuccess);
  EXPECT_EQ(file.GetFileTime(nullptr, &access, &got), ErrSuccess);
  EXPECT_TRUE(SameTime(access, SYSTEMTIME{2010, 7, 0, 4, 0, 0, 0, 0}));
  // The write time was passed as null in the last call and still has its year 2004.
  EXPECT_EQ(got.wYear, 2004);

  // A time that is no date is refused and changes nothing, the valid ones beside it included.
  const SYSTEMTIME invalid[] = {
      {2003, 2, 0, 29, 0, 0, 0, 0},  {2004, 13, 0, 1, 0, 0, 0, 0}, {2004, 1, 0, 0, 0, 0, 0, 0},
      {2004, 1, 0, 1, 24, 0, 0, 0},  {2004, 1, 0, 1, 0, 60, 0, 0}, {2004, 1, 0, 1, 0, 0, 60, 0},
      {2004, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  // A valid access time to go with each bad one. If it were stored before the other was checked,
  // the year read at the end would be 2012.
  const SYSTEMTIME otherAccess{2012, 1, 0, 1, 0, 0, 0, 0};
  // Each entry has one thing wrong: 2003 had no 29 February, and month 13, day 0, hour 24, minute
  // 60, second 60 and millisecond 1000 are out of range. The last is the day before 1601, where
  // Windows file times begin.
  for (const SYSTEMTIME& bad : invalid) {
    EXPECT_EQ(file.SetFileTime(nullptr, &otherAccess, &bad), ErrGeneral) << bad.wYear << "-" << bad.wMonth;
    // A creation time is checked too, although a valid one is not stored.
    EXPECT_EQ(file.SetFileTime(&bad, &otherAccess, nullptr), ErrGeneral);
  }
  EXPECT_EQ(WriteSeconds("f.bin"), int64_t(timegm(&utc)));
  EXPECT_EQ(file.GetFileTime(nullptr, &access, nullptr), ErrSuccess);
  // Still the year set before the loop, so none of the refused calls wrote its access time.
  EXPECT_EQ(access.wYear, 2010);
}

}  // namespace
