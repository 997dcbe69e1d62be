/*
 * Picks a reader for a file or stream and brings the resulting frames to the requested format. The
 * load methods try one reader after another and fall back to the codec bridge. LoadThumbnailFile
 * asks for a ZAF thumbnail first and otherwise scales a decoded bitmap to the limits.
 * ConvertFrames is the common last step: it replaces frames in place and keeps the held image
 * pointing at a live frame.
 */
#include "media/loader/OYRMediaLoader.h"

#include <cmath>
#include <cstring>

#include "base/RawFile.h"
#include "graphics/ImageConvert.h"
#include "media/ZAFFile.h"
#include "media/loader/CodecBitmap.h"
#include "media/loader/GdiPlusBridge.h"

UVO_IMPLEMENT_CLASS(OYRMediaLoader, OYRAnimation)

namespace {

// The extension after the last ".", compared without regard to ASCII case.
bool HasExtension(const char* name, const char* extension) {
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  ++dot;
  for (; *dot != 0 && *extension != 0; ++dot, ++extension) {
    char c = *dot;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Only the name's side is lowered, so the extension passed in must be lower case.
    if (c != *extension) return false;
  }
  // Both must end together: "bmpx" and "bm" are not "bmp".
  return *dot == 0 && *extension == 0;
}

// A ZAF load converts a bare alpha request with (0, 0): the file's frames already carry what it holds.
uint32_t ZAFRequest(uint32_t format) { return format == kRequestAlpha ? 0 : format; }

}  // namespace

// Rebuilds the sequence from nothing, so entries left from before cannot point at the wrong
// frames.
void OYRMediaLoader::FinishFrames() {
  sequence_.RemoveAll();
  for (uint32_t i = 0; i < frames_.GetSize(); ++i) AppendSequenceEntry(i);
  playPosition_ = 0;
  if (frames_.GetSize() != 0 && GetFrameImage(GetSequenceFrame(0)) != nullptr)
    OYRImage::AttachImage(GetFrameImage(GetSequenceFrame(0)));
}

EErrorCode OYRMediaLoader::LoadFromStream(UVOFileObject* stream, uint32_t format, int32_t bits) {
  if (stream == nullptr) return 1;
  // Every attempt may move the position, so each later reader is sent back to this point and not
  // to the stream's beginning.
  const uint64_t start = stream->GetLargePointer();
  if (LoadZAFImage(stream, nullptr, 0) == 0) {
    if (format == kRequestAlpha) return ConvertFrames(0, 0);
    return ConvertFrames(format, bits);
  }
  stream->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
  if (LoadBMP(stream, format, bits) == 0) return 0;
  stream->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
  if (LoadPSD(stream, format, bits, 0, 0) == 0) return 0;
  stream->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
  return LoadGdiPlusStream(stream, format, bits);
}

// The extension decides only what is tried first. When that reader fails, its error is dropped and
// the ZAF and bridge attempts follow, so a PNG named .bmp still reaches the bridge. A failed open
// ends the load with its error.
EErrorCode OYRMediaLoader::LoadFile(const char* name, uint32_t format, int32_t bits, int32_t limit,
                                    uint32_t byteLimit) {
  DeleteImage();
  if (name == nullptr) return 1;
  const uint32_t openFlags = UVOFileObject::modeRead | UVOFileObject::shareRead;
  if (HasExtension(name, "bmp") || HasExtension(name, "psd")) {
    ERawFile file;
    if (EErrorCode error = file.Open(name, openFlags); error != 0) return error;
    const EErrorCode result = HasExtension(name, "bmp") ? EErrorCode(LoadBMP(&file, format, bits))
                                                        : LoadPSD(&file, format, bits, limit, byteLimit);
    if (result == 0) return 0;
  } else if (HasExtension(name, "avi")) {
    if (LoadAVIFile(name, format, bits, limit, byteLimit) == 0) return 0;
  }
  {
    // The block ends this file object's life before the bridge opens the same name itself.
    ERawFile file;
    if (EErrorCode error = file.Open(name, openFlags); error != 0) return error;
    if (LoadZAFImage(&file, nullptr, 0) == 0) return ConvertFrames(ZAFRequest(format), bits);
  }
  return LoadGdiPlusFile(name, format, bits);
}

