/*
 * Connects a game window to its sprite tree and keeps the window's display thread and a script
 * thread in step. WindowProc records its thread, takes part in the paint handshake for paint and
 * timer messages, then locks the tree and turns the message into sprite input. What the sprites
 * leave unanswered goes to the input filter and finally to the base window procedure.
 * Notifications either go to the base class or, with the queue enabled, become records that
 * GetCommand hands out. Tree and queue share one recursive mutex; three events signal the tick,
 * the finished frame and waiting commands.
 */
#include "sprites/WindowSpriteInterface.h"

#include "platform/Input.h"
#include "platform/Sync.h"
#include "platform/Window.h"

UVO_IMPLEMENT_CLASS(EWndSpriteCmd, UVOObject)
UVO_IMPLEMENT_CLASS2(EWindowSpriteInterface, ESpriteInterface, EWindowSpriteAccess)

namespace {

// The leave report of tracked mouse movement, Windows' value.
constexpr uint32_t kMouseLeave = 0x02A3;
// The time the display thread waits for a script's frame before it paints or ticks.
constexpr uint32_t kPaintWaitMs = 100;

// The cast through int16_t keeps the sign: 0xFFFF becomes -1, as happens when a captured mouse
// moves left of the client area.
int32_t LowWord(intptr_t v) { return int32_t(int16_t(uint16_t(uintptr_t(v) & 0xFFFF))); }
int32_t HighWord(intptr_t v) { return int32_t(int16_t(uint16_t((uintptr_t(v) >> 16) & 0xFFFF))); }

// The text after the last "\" or "/".
const char16_t* ShortPart(const EWideString& path) {
  // Both separators count, so "menu\ok" gives "ok"; a path that ends in a separator gives an empty
  // text, and a null buffer is read as empty.
  const char16_t* text = path.GetBuffer() != nullptr ? path.GetBuffer() : u"";
  const char16_t* after = text;
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p == u'\\' || *p == u'/') after = p + 1;
  }
  return after;
}

}  // namespace

// paintDone_ starts signalled, so the window paints without delay until a script first calls
// WaitPaintTick. The other two events start unsignalled.
EWindowSpriteInterface::EWindowSpriteInterface()
    : mutex_(platform::CreateMutex(false)),
      tick_(platform::CreateEvent(true, false)),
      paintDone_(platform::CreateEvent(true, true)),
      queueEvent_(platform::CreateEvent(true, false)) {}

EWindowSpriteInterface::~EWindowSpriteInterface() {
  for (platform::Handle h : {mutex_, tick_, paintDone_, queueEvent_}) {
    if (h != nullptr) platform::CloseHandle(h);
  }
  // Records still queued belong to this object; those removed through GetCommand were deleted
  // there.
  for (EWndSpriteCmd* command : queue_) delete command;
  queue_.clear();
}

// ---- the lock ----

int32_t EWindowSpriteInterface::Lock(uint32_t milliseconds) {
  const bool display = OnDisplayThread();
  // After ReleaseAllLocks the mutex is held fewer times than displayDepth_ says. Taking the old
  // levels back first makes both agree again before a new one is added.
  if (display && released_) ReacquireLocks();
  // An abandoned mutex counts as acquired.
  if (platform::WaitForSingleObject(mutex_, milliseconds) == platform::WAIT_TIMEOUT) return kTimeout;
  // Counted only after a successful wait. Only the display thread changes the depth, which records
  // how many releases ReleaseAllLocks has to make.
  if (display) ++displayDepth_;
  return kLocked;
}

int32_t EWindowSpriteInterface::Unlock() {
  if (OnDisplayThread()) {
    // While released, the mutex is not held, so an Unlock only counts down. With depth 2, the
    // first call leaves 1 and the second reaches 0 and ends the released state; calling
    // ReleaseMutex here would fail.
    if (released_) {
      if (--displayDepth_ <= 0) {
        displayDepth_ = 0;
        released_ = false;
      }
      return 0;
    }
    if (!platform::ReleaseMutex(mutex_)) return 1;
    --displayDepth_;
    return 0;
  }
  return platform::ReleaseMutex(mutex_) ? 0 : 1;
}

// Gives up every level the display thread holds, so that another thread can enter the tree.
// displayDepth_ is kept on purpose: it tells ReacquireLocks how many levels to take back. Calls
// from other threads, or a second call in a row, do nothing.
void EWindowSpriteInterface::ReleaseAllLocks() {
  if (!OnDisplayThread() || released_) return;
  for (int32_t i = 0; i < displayDepth_; ++i) platform::ReleaseMutex(mutex_);
  released_ = true;
}

