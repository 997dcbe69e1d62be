/*
 * Checks conversion between UTF-16 and four byte encodings, the guessing of an encoding, and the
 * backslash, entity and Base64 codecs. Where the charsets agree, glibc's iconv supplies the
 * expected bytes; tables spell out the results where the codec departs from it. Encode and Decode
 * wrap the calls under test and check their error code, while Hex and Units turn results into
 * readable numbers, so that a mismatch shows up even in unprintable text. Several tests also run a
 * result back through the opposite direction.
 */
#include "base/TextCodec.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/StreamBuffer.h"
#include "StringTestSupport.h"

namespace {

using Bytes = std::string;

// The bytes of a UTF-16 text in another charset, as glibc's iconv converts them; empty with ok false
// when iconv refuses.
Bytes Iconv(const std::u16string& text, const char* charset, bool* ok) {
  *ok = false;
  // The target charset comes first, the source second. Naming the byte order keeps iconv from
  // looking for a byte order mark and matches the low-byte-first loop below.
  iconv_t cd = iconv_open(charset, "UTF-16LE");
  if (cd == iconv_t(-1)) return {};
  std::string in;
  for (char16_t u : text) {
    in += char(u & 0xFF);
    in += char(u >> 8);
  }
  // Eight bytes per UTF-16 unit, plus 16. The costliest case, ISO-2022-JP, needs a 3-byte escape
  // and 2 bytes for a unit, and the spare 16 take the closing escape, so the output cannot run out
  // of room.
  std::string out(in.size() * 4 + 16, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  // The second call, without input, flushes the conversion state. For ISO-2022-JP this writes the
  // escape back to ASCII, without which a text ending in kanji would lack its last three bytes.
  bool good = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != size_t(-1) &&
              iconv(cd, nullptr, nullptr, &dst, &dstLeft) != size_t(-1);
  iconv_close(cd);
  if (!good) return {};
  *ok = true;
  // dstLeft is the unused room, so the difference is the number of bytes written.
  out.resize(out.size() - dstLeft);
  return out;
}

// A failing code is reported but does not stop the caller, which then compares whatever the result
// holds.
std::u16string Decode(const Bytes& bytes, int32_t index) {
  EWideString result;
  EXPECT_EQ(DecodeText(result, bytes.data(), uint32_t(bytes.size()), index), ErrSuccess);
  return Text(result);
}

Bytes Encode(const std::u16string& text, int32_t index) {
  EString result;
  EXPECT_EQ(EncodeText(result, text.data(), uint32_t(text.size()), index), ErrSuccess);
  return Text(result);
}

// The bytes are taken as unsigned char because a negative char would index outside digits. E3
// becomes digits[14] and digits[3].
std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string Units(const std::u16string& text) {
  std::string out;
  // Enough for a space, four digits and the terminator, since a char16_t never needs more than
  // four hex digits.
  char buffer[8];
  for (char16_t u : text) {
    snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", unsigned(u));
    out += buffer;
  }
  return out;
}

const std::u16string kAscii = u"Hello, World! 0123456789 <tag attr=\"x\"> ~\\ {}[]|`^_@";
// Not compared with iconv for ISO-2022-JP, where the codec writes these units as raw single bytes;
// CodePageDeviations covers that.
const std::u16string kHalfWidthKana = u"ｱｲｳｴｵ ﾊﾟﾋﾟﾌﾟ ｰ｡｢｣､･ｦﾝﾞﾟ";
// Rows 1 to 8 and both kanji levels of JIS X 0208 (lead bytes 0x81-0x9F and 0xE0-0xEA), mixed with
// ASCII so that ISO-2022-JP switches modes.
const std::u16string kJisX0208 =
    u"日本語の文章、カタカナとひらがな。ＡＢＣ１２３ αβγ АБВ ─│┌ 〒〓→←↑↓ 亜唖娃阿 "
    u"弌丐丕个丱 漾 堯槇遙瑤凜熙 end";

// Letter case is ignored but spelling is not: "utf8" without the hyphen is unknown. Unknown, empty
// and null names all give 0, the index of Shift-JIS, so a caller cannot tell a wrong name from
// that encoding.
TEST(TextCodecTest, EncodingNames) {
  struct Case {
    const char* name;
    int32_t index;
  } cases[] = {{"shift_jis", 0}, {"Shift_JIS", 0}, {"utf-8", 1}, {"UTF-8", 1}, {"ISO-2022-JP", 2},
               {"euc-jp", 3},    {"EUC-JP", 3},    {"utf8", 0},  {"latin-1", 0}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetEncodingIndex(c.name), c.index) << (c.name ? c.name : "null");
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(GetEncodingIndex(GetEncodingName(i)), i);
  EXPECT_STREQ(GetEncodingName(2), "iso-2022-jp");
  EXPECT_EQ(GetEncodingName(4), nullptr);
  EXPECT_EQ(GetEncodingName(-1), nullptr);
}

TEST(TextCodecTest, InvalidIndexLeavesResultUntouched) {
  for (int32_t index : {-1, 4, 100}) {
    EWideString wide(u"keep");
    EErrorCode code = DecodeText(wide, EString("abc"), index);
    ASSERT_NE(code, ErrSuccess);
    // The error code is itself a pointer to the message text, hence the cast before comparing.
    EXPECT_STREQ(reinterpret_cast<const char*>(code), "不正な文字エンコーディングが指定されました。");
    EXPECT_EQ(Text(wide), u"keep");

    EString narrow("keep");
    code = EncodeText(narrow, EWideString(u"abc"), index);
    EXPECT_STREQ(reinterpret_cast<const char*>(code), "不正な文字エンコーディングが指定されました。");
    // An index outside 0 to 3 is refused before the result is touched, so the caller keeps its old
    // text.
    EXPECT_EQ(Text(narrow), "keep");
  }
}

// Both directions agree with glibc's converters on the texts every charset carries.
TEST(TextCodecTest, AgreesWithIconv) {
  struct Case {
    int32_t index;
    const char* charset;
    std::vector<const std::u16string*> texts;
  } cases[] = {
      {kEncodingShiftJis, "CP932", {&kAscii, &kHalfWidthKana, &kJisX0208}},
      {kEncodingUtf8, "UTF-8", {&kAscii, &kHalfWidthKana, &kJisX0208}},
      {kEncodingEucJp, "EUC-JP", {&kAscii, &kHalfWidthKana, &kJisX0208}},
      {kEncodingIso2022Jp, "ISO-2022-JP", {&kAscii, &kJisX0208}},
  };
  for (const Case& c : cases) {
    for (const std::u16string* text : c.texts) {
      SCOPED_TRACE(std::string(c.charset) + ": " + Units(text->substr(0, 8)));
      bool ok;
      Bytes reference = Iconv(*text, c.charset, &ok);
      // Without a reference there is nothing to compare with, so the test stops here.
      ASSERT_TRUE(ok);
      EXPECT_EQ(Hex(Encode(*text, c.index)), Hex(reference));
      // Decodes iconv's bytes, not the codec's own output; otherwise matching mistakes in the two
      // directions could cancel out.
      EXPECT_EQ(Units(Decode(reference, c.index)), Units(*text));
    }
  }
}

// Where the encodings follow code page 932 rather than the charsets' own definitions.
TEST(TextCodecTest, CodePageDeviations) {
  // kDecodeOnly marks byte forms that are accepted but not produced: ESC $ @ decodes to あ, while
  // encoding あ writes ESC $ B.
  enum Direction { kBoth, kEncodeOnly, kDecodeOnly };
  // The user-defined cases are the two ends of a range of ten rows with 188 cells each. U+E000 is
  // the first cell of row F0 and becomes 7F 21. U+E757 lies 1879 further on, 9 * 188 + 187, the
  // last cell of row F9, and becomes 92 7E.
  struct Case {
    const char* what;
    std::u16string text;
    int32_t index;
    Bytes bytes;
    Direction direction;
  } cases[] = {
      {"half-width kana travel raw in ISO-2022-JP", u"aｱb", kEncodingIso2022Jp, "a\xB1" "b", kBoth},
      {"half-width kana after a kanji run", u"亜ｱ", kEncodingIso2022Jp, "\x1B$B0!\x1B(B\xB1", kBoth},
      {"user-defined row F0 in ISO-2022-JP", u"\uE000", kEncodingIso2022Jp, "\x1B$B\x7F!\x1B(B", kBoth},
      {"user-defined row F9 in ISO-2022-JP", u"\uE757", kEncodingIso2022Jp, "\x1B$B\x92~\x1B(B", kBoth},
      {"user-defined lead bytes in EUC-JP are single bytes after 8E", u"\uE000", kEncodingEucJp,
       "\x8E\xF0@", kBoth},
      {"EUC-JP three-byte form is read as a pair and a byte", u"x@\uFF61", kEncodingEucJp, "\x8F\xA1\xA1",
       kDecodeOnly},
      {"EUC-JP lead with a byte below A0 is copied as Shift-JIS", u"亜", kEncodingEucJp, "\x88\x9F",
       kDecodeOnly},
      {"ISO-2022-JP ESC $ @ selects JIS X 0208 too", u"あ", kEncodingIso2022Jp, "\x1B$@$\"\x1B(J", kDecodeOnly},
      {"unknown escapes stay ordinary bytes", u"\x1B(Ia", kEncodingIso2022Jp, "\x1B(Ia", kBoth},
      {"the Shift-JIS examples", u"あa", kEncodingIso2022Jp, "\x1B$B$\"\x1B(Ba", kBoth},
      {"ESC ( J is the single-byte mode", u"A", kEncodingIso2022Jp, "\x1B(JA", kDecodeOnly},
      {"lead byte E0 in ISO-2022-JP", u"\u6F3E", kEncodingIso2022Jp, "\x1B$B_!\x1B(B", kBoth},
      {"EUC-JP of Shift-JIS 82 A0", u"あ", kEncodingEucJp, "\xA4\xA2", kBoth},
      {"EUC-JP of half-width kana", u"ｱ", kEncodingEucJp, "\x8E\xB1", kBoth},
      {"Shift-JIS stops at a zero byte", u"ab", kEncodingShiftJis, Bytes("ab\0cd", 5), kDecodeOnly},
      {"Shift-JIS stops at a zero unit", u"ab\0cd", kEncodingShiftJis, "ab", kEncodeOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.direction != kDecodeOnly) {
      EXPECT_EQ(Hex(Encode(c.text, c.index)), Hex(c.bytes));
    }
    if (c.direction != kEncodeOnly) {
      EXPECT_EQ(Units(Decode(c.bytes, c.index)), Units(c.text));
    }
  }
}

TEST(TextCodecTest, Utf8) {
  // Decoding is lenient and takes the payload bits as they come. C3 41 gives 3 << 6 plus the low
  // six bits of 41, which is C1. F8 88 80 80 81 gives 0x200001, of which the low 16 bits, 0001,
  // remain. Such input does not come back on encoding, so encodes is false.
  struct Case {
    const char* what;
    // Texts containing a zero are built with an explicit length, because a bare literal would end
    // at the zero.
    std::u16string text;
    Bytes bytes;
    bool encodes;  // the text encodes to exactly these bytes
  } cases[] = {
      {"one to three bytes", u"a\u00E9\u3042", "a\xC3\xA9\xE3\x81\x82", true},
      {"a zero unit is a character", std::u16string(u"a\0b", 3), Bytes("a\0b", 3), true},
      {"four bytes are a surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80", true},
      {"the last plane", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", true},
      {"a lone surrogate keeps its three-byte form", u"\xD800x", "\xED\xA0\x80x", true},
      {"a low surrogate before a high one is two units", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", true},
      {"continuation bytes are not checked", u"\u00C1", "\xC3\x41", false},
      {"a sequence cut short by the end", u"\u0003", "\xC3", false},
      {"a value past U+10FFFF keeps its low 16 bits", u"\x01", "\xF8\x88\x80\x80\x81", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.encodes) {
      EXPECT_EQ(Hex(Encode(c.text, kEncodingUtf8)), Hex(c.bytes));
    }
    EXPECT_EQ(Units(Decode(c.bytes, kEncodingUtf8)), Units(c.text));
  }
  // A supplementary character agrees with glibc in both directions.
  bool ok;
  // Both supplementary characters take two units, D83D DE00 and D842 DFB7, so this covers pairs
  // that follow one another directly.
  std::u16string text = u"x\U0001F600\U00020BB7y";
  Bytes reference = Iconv(text, "UTF-8", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Hex(Encode(text, kEncodingUtf8)), Hex(reference));
  EXPECT_EQ(Units(Decode(reference, kEncodingUtf8)), Units(text));
}

// ESC $ B gives 2. Otherwise Shift-JIS wins whenever the bytes can be read as such, even if they
// are also good EUC-JP, like A4 A2, or good UTF-8, like E3 81 82. An answer of 0 is therefore weak
// evidence, and ASCII and empty text give it too. -1 means that no encoding fits.
TEST(TextCodecTest, DetectEncoding) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t index;
  } cases[] = {
      {"plain ASCII", "hello", 0},
      {"empty", "", 0},
      {"ASCII with ESC $ B", "a\x1B$B$\"\x1B(B", 2},
      {"ESC without $ B", "a\x1B(Bb", 0},
      {"Shift-JIS pair", "\x82\xA0", 0},
      {"EUC-JP pair: Shift-JIS preferred", "\xA4\xA2", 0},
      {"UTF-8 of U+3042: Shift-JIS preferred", "\xE3\x81\x82", 0},
      {"ASCII where a continuation is due", "\x85\x41", 0},
      {"EUC-JP that is no Shift-JIS", "\xA4\xA2\xF0\xA1", 3},
      {"UTF-8 that is neither", "\xF0\x9F\x98\x80\xE3\x81\x82", 1},
      {"a Shift-JIS trail byte FD", "\x82\xFD", 1},
      {"nothing fits", "\x82\x20", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectEncoding(EString(c.bytes.data(), int32_t(c.bytes.size()))), c.index) << c.what;
  }
}

TEST(TextCodecTest, UnescapeBackslash) {
  // Octal escapes take up to three digits: \101 is 64 + 1 = 65, and in \1012 the 2 stays text. Hex
  // escapes also stop after three, so \x4142 is U+0414 followed by 2. With no digits the value is
  // 0. An unknown escape loses its backslash and keeps its character, and a lone backslash at the
  // end disappears.
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"a\\nb", u"a\nb"},
      {u"\\r\\t\\v\\b\\a\\f", u"\r\t\v\b\a\f"},
      {u"\\?\\\\\\\"\\'", u"?\\\"'"},
      {u"\\101", u"A"},
      {u"\\1012", u"A2"},
      {u"\\08", std::u16string(u"\0" u"8", 2)},
      {u"\\x41", u"A"},
      {u"\\x4142", u"\u0414" u"2"},
      {u"\\x4g", u"\x04g"},
      {u"\\xg", std::u16string(u"\0g", 2)},
      {u"\\q", u"q"},
      {u"\\あ", u"あ"},
      {u"end\\", u"end"},
      {u"none", u"none"},
  };
  for (const Case& c : cases) {
    EWideString s(c.in.data(), int32_t(c.in.size()));
    EXPECT_EQ(UnescapeBackslash(s), 0);
    EXPECT_EQ(Units(Text(s)), Units(c.out)) << Units(c.in);
  }
}

