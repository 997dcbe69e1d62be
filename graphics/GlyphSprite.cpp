#include "graphics/GlyphSprite.h"

#include <atomic>

#include "graphics/ImageBuffer.h"

UVO_IMPLEMENT_CLASS(EGlyphSprite, UVOObject)
UVO_IMPLEMENT_CLASS(EDefaultGlyphSprite, EGlyphSprite)

namespace {

std::atomic<GlyphSpriteFactory> glyphSpriteFactory{nullptr};

}  // namespace

void SetGlyphSpriteFactory(GlyphSpriteFactory factory) { glyphSpriteFactory.store(factory); }

EGlyphSprite* MakeGlyphSprite() {
  if (GlyphSpriteFactory factory = glyphSpriteFactory.load()) return factory();
  return new EDefaultGlyphSprite();
}

EDefaultGlyphSprite::~EDefaultGlyphSprite() {
  if (image_ != nullptr) ReleaseImageBuffer(image_);
}

ImageBuffer* EDefaultGlyphSprite::CreateImage(uint32_t format, int32_t width, int32_t height,
                                              int32_t bitsPerPixel, uint32_t flags) {
  ImageBuffer* image = CreateImageBuffer(format, width, height, bitsPerPixel, flags);
  if (image == nullptr) return nullptr;
  if (image_ != nullptr) ReleaseImageBuffer(image_);
  image_ = image;
  return image;
}
