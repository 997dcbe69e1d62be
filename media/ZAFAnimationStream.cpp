// The stream half of the ZAF writer: frames coded by the raster encoder into "ImageFrm" and "DiffeFrm"
// records, then the header records rewritten with what the stream held.
#include <cstring>

#include "base/MemoryFile.h"
#include "media/EntropyEncodeContext.h"
#include "media/FrameKernels.h"
#include "media/LittleEndian.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUEncoder.h"

namespace {

constexpr uint32_t kContextBuffer = 0x10000;

// Truncated toward zero, as the derived sets' integers are.
uint32_t ScaledSize(uint32_t size, float factor, float share) {
  const float v = float(size) * factor * share;
  return v <= 0.0f ? 0u : v >= 4294967040.0f ? 0xFFFFFF00u : uint32_t(v);
}

// An encode context over an emptied memory file.
void EmptyBytes(EMemoryFile* bytes) {
  bytes->Seek(0, UVOFileObject::seekBegin);
  bytes->SetEndOfFile();
}

}  // namespace

void ZAFAnimationWriter::SetImageEncodeParameters(const ZAFTUEncodeParameters& p) {
  const float f = p.differenceFactor, g = p.bidirectionalFactor;
  ZAFTUEncodeParameters& key = encodeParameters_[0];
  ZAFTUEncodeParameters& difference = encodeParameters_[1];
  ZAFTUEncodeParameters& bidirectional = encodeParameters_[2];
  key = p;
  difference = p;
  difference.yScale = p.yScale * f;
  difference.cScale = p.cScale * f;
  difference.yMiddle = 0.75f * difference.yScale;
  difference.cMiddle = 0.75f * difference.cScale;
  difference.yHigh = 0.5f * difference.yScale;
  difference.cHigh = 0.5f * difference.cScale;
  difference.yLimit = 64 - (64 - p.yLimit) / 3;
  difference.cLimit = 64 - (64 - p.cLimit) / 3;
  difference.sizeCeiling = ScaledSize(p.sizeCeiling, f, 0.65f);
  difference.sizeFloor = ScaledSize(p.sizeFloor, f, 0.4f);
  bidirectional = p;
  bidirectional.yScale = p.yScale * g;
  bidirectional.cScale = p.cScale * g;
  bidirectional.yMiddle = 0.75f * bidirectional.yScale;
  bidirectional.cMiddle = 0.75f * bidirectional.cScale;
  bidirectional.yHigh = 0.5f * bidirectional.yScale;
  bidirectional.cHigh = 0.5f * bidirectional.cScale;
  bidirectional.yLimit = (difference.yLimit + 64) / 2;
  bidirectional.cLimit = (difference.cLimit + 64) / 2;
  bidirectional.sizeCeiling = ScaledSize(p.sizeCeiling, g, 0.5f);
  bidirectional.sizeFloor = ScaledSize(p.sizeFloor, g, 0.333f);
  if (keyEncoder_ != nullptr) keyEncoder_->SetParameters(key);
  if (differenceEncoder_ != nullptr) differenceEncoder_->SetParameters(difference);
}

ZAFTUEncoder* ZAFAnimationWriter::CreateImageEncoder() { return new ZAFTUEncoder; }

void ZAFAnimationWriter::ReleaseStreamObjects() {
  delete keyContext_;
  delete differenceContext_;
  delete keyBytes_;
  delete differenceBytes_;
  delete keyEncoder_;
  delete differenceEncoder_;
  keyContext_ = differenceContext_ = nullptr;
  keyBytes_ = differenceBytes_ = nullptr;
  keyEncoder_ = differenceEncoder_ = nullptr;
  if (reference_ != nullptr) ReleaseImageBuffer(reference_);
  if (work_ != nullptr) ReleaseImageBuffer(work_);
  reference_ = work_ = nullptr;
}

EErrorCode ZAFAnimationWriter::BeginStream() {
  if (state_ != kOpen) return 1;
  ReleaseStreamObjects();
  // The audio encoder is not part of this writer: a file announcing sound cannot be streamed.
  if ((fileHeader_.contentFlags & ZAFFileHeader::kSoundInfo) != 0)
    return EErrorCode("音声エンコーダの初期化に失敗しました");
  if ((fileHeader_.contentFlags & ZAFFileHeader::kImageInfo) != 0) {
    keyEncoder_ = CreateImageEncoder();
    differenceEncoder_ = CreateImageEncoder();
    if (keyEncoder_ == nullptr || differenceEncoder_ == nullptr || keyEncoder_->Initialize(imageInfo_) != 0 || differenceEncoder_->Initialize(imageInfo_) != 0) {
      ReleaseStreamObjects();
      return EErrorCode("画像エンコーダの初期化に失敗しました");
    }
    keyEncoder_->SetParameters(encodeParameters_[0]);
    differenceEncoder_->SetParameters(encodeParameters_[1]);
    keyBytes_ = new EMemoryFile;
    differenceBytes_ = new EMemoryFile;
    keyContext_ = new ZAFTUEncodeContext(kContextBuffer);
    differenceContext_ = new ZAFTUEncodeContext(kContextBuffer);
    if (keyBytes_->Create(kContextBuffer) != 0 || differenceBytes_->Create(kContextBuffer) != 0) {
      ReleaseStreamObjects();
      return 1;
    }
    keyContext_->AttachOutputFile(keyBytes_);
    differenceContext_->AttachOutputFile(differenceBytes_);
    // The frame kernels take 24- and 32-bit frames only; narrower frames are all key frames.
    if (imageInfo_.bitsPerPixel >= 24) {
      const int32_t height = int32_t(imageInfo_.AbsoluteHeight());
      const int32_t bits = int32_t(imageInfo_.bitsPerPixel);
      reference_ = CreateImageBuffer(imageInfo_.formatType, imageInfo_.width, height, bits, 0);
      work_ = CreateImageBuffer(imageInfo_.formatType, imageInfo_.width, height, bits, 0);
      if (reference_ == nullptr || work_ == nullptr) {
        ReleaseStreamObjects();
        return 1;
      }
    }
  }
  framesSinceKey_ = 0;
  state_ = kWritingStream;
  if (file_.DescendFile(zaf_id::kStream) != 0) {
    // Nothing was entered: the stream ends without leaving a record.
    ReleaseStreamObjects();
    state_ = kOpen;
    return 1;
  }
  return 0;
}

