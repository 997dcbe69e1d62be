/*
 * Checks keyboard, text, mouse and joystick input from the point where it is injected to the
 * messages a window receives. The key table is tested directly; the other tests share a fixture
 * that owns a focused window and runs on the fake clock. Their usual course is to inject events,
 * drain the queue and compare the messages, or to advance the clock where time matters, as for
 * double clicks and joystick polling. Keys held, key layout, open text input and plugged joysticks
 * are state that carries over, so tests and teardown put them back.
 */
#include "platform/Input.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/Font.h"
#include "platform/Sync.h"
#include "platform/detail/Input.h"
#include "platform/headless/Headless.h"
#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;

TEST(KeyTable, ScancodesGiveTheVirtualKeysOfTheJapaneseLayout) {
  // The first column is the place of the key, the others what the table must give for it. Two keys
  // can share a scan code and differ just in the extended flag: Return (40) and the keypad's Enter
  // (88) are both 0x1C, and the keypad's 0 (98) and Insert (73) are both 0x52.
  const struct {
    uint32_t scancode;
    uint32_t virtualKey;
    uint32_t scan;
    bool extended;
  } rows[] = {
      {4, 'A', 0x1E, false},        {29, 'Z', 0x2C, false},        {30, '1', 0x02, false},
      {39, '0', 0x0B, false},       {58, 0x70, 0x3B, false},       {69, 0x7B, 0x58, false},
      {80, 0x25, 0x4B, true},       {82, 0x26, 0x48, true},        {79, 0x27, 0x4D, true},
      {81, 0x28, 0x50, true},       {40, 0x0D, 0x1C, false},       {88, 0x0D, 0x1C, true},
      {41, 0x1B, 0x01, false},      {44, 0x20, 0x39, false},       {42, 0x08, 0x0E, false},
      {43, 0x09, 0x0F, false},      {225, 0x10, 0x2A, false},      {229, 0x10, 0x36, false},
      {224, 0x11, 0x1D, false},     {228, 0x11, 0x1D, true},       {226, 0x12, 0x38, false},
      {230, 0x12, 0x38, true},      {98, 0x60, 0x52, false},       {97, 0x69, 0x49, false},
      {85, 0x6A, 0x37, false},      {87, 0x6B, 0x4E, false},       {86, 0x6D, 0x4A, false},
      {99, 0x6E, 0x53, false},      {84, 0x6F, 0x35, true},        {73, 0x2D, 0x52, true},
      {76, 0x2E, 0x53, true},       {74, 0x24, 0x47, true},        {77, 0x23, 0x4F, true},
      {75, 0x21, 0x49, true},       {78, 0x22, 0x51, true},        {136, 0x15, 0x70, false},
      {53, 0x19, 0x29, false},      {138, 0x1C, 0x79, false},      {139, 0x1D, 0x7B, false},
      {45, 0xBD, 0x0C, false},      {46, 0xDE, 0x0D, false},       {137, 0xDC, 0x7D, false},
      {47, 0xC0, 0x1A, false},      {48, 0xDB, 0x1B, false},       {51, 0xBB, 0x27, false},
      {52, 0xBA, 0x28, false},      {49, 0xDD, 0x2B, false},       {54, 0xBC, 0x33, false},
      {55, 0xBE, 0x34, false},      {56, 0xBF, 0x35, false},       {135, 0xE2, 0x73, false},
  };
  for (const auto& row : rows) {
    const KeyCode* key = KeyFromScancode(row.scancode);
    ASSERT_NE(key, nullptr) << row.scancode;
    EXPECT_EQ(key->virtualKey, row.virtualKey) << row.scancode;
    EXPECT_EQ(key->scan, row.scan) << row.scancode;
    EXPECT_EQ(key->extended, row.extended) << row.scancode;
  }
  // Every letter and F key is there, each scancode once; a virtual key finds its main place.
  uint32_t count = 0;
  const KeyCode* table = KeyCodeTable(&count);
  std::set<uint32_t> scancodes;
  // insert().second is false for a scancode already in the set, so a duplicate row in the table is
  // named by its number.
  for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(scancodes.insert(table[i].scancode).second) << table[i].scancode;
  for (uint32_t vk = 'A'; vk <= 'Z'; ++vk) EXPECT_NE(KeyFromVirtualKey(vk), nullptr) << vk;
  for (uint32_t vk = 0x70; vk <= 0x7B; ++vk) EXPECT_NE(KeyFromVirtualKey(vk), nullptr) << vk;
  // Return has two places, 40 and 88, and Shift has 225 and 229; the lookup by virtual key must
  // settle on the first of each pair.
  EXPECT_EQ(KeyFromVirtualKey(VK_RETURN)->scancode, 40);
  EXPECT_EQ(KeyFromVirtualKey(VK_SHIFT)->scancode, 225);
  EXPECT_EQ(KeyFromScancode(0), nullptr);
}

