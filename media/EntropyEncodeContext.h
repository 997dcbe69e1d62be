// The writing half of the entropy coder. It packs bits into 32-bit big-endian words in an output
// buffer, hands full buffers to a file object or to another encode context, and carries the state of
// the selected code; EncodeBytes runs it and FinishCode ends it on a word boundary, handing every
// pending byte on.
#pragma once
#include <cstdint>

#include "base/FileObject.h"
#include "base/Object.h"

struct FrequencyModel;
struct HuffmanTree;
struct ContextModelStore;

class ZAFTUEncodeContext : public UVOObject {
  UVO_DECLARE_CLASS(ZAFTUEncodeContext)

 public:
  // The encoder of a code: consumes up to count bytes, returns the number consumed.
  using SymbolEncoder = uint32_t (*)(ZAFTUEncodeContext& context, const void* bytes, uint32_t count);
  // The ending of a code: 0, or 1 when the output was not accepted.
  using FinishingStep = int32_t (*)(ZAFTUEncodeContext& context);

  static constexpr int32_t kHuffmanTrees = 257;
  static constexpr int32_t kRunTree = 256;
  static constexpr int32_t kArithmeticModels = 257;
  static constexpr int32_t kLowByteModel = 0, kHighByteModel = 1, kRunModel = 2;
  static constexpr int32_t kRepeatKindModel = 0, kMatchLengthModel = 1, kRunLengthModel = 2;
  // Repeat options of the context-model code.
  static constexpr uint32_t kRepeatMatches = 1;
  static constexpr uint32_t kRepeatRuns = 2;

  // The buffer size is rounded up to a multiple of 4 (at least 4).
  explicit ZAFTUEncodeContext(uint32_t bufferSize);
  ZAFTUEncodeContext(const ZAFTUEncodeContext&) = delete;
  ZAFTUEncodeContext& operator=(const ZAFTUEncodeContext&) = delete;
  ~ZAFTUEncodeContext() override;

  void AttachOutputFile(UVOFileObject* file);
  // Full buffers go to the other context's EncodeBytes; a file is detached. A chain back to this
  // context is refused (no destination).
  void AttachOutputContext(ZAFTUEncodeContext* context);
  // Accepts coded bytes; returns how many were taken.
  virtual uint32_t WriteNextData(const void* buffer, uint32_t count);

  // Appends the n (0..32) most significant bits of the argument. 0, or 1 when a full buffer was not
  // accepted whole (its bytes are then dropped).
  int32_t PutBits(uint32_t bits, int32_t n);
  // Pads the held bits to a word and hands the buffer on; 1 when fewer bytes were accepted.
  int32_t FlushBits();
  static int32_t GammaCodeLength(uint32_t n);
  int32_t PutGammaCode(uint32_t n);

  void SelectGammaEncoder();
  // One complete gamma run-length block of the bytes.
  uint32_t EncodeGammaBytes(const void* bytes, uint32_t count);
  // The number of bits EncodeGammaBytes would write.
  static uint32_t EstimateGammaBytes(const void* bytes, uint32_t count);

  uint32_t EncodeBytes(const void* bytes, uint32_t count) { return encoder_(*this, bytes, count); }
  int32_t FinishCode() { return finisher_(*this); }
  // Installs the encoder and ending of a code defined elsewhere (the archive cipher).
  void SelectSymbolEncoder(SymbolEncoder encoder, FinishingStep finisher) {
    encoder_ = encoder;
    finisher_ = finisher;
  }

  // Adaptive Huffman code. The preparing operations return 0, or 1 when their tables cannot be had.
  int32_t PrepareHuffmanEncoder(int32_t adaptive);
  int32_t EncodeHuffmanSymbol(HuffmanTree* tree, uint8_t byte);
  // The gamma-escape form for values of 1 or more (up to 31 bits).
  int32_t EncodeHuffmanValue(HuffmanTree* tree, uint32_t value);
  uint32_t EncodeHuffmanBytes(const void* bytes, uint32_t count);
  HuffmanTree* GetHuffmanTree(int32_t index) const;
  int32_t GetHuffmanAdaptivity() const { return huffmanAdaptive_; }
  void SetHuffmanAdaptivity(int32_t adaptive) { huffmanAdaptive_ = adaptive; }

