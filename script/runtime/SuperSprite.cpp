/*
 * Gives a script sprite a picture effect: tiling, tone filters, waves by row or mesh, blurred
 * fades, or an image blown into turning pieces. A script call or a finished load hands an
 * EffectParam to SetupEffect, which drops the old working data and builds that of the new kind.
 * The timer then moves a tile offset or the blend degree, ApplyBlendDegree renews what hangs on
 * it, and Draw picks the routine for the kind. Mesh, blur levels and pieces come from the image,
 * so it must be there before SetupEffect runs. Without an effect, drawing falls back to QVTSprite.
 */
#include "script/runtime/SuperSprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/FileObject.h"
#include "base/String.h"
#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "graphics/ImageConvert.h"
#include "media/FrameKernels.h"
#include "media/OYRAnimation.h"
#include "platform/Clock.h"
#include "render3d/RenderContext3D.h"
#include "render3d/RenderRecord3D.h"
#include "script/machine/Context.h"
#include "script/machine/Hash.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/ToneFilter.h"
#include "sprites/AnimationSprite.h"

namespace {

const char kInvalidMethodText[] = "定義されていない SuperSprite 型のメンバ関数を呼び出しています。";
const char kNoEffectParamText[] = "引数に EffectParam が指定されていません。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

constexpr double kPi = 3.14159265;
// More pieces than this are not cut: a piece size of a pixel or two on a large image would otherwise
// ask for millions of images.
constexpr int64_t kMostParticles = 65536;
constexpr uint32_t kAnimationEffects = 4;  // bit 2 of AnimationFlags

// The position of a name is its effect number: FindEffect returns it, the switches on kind_ use it
// and Save stores it. Reordering the names would give saved sprites another effect.
const char16_t* const kEffectNames[] = {
    u"Nothing",      u"TileImage",  u"FilterWhite", u"FilterLight",     u"FilterBlack",
    u"FilterDark",   u"RasterScroll", u"WaveCircle", u"Shimmer",        u"ShadingOff",
    u"ShadingLight", u"SmashParticle2D", u"SmashParticle3D", nullptr,
};
// The subtracted one is the closing nullptr, which is not an effect.
static_assert(sizeof(kEffectNames) / sizeof(kEffectNames[0]) - 1 == QVTSuperSprite::kEffectCount, "13 names");

// Runs parallel to kMethods: the name at a position is served by the handler at the same position.
const char16_t* const kMethodNames[] = {u"SetEffectParameter", nullptr};
QVTStrTagArray* g_SuperSpriteMethodNameTable = nullptr;

// Writes the low byte first whatever the machine's own order: 256 becomes the bytes 0, 1, 0, 0.
void PutWord(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* at) {
  // The bytes are widened to unsigned before the shift, since a byte of 128 or more shifted by 24
  // would run into the sign of an int.
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
void PutFloat(uint8_t* at, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  PutWord(at, bits);
}
float GetFloat(const uint8_t* at) {
  const uint32_t bits = GetWord(at);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// A squared curve, slow at first: 64 gives 16, 128 gives 64 and 256 gives 256. The 64-bit argument
// keeps the square of a large degree from overflowing, and a negative degree counts like its
// positive one.
int32_t Degrees256(int64_t a) { return int32_t(std::clamp<int64_t>(a * a / 256, 0, 256)); }

// The member's object (References followed), or null.
QVTObject* MemberObject(QVTHash* hash, std::u16string_view tag) {
  const int32_t at = hash->FindMember(tag.data(), uint32_t(tag.size()));
  if (at < 0) return nullptr;
  QVTTagElement* element = hash->members.GetAt(uint32_t(at));
  return element != nullptr ? ResolveReference(element->object) : nullptr;
}

// A member of another type counts as missing, so the readers below fall back to zeros for it.
QVTHash* HashMember(QVTHash* hash, std::u16string_view tag) { return SafeCast<QVTHash>(MemberObject(hash, tag)); }

// A missing pair gives 0, 0, and a missing half gives 0 for that half alone.
void ReadPair(QVTHash* hash, std::u16string_view tag, const char16_t* a, const char16_t* b, int32_t out[2]) {
  QVTHash* member = HashMember(hash, tag);
  out[0] = member != nullptr ? member->GetIntegerMember(a, 0) : 0;
  out[1] = member != nullptr ? member->GetIntegerMember(b, 0) : 0;
}

void ReadVector(QVTHash* hash, std::u16string_view tag, float out[3]) {
  QVTHash* member = HashMember(hash, tag);
  const char16_t* const names[3] = {u"x", u"y", u"z"};
  for (int i = 0; i < 3; ++i) out[i] = member != nullptr ? float(member->GetRealMember(names[i], 0.0)) : 0.0f;
}

// The image a Resource stands for: its animation's buffer, or a Sprite's own image.
ImageBuffer* ResourceImage(QVTObject* object) {
  // The animation is asked first, as a Sprite is a Resource as well and may hold one. The buffer
  // still belongs to the Resource: callers copy from it and must not release it.
  auto* resource = SafeCast<QVTResource>(object);
  if (resource == nullptr) return nullptr;
  if (auto* animation = SafeCast<OYRAnimation>(resource->GetEngineObject())) return animation->GetImage();
  if (auto* sprite = SafeCast<QVTSprite>(object)) return sprite->GetImage();
  return nullptr;
}

// Clearing the pointer along with the release is what lets DropEffect run on data that is already
// gone.
void Release(ImageBuffer** image) {
  if (*image != nullptr) ReleaseImageBuffer(*image);
  *image = nullptr;
}

// A 32-bit copy of a rectangle of the image, with pixels of its own.
ImageBuffer* CopyPart(const ImageBufferView* image, const ImageArea& area) {
  ImageBufferView view;
  if (GetImageBufferView(&view, image, &area) != 0) return nullptr;
  if (view.nBitsPerPixel == 32) return DuplicateImageBuffer(&view, 0);
  // An ImageArea holds a width and height, an ImageRect the last pixel inside, hence the minus
  // one: a view 10 wide runs from 0 to 9.
  const ImageRect whole{0, 0, view.nWidth - 1, view.nHeight - 1};
  return CreateImageBuffer32(&view, &whole, 0);
}

// An 8-bit copy of a rectangle of an 8-bit image.
ImageBuffer* CopyPlanePart(const ImageBufferView* image, const ImageArea& area) {
  // Gives null for images of other depths. A piece then has no mask and fades as a whole while it
  // is drawn.
  if (image->nBitsPerPixel != 8) return nullptr;
  ImageBufferView view;
  if (GetImageBufferView(&view, image, &area) != 0) return nullptr;
  return DuplicateImageBuffer(&view, 0);
}

// Argument 1 is the EffectParam and argument 2 an optional Resource. The whole record is read
// before the lock is taken, so the lock covers just the swap of the effect.
const char* MethodSetEffectParameter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTObject* given = GetResolvedArgument(arguments, 1);
  QVTHash* hash = given != nullptr ? SafeCast<QVTHash>(given->CastByTypeName(u"EffectParam")) : nullptr;
  if (hash == nullptr) return kNoEffectParamText;
  EffectParam p;
  QVTWideString name;
  hash->GetStringMember(&name, u"strType", u"");
  // An unknown or missing name gives kNothing, so a misspelt effect switches the effect off and
  // reports no error.
  p.strType = QVTSuperSprite::FindEffect(name.GetBuffer() != nullptr ? name.GetBuffer() : u"");
  p.nFlags = hash->GetIntegerMember(u"nFlags", 0);
  p.nInterval = hash->GetIntegerMember(u"nInterval", 0);
  p.nDegreeStep = hash->GetIntegerMember(u"nDegreeStep", 0);
  p.nShakingWidth = hash->GetIntegerMember(u"nShakingWidth", 0);
  p.nMeshSize = hash->GetIntegerMember(u"nMeshSize", 0);
  p.nFrequency = hash->GetIntegerMember(u"nFrequency", 0);
  ReadPair(hash, u"sizeView", u"w", u"h", p.sizeView);
  ReadPair(hash, u"ptSpeed", u"x", u"y", p.ptSpeed);
  // The defaults here are not 0. Without nMilliSecPerDegree, 256 degrees take one second, whereas
  // 0 would keep the pieces from moving.
  p.nAlphaRange = hash->GetIntegerMember(u"nAlphaRange", 1);
  p.nMilliSecPerDegree = hash->GetIntegerMember(u"nMilliSecPerDegree", 1000);
  ReadPair(hash, u"ptSmashPoint", u"x", u"y", p.ptSmashPoint);
  p.rSmashPower = float(hash->GetRealMember(u"rSmashPower", 0.0));
  p.rRandomPower = float(hash->GetRealMember(u"rRandomPower", 0.0));
  p.rDeceleration = float(hash->GetRealMember(u"rDeceleration", 0.0));
  ReadVector(hash, u"vVelocity", p.vVelocity);
  ReadVector(hash, u"vGravity", p.vGravity);
  ReadVector(hash, u"vRevSpeed", p.vRevSpeed);
  ReadVector(hash, u"vRevRandom", p.vRevRandom);

  auto* sprite = static_cast<QVTSuperSprite*>(self);
  QVTObject* resource = SafeCast<QVTResource>(QVTContext::GetObjectArgument(arguments, 2, u"Resource"));
  {
    // SetupEffect frees the mesh, images and pieces that Draw and the timer use, so the change
    // happens under the sprite's lock.
    SpriteLockScope lock(sprite);
    sprite->SetupEffect(p, ResourceImage(resource));
    // Must follow SetupEffect, whose DropEffect clears refEffect.
    sprite->refEffect.SetTarget(resource, nullptr);
  }
  return PushIntegerResult(ctx, 0);
}

const ScriptMethodHandler kMethods[] = {MethodSetEffectParameter};
// Compares the number of handlers, not their order. The order has to be kept in step with
// kMethodNames by hand.
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == QVTSuperSprite::kOwnMethodCount, "one handler per name");

QVTObject* ConstructSuperSprite(QVTContext*) { return new QVTSuperSprite; }

}  // namespace

