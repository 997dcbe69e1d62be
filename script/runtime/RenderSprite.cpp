/*
 * Gives scripts the "RenderSprite" class, a sprite that renders 3D model joints and is shown as a
 * child of a Sprite. Script calls arrive by method index, are unpacked by the Method functions and
 * end in QVTRenderSprite members. Initialize comes first: adding models, setting the depth range
 * and rendering return 1 while there is no render context. Ticks then move the camera along a
 * curve with two keys and rebuild the record list from the root joint. saved_ shadows the settings
 * for Save; Load fills it, and CommitAllReference turns it back into a working view.
 */
#include "script/runtime/RenderSprite.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "media/LittleEndian.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "script/machine/Array.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/SpaceRecords.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/ModelJoint.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/Sprite.h"

namespace {

const char kLookupText[] = QVT_UNDEFINED_MEMBER_TEXT("RenderSprite");
const char kCallText[] = "RenderSprite の定義されていないメンバ関数を呼び出そうとしました。";
const char kAssignText[] = "RenderSprite への定義されていない代入操作です。";
const char kOperatorText[] = "RenderSprite への定義されていない演算子です。";
const char kCompareText[] = "RenderSprite の定義されていない比較です。";
const char kRectText[] = "引数が Rect 型ではありません。";
const char kVector1Text[] = "1 番目の引数に Vector 構造体が指定されていません。";
const char kVector2Text[] = "2 番目の引数に Vector 構造体が指定されていません。";
const char kArrayText[] = "1 番目の引数に Array 型が指定されていません。";
const char kJointText[] = "1 番目の引数にジョイントオブジェクトが指定されていません。";
const char kNoMemoryText[] = "メモリが不足しています。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";

// The position in this list is the method index, so a name and its handler in kMethods must stand
// at the same place: SetZClipRange is index 8 in both. The closing nullptr marks the end and has
// no handler.
const char16_t* const kMethodNames[] = {
    u"Initialize",       u"Release",         u"SetViewPoint",     u"SetEndOfViewCurve", u"SetViewOnCurve",
    u"BeginViewAnimation", u"FlushViewAnimation", u"IsViewAnimation", u"SetZClipRange",  u"SetLightEntries",
    u"GetSortingFlags",  u"SetSortingFlags", u"AddModel",         u"PrepareRendering", u"FlushAllPolygon",
    u"AttachRootJoint",  u"UpdateRendering", nullptr,
};
QVTStrTagArray* g_RenderSpriteMethodNameTable = nullptr;

constexpr int32_t kDefaultHeapSize = 1048576;
constexpr int32_t kDefaultCapacity = 32768;
// 2 to the power 32, a value a float holds exactly. Initialize records it as the far depth, to be
// used at a later commit if the script sets no range of its own.
constexpr float kInitialFarDepth = 4294967296.0f;

QVTRenderSprite* Self(QVTObject* self) { return static_cast<QVTRenderSprite*>(self); }

// The argument when it is a structure of exactly that type name.
QVTStructure* StructureArgument(QVTElementArray* arguments, int32_t index, std::u16string_view typeName) {
  auto* structure = SafeCastToQVTStructure(GetResolvedArgument(arguments, index));
  if (structure == nullptr) return nullptr;
  // The null test must come before the comparison, because building a string view from a null
  // pointer is undefined. The view compares the characters, so the two names need not be the same
  // pointer.
  const char16_t* name = structure->GetTypeName();
  return name != nullptr && typeName == name ? structure : nullptr;
}

bool IsStructureOf(QVTObject* object, std::u16string_view typeName) {
  auto* structure = object != nullptr ? SafeCastToQVTStructure(object) : nullptr;
  const char16_t* name = structure != nullptr ? structure->GetTypeName() : nullptr;
  return name != nullptr && typeName == name;
}

// A missing member takes the fallback: the view methods pass 0, the light method passes 1. Script
// reals are doubles and are narrowed to float here.
E3DVector ReadVector(QVTStructure* vector, double fallback) {
  E3DVector v;
  v.x = float(vector->GetRealMember(u"x", fallback));
  v.y = float(vector->GetRealMember(u"y", fallback));
  v.z = float(vector->GetRealMember(u"z", fallback));
  return v;
}

// The head must end with an opening parenthesis; the address in hex and the closing one are added
// here. For an object at 0x1A2B the line ends in "(1A2B)". A text longer than the buffer is cut,
// not overrun. Callers pass the QVTObject base pointer, because with several bases the address
// depends on which one is taken.
void ReportFault(const char* head, const void* self) {
  char text[160];
  std::snprintf(text, sizeof text, "%s%llX)\n", head,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(self)));
  platform::OutputDebugString(text);
}

// ---- the methods ----

