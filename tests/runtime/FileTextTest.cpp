// Text lines: every encoding against the C library's converter, line ends across read chunks, raw
// UTF-16 lines, and the standard streams.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "FileTestSupport.h"

namespace {

using FileText = FileFixture;

// The bytes the iconv program makes of UTF-8 text in the named encoding.
std::string Iconv(const std::string& utf8, const char* to, const std::string& folder) {
  const std::string in = folder + "/iconv-in.txt";
  testsupport::WriteWholeFile(in, utf8);
  const std::string out = folder + "/iconv-out.bin";
  const std::string command = std::string("iconv -f UTF-8 -t ") + to + " '" + in + "' > '" + out + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no iconv>";
  if (pclose(pipe) != 0) return "<iconv failed>";
  return testsupport::ReadWholeFile(out);
}

struct EncodingCase {
  const char16_t* name;  // for SetCharacterEncoding (null: raw UTF-16)
  const char* iconvName;
};

TEST_F(FileText, WrittenLinesMatchTheConverterAndReadBack) {
  // Letters, kana, kanji, full-width digits and a yen-free backslash-free text every encoding holds.
  const char16_t* text = u"Abc かなカナ漢字表示１２３ end";
  // The same text as UTF-8 for the converter (narrow literals are compiled as code page 932).
  const std::string utf8 = reinterpret_cast<const char*>(u8"Abc かなカナ漢字表示１２３ end\r\n-42\r\n3.25\r\n");
  const EncodingCase cases[] = {
      {u"shift_jis", "CP932"}, {u"utf-8", "UTF-8"},   {u"iso-2022-jp", "ISO-2022-JP"},
      {u"euc-jp", "EUC-JP"},   {nullptr, "UTF-16LE"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.iconvName);
    std::filesystem::remove(Saved("lines.txt"));
    QVTFile file;
    ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"lines.txt"), Int(0x5)}), 0);
    if (c.name != nullptr) {
      CallInteger(&file, u"SetCharacterEncoding", {Str(c.name)});
    } else {
      file.SetEncoding(kFileEncodingUtf16);
    }
    const std::string expected = Iconv(utf8, c.iconvName, root_);
    int32_t total = CallInteger(&file, u"WriteText", {Str(text)});
    total += CallInteger(&file, u"WriteText", {Int(-42)});
    total += CallInteger(&file, u"WriteText", {new QVTReal(3.25)});
    EXPECT_EQ(size_t(total), expected.size());
    const int32_t encoding = file.GetEncoding();
    file.CloseFile();
    EXPECT_EQ(testsupport::ReadWholeFile(Saved("lines.txt")), expected);

    ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"lines.txt")}), 0);
    file.SetEncoding(encoding);
    QVTString line;
    QVTInteger number;
    QVTReal real;
    EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
    EXPECT_EQ(Units(line.text), text);
    EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&number)}), 0);
    EXPECT_EQ(number.value, -42);
    EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&real)}), 0);
    EXPECT_EQ(real.value, 3.25);
    EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
  }
}

TEST_F(FileText, LinesEndAtLineFeedsWithCarriageReturnsDropped) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;  // the lines read one after the other, as Shift-JIS bytes
  } cases[] = {
      {"abc\r\ndef", {"abc", "def", ""}},
      {"one\ntwo\r\n\r\nthree\n", {"one", "two", "", "three", ""}},
      // A line longer than a read chunk, and a CR closing one chunk with its LF opening the next.
      {std::string(100, 'x') + "\nz", {std::string(100, 'x'), "z"}},
      {std::string(63, 'y') + "\r\nq", {std::string(63, 'y'), "q"}},
      {std::string(64, 'w') + "\n" + std::string(70, 'v'), {std::string(64, 'w'), std::string(70, 'v')}},
      // A CR not directly before the LF is kept.
      {"a\rb\n", {"a\rb", ""}},
  };
  for (const Case& c : cases) {
    testsupport::WriteWholeFile(Disk("data/text.txt"), c.content);
    QVTFile file;
    ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"text.txt")}), 0);
    for (const std::string& expected : c.lines) {
      QVTString line(u"old");
      EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
      EXPECT_EQ(Narrow(line), expected);
    }
  }
}

