/*
 * Holds the heap to its layout and placement rules by comparing it with slow, simple models that
 * read the block headers directly. TakeCensus walks a heap and checks its invariants,
 * PlainFirstFit predicts where the next request lands, and Differential makes random calls,
 * checking both after them along with the bytes its live blocks should hold. The remaining tests
 * pin down single rules, with sizes picked so that a request just fits or just fails. Predictions
 * and segment counts must be taken before the call they judge, since that call changes what they
 * read. The out-of-memory and dump tests go through process-wide hooks and global buffers, which
 * have to be reset before another test runs.
 */
#include "base/Heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/GlobalAllocator.h"
#include "base/HeapLayout.h"
#include "platform/Debug.h"
#include "platform/Dialog.h"
#include "platform/Fault.h"

namespace {

using namespace heap_layout;
using Segment = UVOHeapSegmentHeader;
using Block = UVOHeapBlockHeader;

// ---- Walking a heap ----------------------------------------------------------------------------

// The first-fit scan of one segment, rule by rule, as the heap must behave: the block that fits.
Block* ScanFind(Segment* segment, uint64_t n) {
  // Counts the free data bytes in the blocks not yet visited, without headers, which is the same
  // measure the census uses for freeBytes.
  uint64_t unscanned = segment->freeBytes;
  for (Block* block = segment->freeListHead; block != nullptr; block = FreeLinks(block)->next) {
    // This bound is stricter than the test on a single block below. With one 64-byte block left, a
    // request of 48 is given up here, although 48 plus a 16-byte header would fill that block
    // exactly. The heap has to stop at the same point, or its placement differs from the
    // prediction.
    if (unscanned < n + kSplitOverhead) return nullptr;
    // The first block must remain in place as a free block, so it can only be split and needs room
    // for the split. Other blocks may be handed out whole, which takes one header's worth more
    // than the request.
    uint64_t needed = (block->word & kBlockFirst) ? n + kSplitOverhead : n + kBlockHeaderSize;
    if (BlockSize(block) >= needed) return block;
    // The block at the segment's upper end finishes the scan even when the free list goes on
    // behind it, so a fit further down the list does not count.
    if (block->word & kBlockLast) return nullptr;
    unscanned -= BlockSize(block);
  }
  return nullptr;
}

bool ScanFits(Segment* segment, uint64_t n) { return ScanFind(segment, n) != nullptr; }

// Where a plain first-fit walk of the chain puts a request of n data bytes: a block's whole data,
// or the upper end split off it; null when it needs a new segment.
void* PlainFirstFit(UVOHeapHandle heap, uint64_t n) {
  // In a heap without a parent, a request of at least half the grow size gets a segment of its
  // own, however much room the others have. A heap with a parent has no such rule and is scanned
  // for any size.
  if (heap->parentHeap == nullptr && n >= heap->growSize / 2) return nullptr;
  // A null free list marks a large-block segment. These stand together at the end of the chain,
  // which the census checks, so the first one ends the search.
  for (Segment* segment = heap; segment != nullptr && segment->freeListHead != nullptr; segment = segment->next) {
    Block* block = ScanFind(segment, n);
    if (block == nullptr) continue;
    uint64_t size = BlockSize(block);
    // When the rest would be too small to split off, the block goes out whole and the result is
    // its own data address. Otherwise the request takes the last n bytes: 16 bytes from a 64-byte
    // block start at offset 48, and the lower part stays free.
    if (!(block->word & kBlockFirst) && size < n + kSplitOverhead) return BlockData(block);
    return static_cast<char*>(BlockData(block)) + (size - n);
  }
  return nullptr;
}

// The largest request (a multiple of 16) that fits in the segment, 0 when none does; a request that
// fails makes every larger one fail.
uint64_t LargestFit(Segment* segment) {
  // A request as large as the segment cannot fit beside the headers, so high is known to fail from
  // the start and is not tested. For a 4096-byte segment high is 256, and eight halvings settle
  // the answer.
  uint64_t low = 0, high = segment->segmentSize / 16;  // in granules: low fits (or is 0), high fails
  while (high - low > 1) {
    uint64_t middle = (low + high) / 2;
    (ScanFits(segment, middle * 16) ? low : high) = middle;
  }
  return low * 16;
}

// TakeCensus adds to these members without clearing them, so it needs a fresh Census for each
// walk. The used set holds data addresses, not header addresses, so that it can be compared with
// the pointers the heap handed out.
struct Census {
  std::set<void*> used;
  size_t segments = 0;
  size_t largeSegments = 0;
};

// Walks every segment block by block and checks every invariant of the layout.
testing::AssertionResult TakeCensus(UVOHeapHandle heap, Census* census) {
  // The chain is verified first because the loop below follows the next pointers blindly: a loop
  // would keep it running for ever and a bad pointer would fault.
  if (uvoVerifyHeapChain(heap) != 0) return testing::AssertionFailure() << "segment chain broken";
  bool largeTail = false;
  for (Segment* segment = heap; segment != nullptr; segment = segment->next) {
    ++census->segments;
    // The counter has already been raised for this segment, so one is taken off to number the head
    // as 0.
    auto fail = [&] { return testing::AssertionFailure() << "segment " << census->segments - 1 << ": "; };
    if (reinterpret_cast<uintptr_t>(segment) % 16 != 0 || segment->segmentSize % 4096 != 0)
      return fail() << "misaligned or odd size " << segment->segmentSize;
    bool large = segment->freeListHead == nullptr;
    if (large && segment == heap) return fail() << "head has no free list";
    // Once a large-block segment has been seen, the flag stays set, and an ordinary segment behind
    // it is an error. Searches rely on this order to stop at the first null free list.
    if (large) largeTail = true, ++census->largeSegments;
    else if (largeTail) return fail() << "extra segment behind a large-block segment";

    std::set<Block*> freeBlocks;
    uint16_t classCount[kSizeClasses] = {};
    uint64_t total = 0, freeSum = 0, largestFree = 0;
    size_t usedHere = 0;
    bool previousFree = false;
    // The first block's back link points to the segment header instead of a block. Starting with
    // that value lets the loop check the first block like the others.
    void* expectedPrevious = segment;
    char* end = reinterpret_cast<char*>(segment) + segment->segmentSize;
    // The loop has no end condition of its own: it leaves at the block with the last bit. Should
    // that bit be lost, the bounds check on the next line stops the walk before it reads a header
    // outside the segment.
    for (Block* block = FirstBlock(segment);; block = NextBlock(block)) {
      if (reinterpret_cast<char*>(block) + kBlockHeaderSize > end) return fail() << "blocks run past the end";
      uint64_t word = block->word, size = BlockSize(block);
      bool first = block == FirstBlock(segment), isFree = (word & kBlockFree) != 0;
      if (!(word & kBlockValid)) return fail() << "block without the valid bit";
      if (block->previous != expectedPrevious) return fail() << "wrong predecessor";
      if (((word & kBlockFirst) != 0) != first) return fail() << "first bit misplaced";
      // The first block is permanently free and keeps a minimum size, so it can serve as a fixed
      // head of the free list that is not unlinked.
      if (first && (!isFree || size < kMinFirstFree)) return fail() << "first block used or too small";
      if (size < kGranule || size % kGranule != 0) return fail() << "block size " << size;
      // Freeing must merge a block with free neighbours on both sides, so two free blocks in a row
      // mean that a merge was missed.
      if (isFree && previousFree) return fail() << "two free blocks side by side";
      if (isFree) {
        freeBlocks.insert(block);
        freeSum += size;
        largestFree = std::max(largestFree, size);
        // The first block is left out of the size-class counts, though its bytes do count towards
        // freeSum and largestFree.
        if (!first) {
          ++classCount[SizeClass(size)];
          if (SizeClassTop(SizeClass(size)) < size) return fail() << "size class of " << size << " too small";
        }
      } else {
        census->used.insert(BlockData(block));
        ++usedHere;
      }
      previousFree = isFree;
      total += kBlockHeaderSize + size;
      expectedPrevious = block;
      if (word & kBlockLast) break;
    }
    // Headers and data together must account for the whole space behind the segment header. A gap
    // or an overlap left by a wrong split or merge shows up here even if the single blocks look
    // plausible.
    if (total != segment->segmentSize - kFirstBlockOffset) return fail() << "blocks do not fill the segment";
    if (freeSum != segment->freeBytes) return fail() << "free bytes " << segment->freeBytes << ", blocks hold " << freeSum;
    if (large) {
      // Such a segment has the minimal free first block and one used block, nothing more. Its
      // list, bounds and counts are not examined, hence the continue that follows.
      if (freeBlocks.size() != 1 || usedHere != 1 || BlockSize(FirstBlock(segment)) != kMinFirstFree)
        return fail() << "large-block segment is not one block behind the minimal first block";
      continue;
    }
    // The field is an upper bound, not an exact value: it may lag above the real largest block
    // after an allocation. Below it, a search would pass over a block that fits.
    if (segment->largestFree < largestFree) return fail() << "largest-free bound below a free block";
    // Segments above this size keep no counts per class, so there is nothing to compare in them.
    if (segment->segmentSize <= kMaxCountedSegment) {
      uint64_t used = 0;
      for (int c = 0; c < kSizeClasses; ++c) {
        if (segment->classCount[c] != classCount[c]) return fail() << "size class " << c << " miscounted";
        // Bit c of the mask is set exactly when class c holds a block. A missing bit would hide
        // free blocks from a search, and a stray one would send it into an empty class.
        if (classCount[c] != 0) used |= uint64_t(1) << c;
      }
      if (segment->sizeClasses != used) return fail() << "size class bits wrong";
    }
    // The segment may remember a request size that found no room, with kNoFailingSize standing for
    // none. The scan repeats that request on the present blocks, because a free or a merge must
    // clear the memory once the request fits again.
    if (segment->failingSize != kNoFailingSize && ScanFits(segment, segment->failingSize))
      return fail() << "a request of " << segment->failingSize << " is taken to fail but fits";
    if (segment->freeListHead != FirstBlock(segment)) return fail() << "free list not headed by the first block";
    size_t listed = 0;
    Block* previous = nullptr;
    for (Block* block = segment->freeListHead; block != nullptr; block = FreeLinks(block)->next) {
      if (FreeLinks(block)->previous != previous) return fail() << "free list back link";
      if (!freeBlocks.count(block)) return fail() << "free list holds a block that is not free here";
      // Counting while walking also catches a list that runs in a circle: it would pass the number
      // of free blocks and end the loop.
      if (++listed > freeBlocks.size()) return fail() << "free list longer than the free blocks";
      previous = block;
    }
    // The members are known to be free blocks of this segment and the back links agree, so an
    // equal count proves that the list holds exactly the free blocks.
    if (listed != freeBlocks.size()) return fail() << "free block missing from the free list";
  }
  // The directory, when there is one, mirrors the chain up to the large-block segments.
  if (const UVOHeapSegmentDirectory* directory = heap->directory) {
    // Only ordinary segments have directory entries; the walk therefore stops at the first
    // large-block segment, as a search does.
    std::vector<Segment*> chain;
    for (Segment* segment = heap; segment != nullptr && segment->freeListHead != nullptr; segment = segment->next)
      chain.push_back(segment);
    if (directory->count != chain.size()) return testing::AssertionFailure() << "directory count " << directory->count;
    // Entries hold the chain order from its end: the head has the highest.
    for (size_t i = 0; i < chain.size(); ++i) {
      Segment* segment = chain[i];
      // With three ordinary segments the head has entry 2 and the last one entry 0. Each segment
      // also stores its entry number in directorySlot, which has to move along when the chain is
      // reordered.
      size_t entry = chain.size() - 1 - i;
      if (directory->chain[entry] != segment || segment->directorySlot != entry)
        return testing::AssertionFailure() << "directory entry " << entry << " out of chain order";
      // The limit is exclusive: with a largest fit of 208 it has to be at least 209, or a request
      // of 208 would skip the segment. It may be too high, which costs a fruitless scan but gives
      // no wrong result. Where nothing fits, any limit will do.
      uint64_t fit = LargestFit(segment);
      if (fit != 0 && directory->limit[entry] <= fit)
        return testing::AssertionFailure() << "search limit in directory entry " << entry << " passes over a fit";
      // A group's limit lets a search skip all its segments at once, so it must be no lower than
      // the limit of any member.
      if (directory->groupLimit[entry >> kDirectoryGroupShift] < directory->limit[entry])
        return testing::AssertionFailure() << "the bound of directory entry " << entry << "'s group is below its limit";
    }
    std::vector<Segment*> byAddress(directory->byAddress, directory->byAddress + directory->count);
    // Sorting destroys the chain order, so this comparison comes after the checks that depend on
    // positions. It then shows that byAddress holds the same segments in ascending address order.
    std::sort(chain.begin(), chain.end());
    if (byAddress != chain) return testing::AssertionFailure() << "directory address order wrong";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult HeapIsSound(UVOHeapHandle heap) {
  Census census;
  return TakeCensus(heap, &census);
}

size_t SegmentCount(UVOHeapHandle heap) {
  size_t count = 0;
  for (Segment* segment = heap; segment != nullptr; segment = segment->next) ++count;
  return count;
}

// Finds the segment by address range alone, without touching the memory at data, so it can be
// asked about foreign pointers too. The header's own address does not count as inside, and the end
// is exclusive. The result is null when no segment matches.
Segment* SegmentOf(UVOHeapHandle heap, const void* data) {
  for (Segment* segment = heap; segment != nullptr; segment = segment->next) {
    auto start = reinterpret_cast<uintptr_t>(segment), address = reinterpret_cast<uintptr_t>(data);
    if (address > start && address < start + segment->segmentSize) return segment;
  }
  return nullptr;
}

// Mirrors the heap's rounding: 0 becomes 16, 17 becomes 32 and 33 becomes 48. Predictions take
// this rounded size, while the heap is called with the raw one.
uint64_t RequestSize(uint64_t size) { return size <= 16 ? 16 : (size + 15) & ~uint64_t(15); }

// ---- The randomised differential test ----------------------------------------------------------

struct HeapConfig {
  const char* name;
  // Zero asks for the heap's default size. PickSize then works with 65536 in place of the grow
  // size.
  size_t initialSize, growSize;
  uint32_t flags;
  bool withParent;
};

// What a block must hold, byte by byte, where the heap promises anything.
class Expected {
 public:
  // The second vector is a mask: 0xFF marks a byte whose value is promised and 0 one that may hold
  // anything. A block from a zero-filling call starts out fully known, another starts out fully
  // unknown.
  Expected(size_t size, bool zero) : value_(size, 0), known_(size, zero ? 0xFF : 0) {}
  size_t size() const { return value_.size(); }
  void Set(size_t i, uint8_t value) { value_[i] = value, known_[i] = 0xFF; }
  void Zero(size_t from, size_t to) {
    std::fill(value_.begin() + from, value_.begin() + to, 0);
    std::fill(known_.begin() + from, known_.begin() + to, 0xFF);
  }
  // The mask is copied with the values, so a byte that was unknown before a reallocation is still
  // unknown after it. The count must not exceed either block's size.
  void CopyFrom(const Expected& other, size_t count) {
    std::copy_n(other.value_.begin(), count, value_.begin());
    std::copy_n(other.known_.begin(), count, known_.begin());
  }
  // The first byte of data that differs from a known byte, or size() when none does.
  size_t Mismatch(const uint8_t* data) const {
    // Eight bytes are compared at a time, with unknown bytes masked out. The byte loop then starts
    // at the word that differed, to find the exact byte, or at the tail: for 20 bytes the last 4
    // are left to it.
    size_t i = 0;
    for (; i + 8 <= size(); i += 8) {
      uint64_t have, want, mask;
      std::memcpy(&have, data + i, 8);
      std::memcpy(&want, value_.data() + i, 8);
      std::memcpy(&mask, known_.data() + i, 8);
      if ((have ^ want) & mask) break;
    }
    for (; i < size(); ++i)
      if (known_[i] && data[i] != value_[i]) return i;
    return size();
  }
  int Value(size_t i) const { return value_[i]; }

 private:
  std::vector<uint8_t> value_, known_;
};

// The expected size is the length the heap reports, which may exceed the requested size through
// rounding or an unsplit block. For blocks of the stack heap the two are equal.
struct LiveBlock {
  uint8_t* data;
  size_t requested;
  Expected expected;
};

class Differential {
 public:
  // A fixed seed makes a failing run repeatable. The handles are not tested here, since the fatal
  // assertions of the test library return from their function and cannot be used in a constructor;
  // Run checks the heap before it starts.
  Differential(const HeapConfig& config, uint64_t seed) : config_(config), random_(seed) {
    if (config.withParent) parent_ = uvoHeapCreate(0, 0, 0, nullptr);
    heap_ = uvoHeapCreate(config.initialSize, config.growSize, config.flags, parent_);
    stack_ = uvoStackHeapCreate(4096, 4096, 0);
  }
  ~Differential() {
    // The blocks are freed one by one before the heap is destroyed, and the parent is looked at
    // only after that. By then its count must be back at 1, its owner's own reference.
    for (LiveBlock& block : live_) uvoHeapFree(heap_, block.data, 0);
    uvoHeapDestroy(heap_);
    if (parent_ != nullptr) {
      EXPECT_EQ(parent_->referenceCount, 1u) << "child segments still counted on the parent";
      Census census;
      EXPECT_TRUE(TakeCensus(parent_, &census));
      EXPECT_TRUE(census.used.empty()) << "child segments not given back";
      uvoHeapDestroy(parent_);
    }
    uvoStackHeapDestroy(stack_);
  }

  void Run(int steps) {
    ASSERT_NE(heap_, nullptr);
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE(testing::Message() << config_.name << " step " << step);
      // About 48 live blocks: allocations win below that, frees above.
      uint32_t op = random_() % 100;
      // Below 48 blocks the odds are 50 percent allocate, 25 free, 18 reallocate and 7 stack heap;
      // from 48 on, allocating and freeing swap their shares. The count thus drifts back towards
      // 48 from both sides.
      bool crowded = live_.size() >= 48;
      // With no live block an allocation is forced, because Free and Reallocate pick an index
      // modulo the number of blocks.
      if (live_.empty() || op < (crowded ? 25u : 50u)) Allocate();
      else if (op < 75) Free();
      else if (op < 93) Reallocate();
      else StackStep();
      // A fatal assertion inside a helper leaves that helper alone, so the failure has to be asked
      // for here to stop the run at the first bad step.
      if (testing::Test::HasFatalFailure()) return;
      Verify();
      if (testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  // Gives 3 percent empty requests, 62 percent up to 256 bytes, 27 percent below half the grow
  // size and 8 percent from half up to twice the grow size. For a grow size of 4096 the last group
  // covers 2048 to 8191, the range that needs segments of its own in a heap without a parent.
  size_t PickSize() {
    uint32_t kind = random_() % 100;
    size_t grow = config_.growSize == 0 ? 65536 : config_.growSize;
    if (kind < 3) return 0;
    if (kind < 65) return random_() % 257;
    if (kind < 92) return random_() % (grow / 2);
    return grow / 2 + random_() % (grow + grow / 2);
  }

  bool ZeroFills(uint32_t callFlags) const { return ((callFlags | config_.flags) & UVO_HEAP_ZERO_FILL) != 0; }

  // Writes the requested bytes and no more, so the slack behind them keeps its earlier
  // expectation. The step of 7 makes neighbouring bytes differ, so data copied to a shifted
  // position is noticed.
  void Fill(LiveBlock& block) {
    uint8_t seed = uint8_t(random_());
    for (size_t i = 0; i < block.requested; ++i) block.expected.Set(i, block.data[i] = uint8_t(seed + i * 7));
  }

  void Allocate() {
    size_t size = PickSize();
    uint32_t flags = random_() % 4 == 0 ? uint32_t(UVO_HEAP_ZERO_FILL) : 0u;
    // The model has to read the free lists before the allocation changes them; the same holds for
    // the segment count below.
    void* predicted = PlainFirstFit(heap_, RequestSize(size));
    size_t segments = SegmentCount(heap_);
    auto* data = static_cast<uint8_t*>(uvoHeapAllocate(heap_, size, flags));
    ASSERT_NE(data, nullptr);
    if (predicted != nullptr) {
      ASSERT_EQ(data, predicted) << "not the first fit";
    } else {
      // The model's null is a prediction as well: exactly one segment must be added. This catches
      // a heap that takes a block the scan rules out.
      ASSERT_EQ(SegmentCount(heap_), segments + 1) << "no fit, yet no new segment";
    }
    ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    int64_t length = uvoHeapGetLength(heap_, data);
    ASSERT_GE(length, int64_t(RequestSize(size)));
    // Zero filling covers the full reported length, not just the requested bytes. It is checked
    // before Fill overwrites the evidence.
    LiveBlock block{data, size, Expected(size_t(length), ZeroFills(flags))};
    CheckBlock(block);
    Fill(block);
    live_.push_back(std::move(block));
  }

  void Free() {
    size_t index = random_() % live_.size();
    uint8_t* data = live_[index].data;
    // The segment is looked up before the free, because a large-block segment disappears together
    // with its block.
    Segment* segment = SegmentOf(heap_, data);
    ASSERT_NE(segment, nullptr);
    bool large = segment->freeListHead == nullptr;
    uvoHeapFree(heap_, data, 0);
    // The order of the live blocks has no meaning, so the last one fills the hole.
    live_[index] = std::move(live_.back());
    live_.pop_back();
    // A second free is refused; a released large-block segment is no longer memory to read.
    if (!large && random_() % 8 == 0) uvoHeapFree(heap_, data, 0);
  }

  void Reallocate() {
    LiveBlock& block = live_[random_() % live_.size()];
    // One time in three the new size is at most the old request, to bring out the shrinking paths;
    // otherwise it is drawn like a fresh allocation.
    size_t size = random_() % 3 == 0 ? random_() % (block.requested + 1) : PickSize();
    uint32_t flags = random_() % 4 == 0 ? uint32_t(UVO_HEAP_ZERO_FILL) : 0u;
    bool zero = ZeroFills(flags);
    uint64_t oldLength = block.expected.size(), n = RequestSize(size);
    auto* data = static_cast<uint8_t*>(uvoHeapReallocate(heap_, block.data, size, flags));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    uint64_t length = uint64_t(uvoHeapGetLength(heap_, data));
    ASSERT_GE(length, n);
    Expected expected(length, false);
    // In place, old bytes survive up to the shorter length. Zero filling then clears from the raw
    // new size when shrinking and from the old length when growing. With equal rounded sizes
    // nothing is cleared, even if the flag is set.
    if (data == block.data) {
      expected.CopyFrom(block.expected, std::min(oldLength, length));
      if (zero && n < oldLength) expected.Zero(size, length);
      if (zero && n > oldLength) expected.Zero(oldLength, length);
    } else {
      // After a move the order matters: first everything is taken as zero, then the kept bytes are
      // laid over it. Going from 400 bytes to 100, the first 100 are copied and the rest of the
      // new block is zero, or unknown without the flag.
      if (zero) expected.Zero(0, length);
      expected.CopyFrom(block.expected, n < oldLength ? size : oldLength);
    }
    block.data = data;
    block.requested = size;
    block.expected = std::move(expected);
    CheckBlock(block);
    Fill(block);
  }

  // Frames on the stack heap: a few allocations, then emptied as a whole.
  void StackStep() {
    // Single blocks of a stack heap cannot be given back, so about every fourth step drops them
    // all, and the model forgets them at the same time.
    if (random_() % 4 == 0) {
      uvoStackHeapFree(stack_);
      frame_.clear();
      return;
    }
    // Sizes run past the 4096 bytes of a chunk, so some requests need a larger chunk than the one
    // asked for at creation.
    size_t size = random_() % 6000;
    auto* data = static_cast<uint8_t*>(uvoStackHeapAllocate(stack_, size));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    LiveBlock block{data, size, Expected(size, false)};
    Fill(block);
    frame_.push_back(std::move(block));
  }

  void CheckBlock(const LiveBlock& block) {
    ASSERT_EQ(uint64_t(uvoHeapGetLength(heap_, block.data)), block.expected.size());
    size_t i = block.expected.Mismatch(block.data);
    if (i != block.expected.size())
      FAIL() << "byte " << i << " of a block of " << block.requested << " is " << int(block.data[i]) << ", expected "
             << block.expected.Value(i);
  }

  // Looks at the blocks that were not part of the step too: a write across a border or two
  // overlapping blocks would damage a neighbour, which shows up as a mismatch there.
  void Verify() {
    for (const LiveBlock& block : live_) {
      CheckBlock(block);
      if (testing::Test::HasFatalFailure()) return;
    }
    for (const LiveBlock& block : frame_)
      ASSERT_EQ(block.expected.Mismatch(block.data), block.requested) << "stack block changed";
    Census census;
    ASSERT_TRUE(TakeCensus(heap_, &census));
    std::set<void*> modelled;
    for (const LiveBlock& block : live_) modelled.insert(block.data);
    // Equality works both ways: a live block missing from the heap and a used block that nobody
    // holds are both errors.
    ASSERT_EQ(census.used, modelled);
    if (parent_ != nullptr) {
      // The parent counts one reference for its owner and one for each segment of the child, its
      // head included.
      ASSERT_EQ(parent_->referenceCount, 1 + census.segments);
    }
  }

  HeapConfig config_;
  std::mt19937_64 random_;
  UVOHeapHandle parent_ = nullptr;
  UVOHeapHandle heap_ = nullptr;
  UVOStackHeapHandle stack_ = nullptr;
  std::vector<LiveBlock> live_;
  std::vector<LiveBlock> frame_;
};

TEST(Heap, RandomOperationsAgreeWithTheModel) {
  const HeapConfig configs[] = {
      {"small segments", 4096, 4096, 0, false},
      {"zero-filled heap", 8192, 16384, UVO_HEAP_ZERO_FILL, false},
      {"drawn from a parent", 4096, 4096, UVO_HEAP_NO_LOCK, true},
      {"default sizes", 0, 0, 0, false},
  };
  uint64_t seed = 1;
  for (const HeapConfig& config : configs) {
    Differential run(config, seed++);
    run.Run(3000);
    if (HasFatalFailure()) return;
  }
}

// ---- Allocation rules --------------------------------------------------------------------------

TEST(Heap, ZeroByteRequestGetsTheMinimumBlock) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  void* a = uvoHeapAllocate(heap, 0, 0);
  void* b = uvoHeapAllocate(heap, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(uvoHeapGetLength(heap, a), 16);
  uvoHeapFree(heap, a, 0);
  uvoHeapFree(heap, b, 0);
  EXPECT_TRUE(HeapIsSound(heap));
  uvoHeapDestroy(heap);
}

TEST(Heap, RequestsOfHalfTheGrowSizeGetTheirOwnSegment) {
  struct Case {
    size_t request;
    bool large;
  } cases[] = {{4096, true}, {4081, true}, {4080, false}, {20000, true}};
  // Half the grow size is 4096, and it is the rounded request that is compared with it. 4081
  // rounds up to 4096 and gets its own segment, while 4080 is already a multiple of 16 and stays
  // below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    UVOHeapHandle heap = uvoHeapCreate(4096, 8192, 0, nullptr);
    void* data = uvoHeapAllocate(heap, c.request, 0);
    ASSERT_NE(data, nullptr);
    Segment* segment = SegmentOf(heap, data);
    if (c.large) {
      ASSERT_NE(segment, heap);
      EXPECT_EQ(heap->lastSegment, segment);
      EXPECT_EQ(segment->freeListHead, nullptr);
      // The request and the segment's overhead are rounded up to whole pages, and the block gets
      // the slack: 4096 bytes of data no longer fit in one page, so the segment takes 8192.
      uint64_t segmentSize = (c.request + kLargeSegmentOverhead + 4095) / 4096 * 4096;
      EXPECT_EQ(segment->segmentSize, segmentSize);
      EXPECT_EQ(uvoHeapGetLength(heap, data), int64_t(segmentSize - kLargeSegmentOverhead));
    } else {
      EXPECT_NE(segment->freeListHead, nullptr);
    }
    EXPECT_TRUE(HeapIsSound(heap));
    uvoHeapFree(heap, data, 0);
    if (c.large) {
      EXPECT_EQ(SegmentCount(heap), 1u) << "the large-block segment is released at once";
      // A head that stands alone has no last segment; the field is null then instead of pointing
      // to the head.
      EXPECT_EQ(heap->lastSegment, nullptr);
    }
    EXPECT_TRUE(HeapIsSound(heap));
    uvoHeapDestroy(heap);
  }
}

TEST(Heap, SegmentBytesFollowEverySegmentAndKeepTheirHighWaterMark) {
  // The counter covers the whole process and other heaps may hold segments, so all expectations
  // are relative to this value.
  const uint64_t before = uvoHeapGetSegmentBytes();
  UVOHeapHandle heap = uvoHeapCreate(4096, 8192, 0, nullptr);
  EXPECT_EQ(uvoHeapGetSegmentBytes(), before + 4096);
  // Resetting brings the peak down to the present total. Peaks left by earlier tests would
  // otherwise satisfy the check further down without this heap having done anything.
  uvoHeapResetPeakSegmentBytes();
  // A large block in a segment of its own, grown in place by remapping, then given back.
  void* data = uvoHeapAllocate(heap, 100000, 0);
  ASSERT_NE(data, nullptr);
  const uint64_t withLarge = uvoHeapGetSegmentBytes();
  EXPECT_GE(withLarge, before + 4096 + 100000);
  data = uvoHeapReallocate(heap, data, 1000000, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_GE(uvoHeapGetSegmentBytes(), before + 4096 + 1000000);
  uvoHeapFree(heap, data, 0);
  EXPECT_EQ(uvoHeapGetSegmentBytes(), before + 4096);
  // The peak must still include the grown block after its release, while the current total has
  // already dropped.
  EXPECT_GE(uvoHeapGetPeakSegmentBytes(), before + 4096 + 1000000);
  uvoHeapDestroy(heap);
  EXPECT_EQ(uvoHeapGetSegmentBytes(), before);
  uvoHeapResetPeakSegmentBytes();
  EXPECT_EQ(uvoHeapGetPeakSegmentBytes(), before);
}

// A head segment of 4096 bytes whose first block is cut down to its 32-byte minimum, with two free
// 64-byte blocks d and b (in that list order) between used blocks.
struct ExhaustedSegment {
  // The large grow size puts the limit for separate segments at 32768, so the small requests made
  // on this heap are served from the head as long as it has room.
  UVOHeapHandle heap = uvoHeapCreate(4096, 65536, 0, nullptr);
  void* block[5] = {};
  ExhaustedSegment() {
    // Blocks are cut from the upper end of the first block, so block[0] has the highest address
    // and block[4] the lowest.
    for (void*& b : block) b = uvoHeapAllocate(heap, 64, 0);
    // An allocation of n bytes shrinks the first block by n and one header. Solving for a
    // remainder of kMinFirstFree gives this size, after which the first block cannot serve
    // anything more.
    uint64_t rest = BlockSize(FirstBlock(heap)) - kBlockHeaderSize - kMinFirstFree;
    uvoHeapAllocate(heap, rest, 0);
    // The block freed last stands nearer the front of the list, so a search meets block[3] before
    // block[1]. The used blocks in between keep the two from merging.
    uvoHeapFree(heap, block[1], 0);
    uvoHeapFree(heap, block[3], 0);
  }
  ~ExhaustedSegment() { uvoHeapDestroy(heap); }
};

TEST(Heap, FreeBlockFitsOnlyWithRoomForAHeader) {
  struct Case {
    size_t request;
    bool takesFreeBlock;
    int64_t length;
    ptrdiff_t offset;  // of the result from the free block's data
  } cases[] = {
      {64, false, 64, 0},  // exactly the free block's size: a header more is needed
      {48, true, 64, 0},   // fits; too small a rest to split: handed out whole
      {32, true, 64, 0},
      {16, true, 16, 48},  // split: the upper end is handed out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Each case needs a new fixture, because an allocation uses up the arrangement. The free bytes
    // are then 32 + 64 + 64.
    ExhaustedSegment fixture;
    ASSERT_EQ(BlockSize(FirstBlock(fixture.heap)), kMinFirstFree);
    auto* data = static_cast<char*>(uvoHeapAllocate(fixture.heap, c.request, 0));
    ASSERT_NE(data, nullptr);
    if (c.takesFreeBlock) {
      EXPECT_EQ(data, static_cast<char*>(fixture.block[3]) + c.offset);
      EXPECT_EQ(uvoHeapGetLength(fixture.heap, data), c.length);
      EXPECT_EQ(SegmentCount(fixture.heap), 1u);
    } else {
      // Two blocks of 64 bytes are free, yet each is a header short of the 80 bytes needed, so the
      // request ends up in a new segment.
      EXPECT_NE(SegmentOf(fixture.heap, data), fixture.heap);
    }
    EXPECT_TRUE(HeapIsSound(fixture.heap));
  }
}

TEST(Heap, NeighboursCoalesceInEitherOrder) {
  for (bool upperFirst : {true, false}) {
    SCOPED_TRACE(upperFirst ? "upper first" : "lower first");
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    // Later blocks lie lower, so the four names describe the address order. The used blocks at top
    // and bottom keep the merge from spreading any further.
    void* top = uvoHeapAllocate(heap, 32, 0);
    void* upper = uvoHeapAllocate(heap, 48, 0);
    void* lower = uvoHeapAllocate(heap, 80, 0);
    void* bottom = uvoHeapAllocate(heap, 32, 0);
    uint64_t freeBefore = heap->freeBytes;
    uvoHeapFree(heap, upperFirst ? upper : lower, 0);
    uvoHeapFree(heap, upperFirst ? lower : upper, 0);
    // Whichever is freed first, the merged block starts at the lower one's header, and the upper
    // header becomes data. That is why the free bytes grow by 48 + 80 + 16 = 144.
    Block* joined = BlockOf(lower);
    EXPECT_TRUE(joined->word & kBlockFree);
    EXPECT_EQ(BlockSize(joined), 48u + 80u + kBlockHeaderSize);
    EXPECT_EQ(heap->freeBytes, freeBefore + 48 + 80 + kBlockHeaderSize);
    EXPECT_EQ(NextBlock(joined), BlockOf(top));
    EXPECT_TRUE(HeapIsSound(heap));
    // Freeing the rest leaves the fresh segment's one block.
    uvoHeapFree(heap, top, 0);
    uvoHeapFree(heap, bottom, 0);
    EXPECT_EQ(BlockSize(FirstBlock(heap)), 65536 - kFirstDataOffset);
    EXPECT_TRUE(FirstBlock(heap)->word & kBlockLast);
    EXPECT_TRUE(HeapIsSound(heap));
    uvoHeapDestroy(heap);
  }
}

TEST(Heap, SecondFreeOfABlockIsRefused) {
  // Which neighbour is free decides whether the block keeps its header or joins its predecessor.
  struct Case {
    const char* name;
    int freedFirst;  // -1: none
  } cases[] = {{"between used blocks", -1}, {"joined to a free predecessor", 2}, {"joined by its successor", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    void* block[4];
    for (void*& b : block) b = uvoHeapAllocate(heap, 64, 0);  // block[0] highest
    // block[2] lies just below block[1] and block[0] just above it. With block[2] free, the header
    // of block[1] ends up inside a larger free block, and the second free must still recognise
    // that the pointer is no longer in use.
    if (c.freedFirst >= 0) uvoHeapFree(heap, block[c.freedFirst], 0);
    uvoHeapFree(heap, block[1], 0);
    uint64_t freeBytes = heap->freeBytes;
    uvoHeapFree(heap, block[1], 0);
    EXPECT_EQ(heap->freeBytes, freeBytes);
    EXPECT_EQ(uvoHeapGetLength(heap, block[1]), -1);
    EXPECT_EQ(uvoHeapReallocate(heap, block[1], 100, 0), nullptr);
    EXPECT_TRUE(HeapIsSound(heap));
    uvoHeapDestroy(heap);
  }
}

TEST(Heap, PointersThatAreNoBlocksAreRefused) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  UVOHeapHandle other = uvoHeapCreate(0, 0, 0, nullptr);
  auto* data = static_cast<char*>(uvoHeapAllocate(heap, 100, 0));
  auto* below = static_cast<char*>(uvoHeapAllocate(heap, 100, 0));
  std::memset(data, 0x5A, 100);
  // A block of another heap that no first block precedes lies in none of this heap's segments.
  void* foreign = uvoHeapAllocate(other, 100, 0);
  uvoHeapAllocate(other, 100, 0);
  // The alignment makes stackBytes + 16 a plausible data address, so it cannot be turned away for
  // its low bits alone; it has to be found outside the heap's segments.
  alignas(16) uint8_t stackBytes[64] = {};
  uint64_t freeBytes = heap->freeBytes;
  // Two pointers lie inside a used block, off by 1 and by 8, one belongs to the permanently free
  // first block, and one is not heap memory. The refused calls must leave both the free bytes and
  // the pattern in data unchanged.
  for (void* bad : {static_cast<void*>(data + 1), static_cast<void*>(data + 8), BlockData(FirstBlock(heap)),
                    static_cast<void*>(stackBytes + 16)}) {
    EXPECT_EQ(uvoHeapReallocate(heap, bad, 300, 0), nullptr);
    EXPECT_EQ(uvoHeapGetLength(heap, bad), -1);
    uvoHeapFree(heap, bad, 0);
  }
  EXPECT_EQ(uvoHeapReallocate(heap, foreign, 300, 0), nullptr);
  uvoHeapFree(heap, foreign, 0);
  EXPECT_EQ(uvoHeapGetLength(heap, nullptr), -1);
  EXPECT_EQ(heap->freeBytes, freeBytes);
  EXPECT_EQ(uvoHeapGetLength(other, foreign), 112);
  EXPECT_EQ(std::count(data, data + 100, 0x5A), 100);
  EXPECT_TRUE(HeapIsSound(heap));
  EXPECT_TRUE(HeapIsSound(other));
  uvoHeapFree(heap, below, 0);
  uvoHeapDestroy(heap);
  uvoHeapDestroy(other);
}

TEST(Heap, EmptiedExtraSegmentsKeepOneInReserve) {
  // Head 4096, extra segments 8192: two 3000-byte blocks fit in an extra segment, one in the head.
  UVOHeapHandle heap = uvoHeapCreate(4096, 8192, 0, nullptr);
  void* block[5];
  // Block 0 goes to the head, 1 and 2 share the first extra segment, and 3 and 4 the second.
  for (void*& b : block) b = uvoHeapAllocate(heap, 3000, 0);
  ASSERT_EQ(SegmentCount(heap), 3u);
  Segment* older = SegmentOf(heap, block[1]);
  Segment* newer = SegmentOf(heap, block[3]);
  ASSERT_EQ(heap->next, newer);  // the newest extra segment comes right after the head
  ASSERT_EQ(newer->next, older);
  uvoHeapFree(heap, block[3], 0);
  uvoHeapFree(heap, block[4], 0);
  EXPECT_EQ(SegmentCount(heap), 3u) << "an emptied segment at the front stays";
  // Emptying the second segment makes it the new reserve, and the one kept until now is given
  // back. At most one empty extra segment stays behind, which avoids a new mapping for the next
  // request.
  uvoHeapFree(heap, block[1], 0);
  uvoHeapFree(heap, block[2], 0);
  EXPECT_EQ(SegmentCount(heap), 2u) << "the earlier empty segment is released";
  EXPECT_EQ(heap->next, older);
  EXPECT_EQ(heap->lastSegment, older);
  EXPECT_TRUE(HeapIsSound(heap));
  void* again = uvoHeapAllocate(heap, 3000, 0);
  EXPECT_EQ(SegmentOf(heap, again), older) << "the reserve serves the next request";
  EXPECT_EQ(SegmentCount(heap), 2u);
  uvoHeapDestroy(heap);
}

// Released segments keep their mappings for later segments of their size, whose memory is then no
// longer fresh: zero-filled blocks must still come out zero, in extra segments, in heads and in
// large-block segments of the default size and of others.
TEST(Heap, ReusedSegmentMemoryIsZeroedWhereAsked) {
  constexpr size_t kBlock = 3000;
  // The first round dirties the memory and the later ones get it back. Filling blocks with 0xA5
  // before freeing them makes any reused byte that was not cleared visible.
  for (int round = 0; round < 3; ++round) {
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 200; ++i) {
      auto* data = static_cast<uint8_t*>(uvoHeapAllocate(heap, kBlock, UVO_HEAP_ZERO_FILL));
      ASSERT_NE(data, nullptr);
      for (size_t k = 0; k < kBlock; ++k) ASSERT_EQ(data[k], 0) << "round " << round << " block " << i;
      std::memset(data, 0xA5, kBlock);
      blocks.push_back(data);
    }
    // Large blocks whose segments are exactly the default size, and a megabyte.
    for (size_t size : {size_t(65000), size_t(1) << 20}) {
      auto* large = static_cast<uint8_t*>(uvoHeapAllocate(heap, size, UVO_HEAP_ZERO_FILL));
      ASSERT_NE(large, nullptr);
      for (size_t k = 0; k < size; ++k) ASSERT_EQ(large[k], 0) << "round " << round << " size " << size << " byte " << k;
      std::memset(large, 0x5A, size);
      uvoHeapFree(heap, large, 0);
    }
    EXPECT_TRUE(HeapIsSound(heap));
    // Emptied, the extra segments are released, and the next round takes their memory.
    for (uint8_t* data : blocks) uvoHeapFree(heap, data, 0);
    // What may remain is the head and one empty extra segment in reserve.
    EXPECT_LE(SegmentCount(heap), 2u);
    uvoHeapDestroy(heap);
  }
}

// The unzeroed path leaves a zero-filling heap's block as the memory held it, and only that block:
// the heap's own flag still zeroes every other request, small or large. The large block's mapping
// comes back from the reserve even when sizes seen once have filled it first.
TEST(Heap, UnzeroedAllocationSkipsOnlyItsOwnFill) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, UVO_HEAP_ZERO_FILL, nullptr);
  ASSERT_NE(heap, nullptr);
  for (size_t i = 0; i < 12; ++i) uvoHeapFree(heap, uvoHeapAllocate(heap, (size_t(2) << 20) + (i << 16), 0), 0);
  for (size_t size : {size_t(3000), size_t(1) << 20}) {
    auto* first = static_cast<uint8_t*>(uvoHeapAllocate(heap, size, 0));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xA5, size);
    uvoHeapFree(heap, first, 0);
    // The flag is passed here and set on the heap as well, yet the old 0xA5 bytes must still be
    // there: this call overrides both.
    auto* again = static_cast<uint8_t*>(HeapAllocateUnzeroed(heap, size, UVO_HEAP_ZERO_FILL));
    ASSERT_EQ(again, first) << size << ": the freed block is taken again";
    EXPECT_EQ(again[0], 0xA5);
    EXPECT_EQ(again[size - 1], 0xA5);
    EXPECT_GE(uvoHeapGetLength(heap, again), int64_t(size));
    uvoHeapFree(heap, again, 0);
    // The same memory is taken once more by the ordinary call. Since it still holds the pattern,
    // reading zeros proves that the heap cleared it.
    auto* zeroed = static_cast<uint8_t*>(uvoHeapAllocate(heap, size, 0));
    ASSERT_NE(zeroed, nullptr);
    for (size_t k = 0; k < size; ++k) ASSERT_EQ(zeroed[k], 0) << size << " byte " << k;
    uvoHeapFree(heap, zeroed, 0);
  }
  EXPECT_TRUE(HeapIsSound(heap));
  uvoHeapDestroy(heap);
}

TEST(Heap, ManySegmentsAreFoundThroughTheDirectory) {
  // Two 3000-byte blocks per extra segment, and large blocks at the tail: frees in random order find
  // their segments, empty ones go, and the directory follows every change of the chain.
  UVOHeapHandle heap = uvoHeapCreate(4096, 8192, 0, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) {
    // At 5000 bytes the request is above half the grow size and gets a large-block segment: five
    // of the 40 do. The other 35 put one block in the head and 34 in pairs into 17 extra segments,
    // which gives the 18 entries checked below.
    blocks.push_back(uvoHeapAllocate(heap, i % 8 == 7 ? 5000 : 3000, 0));
    ASSERT_TRUE(HeapIsSound(heap)) << i;
  }
  ASSERT_NE(heap->directory, nullptr);
  EXPECT_EQ(heap->directory->count, 18u);  // the head and 17 extra segments
  std::mt19937_64 random(5);
  std::shuffle(blocks.begin(), blocks.end(), random);
  for (size_t i = 0; i < blocks.size(); ++i) {
    uvoHeapFree(heap, blocks[i], 0);
    ASSERT_TRUE(HeapIsSound(heap)) << i;
    // The vector grows while it is being walked. One block is added for three frees, so the loop
    // still ends, after 60 rounds, and frees everything it allocated.
    if (i % 3 == 0) blocks.push_back(uvoHeapAllocate(heap, 2000, 0));
  }
  uvoHeapDestroy(heap);
}

TEST(Heap, SearchesPassOverGroupsOfFullSegmentsAndStillGiveTheFirstFit) {
  // Two 3000-byte blocks per extra segment: some 300 segments, several groups of the directory,
  // with frees and allocations of other sizes scattered over them in random order.
  UVOHeapHandle heap = uvoHeapCreate(4096, 8192, 0, nullptr);
  std::mt19937_64 random(11);
  std::vector<void*> blocks;
  for (int i = 0; i < 600; ++i) blocks.push_back(uvoHeapAllocate(heap, 3000, 0));
  ASSERT_NE(heap->directory, nullptr);
  ASSERT_GT(heap->directory->count, 4 * kDirectoryGroup);
  ASSERT_TRUE(HeapIsSound(heap));
  // PlainFirstFit walks the chain without the directory, so a limit that wrongly skips a segment
  // shows up as a different address.
  for (int step = 0; step < 3000; ++step) {
    if (random() % 2 == 0) {
      size_t index = random() % blocks.size();
      uvoHeapFree(heap, blocks[index], 0);
      blocks[index] = blocks.back();
      blocks.pop_back();
    } else {
      static constexpr uint64_t kSizes[] = {16, 200, 1500, 3000, 3500};
      uint64_t size = kSizes[random() % 5];
      void* predicted = PlainFirstFit(heap, RequestSize(size));
      void* data = uvoHeapAllocate(heap, size, 0);
      ASSERT_NE(data, nullptr);
      if (predicted != nullptr) {
        ASSERT_EQ(data, predicted) << step;
      }
      blocks.push_back(data);
    }
    // A census searches every segment for its largest fit, which is slow with hundreds of them, so
    // it is taken at every 32nd step.
    if (step % 32 == 0) {
      ASSERT_TRUE(HeapIsSound(heap)) << step;
    }
  }
  EXPECT_TRUE(HeapIsSound(heap));
  uvoHeapDestroy(heap);
}

TEST(Heap, SegmentsTooLargeToCountStillGiveTheFirstFit) {
  // Extra segments of 16 MB keep no size-class counts.
  UVOHeapHandle heap = uvoHeapCreate(0, 16 << 20, 0, nullptr);
  std::mt19937_64 random(9);
  std::vector<void*> blocks;
  for (int step = 0; step < 400; ++step) {
    // Two steps in three allocate, so the heap grows past its head. The sizes stay far below 8 MB,
    // half the grow size, so they share the extra segments.
    if (blocks.empty() || random() % 3 != 0) {
      uint64_t size = random() % 40000;
      void* predicted = PlainFirstFit(heap, RequestSize(size));
      void* data = uvoHeapAllocate(heap, size, 0);
      if (predicted != nullptr) {
        ASSERT_EQ(data, predicted) << step;
      }
      blocks.push_back(data);
    } else {
      size_t index = random() % blocks.size();
      uvoHeapFree(heap, blocks[index], 0);
      blocks[index] = blocks.back();
      blocks.pop_back();
    }
    ASSERT_TRUE(HeapIsSound(heap)) << step;
  }
  EXPECT_GT(heap->next->segmentSize, kMaxCountedSegment);
  uvoHeapDestroy(heap);
}

TEST(Heap, SegmentWithMoreFreeSpaceMovesForward) {
  UVOHeapHandle heap = uvoHeapCreate(4096, 8192, 0, nullptr);
  std::vector<void*> blocks;
  // One block fits in the head and two in each extra segment. The newest extra segment stands
  // right behind the head, so the oldest, with blocks 1 and 2, is last in the chain.
  for (int i = 0; i < 7; ++i) blocks.push_back(uvoHeapAllocate(heap, 3000, 0));
  ASSERT_EQ(SegmentCount(heap), 4u);
  Segment* oldest = SegmentOf(heap, blocks[1]);
  Segment* middle = SegmentOf(heap, blocks[3]);
  ASSERT_EQ(middle->next, oldest);
  // The oldest segment now has one block and its neighbour two. A segment swaps places with a
  // predecessor that has less free space, so searches find room sooner.
  uvoHeapFree(heap, blocks[1], 0);
  EXPECT_EQ(oldest->next, middle) << "the segment with more free bytes moves one place forward";
  EXPECT_TRUE(HeapIsSound(heap));
  uvoHeapDestroy(heap);
}

// ---- Reallocation ------------------------------------------------------------------------------

TEST(Heap, ShrinkRules) {
  struct Case {
    const char* name;
    size_t growSize, size, newSize;
    bool followingFree, moves;
    int64_t length;
  } cases[] = {
      {"followed by a used block: stays", 65536, 400, 100, false, false, 400},
      {"followed by a free block: the tail joins it", 65536, 400, 100, true, false, 112},
      {"large block to 256 bytes: moves", 65536, 40000, 256, false, true, 256},
      {"large block to a sixteenth of the grow size: moves", 65536, 40000, 4096, false, true, 4096},
      {"large block above both: stays", 65536, 40000, 5000, false, false, int64_t(40960 - kLargeSegmentOverhead)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t flags : {0u, uint32_t(UVO_HEAP_ZERO_FILL)}) {
      UVOHeapHandle heap = uvoHeapCreate(0, c.growSize, 0, nullptr);
      // This block gets the higher address and therefore directly follows data when both are in
      // the head. Whether it is free decides if the cut-off tail has something to join. A
      // 40000-byte block lies in its own segment and has no such neighbour.
      void* above = uvoHeapAllocate(heap, 64, 0);
      auto* data = static_cast<uint8_t*>(uvoHeapAllocate(heap, c.size, 0));
      void* below = uvoHeapAllocate(heap, 64, 0);
      if (c.followingFree) uvoHeapFree(heap, above, 0);
      int64_t oldLength = uvoHeapGetLength(heap, data);
      // The full old length is filled, not just the requested part, so a tail that should have
      // been cleared cannot look zero by chance.
      std::memset(data, 0xA5, size_t(oldLength));
      size_t segments = SegmentCount(heap);
      auto* result = static_cast<uint8_t*>(uvoHeapReallocate(heap, data, c.newSize, flags));
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result != data, c.moves);
      EXPECT_EQ(uvoHeapGetLength(heap, result), c.length);
      // The bytes up to the new size must survive a move as well as a cut in place.
      EXPECT_EQ(std::count(result, result + c.newSize, 0xA5), ptrdiff_t(c.newSize));
      if (flags && !c.moves) {
        EXPECT_EQ(std::count(result + c.newSize, result + c.length, 0), ptrdiff_t(c.length - c.newSize));
      }
      // The moved block finds room in the head, so the count drops by the one segment that is
      // released.
      if (c.moves && c.size >= 32768) {
        EXPECT_EQ(SegmentCount(heap), segments - 1) << "large segment released";
      }
      EXPECT_TRUE(HeapIsSound(heap));
      uvoHeapFree(heap, result, 0);
      uvoHeapFree(heap, below, 0);
      if (!c.followingFree) uvoHeapFree(heap, above, 0);
      uvoHeapDestroy(heap);
    }
  }
}

