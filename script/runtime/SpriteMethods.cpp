// The Sprite's 72 script methods: images, creation and drawing; visibility, position, parameters and
// the tree; widget access by path; animation, blending, activation and the tone filter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/StreamWideString.h"
#include "base/String.h"
#include "graphics/FontObject.h"
#include "graphics/ImageBuffer.h"
#include "graphics/Library.h"
#include "graphics/RealFontImage.h"
#include "media/OYRAnimation.h"
#include "render3d/RenderContext3D.h"
#include "script/machine/Array.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/ValueTypes.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/Sprite.h"
#include "script/runtime/ToneFilter.h"
#include "sprites/ButtonSprite.h"

namespace {

// Error text for a method index or name that neither Sprite nor its base knows. It is handed to
// the name lookup in GetMemberFunctionIndex and returned by CallMemberFunction.
const char kUnknownMethodText[] = QVT_UNDEFINED_MEMBER_TEXT("Sprite");
// These texts are the error results of the handlers below. A handler returns one of them only when
// an argument has the wrong type or an object cannot be built. Failures of the graphics side are
// answered as an ordinary integer instead.
const char kNoResourceText[] = "引数に Resource オブジェクトが指定されていません。";
const char kNoImageResourceText[] = "引数に画像リソースが指定されていません";
const char kNoSpriteParamText[] = "引数に SpriteParam 構造体が指定されていません";
const char kNoRectText[] = "引数に Rect 構造体が指定されていません。";
const char kNoDrawTextParamText[] = "引数に DrawTextParam 構造体が指定されていません。";
const char kBadTypeText[] = "引数の型が不正です。";
const char kNoMemoryText[] = "メモリが不足しています。";

// A name's place in this table is the method's number, and kMethods must hold its handler at the
// same place. GetInfo is entry 0 in both, CreateSprite entry 2. The closing nullptr ends the list
// and is not counted as a method. A new method goes into both tables at the same position, and
// QVTSprite::kOwnMethodCount grows with them.
const char16_t* const kMethodNames[] = {
    u"GetInfo",            u"AttachImage",         u"CreateSprite",         u"SetBackColor",
    u"EnableDynamicMode",  u"CreateZBuffer",       u"DeleteZBuffer",        u"GetScreenPosition",
    u"SetScreenPosition",  u"GetDrawFunctionFlags", u"SetDrawFunctionFlags", u"GetRenderFunctionFlags",
    u"SetRenderFunctionFlags", u"GetParent",       u"IsVisible",            u"SetVisible",
    u"GetRectangle",       u"MovePosition",        u"GetPosition",          u"GetTransparency",
    u"SetTransparency",    u"GetParameter",        u"SetParameter",         u"UpdateRect",
    u"Refresh",            u"GetPriority",         u"ChangePriority",       u"AddSprite",
    u"DetachSprite",       u"DetachAllSprite",     u"DrawImage",            u"FillRect",
    u"DrawText",           u"GetSpriteID",         u"SetSpriteID",          u"Enable",
    u"IsEnabled",          u"GetSpriteText",       u"SetSpriteText",        u"SetSpriteFontFace",
    u"SetSpriteImage",     u"IsHitSprite",         u"GetSpriteAtPoint",     u"GetFocus",
    u"SetFocus",           u"KillFocus",           u"MoveFocus",            u"GetVertScrollPos",
    u"SetVertScrollPos",   u"GetVertScrollRange",  u"SetVertScrollRange",   u"GetHorzScrollPos",
    u"SetHorzScrollPos",   u"GetHorzScrollRange",  u"SetHorzScrollRange",   u"IsButtonChecked",
    u"CheckButton",        u"SendCommand",         u"ModifyAnimationFlags", u"BeginAnimation",
    u"EndAnimation",       u"IsDuringAnimation",   u"SetAlphaImage",        u"GetBlendDegree",
    u"SetBlendDegree",     u"SetBlendingEnvelope", u"SetBezierCurve",       u"BeginActivation",
    u"FlushActivation",    u"CancelActivation",    u"IsActivation",         u"AttachToneFilter",
    nullptr,
};
// Name table that RegisterSpriteClass fills from kMethodNames. It is null until then, so
// registration has to come before a script looks up a Sprite method.
QVTStrTagArray* g_SpriteMethodNameTable = nullptr;

// The cast is unchecked. It holds because CallMemberFunction, which runs the handlers, passes its
// own QVTSprite as self.
QVTSprite* Self(QVTObject* self) { return static_cast<QVTSprite*>(self); }

// Gives a pointer that is never null: a string without a buffer reads as empty text. The pointer
// leads into the string's own buffer, so it may be used only while that string lives and is not
// changed.
const char16_t* TextOf(const QVTWideString& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : u""; }

// Transparency runs from 0 to 256, both ends included, so 300 becomes 256 and -5 becomes 0. Each
// transparency a script passes in goes through here before it is stored or drawn with.
int32_t ClampTransparency(int32_t value) { return std::clamp(value, 0, 256); }

// The argument when it is a structure of exactly that type name.
QVTStructure* StructureArgument(QVTElementArray* arguments, int32_t index, std::u16string_view typeName) {
  // The argument is resolved first and then cast, so an argument that is missing or is no
  // structure ends in the null return below.
  auto* structure = SafeCastToQVTStructure(GetResolvedArgument(arguments, index));
  if (structure == nullptr) return nullptr;
  const char16_t* name = structure->GetTypeName();
  // The comparison is by characters, not by pointer. The null test has to stand first, because a
  // string_view cannot be compared with a null character pointer.
  return name != nullptr && typeName == name ? structure : nullptr;
}

// The member's object (References followed), or null when the structure has no such member.
QVTObject* MemberObject(QVTHash* hash, std::u16string_view tag) {
  // The length goes along with the characters, so the tag does not need to end in a zero. A
  // negative position means the structure has no such member.
  const int32_t at = hash->FindMember(tag.data(), uint32_t(tag.size()));
  if (at < 0) return nullptr;
  QVTTagElement* element = hash->members.GetAt(uint32_t(at));
  return element != nullptr ? ResolveReference(element->object) : nullptr;
}

// Reads the four edges, each one missing from the structure taking the fallback. The fallback
// decides what an empty Rect means: 0 gives the single pixel {0, 0, 0, 0}, since right and bottom
// are inclusive, while -1 gives a rectangle that ClampToImage turns into an empty one.
ImageRect ReadRect(QVTHash* rect, int32_t fallback) {
  return ImageRect{rect->GetIntegerMember(u"left", fallback), rect->GetIntegerMember(u"top", fallback),
                   rect->GetIntegerMember(u"right", fallback), rect->GetIntegerMember(u"bottom", fallback)};
}

// The part of the rectangle inside the image (empty when they do not meet).
ImageRect ClampToImage(ImageRect r, const ImageBufferView* image) {
  // Edges are inclusive, so the last column is nWidth - 1. In an image of 100 by 50, {-10, 20,
  // 200, 40} becomes {0, 20, 99, 40}. A rectangle wholly to the right, {120, 0, 130, 10}, becomes
  // {120, 0, 99, 10} with left beyond right, and callers must test for that with IsRectEmpty
  // before they use the result.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, image->nWidth - 1);
  r.bottom = std::min(r.bottom, image->nHeight - 1);
  return r;
}

// Makes an empty structure that carries the type name scripts see. The caller owns it until it is
// pushed or stored as a member.
QVTStructure* NewStructure(const char16_t* typeName) { return new QVTStructure(typeName); }

// Last step of the handlers that answer with a structure, and it takes over the ownership. When ok
// is false, a member could not be set, and the half-filled structure is deleted rather than shown
// to the script. Callers can therefore chain their member calls into one flag and need no cleanup
// of their own.
const char* PushStructure(QVTContext* ctx, QVTStructure* structure, bool ok) {
  if (structure == nullptr) return kNoMemoryText;
  if (!ok) {
    ctx->DeleteObject(structure);
    return kNoMemoryText;
  }
  return ctx->PushObject(structure);
}

// Builds a Point with both members set, or gives null and leaves nothing behind. The member
// setters return an error text, so nullptr from them means success.
QVTStructure* NewPoint(int32_t x, int32_t y) {
  QVTStructure* point = NewStructure(u"Point");
  if (point == nullptr) return nullptr;
  // The || stops at the first failure. The point has not been given to a context yet, so it is
  // freed here directly.
  if (point->SetIntegerMember(u"x", x) != nullptr || point->SetIntegerMember(u"y", y) != nullptr) {
    delete point;
    return nullptr;
  }
  return point;
}

// A Point-like member: "x" and "y" of the member structure, each kept when missing.
void ReadPointMember(QVTHash* hash, std::u16string_view tag, SpriteParam::Point* point) {
  // A structure of some other type also serves, since only a hash with "x" and "y" is needed. When
  // the member is missing or is no hash, the point keeps both of its values.
  auto* member = SafeCast<QVTHash>(MemberObject(hash, tag));
  if (member == nullptr) return;
  point->x = member->GetIntegerMember(u"x", point->x);
  point->y = member->GetIntegerMember(u"y", point->y);
}

// The current value is widened to double and narrowed back, which loses nothing for a float, so a
// missing member leaves the field exactly as it was.
float ReadFloatMember(QVTHash* hash, const char16_t* tag, float current) {
  return float(hash->GetRealMember(tag, double(current)));
}

// Every member the structure has replaces its field of the block.
void ReadSpriteParam(QVTHash* s, SpriteParam* p) {
  // Flags and colours are unsigned in the block but pass through the script's signed integers. The
  // casts keep the bit pattern: 0xFFFFFFFF travels as -1 and comes back unchanged.
  p->nFlags = uint32_t(s->GetIntegerMember(u"nFlags", int32_t(p->nFlags)));
  ReadPointMember(s, u"ptDstPos", &p->ptDstPos);
  ReadPointMember(s, u"ptRevCenter", &p->ptRevCenter);
  p->rHorzUnit = ReadFloatMember(s, u"rHorzUnit", p->rHorzUnit);
  p->rVertUnit = ReadFloatMember(s, u"rVertUnit", p->rVertUnit);
  p->rRevAngle = ReadFloatMember(s, u"rRevAngle", p->rRevAngle);
  p->rCrossingAngle = ReadFloatMember(s, u"rCrossingAngle", p->rCrossingAngle);
  p->rgbDimColor = uint32_t(s->GetIntegerMember(u"rgbDimColor", int32_t(p->rgbDimColor)));
  p->rgbLightColor = uint32_t(s->GetIntegerMember(u"rgbLightColor", int32_t(p->rgbLightColor)));
  // The clamp also covers the value already in the block when the member is missing, so the field
  // is within 0 to 256 after the call in either case.
  p->nTransparency = ClampTransparency(s->GetIntegerMember(u"nTransparency", p->nTransparency));
  p->rZOrder = ReadFloatMember(s, u"rZOrder", p->rZOrder);
}

// The Resource an argument names (a Sprite is one), or null.
QVTResource* ResourceArgument(QVTElementArray* arguments, int32_t index) {
  return SafeCast<QVTResource>(QVTContext::GetObjectArgument(arguments, index, u"Resource"));
}

// Null when the argument is missing or is no Sprite. The tree methods answer that with an error
// text instead of going on.
QVTSprite* SpriteArgument(QVTElementArray* arguments, int32_t index) {
  return SafeCast<QVTSprite>(QVTContext::GetObjectArgument(arguments, index, u"Sprite"));
}

// Null for a null resource and for a resource whose engine object is something other than an
// animation. Callers use this result to tell animations from other resources.
OYRAnimation* AnimationOf(QVTResource* resource) {
  return resource != nullptr ? SafeCast<OYRAnimation>(resource->GetEngineObject()) : nullptr;
}

// The hash entry of a path in the remembered widget settings, made a Hash when missing or of another type.
QVTHash* WidgetStateEntry(QVTSprite* sprite, const QVTWideString& path) {
  // Works on the sprite's own hashWidgetState, keyed by the whole path as one string: "page\\ok"
  // is a single key and not a nested lookup. The entry returned belongs to that hash, so callers
  // write into it and never delete it.
  QVTHash& state = sprite->hashWidgetState;
  const char16_t* units = TextOf(path);
  const uint32_t count = path.GetLength();
  int32_t at = state.FindMember(units, count);
  if (at >= 0) {
    QVTTagElement* element = state.members.GetAt(uint32_t(at));
    // The header type is compared as well because the cast also lets types built on a Hash
    // through. An entry that is such a type, or no hash at all, is replaced by a plain Hash.
    if (auto* hash = SafeCast<QVTHash>(element->object); hash != nullptr && hash->header.type == qvtObjectHash)
      return hash;
    auto* fresh = new QVTHash;
    if (fresh == nullptr) return nullptr;
    // The element takes the new Hash in place of the old object, so the path keeps its position
    // among the members.
    element->SetObject(fresh);
    return fresh;
  }
  auto* fresh = new QVTHash;
  if (fresh == nullptr) return nullptr;
  at = state.InsertMember(units, count, fresh);
  return at >= 0 ? fresh : nullptr;
}

// The render context a sprite draws into its own image with, aimed at that image.
RenderContext3D* AimContext(QVTSprite* sprite, RenderContext3D* context) {
  // Null passes straight through, so callers can hand over the result of GetDrawingContext and
  // test only the final pointer.
  if (context == nullptr) return nullptr;
  const float* screen = sprite->GetScreenPosition();
  // The three numbers set by SetScreenPosition become the projection. They are read anew at each
  // call, so a change takes effect with the next DrawImage, FillRect or DrawText.
  const RenderProjection3D projection{screen[0], screen[1], screen[2]};
  ImageBuffer* depth = sprite->GetZBuffer()->GetImage();
  // AttachTarget answers 0 on success. Any other value leaves the context not aimed at this
  // sprite, so null is returned and the caller must not draw. The callers do this after taking the
  // sprite's lock, just before they draw.
  if (context->ops.AttachTarget(context, sprite->GetImage(), nullptr, depth, &projection) != 0) return nullptr;
  return context;
}

// Guards the three drawing methods. A sprite that shows an image it does not own, such as a shared
// frame of an animation, must not be drawn into, since the pixels would change for every other
// user of that image too.
bool OwnsImage(QVTSprite* sprite) {
  return sprite->GetImage() != nullptr && sprite->GetOwnership() == OYRImage::kOwned;
}

// ---- images, creation and drawing ----

const char* MethodGetInfo(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  QVTSprite* sprite = Self(self);
  OYRAnimation* animation = AnimationOf(sprite);
  // The animation's image comes first and the sprite's own image is the fallback. With neither,
  // the script still gets an ImageInfo, with every member 0.
  ImageBuffer* image = animation != nullptr && animation->GetImage() != nullptr ? animation->GetImage() : sprite->GetImage();
  if (image == nullptr) animation = nullptr;
  // Zeros stand for what does not apply: a plain image without an animation reports frame count
  // and hot spot as 0.
  int32_t values[8] = {};
  if (image != nullptr) {
    values[0] = int32_t(image->nFormatType);
    values[1] = image->nWidth;
    values[2] = image->nHeight;
    values[3] = image->nBitsPerPixel;
    // The byte size may be negative, so its magnitude is taken. It is widened to 64 bits first,
    // because the smallest 32-bit number has no positive counterpart in 32 bits.
    const int64_t bytes = std::abs(int64_t(image->nByteSize));
    if (animation != nullptr) {
      values[4] = int32_t(animation->GetFrameCount());
      values[5] = animation->GetHotSpotX();
      values[6] = animation->GetHotSpotY();
      // The total over all frames is formed in 64 bits and then capped. With 600 frames of
      // 4,000,000 bytes the product is 2,400,000,000, which does not fit the script's integer, so
      // 2,147,483,647 is reported.
      values[7] = int32_t(std::min<int64_t>(bytes * animation->GetFrameCount(), INT32_MAX));
    } else {
      values[7] = int32_t(std::min<int64_t>(bytes, INT32_MAX));
    }
  }
  // These names stand in the same order as values: entry 4 is the frame count, 5 and 6 the hot
  // spot, 7 the bytes. A change to one list needs the same change in the other.
  static const char16_t* const kNames[8] = {u"nFormatType", u"nImageWidth", u"nImageHeight", u"nBitsPerPixel",
                                            u"nFrameCount", u"xHotSpot",    u"yHotSpot",     u"nResourceBytes"};
  QVTStructure* info = NewStructure(u"ImageInfo");
  bool ok = info != nullptr;
  // The loop ends at the first member that cannot be set and does not start when there is no
  // structure. PushStructure then sorts out both cases from info and ok.
  for (int32_t i = 0; ok && i < 8; ++i) ok = info->SetIntegerMember(kNames[i], values[i]) == nullptr;
  return PushStructure(ctx, info, ok);
}

// Drops what the sprite shows and gives it the resource's animation, or one frame of it, or a part
// of one frame. Arguments are checked before the sprite is touched, so a call that ends in an
// error text leaves the old image in place. Answers 0, or 1 when the sprite holds a fixed image.
const char* MethodAttachImage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 4)) return e;
  QVTResource* resource = ResourceArgument(arguments, 1);
  if (resource == nullptr) return kNoResourceText;
  // A negative index, which is also the default, asks for the whole animation. From 0 up it picks
  // a single frame.
  int32_t index = -1;
  if (const char* e = QVTContext::GetIntegerArgument(&index, arguments, 2, -1)) return e;
  auto* part = SafeCast<QVTHash>(QVTContext::GetObjectArgument(arguments, 3, u"Rect"));
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  // The refresh is asked for while the sprite still has its old image, so it has to stay ahead of
  // ReleaseResource.
  sprite->RefreshWhole();
  sprite->ReleaseResource();
  // A displaying Window keeps the image its display shows.
  if (sprite->HoldsFixedImage()) return PushIntegerResult(ctx, 1);
  OYRAnimation* animation = AnimationOf(resource);
  // A resource without an animation attaches nothing: the sprite stays released and the answer is
  // still 0.
  if (animation != nullptr) {
    // The reference and the raw index, -1 included, record where the image comes from. The
    // reference goes to the script's Resource, not to the engine animation inside it.
    sprite->refImage.SetTarget(static_cast<QVTObject*>(resource), ctx);
    sprite->nImageFrame = index;
    if (index < 0) {
      sprite->ShowAnimation(animation);
    } else if (ImageBuffer* frame = animation->GetFrameImage(uint32_t(index))) {
      // The part is stored as the script gave it, and only the copy r is clamped to the frame.
      // Without a part the whole frame counts: 64 by 32 pixels give {0, 0, 63, 31}.
      sprite->rcImagePart = part != nullptr ? ReadRect(part, 0) : ImageRect{0, 0, frame->nWidth - 1, frame->nHeight - 1};
      const ImageRect r = ClampToImage(sprite->rcImagePart, frame);
      // A part that lies wholly outside the frame leaves the sprite without an image. Only a
      // rectangle that meets the frame is shown.
      if (!IsRectEmpty(r)) {
        sprite->HoldSharedFrame(frame);
        sprite->CopyImage(frame, &r);
      }
      // Only a whole frame brings its hot spot along as the centre of rotation. For a part, the
      // hot spot would refer to the wrong origin, so the sprite keeps the centre it had.
      if (part == nullptr) {
        // The block is copied, changed and set again as a whole, so the change passes through
        // SetSpriteParam and the other fields stay as they are.
        SpriteParam p = sprite->GetSpriteParamRef();
        p.ptRevCenter = {animation->GetHotSpotX(), animation->GetHotSpotY()};
        sprite->SetSpriteParam(p);
      }
    }
  }
  return PushIntegerResult(ctx, 0);
}

