/*
 * Lets a script play a movie file on a sprite. OpenMovie opens the file and shows its current
 * frame, and PlayMovie starts a thread that runs the animation player, which calls back into
 * DrawFrame and Sleep here. DrawFrame either attaches the decoded image to the sprite and has the
 * window paint, or draws straight to the window. The script side and the player thread share the
 * decoder, the stop event and the play flags, so seeking, closing and destruction first go through
 * StopMovie, which waits for the thread to end. Saved movies reopen in Load and resume in
 * CommitAllReference.
 */
#include "script/runtime/MovieSprite.h"

#include <cmath>
#include <cstring>

#include "base/FileObject.h"
#include "base/String.h"
#include "graphics/GameWindow.h"
#include "graphics/ImageBuffer.h"
#include "media/sound/WaveMixingServer.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Window.h"
#include "script/machine/Context.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ScriptRuntime.h"
#include "script/runtime/FileAccess.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/Window.h"
#include "sprites/WindowSpriteInterface.h"

namespace {

const char kInvalidMethodText[] = "定義されていない MovieSprite 型のメンバ関数を呼び出しています。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

constexpr uint32_t kReadShared = 18;
constexpr uint32_t kOpenFlags = 512;
// How long a frame may wait for the display lock, and for the window's paint.
constexpr uint32_t kLockWaitMs = 100;
constexpr uint32_t kPaintWaitMs = 66;

// The order must match kMethods, because a name's position selects its handler. The closing null
// ends the list and is left out of the count.
const char16_t* const kMethodNames[] = {
    u"OpenMovie",      u"CloseMovie", u"PlayMovie",       u"StopMovie",    u"IsMoviePlaying",
    u"SeekFrame",      u"GetCurrentFrame", u"GetTotalFrame", u"GetTotalTime", nullptr,
};

QVTStrTagArray* g_MovieSpriteMethodNameTable = nullptr;

// The cast is unchecked. The handlers are reached only through CallMemberFunction, which passes
// its own this.
QVTMovieSprite* Self(QVTObject* self) { return static_cast<QVTMovieSprite*>(self); }

// Argument counts include slot 0, so a method with one script argument asks for 2 and reads index
// 1.
const char* MethodOpenMovie(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, u"")) return e;
  return PushIntegerResult(ctx, Self(self)->OpenMovie(name.GetBuffer() != nullptr ? name.GetBuffer() : u"", ctx));
}

const char* MethodCloseMovie(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->CloseMovie());
}

// Both arguments may be left out. The default volume class of -1 lies outside the valid range, so
// PlayMovie keeps the class already set.
const char* MethodPlayMovie(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 3)) return e;
  int32_t flags = 0, volumeClass = -1;
  if (const char* e = QVTContext::GetIntegerArgument(&flags, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&volumeClass, arguments, 2, -1)) return e;
  return PushIntegerResult(ctx, Self(self)->PlayMovie(uint32_t(flags), volumeClass));
}

const char* MethodStopMovie(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->StopMovie());
}

const char* MethodIsMoviePlaying(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsMoviePlaying());
}

const char* MethodSeekFrame(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  int32_t frame = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&frame, arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->SeekMovieFrame(frame));
}

const char* MethodGetCurrentFrame(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->GetCurrentFrameIndex());
}

const char* MethodGetTotalFrame(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, int32_t(Self(self)->GetFrameCount()));
}

const char* MethodGetTotalTime(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, int32_t(Self(self)->GetTotalTime()));
}

const ScriptMethodHandler kMethods[] = {
    MethodOpenMovie, MethodCloseMovie,      MethodPlayMovie,     MethodStopMovie,    MethodIsMoviePlaying,
    MethodSeekFrame, MethodGetCurrentFrame, MethodGetTotalFrame, MethodGetTotalTime,
};
// These checks compare counts only. Two swapped entries would still compile and call the wrong
// method.
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == QVTMovieSprite::kOwnMethodCount, "one handler per name");
static_assert(sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1 == QVTMovieSprite::kOwnMethodCount, "one name each");

QVTObject* ConstructMovieSprite(QVTContext*) { return new QVTMovieSprite; }

