// Builders of hand-made ZAF files for the media tests: records nest by appending one record's bytes
// to another's body.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "MediaTestSupport.h"
#include "media/ZAFFile.h"

inline Bytes Record(const char* id, const Bytes& body) {
  Bytes out;
  AppendHead(out, id, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes FileHeaderBytes(uint32_t version = ZAFFileHeader::kVersion, uint32_t frames = 1, uint32_t time = 0,
                             uint32_t interval = 0) {
  ZAFFileHeader h{version, ZAFFileHeader::kImageInfo, interval, frames, time};
  Bytes out(ZAFFileHeader::kSize);
  h.Encode(out.data());
  return out;
}

inline ZAFImageInfoHeader LosslessInfo(int32_t width, int32_t height, uint32_t bits, int32_t architecture = -1,
                                       uint32_t format = 1, uint32_t degree = 3) {
  ZAFImageInfoHeader info{};
  info.version = architecture == -1 ? ZAFImageInfoHeader::kPlainVersion : ZAFImageInfoHeader::kAdaptiveVersion;
  info.transformation = ZAFImageInfoHeader::kLosslessTransform;
  info.architecture = architecture;
  info.formatType = format;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = bits;
  info.blockDegree = degree;
  return info;
}

inline Bytes InfoBytes(const ZAFImageInfoHeader& info) {
  Bytes out(ZAFImageInfoHeader::kSize);
  info.Encode(out.data());
  return out;
}

inline Bytes SoundInfoBytes() {
  ZAFSoundInfoHeader s{0x00020100u, 5, -1, 2, 44100, 0, 10, 0, 1, 16};
  Bytes out(ZAFSoundInfoHeader::kSize);
  s.Encode(out.data());
  return out;
}

// A whole file: the container header, "Header  " of the given records and "Stream  " of others.
inline Bytes ZAFBytes(const Bytes& headerRecords, const Bytes& streamRecords) {
  return Join({ContainerHeader(PWBFile::kTypeMedia, "Varni Rasterized Image"), Record("Header  ", headerRecords),
               Record("Stream  ", streamRecords)});
}

// A file object over a copy of the bytes.
struct ByteFile {
  Bytes bytes;
  EMemoryFile file;
  explicit ByteFile(Bytes data) : bytes(std::move(data)) { file.Open(bytes.data(), uint32_t(bytes.size())); }
};
