// Fuzz target of the model file reader: the input is read as a bone model file; a model that reads is
// written, read back and written again, and the two writes must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/MemoryFile.h"
#include "render3d/E3DBonePolygonModel.h"

namespace {

bool WriteModel(E3DBonePolygonModel& model, EMemoryFile& out) {
  if (out.Create(0) != 0) return false;
  return model.WriteModelFile(&out) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  E3DBonePolygonModel model;
  if (model.ReadModelFile(&file) != 0) {
    if (model.GetPrimitiveCount() != 0 || model.GetVertexCount() != 0 || model.GetTextureLibrary().GetSize() != 0)
      __builtin_trap();
    return 0;
  }
  EMemoryFile first;
  if (!WriteModel(model, first)) return 0;
  EMemoryFile again;
  if (again.Open(first.GetBuffer(), first.GetLength()) != 0) return 0;
  E3DBonePolygonModel copy;
  if (copy.ReadModelFile(&again) != 0) __builtin_trap();
  EMemoryFile second;
  if (!WriteModel(copy, second)) __builtin_trap();
  if (first.GetLength() != second.GetLength() ||
      std::memcmp(first.GetBuffer(), second.GetBuffer(), first.GetLength()) != 0)
    __builtin_trap();
  return 0;
}
