// The reading half of the entropy coder. It buffers coded input pulled from a file object or from
// another decode context and hands it out bit by bit, most significant bit first, in 32-bit
// big-endian words (a delivery whose length is not a multiple of 4 is padded with zero bytes). It
// carries the state of the selected code: gamma run lengths, the adaptive Huffman code, the
// arithmetic code or the context-model code; DecodeBytes runs the selected one.
#pragma once
#include <cstdint>

#include "base/FileObject.h"
#include "base/Object.h"
#include "media/FrequencyModel.h"

struct HuffmanTree;
struct ContextModelStore;

class ZAFTUDecodeContext : public UVOObject {
  UVO_DECLARE_CLASS(ZAFTUDecodeContext)

 public:
  // The decoder of a code: fills the buffer with up to count bytes, returns the number produced.
  using SymbolDecoder = uint32_t (*)(ZAFTUDecodeContext& context, void* buffer, uint32_t count);

  static constexpr int32_t kHuffmanExhausted = 0x7FFFFFFF;
  static constexpr int32_t kHuffmanTrees = 257;
  static constexpr int32_t kRunTree = 256;
  static constexpr int32_t kArithmeticModels = 257;
  // Auxiliary models: of the arithmetic code (low byte, high byte, run) and of the context-model code
  // (repeat kind, match length, run length).
  static constexpr int32_t kLowByteModel = 0, kHighByteModel = 1, kRunModel = 2;
  static constexpr int32_t kRepeatKindModel = 0, kMatchLengthModel = 1, kRunLengthModel = 2;

  // The buffer size is rounded up to a multiple of 4 (at least 4).
  explicit ZAFTUDecodeContext(uint32_t bufferSize);
  ZAFTUDecodeContext(const ZAFTUDecodeContext&) = delete;
  ZAFTUDecodeContext& operator=(const ZAFTUDecodeContext&) = delete;
  ~ZAFTUDecodeContext() override;

  // Input from the file's Read; a chained context is detached. Neither is owned.
  void AttachInputFile(UVOFileObject* file);
  // Input from the other context's DecodeBytes; a file is detached. A chain back to this context is
  // refused (no input).
  void AttachInputContext(ZAFTUDecodeContext* context);
  // Delivers up to size bytes of coded input; 0 when none is left.
  virtual uint32_t ReadNextData(void* buffer, uint32_t size);
  // Drops the unread bits and buffered bytes: the next read starts on a fresh word of the source.
  void ResetInput();

  // 0 for a 0 bit, -1 for a 1 bit, 1 when the input is exhausted.
  int32_t GetBit();
  // The next n bits (1..32), first bit most significant; 0 when the input is exhausted.
  uint32_t GetBits(int32_t n);
  // The gamma-coded integer (>= 1); -1 when the input is exhausted or the value needs 32 bits.
  int32_t GetGammaCode();
  // Whole bytes from the input buffer (the bit register must be empty), refilled as needed.
  uint32_t ReadInputBytes(void* buffer, uint32_t count);

  void SelectGammaDecoder();
  // Reads the zero flag of a gamma run-length block and starts its first run.
  void BeginGammaRuns();
  uint32_t DecodeGammaBytes(void* buffer, uint32_t count);

  uint32_t DecodeBytes(void* buffer, uint32_t count) { return decoder_(*this, buffer, count); }
  // Installs the decoder of a code defined elsewhere (the archive cipher).
  void SelectSymbolDecoder(SymbolDecoder decoder) { decoder_ = decoder; }

