/*
 * Implements the script type "Resource", which holds one engine object at a time: an image
 * animation, a sound or a MIDI song. Script calls come in through a name table and a handler table
 * with a common order, and native callers through a table of function pointers; both end in the
 * same member functions. Loading, attaching and setting all release the old content first. Playing
 * puts the Resource on a shared list guarded by the script mutex, which a change of a volume class
 * walks. A worker thread can move the volume along a curve at the same time, so it is joined
 * before the engine object goes away. Saving writes the file name and settings but no media data;
 * loading reads the file again, and playback restarts in the commit step.
 */
#include "script/runtime/Resource.h"

#include <cmath>
#include <cstring>

#include "base/FileObject.h"
#include "base/PtrArray.h"
#include "base/StreamBuffer.h"
#include "graphics/ImageBuffer.h"
#include "media/OYRAnimation.h"
#include "media/PWBTagList.h"
#include "media/ZAFFile.h"
#include "media/loader/OYRMediaLoader.h"
#include "media/sound/KELSoundStream.h"
#include "media/sound/MidiMusic.h"
#include "media/sound/WaveMixingServer.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/Hash.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/PluginFaces.h"
#include "script/machine/Real.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/FileAccess.h"
#include "script/runtime/ScriptClass.h"

namespace {

// Functions here that return const char* give null for success and one of these texts for failure.
const char kUnknownMethodText[] = "Resource 型の定義されていないメンバ関数を呼び出そうとしています。";
const char kNotResourceText[] = "Resource オブジェクトに Resource 以外のオブジェクトを代入しようとしました。";
const char kUnaryText[] = "Resource 型には単項演算子は定義されていません。";
const char kBinaryText[] = "Resource 型には二項演算子は定義されていません。";
const char kCompareText[] = "Resource 型には比較演算子は定義されていません。";
const char kElementText[] = "Resource オブジェクトに対する不正なメンバ変数への参照です。";
const char kArgumentTypeText[] = "引数の型が不正です。";
const char kNoArrayText[] = "引数が指定されていません。";
const char kBadElementText[] = "Array 型の引数の要素が不正です。";
const char kNoMemoryText[] = "メモリが不足しています。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

// Read with shared reading.
constexpr uint32_t kReadShared = UVOFileObject::modeRead | UVOFileObject::shareRead;

// The class factors; one word each so that the worker and the script thread never tear them.
std::atomic<float> g_VolumeClassTable[QVTResource::kVolumeClassCount] = {1.0f, 1.0f, 1.0f, 1.0f};

// Packs the bits of both floats into one word, so that one atomic store changes left and right
// together and a reader can't see a new left with an old right. Full volume on both sides is
// 0x3F8000003F800000.
uint64_t PackVolume(float left, float right) {
  uint32_t l = 0, r = 0;
  std::memcpy(&l, &left, 4);
  std::memcpy(&r, &right, 4);
  return uint64_t(l) | uint64_t(r) << 32;
}

void UnpackVolume(uint64_t word, float* left, float* right) {
  const uint32_t l = uint32_t(word), r = uint32_t(word >> 32);
  std::memcpy(left, &l, 4);
  std::memcpy(right, &r, 4);
}

// The script mutex, waited for without time-out, held for a scope.
class ScriptMutexHold {
 public:
  // Remembers whether the wait succeeded, because the destructor may only release a mutex that
  // this scope really took.
  ScriptMutexHold() : held_(WaitScriptMutex(platform::INFINITE) == 0) {}
  ~ScriptMutexHold() {
    if (held_) ReleaseScriptMutex();
  }
  ScriptMutexHold(const ScriptMutexHold&) = delete;
  ScriptMutexHold& operator=(const ScriptMutexHold&) = delete;

 private:
  bool held_;
};

// These three casts choose the branch in the play, stop and volume functions: null means the
// engine object is of another class, or that there is none.
KELSoundStream* AsStream(UVOObject* object) { return SafeCast<KELSoundStream>(object); }
EWaveSound* AsSound(UVOObject* object) { return SafeCast<EWaveSound>(object); }
EMidiMusic* AsMidi(UVOObject* object) { return SafeCast<EMidiMusic>(object); }

// The position of a name is the method index that the script machine passes back, so this order
// must match kMethods. The closing null ends the list and has no handler.
const char16_t* const kMethodNames[] = {
    u"LoadImage",      u"LoadSound",         u"LoadMidi",   u"Release",       u"AttachSound",
    u"Play",           u"Stop",              u"Pause",      u"Restart",       u"GetVolume",
    u"SetVolume",      u"GetTotalVolume",    u"SetTotalVolume", u"IsPlaying", u"GetInfo",
    u"SetVolumeEnvelope", u"CancelVolumeEnvelope", u"IsPendingEnvelope", nullptr};
QVTStrTagArray* g_ResourceMethodNameTable = nullptr;

// Unchecked cast: the handlers are reached through CallMemberFunction, which passes its own this.
QVTResource* Self(QVTObject* self) { return static_cast<QVTResource*>(self); }

// Turns a missing buffer into an empty text; OpenReadFile refuses that, so the load then returns
// 1.
const char16_t* TextOf(const QVTWideString& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : u""; }

// The script's own arguments start at index 1, so a count of 2 stands for one argument. A failed
// load is an integer result of 1, not a script error.
const char* MethodLoadImage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  return PushIntegerResult(ctx, Self(self)->LoadImageFile(TextOf(name), ctx));
}

// Without a threshold -1 is passed, which LoadSoundFile replaces with its default. An explicit 0
// is kept and has its own meaning there.
const char* MethodLoadSound(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  int32_t threshold = -1;
  if (const char* e = QVTContext::GetIntegerArgument(&threshold, arguments, 2, -1)) return e;
  return PushIntegerResult(ctx, Self(self)->LoadSoundFile(TextOf(name), threshold, ctx));
}

