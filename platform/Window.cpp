// Windows: classes and registered messages, window records with procedures, sent and posted
// messages, painting with WM_PAINT synthesised from each thread's queue, geometry, activation and
// focus, the cursor and capture, text-input contexts and the priority class.
//
// All window state sits under one lock that is never held while a procedure or a backend runs; a
// window's frame has a lock of its own, held while it is resized or read by a backend.
#include "platform/Window.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Gdi.h"
#include "platform/Font.h"
#include "platform/detail/DeviceClip.h"
#include "platform/detail/DisplayBackend.h"
#include "platform/detail/Input.h"
#include "platform/detail/MessageQueue.h"
#include "platform/detail/UpdateArea.h"

namespace platform {

// Keeps window records and carries messages between their procedures, the threads that own them
// and a display backend. Calls mostly change state under the one lock, copy what they need,
// release it, and only then send messages and tell the backend. SendMessage runs the procedure
// directly on the owner's thread and otherwise goes through SendToThread. InvalidateRect grows an
// update area, PaintSource reports it as WM_PAINT, BeginPaint takes it over and EndPaint presents
// it. A handle is the record's address, so it is looked up in the window list before use.
// DestroyWindow must run on the owner's thread and frees the record last.
struct InputContextObject : SystemAllocated {
  bool open = false;
  COMPOSITIONFORM form;
  LOGFONTA font{};
};

namespace {

// A registered class. Windows point straight at this record, so it must keep its address and
// outlive them; UnregisterClass refuses while a window still refers to it.
struct ClassRecord : SystemAllocated {
  WNDCLASSA record;
  SystemString name;
  ATOM atom = 0;
};

}  // namespace

// The record behind an HWND. The window lock guards its state; frameLock guards the frame's
// bitmap, pixel pointer and size. A record is valid only while it stands in the window list.
class WindowObject : public SystemAllocated {
 public:
  // Set at creation. Only this thread may destroy the window or begin a paint in it, and its
  // procedure runs there.
  ThreadId owner = 0;
  ClassRecord* windowClass = nullptr;
  WNDPROC procedure = nullptr;
  intptr_t userData = 0;
  intptr_t id = 0;
  // Kept without WS_VISIBLE: `visible` holds that state, and GetWindowLong puts the bit back into
  // its answer.
  uint32_t style = 0;
  uint32_t exStyle = 0;
  SystemString caption;
  HWND parent = nullptr;
  RECT rect;        // screen coordinates, frame included
  RECT normalRect;  // the rectangle to restore from minimised or maximised
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  // Set once by DestroyWindow. From then on the window exists but is not live: its last messages
  // still arrive, while new posts and changes of state are mostly refused.
  bool destroying = false;
  detail::UpdateArea update;    // client coordinates; empty when valid
  detail::UpdateArea painting;  // what the BeginPaint in progress paints
  // The next BeginPaint must have the background erased. Cleared when that paint starts or when
  // the update area is validated away.
  bool erase = false;
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  HRGN region = nullptr;  // the window's shape, window coordinates; null for the whole rectangle
  InputContextObject ownContext;
  // Points into this record until ImmAssociateContext replaces it, so the default context ends
  // with the window. Null means no text input.
  HIMC context = &ownContext;

  // The frame: a top-down 32-bit DIB section selected into the window's own DC.
  std::mutex frameLock;
  // Created by the first FitFrame and kept for the window's life, while bitmaps come and go with
  // the client size.
  HDC frameDC = nullptr;
  HBITMAP frameBitmap = nullptr;
  // The pixels of frameBitmap, row y starting at y * frameWidth; null, with both sizes 0, while
  // there is no bitmap.
  uint32_t* frame = nullptr;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;