  // Adaptive Huffman code. The preparing operations return 0, or 1 when their tables cannot be had.
  int32_t PrepareHuffmanDecoder(int32_t adaptive);
  // The symbol, or 0x7FFFFFFF when the input is exhausted.
  int32_t DecodeHuffmanSymbol(HuffmanTree* tree);
  // The same with a new value sent as a gamma code after the escape.
  int32_t DecodeHuffmanSymbolWithGammaEscape(HuffmanTree* tree);
  uint32_t DecodeHuffmanBytes(void* buffer, uint32_t count);
  // Tree 0-256 of the prepared set (null before preparing); trees 1-255 are tree 0 when not adaptive.
  HuffmanTree* GetHuffmanTree(int32_t index) const;
  int32_t GetHuffmanAdaptivity() const { return huffmanAdaptive_; }
  void SetHuffmanAdaptivity(int32_t adaptive) { huffmanAdaptive_ = adaptive; }

  // Arithmetic code.
  int32_t PrepareArithmeticDecoder();
  // Run length 0, a fresh 32-bit code window, range 0xFFFF; the models are kept.
  void RestartArithmeticDecoder();
  // The entry index of the next symbol, without updating the model; -1 on exhausted input, a
  // corrupt code or a zero range. After a failure every further call fails until a restart.
  int32_t DecodeArithmeticIndex(FrequencyModel* model);
  // The same with the code register and the range held by the caller (a byte code keeps them in
  // registers across its loop and stores them back at its end); they change only on success.
  int32_t DecodeArithmeticIndex(FrequencyModel* model, uint32_t& code, uint32_t& range);

  // A copy of the bit reader held by a byte code across its loop: the bits are read straight from the
  // input buffer at a bit position, so that a symbol neither tops up a register nor waits on a refill.
  // It is used only while the buffer holds a whole word past the position; Store gives the bits and
  // the buffer back to the context exactly as the one-word reader would hold them at that point.
  struct BitWindow {
    const uint8_t* start;  // where the word the reader held (or was about to load) at Load begins
    uint32_t position;     // the next bit, counted from start
    uint32_t end;          // the bits from start to the end of the buffered input; 0 when not usable
    // Whether the one-word reader would hold a word loaded for the last symbol that took no bits
    // from it (it refills at the start of a symbol when empty), rather than none, at a word's end.
    bool whole;
    void Load(const ZAFTUDecodeContext& c);
    void Store(ZAFTUDecodeContext& c) const;
    bool Usable() const { return position + 32 <= end; }
  };
  // DecodeArithmeticIndex through a window, which must be usable, after no failed decode.
  int32_t DecodeArithmeticIndex(FrequencyModel* model, uint32_t& code, uint32_t& range, BitWindow& window);
  // The next symbol after updating its entry; -1 on failure.
  int32_t DecodeArithmeticSymbol(FrequencyModel* model);
  uint32_t DecodeArithmeticBytes(void* buffer, uint32_t count);
  uint32_t DecodeArithmeticWords(int16_t* buffer, uint32_t count);
  FrequencyModel* GetFrequencyModel(int32_t index) const;  // 0-256, null before preparing
  FrequencyModel* GetAuxiliaryModel(int32_t index) const;  // 0-2
  uint32_t GetOverrunCount() const { return overrunCount_; }

  // Context-model code ("zaftu_code").
  int32_t PrepareToDecodeZAFTUCode();
  // Bytes produced; 0 once the end mark has been read. A short count on exhausted or corrupt input.
  uint32_t DecodeZAFTUCodeBytes(void* buffer, uint32_t count);
  const ContextModelStore* GetContextModelStore() const { return store_; }
  // Hands the store over (null when there is none); the caller owns it and frees it with
  // FreeContextModelStore, or gives it to a context that has no store yet, whose next preparing
  // resets it instead of allocating one. Given to a context that has one, it is freed.
  ContextModelStore* TakeContextModelStore();
  void GiveContextModelStore(ContextModelStore* store);
  static void FreeContextModelStore(ContextModelStore* store);

  // State slots of the archive cipher: its buffer (owned, deleted with the context) and the index of
  // the next byte of its output block.
  UVOObject* GetCipherBuffer() const { return cipherBuffer_; }
  void SetCipherBuffer(UVOObject* buffer);
  int32_t& CipherByteIndex() { return cipherByteIndex_; }

