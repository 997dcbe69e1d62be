// The crash filter and its error log. It runs on the faulting thread's signal stack while other threads
// go on: it builds every text in a buffer of its own stack and reads memory only through
// platform::ReadMemorySafely, so that a broken pointer in a register cannot fault it a second time. The
// log is an ERawFile; its path lives on the global heap, whose lock the faulting thread may re-enter.
#include "base/CrashFilter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/ErrorCode.h"
#include "base/FileObject.h"
#include "base/RawFile.h"
#include "platform/Dialog.h"

namespace {

constexpr const char* kCaption = "◆　例外エラー情報　◆";
constexpr size_t kTextSize = 2048;
constexpr size_t kHeaderSize = 6144;  // the header holds the module's full path
constexpr uint64_t kTraceFlag = 0x100;
constexpr uint8_t kBreakpointInstruction = 0xCC;

struct ExceptionName {
  uint32_t code;
  const char* name;
};

// Searched in order; the last entry stands for every code not listed.
const ExceptionName kExceptionNames[] = {
    {0xC0000005, "ページアクセス例外"},
    {0x80000002, "アライメント例外"},
    {0xC000008C, "配列境界例外"},
    {0xC000008D, "FPU デノーマルオペランド例外"},
    {0xC000008E, "FPU ゼロ除算例外"},
    {0xC000008F, "FPU 精度例外"},
    {0xC0000090, "FPU 不正オペランド例外"},
    {0xC0000091, "FPU オーバーフロー例外"},
    {0xC0000092, "FPU スタックチェック例外"},
    {0xC0000093, "FPU アンダーフロー例外"},
    {0xC0000094, "ゼロ除算例外"},
    {0xC0000095, "オーバーフロー例外"},
    {0xC0000096, "特権命令例外"},
    {0xC0000006, "ページ例外"},
    {0xC000001D, "無効命令例外"},
    {0xC00000FD, "スタックオーバーフロー例外"},
    {0xC0000026, "不正ディスポジション例外"},
    {0x80000001, "保護ページ例外"},
    {0xFFFFFFFF, "無効例外"},
};

void WriteText(UVOFileObject* file, const char* text) { file->Write(text, uint32_t(std::strlen(text))); }

void WriteFormatted(UVOFileObject* file, char* buffer, size_t size, int length) {
  if (length <= 0) return;
  file->Write(buffer, uint32_t(size_t(length) < size ? size_t(length) : size - 1));
}

struct RegisterName {
  const char* label;
  uint64_t platform::FaultContext::*value;
};

// The registers whose values are dumped as addresses, in this order.
const RegisterName kDataRegisters[] = {
    {"RAX+0000H", &platform::FaultContext::rax}, {"RBX+0000H", &platform::FaultContext::rbx},
    {"RCX+0000H", &platform::FaultContext::rcx}, {"RDX+0000H", &platform::FaultContext::rdx},
    {"RSI+0000H", &platform::FaultContext::rsi}, {"RDI+0000H", &platform::FaultContext::rdi},
    {"RBP+0000H", &platform::FaultContext::rbp}, {"R8+0000H", &platform::FaultContext::r8},
    {"R9+0000H", &platform::FaultContext::r9},   {"R10+0000H", &platform::FaultContext::r10},
    {"R11+0000H", &platform::FaultContext::r11}, {"R12+0000H", &platform::FaultContext::r12},
    {"R13+0000H", &platform::FaultContext::r13}, {"R14+0000H", &platform::FaultContext::r14},
    {"R15+0000H", &platform::FaultContext::r15},
};

// Values up to this are taken for numbers, not addresses.
constexpr uint64_t kSmallValue = 0xFFFF;
constexpr int kWordsFollowed = 8;

bool SaveCrashLog(const platform::FaultContext& context) {
  char suggested[64];
  std::snprintf(suggested, sizeof suggested, "halvet-crash-%u.log", context.processId);
  platform::SaveFileRequest request;
  request.title = "ログファイル保存";
  request.filterName = "error log file (*.log)";
  request.filterPattern = "*.log";
  request.defaultExtension = "log";
  request.suggestedName = suggested;
  std::string path;
  if (!platform::GetSaveFileName(request, &path)) return false;

  ERawFile file;
  if (file.Open(path.c_str(), UVOFileObject::modeCreate | UVOFileObject::modeWrite) != ErrSuccess) return false;
  char module[4096];
  platform::GetExecutablePathForFault(module, sizeof module);
  WriteCrashLog(&file, context, module);
  file.Close();
  return true;
}

}  // namespace

