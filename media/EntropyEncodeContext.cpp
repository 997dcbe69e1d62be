/*
 * Packs codes of varying length into a bit register, most significant bit first, and moves each
 * completed 32-bit word into the output buffer. A full buffer goes through WriteNextData to the
 * attached file or to the attached context's EncodeBytes, which codes it with that context's own
 * code. Attach a destination before the buffer fills, and end with FinishCode, since the
 * destructor hands on neither held bits nor buffered words.
 */
#include "media/EntropyEncodeContext.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/Trace.h"
#include "media/ContextModelStore.h"
#include "media/FrequencyModel.h"
#include "media/HuffmanTree.h"

UVO_IMPLEMENT_CLASS(ZAFTUEncodeContext, UVOObject)

namespace {

// StoreWord fills the buffer in steps of four bytes, so 5 becomes 8. Larger sizes stop at
// 0xFFFFFFFC, where adding 3 would wrap round to 0.
uint32_t RoundBufferSize(uint32_t size) {
  if (size < 4) return 4;
  return size > 0xFFFFFFFCu ? 0xFFFFFFFCu : (size + 3) & ~3u;
}

void StoreBigEndian(uint8_t* p, uint32_t word) {
  p[0] = uint8_t(word >> 24);
  p[1] = uint8_t(word >> 16);
  p[2] = uint8_t(word >> 8);
  p[3] = uint8_t(word);
}

// Gives floor(log2 n), so 5 gives 2. Setting the lowest bit keeps __builtin_clz defined for 0.
int32_t GammaExponent(uint32_t n) { return 31 - __builtin_clz(n | 1); }

}  // namespace

ZAFTUEncodeContext::ZAFTUEncodeContext(uint32_t bufferSize) : bufferSize_(RoundBufferSize(bufferSize)) {
  outputBuffer_ = static_cast<uint8_t*>(GlobalAllocate(bufferSize_));
  if (outputBuffer_ == nullptr) bufferSize_ = 0;
}

ZAFTUEncodeContext::~ZAFTUEncodeContext() {
  GlobalFree(outputBuffer_);
  GlobalFree(huffmanTrees_);
  FreeModelBlock(models_);
  FreeModelBlock(auxModels_);
  FreeModelBlock(store_);
  delete cipherBuffer_;
}

void ZAFTUEncodeContext::AttachOutputFile(UVOFileObject* file) {
  outputFile_ = file;
  outputContext_ = nullptr;
}

// Each link is checked as it is made, so chains stay free of loops and this walk ends at a null.
void ZAFTUEncodeContext::AttachOutputContext(ZAFTUEncodeContext* context) {
  outputFile_ = nullptr;
  outputContext_ = context;
  // A chain that leads back here would write for ever: such a destination is refused.
  for (ZAFTUEncodeContext* c = context; c != nullptr; c = c->outputContext_) {
    if (c == this) {
      outputContext_ = nullptr;
      break;
    }
  }
}

uint32_t ZAFTUEncodeContext::WriteNextData(const void* buffer, uint32_t count) {
  if (outputFile_ != nullptr) return outputFile_->Write(buffer, count);
  if (outputContext_ != nullptr) return outputContext_->EncodeBytes(buffer, count);
  TraceMessage("警告：WriteNextData 関数がオーバーライドされていません。\n");
  return 0;
}

void ZAFTUEncodeContext::SetCipherBuffer(UVOObject* buffer) {
  if (buffer != cipherBuffer_) delete cipherBuffer_;
  cipherBuffer_ = buffer;
}

int32_t ZAFTUEncodeContext::StoreWord(uint32_t word) {
  if (bufferSize_ == 0) return 1;
  StoreBigEndian(outputBuffer_ + writePosition_, word);
  writePosition_ += 4;
  // Between calls the position stays below the size and both are multiples of 4, so StoreWord and
  // FlushBits can write a word without a space check.
  if (writePosition_ < bufferSize_) return 0;
  uint32_t accepted = WriteNextData(outputBuffer_, writePosition_);
  // The buffer is emptied either way, so that writing never passes its end.
  bool whole = accepted >= writePosition_;
  writePosition_ = 0;
  return whole ? 0 : 1;
}

int32_t ZAFTUEncodeContext::PutBits(uint32_t bits, int32_t n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  uint32_t top = n == 32 ? bits : bits >> (32 - n);
  int32_t total = bitCount_ + n;
  if (total < 32) {
    bitRegister_ = bitRegister_ << n | top;
    bitCount_ = total;
    return 0;
  }
  // The total is 32 to 63 here, so 64 bits hold it. With 30 bits held and 5 added, rest is 3: the
  // upper 32 bits leave as a word and the lower 3 stay.
  uint64_t acc = uint64_t(bitRegister_) << n | top;
  int32_t rest = total - 32;
  uint32_t word = uint32_t(acc >> rest);
  bitRegister_ = rest != 0 ? uint32_t(acc) & ((1u << rest) - 1) : 0;
  bitCount_ = rest;
  return StoreWord(word);
}

