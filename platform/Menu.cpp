// Popup menus. A tracked menu is a popup window of the tracking thread with the mouse captured; its
// loop takes the thread's key messages for the menu and dispatches everything else, so the owner's
// timers and paints go on. The items are drawn with the system's Japanese face into a DIB section
// copied to the window on each paint.
#include "platform/Menu.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Display.h"
#include "platform/Font.h"
#include "platform/Gdi.h"
#include "platform/Input.h"
#include "platform/SystemAllocator.h"
#include "platform/Thread.h"
#include "platform/detail/PopupPainter.h"

namespace platform {

// Keeps popup menus as lists of items and runs one on screen until the user picks or dismisses.
// TrackPopupMenu puts a Tracker on its stack, sizes it with Measure and hangs it on a new window.
// Its loop passes key presses to Key and dispatches the rest, so that mouse and paint messages
// reach MenuProc. Both change the Tracker, whose done flag ends the loop and whose chosen index
// decides whether a WM_COMMAND is posted. A shared, locked State holds the live handles and the
// tracked window. The items are not under that lock, so a menu must stay alive and unchanged while
// it shows.
struct MenuObject : SystemAllocated {
  struct Item {
    uint32_t flags;
    uintptr_t id;
    std::string text;  // code page 932
  };
  std::vector<Item> items;
};

namespace {

constexpr char kMenuClass[] = "HalvetPopupMenu";
constexpr uint32_t kBackground = 0xF0F0F0, kBorder = 0x808080, kText = 0x000000, kGreyed = 0xA0A0A0;
constexpr uint32_t kHighlight = 0x3399FF, kHighlightText = 0xFFFFFF;
constexpr int32_t kPadLeft = 20, kPadRight = 12, kKeyGap = 24, kPadY = 3;

struct Menus {
  std::mutex lock;
  std::set<HMENU> live;
  HWND tracked = nullptr;
};
Menus& State() {
  static Menus* menus = new Menus;  // never destroyed: menus may be destroyed at exit
  return *menus;
}

// Compares the handle's value only and never reads through it, so a destroyed menu's handle can be
// tested.
bool Live(HMENU menu) {
  std::lock_guard<std::mutex> guard(State().lock);
  return menu != nullptr && State().live.count(menu) != 0;
}

// A menu being tracked: its items as shown, the font and the picture.
struct Tracker {
  // Borrowed from the caller of TrackPopupMenu, and read until the chosen id has been posted.
  const MenuObject* menu = nullptr;
  uint32_t flags = 0;
  detail::PopupFace face;
  // Measure fills these in pixels before the window is created; Render and ItemAt must use the
  // same values to agree on the rows.
  int32_t rowHeight = 18, width = 0, height = 0, keyColumn = 0;
  // -1 means none. chosen is still -1 after a dismissal, which is how the end of TrackPopupMenu
  // tells it from a pick.
  int32_t hover = -1, chosen = -1;
  bool done = false;
};

// The label's two parts: before the Tab, and the key name after it.
void Split(const std::string& text, std::u16string* label, std::u16string* keys) {
  // "Open\tCtrl+O" splits into "Open" and "Ctrl+O". Without a Tab, find gives npos and substr(0,
  // npos) is the whole text.
  const size_t tab = text.find('\t');
  *label = detail::WideText(text.substr(0, tab));
  *keys = tab == std::string::npos ? std::u16string() : detail::WideText(text.substr(tab + 1));
}

void Render(const Tracker& t, uint32_t* pixels) {
  std::fill(pixels, pixels + size_t(t.width) * t.height, kBackground);
  for (int32_t x = 0; x < t.width; ++x) pixels[x] = pixels[size_t(t.height - 1) * t.width + x] = kBorder;
  for (int32_t y = 0; y < t.height; ++y) pixels[size_t(y) * t.width] = pixels[size_t(y) * t.width + t.width - 1] = kBorder;
  for (size_t i = 0; i < t.menu->items.size(); ++i) {
    const MenuObject::Item& item = t.menu->items[i];
    // Row 0 starts below the one-pixel border: with rows of 20, item 2 starts at 41. ItemAt
    // inverts this sum, so change both together.
    const int32_t top = 1 + int32_t(i) * t.rowHeight;
    const bool hot = int32_t(i) == t.hover;
    if (hot)
      for (int32_t y = top; y < top + t.rowHeight; ++y)
        std::fill(pixels + size_t(y) * t.width + 2, pixels + size_t(y) * t.width + t.width - 2, kHighlight);
    // Grey wins over the highlight: a greyed item under the mouse gets the bar but keeps its grey
    // text.
    const uint32_t color = (item.flags & MF_GRAYED) ? kGreyed : hot ? kHighlightText : kText;
    std::u16string label, keys;
    Split(item.text, &label, &keys);
    const int32_t baseline = top + kPadY + t.face.ascent();
    t.face.DrawText(pixels, t.width, t.height, kPadLeft, baseline, label, color);
    t.face.DrawText(pixels, t.width, t.height, t.keyColumn, baseline, keys, color);
  }
}

// The item under a window point, or -1 outside and on the top and bottom border lines. With rows
// of 20, y = 20 is still item 0 and y = 21 is item 1.
int32_t ItemAt(const Tracker& t, int32_t x, int32_t y) {
  if (x < 0 || x >= t.width || y < 1 || y >= t.height - 1) return -1;
  const int32_t i = (y - 1) / t.rowHeight;
  return i < int32_t(t.menu->items.size()) ? i : -1;
}

bool Enabled(const Tracker& t, int32_t i) {
  return i >= 0 && i < int32_t(t.menu->items.size()) && !(t.menu->items[size_t(i)].flags & MF_GRAYED);
}

// Repaints only on a change, so mouse moves within one row cost no drawing. An index of -1 clears
// the highlight.
void Hover(HWND window, Tracker& t, int32_t i) {
  if (t.hover == i) return;
  t.hover = i;
  InvalidateRect(window, nullptr, false);
}

// Closes the menu in either case; a greyed item or -1 leaves chosen unset, so no command follows.
void Choose(Tracker& t, int32_t i) {
  t.done = true;
  if (Enabled(t, i)) t.chosen = i;
}

// The next enabled item from the hover in the direction, wrapping; the hover when there is none.
int32_t Step(const Tracker& t, int32_t direction) {
  const int32_t n = int32_t(t.menu->items.size());
  // With no hover the start lies just outside the list, so Down lands on item 0 first and Up on
  // the last.
  int32_t i = t.hover < 0 ? (direction > 0 ? -1 : n) : t.hover;
  for (int32_t k = 0; k < n; ++k) {
    // In C++ the remainder of a negative number is negative, hence the second step: for n = 3,
    // going up from 0 gives -1, then 2.
    i = ((i + direction) % n + n) % n;
    if (Enabled(t, i)) return i;
  }
  return t.hover;
}

void Key(HWND window, Tracker& t, uintptr_t key) {
  switch (key) {
    case VK_UP: Hover(window, t, Step(t, -1)); break;
    case VK_DOWN: Hover(window, t, Step(t, 1)); break;
    case VK_RETURN: Choose(t, t.hover); break;
    case VK_ESCAPE:
    case VK_MENU:
    case VK_F10: t.done = true; break;
    default: break;
  }
}

// Signed, because with the mouse captured a point may lie left of or above the window: 0xFFFB
// reads as -5.
int16_t LowWord(LPARAM v) { return int16_t(uint16_t(uintptr_t(v) & 0xFFFF)); }
int16_t HighWord(LPARAM v) { return int16_t(uint16_t(uintptr_t(v) >> 16 & 0xFFFF)); }

LRESULT MenuProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* t = reinterpret_cast<Tracker*>(GetWindowLong(window, GWL_USERDATA));
  // Messages that come before the Tracker is attached, or after TrackPopupMenu detaches it, get
  // the default handling.
  if (t == nullptr) return DefWindowProc(window, message, wParam, lParam);
  const int32_t x = LowWord(lParam), y = HighWord(lParam);
  switch (message) {
    case WM_PAINT:
      detail::PaintPicture(
          window, t->width, t->height,
          [](const void* c, uint32_t* pixels) { Render(*static_cast<const Tracker*>(c), pixels); }, t);
      return 0;
    // Claims the erase as done, since Render fills every pixel; erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE: Hover(window, *t, ItemAt(*t, x, y)); return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // A press on the border hits no item but is still inside, so it does not dismiss. A press on
      // an item waits for the release.
      if (ItemAt(*t, x, y) < 0 && (x < 0 || y < 0 || x >= t->width || y >= t->height)) t->done = true;
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (message == WM_RBUTTONUP && !(t->flags & TPM_RIGHTBUTTON)) return 0;
      // A release outside the items is ignored, so letting go of the click that opened the menu
      // there does not close it.
      if (ItemAt(*t, x, y) >= 0) Choose(*t, ItemAt(*t, x, y));
      return 0;
    case WM_CAPTURECHANGED:
      t->done = true;  // someone else took the mouse
      return 0;
    default: return DefWindowProc(window, message, wParam, lParam);
  }
}

// The static initialiser runs once, even with several threads calling, and its result is kept for
// later calls.
bool RegisterMenuClass() {
  static const bool registered = [] {
    WNDCLASSA c;
    c.lpfnWndProc = MenuProc;
    c.lpszClassName = kMenuClass;
    return RegisterClass(&c) != 0;
  }();
  return registered;
}

// With a widest label of 100 and widest key name of 40, the key column is 20 + 100 + 24 = 144 and
// the width 144 + 40 + 12 = 196. The 2 added to the height is the two border lines.
void Measure(Tracker& t) {
  t.rowHeight = t.face.lineHeight() + 2 * kPadY;
  int32_t labels = 0, keys = 0;
  for (const MenuObject::Item& item : t.menu->items) {
    std::u16string label, key;
    Split(item.text, &label, &key);
    labels = std::max(labels, t.face.TextWidth(label));
    keys = std::max(keys, t.face.TextWidth(key));
  }
  t.keyColumn = kPadLeft + labels + (keys > 0 ? kKeyGap : 0);
  t.width = std::max(t.keyColumn + keys + kPadRight, 60);
  t.height = int32_t(t.menu->items.size()) * t.rowHeight + 2;
}

}  // namespace

