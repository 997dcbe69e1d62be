// A File's stored form, its copies, its operators and its dumps.
#include <string>

#include "FileTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Array.h"
#include "script/machine/ValueTypes.h"

namespace {

using FileState = FileFixture;

// The length is passed along because the stored bytes contain zeros, at which a plain C string
// would end.
std::string Stored(EMemoryFile& memory) {
  return std::string(reinterpret_cast<const char*>(memory.GetBuffer()), memory.GetLength());
}

// The stored form is the name's length in UTF-16 units, the units, then flags, encoding and
// position as 32-bit words, low byte first. For "in.txt" that is 4 + 12 + 12 = 28 bytes. A closed
// File stores the same form with an empty name, which leaves four zero words, 16 bytes.
TEST_F(FileState, SaveWritesNameFlagsEncodingAndPosition) {
  testsupport::WriteWholeFile(Disk("data/in.txt"), "0123456789");
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"in.txt")}), 0);
  file.SetEncoding(kFileEncodingUtf16);
  // Position 7 is neither the start nor the end of the ten bytes, so the last word can only come
  // from the real position.
  file.GetFile()->Seek(7, 0);
  EMemoryFile memory;
  ASSERT_EQ(memory.Create(0), ErrSuccess);
  ASSERT_EQ(Text(file.Save(&memory, ctx)), "");
  // The lengths 16 and 12 are given because the literals hold zero bytes and would otherwise be
  // cut at the first one. UTF-16 shows up as -1, four FF bytes.
  const std::string expected =
      std::string("\x06\0\0\0i\0n\0.\0t\0x\0t\0", 16) + std::string("\x12\0\0\0\xFF\xFF\xFF\xFF\x07\0\0\0", 12);
  EXPECT_EQ(Stored(memory), expected);

  QVTFile closed;
  EMemoryFile empty;
  ASSERT_EQ(empty.Create(0), ErrSuccess);
  ASSERT_EQ(Text(closed.Save(&empty, ctx)), "");
  EXPECT_EQ(Stored(empty), std::string(16, '\0'));
}

// The File is opened with 0x7 and comes back with 0x6: the create bit 0x1 is gone and the line
// already written survives.
TEST_F(FileState, LoadReopensWithoutTheCreateFlag) {
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"log.txt"), Int(0x7)}), 0);
  CallInteger(&file, u"SetCharacterEncoding", {Str(u"utf-8")});
  CallInteger(&file, u"WriteText", {Str(u"kept line")});
  EMemoryFile memory;
  ASSERT_EQ(memory.Create(0), ErrSuccess);
  ASSERT_EQ(Text(file.Save(&memory, ctx)), "");
  file.CloseFile();

  // Save left the position at the end of the memory file, so Load would find nothing without this
  // rewind.
  memory.Seek(0, 0);
  QVTFile restored;
  ASSERT_EQ(Text(restored.Load(&memory, ctx)), "");
  ASSERT_TRUE(restored.IsOpen());
  EXPECT_EQ(Units(restored.GetName()), u"log.txt");
  EXPECT_EQ(restored.GetOpenFlags(), 0x6u);
  EXPECT_EQ(restored.GetEncoding(), 1);
  // "kept line" has 9 bytes and its CR LF adds 2, so the next write starts at 11, right behind the
  // first line.
  EXPECT_EQ(restored.GetFilePointer(), 11);
  CallInteger(&restored, u"WriteText", {Str(u"more")});
  restored.CloseFile();
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("log.txt")), "kept line\r\nmore\r\n");
}

// Builds the form that Save writes without using a File, so that a case can hold names, flags and
// encodings that no File would have saved.
std::string StoredFile(const std::u16string& name, uint32_t flags, uint32_t encoding, uint32_t position) {
  std::string out;
  auto put = [&](uint32_t v) {
    // The low byte goes first: 0x12 becomes 12 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
  };
  put(uint32_t(name.size()));
  for (char16_t c : name) {
    out.push_back(char(uint8_t(c)));
    out.push_back(char(uint8_t(c >> 8)));
  }
  put(flags);
  put(encoding);
  put(position);
  return out;
}

