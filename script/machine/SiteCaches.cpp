#include "script/machine/SiteCaches.h"

#include "script/machine/Containers.h"
#include "script/machine/Hash.h"
#include "script/machine/TagTree.h"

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
  const QVTTagTree& members = hash.members;
  const uint32_t size = members.GetSize();
  if (slot.site == site && slot.position < size) {
    // Tags are kept in order, so a tag shared with another member would stand beside it: with
    // neither neighbour carrying it, the remembered position is the only one, the search's answer.
    const uint32_t at = slot.position;
    if (TagIs(members.GetAt(at), units, count) && (at == 0 || !TagIs(members.GetAt(at - 1), units, count)) &&
        (at + 1 == size || !TagIs(members.GetAt(at + 1), units, count)))
      return int32_t(at);
  }
  const int32_t found = hash.FindMember(units, count);
  if (found >= 0) {
    slot.site = site;
    slot.position = uint32_t(found);
  }
  return found;
}