// ---- the record ----

void EffectParam::Write(uint8_t out[kSize]) const {
  // Fills a fixed layout: eleven integers from byte 0, the Resource slot at 44, four integers from
  // 48 and fifteen floats from 64 to 123. Read goes through the same order, so the two change
  // together.
  const int32_t words[] = {strType, nFlags, nInterval, nDegreeStep, nShakingWidth, nMeshSize, nFrequency,
                           sizeView[0], sizeView[1], ptSpeed[0], ptSpeed[1]};
  for (size_t i = 0; i < std::size(words); ++i) PutWord(out + 4 * i, uint32_t(words[i]));
  // The slot stays 0 because a Resource is saved through refEffect, not as part of the record.
  PutWord(out + 44, 0);
  PutWord(out + 48, uint32_t(nAlphaRange));
  PutWord(out + 52, uint32_t(nMilliSecPerDegree));
  PutWord(out + 56, uint32_t(ptSmashPoint[0]));
  PutWord(out + 60, uint32_t(ptSmashPoint[1]));
  const float reals[] = {rSmashPower,   rRandomPower,  rDeceleration, vVelocity[0], vVelocity[1],
                         vVelocity[2],  vGravity[0],   vGravity[1],   vGravity[2],  vRevSpeed[0],
                         vRevSpeed[1],  vRevSpeed[2],  vRevRandom[0], vRevRandom[1], vRevRandom[2]};
  for (size_t i = 0; i < std::size(reals); ++i) PutFloat(out + 64 + 4 * i, reals[i]);
}

void EffectParam::Read(const uint8_t in[kSize]) {
  int32_t* words[] = {&strType,     &nFlags,      &nInterval,  &nDegreeStep, &nShakingWidth, &nMeshSize,
                      &nFrequency,  &sizeView[0], &sizeView[1], &ptSpeed[0], &ptSpeed[1]};
  for (size_t i = 0; i < std::size(words); ++i) *words[i] = int32_t(GetWord(in + 4 * i));
  // Whatever the bytes at 44 hold is ignored. The Resource comes back through refEffect.
  Resource = 0;
  nAlphaRange = int32_t(GetWord(in + 48));
  nMilliSecPerDegree = int32_t(GetWord(in + 52));
  ptSmashPoint[0] = int32_t(GetWord(in + 56));
  ptSmashPoint[1] = int32_t(GetWord(in + 60));
  float* reals[] = {&rSmashPower,   &rRandomPower,  &rDeceleration, &vVelocity[0], &vVelocity[1],
                    &vVelocity[2],  &vGravity[0],   &vGravity[1],   &vGravity[2],  &vRevSpeed[0],
                    &vRevSpeed[1],  &vRevSpeed[2],  &vRevRandom[0], &vRevRandom[1], &vRevRandom[2]};
  for (size_t i = 0; i < std::size(reals); ++i) *reals[i] = GetFloat(in + 64 + 4 * i);
}

// ---- construction ----

UVO_IMPLEMENT_CLASS(QVTSuperSprite, QVTSprite)

QVTSuperSprite::QVTSuperSprite() = default;

QVTSuperSprite::~QVTSuperSprite() {
  DirectSpriteLock lock(this);
  // Frees the working images while this class's members still exist. The lock keeps drawing out in
  // the meantime.
  DropEffect();
}

void RegisterSuperSpriteClass() {
  // Fills the name table that GetMemberFunctionIndex searches, so this has to run before scripts
  // look up methods.
  RegisterMethodNames(kMethodSlotSuperSprite, &g_SuperSpriteMethodNameTable, kMethodNames);
  RegisterScriptClass(u"SuperSprite", ConstructSuperSprite);
}

// Compares without regard to case. The loop ends at kEffectCount, before the closing nullptr is
// reached.
int32_t QVTSuperSprite::FindEffect(const char16_t* name) {
  if (name == nullptr) return kNothing;
  for (int32_t i = 0; i < kEffectCount; ++i)
    if (CompareWideTextNoCase(name, kEffectNames[i]) == 0) return i;
  return kNothing;
}

const char16_t* QVTSuperSprite::GetTypeName() const { return u"SuperSprite"; }

// Answers to its own name first and leaves other names to QVTSprite, so the object can still be
// used as its parent types.
QVTObject* QVTSuperSprite::CastByTypeName(const char16_t* typeName) {
  if (typeName != nullptr && CompareWideTextNoCase(typeName, u"SuperSprite") == 0) return this;
  return QVTSprite::CastByTypeName(typeName);
}

// The copy gets the image and the drawing parameters. The effect record and its Resource are not
// carried over, so the caller has to set an effect on the copy anew.
QVTObject* QVTSuperSprite::Duplicate() {
  auto* copy = new QVTSuperSprite;
  if (copy == nullptr) return nullptr;
  if (image_ != nullptr) copy->DuplicateImage(image_, 0);
  copy->SetSpriteParam(param_);
  return copy;
}

