// The seam between the window layer and the display backends (headless, SDL): what the layer tells a
// backend, and what a backend reads of the windows. Not included outside platform/.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Display.h"
#include "platform/SystemAllocator.h"
#include "platform/Window.h"

namespace platform::detail {

// What a backend sees of a window.
struct WindowState {
  RECT windowRect;  // screen coordinates, frame included
  RECT clientRect;  // screen coordinates
  uint32_t style = 0;
  uint32_t exStyle = 0;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  SystemString caption;  // code page 932
  bool shaped = false;      // only the shape's pixels show
  SystemVector<RECT> shape;  // client coordinates
};
// False for a dead window.
bool GetWindowState(HWND window, WindowState* state);

// Runs read(pixels, stride in words, width, height) over the window's frame, which stays as it is
// meanwhile; false (read not called) for a dead window.
template <class F>
bool ReadWindowFrame(HWND window, F&& read);
bool ReadWindowFrameWith(HWND window, void (*read)(void* context, const uint32_t* pixels, int32_t stride,
                                                   int32_t width, int32_t height),
                         void* context);
template <class F>
bool ReadWindowFrame(HWND window, F&& read) {
  return ReadWindowFrameWith(
      window,
      [](void* c, const uint32_t* pixels, int32_t stride, int32_t width, int32_t height) {
        (*static_cast<F*>(c))(pixels, stride, width, height);
      },
      &read);
}

// Events a backend hands to the layer, from any thread (the SDL pump); they never wait for a window's
// thread. The activation passes to `window`, or to another program when it is null.
void BackendActivation(HWND window);
// The user asked to close the window (SC_CLOSE goes to it).
void BackendCloseRequest(HWND window);
// The window was uncovered or its picture lost: WM_PAINT of the whole client area.
void BackendExposed(HWND window);

// Posts the message to every top-level window.
void PostToTopLevelWindows(uint32_t message, WPARAM wParam, LPARAM lParam);
// Puts the display modes, the user's mode and the mode in use back to what the backend reports (the
// headless tests change what it reports).
void ResetDisplayModes();

// Made once and kept for the life of the process, beside the platform's other state.
class DisplayBackend : public SystemAllocated {
 public:
  virtual ~DisplayBackend() = default;

  // The display modes: all of them, and the one in use at start (the user's).
  virtual SystemVector<DEVMODEA> ListModes() = 0;
  virtual DEVMODEA InitialMode() = 0;
  // Shows the mode (or the user's, with restore); false when the display refuses.
  virtual bool ApplyMode(const DEVMODEA& mode, bool restore) = 0;

  // Window notices, made without the layer's locks on any thread. Changed covers geometry, style,
  // visibility, caption and z-order; Present a part of the frame (client coordinates) to show.
  virtual void WindowCreated(HWND window) {}
  virtual void WindowDestroyed(HWND window) {}
  virtual void WindowChanged(HWND window) {}
  virtual void Present(HWND window, const RECT& part) = 0;
  virtual void Raise(HWND window) {}
  // The cursor: shape (null hides it), position, confinement (null: free), capture.
  virtual void CursorChanged(HCURSOR cursor, bool shown) {}
  virtual void CursorMoved(POINT screen) {}
  virtual bool ReadCursorPos(POINT* screen) { return false; }
  virtual void ClipChanged(const RECT* clip) {}
  virtual void CaptureChanged(HWND window) {}
  // Text input opened or closed for the focus window; where its composition window goes (client
  // coordinates: the composed text's top left, one line tall).
  virtual void TextInputChanged(HWND window, bool open) {}
  virtual void TextInputPlaced(HWND window, const RECT& area) {}
  // Whether the screen saver may start.
  virtual void ScreenSaverAllowed(bool allowed) {}

  // Vertical blank: a time base in ms since the blank began, within a refresh period.
  virtual uint32_t RefreshHz() { return 60; }

  // A message box shown to the user: the answer, or 0 when this backend shows none (the headless
  // policy answers then). text and caption are code page 932.
  virtual int MessageBox(const char* text, const char* caption, uint32_t type) { return 0; }

  // The desktop's clipboard text, UTF-8, for a backend that has a desktop: set (an empty text leaves
  // none), read (false when it holds none) and asked whether it holds any. The headless backend has
  // none: the clipboard then stays in the process.
  virtual bool SetClipboardText(const std::string& utf8) { return false; }
  virtual bool GetClipboardText(std::string* utf8) { return false; }
  virtual bool HasClipboardText() { return false; }
};

// The backend in use, made at the first call (platform/Backend.h decides which).
DisplayBackend& Display();

// The backends' makers: the SDL one gives null when no display opens.
DisplayBackend* MakeHeadlessBackend();
DisplayBackend* MakeSdlBackend();

}  // namespace platform::detail
