/*
 * Hands out glyph sprites through a replaceable factory, and draws the default kind by turning its
 * stored parameters into one image draw request. The factory is a single atomic pointer shared by
 * the whole program; while it is null, default sprites are made. A default sprite owns one
 * reference to its image, from CreateImage until the image is replaced or the sprite is destroyed.
 */
#include "graphics/GlyphSprite.h"

#include <atomic>

#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"

UVO_IMPLEMENT_CLASS(EGlyphSprite, UVOObject)
UVO_IMPLEMENT_CLASS(EDefaultGlyphSprite, EGlyphSprite)

namespace {

std::atomic<GlyphSpriteFactory> glyphSpriteFactory{nullptr};

}  // namespace

void SetGlyphSpriteFactory(GlyphSpriteFactory factory) { glyphSpriteFactory.store(factory); }

EGlyphSprite* MakeGlyphSprite() {
  // The pointer is loaded once, so the factory that was tested is the one called even when another
  // thread replaces it in between.
  if (GlyphSpriteFactory factory = glyphSpriteFactory.load()) return factory();
  return new EDefaultGlyphSprite();
}

EDefaultGlyphSprite::~EDefaultGlyphSprite() {
  if (image_ != nullptr) ReleaseImageBuffer(image_);
}

ImageBuffer* EDefaultGlyphSprite::CreateImage(uint32_t format, int32_t width, int32_t height,
                                              int32_t bitsPerPixel, uint32_t flags) {
  // The new image is made before the old one is released, so a failure leaves the sprite with the
  // image it had.
  ImageBuffer* image = CreateImageBuffer(format, width, height, bitsPerPixel, flags);
  if (image == nullptr) return nullptr;
  if (image_ != nullptr) ReleaseImageBuffer(image_);
  image_ = image;
  return image;
}

int32_t EDefaultGlyphSprite::Draw(DrawContext2D* target) {
  if (image_ == nullptr || target == nullptr) return 0;
  DrawImageRequest request{};
  request.nFlags = param_.nFlags;
  request.pImage = image_;
  request.rgbColorLow = param_.rgbDimColor;
  request.rgbColorHigh = param_.rgbLightColor;
  request.nTransparency = uint32_t(param_.nTransparency);
  request.rgbColorParam = param_.rgbColorParam1;
  float matrix[4];
  const bool identity = param_.rHorzUnit == 1.0f && param_.rVertUnit == 1.0f && param_.rRevAngle == 0.0f &&
                        param_.rCrossingAngle == 90.0f;
  // An untransformed draw needs no matrix, and DRAW_FIXED_POSITION stays in the flags because nX
  // and nY keep the points' units.
  if (identity) {
    // Where the image's top-left pixel lands: the destination less the centre, in the points' own units.
    request.nX = int32_t(uint32_t(param_.ptDstPos.x) - uint32_t(param_.ptRevCenter.x));
    request.nY = int32_t(uint32_t(param_.ptDstPos.y) - uint32_t(param_.ptRevCenter.y));
  } else {
    // Fixed points carry 16 fraction bits, which are dropped here: 0x00028000 (2.5) becomes 2. The
    // flag is cleared below because the request then holds whole pixels.
    const int32_t shift = (param_.nFlags & DRAW_FIXED_POSITION) ? 16 : 0;
    DrawPoint position = {param_.ptDstPos.x >> shift, param_.ptDstPos.y >> shift};
    const DrawPoint centre = {param_.ptRevCenter.x >> shift, param_.ptRevCenter.y >> shift};
    BuildDrawTransform(matrix, &position, &centre, param_.rHorzUnit, param_.rVertUnit, param_.rRevAngle,
                       param_.rCrossingAngle, 0);
    request.nFlags &= ~DRAW_FIXED_POSITION;
    request.nX = position.x;
    request.nY = position.y;
    request.pMatrix = matrix;
  }
  if (target->table.DrawImage(target, &request) != 0) return 1;
  return target->table.RunImage(target) < 0 ? 1 : 0;
}
