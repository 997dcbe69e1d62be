// The sprite of one glyph as the text renderer makes, places and draws it. The sprite library fills
// the factory with one that makes its image sprites; until it does, glyphs are default glyph sprites,
// which hold their image and parameters and draw as a coverage mask in their colour and transparency.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "graphics/SpriteParam.h"

struct ImageBuffer;
struct DrawContext2D;

class EGlyphSprite : public UVOObject {
  UVO_DECLARE_CLASS(EGlyphSprite)

 public:
  // Makes the sprite's own image (replacing one it had); null when it cannot.
  virtual ImageBuffer* CreateImage(uint32_t format, int32_t width, int32_t height, int32_t bitsPerPixel,
                                   uint32_t flags) = 0;
  virtual ImageBuffer* GetImage() const = 0;
  virtual void GetSpriteParam(SpriteParam* param) const = 0;
  virtual void SetSpriteParam(const SpriteParam& param) = 0;
  // Draws the image through the parameters into the context's target; 0 when drawn or nothing to draw.
  virtual int32_t Draw(DrawContext2D* target) = 0;
};

// The maker of glyph sprites; null restores the default glyph sprite.
using GlyphSpriteFactory = EGlyphSprite* (*)();
void SetGlyphSpriteFactory(GlyphSpriteFactory factory);
// A new sprite from the factory, or a default glyph sprite; null when the memory cannot be had.
EGlyphSprite* MakeGlyphSprite();

class EDefaultGlyphSprite : public EGlyphSprite {
  UVO_DECLARE_CLASS(EDefaultGlyphSprite)

 public:
  EDefaultGlyphSprite() = default;
  ~EDefaultGlyphSprite() override;
  EDefaultGlyphSprite(const EDefaultGlyphSprite&) = delete;
  EDefaultGlyphSprite& operator=(const EDefaultGlyphSprite&) = delete;

  ImageBuffer* CreateImage(uint32_t format, int32_t width, int32_t height, int32_t bitsPerPixel,
                           uint32_t flags) override;
  ImageBuffer* GetImage() const override { return image_; }
  void GetSpriteParam(SpriteParam* param) const override { *param = param_; }
  void SetSpriteParam(const SpriteParam& param) override { param_ = param; }
  int32_t Draw(DrawContext2D* target) override;

 private:
  ImageBuffer* image_ = nullptr;
  SpriteParam param_;
};
