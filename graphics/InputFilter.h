// The input filter: turns a game window's keys, mouse buttons, wheel, mouse motion and two joysticks
// into input events {device, device number, key}, remaps them through a key-assignment map, keeps a
// held / pressed record per virtual joystick and queues the pressed events for a waiting reader. It
// can drive one device with another: the mouse as joystick 0, a joystick as the cursor, a joystick as
// keyboard keys. Its settings are stored as a "filter" element of a document.
//
// It is fed either by its window's routing (before the window interface) or by the window's root
// sprite interface, which hands it every message after the sprites had it. Messages come on the
// window's thread inside the window's lock; the script thread calls the map, queue and state
// operations. The filter's own lock guards the map, the queue and the queue limit, and is always taken
// after the window's lock, never before it.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "base/Object.h"
#include "graphics/Window.h"
#include "platform/Handle.h"
#include "platform/Input.h"

class EDescription;
class EInputFilter;
class EPtrArray;

// What the input filter asks of a window's root sprite interface; the sprite tree's root interface
// derives from it. Its window is the one its EWindowInterface part is attached to (GetWindow).
class EWindowSpriteAccess : public EWindowInterface {
 public:
  // Under the interface's lock: the filter that gets every window message after the sprites had it
  // (null: none).
  virtual void AttachInputFilter(EInputFilter* filter) = 0;
};

// Device types of input events.
constexpr int32_t kInputKeyboard = 0, kInputMouse = 1, kInputJoystick = 2;
// Mouse keys: buttons, and the wheel turned forward (or not at all) and back.
constexpr int32_t kMouseLeft = 1, kMouseRight = 2, kMouseMiddle = 4, kMouseWheelForward = 40, kMouseWheelBack = 38;
// Joystick keys: directions, then buttons from 4 on.
constexpr int32_t kJoyUp = 0, kJoyDown = 1, kJoyLeft = 2, kJoyRight = 3, kJoyButton0 = 4, kJoyKeyCount = 36;

struct InputEvent {
  int32_t device = 0;
  int32_t number = 0;
  int32_t key = 0;
};
inline bool operator==(const InputEvent& a, const InputEvent& b) {
  return a.device == b.device && a.number == b.number && a.key == b.key;
}
// Device type, then device number, then key, all signed.
inline bool operator<(const InputEvent& a, const InputEvent& b) {
  if (a.device != b.device) return a.device < b.device;
  if (a.number != b.number) return a.number < b.number;
  return a.key < b.key;
}

struct KeyAssignment {
  InputEvent input;
  InputEvent output;
};

// One virtual joystick: per key, bit 31 held now, bits 0..30 the presses since the last flush.
struct InputDeviceState {
  uint32_t keys[kJoyKeyCount] = {};
};

class EInputFilter : public UVOObject, public EWindowInputFilter {
  UVO_DECLARE_CLASS(EInputFilter)

 public:
  static constexpr uint32_t kJoyMouse = 0x1, kStickMouse = 0x2, kStickKey = 0x4, kTransparent = 0x100;
  // The most virtual joysticks a filter keeps.
  static constexpr int32_t kMaxDeviceCount = 16;

  EInputFilter();
  ~EInputFilter() override;
  EInputFilter(const EInputFilter&) = delete;
  EInputFilter& operator=(const EInputFilter&) = delete;

  // ---- virtual operations, in slot order ----
  // Nonzero: the message was consumed.
  int32_t FilterMessage(platform::Message* message) override;
  // Stores the window; with a live window handle, BeginCapture.
  void Attach(EWindow* window) override;
  // Forgets window, sprite interface and the captured joysticks (the capture ends with the window).
  void Detach(EWindow* window) override;
  virtual EWindow* GetWindow();
  void* GetSpriteInterface() override;

  // Attaches to the window under its lock, detaching the filter it had. 0.
  int32_t AttachWindow(EWindow* window);
  // Registers with the interface and attaches to its window. 0.
  int32_t AttachSpriteInterface(EWindowSpriteAccess* spriteInterface);
  // Leaves the sprite interface and the window. 0.
  int32_t DetachFilter();
  // DetachFilter, then every assignment deleted.
  void DeleteFilter();

  void SetFlags(uint32_t flags) { flags_ = flags; }
  uint32_t GetFlags() const { return flags_; }
  // The mouse as joystick around a client point, one stick step per threshold pixels (1 at least).
  void SetJoyMouse(int32_t baseX, int32_t baseY, int32_t threshold);
  // The fraction of a joystick's X range below which its moves are not reported.
  void SetJoystickThreshold(float threshold);
  float GetJoystickThreshold() const { return joystickThreshold_; }
  // Replaces the virtual joysticks by count zeroed ones (none below 1, at most kMaxDeviceCount). 0.
  int32_t SetDeviceCount(int32_t count);
  int32_t GetDeviceCount() const { return int32_t(devices_.size()); }