 private:
  static uint32_t DecodeNothing(ZAFTUDecodeContext&, void*, uint32_t) { return 0; }
  static uint32_t GammaDecoder(ZAFTUDecodeContext& c, void* b, uint32_t n) { return c.DecodeGammaBytes(b, n); }
  static uint32_t HuffmanDecoder(ZAFTUDecodeContext& c, void* b, uint32_t n) { return c.DecodeHuffmanBytes(b, n); }
  static uint32_t ArithmeticDecoder(ZAFTUDecodeContext& c, void* b, uint32_t n) { return c.DecodeArithmeticBytes(b, n); }
  static uint32_t ZaftuDecoder(ZAFTUDecodeContext& c, void* b, uint32_t n) { return c.DecodeZAFTUCodeBytes(b, n); }

  // Loads the next word into the empty bit register; false when the input is exhausted.
  bool Refill();
  // n (1..32) bits into *bits; false when the input ran out.
  bool TakeBits(int32_t n, uint32_t* bits) {
    if (n <= bitCount_) {
      *bits = n == 32 ? bitRegister_ : bitRegister_ >> (32 - n);
      bitRegister_ = n == 32 ? 0 : bitRegister_ << n;
      bitCount_ -= n;
      return true;
    }
    return TakeBitsSlow(n, bits);
  }
  bool TakeBitsSlow(int32_t n, uint32_t* bits);
  struct RegisterBits;
  struct WindowBits;
  struct GammaBits;
  template <class Bits>
  __attribute__((always_inline)) int32_t DecodeIndexWith(FrequencyModel* model, uint32_t& code, uint32_t& range,
                                                         Bits& source);
  bool TakeGamma(uint32_t* value);
  int32_t DecodeHuffmanLeaf(HuffmanTree* tree, bool gammaEscape);
  bool AllocateModels();
  int32_t DecodeArithmeticRaw(FrequencyModel* model);

  int32_t bitCount_ = 0;
  uint32_t bitRegister_ = 0;
  uint32_t bufferSize_;
  int32_t bytesAvailable_ = 0;
  uint8_t* inputBuffer_ = nullptr;
  const uint8_t* readPointer_ = nullptr;
  UVOFileObject* inputFile_ = nullptr;
  ZAFTUDecodeContext* inputContext_ = nullptr;
  SymbolDecoder decoder_ = DecodeNothing;
  int32_t zeroFlag_ = 0;
  uint32_t runLength_ = 0;
  int32_t huffmanAdaptive_ = 0;
  HuffmanTree* currentTree_ = nullptr;
  HuffmanTree* huffmanTrees_ = nullptr;  // 257 trees in one block
  HuffmanTree* treeTable_[kHuffmanTrees] = {};
  uint32_t code_ = 0;
  uint32_t range_ = 0;
  uint32_t overrunCount_ = 0;
  bool arithmeticFailed_ = false;
  ContextModelStore* store_ = nullptr;
  int32_t repeatCount_ = 0;
  int32_t repeatPosition_ = 0;
  FrequencyModel* auxModels_ = nullptr;  // 3
  FrequencyModel* currentModel_ = nullptr;
  FrequencyModel* models_ = nullptr;  // 257
  int32_t endFlag_ = 0;
  UVOObject* cipherBuffer_ = nullptr;
  int32_t cipherByteIndex_ = 0;
};

inline __attribute__((always_inline)) int32_t ZAFTUDecodeContext::DecodeArithmeticIndex(FrequencyModel* model) {
  return DecodeArithmeticIndex(model, code_, range_);
}