LRESULT PlainProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

const char* InputClass(bool doubleClicks) {
  // Both classes are registered on the first call, whichever one is asked for, and the static
  // keeps later calls from registering the names again.
  static const bool registered = [] {
    WNDCLASSA c;
    c.lpfnWndProc = PlainProc;
    c.lpszClassName = "HalvetInputTest";
    EXPECT_NE(RegisterClass(&c), 0);
    // The same structure is registered a second time with a new name and CS_DBLCLKS, so the two
    // classes differ in nothing but double clicks.
    c.style = CS_DBLCLKS;
    c.lpszClassName = "HalvetInputTestClicks";
    EXPECT_NE(RegisterClass(&c), 0);
    return true;
  }();
  (void)registered;
  return doubleClicks ? "HalvetInputTestClicks" : "HalvetInputTest";
}

// A focused window on the test thread, taken down with the test; the fake clock runs meanwhile.
class Input : public testsupport::FakeClockTest {
 protected:
  // The fake clock starts before the window exists. Creating and focusing the window can queue
  // messages of their own, and the drain keeps them out of what a test counts.
  void SetUp() override {
    FakeClockTest::SetUp();
    window = Make(false);
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    Drain();
  }
  // Both joystick slots are emptied whichever the test used, because the joystick test begins by
  // expecting slot 0 to be unplugged. The last drain clears what the cleanup itself queued, while
  // the fake clock still runs.
  void TearDown() override {
    for (HWND w : made) DestroyWindow(w);
    headless::InjectKeyboardFocusLoss();
    headless::RemoveJoystick(0);
    headless::RemoveJoystick(1);
    Drain();
    FakeClockTest::TearDown();
  }
  HWND Make(bool doubleClicks) {
    HWND w = CreateWindowEx(0, InputClass(doubleClicks), "input", WS_CAPTION | WS_VISIBLE, 50, 40, 320, 240,
                            nullptr, nullptr, nullptr, nullptr);
    // Recorded at once, so that the window is destroyed in TearDown even if the test stops early
    // at a failed ASSERT.
    made.push_back(w);
    return w;
  }
  // The input and posted messages waiting now, in queue order (paint and timers left out).
  static std::vector<Message> Drain() {
    std::vector<Message> out;
    Message m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      // A window that needs painting keeps offering WM_PAINT until its procedure has handled it,
      // so dropping the message undispatched could keep this loop from ending. Timers are
      // dispatched for the work they do.
      if (m.message == WM_PAINT || m.message == WM_TIMER) {
        DispatchMessage(&m);
        continue;
      }
      // System messages are recorded and also dispatched, so default handling still takes place;
      // those from WM_USER up are just recorded. TranslateMessage is not called here, so a key
      // press yields no WM_CHAR unless a test translates it itself.
      if (m.message < WM_USER) DispatchMessage(&m);
      out.push_back(m);
    }
    return out;
  }
  // Keeps the messages whose number lies from low to high, both included, in queue order. Callers
  // rely on the numbering: WM_LBUTTONDOWN to WM_LBUTTONDBLCLK, for example, also takes in
  // WM_LBUTTONUP.
  static std::vector<Message> Only(const std::vector<Message>& all, uint32_t low, uint32_t high) {
    std::vector<Message> out;
    for (const Message& m : all) {
      if (m.message >= low && m.message <= high) out.push_back(m);
    }
    return out;
  }
  HWND window = nullptr;
  // Windows that TearDown destroys. A test that has destroyed its windows itself can clear the
  // list.
  std::vector<HWND> made;
};

