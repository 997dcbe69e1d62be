/*
 * Places sprites in their owner and tells the owner which areas to repaint. For an image sprite,
 * UpdateTransform turns the parameters and the image into a 2x2 matrix, a draw record and a
 * bounding rectangle; drawing, refreshing and the opacity test read these cached results, so a
 * change of placement or image must run it again. Such changes refresh the old area first, while
 * the old bounds still stand, and the new area afterwards. The Bezier evaluators at the end are
 * independent of the sprites apart from the shared rounding helper.
 */
#include "sprites/Sprite.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "render3d/RenderContext3D.h"
#include "sprites/SpriteServer.h"

UVO_IMPLEMENT_CLASS(ESprite, UVOObject)
UVO_IMPLEMENT_CLASS2(EImageSprite, ESprite, OYRImage)

namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180.0;
// The largest matrix entry an image sprite is drawn with: beyond it no image fits 32-bit coordinates.
constexpr float kMaxMatrixEntry = 32768.0f;

int32_t Saturate(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Nearest integer of a float, held to about +-2^62 (not-a-number gives 0); only placeable records,
// whose products stay far inside that, reach here with consequences.
int64_t NearestInt64(float v) {
  if (!(v == v)) return 0;
  // The limit lies well below the 64-bit maximum of about 9.2e18, so the cast is defined and a
  // 32-bit origin can still be added without overflow.
  if (v > 4.0e18f) return int64_t(4000000000000000000);
  if (v < -4.0e18f) return -int64_t(4000000000000000000);
  return int64_t(std::nearbyint(v));
}

// The record's origin in whole pixels.
void RecordOrigin(const DrawImageRequest& record, int64_t* x, int64_t* y) {
  // The shift rounds down, also for negative positions: 1.5 (0x18000) gives 1 and -0.5 gives -1.
  if (record.nFlags & DRAW_FIXED_POSITION) {
    *x = record.nX >> 16;
    *y = record.nY >> 16;
  } else {
    *x = record.nX;
    *y = record.nY;
  }
}

void TransformPoint64(int64_t px, int64_t py, const DrawImageRequest& record, int64_t* ox, int64_t* oy) {
  int64_t x, y;
  RecordOrigin(record, &x, &y);
  if (record.pMatrix == nullptr) {
    *ox = px + x;
    *oy = py + y;
    return;
  }
  // The matrix is stored by columns: m[0], m[1] is where a step along x goes, m[2], m[3] a step
  // along y. The origin is added after rounding, so its fraction is already dropped.
  const float* m = record.pMatrix;
  const float fx = float(px), fy = float(py);
  *ox = NearestInt64(m[0] * fx + m[2] * fy) + x;
  *oy = NearestInt64(m[1] * fx + m[3] * fy) + y;
}

// Gives a rectangle that errs on the large side, so a refresh built from it leaves no stale edge
// pixels. Results stay in 64 bits for the caller to saturate or reject.
void TransformRectangle64(const ImageRect& r, const DrawImageRequest& record, int64_t out[4]) {
  if (record.pMatrix != nullptr) {
    // The source grows by one pixel on each side before its corners are mapped, and the result
    // grows again below. A 10x10 image doubled at origin 0 maps -1..11 to -2..22 and ends as
    // -3..24.
    const int64_t xs[2] = {int64_t(r.left) - 1, int64_t(r.right) + 1};
    const int64_t ys[2] = {int64_t(r.top) - 1, int64_t(r.bottom) + 1};
    int64_t minX = std::numeric_limits<int64_t>::max(), minY = minX;
    int64_t maxX = std::numeric_limits<int64_t>::min(), maxY = maxX;
    for (int64_t cy : ys) {
      for (int64_t cx : xs) {
        int64_t x, y;
        TransformPoint64(cx, cy, record, &x, &y);
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
      }
    }
    out[0] = minX - 1, out[1] = minY - 1, out[2] = maxX + 2, out[3] = maxY + 2;
  } else if (record.nFlags & DRAW_FIXED_POSITION) {
    // Left and top round down, right and bottom round up: at x = 1.5 the span 0..10 becomes 1..12.
    const int64_t x = record.nX, y = record.nY;
    out[0] = r.left + (x >> 16), out[1] = r.top + (y >> 16);
    out[2] = r.right + ((x + 0xFFFF) >> 16), out[3] = r.bottom + ((y + 0xFFFF) >> 16);
  } else {
    out[0] = int64_t(r.left) + record.nX, out[1] = int64_t(r.top) + record.nY;
    out[2] = int64_t(r.right) + record.nX, out[3] = int64_t(r.bottom) + record.nY;
  }
}

bool IsAlphaImage(const ImageBufferView* image) { return image->nFormatType == (IMAGE_FORMAT_ALPHA | IMAGE_FORMAT_COLOR); }
bool IsGreyImage(const ImageBufferView* image) { return image->nFormatType == IMAGE_FORMAT_GREY; }

}  // namespace

