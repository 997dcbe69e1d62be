// A sprite that shows a 3D rendering. The render front end collects a frame's records; sorting them
// also moves the sprite's rectangle to the extent the records cover in the owner, marking the old
// and the new extent dirty, so the owner redraws their union on every frame. Draw rasterises the
// records into the context it is given.
#pragma once
#include <cstdint>

#include "render3d/E3DRenderPolygon.h"
#include "sprites/Sprite.h"

class E3DRenderSprite : public ESprite, public E3DRenderPolygon {
  UVO_DECLARE_CLASS(E3DRenderSprite)

 public:
  E3DRenderSprite() = default;
  ~E3DRenderSprite() override = default;

  void GetRectangle(ImageRect* out) override { *out = view_; }
  void Draw(RenderContext3D* context) override;
  // The front end's sort, then the view rectangle := the records' bounds (empty without a render
  // context). A failing sort answers its code and leaves the rectangle where it was.
  int32_t SortRenderRecords() override;

 private:
  ImageRect view_ = kEmptySpriteRect;
};
