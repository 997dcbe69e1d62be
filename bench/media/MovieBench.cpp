// The movie reader beside libavcodec in the same run, one thread each: DecodeNextFrame over a
// 640 x 480 lossless movie (written by the movie writer, a key frame every 30, difference frames
// between, 44100 Hz stereo sound after every frame) beside FFV1 decoding the same frames, and over a
// lossy movie of key frames beside intra-only mpeg2video at the same bits per frame. Counters:
// ours_ns and peer_ns per frame, ratio = peer / ours (above 1: we are faster), fps of both, bytes per
// frame of both, and reader_share = the part of our time outside the image and sound decoders (the
// queue, the reorder, the indexes, the sound hand-over), sound_share = the sound decoder's part.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <memory>
#include <vector>

#include "base/MemoryFile.h"
#include "bench/BenchSupport.h"
#include "graphics/ImageBuffer.h"
#include "base/Processor.h"
#include "media/EntropyEncodeContext.h"
#include "media/KELCodec.h"
#include "media/LittleEndian.h"
#include "media/PWBFile.h"
#include "media/ZAFAnimation.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kWidth = 640, kHeight = 480;
// The division is exact, 44100 / 30 = 1470, so the 30 sound blocks hold 44100 samples per channel,
// just as long as the 30 frames. A rate that 30 does not divide would make sound and picture drift
// apart.
constexpr uint32_t kFrames = 30, kRate = 44100, kSamplesPerFrame = kRate / 30;

// A scene of a soft background that drifts, three boxes moving across it and a little noise.
ImageBuffer* MakeFrame(uint32_t n) {
  ImageBuffer* image = CreateImageBuffer(1, kWidth, kHeight, 32, 0);
  uint32_t noise = 12345 + n;
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = image->pPixels + intptr_t(image->nStride) * y;
    for (int32_t x = 0; x < kWidth; ++x) {
      // The generator relies on unsigned wraparound. Its seed depends on n, so the noise differs
      // from frame to frame and a difference frame has changes to code even outside the boxes.
      noise = noise * 1664525u + 1013904223u;
      const uint32_t jitter = (noise >> 29) & 3;
      row[4 * x + 0] = uint8_t((x + n * 2) / 3 + jitter);
      // This channel runs past 255 near the bottom and the cast wraps it: at y = 479, x = 639 the
      // sum is (958 + 159) / 3 = 372, stored as 116 plus the jitter. The other two stay in range,
      // at most 235 and 114.
      row[4 * x + 1] = uint8_t((y * 2 + x / 4) / 3 + jitter);
      row[4 * x + 2] = uint8_t(96 + ((x ^ y) & 15) + jitter);
      row[4 * x + 3] = 0;
    }
  }
  for (uint32_t box = 0; box < 3; ++box) {
    // The modulus keeps left at 519 or less, so a box of 120 ends by column 639 and the writes
    // below need no clipping. Box 2 starts at 380 and moves 10 a frame: it reaches 510 in frame 13
    // and jumps to 0 in frame 14. The lowest box covers rows 300 to 389.
    const int32_t left = int32_t((40 + box * 170 + n * (4 + box * 3)) % (kWidth - 120));
    const int32_t top = int32_t(60 + box * 120);
    for (int32_t y = top; y < top + 90; ++y)
      for (int32_t x = left; x < left + 120; ++x) {
        uint8_t* p = image->pPixels + intptr_t(image->nStride) * y + 4 * x;
        p[0] = uint8_t(200 - box * 60);
        p[1] = uint8_t(40 + box * 70 + (x - left) / 8);
        p[2] = uint8_t(230 - (y - top));
      }
  }
  return image;
}

// The images are made on the first call and kept until the process ends. Our two movies and the
// peer's encoder all read this one set, which is what makes the comparison one of equal pixels, so
// callers must not change or release them.
const std::vector<ImageBuffer*>& Frames() {
  static const std::vector<ImageBuffer*> frames = [] {
    std::vector<ImageBuffer*> out;
    for (uint32_t n = 0; n < kFrames; ++n) out.push_back(MakeFrame(n));
    return out;
  }();
  return frames;
}

