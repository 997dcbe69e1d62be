// Fuzz target of the movie reader: a few leading bytes choose the frames to seek to, the rest is
// taken as a movie and opened with no read-ahead thread (queue 0). Every frame is decoded in order
// with the sound started into an output that takes every block, then each chosen frame is sought
// and the sound started there again. Seeds: tiny movies written by the movie writer, with and
// without sound (each prefixed with its seek bytes).
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "fuzz/FuzzInput.h"
#include "media/ZAFAnimation.h"

namespace {

// Takes 8- and 16-bit sound of one or two channels and reads every byte pushed.
class CapturingReader : public ZAFAnimation {
 public:
  uint8_t OpenSoundOutput(uint32_t channels, uint32_t, uint32_t bits) override {
    return (channels == 1 || channels == 2) && (bits == 8 || bits == 16) ? 1 : 0;
  }
  void PushSound(void* buffer, uint32_t bytes) override {
    const auto* b = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < bytes; ++i) sum += b[i];
    FreeSoundBuffer(buffer);
  }
  uint32_t sum = 0;
};

constexpr uint32_t kMaxFrames = 4096;
// Images beyond this are refused before the five frame buffers are made.
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  Input in{data, size};
  const uint32_t seekCount = in.Byte() % 8;
  uint32_t seeks[8] = {};
  for (uint32_t i = 0; i < seekCount; ++i) seeks[i] = in.Byte() | uint32_t(in.Byte()) << 8;
  if (in.at >= size) return 0;
  EMemoryFile file;
  file.Open(const_cast<uint8_t*>(data + in.at), uint32_t(size - in.at));
  {
    ZAFFile header;
    if (header.Open(&file, 2) != 0) return 0;
    const ZAFImageInfoHeader& info = header.imageInfo;
    if (info.width <= 0 || uint64_t(info.width) * info.AbsoluteHeight() > kMaxPixels) return 0;
    header.Close();
  }
  file.Seek(0, UVOFileObject::seekBegin);
  CapturingReader reader;
  if (reader.Open(&file, 0, 0) != 0) return 0;
  reader.StartSound();
  const uint32_t count = reader.GetFrameCount();
  for (uint32_t i = 0; i < kMaxFrames && uint64_t(uint32_t(reader.GetCurrentFrameIndex())) + 1 < count; ++i)
    reader.DecodeNextFrame(0);
  reader.DecodeNextFrame(0);
  for (uint32_t i = 0; i < seekCount; ++i) {
    reader.SeekToFrame(count == 0 ? 0 : seeks[i] % count);
    reader.StartSound();
    reader.DecodeNextFrame(uint32_t(i));
    reader.CountSkippableFrames(seeks[i]);
  }
  reader.Close();
  return 0;
}
