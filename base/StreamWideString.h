// EStreamWideString: UTF-16 text with a read position, the system's one tokenizer. It loads whole text
// files (UTF-16 after a byte-order mark, else the ANSI code page), skips white space and lines, splits
// tokens by two character sets, reads numbers in several radixes with suffix letters, and runs the
// token-oriented pattern matcher whose compiled trees are EPatternNodes (base/Pattern.h).
//
// Every operation below is virtual and calls the others virtually, so a derived stream (the document
// reader's, the compiler's source stream) that replaces ScanToken, SkipToChar or the allocation pair
// changes the behaviour of every caller. The declaration order is the slot order.
//
// Positions are unit indices; "at the end" means position >= length.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/NamedEntry.h"
#include "base/PtrArray.h"
#include "base/String.h"

class UVOFileObject;
class EPatternNode;

class EStreamWideString : public EWideString {
  UVO_DECLARE_CLASS(EStreamWideString)

 public:
  // The default sets. A unit c below 128 is a member when bit c % 32 of word c / 32 is set; units of
  // 128 and above are never members.
  // Delimiters: all ASCII except the digits, the letters, "?", "@" and "_".
  static constexpr uint32_t kDefaultDelimiters[4] = {0xFFFFFFFFu, 0x7C00FFFFu, 0x78000000u, 0xF8000001u};
  // Single-character tokens: " ' ( ) , ; < > [ ] { }
  static constexpr uint32_t kDefaultSingleCharacters[4] = {0u, 0x58001384u, 0x28000000u, 0x28000000u};

  // Token types of ScanToken and GetToken.
  static constexpr int32_t tokenNone = -1;    // GetToken at the end of the text
  static constexpr int32_t tokenWord = 0;
  static constexpr int32_t tokenDelimiter = 1;  // a run of delimiters such as "==" or "+="
  static constexpr int32_t tokenSingle = 2;     // one single-character unit

  // The skip styles of SearchPattern, ReplacePattern and SearchSequence: token steps of the ScanToken
  // form without argument (5) or with a type argument (6).
  static constexpr int32_t skipItems = 5;
  static constexpr int32_t skipTokens = 6;

  // Every constructor but the copy starts at position 0 with the default sets.
  EStreamWideString();
  explicit EStreamWideString(const EWideString& text);
  explicit EStreamWideString(const char16_t* text);
  // count < 0 (top bit set): up to the terminator; 0: no text.
  EStreamWideString(const char16_t* text, int32_t count);
  // ANSI text converted to UTF-16; count < 0: up to the terminator.
  EStreamWideString(const char* text, int32_t count);
  // The source's text and capacity, read position and both sets.
  EStreamWideString(const EStreamWideString& source);
  ~EStreamWideString() override = default;

  // Text, read position and both sets.
  EStreamWideString& operator=(const EStreamWideString& source);
  // Replace the text; the read position becomes 0, the sets stay.
  EStreamWideString& operator=(const EWideString& text);
  EStreamWideString& operator=(const char16_t* text);
  EStreamWideString& operator=(const char* text);

  uint32_t GetPosition() const { return position_; }
  void SetPosition(uint32_t position) { position_ = position; }
  bool IsAtEnd() const { return position_ >= length_; }

  bool IsDelimiter(char16_t unit) const { return InSet(delimiters_, unit); }
  bool IsSingleCharacter(char16_t unit) const { return InSet(singleCharacters_, unit); }
  const uint32_t* GetDelimiterSet() const { return delimiters_; }
  const uint32_t* GetSingleCharacterSet() const { return singleCharacters_; }
  void SetCharacterSets(const uint32_t delimiters[4], const uint32_t singleCharacters[4]);

  // The text becomes a single zero unit (length 1, capacity 15); position 0.
  virtual void Reset();

  // Loading: 0 with the position at 0, or 1 when the file gives fewer bytes than its length promises
  // (or the text cannot be held).
  // UTF-16 after a little-endian byte-order mark (the mark is not kept), else ANSI from the position.
  virtual EErrorCode LoadTextFile(UVOFileObject* file);
  // The bytes from the file's position to its end, converted from the ANSI code page. On failure the
  // text is unchanged.
  virtual EErrorCode LoadAnsiTextFile(UVOFileObject* file);
  // (length - position) / 2 little-endian units. On failure the text holds the whole units read.
  virtual EErrorCode LoadWideTextFile(UVOFileObject* file);

  // Past units at or below 0x20; 1 when the end is reached, else 0.
  virtual int32_t SkipSpace();
  // Past the next CR or LF, and the other of the two right after it; 1 when the end is reached.
  virtual int32_t NextLine();
  // Past units above 0x20.
  virtual void SkipToSpace();
  // To the next occurrence of the unit (not consumed) or the end. The option is for derived streams.
  virtual void SkipToChar(char16_t unit, int32_t option);
  // Past one token; its type (tokenWord, tokenDelimiter, tokenSingle) into type when given.
  virtual void ScanToken(int32_t* type);
  // Past one item; here one token.
  virtual void ScanToken();
  // SkipSpace, then the text up to the next white space; empty at the end.
  virtual EWideString GetWord();
  // The text up to the next occurrence of the unit (SkipToChar with the option); the unit is consumed.
  virtual EWideString GetUntil(char16_t unit, int32_t option);
  // SkipSpace, then one ScanToken; the token's text, with its type (tokenNone at the end) when given.
  virtual EWideString GetToken(int32_t* type);

