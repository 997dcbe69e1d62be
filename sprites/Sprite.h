// The sprite tree's node and its image sprite. A sprite has a priority among its owner's children, an
// owner (the server that holds it) and a visibility flag, and tells its owner which part of the
// owner's image it must redraw. An image sprite draws one image through an affine transform set up
// from its SpriteParam block; the same transform gives its bounding rectangle in owner coordinates.
//
// Rectangles are ImageRect {left, top, right, bottom}; right < left or bottom < top is empty and
// {0, 0, -1, -1} the usual empty value. The bounding rectangle of an untransformed image sprite reaches
// one pixel beyond its last column and row, so it covers every pixel drawn.
//
// Parameter blocks come from scripts, saves and plug-ins: scales, angles or positions that are not
// numbers, infinite or so large that the image cannot be placed in 32-bit coordinates leave the
// sprite with an empty bounding rectangle; it draws nothing and takes no hits.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/FileObject.h"
#include "base/Object.h"
#include "graphics/DrawContext2D.h"
#include "graphics/SpriteParam.h"
#include "media/OYRImage.h"

struct RenderContext3D;
class ESpriteServer;

constexpr ImageRect kEmptySpriteRect = {0, 0, -1, -1};

inline bool IsRectEmpty(const ImageRect& r) { return r.right < r.left || r.bottom < r.top; }
// a holds b: every corner of b inside a.
inline bool RectContains(const ImageRect& a, const ImageRect& b) {
  return a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom;
}

class ESprite : public UVOObject {
  UVO_DECLARE_CLASS(ESprite)

 public:
  ESprite() = default;
  ESprite(const ESprite&) = delete;
  ESprite& operator=(const ESprite&) = delete;
  ~ESprite() override = default;

  virtual bool IsVisible();
  // A change of the flag refreshes the rectangle in the owner before and after.
  virtual void Show(bool show);
  // The bounding rectangle in owner coordinates.
  virtual void GetRectangle(ImageRect* out) = 0;
  // A rectangle the sprite covers with fully opaque pixels, when it has one.
  virtual bool GetOpaqueRectangle(ImageRect* out);
  virtual void Draw(RenderContext3D* context) = 0;
  // Reports an area to redraw (owner coordinates here; null: the whole sprite). The owner may write
  // the rectangle it recorded back into it. True when the owner recorded something.
  virtual bool Refresh(ImageRect* rect);
  // A sprite without children only stores the priority in the child.
  virtual void SetChildPriority(ESprite* child, int32_t priority);
  virtual int32_t Tick();

  // Through the owner, which re-sorts; without one the value is stored.
  void SetPriority(int32_t priority);
  int32_t GetPriority() const { return priority_; }
  ESpriteServer* GetOwner() const { return owner_; }
  bool GetVisibleFlag() const { return visible_; }

 protected:
  // The owner's Refresh of the rectangle, when there is an owner and the sprite is visible.
  bool RefreshInOwner(ImageRect* rect);

  int32_t priority_ = 0;
  ESpriteServer* owner_ = nullptr;
  bool visible_ = false;

  friend class ESpriteServer;
};

// The owner point where an image point lands through a draw record, and the owner rectangle that
// covers an image rectangle drawn through it. Results beyond the 32-bit range are held at its ends.
DrawPoint TransformPoint(const DrawPoint& point, const DrawImageRequest& record);
ImageRect TransformRectangle(const ImageRect& rect, const DrawImageRequest& record);
// The owner pixels an image rectangle certainly covers when drawn through a record without a matrix:
// the opaque rectangle of an image sprite. (The bounding rectangle reaches one pixel further.)
ImageRect CoveredRectangle(const ImageRect& rect, const DrawImageRequest& record);

class EImageSprite : public ESprite, public OYRImage {
  UVO_DECLARE_CLASS(EImageSprite)

 public:
  EImageSprite();
  ~EImageSprite() override = default;

  bool IsVisible() override;
  void GetRectangle(ImageRect* out) override;
  bool GetOpaqueRectangle(ImageRect* out) override;
  void Draw(RenderContext3D* context) override;
  // The rectangle is in image coordinates here.
  bool Refresh(ImageRect* rect) override;

  // Image operations; each sets the drawing flags from the new image's format and recomputes the
  // transform.
  void AttachImage(ImageBuffer* image) override;
  void CopyImage(const ImageBufferView* source, const ImageRect* rect) override;
  ImageBuffer* CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                           uint32_t flags) override;
  ImageBuffer* DuplicateImage(const ImageBufferView* image, uint32_t flags) override;

  // The first frame of a ZAF image; 0 or the loader's message.
  virtual EErrorCode LoadImage(UVOFileObject* stream);
  virtual void GetPosition(SpriteParam::Point* out);
  virtual void MovePosition(int32_t x, int32_t y);

  // Recomputes the matrix, the draw record and the bounding rectangle, then refreshes the new
  // rectangle in the owner.
  void UpdateTransform();
  void GetSpriteParam(SpriteParam* out) const { *out = param_; }
  const SpriteParam& GetSpriteParamRef() const { return param_; }
  void SetSpriteParam(const SpriteParam& param);
  int32_t GetTransparency() const { return param_.nTransparency; }
  void SetTransparency(int32_t transparency);
  // The image point under an owner point, through the inverse of the matrix. False when the matrix
  // has no inverse (or the point maps beyond the 32-bit range): the point lies nowhere in the image.
  bool MapPointToImage(int32_t x, int32_t y, int32_t* u, int32_t* v) const;

  const DrawImageRequest& GetDrawRecord() const { return record_; }
  const float* GetMatrix() const { return matrix_; }
  // False when the parameters cannot place the image: it draws nothing.
  bool IsPlaceable() const { return placeable_; }

 protected:
  // The draw of the image through the record into a drawing context; 0 when drawn or nothing to draw.
  int32_t DrawInto(DrawContext2D* draw);
  // The owner's refresh of the area shown now, before the image is replaced.
  void RefreshBeforeNewImage();
  // The drawing flags of a new image: alpha, grey or other formats.
  void SetFlagsForNewImage(bool attach);

  SpriteParam param_;
  ImageRect bounds_ = kEmptySpriteRect;
  DrawImageRequest record_{};
  float matrix_[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  bool placeable_ = true;
};

// The small cubic Bezier evaluators of envelopes, motion and joint activation: the four Bernstein
// weights of the last evaluation, then the four control values.
struct CubicBezier1D {
  double weight[4];
  double value[4];
  double Evaluate(double t);
};
struct CubicBezier2D {
  double weight[4];
  float value[4][2];
  void Evaluate(double t, float out[2]);
  void EvaluateRounded(double t, int32_t out[2]);
};
struct CubicBezier3D {
  double weight[4];
  float value[4][3];
  void Evaluate(double t, float out[3]);
};

// The nearest integer of a float or double, ties to even; values that are not numbers or lie beyond
// the 32-bit range give false.
bool RoundToInt32(double value, int32_t* out);
