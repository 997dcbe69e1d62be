// The BMP reader and writer and the packed DIB: hand-made headers the plain reader takes or refuses
// (and what the stream loader then makes of them), ImageMagick's files at every depth against its own
// decode, saved files against ImageMagick's compare, and the packed DIB round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "LoaderTestSupport.h"
#include "base/GlobalAllocator.h"
#include "media/LittleEndian.h"
#include "media/loader/OYRMediaLoader.h"

namespace {

// A plain BMP: 14 + 40 header bytes, the colour table, and rows whose pixel bytes count up from 1.
std::string MakeBMP(int32_t width, int32_t height, uint16_t bits, uint32_t used = 0,
                    const std::function<uint32_t(uint32_t)>& entry = nullptr) {
  const uint32_t entries = bits <= 8 ? (used != 0 ? used : 1u << bits) : 0;
  const uint32_t rowBytes = uint32_t(((int64_t(width) * bits + 31) / 8) & ~3);
  const uint32_t rows = uint32_t(height < 0 ? -height : height);
  std::string b(54 + 4 * entries + rowBytes * rows, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  StoreLE16(p, 0x4D42);
  StoreLE32(p + 2, uint32_t(b.size()));
  StoreLE32(p + 10, 54 + 4 * entries);
  StoreLE32(p + 14, 40);
  StoreLE32(p + 18, uint32_t(width));
  StoreLE32(p + 22, uint32_t(height));
  StoreLE16(p + 26, 1);
  StoreLE16(p + 28, bits);
  StoreLE32(p + 46, used);
  for (uint32_t i = 0; i < entries; ++i) StoreLE32(p + 54 + 4 * i, entry ? entry(i) : i * 0x030507u);
  for (size_t i = 54 + 4 * entries; i < b.size(); ++i) p[i] = uint8_t(i * 7 + 1);
  return b;
}

std::string With(std::string b, size_t offset, uint32_t value, int size = 4) {
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  if (size == 2) StoreLE16(p + offset, uint16_t(value));
  else StoreLE32(p + offset, value);
  return b;
}

struct HeaderCase {
  const char* name;
  std::string bytes;
  int32_t plain;   // LoadBMP's result
  int32_t stream;  // LoadFromStream's result
};

TEST(BMPLoader, HeadersTakenAndRefused) {
  const std::string base = MakeBMP(5, 3, 24);
  // An 8-bit run-length file: two rows of a run of 5 and an end-of-line code.
  std::string rle = MakeBMP(5, 2, 8);
  rle = With(With(rle, 30, 1), 46, 0);
  const std::string rleRows = std::string("\x05\x09\x00\x00\x05\x0A\x00\x01", 8);
  rle = rle.substr(0, 54 + 1024) + rleRows;
  std::string fields = With(MakeBMP(4, 2, 32), 30, 3);
  fields.insert(54, std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\x00", 12));
  fields = With(fields, 10, 66);
  const HeaderCase cases[] = {
      {"plain 24-bit", base, 0, 0},
      {"not BM", With(base, 0, 0x4D43, 2), 1, 1},
      {"reserved word set", With(base, 6, 1, 2), 1, 0},
      {"rows inside the header", With(base, 10, 53), 1, 0},
      {"2 bits per pixel", With(base, 28, 2, 2), 1, 1},
      {"RLE8", rle, 1, 0},
      {"bit fields", fields, 1, 0},
      {"4-bit with 20 colours", MakeBMP(4, 2, 4, 20), 1, 0},
      {"4-bit with 12 colours", MakeBMP(4, 2, 4, 12), 0, 0},
      {"top-down", MakeBMP(5, -3, 24), 1, 0},
      {"width 0", MakeBMP(0, 3, 24), 1, 1},
      {"header cut", base.substr(0, 40), 1, 1},
      {"rows cut", base.substr(0, 54 + 16), 0, 0},
  };
  for (const HeaderCase& c : cases) {
    EMemoryFile in;
    in.Open(c.bytes.data(), uint32_t(c.bytes.size()));
    OYRMediaLoader loader;
    EXPECT_EQ(loader.LoadBMP(&in, 0, 0), c.plain) << c.name;
    EXPECT_EQ(loader.GetFrameCount(), c.plain == 0 ? 1u : 0u) << c.name;
    in.Seek(0, UVOFileObject::seekBegin);
    EXPECT_EQ(loader.LoadFromStream(&in, 0, 0), c.stream) << c.name;
  }
}

TEST(BMPLoader, ShapesTheBridgeTakes) {
  // Top-down rows come out as the picture: the first stored row on top, every row there.
  const std::string down = MakeBMP(5, -3, 24), up = With(MakeBMP(5, 3, 24), 0, 0x4D42, 2);
  EMemoryFile in;
  in.Open(down.data(), uint32_t(down.size()));
  OYRMediaLoader loader;
  ASSERT_EQ(loader.LoadFromStream(&in, 0, 0), 0);
  const ImageBuffer* image = loader.GetImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->nHeight, 3);
  const auto* stored = reinterpret_cast<const uint8_t*>(down.data()) + 54;
  for (int32_t y = 0; y < 3; ++y) {
    const uint32_t v = GetImagePixel(image, 1, y) & 0xFFFFFF;
    EXPECT_EQ(v, LoadLE32(stored + 16 * y + 3) & 0xFFFFFF) << y;
  }
  // The run-length file: runs of indices 9 and 10, the first stored row at the bottom.
  std::string rle = With(MakeBMP(5, 2, 8), 30, 1);
  rle = rle.substr(0, 54 + 1024) + std::string("\x05\x09\x00\x00\x05\x0A\x00\x01", 8);
  EMemoryFile rin;
  rin.Open(rle.data(), uint32_t(rle.size()));
  ASSERT_EQ(loader.LoadFromStream(&rin, 0, 0), 0);
  image = loader.GetImage();
  ASSERT_EQ(image->nBitsPerPixel, 8);
  EXPECT_EQ(GetImagePixel(image, 4, 1), 9u);
  EXPECT_EQ(GetImagePixel(image, 0, 0), 10u);
  EXPECT_EQ(image->pPalette[10] & 0xFFFFFF, 10 * 0x030507u);
}

TEST(BMPLoader, PaletteAndGreyRamp) {
  const auto ramp = [](uint32_t i) { return i * 0x010101u; };
  const std::string grey = MakeBMP(3, 2, 8, 0, ramp);
  EMemoryFile in;
  in.Open(grey.data(), uint32_t(grey.size()));
  OYRMediaLoader loader;
  ASSERT_EQ(loader.LoadBMP(&in, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->nFormatType, IMAGE_FORMAT_GREY);
  const std::string tinted = MakeBMP(3, 2, 8, 0, [](uint32_t i) { return i == 7 ? 0x000001u : i * 0x010101u; });
  EMemoryFile tin;
  tin.Open(tinted.data(), uint32_t(tinted.size()));
  ASSERT_EQ(loader.LoadBMP(&tin, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->nFormatType, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_PALETTED);
  // Twelve colours used: twelve entries read, the rest of the palette as the buffer made it.
  const std::string twelve = MakeBMP(4, 2, 4, 12);
  EMemoryFile win;
  win.Open(twelve.data(), uint32_t(twelve.size()));
  ASSERT_EQ(loader.LoadBMP(&win, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->pPalette[11], 11 * 0x030507u);
  EXPECT_EQ(loader.GetImage()->pPalette[12], 12 * 0x010101u);
}

class BMPFiles : public testsupport::TempFolderTest {};

TEST_F(BMPFiles, MagickFilesAtEveryDepthAndSavedCopies) {
  struct Depth {
    int bits;
    const char* options;
  } const depths[] = {{1, "-colors 2 -type palette"}, {4, "-colors 16 -type palette"},
                      {8, "-colors 200 -type palette"}, {24, "-type truecolor"}};
  for (const Depth& d : depths) {
    const std::string name = "d" + std::to_string(d.bits) + ".bmp";
    ASSERT_TRUE(RunTool(Convert() + " -seed 3 -size 37x23 plasma:fractal " + d.options + " -compress none BMP3:" + name))
        << name;
    FileBytes f(name);
    ASSERT_EQ(LoadLE16(reinterpret_cast<const uint8_t*>(f.bytes.data()) + 28), d.bits) << "the fixture's depth";
    OYRMediaLoader loader;
    ASSERT_EQ(loader.LoadBMP(&f.file, 0, 0), 0) << name;
    EXPECT_EQ(loader.GetImage()->nBitsPerPixel, d.bits);
    EXPECT_EQ(ImageRGBA(loader.GetImage()), MagickRGBA(name)) << name;
    // The saved file is the same picture to ImageMagick.
    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(loader.SaveBMPFile(&out), 0);
    testsupport::WriteWholeFile("saved.bmp", std::string(reinterpret_cast<char*>(out.GetBuffer()), out.GetLength()));
    std::string metric;
    RunTool(std::string(HALVET_COMPARE) + " -metric AE " + name + " saved.bmp null: 2>&1", &metric);
    EXPECT_EQ(metric, "0") << name;
  }
  // ImageMagick's default BMP (a larger header) and its run-length 8-bit file are the
  // bridge's: the same pixels.
  ASSERT_TRUE(RunTool(Convert() + " -seed 5 -size 19x7 plasma:fractal -alpha off default.bmp"));
  ASSERT_TRUE(RunTool(Convert() + " -seed 5 -size 19x7 plasma:fractal -colors 200 -type palette BMP3:rle8.bmp"));
  for (const char* name : {"default.bmp", "rle8.bmp"}) {
    FileBytes f(name);
    OYRMediaLoader loader;
    EXPECT_EQ(loader.LoadBMP(&f.file, 0, 0), 1) << name;
    f.file.Seek(0, UVOFileObject::seekBegin);
    ASSERT_EQ(loader.LoadFromStream(&f.file, 0, 0), 0) << name;
    EXPECT_EQ(ImageRGBA(loader.GetImage()), MagickRGBA(name)) << name;
  }
}

TEST(BMPLoader, SavedLayout) {
  OYRMediaLoader loader;
  ImageBuffer* image = loader.CreateImage(IMAGE_FORMAT_COLOR, 3, 2, 24, 0);
  ASSERT_NE(image, nullptr);
  FlipImageBuffer(image);
  SetImagePixel(image, 0, 0, 0x112233);
  SetImagePixel(image, 2, 1, 0x445566);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(loader.SaveBMPFile(&out), 0);
  ASSERT_EQ(out.GetLength(), 78u);
  const uint8_t* p = out.GetBuffer();
  EXPECT_EQ(LoadLE32(p + 2), 78u);
  EXPECT_EQ(LoadLE32(p + 34), 24u);
  EXPECT_EQ(LoadLE32(p + 22), 2u);
  // The bottom row first: (2, 1) is in the first stored row, (0, 0) in the second.
  EXPECT_EQ(LoadLE32(p + 54 + 6) & 0xFFFFFF, 0x445566u);
  EXPECT_EQ(LoadLE32(p + 54 + 12) & 0xFFFFFF, 0x112233u);
  OYRMediaLoader empty;
  EXPECT_EQ(empty.SaveBMPFile(&out), 1);
}

TEST(BMPLoader, PackedDIBRoundTrip) {
  for (const uint16_t bits : {4, 8, 24, 32}) {
    const std::string file = MakeBMP(7, 5, bits);
    EMemoryFile in;
    in.Open(file.data(), uint32_t(file.size()));
    OYRMediaLoader loader;
    ASSERT_EQ(loader.LoadBMP(&in, 0, 0), 0);
    void* rows = nullptr;
    void* dib = loader.CreatePackedDIB(&rows);
    ASSERT_NE(dib, nullptr);
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    EXPECT_EQ(static_cast<uint8_t*>(rows), static_cast<uint8_t*>(dib) + 40 + 4 * entries);
    // The packed DIB holds the file's header fields, table and rows.
    EXPECT_EQ(std::memcmp(dib, file.data() + 14, 16), 0);
    EXPECT_EQ(std::memcmp(rows, file.data() + 54 + 4 * entries, file.size() - 54 - 4 * entries), 0) << bits;
    OYRMediaLoader copy;
    ASSERT_EQ(copy.LoadPackedDIB(dib, nullptr, 0), 0);
    EXPECT_EQ(ImageRGBA(copy.GetImage()), ImageRGBA(loader.GetImage())) << bits;
    GlobalFree(dib);
  }
  OYRMediaLoader empty;
  void* rows = &empty;
  EXPECT_EQ(empty.CreatePackedDIB(&rows), nullptr);
  EXPECT_EQ(rows, nullptr);
}

}  // namespace
