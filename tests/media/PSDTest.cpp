// The PSD reader and writer: hand-made files for the layer records, masks, channel rules and the
// merged image; PackBits; the writer's files read back by us and by ImageMagick; ImageMagick's
// layered files against its own decode; the blend keys of the composite against hand-computed
// pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LoaderTestSupport.h"
#include "media/LittleEndian.h"
#include "media/loader/OYRMediaLoader.h"
#include "media/loader/PSDFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// PSD numbers are stored high byte first. Bits above the sixteenth are dropped, so channel id -1,
// passed as 0xFFFF, becomes FF FF.
void U16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void U32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

// One plane of a layer. Ids 0, 1 and 2 are red, green and blue, -1 is transparency and -2 the user
// mask. The size of rows is not checked against the layer's rectangle, which lets a test store
// planes that do not match it.
struct TestChannel {
  int16_t id;
  Bytes rows;  // raw rows
};

// The rectangle excludes bottom and right: left 3 and right 7 make a width of 4. MakePSD copies
// four characters of key, so it must have at least that many, and it stores the length of name in
// one byte.
struct TestLayer {
  int32_t top, left, bottom, right;
  std::vector<TestChannel> channels;
  const char* key = "norm";
  uint8_t opacity = 255;
  Bytes mask;  // top, left, bottom, right (and more) or empty
  std::string name = "L";
};

// A whole file of 8-bit channels; layer channels are stored raw, the merged image with the
// compression word given (raw rows follow for 0).
Bytes MakePSD(uint16_t channels, uint32_t height, uint32_t width, const std::vector<TestLayer>& layers,
              const Bytes& merged, int32_t storedCount = 0x10000, uint16_t depth = 8) {
  // The file is built front to back: header, colour mode data, image resources, layer section,
  // merged image. Lengths stand before their data, so the nested parts are first gathered in
  // buffers of their own and measured there.
  Bytes b = {'8', 'B', 'P', 'S'};
  U16(b, 1);
  b.insert(b.end(), 6, 0);
  U16(b, channels);
  U32(b, height);
  U32(b, width);
  U16(b, depth);
  U16(b, 3);
  // Three bytes of colour mode data, so that the reader has something to step over and a test can
  // ask for their length. The zero after them is an empty image resources section.
  U32(b, 3);
  b.insert(b.end(), {1, 2, 3});
  U32(b, 0);
  Bytes info;
  if (!layers.empty()) {
    // The default 0x10000 does not fit in 16 bits, so it cannot be mistaken for a count a test
    // wants stored. Any other value replaces the real count: -3 is written as FF FD.
    U16(info, uint16_t(storedCount != 0x10000 ? storedCount : int32_t(layers.size())));
    for (const TestLayer& l : layers) {
      U32(info, uint32_t(l.top));
      U32(info, uint32_t(l.left));
      U32(info, uint32_t(l.bottom));
      U32(info, uint32_t(l.right));
      U16(info, uint32_t(l.channels.size()));
      for (const TestChannel& c : l.channels) {
        U16(info, uint16_t(c.id));
        // A channel's length includes its two-byte compression word: 12 bytes of rows are recorded
        // as 14.
        U32(info, uint32_t(2 + c.rows.size()));
      }
      info.insert(info.end(), {'8', 'B', 'I', 'M'});
      info.insert(info.end(), l.key, l.key + 4);
      // Opacity is followed by the clipping, flags and filler bytes, all 0.
      info.insert(info.end(), {l.opacity, 0, 0, 0});
      // The variable part of the record: the mask block with its length, an empty block of
      // blending ranges, and the name behind a length byte. For a layer named L without a mask
      // that is 4 + 4 + 1 + 1 + 1 = 11 bytes.
      Bytes extra;
      U32(extra, uint32_t(l.mask.size()));
      extra.insert(extra.end(), l.mask.begin(), l.mask.end());
      U32(extra, 0);
      extra.push_back(uint8_t(l.name.size()));
      extra.insert(extra.end(), l.name.begin(), l.name.end());
      extra.push_back(0);
      U32(info, uint32_t(extra.size()));
      info.insert(info.end(), extra.begin(), extra.end());
    }
    // Pixel data starts after the last record, not after each layer's own, hence a second pass. It
    // has to visit layers and channels in the order of the records, since position alone ties a
    // plane to its record.
    for (const TestLayer& l : layers) {
      for (const TestChannel& c : l.channels) {
        U16(info, 0);
        info.insert(info.end(), c.rows.begin(), c.rows.end());
      }
    }
  }
  // The outer length also counts the four bytes of the inner length word. Without layers the
  // section is just a length of 0.
  U32(b, layers.empty() ? 0 : uint32_t(info.size() + 4));
  if (!layers.empty()) {
    U32(b, uint32_t(info.size()));
    b.insert(b.end(), info.begin(), info.end());
  }
  b.insert(b.end(), merged.begin(), merged.end());
  return b;
}

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

