/*
 * Holds one image buffer with a mark telling whether it must be released, and moves ZAF images
 * between streams and that buffer. Attaching, copying, creating and duplicating first go through
 * ReleaseHeld, which frees an owned predecessor. A load opens the file, creates a buffer from the
 * image information, copies the palette, runs the raster decoder and turns the result upside down;
 * the thumbnail load first picks between preview and full image and may shrink the outcome. A save
 * turns the held buffer only for the time of the write.
 */
#include "media/OYRImage.h"

#include <cstring>

#include "graphics/DrawContext2D.h"
#include "media/LittleEndian.h"
#include "media/SampleKernels.h"
#include "media/ZAFFile.h"

UVO_IMPLEMENT_CLASS(OYRImage, UVOObject)

namespace {

// A 24-bit image is decoded into a 32-bit buffer; other depths, such as 8, stay as they are.
int32_t BufferBits(uint32_t bits) { return bits == 24 ? 32 : int32_t(bits); }

}  // namespace

// Counts the block just done, row by row: row 2, column 3 with 10 blocks a row and 5 rows reports
// 24 of 50. Without a callback, 0 lets the decode go on.
int32_t OYRImageDecoder::OnProgress(uint32_t row, uint32_t column, const uint32_t*) {
  if (callback_ == nullptr) return 0;
  return callback_(holder_, user_, row * GetBlocksPerRow() + column + 1, GetBlocksPerRow() * GetBlocksPerColumn());
}

void CopyZAFPalette(ImageBuffer* image, const uint8_t* palette) {
  if (image == nullptr || (image->nFormatType & IMAGE_FORMAT_PALETTED) == 0 || image->pPalette == nullptr) return;
  // A count outside 1..256 copies nothing, which bounds the read to 1024 palette bytes.
  const uint32_t count = image->nPaletteCount > 0 && image->nPaletteCount <= 256 ? uint32_t(image->nPaletteCount) : 0;
  for (uint32_t i = 0; i < count; ++i) image->pPalette[i] = LoadLE32(palette + 4 * i);
}

OYRImage::~OYRImage() {
  // A virtual call from a destructor runs this class's version, so a derived class such as
  // OYRAnimation has to release its own data in its own destructor.
  if (image_ != nullptr && ownership_ != kAttached) DeleteImage();
}

int32_t OYRImage::ReleaseHeld() {
  int32_t result = 0;
  if (ownership_ != kAttached && image_ != nullptr) result = ReleaseImageBuffer(image_);
  image_ = nullptr;
  ownership_ = kAttached;
  return result;
}

void OYRImage::AttachImage(ImageBuffer* image) {
  // This also sets kAttached, so the holder will not release the new image; its owner must keep it
  // alive while it is held.
  ReleaseHeld();
  image_ = image;
}

void OYRImage::CopyImage(const ImageBufferView* source, const ImageRect* rect) {
  ReleaseHeld();
  if (source == nullptr) return;
  ownership_ = kOwnedCopy;
  image_ = CreateImageBuffer32(source, rect, IMAGE_SHARE_PIXELS);
}

ImageBuffer* OYRImage::CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                                   uint32_t flags) {
  ReleaseHeld();
  image_ = CreateImageBuffer(format, width, height, bits, flags);
  ownership_ = image_ != nullptr ? kOwned : kAttached;
  return image_;
}

ImageBuffer* OYRImage::DuplicateImage(const ImageBufferView* image, uint32_t flags) {
  ReleaseHeld();
  image_ = image != nullptr ? DuplicateImageBuffer(image, flags) : nullptr;
  ownership_ = image_ != nullptr ? kOwned : kAttached;
  return image_;
}

int32_t OYRImage::DeleteImage() { return ReleaseHeld(); }

EErrorCode OYRImage::LoadZAFImage(UVOFileObject* stream, OYRProgressCallback callback, intptr_t user) {
  ReleaseHeld();
  ZAFFile file;
  if (stream == nullptr || file.Open(stream, 3) != 0) return EErrorCode("画像ファイルを開けませんでした。");
  const ZAFImageInfoHeader& info = file.imageInfo;
  if ((file.contentFlags & ZAFFile::kImageInfoRead) == 0) return EErrorCode("未対応の画像フォーマットです。");
  // The stored height may be negative, so the buffer takes its absolute value.
  if (CreateImage(info.formatType, info.width, int32_t(info.AbsoluteHeight()), BufferBits(info.bitsPerPixel), 0) ==
      nullptr)
    return EErrorCode("展開する画像バッファを確保できませんでした。");
  if ((file.contentFlags & ZAFFile::kPaletteRead) != 0) CopyZAFPalette(image_, file.palette);
  OYRImageDecoder decoder(this, callback, user);
  ZAFTUDecodeContext context(0x10000);
  context.AttachInputFile(&file);
  if (decoder.Initialize(info) != 0) return EErrorCode("未対応の画像フォーマットです。");
  // A first call with 0 of 0 blocks announces the start, before the decoder reports real counts.
  if (callback != nullptr) callback(this, user, 0, 0);
  if (decoder.DecodeImage(image_, &context, 0) != 0) return EErrorCode("画像の展開に失敗しました。");
  FlipImageBuffer(image_);
  return 0;
}

