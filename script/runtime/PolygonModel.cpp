/*
 * Gives scripts a polygon model whose geometry comes either from a model file or from an image
 * held by a Resource. Script calls enter through a method table; image builders first collect the
 * source image, frame and rectangle, let the engine build the geometry, and then record what was
 * used. Saving writes the file name or that recipe rather than the geometry, so an image model is
 * restored in two steps: Load brings back the numbers and the reference, and CommitAllReference
 * builds the shape again. Beside the engine's bones the model keeps a name-sorted index of joint
 * objects, which scripts look up and move. Joint positions reach the bones when the transform
 * method runs.
 */
#include "script/runtime/PolygonModel.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "media/OYRAnimation.h"
#include "script/machine/Context.h"
#include "script/machine/Hash.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/FileAccess.h"
#include "script/runtime/ModelJoint.h"
#include "script/runtime/Resource.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/Sprite.h"

// An entry of the bone index, kept sorted by name. The entry owns its joint, and ClearBoneIndex
// frees both together. The name is the search key, so changing it in place would break the sort
// order that both binary searches rely on.
struct QVTPolygonModel::BoneEntry {
  EWideString name;
  QVTModelJoint* joint;
};

namespace {

// Script-facing functions report failure by returning one of these texts; nullptr means success.
const char kLookupText[] = "定義されていない PolygonModel のメンバ関数を呼び出そうとしました。";
const char kCallText[] = "定義されていない PolygonModel のメンバ関数を呼び出そうとしています。";
const char kAssignText[] = "PolygonModel への定義されていない代入です。";
const char kOperatorText[] = "PolygonModel の定義されていない演算子です。";
const char kCompareText[] = "PolygonModel の定義されていない比較です。";
const char kElementText[] = "PolygonModel の定義されていない要素参照です。";
const char kNoImageText[] = "画像が指定されていません。";
const char kNoMemoryText[] = "メモリが不足しています。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

// The position of a name is its method index, so the order must match kMethods. The closing
// nullptr is not a method.
const char16_t* const kMethodNames[] = {
    u"LoadModel",          u"DeleteModel",   u"CreateImagePrimitive", u"CreateImagePolygon",
    u"AttachImagePolygon", u"TransformAccordingAsBone", u"FindBoneAs", nullptr,
};
// Stays null until RegisterPolygonModelClass has filled it; GetMemberFunctionIndex looks names up
// here.
QVTStrTagArray* g_PolygonModelMethodNameTable = nullptr;

QVTPolygonModel* Self(QVTObject* self) { return static_cast<QVTPolygonModel*>(self); }

// A string without a buffer becomes an empty view, so unnamed bones can be sorted and compared
// like others.
std::u16string_view View(const EWideString& text) {
  return text.GetBuffer() != nullptr ? std::u16string_view(text.GetBuffer(), text.GetLength()) : std::u16string_view();
}

// The type name must match exactly. A missing argument or a structure of another type gives
// nullptr, which the callers treat as "not given" and answer by keeping their defaults.
QVTStructure* StructureArgument(QVTElementArray* arguments, int32_t index, std::u16string_view typeName) {
  auto* structure = SafeCastToQVTStructure(GetResolvedArgument(arguments, index));
  if (structure == nullptr) return nullptr;
  const char16_t* name = structure->GetTypeName();
  return name != nullptr && typeName == name ? structure : nullptr;
}

// The image a Resource (or Sprite) shows: the frame of its animation, else a Sprite's own image.
ImageBuffer* ImageOf(QVTObject* object, int32_t frame) {
  QVTObject* resource = object != nullptr ? object->CastByTypeName(u"Resource") : nullptr;
  if (resource == nullptr) return nullptr;
  auto* holder = SafeCast<QVTResource>(resource);
  if (holder == nullptr) return nullptr;
  // The animation is tried first, so a Sprite that has one shows the requested frame; a Sprite's
  // own image ignores the frame number.
  if (auto* animation = SafeCast<OYRAnimation>(holder->GetEngineObject()))
    return animation->GetFrameImage(uint32_t(frame));
  auto* sprite = SafeCast<QVTSprite>(holder);
  return sprite != nullptr ? sprite->GetImage() : nullptr;
}

// The image source of the three builders: the Resource, its image, the frame and the rectangle.
struct ImageSource {
  QVTObject* resource = nullptr;
  ImageBuffer* image = nullptr;
  int32_t frame = 0;
  ImageRect rect = {0, 0, -1, -1};
};

// Script arguments are read from index 1: resource, frame, rectangle. The source is complete only
// when nullptr is returned; the builders return on an error before touching the model.
const char* ReadImageSource(QVTElementArray* arguments, ImageSource* source) {
  source->resource = GetResolvedArgument(arguments, 1);
  if (source->resource == nullptr || source->resource->CastByTypeName(u"Resource") == nullptr) return kNoImageText;
  if (const char* e = QVTContext::GetIntegerArgument(&source->frame, arguments, 2, 0)) return e;
  auto* holder = SafeCast<QVTResource>(source->resource->CastByTypeName(u"Resource"));
  // Without an animation there are no frames to choose from, so the number is set to 0 and the
  // recorded recipe does not carry a meaningless frame.
  if (holder == nullptr || SafeCast<OYRAnimation>(holder->GetEngineObject()) == nullptr) source->frame = 0;
  source->image = ImageOf(source->resource, source->frame);
  if (source->image == nullptr) return kNoImageText;
  // Right and bottom are inclusive: a 640 by 480 image gives {0, 0, 639, 479}. These values also
  // serve as defaults for members the script's Rect lacks.
  source->rect = {0, 0, source->image->nWidth - 1, source->image->nHeight - 1};
  if (QVTStructure* rect = StructureArgument(arguments, 3, u"Rect")) {
    source->rect.left = rect->GetIntegerMember(u"left", source->rect.left);
    source->rect.top = rect->GetIntegerMember(u"top", source->rect.top);
    source->rect.right = rect->GetIntegerMember(u"right", source->rect.right);
    source->rect.bottom = rect->GetIntegerMember(u"bottom", source->rect.bottom);
  }
  return nullptr;
}

// The sum is taken in double because adding two int32 edges could overflow. For edges 0 and 639
// the centre is 319.5.
void Centre(const ImageRect& r, float out[2]) {
  out[0] = float((double(r.left) + double(r.right)) * 0.5);
  out[1] = float((double(r.top) + double(r.bottom)) * 0.5);
}

// The caller fills out with defaults beforehand; without a Vector2D they stay, and a missing
// member keeps its own default.
void ReadVector2D(QVTElementArray* arguments, int32_t index, float out[2]) {
  if (QVTStructure* v = StructureArgument(arguments, index, u"Vector2D")) {
    out[0] = float(v->GetRealMember(u"x", out[0]));
    out[1] = float(v->GetRealMember(u"y", out[1]));
  }
}

// Records the recipe that Save writes and CommitAllReference replays. It must run after the
// engine's builder, which empties the model and would wipe the reference and kind set here. The
// kind is held twice, in the model and in its fields, and both are set together.
void StoreImageModel(QVTPolygonModel* model, const ImageSource& source, uint32_t kind, QVTContext* ctx) {
  model->SetImageKind(kind);
  model->ImageReference().SetTarget(source.resource, ctx);
  auto& f = model->Fields();
  f.kind = kind;
  f.frame = source.frame;
  f.rect = source.rect;
}

const char* MethodLoadModel(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  return PushIntegerResult(ctx, Self(self)->LoadModel(name.GetBuffer() != nullptr ? name.GetBuffer() : u"", ctx));
}

const char* MethodDeleteModel(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->DeleteContents();
  return PushIntegerResult(ctx, 0);
}

const char* MethodCreateImagePrimitive(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 6)) return e;
  ImageSource source;
  if (const char* e = ReadImageSource(arguments, &source)) return e;
  float hot[2], scale[2] = {1, 1};
  // The hot spot defaults to the centre of the rectangle; the optional vector then replaces one or
  // both coordinates.
  Centre(source.rect, hot);
  ReadVector2D(arguments, 4, hot);
  ReadVector2D(arguments, 5, scale);
  QVTPolygonModel* model = Self(self);
  model->CreateImagePrimitive(source.image, &source.rect, hot, scale);
  StoreImageModel(model, source, QVTPolygonModel::kKindImagePrimitive, ctx);
  // Hot spot and scale are stored in their final form, defaults included, so a later rebuild does
  // not need the script's arguments.
  std::memcpy(model->Fields().hotSpot, hot, sizeof hot);
  std::memcpy(model->Fields().scale, scale, sizeof scale);
  return PushIntegerResult(ctx, 0);
}