void EWindowSpriteInterface::ReacquireLocks() {
  if (!OnDisplayThread() || !released_) return;
  // The first wait may block until another thread leaves the tree; the rest succeed at once
  // because the mutex is recursive.
  for (int32_t i = 0; i < displayDepth_; ++i) platform::WaitForSingleObject(mutex_, platform::INFINITE);
  released_ = false;
}

// ---- painting, input and the tree ----

bool EWindowSpriteInterface::Refresh(ImageRect* rect) {
  Lock(platform::INFINITE);
  const bool answer = ESpriteServer::Refresh(rect);
  EWindow* w = window;
  if (answer && w != nullptr && platform::IsWindow(w->GetHandle())) {
    if (rect != nullptr) {
      platform::RECT r;
      r.left = rect->left;
      r.top = rect->top;
      // The sprite rectangle is inclusive and the platform's right and bottom are exclusive, so +1
      // would cover it exactly; +2 adds one spare pixel. A right edge of 99 becomes 101, which
      // repaints up to column 100.
      r.right = rect->right + 2;
      r.bottom = rect->bottom + 2;
      w->InvalidateRect(&r, false);
    } else {
      w->InvalidateRect(nullptr, false);
    }
  }
  Unlock();
  return answer;
}

bool EWindowSpriteInterface::CursorInClient(int32_t* x, int32_t* y) {
  *x = *y = 0;
  EWindow* w = window;
  if (w == nullptr) return false;
  platform::POINT p;
  // On failure the outputs stay 0, 0. A cursor merely outside the client area also gives false,
  // but with its real coordinates, which UpdateMouseHover passes on to OnMouseLeave.
  if (!platform::GetCursorPos(&p) || !w->ScreenToClient(&p)) return false;
  *x = p.x;
  *y = p.y;
  platform::RECT client;
  return w->GetClientRect(&client) && p.x >= client.left && p.y >= client.top && p.x < client.right &&
         p.y < client.bottom;
}

void EWindowSpriteInterface::EnableInput(bool enable) {
  // Read before the base call changes the state, so the leave is sent only on a real change from
  // enabled to disabled.
  const bool disabling = !enable && IsInputEnabled();
  ESpriteInterface::EnableInput(enable);
  if (disabling && hover_ != nullptr) {
    int32_t x, y;
    CursorInClient(&x, &y);
    hover_->OnMouseLeave(0, x, y);
  }
}

bool EWindowSpriteInterface::OnWindowMessage(platform::WindowObject* handle, uint32_t message, uintptr_t wParam,
                                             intptr_t lParam) {
  // The sprites get the key first, so a widget that takes Tab for itself keeps the focus from
  // moving.
  if (ESpriteInterface::OnWindowMessage(handle, message, wParam, lParam)) return true;
  if (message != platform::WM_KEYDOWN || wParam != platform::VK_TAB) return false;
  MoveFocus(!shiftHeld_);
  return true;
}

// With the queue enabled the notification does not reach the base class; it becomes a record for
// GetCommand instead.
void EWindowSpriteInterface::Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) {
  if (!queueEnabled_) {
    ESpriteInterface::Notify(sender, code, parameter);
    return;
  }
  if (sender == nullptr) return;
  auto* command = new EWndSpriteCmd();
  if (command == nullptr) return;
  EWideString full(sender->GetSpriteID());
  // Builds the path from the inside out, stopping below this root and skipping ancestors without
  // an ID. A sender "ok" inside "panel" inside "menu" gives "menu\panel\ok", with "ok" as the
  // short ID.
  for (ESpriteInterface* w = sender->GetParentInterface(); w != nullptr && w != this; w = w->GetParentInterface()) {
    if (w->GetSpriteID().GetLength() == 0) continue;
    EWideString prefix(w->GetSpriteID());
    prefix += u'\\';
    prefix += full;
    full = prefix;
  }
  command->fullId = full;
  command->shortId = ShortPart(full);
  command->notification = code;
  command->parameter = parameter;
  Lock(platform::INFINITE);
  AppendCommand(command);
  Unlock();
}

void EWindowSpriteInterface::SetCapture(ESpriteInterface* sprite) {
  // The window's own capture keeps mouse messages coming while the cursor is outside it, which the
  // sprite capture depends on.
  if (EWindow* w = window) w->SetCapture();
  ESpriteInterface::SetCapture(sprite);
}

void EWindowSpriteInterface::ReleaseCapture(ESpriteInterface* sprite) {
  platform::ReleaseCapture();
  ESpriteInterface::ReleaseCapture(sprite);
}

