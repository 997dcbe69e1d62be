// What the image-loader fuzz targets run, shared with the test that runs the same over its fixtures
// and damaged copies of them: the BMP reader and the packed DIB, the PSD reader (every layer, the
// merged image, the loader's layer modes), the bridge's decoders, the AVI reader over a file, and the
// media loader's whole order of readers.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/MemoryFile.h"
#include "media/LittleEndian.h"
#include "media/loader/CodecBitmap.h"
#include "media/loader/OYRMediaLoader.h"
#include "media/loader/PSDFile.h"

// Inputs above this size are skipped to keep each run quick.
constexpr size_t kLoaderFuzzMaxInput = size_t(1) << 20;

inline void ExerciseBMP(const uint8_t* data, size_t size) {
  EMemoryFile file;
  if (size > kLoaderFuzzMaxInput || file.Open(data, uint32_t(size)) != 0) return;
  OYRMediaLoader loader;
  if (loader.LoadBMP(&file, 0, 0) == 0) {
    EMemoryFile out;
    out.Create(0);
    loader.SaveBMPFile(&out);
  }
  // The packed DIB is a block of memory the caller vouches for: only whole ones are given.
  if (size < 40) return;
  const int64_t width = int32_t(LoadLE32(data + 4)), height = int32_t(LoadLE32(data + 8));
  const uint32_t bits = LoadLE16(data + 14), used = LoadLE32(data + 32);
  if (width < 1 || height < 1 || width > 4096 || height > 4096 || bits > 32) return;
  const uint64_t table = bits <= 8 ? 4 * uint64_t(used != 0 ? used : 1u << bits) : 0;
  const uint64_t rows = DIBRowBytes(width, bits) * uint64_t(height);
  if (40 + table + rows > size || (bits <= 8 && used > (1u << bits))) return;
  OYRMediaLoader dib;
  if (dib.LoadPackedDIB(data, nullptr, 0) == 0) {
    void* rowsOut = nullptr;
    if (void* block = dib.CreatePackedDIB(&rowsOut)) GlobalFree(block);
  }
}

inline void ExercisePSD(const uint8_t* data, size_t size) {
  EMemoryFile file;
  if (size > kLoaderFuzzMaxInput || file.Open(data, uint32_t(size)) != 0) return;
  PSD::File psd;
  if (psd.Open(&file) == 0) {
    PSDHeader header;
    psd.GetHeader(&header);
    const bool small = uint64_t(header.width) * header.height <= (uint64_t(1) << 20);
    for (uint32_t i = 0; i < psd.GetLayerCount() && i < 64; ++i) {
      PSDLayerInfo info;
      if (psd.GetLayerInfo(&info, i) != 0 || uint64_t(info.width) * uint64_t(info.height) > (uint64_t(1) << 20))
        continue;
      OYRImage layer;
      psd.ReadLayerImage(&layer, int32_t(i));
    }
    if (small) {
      OYRImage merged;
      psd.ReadMergedImage(&merged);
    }
    psd.Close();
    if (small) {
      for (const int32_t mode : {-1, 0, 2}) {
        file.Seek(0, UVOFileObject::seekBegin);
        OYRMediaLoader loader;
        if (loader.LoadPSD(&file, 0, 0, mode, 0) == 0 && mode == -1) {
          EMemoryFile out;
          out.Create(0);
          loader.SavePSDFile(&out);
        }
      }
    }
  }
}

inline void ExerciseImageCodec(const uint8_t* data, size_t size) {
  if (size > kLoaderFuzzMaxInput) return;
  CodecBitmap* bitmap = CodecBitmap::FromMemory(data, size);
  if (bitmap == nullptr) return;
  OYRMediaLoader loader;
  loader.LoadGdiPlusBitmap(bitmap, 0, 0);
  delete bitmap;
}

// The reader takes a file name: the input is written to a file of its own first.
inline void ExerciseAVI(const uint8_t* data, size_t size) {
  if (size > kLoaderFuzzMaxInput) return;
  char path[] = "/tmp/halvet-avi-fuzz-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  const bool written = write(fd, data, size) == ssize_t(size);
  close(fd);
  if (written) {
    OYRMediaLoader loader;
    loader.LoadAVIFile(path, 0, 0, 16, 0);
  }
  unlink(path);
}

inline void ExerciseMediaLoader(const uint8_t* data, size_t size) {
  EMemoryFile file;
  if (size > kLoaderFuzzMaxInput || file.Open(data, uint32_t(size)) != 0) return;
  OYRMediaLoader loader;
  loader.LoadFromStream(&file, 0, 0);
  file.Seek(0, UVOFileObject::seekBegin);
  loader.LoadFromStream(&file, kRequestAlpha, 0);
}
