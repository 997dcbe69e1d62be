// Binary reads and writes of Integers, Reals and Strings.
#include <cstring>
#include <string>

#include "FileTestSupport.h"

namespace {

using FileBinary = FileFixture;

// Taking ints lets a case list values such as 0xFE without a narrowing error. Zero values are kept
// as real bytes, because the string grows by push_back and not from a C string.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(char(uint8_t(v)));
  return out;
}

// Copies the host's own memory form, so the expected bytes are little-endian only on a
// little-endian machine.
std::string DoubleBytes(double v) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &v, 8);
  return out;
}
std::string FloatBytes(float v) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &v, 4);
  return out;
}

// The value comes from a function pointer, so each object is made only when its case runs. The
// length of bytes doubles as the expected return of Write.
struct WriteCase {
  const char* what;
  QVTObject* (*make)();
  int32_t size;
  int32_t encoding;
  std::string bytes;
};

// The sizes follow a pattern per type. An Integer takes 4 bytes for size 0 or below, is
// sign-extended past 4 and stops at 8, so -2 with size 12 gives FE and seven FF. A Real gives
// nothing for size 2, a single for 4 and 7, and a double for 0 and 9. Text is cut at the byte
// count, even inside a character, and is not padded.
TEST_F(FileBinary, WritesGiveTheLittleEndianForms) {
  const WriteCase cases[] = {
      {"int -2 size 2", [] { return static_cast<QVTObject*>(Int(-2)); }, 2, 0, Bytes({0xFE, 0xFF})},
      {"int -2 size 12", [] { return static_cast<QVTObject*>(Int(-2)); }, 12, 0,
       std::string(1, '\xFE') + std::string(7, '\xFF')},
      {"int size 0", [] { return static_cast<QVTObject*>(Int(0x01020304)); }, 0, 0, Bytes({4, 3, 2, 1})},
      {"int size -5", [] { return static_cast<QVTObject*>(Int(0x7F)); }, -5, 0, Bytes({0x7F, 0, 0, 0})},
      {"int positive size 6", [] { return static_cast<QVTObject*>(Int(0x7FFFFFFF)); }, 6, 0,
       Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0})},
      {"real size 2", [] { return static_cast<QVTObject*>(new QVTReal(1.5)); }, 2, 0, ""},
      {"real size 4", [] { return static_cast<QVTObject*>(new QVTReal(1.5)); }, 4, 0, FloatBytes(1.5f)},
      {"real size 7", [] { return static_cast<QVTObject*>(new QVTReal(-0.1)); }, 7, 0, FloatBytes(-0.1f)},
      {"real huge size 4", [] { return static_cast<QVTObject*>(new QVTReal(1e300)); }, 4, 0,
       FloatBytes(__builtin_inff())},
      {"real size 0", [] { return static_cast<QVTObject*>(new QVTReal(-0.1)); }, 0, 0, DoubleBytes(-0.1)},
      {"real size 9", [] { return static_cast<QVTObject*>(new QVTReal(2.0)); }, 9, 0, DoubleBytes(2.0)},
      {"sjis text", [] { return static_cast<QVTObject*>(Str(u"aあ")); }, 0, 0, Bytes({'a', 0x82, 0xA0})},
      {"sjis text size 2", [] { return static_cast<QVTObject*>(Str(u"aあ")); }, 2, 0, Bytes({'a', 0x82})},
      {"sjis text size 9", [] { return static_cast<QVTObject*>(Str(u"aあ")); }, 9, 0, Bytes({'a', 0x82, 0xA0})},
      {"utf-8 text", [] { return static_cast<QVTObject*>(Str(u"あ")); }, 0, 1, Bytes({0xE3, 0x81, 0x82})},
      {"utf-16 text", [] { return static_cast<QVTObject*>(Str(u"aあ")); }, 0, -1, Bytes({'a', 0, 0x42, 0x30})},
      {"utf-16 text size 3", [] { return static_cast<QVTObject*>(Str(u"aあ")); }, 3, -1, Bytes({'a', 0, 0x42})},
      {"empty text", [] { return static_cast<QVTObject*>(Str(u"")); }, 0, 0, ""},
      {"other type", [] { return static_cast<QVTObject*>(new QVTFile); }, 0, 0, ""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    QVTFile file;
    // Every case reuses this name, so a shorter result passes only if the longer content of an
    // earlier case is gone.
    ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"bin.dat"), Int(0x5)}), 0);
    file.SetEncoding(c.encoding);
    // The result counts bytes, not characters: the two-character text gives 3 in Shift_JIS and 4
    // in UTF-16.
    EXPECT_EQ(CallInteger(&file, u"Write", {c.make(), Int(c.size)}), int32_t(c.bytes.size()));
    file.CloseFile();
    EXPECT_EQ(testsupport::ReadWholeFile(Saved("bin.dat")), c.bytes);
  }
}

