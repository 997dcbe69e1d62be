// Conversion streams from compressed wave formats to 16-bit PCM of the same channels and rate, the
// services of an audio compression manager under their usual names: IMA ADPCM (0x11), Microsoft
// ADPCM (2), A-law (6) and mu-law (7). Other formats do not open.
//
// Compressed data comes in blocks (an ADPCM block of nBlockAlign bytes, a law frame of one byte per
// channel). Sizes are answered in whole blocks and never 0 for a non-zero request. A conversion takes
// whole blocks while they fit the destination; with ACM_STREAMCONVERTF_END a short last block yields
// the frames it holds.
#pragma once
#include <cstdint>

#include "platform/WaveOut.h"

namespace platform {

namespace detail {
struct AcmStream;
}
using HACMSTREAM = detail::AcmStream*;

struct ACMSTREAMHEADER {
  uint32_t cbStruct;
  uint32_t fdwStatus;
  uintptr_t dwUser;
  uint8_t* pbSrc;
  uint32_t cbSrcLength;
  uint32_t cbSrcLengthUsed;
  uintptr_t dwSrcUser;
  uint8_t* pbDst;
  uint32_t cbDstLength;
  uint32_t cbDstLengthUsed;
  uintptr_t dwDstUser;
  uint32_t dwReservedDriver[10];
};

constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x01;
constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x04;
constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x00;
constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x01;
constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x04;
constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;
constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;
constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

constexpr uint32_t ACMERR_NOTPOSSIBLE = 512;
constexpr uint32_t ACMERR_UNPREPARED = 514;

// source points at the whole format record (18 + cbSize bytes); destination must be PCM, 16 bits, with
// the source's channels and rate. With ACM_STREAMOPENF_QUERY only the answer is given (out may be
// null). The compressed format's own fields are checked: ADPCM block align and samples per block, the
// Microsoft coefficient table (7 pairs or more, inside cbSize).
uint32_t acmStreamOpen(HACMSTREAM* out, const WAVEFORMATEX* source, const WAVEFORMATEX* destination, uint32_t flags);
uint32_t acmStreamClose(HACMSTREAM stream, uint32_t flags);
// ACM_STREAMSIZEF_SOURCE: the PCM bytes that `input` compressed bytes give; _DESTINATION: the
// compressed bytes needed for `input` PCM bytes.
uint32_t acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags);
uint32_t acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
uint32_t acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
uint32_t acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);

}  // namespace platform
