/*
 * Converts a standard MIDI file into buffers for the Windows MIDI stream services and plays them
 * one after another. ReadMidiFile merges the tracks by time, and FlushEvents writes the events of
 * one tick at a time into the buffers. Play sends the first buffer; from then on the stream's
 * callback drives the music, OnDone sending the next buffer and OnPosition applying channel
 * volumes scaled by the master volume. The caller's thread and the callback share header_,
 * currentBuffer_ and the volumes under lock_, while doneEvent_ tells waiting threads that the play
 * is over.
 */
#include "media/sound/MidiMusic.h"

#include <cstdlib>
#include <cstring>

#include "platform/Sync.h"

UVO_IMPLEMENT_CLASS(EMidiMusic, UVOObject)

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;
using namespace platform;

constexpr const char* kReadFailed = "MIDI ファイルの読み込みに失敗しました。";
constexpr const char* kNoData = "MIDI データがありません。";
constexpr const char* kOpenFailed = "MIDI ストリームデバイスを開けませんでした。";
constexpr const char* kPrepareFailed = "midiOutPrepareHeader 関数が失敗しました。";
constexpr const char* kOutFailed = "MIDI ストリームの出力に失敗しました。";
constexpr const char* kNotPlaying = "MIDI ストリームは再生されていません。";
constexpr const char* kVolumeFailed = "チャネルボリュームの設定に失敗しました。";
constexpr const char* kShortFailed = "MIDI ショートメッセージの送信に失敗しました。";
constexpr const char* kLongFailed = "ロングメッセージの出力に失敗しました。";

// The device plays nothing for such an event. Its low 24 bits carry the controller message, which
// OnPosition reads back and sends scaled.
constexpr uint32_t kVolumeEvent = 0x42000000;  // MEVT_NOP with MEVT_F_CALLBACK
constexpr uint32_t kTempoEvent = 0x41000000;   // MEVT_TEMPO with MEVT_F_CALLBACK
// The other completion message of the stream services, treated as MOM_DONE.
constexpr uint32_t kDoneAlias = 0x3D6;
// Marks the header of a block made by SendLongMessage.
constexpr uintptr_t kLongBlockMark = 0x4C4F4E47;
constexpr uint32_t kMaxTracks = 0xFFFF;

// Numbers in a MIDI file are big-endian, while the words of a stream buffer are in the machine's
// own order, hence LoadWord beside these two.
inline uint32_t Load32BE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint32_t Load16BE(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Rounds up to a multiple of 4, as the stream format wants for long data: 5 gives 8, and 8 stays
// 8.
inline uint32_t Padded(uint32_t n) { return (n + 3) & ~3u; }

bool ReadExactly(UVOFileObject* stream, void* out, uint32_t n) { return stream->Read(out, n) == n; }

// A position at or past the end gives 0 instead of a wrapped difference.
uint64_t Remaining(UVOFileObject* stream) {
  const uint64_t length = stream->GetLargeLength(), at = stream->GetLargePointer();
  return length > at ? length - at : 0;
}

// One track being merged: its bytes, the read position, the pending delta and the running status.
struct TrackCursor {
  std::vector<uint8_t> data;
  uint32_t position = 0;
  // Ticks from the merge's current time to this track's next event; ReadMidiFile lowers it as time
  // advances.
  uint32_t delta = 0;
  // 0 means that no channel message has been met yet.
  uint8_t status = 0;
  bool ended = false;

  uint32_t Left() const { return uint32_t(data.size()) - position; }
  bool Byte(uint8_t* out) {
    if (position >= data.size()) return false;
    *out = data[position++];
    return true;
  }
  // A variable-length number of at most 4 bytes inside the track.
  bool Number(uint32_t* out) {
    // Seven bits a byte, high part first, the top bit meaning that more follow: 0x81 0x48 gives 1
    // * 128 + 72 = 200. A fourth byte with its top bit set is refused.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!Byte(&b)) return false;
      value = value << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) {
        *out = value;
        return true;
      }
    }
    return false;
  }
  // Reads the next delta; a track that cannot give one ends.
  void NextDelta() {
    if (!Number(&delta)) ended = true;
  }
};

