// The input filter: messages into input events, the key map, the event queue, the virtual joysticks
// and joystick capture.
#include "graphics/InputFilter.h"

#include <algorithm>
#include <cmath>

#include "base/PtrArray.h"
#include "platform/Sync.h"

// Window messages enter through FilterMessage, which turns keys, buttons, wheel, mouse motion and
// joystick readings into InputEvents and hands them to HandleInputEvent. That looks up the end of
// the event's assignment chain, queues the result if it is a press, and records presses and
// releases on the virtual joysticks. A reader on another thread waits in GetInputEvent, or polls
// the joystick state. Nothing is queued until FlushInputQueue sets a limit of 1 or more, and no
// virtual joystick exists before SetDeviceCount. Real joysticks are read once BeginCapture has run
// on the window's thread.
UVO_IMPLEMENT_CLASS(EInputFilter, UVOObject)

namespace {

// A chain of assignments is followed this many steps after the first, so a cycle ends.
constexpr int kChainSteps = 16;
constexpr uint32_t kCapturePeriodMs = 15;
// Id of the WM_TIMER whose ticks move the cursor in the kStickMouse mode.
constexpr uint32_t kTimerJoystickCursor = 1;
// Pixels per timer tick for each held direction.
constexpr int32_t kCursorStep = 2;

// The int16_t cast keeps the sign of points left of or above the client area: 0xFFF6 becomes -10,
// not 65526.
int32_t ClientX(platform::LPARAM lParam) { return int16_t(lParam & 0xFFFF); }
int32_t ClientY(platform::LPARAM lParam) { return int16_t((lParam >> 16) & 0xFFFF); }

// An axis position in -1..+1; a device without range rests in the middle.
float Axis(uint32_t position, uint32_t low, uint32_t high) {
  // Also keeps the unsigned high - low below from wrapping or being a zero divisor.
  if (high <= low) return 0.0f;
  // The subtraction is done in 64 bits, so a position under low turns negative instead of
  // wrapping. With a range of 0..1000, position 750 gives 1500 / 1000 - 1 = 0.5.
  return float(int64_t(position) - int64_t(low)) * 2 / float(high - low) - 1;
}

}  // namespace

EInputFilter::EInputFilter() {
  beginMessage_ = platform::RegisterWindowMessage("EInputFilter_BeginFilter");
  // Manual reset, initially unset: the event stands for "the queue is not empty", so the queue
  // code sets and resets it itself.
  inputEvent_ = platform::CreateEvent(true, false);
}

EInputFilter::~EInputFilter() {
  // Must come first, so that neither the window nor the sprite interface keeps a pointer to a
  // destroyed filter.
  DetachFilter();
  if (inputEvent_ != nullptr) platform::CloseHandle(inputEvent_);
}

// ---- attaching ----

void EInputFilter::Attach(EWindow* window) {
  window_ = window;
  if (window != nullptr && platform::IsWindow(window->GetHandle())) BeginCapture();
}

// Drops the pointers without calling back into the window. Clearing captured_ lets a later
// BeginCapture capture again; the key map, queue and virtual joysticks are kept.
void EInputFilter::Detach(EWindow*) {
  window_ = nullptr;
  spriteInterface_ = nullptr;
  captured_ = 0;
}

EWindow* EInputFilter::GetWindow() { return window_; }
void* EInputFilter::GetSpriteInterface() { return spriteInterface_; }

// window_ is not set here but in Attach. A null window, or the one already attached, changes
// nothing and still returns 0.
int32_t EInputFilter::AttachWindow(EWindow* window) {
  if (window == nullptr || window == window_) return 0;
  window->SetInputFilter(this);
  return 0;
}

int32_t EInputFilter::AttachSpriteInterface(EWindowSpriteAccess* spriteInterface) {
  if (spriteInterface == nullptr) return 0;
  EWindow* window = spriteInterface->GetWindow();
  if (window == nullptr || window == window_) return 0;
  spriteInterface_ = spriteInterface;
  spriteInterface->AttachInputFilter(this);
  window->SetInputFilter(this);
  return 0;
}

int32_t EInputFilter::DetachFilter() {
  // Works on a local copy, so the window is still known should window_ be cleared during the calls
  // below. An interface's own window takes precedence. A second call finds both pointers null and
  // does nothing.
  EWindow* window = window_;
  if (spriteInterface_ != nullptr) {
    spriteInterface_->AttachInputFilter(nullptr);
    window = spriteInterface_->GetWindow();
  }
  if (window != nullptr) window->SetInputFilter(nullptr);
  window_ = nullptr;
  spriteInterface_ = nullptr;
  return 0;
}

