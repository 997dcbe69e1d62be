// The stream half of the ZAF writer: frames coded by the raster encoder into "ImageFrm" and "DiffeFrm"
// records, sound blocks coded by the audio encoder into "SoundStm" records, then the header records
// rewritten with what the stream held.
//
// Each frame is coded both ways, as a key frame and as a difference from the reference, and the
// smaller code is stored. The reference is the frame as the reader will have it: a copy of the
// source for the exact code, the decoded frame for the lossy code (so the encoder predicts from
// nothing the reader lacks). Lossy movies hold the frames between two references back and code them
// against both once the later one is decoded; their records go before that reference's record.
#include <cstring>

#include "base/MemoryFile.h"
#include "graphics/Library.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/FrameKernels.h"
#include "media/KELCodec.h"
#include "media/LittleEndian.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUDecoder.h"
#include "media/ZAFTUEncoder.h"
#include "platform/Sync.h"

namespace {

constexpr uint32_t kContextBuffer = 0x10000;
// Preset before motion analysis. Should the analysis leave the measure untouched, the frame
// compares as a new scene against any threshold up to 2147483647.
constexpr uint32_t kNoMeasure = 0x7FFFFFFF;

// Truncated toward zero, as the derived sets' integers are.
uint32_t ScaledSize(uint32_t size, float factor, float share) {
  // The clamp keeps the cast defined, since converting a float outside the range of uint32_t is
  // undefined behaviour; 4294967040 is the largest float below 2^32. Size 1000 with factor 0.5 and
  // share 0.5 gives 250.
  const float v = float(size) * factor * share;
  return v <= 0.0f ? 0u : v >= 4294967040.0f ? 0xFFFFFF00u : uint32_t(v);
}

// Rewinds and cuts the file at the pointer, so the next code starts at offset zero and GetLength()
// counts that code alone.
void EmptyBytes(EMemoryFile* bytes) {
  bytes->Seek(0, UVOFileObject::seekBegin);
  bytes->SetEndOfFile();
}

}  // namespace

// Derives three sets from one: [0] for key frames, [1] for differences, [2] for frames coded
// between two references. The first two reach live encoders at once. The third has no encoder of
// its own and is lent to the difference encoder by StoreDeferredFrames().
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
  // The distance to 64 shrinks to a third here and is halved again for the bidirectional set. A
  // limit of 34 gives 64 - 30 / 3 = 54, then (54 + 64) / 2 = 59.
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
  // Built on the difference limit, so the difference set has to be filled in first.
  bidirectional.yLimit = (difference.yLimit + 64) / 2;
  bidirectional.cLimit = (difference.cLimit + 64) / 2;
  bidirectional.sizeCeiling = ScaledSize(p.sizeCeiling, g, 0.5f);
  bidirectional.sizeFloor = ScaledSize(p.sizeFloor, g, 0.333f);
  // Outside a stream there are no encoders: the sets are just kept, and BeginStream() hands them
  // over.
  if (keyEncoder_ != nullptr) keyEncoder_->SetParameters(key);
  if (differenceEncoder_ != nullptr) differenceEncoder_->SetParameters(difference);
}

void ZAFAnimationWriter::SetSoundEncodeParameters(const KELEncoderParameters& parameters) {
  soundParameters_ = parameters;
  if (soundEncoder_ != nullptr) soundEncoder_->SetParameters(parameters);
}

ZAFTUEncoder* ZAFAnimationWriter::CreateImageEncoder() { return new ZAFTUEncoder; }

KELEncoder* ZAFAnimationWriter::CreateSoundEncoder() { return new KELEncoder; }

bool ZAFAnimationWriter::IsLossy() const {
  return imageInfo_.transformation != ZAFImageInfoHeader::kLosslessTransform;
}

ImageBuffer* ZAFAnimationWriter::CreateFrameImage() const {
  return CreateImageBuffer(imageInfo_.formatType, imageInfo_.width, int32_t(imageInfo_.AbsoluteHeight()),
                           int32_t(imageInfo_.bitsPerPixel), 0);
}

void ZAFAnimationWriter::FreeDeferredFrames() {
  for (const DeferredFrame& d : deferred_) ReleaseImageBuffer(d.image);
  deferred_.clear();
}

