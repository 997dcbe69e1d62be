// QVTTagTree: the member table of Hashes and structures: QVTTagElement records (owned; null stands
// for a missing record) at positions 0..n-1, kept by the Hash in tag order. The records sit in the
// leaves of a counted B+-tree, each inner node holding its children's record counts and first
// records, so that inserting or removing at any position, reading by position and searching by tag
// each take O(log n). A table of up to kLeafMax records is one leaf, a plain array that grows as it
// fills. Nodes live on the script heap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/Containers.h"

class QVTTagTree {
 public:
  static constexpr uint32_t kLeafMax = 128;
  static constexpr uint32_t kInnerMax = 64;
  static constexpr uint32_t kMaxCount = 0x7FFFFFFFu;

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
    if (index - cursorStart_ < cursorCount_) return Items(cursor_)[index - cursorStart_];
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
  // Empties the table without deleting its records (their owner is elsewhere).
  void ForgetAll();
  void Swap(QVTTagTree& other) noexcept;
  // The records when the table is one leaf (positions 0 to the size less one), else null.
  QVTTagElement* const* LeafRecords() const {
    return height_ == 0 && root_ != nullptr ? Items(static_cast<const Leaf*>(root_)) : nullptr;
  }
  // Fills an empty table with the n records in their order as one leaf of room for them (n at most
  // kLeafMax); false, with nothing taken, when the table is not empty, n is too large or memory is
  // short.
  bool FillEmpty(QVTTagElement* const* records, uint32_t n);

  // For a test before(record) that holds for the records of some first positions and for no record
  // after them: the first position where it fails (the size when it never does). The leaf searched
  // becomes the positional reads' cursor, so that reading the records at and behind the position
  // found takes no second descent; and the way down is kept, so that inserting at a position of
  // that leaf (its end included) before anything else changes the table walks no second time.
  template <class Before>
  uint32_t PartitionPoint(Before before) const {
    if (size_ == 0) return 0;
    const void* node = root_;
    uint32_t position = 0;
    for (uint32_t level = height_; level > 0; --level) {
      const Inner* inner = static_cast<const Inner*>(node);
      // The last child whose first record passes (the first child when none does).
      uint32_t low = 1, high = inner->count;
      while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (before(inner->firsts[mid]))
          low = mid + 1;
        else
          high = mid;
      }
      uint32_t child = low - 1;
      for (uint32_t i = 0; i < child; ++i) position += inner->sizes[i];
      pathChild_[level] = child;
      pathStart_[level] = position;
      node = inner->children[child];
    }
    const Leaf* leaf = static_cast<const Leaf*>(node);
    QVTTagElement* const* items = Items(leaf);
    uint32_t low = 0, high = leaf->count;
    while (low < high) {
      uint32_t mid = low + (high - low) / 2;
      if (before(items[mid]))
        low = mid + 1;
      else
        high = mid;
    }
    cursor_ = const_cast<Leaf*>(leaf);
    cursorStart_ = position;
    cursorCount_ = leaf->count;
    pathLeaf_ = leaf;
    pathSize_ = size_;
    pathKept_ = true;
    return position + low;
  }

 private:
  // A leaf: its count and capacity, then the records.
  struct Leaf {
    uint32_t count;
    uint32_t capacity;
  };
  struct Inner {
    uint32_t count;
    void* children[kInnerMax];
    uint32_t sizes[kInnerMax];            // the records under each child
    QVTTagElement* firsts[kInnerMax];     // each child's first record
  };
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

  static QVTTagElement** Items(Leaf* leaf) { return reinterpret_cast<QVTTagElement**>(leaf + 1); }
  static QVTTagElement* const* Items(const Leaf* leaf) { return reinterpret_cast<QVTTagElement* const*>(leaf + 1); }
  static Leaf* NewLeaf(uint32_t capacity);
  static QVTTagElement* FirstOf(const void* node, uint32_t level);
  static uint32_t SizeOf(const void* node, uint32_t level);
  static void FreeNodes(void* node, uint32_t level);
  static void DeleteRecords(void* node, uint32_t level);
  QVTTagElement* Find(uint32_t index) const;
  void* InsertIn(void* node, uint32_t level, uint32_t local, QVTTagElement* record, Spare& spare);
  QVTTagElement* RemoveIn(void* node, uint32_t level, uint32_t local);
  void Forget() {
    root_ = nullptr;
    size_ = 0;
    height_ = 0;
    cursorCount_ = 0;
    pathKept_ = false;
  }
  // Whether the way down of the last search holds for an insertion at index: nothing changed the
  // table since, and index lies in the leaf it ended in or right behind it.
  bool PathHolds(uint32_t index) const {
    return pathKept_ && pathSize_ == size_ && height_ > 0 && index >= pathStart_[1] &&
           index - pathStart_[1] <= pathLeaf_->count;
  }

  void* root_ = nullptr;
  uint32_t size_ = 0;
  uint32_t height_ = 0;  // 0: the root is a leaf
  // The leaf the last positional read found, and the positions it holds.
  mutable Leaf* cursor_ = nullptr;
  mutable uint32_t cursorStart_ = 0;
  mutable uint32_t cursorCount_ = 0;
  // The way down of the last search: at each inner level, the child taken and the position where
  // that child starts; kept while pathKept_ and the size is still pathSize_.
  mutable uint32_t pathChild_[kMaxHeight + 1];
  mutable uint32_t pathStart_[kMaxHeight + 1];
  mutable const Leaf* pathLeaf_ = nullptr;
  mutable uint32_t pathSize_ = 0;
  mutable bool pathKept_ = false;
};
