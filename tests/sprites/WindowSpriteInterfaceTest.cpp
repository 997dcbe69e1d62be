// The window root on the headless display, driven through its window procedure: hits, disabled
// routing, the focus chain and Tab, capture, the command queue, the lock on two threads, the paint
// handshake against WM_TIMER, invalidation, WM_PAINT, and timer 1 on the fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "graphics/GameWindow.h"
#include "graphics/InputFilter.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "sprites/WindowSpriteInterface.h"
#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"
#include "SpriteTestSupport.h"

using namespace sprite_test;

namespace {

constexpr uint32_t kMouseMove = 0x200, kLButtonDown = 0x201;
constexpr uintptr_t kTab = 0x09, kShift = 0x10;

// Packs the coordinates as a mouse message carries them, x in the low word and y in the high word.
// The casts through uint16_t keep a negative x from spilling into the half that holds y. Point(24,
// 22) gives 0x00160018.
platform::LPARAM Point(int32_t x, int32_t y) { return platform::LPARAM(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16); }

// A widget that counts what reaches it.
class Counter : public ESpriteInterface {
 public:
  Counter(ImageBuffer* image, int32_t x, int32_t y) {
    AttachImage(image);
    MovePosition(x, y);
    Show(true);
    SetFlags(GetFlags() | kTabStop);
  }
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override {
    ++clicks;
    // The focus is set on the parent, so a widget with takesFocus must already be added to one
    // before it is clicked.
    if (takesFocus) GetParentInterface()->SetFocusChild(this);
    return true;
  }
  int32_t Tick() override {
    ++ticks;
    return 0;
  }
  int32_t clicks = 0, ticks = 0;
  bool takesFocus = false;
};

// The member order matters: game is built with the address of root, so root is declared first and
// is destroyed after game.
class WindowRoot : public testing::Test {
 protected:
  void SetUp() override {
    platform::headless::ResetDisplay();
    // As the script's window makes it: a DIB section whose row 0 is the top row on show.
    ASSERT_NE(root.CreateImage(1, 160, 120, 32, IMAGE_DIB), nullptr);
    FlipImageBuffer(root.GetImage());
    ASSERT_EQ(game.CreateGameWindow("sprites", 0, 160, 120, 0, 0, nullptr), nullptr);
    // The handle exists only once the window is created. The Pump that follows dispatches what
    // creation left in the queue, so each test starts with it drained.
    handle = game.GetHandle();
    Pump();
  }
  void TearDown() override { game.CloseGameWindow(); }
  static void Pump() {
    platform::Message m;
    while (platform::PeekMessage(&m, nullptr, 0, 0, platform::PM_REMOVE)) platform::DispatchMessage(&m);
  }
  // The window belongs to the calling thread, so SendMessage runs its window procedure before it
  // returns. A test can check the result on the next line without pumping.
  platform::LRESULT Send(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
    return platform::SendMessage(handle, message, wParam, lParam);
  }
  // The new widget is handed to the root and no test deletes it. The returned pointer is only for
  // looking at its counters and calling it.
  Counter* Add(ImageBuffer* image, int32_t x, int32_t y, const char16_t* id = nullptr) {
    auto* c = new Counter(image, x, y);
    root.AddSpriteWithID(id, c);
    return c;
  }

