/*
 * Tests the adaptive Huffman trees and the byte code built on them, from node positions after
 * single symbols up to input that runs out. Nodes lie in ascending weight towards the root at
 * index 512, and new symbols enter through an escape leaf. Coder pairs an encoder with a sink in
 * memory; its Finish comes after the last symbol, because it flushes the pending bits before the
 * output is read. A decoder needs the same adaptivity flag as the encoder, since both sides grow
 * their trees from the symbols alone.
 */
#include <gtest/gtest.h>

#include "EntropyTestSupport.h"
#include "media/HuffmanTree.h"

namespace {

// Sibling order, adjacent children with their parents pointing back, and weights that add up.
void ExpectSoundTree(const HuffmanTree& t) {
  for (int32_t k = t.lowestNode; k < HuffmanTree::kRoot; ++k) {
    ASSERT_LE(t.nodes[k].weight, t.nodes[k + 1].weight) << "node " << k;
  }
  for (int32_t k = t.lowestNode; k <= HuffmanTree::kRoot; ++k) {
    int32_t c = t.nodes[k].child;
    // A child index names the lower of two neighbours, c and c + 1, so one number serves both. A
    // negative one marks a leaf.
    if (c >= 0) {
      ASSERT_GE(c, t.lowestNode);
      ASSERT_LT(c, k);
      EXPECT_EQ(t.nodes[c].parent, k);
      EXPECT_EQ(t.nodes[c + 1].parent, k);
      EXPECT_EQ(t.nodes[k].weight, t.nodes[c].weight + t.nodes[c + 1].weight) << "node " << k;
    } else if (c == HuffmanTree::kEscapeChild) {
      EXPECT_EQ(t.escapeIndex, k);
    }
  }
}

struct Coder {
  // Declared before the encoder and so destroyed after it, since the encoder is given a pointer to
  // the sink.
  VectorSink sink;
  ZAFTUEncodeContext encoder{64};
  Coder(int32_t adaptive) {
    encoder.AttachOutputFile(&sink);
    encoder.PrepareHuffmanEncoder(adaptive);
  }
  std::vector<uint8_t> Finish() {
    encoder.FlushBits();
    return sink.data;
  }
};

TEST(HuffmanTree, FirstSymbolsTakeTheirPlaces) {
  Coder c(1);
  HuffmanTree* t = c.encoder.GetHuffmanTree(0);
  ASSERT_EQ(c.encoder.EncodeHuffmanSymbol(t, 41), 0);
  EXPECT_EQ(t->symbolIndex[41], 510);
  EXPECT_EQ(t->escapeIndex, 511);
  // A new symbol adds 2 to the root, one for its own leaf and one for the escape, while a repeat
  // adds 1. The three calls here give 2, 3 and 5.
  EXPECT_EQ(t->nodes[512].weight, 2);

  ASSERT_EQ(c.encoder.EncodeHuffmanSymbol(t, 41), 0);
  EXPECT_EQ(t->symbolIndex[41], 511);
  EXPECT_EQ(t->escapeIndex, 510);
  EXPECT_EQ(t->nodes[511].weight, 2);
  EXPECT_EQ(t->nodes[512].weight, 3);

  ASSERT_EQ(c.encoder.EncodeHuffmanSymbol(t, 42), 0);
  EXPECT_EQ(t->symbolIndex[42], 508);
  EXPECT_EQ(t->escapeIndex, 509);
  EXPECT_EQ(t->nodes[508].parent, 511);
  EXPECT_EQ(t->nodes[511].child, 508);
  EXPECT_EQ(t->symbolIndex[41], 510);
  EXPECT_EQ(t->nodes[512].weight, 5);
  ExpectSoundTree(*t);

  // 41 as 8 bits; 41 as the bit 0; the escape as the bit 0 and 42 as 8 bits.
  EXPECT_EQ(WordsToBits(c.Finish(), 20), "00101001" "0" "0" "00101010" "00");
}

TEST(HuffmanTree, AdaptivityFlagDecidesBetweenStoppingAndHalving) {
  for (int32_t adaptive : {0, 1}) {
    Coder c(adaptive);
    HuffmanTree* t = c.encoder.GetHuffmanTree(0);
    std::vector<uint8_t> symbols;
    // Each 97th symbol counts through the byte values and the rest are 7, so 40000 symbols carry
    // the root weight well past 0x3FFF, which is 16383.
    for (int i = 0; i < 40000; ++i) symbols.push_back(i % 97 == 0 ? uint8_t(i / 97) : 7);
    bool halved = false;
    uint32_t previous = 0;
    for (uint8_t s : symbols) {
      ASSERT_EQ(c.encoder.EncodeHuffmanSymbol(t, s), 0);
      uint32_t root = t->nodes[512].weight;
      if (root < previous) halved = true;
      previous = root;
    }
    ExpectSoundTree(*t);
    if (adaptive) {
      EXPECT_TRUE(halved);
      EXPECT_LT(t->nodes[512].weight, 0x4000);
    } else {
      EXPECT_FALSE(halved);
      // Only new symbols still add weight once the root has reached 0x3FFF.
      EXPECT_GE(t->nodes[512].weight, 0x3FFF);
      // There are 256 byte values, and a new one adds 2.
      EXPECT_LT(t->nodes[512].weight, 0x3FFF + 2 * 256);
    }
    // The decoder follows the same trees.
    std::vector<uint8_t> coded = c.Finish();
    VectorSource source(coded);
    ZAFTUDecodeContext decoder(16);
    decoder.AttachInputFile(&source);
    decoder.PrepareHuffmanDecoder(adaptive);
    HuffmanTree* d = decoder.GetHuffmanTree(0);
    for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(decoder.DecodeHuffmanSymbol(d), symbols[i]) << i;
    // Compares the nodes in use, from lowestNode to 512, which are 513 - lowestNode.
    EXPECT_EQ(std::memcmp(d->nodes + d->lowestNode, t->nodes + t->lowestNode,
                          sizeof(HuffmanTree::Node) * size_t(513 - t->lowestNode)),
              0);
  }
}

TEST(HuffmanTree, GammaEscapedValuesFillTheTreeAndBeyond) {
  Coder c(1);
  HuffmanTree* t = c.encoder.GetHuffmanTree(256);
  std::vector<uint32_t> values;
  uint32_t x = 5;
  for (int i = 0; i < 3000; ++i) {
    x = x * 69069u + 1;
    // Repeats of small values and more than 256 distinct large ones, some alike in their low byte.
    values.push_back(i % 3 == 0 ? 1 + (x >> 28) : 1 + (x >> 12) % 100000);
  }
  for (uint32_t v : values) ASSERT_EQ(c.encoder.EncodeHuffmanValue(t, v), 0);
  // Node 0 in use means the tree is full: 513 nodes hold 257 leaves, which are 256 values and the
  // escape. Further new values must still get through by way of the escape.
  EXPECT_EQ(t->lowestNode, 0);
  std::vector<uint8_t> coded = c.Finish();
  VectorSource source(coded);
  ZAFTUDecodeContext decoder(16);
  decoder.AttachInputFile(&source);
  decoder.PrepareHuffmanDecoder(1);
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(decoder.DecodeHuffmanSymbolWithGammaEscape(decoder.GetHuffmanTree(256)), int32_t(values[i])) << i;
  }
}

