// The animation sprite: a widget that shows the frames of an animation against the millisecond tick
// count, a given number of cycles or endlessly. It never owns the animation or its frames: whoever
// attached the animation keeps it alive until the sprite's image is released.
//
// AnimationFlags is one process-wide word, initially 7: bit 0 lets frame animations advance; bits 1
// and 2 belong to the script sprite classes (activations over time, image effects).
#pragma once
#include <atomic>
#include <cstdint>

#include "media/OYRAnimation.h"
#include "sprites/SpriteInterface.h"

extern std::atomic<uint32_t> AnimationFlags;
constexpr uint32_t ANIMATION_FRAMES = 1;
constexpr uint32_t ANIMATION_ACTIVATIONS = 2;
constexpr uint32_t ANIMATION_EFFECTS = 4;

// new = set | (old & ~clear); returns the previous word.
uint32_t ModifyAnimationFlags(uint32_t set, uint32_t clear);

class EAnimationSprite : public ESpriteInterface {
  UVO_DECLARE_CLASS(EAnimationSprite)

 public:
  EAnimationSprite() = default;
  ~EAnimationSprite() override = default;

  // Advances the animation, then ticks the children; always true.
  bool OnTimer(uintptr_t id) override;
  // The periodic-tick bit stays set.
  uint32_t SetFlags(uint32_t flags) override;
  // Forgets the animation, then releases the image as a widget does.
  int32_t DeleteImage() override;
  // An image given to the sprite directly replaces the animation.
  void AttachImage(ImageBuffer* image) override;
  void CopyImage(const ImageBufferView* source, const ImageRect* rect) override;
  ImageBuffer* CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                           uint32_t flags) override;
  ImageBuffer* DuplicateImage(const ImageBufferView* image, uint32_t flags) override;
  EErrorCode LoadZAFImage(UVOFileObject* stream, OYRProgressCallback callback, intptr_t user) override;

  // Shows the frame at sequence position 0 with the animation's hot spot as the rotation centre; the
  // repeat count is kept. 0.
  int32_t AttachAnimation(OYRAnimation* animation);
  // Plays repeat cycles (-1 endless) from a sequence position, each duration ms long (-1: the
  // animation's total time). 1 without an animation.
  int32_t BeginAnimation(int32_t repeat, int32_t position, int32_t duration);
  // Stops on the frame shown. 0.
  int32_t EndAnimation();

  OYRAnimation* GetAnimation() const { return animation_; }
  int32_t GetCurrentFrame() const { return currentFrame_; }
  int32_t GetRepeatCount() const { return repeat_; }
  uint32_t GetCycleDuration() const { return duration_; }
  uint32_t GetStartTick() const { return startTick_; }

 protected:
  // One step of the animation on the current tick count.
  void Advance();
  void ShowFrame(int32_t frame);

  uint32_t startTick_ = 0;
  int32_t currentFrame_ = 0;
  int32_t repeat_ = -1;
  uint32_t duration_ = 0;
  OYRAnimation* animation_ = nullptr;
};
