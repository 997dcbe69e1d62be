// Fuzz target of save files: the input is read by the title, object and context readers of the File
// class, as a save file that a player could have damaged or made.
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "fuzz/ScriptFuzzSupport.h"
#include "script/machine/ExecutionImage.h"
#include "script/runtime/File.h"
#include "script/runtime/RuntimeClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  StartFuzzedScriptRuntime();
  static bool registered = false;
  if (!registered) {
    RegisterScriptRuntimeClasses();
    registered = true;
  }
  static QVTExecutionImage* image = new QVTExecutionImage;
  static QVTContext* machine = [] {
    auto* m = new QVTContext;
    m->image = image;
    return m;
  }();
  QVTFile file;
  auto* memory = new EMemoryFile;
  if (memory->Open(data, uint32_t(size)) != 0) {
    delete memory;
    return 0;
  }
  file.AttachFile(memory, nullptr, UVOFileObject::modeRead);
  for (int record = 0; record < 2; ++record) {
    QVTObject* loaded = nullptr;
    const QVTFileResult result =
        record == 0 ? file.LoadTitleRecord(&loaded, machine) : file.LoadObjectRecord(&loaded, machine);
    if (result != 0 && loaded != nullptr) __builtin_trap();  // a failed read hands out nothing
    delete loaded;
    file.SeekFile(0, UVOFileObject::seekBegin);
  }
  EMemoryFile context;
  if (context.Open(data, uint32_t(size)) == 0) QVTFile::LoadContextRecord(&context, machine);
  machine->Reset(false);
  return 0;
}