const char* MethodCreateImagePolygon(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 8)) return e;
  ImageSource source;
  if (const char* e = ReadImageSource(arguments, &source)) return e;
  float hot[2] = {0, 0};
  const ImageRect& r = source.rect;
  // A rectangle spanning the whole int32 range stands for an endless plane. Its computed centre
  // would be (-2147483648 + 2147483647) * 0.5 = -0.5, so the hot spot stays at 0, 0 instead.
  const bool endless = r.left == INT32_MIN && r.top == INT32_MIN && r.right == INT32_MAX && r.bottom == INT32_MAX;
  if (!endless) Centre(r, hot);
  ReadVector2D(arguments, 4, hot);
  SurfaceAttribute surface{};
  surface.nShadingFlags = 0x1400;
  surface.rgbColorMul = 0xFFFFFF;
  if (QVTStructure* s = StructureArgument(arguments, 5, u"SurfaceAttribute")) {
    // The 0x1400 bits are forced on whatever the script passes: 0x3 becomes 0x1403.
    surface.nShadingFlags = 0x1400 | uint32_t(s->GetIntegerMember(u"nShadingFlags", 0x1400));
    surface.rgbColorMul = uint32_t(s->GetIntegerMember(u"rgbColorMul", 0xFFFFFF));
    surface.rgbColorAdd = uint32_t(s->GetIntegerMember(u"rgbColorAdd", 0));
    surface.nAmbient = s->GetIntegerMember(u"nAmbient", 0);
    // The defaults 256 and 128 apply when a SurfaceAttribute is given but lacks the member.
    // Without the structure, the values from the initialisation above remain.
    surface.nDiffusion = s->GetIntegerMember(u"nDiffusion", 256);
    surface.nSpecular = s->GetIntegerMember(u"nSpecular", 128);
    surface.nTransparency = s->GetIntegerMember(u"nTransparency", 0);
    surface.nDeepness = s->GetIntegerMember(u"nDeepness", 0);
  }
  // Both texture slots refer to the same image; CommitAllReference fills the same two slots, so
  // keep the two places in step.
  surface.texture[0].image = source.image;
  surface.texture[4].image = source.image;
  double haze = 0.0;
  int32_t hazeColor = 0;
  if (const char* e = QVTContext::GetRealArgument(&haze, arguments, 6, 0.0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&hazeColor, arguments, 7, 0)) return e;
  const uint32_t color = uint32_t(hazeColor);
  QVTPolygonModel* model = Self(self);
  model->CreateImagePolygon(source.image, &source.rect, hot, &surface, float(haze), &color);
  StoreImageModel(model, source, QVTPolygonModel::kKindImagePolygon, ctx);
  std::memcpy(model->Fields().hotSpot, hot, sizeof hot);
  // The stored copy includes the image pointers. They are valid only in this run: Load clears them
  // and CommitAllReference sets them again.
  model->Fields().surface = surface;
  return PushIntegerResult(ctx, 0);
}

