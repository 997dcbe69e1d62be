// Fuzz target of tone-filter files: the input is read as one, the filter is applied to a small image
// in every colour space and stored and read back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/MemoryFile.h"
#include "fuzz/ScriptFuzzSupport.h"
#include "graphics/ImageBuffer.h"
#include "script/runtime/ToneFilter.h"

namespace {

// Reads the fuzzer's bytes whatever the name.
class BytesToneFilter : public QVTToneFilter {
 public:
  BytesToneFilter(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  UVOFileObject* OpenReadFile(const char16_t*, QVTContext*) override {
    auto* file = new EMemoryFile;
    if (file->Open(data_, uint32_t(size_)) != 0) {
      delete file;
      return nullptr;
    }
    return file;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  StartFuzzedScriptRuntime();
  static QVTContext* machine = new QVTContext;
  BytesToneFilter filter(data, size);
  if (filter.ReadFilterFile(u"fuzz.flt", machine) != 0) return 0;
  ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 5, 3, 32, 0);
  if (image != nullptr) {
    for (int32_t y = 0; y < image->nHeight; ++y)
      for (int32_t x = 0; x < image->nWidth * 4; ++x) image->pPixels[y * image->nStride + x] = uint8_t(x * 37 + y);
    filter.ApplyToImage(image);
    ReleaseImageBuffer(image);
  }
  EMemoryFile stored;
  if (stored.Create(0) != 0 || filter.Save(&stored, machine) != nullptr) return 0;
  stored.Seek(0, UVOFileObject::seekBegin);
  QVTToneFilter copy;
  if (copy.Load(&stored, machine) != nullptr || copy.GetFlags() != filter.GetFlags()) __builtin_trap();
  for (int32_t k = 0; k < 4; ++k)
    if (std::memcmp(copy.GetTable(k), filter.GetTable(k), 256) != 0) __builtin_trap();
  return 0;
}
