/*
 * Gives scripts and plugins one input filter object. Script calls arrive through
 * CallMemberFunction and the kMethods table, plugin calls through the function table from
 * GetInterface, and both end in the same QVTInputFilter members. Opening stores an attach mode,
 * then attaches to the window's display or parks the filter on a window that has none yet.
 * Settings travel as description text through WriteSettings and ReadSettings for copying, moving
 * and saving, and filter files are read the same way. After a load, CommitAllReference does the
 * attaching, once refWindow has been committed.
 */
#include "script/runtime/InputFilter.h"

#include <string>
#include <string_view>

#include "base/Description.h"
#include "base/DescriptionStream.h"
#include "base/FileObject.h"
#include "base/GlobalAllocator.h"
#include "halvet/plugin.h"
#include "script/machine/PluginFaces.h"
#include "base/MemoryFile.h"
#include "base/RawFile.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "platform/Clock.h"
#include "platform/Window.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Hash.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/Window.h"

namespace {

const char kUnknownMethodText[] = QVT_UNDEFINED_MEMBER_TEXT("InputFilter");
const char kInvalidMethodText[] = "InputFilter の定義されていないメンバ関数を呼び出そうとしました。";
const char kNoSourceText[] = "InputFilter へ代入するオブジェクトが存在しません。";
const char kUnaryText[] = "InputFilter への単項演算子は定義されていません。";
const char kBinaryText[] = "InputFilter への二項演算子は定義されていません。";
const char kCompareText[] = "InputFilter への比較演算子は定義されていません。";
const char kMemberText[] = "InputFilter への定義されていないメンバ変数への参照です。";
const char kNoStructureText[] = "引数に構造体への参照が指定されていません。";
const char kNoWindowText[] = "Window オブジェクトが見つかりません。";
const char kNoMemoryText[] = "メモリが不足しています。";
const char kLoadFailedText[] = "InputFilter 情報の読み込みに失敗しました。";
const char kSaveFailedText[] = "InputFilter 情報の保存に失敗しました。";

// Read and share read.
constexpr uint32_t kReadShared = 18;
// Longest single wait, in milliseconds, inside the long wait of MethodGetInputEvent; the machine's
// state is looked at between slices.
constexpr uint32_t kEventSlice = 10;

// The position of a name is the index that CallMemberFunction uses in kMethods, so both lists must
// keep the same order. The closing null ends the list and is left out of the count in the
// static_assert below.
const char16_t* const kMethodNames[] = {
    u"LoadInputFilter",    u"DeleteInputFilter",   u"OpenFilter",         u"CloseFilter",
    u"GetInputEvent",      u"FlushInputQueue",     u"GetCapturedJoyStick", u"GetStickPosition",
    u"IsJoyButtonPushing", u"GetJoyButtonPushed",  u"FlushJoyButtonPushed", u"GetCursorPos",
    u"MoveCursorPos",      nullptr,
};
QVTStrTagArray* g_InputFilterMethodNameTable = nullptr;

QVTInputFilter* Self(QVTObject* self) { return static_cast<QVTInputFilter*>(self); }

// Lowest byte first, whatever the byte order of the processor: 2C 01 00 00 gives 300. PutU32
// writes the same form.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Argument 1 as a Hash or structure, or null.
QVTHash* RecordArgument(QVTElementArray* arguments) {
  return SafeCast<QVTHash>(GetResolvedArgument(arguments, 1));
}

const char* MethodLoadInputFilter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  // The count includes element 0 of the array, so 2, 2 means exactly one script argument, found at
  // index 1. The other handlers count the same way. A handler returns an error text, or null when
  // its result was pushed.
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 2)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, u"")) return e;
  return PushIntegerResult(ctx, Self(self)->ReadFilterFile(name.GetLength() != 0 ? name.GetBuffer() : u"", ctx));
}

const char* MethodDeleteInputFilter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  Self(self)->DeleteFilter();
  return PushIntegerResult(ctx, 0);
}

