/*
 * Gives scripts and plug-ins a game window that runs on a display thread of its own.
 * CreateDisplayImpl builds the game window, the sprite root and a shared image, then starts the
 * thread and waits until the window exists; CloseDisplayImpl ends the thread before it frees any
 * of them. Script calls come through kMethods and plug-in calls through kWindowTable, and both end
 * in the same QVTWindow members. The root's lock keeps the script and display threads apart, and
 * scriptLocks counts the holds scripts have on it. A loaded game only remembers its settings, and
 * CommitAllReference opens the display from them.
 */
#include "script/runtime/Window.h"

#include <cstring>
#include <string>

#include "base/FileObject.h"
#include "base/GlobalAllocator.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "graphics/ImageBuffer.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/Environment.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/PluginFaces.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/InputFilter.h"
#include "script/runtime/ScriptClass.h"

namespace {

const char kInvalidMethodText[] = "定義されていない Window 型のメンバ関数を呼び出しています。";
const char kNoStructureText[] = "引数に構造体が指定されていません。";
const char kNoMemoryText[] = "メモリが不足しています。";
const char kSaveFailedText[] = "ウィンドウ情報の保存に失敗しました。";
const char kLoadFailedText[] = "ウィンドウ情報の読み込みに失敗しました。";

// WM_USER itself already asks the window procedure to pump messages, so running a function takes
// the next number.
constexpr uint32_t kRunMessage = platform::WM_USER + 1;
// Closing waits this long for the display thread before it says so and waits on.
constexpr uint32_t kCloseWait = 10000;
// Long script waits are cut into slices of this many milliseconds, so that a script being stopped
// is noticed between two of them.
constexpr uint32_t kLockSlice = 100;
constexpr uint32_t kCommandSlice = 10;

// Counts windows whose root exists. CreateDisplayImpl raises it and CloseDisplayImpl lowers it; it
// is atomic so that it can be read from any thread.
std::atomic<int32_t> g_displayCount{0};

// The position of a name is its method index and must match kMethods. Inherited Sprite methods
// follow after these, so adding a name shifts all of their indices.
const char16_t* const kMethodNames[] = {
    u"CreateDisplay",  u"CloseDisplay",      u"GetOptionalFuncFlag", u"SetOptionalFuncFlag",
    u"ChangeCooperationLevel", u"ChangeDisplaySize", u"GetDisplaySize", u"UpdateWindow",
    u"IsWindowActive", u"EnableCommandQueue", u"FlushCommandQueue", u"QueueCommand",
    u"GetCommand",     u"CallMouseMove",     u"Lock",                u"Unlock",
    u"SyncTimePaint",  u"AsyncTimePaint",    u"ShowCursor",          u"IsShowCursor",
    nullptr,
};
QVTStrTagArray* g_WindowMethodNameTable = nullptr;

QVTWindow* Self(QVTObject* self) { return static_cast<QVTWindow*>(self); }

// A missing context counts as stopped, which ends the sliced waits instead of letting them run
// without anyone able to stop them.
bool Running(QVTContext* ctx) { return ctx != nullptr && ctx->GetState() == qvtStateRunning; }

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Writes the low byte first, the counterpart of ReadU32: 640 (0x280) becomes 80 02 00 00.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

platform::HICON EnvironmentIcon(QVTEnvironment* environment) {
  return environment != nullptr ? environment->applicationIcon : nullptr;
}

// ---- methods ----

const char* MethodCreateDisplay(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 7)) return e;
  QVTEnvironment* environment = ctx->environment;
  EWideString defaultCaption;
  // These values hold only without an environment; otherwise its settings replace them. Each one
  // then serves as the default of its own argument, so a script may leave out any trailing part of
  // the list.
  int32_t level = 0, width = 640, height = 480, depth = 0, frequency = 0;
  if (environment != nullptr) {
    defaultCaption = EWideString(environment->displayCaption.GetBuffer(), -1);
    level = int32_t(environment->cooperationLevel);
    width = environment->displayWidth;
    height = environment->displayHeight;
    depth = environment->displayDepth;
    frequency = environment->displayFrequency;
  }
  QVTWideString caption;
  if (const char* e = QVTContext::GetStringArgument(&caption, arguments, 1, defaultCaption.GetBuffer())) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&level, arguments, 2, level)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&width, arguments, 3, width)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&height, arguments, 4, height)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&depth, arguments, 5, depth)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&frequency, arguments, 6, frequency)) return e;
  QVTWindow* window = Self(self);
  // The machine must be set before the display is created, because CreateDisplayImpl carries the
  // current machine and environment over its closing of the old display.
  window->SetMachine(ctx);
  // The display takes a narrow caption. This temporary only has to last for the call, as
  // CreateDisplayImpl copies the text into caption_.
  const EString ansi(caption.GetBuffer(), int32_t(caption.GetLength()));
  const int32_t result = window->CreateDisplayImpl(ansi.GetBuffer(), level, width, height, depth, frequency,
                                                   EnvironmentIcon(environment));
  return PushIntegerResult(ctx, result);
}

const char* MethodCloseDisplay(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  Self(self)->CloseDisplayImpl();
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetOptionalFuncFlag(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  EGameWindow* game = Self(self)->GetGameWindow();
  return PushIntegerResult(ctx, game != nullptr ? int32_t(game->GetOptionFlags()) : 0);
}

const char* MethodSetOptionalFuncFlag(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 2)) return e;
  int32_t flags = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&flags, arguments, 1, 0)) return e;
  if (EGameWindow* game = Self(self)->GetGameWindow()) game->SetOptionFlags(uint32_t(flags));
  return PushIntegerResult(ctx, 0);
}