const char* MethodInitialize(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  // Argument 0 is the object itself, so script arguments start at index 1 and the counts checked
  // here are one higher than what the script writes. A returned text is an error for the machine,
  // while a result code goes back to the script through PushIntegerResult.
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 7)) return e;
  QVTObject* first = GetResolvedArgument(arguments, 1);
  QVTObject* cast = first != nullptr ? first->CastByTypeName(u"Sprite") : nullptr;
  auto* sprite = cast != nullptr ? SafeCast<QVTSprite>(cast) : nullptr;
  // A missing or unsuitable sprite is answered with code 3, the same code Initialize gives for a
  // null sprite, and does not raise a script error.
  if (sprite == nullptr) return PushIntegerResult(ctx, 3);
  int32_t priority = 0, heapSize = kDefaultHeapSize, capacity = kDefaultCapacity, threads = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&priority, arguments, 2, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&heapSize, arguments, 3, kDefaultHeapSize)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&capacity, arguments, 4, kDefaultCapacity)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&threads, arguments, 5, 0)) return e;
  ImageRect clip{0, 0, -1, -1};
  bool hasClip = false;
  // An omitted clip is allowed and leaves hasClip false, so Initialize gets a null pointer. Once
  // an argument is present it has to be a Rect; members it lacks count as 0.
  if (GetResolvedArgument(arguments, 6) != nullptr) {
    QVTStructure* rect = StructureArgument(arguments, 6, u"Rect");
    if (rect == nullptr) return kRectText;
    clip = {rect->GetIntegerMember(u"left", 0), rect->GetIntegerMember(u"top", 0),
            rect->GetIntegerMember(u"right", 0), rect->GetIntegerMember(u"bottom", 0)};
    hasClip = true;
  }
  return PushIntegerResult(
      ctx, Self(self)->Initialize(sprite, priority, heapSize, capacity, threads, hasClip ? &clip : nullptr));
}

const char* MethodRelease(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->Release());
}

// The two Vector arguments and the roll.
const char* ReadView(QVTElementArray* arguments, E3DVector* target, E3DVector* eye, double* roll) {
  QVTStructure* t = StructureArgument(arguments, 1, u"Vector");
  if (t == nullptr) return kVector1Text;
  QVTStructure* e = StructureArgument(arguments, 2, u"Vector");
  if (e == nullptr) return kVector2Text;
  *target = ReadVector(t, 0.0);
  *eye = ReadVector(e, 0.0);
  // The roll is read last, so target and eye are already written if this returns an error. The
  // callers leave at once in that case and change nothing in the object.
  return QVTContext::GetRealArgument(roll, arguments, 3, 0.0);
}

const char* MethodSetViewPoint(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 4, 0)) return e;
  E3DVector target, eye;
  double roll = 0;
  if (const char* e = ReadView(arguments, &target, &eye, &roll)) return e;
  Self(self)->SetViewPoint(target, eye, roll);
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetEndOfViewCurve(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 4, 5)) return e;
  E3DVector target, eye;
  double roll = 0;
  if (const char* e = ReadView(arguments, &target, &eye, &roll)) return e;
  int32_t flags = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&flags, arguments, 4, 0)) return e;
  Self(self)->SetEndOfViewCurve(target, eye, roll, uint32_t(flags));
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetViewOnCurve(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  double t = 0;
  if (const char* e = QVTContext::GetRealArgument(&t, arguments, 1, 0.0)) return e;
  Self(self)->SetViewOnCurve(t);
  return PushIntegerResult(ctx, 0);
}

const char* MethodBeginViewAnimation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t duration = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&duration, arguments, 1, 0)) return e;
  // The start time is taken from the same clock that Tick reads, which is what makes the later
  // difference between the two a valid elapsed time.
  Self(self)->BeginViewAnimation(duration, platform::GetTickCount());
  return PushIntegerResult(ctx, 0);
}

const char* MethodFlushViewAnimation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->FlushViewAnimation();
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsViewAnimation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsViewAnimation());
}

const char* MethodSetZClipRange(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  double nearDepth = 1.0, farDepth = 1000000000.0;
  if (const char* e = QVTContext::GetRealArgument(&nearDepth, arguments, 1, 1.0)) return e;
  if (const char* e = QVTContext::GetRealArgument(&farDepth, arguments, 2, 1000000000.0)) return e;
  return PushIntegerResult(ctx, Self(self)->SetZClipRange(float(nearDepth), float(farDepth)));
}

