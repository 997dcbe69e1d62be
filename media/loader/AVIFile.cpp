// The video frames of an AVI file (or any container the video library opens), decoded by FFmpeg:
// the first video stream, in the shape the packed-DIB interface gives them: frames of palettised
// codecs as 8-bit images with their palette, uncompressed frames at their stored depth (16, 24 or 32
// bits), all others as 24-bit colour. The stream's length counts its frames; the total time is that
// of the whole stream whatever frame limit applies. The video libraries (and the many libraries they
// bring) are loaded on the first use, so that a program that reads no video starts without them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/loader/CodecFormats.h"
#include "media/loader/GdiPlusBridge.h"
#include "media/loader/OYRMediaLoader.h"
#include "platform/Module.h"

namespace {

// The entry points of the video libraries, looked up once.
#define HALVET_VIDEO_FUNCTIONS(X)                                                                          \
  X(avutil, av_log_set_callback) X(avutil, av_log_default_callback) X(avutil, av_rescale_q)                \
  X(avutil, av_frame_alloc) X(avutil, av_frame_free) X(avcodec, av_packet_alloc) X(avcodec, av_packet_free) \
  X(avcodec, av_packet_unref) X(avcodec, avcodec_find_decoder) X(avcodec, avcodec_alloc_context3)          \
  X(avcodec, avcodec_free_context) X(avcodec, avcodec_parameters_to_context) X(avcodec, avcodec_open2)    \
  X(avcodec, avcodec_send_packet) X(avcodec, avcodec_receive_frame) X(avformat, avformat_open_input)      \
  X(avformat, avformat_find_stream_info) X(avformat, avformat_close_input) X(avformat, av_read_frame)      \
  X(swscale, sws_getCachedContext) X(swscale, sws_scale) X(swscale, sws_freeContext)

struct VideoLibrary {
#define HALVET_VIDEO_POINTER(library, name) decltype(&::name) name = nullptr;
  HALVET_VIDEO_FUNCTIONS(HALVET_VIDEO_POINTER)
#undef HALVET_VIDEO_POINTER
  bool loaded = false;
  bool tried = false;
};

VideoLibrary video;

#define HALVET_SONAME(name, major) "lib" #name ".so." HALVET_STRINGIFY(major)
#define HALVET_STRINGIFY(x) HALVET_STRINGIFY2(x)
#define HALVET_STRINGIFY2(x) #x

// Loads the libraries and their entry points on the first call: true when all are there.
bool LoadVideoLibrary() {
  if (video.tried) return video.loaded;
  video.tried = true;
  platform::ModuleHandle avutil = platform::LoadSystemLibrary(HALVET_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR));
  platform::ModuleHandle avcodec = platform::LoadSystemLibrary(HALVET_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR));
  platform::ModuleHandle avformat = platform::LoadSystemLibrary(HALVET_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR));
  platform::ModuleHandle swscale = platform::LoadSystemLibrary(HALVET_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR));
  if (avutil == nullptr || avcodec == nullptr || avformat == nullptr || swscale == nullptr) return false;
  bool all = true;
#define HALVET_VIDEO_LOOKUP(library, name)                                                   \
  video.name = reinterpret_cast<decltype(&::name)>(platform::GetProcAddress(library, #name)); \
  all = all && video.name != nullptr;
  HALVET_VIDEO_FUNCTIONS(HALVET_VIDEO_LOOKUP)
#undef HALVET_VIDEO_LOOKUP
  video.loaded = all;
  if (all && GetMediaLoaderStartCount() > 0) RouteVideoLibraryMessages(true);
  return all;
}

// Video-library messages up to warnings go to the debugger output.
void RouteVideoMessage(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  const size_t n = std::strlen(text);
  if (n != 0 && text[n - 1] == '\n') text[n - 1] = 0;
  ReportCodecWarning("ffmpeg", text);
}

// Everything the load opens, closed in one place.
struct VideoSource {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  int stream = -1;
  bool draining = false;

  ~VideoSource() {
    video.sws_freeContext(scaler);
    video.av_frame_free(&frame);
    video.av_packet_free(&packet);
    video.avcodec_free_context(&codec);
    video.avformat_close_input(&format);
  }

  // The next decoded frame into frame: true, or false at the end or on an error.
  bool Next() {
    for (;;) {
      const int got = video.avcodec_receive_frame(codec, frame);
      if (got == 0) return true;
      if (got != AVERROR(EAGAIN) || draining) return false;
      for (;;) {
        if (video.av_read_frame(format, packet) < 0) {
          draining = true;
          video.avcodec_send_packet(codec, nullptr);
          break;
        }
        if (packet->stream_index != stream) {
          video.av_packet_unref(packet);
          continue;
        }
        const int sent = video.avcodec_send_packet(codec, packet);
        video.av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
        break;
      }
    }
  }
};

// The depth a decoded frame is kept at: 8 with a palette, its own for uncompressed formats, else 24.
int32_t FrameBits(AVPixelFormat format, bool raw) {
  if (format == AV_PIX_FMT_PAL8) return 8;
  if (!raw) return 24;
  switch (format) {
    case AV_PIX_FMT_RGB555LE: return 16;
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_BGRA: return 32;
    default: return 24;
  }
}

}  // namespace

void RouteVideoLibraryMessages(bool on) {
  if (!video.loaded) return;
  video.av_log_set_callback(on ? RouteVideoMessage : video.av_log_default_callback);
}

