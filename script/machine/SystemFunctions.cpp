// The machine's built-in functions. Each reads its arguments from the transfer array (element 0 is
// the first argument), pushes one result object and returns null or an error text.
#include "script/machine/SystemFunctions.h"

#include "base/Processor.h"
#include "base/String.h"
#include "platform/Clock.h"
#include "platform/MemoryStatus.h"
#include "platform/SystemTime.h"
#include "script/machine/Environment.h"
#include "script/machine/Structure.h"
#include "script/machine/WideString.h"

namespace {

// The longest single wait of a long Sleep, so that a stopped machine is seen soon.
constexpr uint32_t kSleepSliceMs = 100;

// Both push helpers return this text when the result object cannot be had.
const char kNoObjectText[] = "スタックにオブジェクトを積めませんでした。";

QVTElementArray* Arguments(QVTContext* ctx) { return &ctx->transfer.elements; }

// An error text from PushObject goes straight back as the handler's own result, so handlers can
// end with this call.
const char* PushInteger(QVTContext* ctx, int32_t value) {
  QVTObject* result = ctx->NewIntegerObject(value);
  if (result == nullptr) return kNoObjectText;
  return ctx->PushObject(result);
}

// A Structure of the type name with Integer members set in the given order; pushed.
struct IntegerMember {
  const char16_t* name;
  int32_t value;
};
// N is deduced from the array, so the member list needs no separate count. Until the push this
// function owns the structure, which is why a member that fails to set deletes it here.
template <size_t N>
const char* PushStructure(QVTContext* ctx, const char16_t* typeName, const IntegerMember (&members)[N]) {
  auto* structure = new QVTStructure(typeName);
  if (structure == nullptr) return kNoObjectText;
  for (const IntegerMember& member : members) {
    if (const char* error = structure->SetIntegerMember(member.name, member.value)) {
      delete structure;
      return error;
    }
  }
  return ctx->PushObject(structure);
}

const char* GetSystemPerformance(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 0, 1)) return error;
  int32_t kind = 0;
  if (const char* error = QVTContext::GetIntegerArgument(&kind, Arguments(ctx), 0, 0)) return error;
  return PushInteger(ctx, SystemPerformanceValue(kind));
}

// Kind 0 pushes the set really enabled afterwards, which can be smaller than the one asked for.
// Kind 1 pushes the given value back, and any other kind does so too without changing anything.
const char* SetSystemPerformance(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 2, 0)) return error;
  int32_t kind = 0;
  int32_t value = 0;
  if (const char* error = QVTContext::GetIntegerArgument(&kind, Arguments(ctx), 0, 0)) return error;
  if (const char* error = QVTContext::GetIntegerArgument(&value, Arguments(ctx), 1, 0)) return error;
  int32_t result = value;
  if (kind == 0) {
    // Detected afresh, then narrowed to the asked-for variants (enabling 0 would mean "all detected").
    yrnEnableProcessorType(0);
    uint32_t detected = yrnGetEnabledProcessorType();
    // With detected 0b0111 and value 0b0101 this disables 0b0010 and leaves 0b0101. Bits in value
    // that were not detected have no effect, and value 0 disables every detected variant.
    yrnDisableProcessorType(detected & ~uint32_t(value));
    result = int32_t(yrnGetEnabledProcessorType());
  } else if (kind == 1) {
    GlyphSmoothingEnabled = value != 0 ? 1 : 0;
  }
  return PushInteger(ctx, result);
}

const char* GetCurrentTime(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 0, 0)) return error;
  return PushInteger(ctx, SystemTimerValue());
}

const char* GetLocalTime(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 0, 0)) return error;
  uint64_t local = 0;
  platform::SYSTEMTIME time{};
  // The second conversion runs only if the first succeeded, so local is set by then. If either
  // fails, the script gets UTC instead of an error.
  if (!platform::FileTimeToLocalFileTime(platform::GetSystemTimeAsFileTime(), &local) ||
      !platform::FileTimeToSystemTime(local, &time)) {
    platform::FileTimeToSystemTime(platform::GetSystemTimeAsFileTime(), &time);
  }
  // The fields follow SYSTEMTIME: nMonth counts from 1 and nWeek is the day of the week with
  // Sunday as 0.
  const IntegerMember members[] = {
      {u"nYear", time.wYear},     {u"nMonth", time.wMonth},   {u"nDay", time.wDay},
      {u"nWeek", time.wDayOfWeek}, {u"nHour", time.wHour},    {u"nMinute", time.wMinute},
      {u"nSecond", time.wSecond},
  };
  return PushStructure(ctx, u"Time", members);
}