bool RoundToInt32(double value, int32_t* out) {
  // Written as a negated range test so that not-a-number fails too. On failure *out is left
  // untouched.
  if (!(value >= -2147483648.5 && value < 2147483647.5)) return false;
  const double r = std::nearbyint(value);
  // Needed as well as the first test, because nearbyint follows the current rounding mode and
  // could step just past the limits.
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  *out = int32_t(r);
  return true;
}

DrawPoint TransformPoint(const DrawPoint& point, const DrawImageRequest& record) {
  int64_t x, y;
  TransformPoint64(point.x, point.y, record, &x, &y);
  return DrawPoint{Saturate(x), Saturate(y)};
}

// The inward counterpart of TransformRectangle: at x = 1.5 the span 0..10 becomes 2..11. It
// ignores the record's matrix, so it holds only for records without one.
ImageRect CoveredRectangle(const ImageRect& rect, const DrawImageRequest& record) {
  int64_t x = record.nX, y = record.nY;
  if ((record.nFlags & DRAW_FIXED_POSITION) == 0) {
    // Whole-pixel positions become 16.16 like the others, in 64 bits so the product cannot
    // overflow.
    x *= 65536;
    y *= 65536;
  }
  // Whichever way a fractional position rounds, these pixels are drawn.
  const int64_t left = int64_t(rect.left) + ((x + 0xFFFF) >> 16), top = int64_t(rect.top) + ((y + 0xFFFF) >> 16);
  const int64_t right = int64_t(rect.right) + (x >> 16), bottom = int64_t(rect.bottom) + (y >> 16);
  return ImageRect{Saturate(left), Saturate(top), Saturate(right), Saturate(bottom)};
}

ImageRect TransformRectangle(const ImageRect& rect, const DrawImageRequest& record) {
  int64_t r[4];
  TransformRectangle64(rect, record, r);
  return ImageRect{Saturate(r[0]), Saturate(r[1]), Saturate(r[2]), Saturate(r[3])};
}

// ---- ESprite ----

bool ESprite::IsVisible() { return visible_; }

// Calls the owner directly, since the sprite's own Refresh refuses while hidden and one of the two
// requests here is made in that state.
void ESprite::Show(bool show) {
  if (show == visible_) return;
  ImageRect r;
  if (owner_ != nullptr) {
    GetRectangle(&r);
    owner_->Refresh(&r);
  }
  visible_ = show;
  if (owner_ != nullptr) {
    GetRectangle(&r);
    owner_->Refresh(&r);
  }
}

bool ESprite::GetOpaqueRectangle(ImageRect*) { return false; }

// Hands the caller's own pointer on, null included, whereas Refresh below passes a copy and
// replaces null with the sprite's rectangle.
bool ESprite::RefreshInOwner(ImageRect* rect) {
  if (owner_ == nullptr || !IsVisible()) return false;
  return owner_->Refresh(rect);
}

