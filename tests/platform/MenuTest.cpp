// Popup menus on the headless display: items and their states, and a tracked menu driven by input
// given from another thread: keys that skip greyed items, a click on an item, a click outside, and the
// menu's picture with its greyed row drawn lighter.
#include "platform/Menu.h"

#include <gtest/gtest.h>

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

LRESULT OwnerProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

// The window of the menu once it shows (the test thread tracks it meanwhile).
HWND AwaitMenu() {
  for (int i = 0; i < 2000; ++i) {
    if (HWND menu = GetTrackedMenuWindow()) return menu;
    Sleep(1);
  }
  return nullptr;
}

class Menu : public testing::Test {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    testsupport::UseTestFontConfig();
    static const bool registered = [] {
      WNDCLASSA c;
      c.lpfnWndProc = OwnerProc;
      c.lpszClassName = "HalvetMenuOwner";
      return RegisterClass(&c) != 0;
    }();
    ASSERT_TRUE(registered);
    owner = CreateWindowEx(0, "HalvetMenuOwner", "owner", WS_CAPTION | WS_VISIBLE, 50, 40, 320, 240, nullptr, nullptr,
                           nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    SetForegroundWindow(owner);
    menu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenu(menu, MF_STRING, 101, "切り取り\tCtrl+X"));
    ASSERT_TRUE(AppendMenu(menu, MF_STRING | MF_GRAYED, 102, "コピー\tCtrl+C"));
    ASSERT_TRUE(AppendMenu(menu, MF_STRING, 103, "貼り付け\tCtrl+P"));
    Drain();
  }
  void TearDown() override {
    DestroyMenu(menu);
    DestroyWindow(owner);
    Drain();
  }
  // The commands that reached the owner.
  std::vector<uintptr_t> Drain() {
    std::vector<uintptr_t> commands;
    Message m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_COMMAND && m.window == owner) commands.push_back(m.wParam);
      DispatchMessage(&m);
    }
    return commands;
  }
  // Tracks the menu at the point while `user` acts on its window from another thread.
  std::vector<uintptr_t> Track(int32_t x, int32_t y, std::function<void(HWND)> user) {
    Handle thread = testsupport::StartThread([user] {
      HWND window = AwaitMenu();
      if (window == nullptr) return 1u;
      user(window);
      return 0u;
    });
    EXPECT_TRUE(TrackPopupMenu(menu, TPM_LEFTBUTTON, x, y, 0, owner, nullptr));
    EXPECT_EQ(testsupport::Join(thread), 0u);
    EXPECT_EQ(GetTrackedMenuWindow(), nullptr);
    return Drain();
  }
  static void Press(uint8_t key) {
    headless::InjectKey(key, true);
    headless::InjectKey(key, false);
  }

  HWND owner = nullptr;
  HMENU menu = nullptr;
};

TEST_F(Menu, ItemsKeepTheirOrderIdsStatesAndTexts) {
  EXPECT_EQ(GetMenuItemCount(menu), 3);
  EXPECT_EQ(GetMenuItemID(menu, 2), 103u);
  EXPECT_EQ(GetMenuState(menu, 1), MF_GRAYED);
  EXPECT_EQ(GetMenuState(menu, 3), 0xFFFFFFFFu);
  std::string text;
  ASSERT_TRUE(GetMenuString(menu, 0, &text));
  EXPECT_EQ(text, "切り取り\tCtrl+X");
  HMENU gone = CreatePopupMenu();
  EXPECT_TRUE(DestroyMenu(gone));
  EXPECT_FALSE(DestroyMenu(gone));
  EXPECT_EQ(GetMenuItemCount(gone), -1);
  EXPECT_FALSE(TrackPopupMenu(gone, 0, 0, 0, 0, owner, nullptr));
}

TEST_F(Menu, KeysSkipGreyedItemsAndReturnChoosesEscapeDismisses) {
  // Down, Down: the first item, then past the greyed one to the third.
  EXPECT_EQ(Track(100, 80, [](HWND) { Press(VK_DOWN), Press(VK_DOWN), Press(VK_RETURN); }), std::vector<uintptr_t>{103});
  EXPECT_EQ(Track(100, 80, [](HWND) { Press(VK_UP), Press(VK_RETURN); }), std::vector<uintptr_t>{103});
  EXPECT_EQ(Track(100, 80, [](HWND) { Press(VK_DOWN), Press(VK_ESCAPE); }), std::vector<uintptr_t>{});
}

TEST_F(Menu, AClickChoosesTheItemUnderItAndAClickOutsideDismisses) {
  auto click = [](HWND window, int32_t x, int32_t y) {
    headless::InjectMouseMove(window, x, y);
    headless::InjectMouseButton(window, VK_LBUTTON, true, x, y);
    headless::InjectMouseButton(window, VK_LBUTTON, false, x, y);
  };
  std::vector<uint32_t> picture;
  int32_t width = 0, height = 0;
  auto row = [&](int32_t index) { return 1 + index * (height - 2) / 3 + (height - 2) / 6; };
  // The first row's text is darker than the greyed second row's.
  EXPECT_EQ(Track(100, 80,
                  [&](HWND window) {
                    RECT r;
                    GetWindowRect(window, &r);
                    EXPECT_EQ(r.left, 100);
                    EXPECT_EQ(r.top, 80);
                    ASSERT_TRUE(headless::CaptureWindow(window, &picture, &width, &height));
                    click(window, 30, row(0));
                  }),
            std::vector<uintptr_t>{101});
  ASSERT_GT(width, 40);
  auto darkest = [&](int32_t index) {
    uint32_t least = 255;
    const int32_t top = 1 + index * (height - 2) / 3, bottom = 1 + (index + 1) * (height - 2) / 3;
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = 2; x < width - 2; ++x) least = std::min<uint32_t>(least, picture[size_t(y) * width + x] & 0xFF);
    return least;
  };
  EXPECT_LT(darkest(0), 0x40u);
  EXPECT_GE(darkest(1), 0x90u);
  EXPECT_LT(darkest(2), 0x40u);
  // A greyed item is not chosen; outside the menu the click dismisses it.
  EXPECT_EQ(Track(100, 80, [&](HWND window) { click(window, 30, row(1)); }), std::vector<uintptr_t>{});
  EXPECT_EQ(Track(100, 80, [&](HWND window) { click(window, -20, 5); }), std::vector<uintptr_t>{});
}

}  // namespace
