#include "platform/Dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

using namespace platform;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Without a responder, boxes go to standard error, which a terminal reads as UTF-8.
TEST(Dialog, HeadlessBoxWritesUtf8AndGivesTheSafeAnswer) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(nullptr, "設定ファイルが見つかりません。", "エラー", MB_OK | MB_ICONERROR, IDOK), IDOK);
  EXPECT_EQ(MessageBox(nullptr, nullptr, nullptr, MB_YESNO, IDNO), IDNO);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            U8(u8"[エラー]\n設定ファイルが見つかりません。\n[]\n\n"));
}

TEST(Dialog, HeadlessSaveNameIsInTheSystemsCodePage) {
  setenv("HALVET_DIALOG_DIR", U8(u8"/tmp/保存").c_str(), 1);
  SaveFileRequest request;
  request.suggestedName = "ダンプ.txt";
  std::string path;
  EXPECT_TRUE(GetSaveFileName(request, &path));
  EXPECT_EQ(path, "/tmp/保存/ダンプ.txt");
  unsetenv("HALVET_DIALOG_DIR");
  request.suggestedName.clear();
  EXPECT_FALSE(GetSaveFileName(request, &path));
}

}  // namespace
