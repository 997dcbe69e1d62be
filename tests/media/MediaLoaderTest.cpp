// The media loader: the order of the readers over a stream (and from a position past 0), loading by
// file extension, a ZAF file under a BMP name, and the frame conversion.
#include <gtest/gtest.h>

#include "LoaderTestSupport.h"
#include "ZAFModelSupport.h"
#include "media/loader/OYRMediaLoader.h"

namespace {

class MediaLoader : public testsupport::TempFolderTest {};

// A file whose bytes are a prefix of junk and then the file's bytes.
std::string Prefixed(const std::string& path, size_t junk) { return std::string(junk, '\x5A') + testsupport::ReadWholeFile(path); }

TEST_F(MediaLoader, EachReaderFromTheStartPosition) {
  ASSERT_TRUE(RunTool(Convert() + " -seed 8 -size 11x6 plasma:fractal -type truecolor -compress none BMP3:x.bmp"));
  ASSERT_TRUE(RunTool(Convert() + " -seed 8 -size 11x6 plasma:fractal -depth 8 x.png"));
  ASSERT_TRUE(RunTool(Convert() + " -seed 8 -size 11x6 plasma:fractal -depth 8 x.psd"));
  for (const char* name : {"x.bmp", "x.png", "x.psd"}) {
    const Pixels expected = MagickRGBA(std::string(name) + "[0]");
    for (const size_t start : {size_t(0), size_t(37)}) {
      const std::string bytes = Prefixed(name, start);
      EMemoryFile in;
      in.Open(bytes.data(), uint32_t(bytes.size()));
      in.Seek(int32_t(start), UVOFileObject::seekBegin);
      OYRMediaLoader loader;
      ASSERT_EQ(loader.LoadFromStream(&in, 0, 0), 0) << name << " from " << start;
      ASSERT_EQ(loader.GetFrameCount(), 1u);
      EXPECT_EQ(loader.GetImage(), loader.GetFrameImage(0));
      EXPECT_EQ(ImageRGBA(loader.GetImage()), expected) << name << " from " << start;
    }
  }
  const std::string junk(300, '\x11');
  EMemoryFile in;
  in.Open(junk.data(), uint32_t(junk.size()));
  OYRMediaLoader loader;
  EXPECT_EQ(loader.LoadFromStream(&in, 0, 0), 1);
  EXPECT_EQ(loader.GetFrameCount(), 0u);
  EXPECT_EQ(loader.GetImage(), nullptr);
}

TEST_F(MediaLoader, ByExtension) {
  ASSERT_TRUE(RunTool(Convert() + " -seed 9 -size 9x5 plasma:fractal -type truecolor -compress none BMP3:LOUD.BMP"));
  ASSERT_TRUE(RunTool(Convert() + " -seed 9 -size 9x5 plasma:fractal photo.jpg"));
  OYRMediaLoader loader;
  ASSERT_EQ(loader.LoadFile("LOUD.BMP", 0, 0, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->nBitsPerPixel, 24);  // the BMP reader's frame, not the bridge's 32-bit one
  EXPECT_EQ(ImageRGBA(loader.GetImage()), MagickRGBA("LOUD.BMP"));
  ASSERT_EQ(loader.LoadFile("photo.jpg", 0, 0, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->nWidth, 9);
  EXPECT_NE(loader.LoadFile("missing.bmp", 0, 0, 0, 0), 0);
  // A ZAF image under a BMP name still loads, through the ZAF reader.
  const std::vector<ModelCase> cases = LoadModelCases();
  ASSERT_FALSE(cases.empty());
  const ModelCase* chosen = nullptr;
  for (const ModelCase& c : cases) {
    if (c.frames.size() == 1 && c.info.bitsPerPixel == 32 && !c.hasPalette) {
      chosen = &c;
      break;
    }
  }
  ASSERT_NE(chosen, nullptr);
  const Bytes zaf = AssembleModelFile(*chosen, {CodeModelFrame(*chosen, chosen->frames[0])});
  testsupport::WriteWholeFile("image.bmp", std::string(zaf.begin(), zaf.end()));
  OYRAnimation reference;
  ByteFile f(zaf);
  ASSERT_EQ(reference.LoadZAFImage(&f.file, nullptr, 0), 0);
  ASSERT_EQ(loader.LoadFile("image.bmp", 0, 0, 0, 0), 0);
  EXPECT_EQ(ImageRGBA(loader.GetImage()), ImageRGBA(reference.GetImage()));
}

TEST(MediaLoaderConvert, FrameConversions) {
  OYRMediaLoader loader;
  ImageBuffer* colour = loader.CreateImage(IMAGE_FORMAT_COLOR, 4, 3, 32, 0);
  SetImagePixel(colour, 1, 1, 0x80102030);
  ASSERT_EQ(loader.ConvertFrames(kRequestAlpha, 0), 0);
  EXPECT_EQ(loader.GetImage(), colour);  // relabelled in place
  EXPECT_EQ(colour->nFormatType, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA);
  EXPECT_EQ(GetImagePixel(colour, 1, 1), 0x80102030u);
  ImageBuffer* deep = loader.CreateImage(IMAGE_FORMAT_COLOR, 4, 3, 24, 0);
  ASSERT_EQ(loader.ConvertFrames(kRequestAlpha, 0), 0);
  EXPECT_EQ(loader.GetImage(), deep);
  EXPECT_EQ(deep->nFormatType, IMAGE_FORMAT_COLOR);
  // An 8-bit grey frame asked for as colour becomes an 8-bit colour frame with the same look.
  ImageBuffer* grey = loader.CreateImage(IMAGE_FORMAT_GREY, 4, 3, 8, 0);
  FlipImageBuffer(grey);
  SetImagePixel(grey, 2, 0, 200);
  const Pixels before = ImageRGBA(grey);
  ASSERT_EQ(loader.ConvertFrames(IMAGE_FORMAT_COLOR, 0), 0);
  ASSERT_NE(loader.GetImage(), grey);
  EXPECT_EQ(loader.GetImage(), loader.GetFrameImage(0));
  EXPECT_EQ(loader.GetImage()->nFormatType, IMAGE_FORMAT_COLOR);
  EXPECT_EQ(loader.GetImage()->nBitsPerPixel, 8);
  EXPECT_LT(loader.GetImage()->nStride, 0);
  EXPECT_EQ(ImageRGBA(loader.GetImage()), before);
  // To 32 bits.
  ASSERT_EQ(loader.ConvertFrames(0, 32), 0);
  EXPECT_EQ(loader.GetImage()->nBitsPerPixel, 32);
  EXPECT_EQ(GetImagePixel(loader.GetImage(), 2, 0) & 0xFFFFFF, 0xC8C8C8u);
  OYRMediaLoader empty;
  EXPECT_EQ(empty.ConvertFrames(1, 32), 0);
}

}  // namespace
