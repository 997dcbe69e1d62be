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

namespace {

// The gamma code: "0" is 1; else "1" and pairs of a value bit and a flag, the flags 1 but the last:
// the value is 2^k plus the k value bits. A byte symbol is a sign bit and the gamma code of its size.

// The next 64 bits from bit `position` on, first bit most significant; the top 57 at least are input
// bits (the window must hold 64 bits from the position).
inline uint64_t PeekBits(const uint8_t* start, uint32_t position) {
  uint64_t word;
  std::memcpy(&word, start + (position >> 3), 8);
  return __builtin_bswap64(word) << (position & 7);
}

// The longest gamma code read from peeked bits: 27 pairs, which leave the sign bit in front of it
// within the 57 bits of a peek. Longer codes, and the over-long ones among them, are left to the bit
// reader.
constexpr uint32_t kLongestPeekedPairs = 27;

// The gamma code at the top of bits (at least 56 of them input): its value and its length; false when
// it has more pairs than kLongestPeekedPairs.
inline bool GammaFromBits(uint64_t bits, uint32_t* value, uint32_t* length) {
  if (int64_t(bits) >= 0) {
    *value = 1;
    *length = 1;
    return true;
  }
  const uint64_t pairs = bits << 1;
  // The flags stand at the even bit numbers below the value bits; the first 0 among them ends the code.
  const uint64_t stops = ~pairs & 0x5555555555555555ull;
  if (stops == 0) return false;
  const uint32_t k = (uint32_t(__builtin_clzll(stops)) + 1) / 2;
  if (k > kLongestPeekedPairs) return false;
  // The value bits, moved together: bit 2m goes to bit m, the first value bit to bit 31.
  uint64_t v = (pairs >> 1) & 0x5555555555555555ull;
  v = (v | v >> 1) & 0x3333333333333333ull;
  v = (v | v >> 2) & 0x0F0F0F0F0F0F0F0Full;
  v = (v | v >> 4) & 0x00FF00FF00FF00FFull;
  v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
  v = (v | v >> 16) & 0x00000000FFFFFFFFull;
  *value = (1u << k) | uint32_t(v >> (32 - k));
  *length = 1 + 2 * k;
  return true;
}

// The byte symbols that begin the next 12 bits, when the first of them lies within them: the first
// symbol and its length, and the second and the length of both when it lies within them too. Entry:
// byte 0 the first symbol, byte 1 the second, bits 16-19 the first's length, bits 20-23 the length of
// the two, bit 24 set when there are two; 0 when the first symbol is longer.
struct GammaByteTable {
  static constexpr uint32_t kBits = 12;
  uint32_t entry[1u << kBits];

  // The symbol at bit `at` (counted from the top) of the index: its byte and its length, 0 when it
  // does not end within the index.
  static constexpr uint32_t Symbol(uint32_t index, uint32_t at, uint32_t* byte) {
    auto bit = [index](uint32_t n) { return (index >> (kBits - 1 - n)) & 1; };
    if (at + 2 > kBits) return 0;
    const bool negative = bit(at) != 0;
    uint32_t next = at + 1;
    uint32_t value = 1;
    if (bit(next++) != 0) {
      uint32_t base = 2, v = 0;
      for (;;) {
        if (next + 2 > kBits) return 0;
        v = v << 1 | bit(next++);
        if (bit(next++) == 0) break;
        base <<= 1;
      }
      value = base + v;
    }
    *byte = (negative ? 0u - value : value) & 0xFF;
    return next - at;
  }

  constexpr GammaByteTable() : entry() {
    for (uint32_t index = 0; index < (1u << kBits); ++index) {
      uint32_t first = 0, second = 0;
      const uint32_t length = Symbol(index, 0, &first);
      if (length == 0) continue;
      const uint32_t more = Symbol(index, length, &second);
      entry[index] = more == 0 ? first | length << 16 | length << 20
                               : first | second << 8 | length << 16 | (length + more) << 20 | 1u << 24;
    }
  }
};
constexpr GammaByteTable kGammaBytes;

}  // namespace

