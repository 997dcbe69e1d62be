// EWindow binds one window to one object and routes each of its messages, under the object's lock,
// to the attached input filter, then to the attached window interface, and last to default
// processing. EWindowInterface is the hook object through which the sprite tree sees a window.
#pragma once
#include <cstdint>
#include <mutex>

#include "base/Object.h"
#include "platform/Window.h"

class EWindow;

// What a window asks of its input filter; the input filter derives from it.
class EWindowInputFilter {
 public:
  virtual void Attach(EWindow* window) = 0;
  virtual void Detach(EWindow* window) = 0;
  // Non-null when the filter is fed by a sprite interface instead of the window.
  virtual void* GetSpriteInterface() = 0;
  // Nonzero: the message was consumed.
  virtual int32_t FilterMessage(platform::Message* message) = 0;

 protected:
  ~EWindowInputFilter() = default;
};

class EWindowInterface : public UVOObject {
  UVO_DECLARE_CLASS(EWindowInterface)

 public:
  EWindowInterface() = default;
  // When attached and still the window's interface: detached from it under its lock.
  ~EWindowInterface() override;
  EWindowInterface(const EWindowInterface&) = delete;
  EWindowInterface& operator=(const EWindowInterface&) = delete;

  virtual void Attach(EWindow* window);
  virtual void Detach(EWindow* window);
  virtual EWindow* GetWindow();
  // Default: the window's DefaultProc.
  virtual platform::LRESULT WindowProc(EWindow* window, uint32_t message, platform::WPARAM wParam,
                                       platform::LPARAM lParam);
  // Nonzero: consumed. Default 0.
  virtual int32_t PreTranslateMessage(platform::Message* message);

  EWindow* window = nullptr;
};

class EWindow : public UVOObject {
  UVO_DECLARE_CLASS(EWindow)

 public:
  explicit EWindow(EWindowInterface* windowInterface = nullptr);
  // Subclasses an existing window: its procedure is kept and SharedWindowProc put in its place.
  EWindow(platform::HWND existing, EWindowInterface* windowInterface);
  // Unhooks the interface and the filter, and gives a subclassed window its procedure back; the
  // window itself stays.
  ~EWindow() override;
  EWindow(const EWindow&) = delete;
  EWindow& operator=(const EWindow&) = delete;