// The pass of FlushEvents that an event belongs to.
int PassOf(const EMidiMusic::PendingList& list, const EMidiMusic::PendingEvent& e) {
  // Events of one tick are sent in this order: the General MIDI reset (F0 7E id 09 01 F7), which
  // would undo settings sent before it; bank selects (controllers 0 and 32) and program changes;
  // notes and everything else that sounds; last the tempo and volume events, whose top byte is not
  // MEVT_SHORTMSG.
  if ((e.word & MEVT_F_LONG) != 0) {
    const uint8_t* b = list.bytes.data() + e.dataOffset;
    if (e.dataLength == 6 && b[0] == 0xF0 && b[1] == 0x7E && b[3] == 0x09 && b[4] == 0x01 && b[5] == 0xF7) return 0;
    return 2;
  }
  if ((e.word >> 24) != MEVT_SHORTMSG) return 3;
  const uint32_t kind = e.word & 0xF0, data1 = (e.word >> 8) & 0xFF;
  if (kind == 0xC0 || (kind == 0xB0 && (data1 == 0 || data1 == 32))) return 1;
  return 2;
}

}  // namespace

EMidiMusic::EMidiMusic() {
  // Starts set, so waiting before the first play returns at once.
  doneEvent_ = CreateEvent(true, true);
  for (uint32_t c = 0; c < 16; ++c) {
    channelVolumes_[c] = 100;
    // No computed volume is -1, so the first SetChannelVolume is not skipped as already sent.
    sentVolumes_[c] = -1;
  }
}

EMidiMusic::~EMidiMusic() {
  // The stream must be closed before the buffers go, since it reads them in place.
  CloseStream();
  DeleteBuffers(&buffers_);
  if (doneEvent_ != nullptr) CloseHandle(doneEvent_);
}

void EMidiMusic::DeleteBuffers(EPtrArray* buffers) {
  for (uint32_t i = 0; i < buffers->GetSize(); ++i) delete static_cast<EStreamBuffer*>(buffers->GetAt(i));
  buffers->SetSize(0);
}

EStreamBufferRange EMidiMusic::GetBufferBytes(uint32_t index) const {
  auto* buffer = static_cast<EStreamBuffer*>(buffers_.GetAt(index));
  if (buffer == nullptr) return {nullptr, 0};
  return buffer->GetBuffer();
}

bool EMidiMusic::CloseOutputBuffer() {
  // An empty buffer is left open for more events, so no empty one gets into the list.
  if (output_ == nullptr || output_->GetLength() == 0) return true;
  // Joined into one block now, so that playing reads it in place.
  if (output_->GetBuffer().length != output_->GetLength() || building_->Add(output_) < 0) {
    buildFailed_ = true;
    return false;
  }
  // building_ owns the full buffer now. After a failure above, output_ still belongs to this
  // object and ReadMidiFile deletes it.
  output_ = new EStreamBuffer;
  return true;
}

// Writes the pending events of one tick, pass by pass, each pass keeping their order. The first
// one written carries the whole delta and the others 0: a note read before a program change, with
// delta 96, goes out second with 0, after the program change with 96. With no events pending
// nothing is written and the delta is dropped.
void EMidiMusic::FlushEvents(PendingList* pending, uint32_t delta) {
  bool first = true;
  for (int pass = 0; pass < 4; ++pass) {
    for (const PendingEvent& e : pending->events) {
      if (PassOf(*pending, e) != pass) continue;
      uint8_t head[12];
      const uint32_t d = first ? delta : 0, zero = 0;
      first = false;
      // An event begins with three words: the delta, the stream id (0) and the event word.
      std::memcpy(head, &d, 4);
      std::memcpy(head + 4, &zero, 4);
      std::memcpy(head + 8, &e.word, 4);
      bool ok = output_->Write(head, 12) == 12;
      if ((e.word & MEVT_F_LONG) != 0) {
        const uint32_t padded = Padded(e.dataLength);
        uint8_t* room = ok ? output_->PutBuffer(padded) : nullptr;
        if (room != nullptr) {
          std::memset(room, 0, padded);
          std::memcpy(room, pending->bytes.data() + e.dataOffset, e.dataLength);
          output_->Flush(padded);
        } else {
          ok = false;
        }
      }
      if (!ok) buildFailed_ = true;
      // Tested after a whole event, so no event is split between two buffers.
      if (output_->GetLength() > kBufferLimit) CloseOutputBuffer();
    }
  }
  pending->events.clear();
  pending->bytes.clear();
}