const char* MethodAttachImagePolygon(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 5)) return e;
  ImageSource source;
  if (const char* e = ReadImageSource(arguments, &source)) return e;
  float hot[2];
  Centre(source.rect, hot);
  ReadVector2D(arguments, 4, hot);
  QVTPolygonModel* model = Self(self);
  // The kind stays as it was, whatever the engine's exchange resets.
  const uint32_t kind = model->GetImageKind();
  const int32_t result = model->AttachImagePolygon(source.image, &source.rect, hot);
  // A failed exchange leaves the recorded recipe alone, and the script receives the engine's code.
  if (result == 0) {
    StoreImageModel(model, source, kind, ctx);
    std::memcpy(model->Fields().hotSpot, hot, sizeof hot);
  }
  return PushIntegerResult(ctx, result);
}

const char* MethodTransformAccordingAsBone(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->TransformAccordingAsBone();
  return PushIntegerResult(ctx, 0);
}

const char* MethodFindBoneAs(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  QVTModelJoint* joint = Self(self)->FindBoneJoint(name.GetBuffer() != nullptr ? name.GetBuffer() : u"");
  // The script gets a reference, not the joint itself, because the bone index owns the joint and
  // deletes it when the index is cleared.
  QVTObject* reference = ctx->NewReferenceTo(joint);
  if (reference == nullptr) return kNoMemoryText;
  return ctx->PushObject(reference);
}

