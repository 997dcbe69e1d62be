// The Hash's member table against a plain sorted array of the same members, on random key sets:
// order, look-up of equal tags, positional reads, removal and the stored bytes must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/String.h"
#include "script/machine/TagTree.h"
#include "script/machine/ValueTypes.h"

namespace {

using HashOrder = MachineTest;

constexpr int32_t kEmpty = -1;  // a member without an object

// The table as a sorted array keeps it: a new member behind equal tags, a look-up by binary search
// over the positions.
struct SortedModel {
  std::vector<std::pair<std::u16string, int32_t>> members;

  size_t UpperBound(const std::u16string& tag) const {
    size_t low = 0, high = members.size();
    while (low < high) {
      size_t mid = low + (high - low) / 2;
      if (tag < members[mid].first)
        high = mid;
      else
        low = mid + 1;
    }
    return low;
  }
  // The position the binary search meets first, or -1 with *insertAt the place for the tag.
  int32_t Search(const std::u16string& tag, size_t* insertAt) const {
    int64_t low = 0, high = int64_t(members.size()) - 1;
    while (low <= high) {
      int64_t mid = (low + high) >> 1;
      int c = tag.compare(members[size_t(mid)].first);
      if (c < 0)
        high = mid - 1;
      else if (c > 0)
        low = mid + 1;
      else
        return int32_t(mid);
    }
    *insertAt = size_t(low);
    return -1;
  }
  void Insert(const std::u16string& tag, int32_t value) {
    members.insert(members.begin() + std::ptrdiff_t(UpperBound(tag)), {tag, value});
  }
};

std::u16string TagOf(const QVTTagElement* m) {
  if (m == nullptr || m->tag.GetLength() == 0) return u"";
  return std::u16string(m->tag.GetBuffer(), m->tag.GetLength());
}

int32_t ValueOf(const QVTTagElement* m) {
  if (m == nullptr || m->object == nullptr) return kEmpty;
  return static_cast<QVTInteger*>(m->object)->value;
}

// A random tag over a small alphabet (so that prefixes and equal tags are common), now and then
// with units above 0x7F.
std::u16string RandomTag(std::mt19937& random, uint32_t longest) {
  std::u16string tag;
  uint32_t length = random() % (longest + 1);
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t pick = random() % 10;
    tag.push_back(pick == 9 ? char16_t(0x8000 + random() % 3) : char16_t(u'a' + pick % 4));
  }
  return tag;
}

// With stems, a random tag behind one of a few long shared beginnings (up to stems units, longer
// than a table node holds of what its records share), so that tags differ only far in, mostly in
// their last units.
std::u16string StemmedTag(std::mt19937& random, uint32_t longest, uint32_t stems) {
  if (stems == 0) return RandomTag(random, longest);
  static const char16_t kStem[] = u"inventory/slots/weapon/blade/edge/keen/";
  std::u16string stem(kStem, std::min<size_t>(stems, sizeof kStem / sizeof kStem[0] - 1));
  // A shorter stem now and then, so that a node's shared beginning shrinks past what it holds.
  switch (random() % 8) {
    case 0: stem.resize(random() % (stem.size() + 1)); break;
    case 1: stem[random() % stem.size()] = char16_t(u'a' + random() % 4); break;
    default: break;
  }
  return stem + RandomTag(random, longest);
}

void ExpectSame(const QVTHash& hash, const SortedModel& model) {
  ASSERT_EQ(hash.members.GetSize(), model.members.size());
  for (size_t i = 0; i < model.members.size(); ++i) {
    const QVTTagElement* m = hash.members.GetAt(uint32_t(i));
    ASSERT_EQ(TagOf(m), model.members[i].first) << "at " << i;
    ASSERT_EQ(ValueOf(m), model.members[i].second) << "at " << i;
  }
  // Positional reads out of order, and past the end.
  for (size_t k = 0; k < model.members.size(); k += 7) {
    size_t i = (k * 7919) % model.members.size();
    ASSERT_EQ(ValueOf(hash.members.GetAt(uint32_t(i))), model.members[i].second);
  }
  EXPECT_EQ(hash.members.GetAt(uint32_t(model.members.size())), nullptr);
}

