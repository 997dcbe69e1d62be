/*
 * Checks the ZAF reader and the animation writer on files held in memory. Helpers join records
 * into a header and a stream, ByteFile presents the bytes as a file, and ZAFFile::Open reads as
 * far as the depth asks: 1 stops after the header records, 2 also needs the stream record, 3 goes
 * on to the first frame. Results, content flags and decoded fields are then compared. The writer
 * tests make their calls in order, from Open through WriteHeader and EndHeader to Close, and read
 * the outcome back through ZAFFile.
 */
#include "media/ZAFFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ZAFTestSupport.h"

namespace {

// The terminating zero is left out, so a record built from this holds just the characters.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Stores the low byte first, as the mark FF FE announces: U+3042 becomes 42 30. With mark false
// the same bytes go out bare, and the reader takes them for 8-bit text.
Bytes Utf16(const std::u16string& s, bool mark = true) {
  Bytes out;
  if (mark) out = {0xFF, 0xFE};
  for (char16_t u : s) out.push_back(uint8_t(u)), out.push_back(uint8_t(u >> 8));
  return out;
}

TEST(ZAFFile, HeaderRecordsAtDepthOne) {
  struct Case {
    const char* name;
    Bytes header;
    EErrorCode result;  // 0, 1 or the expected message (compared as text)
    // Expected even when Open fails. Bit 0x1 goes with the file header, 0x2 with preview, 0x4 with
    // image and 0x8 with sound information.
    uint32_t flags;
  } cases[] = {
      {"sound only", Join({Record("FileHdr ", FileHeaderBytes()), Record("SoundInf", SoundInfoBytes())}), 0, 0x9},
      {"image and preview",
       Join({Record("FileHdr ", FileHeaderBytes()), Record("PrevwInf", InfoBytes(LosslessInfo(4, 4, 24))),
             Record("ImageInf", InfoBytes(LosslessInfo(8, 8, 24)))}),
       0, 0x7},
      {"lower version accepted", Join({Record("FileHdr ", FileHeaderBytes(0)), Record("SoundInf", SoundInfoBytes())}),
       0, 0x9},
      {"version one above", Join({Record("FileHdr ", FileHeaderBytes(0x00020101u)), Record("SoundInf", SoundInfoBytes())}),
       EErrorCode("ZAF ファイルバージョンが不正です。"), 0x1},
      {"short file header", Record("FileHdr ", Bytes(19)), EErrorCode("ZAF ファイルヘッダを読み込めませんでした。"), 0},
      {"no file header", Record("SoundInf", SoundInfoBytes()), 1, 0},
      {"short image information counts as missing",
       Join({Record("FileHdr ", FileHeaderBytes()), Record("ImageInf", Bytes(67))}),
       EErrorCode("画像情報ヘッダが見つかりませんでした。"), 0x1},
      {"unknown records skipped",
       Join({Record("FileHdr ", FileHeaderBytes()), Record("unknown ", Bytes(5)), Record("SoundInf", SoundInfoBytes())}),
       0, 0x9},
  };
  for (const Case& c : cases) {
    ByteFile f(ZAFBytes(c.header, {}));
    ZAFFile zaf;
    EErrorCode result = zaf.Open(&f.file, 1);
    if (c.result == 0 || c.result == 1) {
      EXPECT_EQ(result, c.result) << c.name;
    } else {
      // Has to stop the test on 0 or 1, because the next line reads the result as a pointer to
      // text.
      ASSERT_GT(result, 1) << c.name;
      EXPECT_STREQ(reinterpret_cast<const char*>(result), reinterpret_cast<const char*>(c.result)) << c.name;
    }
    // A file header with too high a version has been read and keeps its bit 0x1; one of 19 bytes
    // leaves 0.
    EXPECT_EQ(zaf.contentFlags, c.flags) << c.name;
  }
}

// The same body goes into both text records, so the two fields must decode it alike.
TEST(ZAFFile, TextsAndSequence) {
  struct Case {
    Bytes body;
    std::u16string text;
  } texts[] = {
      {Bytes{0xFF, 0xFE}, u""},
      {Utf16(u"Ab\u3042"), u"Ab\u3042"},
      {Join({Utf16(u"xy"), Bytes{0x41}}), u"xy"},  // an odd last byte is dropped
      {Text("\x89\xE6\x91\x9C plain"), u"\u753B\u50CF plain"},
      {Utf16(u"no mark", false), std::u16string(u"n")},  // 8-bit text that holds zero bytes ends at the first
  };
  for (const Case& c : texts) {
    Bytes sequence;
    // Entries are pairs of frame index and repeat count, 8 bytes each: (3, 2) and (1, 5). The
    // fifth value makes no whole entry and must not raise the count to 3.
    for (uint32_t v : {3u, 2u, 1u, 5u, 0xEEEEEEEEu}) AppendLE32(sequence, v);  // 20 bytes: 2 entries
    ByteFile f(ZAFBytes(Join({Record("FileHdr ", FileHeaderBytes()), Record("SoundInf", SoundInfoBytes()),
                              Record("descript", c.body), Record("cpyright", c.body), Record("Sequence", sequence)}),
                        {}));
    ZAFFile zaf;
    ASSERT_EQ(zaf.Open(&f.file, 1), 0);
    // 0x1 and 0x8 for file header and sound, plus 0x10, 0x20 and 0x80 for the two texts and the
    // sequence.
    EXPECT_EQ(zaf.contentFlags, 0xB9u);
    // The check lets an empty text have a null buffer, from which a u16string must not be built.
    EXPECT_EQ(std::u16string(zaf.descriptionText.GetBuffer() ? zaf.descriptionText.GetBuffer() : u""), c.text);
    EXPECT_EQ(std::u16string(zaf.rightsText.GetBuffer() ? zaf.rightsText.GetBuffer() : u""), c.text);
    uint32_t count = 0;
    const ZAFSequenceEntry* table = zaf.GetSequenceTable(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(table[0].frameIndex, 3u);
    EXPECT_EQ(table[0].repeatCount, 2u);
    EXPECT_EQ(table[1].frameIndex, 1u);
    EXPECT_EQ(table[1].repeatCount, 5u);
    // Opening again starts clean: the next file has no sequence.
    ByteFile g(ZAFBytes(Join({Record("FileHdr ", FileHeaderBytes()), Record("SoundInf", SoundInfoBytes())}), {}));
    ASSERT_EQ(zaf.Open(&g.file, 1), 0);
    // count still holds 2 from the first file, so the 0 below shows that the call writes it even
    // without a table.
    EXPECT_EQ(zaf.GetSequenceTable(&count), nullptr);
    EXPECT_EQ(count, 0u);
    // Locals die in reverse order and g was declared after zaf, so without this call g would be
    // destroyed first.
    zaf.Close();  // before the file it reads goes
  }
}

TEST(ZAFFile, StreamDepths) {
  const Bytes header = Join({Record("FileHdr ", FileHeaderBytes()), Record("ImageInf", InfoBytes(LosslessInfo(2, 2, 8)))});
  Bytes palette = {1, 2, 3, 0, 4, 5, 6, 0};
  const Bytes stream = Join({Record("Preview ", Bytes(3)), Record("Palette ", palette), Record("ImageFrm", Text("frame")),
                             Record("Palette ", Bytes(8, 9))});
  {
    ByteFile f(ZAFBytes(header, stream));
    ZAFFile zaf;
    ASSERT_EQ(zaf.Open(&f.file, 3), 0);
    // 0x1 for the file header, 0x4 for the image information and 0x40 for the palette.
    EXPECT_EQ(zaf.contentFlags, 0x45u);
    EXPECT_EQ(std::memcmp(zaf.palette, palette.data(), 8), 0);
    EXPECT_EQ(zaf.palette[8], 0);  // a short palette leaves zeros; the one after the frame is not read
    char body[6] = {};
    // Depth 3 leaves the reader at the start of the frame's body, so these five bytes are its
    // content.
    EXPECT_EQ(zaf.Read(body, 5), 5u);
    EXPECT_STREQ(body, "frame");
  }
  {
    ByteFile f(ZAFBytes(header, Record("Palette ", palette)));
    ZAFFile zaf;
    // Depth 2 is content with a stream that holds just a palette.
    EXPECT_EQ(zaf.Open(&f.file, 2), 0);
    EXPECT_EQ(zaf.Open(&f.file, 3), 1);  // no frame
  }
  {
    ByteFile f(Join({ContainerHeader(PWBFile::kTypeMedia), Record("Header  ", header)}));
    ZAFFile zaf;
    EXPECT_EQ(zaf.Open(&f.file, 1), 0);
    EXPECT_EQ(zaf.Open(&f.file, 2), 1);  // no stream record
  }
}

// Accepts writes up to a limit of bytes in all.
class LimitedFile : public EMemoryFile {
 public:
  explicit LimitedFile(uint32_t limit) : limit_(limit) { Create(0); }
  // Cuts a write to the room left: with limit 106 and the pointer at 96, a write of 36 bytes
  // stores 10 and returns 10. The pointer is compared first because the subtraction is unsigned
  // and would wrap beyond the limit.
  uint32_t Write(const void* buffer, uint32_t count) override {
    uint32_t n = GetPointer() >= limit_ ? 0 : std::min(count, limit_ - GetPointer());
    return n == 0 ? 0 : EMemoryFile::Write(buffer, n);
  }

 private:
  // Bounds the position, not the sum of the writes, so bytes below it can be rewritten after a
  // seek.
  uint32_t limit_;
};

TEST(ZAFAnimationWriter, HeaderRoundTrip) {
  EMemoryFile out;
  out.Create(0);
  ZAFAnimationWriter writer;
  // Nothing before Open, and no records before the header starts.
  EXPECT_EQ(writer.WriteHeader(1, 0, 3), 1);
  ASSERT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindSound), 0);
  EXPECT_EQ(writer.WriteImageInfo(LosslessInfo(1, 1, 8)), 1);
  ASSERT_EQ(writer.WriteHeader(7, 2, 0), 0);
  EXPECT_EQ(writer.GetGroupLength(), 1u);
  // The header is already under way, so starting it again is refused.
  EXPECT_EQ(writer.WriteHeader(7, 2, 0), 1);
  const ZAFImageInfoHeader preview = LosslessInfo(16, -9, 24, -4);
  const ZAFImageInfoHeader image = LosslessInfo(160, -90, 32, -16, 0x4000001);
  EXPECT_EQ(writer.WritePreviewInfo(preview), 0);
  EXPECT_EQ(writer.WriteImageInfo(image), 0);
  ZAFSoundInfoHeader sound{1, 0x105, -4, 2, 22050, 0, 11, 0, 1, 16};
  EXPECT_EQ(writer.WriteSoundInfo(sound), 0);
  const Bytes rights = Utf16(u"(c)");
  EXPECT_EQ(writer.WriteRightsText(rights.data(), uint32_t(rights.size())), 0);
  const Bytes description = Utf16(u"#title\r\nX\r\n");
  EXPECT_EQ(writer.WriteDescription(description.data(), uint32_t(description.size())), 0);
  const ZAFSequenceEntry sequence[3] = {{0, 3}, {1, 1}, {2, 2}};
  EXPECT_EQ(writer.WriteSequence(sequence, 3), 0);
  // Equals the three entries, not the six showings their repeat counts add up to.
  EXPECT_EQ(writer.GetFileHeader().frameCount, 3u);
  EXPECT_EQ(writer.GetFileHeader().contentFlags, 0x101u);
  // Ends the header for good: a second call and a late record both return 1.
  EXPECT_EQ(writer.EndHeader(), 0);
  EXPECT_EQ(writer.EndHeader(), 1);
  EXPECT_EQ(writer.WriteSequence(sequence, 3), 1);
  writer.Close();
  EXPECT_EQ(writer.GetState(), 0);

