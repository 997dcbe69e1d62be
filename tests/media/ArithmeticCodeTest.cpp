#include <gtest/gtest.h>

#include "EntropyTestSupport.h"
#include "media/FrequencyModel.h"

namespace {

const ByteCode kArithmetic{"arithmetic", [](ZAFTUEncodeContext& e) { return e.PrepareArithmeticEncoder(); },
                           [](ZAFTUDecodeContext& d) { return d.PrepareArithmeticDecoder(); }};

uint32_t FrequencyOf(const FrequencyModel* m, int32_t symbol) {
  int32_t i = m->FindSymbol(symbol);
  return i < 0 ? 0 : m->entries[i].frequency;
}

TEST(FrequencyModel, UpdatesKeepFallingOrderAndHalveAt8192) {
  FrequencyModel m;
  InitArithmeticModel(&m);
  EXPECT_EQ(m.total, 257u);
  EXPECT_EQ(m.EstimateCost(9), 9u);  // 1 doubled 9 times passes 257
  EXPECT_EQ(IncreaseSymbolFrequency(&m, 9), 0u);
  EXPECT_EQ(m.entries[0].symbol, 9);
  EXPECT_EQ(IncreaseSymbolFrequency(&m, 200), 1u);  // stops behind the entry of equal frequency
  EXPECT_EQ(m.entries[1].symbol, 200);
  EXPECT_EQ(m.entries[0].symbol, 9);
  EXPECT_EQ(m.entries[200].symbol, 199);  // the others moved back by one

  // Symbol 1 at 1, symbol 2 at 2, symbol 3 at 3; the escape takes the rest up to 8191.
  InitArithmeticModel(&m);
  IncreaseSymbolFrequency(&m, uint32_t(m.FindSymbol(2)));
  for (int i = 0; i < 2; ++i) IncreaseSymbolFrequency(&m, uint32_t(m.FindSymbol(3)));
  m.branchCounts[5] = 9;
  while (m.total < 8191) IncreaseSymbolFrequency(&m, uint32_t(m.FindSymbol(FrequencyModel::kEscape)));
  EXPECT_EQ(FrequencyOf(&m, 3), 3u);
  IncreaseSymbolFrequency(&m, uint32_t(m.FindSymbol(FrequencyModel::kEscape)));
  EXPECT_EQ(FrequencyOf(&m, 1), 1u);
  EXPECT_EQ(FrequencyOf(&m, 2), 1u);
  EXPECT_EQ(FrequencyOf(&m, 3), 2u);
  EXPECT_EQ(m.branchCounts[5], 4);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < m.count; ++i) sum += m.entries[i].frequency;
  EXPECT_EQ(m.total, sum);
}

// The searches take several slots per step and may look at slots past the count: every slot of a
// full model must still be found where it is, and nothing past the count ever.
TEST(FrequencyModel, SearchesFindEverySlotAndNothingPastTheCount) {
  FrequencyModel m;
  InitArithmeticModel(&m);
  for (int32_t symbol = 256; symbol < 259; ++symbol) ASSERT_GE(m.AddSymbol(symbol), 0);
  ASSERT_EQ(m.count, uint32_t(FrequencyModel::kMaxEntries));
  for (uint32_t i = 0; i < 300; ++i) IncreaseSymbolFrequency(&m, (i * 37) % m.count);
  uint32_t before = 0;
  for (uint32_t i = 0; i < m.count; ++i) {
    const uint32_t f = m.entries[i].frequency;
    for (uint32_t q : {before, before + f - 1}) {
      uint32_t sum = 0;
      ASSERT_EQ(m.FindCumulative(q, &sum), i) << "q " << q;
      EXPECT_EQ(sum, before);
    }
    EXPECT_EQ(m.FindSymbol(m.entries[i].symbol), int32_t(i));
    before += f;
  }
  EXPECT_EQ(before, m.total);

  // A model with 13 slots in use and stale ones behind them that would match.
  FrequencyModel small;
  InitArithmeticModel(&small);
  small.count = 13;
  for (uint32_t i = 13; i < 40; ++i) small.entries[i] = {5000, 77};
  small.Recount();
  EXPECT_EQ(small.total, 13u);
  uint32_t sum = 0;
  EXPECT_GE(small.FindCumulative(13, &sum), 13u);
  EXPECT_EQ(small.FindCumulative(12, &sum), 12u);
  EXPECT_EQ(small.FindSymbol(77), -1);
  EXPECT_EQ(small.FindSymbol(12), 12);
}

