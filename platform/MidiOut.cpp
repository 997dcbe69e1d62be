// The MIDI streams: a queue of sent buffers and a scheduler thread per stream that plays each event
// when its time on the platform clock has come, hands the messages to the stream's sink and makes the
// callbacks, always with the stream's lock released.
#include "platform/MidiOut.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/WaveOut.h"
#include "platform/detail/MidiSink.h"

namespace platform {
namespace detail {

namespace {

// A buffer sent to a stream whose queue had run dry keeps the schedule of the events before it when
// it comes this soon after the last of them (the callback that sends the next buffer); later ones
// start from the moment they arrive.
constexpr double kScheduleSlackUs = 2000.0;

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void SetFlags(MIDIHDR* header, uint32_t flags) { __atomic_store_n(&header->dwFlags, flags, __ATOMIC_RELEASE); }

}  // namespace

struct MidiStream {
  std::mutex lock;
  MidiOutProc callback = nullptr;
  uintptr_t instance = 0;
  std::unique_ptr<MidiSink> sink;
  std::deque<MIDIHDR*> queue;     // sent, not yet done
  uint32_t offset = 0;            // of the next event in queue.front()
  std::deque<MIDIHDR*> returned;  // done, MOM_DONE not yet called
  bool running = false;           // time passes
  uint32_t timeDiv = kDefaultMidiTimeDiv;
  uint32_t tempo = kDefaultMidiTempo;
  // Stream time: baseMs plus, while running, the clock since anchorTick.
  uint64_t baseMs = 0;
  uint32_t anchorTick = 0;
  double lastEventUs = 0;  // the time of the last event played
  bool quit = false;
  Handle wake = nullptr;
  Handle thread = nullptr;

  uint64_t NowMs() const { return baseMs + (running ? uint32_t(GetTickCount() - anchorTick) : 0); }

  // Microseconds per tick: the tempo over the ticks per quarter note, or an SMPTE division's frames
  // per second (29 meaning 29.97) times its ticks per frame.
  double TickUs() const {
    if ((timeDiv & 0x8000) != 0) {
      const int32_t fps = -int32_t(int8_t(timeDiv >> 8));
      const uint32_t perFrame = timeDiv & 0xFF;
      if (fps <= 0 || perFrame == 0) return 0;
      const double rate = fps == 29 ? 30000.0 / 1001.0 : double(fps);
      return 1e6 / (rate * perFrame);
    }
    const uint32_t perQuarter = timeDiv & 0x7FFF;
    return perQuarter == 0 ? 0 : double(tempo) / perQuarter;
  }