// The stored form written from the model: count, then per member the tag and its object's record.
std::vector<uint8_t> ModelBytes(QVTContext* ctx, const SortedModel& model) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  auto u32 = [&file](uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    file.Write(b, 4);
  };
  u32(uint32_t(model.members.size()));
  for (const auto& [tag, value] : model.members) {
    u32(uint32_t(tag.size()));
    for (char16_t unit : tag) {
      uint8_t b[2] = {uint8_t(unit), uint8_t(unit >> 8)};
      file.Write(b, 2);
    }
    QVTInteger integer(value);
    EXPECT_EQ(ctx->SaveObject(&file, value == kEmpty ? nullptr : &integer), nullptr);
  }
  EXPECT_EQ(ctx->SaveObject(&file, nullptr), nullptr);
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

std::vector<uint8_t> SavedBytes(QVTContext* ctx, QVTHash& hash) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  EXPECT_EQ(hash.Save(&file, ctx), nullptr);
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TEST_F(HashOrder, RandomBuildsLookUpsAndRemovalsMatchTheSortedArray) {
  // Sizes that keep the table one leaf, take it a level or two up, and bring it down again.
  const struct {
    uint32_t seed, built, steps, longest, stems = 0;
  } runs[] = {{1, 0, 40, 3},        {2, 0, 300, 4},        {3, 200, 2500, 6},    {4, 20000, 12000, 9},
              {5, 0, 9000, 2},      {6, 3000, 9000, 3, 39}, {7, 20000, 8000, 2, 18}, {8, 0, 6000, 5, 16},
              {9, 12000, 16000, 1, 21}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.seed);
    std::mt19937 random(run.seed);
    QVTHash hash;
    SortedModel model;
    int32_t next = 0;
    // Built from unordered keys first.
    for (uint32_t i = 0; i < run.built; ++i) {
      std::u16string tag = StemmedTag(random, run.longest, run.stems);
      ASSERT_GE(hash.InsertMember(tag.data(), uint32_t(tag.size()), new QVTInteger(next)), 0);
      model.members.push_back({tag, next++});
    }
    // Inserting each behind its equals is a stable sort.
    std::stable_sort(model.members.begin(), model.members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (uint32_t i = 0; i < run.steps; ++i) {
      std::u16string tag = StemmedTag(random, run.longest, run.stems);
      switch (random() % 4) {
        case 0: {
          // Always a new member, behind equal tags.
          ASSERT_GE(hash.InsertMember(tag.data(), uint32_t(tag.size()), new QVTInteger(next)), 0);
          model.Insert(tag, next++);
          break;
        }
        case 1: {
          // Element access by a String key: the member, made empty where missing.
          QVTString key;
          ASSERT_TRUE(SetStringValueText(&key, tag.data(), uint32_t(tag.size())));
          int32_t index = -1;
          ASSERT_EQ(hash.GetElementIndex(&index, &key), nullptr);
          size_t insertAt = 0;
          int32_t expected = model.Search(tag, &insertAt);
          if (expected < 0) {
            model.members.insert(model.members.begin() + std::ptrdiff_t(insertAt), {tag, kEmpty});
            expected = int32_t(insertAt);
          }
          ASSERT_EQ(index, expected);
          if (random() % 2 == 0) {
            hash.SetElement(index, new QVTInteger(next));
            model.members[size_t(index)].second = next++;
          }
          break;
        }
        case 2: {
          // Look-up, equal tags included: the member the binary search meets.
          size_t insertAt = 0;
          uint32_t treeInsertAt = 0;
          int32_t expected = model.Search(tag, &insertAt);
          ASSERT_EQ(hash.SearchMember(tag.data(), uint32_t(tag.size()), &treeInsertAt), expected);
          if (expected < 0) {
            ASSERT_EQ(treeInsertAt, insertAt);
          }
          break;
        }
        default: {
          // Removal by tag, as the script's remove makes it, and now and then by position.
          if (random() % 3 == 0 && !model.members.empty()) {
            uint32_t at = random() % uint32_t(model.members.size());
            uint32_t count = 1 + random() % 5;
            hash.members.RemoveAtDeleting(at, count);
            size_t end = std::min(model.members.size(), size_t(at) + count);
            model.members.erase(model.members.begin() + at, model.members.begin() + std::ptrdiff_t(end));
            break;
          }
          int32_t at = hash.FindMember(tag.data(), uint32_t(tag.size()));
          size_t insertAt = 0;
          ASSERT_EQ(at, model.Search(tag, &insertAt));
          if (at >= 0) {
            hash.members.RemoveAtDeleting(uint32_t(at));
            model.members.erase(model.members.begin() + at);
          }
          break;
        }
      }
    }
    ExpectSame(hash, model);

    // Adding a Hash to itself doubles every filled member behind its equals.
    SortedModel doubled = model;
    for (const auto& member : model.members)
      if (member.second != kEmpty) doubled.members.push_back(member);
    std::stable_sort(doubled.members.begin(), doubled.members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(hash.Operate(ctx, qvtOperatorAdd, &hash), nullptr);
    ExpectSame(hash, doubled);
    for (uint32_t k = 0; k < 200; ++k) {
      std::u16string tag = StemmedTag(random, run.longest, run.stems);
      size_t insertAt = 0;
      uint32_t treeInsertAt = 0;
      ASSERT_EQ(hash.SearchMember(tag.data(), uint32_t(tag.size()), &treeInsertAt), doubled.Search(tag, &insertAt));
    }

    // The stored bytes are the sorted array's, and they load back to the same table.
    std::vector<uint8_t> bytes = SavedBytes(ctx, hash);
    EXPECT_EQ(bytes, ModelBytes(ctx, doubled));
    auto* loaded = new QVTHash;
    EMemoryFile file;
    file.Open(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(loaded->Load(&file, ctx), nullptr);
    ExpectSame(*loaded, doubled);

    // Assignment copies the filled members only (and takes the source, a value, away).
    SortedModel filled;
    for (const auto& member : doubled.members)
      if (member.second != kEmpty) filled.members.push_back(member);
    QVTHash assigned;
    assigned.InsertMember(u"old", 3, new QVTInteger(-5));
    ASSERT_EQ(assigned.Move(ctx, loaded), nullptr);
    ExpectSame(assigned, filled);
  }
}

// The table alone against a vector: inserts, removals and replacements at random positions, with
// runs at the ends (where building in order and emptying from one side put their weight).
TEST_F(HashOrder, PositionalEditsMatchAVector) {
  std::mt19937 random(7);
  QVTTagTree tree;
  std::vector<QVTTagElement*> model;
  auto record = [](uint32_t n) {
    auto* r = new QVTTagElement(EWideString(), nullptr);
    r->object = new QVTInteger(int32_t(n));
    return r;
  };
  uint32_t made = 0;
  auto check = [&] {
    ASSERT_EQ(tree.GetSize(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(tree.GetAt(uint32_t(i)), model[i]) << i;
    for (size_t i = model.size(); i > 0; i -= std::min<size_t>(i, 97)) ASSERT_EQ(tree.GetAt(uint32_t(i - 1)), model[i - 1]);
  };
  for (int phase = 0; phase < 6; ++phase) {
    uint32_t steps = 6000 + random() % 6000;
    for (uint32_t s = 0; s < steps; ++s) {
      uint32_t pick = random() % 10;
      const bool growing = phase % 3 != 2;
      if (growing ? pick < 7 : pick < 2) {
        uint32_t at = phase == 1 ? uint32_t(model.size()) : random() % uint32_t(model.size() + 1);
        if (s % 23 == 0) {
          // Found by a search first, as a new member's place is: the insertion may take the way down
          // the search took, also after a record was replaced in between, but not after a removal.
          std::unordered_set<const QVTTagElement*> before(model.begin(), model.begin() + at);
          ASSERT_EQ(tree.PartitionPoint([&](const QVTTagElement* m) { return before.count(m) != 0; }), at);
          if (s % 2 == 0 && at < model.size()) {
            QVTTagElement* replaced = record(made++);
            delete tree.GetAt(at);
            tree.SetAt(at, replaced);
            model[at] = replaced;
          } else if (s % 3 == 0 && at > 0) {
            ASSERT_EQ(tree.RemoveAt(at - 1), model[at - 1]);
            delete model[at - 1];
            model.erase(model.begin() + at - 1);
            at = random() % uint32_t(model.size() + 1);
          }
        }
        QVTTagElement* r = record(made++);
        ASSERT_TRUE(tree.InsertAt(at, r));
        model.insert(model.begin() + at, r);
        // Read at once, as a new member is: the leaf written (split or not) and its neighbours.
        ASSERT_EQ(tree.GetAt(at), r);
        if (at + 1 < model.size()) {
          ASSERT_EQ(tree.GetAt(at + 1), model[at + 1]);
        }
        if (at > 0) {
          ASSERT_EQ(tree.GetAt(at - 1), model[at - 1]);
        }
      } else if (pick < 9 && !model.empty()) {
        uint32_t at = phase == 2 ? 0 : random() % uint32_t(model.size());
        ASSERT_EQ(tree.RemoveAt(at), model[at]);
        delete model[at];
        model.erase(model.begin() + at);
      } else if (!model.empty()) {
        uint32_t at = random() % uint32_t(model.size());
        QVTTagElement* r = record(made++);
        QVTTagElement* old = tree.GetAt(at);
        tree.SetAt(at, r);
        delete old;
        model[at] = r;
      }
    }
    check();
  }
  // Everything goes from the middle out, then the rest at once.
  while (model.size() > 300) {
    uint32_t at = uint32_t(model.size() / 2);
    tree.RemoveAtDeleting(at, 50);
    model.erase(model.begin() + at, model.begin() + std::min<size_t>(model.size(), at + 50));
  }
  check();
  tree.DeleteAll();
  EXPECT_EQ(tree.GetSize(), 0u);
  EXPECT_EQ(tree.GetAt(0), nullptr);
  ASSERT_TRUE(tree.Add(record(made++)));
  EXPECT_EQ(tree.GetSize(), 1u);
}

}  // namespace

// An Integer whose destruction is seen: it notes its value in the log.
struct NotedInteger : QVTInteger {
  NotedInteger(int32_t v, std::vector<int32_t>* noted) : QVTInteger(v), log(noted) {}
  ~NotedInteger() override { log->push_back(value); }
  std::vector<int32_t>* log;
};

// A large table goes in the order its records lie in memory where nobody can tell, but members whose
// destruction is seen still go last first, and what other objects refer to is let go of properly.
TEST_F(HashOrder, LargeTablesDeleteSeenMembersLastFirst) {
  std::mt19937 random(11);
  for (uint32_t size : {255u, 256u, 3000u, 20000u}) {
    SCOPED_TRACE(size);
    std::vector<int32_t> noted;
    std::vector<uint32_t> order(size);
    for (uint32_t i = 0; i < size; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    auto* hash = new QVTHash;
    std::vector<QVTReference*> references;
    // Members of every kind arrive in no order: quiet values, noted ones, empty ones and values
    // that References are bound to; tags share a long beginning and differ in their last units.
    for (uint32_t n : order) {
      std::u16string tag = u"entity/position/" + std::u16string(1, char16_t(u'a' + n % 7)) + u"/" +
                           std::u16string(1, char16_t(0x3000 + n / 64)) + std::u16string(1, char16_t(0x3000 + n % 64));
      QVTObject* object = nullptr;
      switch (n % 6) {
        case 0: object = new NotedInteger(int32_t(n), &noted); break;
        case 1: object = new QVTReal(n + 0.5); break;
        case 2: object = new QVTString(u"text"); break;
        case 3: break;
        default: object = new QVTInteger(int32_t(n)); break;
      }
      ASSERT_GE(hash->InsertMember(tag.data(), uint32_t(tag.size()), object), 0);
      if (n % 97 == 4) {
        references.push_back(new QVTReference);
        references.back()->SetTarget(object, ctx);
      }
    }
    // The noted members in position order, as their tags sort.
    std::vector<int32_t> expected;
    for (uint32_t i = 0; i < hash->members.GetSize(); ++i) {
      QVTObject* object = hash->members.GetAt(i)->object;
      if (object != nullptr && typeid(*object) == typeid(NotedInteger)) expected.push_back(static_cast<QVTInteger*>(object)->value);
    }
    std::reverse(expected.begin(), expected.end());
    delete hash;
    EXPECT_EQ(noted, expected);
    for (QVTReference* reference : references) {
      EXPECT_EQ(reference->target, nullptr);
      delete reference;
    }
  }
}
