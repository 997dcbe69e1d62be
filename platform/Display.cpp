// The display: the backend in use, its modes with the user's mode restored at exit and after a fault,
// the system metrics and the vertical blank.
#include "platform/Display.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/Fault.h"
#include "platform/detail/DisplayBackend.h"

namespace platform {

namespace {

// Keeps one process-wide record of the display and answers mode, metric and blank queries from it.
// Public calls reach it through Ready, whose first call picks the backend, reads its modes and
// registers the restore at exit. ChangeDisplaySettings chooses a mode under the lock, applies it
// through the backend without the lock, then records it as current. The blank functions keep no
// state of their own: they derive the beam's position from the clock and the refresh rate.
struct DisplayState : SystemAllocated {
  std::mutex lock;
  detail::DisplayBackend* backend = nullptr;
  Backend kind = Backend::Headless;
  SystemVector<DEVMODEA> modes;
  DEVMODEA user;
  DEVMODEA current;
  bool changed = false;
};

DisplayState& State() {
  // Allocated once and never deleted, so the record is still valid when RestoreAtExit runs late in
  // the process's end.
  static DisplayState* state = new DisplayState;
  return *state;
}

// Uses State rather than Ready, so that ending the process never starts a backend. The null test
// covers an end that comes after the hooks are set but before Ready has stored the backend.
// Clearing changed makes a second call do nothing.
void RestoreAtExit() {
  DisplayState& s = State();
  if (s.backend != nullptr && s.changed) {
    s.backend->ApplyMode(s.user, true);
    s.changed = false;
  }
}

// Made once, with the process's exit and fault paths set to give the user's mode back.
detail::DisplayBackend* Start(Backend* kind) {
  detail::DisplayBackend* backend = nullptr;
  *kind = Backend::Headless;
  if (!HeadlessRequested()) {
    backend = detail::MakeSdlBackend();
    if (backend != nullptr) *kind = Backend::Sdl;
  }
  if (backend == nullptr) backend = detail::MakeHeadlessBackend();
  // Exit handlers run in reverse order of registration, so the restore comes before any handler
  // registered while the backend was made.
  std::atexit(RestoreAtExit);
  SetFaultExitHook(RestoreAtExit);
  return backend;
}

DisplayState& Ready() {
  DisplayState& s = State();
  static std::once_flag once;
  // Concurrent first callers wait here until the record is filled. Nothing called inside may use
  // Ready itself, since re-entering the same once_flag would deadlock.
  std::call_once(once, [&s] {
    s.backend = Start(&s.kind);
    s.modes = s.backend->ListModes();
    s.user = s.backend->InitialMode();
    s.current = s.user;
  });
  return s;
}

// A field whose flag is not set in dmFields matches anything, and so does a frequency of 0.
// Display flags are not compared.
bool Matches(const DEVMODEA& asked, const DEVMODEA& mode) {
  if ((asked.dmFields & DM_BITSPERPEL) && asked.dmBitsPerPel != mode.dmBitsPerPel) return false;
  if ((asked.dmFields & DM_PELSWIDTH) && asked.dmPelsWidth != mode.dmPelsWidth) return false;
  if ((asked.dmFields & DM_PELSHEIGHT) && asked.dmPelsHeight != mode.dmPelsHeight) return false;
  if ((asked.dmFields & DM_DISPLAYFREQUENCY) && asked.dmDisplayFrequency != 0 &&
      asked.dmDisplayFrequency != mode.dmDisplayFrequency) {
    return false;
  }
  return true;
}

}  // namespace

Backend CurrentBackend() { return Ready().kind; }

bool HeadlessRequested() {
  const char* wanted = std::getenv("HALVET_PLATFORM");
  return wanted != nullptr && std::strcmp(wanted, "headless") == 0;
}

namespace detail {
DisplayBackend& Display() { return *Ready().backend; }

// Tests of the headless backend change the mode list and the user's mode.
void ResetDisplayModes() {
  DisplayState& s = Ready();
  std::lock_guard<std::mutex> guard(s.lock);
  s.modes = s.backend->ListModes();
  s.user = s.backend->InitialMode();
  s.current = s.user;
  s.changed = false;
}
}  // namespace detail

bool EnumDisplaySettings(const char* device, uint32_t modeNumber, DEVMODEA* mode) {
  if (device != nullptr || mode == nullptr) return false;
  DisplayState& s = Ready();
  std::lock_guard<std::mutex> guard(s.lock);
  DEVMODEA found;
  // The two special numbers are the highest 32-bit values, so they are tested before the number is
  // taken as an index.
  if (modeNumber == ENUM_CURRENT_SETTINGS) {
    found = s.current;
  } else if (modeNumber == ENUM_REGISTRY_SETTINGS) {
    found = s.user;
  } else if (modeNumber < s.modes.size()) {
    found = s.modes[modeNumber];
  } else {
    return false;
  }
  found.dmSize = sizeof(DEVMODEA);
  // Flags the record as complete, so that a caller can hand it to ChangeDisplaySettings and have
  // its depth, size and frequency matched.
  found.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  *mode = found;
  return true;
}

int32_t ChangeDisplaySettings(const DEVMODEA* mode, uint32_t flags) {
  DisplayState& s = Ready();
  DEVMODEA target;
  bool restore = mode == nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (restore) {
      target = s.user;
    } else {
      const DEVMODEA* chosen = nullptr;
      // The first match in the backend's order wins: a request for width and height alone takes
      // the depth and frequency of the first mode of that size.
      for (const DEVMODEA& m : s.modes) {
        if (Matches(*mode, m)) {
          chosen = &m;
          break;
        }
      }
      if (chosen == nullptr) return DISP_CHANGE_BADMODE;
      target = *chosen;
    }
  }
  // On failure the recorded mode and the changed flag stay as they were.
  if (!s.backend->ApplyMode(target, restore)) return DISP_CHANGE_FAILED;
  bool sizeChanged;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Compared before current is overwritten. A change of frequency alone sends no message.
    sizeChanged = target.dmPelsWidth != s.current.dmPelsWidth || target.dmPelsHeight != s.current.dmPelsHeight ||
                  target.dmBitsPerPel != s.current.dmBitsPerPel;
    s.current = target;
    // Only a mode set with CDS_FULLSCREEN is undone at exit; a restore or a change without that
    // flag clears the mark.
    s.changed = !restore && (flags & CDS_FULLSCREEN) != 0;
  }
  if (sizeChanged) {
    // Every top-level window hears of the new size, as from the system.
    detail::PostToTopLevelWindows(WM_DISPLAYCHANGE, target.dmBitsPerPel,
                                  LPARAM((target.dmPelsWidth & 0xFFFF) | ((target.dmPelsHeight & 0xFFFF) << 16)));
  }
  return DISP_CHANGE_SUCCESSFUL;
}

