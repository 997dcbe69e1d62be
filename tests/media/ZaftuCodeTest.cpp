#include <gtest/gtest.h>

#include "EntropyTestSupport.h"
#include "media/ContextModelStore.h"

namespace {

ByteCode Zaftu(uint32_t options) {
  return {"zaftu", [options](ZAFTUEncodeContext& e) { return e.PrepareToEncodeZAFTUCode(options); },
          [](ZAFTUDecodeContext& d) { return d.PrepareToDecodeZAFTUCode(); }};
}
const ByteCode kZaftu = Zaftu(ZAFTUEncodeContext::kRepeatMatches);

// The coded bytes of fixed inputs, as an FNV-1a hash: the tuned decoder and the model updates it
// shares with the encoder must leave the stored format exactly as it was.
TEST(ZaftuCode, CodedFormatStaysAsStored) {
  const ByteCode arithmetic{"arithmetic", [](ZAFTUEncodeContext& e) { return e.PrepareArithmeticEncoder(); },
                            [](ZAFTUDecodeContext& d) { return d.PrepareArithmeticDecoder(); }};
  struct Case {
    const ByteCode* code;
    int kind;
    size_t size;
    uint64_t hash;
  };
  const ByteCode runs = Zaftu(3);
  const Case cases[] = {
      {&kZaftu, 1, 4432, 0x429e4e1daa5f74baull},
      {&kZaftu, 3, 17708, 0xe4666cd2abe1f658ull},
      {&runs, 2, 224, 0xd8be29cbf121ce82ull},
      {&arithmetic, 3, 18952, 0x49c96857ebbe7aceull},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = MakeData(c.kind, 30000, 4);
    std::vector<uint8_t> coded = EncodeInPieces(*c.code, data, data.size());
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : coded) hash = (hash ^ b) * 1099511628211ull;
    EXPECT_EQ(coded.size(), c.size) << c.code->name << " kind " << c.kind;
    EXPECT_EQ(hash, c.hash) << c.code->name << " kind " << c.kind;
    EXPECT_EQ(DecodeInPieces(*c.code, coded, data.size(), 4096), data) << c.code->name << " kind " << c.kind;
  }
}

TEST(ZaftuCode, EmptyRequestsReturnAtOnce) {
  ZAFTUEncodeContext encoder(64);
  VectorSink sink;
  encoder.AttachOutputFile(&sink);
  ASSERT_EQ(encoder.PrepareToEncodeZAFTUCode(1), 0);
  EXPECT_EQ(encoder.EncodeBytes(nullptr, 0), 0u);
  ASSERT_EQ(encoder.FinishCode(), 0);
  EXPECT_EQ(sink.data.size(), 4u);  // the delay and low registers

  VectorSource source(sink.data);
  ZAFTUDecodeContext decoder(64);
  decoder.AttachInputFile(&source);
  ASSERT_EQ(decoder.PrepareToDecodeZAFTUCode(), 0);
  EXPECT_EQ(decoder.DecodeBytes(nullptr, 0), 0u);
  // Nothing prepared: nothing decoded.
  ZAFTUDecodeContext idle(64);
  uint8_t b;
  EXPECT_EQ(idle.DecodeZAFTUCodeBytes(&b, 1), 0u);
}

TEST(ZaftuCode, RepetitiveInputsShrinkAndComeBack) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    size_t largest;  // coded size at most
  };
  std::vector<uint8_t> wrapped = MakeData(0, 70000, 5);
  // Later parts repeat earlier ones at distances that reach across the 65536-byte wrap.
  for (size_t i = 40000; i < wrapped.size(); ++i) wrapped[i] = wrapped[i - 30000];
  Case cases[] = {
      {"leading zeros", std::vector<uint8_t>(5000, 0), 60},
      {"one byte", std::vector<uint8_t>(1000, 'a'), 60},
      {"wrap", wrapped, 45000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> coded = EncodeInPieces(kZaftu, c.data, c.data.size());
    EXPECT_LE(coded.size(), c.largest) << c.name;
    EXPECT_EQ(DecodeInPieces(kZaftu, coded, c.data.size(), 65536), c.data) << c.name;
    EXPECT_EQ(DecodeInPieces(kZaftu, coded, c.data.size(), 3), c.data) << c.name;
  }
}