const char* QVTSuperSprite::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  // The index made here is taken apart by RouteOwnFirst in CallMemberFunction, so both need the
  // same kOwnMethodCount.
  return LookupOwnFirst(g_SuperSpriteMethodNameTable, kOwnMethodCount, index, name,
                        [&](int32_t* i) { return QVTSprite::GetMemberFunctionIndex(ctx, i, name); });
}

const char* QVTSuperSprite::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  const ScriptMethodRoute route = RouteOwnFirst(index, kOwnMethodCount);
  if (route.kind == ScriptMethodRoute::kInvalid) return kInvalidMethodText;
  // The base gets route.index, not index: its numbering knows nothing of the methods added here.
  if (route.kind == ScriptMethodRoute::kBase) return QVTSprite::CallMemberFunction(ctx, route.index, arguments);
  return kMethods[route.index](this, ctx, arguments);
}

void QVTSuperSprite::LinkChildren() {
  QVTSprite::LinkChildren();
  // The base does not know refEffect. It therefore needs its own step here, in DetachAllReference,
  // in Save and Load, and in CommitAllReference.
  refEffect.LinkChildren();
}

void QVTSuperSprite::DetachAllReference(QVTContext* ctx) {
  QVTSprite::DetachAllReference(ctx);
  refEffect.DetachAllReference(ctx);
}

// ---- saved state ----

const char* QVTSuperSprite::Save(UVOFileObject* stream, QVTContext* ctx) {
  // The parent's state goes first, and Load reads in the same order: parent, length word, record,
  // reference.
  if (const char* e = QVTSprite::Save(stream, ctx)) return e;
  uint8_t bytes[4 + EffectParam::kSize];
  PutWord(bytes, EffectParam::kSize);
  effect_.Write(bytes + 4);
  if (stream->Write(bytes, sizeof bytes) != sizeof bytes) return kSaveFailedText;
  return refEffect.Save(stream, ctx);
}

const char* QVTSuperSprite::Load(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = QVTSprite::Load(stream, ctx)) return e;
  uint8_t word[4];
  if (stream->Read(word, 4) != 4) return kLoadFailedText;
  const uint32_t n = GetWord(word);
  // A longer record would run past the buffer below, so it fails the load.
  if (n > EffectParam::kSize) return kLoadFailedText;
  // The zeros stand in for what a shorter record lacks: one of 64 bytes loads with its fifteen
  // floats at 0.
  uint8_t bytes[EffectParam::kSize] = {};
  if (n != 0 && stream->Read(bytes, n) != n) return kLoadFailedText;
  if (const char* e = refEffect.Load(stream, ctx)) return e;
  EffectParam loaded;
  loaded.Read(bytes);
  // The record is stored once everything was read, and no effect is built yet. That waits for
  // CommitAllReference, when the image and the Resource can be reached.
  effect_ = loaded;
  return nullptr;
}

const char* QVTSuperSprite::CommitAllReference(QVTContext* ctx) {
  // The parent step comes first because it brings the picture back, and mesh, blur levels and
  // pieces are made from it.
  if (const char* e = QVTSprite::CommitAllReference(ctx)) return e;
  if (const char* e = refEffect.CommitAllReference(ctx)) return e;
  // The Resource is fetched before SetupEffect, which clears refEffect on its way, and is set
  // again afterwards.
  QVTObject* resource = SafeCast<QVTResource>(ResolveReference(&refEffect));
  DirectSpriteLock lock(this);
  SetupEffect(effect_, ResourceImage(resource));
  refEffect.SetTarget(resource, nullptr);
  return nullptr;
}

// ---- the effect ----

void QVTSuperSprite::DropEffect() {
  // Leaves effect_ alone on purpose: CommitAllReference passes effect_ itself as the new record,
  // and SetupEffect still reads it after this call.
  mesh_.clear();
  meshColumns_ = meshRows_ = 0;
  delete filter_;
  filter_ = nullptr;
  Release(&work_);
  for (ImageBuffer*& level : blur_) Release(&level);
  blurMask_ = 0;
  refEffect.SetTarget(nullptr, nullptr);
  // A piece holds up to three images through plain pointers, which have to be released one by one
  // before the list is emptied.
  for (Particle& p : particles_) {
    Release(&p.masked);
    Release(&p.mask);
    Release(&p.color);
  }
  particles_.clear();
}

void QVTSuperSprite::ReleaseResource() {
  QVTSprite::ReleaseResource();
  // QVTSprite::Load sets loadingState_ while it works. A release in that time leaves the effect as
  // it is.
  if (loadingState_) return;
  DirectSpriteLock lock(this);
  SetupEffect(EffectParam{}, nullptr);
}

// Starts a new effect from nothing. The resourceImage is used by the particle kinds alone and is
// borrowed for the length of the call. A caller with a Resource must set refEffect afterwards.
void QVTSuperSprite::SetupEffect(const EffectParam& record, ImageBuffer* resourceImage) {
  DropEffect();
  effect_ = record;
  effect_.Resource = 0;
  kind_ = record.strType;
  flags_ = uint32_t(record.nFlags);
  // Time counts from now, so the first step does not make up for the time since the previous
  // effect.
  lastTick_ = platform::GetTickCount();
  interval_ = record.nInterval;
  degreeStep_ = record.nDegreeStep;
  shakingWidth_ = record.nShakingWidth;
  meshSize_ = record.nMeshSize;
  frequency_ = record.nFrequency;
  tile_[0] = record.sizeView[0];
  tile_[1] = record.sizeView[1];
  speed_[0] = record.ptSpeed[0];
  speed_[1] = record.ptSpeed[1];
  scroll_[0] = scroll_[1] = 0;
  switch (kind_) {
    case kNothing: flags_ = 0; break;
    // Flag 4 makes Refresh repaint the whole effect, as a changed pixel may show up in many tiles.
    // Flag 1, which ties transparency to the degree in other kinds, is dropped.
    case kTileImage: flags_ = (flags_ & ~1u) | 4u; break;
    case kFilterWhite:
    case kFilterLight:
    case kFilterBlack:
    case kFilterDark:
      // Flag 4 is not added for filters: a tone table changes a pixel by its own value, so a
      // change in one place stays in that place.
      flags_ = (flags_ & ~2u) | 1u;
      BuildFilter(nBlendDegree);
      break;
    case kRasterScroll: flags_ |= 4u; break;
    case kWaveCircle:
    case kShimmer:
      flags_ |= 4u;
      BuildMesh();
      if (kind_ == kWaveCircle) DisplaceMesh(nBlendDegree);
      break;
    case kShadingOff:
    case kShadingLight:
      flags_ |= 4u;
      // The levels go from 0 up, as a level is smoothed from the one below. Making them here
      // spares the first draw that work.
      for (int32_t level = 0; level < kBlurLevels; ++level) BuildBlurLevel(level);
      break;
    case kSmashParticle2D:
    case kSmashParticle3D:
      flags_ |= 4u;
      BuildParticles(resourceImage);
      break;
    default: break;
  }
  // The new effect may cover another area than the old one, so a repaint of the changed pixels
  // would not do.
  RefreshWhole();
}

// Turns the degree into one level shared by the three colour channels: positive towards white and
// light, negative towards black and dark. The fourth channel gets level 0. An existing filter_ is
// used again.
void QVTSuperSprite::BuildFilter(int32_t degree) {
  if (filter_ == nullptr) filter_ = new QVTToneFilter;
  if (filter_ == nullptr) return;
  // A running effect reaches degrees up to 767. Beyond 256 the filter stays at full strength: 300
  // counts as 256, or -256 for the dark kinds.
  const int32_t d = std::clamp(degree, 0, 256);
  int32_t level = 0, kind = TONE_LEVEL;
  switch (kind_) {
    case kFilterWhite: level = d; break;
    case kFilterLight: level = d, kind = TONE_OFFSET; break;
    case kFilterBlack: level = -d; break;
    case kFilterDark: level = -d, kind = TONE_OFFSET; break;
    default: break;
  }
  filter_->BuildGeneralTone(level, kind, level, kind, level, kind, 0, TONE_LEVEL, 0);
}