uint32_t GetScreenBitsPerPixel() {
  DisplayState& s = Ready();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.current.dmBitsPerPel;
}

int32_t GetDeviceCaps(HDC dc, int32_t index) {
  if (dc == nullptr || index != BITSPIXEL) return 0;
  return int32_t(GetScreenBitsPerPixel());
}

int32_t GetSystemMetrics(int32_t index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      DisplayState& s = Ready();
      std::lock_guard<std::mutex> guard(s.lock);
      return int32_t(index == SM_CXSCREEN ? s.current.dmPelsWidth : s.current.dmPelsHeight);
    }
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    // The nested call takes the lock itself, so it must not be held here. A 640-pixel width gives
    // 1344.
    case SM_CXMAXTRACK: return GetSystemMetrics(SM_CXSCREEN) * 2 + 64;
    case SM_CYMAXTRACK: return GetSystemMetrics(SM_CYSCREEN) * 2 + 64;
  }
  return 0;
}

namespace {
// The refresh period in ms and where the clock stands in it.
uint32_t PeriodMs() {
  uint32_t hz = Ready().backend->RefreshHz();
  // Whole milliseconds, never 0, because callers divide by it: 60 Hz gives 16, and a rate above
  // 1000 Hz gives 1.
  return 1000 / std::max<uint32_t>(hz, 1) == 0 ? 1 : 1000 / std::max<uint32_t>(hz, 1);
}
// The blank takes the first 5 % of the period (at least 1 ms).
uint32_t BlankMs(uint32_t period) { return std::max<uint32_t>(period / 20, 1); }
}  // namespace

bool WaitForVerticalBlank() {
  uint32_t period = PeriodMs();
  uint32_t phase = GetTickCount() % period;
  // Sleeps to the next multiple of the period, where the blank begins. With a period of 16 and a
  // tick count of 1000 the phase is 8, so it sleeps 8 ms. A call made during a blank waits for the
  // next one.
  Sleep(period - phase);
  return true;
}

bool GetScanLine(uint32_t* line) {
  if (line == nullptr) return false;
  uint32_t period = PeriodMs(), blank = BlankMs(period);
  uint32_t phase = GetTickCount() % period;
  // Also guards the division below: past this test the period is longer than the blank. With
  // period 16, blank 1, phase 8 and 480 lines the result is 7 * 480 / 15 = 224.
  if (phase < blank) return false;
  uint32_t height = uint32_t(std::max(GetSystemMetrics(SM_CYSCREEN), 1));
  *line = uint32_t(uint64_t(phase - blank) * height / (period - blank));
  return true;
}

}  // namespace platform
