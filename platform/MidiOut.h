// MIDI stream output: the midiStream services under their own names. A stream plays buffers of events
// {delta ticks, stream id, event word[, the bytes of a long message padded to 4]} in the order they
// were sent, on a scheduler of its own that runs on the platform clock (the fake clock too): an
// event is due once the ticks of the deltas before it have passed at the tempo in force (micro-
// seconds per quarter note over the time division's ticks, or frames x ticks per second for an SMPTE
// division). A tempo event changes the tempo from its own tick on. Time stands still while the stream
// is paused, and the notes that sound keep sounding.
//
// Callbacks (CALLBACK_FUNCTION) run on the stream's own thread, never on the caller's: MOM_DONE once
// per buffer, in order, when its last event has played or when the stream was stopped, and
// MOM_POSITIONCB for every event that carries MEVT_F_CALLBACK (the header's dwOffset is that event's
// offset). A callback may send the next buffer, short messages and long buffers.
//
// What plays the messages: FluidSynth with a General MIDI soundfont where it is installed, summed into
// the platform's audio output; a log that records {time ms, bytes} for tests
// (platform/headless/HeadlessMidiOut.h); or nothing (the stream then keeps its time, silently).
#pragma once
#include <cstdint>

#include "platform/WaveOut.h"

namespace platform {

struct MIDIHDR {
  uint8_t* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  MIDIHDR* lpNext;
  uintptr_t reserved;
  uint32_t dwOffset;  // the offset of the event of a MOM_POSITIONCB
};

constexpr uint32_t MHDR_DONE = 0x01;
constexpr uint32_t MHDR_PREPARED = 0x02;
constexpr uint32_t MHDR_INQUEUE = 0x04;
constexpr uint32_t MHDR_ISSTRM = 0x08;

// The header's flags as the stream last stored them.
inline uint32_t MidiHeaderFlags(const MIDIHDR* header) { return __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE); }

// Event words: the kind in the top byte, the parameter (or a long message's length) in the low 24 bits.
constexpr uint32_t MEVT_F_SHORT = 0x00000000;
constexpr uint32_t MEVT_F_LONG = 0x80000000;
constexpr uint32_t MEVT_F_CALLBACK = 0x40000000;
constexpr uint8_t MEVT_SHORTMSG = 0x00;
constexpr uint8_t MEVT_TEMPO = 0x01;
constexpr uint8_t MEVT_NOP = 0x02;
constexpr uint8_t MEVT_LONGMSG = 0x80;
constexpr uint8_t MEVT_COMMENT = 0x82;
constexpr uint8_t MEVT_VERSION = 0x84;
inline uint8_t MEVT_EVENTTYPE(uint32_t event) { return uint8_t((event >> 24) & 0xFF & ~0x40); }
inline uint32_t MEVT_EVENTPARM(uint32_t event) { return event & 0xFFFFFF; }
constexpr uint32_t kMidiEventSize = 12;  // delta, stream id, event word

// Properties.
constexpr uint32_t MIDIPROP_SET = 0x80000000;
constexpr uint32_t MIDIPROP_GET = 0x40000000;
constexpr uint32_t MIDIPROP_TIMEDIV = 0x00000001;
constexpr uint32_t MIDIPROP_TEMPO = 0x00000002;
struct MIDIPROPTIMEDIV {
  uint32_t cbStruct;
  uint32_t dwTimeDiv;
};
struct MIDIPROPTEMPO {
  uint32_t cbStruct;
  uint32_t dwTempo;
};
constexpr uint32_t kDefaultMidiTempo = 500000;  // microseconds per quarter note
constexpr uint32_t kDefaultMidiTimeDiv = 96;

struct MIDIOUTCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char szPname[32];
  uint16_t wTechnology;
  uint16_t wVoices;
  uint16_t wNotes;
  uint16_t wChannelMask;
  uint32_t dwSupport;
};
constexpr uint32_t MIDICAPS_VOLUME = 0x0001;
constexpr uint32_t MIDICAPS_STREAM = 0x0008;
constexpr uint16_t MOD_SWSYNTH = 7;

constexpr uint32_t MIDI_MAPPER = 0xFFFFFFFFu;
constexpr uint32_t MOM_OPEN = 0x3C7;
constexpr uint32_t MOM_CLOSE = 0x3C8;
constexpr uint32_t MOM_DONE = 0x3C9;
constexpr uint32_t MOM_POSITIONCB = 0x3CA;

constexpr uint32_t MMSYSERR_NOMEM = 7;
constexpr uint32_t MIDIERR_UNPREPARED = 64;
constexpr uint32_t MIDIERR_STILLPLAYING = 65;
constexpr uint32_t MIDIERR_NOTREADY = 67;

namespace detail {
struct MidiStream;
}
using HMIDISTRM = detail::MidiStream*;

// (stream, message, instance data, parameter 1 = the header for MOM_DONE and MOM_POSITIONCB, 0).
using MidiOutProc = void (*)(HMIDISTRM stream, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t param2);

// One output device: the synthesiser (or the log, or the silent player), which plays streams.
uint32_t midiOutGetNumDevs();
uint32_t midiOutGetDevCaps(uint32_t device, MIDIOUTCAPS* caps, uint32_t size);

// Opens a stream on `*device` (MIDI_MAPPER or 0) with `count` = 1; it starts paused, with the default
// time division and tempo. CALLBACK_FUNCTION (platform/WaveOut.h's value) selects callbacks.
uint32_t midiStreamOpen(HMIDISTRM* out, uint32_t* device, uint32_t count, uintptr_t callback, uintptr_t instance,
                        uint32_t flags);
// Stops the stream (its buffers come back done) and closes it once its thread has delivered them.
// Must not be called from a callback.
uint32_t midiStreamClose(HMIDISTRM stream);
// MIDIPROP_SET or MIDIPROP_GET with MIDIPROP_TIMEDIV (MIDIPROPTIMEDIV) or MIDIPROP_TEMPO (MIDIPROPTEMPO).
uint32_t midiStreamProperty(HMIDISTRM stream, void* data, uint32_t property);
// Starts a stopped or paused stream; time goes on from where it stood.
uint32_t midiStreamRestart(HMIDISTRM stream);
uint32_t midiStreamPause(HMIDISTRM stream);
// Every buffer sent comes back done (MOM_DONE each, on the stream's thread, in order), the position
// returns to 0 and every note ends. Returns at once: it never waits for a callback that is running.
uint32_t midiStreamStop(HMIDISTRM stream);
// Queues a prepared header; dwBytesRecorded bytes of events play.
uint32_t midiStreamOut(HMIDISTRM stream, MIDIHDR* header, uint32_t size);
uint32_t midiOutPrepareHeader(HMIDISTRM stream, MIDIHDR* header, uint32_t size);
// MIDIERR_STILLPLAYING while the header is queued.
uint32_t midiOutUnprepareHeader(HMIDISTRM stream, MIDIHDR* header, uint32_t size);
// Plays a short message (status | data 1 << 8 | data 2 << 16) at once, also while events play.
uint32_t midiOutShortMsg(HMIDISTRM stream, uint32_t message);

}  // namespace platform
