// Presentation surfaces: the primary surface (the screen as the windows show it) and off-screen
// surfaces of 32 bits per pixel that a caller draws into through a DC and then copies, stretched with
// nearest sampling, onto a window's part of the screen. A surface is lost when the display's picture
// is reset (a renderer reset of the SDL display); it keeps its pixels, and a lost surface refuses
// copies until it is restored.
#pragma once
#include <cstdint>

#include "platform/Gdi.h"
#include "platform/Geometry.h"
#include "platform/Window.h"

namespace platform {

class PresentSurface;
using HSURFACE = PresentSurface*;

// Null when the size is below 1 or above the largest a window may show, or without memory.
HSURFACE CreatePrimarySurface();
HSURFACE CreateOffscreenSurface(int32_t width, int32_t height);
void ReleaseSurface(HSURFACE surface);
bool IsSurfaceLost(HSURFACE surface);
bool RestoreSurface(HSURFACE surface);
// The DC of an off-screen surface (null for the primary, a lost surface or a bad handle).
HDC GetSurfaceDC(HSURFACE surface);
void ReleaseSurfaceDC(HSURFACE surface, HDC dc);

// Copies the source rectangle of an off-screen surface onto the destination rectangle (screen
// coordinates) of the primary surface, clipped to the client area of the window, and shows that
// part. False when either surface is lost, the window is dead or not the caller's, or a rectangle is
// empty.
bool BltToPrimary(HSURFACE primary, HWND clipWindow, const RECT& destination, HSURFACE source,
                  const RECT& sourceRect);

namespace detail {
// Every surface is lost (the display's picture was reset).
void LoseAllSurfaces();
}  // namespace detail

}  // namespace platform
