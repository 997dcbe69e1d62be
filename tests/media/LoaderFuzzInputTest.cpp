// The image-loader fuzz targets' work over the loader fixtures and damaged copies of them: cut,
// bit-flipped and byte-stamped inputs are read without touching memory outside their buffers (the
// sanitizer build checks that). With HALVET_LOADER_SEEDS set to a folder, the fixtures are also
// written there as the fuzz targets' seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "LoaderTestSupport.h"
#include "fuzz/LoaderFuzzDriver.h"

namespace {

// Makes small pictures and a clip with command-line tools, then passes each file to a loader
// routine, first whole and then in damaged copies. The files are written and read by bare name, so
// the test relies on running inside its temporary folder. One generator with a fixed start runs
// through the whole table, so the damage repeats from run to run, but a new or moved row changes
// it for the rows after it.
class LoaderFuzzInputs : public testsupport::TempFolderTest {};

TEST_F(LoaderFuzzInputs, FixturesAndDamagedFixtures) {
  const std::string convert = Convert();
  ASSERT_TRUE(RunTool(convert + " -seed 1 -size 13x9 plasma:fractal -colors 16 -type palette -compress none BMP3:p4.bmp"));
  ASSERT_TRUE(RunTool(convert + " -seed 1 -size 13x9 plasma:fractal -colors 100 -type palette BMP3:rle.bmp"));
  ASSERT_TRUE(RunTool(convert + " -seed 1 -size 13x9 plasma:fractal -depth 8 v5.bmp"));
  ASSERT_TRUE(RunTool(convert + " -seed 1 -size 13x9 plasma:fractal -colors 7 -depth 8 p.png"));
  ASSERT_TRUE(RunTool(convert + " -seed 1 -size 13x9 plasma:fractal -alpha set -channel A -evaluate set 40% +channel "
                                "-depth 8 a.png"));
  ASSERT_TRUE(RunTool(convert + " -seed 1 -size 13x9 plasma:fractal -quality 60 c.jpg"));
  ASSERT_TRUE(RunTool(convert + " -seed 1 -size 13x9 plasma:fractal -depth 8 -compress lzw c.tif"));
  ASSERT_TRUE(RunTool(convert + " -delay 10 -dispose background -size 8x6 xc:red -size 4x3 xc:blue -page +2+2 "
                                "xc:green -loop 0 anim.gif"));
  ASSERT_TRUE(RunTool(convert + " -size 12x10 xc:white \\( -seed 1 -size 6x5 plasma:fractal -repage +3+2 \\) "
                                "\\( -size 4x4 xc:'rgba(0,0,255,0.5)' -repage +1+1 \\) -depth 8 -compress rle l.psd"));
  ASSERT_TRUE(RunTool(std::string(HALVET_FFMPEG_TOOL) + " -v error -y -f lavfi -i testsrc=size=16x12:rate=5:duration=1"
                                                        " -c:v msvideo1 v.avi"));
  struct Seed {
    const char* name;
    void (*exercise)(const uint8_t*, size_t);
    // Number of damaged copies run after the whole file; 32 means 8 cut, 16 bit-flipped and 8
    // stamped.
    int damaged;
  } const seeds[] = {
      {"p4.bmp", ExerciseBMP, 32},        {"rle.bmp", ExerciseMediaLoader, 32}, {"v5.bmp", ExerciseImageCodec, 32},
      {"p.png", ExerciseImageCodec, 32},  {"a.png", ExerciseMediaLoader, 32},   {"c.jpg", ExerciseImageCodec, 32},
      {"c.tif", ExerciseImageCodec, 32},  {"anim.gif", ExerciseImageCodec, 32}, {"l.psd", ExercisePSD, 48},
      {"l.psd", ExerciseMediaLoader, 8},  {"v.avi", ExerciseAVI, 8},
  };
  const char* seedFolder = std::getenv("HALVET_LOADER_SEEDS");
  uint32_t x = 31;
  for (const Seed& s : seeds) {
    const std::string bytes = testsupport::ReadWholeFile(s.name);
    ASSERT_NE(bytes, "<missing>") << s.name;
    // Overwriting is needed within a single run too: l.psd is in the table twice, and the second
    // copy would otherwise throw. The folder must already exist.
    if (seedFolder != nullptr) std::filesystem::copy_file(s.name, std::string(seedFolder) + "/" + s.name,
                                                          std::filesystem::copy_options::overwrite_existing);
    auto run = [&](const std::string& b) { s.exercise(reinterpret_cast<const uint8_t*>(b.data()), b.size()); };
    run(bytes);
    for (int k = 0; k < s.damaged; ++k) {
      std::string damaged = bytes;
      x = x * 1103515245u + 12345u;
      // The lowest bits of such a generator repeat quickly, so they are shifted out. The result is
      // below the file size, so a cut drops at least one byte and may leave none.
      const size_t at = (x >> 8) % damaged.size();
      // The stamp 7F FF FF FF is the largest signed 32-bit number when read big-endian and -129
      // when read little-endian. Close to the end of the file it is cut short.
      if (k % 4 == 0) {
        damaged.resize(at);
      } else if (k % 4 == 3) {
        // A large number stamped over four bytes: sizes, counts and offsets.
        for (size_t i = at; i < at + 4 && i < damaged.size(); ++i) damaged[i] = char(i == at ? 0x7F : 0xFF);
      } else {
        damaged[at] = char(damaged[at] ^ (1 << (x >> 28 & 7)));
      }
      run(damaged);
    }
  }
}

}  // namespace
