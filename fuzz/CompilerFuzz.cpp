// Fuzz target of the compiler: the input is a source file (UTF-16 after a byte-order mark, else code
// page 932), compiled as the runtime compiles a script, going on after each error as far as the
// compiler lets it; no file is ever included. A source that compiles is linked, written out as an
// image that must read back, and its "main" is run for a fixed number of steps.
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "base/PtrArray.h"
#include "base/StreamWideString.h"
#include "fuzz/ScriptFuzzSupport.h"
#include "script/compiler/HalvetCompiler.h"
#include "script/machine/ExecutionImage.h"

namespace {

class FuzzCompiler : public EHalvetCompiler {
 public:
  ERawFile* OpenFile(const char*) override { return nullptr; }
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    EErrorCode composed = EHalvetCompiler::OnError(message, file, lineNumber);
    return ++errors < 32 ? ErrSuccess : composed;
  }
  int32_t errors = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  StartFuzzedScriptRuntime();
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  EStreamWideString source;
  if (source.LoadTextFile(&file) != ErrSuccess) return 0;
  QVTExecutionImage image;
  FuzzCompiler compiler;
  if (compiler.Initialize(&image, "fuzz.qvs") != ErrSuccess) return 0;
  // Compile-time loops and macro runs stop sooner than a game's would: each input stays quick.
  compiler.macroRunLimit = 1u << 13;
  EErrorCode result = compiler.CompileSource(&source, "fuzz.qvs");
  if (result != ErrSuccess || compiler.errors != 0 || compiler.EndCompile() != ErrSuccess) return 0;
  if (image.ResolveLinks() != nullptr) return 0;

  EMemoryFile out;
  if (out.Create(0) != 0 || image.WriteImage(&out) != 0) return 0;
  EMemoryFile again;
  QVTExecutionImage back;
  if (again.Open(out.GetBuffer(), out.GetLength()) != 0 || back.ReadImage(&again) != 0) {
    __builtin_trap();  // an image the compiler made does not read back
  }

  BudgetMachine machine(5000);
  if (machine.Initialize(&image, true) == nullptr) {
    if (const uint32_t* main = image.GetFunctionAddress(u"main")) {
      EPtrArray arguments;
      machine.Call(*main, &arguments);
    }
  }
  machine.Reset(true);
  return 0;
}