// Compression word 0, then one flat plane per channel, 40 apart: 10, 50, 90 by default. Values
// wrap at 256, so with first = 100 the fifth plane holds 260 - 256 = 4.
Bytes RawMerged(uint32_t channels, uint32_t pixels, uint8_t first = 10) {
  Bytes m;
  U16(m, 0);
  for (uint32_t k = 0; k < channels; ++k) m.insert(m.end(), pixels, uint8_t(first + 40 * k));
  return m;
}

// Keeps the bytes together with the file opened on them. The vector is declared first, so it is
// filled before the file opens and destroyed after the file.
struct PSDIn {
  Bytes bytes;
  EMemoryFile file;
  explicit PSDIn(Bytes data) : bytes(std::move(data)) { file.Open(bytes.data(), uint32_t(bytes.size())); }
};

// A layer of one colour with full alpha, given as 0xRRGGBB. Height comes before width, and the
// alpha plane is stored ahead of the colours.
TestLayer Opaque(int32_t top, int32_t left, int32_t h, int32_t w, uint32_t rgb, const char* key = "norm") {
  const size_t n = size_t(w) * size_t(h);
  TestLayer l{top, left, top + h, left + w, {{-1, Filled(n, 255)}, {0, Filled(n, uint8_t(rgb >> 16))},
                                             {1, Filled(n, uint8_t(rgb >> 8))}, {2, Filled(n, uint8_t(rgb))}}};
  l.key = key;
  return l;
}

TEST(PSDReader, LayerRecordsAndOpenFailures) {
  struct Case {
    const char* name;
    Bytes bytes;
    EErrorCode message;  // 0: opens
    uint32_t layers;
  };
  TestLayer wide = Opaque(0, 0, 1, 2, 0);
  // Opaque makes four channels; resize adds 21 copies of a red plane to reach 25.
  wide.channels.resize(25, TestChannel{0, Filled(2, 0)});
  TestLayer backwards = Opaque(0, 5, 1, 2, 0);
  // Left 5 and right 4 give a width of -1, although the planes still hold two pixels.
  backwards.right = 4;
  TestLayer huge = Opaque(0, 0, 1, 2, 0);
  huge.bottom = 30001;
  const Bytes merged = RawMerged(3, 4 * 3);
  const Case cases[] = {
      {"three layers counted as -3",
       MakePSD(3, 3, 4, {Opaque(0, 0, 1, 1, 1), Opaque(0, 0, 1, 1, 2), Opaque(0, 0, 1, 1, 3)}, merged, -3), 0, 3},
      {"no layers", MakePSD(3, 3, 4, {}, merged), 0, 0},
      {"25 channels", MakePSD(3, 3, 4, {wide}, merged), EErrorCode(1), 0},
      {"right below left", MakePSD(3, 3, 4, {backwards}, merged), EErrorCode(1), 0},
      {"side above 30000", MakePSD(3, 3, 4, {huge}, merged), EErrorCode(1), 0},
  };
  for (const Case& c : cases) {
    PSDIn in(c.bytes);
    PSD::File file;
    const EErrorCode result = file.Open(&in.file);
    if (c.message == 0) {
      ASSERT_EQ(result, 0) << c.name;
      EXPECT_EQ(file.GetLayerCount(), c.layers) << c.name;
    } else {
      // On failure Open's result is itself the address of a message, which is why it is compared
      // as text. The table's 1 merely marks the case as failing.
      ASSERT_NE(result, 0) << c.name;
      EXPECT_STREQ(reinterpret_cast<const char*>(result), "読み込みに失敗しました。") << c.name;
    }
  }
  // Six bytes hold the signature and version and end inside the header, so the header message is
  // expected and not the one about the signature.
  PSDIn cut(Bytes{'8', 'B', 'P', 'S', 0, 1});
  // The same object goes through two failed opens and then a good one, so a failure must leave it
  // fit for another Open.
  PSD::File file;
  EXPECT_STREQ(reinterpret_cast<const char*>(file.Open(&cut.file)), "ファイルヘッダを読み込めませんでした。");
  Bytes other = MakePSD(3, 3, 4, {}, merged);
  other[0] = 'X';
  PSDIn wrong(other);
  EXPECT_STREQ(reinterpret_cast<const char*>(file.Open(&wrong.file)), "ファイルシグネチャが一致しません。");
  // The layer's record as read.
  TestLayer named = Opaque(2, 3, 2, 4, 0x102030, "mul ");
  named.opacity = 0;
  named.name = "Sky";
  PSDIn in(MakePSD(3, 9, 9, {named}, RawMerged(3, 81)));
  ASSERT_EQ(file.Open(&in.file), 0);
  PSDLayerInfo info;
  ASSERT_EQ(file.GetLayerInfo(&info, 0), 0);
  EXPECT_EQ(info.left, 3);
  EXPECT_EQ(info.top, 2);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.height, 2);
  // Transparency runs against the stored opacity: opacity 0 comes back as 256.
  EXPECT_EQ(info.transparency, 256);
  EXPECT_EQ(std::memcmp(info.blendKey, "mul ", 4), 0);
  EXPECT_STREQ(info.name.GetBuffer(), "Sky");
  // The file has one layer, so index 1 is the first out of range.
  EXPECT_EQ(file.GetLayerInfo(&info, 1), 1);
  EStreamBuffer colourMode;
  file.TakeColorModeData(&colourMode);
  EXPECT_EQ(colourMode.GetLength(), 3u);
}

