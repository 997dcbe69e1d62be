// The SDL backend's composed text, on SDL's dummy video driver: editing and text events pushed into
// SDL's queue reach a focused window with open text input as WM_IME_STARTCOMPOSITION, WM_IME_CHAR in
// code page 932 and WM_IME_ENDCOMPOSITION; plain ASCII typed outside a composition does not (its keys
// give it), and with text input closed nothing comes. Exits 0 when all of that holds.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Window.h"

namespace {

using Received = std::vector<std::pair<uint32_t, uintptr_t>>;

platform::LRESULT Plain(platform::HWND window, uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
  return platform::DefWindowProc(window, message, wParam, lParam);
}

void PushEditing(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTEDITING;
  std::snprintf(event.edit.text, sizeof event.edit.text, "%s", text);
  event.edit.length = int32_t(std::strlen(text));
  SDL_PushEvent(&event);
}

void PushText(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::snprintf(event.text.text, sizeof event.text.text, "%s", text);
  SDL_PushEvent(&event);
}

// The composition messages that come within the time, until one ends a composition.
Received Collect(uint32_t milliseconds) {
  Received out;
  const uint32_t start = platform::GetTickCount();
  while (platform::GetTickCount() - start < milliseconds) {
    platform::Message m;
    if (!platform::PeekMessage(&m, nullptr, 0, 0, platform::PM_REMOVE)) {
      platform::Sleep(5);
      continue;
    }
    if (m.message == platform::WM_IME_STARTCOMPOSITION || m.message == platform::WM_IME_CHAR ||
        m.message == platform::WM_IME_ENDCOMPOSITION)
      out.emplace_back(m.message, m.wParam);
    platform::DispatchMessage(&m);
    if (m.message == platform::WM_IME_ENDCOMPOSITION) break;
  }
  return out;
}

bool Expect(const char* what, const Received& got, const Received& want) {
  if (got == want) return true;
  std::fprintf(stderr, "%s: got", what);
  for (const auto& [message, code] : got) std::fprintf(stderr, " %#x:%#zx", message, size_t(code));
  std::fprintf(stderr, "\n");
  return false;
}

}  // namespace

int main() {
  if (platform::CurrentBackend() != platform::Backend::Sdl) {
    std::fprintf(stderr, "the SDL backend did not start\n");
    return 2;
  }
  platform::WNDCLASSA c;
  c.lpfnWndProc = Plain;
  c.lpszClassName = "HalvetCompositionProbe";
  if (platform::RegisterClass(&c) == 0) return 3;
  platform::HWND window = platform::CreateWindowEx(0, "HalvetCompositionProbe", "composition",
                                                   platform::WS_CAPTION | platform::WS_VISIBLE, 10, 10, 160, 120,
                                                   nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 4;
  platform::SetForegroundWindow(window);
  platform::SetFocus(window);
  platform::HIMC context = platform::ImmGetContext(window);
  bool ok = true;
  // Closed: nothing comes.
  PushEditing("\xE3\x81\x8B");
  PushText("\xE3\x81\x8B");
  PushEditing("");
  ok = Expect("closed", Collect(300), {}) && ok;
  platform::ImmSetOpenStatus(context, true);
  // "か" composed, then "かa" committed and the composition cleared; plain "x" typed after it.
  PushEditing("\xE3\x81\x8B");
  PushText("\xE3\x81\x8B" "a");
  PushEditing("");
  PushText("x");
  ok = Expect("composed", Collect(3000),
              {{platform::WM_IME_STARTCOMPOSITION, 0}, {platform::WM_IME_CHAR, 0x82A9}, {platform::WM_IME_CHAR, 'a'},
               {platform::WM_IME_ENDCOMPOSITION, 0}}) &&
       ok;
  ok = Expect("typed", Collect(300), {}) && ok;
  platform::DestroyWindow(window);
  return ok ? 0 : 1;
}
