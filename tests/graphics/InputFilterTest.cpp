/*
 * Drives the input filter with synthetic window messages on a headless display and compares what
 * comes out. The fixture attaches one filter to one window on the test thread; a test then hands
 * messages straight to FilterMessage or sends them through the window. Results show up as the
 * return value, the event queue, the held state and press count of joystick keys, and the messages
 * that still reach the window interface. Key assignments sit between the incoming message and
 * these results. Reading the queue empties it, and the cursor and the injected joysticks outlive a
 * single filter, so tests set them up or drain them before comparing.
 */
#include "graphics/InputFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/PtrArray.h"
#include "platform/headless/Headless.h"
#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;

const char* FilterWindowClass() {
  // The static keeps the result of the one registration, so later fixtures reuse the class instead
  // of registering the name again.
  static const bool registered = EWindow::RegisterWindowClass("HalvetFilterTest", 0, nullptr, nullptr, nullptr,
                                                              nullptr) != 0;
  EXPECT_TRUE(registered);
  return "HalvetFilterTest";
}

// Records what passes the filter.
class SeenInterface : public EWindowInterface {
 public:
  LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
    // Recorded before the base call, so the order in seen is the order of arrival even if the
    // default handling sends further messages.
    seen.push_back(message);
    return EWindowInterface::WindowProc(window, message, wParam, lParam);
  }
  std::vector<uint32_t> seen;
};

// The sprite root as the filter sees it: it feeds the filter every message after its own turn.
class FakeSpriteRoot : public EWindowSpriteAccess {
 public:
  // The filter passes itself here when it attaches and null when it detaches, so the field also
  // shows whether it is still connected.
  void AttachInputFilter(EInputFilter* next) override { filter = next; }
  LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
    Message record{window->GetHandle(), message, wParam, lParam, 0};
    // A nonzero result means consumed: the message is neither recorded nor given to the default
    // handling, and the sender gets 0. With no filter attached the message simply passes.
    if (filter != nullptr && filter->FilterMessage(&record)) return 0;
    seen.push_back(message);
    return EWindowInterface::WindowProc(window, message, wParam, lParam);
  }
  EInputFilter* filter = nullptr;
  std::vector<uint32_t> seen;
};

// The fields are device kind, device number and key. Keyboard events carry number 0; for joysticks
// the number tells the devices apart.
constexpr InputEvent Key(int32_t key) { return {kInputKeyboard, 0, key}; }
constexpr InputEvent Joy(int32_t key, int32_t number = 0) { return {kInputJoystick, number, key}; }

