/*
 * Drives PWBFile as a container of nested records, writing records and reading them back, or
 * building bytes by hand whose lengths the data cannot hold. Writing goes through MakeFileHeader,
 * Open with that header, then DescendFile, Write and AscendFile for a record, and Close. Reading
 * opens the same bytes with a null header. By the offsets checked, a file starts with 64 bytes of
 * header whose last 16 are the root's record head, and a record is an 8-byte id, a little-endian
 * 64-bit length and the body. The signature is process-wide state, so a test that changes it has
 * to put it back.
 */
#include "media/PWBFile.h"

#include <gtest/gtest.h>

#include "MediaTestSupport.h"

namespace {

// Writes records A (10 bytes) and B (3 bytes) at the root and closes.
Bytes WriteTwoRecords() {
  EMemoryFile file;
  file.Create(0);
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeTextOnly, "two records");
  PWBFile container;
  // Passing a header selects write mode; the readers pass null and get read mode.
  EXPECT_EQ(container.Open(&file, &header), 0);
  EXPECT_TRUE(container.IsWriteMode());
  // Ids are eight characters, padded with spaces.
  EXPECT_EQ(container.DescendFile("RecordA "), 0);
  EXPECT_EQ(container.Write("0123456789", 10), 10u);
  container.AscendFile();
  EXPECT_EQ(container.DescendFile("RecordB "), 0);
  EXPECT_EQ(container.Write("abc", 3), 3u);
  container.AscendFile();
  // Close ascends the root, so the bytes are taken only after it.
  container.Close();
  return Contents(file);
}

// Keeps a container together with the file and bytes under it. Declaration order matters: bytes is
// filled first and the file is opened on that member, not on the moved-from argument. Destruction
// runs the other way, so the container goes before the file it points at.
struct Reader {
  Bytes bytes;
  EMemoryFile file;
  PWBFile container;
  explicit Reader(Bytes data) : bytes(std::move(data)) { file.Open(bytes.data(), uint32_t(bytes.size())); }
  int32_t Open() { return container.Open(&file, nullptr); }
};

TEST(PWBFile, HeaderTextsAndTheFinishedHeader) {
  // A null text picks the built-in name for the type id, with a fixed fallback for an unknown id;
  // the last two cases pass their own text.
  struct Case {
    uint32_t typeId;
    const char* text;
    const char* expected;
  } cases[] = {
      {0x02000400u, nullptr, "ZAFTU-Archive file"},
      {0x03000100u, nullptr, "Varni Rasterized Image format"},
      {0x03001100u, nullptr, "OYR-3D surface attribute file"},
      {0x03001200u, nullptr, "OYR-3D model object file"},
      {0x12345678u, nullptr, "undefined PWB file"},
      {0xFFFFFFFFu, "Quorvel Image file", "Quorvel Image file"},
      {0xFFFFFFFFu, "Kinetic Encoded Lapped Orthogonal Sound data", "Kinetic Encoded Lapped Orthogonal Sound data"},
  };
  for (const Case& c : cases) {
    PWBFileHeader header;
    // Filled with a non-zero pattern so that a byte MakeFileHeader leaves alone shows up in the
    // padding and reserved checks.
    std::memset(&header, 0xCC, sizeof header);
    PWBFile::MakeFileHeader(&header, c.typeId, c.text);
    EXPECT_EQ(std::memcmp(header.signature, "Varni\x1A\0\0", 8), 0);
    EXPECT_EQ(header.typeId, c.typeId);
    EXPECT_EQ(header.reserved, 0u);
    std::string text(header.typeText, strnlen(header.typeText, 48));
    // The longest text has 44 characters and keeps 41, ending in "Sound d".
    EXPECT_EQ(text, std::string(c.expected).substr(0, 41)) << c.expected;
    for (size_t i = text.size(); i < 48; ++i) EXPECT_EQ(header.typeText[i], 0);
  }

  // No records: the header alone, its last 16 bytes the root head with length 0; a long type text
  // keeps its first 32 characters.
  EMemoryFile file;
  file.Create(0);
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, 0xFFFFFFFFu, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh");
  PWBFile container;
  ASSERT_EQ(container.Open(&file, &header), 0);
  container.Close();
  Bytes bytes = Contents(file);
  ASSERT_EQ(bytes.size(), 64u);
  // The type text starts at byte 16, after the signature (8), the type id (4) and the reserved
  // word (4). The root head at byte 48 leaves it 48 - 16 = 32 characters in the finished file.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[16]), 32), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(Bytes(bytes.begin() + 48, bytes.end()), Bytes(16, 0));
  EXPECT_EQ(file.GetOpenFlags() & 1u, 1u);
}