// Runs at the end of a stream, after a failure in BeginStream() and from Close(), so it has to
// cope with objects that were only partly created. The pointers are nulled, so a second call finds
// nothing to free.
void ZAFAnimationWriter::ReleaseStreamObjects() {
  // The worker may hold the difference encoder: it goes first.
  StopWorker();
  FreeDeferredFrames();
  // The contexts go before the memory files they are attached to.
  delete keyContext_;
  delete differenceContext_;
  delete soundContext_;
  delete keyBytes_;
  delete differenceBytes_;
  delete pendingSound_;
  delete keyEncoder_;
  delete differenceEncoder_;
  delete soundEncoder_;
  delete decoder_;
  keyContext_ = differenceContext_ = soundContext_ = nullptr;
  keyBytes_ = differenceBytes_ = pendingSound_ = nullptr;
  keyEncoder_ = differenceEncoder_ = nullptr;
  soundEncoder_ = nullptr;
  decoder_ = nullptr;
  pendingSamples_ = 0;
  for (ImageBuffer** image : {&reference_, &reconstruction_, &work_, &decoded_[0], &decoded_[1]}) {
    if (*image != nullptr) ReleaseImageBuffer(*image);
    *image = nullptr;
  }
}

// The content flags set by WriteImageInfo() and WriteSoundInfo() decide which encoders are built.
// A failure releases whatever exists and leaves state_ at kOpen, so the call can be repeated.
EErrorCode ZAFAnimationWriter::BeginStream() {
  if (state_ != kOpen) return 1;
  ReleaseStreamObjects();
  if ((fileHeader_.contentFlags & ZAFFileHeader::kImageInfo) != 0) {
    keyEncoder_ = CreateImageEncoder();
    differenceEncoder_ = CreateImageEncoder();
    if (keyEncoder_ == nullptr || differenceEncoder_ == nullptr || keyEncoder_->Initialize(imageInfo_) != 0 ||
        differenceEncoder_->Initialize(imageInfo_) != 0) {
      ReleaseStreamObjects();
      return EErrorCode("画像エンコーダの初期化に失敗しました");
    }
    keyEncoder_->SetParameters(encodeParameters_[0]);
    differenceEncoder_->SetParameters(encodeParameters_[1]);
  }
  if ((fileHeader_.contentFlags & ZAFFileHeader::kSoundInfo) != 0) {
    soundEncoder_ = CreateSoundEncoder();
    if (soundEncoder_ == nullptr || soundEncoder_->Initialize(&soundInfo_) != 0) {
      ReleaseStreamObjects();
      return EErrorCode("音声エンコーダの初期化に失敗しました");
    }
    soundEncoder_->SetParameters(soundParameters_);
    soundContext_ = new ZAFTUEncodeContext(kContextBuffer);
    // Sound is coded straight into the container, inside the record that WriteSoundBlock() opens.
    // Images go through memory files instead, because the two codes of a frame are compared before
    // one is stored.
    soundContext_->AttachOutputFile(&file_);
    pendingSound_ = new EMemoryFile;
    if (pendingSound_->Create(kContextBuffer) != 0) {
      ReleaseStreamObjects();
      return 1;
    }
  }
  if (keyEncoder_ != nullptr) {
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
      reference_ = CreateFrameImage();
      reconstruction_ = CreateFrameImage();
      work_ = CreateFrameImage();
      if (reference_ == nullptr || reconstruction_ == nullptr || work_ == nullptr) {
        ReleaseStreamObjects();
        return 1;
      }
      if (IsLossy()) {
        // A 24-bit movie is decoded into 32-bit images. reconstruction_ keeps the movie's own
        // depth, and Reconstruct() copies from one to the other.
        const int32_t bits = imageInfo_.bitsPerPixel == 24 ? 32 : int32_t(imageInfo_.bitsPerPixel);
        const int32_t height = int32_t(imageInfo_.AbsoluteHeight());
        decoder_ = new ZAFTUDecoder;
        // Two images are needed because a difference is decoded into one while the other serves as
        // its reference.
        decoded_[0] = CreateImageBuffer(imageInfo_.formatType, imageInfo_.width, height, bits, 0);
        decoded_[1] = CreateImageBuffer(imageInfo_.formatType, imageInfo_.width, height, bits, 0);
        decodedCurrent_ = 0;
        if (decoded_[0] == nullptr || decoded_[1] == nullptr || decoder_->Initialize(imageInfo_) != 0) {
          ReleaseStreamObjects();
          return 1;
        }
      }
    }
  }
  // The worker uses the difference encoder and its context, so both are in place before it starts.
  if (multiThread_ != 0 && keyEncoder_ != nullptr && StartWorker() != 0) {
    ReleaseStreamObjects();
    return 1;
  }
  framesSinceKey_ = 0;
  pendingSamples_ = 0;
  state_ = kWritingStream;
  if (file_.DescendFile(zaf_id::kStream) != 0) {
    // Nothing was entered: the stream ends without leaving a record.
    ReleaseStreamObjects();
    state_ = kOpen;
    return 1;
  }
  return 0;
}

