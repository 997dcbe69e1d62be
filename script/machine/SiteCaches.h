// What the machine's handlers found at a code site, kept so that the next visit of the site skips the
// look-up: a structure member's position by its name, and the String a String literal makes. Every
// entry is checked against what it was found for at each use (the member at the remembered position
// must carry the name, and no other member the same one; the literal's String must hold the very
// units the code has at the site), so a changed layout, another structure or hostile code only
// misses, and a miss looks up afresh and remembers the new answer.
#pragma once
#include <cstdint>
#include <cstring>

#include "script/machine/Hash.h"
#include "script/machine/String.h"

class QVTSiteCaches {
 public:
  // The entries kept (a power of two); sites share an entry by the low bits of their position.
  static constexpr uint32_t kSites = 512;

  QVTSiteCaches();
  QVTSiteCaches(const QVTSiteCaches&) = delete;
  QVTSiteCaches& operator=(const QVTSiteCaches&) = delete;

  // The position of the member tagged by the count units (FindMember's answer) for the instruction
  // at site, or -1 when there is none.
  // A remembered position that holds is told here, where the instruction is.
  int32_t FindMember(uint32_t site, const QVTHash& hash, const char16_t* units, uint32_t count) {
    const MemberSlot& slot = members_[site & (kSites - 1)];
    if (slot.site == site && RememberedHolds(slot.position, hash, units, count)) return int32_t(slot.position);
    return FindMemberAfresh(site, hash, units, count);
  }
  // The same answer for a holder of its own remembered position (one member of a translated
  // function, say): the member there is taken when it alone carries the tag, else the search's
  // answer is found and remembered.
  static int32_t FindMemberFrom(uint32_t* remembered, const QVTHash& hash, const char16_t* units, uint32_t count) {
    if (RememberedHolds(*remembered, hash, units, count)) return int32_t(*remembered);
    return SearchAndRemember(remembered, hash, units, count);
  }

  // Whether the member at position at carries the tag alone, so that the search would answer at: a
  // holder of a remembered position (a Hash element's site, whose key may change at every visit)
  // takes it then and searches, or inserts, on its own when not.
  [[gnu::always_inline]] static bool HoldsAlone(uint32_t at, const QVTHash& hash, const char16_t* units, uint32_t count) {
    return RememberedHolds(at, hash, units, count);
  }
  // Whether the member at position at carries the tag, for a holder that knows no member has come
  // or gone since the position was the search's answer for it.
  [[gnu::always_inline]] static bool HoldsTag(uint32_t at, const QVTHash& hash, const char16_t* units, uint32_t count) {
    const QVTTagTree& members = hash.members;
    if (at >= members.GetSize()) return false;
    QVTTagElement* const* records = members.LeafRecords();
    return TagIs(records != nullptr ? records[at] : members.GetAt(at), units, count);
  }

  // Whether the record (null: a missing one, the empty tag) carries the tag, for a holder that knows
  // no member has come or gone since the record was the search's answer for it.
  [[gnu::always_inline]] static bool CarriesTag(const QVTTagElement* record, const char16_t* units, uint32_t count) {
    return TagIs(record, units, count);
  }

  // The record of that member itself (null when there is none), for a holder that reads the member
  // at once: a structure's few members are one leaf, whose remembered record is read and checked in
  // place, the search taken only on a miss.
  [[gnu::always_inline]] static const QVTTagElement* FindRecordFrom(uint32_t* remembered, const QVTHash& hash,
                                                                    const char16_t* units, uint32_t count) {
    const QVTTagTree& members = hash.members;
    const uint32_t at = *remembered, size = members.GetSize();
    if (QVTTagElement* const* records = members.LeafRecords(); records != nullptr && at < size) {
      const QVTTagElement* record = records[at];
      if (TagIs(record, units, count) && (at == 0 || !TagIs(records[at - 1], units, count)) &&
          (at + 1 == size || !TagIs(records[at + 1], units, count)))
        return record;
    }
    const int32_t found = SearchAndRemember(remembered, hash, units, count);
    return found >= 0 ? members.GetAt(uint32_t(found)) : nullptr;
  }

  // The literal entries kept (a power of two), shared by sites as the members' are.
  static constexpr uint32_t kLiteralSites = 64;
  // The one String of the String literal at site whose count units are given (little-endian pairs
  // as the code holds them, or the units of an image constant): this cache's own object, made on the
  // first use and kept while the same text stands at the site, lent to an instruction that only
  // reads it. Null when the room for the text cannot be had.
  QVTString* Literal(uint32_t site, const void* units, uint32_t count);

