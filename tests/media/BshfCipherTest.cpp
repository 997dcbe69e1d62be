/*
 * Checks a block cipher that reorders the 256 bits of a 32-byte block under a pass phrase, and the
 * stream coder built on it. Prepare turns the phrase into a key; each encode or decode call then
 * permutes one block for the current key offset and moves that offset on, so both ends must handle
 * the same blocks in the same order. The helpers wrap single blocks and single permutations, and
 * the stream tests compare the contexts' output with those blocks. The default pass phrase lives
 * outside any one cipher, so the test that changes it puts it back.
 */
#include "media/BshfCipher.h"

#include <gtest/gtest.h>

#include <string>

#include "MediaTestSupport.h"

namespace {

// Appends whole units and cuts the tail: "abc" to 31 characters is ten units and a final a.
std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  while (s.size() < n) s += unit;
  return s.substr(0, n);
}

// The block must hold at least 32 bytes. The result is copied out because the next call reuses the
// cipher's buffers, and each call moves the key offset on by one.
Bytes Encipher(ZAFBshfBuffer& cipher, const Bytes& block) {
  std::memcpy(cipher.InputBlock(), block.data(), 32);
  cipher.BshfEncodeBlock();
  return Bytes(cipher.OutputBlock(), cipher.OutputBlock() + 32);
}

// Advances the key offset just as Encipher does, so a fresh cipher reaches block n only after n
// earlier calls.
Bytes Decipher(ZAFBshfBuffer& cipher, const Bytes& block) {
  std::memcpy(cipher.InputBlock(), block.data(), 32);
  cipher.BshfDecodeBlock();
  return Bytes(cipher.OutputBlock(), cipher.OutputBlock() + 32);
}

// The offset is given here, not taken from the cipher's running one. Entry i of the result names
// the input bit that enciphering puts at output bit i.
Bytes Permutation(const char* phrase, int32_t offset) {
  ZAFBshfBuffer cipher;
  cipher.Prepare(phrase);
  Bytes p(256);
  cipher.MakePermutation(offset, p.data());
  return p;
}

TEST(BshfCipher, PermutationWalksPastUsedBitsTwoBytesOn) {
  // acc: 7, 0, 7 (taken, bit 7: on to byte 2 bit 0), 9, 16 (taken: 17), 10, 17 (taken: 18), 11.
  std::string phrase = Repeat("\x07\xF9", 32);
  Bytes p = Permutation(phrase.c_str(), 0);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{7, 0, 16, 9, 17, 10, 18, 11}));
  // At offset 1 the walk starts at the key's second character: 249, 0, 249 (taken: 250), 1.
  Bytes q = Permutation(phrase.c_str(), 1);
  EXPECT_EQ(Bytes(q.begin(), q.begin() + 4), (Bytes{249, 0, 250, 1}));
}

TEST(BshfCipher, EveryKeyGivesABitPermutationThatRoundTrips) {
  // The lengths sit on both sides of the 32-byte minimum key: 31 characters are padded, 32 are
  // taken as they are, and 47 make a longer key.
  const char* phrases[] = {nullptr, "", "a", "secret", "0123456789012345678901234567890",
                           "01234567890123456789012345678901", "a pass phrase much longer than thirty-two bytes"};
  Bytes zeros(32, 0), ones(32, 0xFF);
  for (const char* phrase : phrases) {
    ZAFBshfBuffer cipher;
    ASSERT_EQ(cipher.Prepare(phrase), 0);
    for (int32_t offset = 0; offset < int32_t(cipher.GetKeyLength()); ++offset) {
      Bytes p(256);
      cipher.MakePermutation(offset, p.data());
      std::vector<int> seen(256, 0);
      // A count of 1 for each of the 256 targets means no bit is lost or doubled, without which
      // decoding could not undo the step.
      for (uint8_t target : p) ++seen[target];
      EXPECT_EQ(seen, std::vector<int>(256, 1)) << (phrase ? phrase : "(null)") << " at " << offset;
    }
    // Forty blocks carry a 32-byte key past its end: block 32 is at offset 0 again.
    for (uint32_t block = 0; block < 40; ++block) {
      int32_t offset = cipher.GetKeyOffset();
      Bytes plain = PatternBytes(32, block + 7);
      Bytes coded = Encipher(cipher, plain);
      EXPECT_NE(coded, plain);
      ZAFBshfBuffer other;
      other.Prepare(phrase);
      for (int32_t i = 0; i < offset; ++i) Decipher(other, zeros);  // replay the offsets
      EXPECT_EQ(Decipher(other, coded), plain);
      // Fixed points: no bit changes its value, only its place.
      ZAFBshfBuffer fixed;
      fixed.Prepare(phrase);
      EXPECT_EQ(Encipher(fixed, zeros), zeros);
      EXPECT_EQ(Encipher(fixed, ones), ones);
      for (uint32_t bit : {0u, 77u, 255u}) {
        Bytes single(32, 0);
        // Bits count from the top of each byte: bit 77 is byte 9, mask 0x80 >> 5 = 0x04.
        single[bit / 8] = uint8_t(0x80 >> (bit % 8));
        int set = 0;
        for (uint8_t b : Encipher(fixed, single)) set += __builtin_popcount(b);
        EXPECT_EQ(set, 1);
      }
    }
  }
}