TEST(HuffmanByteCode, ZerosGoAsRunLengths) {
  const std::vector<uint8_t> bytes = {5, 0, 0, 0, 7};
  VectorSink sink;
  ZAFTUEncodeContext encoder(64);
  encoder.AttachOutputFile(&sink);
  encoder.PrepareHuffmanEncoder(1);
  ASSERT_EQ(encoder.EncodeBytes(bytes.data(), 5), 5u);
  ASSERT_EQ(encoder.FinishCode(), 0);
  // The tree is picked by the byte before: 5 goes into tree 0, the first zero into tree 5, the run
  // length 3 into tree 256, and 7 into tree 0 because a zero precedes it. Tree 7 stays empty as
  // nothing follows.
  EXPECT_NE(encoder.GetHuffmanTree(0)->FindValue(5), -1);
  EXPECT_NE(encoder.GetHuffmanTree(0)->FindValue(7), -1);
  EXPECT_NE(encoder.GetHuffmanTree(5)->FindValue(0), -1);
  EXPECT_NE(encoder.GetHuffmanTree(256)->FindValue(3), -1);
  EXPECT_EQ(encoder.GetHuffmanTree(7)->lowestNode, 512);
  // 05 and 00 as 8 bits each in empty trees, 3 as a gamma code, 07 after tree 0's escape (bit 1).
  EXPECT_EQ(WordsToBits(sink.data, 28), "00000101" "00000000" "110" "1" "00000111");

  ByteCode code{"huffman", [](ZAFTUEncodeContext& e) { return e.PrepareHuffmanEncoder(1); },
                [](ZAFTUDecodeContext& d) { return d.PrepareHuffmanDecoder(1); }};
  EXPECT_EQ(DecodeInPieces(code, sink.data, 5, 2), bytes);
  EXPECT_EQ(DecodeInPieces(code, sink.data, 5, 3), bytes);
}

TEST(HuffmanByteCode, RoundTrips) {
  for (int32_t adaptive : {0, 1}) {
    ByteCode code{"huffman", [adaptive](ZAFTUEncodeContext& e) { return e.PrepareHuffmanEncoder(adaptive); },
                  [adaptive](ZAFTUDecodeContext& d) { return d.PrepareHuffmanDecoder(adaptive); }};
    ExpectRoundTrips(code);
    ExpectDamageIsContained(code, MakeData(1, 5000));
  }
}

TEST(HuffmanByteCode, ExhaustedInputEndsDecoding) {
  ZAFTUDecodeContext decoder(16);
  decoder.PrepareHuffmanDecoder(1);
  // With no input attached the symbol decoders report 0x7FFFFFFF, and DecodeBytes must stop at it
  // instead of storing it.
  EXPECT_EQ(decoder.DecodeHuffmanSymbol(decoder.GetHuffmanTree(0)), 0x7FFFFFFF);
  EXPECT_EQ(decoder.DecodeHuffmanSymbolWithGammaEscape(decoder.GetHuffmanTree(256)), 0x7FFFFFFF);
  uint8_t buffer[8];
  EXPECT_EQ(decoder.DecodeBytes(buffer, 8), 0u);

  // A zero whose run length is cut off: the zero comes out, never a run of an exhausted length.
  VectorSource source(BitsToWords("00000000"));
  ZAFTUDecodeContext cut(4);
  cut.AttachInputFile(&source);
  cut.PrepareHuffmanDecoder(1);
  // Large enough to show a run of 0x7FFFFFFF zeros, which would fill it far beyond the bound of
  // 40.
  std::vector<uint8_t> out(100000);
  uint32_t n = cut.DecodeBytes(out.data(), uint32_t(out.size()));
  EXPECT_LT(n, 40u);
}

}  // namespace
