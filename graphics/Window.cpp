// The window wrapper, its routing, and the window interface.
#include "graphics/Window.h"

#include "platform/Dialog.h"

// Ties a platform window to an EWindow object and routes its messages. SharedWindowProc finds the
// object through the window's user data and calls its WindowProc, which offers the message to the
// input filter, then to the attached interface, and otherwise to DefaultProc. A window is either
// made by Create or taken over from an existing handle, whose former procedure is kept for
// DefaultProc. The window's lock guards its links to the filter and the interface, and window and
// interface clear each other's pointer when one of them is destroyed.
UVO_IMPLEMENT_CLASS(EWindow, UVOObject)
UVO_IMPLEMENT_CLASS(EWindowInterface, UVOObject)

namespace {
constexpr int32_t kWindowExtraBytes = 4;
}  // namespace

platform::LRESULT SharedWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                   platform::LPARAM lParam) {
  EWindow* object;
  // WM_NCCREATE brings the pointer that Create gave to CreateWindowEx. Storing it now, and the
  // handle in the object, lets the messages that follow during creation reach the object before
  // CreateWindowEx returns.
  if (message == platform::WM_NCCREATE) {
    auto* create = reinterpret_cast<platform::CREATESTRUCTA*>(lParam);
    object = static_cast<EWindow*>(create->lpCreateParams);
    platform::SetWindowLong(window, platform::GWL_USERDATA, reinterpret_cast<intptr_t>(object));
    if (object != nullptr) object->window = window;
  } else {
    object = reinterpret_cast<EWindow*>(platform::GetWindowLong(window, platform::GWL_USERDATA));
  }
  // Messages sent before WM_NCCREATE find no object, and an object that holds another handle or
  // none is not called; both cases get the default handling.
  if (object == nullptr || object->window != window) return platform::DefWindowProc(window, message, wParam, lParam);
  return object->WindowProc(message, wParam, lParam);
}

EWindow::EWindow(EWindowInterface* windowInterface) : windowInterface(windowInterface) {
  if (windowInterface != nullptr) windowInterface->Attach(this);
}

// Takes over a window that already exists. The user data is written before the procedure, so the
// first message to arrive at SharedWindowProc already finds this object.
EWindow::EWindow(platform::HWND existing, EWindowInterface* windowInterface)
    : window(existing), windowInterface(windowInterface) {
  previousProc = reinterpret_cast<platform::WNDPROC>(platform::GetWindowLong(existing, platform::GWL_WNDPROC));
  if (previousProc == nullptr) previousProc = platform::DefWindowProc;
  platform::SetWindowLong(existing, platform::GWL_USERDATA, reinterpret_cast<intptr_t>(this));
  platform::SetWindowLong(existing, platform::GWL_WNDPROC, reinterpret_cast<intptr_t>(&SharedWindowProc));
  if (windowInterface != nullptr) windowInterface->Attach(this);
}

EWindow::~EWindow() {
  {
    // Both partners are told to let go under the lock, so neither keeps a pointer to the destroyed
    // object.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (windowInterface != nullptr) windowInterface->Detach(this);
    if (inputFilter != nullptr) inputFilter->Detach(this);
    windowInterface = nullptr;
    inputFilter = nullptr;
  }
  // A window that was taken over outlives the wrapper: it gets its former procedure back, and the
  // cleared user data no longer leads to this object. The window itself is not destroyed here.
  if (window != nullptr && previousProc != platform::DefWindowProc) {
    platform::SetWindowLong(window, platform::GWL_WNDPROC, reinterpret_cast<intptr_t>(previousProc));
    platform::SetWindowLong(window, platform::GWL_USERDATA, 0);
  }
}

// The filter and PreTranslateMessage receive the record by pointer, and its fields are what is
// passed on, so either may alter the message. A non-zero answer from one of them ends the routing
// with result 0. A filter that has a sprite interface is passed over here.
platform::LRESULT EWindow::WindowProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
  // The lock is recursive because a filter or hook may send this window another message and enter
  // here again on the same thread.
  std::unique_lock<std::recursive_mutex> guard(lock);
  platform::Message record{window, message, wParam, lParam, 0};
  if (inputFilter != nullptr && inputFilter->GetSpriteInterface() == nullptr && inputFilter->FilterMessage(&record)) {
    return 0;
  }
  if (EWindowInterface* hook = windowInterface) {
    if (hook->PreTranslateMessage(&record)) return 0;
    // The lock is released before the handler, so one that runs long, such as a modal loop, does
    // not block another thread in SetInterface or SetInputFilter.
    guard.unlock();
    return hook->WindowProc(this, record.message, record.wParam, record.lParam);
  }
  guard.unlock();
  return DefaultProc(record.message, record.wParam, record.lParam);
}

platform::LRESULT EWindow::DefaultProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (previousProc != nullptr && previousProc != platform::DefWindowProc) {
    // CallWindowProc is needed because the value read from GWL_WNDPROC may be a special handle
    // instead of a plain function address.
    return platform::CallWindowProc(previousProc, window, message, wParam, lParam);
  }
  return platform::DefWindowProc(window, message, wParam, lParam);
}