  // Deletes the region too, which the window has owned since SetWindowRgn. The DC goes before the
  // bitmap that is selected into it.
  ~WindowObject() {
    if (region != nullptr) DeleteObject(region);
    if (frameDC != nullptr) DeleteDC(frameDC);
    if (frameBitmap != nullptr) DeleteObject(frameBitmap);
  }
};

namespace {

// Fixed metrics of the window frame.
constexpr int32_t kCaptionHeight = 19;
constexpr int32_t kDialogFrame = 3;
constexpr int32_t kThickFrame = 4;
constexpr int32_t kBorder = 1;
// No window grows past this many pixels either way (and no frame past their product).
constexpr int32_t kLargestExtent = 16384;

// A message the layer posts to a window's thread to change the activation there, so that backends
// never wait for a window's thread: wParam 1 activates the window, 0 gives the activation away.
constexpr uint32_t kActivationMessage = 0x03F0;

constexpr BrushObject kBlackBrush{0x000000};
constexpr BrushObject kWhiteBrush{0xFFFFFF};
IconImage g_arrowCursor;  // the system arrow: a shape the backends know by its address

// State shared by the window threads, reached through State(). `lock` guards the other members and
// is not recursive, so nothing that locks may be called while it is held.
struct WindowState : SystemAllocated {
  std::mutex lock;
  SystemVector<ClassRecord*> classes;
  SystemMap<SystemString, uint32_t> atoms;  // upper-cased names of classes and registered messages
  // Names get the numbers 0xC000 to 0xFFFF, 16384 in all; after that, registering a new name
  // fails.
  uint32_t nextAtom = 0xC000;
  SystemVector<HWND> windows;  // creation order
  // One active window, one focus and one capture for the whole process, not one per thread.
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  HCURSOR cursor = &g_arrowCursor;
  // The cursor shows while this is 0 or more; ShowCursor moves it by one either way.
  int32_t cursorCount = 0;
  POINT cursorPos;
  bool clipped = false;
  RECT clip;
  uint32_t priorityClass = NORMAL_PRIORITY_CLASS;
};

// Never destroyed: window threads may still run while statics go away.
WindowState& State() {
  static WindowState* state = new WindowState;
  return *state;
}

// Folds only a to z, whatever the locale; other bytes stay as they are. Null gives the empty
// string.
SystemString UpperAscii(const char* text) {
  SystemString out(text != nullptr ? text : "");
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

bool SameNameNoCase(const char* a, const char* b) { return UpperAscii(a) == UpperAscii(b); }

// Lock held. A window being destroyed still exists (its WM_DESTROY runs) but is no longer live.
bool Exists(HWND window) {
  auto& windows = State().windows;
  // Compares addresses without reading through the handle, so the handle of a window long gone may
  // be passed in.
  return window != nullptr && std::find(windows.begin(), windows.end(), window) != windows.end();
}
// For calls that start something new. Calls that must still work inside WM_DESTROY, such as
// GetWindowLong and the procedure call itself, ask Exists instead.
bool Live(HWND window) { return Exists(window) && !window->destroying; }

void TextInputChanged(HWND window, bool open);

// Lock held. A null name compares as the empty one, which RegisterClass refuses, so it finds
// nothing.
ClassRecord* FindClass(const char* name) {
  for (ClassRecord* c : State().classes) {
    if (SameNameNoCase(c->name.c_str(), name)) return c;
  }
  return nullptr;
}

// The frame around the client area for that style: left, top, right, bottom widths.
RECT NonClient(uint32_t style) {
  // The widest frame the style asks for wins; the widths are not added up.
  int32_t edge = 0;
  if (style & WS_THICKFRAME)
    edge = kThickFrame;
  else if (style & WS_DLGFRAME)
    edge = kDialogFrame;
  else if (style & WS_BORDER)
    edge = kBorder;
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits are needed: a window with only
  // a border gets no caption.
  int32_t caption = (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
  // A captioned window without a thick frame gets 3, 22, 3, 3: the edge all round and 19 more on
  // top.
  return RECT{edge, edge + caption, edge, edge};
}

// Lock held. This is the one place where the frame comes off the window rectangle; sizes, hit
// tests and coordinate conversions build on it.
RECT ClientOnScreen(const WindowObject* w) {
  RECT nc = NonClient(w->style);
  RECT r{w->rect.left + nc.left, w->rect.top + nc.top, w->rect.right - nc.right, w->rect.bottom - nc.bottom};
  // A window smaller than its own frame gets an empty client area, not a negative one.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

SIZE ClientSize(const WindowObject* w) {
  RECT c = ClientOnScreen(w);
  return SIZE{c.right - c.left, c.bottom - c.top};
}

// Twice the screen and 64 pixels more: 1920 gives 3904. An unknown screen counts as 1 pixel, and
// kLargestExtent is the cap.
int32_t LargestWidth() { return std::min(kLargestExtent, 2 * std::max(GetSystemMetrics(SM_CXSCREEN), 1) + 64); }
int32_t LargestHeight() { return std::min(kLargestExtent, 2 * std::max(GetSystemMetrics(SM_CYSCREEN), 1) + 64); }

// Takes 64 bits so that callers can pass the difference of two extreme coordinates without
// overflow; a negative extent becomes 0.
int32_t ClampExtent(int64_t value, int32_t largest) {
  return int32_t(std::clamp<int64_t>(value, 0, largest));
}

// x in the low word, y in the high one. The masks keep a negative x out of y's half: (-1, 2) gives
// 0x0002FFFF.
LPARAM PackPoint(int32_t x, int32_t y) { return LPARAM((uint32_t(x) & 0xFFFFu) | ((uint32_t(y) & 0xFFFFu) << 16)); }

// The frame matches the client size, its old picture kept where both overlap (black elsewhere). An
// empty client area has no bitmap. Owner thread.
void FitFrame(WindowObject* w, SIZE size) {
  std::lock_guard<std::mutex> guard(w->frameLock);
  // Before the size check, so that a window with an empty client area gets its DC as well.
  if (w->frameDC == nullptr) w->frameDC = CreateCompatibleDC(nullptr);
  if (w->frameWidth == size.cx && w->frameHeight == size.cy) return;
  HBITMAP fresh = nullptr;
  void* bits = nullptr;
  // For an empty size `fresh` and `bits` stay null, and the code at the end then drops the old
  // bitmap.
  if (size.cx > 0 && size.cy > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.cx;
    // A negative height makes the DIB top-down, which the row arithmetic on the frame relies on.
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    fresh = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
    if (fresh == nullptr) return;  // no memory: the old frame stays
    // Going from 640x480 to 800x300 keeps 300 rows of 640 pixels. Without an old frame both counts
    // are 0 and nothing is copied.
    int32_t rows = std::min(size.cy, w->frameHeight), columns = std::min(size.cx, w->frameWidth);
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int32_t y = 0; y < rows; ++y) {
      // Row by row, because the old and the new width differ and with them the start of each row.
      std::memcpy(pixels + size_t(y) * size.cx, w->frame + size_t(y) * w->frameWidth, size_t(columns) * 4);
    }
  }
  // The DC gets the new bitmap before the old one is deleted.
  if (w->frameDC != nullptr) SelectObject(w->frameDC, fresh);
  if (w->frameBitmap != nullptr) DeleteObject(w->frameBitmap);
  w->frameBitmap = fresh;
  w->frame = static_cast<uint32_t*>(bits);
  // The size follows the bitmap, so without one it is 0 by 0 and loops over the frame do nothing.
  w->frameWidth = fresh != nullptr ? size.cx : 0;
  w->frameHeight = fresh != nullptr ? size.cy : 0;
}

// For callers that do not hold the lock. It does not check the handle: the window must still
// exist.
SIZE ClientSizeOf(HWND window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return ClientSize(window);
}

// WM_PAINT for the windows of one thread whose update area is not empty.
class PaintSource final : public detail::MessageSource {
 public:
  // Offers the oldest of the thread's windows that needs painting. The update area is left alone,
  // so the same WM_PAINT comes again until BeginPaint or ValidateRect empties it.
  bool Synthesize(Message* out, void* window, uint32_t filterMin, uint32_t filterMax, bool) override {
    // A filter of 0 to 0 lets every message through; otherwise WM_PAINT has to lie within the
    // range.
    if (!((filterMin == 0 && filterMax == 0) || (WM_PAINT >= filterMin && WM_PAINT <= filterMax))) return false;
    WindowState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ThreadId self = GetCurrentThreadId();
    for (HWND w : s.windows) {
      // A hidden window keeps its update area without getting a WM_PAINT; ShowWindow marks the
      // whole client area when it appears.
      if (w->owner != self || w->destroying || !w->visible || w->update.IsEmpty()) continue;
      if (window != nullptr && window != w) continue;
      *out = Message{w, WM_PAINT, 0, 0, GetTickCount()};
      return true;
    }
    return false;
  }

  // The windows the thread leaves behind at its end go without messages.
  ~PaintSource() {
    // A thread that never got as far as EnsurePaintSource has no windows to clean up.
    if (!registered) return;
    WindowState& s = State();
    SystemVector<HWND> left;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      // Collected first: the backend is called below without the lock, and the list shrinks on the
      // way.
      for (HWND w : s.windows) {
        if (w->owner == thread) left.push_back(w);
      }
    }
    for (HWND w : left) {
      detail::Display().WindowDestroyed(w);
      std::lock_guard<std::mutex> guard(s.lock);
      // Looked up afresh, since the list may have changed while the lock was free.
      s.windows.erase(std::find(s.windows.begin(), s.windows.end(), w));
      if (s.active == w) s.active = nullptr;
      if (s.focus == w) s.focus = nullptr;
      if (s.capture == w) s.capture = nullptr;
      delete w;
    }
  }

  bool registered = false;
  ThreadId thread = 0;
};
thread_local PaintSource t_paintSource;

// Registers the calling thread's source once, with its first window. The source is thread_local,
// and its destructor removes the windows still left when the thread ends.
void EnsurePaintSource() {
  if (t_paintSource.registered) return;
  t_paintSource.thread = GetCurrentThreadId();
  t_paintSource.registered = true;
  detail::AddMessageSource(&t_paintSource);
}

// The window's procedure, for the thread that owns it; 0 when it is gone.
LRESULT CallProcedure(void* target, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The target comes as a void pointer because SendToThread carries this function to the owner's
  // thread with its arguments.
  auto window = static_cast<HWND>(target);
  WNDPROC procedure;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    // Asked again at the moment of the call, since the window may have gone after the message was
    // sent. Exists rather than Live lets WM_DESTROY and WM_NCDESTROY through.
    if (!Exists(window)) return 0;
    procedure = window->procedure;
  }
  // Called on a copy taken under the lock: the procedure is free to use the window functions,
  // which take that lock, and even to replace itself.
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

// Sets the window's rectangle and tells the window and the backend what changed. Lock not held.
void ApplyRect(HWND window, RECT rect, bool maximized) {
  WindowState& s = State();
  SIZE before, after;
  POINT clientBefore, clientAfter;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!Live(window)) return;
    // The left and top edges stay and the size is limited from there. The difference is taken in
    // 64 bits, as the edges may lie at the ends of the 32-bit range.
    rect.right = rect.left + ClampExtent(int64_t(rect.right) - rect.left, LargestWidth());
    rect.bottom = rect.top + ClampExtent(int64_t(rect.bottom) - rect.top, LargestHeight());
    RECT c = ClientOnScreen(window);
    before = ClientSize(window);
    clientBefore = POINT{c.left, c.top};
    window->rect = rect;
    c = ClientOnScreen(window);
    after = ClientSize(window);
    clientAfter = POINT{c.left, c.top};
    // Only a new size throws the picture away. After a mere move the update area still holds,
    // being in client coordinates.
    if (before.cx != after.cx || before.cy != after.cy) {
      window->update.Clear();
      window->update.Add(RECT{0, 0, after.cx, after.cy});
      window->erase = true;
    }
  }
  detail::Display().WindowChanged(window);
  // WM_MOVE reports the client area's corner, not the window's, so it is sent only when that
  // corner moved.
  if (clientBefore.x != clientAfter.x || clientBefore.y != clientAfter.y) {
    SendMessage(window, WM_MOVE, 0, PackPoint(clientAfter.x, clientAfter.y));
  }
  if (before.cx != after.cx || before.cy != after.cy) {
    // The update area has just been refilled, so the owner's queue is told that PaintSource has
    // something to offer.
    detail::NotifyMessageSource(GetWindowThreadProcessId(window, nullptr));
    SendMessage(window, WM_SIZE, maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, PackPoint(after.cx, after.cy));
  }
}

void Activate(HWND window);

}  // namespace

HBRUSH GetStockBrush(int32_t which) {
  if (which == BLACK_BRUSH) return &kBlackBrush;
  if (which == WHITE_BRUSH) return &kWhiteBrush;
  return nullptr;
}

