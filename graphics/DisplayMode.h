// EDisplayMode: the display mode record a full-screen game window chose, and whether the display is
// in a mode this object set and has not restored. The search for a mode is the game window's
// ChangeDisplayMode.
#pragma once
#include <cstdint>
#include <vector>

#include "base/Object.h"
#include "platform/Display.h"

class EDisplayMode : public UVOObject {
  UVO_DECLARE_CLASS(EDisplayMode)

 public:
  // The fields a mode change asks for: bits per pixel, width, height, display flags, frequency.
  static constexpr uint32_t kModeFields = 0x7C0000;

  EDisplayMode() = default;
  // Gives the user's mode back when this object changed it.
  ~EDisplayMode() override;
  EDisplayMode(const EDisplayMode&) = delete;
  EDisplayMode& operator=(const EDisplayMode&) = delete;

  // Bits per pixel of the screen (0 when unknown), and its refresh rate (0 when unknown).
  static uint32_t GetCurrentDepth();
  static uint32_t GetCurrentFrequency();
  // The first mode of exactly that depth (0: the current one), size and frequency (0: the current one,
  // which may itself be 0 = any) into the record: 0 found, 1 none.
  int32_t FindMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t frequency);
  // Sets the record's mode as a full-screen mode: 0, or 1 when the display refuses it.
  int32_t ChangeMode();
  // Gives the user's mode back when this object changed it: 0, or 1 when the display refuses.
  int32_t RestoreMode();
  // Every mode of exactly that size and frequency whose depth differs from the given one; empty for a
  // depth or frequency of 0.
  static std::vector<platform::DEVMODEA> ListModes(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                                   uint32_t frequency);

  // Gives the record the size and field mask of a mode change.
  void PrepareForChange();

  platform::DEVMODEA mode;
  int32_t changed = 0;
};
