// Fuzz target of the saved blocks of the script Window and InputFilter: the input is read as one
// object record by a machine that knows the runtime classes (a Window reopens its display on the
// headless backend); an object that loads is dumped and saved again, and what it saves must load once
// more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/MemoryFile.h"
#include "base/StreamBuffer.h"
#include "fuzz/ScriptFuzzSupport.h"
#include "script/machine/Object.h"
#include "script/runtime/RuntimeClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  static const bool started = [] {
    setenv("HALVET_PLATFORM", "headless", 1);
    StartFuzzedScriptRuntime();
    RegisterScriptRuntimeClasses();
    return true;
  }();
  (void)started;
  static QVTContext* machine = new QVTContext;
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  QVTObject* object = nullptr;
  if (machine->LoadObject(&file, &object) != nullptr) {
    delete object;
    return 0;
  }
  if (object == nullptr) return 0;
  EStreamBuffer dump;
  object->DumpObject(&dump, 0, machine);
  EMemoryFile out;
  if (out.Create(0) == 0 && machine->SaveObject(&out, object) == nullptr) {
    EMemoryFile again;
    QVTObject* copy = nullptr;
    if (again.Open(out.GetBuffer(), out.GetLength()) != 0 || machine->LoadObject(&again, &copy) != nullptr) {
      __builtin_trap();  // a record the machine wrote itself does not read back
    }
    delete copy;
  }
  delete object;
  return 0;
}