  // The structure type the machine's CreateObject made by its name last (a name that only a
  // structure can be made of while no one else makes objects): the name, the image and function
  // tables its constructor's entry was found under, and that entry's address holder.
  static constexpr uint32_t kStructureNameUnits = 62;
  struct StructureType {
    const void* image = nullptr;
    uint64_t functionGeneration = 0;
    const uint32_t* holder = nullptr;
    uint32_t length = 0;
    char16_t name[kStructureNameUnits];
    // What the constructor declared in the last structures of the type (the most members, the most
    // bytes of value records), and the structure made last, compared by address only: the next one
    // gets that room in its block.
    static constexpr uint32_t kRoomMembers = 32;
    static constexpr uint32_t kRoomBytes = 1024;
    uint32_t memberRoom = 0;
    uint32_t recordBytes = 0;
    const void* made = nullptr;
  };
  StructureType structureType;

  // The system function a plain call at a site resolved to: its place in the handler table, found
  // under the image and function tables (which held no function of the name) and the system
  // function name table given, for the name of length units. A call takes it while all of them are
  // the same; a miss resolves the name as the general call does.
  static constexpr uint32_t kSystemCallSites = 64;
  static constexpr uint32_t kSystemNameUnits = 32;
  struct SystemCall {
    uint32_t site = 0xFFFFFFFFu;
    uint32_t index = 0;
    const void* image = nullptr;
    uint64_t functionGeneration = 0;
    const void* names = nullptr;
    uint64_t namesGeneration = 0;
    uint32_t length = 0;
    char16_t name[kSystemNameUnits];
  };
  SystemCall& SystemCallAt(uint32_t site) { return systemCalls_[site & (kSystemCallSites - 1)]; }

 private:
  // Whether the tag of the record is the count units (a missing record stands for the empty tag).
  [[gnu::always_inline]] static bool TagIs(const QVTTagElement* record, const char16_t* units, uint32_t count) {
    if (record == nullptr) return count == 0;
    if (uint32_t(record->tag.GetLength()) != count) return false;
    // Member names are short: the last four units first (the neighbours of a member in the table's
    // order share its leading units, so the last ones tell them apart at once), then the first four
    // (over them for four to eight units: two words and no loop), then the units between four at a
    // time; a shorter tag by two units and one.
    const char16_t* text = record->tag.GetBuffer();
    if (count >= 4) {
      if (!SameUnits<uint64_t>(text + count - 4, units + count - 4)) return false;
      if (count <= 4) return true;
      if (!SameUnits<uint64_t>(text, units)) return false;
      if (count <= 8) [[likely]]
        return true;
      for (uint32_t i = 4; i < count - 4; i += 4)
        if (!SameUnits<uint64_t>(text + i, units + i)) return false;
      return true;
    }
    if (count >= 2 && !SameUnits<uint32_t>(text, units)) return false;
    return (count & 1) == 0 || text[count - 1] == units[count - 1];
  }
  template <typename Word>
  [[gnu::always_inline]] static bool SameUnits(const char16_t* a, const char16_t* b) {
    Word x, y;
    std::memcpy(&x, a, sizeof(x));
    std::memcpy(&y, b, sizeof(y));
    return x == y;
  }
  // Whether the member at position carries the tag and no other does: tags are kept in order, so a
  // tag shared with another member would stand beside it, and with neither neighbour carrying it the
  // position is the only one, the search's answer. A record of a few members (a structure's) is one
  // leaf, whose records are read straight.
  [[gnu::always_inline]] static bool RememberedHolds(uint32_t at, const QVTHash& hash, const char16_t* units,
                                                     uint32_t count) {
    const QVTTagTree& members = hash.members;
    const uint32_t size = members.GetSize();
    if (at >= size) return false;
    if (QVTTagElement* const* records = members.LeafRecords()) {
      return TagIs(records[at], units, count) && (at == 0 || !TagIs(records[at - 1], units, count)) &&
             (at + 1 == size || !TagIs(records[at + 1], units, count));
    }
    return TagIs(members.GetAt(at), units, count) && (at == 0 || !TagIs(members.GetAt(at - 1), units, count)) &&
           (at + 1 == size || !TagIs(members.GetAt(at + 1), units, count));
  }
  // The search for a site whose memory did not hold, remembered when it finds the member.
  int32_t FindMemberAfresh(uint32_t site, const QVTHash& hash, const char16_t* units, uint32_t count);
  static int32_t SearchAndRemember(uint32_t* remembered, const QVTHash& hash, const char16_t* units, uint32_t count);

  struct MemberSlot {
    uint32_t site = 0xFFFFFFFFu;
    uint32_t position = 0;
  };
  MemberSlot members_[kSites];
  SystemCall systemCalls_[kSystemCallSites];
  uint32_t literalSites_[kLiteralSites];
  QVTString literals_[kLiteralSites];
};