// Returns 0 without registering when the procedure or name is missing, when the name is taken in
// any mix of case, or when the atoms have run out.
ATOM RegisterClass(const WNDCLASSA* windowClass) {
  if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
      windowClass->lpszClassName[0] == '\0') {
    return 0;
  }
  WindowState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (FindClass(windowClass->lpszClassName) != nullptr) return 0;
  SystemString key = UpperAscii(windowClass->lpszClassName);
  // Atoms outlive their classes: registering a name again after UnregisterClass gives the number
  // it had before.
  auto found = s.atoms.find(key);
  uint32_t atom = found != s.atoms.end() ? found->second : 0;
  if (atom == 0) {
    // Tested before the record is made, so this failure leaves nothing behind.
    if (s.nextAtom > 0xFFFF) return 0;
    atom = s.nextAtom++;
    s.atoms.emplace(key, atom);
  }
  auto* record = new ClassRecord;
  record->record = *windowClass;
  record->name = windowClass->lpszClassName;
  record->record.lpszClassName = nullptr;  // the caller's text may go; the name is kept here
  record->record.lpszMenuName = nullptr;
  record->atom = ATOM(atom);
  s.classes.push_back(record);
  return record->atom;
}

bool UnregisterClass(const char* className, ModuleHandle) {
  WindowState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ClassRecord* record = FindClass(className);
  if (record == nullptr) return false;
  // A window in the middle of its destruction still counts, as it stays in the list and points at
  // the record. The name's atom is kept.
  for (HWND w : s.windows) {
    if (w->windowClass == record) return false;  // still in use
  }
  s.classes.erase(std::find(s.classes.begin(), s.classes.end(), record));
  delete record;
  return true;
}

// Names differing only in case share a number, and class names draw on the same table, so a name
// already registered as a class returns that class's atom.
uint32_t RegisterWindowMessage(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  WindowState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  SystemString key = UpperAscii(name);
  auto found = s.atoms.find(key);
  if (found != s.atoms.end()) return found->second;
  if (s.nextAtom > 0xFFFF) return 0;
  uint32_t atom = s.nextAtom++;
  s.atoms.emplace(key, atom);
  return atom;
}

// The record enters the list before the first message goes out, so the procedure can use the
// handle from WM_NCCREATE on. The window starts hidden; a wish for WS_VISIBLE is met at the very
// end through ShowWindow.
HWND CreateWindowEx(uint32_t exStyle, const char* className, const char* caption, uint32_t style, int32_t x,
                    int32_t y, int32_t width, int32_t height, HWND parent, void* menu, ModuleHandle instance,
                    void* parameter) {
  WindowState& s = State();
  auto* window = new WindowObject;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    ClassRecord* record = FindClass(className);
    // Both can fail only before the window is listed or known to the backend, so deleting the bare
    // record is enough.
    if (record == nullptr || (parent != nullptr && !Live(parent))) {
      delete window;
      return nullptr;
    }
    // The default in x settles y as well, and the one in width settles height: there is no
    // placement of its own, just 0.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
    window->owner = GetCurrentThreadId();
    window->windowClass = record;
    window->procedure = record->record.lpfnWndProc;
    window->style = style & ~WS_VISIBLE;
    window->exStyle = exStyle;
    window->caption = caption != nullptr ? caption : "";
    window->parent = parent;
    // Added in 64 bits, with the extents limited as in ApplyRect.
    window->rect = RECT{x, y, int32_t(int64_t(x) + ClampExtent(width, LargestWidth())),
                        int32_t(int64_t(y) + ClampExtent(height, LargestHeight()))};
    window->normalRect = window->rect;
    s.windows.push_back(window);
  }
  // The lock is free again from here on: the backend and the procedure must run without it.
  EnsurePaintSource();
  detail::Display().WindowCreated(window);

  // The procedure sees the arguments as they were passed, WS_VISIBLE and unclamped sizes included;
  // only CW_USEDEFAULT has become 0.
  CREATESTRUCTA create{parameter, instance, menu, parent, height, width, y, x, style, caption, className, exStyle};
  // The procedure can refuse: 0 here or -1 from WM_CREATE undoes the creation. DestroyWindow then
  // sends the usual last messages.
  if (SendMessage(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0) {
    DestroyWindow(window);
    return nullptr;
  }
  if (SendMessage(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
  return window;
}

bool DestroyWindow(HWND window) {
  WindowState& s = State();
  bool focused;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Another thread's window is refused, as is one whose destruction has begun.
    if (!Live(window) || window->owner != GetCurrentThreadId()) return false;
    // From here on it is no longer live: a DestroyWindow from its own WM_DESTROY does nothing.
    window->destroying = true;
    // The activation is dropped without a message. The focus is cleared here too, but its
    // WM_KILLFOCUS waits until the lock is free.
    if (s.active == window) s.active = nullptr;
    focused = s.focus == window;
    if (focused) s.focus = nullptr;
  }
  // While the record is still listed, so that the window gets its own WM_CAPTURECHANGED.
  if (GetCapture() == window) ReleaseCapture();
  if (focused) SendMessage(window, WM_KILLFOCUS, 0, 0);
  SendMessage(window, WM_DESTROY, 0, 0);
  SendMessage(window, WM_NCDESTROY, 0, 0);
  // Only after the last message: until then the procedure may still ask the backend for things on
  // behalf of this window.
  detail::Display().WindowDestroyed(window);
  detail::ForgetWindow(window->owner, window);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Off the list first. From then on ReadWindowFrameWith finds no window, so only a reader that
    // already holds the frame lock remains to be waited for.
    s.windows.erase(std::find(s.windows.begin(), s.windows.end(), window));
    if (s.focus == window) s.focus = nullptr;
    if (s.capture == window) s.capture = nullptr;
  }
  // A backend that reads the frame holds its lock: wait for it before the record goes.
  { std::lock_guard<std::mutex> frame(window->frameLock); }
  delete window;
  return true;
}

bool IsWindow(HWND window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return Live(window);
}

// Returns 0 for a window that is gone, which SetTimer and KillTimer take as failure. A window
// being destroyed still has its thread.
ThreadId GetWindowThreadProcessId(HWND window, uint32_t* processId) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Exists(window)) return 0;
  if (processId != nullptr) *processId = uint32_t(getpid());
  return window->owner;
}

// Looks at top-level windows in creation order and returns the first match. Class names match in
// any case, captions only exactly; null matches anything.
HWND FindWindow(const char* className, const char* caption) {
  WindowState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  for (HWND w : s.windows) {
    if (w->destroying || w->parent != nullptr) continue;
    if (className != nullptr && !SameNameNoCase(w->windowClass->name.c_str(), className)) continue;
    if (caption != nullptr && w->caption != caption) continue;
    return w;
  }
  return nullptr;
}

// A plain call on the calling thread. Neither the window nor its owner is checked, which is left
// to the code that replaced the procedure.
LRESULT CallWindowProc(WNDPROC procedure, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT DispatchMessage(const Message* message) {
  if (message == nullptr || message->window == nullptr) return 0;
  auto window = static_cast<HWND>(message->window);
  // Handled here and never shown to the procedure. As the message was posted to the owner, the
  // activation changes on the owner's thread.
  if (message->message == kActivationMessage) {
    if (!IsWindow(window)) return 0;
    if (message->wParam != 0) {
      Activate(window);
    } else if (GetForegroundWindow() == window) {
      // Given away only if this window is still the active one; another may have become active
      // while the message waited.
      Activate(nullptr);
    }
    return 0;
  }
  // A timer that the joystick code claims as its own ends here and does not reach the procedure.
  if (message->message == WM_TIMER && detail::JoystickTimer(window, message->wParam)) return 0;
  return CallProcedure(window, message->message, message->wParam, message->lParam);
}

// Without a time limit. A window that is gone gives 0, which looks the same as a procedure that
// answered 0.
LRESULT SendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  uintptr_t result = 0;
  SendMessageTimeout(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
  return LRESULT(result);
}

LRESULT SendMessageTimeout(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t,
                           uint32_t timeoutMs, uintptr_t* result) {
  ThreadId owner;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    // Exists, not Live, so that DestroyWindow can send the last messages of a window that it has
    // already marked.
    if (!Exists(window)) return 0;
    owner = window->owner;
  }
  intptr_t answer = 0;
  if (owner == GetCurrentThreadId()) {
    // On the owner's own thread this is a direct call: the message passes no queue and the timeout
    // has no part in it.
    answer = CallProcedure(window, message, wParam, lParam);
  } else if (!detail::SendToThread(owner, CallProcedure, window, message, wParam, lParam, timeoutMs, &answer)) {
    return 0;
  }
  // Written only when the message was delivered; on failure the caller's value stays.
  if (result != nullptr) *result = uintptr_t(answer);
  return 1;
}

