/*
 * Reads literals straight from the source stream, moving its position past what was consumed.
 */
#include "script/compiler/Literals.h"

#include <cmath>

#include "base/TextCodec.h"

bool ReadNumberLiteral(QVTSourceStream* stream, NumberLiteral* number) {
  const int32_t radix = stream->GetNumberRadix();
  if (radix == -1) return false;
  const uint32_t start = stream->GetPosition();
  number->real = stream->GetReal(radix);
  // The position may lie beyond the text, so the scan for '.' is capped at its length.
  const uint32_t end = stream->GetPosition() < stream->GetLength() ? stream->GetPosition() : stream->GetLength();
  number->isReal = false;
  for (uint32_t i = start; i < end; ++i)
    if (stream->GetAt(i) == u'.') number->isReal = true;
  // Keeping the low 32 bits wraps large values: 4294967295 becomes -1.
  number->integer = int32_t(uint32_t(uint64_t(RoundDoubleToInt64(number->real))));
  return true;
}

bool ReadQuotedLiteral(QVTSourceStream* stream, EWideString* text) {
  const uint32_t open = stream->GetPosition();
  const char16_t quote = stream->GetAt(open);
  stream->SetPosition(open + 1);
  stream->SkipToChar(quote, 0);
  const uint32_t close = stream->GetPosition();
  // An unclosed quote consumes the rest of the stream.
  if (close >= stream->GetLength() || stream->GetAt(close) != quote) {
    stream->SetPosition(stream->GetLength());
    return false;
  }
  // Neither quote is copied: with open at 5 and close at 8, two units are taken.
  stream->SetPosition(close + 1);
  *text = EWideString(stream->GetBuffer() + open + 1, int32_t(close - open - 1));
  UnescapeBackslash(*text);
  return true;
}

char16_t PeekNextUnit(QVTSourceStream* stream) {
  if (stream->SkipSpace()) return 0;
  return stream->GetAt(stream->GetPosition());
}
