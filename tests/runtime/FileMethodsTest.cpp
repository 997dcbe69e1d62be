// The File class's method table, its argument checks and the answers of the save-file methods.
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "script/machine/Array.h"

namespace {

using FileMethods = FileFixture;

// This text says that the number of arguments does not match. Too few and too many arguments give
// the same text.
const char kCountText[] = "関数の引数の数が一致しません。";

// A name's place in the list is the number the lookup must return, from Open at 0 to FindFile at
// 23. Putting a new name in the middle would shift the numbers of those after it.
TEST_F(FileMethods, NamesKeepTheirNumbersAndUnknownNamesFail) {
  const char16_t* names[] = {
      u"Open",
      u"Close",
      u"GetCharacterEncoding",
      u"SetCharacterEncoding",
      u"IsEndOfFile",
      u"SetEndOfFile",
      u"GetLength",
      u"GetPosition",
      u"Seek",
      u"ReadText",
      u"WriteText",
      u"Read",
      u"Write",
      u"LoadContextTitle",
      u"LoadObject",
      u"LoadContext",
      u"SaveThumbnailImage",
      u"SaveObject",
      u"SaveContext",
      u"DumpObject",
      u"DumpContext",
      u"IsExisting",
      u"Rename",
      u"FindFile",
  };
  QVTFile file;
  for (int32_t i = 0; i < int32_t(std::size(names)); ++i) {
    // -5 is outside 0 to 23, so a lookup that succeeds without writing index fails the check
    // below.
    int32_t index = -5;
    EXPECT_EQ(Text(file.GetMemberFunctionIndex(ctx, &index, names[i])), "");
    EXPECT_EQ(index, i);
  }
  int32_t index = 0;
  // Method names are matched with case, unlike the interface names that GetInterface takes: "Open"
  // is number 0, but "open" is unknown.
  EXPECT_EQ(Text(file.GetMemberFunctionIndex(ctx, &index, u"open")), "定義されていない File メンバ関数です。");
  EXPECT_EQ(Text(file.GetMemberFunctionIndex(ctx, &index, u"Length")), "定義されていない File メンバ関数です。");
  // The list holds a reference to the File as its object, as a real call would. It stays with the
  // test across the three failing calls and is deleted here afterwards.
  QVTElementArray* list = List({new DoubleReference(&file)});
  // 24 is the first number past FindFile at 23, -1 lies just below Open, and 1000 is far outside.
  for (int32_t bad : {24, -1, 1000}) {
    EXPECT_EQ(Text(file.CallMemberFunction(ctx, bad, list)), "定義されていない File メンバ関数の呼び出しです。");
  }
  delete list;
  // A refused call must leave nothing on the value stack.
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
}

// One call with a wrong number of arguments. The object itself is not counted, so {Open, 0} is a
// call with no name.
struct CountCase {
  const char16_t* method;
  int32_t extra;  // arguments after the object itself
};

// The rows sit just outside what a method takes. Open needs a name and may take a mode, so 0 and 3
// are refused; Close takes nothing, so 1 is already too many. When a method gains an optional
// argument, its upper row has to move up by one.
TEST_F(FileMethods, ArgumentCountsOutsideTheRangeFail) {
  const CountCase cases[] = {
      {u"Open", 0},
      {u"Open", 3},
      {u"Close", 1},
      {u"GetCharacterEncoding", 1},
      {u"SetCharacterEncoding", 0},
      {u"SetCharacterEncoding", 2},
      {u"IsEndOfFile", 1},
      {u"SetEndOfFile", 0},
      {u"SetEndOfFile", 2},
      {u"GetLength", 1},
      {u"GetPosition", 1},
      {u"Seek", 0},
      {u"Seek", 3},
      {u"ReadText", 0},
      {u"ReadText", 2},
      {u"WriteText", 2},
      {u"Read", 0},
      {u"Read", 3},
      {u"Write", 3},
      {u"LoadContextTitle", 0},
      {u"LoadObject", 2},
      {u"LoadContext", 1},
      {u"SaveThumbnailImage", 0},
      {u"SaveThumbnailImage", 4},
      {u"SaveObject", 3},
      {u"SaveContext", 2},
      {u"DumpObject", 0},
      {u"DumpContext", 1},
      {u"IsExisting", 0},
      {u"IsExisting", 2},
      {u"Rename", 0},
      {u"Rename", 3},
      {u"FindFile", 0},
      {u"FindFile", 3},
  };
  for (const CountCase& c : cases) {
    // A fresh File and a null result for each row keep one case from hiding the failure of
    // another. After the error, result must still be null.
    QVTFile file;
    QVTObject* result = nullptr;
    std::string error;
    // The length of a braced list is fixed when the code is compiled, so a count known only at run
    // time needs one branch per length. The default branch serves the count 4, used by
    // SaveThumbnailImage.
    switch (c.extra) {
      case 0:
        error = Call(&file, c.method, {}, &result);
        break;
      case 1:
        error = Call(&file, c.method, {Int(0)}, &result);
        break;
      case 2:
        error = Call(&file, c.method, {Int(0), Int(0)}, &result);
        break;
      case 3:
        error = Call(&file, c.method, {Int(0), Int(0), Int(0)}, &result);
        break;
      default:
        error = Call(&file, c.method, {Int(0), Int(0), Int(0), Int(0)}, &result);
        break;
    }
    EXPECT_EQ(error, kCountText) << std::string(c.method, c.method + std::char_traits<char16_t>::length(c.method))
                                 << " with " << c.extra;
    EXPECT_EQ(result, nullptr);
  }
}

// The File is closed throughout, so these messages show that argument types are checked before the
// open state matters. The text names the type that was expected, string or integer, and not the
// one that was passed.
TEST_F(FileMethods, WrongArgumentTypesGiveTheMachinesMessages) {
  QVTFile file;
  std::string error;
  CallInteger(&file, u"Open", {new QVTArray}, &error);
  EXPECT_EQ(error, "文字列型引数に不正な型のオブジェクトが渡されました。");
  // The name is valid here, so the error must come from the second argument, the mode.
  CallInteger(&file, u"Open", {Str(u"x.txt"), new QVTArray}, &error);
  EXPECT_EQ(error, "整数型引数に不正な型のオブジェクトが渡されました。");
  CallInteger(&file, u"Seek", {new QVTArray}, &error);
  EXPECT_EQ(error, "整数型引数に不正な型のオブジェクトが渡されました。");
  // The Integer 0 would be an odd target for Read, yet the message is about the count: its type is
  // reported first.
  CallInteger(&file, u"Read", {Int(0), new QVTArray}, &error);
  EXPECT_EQ(error, "整数型引数に不正な型のオブジェクトが渡されました。");
  CallInteger(&file, u"Rename", {Str(u"a"), new QVTArray}, &error);
  EXPECT_EQ(error, "文字列型引数に不正な型のオブジェクトが渡されました。");
  // The first Array is a fitting target, so the message is about the second one, given where the
  // pattern belongs.
  CallInteger(&file, u"FindFile", {new QVTArray, new QVTArray}, &error);
  EXPECT_EQ(error, "文字列型引数に不正な型のオブジェクトが渡されました。");
}

// These texts belong to the File methods and differ from the type messages above. The methods that
// read share one text, the two that write share another, and the object savers share a third.
TEST_F(FileMethods, MissingRequiredObjectsHaveTheirOwnTexts) {
  struct Case {
    const char16_t* method;
    const char* text;
  } cases[] = {
      {u"ReadText", "読込先オブジェクトが指定されていません。"},
      {u"Read", "読込先オブジェクトが指定されていません。"},
      {u"WriteText", "書き出しオブジェクトが指定されていません。"},
      {u"Write", "書き出しオブジェクトが指定されていません。"},
      {u"SaveObject", "引数にオブジェクトが指定されていません。"},
      {u"DumpObject", "引数にオブジェクトが指定されていません。"},
      {u"SaveThumbnailImage", "引数に Sprite オブジェクトが指定されていません。"},
      {u"FindFile", "Array オブジェクトが指定されていません。"},
  };
  for (const Case& c : cases) {
    QVTFile file;
    std::string error;
    // A null argument and an unbound Reference both count as missing.
    CallInteger(&file, c.method, {nullptr}, &error);
    EXPECT_EQ(error, c.text);
    CallInteger(&file, c.method, {new DoubleReference}, &error);
    EXPECT_EQ(error, c.text);
  }
  QVTFile file;
  std::string error;
  // For these two methods an object of the wrong class gets the same text as a missing one, so the
  // Integer 3 is answered as if no Sprite or Array had been given.
  CallInteger(&file, u"SaveThumbnailImage", {Int(3)}, &error);
  EXPECT_EQ(error, "引数に Sprite オブジェクトが指定されていません。");
  CallInteger(&file, u"FindFile", {Int(3)}, &error);
  EXPECT_EQ(error, "Array オブジェクトが指定されていません。");
}

// Content that is no save file makes the methods answer 1 to the script and raise no error. The
// target must keep its 7 and the file its bytes, so a failed load or save changes nothing.
TEST_F(FileMethods, SaveFileMethodsAnswerAFailedCall) {
  testsupport::WriteWholeFile(Saved("game.sav"), "not a save file");
  QVTFile file;
  // 0x16 contains the write bit 0x4, so the save methods work on a File that could be written. The
  // unchanged bytes at the end are therefore not due to a read-only open.
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"game.sav"), Int(0x16)}), 0);
  QVTInteger target(7);
  EXPECT_EQ(CallInteger(&file, u"LoadContextTitle", {new DoubleReference(&target)}), 1);
  EXPECT_EQ(CallInteger(&file, u"LoadObject", {new DoubleReference(&target)}), 1);
  EXPECT_EQ(CallInteger(&file, u"SaveObject", {Int(1)}), 1);
  EXPECT_EQ(CallInteger(&file, u"SaveContext", {}), 1);
  EXPECT_EQ(CallInteger(&file, u"DumpContext", {}), 1);
  EXPECT_EQ(CallInteger(&file, u"LoadContext", {}), 1);
  EXPECT_EQ(target.value, 7);
  // The File is closed first so that the comparison sees the final bytes on disk.
  file.CloseFile();
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("game.sav")), "not a save file");
}