EErrorCode OYRImage::LoadZAFThumbnail(UVOFileObject* stream, uint32_t widthLimit, uint32_t heightLimit,
                                      uint32_t options, int32_t size[2], OYRProgressCallback callback, intptr_t user) {
  ReleaseHeld();
  ZAFFile file;
  if (stream == nullptr || file.Open(stream, 2) != 0) return EErrorCode("ファイルヘッダを読み込めませんでした。");
  if ((file.contentFlags & ZAFFile::kImageInfoRead) == 0) return EErrorCode("画像データがありません。");
  const ZAFImageInfoHeader* info = &file.imageInfo;
  uint32_t w = uint32_t(info->width), h = info->AbsoluteHeight();
  // Taken before a preview can replace w and h, so the caller gets the full image's size.
  if (size != nullptr) size[0] = int32_t(w), size[1] = int32_t(h);
  const char* chosen = zaf_id::kImageFrame;
  if (w > widthLimit || h > heightLimit) {
    // The preview need only be smaller than the image on both sides, not within the limits: with
    // limits 160x120, a 200x150 preview of a 640x480 image is chosen.
    const ZAFImageInfoHeader& preview = file.previewInfo;
    if ((file.contentFlags & ZAFFile::kPreviewInfoRead) != 0 && preview.width < int32_t(w) &&
        int32_t(preview.AbsoluteHeight()) < int32_t(h)) {
      chosen = zaf_id::kPreview;
      info = &preview;
      w = uint32_t(preview.width);
      h = preview.AbsoluteHeight();
    } else if ((options & kAcceptLarger) == 0) {
      return EErrorCode("プレビュー画像がありません");
    }
  }
  // The chosen record, "Palette " records on the way read into the file's palette.
  for (;;) {
    // The loop leaves the chosen record open for the decoder to read from; the ones before it are
    // closed again by AscendFile.
    if (file.DescendFile(nullptr) != 0) return EErrorCode("画像データが見つかりません");
    if (IsRecordId(file.GetCurrentRecord(), chosen)) break;
    if (IsRecordId(file.GetCurrentRecord(), zaf_id::kPalette)) file.ReadPalette();
    file.AscendFile();
  }
  uint32_t flags = ZAFTUDecoder::kReducedDetail | ZAFTUDecoder::kNoSmoothing;
  if (info->transformation == ZAFImageInfoHeader::kLosslessTransform) {
    const uint32_t k = info->blockDegree;
    // Shifts of 32 or more are undefined, hence the test of k. One pixel a block is used unless it
    // falls below half of both limits: 640x480 with k = 3 gives 80x60, used for limits 160x120 (80
    // < 80 fails) but not for 200x150.
    const uint32_t rw = k < 32 ? w >> k : 0, rh = k < 32 ? h >> k : 0;
    if (!(rw < widthLimit / 2 && rh < heightLimit / 2) && k > 0 && k <= ZAFTUDecoder::kMaxBlockDegree) {
      // One pixel a block: the target is the decoder's grid of blocks.
      flags = ZAFTUDecoder::kBlockReduced;
      // Rounded up so that a partial block keeps its pixel: width 645 with k = 3 gives 652 >> 3 =
      // 81.
      w = (w + (1u << k) - 1) >> k;
      h = (h + (1u << k) - 1) >> k;
    }
  }
  if (CreateImage(info->formatType, int32_t(w), int32_t(h), BufferBits(info->bitsPerPixel), 0) == nullptr)
    return EErrorCode("展開する画像バッファを確保できませんでした。");
  CopyZAFPalette(image_, file.palette);
  OYRImageDecoder decoder(this, callback, user);
  ZAFTUDecodeContext context(0x10000);
  context.AttachInputFile(&file);
  if (decoder.Initialize(*info) != 0) return EErrorCode("未対応の画像フォーマットです。");
  if (callback != nullptr) callback(this, user, 0, 0);
  if (decoder.DecodeImage(image_, &context, flags) != 0) return EErrorCode("画像の展開に失敗しました。");
  if ((options & kScaleToFit) != 0 &&
      (uint32_t(image_->nWidth) > widthLimit || uint32_t(image_->nHeight) > heightLimit))
    ScaleHeldImage(widthLimit, heightLimit);
  FlipImageBuffer(image_);
  return 0;
}

