#include <gtest/gtest.h>

#include <vector>

#include "EntropyTestSupport.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"

namespace {

TEST(ZAFTUDecodeContext, BitsComeMostSignificantFirstInWholeWords) {
  VectorSource source({0x80, 0, 0, 0});
  ZAFTUDecodeContext context(64);
  context.AttachInputFile(&source);
  EXPECT_EQ(context.GetBit(), -1);
  for (int i = 0; i < 31; ++i) ASSERT_EQ(context.GetBit(), 0) << i;
  EXPECT_EQ(context.GetBit(), 1);  // exhausted
  EXPECT_EQ(context.GetBits(5), 0u);
  EXPECT_EQ(context.GetGammaCode(), -1);
}

TEST(ZAFTUDecodeContext, GetBitsTakesWholeWordsAndSpansWords) {
  VectorSource source({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xAA, 0x55, 0xFF, 0x00});
  ZAFTUDecodeContext context(4);  // one word per refill
  context.AttachInputFile(&source);
  EXPECT_EQ(context.GetBits(32), 0x12345678u);
  EXPECT_EQ(context.GetBits(4), 0x9u);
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
  EXPECT_EQ(context.GetBits(32), 0x05000000u);
  EXPECT_EQ(context.GetBit(), 1);
}

TEST(ZAFTUDecodeContext, ResetInputStartsOnAFreshWord) {
  VectorSource source({0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0, 0, 0}, 4);
  ZAFTUDecodeContext context(4);
  context.AttachInputFile(&source);
  EXPECT_EQ(context.GetBits(3), 7u);
  context.ResetInput();
  EXPECT_EQ(context.GetBits(2), 1u);
}

TEST(ZAFTUDecodeContext, GammaCodes) {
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
  for (std::vector<uint32_t> pieces : {std::vector<uint32_t>{5}, {2, 3}, {1, 1, 1, 1, 1}, {3, 2}}) {
    VectorSource source(coded);
    ZAFTUDecodeContext context(64);
    context.AttachInputFile(&source);
    context.SelectGammaDecoder();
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
  std::vector<uint8_t> out(1 << 20, 0xCC);
  uint32_t produced = context.DecodeBytes(out.data(), uint32_t(out.size()));
  EXPECT_GE(produced, 3u);
  EXPECT_LT(produced, 64u);  // what the padding bits spell out, never a run of an exhausted length
  EXPECT_EQ(out[produced], 0xCC);
  EXPECT_EQ(context.DecodeBytes(out.data(), 100), 0u);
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
  EXPECT_EQ(context.DecodeBytes(buffer, 4), 0u);
}

TEST(EntropyContexts, ChainsBackToThemselvesAreRefused) {
  ZAFTUDecodeContext a(16), b(16);
  a.AttachInputContext(&b);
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
  EXPECT_EQ(context.GetBits(8), 3u);  // the padded rest of the delivery of 3 becomes a word
  // The rest of that word, then the next deliveries, each padded to a word.
  EXPECT_EQ(context.ReadInputBytes(buffer, 8), 8u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{0, 0, 0, 4, 5, 6, 0, 7}));
  EXPECT_EQ(context.ReadInputBytes(buffer, 8), 3u);
}

TEST(ZAFTUEncodeContext, PutBitsPacksBigEndianWords) {
  VectorSink sink;
  ZAFTUEncodeContext context(64);
  context.AttachOutputFile(&sink);
  EXPECT_EQ(context.PutBits(0x80000000u, 1), 0);
  EXPECT_EQ(context.FlushBits(), 0);
  EXPECT_EQ(sink.data, (std::vector<uint8_t>{0x80, 0, 0, 0}));

  sink.data.clear();
  EXPECT_EQ(context.PutBits(0xDEADBEEFu, 32), 0);
  EXPECT_EQ(context.PutBits(0xA0000000u, 3), 0);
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
  EXPECT_EQ(sink.handed, (std::vector<uint32_t>{8}));
  EXPECT_EQ(context.FlushBits(), 0);
  EXPECT_EQ(sink.handed, (std::vector<uint32_t>{8, 4}));
  EXPECT_EQ(sink.data.size(), 12u);
}

TEST(ZAFTUEncodeContext, RefusedOutputIsReported) {
  ZAFTUEncodeContext lonely(8);
  EXPECT_EQ(lonely.PutBits(0xFFFFFFFFu, 32), 0);
  EXPECT_EQ(lonely.PutBits(0xFFFFFFFFu, 32), 1);
  EXPECT_EQ(lonely.PutBits(0x80000000u, 1), 0);
  EXPECT_EQ(lonely.FlushBits(), 1);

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
    EXPECT_EQ(WordsToBits(sink.data, length + 1), std::string(c.bits) + "0") << c.n;
    EXPECT_EQ(ZAFTUEncodeContext::GammaCodeLength(c.n), int32_t(length));
  }
}

TEST(ZAFTUEncodeContext, LongGammaCodesRoundTrip) {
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
      EXPECT_EQ((estimate + 31) / 32 * 4, sink.data.size());

      VectorSource source(sink.data);
      ZAFTUDecodeContext decoder(64);
      decoder.AttachInputFile(&source);
      decoder.SelectGammaDecoder();
      std::vector<uint8_t> out(data.size());
      for (size_t at = 0; at < data.size(); at += piece) {
        uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - at));
        decoder.BeginGammaRuns();
        ASSERT_EQ(decoder.DecodeBytes(out.data() + at, n), n) << kind << " " << piece << " " << at;
      }
      EXPECT_EQ(out, data) << kind << " " << piece;
    }
  }
}

}  // namespace