TEST(PSDReader, ChannelRules) {
  // A user mask that sticks out of the 4 x 3 layer on every side: only the layer's pixels take
  // their mask bytes (mask value at (mx, my) = 10 mx + my).
  TestLayer masked = Opaque(2, 2, 3, 4, 0x808080);
  Bytes maskRows;
  // The mask is 8 wide and 7 high while the layer covers columns 2 to 5 and rows 2 to 4, leaving
  // two mask pixels over on each side. The largest value is 10 * 7 + 6 = 76, so none wraps.
  for (int my = 0; my < 7; ++my) {
    for (int mx = 0; mx < 8; ++mx) maskRows.push_back(uint8_t(10 * mx + my));
  }
  masked.channels.push_back({-2, maskRows});
  for (int32_t v : {0, 0, 7, 8}) U32(masked.mask, uint32_t(v));  // top, left, bottom, right
  // Four more bytes after the rectangle bring the mask block to 20 bytes.
  masked.mask.insert(masked.mask.end(), 4, 0);
  // A grey layer with transparency stored first, and a grey merged image with a second channel.
  TestLayer grey{0, 0, 2, 3, {{-1, Filled(6, 0)}, {0, Bytes{10, 20, 30, 40, 50, 60}}}};
  Bytes greyMerged;
  U16(greyMerged, 0);
  for (uint8_t v : {1, 2, 3, 4, 5, 6}) greyMerged.push_back(v);
  // The second channel is all 0. If it were applied as alpha or mixed into the grey, the values 1
  // to 6 read back below would change.
  greyMerged.insert(greyMerged.end(), 6, 0);
  PSDIn in(MakePSD(2, 2, 3, {masked, grey}, greyMerged));
  PSD::File file;
  ASSERT_EQ(file.Open(&in.file), 0);
  OYRImage holder;
  ASSERT_EQ(file.ReadLayerImage(&holder, 0), 0);
  const ImageBuffer* image = holder.GetImage();
  ASSERT_EQ(image->nWidth, 4);
  ASSERT_EQ(image->nHeight, 3);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const uint32_t mask = uint32_t(10 * (x + 2) + (y + 2));
      // Layer pixel (x, y) takes mask pixel (x + 2, y + 2). At (0, 0) the mask is 22, and 255 * 23
      // / 256 gives alpha 22; at (3, 2) it is 54, and the alpha is 54. Reading the mask from its
      // own corner would give 0 at the first pixel.
      EXPECT_EQ(GetImagePixel(image, x, y), (255 * (mask + 1) / 256) << 24 | 0x808080u) << x << "," << y;
    }
  }
  ASSERT_EQ(file.ReadLayerImage(&holder, 1), 0);
  // With colour channel 0 alone the layer becomes a grey image, whose pixels are the bare values
  // 10 to 60. The transparency plane of zeros stored ahead of it must not be taken for the grey.
  EXPECT_EQ(holder.GetImage()->nFormatType, IMAGE_FORMAT_GREY);
  EXPECT_EQ(ImageRGBA(holder.GetImage()), ImageRGBA(holder.GetImage()));
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(GetImagePixel(holder.GetImage(), i % 3, i / 3), uint32_t(10 * (i + 1)));
  ASSERT_EQ(file.ReadMergedImage(&holder), 0);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(GetImagePixel(holder.GetImage(), i % 3, i / 3), uint32_t(i + 1));
  EXPECT_EQ(file.ReadLayerImage(&holder, 2), 1);
  // Merged: channel 4 (byte 4) multiplies the alpha of channel 3; compression 2 is refused.
  Bytes five = RawMerged(5, 2, 100);
  PSDIn fin(MakePSD(5, 1, 2, {}, five));
  ASSERT_EQ(file.Open(&fin.file), 0);
  ASSERT_EQ(file.ReadMergedImage(&holder), 0);
  // The planes hold 100, 140, 180, 220 and 4. The alpha is 220 * (4 + 1) / 256 = 4, rounded down.
  EXPECT_EQ(GetImagePixel(holder.GetImage(), 1, 0), uint32_t(220 * 5 / 256) << 24 | 100u << 16 | 140u << 8 | 180u);
  Bytes zip = RawMerged(3, 2);
  // This is the low byte of the compression word. Open still succeeds, because the refusal comes
  // when the merged image is read.
  zip[1] = 2;
  PSDIn zin(MakePSD(3, 1, 2, {}, zip));
  ASSERT_EQ(file.Open(&zin.file), 0);
  EXPECT_EQ(file.ReadMergedImage(&holder), 1);
  OYRMediaLoader loader;
  // The earlier reads moved the file position, and the loader has to start at the signature again.
  zin.file.Seek(0, UVOFileObject::seekBegin);
  EXPECT_EQ(loader.LoadPSD(&zin.file, 0, 0, -1, 0), 1);
}

