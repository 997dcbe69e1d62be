// The runtime File's end test and line reader, as the File class registers them at start.
#include <atomic>

#include "script/machine/ValueTypes.h"

namespace {
std::atomic<QVTFileEndTest> fileEndTest{nullptr};
std::atomic<QVTFileLineReader> fileLineReader{nullptr};
}  // namespace

void SetFileEndTest(QVTFileEndTest test) { fileEndTest.store(test); }
void SetFileLineReader(QVTFileLineReader reader) { fileLineReader.store(reader); }

bool TestFileEnd(QVTObject* object, bool* atEnd) {
  QVTFileEndTest test = fileEndTest.load();
  return test != nullptr && object != nullptr && test(object, atEnd);
}

bool ReadFileLine(QVTObject* object, QVTObject* target, int32_t* result, const char** error) {
  QVTFileLineReader reader = fileLineReader.load();
  return reader != nullptr && object != nullptr && reader(object, target, result, error);
}
