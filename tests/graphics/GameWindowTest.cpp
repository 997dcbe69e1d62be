/*
 * Tests the game window and its display mode changes on a simulated display, where the mode list,
 * activation and close requests come from the tests. A fixture resets that display around each
 * test. The tests call the window or mode object, pump the message queue where an injected event
 * must arrive, then read the result back through the platform functions as well as the object's
 * own fields. Calls that can fail return null on success and a text otherwise, while the mode
 * object returns 0 or 1. A recording interface shows which messages the window passes on.
 */
#include "graphics/GameWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "graphics/DisplayMode.h"
#include "platform/headless/Headless.h"
#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;
using testsupport::Join;
using testsupport::StartThread;

// Sets the four members the mode search is tested on; the frequency defaults to 60 so that cases
// about size or depth need not name it.
DEVMODEA Mode(uint32_t width, uint32_t height, uint32_t bits, uint32_t hz = 60) {
  DEVMODEA m;
  m.dmPelsWidth = width;
  m.dmPelsHeight = height;
  m.dmBitsPerPel = bits;
  m.dmDisplayFrequency = hz;
  return m;
}

// Asks the platform, not the game object, so the checks see the mode really in force.
DEVMODEA Current() {
  DEVMODEA m;
  EnumDisplaySettings(nullptr, ENUM_CURRENT_SETTINGS, &m);
  return m;
}

// Every test starts and ends on the default display.
class Display : public ::testing::Test {
 protected:
  void SetUp() override { headless::ResetDisplay(); }
  void TearDown() override {
    // The mode object test switches failure on and leaves it on. It is cleared here so that mode
    // changes work again for the next test.
    headless::SetModeChangesFail(false);
    headless::ResetDisplay();
  }
  // Dispatches until the queue is empty, including messages that handlers post meanwhile. Injected
  // events need this before their effect is checked.
  static void Pump() {
    Message m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  }
};

using DisplayModeSearch = Display;

