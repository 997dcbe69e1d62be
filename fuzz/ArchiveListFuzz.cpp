// Fuzz target of the archive file list: the input is read as a list document; a list that reads is
// walked through its directories, written out, and what it writes must read back.
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "media/ArchiveFileList.h"

namespace {

void Walk(ArchiveFileList& list, ArchiveFileListLevel* level, uint32_t depth) {
  if (depth > 64) return;
  for (uint32_t i = 0; i < level->GetCount(); ++i) {
    ArchiveFileListEntry* entry = level->GetEntry(i);
    if (entry == nullptr || !entry->IsDirectory()) continue;
    if (list.EnterDirectory(entry->name.GetBuffer() != nullptr ? entry->name.GetBuffer() : "") != 0) continue;
    EString path = list.GetCurrentPath();
    Walk(list, list.GetCurrentLevel(), depth + 1);
    list.LeaveDirectory();
    list.SetCurrentPath(path.GetBuffer() != nullptr ? path.GetBuffer() : "");
    list.SetCurrentPath("\\");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  ArchiveFileList list;
  if (list.ReadFromFile(&file) != ErrSuccess) return 0;
  Walk(list, list.GetTopLevel(), 0);
  EMemoryFile out;
  if (out.Create(0) != 0 || list.WriteToFile(&out) != ErrSuccess) return 0;
  EMemoryFile again;
  ArchiveFileList back;
  if (again.Open(out.GetBuffer(), out.GetLength()) != 0 || back.ReadFromFile(&again) != ErrSuccess) {
    __builtin_trap();  // a list written by the reader's own writer does not read back
  }
  return 0;
}