// The merged image is made without the heap's zero fill: over memory a freed image left dirty, a
// three-channel picture still has 0 in every fourth byte, and a file cut short leaves the rows it
// could not read at 0, as a zeroed image would.
TEST(PSDReader, MergedImageOverDirtyMemoryKeepsItsZeros) {
  constexpr uint32_t kW = 37, kH = 20;
  // Makes and frees an image of the same format and size as the one the reader will create, so
  // that the heap is likely to hand the same block out again. The fill starts a row before the
  // pixels and ends a row after them, which relies on the buffer having a spare row at each end.
  auto dirty = [] {
    ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_COLOR, kW, kH, 32, 0);
    ASSERT_NE(image, nullptr);
    std::memset(image->pPixels - image->nStride, 0xEE, size_t(image->nStride) * (kH + 2));
    ReleaseImageBuffer(image);
  };
  const Bytes whole = MakePSD(3, kH, kW, {}, RawMerged(3, kW * kH));
  // The planes follow each other, so a cut takes blue first, then green, then red. The second case
  // drops 1480 + 185 + 3 = 1668 of 2220 bytes. The 552 left are 14 rows of 37 and 34 bytes of the
  // next, and that partial row must read as 0 throughout.
  struct Case {
    size_t cut;         // bytes dropped from the end
    uint32_t rows[3];   // rows of red, green and blue read whole
  } cases[] = {
      {0, {kH, kH, kH}},
      {size_t(kW) * kH * 2 + kW * 5 + 3, {14, 0, 0}},  // into red's row 14
      {1, {kH, kH, kH - 1}},                            // blue's last byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    // Repeated for each case, just ahead of the read, because the previous case's image may have
    // left the block clean.
    dirty();
    PSDIn in(Bytes(whole.begin(), whole.end() - ptrdiff_t(c.cut)));
    PSD::File file;
    ASSERT_EQ(file.Open(&in.file), 0);
    OYRImage holder;
    // A short file reports 1 but still leaves its image in the holder, where the rows that were
    // read can be checked.
    EXPECT_EQ(file.ReadMergedImage(&holder), c.cut == 0 ? 0 : 1);
    const ImageBuffer* image = holder.GetImage();
    ASSERT_NE(image, nullptr);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        // 10, 50 and 90 are the planes of RawMerged. The top byte is expected to be 0, which is
        // where leftover 0xEE would show in every pixel.
        const uint32_t expected = (y < c.rows[0] ? 10u << 16 : 0) | (y < c.rows[1] ? 50u << 8 : 0) |
                                  (y < c.rows[2] ? 90u : 0);
        ASSERT_EQ(GetImagePixel(image, int32_t(x), int32_t(y)), expected) << x << "," << y;
      }
    }
  }
}

