// The presenter: surfaces stretched onto the screen, or GDI.
#include "graphics/Presenter.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Display.h"

UVO_IMPLEMENT_CLASS(OYRDrawImage, UVOObject)

namespace {
// Bounds both polling loops, so a scan line that never wraps cannot hold the caller forever.
constexpr int32_t kScanLineLooks = 16;
}  // namespace

OYRDrawImage::~OYRDrawImage() { Close(); }

// Does nothing while already open. The presentation counts as open even if the primary surface
// could not be made; RestorePrimary then tries again on later surface requests.
int32_t OYRDrawImage::Initialize() {
  if (presentation) return 0;
  presentation = true;
  clipper = new Clipper;
  if (clipper != nullptr) primarySurface = platform::CreatePrimarySurface();
  return 0;
}

// The pointers are cleared after release, so the destructor's call after an explicit Close
// releases nothing twice, and Initialize can open everything again.
int32_t OYRDrawImage::Close() {
  platform::ReleaseSurface(workSurface);
  platform::ReleaseSurface(primarySurface);
  delete clipper;
  workSurface = nullptr;
  primarySurface = nullptr;
  clipper = nullptr;
  presentation = false;
  return 0;
}

// Replaces a lost primary with a new one. If that fails the pointer stays null and the next call
// tries again.
void OYRDrawImage::RestorePrimary() {
  if (primarySurface != nullptr && platform::IsSurfaceLost(primarySurface)) {
    platform::ReleaseSurface(primarySurface);
    primarySurface = nullptr;
  }
  if (primarySurface == nullptr && presentation) primarySurface = platform::CreatePrimarySurface();
}

platform::HSURFACE OYRDrawImage::CreateSurface(int32_t width, int32_t height) {
  if (!presentation) return nullptr;
  RestorePrimary();
  return platform::CreateOffscreenSurface(width, height);
}

// The old surface goes before any check, so its handle is dead after this call even when no new
// one is made. The result is 0 either way; workSurface tells whether it worked.
int32_t OYRDrawImage::RecreateWorkSurface(int32_t width, int32_t height) {
  platform::ReleaseSurface(workSurface);
  workSurface = nullptr;
  if (!presentation) return 0;
  RestorePrimary();
  workSurface = platform::CreateOffscreenSurface(width, height);
  return 0;
}

int32_t OYRDrawImage::DrawImage(platform::HWND window, const ImageBufferView* image, int32_t x, int32_t y,
                                const ImageSize* destinationSize, const ImageRect* sourceRect, uint32_t flags,
                                platform::HSURFACE surface) {
  if (image == nullptr) return 0;
  platform::HSURFACE target = surface != nullptr ? surface : workSurface;
  // Right and bottom are inclusive: an image 640 wide gives 0..639, hence the + 1 in the sizes
  // below.
  ImageRect source{0, 0, image->nWidth - 1, image->nHeight - 1};
  if (sourceRect != nullptr) {
    source.left = std::max(sourceRect->left, 0);
    source.top = std::max(sourceRect->top, 0);
    source.right = std::min(sourceRect->right, image->nWidth - 1);
    source.bottom = std::min(sourceRect->bottom, image->nHeight - 1);
  }
  // Also catches a rectangle wholly outside the image, since clamping then puts right before left
  // or bottom before top.
  if (source.right < source.left || source.bottom < source.top) return 1;
  const int32_t w = source.right - source.left + 1, h = source.bottom - source.top + 1;
  ImageSize destination = destinationSize != nullptr ? *destinationSize : ImageSize{w, h};
  if (destination.width < 1 || destination.height < 1 || destination.width > kLargestDestination ||
      destination.height > kLargestDestination) {
    return 1;
  }
  // One growing side is enough, even if the other shrinks.
  const bool enlarging = destination.width > w || destination.height > h;

  if (target != nullptr && (enlarging || (flags & kWaitForVerticalBlank))) {
    if (primarySurface != nullptr && platform::IsSurfaceLost(primarySurface)) platform::RestoreSurface(primarySurface);
    if (platform::IsSurfaceLost(target)) platform::RestoreSurface(target);
    if (clipper != nullptr) clipper->window = window;
    if (platform::HDC dc = platform::GetSurfaceDC(target)) {
      // The whole image is copied to the surface's origin, so the source rectangle keeps its image
      // coordinates when it is cut out for the screen copy below.
      BlitImageBuffer(dc, image, 0, 0, nullptr, nullptr);
      platform::ReleaseSurfaceDC(target, dc);
      // Waits after the surface is filled, so that only the screen copy follows the wait. A drop
      // such as 1079 to 3 means a new frame has begun.
      if ((flags & kWaitForVerticalBlank) && presentation) {
        uint32_t previous = 0, line = 0;
        for (int32_t i = 0; i < kScanLineLooks; ++i) {
          if (!platform::GetScanLine(&line) || line < previous) break;
          previous = line;
          platform::Sleep(1);
        }
      }
      platform::POINT origin{x, y};
      platform::ClientToScreen(window, &origin);
      // Summed in 64 bits because the origin plus the size could overflow a signed 32-bit integer.
      const platform::RECT onScreen{origin.x, origin.y, int32_t(int64_t(origin.x) + destination.width),
                                    int32_t(int64_t(origin.y) + destination.height)};
      // The platform rectangle excludes its right and bottom edges, so the inclusive 0..639
      // becomes 0..640.
      const platform::RECT part{source.left, source.top, source.right + 1, source.bottom + 1};
      platform::HWND clip = clipper != nullptr ? clipper->window : window;
      // Tried twice, as an asynchronous copy would be before a waiting one.
      if (platform::BltToPrimary(primarySurface, clip, onScreen, target, part)) return 0;
      if (platform::BltToPrimary(primarySurface, clip, onScreen, target, part)) return 0;
      return 1;
    }
  }

  // Reached when no surface is needed or available, or when the surface gave no DC. A failed
  // screen copy has already returned 1 and does not fall back to here.
  platform::HDC dc = platform::GetDC(window);
  if (dc == nullptr) return 1;
  int32_t result = BlitImageBuffer(dc, image, x, y, enlarging ? &destination : nullptr, &source);
  platform::ReleaseDC(window, dc);
  return result;
}

int32_t OYRDrawImage::WaitForScanLineWrap() {
  if (!presentation) return 1;
  uint32_t previous = 0, line = 0;
  for (int32_t i = 0; i < kScanLineLooks; ++i) {
    if (!platform::GetScanLine(&line)) return 0;  // in the blank
    // An unchanged line is no wrap; only a smaller one ends the wait with 1.
    if (line < previous) return 1;
    previous = line;
    platform::Sleep(1);
  }
  return 0;
}
