// Keyboard and mouse input: the key table, the key and button state as delivered, and the messages a
// backend's keys, buttons, motion and wheel turns become in the queues of the windows' threads.
#include "platform/Input.h"

#include <cstdlib>
#include <iterator>
#include <mutex>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Sync.h"
#include "platform/detail/Input.h"
#include "platform/detail/MessageQueue.h"

namespace platform {

namespace {

// Every key with a virtual-key code on the Japanese layout: SDL scancode, virtual key, set-1 scan
// code, extended. Where two keys give one virtual key, the first is the main one.
constexpr KeyCode kKeys[] = {
    {4, 'A', 0x1E, false},  {5, 'B', 0x30, false},  {6, 'C', 0x2E, false},  {7, 'D', 0x20, false},
    {8, 'E', 0x12, false},  {9, 'F', 0x21, false},  {10, 'G', 0x22, false}, {11, 'H', 0x23, false},
    {12, 'I', 0x17, false}, {13, 'J', 0x24, false}, {14, 'K', 0x25, false}, {15, 'L', 0x26, false},
    {16, 'M', 0x32, false}, {17, 'N', 0x31, false}, {18, 'O', 0x18, false}, {19, 'P', 0x19, false},
    {20, 'Q', 0x10, false}, {21, 'R', 0x13, false}, {22, 'S', 0x1F, false}, {23, 'T', 0x14, false},
    {24, 'U', 0x16, false}, {25, 'V', 0x2F, false}, {26, 'W', 0x11, false}, {27, 'X', 0x2D, false},
    {28, 'Y', 0x15, false}, {29, 'Z', 0x2C, false},
    {30, '1', 0x02, false}, {31, '2', 0x03, false}, {32, '3', 0x04, false}, {33, '4', 0x05, false},
    {34, '5', 0x06, false}, {35, '6', 0x07, false}, {36, '7', 0x08, false}, {37, '8', 0x09, false},
    {38, '9', 0x0A, false}, {39, '0', 0x0B, false},
    {40, VK_RETURN, 0x1C, false},       {41, VK_ESCAPE, 0x01, false},     {42, VK_BACK, 0x0E, false},
    {43, VK_TAB, 0x0F, false},          {44, VK_SPACE, 0x39, false},      {45, VK_OEM_MINUS, 0x0C, false},
    {46, VK_OEM_7, 0x0D, false},        {47, VK_OEM_3, 0x1A, false},      {48, VK_OEM_4, 0x1B, false},
    {49, VK_OEM_6, 0x2B, false},        {50, VK_OEM_6, 0x2B, false},      {51, VK_OEM_PLUS, 0x27, false},
    {52, VK_OEM_1, 0x28, false},        {53, VK_KANJI, 0x29, false},      {54, VK_OEM_COMMA, 0x33, false},
    {55, VK_OEM_PERIOD, 0x34, false},   {56, VK_OEM_2, 0x35, false},      {57, VK_CAPITAL, 0x3A, false},
    {58, VK_F1, 0x3B, false},           {59, VK_F1 + 1, 0x3C, false},     {60, VK_F1 + 2, 0x3D, false},
    {61, VK_F1 + 3, 0x3E, false},       {62, VK_F1 + 4, 0x3F, false},     {63, VK_F1 + 5, 0x40, false},
    {64, VK_F1 + 6, 0x41, false},       {65, VK_F1 + 7, 0x42, false},     {66, VK_F1 + 8, 0x43, false},
    {67, VK_F10, 0x44, false},          {68, VK_F1 + 10, 0x57, false},    {69, VK_F12, 0x58, false},
    {70, VK_SNAPSHOT, 0x37, true},      {71, VK_SCROLL, 0x46, false},     {72, VK_PAUSE, 0x45, false},
    {73, VK_INSERT, 0x52, true},        {74, VK_HOME, 0x47, true},        {75, VK_PRIOR, 0x49, true},
    {76, VK_DELETE, 0x53, true},        {77, VK_END, 0x4F, true},         {78, VK_NEXT, 0x51, true},
    {79, VK_RIGHT, 0x4D, true},         {80, VK_LEFT, 0x4B, true},        {81, VK_DOWN, 0x50, true},
    {82, VK_UP, 0x48, true},            {83, VK_NUMLOCK, 0x45, true},     {84, VK_DIVIDE, 0x35, true},
    {85, VK_MULTIPLY, 0x37, false},     {86, VK_SUBTRACT, 0x4A, false},   {87, VK_ADD, 0x4E, false},
    {89, VK_NUMPAD0 + 1, 0x4F, false},  {90, VK_NUMPAD0 + 2, 0x50, false}, {91, VK_NUMPAD0 + 3, 0x51, false},
    {92, VK_NUMPAD0 + 4, 0x4B, false},  {93, VK_NUMPAD0 + 5, 0x4C, false}, {94, VK_NUMPAD0 + 6, 0x4D, false},
    {95, VK_NUMPAD0 + 7, 0x47, false},  {96, VK_NUMPAD0 + 8, 0x48, false}, {97, VK_NUMPAD0 + 9, 0x49, false},
    {98, VK_NUMPAD0, 0x52, false},      {99, VK_DECIMAL, 0x53, false},    {100, VK_OEM_102, 0x56, false},
    {101, VK_APPS, 0x5D, true},         {133, VK_SEPARATOR, 0x7E, false}, {135, VK_OEM_102, 0x73, false},
    {136, VK_KANA, 0x70, false},        {137, VK_OEM_5, 0x7D, false},     {138, VK_CONVERT, 0x79, false},
    {139, VK_NONCONVERT, 0x7B, false},  {146, VK_KANA, 0x70, false},      {147, VK_KANA, 0x70, false},
    {148, VK_KANJI, 0x29, false},
    {224, VK_CONTROL, 0x1D, false},     {225, VK_SHIFT, 0x2A, false},     {226, VK_MENU, 0x38, false},
    {227, VK_LWIN, 0x5B, true},         {228, VK_CONTROL, 0x1D, true},    {229, VK_SHIFT, 0x36, false},
    {230, VK_MENU, 0x38, true},         {231, VK_RWIN, 0x5C, true},       {88, VK_RETURN, 0x1C, true},
};

// What the delivered input holds down, and the last press of a button (for double clicks).
struct InputState {
  // Guards all the fields below. It is not recursive, so the functions here release it before they
  // post a message or call one another.
  std::mutex lock;
  // Indexed by virtual-key code, mouse buttons included. Keys that share a code, such as the two
  // Shift keys, share one entry.
  bool keys[256] = {};
  // Null when no earlier press can pair with the next one. It is only compared, never used to
  // reach the window.
  HWND clickWindow = nullptr;
  uint8_t clickButton = 0;
  uint32_t clickTime = 0;
  POINT clickAt;
  bool composing = false;  // the input method is composing text for the focus window
};

// The local static is set up on first use, which the language makes safe when several threads
// arrive at once.
InputState& Input() {
  static InputState* state = new InputState;  // never destroyed: backends deliver until the end
  return *state;
}

// Lock held.
uintptr_t MouseKeys(const InputState& s) {
  uintptr_t keys = 0;
  if (s.keys[VK_LBUTTON]) keys |= MK_LBUTTON;
  if (s.keys[VK_RBUTTON]) keys |= MK_RBUTTON;
  if (s.keys[VK_MBUTTON]) keys |= MK_MBUTTON;
  if (s.keys[VK_SHIFT]) keys |= MK_SHIFT;
  if (s.keys[VK_CONTROL]) keys |= MK_CONTROL;
  return keys;
}

// Each coordinate is cut to 16 bits without sign extension, so a negative x cannot spill into y:
// (-1, 5) gives 0x0005FFFF. The receiver has to read each word as signed.
intptr_t PointParameter(POINT p) { return intptr_t(uint32_t(uint16_t(p.x)) | uint32_t(uint16_t(p.y)) << 16); }

void PostInput(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t kind) {
  ThreadId owner = GetWindowThreadProcessId(window, nullptr);
  // With no owning thread there is no queue to post to, and the input is dropped.
  if (owner != 0) detail::PostInputMessage(owner, window, message, wParam, lParam, kind);
}

// The window that gets a mouse event over `window`, with the point moved into its client area.
HWND MouseTarget(HWND window, POINT* client) {
  HWND capture = GetCapture();
  // The point is already relative to this window. The result is null when there is neither a
  // capture nor a window, which the callers test for.
  if (capture == nullptr || capture == window) return window;
  // Goes through screen coordinates, the one system both windows share.
  ClientToScreen(window, client);
  ScreenToClient(capture, client);
  return capture;
}

// The character of a key with or without Shift on the Japanese layout; 0 for none.
char16_t KeyCharacter(uint32_t key, bool shift, bool control) {
  if (key >= 'A' && key <= 'Z') {
    // Control takes precedence over Shift and gives the control codes 1 to 26: Control with C is
    // 3. The other keys ignore Control.
    if (control) return char16_t(key - 'A' + 1);
    return char16_t(shift ? key : key - 'A' + 'a');
  }
  // The digit is the index: Shift with 1 gives '!', and the leading null makes Shift with 0 give
  // no character.
  if (key >= '0' && key <= '9') return shift ? char16_t(u"\0!\"#$%&'()"[key - '0']) : char16_t(key);
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) return char16_t('0' + key - VK_NUMPAD0);
  switch (key) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return 0x0D;
    case VK_BACK: return 0x08;
    case VK_TAB: return 0x09;
    case VK_ESCAPE: return 0x1B;
    case VK_MULTIPLY: return u'*';
    case VK_ADD: return u'+';
    case VK_SUBTRACT: return u'-';
    case VK_DECIMAL: return u'.';
    case VK_DIVIDE: return u'/';
    case VK_OEM_MINUS: return shift ? u'=' : u'-';
    case VK_OEM_7: return shift ? u'~' : u'^';
    case VK_OEM_5: return shift ? u'|' : u'\\';
    case VK_OEM_3: return shift ? u'`' : u'@';
    case VK_OEM_4: return shift ? u'{' : u'[';
    case VK_OEM_PLUS: return shift ? u'+' : u';';
    case VK_OEM_1: return shift ? u'*' : u':';
    case VK_OEM_6: return shift ? u'}' : u']';
    case VK_OEM_COMMA: return shift ? u'<' : u',';
    case VK_OEM_PERIOD: return shift ? u'>' : u'.';
    case VK_OEM_2: return shift ? u'?' : u'/';
    case VK_OEM_102: return shift ? u'_' : u'\\';
  }
  return 0;
}

}  // namespace

