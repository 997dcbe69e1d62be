/*
 * Pulls a source's records through decoding and format conversion into device frames, on demand.
 * Fetch drives it: it drains the carry queue first, then reads the current record with ReadPcm or
 * ReadCompressed until the request is filled, and FinishCurrent moves on whenever CurrentDone says
 * the record is used up. The count in delivered ties the parts together, since record end
 * positions and the runs behind PlayedAt are both measured with it. Init has to succeed before the
 * first Fetch, because it sets the buffers, the format and the frame size that the reading divides
 * by.
 */
#include "media/sound/MixerChannel.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/sound/SoundKernels.h"
#include "media/sound/WaveOutDevice.h"

UVO_IMPLEMENT_CLASS(MixerChannel, UVOObject)

namespace {

inline uint32_t DeviceBlockAlign(const WAVEFORMATEX* f) { return uint32_t(f->nChannels) * f->wBitsPerSample / 8; }

// The destination frames n may ask of s source frames without reading past them.
uint32_t FitFrames(const WAVEFORMATEX* device, const WAVEFORMATEX* channel, uint32_t n, uint32_t s) {
  while (n > 0 && ConvertSampleCount(device, channel, n, 0) > s) --n;
  // A count above zero needs at least one source frame, so s = 0 ends at 0. From 22050 Hz to 44100
  // Hz, n = 20 fits s = 10, but with s = 9 the loop steps down to 18.
  return n;
}

}  // namespace

MixerChannel::~MixerChannel() {
  GlobalFree(conversion[0]);
  GlobalFree(conversion[1]);
  if (acm != nullptr) platform::acmStreamClose(acm, 0);
}

const char* MixerChannel::Init(EWaveOutDevice* owner, const WAVEFORMATEX* deviceFormat, uint32_t bufferFrames,
                               EWaveStreamBuffer* playing, MixerBufferRecord* first) {
  const size_t bytes = size_t(DeviceBlockAlign(deviceFormat)) * bufferFrames;
  for (int i = 0; i < 2; ++i) {
    conversion[i] = static_cast<uint8_t*>(GlobalAllocate(bytes));
    if (conversion[i] == nullptr) return "メモリが不足しています。";
    FillSilence(deviceFormat, conversion[i], bufferFrames);
  }
  mixer = owner;
  source = playing;
  paused = playing->paused;
  contributed[0] = contributed[1] = 0;
  pausePosition = 0;
  readOffset = 0;
  delivered = 0;
  current = first;
  const WAVEFORMATEX* own = playing->GetFormat();
  if (own == nullptr) return "無効な音声ストリームバッファを指定します。";
  std::memcpy(&format, own, sizeof(WAVEFORMATEX));
  if (format.wFormatTag == platform::WAVE_FORMAT_PCM) {
    blockAlign_ = EWaveStreamBuffer::FrameBytes(&format);
    // Without a rate or a frame size nothing could be counted.
    if (blockAlign_ == 0 || format.nSamplesPerSec == 0) return "無効な音声ストリームバッファを指定します。";
    return nullptr;
  }
  // The decoder changes only the coding: rate and channel count stay the source's own, and
  // ConvertPcmFormat does the rest later. Stereo at 44100 Hz gives 4 bytes a frame and 176400
  // bytes a second.
  format.wFormatTag = platform::WAVE_FORMAT_PCM;
  format.nBlockAlign = uint16_t(format.nChannels * 2);
  format.wBitsPerSample = 16;
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.cbSize = 0;
  blockAlign_ = format.nBlockAlign;
  compressedFormat = own;
  if (platform::acmStreamOpen(&acm, own, &format, platform::ACM_STREAMOPENF_NONREALTIME) != 0) {
    // The destructor closes any handle that is not null, so a failed open must leave null here.
    acm = nullptr;
    return "ACM ストリームを開けませんでした。";
  }
  return nullptr;
}