const char* GetExceptionName(uint32_t code) {
  const ExceptionName* entry = kExceptionNames;
  while (entry->code != 0xFFFFFFFF && entry->code != code) ++entry;
  return entry->name;
}

void DumpMemoryToLog(UVOFileObject* file, uint64_t address, const char* label, int32_t from, int32_t to) {
  if (file == nullptr) return;
  for (int64_t offset = from; offset < to; offset += 16) {
    const uint64_t lineAddress = address + uint64_t(offset);
    uint8_t bytes[16];
    if (!platform::ReadMemorySafely(reinterpret_cast<const void*>(uintptr_t(lineAddress)), bytes, sizeof bytes))
      break;
    char line[160];
    int length = offset == 0
                     ? std::snprintf(line, sizeof line, "%9.64s : ", label != nullptr ? label : "")
                     : std::snprintf(line, sizeof line, "%016llXH : ", static_cast<unsigned long long>(lineAddress));
    for (uint8_t byte : bytes) length += std::snprintf(line + length, sizeof line - size_t(length), "%02X ", byte);
    length += std::snprintf(line + length, sizeof line - size_t(length), "    ");
    for (uint8_t byte : bytes) line[length++] = byte < 0x20 ? '.' : char(byte);
    length += std::snprintf(line + length, sizeof line - size_t(length), " \r\n");
    file->Write(line, uint32_t(length));
  }
  WriteText(file, "\r\n\r\n");
}

void WriteCrashLog(UVOFileObject* file, const platform::FaultContext& context, const char* modulePath) {
  if (file == nullptr) return;
  using U = unsigned long long;
  char header[kHeaderSize];
  const int length = std::snprintf(
      header, sizeof header,
      "モジュール：%s\r\n例外エラーがスレッド %08XH で発生しました。\r\n例外エラーコード：%08XH\r\n"
      "例外エラーの種類：%s\r\n\r\n\r\nレジスタダンプ；\r\nCS:RIP  = %04X:%016llX\r\n"
      "RAX = %016llX, RBX = %016llX, RCX = %016llX, RDX = %016llX\r\n"
      "RSI = %016llX, RDI = %016llX, RBP = %016llX, RSP = %016llX\r\n"
      "R8  = %016llX, R9  = %016llX, R10 = %016llX, R11 = %016llX\r\n"
      "R12 = %016llX, R13 = %016llX, R14 = %016llX, R15 = %016llX\r\n"
      "DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n\r\n\r\n",
      modulePath != nullptr ? modulePath : "", context.threadId, context.code, GetExceptionName(context.code),
      context.cs, U(context.rip), U(context.rax), U(context.rbx), U(context.rcx), U(context.rdx),
      U(context.rsi), U(context.rdi), U(context.rbp), U(context.rsp), U(context.r8), U(context.r9),
      U(context.r10), U(context.r11), U(context.r12), U(context.r13), U(context.r14), U(context.r15),
      context.ds, context.es, context.fs, context.gs, context.ss);
  WriteFormatted(file, header, sizeof header, length);

  WriteText(file, "コードダンプ；\r\n");
  DumpMemoryToLog(file, context.rip, "RIP+0000H", -256, 256);
  WriteText(file, "スタックダンプ；\r\n");
  DumpMemoryToLog(file, context.rsp, "RSP+0000H", 0, 512);
  WriteText(file, "データダンプ；\r\n");
  for (const RegisterName& reg : kDataRegisters) {
    const uint64_t value = context.*reg.value;
    if (value > kSmallValue) DumpMemoryToLog(file, value, reg.label, 0, 256);
  }
  // The words a register points at, followed one step further when they look like addresses.
  for (const RegisterName& reg : kDataRegisters) {
    const uint64_t value = context.*reg.value;
    if (value <= kSmallValue) continue;
    for (int i = 0; i < kWordsFollowed; ++i) {
      uint64_t word = 0;
      const uint64_t at = value + uint64_t(i) * sizeof word;
      if (!platform::ReadMemorySafely(reinterpret_cast<const void*>(uintptr_t(at)), &word, sizeof word)) continue;
      if (word <= kSmallValue) continue;
      char label[32];
      std::snprintf(label, sizeof label, "%016llXH", U(word));
      DumpMemoryToLog(file, word, label, 0, 128);
    }
  }
}