  // With the lock held: the head buffer done, to be announced.
  void FinishHead() {
    MIDIHDR* head = queue.front();
    queue.pop_front();
    offset = 0;
    SetFlags(head, (head->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE);
    returned.push_back(head);
  }

  void Call(uint32_t message, MIDIHDR* header) {
    if (callback != nullptr) callback(this, message, instance, reinterpret_cast<uintptr_t>(header), 0);
  }

  // One turn of the scheduler with the lock held: true when it did something (and may have released
  // the lock for a callback); otherwise *wait is the time until the next event is due.
  bool Step(std::unique_lock<std::mutex>& hold, uint32_t* wait) {
    if (!returned.empty()) {
      MIDIHDR* done = returned.front();
      returned.pop_front();
      hold.unlock();
      Call(MOM_DONE, done);
      hold.lock();
      return true;
    }
    *wait = INFINITE;
    if (quit || !running || queue.empty()) return false;
    MIDIHDR* head = queue.front();
    const uint32_t recorded = head->dwBytesRecorded;
    if (recorded < kMidiEventSize || offset > recorded - kMidiEventSize) {
      FinishHead();
      return true;
    }
    const uint8_t* event = head->lpData + offset;
    const uint32_t delta = LoadWord(event);
    const uint32_t word = LoadWord(event + 8);
    const double dueUs = lastEventUs + double(delta) * TickUs();
    const double nowUs = double(NowMs()) * 1000.0;
    if (nowUs < dueUs) {
      const double ms = std::ceil((dueUs - nowUs) / 1000.0);
      *wait = ms >= 3600000.0 ? 3600000u : uint32_t(ms);
      return false;
    }
    lastEventUs = dueUs;
    const uint32_t at = offset;
    uint32_t size = kMidiEventSize;
    if ((word & MEVT_F_LONG) != 0) {
      const uint32_t length = MEVT_EVENTPARM(word);
      const uint32_t room = recorded - offset - kMidiEventSize;
      const uint32_t padded = (length + 3) & ~3u;
      if (MEVT_EVENTTYPE(word) == MEVT_LONGMSG) sink->Long(event + kMidiEventSize, length < room ? length : room);
      size += padded < room ? padded : room;
    } else {
      const uint8_t type = MEVT_EVENTTYPE(word);
      if (type == MEVT_SHORTMSG) {
        sink->Short(MEVT_EVENTPARM(word));
      } else if (type == MEVT_TEMPO && MEVT_EVENTPARM(word) != 0) {
        tempo = MEVT_EVENTPARM(word);
      }
    }
    offset += size;
    if ((word & MEVT_F_CALLBACK) != 0) {
      head->dwOffset = at;
      hold.unlock();
      Call(MOM_POSITIONCB, head);
      hold.lock();
      // The callback may have stopped the stream: the header is then no longer ours.
      if (queue.empty() || queue.front() != head) return true;
    }
    if (offset >= recorded) FinishHead();
    return true;
  }

  static uint32_t Main(void* parameter) {
    auto* self = static_cast<MidiStream*>(parameter);
    std::unique_lock<std::mutex> hold(self->lock);
    for (;;) {
      uint32_t wait = INFINITE;
      if (self->Step(hold, &wait)) continue;
      if (self->quit) break;
      hold.unlock();
      WaitForSingleObject(self->wake, wait);
      hold.lock();
    }
    return 0;
  }
};

}  // namespace detail

namespace {

using detail::MidiStream;

// Changes the stream under its lock and wakes its thread.
template <class F>
uint32_t Change(HMIDISTRM stream, F&& change) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> hold(stream->lock);
  const uint32_t result = change(*stream);
  SetEvent(stream->wake);
  return result;
}

}  // namespace

uint32_t midiOutGetNumDevs() { return 1; }

uint32_t midiOutGetDevCaps(uint32_t device, MIDIOUTCAPS* caps, uint32_t size) {
  if (device != MIDI_MAPPER && device != 0) return MMSYSERR_BADDEVICEID;
  if (caps == nullptr || size < sizeof(MIDIOUTCAPS)) return MMSYSERR_INVALPARAM;
  std::memset(caps, 0, sizeof(MIDIOUTCAPS));
  std::strcpy(caps->szPname, "Software synthesiser");
  caps->wTechnology = MOD_SWSYNTH;
  caps->wVoices = 256;
  caps->wNotes = 256;
  caps->wChannelMask = 0xFFFF;
  caps->dwSupport = MIDICAPS_VOLUME | MIDICAPS_STREAM;
  return MMSYSERR_NOERROR;
}

uint32_t midiStreamOpen(HMIDISTRM* out, uint32_t* device, uint32_t count, uintptr_t callback, uintptr_t instance,
                        uint32_t flags) {
  if (out == nullptr) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  if (count != 1) return MMSYSERR_INVALPARAM;
  if (device != nullptr && *device != MIDI_MAPPER && *device != 0) return MMSYSERR_BADDEVICEID;
  auto* stream = new (std::nothrow) MidiStream;
  if (stream == nullptr) return MMSYSERR_ERROR;
  if ((flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION) {
    stream->callback = reinterpret_cast<MidiOutProc>(callback);
    stream->instance = instance;
  }
  stream->sink = detail::MakeMidiSink();
  if (stream->sink == nullptr) {
    delete stream;
    return MMSYSERR_ALLOCATED;
  }
  stream->anchorTick = GetTickCount();
  stream->wake = CreateEvent(false, false);
  if (stream->wake != nullptr) stream->thread = CreateThread(&MidiStream::Main, stream, 0, 0, nullptr);
  if (stream->thread == nullptr) {
    if (stream->wake != nullptr) CloseHandle(stream->wake);
    delete stream;
    return MMSYSERR_ERROR;
  }
  if (device != nullptr) *device = 0;
  *out = stream;
  return MMSYSERR_NOERROR;
}

uint32_t midiStreamClose(HMIDISTRM stream) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  midiStreamStop(stream);
  Change(stream, [](MidiStream& s) -> uint32_t {
    s.quit = true;
    return MMSYSERR_NOERROR;
  });
  // The thread announces what was returned before it ends.
  WaitForSingleObject(stream->thread, INFINITE);
  CloseHandle(stream->thread);
  CloseHandle(stream->wake);
  stream->sink->Silence();
  delete stream;
  return MMSYSERR_NOERROR;
}

uint32_t midiStreamProperty(HMIDISTRM stream, void* data, uint32_t property) {
  if (data == nullptr) return MMSYSERR_INVALPARAM;
  const bool set = (property & MIDIPROP_SET) != 0, get = (property & MIDIPROP_GET) != 0;
  if (set == get) return MMSYSERR_INVALPARAM;
  const uint32_t which = property & ~(MIDIPROP_SET | MIDIPROP_GET);
  if (which != MIDIPROP_TIMEDIV && which != MIDIPROP_TEMPO) return MMSYSERR_INVALPARAM;
  auto* words = static_cast<uint32_t*>(data);
  if (words[0] < 8) return MMSYSERR_INVALPARAM;
  return Change(stream, [&](MidiStream& s) -> uint32_t {
    uint32_t& field = which == MIDIPROP_TIMEDIV ? s.timeDiv : s.tempo;
    if (get) {
      words[1] = field;
    } else {
      if (which == MIDIPROP_TEMPO && (words[1] == 0 || words[1] > 0xFFFFFF)) return MMSYSERR_INVALPARAM;
      field = which == MIDIPROP_TIMEDIV ? (words[1] & 0xFFFF) : words[1];
    }
    return MMSYSERR_NOERROR;
  });
}

uint32_t midiStreamRestart(HMIDISTRM stream) {
  return Change(stream, [](MidiStream& s) -> uint32_t {
    if (!s.running) {
      s.running = true;
      s.anchorTick = GetTickCount();
    }
    return MMSYSERR_NOERROR;
  });
}

uint32_t midiStreamPause(HMIDISTRM stream) {
  return Change(stream, [](MidiStream& s) -> uint32_t {
    if (s.running) {
      s.baseMs = s.NowMs();
      s.running = false;
    }
    return MMSYSERR_NOERROR;
  });
}

uint32_t midiStreamStop(HMIDISTRM stream) {
  return Change(stream, [](MidiStream& s) -> uint32_t {
    while (!s.queue.empty()) s.FinishHead();
    s.running = false;
    s.baseMs = 0;
    s.lastEventUs = 0;
    s.sink->Silence();
    return MMSYSERR_NOERROR;
  });
}

uint32_t midiStreamOut(HMIDISTRM stream, MIDIHDR* header, uint32_t size) {
  if (header == nullptr || size < sizeof(MIDIHDR) || header->dwBytesRecorded > header->dwBufferLength)
    return MMSYSERR_INVALPARAM;
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (detail::MidiOutRefused()) return MMSYSERR_NOMEM;
  return Change(stream, [header](MidiStream& s) -> uint32_t {
    if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
    if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
    if (s.queue.empty()) {
      const double nowUs = double(s.NowMs()) * 1000.0;
      if (nowUs - s.lastEventUs > detail::kScheduleSlackUs) s.lastEventUs = nowUs;
    }
    detail::SetFlags(header, (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE);
    header->lpNext = nullptr;
    header->dwOffset = 0;
    s.queue.push_back(header);
    return MMSYSERR_NOERROR;
  });
}

uint32_t midiOutPrepareHeader(HMIDISTRM stream, MIDIHDR* header, uint32_t size) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(MIDIHDR) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> hold(stream->lock);
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  detail::SetFlags(header, header->dwFlags | MHDR_PREPARED | MHDR_ISSTRM);
  return MMSYSERR_NOERROR;
}

uint32_t midiOutUnprepareHeader(HMIDISTRM stream, MIDIHDR* header, uint32_t size) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> hold(stream->lock);
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  detail::SetFlags(header, header->dwFlags & ~(MHDR_PREPARED | MHDR_ISSTRM));
  return MMSYSERR_NOERROR;
}

uint32_t midiOutShortMsg(HMIDISTRM stream, uint32_t message) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if ((message & 0x80) == 0) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> hold(stream->lock);
  stream->sink->Short(message & 0xFFFFFF);
  return MMSYSERR_NOERROR;
}

}  // namespace platform