const char* MethodSetLightEntries(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTObject* argument = GetResolvedArgument(arguments, 1);
  if (argument == nullptr || argument->header.type != qvtObjectArray) return kArrayText;
  auto* array = static_cast<QVTArray*>(argument);
  std::vector<LightEntry> lights;
  const uint32_t n = array->elements.GetSize();
  lights.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    QVTObject* element = ResolveReference(array->elements.GetAt(i));
    // Unsuitable elements are skipped instead of failing the call, here and where vecLight is no
    // structure. An array of three with one bad element therefore sets two lights.
    if (!IsStructureOf(element, u"LightEntry")) continue;
    auto* entry = static_cast<QVTStructure*>(SafeCastToQVTStructure(element));
    // 8 is the length of the name "vecLight". The member is looked up as an object, not as a
    // number, because it is a structure inside the structure.
    const int32_t at = entry->FindMember(u"vecLight", 8);
    QVTObject* member = at >= 0 ? ResolveReference(entry->GetElement(at)) : nullptr;
    auto* vector = member != nullptr ? SafeCastToQVTStructure(member) : nullptr;
    if (vector == nullptr) continue;
    LightEntry light{};
    light.nLightType = uint32_t(entry->GetIntegerMember(u"nLightType", 0));
    light.rgbColor = uint32_t(entry->GetIntegerMember(u"rgbColor", 0xFFFFFF));
    light.rBrightness = float(entry->GetRealMember(u"rBrightness", 1.0));
    light.vecLight = ReadVector(vector, 1.0);
    lights.push_back(light);
  }
  return PushIntegerResult(ctx, Self(self)->SetLights(lights.data(), uint32_t(lights.size())));
}

const char* MethodGetSortingFlags(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, int32_t(Self(self)->sortingFlags));
}

const char* MethodSetSortingFlags(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t flags = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&flags, arguments, 1, 0)) return e;
  Self(self)->sortingFlags = uint32_t(flags);
  return PushIntegerResult(ctx, 0);
}

const char* MethodAddModel(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 4)) return e;
  QVTObject* first = GetResolvedArgument(arguments, 1);
  auto* joint = first != nullptr ? static_cast<E3DModelJoint*>(first->DynamicCast(E3DModelJoint::kClassName)) : nullptr;
  if (joint == nullptr) return kJointText;
  uint32_t colors[2] = {0xFFFFFF, 0xFFFFFF};
  // Without an E3DColor structure the colors stay optional: AddModelGuarded gets a null pointer,
  // not the two white defaults. The defaults stand in for members missing from a structure that
  // was given.
  QVTStructure* color = StructureArgument(arguments, 2, u"E3DColor");
  if (color != nullptr) {
    colors[0] = uint32_t(color->GetIntegerMember(u"rgbMul", 0xFFFFFF));
    colors[1] = uint32_t(color->GetIntegerMember(u"rgbAdd", 0xFFFFFF));
  }
  int32_t transparency = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&transparency, arguments, 3, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->AddModelGuarded(joint, color != nullptr ? colors : nullptr, transparency));
}

const char* MethodPrepareRendering(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  // The script's PrepareRendering sorts the records collected by AddModel. The C++
  // PrepareRendering is a different step, which Initialize and CommitAllReference use to set up
  // the rendering.
  return PushIntegerResult(ctx, Self(self)->SortGuarded());
}

const char* MethodFlushAllPolygon(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->ClearGuarded());
}

const char* MethodAttachRootJoint(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTObject* first = GetResolvedArgument(arguments, 1);
  // No argument, or an object that is not a ModelJoint, clears the root joint and raises no error.
  Self(self)->AttachRootJoint(first != nullptr ? SafeCast<QVTModelJoint>(first) : nullptr);
  return PushIntegerResult(ctx, 0);
}

const char* MethodUpdateRendering(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  // The optional keeps the lock until the function returns, so it covers the whole update. With no
  // bound sprite there is nothing to lock and the update runs without one.
  std::optional<DirectSpriteLock> lock;
  if (QVTSprite* sprite = Self(self)->GetBoundSprite()) lock.emplace(sprite);
  return PushIntegerResult(ctx, Self(self)->UpdateRendering());
}

const ScriptMethodHandler kMethods[] = {
    MethodInitialize,       MethodRelease,          MethodSetViewPoint,      MethodSetEndOfViewCurve,
    MethodSetViewOnCurve,   MethodBeginViewAnimation, MethodFlushViewAnimation, MethodIsViewAnimation,
    MethodSetZClipRange,    MethodSetLightEntries,  MethodGetSortingFlags,   MethodSetSortingFlags,
    MethodAddModel,         MethodPrepareRendering, MethodFlushAllPolygon,   MethodAttachRootJoint,
    MethodUpdateRendering,
};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
// This catches a name added without a handler or the reverse, but not two entries in a different
// order; the order has to be kept by hand.
static_assert(kMethodCount == sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1, "one handler per name");

QVTObject* ConstructRenderSprite(QVTContext*) { return new QVTRenderSprite; }

// ---- the stored block ----

void PutU32(uint8_t* at, uint32_t v) { StoreLE32(at, v); }
uint32_t GetU32(const uint8_t* at) { return LoadLE32(at); }
// Floats and doubles are stored as their bit patterns, so a value comes back bit for bit. 1.0f is
// 0x3F800000 and is written as the bytes 00 00 80 3F.
void PutF32(uint8_t* at, float v) { PutU32(at, std::bit_cast<uint32_t>(v)); }
float GetF32(const uint8_t* at) { return std::bit_cast<float>(GetU32(at)); }
void PutF64(uint8_t* at, double v) { StoreLE64(at, std::bit_cast<uint64_t>(v)); }
double GetF64(const uint8_t* at) { return std::bit_cast<double>(LoadLE64(at)); }
void PutVector(uint8_t* at, const E3DVector& v) {
  PutF32(at, v.x);
  PutF32(at + 4, v.y);
  PutF32(at + 8, v.z);
}
E3DVector GetVector(const uint8_t* at) {
  E3DVector v;
  v.x = GetF32(at);
  v.y = GetF32(at + 4);
  v.z = GetF32(at + 8);
  return v;
}