bool MixerChannel::CurrentDone() const {
  // Needs a current record; Fetch calls it only inside the loop that has checked for one.
  if (readOffset < current->length) return false;
  return compressedFormat == nullptr || (acmInput.GetLength() == 0 && acmOutput.GetLength() < blockAlign_);
}

void MixerChannel::FinishCurrent(uint32_t gotFrames, const WAVEFORMATEX* deviceFormat) {
  // gotFrames are the device frames gathered in the running Fetch, which delivered does not
  // include yet. With 44100 delivered, 4410 gathered, a 44100 Hz device and a 22050 Hz source, the
  // end is 48510 * 22050 / 44100 = 24255 source frames.
  current->endPosition = (uint64_t(gotFrames) + delivered) * format.nSamplesPerSec / deviceFormat->nSamplesPerSec;
  current->reached = 0;
  finished.Add(current);
  readOffset = 0;
  // PCM of fewer bytes than a frame left from the decoder cannot be played.
  acmOutput.Clear();
  // Records already waiting go before new ones from the source, which keeps the playing order. If
  // current ends up null, the loop in Fetch stops.
  if (queued.GetSize() != 0) {
    current = static_cast<MixerBufferRecord*>(queued.GetAt(0));
    queued.RemoveBetween(0);
  } else {
    current = static_cast<MixerBufferRecord*>(source->GetNextBuffer(mixer));
  }
}

bool MixerChannel::ReadPcm(uint8_t* target, uint32_t want, uint32_t* made, const WAVEFORMATEX* deviceFormat) {
  const uint32_t b = DeviceBlockAlign(deviceFormat);
  uint32_t n = want / b;
  uint32_t s = ConvertSampleCount(deviceFormat, &format, n, 0);
  uint64_t sourceBytes = uint64_t(s) * blockAlign_;
  if (readOffset + sourceBytes > current->length) {
    // Takes all the remaining bytes, even a tail shorter than a frame, so that readOffset reaches
    // the length and CurrentDone can become true.
    sourceBytes = current->length - readOffset;
    s = uint32_t(sourceBytes / blockAlign_);
    n = ConvertSampleCount(deviceFormat, &format, s, 1);
    // Equal rates leave n equal to s and lose nothing. Otherwise one frame is given up at the end
    // of the record: 10 frames left at 22050 Hz make 20 at 44100 Hz, cut to 19, which still need
    // 10.
    if (n != 0 && n != s) --n;
    n = FitFrames(deviceFormat, &format, n, s);
  }
  // Frames the kernels cannot convert (24-bit, more than two channels) play as silence.
  if (n != 0 && ConvertPcmFormat(deviceFormat, target, &format, current->data + readOffset, n) != 0)
    FillSilence(deviceFormat, target, n);
  readOffset += uint32_t(sourceBytes);
  *made = n * b;
  return true;
}

