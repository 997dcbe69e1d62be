/*
 * Makes the text renderer's glyph factory produce image sprites and registers the 3D render
 * context.
 */
#include "sprites/SpriteLibrary.h"

#include "render3d/RenderContext3D.h"

UVO_IMPLEMENT_CLASS2(EImageGlyphSprite, EImageSprite, EGlyphSprite)

namespace {

EGlyphSprite* MakeImageGlyphSprite() { return new EImageGlyphSprite(); }

}  // namespace

void InitializeSpriteLibrary() {
  SetGlyphSpriteFactory(MakeImageGlyphSprite);
  RegisterRenderContext3D();
}