TEST(PWBFile, RecordsWrittenInTurnAreFoundByIdOrInOrder) {
  Bytes bytes = WriteTwoRecords();
  ASSERT_EQ(bytes.size(), 64u + 16 + 10 + 16 + 3);
  // The root length counts the heads of its records too: 16 + 10 + 16 + 3 = 45, the whole file
  // less its 64-byte header.
  EXPECT_EQ(LoadLE64(&bytes[56]), 45u);
  EXPECT_EQ(LoadLE64(&bytes[64 + 8]), 10u);
  // Record A takes 16 + 10 = 26 bytes, so B's head starts at 64 + 26 = 90 and its length lies 8
  // bytes further.
  EXPECT_EQ(LoadLE64(&bytes[64 + 26 + 8]), 3u);

  Reader r(bytes);
  ASSERT_EQ(r.Open(), 0);
  EXPECT_FALSE(r.container.IsWriteMode());
  EXPECT_EQ(r.container.GetLargeLength(), 45u);
  // B is found past A; the search never leaves the root, so a missing id fails.
  ASSERT_EQ(r.container.DescendFile("RecordB "), 0);
  char text[20] = {};
  // Asking for 20 bytes gives the 3 in the body; a read stops at the record's end.
  EXPECT_EQ(r.container.Read(text, 20), 3u);
  EXPECT_STREQ(text, "abc");
  r.container.AscendFile();
  // Ascending left the position behind B, and the search only runs forward, so A is not found
  // although the file holds it.
  EXPECT_EQ(r.container.DescendFile("RecordA "), 1);

  // Back at the start of the root's body, the records can be found again; a null id then enters
  // the next one whatever it is called.
  ASSERT_EQ(r.container.SeekLarge(0, UVOFileObject::seekBegin), 0u);
  ASSERT_EQ(r.container.DescendFile(nullptr), 0);
  EXPECT_EQ(std::memcmp(r.container.GetCurrentRecord()->id, "RecordA ", 8), 0);
  EXPECT_EQ(r.container.GetLength(), 10u);
  EXPECT_EQ(r.container.Read(text, 20), 10u);
  EXPECT_EQ(r.container.Read(text, 20), 0u);
  // Positions count from the start of the record's body, not of the file.
  EXPECT_EQ(r.container.GetPointer(), 10u);
  r.container.AscendFile();
  // Ids are compared as raw bytes.
  EXPECT_EQ(r.container.DescendFile("recordb "), 1);
}

