/*
 * Pins down what GetErrorMessage makes of a code that is either a number or the address of a text.
 * Small numbers pick a fixed message. An address comes back unchanged if it is a literal's, or if
 * ErrorTextCode marked the text first; the remaining values tried here give the unknown text, in
 * some cases followed by the value in decimal.
 */
#include "base/ErrorCode.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

constexpr const char* kUnknown = "未知のエラーコードです。";

TEST(GetErrorMessage, SmallCodesAndValuesThatAreNotTextsOfTheProgram) {
  // Text in the heap that the program never returned as a result: not one of its message texts.
  std::string heapText = "ヒープ上の文字列";
  struct Case {
    EErrorCode code;
    // A std::string makes EXPECT_EQ compare characters; with const char* on both sides it would
    // compare addresses.
    std::string expected;
  } cases[] = {
      {-1, "未対応の機能を利用しようとしました。"},
      {0, "関数は成功しました。"},
      {1, "一般的なエラーが発生しました。"},
      {2, "処理が中断されました。"},
      {3, "不正なパラメータが指定されました。"},
      {4, "関数はタイムアウトしました。"},
      {5, "処理がペンディング状態です。"},
      {6, "処理は継続中です。"},
      {7, kUnknown},
      {0xFFFF, kUnknown},
      {0x10000, std::string(kUnknown) + " (65536)"},
      {-2, std::string(kUnknown) + " (-2)"},
      {EErrorCode(0x7F0012345678), std::string(kUnknown) + " (139638282147448)"},
      {reinterpret_cast<EErrorCode>(heapText.data()),
       std::string(kUnknown) + " (" + std::to_string(reinterpret_cast<EErrorCode>(heapText.data())) + ")"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetErrorMessage(c.code), c.expected) << c.code;
}

TEST(GetErrorMessage, TextsOfTheProgramComeBackThemselves) {
  const char* literal = "不正な文字エンコーディングが指定されました。";
  // Both sides are const char*, so this compares addresses: the literal itself must come back, not
  // a copy.
  EXPECT_EQ(GetErrorMessage(reinterpret_cast<EErrorCode>(literal)), literal);
  // A literal of a loaded library counts as well.
  const char* libraryText = gnu_get_libc_version();
  EXPECT_EQ(GetErrorMessage(reinterpret_cast<EErrorCode>(libraryText)), libraryText);

  std::string composed = "関数 'main' が見つかりません。";
  EErrorCode code = ErrorTextCode(composed.c_str());
  EXPECT_EQ(code, reinterpret_cast<EErrorCode>(composed.c_str()));
  EXPECT_EQ(GetErrorMessage(code), composed.c_str());
  EXPECT_EQ(GetErrorMessage(ErrorTextCode(composed.c_str())), composed.c_str());  // marked twice
  EXPECT_EQ(ErrorTextCode(nullptr), ErrGeneral);
}

TEST(GetErrorMessage, NumberTextsBelongToTheirThread) {
  const char* here = GetErrorMessage(-2);
  std::string there;
  // The text is copied before its thread ends. The first text is read only afterwards, so a buffer
  // shared by both threads would show -3 there.
  std::thread([&] { there = GetErrorMessage(-3); }).join();
  EXPECT_EQ(std::string(here), std::string(kUnknown) + " (-2)");
  EXPECT_EQ(there, std::string(kUnknown) + " (-3)");
}

}  // namespace