platform::FaultAction CrashExceptionFilter(platform::FaultContext& context) {
  using platform::FaultAction;
  using U = unsigned long long;
  const uint32_t style = platform::MB_SETFOREGROUND;
  char text[kTextSize];

  if (context.code == platform::kExceptionSingleStep) {
    context.rflags &= ~kTraceFlag;
    return FaultAction::Resume;
  }

  if (context.code == platform::kExceptionBreakpoint) {
    std::snprintf(text, sizeof text, "ブレークポイント例外が %016llXH で発生しました。\n処理を続行しますか？",
                  U(context.address));
    // Without a user, a stray breakpoint ends the run rather than being stepped over.
    if (platform::MessageBox(nullptr, text, kCaption, platform::MB_YESNO | style, platform::IDNO) != platform::IDYES)
      return FaultAction::PassOn;
    uint8_t byte = 0;
    if (platform::ReadMemorySafely(reinterpret_cast<const void*>(uintptr_t(context.rip)), &byte, 1) &&
        byte == kBreakpointInstruction)
      context.rip += 1;
    return FaultAction::Resume;
  }

  // A signalled in-page error can be retried; one the faulting access raised would only repeat.
  if (context.code == platform::kExceptionInPageError && context.continuable) return FaultAction::Resume;

  const char* name = GetExceptionName(context.code);
  if (context.continuable) {
    std::snprintf(text, sizeof text,
                  "▼ プログラム実行中に以下の例外エラーが発生しました。\n    %s\n    CS:RIP = %04X:%016llX\n\n"
                  "詳細をログファイルに保存しますか？\n\n"
                  "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
                  "≫ログを保存して実行を継続する場合には「はい」を、\n"
                  "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
                  "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。",
                  name, context.cs, U(context.rip));
    const int answer =
        platform::MessageBox(nullptr, text, kCaption, platform::MB_YESNOCANCEL | style, platform::IDYES);
    if (answer == platform::IDNO) return FaultAction::Resume;
    if (answer != platform::IDYES) return FaultAction::EndProcess;
    if (!SaveCrashLog(context)) return FaultAction::PassOn;
    const int goOn = platform::MessageBox(nullptr, "ログファイルを保存しました。\n処理を続行しますか？", kCaption,
                                          platform::MB_YESNO | style, platform::IDNO);
    return goOn == platform::IDYES ? FaultAction::Resume : FaultAction::PassOn;
  }

  // Resuming would run the faulting instruction again: the only choices are to end, with or without
  // the log.
  std::snprintf(text, sizeof text,
                "▼ プログラム実行中に以下の例外エラーが発生しました。\n    %s\n    CS:RIP = %04X:%016llX\n\n"
                "この例外エラーの後は実行を継続できません。\n"
                "詳細をログファイルに保存しますか？\n\n"
                "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
                "≫ログを保存して終了する場合には「はい」を、\n"
                "≫ログを保存せずに終了する場合には「いいえ」を選択してください。",
                name, context.cs, U(context.rip));
  if (platform::MessageBox(nullptr, text, kCaption, platform::MB_YESNO | style, platform::IDYES) != platform::IDYES)
    return FaultAction::EndProcess;
  if (!SaveCrashLog(context)) return FaultAction::PassOn;
  platform::MessageBox(nullptr, "ログファイルを保存しました。\nプログラムを終了します。", kCaption,
                       platform::MB_OK | style, platform::IDOK);
  return FaultAction::PassOn;
}