TEST_F(Input, KeysCarryRepeatsScanCodesAltAndTransitions) {
  headless::InjectKey('A', true);
  headless::InjectKey('A', true);  // the desktop's auto-repeat
  headless::InjectKey('A', false);
  headless::InjectKey(VK_UP, true);
  headless::InjectKey(VK_UP, false);
  headless::InjectKey(VK_MENU, true);
  headless::InjectKey('X', true);
  headless::InjectKey('X', false);
  headless::InjectKey(VK_MENU, false);
  // In lParam the low word is the repeat count, the next byte the scan code, bit 24 the extended
  // flag, bit 29 Alt held, bit 30 the key was already down, bit 31 a release. So 0xC1480001 is a
  // release of the extended key 0x48, and 0xE02D0001 a release of 0x2D with Alt held. Alt's own
  // release lacks bit 29, since Alt is up by then.
  const struct {
    uint32_t message;
    WPARAM key;
    uint32_t lParam;
  } expected[] = {
      {WM_KEYDOWN, 'A', 0x001E0001},    {WM_KEYDOWN, 'A', 0x401E0001},    {WM_KEYUP, 'A', 0xC01E0001},
      {WM_KEYDOWN, VK_UP, 0x01480001},  {WM_KEYUP, VK_UP, 0xC1480001},    {WM_SYSKEYDOWN, VK_MENU, 0x20380001},
      {WM_SYSKEYDOWN, 'X', 0x202D0001}, {WM_SYSKEYUP, 'X', 0xE02D0001},   {WM_SYSKEYUP, VK_MENU, 0xC0380001},
  };
  std::vector<Message> got = Only(Drain(), WM_KEYDOWN, WM_SYSKEYUP);
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].message, expected[i].message) << i;
    EXPECT_EQ(got[i].window, window) << i;
    EXPECT_EQ(got[i].wParam, expected[i].key) << i;
    // Compared as 32 bits, so the upper half of a wider LPARAM, and how bit 31 was extended into
    // it, plays no part.
    EXPECT_EQ(uint32_t(got[i].lParam), expected[i].lParam) << std::hex << got[i].lParam << " at " << i;
  }
}

TEST_F(Input, TranslateMessageGivesTheCharacterOfAPress) {
  // The characters are those of the Japanese layout, in force when no keymap is set: VK_OEM_3
  // types '@', and VK_OEM_1 with Shift types '*'.
  const struct {
    uint8_t key;
    bool shift;
    uint32_t character;  // 0: none
  } rows[] = {
      {'A', false, 'a'},  {'A', true, 'A'},         {'1', true, '!'},       {'0', false, '0'},
      {VK_RETURN, false, 0x0D}, {VK_BACK, false, 0x08}, {VK_ESCAPE, false, 0x1B}, {VK_SPACE, false, ' '},
      {VK_OEM_3, false, '@'}, {VK_OEM_1, true, '*'},  {VK_OEM_102, true, '_'}, {VK_F1, false, 0},
      {VK_LEFT, false, 0},
  };
  for (const auto& row : rows) {
    if (row.shift) headless::InjectKey(VK_SHIFT, true);
    headless::InjectKey(row.key, true);
    std::vector<Message> keys = Only(Drain(), WM_KEYDOWN, WM_KEYDOWN);
    ASSERT_FALSE(keys.empty());
    // With Shift there are two presses in the list, Shift's own and then the key's, so the last
    // one is the key under test.
    const Message press = keys.back();
    EXPECT_EQ(TranslateMessage(&press), row.character != 0) << int(row.key);
    // The character is posted to the queue rather than returned, so it takes a second drain to see
    // it.
    std::vector<Message> chars = Only(Drain(), WM_CHAR, WM_CHAR);
    if (row.character == 0) {
      EXPECT_TRUE(chars.empty()) << int(row.key);
    } else {
      ASSERT_EQ(chars.size(), 1u) << int(row.key);
      EXPECT_EQ(chars[0].wParam, row.character) << int(row.key);
      EXPECT_EQ(chars[0].lParam, press.lParam);
    }
    // The key goes up before Shift and the queue is emptied, so the next row starts with nothing
    // held; a key still down would count as a repeat.
    headless::InjectKey(row.key, false);
    if (row.shift) headless::InjectKey(VK_SHIFT, false);
    Drain();
  }
}

// The composition messages waiting now, as (message, wParam).
std::vector<std::pair<uint32_t, uintptr_t>> Composition(const std::vector<Message>& all) {
  // A range filter would not do here: WM_IME_CHAR (0x286) lies far above the start and end
  // messages (0x10D and 0x10E), with the mouse messages in between.
  std::vector<std::pair<uint32_t, uintptr_t>> out;
  for (const Message& m : all)
    if (m.message == WM_IME_STARTCOMPOSITION || m.message == WM_IME_ENDCOMPOSITION || m.message == WM_IME_CHAR)
      out.emplace_back(m.message, m.wParam);
  return out;
}