// The offsets are the save format and must match DecodeState exactly. A vector takes 12 bytes and
// a roll 8, so the eye keys at 64 and 76 end at 88, the rolls fill 88 to 103, and the last word at
// 116 ends the block at 120 bytes. New fields belong after that, since Load accepts a shorter
// block but reads the offsets unchanged.
void EncodeState(const QVTRenderSprite::SavedState& s, uint8_t* b) {
  PutU32(b + 0, uint32_t(s.priority));
  PutU32(b + 4, uint32_t(s.heapSize));
  PutU32(b + 8, uint32_t(s.capacity));
  PutU32(b + 12, uint32_t(s.threadCount));
  PutU32(b + 16, uint32_t(s.clip.left));
  PutU32(b + 20, uint32_t(s.clip.top));
  PutU32(b + 24, uint32_t(s.clip.right));
  PutU32(b + 28, uint32_t(s.clip.bottom));
  PutF32(b + 32, s.nearDepth);
  PutF32(b + 36, s.farDepth);
  PutVector(b + 40, s.target[0]);
  PutVector(b + 52, s.target[1]);
  PutVector(b + 64, s.eye[0]);
  PutVector(b + 76, s.eye[1]);
  PutF64(b + 88, s.roll[0]);
  PutF64(b + 96, s.roll[1]);
  PutU32(b + 104, s.sortingFlags);
  PutU32(b + 108, s.curveFlags);
  PutU32(b + 112, uint32_t(s.duration));
  PutU32(b + 116, s.elapsed);
}

// Signed fields go through uint32_t and back: a clip edge of -1 is stored as FF FF FF FF and is -1
// again after the cast.
void DecodeState(const uint8_t* b, QVTRenderSprite::SavedState* s) {
  s->priority = int32_t(GetU32(b + 0));
  s->heapSize = int32_t(GetU32(b + 4));
  s->capacity = int32_t(GetU32(b + 8));
  s->threadCount = int32_t(GetU32(b + 12));
  s->clip = {int32_t(GetU32(b + 16)), int32_t(GetU32(b + 20)), int32_t(GetU32(b + 24)), int32_t(GetU32(b + 28))};
  s->nearDepth = GetF32(b + 32);
  s->farDepth = GetF32(b + 36);
  s->target[0] = GetVector(b + 40);
  s->target[1] = GetVector(b + 52);
  s->eye[0] = GetVector(b + 64);
  s->eye[1] = GetVector(b + 76);
  s->roll[0] = GetF64(b + 88);
  s->roll[1] = GetF64(b + 96);
  s->sortingFlags = GetU32(b + 104);
  s->curveFlags = GetU32(b + 108);
  s->duration = int32_t(GetU32(b + 112));
  s->elapsed = GetU32(b + 116);
}

// One light is 32 bytes: four words, the vector from 16 to 27, and a last word at 28. The two
// unused words are carried along so that a record is written back as it was read.
void EncodeLight(const LightEntry& l, uint8_t* b) {
  PutU32(b, l.nLightType);
  PutU32(b + 4, l.rgbColor);
  PutF32(b + 8, l.rBrightness);
  PutU32(b + 12, l.unused1);
  PutVector(b + 16, l.vecLight);
  PutU32(b + 28, l.unused2);
}
void DecodeLight(const uint8_t* b, LightEntry* l) {
  l->nLightType = GetU32(b);
  l->rgbColor = GetU32(b + 4);
  l->rBrightness = GetF32(b + 8);
  l->unused1 = GetU32(b + 12);
  l->vecLight = GetVector(b + 16);
  l->unused2 = GetU32(b + 28);
}

}  // namespace

UVO_IMPLEMENT_CLASS2(QVTRenderSprite, QVTObject, E3DRenderSprite)

void RegisterRenderSpriteClass() {
  // Registration supplies the name table that GetMemberFunctionIndex searches; until then its
  // pointer is null, so this must run before scripts look up methods of the class.
  RegisterMethodNames(kMethodSlotRenderSprite, &g_RenderSpriteMethodNameTable, kMethodNames);
  RegisterScriptClass(u"RenderSprite", ConstructRenderSprite);
}

QVTRenderSprite::QVTRenderSprite() = default;

// The sprite server refers to this object by pointer, so the object has to leave the server's list
// before its memory goes.
QVTRenderSprite::~QVTRenderSprite() {
  if (GetOwner() != nullptr) GetOwner()->RemoveSprite(this);
}

const char16_t* QVTRenderSprite::GetTypeName() const { return u"RenderSprite"; }

