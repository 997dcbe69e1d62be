// The saved state of a script sprite, its rebuilding after a load, and its text dump.
//
// The block, little-endian; a flag is a u32 0 or 1, a text a u32 count and that many UTF-16 units:
//   1 u32 mark (1)            2 Reference parent          3-5 i32 created format, width, height
//   6 u32 depth-buffer format (0x2005 or 0)               7 flag background fill   8 u32 colour
//   9 flag dynamic mode       10 i32 priority             11 flag visible
//  12 the 56-byte SpriteParam block: u32 flags, i32 x, y, centre x, y, f32 horizontal and vertical
//     unit, angle, crossing angle, u32 dim and light colour, i32 transparency, f32 z, u32 colour
//  13 u32 mask factor         14 i32 kept blend degree    15 f32 x, y, distance of the screen position
//  16-17 u32 draw and render flags                        18 text sprite ID        19 u32 reserved 0
//  20 i32 image frame         21 i32 x 4 image part       22-23 Reference image and mask resource
//  24-26 i32 animation repeat count, frame, duration      27-29 flag envelope, i32 from, to
//  30 flag curves             31 f32 x 8 position curve   32 f64 x 4 angle curve  33 f32 x 8 scale
//  34 u32 activation mode     35 i32 duration             36 text form page        37 Reference manager
//  38 the Resource's block    39 Hash widget state        40 Reference tone filter 41 u32 end mark 0
//
// Everything read is outside data: every count is bounded by the bytes left, an image side by the
// largest a sprite makes, and a short read fails the load.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/Description.h"
#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/StreamWideString.h"
#include "base/String.h"
#include "graphics/ImageBuffer.h"
#include "media/OYRAnimation.h"
#include "platform/Clock.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/ValueTypes.h"
#include "script/machine/String.h"
#include "script/runtime/Sprite.h"
#include "script/runtime/ToneFilter.h"

namespace {

const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

// The longest ID or page name a saved sprite may hold, in UTF-16 units.
constexpr uint32_t kLongestText = 0x100000;

class Writer {
 public:
  explicit Writer(UVOFileObject* stream) : stream_(stream) {}
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void Flag(bool v) { U32(v ? 1 : 0); }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U32(uint32_t(bits));
    U32(uint32_t(bits >> 32));
  }
  void Text(const EWideString& text) {
    U32(text.GetLength());
    for (uint32_t i = 0; i < text.GetLength(); ++i) {
      bytes_.push_back(uint8_t(text.GetBuffer()[i]));
      bytes_.push_back(uint8_t(text.GetBuffer()[i] >> 8));
    }
  }
  // Writes what was gathered; false when the stream took less.
  bool Flush() {
    if (bytes_.empty()) return true;
    const bool ok = stream_->Write(bytes_.data(), uint32_t(bytes_.size())) == bytes_.size();
    bytes_.clear();
    return ok;
  }

