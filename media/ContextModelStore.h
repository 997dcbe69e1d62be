// State of the context-model code shared by its decoder and encoder: the ring of the last four
// bytes, the tree of frequency models that predicts each byte from them, the 64 KB history and, per
// byte value, the ring of its last 256 positions in the history.
#pragma once
#include <cstdint>
#include <cstring>

#include "media/FrequencyModel.h"

struct ContextModelStore {
  static constexpr int32_t kMaxModels = 2048;
  static constexpr int32_t kMaxDepth = 4;
  static constexpr uint32_t kHistorySize = 65536;
  static constexpr uint32_t kHistoryMask = kHistorySize - 1;
  static constexpr uint8_t kShift[4] = {1, 3, 4, 5};
  static constexpr uint16_t kThreshold[4] = {1, 8, 16, 32};
  // The branch bits of the three newest bytes: 7 + 5 + 4.
  static constexpr int32_t kShallowKeyBits = 16;
  // The bits of a context word that choose the branches (byte d + 1 back >> shift[d]).
  static constexpr uint32_t kContextKeyMask = 0xE0F0F8FEu;
  static constexpr int32_t kCacheBits = 12;
  // Bits that no key of the row cache uses, which hold 4 - the depth of the cached row.
  static constexpr uint32_t kCachedDepthShift = 8;
  static constexpr uint32_t kCachedDepthBits = 3u << kCachedDepthShift;
  static_assert((kContextKeyMask & kCachedDepthBits) == 0 && (kContextKeyMask & 1) == 0);

  uint32_t context;  // the last four bytes coded, the newest in bits 0-7 (the ring of the last four)
  int32_t modelCount;
  // Row 0 is the root, row r > 0 the model of index r - 1 (the rows of the child links).
  FrequencyModel rows[kMaxModels + 1];
  int16_t children[kMaxModels + 1][FrequencyModel::kBranches];  // model index or -1
  uint32_t historyLength;  // next write position, below 65536
  uint8_t history[kHistorySize];
  // Per key of the branch bits of the three newest bytes (ShallowKey), where the walk from the root
  // stops within depth 3: the row << 2 | its depth. The rows of the contexts of one branch of the
  // root lie together and are all written when the branch gets its model; until then they are stale
  // (left from an earlier stream, or never written) and not read, the walk stopping at the root.
  // Later models rewrite the rows they change, so that a lookup reads one of these and at most one
  // row of children instead of walking up to four rows.
  uint16_t shallowRows[1u << kShallowKeyBits];
  // Context rows, by the branch bits of their context: the masked key and 4 - the row's depth in the low
  // word (a word with bit 0 set, as after Reset, matches none) and in the high one the row's distance
  // in bytes from the first row.
  uint64_t rowCache[1u << kCacheBits];
  // Per byte value, the ring of its last 256 positions in the history: the slot of the next one, and
  // the positions in turn. The slots are kept apart so that all of them share a few cache lines.
  uint8_t nextOccurrence[256];
  uint16_t occurrences[256][256];
  // Per byte value, whether its list was cleared yet: a list is cleared when its byte is first coded
  // as a literal, so that a short stream does not clear all 128 KB. The lists read are those of bytes
  // in the history, which came in as literals, or of the zero bytes it starts with (cleared at once).
  uint64_t listsCleared[4];

  // The empty state: zero ring and history, empty occurrence lists (each cleared when first needed),
  // a fresh root and no further models.
  void Reset();

  // The byte n positions back (1 = newest) in a context word.
  static uint8_t ContextByte(uint32_t context, int32_t back) { return uint8_t(context >> (8 * (back - 1))); }
  static uint32_t NextContext(uint32_t context, uint8_t b) { return context << 8 | b; }
  FrequencyModel& Root() { return rows[0]; }
  const FrequencyModel& Root() const { return rows[0]; }
  FrequencyModel* ModelOfRow(int32_t row) { return &rows[row]; }
  const FrequencyModel* ModelOfRow(int32_t row) const { return &rows[row]; }