TEST_F(Input, ComposedTextComesAsCodePageCharactersWhileTextInputIsOpen) {
  using Messages = std::vector<std::pair<uint32_t, uintptr_t>>;
  HIMC context = ImmGetContext(window);
  ASSERT_NE(context, nullptr);
  // Closed: the input method's text goes nowhere.
  headless::InjectComposing(true);
  headless::InjectText("\xE3\x81\x8B");
  EXPECT_EQ(Composition(Drain()), Messages{});
  ASSERT_TRUE(ImmSetOpenStatus(context, true));
  EXPECT_TRUE(headless::TextInputOpen());

  // The composition window at a client point, one line of the font tall.
  LOGFONTA font{};
  // A negative height asks for characters 20 pixels tall, which sets the height of the area
  // checked below.
  font.lfHeight = -20;
  ASSERT_TRUE(ImmSetCompositionFont(context, &font));
  COMPOSITIONFORM form;
  form.dwStyle = CFS_POINT;
  form.ptCurrentPos = POINT{12, 34};
  ASSERT_TRUE(ImmSetCompositionWindow(context, &form));
  const RECT area = headless::TextInputArea();
  // The area starts at the composition point and is one pixel wide, 12 to 13; its height is the
  // font's, so the bottom is 34 + 20 = 54.
  EXPECT_EQ(area.left, 12);
  EXPECT_EQ(area.top, 34);
  EXPECT_EQ(area.right, 13);
  EXPECT_EQ(area.bottom, 54);
  COMPOSITIONFORM back;
  ASSERT_TRUE(ImmGetCompositionWindow(context, &back));
  EXPECT_EQ(back.ptCurrentPos.y, 34);

  // Text goes in as UTF-8 and comes out one message a character, a two-byte character as a single
  // value with its lead byte high, such as 0x82A9. Repeated signals add nothing: {1, 1, -1} gives
  // one start, and the text itself closes the composition; {1, 0, 0} gives one start and one end.
  const struct {
    const char* name;
    std::vector<int> steps;  // 1 composing, 0 not, -1 the text
    const char* text;
    Messages expected;
  } cases[] = {
      // Typed ASCII came as WM_CHAR from its keys already.
      {"ASCII outside a composition", {-1}, "a", {}},
      // "か" and "a" committed: each in the code page, then the end.
      {"committed", {1, 1, -1}, "\xE3\x81\x8B" "a",
       {{WM_IME_STARTCOMPOSITION, 0}, {WM_IME_CHAR, 0x82A9}, {WM_IME_CHAR, 'a'}, {WM_IME_ENDCOMPOSITION, 0}}},
      // Half-width katakana is one byte; a character the code page lacks becomes '?'.
      {"beyond ASCII outside a composition", {-1}, "\xEF\xBD\xB1\xE2\x82\xAC", {{WM_IME_CHAR, 0xB1}, {WM_IME_CHAR, '?'}}},
      {"cancelled", {1, 0, 0}, "", {{WM_IME_STARTCOMPOSITION, 0}, {WM_IME_ENDCOMPOSITION, 0}}},
  };
  for (const auto& c : cases) {
    for (int step : c.steps) step < 0 ? headless::InjectText(c.text) : headless::InjectComposing(step == 1);
    EXPECT_EQ(Composition(Drain()), c.expected) << c.name;
  }
  // Taken away from the window: closed for it.
  ImmAssociateContext(window, nullptr);
  // The context is still open, but it no longer belongs to the window, so the text must go
  // nowhere.
  headless::InjectText("\xE3\x81\x8B");
  EXPECT_EQ(Composition(Drain()), Messages{});
  // Put back first and then closed, so that the window has its context again and text input does
  // not stay open after the test.
  ImmAssociateContext(window, context);
  ImmSetOpenStatus(context, false);
}

// Keymaps as the desktop gives them: what each key place types without modifiers (SDL keycodes, the
// character for character keys), on the US pattern unless a layout changes the place.
int32_t UsKeymap(uint32_t place) {
  // The characters stand in the order of places 30 to 56, so inserting or dropping one shifts
  // those after it. Place 47 is index 17, '['.
  static constexpr char kRow[] = "1234567890\r\x1B\b\t -=[]\\#;'`,./";
  if (place >= 4 && place <= 29) return int32_t('a' + place - 4);
  if (place >= 30 && place <= 56) return uint8_t(kRow[place - 30]);
  // Zero means that the place types no character.
  return place == 100 ? '\\' : 0;
}
// Lists just the places that differ from the US pattern; the rest fall through to it. Values above
// 0x7F are character codes of accented letters and signs.
int32_t GermanKeymap(uint32_t place) {
  switch (place) {
    case 28: return 'z';
    case 29: return 'y';
    case 45: return 0xDF;  // sharp s
    case 46: return 0xB4;  // acute accent
    case 47: return 0xFC;  // u umlaut
    case 48: return '+';
    case 51: return 0xF6;
    case 52: return 0xE4;
    case 53: return '^';
    case 56: return '-';
    case 100: return '<';
  }
  return UsKeymap(place);
}
// Places 30 and 31 give '&' and an accented letter instead of digits, which lets the test tell a
// digit key's code from the character it types.
int32_t FrenchKeymap(uint32_t place) {
  switch (place) {
    case 4: return 'q';
    case 20: return 'a';
    case 26: return 'z';
    case 29: return 'w';
    case 16: return ',';
    case 30: return '&';
    case 31: return 0xE9;  // e acute
    case 51: return 'm';
    case 54: return ';';
  }
  return UsKeymap(place);
}
int32_t JapaneseKeymap(uint32_t place) {
  switch (place) {
    case 46: return '^';
    case 47: return '@';
    case 48: return '[';
    case 51: return ';';
    case 52: return ':';
  }
  return UsKeymap(place);
}

