// The headless display backend: modes from a list, presents captured into a picture per window.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Backend.h"
#include "platform/Present.h"
#include "platform/detail/DisplayBackend.h"
#include "platform/headless/Headless.h"

namespace platform {

namespace {

// The pixels are packed without gaps, so row y starts at y * width, and the vector holds width *
// height words whenever the size is set.
struct Picture {
  SystemVector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

// The order matters: the three sizes at 16 bits come first, then the same sizes at 32, so the last
// entry is 1024 x 768 x 32. Reset takes that last entry as the user's mode, and a mode appended
// here would replace it.
SystemVector<DEVMODEA> DefaultModes() {
  SystemVector<DEVMODEA> modes;
  for (uint32_t bits : {16u, 32u}) {
    for (auto [w, h] : {std::pair{640u, 480u}, std::pair{800u, 600u}, std::pair{1024u, 768u}}) {
      DEVMODEA m;
      m.dmBitsPerPel = bits;
      m.dmPelsWidth = w;
      m.dmPelsHeight = h;
      m.dmDisplayFrequency = 60;
      modes.push_back(m);
    }
  }
  return modes;
}

class HeadlessBackend final : public detail::DisplayBackend {
 public:
  HeadlessBackend() { Reset(); }

  // Only the modes and the refusal flag go back to their defaults; captured pictures, cursor, clip
  // and text input state are kept. It takes the lock itself, so a caller must not hold it.
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    modes_ = DefaultModes();
    user_ = modes_.back();
    failModes_ = false;
  }

  SystemVector<DEVMODEA> ListModes() override {
    std::lock_guard<std::mutex> guard(lock_);
    return modes_;
  }
  DEVMODEA InitialMode() override {
    std::lock_guard<std::mutex> guard(lock_);
    return user_;
  }
  // There is no screen to switch, so the requested mode is ignored and the answer depends only on
  // the flag set by SetModeChangesFail.
  bool ApplyMode(const DEVMODEA&, bool) override {
    std::lock_guard<std::mutex> guard(lock_);
    return !failModes_;
  }

  // Drops the picture with its window, so a later window that gets the same handle value does not
  // start with old pixels.
  void WindowDestroyed(HWND window) override {
    std::lock_guard<std::mutex> guard(lock_);
    pictures_.erase(window);
  }

  void Present(HWND window, const RECT& part) override {
    std::lock_guard<std::mutex> guard(lock_);
    // The first present of a window creates an entry of 0 x 0 here, which the size check below
    // then brings to the frame's size.
    Picture& picture = pictures_[window];
    detail::ReadWindowFrame(window, [&](const uint32_t* pixels, int32_t stride, int32_t width, int32_t height) {
      if (picture.width != width || picture.height != height) {
        // A change of size clears the whole picture to black. Only the presented part is copied
        // afterwards, so the rest stays black until it is presented too.
        picture.pixels.assign(size_t(width) * size_t(height), 0);
        picture.width = width;
        picture.height = height;
      }
      // The part may reach outside the frame; clipping it keeps both the read and the write within
      // their buffers.
      RECT r = IntersectRect(part, RECT{0, 0, width, height});
      for (int32_t y = r.top; y < r.bottom; ++y) {
        // Stride and width count pixels, while memcpy counts bytes. For a 320-wide picture, a
        // frame stride of 512 and a part {10, 5, 20, 8}, row 5 copies 40 bytes from source index
        // 2570 to picture index 1610.
        std::memcpy(&picture.pixels[size_t(y) * width + r.left], pixels + size_t(y) * stride + r.left,
                    size_t(r.right - r.left) * 4);
      }
    });
  }

  void CursorChanged(HCURSOR cursor, bool shown) override {
    std::lock_guard<std::mutex> guard(lock_);
    // A hidden cursor is stored as null, so one field answers both which shape it is and whether
    // it shows.
    cursor_ = shown ? cursor : nullptr;
  }
  void ClipChanged(const RECT* clip) override {
    std::lock_guard<std::mutex> guard(lock_);
    clipped_ = clip != nullptr;
    // The rectangle is copied because the pointer belongs to the caller. When the clip is lifted
    // the old value stays in clip_, and clipped_ alone tells whether it counts.
    if (clip != nullptr) clip_ = *clip;
  }
  void TextInputChanged(HWND, bool open) override {
    std::lock_guard<std::mutex> guard(lock_);
    textInput_ = open;
  }
  void TextInputPlaced(HWND, const RECT& area) override {
    std::lock_guard<std::mutex> guard(lock_);
    textInputArea_ = area;
  }
  void ScreenSaverAllowed(bool allowed) override {
    std::lock_guard<std::mutex> guard(lock_);
    screenSaver_ = allowed;
  }

