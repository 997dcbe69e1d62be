// The root of a sprite tree shown in a game window, and at the same time the window's interface: the
// window hands it every message and it turns them into sprite input, the 16 ms tick of timer 1 and
// painting. It owns the synchronisation between the window's display thread and the script thread:
// a recursive lock around the whole tree (the display thread counts its depth), a paint handshake of
// two events that lets a script pace its frames against the window's timer, and a queue of command
// records through which widget notifications reach the script.
#pragma once
#include <cstdint>
#include <vector>

#include "base/String.h"
#include "graphics/InputFilter.h"
#include "graphics/Window.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "sprites/SpriteInterface.h"

// A command for the script: a widget notification or a window command.
class EWndSpriteCmd : public UVOObject {
  UVO_DECLARE_CLASS(EWndSpriteCmd)

 public:
  EWndSpriteCmd() = default;
  EWideString shortId;
  EWideString fullId;
  int32_t notification = 0;
  int32_t parameter = 0;
};

class EWindowSpriteInterface : public ESpriteInterface, public EWindowSpriteAccess {
  UVO_DECLARE_CLASS(EWindowSpriteInterface)

 public:
  // Results of Lock and GetCommand.
  static constexpr int32_t kLocked = 0, kQueueEmpty = 1, kTimeout = 4;

  EWindowSpriteInterface();
  ~EWindowSpriteInterface() override;

  // Also invalidates the window over what was recorded, grown by 2 on the right and bottom.
  bool Refresh(ImageRect* rect) override;
  void EnableInput(bool enable) override;
  // Tab (Shift+Tab backwards) moves the focus when nobody took the key.
  bool OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override;
  void SetCapture(ESpriteInterface* sprite) override;
  void ReleaseCapture(ESpriteInterface* sprite) override;
  platform::LRESULT WindowProc(EWindow* window, uint32_t message, platform::WPARAM wParam,
                               platform::LPARAM lParam) override;
  // The input filter sees every message the sprites did not answer.
  void AttachInputFilter(EInputFilter* filter) override;

  // 0 locked, 4 time-out (nothing held then).
  virtual int32_t Lock(uint32_t milliseconds);
  // 0, or 1 when the caller does not hold the lock.
  virtual int32_t Unlock();
  virtual void ReleaseAllLocks();
  virtual void ReacquireLocks();

  void EnableCommandQueue(bool enable) { queueEnabled_ = enable; }
  bool IsCommandQueueEnabled() const { return queueEnabled_; }
  void FlushCommands(bool enable);
  // Queues a record of the path (short ID: the text after its last "\" or "/"); Unlock's answer.
  int32_t QueueCommand(const char16_t* path, int32_t notification, int32_t parameter);
  // 0 with a record, 1 when the queue was signalled but empty, 4 on time-out.
  int32_t GetCommand(EWndSpriteCmd* out, uint32_t milliseconds, bool remove);
  uint32_t GetCommandCount() const { return uint32_t(queue_.size()); }
  // Re-evaluates the widget under the cursor.
  void UpdateMouseHover();
  // 0 when the display thread ticked within the time, 4 otherwise.
  int32_t WaitPaintTick(uint32_t milliseconds);
  void ReleasePaint();

  platform::ThreadId GetDisplayThread() const { return displayThread_; }
  int32_t GetDisplayLockDepth() const { return displayDepth_; }
  EInputFilter* GetInputFilter() const { return inputFilter_; }

 private:
  bool OnDisplayThread() const { return displayThread_ != 0 && platform::GetCurrentThreadId() == displayThread_; }
  // The cursor in client coordinates, and whether it lies over the window's client area.
  bool CursorInClient(int32_t* x, int32_t* y);
  void AppendCommand(EWndSpriteCmd* command);

  bool leaveTrackingNeeded_ = true;
  platform::Handle mutex_ = nullptr;
  platform::ThreadId displayThread_ = 0;
  int32_t displayDepth_ = 0;
  bool released_ = false;
  platform::Handle tick_ = nullptr;
  platform::Handle paintDone_ = nullptr;
  bool queueEnabled_ = false;
  platform::Handle queueEvent_ = nullptr;
  std::vector<EWndSpriteCmd*> queue_;
  EInputFilter* inputFilter_ = nullptr;
  // Whether Shift is held, from the key messages the window received.
  bool shiftHeld_ = false;
};