TEST(ZaftuCode, LeadingZerosAreAMatchAgainstTheInitialState) {
  std::vector<uint8_t> zeros(200, 0);
  VectorSink sink;
  ZAFTUEncodeContext encoder(64);
  encoder.AttachOutputFile(&sink);
  encoder.PrepareToEncodeZAFTUCode(ZAFTUEncodeContext::kRepeatMatches);
  ASSERT_EQ(encoder.EncodeBytes(zeros.data(), 200), 200u);
  // No literal: the tree never grew and the root only lost its escape.
  EXPECT_EQ(encoder.GetContextModelStore()->modelCount, 0);
  EXPECT_EQ(encoder.GetContextModelStore()->Root().entries[0].symbol, -1);
  EXPECT_EQ(encoder.GetContextModelStore()->historyLength, 200u);
}

TEST(ZaftuCode, RoundTripsWithEveryRepeatOption) {
  for (uint32_t options : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(options);
    ExpectRoundTrips(Zaftu(options), 40000);
  }
}

TEST(ZaftuCode, ModelTreeStopsGrowingAtItsLimit) {
  std::vector<uint8_t> data = MakeData(0, 400000, 11);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(data[i] % 64 + (i % 3 == 0 ? data[i] & 0xC0 : 0));
  VectorSink sink;
  ZAFTUEncodeContext encoder(65536);
  encoder.AttachOutputFile(&sink);
  encoder.PrepareToEncodeZAFTUCode(1);
  ASSERT_EQ(encoder.EncodeBytes(data.data(), uint32_t(data.size())), data.size());
  ASSERT_EQ(encoder.FinishCode(), 0);
  EXPECT_EQ(encoder.GetContextModelStore()->modelCount, ContextModelStore::kMaxModels);

  VectorSource source(sink.data);
  ZAFTUDecodeContext decoder(65536);
  decoder.AttachInputFile(&source);
  decoder.PrepareToDecodeZAFTUCode();
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(decoder.DecodeBytes(back.data(), uint32_t(back.size())), back.size());
  EXPECT_TRUE(back == data);
  EXPECT_EQ(decoder.GetContextModelStore()->modelCount, ContextModelStore::kMaxModels);
}

// The decoder finds most context rows through a table of the rows the first three branches lead to,
// which model creation keeps up to date: at every stage of the tree's growth, up to full, and after
// the store is reset for another stream, it must give the row and depth of the plain walk for every
// context the branches tell apart.
TEST(ZaftuCode, ShallowRowsFollowTheModelTree) {
  auto expectSameRows = [](const ContextModelStore& s, const char* stage) {
    for (uint32_t key = 0; key < (1u << ContextModelStore::kShallowKeyBits); ++key) {
      for (uint32_t last = 0; last < 8; ++last) {
        const uint32_t c = (key >> 9) << 1 | (key >> 4 & 0x1F) << 11 | (key & 0xF) << 20 | last << 29;
        int32_t plainDepth, fastDepth;
        const int32_t plain = s.FindContextRow(c, &plainDepth);
        const int32_t fast = s.ShallowLookUp(c, &fastDepth);
        ASSERT_EQ(fast, plain) << stage << ": context " << std::hex << c;
        ASSERT_EQ(fastDepth, plainDepth) << stage << ": context " << std::hex << c;
      }
    }
  };
  std::vector<uint8_t> data = MakeData(0, 400000, 11);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(data[i] % 64 + (i % 3 == 0 ? data[i] & 0xC0 : 0));
  VectorSink sink;
  ZAFTUEncodeContext encoder(65536);
  encoder.AttachOutputFile(&sink);
  ASSERT_EQ(encoder.PrepareToEncodeZAFTUCode(1), 0);
  const ContextModelStore& s = *encoder.GetContextModelStore();
  size_t done = 0;
  for (size_t piece : {300u, 3000u, 30000u, 400000u}) {
    ASSERT_EQ(encoder.EncodeBytes(data.data() + done, uint32_t(piece - done)), piece - done);
    done = piece;
    expectSameRows(s, ("after " + std::to_string(piece) + " bytes, " + std::to_string(s.modelCount) + " models").c_str());
  }
  EXPECT_EQ(s.modelCount, ContextModelStore::kMaxModels);
  ASSERT_EQ(encoder.PrepareToEncodeZAFTUCode(1), 0);
  ASSERT_EQ(encoder.EncodeBytes(data.data(), 2000), 2000u);
  expectSameRows(s, "a second stream");
}

