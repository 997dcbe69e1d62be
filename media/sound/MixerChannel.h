// MixerChannel: what the mixer keeps for each source it plays. The channel pulls the source's buffer
// records in order, decodes compressed formats to 16-bit PCM through a conversion stream, converts
// everything to the device format and hands the mixer converted frames for a place in one of its two
// device buffers. It keeps a copy of every frame it delivered at the same offsets as in the device
// buffer, so that the mixer can later take the source out again or change its volume there, and it
// tells when each record has finished playing.
#pragma once
#include <cstdint>
#include <vector>

#include "base/PtrArray.h"
#include "base/StreamBuffer.h"
#include "media/sound/WaveStreamBuffer.h"
#include "platform/AudioCompression.h"

class EWaveOutDevice;

// The buffer record of the mixer (its buffer handle), shaped like a wave header so that sources treat
// the handles of both devices alike.
struct MixerBufferRecord {
  uint8_t* data;
  uint32_t length;
  uint32_t recorded;            // the length again
  EWaveStreamBuffer* source;    // the source it belongs to
  uint32_t reached;             // once finished: 1 when its end has been played
  uint64_t endPosition;         // once finished: its end, in the source's frames since the channel began
  uintptr_t reserved[2];
};

class MixerChannel : public UVOObject {
  UVO_DECLARE_CLASS(MixerChannel)

 public:
  MixerChannel() = default;
  MixerChannel(const MixerChannel&) = delete;
  MixerChannel& operator=(const MixerChannel&) = delete;
  ~MixerChannel() override;

  // Sets the channel up for a source and its first record on a device of the given format with
  // buffers of bufferFrames frames. Null, or a message.
  const char* Init(EWaveOutDevice* mixer, const WAVEFORMATEX* deviceFormat, uint32_t bufferFrames,
                   EWaveStreamBuffer* source, MixerBufferRecord* first);

  // index 0 or 1: up to *count converted frames for device buffer `index` at frame `offset`; *count
  // becomes the frames given and the result points at them (null for none). index -1: fills the carry
  // queue up to *count frames; *count becomes what it holds; null.
  uint8_t* Fetch(int32_t index, uint32_t offset, uint32_t* count, const WAVEFORMATEX* deviceFormat);

  // Where the channel's frames play. A run starts at a device position with the channel's frames
  // (device rate) delivered before it; a source that ran dry and was given more goes on in a new run
  // after the silence the mix put in between, and its position stands still through that silence.
  struct Run {
    uint64_t start;
    uint64_t frames;
  };
  // The channel plays from device position `at` on, with `frames` of its frames played before.
  void PlayFrom(uint64_t at, uint64_t frames);
  // The channel's next frame plays at device position `at`, after silence since its last one.
  void GoOnAt(uint64_t at);
  // The channel's frames (device rate) heard by device position `device`; runs that ended more than
  // `kept` frames before it are forgotten.
  uint64_t PlayedAt(uint64_t device, uint64_t kept);

  EWaveOutDevice* mixer = nullptr;
  EWaveStreamBuffer* source = nullptr;
  WAVEFORMATEX format{};
  int32_t paused = 1;
  std::vector<Run> runs;
  uint8_t* conversion[2] = {nullptr, nullptr};
  uint32_t contributed[2] = {0, 0};
  uint64_t pausePosition = 0;
  EStreamBuffer carry;
  uint32_t readOffset = 0;
  MixerBufferRecord* current = nullptr;
  uint64_t delivered = 0;
  EPtrArray queued;
  EPtrArray finished;
  platform::HACMSTREAM acm = nullptr;
  const WAVEFORMATEX* compressedFormat = nullptr;
  EStreamBuffer acmOutput;
  EStreamBuffer acmInput;

 private:
  // Reads from the current record into target (up to *want bytes of device frames); *made gets the
  // bytes written. False when the record can give nothing more now.
  bool ReadPcm(uint8_t* target, uint32_t want, uint32_t* made, const WAVEFORMATEX* deviceFormat);
  bool ReadCompressed(uint8_t* target, uint32_t want, uint32_t* made, const WAVEFORMATEX* deviceFormat);
  // Whether everything of the current record has been read (and, when compressed, decoded and given).
  bool CurrentDone() const;
  // Moves the current record to the finished list and takes the next one.
  void FinishCurrent(uint32_t gotFrames, const WAVEFORMATEX* deviceFormat);

  uint32_t blockAlign_ = 0;  // of the channel format
};