// A window on the test thread with a filter attached to it, queueing up to 16 events.
class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is set before Create, so seen may already hold messages from the creation. Tests
    // that count messages clear it first.
    window.SetInterface(&hook);
    // Null is the success result here. The assertion ends SetUp on failure, so no filter is
    // attached to a window that was not created.
    ASSERT_EQ(window.Create(FilterWindowClass(), "filter", WS_CAPTION | WS_VISIBLE, 0, 10, 20, 646, 505, nullptr,
                            nullptr, nullptr),
              nullptr);
    // With two devices, joystick numbers 0 and 1 are valid and 2 is the first one out of range.
    filter.SetDeviceCount(2);
    filter.AttachWindow(&window);
    // Sets the queue limit as well as emptying the queue; a limit of 0 or less would keep no
    // events.
    filter.FlushInputQueue(16);
    Pump();
  }
  void TearDown() override {
    // Detached while the window still exists, because the filter holds a pointer to it.
    filter.DetachFilter();
    window.Destroy();
    // The injected joysticks belong to the headless layer and not to the fixture, so they are
    // unplugged here whether or not the test used them.
    headless::RemoveJoystick(0);
    headless::RemoveJoystick(1);
  }
  static void Pump() {
    Message m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  }
  // Calls the filter directly and bypasses the window's routing, so hook sees nothing. The result
  // is 1 for a consumed message and 0 for one that passes.
  int32_t Feed(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0) {
    Message m{window.GetHandle(), message, wParam, lParam, 0};
    return filter.FilterMessage(&m);
  }
  // Returns the result of the key-down; that of the key-up is dropped. A press adds one event to
  // the queue, since releases are not queued.
  int32_t Press(int32_t key) {
    int32_t consumed = Feed(WM_KEYDOWN, WPARAM(key));
    Feed(WM_KEYUP, WPARAM(key));
    return consumed;
  }
  // Drains the queue from the oldest event on. The wait of 0 makes an empty queue answer at once
  // with a nonzero code, which ends the loop.
  std::vector<InputEvent> Queued() {
    std::vector<InputEvent> out;
    InputEvent e;
    while (filter.GetInputEvent(&e, 0, false) == 0) out.push_back(e);
    return out;
  }
  // The key messages the filter posted to its window.
  std::vector<Message> PostedKeys() {
    // Just the range from WM_KEYDOWN to WM_KEYUP is taken out, without dispatching, so the posted
    // keys do not run through the window again and other messages stay queued.
    std::vector<Message> out;
    Message m;
    while (PeekMessage(&m, window.GetHandle(), WM_KEYDOWN, WM_KEYUP, PM_REMOVE)) out.push_back(m);
    return out;
  }
  // Joystick 0 plugged in before the filter starts capturing it.
  void CaptureJoystick() {
    headless::InjectJoystick(0, 8, false);
    // SetUp attached the filter before the joystick was there, so it is attached anew to make it
    // look for devices again.
    filter.DetachFilter();
    filter.AttachWindow(&window);
    // The result is a bit mask: bit 0 stands for joystick 0, so 1 means just that one and 3 would
    // mean both. A failure ends this helper but not the test that called it.
    ASSERT_EQ(filter.GetCapturedJoysticks(), 1u);
  }
  void MoveJoystick(uint32_t x, uint32_t y, uint32_t buttons) {
    // The message carries no position; the filter reads it from the device, so the new state has
    // to be injected first. An axis at 32768 is centred, and bit n of buttons is kJoyButton0 + n.
    headless::InjectJoystickPosition(0, x, y, 0, buttons);
    Feed(MM_JOY1MOVE);
  }
  SeenInterface hook;
  EWindow window;
  EInputFilter filter;
};

TEST_F(Filter, ChainsFollowUpToSixteenStepsAndMappedInputIsConsumed) {
  const InputEvent a = Key('A'), b = Key('B'), c = Key('C');
  // One look-up replaces the input and up to sixteen more follow. In the two-key cycle the first
  // gives B, and sixteen further swaps end on B again. In the three-key cycle sixteen steps on
  // from B are five full rounds and one step, which is C.
  const struct {
    const char* name;
    std::vector<KeyAssignment> map;
    InputEvent press;
    InputEvent queued;
    int32_t consumed;
  } cases[] = {
      {"unmapped", {}, a, a, 0},
      {"one step", {{a, b}}, a, b, 1},
      {"chain", {{a, b}, {b, c}}, a, c, 1},
      {"cycle ends on the sixteenth further look-up", {{a, b}, {b, a}}, a, b, 1},
      {"three-cycle", {{a, b}, {b, c}, {c, a}}, a, c, 1},
  };
  for (const auto& t : cases) {
    // The window and the queue limit are given again after DeleteFilter, so that no case depends
    // on what the previous one left.
    filter.DeleteFilter();
    filter.AttachWindow(&window);
    filter.FlushInputQueue(16);
    for (const KeyAssignment& k : t.map) filter.SetKeyAssignment(k.input, k.output);
    EXPECT_EQ(Press(t.press.key), t.consumed) << t.name;
    std::vector<InputEvent> queued = Queued();
    ASSERT_EQ(queued.size(), 1u) << t.name << ": releases are not queued";
    EXPECT_EQ(queued[0], t.queued) << t.name;
  }
  // Consumed messages do not reach the window interface; the others do.
  filter.SetKeyAssignment(Key('M'), Key('N'));
  // Sent through the window this time, since its routing is what decides whether hook gets the
  // message. The cycle of the last case is still in the map, but M, N and Z lie outside it. M is
  // mapped and therefore consumed, which leaves Z as the one message seen.
  hook.seen.clear();
  window.SendMessage(WM_KEYDOWN, 'M', 0);
  window.SendMessage(WM_KEYDOWN, 'Z', 0);
  ASSERT_EQ(hook.seen.size(), 1u);
  EXPECT_EQ(hook.seen[0], WM_KEYDOWN);
}