// The script receives 0 whether or not there is a display or the change worked; the plug-in entry
// for the same operation reports failure as 1.
const char* MethodChangeCooperationLevel(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  int32_t level = ctx->environment != nullptr ? int32_t(ctx->environment->cooperationLevel) : 0;
  if (const char* e = QVTContext::GetIntegerArgument(&level, arguments, 1, level)) return e;
  if (EGameWindow* game = Self(self)->GetGameWindow()) game->ChangeCooperationLevel(uint32_t(level));
  return PushIntegerResult(ctx, 0);
}

// Arguments left out fall back to the environment's configured size, not to the size the window
// has at the moment.
const char* MethodChangeDisplaySize(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 5)) return e;
  QVTEnvironment* environment = ctx->environment;
  int32_t width = 640, height = 480, depth = 0, frequency = 0;
  if (environment != nullptr) {
    width = environment->displayWidth;
    height = environment->displayHeight;
    depth = environment->displayDepth;
    frequency = environment->displayFrequency;
  }
  if (const char* e = QVTContext::GetIntegerArgument(&width, arguments, 1, width)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&height, arguments, 2, height)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&depth, arguments, 3, depth)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&frequency, arguments, 4, frequency)) return e;
  if (EGameWindow* game = Self(self)->GetGameWindow()) game->ChangeDisplaySize(width, height, depth, frequency);
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetDisplaySize(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  // Until it is pushed the structure belongs to this method, so a member that cannot be set means
  // deleting it here.
  auto* size = new QVTStructure(u"Size");
  if (size == nullptr) return kNoMemoryText;
  if (size->SetIntegerMember(u"w", Self(self)->GetWidth()) != nullptr ||
      size->SetIntegerMember(u"h", Self(self)->GetHeight()) != nullptr) {
    ctx->DeleteObject(size);
    return kNoMemoryText;
  }
  return ctx->PushObject(size);
}

const char* MethodUpdateWindow(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  QVTWindow* window = Self(self);
  EGameWindow* game = window->GetGameWindow();
  // While a script holds the lock this call does nothing at all, whereas the plug-in entry marks
  // the window for a later paint.
  QVTWindow::EInterface* root = window->GetWindowInterface();
  // Painting takes the display lock on the display thread: a script that holds it would wait forever.
  if (game != nullptr && root != nullptr && root->scriptLocks.load() == 0) platform::UpdateWindow(game->GetHandle());
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsWindowActive(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  EGameWindow* game = Self(self)->GetGameWindow();
  return PushBooleanResult(ctx, game != nullptr && game->IsActive());
}

const char* MethodEnableCommandQueue(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  int32_t flag = kScriptTrue;
  if (const char* e = QVTContext::GetIntegerArgument(&flag, arguments, 1, kScriptTrue)) return e;
  if (auto* root = Self(self)->GetWindowInterface()) root->EnableCommandQueue(flag != 0);
  return PushIntegerResult(ctx, 0);
}

const char* MethodFlushCommandQueue(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  int32_t flag = kScriptTrue;
  if (const char* e = QVTContext::GetIntegerArgument(&flag, arguments, 1, kScriptTrue)) return e;
  if (auto* root = Self(self)->GetWindowInterface()) root->FlushCommands(flag != 0);
  return PushIntegerResult(ctx, 0);
}

const char* MethodQueueCommand(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 4)) return e;
  QVTWideString path;
  int32_t notification = 0, parameter = 0;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&notification, arguments, 2, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&parameter, arguments, 3, 0)) return e;
  // An empty path is passed as an empty string and never as null.
  if (auto* root = Self(self)->GetWindowInterface())
    root->QueueCommand(path.GetLength() != 0 ? path.GetBuffer() : u"", notification, parameter);
  return PushIntegerResult(ctx, 0);
}

// A structure is accepted by its exact type name, so one with the same members but another name is
// refused.
bool IsCommandRecord(QVTObject* object) {
  auto* record = SafeCast<QVTStructure>(object);
  if (record == nullptr) return false;
  const char16_t* name = record->GetTypeName();
  return name != nullptr && std::u16string_view(name) == u"WndSpriteCmd";
}

// Waits for a queued command and copies it into the script's record. The record is written only
// for answer 0; any other answer goes back to the script with the record untouched. Without a
// display the answer is kTimeout straight away.
const char* MethodGetCommand(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 4)) return e;
  QVTObject* target = GetResolvedArgument(arguments, 1);
  if (!IsCommandRecord(target)) return kNoStructureText;
  int32_t timeout = 0, remove = 1;
  if (const char* e = QVTContext::GetIntegerArgument(&timeout, arguments, 2, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&remove, arguments, 3, 1)) return e;
  QVTWindow::EInterface* root = Self(self)->GetWindowInterface();
  if (root == nullptr) return PushIntegerResult(ctx, EWindowSpriteInterface::kTimeout);
  EWndSpriteCmd command;
  int32_t answer;
  // The unsigned comparison sends -1 and other negative values to the sliced branch. Below one
  // second a single wait is short enough to do in one go.
  if (uint32_t(timeout) < 1000) {
    answer = root->GetCommand(&command, uint32_t(timeout), remove != 0);
  } else if (!Running(ctx)) {
    answer = EWindowSpriteInterface::kTimeout;
  } else {
    // Ticks are subtracted as unsigned numbers, so the elapsed time stays right when the counter
    // wraps. With a timeout of 1500 the queue is asked in waits of 10 ms until more than 1500 ms
    // have passed; -1 goes on until a command comes or the script stops.
    const uint32_t start = platform::GetTickCount();
    do {
      answer = root->GetCommand(&command, kCommandSlice, remove != 0);
    } while (answer != 0 && (timeout == -1 || platform::GetTickCount() - start <= uint32_t(timeout)) && Running(ctx));
  }
  if (answer == 0) {
    auto* record = static_cast<QVTStructure*>(target);
    if (record->SetStringMember(u"strID", command.shortId.GetBuffer()) != nullptr ||
        record->SetStringMember(u"strFullID", command.fullId.GetBuffer()) != nullptr ||
        record->SetIntegerMember(u"nNotification", command.notification) != nullptr ||
        record->SetIntegerMember(u"nParameter", command.parameter) != nullptr)
      return kNoMemoryText;
  }
  return PushIntegerResult(ctx, answer);
}

