// The headless display: nothing is shown. Each window's presented picture is captured, and what a
// user or the system would do (activation, close requests, the screen and its modes, mode changes
// that fail) is injected. Tests and CI run on it; HALVET_PLATFORM=headless picks it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/Display.h"
#include "platform/Window.h"

namespace platform::headless {

// True when the process runs on this backend (the calls below do nothing on another).
bool Active();

// The modes the display offers, in enumeration order, and the user's mode in use at start (which
// sets the screen size). Applied at once; ResetDisplay gives the defaults back: 640 x 480, 800 x 600
// and 1024 x 768, each at 16 and at 32 bits per pixel and 60 Hz, the user's mode 1024 x 768 x 32.
void SetDisplayModes(const std::vector<DEVMODEA>& modes, const DEVMODEA& user);
void ResetDisplay();
// When set, every mode change is refused (DISP_CHANGE_FAILED).
void SetModeChangesFail(bool fail);

// The activation passes to the window, or to another program (null), as a user's click would.
void InjectActivation(HWND window);
// The user closes the window from its frame (SC_CLOSE).
void InjectCloseRequest(HWND window);

// Input as a user would give it. A key goes to the focus window: a press of a key already held is the
// desktop's auto-repeat. The mouse acts at a client position of the window (which the cursor moves
// to); button is VK_LBUTTON, VK_RBUTTON or VK_MBUTTON; the wheel turns by notches (positive away from
// the user).
void InjectKey(uint8_t virtualKey, bool down);
// The desktop's input method for the focus window: a composition begins or ends; text it typed
// (UTF-8), as SDL's editing and text events give them.
void InjectComposing(bool composing);
void InjectText(const char* utf8);
void InjectMouseMove(HWND window, int32_t x, int32_t y);
void InjectMouseButton(HWND window, uint8_t button, bool down, int32_t x, int32_t y);
void InjectMouseWheel(HWND window, int32_t notches, int32_t x, int32_t y);
// The focus leaves the program with keys held: the releases never come.
void InjectKeyboardFocusLoss();

// Joysticks in slot 0 or 1: plugged in with its buttons (at most 32) and with or without a Z axis,
// positioned (axes 0..65535, the middle at rest; bit n of buttons = button n + 1) and unplugged.
void InjectJoystick(uint32_t slot, uint32_t buttonCount, bool hasZ);
void InjectJoystickPosition(uint32_t slot, uint32_t x, uint32_t y, uint32_t z, uint32_t buttons);
void RemoveJoystick(uint32_t slot);

// The display's picture is reset: every presentation surface is lost.
void InjectRenderReset();

// The window's picture as last presented: width x height words 0x00RRGGBB, top row first. False for
// a dead window.
bool CaptureWindow(HWND window, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

// What the backend was last told.
bool ScreenSaverAllowed();
bool TextInputOpen();
RECT TextInputArea();  // where the composition window was last placed, client coordinates
const RECT* ClipRectangle();  // null when the cursor is free
HCURSOR CursorShape();        // null while hidden

}  // namespace platform::headless
