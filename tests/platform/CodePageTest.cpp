#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::AnsiToUtf8;
using platform::AnsiToWide;
using platform::Utf8ToAnsi;
using platform::WideToAnsi;

// glibc's CP932 converter, the reference the tables are checked against.
class Reference {
 public:
  Reference() : decoder_(iconv_open("UTF-16LE", "CP932")), encoder_(iconv_open("CP932", "UTF-16LE")) {}
  ~Reference() {
    if (Available()) {
      iconv_close(decoder_);
      iconv_close(encoder_);
    }
  }
  bool Available() const { return decoder_ != kNone && encoder_ != kNone; }
  // The unit that bytes decode to, or -1 when the converter refuses them.
  int Decode(const std::string& bytes) {
    char out[8];
    int n = Run(decoder_, bytes.data(), bytes.size(), out);
    return n == 2 ? static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8) : -1;
  }
  // The bytes a unit encodes to, or nothing when the converter refuses it.
  std::string Encode(char16_t unit) {
    const char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char out[8];
    int n = Run(encoder_, in, 2, out);
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  static int Run(iconv_t cd, const char* in, size_t length, char* out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in);
    char* op = out;
    size_t il = length, ol = 8;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return -1;
    return static_cast<int>(8 - ol);
  }
  iconv_t decoder_, encoder_;
};

std::u16string Wide(const std::string& ansi) {
  std::u16string out(ansi.size() + 1, u'\0');
  size_t n = AnsiToWide(ansi.data(), static_cast<ptrdiff_t>(ansi.size()), out.data(), out.size());
  out.resize(n);
  return out;
}

std::string Ansi(const std::u16string& wide, char defaultChar = '?', bool* usedDefault = nullptr) {
  std::string out(wide.size() * 2 + 1, '\0');
  size_t n = WideToAnsi(wide.data(), static_cast<ptrdiff_t>(wide.size()), out.data(), out.size(), defaultChar,
                        usedDefault);
  out.resize(n);
  return out;
}

bool IsLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Where Windows' code page 932 is not what glibc's converter gives (or where the choice among
// several codes is made explicit). Each row holds both directions unless encodeOnly is set.
struct WindowsCase {
  const char* bytes;
  char16_t unit;
  bool encodeOnly;  // another code decodes to the unit as well; this is the one encoding gives
};
const WindowsCase kWindowsCases[] = {
    {"\x80", 0x0080, false},
    {"\xA0", 0xF8F0, false},
    {"\xFD", 0xF8F1, false},
    {"\xFE", 0xF8F2, false},
    {"\xFF", 0xF8F3, false},
    {"\xF0\x40", 0xE000, false},  // user-defined area, first code
    {"\xF0\x7E", 0xE03E, false},
    {"\xF0\x80", 0xE03F, false},  // trail 0x7F does not exist, so the area runs on without a gap
    {"\xF1\x40", 0xE0BC, false},
    {"\xF9\xFC", 0xE757, false},  // last code
    {"\x81\xE0", 0x2252, true},   // JIS X 0208 over NEC row 13 (0x8790)
    {"\x81\xE6", 0x2235, true},   // over 0x879A and 0xFA5B
    {"\x81\xCA", 0xFFE2, true},   // over 0xEEF9 and 0xFA54
    {"\x87\x54", 0x2160, true},   // NEC row 13 over IBM 0xFA4A
    {"\x87\x82", 0x2116, true},   // over 0xFA59
    {"\x87\x8A", 0x3231, true},   // over 0xFA58
    {"\xFA\x40", 0x2170, true},   // IBM over NEC-selected IBM 0xEEEF
    {"\xFA\x5C", 0x7E8A, true},   // over 0xED40
    {"\xFC\x4B", 0x9ED1, true},   // over 0xEEEC
};

TEST(CodePage, WindowsDifferencesFromGlibc) {
  for (const WindowsCase& c : kWindowsCases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<int>(c.unit));
    EXPECT_EQ(Ansi(std::u16string(1, c.unit)), c.bytes);
    EXPECT_EQ(Wide(c.bytes), std::u16string(1, c.unit));
    // Every code that decodes to the unit comes back as the chosen one.
    if (c.encodeOnly) {
      for (int lead = 0x81; lead <= 0xFC; ++lead)
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
          if (!IsLead(lead) || trail == 0x7F) continue;
          std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
          if (Wide(pair) == std::u16string(1, c.unit)) {
            EXPECT_EQ(Ansi(Wide(pair)), c.bytes);
          }
        }
    }
  }
}

bool IsWindowsCase(const std::string& bytes) {
  for (const WindowsCase& c : kWindowsCases)
    if (!c.encodeOnly && bytes == c.bytes) return true;
  return false;
}

