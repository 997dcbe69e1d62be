// The seam between the input layer and the display backends: the keys, buttons, motion and wheel
// turns a backend hands over (from any thread, never waiting for a window's thread), and the joystick
// slots it fills. Not included outside platform/.
#pragma once
#include <cstdint>

#include "platform/Input.h"

namespace platform::detail {

// A key of the focus window went down (repeat: the desktop's auto-repeat of a held key) or up.
void InputKey(const KeyCode& key, bool down, bool repeat);
// The desktop's input method began (true) or ended (false) composing text for the focus window; the
// text being composed shows in the input method's own window.
void InputComposing(bool composing);
// Text the desktop typed for the focus window, UTF-8. Inside a composition, or when it holds
// characters beyond ASCII, it comes as WM_IME_CHAR per character (ending the composition); plain ASCII
// typed outside one came already as WM_CHAR from its keys. Both need the focus window's text input
// open.
void InputText(const char* utf8);
// The keyboard layout: keymap(scancode) is the SDL keycode the key place types without modifiers (the
// character, for character keys), as the desktop's keymap gives it; null reads the keys on the
// Japanese layout, as does a Japanese keymap. LayoutKey is the key of a place on the current layout
// (false for a place without a virtual key); LayoutCharacter the character a digit or OEM key (by its
// scan code) types there, false where the Japanese layout's characters hold.
using KeymapFunction = int32_t (*)(uint32_t scancode);
void SetKeyLayout(KeymapFunction keymap);
bool LayoutKey(uint32_t scancode, KeyCode* key);
bool LayoutCharacter(uint32_t virtualKey, uint8_t scan, bool shift, char16_t* character);
// Whether the key (or the button VK_LBUTTON, VK_RBUTTON, VK_MBUTTON) is held as delivered so far.
bool InputKeyHeld(uint8_t virtualKey);
// The focus moved away from the program's windows while keys may be held: no releases follow, and the
// next press of a held key is a fresh one.
void InputKeysForgotten();
// The pointer moved over `window` to a client position; a button (VK_LBUTTON, VK_RBUTTON,
// VK_MBUTTON) went down or up there; the wheel turned by delta (WHEEL_DELTA a notch, positive away
// from the user). A window holding the capture gets them all, in its own client coordinates.
void InputMouseMove(HWND window, POINT client);
void InputMouseButton(HWND window, uint8_t button, bool down, POINT client);
void InputMouseWheel(HWND window, int32_t delta, POINT client);

// A device in a joystick slot, as its backend reports it.
struct JoystickDevice {
  char name[32] = {};
  uint32_t buttonCount = 0;  // at most 32
  uint32_t axisCount = 2;    // 2 or 3
  bool hasZ = false;
  uint32_t x = 32768, y = 32768, z = 32768;  // 0..65535
  uint32_t buttons = 0;                      // bit n = button n + 1
};
constexpr uint32_t kJoystickSlots = 2;
// Puts a device into a slot (null empties it); SetJoystickPosition changes a present one's position
// and buttons. False for a slot out of range (or empty, for the position).
bool SetJoystickDevice(uint32_t slot, const JoystickDevice* device);
bool SetJoystickPosition(uint32_t slot, uint32_t x, uint32_t y, uint32_t z, uint32_t buttons);
// The first empty slot, or kJoystickSlots when both hold a device.
uint32_t FreeJoystickSlot();

// A joystick capture is a window timer of the capturing window with the id kJoystickTimerId + the
// joystick id; DispatchMessage hands such a WM_TIMER here in place of the window's procedure. True when
// the timer was one of these (the joystick messages of the period are posted, or the timer stopped
// when the capture went elsewhere).
constexpr uintptr_t kJoystickTimerId = 0x4A4F5900;
bool JoystickTimer(HWND window, uintptr_t timerId);

}  // namespace platform::detail