// Returns null on success, else the text of the error. The last argument to CreateWindowEx is this
// object, which SharedWindowProc picks up in WM_NCCREATE.
const char* EWindow::Create(const char* className, const char* caption, uint32_t style, uint32_t exStyle, int32_t x,
                            int32_t y, int32_t width, int32_t height, platform::HWND parent, void* menu,
                            platform::ModuleHandle instance) {
  platform::HWND made = platform::CreateWindowEx(exStyle, className, caption, style, x, y, width, height, parent,
                                                 menu, instance, this);
  if (made == nullptr) return "ウィンドウの作成に失敗しました。";
  window = made;
  // For a class registered with RegisterWindowClass these two writes repeat what is already set;
  // for a class with another procedure they start the routing only now, after the creation
  // messages.
  platform::SetWindowLong(made, platform::GWL_USERDATA, reinterpret_cast<intptr_t>(this));
  platform::SetWindowLong(made, platform::GWL_WNDPROC, reinterpret_cast<intptr_t>(&SharedWindowProc));
  return nullptr;
}

// The handle is cleared only after DestroyWindow succeeds, so the messages sent during destruction
// still pass the handle check in SharedWindowProc. On failure it is kept and the error text
// returned.
const char* EWindow::Destroy() {
  if (!platform::DestroyWindow(window)) return "ウィンドウの破棄に失敗しました。";
  window = nullptr;
  return nullptr;
}

// The old interface is detached before the new one is attached. Setting the same one again
// therefore leaves it attached; the reverse order would end with its window pointer null. The old
// interface is not deleted.
void EWindow::SetInterface(EWindowInterface* next) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (windowInterface != nullptr) windowInterface->Detach(this);
  windowInterface = next;
  if (next != nullptr) next->Attach(this);
}

// Follows the same order as SetInterface, and null removes the filter.
void EWindow::SetInputFilter(EWindowInputFilter* next) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (inputFilter != nullptr) inputFilter->Detach(this);
  inputFilter = next;
  if (next != nullptr) next->Attach(this);
}

// Works on a copy, so the caller's record is unchanged. Its window procedure and extra byte count
// are overridden, which is what brings windows of the class to SharedWindowProc from their first
// message.
platform::ATOM EWindow::RegisterWindowClass(const platform::WNDCLASSA& windowClass) {
  platform::WNDCLASSA record = windowClass;
  record.lpfnWndProc = SharedWindowProc;
  record.cbWndExtra = kWindowExtraBytes;
  return platform::RegisterClass(&record);
}

platform::ATOM EWindow::RegisterWindowClass(const char* className, uint32_t style, platform::ModuleHandle instance,
                                            platform::HICON icon, platform::HCURSOR cursor,
                                            platform::HBRUSH background) {
  platform::WNDCLASSA record;
  record.style = style;
  record.hInstance = instance;
  record.hIcon = icon;
  record.hCursor = cursor;
  record.hbrBackground = background;
  record.lpszClassName = className;
  return RegisterWindowClass(record);
}

bool EWindow::UnregisterWindowClass(const char* className, platform::ModuleHandle instance) {
  return platform::UnregisterClass(className, instance);
}

// The class icon changes for every window of the class, while the two messages set the large and
// small icon of this window. The previous class icon is returned and not destroyed.
platform::HICON EWindow::SetIcon(platform::HICON icon) {
  auto previous = reinterpret_cast<platform::HICON>(
      platform::SetClassLong(window, platform::GCL_HICON, reinterpret_cast<uintptr_t>(icon)));
  platform::SendMessage(window, platform::WM_SETICON, platform::ICON_BIG, reinterpret_cast<platform::LPARAM>(icon));
  platform::SendMessage(window, platform::WM_SETICON, platform::ICON_SMALL, reinterpret_cast<platform::LPARAM>(icon));
  return previous;
}

int EWindow::MessageBox(const char* text, const char* caption, uint32_t type, int safeAnswer) {
  return platform::MessageBox(window, text, caption, type, safeAnswer);
}

// A window destroyed earlier has already called Detach, so the pointer is null and nothing is left
// to do. Otherwise the window's lock is held while its link is cleared, so WindowProc cannot pick
// up this interface meanwhile.
EWindowInterface::~EWindowInterface() {
  EWindow* attached = window;
  if (attached == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(attached->lock);
  // Only this interface lets go: another one the window holds now stays attached.
  if (attached->windowInterface == this) {
    Detach(attached);
    attached->windowInterface = nullptr;
  }
}

// There is one back pointer, so an interface serves one window at a time.
void EWindowInterface::Attach(EWindow* target) { window = target; }
void EWindowInterface::Detach(EWindow*) { window = nullptr; }
EWindow* EWindowInterface::GetWindow() { return window; }

// The base class passes everything to the window's default handling; an override can call it for
// the messages it does not treat.
platform::LRESULT EWindowInterface::WindowProc(EWindow* target, uint32_t message, platform::WPARAM wParam,
                                               platform::LPARAM lParam) {
  return target->DefaultProc(message, wParam, lParam);
}

// 0 lets the message go on to WindowProc; an override returns non-zero to swallow it.
int32_t EWindowInterface::PreTranslateMessage(platform::Message*) { return 0; }