QVTObject* QVTRenderSprite::CastByTypeName(const char16_t* typeName) {
  if (typeName != nullptr && std::u16string_view(typeName) == u"QVTRenderSprite") return this;
  if (QVTObject* cast = QVTObject::CastByTypeName(typeName)) return cast;
  return nullptr;
}

// The duplicate is a new, uninitialized object: no sprite, view, lights or root joint are carried
// over.
QVTObject* QVTRenderSprite::Duplicate() { return new QVTRenderSprite; }

const char* QVTRenderSprite::Move(QVTContext*, QVTObject*) { return kAssignText; }
const char* QVTRenderSprite::UnaryOperate(QVTContext*, int32_t) { return kOperatorText; }
const char* QVTRenderSprite::Operate(QVTContext*, int32_t, QVTObject*) { return kOperatorText; }
const char* QVTRenderSprite::Compare(QVTContext*, int32_t*, int32_t, QVTObject*) { return kCompareText; }

const char* QVTRenderSprite::GetMemberFunctionIndex(QVTContext*, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_RenderSpriteMethodNameTable, index, name, kLookupText);
}

const char* QVTRenderSprite::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  // Just indexes that route to this class's own methods reach the table; others end in the error
  // text and never index kMethods.
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kCallText;
  return kMethods[route.index](this, ctx, arguments);
}

void QVTRenderSprite::LinkChildren() { refSprite_.LinkChildren(); }

// The object has two links to its sprite: this script reference, which is saved and loaded, and
// the sprite server's owner pointer, which places it among the drawn children. The reference may
// lead nowhere or to another class, so callers must expect null.
QVTSprite* QVTRenderSprite::GetBoundSprite() {
  QVTObject* target = ResolveReference(&refSprite_);
  return target != nullptr ? SafeCast<QVTSprite>(target) : nullptr;
}

QVTModelJoint* QVTRenderSprite::GetRootJoint() {
  QVTObject* target = ResolveReference(&refRoot_);
  return target != nullptr ? SafeCast<QVTModelJoint>(target) : nullptr;
}

// The owner is a plain ESpriteServer and may not be a script Sprite, so the lock is taken when the
// cast succeeds. It is held over both hiding and removing, and with no owner the call does
// nothing, so it can be repeated.
void QVTRenderSprite::DetachFromParent() {
  ESpriteServer* owner = GetOwner();
  if (owner == nullptr) return;
  auto* parent = static_cast<QVTSprite*>(owner->DynamicCast(QVTSprite::kClassName));
  std::optional<DirectSpriteLock> lock;
  if (parent != nullptr) lock.emplace(parent);
  Show(false);
  owner->RemoveSprite(this);
}

// Handles a repeated Initialize as well as a first one. With the same parent, the child stays in
// the list and at most its priority changes. With another parent, it leaves the old one before it
// is added to the new one, so that it is not listed by both.
void QVTRenderSprite::AttachTo(QVTSprite* sprite, int32_t priority) {
  if (GetOwner() == sprite) {
    if (GetPriority() != priority) SetPriority(priority);
    return;
  }
  if (GetOwner() != nullptr) GetOwner()->RemoveSprite(this);
  sprite->AddSprite(priority, this);
  Show(true);
}

void QVTRenderSprite::DetachAllReference(QVTContext* ctx) {
  DetachFromParent();
  refSprite_.DetachAllReference(ctx);
  refRoot_.DetachAllReference(ctx);
}

// The sprite is left first, so that it no longer shows this object while the lights, the
// references and the rendering are taken down. saved_ and the view curve are not reset here.
int32_t QVTRenderSprite::Release() {
  DetachFromParent();
  refSprite_.SetTarget(nullptr, nullptr);
  lights_.clear();
  refRoot_.SetTarget(nullptr, nullptr);
  // The qualified name calls the base class's Release directly; an unqualified call would come
  // back to this method.
  return E3DRenderPolygon::Release();
}

int32_t QVTRenderSprite::Initialize(QVTSprite* sprite, int32_t priority, int32_t heapSize, int32_t capacity,
                                    int32_t threadCount, const ImageRect* clip) {
  if (sprite == nullptr) return 3;
  DirectSpriteLock lock(sprite);
  const float* screen = sprite->GetScreenPosition();
  const RenderProjection3D projection{screen[0], screen[1], screen[2]};
  const int32_t result = PrepareRendering(sprite->GetImage(), clip, sprite->GetZBuffer()->GetImage(), &projection,
                                          uint32_t(heapSize), uint32_t(capacity), uint32_t(threadCount));
  // A failure leaves here before the object is attached or saved_ is touched, so the previous
  // parent, reference and saved parameters stay in place.
  if (result != 0) return result;
  AttachTo(sprite, priority);
  refSprite_.SetTarget(sprite, nullptr);
  saved_.priority = priority;
  saved_.heapSize = heapSize;
  saved_.capacity = capacity;
  saved_.threadCount = threadCount;
  saved_.clip = clip != nullptr ? *clip : kEmptySpriteRect;
  // A new Initialize puts the recorded range back to its start values, so a script that wants its
  // own range calls SetZClipRange afterwards.
  saved_.nearDepth = 1.0f;
  saved_.farDepth = kInitialFarDepth;
  return 0;
}