TEST_F(Input, KeysFollowTheDesktopsKeymapWithTheScanCodesOfTheirPlaces) {
  // A null keymap stands for the built-in key table, and its row expects the Japanese code and
  // characters for place 51.
  const struct {
    detail::KeymapFunction keymap;
    uint32_t place;
    uint32_t virtualKey;
    uint32_t plain, shifted;  // WM_CHAR without and with Shift (0: none)
  } rows[] = {
      // US: letters and digits by themselves, the keys beside them by the OEM code of their character.
      {UsKeymap, 4, 'A', 'a', 'A'},           {UsKeymap, 31, '2', '2', '@'},
      {UsKeymap, 47, VK_OEM_4, '[', '{'},     {UsKeymap, 51, VK_OEM_1, ';', ':'},
      {UsKeymap, 52, VK_OEM_7, '\'', '"'},    {UsKeymap, 53, VK_OEM_3, '`', '~'},
      {UsKeymap, 46, VK_OEM_PLUS, '=', '+'},  {UsKeymap, 100, VK_OEM_5, '\\', '|'},
      // German: Z and Y trade places, '+' and '-' keep their codes where they moved, a letter with an
      // accent keeps the code of its place and types nothing of its own; off the US pattern, what
      // Shift types on the keys beside the letters is not known, and nothing is typed.
      {GermanKeymap, 28, 'Z', 'z', 'Z'},      {GermanKeymap, 29, 'Y', 'y', 'Y'},
      {GermanKeymap, 48, VK_OEM_PLUS, '+', 0}, {GermanKeymap, 56, VK_OEM_MINUS, '-', 0},
      {GermanKeymap, 31, '2', '2', 0},
      {GermanKeymap, 47, VK_OEM_4, 0, 0},     {GermanKeymap, 100, VK_OEM_102, '<', 0},
      // French: A, Q, W, Z and M move; the digit row keeps its digits, typing the keymap's signs.
      {FrenchKeymap, 20, 'A', 'a', 'A'},      {FrenchKeymap, 4, 'Q', 'q', 'Q'},
      {FrenchKeymap, 51, 'M', 'm', 'M'},      {FrenchKeymap, 16, VK_OEM_COMMA, ',', 0},
      {FrenchKeymap, 30, '1', '&', 0},        {FrenchKeymap, 31, '2', 0, 0},
      // Japanese: the key table's codes and characters.
      {JapaneseKeymap, 47, VK_OEM_3, '@', '`'}, {JapaneseKeymap, 52, VK_OEM_1, ':', '*'},
      {JapaneseKeymap, 31, '2', '2', '"'},    {nullptr, 51, VK_OEM_PLUS, ';', '+'},
  };
  for (const auto& row : rows) {
    detail::SetKeyLayout(row.keymap);
    for (const bool shift : {false, true}) {
      const uint32_t expected = shift ? row.shifted : row.plain;
      if (shift) headless::InjectKey(VK_SHIFT, true);
      KeyCode key;
      // The key is looked up by its place and sent as a KeyCode, because the same virtual key can
      // sit in different places from one layout to the next.
      ASSERT_TRUE(detail::LayoutKey(row.place, &key)) << row.place;
      detail::InputKey(key, true, false);
      std::vector<Message> keys = Only(Drain(), WM_KEYDOWN, WM_KEYDOWN);
      ASSERT_FALSE(keys.empty()) << row.place;
      const Message press = keys.back();
      EXPECT_EQ(press.wParam, row.virtualKey) << row.place;
      // The scan code stays with the place while the virtual key follows the layout: French place
      // 4 is 'Q' but carries 0x1E, which is the scan code of 'A' in the key table.
      EXPECT_EQ(uint32_t(press.lParam) >> 16 & 0xFF, KeyFromScancode(row.place)->scan) << row.place;
      EXPECT_EQ(TranslateMessage(&press), expected != 0) << row.place << " shift " << shift;
      std::vector<Message> chars = Only(Drain(), WM_CHAR, WM_CHAR);
      // Zero in the row asks for no WM_CHAR at all, not for one that carries zero.
      ASSERT_EQ(chars.size(), expected != 0 ? 1u : 0u) << row.place << " shift " << shift;
      if (expected != 0) {
        EXPECT_EQ(chars[0].wParam, expected) << row.place << " shift " << shift;
      }
      detail::InputKey(key, false, false);
      if (shift) headless::InjectKey(VK_SHIFT, false);
      Drain();
    }
  }
  // The layout is not part of the window, so it would stay set for the tests that follow.
  detail::SetKeyLayout(nullptr);
}