TEST(TextCodecTest, EscapeBackslash) {
  // The number of hex digits depends on the next unit. Before G, a quote is \x22. Before F it
  // becomes \x022, filling the three digits the unescape reads, so that the F is not taken into
  // the number.
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"a\nb\rc\td\\e", u"a\\nb\\rc\\td\\\\e"},
      {u"\"F", u"\\x022F"},
      {u"\"G", u"\\x22G"},
      {u"'1", u"\\x0271"},
      {u"\x01\x1F", u"\\x01\\x1F"},
      {u"\x7F あ", u"\x7F あ"},
  };
  for (const Case& c : cases) {
    EWideString s(c.in.data(), int32_t(c.in.size()));
    EXPECT_EQ(EscapeBackslash(s), 0);
    EXPECT_EQ(Text(s), c.out) << Units(c.in);
  }
  // Every unit below 0x80, each before every kind of neighbour, comes back through the unescape.
  for (char16_t u = 0; u < 0x80; ++u) {
    // Digits and letters that continue a hex number, one that does not, and the two characters
    // that form an escape themselves. The unit under test also stands last, where nothing follows
    // it.
    for (char16_t next : {u'0', u'f', u'F', u'g', u'\\', u'x'}) {
      std::u16string text{u, next, u};
      EWideString s(text.data(), int32_t(text.size()));
      EscapeBackslash(s);
      UnescapeBackslash(s);
      EXPECT_EQ(Units(Text(s)), Units(text));
    }
  }
}