// Puts both ends of the curve and the camera on one view. saved_ has to follow each curve_.SetKey,
// because Save takes the keys from saved_ and does not read them back from the curve. The matrix
// is built last, from the finished target, eye and roll.
void QVTRenderSprite::SetBothKeys(const E3DVector& target, const E3DVector& eye, double roll) {
  for (uint32_t key = 0; key < 2; ++key) {
    curve_.SetKey(key, target, eye, roll);
    saved_.target[key] = target;
    saved_.eye[key] = eye;
    saved_.roll[key] = roll;
  }
  E3DViewPointJoint& camera = Camera();
  camera.SetTarget(target);
  camera.SetViewPoint(eye);
  camera.SetRollAngle(roll);
  camera.BuildViewMatrix();
}

void QVTRenderSprite::SetViewPoint(const E3DVector& target, const E3DVector& eye, double roll) {
  SetBothKeys(target, eye, roll);
}

// Sets key 1 alone: key 0 remains the start and the camera does not move until BeginViewAnimation,
// a tick or SetViewOnCurve applies the curve. The flags are kept for those later steps.
void QVTRenderSprite::SetEndOfViewCurve(const E3DVector& target, const E3DVector& eye, double roll,
                                        uint32_t flags) {
  curve_.SetKey(1, target, eye, roll);
  saved_.target[1] = target;
  saved_.eye[1] = eye;
  saved_.roll[1] = roll;
  curveFlags_ = flags;
}

// Makes the camera's present view the new start and end, so the next curve begins where this one
// stopped. The view vector runs from target to eye: target (10, 0, 0) with view (0, 0, -50) gives
// the eye (10, 0, -50). Both points are local values, because SetBothKeys changes the camera they
// come from.
void QVTRenderSprite::CollapseKeys() {
  E3DViewPointJoint& camera = Camera();
  const E3DVector target = camera.GetTarget();
  const E3DVector& view = camera.GetViewVector();
  E3DVector eye;
  eye.x = target.x + view.x;
  eye.y = target.y + view.y;
  eye.z = target.z + view.z;
  SetBothKeys(target, eye, camera.GetRollAngle());
}

// The curve must be applied before the keys are collapsed; the other way round the end key would
// be overwritten by the present view and lost. The rendering follows once the camera stands at the
// end. A duration of 0 means that no animation is running.
void QVTRenderSprite::JumpToEnd() {
  curve_.ApplyToViewPoint(Camera(), 1.0, curveFlags_);
  CollapseKeys();
  UpdateRendering();
  duration_ = 0;
}

// Records the start and leaves the movement to TickAt. A duration of 0 could not be divided by
// there, so it jumps to the end at once, inside the lock.
void QVTRenderSprite::BeginViewAnimation(int32_t duration, uint32_t now) {
  std::optional<DirectSpriteLock> lock;
  if (QVTSprite* sprite = GetBoundSprite()) lock.emplace(sprite);
  start_ = now;
  duration_ = duration;
  if (duration == 0) JumpToEnd();
}

// Finishes a running animation at its end view. With none running the call changes nothing, so an
// end key that was set but not started stays unused.
void QVTRenderSprite::FlushViewAnimation() {
  std::optional<DirectSpriteLock> lock;
  if (QVTSprite* sprite = GetBoundSprite()) lock.emplace(sprite);
  if (duration_ != 0) JumpToEnd();
}

int32_t QVTRenderSprite::SetZClipRange(float nearDepth, float farDepth) {
  RenderContext3D* context = GetContext();
  // Without a context the range is not recorded either, so a call made before Initialize leaves no
  // trace. With one, saved_ keeps the values for CommitAllReference to set again after a load.
  if (context == nullptr) return 1;
  saved_.nearDepth = nearDepth;
  saved_.farDepth = farDepth;
  return context->ops.SetDepthRange(context, nearDepth, farDepth);
}

// The renderer is given the member copy, not the caller's array: in MethodSetLightEntries that
// array is a local that ends with the call. The copy is also what Save writes.
int32_t QVTRenderSprite::SetLights(const LightEntry* lights, uint32_t count) {
  lights_.assign(lights, lights + count);
  return SetLightEntries(count, lights_.data());
}

// The guarded calls stop C++ exceptions from passing into the script machine: an exception is
// logged with the object's address and answered with 0. Result 1 means there is no context yet.
int32_t QVTRenderSprite::AddModelGuarded(E3DModelJoint* joint, const uint32_t* colors, int32_t transparency) {
  if (GetContext() == nullptr) return 1;
  try {
    return AddModel(joint, colors, transparency, 1);
  } catch (...) {
    ReportFault("Occured exception in QVTRenderSprite::AddModel (", static_cast<QVTObject*>(this));
    return 0;
  }
}

