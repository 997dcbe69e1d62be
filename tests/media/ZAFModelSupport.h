// The cases of the ZAF model (tests/tools/zaf_model.py), run at test time: their frames coded through
// the program's encode context from the model's operation bytes and symbols, and their files
// assembled from the records the model names.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "ZAFTestSupport.h"
#include "media/EntropyEncodeContext.h"
#include "media/FrequencyModel.h"
#include "media/HuffmanTree.h"
#include "media/ZAFFile.h"

// Runs a Python model and turns its text output into coded frames and complete files.
// LoadModelCases gathers the lines between "case" and "end" into one ModelCase, CodeModelFrame
// codes each frame's operations and symbols with the entropy coder its architecture selects, and
// AssembleModelFile wraps the coded frames and header data in records. The block geometry in
// ModelCase decides how many operations and symbols a frame must supply.
struct ModelFrame {
  std::string id;
  uint32_t word = 0;
  // Nonzero puts the operations of a frame with three or more channels in a table ahead of the
  // blocks; for architecture -1 it also codes the symbols in one piece.
  uint32_t option = 0;
  Bytes ops, symbols, coded, pixels, reduced;
};

struct ModelCase {
  std::string name;
  ZAFImageInfoHeader info{};
  Bytes infoBytes, fileHeader, description, sequence, palette, file;
  // These tell a record that is present but empty from one that is absent, which the byte vectors
  // alone cannot.
  bool hasDescription = false, hasSequence = false, hasPalette = false;
  std::vector<ModelFrame> frames;

  uint32_t Channels() const {
    // Such images have no operation codes in CodeModelFrame, which writes them only for three or
    // more channels.
    if ((info.formatType & 0xFFFFFF) == 2 || info.bitsPerPixel <= 8) return 1;
    return (info.formatType & 0x4000000) != 0 ? 4 : 3;
  }
  uint32_t Height() const { return uint32_t(info.height < 0 ? -info.height : info.height); }
  uint32_t BlockSize() const { return 1u << info.blockDegree; }
  // Rounds up so that a partial block at the edge counts: width 33 with blockDegree 3 gives (33 +
  // 7) / 8 = 5.
  uint32_t BlocksAcross() const { return (uint32_t(info.width) + BlockSize() - 1) / BlockSize(); }
  uint32_t BlocksDown() const { return (Height() + BlockSize() - 1) / BlockSize(); }
};

inline Bytes FromHex(const std::string& hex) {
  Bytes out(hex.size() / 2);
  // Two digits make a byte and an odd last digit is dropped; stoul throws if a pair does not start
  // with a number.
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// Runs the model into a fixture file and reads its cases.
inline std::vector<ModelCase> LoadModelCases(const std::string& seedFolder = "") {
  const std::string model = std::string(HALVET_TEST_DATA) + "/../../tools/zaf_model.py";
  char path[] = "/tmp/halvet-zaf-model-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  const std::string command = "python3 " + model + " " + path + (seedFolder.empty() ? "" : " " + seedFolder);
  std::vector<ModelCase> cases;
  // A failed run gives an empty list, so callers must check that there are cases.
  if (std::system(command.c_str()) != 0) return cases;
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return cases;
  std::string line;
  char buffer[65536];
  ModelCase current;
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "case") {
      // Starts from a blank case so that no record, flag or frame of the one before carries over.
      current = ModelCase{};
      current.name = value;
    } else if (key == "info") {
      current.infoBytes = FromHex(value);
      current.info.Decode(current.infoBytes.data());
    } else if (key == "file-header") {
      current.fileHeader = FromHex(value);
    } else if (key == "description") {
      current.description = FromHex(value), current.hasDescription = true;
    } else if (key == "sequence") {
      current.sequence = FromHex(value), current.hasSequence = true;
    } else if (key == "palette") {
      current.palette = FromHex(value), current.hasPalette = true;
    } else if (key == "frame") {
      ModelFrame frame;
      char id[16] = {};
      // The id is cut at eight characters, the word is hexadecimal and the option decimal. The
      // frame is stored at once, and the lines that follow fill it through frames.back().
      std::sscanf(value.c_str(), "%8s %x %u", id, &frame.word, &frame.option);
      frame.id = id;
      current.frames.push_back(frame);
    } else if (key == "ops") {
      current.frames.back().ops = FromHex(value);
    } else if (key == "symbols") {
      current.frames.back().symbols = FromHex(value);
    } else if (key == "coded") {
      current.frames.back().coded = FromHex(value);
    } else if (key == "pixels") {
      current.frames.back().pixels = FromHex(value);
    } else if (key == "reduced") {
      current.frames.back().reduced = FromHex(value);
    } else if (key == "file") {
      current.file = FromHex(value);
    } else if (key == "end") {
      // A case counts only once its "end" line is read, so one cut short is left out.
      cases.push_back(current);
    }
    line.clear();
  }
  std::fclose(f);
  std::remove(path);
  return cases;
}

