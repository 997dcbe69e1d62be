// Fuzz target of the saved machine state: the input is loaded as a context over a fixed program's
// image and, when it loads, the run is resumed from it for a fixed number of steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/MemoryFile.h"
#include "fuzz/FuzzPrograms.h"
#include "fuzz/ScriptFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  StartFuzzedScriptRuntime();
  static QVTExecutionImage* image = nullptr;
  if (image == nullptr) {
    image = new QVTExecutionImage;
    if (!CompileFuzzProgram(image, kStoppingProgram)) std::abort();
  }
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  BudgetMachine machine(20000);
  if (machine.Initialize(image, true) == nullptr && machine.LoadContext(&file) == nullptr) {
    machine.Execute();
    // The state it reached saves again.
    EMemoryFile out;
    if (out.Create(0) == 0) machine.SaveContext(&out);
  }
  machine.Reset(true);
  return 0;
}