// Replaces the sprite's image with a new blank one, by default 16 by 16 in format 0. The old image
// is released first, so it is gone even when the creation fails. Answers 0 on success and 1 when
// the sprite holds a fixed image or no buffer could be made.
const char* MethodCreateSprite(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 4, 0)) return e;
  int32_t format = 0, width = 16, height = 16;
  if (const char* e = QVTContext::GetIntegerArgument(&format, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&width, arguments, 2, 16)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&height, arguments, 3, 16)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  sprite->ReleaseResource();
  if (sprite->HoldsFixedImage()) return PushIntegerResult(ctx, 1);
  ImageBuffer* image = sprite->CreateBlankImage(format, width, height);
  if (image == nullptr) return PushIntegerResult(ctx, 1);
  // Format and size are recorded only after the buffer exists, so a failed creation is not noted
  // as one.
  sprite->SetCreated(format, width, height);
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetBackColor(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  int32_t color = 0, fill = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&color, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&fill, arguments, 2, 0)) return e;
  SpriteLockScope lock(Self(self));
  // The colour keeps its bits when cast from the script's signed integer. Any fill value other
  // than 0 counts as yes.
  Self(self)->SetBackColor(uint32_t(color), fill != 0);
  return PushIntegerResult(ctx, 0);
}

const char* MethodEnableDynamicMode(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t flag = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&flag, arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  // The answer is what the sprite reports, not the flag the script asked for.
  return PushBooleanResult(ctx, Self(self)->EnableDynamicMode(flag != 0));
}