TEST(TextCodecTest, DecodeEntities) {
  // Names are matched exactly in case, but blanks around them are ignored. An unknown name stays
  // as written and does not hide the reference after it. Numbers are decimal, so &#x41; yields a
  // zero unit. 1114177 is 0x110041, beyond U+10FFFF, and keeps its low 16 bits, 0041, which is A.
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"&lt;b&gt;", u"<b>"},
      {u"&quot;&amp;&nbsp;", u"\"& "},
      {u"&#65;&#x41;", std::u16string(u"A\0", 2)},
      {u"&#;", std::u16string(u"\0", 1)},
      {u"&#1114177;", u"A"},
      {u"&#128512;&#65536;", u"\U0001F600\U00010000"},
      {u"& amp ;", u"&"},
      {u"&AMP;", u"&AMP;"},
      {u"&unknown;&lt;", u"&unknown;<"},
      {u"a & b &lt;", u"a & b <"},
      {u"&&lt;", u"&<"},
      {u"tail &", u"tail &"},
      {u"no reference", u"no reference"},
  };
  for (const Case& c : cases) {
    EWideString s(c.in.data(), int32_t(c.in.size()));
    EXPECT_EQ(DecodeEntities(s), 0);
    EXPECT_EQ(Units(Text(s)), Units(c.out)) << Units(c.in);
  }
}