void EWindowSpriteInterface::AttachInputFilter(EInputFilter* filter) {
  // WindowProc uses the filter under the same lock, so the pointer cannot change while a message
  // is being filtered. The filter is not owned and must be detached before it is destroyed.
  Lock(platform::INFINITE);
  inputFilter_ = filter;
  Unlock();
}

platform::LRESULT EWindowSpriteInterface::WindowProc(EWindow* w, uint32_t message, platform::WPARAM wParam,
                                                     platform::LPARAM lParam) {
  // Must be set before Lock, which uses it to decide whether to count the depth.
  displayThread_ = platform::GetCurrentThreadId();
  if (message == platform::WM_PAINT || message == platform::WM_TIMER) {
    // Announces the tick and gives the script up to 100 ms to finish its frame. This happens
    // before Lock, because the script needs the tree while it draws; waiting with the lock held
    // would block it until the time-out.
    platform::SetEvent(tick_);
    platform::WaitForSingleObject(paintDone_, kPaintWaitMs);
  }
  Lock(platform::INFINITE);
  const int32_t x = LowWord(lParam), y = HighWord(lParam);
  bool answered = false;
  switch (message) {
    case platform::WM_CREATE:
      if (w != nullptr) w->SetTimer(1, 16);
      break;
    case platform::WM_ACTIVATE:
      if ((wParam & 0xFFFF) == platform::WA_INACTIVE) ReleaseCapture(nullptr);
      break;
    case platform::WM_SETFOCUS:
      OnSetFocus();
      break;
    case platform::WM_KILLFOCUS:
      OnKillFocus();
      break;
    case platform::WM_PAINT: {
      // BeginPaint and EndPaint run even without an image, since they validate the window;
      // otherwise the platform would keep sending WM_PAINT.
      platform::PAINTSTRUCT paint;
      platform::HDC dc = w != nullptr ? w->BeginPaint(&paint) : nullptr;
      if (image_ != nullptr) {
        Flush();
        if (dc != nullptr) BlitImageBuffer(dc, image_, 0, 0, nullptr, nullptr);
      }
      if (w != nullptr) w->EndPaint(&paint);
      answered = true;
      break;
    }
    case platform::WM_SETCURSOR:
      // The low word is the hit-test code. Outside the client area the message stays unanswered,
      // so the default procedure can set the border cursors.
      if (LowWord(lParam) == platform::HTCLIENT) {
        int32_t cx, cy;
        CursorInClient(&cx, &cy);
        answered = OnSetCursor(cx, cy);
      }
      break;
    case platform::WM_TIMER:
      answered = OnTimer(wParam);
      break;
    case platform::WM_MOUSEMOVE:
      // The platform reports no separate leave tracking; a leave comes as kMouseLeave when it does.
      leaveTrackingNeeded_ = false;
      OnMouseMove(uint32_t(wParam), x, y);
      break;
    case platform::WM_LBUTTONDOWN:
      answered = OnLButtonDown(uint32_t(wParam), x, y);
      break;
    case platform::WM_LBUTTONUP:
      answered = OnLButtonUp(uint32_t(wParam), x, y);
      break;
    case platform::WM_LBUTTONDBLCLK:
      answered = OnLButtonDblClk(uint32_t(wParam), x, y);
      break;
    case platform::WM_RBUTTONDOWN:
      answered = OnRButtonDown(uint32_t(wParam), x, y);
      break;
    case platform::WM_RBUTTONUP:
      answered = OnRButtonUp(uint32_t(wParam), x, y);
      break;
    case platform::WM_RBUTTONDBLCLK:
      answered = OnRButtonDblClk(uint32_t(wParam), x, y);
      break;
    case platform::WM_MOUSEWHEEL: {
      // Wheel messages carry screen coordinates, unlike the other mouse messages, so they are
      // converted first.
      platform::POINT p;
      p.x = x;
      p.y = y;
      if (w != nullptr) w->ScreenToClient(&p);
      OnMouseWheel(uint32_t(wParam & 0xFFFF), int32_t((wParam >> 16) & 0xFFFF), p.x, p.y);
      break;
    }
    case kMouseLeave:
      leaveTrackingNeeded_ = true;
      UpdateMouseHover();
      answered = true;
      break;
    case platform::WM_KEYDOWN:
    case platform::WM_KEYUP:
      // Only noted, not answered, so the key still travels on to the sprites and the filter.
      if (wParam == platform::VK_SHIFT) shiftHeld_ = message == platform::WM_KEYDOWN;
      break;
    default:
      break;
  }
  platform::HWND handle = w != nullptr ? w->GetHandle() : nullptr;
  if (!answered && OnWindowMessage(handle, message, wParam, lParam)) answered = true;
  if (!answered && inputFilter_ != nullptr) {
    // The filter works on a copy and its result is not used, so it can watch a message but neither
    // change nor stop it.
    platform::Message record{handle, message, wParam, lParam, 0};
    inputFilter_->FilterMessage(&record);
  }
  // Released before the base procedure, so default processing does not run under the level taken
  // here.
  Unlock();
  if (answered) return 0;
  return EWindowInterface::WindowProc(w, message, wParam, lParam);
}