bool ESprite::Refresh(ImageRect* rect) {
  if (owner_ == nullptr || !IsVisible()) return false;
  ImageRect r;
  if (rect != nullptr) {
    r = *rect;
  } else {
    GetRectangle(&r);
  }
  return owner_->Refresh(&r);
}

void ESprite::SetChildPriority(ESprite* child, int32_t priority) {
  if (child != nullptr) child->priority_ = priority;
}

int32_t ESprite::Tick() { return 0; }

void ESprite::SetPriority(int32_t priority) {
  // With an owner the change goes through it, so that it learns of the new priority; otherwise the
  // value is simply stored.
  if (owner_ != nullptr) {
    owner_->SetChildPriority(this, priority);
  } else {
    priority_ = priority;
  }
}

// ---- EImageSprite ----

EImageSprite::EImageSprite() { UpdateTransform(); }

// Rebuilds matrix_, record_, bounds_ and placeable_ from param_ and image_, then refreshes the new
// area only. Callers must refresh the old area before they change anything, because bounds_ is
// overwritten here.
void EImageSprite::UpdateTransform() {
  const int64_t w = image_ != nullptr ? image_->nWidth : 0;
  const int64_t h = image_ != nullptr ? image_->nHeight : 0;
  // Brings positions to 16.16: with the fixed-position flag they already are, otherwise 5 becomes
  // 5 * 65536 = 327680.
  const int shift = (param_.nFlags & DRAW_FIXED_POSITION) ? 0 : 16;
  const int64_t ox = int64_t(param_.ptDstPos.x) * (int64_t(1) << shift);
  const int64_t oy = int64_t(param_.ptDstPos.y) * (int64_t(1) << shift);
  const int64_t cx = int64_t(param_.ptRevCenter.x) * (int64_t(1) << shift);
  const int64_t cy = int64_t(param_.ptRevCenter.y) * (int64_t(1) << shift);

  const double a = double(param_.rRevAngle) * kDegrees;
  // The second axis is turned by the crossing angle from the first. Angle 0, crossing 90 and both
  // units 1 give the identity, give or take a tiny cosine residue.
  const double c = a + double(param_.rCrossingAngle) * kDegrees;
  matrix_[0] = float(std::cos(a) * double(param_.rHorzUnit));
  matrix_[1] = float(std::sin(a) * double(param_.rHorzUnit));
  matrix_[2] = float(std::cos(c) * double(param_.rVertUnit));
  matrix_[3] = float(std::sin(c) * double(param_.rVertUnit));

  placeable_ = true;
  for (float m : matrix_) {
    if (!(std::fabs(m) <= kMaxMatrixEntry)) placeable_ = false;  // also not-a-number
  }
  int32_t x = 0, y = 0;
  if (placeable_) {
    // Chooses the origin so that the rotation centre lands on the destination. With centre (10,
    // 0), a 90 degree turn (matrix 0, 1, -1, 0) and destination (100, 100), the origin is (100,
    // 90), and image point (10, 0) maps back to (100, 100).
    const long double px = (long double)ox - ((long double)matrix_[0] * cx + (long double)matrix_[2] * cy);
    const long double py = (long double)oy - ((long double)matrix_[1] * cx + (long double)matrix_[3] * cy);
    // The 16.16 origin must fit 32 bits, so an origin beyond roughly 32768 pixels either way makes
    // the sprite unplaceable: empty bounds, and DrawInto skips it.
    placeable_ = RoundToInt32(double(px), &x) && RoundToInt32(double(py), &y);
  }

  record_.nFlags = param_.nFlags | DRAW_FIXED_POSITION;
  record_.nX = x;
  record_.nY = y;
  record_.pImage = image_;
  record_.pSourceRect = nullptr;
  record_.rgbColorLow = param_.rgbDimColor;
  record_.rgbColorHigh = param_.rgbLightColor;
  record_.nTransparency = uint32_t(param_.nTransparency);
  // Copies the bits of the float; an assignment would convert the value instead.
  std::memcpy(&record_.nDepth, &param_.rZOrder, sizeof(float));
  record_.rgbColorParam = param_.rgbColorParam1;
  // Points into this very object, so the record is usable only while the sprite lives.
  record_.pMatrix = matrix_;

  // The tolerance absorbs sine and cosine residues. Dropping the matrix for such a placement gives
  // tighter bounds and is what lets GetOpaqueRectangle succeed.
  const bool identity = std::fabs(matrix_[0] - matrix_[3]) < 0.00001f && std::fabs(matrix_[1] - matrix_[2]) < 0.00001f &&
                        std::fabs(matrix_[0] - 1.0f) < 0.00001f && std::fabs(matrix_[1]) < 0.00001f;
  int64_t b[4];
  if (!placeable_) {
    bounds_ = kEmptySpriteRect;
  } else if (identity) {
    record_.pMatrix = nullptr;
    b[0] = int64_t(x) >> 16, b[1] = int64_t(y) >> 16;
    b[2] = ((int64_t(x) + 0xFFFF) >> 16) + w, b[3] = ((int64_t(y) + 0xFFFF) >> 16) + h;
    bounds_ = ImageRect{int32_t(b[0]), int32_t(b[1]), int32_t(b[2]), int32_t(b[3])};
  } else {
    TransformRectangle64(ImageRect{0, 0, int32_t(w), int32_t(h)}, record_, b);
    // Bounds that do not fit are rejected, not clamped, and the sprite then counts as unplaceable.
    placeable_ = FitsInt32(b[0]) && FitsInt32(b[1]) && FitsInt32(b[2]) && FitsInt32(b[3]);
    bounds_ = placeable_ ? ImageRect{int32_t(b[0]), int32_t(b[1]), int32_t(b[2]), int32_t(b[3])} : kEmptySpriteRect;
  }
  if (owner_ != nullptr && IsVisible()) {
    ImageRect r;
    GetRectangle(&r);
    owner_->Refresh(&r);
  }
}

