// The runtime File's line reader, as the File class registers it at start.
#include <atomic>

#include "script/machine/ValueTypes.h"

namespace {
std::atomic<QVTFileLineReader> fileLineReader{nullptr};
}  // namespace

void SetFileLineReader(QVTFileLineReader reader) { fileLineReader.store(reader); }

bool ReadFileLine(QVTObject* object, QVTObject* target, int32_t* result, const char** error) {
  QVTFileLineReader reader = fileLineReader.load();
  return reader != nullptr && object != nullptr && reader(object, target, result, error);
}