  // Arithmetic code.
  int32_t PrepareArithmeticEncoder();
  // Codes the entry (index, cumulative frequency of the entries before it), then updates it.
  int32_t EncodeArithmeticSymbol(FrequencyModel* model, uint32_t index, uint32_t cumulative);
  // Codes a symbol that the model holds.
  int32_t EncodeArithmeticValue(FrequencyModel* model, int32_t symbol);
  uint32_t EncodeArithmeticBytes(const void* bytes, uint32_t count);
  uint32_t EncodeArithmeticWords(const int16_t* values, uint32_t count);
  int32_t FinishArithmeticCode();
  FrequencyModel* GetFrequencyModel(int32_t index) const;
  FrequencyModel* GetAuxiliaryModel(int32_t index) const;

  // Context-model code ("zaftu_code"); options: kRepeatMatches, kRepeatRuns.
  int32_t PrepareToEncodeZAFTUCode(uint32_t repeatOptions);
  uint32_t EncodeZAFTUCodeBytes(const void* bytes, uint32_t count);
  int32_t EncodeZAFTUCodeEndMark();
  const ContextModelStore* GetContextModelStore() const { return store_; }

  // State slots of the archive cipher: its buffer (owned) and the count of bytes waiting.
  UVOObject* GetCipherBuffer() const { return cipherBuffer_; }
  void SetCipherBuffer(UVOObject* buffer);
  int32_t& CipherByteCount() { return cipherByteCount_; }

 private:
  static uint32_t EncodeNothing(ZAFTUEncodeContext&, const void*, uint32_t) { return 0; }
  static int32_t FlushStep(ZAFTUEncodeContext& c) { return c.FlushBits(); }
  static int32_t ArithmeticFinish(ZAFTUEncodeContext& c) { return c.FinishArithmeticCode(); }
  static uint32_t GammaEncoder(ZAFTUEncodeContext& c, const void* b, uint32_t n) { return c.EncodeGammaBytes(b, n); }
  static uint32_t HuffmanEncoder(ZAFTUEncodeContext& c, const void* b, uint32_t n) { return c.EncodeHuffmanBytes(b, n); }
  static uint32_t ArithmeticEncoder(ZAFTUEncodeContext& c, const void* b, uint32_t n) { return c.EncodeArithmeticBytes(b, n); }
  static uint32_t ZaftuEncoder(ZAFTUEncodeContext& c, const void* b, uint32_t n) { return c.EncodeZAFTUCodeBytes(b, n); }

  // Stores a full word and hands a full buffer on.
  int32_t StoreWord(uint32_t word);
  // n one bits (or zero bits).
  int32_t PutRepeatedBits(bool one, uint32_t n);
  int32_t WriteHuffmanLeaf(HuffmanTree* tree, int32_t node);
  void AdaptHuffmanLeaf(HuffmanTree* tree, int32_t node);
  bool AllocateModels();
  int32_t EncodeRange(const FrequencyModel* model, uint32_t cumulative, uint32_t frequency);
  int32_t EncodeLiteral(FrequencyModel* m, uint8_t s);

  int32_t bitCount_ = 0;
  uint32_t bitRegister_ = 0;
  uint32_t bufferSize_;
  uint32_t writePosition_ = 0;
  uint8_t* outputBuffer_ = nullptr;
  UVOFileObject* outputFile_ = nullptr;
  ZAFTUEncodeContext* outputContext_ = nullptr;
  SymbolEncoder encoder_ = EncodeNothing;
  FinishingStep finisher_ = FlushStep;
  int32_t huffmanAdaptive_ = 0;
  HuffmanTree* currentTree_ = nullptr;
  HuffmanTree* huffmanTrees_ = nullptr;
  HuffmanTree* treeTable_[kHuffmanTrees] = {};
  uint32_t low_ = 0;
  uint32_t range_ = 0;
  uint32_t delay_ = 0;
  int32_t pending_ = -1;
  ContextModelStore* store_ = nullptr;
  uint32_t repeatOptions_ = 0;
  FrequencyModel* auxModels_ = nullptr;
  FrequencyModel* currentModel_ = nullptr;
  FrequencyModel* models_ = nullptr;
  UVOObject* cipherBuffer_ = nullptr;
  int32_t cipherByteCount_ = 0;
};
