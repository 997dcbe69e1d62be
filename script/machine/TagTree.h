// QVTTagTree: the member table of Hashes and structures: QVTTagElement records (owned; null stands
// for a missing record) at positions 0..n-1, kept by the Hash in tag order. The records sit in the
// leaves of a counted B+-tree, each inner node holding its children's record counts and first
// records, so that inserting or removing at any position, reading by position and searching by tag
// each take O(log n). A table of up to kLeafMax records is one leaf, a plain array that grows as it
// fills. Nodes live on the script heap.
//
// Every node also keeps what a search by tag needs without reaching the records: the number of
// leading units all of its records (an inner node: its children's first records) share, the first of
// those units, and beside each record some units of its tag from there on (its slice: four in a
// leaf, eight in an inner node, whose records lie further apart). A search
// compares the key's units with the shared ones once per node and then with the slices; only a slice
// equal to the key's goes on to the record itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "script/machine/Containers.h"

class QVTTagTree {
 public:
  static constexpr uint32_t kLeafMax = 128;
  static constexpr uint32_t kInnerMax = 64;
  static constexpr uint32_t kMaxCount = 0x7FFFFFFFu;
  // The shared units a node holds itself; a longer shared run is read on from one of its records.
  static constexpr uint32_t kHeadUnits = 16;

  // Tag order of a key of count units against a record: code units unsigned, a proper prefix first;
  // a missing record is the empty tag.
  [[gnu::always_inline]] static inline int32_t CompareTag(const char16_t* units, uint32_t count,
                                                         const QVTTagElement* record);

  QVTTagTree() = default;
  QVTTagTree(const QVTTagTree&) = delete;
  QVTTagTree& operator=(const QVTTagTree&) = delete;
  // DeleteAll.
  ~QVTTagTree();

  uint32_t GetSize() const { return size_; }
  // The record at index; null beyond the size. Reading the positions in turn stays within one leaf
  // until its end.
  QVTTagElement* GetAt(uint32_t index) const {
    if (index >= size_) return nullptr;
    if (height_ == 0) return Items(static_cast<Leaf*>(root_))[index];
    if (index - walk_->cursorStart < walk_->cursorCount) return Items(walk_->cursor)[index - walk_->cursorStart];
    return Find(index);
  }
  // Puts record at index (below the size) in place of the one there, which is not deleted.
  void SetAt(uint32_t index, QVTTagElement* record);
  // Inserts record at index (at most the size); false, with nothing changed and record not taken,
  // when memory is short or the table is full.
  bool InsertAt(uint32_t index, QVTTagElement* record);
  bool Add(QVTTagElement* record) { return InsertAt(size_, record); }
  // Takes the record at index (below the size) out of the table and hands it back.
  QVTTagElement* RemoveAt(uint32_t index);
  // Destroys count records from index (cut to the end), last first.
  void RemoveAtDeleting(uint32_t index, uint32_t count = 1);
  // Destroys every record, last first; the table is empty (and holds no nodes) while they go.
  void DeleteAll();
  // DeleteAll, except that the records quiet holds for (those whose destruction nobody can tell
  // apart from another order) go first, in the order they lie in memory, so that the script heap
  // gets its blocks back side by side; the others go after, last first. DeleteAll when memory is
  // short.
  void DeleteAllInPlaceOrder(bool (*quiet)(const QVTTagElement* record));
  // Empties the table without deleting its records (their owner is elsewhere).
  void ForgetAll();
  void Swap(QVTTagTree& other) noexcept;
  // The records when the table is one leaf (positions 0 to the size less one), else null.
  QVTTagElement* const* LeafRecords() const {
    return height_ == 0 && root_ != nullptr ? Items(static_cast<const Leaf*>(root_)) : nullptr;
  }
  // Fills an empty table with the n records in their order as one leaf of room for them (n at most
  // kLeafMax); false, with nothing taken, when the table is not empty, n is too large or memory is
  // short. When like is a table of one leaf whose n records hold the same tags in the same order
  // (the records are copies of its own), its search keys are taken over instead of made anew.
  bool FillEmpty(QVTTagElement* const* records, uint32_t n, const QVTTagTree* like = nullptr);
  // The bytes of a leaf of room for capacity records, for an owner that holds one in its own block.
  static size_t LeafBytes(uint32_t capacity) {
    return sizeof(Leaf) + size_t(capacity) * (sizeof(QVTTagElement*) + sizeof(LeafSlice));
  }
  // FillEmpty into a leaf of room for capacity records (at least n, at most kLeafMax) made at place,
  // LeafBytes(capacity) bytes (8-aligned) of the owner's: the table never frees or resizes that
  // memory, and moves the records to a leaf of its own before the leaf would grow or split. The
  // owner keeps the memory while the table (or one it swapped with) holds the leaf. False, with
  // nothing taken, when the table is not empty or n or capacity is too large.
  bool FillEmptyInPlace(void* place, uint32_t capacity, QVTTagElement* const* records, uint32_t n,
                        const QVTTagTree* like = nullptr);
  // An empty table whose records go into a leaf of room for capacity records (at least 1, at most
  // kLeafMax) made at place, as FillEmptyInPlace makes it; false, with nothing changed, when the
  // table is not empty or capacity is out of that range.
  bool StartEmptyInPlace(void* place, uint32_t capacity);
  // The root leaf when the table is that one leaf held in its owner's memory (FillEmptyInPlace,
  // StartEmptyInPlace), else null.
  const void* LeafInPlace() const { return height_ == 0 && rootInPlace_ ? root_ : nullptr; }
  // An empty table takes the leaf at place as its root held in place: a byte copy of a table's
  // LeafInPlace whose records were copied delta bytes away as well, so that each record it lists
  // lies delta bytes from the one listed in the original. False, with nothing changed, when the
  // table is not empty.
  bool AdoptMovedLeaf(void* place, ptrdiff_t delta);