TEST(PWBFile, NestedRecordsSeekWithinTheirBodies) {
  EMemoryFile file;
  file.Create(0);
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeModel, nullptr);
  {
    PWBFile c;
    ASSERT_EQ(c.Open(&file, &header), 0);
    ASSERT_EQ(c.DescendFile("outer   "), 0);
    ASSERT_EQ(c.DescendFile("first   "), 0);
    c.Write("11111", 5);
    c.AscendFile();
    ASSERT_EQ(c.DescendFile("second  "), 0);
    ASSERT_EQ(c.DescendFile("deep    "), 0);
    c.Write("xyz", 3);
    // A seek back inside a written record keeps its length.
    EXPECT_EQ(c.Seek(1, UVOFileObject::seekBegin), 1u);
    // Overwrites the middle byte, turning "xyz" into "xYz". The position is then 2, yet the record
    // must keep 3 bytes when it is ascended.
    c.Write("Y", 1);
    c.AscendFile();
    c.AscendFile();
    // Left open: Close ascends the outer record and the root.
  }
  Reader r(Contents(file));
  ASSERT_EQ(r.Open(), 0);
  EXPECT_EQ(r.container.GetFileHeader().typeId, PWBFile::kTypeModel);
  ASSERT_EQ(r.container.DescendFile("outer   "), 0);
  // The outer body holds first (16 + 5), the head of second (16) and deep (16 + 3), 56 bytes in
  // all.
  EXPECT_EQ(r.container.GetLargeLength(), 16u + 5 + 16 + 16 + 3);
  ASSERT_EQ(r.container.DescendFile("second  "), 0);
  ASSERT_EQ(r.container.DescendFile("deep    "), 0);
  // The root counts as a level: root, outer, second, deep.
  EXPECT_EQ(r.container.GetDepth(), 4u);
  // The steps run in turn on the 3-byte body, and the second one starts where the first ended: 2,
  // then 2 - 1 = 1, then 3 - 1 = 2. In read mode a target on either side of the body lands at its
  // end, unlike in write mode, where one before the body lands at its start.
  struct Seek {
    int64_t offset;
    int32_t origin;
    uint64_t position;
  } seeks[] = {
      {2, UVOFileObject::seekBegin, 2},  {-1, UVOFileObject::seekCurrent, 1},
      {-1, UVOFileObject::seekEnd, 2},   {10, UVOFileObject::seekBegin, 3},  // cut to the length
      {-5, UVOFileObject::seekBegin, 3},                                     // before the body: the end
  };
  for (const Seek& s : seeks) EXPECT_EQ(r.container.SeekLarge(s.offset, s.origin), s.position) << s.offset;
  r.container.Seek(0, UVOFileObject::seekBegin);
  char text[4] = {};
  EXPECT_EQ(r.container.Read(text, 4), 3u);
  EXPECT_STREQ(text, "xYz");

  // The duplicate stands in the same record and reads on its own.
  r.container.Seek(1, UVOFileObject::seekBegin);
  // The caller owns the duplicate and deletes it. It starts at the original's position 1 and keeps
  // it when the original moves to 0, so it reads "Yz".
  UVOFileObject* copy = r.container.Duplicate();
  ASSERT_NE(copy, nullptr);
  r.container.Seek(0, UVOFileObject::seekBegin);
  char one[3] = {};
  EXPECT_EQ(copy->Read(one, 2), 2u);
  EXPECT_STREQ(one, "Yz");
  static_cast<PWBFile*>(copy)->AscendFile();
  // Only the copy has ascended, into second, whose body is deep's head and 3 bytes. The original
  // stays in deep at position 0.
  EXPECT_EQ(copy->GetLargeLength(), 16u + 3);
  delete copy;
  EXPECT_EQ(r.container.GetPointer(), 0u);
  r.container.AscendFile();
  r.container.AscendFile();
  ASSERT_EQ(r.container.DescendFile(nullptr), 1) << "nothing follows the second record in the outer one";
}

TEST(PWBFile, WriteModeSeeksSetTheLength) {
  EMemoryFile file;
  file.Create(0);
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, 0, nullptr);
  PWBFile c;
  ASSERT_EQ(c.Open(&file, &header), 0);
  ASSERT_EQ(c.DescendFile("gap     "), 0);
  // In write mode a seek past the end makes the body longer without a Write: the record gets
  // length 100.
  EXPECT_EQ(c.Seek(100, UVOFileObject::seekBegin), 100u);
  c.AscendFile();
  // A seek before the body start lands at the body start instead of making the length huge.
  ASSERT_EQ(c.DescendFile("back    "), 0);
  c.Write("abcd", 4);
  // From position 4 the target would be -6. The result is 0, and the four bytes already written
  // still count when the record is ascended.
  EXPECT_EQ(c.SeekLarge(-10, UVOFileObject::seekCurrent), 0u);
  c.AscendFile();
  // SetEndOfFile cuts the record (and the parent) at the position.
  ASSERT_EQ(c.DescendFile("cut     "), 0);
  c.Write("abcdef", 6);
  c.Seek(2, UVOFileObject::seekBegin);
  EXPECT_EQ(c.SetEndOfFile(), 0);
  c.AscendFile();
  c.Close();
  Bytes bytes = Contents(file);
  // The heads stand at 64, at 64 + 116 = 180 and at 180 + 20 = 200; the lengths checked below lie
  // 8 bytes into them.
  ASSERT_EQ(bytes.size(), 64u + 16 + 100 + 16 + 4 + 16 + 2);
  EXPECT_EQ(LoadLE64(&bytes[64 + 8]), 100u);
  EXPECT_EQ(LoadLE64(&bytes[64 + 116 + 8]), 4u);
  EXPECT_EQ(LoadLE64(&bytes[64 + 116 + 20 + 8]), 2u);
}

