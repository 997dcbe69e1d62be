// The audio codec beside libvorbis (quality 0.4, about 128 kbps) and libopus (128 kbps), one thread
// each, on the same 60 s of music-like stereo sound at 44.1 kHz (tones, a little noise, transients).
// Decode and encode times are per second of audio; ratio = peer / ours (above 1: we are faster).
// Also reported: the longest single 1 s block decode and a loop rewind (a seek to the rewind point),
// both of which run on the mixing thread under the mixer's lock.
#include <opus/opus.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../BenchSupport.h"
#include "base/MemoryFile.h"
#include "graphics/Library.h"
#include "media/KELCodec.h"
#include "media/sound/KELDynamicPlayer.h"

namespace {

// A frame is one sample for each channel: 2,646,000 frames, or 5,292,000 interleaved values.
constexpr uint32_t kRate = 44100, kSeconds = 60, kFrames = kRate * kSeconds;

const std::vector<int16_t>& Music() {
  static std::vector<int16_t> pcm = [] {
    std::vector<int16_t> out(size_t(kFrames) * 2);
    uint32_t r = 7;
    const double notes[6] = {220, 277.18, 329.63, 440, 554.37, 659.26};
    for (uint32_t t = 0; t < kFrames; ++t) {
      const double time = double(t) / kRate;
      // A beat lasts a quarter of a second. The envelope starts at 1 on each beat and falls
      // towards exp(-8), about 0.0003, which makes the transients.
      const int beat = int(time * 4);
      const double env = std::exp(-8.0 * (time * 4 - beat));
      r = r * 1664525u + 1013904223u;
      // r >> 16 is 0 to 65535, so the noise lies from -1 to just below 1. It is drawn once per
      // frame, outside the channel loop, so both channels get the same noise.
      const double noise = double(int32_t(r >> 16) - 32768) / 32768.0;
      for (int c = 0; c < 2; ++c) {
        double v = 0;
        // Three notes per channel, with the right channel one step further along the table. At
        // beat 0 the left plays entries 0, 2, 4 (220, 329.63 and 554.37 Hz) and the right 1, 3, 5.
        for (int k = 0; k < 3; ++k) v += 3000 * std::sin(2 * M_PI * notes[(beat + 2 * k + c) % 6] * time);
        v += 6000 * env * noise * (beat % 2 == 0 ? 1 : 0.2);
        // The tones reach at most 9000 and the noise 6000, so v stays within 15000 and the clamp
        // is only a guard for changed amplitudes.
        out[2 * size_t(t) + c] = int16_t(std::clamp(v, -32768.0, 32767.0));
      }
    }
    return out;
  }();
  return pcm;
}

// Collects what an encoder writes and can't be read back or positioned. EncodeKel uses a new one
// per block, so that each block's bytes come out separately.
class Sink : public UVOFileObject {
 public:
  UVOFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* b, uint32_t n) override {
    data.insert(data.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    return n;
  }
  uint32_t GetLength() override { return uint32_t(data.size()); }
  uint32_t Seek(int32_t, int32_t) override { return 0; }
  uint32_t GetPointer() override { return 0; }
  std::vector<uint8_t> data;
};

// The blocks hold coded bytes without their headers. Whoever reads them must rebuild the flags by
// the same b % 3 rule, so a change of key block spacing has to be made in EncodeKel, DecodeKel and
// the writer in KelRewind together.
struct KelStream {
  ZAFSoundInfoHeader info{};
  std::vector<std::vector<uint8_t>> blocks;  // 1 s each, a key block every third
};

KelStream EncodeKel(int32_t preset, int32_t architecture, double* nanoseconds) {
  KelStream s;
  s.info.channelCount = 2;
  s.info.frequency = kRate;
  s.info.bitsPerSample = 16;
  s.info.totalSamples = kFrames;
  KELEncoderParameters parameters;
  parameters.LoadPreset(preset, &s.info);
  // Set after LoadPreset, which is also handed the info, so that the architecture of the benchmark
  // case is the one Initialize sees.
  s.info.architecture = architecture;
  KELEncoder encoder;
  encoder.Initialize(&s.info);
  encoder.SetParameters(parameters);
  // One context serves all blocks; only its output file changes.
  ZAFTUEncodeContext context(0x10000);
  const double start = NowNanoseconds();
  for (uint32_t b = 0; b < kSeconds; ++b) {
    Sink sink;
    context.AttachOutputFile(&sink);
    ZAFSoundBlockHeader header{};
    header.flags = b % 3 == 0 ? ZAFSoundBlockHeader::kKeyBlock : 0;
    header.sampleCount = kRate;
    // Block b starts at value b * 44100 * 2, so block 2 starts at 176400. The 60 blocks cover the
    // sound exactly, with no short one at the end.
    encoder.EncodeSound(&context, &header, Music().data() + size_t(b) * kRate * 2);
    // The sink dies at the end of this pass, so the context must let go of it first.
    context.AttachOutputFile(nullptr);
    s.blocks.push_back(std::move(sink.data));
  }
  if (nanoseconds != nullptr) *nanoseconds = NowNanoseconds() - start;
  return s;
}

// Decodes every block; the longest single block in *longest.
double DecodeKel(const KelStream& s, std::vector<int16_t>& out, double* longest) {
  // Needs room in out for kFrames * 2 values. The blocks are decoded in order by one decoder, and
  // its set-up lies before the clock starts.
  KELDecoder decoder;
  decoder.Initialize(&s.info);
  ZAFTUDecodeContext context(0x10000);
  const double start = NowNanoseconds();
  for (uint32_t b = 0; b < s.blocks.size(); ++b) {
    const double t0 = NowNanoseconds();
    EMemoryFile file;
    file.Open(s.blocks[b].data(), uint32_t(s.blocks[b].size()));
    context.AttachInputFile(&file);
    ZAFSoundBlockHeader header{};
    header.flags = b % 3 == 0 ? ZAFSoundBlockHeader::kKeyBlock : 0;
    header.sampleCount = kRate;
    decoder.DecodeSound(&context, &header, out.data() + size_t(b) * kRate * 2);
    context.AttachInputFile(nullptr);
    // The maximum builds on the value passed in, so it spans several calls and the caller must
    // start it at 0.
    if (longest != nullptr) *longest = std::max(*longest, NowNanoseconds() - t0);
  }
  return NowNanoseconds() - start;
}

struct VorbisStream {
  std::vector<std::vector<uint8_t>> packets;  // the three headers first
};

VorbisStream EncodeVorbis(double* nanoseconds) {
  VorbisStream v;
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 2, kRate, 0.4f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  const double start = NowNanoseconds();
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_packet h[3];
  vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
  // The packets point into memory owned by the library, so their bytes are copied.
  for (auto& p : h) v.packets.emplace_back(p.packet, p.packet + p.bytes);
  const std::vector<int16_t>& pcm = Music();
  // Takes out all blocks that are ready. Each goes through analysis and the bitrate manager, which
  // then hands over finished packets; their memory is reused, so they are copied at once.
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) v.packets.emplace_back(op.packet, op.packet + op.bytes);
    }
  };
  // Feeds 4096 frames at a time: 645 full chunks and a last one of 4080.
  for (uint32_t at = 0; at < kFrames; at += 4096) {
    const uint32_t n = std::min(4096u, kFrames - at);
    float** buffer = vorbis_analysis_buffer(&vd, int(n));
    for (uint32_t i = 0; i < n; ++i) {
      // The library wants a separate float buffer for each channel, in the range -1 to 1.
      buffer[0][i] = pcm[2 * size_t(at + i)] / 32768.f;
      buffer[1][i] = pcm[2 * size_t(at + i) + 1] / 32768.f;
    }
    vorbis_analysis_wrote(&vd, int(n));
    drain();
  }
  // A count of 0 marks the end of the sound. Without it and the drain after it, the last blocks
  // would stay in the encoder.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  if (nanoseconds != nullptr) *nanoseconds = NowNanoseconds() - start;
  // The info goes last, since the analysis state was built on it.
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return v;
}