TEST(Heap, GrowRules) {
  // The block grows into its free successor when that has room: by moving the successor up when
  // the growth is below half its size, else by taking it whole; otherwise it moves.
  struct Case {
    const char* name;
    size_t freeSize, newSize;
    bool moves;
    int64_t length;
  } cases[] = {
      {"small growth: successor moves up", 256, 200, false, 208},
      {"growth of half the successor: taken whole", 256, 96 + 128, false, 96 + 16 + 256},
      {"exactly the room: taken whole", 256, 96 + 16 + 256, false, 96 + 16 + 256},
      {"more than the room: moves", 256, 96 + 16 + 256 + 1, true, 96 + 16 + 256 + 16},
      {"no free successor: moves", 0, 112, true, 112},
  };
  // The free successor offers 256 bytes and its header, so the block can reach 96 + 16 + 256 =
  // 368. Growing to 208 adds 112, less than half of 256, and the successor moves up. Growing to
  // 224 adds exactly 128, and the successor is taken whole. 369 rounds to 384 and no longer fits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t flags : {0u, uint32_t(UVO_HEAP_ZERO_FILL)}) {
      UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
      void* top = uvoHeapAllocate(heap, 64, 0);
      // Allocated just before data, so it lies directly above it. Without it the used top block is
      // the neighbour, and growing in place is impossible.
      void* successor = c.freeSize ? uvoHeapAllocate(heap, c.freeSize, 0) : nullptr;
      auto* data = static_cast<uint8_t*>(uvoHeapAllocate(heap, 96, 0));
      void* below = uvoHeapAllocate(heap, 64, 0);
      if (successor) uvoHeapFree(heap, successor, 0);
      std::memset(data, 0x3C, 96);
      auto* result = static_cast<uint8_t*>(uvoHeapReallocate(heap, data, c.newSize, flags));
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result != data, c.moves);
      EXPECT_EQ(uvoHeapGetLength(heap, result), c.length);
      EXPECT_EQ(std::count(result, result + 96, 0x3C), 96);
      if (flags) {
        // With the flag, everything behind the old 96 bytes must be zero up to the reported
        // length, including what was taken over from the successor beyond the request.
        EXPECT_EQ(std::count(result + 96, result + c.length, 0), ptrdiff_t(c.length - 96));
      }
      EXPECT_TRUE(HeapIsSound(heap));
      uvoHeapFree(heap, result, 0);
      uvoHeapFree(heap, top, 0);
      uvoHeapFree(heap, below, 0);
      uvoHeapDestroy(heap);
    }
  }
}