TEST(PSDReader, BlendKeysOfTheComposite) {
  const uint32_t d = 0x60A0F0, p = 0x40C020;
  auto lane = [](uint32_t v, int k) { return v >> (8 * k) & 0xFF; };
  // Applies f to blue, green and red in turn, with a from the lower layer d and b from the upper
  // layer p, and sets the alpha to 255.
  auto each = [&](uint32_t (*f)(uint32_t, uint32_t)) {
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) out |= f(lane(d, k), lane(p, k)) << (8 * k);
    return out;
  };
  // The formulas are the ones the loader is held to: scrn adds and stops at 255, hLit subtracts
  // and stops at 0. For red, 0x60 under 0x40, mul gives 65 * 96 >> 8 = 24, scrn 160 and hLit 32.
  struct Case {
    const char* key;
    uint32_t expected;
  } const cases[] = {
      {"norm", 0xFF000000u | p},
      {"mul ", each([](uint32_t a, uint32_t b) { return ((b + 1) * a) >> 8; })},
      {"scrn", each([](uint32_t a, uint32_t b) { return a + b > 255 ? 255 : a + b; })},
      {"hLit", each([](uint32_t a, uint32_t b) { return a > b ? a - b : 0; })},
      {"div ", each([](uint32_t a, uint32_t b) {
         // A quotient with six fraction bits; b = 255 is taken apart to avoid dividing by 0. For
         // red, 16384 / 191 = 85 and 96 * 85 >> 6 = 127; green comes to 650 and is held at 255.
         const uint32_t dodge = b < 255 ? 16384 / (255 - b) : 16384;
         const uint32_t v = (a * dodge) >> 6;
         return v > 255 ? 255 : v;
       })},
  };
  for (const Case& c : cases) {
    // The upper layer covers (1, 1) and (2, 1) of the 3 x 2 canvas, so (0, 0) must keep the lower
    // colour while (2, 1) shows the blend.
    PSDIn in(MakePSD(3, 2, 3, {Opaque(0, 0, 2, 3, d), Opaque(1, 1, 1, 2, p, c.key)}, RawMerged(3, 6)));
    OYRMediaLoader loader;
    ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, 0, 0), 0) << c.key;
    ASSERT_EQ(loader.GetFrameCount(), 1u);
    const ImageBuffer* canvas = loader.GetImage();
    EXPECT_EQ(GetImagePixel(canvas, 0, 0), 0xFF000000u | d) << c.key;
    EXPECT_EQ(GetImagePixel(canvas, 2, 1), c.expected) << c.key;
  }
  // Mode n: each of the first n layers on a canvas of its own; mode -1: the merged image.
  PSDIn in(MakePSD(3, 2, 3, {Opaque(0, 0, 2, 3, d), Opaque(1, 1, 1, 2, p), Opaque(0, 0, 1, 1, 5)}, RawMerged(3, 6)));
  OYRMediaLoader loader;
  // Two of the three layers are asked for, giving two frames. The second one is 0 where its layer
  // does not reach, so nothing of the first layer shows through.
  ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, 2, 0), 0);
  ASSERT_EQ(loader.GetFrameCount(), 2u);
  EXPECT_EQ(GetImagePixel(loader.GetFrameImage(1), 0, 0), 0u);
  EXPECT_EQ(GetImagePixel(loader.GetFrameImage(1), 1, 1), 0xFF000000u | p);
  in.file.Seek(0, UVOFileObject::seekBegin);
  ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, -1, 0), 0);
  EXPECT_EQ(GetImagePixel(loader.GetImage(), 0, 0) & 0xFFFFFF, 10u << 16 | 50u << 8 | 90u);
}