// A record is an 8-byte id, the body length as 8 little-endian bytes, then the body. The length
// leaves out those 16 bytes: a body of 100 adds 116. The id must have 8 readable characters, hence
// the padding blanks in names such as "Stream  ".
void AppendRecord(Bytes& out, const char* id, const Bytes& body) {
  out.insert(out.end(), id, id + 8);
  uint8_t length[8];
  StoreLE64(length, body.size());
  out.insert(out.end(), length, length + 8);
  out.insert(out.end(), body.begin(), body.end());
}

// The records directly inside a body.
std::vector<std::pair<std::string, Bytes>> ReadRecords(const uint8_t* at, size_t size) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (size_t p = 0; p + 16 <= size;) {
    const uint64_t length = LoadLE64(at + p + 8);
    // The loop condition guarantees size - p is at least 16, so the subtraction cannot wrap, and
    // comparing this way round avoids overflow in p + 16 + length for a huge length. A record that
    // is cut short ends the walk, and the ones before it are still returned.
    if (length > size - p - 16) break;
    out.emplace_back(std::string(reinterpret_cast<const char*>(at + p), 8), Bytes(at + p + 16, at + p + 16 + length));
    p += 16 + size_t(length);
  }
  return out;
}

Bytes BytesOf(EMemoryFile& file) { return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength()); }

// Stereo sound coded with the audio codec's lossless transform, one block a frame.
std::vector<Bytes> SoundBlocks(ZAFSoundInfoHeader* info) {
  *info = ZAFSoundInfoHeader{};
  info->version = 0x00020300u;
  info->transformation = kel::kLossless;
  info->architecture = -4;
  info->channelCount = 2;
  info->frequency = kRate;
  // Counted per channel: 30 * 1470 = 44100, while the interleaved buffer below holds twice as many
  // values.
  info->totalSamples = kFrames * kSamplesPerFrame;
  info->lappedDegree = 1;
  info->bitsPerSample = 16;
  std::vector<int16_t> pcm(size_t(info->totalSamples) * 2);
  uint32_t r = 7;
  for (size_t i = 0; i < pcm.size(); ++i) {
    r = r * 1103515245u + 12345u;
    // A sawtooth of 200 samples, the same in both channels because of i / 2, with separate noise
    // on each value. It spans -6000 to 5940, and the noise adds -128 to 127, so the sum fits 16
    // bits.
    pcm[i] = int16_t((int32_t(i / 2 % 200) - 100) * 60 + int32_t(r >> 24) - 128);
  }
  std::vector<Bytes> blocks;
  KELEncoder encoder;
  // Failure gives an empty list, here and when a block fails to encode. LosslessMovie then adds no
  // sound blocks to the stream.
  if (encoder.Initialize(info) != 0) return blocks;
  ZAFTUEncodeContext context(0x10000);
  for (uint32_t b = 0; b < kFrames; ++b) {
    EMemoryFile sink;
    sink.Create(0);
    // One context serves all blocks while each block gets its own sink. The sink dies at the end
    // of the pass, so the context is detached from it below before that happens.
    context.AttachOutputFile(&sink);
    ZAFSoundBlockHeader header{};
    header.version = 1;
    // Blocks 0, 8, 16 and 24 are key blocks.
    header.flags = b % 8 == 0 ? ZAFSoundBlockHeader::kKeyBlock : 0;
    header.sampleCount = kSamplesPerFrame;
    if (encoder.EncodeSound(&context, &header, pcm.data() + size_t(b) * kSamplesPerFrame * 2) != 0) return {};
    context.AttachOutputFile(nullptr);
    // The header goes in front of the code but is serialised after EncodeSound, which gets its
    // address, so that anything the call sets in it is stored as well.
    Bytes block(ZAFSoundBlockHeader::kSize);
    header.Encode(block.data());
    const Bytes code = BytesOf(sink);
    block.insert(block.end(), code.begin(), code.end());
    blocks.push_back(block);
  }
  return blocks;
}

