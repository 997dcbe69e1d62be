// Fuzz target of the sprite tree: a 64 x 48 widget server and a run of commands, each taking its
// arguments from the bytes that follow: add image sprites, widgets and rectangles at raw priorities,
// remove, delete, re-prioritise, move, show, fade, hand a raw (hostile) parameter block to
// SetSpriteParam, refresh raw rectangles, flush, hit test and route mouse input, and tick. Nothing may
// crash or trip a sanitizer, and the dirty list never holds more than 32 rectangles.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "graphics/ImageBuffer.h"
#include "sprites/ShapeSprite.h"
#include "sprites/SpriteInterface.h"

namespace {

// MakeImage gives format 2 eight bits a pixel and the other three 32.
const uint32_t kFormats[] = {1, 2, 0x2000001, 0x4000001};

// Sides run from 1 to 20: a byte of 45 gives 1 + 45 % 20 = 6. The caller owns the result and must
// release it; a null return has used up only the three bytes of format and size.
ImageBuffer* MakeImage(Input& in) {
  const uint32_t format = kFormats[in.Byte() % 4];
  const int32_t bits = format == 2 ? 8 : 32;
  const int32_t w = 1 + in.Byte() % 20, h = 1 + in.Byte() % 20;
  ImageBuffer* image = CreateImageBuffer(format, w, h, bits, 0);
  if (image == nullptr) return nullptr;
  image->nColorKey = in.Word();
  // Only the pixels' own bytes are filled, row by row through pRows, so the stride never matters:
  // 5 pixels take 5 bytes in format 2 and 20 in the others.
  const size_t rowBytes = size_t(w) * size_t(bits / 8);
  for (int32_t y = 0; y < h; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) image->pRows[y][i] = in.Byte();
  }
  return image;
}