TEST(PSDPackBits, RunsLiteralsAndTheNoOperation) {
  uint8_t packed[16];
  const Bytes run(200, 7);
  ASSERT_EQ(PackBits(packed, sizeof packed, run.data(), 200), 4u);
  // A code c above 128 repeats the next byte 257 - c times: 0x81 gives 128 and 0xB9 gives 72,
  // together 200. One run cannot be longer than 128, hence two.
  EXPECT_EQ(Bytes(packed, packed + 4), (Bytes{0x81, 7, 0xB9, 7}));
  const uint8_t mixed[] = {1, 2, 3, 3, 3, 4};
  ASSERT_EQ(PackBits(packed, sizeof packed, mixed, 6), 7u);
  // A code below 128 is followed by that many literal bytes plus one: 1 announces the two bytes 1,
  // 2; 0xFE repeats 3 three times; 0 announces the single 4.
  EXPECT_EQ(Bytes(packed, packed + 7), (Bytes{1, 1, 2, 0xFE, 3, 0, 4}));
  // The first literal item fills all three bytes. Packing stops between items, so the output can
  // still be unpacked.
  EXPECT_EQ(PackBits(packed, 3, mixed, 6), 3u);  // the next item would not fit
  uint8_t out[8] = {};
  const uint8_t codes[] = {128, 0x01, 5, 6, 0xFE, 9, 128};
  // 128 yields nothing, at the start or at the end, so two literals and a run of three make 5
  // bytes.
  ASSERT_EQ(UnpackBits(out, 8, codes, sizeof codes), 5u);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{5, 6, 9, 9, 9}));
  EXPECT_EQ(UnpackBits(out, 2, codes, sizeof codes), 2u);
}

// Literals and runs of every length, whole and cut short by the destination: exactly their bytes
// are written, none past them.
TEST(PSDPackBits, EveryLengthWritesExactlyItsBytes) {
  for (uint32_t n = 1; n <= 128; ++n) {
    // The full length, one byte less, and about half. For n = 128 that is 128, 127 and 65; for n =
    // 1 all three are 1.
    for (uint32_t room : {n, n > 1 ? n - 1 : 1u, n / 2 + 1}) {
      Bytes literal = {uint8_t(n - 1)};
      // 37 is odd, so the 128 possible bytes all differ and one copied to the wrong place shows
      // up.
      for (uint32_t i = 0; i < n; ++i) literal.push_back(uint8_t(i * 37 + 1));
      const Bytes run = {uint8_t(257 - n), 0x6B};
      const Bytes* const kinds[] = {&literal, &run};
      for (const Bytes* codes : kinds) {
        // For n = 1 the run code would be 256, which is cut to 0 and means a literal of one byte.
        if (codes == &run && n == 1) continue;  // a run repeats 2 to 128 times
        // Sixteen extra bytes of 0xEE behind the room given to UnpackBits; a copy in wide steps
        // that runs over the end would change them.
        Bytes out(room + 16, 0xEE);
        const uint32_t written = UnpackBits(out.data(), room, codes->data(), uint32_t(codes->size()));
        ASSERT_EQ(written, room < n ? room : n) << n << " " << room;
        for (uint32_t i = 0; i < written; ++i)
          ASSERT_EQ(out[i], codes == &run ? 0x6B : uint8_t(i * 37 + 1)) << n << " " << room << " byte " << i;
        for (size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << n << " " << room << " past " << i;
      }
    }
  }
}

class PSDFiles : public testsupport::TempFolderTest {};

// Paints red by column and green by row, so swapped or shifted rows and columns change the result.
// The image stays with the loader, which must outlive the returned pointer. The flip comes before
// the painting, so the coordinates below already refer to the flipped rows.
ImageBuffer* Gradient(OYRMediaLoader& loader, uint32_t format, int32_t w, int32_t h, int32_t bits) {
  ImageBuffer* image = loader.CreateImage(format, w, h, bits, 0);
  FlipImageBuffer(image);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      SetImagePixel(image, x, y, bits == 8 ? uint32_t(x * 9 + y) : 0xFF000000u | uint32_t(x * 9) << 16 | uint32_t(y * 13) << 8 | 77);
  }
  return image;
}

