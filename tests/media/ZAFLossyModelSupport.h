// The lossy cases of the ZAF model (tests/tools/zaf_model.py lossy): frames coded at test time
// through the program's encode context in the order the decoder reads them.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZAFModelSupport.h"

// Turns the text output of a Python model into coded lossy frames and expected results.
// LoadLossyModel runs the script and sorts its lines into frame cases and transform blocks;
// CodeLossyFrame then writes one frame's tables and symbols as a bit stream, with LossyRowSymbols
// telling it how many symbols make a row. The pixels and the blocks' out values are not coded but
// kept for comparison with what the decoder and the transforms produce.
struct LossyModelFrame {
  uint32_t flags = 0;
  Bytes header, quant, params, types, vectors, symbols, pixels;
};

struct LossyModelCase {
  std::string name;
  // Decoded from infoBytes; the raw bytes are kept too because the fuzzing seeds begin with them.
  ZAFImageInfoHeader info{};
  Bytes infoBytes;
  int32_t depth = 0;
  int32_t references = 1;
  std::vector<LossyModelFrame> frames;
};

// in and out hold blocks of 64 values one after another. For a kind other than dct the transform
// state carries from block to block, so their order matters.
struct LossyModelBlocks {
  std::string kind;
  uint32_t flags = 0;
  std::vector<int16_t> in, out;
};

inline std::vector<int16_t> Int16s(const Bytes& b) {
  std::vector<int16_t> v(b.size() / 2);
  // Low byte first: FE FF becomes 0xFFFE, which is -2. An odd last byte is dropped.
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
  return v;
}

inline bool LoadLossyModel(std::vector<LossyModelCase>* cases, std::vector<LossyModelBlocks>* blocks) {
  const std::string model = std::string(HALVET_TEST_DATA) + "/../../tools/zaf_model.py";
  // mkstemp replaces the X's in place, so path must be a writable array; the script then fills the
  // file by that name.
  char path[] = "/tmp/halvet-zaf-lossy-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  const std::string command = "python3 " + model + " lossy " + path;
  if (std::system(command.c_str()) != 0) return false;
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  std::string line;
  std::vector<char> buffer(1 << 16);
  while (std::fgets(buffer.data(), int(buffer.size()), f) != nullptr) {
    line += buffer.data();
    // A hex line can be longer than the buffer, so pieces are gathered until the newline arrives.
    // A last line without one is ignored.
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "lossy") {
      cases->emplace_back();
      cases->back().name = value;
    } else if (key == "info") {
      // back() needs an earlier "lossy" line, just as the table lines below need an earlier
      // "frame" line.
      cases->back().infoBytes = FromHex(value);
      cases->back().info.Decode(cases->back().infoBytes.data());
    } else if (key == "depth") {
      cases->back().depth = std::stoi(value);
    } else if (key == "refs") {
      cases->back().references = std::stoi(value);
    } else if (key == "frame") {
      LossyModelFrame frame;
      char header[16] = {};
      // The flags are hexadecimal and the header is eight hex digits, giving the four bytes that
      // CodeLossyFrame packs.
      std::sscanf(value.c_str(), "%x %8s", &frame.flags, header);
      frame.header = FromHex(header);
      cases->back().frames.push_back(frame);
    } else if (key == "quant") {
      cases->back().frames.back().quant = FromHex(value);
    } else if (key == "params") {
      cases->back().frames.back().params = FromHex(value);
    } else if (key == "types") {
      cases->back().frames.back().types = FromHex(value);
    } else if (key == "vectors") {
      cases->back().frames.back().vectors = FromHex(value);
    } else if (key == "symbols") {
      cases->back().frames.back().symbols = FromHex(value);
    } else if (key == "pixels") {
      cases->back().frames.back().pixels = FromHex(value);
    } else if (key == "block") {
      LossyModelBlocks b;
      char kind[8] = {};
      unsigned count = 0;
      std::sscanf(value.c_str(), "%7s %x %u", kind, &b.flags, &count);
      b.kind = kind;
      blocks->push_back(b);
    } else if (key == "in") {
      blocks->back().in = Int16s(FromHex(value));
    } else if (key == "out") {
      blocks->back().out = Int16s(FromHex(value));
    }
    line.clear();
  }
  std::fclose(f);
  std::remove(path);
  return true;
}

