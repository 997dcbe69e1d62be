// The arithmetic code: a multi-symbol range coder with a 16-bit range over adaptive frequency models,
// with an order-1 byte code and a 16-bit value code on top, both with counted zero runs.
//
// Encoder state: low (16 bits and a carry), range (16 bits), the delay register (the last 16 bits
// shifted out of low, still open to a carry) and the pending count (-1 nothing held back, n >= 0 a 0
// bit followed by n one bits not written yet). The decoder keeps a 32-bit code window below the range.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/FrequencyModel.h"

// Returns memory aligned for FrequencyModel, with the distance back to the raw block in the four
// bytes before it. The result must be released with FreeModelBlock, which reads that distance.
// Were the alignment 16 and the raw address 13 past a multiple of it, the distance would be 19,
// the largest possible and still within kExtra.
void* AllocateModelBlock(size_t size) {
  constexpr size_t kAlign = alignof(FrequencyModel);
  constexpr size_t kExtra = kAlign + sizeof(uint32_t);
  if (size > SIZE_MAX - kExtra) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(GlobalAllocate(size + kExtra));
  if (block == nullptr) return nullptr;
  // The aligned start leaves room for the distance in front of it, and the size behind it.
  const uintptr_t at = reinterpret_cast<uintptr_t>(block);
  const uint32_t distance = uint32_t(((at + sizeof(uint32_t) + kAlign - 1) & ~uintptr_t(kAlign - 1)) - at);
  uint8_t* aligned = block + distance;
  std::memcpy(aligned - sizeof distance, &distance, sizeof distance);
  return aligned;
}

void FreeModelBlock(void* memory) {
  if (memory == nullptr) return;
  uint8_t* aligned = static_cast<uint8_t*>(memory);
  uint32_t distance;
  std::memcpy(&distance, aligned - sizeof distance, sizeof distance);
  GlobalFree(aligned - distance);
}

// Gives the 256 byte values and the escape a frequency of 1 each, for a total of 257. The count
// has to be set before Recount, which sums only that many entries.
void InitArithmeticModel(FrequencyModel* model) {
  for (int32_t i = 0; i < 256; ++i) model->entries[i] = {1, int16_t(i)};
  model->entries[256] = {1, FrequencyModel::kEscape};
  SetStopEntry(model);
  model->count = 257;
  model->Recount();
  std::memset(model->branchCounts, 0, sizeof model->branchCounts);
}

namespace {

constexpr int32_t kAuxiliaryModels = 3;
static_assert(ZAFTUDecodeContext::kArithmeticModels == ZAFTUEncodeContext::kArithmeticModels);
constexpr int32_t kModels = ZAFTUDecodeContext::kArithmeticModels;

// The model tables of a decode or encode context, allocated once on first use.
bool AllocateModelTables(FrequencyModel** models, FrequencyModel** auxModels) {
  if (*models == nullptr) {
    *models = static_cast<FrequencyModel*>(AllocateModelBlock(sizeof(FrequencyModel) * kModels));
    if (*models == nullptr) return false;
  }
  if (*auxModels == nullptr) {
    *auxModels = static_cast<FrequencyModel*>(AllocateModelBlock(sizeof(FrequencyModel) * kAuxiliaryModels));
    if (*auxModels == nullptr) return false;
  }
  return true;
}

void InitModelTables(FrequencyModel* models, FrequencyModel* auxModels) {
  for (int32_t i = 0; i < kModels; ++i) InitArithmeticModel(&models[i]);
  for (int32_t i = 0; i < kAuxiliaryModels; ++i) InitArithmeticModel(&auxModels[i]);
}

FrequencyModel* ModelAt(FrequencyModel* table, int32_t count, int32_t index) {
  return table != nullptr && index >= 0 && index < count ? &table[index] : nullptr;
}

}  // namespace