const char* MethodCreateZBuffer(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  // Without an image the call does nothing and still answers 0.
  if (Self(self)->GetImage() != nullptr) Self(self)->CreateZBuffer();
  return PushIntegerResult(ctx, 0);
}

const char* MethodDeleteZBuffer(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->DeleteZBuffer();
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetScreenPosition(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  const float* screen = Self(self)->GetScreenPosition();
  QVTStructure* vector = NewStructure(u"Vector");
  // The && chain stops at the first member that fails. Vector then exists only in part, and
  // PushStructure deletes it because ok is false.
  const bool ok = vector != nullptr && vector->SetRealMember(u"x", screen[0]) == nullptr &&
                  vector->SetRealMember(u"y", screen[1]) == nullptr && vector->SetRealMember(u"z", screen[2]) == nullptr;
  return PushStructure(ctx, vector, ok);
}

const char* MethodSetScreenPosition(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 4, 0)) return e;
  double x = 0, y = 0, z = 0;
  if (const char* e = QVTContext::GetRealArgument(&x, arguments, 1, 0.0)) return e;
  if (const char* e = QVTContext::GetRealArgument(&y, arguments, 2, 0.0)) return e;
  if (const char* e = QVTContext::GetRealArgument(&z, arguments, 3, 0.0)) return e;
  // Scripts pass Reals in double precision, but the sprite keeps floats, so a value read back may
  // differ in its last digits. Nothing is redrawn here; AimContext picks the numbers up at the
  // next drawing call.
  Self(self)->SetScreenPosition(float(x), float(y), float(z));
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetDrawFunctionFlags(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->GetDrawFunctionFlags());
}

const char* MethodSetDrawFunctionFlags(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t flags = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&flags, arguments, 1, 0)) return e;
  Self(self)->SetDrawFunctionFlags(flags);
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetRenderFunctionFlags(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->GetRenderFunctionFlags());
}

const char* MethodSetRenderFunctionFlags(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t flags = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&flags, arguments, 1, 0)) return e;
  Self(self)->SetRenderFunctionFlags(flags);
  return PushIntegerResult(ctx, 0);
}

// Draws an image, or a part of it, into this sprite's own image under the placement of a
// SpriteParam. Wrong argument types give an error text. When there is nothing to draw or no place
// to draw it, the answer is 1; after drawing it is 0.
const char* MethodDrawImage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 5)) return e;
  QVTResource* resource = ResourceArgument(arguments, 1);
  if (resource == nullptr) return kNoImageResourceText;
  QVTStructure* parameters = StructureArgument(arguments, 2, u"SpriteParam");
  if (parameters == nullptr) return kNoSpriteParamText;
  int32_t index = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&index, arguments, 3, 0)) return e;
  QVTStructure* part = StructureArgument(arguments, 4, u"Rect");
  SpriteParam p;
  // The block starts as zeros and not from the sprite's present parameters, so a member the script
  // leaves out counts as 0. The placement belongs to this one drawing and does not touch the
  // sprite's own parameters.
  std::memset(static_cast<void*>(&p), 0, sizeof p);
  ReadSpriteParam(parameters, &p);
  p.rgbColorParam1 = 0;
  ImageBuffer* source = nullptr;
  QVTSprite* from = SafeCast<QVTSprite>(static_cast<QVTObject*>(resource));
  // For a Sprite with index 0 its current image is the source. Another index, or a resource that
  // is no Sprite, selects a frame of the animation. A negative index finds no source, and the call
  // answers 1 below.
  if (from != nullptr && index == 0) {
    source = from->GetImage();
  } else if (OYRAnimation* animation = AnimationOf(resource); animation != nullptr && index >= 0) {
    source = animation->GetFrameImage(uint32_t(index));
  }
  QVTSprite* sprite = Self(self);
  // Tested before the lock and the context are taken, so a call that cannot draw leaves the
  // drawing state alone.
  if (!OwnsImage(sprite) || source == nullptr) return PushIntegerResult(ctx, 1);
  ImageRect r{0, 0, source->nWidth - 1, source->nHeight - 1};
  // Missing right and bottom edges read as -1, so a Rect without them is empty and the call
  // answers 1. The clamp keeps the part within the source image, as the copy below relies on that.
  if (part != nullptr) r = ClampToImage(ImageRect{part->GetIntegerMember(u"left", 0), part->GetIntegerMember(u"top", 0),
                                                  part->GetIntegerMember(u"right", -1),
                                                  part->GetIntegerMember(u"bottom", -1)},
                                        source);
  if (IsRectEmpty(r)) return PushIntegerResult(ctx, 1);
  SpriteLockScope lock(sprite);
  RenderContext3D* context = AimContext(sprite, sprite->GetDrawingContext());
  if (context == nullptr) return PushIntegerResult(ctx, 1);
  // A sprite that lives only for this call carries source part and placement through the normal
  // drawing path. The sprite tree never sees it, and it is gone when the handler returns.
  EImageSprite temporary;
  temporary.CopyImage(source, &r);
  temporary.SetSpriteParam(p);
  temporary.Draw(context);
  return PushIntegerResult(ctx, 0);
}

