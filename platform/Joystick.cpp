// The joystick calls over two slots that the display backend fills, and joystick capture: one thread
// for the process reads each captured slot every period (on the clock GetTickCount follows, so the
// fake clock drives it in tests) and posts the joystick messages to the capturing window.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/detail/Input.h"

namespace platform {

namespace {

constexpr uint32_t kPeriodMin = 10, kPeriodMax = 1000;

struct Capture {
  HWND window = nullptr;
  uint32_t periodMs = 0;
  bool changedOnly = false;
  uint32_t due = 0;
  uint32_t x = 0, y = 0, buttons = 0;  // as last reported
};

struct Slot {
  bool present = false;
  detail::JoystickDevice device;
  uint32_t threshold = 0;
  Capture capture;
};

struct Joysticks {
  std::mutex lock;
  Slot slots[detail::kJoystickSlots];
  Handle wake = nullptr;  // set when a capture starts; the capture thread then looks again
};

Joysticks& State() {
  static Joysticks* state = new Joysticks;  // never destroyed: the capture thread outlives statics
  return *state;
}

struct Post {
  HWND window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// Lock held. The messages one period of a capture gives; false when the capture ended.
bool Tick(Slot& slot, uint32_t id, Post* posts, uint32_t* count) {
  Capture& c = slot.capture;
  if (!IsWindow(c.window)) {
    c = Capture{};
    return false;
  }
  if (!slot.present) return true;
  const detail::JoystickDevice& d = slot.device;
  const intptr_t point = intptr_t((d.x & 0xFFFF) | (d.y & 0xFFFF) << 16);
  const uint32_t pressed = d.buttons & ~c.buttons, released = c.buttons & ~d.buttons;
  if (pressed != 0) posts[(*count)++] = {c.window, MM_JOY1BUTTONDOWN + id, (pressed & 0xF) << 8 | (d.buttons & 0xF), point};
  if (released != 0) posts[(*count)++] = {c.window, MM_JOY1BUTTONUP + id, (released & 0xF) << 8 | (d.buttons & 0xF), point};
  c.buttons = d.buttons;
  const bool moved = uint32_t(std::abs(int32_t(d.x) - int32_t(c.x))) > slot.threshold ||
                     uint32_t(std::abs(int32_t(d.y) - int32_t(c.y))) > slot.threshold;
  if (!c.changedOnly || moved) {
    posts[(*count)++] = {c.window, MM_JOY1MOVE + id, d.buttons & 0xF, point};
    c.x = d.x;
    c.y = d.y;
  }
  return true;
}

uint32_t CaptureThread(void*) {
  Joysticks& j = State();
  for (;;) {
    Post posts[detail::kJoystickSlots * 3];
    uint32_t count = 0;
    uint32_t wait = INFINITE;
    {
      std::lock_guard<std::mutex> guard(j.lock);
      const uint32_t now = GetTickCount();
      for (uint32_t id = 0; id < detail::kJoystickSlots; ++id) {
        Slot& slot = j.slots[id];
        Capture& c = slot.capture;
        if (c.window == nullptr) continue;
        if (int32_t(now - c.due) >= 0) {
          if (!Tick(slot, id, posts, &count)) continue;
          c.due = now + c.periodMs;
        }
        wait = std::min(wait, c.due - now);
      }
    }
    for (uint32_t i = 0; i < count; ++i) PostMessage(posts[i].window, posts[i].message, posts[i].wParam, posts[i].lParam);
    WaitForSingleObject(j.wake, wait);
  }
  return 0;
}

// Lock held. The slot of a joystick id, or null.
Slot* SlotOf(uint32_t id) { return id < detail::kJoystickSlots ? &State().slots[id] : nullptr; }

}  // namespace

uint32_t joyGetNumDevs() { return detail::kJoystickSlots; }

uint32_t joyGetDevCaps(uint32_t id, JOYCAPSA* caps, uint32_t size) {
  if (caps == nullptr || size != sizeof(JOYCAPSA)) return JOYERR_PARMS;
  std::lock_guard<std::mutex> guard(State().lock);
  Slot* slot = SlotOf(id);
  if (slot == nullptr) return JOYERR_PARMS;
  if (!slot->present) return JOYERR_UNPLUGGED;
  const detail::JoystickDevice& d = slot->device;
  *caps = JOYCAPSA{};
  std::memcpy(caps->szPname, d.name, sizeof caps->szPname);
  caps->szPname[sizeof caps->szPname - 1] = '\0';
  caps->wXmax = caps->wYmax = 65535;
  caps->wZmax = d.hasZ ? 65535 : 0;
  caps->wNumButtons = std::min<uint32_t>(d.buttonCount, 32);
  caps->wMaxButtons = 32;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  caps->wCaps = d.hasZ ? JOYCAPS_HASZ : 0;
  caps->wMaxAxes = 3;
  caps->wNumAxes = d.hasZ ? 3 : 2;
  return JOYERR_NOERROR;
}

uint32_t joyGetPosEx(uint32_t id, JOYINFOEX* info) {
  if (info == nullptr || info->dwSize != sizeof(JOYINFOEX)) return JOYERR_PARMS;
  std::lock_guard<std::mutex> guard(State().lock);
  Slot* slot = SlotOf(id);
  if (slot == nullptr) return JOYERR_PARMS;
  if (!slot->present) return JOYERR_UNPLUGGED;
  const detail::JoystickDevice& d = slot->device;
  info->dwXpos = d.x;
  info->dwYpos = d.y;
  info->dwZpos = d.hasZ ? d.z : 0;
  info->dwRpos = info->dwUpos = info->dwVpos = 0;
  info->dwButtons = d.buttons;
  info->dwButtonNumber = uint32_t(__builtin_popcount(d.buttons));
  info->dwPOV = JOY_POVCENTERED;
  return JOYERR_NOERROR;
}

uint32_t joySetCapture(HWND window, uint32_t id, uint32_t periodMs, bool changedOnly) {
  if (!IsWindow(window)) return JOYERR_PARMS;
  Joysticks& j = State();
  {
    std::lock_guard<std::mutex> guard(j.lock);
    Slot* slot = SlotOf(id);
    if (slot == nullptr) return JOYERR_PARMS;
    if (!slot->present) return JOYERR_UNPLUGGED;
    Capture& c = slot->capture;
    if (c.window != nullptr && c.window != window && IsWindow(c.window)) return JOYERR_NOCANDO;
    c.window = window;
    c.periodMs = std::clamp(periodMs, kPeriodMin, kPeriodMax);
    c.changedOnly = changedOnly;
    c.due = GetTickCount() + c.periodMs;
    c.x = slot->device.x;
    c.y = slot->device.y;
    c.buttons = slot->device.buttons;
    if (j.wake == nullptr) {
      j.wake = CreateEvent(false, false);
      if (j.wake == nullptr) {
        c = Capture{};
        return JOYERR_NOCANDO;
      }
      Handle thread = CreateThread(CaptureThread, nullptr, 0, 0, nullptr);
      if (thread == nullptr) {
        c = Capture{};
        return JOYERR_NOCANDO;
      }
      CloseHandle(thread);
    }
  }
  SetEvent(j.wake);
  return JOYERR_NOERROR;
}

uint32_t joySetThreshold(uint32_t id, uint32_t threshold) {
  std::lock_guard<std::mutex> guard(State().lock);
  Slot* slot = SlotOf(id);
  if (slot == nullptr) return JOYERR_PARMS;
  slot->threshold = threshold;
  return JOYERR_NOERROR;
}

namespace detail {

bool SetJoystickDevice(uint32_t slot, const JoystickDevice* device) {
  std::lock_guard<std::mutex> guard(State().lock);
  Slot* s = SlotOf(slot);
  if (s == nullptr) return false;
  s->present = device != nullptr;
  s->device = device != nullptr ? *device : JoystickDevice{};
  s->device.buttonCount = std::min<uint32_t>(s->device.buttonCount, 32);
  return true;
}

bool SetJoystickPosition(uint32_t slot, uint32_t x, uint32_t y, uint32_t z, uint32_t buttons) {
  std::lock_guard<std::mutex> guard(State().lock);
  Slot* s = SlotOf(slot);
  if (s == nullptr || !s->present) return false;
  s->device.x = std::min<uint32_t>(x, 65535);
  s->device.y = std::min<uint32_t>(y, 65535);
  s->device.z = std::min<uint32_t>(z, 65535);
  s->device.buttons = buttons;
  return true;
}

uint32_t FreeJoystickSlot() {
  std::lock_guard<std::mutex> guard(State().lock);
  for (uint32_t i = 0; i < kJoystickSlots; ++i) {
    if (!State().slots[i].present) return i;
  }
  return kJoystickSlots;
}

}  // namespace detail

}  // namespace platform