// The symbols of one macroblock row: grid columns x 64 x blocks per macroblock.
inline uint32_t LossyRowSymbols(const LossyModelCase& c, const LossyModelFrame& frame, uint32_t* rows) {
  // A lapped frame has one more macroblock column and row than the picture needs, unless header
  // byte 2 is 1. A width of 33 gives 3 columns, or 4 when lapped.
  const bool lapped = c.info.transformation == ZAFImageInfoHeader::kLappedTransform && frame.header[2] != 1;
  const uint32_t across = (uint32_t(c.info.width) + 15) / 16 + lapped;
  *rows = (c.info.AbsoluteHeight() + 15) / 16 + lapped;
  const uint32_t channels = (c.info.formatType & 0xFFFFFF) == 2 ? 1 : (c.info.formatType & 0x4000000) != 0 ? 4 : 3;
  // With half sampling 6 is 4 + 1 + 1, and a fourth channel adds 4 more. Four lapped columns of 6
  // blocks make 4 * 64 * 6 = 1536 symbols a row.
  const uint32_t blocks = channels == 1 ? 4 : c.info.sampling == ZAFImageInfoHeader::kHalfSampling ? (channels == 3 ? 6 : 10) : 4 * channels;
  return across * 64 * blocks;
}

// Codes a lossy frame: header, start bit, the quantisation tables under one shared Huffman tree, the
// parameters and motion tables as gamma runs, then the symbols row by row.
inline Bytes CodeLossyFrame(const LossyModelCase& c, const LossyModelFrame& frame) {
  EMemoryFile out;
  out.Create(0);
  ZAFTUEncodeContext context(0x1000);
  context.AttachOutputFile(&out);
  const uint32_t word = uint32_t(frame.header[0]) << 24 | uint32_t(frame.header[1]) << 16 |
                        uint32_t(frame.header[2]) << 8 | frame.header[3];
  // Failures are gathered in failed rather than returned at once, so the frame is written to its
  // end and reported once.
  int32_t failed = context.PutBits(word, 32);
  failed |= context.PutBits(0, 1);
  HuffmanTree tree;
  tree.Initialize();
  failed |= context.PrepareHuffmanEncoder(0);
  for (uint8_t q : frame.quant) failed |= context.EncodeHuffmanSymbol(&tree, q);
  // The encoder returns the number of bytes it took, so any other count is a failure.
  if (context.EncodeGammaBytes(frame.params.data(), uint32_t(frame.params.size())) != frame.params.size()) failed = 1;
  // An empty types table marks a frame without motion data, and then vectors is not written
  // either.
  if (!frame.types.empty()) {
    if (context.EncodeGammaBytes(frame.types.data(), uint32_t(frame.types.size())) != frame.types.size()) failed = 1;
    if (context.EncodeGammaBytes(frame.vectors.data(), uint32_t(frame.vectors.size())) != frame.vectors.size())
      failed = 1;
  }
  uint32_t rows = 0;
  const uint32_t n = LossyRowSymbols(c, frame, &rows);
  // Only whole rows present in symbols are coded; a shorter table ends the loop without setting
  // failed.
  for (uint32_t i = 0; i < rows && size_t(i + 1) * n <= frame.symbols.size(); ++i)
    if (context.EncodeBytes(frame.symbols.data() + size_t(i) * n, n) != n) failed = 1;
  failed |= context.FinishCode();
  EXPECT_EQ(failed, 0) << c.name;
  return Contents(out);
}
