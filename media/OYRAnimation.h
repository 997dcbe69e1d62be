// The animation: an image holder that owns a list of frames and a play sequence (the order in which
// the frames are shown, with repeats), the total play time, a hot spot and a resolution. It loads
// every frame of a ZAF image or animation through the movie reader. The held image is normally one
// of the frames, attached without ownership.
#pragma once
#include <cstdint>

#include "base/PtrArray.h"
#include "media/OYRImage.h"
#include "media/ZAFAnimation.h"

class OYRAnimation : public OYRImage {
  UVO_DECLARE_CLASS(OYRAnimation)

 public:
  // Bounds of a load: the frames' pixel bytes and the play sequence's entries.
  static constexpr uint64_t kMaxFrameBytes = uint64_t(1) << 30;
  static constexpr uint32_t kMaxSequence = 1u << 20;

  OYRAnimation() = default;
  ~OYRAnimation() override;

  void CopyImage(const ImageBufferView* source, const ImageRect* rect) override;
  ImageBuffer* CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits, uint32_t flags) override;
  ImageBuffer* DuplicateImage(const ImageBufferView* image, uint32_t flags) override;
  // 0, 1 (the frames were read but the first sequence entry names none, or a bound was passed) or a
  // message.
  EErrorCode LoadZAFImage(UVOFileObject* stream, OYRProgressCallback callback, intptr_t user) override;
  // Writes every frame, the play sequence (run-length coded), the hot spot and resolution tags and
  // the total time as a ZAF animation; level and flags as for SaveZAFImage. 0, 1 or a message text.
  EErrorCode SaveZAFAnimation(UVOFileObject* stream, int32_t level, uint32_t flags,
                              const ZAFTUEncodeParameters* parameters);
  int32_t DeleteImage() override;

  uint32_t GetFrameCount() const { return frames_.GetSize(); }
  ImageBuffer* GetFrameImage(uint32_t index) const { return static_cast<ImageBuffer*>(frames_.GetAt(index)); }
  uint32_t GetSequenceLength() const { return sequence_.GetSize(); }
  uint32_t GetSequenceFrame(uint32_t position) const;
  uint32_t SequenceIndexToTime(uint32_t position) const;
  uint32_t TimeToSequenceIndex(uint32_t time) const;
  int32_t SetSequencePosition(uint32_t position);
  uint32_t GetSequencePosition() const { return playPosition_; }
  void RemoveFrame(uint32_t index);
  // The list takes over the caller's reference.
  void AppendFrame(ImageBuffer* image);
  void InsertFrame(int32_t index, ImageBuffer* image);
  bool AppendSequenceEntry(uint32_t frame) { return sequence_.Add(reinterpret_cast<void*>(uintptr_t(frame))) >= 0; }

  uint32_t GetTotalTime() const { return totalTime_; }
  int32_t GetHotSpotX() const { return hotSpotX_; }
  int32_t GetHotSpotY() const { return hotSpotY_; }
  int32_t GetResolution() const { return resolution_; }

 protected:
  // Releases every frame, empties both lists, zeroes the numbers and releases an owned held image.
  int32_t Reset();
  // The frames become {image} (held, ownership 0) and the sequence {0}.
  void HoldSingleFrame(ImageBuffer* image);

  uint32_t totalTime_ = 0;
  uint32_t playPosition_ = 0;
  EPtrArray sequence_;  // frame indices as pointer-sized integers
  EPtrArray frames_;
  int32_t hotSpotX_ = 0;
  int32_t hotSpotY_ = 0;
  int32_t resolution_ = 0;
};

// The movie reader of an animation's load: every frame's block progress goes to the callback.
class OYRAnimationReader : public ZAFAnimation {
 public:
  OYRAnimationReader(OYRImage* holder, OYRProgressCallback callback, intptr_t user)
      : holder_(holder), callback_(callback), user_(user) {}
  ZAFTUDecoder* CreateImageDecoder() override { return new OYRImageDecoder(holder_, callback_, user_); }

 private:
  OYRImage* holder_;
  OYRProgressCallback callback_;
  intptr_t user_;
};
