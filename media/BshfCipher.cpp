/*
 * Turns a pass phrase into a key and shuffles the bits of 32-byte blocks with it. Prepare comes
 * first; then the caller fills the input block, calls encode or decode, and takes the output
 * block. Each such call uses the permutation of the current key offset and moves the offset on by
 * one, so both sides must work through the same blocks in the same order.
 */
#include "media/BshfCipher.h"

#include <cstring>

#include "base/GlobalAllocator.h"

UVO_IMPLEMENT_CLASS(ZAFBshfBuffer, UVOObject)

namespace {

EString& DefaultPassPhrase() {
  static EString phrase(kBshfDefaultPassPhrase);
  return phrase;
}

}  // namespace

int32_t SetBshfDefaultPassPhrase(const char* passPhrase) {
  const char* text = passPhrase != nullptr && passPhrase[0] != '\0' ? passPhrase : kBshfDefaultPassPhrase;
  EString phrase(text);
  if (phrase.GetBuffer() == nullptr) return 1;
  DefaultPassPhrase() = phrase;
  return 0;
}

const char* GetBshfDefaultPassPhrase() {
  const char* text = DefaultPassPhrase().GetBuffer();
  return text != nullptr ? text : kBshfDefaultPassPhrase;
}

ZAFBshfBuffer::~ZAFBshfBuffer() {
  GlobalFree(cache_);
  GlobalFree(cached_);
  // The expanded key does not outlive the buffer in memory.
  if (key_.GetBuffer() != nullptr) std::memset(key_.GetBuffer(), 0, key_.GetLength());
}

int32_t ZAFBshfBuffer::Prepare(const char* passPhrase) {
  const char* phrase = passPhrase != nullptr && passPhrase[0] != '\0' ? passPhrase : GetBshfDefaultPassPhrase();
  uint32_t length = uint32_t(std::strlen(phrase));
  uint8_t expanded[kKeyLength];
  if (key_.GetBuffer() != nullptr) std::memset(key_.GetBuffer(), 0, key_.GetLength());
  if (length >= kKeyLength) {
    key_ = EString(phrase, int32_t(length));
  } else {
    std::memcpy(expanded, phrase, length);
    expanded[length] = kBshfPaddingByte;
    uint32_t l = length + 1;
    // Each byte is the one before plus a byte of the padded phrase, taken in rotation, modulo 256.
    // For the phrase z, l is 2 and the key starts 7A 3A, then B4 (3A + 7A), EE (B4 + 3A) and 68
    // (EE + 7A).
    for (uint32_t i = l; i < kKeyLength; ++i) expanded[i] = uint8_t(expanded[i - 1] + expanded[i % l]);
    key_ = EString(reinterpret_cast<const char*>(expanded), int32_t(kKeyLength));
    std::memset(expanded, 0, sizeof expanded);
  }
  keyOffset_ = 0;
  GlobalFree(cache_);
  GlobalFree(cached_);
  cache_ = cached_ = nullptr;
  if (key_.GetLength() == 0) return 1;
  uint32_t keys = key_.GetLength();
  if (keys <= kCachedKeys) {
    cache_ = static_cast<uint8_t*>(GlobalAllocate(size_t(keys) * 256));
    cached_ = static_cast<uint8_t*>(GlobalAllocate(keys, UVO_HEAP_ZERO_FILL));
    // Having no cache is not a failure: CurrentPermutation then builds each permutation in
    // scratch_, as it does for keys over 256 bytes.
    if (cache_ == nullptr || cached_ == nullptr) {
      GlobalFree(cache_);
      GlobalFree(cached_);
      cache_ = cached_ = nullptr;
    }
  }
  return 0;
}

void ZAFBshfBuffer::MakePermutation(int32_t k, uint8_t permutation[256]) {
  const auto* key = reinterpret_cast<const uint8_t*>(key_.GetBuffer());
  uint32_t keys = key_.GetLength();
  std::memset(used_, 0, sizeof used_);
  if (keys == 0) {
    for (uint32_t i = 0; i < 256; ++i) permutation[i] = uint8_t(i);
    return;
  }
  // acc always names the bit it stands on: acc = 8 x byte + bit (mod 256).
  uint32_t acc = 0;
  uint32_t j = uint32_t(k) % keys;
  for (uint32_t i = 0; i < 256; ++i) {
    acc = (acc + key[j]) & 255;
    if (++j == keys) j = 0;
    while (used_[acc >> 3] == 0xFF) acc = (acc + 8) & 255;
    // The skip over full bytes has to come first: this walk visits every other byte and would not
    // end if all of those were full. With a free bit in the starting byte it gets back there, at
    // bit 0, after 16 bytes at most.
    while (used_[acc >> 3] & (0x80 >> (acc & 7))) {
      // Past bit 7 the walk goes on at bit 0 two bytes on, passing over the byte in between.
      acc = (acc & 7) < 7 ? acc + 1 : (acc + 9) & 255;
    }
    used_[acc >> 3] |= uint8_t(0x80 >> (acc & 7));
    permutation[i] = uint8_t(acc);
  }
}

const uint8_t* ZAFBshfBuffer::CurrentPermutation() {
  if (cache_ == nullptr) {
    MakePermutation(keyOffset_, scratch_);
    return scratch_;
  }
  uint8_t* permutation = cache_ + size_t(keyOffset_) * 256;
  if (cached_[keyOffset_] == 0) {
    MakePermutation(keyOffset_, permutation);
    cached_[keyOffset_] = 1;
  }
  return permutation;
}

// Block n of a stream uses key offset n modulo the key length: with 32 key bytes, block 32 is back
// at offset 0.
void ZAFBshfBuffer::Advance() {
  if (++keyOffset_ >= int32_t(key_.GetLength())) keyOffset_ = 0;
}

void ZAFBshfBuffer::BshfEncodeBlock() {
  const uint8_t* p = CurrentPermutation();
  std::memset(output_, 0, sizeof output_);
  for (uint32_t i = 0; i < 256; ++i) {
    // Encoding gathers bit i from p[i], and decoding sends bit i back to p[i]. If p[0] is 122, the
    // bit at byte 15, mask 0x20 goes to byte 0, mask 0x80.
    uint32_t from = p[i];
    if (input_[from >> 3] & (0x80 >> (from & 7))) output_[i >> 3] |= uint8_t(0x80 >> (i & 7));
  }
  Advance();
}

void ZAFBshfBuffer::BshfDecodeBlock() {
  const uint8_t* p = CurrentPermutation();
  std::memset(output_, 0, sizeof output_);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t to = p[i];
    if (input_[i >> 3] & (0x80 >> (i & 7))) output_[to >> 3] |= uint8_t(0x80 >> (to & 7));
  }
  Advance();
}
