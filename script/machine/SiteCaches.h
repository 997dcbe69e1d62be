// What the machine's handlers found at a code site, kept so that the next visit of the site skips the
// look-up: a structure member's position by its name. Every entry is checked against what it was
// found for at each use (the member at the remembered position must carry the name, and no other
// member the same one), so a changed layout, another structure or hostile code only misses, and a
// miss looks up afresh and remembers the new answer.
#pragma once
#include <cstdint>

class QVTHash;

class QVTSiteCaches {
 public:
  // The entries kept (a power of two); sites share an entry by the low bits of their position.
  static constexpr uint32_t kSites = 512;

  QVTSiteCaches() = default;
  QVTSiteCaches(const QVTSiteCaches&) = delete;
  QVTSiteCaches& operator=(const QVTSiteCaches&) = delete;

  // The position of the member tagged by the count units (FindMember's answer) for the instruction
  // at site, or -1 when there is none.
  int32_t FindMember(uint32_t site, const QVTHash& hash, const char16_t* units, uint32_t count);

 private:
  struct MemberSlot {
    uint32_t site = 0xFFFFFFFFu;
    uint32_t position = 0;
  };
  MemberSlot members_[kSites];
};
