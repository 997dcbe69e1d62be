// QVTMovieSprite: the script type "MovieSprite", a Sprite that plays a ZAF movie with its sound. The
// movie player is its second base; a player thread of its own runs the player's play loop, and each
// frame either becomes the sprite's image (through the display lock, then a paint of the game window)
// or is drawn straight into the game window. The sound is one more source of the global mixer, at the
// Resource volume times the factor of the movie's volume class.
//
// Methods are own-first: 0-8 the MovieSprite's (OpenMovie, CloseMovie, PlayMovie, StopMovie,
// IsMoviePlaying, SeekFrame, GetCurrentFrame, GetTotalFrame, GetTotalTime), then the Sprite's
// numbering shifted by 9.
//
// Saved after the Sprite's block: the file name's String record, u32 movie state, i32 current frame
// (-1 without a movie), u32 0.
#pragma once
#include <atomic>
#include <cstdint>

#include "graphics/Thread.h"
#include "media/ZAFAnimationPlayer.h"
#include "script/machine/String.h"
#include "script/runtime/Sprite.h"

class QVTMovieSprite : public QVTSprite, public ZAFAnimationPlayer {
  UVO_DECLARE_CLASS(QVTMovieSprite)

 public:
  static constexpr int32_t kOwnMethodCount = 9;
  // Movie states.
  static constexpr int32_t kNoMovie = 0, kStopped = 1, kPlaying = 2;
  // Play flags: bit 0 draws straight into the window, bit 1 repeats; bits 10 and 11 go to the decoder.
  static constexpr uint32_t kPlayDirect = 1, kPlayRepeat = 2, kDecodeOptions = 0xC00;

  using QVTResource::operator new;
  using QVTResource::operator delete;

  // The thread that runs the player.
  class QVTPlayerThread : public OYRNThread {
    UVO_DECLARE_CLASS_AS("QVTMovieSprite::QVTPlayerThread")

   public:
    uint32_t Run() override;

    QVTMovieSprite* owner = nullptr;
    std::atomic<uint32_t> playFlags{0};
  };

  QVTMovieSprite();
  ~QVTMovieSprite() override;

  // ---- script object ----
  const char16_t* GetTypeName() const override;
  // "MovieSprite" in any letter case, else the Sprite's names.
  QVTObject* CastByTypeName(const char16_t* typeName) override;
  // A new MovieSprite without a movie.
  QVTObject* Duplicate() override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;

  // ---- Resource ----
  int32_t SetResourceVolume(float left, float right) override;
  bool IsResourcePlaying() override;

  // ---- player ----
  // Signals the stop event, then asks the play loop to end.
  void Stop() override;
  int32_t DrawFrame(platform::HWND window, int32_t x, int32_t y, const ImageSize* size, OYRDrawImage* presenter,
                    const ImageBufferView* image, uint32_t waitMs) override;
  int32_t PumpMessages() override;
  // Waits on the stop event for up to ms: 4 when it was signalled, else 0.
  int32_t Sleep(uint32_t ms) override;

  // ---- the script methods ----
  // 0 opened; 1 without a file; else the player's failure.
  int32_t OpenMovie(const char16_t* name, QVTContext* ctx);
  int32_t CloseMovie();
  // 0 started, 1 refused (no movie, already playing, or no thread).
  int32_t PlayMovie(uint32_t flags, int32_t volumeClass);
  int32_t StopMovie();
  bool IsMoviePlaying();
  int32_t SeekMovieFrame(int32_t frame);

  int32_t GetMovieState() const { return movieState_; }
  const QVTString& GetMovieFileName() const { return fileName_; }
  uint32_t GetPlayFlags() const { return thread_.playFlags.load(); }
  bool HasPlayerThread() const { return thread_.thread != nullptr; }

 private:
  // The player's current image becomes the sprite's, under the display lock.
  void ShowCurrentImage();
  bool PlayerThreadRunning() const;

  int32_t movieState_ = kNoMovie;
  QVTPlayerThread thread_;
  platform::Handle stopEvent_ = nullptr;
  QVTString fileName_;
  UVOFileObject* stream_ = nullptr;
  int32_t savedState_ = 0;
  int32_t savedFrame_ = -1;
};

void RegisterMovieSpriteClass();