double DecodeVorbis(const VorbisStream& v, std::vector<int16_t>& out) {
  const double start = NowNanoseconds();
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  ogg_int64_t number = 0;
  // Rebuilds the packet fields that a container would supply. The first packet must carry the
  // beginning-of-stream mark, or the library refuses it as a header. The cast is for the C struct,
  // whose pointer is not const.
  auto packet = [&](size_t i) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(v.packets[i].data());
    op.bytes = long(v.packets[i].size());
    op.b_o_s = i == 0;
    op.packetno = number++;
    return op;
  };
  // The headers must go in first and in order, because the synthesis state below is set up from
  // what they leave in vi.
  for (size_t i = 0; i < 3; ++i) {
    ogg_packet op = packet(i);
    vorbis_synthesis_headerin(&vi, &vc, &op);
  }
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_synthesis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  size_t at = 0;
  for (size_t i = 3; i < v.packets.size(); ++i) {
    ogg_packet op = packet(i);
    if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
    float** pcm;
    int n;
    // The first audio packet gives no samples, as the output comes from overlapping neighbouring
    // blocks. Later ones may give a varying number.
    while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
      // Needs room for a whole left and right pair; samples beyond the end of out are dropped.
      for (int k = 0; k < n && at + 1 < out.size(); ++k) {
        // Decoded sound can overshoot the range -1 to 1, so it is clamped: 1.02 * 32767 rounds to
        // 33422 and becomes 32767.
        out[at++] = int16_t(std::clamp(std::lrint(pcm[0][k] * 32767.f), -32768L, 32767L));
        out[at++] = int16_t(std::clamp(std::lrint(pcm[1][k] * 32767.f), -32768L, 32767L));
      }
      // Tells the library that the samples are used up. Without it, pcmout would return the same
      // ones and the loop would not end.
      vorbis_synthesis_read(&vd, n);
    }
  }
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return NowNanoseconds() - start;
}