TEST_F(Filter, TheMapStaysSortedAndFindsInputsOfAnOutput) {
  // Inserted out of order on purpose. Five calls name four different inputs, and the second
  // assignment for key 40 overwrites the first, so four entries remain.
  filter.SetKeyAssignment(Joy(4, 1), Key(13));
  filter.SetKeyAssignment(Key(40), Joy(1));
  filter.SetKeyAssignment(Joy(4, 0), Key(13));
  filter.SetKeyAssignment(InputEvent{kInputMouse, 0, 1}, Key(13));
  filter.SetKeyAssignment(Key(40), Joy(kJoyDown));  // replaces
  std::vector<KeyAssignment> map = filter.GetKeyAssignments();
  ASSERT_EQ(map.size(), 4u);
  // Strictly less, so the check rules out duplicate inputs as well as a wrong order.
  for (size_t i = 1; i < map.size(); ++i) EXPECT_TRUE(map[i - 1].input < map[i].input);
  ASSERT_NE(filter.GetKeyAssignment(Key(40)), nullptr);
  EXPECT_EQ(*filter.GetKeyAssignment(Key(40)), Joy(kJoyDown));
  EPtrArray inputs;
  // The array receives separately allocated copies that belong to the caller, which is why the
  // loop below deletes them. They come in map order: mouse before joystick, then device 0 before
  // device 1.
  filter.FindKeyInputs(inputs, Key(13));
  ASSERT_EQ(inputs.GetSize(), 3u);
  const InputEvent expected[] = {{kInputMouse, 0, 1}, Joy(4, 0), Joy(4, 1)};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*static_cast<InputEvent*>(inputs.GetAt(i)), expected[i]);
    delete static_cast<InputEvent*>(inputs.GetAt(i));
  }
  filter.DeleteKeyAssignment(Key(40));
  EXPECT_EQ(filter.GetKeyAssignment(Key(40)), nullptr);
}

TEST_F(Filter, TheQueueKeepsTheNewestEventsUpToItsLimit) {
  const struct {
    // The oldest events are dropped once the limit is reached: with 3, the presses 1 2 3 4 leave 2
    // 3 4. Zero and negative limits, down to INT32_MIN, keep nothing.
    int32_t limit;
    std::vector<int32_t> kept;
  } cases[] = {
      {3, {'2', '3', '4'}}, {1, {'4'}}, {16, {'1', '2', '3', '4'}}, {0, {}}, {-1, {}}, {INT32_MIN, {}},
  };
  for (const auto& t : cases) {
    filter.FlushInputQueue(t.limit);
    for (int32_t key : {'1', '2', '3', '4'}) Press(key);
    std::vector<InputEvent> queued = Queued();
    ASSERT_EQ(queued.size(), t.kept.size()) << t.limit;
    for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], Key(t.kept[i])) << t.limit;
  }
  InputEvent e;
  // 4 is the answer when there is no event to return; e is not looked at after it.
  EXPECT_EQ(filter.GetInputEvent(&e, 0, false), 4);
  EXPECT_EQ(filter.GetInputEvent(&e, 0, true), 4);
  // A window message waiting ends the wait for an event.
  window.PostMessage(WM_USER, 0, 0);
  // With an infinite wait this call would hang the test if the posted message did not end it.
  EXPECT_EQ(filter.GetInputEvent(&e, INFINITE, true), 4);
  // Takes the WM_USER message out of the thread's queue, so it is not left waiting for the rest of
  // the test.
  Pump();
  // Flushing empties the queue.
  filter.FlushInputQueue(4);
  Press('X');
  filter.FlushInputQueue(4);
  EXPECT_EQ(filter.GetInputEvent(&e, 0, false), 4);
}

