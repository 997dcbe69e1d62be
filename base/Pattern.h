// The compiled form of a text-stream pattern: a tree of EPatternNodes, each the owning array of its
// children. The root and every alternative of an alternation are sequences (type 15); the matcher
// (EStreamWideString::MatchSequence and its helpers) walks them forward without backtracking.
//
// Pattern text:
//   blanks        skip white space                  %t   any one token
//   word or run   one token equal to it             %s   skip to where the rest matches (item steps)
//   &text&        exactly these units (&+ no case)   %x   the same in token steps
//   &!text&       one token, letter case ignored    %n   optional sign and decimal digits
//   \X  %41       one literal unit (X; code 0x41)   %cX  skip to the next X (not consumed)
//   <a-z%30>      one unit of a set (<- negated,    \ at the end: only white space remains
//                 >* as many as match)              ( )  capture
//   *             the previous element, repeated    [ ]  optional group
//   { a | b }     the first alternative that matches
#pragma once
#include <cstdint>

#include "base/PtrArray.h"
#include "base/String.h"

class EPatternNode;
using EPatternNodeArray = EObjArray<EPatternNode>;

class EPatternNode : public EPatternNodeArray {
  UVO_DECLARE_CLASS(EPatternNode)

 public:
  // Node types.
  static constexpr int32_t typeToken = 0;         // one token equal to text
  static constexpr int32_t typeLiteral = 1;       // exactly the units of text
  static constexpr int32_t typeSpace = 2;         // skips white space
  static constexpr int32_t typeSkipToChar = 3;    // to the next text[0], not consumed
  static constexpr int32_t typeAnyToken = 4;      // one token
  static constexpr int32_t typeSkipItems = 5;     // "%s"
  static constexpr int32_t typeSkipTokens = 6;    // "%x"
  static constexpr int32_t typeNumber = 7;        // optional sign and decimal digits
  static constexpr int32_t typeEnd = 8;           // only white space remains
  static constexpr int32_t typeCharSet = 9;       // one unit (or a run) of the set
  static constexpr int32_t typeRepeat = 10;       // the previous element again
  static constexpr int32_t typeCaptureStart = 11;
  static constexpr int32_t typeCaptureEnd = 12;
  static constexpr int32_t typeOptional = 13;     // the children or nothing
  static constexpr int32_t typeAlternation = 14;  // children are sequences
  static constexpr int32_t typeSequence = 15;

  // Flags.
  static constexpr uint32_t flagNoCase = 1;   // a-z compare as A-Z
  static constexpr uint32_t flagNegated = 2;  // a set matches units outside it
  static constexpr uint32_t flagRepeated = 4; // a set matches a run of units

  EPatternNode(int32_t nodeType, EPatternNode* nodeOwner) : type(nodeType), owner(nodeOwner) {}
  ~EPatternNode() override = default;

  // A new child of the given type, owned and appended; null when it cannot be had.
  EPatternNode* AddChild(int32_t childType);
  // The index of this node among its owner's children, -1 without an owner.
  int32_t IndexInOwner() const;
  // Number of capture starts in the subtree below this node.
  uint32_t CountCaptures() const;
  // Levels of owners above this node.
  uint32_t GetDepth() const;

  bool IsInSet(char16_t unit) const;
  void AddToSet(char16_t unit) {
    if (unit < 128) set[unit >> 5] |= 1u << (unit & 31);
  }

  int32_t type;
  uint32_t flags = 0;
  EPatternNode* owner;
  EWideString text;      // literal or token text, the unit of "%c", the units >= 128 of a set
  uint32_t set[4] = {};  // units below 128 of a set, bit c % 32 of word c / 32
};