  virtual platform::LRESULT WindowProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam);
  virtual platform::LRESULT DefaultProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam);
  // Null, or "ウィンドウの作成に失敗しました。".
  virtual const char* Create(const char* className, const char* caption, uint32_t style, uint32_t exStyle,
                             int32_t x, int32_t y, int32_t width, int32_t height, platform::HWND parent,
                             void* menu, platform::ModuleHandle instance);
  // Null, or "ウィンドウの破棄に失敗しました。".
  virtual const char* Destroy();

  void SetInterface(EWindowInterface* windowInterface);
  void SetInputFilter(EWindowInputFilter* filter);
  EWindowInterface* GetInterface() const { return windowInterface; }
  EWindowInputFilter* GetInputFilter() const { return inputFilter; }
  platform::HWND GetHandle() const { return window; }

  // Classes whose windows route through SharedWindowProc, with 4 bytes of window memory.
  static platform::ATOM RegisterWindowClass(const platform::WNDCLASSA& windowClass);
  static platform::ATOM RegisterWindowClass(const char* className, uint32_t style, platform::ModuleHandle instance,
                                            platform::HICON icon, platform::HCURSOR cursor,
                                            platform::HBRUSH background);
  static bool UnregisterWindowClass(const char* className, platform::ModuleHandle instance);

  // One call each on the bound window.
  uint32_t GetStyle() const { return uint32_t(platform::GetWindowLong(window, platform::GWL_STYLE)); }
  uint32_t GetExStyle() const { return uint32_t(platform::GetWindowLong(window, platform::GWL_EXSTYLE)); }
  uint32_t SetStyle(uint32_t style) { return uint32_t(platform::SetWindowLong(window, platform::GWL_STYLE, style)); }
  uint32_t SetExStyle(uint32_t style) {
    return uint32_t(platform::SetWindowLong(window, platform::GWL_EXSTYLE, style));
  }
  platform::HICON GetClassIcon() const {
    return reinterpret_cast<platform::HICON>(platform::GetClassLong(window, platform::GCL_HICON));
  }
  platform::HICON SetIcon(platform::HICON icon);
  platform::HWND SetCapture() { return platform::SetCapture(window); }
  // The window takes the region over when the call succeeds.
  int32_t SetWindowRgn(platform::HRGN region, bool redraw) { return platform::SetWindowRgn(window, region, redraw); }
  int32_t GetWindowRgn(platform::HRGN region) { return platform::GetWindowRgn(window, region); }
  bool MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    return platform::MoveWindow(window, x, y, width, height, repaint);
  }
  bool SetWindowPos(platform::HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
    return platform::SetWindowPos(window, insertAfter, x, y, width, height, flags);
  }
  bool GetWindowPlacement(platform::WINDOWPLACEMENT* placement) const {
    return platform::GetWindowPlacement(window, placement);
  }
  bool SetWindowPlacement(const platform::WINDOWPLACEMENT* placement) {
    return platform::SetWindowPlacement(window, placement);
  }
  bool GetWindowRect(platform::RECT* rect) const { return platform::GetWindowRect(window, rect); }
  bool GetClientRect(platform::RECT* rect) const { return platform::GetClientRect(window, rect); }
  platform::HDC BeginPaint(platform::PAINTSTRUCT* paint) { return platform::BeginPaint(window, paint); }
  bool EndPaint(const platform::PAINTSTRUCT* paint) { return platform::EndPaint(window, paint); }
  platform::HDC GetDC() { return platform::GetDC(window); }
  int32_t ReleaseDC(platform::HDC dc) { return platform::ReleaseDC(window, dc); }
  bool InvalidateRect(const platform::RECT* rect, bool erase) { return platform::InvalidateRect(window, rect, erase); }
  bool GetUpdateRect(platform::RECT* rect, bool erase) { return platform::GetUpdateRect(window, rect, erase); }
  bool UpdateWindow() { return platform::UpdateWindow(window); }
  bool ShowWindow(int32_t command) { return platform::ShowWindow(window, command); }
  bool ClientToScreen(platform::POINT* point) const { return platform::ClientToScreen(window, point); }
  bool ScreenToClient(platform::POINT* point) const { return platform::ScreenToClient(window, point); }
  bool ScrollWindow(int32_t dx, int32_t dy, const platform::RECT* rect, const platform::RECT* clip) {
    return platform::ScrollWindow(window, dx, dy, rect, clip);
  }
  int32_t ScrollWindowEx(int32_t dx, int32_t dy, const platform::RECT* rect, const platform::RECT* clip,
                         void* region, platform::RECT* update, uint32_t flags) {
    return platform::ScrollWindowEx(window, dx, dy, rect, clip, region, update, flags);
  }
  uintptr_t SetTimer(uintptr_t id, uint32_t elapseMs) { return platform::SetTimer(window, id, elapseMs); }
  bool KillTimer(uintptr_t id) { return platform::KillTimer(window, id); }
  int MessageBox(const char* text, const char* caption, uint32_t type, int safeAnswer);
  bool PostMessage(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
    return platform::PostMessage(window, message, wParam, lParam);
  }
  platform::LRESULT SendMessage(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
    return platform::SendMessage(window, message, wParam, lParam);
  }
  platform::LRESULT SendMessageTimeout(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam,
                                       uint32_t flags, uint32_t timeoutMs, uintptr_t* result) {
    return platform::SendMessageTimeout(window, message, wParam, lParam, flags, timeoutMs, result);
  }

  platform::HWND window = nullptr;
  EWindowInputFilter* inputFilter = nullptr;
  EWindowInterface* windowInterface = nullptr;
  platform::WNDPROC previousProc = platform::DefWindowProc;
  std::recursive_mutex lock;
};

// The procedure of every bound window: the object in the window's user data gets the message.
platform::LRESULT SharedWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                   platform::LPARAM lParam);
