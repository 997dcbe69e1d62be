// Fuzz target of the configuration: the input is loaded as a game's configuration document and its
// settings are used as the runtime uses them (paths expanded, files looked for through the search
// list and archives, the save path made). Modules it names are never loaded (NoModules.cpp).
#include <cstddef>
#include <cstdint>

#include "base/FileObject.h"
#include "base/MemoryFile.h"
#include "base/String.h"
#include "script/machine/Environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  QVTEnvironment environment;
  if (environment.LoadConfiguration(&file, nullptr) != 0) return 0;
  environment.ExpandPath(u"$(CURRENT)\\data\\$(SAVE)x.bin");
  if (UVOFileObject* opened = environment.OpenFile("fuzz-missing-file.bin", 0x12)) delete opened;
  EString path;
  environment.MakeSavePath("save.dat", &path);
  return 0;
}
