// The context-model code "zaftu_code": each byte is predicted from up to four preceding bytes by a
// growing tree of frequency models and coded with the arithmetic code; strings that repeat earlier
// data are sent as an escape, a repeat kind (0 = run of the last byte, k = after the k-th most recent
// occurrence of the last byte) and a length. Both sides build the same models from the data.
#include <algorithm>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/ContextModelStore.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/FrequencyModel.h"

void ContextModelStore::Reset() {
  context = 0;
  modelCount = 0;
  InitArithmeticModel(&Root());
  std::memset(children[0], 0xFF, sizeof children[0]);
  historyLength = 0;
  std::memset(history, 0, sizeof history);
  std::memset(rowCache, 0xFF, sizeof rowCache);
  std::memset(nextOccurrence, 0, sizeof nextOccurrence);
  std::memset(listsCleared, 0, sizeof listsCleared);
  ClearListOnce(0);
}

void ContextModelStore::CreateModel(const FrequencyModel* m, int32_t depth, uint32_t c) {
  int32_t at = 0;
  for (int32_t j = 0; j <= depth; ++j) {
    int16_t& child = children[at][ContextByte(c, j + 1) >> kShift[j]];
    if (child < 0) {
      int32_t index = modelCount++;
      child = int16_t(index);
      // The new model starts from the frequent entries of m, scaled down, and an escape.
      FrequencyModel* created = &rows[index + 1];
      uint32_t n = 0;
      for (uint32_t i = 0; i < m->count; ++i) {
        const FrequencyModel::Entry& e = m->entries[i];
        if (e.symbol == FrequencyModel::kEscape || e.frequency < 16) continue;
        created->entries[n++] = {uint16_t(e.frequency / 16), e.symbol};
      }
      created->entries[n++] = {1, FrequencyModel::kEscape};
      // The decoder compares the first four slots at once: empty ones hold frequency 0.
      for (uint32_t k = n; k < 4; ++k) created->entries[k] = {0, FrequencyModel::kEscape};
      SetStopEntry(created);
      created->count = n;
      created->Recount();
      std::memset(created->branchCounts, 0, sizeof created->branchCounts);
      std::memset(children[index + 1], 0xFF, sizeof children[index + 1]);
      // Every context whose walk led here now stops at the new model, one deeper: the shallow rows
      // that share the branches taken so far, whatever the later ones (a run of them, the first
      // branch being on top).
      if (j < 3) {
        static constexpr uint32_t kFieldShift[3] = {9, 4, 0};
        uint32_t first = 0;
        for (int32_t k = 0; k <= j; ++k) first |= uint32_t(ContextByte(c, k + 1) >> kShift[k]) << kFieldShift[k];
        const uint32_t rows = 1u << kFieldShift[j];
        const uint16_t value = uint16_t(uint32_t(index + 1) << 2 | uint32_t(j + 1));
        std::fill(shallowRows + first, shallowRows + first + rows, value);
      }
      if (j > 0) ForgetCachedRows(c, j);
      return;
    }
    at = child + 1;
  }
}

namespace {

// The entry's symbol after updating it; false when decoding fails (which the escape is not). The
// code register, the range and the bit window are the caller's copies. Near the end of the input
// buffer, where a word may be missing, the context's own reader decodes the symbol.
inline __attribute__((always_inline)) bool DecodeEntry(ZAFTUDecodeContext& context, FrequencyModel* model,
                                                       uint32_t& code, uint32_t& range,
                                                       ZAFTUDecodeContext::BitWindow& window, int32_t* symbol) {
  int32_t i;
  if (__builtin_expect(window.Usable(), 1)) {
    i = context.DecodeArithmeticIndex(model, code, range, window);
  } else {
    window.Store(context);
    i = context.DecodeArithmeticIndex(model, code, range);
    window.Load(context);
  }
  if (i < 0) return false;
  *symbol = model->entries[i].symbol;
  IncreaseSymbolFrequency(model, uint32_t(i));
  return true;
}

template <class T>
bool AllocateOnce(T** table, size_t count) {
  if (*table == nullptr) *table = static_cast<T*>(AllocateModelBlock(sizeof(T) * count));
  return *table != nullptr;
}

}  // namespace

// ---- decoder ----

int32_t ZAFTUDecodeContext::PrepareToDecodeZAFTUCode() {
  if (!AllocateOnce(&store_, 1) || !AllocateOnce(&auxModels_, 3)) return 1;
  store_->Reset();
  for (int32_t i = 0; i < 3; ++i) InitArithmeticModel(&auxModels_[i]);
  repeatCount_ = 0;
  repeatPosition_ = 0;
  endFlag_ = 0;
  RestartArithmeticDecoder();
  decoder_ = ZaftuDecoder;
  return 0;
}

