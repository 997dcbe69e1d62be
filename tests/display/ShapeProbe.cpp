// Opens a 200 x 160 game window at (60, 50), gives it the shape of the ellipse inscribed in its
// client area and paints the client area white.
//   probe <ready> <done>   writes "x y width height" of the client area to <ready> once shown, and
//                          stays until <done> exists
#include <cstdio>

#include "graphics/GameWindow.h"
#include "graphics/Library.h"
#include "platform/File.h"
#include "platform/Gdi.h"
#include "platform/Window.h"

namespace {

using namespace platform;

constexpr int32_t kWidth = 200, kHeight = 160;

class Painter : public EWindowInterface {
 public:
  LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
    if (message != WM_PAINT) return EWindowInterface::WindowProc(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = window->BeginPaint(&paint);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uint32_t white = 0xFFFFFFu;
    StretchDIBits(dc, 0, 0, kWidth, kHeight, 0, 0, 1, 1, &white, &info, DIB_RGB_COLORS, SRCCOPY);
    window->EndPaint(&paint);
    painted = true;
    return 0;
  }
  bool painted = false;
};

bool Exists(const char* name) { return platform::GetFileAttributes(name) != platform::kInvalidAttributes; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  yrnInitializeLibrary();
  {
    Painter painter;
    EGameWindow game(&painter);
    POINT at{60, 50};
    if (game.CreateGameWindow("halvet shape", 0, kWidth, kHeight, 0, 0, &at) != nullptr) return 3;
    HWND window = game.GetHandle();
    RECT frame;
    GetWindowRect(window, &frame);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    const int32_t dx = origin.x - frame.left, dy = origin.y - frame.top;
    SetWindowRgn(window, CreateEllipticRgn(dx, dy, dx + kWidth, dy + kHeight), true);
    while (!painter.painted) EGameWindow::PumpMessagesFor(10, nullptr, 0, 0);
    EGameWindow::PumpMessagesFor(100, nullptr, 0, 0);
    POINT cursor;
    GetCursorPos(&cursor);  // waits for the display backend to have shown every request before it
    FILE* ready = std::fopen(argv[1], "w");
    if (ready == nullptr) return 5;
    std::fprintf(ready, "%d %d %d %d\n", origin.x, origin.y, kWidth, kHeight);
    std::fclose(ready);
    while (!Exists(argv[2])) EGameWindow::PumpMessagesFor(20, nullptr, 0, 0);
    game.CloseGameWindow();
  }
  yrnCloseLibrary();
  return 0;
}