// ---- the difference worker ----

int32_t ZAFAnimationWriter::StartWorker() {
  // Manual-reset and initially clear: once set it stays set through any number of waits, until
  // EncodeDifference() resets it.
  workerDone_ = platform::CreateEvent(true, false);
  if (workerDone_ == nullptr) return 1;
  worker_ = platform::CreateThread(&ZAFAnimationWriter::WorkerThread, this, 0, 0, &workerId_);
  // Waiting on the thread as well as the event keeps this from hanging if the thread ends before
  // it signals. Only the event, at index 0, counts as a start.
  const platform::Handle waits[2] = {workerDone_, worker_};
  if (worker_ == nullptr || platform::WaitForMultipleObjects(2, waits, false, platform::INFINITE) != platform::WAIT_OBJECT_0) {
    if (worker_ != nullptr) platform::CloseHandle(worker_);
    platform::CloseHandle(workerDone_);
    worker_ = workerDone_ = nullptr;
    return 1;
  }
  return 0;
}

// The thread is waited for before its handle is closed and before ReleaseStreamObjects() deletes
// the encoder, so an encode under way finishes on live objects.
void ZAFAnimationWriter::StopWorker() {
  if (worker_ != nullptr) {
    platform::PostThreadMessage(workerId_, kQuitMessage, 0, 0);
    platform::WaitForSingleObject(worker_, platform::INFINITE);
    platform::CloseHandle(worker_);
    worker_ = nullptr;
  }
  if (workerDone_ != nullptr) platform::CloseHandle(workerDone_);
  workerDone_ = nullptr;
}

uint32_t ZAFAnimationWriter::WorkerThread(void* parameter) {
  InitializeKernelThread();
  const uint32_t result = static_cast<ZAFAnimationWriter*>(parameter)->RunWorker();
  CloseKernelThread();
  return result;
}

// The first event tells StartWorker() that the thread runs; each later one marks a finished
// encode. workerResult_ is written before the event is set, so WaitForWorker() reads the result of
// the right frame.
uint32_t ZAFAnimationWriter::RunWorker() {
  workerResult_ = 0;
  platform::SetEvent(workerDone_);
  platform::Message message;
  while (platform::GetMessage(&message, nullptr, 0, 0) > 0) {
    if (message.message == kQuitMessage) break;
    if (message.message != kEncodeMessage) continue;
    // Between the post and the event the difference encoder, its context and the image are ours.
    const auto* image = reinterpret_cast<const ImageBufferView*>(message.lParam);
    // The encoder's zero for success is turned into 1, so the 0 preset by EncodeDifference() reads
    // as failure until an encode has succeeded.
    workerResult_ = differenceEncoder_->EncodeImage(image, differenceContext_, uint32_t(message.wParam)) == 0 ? 1 : 0;
    platform::SetEvent(workerDone_);
  }
  return 0;
}

void ZAFAnimationWriter::SetMultiThread(bool enable) {
  multiThread_ = enable ? 1 : 0;
  // Enabling works in the middle of a stream too. Disabling leaves a running thread idle until
  // StopWorker(), since EncodeDifference() tests multiThread_ first and then codes on the calling
  // thread.
  if (enable && state_ == kWritingStream && worker_ == nullptr && keyEncoder_ != nullptr) StartWorker();
}

// When *posted comes back true, the return value says only that the message was queued; the result
// of the encode comes from WaitForWorker().
int32_t ZAFAnimationWriter::EncodeDifference(uint32_t flags, bool* posted) {
  *posted = false;
  if (multiThread_ != 0 && worker_ != nullptr) {
    // Cleared before the post: an event still set from the previous encode would let
    // WaitForWorker() return while the new code is being written.
    platform::ResetEvent(workerDone_);
    workerResult_ = 0;
    if (!platform::PostThreadMessage(workerId_, kEncodeMessage, flags, reinterpret_cast<intptr_t>(work_))) return 1;
    *posted = true;
    return 0;
  }
  return differenceEncoder_->EncodeImage(work_, differenceContext_, flags) == 0 ? 0 : 1;
}

