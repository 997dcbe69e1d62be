// What a File holds back for a disk file (lines read ahead, writes not yet given to the file) must never
// show: positions, mixed binary and text access, reads after writes, other Files and other code on the
// same file, the stored form, lines across refills in every encoding, and standard input.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "base/MemoryFile.h"
#include "base/TextCodec.h"

namespace {

using FileBuffer = FileFixture;

// A small deterministic generator, so a failing sequence can be replayed.
struct Lcg {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Lines of every shape the reader meets: empty, CR LF and bare LF ends, a lone CR inside, short and
// long, and lines far longer than any read chunk.
std::string MixedLines(uint32_t seed, size_t total) {
  Lcg random{seed};
  std::string text;
  while (text.size() < total) {
    const uint32_t kind = random.Below(10);
    const size_t length = kind == 0 ? 0 : kind == 1 ? 20000 + random.Below(20000) : random.Below(120);
    for (size_t i = 0; i < length; ++i) text += char('a' + random.Below(26));
    if (kind == 2) text += '\r';
    if (kind == 3) text += "x\ry";
    text += random.Below(2) == 0 ? "\r\n" : "\n";
  }
  return text + "tail without end";
}

// The file as the unbuffered File would leave it: its bytes and the position of the one handle.
struct Model {
  std::string content;
  size_t position = 0;

  std::string ReadLine() {
    const size_t lf = content.find('\n', position);
    if (lf == std::string::npos) {
      std::string line = position < content.size() ? content.substr(position) : "";
      position = std::max(position, content.size());
      return line;
    }
    std::string line = content.substr(position, lf - position);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    position = lf + 1;
    return line;
  }
  std::string Read(size_t count) {
    std::string bytes = position < content.size() ? content.substr(position, count) : "";
    position += bytes.size();
    return bytes;
  }
  void Write(const std::string& bytes) {
    if (content.size() < position) content.resize(position, '\0');
    content.replace(position, std::min(bytes.size(), content.size() - position), bytes);
    position += bytes.size();
  }
};

TEST_F(FileBuffer, EveryMixOfLinesReadsWritesAndSeeksMatchesTheUnbufferedFile) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Model model;
    model.content = MixedLines(seed, 150000);
    testsupport::WriteWholeFile(Saved("mixed.txt"), model.content);
    QVTFile file;
    ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"mixed.txt"), Int(0x16)}), 0);
    Lcg random{seed * 77};
    for (int step = 0; step < 4000; ++step) {
      SCOPED_TRACE(step);
      const uint32_t op = random.Below(100);
      if (op < 55) {
        QVTString line(u"old");
        int32_t result = -1;
        ASSERT_EQ(file.ReadTextLine(&line, &result), nullptr);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(Narrow(line), model.ReadLine());
      } else if (op < 62) {
        const int32_t size = int32_t(random.Below(40));
        QVTString bytes;
        const std::string expected = model.Read(size_t(size));
        EXPECT_EQ(file.ReadValue(&bytes, size), int32_t(expected.size()));
        EXPECT_EQ(Narrow(bytes), expected);
      } else if (op < 66) {
        QVTInteger number;
        const std::string expected = model.Read(2);
        EXPECT_EQ(file.ReadValue(&number, 2), int32_t(expected.size()));
      } else if (op < 72) {
        const std::string text = "w" + std::to_string(step);
        QVTString source(std::u16string(text.begin(), text.end()).c_str());
        EXPECT_EQ(file.WriteTextLine(&source), int32_t(text.size() + 2));
        model.Write(text + "\r\n");
      } else if (op < 75) {
        QVTInteger value(0x41424344);
        EXPECT_EQ(file.WriteValue(&value, 3), 3);
        model.Write("DCB");
      } else if (op < 82) {
        const uint32_t origin = random.Below(3);
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(model.position) : int64_t(model.content.size());
        // Targets stay inside the file or just behind it, never before its start.
        const int64_t target = int64_t(random.Below(uint32_t(model.content.size() + 10)));
        if (target > int64_t(model.content.size()) && origin != 2) continue;
        EXPECT_EQ(file.SeekFile(int32_t(target - base), int32_t(origin)), int32_t(target));
        model.position = size_t(target);
      } else if (op < 88) {
        EXPECT_EQ(file.GetFilePointer(), int32_t(model.position));
      } else if (op < 94) {
        EXPECT_EQ(file.IsAtEndOfFile(), model.position >= model.content.size());
      } else {
        EXPECT_EQ(file.GetFileLength(), int32_t(model.content.size()));
      }
    }
    file.CloseFile();
    EXPECT_TRUE(testsupport::ReadWholeFile(Saved("mixed.txt")) == model.content);
  }
}