  // Guards the fields below. The functions of the headless namespace read and write those fields
  // directly, so they must take this lock themselves; it is not recursive.
  std::mutex lock_;
  SystemVector<DEVMODEA> modes_;
  DEVMODEA user_;
  bool failModes_ = false;
  SystemUnorderedMap<HWND, Picture> pictures_;
  HCURSOR cursor_ = nullptr;
  bool clipped_ = false;
  RECT clip_;
  bool textInput_ = false;
  RECT textInputArea_{};
  bool screenSaver_ = false;
};

HeadlessBackend* g_headless = nullptr;

// Gives null unless the headless backend is the current one, which is how the public functions
// turn into no-ops or default answers elsewhere.
HeadlessBackend* Headless() {
  if (CurrentBackend() != Backend::Headless) return nullptr;
  return g_headless;
}

}  // namespace

namespace detail {
DisplayBackend* MakeHeadlessBackend() {
  g_headless = new HeadlessBackend;
  return g_headless;
}
}  // namespace detail

namespace headless {

bool Active() { return Headless() != nullptr; }

void SetDisplayModes(const std::vector<DEVMODEA>& modes, const DEVMODEA& user) {
  HeadlessBackend* b = Headless();
  if (b == nullptr) return;
  {
    // The lock is held only for this block. ResetDisplayModes runs after its release, since
    // ListModes and InitialMode take the same lock and would deadlock if called back under it.
    std::lock_guard<std::mutex> guard(b->lock_);
    b->modes_.assign(modes.begin(), modes.end());
    b->user_ = user;
  }
  detail::ResetDisplayModes();
}

void ResetDisplay() {
  HeadlessBackend* b = Headless();
  if (b == nullptr) return;
  b->Reset();
  detail::ResetDisplayModes();
}

void SetModeChangesFail(bool fail) {
  if (HeadlessBackend* b = Headless()) {
    std::lock_guard<std::mutex> guard(b->lock_);
    b->failModes_ = fail;
  }
}

void InjectActivation(HWND window) {
  if (Active()) detail::BackendActivation(window);
}
void InjectCloseRequest(HWND window) {
  if (Active()) detail::BackendCloseRequest(window);
}

void InjectRenderReset() {
  if (Active()) detail::LoseAllSurfaces();
}

bool CaptureWindow(HWND window, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
  HeadlessBackend* b = Headless();
  if (b == nullptr || !IsWindow(window) || pixels == nullptr) return false;
  std::lock_guard<std::mutex> guard(b->lock_);
  auto it = b->pictures_.find(window);
  RECT client;
  GetClientRect(window, &client);
  // A live window that has presented nothing yet gives a black picture of its current client size,
  // still with true.
  if (it == b->pictures_.end()) {
    pixels->assign(size_t(client.right) * size_t(client.bottom), 0);
    if (width) *width = client.right;
    if (height) *height = client.bottom;
    return true;
  }
  // The size returned is that of the last presented frame, which can differ from the client area
  // if the window was resized since.
  pixels->assign(it->second.pixels.begin(), it->second.pixels.end());
  if (width) *width = it->second.width;
  if (height) *height = it->second.height;
  return true;
}

// False is also the answer when another backend runs, so it only tells something while Active() is
// true.
bool ScreenSaverAllowed() {
  HeadlessBackend* b = Headless();
  if (b == nullptr) return false;
  std::lock_guard<std::mutex> guard(b->lock_);
  return b->screenSaver_;
}
bool TextInputOpen() {
  HeadlessBackend* b = Headless();
  if (b == nullptr) return false;
  std::lock_guard<std::mutex> guard(b->lock_);
  return b->textInput_;
}
RECT TextInputArea() {
  HeadlessBackend* b = Headless();
  if (b == nullptr) return RECT{};
  std::lock_guard<std::mutex> guard(b->lock_);
  return b->textInputArea_;
}
const RECT* ClipRectangle() {
  HeadlessBackend* b = Headless();
  if (b == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(b->lock_);
  return b->clipped_ ? &b->clip_ : nullptr;
}
HCURSOR CursorShape() {
  HeadlessBackend* b = Headless();
  if (b == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(b->lock_);
  return b->cursor_;
}

}  // namespace headless
}  // namespace platform
