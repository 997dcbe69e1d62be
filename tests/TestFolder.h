// Test support shared by every test executable: a fresh folder on disk that is also the current
// folder while a test runs, and whole-file reads and writes through the C library (independent of
// the file layers under test).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace testsupport {

// The bytes of a file, or "<missing>" when it cannot be opened.
inline std::string ReadWholeFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// Writes a file, making the folders along its path.
inline void WriteWholeFile(const std::string& path, const std::string& content) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// A fresh folder under /tmp that is the current folder for the test's duration.
class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/halvet-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The absolute disk path of a name inside the folder.
  std::string Disk(const std::string& relative) const { return root_ + "/" + relative; }

  std::string root_;
  std::filesystem::path previous_;
};

}  // namespace testsupport
