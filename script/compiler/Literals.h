// Reading the literals that the expression compiler and the constant evaluator share: numbers in any
// radix the source stream knows, and quoted texts with their backslash escapes.
#pragma once
#include <cstdint>

#include "base/String.h"
#include "media/SampleKernels.h"
#include "script/compiler/SourceStream.h"

struct NumberLiteral {
  bool isReal;   // a '.' lay inside the number's text
  double real;   // the value read
  int32_t integer;  // the low 32 bits of the rounded value
};

// When a number starts at the read position (after blanks), reads it and returns true; otherwise the
// stream stays after the blanks and the answer is false.
bool ReadNumberLiteral(QVTSourceStream* stream, NumberLiteral* number);

// The read position is on a quote character: reads up to the same unescaped quote and unescapes the
// text between them. False when the closing quote is missing (the position is then at the end).
bool ReadQuotedLiteral(QVTSourceStream* stream, EWideString* text);

// The unit at the read position after blanks, without consuming it; 0 at the end.
char16_t PeekNextUnit(QVTSourceStream* stream);