const char* MethodLoadMidi(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  return PushIntegerResult(ctx, Self(self)->LoadMidiFile(TextOf(name), ctx));
}

const char* MethodRelease(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->ReleaseResource();
  return PushIntegerResult(ctx, 0);
}

// An argument that is not a Resource gives the result 1 rather than a script error.
const char* MethodAttachSound(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  auto* other = SafeCast<QVTResource>(GetResolvedArgument(arguments, 1));
  return PushIntegerResult(ctx, other == nullptr ? 1 : Self(self)->AttachSoundResource(other));
}

// Both arguments may be left out. Loop -1 then leaves looping to the sound file's own tag, and the
// volume class is 0.
const char* MethodPlay(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 3)) return e;
  int32_t loop = -1, volumeClass = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&loop, arguments, 1, -1)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&volumeClass, arguments, 2, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->PlayResource(loop, volumeClass));
}

// The envelope is ended first, since StopResource does not touch the worker and it would go on
// changing the volume.
const char* MethodStop(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->StopVolumeEnvelope();
  return PushIntegerResult(ctx, Self(self)->StopResource());
}

const char* MethodPause(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->PauseResource());
}

const char* MethodRestart(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->RestartResource());
}

// Returns the volumes through the two Real objects the script passes in. Both are checked before
// either is written, so a wrong type changes nothing.
const char* MethodGetVolume(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  auto* left = SafeCast<QVTReal>(GetResolvedArgument(arguments, 1));
  auto* right = SafeCast<QVTReal>(GetResolvedArgument(arguments, 2));
  if (left == nullptr || right == nullptr) return kArgumentTypeText;
  float l = 1.0f, r = 1.0f;
  Self(self)->GetResourceVolume(&l, &r);
  left->value = l;
  right->value = r;
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetVolume(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 3)) return e;
  double left = 1.0, right = 1.0;
  if (const char* e = QVTContext::GetRealArgument(&left, arguments, 1, 1.0)) return e;
  if (const char* e = QVTContext::GetRealArgument(&right, arguments, 2, 1.0)) return e;
  return PushIntegerResult(ctx, Self(self)->SetResourceVolume(float(left), float(right)));
}

const char* MethodGetTotalVolume(QVTObject*, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  int32_t volumeClass = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&volumeClass, arguments, 1, 0)) return e;
  auto* result = new QVTReal(QVTResource::GetTotalVolume(volumeClass));
  if (result == nullptr) return kNoMemoryText;
  return ctx->PushObject(result);
}

const char* MethodSetTotalVolume(QVTObject*, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 3)) return e;
  int32_t volumeClass = 0;
  double volume = 1.0;
  if (const char* e = QVTContext::GetIntegerArgument(&volumeClass, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetRealArgument(&volume, arguments, 2, 1.0)) return e;
  return PushIntegerResult(ctx, QVTResource::SetTotalVolume(volumeClass, volume));
}

const char* MethodIsPlaying(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsResourcePlaying());
}

// Stops at the first member that can't be set. The structure stays with the caller, which must
// delete it on failure.
const char* SetMembers(QVTStructure* info, const char16_t* const* names, const int32_t* values, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (info->SetIntegerMember(names[i], values[i]) != nullptr) return kNoMemoryText;
  return nullptr;
}

// Builds an "ImageInfo" or "SoundInfo" structure according to the engine object. Anything else,
// such as MIDI or an empty Resource, gets an "ImageInfo" full of zeros, so a script can read the
// members without checking first.
const char* MethodGetInfo(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  static const char16_t* const kImageNames[] = {u"nFormatType", u"nImageWidth", u"nImageHeight",
                                                u"nBitsPerPixel", u"nFrameCount", u"xHotSpot",
                                                u"yHotSpot",    u"nResourceBytes"};
  static const char16_t* const kSoundNames[] = {u"nSamplesPerSec", u"nChannelCount", u"nBitsPerSample",
                                                u"nResourceBytes", u"nSampleCount"};
  UVOObject* engine = Self(self)->GetEngineObject();
  auto* animation = SafeCast<OYRAnimation>(engine);
  EWaveSound* sound = AsSound(engine);
  QVTStructure* info = nullptr;
  const char* failed = nullptr;
  if (animation != nullptr && animation->GetImage() != nullptr) {
    const ImageBuffer* image = animation->GetImage();
    // The byte size may be negative, so its sign is dropped, and the product is formed in 64 bits.
    // An image of 1228800 bytes with 10 frames gives 12288000.
    const int64_t bytes = std::llabs(int64_t(image->nByteSize)) * int64_t(animation->GetFrameCount());
    const int32_t values[] = {int32_t(image->nFormatType), image->nWidth, image->nHeight, image->nBitsPerPixel,
                              int32_t(animation->GetFrameCount()), animation->GetHotSpotX(),
                              animation->GetHotSpotY(), int32_t(bytes)};
    info = new QVTStructure(u"ImageInfo");
    if (info == nullptr) return kNoMemoryText;
    failed = SetMembers(info, kImageNames, values, 8);
  } else if (sound != nullptr) {
    // Stays all zero when the sound has no format yet.
    int32_t values[5] = {};
    if (const WAVEFORMATEX* format = sound->GetFormat()) {
      const uint32_t length = sound->GetDataLength();
      // Samples are counted per block, across all channels: 176400 bytes of 16-bit stereo with a
      // block of 4 give 44100. A block size of 0 would divide by zero, so the length itself is
      // used then.
      uint32_t count = format->nBlockAlign != 0 ? length / format->nBlockAlign : length;
      KELSoundStream* stream = AsStream(engine);
      // A streamed sound can report no data length. Its total is taken from the file header
      // instead, but only if the sound information was really read.
      if (count == 0 && stream != nullptr &&
          (stream->GetPlayer()->GetFile()->contentFlags & ZAFFile::kSoundInfoRead) != 0)
        count = stream->GetPlayer()->GetTotalSamples();
      values[0] = int32_t(format->nSamplesPerSec);
      values[1] = format->nChannels;
      values[2] = format->wBitsPerSample;
      values[3] = int32_t(length);
      values[4] = int32_t(count);
    }
    info = new QVTStructure(u"SoundInfo");
    if (info == nullptr) return kNoMemoryText;
    failed = SetMembers(info, kSoundNames, values, 5);
  } else {
    const int32_t zeros[8] = {};
    info = new QVTStructure(u"ImageInfo");
    if (info == nullptr) return kNoMemoryText;
    failed = SetMembers(info, kImageNames, zeros, 8);
  }
  // The structure has not been pushed yet, so nobody else would delete it.
  if (failed != nullptr) {
    ctx->DeleteObject(info);
    return failed;
  }
  return ctx->PushObject(info);
}

