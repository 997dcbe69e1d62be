#include "script/machine/TagTree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "script/machine/ScriptRuntime.h"

QVTTagTree::~QVTTagTree() { DeleteAll(); }

void QVTTagTree::FreeWalk() {
  if (walk_ == nullptr) return;
  ScriptHeapFree(walk_);
  walk_ = nullptr;
}

namespace {

// The units of a record's tag and their count; none for a missing record.
inline const char16_t* TagUnits(const QVTTagElement* record, uint32_t* length) {
  const char16_t* units = record != nullptr ? record->tag.GetBuffer() : nullptr;
  *length = units != nullptr ? record->tag.GetLength() : 0;
  return units;
}

// How many of the first limit units a and b have alike (both have at least limit units).
inline uint32_t UnitsAlike(const char16_t* a, const char16_t* b, uint32_t limit) {
  uint32_t i = 0;
  for (; i + 4 <= limit; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    if (x != y) return i + (uint32_t(__builtin_ctzll(x ^ y)) >> 4);
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

QVTTagTree::Leaf* QVTTagTree::NewLeaf(uint32_t capacity) {
  auto* leaf = static_cast<Leaf*>(
      ScriptHeapAllocate(sizeof(Leaf) + size_t(capacity) * (sizeof(QVTTagElement*) + sizeof(LeafSlice))));
  if (leaf == nullptr) return nullptr;
  leaf->count = 0;
  leaf->capacity = capacity;
  leaf->keys = Keys{};
  return leaf;
}

namespace {

// Four units read as one word, the first highest: the word's four 16-bit lanes reversed.
inline uint64_t FourUnits(const char16_t* units) {
  uint64_t word;
  std::memcpy(&word, units, sizeof word);
  word = word >> 32 | word << 32;
  return (word & 0x0000FFFF0000FFFFull) << 16 | (word >> 16 & 0x0000FFFF0000FFFFull);
}

// The same of n units (below four), the missing ones 0.
inline uint64_t FewUnits(const char16_t* units, uint32_t n) {
  uint64_t word = 0;
  switch (n) {
    case 3: word |= uint64_t(units[2]) << 16; [[fallthrough]];
    case 2: word |= uint64_t(units[1]) << 32; [[fallthrough]];
    case 1: word |= uint64_t(units[0]) << 48; break;
    default: break;
  }
  return word;
}

}  // namespace

void QVTTagTree::MakeSlice(const char16_t* units, uint32_t length, uint32_t from, LeafSlice* slice) {
  const uint32_t left = from < length ? length - from : 0;
  // Fewer than four units left: the rest are 0.
  *slice = left >= 4 ? FourUnits(units + from) : FewUnits(units + from, left);
}

void QVTTagTree::MakeSlice(const char16_t* units, uint32_t length, uint32_t from, Slice* slice) {
  const uint32_t left = from < length ? length - from : 0;
  if (left >= 8)
    *slice = Slice{FourUnits(units + from), FourUnits(units + from + 4)};
  else if (left >= 4)
    *slice = Slice{FourUnits(units + from), FewUnits(units + from + 4, left - 4)};
  else
    *slice = Slice{FewUnits(units + from, left), 0};
}

template <class S>
S QVTTagTree::SliceOf(const QVTTagElement* record, uint32_t from) {
  uint32_t length;
  const char16_t* units = TagUnits(record, &length);
  return SliceOf<S>(units, length, from);
}

template <class S>
void QVTTagTree::Rekey(Keys& keys, QVTTagElement* const* records, S* slices, uint32_t n) {
  if (n == 0) {
    keys.skip = 0;
    std::memset(keys.head, 0, sizeof keys.head);
    return;
  }
  uint32_t firstLength;
  const char16_t* first = TagUnits(records[0], &firstLength);
  uint32_t skip = firstLength;
  for (uint32_t i = 1; i < n && skip != 0; ++i) {
    uint32_t length;
    const char16_t* units = TagUnits(records[i], &length);
    skip = UnitsAlike(first, units, skip < length ? skip : length);
  }
  keys.skip = skip;
  // The units past the shared ones are held as 0, so that reading the head a word at a time reads
  // nothing unset.
  for (uint32_t k = 0; k < kHeadUnits; ++k) keys.head[k] = k < skip ? first[k] : 0;
  for (uint32_t i = 0; i < n; ++i) slices[i] = SliceOf<S>(records[i], skip);
}

template <class S>
void QVTTagTree::PutSlice(Keys& keys, QVTTagElement* const* records, S* slices, uint32_t n, uint32_t index) {
  if (n <= 1) {
    Rekey(keys, records, slices, n);
    return;
  }
  uint32_t length;
  const char16_t* units = TagUnits(records[index], &length);
  const uint32_t skip = keys.skip;
  // What the record shares of the shared units: the held ones, then the rest as another record has them.
  const uint32_t limit = skip < length ? skip : length;
  const uint32_t held = limit < kHeadUnits ? limit : kHeadUnits;
  uint32_t alike = UnitsAlike(units, keys.head, held);
  const QVTTagElement* other = records[index == 0 ? 1 : 0];
  const char16_t* shared = nullptr;
  if (skip > kHeadUnits) {
    uint32_t otherLength;
    shared = TagUnits(other, &otherLength);
    if (alike == kHeadUnits) alike += UnitsAlike(units + kHeadUnits, shared + kHeadUnits, limit - kHeadUnits);
  }
  if (alike < skip) {
    // The others' slices move back to start at alike: the shared units between, then their own.
    const uint32_t back = skip - alike;
    Wide between = 0;
    for (uint32_t k = 0; k < 8 && k < back; ++k) {
      const uint32_t at = alike + k;
      between |= Wide(at < kHeadUnits ? keys.head[at] : shared[at]) << (112 - 16 * k);
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (i == index) continue;
      Narrow(back >= 8 ? between : between | Widen(slices[i]) >> (16 * back), &slices[i]);
    }
    keys.skip = alike;
  }
  slices[index] = SliceOf<S>(units, length, keys.skip);
}

int32_t QVTTagTree::SharedOrder(const Keys& keys, const QVTTagElement* any, const char16_t* units, uint32_t count) {
  const uint32_t skip = keys.skip;
  if (skip == 0) return 0;
  if (skip <= 8 && count >= 8) {
    // Up to eight shared units against the key's first eight, as words with the first unit highest.
    uint64_t key = FourUnits(units), held = FourUnits(keys.head);
    if (skip <= 4) {
      key >>= 16 * (4 - skip);
      held >>= 16 * (4 - skip);
      return key == held ? 0 : key < held ? -1 : 1;
    }
    if (key != held) return key < held ? -1 : 1;
    key = FourUnits(units + 4) >> (16 * (8 - skip));
    held = FourUnits(keys.head + 4) >> (16 * (8 - skip));
    return key == held ? 0 : key < held ? -1 : 1;
  }
  const uint32_t held = skip < kHeadUnits ? skip : kHeadUnits;
  const uint32_t n = count < held ? count : held;
  uint32_t i = UnitsAlike(units, keys.head, n);
  if (i < n) return units[i] < keys.head[i] ? -1 : 1;
  if (count < held) return -1;
  if (skip > kHeadUnits) {
    uint32_t length;
    const char16_t* shared = TagUnits(any, &length);
    const uint32_t m = count < skip ? count : skip;
    i = kHeadUnits + UnitsAlike(units + kHeadUnits, shared + kHeadUnits, m - kHeadUnits);
    if (i < m) return units[i] < shared[i] ? -1 : 1;
    if (count < skip) return -1;
  }
  return 0;
}

uint32_t QVTTagTree::SearchTag(const char16_t* units, uint32_t count, bool upper, TagMatch* match) const {
  // A record passes while the key is above its tag (or equal to it, with upper).
  const int32_t passing = upper ? 0 : 1;
  const QVTTagElement* const* leafRecords = nullptr;
  const LeafSlice* leafSlices = nullptr;
  uint32_t leafCount = 0;
  LeafSlice leafKey = 0;
  int32_t leafOrder = 0;
  // Whether a record of the leaf held the key: then (the table being in tag order) the first one
  // not below the key does.
  bool leafHeld = false;
  uint32_t found = Descend([&](const Keys& keys, QVTTagElement* const* records, const auto* slices, uint32_t low,
                               uint32_t high) {
    using S = std::remove_cv_t<std::remove_pointer_t<decltype(slices)>>;
    const int32_t order = high != 0 ? SharedOrder(keys, records[0], units, count) : 0;
    const S key = order == 0 ? SliceOf<S>(units, count, keys.skip) : S{};
    if constexpr (std::is_same_v<S, LeafSlice>) {
      leafRecords = records;
      leafSlices = slices;
      leafCount = high;
      leafOrder = order;
      leafKey = key;
    }
    if (order != 0) return order >= passing ? high : low;
    while (low < high) {
      uint32_t mid = low + (high - low) / 2;
      int32_t c = Order(key, slices[mid]);
      if (c == 0) {
        c = CompareTag(units, count, records[mid]);
        if constexpr (std::is_same_v<S, LeafSlice>) leafHeld = leafHeld || c == 0;
      }
      if (c >= passing)
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  });
  if (match == nullptr) return found;
  // The leaf searched holds the position found, unless it is its end, and mostly the one behind it.
  const uint32_t leafStart = height_ > 0 ? walk_->cursorStart : 0;
  auto equalAt = [&](uint32_t position) {
    if (position >= size_) return false;
    const uint32_t local = position - leafStart;
    if (local < leafCount) {
      if (leafOrder != 0 || leafSlices[local] != leafKey) return false;
      return CompareTag(units, count, leafRecords[local]) == 0;
    }
    return CompareTag(units, count, GetAt(position)) == 0;
  };
  // The lower bound found inside the leaf was one of the records compared there.
  match->equal = !upper && found < size_ && found - leafStart < leafCount ? leafHeld : equalAt(found);
  match->nextEqual = match->equal && equalAt(found + 1);
  return found;
}

QVTTagElement* QVTTagTree::FirstOf(const void* node, uint32_t level) {
  return level == 0 ? Items(static_cast<const Leaf*>(node))[0] : static_cast<const Inner*>(node)->firsts[0];
}

uint32_t QVTTagTree::SizeOf(const void* node, uint32_t level) {
  if (level == 0) return static_cast<const Leaf*>(node)->count;
  const Inner* inner = static_cast<const Inner*>(node);
  uint32_t total = 0;
  for (uint32_t i = 0; i < inner->count; ++i) total += inner->sizes[i];
  return total;
}

void QVTTagTree::FreeNodes(void* node, uint32_t level) {
  if (node == nullptr) return;
  if (level != 0) {
    Inner* inner = static_cast<Inner*>(node);
    for (uint32_t i = 0; i < inner->count; ++i) FreeNodes(inner->children[i], level - 1);
  }
  ScriptHeapFree(node);
}

void QVTTagTree::DeleteRecords(void* node, uint32_t level) {
  if (node == nullptr) return;
  if (level == 0) {
    Leaf* leaf = static_cast<Leaf*>(node);
    QVTTagElement** items = Items(leaf);
    for (uint32_t i = leaf->count; i > 0; --i) {
      QVTTagElement* record = items[i - 1];
      items[i - 1] = nullptr;
      QVTTagElement::Delete(record);
    }
    return;
  }
  Inner* inner = static_cast<Inner*>(node);
  for (uint32_t i = inner->count; i > 0; --i) DeleteRecords(inner->children[i - 1], level - 1);
}

QVTTagElement* QVTTagTree::Find(uint32_t index) const {
  const void* node = root_;
  uint32_t local = index;
  for (uint32_t level = height_; level > 0; --level) {
    const Inner* inner = static_cast<const Inner*>(node);
    uint32_t c = 0;
    while (local >= inner->sizes[c]) local -= inner->sizes[c++];
    node = inner->children[c];
  }
  walk_->cursor = static_cast<Leaf*>(const_cast<void*>(node));
  walk_->cursorStart = index - local;
  walk_->cursorCount = walk_->cursor->count;
  return Items(walk_->cursor)[local];
}

void QVTTagTree::SetAt(uint32_t index, QVTTagElement* record) {
  if (index >= size_) return;
  Inner* path[kMaxHeight];
  uint32_t taken[kMaxHeight];
  void* node = root_;
  uint32_t local = index;
  for (uint32_t level = height_; level > 0; --level) {
    Inner* inner = static_cast<Inner*>(node);
    uint32_t c = 0;
    while (local >= inner->sizes[c]) local -= inner->sizes[c++];
    path[level - 1] = inner;
    taken[level - 1] = c;
    node = inner->children[c];
  }
  Leaf* leaf = static_cast<Leaf*>(node);
  Items(leaf)[local] = record;
  PutSlice(leaf->keys, Items(leaf), Slices(leaf), leaf->count, local);
  // The first records above the leaf, from the bottom up.
  for (uint32_t level = 1; level <= height_; ++level)
    PutFirst(path[level - 1], taken[level - 1], FirstOf(path[level - 1]->children[taken[level - 1]], level - 1));
}

void QVTTagTree::Fill(Leaf* leaf, QVTTagElement* const* records, const QVTTagTree* like) {
  // The leaf's count records, with the search keys of like's single leaf when it holds as many.
  const uint32_t n = leaf->count;
  std::memcpy(Items(leaf), records, size_t(n) * sizeof(QVTTagElement*));
  const Leaf* model = like != nullptr && like->height_ == 0 ? static_cast<const Leaf*>(like->root_) : nullptr;
  if (model != nullptr && model->count == n) {
    leaf->keys = model->keys;
    std::memcpy(Slices(leaf), Slices(model), size_t(n) * sizeof(LeafSlice));
  } else {
    Rekey(leaf);
  }
  root_ = leaf;
  size_ = n;
  height_ = 0;
}

bool QVTTagTree::FillEmpty(QVTTagElement* const* records, uint32_t n, const QVTTagTree* like) {
  if (root_ != nullptr || size_ != 0 || n > kLeafMax) return false;
  if (n == 0) return true;
  Leaf* leaf = NewLeaf(n < 2 ? 2 : n);
  if (leaf == nullptr) return false;
  leaf->count = n;
  Fill(leaf, records, like);
  return true;
}

bool QVTTagTree::FillEmptyInPlace(void* place, uint32_t capacity, QVTTagElement* const* records, uint32_t n,
                                  const QVTTagTree* like) {
  if (root_ != nullptr || size_ != 0 || n > capacity || capacity > kLeafMax || place == nullptr) return false;
  if (n == 0) return true;
  auto* leaf = static_cast<Leaf*>(place);
  leaf->count = n;
  leaf->capacity = capacity;
  Fill(leaf, records, like);
  rootInPlace_ = true;
  return true;
}

bool QVTTagTree::StartEmptyInPlace(void* place, uint32_t capacity) {
  if (root_ != nullptr || size_ != 0 || capacity == 0 || capacity > kLeafMax || place == nullptr) return false;
  auto* leaf = static_cast<Leaf*>(place);
  leaf->count = 0;
  leaf->capacity = capacity;
  leaf->keys = Keys{};
  root_ = leaf;
  height_ = 0;
  rootInPlace_ = true;
  return true;
}

bool QVTTagTree::AdoptMovedLeaf(void* place, ptrdiff_t delta) {
  if (root_ != nullptr || size_ != 0 || place == nullptr) return false;
  auto* leaf = static_cast<Leaf*>(place);
  QVTTagElement** records = Items(leaf);
  for (uint32_t i = 0; i < leaf->count; ++i)
    records[i] = reinterpret_cast<QVTTagElement*>(reinterpret_cast<char*>(records[i]) + delta);
  root_ = leaf;
  size_ = leaf->count;
  height_ = 0;
  rootInPlace_ = true;
  return true;
}

bool QVTTagTree::MoveRootOutOfPlace(uint32_t capacity) {
  const Leaf* held = static_cast<const Leaf*>(root_);
  Leaf* own = NewLeaf(capacity);
  if (own == nullptr) return false;
  own->count = held->count;
  own->keys = held->keys;
  std::memcpy(Items(own), Items(held), size_t(held->count) * sizeof(QVTTagElement*));
  std::memcpy(Slices(own), Slices(held), size_t(held->count) * sizeof(LeafSlice));
  root_ = own;
  rootInPlace_ = false;
  return true;
}

bool QVTTagTree::InsertAt(uint32_t index, QVTTagElement* record) {
  if (index > size_ || size_ >= kMaxCount) return false;
  if (root_ == nullptr) {
    Leaf* leaf = NewLeaf(2);
    if (leaf == nullptr) return false;
    root_ = leaf;
    height_ = 0;
  }
  if (height_ == 0) {
    // A lone leaf grows by half its count until it is a full leaf.
    Leaf* leaf = static_cast<Leaf*>(root_);
    if (rootInPlace_ && leaf->count == leaf->capacity) {
      // Out of the owner's memory first, into a leaf as large as growing would make it.
      uint32_t step = leaf->capacity / 2 > 2 ? leaf->capacity / 2 : 2;
      if (!MoveRootOutOfPlace(leaf->capacity + step < kLeafMax ? leaf->capacity + step : kLeafMax)) return false;
      leaf = static_cast<Leaf*>(root_);
    }
    if (leaf->count == leaf->capacity && leaf->capacity < kLeafMax) {
      uint32_t step = leaf->capacity / 2 > 2 ? leaf->capacity / 2 : 2;
      uint32_t capacity = leaf->capacity + step < kLeafMax ? leaf->capacity + step : kLeafMax;
      auto* grown = static_cast<Leaf*>(ScriptHeapReallocate(
          leaf, sizeof(Leaf) + size_t(capacity) * (sizeof(QVTTagElement*) + sizeof(LeafSlice))));
      if (grown == nullptr) return false;
      // The slices move up behind the larger room for records.
      std::memmove(Items(grown) + capacity, Slices(grown), size_t(grown->count) * sizeof(LeafSlice));
      grown->capacity = capacity;
      root_ = grown;
    }
  }
  // The nodes that split on the way down: a full leaf, then each full inner node above it, and a new
  // root when every node on the way is full. All are had before anything changes.
  bool full[kMaxHeight + 1];
  Spare spare;
  if (PathHolds(index)) {
    // The search just walked here: its children and their starts give the way down.
    void* node = root_;
    for (uint32_t level = height_; level > 0; --level) {
      Inner* inner = static_cast<Inner*>(node);
      full[level] = inner->count == kInnerMax;
      spare.child[level] = walk_->pathChild[level];
      spare.local[level] = index - walk_->pathStart[level];
      node = inner->children[walk_->pathChild[level]];
    }
    full[0] = static_cast<Leaf*>(node)->count == static_cast<Leaf*>(node)->capacity;
  } else {
    void* node = root_;
    uint32_t local = index;
    for (uint32_t level = height_; level > 0; --level) {
      Inner* inner = static_cast<Inner*>(node);
      full[level] = inner->count == kInnerMax;
      uint32_t c = 0;
      while (c + 1 < inner->count && local >= inner->sizes[c]) local -= inner->sizes[c++];
      spare.child[level] = c;
      spare.local[level] = local;
      node = inner->children[c];
    }
    full[0] = static_cast<Leaf*>(node)->count == static_cast<Leaf*>(node)->capacity;
  }
  bool newRoot = false;
  if (full[0]) {
    uint32_t level = 1;
    while (level <= height_ && full[level]) ++level;
    newRoot = level > height_;
    if (newRoot && uint32_t(height_) + 1 >= kMaxHeight) return false;
    // The first inner node brings the walk a deeper table keeps.
    if (newRoot && walk_ == nullptr && (walk_ = static_cast<Walk*>(ScriptHeapAllocate(sizeof(Walk)))) == nullptr)
      return false;
    if (height_ == 0) ::new (walk_) Walk;
    Leaf* leaf = NewLeaf(kLeafMax);
    if (leaf == nullptr) {
      if (height_ == 0) FreeWalk();
      return false;
    }
    spare.nodes[spare.count++] = leaf;
    // Inner nodes: one per full inner level that splits, one for the new root.
    uint32_t inners = (level - 1) + (newRoot ? 1 : 0);
    for (uint32_t i = 0; i < inners; ++i) {
      void* inner = ScriptHeapAllocate(sizeof(Inner));
      if (inner == nullptr) {
        for (uint32_t k = spare.count; k > 0; --k) ScriptHeapFree(spare.nodes[k - 1]);
        if (height_ == 0) FreeWalk();
        return false;
      }
      spare.nodes[spare.count++] = inner;
    }
  }
  // InsertIn takes the leaf as nodes[0] and the inner node of level k as nodes[k]; the new root is last.
  void* right = InsertIn(root_, height_, index, record, spare);
  if (right != nullptr) {
    Inner* top = static_cast<Inner*>(spare.nodes[spare.count - 1]);
    top->count = 2;
    top->children[0] = root_;
    top->children[1] = right;
    top->sizes[0] = SizeOf(root_, height_);
    top->sizes[1] = SizeOf(right, height_);
    top->firsts[0] = FirstOf(root_, height_);
    top->firsts[1] = FirstOf(right, height_);
    Rekey(top);
    root_ = top;
    ++height_;
  }
  ++size_;
  if (height_ > 0) {
    walk_->pathKept = false;
    // The positional reads start at the leaf just written (a new member is mostly read next).
    walk_->cursor = spare.landed;
    walk_->cursorStart = index - spare.landedAt;
    walk_->cursorCount = spare.landed != nullptr ? spare.landed->count : 0;
  }
  return true;
}

void* QVTTagTree::InsertIn(void* node, uint32_t level, uint32_t local, QVTTagElement* record, Spare& spare) {
  if (level == 0) {
    Leaf* leaf = static_cast<Leaf*>(node);
    QVTTagElement** items = Items(leaf);
    if (leaf->count < leaf->capacity) {
      LeafSlice* slices = Slices(leaf);
      std::memmove(items + local + 1, items + local, size_t(leaf->count - local) * sizeof(QVTTagElement*));
      std::memmove(slices + local + 1, slices + local, size_t(leaf->count - local) * sizeof(LeafSlice));
      items[local] = record;
      ++leaf->count;
      PutSlice(leaf->keys, items, slices, leaf->count, local);
      spare.landed = leaf;
      spare.landedAt = local;
      return nullptr;
    }
    Leaf* right = static_cast<Leaf*>(spare.nodes[0]);
    QVTTagElement** moved = Items(right);
    if (local == leaf->count) {
      // Appending: the full leaf stays full, so that records added in order pack their leaves.
      moved[0] = record;
      right->count = 1;
      Rekey(right);
      spare.landed = right;
      spare.landedAt = 0;
      return right;
    }
    uint32_t half = leaf->count / 2;
    right->count = leaf->count - half;
    std::memcpy(moved, items + half, size_t(right->count) * sizeof(QVTTagElement*));
    leaf->count = half;
    Leaf* into = local <= half ? leaf : right;
    uint32_t at = local <= half ? local : local - half;
    QVTTagElement** target = Items(into);
    std::memmove(target + at + 1, target + at, size_t(into->count - at) * sizeof(QVTTagElement*));
    target[at] = record;
    ++into->count;
    // Each half gets the shared units of its own records.
    Rekey(leaf);
    Rekey(right);
    spare.landed = into;
    spare.landedAt = at;
    return right;
  }
  Inner* inner = static_cast<Inner*>(node);
  // The way down as InsertAt found it: nothing has changed since.
  const uint32_t c = spare.child[level];
  local = spare.local[level];
  void* child = inner->children[c];
  void* split = InsertIn(child, level - 1, local, record, spare);
  if (split == nullptr) {
    ++inner->sizes[c];
    PutFirst(inner, c, FirstOf(child, level - 1));
    return nullptr;
  }
  inner->sizes[c] = SizeOf(child, level - 1);
  PutFirst(inner, c, FirstOf(child, level - 1));
  uint32_t splitSize = SizeOf(split, level - 1);
  QVTTagElement* splitFirst = FirstOf(split, level - 1);
  auto place = [](Inner* in, uint32_t at, void* child, uint32_t size, QVTTagElement* first) {
    uint32_t after = in->count - at;
    std::memmove(in->children + at + 1, in->children + at, size_t(after) * sizeof(void*));
    std::memmove(in->sizes + at + 1, in->sizes + at, size_t(after) * sizeof(uint32_t));
    std::memmove(in->firsts + at + 1, in->firsts + at, size_t(after) * sizeof(QVTTagElement*));
    std::memmove(in->slices + at + 1, in->slices + at, size_t(after) * sizeof(Slice));
    in->children[at] = child;
    in->sizes[at] = size;
    in->firsts[at] = first;
    ++in->count;
    PutSlice(in->keys, in->firsts, in->slices, in->count, at);
  };
  const uint32_t at = c + 1;
  if (inner->count < kInnerMax) {
    place(inner, at, split, splitSize, splitFirst);
    return nullptr;
  }
  // This node splits too: the spare inner nodes are taken from the bottom up.
  Inner* right = static_cast<Inner*>(spare.nodes[level]);
  if (at == inner->count) {
    right->count = 0;
    right->keys = Keys{};
    place(right, 0, split, splitSize, splitFirst);
    return right;
  }
  uint32_t half = inner->count / 2;
  right->count = inner->count - half;
  std::memcpy(right->children, inner->children + half, size_t(right->count) * sizeof(void*));
  std::memcpy(right->sizes, inner->sizes + half, size_t(right->count) * sizeof(uint32_t));
  std::memcpy(right->firsts, inner->firsts + half, size_t(right->count) * sizeof(QVTTagElement*));
  std::memcpy(right->slices, inner->slices + half, size_t(right->count) * sizeof(Slice));
  right->keys = inner->keys;
  inner->count = half;
  if (at <= half)
    place(inner, at, split, splitSize, splitFirst);
  else
    place(right, at - half, split, splitSize, splitFirst);
  Rekey(inner);
  Rekey(right);
  return right;
}

QVTTagElement* QVTTagTree::RemoveAt(uint32_t index) {
  if (index >= size_) return nullptr;
  QVTTagElement* record = RemoveIn(root_, height_, index);
  --size_;
  ForgetWalk();
  if (size_ == 0) {
    FreeTable(root_, height_, rootInPlace_);
    Forget();
    return record;
  }
  // A root with one child gives way to it.
  while (height_ > 0 && static_cast<Inner*>(root_)->count == 1) {
    void* old = root_;
    root_ = static_cast<Inner*>(old)->children[0];
    --height_;
    ScriptHeapFree(old);
  }
  if (height_ == 0) FreeWalk();
  return record;
}

QVTTagElement* QVTTagTree::RemoveIn(void* node, uint32_t level, uint32_t local) {
  if (level == 0) {
    Leaf* leaf = static_cast<Leaf*>(node);
    QVTTagElement** items = Items(leaf);
    QVTTagElement* record = items[local];
    LeafSlice* slices = Slices(leaf);
    std::memmove(items + local, items + local + 1, size_t(leaf->count - local - 1) * sizeof(QVTTagElement*));
    std::memmove(slices + local, slices + local + 1, size_t(leaf->count - local - 1) * sizeof(LeafSlice));
    --leaf->count;
    return record;
  }
  Inner* inner = static_cast<Inner*>(node);
  uint32_t c = 0;
  while (local >= inner->sizes[c]) local -= inner->sizes[c++];
  QVTTagElement* record = RemoveIn(inner->children[c], level - 1, local);
  --inner->sizes[c];
  auto drop = [](Inner* in, uint32_t at) {
    uint32_t after = in->count - at - 1;
    std::memmove(in->children + at, in->children + at + 1, size_t(after) * sizeof(void*));
    std::memmove(in->sizes + at, in->sizes + at + 1, size_t(after) * sizeof(uint32_t));
    std::memmove(in->firsts + at, in->firsts + at + 1, size_t(after) * sizeof(QVTTagElement*));
    std::memmove(in->slices + at, in->slices + at + 1, size_t(after) * sizeof(Slice));
    --in->count;
  };
  if (inner->sizes[c] == 0) {
    FreeNodes(inner->children[c], level - 1);
    drop(inner, c);
    return record;
  }
  PutFirst(inner, c, FirstOf(inner->children[c], level - 1));
  // A child down to a quarter joins a neighbour it fits in with.
  const uint32_t most = level == 1 ? kLeafMax : kInnerMax;
  auto countOf = [level](const void* child) {
    return level == 1 ? static_cast<const Leaf*>(child)->count : static_cast<const Inner*>(child)->count;
  };
  if (countOf(inner->children[c]) >= most / 4) return record;
  uint32_t left;
  if (c + 1 < inner->count && countOf(inner->children[c]) + countOf(inner->children[c + 1]) <= most)
    left = c;
  else if (c > 0 && countOf(inner->children[c - 1]) + countOf(inner->children[c]) <= most)
    left = c - 1;
  else
    return record;
  void* into = inner->children[left];
  void* from = inner->children[left + 1];
  if (level == 1) {
    Leaf* a = static_cast<Leaf*>(into);
    const Leaf* b = static_cast<const Leaf*>(from);
    std::memcpy(Items(a) + a->count, Items(b), size_t(b->count) * sizeof(QVTTagElement*));
    a->count += b->count;
    Rekey(a);
  } else {
    Inner* a = static_cast<Inner*>(into);
    const Inner* b = static_cast<const Inner*>(from);
    std::memcpy(a->children + a->count, b->children, size_t(b->count) * sizeof(void*));
    std::memcpy(a->sizes + a->count, b->sizes, size_t(b->count) * sizeof(uint32_t));
    std::memcpy(a->firsts + a->count, b->firsts, size_t(b->count) * sizeof(QVTTagElement*));
    a->count += b->count;
    Rekey(a);
  }
  inner->sizes[left] += inner->sizes[left + 1];
  ScriptHeapFree(from);
  drop(inner, left + 1);
  return record;
}

void QVTTagTree::RemoveAtDeleting(uint32_t index, uint32_t count) {
  if (index >= size_) return;
  if (count > size_ - index) count = size_ - index;
  if (index == 0 && count == size_) {
    DeleteAll();
    return;
  }
  for (uint32_t i = index + count; i > index; --i) delete RemoveAt(i - 1);
}

void QVTTagTree::DeleteAll() {
  // (An emptied table, as a Hash's goes once at its DeleteAllMembers and again at its tree's end.)
  if (root_ == nullptr && walk_ == nullptr) return;
  void* root = root_;
  uint32_t height = height_;
  const bool inPlace = rootInPlace_;
  Forget();
  DeleteRecords(root, height);
  FreeTable(root, height, inPlace);
}

void QVTTagTree::ForEachLeaf(void* node, uint32_t level, void (*visit)(Leaf* leaf, void* state), void* state) {
  if (level == 0) {
    visit(static_cast<Leaf*>(node), state);
    return;
  }
  Inner* inner = static_cast<Inner*>(node);
  for (uint32_t i = 0; i < inner->count; ++i) ForEachLeaf(inner->children[i], level - 1, visit, state);
}

void QVTTagTree::DeleteListed(void* node, uint32_t level, const uint64_t* listed, uint32_t count, uint32_t* next,
                              uint32_t* taken) {
  if (level == 0) {
    Leaf* leaf = static_cast<Leaf*>(node);
    QVTTagElement** items = Items(leaf);
    for (uint32_t i = leaf->count; i > 0; --i) {
      const uint32_t position = --*next;
      if (*taken < count && listed[*taken] == position) {
        ++*taken;
        QVTTagElement* record = items[i - 1];
        items[i - 1] = nullptr;
        delete record;
      }
    }
    return;
  }
  Inner* inner = static_cast<Inner*>(node);
  for (uint32_t i = inner->count; i > 0; --i) DeleteListed(inner->children[i - 1], level - 1, listed, count, next, taken);
}

void QVTTagTree::DeleteAllInPlaceOrder(bool (*quiet)(const QVTTagElement* record)) {
  // Where the records lie: their lowest and highest addresses, and whether all are 16-aligned.
  struct Span {
    uintptr_t lowest = UINTPTR_MAX;
    uintptr_t highest = 0;
    uintptr_t bits = 0;
  } span;
  if (root_ != nullptr) {
    ForEachLeaf(root_, height_, [](Leaf* leaf, void* state) {
      Span& s = *static_cast<Span*>(state);
      QVTTagElement* const* items = Items(leaf);
      for (uint32_t i = 0; i < leaf->count; ++i) {
        const uintptr_t at = uintptr_t(items[i]);
        if (at == 0) continue;
        s.lowest = at < s.lowest ? at : s.lowest;
        s.highest = at > s.highest ? at : s.highest;
        s.bits |= at;
      }
    }, &span);
  }
  // Each record as one word: its distance from the lowest in 16-byte steps above its position, so
  // that sorting the words sorts the records by address. Records that lie too far apart for that
  // (or memory short) go as DeleteAll has them.
  uint64_t* order = nullptr;
  if (span.highest != 0 && (span.bits & 15) == 0 && (span.highest - span.lowest) >> 4 <= UINT32_MAX)
    order = new (std::nothrow) uint64_t[size_];
  if (order == nullptr) {
    DeleteAll();
    return;
  }
  void* root = root_;
  uint32_t height = height_;
  const uint32_t size = size_;
  const bool inPlace = rootInPlace_;
  Forget();
  struct Fill {
    uint64_t* order;
    uintptr_t lowest;
    uint32_t position = 0;
    uint32_t count = 0;
  } fill{order, span.lowest};
  ForEachLeaf(root, height, [](Leaf* leaf, void* state) {
    Fill& f = *static_cast<Fill*>(state);
    QVTTagElement* const* items = Items(leaf);
    for (uint32_t i = 0; i < leaf->count; ++i, ++f.position)
      if (items[i] != nullptr) f.order[f.count++] = uint64_t((uintptr_t(items[i]) - f.lowest) >> 4) << 32 | f.position;
  }, &fill);
  std::sort(order, order + fill.count);
  // The quiet ones go now, the others' positions stay listed.
  uint32_t later = 0;
  for (uint32_t i = 0; i < fill.count; ++i) {
    auto* record = reinterpret_cast<QVTTagElement*>(span.lowest + uintptr_t(order[i] >> 32 << 4));
    if (quiet(record))
      delete record;
    else
      order[later++] = order[i] & 0xFFFFFFFFu;
  }
  // The others last first: their positions from the highest down, met walking the leaves backwards.
  std::sort(order, order + later, [](uint64_t a, uint64_t b) { return a > b; });
  uint32_t next = size, taken = 0;
  DeleteListed(root, height, order, later, &next, &taken);
  delete[] order;
  FreeTable(root, height, inPlace);
}

void QVTTagTree::ForgetAll() {
  FreeTable(root_, height_, rootInPlace_);
  Forget();
}

void QVTTagTree::Swap(QVTTagTree& other) noexcept {
  std::swap(root_, other.root_);
  std::swap(size_, other.size_);
  std::swap(height_, other.height_);
  std::swap(walk_, other.walk_);
  std::swap(rootInPlace_, other.rootInPlace_);
  ForgetWalk();
  other.ForgetWalk();
}