// Fills a rectangle of the sprite's own image. Edges are inclusive: {0, 0, 9, 9} covers 10 by 10
// pixels. Answers 0 when filled and 1 when the sprite owns no image, the rectangle misses it or
// drawing cannot start.
const char* MethodFillRect(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 5)) return e;
  QVTStructure* rect = StructureArgument(arguments, 1, u"Rect");
  if (rect == nullptr) return kNoRectText;
  int32_t color = 0, transparency = 0, flags = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&color, arguments, 2, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&transparency, arguments, 3, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&flags, arguments, 4, 0)) return e;
  QVTSprite* sprite = Self(self);
  if (!OwnsImage(sprite)) return PushIntegerResult(ctx, 1);
  // The fallback of -1 makes a Rect without right or bottom empty, so a forgotten member paints
  // nothing instead of a stray pixel.
  const ImageRect r = ClampToImage(ReadRect(rect, -1), sprite->GetImage());
  if (IsRectEmpty(r)) return PushIntegerResult(ctx, 1);
  SpriteLockScope lock(sprite);
  RenderContext3D* context = AimContext(sprite, sprite->GetDrawingContext());
  if (context == nullptr) return PushIntegerResult(ctx, 1);
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  // The rectangle is set up first, with 0 as the sign of success, and FillShape then paints it.
  // FillShape must not run after a failed setup, as it would have no valid shape to fill.
  if (draw->table.DrawRectangle(draw, &r, uint32_t(color), ClampTransparency(transparency), uint32_t(flags)) != 0)
    return PushIntegerResult(ctx, 1);
  draw->table.FillShape(draw);
  return PushIntegerResult(ctx, 0);
}

// Lays text out inside an area and draws it into the sprite's own image. The answer is the number
// of characters put out, and the pen position goes back into the script's structure. A sprite
// without an image of its own answers 0, and the structure then stays unchanged.
const char* MethodDrawText(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  QVTStructure* parameters = StructureArgument(arguments, 1, u"DrawTextParam");
  if (parameters == nullptr) return kNoDrawTextParamText;
  QVTWideString text;
  if (const char* e = QVTContext::GetStringArgument(&text, arguments, 2, nullptr)) return e;
  QVTSprite* sprite = Self(self);
  if (!OwnsImage(sprite)) return PushIntegerResult(ctx, 0);
  ImageRect area{0, 0, 0, 0};
  // A missing area stays {0, 0, 0, 0}, and a missing position starts the text at 0, 0.
  if (auto* rc = SafeCast<QVTHash>(MemberObject(parameters, u"rcArea"))) area = ReadRect(rc, 0);
  SpriteParam::Point position{0, 0};
  ReadPointMember(parameters, u"ptCurPos", &position);
  const int32_t flags = parameters->GetIntegerMember(u"nFlags", 0);
  QVTWideString face;
  parameters->GetStringMember(&face, u"pwszFontFace", u"");
  // EFontObject takes the face name as narrow text, so the wide name is converted first. This
  // string must outlive the constructor call below, which reads its buffer.
  const EString ansiFace(TextOf(face), int32_t(face.GetLength()));
  // The size is held within -4096 to 4096, so a wild number in the structure cannot ask for an
  // enormous font. An empty face name is passed as "" and never as a null pointer.
  EFontObject font(std::clamp(parameters->GetIntegerMember(u"nFontSize", 0), -4096, 4096), 0, 0, 0, 0, 0, 0, 0, 1, 0,
                   0, 0, 0, ansiFace.GetBuffer() != nullptr ? ansiFace.GetBuffer() : "");
  ERealFontImage writer;
  writer.font = font.CreateFont();
  // The writer gets the area, colour and spacing before any text is put out, because the layout
  // calls below work from these fields.
  writer.left = area.left;
  writer.top = area.top;
  writer.right = area.right;
  writer.bottom = area.bottom;
  writer.color = uint32_t(parameters->GetIntegerMember(u"rgbColor", 0));
  writer.transparency = ClampTransparency(parameters->GetIntegerMember(u"nTransparency", 0));
  writer.lineHeight = std::clamp(parameters->GetIntegerMember(u"nLineHeight", 0), -65536, 65536);
  writer.indent = std::clamp(parameters->GetIntegerMember(u"nIndentWidth", 0), -65536, 65536);
  writer.x = position.x;
  writer.y = position.y;
  // Bit 1 of nFlags selects vertical writing.
  writer.vertical = (flags & 1) != 0 ? 1 : 0;
  // Bit 2 works the other way round: text is smoothed unless the script sets it.
  writer.smoothing = (flags & 2) != 0 ? 0 : 1;
  const char16_t* units = TextOf(text);
  int32_t count = 0;
  // Room from the pen to the right edge, that edge included: right 199 and x 50 leave 150. The
  // subtraction is done in 64 bits because the script may pass edges far outside the 32-bit range
  // of a difference.
  const int64_t w = int64_t(area.right) - position.x + 1;
  // Two bits form one choice: 0x10 centres, 0x20 aligns right, 0x30 justifies and 0 keeps the text
  // at the pen. They must be compared as a pair, since 0x30 contains both single bits.
  const int32_t align = flags & 0x30;
  if (align == 0x30) {
    // The writer takes a 32-bit width, so the room is cut to that range. A pen beyond the right
    // edge gives 0 and not a negative width.
    writer.OutputTextJustified(units, position.x, position.y, int32_t(std::clamp<int64_t>(w, 0, INT32_MAX)));
    // Justified output is taken to cover the whole text, so the full length is the answer. The
    // other branch answers what OutputText reports.
    count = int32_t(text.GetLength());
  } else {
    const int64_t l = writer.GetTextWidth(units);
    // With 150 units of room and text 100 wide, centring moves the pen from 50 to 75 and right
    // alignment moves it to 100. Text wider than the room stays at the pen, so its beginning is
    // not pushed out to the left.
    if (align == 0x10 && w >= l) writer.x = int32_t(position.x + (w - l) / 2);
    if (align == 0x20 && w >= l) writer.x = int32_t(position.x + (w - l));
    count = writer.OutputText(units);
  }
  // The pen goes back into ptCurPos, so a script can pass the same structure again and continue
  // where this text ended. Without such a member nothing is written.
  if (auto* current = SafeCast<QVTHash>(MemberObject(parameters, u"ptCurPos"))) {
    current->SetIntegerMember(u"x", writer.x);
    current->SetIntegerMember(u"y", writer.y);
  }
  {
    // Only the drawing needs the lock; the layout above works on local objects. If the context
    // cannot be aimed, the glyphs are not drawn, but the pen and the count are still reported.
    SpriteLockScope lock(sprite);
    if (RenderContext3D* context = AimContext(sprite, sprite->GetDrawingContext()))
      writer.DrawGlyphs(context->ops.GetDrawContext2D(context), 0, -1);
  }
  // The writer lets go of the font here, before it and the font object are destroyed at the end of
  // the function.
  writer.font = nullptr;
  return PushIntegerResult(ctx, count);
}

// ---- visibility, position, parameters and the tree ----

const char* MethodGetParent(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  QVTSprite* parent = Self(self)->GetParentSprite();
  // The script gets a Reference, not the parent itself, so the parent stays owned where it is. A
  // sprite at the top answers a Reference to nothing, which is no error.
  QVTObject* reference = ctx->NewReferenceTo(parent != nullptr ? static_cast<QVTObject*>(parent) : nullptr);
  if (reference == nullptr) return kNoMemoryText;
  return ctx->PushObject(reference);
}

const char* MethodIsVisible(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsVisible());
}

