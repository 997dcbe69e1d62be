#include "media/EntropyDecodeContext.h"

#include <algorithm>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/Trace.h"
#include "media/ContextModelStore.h"
#include "media/FrequencyModel.h"
#include "media/HuffmanTree.h"

UVO_IMPLEMENT_CLASS(ZAFTUDecodeContext, UVOObject)

namespace {

uint32_t RoundBufferSize(uint32_t size) {
  if (size < 4) return 4;
  return size > 0xFFFFFFFCu ? 0xFFFFFFFCu : (size + 3) & ~3u;
}

}  // namespace

ZAFTUDecodeContext::ZAFTUDecodeContext(uint32_t bufferSize) : bufferSize_(RoundBufferSize(bufferSize)) {
  // The buffer is allocated with the rounded size, since every refill asks for that many bytes.
  inputBuffer_ = static_cast<uint8_t*>(GlobalAllocate(bufferSize_));
  if (inputBuffer_ == nullptr) bufferSize_ = 0;
  readPointer_ = inputBuffer_;
}

ZAFTUDecodeContext::~ZAFTUDecodeContext() {
  GlobalFree(inputBuffer_);
  GlobalFree(huffmanTrees_);
  FreeModelBlock(models_);
  FreeModelBlock(auxModels_);
  FreeModelBlock(store_);
  delete cipherBuffer_;
}

ContextModelStore* ZAFTUDecodeContext::TakeContextModelStore() {
  ContextModelStore* store = store_;
  store_ = nullptr;
  return store;
}

void ZAFTUDecodeContext::GiveContextModelStore(ContextModelStore* store) {
  if (store_ == nullptr) {
    store_ = store;
  } else {
    FreeContextModelStore(store);
  }
}

void ZAFTUDecodeContext::FreeContextModelStore(ContextModelStore* store) { FreeModelBlock(store); }

void ZAFTUDecodeContext::AttachInputFile(UVOFileObject* file) {
  inputFile_ = file;
  inputContext_ = nullptr;
}

void ZAFTUDecodeContext::AttachInputContext(ZAFTUDecodeContext* context) {
  inputFile_ = nullptr;
  inputContext_ = context;
  // A chain that leads back here would read for ever: such a source is refused.
  for (ZAFTUDecodeContext* c = context; c != nullptr; c = c->inputContext_) {
    if (c == this) {
      inputContext_ = nullptr;
      break;
    }
  }
}

uint32_t ZAFTUDecodeContext::ReadNextData(void* buffer, uint32_t size) {
  if (inputFile_ != nullptr) return inputFile_->Read(buffer, size);
  if (inputContext_ != nullptr) return inputContext_->DecodeBytes(buffer, size);
  TraceMessage("警告：ReadNextData 関数がオーバーライドされていません。\n");
  return 0;
}

void ZAFTUDecodeContext::ResetInput() {
  bitCount_ = 0;
  bitRegister_ = 0;
  bytesAvailable_ = 0;
  readPointer_ = inputBuffer_;
}

void ZAFTUDecodeContext::SetCipherBuffer(UVOObject* buffer) {
  if (buffer != cipherBuffer_) delete cipherBuffer_;
  cipherBuffer_ = buffer;
}

bool ZAFTUDecodeContext::Refill() {
  if (bytesAvailable_ <= 0) {
    if (bufferSize_ == 0) return false;
    uint32_t got = ReadNextData(inputBuffer_, bufferSize_);
    if (got == 0) return false;
    got = std::min(got, bufferSize_);  // a source never delivers more than it was asked for
    uint32_t padded = (got + 3) & ~3u;
    std::memset(inputBuffer_ + got, 0, padded - got);
    bytesAvailable_ = int32_t(padded);
    readPointer_ = inputBuffer_;
  }
  const uint8_t* p = readPointer_;
  if (bytesAvailable_ >= 4) {
    bitRegister_ = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    readPointer_ += 4;
    bytesAvailable_ -= 4;
  } else {
    // Whole bytes were taken out of the buffer: the rest of the word is padding.
    uint32_t word = 0;
    for (int32_t i = 0; i < 4; ++i) word = word << 8 | (i < bytesAvailable_ ? p[i] : 0);
    bitRegister_ = word;
    readPointer_ += bytesAvailable_;
    bytesAvailable_ = 0;
  }
  bitCount_ = 32;
  return true;
}

