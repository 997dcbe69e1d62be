// The sprite server: an image sprite that owns child sprites, keeps them sorted by priority (the
// smallest on top, equal priorities in the order they were added), records which parts of its own
// image are out of date and redraws them from its children, then draws its image into its owner like
// any image sprite. A server that is only a pass-through (no image, or dynamic mode while drawn
// untransformed and opaque) draws its children straight into its owner's target instead.
//
// The dirty list holds at most 32 rectangles (inclusive, own-image coordinates); a rectangle already
// covered is dropped, one that covers recorded ones replaces them, the 33rd collapses the list into
// one bounding box, and damage that covers the image switches to the whole-image state. A redraw
// tests occlusion only among the 16 bottom-most children, against their cached opaque rectangles.
#pragma once
#include <cstdint>
#include <vector>

#include "media/OYRImage.h"
#include "render3d/RenderContext3D.h"
#include "sprites/Sprite.h"

class ESpriteServer : public EImageSprite {
  UVO_DECLARE_CLASS(ESpriteServer)

 public:
  static constexpr uint32_t kMaxDirtyRects = 32;
  static constexpr uint32_t kOcclusionWindow = 16;
  // Dirty states.
  static constexpr int32_t kClean = 0, kDirtyList = 1, kDirtyWhole = 2;

  ESpriteServer() = default;
  // Destroys the render context, deletes every child, releases the depth image.
  ~ESpriteServer() override;

  void GetRectangle(ImageRect* out) override;
  bool GetOpaqueRectangle(ImageRect* out) override;
  void Draw(RenderContext3D* context) override;
  // The rectangle is in own-image coordinates; the part recorded is written back into it.
  bool Refresh(ImageRect* rect) override;
  void SetChildPriority(ESprite* child, int32_t priority) override;

  // Sets the screen position from the new size first.
  ImageBuffer* CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                           uint32_t flags) override;
  // Destroys the render context, then releases the image.
  int32_t DeleteImage() override;

  // Adds a child (a null sprite or the server itself is ignored; a child already held is moved).
  virtual void AddSprite(int32_t priority, ESprite* sprite);
  // Detaches a child and hands it back to the caller; 1 when it is not a child.
  virtual int32_t RemoveSprite(ESprite* sprite);
  virtual void RemoveAllSprites();
  // Detaches and deletes a child; 1 when it is not a child.
  virtual int32_t DeleteSprite(ESprite* sprite);
  virtual void DeleteAllSprites();
  virtual void Flush();
  virtual void RedrawRectangle(const ImageRect& rect);
  virtual bool IsDirectMode();

  uint32_t GetSpriteCount() const { return uint32_t(children_.size()); }
  // Index 0 is the top.
  ESprite* GetSprite(uint32_t index) const { return index < children_.size() ? children_[index].sprite : nullptr; }
  int32_t IndexOfSprite(const ESprite* sprite) const;

  void ClearDirtyRectangles();
  int32_t GetDirtyState() const { return dirtyState_; }
  uint32_t GetDirtyCount() const { return dirtyCount_; }
  const ImageRect* GetDirtyRectangles() const { return dirty_; }

  bool EnableDynamicMode(bool enable);
  uint32_t GetBackColor() const { return backColor_; }
  void SetBackColor(uint32_t color, bool fill) {
    backColor_ = color;
    fillBackground_ = fill;
  }
  bool IsBackColorEnabled() const { return fillBackground_; }
  void EnableBackColor(bool fill) { fillBackground_ = fill; }

  const float* GetScreenPosition() const { return screen_; }
  void SetScreenPosition(float x, float y, float distance) {
    screen_[0] = x;
    screen_[1] = y;
    screen_[2] = distance;
  }
  int32_t GetDrawFunctionFlags() const { return drawFlags_; }
  void SetDrawFunctionFlags(int32_t flags) { drawFlags_ = flags; }
  int32_t GetRenderFunctionFlags() const { return renderFlags_; }
  void SetRenderFunctionFlags(int32_t flags) { renderFlags_ = flags; }

  // The depth image (format 0x2005, 32-bit floats) of the server's size; the server must have an image.
  void CreateZBuffer();
  void DeleteZBuffer() { zbuffer_.DeleteImage(); }
  OYRImage* GetZBuffer() { return &zbuffer_; }

 protected:
  struct Entry {
    int32_t priority;
    ESprite* sprite;
  };
  struct OpaqueEntry {
    bool present;
    ImageRect rect;
  };

  // Detaches every child and empties the list; the removed children in list order. A refresh of the
  // whole server follows when a removed child was visible, so nothing removed stays on show.
  std::vector<ESprite*> DetachAllChildren();
  // The rectangle, mapped through the draw record, to the owner (when there is one and this is visible).
  bool ForwardToOwner(const ImageRect& rect);
  void DestroyRenderContext();
  RenderContext3D* GetRenderContext();

  OYRImage zbuffer_;
  float screen_[3] = {0.0f, 0.0f, 1024.0f};
  RenderContext3D* context_ = nullptr;
  int32_t renderFlags_ = 3;
  int32_t drawFlags_ = 16;
  std::vector<Entry> children_;
  int32_t dirtyState_ = kClean;
  uint32_t dirtyCount_ = 0;
  ImageRect dirty_[kMaxDirtyRects];
  std::vector<OpaqueEntry> opaque_;
  bool fillBackground_ = true;
  bool dynamicMode_ = false;
  uint32_t backColor_ = 0;
  ImageRect childrenBox_ = kEmptySpriteRect;
};