const KeyCode* KeyCodeTable(uint32_t* count) {
  if (count != nullptr) *count = uint32_t(std::size(kKeys));
  return kKeys;
}

const KeyCode* KeyFromScancode(uint32_t scancode) {
  for (const KeyCode& key : kKeys) {
    if (key.scancode == scancode) return &key;
  }
  return nullptr;
}

// The first match wins, so the order of kKeys matters: the keypad's Return stands last in the
// table to let the main Return be found, and left Control stands before right Control.
const KeyCode* KeyFromVirtualKey(uint32_t virtualKey) {
  for (const KeyCode& key : kKeys) {
    if (key.virtualKey == virtualKey) return &key;
  }
  return nullptr;
}

bool TranslateMessage(const Message* message) {
  if (message == nullptr || message->window == nullptr) return false;
  if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return false;
  bool shift, control;
  {
    // Shift and Control are copied as they are now, at translation, not as they were when the key
    // message was queued. The lock is gone before the layout look-up and the post.
    InputState& s = Input();
    std::lock_guard<std::mutex> guard(s.lock);
    shift = s.keys[VK_SHIFT];
    control = s.keys[VK_CONTROL];
  }
  char16_t c = 0;
  // The cast keeps bits 16 to 23, the scan code, and drops the flags above them.
  const uint8_t scan = uint8_t(uint32_t(message->lParam) >> 16);
  // The layout look-up comes first, and the built-in Japanese table answers only when it declines.
  // Control is passed to the table alone.
  if (!detail::LayoutCharacter(uint32_t(message->wParam), scan, shift, &c)) c = KeyCharacter(uint32_t(message->wParam), shift, control);
  if (c == 0) return false;
  uint32_t charMessage = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  // The key's lParam goes along unchanged, so the character message carries the same scan code and
  // flags.
  return PostMessage(static_cast<HWND>(message->window), charMessage, c, message->lParam);
}