// ---- the paint handshake ----

int32_t EWindowSpriteInterface::WaitPaintTick(uint32_t milliseconds) {
  // Cleared before tick_, so the tick that ends this wait finds paintDone_ unsignalled and holds
  // the display thread. Clearing tick_ discards an old tick that would end the wait at once.
  platform::ResetEvent(paintDone_);
  platform::ResetEvent(tick_);
  return platform::WaitForSingleObject(tick_, milliseconds) == platform::WAIT_TIMEOUT ? kTimeout : 0;
}

// The event stays signalled until the next WaitPaintTick, so paints in between pass without delay.
void EWindowSpriteInterface::ReleasePaint() { platform::SetEvent(paintDone_); }

void EWindowSpriteInterface::UpdateMouseHover() {
  EWindow* w = window;
  if (w == nullptr) return;
  int32_t x, y;
  const bool over = CursorInClient(&x, &y);
  Lock(platform::INFINITE);
  // Without an image the size is 0 by 0, so the cursor counts as outside and the sprites get a
  // leave.
  const int32_t width = image_ != nullptr ? image_->nWidth : 0, height = image_ != nullptr ? image_->nHeight : 0;
  if (over && x >= 0 && y >= 0 && x < width && y < height) {
    OnMouseMove(0, x, y);
    if (platform::GetWindowThreadProcessId(w->GetHandle(), nullptr) == platform::GetCurrentThreadId()) {
      OnSetCursor(x, y);
    } else {
      // On another thread the cursor update is posted instead; HTCLIENT in lParam makes WindowProc
      // call OnSetCursor on the window's own thread.
      w->PostMessage(platform::WM_SETCURSOR, reinterpret_cast<platform::WPARAM>(w->GetHandle()), platform::HTCLIENT);
    }
  } else {
    OnMouseLeave(0, x, y);
  }
  Unlock();
}

// ---- the command queue ----

void EWindowSpriteInterface::AppendCommand(EWndSpriteCmd* command) {
  queue_.push_back(command);
  platform::SetEvent(queueEvent_);
}

// Drops the waiting records and switches queueing for Notify in one locked step. Resetting the
// event here keeps it in line with the empty queue, so GetCommand waits again.
void EWindowSpriteInterface::FlushCommands(bool enable) {
  Lock(platform::INFINITE);
  queueEnabled_ = enable;
  for (EWndSpriteCmd* command : queue_) delete command;
  queue_.clear();
  platform::ResetEvent(queueEvent_);
  Unlock();
}

// Works whether or not the queue is enabled; that switch affects only Notify.
int32_t EWindowSpriteInterface::QueueCommand(const char16_t* path, int32_t notification, int32_t parameter) {
  auto* command = new EWndSpriteCmd();
  Lock(platform::INFINITE);
  if (command != nullptr) {
    command->fullId = path != nullptr ? path : u"";
    command->shortId = ShortPart(command->fullId);
    command->notification = notification;
    command->parameter = parameter;
    AppendCommand(command);
  }
  return Unlock();
}

int32_t EWindowSpriteInterface::GetCommand(EWndSpriteCmd* out, uint32_t milliseconds, bool remove) {
  // Waits without the lock, since a thread adding a record needs it. The time limit covers this
  // wait only, not the Lock that follows.
  if (platform::WaitForSingleObject(queueEvent_, milliseconds) == platform::WAIT_TIMEOUT) return kTimeout;
  Lock(platform::INFINITE);
  // Another thread may have taken the last record between the wait and the lock, so callers must
  // expect this result and try again.
  if (queue_.empty()) {
    Unlock();
    return kQueueEmpty;
  }
  EWndSpriteCmd* command = queue_.front();
  // Copied under the lock: a record left queued may be taken by another thread at once.
  if (out != nullptr) {
    out->shortId = command->shortId;
    out->fullId = command->fullId;
    out->notification = command->notification;
    out->parameter = command->parameter;
  }
  if (remove) {
    queue_.erase(queue_.begin());
    // The event stays signalled while records remain, so the next call returns at once. A call
    // with remove false leaves record and event as they are.
    if (queue_.empty()) platform::ResetEvent(queueEvent_);
  }
  Unlock();
  // Once erased from the queue, the record can be reached only through this pointer, so deleting
  // it needs no lock.
  if (remove) delete command;
  return 0;
}
