// The fuzz targets' work over the model's seeds and damaged copies of them: every input is read
// without touching memory outside its buffers (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ZAFModelSupport.h"
#include "fuzz/ZAFFuzzDriver.h"

namespace {

TEST(ZAFFuzzInputs, SeedsAndDamagedSeeds) {
  namespace fs = std::filesystem;
  char folder[] = "/tmp/halvet-zaf-seeds-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_FALSE(LoadModelCases(folder).empty());
  uint32_t x = 2024, inputs = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool frame = entry.path().extension() == ".frame";
    auto run = [frame](const Bytes& b) { (frame ? ExerciseRasterFrame : ExerciseZAFFile)(b.data(), b.size()); };
    run(seed);
    for (int32_t k = 0; k < 24; ++k) {
      Bytes damaged = seed;
      x = x * 1103515245u + 12345u;
      const size_t at = (x >> 8) % damaged.size();
      if (k % 3 == 0) {
        damaged.resize(at);
      } else {
        damaged[at] = uint8_t(damaged[at] ^ (1u << (x >> 28 & 7)) ^ (k % 3 == 2 ? 0xFF : 0));
      }
      // Flag bytes of frame inputs stay within the flags the decoder knows, now and then.
      if (frame && damaged.size() > 69 && k % 4 == 0) damaged[68] = 0x03, damaged[69] = 0x10;
      run(damaged);
    }
    ++inputs;
  }
  fs::remove_all(folder);
  EXPECT_GT(inputs, 50u);
}

}  // namespace