void EInputFilter::DeleteFilter() {
  DetachFilter();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  keyMap_.clear();
  packed_.clear();
  // resolved_ keeps its old contents; this flag is what stops them from being used.
  resolvedValid_ = false;
}

// ---- settings ----

void EInputFilter::SetJoyMouse(int32_t baseX, int32_t baseY, int32_t threshold) {
  mouseBaseX_ = baseX;
  mouseBaseY_ = baseY;
  // The stepping loop needs a positive step.
  mouseThreshold_ = std::max(threshold, 1);
  // Other flags stay as they are. The cursor is not moved to the base point here, but in
  // BeginCapture and on WM_ACTIVATE.
  flags_ |= kJoyMouse;
}

void EInputFilter::SetJoystickThreshold(float threshold) {
  // A fraction beyond the whole range (or none at all) means nothing more.
  if (!(threshold >= 0.0f)) threshold = 0.0f;
  threshold = std::min(threshold, 2.0f);
  // Kept even when no joystick is captured; BeginCapture applies it again once the ranges are
  // known.
  joystickThreshold_ = threshold;
  for (uint32_t n = 0; n < 2; ++n) {
    if ((captured_ & (1u << n)) == 0) continue;
    const uint32_t range = caps_[n].wXmax > caps_[n].wXmin ? caps_[n].wXmax - caps_[n].wXmin : 0;
    // A threshold of 1 means half the range, as an axis runs from -1 to +1, which is why 2 is the
    // upper limit. For a range of 65535, 0.5 gives 16383.
    const double units = std::clamp(double(range) * threshold * 0.5, 0.0, double(range));
    platform::joySetThreshold(n, uint32_t(units));
  }
}

// Held keys and press counts of the previous joysticks are lost. A count of -3 gives none, 100
// gives 16.
int32_t EInputFilter::SetDeviceCount(int32_t count) {
  // Counts from documents and scripts: a few virtual joysticks are all anyone means.
  devices_.assign(size_t(std::clamp(count, 0, kMaxDeviceCount)), InputDeviceState{});
  return 0;
}

// ---- key map ----

// The map's order as one unsigned number per event, so that a look-up compares one word pair.
EInputFilter::PackedEvent EInputFilter::Pack(const InputEvent& e) {
  // Flipping the sign bit makes unsigned order match signed order: -1 becomes 0x7FFFFFFF and 0
  // becomes 0x80000000, so -1 still sorts first. The order must stay equal to operator< on
  // InputEvent.
  return PackedEvent(uint32_t(e.device) ^ 0x80000000u) << 64 | PackedEvent(uint32_t(e.number) ^ 0x80000000u) << 32 |
         PackedEvent(uint32_t(e.key) ^ 0x80000000u);
}

// Index of the first packed input not less than key, or the size if there is none; it is also the
// place to insert. Lock held.
size_t EInputFilter::LowerBound(PackedEvent key) const {
  const PackedEvent* first = packed_.data();
  size_t length = packed_.size();
  if (length == 0) return 0;
  while (length > 1) {
    const size_t half = length / 2;
    // If the last element of the lower half is less than key, that whole half is skipped. For {10,
    // 20, 30} and key 25, first moves to 20, then to 30, and the result is index 2.
    first = first[half - 1] < key ? first + half : first;
    length -= half;
  }
  // One candidate is left, and it may itself be less than key, which gives the position after it.
  return size_t(first - packed_.data()) + (*first < key ? 1 : 0);
}

// An index found in packed_ is used directly in keyMap_, so both vectors must change together. The
// iterator ends with the next insertion or removal.
std::vector<KeyAssignment>::iterator EInputFilter::FindAssignment(const InputEvent& input) {
  const PackedEvent key = Pack(input);
  const size_t at = LowerBound(key);
  return at < packed_.size() && packed_[at] == key ? keyMap_.begin() + ptrdiff_t(at) : keyMap_.end();
}