// Works in two stages: hand out PCM that is already decoded, then decode more for later. Newly
// decoded PCM is not converted in the same call, so a call may return true with *made at 0, and
// Fetch simply calls again.
bool MixerChannel::ReadCompressed(uint8_t* target, uint32_t want, uint32_t* made, const WAVEFORMATEX* deviceFormat) {
  const uint32_t b = DeviceBlockAlign(deviceFormat);
  *made = 0;
  bool progressed = false;
  // PCM decoded earlier goes first.
  if (acmOutput.GetLength() >= blockAlign_) {
    uint32_t n = want / b;
    uint32_t s = ConvertSampleCount(deviceFormat, &format, n, 0);
    uint32_t bytes = s * blockAlign_;
    if (bytes > acmOutput.GetLength()) {
      s = acmOutput.GetLength() / blockAlign_;
      bytes = s * blockAlign_;
      n = ConvertSampleCount(deviceFormat, &format, s, 1);
    }
    n = FitFrames(deviceFormat, &format, n, s);
    EStreamBufferRange range = acmOutput.GetBuffer(bytes);
    if (range.length < bytes) return false;
    if (n != 0) ConvertPcmFormat(deviceFormat, target, &format, range.pointer, n);
    // Released only after the conversion, because range points into this queue. It happens even
    // when n came out as 0, so the loop still moves ahead.
    acmOutput.Release(bytes);
    *made = n * b;
    want -= n * b;
    progressed = true;
    if (want == 0) return true;
  }
  uint32_t pcm = ConvertSampleCount(deviceFormat, &format, want / b, 0) * blockAlign_;
  if (pcm == 0) return progressed;
  uint32_t flags = platform::ACM_STREAMCONVERTF_START | platform::ACM_STREAMCONVERTF_END;
  if (readOffset < current->length) {
    uint32_t need = 0;
    for (;;) {
      if (platform::acmStreamSize(acm, pcm, &need, platform::ACM_STREAMSIZEF_DESTINATION) != 0) return progressed;
      // A size of 0 means the amount was too small for the codec to count, so it is doubled and
      // asked again; the limit keeps the doubling from overflowing 32 bits.
      if (need != 0 || pcm > 0x7FFFFFFFu) break;
      pcm *= 2;
    }
    // Tops the queue up to need: with 1000 needed and 200 held, 800 are fed. If the queue already
    // holds need bytes, a whole need more is added, so that a decoder that left them unused gets
    // something new.
    uint32_t feed = need > acmInput.GetLength() ? need - acmInput.GetLength() : need;
    const uint32_t left = current->length - readOffset;
    if (feed > left) feed = left;
    // BLOCKALIGN makes the codec convert whole blocks only; what it leaves over stays in acmInput
    // for the next call.
    flags = readOffset == 0 ? platform::ACM_STREAMCONVERTF_START : platform::ACM_STREAMCONVERTF_BLOCKALIGN;
    if (acmInput.Write(current->data + readOffset, feed) != feed) return progressed;
    readOffset += feed;
    if (readOffset == current->length) flags = platform::ACM_STREAMCONVERTF_START | platform::ACM_STREAMCONVERTF_END;
    progressed = progressed || feed != 0;
  }
  if (acmInput.GetLength() == 0) return progressed;
  uint32_t outBytes = 0;
  for (uint32_t input = acmInput.GetLength();;) {
    if (platform::acmStreamSize(acm, input, &outBytes, platform::ACM_STREAMSIZEF_SOURCE) != 0) return progressed;
    if (outBytes != 0 || input > 0x7FFFFFFFu) break;
    input *= 2;
  }
  EStreamBufferRange in = acmInput.GetBuffer();
  // The conversion takes one contiguous block, so the range must cover the whole queue.
  if (in.length != acmInput.GetLength()) return progressed;
  platform::ACMSTREAMHEADER header{};
  header.cbStruct = sizeof(header);
  header.pbSrc = in.pointer;
  header.cbSrcLength = in.length;
  header.pbDst = acmOutput.PutBuffer(outBytes);
  header.cbDstLength = outBytes;
  if (header.pbDst == nullptr) return progressed;
  if (platform::acmStreamPrepareHeader(acm, &header, 0) != 0) return progressed;
  if (platform::acmStreamConvert(acm, &header, flags) != 0) {
    platform::acmStreamUnprepareHeader(acm, &header, 0);
    return progressed;
  }
  // Both queues move by what the codec reports as used, not by what was offered. The counts are
  // read again below, after the header is unprepared.
  acmInput.Release(header.cbSrcLengthUsed);
  acmOutput.Flush(header.cbDstLengthUsed);
  platform::acmStreamUnprepareHeader(acm, &header, 0);
  // False means that nothing was given, fed or decoded; Fetch then leaves its loop instead of
  // spinning.
  return progressed || header.cbSrcLengthUsed != 0 || header.cbDstLengthUsed != 0;
}

void MixerChannel::PlayFrom(uint64_t at, uint64_t frames) {
  runs.clear();
  runs.push_back({at, frames});
}