// The game window of the display whose tree holds the sprite.
platform::HWND GameWindowOf(EWindowSpriteInterface* root) {
  // The cast relies on the display root being a QVTWindow::EInterface. A display without an owner
  // or a game window gives a null handle.
  auto* display = static_cast<QVTWindow::EInterface*>(root);
  EGameWindow* window = display->owner != nullptr ? display->owner->GetGameWindow() : nullptr;
  return window != nullptr ? window->GetHandle() : nullptr;
}

// Rounds a scaled side to the nearest whole pixel, ties to even; 0 for what no side can be.
int32_t ScaledSide(int32_t side, float scale) {
  // With the default rounding mode, 5 * 0.5 = 2.5 gives 2 and 7 * 0.5 = 3.5 gives 4. The range is
  // tested before the cast because converting an out-of-range double to int32_t is undefined; NaN
  // fails the test too and gives 0.
  const double v = std::nearbyint(double(side) * double(scale));
  return v >= 0.0 && v <= double(INT32_MAX) ? int32_t(v) : 0;
}

}  // namespace

UVO_IMPLEMENT_CLASS2(QVTMovieSprite, QVTSprite, ZAFAnimationPlayer)
UVO_IMPLEMENT_CLASS(QVTMovieSprite::QVTPlayerThread, OYRNThread)

void RegisterMovieSpriteClass() {
  RegisterMethodNames(kMethodSlotMovieSprite, &g_MovieSpriteMethodNameTable, kMethodNames);
  RegisterScriptClass(u"MovieSprite", ConstructMovieSprite);
}

// ---- the player thread ----

uint32_t QVTMovieSprite::QVTPlayerThread::Run() {
  if (owner == nullptr) return 0;
  for (;;) {
    // Plays the movie through once. DrawFrame and Sleep are called on this thread while it runs.
    owner->Play(nullptr, 0, 0, nullptr, 0, GetMoviePresenter());
    if ((playFlags.load() & kPlayRepeat) == 0) break;
    // A zero timeout only polls. The event is manual-reset, so a stop that already woke Sleep is
    // still signalled here and a repeating movie doesn't start over.
    if (owner->stopEvent_ == nullptr || platform::WaitForSingleObject(owner->stopEvent_, 0) == platform::WAIT_OBJECT_0)
      break;
    if (owner->SeekToBegin() != 0) break;
  }
  return 0;
}

// ---- construction ----

QVTMovieSprite::QVTMovieSprite() { thread_.owner = this; }

// The movie is closed here rather than left to the base destructors, since thread_, stopEvent_ and
// the overridden hooks are gone by the time those run.
QVTMovieSprite::~QVTMovieSprite() {
  // The player thread ends before anything it uses goes.
  CloseMovie();
  thread_.CloseHandles();
}

// ---- script object ----

const char16_t* QVTMovieSprite::GetTypeName() const { return u"MovieSprite"; }

QVTObject* QVTMovieSprite::CastByTypeName(const char16_t* typeName) {
  if (typeName != nullptr && CompareWideTextNoCase(typeName, u"MovieSprite") == 0) return this;
  return QVTSprite::CastByTypeName(typeName);
}

// The duplicate is a fresh, empty MovieSprite; the open movie and its position are not carried
// over.
QVTObject* QVTMovieSprite::Duplicate() { return new QVTMovieSprite; }

const char* QVTMovieSprite::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupOwnFirst(g_MovieSpriteMethodNameTable, kOwnMethodCount, index, name,
                        [&](int32_t* i) { return QVTSprite::GetMemberFunctionIndex(ctx, i, name); });
}

const char* QVTMovieSprite::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  // Splits the index made by GetMemberFunctionIndex, so both must use the same kOwnMethodCount. A
  // base index is passed on as route.index, not as the index received.
  const ScriptMethodRoute route = RouteOwnFirst(index, kOwnMethodCount);
  if (route.kind == ScriptMethodRoute::kInvalid) return kInvalidMethodText;
  if (route.kind == ScriptMethodRoute::kBase) return QVTSprite::CallMemberFunction(ctx, route.index, arguments);
  return kMethods[route.index](this, ctx, arguments);
}

// ---- the movie ----

void QVTMovieSprite::ShowCurrentImage() {
  // The lock keeps the image from being swapped while the sprite is in use elsewhere. Callers make
  // sure the player thread is not running, as the current image belongs to the player.
  DirectSpriteLock lock(this);
  AttachImage(static_cast<ImageBuffer*>(GetCurrentImage()));
}

