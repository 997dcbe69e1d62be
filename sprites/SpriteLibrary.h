// Start-up of the sprite library: the text renderer's glyphs become image sprites and the graphics
// library's per-thread render contexts come from the render context of the 3D engine.
#pragma once

#include "graphics/GlyphSprite.h"
#include "sprites/Sprite.h"

// A glyph of the text renderer as an image sprite.
class EImageGlyphSprite : public EImageSprite, public EGlyphSprite {
  UVO_DECLARE_CLASS(EImageGlyphSprite)

 public:
  EImageGlyphSprite() = default;
  ~EImageGlyphSprite() override = default;

  ImageBuffer* CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                           uint32_t flags) override {
    return EImageSprite::CreateImage(format, width, height, bits, flags);
  }
  ImageBuffer* GetImage() const override { return image_; }
  void GetSpriteParam(SpriteParam* param) const override { EImageSprite::GetSpriteParam(param); }
  void SetSpriteParam(const SpriteParam& param) override { EImageSprite::SetSpriteParam(param); }
  int32_t Draw(DrawContext2D* target) override { return DrawInto(target); }
  using EImageSprite::Draw;
};

// Fills the glyph factory and the render context hooks; may be called more than once.
void InitializeSpriteLibrary();