TEST(BshfCipher, KeyOffsetRunsOnPerBlock) {
  struct Case {
    const char* phrase;
    uint32_t keyLength;
  } cases[] = {{"short", 32}, {"exactly thirty-two characters!!!", 32}, {"thirty-three characters, one more", 33}};
  Bytes plain = PatternBytes(32, 3);
  for (const Case& c : cases) {
    ZAFBshfBuffer stream;
    stream.Prepare(c.phrase);
    EXPECT_EQ(stream.GetKeyLength(), c.keyLength) << c.phrase;
    // Runs one block past the key length, so the last one is back at offset 0 and leaves the
    // offset at 1.
    for (uint32_t block = 0; block <= c.keyLength; ++block) {
      Bytes p = Permutation(c.phrase, int32_t(block % c.keyLength));
      Bytes expected(32, 0);
      for (uint32_t i = 0; i < 256; ++i) {
        // Output bit i takes the value of input bit p[i]; reading the table the other way round
        // would give the inverse, which is deciphering.
        if (plain[p[i] / 8] & (0x80 >> (p[i] % 8))) expected[i / 8] |= uint8_t(0x80 >> (i % 8));
      }
      EXPECT_EQ(Encipher(stream, plain), expected) << c.phrase << " block " << block;
    }
    EXPECT_EQ(stream.GetKeyOffset(), 1);
  }
}

TEST(BshfCipher, ShortPassPhrasesArePaddedAndTheDefaultIsASetting) {
  // 31 characters gain only the padding byte.
  std::string p31 = Repeat("abc", 31);
  EXPECT_EQ(Permutation(p31.c_str(), 5), Permutation((p31 + char(kBshfPaddingByte)).c_str(), 5));
  // A shorter one is padded and then extended from its own characters.
  std::string p2 = "ab";
  std::string expanded = p2 + char(kBshfPaddingByte);
  // Each new byte is the previous one plus one of the first three in turn, modulo 256: byte 3 is
  // the padding byte plus 'a', byte 4 is byte 3 plus 'b'.
  for (size_t i = expanded.size(); i < 32; ++i) expanded += char(uint8_t(expanded[i - 1] + expanded[i % 3]));
  // A zero byte would end the C string early and the comparison would use a shorter phrase.
  ASSERT_EQ(expanded.find('\0'), std::string::npos);
  EXPECT_EQ(Permutation("ab", 3), Permutation(expanded.c_str(), 3));

  // Null and empty take the default in force.
  EXPECT_STREQ(GetBshfDefaultPassPhrase(), kBshfDefaultPassPhrase);
  EXPECT_EQ(Permutation(nullptr, 0), Permutation("", 0));
  EXPECT_EQ(Permutation(nullptr, 0), Permutation(kBshfDefaultPassPhrase, 0));
  ASSERT_EQ(SetBshfDefaultPassPhrase("configured"), 0);
  EXPECT_EQ(Permutation(nullptr, 0), Permutation("configured", 0));
  EXPECT_NE(Permutation(nullptr, 0), Permutation(kBshfDefaultPassPhrase, 0));
  // Null restores the built-in phrase, which later ciphers prepared with null depend on.
  ASSERT_EQ(SetBshfDefaultPassPhrase(nullptr), 0);
  EXPECT_STREQ(GetBshfDefaultPassPhrase(), kBshfDefaultPassPhrase);
}

}  // namespace