TEST(Heap, ReallocateOfNullAllocatesAndEqualSizeChangesNothing) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  auto* data = static_cast<uint8_t*>(uvoHeapReallocate(heap, nullptr, 40, UVO_HEAP_ZERO_FILL));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(uvoHeapGetLength(heap, data), 48);
  EXPECT_EQ(std::count(data, data + 48, 0), 48);
  std::memset(data, 7, 48);
  // 33 rounds up to 48, the present length, so the block is returned untouched. The flag clears
  // nothing here: the bytes after the 33rd keep their 7s.
  EXPECT_EQ(uvoHeapReallocate(heap, data, 33, UVO_HEAP_ZERO_FILL), data);
  EXPECT_EQ(std::count(data, data + 48, 7), 48);
  uvoHeapDestroy(heap);
}

// ---- Parents, out of memory --------------------------------------------------------------------

TEST(Heap, ParentStaysAliveWhileSegmentsAreDrawnFromIt) {
  // grandparent <- parent <- child: the grandparent shows what the parent holds and gives back.
  UVOHeapHandle grandparent = uvoHeapCreate(0, 0, 0, nullptr);
  UVOHeapHandle parent = uvoHeapCreate(8192, 0, 0, grandparent);
  ASSERT_NE(parent, nullptr);
  // One reference belongs to the grandparent's owner and one to the parent's head segment.
  EXPECT_EQ(grandparent->referenceCount, 2u);
  UVOHeapHandle child = uvoHeapCreate(4096, 4096, 0, parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(parent->referenceCount, 2u);
  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(uvoHeapAllocate(child, 3000, 0));
  size_t childSegments = SegmentCount(child);
  EXPECT_GT(childSegments, 6u) << "a child's extra segments are not raised to its grow size";
  EXPECT_EQ(parent->referenceCount, 1 + childSegments);
  for (Segment* segment = child; segment != nullptr; segment = segment->next) {
    EXPECT_EQ(segment->parentHeap, parent);
    // parentAddress is the block in the parent from which the segment was cut; it is 16 bytes
    // longer than the segment.
    EXPECT_EQ(uvoHeapGetLength(parent, segment->parentAddress), int64_t(segment->segmentSize + 16));
  }
  uvoHeapDestroy(parent);  // the owner lets go; the child's segments keep it alive
  // Destroying the parent gives up the owner's reference alone. Its memory may still be read here
  // because the child's segments hold it, and the child can even draw another segment from it.
  EXPECT_EQ(parent->referenceCount, childSegments);
  blocks.push_back(uvoHeapAllocate(child, 3000, 0));
  EXPECT_TRUE(HeapIsSound(child));
  EXPECT_TRUE(HeapIsSound(parent));
  for (void* block : blocks) uvoHeapFree(child, block, 0);
  EXPECT_TRUE(HeapIsSound(child));
  uvoHeapDestroy(child);
  // The last segment given back destroyed the parent, whose segments went back to the grandparent.
  EXPECT_EQ(grandparent->referenceCount, 1u);
  Census census;
  EXPECT_TRUE(TakeCensus(grandparent, &census));
  EXPECT_TRUE(census.used.empty());
  uvoHeapDestroy(grandparent);
}

// The hook is a plain function pointer without a context argument, so what it records and what it
// answers are kept in globals. SetUp empties both before each test.
std::vector<int32_t> hookCalls;
std::vector<int32_t> hookAnswers;
int32_t RecordingHook(int32_t retryCount) {
  hookCalls.push_back(retryCount);
  // Answers are used in order, one per call. When they run out the result is 1, which ends the
  // retries; without that an impossible request could be tried for ever.
  return hookCalls.size() <= hookAnswers.size() ? hookAnswers[hookCalls.size() - 1] : 1;
}

class NoMemory : public testing::Test {
 protected:
  void SetUp() override {
    hookCalls.clear();
    hookAnswers.clear();
    heap_ = uvoHeapCreate(0, 0, 0, nullptr);
    kept_ = static_cast<uint8_t*>(uvoHeapAllocate(heap_, 100, 0));
    std::memset(kept_, 0x77, 100);
  }
  void TearDown() override {
    // Hook, flag and responder apply to the whole process, so they are taken back here even if a
    // test failed halfway.
    uvoHeapHookNoMemory(nullptr);
    uvoHeapSetGlobalFlag(0);
    platform::SetMessageBoxResponder(nullptr);
    // A failed request must have no side effects: the older block keeps its bytes and no segment
    // is left over.
    EXPECT_EQ(std::count(kept_, kept_ + 100, 0x77), 100);
    EXPECT_TRUE(HeapIsSound(heap_));
    EXPECT_EQ(SegmentCount(heap_), 1u);
    uvoHeapDestroy(heap_);
  }
  UVOHeapHandle heap_ = nullptr;
  uint8_t* kept_ = nullptr;
};

TEST_F(NoMemory, HookDecidesAboutRetries) {
  // Requests no header or address space can hold; none may wrap into a small block.
  const size_t impossible[] = {size_t(1) << 50, ~size_t(0), ~size_t(0) - 200};
  EXPECT_EQ(uvoHeapHookNoMemory(RecordingHook), RecordingHook);
  for (size_t size : impossible) {
    hookCalls.clear();
    // The answers 0 and 6 both lead to another try. After three of them the hook falls back to 1,
    // so it is called four times, with a retry count that starts at 0.
    hookAnswers = {0, 6, 0};
    EXPECT_EQ(uvoHeapAllocate(heap_, size, 0), nullptr);
    EXPECT_EQ(hookCalls, (std::vector<int32_t>{0, 1, 2, 3}));
    hookCalls.clear();
    hookAnswers = {};
    EXPECT_EQ(uvoHeapReallocate(heap_, kept_, size, 0), nullptr);
    EXPECT_EQ(hookCalls, (std::vector<int32_t>{0}));
  }
  hookCalls.clear();
  EXPECT_EQ(uvoHeapCreate(~size_t(0), 0, 0, nullptr), nullptr);
  EXPECT_EQ(hookCalls.size(), 1u);
}

TEST_F(NoMemory, HeapDrawnFromAParentAsksForItself) {
  UVOHeapHandle child = uvoHeapCreate(4096, 4096, 0, heap_);
  uvoHeapHookNoMemory(RecordingHook);
  // One retry is granted and then refused, which makes two calls. If the parent asked as well for
  // the memory it is to supply, further calls would be recorded.
  hookAnswers = {0};
  EXPECT_EQ(uvoHeapAllocate(child, size_t(1) << 50, 0), nullptr);
  EXPECT_EQ(hookCalls, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(SegmentCount(child), 1u);
  EXPECT_EQ(heap_->referenceCount, 2u);
  uvoHeapDestroy(child);
}

TEST_F(NoMemory, MessageBoxAsksTheUserUnlessSwitchedOff) {
  // The responder has no captures, so it can reach nothing but statics. They keep their values if
  // the test is repeated, which is why the counter is set to 0 first.
  static int boxes;
  static std::string text, caption;
  boxes = 0;
  platform::SetMessageBoxResponder([](const char* t, const char* c, uint32_t type) {
    text = t;
    caption = c;
    EXPECT_EQ(type, platform::MB_YESNO);
    // Yes to the first box causes a retry, which fails again, and No to the second ends the
    // matter: two boxes for one request.
    return ++boxes == 1 ? platform::IDYES : platform::IDNO;
  });
  EXPECT_EQ(uvoHeapAllocate(heap_, size_t(1) << 50, 0), nullptr);
  EXPECT_EQ(boxes, 2);
  EXPECT_EQ(text,
            "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
            "メモリ確保を再実行しますか？");
  EXPECT_EQ(caption, "◆ UVO メモリアロケーション ◆");
  boxes = 0;
  // The box can be suppressed for one call or for the process. The counter stays at 0 over both
  // attempts.
  EXPECT_EQ(uvoHeapAllocate(heap_, size_t(1) << 50, UVO_HEAP_NO_MEMORY_BOX), nullptr);
  EXPECT_EQ(uvoHeapSetGlobalFlag(UVO_HEAP_NO_MEMORY_BOX), uint32_t(UVO_HEAP_NO_MEMORY_BOX));
  EXPECT_EQ(uvoHeapGetGlobalFlag(), uint32_t(UVO_HEAP_NO_MEMORY_BOX));
  EXPECT_EQ(uvoHeapAllocate(heap_, size_t(1) << 50, 0), nullptr);
  EXPECT_EQ(boxes, 0);
}

// ---- Dump --------------------------------------------------------------------------------------

char captured[1 << 16];
size_t capturedLength;
// Appends to a fixed buffer and allocates nothing, so it can run while the global heap itself is
// being dumped. Text that does not fit is cut off, with one byte kept for the terminator. Callers
// set the length to 0 before a new capture.
void CaptureDebugOutput(const char* text) {
  size_t length = std::min(std::strlen(text), sizeof captured - 1 - capturedLength);
  std::memcpy(captured + capturedLength, text, length);
  capturedLength += length;
  captured[capturedLength] = 0;
}

// Reads 16 bytes from the block, which even the smallest one has. The block must still be readable
// when this is called.
std::string ExpectedLine(const void* data, int64_t size) {
  char line[128];
  int length = std::snprintf(line, sizeof line, "block %016llXH (%lld bytes) :",
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)),
                             static_cast<long long>(size));
  for (int i = 0; i < 16; ++i)
    length += std::snprintf(line + length, sizeof line - length, " %02X", static_cast<const uint8_t*>(data)[i]);
  return std::string(line) + "\n";
}