int32_t EInputFilter::SetKeyAssignment(const InputEvent& input, const InputEvent& output) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const PackedEvent key = Pack(input);
  const size_t at = LowerBound(key);
  if (at < packed_.size() && packed_[at] == key) {
    keyMap_[at].output = output;
    // A changed output can alter other chains that pass through this input, so all of them are
    // worked out again.
    resolvedValid_ = false;
  } else {
    keyMap_.insert(keyMap_.begin() + ptrdiff_t(at), KeyAssignment{input, output});
    packed_.insert(packed_.begin() + ptrdiff_t(at), key);
    resolvedValid_ = false;
  }
  return 0;
}

int32_t EInputFilter::DeleteKeyAssignment(const InputEvent& input) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = FindAssignment(input);
  if (it != keyMap_.end()) {
    // packed_ goes first, because its index is computed from the iterator that the next line
    // invalidates.
    packed_.erase(packed_.begin() + (it - keyMap_.begin()));
    keyMap_.erase(it);
    resolvedValid_ = false;
  }
  return 0;
}

// The pointer leads into keyMap_ and the lock is released on return. A caller sharing the map with
// another thread holds Lock() while using it; the mutex is recursive, so this call still works
// inside.
const InputEvent* EInputFilter::GetKeyAssignment(const InputEvent& input) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = FindAssignment(input);
  return it != keyMap_.end() ? &it->output : nullptr;
}

int32_t EInputFilter::FindKeyInputs(EPtrArray& inputs, const InputEvent& output) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  inputs.RemoveAll();
  // Compares direct outputs, not chain ends: with A to B and B to C, a search for C finds B alone.
  // The map is sorted by input, so the whole of it is scanned.
  for (const KeyAssignment& a : keyMap_) {
    if (a.output == output) inputs.Add(new InputEvent(a.input));
  }
  return 0;
}

std::vector<KeyAssignment> EInputFilter::GetKeyAssignments() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return keyMap_;
}

// ---- queue ----

void EInputFilter::EmptyQueue() {
  queue_.clear();
  platform::ResetEvent(inputEvent_);
}

// A full queue loses its oldest events: with a limit of 2 and A, B waiting, adding C leaves B, C.
int32_t EInputFilter::PutInputEvent(const InputEvent& event) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A limit below 1 queues nothing (a negative one from a script included).
  if (queueLimit_ < 1) return 0;
  while (queue_.size() >= size_t(queueLimit_)) queue_.pop_front();
  queue_.push_back(event);
  platform::SetEvent(inputEvent_);
  return 0;
}

int32_t EInputFilter::GetInputEvent(InputEvent* event, uint32_t timeoutMs, bool messages) {
  // The wait is done without the lock, otherwise PutInputEvent could never add the event being
  // waited for.
  const uint32_t waited = messages ? platform::MsgWaitForMultipleObjects(1, &inputEvent_, false, timeoutMs,
                                                                         platform::QS_ALLINPUT)
                                   : platform::WaitForSingleObject(inputEvent_, timeoutMs);
  if (waited != platform::WAIT_OBJECT_0) return 4;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Another reader or a flush may have emptied the queue between the wait and the lock. The call
  // then returns 4 without waiting out the rest of the time.
  if (queue_.empty()) {
    platform::ResetEvent(inputEvent_);
    return 4;
  }
  InputEvent taken = queue_.front();
  queue_.pop_front();
  // While events remain the event stays set, so the next call returns at once.
  if (queue_.empty()) platform::ResetEvent(inputEvent_);
  if (event != nullptr) *event = taken;
  return 0;
}

int32_t EInputFilter::FlushInputQueue(int32_t limit) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  queueLimit_ = limit;
  EmptyQueue();
  return 0;
}

// ---- virtual joysticks ----

int32_t EInputFilter::GetStickPosition(float* x, float* y, float* z, int32_t number) {
  float px = 0, py = 0, pz = 0;
  // A captured joystick reports its measured axes, even if a virtual joystick has the same number.
  if ((number == 0 || number == 1) && (captured_ & (1u << number)) != 0) {
    px = axes_[number][0];
    py = axes_[number][1];
    pz = axes_[number][2];
  } else if (number >= 0 && size_t(number) < devices_.size()) {
    const InputDeviceState& d = devices_[size_t(number)];
    // Without measured axes the position comes from the held directions. Left and right together
    // cancel out: -1 + 1 = 0.
    if (d.keys[kJoyLeft] & 0x80000000u) px = -1;
    if (d.keys[kJoyRight] & 0x80000000u) px += 1;
    if (d.keys[kJoyUp] & 0x80000000u) py = -1;
    if (d.keys[kJoyDown] & 0x80000000u) py += 1;
  }
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  if (z != nullptr) *z = pz;
  return 0;
}