// Codes a frame of the model through the encode context in the order the decoder reads it.
inline Bytes CodeModelFrame(const ModelCase& c, const ModelFrame& frame) {
  EMemoryFile out;
  out.Create(0);
  ZAFTUEncodeContext context(0x1000);
  context.AttachOutputFile(&out);
  const int32_t architecture = c.info.architecture;
  // Symbols in one block over all channels: 3 channels with blockDegree 3 give 3 << 6 = 192.
  const uint32_t n = c.Channels() << (2 * c.info.blockDegree);
  const uint32_t blocks = c.BlocksAcross() * c.BlocksDown();
  const bool withCodes = c.Channels() >= 3;
  const bool table = frame.option != 0 && withCodes;
  HuffmanTree tree;
  tree.Initialize();
  FrequencyModel model;
  InitArithmeticModel(&model);
  int32_t failed = context.PutBits(frame.word, 32);
  if (table) {
    // The table stands between the frame word and the single bit, before the coder for the symbols
    // is prepared. PutBits takes its value from the top of the word, so operation 5 is passed as
    // 0x50000000.
    for (uint32_t k = 0; k < blocks; ++k)
      failed |= architecture == -1 ? context.PutBits(uint32_t(frame.ops[k]) << 28, 4)
                                   : context.EncodeHuffmanSymbol(&tree, frame.ops[k]);
  }
  failed |= context.PutBits(0, 1);
  if (architecture == -1) {
    context.SelectGammaEncoder();
  } else if (architecture == -4) {
    failed |= context.PrepareHuffmanEncoder(1);
  } else {
    failed |= context.PrepareArithmeticEncoder();
  }
  // A single call lets runs cross block borders. No operation is lost, since with this option they
  // are already in the table or the image has none.
  if (architecture == -1 && frame.option != 0) {
    // One run-length block for the frame.
    if (context.EncodeBytes(frame.symbols.data(), uint32_t(frame.symbols.size())) != frame.symbols.size()) failed = 1;
  } else {
    for (uint32_t k = 0; k < blocks; ++k) {
      // Without a table each operation comes just before its block's symbols, in the same coder,
      // so the two must stay interleaved.
      if (withCodes && !table) {
        const uint8_t op = frame.ops[k];
        failed |= architecture == -1  ? context.PutBits(uint32_t(op) << 28, 4)
                  : architecture == -4 ? context.EncodeHuffmanSymbol(&tree, op)
                                       : context.EncodeArithmeticValue(&model, op);
      }
      // Reads n bytes for each block without a length check, so symbols must hold blocks * n
      // bytes.
      if (context.EncodeBytes(frame.symbols.data() + size_t(k) * n, n) != n) failed = 1;
    }
  }
  failed |= context.FinishCode();
  EXPECT_EQ(failed, 0) << c.name;
  return Contents(out);
}

// The whole file of a case with the given coded frames.
inline Bytes AssembleModelFile(const ModelCase& c, const std::vector<Bytes>& coded) {
  // These records go into the header part in a fixed order, while the palette and frames go into
  // the stream, palette first.
  Bytes header = Join({Record("FileHdr ", c.fileHeader), Record("ImageInf", c.infoBytes)});
  if (c.hasDescription) header = Join({header, Record("descript", c.description)});
  if (c.hasSequence) header = Join({header, Record("Sequence", c.sequence)});
  Bytes stream;
  if (c.hasPalette) stream = Record("Palette ", c.palette);
  // Frames and coded pair up by index, so coded needs an entry for each frame.
  for (size_t i = 0; i < c.frames.size(); ++i) stream = Join({stream, Record(c.frames[i].id.c_str(), coded[i])});
  return ZAFBytes(header, stream);
}