  // The key map, under the filter's lock.
  int32_t SetKeyAssignment(const InputEvent& input, const InputEvent& output);
  int32_t DeleteKeyAssignment(const InputEvent& input);
  // The output of the input's assignment (valid until the map changes), or null.
  const InputEvent* GetKeyAssignment(const InputEvent& input);
  // Empties the array, then fills it with new InputEvent copies of the inputs whose output is the given
  // one, in map order; the caller owns (and deletes) what the array holds. 0.
  int32_t FindKeyInputs(EPtrArray& inputs, const InputEvent& output);
  // Every assignment in map order (for the document writer and tests).
  std::vector<KeyAssignment> GetKeyAssignments();

  // The queue of pressed events.
  int32_t PutInputEvent(const InputEvent& event);
  // 0 with the oldest event taken, 4 when none came in time (with the message flag, also when a
  // window message arrived first).
  int32_t GetInputEvent(InputEvent* event, uint32_t timeoutMs, bool messages);
  int32_t FlushInputQueue(int32_t limit);
  // The longest queue FlushInputQueue last set.
  int32_t GetQueueLimit() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return queueLimit_;
  }

  // The virtual joysticks.
  int32_t GetStickPosition(float* x, float* y, float* z, int32_t number);
  bool IsJoyButtonPushing(int32_t key, int32_t number);
  uint32_t GetJoyButtonPushed(int32_t key, int32_t number);
  int32_t FlushJoyButtonPushed(int32_t number);

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

  // Starts the joystick capture on the window's thread (from another thread it posts the begin
  // message there). 0, or 1 without a live window.
  int32_t BeginCapture();
  int32_t EndCapture();

  // The "filter" element: the first one under the node is read (0, or 1 when there is none), or one is
  // appended to it (0).
  int32_t ReadDescription(EDescription* node);
  int32_t WriteDescription(EDescription* node);
  // An "input" or "output" element: 0, or 1 for an invalid key text.
  static int32_t ReadKeySpec(EDescription* element, InputEvent* event);
  static int32_t WriteKeySpec(EDescription* element, const InputEvent& event);

  int32_t GetMouseBaseX() const { return mouseBaseX_; }
  int32_t GetMouseBaseY() const { return mouseBaseY_; }
  int32_t GetMouseThreshold() const { return mouseThreshold_; }
  uint32_t GetBeginMessage() const { return beginMessage_; }
  uint32_t GetCapturedJoysticks() const { return captured_; }

 private:
  // Maps, queues and records one press or release; true when the event had an assignment.
  bool HandleInputEvent(const InputEvent& event, bool down);
  void PressAndRelease(const InputEvent& event);
  void UpdateJoystick(uint32_t number);
  void MouseAsJoystick(platform::LPARAM lParam);
  void JoystickAsCursor();
  void ClearHeldKeys();
  // Lock held.
  using PackedEvent = unsigned __int128;
  static PackedEvent Pack(const InputEvent& event);
  size_t LowerBound(PackedEvent key) const;
  std::vector<KeyAssignment>::iterator FindAssignment(const InputEvent& input);
  // The end of every assignment's chain (at most 16 further steps), and whether that end is an input
  // of the map itself (only where a cycle cut the chain).
  void ResolveChains();
  void EmptyQueue();

  EWindow* window_ = nullptr;
  EWindowSpriteAccess* spriteInterface_ = nullptr;
  uint32_t flags_ = 0;
  uint32_t beginMessage_ = 0;
  std::vector<KeyAssignment> keyMap_;  // sorted by input
  std::vector<PackedEvent> packed_;    // the inputs of keyMap_, packed, in the same order
  struct ResolvedChain {
    InputEvent result;
    bool resultMapped;
  };
  std::vector<ResolvedChain> resolved_;  // per assignment of keyMap_, while resolvedValid_
  bool resolvedValid_ = false;
  std::vector<InputDeviceState> devices_;
  std::deque<InputEvent> queue_;
  int32_t queueLimit_ = 0;
  platform::Handle inputEvent_ = nullptr;
  uint32_t captured_ = 0;
  float joystickThreshold_ = 0.0f;
  float axes_[2][3] = {};
  uint32_t joystickKeys_[2][kJoyKeyCount] = {};
  platform::JOYCAPSA caps_[2];
  int32_t mouseBaseX_ = 320;
  int32_t mouseBaseY_ = 160;
  int32_t mouseThreshold_ = 16;
  std::recursive_mutex lock_;
};
