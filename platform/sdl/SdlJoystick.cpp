// SDL joysticks and game controllers into the joystick slots.
#include "platform/sdl/SdlJoystick.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/detail/Input.h"

namespace platform::sdl {

namespace {

// Feeds SDL's device events into two joystick slots of the input layer. Handle sends a plugged
// device to Add, which opens it, describes it to its slot and takes a first reading; an unplugged
// one goes to Remove, and input events make Update read the device afresh and publish it. The
// devices_ table ties a slot to an SDL instance id, with -1 for a vacant entry. One index serves
// both that table and the input layer's slots, so kSlots and kJoystickSlots must stay equal.
static_assert(detail::kJoystickSlots == 2);

// A stick this close to the middle rests: a D-pad or hat may drive the axis.
constexpr int32_t kRest = 8000;

// Entry i becomes bit i of the button mask: A is bit 0, the right stick bit 9. Reordering the
// entries renumbers the buttons.
constexpr SDL_GameControllerButton kControllerButtons[] = {
    SDL_CONTROLLER_BUTTON_A,    SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,    SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
};

// Moves the signed range up by 32768: -32768 gives 0, 0 gives 32768 and 32767 gives 65535. The
// clamp keeps a wider value from wrapping in the unsigned cast.
uint32_t Position(int32_t axis) { return uint32_t(std::clamp(axis, -32768, 32767) + 32768); }

// The stick's axis, or the end the direction keys (-1, 0, +1) drive it to while the stick rests.
uint32_t WithDirection(int32_t axis, int32_t direction) {
  // Both bounds are exclusive: with direction -1 an axis of 7999 gives 0, while 8000 keeps the
  // stick's own 40768.
  if (direction != 0 && axis > -kRest && axis < kRest) return direction < 0 ? 0 : 65535;
  return Position(axis);
}

}  // namespace

bool SdlJoysticks::Open() {
  // SDL counts subsystem starts and Close quits once, so a second Open must not start them again.
  if (open_) return true;
  open_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
  return open_;
}

void SdlJoysticks::Close() {
  if (!open_) return;
  // The devices are closed while their subsystem still runs.
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    if (devices_[slot].instance >= 0) Remove(devices_[slot].instance);
  }
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  open_ = false;
}

bool SdlJoysticks::Handle(const SDL_Event& event) {
  switch (event.type) {
    // Here SDL's "which" is a device index; in the removal event it is an instance id.
    case SDL_JOYDEVICEADDED: Add(event.jdevice.which); return true;
    case SDL_JOYDEVICEREMOVED: Remove(event.jdevice.which); return true;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMAPPED:
      return true;  // the joystick events of the same device do the work
    case SDL_JOYAXISMOTION:
    case SDL_JOYBALLMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      // Every event of a device reads its whole state again.
      const SDL_JoystickID instance = event.jdevice.which;
      for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (devices_[slot].instance == instance) Update(slot);
      }
      return true;
    }
    default: return false;
  }
}

void SdlJoysticks::Add(int index) {
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
  if (instance < 0) return;
  for (const Device& d : devices_) {
    if (d.instance == instance) return;
  }
  const uint32_t slot = detail::FreeJoystickSlot();
  // The slot must be vacant in both tables; otherwise the device is not opened.
  if (slot >= kSlots || devices_[slot].instance >= 0) return;
  Device device;
  if (SDL_IsGameController(index)) {
    device.controller = SDL_GameControllerOpen(index);
    if (device.controller != nullptr) device.joystick = SDL_GameControllerGetJoystick(device.controller);
  }
  // Also the fallback when a game controller cannot be opened as one.
  if (device.joystick == nullptr) device.joystick = SDL_JoystickOpen(index);
  if (device.joystick == nullptr) return;
  device.instance = instance;
  // Stored before Update runs, since Update reads the handles from the table.
  devices_[slot] = device;

  detail::JoystickDevice made;
  const char* name = device.controller != nullptr ? SDL_GameControllerName(device.controller)
                                                  : SDL_JoystickName(device.joystick);
  std::snprintf(made.name, sizeof made.name, "%s", name != nullptr ? name : "");
  if (device.controller != nullptr) {
    made.buttonCount = uint32_t(std::size(kControllerButtons));
    made.hasZ = true;
  } else {
    made.buttonCount = uint32_t(std::clamp(SDL_JoystickNumButtons(device.joystick), 0, 32));
    made.hasZ = SDL_JoystickNumAxes(device.joystick) >= 3;
  }
  made.axisCount = made.hasZ ? 3 : 2;
  // The same resting values Update publishes: Position(0) is 32768, and 0 stands for no Z.
  made.z = made.hasZ ? 32768 : 0;
  detail::SetJoystickDevice(slot, &made);
  Update(slot);
}

void SdlJoysticks::Remove(SDL_JoystickID instance) {
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    Device& d = devices_[slot];
    if (d.instance != instance) continue;
    // The controller owns the joystick taken from it, so just one of the two is closed.
    if (d.controller != nullptr) {
      SDL_GameControllerClose(d.controller);
    } else if (d.joystick != nullptr) {
      SDL_JoystickClose(d.joystick);
    }
    d = Device{};
    detail::SetJoystickDevice(slot, nullptr);
  }
}

void SdlJoysticks::Update(uint32_t slot) {
  const Device& d = devices_[slot];
  int32_t x, y, z = 0, dx = 0, dy = 0;
  uint32_t buttons = 0;
  bool hasZ;
  if (SDL_GameController* c = d.controller) {
    x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    // Each trigger runs from 0 to 32767: left alone ends at 65535, right alone at 1, and both
    // fully pressed cancel to 32768.
    z = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) -
        SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    hasZ = true;
    for (size_t i = 0; i < std::size(kControllerButtons); ++i) {
      if (SDL_GameControllerGetButton(c, kControllerButtons[i])) buttons |= 1u << i;
    }
    // Opposite directions held together cancel to 0 and leave the axis to the stick.
    dx = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) -
         SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    dy = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN) -
         SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP);
  } else {
    SDL_Joystick* j = d.joystick;
    const int axes = SDL_JoystickNumAxes(j);
    x = axes > 0 ? SDL_JoystickGetAxis(j, 0) : 0;
    y = axes > 1 ? SDL_JoystickGetAxis(j, 1) : 0;
    hasZ = axes >= 3;
    if (hasZ) z = SDL_JoystickGetAxis(j, 2);
    // The mask has 32 bits; Add limits the reported count in the same way.
    const int count = std::clamp(SDL_JoystickNumButtons(j), 0, 32);
    for (int i = 0; i < count; ++i) {
      if (SDL_JoystickGetButton(j, i)) buttons |= 1u << i;
    }
    if (SDL_JoystickNumHats(j) > 0) {
      const uint8_t hat = SDL_JoystickGetHat(j, 0);
      // A diagonal sets two bits: right and up give dx 1 and dy -1, so X goes to 65535 and Y to 0.
      dx = ((hat & SDL_HAT_RIGHT) ? 1 : 0) - ((hat & SDL_HAT_LEFT) ? 1 : 0);
      dy = ((hat & SDL_HAT_DOWN) ? 1 : 0) - ((hat & SDL_HAT_UP) ? 1 : 0);
    }
  }
  detail::SetJoystickPosition(slot, WithDirection(x, dx), WithDirection(y, dy), hasZ ? Position(z) : 0, buttons);
}

}  // namespace platform::sdl