const char* MethodCallMouseMove(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  if (auto* root = Self(self)->GetWindowInterface()) root->UpdateMouseHover();
  return PushIntegerResult(ctx, 0);
}

// A timeout left out is -1, which waits without limit while the script runs. A result of 0 means
// the lock is held and has to be paired with Unlock.
const char* MethodLock(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  int32_t timeout = -1;
  if (const char* e = QVTContext::GetIntegerArgument(&timeout, arguments, 1, -1)) return e;
  return PushIntegerResult(ctx, Self(self)->ScriptLock(ctx, timeout));
}

const char* MethodUnlock(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  return PushIntegerResult(ctx, Self(self)->ScriptUnlock());
}

// The outcome of the wait is dropped and the script gets 0; the plug-in entry hands that outcome
// on.
const char* MethodSyncTimePaint(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 2)) return e;
  int32_t timeout = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&timeout, arguments, 1, 0)) return e;
  if (auto* root = Self(self)->GetWindowInterface()) root->WaitPaintTick(uint32_t(timeout));
  return PushIntegerResult(ctx, 0);
}

const char* MethodAsyncTimePaint(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  if (auto* root = Self(self)->GetWindowInterface()) root->ReleasePaint();
  return PushIntegerResult(ctx, 0);
}

const char* MethodShowCursor(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 2)) return e;
  int32_t flag = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&flag, arguments, 1, 0)) return e;
  // The flag is stored before the hover update, so that cursor handling set off by it already
  // finds the new state.
  Self(self)->SetCursorShown(flag != 0);
  if (auto* root = Self(self)->GetWindowInterface()) root->UpdateMouseHover();
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsShowCursor(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  return PushBooleanResult(ctx, Self(self)->IsCursorShown());
}

// In the order of kMethodNames.
const ScriptMethodHandler kMethods[] = {
    MethodCreateDisplay,     MethodCloseDisplay,     MethodGetOptionalFuncFlag, MethodSetOptionalFuncFlag,
    MethodChangeCooperationLevel, MethodChangeDisplaySize, MethodGetDisplaySize, MethodUpdateWindow,
    MethodIsWindowActive,    MethodEnableCommandQueue, MethodFlushCommandQueue, MethodQueueCommand,
    MethodGetCommand,        MethodCallMouseMove,    MethodLock,                MethodUnlock,
    MethodSyncTimePaint,     MethodAsyncTimePaint,   MethodShowCursor,          MethodIsShowCursor,
};
// Both assertions compare only the counts. Two handlers in swapped places would still compile and
// answer to each other's names.
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == QVTWindow::kOwnMethodCount, "one handler per name");
static_assert(sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1 == QVTWindow::kOwnMethodCount, "one name each");

QVTObject* ConstructWindow(QVTContext*) { return new QVTWindow; }

}  // namespace

// ---- the plug-in table ----

struct QVTWindowInterfaceBlock {
  // Plug-ins get a pointer to the table alone, and the entries find their window through this
  // pointer in front of it. No member may come between the two.
  QVTWindow* owner;
  QVTWindowInterface table;
};
static_assert(offsetof(QVTWindowInterfaceBlock, table) == sizeof(void*), "owner right before the table");