const ScriptMethodHandler kMethods[] = {
    MethodLoadModel,          MethodDeleteModel,  MethodCreateImagePrimitive, MethodCreateImagePolygon,
    MethodAttachImagePolygon, MethodTransformAccordingAsBone, MethodFindBoneAs,
};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
// The name list has one extra element, its closing nullptr, hence the - 1. This checks the counts,
// not the order.
static_assert(kMethodCount == sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1, "one handler per name");

QVTObject* ConstructPolygonModel(QVTContext*) { return new QVTPolygonModel; }

// Writes the lowest byte first on any host: 300 (0x12C) becomes 2C 01 00 00. GetU32 is the exact
// inverse.
void PutU32(uint8_t* at, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The fixed part after the image reference: frame, rectangle, hot spot, scale, surface record.
constexpr uint32_t kFieldsSize = 4 + 16 + 8 + 8 + kSurfaceAttributeStoredSize;

}  // namespace

UVO_IMPLEMENT_CLASS2(QVTPolygonModel, QVTObject, E3DBonePolygonModel)

void RegisterPolygonModelClass() {
  RegisterMethodNames(kMethodSlotPolygonModel, &g_PolygonModelMethodNameTable, kMethodNames);
  RegisterScriptClass(u"PolygonModel", ConstructPolygonModel);
}

// The joints are freed here, while the base class and its bones still exist; base destructors run
// after this body.
QVTPolygonModel::~QVTPolygonModel() { ClearBoneIndex(); }

const char16_t* QVTPolygonModel::GetTypeName() const { return u"PolygonModel"; }

// The comparison is case-sensitive; any other spelling is left to the base class.
QVTObject* QVTPolygonModel::CastByTypeName(const char16_t* typeName) {
  if (typeName != nullptr && std::u16string_view(typeName) == u"PolygonModel") return this;
  return QVTObject::CastByTypeName(typeName);
}

// The duplicate is an empty model: file, image and bones are not carried over.
QVTObject* QVTPolygonModel::Duplicate() { return new QVTPolygonModel; }
const char* QVTPolygonModel::Move(QVTContext*, QVTObject*) { return kAssignText; }
const char* QVTPolygonModel::UnaryOperate(QVTContext*, int32_t) { return kOperatorText; }
const char* QVTPolygonModel::Operate(QVTContext*, int32_t, QVTObject*) { return kOperatorText; }
const char* QVTPolygonModel::Compare(QVTContext*, int32_t*, int32_t, QVTObject*) { return kCompareText; }
const char* QVTPolygonModel::GetElementIndex(int32_t*, QVTObject*) { return kElementText; }
QVTObject* QVTPolygonModel::GetElement(int32_t) { return nullptr; }
QVTObject* QVTPolygonModel::SetElement(int32_t, QVTObject*) { return nullptr; }

const char* QVTPolygonModel::GetMemberFunctionIndex(QVTContext*, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_PolygonModelMethodNameTable, index, name, kLookupText);
}

const char* QVTPolygonModel::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  // Refusing foreign indexes here keeps the table access below within kMethods.
  if (route.kind != ScriptMethodRoute::kOwn) return kCallText;
  return kMethods[route.index](this, ctx, arguments);
}

void QVTPolygonModel::LinkChildren() { image_.LinkChildren(); }