// Takes an array of four hashes with x and y as the curve's control values; x becomes the left
// volume and y the right, and a missing member counts as 1.0. The arguments are read in full
// before StartVolumeEnvelope is called, so a bad element leaves a running envelope alone.
const char* MethodSetVolumeEnvelope(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  auto* array = SafeCast<QVTArray>(GetResolvedArgument(arguments, 1));
  if (array == nullptr) return kNoArrayText;
  float points[4][2];
  for (int32_t i = 0; i < 4; ++i) {
    auto* point = SafeCast<QVTHash>(ResolveReference(array->GetElement(i)));
    if (point == nullptr) return kBadElementText;
    points[i][0] = float(point->GetRealMember(u"x", 1.0));
    points[i][1] = float(point->GetRealMember(u"y", 1.0));
  }
  int32_t duration = 1000;
  if (const char* e = QVTContext::GetIntegerArgument(&duration, arguments, 2, 1000)) return e;
  return PushIntegerResult(ctx, Self(self)->StartVolumeEnvelope(points, duration));
}

const char* MethodCancelVolumeEnvelope(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->StopVolumeEnvelope();
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsPendingEnvelope(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsPendingEnvelope());
}

// Indexed by the position of the name in kMethodNames. The assertion below compares only the
// counts, so two swapped entries would compile and call the wrong handler.
const ScriptMethodHandler kMethods[] = {
    MethodLoadImage, MethodLoadSound,     MethodLoadMidi,       MethodRelease,        MethodAttachSound,
    MethodPlay,      MethodStop,          MethodPause,          MethodRestart,        MethodGetVolume,
    MethodSetVolume, MethodGetTotalVolume, MethodSetTotalVolume, MethodIsPlaying,     MethodGetInfo,
    MethodSetVolumeEnvelope, MethodCancelVolumeEnvelope, MethodIsPendingEnvelope};
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1,
              "one handler per name");
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

QVTObject* ConstructResource(QVTContext*) { return new QVTResource; }

}  // namespace

UVO_IMPLEMENT_CLASS(QVTResource, QVTObject)

void RegisterResourceClass() {
  RegisterMethodNames(kMethodSlotResource, &g_ResourceMethodNameTable, kMethodNames);
  RegisterScriptClass(u"Resource", ConstructResource);
}

// Reads a decimal number leniently: blanks and control characters are skipped even between digits,
// one sign is taken before the first digit, and any other character ends the number. "1 2 3x"
// gives 123, "-45" gives -45 and "12-3" gives 12. Without any digit the result is 0x80000000 as a
// signed value.
int32_t ParseRewindPoint(const char16_t* text) {
  uint32_t value = 0;
  bool negative = false, signSeen = false, digitSeen = false;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) {
    const char16_t c = *p;
    if (c <= 0x20) continue;
    if (!digitSeen && !signSeen && (c == u'+' || c == u'-')) {
      signSeen = true;
      negative = c == u'-';
      continue;
    }
    if (c < u'0' || c > u'9') break;
    digitSeen = true;
    // Unsigned arithmetic makes a number that is too long wrap instead of overflowing: 4294967297
    // ends as 1.
    value = value * 10u + uint32_t(c - u'0');
  }
  if (!digitSeen) return int32_t(0x80000000u);
  return int32_t(negative ? 0u - value : value);
}

// An engine object passed in here comes without a kind, and ReleaseResource does not delete an
// object without a kind. Ownership is taken through SetResource or one of the load functions.
QVTResource::QVTResource(UVOObject* engine) : engine_(engine), volume_(PackVolume(1.0f, 1.0f)) {}

// ReleaseResource must come first: it joins the worker, which uses this object, and takes the
// Resource off the playing list, which holds a plain pointer to it.
QVTResource::~QVTResource() {
  ReleaseResource();
  FreeInterfaceBlock(&interface_);
}

const char16_t* QVTResource::GetTypeName() const { return u"Resource"; }

QVTObject* QVTResource::Duplicate() {
  // Owned objects are never copied; a borrowed one is shared again.
  return new QVTResource(kind_ == kKindNone ? engine_ : nullptr);
}

const char* QVTResource::Move(QVTContext* ctx, QVTObject* source) {
  auto* from = SafeCast<QVTResource>(ResolveReference(source));
  if (from == nullptr) return kNotResourceText;
  // A Resource assigned to itself keeps what it holds.
  if (from == this) return nullptr;
  ReleaseResource();
  // Only a borrowed object is shared. An owned one stays with its source and this Resource ends up
  // empty, since two owners would delete it twice.
  if (from->kind_ == kKindNone) engine_ = from->engine_;
  // Comes after the last use of from, which may be the same object as source.
  if (source != this) ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTResource::UnaryOperate(QVTContext*, int32_t) { return kUnaryText; }
const char* QVTResource::Operate(QVTContext*, int32_t, QVTObject*) { return kBinaryText; }
const char* QVTResource::Compare(QVTContext*, int32_t*, int32_t, QVTObject*) { return kCompareText; }
const char* QVTResource::GetElementIndex(int32_t*, QVTObject*) { return kElementText; }
QVTObject* QVTResource::GetElement(int32_t) { return nullptr; }
QVTObject* QVTResource::SetElement(int32_t, QVTObject*) { return nullptr; }

const char* QVTResource::GetMemberFunctionIndex(QVTContext*, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_ResourceMethodNameTable, index, name, kUnknownMethodText);
}

