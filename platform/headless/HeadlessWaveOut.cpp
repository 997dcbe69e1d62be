// The headless sink: one thread per open device that sleeps (on the clock, the fake one too) until the
// head buffer's last frame is due, and renders the frames due by now whenever it wakes or the device
// changes, so that buffers are read exactly as their frames are played.
#include "platform/headless/HeadlessWaveOut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/detail/WaveOutDevice.h"

namespace platform::headless {
namespace {

std::mutex settingsLock;
bool settingsInstalled = false;
WaveOutSettings settings;
WaveOutOpenRecord openRecord;

// CatchUp takes this lock while the device's lock is held, so code holding this one must not go on
// to take a device lock.
std::mutex captureLock;
bool capturing = false;
std::vector<uint8_t> captured;
WAVEFORMATEX capturedFormat{};

void Capture(const WAVEFORMATEX& format, const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> hold(captureLock);
  // Checked again here because CatchUp samples the flag earlier and releases the lock, and the
  // capture may have ended in between.
  if (!capturing) return;
  capturedFormat = format;
  captured.insert(captured.end(), bytes, bytes + n);
}

class HeadlessSink final : public detail::WaveSink {
 public:
  HeadlessSink(bool notices) : notices_(notices) {}
  ~HeadlessSink() override { Stop(); }

  bool Start(detail::WaveOutDevice* device) override {
    device_ = device;
    rate_ = device->format.nSamplesPerSec;
    // The clock fields must be set before the thread exists, since Main reads them as soon as it
    // runs.
    anchorTick_ = lastTick_ = GetTickCount();
    wake_ = CreateEvent(false, false);
    if (wake_ == nullptr) return false;
    thread_ = CreateThread(&HeadlessSink::Main, this, 0, 0, nullptr);
    return thread_ != nullptr;
  }

  void Stop() override {
    // Covers a sink that never started, one whose thread could not be made (only the event is left
    // to close) and a second call, such as the destructor's after an explicit Stop.
    if (thread_ == nullptr) {
      if (wake_ != nullptr) CloseHandle(wake_);
      wake_ = nullptr;
      return;
    }
    {
      std::lock_guard<std::mutex> hold(device_->lock);
      quit_ = true;
      SetEvent(wake_);
    }
    // Main needs the device lock to see quit_, so the lock is released before this wait. A caller
    // holding it, or the sink's own thread, would wait forever.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(wake_);
    thread_ = nullptr;
    wake_ = nullptr;
  }

  // Renders what the clock says has played since the last call. It takes no device lock itself;
  // the caller must hold it, as Main does.
  void CatchUp() override {
    if (device_->paused) return;
    const uint32_t now = GetTickCount();
    // The clock jumped (a test switched between the fake and the real clock): play on from here.
    if (uint32_t(now - lastTick_) > kJumpMs) {
      anchorTick_ = now;
      anchorFrames_ = clockFrames_;
    }
    lastTick_ = now;
    // Counted from the anchor rather than from the last wake, so rounding does not add up: at
    // 22050 Hz, 3 ms after the anchor gives 66 frames, and 1000 ms gives exactly 22050. The tick
    // difference is unsigned and survives the counter's wrap, and the product is 64-bit because
    // long runs exceed 32 bits.
    const uint64_t target = anchorFrames_ + uint64_t(uint32_t(now - anchorTick_)) * rate_ / 1000;
    if (target <= clockFrames_) return;
    uint64_t due = target - clockFrames_;
    bool keep;
    {
      std::lock_guard<std::mutex> hold(captureLock);
      keep = capturing;
    }
    const uint32_t align = device_->blockAlign;
    // With a capture running, an empty queue is still rendered so that the silence is recorded;
    // otherwise the loop ends as soon as the queue is empty.
    while (due != 0 && (keep || !device_->queue.empty())) {
      const uint32_t step = due > kChunk ? kChunk : uint32_t(due);
      device_->Render(chunk_, step);
      if (keep) Capture(device_->format, chunk_, size_t(step) * align);
      due -= step;
    }
    // Moves on even when the loop stopped early. Time that passed with an empty queue is thus
    // spent, and a buffer queued later is not played in a burst to make up for it.
    clockFrames_ = target;
  }

  void Wake() override {
    if (wake_ != nullptr) SetEvent(wake_);
  }

  // Sets the anchor to the present, so ticks that passed during a pause yield no frames. CatchUp
  // leaves the anchor alone while paused, and without this call the whole pause would fall due at
  // once.
  void Restarted() override {
    anchorTick_ = lastTick_ = GetTickCount();
    anchorFrames_ = clockFrames_;
  }

  bool SendsNotices() const override { return notices_; }

 private:
  static constexpr uint32_t kChunk = 4096;
  static constexpr uint32_t kPeriodMs = 10;
  static constexpr uint32_t kJumpMs = 10000;

  // Milliseconds until the head buffer's last frame is due, at most one period: the frames are read
  // as they play. INFINITE when nothing plays.
  uint32_t TimeToNextEnd() {
    if (device_->paused || device_->queue.empty()) return INFINITE;
    const WAVEHDR* head = device_->queue.front();
    const uint64_t left = (head->dwBufferLength - device_->headOffset) / device_->blockAlign;
    const uint64_t end = clockFrames_ + left - anchorFrames_;
    // Rounded up, because waking a millisecond early would find the last frame not yet due. At
    // 44100 Hz, 100 frames end after 2.27 ms: tick 2 gives only 88 frames, so the result is 3.
    const uint64_t endMs = (end * 1000 + rate_ - 1) / rate_;
    const uint32_t now = uint32_t(GetTickCount() - anchorTick_);
    const uint64_t wait = endMs > now ? endMs - now : 0;
    return wait < kPeriodMs ? uint32_t(wait) : kPeriodMs;
  }