inline void ZAFTUDecodeContext::BitWindow::Load(const ZAFTUDecodeContext& c) {
  const uint32_t n = uint32_t(c.bitCount_);
  whole = n != 0;
  end = 0;
  if (c.bytesAvailable_ <= 0 || c.bytesAvailable_ > 0x0FFFFFFF) {
    start = c.readPointer_;
    position = 0;
    return;
  }
  // Bits still held come from the word in front of the read pointer, which the buffer still holds
  // unless the register was loaded otherwise (then the window waits until the reader takes a new one).
  start = c.readPointer_;
  position = 0;
  if (n != 0) {
    if (n > 32 || c.readPointer_ - c.inputBuffer_ < 4) return;
    start -= 4;
    position = 32 - n;
    const uint8_t* p = start;
    const uint32_t word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if ((word << position) != c.bitRegister_) return;
  }
  end = uint32_t(c.readPointer_ + c.bytesAvailable_ - start) * 8;
}

inline void ZAFTUDecodeContext::BitWindow::Store(ZAFTUDecodeContext& c) const {
  if (end == 0) return;  // never used
  // Words before the position's are used up; the one-word reader holds the position's word unless
  // the position is on its first bit, where it holds the word only when it was loaded for a symbol
  // that took nothing (or held as a whole at Load).
  const uint32_t taken = position & 31;
  const bool held = taken != 0 || whole;
  const uint8_t* word = start + (position >> 5) * 4;
  const uint8_t* limit = start + end / 8;
  if (held) {
    const uint32_t bits = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
    c.bitRegister_ = bits << taken;
    c.bitCount_ = int32_t(32 - taken);
    c.readPointer_ = word + 4;
  } else {
    c.bitRegister_ = 0;
    c.bitCount_ = 0;
    c.readPointer_ = word;
  }
  c.bytesAvailable_ = int32_t(limit - c.readPointer_);
}

// The bit reader of the context itself, as DecodeArithmeticIndex uses it: a word is loaded when the
// register is empty at the start of a symbol, and the renormalisation takes what it needs.
struct ZAFTUDecodeContext::RegisterBits {
  static constexpr bool kAfterFailure = true;  // whether a decode may follow a failed one
  ZAFTUDecodeContext& c;
  void Start() {
    // Running dry here is no failure yet: the last symbol of a stream may need no new bits.
    if (c.bitCount_ == 0) c.Refill();
  }
  // s (0..15) bits; false when the input ran out.
  bool Take(int32_t s, uint32_t* bits) {
    if (s <= c.bitCount_) {
      // None when the range kept its top bit, which the 64-bit shift allows without a branch.
      const uint64_t shifted = uint64_t(c.bitRegister_) << s;
      *bits = uint32_t(shifted >> 32);
      c.bitRegister_ = uint32_t(shifted);
      c.bitCount_ -= s;
      return true;
    }
    return c.TakeBitsSlow(s, bits);
  }
};

struct ZAFTUDecodeContext::WindowBits {
  // A byte code holds a window only while nothing failed: it breaks off at the first failure.
  static constexpr bool kAfterFailure = false;
  BitWindow& w;
  void Start() {}
  // The window holds a whole word past the position, which covers the 15 bits from any bit of its
  // first byte: never runs out.
  bool Take(int32_t s, uint32_t* bits) {
    const uint8_t* p = w.start + (w.position >> 3);
    const uint32_t word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    *bits = ((word << (w.position & 7)) >> 17) >> (15 - s);
    w.position += uint32_t(s);
    w.whole = s == 0;
    return true;
  }
};

inline __attribute__((always_inline)) int32_t ZAFTUDecodeContext::DecodeArithmeticIndex(FrequencyModel* model,
                                                                                      uint32_t& codeRegister,
                                                                                      uint32_t& rangeRegister) {
  RegisterBits bits{*this};
  return DecodeIndexWith(model, codeRegister, rangeRegister, bits);
}

inline __attribute__((always_inline)) int32_t ZAFTUDecodeContext::DecodeArithmeticIndex(FrequencyModel* model,
                                                                                      uint32_t& codeRegister,
                                                                                      uint32_t& rangeRegister,
                                                                                      BitWindow& window) {
  WindowBits bits{window};
  return DecodeIndexWith(model, codeRegister, rangeRegister, bits);
}