// Without a window the message goes to the calling thread's queue. Unlike sending, posting stops
// as soon as destruction begins.
bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return PostThreadMessage(GetCurrentThreadId(), message, wParam, lParam);
  ThreadId owner;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return false;
    owner = window->owner;
  }
  return detail::PostWindowMessage(owner, window, message, wParam, lParam);
}

uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t elapseMs) {
  if (window == nullptr) return SetTimer(id, elapseMs);
  ThreadId owner = GetWindowThreadProcessId(window, nullptr);
  if (owner == 0 || !detail::SetWindowTimer(owner, window, id, elapseMs)) return 0;
  // A timer with id 0 is answered with 1, because 0 means failure.
  return id == 0 ? 1 : id;
}

bool KillTimer(HWND window, uintptr_t id) {
  if (window == nullptr) return KillTimer(id);
  ThreadId owner = GetWindowThreadProcessId(window, nullptr);
  return owner != 0 && detail::KillWindowTimer(owner, window, id);
}

intptr_t GetWindowLong(HWND window, int32_t index) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Exists(window)) return 0;
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<intptr_t>(window->procedure);
    case GWL_USERDATA: return window->userData;
    // Put together on the fly: the stored style plus the three states that are kept as separate
    // flags.
    case GWL_STYLE: return intptr_t(window->style | (window->visible ? WS_VISIBLE : 0) |
                                    (window->minimized ? WS_MINIMIZE : 0) | (window->maximized ? WS_MAXIMIZE : 0));
    case GWL_EXSTYLE: return intptr_t(window->exStyle);
    case GWL_ID: return window->id;
  }
  return 0;
}

intptr_t SetWindowLong(HWND window, int32_t index, intptr_t value) {
  intptr_t previous = 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Exists(window)) return 0;
    switch (index) {
      case GWL_WNDPROC:
        // A window cannot be left without a procedure; the old one stays and the answer is 0.
        if (value == 0) return 0;
        previous = reinterpret_cast<intptr_t>(window->procedure);
        window->procedure = reinterpret_cast<WNDPROC>(value);
        break;
      case GWL_USERDATA:
        previous = window->userData;
        window->userData = value;
        break;
      case GWL_STYLE:
        previous = intptr_t(window->style);
        // The three state bits are filtered out: visible, minimised and maximised change only
        // through ShowWindow, which also sends the messages that belong to them.
        window->style = uint32_t(value) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        changed = true;
        break;
      case GWL_EXSTYLE:
        previous = intptr_t(window->exStyle);
        window->exStyle = uint32_t(value);
        changed = true;
        break;
      case GWL_ID:
        previous = window->id;
        window->id = value;
        break;
      default:
        return 0;
    }
  }
  // Only the two styles matter to a backend, which reads them through GetWindowState. Told after
  // the lock is released.
  if (changed) detail::Display().WindowChanged(window);
  return previous;
}

uintptr_t GetClassLong(HWND window, int32_t index) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Exists(window)) return 0;
  const WNDCLASSA& c = window->windowClass->record;
  switch (index) {
    case GCL_STYLE: return c.style;
    case GCL_HICON: return reinterpret_cast<uintptr_t>(c.hIcon);
    case GCL_HCURSOR: return reinterpret_cast<uintptr_t>(c.hCursor);
    case GCL_HBRBACKGROUND: return reinterpret_cast<uintptr_t>(c.hbrBackground);
    case GCL_WNDPROC: return reinterpret_cast<uintptr_t>(c.lpfnWndProc);
  }
  return 0;
}

// Writes to the record shared by the windows of the class. A new GCL_WNDPROC concerns only windows
// created later, since each copied its procedure when it was made.
uintptr_t SetClassLong(HWND window, int32_t index, uintptr_t value) {
  uintptr_t previous = 0;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Exists(window)) return 0;
    WNDCLASSA& c = window->windowClass->record;
    switch (index) {
      case GCL_STYLE: previous = c.style; c.style = uint32_t(value); break;
      case GCL_HICON: previous = reinterpret_cast<uintptr_t>(c.hIcon); c.hIcon = reinterpret_cast<HICON>(value); break;
      case GCL_HCURSOR:
        previous = reinterpret_cast<uintptr_t>(c.hCursor);
        c.hCursor = reinterpret_cast<HCURSOR>(value);
        break;
      case GCL_HBRBACKGROUND:
        previous = reinterpret_cast<uintptr_t>(c.hbrBackground);
        c.hbrBackground = reinterpret_cast<HBRUSH>(value);
        break;
      case GCL_WNDPROC:
        if (value == 0) return 0;
        previous = reinterpret_cast<uintptr_t>(c.lpfnWndProc);
        c.lpfnWndProc = reinterpret_cast<WNDPROC>(value);
        break;
      default:
        return 0;
    }
  }
  if (index == GCL_HICON) detail::Display().WindowChanged(window);
  return previous;
}

// Null counts as the empty caption. This changes the record directly and sends no WM_SETTEXT;
// DefWindowProc calls it for that message.
bool SetWindowText(HWND window, const char* text) {
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return false;
    window->caption = text != nullptr ? text : "";
  }
  detail::Display().WindowChanged(window);
  return true;
}

// Returns a copy made under the lock, so it stays valid when the caption changes later.
std::string GetWindowText(HWND window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return Exists(window) ? std::string(window->caption.c_str()) : std::string();
}

bool GetWindowRect(HWND window, RECT* rect) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Exists(window) || rect == nullptr) return false;
  *rect = window->rect;
  return true;
}

bool GetClientRect(HWND window, RECT* rect) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Exists(window) || rect == nullptr) return false;
  SIZE size = ClientSize(window);
  *rect = RECT{0, 0, size.cx, size.cy};
  return true;
}

// Adds the client corner, not the window corner: in a captioned window with a thick frame at (100,
// 50), client (0, 0) is (104, 73).
bool ClientToScreen(HWND window, POINT* point) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Exists(window) || point == nullptr) return false;
  RECT c = ClientOnScreen(window);
  point->x += c.left;
  point->y += c.top;
  return true;
}

bool ScreenToClient(HWND window, POINT* point) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Exists(window) || point == nullptr) return false;
  RECT c = ClientOnScreen(window);
  point->x -= c.left;
  point->y -= c.top;
  return true;
}

// The reverse of ClientOnScreen: a client area of 0, 0, 640, 480 with a caption and a thick frame
// grows to -4, -23, 644, 484. The menu flag and the extended style have no influence.
bool AdjustWindowRectEx(RECT* rect, uint32_t style, bool, uint32_t) {
  if (rect == nullptr) return false;
  RECT nc = NonClient(style);
  rect->left -= nc.left;
  rect->top -= nc.top;
  rect->right += nc.right;
  rect->bottom += nc.bottom;
  return true;
}

bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags) {
  RECT rect;
  bool maximized;
  bool zorder = false;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return false;
    rect = window->rect;
    maximized = window->maximized;
    // Of the z-order only topmost and not topmost are kept, as a bit of the extended style; other
    // values of insertAfter change nothing.
    if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
      uint32_t ex = insertAfter == HWND_TOPMOST ? window->exStyle | WS_EX_TOPMOST : window->exStyle & ~WS_EX_TOPMOST;
      zorder = ex != window->exStyle;
      window->exStyle = ex;
    }
  }
  if (!(flags & SWP_NOMOVE)) {
    // Width and height are taken before the left and top edges are overwritten, so a pure move
    // keeps the size.
    int64_t w = int64_t(rect.right) - rect.left, h = int64_t(rect.bottom) - rect.top;
    rect.left = x;
    rect.top = y;
    // Summed in 64 bits and clamped, since x near INT32_MAX plus a width would overflow.
    rect.right = int32_t(std::clamp<int64_t>(x + w, INT32_MIN, INT32_MAX));
    rect.bottom = int32_t(std::clamp<int64_t>(y + h, INT32_MIN, INT32_MAX));
  }
  if (!(flags & SWP_NOSIZE)) {
    // After the move, so that the new size is measured from the new corner. A negative size counts
    // as 0.
    rect.right = int32_t(std::clamp<int64_t>(int64_t(rect.left) + std::max(width, 0), INT32_MIN, INT32_MAX));
    rect.bottom = int32_t(std::clamp<int64_t>(int64_t(rect.top) + std::max(height, 0), INT32_MIN, INT32_MAX));
  }
  // Sends nothing to the window when neither the client corner nor the client size changed.
  ApplyRect(window, rect, maximized);
  if (zorder || (flags & SWP_FRAMECHANGED)) detail::Display().WindowChanged(window);
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  return true;
}