  EWindowSpriteInterface root;
  EGameWindow game{&root};
  platform::HWND handle = nullptr;
  ImagePtr box = MakeImage(1, 10, 10, 32);
};

TEST_F(WindowRoot, AlphaHitsAtHalfAndDisabledRootsRouteNothing) {
  ImagePtr alpha = MakeImage(0x4000001, 10, 10, 32, 0x7F000000);
  // Column 5 gets alpha 0x80 while the rest keeps 0x7F, which puts the two sides of the hit
  // threshold in neighbouring columns. With the widget at (20, 20), a click at (24, 22) falls on
  // local column 4 and misses, and one at (25, 22) falls on column 5 and hits.
  for (int32_t y = 0; y < 10; ++y) SetImagePixel(alpha.get(), 5, y, 0x80000000);
  Counter* c = Add(alpha.get(), 20, 20);
  EXPECT_EQ(root.GetDisplayThread(), platform::GetCurrentThreadId());
  Send(kLButtonDown, 1, Point(24, 22));
  EXPECT_EQ(c->clicks, 0);
  Send(kLButtonDown, 1, Point(25, 22));
  EXPECT_EQ(c->clicks, 1);
  root.EnableInput(false);
  Send(kLButtonDown, 1, Point(25, 22));
  EXPECT_EQ(c->clicks, 1);
}

TEST_F(WindowRoot, TabAndShiftTabWrapAndClicksElsewhereClearTheFocus) {
  Counter* a = Add(box.get(), 0, 0, u"A");
  Counter* b = Add(box.get(), 20, 0, u"B");
  Counter* plain = Add(box.get(), 40, 0, u"C");
  // Clears the tab stop that the Counter constructor set, so Tab has only A and B to visit.
  plain->SetFlags(0);
  a->takesFocus = true;
  Send(platform::WM_KEYDOWN, kTab, 0);
  EXPECT_EQ(root.GetFocusChild(), a);
  Send(platform::WM_KEYDOWN, kTab, 0);
  EXPECT_EQ(root.GetFocusChild(), b);
  Send(platform::WM_KEYDOWN, kTab, 0);  // wraps past the widget without a tab stop
  EXPECT_EQ(root.GetFocusChild(), a);
  // Shift is held through its own key messages: it counts as down from here until the WM_KEYUP
  // below, so the Tab between them walks backwards from A and wraps to B.
  Send(platform::WM_KEYDOWN, kShift, 0);
  Send(platform::WM_KEYDOWN, kTab, 0);
  EXPECT_EQ(root.GetFocusChild(), b);
  Send(platform::WM_KEYUP, kShift, 0);
  // The point lies on C, which handles the click but does not ask for the focus, so B loses it and
  // nobody gains it. The click on A after it shows that a focus taken inside the click handler
  // survives the root's own clearing.
  Send(kLButtonDown, 1, Point(45, 5));
  EXPECT_EQ(root.GetFocusChild(), nullptr);
  Send(kLButtonDown, 1, Point(5, 5));
  EXPECT_EQ(root.GetFocusChild(), a);
}

TEST_F(WindowRoot, CaptureTakesTheWindowsMouseAndDeactivationReleasesIt) {
  Counter* a = Add(box.get(), 0, 0);
  a->SetCapture(nullptr);
  EXPECT_EQ(platform::GetCapture(), handle);
  EXPECT_EQ(root.GetCaptureChild(), a);
  // The point is far outside the 10 by 10 widget, so only the capture can bring the click there.
  // The same click after deactivation must leave the count at 1.
  Send(kLButtonDown, 1, Point(100, 100));
  EXPECT_EQ(a->clicks, 1);
  Send(platform::WM_ACTIVATE, platform::WA_INACTIVE, 0);
  EXPECT_EQ(root.GetCaptureChild(), nullptr);
  EXPECT_EQ(platform::GetCapture(), nullptr);
  Send(kLButtonDown, 1, Point(100, 100));
  EXPECT_EQ(a->clicks, 1);
}

TEST_F(WindowRoot, NotificationsQueueTheirIdPathAndGetCommandCanLeaveThemQueued) {
  auto* page = new ESpriteInterface();
  root.AddSpriteWithID(u"PAGE", page);
  auto* ok = new ESpriteInterface();
  auto* unnamed = new ESpriteInterface();
  page->AddSpriteWithID(u"OK", ok);
  page->AddSpriteWithID(nullptr, unnamed);
  ok->Notify(ok, 3, 9);  // queue disabled: dropped
  EXPECT_EQ(root.GetCommandCount(), 0u);
  root.EnableCommandQueue(true);
  ok->Notify(ok, 3, 9);
  unnamed->Notify(unnamed, 4, 0);
  ok->Notify(nullptr, 5, 0);  // no sender: nothing
  EWndSpriteCmd command;
  // With false as the last argument the command is copied out but stays at the head of the queue,
  // so the count is still 2 and the next call returns the same command again.
  ASSERT_EQ(root.GetCommand(&command, 0, false), 0);
  EXPECT_EQ(root.GetCommandCount(), 2u);
  EXPECT_EQ(command.fullId.Compare(u"PAGE\\OK"), 0);
  EXPECT_EQ(command.shortId.Compare(u"OK"), 0);
  EXPECT_EQ(command.notification, 3);
  EXPECT_EQ(command.parameter, 9);
  // The first of these two calls removes the OK command already looked at, the second removes the
  // one from the unnamed widget, which the checks below examine.
  ASSERT_EQ(root.GetCommand(&command, 0, true), 0);
  ASSERT_EQ(root.GetCommand(&command, 0, true), 0);
  // A sender without an id still contributes its separator, so the path ends in a backslash and
  // the short id is empty.
  EXPECT_EQ(command.fullId.Compare(u"PAGE\\"), 0);
  EXPECT_EQ(command.shortId.GetLength(), 0u);
  EXPECT_EQ(root.GetCommand(&command, 0, true), EWindowSpriteInterface::kTimeout);

  // The short id is the part after the last separator: "a/b\c" gives "c", and "abc", which has
  // none, is its own short id.
  EXPECT_EQ(root.QueueCommand(u"a/b\\c", 1, 2), 0);
  EXPECT_EQ(root.QueueCommand(u"abc", 1, 2), 0);
  ASSERT_EQ(root.GetCommand(&command, 0, true), 0);
  EXPECT_EQ(command.shortId.Compare(u"c"), 0);
  ASSERT_EQ(root.GetCommand(&command, 0, true), 0);
  EXPECT_EQ(command.shortId.Compare(u"abc"), 0);
  root.QueueCommand(nullptr, 1, 2);
  root.FlushCommands(true);
  EXPECT_EQ(root.GetCommand(&command, 0, true), EWindowSpriteInterface::kTimeout);
}

TEST_F(WindowRoot, TheLockNestsOnTheDisplayThreadAndOnlyItsOwnerUnlocks) {
  ASSERT_EQ(root.GetDisplayThread(), platform::GetCurrentThreadId());
  // Packs both results into one number: the Lock result times 16 plus the Unlock result, or plus 7
  // when the lock was not gained and Unlock was not tried. So 0 means locked and unlocked again,
  // and 4 * 16 + 7 means the wait timed out.
  auto other = [this](uint32_t wait) {
    return testsupport::RunOnNewThread([this, wait] {
      const int32_t locked = root.Lock(wait);
      const uint32_t unlockStranger = locked == 0 ? uint32_t(root.Unlock()) : 7;
      return uint32_t(locked) * 16 + unlockStranger;
    });
  };
  EXPECT_EQ(root.Lock(platform::INFINITE), 0);
  EXPECT_EQ(root.Lock(platform::INFINITE), 0);
  EXPECT_EQ(root.GetDisplayLockDepth(), 2);
  EXPECT_EQ(other(0), 4u * 16 + 7);  // held here: the other thread times out
  EXPECT_EQ(testsupport::RunOnNewThread([this] { return uint32_t(root.Unlock()); }), 1u);  // not its lock
  root.ReleaseAllLocks();
  EXPECT_EQ(other(0), 0u);  // given away for a while
  EXPECT_EQ(root.Lock(platform::INFINITE), 0);  // takes both levels back first
  // The two levels given away come back and this call adds its own, which makes 3. Three calls to
  // Unlock therefore succeed, and the fourth finds nothing held and returns 1.
  EXPECT_EQ(root.GetDisplayLockDepth(), 3);
  EXPECT_EQ(other(0), 4u * 16 + 7);
  EXPECT_EQ(root.Unlock(), 0);
  EXPECT_EQ(root.Unlock(), 0);
  EXPECT_EQ(root.Unlock(), 0);
  EXPECT_EQ(root.Unlock(), 1);
  EXPECT_EQ(other(0), 0u);
}

TEST_F(WindowRoot, TheScriptsFrameRunsBetweenTheTickAndTheDisplaysWork) {
  Counter* c = Add(box.get(), 0, 0);
  // Written on the script's thread and read here, hence atomic. It is reset to -1, which no tick
  // count can be, so a frame that never ran cannot pass for one that saw 0 ticks.
  std::atomic<int32_t> ticksSeenByScript{-1};
  for (platform::WPARAM id : {platform::WPARAM(1), platform::WPARAM(7)}) {
    ticksSeenByScript = -1;
    const int32_t before = c->ticks;
    platform::Handle script = testsupport::StartThread([&] {
      if (root.WaitPaintTick(5000) != 0) return 1u;
      // The counter is a plain integer, and reading it here relies on the handshake: the display
      // thread does not tick the widget until ReleasePaint.
      ticksSeenByScript = c->ticks;
      root.ReleasePaint();
      return 0u;
    });
    // Let the script reach its wait before the timer message comes.
    ASSERT_TRUE(platform::WaitUntilThreadsBlocked(1));
    Send(platform::WM_TIMER, id, 0);
    EXPECT_EQ(testsupport::Join(script), 0u);
    EXPECT_EQ(ticksSeenByScript.load(), before);
    // Both timer ids let the script draw its frame, but only timer 1 ticks the sprites afterwards.
    EXPECT_EQ(c->ticks, before + (id == 1 ? 1 : 0));
  }
  // Without a waiting script the display thread does not wait: paint-done stays signalled.
  const int32_t before = c->ticks;
  Send(platform::WM_TIMER, 1, 0);
  EXPECT_EQ(c->ticks, before + 1);
  // A script that times out waiting answers 4.
  platform::EnableFakeClock(0);
  platform::Handle late = testsupport::StartThread([&] { return uint32_t(root.WaitPaintTick(50)); });
  // The wait must begin at fake time 0, so that its limit of 50 is passed at 60. If the clock
  // moved first, the wait would start at 60 and nothing would ever end it.
  ASSERT_TRUE(platform::WaitUntilThreadsBlocked(1));
  platform::AdvanceFakeClock(60);
  EXPECT_EQ(testsupport::Join(late), 4u);
  root.ReleasePaint();
  // This fixture's TearDown leaves the clock alone, so the test has to restore it for those that
  // follow.
  platform::DisableFakeClock();
}

TEST_F(WindowRoot, RefreshInvalidatesTheRecordedRectangleGrownByTwo) {
  Pump();
  // Empties the update region, so that the rectangle read below comes from Refresh alone.
  platform::ValidateRect(handle, nullptr);
  ImageRect r{10, 10, 19, 19};
  EXPECT_TRUE(root.Refresh(&r));
  platform::RECT update;
  ASSERT_TRUE(platform::GetUpdateRect(handle, &update, false));
  // The left and top edges stay at 10, while the right and bottom edges move from 19 to 19 + 2 =
  // 21.
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.top, 10);
  EXPECT_EQ(update.right, 21);
  EXPECT_EQ(update.bottom, 21);
}

