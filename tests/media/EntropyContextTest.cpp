/*
 * Checks reading and writing of bits, gamma codes and gamma-coded runs of bytes through the decode
 * and encode contexts. On the way in, a VectorSource refills the decode context, which takes the
 * bytes as big-endian 32-bit words; on the way out, the encode context packs bits into such words
 * and hands full buffers to a VectorSink. An input or output must be attached and the gamma coder
 * selected before bytes are coded, and FlushBits or FinishCode must run before the sink holds the
 * last word. For run decoding, a plain bit-by-bit model serves as the reference on random and
 * damaged input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EntropyTestSupport.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"

namespace {

TEST(ZAFTUDecodeContext, BitsComeMostSignificantFirstInWholeWords) {
  VectorSource source({0x80, 0, 0, 0});
  ZAFTUDecodeContext context(64);
  context.AttachInputFile(&source);
  // GetBit answers -1 for a set bit, 0 for a clear one and 1 when the input is exhausted.
  EXPECT_EQ(context.GetBit(), -1);
  for (int i = 0; i < 31; ++i) ASSERT_EQ(context.GetBit(), 0) << i;
  EXPECT_EQ(context.GetBit(), 1);  // exhausted
  // GetBits has no separate answer for exhausted input: it gives 0, the same as clear bits.
  EXPECT_EQ(context.GetBits(5), 0u);
  EXPECT_EQ(context.GetGammaCode(), -1);
}

TEST(ZAFTUDecodeContext, GetBitsTakesWholeWordsAndSpansWords) {
  VectorSource source({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xAA, 0x55, 0xFF, 0x00});
  ZAFTUDecodeContext context(4);  // one word per refill
  context.AttachInputFile(&source);
  EXPECT_EQ(context.GetBits(32), 0x12345678u);
  EXPECT_EQ(context.GetBits(4), 0x9u);
  // Takes the 28 bits left of the second word and the top 4 of the third, so a refill happens in
  // the middle of the value.
  EXPECT_EQ(context.GetBits(32), 0xABCDEF0Au);
  EXPECT_EQ(context.GetBits(20), 0xA55FFu);
  EXPECT_EQ(context.GetBits(8), 0u);
  EXPECT_EQ(context.GetBit(), 1);
}

TEST(ZAFTUDecodeContext, ShortDeliveryIsPaddedToAWord) {
  VectorSource source({1, 2, 3, 4, 5});
  ZAFTUDecodeContext context(64);
  context.AttachInputFile(&source);
  EXPECT_EQ(context.GetBits(32), 0x01020304u);
  // The lone fifth byte becomes the top of a word filled up with zeros; the word after it is
  // exhausted.
  EXPECT_EQ(context.GetBits(32), 0x05000000u);
  EXPECT_EQ(context.GetBit(), 1);
}

TEST(ZAFTUDecodeContext, ResetInputStartsOnAFreshWord) {
  VectorSource source({0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0, 0, 0}, 4);
  ZAFTUDecodeContext context(4);
  context.AttachInputFile(&source);
  EXPECT_EQ(context.GetBits(3), 7u);
  // Drops the 29 unread bits of the first word. The next two bits are then the 01 at the top of
  // 0x40; without the reset they would be 11.
  context.ResetInput();
  EXPECT_EQ(context.GetBits(2), 1u);
}

TEST(ZAFTUDecodeContext, GammaCodes) {
  // A code is 0 for the value 1, or else 1 followed by pairs of a value bit and a flag that says
  // whether another pair follows. 10110 is 1, 01, 10: the value bits are 0 and 1, and two pairs
  // start from 4, so the result is 4 + 1 = 5.
  VectorSource source(BitsToWords("0 100 11110 1010100 10110"));
  ZAFTUDecodeContext context(64);
  context.AttachInputFile(&source);
  for (int32_t expected : {1, 2, 7, 8, 5}) EXPECT_EQ(context.GetGammaCode(), expected);
}

TEST(ZAFTUDecodeContext, OverlongGammaCodeIsRefused) {
  std::string bits = "1";
  for (int i = 0; i < 40; ++i) bits += "01";  // value bits whose flags never end
  VectorSource source(BitsToWords(bits));
  ZAFTUDecodeContext context(64);
  context.AttachInputFile(&source);
  EXPECT_EQ(context.GetGammaCode(), -1);
}

TEST(ZAFTUDecodeContext, GammaRunsDecodeWholeOrInPieces) {
  // Zero flag 0, a zero run of 3, a non-zero run of 2 holding +1 and -2.
  const std::vector<uint8_t> coded = BitsToWords("0 110 100 0 0 1 100");
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 0xFE};
  // Pieces that end inside a run, such as {2, 3}, need the rest of the run to be kept between
  // calls; {3, 2} ends exactly where a run does.
  for (std::vector<uint32_t> pieces : {std::vector<uint32_t>{5}, {2, 3}, {1, 1, 1, 1, 1}, {3, 2}}) {
    VectorSource source(coded);
    ZAFTUDecodeContext context(64);
    context.AttachInputFile(&source);
    context.SelectGammaDecoder();
    // Reads the flag that tells the kind of the first run. It is called once per coded block, not
    // per piece, or it would take a data bit for the flag.
    context.BeginGammaRuns();
    std::vector<uint8_t> out;
    for (uint32_t n : pieces) {
      uint8_t buffer[8];
      ASSERT_EQ(context.DecodeBytes(buffer, n), n);
      out.insert(out.end(), buffer, buffer + n);
    }
    EXPECT_EQ(out, expected);
  }
}

TEST(ZAFTUDecodeContext, ExhaustedGammaRunEndsTheDecodeShort) {
  VectorSource source(BitsToWords("0 110"));
  ZAFTUDecodeContext context(64);
  context.AttachInputFile(&source);
  context.SelectGammaDecoder();
  context.BeginGammaRuns();
  // Much larger than the stream can fill, so a runaway run would show; 0xCC marks bytes that were
  // not written.
  std::vector<uint8_t> out(1 << 20, 0xCC);
  uint32_t produced = context.DecodeBytes(out.data(), uint32_t(out.size()));
  EXPECT_GE(produced, 3u);
  EXPECT_LT(produced, 64u);  // what the padding bits spell out, never a run of an exhausted length
  EXPECT_EQ(out[produced], 0xCC);
  EXPECT_EQ(context.DecodeBytes(out.data(), 100), 0u);
}

// The gamma run code read one bit at a time through GetBit of a context of its own over the same
// input: the words and refills are the context's, only the code is read bit by bit.
class GammaRunModel {
 public:
  // The context is borrowed, not owned, and has to outlive the model.
  explicit GammaRunModel(ZAFTUDecodeContext* bits) : bits_(bits) {}
  // An exhausted read takes what is left.
  bool Take(int32_t n, uint32_t* value) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t bit = bits_->GetBit();
      // On exhaustion the bits read so far are lost and value is left unset, so callers must check
      // the result first.
      if (bit == 1) return false;
      // A set bit arrives as -1, and negating it gives 1.
      v = v << 1 | uint32_t(-bit);
    }
    *value = v;
    return true;
  }
  bool Gamma(uint32_t* value) {
    uint32_t bit;
    if (!Take(1, &bit)) return false;
    if (bit == 0) return *value = 1, true;
    // base doubles with each further pair while v collects the value bits. For 11110 the pairs are
    // 11 and 10, so base is 4, v is 3 and the value is 7.
    uint64_t base = 2, v = 0;
    for (;;) {
      uint32_t pair;
      if (!Take(2, &pair)) return false;
      v = v << 1 | pair >> 1;
      if ((pair & 1) == 0) break;
      // Another doubling would no longer fit in 32 bits, so a code that goes on after 31 pairs is
      // refused.
      if (base == 0x80000000u) return false;
      base <<= 1;
    }
    *value = uint32_t(base + v);
    return true;
  }
  // Starts a block by reading its flag and dropping any unfinished run. An exhausted read counts
  // as a flag of 0.
  void Begin() {
    uint32_t bit;
    zero_ = Take(1, &bit) && bit != 0;
    run_ = 0;
  }
  // Writes up to count bytes and returns how many were written. Runs of zeros and of non-zero
  // values alternate, each preceded by its length as a gamma code; what is left of a run stays in
  // run_ for the next call.
  uint32_t Decode(uint8_t* out, uint32_t count) {
    uint32_t produced = 0, g;
    if (count == 0) return 0;
    // No run is open at the start of a block or when the last call ended exactly with a run, so a
    // length comes next.
    if (run_ == 0) {
      if (!Gamma(&g)) return 0;
      run_ = g;
    }
    for (;;) {
      for (; run_ > 0 && produced < count; --run_) {
        if (!zero_) {
          out[produced++] = 0;
          continue;
        }
        uint32_t sign;
        // A value cut off by the end of input leaves run_ as it is, since the decrement is not
        // reached.
        if (!Take(1, &sign) || !Gamma(&g)) return produced;
        // Kept as the low byte: a set sign with g = 2 gives 0xFE.
        out[produced++] = uint8_t(sign != 0 ? 0u - g : g);
      }
      if (produced == count) {
        // The kind of run must change here, because the next call starts by reading a length and
        // does not flip it.
        if (run_ == 0) zero_ = !zero_;
        return produced;
      }
      zero_ = !zero_;
      if (!Gamma(&g)) return produced;
      run_ = g;
    }
  }

 private:
  ZAFTUDecodeContext* bits_;
  // The flag as read: false while the current run is one of zeros, true while it holds signed
  // non-zero values.
  bool zero_ = false;
  uint32_t run_ = 0;
};

// Bits of gamma runs as a coder could leave them and as damage does: codes of every length (over-long
// ones among them), random stretches and zeros.
std::vector<uint8_t> GammaStreamBits(uint32_t seed, size_t bytes) {
  std::string bits;
  uint32_t x = seed;
  // Fixed arithmetic on the seed, so a seed printed by a failing test brings back the same stream.
  auto next = [&x]() { return x = x * 1664525u + 1013904223u; };
  while (bits.size() < bytes * 8) {
    const uint32_t r = next();
    switch (r % 8) {
      case 0:
        for (uint32_t i = 0; i < 16; ++i) bits += (next() >> 31) ? '1' : '0';
        break;
      case 1: {
        // 28 to 33 pairs: longer than a peek holds, the last two over-long.
        const uint32_t pairs = 28 + next() % 6;
        bits += '1';
        // The flag after each value bit is 1 except on the last pair, which ends the code.
        for (uint32_t i = 0; i < pairs; ++i) bits += std::string((next() >> 31) ? "1" : "0") + (i + 1 < pairs ? "1" : "0");
        break;
      }
      case 2: bits += std::string(next() % 40, '0'); break;
      default: {
        // A sign and a code of a small or middling value, now and then one past a table's reach.
        const uint32_t pairs = (r >> 8) % 16 == 0 ? 1 + next() % 26 : (r >> 12) % 6;
        bits += (next() >> 31) ? '1' : '0';
        if (pairs == 0) {
          bits += '0';
          break;
        }
        bits += '1';
        for (uint32_t i = 0; i < pairs; ++i) bits += std::string((next() >> 31) ? "1" : "0") + (i + 1 < pairs ? "1" : "0");
      }
    }
  }
  // The last piece usually overshoots the wanted length and is cut, so the stream may end in the
  // middle of a code.
  bits.resize(bytes * 8);
  std::vector<uint8_t> out(bytes);
  // The first character goes to the top bit of byte 0, in the order the context reads bits.
  for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= uint8_t((bits[i] == '1') << (7 - i % 8));
  return out;
}

TEST(GammaRunCode, DecodesAsTheBitByBitReadingOnAnyInput) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    // Sizes such as 237 for seed 1 are not multiples of four, so the padding of the last word is
    // covered too.
    const size_t size = seed % 3 == 0 ? 9000 : 200 + seed * 37;
    const std::vector<uint8_t> data = GammaStreamBits(seed, size);
    const uint32_t piece = seed % 4 == 0 ? 4096 : 1 + seed % 23;
    const uint32_t buffer = seed % 5 == 0 ? 0x10000 : 4 + 4 * (seed % 9);
    // Both sides get the same data, delivery size and buffer size. Refills and padding then fall
    // at the same places, which the comparison depends on.
    VectorSource source(data, piece), twinSource(data, piece);
    ZAFTUDecodeContext context(buffer), twin(buffer);
    context.AttachInputFile(&source);
    context.SelectGammaDecoder();
    twin.AttachInputFile(&twinSource);
    GammaRunModel model(&twin);
    uint32_t x = seed;
    for (int step = 0; step < 400; ++step) {
      x = x * 1103515245u + 12345u;
      if (x % 7 == 0) {
        // May come in the middle of a run; both sides then drop its rest and read a new flag.
        context.BeginGammaRuns();
        model.Begin();
      }
      if (x % 11 == 0) {
        // The top five bits of x give a width from 1 to 32.
        const int32_t n = 1 + int32_t(x >> 27);
        uint32_t expected = 0;
        const bool taken = model.Take(n, &expected);
        ASSERT_EQ(context.GetBits(n), taken ? expected : 0u) << seed << " " << step;
      }
      if (x % 13 == 0) {
        // Whole bytes out of the buffer leave its words out of step with the buffer's end.
        uint8_t a[8] = {}, b[8] = {};
        const uint32_t n = 1 + (x >> 29);
        ASSERT_EQ(context.ReadInputBytes(a, n), twin.ReadInputBytes(b, n)) << seed << " " << step;
        ASSERT_EQ(std::memcmp(a, b, n), 0) << seed << " " << step;
      }
      const uint32_t count = 1 + (x >> 16) % 300;
      // One byte more than asked for, so a write past count shows as a lost 0xCC.
      std::vector<uint8_t> ours(count + 1, 0xCC), theirs(count + 1, 0xCC);
      const uint32_t got = context.DecodeBytes(ours.data(), count);
      ASSERT_EQ(got, model.Decode(theirs.data(), count)) << seed << " " << step;
      // Bytes past the last one decoded are left alone.
      ASSERT_EQ(ours, theirs) << seed << " " << step;
    }
  }
}

TEST(ZAFTUDecodeContext, WithoutSourceEveryReadIsExhausted) {
  ZAFTUDecodeContext context(16);
  uint8_t buffer[4];
  EXPECT_EQ(context.GetBit(), 1);
  EXPECT_EQ(context.GetBits(32), 0u);
  EXPECT_EQ(context.GetGammaCode(), -1);
  EXPECT_EQ(context.DecodeBytes(buffer, 4), 0u);
  EXPECT_EQ(context.ReadInputBytes(buffer, 4), 0u);
  context.SelectGammaDecoder();
  // Gives the same answer as before a decoder was selected: nothing is decoded and the call
  // returns.
  EXPECT_EQ(context.DecodeBytes(buffer, 4), 0u);
}

TEST(EntropyContexts, ChainsBackToThemselvesAreRefused) {
  ZAFTUDecodeContext a(16), b(16);
  a.AttachInputContext(&b);
  // Would close the ring, as b already feeds a. Reading from a must end as exhausted instead of
  // going round between the two.
  b.AttachInputContext(&a);
  b.SelectGammaDecoder();
  EXPECT_EQ(a.GetBit(), 1);
  ZAFTUEncodeContext x(8), y(8);
  x.AttachOutputContext(&y);
  y.AttachOutputContext(&x);
  y.SelectGammaEncoder();
  EXPECT_EQ(x.PutBits(1, 32), 0);
  EXPECT_EQ(x.PutBits(1, 32), 0);  // y takes the full buffer as its input
  EXPECT_EQ(y.FinishCode(), 1);    // but has nowhere to put its own output
}

TEST(ZAFTUDecodeContext, ReadsWholeBytesOfItsInput) {
  VectorSource source({1, 2, 3, 4, 5, 6, 7}, 3);
  ZAFTUDecodeContext context(4);
  context.AttachInputFile(&source);
  uint8_t buffer[8] = {};
  EXPECT_EQ(context.ReadInputBytes(buffer, 2), 2u);
  // Two bytes of the delivery 1, 2, 3 are gone, so the word is 03 00 00 00 and its top byte is 3.
  EXPECT_EQ(context.GetBits(8), 3u);  // the padded rest of the delivery of 3 becomes a word
  // The rest of that word, then the next deliveries, each padded to a word.
  EXPECT_EQ(context.ReadInputBytes(buffer, 8), 8u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{0, 0, 0, 4, 5, 6, 0, 7}));
  // These are the three padding zeros behind the final 7.
  EXPECT_EQ(context.ReadInputBytes(buffer, 8), 3u);
}

TEST(ZAFTUEncodeContext, PutBitsPacksBigEndianWords) {
  VectorSink sink;
  ZAFTUEncodeContext context(64);
  context.AttachOutputFile(&sink);
  // PutBits takes its bits from the top of the value, so a single set bit is passed as 0x80000000.
  EXPECT_EQ(context.PutBits(0x80000000u, 1), 0);
  EXPECT_EQ(context.FlushBits(), 0);
  EXPECT_EQ(sink.data, (std::vector<uint8_t>{0x80, 0, 0, 0}));

  sink.data.clear();
  EXPECT_EQ(context.PutBits(0xDEADBEEFu, 32), 0);
  EXPECT_EQ(context.PutBits(0xA0000000u, 3), 0);
  // Lands three bits into a word: 101 followed by 0x12345678 gives A2 46 8A CF and three more
  // bits, which FlushBits pads to a third word.
  EXPECT_EQ(context.PutBits(0x12345678u, 32), 0);
  EXPECT_EQ(context.PutBits(0, 0), 0);
  EXPECT_EQ(context.FlushBits(), 0);
  EXPECT_EQ(sink.data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0xA2, 0x46, 0x8A, 0xCF, 0, 0, 0, 0}));
}

TEST(ZAFTUEncodeContext, FullBuffersGoOutAsTheyFill) {
  VectorSink sink;
  ZAFTUEncodeContext context(8);
  context.AttachOutputFile(&sink);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(context.PutBits(0x01020304u * uint32_t(i + 1), 32), 0);
  // Two words fill the 8-byte buffer and go out together; the third waits for FlushBits.
  EXPECT_EQ(sink.handed, (std::vector<uint32_t>{8}));
  EXPECT_EQ(context.FlushBits(), 0);
  EXPECT_EQ(sink.handed, (std::vector<uint32_t>{8, 4}));
  EXPECT_EQ(sink.data.size(), 12u);
}

TEST(ZAFTUEncodeContext, RefusedOutputIsReported) {
  ZAFTUEncodeContext lonely(8);
  EXPECT_EQ(lonely.PutBits(0xFFFFFFFFu, 32), 0);
  // The second word fills the buffer, and with no output attached the hand-over fails.
  EXPECT_EQ(lonely.PutBits(0xFFFFFFFFu, 32), 1);
  EXPECT_EQ(lonely.PutBits(0x80000000u, 1), 0);
  EXPECT_EQ(lonely.FlushBits(), 1);

  // Accepts 6 bytes of an 8-byte hand-over, so a partly written buffer has to count as a failure
  // as well.
  VectorSink sink(6);
  ZAFTUEncodeContext partial(8);
  partial.AttachOutputFile(&sink);
  partial.SelectGammaEncoder();
  std::vector<uint8_t> data = MakeData(0, 100);
  EXPECT_LT(partial.EncodeBytes(data.data(), 100), 100u);
}

TEST(ZAFTUEncodeContext, GammaCodesAndLengths) {
  struct Case {
    uint32_t n;
    const char* bits;
  } cases[] = {{1, "0"}, {2, "100"}, {7, "11110"}, {8, "1010100"}, {5, "10110"}};
  for (const Case& c : cases) {
    VectorSink sink;
    ZAFTUEncodeContext context(64);
    context.AttachOutputFile(&sink);
    ASSERT_EQ(context.PutGammaCode(c.n), 0);
    context.FlushBits();
    size_t length = std::string(c.bits).size();
    // One bit more than the code is compared: it must be padding, which shows that the code ends
    // where expected.
    EXPECT_EQ(WordsToBits(sink.data, length + 1), std::string(c.bits) + "0") << c.n;
    EXPECT_EQ(ZAFTUEncodeContext::GammaCodeLength(c.n), int32_t(length));
  }
}

TEST(ZAFTUEncodeContext, LongGammaCodesRoundTrip) {
  // Values on both sides of powers of two, where the number of pairs changes, up to the largest
  // that int32_t holds.
  const uint32_t values[] = {1, 2, 3, 255, 256, 65535, 65536, 65537, 0x12345678u, 0x7FFFFFFFu};
  VectorSink sink;
  ZAFTUEncodeContext encoder(16);
  encoder.AttachOutputFile(&sink);
  for (uint32_t v : values) ASSERT_EQ(encoder.PutGammaCode(v), 0);
  ASSERT_EQ(encoder.FlushBits(), 0);
  VectorSource source(sink.data);
  ZAFTUDecodeContext decoder(8);
  decoder.AttachInputFile(&source);
  for (uint32_t v : values) EXPECT_EQ(decoder.GetGammaCode(), int32_t(v));
}

TEST(ZAFTUEncodeContext, GammaRunBlockOfTheExample) {
  const uint8_t bytes[] = {0, 0, 0, 1, 0xFE};
  VectorSink sink;
  ZAFTUEncodeContext context(64);
  context.AttachOutputFile(&sink);
  context.SelectGammaEncoder();
  EXPECT_EQ(context.EncodeBytes(bytes, 5), 5u);
  EXPECT_EQ(context.FinishCode(), 0);
  EXPECT_EQ(WordsToBits(sink.data, 16), "0110100001100000");
  // The estimate is in bits: 1 for the flag, 3 and 3 for the run lengths, 2 for +1 and 4 for -2
  // make 13.
  EXPECT_EQ(ZAFTUEncodeContext::EstimateGammaBytes(bytes, 5), 13u);
}

TEST(GammaRunCode, RoundTripsInBlocks) {
  for (int kind = 0; kind < 4; ++kind) {
    for (uint32_t piece : {1u, 2u, 3u, 16384u}) {
      std::vector<uint8_t> data = MakeData(kind, 20000, uint32_t(kind + 7));
      VectorSink sink;
      ZAFTUEncodeContext encoder(4096);
      encoder.AttachOutputFile(&sink);
      encoder.SelectGammaEncoder();
      uint64_t estimate = 0;
      for (size_t at = 0; at < data.size(); at += piece) {
        uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - at));
        estimate += ZAFTUEncodeContext::EstimateGammaBytes(data.data() + at, n);
        ASSERT_EQ(encoder.EncodeBytes(data.data() + at, n), n);
      }
      ASSERT_EQ(encoder.FinishCode(), 0);
      // The summed bits are rounded up to whole 4-byte words; 13 bits would give 4 bytes.
      EXPECT_EQ((estimate + 31) / 32 * 4, sink.data.size());

      VectorSource source(sink.data);
      ZAFTUDecodeContext decoder(64);
      decoder.AttachInputFile(&source);
      decoder.SelectGammaDecoder();
      std::vector<uint8_t> out(data.size());
      for (size_t at = 0; at < data.size(); at += piece) {
        uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - at));
        // Each EncodeBytes call wrote a block with its own flag, so decoding must use the same
        // piece sizes and begin anew for each piece.
        decoder.BeginGammaRuns();
        ASSERT_EQ(decoder.DecodeBytes(out.data() + at, n), n) << kind << " " << piece << " " << at;
      }
      EXPECT_EQ(out, data) << kind << " " << piece;
    }
  }
}

}  // namespace