// An unknown or empty name is no error: the call still answers 0 and selects shift_jis.
TEST_F(FileMethods, EncodingNamesAreMatchedWithoutCase) {
  QVTFile file;
  EXPECT_EQ(CallString(&file, u"GetCharacterEncoding", {}), u"shift_jis");
  struct Case {
    const char16_t* name;
    const char16_t* selected;
  } cases[] = {
      {u"UTF-8", u"utf-8"}, {u"Iso-2022-JP", u"iso-2022-jp"}, {u"euc-jp", u"euc-jp"}, {u"latin1", u"shift_jis"},
      {u"", u"shift_jis"},
  };
  // One File goes through the rows in order. "latin1" follows "euc-jp", so the shift_jis it gives
  // shows that an unknown name replaces the earlier choice and does not keep it.
  for (const Case& c : cases) {
    EXPECT_EQ(CallInteger(&file, u"SetCharacterEncoding", {Str(c.name)}), 0);
    EXPECT_EQ(CallString(&file, u"GetCharacterEncoding", {}), c.selected);
  }
  file.SetEncoding(kFileEncodingUtf16);
  EXPECT_EQ(CallString(&file, u"GetCharacterEncoding", {}), u"");
  // 9 is not a known encoding and becomes 0. UTF-16 was selected just before, so the 0 cannot be
  // left over from the start.
  file.SetEncoding(9);
  EXPECT_EQ(file.GetEncoding(), 0);
}