void QVTSuperSprite::BuildMesh() {
  if (image_ == nullptr) return;
  // Avoids a division by zero. The default goes into the working copy, while effect_ keeps the
  // number that was given and saves it.
  if (meshSize_ <= 0) meshSize_ = 16;
  const int32_t w = image_->nWidth, h = image_->nHeight;
  // Rounds the cell count up and then stretches the cells to fit. An image 100 wide with size 16
  // gets 7 cells of about 14.3 pixels and 8 points, the last one exactly at 100.
  const int32_t c = (w + meshSize_ - 1) / meshSize_, r = (h + meshSize_ - 1) / meshSize_;
  meshColumns_ = c + 1;
  meshRows_ = r + 1;
  cellWidth_ = float(w) / float(c);
  cellHeight_ = float(h) / float(r);
  // One flat list, row by row, with x and y of a point side by side.
  mesh_.assign(size_t(meshColumns_) * size_t(meshRows_) * 2, 0.0f);
  for (int32_t i = 0; i < meshRows_; ++i)
    for (int32_t j = 0; j < meshColumns_; ++j) {
      float* point = &mesh_[size_t(i * meshColumns_ + j) * 2];
      point[0] = float(j) * cellWidth_;
      point[1] = float(i) * cellHeight_;
    }
}

// Starts from the rest position of a point in each call, so displacements do not add up and the
// degree may jump or go back.
void QVTSuperSprite::DisplaceMesh(int32_t degree) {
  if (mesh_.empty()) return;
  // The wave front's distance from the centre, in cells: frequency 20 at degree 128 reaches 10
  // cells.
  const double radius = double(degree) / 256.0 * double(frequency_);
  const double cu = double(meshColumns_ - 1) / 2.0, cv = double(meshRows_ - 1) / 2.0;
  for (int32_t i = 0; i < meshRows_; ++i)
    for (int32_t j = 0; j < meshColumns_; ++j) {
      float* point = &mesh_[size_t(i * meshColumns_ + j) * 2];
      point[0] = float(j) * cellWidth_;
      point[1] = float(i) * cellHeight_;
      const double u = double(j) - cu, v = double(i) - cv, o = std::sqrt(u * u + v * v);
      // Points the wave has not reached stay at rest. The middle point, at distance 0, has no
      // direction and would divide by zero.
      if (!(o > 0.0 && o <= radius)) continue;
      // A full wave spans 8 cells. A point 2 cells behind the front is pushed outwards by the
      // whole shaking width, and one 6 cells behind is pulled inwards by as much.
      double s = std::sin((radius - o) * kPi / 4.0);
      const bool outer = i == 0 || j == 0 || i == meshRows_ - 1 || j == meshColumns_ - 1;
      // Points on the rim may move outwards but not inwards, which would pull the picture's edge
      // in and bare what lies behind it.
      if (s < 0.0 && outer) s = 0.0;
      point[0] += float(u / o * double(shakingWidth_) * s);
      point[1] += float(v / o * double(shakingWidth_) * s);
    }
}

// Makes a level ready and returns whether it is. A bit in blurMask_ says that the level matches
// the present image, so a level already made costs nothing. False means no image, a level out of
// range or a failed allocation.
bool QVTSuperSprite::BuildBlurLevel(int32_t level) {
  if (image_ == nullptr || level < 0 || level >= kBlurLevels) return false;
  ImageBuffer*& slot = blur_[level];
  const bool fits = slot != nullptr && slot->nWidth == image_->nWidth && slot->nHeight == image_->nHeight &&
                    slot->nFormatType == image_->nFormatType;
  if (fits && (blurMask_ & (1u << level)) != 0) return true;
  // Works down to the nearest finished level: with an empty mask, asking for level 2 makes 0 and 1
  // first.
  if (level > 0 && !BuildBlurLevel(level - 1)) return false;
  if (!fits) {
    Release(&slot);
    slot = CreateImageBuffer(image_->nFormatType, image_->nWidth, image_->nHeight, 32, 0);
    if (slot == nullptr) return false;
  }
  const ImageBufferView* from = level == 0 ? static_cast<const ImageBufferView*>(image_) : blur_[level - 1];
  // The slots are 32-bit, so an image of another depth is converted first instead of being copied
  // byte by byte.
  if (level == 0 && image_->nBitsPerPixel != 32) {
    ImageBuffer* copy = CopyPart(image_, ImageArea{0, 0, image_->nWidth, image_->nHeight});
    if (copy == nullptr) return false;
    for (int32_t y = 0; y < slot->nHeight; ++y) std::memcpy(slot->pRows[y], copy->pRows[y], size_t(slot->nWidth) * 4);
    ReleaseImageBuffer(copy);
  } else {
    // Goes row by row because the strides of the two buffers may differ.
    for (int32_t y = 0; y < slot->nHeight; ++y)
      std::memcpy(slot->pPixels + int64_t(y) * slot->nStride, from->pPixels + int64_t(y) * from->nStride,
                  size_t(slot->nWidth) * 4);
  }
  // Level 0 is the sharp picture. A higher level adds 16 passes to the one below, so level 3 has
  // had 48.
  if (level > 0)
    for (int32_t pass = 0; pass < 16; ++pass) SmoothImageBuffer(slot, nullptr, nullptr);
  // A new level 0 makes the higher levels out of date, so their bits are cleared and they are made
  // again when asked for.
  blurMask_ = level == 0 ? 1u : blurMask_ | (1u << level);
  return true;
}