TEST(TextCodecTest, EncodeEntities) {
  // A level of 0 or more adds a line break and that many tabs after an encoded newline, purely as
  // layout. A newline that ends the text gets none, and a negative level turns the layout off.
  struct Case {
    std::u16string in;
    int32_t level;
    std::u16string out;
  } cases[] = {
      {u"a\nb", 2, u"a&#10;\r\n\t\tb"},
      {u"a\nb", 0, u"a&#10;\r\nb"},
      {u"a\nb", -1, u"a&#10;b"},
      {u"a\n", 2, u"a&#10;"},
      {u"<\"&'>", -1, u"&lt;&quot;&amp;'&gt;"},
      {u"x y\t\r", 1, u"x&#32;y&#9;&#13;"},
      {std::u16string(u"\0", 1), -1, u"&#0;"},
      {u"", 3, u""},
  };
  for (const Case& c : cases) {
    EWideString source(c.in.data(), int32_t(c.in.size()));
    // Starts with old text to show that the result is replaced, not appended to, even for an empty
    // source.
    EWideString result(u"old");
    EXPECT_EQ(EncodeEntities(result, source, c.level), 0);
    EXPECT_EQ(Text(result), c.out) << Units(c.in);
    // What the reference decoder reads back is the source, once the writer's line breaks are gone.
    if (c.level < 0) {
      // Limited to negative levels because the added breaks and tabs would decode as ordinary
      // text.
      DecodeEntities(result);
      EXPECT_EQ(Units(Text(result)), Units(c.in));
    }
  }
}

