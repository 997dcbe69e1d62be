// QVTResource: the script type "Resource", one loaded image, sound or MIDI piece that a script loads,
// plays, pauses, stops and mixes.
//
// Kinds: 0 none (or an engine object owned by someone else), 1 image (OYRMediaLoader), 2 sound
// (KELSoundStream), 3 MIDI (EMidiMusic); objects of kinds 1-3 belong to the Resource.
//
// Volume model: every resource has its own left and right volume (1.0 unity); while it plays it is
// registered in the runtime's playing list under a volume class 0-3 whose factor multiplies its
// volume. Class kMasterVolumeClass names the mixer's device volume (two 16-bit channels).
//
// Methods are own-only: 0 LoadImage, 1 LoadSound, 2 LoadMidi, 3 Release, 4 AttachSound, 5 Play,
// 6 Stop, 7 Pause, 8 Restart, 9 GetVolume, 10 SetVolume, 11 GetTotalVolume, 12 SetTotalVolume,
// 13 IsPlaying, 14 GetInfo, 15 SetVolumeEnvelope, 16 CancelVolumeEnvelope, 17 IsPendingEnvelope.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/String.h"
#include "graphics/Thread.h"
#include "script/machine/Object.h"
#include "script/machine/Reference.h"
#include "sprites/Sprite.h"

class UVOFileObject;
class UVOObject;

class QVTResource;

// The worker that moves a Resource's volume along an envelope curve: it exists while an envelope
// runs and sets the volume at once and then on every tick of a 66 ms thread timer.
class VolumeEnvelopeWorker : public OYRNThread {
 public:
  static constexpr uint32_t kStartMessage = platform::WM_USER + 1;
  static constexpr uint32_t kTickMs = 66;

  explicit VolumeEnvelopeWorker(QVTResource* owner) : owner_(owner) {}
  uint32_t Run() override;
  intptr_t ProcessMessage(platform::Message* message) override;

  CubicBezier2D curve{};
  std::atomic<uint8_t> pending{0};

 private:
  QVTResource* owner_;
};

class QVTResource : public QVTObject {
  UVO_DECLARE_CLASS(QVTResource)

 public:
  static constexpr int32_t kKindNone = 0, kKindImage = 1, kKindSound = 2, kKindMidi = 3;
  static constexpr int32_t kMasterVolumeClass = int32_t(0x80000000u);
  static constexpr int32_t kVolumeClassCount = 4;
  static constexpr int32_t kDefaultSoundThreshold = 100000;

  explicit QVTResource(UVOObject* engine = nullptr);
  ~QVTResource() override;

  const char16_t* GetTypeName() const override;
  QVTObject* Duplicate() override;
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  QVTObject* GetElement(int32_t index) override;
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_RESOURCE_INTERFACE" (any case): the 19-entry table of this Resource, the same on every request.
  void* GetInterface(const char16_t* name) override;

  // 0 loaded, 1 failed (the Resource is then empty).
  virtual int32_t LoadImageFile(const char16_t* name, QVTContext* ctx);
  // A negative threshold counts as kDefaultSoundThreshold; a KEL sound of fewer samples is decoded
  // into memory, 0 never decodes; a file that is no KEL sound is read as RIFF WAVE.
  virtual int32_t LoadSoundFile(const char16_t* name, int32_t threshold, QVTContext* ctx);
  virtual int32_t LoadMidiFile(const char16_t* name, QVTContext* ctx);
  // A new sound sharing the other's sound data; 1 when the other holds no sound.
  virtual int32_t AttachSoundResource(QVTResource* other);
  // Takes the object of kind 1-3 (0; null takes nothing); 1 for another kind (not taken).
  virtual int32_t SetResource(UVOObject* engine, int32_t kind, const char16_t* name);
  virtual void ReleaseResource();
  virtual UVOFileObject* OpenReadFile(const char16_t* name, QVTContext* ctx);
  // Loop argument: >= 0 loops from that sample, -2 plays once, any other negative value loops from
  // the sound's "rewind-point" when it has one.
  virtual int32_t PlayResource(int32_t loop, int32_t volumeClass);
  virtual int32_t StopResource();
  virtual int32_t PauseResource();
  virtual int32_t RestartResource();
  virtual int32_t GetResourceVolume(float* left, float* right);
  virtual int32_t SetResourceVolume(float left, float right);
  virtual bool IsResourcePlaying();

  // Points are (left, right) pairs; 0 started, 1 when the Resource holds no sound or MIDI piece.
  int32_t StartVolumeEnvelope(const float points[4][2], int32_t durationMs);
  // Ends a running envelope and waits until its worker has ended.
  void StopVolumeEnvelope();
  bool IsPendingEnvelope() const { return worker_.pending.load() != 0; }

  // The factor of a class (the device volume for kMasterVolumeClass; 1.0 for an unknown class).
  static double GetTotalVolume(int32_t volumeClass);
  // 0 set, 1 refused (an unknown class, or no mixer for the device volume). v is clamped to 0..1.
  static int32_t SetTotalVolume(int32_t volumeClass, double volume);

  int32_t GetKind() const { return kind_; }
  int32_t GetVolumeClass() const { return volumeClass_; }
  UVOObject* GetEngineObject() const { return engine_; }
  const EWideString& GetFileName() const { return fileName_; }
  int32_t GetSoundThreshold() const { return soundThreshold_; }
  int32_t GetPlayArgument() const { return playArgument_; }

 protected:
  // The volume kept, set nowhere else; the class a Sprite's own sound plays in.
  void StoreVolume(float left, float right);
  void SetVolumeClass(int32_t volumeClass) { volumeClass_ = volumeClass; }

 private:
  void Unregister();

  int32_t kind_ = kKindNone;
  int32_t volumeClass_ = -1;
  UVOObject* engine_ = nullptr;
  // Left and right volume in one word, so that a reader never sees half of an update.
  std::atomic<uint64_t> volume_;
  EWideString fileName_;
  int32_t soundThreshold_ = -1;
  int32_t playArgument_ = -1;
  VolumeEnvelopeWorker worker_{this};
  QVTReference attached_;
  struct InterfaceBlock {
    QVTResource* owner;
    uintptr_t table[19];
  };
  InterfaceBlock* interface_ = nullptr;  // the Resource whose sound this one shares
};

// The loop position a "rewind-point" text gives: blanks and control characters skipped wherever they
// stand, one sign before the first digit, any other character ends the number, digits accumulate in
// 32 bits (wrapping); a text without digits gives -2147483648.
int32_t ParseRewindPoint(const char16_t* text);

// Takes the picture off every sprite that shows `animation` (an engine object about to be deleted)
// as its whole animation. Sprites do not own the animations they show: a Resource calls this before
// its animation goes, so that no display draws from freed frames.
void ForgetShownAnimation(const UVOObject* animation);

void RegisterResourceClass();