// The update rewrites several slots at once and the search passes whole blocks of slots by sums that
// every update keeps up to date by itself. Against a plain update (walk back one slot at a time, move
// the run back by one), over updates that move slots across blocks, added symbols and halvings: the
// slots must be the same, and each block sum that of its slots in use, 0 past them.
TEST(FrequencyModel, UpdatesMatchAPlainUpdateAndKeepBlockSums) {
  struct Plain {
    std::vector<FrequencyModel::Entry> slots;
    void Increase(uint32_t index) {
      FrequencyModel::Entry e = slots[index];
      ++e.frequency;
      uint32_t j = index;
      while (j > 0 && slots[j - 1].frequency < e.frequency) {
        slots[j] = slots[j - 1];
        --j;
      }
      slots[j] = e;
      uint32_t total = 0;
      for (const FrequencyModel::Entry& s : slots) total += s.frequency;
      if (total >= FrequencyModel::kHalvingTotal) {
        for (FrequencyModel::Entry& s : slots) s.frequency = uint16_t((s.frequency + 1u) / 2u);
      }
    }
  };
  auto expectSame = [](const FrequencyModel& m, const Plain& plain, const char* step) {
    ASSERT_EQ(m.count, plain.slots.size()) << step;
    for (uint32_t i = 0; i < m.count; ++i) {
      ASSERT_EQ(m.entries[i].frequency, plain.slots[i].frequency) << step << ": slot " << i;
      ASSERT_EQ(m.entries[i].symbol, plain.slots[i].symbol) << step << ": slot " << i;
    }
  };
  auto expectSums = [](const FrequencyModel& m, const char* step) {
    uint32_t total = 0;
    for (uint32_t b = 0; b < uint32_t(FrequencyModel::kBlocks); ++b) {
      uint32_t sum = 0;
      for (uint32_t i = b * 8; i < b * 8 + 8 && i < m.count; ++i) sum += m.entries[i].frequency;
      ASSERT_EQ(m.BlockSum(b), sum) << step << ": block " << b << " of " << m.count << " slots";
      total += sum;
    }
    EXPECT_EQ(m.total, total) << step;
    EXPECT_EQ(m.inverse, FrequencyModel::InverseOf(total)) << step;
  };
  for (uint32_t start : {1u, 3u, 12u, 257u}) {
    FrequencyModel m;
    InitArithmeticModel(&m);
    m.count = start;
    m.Recount();
    Plain plain{std::vector<FrequencyModel::Entry>(m.entries, m.entries + start)};
    uint32_t x = start;
    for (int step = 0; step < 20000; ++step) {
      x = x * 1664525u + 1013904223u;
      if (x >> 28 == 0 && m.count < uint32_t(FrequencyModel::kMaxEntries)) {
        plain.slots.push_back({1, int16_t(300 + m.count)});
        m.AddSymbol(int32_t(300 + m.count));
      } else {
        // Mostly the front slots, which climb past long runs of equal ones, now and then any.
        uint32_t i = (x >> 8) % (x >> 27 == 1 ? m.count : std::min(m.count, 20u));
        EXPECT_EQ(m.entries[IncreaseSymbolFrequency(&m, i)].symbol, plain.slots[i].symbol);
        plain.Increase(i);
      }
      expectSame(m, plain, "update");
      if (step % 97 == 0) expectSums(m, "update");
    }
    expectSums(m, "end");
  }
}

