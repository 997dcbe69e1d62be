// AVI frames: files made by FFmpeg's test source in several codecs, frames against FFmpeg's own
// decode to 24-bit blue-green-red, the frame and byte limits, and the stream's whole time.
#include <gtest/gtest.h>

#include <string>

#include "LoaderTestSupport.h"
#include "media/loader/OYRMediaLoader.h"

namespace {

class AVILoader : public testsupport::TempFolderTest {
 protected:
  static bool MakeVideo(const std::string& name, const std::string& codec, int frames = 10,
                        const std::string& inputs = "") {
    return RunTool(std::string(HALVET_FFMPEG_TOOL) + " -v error -y " + inputs +
                   " -f lavfi -i testsrc=size=32x24:rate=10:duration=" + std::to_string(frames / 10.0) + " " + codec + " " +
                   name + " 2>&1");
  }
  // FFmpeg's decode of every frame as rows of blue, green, red, top row first.
  static std::string Decoded(const std::string& name) {
    std::string out;
    RunTool(std::string(HALVET_FFMPEG_TOOL) + " -v error -i " + name + " -f rawvideo -pix_fmt bgr24 -", &out);
    return out;
  }
  // The loader's frame as rows of blue, green, red.
  static std::string FrameBGR(const ImageBuffer* image) {
    std::string out;
    const Pixels rgba = ImageRGBA(image);
    for (size_t i = 0; i < rgba.size(); i += 4) out += {char(rgba[i + 2]), char(rgba[i + 1]), char(rgba[i])};
    return out;
  }
};

TEST_F(AVILoader, FramesEqualTheLibrarysDecode) {
  struct Case {
    const char* name;
    const char* codec;
    int32_t bits;
  } const cases[] = {
      {"raw24.avi", "-c:v rawvideo -pix_fmt bgr24", 24},
      {"pal8.avi", "-c:v rawvideo -pix_fmt pal8", 8},
      {"msvideo1.avi", "-c:v msvideo1", 24},
      {"cinepak.avi", "-c:v cinepak", 24},
      {"mjpeg.avi", "-c:v mjpeg -q:v 3", 24},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(MakeVideo(c.name, c.codec)) << c.name;
    const std::string expected = Decoded(c.name);
    OYRMediaLoader loader;
    ASSERT_EQ(loader.LoadAVIFile(c.name, 0, 0, 0, 0), 0) << c.name;
    ASSERT_EQ(loader.GetFrameCount(), 10u) << c.name;
    EXPECT_EQ(loader.GetTotalTime(), 1000u) << c.name;
    EXPECT_EQ(loader.GetImage(), loader.GetFrameImage(0));
    const size_t frameBytes = 32 * 24 * 3;
    ASSERT_EQ(expected.size(), 10 * frameBytes) << c.name;
    for (uint32_t i = 0; i < 10; ++i) {
      const ImageBuffer* frame = loader.GetFrameImage(i);
      EXPECT_EQ(frame->nBitsPerPixel, c.bits) << c.name;
      EXPECT_EQ(loader.GetSequenceFrame(i), i);
      EXPECT_TRUE(FrameBGR(frame) == expected.substr(i * frameBytes, frameBytes)) << c.name << " frame " << i;
    }
  }
}

TEST_F(AVILoader, LimitsAndStreamChoice) {
  ASSERT_TRUE(MakeVideo("long.avi", "-c:v rawvideo -pix_fmt bgr24", 100));
  OYRMediaLoader loader;
  ASSERT_EQ(loader.LoadAVIFile("long.avi", 0, 0, 5, 0), 0);
  EXPECT_EQ(loader.GetFrameCount(), 5u);
  EXPECT_EQ(loader.GetTotalTime(), 10000u);
  // A byte limit stops after the frame that reaches it: rows of 96 bytes, 24 rows a frame.
  ASSERT_EQ(loader.LoadAVIFile("long.avi", 0, 0, 0, 96 * 24 * 3 + 1), 0);
  EXPECT_EQ(loader.GetFrameCount(), 4u);
  // Audio first, video second: the video stream is read; the name's extension picks this reader.
  ASSERT_TRUE(MakeVideo("sound.avi", "-map 0:a -map 1:v -c:a pcm_s16le -c:v rawvideo -pix_fmt bgr24", 10,
                        "-f lavfi -i sine=frequency=440:duration=1"));
  ASSERT_EQ(loader.LoadFile("sound.avi", IMAGE_FORMAT_COLOR, 32, 0, 0), 0);
  EXPECT_EQ(loader.GetFrameCount(), 10u);
  EXPECT_EQ(loader.GetImage()->nBitsPerPixel, 32);
  EXPECT_EQ(loader.LoadAVIFile("missing.avi", 0, 0, 0, 0), 1);
  testsupport::WriteWholeFile("junk.avi", std::string(500, 'j'));
  EXPECT_EQ(loader.LoadAVIFile("junk.avi", 0, 0, 0, 0), 1);
}

}  // namespace