// An exact mode wins; otherwise the search takes the nearest larger size within the same colour
// class. A request for 16 bits may thus end at 1024 x 768 with 32 bits although 800 x 600 with 8
// bits is closer. Depth 0 stands for the current depth.
TEST_F(DisplayModeSearch, ExactThenNearestLargerModeOfTheSameColourClass) {
  const struct {
    const char* name;
    std::vector<DEVMODEA> modes;
    // The mode in force before the call. When no mode is found, the expected mode equals this one,
    // because a failed search must leave the display alone.
    DEVMODEA user;
    int32_t width, height, bits, hz;
    bool found;
    DEVMODEA chosen;
    // True when the chosen size is not the requested one: asking for 640 x 480 and getting 800 x
    // 600 sets it, while getting another frequency at 640 x 480 does not.
    bool sizeDiffers;
  } cases[] = {
      {"exact at the current depth", {Mode(640, 480, 32), Mode(800, 600, 32)}, Mode(800, 600, 32), 640, 480, 0, 0,
       true, Mode(640, 480, 32), false},
      {"nearest larger at 16 bits",
       {Mode(800, 600, 16), Mode(800, 600, 32), Mode(1024, 768, 16), Mode(1024, 768, 32)},
       Mode(1024, 768, 32), 640, 480, 16, 0, true, Mode(800, 600, 16), true},
      {"palette where only true colour exists", {Mode(640, 480, 16), Mode(800, 600, 32)}, Mode(800, 600, 32), 640,
       480, 8, 0, false, Mode(800, 600, 32), false},
      {"palette class", {Mode(800, 600, 32), Mode(1024, 768, 8)}, Mode(800, 600, 32), 640, 480, 8, 0, true,
       Mode(1024, 768, 8), true},
      {"true-colour class", {Mode(800, 600, 8), Mode(1024, 768, 32)}, Mode(1024, 768, 32), 640, 480, 16, 0, true,
       Mode(1024, 768, 32), true},
      {"exact frequency", {Mode(640, 480, 32, 60), Mode(640, 480, 32, 75)}, Mode(640, 480, 32, 60), 640, 480, 32, 75,
       true, Mode(640, 480, 32, 75), false},
      {"tie keeps the current frequency", {Mode(800, 600, 32, 60), Mode(800, 600, 32, 75)}, Mode(1024, 768, 32, 60),
       640, 480, 32, 0, true, Mode(800, 600, 32, 60), true},
      {"tie replaced when neither frequency fits", {Mode(800, 600, 32, 72), Mode(800, 600, 32, 75)},
       Mode(1024, 768, 32, 60), 640, 480, 32, 75, true, Mode(800, 600, 32, 75), true},
      {"tie at the exact size keeps the wanted depth", {Mode(640, 480, 16, 60), Mode(640, 480, 16, 70)},
       Mode(1024, 768, 32, 50), 640, 480, 16, 75, true, Mode(640, 480, 16, 60), false},
      {"smallest width first", {Mode(1024, 600, 32), Mode(800, 768, 32), Mode(800, 600, 32)}, Mode(1024, 768, 32),
       640, 480, 32, 0, true, Mode(800, 600, 32), true},
      {"negative size", {Mode(640, 480, 32)}, Mode(640, 480, 32), -640, 480, 0, 0, false, Mode(640, 480, 32), false},
  };
  for (const auto& c : cases) {
    // Installs the case's list before the window object exists, so the search starts from that
    // case's user mode.
    headless::SetDisplayModes(c.modes, c.user);
    EGameWindow game;
    const char* result = game.ChangeDisplayMode(c.width, c.height, c.bits, c.hz);
    EXPECT_EQ(result == nullptr, c.found) << c.name;
    if (!c.found) {
      EXPECT_STREQ(result, "適合するディスプレイモードが見つかりませんでした。") << c.name;
      EXPECT_EQ(game.displayMode.changed, 0) << c.name;
    }
    DEVMODEA now = Current();
    EXPECT_EQ(now.dmPelsWidth, c.chosen.dmPelsWidth) << c.name;
    EXPECT_EQ(now.dmPelsHeight, c.chosen.dmPelsHeight) << c.name;
    EXPECT_EQ(now.dmBitsPerPel, c.chosen.dmBitsPerPel) << c.name;
    EXPECT_EQ(now.dmDisplayFrequency, c.chosen.dmDisplayFrequency) << c.name;
    // The screen size is compared only after success, and against the chosen mode instead of the
    // requested size.
    if (c.found) {
      EXPECT_EQ(game.screenSize.cx, int32_t(c.chosen.dmPelsWidth)) << c.name;
      EXPECT_EQ(game.screenSize.cy, int32_t(c.chosen.dmPelsHeight)) << c.name;
      EXPECT_EQ(game.sizeDiffers != 0, c.sizeDiffers) << c.name;
    }
  }
}

TEST_F(DisplayModeSearch, TheModeObjectFindsListsAndRestoresTheUsersMode) {
  headless::SetDisplayModes({Mode(640, 480, 16), Mode(640, 480, 32), Mode(640, 480, 32, 75), Mode(800, 600, 32)},
                            Mode(800, 600, 32));
  EXPECT_EQ(EDisplayMode::GetCurrentDepth(), 32u);
  EXPECT_EQ(EDisplayMode::GetCurrentFrequency(), 60u);
  // Of the three 640 x 480 modes only the 16-bit one at 60 Hz is listed. The 32-bit modes at 60
  // and 75 Hz are both left out.
  auto others = EDisplayMode::ListModes(640, 480, 32, 60);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].dmBitsPerPel, 16u);
  // Here 0 is no wildcard: a depth or frequency of 0 gives an empty list, whereas FindMode accepts
  // 0 for both.
  EXPECT_TRUE(EDisplayMode::ListModes(640, 480, 0, 60).empty());
  EXPECT_TRUE(EDisplayMode::ListModes(640, 480, 32, 0).empty());
  {
    EDisplayMode mode;
    ASSERT_EQ(mode.FindMode(640, 480, 0, 75), 0);
    EXPECT_EQ(mode.mode.dmFields, 0x7C0000u);
    EXPECT_EQ(mode.FindMode(1024, 768, 0, 0), 1);
    // A later successful search replaces the mode that ChangeMode will apply, so the 16-bit mode
    // is set and not the 75 Hz one found first.
    ASSERT_EQ(mode.FindMode(640, 480, 16, 0), 0);
    ASSERT_EQ(mode.ChangeMode(), 0);
    EXPECT_EQ(Current().dmBitsPerPel, 16u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
  }
  EXPECT_EQ(Current().dmPelsWidth, 800u) << "the object's end gives the user's mode back";
  EXPECT_EQ(Current().dmBitsPerPel, 32u);
  // The search still works; it is the change that is refused. The changed field must stay 0, so
  // that the object does not count as having switched the display.
  headless::SetModeChangesFail(true);
  EDisplayMode refused;
  refused.FindMode(640, 480, 16, 0);
  EXPECT_EQ(refused.ChangeMode(), 1);
  EXPECT_EQ(refused.changed, 0);
}

