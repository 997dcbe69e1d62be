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

namespace platform {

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

bool Live(HMENU menu) {
  std::lock_guard<std::mutex> guard(State().lock);
  return menu != nullptr && State().live.count(menu) != 0;
}

// A menu being tracked: its items as shown, the font and the picture.
struct Tracker {
  const MenuObject* menu = nullptr;
  uint32_t flags = 0;
  HMEASUREDC dc = nullptr;
  HFONT font = nullptr;
  int32_t ascent = 10, rowHeight = 18, width = 0, height = 0, keyColumn = 0;
  int32_t hover = -1, chosen = -1;
  bool done = false;
};

std::u16string Wide(const std::string& ansi) {
  std::u16string out(ansi.size() + 1, u'\0');
  const size_t n = AnsiToWide(ansi.data(), ptrdiff_t(ansi.size()), out.data(), out.size());
  out.resize(n);
  return out;
}

// The label's two parts: before the Tab, and the key name after it.
void Split(const std::string& text, std::u16string* label, std::u16string* keys) {
  const size_t tab = text.find('\t');
  *label = Wide(text.substr(0, tab));
  *keys = tab == std::string::npos ? std::u16string() : Wide(text.substr(tab + 1));
}

int32_t TextWidth(const Tracker& t, const std::u16string& text) {
  if (t.font == nullptr) return 0;
  int32_t width = 0;
  for (char16_t unit : text) {
    GLYPHMETRICS gm{};
    if (GetGlyphOutlineW(t.dc, unit, GGO_METRICS, &gm, 0, nullptr) != GGO_ERROR) width += gm.gmCellIncX;
  }
  return width;
}

uint32_t Mix(uint32_t back, uint32_t color, uint32_t level) {  // level 0..64
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const uint32_t b = back >> (8 * c) & 0xFF, f = color >> (8 * c) & 0xFF;
    out |= ((b * (64 - level) + f * level + 32) / 64) << (8 * c);
  }
  return out;
}

// Draws the text with its pen at (x, baseline) into the top-down picture, clipped to it.
void DrawText(const Tracker& t, uint32_t* pixels, int32_t x, int32_t baseline, const std::u16string& text,
              uint32_t color) {
  if (t.font == nullptr) return;
  std::vector<uint8_t> bitmap;
  for (char16_t unit : text) {
    GLYPHMETRICS gm{};
    const uint32_t size = GetGlyphOutlineW(t.dc, unit, GGO_GRAY8_BITMAP, &gm, 0, nullptr);
    if (size == GGO_ERROR) continue;
    if (size != 0) {
      bitmap.assign(size, 0);
      if (GetGlyphOutlineW(t.dc, unit, GGO_GRAY8_BITMAP, &gm, size, bitmap.data()) == GGO_ERROR) continue;
      const int32_t pitch = int32_t((gm.gmBlackBoxX + 3) & ~3u);
      const int32_t left = x + gm.gmptGlyphOrigin.x, top = baseline - gm.gmptGlyphOrigin.y;
      for (int32_t r = 0; r < int32_t(gm.gmBlackBoxY); ++r)
        for (int32_t c = 0; c < int32_t(gm.gmBlackBoxX); ++c) {
          const int32_t px = left + c, py = top + r;
          const uint8_t level = bitmap[size_t(r) * pitch + c];
          if (level == 0 || px < 0 || py < 0 || px >= t.width || py >= t.height) continue;
          uint32_t& p = pixels[size_t(py) * t.width + px];
          p = Mix(p, color, std::min<uint32_t>(level, 64));
        }
    }
    x += gm.gmCellIncX;
  }
}

void Render(const Tracker& t, uint32_t* pixels) {
  std::fill(pixels, pixels + size_t(t.width) * t.height, kBackground);
  for (int32_t x = 0; x < t.width; ++x) pixels[x] = pixels[size_t(t.height - 1) * t.width + x] = kBorder;
  for (int32_t y = 0; y < t.height; ++y) pixels[size_t(y) * t.width] = pixels[size_t(y) * t.width + t.width - 1] = kBorder;
  for (size_t i = 0; i < t.menu->items.size(); ++i) {
    const MenuObject::Item& item = t.menu->items[i];
    const int32_t top = 1 + int32_t(i) * t.rowHeight;
    const bool hot = int32_t(i) == t.hover;
    if (hot)
      for (int32_t y = top; y < top + t.rowHeight; ++y)
        std::fill(pixels + size_t(y) * t.width + 2, pixels + size_t(y) * t.width + t.width - 2, kHighlight);
    const uint32_t color = (item.flags & MF_GRAYED) ? kGreyed : hot ? kHighlightText : kText;
    std::u16string label, keys;
    Split(item.text, &label, &keys);
    const int32_t baseline = top + kPadY + t.ascent;
    DrawText(t, pixels, kPadLeft, baseline, label, color);
    DrawText(t, pixels, t.keyColumn, baseline, keys, color);
  }
}

void Paint(HWND window, const Tracker& t) {
  PAINTSTRUCT paint;
  HDC target = BeginPaint(window, &paint);
  if (target == nullptr) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = t.width;
  info.bmiHeader.biHeight = -t.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits);
  if (picture != nullptr && bits != nullptr) {
    Render(t, static_cast<uint32_t*>(bits));
    HBITMAP old = SelectObject(memory, picture);
    BitBlt(target, 0, 0, t.width, t.height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(picture);
  }
  DeleteDC(memory);
  EndPaint(window, &paint);
}