TEST(PWBFile, BadHeadersAreRefused) {
  Bytes good = WriteTwoRecords();
  Bytes reserved = good;
  // Byte 12 is the low byte of the reserved word, which follows the signature and the type id.
  reserved[12] = 1;
  Bytes signature = good;
  signature[0] = 'v';
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"shorter than a header", Bytes(good.begin(), good.begin() + 63)},
      {"reserved word 1", reserved},
      {"other signature", signature},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    EXPECT_EQ(r.Open(), 1) << c.what;
    EXPECT_FALSE(r.container.IsOpen());
    // A container that failed to open reads nothing and leaves the null buffer alone.
    EXPECT_EQ(r.container.Read(nullptr, 1), 0u);
  }
  // The process-wide signature decides what is accepted and written.
  uint8_t saved[8], other[8] = {'O', 't', 'h', 'e', 'r', 0x1A, 0, 0};
  PWBFile::GetSignature(saved);
  // Until the saved signature is set again nothing here may return early, or the changed one would
  // stay for later tests; hence EXPECT and not ASSERT in between.
  PWBFile::SetSignature(other);
  Reader r(good);
  EXPECT_EQ(r.Open(), 1);
  Bytes written = WriteTwoRecords();
  PWBFile::SetSignature(saved);
  EXPECT_EQ(std::memcmp(written.data(), other, 8), 0);
  Reader back(good);
  EXPECT_EQ(back.Open(), 0);
}

TEST(PWBFile, RecordsClaimingMoreThanTheirEnclosingRecordAreRefused) {
  // Bodies are appended to a container header. In the second case the record claims 11 bytes where
  // 26 - 16 = 10 are left, so a single byte too many is enough for a refusal.
  struct Case {
    const char* what;
    Bytes body;        // after the header
    const char* path;  // ids to descend, '|' separated; the last descent is checked
    int32_t result;
    uint64_t length;  // of the last record entered
  } cases[] = {
      {"head cut short", Bytes{'R', 'e', 'c', 'o', 'r', 'd'}, "Record  ", 1, 0},
      {"longer than the file", [] { Bytes b; AppendHead(b, "Record  ", 11); b.resize(26); return b; }(),
       "Record  ", 1, 0},
      {"skipped record longer than the file",
       [] { Bytes b; AppendHead(b, "Other   ", 1000); b.resize(40); return b; }(), "Record  ", 1, 0},
      {"inner longer than its outer",
       [] {
         Bytes b;
         AppendHead(b, "Outer   ", 20);
         AppendHead(b, "Inner   ", 30);
         // Inner would end at 16 + 16 + 30 = 62 of 76 bytes, so the file could satisfy it. After
         // its own head only 20 - 16 = 4 bytes of Outer are left, and that is what refuses it.
         b.resize(16 + 20 + 40);  // the file itself holds the claimed bytes
         return b;
       }(),
       "Outer   |Inner   ", 1, 0},
      {"to the end at the root",
       [] { Bytes b; AppendHead(b, "Record  ", PWBFile::kToEnd); b.resize(16 + 7); return b; }(),
       "Record  ", 0, 7},
      {"to the end inside a record ends with it",
       [] {
         Bytes b;
         // Outer's 21 bytes leave 5 after Inner's head, and to-the-end resolves to those 5, not to
         // the 30 bytes that follow Outer.
         AppendHead(b, "Outer   ", 16 + 5);
         AppendHead(b, "Inner   ", PWBFile::kToEnd);
         b.resize(16 + 21 + 30);
         return b;
       }(),
       "Outer   |Inner   ", 0, 5},
      {"nothing follows a to-the-end record",
       [] { Bytes b; AppendHead(b, "Other   ", PWBFile::kToEnd); AppendHead(b, "Record  ", 0); return b; }(),
       "Record  ", 1, 0},
  };
  for (const Case& c : cases) {
    Bytes bytes = ContainerHeader();
    bytes.insert(bytes.end(), c.body.begin(), c.body.end());
    Reader r(bytes);
    ASSERT_EQ(r.Open(), 0);
    std::string path = c.path;
    int32_t result = 0;
    // A step of 9 passes an eight-character id and its separator.
    for (size_t at = 0; at < path.size(); at += 9) {
      result = r.container.DescendFile(path.substr(at, 8).c_str());
      if (result != 0) break;
    }
    EXPECT_EQ(result, c.result) << c.what;
    if (result == 0) {
      EXPECT_EQ(r.container.GetLargeLength(), c.length) << c.what;
    }
  }
}