TEST_F(Filter, MouseButtonsAndTheWheelBecomeMouseEvents) {
  // Mapped to a joystick button, the left button is consumed on both press and release and drives
  // the held state. The press count stays at 1 after the release.
  filter.SetKeyAssignment(InputEvent{kInputMouse, 0, kMouseLeft}, Joy(kJoyButton0));
  EXPECT_EQ(Feed(WM_LBUTTONDOWN), 1);
  EXPECT_TRUE(filter.IsJoyButtonPushing(kJoyButton0, 0));
  EXPECT_EQ(Feed(WM_LBUTTONUP), 1);
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyButton0, 0));
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyButton0, 0), 1u);
  // Unmapped buttons are queued as they are but not consumed.
  EXPECT_EQ(Feed(WM_RBUTTONDOWN), 0);
  EXPECT_EQ(Feed(WM_MBUTTONDOWN), 0);
  // The signed wheel distance is in the high word of wParam. The cast through uint16_t keeps -120
  // to sixteen bits, and a distance of 0 counts as forward. Wheel messages are consumed even
  // without a mapping.
  EXPECT_EQ(Feed(WM_MOUSEWHEEL, WPARAM(uint32_t(120) << 16)), 1);
  EXPECT_EQ(Feed(WM_MOUSEWHEEL, WPARAM(uint32_t(uint16_t(-120)) << 16)), 1);
  EXPECT_EQ(Feed(WM_MOUSEWHEEL, 0), 1);
  EXPECT_EQ(Feed(WM_MOUSEMOVE, 0), 0) << "plain motion without the mouse as joystick";
  // Nine messages were fed and six events are expected: the two halves of the left click give one,
  // and the plain motion gives none.
  const InputEvent expected[] = {Joy(kJoyButton0),
                                 {kInputMouse, 0, kMouseRight},
                                 {kInputMouse, 0, kMouseMiddle},
                                 {kInputMouse, 0, kMouseWheelForward},
                                 {kInputMouse, 0, kMouseWheelBack},
                                 {kInputMouse, 0, kMouseWheelForward}};
  std::vector<InputEvent> queued = Queued();
  ASSERT_EQ(queued.size(), std::size(expected));
  for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], expected[i]) << i;
}

TEST_F(Filter, JoystickAsKeysPostsTheKeyUnlessItIsMappedItself) {
  CaptureJoystick();
  filter.SetFlags(EInputFilter::kStickKey);
  filter.SetKeyAssignment(Joy(kJoyButton0), Key(VK_RETURN));
  // Result unused: this throws away key messages that were already waiting, so the two counted
  // below come from the joystick.
  PostedKeys();
  // Both axes are centred, so button 0 is the one change. Going down it posts WM_KEYDOWN, and
  // coming up WM_KEYUP.
  MoveJoystick(32768, 32768, 1);
  MoveJoystick(32768, 32768, 0);
  std::vector<Message> posted = PostedKeys();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].message, WM_KEYDOWN);
  EXPECT_EQ(posted[0].wParam, WPARAM(VK_RETURN));
  EXPECT_EQ(posted[0].lParam, 0);
  EXPECT_EQ(posted[1].message, WM_KEYUP);
  EXPECT_EQ(posted[1].wParam, WPARAM(VK_RETURN));

  // With Return mapped on, the chain ends elsewhere: no key to post.
  filter.SetKeyAssignment(Key(VK_RETURN), InputEvent{kInputMouse, 0, kMouseRight});
  MoveJoystick(32768, 32768, 1);
  MoveJoystick(32768, 32768, 0);
  EXPECT_TRUE(PostedKeys().empty());
  // Return is unmapped again too, so the missing flag is the one difference from the first part,
  // where the key was posted.
  filter.SetFlags(0);
  filter.DeleteKeyAssignment(Key(VK_RETURN));
  MoveJoystick(32768, 32768, 1);
  EXPECT_TRUE(PostedKeys().empty()) << "without the flag nothing is posted";
}