TEST(CodePage, EveryCodeDecodesAsGlibc) {
  Reference ref;
  ASSERT_TRUE(ref.Available());
  for (int b = 1; b < 0x100; ++b) {
    if (IsLead(b)) continue;
    std::string byte(1, static_cast<char>(b));
    if (IsWindowsCase(byte)) continue;
    EXPECT_EQ(Wide(byte), std::u16string(1, static_cast<char16_t>(ref.Decode(byte)))) << "byte " << b;
  }
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsLead(lead)) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      if (IsWindowsCase(pair)) continue;
      int expected = ref.Decode(pair);
      if (expected < 0) expected = 0x30FB;  // unmapped pairs become the default character
      else ++mapped;
      ASSERT_EQ(Wide(pair), std::u16string(1, static_cast<char16_t>(expected)))
          << std::hex << lead << " " << trail;
    }
  }
  EXPECT_GT(mapped, 9000);
}

TEST(CodePage, EveryUnitEncodesAsGlibc) {
  Reference ref;
  ASSERT_TRUE(ref.Available());
  for (uint32_t u = 1; u <= 0xFFFF; ++u) {
    char16_t unit = static_cast<char16_t>(u);
    bool windowsCase = false;
    for (const WindowsCase& c : kWindowsCases) windowsCase |= c.unit == unit;
    if (windowsCase) continue;
    std::string expected = (u >= 0xD800 && u <= 0xDFFF) ? std::string() : ref.Encode(unit);
    bool usedDefault = true;
    std::string got = Ansi(std::u16string(1, unit), '?', &usedDefault);
    if (expected.empty()) {
      ASSERT_EQ(got, "?") << std::hex << u;
      ASSERT_TRUE(usedDefault) << std::hex << u;
    } else {
      ASSERT_EQ(got, expected) << std::hex << u;
      ASSERT_FALSE(usedDefault) << std::hex << u;
    }
  }
}

TEST(CodePage, MixedTextBothWays) {
  // ASCII, half-width kana, kanji, a trail byte 0x5C (ソ), NEC row 13 and IBM extension characters.
  const std::string ansi = "A\\b ｱｲ 漢字 ソース ①№ ⅰ纊\r\n";
  const std::u16string wide = u"A\\b ｱｲ 漢字 ソース ①№ ⅰ纊\r\n";
  ASSERT_EQ(ansi.size(), 30u);
  EXPECT_EQ(ansi.substr(12, 2), "\x83\x5C");  // ソ
  EXPECT_EQ(ansi.substr(19, 2), "\x87\x40");  // ①
  EXPECT_EQ(ansi.substr(24, 4), "\xFA\x40\xFA\x5C");  // ⅰ纊
  EXPECT_EQ(Wide(ansi), wide);
  EXPECT_EQ(Ansi(wide), ansi);
  EXPECT_EQ(AnsiToUtf8(ansi), std::string(reinterpret_cast<const char*>(u8"A\\b ｱｲ 漢字 ソース ①№ ⅰ纊\r\n")));
  EXPECT_EQ(Utf8ToAnsi(reinterpret_cast<const char*>(u8"A\\b ｱｲ 漢字 ソース ①№ ⅰ纊\r\n")), ansi);
}

TEST(CodePage, BrokenSequencesBecomeTheMiddleDot) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"\x82", u"\u30FB"},                       // a lead byte at the end
      {std::string("a\x88", 2), u"a\u30FB"},
      {"\x81\x20", u"\u30FB "},                  // not a trail byte: decoded on its own
      {"\x81\x7F", u"\u30FB\x7F"},
      {"\x81\xFD", u"\u30FB\uF8F1"},
      {"\x85\x40", u"\u30FB"},                   // a pair with no character
      {"\xEB\xFC" "a", u"\u30FBa"},
      {"\x81\x81\x40", u"\uFF1D@"},               // a lead byte can be a trail byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wide(c.bytes), c.wide) << testing::PrintToString(c.bytes);
  }
  // The terminator after a broken lead byte is not swallowed.
  char16_t out[4] = {1, 1, 1, 1};
  EXPECT_EQ(AnsiToWide("\x83", -1, out, 4), 2u);
  EXPECT_EQ(out[0], 0x30FB);
  EXPECT_EQ(out[1], 0);
}

TEST(CodePage, UnmappableUnitsTakeTheDefaultCharacter) {
  struct Case {
    std::u16string wide;
    char defaultChar;
    std::string ansi;
  } cases[] = {
      {u"caf\u00E9", '?', "caf?"},
      {u"\u00E9\u00E9", '*', "**"},
      {u"x\U0001F600y", '?', "x??y"},        // a surrogate pair: each unit on its own
      {std::u16string(u"\xD800z"), '?', "?z"},  // an unpaired surrogate
      {u"\u00A5\u203E", '?', "\\~"},          // best fits: no default
  };
  for (const Case& c : cases) {
    bool used = false;
    EXPECT_EQ(Ansi(c.wide, c.defaultChar, &used), c.ansi);
    EXPECT_EQ(used, c.ansi.find(c.defaultChar) != std::string::npos);
  }
}