const char kDumpHeading[] = "UVO の解放されていないメモリブロックがあります\n";

TEST(Heap, DumpListsUsedBlocksInAddressOrder) {
  UVOHeapHandle heap = uvoHeapCreate(4096, 8192, 0, nullptr);
  std::vector<uint8_t*> blocks;
  for (size_t size : {20, 100, 3000, 5000, 40}) {
    auto* data = static_cast<uint8_t*>(uvoHeapAllocate(heap, size, 0));
    // The first 16 bytes are what a dump line shows. Adding the block's number makes the lines
    // differ, so a mix-up of blocks cannot go unnoticed.
    for (int i = 0; i < 16; ++i) data[i] = uint8_t(0xF0 + i + blocks.size());
    blocks.push_back(data);
  }
  uvoHeapFree(heap, blocks[1], 0);
  blocks.erase(blocks.begin() + 1);
  // Walk order: segments in chain order, blocks upwards in each.
  std::vector<uint8_t*> order = blocks;
  // The 5000-byte block has a segment of its own behind the head, and it may lie at a lower
  // address. The position in the chain therefore counts first, and the address decides within a
  // segment.
  std::sort(order.begin(), order.end(), [&](uint8_t* a, uint8_t* b) {
    size_t sa = 0, sb = 0;
    for (Segment* s = heap; s != SegmentOf(heap, a); s = s->next) ++sa;
    for (Segment* s = heap; s != SegmentOf(heap, b); s = s->next) ++sb;
    return sa != sb ? sa < sb : a < b;
  });
  struct Case {
    int32_t maxLines;
    // Four blocks are left after the free. The limit counts block lines and not the heading, and a
    // limit of 0 suppresses the heading too.
    size_t lines;
  } cases[] = {{100, 4}, {2, 2}, {0, 0}};
  platform::SetDebugOutputHook(CaptureDebugOutput);
  for (const Case& c : cases) {
    capturedLength = 0;
    captured[0] = 0;
    uvoHeapDump(heap, c.maxLines);
    std::string expected = c.lines ? kDumpHeading : "";
    for (size_t i = 0; i < c.lines; ++i) expected += ExpectedLine(order[i], uvoHeapGetLength(heap, order[i]));
    EXPECT_EQ(std::string(captured), expected) << "limit " << c.maxLines;
  }
  for (uint8_t* data : blocks) uvoHeapFree(heap, data, 0);
  capturedLength = 0;
  captured[0] = 0;
  uvoHeapDump(heap, 100);
  EXPECT_STREQ(captured, "") << "a heap without used blocks dumps nothing";
  platform::SetDebugOutputHook(nullptr);
  uvoHeapDestroy(heap);
}