TEST_F(WindowRoot, PaintFlushesTheTreeAndCopiesTheImageToTheWindow) {
  root.SetBackColor(0x336699, true);
  Counter* c = Add(box.get(), 30, 40);
  FillImageBuffer(box.get(), 0xFF8800);
  c->Refresh(nullptr);
  root.Refresh(nullptr);
  platform::UpdateWindow(handle);
  Pump();
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(platform::headless::CaptureWindow(handle, &pixels, &w, &h));
  ASSERT_EQ(w, 160);
  ASSERT_EQ(h, 120);
  // Pixel (35, 45) lies inside the box, which covers x 30 to 39 and y 40 to 49, while (5, 5) shows
  // bare background. The mask drops the top byte, so only the colour is compared.
  EXPECT_EQ(pixels[size_t(45) * w + 35] & 0xFFFFFF, 0xFF8800u);
  EXPECT_EQ(pixels[size_t(5) * w + 5] & 0xFFFFFF, 0x336699u);
  EXPECT_EQ(root.GetDirtyState(), ESpriteServer::kClean);
}

TEST_F(WindowRoot, MouseMovesTrackTheHoverChild) {
  Counter* a = Add(box.get(), 0, 0);
  Send(kMouseMove, 0, Point(3, 3));
  EXPECT_EQ(root.GetHoverChild(), a);
  Send(kMouseMove, 0, Point(90, 90));
  EXPECT_EQ(root.GetHoverChild(), nullptr);
}