// Only the type's own methods exist; an index routed anywhere else is answered with the
// unknown-method text.
const char* QVTResource::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kUnknownMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

// Null for a missing or empty name, which the loaders turn into the result 1. The caller deletes
// the stream.
UVOFileObject* QVTResource::OpenReadFile(const char16_t* name, QVTContext* ctx) {
  if (name == nullptr || name[0] == 0) return nullptr;
  return OpenEnvironmentFile(ctx, name, kReadShared);
}

// The old content goes before the file is opened, so a failed load leaves the Resource empty. The
// name must not point into fileName_, because ReleaseResource frees that text before it is used
// here.
int32_t QVTResource::LoadImageFile(const char16_t* name, QVTContext* ctx) {
  ReleaseResource();
  UVOFileObject* stream = OpenReadFile(name, ctx);
  if (stream == nullptr) return 1;
  auto* loader = new OYRMediaLoader;
  const EErrorCode result = loader->LoadFromStream(stream, 0, 0);
  // Deleted before the result is looked at, so that neither way out leaves the file open.
  delete stream;
  if (result != 0) {
    delete loader;
    return 1;
  }
  // The fields are set only after success; the kind marks the loader as owned, to be deleted by
  // ReleaseResource.
  fileName_ = name;
  kind_ = kKindImage;
  engine_ = loader;
  return 0;
}

// Opens the sound as a stream and, if that fails, reads it as a plain wave. The threshold decides
// how it is streamed: a negative one means the default, and 0 skips the look at the header and
// keeps kStreamFromMemory.
int32_t QVTResource::LoadSoundFile(const char16_t* name, int32_t threshold, QVTContext* ctx) {
  ReleaseResource();
  UVOFileObject* stream = OpenReadFile(name, ctx);
  if (stream == nullptr) return 1;
  if (threshold < 0) threshold = kDefaultSoundThreshold;
  // Kept for the fallback below, which must read from where the stream stood at the start.
  const uint64_t start = stream->SeekLarge(0, UVOFileObject::seekCurrent);
  uint32_t mode = KELSoundStream::kStreamFromMemory;
  if (threshold != 0) {
    // A first look at the header, only to learn the number of samples that ModeFor weighs against
    // the threshold. If the header can't be read, the mode stays as set above.
    ZAFFile file;
    if (file.Open(stream, 1) == 0 && (file.contentFlags & ZAFFile::kSoundInfoRead) != 0)
      mode = KELSoundStream::ModeFor(file.soundInfo.totalSamples, uint32_t(threshold));
    file.Close();
    // The look at the header moved the stream, and Open reads it again from the beginning.
    stream->SeekLarge(0, UVOFileObject::seekBegin);
  }
  auto* sound = new KELSoundStream;
  // Open and ReadWave return null for success. Only when both fail are the stream and the sound
  // deleted and 1 returned.
  if (sound->Open(stream, mode) != nullptr) {
    stream->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
    if (sound->ReadWave(stream) != nullptr) {
      delete stream;
      delete sound;
      return 1;
    }
  }
  delete stream;
  fileName_ = name;
  kind_ = kKindSound;
  // Stores the threshold after the default was put in, so a saved Resource loads again with the
  // same value rather than with -1.
  soundThreshold_ = threshold;
  engine_ = sound;
  return 0;
}

int32_t QVTResource::LoadMidiFile(const char16_t* name, QVTContext* ctx) {
  ReleaseResource();
  UVOFileObject* stream = OpenReadFile(name, ctx);
  if (stream == nullptr) return 1;
  auto* music = new EMidiMusic;
  // Returns a message on failure and null on success.
  const char* message = music->ReadMidiFile(stream);
  delete stream;
  if (message != nullptr) {
    delete music;
    return 1;
  }
  fileName_ = name;
  kind_ = kKindMidi;
  engine_ = music;
  return 0;
}

// Gives this Resource a sound of its own, made from the other's with CopyFrom, so each deletes
// only what it owns. The new sound is finished before the old content is released, so a failed
// copy leaves this Resource as it was.
int32_t QVTResource::AttachSoundResource(QVTResource* other) {
  EWaveSound* shared = other != nullptr ? AsSound(other->engine_) : nullptr;
  if (shared == nullptr) return 1;
  auto* sound = new KELSoundStream;
  const int32_t result = sound->CopyFrom(shared);
  if (result != 0) {
    delete sound;
    return result;
  }
  SetResource(sound, kKindSound, nullptr);
  // Must follow SetResource, whose ReleaseResource clears this reference. It is also the only
  // record of where the sound came from, as no file name is stored; CommitAllReference uses it to
  // attach again after a load.
  attached_.SetTarget(other, nullptr);
  return 0;
}

// On result 0 a non-null engine object belongs to this Resource. A kind out of range gives 1 and
// the caller keeps the object, but the old content is gone by then. A null engine object just
// empties the Resource.
int32_t QVTResource::SetResource(UVOObject* engine, int32_t kind, const char16_t* name) {
  ReleaseResource();
  if (engine == nullptr) return 0;
  if (kind < kKindImage || kind > kKindMidi) return 1;
  fileName_ = name != nullptr ? name : u"";
  kind_ = kind;
  engine_ = engine;
  return 0;
}