// Replays the recorded recipe once the image reference can be resolved. A model without an image
// kind, or whose resource or image is not available, is left as it is, and that counts as success.
const char* QVTPolygonModel::CommitAllReference(QVTContext* ctx) {
  if (const char* e = image_.CommitAllReference(ctx)) return e;
  QVTObject* resource = ResolveReference(&image_);
  if (imageKind_ == kKindNone || resource == nullptr || resource->CastByTypeName(u"Resource") == nullptr)
    return nullptr;
  ImageBuffer* image = ImageOf(resource, fields_.frame);
  if (image == nullptr) return nullptr;
  // The builders empty the model first, which resets the stored fields: they are put aside.
  const ImageModelFields kept = fields_;
  const uint32_t kind = imageKind_;
  if (kind == kKindImagePrimitive) {
    CreateImagePrimitive(image, &kept.rect, kept.hotSpot, kept.scale);
  } else {
    SurfaceAttribute surface = kept.surface;
    surface.texture[0].image = image;
    surface.texture[4].image = image;
    CreateImagePolygon(image, &kept.rect, kept.hotSpot, &surface, 0.0f, nullptr);
  }
  // Emptying the model dropped the reference too, so it is set again from the resource pointer
  // resolved above.
  image_.SetTarget(resource, ctx);
  fields_ = kept;
  fields_.surface.texture[0].image = image;
  fields_.surface.texture[4].image = image;
  // Any kind other than the primitive was built as a polygon, so it is recorded as one.
  imageKind_ = kind == kKindImagePrimitive ? kind : kKindImagePolygon;
  fields_.kind = imageKind_;
  return nullptr;
}

// Layout: u32 name length in UTF-16 units, the units, u32 kind, the image reference's own record,
// then the fixed block. A five-letter name puts 4 + 10 + 4 = 18 bytes before the reference. Load
// must read in the same order.
const char* QVTPolygonModel::Save(UVOFileObject* stream, QVTContext* ctx) {
  uint8_t head[4];
  const uint32_t n = fileName_.GetLength();
  PutU32(head, n);
  if (stream->Write(head, 4) != 4) return kSaveFailedText;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t unit[2] = {uint8_t(fileName_.GetBuffer()[i]), uint8_t(fileName_.GetBuffer()[i] >> 8)};
    if (stream->Write(unit, 2) != 2) return kSaveFailedText;
  }
  PutU32(head, imageKind_);
  if (stream->Write(head, 4) != 4) return kSaveFailedText;
  if (const char* e = image_.Save(stream, ctx)) return e;
  // Frame (4), rectangle (16), hot spot (8) and scale (8) fill the first 36 bytes, so the surface
  // record starts at offset 36. Load uses the same offsets.
  uint8_t bytes[kFieldsSize];
  PutU32(bytes, uint32_t(fields_.frame));
  PutU32(bytes + 4, uint32_t(fields_.rect.left));
  PutU32(bytes + 8, uint32_t(fields_.rect.top));
  PutU32(bytes + 12, uint32_t(fields_.rect.right));
  PutU32(bytes + 16, uint32_t(fields_.rect.bottom));
  // The float's bits are stored unchanged, so no rounding occurs: 1.0 is 0x3F800000, written as 00
  // 00 80 3F.
  PutU32(bytes + 20, std::bit_cast<uint32_t>(fields_.hotSpot[0]));
  PutU32(bytes + 24, std::bit_cast<uint32_t>(fields_.hotSpot[1]));
  PutU32(bytes + 28, std::bit_cast<uint32_t>(fields_.scale[0]));
  PutU32(bytes + 32, std::bit_cast<uint32_t>(fields_.scale[1]));
  // The image links are written as 0: the rebuild puts the image back.
  EncodeSurfaceAttribute(fields_.surface, bytes + 36);
  return stream->Write(bytes, kFieldsSize) == kFieldsSize ? nullptr : kSaveFailedText;
}