void EImageSprite::SetSpriteParam(const SpriteParam& param) {
  if (owner_ != nullptr && IsVisible()) {
    ImageRect r;
    GetRectangle(&r);
    owner_->Refresh(&r);
  }
  param_ = param;
  UpdateTransform();
}

void EImageSprite::SetTransparency(int32_t transparency) {
  ImageRect r;
  // At 256 the sprite stops being visible, so the request must go out before the value is stored;
  // the check after the store would suppress it.
  if (transparency == 256 && owner_ != nullptr && IsVisible()) {
    GetRectangle(&r);
    owner_->Refresh(&r);
  }
  param_.nTransparency = transparency;
  // Transparency does not affect placement, so patching the record is enough and UpdateTransform
  // is not run.
  record_.nTransparency = uint32_t(transparency);
  if (owner_ != nullptr && IsVisible()) {
    GetRectangle(&r);
    owner_->Refresh(&r);
  }
}

void EImageSprite::GetPosition(SpriteParam::Point* out) { *out = param_.ptDstPos; }

void EImageSprite::MovePosition(int32_t x, int32_t y) {
  if (owner_ != nullptr && IsVisible()) {
    ImageRect r;
    GetRectangle(&r);
    owner_->Refresh(&r);
  }
  param_.ptDstPos = {x, y};
  UpdateTransform();
}

// Inverts the placement: subtract the destination, apply the inverse matrix, add the rotation
// centre. With scale 2, destination (100, 50) and centre (10, 10), point (104, 50) gives (12, 10).
// A matrix without an inverse or a result beyond 32 bits returns false and leaves the outputs
// alone.
bool EImageSprite::MapPointToImage(int32_t x, int32_t y, int32_t* u, int32_t* v) const {
  const float det = matrix_[0] * matrix_[3] - matrix_[2] * matrix_[1];
  if (!std::isfinite(det) || det == 0.0f) return false;
  const float a = matrix_[3] / det, b = -matrix_[2] / det, c = -matrix_[1] / det, d = matrix_[0] / det;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return false;
  const double dx = double(int64_t(x) - param_.ptDstPos.x), dy = double(int64_t(y) - param_.ptDstPos.y);
  int32_t mu, mv;
  if (!RoundToInt32(dx * a + dy * b, &mu) || !RoundToInt32(dx * c + dy * d, &mv)) return false;
  const int64_t ru = int64_t(mu) + param_.ptRevCenter.x, rv = int64_t(mv) + param_.ptRevCenter.y;
  if (!FitsInt32(ru) || !FitsInt32(rv)) return false;
  *u = int32_t(ru);
  *v = int32_t(rv);
  return true;
}

