// Fuzz target of the compiled image reader: the input is read as an image file; one that reads is
// started as the runtime starts it (data, globals, module code) and its "main" is run, each run
// stopped after a fixed number of steps.
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "base/PtrArray.h"
#include "fuzz/ScriptFuzzSupport.h"
#include "script/machine/ExecutionImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  StartFuzzedScriptRuntime();
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  QVTExecutionImage image;
  if (image.ReadImage(&file) != 0) return 0;
  {
    BudgetMachine machine(20000);
    if (machine.Initialize(&image, true) == nullptr) {
      if (const uint32_t* main = image.GetFunctionAddress(u"main")) {
        EPtrArray arguments;
        machine.Call(*main, &arguments);
      }
    }
    machine.Reset(true);
  }
  // What was read writes out again.
  EMemoryFile out;
  if (out.Create(0) == 0) image.WriteImage(&out);
  return 0;
}