void QVTResource::Unregister() {
  ScriptMutexHold hold;
  if (EPtrArray* list = GetPlayingResourceList()) {
    // Walks backwards so that removing an entry does not shift one that is still to be checked.
    for (uint32_t i = list->GetSize(); i-- > 0;)
      if (list->GetAt(i) == this) list->RemoveBetween(i);
  }
  // A class of -1 means "not playing": SetResourceVolume then stores the volume without passing it
  // to the engine object.
  volumeClass_ = -1;
}

uint32_t VolumeEnvelopeWorker::Run() {
  // The timer's messages drive the curve. It is set here because it has no window and so belongs
  // to the thread that runs this loop.
  const uintptr_t timer = platform::SetTimer(0, kTickMs);
  OYRNThread::Run();
  platform::KillTimer(timer);
  // Reached both when the curve ends by itself and when it is cancelled, so the envelope no longer
  // counts as pending either way.
  pending.store(0);
  return 0;
}

// The start message begins the progress; after that each message without a window moves the volume
// one step. Ticks that come before the start message find pending at 0 and do nothing.
intptr_t VolumeEnvelopeWorker::ProcessMessage(platform::Message* message) {
  if (message->window != nullptr) return OYRNThread::ProcessMessage(message);
  if (message->message == kStartMessage) {
    StartProgressTimer(int32_t(message->wParam), 0x10000);
    pending.store(1);
  }
  if (pending.load() == 0) return 0;
  const int32_t progress = GetProgress();
  float volume[2];
  // Progress runs to 0x10000, so 0x8000 evaluates the curve at 0.5.
  curve.Evaluate(progress / 65536.0, volume);
  owner_->SetResourceVolume(volume[0], volume[1]);
  // Ends the thread's own loop, after the last volume has been set. The handles stay open until
  // StopVolumeEnvelope closes them.
  if (progress >= 0x10000) platform::PostThreadMessage(threadId, platform::WM_QUIT, 0, 0);
  return 0;
}

// Works only for a sound or MIDI song and returns 1 otherwise. The curve begins when the worker
// handles the start message, not on return from here.
int32_t QVTResource::StartVolumeEnvelope(const float points[4][2], int32_t durationMs) {
  if (AsSound(engine_) == nullptr && AsMidi(engine_) == nullptr) return 1;
  // The old worker must have ended before the curve is overwritten, because it reads the same one.
  StopVolumeEnvelope();
  std::memcpy(worker_.curve.value, points, sizeof worker_.curve.value);
  if (worker_.Create(0, 0) != 0) return 1;
  // A duration of zero or less becomes 1 ms, which in effect jumps to the end of the curve.
  const uint32_t duration = durationMs > 0 ? uint32_t(durationMs) : 1;
  platform::PostThreadMessage(worker_.threadId, VolumeEnvelopeWorker::kStartMessage, duration, 0);
  return 0;
}

// Does nothing if no worker was created. It must not be called on the worker itself, which would
// then wait for its own end forever.
void QVTResource::StopVolumeEnvelope() {
  if (worker_.thread == nullptr) return;
  platform::PostThreadMessage(worker_.threadId, platform::WM_QUIT, 0, 0);
  // The worker ends at its next message; it uses this Resource, so it is waited for to the end.
  platform::WaitForSingleObject(worker_.thread, platform::INFINITE);
  worker_.CloseHandles();
  worker_.pending.store(0);
}

// Empties the Resource and may be called repeatedly. The order matters: the worker uses the engine
// object and is joined first, then playback stops and the list entry goes, and an image is
// forgotten as shown animation before it is deleted. The volume is kept and applies to whatever is
// loaded next.
void QVTResource::ReleaseResource() {
  StopVolumeEnvelope();
  if (IsResourcePlaying()) StopResource();
  Unregister();
  if (kind_ == kKindImage) ForgetShownAnimation(engine_);
  // Without a kind the object is borrowed and only the pointer is dropped.
  if (kind_ != kKindNone) delete engine_;
  kind_ = kKindNone;
  engine_ = nullptr;
  fileName_.FreeString();
  attached_.SetTarget(nullptr, nullptr);
}

// Starts playback from a stopped state; 1 for an image, an empty Resource, a missing mixer or a
// failed start. The Resource gets on the playing list only after the engine object has really
// started.
int32_t QVTResource::PlayResource(int32_t loop, int32_t volumeClass) {
  StopResource();
  float left = 1.0f, right = 1.0f;
  GetResourceVolume(&left, &right);
  if (KELSoundStream* sound = AsStream(engine_)) {
    EWaveMixingServer* mixer = GetResourceSoundServer();
    if (mixer == nullptr) return 1;
    // Set before SetResourceVolume, which passes nothing on to the device while the class is -1.
    volumeClass_ = volumeClass;
    sound->AttachDevice(mixer);
    SetResourceVolume(left, right);
    int32_t loopFlag = 0, loopPoint = 0;
    ZAFFile* file = sound->GetPlayer()->GetFile();
    // The file's description may name its own loop point, which applies unless the caller decides
    // otherwise.
    if ((file->contentFlags & ZAFFile::kDescriptionSeen) != 0) {
      PWBTagList tags;
      tags.ParseText(file->descriptionText.GetBuffer());
      if (const char16_t* point = tags.FindTag(u"rewind-point")) {
        loopFlag = 1;
        loopPoint = ParseRewindPoint(point);
      }
    }
    // With a "rewind-point" of 5000 in the file, loop -1 loops back to 5000, loop 100 loops back
    // to 100 and loop -2 plays once. Without the tag, -1 plays once too.
    if (loop >= 0) {
      loopFlag = 1;
      loopPoint = loop;
    } else if (loop == -2) {
      loopFlag = 0;
    }
    if (sound->PlayEx(loopPoint, loopFlag, nullptr, 33, 0) != nullptr) {
      volumeClass_ = -1;
      return 1;
    }
  } else if (EMidiMusic* music = AsMidi(engine_)) {
    volumeClass_ = volumeClass;
    SetResourceVolume(left, right);
    // MIDI only knows looping or not: 0 or more loops, and the number itself is not used as a
    // position.
    if (music->Play(loop >= 0 ? 1 : 0) != nullptr) {
      volumeClass_ = -1;
      return 1;
    }
  } else {
    return 1;
  }
  // The playing list is shared, so it is changed only under the script mutex. StopResource above
  // has removed any earlier entry, so the Resource is listed once.
  ScriptMutexHold hold;
  playArgument_ = loop;
  volumeClass_ = volumeClass;
  if (EPtrArray* list = GetPlayingResourceList()) list->Add(this);
  return 0;
}

