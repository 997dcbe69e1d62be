// SDL's joystick path on SDL's virtual joysticks: no device and no display needed.
#include "platform/sdl/SdlJoystick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/Input.h"
#include "tests/HeadlessDisplay.h"

namespace {

using namespace platform;

// Changes made to virtual devices reach the code under test as SDL events, and the tests read the
// outcome through the joyGet functions. A change is therefore visible only after Pump; Attach and
// Detach call it themselves, while the button, axis and hat setters need it called after them.
class SdlJoystick : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this hint SDL drops joystick input while no window of the program has the focus, and
    // these tests have no window.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_TRUE(joysticks.Open());
  }
  void TearDown() override {
    for (SDL_JoystickID instance : attached) Detach(instance);
    Pump();
    joysticks.Close();
  }
  // A virtual joystick plugged in: its instance.
  SDL_JoystickID Attach(SDL_JoystickType type, int axes, int buttons, int hats) {
    // The call returns a device index, which can shift when another device goes. The instance
    // stays the same for as long as the device is attached, so that is what gets kept.
    const int index = SDL_JoystickAttachVirtual(type, axes, buttons, hats);
    EXPECT_GE(index, 0) << SDL_GetError();
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    attached.push_back(instance);
    // Delivers the event for the new device, so that it is already open when the caller asks for
    // it.
    Pump();
    return instance;
  }
  void Detach(SDL_JoystickID instance) {
    // Detaching takes a device index, so the present index of the instance is looked up first.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
    }
    attached.erase(std::remove(attached.begin(), attached.end(), instance), attached.end());
    Pump();
  }
  // The device the joysticks opened.
  static SDL_Joystick* Device(SDL_JoystickID instance) { return SDL_JoystickFromInstanceID(instance); }
  void Pump() {
    // The update turns the state set on the virtual devices into events; the loop below then
    // empties the queue into the joysticks.
    SDL_JoystickUpdate();
    SDL_Event event;
    while (SDL_PollEvent(&event)) joysticks.Handle(event);
  }
  static JOYINFOEX Position(uint32_t id) {
    JOYINFOEX info;
    info.dwFlags = JOY_RETURNALL;
    // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
    // value.
    EXPECT_EQ(joyGetPosEx(id, &info), JOYERR_NOERROR);
    return info;
  }
  sdl::SdlJoysticks joysticks;
  std::vector<SDL_JoystickID> attached;
};