TEST_F(FileBuffer, PositionAfterLinesIsBehindTheLastLineReturned) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + "\r\n";
  testsupport::WriteWholeFile(Disk("data/lines.txt"), content);
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"lines.txt")}), 0);
  QVTString line;
  size_t expected = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
    expected += ("line " + std::to_string(i) + "\r\n").size();
  }
  // The method, a seek by nothing, the end test and the stored form all agree.
  EXPECT_EQ(CallInteger(&file, u"GetPosition", {}), int32_t(expected));
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(0), Int(1)}), int32_t(expected));
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), 0);
  EMemoryFile memory;
  ASSERT_EQ(memory.Create(0), ErrSuccess);
  ASSERT_EQ(Text(file.Save(&memory, ctx)), "");
  // A binary read takes the bytes right behind the line, and the next line follows them.
  QVTString bytes;
  EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&bytes), Int(5)}), 5);
  EXPECT_EQ(Narrow(bytes), "line ");
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "3");
  // Seeking back reads the same lines again; assigning an Integer seeks too.
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(int32_t(expected))}), int32_t(expected));
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "line 3");
  ASSERT_EQ(Text(file.Move(ctx, Int(0))), "");
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "line 0");

  // The stored File opens again at the stored position, behind line 2.
  memory.Seek(0, 0);
  QVTFile restored;
  ASSERT_EQ(Text(restored.Load(&memory, ctx)), "");
  EXPECT_EQ(restored.GetFilePointer(), int32_t(expected));
  EXPECT_EQ(CallInteger(&restored, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "line 3");

  // Reading to the end: the end test turns true only after the last line.
  size_t count = 1;
  while (CallInteger(&restored, u"IsEndOfFile", {}) == 0) {
    EXPECT_EQ(CallInteger(&restored, u"ReadText", {new DoubleReference(&line)}), 0);
    ++count;
  }
  EXPECT_EQ(count, 3000u - 3u);
  EXPECT_EQ(Narrow(line), "line 2999");
  EXPECT_EQ(restored.GetFilePointer(), int32_t(content.size()));
}

TEST_F(FileBuffer, ReadsAfterWritesAndWritesAfterReadsOnOneFile) {
  testsupport::WriteWholeFile(Saved("rw.txt"), "first\r\nsecond\r\nthird\r\n");
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"rw.txt"), Int(0x16)}), 0);
  QVTString line;
  // A write after a line lands behind that line, not behind what was read ahead.
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(CallInteger(&file, u"WriteText", {Str(u"SECOND")}), 8);
  EXPECT_EQ(CallInteger(&file, u"GetPosition", {}), 15);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "third");
  // Written bytes are seen by the length, by reads after a seek, and past the old end.
  EXPECT_EQ(CallInteger(&file, u"WriteText", {Str(u"fourth")}), 8);
  EXPECT_EQ(CallInteger(&file, u"GetLength", {}), 30);
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(7)}), 7);
  for (const char* expected : {"SECOND", "third", "fourth", ""}) {
    EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
    EXPECT_EQ(Narrow(line), expected);
  }
  // The end is cut where the position stands, with what was pending written first.
  EXPECT_EQ(CallInteger(&file, u"Seek", {Int(15)}), 15);
  EXPECT_EQ(CallInteger(&file, u"WriteText", {Str(u"x")}), 3);
  EXPECT_EQ(CallInteger(&file, u"SetEndOfFile", {Int(0)}), 0);
  EXPECT_EQ(CallInteger(&file, u"GetLength", {}), 18);
  file.CloseFile();
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("rw.txt")), "first\r\nSECOND\r\nx\r\n");
}

