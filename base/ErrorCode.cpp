// Message texts of results. A result above 0xFFFF or below -1 is taken as a text only when the program
// made it: a text inside a read-only segment of the executable or of a loaded module (a literal), or a
// composed text marked by ErrorTextCode. Any other value is reported as an unknown code, so that a stray
// number or pointer is never read as a text.
#include "base/ErrorCode.h"

#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

const char* const kStandardMessages[] = {
    "未対応の機能を利用しようとしました。",  // -1
    "関数は成功しました。",
    "一般的なエラーが発生しました。",
    "処理が中断されました。",
    "不正なパラメータが指定されました。",
    "関数はタイムアウトしました。",
    "処理がペンディング状態です。",
    "処理は継続中です。",  // 6
};
constexpr const char* kUnknownCode = "未知のエラーコードです。";

// Composed texts recently returned as results. Older marks give way to newer ones: a composed text is
// read back soon after it was returned, and its buffer is reused for the next message.
constexpr size_t kMarkedTextCount = 64;
std::atomic<uintptr_t> markedTexts[kMarkedTextCount];
std::atomic<uint32_t> nextMarkedText{0};

bool IsMarkedText(uintptr_t address) {
  for (const auto& marked : markedTexts)
    if (marked.load(std::memory_order_acquire) == address) return true;
  return false;
}

struct SegmentSearch {
  uintptr_t address;
  bool isText;
};

// A text in a read-only loaded segment, with its terminating zero inside the same segment.
int FindReadOnlySegment(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<SegmentSearch*>(data);
  for (size_t i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0 || (header.p_flags & PF_R) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    const uintptr_t end = begin + header.p_memsz;
    if (search->address < begin || search->address >= end) continue;
    search->isText = std::memchr(reinterpret_cast<const void*>(search->address), 0, end - search->address) != nullptr;
    return 1;
  }
  return 0;
}

bool IsProgramText(uintptr_t address) {
  if (IsMarkedText(address)) return true;
  SegmentSearch search{address, false};
  dl_iterate_phdr(FindReadOnlySegment, &search);
  return search.isText;
}

}  // namespace

const char* GetErrorMessage(EErrorCode code) {
  if (code >= ErrNotImplemented && code <= ErrInProgress) return kStandardMessages[code + 1];
  if (code >= 0 && code <= 0xFFFF) return kUnknownCode;
  if (IsProgramText(uintptr_t(code))) return reinterpret_cast<const char*>(code);
  thread_local char unknown[64];
  std::snprintf(unknown, sizeof unknown, "%s (%lld)", kUnknownCode, static_cast<long long>(code));
  return unknown;
}

EErrorCode ErrorTextCode(const char* text) {
  if (text == nullptr) return ErrGeneral;  // a missing text is still a failure, never success
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  if (!IsMarkedText(address)) {
    const uint32_t slot = nextMarkedText.fetch_add(1, std::memory_order_relaxed) % kMarkedTextCount;
    markedTexts[slot].store(address, std::memory_order_release);
  }
  return EErrorCode(address);
}