int32_t ZAFAnimationWriter::WaitForWorker() {
  const platform::Handle waits[2] = {workerDone_, worker_};
  // If the thread has ended, the wait returns index 1 and the frame fails instead of blocking for
  // ever.
  if (platform::WaitForMultipleObjects(2, waits, false, platform::INFINITE) != platform::WAIT_OBJECT_0) return 1;
  return workerResult_ != 0 ? 0 : 1;
}

// ---- records ----

int32_t ZAFAnimationWriter::WriteCodedRecord(const char* id, EMemoryFile* bytes) {
  if (file_.DescendFile(id) != 0) return 1;
  const uint32_t length = bytes->GetLength();
  const uint32_t written = length == 0 ? 0 : file_.Write(bytes->GetBuffer(), length);
  // Closed even after a short write, so that each successful DescendFile() has its AscendFile().
  file_.AscendFile();
  return written == length ? 0 : 1;
}

int32_t ZAFAnimationWriter::WritePalette(const uint32_t* entries, uint32_t count) {
  if (state_ != kWritingStream || entries == nullptr || count > 256) return 1;
  uint8_t bytes[256 * 4];
  for (uint32_t i = 0; i < count; ++i) StoreLE32(bytes + 4 * i, entries[i]);
  if (WriteRecord(zaf_id::kPalette, bytes, count * 4) != 0) return 1;
  // The flag reaches the file when EndStream() rewrites the file header.
  fileHeader_.contentFlags |= ZAFFileHeader::kPalette;
  return 0;
}

// Uses an encoder of its own, set up from what WritePreviewInfo() was given, so the movie's
// encoders keep their parameters and motion data.
int32_t ZAFAnimationWriter::WritePreview(const ImageBufferView* image, uint32_t flags) {
  if (state_ != kWritingStream || image == nullptr) return 1;
  ZAFTUEncoder encoder;
  if (encoder.Initialize(previewInfo_) != 0) return 1;
  if (file_.DescendFile(zaf_id::kPreview) != 0) return 1;
  int32_t result;
  {
    // The context hands its bytes straight to the container and reports a short write.
    ZAFTUEncodeContext context(kContextBuffer);
    context.AttachOutputFile(&file_);
    result = encoder.EncodeImage(image, &context, flags);
  }
  file_.AscendFile();
  return result == 0 ? 0 : 1;
}

int32_t ZAFAnimationWriter::WriteSoundBlock(const void* samples, uint32_t count, bool key) {
  if (file_.DescendFile(zaf_id::kSoundBlock) != 0) return 1;
  ZAFSoundBlockHeader header{1, uint8_t(key ? ZAFSoundBlockHeader::kKeyBlock : 0), {0, 0}, count};
  uint8_t bytes[ZAFSoundBlockHeader::kSize];
  header.Encode(bytes);
  // The block header goes out as plain bytes ahead of the coded sound in the same record. The
  // counters below move only when both parts succeeded, so the sample total written by EndStream()
  // leaves failed blocks out.
  const bool stored = file_.Write(bytes, sizeof bytes) == sizeof bytes &&
                      soundEncoder_->EncodeSound(soundContext_, &header, samples) == 0;
  file_.AscendFile();
  if (!stored) return 1;
  ++soundBlockCount_;
  totalSampleCount_ += count;
  return 0;
}

int32_t ZAFAnimationWriter::StorePendingSound() {
  if (pendingSamples_ == 0 || soundEncoder_ == nullptr) return 0;
  // The block is a key block when a key frame was stored since the previous block.
  const int32_t result = WriteSoundBlock(pendingSound_->GetBuffer(), pendingSamples_, keyFrameSinceSound_ != 0);
  keyFrameSinceSound_ = 0;
  // Emptied even when the write failed: those samples are not tried again, and the caller gets the
  // error.
  EmptyBytes(pendingSound_);
  pendingSamples_ = 0;
  return result;
}