// Cuts the image into a grid of pieces and gives them place, speed and spin. A resourceImage sets
// the piece size and, if it is 8-bit, the shape; otherwise nMeshSize does. Without a usable size,
// or with too many pieces, the list stays empty and nothing is drawn.
void QVTSuperSprite::BuildParticles(ImageBuffer* resourceImage) {
  if (image_ == nullptr) return;
  int32_t pw = effect_.nMeshSize, ph = effect_.nMeshSize;
  if (resourceImage != nullptr) {
    pw = resourceImage->nWidth;
    ph = resourceImage->nHeight;
  }
  if (pw <= 0 || ph <= 0) return;
  const int32_t w = image_->nWidth, h = image_->nHeight;
  // Rounds up in both directions: 100x50 in pieces of 16 gives 7 times 4, or 28. The sums are
  // 64-bit because a large piece size would overflow them.
  const int64_t count = (int64_t(w) + pw - 1) / pw * ((int64_t(h) + ph - 1) / ph);
  if (count > kMostParticles) return;
  // The smash point is measured from the middle of the image, not from its corner.
  const float centre[2] = {float(w / 2 + effect_.ptSmashPoint[0]), float(h / 2 + effect_.ptSmashPoint[1])};
  const bool deep = kind_ == kSmashParticle3D;
  // Seeding with the clock gives another scatter at each setup, so a reloaded sprite does not
  // repeat the old one.
  uint32_t seed = platform::GetTickCount();
  auto next = [&seed]() {
    seed = seed * 5u + 1990322289u;
    // Takes the upper bits of the seed and gives steps of a thousandth from -1 to 0.999.
    return float(int32_t((seed >> 16) % 2000) - 1000) / 1000.0f;
  };
  particles_.reserve(size_t(count));
  for (int32_t y = 0; y < h; y += ph)
    for (int32_t x = 0; x < w; x += pw) {
      // The last pixel inside the piece. Pieces at the right and bottom are cut short: at x 96 of
      // a 100 wide image, a piece of 16 keeps 4 pixels.
      const int32_t x1 = std::min(x + pw - 1, w - 1), y1 = std::min(y + ph - 1, h - 1);
      Particle p;
      p.color = CopyPart(image_, ImageArea{x, y, x1 - x + 1, y1 - y + 1});
      if (resourceImage != nullptr) {
        // The mask is cut from its top left corner to the size of the piece, so a short piece at
        // the edge gets a mask that fits.
        p.mask = CopyPlanePart(resourceImage, ImageArea{0, 0, x1 - x + 1, y1 - y + 1});
        if (p.mask != nullptr) p.masked = CreateImageBuffer(QVTSprite::kAlphaFormat, x1 - x + 1, y1 - y + 1, 32, 0);
      }
      p.halfWidth = (x1 - x) / 2;
      p.halfHeight = (y1 - y) / 2;
      p.start[0] = float(x + p.halfWidth);
      p.start[1] = float(y + p.halfHeight);
      const float d[2] = {p.start[0] - centre[0], p.start[1] - centre[1]};
      const float length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
      // A piece right on the blast centre has no direction: the blast gives it no speed.
      const float push = length > 0 ? (1.0f / std::sqrt(length) + 1.0f) * effect_.rSmashPower / length : 0.0f;
      // The blast speed is rSmashPower times 1 plus 1 over the root of the distance: 1.5 times at
      // 4 pixels and 1.1 times at 100, so near pieces fly faster.
      p.velocity[0] = d[0] * push + effect_.vVelocity[0];
      p.velocity[1] = d[1] * push + effect_.vVelocity[1];
      p.velocity[2] = effect_.vVelocity[2];
      p.velocity[0] += next() * effect_.rRandomPower;
      p.velocity[1] += next() * effect_.rRandomPower;
      // Depth and the turns about x and y get a random share in the 3D kind alone, as the flat
      // drawing does not use them.
      if (deep) p.velocity[2] += next() * effect_.rRandomPower;
      for (int i = 0; i < 3; ++i) p.rotationSpeed[i] = effect_.vRevSpeed[i];
      p.rotationSpeed[2] += next() * effect_.vRevRandom[2];
      if (deep) {
        p.rotationSpeed[0] += next() * effect_.vRevRandom[0];
        p.rotationSpeed[1] += next() * effect_.vRevRandom[1];
      }
      particles_.push_back(p);
    }
  // Puts the pieces at their starting places and fills the masked images, which are blank until
  // then.
  MoveParticles(0);
}

// Works out places and angles directly from the degree, not from the last position, so the degree
// can jump or run backwards.
void QVTSuperSprite::MoveParticles(int32_t degree) {
  // Despite its name, nMilliSecPerDegree is the time for 256 degrees: 1000 at degree 128 gives 500
  // ms, so t is 0.5.
  const int64_t ms = int64_t(effect_.nMilliSecPerDegree) * degree / 256;
  const double t = double(ms) / 1000.0;
  double s = t;
  if (effect_.rDeceleration != 0.0f) {
    // The share of the speed left after one second. Below, s adds up the way travelled in steps of
    // a hundredth of a second: with k 0.5, one second carries a piece about 0.72 times its
    // starting speed.
    const double k = 1.0 - double(effect_.rDeceleration);
    s = 0.0;
    if (ms != 0 && k < 1.0) {
      // A loss of all the speed or more leaves kᵗ at 0 rather than a power of a negative number.
      const double kt = k > 0.0 ? std::pow(k, t) : 0.0, k100 = k > 0.0 ? std::pow(k, 0.01) : 0.0;
      s = (1.0 - kt) / (100.0 * (1.0 - k100));
    }
  }
  // With nAlphaRange 1, fade is 0 at degree 0 and 256 at degree 128, so the merge below gets 256
  // and then 0. The mask keeps the value small enough for a signed number.
  const uint32_t fade = uint32_t((int64_t(effect_.nAlphaRange) + 1) * degree) & 0xFFFFFF;
  for (Particle& p : particles_) {
    for (int i = 0; i < 3; ++i) {
      // Gravity is multiplied by t squared without a half, so vGravity stands for half the
      // acceleration: 10 after 2 seconds moves a piece by 40. Deceleration slows the starting
      // speed but not this part.
      p.position[i] = float(double(p.start[i]) + s * double(p.velocity[i]) + t * t * double(effect_.vGravity[i]));
      p.angle[i] = float(t * double(p.rotationSpeed[i]));
    }
    // Pieces without a mask are skipped here. They fade through the transparency given to them
    // when they are drawn.
    if (p.masked != nullptr && p.color != nullptr && p.mask != nullptr)
      MergeAlphaPlane(p.masked, p.color, p.mask, MERGE_PREMULTIPLY | MERGE_OFFSET | MERGE_SCALE, 256 - int32_t(fade),
                      int32_t(16 * int64_t(effect_.nAlphaRange)));
  }
}

// ---- degree ----

int32_t QVTSuperSprite::QueryBlendDegree() {
  // With an effect set, nBlendDegree is the position in the effect, so the base class's own
  // reading of a degree is not asked for.
  if (kind_ != kNothing) return nBlendDegree;
  return QVTSprite::QueryBlendDegree();
}

void QVTSuperSprite::ApplyBlendDegree(int32_t degree) {
  if (kind_ == kNothing) {
    QVTSprite::ApplyBlendDegree(degree);
    return;
  }
  // Renews the data that hangs on the degree before the repaint. Raster scroll and shading are
  // missing from the list because they read nBlendDegree while drawing.
  switch (kind_) {
    case kFilterWhite:
    case kFilterLight:
    case kFilterBlack:
    case kFilterDark: BuildFilter(degree); break;
    case kWaveCircle: DisplaceMesh(degree); break;
    case kSmashParticle2D:
    case kSmashParticle3D: MoveParticles(degree); break;
    default: break;
  }
  nBlendDegree = degree;
  RefreshWhole();
}

