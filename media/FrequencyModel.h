// Adaptive frequency model of the arithmetic code: up to 260 {frequency, symbol} entries kept in order
// of falling frequency (symbol -1 is the escape), and the counts of the 128 branches by which the
// context-model code grows its tree of models (the links themselves live in the model store).
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Aligned to a cache line: the first line holds everything most decodes and updates touch (the total,
// its inverse, the sums of the first blocks and the first eight slots), so that a model costs one line
// where it fits in it. Models therefore come from AllocateModelBlock when not on the stack.
struct alignas(64) FrequencyModel {
  static constexpr int32_t kMaxEntries = 260;
  static constexpr int32_t kBranches = 128;
  static constexpr int16_t kEscape = -1;
  static constexpr uint32_t kHalvingTotal = 8192;
  // Totals stay at or below the halving total (one added symbol may meet it before the next update
  // halves it); the decoder refuses anything above this bound, which its arithmetic relies on.
  static constexpr uint32_t kLargestTotal = 0x3FFF;

  struct Entry {
    uint16_t frequency;
    int16_t symbol;
  };

  // The slots are counted in blocks of eight: the search passes whole blocks by their sums, eight
  // sums per step.
  static constexpr int32_t kBlockSlots = 8;
  static constexpr int32_t kBlocks = 40;  // 33 blocks cover every slot; the rest stay 0 for whole steps
  static constexpr int32_t kFrontBlocks = 8;

  uint32_t total;
  uint32_t count;
  // ceil(2^63 / total), 0 for a total of 0: the decoder divides by the total through it (DivideByTotal).
  // Every change of the total sets it again.
  uint64_t inverse;
  // Per block of eight slots, the sum of the frequencies of its slots in use (0 past the count): the
  // first kFrontBlocks here, the rest (backBlockSums) after the slots. BlockSum(b) is block b.
  uint16_t frontBlockSums[kFrontBlocks];
  // The slots in use, then the stop entry: a frequency above every total, which ends a search that
  // would otherwise run past the last slot.
  Entry entries[kMaxEntries + 1];
  uint16_t backBlockSums[kBlocks - kFrontBlocks];
  uint16_t branchCounts[kBranches];

  uint16_t& BlockSum(uint32_t b) {
    return b < uint32_t(kFrontBlocks) ? frontBlockSums[b] : backBlockSums[b - kFrontBlocks];
  }
  uint16_t BlockSum(uint32_t b) const {
    return b < uint32_t(kFrontBlocks) ? frontBlockSums[b] : backBlockSums[b - kFrontBlocks];
  }
  // The sums of the eight blocks from b on, b a multiple of eight.
  const uint16_t* EightBlockSums(uint32_t b) const {
    return b == 0 ? frontBlockSums : &backBlockSums[b - kFrontBlocks];
  }

  // The first slot whose frequency, added to those of the slots in front of it, exceeds q (below
  // kLargestTotal); *sum grows by the frequencies of the slots in front of it. A result at or past the
  // count means the slots in use do not reach q.
  uint32_t FindCumulative(uint32_t q, uint32_t* sum) const;
  // Works out the total and the block sums from the slots in use, after they were written directly.
  void Recount();
  // Entry index of the symbol, or -1.
  int32_t FindSymbol(int32_t symbol) const;
  // Appends {1, symbol}; -1 when the model is full.
  int32_t AddSymbol(int32_t symbol);
  // Halves every frequency (rounding up) and every branch count; the total is recounted.
  void Halve();
  // The number of doublings of the symbol's frequency that reach the total: its cost in bits. The
  // symbol must be present (an absent one costs 32).
  uint32_t EstimateCost(int32_t symbol) const;
  // Cost of the entry at an index.
  uint32_t EntryCost(uint32_t index) const;

  static uint64_t InverseOf(uint32_t t) { return t == 0 ? 0 : InverseOfPositive(t); }
  static uint64_t InverseOfPositive(uint32_t t) { return ((uint64_t(1) << 63) - 1) / t + 1; }
  // x / total rounded down, for x below 2^31 and a total from 1 to kLargestTotal, by one multiplication.
  // Exact: with inverse x total = 2^63 + e (0 <= e < total) and x = q x total + r (r < total),
  // 2x x inverse / 2^64 = q + (r + x e / 2^63) / total, and x e < 2^31 x 2^14 is far below 2^63, so the
  // part past q stays below 1.
  uint32_t DivideByTotal(uint32_t x) const {
    return uint32_t(uint64_t((static_cast<unsigned __int128>(uint64_t(x) << 1) * inverse) >> 64));
  }
};

// Of eight 16-bit counts, the first lane whose running sum (saturating) exceeds q, below 0x7FFF, or 8
// when none does; *before gets the running sum in front of that lane, or the sum of all eight.
inline uint32_t FirstLaneAbove(__m128i counts, uint32_t q, uint32_t* before) {
  __m128i sums = _mm_adds_epu16(counts, _mm_slli_si128(counts, 2));
  sums = _mm_adds_epu16(sums, _mm_slli_si128(sums, 4));
  sums = _mm_adds_epu16(sums, _mm_slli_si128(sums, 8));
  // A lane whose sum reaches q + 1 leaves nothing when q + 1 is taken from it.
  const __m128i zero = _mm_setzero_si128();
  const uint32_t past =
      uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(_mm_set1_epi16(int16_t(q + 1)), sums), zero)));
  alignas(16) uint16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_slli_si128(sums, 2));  // the sums in front
  if (past == 0) {
    *before = uint32_t(_mm_extract_epi16(sums, 7));
    return 8;
  }
  const uint32_t lane = uint32_t(__builtin_ctz(past)) / 2;
  *before = lanes[lane];
  return lane;
}

