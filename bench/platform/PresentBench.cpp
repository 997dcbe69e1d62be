// Showing a 640 x 480 picture and talking to a window's thread, each beside its peer in the same run:
// BitBlt from a memory DC into a window's frame against memcpy of the same bytes (headless); the SDL
// display's present of that frame against a bare SDL_UpdateTexture / SDL_RenderCopy /
// SDL_RenderPresent loop (on an X display only, e.g. under xvfb-run); and a SendMessage round trip to
// another thread's window against a condition-variable ping-pong. Every case reports ours_ns,
// peer_ns and ratio = peer / ours (above 1: we are faster).
#include <SDL.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/Backend.h"
#include "platform/Display.h"
#include "platform/Gdi.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

using namespace platform;

constexpr int32_t kWidth = 640, kHeight = 480;

const char* BenchClass() {
  static const char* name = [] {
    WNDCLASSA c;
    c.lpfnWndProc = DefWindowProc;
    c.lpszClassName = "HalvetPresentBench";
    RegisterClass(&c);
    return "HalvetPresentBench";
  }();
  return name;
}

HWND MakeWindow() {
  HWND window = CreateWindowEx(0, BenchClass(), "bench", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                               nullptr, nullptr);
  ShowWindow(window, SW_SHOWNA);
  return window;
}

// A 640 x 480 32-bit picture in a memory DC.
struct Picture {
  Picture() {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits);
    SelectObject(dc, bitmap);
    auto* p = static_cast<uint32_t*>(bits);
    for (int32_t i = 0; i < kWidth * kHeight; ++i) p[i] = uint32_t(i) * 2654435761u;
  }
  ~Picture() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  void* bits = nullptr;
};

void BM_BitBltIntoFrameVsMemcpy(benchmark::State& state) {
  if (CurrentBackend() != Backend::Headless) {
    state.SkipWithError("measured on the headless display (HALVET_PLATFORM=headless)");
    return;
  }
  Picture picture;
  HWND window = MakeWindow();
  HDC frame = GetDC(window);
  std::vector<uint32_t> copy(size_t(kWidth) * kHeight);
  PairTimer timer;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] { BitBlt(frame, 0, 0, kWidth, kHeight, picture.dc, 0, 0, SRCCOPY); });
    timer.peer += PairTimer::Time([&] {
      std::memcpy(copy.data(), picture.bits, copy.size() * 4);
      benchmark::ClobberMemory();
    });
  }
  timer.Report(state);
  DestroyWindow(window);
}
BENCHMARK(BM_BitBltIntoFrameVsMemcpy);

// Runs once: the bare loop owns SDL's video on this thread first, then the display backend's pump
// thread takes it for our side.
void BM_SdlPresentVsBareRenderLoop(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    state.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  constexpr int kFrames = 200;
  Picture picture;
  PairTimer timer;
  for (auto _ : state) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      state.SkipWithError("SDL's video does not start");
      return;
    }
    SDL_Window* bare = SDL_CreateWindow("bare", 0, 0, kWidth, kHeight, SDL_WINDOW_BORDERLESS);
    SDL_Renderer* renderer = SDL_CreateRenderer(bare, -1, 0);
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    timer.peer += PairTimer::Time([&] {
      for (int i = 0; i < kFrames; ++i) {
        SDL_UpdateTexture(texture, nullptr, picture.bits, kWidth * 4);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
      }
    });
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(bare);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);

    if (CurrentBackend() != Backend::Sdl) {
      state.SkipWithError("the SDL display does not start");
      return;
    }
    HWND window = MakeWindow();
    HDC frame = GetDC(window);
    BitBlt(frame, 0, 0, kWidth, kHeight, picture.dc, 0, 0, SRCCOPY);
    uint32_t line = 0;
    timer.ours += PairTimer::Time([&] {
      for (int i = 0; i < kFrames; ++i) {
        ReleaseDC(window, frame);  // presents the whole client area
        GetScanLine(&line);        // asks the display thread, so waits until it has shown the frame
      }
    });
    DestroyWindow(window);
  }
  timer.Report(state, kFrames);
}
BENCHMARK(BM_SdlPresentVsBareRenderLoop)->Iterations(1);

LRESULT EchoProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return LRESULT(wParam + 1);
  return DefWindowProc(window, message, wParam, lParam);
}

void BM_CrossThreadSendVsConditionPingPong(benchmark::State& state) {
  static const bool registered = [] {
    WNDCLASSA c;
    c.lpfnWndProc = EchoProc;
    c.lpszClassName = "HalvetEchoBench";
    return RegisterClass(&c) != 0;
  }();
  (void)registered;
  Handle ready = CreateEvent(true, false);
  HWND window = nullptr;
  ThreadId owner = 0;
  struct Start {
    Handle ready;
    HWND* window;
  } start{ready, &window};
  Handle thread = CreateThread(
      [](void* p) -> uint32_t {
        auto* s = static_cast<Start*>(p);
        *s->window = CreateWindowEx(0, "HalvetEchoBench", "echo", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                    nullptr);
        SetEvent(s->ready);
        Message m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(*s->window);
        return 0;
      },
      &start, 0, 0, &owner);
  WaitForSingleObject(ready, INFINITE);

  // The peer: a request and its answer through one mutex and two condition variables.
  std::mutex lock;
  std::condition_variable asked, answered;
  uint64_t request = 0, answer = 0;
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      asked.wait(guard, [&] { return stop || request != answer; });
      if (stop) return;
      answer = request;
      answered.notify_one();
    }
  });

  constexpr int kRounds = 1000;
  PairTimer timer;
  uintptr_t sum = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      for (int i = 0; i < kRounds; ++i) sum += uintptr_t(SendMessage(window, WM_USER, WPARAM(i), 0));
    });
    timer.peer += PairTimer::Time([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock<std::mutex> guard(lock);
        ++request;
        asked.notify_one();
        answered.wait(guard, [&] { return answer == request; });
      }
    });
  }
  benchmark::DoNotOptimize(sum);
  timer.Report(state, kRounds);
  {
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  asked.notify_one();
  peer.join();
  PostThreadMessage(owner, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(ready);
}
BENCHMARK(BM_CrossThreadSendVsConditionPingPong);

}  // namespace