// Eight slots per step with SSE2; a step may read up to seven slots past the count, which lie inside the
// model (the stop entry and the branch counts follow the slots).
int32_t FrequencyModel::FindSymbol(int32_t symbol) const {
  if (symbol < -32768 || symbol > 32767) return -1;
  const __m128i wanted = _mm_set1_epi16(int16_t(symbol));
  for (uint32_t at = 0; at < count; at += 8) {
    const __m128i* p = reinterpret_cast<const __m128i*>(&entries[at]);
    // The symbol is the upper half of each 32-bit slot. The arithmetic shift brings it down with
    // its sign, so the packing to 16 bits does not saturate.
    __m128i symbols = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(p), 16), _mm_srai_epi32(_mm_loadu_si128(p + 1), 16));
    uint32_t hits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(symbols, wanted)));
    if (hits != 0) {
      // The mask has two bits per 16-bit lane: a match in lane 3 sets bits 6 and 7, and 6 / 2
      // gives 3. This is the lowest hit, so if it lies past the count, no valid one exists.
      uint32_t found = at + uint32_t(__builtin_ctz(hits)) / 2;
      return found < count ? int32_t(found) : -1;
    }
  }
  return -1;
}

// No search for an existing entry is made, so the caller must know the symbol is absent. The block
// sum, total and inverse are adjusted here because they must stay in step with the entries.
int32_t FrequencyModel::AddSymbol(int32_t symbol) {
  if (count >= uint32_t(kMaxEntries)) return -1;
  entries[count] = {1, int16_t(symbol)};
  ++BlockSum(count / kBlockSlots);
  ++total;
  inverse = InverseOf(total);
  return int32_t(count++);
}

void FrequencyModel::Halve() {
  // Rounds up so that 5 becomes 3 and 1 stays 1; a frequency that fell to 0 could no longer be
  // coded, as EncodeRange refuses it.
  for (uint32_t i = 0; i < count; ++i) entries[i].frequency = uint16_t((entries[i].frequency + 1u) / 2u);
  Recount();
  for (uint16_t& b : branchCounts) b = uint16_t(b >> 1);
}

void FrequencyModel::Recount() {
  std::memset(frontBlockSums, 0, sizeof frontBlockSums);
  std::memset(backBlockSums, 0, sizeof backBlockSums);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t& block = BlockSum(i / kBlockSlots);
    block = uint16_t(block + entries[i].frequency);
    sum += entries[i].frequency;
  }
  total = sum;
  inverse = InverseOf(sum);
}

// The cost in whole bits, rounded up: the smallest n for which f << n reaches total. For f = 1 and
// total = 257 the leading zeros give 31 - 23 = 8, but 256 is below 257, so the result is 9. A
// frequency of 0 is allowed only with a total of 0, as __builtin_clz is undefined for it.
uint32_t FrequencyModel::EntryCost(uint32_t index) const {
  uint32_t f = entries[index].frequency;
  if (f >= total) return 0;
  uint32_t n = uint32_t(__builtin_clz(f) - __builtin_clz(total));
  if ((f << n) < total) ++n;
  return n;
}

uint32_t FrequencyModel::EstimateCost(int32_t symbol) const {
  int32_t i = FindSymbol(symbol);
  return i < 0 ? 32 : EntryCost(uint32_t(i));
}

// ---- decoder ----

bool ZAFTUDecodeContext::AllocateModels() { return AllocateModelTables(&models_, &auxModels_); }

FrequencyModel* ZAFTUDecodeContext::GetFrequencyModel(int32_t index) const {
  return ModelAt(models_, kArithmeticModels, index);
}

FrequencyModel* ZAFTUDecodeContext::GetAuxiliaryModel(int32_t index) const {
  return ModelAt(auxModels_, kAuxiliaryModels, index);
}

// The input must be in place beforehand, because the restart takes 32 bits at once. Too little
// input still returns 0 here and shows only in arithmeticFailed_.
int32_t ZAFTUDecodeContext::PrepareArithmeticDecoder() {
  if (!AllocateModels()) return 1;
  InitModelTables(models_, auxModels_);
  currentModel_ = &models_[0];
  RestartArithmeticDecoder();
  decoder_ = ArithmeticDecoder;
  return 0;
}