// Load separates two kinds of trouble. Data that is cut short or has an impossible length gives an
// error text. A sound record whose file cannot be opened loads without error and leaves the File
// closed.
TEST_F(FileState, LoadKeepsTheOpeningRulesAndRejectsCutData) {
  testsupport::WriteWholeFile(Disk("victim.txt"), "outside");
  testsupport::WriteWholeFile(Disk("data/in.txt"), "abc");
  // The whole record for "in.txt" has 28 bytes. Cut to 20 it ends after the flags, and cut to 9 it
  // ends inside the third character of the name. The huge name claims 0x7FFFFFFF characters, so
  // the length must be checked against the data that is there.
  struct Case {
    const char* what;
    std::string stored;
    bool ok;
    bool open;
    int32_t encoding;
  } cases[] = {
      {"readable", StoredFile(u"in.txt", 0x12, 3, 2), true, true, 3},
      {"bad encoding", StoredFile(u"in.txt", 0x12, 77, 0), true, true, 0},
      {"missing file", StoredFile(u"gone.txt", 0x12, 0, 0), true, false, 0},
      {"closed", StoredFile(u"", 0, 0, 0), true, false, 0},
      // A name that climbs out is written only inside the save directory.
      {"escaping write", StoredFile(u"../victim.txt", 0x7, 0, 0), true, false, 0},
      // The plain name beside the current folder is not a place to write to.
      {"plain-name write", StoredFile(u"victim.txt", 0x6, 0, 0), true, false, 0},
      {"cut words", StoredFile(u"in.txt", 0x12, 0, 0).substr(0, 20), false, false, 0},
      {"cut name", StoredFile(u"in.txt", 0x12, 0, 0).substr(0, 9), false, false, 0},
      {"huge name", StoredFile(u"in.txt", 0x12, 0, 0).replace(0, 4, "\xFF\xFF\xFF\x7F"), false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EMemoryFile memory;
    ASSERT_EQ(memory.Open(c.stored.data(), uint32_t(c.stored.size())), ErrSuccess);
    testsupport::WriteWholeFile(Disk("data/other.txt"), "x");
    QVTFile file;
    // The File is already open on another file, so the closed cases prove that Load drops the old
    // file even when it fails.
    ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"other.txt")}), 0);
    EXPECT_EQ(Text(file.Load(&memory, ctx)).empty(), c.ok);
    EXPECT_EQ(file.IsOpen(), c.open);
    if (c.open) {
      EXPECT_EQ(file.GetEncoding(), c.encoding);
    } else {
      EXPECT_EQ(file.GetOpenFlags(), 0u);
    }
  }
  // Neither writing case, "../victim.txt" nor the plain "victim.txt", may have changed this file.
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("victim.txt")), "outside");
  // The readable case's position came back.
  EMemoryFile memory;
  // The loop checks only the encoding of the readable case, so its position is checked here with a
  // record of its own.
  const std::string stored = StoredFile(u"in.txt", 0x12, 0, 2);
  ASSERT_EQ(memory.Open(stored.data(), uint32_t(stored.size())), ErrSuccess);
  QVTFile file;
  ASSERT_EQ(Text(file.Load(&memory, ctx)), "");
  EXPECT_EQ(file.GetFilePointer(), 2);
}

TEST_F(FileState, DuplicateCopiesTheOpenFileAndItsSettings) {
  testsupport::WriteWholeFile(Disk("data/dup.txt"), "line one\nline two\n");
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"dup.txt")}), 0);
  CallInteger(&file, u"SetCharacterEncoding", {Str(u"euc-jp")});
  QVTString line;
  // The first line is read before copying, so the original stands at "line two" when the copy is
  // made.
  CallInteger(&file, u"ReadText", {new DoubleReference(&line)});
  QVTObject* copy = file.Duplicate();
  ASSERT_NE(copy, nullptr);
  auto* other = static_cast<QVTFile*>(copy);
  ASSERT_TRUE(other->IsOpen());
  EXPECT_EQ(Units(other->GetName()), u"dup.txt");
  EXPECT_EQ(other->GetOpenFlags(), 0x12u);
  EXPECT_EQ(other->GetEncoding(), 3);
  EXPECT_EQ(CallInteger(other, u"ReadText", {new DoubleReference(&line)}), 0);
  // The test asks only that the copy can read some text. It does not fix the position at which a
  // copy starts.
  EXPECT_FALSE(Units(line.text).empty());
  delete copy;
  // The original keeps working after its copy is gone.
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  // The copy has read a line and is gone, yet the original still gives its second line. So neither
  // the copy's position nor its deletion reaches the original.
  EXPECT_EQ(Units(line.text), u"line two");

  QVTFile closed;
  closed.SetEncoding(2);
  QVTObject* closedCopy = closed.Duplicate();
  EXPECT_FALSE(static_cast<QVTFile*>(closedCopy)->IsOpen());
  EXPECT_EQ(Units(static_cast<QVTFile*>(closedCopy)->GetName()), u"");
  EXPECT_EQ(std::u16string(closedCopy->GetTypeName()), u"File");
  delete closedCopy;
}