void QVTSuperSprite::StepEffect(uint32_t now) {
  if (interval_ <= 0) return;
  // The unsigned difference stays right when the tick counter wraps: from 4294967291 to 5 it is
  // 10.
  const uint32_t elapsed = now - lastTick_;
  if (elapsed < uint32_t(interval_)) return;
  int64_t n = elapsed / uint32_t(interval_);
  // The remainder is carried to the next step so that no time is lost: with interval 30 and 70 ms
  // gone, two steps count and 10 ms stay over.
  lastTick_ = now - elapsed % uint32_t(interval_);
  const bool running = (AnimationFlags.load(std::memory_order_relaxed) & kAnimationEffects) != 0;
  // The clock has moved on already, so time spent with effects switched off is dropped and does
  // not come as a leap later.
  if (!running) n = 0;
  if (kind_ == kTileImage) {
    if (!running) return;
    const int32_t sides[2] = {image_ != nullptr ? image_->nWidth : 0, image_ != nullptr ? image_->nHeight : 0};
    for (int axis = 0; axis < 2; ++axis) {
      int64_t offset = int64_t(scroll_[axis]) + n * int64_t(speed_[axis]);
      const int64_t side = sides[axis];
      if (side > 0) {
        if (speed_[axis] > 0) {
          // Brings the offset back to between -side and 0, so the first tile starts at the edge or
          // before it and leaves no gap. With side 100, 130 becomes -70.
          if (offset > 0) offset -= side * ((offset + side - 1) / side);
        } else if (offset <= -side) {
          // The same for movement the other way: with side 100, -130 becomes -30 and -100 becomes
          // 0.
          offset += side * ((-offset - side) / side + 1);
        }
      }
      // Without an image the offset is not wrapped and would grow past the range of scroll_.
      scroll_[axis] = int32_t(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
    }
    RefreshWhole();
    return;
  }
  int64_t degree = int64_t(nBlendDegree) + n * int64_t(degreeStep_);
  // Long runs circle between 512 and 767, so 800 becomes 544. Raster scroll has its full width
  // from 256 on, so it does not start again from a small wave.
  if (degree >= 768) degree -= 256 * ((degree - 512) / 256);
  degree = std::clamp<int64_t>(degree, INT32_MIN, INT32_MAX);
  if (running) ApplyBlendDegree(int32_t(degree));
  else if (degree != 0) ApplyBlendDegree(0);
}

bool QVTSuperSprite::OnTimer(uintptr_t id) {
  // The effect moves before the base handles the timer. The return value is the base's alone.
  StepEffect(platform::GetTickCount());
  return QVTSprite::OnTimer(id);
}

// ---- the sprite part ----

void QVTSuperSprite::ImageOrigin(int32_t* x, int32_t* y) const {
  const bool fixed = (param_.nFlags & DRAW_FIXED_POSITION) != 0;
  // A fixed position has 16 fraction bits, and the shift rounds down: 10.5 gives 10 and -0.5 gives
  // -1. The 64-bit difference can't overflow, and the clamp to half the range leaves room to add a
  // width.
  const int64_t px = fixed ? param_.ptDstPos.x >> 16 : param_.ptDstPos.x;
  const int64_t py = fixed ? param_.ptDstPos.y >> 16 : param_.ptDstPos.y;
  const int64_t cx = fixed ? param_.ptRevCenter.x >> 16 : param_.ptRevCenter.x;
  const int64_t cy = fixed ? param_.ptRevCenter.y >> 16 : param_.ptRevCenter.y;
  *x = int32_t(std::clamp<int64_t>(px - cx, INT32_MIN / 2, INT32_MAX / 2));
  *y = int32_t(std::clamp<int64_t>(py - cy, INT32_MIN / 2, INT32_MAX / 2));
}

void QVTSuperSprite::GetRectangle(ImageRect* out) {
  if (kind_ == kNothing) {
    QVTSprite::GetRectangle(out);
    return;
  }
  int32_t x, y;
  ImageOrigin(&x, &y);
  // Tiles fill the view size, not the image size, so this rectangle does not depend on an image
  // being there.
  if (kind_ == kTileImage) {
    *out = ImageRect{x, y, x + tile_[0] - 1, y + tile_[1] - 1};
    return;
  }
  if (image_ == nullptr) {
    *out = kEmptySpriteRect;
    return;
  }
  *out = ImageRect{x, y, x + image_->nWidth - 1, y + image_->nHeight - 1};
  // Rows swing to both sides: an image 100 wide at 0 with shaking width 8 covers -8 to 107.
  if (kind_ == kRasterScroll) {
    out->left -= shakingWidth_;
    out->right += shakingWidth_;
  }
}

bool QVTSuperSprite::GetOpaqueRectangle(ImageRect* out) {
  // A filter covers the same pixels as the plain picture, so the base may answer. The other
  // effects shift, fade or tear the picture and can't promise that the background is hidden.
  if (kind_ == kNothing || (kind_ >= kFilterWhite && kind_ <= kFilterDark)) return QVTSprite::GetOpaqueRectangle(out);
  return false;
}

bool QVTSuperSprite::Refresh(ImageRect* rect) {
  const bool result = QVTSprite::Refresh(rect);
  if (rect == nullptr) return result;
  // The picture may have changed, so the blur levels no longer match it. The next shading draw
  // makes them again through BuildBlurLevel.
  blurMask_ = 0;
  // With flag 4 a change in one spot can show elsewhere in the effect, so the owner is told to
  // repaint the whole rectangle.
  if ((flags_ & 4u) != 0 && owner_ != nullptr && IsVisible()) {
    ImageRect whole;
    GetRectangle(&whole);
    owner_->Refresh(&whole);
  }
  return result;
}

bool QVTSuperSprite::IsDirectMode() {
  // An effect shows pixels that differ from image_ and so has to pass through Draw.
  if (kind_ != kNothing && image_ != nullptr) return false;
  return QVTSprite::IsDirectMode();
}

void QVTSuperSprite::Draw(RenderContext3D* context) {
  if (kind_ == kNothing) {
    QVTSprite::Draw(context);
    return;
  }
  // An effect needs an image and draws nothing without one. With kNothing that is left to the
  // base.
  if (context == nullptr || image_ == nullptr) return;
  Flush();
  switch (kind_) {
    case kTileImage: DrawTile(context); break;
    case kFilterWhite:
    case kFilterLight:
    case kFilterBlack:
    case kFilterDark: DrawFiltered(context); break;
    case kRasterScroll: DrawRasterScroll(context); break;
    case kWaveCircle:
    case kShimmer: DrawMesh(context); break;
    case kShadingOff:
    case kShadingLight: DrawShading(context); break;
    case kSmashParticle2D: DrawParticles2D(context); break;
    case kSmashParticle3D: DrawParticles3D(context); break;
    default: break;
  }
}

namespace {

// A plain draw of a part of an image at a whole-pixel place, with the sprite record's colours.
void DrawPlain(DrawContext2D* draw, const DrawImageRequest& base, const ImageBufferView* image, int32_t x, int32_t y,
               const ImageRect* part, int32_t transparency, const float* matrix = nullptr, bool fixed = false) {
  // At 256 nothing would be seen, so the request is not made.
  if (transparency >= 256) return;
  DrawImageRequest request = base;
  // The sprite's own position and transform flags are taken off, because x and y here are whole
  // pixels unless fixed is set. Left on, they would make the renderer read the numbers as
  // fractions or use a matrix that is not given.
  request.nFlags = (base.nFlags & ~(DRAW_FIXED_POSITION | DRAW_TRANSFORMED)) | (fixed ? DRAW_FIXED_POSITION : 0u);
  // Masked pieces carry their shape and fade in the alpha channel, which counts only when this
  // flag is set.
  if (image->nFormatType == QVTSprite::kAlphaFormat) request.nFlags |= DRAW_BLEND_ALPHA;
  request.nX = x;
  request.nY = y;
  request.pImage = image;
  request.pSourceRect = part;
  request.nTransparency = uint32_t(std::clamp(transparency, 0, 256));
  request.pMatrix = matrix;
  if (draw->table.DrawImage(draw, &request) == 0) draw->table.RunImage(draw);
}

// A quadrangle (corners in order) as two textured triangles through the render context.
void DrawTriangles(RenderContext3D* context, PolygonDrawParam3D* param, const float points[4][4],
                   const float uv[4][2]) {
  // Both triangles share the diagonal from corner 0 to corner 2, so the corners must come in order
  // around the shape.
  const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const auto& t : triangles) {
    float tp[3][4], tuv[3][2];
    for (int c = 0; c < 3; ++c) {
      std::memcpy(tp[c], points[t[c]], sizeof tp[c]);
      std::memcpy(tuv[c], uv[t[c]], sizeof tuv[c]);
    }
    param->solid.count = 3;
    param->solid.points = &tp[0][0];
    param->solid.textureCoordinates = &tuv[0][0];
    param->solid.colors = nullptr;
    // The parameter block points at arrays that live for one pass of the loop, so pending work is
    // flushed before they go.
    if (context->ops.DrawPolygon(context, param) == 0 && context->ops.FlushPending != nullptr)
      context->ops.FlushPending(context);
  }
}

}  // namespace