namespace {

// Steps back one pointer from the table to read its owner. This works only for the table inside a
// block; a copy of the table made elsewhere has no owner in front of it.
QVTWindow* Owner(QVTWindowInterface* table) { return reinterpret_cast<QVTWindow* const*>(table)[-1]; }

void* EntryWindowHandle(QVTWindowInterface* self) {
  EGameWindow* game = Owner(self)->GetGameWindow();
  return game != nullptr ? game->GetHandle() : nullptr;
}
// Unlike the script method, this leaves the machine as it was set before and gives the window no
// icon.
int32_t EntryCreateDisplay(QVTWindowInterface* self, const char* caption, int32_t level, int32_t width,
                           int32_t height, int32_t depth, int32_t frequency) {
  return Owner(self)->CreateDisplayImpl(caption, level, width, height, depth, frequency, nullptr);
}
void EntryCloseDisplay(QVTWindowInterface* self) { Owner(self)->CloseDisplayImpl(); }
int32_t EntryGetOptionalFuncFlag(QVTWindowInterface* self) {
  EGameWindow* game = Owner(self)->GetGameWindow();
  return game != nullptr ? int32_t(game->GetOptionFlags()) : 0;
}
void EntrySetOptionalFuncFlag(QVTWindowInterface* self, int32_t flags) {
  if (EGameWindow* game = Owner(self)->GetGameWindow()) game->SetOptionFlags(uint32_t(flags));
}
// The game window answers null for success, which is turned into 0 here; a failure or a missing
// display gives 1.
int32_t EntryChangeCooperationLevel(QVTWindowInterface* self, int32_t level) {
  EGameWindow* game = Owner(self)->GetGameWindow();
  if (game == nullptr) return 1;
  return game->ChangeCooperationLevel(uint32_t(level)) == nullptr ? 0 : 1;
}
int32_t EntryChangeDisplaySize(QVTWindowInterface* self, int32_t width, int32_t height, int32_t depth,
                               int32_t frequency) {
  EGameWindow* game = Owner(self)->GetGameWindow();
  if (game == nullptr) return 1;
  return game->ChangeDisplaySize(width, height, depth, frequency) == nullptr ? 0 : 1;
}
// The caller provides room for two integers, width first. Both are cleared beforehand, so without
// a display the size reads 0 x 0.
void EntryGetDisplaySize(QVTWindowInterface* self, int32_t* size) {
  if (size == nullptr) return;
  size[0] = size[1] = 0;
  if (EGameWindow* game = Owner(self)->GetGameWindow()) {
    size[0] = game->GetDisplaySize()->width;
    size[1] = game->GetDisplaySize()->height;
  }
}
void EntryUpdateWindow(QVTWindowInterface* self) {
  QVTWindow* window = Owner(self);
  EGameWindow* game = window->GetGameWindow();
  QVTWindow::EInterface* root = window->GetWindowInterface();
  if (game == nullptr) return;
  // A caller inside the display lock would wait for the paint that waits for it: then the window is
  // only marked for painting.
  if (root != nullptr && root->scriptLocks.load() != 0) {
    platform::InvalidateRect(game->GetHandle(), nullptr, false);
    return;
  }
  platform::UpdateWindow(game->GetHandle());
}
int32_t EntryIsWindowActive(QVTWindowInterface* self) {
  EGameWindow* game = Owner(self)->GetGameWindow();
  return game != nullptr && game->IsActive() ? 1 : 0;
}
void EntryEnableCommandQueue(QVTWindowInterface* self, int32_t flag) {
  if (auto* root = Owner(self)->GetWindowInterface()) root->EnableCommandQueue(flag != 0);
}
void EntryFlushCommandQueue(QVTWindowInterface* self, int32_t flag) {
  if (auto* root = Owner(self)->GetWindowInterface()) root->FlushCommands(flag != 0);
}
// A new script String's face holding the text, or null.
QVTObjectInterface* NewStringFace(const EWideString& text) {
  auto* string = new QVTString(text.GetBuffer(), text.GetLength());
  return string != nullptr ? TableOfObject(string) : nullptr;
}
// Waits once for the full time, without the slices of the script method, since no script state is
// watched here. A failed call leaves the record as it was.
int32_t EntryGetCommand(QVTWindowInterface* self, QVTWindowCommand* record, int32_t milliseconds, int32_t remove) {
  QVTWindow::EInterface* root = Owner(self)->GetWindowInterface();
  if (root == nullptr || record == nullptr) return EWindowSpriteInterface::kQueueEmpty;
  EWndSpriteCmd command;
  const int32_t answer = root->GetCommand(&command, uint32_t(milliseconds), remove != 0);
  if (answer != 0) return answer;
  // The strings of the previous command are released before new ones are stored. The caller must
  // therefore set both to null before first using a record, and owns the last pair it received.
  if (record->shortId != nullptr) record->shortId->Release(record->shortId);
  if (record->fullId != nullptr) record->fullId->Release(record->fullId);
  record->shortId = NewStringFace(command.shortId);
  record->fullId = NewStringFace(command.fullId);
  record->notification = command.notification;
  record->parameter = command.parameter;
  return 0;
}
void EntryQueueCommand(QVTWindowInterface* self, const QVTChar16* path, int32_t notification, int32_t parameter) {
  if (auto* root = Owner(self)->GetWindowInterface()) root->QueueCommand(path != nullptr ? path : u"", notification, parameter);
}
void EntryCallMouseMove(QVTWindowInterface* self) {
  if (auto* root = Owner(self)->GetWindowInterface()) root->UpdateMouseHover();
}
// Holds taken here are not counted in scriptLocks, so closing the display does not give them back.
// The plug-in has to unlock before anyone closes the display, or the closing thread may wait for a
// display thread that is stuck on the lock.
int32_t EntryLock(QVTWindowInterface* self, int32_t milliseconds) {
  return Owner(self)->LockInterface(uint32_t(milliseconds));
}
void EntryUnlock(QVTWindowInterface* self) { Owner(self)->UnlockInterface(); }
int32_t EntrySyncTimePaint(QVTWindowInterface* self, int32_t milliseconds) {
  auto* root = Owner(self)->GetWindowInterface();
  return root != nullptr ? root->WaitPaintTick(uint32_t(milliseconds)) : 1;
}
void EntryAsyncTimePaint(QVTWindowInterface* self) {
  if (auto* root = Owner(self)->GetWindowInterface()) root->ReleasePaint();
}
void EntryShowCursor(QVTWindowInterface* self, int32_t flag) { Owner(self)->SetCursorShown(flag != 0); }
int32_t EntryIsShowCursor(QVTWindowInterface* self) { return Owner(self)->IsCursorShown() ? 1 : 0; }
// The argument is passed on as a bare number. When it is a pointer and the call is posted, what it
// points to must live until the display thread has run the function.
int32_t EntryRunOnDisplayThread(QVTWindowInterface* self, QVTDisplayThreadFunction function, intptr_t argument,
                                intptr_t* result, int32_t post) {
  return Owner(self)->RunOnDisplayThread(function, argument, result, post != 0);
}

// Plug-ins call these entries by position, so the order is a binary contract. Moving an entry
// between others of the same signature compiles without complaint and breaks them.
constexpr QVTWindowInterface kWindowTable = {
    EntryWindowHandle,    EntryCreateDisplay,     EntryCloseDisplay,      EntryGetOptionalFuncFlag,
    EntrySetOptionalFuncFlag, EntryChangeCooperationLevel, EntryChangeDisplaySize, EntryGetDisplaySize,
    EntryUpdateWindow,    EntryIsWindowActive,    EntryEnableCommandQueue, EntryFlushCommandQueue,
    EntryGetCommand,      EntryQueueCommand,      EntryCallMouseMove,     EntryLock,
    EntryUnlock,          EntrySyncTimePaint,     EntryAsyncTimePaint,    EntryShowCursor,
    EntryIsShowCursor,    EntryRunOnDisplayThread,
};

}  // namespace

