/*
 * Checks the pointer array EPtrArray, its owning form EObjArray, and the name comparison used for
 * named entries. The plain array is tested with small numbers cast to pointers, so contents can be
 * compared as number lists, and its capacity is checked along with its count. A subclass that
 * refuses each buffer shows what growth asks for near the count limit. The owning array is tested
 * with elements that append their number to a shared log when deleted, so the log gives both the
 * order and the number of deletions.
 */
#include "base/PtrArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/NamedEntry.h"

namespace {

// Makes a pointer value from a number. It points at nothing and must not be dereferenced or put
// into an array that deletes its elements.
void* P(uintptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<uintptr_t> Contents(const EPtrArray& array) {
  std::vector<uintptr_t> out;
  for (uint32_t i = 0; i < array.GetSize(); ++i) out.push_back(reinterpret_cast<uintptr_t>(array.GetAt(i)));
  return out;
}

// An array of 1, 2, ..., n.
void Fill(EPtrArray& array, uintptr_t n) {
  for (uintptr_t i = 1; i <= n; ++i) array.Add(P(i));
}

// The rows follow capacity = n + step - n % step, where n is the count needed. An automatic step
// (0) is half the current count, but at least 1. Going from 9 to 10 entries gives step 4 and 10 +
// 4 - 2 = 12; going from 12 to 13 gives step 6 and 13 + 6 - 1 = 18.
TEST(EPtrArray, CapacitiesFollowTheGrowthStep) {
  struct Case {
    uint32_t step;
    std::vector<uint32_t> capacitiesAfterEachAdd;
  } cases[] = {
      {0, {2, 2, 4, 4, 6, 6, 9, 9, 9, 12, 12, 12, 18}},
      {5, {5, 5, 5, 5, 5, 10, 10}},
      {1, {2, 2, 4, 4}},
  };
  for (const Case& c : cases) {
    EPtrArray array;
    if (c.step != 0) array.SetCapacity(0, c.step);
    // Drops the contents but not the step: the row for 5 still begins with a capacity of 5.
    array.RemoveAll();
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < c.capacitiesAfterEachAdd.size(); ++i) {
      EXPECT_EQ(array.Add(P(i + 1)), int32_t(i));
      seen.push_back(array.GetCapacity());
    }
    EXPECT_EQ(seen, c.capacitiesAfterEachAdd) << "step " << c.step;
  }
}

TEST(EPtrArray, SetSizeRoundsToTheNextMultipleAboveAndNullsNewSlots) {
  struct Case {
    uint32_t count;  // made first with SetSize (automatic step)
    uint32_t n;
    uint32_t step;
    uint32_t capacity;
  } cases[] = {
      {0, 10, 4, 12},  // 10 + 4 - 2
      {0, 8, 4, 12},   // strictly above an exact multiple
      {0, 0, 0, 1},    // no buffer yet: one is made even for 0
      {6, 8, 0, 9},    // automatic step is half the current count: 8 + 3 - 2
      {6, 3, 0, 7},    // shrinking keeps the buffer
  };
  for (const Case& c : cases) {
    EPtrArray array;
    // The first SetSize starts from an empty array, so its automatic step is 1 and 6 entries get 6
    // + 1 - 0 = 7 slots. That is the 7 which the shrinking row keeps.
    if (c.count != 0) {
      ASSERT_TRUE(array.SetSize(c.count));
      for (uint32_t i = 0; i < c.count; ++i) array.SetAtGrow(i, P(i + 1));
    }
    ASSERT_TRUE(array.SetSize(c.n, c.step));
    EXPECT_EQ(array.GetSize(), c.n);
    EXPECT_EQ(array.GetCapacity(), c.capacity) << c.count << " -> " << c.n;
    // Runs over new slots only; when the array shrinks, the loop has no rounds.
    for (uint32_t i = c.count; i < c.n; ++i) EXPECT_EQ(array.GetAt(i), nullptr);
  }

  // Growing again after a shrink re-zeroes the slots that come back.
  EPtrArray array;
  // Five adds leave 6 slots and the shrink keeps them, so the growth to 4 stays in the same
  // buffer. The old 3 and 4 must not show through.
  Fill(array, 5);
  array.SetSize(2);
  array.SetSize(4);
  EXPECT_EQ(Contents(array), (std::vector<uintptr_t>{1, 2, 0, 0}));
}

TEST(EPtrArray, SetCapacityIsExactAndNeverBelowTheCount) {
  EPtrArray array;
  Fill(array, 5);
  ASSERT_TRUE(array.SetCapacity(3));  // below the count: nothing
  EXPECT_EQ(array.GetCapacity(), 6u);
  // The capacity is taken as given: 40 is not rounded up to 42, the next multiple of 7. The step
  // is stored for later growth.
  ASSERT_TRUE(array.SetCapacity(40, 7));
  EXPECT_EQ(array.GetCapacity(), 40u);
  EXPECT_EQ(array.GetGrowthStep(), 7u);
  ASSERT_TRUE(array.SetCapacity(5));  // may shrink to the count
  EXPECT_EQ(array.GetCapacity(), 5u);
  EXPECT_EQ(Contents(array), (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
}

// Inserting or setting past the end first lengthens the array with nulls. Index 6 in an array of 4
// leaves slots 4 and 5 null and puts the new entry in slot 6.
TEST(EPtrArray, InsertAndRemoveAtTheEndsAndInTheMiddle) {
  enum Op { Insert, SetGrow, Remove };
  struct Case {
    const char* what;
    Op op;
    uint32_t index;
    uint32_t n;  // pointer value or removal count
    std::vector<uintptr_t> expected;
  } cases[] = {
      {"insert at front", Insert, 0, 9, {9, 1, 2, 3, 4}},
      {"insert in the middle", Insert, 2, 9, {1, 2, 9, 3, 4}},
      {"insert at the end", Insert, 4, 9, {1, 2, 3, 4, 9}},
      {"insert past the end", Insert, 6, 9, {1, 2, 3, 4, 0, 0, 9}},
      {"set at an index", SetGrow, 1, 9, {1, 9, 3, 4}},
      {"set past the end", SetGrow, 5, 9, {1, 2, 3, 4, 0, 9}},
      {"remove the first", Remove, 0, 1, {2, 3, 4}},
      {"remove from the middle", Remove, 1, 2, {1, 4}},
      {"remove the last", Remove, 3, 1, {1, 2, 3}},
      {"removal cut to the end", Remove, 2, 100, {1, 2}},
      {"removal past the end", Remove, 4, 1, {1, 2, 3, 4}},
      {"remove nothing", Remove, 1, 0, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EPtrArray array;
    Fill(array, 4);
    switch (c.op) {
      case Insert: ASSERT_TRUE(array.InsertAt(c.index, P(c.n))); break;
      case SetGrow: ASSERT_TRUE(array.SetAtGrow(c.index, P(c.n))); break;
      case Remove: array.RemoveBetween(c.index, c.n); break;
    }
    EXPECT_EQ(Contents(array), c.expected) << c.what;
  }
}

// Unlike InsertAt, InsertArray refuses an index past the count instead of padding. An empty source
// range is a success that changes nothing. When the array is its own source, the entries must be
// taken as they were before the gap opened: 1, 2, 3 inserted at index 1 gives 1, 1, 2, 3, 2, 3.
TEST(EPtrArray, InsertArrayTakesARangeOfAnotherOrOfItself) {
  struct Case {
    const char* what;
    uint32_t index, start, count;
    bool self;
    bool ok;
    std::vector<uintptr_t> expected;
  } cases[] = {
      {"all of the other at the front", 0, 0, EPtrArray::kToEnd, false, true, {11, 12, 13, 1, 2, 3}},
      {"a middle part in the middle", 1, 1, 1, false, true, {1, 12, 2, 3}},
      {"count cut to the other's end", 3, 1, 50, false, true, {1, 2, 3, 12, 13}},
      {"start past the other's end", 1, 3, 1, false, true, {1, 2, 3}},
      {"count 0", 1, 0, 0, false, true, {1, 2, 3}},
      {"index past the count", 4, 0, 1, false, false, {1, 2, 3}},
      {"itself into its middle", 1, 0, EPtrArray::kToEnd, true, true, {1, 1, 2, 3, 2, 3}},
      {"its tail at its front", 0, 1, 2, true, true, {2, 3, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    EPtrArray array, other;
    Fill(array, 3);
    for (uintptr_t v : {11, 12, 13}) other.Add(P(v));
    EXPECT_EQ(array.InsertArray(c.index, c.self ? array : other, c.start, c.count), c.ok) << c.what;
    EXPECT_EQ(Contents(array), c.expected) << c.what;
  }
}

TEST(EPtrArray, RangeConstructorCopiesPartOfTheSource) {
  EPtrArray source;
  // Gives the still empty source a fixed step of 3, which the copies are expected to take over.
  source.SetCapacity(0, 3);
  Fill(source, 5);
  // The copy's capacity is worked out from its own count, not from the source's: one entry gives 1
  // + 3 - 1 = 3. An empty range gets no buffer at all, unlike SetSize(0), which makes one.
  struct Case {
    uint32_t start, count;
    std::vector<uintptr_t> expected;
    uint32_t capacity;
  } cases[] = {
      {2, EPtrArray::kToEnd, {3, 4, 5}, 6},  // 3 + 3 - 0 with the source's step
      {0, 2, {1, 2}, 3},
      {4, 9, {5}, 3},
      {5, EPtrArray::kToEnd, {}, 0},
      {7, 1, {}, 0},
  };
  for (const Case& c : cases) {
    EPtrArray copy(source, c.start, c.count);
    EXPECT_EQ(Contents(copy), c.expected) << c.start;
    EXPECT_EQ(copy.GetCapacity(), c.capacity) << c.start;
    EXPECT_EQ(copy.GetGrowthStep(), 3u);
  }
  // The automatic step is taken from the new count: 4 entries round to 4 + 2.
  EPtrArray automatic;
  Fill(automatic, 6);
  EXPECT_EQ(EPtrArray(automatic, 2).GetCapacity(), 6u);
}

TEST(EPtrArray, LookUps) {
  EPtrArray array;
  for (uintptr_t v : {7, 8, 7, 9}) array.Add(P(v));
  EXPECT_EQ(array.GetAt(3), P(9));
  EXPECT_EQ(array.GetAt(4), nullptr);  // index equal to the count
  EXPECT_EQ(array.GetAt(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(array.Find(P(7)), 0);
  // The second argument is where the search starts, yet the result still counts from the front of
  // the array.
  EXPECT_EQ(array.Find(P(7), 1), 2);
  EXPECT_EQ(array.Find(P(8), 2), -1);
  EXPECT_EQ(array.Find(P(7), 10), -1);
  array.Swap(0, 3);
  array.Swap(1, 4);  // out of range: nothing
  EXPECT_EQ(Contents(array), (std::vector<uintptr_t>{9, 8, 7, 7}));
  array.RemoveAll();
  EXPECT_EQ(array.GetSize(), 0u);
  EXPECT_EQ(array.GetCapacity(), 0u);
  EXPECT_EQ(array.GetData(), nullptr);
}

// Places no buffer: records what the array asks for and refuses it, so growth near the 32-bit limits
// can be seen without the memory.
class RefusingArray : public EPtrArray {
 public:
  bool AllocBuffer(uint32_t capacity) override {
    asked.push_back(capacity);
    return false;
  }
  // Counts the call and then lets the base class do its work, so the array's own state is still
  // cleared.
  void FreeBuffer() override {
    ++frees;
    EPtrArray::FreeBuffer();
  }
  std::vector<uint32_t> asked;
  int frees = 0;
};

// The first request would round up past the limit, so it is held at kMaxCount. The next four need
// more than kMaxCount entries and are turned down before any buffer is asked for. For index
// 0xFFFFFFFF the needed count, index + 1, would wrap to 0 in 32 bits.
TEST(EPtrArray, GrowthStopsAtTheCountLimitAndAFailedGrowthChangesNothing) {
  RefusingArray array;
  EXPECT_FALSE(array.SetSize(EPtrArray::kMaxCount - 1, 1000));
  EXPECT_FALSE(array.SetSize(EPtrArray::kMaxCount + 1));
  EXPECT_FALSE(array.SetSize(0xFFFFFFFFu));
  EXPECT_FALSE(array.SetAtGrow(0xFFFFFFFFu, P(1)));
  EXPECT_FALSE(array.InsertAt(EPtrArray::kMaxCount, P(1)));
  // Asks for 1000 slots although one is needed: the step given to the refused first call still
  // applies, and 1 + 1000 - 1 = 1000.
  EXPECT_EQ(array.Add(P(1)), -1);
  // Only the first and the last requests reach the buffer; the rounding is held at the limit.
  EXPECT_EQ(array.asked, (std::vector<uint32_t>{EPtrArray::kMaxCount, 1000}));
  EXPECT_EQ(array.GetSize(), 0u);
  EXPECT_EQ(array.GetData(), nullptr);
  // RemoveAll goes through the overridable buffer release.
  array.RemoveAll();
  // One call in all: the refused growths released nothing, and RemoveAll makes the call even with
  // no buffer in place.
  EXPECT_EQ(array.frees, 1);
}

// An element that logs its deletion and, while being deleted, may take entries out of its array.
class Tracked : public UVOObject {
 public:
  enum Action { Nothing, RemoveSelf, DeleteFirst };
  Tracked(int id, std::string* log, EObjArray<Tracked>* owner, Action action = Nothing)
      : id_(id), log_(log), owner_(owner), action_(action) {}
  // Logs before acting, so the number of an element deleted from here follows this one's.
  ~Tracked() override {
    *log_ += std::to_string(id_);
    if (action_ == RemoveSelf) {
      // The array may already have dropped the entry, in which case Find gives -1. RemoveBetween
      // takes the pointer out without deleting it; RemoveAt here would delete this object a second
      // time.
      int32_t at = owner_->Find(this);
      if (at >= 0) owner_->RemoveBetween(uint32_t(at));
    } else if (action_ == DeleteFirst) {
      // Starts a second deletion while the first is still running, so the array's count and
      // positions change under the outer call.
      owner_->RemoveAt(0);
    }
  }

 private:
  int id_;
  std::string* log_;
  EObjArray<Tracked>* owner_;
  Action action_;
};

TEST(EObjArray, DeletesFromTheLastToTheFirst) {
  // Declared before the arrays, so it outlives them; the elements still write to it while an array
  // is destroyed.
  std::string log;
  {
    EObjArray<Tracked> array;
    for (int i = 1; i <= 4; ++i) array.Add(new Tracked(i, &log, &array));
    array.SetAtGrow(5, new Tracked(6, &log, &array));  // a null entry at 4 is passed over
    EXPECT_STREQ(array.GetClassName(), "EPtrArray");
  }
  EXPECT_EQ(log, "64321");

  log.clear();
  EObjArray<Tracked> array;
  for (int i = 1; i <= 6; ++i) array.Add(new Tracked(i, &log, &array));
  // Takes out elements 2, 3 and 4, again from the last to the first, and leaves 1, 5 and 6.
  array.RemoveAt(1, 3);
  EXPECT_EQ(log, "432");
  ASSERT_EQ(array.GetSize(), 3u);
  log.clear();
  array.RemoveAt(2, 10);  // cut to the end
  array.RemoveAt(5);      // past the end: nothing
  EXPECT_EQ(log, "6");
  log.clear();
  array.DeleteAll();
  EXPECT_EQ(log, "51");
  EXPECT_EQ(array.GetSize(), 0u);
}

// A digit that appears twice in the log would mean a double deletion, a missing one a leak. In the
// mixed row, 4 goes first, then 3, whose destructor deletes the first entry, 1, and 2 is left for
// last: "4312".
TEST(EObjArray, ElementsThatRemoveEntriesWhileDeletedAreDeletedOnce) {
  struct Case {
    const char* what;
    std::vector<Tracked::Action> actions;  // of elements 1, 2, ...
    std::string log;
  } cases[] = {
      {"each removes itself", {Tracked::RemoveSelf, Tracked::RemoveSelf, Tracked::RemoveSelf}, "321"},
      {"the last deletes the first", {Tracked::Nothing, Tracked::Nothing, Tracked::DeleteFirst}, "312"},
      {"the middle deletes the first", {Tracked::Nothing, Tracked::DeleteFirst, Tracked::Nothing}, "321"},
      {"mixed", {Tracked::RemoveSelf, Tracked::Nothing, Tracked::DeleteFirst, Tracked::RemoveSelf}, "4312"},
  };
  for (const Case& c : cases) {
    std::string log;
    {
      EObjArray<Tracked> array;
      for (size_t i = 0; i < c.actions.size(); ++i) array.Add(new Tracked(int(i + 1), &log, &array, c.actions[i]));
    }
    EXPECT_EQ(log, c.log) << c.what;
  }

  // Removing one element that takes itself out leaves every other element in place.
  std::string log;
  EObjArray<Tracked> array;
  std::vector<Tracked*> elements;
  for (int i = 1; i <= 4; ++i) {
    elements.push_back(new Tracked(i, &log, &array, i == 2 ? Tracked::RemoveSelf : Tracked::Nothing));
    array.Add(elements.back());
  }
  // Element 2 removes its own slot during the deletion, which moves element 3 to index 1. If the
  // array then cleared index 1 as well, element 3 would be lost without being deleted.
  array.RemoveAt(1);
  EXPECT_EQ(log, "2");
  ASSERT_EQ(array.GetSize(), 3u);
  EXPECT_EQ(array.GetAt(0), elements[0]);
  EXPECT_EQ(array.GetAt(1), elements[2]);
  EXPECT_EQ(array.GetAt(2), elements[3]);
}

// The name has to stay the first member: an entry and its name then share one address, so a
// comparison can take either a record or a bare string.
struct NamedRecord {
  EWideString name;
  int payload;
};

// The order goes by character code, with no regard to case or language: "B" comes before "a", and
// the full-width letter U+FF21 after "z". A null name equals an empty one.
TEST(NamedEntry, OneComparisonOrdersEntriesAndBareNames) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  } cases[] = {
      {u"abc", u"abc", 0}, {u"ab", u"abc", -1}, {u"abc", u"ab", 1},   {u"B", u"a", -1},
      {u"a", u"A", 1},     {u"\xFF21", u"z", 1}, {nullptr, u"", 0},    {nullptr, u"a", -1},
  };
  // Reduces the result to its sign, since the size of the difference is not part of what is
  // checked.
  auto sign = [](int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (const Case& c : cases) {
    NamedRecord entry{EWideString(c.a), 1};
    EWideString key(c.b);
    EXPECT_EQ(GetEntryName(&entry), &entry.name);
    EXPECT_EQ(sign(CompareEntryNames(&entry, &key)), c.sign);
    // The bare name now stands on the left, as may happen when a search or sort passes its
    // arguments the other way round.
    EXPECT_EQ(sign(CompareEntryNames(&key, &entry)), -c.sign);
  }
}

}  // namespace