uint32_t ZAFTUDecodeContext::DecodeZAFTUCodeBytes(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (store_ == nullptr || endFlag_) return 0;
  ContextModelStore& s = *store_;
  constexpr uint32_t kMask = ContextModelStore::kHistoryMask;
  // The context word, the history position, the code register and the range stay in registers for
  // the call and are stored back at its end.
  uint32_t context = s.context;
  uint32_t length = s.historyLength;
  uint32_t code = code_, range = range_;
  BitWindow window;
  window.Load(*this);
  uint32_t produced = 0;
  // After a failure only a repeat decoded before it is finished; the loop breaks off at a failure, so
  // that no symbol is decoded through the window after one.
  const bool failed = arithmeticFailed_;
  while (produced < count) {
    if (repeatCount_ > 0) {
      const uint32_t n = std::min(count - produced, uint32_t(repeatCount_));
      uint8_t* to = out + produced;
      if (repeatPosition_ < 0) {
        // A run of the last byte leaves the context word as it is or fills it with that byte.
        const uint8_t b = uint8_t(context);
        for (uint32_t i = 0; i < n; ++i) {
          s.RecordAt(b, length);
          length = (length + 1) & kMask;
          to[i] = b;
          context = ContextModelStore::NextContext(context, b);
        }
      } else {
        // Byte by byte: the copy may run into the bytes it is writing.
        uint32_t from = uint32_t(repeatPosition_);
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t b = s.history[from];
          from = (from + 1) & kMask;
          s.RecordAt(b, length);
          length = (length + 1) & kMask;
          to[i] = b;
          context = ContextModelStore::NextContext(context, b);
        }
        repeatPosition_ = int32_t(from);
      }
      produced += n;
      repeatCount_ -= int32_t(n);
      continue;
    }
    if (failed) break;
    int32_t depth;
    FrequencyModel* m = s.LookUpContextModel(context, &depth);
    int32_t symbol;
    if (!DecodeEntry(*this, m, code, range, window, &symbol)) break;
    if (symbol < 0 && m != &s.Root()) {
      if (!DecodeEntry(*this, &s.Root(), code, range, window, &symbol)) break;
      if (symbol >= 0) {
        // The encoder escapes only from a model without the byte: a present one means corruption.
        if (m->FindSymbol(symbol) >= 0 || m->AddSymbol(symbol) < 0) {
          arithmeticFailed_ = true;
          break;
        }
      }
    }
    if (symbol < 0) {
      int32_t kind, repeat;
      if (!DecodeEntry(*this, &auxModels_[kRepeatKindModel], code, range, window, &kind)) break;
      if (kind < 0) {
        endFlag_ = 1;
        break;
      }
      FrequencyModel* lengths = &auxModels_[kind == 0 ? kRunLengthModel : kMatchLengthModel];
      if (!DecodeEntry(*this, lengths, code, range, window, &repeat)) break;
      if (repeat < 0) {
        arithmeticFailed_ = true;
        break;
      }
      repeatCount_ = repeat;
      repeatPosition_ = kind == 0 ? -1 : int32_t((s.Occurrence(uint8_t(context), uint32_t(kind)) + 1) & kMask);
      continue;
    }
    const uint8_t b = uint8_t(symbol);
    s.ClearListOnce(b);
    s.RecordAt(b, length);
    length = (length + 1) & kMask;
    context = ContextModelStore::NextContext(context, b);
    out[produced++] = b;
    s.Grow(m, depth, b, context);
  }
  s.context = context;
  s.historyLength = length;
  code_ = code;
  range_ = range;
  window.Store(*this);
  return produced;
}

// ---- encoder ----

int32_t ZAFTUEncodeContext::PrepareToEncodeZAFTUCode(uint32_t repeatOptions) {
  if (!AllocateOnce(&store_, 1) || !AllocateOnce(&auxModels_, 3)) return 1;
  store_->Reset();
  for (int32_t i = 0; i < 3; ++i) InitArithmeticModel(&auxModels_[i]);
  repeatOptions_ = repeatOptions;
  low_ = 0;
  range_ = 0xFFFF;
  delay_ = 0;
  pending_ = -1;
  encoder_ = ZaftuEncoder;
  finisher_ = ArithmeticFinish;
  return 0;
}

int32_t ZAFTUEncodeContext::EncodeLiteral(FrequencyModel* m, uint8_t s) {
  uint32_t c = 0;
  for (uint32_t i = 0; i < m->count; ++i) {
    if (m->entries[i].symbol == s) return EncodeArithmeticSymbol(m, i, c);
    c += m->entries[i].frequency;
  }
  int32_t failed = EncodeArithmeticValue(m, FrequencyModel::kEscape);
  failed |= EncodeArithmeticValue(&store_->Root(), s);
  m->AddSymbol(s);
  return failed;
}