UVO_IMPLEMENT_CLASS(QVTWindow, QVTSprite)
UVO_IMPLEMENT_CLASS(QVTWindow::EThread, OYRNThread)
UVO_IMPLEMENT_CLASS(QVTWindow::EInterface, EWindowSpriteInterface)

void RegisterWindowClass() {
  RegisterMethodNames(kMethodSlotWindow, &g_WindowMethodNameTable, kMethodNames);
  RegisterScriptClass(u"Window", ConstructWindow);
}

// The result has to be the address of the QVTWindow itself, because CloseScriptScreenWindow casts
// the untyped pointer straight back to that type.
void* CastScriptWindow(QVTObject* object) { return SafeCast<QVTWindow>(object); }

void CloseScriptScreenWindow(void* window) {
  auto* w = static_cast<QVTWindow*>(window);
  if (w == nullptr) return;
  if (QVTWindow::EInterface* root = w->GetWindowInterface()) {
    // The lock keeps the display thread away from the sprite list while it is emptied. It is given
    // back before CloseDisplayImpl, which waits for that same thread to end and could not finish
    // while it waits for the lock.
    root->Lock(platform::INFINITE);
    // Script sprites belong to the machine: they are only taken off the window.
    w->DeleteBuiltChildren();
    w->RemoveAllSprites();
    root->Unlock();
  }
  w->CloseDisplayImpl();
}

int32_t QVTWindow::GetDisplayCount() { return g_displayCount.load(); }

// ---- the display thread ----

QVTWindow::EThread::EThread() { ready = platform::CreateEvent(true, false); }

QVTWindow::EThread::~EThread() {
  if (ready != nullptr) platform::CloseHandle(ready);
}

// The window is created, served and closed on this one thread, since the system delivers a
// window's messages to the thread that made it. A failed creation returns before ready is set, and
// CreateDisplayImpl then notices the end of the thread instead.
uint32_t QVTWindow::EThread::Run() {
  QVTWindow* w = window;
  EGameWindow* game = w->gameWindow_;
  game->SetInterface(w->interface_);
  if (game->CreateGameWindow(w->caption_.c_str(), uint32_t(w->level_), w->width_, w->height_, w->depth_,
                             w->frequency_, nullptr) != nullptr)
    return 1;
  if (w->icon_ != nullptr) platform::SendMessage(game->GetHandle(), platform::WM_SETICON, 1, platform::LPARAM(w->icon_));
  // Only now may the creating thread go on: the window handle exists and the icon is in place.
  platform::SetEvent(ready);
  // GetMessage gives 0 for the WM_QUIT that CloseDisplayImpl posts and a negative value for an
  // error; the loop ends on both.
  platform::Message message;
  while (platform::GetMessage(&message, nullptr, 0, 0) > 0) ProcessMessage(&message);
  game->CloseGameWindow();
  return 0;
}

// ---- the root ----

namespace {

// The root as the input filter's graphics library sees a sprite root: its window, and the filter it
// feeds after the sprites.
class RootFilterAccess : public EWindowSpriteAccess {
 public:
  explicit RootFilterAccess(EWindowSpriteInterface* root) : root_(root) {}
  EWindow* GetWindow() override { return root_->window; }
  void AttachInputFilter(EInputFilter* filter) override { root_->AttachInputFilter(filter); }

 private:
  // Not owned. The root creates this object and deletes it in its destructor, so the pointer stays
  // valid for as long as the object does.
  EWindowSpriteInterface* root_;
};

// A filter attached to the display in either mode lets go of it.
void DetachDisplayFilter(EWindowInputFilter* filter) {
  // The cast leaves null and filters of other kinds alone.
  if (auto* input = dynamic_cast<EInputFilter*>(filter)) input->DetachFilter();
}

}  // namespace

// The access object is made on the first request and kept, so later callers get the same one.
EWindowSpriteAccess* QVTWindow::EInterface::GetFilterAccess() {
  if (filterAccess_ == nullptr) filterAccess_ = new RootFilterAccess(this);
  return filterAccess_;
}

QVTWindow::EInterface::~EInterface() {
  // The filter is detached first, while the access object it may have been attached through still
  // exists.
  DetachDisplayFilter(GetInputFilter());
  delete filterAccess_;
  // The window is itself a sprite of this root, but its lifetime belongs to the script machine. It
  // is taken off the list so that the root does not keep hold of it while being torn down.
  if (owner != nullptr) RemoveSprite(owner->GetOwnSprite());
  ImageBuffer* image = GetImage();
  if (image != nullptr) {
    // The image is unhooked before its reference is given back. This balances the reference taken
    // in ShareImage; the window's sprite still has its own.
    AttachImage(nullptr);
    ReleaseImageBuffer(image);
  }
}

// The root takes a reference of its own, so the sprite and the root can let go of the buffer
// independently. If no reference can be added, nothing is attached.
void QVTWindow::EInterface::ShareImage(ImageBuffer* image) {
  if (image == nullptr || AddRefImageBuffer(image) != 0) return;
  AttachImage(image);
}

void QVTWindow::EInterface::Flush() {
  if (owner != nullptr) owner->GetOwnSprite()->Flush();
  ClearDirtyRectangles();
}

// Answers true in every case, so the cursor counts as settled here. The arrow is used when no
// sprite under the mouse sets a cursor, and a null cursor hides it while the window's flag is off.
bool QVTWindow::EInterface::OnSetCursor(int32_t x, int32_t y) {
  if (owner != nullptr && owner->IsCursorShown()) {
    if (!ESpriteInterface::OnSetCursor(x, y)) SetCursorName(u"IDC_ARROW");
  } else {
    platform::SetCursor(nullptr);
  }
  return true;
}