int32_t OYRMediaLoader::LoadAVIFile(const char* name, uint32_t format, int32_t bits, int32_t limit,
                                    uint32_t byteLimit) {
  InitializeMediaLoader(0);
  DeleteImage();
  if (!LoadVideoLibrary()) {
    CloseMediaLoader();
    return 1;
  }
  int32_t result = 1;
  VideoSource source;
  if (name != nullptr && video.avformat_open_input(&source.format, name, nullptr, nullptr) == 0 &&
      video.avformat_find_stream_info(source.format, nullptr) >= 0) {
    for (unsigned i = 0; i < source.format->nb_streams; ++i) {
      if (source.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        source.stream = int(i);
        break;
      }
    }
  }
  const AVCodec* decoder = nullptr;
  AVStream* stream = source.stream >= 0 ? source.format->streams[source.stream] : nullptr;
  if (stream != nullptr) decoder = video.avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder != nullptr) source.codec = video.avcodec_alloc_context3(decoder);
  if (source.codec != nullptr && video.avcodec_parameters_to_context(source.codec, stream->codecpar) >= 0 &&
      video.avcodec_open2(source.codec, decoder, nullptr) == 0) {
    source.packet = video.av_packet_alloc();
    source.frame = video.av_frame_alloc();
  }
  if (source.packet != nullptr && source.frame != nullptr) {
    // The stream's length in frames and its whole time in milliseconds.
    int64_t length = stream->nb_frames;
    if (length <= 0 && stream->duration > 0 && stream->avg_frame_rate.num > 0)
      length = video.av_rescale_q(stream->duration, stream->time_base, av_inv_q(stream->avg_frame_rate));
    int64_t time = 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
      time = video.av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    } else if (length > 0 && stream->avg_frame_rate.num > 0) {
      time = video.av_rescale_q(length, av_inv_q(stream->avg_frame_rate), AVRational{1, 1000});
    }
    totalTime_ = uint32_t(time < 0 ? 0 : time > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : time);
    int64_t wanted = length;
    if (limit > 0 && (wanted <= 0 || limit < wanted)) wanted = limit;
    const bool raw = stream->codecpar->codec_id == AV_CODEC_ID_RAWVIDEO;
    uint64_t remaining = byteLimit;
    result = 0;
    uint64_t bytes = 0;
    for (int64_t i = 0; wanted <= 0 || i < wanted; ++i) {
      if (!source.Next()) {
        // The end of a stream of unknown length ends the load; anything else is a missing frame.
        if (wanted > 0 || i == 0) result = 1;
        break;
      }
      const AVFrame* f = source.frame;
      const auto pixelFormat = AVPixelFormat(f->format);
      if (f->width < 1 || f->height < 1 || uint64_t(f->width) * uint64_t(f->height) > kMaxLoaderPixels) {
        result = 1;
        break;
      }
      const int32_t depth = FrameBits(pixelFormat, raw);
      const bool palette = depth == 8;
      ImageBuffer* image = CreateImageBuffer(palette ? IMAGE_FORMAT_COLOR | IMAGE_FORMAT_PALETTED : IMAGE_FORMAT_COLOR,
                                             f->width, f->height, depth, 0);
      const uint64_t rowBytes = DIBRowBytes(f->width, depth);
      bytes += rowBytes * uint32_t(f->height);
      if (image == nullptr || bytes > kMaxFrameBytes || frames_.GetSize() >= kMaxSequence) {
        if (image != nullptr) ReleaseImageBuffer(image);
        result = 1;
        break;
      }
      FlipImageBuffer(image);
      const size_t copy = size_t(f->width) * size_t(depth / 8);
      const bool direct = palette || (depth == 24 && pixelFormat == AV_PIX_FMT_BGR24) ||
                          (depth == 16 && pixelFormat == AV_PIX_FMT_RGB555LE) ||
                          (depth == 32 && (pixelFormat == AV_PIX_FMT_BGR0 || pixelFormat == AV_PIX_FMT_BGRA));
      if (direct) {
        for (int32_t y = 0; y < f->height; ++y)
          std::memcpy(image->pRows[y], f->data[0] + int64_t(y) * f->linesize[0], copy);
        if (palette && f->data[1] != nullptr) {
          for (int32_t k = 0; k < 256 && k < image->nPaletteCount; ++k) {
            uint32_t entry;
            std::memcpy(&entry, f->data[1] + 4 * k, 4);
            image->pPalette[k] = entry & 0xFFFFFF;
          }
        }
      } else {
        source.scaler = video.sws_getCachedContext(source.scaler, f->width, f->height, pixelFormat, f->width, f->height,
                                             AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        if (source.scaler == nullptr) {
          ReleaseImageBuffer(image);
          result = 1;
          break;
        }
        uint8_t* rows[4] = {image->pRows[0], nullptr, nullptr, nullptr};
        int strides[4] = {image->nStride, 0, 0, 0};
        video.sws_scale(source.scaler, f->data, f->linesize, 0, f->height, rows, strides);
      }
      AppendFrame(image);
      AppendSequenceEntry(uint32_t(i));
      if (byteLimit != 0) {
        const uint64_t frameBytes = rowBytes * uint32_t(f->height);
        if (frameBytes >= remaining) break;
        remaining -= frameBytes;
      }
    }
  }
  CloseMediaLoader();
  if (result != 0) return result;
  if (frames_.GetSize() != 0) OYRImage::AttachImage(GetFrameImage(GetSequenceFrame(0)));
  return ConvertFrames(format, bits);
}
