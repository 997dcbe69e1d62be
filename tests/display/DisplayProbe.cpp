// Opens a 320 x 240 game window at (40, 30) and paints a pattern into it: the top half by
// BeginPaint/BitBlt from a memory DC, then an image drawn by the presenter at its own size (GDI) and
// at twice its size (through a surface).
//   probe capture <file.ppm>        on the headless display: writes the presented client area
//   probe show <ready> <done>       on a real display: writes "x y width height" of the client area
//                                   to <ready> once painted, and stays until <done> exists
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/Presenter.h"
#include "graphics/GameWindow.h"
#include "graphics/ImageBuffer.h"
#include "graphics/Library.h"
#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/headless/Headless.h"

namespace {

using namespace platform;

constexpr int32_t kWidth = 320, kHeight = 240;

uint32_t Pattern(int32_t x, int32_t y) {
  return (uint32_t(x * 255 / (kWidth - 1)) << 16) | (uint32_t(y * 2 % 256) << 8) | uint32_t((x ^ y) & 0xFF);
}

// Paints the top half on every WM_PAINT.
class Painter : public EWindowInterface {
 public:
  Painter() {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight / 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    memory_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(memory_, &info, DIB_RGB_COLORS, &bits);
    SelectObject(memory_, bitmap_);
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int32_t y = 0; y < kHeight / 2; ++y)
      for (int32_t x = 0; x < kWidth; ++x) pixels[size_t(y) * kWidth + x] = Pattern(x, y);
  }
  ~Painter() override {
    DeleteDC(memory_);
    DeleteObject(bitmap_);
  }
  LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
    if (message != WM_PAINT) return EWindowInterface::WindowProc(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = window->BeginPaint(&paint);
    BitBlt(dc, 0, 0, kWidth, kHeight / 2, memory_, 0, 0, SRCCOPY);
    window->EndPaint(&paint);
    painted = true;
    return 0;
  }
  bool painted = false;

 private:
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
};

void Pump(uint32_t ms) { EGameWindow::PumpMessagesFor(ms, nullptr, 0, 0); }

bool WritePpm(const char* name, const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  for (uint32_t p : pixels) {
    unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
    std::fwrite(rgb, 1, 3, file);
  }
  return std::fclose(file) == 0;
}

bool Exists(const char* name) { return platform::GetFileAttributes(name) != platform::kInvalidAttributes; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool capture = std::strcmp(argv[1], "capture") == 0;
  yrnInitializeLibrary();
  int status = 0;
  {
    Painter painter;
    EGameWindow game(&painter);
    POINT at{40, 30};
    if (game.CreateGameWindow("halvet probe", 0, kWidth, kHeight, 0, 0, &at) != nullptr) return 3;
    while (!painter.painted) Pump(10);

    ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_COLOR, 40, 30, 32, 0);
    FlipImageBuffer(image);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) SetImagePixel(image, x, y, (x < 20) == (y < 15) ? 0xFF2020u : 0x2040FFu + x * 4);
    OYRDrawImage presenter;
    presenter.Initialize();
    presenter.RecreateWorkSurface(40, 30);
    HWND window = game.GetHandle();
    presenter.DrawImage(window, image, 10, 140, nullptr, nullptr, 0, nullptr);
    const ImageSize twice{80, 60};
    presenter.DrawImage(window, image, 100, 140, &twice, nullptr, 0, nullptr);
    presenter.Close();
    ReleaseImageBuffer(image);
    Pump(20);

    if (capture) {
      std::vector<uint32_t> pixels;
      int32_t width = 0, height = 0;
      if (!headless::CaptureWindow(window, &pixels, &width, &height) || !WritePpm(argv[2], pixels, width, height)) {
        status = 4;
      }
    } else if (argc >= 4) {
      POINT origin{0, 0};
      ClientToScreen(window, &origin);
      // A look at the cursor waits for the display backend to have shown every request before it.
      POINT cursor;
      GetCursorPos(&cursor);
      FILE* ready = std::fopen(argv[2], "w");
      if (ready == nullptr) return 5;
      std::fprintf(ready, "%d %d %d %d\n", origin.x, origin.y, kWidth, kHeight);
      std::fclose(ready);
      while (!Exists(argv[3])) Pump(20);
    }
    game.CloseGameWindow();
  }
  yrnCloseLibrary();
  return status;
}
