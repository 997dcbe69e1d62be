// Presentation surfaces: DIB sections behind a DC, copied into the windows' frames.
#include "platform/Present.h"

#include <algorithm>
#include <mutex>

#include "platform/Display.h"
#include "platform/SystemAllocator.h"
#include "platform/detail/DisplayBackend.h"

namespace platform {

// An off-screen surface owns its DC and the bitmap selected into it; the primary has neither and
// serves only as a marker for the screen.
class PresentSurface : public SystemAllocated {
 public:
  bool primary = false;
  bool lost = false;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

namespace {

// Guards the surface list and the lost flags. It is not recursive, so a function that holds it
// must not call one that takes it.
std::mutex g_lock;
struct SurfaceList : SystemAllocated {
  SystemVector<HSURFACE> all;
};
// Made on first use and never destroyed, so surfaces can still be released while statics are being
// torn down.
SystemVector<HSURFACE>& Surfaces() {
  static auto* surfaces = new SurfaceList;
  return surfaces->all;
}

// Lock held.
bool Known(HSURFACE surface) {
  // Compares pointers only, so a handle that is not in the list is turned down without being read.
  auto& all = Surfaces();
  return surface != nullptr && std::find(all.begin(), all.end(), surface) != all.end();
}

HSURFACE Register(PresentSurface* surface) {
  std::lock_guard<std::mutex> guard(g_lock);
  Surfaces().push_back(surface);
  return surface;
}

}  // namespace

HSURFACE CreatePrimarySurface() {
  auto* surface = new PresentSurface;
  surface->primary = true;
  return Register(surface);
}

HSURFACE CreateOffscreenSurface(int32_t width, int32_t height) {
  // The size is checked before anything is allocated, so this failure has nothing to undo.
  if (width < 1 || height < 1 || width > GetSystemMetrics(SM_CXMAXTRACK) || height > GetSystemMetrics(SM_CYMAXTRACK)) {
    return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // Negative for a top-down bitmap, with row 0 at the top.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  if (bitmap == nullptr) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    DeleteObject(bitmap);
    return nullptr;
  }
  // The bitmap stays selected for the surface's whole life, so whatever is drawn through the DC
  // lands in its pixels.
  SelectObject(dc, bitmap);
  auto* surface = new PresentSurface;
  surface->dc = dc;
  surface->bitmap = bitmap;
  surface->width = width;
  surface->height = height;
  return Register(surface);
}

void ReleaseSurface(HSURFACE surface) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!Known(surface)) return;
    auto& all = Surfaces();
    // Leaving the list under the lock comes first: a second release of the same handle then finds
    // it unknown and returns, and the objects are destroyed after the lock is dropped.
    all.erase(std::find(all.begin(), all.end(), surface));
  }
  // The DC goes before the bitmap, which is still selected into it.
  if (surface->dc != nullptr) DeleteDC(surface->dc);
  if (surface->bitmap != nullptr) DeleteObject(surface->bitmap);
  delete surface;
}

bool IsSurfaceLost(HSURFACE surface) {
  std::lock_guard<std::mutex> guard(g_lock);
  // An unknown handle reads as not lost.
  return Known(surface) && surface->lost;
}

bool RestoreSurface(HSURFACE surface) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!Known(surface)) return false;
  // Only the flag changes, since the pixels were never dropped.
  surface->lost = false;
  return true;
}

HDC GetSurfaceDC(HSURFACE surface) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!Known(surface) || surface->primary || surface->lost) return nullptr;
  return surface->dc;
}

// Nothing to give back: GetSurfaceDC hands out the surface's own DC, which lives until
// ReleaseSurface.
void ReleaseSurfaceDC(HSURFACE, HDC) {}

bool BltToPrimary(HSURFACE primary, HWND clipWindow, const RECT& destination, HSURFACE source,
                  const RECT& sourceRect) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!Known(primary) || !primary->primary || primary->lost || !Known(source) || source->primary ||
        source->lost) {
      return false;
    }
  }
  if (IsRectEmpty(destination) || IsRectEmpty(sourceRect)) return false;
  HDC window = GetDC(clipWindow);
  if (window == nullptr) return false;
  // Becomes the screen position of the client area's corner, to turn screen coordinates into
  // client ones: with the client area at x = 100, a destination left of 120 is drawn at 20.
  POINT origin{0, 0};
  ClientToScreen(clipWindow, &origin);
  RECT client;
  GetClientRect(clipWindow, &client);
  // The window's DC clips to its client area.
  bool copied = StretchBlt(window, destination.left - origin.x, destination.top - origin.y,
                           destination.right - destination.left, destination.bottom - destination.top, source->dc,
                           sourceRect.left, sourceRect.top, sourceRect.right - sourceRect.left,
                           sourceRect.bottom - sourceRect.top, SRCCOPY);
  RECT shown = IntersectRect(RECT{destination.left - origin.x, destination.top - origin.y,
                                  destination.right - origin.x, destination.bottom - origin.y},
                             client);
  // Only the part inside the client area is shown. A copy that falls wholly outside it presents
  // nothing, yet the result is still that of StretchBlt.
  if (copied && !IsRectEmpty(shown)) detail::Display().Present(clipWindow, shown);
  return copied;
}

namespace detail {
void LoseAllSurfaces() {
  std::lock_guard<std::mutex> guard(g_lock);
  // The primary is marked too, so copying resumes only after both it and the source have been
  // restored.
  for (HSURFACE s : Surfaces()) s->lost = true;
}
}  // namespace detail

}  // namespace platform