  static uint32_t Main(void* parameter) {
    auto* self = static_cast<HeadlessSink*>(parameter);
    detail::WaveOutDevice* device = self->device_;
    for (;;) {
      uint32_t wait;
      {
        std::lock_guard<std::mutex> hold(device->lock);
        if (self->quit_) break;
        self->CatchUp();
        wait = self->TimeToNextEnd();
      }
      // Called after the device lock is released, unlike the two calls above.
      device->AnnounceFinished();
      // A wake-up signalled after the unlock stays set in the event, so the wait ends at once and
      // the change is not missed.
      WaitForSingleObject(self->wake_, wait);
    }
    return 0;
  }

  detail::WaveOutDevice* device_ = nullptr;
  bool notices_;
  uint32_t rate_ = 0;
  uint32_t anchorTick_ = 0;
  uint32_t lastTick_ = 0;
  uint64_t anchorFrames_ = 0;
  uint64_t clockFrames_ = 0;
  bool quit_ = false;
  Handle wake_ = nullptr;
  Handle thread_ = nullptr;
  // Room for kChunk frames of at most 4 bytes each, that is 16-bit stereo. A wider format would
  // overrun it.
  uint8_t chunk_[kChunk * 4];
};

}  // namespace

// The open record is cleared on every call, null included, so its counts cover just the opens
// since then.
void SetWaveOutSettings(const WaveOutSettings* s) {
  std::lock_guard<std::mutex> hold(settingsLock);
  settingsInstalled = s != nullptr;
  settings = s != nullptr ? *s : WaveOutSettings();
  openRecord = WaveOutOpenRecord();
}

WaveOutOpenRecord GetWaveOutOpenRecord() {
  std::lock_guard<std::mutex> hold(settingsLock);
  return openRecord;
}

void StartWaveCapture() {
  std::lock_guard<std::mutex> hold(captureLock);
  capturing = true;
  captured.clear();
}

std::vector<uint8_t> StopWaveCapture(WAVEFORMATEX* format) {
  std::lock_guard<std::mutex> hold(captureLock);
  capturing = false;
  if (format != nullptr) *format = capturedFormat;
  std::vector<uint8_t> out;
  // The swap leaves the shared buffer empty, and as capturing is already off under the same lock,
  // no late frames can slip in.
  out.swap(captured);
  return out;
}

std::vector<uint8_t> PeekWaveCapture() {
  std::lock_guard<std::mutex> hold(captureLock);
  return captured;
}

bool WriteWaveFile(const std::string& path, const WAVEFORMATEX& format, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // Writes byte by byte, lowest first, so the file is little-endian as RIFF requires whatever the
  // host's order.
  auto put32 = [file](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, file);
  };
  auto put16 = [file](uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, file);
  };
  const uint32_t size = uint32_t(bytes.size());
  std::fwrite("RIFF", 1, 4, file);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. With 1000 bytes of data it is 1036, in a file of 1044.
  put32(size + 36);
  std::fwrite("WAVEfmt ", 1, 8, file);
  put32(16);
  put16(format.wFormatTag);
  put16(format.nChannels);
  put32(format.nSamplesPerSec);
  put32(format.nAvgBytesPerSec);
  put16(format.nBlockAlign);
  put16(format.wBitsPerSample);
  std::fwrite("data", 1, 4, file);
  put32(size);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  return std::fclose(file) == 0;
}

}  // namespace platform::headless

namespace platform::detail {

bool HeadlessWaveOutChosen() {
  std::lock_guard<std::mutex> hold(headless::settingsLock);
  // Installed settings select this sink even when the process did not ask for the headless
  // platform.
  return headless::settingsInstalled || HeadlessRequested();
}

uint32_t HeadlessWaveOutDeviceCount() {
  std::lock_guard<std::mutex> hold(headless::settingsLock);
  return headless::settings.deviceCount;
}

bool HeadlessVolumeReadFails() {
  std::lock_guard<std::mutex> hold(headless::settingsLock);
  return headless::settings.failVolumeRead;
}

std::unique_ptr<WaveSink> MakeHeadlessWaveSink(uint32_t device, const WAVEFORMATEX& format, uint32_t flags,
                                               uint32_t* error) {
  std::lock_guard<std::mutex> hold(headless::settingsLock);
  const headless::WaveOutSettings& s = headless::settings;
  // The mapper has its own switch, being no device number. The test against 32 keeps the shift
  // within the mask's width. With two devices and refusedDevices at 2, device 1 is reported as
  // allocated and device 2 as a bad id.
  const bool refused = device == WAVE_MAPPER ? s.refuseMapper
                                             : (device >= s.deviceCount || (device < 32 && ((s.refusedDevices >> device) & 1) != 0));
  if (refused) {
    *error = device == WAVE_MAPPER || device < s.deviceCount ? MMSYSERR_ALLOCATED : MMSYSERR_BADDEVICEID;
    return nullptr;
  }
  // The callback runs with settingsLock held, so it must not call functions that take that lock,
  // such as GetWaveOutOpenRecord.
  if (s.acceptsFormat != nullptr && !s.acceptsFormat(device, format)) {
    *error = WAVERR_BADFORMAT;
    return nullptr;
  }
  // Reached only once the device and the format are accepted, so refused opens are not counted.
  ++headless::openRecord.opens;
  headless::openRecord.lastDevice = device;
  headless::openRecord.lastFlags = flags;
  const bool notices = !s.noNotices;
  return std::make_unique<headless::HeadlessSink>(notices);
}

}  // namespace platform::detail