HMENU CreatePopupMenu() {
  auto* menu = new MenuObject;
  std::lock_guard<std::mutex> guard(State().lock);
  State().live.insert(menu);
  return menu;
}

bool DestroyMenu(HMENU menu) {
  {
    std::lock_guard<std::mutex> guard(State().lock);
    // Erasing under the lock decides who deletes: of two callers with one handle, the second finds
    // it gone and gets false.
    if (menu == nullptr || State().live.erase(menu) == 0) return false;
  }
  delete menu;
  return true;
}

bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t id, const char* text) {
  if (!Live(menu)) return false;
  menu->items.push_back(MenuObject::Item{flags, id, text != nullptr ? text : ""});
  return true;
}

int32_t GetMenuItemCount(HMENU menu) { return Live(menu) ? int32_t(menu->items.size()) : -1; }

uintptr_t GetMenuItemID(HMENU menu, int32_t index) {
  if (!Live(menu) || index < 0 || size_t(index) >= menu->items.size()) return uintptr_t(-1);
  return menu->items[size_t(index)].id;
}

uint32_t GetMenuState(HMENU menu, int32_t index) {
  if (!Live(menu) || index < 0 || size_t(index) >= menu->items.size()) return 0xFFFFFFFFu;
  return menu->items[size_t(index)].flags;
}

