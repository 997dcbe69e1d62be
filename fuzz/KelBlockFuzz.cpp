// Fuzz target of the audio decoder: the input is a 40-byte sound information record, an 8-byte block
// header and the code of the block, decoded several times in a row (the first as a key block) so that
// the later ones continue the entropy models. A block decodes to S x n samples or fails; it never
// reads outside its code or leaves an undefined value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/MemoryFile.h"
#include "media/KELCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < ZAFSoundInfoHeader::kSize + ZAFSoundBlockHeader::kSize || size > 1u << 20) return 0;
  ZAFSoundInfoHeader info;
  info.Decode(data);
  ZAFSoundBlockHeader header;
  header.Decode(data + ZAFSoundInfoHeader::kSize);
  // Keep the output within what a fuzzer can afford; the decoder bounds the rest itself.
  if (info.totalSamples > 1u << 18) info.totalSamples = 1u << 18;
  KELDecoder decoder;
  if (decoder.Initialize(&info) != 0) return 0;
  const uint8_t* code = data + ZAFSoundInfoHeader::kSize + ZAFSoundBlockHeader::kSize;
  const uint32_t length = uint32_t(size - ZAFSoundInfoHeader::kSize - ZAFSoundBlockHeader::kSize);
  ZAFTUDecodeContext context(0x10000);
  const uint32_t bytes = info.bitsPerSample / 8;
  for (int pass = 0; pass < 3; ++pass) {
    EMemoryFile file;
    file.Open(code, length);
    context.AttachInputFile(&file);
    ZAFSoundBlockHeader block = header;
    block.flags = uint8_t(pass == 0 ? block.flags | ZAFSoundBlockHeader::kKeyBlock : block.flags);
    // A block longer than the sound is refused before anything is written.
    const size_t samples = std::min(block.sampleCount, info.totalSamples);
    std::vector<uint8_t> out(samples * info.channelCount * bytes + 1);
    decoder.DecodeSound(&context, &block, out.data());
    context.AttachInputFile(nullptr);
  }
  return 0;
}