int32_t QVTMovieSprite::OpenMovie(const char16_t* name, QVTContext* ctx) {
  // Copied before CloseMovie, which frees fileName_.text: the caller's pointer may point into that
  // very string.
  const QVTWideString kept(name != nullptr ? name : u"");
  CloseMovie();
  const char16_t* n = kept.GetBuffer() != nullptr ? kept.GetBuffer() : u"";
  // An empty name thus just closes the current movie, and still returns 1.
  if (n[0] == 0) return 1;
  stream_ = OpenEnvironmentFile(ctx, n, kReadShared);
  if (stream_ == nullptr) return 1;
  const EErrorCode result = ZAFAnimationPlayer::Open(stream_, GetResourceSoundServer(), 0, kOpenFlags);
  if (result != 0) {
    // The player is closed before the stream it was given is deleted. This class owns the stream,
    // so it deletes it here and in CloseMovie.
    ZAFAnimationPlayer::Close();
    delete stream_;
    stream_ = nullptr;
    // A failure value stays a small number for the script; a message text reads as a general failure.
    return uintptr_t(result) > 0xFFFF ? 1 : int32_t(result);
  }
  ShowCurrentImage();
  // Only now will PlayMovie accept a call. The file name is kept on success alone, so after a
  // failed open Save writes an empty name and Load has nothing to reopen.
  movieState_ = kStopped;
  fileName_.text = kept;
  return 0;
}

int32_t QVTMovieSprite::CloseMovie() {
  // The order matters. StopMovie ends the thread but attaches the current frame again, so the
  // image is detached after it; then the player closes, and the stream it reads goes last. With no
  // movie open the same steps are harmless.
  StopMovie();
  {
    DirectSpriteLock lock(this);
    AttachImage(nullptr);
  }
  ZAFAnimationPlayer::Close();
  QVTResource::ReleaseResource();
  fileName_.text.FreeString();
  delete stream_;
  stream_ = nullptr;
  movieState_ = kNoMovie;
  return 0;
}

int32_t QVTMovieSprite::PlayMovie(uint32_t flags, int32_t volumeClass) {
  // A movie that ran to its end still counts as kPlaying until IsMoviePlaying or StopMovie
  // notices, and until then this returns 1.
  if (movieState_ != kStopped) return 1;
  // Manual-reset and initially unsignalled. StopMovie discards the event, so a stop meant for one
  // playback doesn't end the next.
  if (stopEvent_ == nullptr) stopEvent_ = platform::CreateEvent(true, false);
  if (stopEvent_ == nullptr) return 1;
  // Set before the thread starts, because Run and DrawFrame read the flags from it.
  thread_.playFlags = flags;
  SetDecodeOptions(kDecodeOptions, flags);
  // After a change of class the stored volume is applied again, so that the new class's factor
  // reaches the mixer.
  if (volumeClass >= 0 && volumeClass < kVolumeClassCount) {
    SetVolumeClass(volumeClass);
    float left = 1.0f, right = 1.0f;
    GetResourceVolume(&left, &right);
    SetResourceVolume(left, right);
  }
  // A thread that ended on its own leaves its handles.
  thread_.CloseHandles();
  // Must come before Create. Cleared later, it could wipe out a stop request made just after the
  // thread started.
  ClearStopRequest();
  if (thread_.Create(0, 0) != 0) return 1;
  movieState_ = kPlaying;
  return 0;
}

int32_t QVTMovieSprite::StopMovie() {
  // Must not be called on the player thread, which would wait for itself. The wait has no limit,
  // so it relies on DrawFrame using timeouts for the display lock and the paint message: otherwise
  // a window thread waiting here and a player waiting for that window would block each other.
  if (thread_.thread != nullptr) {
    Stop();
    platform::WaitForSingleObject(thread_.thread, platform::INFINITE);
    thread_.CloseHandles();
    if (movieState_ == kPlaying) movieState_ = kStopped;
  }
  if (EWaveMixingServer* mixer = GetResourceSoundServer()) mixer->StopSource(GetSoundFace());
  // Closed only after the thread has ended, since Sleep and Run wait on this handle.
  if (stopEvent_ != nullptr) platform::CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
  if (movieState_ != kNoMovie) ShowCurrentImage();
  return 0;
}