// Context rows found through the row cache, which keeps rows that later models change and drops them
// as those models come: fed byte by byte as the coders feed it, with its tree growing to full, every
// lookup and, at stages of the growth, every context the branches tell apart must give the row and
// depth of the plain walk (any depth once the tree is full, when nothing grows from it).
TEST(ZaftuCode, CachedRowsFollowTheModelTree) {
  auto* s = static_cast<ContextModelStore*>(AllocateModelBlock(sizeof(ContextModelStore)));
  ASSERT_NE(s, nullptr);
  auto expectSame = [s](uint32_t c, const std::string& stage) {
    int32_t plainDepth, cachedDepth;
    const int32_t plain = s->FindContextRow(c, &plainDepth);
    const int32_t cached = s->LookUpContextRow(c, &cachedDepth);
    ASSERT_EQ(cached, plain) << stage << ": context " << std::hex << c;
    if (s->modelCount < ContextModelStore::kMaxModels) {
      ASSERT_EQ(cachedDepth, plainDepth) << stage << ": context " << std::hex << c;
    }
  };
  for (int stream = 0; stream < 2; ++stream) {
    s->Reset();
    std::vector<uint8_t> data = MakeData(stream == 0 ? 0 : 1, 300000, 5 + stream);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(data[i] % 64 + (i % 3 == 0 ? data[i] & 0xC0 : 0));
    for (size_t i = 0; i < data.size(); ++i) {
      int32_t depth;
      const uint32_t before = s->context;
      const int32_t row = s->LookUpContextRow(before, &depth);
      s->Record(data[i]);
      s->Grow(s->ModelOfRow(row), depth, data[i]);
      expectSame(before, "after byte " + std::to_string(i));
      if (i == 200 || i == 5000 || i == 60000 || i + 1 == data.size()) {
        const std::string stage =
            "stream " + std::to_string(stream) + ", " + std::to_string(s->modelCount) + " models";
        for (uint32_t key = 0; key < (1u << ContextModelStore::kShallowKeyBits); ++key) {
          for (uint32_t last = 0; last < 8; ++last) {
            expectSame((key >> 9) << 1 | (key >> 4 & 0x1F) << 11 | (key & 0xF) << 20 | last << 29, stage);
          }
        }
      }
      if (HasFatalFailure()) break;
    }
    // The first stream fills the tree; the second, of text, starts over on the store left full.
    if (stream == 0) {
      EXPECT_EQ(s->modelCount, ContextModelStore::kMaxModels);
    }
    EXPECT_GT(s->modelCount, 100);
  }
  FreeModelBlock(s);
}

