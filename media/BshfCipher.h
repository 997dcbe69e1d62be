// The bshf cipher of archive entries: a keyed bit shuffle. Every 32-byte block has its 256 bits moved
// to new places by a permutation generated from the expanded pass phrase and the block's place in the
// stream; no bit changes its value. It hides an entry's bytes from casual reading and is no
// protection: anyone holding the program can undo it.
//
// The pass phrase used when none is given is a setting: it starts as kBshfDefaultPassPhrase and a
// configuration replaces it through SetBshfDefaultPassPhrase before archives are opened. Archives made
// with another default or padding byte can be read only with the same values. Keys are never logged,
// traced, dumped or shown.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "base/String.h"

// The built-in default pass phrase (one character) and the byte that pads a short key.
inline constexpr char kBshfDefaultPassPhrase[] = "z";
inline constexpr uint8_t kBshfPaddingByte = 0x3A;

// Replaces the default pass phrase (null or empty: back to the built-in one); returns 0, or 1 when the
// text cannot be stored (the old default stays). Not for use while archives are being read.
int32_t SetBshfDefaultPassPhrase(const char* passPhrase);
// The default in force.
const char* GetBshfDefaultPassPhrase();

class ZAFBshfBuffer : public UVOObject {
  UVO_DECLARE_CLASS(ZAFBshfBuffer)

 public:
  static constexpr uint32_t kBlockSize = 32;
  static constexpr uint32_t kKeyLength = 32;

  ZAFBshfBuffer() = default;
  ZAFBshfBuffer(const ZAFBshfBuffer&) = delete;
  ZAFBshfBuffer& operator=(const ZAFBshfBuffer&) = delete;
  ~ZAFBshfBuffer() override;

  // Expands the pass phrase (null or empty: the default) into the key and starts at key offset 0.
  // 0 done, 1 without memory for the key.
  int32_t Prepare(const char* passPhrase);

  // Enciphers the input block into the output block, then advances the key offset.
  void BshfEncodeBlock();
  // Deciphers the input block into the output block, then advances the key offset.
  void BshfDecodeBlock();

  uint8_t* InputBlock() { return input_; }
  uint8_t* OutputBlock() { return output_; }
  int32_t GetKeyOffset() const { return keyOffset_; }
  uint32_t GetKeyLength() const { return key_.GetLength(); }

  // The permutation of a block at key offset k: target bit P(i) for i = 0..255 (bit n is mask
  // 0x80 >> (n mod 8) of byte n / 8).
  void MakePermutation(int32_t k, uint8_t permutation[256]);

 private:
  // The permutation for the current key offset, from the cache when the key is short enough.
  const uint8_t* CurrentPermutation();
  void Advance();

  EString key_;
  int32_t keyOffset_ = 0;
  uint8_t output_[kBlockSize] = {};
  uint8_t input_[kBlockSize] = {};
  uint8_t used_[kBlockSize] = {};

  // Permutations of every key offset of a key up to kCachedKeys long, made as they are first needed.
  static constexpr uint32_t kCachedKeys = 256;
  uint8_t* cache_ = nullptr;
  uint8_t* cached_ = nullptr;  // one flag per key offset
  uint8_t scratch_[256] = {};
};
