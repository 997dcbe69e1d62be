/*
 * Keeps the sprite's rectangle in step with each record sort and passes drawing on to the
 * renderer.
 */
#include "sprites/E3DRenderSprite.h"

UVO_IMPLEMENT_CLASS2(E3DRenderSprite, ESprite, E3DRenderPolygon)

void E3DRenderSprite::Draw(RenderContext3D* context) { Render(context); }

int32_t E3DRenderSprite::SortRenderRecords() {
  // Must come before view_ changes, while GetRectangle still answers the old extent.
  Refresh(nullptr);
  const int32_t sorted = E3DRenderPolygon::SortRenderRecords();
  if (sorted != 0) return sorted;
  RenderContext3D* context = GetContext();
  if (context == nullptr) {
    view_ = kEmptySpriteRect;
    Refresh(nullptr);
    return 0;
  }
  const int32_t bounds = context->ops.GetRecordsBounds(context, &view_, GetRecords(), GetRecordCount());
  Refresh(nullptr);
  return bounds;
}
