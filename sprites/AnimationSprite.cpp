/*
 * Turns elapsed ticks into a frame of the attached animation and shows that frame through the base
 * image sprite. AttachAnimation and BeginAnimation set the start tick and cycle length; OnTimer
 * then runs Advance, which works out the sequence position afresh from these. The overrides that
 * release or replace the image drop animation_ first, and Advance does nothing while it is null.
 */
#include "sprites/AnimationSprite.h"

#include "platform/Clock.h"

UVO_IMPLEMENT_CLASS(EAnimationSprite, ESpriteInterface)

std::atomic<uint32_t> AnimationFlags{7};

uint32_t ModifyAnimationFlags(uint32_t set, uint32_t clear) {
  uint32_t old = AnimationFlags.load();
  // A failed exchange reloads old, so the new word is built again from the current value. A bit in
  // both masks ends up set: old 7, set 1, clear 3 gives 5.
  while (!AnimationFlags.compare_exchange_weak(old, set | (old & ~clear))) {
  }
  return old;
}

uint32_t EAnimationSprite::SetFlags(uint32_t flags) { return ESpriteInterface::SetFlags(flags | kPeriodicTick); }

int32_t EAnimationSprite::DeleteImage() {
  animation_ = nullptr;
  return ESpriteInterface::DeleteImage();
}

void EAnimationSprite::AttachImage(ImageBuffer* image) {
  animation_ = nullptr;
  ESpriteInterface::AttachImage(image);
}

void EAnimationSprite::CopyImage(const ImageBufferView* source, const ImageRect* rect) {
  animation_ = nullptr;
  ESpriteInterface::CopyImage(source, rect);
}

ImageBuffer* EAnimationSprite::CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                                           uint32_t flags) {
  animation_ = nullptr;
  return ESpriteInterface::CreateImage(format, width, height, bits, flags);
}

ImageBuffer* EAnimationSprite::DuplicateImage(const ImageBufferView* image, uint32_t flags) {
  animation_ = nullptr;
  return ESpriteInterface::DuplicateImage(image, flags);
}

EErrorCode EAnimationSprite::LoadZAFImage(UVOFileObject* stream, OYRProgressCallback callback, intptr_t user) {
  animation_ = nullptr;
  return ESpriteInterface::LoadZAFImage(stream, callback, user);
}

// Needs animation_ to be set. The call names EImageSprite because this class's own AttachImage
// would clear animation_.
void EAnimationSprite::ShowFrame(int32_t frame) {
  currentFrame_ = frame;
  // The frame is attached without ownership; the animation stays.
  EImageSprite::AttachImage(animation_->GetFrameImage(uint32_t(frame)));
}

int32_t EAnimationSprite::AttachAnimation(OYRAnimation* animation) {
  DeleteImage();
  startTick_ = platform::GetTickCount();
  if (animation == nullptr) return 0;
  animation_ = animation;
  duration_ = animation->GetTotalTime();
  ShowFrame(int32_t(animation->GetSequenceFrame(0)));
  SpriteParam param = param_;
  param.ptRevCenter = {animation->GetHotSpotX(), animation->GetHotSpotY()};
  SetSpriteParam(param);
  return 0;
}

int32_t EAnimationSprite::BeginAnimation(int32_t repeat, int32_t position, int32_t duration) {
  if (animation_ == nullptr) return 1;
  ShowFrame(int32_t(animation_->GetSequenceFrame(uint32_t(position))));
  // The start is moved back by the position's time, so the next Advance carries on from there.
  startTick_ = platform::GetTickCount() - animation_->SequenceIndexToTime(uint32_t(position));
  repeat_ = repeat;
  duration_ = duration == -1 ? animation_->GetTotalTime() : uint32_t(duration);
  return 0;
}

int32_t EAnimationSprite::EndAnimation() {
  repeat_ = 0;
  return 0;
}

void EAnimationSprite::Advance() {
  if (animation_ == nullptr || repeat_ == 0) return;
  // While the flag is off, an endless animation waits and a counted one ends.
  if ((AnimationFlags.load(std::memory_order_relaxed) & ANIMATION_FRAMES) == 0) {
    if (repeat_ != -1) repeat_ = 0;
    return;
  }
  const uint32_t now = platform::GetTickCount();
  // Unsigned subtraction stays right when the tick count wraps past zero.
  uint32_t elapsed = now - startTick_;
  const uint32_t d = duration_;
  if (elapsed >= d) {
    if (repeat_ != -1) --repeat_;
    if (repeat_ != 0) {
      // With a cycle of 1000 and 1300 elapsed, the new cycle is already 300 in.
      elapsed = d != 0 ? elapsed % d : 0;
      startTick_ = now - elapsed;
    } else {
      // The run ends on the last position: 999 * 10 / 1000 is 9 for ten entries.
      elapsed = d != 0 ? d - 1 : 0;
    }
  }
  int32_t frame = 0;
  if (d != 0) {
    // In 64 bits: long cycles over long sequences pass 2^32 in the product.
    const uint64_t position = uint64_t(elapsed) * animation_->GetSequenceLength() / d;
    frame = int32_t(animation_->GetSequenceFrame(uint32_t(position)));
  }
  if (frame != currentFrame_) ShowFrame(frame);
}

bool EAnimationSprite::OnTimer(uintptr_t id) {
  Advance();
  ESpriteInterface::OnTimer(id);
  return true;
}