  // For a test before(record) that holds for the records of some first positions and for no record
  // after them: the first position where it fails (the size when it never does). The leaf searched
  // becomes the positional reads' cursor, so that reading the records at and behind the position
  // found takes no second descent; and the way down is kept, so that inserting at a position of
  // that leaf (its end included) before anything else changes the table walks no second time.
  template <class Before>
  uint32_t PartitionPoint(Before before) const {
    return Descend([&before](const Keys&, QVTTagElement* const* records, const auto*, uint32_t low,
                             uint32_t high) {
      while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (before(records[mid]))
          low = mid + 1;
        else
          high = mid;
      }
      return low;
    });
  }

  // What SearchTag found besides the position: whether the record there holds the key's tag, and
  // whether the record behind it does too.
  struct TagMatch {
    bool equal = false;
    bool nextEqual = false;
  };
  // For a table in tag order: the first position whose record's tag is not below the key (above it
  // with upper), as PartitionPoint with CompareTag finds it, cursor and way down kept alike. With
  // match, also whether the records at and behind that position hold the key.
  uint32_t SearchTag(const char16_t* units, uint32_t count, bool upper, TagMatch* match = nullptr) const;

 private:
  // Units of a tag packed with the first highest (units past the tag's end are 0), so that slices
  // order as the units do: four in a leaf's slice (one word), eight in an inner node's.
  using LeafSlice = uint64_t;
  struct Slice {
    uint64_t high;
    uint64_t low;
    bool operator==(const Slice& other) const { return high == other.high && low == other.low; }
  };
  // A slice's units as the highest of 128 bits, and back.
  using Wide = unsigned __int128;
  static Wide Widen(LeafSlice s) { return Wide(s) << 64; }
  static Wide Widen(const Slice& s) { return Wide(s.high) << 64 | s.low; }
  static void Narrow(Wide w, LeafSlice* s) { *s = uint64_t(w >> 64); }
  static void Narrow(Wide w, Slice* s) { *s = Slice{uint64_t(w >> 64), uint64_t(w)}; }
  // -1, 0 or 1 as slice a orders against b.
  static int32_t Order(LeafSlice a, LeafSlice b) { return a == b ? 0 : a < b ? -1 : 1; }
  static int32_t Order(const Slice& a, const Slice& b) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    return 0;
  }
  // What a node's records share, for searches by tag: every record's tag starts with the same skip
  // units (a missing record counts as the empty tag), of which the first kHeadUnits are held here.
  struct Keys {
    uint32_t skip;
    char16_t head[kHeadUnits];
  };
  // A leaf: its count and capacity, what its records share, then the records and their slices
  // (aligned for them).
  struct alignas(8) Leaf {
    uint32_t count;
    uint32_t capacity;
    Keys keys;
  };
  struct Inner {
    uint32_t count;
    Keys keys;                            // of the first records
    void* children[kInnerMax];
    uint32_t sizes[kInnerMax];            // the records under each child
    QVTTagElement* firsts[kInnerMax];     // each child's first record
    Slice slices[kInnerMax];              // the first records' slices
  };

  // The walk of PartitionPoint and SearchTag: pick(keys, records, slices, low, high) gives the
  // partition point of a node's records within [low, high]; the walk takes the last child whose
  // first record passes (the first child when none does) down to the leaf.
  template <class Pick>
  uint32_t Descend(Pick pick) const {
    if (size_ == 0) return 0;
    const void* node = root_;
    uint32_t position = 0;
    for (uint32_t level = height_; level > 0; --level) {
      const Inner* inner = static_cast<const Inner*>(node);
      uint32_t child = pick(inner->keys, inner->firsts, inner->slices, 1, inner->count) - 1;
      position += SizesBefore(inner, child);
      walk_->pathChild[level] = child;
      walk_->pathStart[level] = position;
      node = inner->children[child];
    }
    const Leaf* leaf = static_cast<const Leaf*>(node);
    uint32_t low = pick(leaf->keys, Items(leaf), Slices(leaf), 0, leaf->count);
    if (height_ > 0) {
      walk_->cursor = const_cast<Leaf*>(leaf);
      walk_->cursorStart = position;
      walk_->cursorCount = leaf->count;
      walk_->pathLeaf = leaf;
      walk_->pathSize = size_;
      walk_->pathKept = true;
    }
    return position + low;
  }
  static constexpr uint32_t kMaxHeight = 12;
  // The nodes an insertion may need, taken before anything changes, and the way down to its place:
  // the child taken at each inner level and the position left within it.
  struct Spare {
    void* nodes[24];
    uint32_t count = 0;
    uint32_t child[kMaxHeight + 1];
    uint32_t local[kMaxHeight + 1];
    // The leaf the record went into and its place there.
    Leaf* landed = nullptr;
    uint32_t landedAt = 0;
  };

  // The records under the children of inner before child.
  static uint32_t SizesBefore(const Inner* inner, uint32_t child) {
    uint32_t a = 0, b = 0, c = 0, d = 0, i = 0;
    for (; i + 4 <= child; i += 4) {
      a += inner->sizes[i];
      b += inner->sizes[i + 1];
      c += inner->sizes[i + 2];
      d += inner->sizes[i + 3];
    }
    for (; i < child; ++i) a += inner->sizes[i];
    return a + b + c + d;
  }
  static QVTTagElement** Items(Leaf* leaf) { return reinterpret_cast<QVTTagElement**>(leaf + 1); }
  static QVTTagElement* const* Items(const Leaf* leaf) { return reinterpret_cast<QVTTagElement* const*>(leaf + 1); }
  static LeafSlice* Slices(Leaf* leaf) { return reinterpret_cast<LeafSlice*>(Items(leaf) + leaf->capacity); }
  static const LeafSlice* Slices(const Leaf* leaf) {
    return reinterpret_cast<const LeafSlice*>(Items(leaf) + leaf->capacity);
  }
  // The slice of units from position from on.
  static void MakeSlice(const char16_t* units, uint32_t length, uint32_t from, LeafSlice* slice);
  static void MakeSlice(const char16_t* units, uint32_t length, uint32_t from, Slice* slice);
  template <class S>
  static S SliceOf(const char16_t* units, uint32_t length, uint32_t from) {
    S slice;
    MakeSlice(units, length, from, &slice);
    return slice;
  }
  template <class S>
  static S SliceOf(const QVTTagElement* record, uint32_t from);
  // Keys and slices made anew from the n records (reads every record).
  template <class S>
  static void Rekey(Keys& keys, QVTTagElement* const* records, S* slices, uint32_t n);
  // The slice of the record just put at index among the n; the shared units shrink to what it
  // shares with the others when it does not share them all.
  template <class S>
  static void PutSlice(Keys& keys, QVTTagElement* const* records, S* slices, uint32_t n, uint32_t index);
  static void Rekey(Leaf* leaf) { Rekey(leaf->keys, Items(leaf), Slices(leaf), leaf->count); }
  // The empty tree made the single leaf given (its count set), which takes the records.
  void Fill(Leaf* leaf, QVTTagElement* const* records, const QVTTagTree* like);
  static void Rekey(Inner* inner) { Rekey(inner->keys, inner->firsts, inner->slices, inner->count); }
  // The first record of child c of inner is now record: kept with its slice unless it is the same.
  static void PutFirst(Inner* inner, uint32_t c, QVTTagElement* record) {
    if (inner->firsts[c] == record) return;
    inner->firsts[c] = record;
    PutSlice(inner->keys, inner->firsts, inner->slices, inner->count, c);
  }
  // The key's order against the units every record of a node shares: -1 below them, 1 above,
  // 0 starting with them. any is one of the node's records (read when more units are shared than
  // the node holds).
  static int32_t SharedOrder(const Keys& keys, const QVTTagElement* any, const char16_t* units, uint32_t count);
  static Leaf* NewLeaf(uint32_t capacity);
  static QVTTagElement* FirstOf(const void* node, uint32_t level);
  static uint32_t SizeOf(const void* node, uint32_t level);
  static void FreeNodes(void* node, uint32_t level);
  static void DeleteRecords(void* node, uint32_t level);
  // Calls visit(leaf, state) for the leaves under node in their order.
  static void ForEachLeaf(void* node, uint32_t level, void (*visit)(Leaf* leaf, void* state), void* state);
  // Walking the leaves under node backwards from position *next, deletes the records at the count
  // positions listed from the highest down, from listed[*taken] on.
  static void DeleteListed(void* node, uint32_t level, const uint64_t* listed, uint32_t count, uint32_t* next,
                           uint32_t* taken);
  QVTTagElement* Find(uint32_t index) const;
  void* InsertIn(void* node, uint32_t level, uint32_t local, QVTTagElement* record, Spare& spare);
  QVTTagElement* RemoveIn(void* node, uint32_t level, uint32_t local);
  void Forget() {
    root_ = nullptr;
    size_ = 0;
    height_ = 0;
    rootInPlace_ = false;
    FreeWalk();
  }
  // FreeNodes, except for a root leaf held in the owner's memory.
  static void FreeTable(void* root, uint32_t height, bool inPlace) {
    if (!inPlace || height != 0) FreeNodes(root, height);
  }
  // The root leaf held in place moves to a leaf of its own of room for capacity records; false when
  // memory is short (nothing changed).
  bool MoveRootOutOfPlace(uint32_t capacity);
  // Whether the way down of the last search holds for an insertion at index: nothing changed the
  // table since, and index lies in the leaf it ended in or right behind it.
  bool PathHolds(uint32_t index) const {
    return height_ > 0 && walk_->pathKept && walk_->pathSize == size_ && index >= walk_->pathStart[1] &&
           index - walk_->pathStart[1] <= walk_->pathLeaf->count;
  }

  // What a table deeper than one leaf remembers between calls: the leaf the last positional read
  // found and the positions it holds, and the way down of the last search (at each inner level, the
  // child taken and the position where that child starts; kept while pathKept and the size is still
  // pathSize). A table of one leaf needs none of it, so that the many small tables of structures
  // and Hashes do not carry it: it is made with the first inner node and goes with the last.
  struct Walk {
    Leaf* cursor = nullptr;
    uint32_t cursorStart = 0;
    uint32_t cursorCount = 0;
    uint32_t pathChild[kMaxHeight + 1];
    uint32_t pathStart[kMaxHeight + 1];
    const Leaf* pathLeaf = nullptr;
    uint32_t pathSize = 0;
    bool pathKept = false;
  };
  // Forgets what the walk remembers (none kept for a table of one leaf).
  void ForgetWalk() const {
    if (walk_ != nullptr) {
      walk_->cursorCount = 0;
      walk_->pathKept = false;
    }
  }
  void FreeWalk();

  void* root_ = nullptr;
  uint32_t size_ = 0;
  uint16_t height_ = 0;  // 0: the root is a leaf
  bool rootInPlace_ = false;  // the root leaf is the owner's memory (FillEmptyInPlace)
  Walk* walk_ = nullptr;  // while height_ is above 0
};

int32_t QVTTagTree::CompareTag(const char16_t* units, uint32_t count, const QVTTagElement* record) {
  const char16_t* tag = record != nullptr ? record->tag.GetBuffer() : nullptr;
  uint32_t length = record != nullptr && tag != nullptr ? record->tag.GetLength() : 0;
  uint32_t n = count < length ? count : length;
  uint32_t i = 0;
  // Four units at a time over the common part (tags mostly share a prefix); in a group that differs,
  // the lowest differing bit names the first differing unit (units lie little-endian in the word).
  for (; i + 4 <= n; i += 4) {
    uint64_t a, b;
    std::memcpy(&a, units + i, sizeof a);
    std::memcpy(&b, tag + i, sizeof b);
    if (a != b) {
      uint32_t at = i + (uint32_t(__builtin_ctzll(a ^ b)) >> 4);
      return units[at] < tag[at] ? -1 : 1;
    }
  }
  while (i < n && units[i] == tag[i]) ++i;
  if (i < n) return units[i] < tag[i] ? -1 : 1;
  if (count == length) return 0;
  return count < length ? -1 : 1;
}
