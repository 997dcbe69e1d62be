// OYRDrawImage: shows an ImageBuffer in a window, either through presentation surfaces (the image goes
// into an off-screen surface whose rectangle is stretched onto the window's part of the screen, with
// an optional wait for the vertical blank) or through GDI (BlitImageBuffer into the window's DC). The
// process keeps one, made at start-up; the movie player draws its frames through it.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "graphics/ImageBuffer.h"
#include "platform/Present.h"

class OYRDrawImage : public UVOObject {
  UVO_DECLARE_CLASS(OYRDrawImage)

 public:
  // DrawImage flag: wait for the vertical blank before the copy to the screen.
  static constexpr uint32_t kWaitForVerticalBlank = 2;
  // The largest destination width or height drawn.
  static constexpr int32_t kLargestDestination = 16384;

  // The window a blit to the primary surface is clipped to.
  struct Clipper {
    platform::HWND window = nullptr;
  };

  OYRDrawImage() = default;
  ~OYRDrawImage() override;
  OYRDrawImage(const OYRDrawImage&) = delete;
  OYRDrawImage& operator=(const OYRDrawImage&) = delete;

  // Opens the presentation with its clipper and primary surface; without them GDI is used. 0.
  int32_t Initialize();
  // Releases the work surface, the primary surface, the clipper and the presentation. 0.
  int32_t Close();
  // A new off-screen surface the caller owns (the primary is restored first), or null.
  platform::HSURFACE CreateSurface(int32_t width, int32_t height);
  // The work surface made again at that size (null when it cannot be). 0.
  int32_t RecreateWorkSurface(int32_t width, int32_t height);
  // Draws the image's (inclusive, clamped) source rectangle at client (x, y), at the destination size
  // or its own: through the surface (the given one, else the work surface) when enlarging or waiting
  // for the blank, else through GDI. 0 drawn (also without an image), 1 for an empty source, a
  // destination size below 1 or above kLargestDestination, or a failed copy.
  int32_t DrawImage(platform::HWND window, const ImageBufferView* image, int32_t x, int32_t y,
                    const ImageSize* destinationSize, const ImageRect* sourceRect, uint32_t flags,
                    platform::HSURFACE surface);
  // Without presentation 1. Else up to 16 looks at the scan line, 1 ms apart: 1 once it wrapped to a
  // new frame, 0 when the blank is on or the 16 looks pass.
  int32_t WaitForScanLineWrap();

  bool presentation = false;  // the presentation is open
  Clipper* clipper = nullptr;
  platform::HSURFACE primarySurface = nullptr;
  platform::HSURFACE workSurface = nullptr;

 private:
  void RestorePrimary();
};