// Held-back lines that the file refuses when they are written out (here: past a file-size limit)
// were already counted as written; every later write of that File fails, so the loss shows.
TEST_F(FileBuffer, AWriteOutTheFileRefusesFailsEveryLaterWrite) {
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"full.txt"), Int(0x5)}), 0);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::u16string line(98, u'z');
  int32_t lastWritten = 0;
  for (int i = 0; i < 200; ++i) lastWritten = CallInteger(&file, u"WriteText", {Str(line.c_str())});
  file.CloseFile();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(lastWritten, 0);
  EXPECT_LE(testsupport::ReadWholeFile(Saved("full.txt")).size(), 1000u);
}

TEST_F(FileBuffer, OtherFilesAndOtherCodeSeeTheFileAsIfNothingWereHeldBack) {
  QVTFile writer;
  // A create-mode File shows its file under the name only once it is closed: the file is made first
  // and then written in place.
  ASSERT_EQ(CallInteger(&writer, u"Open", {Str(u"shared.txt"), Int(0x5)}), 0);
  writer.CloseFile();
  ASSERT_EQ(CallInteger(&writer, u"Open", {Str(u"shared.txt"), Int(0x4)}), 0);
  EXPECT_EQ(CallInteger(&writer, u"WriteText", {Str(u"one")}), 5);
  // A second File on the same name reads what was written, without any close.
  QVTFile reader;
  ASSERT_EQ(CallInteger(&reader, u"Open", {Str(u"shared.txt"), Int(0x12)}), 0);
  QVTString line;
  EXPECT_EQ(CallInteger(&reader, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "one");
  EXPECT_EQ(CallInteger(&writer, u"WriteText", {Str(u"two")}), 5);
  EXPECT_EQ(CallInteger(&reader, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "two");
  // So does any other code that opens the file by name.
  EXPECT_EQ(CallInteger(&writer, u"WriteText", {Str(u"three")}), 7);
  {
    ERawFile raw;
    ASSERT_EQ(raw.Open(Saved("shared.txt").c_str(), UVOFileObject::modeRead), ErrSuccess);
    EXPECT_EQ(raw.GetLength(), 17u);
  }
  EXPECT_EQ(CallInteger(&writer, u"WriteText", {Str(u"four")}), 6);
  EXPECT_EQ(CallInteger(&writer, u"IsExisting", {Str(u"shared.txt")}), -1);
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("shared.txt")), "one\r\ntwo\r\nthree\r\nfour\r\n");

  // Copies that share one position keep their writes in the order they were made.
  QVTObject* copy = writer.Duplicate();
  auto* second = static_cast<QVTFile*>(copy);
  EXPECT_EQ(CallInteger(&writer, u"WriteText", {Str(u"a")}), 3);
  EXPECT_EQ(CallInteger(second, u"WriteText", {Str(u"b")}), 3);
  EXPECT_EQ(CallInteger(&writer, u"GetPosition", {}), 29);
  EXPECT_EQ(CallInteger(&writer, u"GetLength", {}), 29);
  EXPECT_EQ(CallInteger(&writer, u"WriteText", {Str(u"c")}), 3);
  delete copy;
  // The handed-out file object stands where the File does and holds everything written.
  UVOFileObject* object = writer.GetFile();
  EXPECT_EQ(object->GetPointer(), 32u);
  EXPECT_EQ(object->GetLength(), 32u);
  EXPECT_EQ(object->Write("z", 1), 1u);
  EXPECT_EQ(CallInteger(&writer, u"WriteText", {Str(u"d")}), 3);
  EXPECT_EQ(CallInteger(&writer, u"GetPosition", {}), 36);
  writer.CloseFile();
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("shared.txt")), "one\r\ntwo\r\nthree\r\nfour\r\na\r\nb\r\nc\r\nzd\r\n");
}