TEST(Heap, DumpEndsWhereMemoryCannotBeRead) {
  // The segment's last page is made unreadable: the top block either starts in it (its header is
  // unreadable: the dump ends) or its header lies just below it (its line has no bytes).
  struct Case {
    size_t topSize;
    bool topListed;
  } cases[] = {{4096, true}, {4080, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topSize);
    // The top block ends where the segment ends. With 4096 bytes its data is exactly the last page
    // and its header lies just below it; with 4080 the data starts 16 bytes into the page, so the
    // header is its first 16 bytes.
    UVOHeapHandle heap = uvoHeapCreate(8192, 65536, 0, nullptr);
    void* top = uvoHeapAllocate(heap, c.topSize, 0);
    auto* below = static_cast<uint8_t*>(uvoHeapAllocate(heap, 32, 0));
    for (int i = 0; i < 16; ++i) below[i] = uint8_t(i);
    char* lastPage = reinterpret_cast<char*>(heap) + heap->segmentSize - 4096;
    ASSERT_EQ(mprotect(lastPage, 4096, PROT_NONE), 0);
    capturedLength = 0;
    captured[0] = 0;
    platform::SetDebugOutputHook(CaptureDebugOutput);
    uvoHeapDump(heap, 100);
    platform::SetDebugOutputHook(nullptr);
    // Access is restored before the heap is destroyed, because its memory may be used again for
    // later segments.
    ASSERT_EQ(mprotect(lastPage, 4096, PROT_READ | PROT_WRITE), 0);
    std::string expected = std::string(kDumpHeading) + ExpectedLine(below, 32);
    if (c.topListed) {
      char line[64];
      std::snprintf(line, sizeof line, "block %016llXH (%d bytes) :\n",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(top)), int(c.topSize));
      expected += line;
    }
    EXPECT_EQ(std::string(captured), expected);
    uvoHeapDestroy(heap);
  }
}

