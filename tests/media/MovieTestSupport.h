// A movie made by the movie writer for play tests: 8 x 8 frames of one colour holding the frame number,
// a key frame every second at 30 frames a second, and after each frame a losslessly coded block of
// rate / 30 samples of mono sound holding a level of n + 1 through frame n's block.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KELTestSupport.h"
#include "ZAFTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "media/LittleEndian.h"
#include "media/PWBFile.h"
#include "media/ZAFFile.h"

namespace {

// The records directly inside a record body (or a file after its container header).
struct RawRecord {
  std::string id;
  Bytes body;
};
std::vector<RawRecord> ReadRecords(const uint8_t* at, size_t size) {
  std::vector<RawRecord> out;
  size_t p = 0;
  while (p + 16 <= size) {
    const uint64_t length = LoadLE64(at + p + 8);
    if (length > size - p - 16) break;
    out.push_back({std::string(reinterpret_cast<const char*>(at + p), 8), Bytes(at + p + 16, at + p + 16 + length)});
    p += 16 + size_t(length);
  }
  return out;
}

// Blue is the frame number's low byte, green its high byte.
// The sound of frame n is (n + 1) * level.
Bytes SyncMovie(uint32_t frames, uint32_t rate, int16_t level = 1) {
  EMemoryFile out;
  out.Create(0);
  ZAFAnimationWriter writer;
  ZAFImageInfoHeader info = LosslessInfo(8, 8, 32, ZAFImageInfoHeader::kArithmeticCode);
  EXPECT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindAnimation), 0);
  EXPECT_EQ(writer.WriteHeader(30, 0, 1), 0);
  EXPECT_EQ(writer.WriteImageInfo(info), 0);
  EXPECT_EQ(writer.EndHeader(), 0);
  EXPECT_EQ(writer.BeginStream(), 0);
  ImageBuffer* image = CreateImageBuffer(1, 8, 8, 32, 0);
  for (uint32_t n = 0; n < frames; ++n) {
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) SetImagePixel(image, x, y, 0x400000u | (n & 0xFFFF));
    EXPECT_EQ(writer.WriteFrame(image, 0), 0);
  }
  ReleaseImageBuffer(image);
  EXPECT_EQ(writer.EndStream(frames * 1000 / 30), 0);
  writer.Close();
  const Bytes written = Contents(out);
  const std::vector<RawRecord> top = ReadRecords(written.data() + PWBFile::kHeaderSize, written.size() - PWBFile::kHeaderSize);
  EXPECT_EQ(top.size(), 2u);
  if (top.size() != 2) return {};

  const uint32_t samples = rate / 30;
  ZAFSoundInfoHeader sound = KELInfo(kel::kLossless, -4, 1, 16, 0, frames * samples);
  sound.frequency = rate;
  std::vector<int16_t> pcm(size_t(frames) * samples);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i / samples + 1) * size_t(level));
  const std::vector<KELBlock> blocks = KELEncodeBlocks(sound, nullptr, pcm, std::vector<uint32_t>(frames, samples), 30);
  EXPECT_EQ(blocks.size(), frames);
  Bytes stream;
  uint32_t n = 0;
  for (const RawRecord& r : ReadRecords(top[1].body.data(), top[1].body.size())) {
    stream = Join({stream, Record(r.id.c_str(), r.body)});
    if (n >= blocks.size()) continue;
    Bytes block(ZAFSoundBlockHeader::kSize, 0);
    ZAFSoundBlockHeader head{1, uint8_t(blocks[n].key ? 1 : 0), {0, 0}, samples};
    head.Encode(block.data());
    block.insert(block.end(), blocks[n].code.begin(), blocks[n].code.end());
    stream = Join({stream, Record("SoundStm", block)});
    ++n;
  }
  Bytes soundInfo(ZAFSoundInfoHeader::kSize);
  sound.Encode(soundInfo.data());
  return Join({Bytes(written.begin(), written.begin() + PWBFile::kHeaderSize),
               Record("Header  ", Join({top[0].body, Record("SoundInf", soundInfo)})), Record("Stream  ", stream)});
}

}  // namespace