// The operators treat the File as its position: assignment seeks, comparison reads it. Addition is
// different, as it writes the operand as a line of text.
TEST_F(FileState, OperatorsMoveWriteAndCompareThePosition) {
  testsupport::WriteWholeFile(Saved("ops.txt"), "0123456789abcdef");
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"ops.txt"), Int(0x6)}), 0);
  ASSERT_EQ(Text(file.Move(ctx, Int(10))), "");
  EXPECT_EQ(file.GetFilePointer(), 10);
  QVTString text(u"x");
  EXPECT_EQ(Text(file.Move(ctx, &text)), "定義されていない File 型への代入操作です。");
  EXPECT_EQ(Text(file.Move(ctx, nullptr)), "代入元のオブジェクトが存在しません。");
  DoubleReference unbound;
  EXPECT_EQ(Text(file.Move(ctx, &unbound)), "代入元のオブジェクトが存在しません。");

  // 7 is neither -1 nor 0, the two answers Compare gives, so an unwritten result is noticed.
  int32_t truth = 7;
  QVTInteger ten(10), eleven(11);
  // The position is 10: equal to 10 gives -1, at least 11 gives 0, less than 11 gives -1.
  ASSERT_EQ(Text(file.Compare(ctx, &truth, qvtCompareEqual, &ten)), "");
  EXPECT_EQ(truth, -1);
  ASSERT_EQ(Text(file.Compare(ctx, &truth, qvtCompareGreaterEqual, &eleven)), "");
  EXPECT_EQ(truth, 0);
  ASSERT_EQ(Text(file.Compare(ctx, &truth, qvtCompareLess, &eleven)), "");
  EXPECT_EQ(truth, -1);
  EXPECT_EQ(Text(file.Compare(ctx, &truth, qvtCompareEqual, &text)), "File 型の定義されていない比較です。");

  // An Integer assigned from a File takes its position.
  QVTInteger position(0);
  ASSERT_EQ(Text(position.Move(ctx, new DoubleReference(&file))), "");
  EXPECT_EQ(position.value, 10);

  // The 5 is written as text with its CR LF at position 10, three bytes, so the position becomes
  // 13.
  ASSERT_EQ(Text(file.Operate(ctx, qvtOperatorAdd, Int(5))), "");
  EXPECT_EQ(file.GetFilePointer(), 13);
  EXPECT_EQ(Text(file.Operate(ctx, qvtOperatorSubtract, &ten)), "File 型の定義されていない演算子です。");
  EXPECT_EQ(Text(file.Operate(ctx, qvtOperatorAdd, nullptr)), "File 型への演算オブジェクトが存在しません。");

  ASSERT_EQ(Text(file.UnaryOperate(ctx, qvtUnaryLogicalNot)), "");
  // The File cannot turn into a number itself, so the operator leaves its result as a replacement
  // object. Whoever takes it has to delete it.
  QVTObject* notResult = file.TakeReplacement();
  ASSERT_NE(notResult, nullptr);
  EXPECT_EQ(static_cast<QVTInteger*>(notResult)->value, 0);
  delete notResult;
  // At 13 of 16 bytes the logical not gave 0. At the end it gives -1, so the operator is a test
  // for the end of the file.
  file.GetFile()->Seek(0, 2);
  ASSERT_EQ(Text(file.UnaryOperate(ctx, qvtUnaryLogicalNot)), "");
  notResult = file.TakeReplacement();
  EXPECT_EQ(static_cast<QVTInteger*>(notResult)->value, -1);
  delete notResult;
  EXPECT_EQ(Text(file.UnaryOperate(ctx, qvtUnaryMinus)), "File 型の定義されていない単項演算子です。");
  file.CloseFile();
  // "5" and its CR LF replaced the three bytes "abc". The rest, "def", is untouched and the length
  // is still 16.
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("ops.txt")), "01234567895\r\ndef");

  // Closed: the position is 0, and the not is true.
  ASSERT_EQ(Text(file.Move(ctx, Int(3))), "");
  QVTInteger zero(0);
  ASSERT_EQ(Text(file.Compare(ctx, &truth, qvtCompareEqual, &zero)), "");
  EXPECT_EQ(truth, -1);
}

