// A started runtime with one machine, a fresh current folder holding a save directory "save" and a
// data folder "data", and an environment whose search list is the data folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../TestFolder.h"
#include "../script/MachineTestSupport.h"
#include "base/RawFile.h"
#include "base/String.h"
#include "script/machine/Environment.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/File.h"
#include "script/runtime/FileAccess.h"
#include "script/runtime/RuntimeClasses.h"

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
    environment_ = new QVTEnvironment;
    environment_->saveDirectory = (root_ + "/save").c_str();
    const EWideString data((root_ + "/data").c_str(), -1);
    environment_->AddSearchDirectory(data.GetBuffer());
    ctx->environment = environment_;
    RegisterScriptRuntimeClasses();
  }
  void TearDown() override {
    ctx->environment = nullptr;
    delete environment_;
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
  QVTEnvironment* environment_ = nullptr;
};
