// QVTSuperSprite: the script type "SuperSprite", a Sprite whose image is drawn through one of 13 image
// effects: tiling with scrolling, four tone filters, a per-row sine wave, a mesh ripple and a plain mesh,
// two progressive blurs, and breaking the image into pieces that fly in the plane or in depth.
//
// The script picks the effect with SetEffectParameter and drives it with the blend degree (0 not
// applied, 256 fully applied, higher values keep some effects cycling). While bit 2 of AnimationFlags
// is set the display tick adds the effect's degree step at its interval by itself.
//
// Methods are own-first: 0 SetEffectParameter; every other name goes to the Sprite's look-up, shifted
// by 1. The saved block follows the Sprite's: u32 124, the 124-byte effect record, the Resource
// reference; the effect is prepared again (new start, new pieces) when the game is committed.
#pragma once
#include <cstdint>
#include <vector>

#include "script/machine/Reference.h"
#include "script/runtime/Sprite.h"

class QVTToneFilter;

// The effect record, as the script gives it and as it is saved (124 bytes, little-endian). The Resource
// word at offset 44 is written as 0: the image it stood for is found again through the reference.
struct EffectParam {
  int32_t strType = 0;
  int32_t nFlags = 0;
  int32_t nInterval = 0;
  int32_t nDegreeStep = 0;
  int32_t nShakingWidth = 0;
  int32_t nMeshSize = 0;
  int32_t nFrequency = 0;
  int32_t sizeView[2] = {0, 0};
  int32_t ptSpeed[2] = {0, 0};
  uint32_t Resource = 0;
  int32_t nAlphaRange = 0;
  int32_t nMilliSecPerDegree = 0;
  int32_t ptSmashPoint[2] = {0, 0};
  float rSmashPower = 0;
  float rRandomPower = 0;
  float rDeceleration = 0;
  float vVelocity[3] = {0, 0, 0};
  float vGravity[3] = {0, 0, 0};
  float vRevSpeed[3] = {0, 0, 0};
  float vRevRandom[3] = {0, 0, 0};

  static constexpr uint32_t kSize = 124;
  void Write(uint8_t out[kSize]) const;
  void Read(const uint8_t in[kSize]);
};

class QVTSuperSprite : public QVTSprite {
  UVO_DECLARE_CLASS(QVTSuperSprite)

 public:
  static constexpr int32_t kOwnMethodCount = 1;
  static constexpr int32_t kEffectCount = 13;
  enum Effect : int32_t {
    kNothing, kTileImage, kFilterWhite, kFilterLight, kFilterBlack, kFilterDark, kRasterScroll,
    kWaveCircle, kShimmer, kShadingOff, kShadingLight, kSmashParticle2D, kSmashParticle3D,
  };
  static constexpr int32_t kBlurLevels = 5;

  // One piece of the smash effects.
  struct Particle {
    ImageBuffer* masked = nullptr;  // format 0x4000001, rebuilt at each degree; null without a mask
    ImageBuffer* mask = nullptr;    // 8-bit piece of the Resource image, or null
    ImageBuffer* color = nullptr;   // the piece of the sprite's image
    int32_t halfWidth = 0, halfHeight = 0;
    float start[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float rotationSpeed[3] = {0, 0, 0};
    float position[3] = {0, 0, 0};
    float angle[3] = {0, 0, 0};
  };

  QVTSuperSprite();
  ~QVTSuperSprite() override;

  const char16_t* GetTypeName() const override;
  QVTObject* CastByTypeName(const char16_t* typeName) override;
  // A new SuperSprite with a copy of the image and the parameters, without an effect.
  QVTObject* Duplicate() override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;

  // The Sprite's release, then the effect back to "Nothing".
  void ReleaseResource() override;
  int32_t QueryBlendDegree() override;
  void ApplyBlendDegree(int32_t degree) override;

  void GetRectangle(ImageRect* out) override;
  bool GetOpaqueRectangle(ImageRect* out) override;
  void Draw(RenderContext3D* context) override;
  bool Refresh(ImageRect* rect) override;
  bool IsDirectMode() override;
  // The effect's degree step at the current tick, then the Sprite's.
  bool OnTimer(uintptr_t id) override;

  // Prepares an effect from its record; the image is that of the record's Resource, or null.
  void SetupEffect(const EffectParam& record, ImageBuffer* resourceImage);
  // One degree step at the tick given.
  void StepEffect(uint32_t now);
  // The effect index of a name (ASCII case ignored), 0 when it names none.
  static int32_t FindEffect(const char16_t* name);

  int32_t GetEffectKind() const { return kind_; }
  uint32_t GetEffectFlags() const { return flags_; }
  const EffectParam& GetEffectRecord() const { return effect_; }
  int32_t GetScrollX() const { return scroll_[0]; }
  int32_t GetScrollY() const { return scroll_[1]; }
  const std::vector<Particle>& GetParticles() const { return particles_; }
  int32_t GetMeshColumns() const { return meshColumns_; }
  int32_t GetMeshRows() const { return meshRows_; }
  // Point (j, i) of the mesh as x, y.
  const float* GetMeshPoint(int32_t j, int32_t i) const { return &mesh_[size_t(i * meshColumns_ + j) * 2]; }
  QVTToneFilter* GetEffectFilter() const { return filter_; }
  ImageBuffer* GetBlurLevel(int32_t level) const { return level >= 0 && level < kBlurLevels ? blur_[level] : nullptr; }
  uint32_t GetBlurMask() const { return blurMask_; }

  QVTReference refEffect;

 private:
  void DropEffect();
  void BuildFilter(int32_t degree);
  void BuildMesh();
  void DisplaceMesh(int32_t degree);
  bool BuildBlurLevel(int32_t level);
  void BuildParticles(ImageBuffer* resourceImage);
  void MoveParticles(int32_t degree);
  // The image's top-left corner in the owner: the position less the centre, in whole pixels.
  void ImageOrigin(int32_t* x, int32_t* y) const;

  void DrawTile(RenderContext3D* context);
  void DrawFiltered(RenderContext3D* context);
  void DrawRasterScroll(RenderContext3D* context);
  void DrawMesh(RenderContext3D* context);
  void DrawShading(RenderContext3D* context);
  void DrawParticles2D(RenderContext3D* context);
  void DrawParticles3D(RenderContext3D* context);

  int32_t kind_ = kNothing;
  uint32_t flags_ = 0;
  EffectParam effect_{};
  int32_t tile_[2] = {0, 0};
  int32_t scroll_[2] = {0, 0};
  int32_t speed_[2] = {0, 0};
  uint32_t lastTick_ = 0;
  int32_t interval_ = 0;
  int32_t degreeStep_ = 0;
  int32_t shakingWidth_ = 0;
  int32_t meshSize_ = 0;
  int32_t frequency_ = 0;
  int32_t meshColumns_ = 0, meshRows_ = 0;
  float cellWidth_ = 0, cellHeight_ = 0;
  std::vector<float> mesh_;
  QVTToneFilter* filter_ = nullptr;
  ImageBuffer* work_ = nullptr;
  ImageBuffer* blur_[kBlurLevels] = {};
  uint32_t blurMask_ = 0;
  std::vector<Particle> particles_;
};

// Names into the registry and the constructor for "SuperSprite".
void RegisterSuperSpriteClass();
