// The text stream of the document reader: the wide text stream with two refinements for XML-like
// text. Names such as xml:lang, a-b and a.b are one word, and in mode 1 a quoted attribute value may
// hold an escaped quote. It keeps the stream's character sets and class name.
#pragma once
#include <cstdint>

#include "base/StreamWideString.h"

class EDescriptionStream : public EStreamWideString {
 public:
  using EStreamWideString::EStreamWideString;
  using EStreamWideString::operator=;
  ~EDescriptionStream() override = default;

  // Mode 1 with a double or single quote: to that quote (not consumed) or the end, a backslash passing
  // the character after it over. Otherwise as the base stream.
  void SkipToChar(char16_t unit, int32_t mode) override;
  // As the base stream, except that '.', '-' and ':' do not end a word.
  void ScanToken(int32_t* type) override;
  using EStreamWideString::ScanToken;
};