#include "media/BshfCode.h"
#include "EntropyTestSupport.h"

namespace {

TEST(BshfCode, StreamsThroughTheContextsInWholeBlocks) {
  struct Case {
    uint32_t length;
    uint32_t piece;   // bytes per encode or decode call
    uint32_t source;  // bytes per read of the coded input (whole words, as every source delivers)
  } cases[] = {{0, 1, 4096}, {33, 5, 4096}, {64, 32, 8}, {1000, 999, 64}, {5000, 1, 12}};
  // Pieces of 5 and reads of 12 bytes do not divide 32, so blocks straddle calls and reads; length
  // 0 must give an empty stream.
  for (const Case& c : cases) {
    Bytes plain = PatternBytes(c.length, c.length);
    VectorSink sink;
    {
      ZAFTUEncodeContext encoder(16384);
      encoder.AttachOutputFile(&sink);
      ASSERT_EQ(PrepareBshfEncoder(encoder, "pass"), 0);
      for (uint32_t at = 0; at < c.length; at += c.piece) {
        uint32_t n = std::min(c.piece, c.length - at);
        ASSERT_EQ(encoder.EncodeBytes(plain.data() + at, n), n);
      }
      ASSERT_EQ(encoder.FinishCode(), 0);
    }
    // Rounded up to whole blocks: 33 bytes give 64, 1000 give 1024. FinishCode fills the last
    // block with zeros, as the reference below does.
    ASSERT_EQ(sink.data.size(), (c.length + 31) / 32 * 32) << c.length;

    // Block by block the stream is the cipher at running key offsets.
    ZAFBshfBuffer reference;
    reference.Prepare("pass");
    for (uint32_t at = 0; at < sink.data.size(); at += 32) {
      Bytes block(32, 0);
      std::copy(plain.begin() + at, plain.begin() + std::min<size_t>(at + 32, plain.size()), block.begin());
      EXPECT_EQ(Encipher(reference, block), Bytes(sink.data.begin() + at, sink.data.begin() + at + 32));
    }

    VectorSource source(sink.data, c.source);
    ZAFTUDecodeContext decoder(65536);
    decoder.AttachInputFile(&source);
    ASSERT_EQ(PrepareBshfDecoder(decoder, "pass"), 0);
    // The ten spare bytes let the loop end on a decode of 0 bytes instead of a full buffer.
    Bytes back(sink.data.size() + 10);
    uint32_t got = 0;
    while (got < back.size()) {
      uint32_t n = decoder.DecodeBytes(back.data() + got, std::min<uint32_t>(c.piece, uint32_t(back.size()) - got));
      if (n == 0) break;
      got += n;
    }
    EXPECT_EQ(got, sink.data.size()) << "the input ends the stream";
    // The stream does not record the plain length, so the zero fill comes back too and is cut off
    // here.
    back.resize(c.length);
    EXPECT_EQ(back, plain) << c.length;
  }
}

TEST(BshfCode, APartialLastBlockAndARefusedOutputEndTheCall) {
  // Forty bytes are one block and 8 left over; the leftover is never delivered.
  VectorSource source(Bytes(40, 0xFF));
  ZAFTUDecodeContext decoder(64);
  decoder.AttachInputFile(&source);
  PrepareBshfDecoder(decoder, nullptr);
  Bytes out(64);
  EXPECT_EQ(decoder.DecodeBytes(out.data(), 64), 32u);
  EXPECT_EQ(decoder.DecodeBytes(out.data(), 64), 0u);

  VectorSink sink(16);
  ZAFTUEncodeContext encoder(16);
  encoder.AttachOutputFile(&sink);
  PrepareBshfEncoder(encoder, nullptr);
  Bytes plain = PatternBytes(96);
  // With an output that stops accepting data, the return value still counts whole blocks, so it
  // can be 0, 32 or 64 here.
  uint32_t taken = encoder.EncodeBytes(plain.data(), 96);
  EXPECT_LT(taken, 96u);
  EXPECT_EQ(taken % 32, 0u);
}

}  // namespace