void QVTSuperSprite::DrawTile(RenderContext3D* context) {
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  const int32_t w = image_->nWidth, h = image_->nHeight;
  // A side of 0 would keep the loops below from moving on.
  if (tile_[0] <= 0 || tile_[1] <= 0 || w <= 0 || h <= 0) return;
  int32_t ox, oy;
  ImageOrigin(&ox, &oy);
  for (int64_t y = scroll_[1]; y < tile_[1]; y += h) {
    if (y + h <= 0) continue;
    // With a view 200 wide, an image 100 wide and scroll -30, tiles start at -30, 70 and 170 and
    // show columns 30 to 99, 0 to 99 and 0 to 29.
    for (int64_t x = scroll_[0]; x < tile_[0]; x += w) {
      if (x + w <= 0) continue;
      const ImageRect part{int32_t(std::max<int64_t>(0, -x)), int32_t(std::max<int64_t>(0, -y)),
                           int32_t(std::min<int64_t>(w - 1, tile_[0] - 1 - x)),
                           int32_t(std::min<int64_t>(h - 1, tile_[1] - 1 - y))};
      DrawPlain(draw, GetDrawRecord(), image_, int32_t(ox + x + part.left), int32_t(oy + y + part.top), &part,
                param_.nTransparency);
    }
  }
}

// Writes through the tone tables straight into the target's pixels, without a draw request, so it
// has to do the clipping itself.
void QVTSuperSprite::DrawFiltered(RenderContext3D* context) {
  if (filter_ == nullptr) return;
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  DrawTargetInfo target{};
  DrawPoint origin{0, 0};
  if (draw->table.GetTarget(draw, &target) != 0 || target.target == nullptr) return;
  draw->table.GetOrigin(draw, &origin);
  int32_t ox, oy;
  ImageOrigin(&ox, &oy);
  const int64_t left = int64_t(origin.x) + ox, top = int64_t(origin.y) + oy;
  // The part of the image inside the clip rectangle, with both ends included. Nothing is left when
  // an end lies before its start.
  const int64_t x0 = std::max<int64_t>(left, target.clipLeft), y0 = std::max<int64_t>(top, target.clipTop);
  const int64_t x1 = std::min<int64_t>(left + image_->nWidth - 1, target.clipRight);
  const int64_t y1 = std::min<int64_t>(top + image_->nHeight - 1, target.clipBottom);
  if (x1 < x0 || y1 < y0) return;
  const int32_t w = int32_t(x1 - x0 + 1), h = int32_t(y1 - y0 + 1);
  ImageBufferView source, destination;
  // The same area seen from both sides: for an image at -20 and a clip starting at 0, reading
  // begins at column 20 and writing at column 0.
  const ImageArea from{int32_t(x0 - left), int32_t(y0 - top), w, h}, to{int32_t(x0), int32_t(y0), w, h};
  if (GetImageBufferView(&source, image_, &from) != 0) return;
  if (GetImageBufferView(&destination, target.target, &to) != 0) return;
  ApplyToneTables(&destination, &source, filter_->GetTable(0), filter_->GetTable(1), filter_->GetTable(2),
                  filter_->GetTable(3));
}

void QVTSuperSprite::DrawRasterScroll(RenderContext3D* context) {
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  const int32_t a = nBlendDegree;
  const double b = double(a) / 256.0;
  // The swing grows with the degree up to 256 and then stays: shaking width 8 gives 4 at degree
  // 128 and 8 from 256 on.
  const double amplitude = a < 256 ? double(shakingWidth_) * b : double(shakingWidth_);
  const double phase = double(frequency_) * kPi * b;
  // A wave length of 0 or less would divide by zero: it counts as the mesh effects' default.
  const double k = kPi / double(meshSize_ > 0 ? meshSize_ : 16);
  // With flag 1 the sprite fades as the degree grows, and its own transparency is not used.
  const int32_t transparency = (flags_ & 1u) != 0 ? Degrees256(a) : param_.nTransparency;
  int32_t ox, oy;
  ImageOrigin(&ox, &oy);
  // One draw request per row. With a wave length of 16 the pattern repeats after 32 rows.
  for (int32_t i = 0; i < image_->nHeight; ++i) {
    const double shift = std::sin(double(i) * k + phase) * amplitude;
    // Rounding a number that is not finite or is out of range has no defined result, hence the
    // test and the clamp.
    const int32_t dx = std::isfinite(shift) ? int32_t(std::lround(std::clamp(shift, -1e9, 1e9))) : 0;
    const ImageRect row{0, i, image_->nWidth - 1, i};
    DrawPlain(draw, GetDrawRecord(), image_, ox + dx, oy + i, &row, transparency);
  }
}

void QVTSuperSprite::DrawMesh(RenderContext3D* context) {
  if (mesh_.empty() || context->ops.DrawPolygon == nullptr) return;
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  DrawPoint origin{0, 0};
  draw->table.GetOrigin(draw, &origin);
  int32_t ox, oy;
  ImageOrigin(&ox, &oy);
  // The polygon points get the 2D origin added by hand, whereas the requests built by DrawPlain
  // leave it out.
  const float left = float(int64_t(origin.x) + ox), top = float(int64_t(origin.y) + oy);
  const float lastU = float(image_->nWidth - 1), lastV = float(image_->nHeight - 1);
  PolygonDrawParam3D param{};
  param.flags = POLYGON_FOCAL_DEPTH | (param_.nFlags & POLYGON_DEPTH_TEST) | ((param_.nFlags & 0x10u) != 0 ? 0x400u : 0u);
  param.transparency = param_.nTransparency;
  param.colorMul = param_.rgbLightColor;
  param.colorAdd = param_.rgbDimColor;
  param.textureA = image_;
  param.textureB = nullptr;
  for (int32_t i = 0; i + 1 < meshRows_; ++i)
    for (int32_t j = 0; j + 1 < meshColumns_; ++j) {
      // The corners run around the cell, as DrawTriangles expects.
      const int32_t corners[4][2] = {{j, i}, {j + 1, i}, {j + 1, i + 1}, {j, i + 1}};
      float points[4][4], uv[4][2];
      for (int c = 0; c < 4; ++c) {
        const float* p = GetMeshPoint(corners[c][0], corners[c][1]);
        points[c][0] = left + p[0];
        points[c][1] = top + p[1];
        points[c][2] = 0.0f;
        points[c][3] = 0.0f;
        // The texture place comes from the undisturbed grid, so moving a point stretches the
        // picture. The last column would lie at 100 in an image 100 wide and is held to pixel 99.
        uv[c][0] = std::min(float(corners[c][0]) * cellWidth_, lastU);
        uv[c][1] = std::min(float(corners[c][1]) * cellHeight_, lastV);
      }
      DrawTriangles(context, &param, points, uv);
    }
}