TEST_F(FileBuffer, LinesReadAheadFollowChangesMadeThroughOtherHandles) {
  std::string content;
  for (int i = 0; i < 200; ++i) content += "line " + std::to_string(1000 + i) + "\n";
  testsupport::WriteWholeFile(Saved("changing.txt"), content);
  ERawFile other;
  ASSERT_EQ(other.Open(Saved("changing.txt").c_str(), UVOFileObject::modeRead | UVOFileObject::modeWrite),
            ErrSuccess);
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"changing.txt")}), 0);
  QVTString line;
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "line 1000");
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), 0);
  // The second line changes on disk after the first was read: the File reads the new bytes.
  other.Seek(10, 0);
  ASSERT_EQ(other.Write("LINE", 4), 4u);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "LINE 1001");
  // A cut behind the position ends the reading there, and the end test sees it at once.
  other.Seek(20, 0);
  ASSERT_EQ(other.SetEndOfFile(), 0);
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "");
  // Bytes added behind the end are the next line.
  other.Seek(0, 2);
  ASSERT_EQ(other.Write("added\n", 6), 6u);
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), 0);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "added");
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
}

struct EncodedCase {
  const char16_t* name;  // for SetCharacterEncoding; null: raw UTF-16
  const char16_t* text;  // the characters the lines are made of
};

TEST_F(FileBuffer, LinesAcrossRefillsInEveryEncoding) {
  // Double- and triple-byte characters, escapes of ISO-2022-JP, and UTF-16 units holding the bytes
  // 0x0A and 0x0D, in lines of every length up to several read chunks.
  const EncodedCase cases[] = {
      {u"shift_jis", u"漢字かなカナｶﾅ表示"},      {u"utf-8", u"漢字かなé€表示"},
      {u"iso-2022-jp", u"漢字かなカナ表示"},      {u"euc-jp", u"漢字かなカナｶﾅ表示"},
      {nullptr, u"\u010A\u0D0A\u0A0D\u3042\u0A0A"},
  };
  for (const EncodedCase& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                                   : std::string("utf-16"));
    const std::u16string alphabet = c.text;
    std::vector<std::u16string> lines;
    Lcg random{7};
    for (int i = 0; i < 400; ++i) {
      const uint32_t length = i % 50 == 7 ? 9000 + random.Below(9000) : random.Below(60);
      std::u16string line;
      for (uint32_t k = 0; k < length; ++k)
        line += random.Below(4) == 0 ? char16_t(u'a' + random.Below(26)) : alphabet[random.Below(uint32_t(alphabet.size()))];
      lines.push_back(line);
    }
    // Leading bytes of 0 to 3 shift every line against the edges of the reads; they are taken by a binary
    // read before the lines, so in raw UTF-16 the units start at odd offsets too.
    for (int32_t lead = 0; lead < 4; ++lead) {
      SCOPED_TRACE(lead);
      std::filesystem::remove(Saved("coded.txt"));
      QVTFile file;
      ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"coded.txt"), Int(0x5)}), 0);
      if (lead != 0) {
        EXPECT_EQ(CallInteger(&file, u"Write", {Int(0x7A7A7A), Int(lead)}), lead);
      }
      if (c.name != nullptr) {
        CallInteger(&file, u"SetCharacterEncoding", {Str(c.name)});
      } else {
        file.SetEncoding(kFileEncodingUtf16);
      }
      for (const std::u16string& line : lines) CallInteger(&file, u"WriteText", {Str(line.c_str())});
      const int32_t encoding = file.GetEncoding();
      file.CloseFile();

      ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"coded.txt")}), 0);
      QVTInteger skipped;
      if (lead != 0) {
        EXPECT_EQ(CallInteger(&file, u"Read", {new DoubleReference(&skipped), Int(lead)}), lead);
      }
      file.SetEncoding(encoding);
      for (size_t i = 0; i < lines.size(); ++i) {
        QVTString read;
        ASSERT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&read)}), 0);
        ASSERT_TRUE(Units(read.text) == lines[i]) << "line " << i;
      }
      EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
    }
  }
}