// Leaves the models and currentModel_ as they are, so statistics carry over from block to block,
// matching FinishArithmeticCode in the encoder.
void ZAFTUDecodeContext::RestartArithmeticDecoder() {
  runLength_ = 0;
  range_ = 0xFFFF;
  overrunCount_ = 0;
  uint32_t window;
  arithmeticFailed_ = !TakeBits(32, &window);
  code_ = arithmeticFailed_ ? 0 : window;
}

int32_t ZAFTUDecodeContext::DecodeArithmeticSymbol(FrequencyModel* model) {
  int32_t i = DecodeArithmeticIndex(model);
  if (i < 0) return -1;
  int32_t symbol = model->entries[i].symbol;
  IncreaseSymbolFrequency(model, uint32_t(i));
  return symbol;
}

// The symbol of the next entry of the model, updated; false on failure. Unlike DecodeArithmeticSymbol
// this tells a failure from the escape.
static bool DecodeEntry(ZAFTUDecodeContext& context, FrequencyModel* model, int32_t* symbol) {
  int32_t i = context.DecodeArithmeticIndex(model);
  if (i < 0) return false;
  *symbol = model->entries[i].symbol;
  IncreaseSymbolFrequency(model, uint32_t(i));
  return true;
}

uint32_t ZAFTUDecodeContext::DecodeArithmeticBytes(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (models_ == nullptr) return 0;
  uint32_t produced = 0;
  while (produced < count) {
    // A run may be longer than the room left in the buffer; the remainder stays in runLength_ and
    // is delivered first by the next call.
    if (runLength_ > 0) {
      uint32_t n = std::min(runLength_, count - produced);
      std::memset(out + produced, 0, n);
      produced += n;
      runLength_ -= n;
      continue;
    }
    int32_t symbol;
    if (!DecodeEntry(*this, currentModel_, &symbol)) return produced;
    if (symbol < 0) {  // no escape in the byte code
      arithmeticFailed_ = true;
      return produced;
    }
    out[produced++] = uint8_t(symbol);
    if (symbol == 0) {
      int32_t run;
      // Each decoded zero is followed by the number of further zeros, possibly 0. The zero itself
      // is already in the output, so it is counted even when its run cannot be read.
      if (!DecodeEntry(*this, &auxModels_[kRunModel], &run) || run < 0) {
        arithmeticFailed_ = true;
        return produced;
      }
      runLength_ = uint32_t(run);
    }
    currentModel_ = &models_[symbol];
  }
  return produced;
}

uint32_t ZAFTUDecodeContext::DecodeArithmeticWords(int16_t* buffer, uint32_t count) {
  if (models_ == nullptr) return 0;
  uint32_t produced = 0;
  while (produced < count) {
    if (runLength_ > 0) {
      uint32_t n = std::min(runLength_, count - produced);
      std::fill(buffer + produced, buffer + produced + n, int16_t(0));
      produced += n;
      runLength_ -= n;
      continue;
    }
    int32_t symbol;
    if (!DecodeEntry(*this, currentModel_, &symbol)) return produced;
    int16_t value;
    if (symbol >= 0) {
      // The symbol is the low byte of a small signed value: 0xFF gives -1 and 0x80 gives -128.
      value = int16_t(int8_t(uint8_t(symbol)));
      currentModel_ = &models_[symbol];
    } else {
      int32_t high, low;
      if (!DecodeEntry(*this, &auxModels_[kHighByteModel], &high) ||
          !DecodeEntry(*this, &auxModels_[kLowByteModel], &low) || high < 0 || low < 0) {
        arithmeticFailed_ = true;
        return produced;
      }
      // A value that does not fit a signed byte is rebuilt from its two halves: 300 arrives as 1
      // and 44, and 1 << 8 | 44 is 300.
      value = int16_t(uint16_t(high << 8 | low));
      currentModel_ = &models_[256];
    }
    buffer[produced++] = value;
    if (value == 0) {
      int32_t run;
      if (!DecodeEntry(*this, &auxModels_[kRunModel], &run) || run < 0) {
        arithmeticFailed_ = true;
        return produced;
      }
      runLength_ = uint32_t(run);
    }
  }
  return produced;
}