TEST_F(FileText, FirstLineLeavesThePositionBehindItsLineFeed) {
  testsupport::WriteWholeFile(Disk("data/three.txt"), "abc\r\ndef");
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"three.txt")}), 0);
  QVTString line;
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(CallInteger(&file, u"GetPosition", {}), 5);
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), 0);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Units(line.text), u"def");
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
}

TEST_F(FileText, NumbersAreReadWithTheirRadixAndOtherTargetsReadNothing) {
  testsupport::WriteWholeFile(Disk("data/numbers.txt"), "1AH\n  17\nnone\n-2.5\nkept\n");
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"numbers.txt")}), 0);
  QVTInteger number(5);
  QVTReal real;
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&number)}), 0);
  EXPECT_EQ(number.value, 0x1A);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&number)}), 0);
  EXPECT_EQ(number.value, 17);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&number)}), 0);
  EXPECT_EQ(number.value, 0);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&real)}), 0);
  EXPECT_EQ(real.value, -2.5);
  // A target that holds no text is a failed read that takes no line.
  QVTFile other;
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&other)}), 1);
  QVTString line;
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Units(line.text), u"kept");
  // Without the read flag nothing is read.
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"w.txt"), Int(0x5)}), 0);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 1);
  EXPECT_EQ(CallInteger(&file, u"WriteText", {new QVTFile}), 0);
}

TEST_F(FileText, RawUtf16LinesEndAtTheLineFeedUnit) {
  // U+010A and U+0D0A hold the byte 0x0A; U+0A0D holds it too, beside a 0x0D byte.
  const char16_t* lines[] = {u"a\u010Ab", u"\u0D0Ax\u0A0D", u"", u"\u3042\u3044"};
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"wide.txt"), Int(0x5)}), 0);
  file.SetEncoding(kFileEncodingUtf16);
  for (const char16_t* line : lines) CallInteger(&file, u"WriteText", {Str(line)});
  file.CloseFile();
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"wide.txt")}), 0);
  file.SetEncoding(kFileEncodingUtf16);
  for (const char16_t* expected : lines) {
    QVTString line(u"old");
    EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
    EXPECT_EQ(Units(line.text), expected);
  }
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
}

// Puts a pipe in place of a standard stream for the scope.
class StreamSwap {
 public:
  explicit StreamSwap(int fd) : fd_(fd) {
    EXPECT_EQ(pipe(ends_), 0);
    saved_ = dup(fd);
    dup2(fd == 0 ? ends_[0] : ends_[1], fd);
  }
  ~StreamSwap() {
    dup2(saved_, fd_);
    close(saved_);
    close(ends_[0]);
    if (ends_[1] >= 0) close(ends_[1]);
  }
  void Feed(const std::string& bytes) {
    EXPECT_EQ(write(ends_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(ends_[1]);
    ends_[1] = -1;
  }
  std::string Drain() {
    dup2(saved_, fd_);
    close(ends_[1]);
    ends_[1] = -1;
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(ends_[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    return out;
  }

 private:
  int fd_;
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(FileText, StandardInputIsReadLineByLineWithoutLosingWhatFollows) {
  StreamSwap input(0);
  input.Feed("first\r\nsecond\nthird");
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"")}), 0);
  EXPECT_EQ(Units(file.GetName()), u"");
  EXPECT_EQ(Dumped(&file), "");
  for (const char16_t* expected : {u"first", u"second", u"third"}) {
    QVTString line;
    EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
    EXPECT_EQ(Units(line.text), expected);
  }
}

TEST_F(FileText, StandardOutputTakesLinesWithAnEmptyNameAndTheWriteFlag) {
  StreamSwap output(1);
  {
    QVTFile file;
    ASSERT_EQ(CallInteger(&file, u"Open", {Str(u""), Int(0x4)}), 0);
    EXPECT_EQ(Dumped(&file), "");
    EXPECT_EQ(CallInteger(&file, u"WriteText", {Str(u"hello")}), 7);
    ASSERT_EQ(Text(file.Operate(ctx, qvtOperatorAdd, Int(5))), "");
  }
  EXPECT_EQ(output.Drain(), "hello\r\n5\r\n");
}

}  // namespace
