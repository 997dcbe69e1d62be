// Coding blocks of sound with the audio codec for the tests: the code of each block apart, decoding
// a run of blocks in order, test signals and their signal-to-noise ratio.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/KELCodec.h"
#include "EntropyTestSupport.h"

// Turns PCM into separately stored code blocks and back, and makes the signals to do it with.
// KELEncodeBlocks yields one KELBlock per length, and KELDecodeBlocks rebuilds each block header
// from the flag and count kept there, since the code itself is stored without a header. Both run
// one codec object over the whole list, so blocks that are not key blocks must be decoded in their
// coded order, after their key block.
struct KELBlock {
  bool key;
  // Counted per channel: a stereo block of 2001 holds 4002 values.
  uint32_t samples;
  std::vector<uint8_t> code;
};

inline ZAFSoundInfoHeader KELInfo(uint32_t transformation, int32_t architecture, uint32_t channels, uint32_t bits,
                                  uint32_t degree, uint32_t total) {
  ZAFSoundInfoHeader info{};
  info.version = 0x00020300u;
  info.transformation = transformation;
  info.architecture = architecture;
  info.channelCount = channels;
  info.frequency = 44100;
  info.subbandDegree = degree;
  info.totalSamples = total;
  info.lappedDegree = 1;
  info.bitsPerSample = bits;
  return info;
}

// Codes the interleaved samples in blocks of the given lengths, a key block every keyEvery blocks.
template <class Sample>
std::vector<KELBlock> KELEncodeBlocks(const ZAFSoundInfoHeader& info, const KELEncoderParameters* parameters,
                                      const std::vector<Sample>& pcm, const std::vector<uint32_t>& lengths,
                                      uint32_t keyEvery = 1) {
  KELEncoder encoder;
  std::vector<KELBlock> blocks;
  // A codec failure gives an empty list, here or in the loop, so callers see no partly coded
  // sound.
  if (encoder.Initialize(&info) != 0) return blocks;
  if (parameters != nullptr) encoder.SetParameters(*parameters);
  ZAFTUEncodeContext context(0x10000);
  size_t offset = 0;
  for (size_t b = 0; b < lengths.size(); ++b) {
    // A new sink for each block keeps the codes apart, while encoder and context carry on from
    // block to block.
    VectorSink sink;
    context.AttachOutputFile(&sink);
    ZAFSoundBlockHeader header{};
    // With keyEvery 3 the key blocks are 0, 3, 6 and so on; the default 1 makes each block a key
    // block. It must not be 0.
    header.flags = b % keyEvery == 0 ? ZAFSoundBlockHeader::kKeyBlock : 0;
    header.sampleCount = lengths[b];
    if (encoder.EncodeSound(&context, &header, pcm.data() + offset) != 0) return {};
    offset += size_t(lengths[b]) * info.channelCount;
    blocks.push_back({header.flags != 0, lengths[b], sink.data});
  }
  // The last sink went out of scope with the loop, so the context must not keep pointing at it.
  context.AttachOutputFile(nullptr);
  return blocks;
}

// Decodes the blocks in order; false when one fails.
template <class Sample>
bool KELDecodeBlocks(const ZAFSoundInfoHeader& info, const std::vector<KELBlock>& blocks, std::vector<Sample>* out) {
  KELDecoder decoder;
  if (decoder.Initialize(&info) != 0) return false;
  ZAFTUDecodeContext context(0x10000);
  out->clear();
  for (const KELBlock& block : blocks) {
    VectorSource source(block.code);
    context.AttachInputFile(&source);
    ZAFSoundBlockHeader header{};
    header.flags = block.key ? ZAFSoundBlockHeader::kKeyBlock : 0;
    header.sampleCount = block.samples;
    // The spare element keeps the buffer non-empty for a block of no samples; the insert below
    // leaves it out.
    std::vector<Sample> pcm(size_t(block.samples) * info.channelCount + 1);
    const int32_t result = decoder.DecodeSound(&context, &header, pcm.data());
    // Detached before the result is looked at, so that the context holds no pointer to this source
    // on either way out.
    context.AttachInputFile(nullptr);
    if (result != 0) return false;
    out->insert(out->end(), pcm.begin(), pcm.end() - 1);
  }
  return true;
}

// Music-like interleaved 16-bit test sound: kind 0 tones, 1 noise, 2 clicks over a quiet tone, 3 a
// tone panned from left to right (stereo), 4 tones with a little noise.
inline std::vector<int16_t> KELTestSignal(int kind, uint32_t frames, uint32_t channels, uint32_t seed = 1) {
  std::vector<int16_t> pcm(size_t(frames) * channels);
  uint32_t r = seed;
  // A fixed generator, so the same seed gives the same signal. Its upper 16 bits become a value
  // from -1 up to just below 1.
  auto noise = [&r]() {
    r = r * 1664525u + 1013904223u;
    return double(int32_t(r >> 16) - 32768) / 32768.0;
  };
  for (uint32_t t = 0; t < frames; ++t) {
    const double time = double(t) / 44100.0;
    for (uint32_t c = 0; c < channels; ++c) {
      double v = 0;
      switch (kind) {
        case 0: v = 9000 * std::sin(2 * M_PI * 440 * time) + 5000 * std::sin(2 * M_PI * (660 + 220 * c) * time); break;
        case 1: v = 8000 * noise(); break;
        case 2: v = 2000 * std::sin(2 * M_PI * 330 * time) + ((t % 3000) < 20 ? 20000 * noise() : 0); break;
        case 3: {
          const double pan = double(t) / frames;
          v = 12000 * std::sin(2 * M_PI * 523 * time) * (c == 0 ? 1 - pan : pan);
          break;
        }
        default: v = 7000 * std::sin(2 * M_PI * 220 * time) + 3000 * std::sin(2 * M_PI * 1760 * time) + 600 * noise();
      }
      pcm[size_t(t) * channels + c] = int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return pcm;
}

// Decibels of a's energy over that of the difference: 100 against 90 gives 10 * log10(10000 / 100)
// = 20. Equal input gives 200 instead of a division by zero, and values past the shorter vector
// are ignored.
inline double KELSnr(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    signal += double(a[i]) * a[i];
    noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}