TEST_F(FileBuffer, NumbersAndOddEndsReadThroughTheBuffer) {
  // Lines that take the decoding path: numbers into Integer and Real targets, zero bytes inside lines,
  // a carriage return that ends the file, and a last line of one odd byte in raw UTF-16.
  const char odd[] = "12\r\n0x1F\r\n-2.5\na\0b\r\nzero byte\0 inside a block\r\nend\r";
  testsupport::WriteWholeFile(Disk("data/odd.txt"), std::string(odd, sizeof odd - 1));
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"odd.txt")}), 0);
  QVTInteger number;
  QVTReal real;
  QVTString line;
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&number)}), 0);
  EXPECT_EQ(number.value, 12);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "0x1F");
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&real)}), 0);
  EXPECT_EQ(real.value, -2.5);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "a");
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "zero byte");
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Narrow(line), "end\r");
  EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);

  testsupport::WriteWholeFile(Disk("data/wide.txt"), std::string("a\0\n\0b", 5));
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"wide.txt")}), 0);
  file.SetEncoding(kFileEncodingUtf16);
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Units(line.text), u"a");
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Units(line.text), u"");
  EXPECT_EQ(CallInteger(&file, u"GetPosition", {}), 5);
}

TEST_F(FileBuffer, LineEndsOnEveryEdgeOfCommonReadSizes) {
  // A first line whose CR, LF or both fall on the last byte of a power-of-two read, or just behind it,
  // in bytes and in raw UTF-16 units.
  for (const bool wide : {false, true}) {
    for (const uint32_t edge : {64u, 4096u, 8192u, 16384u, 65536u}) {
      for (const uint32_t before : {3u, 2u, 1u, 0u}) {
        const uint32_t unit = wide ? 2 : 1;
        const uint32_t count = (edge - before * unit) / unit;
        SCOPED_TRACE(std::to_string(edge) + (wide ? " wide " : " ") + std::to_string(before));
        std::u16string first(count, u'q');
        std::string bytes;
        const std::u16string all = first + u"\r\nnext\r\n";
        for (char16_t c : all) {
          bytes += char(c);
          if (wide) bytes += '\0';
        }
        testsupport::WriteWholeFile(Disk("data/edge.txt"), bytes);
        QVTFile file;
        ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"edge.txt")}), 0);
        if (wide) file.SetEncoding(kFileEncodingUtf16);
        QVTString line;
        EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
        EXPECT_TRUE(Units(line.text) == first);
        EXPECT_EQ(CallInteger(&file, u"GetPosition", {}), int32_t((count + 2) * unit));
        EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
        EXPECT_EQ(Units(line.text), u"next");
        EXPECT_EQ(CallInteger(&file, u"IsEndOfFile", {}), -1);
      }
    }
  }
}

