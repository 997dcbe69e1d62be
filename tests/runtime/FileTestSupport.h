// A started runtime with one machine, a fresh current folder holding a save directory "save" and a
// data folder "data", and an environment opener that reads from the data folder, then the save
// directory, and writes into the save directory only.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../TestFolder.h"
#include "../script/MachineTestSupport.h"
#include "base/RawFile.h"
#include "base/String.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/runtime/File.h"
#include "script/runtime/FileAccess.h"
#include "script/machine/ValueTypes.h"

namespace filetest {

// The disk folders of the running test, for the opener and the save-directory reader.
inline std::string& SaveDirectory() {
  static std::string dir;
  return dir;
}
inline std::string& DataDirectory() {
  static std::string dir;
  return dir;
}

inline UVOFileObject* TestOpener(QVTContext*, const char16_t* name, uint32_t mode) {
  EString path;
  const uint32_t length = uint32_t(std::char_traits<char16_t>::length(name));
  if ((mode & (UVOFileObject::modeWrite | UVOFileObject::modeCreate)) == 0) {
    EString data(DataDirectory().c_str());
    EString candidate;
    if (MakeSaveDirectoryName(name, length, data, &candidate)) {
      auto* file = new ERawFile;
      if (file->Open(candidate.GetBuffer(), mode) == ErrSuccess) return file;
      delete file;
    }
  }
  if (!MakeSaveDirectoryName(name, length, EString(SaveDirectory().c_str()), &path)) return nullptr;
  auto* file = new ERawFile;
  if (file->Open(path.GetBuffer(), mode) == ErrSuccess) return file;
  delete file;
  return nullptr;
}

inline void TestSaveDirectory(QVTContext*, EString* directory) { *directory = SaveDirectory().c_str(); }

// An opener that finds nothing, as an environment that refuses a name.
inline UVOFileObject* RefusingOpener(QVTContext*, const char16_t*, uint32_t) { return nullptr; }

}  // namespace filetest

class FileFixture : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::string pattern = "/tmp/halvet-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    std::filesystem::create_directories(root_ + "/save");
    std::filesystem::create_directories(root_ + "/data");
    filetest::SaveDirectory() = root_ + "/save";
    filetest::DataDirectory() = root_ + "/data";
    SetFileOpener(filetest::TestOpener);
    SetSaveDirectoryReader(filetest::TestSaveDirectory);
    RegisterFileClass();
  }
  void TearDown() override {
    SetFileOpener(nullptr);
    SetSaveDirectoryReader(nullptr);
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    MachineTest::TearDown();
  }

  std::string Disk(const std::string& relative) const { return root_ + "/" + relative; }
  std::string Saved(const std::string& name) const { return root_ + "/save/" + name; }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Disk(relative)); }

  // Calls a method; the Integer result (or -999 when the result is not an Integer). The error text,
  // when any, goes to *error (the test fails when it is not expected).
  int32_t CallInteger(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments,
                      std::string* error = nullptr) {
    QVTObject* result = nullptr;
    std::string text = Call(self, name, arguments, &result);
    if (error != nullptr) {
      *error = text;
    } else {
      EXPECT_EQ(text, "");
    }
    int32_t value = -999;
    if (result != nullptr && result->header.type == qvtObjectInteger) value = static_cast<QVTInteger*>(result)->value;
    delete result;
    return value;
  }
  // The String result of a method, as UTF-16.
  std::u16string CallString(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments) {
    QVTObject* result = nullptr;
    EXPECT_EQ(Call(self, name, arguments, &result), "");
    std::u16string value = u"<none>";
    if (result != nullptr && result->header.type == qvtObjectString) value = Units(GetStringValueText(result));
    delete result;
    return value;
  }

  // A String's text in the ANSI code page.
  static std::string Narrow(const QVTString& s) {
    EString ansi(s.text.GetBuffer() != nullptr ? s.text.GetBuffer() : u"", int32_t(s.text.GetLength()));
    return std::string(ansi.GetBuffer() != nullptr ? ansi.GetBuffer() : "", ansi.GetLength());
  }
  static QVTString* Str(const char16_t* text) { return new QVTString(text); }
  static QVTInteger* Int(int32_t value) { return new QVTInteger(value); }

  std::string root_;
  std::filesystem::path previous_;
};