EErrorCode OYRMediaLoader::LoadThumbnailFile(const char* name, uint32_t widthLimit, uint32_t heightLimit,
                                             uint32_t options, int32_t size[2], OYRProgressCallback callback,
                                             intptr_t user) {
  DeleteImage();
  if (name == nullptr) return 1;
  {
    ERawFile file;
    if (file.Open(name, UVOFileObject::modeRead | UVOFileObject::shareRead) == 0) {
      bool isZAF = false;
      {
        ZAFFile container;
        // Opened just to learn whether the file is a ZAF; the container is gone before the file is
        // read again.
        isZAF = container.Open(&file, 3) == 0;
      }
      if (isZAF) {
        file.SeekLarge(0, UVOFileObject::seekBegin);
        // Once the file is known to be a ZAF, this result is final and the bridge is not tried.
        return LoadZAFThumbnail(&file, widthLimit, heightLimit, options, size, callback, user);
      }
    }
  }
  InitializeMediaLoader(0);
  int32_t result = 1;
  if (CodecBitmap* bitmap = CodecBitmap::FromFile(name)) {
    const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    if (w > 0 && h > 0) {
      // The caller gets the full size of the picture, not of the thumbnail, even when the scaling
      // below fails.
      if (size != nullptr) size[0] = w, size[1] = h;
      const double sx = double(widthLimit) / w, sy = double(heightLimit) / h;
      // The smaller factor keeps both sides within the limits: 400 x 200 into 100 x 100 gives 0.25
      // and a 100 x 50 thumbnail. Factors above 1 are used too, so a small picture is enlarged.
      const double s = sx < sy ? sx : sy;
      const double tw = std::nearbyint(w * s), th = std::nearbyint(h * s);
      if (tw >= 1 && th >= 1 && tw * th <= double(kMaxLoaderPixels)) {
        struct Abort {
          OYRMediaLoader* loader;
          OYRProgressCallback callback;
          intptr_t user;
          // Adapts the loader's callback to the plain function and pointer that GetThumbnail
          // takes; a non-zero answer from the callback becomes 1. It is passed on only when there
          // is a callback.
          static int32_t Ask(void* self) {
            auto* a = static_cast<Abort*>(self);
            return a->callback(a->loader, a->user, 0, 1) != 0 ? 1 : 0;
          }
        } abort{this, callback, user};
        if (CodecBitmap* thumbnail = bitmap->GetThumbnail(int32_t(tw), int32_t(th),
                                                          callback != nullptr ? &Abort::Ask : nullptr, &abort)) {
          result = LoadBitmapFrames(thumbnail, 0, 0, true);
          delete thumbnail;
        }
      }
    }
    delete bitmap;
  }
  CloseMediaLoader();
  return result;
}

// Brings every frame to the request, where 0 keeps that property. A frame that cannot be converted
// stays as it was, and the result is still 0.
int32_t OYRMediaLoader::ConvertFrames(uint32_t format, int32_t bits) {
  const uint32_t count = frames_.GetSize();
  for (uint32_t i = 0; i < count; ++i) {
    ImageBuffer* frame = GetFrameImage(i);
    if (frame == nullptr) continue;
    if (format == kRequestAlpha) {
      // A bare alpha request changes just the format word of 32-bit colour frames; no pixel is
      // touched.
      if (frame->nBitsPerPixel == 32 && frame->nFormatType == IMAGE_FORMAT_COLOR)
        frame->nFormatType = IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA;
      continue;
    }
    if (!((format != 0 && format != frame->nFormatType) || (bits != 0 && bits != frame->nBitsPerPixel))) continue;
    ImageBuffer* converted = CreateImageBuffer(format != 0 ? format : frame->nFormatType, frame->nWidth,
                                               frame->nHeight, bits != 0 ? bits : frame->nBitsPerPixel, 0);
    if (converted == nullptr) continue;
    // Gives the new buffer the row order of the old one, so bottom-up frames stay bottom-up.
    if (frame->nStride < 0) FlipImageBuffer(converted);
    // A pair of formats the conversion does not know keeps the frame as it was, not a blank one.
    if (ConvertImageFormat(converted, frame, nullptr) != 0) {
      ReleaseImageBuffer(converted);
      continue;
    }
    // The held image moves to the new buffer before the old one is released, or image_ would be
    // left pointing at freed memory.
    if (frame == image_) OYRImage::AttachImage(converted);
    ReleaseImageBuffer(frame);
    frames_.SetAtGrow(i, converted);
  }
  return 0;
}