// The reader of the gamma code: through a window on the input buffer while it holds 64 bits from the
// position, else (near the buffer's end, and for a code longer than a peek holds) through the bit
// reader, which leaves every bit as the window would. Finish gives the window's bits back.
struct ZAFTUDecodeContext::GammaBits {
  ZAFTUDecodeContext& c;
  BitWindow w;
  // The window is read at positions below this; 0 when it is not in use.
  uint32_t limit;

  explicit GammaBits(ZAFTUDecodeContext& context) : c(context) { Load(); }
  void Load() {
    w.Load(c);
    // Bits stop at a whole word of the buffer, which Store reads when it gives the bits back.
    const uint32_t words = w.end & ~31u;
    limit = words >= 64 ? words - 63 : 0;
  }
  uint32_t Finish(uint32_t produced) {
    w.Store(c);
    return produced;
  }

  bool Gamma(uint32_t* value) {
    uint32_t length;
    if (w.position < limit && GammaFromBits(PeekBits(w.start, w.position), value, &length)) {
      w.position += length;
      w.whole = false;
      return true;
    }
    w.Store(c);
    const bool done = c.TakeGamma(value);
    Load();
    return done;
  }

  // Up to n byte symbols into out; fewer when the input ends or holds an over-long code.
  uint32_t Symbols(uint8_t* out, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
      uint32_t position = w.position;
      const uint8_t* const start = w.start;
      const uint32_t stop = limit;
      while (i < n && position < stop) {
        // One peek serves the short symbols while its 57 input bits hold the table's 12; a lookup
        // gives two of them where they fit. Bytes past the last symbol decoded stay as they were.
        uint64_t bits = PeekBits(start, position);
        uint32_t used = 0;
        uint32_t e = 1;
        while (n - i >= 2 && used <= 57 - GammaByteTable::kBits) {
          e = kGammaBytes.entry[bits >> (64 - GammaByteTable::kBits)];
          if (__builtin_expect(e == 0, 0)) break;
          const uint32_t two = e >> 24;
          const uint8_t kept = out[i + 1];
          out[i] = uint8_t(e);
          out[i + 1] = two != 0 ? uint8_t(e >> 8) : kept;
          const uint32_t length = (e >> (16 + 4 * two)) & 15;
          i += 1 + two;
          used += length;
          bits <<= length;
        }
        position += used;
        if (e != 0 && n - i >= 2) continue;
        // One symbol: the last one asked for, or one longer than the table's.
        if (i == n || position >= stop) break;
        bits = PeekBits(start, position);
        e = kGammaBytes.entry[bits >> (64 - GammaByteTable::kBits)];
        if (e != 0) {
          out[i++] = uint8_t(e);
          position += (e >> 16) & 15;
          continue;
        }
        uint32_t value, length;
        if (!GammaFromBits(bits << 1, &value, &length)) break;
        out[i++] = uint8_t(int64_t(bits) < 0 ? 0u - value : value);
        position += 1 + length;
      }
      if (position != w.position) {
        w.position = position;
        w.whole = false;
      }
      if (i == n) break;
      w.Store(c);
      uint32_t sign, value;
      const bool done = c.TakeBits(1, &sign) && c.TakeGamma(&value);
      Load();
      if (!done) break;
      out[i++] = uint8_t(sign != 0 ? 0u - value : value);
    }
    return i;
  }
};

uint32_t ZAFTUDecodeContext::DecodeGammaBytes(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (count == 0) return 0;
  GammaBits bits(*this);
  uint32_t produced = 0;
  uint32_t g;
  if (runLength_ == 0) {
    // An exhausted run length ends the decode; it is never taken as a length.
    if (!bits.Gamma(&g)) return bits.Finish(0);
    runLength_ = g;
  }
  for (;;) {
    uint32_t m = std::min(count - produced, runLength_);
    if (zeroFlag_ == 0) {
      std::memset(out + produced, 0, m);
    } else {
      const uint32_t got = bits.Symbols(out + produced, m);
      if (got < m) {
        runLength_ -= got;
        return bits.Finish(produced + got);
      }
    }
    produced += m;
    runLength_ -= m;
    if (produced == count) {
      if (runLength_ == 0) zeroFlag_ = ~zeroFlag_;
      return bits.Finish(produced);
    }
    zeroFlag_ = ~zeroFlag_;
    if (!bits.Gamma(&g)) return bits.Finish(produced);
    runLength_ = g;
  }
}