int32_t ZAFAnimationWriter::WriteSound(const void* samples, uint32_t count) {
  if (state_ != kWritingStream || soundEncoder_ == nullptr || (samples == nullptr && count != 0)) return 1;
  if (keyEncoder_ == nullptr) {
    // With an interval of 4, blocks 0, 4 and 8 are key blocks. An interval of 0 leaves only the
    // first one.
    const bool key = soundBlockCount_ == 0 || (soundKeyInterval_ != 0 && soundBlockCount_ % soundKeyInterval_ == 0);
    return WriteSoundBlock(samples, count, key);
  }
  // In a movie the samples wait for the next stored frame.
  const uint64_t bytes = uint64_t(count) * soundInfo_.channelCount * soundInfo_.bitsPerSample / 8;
  // Both sums are taken in 64 bits, so they are tested before they could wrap. The count is per
  // channel: 1000 samples of 16-bit stereo take 4000 bytes.
  if (uint64_t(pendingSamples_) + count > 0xFFFFFFFFu || uint64_t(pendingSound_->GetLength()) + bytes > EMemoryFile::kMaxLength)
    return 1;
  if (bytes != 0 && pendingSound_->Write(samples, uint32_t(bytes)) != bytes) return 1;
  pendingSamples_ += count;
  return 0;
}

// ---- frames ----

int32_t ZAFAnimationWriter::Reconstruct(EMemoryFile* bytes, bool difference) {
  EMemoryFile in;
  if (in.Open(bytes->GetBuffer(), bytes->GetLength()) != 0) return 1;
  ZAFTUDecodeContext context(kContextBuffer);
  context.AttachInputFile(&in);
  ImageBuffer* const previous = decoded_[decodedCurrent_];
  ImageBuffer* const target = decoded_[decodedCurrent_ ^ 1];
  // A key frame gets no reference, while a difference is decoded against the image left by the
  // previous successful call.
  decoder_->SetReferenceImages(difference ? previous : nullptr, nullptr);
  decoder_->SetSmoothingTarget(nullptr);
  const int32_t result = decoder_->DecodeImage(target, &context, difference ? ZAFTUDecoder::kDifferenceFrame : 0);
  if (result != 0) return result;
  // Flipped only after a successful decode, so a failed one leaves the earlier image current.
  decodedCurrent_ ^= 1;
  return CopyImageBuffer(reconstruction_, target);
}

// Has to run between Reconstruct() and the update of reference_ in WriteFrame(). At that moment
// reference_ still holds the earlier reference and reconstruction_ the later one, the pair the
// held frames are coded against.
int32_t ZAFAnimationWriter::StoreDeferredFrames() {
  if (deferred_.empty()) return 0;
  int32_t failed = 0;
  EMemoryFile bytes;
  if (bytes.Create(kContextBuffer) != 0) failed = 1;
  differenceEncoder_->SetParameters(encodeParameters_[2]);
  for (const DeferredFrame& d : deferred_) {
    if (failed != 0) break;
    const uint32_t flags = d.flags | ZAFTUEncoder::kDifferenceFrame;
    uint32_t measure = kNoMeasure;
    if ((flags & kHalvedDifference) != 0) {
      // Marked as coded between two references, the reader takes it from the earlier one, as its
      // difference was taken, and keeps that one as its reference for the later frame.
      HalvedFrameDifference(d.image, reference_);
      // Motion analysis is skipped on this path, so the motion is set directly. The held copy has
      // already been overwritten with its difference, which costs nothing as it is freed below.
      if (differenceEncoder_->SetStillMotion(2) != 0) {
        failed = 1;
        break;
      }
    } else if (differenceEncoder_->AnalyzeMotion(d.image, reference_, &measure, reconstruction_) != 0) {
      failed = 1;
      break;
    }
    EmptyBytes(&bytes);
    ZAFTUEncodeContext context(kContextBuffer);
    context.AttachOutputFile(&bytes);
    // A frame that cannot be coded or stored leaves the movie short of a frame: the call fails.
    if (differenceEncoder_->EncodeImage(d.image, &context, flags) != 0 ||
        WriteCodedRecord(zaf_id::kDifferenceFrame, &bytes) != 0)
      failed = 1;
  }
  // The encoder is shared with WriteFrame(), so the motion data is dropped and the difference
  // parameters return. Failures break out of the loop rather than return, so that this part runs
  // for them too.
  differenceEncoder_->ResetMotionAnalysis();
  differenceEncoder_->SetParameters(encodeParameters_[1]);
  FreeDeferredFrames();
  return failed;
}