// ReadFileLine returns whether the object is a File at all. The outcome of the read comes through
// result and error, so a true return is not yet a line read.
TEST_F(FileState, TheMachineReachesTheEndTestTheLineReaderAndTheConstructor) {
  testsupport::WriteWholeFile(Disk("data/hook.txt"), "first\r\nsecond");
  QVTFile file;
  // A File counts as true in a condition when it is closed or at its end.
  EXPECT_EQ(TestObjectTruth(&file), kTruthTrue);
  QVTString target(u"kept");
  // result and error start with values that the call does not produce here, so the checks show
  // that both were written.
  int32_t result = 7;
  const char* error = "unset";
  ASSERT_TRUE(ReadFileLine(&file, &target, &result, &error));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(Units(target.text), u"kept");

  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"hook.txt")}), 0);
  EXPECT_EQ(TestObjectTruth(&file), kTruthFalse);
  DoubleReference toFile(&file);
  // The condition looks through a reference to the File behind it.
  EXPECT_EQ(TestObjectTruth(&toFile), kTruthFalse);
  ASSERT_TRUE(ReadFileLine(&file, &target, &result, &error));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Units(target.text), u"first");
  ASSERT_TRUE(ReadFileLine(&file, &target, &result, &error));
  EXPECT_EQ(Units(target.text), u"second");
  // "second" has no line end. Reading it reaches the end of the file, and the File turns true at
  // once, without a further failed read.
  EXPECT_EQ(TestObjectTruth(&file), kTruthTrue);
  // Reading at the end gives the empty text.
  ASSERT_TRUE(ReadFileLine(&file, &target, &result, &error));
  // At the end of an open file the result is 0 and the target is emptied. A closed File gives 1
  // and leaves the target alone.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Units(target.text), u"");
  QVTArray array;
  // An Array cannot take a line. The call still returns true, because the first object is a File,
  // and reports the trouble through error.
  ASSERT_TRUE(ReadFileLine(&file, &array, &result, &error));
  EXPECT_STREQ(error, "不正な型変換です。");

  QVTInteger notAFile(3);
  EXPECT_FALSE(ReadFileLine(&notAFile, &target, &result, &error));
  EXPECT_EQ(TestObjectTruth(&array), kTruthNoCondition);

  // Scripts and saved objects make Files by class name.
  QVTObject* made = ctx->CreateClassObject(qvtObjectOther, u"File", nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::u16string(made->GetTypeName()), u"File");
  EXPECT_FALSE(SafeCast<QVTFile>(made)->IsOpen());
  delete made;
}

// The three lines end with CR LF, with LF and with the end of the file. Each comes back without
// its line end.
TEST_F(FileState, StringsTakeAndAppendTheNextLineOfAFile) {
  testsupport::WriteWholeFile(Disk("data/words.txt"), "alpha\r\nbeta\ngamma");
  QVTFile file;
  QVTString text(u"kept");
  // Not open: the assignment succeeds and the text stays.
  ASSERT_EQ(Text(text.Move(ctx, new DoubleReference(&file))), "");
  EXPECT_EQ(Units(text.text), u"kept");
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"words.txt")}), 0);
  ASSERT_EQ(Text(text.Move(ctx, new DoubleReference(&file))), "");
  EXPECT_EQ(Units(text.text), u"alpha");
  ASSERT_EQ(Text(text.Operate(ctx, qvtOperatorAdd, new DoubleReference(&file))), "");
  EXPECT_EQ(Units(text.text), u"alphabeta");
  DoubleReference toFile(&file);
  // The refused subtraction must not use up a line: the addition after it still appends "gamma".
  EXPECT_EQ(Text(text.Operate(ctx, qvtOperatorSubtract, &toFile)), "定義されていない String 型の演算です。");
  ASSERT_EQ(Text(text.Operate(ctx, qvtOperatorAdd, new DoubleReference(&file))), "");
  EXPECT_EQ(Units(text.text), u"alphabetagamma");
  // At the end the assigned text becomes empty.
  ASSERT_EQ(Text(text.Move(ctx, new DoubleReference(&file))), "");
  EXPECT_EQ(Units(text.text), u"");
  QVTArray array;
  EXPECT_EQ(Text(text.Move(ctx, &array)), "定義されていない String 型への代入操作です。");
}

// A closed File dumps as nothing and an open one as its name. DumpObject writes the dump of
// another object into the File.
TEST_F(FileState, DumpsShowTheNameAndWriteObjectDumps) {
  QVTFile file;
  EXPECT_EQ(Dumped(&file), "");
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"ダンプ.txt"), Int(0x5)}), 0);
  EXPECT_EQ(Dumped(&file), "filename = ダンプ.txt");
  EXPECT_EQ(CallInteger(&file, u"DumpObject", {Int(42)}), 0);
  EXPECT_EQ(CallInteger(&file, u"DumpObject", {Str(u"ab")}), 0);
  file.CloseFile();
  // The two dumps stand directly behind each other, "42" and then "length = 2, \"ab\"": DumpObject
  // adds no line end or separator.
  EXPECT_EQ(testsupport::ReadWholeFile(Saved(reinterpret_cast<const char*>(u8"ダンプ.txt"))),
            std::string("42length = 2, \"ab\""));
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"ダンプ.txt")}), 0);
  // The File was reopened without a mode and so cannot be written. DumpObject answers 1 and raises
  // no error.
  EXPECT_EQ(CallInteger(&file, u"DumpObject", {Int(42)}), 1);
}

}  // namespace