// Takes the length first and reads exactly that much, which leaves the buffer empty.
std::string Drain(EStreamBuffer& fifo) {
  std::string out(fifo.GetLength(), '\0');
  fifo.Read(out.data(), uint32_t(out.size()));
  return out;
}

TEST(TextCodecTest, Base64Rfc4648Vectors) {
  struct Case {
    // The single byte "f" is 01100110. Its first six bits are 25, Z; the other two, padded with
    // zeros, are 32, g; two fill characters complete the group.
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EString encoded("old");
    EXPECT_EQ(Base64Encode(encoded, c.bytes, uint32_t(strlen(c.bytes))), 0);
    EXPECT_EQ(Text(encoded), c.text);
    EStreamBuffer fifo;
    EXPECT_EQ(Base64Decode(fifo, c.text), 0);
    EXPECT_EQ(Drain(fifo), c.bytes);
  }
  // Every byte value through both directions.
  std::string all;
  // 256 bytes are 85 full groups and one byte over, so the fill is covered as well. The explicit
  // size below matters because the first byte is zero.
  for (int i = 0; i < 256; ++i) all += char(i);
  EString encoded;
  Base64Encode(encoded, all.data(), uint32_t(all.size()));
  EStreamBuffer fifo;
  EXPECT_EQ(Base64Decode(fifo, encoded.GetBuffer()), 0);
  EXPECT_EQ(Drain(fifo), all);
}

