// Fuzz target of the streamed sound: the input is read as a ZAF sound file by the streamed codec
// sound (from a memory copy and decoded into memory) and by a reader without a thread, which takes
// every block, wraps, and seeks to samples chosen from the input.
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "media/sound/KELDynamicPlayer.h"
#include "media/sound/KELSoundStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  for (uint32_t mode : {KELSoundStream::kStreamFromMemory, KELSoundStream::kDecodedInMemory}) {
    EMemoryFile file;
    file.Open(data, uint32_t(size));
    KELSoundStream sound;
    // Keep what the fuzzer allocates small: the sizes it reads are bounded by the code itself.
    sound.Open(&file, mode);
  }
  EMemoryFile file;
  file.Open(data, uint32_t(size));
  KELDynamicPlayer player;
  if (player.Open(&file, -1) != 0) return 0;
  uint32_t bytes = 0, skip = 0;
  for (int i = 0; i < 64 && !player.IsEndOfStream(); ++i) {
    uint8_t* block = player.GetNextBlock(&bytes);
    if (block == nullptr) break;
    player.FreeBlock(block);
  }
  const uint32_t total = player.GetTotalSamples();
  for (size_t i = 0; i + 4 <= size && i < 64; i += 16) {
    const uint32_t sample = total != 0 ? (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16) % (total + 1) : 0;
    if (uint8_t* block = player.Seek(sample, &bytes, &skip)) {
      if (skip > bytes) __builtin_trap();
      player.FreeBlock(block);
    }
  }
  return 0;
}