// The unsigned comparison also hides negative values: -1 becomes 4294967295.
bool EImageSprite::IsVisible() { return visible_ && uint32_t(param_.nTransparency) < 256; }

void EImageSprite::GetRectangle(ImageRect* out) { *out = bounds_; }

bool EImageSprite::GetOpaqueRectangle(ImageRect* out) {
  // Opacity is claimed only for a visible, placed image with no matrix and zero transparency; the
  // format test then rules out colour key, alpha and grey images.
  if (image_ == nullptr || !placeable_ || (record_.nFlags & 0xFFFF0000u) != 0 || record_.pMatrix != nullptr ||
      param_.nTransparency != 0 || !visible_)
    return false;
  const uint32_t format = image_->nFormatType;
  if ((format & (IMAGE_FORMAT_COLOR_KEY | IMAGE_FORMAT_ALPHA)) != 0 || (format & IMAGE_FORMAT_SPACE_MASK) == IMAGE_FORMAT_GREY)
    return false;
  *out = CoveredRectangle(ImageRect{0, 0, image_->nWidth - 1, image_->nHeight - 1}, record_);
  // An empty result has already been written to *out when false is returned.
  return !IsRectEmpty(*out);
}

// Returns 0 on every path, so the result does not tell whether anything was drawn.
int32_t EImageSprite::DrawInto(DrawContext2D* draw) {
  if (image_ == nullptr || !placeable_ || draw == nullptr) return 0;
  if (draw->table.DrawImage(draw, &record_) != 0) return 0;
  draw->table.RunImage(draw);
  return 0;
}

void EImageSprite::Draw(RenderContext3D* context) {
  if (image_ == nullptr || context == nullptr) return;
  DrawInto(context->ops.GetDrawContext2D(context));
}

bool EImageSprite::Refresh(ImageRect* rect) {
  ImageRect r = bounds_;
  if (rect != nullptr) {
    if (!placeable_) return false;
    // A given rectangle is in image coordinates and is mapped to the owner's through the record;
    // the caller's copy stays unchanged. Null stands for the whole bounds.
    r = TransformRectangle(*rect, record_);
  }
  if (owner_ == nullptr || !IsVisible()) return false;
  return owner_->Refresh(&r);
}

void EImageSprite::RefreshBeforeNewImage() {
  // A new image of another size must not leave the old one's pixels beyond its own rectangle.
  if (image_ == nullptr || owner_ == nullptr || !IsVisible()) return;
  ImageRect r;
  GetRectangle(&r);
  owner_->Refresh(&r);
}

// Sets the two lowest flag bits by format: alpha images get bit 0 alone, grey images both.
// Attaching keeps the other flags, while a new image drops them: for alpha, flags 6 become 5 when
// attached and 1 otherwise.
void EImageSprite::SetFlagsForNewImage(bool attach) {
  if (image_ == nullptr) return;
  if (IsAlphaImage(image_)) {
    param_.nFlags = attach ? (param_.nFlags & ~2u) | 1u : 1u;
  } else if (IsGreyImage(image_)) {
    if (attach) {
      param_.nFlags |= 3u;
    } else {
      param_.nFlags = 3;
      // Only a new grey image resets both colours to white; an attached one keeps the colours set
      // before.
      param_.rgbDimColor = param_.rgbLightColor = 0xFFFFFF;
    }
  } else if (!attach) {
    param_.nFlags = 0;
  }
}