TEST_F(PSDFiles, WrittenFilesReadBack) {
  // 32 bits without alpha: three channels, no layers.
  OYRMediaLoader source;
  ImageBuffer* image = Gradient(source, IMAGE_FORMAT_COLOR, 23, 9, 32);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(source.SavePSDFile(&out), 0);
  // Writing left the position at the end of the data.
  out.Seek(0, UVOFileObject::seekBegin);
  PSD::File file;
  ASSERT_EQ(file.Open(&out), 0);
  PSDHeader header;
  file.GetHeader(&header);
  EXPECT_EQ(header.channels, 3);
  EXPECT_EQ(header.mode, 3);
  EXPECT_EQ(file.GetLayerCount(), 0u);
  OYRImage merged;
  ASSERT_EQ(file.ReadMergedImage(&merged), 0);
  EXPECT_EQ(ImageRGBA(merged.GetImage()), ImageRGBA(image));
  testsupport::WriteWholeFile("plain.psd", std::string(reinterpret_cast<char*>(out.GetBuffer()), out.GetLength()));
  EXPECT_EQ(MagickRGBA("plain.psd[0]"), ImageRGBA(image));
  // An image with alpha is written with itself as a layer; three added layers are named in turn.
  OYRMediaLoader withAlpha;
  Gradient(withAlpha, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 12, 7, 32);
  EMemoryFile layered;
  layered.Create(0);
  // One object serves for reading and writing. A write runs BeginWrite, AddLayer for each layer,
  // then EndWrite, and the result can be opened once the stream is rewound.
  ASSERT_EQ(file.BeginWrite(&layered, withAlpha.GetImage()), 0);
  for (int i = 0; i < 3; ++i) {
    const PSDLayerDescription layer{withAlpha.GetImage(), nullptr, i, 2 * i, 0, 0x6E6F726D};
    ASSERT_EQ(file.AddLayer(&layer), 0);
  }
  ASSERT_EQ(file.EndWrite(), 0);
  layered.Seek(0, UVOFileObject::seekBegin);
  ASSERT_EQ(file.Open(&layered), 0);
  ASSERT_EQ(file.GetLayerCount(), 3u);
  PSDLayerInfo info;
  ASSERT_EQ(file.GetLayerInfo(&info, 2), 0);
  // Names count from 1 and indexes from 0, so index 2 is Layer 3. It was added with i = 2, hence
  // left 2 and top 4.
  EXPECT_STREQ(info.name.GetBuffer(), "Layer 3");
  EXPECT_EQ(info.left, 2);
  EXPECT_EQ(info.top, 4);
  EXPECT_EQ(info.transparency, 0);
  OYRImage layer;
  ASSERT_EQ(file.ReadLayerImage(&layer, 2), 0);
  EXPECT_EQ(ImageRGBA(layer.GetImage()), ImageRGBA(withAlpha.GetImage()));
  testsupport::WriteWholeFile("layered.psd",
                              std::string(reinterpret_cast<char*>(layered.GetBuffer()), layered.GetLength()));
  std::string frames;
  ASSERT_TRUE(RunTool(Convert() + " layered.psd -format '%w.' info:", &frames));
  // The tool prints one width per image: the merged image and three layers, each 12 wide.
  EXPECT_EQ(frames, "12.12.12.12.");
  // ImageMagick's index 0 is the merged image, so its 3 is our layer 2.
  EXPECT_EQ(MagickRGBA("layered.psd[3]"), ImageRGBA(withAlpha.GetImage()));
  // Writer messages.
  EXPECT_STREQ(reinterpret_cast<const char*>(file.BeginWrite(&layered, nullptr)), "ベース画像がありません");
  // The BeginWrite just refused has started nothing, so EndWrite has no write to finish.
  EXPECT_STREQ(reinterpret_cast<const char*>(file.EndWrite()), "書き出しの準備が出来ていません");
  OYRMediaLoader sixteen;
  sixteen.CreateImage(IMAGE_FORMAT_COLOR, 2, 2, 16, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(file.BeginWrite(&layered, sixteen.GetImage())),
               "対応していない画像フォーマットです");
}