int32_t QVTRenderSprite::SortGuarded() {
  try {
    return SortRenderRecords();
  } catch (...) {
    ReportFault("Occured exception in QVTRenderSprite::PrepareRendering (", static_cast<QVTObject*>(this));
    return 0;
  }
}

int32_t QVTRenderSprite::ClearGuarded() {
  try {
    return ClearRenderRecords();
  } catch (...) {
    ReportFault("Occured exception in QVTRenderSprite::FlushAllPolygon (", static_cast<QVTObject*>(this));
    return 0;
  }
}

// Exchanges the reference and renders nothing by itself; the new tree appears with the next
// UpdateRendering.
QVTModelJoint* QVTRenderSprite::AttachRootJoint(QVTModelJoint* joint) {
  QVTModelJoint* previous = GetRootJoint();
  refRoot_.SetTarget(joint, nullptr);
  return previous;
}

// Rebuilds the records from nothing: clear, collect from the root joint, sort. Without the clear,
// each update would add the tree again. Models added by the script through AddModel are dropped
// here too, and with no root joint the list ends up empty.
int32_t QVTRenderSprite::UpdateRendering() {
  if (GetContext() == nullptr) return 1;
  ClearRenderRecords();
  if (QVTModelJoint* root = GetRootJoint()) root->AddToRenderer(this);
  return SortRenderRecords();
}

void QVTRenderSprite::Draw(RenderContext3D* context) {
  try {
    E3DRenderSprite::Draw(context);
  } catch (...) {
    ReportFault("QVTRenderSprite::Draw 関数で例外エラーが発生しました。(", static_cast<QVTObject*>(this));
    // Drops the records that were being drawn when the exception came, so that the next Draw does
    // not go through the same list again.
    ClearRenderRecords();
  }
}

int32_t QVTRenderSprite::Tick() { return TickAt(platform::GetTickCount()); }

int32_t QVTRenderSprite::TickAt(uint32_t now) {
  // Limits how often the tree is rendered: with the last rendering at 100, a tick at 105 returns
  // and one at 106 goes on. The unsigned difference stays right when the counter wraps: from
  // 0xFFFFFFFE to 4 it is 6. lastTick_ moves when something is rendered, so idle ticks do not
  // delay the next change.
  if (now - lastTick_ <= 5) return 0;
  bool changed = false;
  if (QVTModelJoint* root = GetRootJoint()) changed = root->UpdateActivationAt(now);
  // Remembered before duration_ can be cleared below, so that the tick that ends the animation
  // still renders its last view.
  const bool animated = duration_ != 0;
  if (animated) {
    const uint32_t elapsed = now - start_;
    // The elapsed time is capped at the duration, so a late tick lands on the end key and not
    // beyond it. With a duration of 1000, 250 elapsed gives 0.25, while 1200 is cut to 1000 and
    // gives 1.0, which also ends the animation.
    const uint32_t e = duration_ > 0 && elapsed < uint32_t(duration_) ? elapsed : uint32_t(duration_);
    curve_.ApplyToViewPoint(Camera(), double(e) / double(duration_), curveFlags_);
    if (duration_ < 0 || e >= uint32_t(duration_)) {
      CollapseKeys();
      duration_ = 0;
    }
  }
  if (!animated && !changed && !renderingOwed_) return 0;
  renderingOwed_ = false;
  UpdateRendering();
  lastTick_ = now;
  return 0;
}

const char* QVTRenderSprite::CommitAllReference(QVTContext* ctx) {
  // The references are resolved first, because the bound sprite and the root joint used below are
  // reached through them.
  if (const char* e = refSprite_.CommitAllReference(ctx)) return e;
  if (const char* e = refRoot_.CommitAllReference(ctx)) return e;
  bool prepared = false;
  if (QVTSprite* sprite = GetBoundSprite()) {
    const ImageRect& c = saved_.clip;
    // A clip is passed on when its edges are in order: {0, 0, 639, 479} is, and so is {5, 5, 5,
    // 5}, but {0, 0, -1, -1} is not and becomes a null pointer. This is how a RenderSprite without
    // a clip is told apart after a load.
    const bool clip = c.left <= c.right && c.top <= c.bottom;
    const float* screen = sprite->GetScreenPosition();
    const RenderProjection3D projection{screen[0], screen[1], screen[2]};
    prepared = PrepareRendering(sprite->GetImage(), clip ? &c : nullptr, sprite->GetZBuffer()->GetImage(),
                                &projection, uint32_t(saved_.heapSize), uint32_t(saved_.capacity),
                                uint32_t(saved_.threadCount)) == 0;
    if (prepared) AttachTo(sprite, saved_.priority);
  }
  // The view and the sorting flags come back even without a sprite to render into, so that a
  // RenderSprite saved again keeps what it was loaded with.
  sortingFlags = saved_.sortingFlags;
  // The camera starts at key 0 even if the save was made in the middle of an animation; a later
  // tick moves it on by the restored elapsed time.
  E3DViewPointJoint& camera = Camera();
  camera.SetTarget(saved_.target[0]);
  camera.SetViewPoint(saved_.eye[0]);
  camera.SetRollAngle(saved_.roll[0]);
  camera.BuildViewMatrix();
  for (uint32_t key = 0; key < 2; ++key) curve_.SetKey(key, saved_.target[key], saved_.eye[key], saved_.roll[key]);
  curveFlags_ = saved_.curveFlags;
  duration_ = saved_.duration;
  // Moves the start into the present clock, so an animation goes on from where it was saved.
  // Started at 5000 and saved at 5300, it stores 300; loaded at tick 90 the start wraps to
  // 4294967086, and the unsigned difference is 300 again.
  start_ = platform::GetTickCount() - saved_.elapsed;
  // The depth range and the lights belong to the rendering that was just prepared, so they are set
  // after it and skipped when there is none. A failed preparation does not fail the load.
  if (prepared) {
    if (RenderContext3D* context = GetContext()) context->ops.SetDepthRange(context, saved_.nearDepth, saved_.farDepth);
    if (!lights_.empty()) SetLightEntries(uint32_t(lights_.size()), lights_.data());
    // The joints and models rendered here may commit after this object, so what this rendering
    // holds can be short of them; the first tick after the load renders the tree again.
    renderingOwed_ = true;
  }
  UpdateRendering();
  return nullptr;
}

