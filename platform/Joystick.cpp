// The joystick calls over two slots that the display backend fills, and joystick capture: a window
// timer of the capturing window (so it follows the clock timers follow, and goes with the window)
// makes its thread read the slot every period and post the joystick messages to the window.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/detail/Input.h"
#include "platform/detail/MessageQueue.h"

namespace platform {

namespace {

// Keeps device state, move threshold and capture per slot behind one mutex. SetJoystickDevice and
// SetJoystickPosition write the device state, and the joy calls read it. joySetCapture ties a slot
// to a window and starts a timer whose ticks come in through JoystickTimer. There Tick compares
// the device with what was last reported and fills a small array under the lock, and the messages
// are posted once the lock is free.
constexpr uint32_t kPeriodMin = 10, kPeriodMax = 1000;

// A null window means no capture. buttons is updated on every tick with a device present, x and y
// only when a move message is given.
struct Capture {
  HWND window = nullptr;
  uint32_t periodMs = 0;
  bool changedOnly = false;
  uint32_t x = 0, y = 0, buttons = 0;  // as last reported
};

// threshold and capture outlive the device: unplugging clears only present and device, so a
// capture goes on when a device returns to the slot.
struct Slot {
  bool present = false;
  detail::JoystickDevice device;
  uint32_t threshold = 0;
  Capture capture;
};

struct Joysticks {
  std::mutex lock;
  Slot slots[detail::kJoystickSlots];
};

Joysticks& State() {
  static Joysticks* state = new Joysticks;  // never destroyed: windows' threads may still run
  return *state;
}

// Holds copies of the message arguments, so nothing in the slot is read after the lock is
// released.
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
  // An unplugged device gives no messages but keeps the capture and its timer alive.
  if (!slot.present) return true;
  const detail::JoystickDevice& d = slot.device;
  // x goes in the low 16 bits and y in the high 16: x = 0x0102 and y = 0x0304 give 0x03040102.
  const intptr_t point = intptr_t((d.x & 0xFFFF) | (d.y & 0xFFFF) << 16);
  // With buttons 0b01 last time and 0b10 now, pressed is 0b10 and released 0b01. The down message
  // then carries 0x202 and the up message 0x102: changed buttons in the second byte, held ones in
  // the first.
  const uint32_t pressed = d.buttons & ~c.buttons, released = c.buttons & ~d.buttons;
  if (pressed != 0) posts[(*count)++] = {c.window, MM_JOY1BUTTONDOWN + id, (pressed & 0xF) << 8 | (d.buttons & 0xF), point};
  if (released != 0) posts[(*count)++] = {c.window, MM_JOY1BUTTONUP + id, (released & 0xF) << 8 | (d.buttons & 0xF), point};
  c.buttons = d.buttons;
  // Measured from the last reported position, not the last tick, so slow drift adds up. With a
  // threshold of 100 and 60 units per tick, the first tick is silent and the second, at 120,
  // reports.
  const bool moved = uint32_t(std::abs(int32_t(d.x) - int32_t(c.x))) > slot.threshold ||
                     uint32_t(std::abs(int32_t(d.y) - int32_t(c.y))) > slot.threshold;
  if (!c.changedOnly || moved) {
    posts[(*count)++] = {c.window, MM_JOY1MOVE + id, d.buttons & 0xF, point};
    c.x = d.x;
    c.y = d.y;
  }
  return true;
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
  // Ends the name even when the copied bytes fill the whole field.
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
  // The number of buttons held, not an index: 0b1011 gives 3.
  info->dwButtonNumber = uint32_t(__builtin_popcount(d.buttons));
  info->dwPOV = JOY_POVCENTERED;
  return JOYERR_NOERROR;
}

uint32_t joySetCapture(HWND window, uint32_t id, uint32_t periodMs, bool changedOnly) {
  const ThreadId owner = GetWindowThreadProcessId(window, nullptr);
  if (owner == 0) return JOYERR_PARMS;
  uint32_t period;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    Slot* slot = SlotOf(id);
    if (slot == nullptr) return JOYERR_PARMS;
    if (!slot->present) return JOYERR_UNPLUGGED;
    Capture& c = slot->capture;
    // Only another live window blocks the capture. The same window may call again to change its
    // settings, and a capture left by a destroyed window is taken over.
    if (c.window != nullptr && c.window != window && IsWindow(c.window)) return JOYERR_NOCANDO;
    c.window = window;
    // Out-of-range periods are adjusted, not refused: 5 becomes 10 and 5000 becomes 1000.
    c.periodMs = period = std::clamp(periodMs, kPeriodMin, kPeriodMax);
    c.changedOnly = changedOnly;
    // The present state is the starting point, so a button already held gives no down message on
    // the first tick.
    c.x = slot->device.x;
    c.y = slot->device.y;
    c.buttons = slot->device.buttons;
  }
  // The slot is claimed before the timer exists; if the timer cannot be set, the claim is taken
  // back so that another window can capture. JoystickTimer recovers the joystick id from this
  // timer id.
  if (!detail::SetWindowTimer(owner, window, detail::kJoystickTimerId + id, period)) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().slots[id].capture = Capture{};
    return JOYERR_NOCANDO;
  }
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

// False means the id is not a joystick timer. A joystick timer gives true even when its capture is
// over.
bool JoystickTimer(HWND window, uintptr_t timerId) {
  if (timerId < kJoystickTimerId || timerId >= kJoystickTimerId + kJoystickSlots) return false;
  const uint32_t id = uint32_t(timerId - kJoystickTimerId);
  // One tick gives at most a down, an up and a move message.
  Post posts[3];
  uint32_t count = 0;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    Slot& slot = State().slots[id];
    // A timer can outlast its capture, when the window is gone or the slot now belongs to another
    // one; it is removed on its next tick.
    if (slot.capture.window != window || !Tick(slot, id, posts, &count)) {
      KillWindowTimer(GetWindowThreadProcessId(window, nullptr), window, timerId);
      return true;
    }
  }
  for (uint32_t i = 0; i < count; ++i) PostMessage(posts[i].window, posts[i].message, posts[i].wParam, posts[i].lParam);
  return true;
}

// Null unplugs the slot. The device is copied, so the caller keeps its own.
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
  // Clamped to 16 bits, so each coordinate fits its half of the packed message value.
  s->device.x = std::min<uint32_t>(x, 65535);
  s->device.y = std::min<uint32_t>(y, 65535);
  s->device.z = std::min<uint32_t>(z, 65535);
  s->device.buttons = buttons;
  return true;
}

// Returns kJoystickSlots when all are taken, an index the other calls refuse. The slot is not
// reserved; it counts as free until SetJoystickDevice fills it.
uint32_t FreeJoystickSlot() {
  std::lock_guard<std::mutex> guard(State().lock);
  for (uint32_t i = 0; i < kJoystickSlots; ++i) {
    if (!State().slots[i].present) return i;
  }
  return kJoystickSlots;
}

}  // namespace detail

}  // namespace platform
