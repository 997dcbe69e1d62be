// Input injected on the headless display: keys, buttons, motion and wheel turns, and joysticks.
#include <cstdio>

#include "platform/detail/Input.h"
#include "platform/headless/Headless.h"

namespace platform::headless {

namespace {
// Puts the cursor where the mouse acts, as the pointer's motion would.
void MoveCursor(HWND window, POINT client) {
  POINT screen = client;
  // If the client position cannot be converted, the cursor stays where it was and the caller still
  // delivers its mouse event.
  if (ClientToScreen(window, &screen)) SetCursorPos(screen.x, screen.y);
}
}  // namespace

void InjectKey(uint8_t virtualKey, bool down) {
  if (!Active()) return;
  const KeyCode* key = KeyFromVirtualKey(virtualKey);
  // A virtual key without an entry in the key table is still delivered, through a made-up code
  // that carries just the virtual key. It is declared at function level because key may point to
  // it until the call below.
  KeyCode made{0, virtualKey, 0, false};
  if (key == nullptr) key = &made;
  const bool held = detail::InputKeyHeld(virtualKey);
  // The last argument marks auto-repeat: true for a press of a key already held, false for a first
  // press and for every release.
  detail::InputKey(*key, down, down && held);
}

void InjectMouseMove(HWND window, int32_t x, int32_t y) {
  if (!Active() || !IsWindow(window)) return;
  // The cursor moves first, so its position already matches when the input layer receives the
  // motion.
  MoveCursor(window, POINT{x, y});
  detail::InputMouseMove(window, POINT{x, y});
}

void InjectMouseButton(HWND window, uint8_t button, bool down, int32_t x, int32_t y) {
  if (!Active() || !IsWindow(window)) return;
  MoveCursor(window, POINT{x, y});
  detail::InputMouseButton(window, button, down, POINT{x, y});
}

void InjectMouseWheel(HWND window, int32_t notches, int32_t x, int32_t y) {
  if (!Active() || !IsWindow(window)) return;
  // Wheel input is measured in units of WHEEL_DELTA (120), so -2 notches are passed on as -240.
  detail::InputMouseWheel(window, notches * WHEEL_DELTA, POINT{x, y});
}

void InjectComposing(bool composing) {
  if (Active()) detail::InputComposing(composing);
}

void InjectText(const char* utf8) {
  if (Active()) detail::InputText(utf8);
}

void InjectKeyboardFocusLoss() {
  if (!Active()) return;
  // Both steps are needed: the activation goes to another program, and the held keys are dropped
  // without a key-up for each of them.
  InjectActivation(nullptr);
  detail::InputKeysForgotten();
}

void InjectJoystick(uint32_t slot, uint32_t buttonCount, bool hasZ) {
  if (!Active()) return;
  detail::JoystickDevice device;
  // Slots count from 0 but the names from 1, so slot 0 becomes "Injected joystick 1".
  std::snprintf(device.name, sizeof device.name, "Injected joystick %u", slot + 1);
  device.buttonCount = buttonCount;
  device.hasZ = hasZ;
  device.axisCount = hasZ ? 3 : 2;
  detail::SetJoystickDevice(slot, &device);
}

void InjectJoystickPosition(uint32_t slot, uint32_t x, uint32_t y, uint32_t z, uint32_t buttons) {
  if (Active()) detail::SetJoystickPosition(slot, x, y, z, buttons);
}

void RemoveJoystick(uint32_t slot) {
  // A null device stands for an empty slot.
  if (Active()) detail::SetJoystickDevice(slot, nullptr);
}

}  // namespace platform::headless