const char* MethodSetVisible(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  // The default of 1 makes a missing value mean visible.
  int32_t flag = 1;
  if (const char* e = QVTContext::GetIntegerArgument(&flag, arguments, 1, 1)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->Show(flag != 0);
  return PushIntegerResult(ctx, 0);
}

// Answers the rectangle of the sprite or of a widget below it. The handler carries the widget's
// rectangle upwards through its owners, so that the result for a nested widget lies in the same
// space as the result for the sprite itself.
const char* MethodGetRectangle(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  QVTSprite* sprite = Self(self);
  // A path that finds no widget answers this empty rectangle.
  ImageRect r = kEmptySpriteRect;
  {
    DirectSpriteLock lock(sprite);
    if (ESpriteInterface* widget = sprite->FindSpriteByPath(TextOf(path), true)) {
      widget->GetRectangle(&r);
      ESprite* step = widget;
      // Each step applies the owner's draw record. For a widget in a panel of this sprite, the
      // panel's record comes first and this sprite's own record last. With the empty path the
      // widget is the sprite, so the loop does not run at all. The owner test ends the walk should
      // it reach the top of a tree.
      while (step != static_cast<ESprite*>(sprite) && step->GetOwner() != nullptr) {
        ESpriteServer* owner = step->GetOwner();
        r = TransformRectangle(r, owner->GetDrawRecord());
        step = owner;
      }
    }
  }
  // The structure is built after the lock is released, from the local copy of the rectangle.
  QVTStructure* rect = NewStructure(u"Rect");
  const bool ok = rect != nullptr && rect->SetIntegerMember(u"left", r.left) == nullptr &&
                  rect->SetIntegerMember(u"top", r.top) == nullptr && rect->SetIntegerMember(u"right", r.right) == nullptr &&
                  rect->SetIntegerMember(u"bottom", r.bottom) == nullptr;
  return PushStructure(ctx, rect, ok);
}

const char* MethodMovePosition(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  int32_t x = 0, y = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->MovePosition(x, y);
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetPosition(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  // A copy of the point, so building the result does not depend on the sprite's block staying as
  // it is.
  const SpriteParam::Point at = Self(self)->GetSpriteParamRef().ptDstPos;
  QVTStructure* point = NewPoint(at.x, at.y);
  return PushStructure(ctx, point, point != nullptr);
}

const char* MethodGetTransparency(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  // A path that finds nothing answers 0, which a script cannot tell from a widget whose
  // transparency is 0.
  int32_t value = 0;
  {
    DirectSpriteLock lock(Self(self));
    if (ESpriteInterface* widget = Self(self)->FindSpriteByPath(TextOf(path), true)) value = widget->GetTransparency();
  }
  return PushIntegerResult(ctx, value);
}

const char* MethodSetTransparency(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t value = 0;
  QVTWideString path;
  if (const char* e = QVTContext::GetIntegerArgument(&value, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 2, nullptr)) return e;
  // Clamped once, ahead of both uses, so the remembered number is the one the widget was given.
  value = ClampTransparency(value);
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  if (ESpriteInterface* widget = sprite->FindSpriteByPath(TextOf(path), true)) {
    widget->SetTransparency(value);
    // Only widgets below the sprite are remembered. The empty path is the sprite itself, and its
    // own transparency has no place in the widget state.
    if (path.GetLength() != 0) {
      if (QVTHash* entry = WidgetStateEntry(sprite, path)) entry->SetIntegerMember(u"transparency", value);
    }
  }
  return PushIntegerResult(ctx, 0);
}

// The one structure argument that GetParameter and SetParameter share. Null means the argument is
// no SpriteParam, which both answer with kBadTypeText.
QVTStructure* SpriteParamArgument(QVTElementArray* arguments) {
  QVTObject* argument = QVTContext::GetObjectArgument(arguments, 1, u"SpriteParam");
  return SafeCastToQVTStructure(argument);
}

// Fills the script's own SpriteParam in place and answers a Reference to it. The script's variable
// therefore holds the values after the call even if the result is ignored.
const char* MethodGetParameter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTStructure* s = SpriteParamArgument(arguments);
  if (s == nullptr) return kBadTypeText;
  const SpriteParam& p = Self(self)->GetSpriteParamRef();
  // Both points are made before the structure is touched, so running out of memory here leaves the
  // script's values as they were.
  QVTStructure* destination = NewPoint(p.ptDstPos.x, p.ptDstPos.y);
  QVTStructure* centre = NewPoint(p.ptRevCenter.x, p.ptRevCenter.y);
  if (destination == nullptr || centre == nullptr) {
    // One of the two may be null at this point; delete accepts that.
    delete destination;
    delete centre;
    return kNoMemoryText;
  }
  bool ok = s->SetIntegerMember(u"nFlags", int32_t(p.nFlags)) == nullptr &&
            s->SetIntegerMember(u"rgbDimColor", int32_t(p.rgbDimColor)) == nullptr &&
            s->SetIntegerMember(u"rgbLightColor", int32_t(p.rgbLightColor)) == nullptr &&
            s->SetIntegerMember(u"nTransparency", p.nTransparency) == nullptr &&
            s->SetIntegerMember(u"rgbColorParam1", int32_t(p.rgbColorParam1)) == nullptr &&
            s->SetRealMember(u"rHorzUnit", p.rHorzUnit) == nullptr && s->SetRealMember(u"rVertUnit", p.rVertUnit) == nullptr &&
            s->SetRealMember(u"rRevAngle", p.rRevAngle) == nullptr &&
            s->SetRealMember(u"rCrossingAngle", p.rCrossingAngle) == nullptr &&
            s->SetRealMember(u"rZOrder", p.rZOrder) == nullptr;
  // SetMember stands to the left of && ok, so it runs even if an earlier member failed. Turned
  // round, a failure would skip the call, and the point would be left with no owner.
  ok = s->SetMember(u"ptDstPos", destination) == nullptr && ok;
  ok = s->SetMember(u"ptRevCenter", centre) == nullptr && ok;
  if (!ok) return kNoMemoryText;
  // The structure already belongs to the script, so the result is a Reference to it and not the
  // object itself.
  QVTObject* reference = ctx->NewReferenceTo(s);
  if (reference == nullptr) return kNoMemoryText;
  return ctx->PushObject(reference);
}

// Changes only the parameters present in the structure. A script can pass a SpriteParam with
// nTransparency alone, and position, scale and colours stay as they are.
const char* MethodSetParameter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTStructure* s = SpriteParamArgument(arguments);
  if (s == nullptr) return kBadTypeText;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  // Works on a copy taken under the lock. The sprite sees the change in a single SetSpriteParam
  // call and never with half of the members replaced.
  SpriteParam p = sprite->GetSpriteParamRef();
  ReadSpriteParam(s, &p);
  // ReadSpriteParam leaves this member out, so it is read here in addition. When it is missing,
  // the present value stays.
  p.rgbColorParam1 = uint32_t(s->GetIntegerMember(u"rgbColorParam1", int32_t(p.rgbColorParam1)));
  sprite->SetSpriteParam(p);
  return PushIntegerResult(ctx, 0);
}

// Marks an area, or everything without a Rect, as needing to be drawn again. The answer is 1 when
// the sprite recorded the request and 0 when it did not.
const char* MethodUpdateRect(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  auto* area = SafeCast<QVTHash>(QVTContext::GetObjectArgument(arguments, 1, u"Rect"));
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  bool recorded;
  if (area != nullptr) {
    ImageRect r = ReadRect(area, 0);
    // Naming the class picks the ESpriteServer version of Refresh. An unqualified call could end
    // in a different override. Missing edges of the Rect read as 0.
    recorded = sprite->ESpriteServer::Refresh(&r);
  } else {
    recorded = sprite->ESpriteServer::Refresh(nullptr);
  }
  return PushIntegerResult(ctx, recorded ? 1 : 0);
}

const char* MethodRefresh(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  QVTSprite* sprite = Self(self);
  // A sprite with an owner is flushed under its tree's lock. One without an owner is the top of
  // its tree, and its flush is called without a lock being taken here.
  if (sprite->GetOwner() != nullptr) {
    SpriteLockScope lock(sprite);
    sprite->Flush();
  } else {
    sprite->Flush();
  }
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetPriority(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  SpriteLockScope lock(Self(self));
  ESpriteInterface* widget = Self(self)->FindSpriteByPath(TextOf(path), true);
  // A path that finds nothing answers 0.
  return PushIntegerResult(ctx, widget != nullptr ? widget->GetPriority() : 0);
}

const char* MethodChangePriority(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t priority = 0;
  QVTWideString path;
  if (const char* e = QVTContext::GetIntegerArgument(&priority, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 2, nullptr)) return e;
  SpriteLockScope lock(Self(self));
  // The priority is applied to the widget but not remembered in the widget state, unlike
  // transparency, text or the enabled flag.
  if (ESpriteInterface* widget = Self(self)->FindSpriteByPath(TextOf(path), true)) widget->SetPriority(priority);
  return PushIntegerResult(ctx, 0);
}

// Puts a child under this sprite with the given priority. A child that hangs elsewhere is taken
// out of its old tree first, so it never has two owners.
const char* MethodAddSprite(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  int32_t priority = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&priority, arguments, 1, 0)) return e;
  QVTSprite* child = SpriteArgument(arguments, 2);
  if (child == nullptr) return kBadTypeText;
  QVTSprite* sprite = Self(self);
  // A sprite never hangs below itself or below one of its own children.
  for (ESprite* s = sprite; s != nullptr; s = s->GetOwner())
    if (s == static_cast<ESprite*>(child)) return PushIntegerResult(ctx, 0);
  // The inner block releases the old tree's lock before the new tree's lock is taken. This method
  // so never holds both, and two moves in opposite directions cannot wait for each other here.
  if (ESpriteServer* old = child->GetOwner()) {
    // Moving between trees: the old tree's display lock, then the new one's.
    SpriteLockScope from(child);
    // Asked for while the child still hangs in the old tree, so the place it leaves is drawn again
    // there. After RemoveSprite the child would have no way to reach that tree.
    child->ESprite::Refresh(nullptr);
    old->RemoveSprite(child);
  }
  SpriteLockScope lock(sprite);
  sprite->AddSprite(priority, child);
  return PushIntegerResult(ctx, 0);
}