const char* MethodOpenFilter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t mode = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&mode, arguments, 1, 0)) return e;
  QVTWindow* window = nullptr;
  // A window given by the script wins; without one the global variable "screen" is resolved. An
  // argument that is given but is no Window does not fall back to the screen and ends in the error
  // below.
  if (arguments->GetSize() > 2) {
    window = SafeCast<QVTWindow>(QVTContext::GetObjectArgument(arguments, 2, u"Window"));
  } else if (ctx->image != nullptr) {
    QVTObject* screen = ctx->image->GetGlobalVariable(u"screen");
    if (screen != nullptr) window = SafeCast<QVTWindow>(ResolveReference(screen));
  }
  if (window == nullptr) return kNoWindowText;
  Self(self)->OpenOn(window, mode);
  return PushIntegerResult(ctx, 0);
}

const char* MethodCloseFilter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  Self(self)->CloseFilter(ctx);
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetInputEvent(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 3)) return e;
  QVTHash* record = RecordArgument(arguments);
  if (record == nullptr) return kNoStructureText;
  int32_t timeout = -1;
  if (const char* e = QVTContext::GetIntegerArgument(&timeout, arguments, 2, -1)) return e;
  InputEvent event;
  int32_t answer = 4;
  // The cast sends negative timeouts to the long wait: -1 becomes 4294967295, which is not below
  // 1000. Short waits are made in one call. In the loop the elapsed ticks can never exceed
  // 4294967295, so -1 waits until an event comes or the machine stops running, while 1500 gives up
  // on the first slice that ends after more than 1500 ms. The unsigned subtraction stays right
  // when the tick counter wraps. If the loop body never runs, the answer stays 4.
  if (uint32_t(timeout) < 1000) {
    answer = Self(self)->GetInputEvent(&event, uint32_t(timeout), false);
  } else {
    // A stopped machine takes no event: nothing happened, so nothing is reported.
    const uint32_t start = platform::GetTickCount();
    while (ctx->GetState() == qvtStateRunning) {
      answer = Self(self)->GetInputEvent(&event, kEventSlice, false);
      if (answer == 0 || platform::GetTickCount() - start > uint32_t(timeout)) break;
    }
  }
  // The record is filled for answer 0 alone; with another answer its members keep what the script
  // had in them.
  if (answer == 0) {
    if (record->SetIntegerMember(u"idType", event.device) != nullptr ||
        record->SetIntegerMember(u"iDevNum", event.number) != nullptr ||
        record->SetIntegerMember(u"iKeyNum", event.key) != nullptr)
      return kNoMemoryText;
  }
  return PushIntegerResult(ctx, answer);
}

const char* MethodFlushInputQueue(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 2)) return e;
  int32_t limit = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&limit, arguments, 1, 0)) return e;
  Self(self)->FlushInputQueue(limit);
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetCapturedJoyStick(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  return PushIntegerResult(ctx, int32_t(Self(self)->GetCapturedJoysticks()));
}

const char* MethodGetStickPosition(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTHash* record = RecordArgument(arguments);
  if (record == nullptr) return kNoStructureText;
  int32_t number = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&number, arguments, 2, 0)) return e;
  // Zeros are set first so that the record gets defined numbers even if the call below leaves a
  // value unwritten.
  float x = 0, y = 0, z = 0;
  Self(self)->GetStickPosition(&x, &y, &z, number);
  if (record->SetRealMember(u"x", x) != nullptr || record->SetRealMember(u"y", y) != nullptr ||
      record->SetRealMember(u"z", z) != nullptr)
    return kNoMemoryText;
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsJoyButtonPushing(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t number = 0, key = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&number, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&key, arguments, 2, 0)) return e;
  // Scripts give the joystick number first and the key second, while the member takes the key
  // first. Both are int32_t, so the compiler would not notice a swap.
  return PushBooleanResult(ctx, Self(self)->IsJoyButtonPushing(key, number));
}

const char* MethodGetJoyButtonPushed(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t number = 0, key = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&number, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&key, arguments, 2, 0)) return e;
  return PushIntegerResult(ctx, int32_t(Self(self)->GetJoyButtonPushed(key, number)));
}

const char* MethodFlushJoyButtonPushed(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  int32_t number = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&number, arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->FlushJoyButtonPushed(number));
}

