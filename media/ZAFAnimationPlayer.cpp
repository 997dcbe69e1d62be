#include "media/ZAFAnimationPlayer.h"

#include "base/GlobalAllocator.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

UVO_IMPLEMENT_CLASS2(ZAFAnimationPlayer, ZAFAnimation, EWaveStreamBuffer)

namespace {

// What a server lock is held for: the pending list changes only under it.
class ServerLock {
 public:
  explicit ServerLock(EWaveOutDevice* server) : server_(server) {
    if (server_ != nullptr) server_->Lock();
  }
  ~ServerLock() {
    if (server_ != nullptr) server_->Unlock();
  }
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;

 private:
  EWaveOutDevice* server_;
};

constexpr uint32_t kPumpedMessages = 32;
constexpr uint32_t kPresentFlags = 3;

}  // namespace

ZAFAnimationPlayer::~ZAFAnimationPlayer() {
  // The server must not pull from the face once it is gone.
  if (server_ != nullptr) server_->StopSource(this);
  FlushSound();
  ReleaseSurface();
  // The reader's buffers and sound output are this class's: closed while it still is one.
  Close();
}

EErrorCode ZAFAnimationPlayer::Open(UVOFileObject* stream, EWaveOutDevice* server, int32_t queueLength, uint32_t flags) {
  if (server_ != nullptr) server_->StopSource(this);
  FlushSound();
  server_ = server;
  stopRequest_ = 0;
  return ZAFAnimation::Open(stream, queueLength, flags | 1);
}

ImageBufferView* ZAFAnimationPlayer::CreateImageBuffer(ImageFormatType format, int32_t width, int32_t height, int32_t bits) {
  ImageBuffer* image = ::CreateImageBuffer(format, width, height, bits == 24 ? 32 : bits, IMAGE_DIB);
  if (image != nullptr) FlipImageBuffer(image);
  return image;
}

void ZAFAnimationPlayer::DeleteImageBuffer(ImageBufferView* image) { ReleaseImageBuffer(image); }

uint8_t ZAFAnimationPlayer::OpenSoundOutput(uint32_t channels, uint32_t frequency, uint32_t bits) {
  if (server_ == nullptr || channels == 0 || channels > 0xFFFF || (bits != 8 && bits != 16)) return 0;
  WAVEFORMATEX format{};
  format.wFormatTag = platform::WAVE_FORMAT_PCM;
  format.nChannels = uint16_t(channels);
  format.nSamplesPerSec = frequency;
  format.nBlockAlign = uint16_t(channels * bits / 8);
  format.nAvgBytesPerSec = frequency * format.nBlockAlign;
  format.wBitsPerSample = uint16_t(bits);
  SetFormat(&format);
  if (GetFormat() == nullptr) return 0;
  // Blocks are only queued until Play starts the sound.
  serverPlaying_ = 1;
  return 1;
}

void ZAFAnimationPlayer::CloseSoundOutput() {
  // Nothing may stay with a server that is forgotten: its blocks could never come back.
  if (server_ != nullptr) server_->StopSource(this);
  FlushSound();
  server_ = nullptr;
}

void* ZAFAnimationPlayer::TakeFirstPending() {
  if (pending_.GetSize() == 0) return nullptr;
  auto* block = static_cast<PendingBlock*>(pending_.GetAt(0));
  pending_.RemoveBetween(0);
  void* record = block->record;
  queuedFrames_ += SamplesFromBytes(block->length);
  GlobalFree(block);
  return record;
}

void ZAFAnimationPlayer::PushSound(void* buffer, uint32_t bytes) {
  // A block nobody will play is freed at once.
  if (server_ == nullptr) {
    FreeSoundBuffer(buffer);
    return;
  }
  void* record = server_->PrepareBuffer(this, static_cast<uint8_t*>(buffer), bytes);
  if (record == nullptr) {
    FreeSoundBuffer(buffer);
    return;
  }
  ServerLock hold(server_);
  auto* block = static_cast<PendingBlock*>(GlobalAllocate(sizeof(PendingBlock)));
  if (block == nullptr || pending_.Add(block) < 0) {
    GlobalFree(block);
    server_->ReleaseBuffer(record);
    FreeSoundBuffer(buffer);
    return;
  }
  *block = {record, static_cast<uint8_t*>(buffer), bytes};
  if (serverPlaying_ == 0 && pending_.GetSize() >= 2) {
    // The sound ran dry and restarts. While the server still holds some of its blocks it goes on
    // counting the same sound (which may not have been heard yet); once it gave them all back, it
    // counts from 0 again and the clock goes on from the frames given so far.
    serverPlaying_ = 1;
    if (heldRecords_ == 0) soundOffset_ = queuedFrames_;
    GiveToServer(TakeFirstPending());
  }
}

void ZAFAnimationPlayer::StartSound() {
  serverPlaying_ = 1;
  soundOffset_ = 0;
  queuedFrames_ = 0;
  soundClocked_ = 0;
  FlushSound();
  ZAFAnimation::StartSound();
  if (server_ == nullptr) {
    serverPlaying_ = 0;
    return;
  }
  ServerLock hold(server_);
  if (void* first = TakeFirstPending()) GiveToServer(first);
}

void ZAFAnimationPlayer::GiveToServer(void* record) {
  if (server_->WriteBuffer(this, record) == nullptr) ++heldRecords_;
}

void ZAFAnimationPlayer::StopSound() {
  if (server_ != nullptr) server_->StopSource(this);
  FlushSound();
  ReleaseSurface();
  ZAFAnimation::StopSound();
}

