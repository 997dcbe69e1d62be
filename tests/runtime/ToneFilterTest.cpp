// The ToneFilter: level tables, morphing, the tone-filter file, applying to images, its stored form.
#include <cstring>
#include <string>

#include "FileTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "graphics/ImageConvert.h"
#include "media/PWBFile.h"
#include "script/runtime/ToneFilter.h"

namespace {

using ToneFilter = FileFixture;

// Tables are numbered and stored blue first, whereas SetGeneralTone, BuildGeneralTone and
// SetTables take their arguments as red, green, blue, alpha. Mixing up the two orders swaps red
// and blue.
constexpr int kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3;

// Builds a tone-filter file in memory: the encoded header, then for each record an 8-byte name, an
// 8-byte little-endian length and the body. Exactly 8 characters are read from a name, so shorter
// names must be padded with spaces.
std::string FilterFile(std::initializer_list<std::pair<const char*, std::string>> records) {
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeTextOnly, "tone filter");
  uint8_t head[PWBFile::kHeaderSize];
  PWBFile::EncodeHeader(header, head);
  std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
  for (const auto& [id, body] : records) {
    bytes += std::string(id, 8);
    for (int i = 0; i < 8; ++i) bytes += char(uint8_t(uint64_t(body.size()) >> (8 * i)));
    bytes += body;
  }
  return bytes;
}

bool IsIdentity(const uint8_t* table) {
  for (int v = 0; v < 256; ++v)
    if (table[v] != v) return false;
  return true;
}