const char* MethodDetachSprite(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTSprite* child = SpriteArgument(arguments, 1);
  if (child == nullptr) return kBadTypeText;
  // The lock is the one of this sprite's tree, from which the child is removed.
  SpriteLockScope lock(Self(self));
  Self(self)->RemoveSprite(child);
  return PushIntegerResult(ctx, 0);
}

const char* MethodDetachAllSprite(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  // The order matters. The children the sprite built itself are deleted first; RemoveAllSprites
  // then takes out what is left. The other way round, the built ones would be detached before they
  // could be deleted as children. The page name is dropped too, since its widgets no longer exist.
  sprite->DeleteBuiltChildren();
  sprite->wszFormPage.FreeString();
  sprite->RemoveAllSprites();
  return PushIntegerResult(ctx, 0);
}

// ---- widget access by path ----
// A path names a widget of the tree under the sprite (a form page) by IDs joined with backslashes;
// the empty path is the sprite itself. A path that finds nothing is no error: getters answer their
// neutral value and setters do nothing. Settings a reloaded game must apply again are remembered
// under the path in the widget state.

const char* MethodGetSpriteID(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  const EWideString& id = Self(self)->GetSpriteID();
  return PushStringResult(ctx, id.GetBuffer(), id.GetLength());
}

const char* MethodSetSpriteID(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString id;
  if (const char* e = QVTContext::GetStringArgument(&id, arguments, 1, nullptr)) return e;
  // The new ID is what paths must name from now on. Settings already in a widget state stay under
  // the old path.
  Self(self)->SetSpriteID(TextOf(id));
  return PushIntegerResult(ctx, 0);
}

// A widget as one of its kinds, or null.
template <class Kind>
Kind* WidgetAs(ESpriteInterface* widget) {
  // DynamicCast finds the kind by class name and gives null when the widget is of another kind, so
  // the static_cast only restores the type. A null widget passes through, and the result of
  // FindSpriteByPath can be handed over untested.
  return widget != nullptr ? static_cast<Kind*>(widget->DynamicCast(Kind::kClassName)) : nullptr;
}

// Arguments 1 and 2 as path and text (SetSpriteText, SetSpriteFontFace, SetSpriteImage, SendCommand).
const char* PathAndText(QVTElementArray* arguments, QVTWideString* path, QVTWideString* text) {
  // The path is read first, and its error ends the call before the text is looked at.
  if (const char* e = QVTContext::GetStringArgument(path, arguments, 1, nullptr)) return e;
  return QVTContext::GetStringArgument(text, arguments, 2, nullptr);
}

// Stores one text setting under the widget's path. Each member name holds one value, so a later
// call replaces the earlier one. If no entry can be made, the widget keeps the setting but it is
// not remembered.
void RememberText(QVTSprite* sprite, const QVTWideString& path, const char16_t* member, const QVTWideString& text) {
  if (QVTHash* entry = WidgetStateEntry(sprite, path)) entry->SetStringMember(member, TextOf(text));
}

const char* MethodEnable(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t enable = 1;
  QVTWideString path;
  if (const char* e = QVTContext::GetIntegerArgument(&enable, arguments, 1, 1)) return e;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 2, nullptr)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  if (ESpriteInterface* widget = sprite->FindSpriteByPath(TextOf(path), true)) {
    widget->EnableInput(enable != 0);
    if (path.GetLength() != 0) {
      // Stored as 0 or 1 whatever number the script passed: 5 is remembered as 1. The line is
      // reached only for a widget that was found, so a mistyped path leaves no entry.
      if (QVTHash* entry = WidgetStateEntry(sprite, path)) entry->SetIntegerMember(u"enabled", enable != 0 ? 1 : 0);
    }
  }
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsEnabled(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  ESpriteInterface* widget = Self(self)->FindSpriteByPath(TextOf(path), true);
  // A path that finds nothing answers false, the same as a disabled widget.
  return PushBooleanResult(ctx, widget != nullptr && widget->IsInputEnabled());
}

const char* MethodGetSpriteText(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  // The text is copied here under the lock and pushed after the lock is released, so the result
  // does not depend on the widget any more.
  EWideString text;
  {
    SpriteLockScope lock(Self(self));
    if (ESpriteInterface* widget = Self(self)->FindSpriteByPath(TextOf(path), true)) text = widget->GetText();
  }
  return PushStringResult(ctx, text.GetBuffer(), text.GetLength());
}

