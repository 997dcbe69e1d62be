// QVTSourceStream: the text stream the compiler reads (whole source files, logical lines, recorded macro
// lines, the short texts of the constant evaluator). It is the wide text stream with its text on the
// script heap and a tokenizer fitted to Quorvel source: skipping to a character steps over quoted texts
// and bracket groups, an item is a whole quoted text or bracket group, and "<=" and ">=" are one token.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/StreamWideString.h"

class QVTSourceStream : public EStreamWideString {
  UVO_DECLARE_CLASS(QVTSourceStream)

 public:
  // No text, position 0, the default character sets.
  QVTSourceStream();
  // The source's text, read position and both character sets.
  QVTSourceStream(const QVTSourceStream& source);
  // A zero-terminated UTF-16 text (null: no text), position 0.
  explicit QVTSourceStream(const char16_t* text);
  // A zero-terminated text of the system code page converted to UTF-16, position 0.
  explicit QVTSourceStream(const char* text);
  // Frees the text on the script heap.
  ~QVTSourceStream() override;

  // Text, read position and both character sets.
  QVTSourceStream& operator=(const QVTSourceStream& source);
  // Replace the text; the read position becomes 0, the character sets stay.
  QVTSourceStream& operator=(const char16_t* text);
  QVTSourceStream& operator=(const char* text);

  // The text buffer on the script heap: capacity + 1 units, the contents kept as far as they fit; a new
  // buffer holds the empty text.
  bool AllocString(uint32_t capacity) override;
  void FreeString() override;

  // To the next unit equal to the given one (not consumed) or the end. With raw 0 the search steps over
  // quoted texts ("..." and '...') and bracket groups ((), [], {}), nested to any depth; when the unit
  // sought is itself a quote, a backslash makes the unit after it part of the text.
  void SkipToChar(char16_t unit, int32_t raw) override;
  // Past one token: "<", "<=", ">" and ">=" are single-character tokens (type 2); every other token is
  // the base stream's.
  void ScanToken(int32_t* type) override;
  // Past one item: a quoted text or bracket group with its closer (or to the end when that is missing),
  // else one token.
  void ScanToken() override;

  // A new stream on the script heap with this one's text, read position and character sets; the caller
  // owns it. Null when the memory cannot be had.
  virtual QVTSourceStream* Clone();

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* memory);
  static void operator delete(void*, void*) noexcept {}
};