// The blocks are searched eight sums per step; their sums in use add up to the total, so for q below
// it the search ends within them. The slots of the block found are then searched at once: their
// running sums are exact up to the slot taken, whatever stale slots past the count may hold (the
// block reads stay inside the model, the later block sums following the slots).
inline uint32_t FrequencyModel::FindCumulative(uint32_t q, uint32_t* sum) const {
  static_assert(sizeof(Entry) == 4 && kBlocks * kBlockSlots >= kMaxEntries + 1 && kBlocks % 8 == 0 &&
                    kFrontBlocks == 8 && sizeof(backBlockSums) >= 3 * sizeof(Entry),
                "blocks cover every slot in whole steps, and the last step reads inside the model");
  uint32_t block = 0;
  for (;; block += 8) {
    if (block == uint32_t(kBlocks)) return uint32_t(kMaxEntries);  // sums that do not reach q
    uint32_t before;
    const uint32_t lane =
        FirstLaneAbove(_mm_loadu_si128(reinterpret_cast<const __m128i*>(EightBlockSums(block))), q, &before);
    q -= before;
    *sum += before;
    if (lane < 8) {
      block += lane;
      break;
    }
  }
  const uint32_t at = block * kBlockSlots;
  const __m128i* p = reinterpret_cast<const __m128i*>(&entries[at]);
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i counts =
      _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(p), low), _mm_and_si128(_mm_loadu_si128(p + 1), low));
  uint32_t before;
  const uint32_t lane = FirstLaneAbove(counts, q, &before);
  if (lane == 8) return uint32_t(kMaxEntries);
  *sum += before;
  return at + lane;
}

static_assert(offsetof(FrequencyModel, entries) + 8 * sizeof(FrequencyModel::Entry) == 64,
              "the first eight slots end the first cache line");

// Memory for models and for what holds them, aligned as a model: from the global heap, over-allocated
// by the alignment, with the distance to the start of the block kept just in front. Null when memory
// is exhausted; FreeModelBlock takes null.
void* AllocateModelBlock(size_t size);
void FreeModelBlock(void* memory);

inline void SetStopEntry(FrequencyModel* model) {
  model->entries[FrequencyModel::kMaxEntries] = {0xFFFF, FrequencyModel::kEscape};
}

// The fresh model: symbols 0 to 255 with frequency 1, then the escape with frequency 1; branch
// counts 0.
void InitArithmeticModel(FrequencyModel* model);
// Adds 1 to the entry's frequency, moves it in front of every entry of smaller frequency and halves
// the model when its total reaches 8192. Returns the entry's new index.
inline __attribute__((always_inline)) uint32_t IncreaseSymbolFrequency(FrequencyModel* model, uint32_t index) {
  FrequencyModel::Entry* entries = model->entries;
  FrequencyModel::Entry e = entries[index];
  ++e.frequency;
  uint32_t j = index;
  if (j > 0 && entries[j - 1].frequency < e.frequency) {
    // The entry passes the run of smaller ones in front of it: find where that run starts, eight
    // slots per step while eight lie in front, then move the run back by one slot at once.
    --j;
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i grown = _mm_set1_epi16(int16_t(e.frequency));
    for (;;) {
      if (j < 8) {
        // Among the first eight slots, which the model always has: the run starts at the first one
        // below the grown frequency (slot j is).
        const __m128i* p = reinterpret_cast<const __m128i*>(entries);
        const __m128i f =
            _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(p), low), _mm_and_si128(_mm_loadu_si128(p + 1), low));
        j = uint32_t(__builtin_ctz(uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi16(grown, f))))) / 2;
        break;
      }
      const __m128i* p = reinterpret_cast<const __m128i*>(&entries[j - 8]);
      __m128i f = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(p), low), _mm_and_si128(_mm_loadu_si128(p + 1), low));
      uint32_t stays = ~uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi16(grown, f))) & 0xFFFFu;
      if (stays != 0) {
        j = j - 8 + (31u - uint32_t(__builtin_clz(stays))) / 2 + 1;
        break;
      }
      j -= 8;
    }
    const uint32_t moved = index - j;
    if (moved <= 8) {
      // Two overlapping copies of up to four (or two) slots each, both read before either is written:
      // what memmove does, without the call.
      uint8_t* from = reinterpret_cast<uint8_t*>(&entries[j]);
      if (moved >= 4) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * moved - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(from + 4), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(from + 4 * moved - 12), tail);
      } else if (moved == 1) {
        std::memcpy(from + 4, from, 4);
      } else {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + 4 * moved - 8, 8);
        std::memcpy(from + 4, &head, 8);
        std::memcpy(from + 4 * moved - 4, &tail, 8);
      }
    } else {
      // Sixteen bytes at a time from the back, each read before anything is written over it; the
      // first sixteen, read at the start, go last (where they meet the last block from the back, both
      // write the same bytes).
      uint8_t* from = reinterpret_cast<uint8_t*>(&entries[j]);
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      for (uint32_t k = 4 * moved; k > 16; k -= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(from + k - 12),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k - 16)));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(from + 4), head);
    }
  }
  entries[j] = e;
  // The slots it passed had its old frequency (the slots stay in falling order), and now lie one slot
  // further back each: only slot j's frequency changed, by 1.
  const uint32_t block = j / FrequencyModel::kBlockSlots;
  uint16_t* sum = block < uint32_t(FrequencyModel::kFrontBlocks)
                      ? model->frontBlockSums + block
                      : model->backBlockSums + (block - FrequencyModel::kFrontBlocks);
  ++*sum;
  if (++model->total >= FrequencyModel::kHalvingTotal) {
    model->Halve();
  } else {
    model->inverse = FrequencyModel::InverseOfPositive(model->total);
  }
  return j;
}