bool GetMenuString(HMENU menu, int32_t index, std::string* text) {
  if (!Live(menu) || index < 0 || size_t(index) >= menu->items.size() || text == nullptr) return false;
  *text = menu->items[size_t(index)].text;
  return true;
}

HWND GetTrackedMenuWindow() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().tracked;
}

bool TrackPopupMenu(HMENU menu, uint32_t flags, int32_t x, int32_t y, int32_t, HWND owner, const RECT*) {
  if (!Live(menu) || menu->items.empty() || !RegisterMenuClass()) return false;
  Tracker t;
  t.menu = menu;
  t.flags = flags;
  Measure(t);
  // Inside the screen: to the left of (or above) the point when it would run off.
  const int32_t screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // On a screen 1280 wide, a menu of width 200 opened at 1200 moves to 1000. The 0 stops it from
  // leaving on the other side.
  if (screenWidth > 0 && x + t.width > screenWidth) x = std::max(0, x - t.width);
  if (screenHeight > 0 && y + t.height > screenHeight) y = std::max(0, y - t.height);
  HWND window = CreateWindowEx(WS_EX_TOPMOST, kMenuClass, "", WS_POPUP, x, y, t.width, t.height, owner, nullptr,
                               nullptr, nullptr);
  bool shown = window != nullptr;
  if (shown) {
    SetWindowLong(window, GWL_USERDATA, reinterpret_cast<intptr_t>(&t));
    ShowWindow(window, SW_SHOWNA);
    UpdateWindow(window);
    // With the capture, clicks outside the window reach MenuProc too, which needs them to dismiss
    // the menu.
    HWND previousCapture = SetCapture(window);
    (void)previousCapture;
    {
      std::lock_guard<std::mutex> guard(State().lock);
      State().tracked = window;
    }
    while (!t.done) {
      Message m;
      if (!GetMessage(&m, nullptr, 0, 0)) {
        // GetMessage has taken the WM_QUIT off the queue, so it is posted again or the caller's
        // own loop would never end.
        PostQuitMessage(int(m.wParam));
        break;
      }
      const bool key = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
      if (key) Key(window, t, m.wParam);
      // The keys are the menu's while it shows.
      if (key || m.message == WM_KEYUP || m.message == WM_SYSKEYUP || m.message == WM_CHAR || m.message == WM_SYSCHAR)
        continue;
      DispatchMessage(&m);
    }
    {
      std::lock_guard<std::mutex> guard(State().lock);
      State().tracked = nullptr;
    }
    // Detached before the capture and window go, so messages caused by that cannot reach the
    // Tracker, which dies with this call.
    SetWindowLong(window, GWL_USERDATA, 0);
    // Skipped when another window has taken the capture, which would otherwise lose it.
    if (GetCapture() == window) ReleaseCapture();
    DestroyWindow(window);
    // Posted, not sent, so the owner handles it from a message loop and not inside this call. The
    // result is true after a dismissal as well.
    if (t.chosen >= 0 && owner != nullptr) PostMessage(owner, WM_COMMAND, menu->items[size_t(t.chosen)].id, 0);
  }
  return shown;
}

}  // namespace platform