// A frame is either held back or coded at once, and then the smaller code is stored and the
// reference moves on. For a held frame, a result of 0 means only that it was copied; a failure to
// code it shows up in the later call that stores it.
int32_t ZAFAnimationWriter::WriteFrame(const ImageBufferView* image, uint32_t flags) {
  if (state_ != kWritingStream || keyEncoder_ == nullptr || image == nullptr || image->pPixels == nullptr) return 1;
  // The encoders and frame kernels walk the information's size and depth.
  if (image->nWidth != imageInfo_.width || image->nHeight < 0 ||
      uint32_t(image->nHeight) != imageInfo_.AbsoluteHeight() || image->nBitsPerPixel != int32_t(imageInfo_.bitsPerPixel))
    return 1;
  const bool lossy = IsLossy();
  const uint32_t group = groupLength_ == 0 ? 1 : groupLength_;
  // With an interval of 30, frames 0, 30 and 60 are key frames. Held frames are counted as well,
  // so the interval is measured in source frames. Without a reference, each frame is a key frame.
  bool key = frameCount_ == 0 || (keyFrameInterval_ != 0 && frameCount_ % keyFrameInterval_ == 0) ||
             reference_ == nullptr;
  // With a group of 3, the two frames after a key frame are held back, as 1 % 3 and 2 % 3 are not
  // zero, and the third becomes the next reference.
  if (!key && lossy && (framesSinceKey_ + 1) % group != 0) {
    // Held back until the next reference frame is decoded.
    ImageBuffer* copy = CreateFrameImage();
    if (copy == nullptr || CopyImageBuffer(copy, image) != 0) {
      if (copy != nullptr) ReleaseImageBuffer(copy);
      return 1;
    }
    // The list owns the copy from here on; FreeDeferredFrames() or EndStream() releases it.
    deferred_.push_back({copy, flags});
    ++frameCount_;
    ++framesSinceKey_;
    return 0;
  }
  bool candidate = false, posted = false;
  if (!key) {
    // The difference is taken in a copy, because the key encoder below still needs the caller's
    // pixels.
    if (CopyImageBuffer(work_, image) != 0) return 1;
    uint32_t differenceFlags = flags;
    if (!lossy) {
      if (FrameDifference(work_, reference_) != 0) return 1;
      candidate = true;
    } else {
      uint32_t measure = kNoMeasure;
      if ((flags & kHalvedDifference) != 0) {
        measure = HalvedFrameDifference(work_, reference_);
      } else if (differenceEncoder_->AnalyzeMotion(work_, reference_, &measure, nullptr) != 0) {
        return 1;
      }
      // Both sides are widened to 64 bits so that neither is converted to the other's type, which
      // could change the outcome between signed and unsigned values.
      if (int64_t(measure) >= int64_t(encodeParameters_[0].sceneThreshold)) {
        // A new scene: a key frame, without asking the difference code.
        key = true;
        // The motion just analysed will not be used by any encode, so it is dropped before the
        // next frame.
        differenceEncoder_->ResetMotionAnalysis();
      } else {
        differenceFlags = flags | ZAFTUEncoder::kDifferenceFrame;
        candidate = true;
      }
    }
    if (candidate) {
      EmptyBytes(differenceBytes_);
      differenceEncoder_->SetParameters(encodeParameters_[1]);
      if (EncodeDifference(differenceFlags, &posted) != 0) return 1;
    }
  }
  EmptyBytes(keyBytes_);
  keyEncoder_->SetParameters(encodeParameters_[0]);
  // With a worker running, this encode overlaps the difference encode. The two share no encoder,
  // context or output file.
  const int32_t keyResult = keyEncoder_->EncodeImage(image, keyContext_, flags);
  // The worker's objects are touched again only after it is done.
  if (posted && WaitForWorker() != 0) return 1;
  // Tested only after the wait: an earlier return would leave the worker busy with work_ while the
  // caller goes on to the next frame.
  if (keyResult != 0) return keyResult;
  bool storeKey = !candidate;
  if (candidate) {
    ++framesSinceKey_;
    const uint64_t keySize = keyBytes_->GetLength();
    uint64_t differenceSize = differenceBytes_->GetLength();
    // Lossy difference frames weigh more the further they are from their key frame.
    if (lossy) differenceSize = differenceSize * (framesSinceKey_ / group + 7) / 8;
    // With a group of 1, the first difference after a key frame weighs (1 + 7) / 8, its true size,
    // and the ninth (9 + 7) / 8, twice that. On a tie the difference is kept.
    if (keySize < differenceSize) storeKey = true;
  }
  if (storeKey) framesSinceKey_ = 0;
  ++frameCount_;
  EMemoryFile* const chosen = storeKey ? keyBytes_ : differenceBytes_;
  int32_t result = 0;
  if (reference_ != nullptr && !lossy) {
    // The reader rebuilds every frame exactly: the next difference is taken from this one.
    if (CopyImageBuffer(reference_, image) != 0) result = 1;
  } else if (reference_ != nullptr) {
    // The next frames are predicted from this one as the reader decodes it.
    const int32_t decoded = Reconstruct(chosen, !storeKey);
    if (decoded != 0) {
      result = decoded;
    } else if (StoreDeferredFrames() != 0) {
      result = 1;
    }
    // The reference moves on only now, after the held frames were coded against its old content.
    if (CopyImageBuffer(reference_, reconstruction_) != 0 && result == 0) result = 1;
  }
  // Set before the call below, so the sound stored just ahead of a key frame is itself a key
  // block.
  if (storeKey) keyFrameSinceSound_ = 1;
  if (StorePendingSound() != 0 && result == 0) result = 1;
  // The frame's own record goes last, behind the held frames and the waiting sound.
  if (WriteCodedRecord(storeKey ? zaf_id::kImageFrame : zaf_id::kDifferenceFrame, chosen) != 0) result = 1;
  return result;
}

