// Windows: classes, windows with procedures, sent and posted messages (also across threads), painting,
// geometry, activation and focus, the cursor, mouse capture, text-input contexts and the process
// priority. A window belongs to the thread that made it: its procedure runs on that thread only, its
// posted messages, timers and WM_PAINT arrive in that thread's queue (platform/Thread.h).
//
// Every window keeps a 32-bit frame of its client area (0x00RRGGBB words, top row first). Drawing goes
// into the frame; the display backend (platform/Backend.h) shows the parts that were presented. The
// window rectangle holds the non-client frame that GetSystemMetrics reports around the client area
// (caption and borders by the style); a backend shows only the client area.
//
// Handles are checked: a call with a handle that names no live window fails (0, false or null) and
// touches nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Gdi.h"
#include "platform/Geometry.h"
#include "platform/Icon.h"
#include "platform/Module.h"
#include "platform/Thread.h"

namespace platform {

class WindowObject;
using HWND = WindowObject*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;
using WNDPROC = LRESULT (*)(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// A solid brush: the class background that WM_ERASEBKGND paints with.
struct BrushObject {
  uint32_t color;  // 0x00RRGGBB
};
using HBRUSH = const BrushObject*;
constexpr int32_t BLACK_BRUSH = 4;
constexpr int32_t WHITE_BRUSH = 0;
HBRUSH GetStockBrush(int32_t which);  // null for any other number

// An input-method context: whether text input (composition) is open for the window it is given to,
// and where the text being composed is shown.
struct InputContextObject;
using HIMC = InputContextObject*;
struct LOGFONTA;

// Where the composition window goes: CFS_POINT puts the composed text's top left at ptCurrentPos, in
// client coordinates of the context's window. Other styles leave it where the input method puts it.
constexpr uint32_t CFS_DEFAULT = 0x0000;
constexpr uint32_t CFS_POINT = 0x0002;
struct COMPOSITIONFORM {
  uint32_t dwStyle = CFS_DEFAULT;
  POINT ptCurrentPos;
  RECT rcArea;
};

// Message numbers, Windows' values.
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_GETTEXT = 0x000D;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_DEVMODECHANGE = 0x001B;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr uint32_t WM_DISPLAYCHANGE = 0x007E;
constexpr uint32_t WM_GETICON = 0x007F;
constexpr uint32_t WM_SETICON = 0x0080;
constexpr uint32_t WM_NCCREATE = 0x0081;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_NCHITTEST = 0x0084;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
constexpr uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_IME_CHAR = 0x0286;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_POWERBROADCAST = 0x0218;

// WM_SYSCOMMAND commands.
constexpr uint32_t SC_SIZE = 0xF000;
constexpr uint32_t SC_MOVE = 0xF010;
constexpr uint32_t SC_MINIMIZE = 0xF020;
constexpr uint32_t SC_MAXIMIZE = 0xF030;
constexpr uint32_t SC_CLOSE = 0xF060;
constexpr uint32_t SC_MOUSEMENU = 0xF090;
constexpr uint32_t SC_RESTORE = 0xF120;
constexpr uint32_t SC_TASKLIST = 0xF130;
constexpr uint32_t SC_SCREENSAVE = 0xF140;
constexpr uint32_t SC_MONITORPOWER = 0xF170;

constexpr uint32_t WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
constexpr uint32_t SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
constexpr int32_t HTCLIENT = 1, HTCAPTION = 2, HTNOWHERE = 0;
constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;
constexpr uint32_t ICON_SMALL = 0, ICON_BIG = 1;

// Window styles.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_DLGFRAME = 0x00400000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr int32_t CW_USEDEFAULT = int32_t(0x80000000);

// Class styles.
constexpr uint32_t CS_DBLCLKS = 0x0008;
constexpr uint32_t CS_NOCLOSE = 0x0200;
constexpr uint32_t CS_IME = 0x00010000;

// Window and class longs.
constexpr int32_t GWL_WNDPROC = -4;
constexpr int32_t GWL_ID = -12;
constexpr int32_t GWL_STYLE = -16;
constexpr int32_t GWL_EXSTYLE = -20;
constexpr int32_t GWL_USERDATA = -21;
constexpr int32_t GCL_HBRBACKGROUND = -10;
constexpr int32_t GCL_HCURSOR = -12;
constexpr int32_t GCL_HICON = -14;
constexpr int32_t GCL_WNDPROC = -24;
constexpr int32_t GCL_STYLE = -26;

// ShowWindow commands.
constexpr int32_t SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_MAXIMIZE = 3,
                  SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWNA = 8, SW_RESTORE = 9;

// SetWindowPos.
constexpr uint32_t SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOREDRAW = 0x0008,
                   SWP_NOACTIVATE = 0x0010, SWP_FRAMECHANGED = 0x0020, SWP_SHOWWINDOW = 0x0040,
                   SWP_HIDEWINDOW = 0x0080;
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(intptr_t(-2));

// RedrawWindow.
constexpr uint32_t RDW_INVALIDATE = 0x0001, RDW_ERASE = 0x0004, RDW_VALIDATE = 0x0008, RDW_UPDATENOW = 0x0100,
                   RDW_FRAME = 0x0400;

// SendMessageTimeout.
constexpr uint32_t SMTO_NORMAL = 0x0000, SMTO_BLOCK = 0x0001, SMTO_ABORTIFHUNG = 0x0002;

// Cursors and process priority.
constexpr uintptr_t IDC_ARROW = 32512;
constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x20, IDLE_PRIORITY_CLASS = 0x40, HIGH_PRIORITY_CLASS = 0x80;

struct WNDCLASSA {
  uint32_t style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int32_t cbClsExtra = 0;
  int32_t cbWndExtra = 0;
  ModuleHandle hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;  // code page 932
};

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTA {
  void* lpCreateParams;
  ModuleHandle hInstance;
  void* hMenu;
  HWND hwndParent;
  int32_t cy, cx, y, x;
  uint32_t style;
  const char* lpszName;
  const char* lpszClass;
  uint32_t dwExStyle;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct WINDOWPLACEMENT {
  uint32_t length = sizeof(WINDOWPLACEMENT);
  uint32_t flags = 0;
  uint32_t showCmd = 0;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

// Window DCs (platform/Gdi.h) draw into the window's frame.

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  bool fErase = false;  // true when WM_ERASEBKGND did not erase the background
  RECT rcPaint;         // the part to paint, client coordinates
};

// Classes. Names compare without regard to ASCII case. 0 when the name is taken (by any module) or
// missing, or the procedure is null.
ATOM RegisterClass(const WNDCLASSA* windowClass);
bool UnregisterClass(const char* className, ModuleHandle instance);
// Class atoms and registered messages share the numbers 0xC000-0xFFFF; the same name (ASCII case
// ignored) gives the same number for the life of the process. 0 for an empty name or when full.
uint32_t RegisterWindowMessage(const char* name);

// Makes a window on the calling thread: WM_NCCREATE (FALSE ends it), then WM_CREATE (-1 ends it with
// DestroyWindow), both with a CREATESTRUCTA. Sizes are limited to the largest a window may take
// (the screen and its frame); CW_USEDEFAULT is 0. With WS_VISIBLE it is shown. Null on failure.
HWND CreateWindowEx(uint32_t exStyle, const char* className, const char* caption, uint32_t style, int32_t x,
                    int32_t y, int32_t width, int32_t height, HWND parent, void* menu, ModuleHandle instance,
                    void* parameter);
// Only on the owning thread: WM_DESTROY, WM_NCDESTROY, then the window is gone (its timers and posted
// messages with it). False for another thread's window or a dead handle.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// The owning thread, and in *processId this process's id; 0 for a dead handle.
ThreadId GetWindowThreadProcessId(HWND window, uint32_t* processId);
// The first top-level window of that class (ASCII case ignored) and caption (exact; null = any).
HWND FindWindow(const char* className, const char* caption);

// Procedures and messages.
LRESULT DefWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC procedure, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
// The window's procedure with the message; 0 for thread messages and dead windows.
LRESULT DispatchMessage(const Message* message);
// Posts the character message of a key press that gives a character (platform/Input.h); true when it
// posted one.
bool TranslateMessage(const Message* message);
intptr_t GetWindowLong(HWND window, int32_t index);
intptr_t SetWindowLong(HWND window, int32_t index, intptr_t value);  // the previous value
uintptr_t GetClassLong(HWND window, int32_t index);
uintptr_t SetClassLong(HWND window, int32_t index, uintptr_t value);

// Posts to the owning thread's queue; a null window posts a thread message to the caller's queue.
bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
// Runs the procedure and gives its result. On the owning thread it is a call; from another thread the
// message waits in the owner's queue, which serves sent messages first whenever it gets or peeks a
// message, and the sender waits, serving the messages sent to it meanwhile (so two threads that send
// to each other do not lock up). 0 for a dead window, or when the owner ends first.
LRESULT SendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
// As SendMessage with a time-out (ms) for a message sent to another thread: nonzero and *result
// filled when the procedure ran, 0 on time-out or failure. A message not yet taken when the time runs
// out is withdrawn; one being handled finishes without its sender.
LRESULT SendMessageTimeout(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t flags,
                           uint32_t timeoutMs, uintptr_t* result);
// Window timers (WM_TIMER with the window, wParam = id): id returned; 0 for a dead window.
uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t elapseMs);
bool KillTimer(HWND window, uintptr_t id);

// Captions (code page 932).
bool SetWindowText(HWND window, const char* text);
std::string GetWindowText(HWND window);

// Geometry. Window rectangles are screen coordinates, client rectangles start at 0,0.
bool GetWindowRect(HWND window, RECT* rect);
bool GetClientRect(HWND window, RECT* rect);
bool ClientToScreen(HWND window, POINT* point);
bool ScreenToClient(HWND window, POINT* point);
// The window rectangle that gives the client rectangle with that style.
bool AdjustWindowRectEx(RECT* rect, uint32_t style, bool menu, uint32_t exStyle);
// WM_MOVE and WM_SIZE follow when the client position or size changed; WM_GETMINMAXINFO limits a size.
bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
// The window's shape: only the region's pixels (window coordinates, the frame's top left at 0, 0)
// show on the display; the window owns the region from then on and deletes it when another comes or
// the window goes. Null gives back the whole rectangle. 0 for a dead window.
int32_t SetWindowRgn(HWND window, HRGN region, bool redraw);
// Copies the window's shape into the region; RGN_ERROR when the window has none.
int32_t GetWindowRgn(HWND window, HRGN region);
bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags);
bool GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
bool SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
// Shows, hides, minimises, maximises (to WM_GETMINMAXINFO's maximum) or restores; SW_SHOW* other than
// SW_SHOWNA and SW_SHOWNOACTIVATE also activate. The result tells whether it was visible before.
bool ShowWindow(HWND window, int32_t command);
bool IsWindowVisible(HWND window);
bool IsIconic(HWND window);
bool IsZoomed(HWND window);

// Activation and focus, one of each for the whole display. Giving the activation sends WM_ACTIVATE
// (WA_INACTIVE, lParam = the new one) to the window that had it and WM_ACTIVATE (WA_ACTIVE, lParam =
// the old one) to the new one, whose DefWindowProc takes the focus (WM_KILLFOCUS, WM_SETFOCUS). When
// another program takes the activation the lParam of WA_INACTIVE is null.
bool SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
HWND GetActiveWindow();
HWND SetFocus(HWND window);  // the previous focus
HWND GetFocus();

// Painting. The update area is a list of rectangles, merged where they overlap. InvalidateRect adds
// to it (null rect: the whole client area; null window: every window); a visible window with a
// non-empty one gets WM_PAINT from its queue until it is validated, and ValidateRect takes exactly the
// part given off. GetUpdateRect gives the area's bound. BeginPaint validates, gives the bound as
// rcPaint and a DC whose copies write only inside the area's rectangles, and erases through
// WM_ERASEBKGND when asked; EndPaint lifts the clip and presents the rectangles painted.
bool InvalidateRect(HWND window, const RECT* rect, bool erase);
bool ValidateRect(HWND window, const RECT* rect);
bool GetUpdateRect(HWND window, RECT* rect, bool erase);
bool UpdateWindow(HWND window);  // WM_PAINT now when the update area is not empty
bool RedrawWindow(HWND window, const RECT* rect, void* region, uint32_t flags);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
bool EndPaint(HWND window, const PAINTSTRUCT* paint);
// A DC over the whole client area, from any thread (the owner's thread fits the frame to the client
// size first); what is drawn is presented at ReleaseDC.
HDC GetDC(HWND window);
int32_t ReleaseDC(HWND window, HDC dc);
// Moves the frame's pixels by dx, dy (inside clip, null = the client area) and invalidates what was
// uncovered.
bool ScrollWindow(HWND window, int32_t dx, int32_t dy, const RECT* rect, const RECT* clip);
// As ScrollWindow, the uncovered part given in *update (optional); it is invalidated only with
// SW_INVALIDATE (erased too with SW_ERASE). Regions are not kept, so region must be null. The result
// is 2 (one rectangle uncovered), 1 (nothing) or 0 on failure.
constexpr uint32_t SW_INVALIDATE = 0x0002, SW_ERASE = 0x0004;
int32_t ScrollWindowEx(HWND window, int32_t dx, int32_t dy, const RECT* rect, const RECT* clip, void* region,
                       RECT* update, uint32_t flags);

// The cursor: the shape over the client area (null hides it), the position, the confinement
// rectangle (screen coordinates, limited to the screen; null frees it) and mouse capture.
HCURSOR LoadCursor(ModuleHandle instance, uintptr_t id);  // with a null instance: IDC_ARROW
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
int32_t ShowCursor(bool show);  // the display count after the change
bool SetCursorPos(int32_t x, int32_t y);
bool GetCursorPos(POINT* point);
bool ClipCursor(const RECT* rect);
bool GetClipCursor(RECT* rect);
HWND SetCapture(HWND window);  // the previous capture; that window gets WM_CAPTURECHANGED
bool ReleaseCapture();
HWND GetCapture();

// Text input. Every window starts with a context of its own, closed; a window without one takes no
// composed text. ImmAssociateContext gives the previous one.
HIMC ImmGetContext(HWND window);
HIMC ImmAssociateContext(HWND window, HIMC context);
bool ImmSetOpenStatus(HIMC context, bool open);
bool ImmGetOpenStatus(HIMC context);
// The composition window and font of a context. While the context's window has the focus, the
// desktop's input method shows the text being composed (and its candidates) at the point, one line of
// the font's height tall. The composed text arrives as WM_IME_STARTCOMPOSITION, then WM_IME_CHAR per
// character in code page 932 (a double-byte character as lead << 8 | trail), then
// WM_IME_ENDCOMPOSITION; text typed beyond ASCII outside a composition comes as WM_IME_CHAR as well.
bool ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
bool ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
bool ImmSetCompositionFont(HIMC context, const LOGFONTA* font);
bool ImmGetCompositionFont(HIMC context, LOGFONTA* font);

// The process's scheduling class, best effort (the system may refuse a higher priority); the class is
// remembered whatever the system did.
bool SetPriorityClass(uint32_t priorityClass);
uint32_t GetPriorityClass();

}  // namespace platform