  // The same memory file is read back, so its pointer goes to the start first.
  out.Seek(0, 0);
  ZAFFile zaf;
  ASSERT_EQ(zaf.Open(&out, 1), 0);
  EXPECT_EQ(zaf.GetFileHeader().typeId, PWBFile::kTypeMedia);
  // A finished file keeps the first 32 characters of the type text.
  EXPECT_EQ(std::string(zaf.GetFileHeader().typeText), std::string("Kinetic Encoded Lapped Orthogonal Sound data").substr(0, 32));
  // The record bits seen in the tests above, except 0x40, since no palette was written.
  EXPECT_EQ(zaf.contentFlags, 0xBFu);
  EXPECT_EQ(zaf.fileHeader.version, 0x00020100u);
  EXPECT_EQ(zaf.fileHeader.keyFrameInterval, 7u);
  Bytes a = InfoBytes(zaf.imageInfo), b = InfoBytes(image);
  EXPECT_EQ(a, b);
  EXPECT_EQ(InfoBytes(zaf.previewInfo), InfoBytes(preview));
  EXPECT_EQ(zaf.soundInfo.frequency, 22050u);
  EXPECT_EQ(zaf.soundInfo.transformation, 0x105u);
  EXPECT_EQ(std::u16string(zaf.rightsText.GetBuffer()), u"(c)");
  EXPECT_EQ(std::u16string(zaf.descriptionText.GetBuffer()), u"#title\r\nX\r\n");
  uint32_t count;
  const ZAFSequenceEntry* table = zaf.GetSequenceTable(&count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(table[2].frameIndex, 2u);
  EXPECT_EQ(table[2].repeatCount, 2u);
}

TEST(ZAFAnimationWriter, ShortWritesFail) {
  // Room for the container header and the head of "Header  " but not the whole file header.
  LimitedFile out(64 + 16 + 16 + 10);
  ZAFAnimationWriter writer;
  ASSERT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindImage), 0);
  // The file header record takes 16 + 20 bytes, but only 26 are left after the first 80.
  EXPECT_EQ(writer.WriteHeader(1, 0, 3), 1);

  // The file header record (36) fits here, then the image record's head (16) and 30 bytes of a
  // body that needs at least 68.
  LimitedFile later(64 + 16 + 36 + 16 + 30);
  ASSERT_EQ(writer.Open(&later, ZAFAnimationWriter::kKindImage), 0);
  ASSERT_EQ(writer.WriteHeader(1, 0, 3), 0);
  EXPECT_EQ(writer.WriteImageInfo(LosslessInfo(1, 1, 8)), 1);
  // A record that failed to be written must not be flagged as present.
  EXPECT_EQ(writer.GetFileHeader().contentFlags, 0u);

  EMemoryFile readOnly;
  const uint8_t nothing[1] = {};
  readOnly.Open(nothing, 0);
  EXPECT_NE(writer.Open(&readOnly, 0), 0);
}

}  // namespace