void ZAFAnimationPlayer::FlushSound() {
  ServerLock hold(server_);
  for (uint32_t i = 0; i < pending_.GetSize(); ++i) {
    auto* block = static_cast<PendingBlock*>(pending_.GetAt(i));
    if (server_ != nullptr) server_->ReleaseBuffer(block->record);
    FreeSoundBuffer(block->data);
    GlobalFree(block);
  }
  pending_.RemoveAll();
}

void* ZAFAnimationPlayer::GetNextBuffer(EWaveOutDevice*) {
  // The server holds its lock while it asks.
  void* record = TakeFirstPending();
  if (record == nullptr) serverPlaying_ = 0;
  else ++heldRecords_;
  return record;
}

void ZAFAnimationPlayer::OnBufferDone(void* handle, uint8_t* data, uint32_t) {
  if (heldRecords_ != 0) --heldRecords_;
  if (server_ == nullptr) return;
  server_->ReleaseBuffer(handle);
  FreeSoundBuffer(data);
}

void ZAFAnimationPlayer::ReleaseSurface() {
  if (surface_ != nullptr) platform::ReleaseSurface(surface_);
  surface_ = nullptr;
}

uint32_t ZAFAnimationPlayer::GetPlayTime() {
  const uint32_t now = platform::timeGetTime();
  if (server_ != nullptr) {
    ServerLock hold(server_);
    const uint32_t position = server_->GetSourcePosition(this);
    // The sound given to the server and not heard yet (the device's latency) holds the clock where
    // the sound was heard last, as silence in it does.
    if (position != 0 || heldRecords_ != 0) {
      soundClock_ = MsFromSamples(position + soundOffset_);
      soundClockAt_ = now;
      soundClocked_ = 1;
      return soundClock_;
    }
  }
  // Once the sound was let go the timer goes on from where it was heard last.
  if (soundClocked_ != 0) return soundClock_ + (now - soundClockAt_);
  return now - startTime_;
}

void ZAFAnimationPlayer::Stop() { stopRequest_ = 1; }

int32_t ZAFAnimationPlayer::DrawFrame(platform::HWND window, int32_t x, int32_t y, const ImageSize* size,
                                      OYRDrawImage* presenter, const ImageBufferView* image, uint32_t waitMs) {
  const uint32_t start = platform::timeGetTime();
  if (image != nullptr) {
    if (presenter != nullptr) {
      presenter->DrawImage(window, image, x, y, size, nullptr, kPresentFlags, surface_);
    } else if (platform::HDC dc = platform::GetDC(window)) {
      BlitImageBuffer(dc, image, x, y, size, nullptr);
      platform::ReleaseDC(window, dc);
    }
  }
  const uint32_t passed = platform::timeGetTime() - start;
  return passed < waitMs ? Sleep(waitMs - passed) : 0;
}

int32_t ZAFAnimationPlayer::PumpMessages() {
  platform::Message message;
  for (uint32_t i = 0; i < kPumpedMessages; ++i) {
    if (!platform::PeekMessage(&message, nullptr, 0, 0, platform::PM_REMOVE)) continue;
    platform::TranslateMessage(&message);
    platform::DispatchMessage(&message);
  }
  return 0;
}

int32_t ZAFAnimationPlayer::Sleep(uint32_t ms) {
  platform::Sleep(ms);
  return 0;
}

int32_t ZAFAnimationPlayer::Play(platform::HWND window, int32_t x, int32_t y, const ImageSize* size, uint32_t flags,
                                 OYRDrawImage* presenter) {
  uint32_t f = uint32_t(GetCurrentFrameIndex());
  const uint32_t g = GetFrameCount();
  const uint32_t base = FrameToTime(f);
  const uint32_t period = g == 0 ? 0 : GetTotalTime() / g;
  ImageBufferView* image = GetCurrentImage();
  if (image == nullptr) return 1;
  if (presenter != nullptr) {
    ReleaseSurface();
    surface_ = presenter->CreateSurface(image->nWidth, image->nHeight < 0 ? -image->nHeight : image->nHeight);
  }
  StartSound();
  uint32_t wait = 0;
  startTime_ = platform::timeGetTime();
  int32_t result = 0;
  while (stopRequest_ == 0) {
    DrawFrame(window, x, y, size, presenter, GetCurrentImage(), wait);
    uint32_t u = CountSkippableFrames(base + period / 2 + GetPlayTime());
    if (uint64_t(f) + u + 1 >= g) {
      // The last frame has been shown.
      if (u == 0 || uint64_t(f) + 2 > g) break;
      u = g - f - 2;
    }
    result = DecodeNextFrame(u);
    if (result != 0) break;
    if ((flags & kPumpMessages) != 0) {
      result = PumpMessages();
      if (result != 0) break;
    }
    f = uint32_t(GetCurrentFrameIndex());
    const uint32_t due = FrameToTime(f > u ? f - u : 0);
    // The wait runs to the frame's own time on the clock. A wait cut at the whole-ms period would let
    // a picture that is ahead gain the period's fraction on every frame, and one that is early after
    // the clock moved back (the sound began, or restarted) catch up only by that fraction.
    const int64_t ahead = int64_t(due) - int64_t(base) - int64_t(GetPlayTime());
    wait = ahead > 0 ? uint32_t(ahead) : 0;
  }
  StopSound();
  if (result == 0 && stopRequest_ != 0) result = kStopped;
  stopRequest_ = 0;
  return result;
}
