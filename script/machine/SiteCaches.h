// What the machine's handlers found at a code site, kept so that the next visit of the site skips the
// look-up: a structure member's position by its name, and the String a String literal makes. Every
// entry is checked against what it was found for at each use (the member at the remembered position
// must carry the name, and no other member the same one; the literal's String must hold the very
// units the code has at the site), so a changed layout, another structure or hostile code only
// misses, and a miss looks up afresh and remembers the new answer.
#pragma once
#include <cstdint>

#include "script/machine/String.h"

class QVTHash;

class QVTSiteCaches {
 public:
  // The entries kept (a power of two); sites share an entry by the low bits of their position.
  static constexpr uint32_t kSites = 512;

  QVTSiteCaches();
  QVTSiteCaches(const QVTSiteCaches&) = delete;
  QVTSiteCaches& operator=(const QVTSiteCaches&) = delete;

  // The position of the member tagged by the count units (FindMember's answer) for the instruction
  // at site, or -1 when there is none.
  int32_t FindMember(uint32_t site, const QVTHash& hash, const char16_t* units, uint32_t count);
  // The same answer for a holder of its own remembered position (one member of a translated
  // function, say): the member there is taken when it alone carries the tag, else the search's
  // answer is found and remembered.
  static int32_t FindMemberFrom(uint32_t* remembered, const QVTHash& hash, const char16_t* units, uint32_t count);

  // The literal entries kept (a power of two), shared by sites as the members' are.
  static constexpr uint32_t kLiteralSites = 64;
  // The one String of the String literal at site whose count units are given (little-endian pairs
  // as the code holds them, or the units of an image constant): this cache's own object, made on the
  // first use and kept while the same text stands at the site, lent to an instruction that only
  // reads it. Null when the room for the text cannot be had.
  QVTString* Literal(uint32_t site, const void* units, uint32_t count);

 private:
  struct MemberSlot {
    uint32_t site = 0xFFFFFFFFu;
    uint32_t position = 0;
  };
  MemberSlot members_[kSites];
  uint32_t literalSites_[kLiteralSites];
  QVTString literals_[kLiteralSites];
};