// Opus runs at 48 kHz: the same samples are coded as 48 kHz frames of 20 ms, and its times are
// scaled to a second of 44.1 kHz audio (per sample, the same work).
constexpr int kOpusFrame = 960;

std::vector<std::vector<uint8_t>> EncodeOpus(double* nanoseconds) {
  int error;
  OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(e, OPUS_SET_BITRATE(128000));
  std::vector<std::vector<uint8_t>> packets;
  const double start = NowNanoseconds();
  uint8_t buffer[4000];
  // Only whole frames are coded: 2756 of them, which leaves the last 240 samples of each channel
  // out.
  for (uint32_t at = 0; at + kOpusFrame <= kFrames; at += kOpusFrame) {
    const int n = opus_encode(e, Music().data() + size_t(at) * 2, kOpusFrame, buffer, sizeof buffer);
    // A negative result is an error code; it is stored as an empty packet rather than forming a
    // backward range.
    packets.emplace_back(buffer, buffer + std::max(n, 0));
  }
  if (nanoseconds != nullptr) *nanoseconds = NowNanoseconds() - start;
  opus_encoder_destroy(e);
  return packets;
}

double DecodeOpus(const std::vector<std::vector<uint8_t>>& packets, std::vector<int16_t>& out) {
  int error;
  const double start = NowNanoseconds();
  OpusDecoder* d = opus_decoder_create(48000, 2, &error);
  size_t at = 0;
  for (const auto& p : packets) {
    opus_decode(d, p.data(), opus_int32(p.size()), out.data() + at, kOpusFrame, 0);
    // Moves on by a full frame whatever the decoder returned, so later packets keep their place.
    // The 2756 packets end at value 5,291,520, inside the caller's buffer.
    at += kOpusFrame * 2;
  }
  opus_decoder_destroy(d);
  return NowNanoseconds() - start;
}

// Signal to noise ratio in dB, with a as the reference; b must be at least as long. A value of
// 1000 decoded as 990 gives 10 * log10(1000000 / 100) = 40. Equal sounds give 200 in place of a
// division by zero.
double Snr(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double s = 0, n = 0;
  for (size_t i = 0; i < a.size(); ++i) s += double(a[i]) * a[i], n += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return n == 0 ? 200 : 10 * std::log10(s / n);
}

void KelDecode(benchmark::State& state, int32_t preset, int32_t architecture, bool opusPeer) {
  InitializeKernelLibrary();
  const KelStream kel = EncodeKel(preset, architecture, nullptr);
  const VorbisStream vorbis = EncodeVorbis(nullptr);
  const auto opus = EncodeOpus(nullptr);
  std::vector<int16_t> out(size_t(kFrames) * 2 + 4096);
  PairTimer timer;
  double longest = 0;
  for (auto _ : state) {
    timer.ours += DecodeKel(kel, out, &longest);
    // At 48 kHz the same 2,646,000 samples last 55.125 s. The factor 48000 / 44100 brings the time
    // up to that of 60 s, the length that both sides are reported against.
    timer.peer += opusPeer ? DecodeOpus(opus, out) * 48000.0 / kRate : DecodeVorbis(vorbis, out);
  }
  timer.Report(state, kSeconds);
  size_t bytes = 0;
  for (const auto& b : kel.blocks) bytes += b.size();
  // Counts the coded blocks without headers: 960,000 bytes would be 960000 * 8 / 1000 / 60 = 128
  // kbps.
  state.counters["kbps"] = double(bytes) * 8 / 1000 / kSeconds;
  state.counters["longest_block_ms"] = longest / 1e6;
  // After the loop out holds the peer's sound, so ours is decoded again before the comparison. The
  // slack at the end of out is then cut off.
  DecodeKel(kel, out, nullptr);
  out.resize(size_t(kFrames) * 2);
  state.counters["snr_db"] = Snr(Music(), out);
}