 private:
  UVOFileObject* stream_;
  std::vector<uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(UVOFileObject* stream) : stream_(stream) {}
  bool ok() const { return ok_; }
  uint64_t Left() {
    const uint64_t length = stream_->GetLargeLength(), at = stream_->GetLargePointer();
    return length > at ? length - at : 0;
  }
  uint32_t U32() {
    uint8_t b[4] = {};
    if (ok_ && stream_->Read(b, 4) != 4) ok_ = false;
    return ok_ ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0;
  }
  int32_t I32() { return int32_t(U32()); }
  bool Flag() { return U32() != 0; }
  float F32() {
    const uint32_t bits = U32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  double F64() {
    const uint64_t low = U32(), high = U32();
    const uint64_t bits = low | high << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  // A text whose count the bytes left can hold.
  bool Text(EWideString* out) {
    const uint32_t n = U32();
    if (!ok_) return false;
    if (n > kLongestText || uint64_t(n) * 2 > Left()) return ok_ = false;
    EWideString text;
    std::vector<uint8_t> units(size_t(n) * 2);
    if (n != 0 && stream_->Read(units.data(), n * 2) != n * 2) return ok_ = false;
    for (uint32_t i = 0; i < n; ++i) text += char16_t(units[2 * i] | units[2 * i + 1] << 8);
    *out = text;
    return true;
  }
  void Fail() { ok_ = false; }

 private:
  UVOFileObject* stream_;
  bool ok_ = true;
};

void WriteParam(Writer& w, const SpriteParam& p) {
  w.U32(p.nFlags);
  w.I32(p.ptDstPos.x);
  w.I32(p.ptDstPos.y);
  w.I32(p.ptRevCenter.x);
  w.I32(p.ptRevCenter.y);
  w.F32(p.rHorzUnit);
  w.F32(p.rVertUnit);
  w.F32(p.rRevAngle);
  w.F32(p.rCrossingAngle);
  w.U32(p.rgbDimColor);
  w.U32(p.rgbLightColor);
  w.I32(p.nTransparency);
  w.F32(p.rZOrder);
  w.U32(p.rgbColorParam1);
}

SpriteParam ReadParam(Reader& r) {
  SpriteParam p;
  p.nFlags = r.U32();
  p.ptDstPos.x = r.I32();
  p.ptDstPos.y = r.I32();
  p.ptRevCenter.x = r.I32();
  p.ptRevCenter.y = r.I32();
  p.rHorzUnit = r.F32();
  p.rVertUnit = r.F32();
  p.rRevAngle = r.F32();
  p.rCrossingAngle = r.F32();
  p.rgbDimColor = r.U32();
  p.rgbLightColor = r.U32();
  p.nTransparency = std::clamp(r.I32(), 0, 256);
  p.rZOrder = r.F32();
  p.rgbColorParam1 = r.U32();
  return p;
}

void WriteCurve2D(Writer& w, const CubicBezier2D& c) {
  for (int i = 0; i < 4; ++i) {
    w.F32(c.value[i][0]);
    w.F32(c.value[i][1]);
  }
}

void ReadCurve2D(Reader& r, CubicBezier2D* c) {
  for (int i = 0; i < 4; ++i) {
    c->value[i][0] = r.F32();
    c->value[i][1] = r.F32();
  }
}

void AppendText(EStreamBuffer* out, const std::string& text) { out->Write(text.data(), uint32_t(text.size())); }

}  // namespace

const char* QVTSprite::Save(UVOFileObject* stream, QVTContext* ctx) {
  {
    SpriteLockScope lock(this);
    // A run-once activation is saved at its end.
    if (IsActivationRunning() && nActivationMode == 0) FinishActivation();
  }
  QVTSprite* parent = GetParentSprite();
  refParent.SetTarget(parent != nullptr ? static_cast<QVTObject*>(parent) : nullptr, ctx);
  nSavedMark = 1;
  Writer w(stream);
  w.U32(nSavedMark);
  if (!w.Flush()) return kSaveFailedText;
  if (const char* e = refParent.Save(stream, ctx)) return e;
  w.I32(nCreatedFormat);
  w.I32(nCreatedWidth);
  w.I32(nCreatedHeight);
  ImageBuffer* depth = zbuffer_.GetImage();
  w.U32(depth != nullptr ? depth->nFormatType : 0);
  w.Flag(fillBackground_);
  w.U32(backColor_);
  w.Flag(dynamicMode_);
  w.I32(priority_);
  w.Flag(visible_);
  WriteParam(w, param_);
  w.U32(nMaskFactor);
  w.I32(nBlendDegree);
  w.F32(screen_[0]);
  w.F32(screen_[1]);
  w.F32(screen_[2]);
  w.U32(uint32_t(drawFlags_));
  w.U32(uint32_t(renderFlags_));
  w.Text(GetSpriteID());
  w.U32(0);
  w.I32(nImageFrame);
  w.I32(rcImagePart.left);
  w.I32(rcImagePart.top);
  w.I32(rcImagePart.right);
  w.I32(rcImagePart.bottom);
  if (!w.Flush()) return kSaveFailedText;
  if (const char* e = refImage.Save(stream, ctx)) return e;
  if (const char* e = refMask.Save(stream, ctx)) return e;
  w.I32(repeat_);
  w.I32(currentFrame_);
  w.I32(int32_t(duration_));
  w.Flag(fEnvelope);
  w.I32(nEnvelopeFrom);
  w.I32(nEnvelopeTo);
  w.Flag(fCurves);
  WriteCurve2D(w, bzPosition);
  for (int i = 0; i < 4; ++i) w.F64(bzAngle.value[i]);
  WriteCurve2D(w, bzScale);
  w.U32(nActivationMode);
  w.I32(nActivationTime.load(std::memory_order_relaxed));
  w.Text(wszFormPage);
  if (!w.Flush()) return kSaveFailedText;
  if (const char* e = refFormManager.Save(stream, ctx)) return e;
  if (const char* e = QVTResource::Save(stream, ctx)) return e;
  if (const char* e = hashWidgetState.Save(stream, ctx)) return e;
  if (const char* e = refToneFilter.Save(stream, ctx)) return e;
  w.U32(0);
  return w.Flush() ? nullptr : kSaveFailedText;
}

const char* QVTSprite::Load(UVOFileObject* stream, QVTContext* ctx) {
  loadingState_ = true;
  const char* result = LoadState(stream, ctx);
  loadingState_ = false;
  return result;
}

const char* QVTSprite::LoadState(UVOFileObject* stream, QVTContext* ctx) {
  Reader r(stream);
  nSavedMark = r.U32();
  if (!r.ok()) return kLoadFailedText;
  if (const char* e = refParent.Load(stream, ctx)) return e;
  const int32_t format = r.I32(), width = r.I32(), height = r.I32();
  const uint32_t depthFormat = r.U32();
  if (!r.ok()) return kLoadFailedText;
  if (format != -1 && width != 0 && height != 0) {
    // A saved size no sprite can have fails the load rather than making an image of it.
    if (width < 0 || height < 0 || width > kLargestSide || height > kLargestSide) return kLoadFailedText;
    if (CreateBlankImage(format, width, height) == nullptr) return kLoadFailedText;
  }
  SetCreated(format, width, height);
  if (depthFormat == kDepthBufferFormat) CreateZBuffer();
  const bool fill = r.Flag();
  const uint32_t color = r.U32();
  SetBackColor(color, fill);
  dynamicMode_ = r.Flag();
  priority_ = r.I32();
  const bool visible = r.Flag();
  const SpriteParam kept = ReadParam(r);
  nMaskFactor = r.U32();
  nBlendDegree = r.I32();
  const float sx = r.F32(), sy = r.F32(), sz = r.F32();
  SetScreenPosition(sx, sy, sz);
  drawFlags_ = int32_t(r.U32());
  renderFlags_ = int32_t(r.U32());
  if (!r.ok()) return kLoadFailedText;
  Show(visible);
  EWideString id;
  if (!r.Text(&id)) return kLoadFailedText;
  SetSpriteID(id.GetBuffer() != nullptr ? id.GetBuffer() : u"");
  if (r.U32() != 0 || !r.ok()) return kLoadFailedText;
  nImageFrame = r.I32();
  rcImagePart.left = r.I32();
  rcImagePart.top = r.I32();
  rcImagePart.right = r.I32();
  rcImagePart.bottom = r.I32();
  if (!r.ok()) return kLoadFailedText;
  if (const char* e = refImage.Load(stream, ctx)) return e;
  if (const char* e = refMask.Load(stream, ctx)) return e;
  repeat_ = r.I32();
  currentFrame_ = r.I32();
  duration_ = uint32_t(r.I32());
  fEnvelope = r.Flag();
  nEnvelopeFrom = r.I32();
  nEnvelopeTo = r.I32();
  fCurves = r.Flag();
  ReadCurve2D(r, &bzPosition);
  for (int i = 0; i < 4; ++i) bzAngle.value[i] = r.F64();
  ReadCurve2D(r, &bzScale);
  nActivationMode = r.U32();
  const int32_t duration = r.I32();
  if (!r.ok()) return kLoadFailedText;
  nActivationTime.store(duration, std::memory_order_relaxed);
  // A reloaded activation starts over from its saved curves.
  if (duration != 0 && (fEnvelope || fCurves)) dwActivationStart = platform::GetTickCount();
  EWideString page;
  if (!r.Text(&page)) return kLoadFailedText;
  wszFormPage = page;
  if (const char* e = refFormManager.Load(stream, ctx)) return e;
  if (const char* e = QVTResource::Load(stream, ctx)) return e;
  SetSpriteParam(kept);
  if (const char* e = hashWidgetState.Load(stream, ctx)) return e;
  if (const char* e = refToneFilter.Load(stream, ctx)) return e;
  if (r.U32() != 0 || !r.ok()) return kLoadFailedText;
  return nullptr;
}

const char* QVTSprite::CommitAllReference(QVTContext* ctx) {
  if (const char* e = QVTResource::CommitAllReference(ctx)) return e;
  if (const char* e = refImage.CommitAllReference(ctx)) return e;
  if (const char* e = refMask.CommitAllReference(ctx)) return e;
  if (const char* e = refParent.CommitAllReference(ctx)) return e;
  if (const char* e = refFormManager.CommitAllReference(ctx)) return e;
  if (const char* e = hashWidgetState.CommitAllReference(ctx)) return e;
  if (const char* e = refToneFilter.CommitAllReference(ctx)) return e;

  // The picture: an animation of the image Resource, or the sprite's own.
  auto* imageResource = SafeCast<QVTResource>(ResolveReference(&refImage));
  OYRAnimation* animation = imageResource != nullptr ? SafeCast<OYRAnimation>(imageResource->GetEngineObject()) : nullptr;
  if (animation == nullptr) animation = SafeCast<OYRAnimation>(GetEngineObject());
  if (animation != nullptr && !HoldsFixedImage()) {
    const SpriteParam kept = param_;
    const int32_t repeat = repeat_, frame = currentFrame_, duration = int32_t(duration_);
    if (nImageFrame < 0) {
      ShowAnimation(animation);
      BeginAnimation(repeat, frame, duration);
    } else if (ImageBuffer* image = animation->GetFrameImage(uint32_t(nImageFrame))) {
      ImageRect part = rcImagePart;
      part.left = std::max(part.left, 0);
      part.top = std::max(part.top, 0);
      part.right = std::min(part.right, image->nWidth - 1);
      part.bottom = std::min(part.bottom, image->nHeight - 1);
      if (!IsRectEmpty(part)) {
        HoldSharedFrame(image);
        CopyImage(image, &part);
      }
    }
    SetSpriteParam(kept);
  }

  // The form page, built again by the form work when it is there.
  QVTObject* manager = ResolveReference(&refFormManager);
  if (wszFormPage.GetLength() != 0 && manager != nullptr && g_SpriteFormHooks.rebuildPage != nullptr) {
    auto* state = static_cast<QVTHash*>(hashWidgetState.Duplicate());
    const EWideString id = GetSpriteID();
    const SpriteParam kept = param_;
    const char* e = g_SpriteFormHooks.rebuildPage(this, manager, wszFormPage.GetBuffer(), ctx);
    SetSpriteParam(kept);
    SetSpriteID(id.GetBuffer() != nullptr ? id.GetBuffer() : u"");
    hashWidgetState.DeleteAllMembers();
    if (state != nullptr) {
      hashWidgetState.CopyElements(state);
      delete state;
    }
    if (e != nullptr) return e;
  }

  // Remembered widget settings, in their order per widget.
  for (uint32_t i = 0; i < hashWidgetState.members.GetSize(); ++i) {
    QVTTagElement* entry = hashWidgetState.members.GetAt(i);
    auto* values = SafeCast<QVTHash>(entry->object);
    if (values == nullptr || values->header.type != qvtObjectHash) continue;
    ESpriteInterface* widget = FindSpriteByPath(entry->tag.GetBuffer(), true);
    if (widget == nullptr) continue;
    auto text = [&](const char16_t* tag, QVTWideString* out) {
      const int32_t at = values->FindMember(tag, uint32_t(std::char_traits<char16_t>::length(tag)));
      if (at < 0) return false;
      QVTObject* o = values->members.GetAt(uint32_t(at))->object;
      if (o == nullptr || o->header.type != qvtObjectString) return false;
      values->GetStringMember(out, tag, u"");
      return true;
    };
    auto integer = [&](const char16_t* tag, int32_t* out) {
      const int32_t at = values->FindMember(tag, uint32_t(std::char_traits<char16_t>::length(tag)));
      if (at < 0) return false;
      QVTObject* o = values->members.GetAt(uint32_t(at))->object;
      if (o == nullptr || o->header.type != qvtObjectInteger) return false;
      *out = values->GetIntegerMember(tag, 0);
      return true;
    };
    QVTWideString s;
    int32_t n = 0;
    if (text(u"text", &s)) widget->SetText(s.GetBuffer() != nullptr ? s.GetBuffer() : u"");
    if (text(u"font", &s)) widget->SetFontFace(s.GetBuffer() != nullptr ? s.GetBuffer() : u"");
    if (text(u"image", &s) && manager != nullptr && g_SpriteFormHooks.applyWidgetImage != nullptr)
      g_SpriteFormHooks.applyWidgetImage(this, manager, widget, s.GetBuffer() != nullptr ? s.GetBuffer() : u"");
    if (integer(u"transparency", &n)) widget->SetTransparency(std::clamp(n, 0, 256));
    if (integer(u"enabled", &n)) widget->EnableInput(n != 0);
    if (text(u"command", &s)) {
      EStreamWideString source(s.GetBuffer() != nullptr ? s.GetBuffer() : u"");
      EDescription command;
      if (command.ParseDescription(source, 0) == 0) widget->ReadCommand(&command);
    }
  }

  if (auto* filter = SafeCast<QVTToneFilter>(ResolveReference(&refToneFilter))) {
    pToneFilter = filter;
    RefreshWhole();
  }
  if (auto* maskResource = SafeCast<QVTResource>(ResolveReference(&refMask))) {
    ImageBuffer* image = nullptr;
    if (auto* holder = SafeCast<OYRAnimation>(maskResource->GetEngineObject())) image = holder->GetImage();
    else if (auto* sprite = SafeCast<QVTSprite>(static_cast<QVTObject*>(maskResource))) image = sprite->GetImage();
    if (image != nullptr) SetMaskImage(image, nMaskFactor);
  }
  if (auto* parent = SafeCast<QVTSprite>(ResolveReference(&refParent))) {
    // A saved parent chain that leads back to this sprite is not rebuilt: a tree has no cycles.
    bool cycle = false;
    for (ESprite* s = parent; s != nullptr; s = s->GetOwner())
      if (s == static_cast<ESprite*>(this)) cycle = true;
    if (!cycle) {
      DirectSpriteLock lock(parent);
      parent->AddSprite(priority_, this);
      RefreshWhole();
    }
  }
  return nullptr;
}

int32_t QVTSprite::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext*) {
  const std::string tabs(size_t(std::clamp(indent + 1, 0, 64)), '\t');
  if (image_ != nullptr) {
    AppendText(out, "<画像サイズ = " + std::to_string(image_->nWidth) + "x" + std::to_string(image_->nHeight) + " " +
                        std::to_string(image_->nBitsPerPixel) + "bpp>\r\n");
  } else {
    AppendText(out, "<画像未設定>\r\n");
  }
  const EWideString& name = GetFileName();
  if (name.GetLength() != 0) {
    const EString ansi(name.GetBuffer(), int32_t(name.GetLength()));
    AppendText(out, tabs + "ファイル = \"" + (ansi.GetBuffer() != nullptr ? ansi.GetBuffer() : "") + "\"\r\n");
  }
  AppendText(out, tabs + "表示座標 = (" + std::to_string(param_.ptDstPos.x) + "," + std::to_string(param_.ptDstPos.y) +
                      ")\r\n");
  AppendText(out, tabs + "透明度 = " + std::to_string(param_.nTransparency) + "\r\n");
  AppendText(out, tabs + "表示優先度 = " + std::to_string(priority_));
  return 0;
}
