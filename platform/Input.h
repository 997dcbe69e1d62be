// Keyboard, mouse and joystick input. Keys and mouse events arrive as window messages with Windows'
// numbers and packing (documents and scripts store virtual-key codes); they wait in the queue of the
// window's thread after the posted messages and wake a MsgWaitForMultipleObjects there as QS_KEY or
// QS_MOUSE. Keys go to the focus window, mouse events to the capture window or else the window under
// the pointer. The joystick calls read two joystick slots that the display backend fills (SDL's
// joysticks and game controllers, or devices injected on the headless display).
#pragma once
#include <cstdint>

#include "platform/Window.h"

namespace platform {

// Input messages.
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;

// Key messages: wParam the virtual-key code; lParam bits 0-15 the repeat count, 16-23 the scan code,
// 24 an extended key, 29 Alt held, 30 the key was down before, 31 released.
constexpr uint32_t KF_EXTENDED = 1u << 24, KF_ALTDOWN = 1u << 29, KF_REPEAT = 1u << 30, KF_UP = 1u << 31;

// Mouse messages: lParam the client x, y as signed 16-bit words (the wheel: screen x, y); wParam the
// held buttons and keys, and for the wheel the delta in its high word (a multiple of WHEEL_DELTA per
// notch, positive turned away from the user).
constexpr uint32_t MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008,
                   MK_MBUTTON = 0x0010;
constexpr int32_t WHEEL_DELTA = 120;
// A second press of a button within this time and distance is a double click (windows of classes with
// CS_DBLCLKS get WM_xBUTTONDBLCLK in place of the press).
constexpr uint32_t kDoubleClickMs = 500;
constexpr int32_t kDoubleClickDistance = 4;

// Virtual-key codes.
constexpr uint8_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04;
constexpr uint8_t VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D;
constexpr uint8_t VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14;
constexpr uint8_t VK_KANA = 0x15, VK_KANJI = 0x19, VK_ESCAPE = 0x1B, VK_CONVERT = 0x1C, VK_NONCONVERT = 0x1D;
constexpr uint8_t VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24;
constexpr uint8_t VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;
constexpr uint8_t VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E;
constexpr uint8_t VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D;
constexpr uint8_t VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D,
                  VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F;
constexpr uint8_t VK_F1 = 0x70, VK_F10 = 0x79, VK_F12 = 0x7B;
constexpr uint8_t VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
// The keys beside the letters, as the Japanese layout names them.
constexpr uint8_t VK_OEM_1 = 0xBA;      // : *
constexpr uint8_t VK_OEM_PLUS = 0xBB;   // ; +
constexpr uint8_t VK_OEM_COMMA = 0xBC;  // , <
constexpr uint8_t VK_OEM_MINUS = 0xBD;  // - =
constexpr uint8_t VK_OEM_PERIOD = 0xBE; // . >
constexpr uint8_t VK_OEM_2 = 0xBF;      // / ?
constexpr uint8_t VK_OEM_3 = 0xC0;      // @ `
constexpr uint8_t VK_OEM_4 = 0xDB;      // [ {
constexpr uint8_t VK_OEM_5 = 0xDC;      // yen |
constexpr uint8_t VK_OEM_6 = 0xDD;      // ] }
constexpr uint8_t VK_OEM_7 = 0xDE;      // ^ ~
constexpr uint8_t VK_OEM_102 = 0xE2;    // backslash _

// A key of the keyboard: the SDL scancode (the USB usage number of the key's place), the
// virtual-key code it gives on the Japanese layout, its set-1 scan code and whether it is extended.
struct KeyCode {
  uint16_t scancode;
  uint8_t virtualKey;
  uint8_t scan;
  bool extended;
};
// The table of every key that gives a virtual-key code, and the look-ups in it (null when absent).
// A virtual key with two places (Shift, Control, Alt, Return) finds the main one.
const KeyCode* KeyCodeTable(uint32_t* count);
const KeyCode* KeyFromScancode(uint32_t scancode);
const KeyCode* KeyFromVirtualKey(uint32_t virtualKey);

// TranslateMessage (platform/Window.h) posts WM_CHAR (WM_SYSCHAR for WM_SYSKEYDOWN) for a key press
// that gives a character with the Shift state at the time: letters, digits, the punctuation of the
// Japanese layout, Space, Return (0x0D), Back (0x08), Tab (0x09) and Escape (0x1B).

// Joysticks: the multimedia joystick calls on two slots, joystick 0 and 1. Positions are 0..65535
// on every axis, the middle at rest.
constexpr uint32_t JOYERR_NOERROR = 0, JOYERR_PARMS = 165, JOYERR_NOCANDO = 166, JOYERR_UNPLUGGED = 167;
constexpr uint32_t JOYSTICKID1 = 0, JOYSTICKID2 = 1;
constexpr uint32_t MM_JOY1MOVE = 0x3A0, MM_JOY2MOVE = 0x3A1;
constexpr uint32_t MM_JOY1BUTTONDOWN = 0x3B5, MM_JOY2BUTTONDOWN = 0x3B6, MM_JOY1BUTTONUP = 0x3B7,
                   MM_JOY2BUTTONUP = 0x3B8;
// The button words of the joystick messages: buttons 1-4 held, and changed (button messages).
constexpr uint32_t JOY_BUTTON1 = 0x0001, JOY_BUTTON2 = 0x0002, JOY_BUTTON3 = 0x0004, JOY_BUTTON4 = 0x0008;
constexpr uint32_t JOY_BUTTON1CHG = 0x0100, JOY_BUTTON2CHG = 0x0200, JOY_BUTTON3CHG = 0x0400,
                   JOY_BUTTON4CHG = 0x0800;
constexpr uint32_t JOYCAPS_HASZ = 0x0001, JOYCAPS_HASPOV = 0x0010;
constexpr uint32_t JOY_RETURNX = 0x01, JOY_RETURNY = 0x02, JOY_RETURNZ = 0x04, JOY_RETURNR = 0x08,
                   JOY_RETURNU = 0x10, JOY_RETURNV = 0x20, JOY_RETURNPOV = 0x40, JOY_RETURNBUTTONS = 0x80,
                   JOY_RETURNALL = 0xFF;
constexpr uint32_t JOY_POVCENTERED = 0xFFFF;

struct JOYCAPSA {
  uint16_t wMid = 0;
  uint16_t wPid = 0;
  char szPname[32] = {};
  uint32_t wXmin = 0, wXmax = 0, wYmin = 0, wYmax = 0, wZmin = 0, wZmax = 0;
  uint32_t wNumButtons = 0;
  uint32_t wPeriodMin = 0, wPeriodMax = 0;
  uint32_t wRmin = 0, wRmax = 0, wUmin = 0, wUmax = 0, wVmin = 0, wVmax = 0;
  uint32_t wCaps = 0;
  uint32_t wMaxAxes = 0, wNumAxes = 0, wMaxButtons = 0;
  char szRegKey[32] = {};
  char szOEMVxD[260] = {};
};

struct JOYINFOEX {
  uint32_t dwSize = sizeof(JOYINFOEX);
  uint32_t dwFlags = 0;
  uint32_t dwXpos = 0, dwYpos = 0, dwZpos = 0, dwRpos = 0, dwUpos = 0, dwVpos = 0;
  uint32_t dwButtons = 0;
  uint32_t dwButtonNumber = 0;
  uint32_t dwPOV = 0;
  uint32_t dwReserved1 = 0, dwReserved2 = 0;
};
static_assert(sizeof(JOYINFOEX) == 52);

// The number of joystick slots (2), whether or not a device sits in them.
uint32_t joyGetNumDevs();
// JOYERR_PARMS for a bad id, null record or size other than sizeof(JOYCAPSA); JOYERR_UNPLUGGED for an
// empty slot.
uint32_t joyGetDevCaps(uint32_t id, JOYCAPSA* caps, uint32_t size);
// dwSize must be 52. Buttons as a bit mask (bit n = button n + 1), the number held, the point of view
// always centred (a hat or D-pad moves X and Y instead).
uint32_t joyGetPosEx(uint32_t id, JOYINFOEX* info);
// From the window's thread or any other: every period (10..1000 ms, a timer of the window: it follows
// the clock timers follow and waits, as timers do, until no posted message waits) the joystick's X and
// Y go to the window's thread as MM_JOYnMOVE (wParam the buttons 1-4, lParam x | y << 16), with changedOnly only
// when X or Y moved by more than the threshold since the last report; a change of the buttons posts
// MM_JOYnBUTTONDOWN or MM_JOYnBUTTONUP first. The capture ends with the window. JOYERR_NOCANDO when
// another live window holds the joystick, JOYERR_UNPLUGGED for an empty slot.
uint32_t joySetCapture(HWND window, uint32_t id, uint32_t periodMs, bool changedOnly);
// The movement (in position units) below which a changed-only capture reports nothing.
uint32_t joySetThreshold(uint32_t id, uint32_t threshold);

}  // namespace platform