TEST(TextCodecTest, Base64DecodeForms) {
  // White space is accepted between groups of four but not inside one. On a bad group the result
  // is 1, yet the groups before it have already been delivered, so a caller that sees 1 may still
  // find output such as "foo". A fill group ends decoding successfully, and whatever follows is
  // ignored.
  struct Case {
    const char* what;
    const char* text;
    int32_t result;
    Bytes bytes;
  } cases[] = {
      {"line breaks and spaces between groups", " Zm9v\r\n\tYmFy \n", 0, "foobar"},
      {"a space inside a group", "Zm9vYm Fy", 1, "foo"},
      {"a character outside the alphabet", "Zm9v*mFy", 1, "foo"},
      {"a group cut short by the end", "Zm9vYmF", 1, "foo"},
      {"a fill group ends the text", "Zg==Zm9v", 0, "f"},
      {"three fill characters give one byte", "Zg===", 0, "f"},
      {"url-safe letters are not in the alphabet", "-_-_", 1, ""},
      {"empty", "", 0, ""},
      {"null", nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    EStreamBuffer fifo;
    // A byte already in the buffer must survive and stay in front, on success and on failure
    // alike.
    fifo.Write("<", 1);
    EXPECT_EQ(Base64Decode(fifo, c.text), c.result) << c.what;
    EXPECT_EQ(Drain(fifo), "<" + c.bytes) << c.what;
  }
  // Long input goes out in several writes to the FIFO without a byte lost.
  std::string bytes(10000, '\0');
  // The values repeat only every 251 bytes, so a dropped or swapped block shows up as a shift. The
  // 10000 bytes make 3334 groups, or 13336 characters.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
  EString encoded;
  Base64Encode(encoded, bytes.data(), uint32_t(bytes.size()));
  EStreamBuffer fifo;
  EXPECT_EQ(Base64Decode(fifo, encoded.GetBuffer()), 0);
  EXPECT_EQ(Drain(fifo), bytes);
}

}  // namespace