// ---- encoder ----

bool ZAFTUEncodeContext::AllocateModels() { return AllocateModelTables(&models_, &auxModels_); }

FrequencyModel* ZAFTUEncodeContext::GetFrequencyModel(int32_t index) const {
  return ModelAt(models_, kArithmeticModels, index);
}

FrequencyModel* ZAFTUEncodeContext::GetAuxiliaryModel(int32_t index) const {
  return ModelAt(auxModels_, kAuxiliaryModels, index);
}

int32_t ZAFTUEncodeContext::PrepareArithmeticEncoder() {
  if (!AllocateModels()) return 1;
  InitModelTables(models_, auxModels_);
  currentModel_ = &models_[0];
  low_ = 0;
  range_ = 0xFFFF;
  delay_ = 0;
  pending_ = -1;
  encoder_ = ArithmeticEncoder;
  finisher_ = ArithmeticFinish;
  return 0;
}

// Narrows the interval to the symbol's share: low_ rises by cumulative * range / total rounded up,
// and range_ becomes range * frequency / total rounded down. From the initial state, with total
// 257, cumulative 65 and frequency 1, low_ becomes 16575 and range_ 255; eight doublings then give
// a range_ of 65280, a low_ of 0xBF00 and 0x40 in the delay register.
int32_t ZAFTUEncodeContext::EncodeRange(const FrequencyModel* model, uint32_t cumulative, uint32_t frequency) {
  const uint32_t total = model->total;
  // An interval outside the model would stall the coder; only a caller's error gives one.
  if (frequency == 0 || total == 0 || cumulative + frequency > total) return 1;
  int32_t failed = 0;
  const uint32_t range = range_;
  if (total <= FrequencyModel::kLargestTotal) {
    // Within the model, the dividends stay below 2^31: divided through the model's inverse.
    low_ += model->DivideByTotal(cumulative * range + total - 1);
    range_ = model->DivideByTotal(range * frequency);
  } else {
    low_ += (cumulative * range + total - 1) / total;
    range_ = range * frequency / total;
  }
  if (low_ & 0x10000u) {
    low_ &= 0xFFFFu;
    if (++delay_ & 0x10000u) {
      // The carry passes through the delay register into the bits held back: 0111..1 becomes 1000..0.
      delay_ &= 0xFFFFu;
      if (pending_ >= 0) {
        failed |= PutBits(0x80000000u, 1);
        if (pending_ > 0) failed |= PutRepeatedBits(false, uint32_t(pending_ - 1));
        // The 1 and all but the last of the zeros are final. The last 0 is held back again, since
        // it could still take a later carry; with no ones pending, nothing is left to hold.
        pending_ = pending_ > 0 ? 0 : -1;
      }
    }
  }
  // Restores range_ to at least 0x8000 for the next symbol. The loop ends only if range_ is not 0,
  // which holds while total is at most 0x8000.
  while (range_ < 0x8000u) {
    range_ <<= 1;
    low_ <<= 1;
    uint32_t entering = (low_ >> 16) & 1;
    low_ &= 0xFFFFu;
    uint32_t leaving = (delay_ >> 15) & 1;
    delay_ = ((delay_ << 1) | entering) & 0xFFFFu;
    // A leaving 1 would pass a carry on, so it joins the held group; a leaving 0 would absorb it,
    // so the older group is final and the 0 starts a new one.
    if (leaving) {
      ++pending_;
    } else {
      if (pending_ >= 0) {
        failed |= PutBits(0, 1);
        failed |= PutRepeatedBits(true, uint32_t(pending_));
      }
      pending_ = 0;
    }
  }
  return failed;
}