TEST(CodePage, LengthsAndBuffers) {
  // -1 converts up to and including the terminator; null or zero capacity asks for the length.
  EXPECT_EQ(AnsiToWide("漢a", -1, nullptr, 0), 3u);
  EXPECT_EQ(AnsiToWide("漢a", 3, nullptr, 0), 2u);
  EXPECT_EQ(AnsiToWide("x", 0, nullptr, 0), 0u);
  EXPECT_EQ(WideToAnsi(u"漢a", -1, nullptr, 0), 4u);
  EXPECT_EQ(AnsiToUtf8("漢a", -1, nullptr, 0), 5u);
  EXPECT_EQ(Utf8ToAnsi(reinterpret_cast<const char*>(u8"漢a"), -1, nullptr, 0), 4u);

  char16_t wide[2];
  EXPECT_EQ(AnsiToWide("abc", 3, wide, 2), 0u);
  char narrow[4] = {};
  EXPECT_EQ(WideToAnsi(u"a漢", 2, narrow, 2), 0u);  // the pair does not fit: not split
  EXPECT_EQ(WideToAnsi(u"a漢", 2, narrow, 3), 3u);
  EXPECT_EQ(std::string(narrow, 3), "a漢");
  EXPECT_EQ(AnsiToUtf8("漢", 2, narrow, 2), 0u);

  // Every capacity below the length fails, every one from it on gives the whole text.
  const std::string ansi = "ab漢字ｱ" "\x80" "c①ⅰ表xyz";
  const std::u16string text = u"ab漢字ｱ\u0080c①ⅰ表xyz";
  const std::string utf8 = reinterpret_cast<const char*>(u8"ab漢字ｱ\u0080c①ⅰ表xyz");
  for (size_t capacity = 1; capacity <= utf8.size() + 2; ++capacity) {
    SCOPED_TRACE(capacity);
    std::string bytes(capacity, '\0');
    std::u16string units(capacity, u'\0');
    size_t n = WideToAnsi(text.data(), ptrdiff_t(text.size()), bytes.data(), capacity);
    EXPECT_EQ(n, capacity >= ansi.size() ? ansi.size() : 0u);
    if (n != 0) {
      EXPECT_EQ(bytes.substr(0, n), ansi);
    }
    n = AnsiToWide(ansi.data(), ptrdiff_t(ansi.size()), units.data(), capacity);
    EXPECT_EQ(n, capacity >= text.size() ? text.size() : 0u);
    if (n != 0) {
      EXPECT_EQ(units.substr(0, n), text);
    }
    n = AnsiToUtf8(ansi.data(), ptrdiff_t(ansi.size()), bytes.data(), capacity);
    EXPECT_EQ(n, capacity >= utf8.size() ? utf8.size() : 0u);
    if (n != 0) {
      EXPECT_EQ(bytes.substr(0, n), utf8);
    }
    n = Utf8ToAnsi(utf8.data(), ptrdiff_t(utf8.size()), bytes.data(), capacity);
    EXPECT_EQ(n, capacity >= ansi.size() ? ansi.size() : 0u);
    if (n != 0) {
      EXPECT_EQ(bytes.substr(0, n), ansi);
    }
  }
}

TEST(CodePage, Utf8Forms) {
  struct Case {
    std::string utf8;
    std::string ansi;
    bool usedDefault;
  } cases[] = {
      {"plain", "plain", false},
      {"\xE3\x83\xBB", "\x81\x45", false},       // U+30FB itself
      {"\xF0\x9F\x98\x80!", "?!", true},          // outside the BMP: one character, one default
      {"\x80" "a", "?a", true},                   // a stray continuation byte
      {"\xC0\xAF", "??", true},                   // an overlong form
      {"\xED\xA0\x80", "???", true},              // an encoded surrogate
      {"\xE6\xBC", "??", true},                   // cut short
      {"\xC3\xA9", "?", true},                    // é has no code
  };
  for (const Case& c : cases) {
    bool used = !c.usedDefault;
    EXPECT_EQ(Utf8ToAnsi(c.utf8, &used), c.ansi) << testing::PrintToString(c.utf8);
    EXPECT_EQ(used, c.usedDefault) << testing::PrintToString(c.utf8);
  }
  EXPECT_EQ(AnsiToUtf8(std::string("\x80\xA0\xFD", 3)), "\xC2\x80\xEF\xA3\xB0\xEF\xA3\xB1");
}

TEST(CodePage, LeadBytes) {
  for (int b = 0; b < 256; ++b) EXPECT_EQ(platform::IsDBCSLeadByte(static_cast<uint8_t>(b)), IsLead(b)) << b;
}

}  // namespace