void EImageSprite::AttachImage(ImageBuffer* image) {
  // The order matters: the old area goes out while bounds_ is still valid, and the flags are set
  // before UpdateTransform copies them into the record.
  RefreshBeforeNewImage();
  OYRImage::AttachImage(image);
  SetFlagsForNewImage(true);
  UpdateTransform();
}

void EImageSprite::CopyImage(const ImageBufferView* source, const ImageRect* rect) {
  Refresh(nullptr);
  OYRImage::CopyImage(source, rect);
  if (image_ != nullptr) {
    if (IsAlphaImage(image_)) {
      param_.nFlags = (param_.nFlags & ~2u) | 1u;
    } else if (IsGreyImage(image_)) {
      // Replaces all flags but leaves the two colours alone, unlike a newly created grey image.
      param_.nFlags = 3;
    }
  }
  UpdateTransform();
}

ImageBuffer* EImageSprite::CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                                       uint32_t flags) {
  RefreshBeforeNewImage();
  ImageBuffer* image = OYRImage::CreateImage(format, width, height, bits, flags);
  SetFlagsForNewImage(false);
  // Runs whether or not an image was created, so that the record's image pointer and the bounds
  // follow image_.
  UpdateTransform();
  return image;
}

ImageBuffer* EImageSprite::DuplicateImage(const ImageBufferView* source, uint32_t flags) {
  RefreshBeforeNewImage();
  ImageBuffer* image = OYRImage::DuplicateImage(source, flags);
  SetFlagsForNewImage(false);
  UpdateTransform();
  return image;
}

EErrorCode EImageSprite::LoadImage(UVOFileObject* stream) {
  RefreshBeforeNewImage();
  EErrorCode result = LoadZAFImage(stream, nullptr, 0);
  if (result == 0) {
    SetFlagsForNewImage(false);
  } else if (image_ != nullptr) {
    // A failed load does not keep an image that is still held; the UpdateTransform below then
    // rebuilds the record without relying on it.
    ReleaseHeld();
  }
  UpdateTransform();
  return result;
}

// ---- Bezier evaluators ----

namespace {

// The weights sum to 1 for any t; t = 0.5 gives 0.125, 0.375, 0.375, 0.125. t is not clamped, so
// values outside 0..1 extrapolate the curve.
void BernsteinWeights(double t, double w[4]) {
  const double s = 1.0 - t;
  const double ss = s * s;
  w[0] = s * ss;
  w[1] = 3.0 * t * ss;
  w[2] = 3.0 * t * (t * s);
  w[3] = t * (t * t);
}

template <int N>
void EvaluateFloat(const double w[4], const float value[4][N], float out[N]) {
  for (int k = 0; k < N; ++k) {
    float sum = 0.0f;
    // Each product is formed in double and narrowed before it is added, so the sum accumulates in
    // float; regrouping could change the last bits.
    for (int i = 0; i < 4; ++i) sum += float(w[i] * double(value[i][k]));
    out[k] = sum;
  }
}

}  // namespace

double CubicBezier1D::Evaluate(double t) {
  // The weights are left in the object, so each call overwrites those of the one before.
  BernsteinWeights(t, weight);
  return weight[0] * value[0] + weight[1] * value[1] + weight[2] * value[2] + weight[3] * value[3];
}

void CubicBezier2D::Evaluate(double t, float out[2]) {
  BernsteinWeights(t, weight);
  EvaluateFloat<2>(weight, value, out);
}

void CubicBezier2D::EvaluateRounded(double t, int32_t out[2]) {
  float f[2];
  Evaluate(t, f);
  for (int k = 0; k < 2; ++k) {
    // A coordinate that does not fit 32 bits, or is not a number, becomes 0 on its own; the other
    // one keeps its value.
    if (!RoundToInt32(f[k], &out[k])) out[k] = 0;
  }
}

void CubicBezier3D::Evaluate(double t, float out[3]) {
  BernsteinWeights(t, weight);
  EvaluateFloat<3>(weight, value, out);
}
