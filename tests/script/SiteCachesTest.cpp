// The per-site member cache against the look-up it saves: whatever happened to the members since a
// site remembered a position, the answer is FindMember's.
#include <gtest/gtest.h>

#include <string>

#include "MachineTestSupport.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/SiteCaches.h"

namespace {

using SiteCaches = MachineTest;

int32_t Insert(QVTHash& hash, const std::u16string& tag) {
  return hash.InsertMember(tag.data(), uint32_t(tag.size()), new QVTInteger(1));
}

TEST_F(SiteCaches, MemberPositionsFollowEveryChangeOfTheMembers) {
  QVTSiteCaches caches;
  QVTHash hash;
  for (const char16_t* tag : {u"x", u"speed", u"name"}) Insert(hash, tag);
  // The site's answer, and a holder's own remembered record (kept across every change below, as a
  // translated function keeps it between calls): both the search's.
  uint32_t remembered = 0;
  auto find = [&](uint32_t site, const std::u16string& tag) {
    int32_t cached = caches.FindMember(site, hash, tag.data(), uint32_t(tag.size()));
    const int32_t searched = hash.FindMember(tag.data(), uint32_t(tag.size()));
    EXPECT_EQ(cached, searched) << std::string(tag.begin(), tag.end());
    EXPECT_EQ(QVTSiteCaches::FindRecordFrom(&remembered, hash, tag.data(), uint32_t(tag.size())),
              searched >= 0 ? hash.members.GetAt(uint32_t(searched)) : nullptr)
        << std::string(tag.begin(), tag.end());
    return cached;
  };
  const uint32_t site = 40;
  EXPECT_EQ(find(site, u"x"), 2);
  EXPECT_EQ(find(site, u"x"), 2);
  // A member sorted in front moves the remembered one.
  Insert(hash, u"a");
  EXPECT_EQ(find(site, u"x"), 3);
  // Another name at the same site, and a site that shares the entry.
  EXPECT_EQ(find(site, u"name"), 1);
  EXPECT_EQ(find(site + QVTSiteCaches::kSites, u"speed"), 2);
  EXPECT_EQ(find(site, u"name"), 1);
  // A name that none has, and one that only shares a prefix with the remembered member.
  EXPECT_EQ(find(site, u"nam"), -1);
  EXPECT_EQ(find(site, u"names"), -1);
  EXPECT_EQ(find(site, u""), -1);
  // A second member of the remembered tag: the position is the search's whichever it meets.
  EXPECT_EQ(find(site, u"name"), 1);
  Insert(hash, u"name");
  find(site, u"name");
  find(site, u"name");
  // Members gone: a remembered position past the end is not read.
  EXPECT_GE(find(site, u"x"), 0);
  hash.DeleteAllMembers();
  EXPECT_EQ(find(site, u"x"), -1);
  Insert(hash, u"x");
  EXPECT_EQ(find(site, u"x"), 0);
  // More members than one leaf holds: the records are no longer read in place.
  for (uint32_t i = 0; i < QVTTagTree::kLeafMax + 8; ++i) Insert(hash, u"m" + std::u16string(1, char16_t(u'A' + i)));
  ASSERT_EQ(hash.members.LeafRecords(), nullptr);
  EXPECT_GE(find(site, u"x"), 0);
  EXPECT_GE(find(site, u"x"), 0);
  EXPECT_EQ(find(site, u"y"), -1);
}

TEST_F(SiteCaches, AnotherHashAtTheSameSiteIsLookedUpInItsOwnMembers) {
  QVTSiteCaches caches;
  QVTHash first, second;
  for (const char16_t* tag : {u"a", u"b", u"x"}) Insert(first, tag);
  for (const char16_t* tag : {u"x", u"y"}) Insert(second, tag);
  for (int32_t round = 0; round < 3; ++round) {
    EXPECT_EQ(caches.FindMember(7, first, u"x", 1), 2);
    EXPECT_EQ(caches.FindMember(7, second, u"x", 1), 0);
    EXPECT_EQ(caches.FindMember(7, second, u"b", 1), -1);
  }
  // A holder of its own position, given the two in turn.
  uint32_t remembered = 0;
  for (int32_t round = 0; round < 3; ++round) {
    EXPECT_EQ(QVTSiteCaches::FindMemberFrom(&remembered, first, u"x", 1), 2);
    EXPECT_EQ(QVTSiteCaches::FindMemberFrom(&remembered, second, u"x", 1), 0);
    EXPECT_EQ(QVTSiteCaches::FindMemberFrom(&remembered, second, u"b", 1), -1);
    EXPECT_EQ(remembered, 0u);
  }
  // The same holder reading the records themselves: each from its own hash.
  for (int32_t round = 0; round < 3; ++round) {
    EXPECT_EQ(QVTSiteCaches::FindRecordFrom(&remembered, first, u"x", 1), first.members.GetAt(2));
    EXPECT_EQ(QVTSiteCaches::FindRecordFrom(&remembered, second, u"x", 1), second.members.GetAt(0));
    EXPECT_EQ(QVTSiteCaches::FindRecordFrom(&remembered, first, u"y", 1), nullptr);
    EXPECT_EQ(QVTSiteCaches::FindRecordFrom(&remembered, second, u"y", 1), second.members.GetAt(1));
  }
}

// Tags of one length that differ in a single unit, at each place of tags of every length up to
// three words of four units, beside a longer and a shorter one: a remembered position holds only
// for the tag its member carries alone.
TEST_F(SiteCaches, TagsDifferingInOneUnitAnywhereAreToldApart) {
  for (uint32_t length = 1; length <= 13; ++length) {
    for (uint32_t place = 0; place < length; ++place) {
      QVTHash hash;
      const std::u16string base(length, u'k');
      std::u16string other = base;
      other[place] = u'm';
      const std::u16string tags[] = {base, other, base + u"k", base.substr(0, length - 1), other + u"k"};
      for (size_t i = 0; i + 1 < std::size(tags); ++i) Insert(hash, tags[i]);
      for (const std::u16string& tag : tags) {
        const int32_t searched = hash.FindMember(tag.data(), uint32_t(tag.size()));
        for (uint32_t at = 0; at <= hash.members.GetSize(); ++at) {
          EXPECT_EQ(QVTSiteCaches::HoldsAlone(at, hash, tag.data(), uint32_t(tag.size())), int32_t(at) == searched)
              << length << " " << place << " " << at;
          uint32_t remembered = at;
          EXPECT_EQ(QVTSiteCaches::FindRecordFrom(&remembered, hash, tag.data(), uint32_t(tag.size())),
                    searched >= 0 ? hash.members.GetAt(uint32_t(searched)) : nullptr)
              << length << " " << place << " " << at;
        }
      }
    }
  }
}

}  // namespace

