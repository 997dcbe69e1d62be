// The input filter's look-up of key events through a 256-entry map with chains of three steps,
// beside std::map look-ups of the same chains; and a key handed from the thread that routes display
// events to a window's thread (queued as WM_KEYDOWN and taken by GetMessage there), beside an SDL
// event pushed by one thread and taken by SDL_WaitEvent on another. Every case reports ours_ns,
// peer_ns and ratio = peer / ours (above 1: we are faster). Runs on the headless display.
#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "bench/BenchSupport.h"
#include "graphics/InputFilter.h"
#include "platform/headless/Headless.h"

namespace {

using namespace platform;

const bool kHeadless = (setenv("HALVET_PLATFORM", "headless", 1), true);

constexpr int32_t kChains = 64;

// 64 chains a -> b -> c -> d and 64 single assignments: 256 in all.
template <class F>
void EachAssignment(F&& put) {
  for (int32_t c = 0; c < kChains; ++c) {
    put(InputEvent{0, 0, 1000 + c}, InputEvent{0, 1, c});
    put(InputEvent{0, 1, c}, InputEvent{0, 2, c});
    put(InputEvent{0, 2, c}, InputEvent{0, 3, c});
    put(InputEvent{0, 4, c}, InputEvent{0, 5, c});
  }
}

const char* BenchClass() {
  static const bool registered =
      EWindow::RegisterWindowClass("HalvetInputBench", 0, nullptr, nullptr, nullptr, nullptr) != 0;
  return registered ? "HalvetInputBench" : nullptr;
}

void KeyMapChains(benchmark::State& state) {
  (void)kHeadless;
  EWindow window;
  window.Create(BenchClass(), "bench", WS_CAPTION, 0, 0, 0, 200, 100, nullptr, nullptr, nullptr);
  EInputFilter filter;
  filter.AttachWindow(&window);
  std::map<InputEvent, InputEvent> peer;
  EachAssignment([&](const InputEvent& in, const InputEvent& out) {
    filter.SetKeyAssignment(in, out);
    peer[in] = out;
  });
  PairTimer t;
  int64_t consumed = 0;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      for (int32_t c = 0; c < kChains; ++c) {
        Message m{window.GetHandle(), WM_KEYUP, WPARAM(1000 + c), 0, 0};
        consumed += filter.FilterMessage(&m);
      }
    });
    t.peer += PairTimer::Time([&] {
      for (int32_t c = 0; c < kChains; ++c) {
        InputEvent e{0, 0, 1000 + c};
        for (int step = 0; step <= 16; ++step) {
          auto it = peer.find(e);
          if (it == peer.end()) break;
          e = it->second;
        }
        consumed += e.key;
      }
    });
  }
  benchmark::DoNotOptimize(consumed);
  filter.DetachFilter();
  window.Destroy();
  t.Report(state, kChains);
}
BENCHMARK(KeyMapChains);

void KeyHandOff(benchmark::State& state) {
  (void)kHeadless;
  // Ours: a window's thread takes the keys as WM_KEYDOWN.
  std::atomic<int64_t> taken{0};
  std::atomic<bool> ready{false};
  std::atomic<ThreadId> displayThread{0};
  std::thread display([&] {
    EWindow window;
    window.Create(BenchClass(), "keys", WS_CAPTION | WS_VISIBLE, 0, 0, 0, 200, 100, nullptr, nullptr, nullptr);
    SetForegroundWindow(window.GetHandle());
    displayThread = GetCurrentThreadId();
    ready = true;
    Message m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_KEYDOWN) taken.fetch_add(1, std::memory_order_release);
      DispatchMessage(&m);
    }
    window.Destroy();
  });
  while (!ready) std::this_thread::yield();
  // The peer: SDL's queue between two threads.
  SDL_Init(SDL_INIT_EVENTS);
  std::atomic<int64_t> sdlTaken{0};
  std::thread waiter([&] {
    SDL_Event event;
    while (SDL_WaitEvent(&event)) {
      if (event.type == SDL_QUIT) break;
      if (event.type == SDL_KEYDOWN) sdlTaken.fetch_add(1, std::memory_order_release);
    }
  });
  PairTimer t;
  int64_t sent = 0;
  for (auto _ : state) {
    ++sent;
    t.ours += PairTimer::Time([&] {
      headless::InjectKey('A', true);
      while (taken.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    });
    t.peer += PairTimer::Time([&] {
      SDL_Event event{};
      event.type = SDL_KEYDOWN;
      event.key.keysym.scancode = SDL_SCANCODE_A;
      SDL_PushEvent(&event);
      while (sdlTaken.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    });
  }
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  waiter.join();
  SDL_Quit();
  PostThreadMessage(displayThread, WM_QUIT, 0, 0);
  display.join();
  headless::InjectKeyboardFocusLoss();
  t.Report(state);
}
BENCHMARK(KeyHandOff)->UseRealTime();

}  // namespace