// Leaves the playing list even if there is nothing to stop. An image or an empty Resource gives 1.
int32_t QVTResource::StopResource() {
  Unregister();
  if (EWaveSound* sound = AsSound(engine_)) return sound->Stop() != nullptr ? 1 : 0;
  if (EMidiMusic* music = AsMidi(engine_)) return music->Stop();
  return 1;
}

// A paused Resource stays on the playing list with its class, so changes of the class volume still
// reach it.
int32_t QVTResource::PauseResource() {
  if (EWaveSound* sound = AsSound(engine_)) return sound->Pause() != 0 ? 1 : 0;
  if (EMidiMusic* music = AsMidi(engine_)) return music->Pause() != nullptr ? 1 : 0;
  return 1;
}

int32_t QVTResource::RestartResource() {
  if (EWaveSound* sound = AsSound(engine_)) return sound->Resume() != 0 ? 1 : 0;
  if (EMidiMusic* music = AsMidi(engine_)) return music->Resume() != nullptr ? 1 : 0;
  return 1;
}

bool QVTResource::IsResourcePlaying() {
  if (EWaveSound* sound = AsSound(engine_)) return sound->IsPlaying() != 0;
  if (EMidiMusic* music = AsMidi(engine_)) return music->IsPlaying();
  return false;
}

// Gives the Resource's own volume, without the class factor. Either pointer may be null.
int32_t QVTResource::GetResourceVolume(float* left, float* right) {
  float l = 1.0f, r = 1.0f;
  UnpackVolume(volume_.load(std::memory_order_acquire), &l, &r);
  if (left != nullptr) *left = l;
  if (right != nullptr) *right = r;
  return 0;
}

// Keeps the volume as given and applies the class factor only on the way to the engine object, so
// the factor can change later without losing the Resource's own volume. The envelope worker calls
// this from its thread.
int32_t QVTResource::SetResourceVolume(float left, float right) {
  volume_.store(PackVolume(left, right), std::memory_order_release);
  // Read once, so that the range check and the table access use the same value even if the other
  // thread resets the class in between.
  const int32_t volumeClass = volumeClass_;
  if (volumeClass < 0 || volumeClass >= kVolumeClassCount) return 0;
  const float factor = g_VolumeClassTable[volumeClass].load(std::memory_order_relaxed);
  if (EWaveSound* sound = AsSound(engine_)) {
    sound->SetVolume(left * factor, right * factor);
  } else if (EMidiMusic* music = AsMidi(engine_)) {
    // MIDI has a single volume, so both sides are averaged and scaled to 0..65535: left 1.0, right
    // 0.5 and factor 0.8 give 0.6, or 39321. The clamp is needed because the stored volume is not
    // limited.
    double master = std::lround((double(left) + double(right)) * factor * 0.5 * 65535.0);
    master = master < 0 ? 0 : master > 65535 ? 65535 : master;
    music->SetMasterVolume(uint32_t(master));
  }
  return 0;
}

// The master class is read from the mixer, the others from the factor table. An unknown class, a
// missing mixer or a failed query counts as full volume.
double QVTResource::GetTotalVolume(int32_t volumeClass) {
  if (volumeClass == kMasterVolumeClass) {
    EWaveMixingServer* mixer = GetResourceSoundServer();
    uint32_t left = 0, right = 0;
    if (mixer == nullptr || mixer->GetVolume(&left, &right) != 0) return 1.0;
    // Averages both sides; 131070 is twice 65535, so full volume on both gives 1.0 and on one side
    // only gives 0.5.
    return (double(left) + double(right)) / 131070.0;
  }
  if (volumeClass >= 0 && volumeClass < kVolumeClassCount)
    return g_VolumeClassTable[volumeClass].load(std::memory_order_relaxed);
  return 1.0;
}

// The master class sets the mixer's volume directly. Another class changes its factor and then
// applies it to each playing Resource of that class.
int32_t QVTResource::SetTotalVolume(int32_t volumeClass, double volume) {
  if (volumeClass != kMasterVolumeClass && (volumeClass < 0 || volumeClass >= kVolumeClassCount)) return 1;
  // A value outside 0..1 (or none at all) would scale past the device's range.
  if (!(volume >= 0.0)) volume = 0.0;
  if (volume > 1.0) volume = 1.0;
  if (volumeClass == kMasterVolumeClass) {
    EWaveMixingServer* mixer = GetResourceSoundServer();
    if (mixer == nullptr) return 1;
    // Rounded rather than cut off: 0.5 becomes 32768.
    const uint32_t level = uint32_t(std::lround(volume * 65535.0));
    return mixer->SetVolume(level, level);
  }
  // Stored before the walk, because SetResourceVolume reads the factor from the table.
  g_VolumeClassTable[volumeClass].store(float(volume), std::memory_order_relaxed);
  ScriptMutexHold hold;
  if (EPtrArray* list = GetPlayingResourceList()) {
    for (uint32_t i = 0; i < list->GetSize(); ++i) {
      auto* resource = static_cast<QVTResource*>(list->GetAt(i));
      if (resource->volumeClass_ != volumeClass) continue;
      float left = 1.0f, right = 1.0f;
      // Setting a Resource's own volume again recomputes what the device gets: an own volume of
      // 0.5 with a new factor of 0.5 plays at 0.25.
      resource->GetResourceVolume(&left, &right);
      resource->SetResourceVolume(left, right);
    }
  }
  return 0;
}