int32_t ZAFTUEncodeContext::PutRepeatedBits(bool one, uint32_t n) {
  int32_t failed = 0;
  uint32_t pattern = one ? 0xFFFFFFFFu : 0;
  while (n > 0) {
    int32_t take = n > 32 ? 32 : int32_t(n);
    failed |= PutBits(pattern, take);
    n -= uint32_t(take);
  }
  return failed;
}

int32_t ZAFTUEncodeContext::FlushBits() {
  if (bufferSize_ == 0) return 1;
  // The shift pads with zeros on the right: held bits 101 become the word 0xA0000000.
  if (bitCount_ > 0) {
    StoreBigEndian(outputBuffer_ + writePosition_, bitRegister_ << (32 - bitCount_));
    writePosition_ += 4;
    bitCount_ = 0;
    bitRegister_ = 0;
  }
  uint32_t handed = writePosition_;
  uint32_t accepted = WriteNextData(outputBuffer_, handed);
  writePosition_ = 0;
  return accepted >= handed ? 0 : 1;
}

int32_t ZAFTUEncodeContext::GammaCodeLength(uint32_t n) { return 2 * GammaExponent(n) + 1; }

// For n above 1 a 1 bit opens the code; each bit of r then follows, highest first, with a 1 after
// it if more come and a 0 after the last. For 5, k is 2 and r is 1, giving 10110; n = 1 is the
// single bit 0.
int32_t ZAFTUEncodeContext::PutGammaCode(uint32_t n) {
  if (n == 0) return 1;  // no code for 0
  int32_t k = GammaExponent(n);
  uint32_t r = n - (1u << k);
  // At k = 15 the code has 31 bits and fits one PutBits call; k = 16 would need 33.
  if (k <= 15) {
    uint32_t code = 1;
    for (int32_t i = k - 1; i >= 0; --i) code = code << 2 | ((r >> i) & 1) << 1 | (i > 0 ? 1 : 0);
    if (k == 0) code = 0;
    int32_t length = 2 * k + 1;
    return PutBits(code << (32 - length), length);
  }
  int32_t failed = PutBits(0x80000000u, 1);
  for (int32_t i = k - 1; i >= 0; --i) {
    uint32_t pair = ((r >> i) & 1) << 1 | (i > 0 ? 1 : 0);
    failed |= PutBits(pair << 30, 2);
  }
  return failed;
}

void ZAFTUEncodeContext::SelectGammaEncoder() {
  encoder_ = GammaEncoder;
  finisher_ = FlushStep;
}

// The first bit tells whether the first run is non-zero. Runs then alternate, so their lengths
// suffice to tell them apart. The bytes 0, 0, 5 take 1 + 3 + 1 + 6 = 11 bits. A result below count
// means the output failed.
uint32_t ZAFTUEncodeContext::EncodeGammaBytes(const void* bytes, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (PutBits(count > 0 && in[0] != 0 ? 0x80000000u : 0, 1) != 0) return 0;
  uint32_t i = 0;
  while (i < count) {
    bool zero = in[i] == 0;
    uint32_t j = i;
    while (j < count && (in[j] == 0) == zero) ++j;
    if (PutGammaCode(j - i) != 0) return i;
    if (!zero) {
      for (; i < j; ++i) {
        bool negative = in[i] >= 128;
        uint32_t magnitude = negative ? 256u - in[i] : in[i];
        if ((PutBits(negative ? 0x80000000u : 0, 1) | PutGammaCode(magnitude)) != 0) return i;
      }
    }
    i = j;
  }
  return count;
}

// Follows the same runs as EncodeGammaBytes, so a change of format must be made in both.
uint32_t ZAFTUEncodeContext::EstimateGammaBytes(const void* bytes, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  uint64_t bits = 1;
  uint32_t i = 0;
  while (i < count) {
    bool zero = in[i] == 0;
    uint32_t j = i;
    while (j < count && (in[j] == 0) == zero) ++j;
    bits += uint32_t(GammaCodeLength(j - i));
    if (!zero) {
      for (; i < j; ++i) {
        uint32_t magnitude = in[i] >= 128 ? 256u - in[i] : in[i];
        bits += 1 + uint32_t(GammaCodeLength(magnitude));
      }
    }
    i = j;
  }
  return bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bits);
}