TEST_F(FileBinary, ReadsTakeTheirSizesAndLeaveShortReadsAlone) {
  testsupport::WriteWholeFile(Disk("data/in.dat"), Bytes({0xFE, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"in.dat")}), 0);
  // Starting with all bits set shows that a two-byte read clears the upper half.
  QVTInteger number(-1);
  // Two bytes fill only the low half; the rest is zero.
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&number), Int(2)}), 2);
  // Reading does not sign-extend: FE FF becomes 65534, not -2.
  EXPECT_EQ(number.value, 0xFFFE);
  // Eight bytes keep the low 32 bits.
  file.GetFile()->Seek(0, 0);
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&number), Int(20)}), 8);
  EXPECT_EQ(uint32_t(number.value), 0x0201FFFEu);
  // All eight bytes are consumed, though only four reach the value.
  EXPECT_EQ(file.GetFilePointer(), 8);
  file.GetFile()->Seek(0, 0);
  // Without a size an Integer takes 4 bytes, which leaves the position at 4 for the Real checks.
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&number)}), 4);
  EXPECT_EQ(uint32_t(number.value), 0x0201FFFEu);
  // Real: 1 to 3 bytes read nothing; a read cut short by the end keeps the old value.
  QVTReal real(9.5);
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&real), Int(3)}), 0);
  EXPECT_EQ(file.GetFilePointer(), 4);
  // A Real wants 8 bytes by default, but only 6 of the 10 remain. They are consumed and counted
  // all the same.
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&real)}), 6);
  EXPECT_EQ(real.value, 9.5);
  // String: exactly the bytes read, decoded.
  file.GetFile()->Seek(2, 0);
  QVTString text(u"old");
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&text), Int(3)}), 3);
  EXPECT_EQ(Units(text.text), u"\x01\x02\x03");
  // The huge size is limited to the 5 bytes left after position 5.
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&text), Int(0x7FFFFFFF)}), 5);
  EXPECT_EQ(Units(text.text), u"\x04\x05\x06\x07\x08");
  // Unlike the short Real read, an empty String read replaces the old value.
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&text), Int(0)}), 0);
  EXPECT_EQ(Units(text.text), u"");
  // Raw UTF-16: whole units only.
  file.SetEncoding(kFileEncodingUtf16);
  file.GetFile()->Seek(2, 0);
  // The odd fifth byte is left out of the count, and 01 02 forms the unit 0x0201.
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&text), Int(5)}), 4);
  EXPECT_EQ(Units(text.text), u"\u0201\u0403");
  QVTFile other;
  // A target that is no Integer, Real or String gets nothing.
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&other), Int(4)}), 0);
}

TEST_F(FileBinary, ValuesWrittenReadBackUnchanged) {
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"round.dat"), Int(0x7)}), 0);
  EXPECT_EQ(CallInteger(&file, u"Write", {Int(-123456)}), 4);
  EXPECT_EQ(CallInteger(&file, u"Write", {new QVTReal(-1.0 / 3.0)}), 8);
  // 0.75 is exact in single precision, so the equality check below holds after the narrowing.
  EXPECT_EQ(CallInteger(&file, u"Write", {new QVTReal(0.75), Int(4)}), 4);
  EXPECT_EQ(CallInteger(&file, u"Write", {Str(u"表示")}), 4);
  // Reads and writes share one position, so it must go back to the start first.
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(0)}), 0);
  QVTInteger number;
  QVTReal real, single;
  QVTString text;
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&number)}), 4);
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&real)}), 8);
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&single), Int(4)}), 4);
  // No length is stored with the text, so the reader must pass the 4 bytes itself.
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&text), Int(4)}), 4);
  EXPECT_EQ(number.value, -123456);
  EXPECT_EQ(real.value, -1.0 / 3.0);
  EXPECT_EQ(single.value, 0.75);
  EXPECT_EQ(Units(text.text), u"表示");
  // Without the write flag nothing is written.
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"round.dat")}), 0);
  EXPECT_EQ(CallInteger(&file, u"Write", {Int(1)}), 0);
  // 4 + 8 + 4 + 4 bytes from the first part remain, so reopening did not cut the file either.
  EXPECT_EQ(CallInteger(&file, u"GetLength", {}), 20);
}

}  // namespace