TEST_F(Filter, JoystickAxesAndButtonsBecomeHeldKeysAndPresses) {
  CaptureJoystick();
  // Raw axis values from 0 to 65535 become -1 to 1, so this is full left and full down, and 0x2 is
  // button 1. The raw z is 0 as well but reads as 0.0 and not -1.
  MoveJoystick(0, 65535, 0x2);
  float x, y, z;
  filter.GetStickPosition(&x, &y, &z, 0);
  EXPECT_FLOAT_EQ(x, -1.0f);
  EXPECT_FLOAT_EQ(y, 1.0f);
  EXPECT_FLOAT_EQ(z, 0.0f);
  EXPECT_TRUE(filter.IsJoyButtonPushing(kJoyLeft, 0));
  EXPECT_TRUE(filter.IsJoyButtonPushing(kJoyDown, 0));
  EXPECT_TRUE(filter.IsJoyButtonPushing(kJoyButton0 + 1, 0));
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyRight, 0));
  MoveJoystick(0, 65535, 0x2);  // nothing changed: nothing pressed again
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyLeft, 0), 1u);

  filter.FlushJoyButtonPushed(0);
  EXPECT_TRUE(filter.IsJoyButtonPushing(kJoyLeft, 0)) << "flushing keeps held keys held";
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyLeft, 0), 0u);

  // One move releases left, down and button 1 and presses right.
  MoveJoystick(65535, 32768, 0);
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyLeft, 0));
  EXPECT_TRUE(filter.IsJoyButtonPushing(kJoyRight, 0));
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyDown, 0));
  // One event for each new press, directions before buttons within a move. The repeated position
  // and the releases add nothing.
  const InputEvent expected[] = {Joy(kJoyLeft), Joy(kJoyDown), Joy(kJoyButton0 + 1), Joy(kJoyRight)};
  std::vector<InputEvent> queued = Queued();
  ASSERT_EQ(queued.size(), std::size(expected));
  for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], expected[i]) << i;

  // Keys and devices out of range read as nothing.
  EXPECT_FALSE(filter.IsJoyButtonPushing(36, 0));
  EXPECT_FALSE(filter.IsJoyButtonPushing(-1, 0));
  // The device count is 2, so this number is just past the end.
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyRight, 2));
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyRight, -1), 0u);
  // x still holds -1 from the earlier read, so the 0 proves that the outputs are written for an
  // unknown device too.
  filter.GetStickPosition(&x, &y, &z, 5);
  EXPECT_EQ(x, 0.0f);
  // A virtual joystick without capture reads its direction keys.
  filter.SetKeyAssignment(Key('L'), Joy(kJoyLeft, 1));
  Feed(WM_KEYDOWN, 'L');
  filter.GetStickPosition(&x, &y, &z, 1);
  EXPECT_EQ(x, -1.0f);
  EXPECT_EQ(y, 0.0f);
}

TEST_F(Filter, LosingActivationClearsHeldKeysButKeepsTheirPresses) {
  CaptureJoystick();
  for (uint32_t message : {WM_ACTIVATE, WM_KILLFOCUS}) {
    MoveJoystick(0, 32768, 0x1);
    // Read anew in each pass because the count keeps growing: the second pass starts with the
    // press of the first still counted.
    const uint32_t presses = filter.GetJoyButtonPushed(kJoyLeft, 0);
    ASSERT_TRUE(filter.IsJoyButtonPushing(kJoyLeft, 0));
    // Activation messages are acted on but not consumed, so the window still gets them.
    EXPECT_EQ(Feed(message, WA_INACTIVE), 0);
    EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyLeft, 0)) << message;
    EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyButton0, 0)) << message;
    EXPECT_EQ(filter.GetJoyButtonPushed(kJoyLeft, 0), presses) << message;
    // Centres the stick and releases the button, so the next pass begins with a real change of
    // position.
    MoveJoystick(32768, 32768, 0);
  }
  EXPECT_EQ(Feed(WM_ACTIVATE, WA_ACTIVE), 0);
}