const char* QVTPolygonModel::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint8_t head[4];
  if (stream->Read(head, 4) != 4) return kLoadFailedText;
  const uint32_t n = GetU32(head);
  // The length comes from the stream, so it is bounded before it sizes the string.
  if (n > kMaxNameLength) return kLoadFailedText;
  std::u16string name(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t unit[2];
    if (stream->Read(unit, 2) != 2) return kLoadFailedText;
    name[i] = char16_t(unit[0] | unit[1] << 8);
  }
  fileName_ = EWideString();
  // The model is read before the kind and fields are restored, so that loading cannot disturb
  // them. If the file cannot be read, the name stays empty and the rest of the record is still
  // loaded.
  if (n > 0) LoadModel(name.c_str(), ctx);
  if (stream->Read(head, 4) != 4) return kLoadFailedText;
  const uint32_t kind = GetU32(head);
  if (const char* e = image_.Load(stream, ctx)) return e;
  uint8_t bytes[kFieldsSize];
  if (stream->Read(bytes, kFieldsSize) != kFieldsSize) return kLoadFailedText;
  imageKind_ = kind;
  fields_.kind = kind;
  fields_.frame = int32_t(GetU32(bytes));
  fields_.rect = {int32_t(GetU32(bytes + 4)), int32_t(GetU32(bytes + 8)), int32_t(GetU32(bytes + 12)),
                  int32_t(GetU32(bytes + 16))};
  fields_.hotSpot[0] = std::bit_cast<float>(GetU32(bytes + 20));
  fields_.hotSpot[1] = std::bit_cast<float>(GetU32(bytes + 24));
  fields_.scale[0] = std::bit_cast<float>(GetU32(bytes + 28));
  fields_.scale[1] = std::bit_cast<float>(GetU32(bytes + 32));
  DecodeSurfaceAttribute(bytes + 36, &fields_.surface);
  // A pointer means nothing across a save; the slots stay null until CommitAllReference finds the
  // image again.
  for (SurfaceTextureReference& t : fields_.surface.texture) t.image = nullptr;
  return nullptr;
}

int32_t QVTPolygonModel::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  // A file name takes precedence; the image is described only for a model without one. An empty
  // model writes nothing.
  if (fileName_.GetLength() > 0) {
    EString ansi(fileName_.GetBuffer(), int32_t(fileName_.GetLength()));
    const char lead[] = "モデルファイル \"";
    out->Write(lead, uint32_t(std::strlen(lead)));
    if (ansi.GetBuffer() != nullptr) out->Write(ansi.GetBuffer(), uint32_t(ansi.GetLength()));
    out->Write("\"", 1);
  } else if (ResolveReference(&image_) != nullptr) {
    const char lead[] = "画像モデル : ";
    out->Write(lead, uint32_t(std::strlen(lead)));
    image_.DumpObject(out, indent, ctx);
  }
  return 0;
}

EErrorCode QVTPolygonModel::ReadModelFile(UVOFileObject* file) {
  const EErrorCode result = E3DBonePolygonModel::ReadModelFile(file);
  // Reading creates new bones, so the joints must be made anew to point at them.
  if (result == 0) RebuildBoneIndex();
  return result;
}

void QVTPolygonModel::DeleteContents() {
  // The joints stand for bones the base is about to free: they go first.
  ClearBoneIndex();
  E3DBonePolygonModel::DeleteContents();
  imageKind_ = kKindNone;
  fileName_ = EWideString();
  image_.SetTarget(nullptr, nullptr);
}

// Returns nullptr for a null or empty name. With a context the file is sought through the script
// environment, otherwise opened directly. The caller owns the result and deletes it.
UVOFileObject* QVTPolygonModel::OpenReadFile(const char16_t* name, QVTContext* ctx) {
  if (name == nullptr || name[0] == 0) return nullptr;
  const uint32_t mode = UVOFileObject::modeRead | 0x10;
  return ctx != nullptr ? OpenEnvironmentFile(ctx, name, mode) : OpenPlainFile(name, mode);
}

int32_t QVTPolygonModel::LoadModel(const char16_t* name, QVTContext* ctx) {
  UVOFileObject* file = OpenReadFile(name, ctx);
  if (file == nullptr) return 1;
  const EErrorCode result = ReadModelFile(file);
  delete file;
  // The name is set after the read because DeleteContents clears it, and only on success, so Save
  // does not record a file that failed to load.
  if (result == 0) fileName_ = EWideString(name);
  // A reader's code that is no small number (a message text) is reported as a general failure.
  if (result == 0) return 0;
  // Codes 1 to 255 pass through unchanged; a negative code or one such as 70000 becomes
  // ErrGeneral. The result is 1 as well when the file could not be opened.
  return result > 0 && result < 256 ? int32_t(result) : int32_t(ErrGeneral);
}