// Decoding one symbol's entry, inline in the byte codes that run it for every byte.
template <class Bits>
inline __attribute__((always_inline)) int32_t ZAFTUDecodeContext::DecodeIndexWith(FrequencyModel* model,
                                                                                uint32_t& codeRegister,
                                                                                uint32_t& rangeRegister,
                                                                                Bits& source) {
  if (Bits::kAfterFailure && arithmeticFailed_) return -1;
  const uint32_t range = rangeRegister;
  const uint32_t held = codeRegister;
  const uint32_t total = model->total;
  // A code at or above the range (a zero range included) comes only from a corrupt stream; it would
  // also break the product, as would a total of 0 or above kLargestTotal. (A model with no slot in use
  // fails after the search.)
  if (held >= range || total - 1 >= FrequencyModel::kLargestTotal) {
    arithmeticFailed_ = true;
    return -1;
  }
  source.Start();
  // code < range <= 0xFFFF and total < 2^14: the product stays below 2^30. The symbol's slot is the
  // first whose running sum exceeds q = code x total / range, that is whose running sum times the
  // range exceeds code x total. Most symbols lie in the first four slots, which are compared so
  // without waiting for the quotient; the rest are searched by whole blocks from q. Slots of a small
  // model past its count hold no negative frequency, so their running sums never fall below the
  // total and none of them is taken here.
  const uint64_t scaled = uint64_t(held) * total;
  const FrequencyModel::Entry* e = model->entries;
  const uint64_t r = range;
  const uint64_t f0 = e[0].frequency, f1 = e[1].frequency, f2 = e[2].frequency, f3 = e[3].frequency;
  const uint64_t r1 = f0 * r, r2 = (f0 + f1) * r, r3 = (f0 + f1 + f2) * r, r4 = (f0 + f1 + f2 + f3) * r;
  // The symbol's slot i, and range x (the frequencies in front of it) and range x its frequency.
  // For a slot in use both are at most total x range, below 2^30.
  uint32_t i, front, own, lower;
  // The lower end rounds up: ceil(range x c / total), 0 for the first slot. Both dividends stay below
  // 2^31.
  auto lowerEnd = [model, total](uint32_t f) { return model->DivideByTotal(f + total - 1); };
  if (scaled < r4) {
    // The running sums grow, so the slots passed are a run from the first. The slot is taken by
    // branches that give it as a constant: once they are foreseen, its symbol (and with it the next
    // byte's context) is read without waiting for the products compared. The range products of the
    // running sums at both ends of the slot are among those just compared.
    if (scaled < r1) {
      i = 0, front = 0, own = uint32_t(r1), lower = 0;
    } else if (scaled < r2) {
      i = 1, front = uint32_t(r1), own = uint32_t(r2 - r1), lower = lowerEnd(front);
    } else if (scaled < r3) {
      i = 2, front = uint32_t(r2), own = uint32_t(r3 - r2), lower = lowerEnd(front);
    } else {
      i = 3, front = uint32_t(r3), own = uint32_t(r4 - r3), lower = lowerEnd(front);
    }
  } else {
    // The search: q < total, the sum of the frequencies in use, so it ends within them; over a
    // damaged model the stop entry ends it past them, which is a failure.
    uint32_t c = 0;
    i = model->FindCumulative(held * total / range, &c);
    front = c * range;
    own = e[i].frequency * range;
    lower = lowerEnd(front);
  }
  if (i >= model->count) {
    arithmeticFailed_ = true;
    return -1;
  }
  uint32_t newRange = model->DivideByTotal(own);
  if (newRange == 0 || lower > held) {
    arithmeticFailed_ = true;
    return -1;
  }
  uint32_t code = held - lower;
  // Renormalise: up to 15 bits move from the bit reader into the code.
  const int32_t s = __builtin_clz(newRange) - 16;
  uint32_t bits;
  if (!source.Take(s, &bits)) {
    overrunCount_ += 32;
    arithmeticFailed_ = true;
    return -1;
  }
  rangeRegister = newRange << s;
  codeRegister = code << s | bits;
  return int32_t(i);
}