TEST_F(ToneFilter, GeneralToneBuildsEachChannelFromItsLevelAndKind) {
  QVTToneFilter filter;
  EXPECT_EQ(CallInteger(&filter, u"SetGeneralTone", {Int(0), Int(0), Int(0), Int(0), Int(0), Int(0), Int(0), Int(0)}), 0);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(IsIdentity(filter.GetTable(k)));
  EXPECT_EQ(CallInteger(&filter, u"SetGeneralTone",
                        {Int(0), Int(0), Int(0), Int(0), Int(0), Int(0), Int(0), Int(0), Int(1)}),
            0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(filter.GetTable(k)[0], 0) << k;
  EXPECT_EQ(filter.GetFlags(), 1);
  // red -128 scales, green 256 turns about 128 (the negative), blue 32 adds, alpha kind 9 keeps.
  filter.BuildGeneralTone(0, 0, 0, 0, 0, 0, 0, 0, 0);
  // Leaving out the ninth argument sets the flags to 0.
  EXPECT_EQ(CallInteger(&filter, u"SetGeneralTone",
                        {Int(-128), Int(0), Int(256), Int(1), Int(32), Int(2), Int(77), Int(9)}),
            0);
  // Red -128 keeps 128 / 256 of a value, so 255 gives 127 and 128 gives 64. Blue adds 32 and stops
  // at 255, as 240 shows.
  EXPECT_EQ(filter.GetTable(kRed)[255], 127);
  EXPECT_EQ(filter.GetTable(kRed)[128], 64);
  EXPECT_EQ(filter.GetTable(kBlue)[240], 255);
  EXPECT_EQ(filter.GetTable(kBlue)[0], 32);
  for (int v : {0, 1, 127, 200, 255}) EXPECT_EQ(filter.GetTable(kGreen)[v], 255 - v) << v;
  EXPECT_TRUE(IsIdentity(filter.GetTable(kAlpha)));
  EXPECT_EQ(filter.GetFlags(), 0);
}

TEST_F(ToneFilter, MorphingMixesEntriesByTheWeight) {
  QVTToneFilter identity, zero, result;
  uint8_t zeros[256] = {};
  zero.SetTables(zeros, zeros, zeros, zeros, 4);
  // Null tables leave the identity of a new filter in place. The two sources carry different
  // flags, so the result shows whose are taken: those of the first, even when the weight picks
  // only the second's entries.
  identity.SetTables(nullptr, nullptr, nullptr, nullptr, 2);
  struct Case {
    int32_t weight;
    int (*expected)(int v);
  };
  // The second filter counts weight / 256 and the first the rest: at 64 an entry of 200 becomes
  // 150. A weight outside 0 to 256, negative ones included, takes the second filter whole.
  const Case cases[] = {
      {128, [](int v) { return v / 2; }},
      {0, [](int v) { return v; }},
      {256, [](int) { return 0; }},
      {300, [](int) { return 0; }},
      {-1, [](int) { return 0; }},
      {64, [](int v) { return v * 192 / 256; }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallInteger(&result, u"MorphingFilter",
                          {new DoubleReference(&identity), new DoubleReference(&zero), Int(c.weight)}),
              0);
    EXPECT_EQ(result.GetFlags(), 2);
    for (int k = 0; k < 4; ++k)
      for (int v = 0; v < 256; ++v) ASSERT_EQ(result.GetTable(k)[v], c.expected(v)) << c.weight << " " << v;
  }
  // The filter itself as a source.
  result.MorphFilters(&result, &zero, 128);
  EXPECT_EQ(result.GetTable(kRed)[200], (200 * 192 / 256) / 2);
  std::string error;
  CallInteger(&result, u"MorphingFilter", {Int(1), new DoubleReference(&zero)}, &error);
  EXPECT_EQ(error, "引数に ToneFilter オブジェクトが渡されていません。");
}

TEST_F(ToneFilter, FileRecordsChangeOnlyWhatTheyHold) {
  QVTToneFilter filter;
  filter.BuildGeneralTone(0, 2, 0, 2, 0, 2, 0, 2, 5);
  // Red 0-99 only; a blue body longer than a table gives its first 256 bytes; info follows it.
  testsupport::WriteWholeFile(Disk("data/red.flt"), FilterFile({{"red     ", std::string(100, '\x07')}}));
  EXPECT_EQ(CallInteger(&filter, u"LoadFilterFile", {Str(u"red.flt")}), 0);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(filter.GetTable(kRed)[v], v < 100 ? 7 : v) << v;
  EXPECT_TRUE(IsIdentity(filter.GetTable(kBlue)));
  // A file without an info record resets the flags to 0, though tables it does not mention stay as
  // they were.
  EXPECT_EQ(filter.GetFlags(), 0);

  // An unknown record is skipped, and the 44 surplus blue bytes must be passed over too, or the
  // info record would not be found. Of two alpha records the later one overwrites just the entries
  // it holds: 0 and 1 become 5, entry 2 stays 3.
  testsupport::WriteWholeFile(Disk("data/long.flt"),
                              FilterFile({{"other   ", "xyz"},
                                          {"blue    ", std::string(256, '\x09') + std::string(44, '\x01')},
                                          {"info    ", std::string("\x04\0\0\0", 4)},
                                          {"alpha   ", std::string(256, '\x03')},
                                          {"alpha   ", std::string(2, '\x05')}}));
  EXPECT_EQ(CallInteger(&filter, u"LoadFilterFile", {Str(u"long.flt")}), 0);
  EXPECT_EQ(filter.GetTable(kBlue)[255], 9);
  EXPECT_EQ(filter.GetFlags(), 4);
  EXPECT_EQ(filter.GetTable(kAlpha)[1], 5);
  EXPECT_EQ(filter.GetTable(kAlpha)[2], 3);

  // No file, or no container: nothing changes.
  testsupport::WriteWholeFile(Disk("data/text.flt"), "just text, no container at all........................................");
  for (const char16_t* name : {u"missing.flt", u"text.flt", u""}) {
    EXPECT_EQ(CallInteger(&filter, u"LoadFilterFile", {Str(name)}), 1);
    EXPECT_EQ(filter.GetFlags(), 4);
    EXPECT_EQ(filter.GetTable(kBlue)[255], 9);
  }
  // A record claiming more than the file holds cannot fill a table past its end.
  std::string damaged = FilterFile({{"green   ", std::string(10, '\x02')}});
  // The length starts after the 64-byte header and the 8-byte name. Setting its first and sixth
  // bytes claims 0x7F00000000FF bytes where ten exist. The load still returns 0, and entries past
  // the body keep their values.
  damaged[64 + 8] = '\xFF';
  damaged[64 + 13] = '\x7F';
  testsupport::WriteWholeFile(Disk("data/damaged.flt"), damaged);
  EXPECT_EQ(CallInteger(&filter, u"LoadFilterFile", {Str(u"damaged.flt")}), 0);
  EXPECT_EQ(filter.GetTable(kGreen)[20], 20);
}

TEST_F(ToneFilter, ApplyingInLumaSpaceKeepsTheHueAndPremultiplyUsesAlpha) {
  ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_COLOR, 2, 1, 32, 0);
  ASSERT_NE(image, nullptr);
  auto* pixels = reinterpret_cast<uint32_t*>(image->pPixels);
  const uint32_t original = 0x00A07864;  // red 160, green 120, blue 100
  uint8_t half[256];
  for (int v = 0; v < 256; ++v) half[v] = uint8_t(v / 2);
  QVTToneFilter filter;
  // The same table acts on different things: without the flag it halves blue, 100 to 50, and with
  // it the luma, which the conversion puts in the lowest byte.
  for (int32_t flags : {0, kToneLumaChroma}) {
    pixels[0] = pixels[1] = original;
    filter.SetTables(nullptr, nullptr, half, nullptr, flags);
    filter.ApplyToImage(image);
    uint32_t before = original, after = pixels[0];
    ColorToLumaChroma(&before);
    ColorToLumaChroma(&after);
    const int dy = int(before & 0xFF) - int(after & 0xFF);
    const int dcb = int((before >> 8) & 0xFF) - int((after >> 8) & 0xFF);
    const int dcr = int((before >> 16) & 0xFF) - int((after >> 16) & 0xFF);
    if (flags == kToneLumaChroma) {
      EXPECT_GT(dy, 40);
      // The way to luma and chroma and back rounds, so the chroma may differ by 2.
      EXPECT_LE(std::abs(dcb), 2);
      EXPECT_LE(std::abs(dcr), 2);
    } else {
      // Halving blue alone moves the colour.
      EXPECT_GT(std::abs(dcb), 5);
      EXPECT_EQ(pixels[0], 0x00A07832u);
    }
  }
  // Premultiplying needs the alpha format.
  filter.SetTables(nullptr, nullptr, nullptr, nullptr, 0);
  // Null tables keep what is there, so blue still holds the halving table and is left out of the
  // check. The identity has to be set explicitly below.
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(k == kBlue || IsIdentity(filter.GetTable(k)));
  uint8_t identity[256];
  for (int v = 0; v < 256; ++v) identity[v] = uint8_t(v);
  filter.SetTables(identity, identity, identity, identity, kTonePremultiply);
  pixels[0] = 0x80C86432;
  filter.ApplyToImage(image);
  EXPECT_EQ(pixels[0], 0x80C86432u);
  image->nFormatType = IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA;
  filter.ApplyToImage(image);
  // Multiplying by 257, adding 32768 and shifting by 16 divides by 255 with rounding: 50 at alpha
  // 128 gives 25 and 200 gives 100. Alpha itself is kept.
  EXPECT_EQ(pixels[0] & 0xFF, uint32_t((0x32 * 128 * 257 + 32768) >> 16));
  EXPECT_EQ((pixels[0] >> 16) & 0xFF, uint32_t((0xC8 * 128 * 257 + 32768) >> 16));
  EXPECT_EQ(pixels[0] >> 24, 0x80u);
  ReleaseImageBuffer(image);
}