// Values go in unclamped. The braces read their coordinates left to right, so the same input
// always builds the same block.
SpriteParam RawParam(Input& in) {
  SpriteParam p;
  p.nFlags = in.Word();
  p.ptDstPos = {in.Coordinate(), in.Coordinate()};
  p.ptRevCenter = {in.Coordinate(), in.Coordinate()};
  p.rHorzUnit = in.Float();
  p.rVertUnit = in.Float();
  p.rRevAngle = in.Float();
  p.rCrossingAngle = in.Float();
  p.rgbDimColor = in.Word();
  p.rgbLightColor = in.Word();
  p.nTransparency = in.Int();
  p.rZOrder = in.Float();
  p.rgbColorParam1 = in.Word();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  auto* root = new ESpriteInterface();
  if (root->CreateImage(1, 64, 48, 32, 0) == nullptr) {
    delete root;
    return 0;
  }
  if (in.Byte() & 1) root->CreateZBuffer();
  // Holds each image until the end of the run, even when its sprite is deleted earlier.
  std::vector<ImageBuffer*> images;
  // A sprite is in held or in detached, never both. Those in held are left to the root to delete,
  // so a sprite missing from its proper list would leak or be deleted twice.
  std::vector<ESprite*> held;      // children of the root
  std::vector<ESprite*> detached;  // removed, owned here
  // An empty list gives null and reads no byte; otherwise the byte wraps round the list, so 7 with
  // three sprites picks index 1.
  auto pick = [&](std::vector<ESprite*>& list) -> ESprite* {
    return list.empty() ? nullptr : list[in.Byte() % list.size()];
  };
  // Compares pointers without following them, so it also serves after DeleteSprite has freed the
  // sprite.
  auto drop = [](std::vector<ESprite*>& list, ESprite* s) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == s) {
        list.erase(list.begin() + i);
        return;
      }
    }
  };
  // The step limit bounds the time one long input can take.
  for (uint32_t step = 0; in.More() && step < 400; ++step) {
    switch (in.Byte() % 14) {
      case 0: {  // a new image sprite or widget
        ImageBuffer* image = MakeImage(in);
        if (image == nullptr) break;
        images.push_back(image);
        // Bit 0 chooses a widget, bit 1 shows it: 3 is a visible widget, 2 a visible plain image.
        const uint8_t kind = in.Byte();
        EImageSprite* s = (kind & 1) ? new ESpriteInterface() : new EImageSprite();
        s->AttachImage(image);
        s->Show((kind & 2) != 0);
        // Sprites are only ever added to the root, so the tree stays one level deep.
        root->AddSprite(in.Int(), s);
        held.push_back(s);
        break;
      }
      case 1: {
        auto* r = new ERectangleSprite();
        r->SetRect({in.Coordinate(), in.Coordinate(), in.Coordinate(), in.Coordinate()});
        r->SetColor(in.Word());
        r->SetFillMode(in.Byte() & 1);
        r->Show(true);
        root->AddSprite(in.Int(), r);
        held.push_back(r);
        break;
      }
      case 2:
        if (ESprite* s = pick(held)) {
          root->RemoveSprite(s);
          drop(held, s);
          detached.push_back(s);
        }
        break;
      case 3:
        if (ESprite* s = pick(held)) {
          root->DeleteSprite(s);
          drop(held, s);
        }
        break;
      case 4:
        if (ESprite* s = pick(detached)) {
          root->AddSprite(in.Int(), s);
          drop(detached, s);
          held.push_back(s);
        }
        break;
      case 5:
        if (ESprite* s = pick(held)) s->SetPriority(in.Int());
        break;
      case 6:
        if (ESprite* s = pick(held)) {
          // When the cast gives null no coordinates are read, and the next byte is already the
          // next command.
          if (auto* image = static_cast<EImageSprite*>(s->DynamicCast("EImageSprite")))
            image->MovePosition(in.Coordinate(), in.Coordinate());
        }
        break;
      case 7:
        if (ESprite* s = pick(held)) {
          if (auto* image = static_cast<EImageSprite*>(s->DynamicCast("EImageSprite"))) image->SetSpriteParam(RawParam(in));
        }
        break;
      case 8:
        if (ESprite* s = pick(held)) {
          s->Show(in.Byte() & 1);
          if (auto* image = static_cast<EImageSprite*>(s->DynamicCast("EImageSprite"))) image->SetTransparency(in.Int());
        }
        break;
      case 9: {
        // The rectangle is read before the choice of null, so the command takes the same bytes
        // either way.
        ImageRect r{in.Coordinate(), in.Coordinate(), in.Coordinate(), in.Coordinate()};
        root->Refresh((in.Byte() & 7) == 0 ? nullptr : &r);
        break;
      }
      case 10:
        root->Flush();
        break;
      case 11: {
        const int32_t x = in.Coordinate(), y = in.Coordinate();
        root->HitTest(x, y);
        root->FindChildAt(x, y, nullptr, in.Byte() & 1);
        root->OnMouseMove(0, x, y);
        if (in.Byte() & 1) root->OnLButtonDown(1, x, y);
        break;
      }
      case 12:
        root->OnTimer(in.Byte() & 3);
        break;
      // Only 13 comes here, for example from a byte of 27.
      default:
        if (in.Byte() & 1) {
          root->RemoveAllSprites();
          // Removed sprites pass to detached before held is cleared; deleted ones are just
          // forgotten.
          for (ESprite* s : held) detached.push_back(s);
        } else {
          root->DeleteAllSprites();
        }
        held.clear();
        break;
    }
    // Checked after every command, including those that found no sprite to act on.
    if (root->GetDirtyCount() > ESpriteServer::kMaxDirtyRects) __builtin_trap();
  }
  root->Flush();
  // The root goes first with the children it still has, then the detached sprites, and the images
  // last, once no sprite attached to them is left.
  delete root;
  for (ESprite* s : detached) delete s;
  for (ImageBuffer* image : images) ReleaseImageBuffer(image);
  return 0;
}
