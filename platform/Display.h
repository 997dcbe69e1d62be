// The display: its modes (enumerated and changed as full-screen programs do), the system metrics of
// the screen and the window frame, and the vertical blank.
//
// A mode set with CDS_FULLSCREEN is temporary: the user's mode comes back with ChangeDisplaySettings
// (null), at the process's exit and when a fault ends the process.
#pragma once
#include <cstdint>

#include "platform/Gdi.h"

namespace platform {

constexpr uint32_t DM_BITSPERPEL = 0x00040000;
constexpr uint32_t DM_PELSWIDTH = 0x00080000;
constexpr uint32_t DM_PELSHEIGHT = 0x00100000;
constexpr uint32_t DM_DISPLAYFLAGS = 0x00200000;
constexpr uint32_t DM_DISPLAYFREQUENCY = 0x00400000;

constexpr uint32_t ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;
constexpr uint32_t ENUM_REGISTRY_SETTINGS = 0xFFFFFFFEu;
constexpr uint32_t CDS_FULLSCREEN = 0x00000004;
constexpr int32_t DISP_CHANGE_SUCCESSFUL = 0;
constexpr int32_t DISP_CHANGE_FAILED = -1;
constexpr int32_t DISP_CHANGE_BADMODE = -2;

// A display mode record; dmFields tells which of the last five a change asks for.
struct DEVMODEA {
  uint16_t dmSize = sizeof(DEVMODEA);
  uint32_t dmFields = 0;
  uint32_t dmBitsPerPel = 0;
  uint32_t dmPelsWidth = 0;
  uint32_t dmPelsHeight = 0;
  uint32_t dmDisplayFlags = 0;
  uint32_t dmDisplayFrequency = 0;  // Hz; 0 = the hardware's default
};

// Mode 0, 1, 2 ... of the primary display (false past the last one); ENUM_CURRENT_SETTINGS gives the
// mode in use, ENUM_REGISTRY_SETTINGS the user's own. device must be null (the primary display).
bool EnumDisplaySettings(const char* device, uint32_t modeNumber, DEVMODEA* mode);
// Sets the mode that matches the asked fields among the enumerated ones (DISP_CHANGE_BADMODE when
// none does); null puts the user's mode back. Windows get WM_DISPLAYCHANGE when the size or depth
// changed.
int32_t ChangeDisplaySettings(const DEVMODEA* mode, uint32_t flags);
// The bits per pixel of the screen in use.
uint32_t GetScreenBitsPerPixel();
// What the display of a DC is capable of. Every DC here is compatible with the screen: BITSPIXEL is
// the screen's depth, whatever bitmap is selected. 0 for a null DC or another index.
constexpr int32_t BITSPIXEL = 12;
int32_t GetDeviceCaps(HDC dc, int32_t index);

constexpr int32_t SM_CXSCREEN = 0;
constexpr int32_t SM_CYSCREEN = 1;
constexpr int32_t SM_CYCAPTION = 4;
constexpr int32_t SM_CXBORDER = 5;
constexpr int32_t SM_CYBORDER = 6;
constexpr int32_t SM_CXDLGFRAME = 7;
constexpr int32_t SM_CYDLGFRAME = 8;
constexpr int32_t SM_CXFRAME = 32;
constexpr int32_t SM_CYFRAME = 33;
constexpr int32_t SM_CXMAXTRACK = 59;
constexpr int32_t SM_CYMAXTRACK = 60;
// The screen size of the mode in use and the fixed sizes of the window frame; 0 for other indices.
int32_t GetSystemMetrics(int32_t index);

// The vertical blank: the backend's refresh (60 Hz unless the mode says otherwise), measured on the
// clock (platform/Clock.h, so the fake clock drives it in tests). GetScanLine gives the line the
// beam is on, false while in the blank.
bool WaitForVerticalBlank();
bool GetScanLine(uint32_t* line);

}  // namespace platform
