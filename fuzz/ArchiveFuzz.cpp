// Fuzz target of the archive reader: the input is taken as an archive file and every entry in it is
// opened at once and streamed, through its directories and by path.
#include <cstddef>
#include <cstdint>

#include "tests/media/ArchiveTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  ExerciseArchive(data, size);
  return 0;
}