  // The row of the model that predicts the next byte after a context, and its depth. Each step takes
  // the branch of the context byte one further back; the walk is unrolled, having four steps at most.
  int32_t FindContextRow(uint32_t c, int32_t* depth) const {
    int32_t child = children[0][uint8_t(c) >> kShift[0]];
    if (child < 0) return *depth = 0, 0;
    int32_t at = child + 1;
    child = children[at][uint8_t(c >> 8) >> kShift[1]];
    if (child < 0) return *depth = 1, at;
    at = child + 1;
    child = children[at][uint8_t(c >> 16) >> kShift[2]];
    if (child < 0) return *depth = 2, at;
    at = child + 1;
    child = children[at][uint8_t(c >> 24) >> kShift[3]];
    if (child < 0) return *depth = 3, at;
    return *depth = 4, child + 1;
  }
  // The branches the three newest bytes of a context take at depths 0, 1 and 2, the first one on top.
  static uint32_t ShallowKey(uint32_t c) {
    return (c >> 1 & 0x7Fu) << 9 | (c >> 11 & 0x1Fu) << 4 | (c >> 20 & 0xFu);
  }
  // The same as FindContextRow through the shallow rows: the row within depth 3, then the last step.
  int32_t ShallowLookUp(uint32_t c, int32_t* depth) const {
    if (children[0][uint8_t(c) >> kShift[0]] < 0) return *depth = 0, 0;
    const uint32_t shallow = shallowRows[ShallowKey(c)];
    int32_t row = int32_t(shallow >> 2);
    *depth = int32_t(shallow & 3);
    if (*depth == 3) {
      const int32_t child = children[row][uint8_t(c >> 24) >> kShift[3]];
      if (child >= 0) {
        *depth = 4;
        row = child + 1;
      }
    }
    return row;
  }
  // The model of the same row, and its depth, through the cache. Rows from depth 1 on are cached: a
  // model created later is one deeper than the rows it changes, and CreateModel drops those from the
  // cache (ForgetCachedRows). Once the tree is full, the depth of a row cached then is given as 4,
  // since nothing grows the tree any more. The cache keeps where the row's model lies in the rows, so
  // that a hit leads to the model by one addition.
  static uint32_t CacheSlotOf(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kCacheBits); }
  FrequencyModel* LookUpContextModel(uint32_t c, int32_t* depth) {
    const uint32_t key = c & kContextKeyMask;
    uint64_t& slot = rowCache[CacheSlotOf(key)];
    if ((uint32_t(slot) & ~kCachedDepthBits) == key) {
      *depth = kMaxDepth - int32_t((uint32_t(slot) & kCachedDepthBits) >> kCachedDepthShift);
      return reinterpret_cast<FrequencyModel*>(reinterpret_cast<uint8_t*>(rows) + (slot >> 32));
    }
    const int32_t row = ShallowLookUp(c, depth);
    if (*depth > 0) {
      const uint32_t below = modelCount >= kMaxModels ? 0 : uint32_t(kMaxDepth - *depth);
      slot = uint64_t(uint32_t(row) * uint32_t(sizeof(FrequencyModel))) << 32 | key | below << kCachedDepthShift;
    }
    return &rows[row];
  }
  // Drops the cached rows of every context whose branches down to depth j + 1 (j from 1) are those of
  // c: their walk now leads to the model just created there.
  void ForgetCachedRows(uint32_t c, int32_t j) {
    static constexpr uint32_t kKnown[4] = {0x000000FEu, 0x0000F8FEu, 0x00F0F8FEu, 0xE0F0F8FEu};
    const uint32_t known = c & kKnown[j];
    const uint32_t open = kContextKeyMask & ~kKnown[j];
    uint32_t other = 0;
    do {
      const uint32_t key = known | other;
      uint64_t& slot = rowCache[CacheSlotOf(key)];
      if ((uint32_t(slot) & ~kCachedDepthBits) == key) slot = ~uint64_t(0);
      other = (other - open) & open;  // the next combination of the open bits
    } while (other != 0);
  }
  int32_t LookUpContextRow(uint32_t c, int32_t* depth) { return int32_t(LookUpContextModel(c, depth) - rows); }
  FrequencyModel* FindContextModel(int32_t* depth) { return LookUpContextModel(context, depth); }

  // Clears the occurrence list of a byte coming in as a literal, the first time it does.
  void ClearListOnce(uint8_t b) {
    uint64_t& word = listsCleared[b >> 6];
    const uint64_t bit = uint64_t(1) << (b & 63);
    if ((word & bit) == 0) {
      std::memset(occurrences[b], 0, sizeof occurrences[b]);
      word |= bit;
    }
  }
  // Puts a byte into its occurrence list and the history at a position; the caller advances the
  // position and the context word. The list of a byte coming in as a literal is cleared first.
  void RecordAt(uint8_t b, uint32_t position) {
    occurrences[b][nextOccurrence[b]++] = uint16_t(position);
    history[position] = b;
  }
  // Puts a coded byte into the ring, its occurrence list and the history.
  void Record(uint8_t b) {
    ClearListOnce(b);
    RecordAt(b, historyLength);
    context = NextContext(context, b);
    historyLength = (historyLength + 1) & kHistoryMask;
  }
  uint8_t LastByte() const { return uint8_t(context); }
  // Position of the k-th most recent occurrence (1..255) of a byte.
  uint32_t Occurrence(uint8_t b, uint32_t k) const { return occurrences[b][(nextOccurrence[b] - k) & 255u]; }

  // After a literal s coded at depth d in the context model m, with the context word now ending in s:
  // counts the branch of s and, when it reaches its threshold, creates the first missing model along
  // the new context.
  void Grow(FrequencyModel* m, int32_t depth, uint8_t s, uint32_t c) {
    if (modelCount >= kMaxModels || depth >= kMaxDepth) return;
    uint16_t& counted = m->branchCounts[s >> kShift[depth]];
    ++counted;
    if (counted >= kThreshold[depth]) {
      // A count stays at or above its threshold until it is halved, while the walk along the new
      // context mostly finds every model up to depth + 1 there already: then nothing is created, and
      // the shallow rows tell so without the walk.
      int32_t reached;
      ShallowLookUp(c, &reached);
      if (reached <= depth) CreateModel(m, depth, c);
    }
  }
  void Grow(FrequencyModel* m, int32_t depth, uint8_t s) { Grow(m, depth, s, context); }
  void CreateModel(const FrequencyModel* m, int32_t depth, uint32_t c);
};
