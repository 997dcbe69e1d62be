// The input filter on a real game window: input injected on the headless display, the fake clock
// driving the joystick capture.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/GameWindow.h"
#include "graphics/InputFilter.h"
#include "platform/headless/Headless.h"
#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;

// Records the key messages that pass the filter.
class KeyRecorder : public EWindowInterface {
 public:
  LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
    // The range takes in WM_KEYDOWN, WM_KEYUP and WM_CHAR. The window handle is left null because
    // the tests compare just the message and its parameters.
    if (message >= WM_KEYDOWN && message <= WM_CHAR) keys.push_back(Message{nullptr, message, wParam, lParam, 0});
    return EWindowInterface::WindowProc(window, message, wParam, lParam);
  }
  std::vector<Message> keys;
};

class GameWindowInput : public testsupport::FakeClockTest {
 protected:
  void SetUp() override {
    // The fake clock has to be in place before the window and the capture exist, since the capture
    // is timed by it.
    FakeClockTest::SetUp();
    headless::ResetDisplay();
    // Plugged in before AttachWindow, because attaching captures the joysticks present at that
    // moment.
    headless::InjectJoystick(0, 8, false);
    ASSERT_EQ(game.CreateGameWindow("input", 0, 640, 480, 0, 0, nullptr), nullptr);
    filter.SetDeviceCount(2);
    filter.AttachWindow(&game);
    filter.FlushInputQueue(64);
    Pump();
  }
  void TearDown() override {
    // Taken down in reverse: the filter lets go while the window is still there, and the clock
    // goes last.
    filter.DetachFilter();
    game.CloseGameWindow();
    // A test can end with a key still down, as the focus test does with B. Dropping the focus here
    // lets go of it.
    headless::InjectKeyboardFocusLoss();
    headless::RemoveJoystick(0);
    Pump();
    FakeClockTest::TearDown();
  }
  // The game's loop: what waits now, translated and dispatched.
  static void Pump() {
    Message m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Posts WM_CHAR for a key-down that gives a character; the same loop then picks it up.
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  std::vector<InputEvent> Queued() {
    std::vector<InputEvent> out;
    InputEvent e;
    while (filter.GetInputEvent(&e, 0, true) == 0) out.push_back(e);
    return out;
  }
  void Tick(uint32_t x, uint32_t y, uint32_t buttons) {
    // The position must be set before the clock moves, because advancing by one 15 ms period makes
    // the capture read the device once.
    headless::InjectJoystickPosition(0, x, y, 0, buttons);
    AdvanceFakeClock(15);
    Pump();
  }
  // Declaration order matters: game holds a pointer to recorder, so recorder is built first and
  // destroyed after it.
  KeyRecorder recorder;
  EGameWindow game{&recorder};
  EInputFilter filter;
};

TEST_F(GameWindowInput, KeysButtonsWheelAndJoystickBecomeQueuedEventsAndStates) {
  ASSERT_EQ(filter.GetCapturedJoysticks(), 1u);
  HWND window = game.GetHandle();
  filter.SetKeyAssignment({kInputKeyboard, 0, VK_F1}, {kInputJoystick, 1, kJoyButton0 + 3});
  // Three downs without an up between them act as a held key: the second and third arrive as
  // repeats.
  headless::InjectKey('A', true);
  headless::InjectKey('A', true);
  headless::InjectKey('A', true);
  headless::InjectKey('A', false);
  headless::InjectKey(VK_F1, true);
  headless::InjectKey(VK_F1, false);
  headless::InjectMouseButton(window, VK_LBUTTON, true, 100, 100);
  headless::InjectMouseButton(window, VK_LBUTTON, false, 100, 100);
  headless::InjectMouseButton(window, VK_RBUTTON, true, 100, 100);
  headless::InjectMouseButton(window, VK_RBUTTON, false, 100, 100);
  headless::InjectMouseWheel(window, 1, 100, 100);
  headless::InjectMouseWheel(window, -1, 100, 100);
  Pump();
  // Device kinds are 0 for keyboard, 1 for mouse and 2 for joystick. Repeats of A are queued like
  // first presses, releases are not, and F1 shows up as button 3 of joystick 1.
  const InputEvent expected[] = {{0, 0, 'A'}, {0, 0, 'A'}, {0, 0, 'A'}, {2, 1, kJoyButton0 + 3},
                                 {1, 0, 1},   {1, 0, 2},   {1, 0, 40},  {1, 0, 38}};
  std::vector<InputEvent> queued = Queued();
  ASSERT_EQ(queued.size(), std::size(expected));
  for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], expected[i]) << i;
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyButton0 + 3, 1), 1u);
  // Unmapped keys reach the game with their repeats and characters; the mapped F1 does not.
  std::vector<uint32_t> seen;
  for (const Message& m : recorder.keys) seen.push_back(m.message);
  EXPECT_EQ(seen, (std::vector<uint32_t>{WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  // Each down is followed by its character, so indexes 0 and 2 are the first press and the first
  // repeat.
  EXPECT_EQ(recorder.keys[0].lParam & KF_REPEAT, 0);
  EXPECT_EQ(recorder.keys[2].lParam & KF_REPEAT, KF_REPEAT);
  EXPECT_EQ(recorder.keys[1].wParam, WPARAM('a'));

  // The joystick is read every 15 ms.
  const struct {
    uint32_t x, y, buttons;
    float stickX, stickY;
    std::vector<InputEvent> events;
  } ticks[] = {
      {0, 32768, 0, -1.0f, 0.0f, {{2, 0, kJoyLeft}}},
      {0, 0, 0x1, -1.0f, -1.0f, {{2, 0, kJoyUp}, {2, 0, kJoyButton0}}},
      {0, 0, 0x1, -1.0f, -1.0f, {}},
      {65535, 32768, 0x4, 1.0f, 0.0f, {{2, 0, kJoyRight}, {2, 0, kJoyButton0 + 2}}},
  };
  for (const auto& t : ticks) {
    Tick(t.x, t.y, t.buttons);
    float x, y, z;
    filter.GetStickPosition(&x, &y, &z, 0);
    EXPECT_NEAR(x, t.stickX, 1e-4) << t.x;
    EXPECT_NEAR(y, t.stickY, 1e-4) << t.y;
    queued = Queued();
    ASSERT_EQ(queued.size(), t.events.size()) << t.x << "," << t.y;
    for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], t.events[i]) << i;
  }
  EXPECT_TRUE(filter.IsJoyButtonPushing(kJoyRight, 0));
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyLeft, 0));
  // Left was held over three reads but counts as one press.
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyLeft, 0), 1u);
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyButton0, 0), 1u);
}