void QVTResource::LinkChildren() { attached_.LinkChildren(); }

void QVTResource::DetachAllReference(QVTContext* ctx) { attached_.DetachAllReference(ctx); }

const char* QVTResource::CommitAllReference(QVTContext* ctx) {
  if (const char* e = attached_.CommitAllReference(ctx)) return e;
  // Attaching has to wait for this step, as the reference can't be followed while objects are
  // still being loaded.
  if (auto* other = SafeCast<QVTResource>(ResolveReference(&attached_))) {
    if (other != this) AttachSoundResource(other);
  }
  // A class still set here marks a Resource that was playing when saved, so it is started again
  // with its saved loop argument. A failed start does not make the commit fail.
  if (volumeClass_ != -1 && PlayResource(playArgument_, volumeClass_) != 0) return nullptr;
  return nullptr;
}

namespace {

// Writes the low byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
// GetU32 is the inverse.
void PutU32(uint8_t* at, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
// Copies the bits, as BitsOf does the other way, so a saved volume comes back exactly.
float FloatOf(uint32_t bits) {
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return f;
}
uint32_t BitsOf(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  return bits;
}

}  // namespace

// Stored form: seven 32-bit words (kind, volume class, sound threshold, loop argument, left,
// right, name length), the name in 16-bit units, then the attached reference. Load must read the
// same order.
const char* QVTResource::Save(UVOFileObject* stream, QVTContext* ctx) {
  // A running envelope is saved as its end volume.
  if (worker_.thread != nullptr) {
    StopVolumeEnvelope();
    float end[2];
    worker_.curve.Evaluate(1.0, end);
    SetResourceVolume(end[0], end[1]);
  }
  // A sound that ended by itself still has its class; without this it would start again after
  // loading.
  if (volumeClass_ != -1 && !IsResourcePlaying()) volumeClass_ = -1;
  float left = 1.0f, right = 1.0f;
  GetResourceVolume(&left, &right);
  // Counted in 16-bit units, not bytes, so the name takes twice this many bytes in the stream.
  const uint32_t n = fileName_.GetLength();
  uint8_t head[28];
  PutU32(head + 0, uint32_t(kind_));
  PutU32(head + 4, uint32_t(volumeClass_));
  PutU32(head + 8, uint32_t(soundThreshold_));
  PutU32(head + 12, uint32_t(playArgument_));
  PutU32(head + 16, BitsOf(left));
  PutU32(head + 20, BitsOf(right));
  PutU32(head + 24, n);
  if (stream->Write(head, sizeof head) != sizeof head) return kSaveFailedText;
  const char16_t* units = fileName_.GetBuffer();
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t pair[2] = {uint8_t(units[i]), uint8_t(units[i] >> 8)};
    if (stream->Write(pair, 2) != 2) return kSaveFailedText;
  }
  return attached_.Save(stream, ctx);
}

// Reads what Save wrote and opens the named file again. The head and the name length are checked
// before the old content is released; a failure after that leaves the object changed.
const char* QVTResource::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint8_t head[28];
  if (stream->Read(head, sizeof head) != sizeof head) return kLoadFailedText;
  const int32_t kind = int32_t(GetU32(head + 0));
  const int32_t volumeClass = int32_t(GetU32(head + 4));
  const int32_t threshold = int32_t(GetU32(head + 8));
  const int32_t playArgument = int32_t(GetU32(head + 12));
  const float left = FloatOf(GetU32(head + 16)), right = FloatOf(GetU32(head + 20));
  const uint32_t n = GetU32(head + 24);
  // The name cannot be longer than what is left of the stream.
  const uint64_t position = stream->SeekLarge(0, UVOFileObject::seekCurrent);
  const uint64_t end = stream->SeekLarge(0, UVOFileObject::seekEnd);
  stream->SeekLarge(int64_t(position), UVOFileObject::seekBegin);
  // Compared in 64 bits, since doubling a large length in 32 bits would wrap and pass the check.
  if (end < position || uint64_t(n) * 2 > end - position) return kLoadFailedText;
  ReleaseResource();
  // The loaders below release the Resource once more, but that does not touch the volume.
  StoreVolume(left, right);
  if (n != 0) {
    // A text of its own, because the loaders free fileName_ before they use the name passed to
    // them.
    EWideString name;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t pair[2];
      if (stream->Read(pair, 2) != 2) return kLoadFailedText;
      name += char16_t(pair[0] | pair[1] << 8);
    }
    // Stays 0 for a kind that none of the three lines handles; nothing is loaded then.
    int32_t failed = 0;
    if (kind == kKindImage) failed = LoadImageFile(name.GetBuffer(), ctx);
    if (kind == kKindSound) failed = LoadSoundFile(name.GetBuffer(), threshold, ctx);
    if (kind == kKindMidi) failed = LoadMidiFile(name.GetBuffer(), ctx);
    if (failed != 0) return kLoadFailedText;
  }
  if (const char* e = attached_.Load(stream, ctx)) return e;
  // Must come after the loaders, whose ReleaseResource resets the class to -1. Playback itself is
  // left to CommitAllReference.
  volumeClass_ = volumeClass;
  playArgument_ = playArgument;
  return nullptr;
}

// Only stores the volume; unlike SetResourceVolume it does not go on to the engine object.
void QVTResource::StoreVolume(float left, float right) {
  volume_.store(PackVolume(left, right), std::memory_order_release);
}