bool QVTMovieSprite::PlayerThreadRunning() const {
  uint32_t code = 0;
  // Run returns 0, so its exit code can't be mistaken for STILL_ACTIVE (259). A failed query
  // counts as not running.
  return thread_.thread != nullptr && platform::GetExitCodeThread(thread_.thread, &code) &&
         code == platform::STILL_ACTIVE;
}

bool QVTMovieSprite::IsMoviePlaying() {
  if (movieState_ != kPlaying) return false;
  if (PlayerThreadRunning()) return true;
  // The thread doesn't change the state when it ends, so this query does, which also lets
  // PlayMovie start again. The handles stay open until the next play or stop.
  movieState_ = kStopped;
  return false;
}

bool QVTMovieSprite::IsResourcePlaying() {
  if (movieState_ == kNoMovie) return QVTResource::IsResourcePlaying();
  return IsMoviePlaying();
}

int32_t QVTMovieSprite::SeekMovieFrame(int32_t frame) {
  if (movieState_ == kNoMovie) return 0;
  // Seeking moves the decoder that the player thread uses, so the thread must end first. Playback
  // is not resumed afterwards.
  StopMovie();
  const int32_t result = SeekToFrame(uint32_t(frame));
  SpriteLockScope lock(this);
  AttachImage(static_cast<ImageBuffer*>(GetCurrentImage()));
  return result;
}

int32_t QVTMovieSprite::SetResourceVolume(float left, float right) {
  // The volume is stored without the class factor, which is applied only to the mixer's pair: 0.5
  // with a class total of 0.8 stores 0.5 and sends 0.4. Applying it again therefore doesn't
  // compound the factor.
  StoreVolume(left, right);
  if (EWaveMixingServer* mixer = GetResourceSoundServer()) {
    const int32_t volumeClass = GetVolumeClass();
    const float factor = volumeClass >= 0 && volumeClass < kVolumeClassCount ? float(GetTotalVolume(volumeClass)) : 1.0f;
    const float pair[2] = {left * factor, right * factor};
    mixer->SetSourceVolume(GetSoundFace(), pair);
  }
  // A sound of the Resource part plays only while no movie is open.
  if (movieState_ == kNoMovie) QVTResource::SetResourceVolume(left, right);
  return 0;
}

// ---- the player's hooks ----

void QVTMovieSprite::Stop() {
  // The event cuts a Sleep short and ends Run's repeat loop; the base call passes the request to
  // the player itself. There is no event before the first play.
  if (stopEvent_ != nullptr) platform::SetEvent(stopEvent_);
  ZAFAnimationPlayer::Stop();
}

// Windows delivers messages to the thread that created the window, and the player thread creates
// none here.
int32_t QVTMovieSprite::PumpMessages() { return 0; }

int32_t QVTMovieSprite::Sleep(uint32_t ms) {
  if (stopEvent_ == nullptr) return ZAFAnimationPlayer::Sleep(ms);
  // Waiting on the event lets a stop interrupt the pause between frames: it returns 4 at once,
  // while a wait that runs out returns 0.
  return platform::WaitForSingleObject(stopEvent_, ms) == platform::WAIT_OBJECT_0 ? 4 : 0;
}

