// The image holder: one image buffer and whether the holder owns it. Base of the animation and of
// the media loader, and the secondary base of every image sprite and widget, which draw whatever
// buffer the holder holds. It attaches, copies, creates and duplicates buffers and loads the first
// frame of a ZAF image (or a size-limited thumbnail of one) through the raster decoder.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/FileObject.h"
#include "base/Object.h"
#include "graphics/ImageBuffer.h"
#include "media/ZAFTUDecoder.h"

class OYRImage;

// Progress of a decode: (holder, user value, blocks done, blocks in all); non-zero stops it.
using OYRProgressCallback = int32_t (*)(OYRImage* holder, intptr_t user, uint32_t done, uint32_t total);

class OYRImage : public UVOObject {
  UVO_DECLARE_CLASS(OYRImage)

 public:
  // Ownership: 0 attached (somebody else's), 1 an owned 32-bit copy or view, 2 created, duplicated or
  // loaded here. Any owned image is released when it is replaced or dropped.
  static constexpr int32_t kAttached = 0, kOwnedCopy = 1, kOwned = 2;
  // Options of LoadZAFThumbnail.
  static constexpr uint32_t kAcceptLarger = 0x1, kScaleToFit = 0x2;

  OYRImage() = default;
  OYRImage(const OYRImage&) = delete;
  OYRImage& operator=(const OYRImage&) = delete;
  ~OYRImage() override;

  // Holds the image without a reference of its own (ownership 0).
  virtual void AttachImage(ImageBuffer* image);
  // Holds the 32-bit image of the source's rectangle (null: whole) sharing its pixels (ownership 1).
  virtual void CopyImage(const ImageBufferView* source, const ImageRect* rect);
  virtual ImageBuffer* CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits, uint32_t flags);
  virtual ImageBuffer* DuplicateImage(const ImageBufferView* image, uint32_t flags);
  // The first frame of a ZAF image; 0 or a message text.
  virtual EErrorCode LoadZAFImage(UVOFileObject* stream, OYRProgressCallback callback, intptr_t user);
  // Writes the held image as a one-frame ZAF image: level 0 the gamma code, 1 the adaptive Huffman
  // code, others the arithmetic code; flags bit 0 stores the rows bottom-up (negative height). With
  // parameters the lossy code is asked for. 0, 1 (no image or a writer failure) or a message text.
  EErrorCode SaveZAFImage(UVOFileObject* stream, int32_t level, uint32_t flags, const ZAFTUEncodeParameters* parameters);
  // Releases an owned image; the release result (0 when nothing was owned).
  virtual int32_t DeleteImage();

  // A ZAF image no larger than the limits where it can: the preview when the image is larger, or one
  // pixel a block. size receives the full image's width and height.
  EErrorCode LoadZAFThumbnail(UVOFileObject* stream, uint32_t widthLimit, uint32_t heightLimit, uint32_t options,
                              int32_t size[2], OYRProgressCallback callback, intptr_t user);

  ImageBuffer* GetImage() const { return image_; }
  int32_t GetOwnership() const { return ownership_; }

 protected:
  // Releases an owned image; image null, ownership 0.
  int32_t ReleaseHeld();
  // Replaces the held image by a copy scaled down to fit the limits, drawn through a drawing context;
  // the held image stays when that cannot be made.
  void ScaleHeldImage(uint32_t widthLimit, uint32_t heightLimit);

  ImageBuffer* image_ = nullptr;
  int32_t ownership_ = kAttached;
};

// The raster decoder of a holder's load: its block progress goes to the caller's callback.
class OYRImageDecoder : public ZAFTUDecoder {
 public:
  OYRImageDecoder(OYRImage* holder, OYRProgressCallback callback, intptr_t user)
      : holder_(holder), callback_(callback), user_(user) {}
  int32_t OnProgress(uint32_t row, uint32_t column, const uint32_t progress[4]) override;

 private:
  OYRImage* holder_;
  OYRProgressCallback callback_;
  intptr_t user_;
};

// The image information a saver writes for the image: lossless, level 0 the gamma code, 1 the adaptive
// Huffman code, others the arithmetic code, blocks of 8; flags bit 0 negates the height.
ZAFImageInfoHeader MakeSavedImageInfo(const ImageBufferView* image, int32_t level, uint32_t flags);

// Copies the file's palette into a paletted buffer that has one.
void CopyZAFPalette(ImageBuffer* image, const uint8_t* palette);