namespace detail {

void InputKey(const KeyCode& key, bool down, bool repeat) {
  HWND target = GetFocus();
  // Without a focus window the key is dropped before the held state is touched.
  if (target == nullptr) return;
  InputState& s = Input();
  uint32_t message;
  // Repeat count 1, scan code and extended flag: the Right arrow, scan code 0x4D and extended,
  // starts as 0x014D0001.
  uint32_t lParam = 1u | uint32_t(key.scan) << 16 | (key.extended ? KF_EXTENDED : 0u);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    bool& held = s.keys[key.virtualKey];
    // Must be read before the state is overwritten. A repeat reported by the backend also counts
    // as held, which covers a key whose first press was not recorded here.
    const bool before = held || (down && repeat);
    held = down;
    // Read after the update, so pressing Alt already counts as Alt held and releasing it does not.
    // The release still becomes WM_SYSKEYUP through the VK_MENU test below, but without
    // KF_ALTDOWN.
    const bool alt = s.keys[VK_MENU];
    // Alt with a key (and Alt itself, and F10) make the system's key messages, unless Control is held.
    const bool system = ((alt || key.virtualKey == VK_MENU) && !s.keys[VK_CONTROL]) || key.virtualKey == VK_F10;
    if (alt) lParam |= KF_ALTDOWN;
    if (down) {
      if (before) lParam |= KF_REPEAT;
      message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
    } else {
      // A released key was down before by definition, so both bits are set whatever the recorded
      // state was.
      lParam |= KF_REPEAT | KF_UP;
      message = system ? WM_SYSKEYUP : WM_KEYUP;
    }
  }
  PostInput(target, message, key.virtualKey, intptr_t(lParam), QS_KEY);
}

