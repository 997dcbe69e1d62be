// The media loader: an animation that can be filled from every image format the system reads (a ZAF
// image or animation, BMP, PSD, the video frames of an AVI file, and what the image-codec bridge
// decodes: PNG, JPEG, GIF, TIFF and the BMP shapes the BMP reader refuses). It chooses the reader,
// seeking the stream back to where it started between attempts, and converts the frames to the
// requested format. It writes the held image as BMP, PSD, a packed DIB or through the bridge's
// encoders.
//
// Every reader that fills frames starts with DeleteImage, appends each frame with its sequence entry
// and ends by attaching the first sequence entry's frame and converting the frames to the request.
// A request is a pair (format word, bits per pixel), 0 = keep what the file gives; the format word
// 0x4000000 alone asks for alpha on 32-bit colour frames.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/FileObject.h"
#include "media/OYRAnimation.h"

class CodecBitmap;

// The request word that asks for alpha on 32-bit colour frames.
constexpr uint32_t kRequestAlpha = 0x4000000;
// The largest pixel count of any image a reader makes.
constexpr uint64_t kMaxLoaderPixels = uint64_t(1) << 28;

class OYRMediaLoader : public OYRAnimation {
  UVO_DECLARE_CLASS(OYRMediaLoader)

 public:
  OYRMediaLoader() = default;
  ~OYRMediaLoader() override = default;

  // ZAF, then BMP, then PSD (layers composited), then the bridge, each from the stream's position at
  // the call. 0, or the last reader's failure.
  EErrorCode LoadFromStream(UVOFileObject* stream, uint32_t format, int32_t bits);
  // By the name's extension (any case): bmp, avi or psd first, then ZAF, then the bridge. 0, 1 or the
  // file-open error code.
  EErrorCode LoadFile(const char* name, uint32_t format, int32_t bits, int32_t limit, uint32_t byteLimit);
  // One image no larger than the limits where possible (a ZAF thumbnail or a scaled decode).
  EErrorCode LoadThumbnailFile(const char* name, uint32_t widthLimit, uint32_t heightLimit, uint32_t options,
                               int32_t size[2], OYRProgressCallback callback, intptr_t user);
  int32_t ConvertFrames(uint32_t format, int32_t bits);

  // BMP and packed DIB.
  int32_t LoadBMP(UVOFileObject* stream, uint32_t format, int32_t bits);
  int32_t SaveBMPFile(UVOFileObject* stream);
  // Frames of the first video stream; limit 0 = all frames, byteLimit 0 = no limit.
  int32_t LoadAVIFile(const char* name, uint32_t format, int32_t bits, int32_t limit, uint32_t byteLimit);
  // The DIB's pixels are read from bits (null: right after the colour table). The DIB must be whole:
  // its header, colour table and rows are trusted.
  int32_t LoadPackedDIB(const void* header, const void* bits, uint32_t flags);
  // A new block from the global heap (GlobalFree by the caller), or null without a held image.
  void* CreatePackedDIB(void** bitsOut);

  // The image-codec bridge.
  int32_t LoadGdiPlusFile(const char* name, uint32_t format, int32_t bits);
  int32_t LoadGdiPlusStream(UVOFileObject* stream, uint32_t format, int32_t bits);
  int32_t LoadGdiPlusBitmap(CodecBitmap* bitmap, uint32_t format, int32_t bits);
  // A bitmap over the held image's pixels (the caller deletes it, the held image must outlive it).
  int32_t CreateGdiPlusBitmap(CodecBitmap** out);
  int32_t SaveGdiPlusFile(const char* name, const char16_t* mime);
  int32_t SaveGdiPlusStream(UVOFileObject* stream, const char16_t* mime);

  // PSD: layer mode -1 the merged image, 0 every layer composited into one frame, n > 0 the first n
  // layers as canvas-sized frames. 0, 1 or a message.
  EErrorCode LoadPSD(UVOFileObject* stream, uint32_t format, int32_t bits, int32_t mode, uint32_t byteLimit);
  EErrorCode SavePSDFile(UVOFileObject* stream);

 private:
  // The frames' sequence 0 .. n - 1, play position 0 and the first frame held.
  void FinishFrames();
  // LoadGdiPlusBitmap; with take, the bitmap is dropped next, and frames already in an image's
  // layout are taken over from it instead of copied.
  int32_t LoadBitmapFrames(CodecBitmap* bitmap, uint32_t format, int32_t bits, bool take);
};

// Row bytes of a DIB row: width x bits rounded up to whole 32-bit words.
inline uint64_t DIBRowBytes(int64_t width, int64_t bits) { return uint64_t(((width * bits + 31) / 8) & ~int64_t(3)); }