  // The radix of the number ahead (after white space, which is skipped): 8, 10, 16, 2, 0 for plain
  // decimal or real, -1 for none. The position stays after the white space.
  virtual int32_t GetNumberRadix();
  // Radix 0: from GetNumberRadix (0 meaning 10); no number gives 0.0. A suffix letter is consumed.
  virtual double GetReal(int32_t radix);
  // The same without a point, wrapping in 64 bits.
  virtual int64_t GetLargeInteger(int32_t radix);
  // GetLargeInteger cut to 32 bits.
  virtual int32_t GetInteger(int32_t radix);

  // Pattern matching (base/Pattern.cpp). A pattern is given as a stream holding its text; compiling
  // starts at its read position.
  //
  // Matches the pattern anchored at the read position. Null on success, with the position after the
  // match and the captures (emptied first) in order; otherwise the failure message, held in message
  // (a compile error gives "書式構文のエラー：" and the compiler's message), with the position unchanged.
  virtual const char* MatchPattern(EStreamWideString& pattern, EString& message, EWideStringArray* captures);
  // The first position from the read position at which the pattern can begin, -1 for none or for a
  // pattern that does not compile. The position does not move.
  virtual int32_t SearchPattern(EStreamWideString& pattern, int32_t skipStyle);
  // The text from the read position with every match of the pattern replaced by the replacement, its
  // "%N%" placeholders filled from the match's captures. 0, or "書式構文のエラー" when the pattern does
  // not compile (the result is then untouched). The position does not move.
  virtual const char* ReplacePattern(EWideString& result, EStreamWideString& pattern,
                                     const EWideString& replacement, int32_t skipStyle);
  // Replaces each "%N%" of the text by capture N (0-based; nothing when out of range); "%%" gives "%".
  virtual void ExpandPlaceholders(EWideString& text, const EWideStringArray& captures);
  // One node at the read position: null on a match (the position after it), else the failure message
  // (in message when given) with the position unchanged. Captures of nested groups go to captures.
  virtual const char* MatchNode(EPatternNode* node, EString* message, EWideStringArray* captures);
  // The children of node from first on, in order: null on a match, else the failure message (in
  // message when given) with the position unchanged and captures as they were.
  virtual const char* MatchSequence(EPatternNode* node, uint32_t first, EString* message,
                                    EWideStringArray* captures);
  // The first position from the read position at which the rest of the sequence from child first on
  // (climbing to the enclosing sequences after its end) can begin; -1 for none.
  virtual int32_t SearchSequence(EPatternNode* node, uint32_t first, int32_t skipStyle);
  // The first position from the read position at which node (child index of owner) can match; -1.
  virtual int32_t SearchNode(EPatternNode* owner, uint32_t index, EPatternNode* node, int32_t skipStyle);
  // Compiles the pattern from its read position to its end into the children of node. 0, or 1 with a
  // message, the pattern's position and node's children as they were.
  virtual EErrorCode CompilePattern(EPatternNode* node, EStreamWideString& pattern, EString& message);

  // SkipSpace; when the unit there is one of the units of the set text, consumes and returns it, else 0.
  char16_t IsNextCharIn(const char16_t* set);
  // GetToken; true with the token consumed when it equals the text, else false with the position kept.
  bool IsNextToken(const char16_t* text);

  // Levels of a compiled pattern's tree below its root: a "[" group adds one, a "{" group two.
  static constexpr uint32_t kMaxPatternDepth = 256;

 protected:
  static bool InSet(const uint32_t* set, char16_t unit) {
    return unit < 128 && (set[unit >> 5] >> (unit & 31) & 1) != 0;
  }
  // The unit at index, 0 at or past the end.
  char16_t UnitAt(uint32_t index) const { return index < length_ ? buffer_[index] : char16_t(0); }
  // Appends units to a string of any class.
  static void AppendRange(EWideString& to, const char16_t* units, uint32_t count);

  uint32_t position_ = 0;
  uint32_t delimiters_[4];
  uint32_t singleCharacters_[4];

 private:
  void SetDefaultSets();
  // The pattern working parts below recurse through each other; this counts the depth so that a
  // pathological tree fails cleanly instead of exhausting the stack, and the calls made since the
  // outermost one began, so that one whose searches branch without end fails as well.
  friend class EPatternNesting;
  uint32_t patternNesting_ = 0;
  uint32_t patternCalls_ = 0;
  const char* MatchGroup(EPatternNode* group, EWideStringArray* captures);
  const char* MatchAlternation(EPatternNode* node, EString* message, EWideStringArray* captures);
};