TEST_F(Input, InputWaitsBehindPostedMessagesAndWakesWaitsForItsKind) {
  headless::InjectKey('Q', true);
  // Posted after the key was injected, yet it must be read before it.
  PostMessage(window, WM_USER + 1, 0, 0);
  std::vector<Message> got = Drain();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_USER + 1);
  EXPECT_EQ(got[1].message, WM_KEYDOWN);

  // With no handles and a timeout of zero the call is a plain poll: WAIT_TIMEOUT means nothing of
  // the asked kind is waiting, and WAIT_OBJECT_0, zero handles counted, means there is input.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_KEY), WAIT_TIMEOUT);
  headless::InjectKey('Q', false);
  // The waiting key release must not satisfy a wait for the mouse. The polls do not take it from
  // the queue, so the next one still finds it.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_MOUSE), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_KEY), WAIT_OBJECT_0);
  Drain();
  headless::InjectMouseButton(window, VK_LBUTTON, true, 5, 5);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_KEY), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_MOUSE), WAIT_OBJECT_0);
  headless::InjectMouseButton(window, VK_LBUTTON, false, 5, 5);
  // The input of a window goes with it.
  headless::InjectKey('Q', true);
  DestroyWindow(window);
  // The window is already gone, so TearDown must not destroy it again.
  made.clear();
  // The range runs from the first key message to the wheel, so it covers the key and the mouse
  // release at once.
  EXPECT_TRUE(Only(Drain(), WM_KEYDOWN, WM_MOUSEWHEEL).empty());
}

TEST_F(Input, MouseMessagesCarryPositionsButtonsDoubleClicksAndWheelTurns) {
  headless::InjectMouseMove(window, -3, 7);
  headless::InjectMouseMove(window, 12, -20);  // a move still waiting is replaced
  headless::InjectKey(VK_SHIFT, true);
  headless::InjectMouseButton(window, VK_RBUTTON, true, 12, 20);
  headless::InjectKey(VK_SHIFT, false);
  headless::InjectMouseButton(window, VK_RBUTTON, false, 12, 20);
  headless::InjectMouseButton(window, VK_LBUTTON, true, 30, 40);
  headless::InjectMouseButton(window, VK_LBUTTON, true, 30, 40);  // no double clicks for this class
  headless::InjectMouseButton(window, VK_LBUTTON, false, 30, 40);
  headless::InjectMouseWheel(window, 1, 30, 40);
  headless::InjectMouseWheel(window, -2, 30, 40);
  std::vector<Message> got = Only(Drain(), WM_MOUSEMOVE, WM_MOUSEWHEEL);
  // The two moves count as one, then come two messages of the right button, three of the left and
  // two wheel turns. Shift's own key messages fall outside the range.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  // Positions are signed 16 bit halves, x low and y high. Without the cast, -20 would read as
  // 65516.
  EXPECT_EQ(int16_t(got[0].lParam & 0xFFFF), 12);
  EXPECT_EQ(int16_t((got[0].lParam >> 16) & 0xFFFF), -20);
  EXPECT_EQ(got[1].message, WM_RBUTTONDOWN);
  // The buttons and modifiers are those at the moment of the event: Shift was held for the press
  // and let go before the release, whose wParam is therefore zero.
  EXPECT_EQ(got[1].wParam, MK_RBUTTON | MK_SHIFT);
  EXPECT_EQ(got[2].message, WM_RBUTTONUP);
  EXPECT_EQ(got[2].wParam, 0u);
  EXPECT_EQ(got[3].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[3].wParam, MK_LBUTTON);
  EXPECT_EQ(int16_t(got[3].lParam & 0xFFFF), 30);
  EXPECT_EQ(int16_t(got[3].lParam >> 16), 40);
  EXPECT_EQ(got[4].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[5].message, WM_LBUTTONUP);
  EXPECT_EQ(got[6].message, WM_MOUSEWHEEL);
  // One notch is 120 in the high word, so a turn of -2 gives -240.
  EXPECT_EQ(int16_t(got[6].wParam >> 16), 120);
  // The low 32 bits read as a signed number must have the sign of the turn as well, for programs
  // that test wParam without splitting it.
  EXPECT_GE(int32_t(uint32_t(got[6].wParam)), 0);
  EXPECT_EQ(int16_t(got[7].wParam >> 16), -240);
  EXPECT_LT(int32_t(uint32_t(got[7].wParam)), 0);
  // Wheel messages give a screen position, unlike the button messages above, so the client point
  // is converted before comparing.
  POINT screen{30, 40};
  ClientToScreen(window, &screen);
  EXPECT_EQ(int16_t(got[7].lParam & 0xFFFF), screen.x) << "the wheel's point is on the screen";
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, screen.x);
  EXPECT_EQ(cursor.y, screen.y);

  HWND clicks = Make(true);
  // Each row waits, then clicks at x. The second click comes 100 ms later and one pixel off, so it
  // is a double click; that uses up the pair, and the third is a plain press again. The fourth
  // comes too late after 600 ms, the fifth is 19 pixels away, and the sixth, close in time and
  // place to the fifth, is a double click.
  const struct {
    uint32_t advanceMs;
    int32_t x;
    uint32_t message;
  } presses[] = {
      {0, 10, WM_LBUTTONDOWN},  {100, 11, WM_LBUTTONDBLCLK}, {100, 11, WM_LBUTTONDOWN},
      {600, 11, WM_LBUTTONDOWN}, {100, 30, WM_LBUTTONDOWN},   {100, 30, WM_LBUTTONDBLCLK},
  };
  for (const auto& p : presses) {
    AdvanceFakeClock(p.advanceMs);
    headless::InjectMouseButton(clicks, VK_LBUTTON, true, p.x, 10);
    headless::InjectMouseButton(clicks, VK_LBUTTON, false, p.x, 10);
    // The range also holds the release, so each click must give exactly two messages.
    std::vector<Message> buttons = Only(Drain(), WM_LBUTTONDOWN, WM_LBUTTONDBLCLK);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].message, p.message) << p.advanceMs << " " << p.x;
    EXPECT_EQ(buttons[1].message, WM_LBUTTONUP);
  }

  // A window holding the capture gets the mouse in its own coordinates.
  SetCapture(clicks);
  headless::InjectMouseButton(window, VK_LBUTTON, true, 0, 0);
  headless::InjectMouseButton(window, VK_LBUTTON, false, 0, 0);
  // Released before the messages are read, and they still arrive at the capturing window: the
  // receiver is settled when the input comes in, not when it is taken out.
  ReleaseCapture();
  got = Only(Drain(), WM_LBUTTONDOWN, WM_LBUTTONUP);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].window, clicks);
  POINT origin{0, 0}, other{0, 0};
  ClientToScreen(window, &origin);
  ClientToScreen(clicks, &other);
  // The click at (0, 0) of one window is expected at the distance between the two client origins
  // in the other.
  EXPECT_EQ(int16_t(got[0].lParam & 0xFFFF), origin.x - other.x);
}

