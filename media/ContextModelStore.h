// State of the context-model code shared by its decoder and encoder: the ring of the last four
// bytes, the tree of frequency models that predicts each byte from them, the 64 KB history and, per
// byte value, the ring of its last 256 positions in the history.
#pragma once
#include <cstdint>

#include "media/FrequencyModel.h"

struct ContextModelStore {
  static constexpr int32_t kMaxModels = 2048;
  static constexpr int32_t kMaxDepth = 4;
  static constexpr uint32_t kHistorySize = 65536;
  static constexpr uint32_t kHistoryMask = kHistorySize - 1;
  static constexpr uint8_t kShift[4] = {1, 3, 4, 5};
  static constexpr uint16_t kThreshold[4] = {1, 8, 16, 32};

  struct OccurrenceList {
    uint8_t next;             // slot of the next position
    uint16_t position[256];   // history positions of the byte, in turn
  };

  uint8_t ring[4];
  int32_t ringIndex;  // slot of the next byte
  int32_t modelCount;
  FrequencyModel root;
  FrequencyModel models[kMaxModels];
  int16_t children[kMaxModels + 1][FrequencyModel::kBranches];  // model index or -1
  uint32_t historyLength;  // next write position, below 65536
  uint8_t history[kHistorySize];
  OccurrenceList occurrences[256];

  // The empty state: zero ring, history and lists, a fresh root and no further models.
  void Reset();

  // The byte n positions back (1 = newest) in a ring.
  static uint8_t RingByte(const uint8_t* r, int32_t index, int32_t back) {
    return r[(index - back) & 3];
  }
  FrequencyModel* ModelOfRow(int32_t row) { return row == 0 ? &root : &models[row - 1]; }

  // The model that predicts the next byte after the ring, its depth and its row.
  FrequencyModel* FindContextModel(const uint8_t* r, int32_t index, int32_t* depth, int32_t* row) {
    int32_t at = 0;
    int32_t d = 0;
    while (d < kMaxDepth) {
      int16_t child = children[at][RingByte(r, index, d + 1) >> kShift[d]];
      if (child < 0) break;
      at = child + 1;
      ++d;
    }
    *depth = d;
    *row = at;
    return ModelOfRow(at);
  }
  FrequencyModel* FindContextModel(int32_t* depth, int32_t* row) {
    return FindContextModel(ring, ringIndex, depth, row);
  }

  // Puts a coded byte into the ring, its occurrence list and the history.
  void Record(uint8_t b) {
    ring[ringIndex] = b;
    ringIndex = (ringIndex + 1) & 3;
    OccurrenceList& list = occurrences[b];
    list.position[list.next++] = uint16_t(historyLength);
    history[historyLength] = b;
    historyLength = (historyLength + 1) & kHistoryMask;
  }
  uint8_t LastByte() const { return history[(historyLength - 1) & kHistoryMask]; }
  // Position of the k-th most recent occurrence (1..255) of a byte.
  uint32_t Occurrence(uint8_t b, uint32_t k) const {
    const OccurrenceList& list = occurrences[b];
    return list.position[(list.next - k) & 255u];
  }

  // After a literal s coded at depth d in the model of a row: counts the branch of s and, when it
  // reaches its threshold, creates the first missing model along the new context.
  void Grow(int32_t row, int32_t depth, uint8_t s) {
    if (modelCount >= kMaxModels || depth >= kMaxDepth) return;
    uint16_t& counted = ModelOfRow(row)->branchCounts[s >> kShift[depth]];
    ++counted;
    if (counted >= kThreshold[depth]) CreateModel(ModelOfRow(row), depth);
  }
  void CreateModel(const FrequencyModel* m, int32_t depth);
};