const char* MethodSetSpriteText(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  QVTWideString path, text;
  if (const char* e = PathAndText(arguments, &path, &text)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  if (ESpriteInterface* widget = sprite->FindSpriteByPath(TextOf(path), true)) {
    // The widget gets the text first and the state second, both under one lock. A path that finds
    // nothing does neither.
    widget->SetText(TextOf(text));
    RememberText(sprite, path, u"text", text);
  }
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetSpriteFontFace(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  QVTWideString path, face;
  if (const char* e = PathAndText(arguments, &path, &face)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  if (ESpriteInterface* widget = sprite->FindSpriteByPath(TextOf(path), true)) {
    widget->SetFontFace(TextOf(face));
    RememberText(sprite, path, u"font", face);
  }
  return PushIntegerResult(ctx, 0);
}

// Gives an animation widget another image by its ID. The image itself is looked up by the form
// code behind g_SpriteFormHooks, so this handler needs a form manager, a widget of that kind and
// an installed hook. If one of them is missing, nothing happens.
const char* MethodSetSpriteImage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  QVTWideString path, id;
  if (const char* e = PathAndText(arguments, &path, &id)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  QVTObject* manager = ResolveReference(&sprite->refFormManager);
  auto* widget = WidgetAs<EAnimationSprite>(sprite->FindSpriteByPath(TextOf(path), true));
  // The tests run from left to right, so the hook is called only when everything it receives is
  // there. The ID is remembered only if the hook reports success, which keeps an ID that could not
  // be applied out of the state.
  if (manager != nullptr && widget != nullptr && g_SpriteFormHooks.applyWidgetImage != nullptr &&
      g_SpriteFormHooks.applyWidgetImage(sprite, manager, widget, TextOf(id))) {
    RememberText(sprite, path, u"image", id);
  }
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsHitSprite(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 4)) return e;
  int32_t x = 0, y = 0;
  QVTWideString id;
  if (const char* e = QVTContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
  if (const char* e = QVTContext::GetStringArgument(&id, arguments, 3, nullptr)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  bool hit = false;
  // Without an ID the sprite itself is tested with the point as given. For a child, the point has
  // to be carried into the sprite's image first.
  if (id.GetLength() == 0) {
    hit = sprite->HitTest(x, y);
  } else if (ESpriteInterface* child = sprite->FindSpriteByPath(TextOf(id), false)) {
    int32_t u = 0, v = 0;
    // The && matters: u and v mean something only when MapPointToImage succeeded. If the point has
    // no place in the image, the child is not hit.
    hit = sprite->MapPointToImage(x, y, &u, &v) && child->HitTest(u, v);
  }
  return PushIntegerResult(ctx, hit ? 1 : 0);
}

const char* MethodGetSpriteAtPoint(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  int32_t x = 0, y = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
  QVTSprite* sprite = Self(self);
  // Stays empty when the point is outside the sprite or no child lies there. A child without an ID
  // gives the same answer.
  EWideString id;
  {
    SpriteLockScope lock(sprite);
    int32_t u = 0, v = 0;
    if (sprite->MapPointToImage(x, y, &u, &v)) {
      if (ESpriteInterface* child = sprite->FindChildAt(u, v, nullptr, false)) id = child->GetSpriteID();
    }
  }
  return PushStringResult(ctx, id.GetBuffer(), id.GetLength());
}

// Answers the path of the focused widget, built by following the focus from parent to child until
// a widget has no focused child.
const char* MethodGetFocus(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  EWideString path;
  {
    SpriteLockScope lock(Self(self));
    for (ESpriteInterface* widget = Self(self)->GetFocusChild(); widget != nullptr; widget = widget->GetFocusChild()) {
      // A widget without an ID adds nothing to the path, but the walk goes on below it. With the
      // chain "page", an unnamed panel and "ok", the result is page\ok.
      if (widget->GetSpriteID().GetLength() == 0) continue;
      // The separator is added only when something already stands in the path, so the result never
      // starts with a backslash.
      if (path.GetLength() != 0) path += u'\\';
      path += widget->GetSpriteID();
    }
  }
  return PushStringResult(ctx, path.GetBuffer(), path.GetLength());
}

const char* MethodSetFocus(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  // The focus is given from the widget's own parent, so the whole chain down to it is marked and the
  // path GetFocus answers names the same widget.
  ESpriteInterface* widget = sprite->FindSpriteByPath(TextOf(path), true);
  // The parent is asked for only when the widget lies below the sprite. For the sprite itself, a
  // parent would be outside the tree this path belongs to.
  ESpriteInterface* parent = widget != nullptr && widget != sprite ? widget->GetParentInterface() : nullptr;
  if (parent != nullptr) {
    parent->SetFocusChild(widget);
  } else {
    sprite->SetFocusChild(widget);
  }
  return PushIntegerResult(ctx, 0);
}

const char* MethodKillFocus(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->KillFocus(Self(self)->FindSpriteByPath(TextOf(path), true));
  return PushIntegerResult(ctx, 0);
}

const char* MethodMoveFocus(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  // A missing direction means forward, and so does any number other than 0.
  int32_t forward = 1;
  if (const char* e = QVTContext::GetIntegerArgument(&forward, arguments, 1, 1)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->MoveFocus(forward != 0);
  return PushIntegerResult(ctx, 0);
}

// The scroll getters (path) and setters (value, path) call the widget's operation of that name.
const char* ScrollGetter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments,
                         int32_t (ESpriteInterface::*get)()) {
  // The path is the only argument and is optional. Without it the sprite itself is asked.
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  int32_t value = 0;
  {
    SpriteLockScope lock(Self(self));
    // The member pointer decides which of the four scroll values is read. If the path finds
    // nothing, the answer stays 0.
    if (ESpriteInterface* widget = Self(self)->FindSpriteByPath(TextOf(path), true)) value = (widget->*get)();
  }
  return PushIntegerResult(ctx, value);
}

const char* ScrollSetter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments,
                         void (ESpriteInterface::*set)(int32_t)) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t value = 0;
  QVTWideString path;
  // The value comes first and the path second, so that the path can be left out to mean the sprite
  // itself.
  if (const char* e = QVTContext::GetIntegerArgument(&value, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 2, nullptr)) return e;
  SpriteLockScope lock(Self(self));
  if (ESpriteInterface* widget = Self(self)->FindSpriteByPath(TextOf(path), true)) (widget->*set)(value);
  return PushIntegerResult(ctx, 0);
}

// Makes the getter and the setter of one scroll value. The name is pasted into both the handler
// and the widget operation, so it must match ESpriteInterface exactly.
#define SCROLL_METHODS(Name)                                                                  \
  const char* MethodGet##Name(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) { \
    return ScrollGetter(self, ctx, arguments, &ESpriteInterface::Get##Name);                  \
  }                                                                                           \
  const char* MethodSet##Name(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) { \
    return ScrollSetter(self, ctx, arguments, &ESpriteInterface::Set##Name);                  \
  }
// This line, for example, defines MethodGetVertScrollPos and MethodSetVertScrollPos, which
// kMethods names below. A line removed here shows up as an unknown name in that table.
SCROLL_METHODS(VertScrollPos)
SCROLL_METHODS(VertScrollRange)
SCROLL_METHODS(HorzScrollPos)
SCROLL_METHODS(HorzScrollRange)
#undef SCROLL_METHODS

const char* MethodIsButtonChecked(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString path;
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  bool checked = false;
  {
    SpriteLockScope lock(Self(self));
    auto* button = WidgetAs<EButtonSprite>(Self(self)->FindSpriteByPath(TextOf(path), true));
    // Only a button can be checked. A widget of another kind and a path that finds nothing both
    // answer false.
    checked = button != nullptr && button->IsChecked();
  }
  return PushBooleanResult(ctx, checked);
}

const char* MethodCheckButton(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  QVTWideString path;
  int32_t check = 1;
  // Here the path comes first and the value second, unlike Enable and the scroll setters, where
  // the value leads.
  if (const char* e = QVTContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&check, arguments, 2, 1)) return e;
  SpriteLockScope lock(Self(self));
  if (auto* button = WidgetAs<EButtonSprite>(Self(self)->FindSpriteByPath(TextOf(path), true)))
    button->SetCheck(check != 0);
  return PushIntegerResult(ctx, 0);
}

// Parses a command text into a description and hands it to the widget's command reader. The last
// command is remembered under the path, so each new one replaces the one before it.
const char* MethodSendCommand(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 4)) return e;
  QVTWideString path, text;
  if (const char* e = PathAndText(arguments, &path, &text)) return e;
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  ESpriteInterface* widget = sprite->FindSpriteByPath(TextOf(path), true);
  // Leaves before anything is parsed. The answer String is then not touched and nothing is
  // remembered.
  if (widget == nullptr) return PushIntegerResult(ctx, 0);
  // The parser reads from a stream, so the text is wrapped in one. Its length is passed along
  // rather than found from a closing zero.
  EStreamWideString source(TextOf(text), int32_t(text.GetLength()));
  EDescription command;
  command.ParseDescription(source, 0);
  widget->ReadCommand(&command);
  // The widgets' command readers give no answer text: a String passed for it is left empty.
  if (auto* answer = SafeCast<QVTString>(QVTContext::GetObjectArgument(arguments, 3, u"String"));
      answer != nullptr && answer->header.type == qvtObjectString) {
    answer->text = QVTWideString();
  }
  RememberText(sprite, path, u"command", text);
  return PushIntegerResult(ctx, 0);
}

// ---- animation, blending, activation and the tone filter ----

const char* MethodModifyAnimationFlags(QVTObject*, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 3)) return e;
  int32_t set = 0, clear = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&set, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&clear, arguments, 2, 0)) return e;
  ModifyAnimationFlags(uint32_t(set), uint32_t(clear));
  // The answer is the flags after the change. Called with no arguments, the method changes nothing
  // and just reads them.
  return PushIntegerResult(ctx, int32_t(AnimationFlags.load()));
}

const char* MethodBeginAnimation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 4)) return e;
  // Without arguments the animation runs with a repeat count of 1 from position 0, and a duration
  // of -1 stands for one not given.
  int32_t repeat = 1, position = 0, duration = -1;
  if (const char* e = QVTContext::GetIntegerArgument(&repeat, arguments, 1, 1)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&position, arguments, 2, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&duration, arguments, 3, -1)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->BeginAnimation(repeat, position, duration);
  return PushIntegerResult(ctx, 0);
}

const char* MethodEndAnimation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->EndAnimation();
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsDuringAnimation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  QVTSprite* sprite = Self(self);
  // Both conditions are needed: a sprite may keep its animation after the count has reached 0. Any
  // count other than 0, a negative one included, answers true.
  return PushBooleanResult(ctx, sprite->GetAnimation() != nullptr && sprite->GetRepeatCount() != 0);
}

// Uses another resource's image as this sprite's mask, with a factor that defaults to 256. An
// animation gives its image, a Sprite the image it shows.
const char* MethodSetAlphaImage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  QVTResource* resource = ResourceArgument(arguments, 1);
  if (resource == nullptr) return kNoResourceText;
  int32_t factor = 256;
  if (const char* e = QVTContext::GetIntegerArgument(&factor, arguments, 2, 256)) return e;
  // Stays null for a resource that has no image. SetMaskImage then gets null, and the reference
  // below is cleared to match.
  ImageBuffer* image = nullptr;
  if (OYRAnimation* animation = AnimationOf(resource)) {
    image = animation->GetImage();
  } else if (QVTSprite* holder = SafeCast<QVTSprite>(static_cast<QVTObject*>(resource))) {
    image = holder->GetImage();
  }
  QVTSprite* sprite = Self(self);
  SpriteLockScope lock(sprite);
  sprite->SetMaskImage(image, uint32_t(factor));
  // The reference names the resource the mask image came from. It is set together with the mask
  // under one lock, so the two always belong together.
  sprite->refMask.SetTarget(image != nullptr ? static_cast<QVTObject*>(resource) : nullptr, ctx);
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetBlendDegree(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  // The degree is asked from the sprite at the moment of the call and not from a value kept by
  // this handler.
  return PushIntegerResult(ctx, Self(self)->QueryBlendDegree());
}

