/*
 * Draws a small known image into a headless popup window and checks the client area pixel by
 * pixel. The fixture makes the window and image for each test; Expected computes in plain loops
 * the picture a draw should leave, Capture reads back what is there, and ExpectPicture compares
 * the two. The tests cover placement, scaling and clipping over the drawing paths, requests that
 * must leave the window untouched, and recovery after a render reset. Surfaces made by a test are
 * released by that test, not by the fixture.
 */
#include "graphics/Presenter.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/Library.h"
#include "platform/headless/Headless.h"
#include "tests/HeadlessDisplay.h"

namespace {

using namespace platform;

constexpr int32_t kClientWidth = 64, kClientHeight = 48;

// A popup window of the client size and an 8 x 6 image whose pixel (x, y) is 0x00xxyy01.
class Presenter : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the static initializer runs once per process, so the class
    // name is registered a single time.
    static const bool registered = [] {
      WNDCLASSA c;
      c.lpfnWndProc = DefWindowProc;
      c.lpszClassName = "HalvetPresenterTest";
      return RegisterClass(&c) != 0;
    }();
    ASSERT_TRUE(registered);
    window = CreateWindowEx(0, "HalvetPresenterTest", "presenter", WS_POPUP, 100, 100, kClientWidth, kClientHeight,
                            nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOWNA);
    image = CreateImageBuffer(IMAGE_FORMAT_COLOR, 8, 6, 32, 0);
    ASSERT_NE(image, nullptr);
    FlipImageBuffer(image);  // row 0 on show at the top
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) SetImagePixel(image, x, y, Pixel(x, y));
  }
  void TearDown() override {
    ReleaseImageBuffer(image);
    DestroyWindow(window);
  }
  // Adding 1 to both coordinates keeps each byte in use nonzero, so no image pixel can pass for
  // the black background. Pixel(2, 1) is 0x030201.
  static uint32_t Pixel(int32_t x, int32_t y) { return 0x010000u * uint32_t(x + 1) + 0x100u * uint32_t(y + 1) + 1; }
  std::vector<uint32_t> Capture() {
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    // These are EXPECT checks because the ASSERT forms return without a value and can't be used in
    // a function that returns one.
    EXPECT_TRUE(headless::CaptureWindow(window, &pixels, &w, &h));
    EXPECT_EQ(w, kClientWidth);
    EXPECT_EQ(h, kClientHeight);
    return pixels;
  }
  // The picture that an image part drawn at (x, y), scaled by `scale`, leaves in a black client area.
  std::vector<uint32_t> Expected(int32_t x, int32_t y, ImageRect source, int32_t scale) {
    std::vector<uint32_t> pixels(size_t(kClientWidth) * kClientHeight, 0);
    // The corners of source are inclusive, hence the + 1: {2, 1, 4, 2} is 3 x 2 pixels and covers
    // 6 x 4 at scale 2.
    for (int32_t dy = 0; dy < (source.bottom - source.top + 1) * scale; ++dy)
      for (int32_t dx = 0; dx < (source.right - source.left + 1) * scale; ++dx) {
        int32_t cx = x + dx, cy = y + dy;
        // Only the right and bottom edges are clipped, so x and y must not be negative. At (50,
        // 40) with scale 4 the picture is 32 x 24, of which 14 x 8 pixels stay.
        if (cx < kClientWidth && cy < kClientHeight)
          pixels[size_t(cy) * kClientWidth + cx] = Pixel(source.left + dx / scale, source.top + dy / scale);
      }
    return pixels;
  }

  // Names the first pixel that differs.
  static void ExpectPicture(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i]) {
        ADD_FAILURE() << name << ": pixel (" << i % kClientWidth << ", " << i / kClientWidth << ") is " << std::hex
                      << got[i] << ", not " << want[i];
        // Stopping here keeps a shifted picture from reporting up to 3072 failures.
        return;
      }
    }
  }

  // GoogleTest calls TearDown even after a fatal failure in SetUp, so these nulls can reach the
  // release calls.
  HWND window = nullptr;
  ImageBuffer* image = nullptr;
};

