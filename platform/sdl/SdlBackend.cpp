// The SDL2 display backend. One pump thread owns every SDL video call: the window layer hands it
// requests (made on any thread, most without waiting), and it routes SDL's events by window into the
// queues of the threads that own the windows, never waiting for one of them. An SDL window shows a
// window's client area at its place on the screen; the layer keeps the frame around it. Its picture
// is a texture of the client size, updated from the window's frame in the presented parts and copied
// to the window unscaled.
#include <SDL.h>
#include <SDL_shape.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/CodePage.h"
#include "platform/Dialog.h"
#include "platform/Present.h"
#include "platform/detail/DisplayBackend.h"
#include "platform/detail/Input.h"
#include "platform/sdl/SdlJoystick.h"

namespace platform {

namespace {

// What the pump keeps of one window.
struct SdlWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int32_t textureWidth = 0;
  int32_t textureHeight = 0;
  RECT dirty{};             // parts presented since the last upload, client coordinates
  bool uploadQueued = false;
  bool fullScreen = false;
  bool shapedWindow = false;  // made by SDL_CreateShapedWindow
};

// What a key place types on the desktop's keymap (SDL follows the X keymap and its changes).
int32_t DesktopKeymap(uint32_t scancode) { return int32_t(SDL_GetKeyFromScancode(SDL_Scancode(scancode))); }

class SdlBackend final : public detail::DisplayBackend {
 public:
  bool Start() {
    std::unique_lock<std::mutex> guard(lock_);
    std::thread([this] { Pump(); }).detach();
    started_.wait(guard, [this] { return state_ != State::Starting; });
    return state_ == State::Running;
  }

  SystemVector<DEVMODEA> ListModes() override {
    SystemVector<DEVMODEA> modes;
    Call([&] {
      int count = SDL_GetNumDisplayModes(0);
      for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        DEVMODEA mode = ToMode(m);
        bool seen = false;
        for (const DEVMODEA& other : modes) {
          seen = seen || (other.dmPelsWidth == mode.dmPelsWidth && other.dmPelsHeight == mode.dmPelsHeight &&
                          other.dmBitsPerPel == mode.dmBitsPerPel &&
                          other.dmDisplayFrequency == mode.dmDisplayFrequency);
        }
        if (!seen) modes.push_back(mode);
      }
    });
    return modes;
  }

  DEVMODEA InitialMode() override {
    DEVMODEA mode;
    Call([&] {
      SDL_DisplayMode m;
      if (SDL_GetDesktopDisplayMode(0, &m) == 0) mode = ToMode(m);
    });
    return mode;
  }

  // A mode is shown by the full-screen windows (a popup that covers the screen); the user's mode
  // comes back when they leave the full screen.
  bool ApplyMode(const DEVMODEA& mode, bool restore) override {
    Call([&] {
      mode_ = mode;
      modeChanged_ = !restore;
      for (auto& [hwnd, w] : windows_) Reshape(hwnd, w);
    });
    return true;
  }

  void WindowDestroyed(HWND window) override {
    Call([&] {
      auto it = windows_.find(window);
      if (it == windows_.end()) return;
      Dispose(it->second);
      windows_.erase(it);
    });
  }

  void WindowChanged(HWND window) override {
    Post([this, window] {
      if (IsWindow(window)) Reshape(window, windows_[window]);
    });
  }

  void Present(HWND window, const RECT& part) override {
    Post([this, window, part] {
      auto it = windows_.find(window);
      if (it == windows_.end()) return;
      it->second.dirty = UnionRect(it->second.dirty, part);
      Upload(window, it->second);
    });
  }

  void Raise(HWND window) override {
    Post([this, window] {
      auto it = windows_.find(window);
      if (it != windows_.end() && it->second.window != nullptr) SDL_RaiseWindow(it->second.window);
    });
  }