TEST_F(FileBuffer, WrittenAndReadLinesMatchTheCodecsAtEveryUnitPosition) {
  // A character outside plain ASCII (or a zero unit) at each position of a short line, so that every
  // place a quick check could miss it is tried: what is written is what the codec makes of the text
  // and CR LF, and what is read back is what the codec makes of those bytes.
  const char16_t specials[] = {u'\0', u'\x7F', u'\x80', u'\u00E9', u'\u3042', u'\x1B', u'\xFF', u'\u0100'};
  for (int32_t encoding = kFileEncodingUtf16; encoding < kEncodingCount; ++encoding) {
    for (const char16_t special : specials) {
      for (uint32_t at = 0; at < 11; ++at) {
        SCOPED_TRACE(std::to_string(encoding) + " " + std::to_string(uint32_t(special)) + " at " + std::to_string(at));
        std::u16string text = u"abcdefghij";
        text.insert(at, 1, special);
        std::filesystem::remove(Saved("codec.txt"));
        QVTFile file;
        ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"codec.txt"), Int(0x7)}), 0);
        file.SetEncoding(encoding);
        QVTString source(text.data(), uint32_t(text.size()));
        const std::u16string line = text + u"\r\n";
        std::string expected;
        if (encoding == kFileEncodingUtf16) {
          for (char16_t c : line) expected += {char(c & 0xFF), char(c >> 8)};
        } else {
          EString bytes;
          ASSERT_EQ(EncodeText(bytes, line.data(), uint32_t(line.size()), encoding), ErrSuccess);
          expected.assign(bytes.GetBuffer() != nullptr ? bytes.GetBuffer() : "", bytes.GetLength());
        }
        EXPECT_EQ(file.WriteTextLine(&source), int32_t(expected.size()));
        EXPECT_EQ(CallInteger(&file, u"Seek", {Int(0)}), 0);
        QVTString read;
        EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&read)}), 0);
        file.CloseFile();
        ASSERT_EQ(testsupport::ReadWholeFile(Saved("codec.txt")), expected);
        std::string lineBytes = expected.substr(0, expected.find('\n') == std::string::npos ? expected.size() : expected.find('\n'));
        if (encoding == kFileEncodingUtf16) {
          std::u16string units;
          for (size_t i = 0; i + 1 < expected.size(); i += 2) units += char16_t(uint8_t(expected[i]) | uint8_t(expected[i + 1]) << 8);
          units = units.substr(0, units.find(u'\n'));
          if (!units.empty() && units.back() == u'\r') units.pop_back();
          EXPECT_TRUE(Units(read.text) == units);
        } else {
          if (!lineBytes.empty() && lineBytes.back() == '\r') lineBytes.pop_back();
          EWideString decoded;
          ASSERT_EQ(DecodeText(decoded, lineBytes.data(), uint32_t(lineBytes.size()), encoding), ErrSuccess);
          EXPECT_TRUE(Units(read.text) == Units(decoded));
        }
      }
    }
  }
}

TEST_F(FileBuffer, StandardInputThroughAPipeLeavesEverythingBehindTheLastLine) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved = dup(0);
  dup2(ends[0], 0);
  close(ends[0]);
  const std::string fed = "first\r\nsecond\nthe rest";
  ASSERT_EQ(write(ends[1], fed.data(), fed.size()), ssize_t(fed.size()));
  close(ends[1]);
  std::string rest;
  {
    QVTFile file;
    ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"")}), 0);
    QVTString line;
    for (const char* expected : {"first", "second"}) {
      EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
      EXPECT_EQ(Narrow(line), expected);
    }
    char buffer[64];
    ssize_t n;
    while ((n = read(0, buffer, sizeof buffer)) > 0) rest.append(buffer, size_t(n));
  }
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(rest, "the rest");
}

TEST_F(FileBuffer, WritesHeldByAFileAreWrittenWhenItsThreadEnds) {
  QVTFile file;
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"thread.txt"), Int(0x5)}), 0);
  file.CloseFile();
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"thread.txt"), Int(0x4)}), 0);
  std::thread worker([&] {
    QVTString text(u"from the worker");
    for (int i = 0; i < 3; ++i) file.WriteTextLine(&text);
  });
  worker.join();
  const std::string expected = "from the worker\r\nfrom the worker\r\nfrom the worker\r\n";
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("thread.txt")), expected);
  EXPECT_EQ(CallInteger(&file, u"WriteText", {Str(u"main")}), 6);
  file.CloseFile();
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("thread.txt")), expected + "main\r\n");
}

}  // namespace
