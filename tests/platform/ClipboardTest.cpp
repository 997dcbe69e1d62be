// The clipboard on the headless display: the process's own blocks, one opener at a time, and what a
// thread that does not hold it open may not do.
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;

constexpr uint32_t kOtherFormat = 13;

TEST(Clipboard, OnlyTheOpenerReadsWritesAndCloses) {
  (void)testsupport::kHeadlessDisplay;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(OpenClipboard(nullptr));  // open already, in this thread as well
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(SetClipboardData(CF_TEXT, "コピー", 6));
  EXPECT_EQ(testsupport::RunOnNewThread([] {
              std::string bytes;
              const bool refused = !OpenClipboard(nullptr) && !CloseClipboard() && !EmptyClipboard() &&
                                   !SetClipboardData(CF_TEXT, "x", 1) && !GetClipboardData(CF_TEXT, &bytes);
              // Whether text is there is anyone's question.
              return refused && IsClipboardFormatAvailable(CF_TEXT) ? 0u : 1u;
            }),
            0u);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  std::string bytes;
  EXPECT_FALSE(GetClipboardData(CF_TEXT, &bytes));  // closed
  // Another thread opens it now and finds the text.
  EXPECT_EQ(testsupport::RunOnNewThread([] {
              std::string text;
              const bool read = OpenClipboard(nullptr) && GetClipboardData(CF_TEXT, &text);
              return CloseClipboard() && read && text == "コピー" ? 0u : 1u;
            }),
            0u);
}

TEST(Clipboard, BlocksEndAtTheirFirstZeroAndEmptyDropsEveryFormat) {
  (void)testsupport::kHeadlessDisplay;
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(SetClipboardData(CF_TEXT, nullptr, 3));
  const char withZero[] = "ab\0cd";
  ASSERT_TRUE(SetClipboardData(CF_TEXT, withZero, sizeof withZero));
  ASSERT_TRUE(SetClipboardData(kOtherFormat, "other", 5));
  std::string bytes;
  ASSERT_TRUE(GetClipboardData(CF_TEXT, &bytes));
  EXPECT_EQ(bytes, "ab");
  ASSERT_TRUE(GetClipboardData(kOtherFormat, &bytes));
  EXPECT_EQ(bytes, "other");
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(kOtherFormat));
  EXPECT_FALSE(GetClipboardData(CF_TEXT, &bytes));
  // A block beyond the bound is refused and leaves the clipboard as it was.
  const std::string big(kMaxClipboardBytes + 1, 'x');
  EXPECT_FALSE(SetClipboardData(CF_TEXT, big.data(), big.size()));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(CloseClipboard());
}

}  // namespace