namespace {

// The literal a site is given holds the units it was asked for, whatever the entry held before: the
// same text again is the same object; another text at the site, or at a site sharing the entry, is
// written into it.
TEST_F(SiteCaches, LiteralsHoldTheUnitsTheyAreAskedFor) {
  QVTSiteCaches caches;
  auto literal = [&](uint32_t site, const std::u16string& text) {
    QVTString* s = caches.Literal(site, text.data(), uint32_t(text.size()));
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return s;
    EXPECT_EQ(std::u16string(s->text.GetBuffer(), s->text.GetLength()), text);
    EXPECT_EQ(s->text.GetBuffer()[s->text.GetLength()], u'\0');
    return s;
  };
  const uint32_t site = 12;
  QVTString* first = literal(site, u"gold");
  EXPECT_EQ(literal(site, u"gold"), first);
  // The code changed under the site: same length, other units; then longer, shorter, empty.
  EXPECT_EQ(literal(site, u"gild"), first);
  literal(site, u"a much longer text than before");
  literal(site, u"k");
  literal(site, u"");
  literal(site, u"gold");
  // A site sharing the entry, and one of another entry.
  literal(site + QVTSiteCaches::kLiteralSites, u"hero");
  literal(site, u"gold");
  EXPECT_NE(literal(site + 1, u"gold"), first);
}

}  // namespace