bool EInputFilter::IsJoyButtonPushing(int32_t key, int32_t number) {
  if (key < 0 || key >= kJoyKeyCount || number < 0 || size_t(number) >= devices_.size()) return false;
  return (devices_[size_t(number)].keys[key] & 0x80000000u) != 0;
}

uint32_t EInputFilter::GetJoyButtonPushed(int32_t key, int32_t number) {
  if (key < 0 || key >= kJoyKeyCount || number < 0 || size_t(number) >= devices_.size()) return 0;
  return devices_[size_t(number)].keys[key] & 0x7FFFFFFFu;
}

int32_t EInputFilter::FlushJoyButtonPushed(int32_t number) {
  if (number >= 0 && size_t(number) < devices_.size()) {
    // Keeps the held bit, so a key still down goes on reading as pushed with a count of 0.
    for (uint32_t& key : devices_[size_t(number)].keys) key &= 0x80000000u;
  }
  return 1;
}

// Used when the window loses activation or focus, as the releases may then go to another window
// and the keys would stay held. Press counts are kept.
void EInputFilter::ClearHeldKeys() {
  for (InputDeviceState& d : devices_) {
    for (uint32_t& key : d.keys) key &= 0x7FFFFFFFu;
  }
}

// ---- capture ----

int32_t EInputFilter::BeginCapture() {
  if (window_ == nullptr) return 1;
  platform::HWND hwnd = window_->GetHandle();
  if (!platform::IsWindow(hwnd)) return 1;
  // Capture binds to the window's thread: from another one, that thread is asked to begin.
  if (platform::GetWindowThreadProcessId(hwnd, nullptr) != platform::GetCurrentThreadId()) {
    // The message comes back through FilterMessage, which calls this again on the right thread.
    // The 0 returned here means the request was posted, not that capture has begun.
    platform::PostMessage(hwnd, beginMessage_, 0, 0);
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    EmptyQueue();
  }
  // A repeated call keeps an existing capture, but still empties the queue and moves the cursor.
  if (captured_ == 0 && platform::joyGetNumDevs() > 0) {
    for (uint32_t n = 0; n < 2; ++n) platform::joyGetDevCaps(n, &caps_[n], sizeof caps_[n]);
    captured_ = 0;
    for (uint32_t n = 0; n < 2; ++n) {
      if (platform::joySetCapture(hwnd, n, kCapturePeriodMs, false) == platform::JOYERR_NOERROR) {
        captured_ |= 1u << n;
      }
    }
    if (captured_ != 0) {
      std::fill(&axes_[0][0], &axes_[0][0] + 6, 0.0f);
      // All keys start as released, so a button already down is reported as a press at the first
      // reading.
      std::fill(&joystickKeys_[0][0], &joystickKeys_[0][0] + 2 * kJoyKeyCount, 0u);
      SetJoystickThreshold(joystickThreshold_);
    }
  }
  if (flags_ & kJoyMouse) {
    // Puts the cursor on the base point, so that the first mouse motion is measured from a zero
    // offset.
    platform::POINT p{mouseBaseX_, mouseBaseY_};
    platform::ClientToScreen(hwnd, &p);
    platform::SetCursorPos(p.x, p.y);
  }
  return 0;
}

int32_t EInputFilter::EndCapture() {
  // GetStickPosition now falls back to the held keys, and BeginCapture may capture again.
  captured_ = 0;
  return 0;
}

// ---- messages ----

void EInputFilter::ResolveChains() {
  resolved_.resize(keyMap_.size());
  for (size_t i = 0; i < keyMap_.size(); ++i) {
    InputEvent result = keyMap_[i].output;
    auto next = FindAssignment(result);
    // With A to B and B to C, A resolves to C and next reaches the end. With A to B and B to A,
    // the loop stops after 16 steps with next still valid, which marks the result as mapped. An
    // acyclic chain longer than the limit is cut in the same way.
    for (int step = 0; step < kChainSteps && next != keyMap_.end(); ++step) {
      result = next->output;
      next = FindAssignment(result);
    }
    resolved_[i] = ResolvedChain{result, next != keyMap_.end()};
  }
  resolvedValid_ = true;
}

