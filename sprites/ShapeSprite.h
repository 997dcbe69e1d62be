// Leaf sprites that are not image sprites: a shape in one colour, drawn by the drawing context's
// shape fill. The rectangle sprite is the text edit's caret.
#pragma once
#include <cstdint>

#include "sprites/Sprite.h"

class EShapeSprite : public ESprite {
  UVO_DECLARE_CLASS(EShapeSprite)

 public:
  EShapeSprite() = default;

  // Visible while the flag is set and the transparency is below 256 (compared unsigned).
  bool IsVisible() override;

  // Each stores the value, then refreshes the sprite's area.
  void SetColor(uint32_t color);
  void SetTransparency(int32_t transparency);
  void SetFillMode(int32_t mode) { fillMode_ = mode; }
  uint32_t GetColor() const { return color_; }
  int32_t GetTransparency() const { return transparency_; }
  int32_t GetFillMode() const { return fillMode_; }

 protected:
  uint32_t color_ = 0;
  int32_t transparency_ = 0;
  int32_t fillMode_ = 0;
  ImageRect rect_ = kEmptySpriteRect;
};

class ERectangleSprite : public EShapeSprite {
  UVO_DECLARE_CLASS(ERectangleSprite)

 public:
  ERectangleSprite() = default;

  void GetRectangle(ImageRect* out) override { *out = rect_; }
  void Draw(RenderContext3D* context) override;
  // Refreshes the old area, stores, refreshes the new one.
  void SetRect(const ImageRect& rect);
};