uint32_t ZAFTUEncodeContext::EncodeZAFTUCodeBytes(const void* bytes, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (store_ == nullptr) return 0;
  ContextModelStore& s = *store_;
  constexpr uint32_t kNever = 0xFFFFFFFFu;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t left = count - i;
    const uint32_t longest = std::min(255u, left);
    int32_t depth;
    FrequencyModel* m = s.FindContextModel(&depth);
    const uint8_t p = s.LastByte();

    uint32_t run = 0;
    if (repeatOptions_ & kRepeatRuns) {
      while (run < longest && in[i + run] == p) ++run;
    }
    uint32_t matchLength = 0, matchKind = 0;
    if (repeatOptions_ & kRepeatMatches) {
      for (uint32_t k = 1; k <= 255 && matchLength < longest; ++k) {
        uint32_t q = s.Occurrence(p, k);
        if (s.history[q] != p) break;
        uint32_t distance = (s.historyLength - q - 1) & ContextModelStore::kHistoryMask;
        uint32_t limit = std::min(longest, distance);
        uint32_t length = 0;
        const uint8_t* from = in + i;
        uint32_t h = q + 1;
        while (length < limit && from[length] == s.history[(h + length) & ContextModelStore::kHistoryMask]) ++length;
        if (length > matchLength) {
          matchLength = length;
          matchKind = k;
        }
      }
    }

    if (matchLength >= 2 || run >= 2) {
      uint32_t escape = m->EstimateCost(FrequencyModel::kEscape);
      if (m != &s.Root()) escape += s.Root().EstimateCost(FrequencyModel::kEscape);
      const FrequencyModel* kinds = &auxModels_[kRepeatKindModel];
      uint32_t matchCost = matchLength >= 2 ? escape + kinds->EstimateCost(int32_t(matchKind)) +
                                                  auxModels_[kMatchLengthModel].EstimateCost(int32_t(matchLength))
                                            : kNever;
      uint32_t runCost = run >= 2 ? escape + kinds->EstimateCost(0) +
                                        auxModels_[kRunLengthModel].EstimateCost(int32_t(run))
                                  : kNever;
      bool useRun = run >= 2 && matchCost >= runCost;
      uint32_t span = useRun ? run : matchLength;
      uint32_t repeatCost = useRun ? runCost : matchCost;

      // What the span would cost as literals in the current models (enough to decide).
      uint32_t context = s.context;
      uint32_t literalCost = 0;
      for (uint32_t j = 0; j < span && literalCost < repeatCost; ++j) {
        uint8_t b = in[i + j];
        int32_t d;
        const FrequencyModel* mm = s.ModelOfRow(s.FindContextRow(context, &d));
        int32_t e = mm->FindSymbol(b);
        literalCost += e >= 0 ? mm->EntryCost(uint32_t(e))
                              : mm->EstimateCost(FrequencyModel::kEscape) + s.Root().EstimateCost(b);
        context = ContextModelStore::NextContext(context, b);
      }
      if (literalCost >= repeatCost) {
        int32_t failed = EncodeArithmeticValue(m, FrequencyModel::kEscape);
        if (m != &s.Root()) failed |= EncodeArithmeticValue(&s.Root(), FrequencyModel::kEscape);
        failed |= EncodeArithmeticValue(&auxModels_[kRepeatKindModel], useRun ? 0 : int32_t(matchKind));
        failed |= EncodeArithmeticValue(&auxModels_[useRun ? kRunLengthModel : kMatchLengthModel], int32_t(span));
        if (failed) return i;
        for (uint32_t j = 0; j < span; ++j) s.Record(in[i + j]);
        i += span;
        continue;
      }
    }

    uint8_t b = in[i];
    s.Record(b);
    if (EncodeLiteral(m, b) != 0) return i;
    s.Grow(m, depth, b);
    ++i;
  }
  return count;
}

int32_t ZAFTUEncodeContext::EncodeZAFTUCodeEndMark() {
  if (store_ == nullptr) return 1;
  int32_t depth;
  FrequencyModel* m = store_->FindContextModel(&depth);
  int32_t failed = EncodeArithmeticValue(m, FrequencyModel::kEscape);
  if (m != &store_->Root()) failed |= EncodeArithmeticValue(&store_->Root(), FrequencyModel::kEscape);
  failed |= EncodeArithmeticValue(&auxModels_[kRepeatKindModel], FrequencyModel::kEscape);
  return failed;
}