using GameWindow = Display;

// Records what reaches the interface.
class RecordingInterface : public EWindowInterface {
 public:
  // Notes the message before forwarding it, so the record is complete even if the handling sends
  // further messages. Forwarding keeps the default behaviour intact.
  LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
    seen.push_back(message);
    if (message == WM_ACTIVATE) activations.push_back(wParam);
    return EWindowInterface::WindowProc(window, message, wParam, lParam);
  }
  bool Saw(uint32_t message) const { return std::find(seen.begin(), seen.end(), message) != seen.end(); }
  std::vector<uint32_t> seen;
  // The wParam of each WM_ACTIVATE in order of arrival, for tests that check the sequence and not
  // just the presence.
  std::vector<WPARAM> activations;
};

TEST_F(GameWindow, WindowedCreationCentresAndKeepsTheClientSize) {
  RecordingInterface hook;
  EGameWindow game(&hook);
  ASSERT_EQ(game.CreateGameWindow("game", 0, 640, 480, 0, 0, nullptr), nullptr);
  EXPECT_STREQ(game.CreateGameWindow("game", 0, 640, 480, 0, 0, nullptr), "既にウィンドウは作成されています。");
  HWND window = game.GetHandle();
  EXPECT_EQ(FindWindow("VarniYRN_GameWindow", "game"), window);
  RECT client, outer;
  game.GetClientRect(&client);
  game.GetWindowRect(&outer);
  EXPECT_TRUE(EqualRect(client, RECT{0, 0, 640, 480}));
  // The frame adds 6 to the width and 25 to the height, giving 646 x 505. Centred on a 1024 x 768
  // desktop that starts at (1024 - 646) / 2 = 189 and (768 - 505) / 2 = 131, rounded down.
  EXPECT_TRUE(EqualRect(outer, RECT{189, 131, 189 + 646, 131 + 505}));
  EXPECT_EQ(game.clientOffset.x, 0);
  EXPECT_EQ(game.clientOffset.y, 0);
  EXPECT_EQ(game.GetBitsPerPixel(), 32);
  EXPECT_EQ(GetForegroundWindow(), window);
  EXPECT_TRUE(game.IsActive());
  // Any other client size is undone.
  game.SetWindowPos(nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  game.GetClientRect(&client);
  EXPECT_TRUE(EqualRect(client, RECT{0, 0, 640, 480}));
  POINT p{10, 20};
  game.GameToScreen(&p);
  // Window position plus frame plus game position: 189 + 3 + 10 = 202 across and 131 + 22 + 20 =
  // 173 down. ScreenToGame must undo this.
  EXPECT_EQ(p.x, 189 + 3 + 10);
  EXPECT_EQ(p.y, 131 + 22 + 20);
  EXPECT_EQ(game.ScreenToGame(&p), 1);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(game.CloseGameWindow(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  // Closing twice is an error with a text, not a crash, and so is resizing after the close.
  EXPECT_STREQ(game.CloseGameWindow(), "ゲームウィンドウは作成されていません。");
  EXPECT_STREQ(game.ChangeDisplaySize(320, 240, 0, 0), "ゲームウィンドウは作成されていません。");
}

TEST_F(GameWindow, HostileSizesGiveATextAndNoWindow) {
  const struct {
    int32_t width, height;
  } sizes[] = {{0, 480}, {640, 0}, {-640, 480}, {640, -1}, {100000, 480}, {640, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  // Each size is tried in a window and in full screen on the same object, which must still have no
  // window after the first refusal.
  for (const auto& s : sizes) {
    EGameWindow game;
    EXPECT_STREQ(game.CreateGameWindow("bad", 0, s.width, s.height, 0, 0, nullptr), "ゲームウィンドウの作成に失敗しました。")
        << s.width << "x" << s.height;
    EXPECT_EQ(game.GetHandle(), nullptr);
    EXPECT_STREQ(game.CreateGameWindow("bad", 3, s.width, s.height, 0, 0, nullptr), "ゲームウィンドウの作成に失敗しました。");
  }
  EGameWindow game;
  // The same sizes must also leave an existing window as it was. The refusal then carries the text
  // of the mode search instead of that of the creation.
  ASSERT_EQ(game.CreateGameWindow("good", 0, 320, 240, 0, 0, nullptr), nullptr);
  for (const auto& s : sizes) {
    EXPECT_STREQ(game.ChangeDisplaySize(s.width, s.height, 0, 0), "適合するディスプレイモードが見つかりませんでした。");
  }
  RECT client;
  game.GetClientRect(&client);
  EXPECT_TRUE(EqualRect(client, RECT{0, 0, 320, 240}));
}

TEST_F(GameWindow, ChangeDisplaySizeKeepsTheFrameOfTheCreation) {
  EGameWindow game;
  POINT at{40, 30};
  ASSERT_EQ(game.CreateGameWindow("resize", 0, 640, 480, 0, 0, &at), nullptr);
  ASSERT_EQ(game.ChangeDisplaySize(320, 240, 0, 0), nullptr);
  RECT outer, client;
  game.GetWindowRect(&outer);
  game.GetClientRect(&client);
  // The position names the outer corner and stays put. The size is the new client size plus the
  // same frame: 320 + 6 and 240 + 25.
  EXPECT_TRUE(EqualRect(outer, RECT{40, 30, 40 + 326, 30 + 265}));
  EXPECT_TRUE(EqualRect(client, RECT{0, 0, 320, 240}));
  EXPECT_EQ(game.GetDisplaySize()->width, 320);
}

TEST_F(GameWindow, FullScreenUsesTheNearestModeCentresAndConfinesToTheGameArea) {
  headless::SetDisplayModes({Mode(800, 600, 32), Mode(1024, 768, 32)}, Mode(1024, 768, 32));
  EGameWindow game;
  ASSERT_EQ(game.CreateGameWindow("full", 3, 640, 480, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(game.sizeDiffers, 1);
  // Half of what the mode has beyond the game size: (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60.
  EXPECT_EQ(game.clientOffset.x, 80);
  EXPECT_EQ(game.clientOffset.y, 60);
  EXPECT_EQ(game.GetStyle() & WS_CAPTION, 0u);
  EXPECT_TRUE(IsZoomed(game.GetHandle()));
  // Activation after another program had it confines the cursor to the game area, not the client area.
  headless::InjectActivation(nullptr);
  Pump();
  EXPECT_FALSE(game.IsActive());
  EXPECT_EQ(Current().dmPelsWidth, 1024u) << "deactivation gives the user's mode back";
  headless::InjectActivation(game.GetHandle());
  Pump();
  EXPECT_TRUE(game.IsActive());
  EXPECT_EQ(Current().dmPelsWidth, 800u);
  RECT clip;
  GetClipCursor(&clip);
  // Starts at the offset (80, 60) and ends at the last game pixel: 80 + 639 = 719 and 60 + 479 =
  // 539.
  EXPECT_TRUE(EqualRect(clip, RECT{80, 60, 719, 539}));
  EXPECT_EQ(game.CloseGameWindow(), nullptr);
  EXPECT_EQ(Current().dmPelsWidth, 1024u);
  EXPECT_EQ(headless::ClipRectangle(), nullptr);
}

TEST_F(GameWindow, FullScreenWithoutAModeContinuesInAWindow) {
  // Both modes are smaller than 640 x 480, so the search finds nothing. Creation still succeeds,
  // but the cooperation level falls from 3 to 1 and the display keeps its mode.
  headless::SetDisplayModes({Mode(320, 240, 32), Mode(600, 400, 32)}, Mode(600, 400, 32));
  EGameWindow game;
  ASSERT_EQ(game.CreateGameWindow("fallback", 3, 640, 480, 0, 0, nullptr), nullptr);
  EXPECT_EQ(game.cooperationLevel, 1u);
  RECT client;
  game.GetClientRect(&client);
  EXPECT_TRUE(EqualRect(client, RECT{0, 0, 640, 480}));
  EXPECT_EQ(game.clientOffset.x, 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 600);
  EXPECT_NE(game.GetStyle() & WS_CAPTION, 0u);
}

TEST_F(GameWindow, OptionsDecideWhichSystemCommandsAndBroadcastsPass) {
  RecordingInterface hook;
  EGameWindow game(&hook);
  ASSERT_EQ(game.CreateGameWindow("options", 0, 320, 240, 0, 0, nullptr), nullptr);
  HWND window = game.GetHandle();
  EXPECT_EQ(game.GetOptionFlags(), 4u);
  // Options are bit sets: 0x24 adds 0x20 to the default 4 and lets the screen saver through, and
  // 0x84 adds 0x80 and lets power broadcasts through.
  const struct {
    uint32_t options;
    uint32_t message;
    WPARAM wParam;
    LRESULT result;
    bool reachesInterface;
  } cases[] = {
      {4, WM_SYSCOMMAND, SC_CLOSE, 0, false},
      {4, WM_SYSCOMMAND, SC_SCREENSAVE, 0, false},
      {0x24, WM_SYSCOMMAND, SC_SCREENSAVE, 0, true},
      {4, WM_SYSCOMMAND, SC_MINIMIZE, 0, false},
      {4, WM_SYSCOMMAND, SC_MAXIMIZE, 0, false},
      {4, WM_SYSCOMMAND, SC_MOVE + 2, 0, true},  // a caption drag is passed on
      {4, WM_POWERBROADCAST, 0, BROADCAST_QUERY_DENY, false},
      {0x84, WM_POWERBROADCAST, 0, 1, true},
  };
  for (const auto& c : cases) {
    game.SetOptionFlags(c.options);
    // Cleared after the options are set, so messages caused by that call are not taken for the one
    // sent next.
    hook.seen.clear();
    EXPECT_EQ(SendMessage(window, c.message, c.wParam, 0), c.result) << c.options << " " << c.wParam;
    EXPECT_EQ(hook.Saw(c.message), c.reachesInterface) << c.options << " " << c.wParam;
  }
  // The close box: SC_CLOSE gets through to WM_CLOSE, which the game window's default processing eats.
  game.SetOptionFlags(6);
  EXPECT_EQ(GetClassLong(window, GCL_STYLE) & CS_NOCLOSE, 0u);
  EXPECT_NE(game.GetStyle() & WS_SYSMENU, 0u);
  hook.seen.clear();
  headless::InjectCloseRequest(window);
  Pump();
  EXPECT_TRUE(hook.Saw(WM_CLOSE));
  EXPECT_TRUE(IsWindow(window));
  // 0x14 drops bit 2, so closing is disabled again, and adds 0x10, which shows the minimise box.
  // Bit 4 keeps the black background; the next call without it removes the brush.
  game.SetOptionFlags(0x14);
  EXPECT_NE(GetClassLong(window, GCL_STYLE) & CS_NOCLOSE, 0u);
  EXPECT_NE(game.GetStyle() & WS_MINIMIZEBOX, 0u);
  EXPECT_EQ(GetClassLong(window, GCL_HBRBACKGROUND), reinterpret_cast<uintptr_t>(GetStockBrush(BLACK_BRUSH)));
  game.SetOptionFlags(0x10);
  EXPECT_EQ(GetClassLong(window, GCL_HBRBACKGROUND), 0u);
  game.SetOptionFlags(4);
}

TEST_F(GameWindow, TheScreenSaverRunsOnlyWhenTheOptionLetsItThrough) {
  for (uint32_t options : {4u, 0x24u}) {
    EGameWindow game;
    ASSERT_EQ(game.CreateGameWindow("saver", 0, 160, 120, 0, 0, nullptr), nullptr);
    game.SetOptionFlags(options);
    // The option is set first, then the window loses and regains the activation, and only then is
    // the screen saver state read.
    headless::InjectActivation(nullptr);
    Pump();
    headless::InjectActivation(game.GetHandle());
    Pump();
    EXPECT_EQ(headless::ScreenSaverAllowed(), options == 0x24u) << options;
  }
}

TEST_F(GameWindow, OptionsFromAnotherThreadAreAppliedOnTheWindowsThread) {
  EGameWindow game;
  ASSERT_EQ(game.CreateGameWindow("ime", 0, 320, 240, 0, 0, nullptr), nullptr);
  HWND window = game.GetHandle();
  EXPECT_EQ(ImmGetContext(window), nullptr) << "creation takes the input context away";
  // Kept from the window so that the test can recognise the same input context when it is given
  // back.
  HIMC saved = game.inputContext;
  ASSERT_NE(saved, nullptr);
  std::atomic<ThreadId> appliedOn{0};
  // Captures the game by reference, so the thread must be joined before the game goes out of
  // scope.
  Handle script = StartThread([&] {
    // Bit 8 gives the input context back. The high bit 0x10000 lies above the 16 bits that are
    // kept, so 8 remains.
    game.SetOptionFlags(0x10008);
    return 0u;
  });
  // The script thread waits in its send until this thread pumps.
  while (WaitForSingleObject(script, 0) == WAIT_TIMEOUT) {
    Message m;
    // Does not block when the queue is empty, so the loop can notice that the script thread has
    // ended.
    if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    if (ImmGetContext(window) == saved && appliedOn == 0) appliedOn = GetCurrentThreadId();
  }
  Join(script);
  EXPECT_EQ(ImmGetContext(window), saved);
  EXPECT_TRUE(ImmGetOpenStatus(saved));
  EXPECT_EQ(appliedOn.load(), GetCurrentThreadId());
  EXPECT_EQ(game.GetOptionFlags(), 8u) << "only the low 16 bits are kept";
}

TEST_F(GameWindow, ExclusiveGameKeepsTheActivationAndTakesTheForegroundBack) {
  RecordingInterface hook;
  EGameWindow game(&hook);
  ASSERT_EQ(game.CreateGameWindow("exclusive", 7, 640, 480, 0, 0, nullptr), nullptr);
  HWND window = game.GetHandle();
  EXPECT_NE(game.GetExStyle() & WS_EX_TOPMOST, 0u);
  EXPECT_EQ(GetPriorityClass(), HIGH_PRIORITY_CLASS);
  // Empties the queue first, so that the next message fetched is the deactivation and the recorded
  // activations start from nothing.
  Pump();
  hook.activations.clear();
  headless::InjectActivation(nullptr);
  // The deactivation: the game stays active and posts itself WM_TIMER 0, on which it takes the
  // foreground back.
  Message m;
  // Fetches a single message on purpose. A full pump would also handle the posted timer, and the
  // state between losing and retaking the foreground could not be checked.
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_TRUE(game.IsActive());
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(game.reactivationPending, 1);
  Pump();
  EXPECT_EQ(GetForegroundWindow(), window);
  EXPECT_EQ(game.reactivationPending, 0);
  EXPECT_EQ(hook.activations, (std::vector<WPARAM>{0, 1})) << "the routing hears 0, then 1";
  EXPECT_EQ(game.CloseGameWindow(), nullptr);
  EXPECT_EQ(GetPriorityClass(), NORMAL_PRIORITY_CLASS);
}

TEST_F(GameWindow, CooperationLevelChangesConfineAndLeaveTheFullScreen) {
  headless::SetDisplayModes({Mode(640, 480, 32), Mode(1024, 768, 32)}, Mode(1024, 768, 32));
  EGameWindow game;
  POINT at{100, 50};
  ASSERT_EQ(game.CreateGameWindow("levels", 0, 640, 480, 0, 0, &at), nullptr);
  ASSERT_EQ(game.ChangeCooperationLevel(1), nullptr);
  EXPECT_EQ(GetCapture(), game.GetHandle());
  RECT clip;
  GetClipCursor(&clip);
  // The client area starts at 100 + 3 and 50 + 22, and the rectangle ends 639 and 479 further on,
  // at the last client pixel.
  EXPECT_TRUE(EqualRect(clip, RECT{103, 72, 103 + 639, 72 + 479}));
  ASSERT_EQ(game.ChangeCooperationLevel(3), nullptr);
  EXPECT_EQ(Current().dmPelsWidth, 640u);
  EXPECT_TRUE(IsZoomed(game.GetHandle()));
  // Going straight from full screen to level 0 has to undo both earlier steps: the display mode
  // and the caption of level 3, the capture and the cursor limits of level 1.
  ASSERT_EQ(game.ChangeCooperationLevel(0), nullptr);
  EXPECT_EQ(Current().dmPelsWidth, 1024u);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(headless::ClipRectangle(), nullptr);
  RECT client;
  game.GetClientRect(&client);
  EXPECT_TRUE(EqualRect(client, RECT{0, 0, 640, 480}));
  EXPECT_NE(game.GetStyle() & WS_CAPTION, 0u);
}

}  // namespace
