// The context-model decoder over the committed corpus of corrupt streams (the fuzz target's inputs):
// each decodes to a short count without touching memory outside its buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/ZaftuDecodeDriver.h"

namespace {

TEST(ZaftuCorruptCorpus, EveryInputFailsCleanly) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(HALVET_TEST_DATA) / "zaftu-corrupt";
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t limit = 1u << 20;
    EXPECT_LT(DecodeUntrustedZaftuStream(data.data(), data.size(), limit), limit) << entry.path().filename();
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