int32_t QVTWindow::EInterface::SetCursorName(const char16_t* name) {
  if (owner != nullptr && owner->IsCursorShown()) {
    // The environment's named cursors come first, and a hit ends the search. For other names the
    // arrow is set as a fallback and the base class still gets the name, whose answer is returned.
    QVTEnvironment* environment = owner->GetEnvironment();
    platform::HCURSOR cursor = environment != nullptr && name != nullptr ? environment->GetCursorHandle(name) : nullptr;
    if (cursor != nullptr) {
      platform::SetCursor(cursor);
      return 0;
    }
    if (arrowCursor == nullptr) arrowCursor = platform::LoadCursor(nullptr, platform::IDC_ARROW);
    platform::SetCursor(arrowCursor);
  }
  return ESpriteInterface::SetCursorName(name);
}

platform::LRESULT QVTWindow::EInterface::WindowProc(EWindow* w, uint32_t message, platform::WPARAM wParam,
                                                    platform::LPARAM lParam) {
  switch (message) {
    case platform::WM_CLOSE:
      // The script decides whether to close: the window stays open.
      // Queued whether or not the queue takes widget notifications.
      Lock(platform::INFINITE);
      QueueCommand(u"ID_APP_EXIT", 0, 0);
      Unlock();
      // Returning without the base procedure keeps the system's default handling, which would
      // destroy the window, from running.
      return 0;
    case platform::WM_USER:
      // Dispatching can bring in another WM_USER; the flag keeps that one from starting a second
      // loop inside the first. The count in wParam is an upper limit: with 3 asked for and 2
      // messages waiting, the loop ends after 2.
      if (!pumping) {
        pumping = true;
        platform::Message m;
        for (uintptr_t i = 0; i < uintptr_t(wParam) && platform::PeekMessage(&m, nullptr, 0, 0, platform::PM_REMOVE);
             ++i) {
          platform::TranslateMessage(&m);
          platform::DispatchMessage(&m);
        }
        pumping = false;
      }
      break;
    case kRunMessage: {
      // This is the receiving end of RunOnDisplayThread, with the function in wParam and its
      // argument in lParam. The returned value reaches a sender through SendMessage and is lost
      // for a posted call.
      auto function = reinterpret_cast<QVTDisplayThreadFunction>(wParam);
      return function != nullptr ? platform::LRESULT(function(intptr_t(lParam))) : 0;
    }
    default:
      break;
  }
  return EWindowSpriteInterface::WindowProc(w, message, wParam, lParam);
}

// ---- the Window ----

QVTWindow::QVTWindow() {
  SetFlags(GetFlags() | ESpriteInterface::kTabStop);
  // The thread object is a member used again for each display, so this link is made once and
  // stays.
  thread_.window = this;
}

QVTWindow::~QVTWindow() {
  // A filter still waiting for a display keeps a link to this window and has to drop it before the
  // window is gone.
  if (pendingFilter_ != nullptr) pendingFilter_->ForgetParking();
  CloseDisplayImpl();
  if (table_ != nullptr) {
    // The block holds only plain pointers, so its memory can be freed without running a
    // destructor. Table pointers held by plug-ins end here.
    GlobalFree(table_);
    table_ = nullptr;
  }
}

void QVTWindow::SetMachine(QVTContext* ctx) {
  machine_ = ctx;
  environment_ = ctx != nullptr ? ctx->environment : nullptr;
}

EGameWindow* QVTWindow::CreateGameWindow() { return new EGameWindow(nullptr); }

QVTWindow::EInterface* QVTWindow::CreateInterface() { return new EInterface; }

int32_t QVTWindow::CreateDisplayImpl(const char* caption, int32_t level, int32_t width, int32_t height,
                                     int32_t depth, int32_t frequency, platform::HICON icon) {
  // CloseDisplayImpl clears both members, so they are kept in locals and put back for the new
  // display.
  QVTContext* machine = machine_;
  QVTEnvironment* environment = environment_;
  CloseDisplayImpl();
  machine_ = machine;
  environment_ = environment;
  caption_ = caption != nullptr ? caption : "";
  level_ = level;
  width_ = width;
  height_ = height;
  depth_ = depth;
  frequency_ = frequency;
  icon_ = icon;
  gameWindow_ = CreateGameWindow();
  interface_ = CreateInterface();
  // A failure from here on leaves what was already built in place. The next close, creation or
  // destruction of the window clears it away.
  if (gameWindow_ == nullptr || interface_ == nullptr) return 1;
  gameWindow_->SetInterface(interface_);
  g_displayCount.fetch_add(1);
  interface_->owner = this;
  // No game window is larger: a size beyond it (from a script, a plug-in or a saved game) makes no image.
  if (width > EGameWindow::kLargestDisplaySize || height > EGameWindow::kLargestDisplaySize) return 1;
  // One buffer serves both sides: it is the image of the window's own sprite and, through
  // ShareImage, that of the root.
  ImageBuffer* image = EAnimationSprite::CreateImage(1, width, height, 32, IMAGE_DIB);
  if (image == nullptr) return 1;
  FlipImageBuffer(image);
  interface_->AddSprite(0, this);
  Show(true);
  interface_->ShareImage(image);
  if (QVTInputFilter* filter = pendingFilter_) {
    // The field is cleared before attaching, so the filter no longer counts as waiting and the
    // destructor will not tell it to forget this window.
    pendingFilter_ = nullptr;
    filter->AttachToDisplay(this);
  }
  // The event is manual-reset and may still be set from an earlier display. Without the reset the
  // wait below would end before the new window exists.
  platform::ResetEvent(thread_.ready);
  if (thread_.Create(0, 0) != 0) return 1;
  // Waiting on the thread as well as the event avoids hanging when Run gives up early: the ended
  // thread then satisfies the wait at index 1 and the result is 1. If both are signalled, the
  // lower index, ready, wins.
  const platform::Handle waits[2] = {thread_.ready, thread_.thread};
  return platform::WaitForMultipleObjects(2, waits, false, platform::INFINITE) == platform::WAIT_OBJECT_0 ? 0 : 1;
}

