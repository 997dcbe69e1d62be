#include "platform/Dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Input.h"
#include "platform/Thread.h"
#include "platform/headless/Headless.h"
#include "tests/FontConfig.h"
#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"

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


// The save dialog shown on the headless display, driven by a user on another thread.
class SaveDialog : public testing::Test {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    testsupport::UseTestFontConfig();
    setenv("HALVET_DIALOG_DIR", U8(u8"/tmp/保存").c_str(), 1);
    request.title = "ダンプファイル保存";
    request.suggestedName = "ダンプ.txt";
  }
  void TearDown() override { unsetenv("HALVET_DIALOG_DIR"); }

  // Runs the dialog while `user` acts on its window; the answer, with the path when saved.
  bool Run(std::function<void(HWND)> user, std::string* path) {
    Handle thread = testsupport::StartThread([user] {
      HWND window = nullptr;
      for (int i = 0; i < 2000 && window == nullptr; ++i) {
        window = GetSaveDialogWindow();
        if (window == nullptr) Sleep(1);
      }
      if (window == nullptr) return 1u;
      user(window);
      return 0u;
    });
    const bool saved = RunSaveFileDialog(request, path);
    EXPECT_EQ(testsupport::Join(thread), 0u);
    EXPECT_EQ(GetSaveDialogWindow(), nullptr);
    return saved;
  }

  SaveFileRequest request;
};

void Press(uint8_t key, int times = 1) {
  for (int i = 0; i < times; ++i) {
    headless::InjectKey(key, true);
    headless::InjectKey(key, false);
  }
}

// A click at the distance from the client area's bottom right corner (the buttons sit there).
void ClickFromCorner(HWND window, int32_t dx, int32_t dy) {
  RECT client{};
  GetClientRect(window, &client);
  headless::InjectMouseButton(window, VK_LBUTTON, true, client.right - dx, client.bottom - dy);
  headless::InjectMouseButton(window, VK_LBUTTON, false, client.right - dx, client.bottom - dy);
}

// Text the desktop's input method gives (ASCII too, as a composition's result).
void Compose(const char8_t* text) {
  headless::InjectComposing(true);
  headless::InjectText(reinterpret_cast<const char*>(text));
}

TEST_F(SaveDialog, SavesTheNameTypedInItsFolder) {
  struct Case {
    const char* what;
    std::function<void(HWND)> user;
    const char* path;  // null: cancelled
  };
  const Case cases[] = {
      {"the suggested name", [](HWND) { Press(VK_RETURN); }, "/tmp/保存/ダンプ.txt"},
      {"a name typed over it, a backslash trail byte in it",
       [](HWND) {
         Press(VK_BACK, 10);
         Compose(u8"記録ソ.log");
         Press(VK_RETURN);
       },
       "/tmp/保存/記録ソ.log"},
      {"keys typed after the last character taken back",
       [](HWND) {
         Press(VK_BACK, 4);
         Press('L');
         Press(VK_RETURN);
       },
       "/tmp/保存/ダンプl"},
      {"a name with a separator, then '..', refused until mended",
       [](HWND) {
         Press(VK_BACK, 10);
         Compose(u8"ログ/x");
         Press(VK_RETURN);
         Press(VK_BACK, 10);
         Compose(u8"..");
         Press(VK_RETURN);
         Press(VK_BACK, 10);
         Compose(u8"ログ");
         Press(VK_RETURN);
       },
       "/tmp/保存/ログ"},
      {"a click on Save", [](HWND window) { ClickFromCorner(window, 10 + 84 + 10 + 20, 15); }, "/tmp/保存/ダンプ.txt"},
      {"a click on Cancel", [](HWND window) { ClickFromCorner(window, 20, 15); }, nullptr},
      {"Escape", [](HWND) { Press(VK_ESCAPE); }, nullptr},
      {"the frame's close button", [](HWND window) { headless::InjectCloseRequest(window); }, nullptr},
      {"an emptied name, then Escape",
       [](HWND) {
         Press(VK_BACK, 10);
         Press(VK_RETURN);
         Press(VK_ESCAPE);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = "untouched";
    const bool saved = Run(c.user, &path);
    EXPECT_EQ(saved, c.path != nullptr);
    EXPECT_EQ(path, c.path != nullptr ? c.path : "untouched");
  }
}

TEST_F(SaveDialog, ShowsTheTitleAndDrawsItsTextsAndTakesComposedText) {
  std::string caption;
  bool composing = false;
  RECT area{};
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::string path;
  Run(
      [&](HWND window) {
        caption = GetWindowText(window);
        composing = headless::TextInputOpen();
        area = headless::TextInputArea();
        // The picture is there once the dialog has answered a message sent after its first paint.
        SendMessage(window, WM_NULL, 0, 0);
        headless::CaptureWindow(window, &pixels, &width, &height);
        Press(VK_ESCAPE);
      },
      &path);
  EXPECT_EQ(caption, "ダンプファイル保存");
  // The input method composes after the suggested name, in the field's row.
  EXPECT_TRUE(composing);
  EXPECT_GT(area.left, 90);
  EXPECT_GT(area.top, 0);
  EXPECT_LT(area.top, 30);
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  // Text on the grey face and the white field.
  size_t dark = 0, white = 0;
  for (uint32_t p : pixels) {
    dark += (p & 0xFFFFFF) < 0x404040;
    white += (p & 0xFFFFFF) == 0xFFFFFF;
  }
  EXPECT_GT(dark, 100u);
  EXPECT_GT(white, 1000u);
}

}  // namespace