TEST_F(Filter, MouseAsJoystickStepsByTheThresholdAndKeepsTheRest) {
  // The distance from the base point 320,160 is split into whole steps, and the cursor is put back
  // with the remainder. 355 is 35 to the right: two steps of 16, rest 3, so 323. 130 is 30 up: one
  // step, rest 14, so 146. A rest of -1 marks a case without a step.
  const struct {
    int32_t threshold;
    int32_t x, y;
    std::vector<int32_t> keys;
    int32_t restX, restY;
  } cases[] = {
      {16, 355, 160, {kJoyRight, kJoyRight}, 323, 160},
      {16, 300, 130, {kJoyLeft, kJoyUp}, 316, 146},
      {16, 330, 170, {}, -1, -1},
      {0, 323, 158, {kJoyRight, kJoyRight, kJoyRight, kJoyUp, kJoyUp}, 320, 160},  // a step of 1 at least
      {-7, 321, 160, {kJoyRight}, 320, 160},
  };
  for (const auto& t : cases) {
    filter.SetJoyMouse(320, 160, t.threshold);
    EXPECT_EQ(filter.GetFlags() & EInputFilter::kJoyMouse, EInputFilter::kJoyMouse);
    // Parks the cursor at the screen corner, so it can be told whether the filter moved it. If
    // not, it reads as minus the client origin in client coordinates.
    SetCursorPos(0, 0);
    // The client position travels in lParam with y in the high word and x in the low word.
    EXPECT_EQ(Feed(WM_MOUSEMOVE, 0, LPARAM(uint32_t(t.x) | uint32_t(t.y) << 16)), 1);
    std::vector<InputEvent> queued = Queued();
    ASSERT_EQ(queued.size(), t.keys.size()) << t.x << "," << t.y;
    for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], Joy(t.keys[i])) << t.x << "," << t.y;
    POINT cursor;
    GetCursorPos(&cursor);
    window.ScreenToClient(&cursor);
    if (t.restX < 0) {
      POINT origin{0, 0};
      window.ClientToScreen(&origin);
      EXPECT_EQ(cursor.x, -origin.x) << "no step: the cursor stays";
    } else {
      EXPECT_EQ(cursor.x, t.restX) << t.x << "," << t.y;
      EXPECT_EQ(cursor.y, t.restY) << t.x << "," << t.y;
    }
  }
  // Counts add up over the cases: two, three and one steps to the right.
  EXPECT_EQ(filter.GetJoyButtonPushed(kJoyRight, 0), 6u);
  EXPECT_FALSE(filter.IsJoyButtonPushing(kJoyRight, 0)) << "each step is a press and a release";
  // Activation puts the cursor at the base point.
  Feed(WM_ACTIVATE, WA_ACTIVE);
  POINT cursor;
  GetCursorPos(&cursor);
  window.ScreenToClient(&cursor);
  EXPECT_EQ(cursor.x, 320);
  EXPECT_EQ(cursor.y, 160);
}

TEST_F(Filter, JoystickAsCursorMovesTwoPixelsPerHeldDirection) {
  filter.SetFlags(EInputFilter::kStickMouse);
  // The two directions come from different joysticks, which shows that the cursor follows both.
  filter.SetKeyAssignment(Key(VK_RIGHT), Joy(kJoyRight, 0));
  filter.SetKeyAssignment(Key(VK_UP), Joy(kJoyUp, 1));
  Feed(WM_KEYDOWN, VK_RIGHT);
  Feed(WM_KEYDOWN, VK_UP);
  SetCursorPos(100, 100);
  // The timer message is used but passed on. Right adds 2 to x and up takes 2 from y, so 100,100
  // becomes 102,98.
  EXPECT_EQ(Feed(WM_TIMER, 1), 0);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 102);
  EXPECT_EQ(p.y, 98);
  Feed(WM_TIMER, 2);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 102) << "only timer 1";
  // Both keys are still held, so the added flag alone is what stops the cursor.
  filter.SetFlags(EInputFilter::kStickMouse | EInputFilter::kJoyMouse);
  Feed(WM_TIMER, 1);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 102) << "not while the mouse is the joystick";
}