// The focus window when its text input is open: composed text goes nowhere else.
HWND TextTarget() {
  HWND focus = GetFocus();
  return focus != nullptr && ImmGetOpenStatus(ImmGetContext(focus)) ? focus : nullptr;
}

void InputComposing(bool composing) {
  HWND target = TextTarget();
  InputState& s = Input();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Repeated calls with the same value post nothing, so each start is matched by at most one
    // end. A start needs a target, but an end without one still clears the flag; otherwise the
    // state would stay at composing after the focus is lost.
    if (s.composing == composing || (composing && target == nullptr)) return;
    s.composing = composing;
  }
  if (target != nullptr) PostInput(target, composing ? WM_IME_STARTCOMPOSITION : WM_IME_ENDCOMPOSITION, 0, 0, QS_KEY);
}

// Delivers finished text to the focus window as WM_IME_CHAR messages, one for each code page 932
// character, then closes a composition that is under way.
void InputText(const char* utf8) {
  HWND target = TextTarget();
  if (target == nullptr || utf8 == nullptr) return;
  bool composing;
  {
    InputState& s = Input();
    std::lock_guard<std::mutex> guard(s.lock);
    composing = s.composing;
  }
  bool ascii = true;
  for (const char* p = utf8; *p != '\0'; ++p) ascii = ascii && uint8_t(*p) < 0x80;
  // Plain ASCII typed outside a composition is left to the key messages and TranslateMessage;
  // posting it here as well would enter it twice. A single non-ASCII character sends the whole
  // string this way.
  if (!composing && ascii) return;
  // Characters without a code page 932 form come as '?', as the desktop's conversion gives them.
  const std::string ansi = Utf8ToAnsi(utf8);
  for (size_t i = 0; i < ansi.size(); ++i) {
    uint32_t code = uint8_t(ansi[i]);
    // A two-byte character travels as one code with the lead byte high: 0x82 0xA0 becomes 0x82A0.
    // The trail byte is consumed here so that it is not taken for a character of its own; a lead
    // byte at the very end goes out alone.
    if (IsDBCSLeadByte(uint8_t(code)) && i + 1 < ansi.size()) code = code << 8 | uint8_t(ansi[++i]);
    PostInput(target, WM_IME_CHAR, code, 1, QS_KEY);
  }
  // Comes after the characters so that they are queued ahead of the end message. It takes the lock
  // itself, which is why the flag was copied above.
  if (composing) InputComposing(false);
}