// Writes the kind and the file name as narrow text. An attached sound has no name, so only its
// prefix appears.
int32_t QVTResource::DumpObject(EStreamBuffer* out, int32_t, QVTContext*) {
  const char* prefix = kind_ == kKindImage ? "Image : " : kind_ == kKindSound ? "Sound : " : nullptr;
  if (prefix == nullptr) {
    out->Write("[no-resource]", 13);
    return 0;
  }
  out->Write(prefix, uint32_t(std::strlen(prefix)));
  EString ansi(fileName_.GetBuffer() != nullptr ? fileName_.GetBuffer() : u"", -1);
  out->Write(ansi.GetBuffer(), ansi.GetLength());
  return 0;
}

// ---- the "QVT_RESOURCE_INTERFACE" table ----

namespace {

using Table = uintptr_t;
// The owner's pointer is kept in the word just before the table, so these functions work only with
// the table address that GetInterface returned, not with a copy of the table.
QVTResource* OwnerOf(const Table* table) { return *(reinterpret_cast<QVTResource* const*>(table) - 1); }

int32_t FaceLoadImage(Table* t, const char16_t* name, QVTContextInterface* machine) {
  return OwnerOf(t)->LoadImageFile(name, MachineOfFace(machine));
}
int32_t FaceLoadSound(Table* t, const char16_t* name, int32_t threshold, QVTContextInterface* machine) {
  return OwnerOf(t)->LoadSoundFile(name, threshold, MachineOfFace(machine));
}
int32_t FaceLoadMidi(Table* t, const char16_t* name, QVTContextInterface* machine) {
  return OwnerOf(t)->LoadMidiFile(name, MachineOfFace(machine));
}
// A null table is passed on as a null Resource, which gives 1.
int32_t FaceAttachSound(Table* t, Table* other) {
  return OwnerOf(t)->AttachSoundResource(other != nullptr ? OwnerOf(other) : nullptr);
}
int32_t FaceRelease(Table* t) {
  OwnerOf(t)->ReleaseResource();
  return 0;
}
int32_t FacePlay(Table* t, int32_t loop, int32_t volumeClass) {
  return OwnerOf(t)->PlayResource(loop, volumeClass);
}
// Stops playback only; unlike the script's Stop, it leaves a running envelope to
// FaceCancelVolumeEnvelope.
int32_t FaceStop(Table* t) { return OwnerOf(t)->StopResource(); }
int32_t FacePause(Table* t) { return OwnerOf(t)->PauseResource(); }
int32_t FaceRestart(Table* t) { return OwnerOf(t)->RestartResource(); }
int32_t FaceGetVolume(Table* t, float* left, float* right) {
  return OwnerOf(t)->GetResourceVolume(left, right);
}
int32_t FaceSetVolume(Table* t, float left, float right) {
  return OwnerOf(t)->SetResourceVolume(left, right);
}
int32_t FaceIsPlaying(Table* t) { return OwnerOf(t)->IsResourcePlaying() ? 1 : 0; }
// Expects eight floats, four pairs of left and right, and copies them before the worker starts.
int32_t FaceSetVolumeEnvelope(Table* t, const float* points, int32_t duration) {
  if (points == nullptr) return 1;
  float curve[4][2];
  std::memcpy(curve, points, sizeof curve);
  return OwnerOf(t)->StartVolumeEnvelope(curve, duration);
}
void FaceCancelVolumeEnvelope(Table* t) { OwnerOf(t)->StopVolumeEnvelope(); }
int32_t FaceIsPendingEnvelope(Table* t) { return OwnerOf(t)->IsPendingEnvelope() ? 1 : 0; }
float FaceGetTotalVolume(Table*, int32_t volumeClass) {
  return float(QVTResource::GetTotalVolume(volumeClass));
}
int32_t FaceSetTotalVolume(Table*, int32_t volumeClass, float volume) {
  return QVTResource::SetTotalVolume(volumeClass, volume);
}
int32_t FaceSetResource(Table* t, UVOObject* engine, int32_t kind, const char16_t* name) {
  return OwnerOf(t)->SetResource(engine, kind, name);
}
UVOObject* FaceGetResourceObject(Table* t) { return OwnerOf(t)->GetEngineObject(); }

// Brings function pointers of different signatures to the one word type of the table.
template <class Entry>
uintptr_t Word(Entry entry) {
  return reinterpret_cast<uintptr_t>(entry);
}

}  // namespace

// Answers its own interface name without regard to case and passes other names to the base class.
// The table is filled on the first request; later requests get the same one.
void* QVTResource::GetInterface(const char16_t* name) {
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_RESOURCE_INTERFACE") != 0)
    return QVTObject::GetInterface(name);
  // Has to be read before GetInterfaceBlock, which sets the pointer.
  const bool fresh = interface_ == nullptr;
  void* table = GetInterfaceBlock(&interface_, this);
  if (table == nullptr || !fresh) return table;
  // Callers find a function by its position, so the order is part of the interface and must not
  // change. The assertion below checks only the number of entries.
  const uintptr_t entries[] = {
      Word(FaceLoadImage),      Word(FaceLoadSound),   Word(FaceLoadMidi),         Word(FaceAttachSound),
      Word(FaceRelease),        Word(FacePlay),        Word(FaceStop),             Word(FacePause),
      Word(FaceRestart),        Word(FaceGetVolume),   Word(FaceSetVolume),        Word(FaceIsPlaying),
      Word(FaceSetVolumeEnvelope), Word(FaceCancelVolumeEnvelope), Word(FaceIsPendingEnvelope),
      Word(FaceGetTotalVolume), Word(FaceSetTotalVolume), Word(FaceSetResource),  Word(FaceGetResourceObject),
  };
  static_assert(sizeof(entries) == sizeof(interface_->table), "one entry per table word");
  std::memcpy(interface_->table, entries, sizeof entries);
  return table;
}