bool ZAFTUDecodeContext::TakeBitsSlow(int32_t n, uint32_t* bits) {
  uint32_t result = 0;
  while (n > 0) {
    if (bitCount_ == 0 && !Refill()) return false;
    int32_t take = std::min(n, bitCount_);
    uint32_t part = take == 32 ? bitRegister_ : bitRegister_ >> (32 - take);
    bitRegister_ = take == 32 ? 0 : bitRegister_ << take;
    bitCount_ -= take;
    result = take == 32 ? part : (result << take) | part;
    n -= take;
  }
  *bits = result;
  return true;
}

int32_t ZAFTUDecodeContext::GetBit() {
  if (bitCount_ == 0 && !Refill()) return 1;
  int32_t bit = int32_t(bitRegister_ >> 31);
  bitRegister_ <<= 1;
  --bitCount_;
  return -bit;
}

uint32_t ZAFTUDecodeContext::GetBits(int32_t n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  uint32_t bits;
  return TakeBits(n, &bits) ? bits : 0;
}

bool ZAFTUDecodeContext::TakeGamma(uint32_t* value) {
  uint32_t bit;
  if (!TakeBits(1, &bit)) return false;
  if (bit == 0) {
    *value = 1;
    return true;
  }
  uint32_t v = 0;
  uint32_t base = 2;
  for (;;) {
    uint32_t pair;  // a value bit and its flag
    if (!TakeBits(2, &pair)) return false;
    v = v << 1 | pair >> 1;
    if ((pair & 1) == 0) break;
    // More than 31 value bits give no 32-bit value: the stream is corrupt.
    if (base == 0x80000000u) return false;
    base <<= 1;
  }
  *value = base + v;
  return true;
}

int32_t ZAFTUDecodeContext::GetGammaCode() {
  uint32_t value;
  return TakeGamma(&value) && value <= 0x7FFFFFFFu ? int32_t(value) : -1;
}

uint32_t ZAFTUDecodeContext::ReadInputBytes(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t produced = 0;
  while (produced < count && bitCount_ >= 8) {
    out[produced++] = uint8_t(bitRegister_ >> 24);
    bitRegister_ <<= 8;
    bitCount_ -= 8;
  }
  while (produced < count) {
    if (bytesAvailable_ <= 0) {
      if (bufferSize_ == 0) break;
      uint32_t got = std::min(ReadNextData(inputBuffer_, bufferSize_), bufferSize_);
      if (got == 0) break;
      uint32_t padded = (got + 3) & ~3u;
      std::memset(inputBuffer_ + got, 0, padded - got);
      bytesAvailable_ = int32_t(padded);
      readPointer_ = inputBuffer_;
    }
    uint32_t take = std::min(count - produced, uint32_t(bytesAvailable_));
    std::memcpy(out + produced, readPointer_, take);
    readPointer_ += take;
    bytesAvailable_ -= int32_t(take);
    produced += take;
  }
  return produced;
}

void ZAFTUDecodeContext::SelectGammaDecoder() { decoder_ = GammaDecoder; }

void ZAFTUDecodeContext::BeginGammaRuns() {
  int32_t bit = GetBit();
  zeroFlag_ = bit == 1 ? 0 : bit;
  runLength_ = 0;
}

uint32_t ZAFTUDecodeContext::DecodeGammaBytes(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t produced = 0;
  if (count == 0) return 0;
  uint32_t g;
  if (runLength_ == 0) {
    // An exhausted run length ends the decode; it is never taken as a length.
    if (!TakeGamma(&g)) return 0;
    runLength_ = g;
  }
  for (;;) {
    uint32_t m = std::min(count - produced, runLength_);
    if (zeroFlag_ == 0) {
      std::memset(out + produced, 0, m);
      produced += m;
      runLength_ -= m;
    } else {
      for (uint32_t i = 0; i < m; ++i) {
        uint32_t sign;
        if (!TakeBits(1, &sign) || !TakeGamma(&g)) return produced;
        out[produced++] = uint8_t(sign ? 0u - g : g);
        --runLength_;
      }
    }
    if (produced == count) {
      if (runLength_ == 0) zeroFlag_ = ~zeroFlag_;
      return produced;
    }
    zeroFlag_ = ~zeroFlag_;
    if (!TakeGamma(&g)) return produced;
    runLength_ = g;
  }
}