TEST_F(SdlJoystick, ControllerButtonsInOrderStickAndDirectionPad) {
  const SDL_JoystickID index = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                      SDL_CONTROLLER_BUTTON_MAX, 0);
  JOYCAPSA caps;
  ASSERT_EQ(joyGetDevCaps(0, &caps, sizeof caps), JOYERR_NOERROR);
  // SDL's controller has more buttons than the ten reported: the direction pad is left out of the
  // count because it drives the axes.
  EXPECT_EQ(caps.wNumButtons, 10u);
  EXPECT_EQ(caps.wCaps & JOYCAPS_HASZ, JOYCAPS_HASZ);
  EXPECT_EQ(joyGetDevCaps(1, &caps, sizeof caps), JOYERR_UNPLUGGED);
  SDL_Joystick* device = Device(index);
  ASSERT_NE(device, nullptr);

  const struct {
    SDL_GameControllerButton button;
    uint32_t bit;
  } buttons[] = {
      {SDL_CONTROLLER_BUTTON_A, 0},          {SDL_CONTROLLER_BUTTON_B, 1},
      {SDL_CONTROLLER_BUTTON_X, 2},          {SDL_CONTROLLER_BUTTON_Y, 3},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 4}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 5},
      {SDL_CONTROLLER_BUTTON_BACK, 6},       {SDL_CONTROLLER_BUTTON_START, 7},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, 8},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 9},
  };
  // One button at a time, released before the next, so the whole mask must equal a single bit: the
  // left shoulder, bit 4, gives 16.
  for (const auto& b : buttons) {
    SDL_JoystickSetVirtualButton(device, b.button, SDL_PRESSED);
    Pump();
    EXPECT_EQ(Position(0).dwButtons, 1u << b.bit) << b.bit;
    SDL_JoystickSetVirtualButton(device, b.button, SDL_RELEASED);
    Pump();
  }
  EXPECT_EQ(Position(0).dwButtons, 0u);

  // Positions are the SDL value plus 32768: -32768 becomes 0, rest becomes 32768 and 20000 becomes
  // 52768. The pad moves a resting axis to its end, with down as the high end of Y.
  const struct {
    int16_t x, y;
    SDL_GameControllerButton pad;  // SDL_CONTROLLER_BUTTON_INVALID: none
    uint32_t wantX, wantY;
  } sticks[] = {
      {0, 0, SDL_CONTROLLER_BUTTON_INVALID, 32768, 32768},
      {-32768, 32767, SDL_CONTROLLER_BUTTON_INVALID, 0, 65535},
      {0, 0, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, 32768},
      {0, 0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 32768, 65535},
      {20000, 0, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 52768, 32768},  // the stick wins where it is pushed
  };
  for (const auto& s : sticks) {
    // Virtual state stays until it is changed, so each row sets both axes and releases its pad
    // button at the end; otherwise it would leak into the next row.
    SDL_JoystickSetVirtualAxis(device, SDL_CONTROLLER_AXIS_LEFTX, s.x);
    SDL_JoystickSetVirtualAxis(device, SDL_CONTROLLER_AXIS_LEFTY, s.y);
    if (s.pad != SDL_CONTROLLER_BUTTON_INVALID) SDL_JoystickSetVirtualButton(device, s.pad, SDL_PRESSED);
    Pump();
    JOYINFOEX info = Position(0);
    EXPECT_EQ(info.dwXpos, s.wantX) << s.x << "," << s.y;
    EXPECT_EQ(info.dwYpos, s.wantY) << s.x << "," << s.y;
    if (s.pad != SDL_CONTROLLER_BUTTON_INVALID) SDL_JoystickSetVirtualButton(device, s.pad, SDL_RELEASED);
    Pump();
  }
}

TEST_F(SdlJoystick, PlainJoysticksTakeFreeSlotsInOrderAndHatsDriveTheAxes) {
  // Three axes here and two on the next device: only the third makes the Z capability appear.
  const SDL_JoystickID first = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 3, 12, 1);
  Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 40, 0);
  JOYCAPSA caps;
  ASSERT_EQ(joyGetDevCaps(0, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wNumButtons, 12u);
  EXPECT_EQ(caps.wCaps & JOYCAPS_HASZ, JOYCAPS_HASZ);
  ASSERT_EQ(joyGetDevCaps(1, &caps, sizeof caps), JOYERR_NOERROR);
  // The button state is a 32-bit mask, so 40 buttons cannot all be shown.
  EXPECT_EQ(caps.wNumButtons, 32u) << "at most 32 buttons";
  EXPECT_EQ(caps.wCaps & JOYCAPS_HASZ, 0u);

  SDL_Joystick* device = Device(first);
  // Axis 0 at its low end gives X = 0 and axis 2 at its high end gives Z = 65535. Axis 1 is left
  // at rest so that the hat can move Y.
  SDL_JoystickSetVirtualAxis(device, 0, -32768);
  SDL_JoystickSetVirtualAxis(device, 2, 32767);
  SDL_JoystickSetVirtualButton(device, 11, SDL_PRESSED);
  SDL_JoystickSetVirtualHat(device, 0, SDL_HAT_DOWN);
  Pump();
  JOYINFOEX info = Position(0);
  EXPECT_EQ(info.dwXpos, 0u);
  EXPECT_EQ(info.dwYpos, 65535u) << "the hat drives the resting Y axis";
  EXPECT_EQ(info.dwZpos, 65535u);
  EXPECT_EQ(info.dwButtons, 1u << 11);

  // Unplugged, its slot is free for the next device.
  Detach(first);
  EXPECT_EQ(joyGetDevCaps(0, &caps, sizeof caps), JOYERR_UNPLUGGED);
  // The third device must land in slot 0 while the second keeps slot 1: remaining devices do not
  // move up. The button counts, 3 and 32, tell them apart.
  Attach(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 3, 0);
  ASSERT_EQ(joyGetDevCaps(0, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wNumButtons, 3u);
  ASSERT_EQ(joyGetDevCaps(1, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wNumButtons, 32u);
}

}  // namespace