void QVTPolygonModel::ClearBoneIndex() {
  // Testing before decrementing lets the unsigned counter end at 0: size 3 visits 2, 1, 0, and an
  // empty index visits nothing.
  for (uint32_t i = boneIndex_.GetSize(); i-- > 0;) {
    auto* entry = static_cast<BoneEntry*>(boneIndex_.GetAt(i));
    delete entry->joint;
    delete entry;
  }
  // Emptying the array drops the freed pointers, so a second call, such as the destructor's after
  // DeleteContents, deletes nothing twice.
  boneIndex_.RemoveAll();
}

// Walks the tree parent first, making one joint per bone. The joint keeps a link to the engine's
// bone, so it must not outlive it.
void QVTPolygonModel::AddBones(E3DBonePolygonModel::E3DBoneJoint* bone) {
  auto* joint = new QVTModelJoint;
  if (joint != nullptr) {
    joint->SetBoneLink(bone);
    auto* entry = new BoneEntry{bone->name, joint};
    // Upper bound: a name equal to an earlier one goes after it.
    const std::u16string_view key = View(entry->name);
    // Inserting "arm" into {"arm", "hand"}: mid 1 gives high = 1, mid 0 gives low = 1, so the new
    // entry lands at 1, behind the older "arm".
    uint32_t low = 0, high = boneIndex_.GetSize();
    while (low < high) {
      const uint32_t mid = (low + high) / 2;
      if (key < View(static_cast<BoneEntry*>(boneIndex_.GetAt(mid))->name)) high = mid;
      else low = mid + 1;
    }
    // If the array cannot grow, this bone is just not findable by name; its children are still
    // added below.
    if (!boneIndex_.InsertAt(low, entry)) {
      delete joint;
      delete entry;
    }
  }
  // A child that is not a bone joint is skipped together with everything beneath it.
  for (uint32_t i = 0; i < bone->GetChildCount(); ++i)
    if (auto* child = SafeCast<E3DBonePolygonModel::E3DBoneJoint>(bone->GetChild(i))) AddBones(child);
}

void QVTPolygonModel::RebuildBoneIndex() {
  ClearBoneIndex();
  for (uint32_t i = 0; i < GetRootBoneCount(); ++i) AddBones(GetRootBone(i));
}

// Compares whole names, case included, in the order AddBones sorted them; a null name is searched
// as an empty one. Among equal names the first one probed wins: with three equal entries that is
// index 1.
QVTModelJoint* QVTPolygonModel::FindBoneJoint(const char16_t* name) const {
  const std::u16string_view key(name != nullptr ? name : u"");
  // Signed bounds are needed because high becomes -1 for an empty index or a key before the first
  // entry; an unsigned value would wrap and keep the loop running.
  int64_t low = 0, high = int64_t(boneIndex_.GetSize()) - 1;
  while (low <= high) {
    const int64_t mid = (low + high) / 2;
    auto* entry = static_cast<BoneEntry*>(boneIndex_.GetAt(uint32_t(mid)));
    const int order = key.compare(View(entry->name));
    if (order == 0) return entry->joint;
    if (order < 0) high = mid - 1;
    else low = mid + 1;
  }
  return nullptr;
}

// Copies the joints' script positions into their bones, then transforms the model once. Moving a
// joint therefore shows no effect on the bones until this is called, and the single transform must
// come after all positions are set.
void QVTPolygonModel::TransformAccordingAsBone() {
  for (uint32_t i = 0; i < boneIndex_.GetSize(); ++i) {
    QVTModelJoint* joint = static_cast<BoneEntry*>(boneIndex_.GetAt(i))->joint;
    if (joint == nullptr || joint->GetBoneLink() == nullptr) continue;
    double x, y, z;
    joint->GetScriptPosition(&x, &y, &z);
    joint->GetBoneLink()->localPosition.Set(x, y, z);
  }
  TransformByBones();
}
