/*
 * Handles the misses of the per-site caches. When a remembered member position does not hold, the
 * inline checks of the class come here, and a successful search replaces it. Literal does both
 * halves itself, the check and the refill. Entries are picked by the low bits of the site, so
 * sites 5 and 69 share literal entry 5 and displace each other.
 */
#include "script/machine/SiteCaches.h"

#include "script/machine/Containers.h"
#include "script/machine/Hash.h"
#include "script/machine/TagTree.h"

#include <bit>
#include <cstring>

int32_t QVTSiteCaches::FindMemberAfresh(uint32_t site, const QVTHash& hash, const char16_t* units, uint32_t count) {
  MemberSlot& slot = members_[site & (kSites - 1)];
  const int32_t found = hash.FindMember(units, count);
  if (found >= 0) {
    // A failed search changes nothing, so the entry may still serve the site it was filled for.
    slot.site = site;
    slot.position = uint32_t(found);
  }
  return found;
}

int32_t QVTSiteCaches::SearchAndRemember(uint32_t* remembered, const QVTHash& hash, const char16_t* units, uint32_t count) {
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
    // The entry gives up its site, so whatever the failed reservation left in the text cannot pass
    // for a hit.
    literalSites_[entry] = 0xFFFFFFFFu;
    return nullptr;
  }
  // An empty literal may come with null units, which memcpy must not be given.
  if (count != 0) std::memcpy(buffer, units, bytes);
  text.SetLength(int32_t(count));
  literalSites_[entry] = site;
  return &literal;
}
