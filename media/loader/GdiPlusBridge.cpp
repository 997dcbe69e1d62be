/*
 * Counts starts and ends of the media libraries, answers codec queries from one description table,
 * and moves pictures between CodecBitmap objects and the loader's frames. On the way in, a file or
 * stream becomes a bitmap, and LoadBitmapFrames turns its frames into image buffers, attaches the
 * first and converts them to the request. On the way out, CreateGdiPlusBitmap lays a bitmap over
 * the held pixels, EncodeHeld encodes it into memory and the save methods write the bytes. The
 * file and stream methods hold a counted start until they return.
 */
#include "media/loader/GdiPlusBridge.h"

#include <cstdlib>
#include <cstring>

#include "base/MemoryFile.h"
#include "base/RawFile.h"
#include "media/loader/CodecBitmap.h"
#include "media/loader/CodecFormats.h"
#include "media/loader/OYRMediaLoader.h"

UVO_IMPLEMENT_CLASS(OYRCodecInfo, UVOObject)

namespace {

int32_t startCount = 0;

// One start and end of the media libraries around an operation.
class MediaLoaderStart {
 public:
  MediaLoaderStart() { InitializeMediaLoader(0); }
  ~MediaLoaderStart() { CloseMediaLoader(); }
  // A copy would end a start it never made and take the count down too early.
  MediaLoaderStart(const MediaLoaderStart&) = delete;
  MediaLoaderStart& operator=(const MediaLoaderStart&) = delete;
};

// Folds ASCII letters only; other characters must match exactly. The end is tested after the
// comparison, so a text that is a prefix of the other fails where its 0 meets a character.
bool EqualNoCase(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'a' && x <= u'z') x = char16_t(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = char16_t(y - u'a' + u'A');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

int32_t FillCodecList(EObjArray<OYRCodecInfo>* list) {
  if (list == nullptr) return 1;
  uint32_t count = 0;
  const CodecDescription* codecs = GetCodecDescriptions(&count);
  // Emptied only after the null check and the table lookup, so records from an earlier call do not
  // mix with the new ones.
  list->DeleteAll();
  for (uint32_t i = 0; i < count; ++i) {
    auto* info = new OYRCodecInfo;
    info->codecName = codecs[i].codecName;
    info->dllName = codecs[i].dllName;
    info->formatDescription = codecs[i].formatDescription;
    info->filenameExtension = codecs[i].extensions;
    info->mimeType = codecs[i].mimeType;
    list->Add(info);
  }
  return 0;
}

// The image's pixel format for a bitmap over it; 0 for one the codecs cannot take.
uint32_t PixelFormatOf(const ImageBufferView* image) {
  const uint32_t space = image->nFormatType & IMAGE_FORMAT_SPACE_MASK;
  // This format is taken as 32-bit with alpha without a look at the bit count, so it has to be
  // tested before the switch.
  if (space == 0x2005) return kPixelFormat32bppARGB;
  if (space != 1 && space != 2 && space != 4 && space != 6) return 0;
  switch (image->nBitsPerPixel) {
    case 1: return kPixelFormat1bppIndexed;
    case 4: return kPixelFormat4bppIndexed;
    case 8: return kPixelFormat8bppIndexed;
    case 16: return kPixelFormat16bppRGB555;
    case 24: return kPixelFormat24bppRGB;
    // At 32 bits the depth alone does not tell whether the fourth byte counts; the alpha flag of
    // the format word decides.
    case 32: return (image->nFormatType & IMAGE_FORMAT_ALPHA) != 0 ? kPixelFormat32bppARGB : kPixelFormat32bppRGB;
    default: return 0;
  }
}

}  // namespace

void InitializeMediaLoader(uint32_t) {
  // Only the step from 0 to 1 turns the routing on; nested starts just count.
  if (startCount++ != 0) return;
  RouteVideoLibraryMessages(true);
}

void CloseMediaLoader() {
  // An end without a start is ignored. A count below 0 would make the next start miss the step
  // from 0 and leave the routing off.
  if (startCount <= 0) return;
  if (--startCount != 0) return;
  RouteVideoLibraryMessages(false);
}

int32_t GetMediaLoaderStartCount() { return startCount; }

bool IsGdiPlusAvailable() { return true; }

int32_t FindGdiPlusEncoder(const char16_t* mime, uint8_t classId[16]) {
  if (mime == nullptr || classId == nullptr) return 1;
  uint32_t count = 0;
  const CodecDescription* codecs = GetCodecDescriptions(&count);
  for (uint32_t i = 0; i < count; ++i) {
    if (EqualNoCase(codecs[i].mimeType, mime)) {
      // The id is written on a match alone; on failure the caller's 16 bytes keep what they held.
      std::memcpy(classId, codecs[i].classId, 16);
      return 0;
    }
  }
  return 1;
}

// Both lists come from the same table, so a codec listed for decoding is listed for encoding too.
int32_t GetGdiPlusDecoderList(EObjArray<OYRCodecInfo>* list) { return FillCodecList(list); }
int32_t GetGdiPlusEncoderList(EObjArray<OYRCodecInfo>* list) { return FillCodecList(list); }

int32_t OYRMediaLoader::LoadGdiPlusFile(const char* name, uint32_t format, int32_t bits) {
  MediaLoaderStart start;
  DeleteImage();
  CodecBitmap* bitmap = CodecBitmap::FromFile(name);
  if (bitmap == nullptr) return 1;
  // The bitmap is deleted right after, so its frames may be taken over instead of copied.
  const int32_t result = LoadBitmapFrames(bitmap, format, bits, true);
  delete bitmap;
  return result;
}

int32_t OYRMediaLoader::LoadGdiPlusStream(UVOFileObject* stream, uint32_t format, int32_t bits) {
  MediaLoaderStart start;
  DeleteImage();
  if (stream == nullptr) return 1;
  // What remains from the current position, and only what was read of it.
  const uint64_t length = stream->GetLargeLength(), position = stream->GetLargePointer();
  // The first test also keeps the unsigned subtraction from wrapping. With length 100 and position
  // 40, 60 bytes are wanted; more than 1 GiB is refused.
  if (position >= length || length - position > (uint64_t(1) << 30)) return 1;
  const uint32_t wanted = uint32_t(length - position);
  CodecBitmap* bitmap;
  if (stream->IsKindOf(EMemoryFile::kClassName) && static_cast<EMemoryFile*>(stream)->GetBuffer() != nullptr) {
    // A stream in memory is decoded where it lies, and left at its end as a read leaves it.
    bitmap = CodecBitmap::FromMemory(static_cast<EMemoryFile*>(stream)->GetBuffer() + position, wanted);
    stream->SeekLarge(int64_t(length), UVOFileObject::seekBegin);
  } else {
    auto* data = static_cast<uint8_t*>(std::malloc(wanted));
    if (data == nullptr) return 1;
    const uint32_t got = stream->Read(data, wanted);
    // The bytes are freed straight after this call, so the bitmap must not need them later. A
    // short read passes on just the bytes that arrived.
    bitmap = CodecBitmap::FromMemory(data, got);
    std::free(data);
  }
  if (bitmap == nullptr) return 1;
  const int32_t result = LoadBitmapFrames(bitmap, format, bits, true);
  delete bitmap;
  return result;
}

// The caller keeps the bitmap, so its frames are copied. Nothing is cleared here: the loader
// should be empty before the call, because the sequence entries added are numbered from 0.
int32_t OYRMediaLoader::LoadGdiPlusBitmap(CodecBitmap* bitmap, uint32_t format, int32_t bits) {
  return LoadBitmapFrames(bitmap, format, bits, false);
}

// Picks a lock format for each frame, takes the frame over or copies it row by row, fills its
// palette and appends it with its sequence entry. A failure part way returns 1 at once, before the
// attach and the conversion.
int32_t OYRMediaLoader::LoadBitmapFrames(CodecBitmap* bitmap, uint32_t format, int32_t bits, bool take) {
  if (bitmap == nullptr) return 1;
  const uint32_t count = bitmap->GetFrameCount();
  // Each frame counts 66 towards the total, so 3 frames give 198. The product is formed in 64 bits
  // and then cut to 32.
  totalTime_ = uint32_t(uint64_t(count) * 66);
  for (uint32_t i = 0; i < count; ++i) {
    // The pixel format, the lock and the palette below are those of the selected frame, so this
    // comes first.
    bitmap->SelectActiveFrame(i);
    const uint32_t pixelFormat = bitmap->GetPixelFormat();
    uint32_t lockFormat, frameFormat = IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA;
    int32_t frameBits = 32;
    // The order matters: a frame's own alpha wins over its being indexed, and the requested alpha
    // is looked at only for frames that have neither. Alpha frames are locked premultiplied.
    if ((pixelFormat & kPixelFormatAlphaFlag) != 0) {
      lockFormat = kPixelFormat32bppPARGB;
    } else if ((pixelFormat & kPixelFormatIndexedFlag) != 0) {
      lockFormat = kPixelFormat8bppIndexed;
      frameFormat = IMAGE_FORMAT_COLOR | IMAGE_FORMAT_PALETTED;
      frameBits = 8;
    } else if ((format & IMAGE_FORMAT_ALPHA) != 0) {
      lockFormat = kPixelFormat32bppARGB;
    } else {
      lockFormat = kPixelFormat32bppRGB;
      frameFormat = IMAGE_FORMAT_COLOR;
    }
    // Null here just means that the frame could not be taken over; the copy below is then used.
    ImageBuffer* frame = take ? bitmap->TakeFrameImage(lockFormat, frameFormat) : nullptr;
    if (frame == nullptr) {
      CodecLock lock;
      if (bitmap->LockBits(lockFormat, &lock) != 0) return 1;
      // Every row is copied whole below: no zero fill first.
      frame = CreateImageBuffer(frameFormat, lock.width, lock.height, frameBits, IMAGE_UNZEROED_PIXELS);
      if (frame != nullptr) {
        // Rows stored bottom-up with row 0 the top of the picture, as the loaders leave every frame.
        FlipImageBuffer(frame);
        const size_t rowBytes = size_t(lock.width) * size_t(frameBits / 8);
        // The row offset is computed in 64 bits, so a large picture does not overflow it and a
        // negative stride still works.
        for (int32_t y = 0; y < lock.height; ++y)
          std::memcpy(frame->pRows[y], lock.scan0 + int64_t(lock.stride) * y, rowBytes);
      }
      // Unlocked before the null test below, so a failed allocation does not leave the bitmap
      // locked.
      bitmap->UnlockBits(&lock);
    }
    if (frame == nullptr) return 1;
    if (frame->pPalette != nullptr) {
      // The smaller of the two palettes is copied; entries the bitmap lacks become 0.
      const uint32_t have = bitmap->GetPaletteCount(), room = uint32_t(frame->nPaletteCount);
      // With 16 palette entries for a room of 256, 16 are copied and the other 240 are zeroed.
      const uint32_t n = have < room ? have : room;
      std::memcpy(frame->pPalette, bitmap->GetPalette(), 4 * size_t(n));
      std::memset(frame->pPalette + n, 0, 4 * size_t(room - n));
    }
    AppendFrame(frame);
    AppendSequenceEntry(i);
  }
  playPosition_ = 0;
  // Attached before the conversion, since ConvertFrames moves the attachment along when it
  // replaces the held frame.
  if (frames_.GetSize() != 0) OYRImage::AttachImage(GetFrameImage(GetSequenceFrame(0)));
  return ConvertFrames(format, bits);
}

int32_t OYRMediaLoader::CreateGdiPlusBitmap(CodecBitmap** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  const ImageBuffer* image = image_;
  if (image == nullptr) return 1;
  const uint32_t pixelFormat = PixelFormatOf(image);
  if (pixelFormat == 0) return 1;
  // The held image's own stride goes along with its pixel pointer, so no rows are copied or
  // reordered here.
  CodecBitmap* bitmap =
      CodecBitmap::FromPixels(image->nWidth, image->nHeight, image->nStride, pixelFormat, image->pPixels);
  if (bitmap == nullptr) return 1;
  if (image->pPalette != nullptr && image->nPaletteCount > 0) {
    // The palette's fourth byte is 0 in images; as a bitmap palette entry it is opaque.
    uint32_t entries[256];
    // Clamped to the size of the local array, which is also the most an 8-bit index can reach.
    const uint32_t n = image->nPaletteCount < 256 ? uint32_t(image->nPaletteCount) : 256;
    // For example 0x00112233 becomes 0xFF112233; without this every colour would read as fully
    // transparent.
    for (uint32_t i = 0; i < n; ++i) entries[i] = image->pPalette[i] | 0xFF000000u;
    bitmap->SetPalette(entries, n);
  }
  *out = bitmap;
  return 0;
}

namespace {

// The held image encoded with the MIME type's codec into output: 0 or 1.
int32_t EncodeHeld(OYRMediaLoader* loader, const char16_t* mime, CodecOutput* output) {
  uint8_t classId[16];
  // Looked up first, so an unknown or null MIME type fails before a bitmap is built.
  if (FindGdiPlusEncoder(mime, classId) != 0) return 1;
  CodecBitmap* bitmap = nullptr;
  if (loader->CreateGdiPlusBitmap(&bitmap) != 0) return 1;
  // The bitmap reads the held image's pixels during this call, so the loader must not change its
  // image before the delete.
  const int32_t result = bitmap->Save(classId, output);
  delete bitmap;
  return result;
}

}  // namespace

int32_t OYRMediaLoader::SaveGdiPlusFile(const char* name, const char16_t* mime) {
  MediaLoaderStart start;
  if (name == nullptr) return 1;
  CodecOutput output;
  if (EncodeHeld(this, mime, &output) != 0) return 1;
  // The file is made only once the encoding has succeeded.
  ERawFile file;
  if (file.Open(name, UVOFileObject::modeCreate | UVOFileObject::modeWrite) != 0) return 1;
  size_t done = 0;
  while (done < output.length) {
    // The count passed to Write is 32 bits wide, so the output goes out in pieces of at most 1
    // GiB: 2.5 GiB is written as 1, 1 and 0.5.
    const uint32_t n = output.length - done > 0x40000000u ? 0x40000000u : uint32_t(output.length - done);
    if (file.Write(output.data + done, n) != n) return 1;
    done += n;
  }
  return 0;
}

int32_t OYRMediaLoader::SaveGdiPlusStream(UVOFileObject* stream, const char16_t* mime) {
  MediaLoaderStart start;
  if (stream == nullptr) return 1;
  CodecOutput output;
  // The stream gets everything in one Write call, so a length that does not fit its 32-bit count
  // is refused, not truncated.
  if (EncodeHeld(this, mime, &output) != 0 || output.length > 0xFFFFFFFFu) return 1;
  return stream->Write(output.data, uint32_t(output.length)) == output.length ? 0 : 1;
}
