// A registry store of its own for each test: XDG_CONFIG_HOME and XDG_DATA_HOME point into a fresh
// temporary folder while the test runs.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Registry.h"

namespace testsupport {

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both are saved before anything can fail: googletest runs TearDown even after a fatal failure
    // in SetUp, and it restores from these fields.
    Save("XDG_CONFIG_HOME", &savedConfig_, &hadConfig_);
    Save("XDG_DATA_HOME", &savedData_, &hadData_);
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char pattern[] = "/tmp/halvet-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", savedConfig_, hadConfig_);
    Restore("XDG_DATA_HOME", savedData_, hadData_);
    std::string command = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::string StorePath() const { return root_ + "/config/halvet/registry.txt"; }
  // A missing file reads as "", which tests use to show that nothing was written.
  std::string ReadStoreFile() const {
    std::ifstream in(StorePath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteStoreFile(const std::string& text) const {
    // An ofstream does not create folders, so the path is made first.
    std::system(("mkdir -p '" + root_ + "/config/halvet'").c_str());
    std::ofstream(StorePath(), std::ios::binary | std::ios::trunc) << text;
  }
  // Makes the store read its file again, as a new process would.
  void Reload() const {
    // The query between the two settings is what makes the store look at the other path; its
    // result does not matter.
    setenv("XDG_CONFIG_HOME", (root_ + "/elsewhere").c_str(), 1);
    platform::RegQueryInfoKey(platform::HKEY_CURRENT_USER, nullptr, nullptr, nullptr, nullptr);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  }

  std::string root_;

 private:
  // The flag keeps an unset variable apart from an empty one, so that Restore can unset it again.
  static void Save(const char* name, std::string* value, bool* had) {
    const char* v = getenv(name);
    *had = v != nullptr;
    // Copied, since a later setenv may invalidate the pointer from getenv.
    if (v != nullptr) *value = v;
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had) {
      setenv(name, value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::string savedConfig_, savedData_;
  bool hadConfig_ = false, hadData_ = false;
};

}  // namespace testsupport
