// Fuzz target of the record container: the input is opened as a container and every record in it
// is entered in turn, down to the deepest nesting, its body read in uneven pieces.
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "media/PWBFile.h"

namespace {

// Walks the records inside the current one; the container limits how deep descents go.
void WalkRecords(PWBFile& container, uint32_t budget) {
  uint8_t buffer[67];
  for (uint32_t n = 0; n < budget; ++n) {
    if (container.DescendFile(nullptr) != 0) return;
    uint64_t length = container.GetLargeLength();
    uint32_t piece = 1;
    for (uint64_t at = 0; at < length; at += piece, piece = piece % 61 + 7) {
      uint32_t got = container.Read(buffer, piece);
      if (got > piece) __builtin_trap();
      if (got < piece) break;
    }
    container.SeekLarge(0, 0);
    WalkRecords(container, budget / 2);
    container.AscendFile();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  PWBFile container;
  if (container.Open(&file, nullptr) != 0) return 0;
  WalkRecords(container, 64);
  // Records asked for by name, found or not.
  container.SeekLarge(0, 0);
  if (container.DescendFile("image   ") == 0) container.AscendFile();
  container.Close();
  return 0;
}