bool GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Exists(window) || placement == nullptr) return false;
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->flags = 0;
  // Minimised is asked first, then maximised, and only then whether the window is visible at all.
  placement->showCmd = window->minimized ? SW_SHOWMINIMIZED
                       : window->maximized ? SW_SHOWMAXIMIZED
                       : window->visible   ? SW_SHOWNORMAL
                                           : SW_HIDE;
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  // normalRect is not updated by moves, so for a window in its normal state the current rectangle
  // is the right answer.
  placement->rcNormalPosition = window->minimized || window->maximized ? window->normalRect : window->rect;
  return true;
}

// Only rcNormalPosition is used. A minimised or maximised window stays as it is and takes the new
// rectangle when ShowWindow restores it.
bool SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
  if (placement == nullptr) return false;
  bool restored;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return false;
    window->normalRect = placement->rcNormalPosition;
    restored = !window->minimized && !window->maximized;
  }
  if (restored) ApplyRect(window, placement->rcNormalPosition, false);
  return true;
}

// Returns whether the window was visible before. The steps are ordered: WM_SHOWWINDOW, the new
// size state, the visible flag with a full repaint, the backend, and the activation last.
bool ShowWindow(HWND window, int32_t command) {
  WindowState& s = State();
  bool wasVisible, wasMinimized, wasMaximized;
  RECT normal;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!Live(window)) return false;
    wasVisible = window->visible;
    wasMinimized = window->minimized;
    wasMaximized = window->maximized;
    // Only from the normal state: when already maximised, rect is the large rectangle and would
    // overwrite the one to go back to.
    if (!wasMinimized && !wasMaximized) window->normalRect = window->rect;
    normal = window->normalRect;
  }
  bool visible = command != SW_HIDE;
  // Minimising, hiding and SW_SHOWNA leave the activation with whoever has it.
  bool activate = command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED ||
                  command == SW_RESTORE;
  if (visible != wasVisible) SendMessage(window, WM_SHOWWINDOW, visible ? 1 : 0, 0);
  switch (command) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: {
      std::lock_guard<std::mutex> guard(s.lock);
      // rect stays untouched, and dropping `maximized` means a later restore leads to normalRect.
      window->minimized = true;
      window->maximized = false;
      break;
    }
    case SW_SHOWMAXIMIZED: {
      // The flags are set in a short locked step, since the message and ApplyRect below need the
      // lock free.
      int32_t sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
      RECT nc;
      {
        std::lock_guard<std::mutex> guard(s.lock);
        nc = NonClient(window->style);
        window->minimized = false;
        window->maximized = true;
      }
      MINMAXINFO info{};
      // As on the desktop: the side edges hang off the screen, the caption stays on it.
      info.ptMaxSize = POINT{sw + 2 * nc.left, sh + 2 * nc.left};
      // With a 4-pixel frame on a 1920x1080 screen the window is 1928x1088 at (-4, -4).
      info.ptMaxPosition = POINT{-nc.left, -nc.left};
      info.ptMaxTrackSize = POINT{LargestWidth(), LargestHeight()};
      // The procedure may change the size and position before they are used below.
      SendMessage(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
      ApplyRect(window,
                RECT{info.ptMaxPosition.x, info.ptMaxPosition.y, info.ptMaxPosition.x + info.ptMaxSize.x,
                     info.ptMaxPosition.y + info.ptMaxSize.y},
                true);
      break;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      if (wasMinimized || wasMaximized) {
        {
          // The flags go before the rectangle, so a procedure handling WM_SIZE already finds the
          // window restored.
          std::lock_guard<std::mutex> guard(s.lock);
          window->minimized = false;
          window->maximized = false;
        }
        // Uses the copy taken at the start, not what the messages in between may have made of
        // normalRect.
        ApplyRect(window, normal, false);
      }
      break;
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> guard(s.lock);
    window->visible = visible;
    // What was invalidated while hidden is replaced by the whole client area, background included.
    if (visible && !wasVisible) {
      SIZE size = ClientSize(window);
      window->update.Clear();
      window->update.Add(RECT{0, 0, size.cx, size.cy});
      window->erase = true;
    }
  }
  // Only SW_MINIMIZE gives the activation away, and only if this window had it; SW_SHOWMINIMIZED
  // does not.
  if (command == SW_MINIMIZE && GetForegroundWindow() == window) Activate(nullptr);
  detail::Display().WindowChanged(window);
  // PaintSource skips hidden windows, so the owner's queue has to hear that there is now something
  // to paint.
  if (visible && !wasVisible) detail::NotifyMessageSource(GetWindowThreadProcessId(window, nullptr));
  // Last, so that the window is already visible when its WM_ACTIVATE arrives.
  if (activate) SetForegroundWindow(window);
  return wasVisible;
}

bool IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return Exists(window) && window->visible;
}
bool IsIconic(HWND window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return Exists(window) && window->minimized;
}
bool IsZoomed(HWND window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return Exists(window) && window->maximized;
}

namespace {

// Gives the activation to `window` (null: another program), on the calling thread.
void Activate(HWND window) {
  WindowState& s = State();
  HWND old;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (window != nullptr && !Live(window)) return;
    old = s.active;
    // Activating the active window again sends nothing, which also ends recursion from a procedure
    // that activates itself on WM_ACTIVATE.
    if (old == window) return;
    // Set before any message goes out, so both procedures see the new state when they ask.
    s.active = window;
  }
  // The window that loses the activation hears of it first, and each side is told about the other.
  if (old != nullptr) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  if (window == nullptr) {
    // With no active window there is no focus either. In the other case the focus follows when
    // WM_ACTIVATE reaches DefWindowProc.
    SetFocus(nullptr);
    return;
  }
  SendMessage(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  detail::Display().Raise(window);
}

}  // namespace

// True also when the window was active already. WM_ACTIVATE goes through SendMessage, so the
// window may belong to another thread.
bool SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return false;
  Activate(window);
  return true;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().active;
}
// The process keeps a single active window, so the two questions have the same answer.
HWND GetActiveWindow() { return GetForegroundWindow(); }

HWND SetFocus(HWND window) {
  WindowState& s = State();
  HWND old;
  bool open = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Null is returned for a dead window and also when nobody had the focus before.
    if (window != nullptr && !Live(window)) return nullptr;
    old = s.focus;
    if (old == window) return old;
    s.focus = window;
    // Read in the same locked step that moves the focus, so the state belongs to the window now
    // focused.
    open = window != nullptr && window->context != nullptr && window->context->open;
  }
  if (old != nullptr) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window != nullptr) SendMessage(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  // Called for a null window as well, with `open` false, so that text input ends when the focus
  // goes away.
  TextInputChanged(window, open);
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().focus;
}

// A null window means all windows, each clipped to its own client area. The request is only
// recorded; painting comes later through WM_PAINT or UpdateWindow.
bool InvalidateRect(HWND window, const RECT* rect, bool erase) {
  WindowState& s = State();
  SystemVector<ThreadId> owners;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (window != nullptr && !Live(window)) return false;
    for (HWND w : s.windows) {
      if (w->destroying || (window != nullptr && w != window)) continue;
      SIZE size = ClientSize(w);
      RECT client{0, 0, size.cx, size.cy};
      RECT part = rect != nullptr ? IntersectRect(*rect, client) : client;
      if (IsRectEmpty(part)) continue;
      w->update.Add(part);
      // A wish to erase sticks: a later call without it does not take it back before the next
      // paint.
      w->erase = w->erase || erase;
      // Collected and notified after the lock is released. A thread with several windows is simply
      // told more than once.
      owners.push_back(w->owner);
    }
  }
  for (ThreadId owner : owners) detail::NotifyMessageSource(owner);
  return true;
}

