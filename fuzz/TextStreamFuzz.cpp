// Fuzz target of the text stream's readers: the first byte picks how the rest is taken (code page 932
// bytes or UTF-16 units) and which reader runs. The text up to the first zero unit is a pattern, the
// text after it what the pattern is matched, searched and replaced in, and what the token, word,
// line and number readers read to its end. Every reader must move forward or stop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/StreamWideString.h"
#include "base/String.h"

namespace {

void ReadTokens(EStreamWideString& stream, int32_t way) {
  uint32_t before = stream.GetPosition();
  for (uint32_t n = 0; n <= stream.GetLength() + 1; ++n) {
    switch (way) {
      case 0: {
        int32_t type = 0;
        stream.GetToken(&type);
        if (type == EStreamWideString::tokenNone) return;
        break;
      }
      case 1:
        if (stream.GetWord().GetLength() == 0 && stream.IsAtEnd()) return;
        break;
      case 2:
        stream.GetUntil(u',', n & 1);
        break;
      case 3:
        if (stream.NextLine() != 0) return;
        break;
      case 4: {
        int32_t radix = stream.GetNumberRadix();
        if (n & 1)
          stream.GetReal(radix);
        else
          stream.GetLargeInteger(radix);
        if (stream.GetPosition() == before) stream.ScanToken();
        break;
      }
      default:
        stream.SkipSpace();
        stream.SkipToSpace();
        stream.SkipToChar(u'"', 0);
        stream.ScanToken();
        break;
    }
    if (stream.IsAtEnd()) return;
    if (stream.GetPosition() == before && way != 2) __builtin_trap();  // a reader that stands still
    before = stream.GetPosition();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1u << 16) return 0;
  const uint8_t selector = data[0];
  std::vector<char16_t> units;
  if (selector & 1) {
    for (size_t i = 1; i + 1 < size; i += 2) units.push_back(char16_t(data[i] | data[i + 1] << 8));
  } else {
    EStreamWideString converted(reinterpret_cast<const char*>(data + 1), int32_t(size - 1));
    units.assign(converted.GetBuffer(), converted.GetBuffer() + converted.GetLength());
  }
  size_t split = 0;
  while (split < units.size() && units[split] != 0) ++split;
  EStreamWideString pattern(units.data(), int32_t(split));
  const size_t rest = split < units.size() ? split + 1 : units.size();
  EStreamWideString text(units.data() + rest, int32_t(units.size() - rest));

  ReadTokens(text, (selector >> 1) % 6);
  text.SetPosition(0);

  EString message;
  EWideStringArray captures;
  if (text.MatchPattern(pattern, message, &captures) == nullptr) {
    EWideString expanded(u"%0%-%1%-%%-%9%");
    text.ExpandPlaceholders(expanded, captures);
  }
  text.SetPosition(0);
  pattern.SetPosition(0);
  const int32_t skipStyle = (selector & 0x80) ? EStreamWideString::skipTokens : EStreamWideString::skipItems;
  int32_t found = text.SearchPattern(pattern, skipStyle);
  if (found >= 0 && uint32_t(found) > text.GetLength()) __builtin_trap();
  pattern.SetPosition(0);
  EWideString replaced;
  text.ReplacePattern(replaced, pattern, EWideString(u"[%0%]"), skipStyle);
  return 0;
}