TEST_F(ToneFilter, StoredFormAssignmentAndMethodErrors) {
  QVTToneFilter filter;
  // Kind 2 adds the level, so entry 0 of a table equals its level and tells the channels apart in
  // the stored bytes.
  filter.BuildGeneralTone(10, 2, 20, 2, 30, 2, 40, 2, 6);
  EMemoryFile memory;
  ASSERT_EQ(memory.Create(0), 0);
  ASSERT_EQ(filter.Save(&memory, ctx), nullptr);
  // Four bytes of flags and four tables of 256 make 1028; one byte less must be refused before
  // anything is changed.
  ASSERT_EQ(memory.GetLength(), 1028u);
  const uint8_t* b = memory.GetBuffer();
  EXPECT_EQ(b[0], 6);
  EXPECT_EQ(b[4 + 0], 30);        // blue first
  EXPECT_EQ(b[4 + 256], 20);      // green
  EXPECT_EQ(b[4 + 512], 10);      // red
  EXPECT_EQ(b[4 + 768], 40);      // alpha
  QVTToneFilter loaded;
  memory.Seek(0, 0);
  ASSERT_EQ(loaded.Load(&memory, ctx), nullptr);
  EXPECT_EQ(std::memcmp(loaded.GetTable(0), filter.GetTable(0), 256), 0);
  EXPECT_EQ(loaded.GetFlags(), 6);
  // A short stored form changes nothing.
  EMemoryFile shortForm;
  shortForm.Open(b, 1027);
  QVTToneFilter untouched;
  EXPECT_NE(untouched.Load(&shortForm, ctx), nullptr);
  EXPECT_TRUE(IsIdentity(untouched.GetTable(kRed)));

  // Assignment takes the tables; the filter assigned to itself stays.
  EXPECT_EQ(untouched.Move(ctx, filter.Duplicate()), nullptr);
  EXPECT_EQ(untouched.GetTable(kRed)[0], 10);
  EXPECT_EQ(untouched.Move(ctx, &untouched), nullptr);
  EXPECT_EQ(untouched.GetTable(kRed)[0], 10);
  EXPECT_EQ(untouched.GetFlags(), 6);
  auto* integer = new QVTInteger(3);
  EXPECT_EQ(Text(untouched.Move(ctx, integer)), "ToneFilter オブジェクトへ変換できません。");
  delete integer;

  int32_t index = 0;
  EXPECT_EQ(Text(filter.GetMemberFunctionIndex(ctx, &index, u"Apply")),
            "ToneFilter の定義されていないメンバ関数を呼び出そうとしています。");
  QVTElementArray* list = List({new DoubleReference(&filter)});
  EXPECT_EQ(Text(filter.CallMemberFunction(ctx, 3, list)),
            "ToneFilter の定義されていないメンバ関数を呼び出そうとしました。");
  delete list;
  EXPECT_EQ(Text(filter.UnaryOperate(ctx, 3)), "ToneFilter に単項演算子は定義されていません。");
}

}  // namespace