// The decoder divides by a model's total through its inverse: the quotient must be exact for every
// total the decoder accepts and every dividend it forms (below 2^31), the hardest being those just
// below and at a multiple of the total, at the top of the range and anywhere else.
TEST(FrequencyModel, DivisionByTheTotalIsExact) {
  FrequencyModel m;
  uint32_t x = 12345;
  for (uint32_t t = 1; t <= FrequencyModel::kLargestTotal; ++t) {
    m.inverse = FrequencyModel::InverseOf(t);
    const uint32_t top = 0x7FFFFFFFu / t * t;
    x = x * 1664525u + 1013904223u;
    const uint32_t anywhere = x >> 1, multiple = anywhere / t * t;
    for (uint32_t dividend : {0u, 1u, t - 1, t, t + 1, 2 * t - 1, top - 1, top, 0x7FFFFFFFu, anywhere, multiple,
                              multiple > 0 ? multiple - 1 : 0u}) {
      ASSERT_EQ(m.DivideByTotal(dividend), dividend / t) << dividend << " / " << t;
    }
  }
}

// Model blocks start on the alignment of a model, hold every byte asked for (the sanitizer build sees
// an overrun) and keep their own blocks apart, whatever the heap hands out underneath.
TEST(FrequencyModel, ModelBlocksAreAlignedAndWhole) {
  std::vector<void*> blocks;
  for (size_t size : {size_t(1), size_t(3), sizeof(FrequencyModel), 3 * sizeof(FrequencyModel) + 5, size_t(1) << 20}) {
    for (int k = 0; k < 3; ++k) {
      void* block = AllocateModelBlock(size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(FrequencyModel), 0u) << size;
      std::memset(block, 0xA5, size);
      blocks.push_back(block);
    }
  }
  for (void* block : blocks) FreeModelBlock(block);
  FreeModelBlock(nullptr);
}

TEST(ArithmeticCode, OneSymbolBothSides) {
  VectorSink sink;
  ZAFTUEncodeContext encoder(64);
  encoder.AttachOutputFile(&sink);
  ASSERT_EQ(encoder.PrepareArithmeticEncoder(), 0);
  FrequencyModel* em = encoder.GetFrequencyModel(0);
  ASSERT_EQ(encoder.EncodeArithmeticValue(em, 0x41), 0);
  ASSERT_EQ(encoder.FinishArithmeticCode(), 0);
  ASSERT_EQ(sink.data.size() % 4, 0u);

  VectorSource source(sink.data);
  ZAFTUDecodeContext decoder(64);
  decoder.AttachInputFile(&source);
  ASSERT_EQ(decoder.PrepareArithmeticDecoder(), 0);
  FrequencyModel* dm = decoder.GetFrequencyModel(0);
  EXPECT_EQ(decoder.DecodeArithmeticSymbol(dm), 0x41);
  for (const FrequencyModel* m : {em, dm}) {
    EXPECT_EQ(m->entries[0].symbol, 0x41);
    EXPECT_EQ(m->entries[0].frequency, 2);
    EXPECT_EQ(m->total, 258u);
  }
  // Past the end of the code the decoder fails instead of producing symbols for ever.
  int failures = 0;
  for (int i = 0; i < 10; ++i) failures += decoder.DecodeArithmeticSymbol(dm) == -1 && decoder.GetOverrunCount() > 0;
  EXPECT_GT(failures, 0);
  EXPECT_EQ(decoder.DecodeArithmeticIndex(dm), -1);
}

TEST(ArithmeticCode, ZeroRunsAreCounted) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> runs;  // symbols the run model has seen
  } cases[] = {{{0, 0, 0, 5}, {2}}, {std::vector<uint8_t>(300, 0), {255, 43}}};
  for (const Case& c : cases) {
    VectorSink sink;
    ZAFTUEncodeContext encoder(64);
    encoder.AttachOutputFile(&sink);
    encoder.PrepareArithmeticEncoder();
    ASSERT_EQ(encoder.EncodeBytes(c.bytes.data(), uint32_t(c.bytes.size())), c.bytes.size());
    const FrequencyModel* runs = encoder.GetAuxiliaryModel(ZAFTUEncodeContext::kRunModel);
    EXPECT_EQ(runs->total, 257 + c.runs.size());
    for (int32_t r : c.runs) EXPECT_EQ(FrequencyOf(runs, r), 2u) << r;
    // Each zero byte, and the byte after a run, is coded with model 0.
    EXPECT_EQ(encoder.GetFrequencyModel(0)->total, 257 + c.runs.size() + (c.bytes.back() != 0 ? 1 : 0));
    ASSERT_EQ(encoder.FinishCode(), 0);
    EXPECT_EQ(DecodeInPieces(kArithmetic, sink.data, c.bytes.size(), 2), c.bytes);
  }
}