bool ValidateRect(HWND window, const RECT* rect) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Live(window)) return false;
  if (rect == nullptr) {
    window->update.Clear();
  } else {
    window->update.Subtract(*rect);
  }
  // While any part is left to paint, the pending erase stays with it.
  if (window->update.IsEmpty()) window->erase = false;
  return true;
}

// Gives the box around the whole update area, which may take in valid parts between its
// rectangles. The area itself is not changed.
bool GetUpdateRect(HWND window, RECT* rect, bool) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Live(window)) return false;
  if (rect != nullptr) *rect = window->update.Bound();
  return !window->update.IsEmpty();
}

bool UpdateWindow(HWND window) {
  RECT update;
  if (!IsWindow(window)) return false;
  // Sends WM_PAINT straight to the procedure, ahead of anything in the queue. With nothing to
  // paint, or while hidden, it does nothing and still returns true.
  if (GetUpdateRect(window, &update, false) && IsWindowVisible(window)) SendMessage(window, WM_PAINT, 0, 0);
  return true;
}

bool RedrawWindow(HWND window, const RECT* rect, void*, uint32_t flags) {
  if (!IsWindow(window)) return false;
  // The flags take effect in this order, so RDW_UPDATENOW paints what RDW_INVALIDATE has just
  // added.
  if (flags & RDW_INVALIDATE) InvalidateRect(window, rect, (flags & RDW_ERASE) != 0);
  if (flags & RDW_VALIDATE) ValidateRect(window, rect);
  if (flags & RDW_FRAME) detail::Display().WindowChanged(window);
  if (flags & RDW_UPDATENOW) UpdateWindow(window);
  return true;
}

namespace {

// Fills part of the frame (client coordinates) with a colour.
void FillFrame(HWND window, const RECT& part, uint32_t color) {
  std::lock_guard<std::mutex> guard(window->frameLock);
  // Clipped to the frame as it is now, which can differ from the client size until the next
  // FitFrame.
  RECT r = IntersectRect(part, RECT{0, 0, window->frameWidth, window->frameHeight});
  for (int32_t y = r.top; y < r.bottom; ++y) {
    std::fill_n(window->frame + size_t(y) * window->frameWidth + r.left, r.right - r.left, color);
  }
}

}  // namespace

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (paint == nullptr) return nullptr;
  detail::UpdateArea update;
  bool erase;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window) || window->owner != GetCurrentThreadId()) return nullptr;
    // Moved from `update` to `painting` in one locked step: whatever is invalidated while painting
    // gathers in `update` and leads to another WM_PAINT.
    update = window->update;
    window->painting = update;
    erase = window->erase;
    window->update.Clear();
    window->erase = false;
  }
  // The bitmap catches up with the client size here, on the owner's thread, before any drawing.
  FitFrame(window, ClientSizeOf(window));
  paint->rcPaint = update.Bound();
  paint->hdc = window->frameDC;
  // Set before the erase message, so that erasing through the DC keeps to the update area as well.
  detail::SetDeviceClip(window->frameDC, update.Rects(), update.Count());
  // The message goes out only when an erase is pending. fErase stays true if the procedure
  // answered 0, which tells the caller to draw the background itself.
  paint->fErase = erase && SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(window->frameDC), 0) == 0;
  return paint->hdc;
}

bool EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr || !IsWindow(window)) return false;
  detail::UpdateArea painted;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return false;
    // Taken over and cleared, so a later WM_ERASEBKGND outside a paint covers the whole client
    // area again.
    painted = window->painting;
    window->painting.Clear();
  }
  // Lifts the clip of BeginPaint, as the same DC also serves GetDC.
  if (window->frameDC != nullptr) detail::SetDeviceClip(window->frameDC, nullptr, 0);
  // The parts painted, or what the caller says it painted when no BeginPaint went before.
  if (painted.IsEmpty()) painted.Add(paint->rcPaint);
  // Each rectangle is presented on its own: two small changes in opposite corners do not send the
  // whole box between them. rcPaint limits them further if the caller made it smaller.
  for (uint32_t i = 0; i < painted.Count(); ++i) {
    const RECT part = IntersectRect(painted.Rects()[i], paint->rcPaint);
    if (!IsRectEmpty(part)) detail::Display().Present(window, part);
  }
  return true;
}

// The window takes the region over and deletes it when another replaces it or the window ends, so
// the caller must not delete it.
int32_t SetWindowRgn(HWND window, HRGN region, bool redraw) {
  HRGN old;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return 0;
    old = window->region;
    window->region = region;
  }
  // Setting the same region again must not delete it, since the window still uses it.
  if (old != nullptr && old != region) DeleteObject(old);
  detail::Display().WindowChanged(window);
  if (redraw) InvalidateRect(window, nullptr, true);
  return 1;
}

// Copies the shape into the caller's region, so the window's own never leaves its hands.
int32_t GetWindowRgn(HWND window, HRGN region) {
  std::lock_guard<std::mutex> guard(State().lock);
  if (!Live(window) || window->region == nullptr) return RGN_ERROR;
  return CombineRgn(region, window->region, nullptr, RGN_COPY);
}

HDC GetDC(HWND window) {
  bool owner;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return nullptr;
    owner = window->owner == GetCurrentThreadId();
  }
  // Only the owner's thread resizes the frame, between its own drawing; others draw into it as it is.
  if (owner || window->frameDC == nullptr) FitFrame(window, ClientSizeOf(window));
  // The window's one DC, shared by each GetDC and BeginPaint, not a fresh one per call.
  return window->frameDC;
}

int32_t ReleaseDC(HWND window, HDC dc) {
  if (dc == nullptr || !IsWindow(window) || dc != window->frameDC) return 0;
  SIZE size = ClientSizeOf(window);
  // What was drawn through the DC is not tracked, so the whole client area is presented.
  detail::Display().Present(window, RECT{0, 0, size.cx, size.cy});
  return 1;
}

bool ScrollWindow(HWND window, int32_t dx, int32_t dy, const RECT* rect, const RECT* clip) {
  return ScrollWindowEx(window, dx, dy, rect, clip, nullptr, nullptr, SW_INVALIDATE | SW_ERASE) != 0;
}

int32_t ScrollWindowEx(HWND window, int32_t dx, int32_t dy, const RECT* rect, const RECT* clip, void* region,
                       RECT* update, uint32_t flags) {
  // An update region is not offered: asking for one fails before anything moves.
  if (region != nullptr || !IsWindow(window)) return 0;
  RECT uncovered{};
  {
    // The frame lock alone covers the pixel moves, and it is released before InvalidateRect takes
    // the window lock.
    std::lock_guard<std::mutex> guard(window->frameLock);
    RECT client{0, 0, window->frameWidth, window->frameHeight};
    RECT area = rect != nullptr ? IntersectRect(*rect, client) : client;
    if (clip != nullptr) area = IntersectRect(area, *clip);
    if (IsRectEmpty(area)) {
      if (update != nullptr) *update = RECT{};
      return 1;
    }
    int64_t width = area.right - area.left, height = area.bottom - area.top;
    // A shift as large as the area leaves no pixel worth keeping. Compared in 64 bits, where the
    // absolute value of INT32_MIN exists.
    if (std::abs(int64_t(dx)) >= width || std::abs(int64_t(dy)) >= height) {
      uncovered = area;
    } else {
      int32_t w = int32_t(width - std::abs(dx)), h = int32_t(height - std::abs(dy));
      // Source and target corners of the block that stays: with dx = 10 in an area from 0 to 100,
      // 90 columns move from 0 to 10.
      int32_t sx = area.left + std::max(-dx, 0), sy = area.top + std::max(-dy, 0);
      int32_t tx = area.left + std::max(dx, 0), ty = area.top + std::max(dy, 0);
      uint32_t* base = window->frame;
      const int32_t stride = window->frameWidth;
      // Moving down starts with the bottom row, or rows would be overwritten before they were
      // copied. memmove covers the overlap within a row when only dx is set.
      if (dy > 0) {
        for (int32_t y = h - 1; y >= 0; --y)
          std::memmove(base + size_t(ty + y) * stride + tx, base + size_t(sy + y) * stride + sx, size_t(w) * 4);
      } else {
        for (int32_t y = 0; y < h; ++y)
          std::memmove(base + size_t(ty + y) * stride + tx, base + size_t(sy + y) * stride + sx, size_t(w) * 4);
      }
      // What the move left behind: a band across the area for dy, one down it for dx.
      uncovered = RECT{};
      if (dy != 0) {
        uncovered = dy > 0 ? RECT{area.left, area.top, area.right, area.top + dy}
                           : RECT{area.left, area.bottom + dy, area.right, area.bottom};
      }
      if (dx != 0) {
        RECT band = dx > 0 ? RECT{area.left, area.top, area.left + dx, area.bottom}
                           : RECT{area.right + dx, area.top, area.right, area.bottom};
        // With both dx and dy the two bands form an L, whose box is the whole area, so all of it
        // is reported as uncovered.
        uncovered = UnionRect(uncovered, band);
      }
    }
  }
  if (update != nullptr) *update = uncovered;
  // An empty rectangle adds nothing to the update area, so a scroll by 0 causes no paint.
  if (flags & SW_INVALIDATE) InvalidateRect(window, &uncovered, (flags & SW_ERASE) != 0);
  // 1 when nothing was uncovered, 2 when something was; 0 is kept for failure.
  return IsRectEmpty(uncovered) ? 1 : 2;
}