// The lossless movie: frames by the movie writer, a sound block laid after each.
const Bytes& LosslessMovie() {
  static const Bytes movie = [] {
    EMemoryFile out;
    out.Create(0);
    ZAFAnimationWriter writer;
    ZAFImageInfoHeader info{};
    info.version = ZAFImageInfoHeader::kAdaptiveVersion;
    info.transformation = ZAFImageInfoHeader::kLosslessTransform;
    info.architecture = ZAFImageInfoHeader::kArithmeticCode;
    info.formatType = 1;
    info.width = kWidth;
    info.height = kHeight;
    info.bitsPerPixel = 32;
    info.blockDegree = 3;
    writer.Open(&out, ZAFAnimationWriter::kKindAnimation);
    writer.WriteHeader(30, 0, 1);
    writer.WriteImageInfo(info);
    writer.EndHeader();
    writer.BeginStream();
    for (ImageBuffer* f : Frames()) writer.WriteFrame(f, 0);
    writer.EndStream(kFrames * 1000 / 30);
    writer.Close();
    const Bytes written = BytesOf(out);
    // The writer's output is taken apart so that sound can be laid between the frames. The code
    // below counts on the first record being the header and the second the stream.
    const auto top = ReadRecords(written.data() + PWBFile::kHeaderSize, written.size() - PWBFile::kHeaderSize);
    ZAFSoundInfoHeader sound;
    const std::vector<Bytes> blocks = SoundBlocks(&sound);
    Bytes stream;
    size_t n = 0;
    for (const auto& [id, body] : ReadRecords(top[1].second.data(), top[1].second.size())) {
      AppendRecord(stream, id.c_str(), body);
      // The n-th sound block follows the n-th record of the stream, until the blocks run out.
      if (n < blocks.size()) AppendRecord(stream, "SoundStm", blocks[n++]);
    }
    Bytes header = top[0].second, soundInfo(ZAFSoundInfoHeader::kSize);
    sound.Encode(soundInfo.data());
    AppendRecord(header, "SoundInf", soundInfo);
    // The container header is copied as written, but both outer records are built anew: each has
    // grown, and AppendRecord stores the new lengths.
    Bytes file(written.begin(), written.begin() + PWBFile::kHeaderSize);
    AppendRecord(file, "Header  ", header);
    AppendRecord(file, "Stream  ", stream);
    return file;
  }();
  return movie;
}

// The lossy movie: every frame a key frame of the raster encoder's preset 3.
const Bytes& LossyMovie() {
  static const Bytes movie = [] {
    ZAFTUEncodeParameters parameters;
    ZAFImageInfoHeader info{};
    info.formatType = 1;
    info.width = kWidth;
    info.height = kHeight;
    info.bitsPerPixel = 32;
    // The preset is applied before Initialize because it receives the info as well as the
    // parameters. The same info is later stored in the movie's header, so encoder and reader work
    // from the same settings.
    ZAFTUEncoder::ApplyPreset(3, &parameters, &info);
    ZAFTUEncoder encoder;
    encoder.Initialize(info);
    encoder.SetParameters(parameters);
    Bytes stream;
    for (ImageBuffer* f : Frames()) {
      EMemoryFile sink;
      sink.Create(0);
      {
        // The inner scope ends the context before the sink is read and before the sink itself goes
        // away.
        ZAFTUEncodeContext context(0x10000);
        context.AttachOutputFile(&sink);
        encoder.EncodeImage(f, &context, 0);
      }
      AppendRecord(stream, "ImageFrm", BytesOf(sink));
    }
    ZAFFileHeader fileHeader{ZAFFileHeader::kVersion, ZAFFileHeader::kImageInfo, 1, kFrames, kFrames * 1000 / 30};
    Bytes fileHeaderBytes(ZAFFileHeader::kSize), infoBytes(ZAFImageInfoHeader::kSize);
    fileHeader.Encode(fileHeaderBytes.data());
    info.Encode(infoBytes.data());
    Bytes header;
    // Only the file and image headers are stored, with no sound info and no sound blocks in the
    // stream: this movie is silent.
    AppendRecord(header, "FileHdr ", fileHeaderBytes);
    AppendRecord(header, "ImageInf", infoBytes);
    PWBFileHeader container;
    PWBFile::MakeFileHeader(&container, PWBFile::kTypeMedia, "Moving Varni Image");
    Bytes file(PWBFile::kHeaderSize);
    PWBFile::EncodeHeader(container, file.data());
    AppendRecord(file, "Header  ", header);
    AppendRecord(file, "Stream  ", stream);
    return file;
  }();
  return movie;
}