void MixerChannel::GoOnAt(uint64_t at) {
  // A run that has delivered nothing yet just begins later.
  if (!runs.empty() && runs.back().frames == delivered) {
    runs.back().start = at;
    return;
  }
  // Starting from a run {1000, 0} with 500 frames delivered, going on at 2000 adds {2000, 500}.
  runs.push_back({at, delivered});
}

uint64_t MixerChannel::PlayedAt(uint64_t device, uint64_t kept) {
  // The play position may step back a little when a buffer turn is noticed late: a run is forgotten
  // only once its successor began well before.
  size_t gone = 0;
  while (gone + 1 < runs.size() && runs[gone + 1].start + kept <= device) ++gone;
  if (gone != 0) runs.erase(runs.begin(), runs.begin() + ptrdiff_t(gone));
  if (runs.empty()) return 0;
  uint64_t played = runs[0].frames;
  for (size_t i = 0; i < runs.size() && runs[i].start <= device; ++i) {
    // A run ends with the frames delivered before the next one, the last with all delivered so far.
    const uint64_t end = i + 1 < runs.size() ? runs[i + 1].frames : delivered;
    // The loop condition keeps this subtraction from going below zero. With runs {1000, 0} and
    // {2000, 500} and 800 delivered, device position 1200 gives 200, 1700 is held at 500, 2100
    // gives 600 and 2500 is held at 800.
    const uint64_t at = runs[i].frames + (device - runs[i].start);
    played = at < end ? at : end;
  }
  return played;
}

uint8_t* MixerChannel::Fetch(int32_t index, uint32_t offset, uint32_t* count, const WAVEFORMATEX* deviceFormat) {
  const uint32_t b = DeviceBlockAlign(deviceFormat);
  uint32_t want = *count * b;
  uint32_t got = 0;
  uint8_t* target;
  uint8_t* start = nullptr;
  if (index < 0) {
    const uint32_t queuedBytes = carry.GetLength();
    if (queuedBytes >= want) return nullptr;
    want = (want - queuedBytes) / b * b;
    target = carry.PutBuffer(want);
    if (target == nullptr) return nullptr;
  } else {
    if (want == 0) {
      *count = 0;
      return nullptr;
    }
    // The offset is the same as in the device buffer, so the copy lines up with it frame for
    // frame.
    start = target = conversion[index] + size_t(offset) * b;
    const uint32_t queuedBytes = carry.GetLength();
    if (queuedBytes >= want) {
      carry.Read(target, want);
      delivered += *count;
      contributed[index] = offset + *count;
      return target;
    }
    if (queuedBytes != 0) {
      carry.Read(target, queuedBytes);
      target += queuedBytes;
      got += queuedBytes;
      want -= queuedBytes;
    }
  }
  while (want > 0 && current != nullptr) {
    const bool fresh = readOffset == 0 && acmInput.GetLength() == 0 && acmOutput.GetLength() == 0;
    uint32_t made = 0;
    const bool more = compressedFormat != nullptr ? ReadCompressed(target, want, &made, deviceFormat)
                                                  : ReadPcm(target, want, &made, deviceFormat);
    target += made;
    got += made;
    want -= made;
    if (CurrentDone()) {
      FinishCurrent(got / b, deviceFormat);
      // A record that gives nothing at all (shorter than a frame) ends this pass: a source that hands
      // out such records for ever would otherwise hold the mixer here.
      if (made == 0 && fresh) break;
      continue;
    }
    if (!more) break;
  }
  if (index < 0) {
    // Commits only the bytes written, which may be fewer than were reserved. delivered does not
    // change here: carried frames count once a later Fetch hands them out for a device buffer.
    carry.Flush(got);
    *count = carry.GetLength() / b;
    return nullptr;
  }
  const uint32_t frames = got / b;
  *count = frames;
  // Raised only after the loop, because FinishCurrent adds the gathered frames to delivered
  // itself; raising it earlier would count them twice in endPosition.
  delivered += frames;
  if (frames == 0) return nullptr;
  contributed[index] = offset + frames;
  return start;
}