// Discards the old music first, so a failed read leaves none. The new buffers are gathered in a
// local list and move to buffers_ once the whole file has been converted.
const char* EMidiMusic::ReadMidiFile(UVOFileObject* stream) {
  CloseStream();
  DeleteBuffers(&buffers_);
  loop_ = 0;
  loopBuffer_ = 0;
  if (stream == nullptr) return kReadFailed;

  uint8_t bytes[128];
  if (!ReadExactly(stream, bytes, 4)) return kReadFailed;
  if (std::memcmp(bytes, "MThd", 4) != 0) {
    // Without the signature at the start, a prefix of 4 + 124 = 128 bytes is skipped and the
    // signature is looked for once more.
    if (!ReadExactly(stream, bytes, 124) || !ReadExactly(stream, bytes, 4) || std::memcmp(bytes, "MThd", 4) != 0)
      return kReadFailed;
  }
  // The ten bytes are the header length, which must be 6, then format, track count and division.
  // Format 0 counts as one track whatever the count says.
  if (!ReadExactly(stream, bytes, 10) || Load32BE(bytes) != 6) return kReadFailed;
  const uint32_t format = Load16BE(bytes + 4);
  const uint32_t trackCount = format == 0 ? 1 : Load16BE(bytes + 6);
  const uint32_t division = Load16BE(bytes + 8);
  if (trackCount > kMaxTracks) return kReadFailed;

  std::vector<TrackCursor> tracks(trackCount);
  for (TrackCursor& track : tracks) {
    if (!ReadExactly(stream, bytes, 8) || std::memcmp(bytes, "MTrk", 4) != 0) return kReadFailed;
    const uint32_t length = Load32BE(bytes + 4);
    // Checked before the resize, so that a damaged length cannot ask for more memory than the file
    // has bytes.
    if (length > Remaining(stream)) return kReadFailed;
    track.data.resize(length);
    if (length != 0 && !ReadExactly(stream, track.data.data(), length)) return kReadFailed;
    track.NextDelta();
  }

  EPtrArray built;
  building_ = &built;
  output_ = new EStreamBuffer;
  buildFailed_ = false;
  PendingList pending;
  // Ticks between the last events written and the pending ones.
  uint32_t gap = 0;
  bool marked = false;
  uint32_t loopAt = 0;

  auto addLong = [&pending](uint32_t word, const uint8_t* prefix, uint32_t prefixLength, const uint8_t* data,
                            uint32_t length) {
    // Holds an offset, not a pointer, because pending.bytes may move as it grows.
    PendingEvent e{word, uint32_t(pending.bytes.size()), prefixLength + length};
    pending.bytes.insert(pending.bytes.end(), prefix, prefix + prefixLength);
    pending.bytes.insert(pending.bytes.end(), data, data + length);
    pending.events.push_back(e);
  };

  // Each round takes the track whose next event is nearest, the earlier track on a tie, and moves
  // the time of all tracks to it. With deltas 120 and 48 the second is picked, and the first then
  // has 72 left. Tracks due at the same tick add to the same pending list before it is flushed, so
  // the passes sort across tracks.
  for (;;) {
    TrackCursor* picked = nullptr;
    for (TrackCursor& track : tracks)
      if (!track.ended && (picked == nullptr || track.delta < picked->delta)) picked = &track;
    if (picked == nullptr) break;
    const uint32_t m = picked->delta;
    if (m != 0) {
      for (TrackCursor& track : tracks)
        if (!track.ended) track.delta -= m;
      // A tick that made no events hands its time on to the next one.
      if (pending.events.empty()) {
        gap += m;
      } else {
        // The time moved on, so the pending tick is complete. It goes out with the gap before it,
        // and m becomes the gap before the next one.
        FlushEvents(&pending, gap);
        gap = m;
      }
    }
    TrackCursor& t = *picked;
    // Takes every event this track has at the current tick, up to the first delta above 0.
    while (!t.ended && t.delta == 0) {
      uint8_t status;
      if (!t.Byte(&status)) {
        t.ended = true;
        break;
      }
      if (status == 0xFF) {
        uint8_t type;
        uint32_t length;
        // End of track (0x2F) and a damaged event end this track alone; the others play on.
        if (!t.Byte(&type) || !t.Number(&length) || length > t.Left() || type == 0x2F) {
          t.ended = true;
          break;
        }
        // Microseconds per quarter note in three bytes: 07 A1 20 is 500000 and becomes the word
        // 0x4107A120. Other meta events are skipped by their length.
        if (type == 0x51 && length >= 3) {
          const uint8_t* p = t.data.data() + t.position;
          pending.events.push_back({kTempoEvent | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], 0, 0});
        }
        t.position += length;
      } else if (status == 0xF0 || status == 0xF7) {
        uint32_t length;
        if (!t.Number(&length) || length > t.Left()) {
          t.ended = true;
          break;
        }
        const uint8_t* p = t.data.data() + t.position;
        // An empty system exclusive event, or one holding just F7, marks the loop start; the first
        // mark counts. The current buffer is closed so that the loop can begin at a buffer
        // boundary: with two buffers built, loopAt is 2. Events of the same tick are still
        // pending, so they land after the mark.
        if (length == 0 || (length == 1 && p[0] == 0xF7)) {
          if (!marked) {
            marked = true;
            CloseOutputBuffer();
            loopAt = built.GetSize();
          }
        } else {
          // The file's length leaves out the F0 itself, which addLong puts back: F0 05 7E 7F 09 01
          // F7 gives 6 bytes. An F7 event is sent without a prefix.
          const uint32_t total = status == 0xF0 ? length + 1 : length;
          // One that does not fit a stream buffer by itself cannot be sent.
          if (uint64_t(kMidiEventSize) + Padded(total) <= kStreamBufferSize) {
            const uint8_t f0 = 0xF0;
            addLong(MEVT_F_LONG | total, &f0, status == 0xF0 ? 1 : 0, p, length);
          }
        }
        t.position += length;
      } else if (status >= 0xF1) {
        pending.events.push_back({status, 0, 0});
      } else {
        // Running status: a byte below 0x80 is already the first data byte and belongs to the last
        // status. After 90 3C 40, the bytes 40 40 are another note-on. Without an earlier status
        // the track ends.
        uint8_t data1 = status;
        if (status >= 0x80) {
          t.status = status;
          if (!t.Byte(&data1)) {
            t.ended = true;
            break;
          }
        } else if (t.status == 0) {
          t.ended = true;
          break;
        }
        const uint8_t kind = t.status & 0xF0;
        uint8_t data2 = 0;
        // Program change and channel pressure have one data byte, other channel messages two.
        if (kind != 0xC0 && kind != 0xD0 && !t.Byte(&data2)) {
          t.ended = true;
          break;
        }
        const uint32_t message = t.status | uint32_t(data1) << 8 | uint32_t(data2) << 16;
        // Status lowest, then the data bytes: 90 3C 64 gives 0x643C90. A channel volume such as B0
        // 07 50 becomes 0x425007B0, which makes the stream call back instead of setting the volume
        // itself.
        pending.events.push_back({kind == 0xB0 && data1 == 7 ? kVolumeEvent | message : message, 0, 0});
      }
      if (t.ended) break;
      t.NextDelta();
    }
  }
  FlushEvents(&pending, gap);
  CloseOutputBuffer();
  // A buffer that went into the list was replaced by a new one, so what is deleted here is not in
  // the list.
  delete output_;
  output_ = nullptr;
  building_ = nullptr;
  if (buildFailed_ || !buffers_.InsertArray(0, built)) {
    DeleteBuffers(&built);
    return kReadFailed;
  }
  // buffers_ owns the pointers now; built just forgets them.
  built.SetSize(0);
  timeDivision_ = division;
  // Play replaces loop_ with its own argument. loopBuffer_ stays, and without a mark it is 0, so a
  // loop then repeats the whole music.
  loop_ = marked ? 1 : 0;
  loopBuffer_ = loopAt;
  return nullptr;
}