TEST_F(WindowRoot, AnInputFilterAttachesThroughTheRootAndSeesItsWindow) {
  EInputFilter filter;
  EXPECT_EQ(root.GetWindow(), &game);
  EXPECT_EQ(filter.AttachSpriteInterface(&root), 0);
  EXPECT_EQ(root.GetInputFilter(), &filter);
  EXPECT_EQ(game.GetInputFilter(), &filter);
  Send(platform::WM_KEYDOWN, 'A', 0);  // nobody takes it: the filter gets it after the sprites
  // The filter is a local that dies before TearDown closes the window, so it is detached while it
  // is still alive.
  filter.DetachFilter();
  EXPECT_EQ(root.GetInputFilter(), nullptr);
}

class WindowRootTimer : public testing::Test {
 protected:
  void SetUp() override {
    platform::headless::ResetDisplay();
    // The clock is faked before the test creates its window, so no real time gets into the timer's
    // count.
    platform::EnableFakeClock(1000);
  }
  void TearDown() override { platform::DisableFakeClock(); }
};

TEST_F(WindowRootTimer, TimerOneTicksEverySixteenMillisecondsAndCoalescesAfterAStall) {
  EWindowSpriteInterface root;
  ASSERT_NE(root.CreateImage(1, 64, 48, 32, 0), nullptr);
  EGameWindow game(&root);
  ASSERT_EQ(game.CreateGameWindow("ticks", 0, 64, 48, 0, 0, nullptr), nullptr);
  ImagePtr box = MakeImage(1, 4, 4, 32);
  auto* c = new Counter(box.get(), 0, 0);
  root.AddSprite(0, c);
  auto pump = [] {
    platform::Message m;
    while (platform::PeekMessage(&m, nullptr, 0, 0, platform::PM_REMOVE)) platform::DispatchMessage(&m);
  };
  pump();
  // Drops any tick from the pump after creation, so the counts below start from zero.
  c->ticks = 0;
  for (int i = 0; i < 10; ++i) {
    // The queue is pumped after each step because periods that pass without a pump merge into a
    // single tick.
    platform::AdvanceFakeClock(16);
    pump();
  }
  EXPECT_EQ(c->ticks, 10);
  // 1000 ms spans 62 full periods of 16 ms, yet the pump delivers one tick and the count goes from
  // 10 to 11. The next 16 ms adds just one more, so the missed periods are not made up later.
  platform::AdvanceFakeClock(1000);  // the display thread stalls
  pump();
  EXPECT_EQ(c->ticks, 11);
  platform::AdvanceFakeClock(16);
  pump();
  EXPECT_EQ(c->ticks, 12);
  // This fixture's TearDown only restores the clock, so the window is closed here, while root and
  // the widget's image still exist.
  game.CloseGameWindow();
}

}  // namespace