// Held frames and waiting sound are stored while state_ is still kWritingStream, because
// WriteFrame() refuses any other state. Then the stream record is closed and the header records
// are rewritten in place.
int32_t ZAFAnimationWriter::EndStream(uint32_t totalTime) {
  if (state_ != kWritingStream) return 1;
  int32_t result = 0;
  if (!deferred_.empty()) {
    // The last frame held back becomes a key frame and the others are coded against it. It was
    // counted when it was held back.
    const DeferredFrame last = deferred_.back();
    deferred_.pop_back();
    const uint32_t interval = keyFrameInterval_;
    // An interval of 1 makes frameCount_ % 1 zero, which forces a key frame. Inside that call
    // StoreDeferredFrames() codes the rest of the list.
    keyFrameInterval_ = 1;
    if (WriteFrame(last.image, 0) != 0) result = 1;
    keyFrameInterval_ = interval;
    --frameCount_;
    ReleaseImageBuffer(last.image);
    // Frames still listed here mean that WriteFrame() gave up before it reached
    // StoreDeferredFrames().
    if (!deferred_.empty()) result = 1;
  }
  if (StorePendingSound() != 0) result = 1;
  if (keyEncoder_ != nullptr) keyEncoder_->Delete();
  if (differenceEncoder_ != nullptr) differenceEncoder_->Delete();
  ReleaseStreamObjects();
  file_.AscendFile();
  state_ = kOpen;
  file_.SeekLarge(0, UVOFileObject::seekBegin);
  if (file_.DescendFile(zaf_id::kHeader) != 0) return 1;
  // With a sequence table, the count is the number of its entries, which WriteSequence() has
  // already set.
  if (!SequenceWritten()) fileHeader_.frameCount = frameCount_;
  fileHeader_.totalTime = totalTime;
  uint8_t bytes[ZAFFileHeader::kSize];
  fileHeader_.Encode(bytes);
  // The record has the same size as the one WriteHeader() put first in the header, so it replaces
  // that one without touching what follows.
  if (WriteRecord(zaf_id::kFileHeader, bytes, sizeof bytes) != 0) result = 1;
  if ((fileHeader_.contentFlags & ZAFFileHeader::kSoundInfo) != 0) {
    soundInfo_.totalSamples = totalSampleCount_;
    uint8_t sound[ZAFSoundInfoHeader::kSize];
    soundInfo_.Encode(sound);
    file_.SeekLarge(int64_t(soundInfoPosition_), UVOFileObject::seekBegin);
    if (WriteRecord(zaf_id::kSoundInfo, sound, sizeof sound) != 0) result = 1;
  }
  // Returns to the position EndHeader() noted, so the header record is closed from the same place
  // as the first time.
  file_.SeekLarge(int64_t(headerEnd_), UVOFileObject::seekBegin);
  file_.AscendFile();
  return result;
}
