// The headless wave output: devices that play at the pace of the clock (with the fake clock, the
// frames played by tick t are floor((t - open) x rate / 1000), pauses left out), capture what they
// play, and can be told to behave as a difficult machine would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WaveOut.h"

namespace platform::headless {

struct WaveOutSettings {
  uint32_t deviceCount = 1;
  bool refuseMapper = false;    // WAVE_MAPPER does not open
  uint32_t refusedDevices = 0;  // bit n: device n does not open
  // When set, a device opens only the formats it accepts (null: every PCM format of 1 or 2 channels,
  // 8 or 16 bits).
  bool (*acceptsFormat)(uint32_t device, const WAVEFORMATEX& format) = nullptr;
  bool failVolumeRead = false;  // waveOutGetVolume fails
  bool noNotices = false;       // no WOM_DONE calls, whatever the open asked for
};

// Installs settings (copied) and makes the headless sink serve every open from now on; null restores
// the defaults and the usual choice of backend.
void SetWaveOutSettings(const WaveOutSettings* settings);

// Opens the headless sink served, and the device number and flags of the last one.
struct WaveOutOpenRecord {
  uint32_t opens = 0;
  uint32_t lastDevice = 0;
  uint32_t lastFlags = 0;
};
WaveOutOpenRecord GetWaveOutOpenRecord();

// Capture: from StartWaveCapture on, every frame a headless device plays (silence where it runs dry
// included, the device volume applied) is kept in order in the format of that device.
void StartWaveCapture();
// Ends the capture and hands over its bytes; *format (optional) gets the format played.
std::vector<uint8_t> StopWaveCapture(WAVEFORMATEX* format = nullptr);
// The bytes captured so far, without ending the capture.
std::vector<uint8_t> PeekWaveCapture();
// Writes PCM bytes as a RIFF WAVE file (path in UTF-8). False when it cannot be written.
bool WriteWaveFile(const std::string& path, const WAVEFORMATEX& format, const std::vector<uint8_t>& bytes);

}  // namespace platform::headless