// Takes the next joystick message: the capture's timer, due now, posts them when it is dispatched.
bool NextJoystickMessage(Message* out) {
  // Takes a single message and leaves later ones queued, so a test can check a button message and
  // the move behind it in turn. Other messages are dispatched on the way, and false means that the
  // queue ran empty.
  Message m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message >= MM_JOY1MOVE && m.message <= MM_JOY2BUTTONUP) {
      *out = m;
      return true;
    }
    DispatchMessage(&m);
  }
  return false;
}

TEST_F(Input, JoysticksReportCapsPositionsAndCapturedMessages) {
  EXPECT_EQ(joyGetNumDevs(), 2u);
  JOYCAPSA caps;
  // Nothing is plugged in yet, so a valid index reports an unplugged joystick, while index 2, past
  // the two slots, is a parameter error further down.
  EXPECT_EQ(joyGetDevCaps(0, &caps, sizeof caps), JOYERR_UNPLUGGED);
  EXPECT_EQ(joySetCapture(window, 0, 15, false), JOYERR_UNPLUGGED);
  headless::InjectJoystick(0, 6, true);
  headless::InjectJoystick(1, 4, false);
  ASSERT_EQ(joyGetDevCaps(0, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wXmin, 0u);
  EXPECT_EQ(caps.wXmax, 65535u);
  EXPECT_EQ(caps.wZmax, 65535u);
  EXPECT_EQ(caps.wNumButtons, 6u);
  EXPECT_EQ(caps.wCaps & JOYCAPS_HASZ, JOYCAPS_HASZ);
  ASSERT_EQ(joyGetDevCaps(1, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wCaps & JOYCAPS_HASZ, 0u);
  EXPECT_EQ(joyGetDevCaps(2, &caps, sizeof caps), JOYERR_PARMS);
  // A structure size that is off by one byte is refused.
  EXPECT_EQ(joyGetDevCaps(0, &caps, sizeof caps - 1), JOYERR_PARMS);

  headless::InjectJoystickPosition(0, 100, 65535, 7, 0x5);
  JOYINFOEX info;
  // The size field is not set here, so the structure must start with a valid one; further down a
  // wrong size of 40 is refused.
  info.dwFlags = JOY_RETURNALL;
  ASSERT_EQ(joyGetPosEx(0, &info), JOYERR_NOERROR);
  EXPECT_EQ(info.dwXpos, 100u);
  EXPECT_EQ(info.dwYpos, 65535u);
  EXPECT_EQ(info.dwZpos, 7u);
  EXPECT_EQ(info.dwButtons, 0x5u);
  // Two bits are set in 0x5, for buttons 1 and 3, so the number of buttons is 2.
  EXPECT_EQ(info.dwButtonNumber, 2u);
  info.dwSize = 40;
  EXPECT_EQ(joyGetPosEx(0, &info), JOYERR_PARMS);

  ASSERT_EQ(joySetCapture(window, 0, 15, false), JOYERR_NOERROR);
  HWND other = Make(false);
  // One window at a time may capture a joystick, so the second is turned away until the first is
  // destroyed at the end of the test.
  EXPECT_EQ(joySetCapture(other, 0, 15, false), JOYERR_NOCANDO);
  // Every period a move; a change of the buttons first posts its button message.
  Message m;
  // This capture is not limited to changes, so the unchanged position is sent anew each 15 ms. The
  // low word of lParam is x and the high word y: 100 and 65535 give 0xFFFF0064.
  for (int period = 0; period < 3; ++period) {
    AdvanceFakeClock(15);
    ASSERT_TRUE(NextJoystickMessage(&m)) << period;
    EXPECT_EQ(m.message, MM_JOY1MOVE);
    EXPECT_EQ(m.window, window);
    EXPECT_EQ(m.wParam, 0x5u);
    EXPECT_EQ(uint32_t(m.lParam), 100u | 65535u << 16);
  }
  // The buttons go from 0x5 to 0x7, so button 2 is the one pressed. wParam holds its change flag
  // together with the new state, and the move of the same period follows.
  headless::InjectJoystickPosition(0, 32768, 32768, 0, 0x7);
  AdvanceFakeClock(15);
  ASSERT_TRUE(NextJoystickMessage(&m));
  EXPECT_EQ(m.message, MM_JOY1BUTTONDOWN);
  EXPECT_EQ(m.wParam, JOY_BUTTON2CHG | 0x7u);
  ASSERT_TRUE(NextJoystickMessage(&m));
  EXPECT_EQ(m.message, MM_JOY1MOVE);
  // From 0x7 to 0x6 button 1 is let go. The move of this period stays in the queue and is passed
  // over by the loops below.
  headless::InjectJoystickPosition(0, 32768, 32768, 0, 0x6);
  AdvanceFakeClock(15);
  ASSERT_TRUE(NextJoystickMessage(&m));
  EXPECT_EQ(m.message, MM_JOY1BUTTONUP);
  EXPECT_EQ(m.wParam, JOY_BUTTON1CHG | 0x6u);

  // Changed-only: a move within the threshold is not reported.
  ASSERT_EQ(joySetCapture(other, 1, 15, true), JOYERR_NOERROR);
  ASSERT_EQ(joySetThreshold(1, 1000), JOYERR_NOERROR);
  // 500 is within the threshold of 1000, the 2000 further down is past it. Joystick 0 is still
  // captured and goes on posting moves, so the checks look for MM_JOY2MOVE in particular.
  headless::InjectJoystickPosition(1, 32768 + 500, 32768, 0, 0);
  AdvanceFakeClock(15);
  while (NextJoystickMessage(&m)) EXPECT_NE(m.message, MM_JOY2MOVE);
  headless::InjectJoystickPosition(1, 32768 + 2000, 32768, 0, 0);
  AdvanceFakeClock(15);
  // The loop ends even if the move never comes, because an empty queue makes the ASSERT fail.
  for (;;) {
    ASSERT_TRUE(NextJoystickMessage(&m));
    if (m.message == MM_JOY2MOVE) break;
  }
  EXPECT_EQ(m.window, other);
  EXPECT_EQ(uint32_t(m.lParam & 0xFFFF), 32768u + 2000);

  // The capture ends with its window: another window may take the joystick.
  DestroyWindow(window);
  // The same call was refused with JOYERR_NOCANDO while the first window still held the joystick.
  EXPECT_EQ(joySetCapture(other, 0, 15, false), JOYERR_NOERROR);
  AdvanceFakeClock(15);
  ASSERT_TRUE(NextJoystickMessage(&m));
  EXPECT_EQ(m.window, other);
}

}  // namespace