TEST(ZaftuCode, EndMarkEndsTheStream) {
  std::vector<uint8_t> data = MakeData(1, 3000);
  VectorSink sink;
  ZAFTUEncodeContext encoder(64);
  encoder.AttachOutputFile(&sink);
  encoder.PrepareToEncodeZAFTUCode(1);
  ASSERT_EQ(encoder.EncodeBytes(data.data(), 3000), 3000u);
  ASSERT_EQ(encoder.EncodeZAFTUCodeEndMark(), 0);
  ASSERT_EQ(encoder.FinishCode(), 0);

  VectorSource source(sink.data);
  ZAFTUDecodeContext decoder(64);
  decoder.AttachInputFile(&source);
  decoder.PrepareToDecodeZAFTUCode();
  std::vector<uint8_t> back(5000);
  EXPECT_EQ(decoder.DecodeBytes(back.data(), 5000), 3000u);
  back.resize(3000);
  EXPECT_EQ(back, data);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(decoder.DecodeBytes(back.data(), 10), 0u);
}

TEST(ZaftuCode, CodedThroughChainedContexts) {
  // Coded, then the code coded again by the Huffman code; read back through a chained decoder.
  std::vector<uint8_t> data = MakeData(3, 20000);
  VectorSink sink;
  ZAFTUEncodeContext outer(4096), inner(256);
  outer.AttachOutputFile(&sink);
  outer.PrepareHuffmanEncoder(1);
  inner.AttachOutputContext(&outer);
  inner.PrepareToEncodeZAFTUCode(1);
  ASSERT_EQ(inner.EncodeBytes(data.data(), 20000), 20000u);
  ASSERT_EQ(inner.FinishCode(), 0);
  ASSERT_EQ(outer.FinishCode(), 0);

  VectorSource source(sink.data);
  ZAFTUDecodeContext first(4096), second(512);
  first.AttachInputFile(&source);
  first.PrepareHuffmanDecoder(1);
  second.AttachInputContext(&first);
  second.PrepareToDecodeZAFTUCode();
  std::vector<uint8_t> back(20000);
  ASSERT_EQ(second.DecodeBytes(back.data(), 20000), 20000u);
  EXPECT_EQ(back, data);
}

TEST(ZaftuCode, DamagedStreamsFailCleanly) {
  ExpectDamageIsContained(kZaftu, MakeData(1, 20000));
  ExpectDamageIsContained(Zaftu(3), MakeData(2, 20000));
  // Nothing but ones, and nothing at all.
  for (const std::vector<uint8_t>& junk : {std::vector<uint8_t>(64, 0xFF), std::vector<uint8_t>{}}) {
    EXPECT_LT(DecodeInPieces(kZaftu, junk, 100000, 100000).size(), 100000u);
  }
}

// Decodes damaged copies of coded data and folds what each gives (the count and the bytes) into one
// digest.
inline uint64_t DamagedDecodeDigest(const ByteCode& code, const std::vector<uint8_t>& data) {
  const std::vector<uint8_t> coded = EncodeInPieces(code, data, data.size());
  uint64_t hash = 1469598103934665603ull;
  auto fold = [&hash](const std::vector<uint8_t>& back) {
    for (uint8_t b : back) hash = (hash ^ b) * 1099511628211ull;
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((back.size() >> (8 * i)) & 0xFF)) * 1099511628211ull;
  };
  for (size_t cut = 0; cut < coded.size(); cut += 1 + coded.size() / 23) {
    fold(DecodeInPieces(code, std::vector<uint8_t>(coded.begin(), coded.begin() + cut), data.size(), 777));
  }
  uint32_t x = 7;
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<uint8_t> damaged = coded;
    for (int flips = 0; flips <= trial % 3; ++flips) {
      x = x * 1103515245u + 12345u;
      damaged[(x >> 8) % damaged.size()] ^= uint8_t(1u << (x >> 28) % 8);
    }
    fold(DecodeInPieces(code, damaged, data.size(), trial % 2 ? 1000 : 3));
  }
  return hash;
}