// Answers from the input delivered so far, as InputKey and InputMouseButton recorded it, not from
// the device.
bool InputKeyHeld(uint8_t virtualKey) {
  InputState& s = Input();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.keys[virtualKey];
}

// Clears the state silently: no window gets release messages for the keys that were held. Dropping
// the click as well keeps the next press from completing a double click begun earlier.
void InputKeysForgotten() {
  InputState& s = Input();
  std::lock_guard<std::mutex> guard(s.lock);
  for (bool& key : s.keys) key = false;
  s.clickWindow = nullptr;
}

void InputMouseMove(HWND window, POINT client) {
  // The point is this function's own copy, so MouseTarget may move it into the capture window's
  // client area.
  HWND target = MouseTarget(window, &client);
  if (target == nullptr) return;
  uintptr_t keys;
  {
    InputState& s = Input();
    std::lock_guard<std::mutex> guard(s.lock);
    keys = MouseKeys(s);
  }
  PostInput(target, WM_MOUSEMOVE, keys, PointParameter(client), QS_MOUSEMOVE);
}

void InputMouseButton(HWND window, uint8_t button, bool down, POINT client) {
  uint32_t base;
  // Each button's press, release and double click have consecutive numbers, 0x0201 to 0x0203 for
  // the left one, so base + 1 and base + 2 below give the other two. Other buttons leave before
  // any state changes.
  switch (button) {
    case VK_LBUTTON: base = WM_LBUTTONDOWN; break;
    case VK_RBUTTON: base = WM_RBUTTONDOWN; break;
    case VK_MBUTTON: base = WM_MBUTTONDOWN; break;
    default: return;
  }
  HWND target = MouseTarget(window, &client);
  if (target == nullptr) return;
  // Asked of the target, not of the window under the pointer, because with a capture the target's
  // class decides.
  const bool doubleClicks = (GetClassLong(target, GCL_STYLE) & CS_DBLCLKS) != 0;
  uint32_t message = down ? base : base + 1;
  uintptr_t keys;
  {
    InputState& s = Input();
    std::lock_guard<std::mutex> guard(s.lock);
    // Recorded before the flags are built: a press message includes its own button among those
    // held, and a release message does not.
    s.keys[button] = down;
    keys = MouseKeys(s);
    if (down) {
      const uint32_t now = GetTickCount();
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
      // 32 ms. The point may be off by at most 2 on each axis. Both points are in client
      // coordinates, comparable only because the window is the same.
      const bool second = doubleClicks && s.clickWindow == target && s.clickButton == button &&
                          now - s.clickTime <= kDoubleClickMs &&
                          std::abs(client.x - s.clickAt.x) <= kDoubleClickDistance / 2 &&
                          std::abs(client.y - s.clickAt.y) <= kDoubleClickDistance / 2;
      if (second) {
        message = base + 2;
        s.clickWindow = nullptr;  // a third press starts a new click
      } else {
        // A press that is too late, too far off or on another button or window becomes the first
        // half of a possible new double click.
        s.clickWindow = target;
        s.clickButton = button;
        s.clickTime = now;
        s.clickAt = client;
      }
    }
  }
  PostInput(target, message, keys, PointParameter(client), QS_MOUSEBUTTON);
}

void InputMouseWheel(HWND window, int32_t delta, POINT client) {
  HWND target = MouseTarget(window, &client);
  if (target == nullptr) return;
  // The wheel message carries screen coordinates, unlike the other mouse messages. The conversion
  // starts from the target because the point is by now relative to it.
  POINT screen = client;
  ClientToScreen(target, &screen);
  uintptr_t keys;
  {
    InputState& s = Input();
    std::lock_guard<std::mutex> guard(s.lock);
    keys = MouseKeys(s);
  }
  // The delta is cut to a signed 16-bit word for the high half: -120 with the left button held
  // gives 0xFF880001. A delta beyond 16 bits would lose its upper part.
  const uintptr_t wParam = uintptr_t(uint32_t(uint16_t(int16_t(delta))) << 16 | uint32_t(keys));
  PostInput(target, WM_MOUSEWHEEL, wParam, PointParameter(screen), QS_MOUSEBUTTON);
}

}  // namespace detail

}  // namespace platform