HCURSOR LoadCursor(ModuleHandle instance, uintptr_t id) {
  if (instance == nullptr && id == IDC_ARROW) return &g_arrowCursor;
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous;
  int32_t count;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    previous = State().cursor;
    // Setting the same cursor again stops here, so repeated WM_SETCURSOR messages do not reach the
    // backend.
    if (previous == cursor) return previous;
    State().cursor = cursor;
    count = State().cursorCount;
  }
  detail::Display().CursorChanged(cursor, count >= 0);
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().cursor;
}

// Calls are counted, not switched: after two hides from 0 the count is -2, and it takes two shows
// to bring the cursor back.
int32_t ShowCursor(bool show) {
  HCURSOR cursor;
  int32_t count;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    count = State().cursorCount += show ? 1 : -1;
    cursor = State().cursor;
  }
  detail::Display().CursorChanged(cursor, count >= 0);
  return count;
}

namespace {
RECT ScreenRect() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }
}  // namespace

bool SetCursorPos(int32_t x, int32_t y) {
  POINT p{x, y};
  {
    WindowState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    RECT limit = s.clipped ? s.clip : ScreenRect();
    // Right and bottom are exclusive, so on a 1920-pixel screen x ends at 1919. The inner max
    // keeps the upper bound from falling below the lower one for an empty limit, which std::clamp
    // does not allow.
    p.x = std::clamp(p.x, limit.left, std::max(limit.left, limit.right - 1));
    p.y = std::clamp(p.y, limit.top, std::max(limit.top, limit.bottom - 1));
    s.cursorPos = p;
  }
  // The backend gets the limited position, the same one GetCursorPos remembers.
  detail::Display().CursorMoved(p);
  return true;
}

bool GetCursorPos(POINT* point) {
  if (point == nullptr) return false;
  POINT p;
  // The backend's own reading is preferred and remembered; if it has none, the last known position
  // is the answer. The inner lock ends with this block, before the one below is taken.
  if (detail::Display().ReadCursorPos(&p)) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().cursorPos = p;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  *point = State().cursorPos;
  return true;
}

bool ClipCursor(const RECT* rect) {
  RECT clip{};
  {
    WindowState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (rect == nullptr) {
      s.clipped = false;
    } else {
      // Cut to the screen, so SetCursorPos never has to reach a place outside it. This does not
      // move a cursor that is already elsewhere.
      clip = IntersectRect(*rect, ScreenRect());
      s.clipped = true;
      s.clip = clip;
    }
  }
  detail::Display().ClipChanged(rect != nullptr ? &clip : nullptr);
  return true;
}

bool GetClipCursor(RECT* rect) {
  if (rect == nullptr) return false;
  std::lock_guard<std::mutex> guard(State().lock);
  *rect = State().clipped ? State().clip : ScreenRect();
  return true;
}

HWND SetCapture(HWND window) {
  HWND old;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return nullptr;
    old = State().capture;
    State().capture = window;
  }
  // The previous holder is told only if it really loses the capture, and the new state is already
  // in place by then.
  if (old != nullptr && old != window) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  detail::Display().CaptureChanged(window);
  return old;
}

// The capture is cleared before the message, so the procedure sees it gone. The backend is told
// even when nobody had it.
bool ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    old = State().capture;
    State().capture = nullptr;
  }
  if (old != nullptr) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  detail::Display().CaptureChanged(nullptr);
  return true;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().capture;
}

namespace {

// The client area the composition window of a placed context takes; false when it is not placed.
bool CompositionArea(const InputContextObject& context, RECT* area) {
  if (context.form.dwStyle != CFS_POINT) return false;
  const POINT at = context.form.ptCurrentPos;
  // The sign of lfHeight only says how the height is measured, so its size counts: -20 gives 20
  // pixels, 0 gives 16, and 4096 is the limit. The 64-bit step covers INT32_MIN.
  const int32_t height = context.font.lfHeight == 0 ? 16 : int32_t(std::min<int64_t>(std::abs(int64_t(context.font.lfHeight)), 4096));
  *area = RECT{at.x, at.y, at.x + 1, at.y + height};
  return true;
}

// Text input opens or closes for the focus window; an open one goes where its context places it.
void TextInputChanged(HWND window, bool open) {
  // Opened first and placed afterwards. The window is checked again in between, since the backend
  // ran without the lock.
  detail::Display().TextInputChanged(window, open);
  RECT area;
  bool placed = false;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    placed = open && Live(window) && window->context != nullptr && CompositionArea(*window->context, &area);
  }
  if (placed) detail::Display().TextInputPlaced(window, area);
}

}  // namespace

HIMC ImmGetContext(HWND window) {
  std::lock_guard<std::mutex> guard(State().lock);
  return Live(window) ? window->context : nullptr;
}

// Returns the old context so that the caller can put it back later. A null context turns text
// input off for the window, at once if it has the focus.
HIMC ImmAssociateContext(HWND window, HIMC context) {
  HIMC previous;
  bool focused, open;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!Live(window)) return nullptr;
    previous = window->context;
    window->context = context;
    focused = State().focus == window;
    open = context != nullptr && context->open;
  }
  if (focused) TextInputChanged(window, open);
  return previous;
}

bool ImmSetOpenStatus(HIMC context, bool open) {
  if (context == nullptr) return false;
  HWND focus;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    context->open = open;
    focus = State().focus;
    // The backend hears of it only when the focus window uses this context; otherwise the status
    // waits until SetFocus reads it.
    if (focus == nullptr || focus->context != context) focus = nullptr;
  }
  if (focus != nullptr) TextInputChanged(focus, open);
  return true;
}

bool ImmGetOpenStatus(HIMC context) {
  std::lock_guard<std::mutex> guard(State().lock);
  return context != nullptr && context->open;
}

bool ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  if (context == nullptr || form == nullptr) return false;
  HWND focus;
  RECT area;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    // Kept in any case. When the context is closed or not in focus, TextInputChanged places the
    // input later from the stored form.
    context->form = *form;
    focus = State().focus;
    if (focus == nullptr || focus->context != context || !context->open || !CompositionArea(*context, &area))
      focus = nullptr;
  }
  if (focus != nullptr) detail::Display().TextInputPlaced(focus, area);
  return true;
}

bool ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form) {
  if (context == nullptr || form == nullptr) return false;
  std::lock_guard<std::mutex> guard(State().lock);
  *form = context->form;
  return true;
}

// The height of this font sets the height of the composition area the next time input is placed;
// nothing moves right now.
bool ImmSetCompositionFont(HIMC context, const LOGFONTA* font) {
  if (context == nullptr || font == nullptr) return false;
  std::lock_guard<std::mutex> guard(State().lock);
  context->font = *font;
  return true;
}