const char* MethodSetBlendDegree(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t degree = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&degree, arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  // Takes effect at once, whereas SetBlendingEnvelope gives the sprite a target to move towards.
  Self(self)->ApplyBlendDegree(degree);
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetBlendingEnvelope(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t target = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&target, arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->StartBlendingEnvelope(target);
  return PushIntegerResult(ctx, 0);
}

// The argument when it is an Array of exactly four elements.
QVTArray* FourElements(QVTElementArray* arguments, int32_t index) {
  auto* array = SafeCast<QVTArray>(GetResolvedArgument(arguments, index));
  // The header type is compared so that only a real Array passes. Three or five elements are
  // refused as well, since a cubic curve has exactly four control points.
  if (array == nullptr || array->header.type != qvtObjectArray || array->elements.GetSize() != 4) return nullptr;
  return array;
}

// Four structures with "x" and "y" read as Reals; false when an element is not a structure.
bool ReadFourPoints(QVTArray* array, float out[4][2]) {
  // Accepts null so that the result of FourElements can be passed in directly. On false, the first
  // points may already be written, so the caller must not use out.
  if (array == nullptr) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    auto* point = SafeCast<QVTHash>(ResolveReference(array->elements.GetAt(i)));
    if (point == nullptr) return false;
    // A point that lacks a coordinate counts it as 0; only an element that is no structure fails
    // the curve.
    out[i][0] = float(point->GetRealMember(u"x", 0.0));
    out[i][1] = float(point->GetRealMember(u"y", 0.0));
  }
  return true;
}

bool ReadFourReals(QVTArray* array, double out[4]) {
  if (array == nullptr) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    QVTObject* element = ResolveReference(array->elements.GetAt(i));
    // Stricter than the points above: each element must be a Real. An Integer among them fails the
    // whole array and is not converted.
    if (element == nullptr || element->header.type != qvtObjectReal) return false;
    out[i] = static_cast<QVTReal*>(element)->value;
  }
  return true;
}

// Takes up to three curves: positions, angles and scales. Each one stands alone, and an argument
// that is missing or malformed does not raise an error but leaves its curve out.
const char* MethodSetBezierCurve(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 4)) return e;
  CubicBezier2D position{}, scale{};
  CubicBezier1D angle{};
  const bool hasPosition = ReadFourPoints(FourElements(arguments, 1), position.value);
  const bool hasAngle = ReadFourReals(FourElements(arguments, 2), angle.value);
  const bool hasScale = ReadFourPoints(FourElements(arguments, 3), scale.value);
  SpriteLockScope lock(Self(self));
  // A null pointer tells the sprite that this curve was not given. The curves are local to this
  // call, so the sprite has to take over their values and must not keep the pointers.
  Self(self)->StoreBezierCurves(hasPosition ? &position : nullptr, hasAngle ? &angle : nullptr,
                                hasScale ? &scale : nullptr);
  return PushIntegerResult(ctx, 0);
}

const char* MethodBeginActivation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t duration = 0, mode = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&duration, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&mode, arguments, 2, 0)) return e;
  SpriteLockScope lock(Self(self));
  // The mode keeps its bits when cast from the script's signed integer. Both the duration and the
  // mode are 0 when the script leaves them empty.
  Self(self)->StartActivation(duration, uint32_t(mode));
  return PushIntegerResult(ctx, 0);
}

const char* MethodFlushActivation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->FinishActivation();
  return PushIntegerResult(ctx, 0);
}

const char* MethodCancelActivation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->CancelActivation();
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsActivation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsActivationRunning());
}

const char* MethodAttachToneFilter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  // The argument is optional. Without a ToneFilter the sprite receives null, so it is left with no
  // filter from this call.
  auto* filter = SafeCast<QVTToneFilter>(QVTContext::GetObjectArgument(arguments, 1, u"ToneFilter"));
  SpriteLockScope lock(Self(self));
  Self(self)->AttachToneFilter(filter);
  return PushIntegerResult(ctx, 0);
}

// In the order of kMethodNames.
const ScriptMethodHandler kMethods[] = {
    MethodGetInfo,            MethodAttachImage,         MethodCreateSprite,         MethodSetBackColor,
    MethodEnableDynamicMode,  MethodCreateZBuffer,       MethodDeleteZBuffer,        MethodGetScreenPosition,
    MethodSetScreenPosition,  MethodGetDrawFunctionFlags, MethodSetDrawFunctionFlags, MethodGetRenderFunctionFlags,
    MethodSetRenderFunctionFlags, MethodGetParent,       MethodIsVisible,            MethodSetVisible,
    MethodGetRectangle,       MethodMovePosition,        MethodGetPosition,          MethodGetTransparency,
    MethodSetTransparency,    MethodGetParameter,        MethodSetParameter,         MethodUpdateRect,
    MethodRefresh,            MethodGetPriority,         MethodChangePriority,       MethodAddSprite,
    MethodDetachSprite,       MethodDetachAllSprite,     MethodDrawImage,            MethodFillRect,
    MethodDrawText,           MethodGetSpriteID,         MethodSetSpriteID,          MethodEnable,
    MethodIsEnabled,          MethodGetSpriteText,       MethodSetSpriteText,        MethodSetSpriteFontFace,
    MethodSetSpriteImage,     MethodIsHitSprite,         MethodGetSpriteAtPoint,     MethodGetFocus,
    MethodSetFocus,           MethodKillFocus,           MethodMoveFocus,            MethodGetVertScrollPos,
    MethodSetVertScrollPos,   MethodGetVertScrollRange,  MethodSetVertScrollRange,   MethodGetHorzScrollPos,
    MethodSetHorzScrollPos,   MethodGetHorzScrollRange,  MethodSetHorzScrollRange,   MethodIsButtonChecked,
    MethodCheckButton,        MethodSendCommand,         MethodModifyAnimationFlags, MethodBeginAnimation,
    MethodEndAnimation,       MethodIsDuringAnimation,   MethodSetAlphaImage,        MethodGetBlendDegree,
    MethodSetBlendDegree,     MethodSetBlendingEnvelope, MethodSetBezierCurve,       MethodBeginActivation,
    MethodFlushActivation,    MethodCancelActivation,    MethodIsActivation,         MethodAttachToneFilter,
};
// The two checks catch an entry that was added to only one table. They compare counts alone, so
// two handlers in the wrong order still compile, and scripts would then run the wrong method.
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == QVTSprite::kOwnMethodCount, "one handler per name");
// One is taken off for the closing nullptr, which is no method.
static_assert(sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1 == QVTSprite::kOwnMethodCount, "one name each");

// The factory that scripts reach through the class name registered below. The context is not
// needed to make a Sprite.
QVTObject* ConstructSprite(QVTContext*) { return new QVTSprite; }

}  // namespace

// Joins this code to the script machine: the names give each method its number, and the factory
// makes the objects. It has to run before a script names the class or one of its methods.
void RegisterSpriteClass() {
  RegisterMethodNames(kMethodSlotSprite, &g_SpriteMethodNameTable, kMethodNames);
  RegisterScriptClass(u"Sprite", ConstructSprite);
}

// Turns a method name into the number CallMemberFunction takes. The methods of QVTResource are
// searched first through the lambda, and the Sprite's own are numbered after them. The two
// functions must use the same kResourceMethodCount, or names would lead to the wrong handlers.
const char* QVTSprite::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupBaseFirst(g_SpriteMethodNameTable, kResourceMethodCount, index, name, kUnknownMethodText,
                         [&](int32_t* i) { return QVTResource::GetMemberFunctionIndex(ctx, i, name); });
}

// Runs the method with the number GetMemberFunctionIndex gave. If the base class had 10 methods,
// number 7 would go on to QVTResource and number 12 would be the Sprite's own entry 2,
// CreateSprite.
const char* QVTSprite::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  const ScriptMethodRoute route = RouteBaseFirst(index, kResourceMethodCount, kOwnMethodCount);
  if (route.kind == ScriptMethodRoute::kBase) return QVTResource::CallMemberFunction(ctx, route.index, arguments);
  if (route.kind == ScriptMethodRoute::kOwn) return kMethods[route.index](this, ctx, arguments);
  // Reached when the number belongs to neither range, so the handler table is never read past its
  // end.
  return kUnknownMethodText;
}