// The order is the format that Load follows: version, sprite reference, block length and block,
// light count and 32-byte records, then the root joint's reference.
const char* QVTRenderSprite::Save(UVOFileObject* stream, QVTContext* ctx) {
  if (!WriteSpaceWord(stream, kVersion)) return kSaveFailedText;
  if (const char* e = refSprite_.Save(stream, ctx)) return e;
  // These four change outside saved_ while the object runs, so they are gathered just before
  // encoding. The elapsed time is stored instead of the start, since a tick count means nothing in
  // a later session.
  saved_.sortingFlags = sortingFlags;
  saved_.curveFlags = curveFlags_;
  saved_.duration = duration_;
  saved_.elapsed = platform::GetTickCount() - start_;
  uint8_t block[kStateSize];
  EncodeState(saved_, block);
  if (!WriteSpaceWord(stream, kStateSize) || stream->Write(block, kStateSize) != kStateSize) return kSaveFailedText;
  if (!WriteSpaceWord(stream, uint32_t(lights_.size()))) return kSaveFailedText;
  for (const LightEntry& light : lights_) {
    uint8_t record[32];
    EncodeLight(light, record);
    if (stream->Write(record, 32) != 32) return kSaveFailedText;
  }
  return refRoot_.Save(stream, ctx);
}

const char* QVTRenderSprite::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint32_t version = 0;
  // Older versions are accepted and newer ones refused, so kVersion has to rise when the format
  // grows.
  if (!ReadSpaceWord(stream, &version) || version > kVersion) return kLoadFailedText;
  if (const char* e = refSprite_.Load(stream, ctx)) return e;
  uint32_t length = 0;
  if (!ReadSpaceWord(stream, &length) || length > kStateSize) return kLoadFailedText;
  // The zero fill stands in for what a shorter stored block lacks: with 104 bytes read, the
  // sorting flags, curve flags, duration and elapsed time are all 0. A length above the buffer has
  // been refused before this read.
  uint8_t block[kStateSize] = {};
  if (stream->Read(block, length) != length) return kLoadFailedText;
  uint32_t count = 0;
  // The count is checked before the vector is sized, so a damaged save cannot ask for an arbitrary
  // amount of memory.
  if (!ReadSpaceWord(stream, &count) || count > kMaxLights) return kLoadFailedText;
  std::vector<LightEntry> lights(count);
  for (LightEntry& light : lights) {
    uint8_t record[32];
    if (stream->Read(record, 32) != 32) return kLoadFailedText;
    DecodeLight(record, &light);
  }
  // Cleared first, so that a save from before version 2, which holds no root reference, does not
  // leave an earlier root joint in place.
  refRoot_.SetTarget(nullptr, ctx);
  if (version >= 2)
    if (const char* e = refRoot_.Load(stream, ctx)) return e;
  // The state and the lights are taken over after the last read has succeeded; a failure before
  // this leaves both as they were. The curve, the camera and the flags get their values later, in
  // CommitAllReference.
  DecodeState(block, &saved_);
  lights_ = std::move(lights);
  return nullptr;
}

int32_t QVTRenderSprite::DumpObject(EStreamBuffer* out, int32_t, QVTContext*) {
  char text[48];
  // In UTF-8 the label takes 18 bytes and a 32-bit count at most 10 digits, so the text fits in 48
  // bytes and n is the length really written.
  const int n = std::snprintf(text, sizeof text, "ポリゴン数 = %u", GetRecordCount());
  out->Write(text, uint32_t(n));
  return 0;
}
