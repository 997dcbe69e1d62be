#include "platform/Clipboard.h"

#include <cstring>
#include <map>
#include <mutex>
#include <thread>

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

bool HeldHere(ClipboardState& state) { return state.open && state.opener == std::this_thread::get_id(); }

}  // namespace

bool OpenClipboard(WindowObject*) {
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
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
  std::lock_guard<std::mutex> hold(state.lock);
  if (!HeldHere(state)) return false;
  state.blocks.clear();
  return true;
}

bool SetClipboardData(uint32_t format, const char* bytes, size_t length) {
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!HeldHere(state) || bytes == nullptr) return false;
  const void* zero = std::memchr(bytes, 0, length);
  if (zero != nullptr) length = size_t(static_cast<const char*>(zero) - bytes);
  if (length > kMaxClipboardBytes) return false;
  state.blocks[format].assign(bytes, length);
  return true;
}

bool GetClipboardData(uint32_t format, std::string* bytes) {
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!HeldHere(state)) return false;
  auto found = state.blocks.find(format);
  if (found == state.blocks.end()) return false;
  *bytes = found->second;
  return true;
}

bool IsClipboardFormatAvailable(uint32_t format) {
  ClipboardState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.blocks.count(format) != 0;
}

}  // namespace platform