// On a closed File these calls raise no error. IsEndOfFile gives -1, the script's true, where the
// C table gives 1. ReadText and DumpObject report failure with 1, the others answer 0, and neither
// read touches the target.
TEST_F(FileMethods, ClosedFilesGiveNeutralResults) {
  QVTFile file;
  QVTString target(u"kept");
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
  EXPECT_EQ(CallInteger(&file, u"GetLength", {}), 0);
  EXPECT_EQ(CallInteger(&file, u"GetPosition", {}), 0);
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(5)}), 0);
  EXPECT_EQ(CallInteger(&file, u"SetEndOfFile", {Int(0)}), 0);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&target)}), 1);
  EXPECT_EQ(CallInteger(&file, u"WriteText", {Str(u"x")}), 0);
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&target), Int(4)}), 0);
  EXPECT_EQ(CallInteger(&file, u"Write", {Int(1)}), 0);
  EXPECT_EQ(CallInteger(&file, u"DumpObject", {Int(1)}), 1);
  EXPECT_EQ(CallInteger(&file, u"Close", {}), 0);
  EXPECT_EQ(Units(target.text), u"kept");
}

TEST_F(FileMethods, OpenCloseSeekLengthAndEnd) {
  testsupport::WriteWholeFile(Disk("data/ten.bin"), "0123456789");
  QVTFile file;
  // With no mode the File opens with 0x12, which lacks the write bit 0x4. That is why SetEndOfFile
  // below leaves the length at 10.
  EXPECT_EQ(CallInteger(&file, u"Open", {Str(u"ten.bin")}), 0);
  EXPECT_EQ(file.GetOpenFlags(), 0x12u);
  EXPECT_EQ(Units(file.GetName()), u"ten.bin");
  EXPECT_EQ(CallInteger(&file, u"GetLength", {}), 10);
  // Origin 2 counts from the end: 10 - 3 = 7. Origin 1 counts from the current position: 7 + 2 =
  // 9. Without an origin the offset counts from the start.
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(-3), Int(2)}), 7);
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(2), Int(1)}), 9);
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), 0);
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(10)}), 10);
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
  EXPECT_EQ(CallInteger(&file, u"GetPosition", {}), 10);
  // Without the write flag the end stays where it is.
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(4)}), 4);
  EXPECT_EQ(CallInteger(&file, u"SetEndOfFile", {Int(0)}), 0);
  EXPECT_EQ(CallInteger(&file, u"GetLength", {}), 10);
  // A failed open leaves the File closed.
  EXPECT_EQ(CallInteger(&file, u"Open", {Str(u"missing.bin")}), 1);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Units(file.GetName()), u"");
  EXPECT_EQ(file.GetOpenFlags(), 0u);

  testsupport::WriteWholeFile(Saved("cut.bin"), "0123456789");
  // 0x6 has the write bit but not the create bit 0x1, so cut.bin has to exist before the open.
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"cut.bin"), Int(0x6)}), 0);
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(4)}), 4);
  // The cut falls at the current position 4 and not at the 0 passed in, so "0123" remains.
  EXPECT_EQ(CallInteger(&file, u"SetEndOfFile", {Int(0)}), 0);
  EXPECT_EQ(CallInteger(&file, u"Close", {}), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("cut.bin")), "0123");
}

}  // namespace