// Truncated and damaged streams must fail exactly where and how they always did: the tuned decoder
// keeps every corruption check of the plain one (a present symbol after an escape, a code outside the
// range, exhaustion), so each gives the same count and the same bytes as the digests recorded with it.
TEST(ZaftuCode, DamagedStreamsDecodeAsTheyAlwaysHave) {
  const ByteCode arithmetic{"arithmetic", [](ZAFTUEncodeContext& e) { return e.PrepareArithmeticEncoder(); },
                            [](ZAFTUDecodeContext& d) { return d.PrepareArithmeticDecoder(); }};
  const ByteCode runs = Zaftu(3);
  struct Case {
    const ByteCode* code;
    int kind;
    uint64_t digest;
  };
  const Case cases[] = {
      {&kZaftu, 0, 0x419d8225c7785c21ull},     {&kZaftu, 1, 0x329f9bc3830a85b6ull},
      {&runs, 2, 0x5e910bf70dda94e6ull},       {&kZaftu, 3, 0xbed6552254adfbafull},
      {&arithmetic, 1, 0xd29af33ee62597f0ull}, {&arithmetic, 3, 0x4650564f0836bb7full},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DamagedDecodeDigest(*c.code, MakeData(c.kind, 6000, 11)), c.digest) << c.code->name << " kind " << c.kind;
  }
}

// The decoder reads its bits through a wide window while the input buffer holds a whole word, and
// through the context's own one-word reader otherwise; a 4-byte buffer never holds a spare word, so
// it decodes with the one-word reader alone. Whatever the buffer, a decode must give the same bytes,
// stop on the same failure and leave the reader on the same bit: the bits read after it agree.
TEST(ZaftuCode, InputBufferSizeChangesNothingDecodedOrLeftToRead) {
  struct Outcome {
    std::vector<uint8_t> bytes;
    uint32_t overruns;
    std::vector<uint32_t> after;
    bool operator==(const Outcome&) const = default;
  };
  auto decode = [](const std::vector<uint8_t>& coded, size_t size, uint32_t bufferSize) {
    VectorSource source(coded);
    ZAFTUDecodeContext decoder(bufferSize);
    decoder.AttachInputFile(&source);
    decoder.PrepareToDecodeZAFTUCode();
    Outcome o{std::vector<uint8_t>(size), 0, {}};
    o.bytes.resize(decoder.DecodeBytes(o.bytes.data(), uint32_t(size)));
    o.overruns = decoder.GetOverrunCount();
    for (int32_t n : {1, 7, 15, 32, 32, 3, 32}) o.after.push_back(decoder.GetBits(n));
    return o;
  };
  for (int kind : {1, 3}) {
    const std::vector<uint8_t> data = MakeData(kind, 9000, 5);
    const std::vector<uint8_t> coded = EncodeInPieces(kZaftu, data, data.size());
    std::vector<uint8_t> damaged = coded;
    damaged[damaged.size() / 2] ^= 0x10;
    const std::vector<uint8_t>* streams[] = {&coded, &damaged};
    for (const std::vector<uint8_t>* stream : streams) {
      // Stops at many points of the stream, the bit reader at every offset within its word.
      for (size_t stop = 1; stop <= data.size(); stop += 1 + stop / 3) {
        const Outcome reference = decode(*stream, stop, 4);
        for (uint32_t bufferSize : {8u, 12u, 64u, 65536u}) {
          EXPECT_TRUE(decode(*stream, stop, bufferSize) == reference)
              << "kind " << kind << (stream == &coded ? "" : " damaged") << " stop " << stop << " buffer " << bufferSize;
        }
      }
    }
  }
}

TEST(ZaftuCode, RefusedOutputGivesAShortCount) {
  std::vector<uint8_t> data = MakeData(0, 50000);
  VectorSink sink(1000);
  ZAFTUEncodeContext encoder(256);
  encoder.AttachOutputFile(&sink);
  encoder.PrepareToEncodeZAFTUCode(1);
  EXPECT_LT(encoder.EncodeBytes(data.data(), 50000), 50000u);
}

}  // namespace