bool EInputFilter::HandleInputEvent(const InputEvent& event, bool down) {
  InputEvent result = event;
  bool mapped = false, resultMapped = false;
  {
    // A chain's end is worked out once per change of the map, the same for every event that starts it.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = FindAssignment(event);
    if (it != keyMap_.end()) {
      // Resolving is put off until an assigned event arrives, so a series of map changes costs one
      // pass.
      if (!resolvedValid_) ResolveChains();
      const ResolvedChain& chain = resolved_[size_t(it - keyMap_.begin())];
      mapped = true;
      result = chain.result;
      resultMapped = chain.resultMapped;
    }
  }
  // The queue gets the mapped event, and presses alone. An unassigned event is queued unchanged.
  if (down) PutInputEvent(result);
  if (result.device == kInputJoystick && result.key >= 0 && result.key < kJoyKeyCount && result.number >= 0 &&
      size_t(result.number) < devices_.size()) {
    uint32_t& key = devices_[size_t(result.number)].keys[result.key];
    if (down) {
      // The count wraps within its 31 bits, from 0x7FFFFFFF to 0, and never spills into the held
      // bit. Repeated key-down messages count as further presses.
      key = ((key & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu;
      key |= 0x80000000u;
    } else {
      key &= 0x7FFFFFFFu;
    }
  }
  if (mapped && result.device == kInputKeyboard && (flags_ & kStickKey)) {
    // A posted key can pass through this filter again. If it had an assignment itself, it would be
    // mapped and posted over and over, so results that are still mapped are not posted.
    if (!resultMapped && window_ != nullptr) {
      window_->PostMessage(down ? platform::WM_KEYDOWN : platform::WM_KEYUP, platform::WPARAM(uint32_t(result.key)),
                           0);
    }
  }
  return mapped;
}

// For wheel turns and mouse steps, which have no release of their own: the press count grows but
// the key does not stay held.
void EInputFilter::PressAndRelease(const InputEvent& event) {
  HandleInputEvent(event, true);
  HandleInputEvent(event, false);
}

void EInputFilter::MouseAsJoystick(platform::LPARAM lParam) {
  int32_t dx = ClientX(lParam) - mouseBaseX_;
  int32_t dy = ClientY(lParam) - mouseBaseY_;
  const int32_t step = std::max(mouseThreshold_, 1);
  bool stepped = false;
  // With base 320, step 16 and the mouse at 357, dx is 37: two presses of right, and 5 left over.
  for (; dx >= step; dx -= step, stepped = true) PressAndRelease({kInputJoystick, 0, kJoyRight});
  for (; dx <= -step; dx += step, stepped = true) PressAndRelease({kInputJoystick, 0, kJoyLeft});
  for (; dy >= step; dy -= step, stepped = true) PressAndRelease({kInputJoystick, 0, kJoyDown});
  for (; dy <= -step; dy += step, stepped = true) PressAndRelease({kInputJoystick, 0, kJoyUp});
  // Without a full step the cursor stays where it is, so small motions add up until they make one.
  if (!stepped || window_ == nullptr) return;
  // What is left below a step stays as the cursor's offset and adds to the next motion.
  platform::POINT p{mouseBaseX_ + dx, mouseBaseY_ + dy};
  window_->ClientToScreen(&p);
  // The move message this may cause carries an offset below one step, so it produces no further
  // presses.
  platform::SetCursorPos(p.x, p.y);
}

void EInputFilter::JoystickAsCursor() {
  platform::POINT p;
  if (!platform::GetCursorPos(&p)) return;
  bool held = false;
  // Joysticks add up: two of them held right move the cursor 4 pixels per tick.
  for (const InputDeviceState& d : devices_) {
    if (d.keys[kJoyUp] & 0x80000000u) p.y -= kCursorStep, held = true;
    if (d.keys[kJoyDown] & 0x80000000u) p.y += kCursorStep, held = true;
    if (d.keys[kJoyLeft] & 0x80000000u) p.x -= kCursorStep, held = true;
    if (d.keys[kJoyRight] & 0x80000000u) p.x += kCursorStep, held = true;
  }
  if (held) platform::SetCursorPos(p.x, p.y);
}

void EInputFilter::UpdateJoystick(uint32_t n) {
  platform::JOYINFOEX info;
  info.dwSize = sizeof info;
  info.dwFlags = platform::JOY_RETURNALL;
  // A failed reading leaves the axes and keys at their last known state.
  if (platform::joyGetPosEx(n, &info) != platform::JOYERR_NOERROR) return;
  const platform::JOYCAPSA& caps = caps_[n];
  const float x = Axis(info.dwXpos, caps.wXmin, caps.wXmax);
  const float y = Axis(info.dwYpos, caps.wYmin, caps.wYmax);
  const float z = (caps.wCaps & platform::JOYCAPS_HASZ) ? Axis(info.dwZpos, caps.wZmin, caps.wZmax) : 0.0f;
  axes_[n][0] = x;
  axes_[n][1] = y;
  axes_[n][2] = z;
  auto report = [&](int32_t key, bool held) {
    const uint32_t state = held ? 0x80000000u : 0u;
    // Passes on changes of state alone; otherwise each reading of a held button would count as
    // another press.
    if (joystickKeys_[n][key] == state) return;
    joystickKeys_[n][key] = state;
    HandleInputEvent({kInputJoystick, int32_t(n), key}, held);
  };
  // A direction counts as held beyond half way from the middle: in a range of 0..1000, left is
  // below 250 and right above 750.
  report(kJoyLeft, x < -0.5f);
  report(kJoyRight, x > 0.5f);
  report(kJoyUp, y < -0.5f);
  report(kJoyDown, y > 0.5f);
  // The 32 buttons take keys 4 to 35, which exactly fills kJoyKeyCount.
  for (int32_t b = 0; b < 32; ++b) report(kJoyButton0 + b, (info.dwButtons >> b) & 1);
}

int32_t EInputFilter::FilterMessage(platform::Message* message) {
  if (window_ == nullptr || message == nullptr) return 0;
  using namespace platform;
  const bool consume = (flags_ & kTransparent) == 0;
  const uint32_t m = message->message;
  // A begin message of 0 means registration failed, and must not match a message numbered 0.
  if (m == WM_CREATE || (m == beginMessage_ && beginMessage_ != 0)) {
    BeginCapture();
    return 0;
  }
  switch (m) {
    case WM_ACTIVATE:
      // The low word holds the activation state; the high word tells whether the window is
      // minimized.
      if ((message->wParam & 0xFFFF) != WA_INACTIVE) {
        if ((flags_ & kJoyMouse) && window_ != nullptr) {
          POINT p{mouseBaseX_, mouseBaseY_};
          window_->ClientToScreen(&p);
          SetCursorPos(p.x, p.y);
        }
      } else {
        ClearHeldKeys();
      }
      return 0;
    case WM_KILLFOCUS:
      ClearHeldKeys();
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      const bool down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
      // Consumed only if the key has an assignment and the filter is not transparent; other keys
      // go on to the window.
      return HandleInputEvent({kInputKeyboard, 0, int32_t(uint32_t(message->wParam))}, down) && consume;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return HandleInputEvent({kInputMouse, 0, kMouseLeft}, m == WM_LBUTTONDOWN) && consume;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return HandleInputEvent({kInputMouse, 0, kMouseRight}, m == WM_RBUTTONDOWN) && consume;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return HandleInputEvent({kInputMouse, 0, kMouseMiddle}, m == WM_MBUTTONDOWN) && consume;
    case WM_MOUSEWHEEL:
      // The wheel delta is in the high word, so the sign of the 32-bit value is its sign:
      // 0xFF880000 is negative and means back.
      PressAndRelease({kInputMouse, 0, int32_t(uint32_t(message->wParam)) >= 0 ? kMouseWheelForward : kMouseWheelBack});
      // Unlike keys and buttons, the wheel is consumed without regard to an assignment.
      return consume;
    case WM_MOUSEMOVE:
      if ((flags_ & kJoyMouse) == 0) return 0;
      MouseAsJoystick(message->lParam);
      return consume;
    case WM_TIMER:
      // Left out in the kJoyMouse mode, where moving the cursor would itself be read as joystick
      // steps.
      if (message->wParam == kTimerJoystickCursor && (flags_ & kStickMouse) && !(flags_ & kJoyMouse)) {
        JoystickAsCursor();
      }
      return 0;
    case MM_JOY1MOVE:
    case MM_JOY1BUTTONDOWN:
    case MM_JOY1BUTTONUP:
      // Moves and buttons are handled alike, since the full state is read anew and compared with
      // the last one.
      UpdateJoystick(0);
      return consume;
    case MM_JOY2MOVE:
    case MM_JOY2BUTTONDOWN:
    case MM_JOY2BUTTONUP:
      UpdateJoystick(1);
      return consume;
  }
  return 0;
}