  void CursorChanged(HCURSOR cursor, bool shown) override {
    Post([this, cursor, shown] {
      if (cursor == nullptr || !shown) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
      }
      SDL_Cursor* shape = CursorFor(cursor);
      if (shape != nullptr) SDL_SetCursor(shape);
      SDL_ShowCursor(SDL_ENABLE);
    });
  }

  void CursorMoved(POINT screen) override {
    Post([screen] { SDL_WarpMouseGlobal(screen.x, screen.y); });
  }

  bool ReadCursorPos(POINT* screen) override {
    Call([&] { SDL_GetGlobalMouseState(&screen->x, &screen->y); });
    return true;
  }

  void ClipChanged(const RECT* clip) override {
    bool on = clip != nullptr;
    RECT r = on ? *clip : RECT{};
    Post([this, on, r] {
      for (auto& [hwnd, w] : windows_) {
        if (w.window == nullptr) continue;
        detail::WindowState state;
        if (!on || !detail::GetWindowState(hwnd, &state)) {
          SDL_SetWindowMouseRect(w.window, nullptr);
          continue;
        }
        SDL_Rect inside{r.left - state.clientRect.left, r.top - state.clientRect.top, r.right - r.left,
                        r.bottom - r.top};
        SDL_SetWindowMouseRect(w.window, &inside);
      }
    });
  }

  void CaptureChanged(HWND window) override {
    bool on = window != nullptr;
    Post([on] { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); });
  }

  void TextInputChanged(HWND, bool open) override {
    Post([open] { open ? SDL_StartTextInput() : SDL_StopTextInput(); });
  }

  // SDL's window shows the client area, so client coordinates are its own.
  void TextInputPlaced(HWND, const RECT& area) override {
    Post([area] {
      SDL_Rect rect{area.left, area.top, area.right - area.left, area.bottom - area.top};
      SDL_SetTextInputRect(&rect);
    });
  }

  void ScreenSaverAllowed(bool allowed) override {
    Post([allowed] { allowed ? SDL_EnableScreenSaver() : SDL_DisableScreenSaver(); });
  }

  uint32_t RefreshHz() override {
    uint32_t hz = 60;
    Call([&] {
      SDL_DisplayMode m;
      if (SDL_GetCurrentDisplayMode(0, &m) == 0 && m.refresh_rate > 0) hz = uint32_t(m.refresh_rate);
    });
    return hz;
  }

  // Shown from the calling thread: SDL's box runs its own loop on a connection of its own.
  int MessageBox(const char* text, const char* caption, uint32_t type) override {
    struct Button {
      int id;
      const char* label;  // code page 932
    };
    Button ok{IDOK, "OK"}, cancel{IDCANCEL, "キャンセル"}, yes{IDYES, "はい"}, no{IDNO, "いいえ"};
    std::vector<Button> set;
    switch (type & 0xF) {
      case MB_OKCANCEL: set = {ok, cancel}; break;
      case MB_YESNO: set = {yes, no}; break;
      case MB_YESNOCANCEL: set = {yes, no, cancel}; break;
      default: set = {ok}; break;
    }
    std::vector<std::string> labels;
    for (const Button& b : set) labels.push_back(AnsiToUtf8(b.label));
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (size_t i = 0; i < set.size(); ++i) {
      uint32_t flags = 0;
      if (i == 0) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      if (i + 1 == set.size() && set.size() > 1) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      buttons.push_back(SDL_MessageBoxButtonData{flags, set[i].id, labels[i].c_str()});
    }
    const std::string title = AnsiToUtf8(caption != nullptr ? caption : "");
    const std::string body = AnsiToUtf8(text != nullptr ? text : "");
    SDL_MessageBoxData data{};
    const uint32_t icon = type & 0xF0;
    data.flags = icon == MB_ICONERROR     ? SDL_MESSAGEBOX_ERROR
                 : icon == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                          : SDL_MESSAGEBOX_INFORMATION;
    data.title = title.c_str();
    data.message = body.c_str();
    data.numbuttons = int(buttons.size());
    data.buttons = buttons.data();
    std::lock_guard<std::mutex> one(boxLock_);
    int answer = 0;
    if (SDL_ShowMessageBox(&data, &answer) != 0 || answer <= 0) return 0;
    return answer;
  }

  // On the pump: the selection belongs to a window of SDL's video connection, and reading another
  // program's text pumps that connection until the answer comes.
  bool SetClipboardText(const std::string& utf8) override {
    bool done = false;
    Call([&] { done = SDL_SetClipboardText(utf8.c_str()) == 0; });
    return done;
  }

  bool GetClipboardText(std::string* utf8) override {
    bool found = false;
    Call([&] {
      char* text = SDL_GetClipboardText();
      if (text == nullptr) return;
      found = *text != 0;
      if (found) utf8->assign(text);
      SDL_free(text);
    });
    return found;
  }

  bool HasClipboardText() override {
    bool has = false;
    Call([&] { has = SDL_HasClipboardText() == SDL_TRUE; });
    return has;
  }

 private:
  enum class State { Starting, Running, Failed };

  static DEVMODEA ToMode(const SDL_DisplayMode& m) {
    DEVMODEA mode;
    mode.dmPelsWidth = uint32_t(m.w);
    mode.dmPelsHeight = uint32_t(m.h);
    // A 24-bit visual keeps 32 bits per pixel in memory: that is the depth programs see.
    mode.dmBitsPerPel = uint32_t(SDL_BYTESPERPIXEL(m.format)) * 8;
    mode.dmDisplayFrequency = uint32_t(m.refresh_rate);
    return mode;
  }

  // Runs the request on the pump and waits for it (at once when called on the pump).
  template <class F>
  void Call(F&& request) {
    if (std::this_thread::get_id() == pumpThread_) {
      request();
      return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    if (state_ != State::Running) return;
    bool done = false;
    requests_.push_back([&] {
      request();
      std::lock_guard<std::mutex> g(lock_);
      done = true;
      finished_.notify_all();
    });
    Wake();
    finished_.wait(guard, [&] { return done; });
  }

  // Queues the request; the pump runs requests in the order they came.
  void Post(std::function<void()> request) {
    if (std::this_thread::get_id() == pumpThread_) {
      request();
      return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != State::Running) return;
    requests_.push_back(std::move(request));
    Wake();
  }

  // Lock held. One wake-up event stands for every request queued before the pump looks.
  void Wake() {
    if (wakePending_) return;
    wakePending_ = true;
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
  }

  void Pump() {
    pumpThread_ = std::this_thread::get_id();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    bool ready = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (ready) wakeEvent_ = SDL_RegisterEvents(1);
    ready = ready && wakeEvent_ != uint32_t(-1);
    // Without joysticks the program still runs on the keyboard and the mouse.
    if (ready) joysticks_.Open();
    if (ready) detail::SetKeyLayout(&DesktopKeymap);
    {
      std::lock_guard<std::mutex> guard(lock_);
      state_ = ready ? State::Running : State::Failed;
      started_.notify_all();
    }
    if (!ready) return;
    for (;;) {
      SDL_Event event;
      if (!SDL_WaitEvent(&event)) continue;
      bool focusLost = false;
      HWND focusGained = nullptr;
      do {
        Route(event, &focusLost, &focusGained);
      } while (SDL_PollEvent(&event));
      // A loss of focus that no gain of another of our windows followed went to another program.
      if (focusGained != nullptr) {
        detail::BackendActivation(focusGained);
      } else if (focusLost) {
        detail::BackendActivation(nullptr);
      }
    }
  }

  void RunRequests() {
    SystemDeque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> guard(lock_);
      batch.swap(requests_);
      wakePending_ = false;
    }
    for (auto& request : batch) request();
  }

  HWND WindowOf(uint32_t windowId) {
    for (auto& [hwnd, w] : windows_) {
      if (w.window != nullptr && SDL_GetWindowID(w.window) == windowId) return hwnd;
    }
    return nullptr;
  }

  // Hands one event to the layer: window events here, keys, composed text, buttons, motion and wheel
  // turns to the input layer with the window they came to, joystick events to the joystick slots.
  void Route(const SDL_Event& event, bool* focusLost, HWND* focusGained) {
    if (event.type == wakeEvent_) {
      RunRequests();
      return;
    }
    switch (event.type) {
      case SDL_WINDOWEVENT: {
        HWND hwnd = WindowOf(event.window.windowID);
        if (hwnd == nullptr) return;
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE: detail::BackendCloseRequest(hwnd); break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: *focusGained = hwnd; break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            *focusLost = true;
            detail::InputKeysForgotten();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN: Redraw(windows_[hwnd]); break;
        }
        break;
      }
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        // The textures are lost: made again and filled from the frames. Presentation surfaces are lost
        // too until their owners restore them.
        detail::LoseAllSurfaces();
        for (auto& [hwnd, w] : windows_) {
          if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
          w.texture = nullptr;
          if (event.type == SDL_RENDER_DEVICE_RESET && w.renderer != nullptr) {
            SDL_DestroyRenderer(w.renderer);
            w.renderer = nullptr;
          }
          w.dirty = RECT{0, 0, w.textureWidth, w.textureHeight};
          Upload(hwnd, w);
        }
        break;
      case SDL_KEYMAPCHANGED:
        detail::SetKeyLayout(&DesktopKeymap);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // SDL makes up releases of the held keys when the focus goes; the desktop sends none.
        if (event.type == SDL_KEYUP && SDL_GetKeyboardFocus() == nullptr) return;
        KeyCode key;
        if (detail::LayoutKey(uint32_t(event.key.keysym.scancode), &key)) {
          detail::InputKey(key, event.type == SDL_KEYDOWN, event.key.repeat != 0);
        }
        break;
      }
      case SDL_TEXTEDITING:
        detail::InputComposing(event.edit.text[0] != '\0');
        break;
      case SDL_TEXTINPUT:
        detail::InputText(event.text.text);
        break;
      case SDL_MOUSEMOTION:
        if (HWND hwnd = WindowOf(event.motion.windowID)) {
          detail::InputMouseMove(hwnd, POINT{event.motion.x, event.motion.y});
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        HWND hwnd = WindowOf(event.button.windowID);
        const uint8_t button = event.button.button == SDL_BUTTON_LEFT    ? VK_LBUTTON
                               : event.button.button == SDL_BUTTON_RIGHT ? VK_RBUTTON
                               : event.button.button == SDL_BUTTON_MIDDLE ? VK_MBUTTON
                                                                          : 0;
        if (hwnd != nullptr && button != 0) {
          detail::InputMouseButton(hwnd, button, event.type == SDL_MOUSEBUTTONDOWN,
                                   POINT{event.button.x, event.button.y});
        }
        break;
      }
      case SDL_MOUSEWHEEL: {
        HWND hwnd = WindowOf(event.wheel.windowID);
        int32_t notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (hwnd != nullptr && notches != 0) {
          detail::InputMouseWheel(hwnd, notches * WHEEL_DELTA, POINT{event.wheel.mouseX, event.wheel.mouseY});
        }
        break;
      }
      default:
        joysticks_.Handle(event);
        break;
    }
  }

  void Dispose(SdlWindow& w) {
    if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
    if (w.renderer != nullptr) SDL_DestroyRenderer(w.renderer);
    if (w.window != nullptr) SDL_DestroyWindow(w.window);
    w = SdlWindow{};
  }

  // Makes the SDL window follow the layer's window: place, size, caption, visibility, z-order and
  // the full screen of a changed mode.
  void Reshape(HWND hwnd, SdlWindow& w) {
    detail::WindowState state;
    if (!detail::GetWindowState(hwnd, &state)) return;
    const int32_t width = std::max(state.clientRect.right - state.clientRect.left, 1);
    const int32_t height = std::max(state.clientRect.bottom - state.clientRect.top, 1);
    const std::string title = AnsiToUtf8(state.caption.c_str());
    // A shape needs a window made for one: the first shape given makes the window again.
    if (state.shaped && w.window != nullptr && !w.shapedWindow) Dispose(w);
    if (w.window == nullptr) {
      if (!state.visible) return;
      if (state.shaped) {
        // Made for OpenGL from the start: SDL would otherwise make the window again for its renderer,
        // and the new one takes no shape.
        const uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
        w.window = SDL_CreateShapedWindow(title.c_str(), state.clientRect.left, state.clientRect.top, width, height,
                                          flags | SDL_WINDOW_OPENGL);
        if (w.window == nullptr)
          w.window = SDL_CreateShapedWindow(title.c_str(), state.clientRect.left, state.clientRect.top, width, height, flags);
        w.shapedWindow = w.window != nullptr;
      } else {
        w.window = SDL_CreateWindow(title.c_str(), state.clientRect.left, state.clientRect.top, width, height,
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
      }
      if (w.window == nullptr) return;
      // The renderer comes with the window: making one may make the desktop's window anew (for its
      // visual), which would put it above the windows made since, such as a popup menu over it.
      w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    }
    SDL_SetWindowTitle(w.window, title.c_str());
    const bool fullScreen = modeChanged_ && !(state.style & WS_CAPTION) && state.maximized &&
                            state.clientRect.left <= 0 && state.clientRect.top <= 0;
    if (fullScreen != w.fullScreen) {
      if (fullScreen) {
        SDL_DisplayMode m{};
        m.w = int(mode_.dmPelsWidth);
        m.h = int(mode_.dmPelsHeight);
        m.refresh_rate = int(mode_.dmDisplayFrequency);
        SDL_SetWindowDisplayMode(w.window, &m);
      }
      SDL_SetWindowFullscreen(w.window, fullScreen ? SDL_WINDOW_FULLSCREEN : 0);
      w.fullScreen = fullScreen;
    }
    if (!fullScreen) {
      SDL_SetWindowPosition(w.window, state.clientRect.left, state.clientRect.top);
      SDL_SetWindowSize(w.window, width, height);
    }
    SDL_SetWindowAlwaysOnTop(w.window, (state.exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
    if (!state.visible) {
      SDL_HideWindow(w.window);
    } else if (state.minimized) {
      SDL_MinimizeWindow(w.window);
    } else {
      SDL_ShowWindow(w.window);
      if (!fullScreen) SDL_RestoreWindow(w.window);
    }
    if (w.shapedWindow) Shape(w, state, width, height);
    if (width != w.textureWidth || height != w.textureHeight) {
      w.dirty = RECT{0, 0, width, height};
      Upload(hwnd, w);
    }
  }

  // Gives a shaped window the layer's shape (the whole client area once the shape is taken away).
  // SDL takes a shaped window off the screen whenever its size is set, until it gets a shape again, so
  // every reshaping gives it one.
  void Shape(SdlWindow& w, const detail::WindowState& state, int32_t width, int32_t height) {
    const SystemVector<RECT> shape = state.shaped ? state.shape : SystemVector<RECT>{RECT{0, 0, width, height}};
    SDL_Surface* mask = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (mask == nullptr) return;
    SDL_FillRect(mask, nullptr, 0);
    const RECT whole{0, 0, width, height};
    for (const RECT& r : shape) {
      const RECT part = IntersectRect(r, whole);
      if (IsRectEmpty(part)) continue;
      SDL_Rect fill{part.left, part.top, part.right - part.left, part.bottom - part.top};
      SDL_FillRect(mask, &fill, 0xFFFFFFFFu);
    }
    SDL_WindowShapeMode mode;
    mode.mode = ShapeModeBinarizeAlpha;
    mode.parameters.binarizationCutoff = 128;
    SDL_SetWindowShape(w.window, mask, &mode);
    SDL_FreeSurface(mask);
  }

  bool Ready(SdlWindow& w, int32_t width, int32_t height) {
    if (w.window == nullptr) return false;
    if (w.renderer == nullptr) {
      w.renderer = SDL_CreateRenderer(w.window, -1, 0);
      if (w.renderer == nullptr) return false;
    }
    if (w.texture == nullptr || width != w.textureWidth || height != w.textureHeight) {
      if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
      w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
      w.textureWidth = w.texture != nullptr ? width : 0;
      w.textureHeight = w.texture != nullptr ? height : 0;
      w.dirty = RECT{0, 0, width, height};
    }
    return w.texture != nullptr;
  }

  // Copies the dirty part of the frame into the texture and shows it.
  void Upload(HWND hwnd, SdlWindow& w) {
    bool shown = false;
    detail::ReadWindowFrame(hwnd, [&](const uint32_t* pixels, int32_t stride, int32_t width, int32_t height) {
      if (width <= 0 || height <= 0 || !Ready(w, width, height)) return;
      RECT r = IntersectRect(w.dirty, RECT{0, 0, width, height});
      w.dirty = RECT{};
      if (!IsRectEmpty(r)) {
        SDL_Rect part{r.left, r.top, r.right - r.left, r.bottom - r.top};
        SDL_UpdateTexture(w.texture, &part, pixels + size_t(r.top) * stride + r.left, stride * 4);
      }
      shown = true;
    });
    if (shown) Redraw(w);
  }

  void Redraw(SdlWindow& w) {
    if (w.renderer == nullptr || w.texture == nullptr) return;
    SDL_Rect whole{0, 0, w.textureWidth, w.textureHeight};
    SDL_RenderCopy(w.renderer, w.texture, &whole, &whole);
    SDL_RenderPresent(w.renderer);
  }

  SDL_Cursor* CursorFor(HCURSOR cursor) {
    auto it = cursors_.find(cursor);
    if (it != cursors_.end()) return it->second;
    SDL_Cursor* made = nullptr;
    if (cursor->pixels.empty()) {
      made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    } else if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
                   const_cast<uint8_t*>(cursor->pixels.data()), cursor->width, cursor->height, 32,
                   cursor->width * 4, SDL_PIXELFORMAT_ARGB8888)) {
      made = SDL_CreateColorCursor(surface, cursor->hotSpotX, cursor->hotSpotY);
      SDL_FreeSurface(surface);
    }
    cursors_[cursor] = made;
    return made;
  }

  std::mutex lock_;
  std::condition_variable started_;
  std::condition_variable finished_;
  State state_ = State::Starting;
  SystemDeque<std::function<void()>> requests_;
  bool wakePending_ = false;
  uint32_t wakeEvent_ = 0;
  std::thread::id pumpThread_;
  std::mutex boxLock_;

  // Pump thread only.
  SystemUnorderedMap<HWND, SdlWindow> windows_;
  SystemUnorderedMap<HCURSOR, SDL_Cursor*> cursors_;
  sdl::SdlJoysticks joysticks_;
  DEVMODEA mode_;
  bool modeChanged_ = false;
};

}  // namespace

namespace detail {
DisplayBackend* MakeSdlBackend() {
  // Without a display to connect to, SDL's video would only fail more slowly; a video driver named in
  // SDL_VIDEODRIVER (such as SDL's dummy one) is tried whatever the display.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0') &&
      (driver == nullptr || *driver == '\0'))
    return nullptr;
  auto* backend = new SdlBackend;
  if (!backend->Start()) {
    delete backend;
    return nullptr;
  }
  return backend;
}
}  // namespace detail

}  // namespace platform