// Null when no window is bound, or when the bound one has no game window or handle. The cursor
// functions then skip the conversion and work in screen coordinates.
platform::HWND FilterWindowHandle(QVTInputFilter* filter) {
  QVTWindow* window = filter->GetFilterWindow();
  EGameWindow* game = window != nullptr ? window->GetGameWindow() : nullptr;
  return game != nullptr ? game->GetHandle() : nullptr;
}

const char* MethodGetCursorPos(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 1)) return e;
  platform::POINT point{0, 0};
  platform::GetCursorPos(&point);
  if (platform::HWND handle = FilterWindowHandle(Self(self))) platform::ScreenToClient(handle, &point);
  auto* result = new QVTStructure(u"Point");
  if (result == nullptr) return kNoMemoryText;
  if (result->SetIntegerMember(u"x", point.x) != nullptr || result->SetIntegerMember(u"y", point.y) != nullptr) {
    // The structure has not been pushed yet, so nothing else would release it on this path.
    ctx->DeleteObject(result);
    return kNoMemoryText;
  }
  return ctx->PushObject(result);
}

const char* MethodMoveCursorPos(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 3)) return e;
  int32_t x = 0, y = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
  platform::POINT point{x, y};
  // Scripts give client coordinates of the filter's window, but SetCursorPos takes screen
  // coordinates. With the client area at 100, 50 on the screen, 10, 20 becomes 110, 70.
  if (platform::HWND handle = FilterWindowHandle(Self(self))) platform::ClientToScreen(handle, &point);
  platform::SetCursorPos(point.x, point.y);
  return PushIntegerResult(ctx, 0);
}

const ScriptMethodHandler kMethods[] = {
    MethodLoadInputFilter,    MethodDeleteInputFilter, MethodOpenFilter,         MethodCloseFilter,
    MethodGetInputEvent,      MethodFlushInputQueue,   MethodGetCapturedJoyStick, MethodGetStickPosition,
    MethodIsJoyButtonPushing, MethodGetJoyButtonPushed, MethodFlushJoyButtonPushed, MethodGetCursorPos,
    MethodMoveCursorPos,
};
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == QVTInputFilter::kMethodCount, "one handler per name");
static_assert(sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1 == QVTInputFilter::kMethodCount, "one name each");

QVTObject* ConstructInputFilter(QVTContext*) { return new QVTInputFilter; }

}  // namespace

// Memory behind the interface that plugins receive. They hold a pointer to the table member, and
// the owner pointer directly before it leads back to the object, so no field may come between the
// two.
struct QVTInputFilterInterfaceBlock {
  QVTInputFilter* owner;
  QVTInputFilterInterface table;
};
static_assert(offsetof(QVTInputFilterInterfaceBlock, table) == sizeof(void*), "owner right before the table");