// Mixes two neighbouring blur levels into work_ and draws that in place of the image. Both levels
// are made first if the picture has changed.
void QVTSuperSprite::DrawShading(RenderContext3D* context) {
  const int32_t degree = nBlendDegree;
  const int32_t fade = int32_t(std::min<int64_t>(256, 256 - int64_t(degree) * degree / 256));
  const int32_t a = std::clamp(degree, 0, 255);
  // Degree 100 lies in level 1 with 36 of 64 steps done, so q is 146 of 256. At the last step q is
  // 256, the upper level alone, which is where the next range starts. Degrees from 192 need level
  // 4.
  const int32_t level = a / 64, q = (a % 64) * 256 / 63;
  if (!BuildBlurLevel(level) || !BuildBlurLevel(level + 1)) return;
  const ImageBuffer* low = blur_[level];
  const ImageBuffer* high = blur_[level + 1];
  // The work buffer is kept from draw to draw and made again only when size or format differ.
  if (work_ == nullptr || work_->nWidth != low->nWidth || work_->nHeight != low->nHeight ||
      work_->nFormatType != low->nFormatType) {
    Release(&work_);
    work_ = CreateImageBuffer(low->nFormatType, low->nWidth, low->nHeight, 32, 0);
    if (work_ == nullptr) return;
  }
  const bool white = kind_ == kShadingLight;
  const int32_t wash = std::clamp(fade, 0, 256);
  for (int32_t y = 0; y < work_->nHeight; ++y) {
    const uint8_t* l = low->pRows[y];
    const uint8_t* h = high->pRows[y];
    uint8_t* out = work_->pRows[y];
    for (int32_t x = 0; x < work_->nWidth * 4; ++x) {
      // The two weights add up to 256, so the result stays within a byte.
      uint32_t v = (uint32_t(l[x]) * uint32_t(256 - q) + uint32_t(h[x]) * uint32_t(q)) >> 8;
      // White over the colour channels with transparency f: 256 leaves the pixel, 0 makes it white.
      if (white && (x & 3) != 3) v = (v * uint32_t(wash) + 255u * uint32_t(256 - wash)) >> 8;
      out[x] = uint8_t(v);
    }
  }
  // Position and the other settings come from the sprite's own record. Just the picture is
  // swapped.
  DrawImageRequest request = GetDrawRecord();
  request.pImage = work_;
  // The fade by degree is for kShadingOff alone, as kShadingLight ends in white instead of
  // vanishing.
  if (!white && (flags_ & 1u) != 0) request.nTransparency = uint32_t(Degrees256(degree));
  if (request.nTransparency >= 256) return;
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  if (draw->table.DrawImage(draw, &request) == 0) draw->table.RunImage(draw);
}

void QVTSuperSprite::DrawParticles2D(RenderContext3D* context) {
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  int32_t ox, oy;
  ImageOrigin(&ox, &oy);
  const int32_t faded = Degrees256(nBlendDegree);
  for (const Particle& p : particles_) {
    const ImageBuffer* image = p.masked != nullptr ? p.masked : p.color;
    // Cutting a piece may have failed for want of memory. Such a piece is passed over.
    if (image == nullptr) continue;
    // A masked piece already has its fade in its alpha channel, so fading it here again would
    // count twice.
    const int32_t transparency = p.masked != nullptr ? 0 : faded;
    const double cx = double(ox) + std::round(double(p.position[0]));
    const double cy = double(oy) + std::round(double(p.position[1]));
    // A piece that is not turned needs no matrix and is drawn at whole pixels.
    if (p.angle[2] == 0.0f) {
      DrawPlain(draw, GetDrawRecord(), image, int32_t(cx) - p.halfWidth, int32_t(cy) - p.halfHeight, nullptr,
                transparency);
      continue;
    }
    const double r = double(p.angle[2]) * kPi / 180.0;
    // A 2x2 rotation stored column by column: at 90 degrees it is 0, 1, -1, 0, which turns the
    // piece's right side downwards.
    const float matrix[4] = {float(std::cos(r)), float(std::sin(r)), float(-std::sin(r)), float(std::cos(r))};
    // The corner that keeps the piece's centre at its place once turned.
    const double x = cx - (double(matrix[0]) * p.halfWidth + double(matrix[2]) * p.halfHeight);
    const double y = cy - (double(matrix[1]) * p.halfWidth + double(matrix[3]) * p.halfHeight);
    // With a matrix the place is given with 16 fraction bits, so 2.25 becomes 147456, and the last
    // argument tells DrawPlain so.
    DrawPlain(draw, GetDrawRecord(), image, int32_t(std::lround(x * 65536.0)), int32_t(std::lround(y * 65536.0)),
              nullptr, transparency, matrix, true);
  }
}

// Draws the pieces as textured quadrangles turned in space, so it needs the context's polygon
// drawing and shows nothing without it.
void QVTSuperSprite::DrawParticles3D(RenderContext3D* context) {
  if (context->ops.DrawPolygon == nullptr) return;
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  DrawPoint origin{0, 0};
  draw->table.GetOrigin(draw, &origin);
  int32_t ox, oy;
  ImageOrigin(&ox, &oy);
  const double left = double(int64_t(origin.x) + ox), top = double(int64_t(origin.y) + oy);
  const int32_t faded = Degrees256(nBlendDegree);
  // Depth 0 lies at the screen distance of the server that draws this sprite, the focal length of its
  // context: there a piece shows at its own size.
  const RenderProjection3D* projection = context->ops.GetProjection(context);
  const double screen = projection != nullptr ? double(projection->focal) : double(screen_[2]);
  PolygonDrawParam3D param{};
  for (const Particle& p : particles_) {
    ImageBuffer* image = p.masked != nullptr ? p.masked : p.color;
    if (image == nullptr) continue;
    param.flags = param_.nFlags & POLYGON_DEPTH_TEST;
    param.transparency = p.masked != nullptr ? 0 : faded;
    if (param.transparency >= 256) continue;
    param.colorMul = param_.rgbLightColor;
    param.colorAdd = param_.rgbDimColor;
    param.textureA = image;
    const double rz = double(p.angle[2]) * kPi / 180.0, rx = double(p.angle[0]) * kPi / 180.0,
                 ry = double(p.angle[1]) * kPi / 180.0;
    // The corners are measured from the piece's centre. A piece 16 wide has half width 7 and so
    // runs from -7 to 8, which puts it unturned on the pixels it was cut from.
    const double corners[4][2] = {{-double(p.halfWidth), -double(p.halfHeight)},
                                  {double(image->nWidth - 1 - p.halfWidth), -double(p.halfHeight)},
                                  {double(image->nWidth - 1 - p.halfWidth), double(image->nHeight - 1 - p.halfHeight)},
                                  {-double(p.halfWidth), double(image->nHeight - 1 - p.halfHeight)}};
    float points[4][4], uv[4][2];
    for (int c = 0; c < 4; ++c) {
      // Turned about z, then x, then y.
      double x = corners[c][0] * std::cos(rz) - corners[c][1] * std::sin(rz);
      double y = corners[c][0] * std::sin(rz) + corners[c][1] * std::cos(rz);
      double z = 0.0;
      // Both new values need the old y and z, so they are worked out before either is replaced.
      // The turn about y does the same with x and z.
      const double y2 = y * std::cos(rx) - z * std::sin(rx), z2 = y * std::sin(rx) + z * std::cos(rx);
      y = y2;
      z = z2;
      const double x3 = x * std::cos(ry) + z * std::sin(ry), z3 = -x * std::sin(ry) + z * std::cos(ry);
      x = x3;
      z = z3;
      points[c][0] = float(left + double(p.position[0]) + x);
      points[c][1] = float(top + double(p.position[1]) + y);
      points[c][2] = float(double(p.position[2]) + screen + z);
      points[c][3] = 0.0f;
    }
    const float lastU = float(image->nWidth - 1), lastV = float(image->nHeight - 1);
    // A piece shows its whole image, and the texture corners follow the same order as the corners
    // above.
    const float coordinates[4][2] = {{0, 0}, {lastU, 0}, {lastU, lastV}, {0, lastV}};
    std::memcpy(uv, coordinates, sizeof uv);
    DrawTriangles(context, &param, points, uv);
  }
}
