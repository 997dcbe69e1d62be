// Fuzz target of the saved blocks of the script Sprite, Window, InputFilter, MessageSprite and
// ResourceManager loaded through the machine: the first byte picks the record's class (0 Sprite,
// 1 Window, 2 InputFilter, 3 MessageSprite, 4 ResourceManager; any other value reads the whole input
// as a complete object record), the rest is the record's body. An object that
// loads goes through the after-load step (a Window opens its display on the headless backend, a sprite
// hangs under its saved parent), is dumped and saved again, and what it saves must load once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/MemoryFile.h"
#include "base/StreamBuffer.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/ScriptFuzzSupport.h"
#include "script/machine/Object.h"
#include "script/runtime/RuntimeClasses.h"
#include "tests/FontConfig.h"

namespace {

const char16_t* const kClasses[] = {u"Sprite", u"Window", u"InputFilter", u"MessageSprite", u"ResourceManager"};
constexpr uint8_t kClassCount = sizeof kClasses / sizeof kClasses[0];

// The head of an object record of a class made by name: type code 0, the name's count and its units.
void PutClassHead(std::vector<uint8_t>* record, const char16_t* name) {
  uint32_t n = 0;
  while (name[n] != 0) ++n;
  record->push_back(0);
  for (int i = 0; i < 4; ++i) record->push_back(uint8_t(n >> (8 * i)));
  for (uint32_t i = 0; i < n; ++i) {
    record->push_back(uint8_t(name[i]));
    record->push_back(uint8_t(name[i] >> 8));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  static const bool started = [] {
    setenv("HALVET_PLATFORM", "headless", 1);
    // A message sprite's fonts come from the fixed font configuration of the tests.
    testsupport::UseTestFontConfig();
    StartFuzzedScriptRuntime();
    RegisterScriptRuntimeClasses();
    return true;
  }();
  (void)started;
  static QVTContext* machine = new QVTContext;
  Input input{data, size};
  const uint8_t kind = input.Byte();
  std::vector<uint8_t> record;
  if (kind < kClassCount) PutClassHead(&record, kClasses[kind]);
  record.insert(record.end(), data + input.at, data + size);
  EMemoryFile file;
  if (record.empty() || file.Open(record.data(), uint32_t(record.size())) != 0) return 0;
  QVTObject* object = nullptr;
  if (machine->LoadObject(&file, &object) != nullptr) {
    delete object;
    return 0;
  }
  if (object == nullptr) return 0;
  object->CommitAllReference(machine);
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
  object->DetachAllReference(machine);
  delete object;
  return 0;
}