TEST(PWBFile, NestingIsBounded) {
  // Records nested twice as deep as allowed, each holding the next.
  const uint32_t levels = PWBFile::kMaxDepth * 2;
  Bytes bytes = ContainerHeader();
  // A record's body is made of the heads that follow it, 16 bytes each, so the innermost has
  // length 0.
  for (uint32_t i = 0; i < levels; ++i) AppendHead(bytes, "Nest    ", uint64_t(levels - 1 - i) * 16);
  Reader r(bytes);
  ASSERT_EQ(r.Open(), 0);
  uint32_t entered = 0;
  while (r.container.DescendFile(nullptr) == 0) ++entered;
  // The root takes up one of the kMaxDepth levels. The descent stops at the limit although another
  // valid head follows.
  EXPECT_EQ(entered, PWBFile::kMaxDepth - 1);
  EXPECT_EQ(r.container.GetDepth(), PWBFile::kMaxDepth);
  r.container.Close();
  EXPECT_EQ(r.container.GetDepth(), 0u);
}

TEST(PWBFile, LengthsPast4GB) {
  // 5 GiB does not fit in 32 bits, so a length or position cut to 32 bits anywhere on the way
  // shows up.
  const uint64_t big = 5ull << 30;
  SparseFile file;
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, 0, nullptr);
  {
    PWBFile c;
    ASSERT_EQ(c.Open(&file, &header), 0);
    ASSERT_EQ(c.DescendFile("huge    "), 0);
    EXPECT_EQ(c.SeekLarge(int64_t(big), UVOFileObject::seekBegin), big);
    c.Write("!", 1);
    c.AscendFile();
    ASSERT_EQ(c.DescendFile("after   "), 0);
    c.Write("tail", 4);
  }
  // The same file object is read next, so its mode and position are reset first.
  file.SetFlags(UVOFileObject::modeRead);
  file.SeekLarge(0, UVOFileObject::seekBegin);
  PWBFile c;
  ASSERT_EQ(c.Open(&file, nullptr), 0);
  EXPECT_EQ(c.GetLargeLength(), 16 + big + 1 + 16 + 4);
  // Reaching this record means skipping huge by its full 64-bit length.
  ASSERT_EQ(c.DescendFile("after   "), 0);
  char tail[5] = {};
  EXPECT_EQ(c.Read(tail, 4), 4u);
  EXPECT_STREQ(tail, "tail");
  c.AscendFile();
  c.Seek(0, UVOFileObject::seekBegin);
  ASSERT_EQ(c.DescendFile("huge    "), 0);
  EXPECT_EQ(c.GetLargeLength(), big + 1);
  // GetLength gives the low 32 bits: 5 GiB + 1 becomes 1073741825.
  EXPECT_EQ(c.GetLength(), uint32_t(big + 1));
  EXPECT_EQ(c.SeekLarge(-1, UVOFileObject::seekEnd), big);
  char mark = 0;
  EXPECT_EQ(c.Read(&mark, 1), 1u);
  EXPECT_EQ(mark, '!');
}

}  // namespace