namespace {

// Reads the pointer stored just before the table. It is valid only for a table inside a
// QVTInputFilterInterfaceBlock, so kInputFilterTable itself must never be passed as self.
QVTInputFilter* Owner(QVTInputFilterInterface* table) { return reinterpret_cast<QVTInputFilter* const*>(table)[-1]; }

int32_t EntryLoadInputFilter(QVTInputFilterInterface* self, const QVTChar16* name, QVTContextInterface* machine) {
  return Owner(self)->ReadFilterFile(name != nullptr ? name : u"", machine != nullptr ? MachineOfFace(machine) : nullptr);
}
int32_t EntryDeleteInputFilter(QVTInputFilterInterface* self) {
  Owner(self)->DeleteFilter();
  return 0;
}
int32_t EntryOpenFilter(QVTInputFilterInterface* self, int32_t mode, QVTObjectInterface* window) {
  // A null pointer or an object that is not a Window answers 1, with the filter's present
  // attachment left as it is.
  QVTWindow* target = window != nullptr ? SafeCast<QVTWindow>(ObjectOfTable(window)) : nullptr;
  if (target == nullptr) return 1;
  // With bind false, refWindow is not set. GetFilterWindow, and with it the cursor entries, goes
  // on answering from whatever refWindow held before.
  return Owner(self)->OpenOn(target, mode, false);
}
int32_t EntryCloseFilter(QVTInputFilterInterface* self) { return Owner(self)->CloseAttachment(); }
int32_t EntryGetInputEvent(QVTInputFilterInterface* self, int32_t* out, int32_t milliseconds) {
  InputEvent event;
  // One call with the plugin's timeout, without the slices and state checks of the script method.
  // Each nonzero answer is reported as 4, and out is written only on success, as device, number
  // and key.
  if (out == nullptr || Owner(self)->GetInputEvent(&event, uint32_t(milliseconds), true) != 0) return 4;
  out[0] = event.device;
  out[1] = event.number;
  out[2] = event.key;
  return 0;
}
int32_t EntryFlushInputQueue(QVTInputFilterInterface* self, int32_t limit) {
  Owner(self)->FlushInputQueue(limit);
  return 0;
}
int32_t EntryGetCapturedJoyStick(QVTInputFilterInterface* self) { return int32_t(Owner(self)->GetCapturedJoysticks()); }
int32_t EntryGetStickPosition(QVTInputFilterInterface* self, float* position, int32_t number) {
  float x = 0, y = 0, z = 0;
  Owner(self)->GetStickPosition(&x, &y, &z, number);
  if (position != nullptr) {
    position[0] = x;
    position[1] = y;
    position[2] = z;
  }
  return 0;
}
int32_t EntryIsJoyButtonPushing(QVTInputFilterInterface* self, int32_t number, int32_t key) {
  // The same change of order as in the script handler: number, key from outside becomes key,
  // number.
  return Owner(self)->IsJoyButtonPushing(key, number) ? 1 : 0;
}
int32_t EntryGetJoyButtonPushed(QVTInputFilterInterface* self, int32_t number, int32_t key) {
  return int32_t(Owner(self)->GetJoyButtonPushed(key, number));
}
int32_t EntryFlushJoyButtonPushed(QVTInputFilterInterface* self, int32_t number) {
  return Owner(self)->FlushJoyButtonPushed(number);
}
void EntryGetCursorPos(QVTInputFilterInterface* self, int32_t* point) {
  if (point == nullptr) return;
  platform::POINT p{0, 0};
  platform::GetCursorPos(&p);
  if (platform::HWND handle = FilterWindowHandle(Owner(self))) platform::ScreenToClient(handle, &p);
  point[0] = p.x;
  point[1] = p.y;
}
int32_t EntryMoveCursorPos(QVTInputFilterInterface* self, int32_t x, int32_t y) {
  platform::POINT p{x, y};
  if (platform::HWND handle = FilterWindowHandle(Owner(self))) platform::ClientToScreen(handle, &p);
  return platform::SetCursorPos(p.x, p.y) ? 1 : 0;
}

// This constant is the pattern that GetInterface copies into each object's block. Plugins call by
// position, so the order of the entries must match the fields of QVTInputFilterInterface.
constexpr QVTInputFilterInterface kInputFilterTable = {
    EntryLoadInputFilter,   EntryDeleteInputFilter, EntryOpenFilter,         EntryCloseFilter,
    EntryGetInputEvent,     EntryFlushInputQueue,   EntryGetCapturedJoyStick, EntryGetStickPosition,
    EntryIsJoyButtonPushing, EntryGetJoyButtonPushed, EntryFlushJoyButtonPushed, EntryGetCursorPos,
    EntryMoveCursorPos,
};

// Folds a to z alone, by subtracting 32 ("q", 113, becomes "Q", 81); other characters must match
// exactly. Strings of different length differ at the shorter one's terminator, so neither is read
// past its end.
bool SameAsciiNoCase(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace

UVO_IMPLEMENT_CLASS2(QVTInputFilter, QVTObject, EInputFilter)

void RegisterInputFilterClass() {
  RegisterMethodNames(kMethodSlotInputFilter, &g_InputFilterMethodNameTable, kMethodNames);
  RegisterScriptClass(u"InputFilter", ConstructInputFilter);
}

QVTInputFilter::~QVTInputFilter() {
  if (table_ != nullptr) {
    // The block was built with placement new in memory from GlobalAllocate, so it goes back
    // through GlobalFree and not delete. Table pointers handed out earlier end with the object.
    GlobalFree(table_);
    table_ = nullptr;
  }
  // Without this a window could keep a pending pointer to a destroyed filter.
  Unpark();
  DetachFilter();
}

void QVTInputFilter::Unpark() {
  // The slot is cleared only while it still names this filter. If another filter has since been
  // parked on the window, its entry must stay.
  if (parkedAt_ != nullptr && parkedAt_->GetPendingInputFilter() == this) parkedAt_->SetPendingInputFilter(nullptr);
  parkedAt_ = nullptr;
}

QVTWindow* QVTInputFilter::GetFilterWindow() { return SafeCast<QVTWindow>(ResolveReference(&refWindow)); }

const char16_t* QVTInputFilter::GetTypeName() const { return u"InputFilter"; }

bool QVTInputFilter::WriteSettings(std::string* bytes) {
  EDescription document;
  if (WriteDescription(&document) != 0) return false;
  EMemoryFile file;
  // The children are written one after another, without the outer document, which serves as a mere
  // container. ReadSettings parses them back into a fresh document.
  for (uint32_t i = 0; i < document.GetChildCount(); ++i)
    if (document.GetChildAt(i)->WriteDescription(&file, 0, 0, 0) != 0) return false;
  bytes->assign(file.GetLength(), '\0');
  // Writing left the position at the end, so it must go back to the start before the bytes are
  // read out. An empty document counts as success.
  file.Seek(0, UVOFileObject::seekBegin);
  return bytes->empty() || file.Read(bytes->data(), uint32_t(bytes->size())) == bytes->size();
}

// Reverses WriteSettings: the bytes go into a memory file, are loaded as ANSI text, parsed, and
// applied by ReadDescription. The filter's settings are not touched before that last step, so a
// failure in an earlier one returns 1 and keeps them. Zero is success.
int32_t QVTInputFilter::ReadSettings(const char* bytes, uint32_t count) {
  EMemoryFile file;
  if (count != 0 && file.Write(bytes, count) != count) return 1;
  file.Seek(0, UVOFileObject::seekBegin);
  EDescriptionStream stream;
  if (stream.LoadAnsiTextFile(&file) != 0) return 1;
  EDescription document;
  if (document.ParseDescription(stream, 0) != 0) return 1;
  return ReadDescription(&document);
}

QVTObject* QVTInputFilter::Duplicate() {
  auto* copy = new QVTInputFilter;
  std::string bytes;
  if (copy != nullptr && WriteSettings(&bytes)) {
    copy->ReadSettings(bytes.data(), uint32_t(bytes.size()));
    // The queue limit is carried over on its own, as Save and Load do. The window reference and
    // the attach mode are not handed to the copy.
    copy->FlushInputQueue(GetQueueLimit());
  }
  return copy;
}

const char* QVTInputFilter::Move(QVTContext* ctx, QVTObject* source) {
  // The source may be a reference, so the filter behind it is resolved first. Its settings are
  // copied, while this object keeps its own window, attach mode and queue limit.
  auto* from = SafeCast<QVTInputFilter>(ResolveReference(source));
  if (from == nullptr) return kNoSourceText;
  if (from != this) {
    std::string bytes;
    if (from->WriteSettings(&bytes)) ReadSettings(bytes.data(), uint32_t(bytes.size()));
  }
  // Handing an object over to itself changes nothing; another is consumed.
  if (source != this && ResolveReference(source) != this) ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTInputFilter::UnaryOperate(QVTContext*, int32_t) { return kUnaryText; }
const char* QVTInputFilter::Operate(QVTContext*, int32_t, QVTObject*) { return kBinaryText; }
const char* QVTInputFilter::Compare(QVTContext*, int32_t*, int32_t, QVTObject*) { return kCompareText; }
const char* QVTInputFilter::GetElementIndex(int32_t*, QVTObject*) { return kMemberText; }
QVTObject* QVTInputFilter::GetElement(int32_t) { return nullptr; }
QVTObject* QVTInputFilter::SetElement(int32_t, QVTObject* object) { return nullptr; }

const char* QVTInputFilter::GetMemberFunctionIndex(QVTContext*, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_InputFilterMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTInputFilter::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  // The route is checked before kMethods is indexed, so an index that is not one of this class's
  // own methods ends in the error text.
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

void QVTInputFilter::LinkChildren() { refWindow.LinkChildren(); }

void QVTInputFilter::DetachAllReference(QVTContext* ctx) {
  refWindow.DetachAllReference(ctx);
  // nAttachMode is kept on purpose here, unlike in CloseFilter: CommitAllReference needs it to
  // attach again.
  DetachFilter();
}

const char* QVTInputFilter::CommitAllReference(QVTContext* ctx) {
  if (const char* e = refWindow.CommitAllReference(ctx)) return e;
  QVTWindow* window = GetFilterWindow();
  // Load restores the mode without attaching, because the window can be resolved only after
  // refWindow is committed. Mode 0 means not open, and a window without a game window is skipped.
  if (window != nullptr && nAttachMode != 0 && window->GetGameWindow() != nullptr) AttachToDisplay(window);
  return nullptr;
}

// Attaches at once when the window has both a game window and an interface, and otherwise parks.
// Mode 0 is stored as 1 and each other value as 2, which leaves 0 free to mean closed. The mode is
// stored first because AttachToDisplay chooses by it, also when it runs later.
int32_t QVTInputFilter::OpenOn(QVTWindow* window, int32_t mode, bool bind) {
  nAttachMode = mode != 0 ? 2 : 1;
  if (bind) refWindow.SetTarget(window, nullptr);
  Unpark();
  if (window->GetGameWindow() == nullptr || window->GetWindowInterface() == nullptr) {
    // A window holds one pending filter, so the newcomer replaces the earlier one. Clearing that
    // one's parkedAt_ keeps the two pointers in step: a filter points to a window only while the
    // window points back.
    if (QVTInputFilter* other = window->GetPendingInputFilter()) other->parkedAt_ = nullptr;
    window->SetPendingInputFilter(this);
    parkedAt_ = window;
    return 0;
  }
  return AttachToDisplay(window);
}

int32_t QVTInputFilter::AttachToDisplay(QVTWindow* window) {
  parkedAt_ = nullptr;
  QVTWindow::EInterface* root = window->GetWindowInterface();
  if (root == nullptr) return 0;
  // The old attachment goes before a new one is made, so changing the mode or the window does not
  // leave the filter attached twice. With no interface the function has already returned 0, and
  // the old attachment stays.
  DetachFilter();
  if (nAttachMode == 2) return AttachSpriteInterface(root->GetFilterAccess());
  // Mode 1 listens on the game window itself, so a filter already set on the window's root
  // interface is removed first. Mode 2 attaches through that interface and returned above.
  if (root->GetInputFilter() != nullptr) root->AttachInputFilter(nullptr);
  return AttachWindow(window->GetGameWindow());
}

// Ends the script's use fully: the pending slot, the window reference, the attachment and the
// mode. CloseAttachment does the same for plugins but leaves refWindow bound.
void QVTInputFilter::CloseFilter(QVTContext* ctx) {
  Unpark();
  refWindow.SetTarget(nullptr, ctx);
  DetachFilter();
  nAttachMode = 0;
}

UVOFileObject* QVTInputFilter::OpenReadFile(const char16_t* name, QVTContext* ctx) {
  // With a machine, its own file opening finds the name; without one the name is opened directly
  // as a plain file. The caller owns the returned object and must delete it.
  if (ctx != nullptr) return ctx->OpenFile(name, kReadShared);
  auto* file = new ERawFile;
  const EString ansi(name);
  if (file->Open(ansi.GetBuffer(), kReadShared) != ErrSuccess) {
    delete file;
    return nullptr;
  }
  return file;
}

int32_t QVTInputFilter::ReadFilterFile(const char16_t* name, QVTContext* ctx) {
  UVOFileObject* file = OpenReadFile(name, ctx);
  if (file == nullptr) return 1;
  const uint64_t length = file->GetLargeLength();
  // The size is checked before the string is allocated, so an oversized file costs no memory. The
  // file object is deleted on this path and again before the result of the read is judged.
  if (length > kMaxSavedDocument) {
    delete file;
    return 1;
  }
  std::string bytes(size_t(length), '\0');
  const bool whole = bytes.empty() || file->Read(bytes.data(), uint32_t(bytes.size())) == bytes.size();
  delete file;
  if (!whole) return 1;
  return ReadSettings(bytes.data(), uint32_t(bytes.size()));
}

const char* QVTInputFilter::Save(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = refWindow.Save(stream, ctx)) return e;
  std::string bytes;
  if (!WriteSettings(&bytes)) return kSaveFailedText;
  // After refWindow come the mode and the text length, 4 bytes each, then the text, then the queue
  // limit in 4 bytes. Mode 2 with 300 bytes of text starts 02 00 00 00 2C 01 00 00. Load must read
  // the same order.
  uint8_t word[8];
  PutU32(word, uint32_t(nAttachMode));
  PutU32(word + 4, uint32_t(bytes.size()));
  if (stream->Write(word, 8) != 8) return kSaveFailedText;
  if (!bytes.empty() && stream->Write(bytes.data(), uint32_t(bytes.size())) != bytes.size()) return kSaveFailedText;
  PutU32(word, uint32_t(GetQueueLimit()));
  if (stream->Write(word, 4) != 4) return kSaveFailedText;
  return nullptr;
}

const char* QVTInputFilter::Load(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = refWindow.Load(stream, ctx)) return e;
  uint8_t word[8];
  if (stream->Read(word, 8) != 8) return kLoadFailedText;
  const int32_t mode = int32_t(ReadU32(word));
  const uint32_t length = ReadU32(word + 4);
  // The document's length is outside data: bounded by what the stream still holds.
  const int64_t left = int64_t(stream->GetLargeLength()) - int64_t(stream->GetLargePointer());
  // The limit is checked before the string is allocated. With 20 bytes left a length of 21 is
  // refused. The signed comparison also refuses every length when the position lies past the end
  // and left is negative.
  if (length > kMaxSavedDocument || int64_t(length) > left) return kLoadFailedText;
  std::string bytes(length, '\0');
  if (length != 0 && stream->Read(bytes.data(), length) != length) return kLoadFailedText;
  // The last read comes before ReadSettings, so a stream that ends early changes neither the
  // settings nor the mode nor the queue. Only refWindow has been loaded by then. The buffer is
  // reused, which is why mode and length were taken out of it first.
  if (stream->Read(word, 4) != 4) return kLoadFailedText;
  if (ReadSettings(bytes.data(), length) != 0) return kLoadFailedText;
  // A stored value other than 1 or 2 becomes 0, so CommitAllReference will not attach for it.
  nAttachMode = mode == 1 || mode == 2 ? mode : 0;
  FlushInputQueue(int32_t(ReadU32(word)));
  return nullptr;
}

int32_t QVTInputFilter::DumpObject(EStreamBuffer*, int32_t, QVTContext*) { return 0; }

int32_t QVTInputFilter::CloseAttachment() {
  nAttachMode = 0;
  Unpark();
  return DetachFilter();
}

void* QVTInputFilter::GetInterface(const char16_t* name) {
  if (name != nullptr && SameAsciiNoCase(name, u"QVT_INPUT_FILTER_INTERFACE")) {
    // The block is made on the first request and kept, so later requests get the same pointer
    // until the object dies. A failed allocation answers null and leaves table_ null, so a later
    // request tries again.
    if (table_ == nullptr) {
      void* memory = GlobalAllocate(sizeof(QVTInputFilterInterfaceBlock));
      if (memory == nullptr) return nullptr;
      table_ = new (memory) QVTInputFilterInterfaceBlock{this, kInputFilterTable};
    }
    // The address of the table member, not of the block, is handed out, since Owner steps back
    // from there.
    return &table_->table;
  }
  return QVTObject::GetInterface(name);
}
