// What window code builds on in the thread message queues: messages with a window target, window
// timers, and sources of synthesised messages (WM_PAINT for invalidated windows).
//
// A queue hands out, in this order: posted messages (FIFO), input messages (FIFO), WM_QUIT from
// PostQuitMessage, messages of its sources (asked in registration order), then WM_TIMER of due timers. So a source's message comes
// only when no posted message that the filter accepts waits, and before any WM_TIMER.
#pragma once
#include <cstdint>

#include "platform/Thread.h"

namespace platform::detail {

// A source of synthesised messages on one thread's queue. It is asked from that thread only, without
// the platform's lock held, so it may take its own locks and call the platform.
class MessageSource {
 public:
  // Fills *out and returns true when it has a message that the filter accepts: window (null = any)
  // and the range filterMin..filterMax (0, 0 = any). `remove` tells whether the message is being
  // taken (GetMessage, PeekMessage with PM_REMOVE) or only looked at; a WM_PAINT source keeps
  // answering until its window is validated, whatever `remove` says.
  virtual bool Synthesize(Message* out, void* window, uint32_t filterMin, uint32_t filterMax, bool remove) = 0;

 protected:
  ~MessageSource() = default;
};

// Adds a source to the calling thread's queue (made when it has none); RemoveMessageSource takes it
// away. Both on the thread that owns the queue.
void AddMessageSource(MessageSource* source);
void RemoveMessageSource(MessageSource* source);

// Tells the owner thread that one of its sources has something new (QS_PAINT): a GetMessage blocked
// there looks at its sources again and a MsgWaitForMultipleObjects there returns. From any thread;
// false when the thread has no queue.
bool NotifyMessageSource(ThreadId owner);

// Posts a message for a window to the queue of the thread that owns the window. From any thread;
// false when the thread has no queue.
bool PostWindowMessage(ThreadId owner, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Queues a keyboard or mouse message for a window after the posted messages; kind is QS_KEY,
// QS_MOUSEMOVE or QS_MOUSEBUTTON, the input that wakes a wait for it. A move replaces a move of the
// same window that is still last in the input. From any thread; false when the thread has no queue.
bool PostInputMessage(ThreadId owner, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                      uint32_t kind);

// Window timers on the owner thread's queue: WM_TIMER with the window as target and wParam = id,
// coalesced like thread timers. SetWindowTimer with a window and id that already run restarts that
// timer. From any thread; false when the thread has no queue.
bool SetWindowTimer(ThreadId owner, void* window, uintptr_t id, uint32_t elapseMs);
bool KillWindowTimer(ThreadId owner, void* window, uintptr_t id);

// Messages sent from one thread to another. The sender's message waits in the owner's queue; the
// owner runs handler(window, message, wParam, lParam) whenever it gets or peeks a message (before any
// posted one), and the sender, while it waits, serves the messages sent to it in the same way. Up to
// timeoutMs (INFINITE: no limit); true with *result when the handler ran. A message still waiting when
// the time runs out is withdrawn; one being handled finishes without its sender. False at once when
// the owner has no queue, and as soon as the owner ends. Not for the calling thread's own queue.
using SentMessageHandler = intptr_t (*)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool SendToThread(ThreadId owner, SentMessageHandler handler, void* window, uint32_t message, uintptr_t wParam,
                  intptr_t lParam, uint32_t timeoutMs, intptr_t* result);

// Drops the window's timers and the messages still posted for it (the window is being destroyed), so
// that no message names it afterwards.
void ForgetWindow(ThreadId owner, void* window);

}  // namespace platform::detail
