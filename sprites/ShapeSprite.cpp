/*
 * Holds the one-colour shape sprites: setters store a property and ask for a repaint through
 * Refresh, and Draw later passes the stored rectangle, colour, transparency and fill mode to the
 * 2D drawing context, which fills the shape.
 */
#include "sprites/ShapeSprite.h"

#include "render3d/RenderContext3D.h"

UVO_IMPLEMENT_CLASS(EShapeSprite, ESprite)
UVO_IMPLEMENT_CLASS(ERectangleSprite, EShapeSprite)

bool EShapeSprite::IsVisible() { return visible_ && uint32_t(transparency_) < 256; }

void EShapeSprite::SetColor(uint32_t color) {
  color_ = color;
  Refresh(nullptr);
}

void EShapeSprite::SetTransparency(int32_t transparency) {
  transparency_ = transparency;
  Refresh(nullptr);
}

void ERectangleSprite::SetRect(const ImageRect& rect) {
  Refresh(nullptr);
  rect_ = rect;
  Refresh(nullptr);
}

void ERectangleSprite::Draw(RenderContext3D* context) {
  // The fill orders a rectangle's corners; an empty one is nothing to draw.
  if (context == nullptr || IsRectEmpty(rect_)) return;
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  // Only a zero result from DrawRectangle leads on to the fill.
  if (draw->table.DrawRectangle(draw, &rect_, color_, transparency_, uint32_t(fillMode_)) == 0)
    draw->table.FillShape(draw);
}