// cumulative must be the sum of the frequencies in front of index. The interval is coded before
// the update because the decoder, too, updates only after finding the symbol.
int32_t ZAFTUEncodeContext::EncodeArithmeticSymbol(FrequencyModel* model, uint32_t index, uint32_t cumulative) {
  if (index >= model->count) return 1;
  int32_t failed = EncodeRange(model, cumulative, model->entries[index].frequency);
  IncreaseSymbolFrequency(model, index);
  return failed;
}

// The linear scan gathers the cumulative frequency on its way to the symbol. A symbol without an
// entry returns 1 with nothing written and the model unchanged.
int32_t ZAFTUEncodeContext::EncodeArithmeticValue(FrequencyModel* model, int32_t symbol) {
  uint32_t c = 0;
  for (uint32_t i = 0; i < model->count; ++i) {
    if (model->entries[i].symbol == symbol) return EncodeArithmeticSymbol(model, i, c);
    c += model->entries[i].frequency;
  }
  return 1;
}

int32_t ZAFTUEncodeContext::FinishArithmeticCode() {
  int32_t failed = 0;
  if (pending_ >= 0) {
    failed |= PutBits(0, 1);
    failed |= PutRepeatedBits(true, uint32_t(pending_));
  }
  // delay_ and low_ make up 32 bits, as many as the decoder loads into its window when it starts.
  // PutBits takes its bits from the top of the word, hence the shifts.
  failed |= PutBits(delay_ << 16, 16);
  failed |= PutBits(low_ << 16, 16);
  failed |= FlushBits();
  // Ready for another block, which the decoder starts with RestartArithmeticDecoder.
  low_ = 0;
  range_ = 0xFFFF;
  delay_ = 0;
  pending_ = -1;
  return failed;
}

uint32_t ZAFTUEncodeContext::EncodeArithmeticBytes(const void* bytes, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (models_ == nullptr) return 0;
  uint32_t i = 0;
  while (i < count) {
    uint8_t b = in[i];
    if (EncodeArithmeticValue(currentModel_, b) != 0) return i;
    ++i;
    if (b == 0) {
      // The run stops at 255, the largest byte value in the run model. 300 zeros become a 0 with
      // run 255 and another 0 with run 43, that is 256 + 44.
      uint32_t run = 0;
      while (i + run < count && run < 255 && in[i + run] == 0) ++run;
      // i already stands after the zero, so i - 1 reports that zero as the first byte not fully
      // coded.
      if (EncodeArithmeticValue(&auxModels_[kRunModel], int32_t(run)) != 0) return i - 1;
      i += run;
    }
    currentModel_ = &models_[b];
  }
  return count;
}

uint32_t ZAFTUEncodeContext::EncodeArithmeticWords(const int16_t* values, uint32_t count) {
  if (models_ == nullptr) return 0;
  uint32_t i = 0;
  while (i < count) {
    int32_t v = values[i];
    // The symbol and the next model must match DecodeArithmeticWords: -3 is coded as 0xFD and
    // selects models_[253].
    if (v >= -128 && v <= 127) {
      if (EncodeArithmeticValue(currentModel_, v & 0xFF) != 0) return i;
      currentModel_ = &models_[v & 0xFF];
    } else {
      if ((EncodeArithmeticValue(currentModel_, FrequencyModel::kEscape) |
           EncodeArithmeticValue(&auxModels_[kHighByteModel], (v >> 8) & 0xFF) |
           EncodeArithmeticValue(&auxModels_[kLowByteModel], v & 0xFF)) != 0) {
        return i;
      }
      currentModel_ = &models_[256];
    }
    ++i;
    if (v == 0) {
      uint32_t run = 0;
      while (i + run < count && run < 255 && values[i + run] == 0) ++run;
      if (EncodeArithmeticValue(&auxModels_[kRunModel], int32_t(run)) != 0) return i - 1;
      i += run;
    }
  }
  return count;
}