// Counts the bodies of image records only. Sound and the 16-byte record heads are left out, so the
// figure compares with the peer's bare packets. It also sets the bit rate of the lossy peer.
uint64_t StreamBytes(const Bytes& movie) {
  const auto top = ReadRecords(movie.data() + PWBFile::kHeaderSize, movie.size() - PWBFile::kHeaderSize);
  uint64_t bytes = 0;
  for (const auto& [id, body] : ReadRecords(top[1].second.data(), top[1].second.size()))
    if (id == "ImageFrm" || id == "DiffeFrm") bytes += body.size();
  return bytes;
}

// Decoders that keep the time spent inside them.
class TimedImageDecoder : public ZAFTUDecoder {
 public:
  int32_t DecodeImage(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags) override {
    const double start = NowNanoseconds();
    const int32_t result = ZAFTUDecoder::DecodeImage(target, context, flags);
    *spent += NowNanoseconds() - start;
    return result;
  }
  // Points at a total inside the BenchReader that created the decoder. It must be set before the
  // first decode, and the reader's total must live as long as the decoder is used.
  double* spent = nullptr;
};

class TimedSoundDecoder : public KELDecoder {
 public:
  int32_t DecodeSound(ZAFTUDecodeContext* context, const ZAFSoundBlockHeader* header, void* output) override {
    const double start = NowNanoseconds();
    const int32_t result = KELDecoder::DecodeSound(context, header, output);
    *spent += NowNanoseconds() - start;
    return result;
  }
  double* spent = nullptr;
};

// The reader with its sound taken (and dropped) and its decoders timed.
class BenchReader : public ZAFAnimation {
 public:
  ZAFTUDecoder* CreateImageDecoder() override {
    auto* d = new TimedImageDecoder;
    d->spent = &imageNs;
    return d;
  }
  KELDecoder* CreateSoundDecoder() override {
    auto* d = new TimedSoundDecoder;
    d->spent = &soundNs;
    return d;
  }
  // Answers 1 whatever the arguments and opens no device, so no audio output takes part in the
  // timing.
  uint8_t OpenSoundOutput(uint32_t, uint32_t, uint32_t) override { return 1; }
  // Nanoseconds summed over the life of one reader. RunMovie makes a new reader for each iteration
  // and adds these to its own sums, so they must start at zero.
  double imageNs = 0, soundNs = 0;
};

// Our whole movie: open (frame 0 decoded), sound started, every further frame.
void DecodeOurs(const Bytes& movie, BenchReader& reader) {
  EMemoryFile file;
  file.Open(const_cast<uint8_t*>(movie.data()), uint32_t(movie.size()));
  if (reader.Open(&file, 0, 0) != 0) return;
  reader.StartSound();
  for (uint32_t n = 1; n < kFrames; ++n) reader.DecodeNextFrame(0);
  // Reading a pixel of the last frame keeps the result in use. It has to come before Close, while
  // the reader still has its current image.
  benchmark::DoNotOptimize(reader.GetCurrentImage()->pPixels[0]);
  reader.Close();
}

// The packets in coding order plus what a decoder needs to open them. An empty packet list is how
// EncodePeer reports that the encoder is absent or did not open.
struct PeerMovie {
  std::vector<Bytes> packets;
  Bytes extradata;
  AVCodecID codec;
};