// Takes down the display and resets all of its settings except the caption; it may be called
// without a display. It must not run on the display thread, which would wait for its own end. The
// caller should be the thread that holds the script locks, as those are given back here.
void QVTWindow::CloseDisplayImpl() {
  if (gameWindow_ != nullptr) {
    if (thread_.thread != nullptr) {
      // The display thread may wait for this thread's holds of its lock.
      if (interface_ != nullptr) {
        while (interface_->scriptLocks.load() > 0) ScriptUnlock();
      }
      // WM_QUIT goes to the thread and not to the window, which lets the loop in Run finish and
      // close the window on the thread that created it.
      platform::PostThreadMessage(thread_.threadId, platform::WM_QUIT, 0, 0);
      // Nothing the thread can reach is freed before it has ended.
      if (platform::WaitForSingleObject(thread_.thread, kCloseWait) == platform::WAIT_TIMEOUT) {
        platform::OutputDebugString("QVTWindow: the display thread has not ended yet; waiting on\n");
        platform::WaitForSingleObject(thread_.thread, platform::INFINITE);
      }
      thread_.CloseHandles();
    }
  }
  if (interface_ != nullptr) {
    g_displayCount.fetch_sub(1);
    DetachDisplayFilter(interface_->GetInputFilter());
  }
  // A filter can sit on the root or on the game window, so both places are checked before either
  // object is deleted.
  if (gameWindow_ != nullptr) DetachDisplayFilter(gameWindow_->GetInputFilter());
  // The game window has been given a pointer to the root, so it goes first and the root after it.
  delete gameWindow_;
  gameWindow_ = nullptr;
  delete interface_;
  interface_ = nullptr;
  machine_ = nullptr;
  environment_ = nullptr;
  level_ = width_ = height_ = depth_ = frequency_ = 0;
  icon_ = nullptr;
  showCursor_ = false;
  // The root has already given back its reference in its destructor; this drops the sprite's side
  // of the shared image.
  DeleteImage();
}

int32_t QVTWindow::RunOnDisplayThread(QVTDisplayThreadFunction function, intptr_t argument, intptr_t* result,
                                      bool post) {
  if (gameWindow_ == nullptr || function == nullptr) return 1;
  // On the display thread itself the function runs at once, even when posting was asked for, and
  // its real answer is stored.
  if (thread_.threadId != 0 && platform::GetCurrentThreadId() == thread_.threadId) {
    const intptr_t answer = function(argument);
    if (result != nullptr) *result = answer;
    return 0;
  }
  platform::HWND handle = gameWindow_->GetHandle();
  if (post) {
    if (!platform::PostMessage(handle, kRunMessage, platform::WPARAM(function), platform::LPARAM(argument))) return 1;
    // The function has not run yet at this point, so 0 stands in for its answer.
    if (result != nullptr) *result = 0;
    return 0;
  }
  // Blocks until the display thread has run the function. A caller that holds the display lock can
  // wait forever if the display thread needs that lock first.
  const intptr_t answer =
      intptr_t(platform::SendMessage(handle, kRunMessage, platform::WPARAM(function), platform::LPARAM(argument)));
  if (result != nullptr) *result = answer;
  return 0;
}

// Without a display there is nothing to guard, so locking succeeds with 0, while unlocking reports
// 1.
int32_t QVTWindow::LockInterface(uint32_t milliseconds) {
  return interface_ != nullptr ? interface_->Lock(milliseconds) : 0;
}

int32_t QVTWindow::UnlockInterface() { return interface_ != nullptr ? interface_->Unlock() : 1; }

int32_t QVTWindow::ScriptLock(QVTContext* ctx, int32_t milliseconds) {
  EInterface* root = interface_;
  if (root == nullptr) return 0;
  // The hold is counted before the lock is obtained and taken back on failure, so the count covers
  // a held lock from its first moment. UpdateWindow and CloseDisplayImpl rely on it.
  root->scriptLocks.fetch_add(1);
  int32_t answer;
  if (uint32_t(milliseconds) < 1000) {
    answer = root->Lock(uint32_t(milliseconds));
  } else {
    const uint32_t start = platform::GetTickCount();
    answer = root->Lock(kLockSlice);
    while (answer != 0) {
      const uint32_t elapsed = platform::GetTickCount() - start;
      if (!Running(ctx) || (milliseconds != -1 && elapsed > uint32_t(milliseconds))) break;
      // With a timeout of 1500 and 1450 ms gone, the last slice is 50 ms; at exactly 1500 one more
      // try is made without waiting. For -1 this value is not used and full slices go on while the
      // script runs.
      const uint32_t left = uint32_t(milliseconds) - elapsed;
      answer = root->Lock(milliseconds == -1 ? kLockSlice : (left < kLockSlice ? left : kLockSlice));
    }
  }
  if (answer != 0) root->scriptLocks.fetch_sub(1);
  return answer;
}

int32_t QVTWindow::ScriptUnlock() {
  EInterface* root = interface_;
  if (root == nullptr) return 1;
  // The count stops at 0 for an unlock without a matching lock, because a negative count would
  // read as a hold in UpdateWindow.
  if (root->scriptLocks.load() > 0) root->scriptLocks.fetch_sub(1);
  return root->Unlock();
}

// ---- object operations ----

const char16_t* QVTWindow::GetTypeName() const { return u"Window"; }