// The times come from the encoders' own clocks, so the set-up they do before starting them is left
// out. The coded streams are thrown away.
void KelEncode(benchmark::State& state, int32_t preset, int32_t architecture, bool opusPeer) {
  InitializeKernelLibrary();
  PairTimer timer;
  for (auto _ : state) {
    double ours = 0, peer = 0;
    EncodeKel(preset, architecture, &ours);
    if (opusPeer) {
      EncodeOpus(&peer);
      peer *= 48000.0 / kRate;
    } else {
      EncodeVorbis(&peer);
    }
    timer.ours += ours;
    timer.peer += peer;
  }
  timer.Report(state, kSeconds);
}

// A seek to the rewind point of a looping stream read to its end: the decode from the key block
// before it. The peer is a plain 1 s block decode of the same stream.
void KelRewind(benchmark::State& state) {
  InitializeKernelLibrary();
  const KelStream kel = EncodeKel(4, -1, nullptr);
  EMemoryFile file;
  file.Create(0);
  // Deriving from the writer gives access to its file_, through which blocks that are already
  // coded can be stored as they are.
  class Writer : public ZAFAnimationWriter {
   public:
    // Writes one stream chunk with a sound block chunk per second inside it, each an 8-byte header
    // followed by the coded bytes. Every DescendFile needs its AscendFile, the inner one before
    // the outer.
    void Stream(const KelStream& s) {
      file_.DescendFile(zaf_id::kStream);
      for (size_t b = 0; b < s.blocks.size(); ++b) {
        ZAFSoundBlockHeader h{};
        h.flags = b % 3 == 0 ? ZAFSoundBlockHeader::kKeyBlock : 0;
        h.sampleCount = kRate;
        uint8_t bytes[8];
        h.Encode(bytes);
        file_.DescendFile(zaf_id::kSoundBlock);
        file_.Write(bytes, 8);
        file_.Write(s.blocks[b].data(), uint32_t(s.blocks[b].size()));
        file_.AscendFile();
      }
      file_.AscendFile();
    }
  } writer;
  writer.Open(&file, ZAFAnimationWriter::kKindSound);
  writer.WriteHeader(0, 3, 0);
  writer.WriteSoundInfo(kel.info);
  writer.EndHeader();
  writer.Stream(kel);
  writer.Close();
  // The writer leaves the file at its end, and the player reads the same file from the start.
  file.Seek(0, 0);
  KELDynamicPlayer player;
  player.Open(&file, -1);
  uint32_t bytes, skip;
  // Reads all 60 blocks, so that the first seek starts from the end of the stream as a loop would.
  for (uint32_t b = 0; b < kSeconds; ++b) player.FreeBlock(player.GetNextBlock(&bytes));
  PairTimer timer;
  double longest = 0;
  for (auto _ : state) {
    const double t0 = NowNanoseconds();
    // Frame 110250 is 2.5 s in, the middle of block 2. Its key block is block 0 and the next one
    // is block 3, so the target lies in the last block of a key group, the furthest from its key.
    uint8_t* block = player.Seek(kRate * 2 + 22050, &bytes, &skip);
    // The clock stops before the block is freed.
    const double t = NowNanoseconds() - t0;
    timer.ours += t;
    longest = std::max(longest, t);
    player.FreeBlock(block);
    timer.peer += PairTimer::Time([&] { player.FreeBlock(player.GetNextBlock(&bytes)); });
  }
  timer.Report(state);
  state.counters["longest_rewind_ms"] = longest / 1e6;
}

}  // namespace

// The arguments are the preset, the architecture and whether Opus is the peer. In the names, -1 is
// called bytes and -16 arith. The iteration counts are fixed because a single pass already handles
// 60 s of sound on both sides.
BENCHMARK_CAPTURE(KelDecode, preset1_bytes_vs_vorbis, 1, -1, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(KelDecode, preset4_bytes_vs_vorbis, 4, -1, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(KelDecode, preset8_bytes_vs_vorbis, 8, -1, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(KelDecode, preset1_arith_vs_vorbis, 1, -16, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(KelDecode, preset4_arith_vs_vorbis, 4, -16, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(KelDecode, preset8_arith_vs_vorbis, 8, -16, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(KelDecode, preset4_bytes_vs_opus, 4, -1, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(KelDecode, preset4_arith_vs_opus, 4, -16, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(KelEncode, preset1_bytes_vs_vorbis, 1, -1, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(KelEncode, preset4_bytes_vs_vorbis, 4, -1, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(KelEncode, preset8_arith_vs_vorbis, 8, -16, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(KelEncode, preset4_bytes_vs_opus, 4, -1, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KelRewind)->Unit(benchmark::kMillisecond)->Iterations(10);