// The global heap serves every C++ allocation of the normal build, so it is freed in a child process.
TEST(HeapDeathTest, FreeingTheGlobalHeapDumpsAHundredLines) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The child reports through its exit code, as its assertions would not reach the parent process.
  // Of 150 or more used blocks 100 are listed, and the heading makes 101 lines. _exit skips the
  // exit handlers and static destructors, which would otherwise run in the child.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 150; ++i) uvoHeapAllocate(nullptr, 24, 0);
        platform::SetDebugOutputHook(CaptureDebugOutput);
        UVOHeapHandle global = uvoGetGlobalHeap();
        bool same = global == uvoGetGlobalHeap();
        uvoFreeGlobalHeap();
        size_t lines = size_t(std::count(captured, captured + capturedLength, '\n'));
        bool headed = std::strncmp(captured, kDumpHeading, sizeof kDumpHeading - 1) == 0;
        uvoFreeGlobalHeap();  // no global heap: nothing happens
        bool fresh = uvoVerifyHeapChain(nullptr) == 0 && uvoGetGlobalHeap() != nullptr;
        _exit(same && headed && lines == 101 && fresh ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Objects that outlive the library (static ones, destroyed after it) release their memory after the
// global heap was freed, and after something made a new one: that must not fault.
TEST(HeapDeathTest, BlocksStillInUseWhenTheGlobalHeapIsFreedCanBeReleasedLater) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The survivor belongs to the old heap, while the null handle means the new one by the time it
  // is freed. The free has to be ignored without a fault, and the new heap's chain must still
  // verify.
  EXPECT_EXIT(
      {
        void* survivor = uvoHeapAllocate(nullptr, 40, 0);
        std::memset(survivor, 0x5A, 40);
        uvoFreeGlobalHeap();
        void* later = uvoHeapAllocate(nullptr, 40, 0);  // a new global heap
        uvoHeapFree(nullptr, survivor, 0);
        uvoHeapFree(nullptr, later, 0);
        _exit(uvoVerifyHeapChain(nullptr) == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- Verification ------------------------------------------------------------------------------

TEST(Heap, VerifyFindsABrokenChain) {
  UVOHeapHandle heap = uvoHeapCreate(4096, 8192, 0, nullptr);
  std::vector<void*> blocks;
  // One block fits in the head and four fill two extra segments; the 9000-byte block adds a
  // large-block segment, which makes four.
  for (int i = 0; i < 5; ++i) blocks.push_back(uvoHeapAllocate(heap, 3000, 0));
  blocks.push_back(uvoHeapAllocate(heap, 9000, 0));
  ASSERT_EQ(SegmentCount(heap), 4u);
  EXPECT_EQ(uvoVerifyHeapChain(heap), 0);
  Segment* second = heap->next;
  Segment* third = second->next;
  Segment* last = heap->lastSegment;
  // A case may need several fields changed together: for the loop through the head the back link
  // has to match, or the simpler check would already find the fault.
  struct Change {
    Segment** field;
    Segment* value;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
  } cases[] = {
      {"wrong back link", {{&third->previous, heap}}},
      {"chain ends elsewhere than the last segment", {{&heap->lastSegment, second}}},
      {"loop", {{&last->next, second}}},
      {"loop through the head with matching back links", {{&second->next, heap}, {&heap->previous, second}}},
      {"unreadable segment", {{&third->next, reinterpret_cast<Segment*>(uintptr_t(16))}}},
  };
  for (const Case& c : cases) {
    std::vector<Segment*> saved;
    // The old values are saved in order and put back in reverse, so the chain is whole again
    // before the next case. The verification must return 1 even for a loop or an unreadable
    // address, without hanging or faulting.
    for (const Change& change : c.changes) saved.push_back(*change.field), *change.field = change.value;
    EXPECT_EQ(uvoVerifyHeapChain(heap), 1) << c.name;
    for (size_t i = c.changes.size(); i-- > 0;) *c.changes[i].field = saved[i];
  }
  EXPECT_EQ(uvoVerifyHeapChain(heap), 0);
  uvoHeapDestroy(heap);
}

// ---- The global heap and locking ---------------------------------------------------------------

TEST(Heap, NullHandleMeansTheGlobalHeap) {
  UVOHeapHandle global = uvoGetGlobalHeap();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(uvoGetGlobalHeap(), global);
  void* data = uvoHeapAllocate(nullptr, 50, UVO_HEAP_ZERO_FILL);
  EXPECT_NE(SegmentOf(global, data), nullptr);
  data = uvoHeapReallocate(nullptr, data, 500, 0);
  EXPECT_GE(uvoHeapGetLength(nullptr, data), 512);
  // The free takes the lock again on the same thread, which works because the lock counts its
  // depth.
  uvoHeapLock(nullptr);
  uvoHeapFree(nullptr, data, 0);
  uvoHeapUnlock(nullptr);
  EXPECT_EQ(uvoVerifyHeapChain(nullptr), 0);
  // With the system allocator in use, new does not draw on the global heap, and asking that heap
  // for the length would say nothing.
  if (!kSystemAllocator) {
    // Every C++ allocation comes from the global heap, 16-aligned.
    for (size_t size : {1, 8, 24, 100, 5000}) {
      char* bytes = new char[size];
      EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
      EXPECT_GE(uvoHeapGetLength(nullptr, bytes), int64_t(size));
      delete[] bytes;
    }
  }
}

TEST(Heap, ThreadsShareALockedHeap) {
  UVOHeapHandle heap = uvoHeapCreate(0, 16384, 0, nullptr);
  std::atomic<bool> failed{false};
  // Each thread fills its blocks with its own number. Any other byte in a block means that two
  // threads were given the same memory or that one wrote outside its block.
  auto worker = [&](uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::pair<uint8_t*, size_t>> mine;
    for (int i = 0; i < 20000 && !failed; ++i) {
      uint32_t op = random() % 8;
      if (op < 4 || mine.empty()) {
        size_t size = random() % 1024;
        // Half the grow size is 8192, so these requests get segments of their own. The threads
        // thereby add and remove segments while others allocate small blocks.
        if (op == 0) size += 8192;
        auto* data = static_cast<uint8_t*>(op == 1 ? GlobalAllocate(size) : uvoHeapAllocate(heap, size, 0));
        if (op == 1) {
          std::memset(data, uint8_t(seed), size);
          if (std::count(data, data + size, uint8_t(seed)) != ptrdiff_t(size)) failed = true;
          GlobalFree(data);
          continue;
        }
        std::memset(data, uint8_t(seed), size);
        mine.emplace_back(data, size);
      } else {
        size_t index = random() % mine.size();
        auto [data, size] = mine[index];
        // The contents are checked before the block is freed or grown, the last moment at which
        // this thread still owns them unchanged.
        if (std::count(data, data + size, uint8_t(seed)) != ptrdiff_t(size)) failed = true;
        if (op == 7) {
          // Several operations under the caller's lock, which is recursive.
          uvoHeapLock(heap);
          auto* grown = static_cast<uint8_t*>(uvoHeapReallocate(heap, data, size + 100, 0));
          // The 100 added bytes get the same number, so the block can later be checked as one
          // uniform run. Zero would be found there if they were left alone on fresh memory.
          std::memset(grown + size, uint8_t(seed), 100);
          mine[index] = {grown, size + 100};
          uvoHeapUnlock(heap);
        } else {
          uvoHeapFree(heap, data, 0);
          mine[index] = mine.back();
          mine.pop_back();
        }
      }
    }
    for (auto [data, size] : mine) uvoHeapFree(heap, data, 0);
  };
  std::vector<std::thread> threads;
  for (uint64_t t = 1; t <= 4; ++t) threads.emplace_back(worker, t);
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  // The threads are joined by now, so the heap can be walked without the lock. Every worker gave
  // its blocks back, hence the empty used set and a lock nobody holds.
  Census census;
  EXPECT_TRUE(TakeCensus(heap, &census));
  EXPECT_TRUE(census.used.empty());
  EXPECT_EQ(heap->lock.state.load(), 0u);
  uvoHeapDestroy(heap);
}

TEST(Heap, OnlyTheHolderLeavesTheLock) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  uvoHeapLock(heap);
  uvoHeapLock(heap);
  // A thread that does not hold the lock must not change its depth. Joining it at once makes sure
  // that its attempt is over before the fields are read.
  std::thread([heap] { uvoHeapUnlock(heap); }).join();
  EXPECT_EQ(heap->lock.depth, 2u);
  EXPECT_NE(heap->lock.owner.load(), 0u);
  uvoHeapUnlock(heap);
  uvoHeapUnlock(heap);
  // The first unlock brings the depth from 2 to 1 and the second sets the lock free, so two locks
  // need two unlocks.
  EXPECT_EQ(heap->lock.owner.load(), 0u);
  EXPECT_EQ(heap->lock.state.load(), 0u);
  // A heap made without a lock ignores both.
  UVOHeapHandle unlocked = uvoHeapCreate(0, 0, UVO_HEAP_NO_LOCK, nullptr);
  uvoHeapLock(unlocked);
  EXPECT_EQ(unlocked->lock.owner.load(), 0u);
  uvoHeapUnlock(unlocked);
  uvoHeapDestroy(unlocked);
  uvoHeapDestroy(heap);
}

// ---- Stack heaps -------------------------------------------------------------------------------

TEST(StackHeap, AllocatesUpwardsAndGrowsByChunks) {
  UVOStackHeapHandle heap = uvoStackHeapCreate(4000, 8192, 123);
  ASSERT_NE(heap, nullptr);
  // The 4000 bytes asked for are rounded up to one page, and the chunk's header is taken out of
  // it.
  EXPECT_EQ(heap->capacity, 4096 - kStackChunkHeaderSize);
  auto* a = static_cast<char*>(uvoStackHeapAllocate(heap, 20));
  auto* b = static_cast<char*>(uvoStackHeapAllocate(heap, 1));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  // A request of 20 uses up 32 bytes, and blocks follow each other upwards without headers in
  // between.
  EXPECT_EQ(b, a + 32);
  struct Case {
    size_t size;
    uint64_t chunkSize;
  } cases[] = {{4001, 8192}, {20000, 20480}, {8144, 8192}, {8145, 12288}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Each case relies on the chunk left by the one before being too full, so the order matters.
    // The header takes 48 bytes: the first chunk has 4048 - 48 = 4000 left and 4001 needs a new
    // one. 8144 fills 8192 exactly, while 8145 rounds to 8160 and needs 12288.
    UVOStackHeapChunkHeader* before = heap->current;
    auto* data = static_cast<char*>(uvoStackHeapAllocate(heap, c.size));
    ASSERT_NE(data, nullptr);
    ASSERT_NE(heap->current, before);
    EXPECT_EQ(before->next, heap->current);
    EXPECT_EQ(heap->current->capacity + kStackChunkHeaderSize, c.chunkSize);
    EXPECT_EQ(data, reinterpret_cast<char*>(heap->current) + kStackChunkHeaderSize);
    std::memset(data, 1, c.size);
  }
  // Rounding this size up would wrap to a tiny value; the request has to fail instead of returning
  // a short block.
  EXPECT_EQ(uvoStackHeapAllocate(heap, ~size_t(0) - 8), nullptr);
  uvoStackHeapFree(heap);
  EXPECT_EQ(heap->current, heap);
  EXPECT_EQ(heap->next, nullptr);
  // After the free the first chunk is current again and empty, so the next block has the address
  // of the very first one.
  EXPECT_EQ(uvoStackHeapAllocate(heap, 16), a);
  EXPECT_EQ(uvoStackHeapDestroy(heap), 1);
  EXPECT_EQ(uvoStackHeapDestroy(nullptr), 0);
  EXPECT_EQ(uvoStackHeapAllocate(nullptr, 16), nullptr);
}

}  // namespace