TEST_F(PSDFiles, MagickLayeredFiles) {
  // The first picture becomes the merged image and the other two become layers. The fixed seed
  // makes the plasma the same on each run, and its 60% alpha and offset +5+4 exercise a partly
  // transparent layer away from the corner.
  ASSERT_TRUE(RunTool(Convert() + " -size 30x20 gradient:red-blue"
                                  " \\( -size 30x20 gradient:yellow-green \\)"
                                  " \\( -seed 4 -size 12x8 plasma:fractal -alpha set -channel A -evaluate set 60% +channel"
                                  " -repage +5+4 \\) -depth 8 x.psd"));
  FileBytes f("x.psd");
  OYRMediaLoader loader;
  ASSERT_EQ(loader.LoadPSD(&f.file, 0, 0, -1, 0), 0);
  EXPECT_EQ(ImageRGBA(loader.GetImage()), MagickRGBA("x.psd[0]"));
  f.file.Seek(0, UVOFileObject::seekBegin);
  PSD::File file;
  ASSERT_EQ(file.Open(&f.file), 0);
  ASSERT_EQ(file.GetLayerCount(), 2u);
  for (uint32_t n = 1; n <= 2; ++n) {
    OYRImage layer;
    ASSERT_EQ(file.ReadLayerImage(&layer, int32_t(n - 1)), 0);
    // Our layer n - 1 is ImageMagick's image n, as its image 0 is the merged one.
    EXPECT_EQ(ImageRGBA(layer.GetImage()), MagickRGBA("x.psd[" + std::to_string(n) + "]")) << n;
  }
  PSDLayerInfo info;
  ASSERT_EQ(file.GetLayerInfo(&info, 1), 0);
  EXPECT_EQ(info.left, 5);
  EXPECT_EQ(info.top, 4);
}

// A merged image read from a stream in memory (a row of every channel at a time) equals the same
// file read from a disk file (channel by channel), raw and packed, with and without alpha.
TEST_F(PSDFiles, MergedImageFromMemoryEqualsItFromDisk) {
  constexpr uint32_t kW = 45, kH = 13;
  for (uint32_t channels : {3u, 4u}) {
    Bytes raw;
    U16(raw, 0);
    for (uint32_t k = 0; k < channels; ++k) {
      // Each channel has its own start and column step, so mixed-up channels, columns or rows give
      // different bytes. Sums above 255 wrap.
      for (uint32_t i = 0; i < kW * kH; ++i) raw.push_back(uint8_t(k * 71 + (i % kW) * (k + 3) + (i / kW) * 5));
    }
    Bytes packed;
    U16(packed, 1);
    // The packed sizes of all rows of all channels come before the first packed row, so sizes and
    // rows are collected apart: 39 sizes for three channels, 52 for four. The buffer of 256 is
    // ample, since 45 bytes pack to 46 at worst.
    Bytes table, rows;
    for (uint32_t k = 0; k < channels; ++k) {
      for (uint32_t r = 0; r < kH; ++r) {
        uint8_t buffer[256];
        // The 2 steps over the compression word at the front of raw.
        const uint8_t* row = raw.data() + 2 + (size_t(k) * kH + r) * kW;
        const uint32_t n = PackBits(buffer, sizeof buffer, row, kW);
        U16(table, n);
        rows.insert(rows.end(), buffer, buffer + n);
      }
    }
    packed.insert(packed.end(), table.begin(), table.end());
    packed.insert(packed.end(), rows.begin(), rows.end());
    const Bytes* const kinds[] = {&raw, &packed};
    for (const Bytes* merged : kinds) {
      SCOPED_TRACE(testing::Message() << channels << (merged == &raw ? " raw" : " packed"));
      const Bytes bytes = MakePSD(uint16_t(channels), kH, kW, {}, *merged);
      PSDIn in(bytes);
      OYRMediaLoader fromMemory, fromDisk;
      ASSERT_EQ(fromMemory.LoadFromStream(&in.file, 0, 0), 0);
      // Reading a row of every channel at a time means jumping about in the stream, yet it must
      // end up just behind the picture.
      EXPECT_EQ(in.file.GetLargePointer(), bytes.size());
      testsupport::WriteWholeFile("m.psd", std::string(bytes.begin(), bytes.end()));
      ASSERT_EQ(fromDisk.LoadFile("m.psd", 0, 0, 0, 0), 0);
      const ImageBuffer *a = fromMemory.GetImage(), *b = fromDisk.GetImage();
      ASSERT_EQ(a->nFormatType, b->nFormatType);
      for (uint32_t y = 0; y < kH; ++y) {
        ASSERT_EQ(std::memcmp(a->pRows[y], b->pRows[y], 4 * kW), 0) << "row " << y;
        // Also checks red against the pattern itself, since two loads that are wrong in the same
        // way would still be equal. At x = 1 it is 3 + 5y, so row 12 holds 63.
        EXPECT_EQ(GetImagePixel(a, 1, int32_t(y)) >> 16 & 0xFF, uint8_t(1 * 3 + y * 5));
      }
    }
  }
}

}  // namespace
