#include "script/machine/SiteCaches.h"

#include "script/machine/Containers.h"
#include "script/machine/Hash.h"
#include "script/machine/TagTree.h"

#include <bit>
#include <cstring>

namespace {

// Whether the member's tag is the count units.
[[gnu::always_inline]] inline bool TagIs(const QVTTagElement* member, const char16_t* units, uint32_t count) {
  if (member == nullptr) return count == 0;
  const QVTWideString& tag = member->tag;
  if (uint32_t(tag.GetLength()) != count) return false;
  // Member names are short: a plain loop, most often ended by the first unit.
  const char16_t* text = tag.GetBuffer();
  for (uint32_t i = 0; i < count; ++i)
    if (text[i] != units[i]) return false;
  return true;
}

}  // namespace

int32_t QVTSiteCaches::FindMember(uint32_t site, const QVTHash& hash, const char16_t* units, uint32_t count) {
  MemberSlot& slot = members_[site & (kSites - 1)];
  if (slot.site != site) {
    const int32_t found = hash.FindMember(units, count);
    if (found >= 0) {
      slot.site = site;
      slot.position = uint32_t(found);
    }
    return found;
  }
  return FindMemberFrom(&slot.position, hash, units, count);
}

int32_t QVTSiteCaches::FindMemberFrom(uint32_t* remembered, const QVTHash& hash, const char16_t* units, uint32_t count) {
  const QVTTagTree& members = hash.members;
  const uint32_t size = members.GetSize();
  // A record of a few members (a structure's) is one leaf: its records read straight, the same
  // test as below.
  if (QVTTagElement* const* records = members.LeafRecords(); records != nullptr && *remembered < size) {
    const uint32_t at = *remembered;
    if (TagIs(records[at], units, count) && (at == 0 || !TagIs(records[at - 1], units, count)) &&
        (at + 1 == size || !TagIs(records[at + 1], units, count)))
      return int32_t(at);
  } else if (*remembered < size) {
    // Tags are kept in order, so a tag shared with another member would stand beside it: with
    // neither neighbour carrying it, the remembered position is the only one, the search's answer.
    const uint32_t at = *remembered;
    if (TagIs(members.GetAt(at), units, count) && (at == 0 || !TagIs(members.GetAt(at - 1), units, count)) &&
        (at + 1 == size || !TagIs(members.GetAt(at + 1), units, count)))
      return int32_t(at);
  }
  const int32_t found = hash.FindMember(units, count);
  if (found >= 0) *remembered = uint32_t(found);
  return found;
}

QVTSiteCaches::QVTSiteCaches() {
  for (uint32_t& site : literalSites_) site = 0xFFFFFFFFu;
}

QVTString* QVTSiteCaches::Literal(uint32_t site, const void* units, uint32_t count) {
  const uint32_t entry = site & (kLiteralSites - 1);
  QVTString& literal = literals_[entry];
  QVTWideString& text = literal.text;
  const size_t bytes = size_t(count) * sizeof(char16_t);
  // The code's little-endian units are the host's own: the text compares byte for byte.
  static_assert(std::endian::native == std::endian::little);
  if (literalSites_[entry] == site && text.GetLength() == count && (count == 0 || std::memcmp(text.GetBuffer(), units, bytes) == 0))
    return &literal;
  // The String a literal's Load makes, in the cache's own object (its buffer reused where it fits).
  char16_t* buffer = text.ReserveBuffer(count);
  if (buffer == nullptr) {
    literalSites_[entry] = 0xFFFFFFFFu;
    return nullptr;
  }
  if (count != 0) std::memcpy(buffer, units, bytes);
  text.SetLength(int32_t(count));
  literalSites_[entry] = site;
  return &literal;
}