int32_t QVTMovieSprite::DrawFrame(platform::HWND, int32_t, int32_t, const ImageSize*, OYRDrawImage* presenter,
                                  const ImageBufferView* image, uint32_t waitMs) {
  EWindowSpriteInterface* root = FindDisplayRoot();
  if (root == nullptr || image == nullptr) return 0;
  const platform::HWND window = GameWindowOf(root);
  // Direct play bypasses the sprite's image and draws to the window at the sprite's position and
  // scale. The position is 16.16 fixed point, so 0x00A00000 >> 16 gives pixel 160.
  if ((thread_.playFlags.load() & kPlayDirect) != 0) {
    const DrawImageRequest& record = GetDrawRecord();
    // A negative height marks a top-down or bottom-up row order, not a size, so its sign is
    // dropped: 640 x -480 at scale 0.5 becomes 320 x 240.
    ImageSize size{image->nWidth, image->nHeight < 0 ? -image->nHeight : image->nHeight};
    const float* m = GetMatrix();
    if (m[0] != 1.0f || m[1] != 0.0f || m[2] != 0.0f || m[3] != 1.0f) {
      size.width = ScaledSide(size.width, m[0]);
      size.height = ScaledSide(size.height, m[3]);
    }
    return ZAFAnimationPlayer::DrawFrame(window, record.nX >> 16, record.nY >> 16, &size, presenter, image, waitMs);
  }
  const uint32_t start = platform::timeGetTime();
  // Zero means the paint tick was obtained, and only then must ReleasePaint follow. The image is
  // attached even without the tick.
  const bool ticked = root->WaitPaintTick(waitMs) == 0;
  bool attached = false;
  // If the lock isn't free in time the frame is skipped and no paint is requested, so a busy
  // display can't hold up the player.
  if (root->Lock(kLockWaitMs) == 0) {
    AttachImage(static_cast<ImageBuffer*>(const_cast<ImageBufferView*>(image)));
    root->Unlock();
    attached = true;
  }
  if (ticked) root->ReleasePaint();
  if (attached && window != nullptr) {
    uintptr_t answer = 0;
    // Sent after Unlock, so the window's thread can take the display lock while painting. The
    // timeout lets the player go on when that thread is busy, for instance waiting in StopMovie.
    platform::SendMessageTimeout(window, platform::WM_PAINT, 0, 0, platform::SMTO_BLOCK | platform::SMTO_ABORTIFHUNG,
                                 kPaintWaitMs, &answer);
  }
  // Only the rest of the frame's time is slept: of 33 ms with 12 used, 21 remain; with 40 used,
  // none. The unsigned subtraction stays right when timeGetTime wraps to zero.
  const uint32_t passed = platform::timeGetTime() - start;
  return passed < waitMs ? Sleep(waitMs - passed) : 0;
}

// ---- saved state ----

const char* QVTMovieSprite::Save(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = QVTSprite::Save(stream, ctx)) return e;
  if (const char* e = fileName_.Save(stream, ctx)) return e;
  uint8_t bytes[12];
  // State, frame index and a zero word follow the sprite's data and the file name. Without a movie
  // the frame is -1, stored as 0xFFFFFFFF.
  const uint32_t words[3] = {uint32_t(movieState_), uint32_t(movieState_ == kNoMovie ? -1 : GetCurrentFrameIndex()), 0};
  // Written low byte first whatever the host's byte order: 258 becomes 02 01 00 00. Load must
  // mirror this.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = uint8_t(words[i] >> (8 * k));
  return stream->Write(bytes, sizeof bytes) == sizeof bytes ? nullptr : kSaveFailedText;
}

const char* QVTMovieSprite::Load(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = QVTSprite::Load(stream, ctx)) return e;
  // Read into a local string, as OpenMovie clears fileName_ and sets it again itself on success.
  QVTString name;
  if (const char* e = name.Load(stream, ctx)) return e;
  uint8_t bytes[12];
  if (stream->Read(bytes, sizeof bytes) != sizeof bytes) return kLoadFailedText;
  uint32_t words[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) words[i] |= uint32_t(bytes[i * 4 + k]) << (8 * k);
  savedState_ = 0;
  savedFrame_ = -1;
  const char16_t* n = name.text.GetBuffer();
  // A movie that can't be opened doesn't fail the load; the sprite comes back without it, and the
  // reset values leave nothing to resume. Seeking and playing wait for CommitAllReference.
  if (n != nullptr && n[0] != 0 && OpenMovie(n, ctx) == 0) {
    savedState_ = int32_t(words[0]);
    savedFrame_ = int32_t(words[1]);
  }
  return nullptr;
}

const char* QVTMovieSprite::CommitAllReference(QVTContext* ctx) {
  if (const char* e = QVTSprite::CommitAllReference(ctx)) return e;
  // The seek comes before PlayMovie, while no player thread is using the decoder.
  if (savedFrame_ >= 0 && movieState_ != kNoMovie) {
    SeekToFrame(uint32_t(savedFrame_));
    ShowCurrentImage();
  }
  if (savedState_ == kPlaying) PlayMovie(thread_.playFlags.load(), -1);
  // Cleared so that another commit neither seeks nor starts the movie again.
  savedState_ = 0;
  savedFrame_ = -1;
  return nullptr;
}