TEST_F(Presenter, GdiAndSurfacePathsLeaveTheExpectedPicture) {
  const struct {
    const char* name;
    bool initialized;
    bool givenSurface;
    int32_t x, y;
    bool withSize;
    ImageSize size;
    bool withRect;
    ImageRect rect;
    uint32_t flags;
    // shown and scale go only to Expected; they state by hand what the size and rect passed to
    // DrawImage should come to.
    ImageRect shown;
    int32_t scale;
  } cases[] = {
      {"GDI without presentation", false, false, 5, 7, false, {}, false, {}, 0, {0, 0, 7, 5}, 1},
      {"GDI at the source size", true, true, 3, 2, true, {8, 6}, false, {}, 0, {0, 0, 7, 5}, 1},
      {"twice the size through the given surface", true, true, 4, 4, true, {16, 12}, false, {}, 0, {0, 0, 7, 5}, 2},
      {"twice the size of a part", true, true, 0, 0, true, {6, 4}, true, {2, 1, 4, 2}, 0, {2, 1, 4, 2}, 2},
      {"waiting for the blank through the work surface", true, false, 1, 1, false, {}, false, {}, 2, {0, 0, 7, 5}, 1},
      {"a rectangle past the image is clamped", true, true, 9, 9, false, {}, true, {5, 3, 100, 100}, 0, {5, 3, 7, 5}, 1},
      {"enlarged past the client area is clipped", true, true, 50, 40, true, {32, 24}, false, {}, 0, {0, 0, 7, 5}, 4},
  };
  for (const auto& c : cases) {
    // A new presenter for each case keeps the first one truly uninitialized and lets no surface
    // carry over.
    OYRDrawImage presenter;
    if (c.initialized) {
      ASSERT_EQ(presenter.Initialize(), 0);
      ASSERT_EQ(presenter.RecreateWorkSurface(8, 6), 0);
      ASSERT_NE(presenter.workSurface, nullptr);
    }
    HSURFACE surface = c.givenSurface ? presenter.CreateSurface(8, 6) : nullptr;
    // Start from a black client area.
    HDC dc = GetDC(window);
    RECT client{0, 0, kClientWidth, kClientHeight};
    // One zero pixel stretched over the client area wipes the previous case's picture, since all
    // cases share the window.
    BITMAPINFO black{};
    black.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    uint32_t zero = 0;
    StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, 1, 1, &zero, &black, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(window, dc);

    EXPECT_EQ(presenter.DrawImage(window, image, c.x, c.y, c.withSize ? &c.size : nullptr,
                                  c.withRect ? &c.rect : nullptr, c.flags, surface),
              0)
        << c.name;
    ExpectPicture(Capture(), Expected(c.x, c.y, c.shown, c.scale), c.name);
    ReleaseSurface(surface);
  }
}

TEST_F(Presenter, EmptyOrHostileRequestsDrawNothing) {
  OYRDrawImage presenter;
  presenter.Initialize();
  HSURFACE surface = presenter.CreateSurface(8, 6);
  // Taken before any request, so the comparison below catches a stray pixel from any of them.
  const std::vector<uint32_t> before = Capture();
  const ImageRect backwards{10, 10, 5, 20};
  EXPECT_EQ(presenter.DrawImage(window, image, 0, 0, nullptr, &backwards, 0, surface), 1);
  // Top row 7 lies below the image's last row, 5, so the rectangle holds no image row though its
  // corners are in order.
  const ImageRect above{0, 7, 7, 20};
  EXPECT_EQ(presenter.DrawImage(window, image, 0, 0, nullptr, &above, 0, surface), 1);
  // The sizes cover a zero width, a negative height, both extremes at once, and a huge width
  // beside a harmless height.
  for (ImageSize size : {ImageSize{0, 6}, ImageSize{8, -6}, ImageSize{INT32_MAX, INT32_MAX}, ImageSize{100000, 2}}) {
    EXPECT_EQ(presenter.DrawImage(window, image, 0, 0, &size, nullptr, 0, surface), 1) << size.width;
  }
  // A null image counts as success with 0, unlike bad geometry, which gives 1.
  EXPECT_EQ(presenter.DrawImage(window, nullptr, 0, 0, nullptr, nullptr, 0, surface), 0);
  EXPECT_EQ(Capture(), before);
  EXPECT_EQ(presenter.CreateSurface(0, 5), nullptr);
  // The product is 2^40 pixels, which doesn't fit in 32 bits.
  EXPECT_EQ(presenter.CreateSurface(1 << 20, 1 << 20), nullptr);
  ReleaseSurface(surface);
}

TEST_F(Presenter, LostSurfacesAreRestoredBeforeUse) {
  OYRDrawImage presenter;
  presenter.Initialize();
  HSURFACE surface = presenter.CreateSurface(8, 6);
  headless::InjectRenderReset();
  EXPECT_TRUE(IsSurfaceLost(surface));
  EXPECT_TRUE(IsSurfaceLost(presenter.primarySurface));
  const ImageSize twice{16, 12};
  // The draw itself has to restore the surface, as nothing between the reset and this call does.
  EXPECT_EQ(presenter.DrawImage(window, image, 0, 0, &twice, nullptr, 0, surface), 0);
  EXPECT_FALSE(IsSurfaceLost(surface));
  ExpectPicture(Capture(), Expected(0, 0, ImageRect{0, 0, 7, 5}, 2), "restored");
  // A lost primary is made anew by the next surface creation.
  headless::InjectRenderReset();
  HSURFACE second = presenter.CreateSurface(4, 4);
  EXPECT_FALSE(IsSurfaceLost(presenter.primarySurface));
  EXPECT_EQ(presenter.Close(), 0);
  EXPECT_EQ(presenter.primarySurface, nullptr);
  EXPECT_EQ(presenter.WaitForScanLineWrap(), 1) << "without presentation";
  // Both surfaces are released after Close, so their handles must stay valid once the presenter
  // has dropped its primary.
  ReleaseSurface(surface);
  ReleaseSurface(second);
}

}  // namespace
