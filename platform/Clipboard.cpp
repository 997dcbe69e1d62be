/*
 * Keeps one block of bytes per format in a process-wide table behind a mutex, and hands text to
 * the display backend instead when SDL is in use. A thread must open the clipboard before it can
 * empty, set or get, and close it afterwards; asking whether a format is available needs no
 * opening. Calls to the display are made with the mutex released.
 */
#include "platform/Clipboard.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/Backend.h"
#include "platform/CodePage.h"
#include "platform/detail/DisplayBackend.h"

namespace platform {
namespace {

struct ClipboardState {
  std::mutex lock;
  bool open = false;
  std::thread::id opener;
  std::map<uint32_t, std::string> blocks;
};

ClipboardState& State() {
  static ClipboardState state;
  return state;
}

// The caller must hold state.lock, since open and opener are read as a pair. A closed clipboard
// keeps its last opener, so open has to be tested too.
bool HeldHere(ClipboardState& state) { return state.open && state.opener == std::this_thread::get_id(); }

// Only the opener changes whether it holds the clipboard, so once it is seen to hold it the desktop
// is asked without the lock (the SDL backend's answer can take a round trip to another program).
bool HeldByCaller() {
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return HeldHere(state);
}

bool OnDesktop(uint32_t format) { return format == CF_TEXT && CurrentBackend() == Backend::Sdl; }

}  // namespace

bool OpenClipboard(WindowObject*) {
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // Opening does not nest: a second call from the thread that already holds it fails as well.
  if (state.open) return false;
  state.open = true;
  state.opener = std::this_thread::get_id();
  return true;
}

bool CloseClipboard() {
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!HeldHere(state)) return false;
  state.open = false;
  return true;
}

bool EmptyClipboard() {
  ClipboardState& state = State();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (!HeldHere(state)) return false;
    state.blocks.clear();
  }
  if (OnDesktop(CF_TEXT)) detail::Display().SetClipboardText(std::string());
  return true;
}

bool SetClipboardData(uint32_t format, const char* bytes, size_t length) {
  if (bytes == nullptr || !HeldByCaller()) return false;
  const void* zero = std::memchr(bytes, 0, length);
  // The zero itself is not stored: "ab", a zero and "cd" with length 5 keep 2 bytes. The bound
  // below applies to this shortened length.
  if (zero != nullptr) length = size_t(static_cast<const char*>(zero) - bytes);
  if (length > kMaxClipboardBytes) return false;
  if (OnDesktop(format)) return detail::Display().SetClipboardText(AnsiToUtf8(std::string_view(bytes, length)));
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.blocks[format].assign(bytes, length);
  return true;
}

bool GetClipboardData(uint32_t format, std::string* bytes) {
  if (!HeldByCaller()) return false;
  if (OnDesktop(format)) {
    std::string utf8;
    if (!detail::Display().GetClipboardText(&utf8)) return false;
    std::string ansi = Utf8ToAnsi(utf8);
    // The bound is measured after conversion, and *bytes stays untouched on failure.
    if (ansi.size() > kMaxClipboardBytes) return false;
    *bytes = std::move(ansi);
    return true;
  }
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  auto found = state.blocks.find(format);
  if (found == state.blocks.end()) return false;
  *bytes = found->second;
  return true;
}

bool IsClipboardFormatAvailable(uint32_t format) {
  if (OnDesktop(format)) return detail::Display().HasClipboardText();
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.blocks.count(format) != 0;
}

}  // namespace platform