const char* GetMemoryStatus(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 0, 0)) return error;
  platform::MEMORYSTATUS status{};
  platform::GlobalMemoryStatus(&status);
  // The Integers are signed 32-bit, so a size of 2 GiB or more comes out negative: 3 GiB is pushed
  // as -1073741824.
  const IntegerMember members[] = {
      {u"nTotalPhys", int32_t(status.dwTotalPhys)},
      {u"nAvailPhys", int32_t(status.dwAvailPhys)},
      {u"nTotalVirtual", int32_t(status.dwTotalVirtual)},
      {u"nAvailVirtual", int32_t(status.dwAvailVirtual)},
  };
  return PushStructure(ctx, u"MemoryStatus", members);
}

const char* AddModule(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 1, 0)) return error;
  QVTWideString name;
  if (const char* error = QVTContext::GetStringArgument(&name, Arguments(ctx), 0, u"")) return error;
  int32_t result = 0;
  if (ctx->environment != nullptr) {
    // A string without a buffer is passed as an empty one, so LoadPlugin gets no null name.
    result = ctx->environment->LoadPlugin(name.GetBuffer() != nullptr ? name.GetBuffer() : u"", ctx);
  }
  return PushInteger(ctx, result);
}

const char* OpenToAddArchiveFile(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 1, 2)) return error;
  QVTWideString path;
  QVTWideString key;
  if (const char* error = QVTContext::GetStringArgument(&path, Arguments(ctx), 0, u"")) return error;
  if (const char* error = QVTContext::GetStringArgument(&key, Arguments(ctx), 1, u"")) return error;
  // Without an environment the script sees 1 here, whereas AddModule gives 0 in that case.
  int32_t result = 1;
  if (ctx->environment != nullptr) {
    // The narrow copy of the key is a local and must outlive the AddArchive call, which gets a
    // pointer into it.
    EString ansiKey(key.GetBuffer() != nullptr ? key.GetBuffer() : u"", -1);
    result = ctx->environment->AddArchive(path.GetBuffer() != nullptr ? path.GetBuffer() : u"",
                                          ansiKey.GetBuffer() != nullptr ? ansiKey.GetBuffer() : "");
  }
  return PushInteger(ctx, result);
}

// Zero or a negative time returns at once. Waits below 1000 ms are a single platform call that a
// stop does not cut short.
const char* Sleep(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 1, 0)) return error;
  int32_t ms = 0;
  if (const char* error = QVTContext::GetIntegerArgument(&ms, Arguments(ctx), 0, 0)) return error;
  if (ms >= 1000) {
    // In slices, so that a machine stopped meanwhile ends the wait; a pause does not.
    uint32_t start = platform::timeGetTime();
    for (;;) {
      if (ctx->GetState() == qvtStateStopped) break;
      // Unsigned subtraction stays right when the timer wraps: from 0xFFFFFFF0 to 0x10 gives 32
      // ms.
      uint32_t passed = platform::timeGetTime() - start;
      if (passed >= uint32_t(ms)) break;
      // This cannot underflow, since passed is below ms here. With 950 of 1000 ms gone, the last
      // slice is 50 ms.
      uint32_t left = uint32_t(ms) - passed;
      platform::Sleep(left < kSleepSliceMs ? left : kSleepSliceMs);
    }
  } else if (ms > 0) {
    platform::Sleep(uint32_t(ms));
  }
  return PushInteger(ctx, 0);
}

// Setting the state does not end this call: 0 is still pushed, as every handler leaves one result.
const char* Exit(QVTContext* ctx) {
  if (const char* error = QVTContext::VerifyArgumentCount(Arguments(ctx), 0, 0)) return error;
  ctx->SetState(qvtStateStopped);
  return PushInteger(ctx, 0);
}

}  // namespace

// The position is the function's identity, so the order must match the name table and the index
// constants in the header. A new handler also needs a larger kSystemFunctionCount; a count larger
// than the list leaves null entries.
const QVTSystemFunction g_SystemFunctionHandlers[kSystemFunctionCount] = {
    GetSystemPerformance, SetSystemPerformance, GetCurrentTime, GetLocalTime, GetMemoryStatus,
    AddModule,            OpenToAddArchiveFile, Sleep,          Exit,
};

// Glyph smoothing reads as -1 when on, though SetSystemPerformance stores 1. An unknown kind gives
// 0, the same as smoothing switched off.
int32_t SystemPerformanceValue(int32_t kind) {
  if (kind == 0) return int32_t(yrnGetEnabledProcessorType());
  if (kind == 1) return GlyphSmoothingEnabled != 0 ? -1 : 0;
  return 0;
}

// The millisecond count is reinterpreted as signed, so it turns negative after about 24.9 days and
// wraps after about 49.7.
int32_t SystemTimerValue() { return int32_t(platform::timeGetTime()); }

void InstallSystemFunctions() { SetSystemFunctionTable(g_SystemFunctionHandlers, kSystemFunctionCount); }
