// EMidiMusic: a standard MIDI file played through the platform's MIDI stream. Loading merges every
// track into a list of ready-made stream buffers of events {delta, stream id 0, event word, the bytes
// of a long message padded to 4}; playing sends them one after another from the stream's callback,
// going back to the buffer of the file's loop marker (an empty system exclusive) when asked to loop.
// Channel volumes in the file are not sent as they are: they come back as callback events, and the
// player sends them itself, scaled by a master volume that can change while the music plays.
//
// The file, big-endian throughout: an optional 128-byte prefix, "MThd", length 6, format, track count,
// time division; then per track "MTrk", length, and the events, each after a variable-length delta
// (at most 4 bytes of 7 bits, the high bit marking that more follow). Meta events (FF type length
// data) and system exclusives (F0 or F7, length, data) carry variable-length lengths; channel messages
// may leave out a status byte that repeats (running status). A track is read only inside its length: a
// track that runs over its end ends there.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/FileObject.h"
#include "base/PtrArray.h"
#include "base/StreamBuffer.h"
#include "platform/Handle.h"
#include "platform/MidiOut.h"

class EMidiMusic : public UVOObject {
  UVO_DECLARE_CLASS(EMidiMusic)

 public:
  // A stream buffer is closed once it has grown beyond this many bytes.
  static constexpr uint32_t kBufferLimit = 65023;
  // The largest buffer the stream takes: a system exclusive whose event does not fit is skipped.
  static constexpr uint32_t kStreamBufferSize = 65536;

  // An event of the tick being merged: its word and, for a long message, its bytes in the reader's
  // byte store.
  struct PendingEvent {
    uint32_t word;
    uint32_t dataOffset;
    uint32_t dataLength;
  };
  struct PendingList {
    std::vector<PendingEvent> events;
    std::vector<uint8_t> bytes;
  };

  EMidiMusic();
  EMidiMusic(const EMidiMusic&) = delete;
  EMidiMusic& operator=(const EMidiMusic&) = delete;
  ~EMidiMusic() override;

  // Reads a standard MIDI file from the stream's position. Null, or a message (and no buffers).
  const char* ReadMidiFile(UVOFileObject* stream);
  const char* Play(int32_t loop);
  int32_t Stop();
  const char* Pause();
  const char* Resume();
  int32_t SetMasterVolume(uint32_t volume);
  const char* SetChannelVolume(uint32_t channel, uint32_t master);
  const char* SendShortMessage(uint32_t message);
  const char* SendLongMessage(const void* data, uint32_t length);
  // 0 ended, 4 time-out, 1 failure.
  int32_t WaitForEnd(uint32_t ms);
  const char* OpenStream();
  void CloseStream();
  void Release();
  static bool IsStreamSupported();

  // Moves the events of one tick into the current output buffer (system-on messages, then bank
  // selects and program changes, then the other messages, then the callback events), the first with
  // the delta, and empties the list.
  void FlushEvents(PendingList* pending, uint32_t delta);

  bool IsPlaying() const { return __atomic_load_n(&playing_, __ATOMIC_ACQUIRE) != 0; }
  bool IsPaused() const { return paused_ != 0; }
  bool IsLooping() const { return loop_ != 0; }
  uint32_t GetTimeDivision() const { return timeDivision_; }
  uint32_t GetTempo() const { return tempo_; }
  uint32_t GetBufferCount() const { return buffers_.GetSize(); }
  uint32_t GetLoopBuffer() const { return loopBuffer_; }
  // The bytes of buffer `index` (contiguous), or {null, 0}.
  EStreamBufferRange GetBufferBytes(uint32_t index) const;
  uint32_t GetChannelVolume(uint32_t channel) const { return channelVolumes_[channel & 15]; }

 private:
  static void StreamCallback(platform::HMIDISTRM stream, uint32_t message, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);
  void OnDone(platform::HMIDISTRM stream, platform::MIDIHDR* header);
  void OnPosition(platform::MIDIHDR* header);
  // With the lock held: sends buffer `index` through the header; false when the stream refused it.
  bool SendBuffer(uint32_t index);
  void DeleteBuffers(EPtrArray* buffers);
  // Appends the current output buffer to the list (an empty one is kept for further events).
  bool CloseOutputBuffer();

  platform::HMIDISTRM stream_ = nullptr;
  uint32_t deviceId_ = platform::MIDI_MAPPER;
  platform::MIDIHDR header_{};
  int32_t playing_ = 0;
  int32_t paused_ = 0;
  int32_t loop_ = 0;
  uint32_t timeDivision_ = 0;
  uint32_t tempo_ = 0;
  uint32_t masterVolume_ = 0xFFFF;
  uint32_t channelVolumes_[16] = {};
  int32_t sentVolumes_[16] = {};
  EPtrArray buffers_;
  uint32_t currentBuffer_ = 0;
  uint32_t loopBuffer_ = 0;
  platform::Handle doneEvent_ = nullptr;
  std::recursive_mutex lock_;

  // While reading: the buffers made so far and the one being filled; false after a write failed.
  EPtrArray* building_ = nullptr;
  EStreamBuffer* output_ = nullptr;
  bool buildFailed_ = false;
};