TEST_F(GameWindowInput, LosingTheFocusWithKeysAndButtonsHeld) {
  HWND window = game.GetHandle();
  // The mapping makes the held mouse button visible as a joystick state that the focus loss must
  // clear.
  filter.SetKeyAssignment({kInputMouse, 0, kMouseLeft}, {kInputJoystick, 0, kJoyButton0});
  headless::InjectKey('B', true);
  headless::InjectMouseButton(window, VK_LBUTTON, true, 10, 10);
  Tick(0, 32768, 0);
  ASSERT_TRUE(filter.IsJoyButtonPushing(kJoyButton0, 0));
  ASSERT_TRUE(filter.IsJoyButtonPushing(kJoyLeft, 0));
  // Forgets the key-down of B and its character, so the check after the loss sees just what the
  // loss itself brings.
  recorder.keys.clear();

  headless::InjectKeyboardFocusLoss();
  Pump();
  EXPECT_FALSE(game.IsActive());
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyButton0, 0));
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyLeft, 0));
  // The held state is gone, but the press that had been made still counts.
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyButton0, 0), 1u);
  EXPECT_TRUE(recorder.keys.empty()) << "no releases come with the loss";

  headless::InjectActivation(window);
  Pump();
  // B was not released by the test, so without the reset on focus loss this would arrive as a
  // repeat. The two recorded messages are the key-down and its character.
  headless::InjectKey('B', true);
  Pump();
  ASSERT_EQ(recorder.keys.size(), 2u);
  EXPECT_EQ(recorder.keys[0].message, WM_KEYDOWN);
  EXPECT_EQ(recorder.keys[0].lParam & KF_REPEAT, 0) << "a fresh press after the focus came back";
}

}  // namespace
