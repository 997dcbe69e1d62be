// Include: both bracket forms open the same file, whose lines compile in place under its own name and
// line numbers; the including file's name and line come back afterwards; a file that includes itself
// stops at a bounded depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../TestFolder.h"
#include "base/ErrorCode.h"
#include "script/compiler/Compiler.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/ScriptRuntime.h"

namespace {

// Keeps each reported error as "message@file:line", so a test can compare text, file name, line
// number and order in one string; a null file name leaves the part after the "@" empty.
class IncludingCompiler : public QVTCompiler {
 public:
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    errors.push_back(std::string(message) + "@" + (file != nullptr ? file : "") + ":" + std::to_string(lineNumber));
    return stop ? ErrAborted : ErrSuccess;
  }
  std::vector<std::string> errors;
  // Chooses what OnError answers: false lets compilation go on past an error, true makes the first
  // one end it with ErrAborted.
  bool stop = false;
};

class IncludeTest : public testsupport::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    EQuorvelScript::Initialize(0);
    target = new QVTExecutionImage;
    owned = new IncludingCompiler;
    owned->Initialize(target, "main.qvs");
  }
  // The compiler goes before the image it was initialized with, and both go before the script
  // system is released.
  void TearDown() override {
    delete owned;
    delete target;
    EQuorvelScript::Release();
    TempFolderTest::TearDown();
  }
  EErrorCode Compile(const char16_t* text) {
    QVTSourceStream source(text);
    return owned->CompileSource(&source, "main.qvs");
  }

  QVTExecutionImage* target = nullptr;
  IncludingCompiler* owned = nullptr;
};

TEST_F(IncludeTest, BothFormsCompileTheFileInPlace) {
  testsupport::WriteWholeFile(Disk("types.qvs"), "DeclareType Shape\r\n\r\nInteger bad bad\r\n");
  ASSERT_EQ(Compile(u"Include \"types.qvs\"\nInclude <types.qvs>\nInteger x y"), ErrSuccess);
  // Shape is the last of eight entries, so including the file twice has not entered the name
  // twice.
  EXPECT_EQ(owned->FindTypeName(u"Shape"), 7);
  EXPECT_EQ(owned->typeNames.GetSize(), 8u);
  const std::string separator = "変数が , 記号で区切られていません。";
  // The bad declaration is on the third line of both files: once for each Include, then once in
  // main.qvs, where the count goes on from the Include lines.
  EXPECT_EQ(owned->errors, (std::vector<std::string>{separator + "@types.qvs:3", separator + "@types.qvs:3",
                                                       separator + "@main.qvs:3"}));
  EXPECT_EQ(std::string(owned->sourceName.GetBuffer()), "main.qvs");
}

TEST_F(IncludeTest, AnIncludedFilesStopEndsTheIncludingLine) {
  testsupport::WriteWholeFile(Disk("bad.qvs"), "Function\r\n");
  owned->stop = true;
  EXPECT_EQ(Compile(u"\nInclude \"bad.qvs\"\nDeclareType Later"), ErrAborted);
  // The stop is the Include line's result, reported once more at that line.
  ASSERT_EQ(owned->errors.size(), 2u);
  EXPECT_EQ(owned->errors[0], "関数名に不正な文字が使用されています。@bad.qvs:1");
  EXPECT_EQ(owned->errors[1], std::string(GetErrorMessage(ErrAborted)) + "@main.qvs:2");
  EXPECT_LT(owned->FindTypeName(u"Later"), 0);
}

TEST_F(IncludeTest, AFileThatIncludesItselfStops) {
  testsupport::WriteWholeFile(Disk("self.qvs"), "Include \"self.qvs\"\n");
  owned->stop = true;
  EXPECT_EQ(Compile(u"Include \"self.qvs\""), ErrAborted);
  ASSERT_FALSE(owned->errors.empty());
  // Only the first error is compared, since enclosing Include lines may report the stop again.
  EXPECT_EQ(owned->errors[0], "'self.qvs' のインクルードの入れ子が深すぎます。@self.qvs:1");
  // The depth must be back at zero even when the nesting ends in an abort.
  EXPECT_EQ(owned->includeDepth, 0);
}

}  // namespace