QVTObject* QVTWindow::CastByTypeName(const char16_t* typeName) {
  if (typeName != nullptr && std::u16string_view(typeName) == u"Window") return this;
  return QVTSprite::CastByTypeName(typeName);
}

// A display cannot be shared or copied, so the duplicate is a new Window with nothing open and
// none of the settings.
QVTObject* QVTWindow::Duplicate() { return new QVTWindow; }


const char* QVTWindow::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  // Own names win over Sprite names. With 20 own methods, the Sprite's method 3 is seen by scripts
  // as 23, and CallMemberFunction turns 23 back into 3.
  return LookupOwnFirst(g_WindowMethodNameTable, kOwnMethodCount, index, name,
                        [&](int32_t* i) { return QVTSprite::GetMemberFunctionIndex(ctx, i, name); });
}

const char* QVTWindow::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  const ScriptMethodRoute route = RouteOwnFirst(index, kOwnMethodCount);
  if (route.kind == ScriptMethodRoute::kInvalid) return kInvalidMethodText;
  if (route.kind == ScriptMethodRoute::kBase) return QVTSprite::CallMemberFunction(ctx, route.index, arguments);
  return kMethods[route.index](this, ctx, arguments);
}

// The window's part follows the Sprite's block: the caption length, the caption bytes without a
// terminator, then six 32-bit fields. A closed display is saved with width and height 0, which
// CommitAllReference takes as a sign to open none.
const char* QVTWindow::Save(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = QVTSprite::Save(stream, ctx)) return e;
  uint8_t word[4];
  PutU32(word, uint32_t(caption_.size()));
  if (stream->Write(word, 4) != 4) return kSaveFailedText;
  if (!caption_.empty() && stream->Write(caption_.data(), uint32_t(caption_.size())) != caption_.size())
    return kSaveFailedText;
  uint8_t fields[24];
  PutU32(fields, uint32_t(level_));
  PutU32(fields + 4, uint32_t(width_));
  PutU32(fields + 8, uint32_t(height_));
  PutU32(fields + 12, uint32_t(depth_));
  PutU32(fields + 16, uint32_t(frequency_));
  PutU32(fields + 20, showCursor_ ? 1 : 0);
  if (stream->Write(fields, sizeof fields) != sizeof fields) return kSaveFailedText;
  return nullptr;
}

const char* QVTWindow::Load(UVOFileObject* stream, QVTContext* ctx) {
  // Closing comes first because it resets the very fields that are about to be read.
  CloseDisplayImpl();
  restored_ = Settings{};
  if (const char* e = QVTSprite::Load(stream, ctx)) return e;
  uint8_t word[4];
  if (stream->Read(word, 4) != 4) return kLoadFailedText;
  const uint32_t length = ReadU32(word);
  // The caption's length is outside data: no more than the bytes left, and no more than a caption holds.
  const int64_t left = int64_t(stream->GetLargeLength()) - int64_t(stream->GetLargePointer());
  if (length > kMaxSavedCaption || int64_t(length) > left) return kLoadFailedText;
  std::string caption(length, '\0');
  if (length != 0 && stream->Read(caption.data(), length) != length) return kLoadFailedText;
  uint8_t fields[24];
  if (stream->Read(fields, sizeof fields) != sizeof fields) return kLoadFailedText;
  // The settings are kept aside until every read has succeeded. After a failed load restored_ is
  // still empty, so a later commit opens no display.
  restored_.level = int32_t(ReadU32(fields));
  restored_.width = int32_t(ReadU32(fields + 4));
  restored_.height = int32_t(ReadU32(fields + 8));
  restored_.depth = int32_t(ReadU32(fields + 12));
  restored_.frequency = int32_t(ReadU32(fields + 16));
  caption_ = caption;
  showCursor_ = ReadU32(fields + 20) != 0;
  return nullptr;
}

const char* QVTWindow::CommitAllReference(QVTContext* ctx) {
  if (const char* e = QVTSprite::CommitAllReference(ctx)) return e;
  // The settings are taken out and cleared before use, so another commit does not open the display
  // a second time.
  const Settings settings = restored_;
  restored_ = Settings{};
  if (settings.width == 0 || settings.height == 0) return nullptr;
  // CreateDisplayImpl closes first, and that switches the cursor flag off, so the loaded values
  // are held here and put back at the end.
  const std::string caption = caption_;
  const bool show = showCursor_;
  SetMachine(ctx);
  if (CreateDisplayImpl(caption.c_str(), settings.level, settings.width, settings.height, settings.depth,
                        settings.frequency, EnvironmentIcon(environment_)) != 0)
    CloseDisplayImpl();
  // This runs after a failed creation as well. Such a failure is not reported, so the game goes on
  // loading with the display closed.
  caption_ = caption;
  showCursor_ = show;
  return nullptr;
}

// Writes the size alone, such as 640x480, without a terminator, and nothing while no display is
// open.
int32_t QVTWindow::DumpObject(EStreamBuffer* out, int32_t, QVTContext*) {
  if (gameWindow_ == nullptr) return 0;
  const std::string text = std::to_string(width_) + "x" + std::to_string(height_);
  out->Write(text.data(), uint32_t(text.size()));
  return 0;
}

void* QVTWindow::GetInterface(const char16_t* name) {
  if (name != nullptr && std::u16string_view(name) == u"QVT_WINDOW_INTERFACE") {
    // The table is built on the first request and the same pointer is given out afterwards. It
    // belongs to the window, so the receiver must not free it or use it once the window is
    // deleted.
    if (table_ == nullptr) {
      void* memory = GlobalAllocate(sizeof(QVTWindowInterfaceBlock));
      if (memory == nullptr) return nullptr;
      table_ = new (memory) QVTWindowInterfaceBlock{this, kWindowTable};
    }
    return &table_->table;
  }
  return QVTSprite::GetInterface(name);
}