const char* EMidiMusic::OpenStream() {
  Hold hold(lock_);
  if (stream_ != nullptr) return nullptr;
  deviceId_ = MIDI_MAPPER;
  if (midiStreamOpen(&stream_, &deviceId_, 1, reinterpret_cast<uintptr_t>(&EMidiMusic::StreamCallback),
                     reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    stream_ = nullptr;
    return kOpenFailed;
  }
  // A stream opens paused.
  midiStreamRestart(stream_);
  return nullptr;
}

void EMidiMusic::CloseStream() {
  // Must come before the member is cleared, because Stop does nothing without a stream.
  Stop();
  HMIDISTRM stream;
  {
    Hold hold(lock_);
    stream = stream_;
    stream_ = nullptr;
  }
  // Closed without the lock: the close waits for the stream's thread, whose callbacks take it.
  if (stream != nullptr) midiStreamClose(stream);
}

void EMidiMusic::Release() {
  CloseStream();
  Hold hold(lock_);
  DeleteBuffers(&buffers_);
}

// Sends one music buffer; the caller holds the lock. One header is enough because a single music
// buffer is out at a time, and OnDone has unprepared it before this reuses it. Clearing it also
// clears dwUser, so OnDone does not take it for a long message.
bool EMidiMusic::SendBuffer(uint32_t index) {
  const EStreamBufferRange bytes = GetBufferBytes(index);
  std::memset(&header_, 0, sizeof(header_));
  header_.lpData = bytes.pointer;
  header_.dwBufferLength = header_.dwBytesRecorded = bytes.length;
  // Set before the send, since OnDone counts on from it.
  currentBuffer_ = index;
  if (midiOutPrepareHeader(stream_, &header_, sizeof(header_)) != MMSYSERR_NOERROR) return false;
  return midiStreamOut(stream_, &header_, sizeof(header_)) == MMSYSERR_NOERROR;
}

const char* EMidiMusic::Play(int32_t loop) {
  if (buffers_.GetSize() == 0) return kNoData;
  if (stream_ == nullptr) {
    if (const char* message = OpenStream()) return message;
  } else if (IsPlaying()) {
    // Called before the lock is taken, since Stop waits for a callback that needs it.
    Stop();
  }
  // Paused while the time division is set and the first buffer is prepared.
  midiStreamPause(stream_);
  Hold hold(lock_);
  // Volumes set by the previous play are forgotten.
  for (uint32_t c = 0; c < 16; ++c) {
    channelVolumes_[c] = 100;
    sentVolumes_[c] = -1;
  }
  MIDIPROPTIMEDIV division{sizeof(MIDIPROPTIMEDIV), timeDivision_};
  midiStreamProperty(stream_, &division, MIDIPROP_SET | MIDIPROP_TIMEDIV);
  MIDIPROPTEMPO tempo{sizeof(MIDIPROPTEMPO), 0};
  midiStreamProperty(stream_, &tempo, MIDIPROP_GET | MIDIPROP_TEMPO);
  tempo_ = tempo.dwTempo;
  const EStreamBufferRange first = GetBufferBytes(0);
  std::memset(&header_, 0, sizeof(header_));
  header_.lpData = first.pointer;
  header_.dwBufferLength = header_.dwBytesRecorded = first.length;
  currentBuffer_ = 0;
  // Nothing is marked as playing yet, so there is nothing to undo.
  if (midiOutPrepareHeader(stream_, &header_, sizeof(header_)) != MMSYSERR_NOERROR) return kPrepareFailed;
  loop_ = loop;
  midiStreamRestart(stream_);
  // The flags are set before the send, under the lock the callback takes: a buffer that is done at
  // once finds the music playing.
  ResetEvent(doneEvent_);
  paused_ = 0;
  // Stored atomically because IsPlaying is also called without the lock, as above.
  __atomic_store_n(&playing_, 1, __ATOMIC_RELEASE);
  if (midiStreamOut(stream_, &header_, sizeof(header_)) != MMSYSERR_NOERROR) {
    midiOutUnprepareHeader(stream_, &header_, sizeof(header_));
    __atomic_store_n(&playing_, 0, __ATOMIC_RELEASE);
    SetEvent(doneEvent_);
    return kOutFailed;
  }
  return nullptr;
}

// Ends the play and returns once the buffer is back. It must not be called with lock_ held or from
// the stream's callback: either would block the OnDone that sets the event.
int32_t EMidiMusic::Stop() {
  {
    Hold hold(lock_);
    if (stream_ == nullptr || !IsPlaying()) return 0;
    // Cleared first, so that OnDone signals the end instead of sending the next buffer.
    __atomic_store_n(&playing_, 0, __ATOMIC_RELEASE);
    midiStreamStop(stream_);
    // Controller 123, all notes off, on each channel: channel 9 gets 0x7BB9.
    for (uint32_t c = 0; c < 16; ++c) midiOutShortMsg(stream_, 0x7BB0 + c);
  }
  // The callback sets the event once the stream gave the buffer back; it takes the lock.
  WaitForSingleObject(doneEvent_, INFINITE);
  return 0;
}

// playing_ and doneEvent_ stay as they are, so WaitForEnd goes on waiting during a pause.
const char* EMidiMusic::Pause() {
  Hold hold(lock_);
  if (stream_ == nullptr || !IsPlaying()) return kNotPlaying;
  if (paused_ == 0) midiStreamPause(stream_);
  paused_ = 1;
  return nullptr;
}

const char* EMidiMusic::Resume() {
  Hold hold(lock_);
  if (stream_ == nullptr || !IsPlaying()) return kNotPlaying;
  if (paused_ != 0) midiStreamRestart(stream_);
  paused_ = 0;
  return nullptr;
}

int32_t EMidiMusic::SetMasterVolume(uint32_t volume) {
  Hold hold(lock_);
  masterVolume_ = volume < 0xFFFF ? volume : 0xFFFF;
  if (stream_ != nullptr)
    for (uint32_t c = 0; c < 16; ++c) SetChannelVolume(c, masterVolume_);
  return 0;
}

const char* EMidiMusic::SetChannelVolume(uint32_t channel, uint32_t master) {
  Hold hold(lock_);
  channel &= 15;
  // Full volume 0xFFFF leaves the channel's own value: 100 stays 100. With 0x8000 it is 32768 *
  // 100 / 65535 = 50, sent on channel 0 as 0x3207B0.
  const uint32_t v = (master < 0xFFFF ? master : 0xFFFF) * channelVolumes_[channel] / 0xFFFF;
  if (int32_t(v) == sentVolumes_[channel]) return nullptr;
  if (midiOutShortMsg(stream_, v << 16 | 0x7B0 | channel) != MMSYSERR_NOERROR) return kVolumeFailed;
  // Noted only after success, so a refused volume is tried again next time.
  sentVolumes_[channel] = int32_t(v);
  return nullptr;
}

// A channel volume sent this way is not noted in sentVolumes_, so SetChannelVolume goes on
// comparing with its own last value.
const char* EMidiMusic::SendShortMessage(uint32_t message) {
  Hold hold(lock_);
  return midiOutShortMsg(stream_, message) == MMSYSERR_NOERROR ? nullptr : kShortFailed;
}

const char* EMidiMusic::SendLongMessage(const void* data, uint32_t length) {
  // The length shares a word with the event flags and has 24 bits there.
  if (data == nullptr || length == 0 || length > 0xFFFFFF) return kLongFailed;
  const uint32_t bufferLength = kMidiEventSize + Padded(length);
  // Header and event share one block, so that OnDone can free both through the header pointer. The
  // zero fill supplies the delta, the stream id and the padding.
  auto* block = static_cast<uint8_t*>(std::calloc(1, sizeof(MIDIHDR) + bufferLength));
  if (block == nullptr) return kLongFailed;
  auto* header = reinterpret_cast<MIDIHDR*>(block);
  uint8_t* event = block + sizeof(MIDIHDR);
  const uint32_t word = MEVT_F_LONG | length;
  std::memcpy(event + 8, &word, 4);
  std::memcpy(event + kMidiEventSize, data, length);
  header->lpData = event;
  header->dwBufferLength = header->dwBytesRecorded = bufferLength;
  header->dwUser = kLongBlockMark;
  Hold hold(lock_);
  if (midiOutPrepareHeader(stream_, header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR ||
      midiStreamOut(stream_, header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR) {
    // The block is still owned here on failure; after a successful send OnDone frees it.
    if (stream_ != nullptr) midiOutUnprepareHeader(stream_, header, sizeof(MIDIHDR));
    std::free(block);
    return kLongFailed;
  }
  return nullptr;
}

// Returns 0 when the play has ended or none was started, 4 on a timeout and 1 when the wait itself
// fails.
int32_t EMidiMusic::WaitForEnd(uint32_t ms) {
  const uint32_t result = WaitForSingleObject(doneEvent_, ms);
  if (result == WAIT_OBJECT_0) return 0;
  return result == WAIT_TIMEOUT ? 4 : 1;
}

bool EMidiMusic::IsStreamSupported() {
  MIDIOUTCAPS caps;
  // The mapper is asked first, then each device; one that can stream is enough.
  if (midiOutGetDevCaps(MIDI_MAPPER, &caps, sizeof(caps)) == MMSYSERR_NOERROR && (caps.dwSupport & MIDICAPS_STREAM) != 0)
    return true;
  const uint32_t n = midiOutGetNumDevs();
  for (uint32_t d = 0; d < n; ++d)
    if (midiOutGetDevCaps(d, &caps, sizeof(caps)) == MMSYSERR_NOERROR && (caps.dwSupport & MIDICAPS_STREAM) != 0) return true;
  return false;
}

void EMidiMusic::StreamCallback(HMIDISTRM stream, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t) {
  auto* self = reinterpret_cast<EMidiMusic*>(instance);
  auto* header = reinterpret_cast<MIDIHDR*>(param1);
  // The open and close messages carry no header and end here.
  if (self == nullptr || header == nullptr) return;
  if (message == MOM_DONE || message == kDoneAlias) {
    self->OnDone(stream, header);
  } else if (message == MOM_POSITIONCB) {
    self->OnPosition(header);
  }
}

void EMidiMusic::OnDone(HMIDISTRM stream, MIDIHDR* header) {
  // The stream the callback came from: a close may be clearing the member.
  midiOutUnprepareHeader(stream, header, sizeof(MIDIHDR));
  // A long message frees itself and does not move the music on.
  if (header->dwUser == kLongBlockMark) {
    std::free(header);
    return;
  }
  Hold hold(lock_);
  // Stop cleared the flag and is waiting for this event.
  if (!IsPlaying()) {
    SetEvent(doneEvent_);
    return;
  }
  uint32_t next = currentBuffer_ + 1;
  if (next >= buffers_.GetSize()) {
    if (loop_ == 0) {
      __atomic_store_n(&playing_, 0, __ATOMIC_RELEASE);
      SetEvent(doneEvent_);
      return;
    }
    // With 5 buffers and loopBuffer_ 2, buffer 4 is followed by buffer 2.
    next = loopBuffer_;
  }
  // A refused send ends the play: nothing else would come back to end it.
  if (!SendBuffer(next)) {
    midiOutUnprepareHeader(stream_, &header_, sizeof(header_));
    __atomic_store_n(&playing_, 0, __ATOMIC_RELEASE);
    SetEvent(doneEvent_);
  }
}

// Applies the volume events from the reported offset on. The walk takes the first event whatever
// its delta, then those with delta 0, and stops at a long event, whose data makes it longer than
// kMidiEventSize. Volume events are in the last pass of their tick, so they stand together with
// the tempo events. Meeting one again in a later callback does no harm, as SetChannelVolume skips
// a value already sent.
void EMidiMusic::OnPosition(MIDIHDR* header) {
  Hold hold(lock_);
  const uint32_t recorded = header->dwBytesRecorded;
  uint32_t at = header->dwOffset;
  // The first test keeps recorded - kMidiEventSize from wrapping when the buffer is shorter than
  // one event.
  for (bool first = true; recorded >= kMidiEventSize && at <= recorded - kMidiEventSize; first = false) {
    const uint8_t* event = header->lpData + at;
    const uint32_t word = LoadWord(event + 8);
    if ((!first && LoadWord(event) != 0) || (word & MEVT_F_LONG) != 0) break;
    if ((word >> 24) == (kVolumeEvent >> 24) && (word & 0xF0) == 0xB0 && ((word >> 8) & 0xFF) == 7) {
      const uint32_t channel = word & 15;
      // For 0x425007B0 this is channel 0 with volume 0x50 = 80.
      channelVolumes_[channel] = (word >> 16) & 0x7F;
      SetChannelVolume(channel, masterVolume_);
    }
    at += kMidiEventSize;
  }
}
