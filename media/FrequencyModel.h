// Adaptive frequency model of the arithmetic code: up to 260 {frequency, symbol} entries kept in order
// of falling frequency (symbol -1 is the escape), and the counts of the 128 branches by which the
// context-model code grows its tree of models (the links themselves live in the model store).
#pragma once
#include <cstdint>

struct FrequencyModel {
  static constexpr int32_t kMaxEntries = 260;
  static constexpr int32_t kBranches = 128;
  static constexpr int16_t kEscape = -1;
  static constexpr uint32_t kHalvingTotal = 8192;
  // Totals stay at or below the halving total (one added symbol may meet it before the next update
  // halves it); the decoder refuses anything above this bound, which its arithmetic relies on.
  static constexpr uint32_t kLargestTotal = 0x3FFF;
  static_assert(kMaxEntries % 2 == 0, "the decoder walks the slots in pairs up to the stop entry");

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

  // Entry index of the symbol, or -1.
  int32_t FindSymbol(int32_t symbol) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (entries[i].symbol == symbol) return int32_t(i);
    }
    return -1;
  }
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
  while (j > 0 && entries[j - 1].frequency < e.frequency) {
    entries[j] = entries[j - 1];
    --j;
  }
  entries[j] = e;
  if (++model->total >= FrequencyModel::kHalvingTotal) model->Halve();
  return j;
}
