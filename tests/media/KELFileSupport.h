// ZAF sound files for the tests, made here: the header half of the writer, then "SoundStm" records
// coded by the audio encoder.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "KELTestSupport.h"
#include "base/MemoryFile.h"
#include "media/ZAFFile.h"

// The writer's header half, and the stream of sound blocks after it.
class SoundFileWriter : public ZAFAnimationWriter {
 public:
  // A block of 0xFFFFFFFF samples is written as a record of four bytes.
  int32_t WriteBlocks(const std::vector<KELBlock>& blocks, bool extraRecord) {
    if (file_.DescendFile(zaf_id::kStream) != 0) return 1;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (extraRecord && i == 1) {
        // A record of another kind between the blocks is stepped over.
        if (file_.DescendFile(zaf_id::kPalette) != 0 || file_.Write("abcd", 4) != 4) return 1;
        file_.AscendFile();
      }
      const KELBlock& b = blocks[i];
      ZAFSoundBlockHeader header{};
      header.flags = b.key ? ZAFSoundBlockHeader::kKeyBlock : 0;
      header.sampleCount = b.samples;
      uint8_t bytes[ZAFSoundBlockHeader::kSize];
      header.Encode(bytes);
      const uint32_t head = b.samples == 0xFFFFFFFFu ? 4 : 8;
      if (file_.DescendFile(zaf_id::kSoundBlock) != 0 || file_.Write(bytes, head) != head) return 1;
      if (!b.code.empty() && file_.Write(b.code.data(), uint32_t(b.code.size())) != b.code.size()) return 1;
      file_.AscendFile();
    }
    file_.AscendFile();
    return 0;
  }
};

inline std::vector<uint8_t> SoundFile(const ZAFSoundInfoHeader& info, const std::vector<KELBlock>& blocks,
                               const char16_t* description = nullptr, bool extraRecord = false) {
  EMemoryFile out;
  out.Create(0);
  SoundFileWriter writer;
  EXPECT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindSound), 0);
  EXPECT_EQ(writer.WriteHeader(0, 3, 0), 0);
  EXPECT_EQ(writer.WriteSoundInfo(info), 0);
  if (description != nullptr) {
    std::vector<uint8_t> text = {0xFF, 0xFE};
    for (const char16_t* p = description; *p != 0; ++p) text.push_back(uint8_t(*p)), text.push_back(uint8_t(*p >> 8));
    EXPECT_EQ(writer.WriteDescription(text.data(), uint32_t(text.size())), 0);
  }
  EXPECT_EQ(writer.EndHeader(), 0);
  EXPECT_EQ(writer.WriteBlocks(blocks, extraRecord), 0);
  writer.Close();
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

// A lossless stereo sine in blocks of odd lengths, a key block every third.
struct KELFileFixture {
  ZAFSoundInfoHeader info;
  std::vector<int16_t> pcm;
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> file;
};

inline KELFileFixture KELSineFile(uint32_t total, const char16_t* description = nullptr, bool extraRecord = false) {
  KELFileFixture f;
  for (uint32_t left = total, i = 0; left > 0; ++i) {
    const uint32_t n = std::min(left, 2001u + 1002u * (i % 4));
    f.lengths.push_back(n);
    left -= n;
  }
  f.info = KELInfo(kel::kLossless, -4, 2, 16, 0, total);
  f.pcm.resize(size_t(total) * 2);
  for (uint32_t t = 0; t < total; ++t) {
    f.pcm[2 * t] = int16_t(std::lround(12000 * std::sin(t * 0.031)) | 1);
    f.pcm[2 * t + 1] = int16_t(std::lround(9000 * std::sin(t * 0.017 + 1)) | 1);
  }
  f.file = SoundFile(f.info, KELEncodeBlocks(f.info, nullptr, f.pcm, f.lengths, 3), description, extraRecord);
  return f;
}