void OYRImage::ScaleHeldImage(uint32_t widthLimit, uint32_t heightLimit) {
  const double w = image_->nWidth, h = image_->nHeight;
  const double sx = double(widthLimit) / w, sy = double(heightLimit) / h;
  // The smaller ratio keeps the proportions within both limits: 640x480 into 160x100 gives s =
  // 0.2083 and a copy of 133x100.
  const double s = sx < sy ? sx : sy;
  ImageFormatType format = image_->nFormatType & IMAGE_FORMAT_SPACE_MASK;
  if ((image_->nFormatType & IMAGE_FORMAT_COLOR_KEY) != 0) format |= IMAGE_FORMAT_ALPHA;
  ImageBuffer* scaled =
      CreateImageBuffer(format, int32_t(RoundDoubleToInt64(w * s)), int32_t(RoundDoubleToInt64(h * s)), 32, 0);
  if (scaled == nullptr) return;
  DrawContext2D* context = CreateDrawContext2D();
  if (context == nullptr) {
    ReleaseImageBuffer(scaled);
    return;
  }
  const float matrix[4] = {float(s), 0.0f, 0.0f, float(s)};
  DrawImageRequest request{};
  request.pImage = image_;
  request.pMatrix = matrix;
  bool drawn = false;
  if (context->table.AttachTarget(context, scaled, nullptr, nullptr) == 0 &&
      context->table.DrawImage(context, &request) == 0) {
    context->table.RunImage(context);
    drawn = true;
  }
  // The context is destroyed before scaled can be released, as scaled may still be attached to it
  // as the target.
  context->table.Destroy(context);
  if (!drawn) {
    ReleaseImageBuffer(scaled);
    return;
  }
  // Released only once the copy is drawn, so the earlier returns leave the held image in place.
  ReleaseImageBuffer(image_);
  image_ = scaled;
}

ZAFImageInfoHeader MakeSavedImageInfo(const ImageBufferView* image, int32_t level, uint32_t flags) {
  ZAFImageInfoHeader info{};
  info.version = level != 0 ? ZAFImageInfoHeader::kAdaptiveVersion : ZAFImageInfoHeader::kPlainVersion;
  info.transformation = ZAFImageInfoHeader::kLosslessTransform;
  info.architecture = level == 0   ? ZAFImageInfoHeader::kGammaCode
                      : level == 1 ? ZAFImageInfoHeader::kHuffmanCode
                                   : ZAFImageInfoHeader::kArithmeticCode;
  info.formatType = image->nFormatType;
  info.width = image->nWidth;
  // Only the stored number changes, 480 to -480; the buffer's rows are not moved here.
  info.height = (flags & 1) != 0 ? -image->nHeight : image->nHeight;
  info.bitsPerPixel = uint32_t(image->nBitsPerPixel);
  info.colourKey = image->nColorKey;
  info.blockDegree = 3;
  return info;
}

EErrorCode OYRImage::SaveZAFImage(UVOFileObject* stream, int32_t level, uint32_t flags,
                                  const ZAFTUEncodeParameters* parameters) {
  ImageBuffer* image = image_;
  if (image == nullptr) return 1;
  ZAFAnimationWriter writer;
  if (EErrorCode opened = writer.Open(stream, ZAFAnimationWriter::kKindImage); opened != 0) return opened;
  ZAFImageInfoHeader info = MakeSavedImageInfo(image, level, flags);
  if (parameters != nullptr) {
    // The parameters override the code chosen from level, while the version chosen from level
    // stays.
    info.transformation = ZAFImageInfoHeader::kLappedTransform;
    info.architecture = ZAFImageInfoHeader::kGammaCode;
    info.sampling = ZAFImageInfoHeader::kHalfSampling;
    writer.SetImageEncodeParameters(*parameters);
  }
  if (writer.WriteHeader(1, 0, 3) != 0 || writer.WriteImageInfo(info) != 0 || writer.EndHeader() != 0) return 1;
  if (EErrorCode begun = writer.BeginStream(); begun != 0) return begun;
  if ((image->nFormatType & IMAGE_FORMAT_PALETTED) != 0 && image->pPalette != nullptr &&
      writer.WritePalette(image->pPalette, uint32_t(image->nPaletteCount)) != 0)
    return 1;
  // The loader turns what it decodes upside down, whichever way the rows were stored: the frame is
  // coded from the turned image so that a load gives the image back in both orders.
  FlipImageBuffer(image);
  const int32_t written = writer.WriteFrame(image, flags);
  // Turned back before the result is tested, so a failed write also leaves the image as it was.
  // Until then the buffer is upside down for anyone else who draws it.
  FlipImageBuffer(image);
  if (written != 0) return written;
  if (writer.EndStream(0) != 0) return 1;
  writer.Close();
  return 0;
}
