// Adaptive frequency model of the arithmetic code: up to 260 {frequency, symbol} entries kept in order
// of falling frequency (symbol -1 is the escape), and the counts of the 128 branches by which the
// context-model code grows its tree of models (the links themselves live in the model store).
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

struct FrequencyModel {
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

  uint32_t total;
  uint32_t count;
  // The slots in use, then the stop entry: a frequency above every total, which ends a search that
  // would otherwise run past the last slot.
  Entry entries[kMaxEntries + 1];
  uint16_t branchCounts[kBranches];

  // From slot `at` on, the first slot whose frequency, added to those of the slots from `at` up to it,
  // exceeds q (below kLargestTotal); *sum grows by the frequencies of the slots passed over. The stop
  // entry ends the search: a result at or past the count means the slots in use do not reach q.
  uint32_t FindCumulative(uint32_t at, uint32_t q, uint32_t* sum) const;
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
};

// Whole blocks of sixteen slots in use are passed over by their sums while q lies beyond them; the
// last block is searched eight slots per step with saturating sums, so that no slot past the count
// can wrap them. Such a step may read up to seven slots past the stop entry, which lie inside the
// model (the branch counts follow the slots) and are never taken.
inline uint32_t FrequencyModel::FindCumulative(uint32_t at, uint32_t q, uint32_t* sum) const {
  static_assert(sizeof(Entry) == 4 && sizeof(branchCounts) >= 7 * sizeof(Entry), "slots are packed words");
  // Each 32-bit slot times {1, 0}: its frequency (at most kLargestTotal) as a 32-bit lane.
  const __m128i frequencyOnly = _mm_set1_epi32(1);
  while (at + 16 <= count) {
    const __m128i* p = reinterpret_cast<const __m128i*>(&entries[at]);
    __m128i lanes = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(p), frequencyOnly),
                                                _mm_madd_epi16(_mm_loadu_si128(p + 1), frequencyOnly)),
                                  _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(p + 2), frequencyOnly),
                                                _mm_madd_epi16(_mm_loadu_si128(p + 3), frequencyOnly)));
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0x4E));
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0xB1));
    const uint32_t block = uint32_t(_mm_cvtsi128_si32(lanes));
    if (q < block) break;
    q -= block;
    *sum += block;
    at += 16;
  }
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i beyond = _mm_set1_epi16(int16_t(q + 1));
  const __m128i zero = _mm_setzero_si128();
  __m128i base = zero;  // the sum of the slots of the earlier steps, in every lane
  for (;; at += 8) {
    const __m128i* p = reinterpret_cast<const __m128i*>(&entries[at]);
    __m128i sums = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(p), low), _mm_and_si128(_mm_loadu_si128(p + 1), low));
    sums = _mm_adds_epu16(sums, _mm_slli_si128(sums, 2));
    sums = _mm_adds_epu16(sums, _mm_slli_si128(sums, 4));
    sums = _mm_adds_epu16(sums, _mm_slli_si128(sums, 8));
    sums = _mm_adds_epu16(sums, base);
    // A lane whose sum reaches q + 1 leaves nothing when q + 1 is taken from it.
    uint32_t past = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(beyond, sums), zero)));
    if (past != 0) {
      uint32_t lane = uint32_t(__builtin_ctz(past)) / 2;
      alignas(16) uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
      *sum += uint32_t(lanes[lane]) - entries[at + lane].frequency;
      return at + lane;
    }
    base = _mm_shuffle_epi32(_mm_shufflehi_epi16(sums, 0xFF), 0xFF);
  }
}

inline void SetStopEntry(FrequencyModel* model) {
  model->entries[FrequencyModel::kMaxEntries] = {0xFFFF, FrequencyModel::kEscape};
}

// The fresh model: symbols 0 to 255 with frequency 1, then the escape with frequency 1; branch
// counts 0.
void InitArithmeticModel(FrequencyModel* model);
// Adds 1 to the entry's frequency, moves it in front of every entry of smaller frequency and halves
// the model when its total reaches 8192. Returns the entry's new index.
inline uint32_t IncreaseSymbolFrequency(FrequencyModel* model, uint32_t index) {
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
        while (j > 0 && entries[j - 1].frequency < e.frequency) --j;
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
      std::memmove(&entries[j + 1], &entries[j], moved * sizeof(FrequencyModel::Entry));
    }
  }
  entries[j] = e;
  if (++model->total >= FrequencyModel::kHalvingTotal) model->Halve();
  return j;
}