void FillFrame(AVFrame* frame, const ImageBuffer* image) {
  // On a little-endian machine this format lies in memory as blue, green, red, unused, the same as
  // our image buffers, so rows are copied unconverted. They go one at a time because the two
  // strides may differ.
  if (frame->format == AV_PIX_FMT_0RGB32) {
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(frame->data[0] + intptr_t(frame->linesize[0]) * y, image->pPixels + intptr_t(image->nStride) * y,
                  size_t(kWidth) * 4);
    return;
  }
  // BT.601 studio range, chroma averaged over 2 x 2.
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t* p = image->pPixels + intptr_t(image->nStride) * y + 4 * x;
      // White gives (220 * 255 + 128) / 256 + 16 = 235 and black gives 16, so the result stays
      // within a byte.
      frame->data[0][intptr_t(frame->linesize[0]) * y + x] = uint8_t((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) / 256 + 16);
    }
  for (int32_t y = 0; y < kHeight / 2; ++y)
    for (int32_t x = 0; x < kWidth / 2; ++x) {
      int32_t r = 0, g = 0, b = 0;
      for (int32_t k = 0; k < 4; ++k) {
        // k walks the 2 x 2 square: k / 2 picks the row and k % 2 the column, so k = 2 is the
        // lower left pixel.
        const uint8_t* p = image->pPixels + intptr_t(image->nStride) * (2 * y + k / 2) + 4 * (2 * x + k % 2);
        b += p[0];
        g += p[1];
        r += p[2];
      }
      r /= 4, g /= 4, b /= 4;
      // The weighted sum can be negative, so it is kept in signed integers and 128 is added before
      // the cast. Pure blue gives 28688 / 256 + 128 = 240, pure yellow -111 + 128 = 17.
      frame->data[1][intptr_t(frame->linesize[1]) * y + x] = uint8_t((-38 * r - 74 * g + 112 * b + 128) / 256 + 128);
      frame->data[2][intptr_t(frame->linesize[2]) * y + x] = uint8_t((112 * r - 94 * g - 18 * b + 128) / 256 + 128);
    }
}

PeerMovie EncodePeer(AVCodecID id, int64_t bitRate) {
  PeerMovie out{{}, {}, id};
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) return out;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kWidth;
  c->height = kHeight;
  c->time_base = AVRational{1, 30};
  c->framerate = AVRational{30, 1};
  c->thread_count = 1;
  if (id == AV_CODEC_ID_FFV1) {
    c->pix_fmt = AV_PIX_FMT_0RGB32;
  } else {
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = bitRate;
    // The tolerance is one frame's share of a second's bits. With a group size of 1 every frame is
    // coded on its own, and without B-frames packets come out in frame order.
    c->bit_rate_tolerance = int(bitRate / 30);
    c->gop_size = 1;
    c->max_b_frames = 0;
  }
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return out;
  }
  // Copied after the open, which is when an encoder fills it, and before the context that owns it
  // is freed.
  if (c->extradata != nullptr) out.extradata.assign(c->extradata, c->extradata + c->extradata_size);
  AVFrame* frame = av_frame_alloc();
  frame->format = c->pix_fmt;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  // Takes packets until the encoder has none ready. It ends both when the encoder wants more input
  // and when it is fully flushed.
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      out.packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  int64_t pts = 0;
  for (ImageBuffer* image : Frames()) {
    // The encoder may still hold a reference to the buffer sent last time. This call then gives
    // the frame a buffer of its own, so that filling it cannot alter a picture still being coded.
    av_frame_make_writable(frame);
    FillFrame(frame, image);
    frame->pts = pts++;
    avcodec_send_frame(c, frame);
    drain();
  }
  // A null frame starts the flush. Packets the encoder held back come out in the drain that
  // follows; without it the count could fall short of kFrames and RunMovie would refuse the peer.
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  return out;
}

