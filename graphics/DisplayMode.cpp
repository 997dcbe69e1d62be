// Display modes: the current depth and frequency, the exact search, changes and restores.
#include "graphics/DisplayMode.h"

// Holds one mode record and a flag telling whether the display must be given back. FindMode fills
// the record, ChangeMode applies it and sets the flag, and RestoreMode or the destructor clears
// it; ChangeMode relies on the record being filled beforehand.
UVO_IMPLEMENT_CLASS(EDisplayMode, UVOObject)

EDisplayMode::~EDisplayMode() {
  if (changed && platform::ChangeDisplaySettings(nullptr, platform::CDS_FULLSCREEN) == platform::DISP_CHANGE_SUCCESSFUL) {
    changed = 0;
  }
}

uint32_t EDisplayMode::GetCurrentDepth() {
  platform::HDC dc = platform::CreateCompatibleDC(nullptr);
  if (dc == nullptr) return 0;
  int32_t bits = platform::GetDeviceCaps(dc, platform::BITSPIXEL);
  platform::DeleteDC(dc);
  return uint32_t(bits);
}

uint32_t EDisplayMode::GetCurrentFrequency() {
  platform::DEVMODEA current;
  if (!platform::EnumDisplaySettings(nullptr, platform::ENUM_CURRENT_SETTINGS, &current)) return 0;
  return current.dmDisplayFrequency;
}

void EDisplayMode::PrepareForChange() {
  mode.dmSize = sizeof(platform::DEVMODEA);
  mode.dmFields = kModeFields;
}

int32_t EDisplayMode::FindMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t frequency) {
  if (bitsPerPixel == 0) bitsPerPixel = GetCurrentDepth();
  if (frequency == 0) frequency = GetCurrentFrequency();
  // Candidates are read straight into the member record, so a search that finds nothing may still
  // have overwritten the previous choice.
  for (uint32_t i = 0; platform::EnumDisplaySettings(nullptr, i, &mode); ++i) {
    if (mode.dmBitsPerPel != bitsPerPixel || mode.dmPelsWidth != width || mode.dmPelsHeight != height) continue;
    if (frequency != 0 && mode.dmDisplayFrequency != frequency) continue;
    // This must follow the enumeration, which writes the same record.
    PrepareForChange();
    return 0;
  }
  return 1;
}

int32_t EDisplayMode::ChangeMode() {
  // A refusal leaves the flag as it was, so an earlier successful change is still restored.
  if (platform::ChangeDisplaySettings(&mode, platform::CDS_FULLSCREEN) != platform::DISP_CHANGE_SUCCESSFUL) return 1;
  changed = 1;
  return 0;
}

int32_t EDisplayMode::RestoreMode() {
  if (!changed) return 0;
  if (platform::ChangeDisplaySettings(nullptr, platform::CDS_FULLSCREEN) != platform::DISP_CHANGE_SUCCESSFUL) return 1;
  // Cleared only after success, so a refused restore can be tried again.
  changed = 0;
  return 0;
}

std::vector<platform::DEVMODEA> EDisplayMode::ListModes(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                                        uint32_t frequency) {
  std::vector<platform::DEVMODEA> list;
  // Zero is not replaced by the current value here, unlike in FindMode.
  if (bitsPerPixel == 0 || frequency == 0) return list;
  platform::DEVMODEA m;
  for (uint32_t i = 0; platform::EnumDisplaySettings(nullptr, i, &m); ++i) {
    if (m.dmPelsWidth == width && m.dmPelsHeight == height && m.dmDisplayFrequency == frequency &&
        m.dmBitsPerPel != bitsPerPixel) {
      list.push_back(m);
    }
  }
  return list;
}