bool ImmGetCompositionFont(HIMC context, LOGFONTA* font) {
  if (context == nullptr || font == nullptr) return false;
  std::lock_guard<std::mutex> guard(State().lock);
  *font = context->font;
  return true;
}

bool SetPriorityClass(uint32_t priorityClass) {
  int nice;
  switch (priorityClass) {
    // Nice values run the other way round: a higher one yields more of the processor. Unknown
    // classes are refused before anything is stored.
    case IDLE_PRIORITY_CLASS: nice = 10; break;
    case NORMAL_PRIORITY_CLASS: nice = 0; break;
    case HIGH_PRIORITY_CLASS: nice = -5; break;
    default: return false;
  }
  {
    std::lock_guard<std::mutex> guard(State().lock);
    State().priorityClass = priorityClass;
  }
  // Raising the priority needs a privilege the user may not have; the class stays remembered.
  setpriority(PRIO_PROCESS, 0, nice);
  return true;
}

uint32_t GetPriorityClass() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().priorityClass;
}

LRESULT DefWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      // CreateWindowEx takes 0 as a refusal, so a procedure that passes this message on must get
      // something else back.
      return 1;
    case WM_CLOSE:
      // A program that wants to stay open has to handle WM_CLOSE itself and not pass it on.
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off because Windows uses them internally for system commands.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // A class with CS_NOCLOSE ignores the close command; a WM_CLOSE sent directly still
          // works.
          if (GetClassLong(window, GCL_STYLE) & CS_NOCLOSE) return 0;
          SendMessage(window, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(window, SW_SHOWMAXIMIZED); return 0;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); return 0;
        case SC_SCREENSAVE:
        // The command gets here only if the program did not keep it, which means the screen saver
        // may run. BackendActivation posts SC_SCREENSAVE to find this out.
        case SC_MONITORPOWER: detail::Display().ScreenSaverAllowed(true); return 0;
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The pair empties the update area; without it PaintSource would offer the same WM_PAINT
      // again and again.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      auto brush = reinterpret_cast<HBRUSH>(GetClassLong(window, GCL_HBRBACKGROUND));
      // The answer 0 makes BeginPaint report fErase, leaving the background to the caller.
      if (brush == nullptr) return 0;
      // Inside a paint, only the area being painted.
      RECT client;
      GetClientRect(window, &client);
      detail::UpdateArea painting;
      {
        std::lock_guard<std::mutex> guard(State().lock);
        if (Live(window)) painting = window->painting;
      }
      // Outside a BeginPaint nothing is being painted, so the whole client area is filled.
      if (painting.IsEmpty()) painting.Add(client);
      for (uint32_t i = 0; i < painting.Count(); ++i) FillFrame(window, painting.Rects()[i], brush->color);
      return 1;
    }
    case WM_SETICON: {
      std::lock_guard<std::mutex> guard(State().lock);
      if (!Exists(window)) return 0;
      // A reference, so the same lines swap whichever of the two icons is meant; the previous one
      // goes back to the caller.
      HICON& slot = wParam == ICON_BIG ? window->iconBig : window->iconSmall;
      HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
      std::lock_guard<std::mutex> guard(State().lock);
      if (!Exists(window)) return 0;
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? window->iconBig : window->iconSmall);
    }
    case WM_SETTEXT:
      return SetWindowText(window, reinterpret_cast<const char*>(lParam)) ? 1 : 0;
    case WM_GETTEXT: {
      std::string text = GetWindowText(window);
      if (wParam == 0 || lParam == 0) return 0;
      // wParam is the buffer size with room for the terminator: 5 bytes for "Window" receive
      // "Wind" and the zero.
      size_t n = std::min<size_t>(text.size(), wParam - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = '\0';
      return LRESULT(n);
    }
    case WM_SETCURSOR: {
      if (int32_t(lParam & 0xFFFF) != HTCLIENT) return 0;
      auto cursor = reinterpret_cast<HCURSOR>(GetClassLong(window, GCL_HCURSOR));
      if (cursor == nullptr) return 0;
      SetCursor(cursor);
      return 1;
    }
    case WM_ACTIVATE:
      // This is how an activated window gets the focus; a procedure that keeps WM_ACTIVATE to
      // itself has to set it on its own.
      if ((wParam & 0xFFFF) != WA_INACTIVE) SetFocus(window);
      return 0;
    case WM_NCHITTEST: {
      // The casts to 16 bits bring the sign back, so positions left of or above the origin come
      // out negative again.
      POINT p{int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)};
      RECT client;
      {
        std::lock_guard<std::mutex> guard(State().lock);
        if (!Exists(window)) return HTNOWHERE;
        client = ClientOnScreen(window);
      }
      // Any point outside the client area counts as caption, the borders included.
      return PtInRect(client, p) ? HTCLIENT : HTCAPTION;
    }
    case WM_POWERBROADCAST:
      return 1;
  }
  return 0;
}

namespace detail {

// Copies what a backend needs in one locked step, so the backend can work from it without the
// lock. Windows being destroyed are still described.
bool GetWindowState(HWND window, WindowState* state) {
  std::lock_guard<std::mutex> guard(platform::State().lock);
  if (!Exists(window) || state == nullptr) return false;
  state->windowRect = window->rect;
  state->clientRect = ClientOnScreen(window);
  state->style = window->style;
  state->exStyle = window->exStyle;
  state->visible = window->visible;
  state->minimized = window->minimized;
  state->maximized = window->maximized;
  state->caption = window->caption;
  state->shape.clear();
  state->shaped = window->region != nullptr;
  if (state->shaped) {
    // The shape over the client area, in its coordinates.
    const RECT client = ClientOnScreen(window);
    // Usually negative: with a caption and a thick frame the client area starts at (4, 23) in the
    // window, so dx is -4 and dy -23.
    const int32_t dx = window->rect.left - client.left, dy = window->rect.top - client.top;
    uint32_t count = 0;
    const RECT* rects = GetRegionRects(window->region, &count);
    for (uint32_t i = 0; i < count; ++i) {
      const RECT& r = rects[i];
      state->shape.push_back(RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy});
    }
  }
  return true;
}

bool ReadWindowFrameWith(HWND window,
                         void (*read)(void*, const uint32_t*, int32_t, int32_t, int32_t), void* context) {
  // When both locks are needed, the window lock comes first. It is released before `read` runs,
  // while the frame lock stays until the return, so `read` must not draw into or resize this
  // window.
  std::unique_lock<std::mutex> frame;
  {
    std::lock_guard<std::mutex> guard(platform::State().lock);
    if (!Exists(window)) return false;
    // Taken before the window lock goes: DestroyWindow waits for it before the record is freed.
    frame = std::unique_lock<std::mutex>(window->frameLock);
  }
  // With an empty client area the pointer is null and the sizes are 0.
  read(context, window->frame, window->frameWidth, window->frameWidth, window->frameHeight);
  return true;
}

void BackendActivation(HWND window) {
  HWND target = window;
  WPARAM activate = 1;
  if (target == nullptr) {
    // Losing the activation names no window, so the message goes to the one active now; if there
    // is none, nothing is left to do.
    target = GetForegroundWindow();
    activate = 0;
  }
  if (target == nullptr) return;
  PostMessage(target, kActivationMessage, activate, 0);
  // The screen saver stays off unless the window lets SC_SCREENSAVE reach DefWindowProc.
  if (activate) {
    Display().ScreenSaverAllowed(false);
    PostMessage(target, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
  }
}

// The handles are gathered first, as PostMessage takes the lock itself. A window that goes in the
// meantime is refused there.
void PostToTopLevelWindows(uint32_t message, WPARAM wParam, LPARAM lParam) {
  SystemVector<HWND> targets;
  {
    std::lock_guard<std::mutex> guard(platform::State().lock);
    for (HWND w : platform::State().windows) {
      if (!w->destroying && w->parent == nullptr) targets.push_back(w);
    }
  }
  for (HWND w : targets) PostMessage(w, message, wParam, lParam);
}

// Sent as the system command, not as WM_CLOSE, so that CS_NOCLOSE and the program's own handling
// of SC_CLOSE apply.
void BackendCloseRequest(HWND window) { PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

// Asks for a repaint of the whole client area without erasing the background first.
void BackendExposed(HWND window) { InvalidateRect(window, nullptr, false); }

}  // namespace detail

}  // namespace platform