TEST(ArithmeticCode, WordsEscapeOutsideOneByte) {
  const std::vector<int16_t> values = {5, -3, 300, 0, 0, -300, 127, -128, 128, 0, 32767, -32768, 0, 0, 0, 1};
  VectorSink sink;
  ZAFTUEncodeContext encoder(8);
  encoder.AttachOutputFile(&sink);
  encoder.PrepareArithmeticEncoder();
  ASSERT_EQ(encoder.EncodeArithmeticWords(values.data(), 3), 3u);
  EXPECT_EQ(FrequencyOf(encoder.GetAuxiliaryModel(ZAFTUEncodeContext::kHighByteModel), 1), 2u);
  EXPECT_EQ(FrequencyOf(encoder.GetAuxiliaryModel(ZAFTUEncodeContext::kLowByteModel), 44), 2u);
  ASSERT_EQ(encoder.EncodeArithmeticWords(values.data() + 3, 2), 2u);
  EXPECT_EQ(FrequencyOf(encoder.GetFrequencyModel(256), 0), 2u);  // the 0 after 300
  ASSERT_EQ(encoder.EncodeArithmeticWords(values.data() + 5, uint32_t(values.size() - 5)), values.size() - 5);
  ASSERT_EQ(encoder.FinishCode(), 0);

  for (uint32_t piece : {1u, 4u, 16u}) {
    VectorSource source(sink.data);
    ZAFTUDecodeContext decoder(4);
    decoder.AttachInputFile(&source);
    decoder.PrepareArithmeticDecoder();
    std::vector<int16_t> back(values.size());
    for (size_t at = 0; at < back.size(); at += piece) {
      uint32_t n = uint32_t(std::min<size_t>(piece, back.size() - at));
      ASSERT_EQ(decoder.DecodeArithmeticWords(back.data() + at, n), n);
    }
    EXPECT_EQ(back, values);
  }
}

TEST(ArithmeticCode, RestartedBlocksKeepTheirModels) {
  std::vector<uint8_t> a = MakeData(1, 500), b = MakeData(3, 700);
  VectorSink first, second;
  ZAFTUEncodeContext encoder(16);
  encoder.PrepareArithmeticEncoder();
  encoder.AttachOutputFile(&first);
  ASSERT_EQ(encoder.EncodeBytes(a.data(), 500), 500u);
  ASSERT_EQ(encoder.FinishCode(), 0);
  encoder.AttachOutputFile(&second);
  ASSERT_EQ(encoder.EncodeBytes(b.data(), 700), 700u);
  ASSERT_EQ(encoder.FinishCode(), 0);

  VectorSource one(first.data), two(second.data);
  ZAFTUDecodeContext decoder(16);
  decoder.AttachInputFile(&one);
  decoder.PrepareArithmeticDecoder();
  std::vector<uint8_t> out(700);
  ASSERT_EQ(decoder.DecodeBytes(out.data(), 500), 500u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
  decoder.AttachInputFile(&two);
  decoder.ResetInput();
  decoder.RestartArithmeticDecoder();
  ASSERT_EQ(decoder.DecodeBytes(out.data(), 700), 700u);
  EXPECT_EQ(out, b);
}

TEST(ArithmeticCode, ByteCodeRoundTripsAndContainsDamage) {
  ExpectRoundTrips(kArithmetic);
  ExpectDamageIsContained(kArithmetic, MakeData(1, 5000));
}

TEST(ArithmeticCode, CodeAtOrAboveTheRangeIsCorrupt) {
  // A first window of all ones lies above the range 0xFFFF.
  VectorSource source({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ZAFTUDecodeContext decoder(64);
  decoder.AttachInputFile(&source);
  decoder.PrepareArithmeticDecoder();
  EXPECT_EQ(decoder.DecodeArithmeticIndex(decoder.GetFrequencyModel(0)), -1);
  uint8_t out[4];
  EXPECT_EQ(decoder.DecodeBytes(out, 4), 0u);
}

}  // namespace