TEST_F(Filter, TransparentMapsQueuesAndRecordsButConsumesNothing) {
  filter.SetFlags(EInputFilter::kTransparent);
  filter.SetKeyAssignment(Key('A'), Joy(kJoyButton0));
  // Without the flag a mapped key would return 1. Here the mapping, the held state and the queue
  // still work, but the message goes on to the window.
  EXPECT_EQ(Feed(WM_KEYDOWN, 'A'), 0);
  EXPECT_TRUE(filter.IsJoyButtonPushing(kJoyButton0, 0));
  EXPECT_EQ(Feed(WM_MOUSEWHEEL, 0), 0);
  EXPECT_EQ(Feed(MM_JOY1MOVE), 0);
  std::vector<InputEvent> queued = Queued();
  // The mapped key and the wheel; the joystick message adds none, as no joystick is captured.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], Joy(kJoyButton0));
  hook.seen.clear();
  window.SendMessage(WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(hook.seen.size(), 1u);
}

TEST_F(Filter, JoystickThresholdsFromAnywhereStayInsideTheRange) {
  // Values are clamped to 0 through 2. NaN fails every ordered comparison, so it needs its own
  // case and must end as 0.
  const struct {
    float given;
    float kept;
  } cases[] = {{0.01f, 0.01f}, {0.0f, 0.0f}, {2.0f, 2.0f}, {-0.5f, 0.0f}, {1e30f, 2.0f},
               {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {std::numeric_limits<float>::infinity(), 2.0f}};
  CaptureJoystick();
  for (const auto& t : cases) {
    filter.SetJoystickThreshold(t.given);
    // Compared exactly, since a value is either kept unchanged or replaced by a bound.
    EXPECT_EQ(filter.GetJoystickThreshold(), t.kept) << t.given;
  }
}

TEST_F(Filter, AttachingDetachingAndTheSpriteRoot) {
  EXPECT_EQ(window.GetInputFilter(), &filter);
  EXPECT_EQ(filter.GetWindow(), &window);
  // Another filter on the window detaches this one.
  EInputFilter other;
  other.AttachWindow(&window);
  EXPECT_EQ(window.GetInputFilter(), &other);
  // The loser's own pointer is cleared too, so two filters do not both claim the window.
  EXPECT_EQ(filter.GetWindow(), nullptr);
  EXPECT_EQ(Feed(WM_KEYDOWN, 'A'), 0) << "a detached filter takes nothing";
  other.DetachFilter();
  EXPECT_EQ(window.GetInputFilter(), nullptr);

  // Fed by the sprite root: the window's routing passes the filter by.
  FakeSpriteRoot root;
  window.SetInterface(&root);
  // The filter has no window at this point, so it has to get it from the root, which was made the
  // window's interface just before.
  filter.AttachSpriteInterface(&root);
  EXPECT_EQ(root.filter, &filter);
  EXPECT_EQ(filter.GetSpriteInterface(), &root);
  EXPECT_EQ(window.GetInputFilter(), &filter);
  filter.SetKeyAssignment(Key('A'), Key('B'));
  window.SendMessage(WM_KEYDOWN, 'A', 0);
  window.SendMessage(WM_KEYDOWN, 'C', 0);
  ASSERT_EQ(root.seen.size(), 1u) << "consumed by the filter after the sprites' turn";
  // Two events for two keys: if the window's routing also ran the filter, each key would be queued
  // twice.
  std::vector<InputEvent> queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], Key('B'));
  filter.DetachFilter();
  EXPECT_EQ(root.filter, nullptr);
  EXPECT_EQ(window.GetInputFilter(), nullptr);
  EXPECT_EQ(filter.GetSpriteInterface(), nullptr);
  // root is a local variable, so the window must stop using it before the test ends.
  window.SetInterface(&hook);
  filter.AttachSpriteInterface(nullptr);
  EXPECT_EQ(filter.GetWindow(), nullptr);
}

TEST_F(Filter, CaptureBeginsOnTheWindowsThread) {
  headless::InjectJoystick(0, 4, false);
  headless::InjectJoystick(1, 4, true);
  // Ends the capture first, so a later nonzero mask can come from nothing but BeginCapture.
  filter.EndCapture();
  EXPECT_EQ(filter.GetCapturedJoysticks(), 0u);
  // From a foreign thread the call returns 0 after posting a message to the window, without
  // starting the capture itself.
  uint32_t result = testsupport::RunOnNewThread([&] { return uint32_t(filter.BeginCapture()); });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(filter.GetCapturedJoysticks(), 0u) << "only asked from another thread";
  Message m;
  // Equal bounds pick out this one message. Dispatching it on the window's thread is what starts
  // the capture, and both joysticks give the mask 3.
  ASSERT_TRUE(PeekMessage(&m, window.GetHandle(), filter.GetBeginMessage(), filter.GetBeginMessage(), PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_EQ(filter.GetCapturedJoysticks(), 3u);
  EInputFilter loose;
  // Without a window there is no thread to capture on, and the call answers 1.
  EXPECT_EQ(loose.BeginCapture(), 1);
}

}  // namespace