int32_t ZAFAnimationWriter::WriteCodedRecord(const char* id, EMemoryFile* bytes) {
  if (file_.DescendFile(id) != 0) return 1;
  const uint32_t length = bytes->GetLength();
  const uint32_t written = length == 0 ? 0 : file_.Write(bytes->GetBuffer(), length);
  file_.AscendFile();
  return written == length ? 0 : 1;
}

int32_t ZAFAnimationWriter::WritePalette(const uint32_t* entries, uint32_t count) {
  if (state_ != kWritingStream || entries == nullptr || count > 256) return 1;
  uint8_t bytes[256 * 4];
  for (uint32_t i = 0; i < count; ++i) StoreLE32(bytes + 4 * i, entries[i]);
  if (WriteRecord(zaf_id::kPalette, bytes, count * 4) != 0) return 1;
  fileHeader_.contentFlags |= ZAFFileHeader::kPalette;
  return 0;
}

int32_t ZAFAnimationWriter::WritePreview(const ImageBufferView* image, uint32_t flags) {
  if (state_ != kWritingStream || image == nullptr) return 1;
  ZAFTUEncoder encoder;
  if (encoder.Initialize(previewInfo_) != 0) return 1;
  if (file_.DescendFile(zaf_id::kPreview) != 0) return 1;
  int32_t result;
  {
    ZAFTUEncodeContext context(kContextBuffer);
    context.AttachOutputFile(&file_);
    result = encoder.EncodeImage(image, &context, flags);
  }
  file_.AscendFile();
  return result == 0 ? 0 : 1;
}

int32_t ZAFAnimationWriter::WriteFrame(const ImageBufferView* image, uint32_t flags) {
  if (state_ != kWritingStream || keyEncoder_ == nullptr || image == nullptr) return 1;
  // The encoders and frame kernels walk the information's size and depth.
  if (image->nWidth != imageInfo_.width || image->nHeight < 0 ||
      uint32_t(image->nHeight) != imageInfo_.AbsoluteHeight() || image->nBitsPerPixel != int32_t(imageInfo_.bitsPerPixel))
    return 1;
  // Movie frames of the lossy code go through the lossy encoder, which this writer does not hold.
  if (imageInfo_.transformation != ZAFImageInfoHeader::kLosslessTransform) return 1;
  bool key = frameCount_ == 0 || (keyFrameInterval_ != 0 && frameCount_ % keyFrameInterval_ == 0) ||
             reference_ == nullptr;
  if (!key) {
    if (CopyImageBuffer(work_, image) != 0 || FrameDifference(work_, reference_) != 0) return 1;
    EmptyBytes(differenceBytes_);
    differenceEncoder_->SetParameters(encodeParameters_[1]);
    if (differenceEncoder_->EncodeImage(work_, differenceContext_, flags) != 0) return 1;
  }
  EmptyBytes(keyBytes_);
  keyEncoder_->SetParameters(encodeParameters_[0]);
  if (const int32_t result = keyEncoder_->EncodeImage(image, keyContext_, flags); result != 0) return result;
  if (!key) {
    ++framesSinceKey_;
    if (keyBytes_->GetLength() < differenceBytes_->GetLength()) key = true;
  }
  if (key) framesSinceKey_ = 0;
  ++frameCount_;
  // The reader rebuilds every frame exactly: the next difference is taken from this one.
  if (reference_ != nullptr && CopyImageBuffer(reference_, image) != 0) return 1;
  if (key) keyFrameSinceSound_ = 1;
  return WriteCodedRecord(key ? zaf_id::kImageFrame : zaf_id::kDifferenceFrame, key ? keyBytes_ : differenceBytes_);
}

int32_t ZAFAnimationWriter::EndStream(uint32_t totalTime) {
  if (state_ != kWritingStream) return 1;
  if (keyEncoder_ != nullptr) keyEncoder_->Delete();
  if (differenceEncoder_ != nullptr) differenceEncoder_->Delete();
  ReleaseStreamObjects();
  file_.AscendFile();
  state_ = kOpen;
  file_.SeekLarge(0, UVOFileObject::seekBegin);
  if (file_.DescendFile(zaf_id::kHeader) != 0) return 1;
  if (!SequenceWritten()) fileHeader_.frameCount = frameCount_;
  fileHeader_.totalTime = totalTime;
  uint8_t bytes[ZAFFileHeader::kSize];
  fileHeader_.Encode(bytes);
  const int32_t failed = WriteRecord(zaf_id::kFileHeader, bytes, sizeof bytes);
  file_.SeekLarge(int64_t(headerEnd_), UVOFileObject::seekBegin);
  file_.AscendFile();
  return failed;
}