// Opening and freeing the codec count in the peer's time, as opening and closing the reader do in
// ours.
void DecodePeer(const PeerMovie& movie) {
  const AVCodec* codec = avcodec_find_decoder(movie.codec);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  if (!movie.extradata.empty()) {
    // The context takes ownership and frees this block with libavutil's allocator, so it must come
    // from there. The zeroed padding is required because decoders may read past the end of the
    // data.
    c->extradata = static_cast<uint8_t*>(av_mallocz(movie.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, movie.extradata.data(), movie.extradata.size());
    c->extradata_size = int(movie.extradata.size());
  }
  c->width = kWidth;
  c->height = kHeight;
  avcodec_open2(c, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (const Bytes& bytes : movie.packets) {
    av_new_packet(packet, int(bytes.size()));
    std::memcpy(packet->data, bytes.data(), bytes.size());
    avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    // Emptying the decoder after each packet leaves it ready to accept the next one.
    while (avcodec_receive_frame(c, frame) == 0) {
      benchmark::DoNotOptimize(frame->data[0][0]);
      av_frame_unref(frame);
    }
  }
  avcodec_send_packet(c, nullptr);
  while (avcodec_receive_frame(c, frame) == 0) av_frame_unref(frame);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
}

uint64_t PeerBytes(const PeerMovie& movie) {
  uint64_t bytes = 0;
  for (const Bytes& p : movie.packets) bytes += p.size();
  return bytes;
}

void RunMovie(benchmark::State& state, const Bytes& ours, const PeerMovie& peer) {
  // One packet per frame is expected. This also catches a peer that has no packets at all because
  // its encoder is missing.
  if (peer.packets.size() != kFrames) {
    state.SkipWithError("the peer did not code every frame");
    return;
  }
  // The kernels of the processor this runs on.
  DetectProcessorType(0);
  PairTimer timer;
  double image = 0, sound = 0;
  for (auto _ : state) {
    // The reader is constructed and destroyed outside the timed call. Ours and the peer alternate
    // within an iteration, so a change in machine speed affects both about equally.
    BenchReader reader;
    timer.ours += PairTimer::Time([&] { DecodeOurs(ours, reader); });
    timer.peer += PairTimer::Time([&] { DecodePeer(peer); });
    image += reader.imageNs;
    sound += reader.soundNs;
  }
  timer.Report(state, kFrames);
  const double frames = double(state.iterations()) * kFrames;
  state.counters["ours_fps"] = timer.ours > 0 ? frames * 1e9 / timer.ours : 0;
  state.counters["peer_fps"] = timer.peer > 0 ? frames * 1e9 / timer.peer : 0;
  state.counters["ours_bytes_per_frame"] = double(StreamBytes(ours)) / kFrames;
  state.counters["peer_bytes_per_frame"] = double(PeerBytes(peer)) / kFrames;
  // What is left after both decoders: with 100 ms in all, 70 in images and 20 in sound, the share
  // is 0.1. It includes opening and closing the movie.
  state.counters["reader_share"] = timer.ours > 0 ? (timer.ours - image - sound) / timer.ours : 0;
  state.counters["sound_share"] = timer.ours > 0 ? sound / timer.ours : 0;
}

void BM_LosslessMovieBesideFFV1(benchmark::State& state) {
  // RunMovie detects the processor too, but both encodes happen before it is entered. The peer and
  // the movie are static, so repeated calls by the benchmark library do not code them again.
  DetectProcessorType(0);
  static const PeerMovie peer = EncodePeer(AV_CODEC_ID_FFV1, 0);
  RunMovie(state, LosslessMovie(), peer);
}
BENCHMARK(BM_LosslessMovieBesideFFV1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer's rate is our bits per frame times 30 frames a second: a stream of 900000 bytes is
// 7200000 bits, 240000 a frame, and so 7200000 bits a second.
void BM_LossyMovieBesideMpeg2(benchmark::State& state) {
  DetectProcessorType(0);
  // The same bits per frame as ours, every frame a key frame on both sides.
  static const PeerMovie peer = EncodePeer(AV_CODEC_ID_MPEG2VIDEO, int64_t(StreamBytes(LossyMovie()) * 8 / kFrames * 30));
  RunMovie(state, LossyMovie(), peer);
}
BENCHMARK(BM_LossyMovieBesideMpeg2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