int32_t ItemAt(const Tracker& t, int32_t x, int32_t y) {
  if (x < 0 || x >= t.width || y < 1 || y >= t.height - 1) return -1;
  const int32_t i = (y - 1) / t.rowHeight;
  return i < int32_t(t.menu->items.size()) ? i : -1;
}

bool Enabled(const Tracker& t, int32_t i) {
  return i >= 0 && i < int32_t(t.menu->items.size()) && !(t.menu->items[size_t(i)].flags & MF_GRAYED);
}

void Hover(HWND window, Tracker& t, int32_t i) {
  if (t.hover == i) return;
  t.hover = i;
  InvalidateRect(window, nullptr, false);
}

void Choose(Tracker& t, int32_t i) {
  t.done = true;
  if (Enabled(t, i)) t.chosen = i;
}

// The next enabled item from the hover in the direction, wrapping; the hover when there is none.
int32_t Step(const Tracker& t, int32_t direction) {
  const int32_t n = int32_t(t.menu->items.size());
  int32_t i = t.hover < 0 ? (direction > 0 ? -1 : n) : t.hover;
  for (int32_t k = 0; k < n; ++k) {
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

int16_t LowWord(LPARAM v) { return int16_t(uint16_t(uintptr_t(v) & 0xFFFF)); }
int16_t HighWord(LPARAM v) { return int16_t(uint16_t(uintptr_t(v) >> 16 & 0xFFFF)); }

LRESULT MenuProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* t = reinterpret_cast<Tracker*>(GetWindowLong(window, GWL_USERDATA));
  if (t == nullptr) return DefWindowProc(window, message, wParam, lParam);
  const int32_t x = LowWord(lParam), y = HighWord(lParam);
  switch (message) {
    case WM_PAINT: Paint(window, *t); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE: Hover(window, *t, ItemAt(*t, x, y)); return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (ItemAt(*t, x, y) < 0 && (x < 0 || y < 0 || x >= t->width || y >= t->height)) t->done = true;
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (message == WM_RBUTTONUP && !(t->flags & TPM_RIGHTBUTTON)) return 0;
      if (ItemAt(*t, x, y) >= 0) Choose(*t, ItemAt(*t, x, y));
      return 0;
    case WM_CAPTURECHANGED:
      t->done = true;  // someone else took the mouse
      return 0;
    default: return DefWindowProc(window, message, wParam, lParam);
  }
}

bool RegisterMenuClass() {
  static const bool registered = [] {
    WNDCLASSA c;
    c.lpfnWndProc = MenuProc;
    c.lpszClassName = kMenuClass;
    return RegisterClass(&c) != 0;
  }();
  return registered;
}

void Measure(Tracker& t) {
  LOGFONTA description{};
  description.lfHeight = -12;
  description.lfCharSet = 128;
  std::snprintf(description.lfFaceName, sizeof description.lfFaceName, "%s", "ＭＳ Ｐゴシック");
  t.dc = CreateMeasuringDC();
  t.font = t.dc != nullptr ? CreateFontIndirect(&description) : nullptr;
  if (t.font != nullptr) SelectObject(t.dc, t.font);
  TEXTMETRICA metrics{};
  if (t.font != nullptr && GetTextMetrics(t.dc, &metrics)) {
    t.ascent = metrics.tmAscent;
    t.rowHeight = metrics.tmHeight + 2 * kPadY;
  }
  int32_t labels = 0, keys = 0;
  for (const MenuObject::Item& item : t.menu->items) {
    std::u16string label, key;
    Split(item.text, &label, &key);
    labels = std::max(labels, TextWidth(t, label));
    keys = std::max(keys, TextWidth(t, key));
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
  if (screenWidth > 0 && x + t.width > screenWidth) x = std::max(0, x - t.width);
  if (screenHeight > 0 && y + t.height > screenHeight) y = std::max(0, y - t.height);
  HWND window = CreateWindowEx(WS_EX_TOPMOST, kMenuClass, "", WS_POPUP, x, y, t.width, t.height, owner, nullptr,
                               nullptr, nullptr);
  bool shown = window != nullptr;
  if (shown) {
    SetWindowLong(window, GWL_USERDATA, reinterpret_cast<intptr_t>(&t));
    ShowWindow(window, SW_SHOWNA);
    UpdateWindow(window);
    HWND previousCapture = SetCapture(window);
    (void)previousCapture;
    {
      std::lock_guard<std::mutex> guard(State().lock);
      State().tracked = window;
    }
    while (!t.done) {
      Message m;
      if (!GetMessage(&m, nullptr, 0, 0)) {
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
    SetWindowLong(window, GWL_USERDATA, 0);
    if (GetCapture() == window) ReleaseCapture();
    DestroyWindow(window);
    if (t.chosen >= 0 && owner != nullptr) PostMessage(owner, WM_COMMAND, menu->items[size_t(t.chosen)].id, 0);
  }
  if (t.font != nullptr) DeleteObject(t.font);
  if (t.dc != nullptr) DeleteMeasuringDC(t.dc);
  return shown;
}

}  // namespace platform
