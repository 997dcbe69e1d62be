#include "media/ZAFAnimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "KELTestSupport.h"
#include "ZAFModelSupport.h"

namespace {

// A movie of 2 x 2 key frames whose first symbol is the frame number, a sound block of 100 samples
// (a key block every fourth) after every frame, and the key-frame interval 10 in its header.
Bytes KeyFrameMovie(uint32_t frames) {
  ModelCase m;
  m.info = LosslessInfo(2, 2, 24, -1, 1, 1);
  Bytes stream;
  for (uint32_t n = 0; n < frames; ++n) {
    ModelFrame f;
    f.word = 0x01000000;
    f.ops = {0xC0};
    f.symbols = Bytes(12, 0);
    f.symbols[0] = uint8_t(n + 1);
    Bytes sound(8, 0);
    ZAFSoundBlockHeader block{1, uint8_t(n % 4 == 0 ? 1 : 0), {0, 0}, 100};
    block.Encode(sound.data());
    stream = Join({stream, Record("ImageFrm", CodeModelFrame(m, f)), Record("SoundStm", sound)});
  }
  const Bytes header = Join({Record("FileHdr ", FileHeaderBytes(ZAFFileHeader::kVersion, frames, 1000, 10)),
                             Record("ImageInf", InfoBytes(m.info))});
  return ZAFBytes(header, stream);
}

uint8_t Blue(const ImageBufferView* image) { return image->pPixels[0]; }

// A lossless 24 x 17 movie written by the movie writer: a fixed background, a small square that
// moves one pixel a frame and the frame number in the first pixel, so that all but the forced key
// frames (every interval) are difference frames.
struct WrittenMovie {
  std::vector<ImageBuffer*> frames;
  Bytes bytes;
  ~WrittenMovie() {
    for (ImageBuffer* f : frames) ReleaseImageBuffer(f);
  }
};

void WriteMovie(WrittenMovie& movie, uint32_t count, uint32_t interval, uint32_t totalTime) {
  for (uint32_t k = 0; k < count; ++k) {
    ImageBuffer* image = CreateImageBuffer(1, 24, 17, 32, 0);
    ASSERT_NE(image, nullptr);
    for (int32_t y = 0; y < 17; ++y)
      for (int32_t x = 0; x < 24 * 4; ++x) image->pPixels[intptr_t(image->nStride) * y + x] = uint8_t(x * 5 + y * 11);
    for (int32_t y = 3; y < 8; ++y)
      std::memset(image->pPixels + intptr_t(image->nStride) * y + 4 * (k % 18), 0xE0, 16);
    image->pPixels[0] = uint8_t(k);
    movie.frames.push_back(image);
  }
  EMemoryFile out;
  out.Create(0);
  ZAFAnimationWriter writer;
  ASSERT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindAnimation), 0);
  ZAFImageInfoHeader info{};
  info.version = ZAFImageInfoHeader::kAdaptiveVersion;
  info.transformation = ZAFImageInfoHeader::kLosslessTransform;
  info.architecture = ZAFImageInfoHeader::kArithmeticCode;
  info.formatType = 1;
  info.width = 24;
  info.height = 17;
  info.bitsPerPixel = 32;
  info.blockDegree = 3;
  ASSERT_EQ(writer.WriteHeader(interval, 0, 1), 0);
  ASSERT_EQ(writer.WriteImageInfo(info), 0);
  ASSERT_EQ(writer.EndHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), 0);
  for (ImageBuffer* f : movie.frames) ASSERT_EQ(writer.WriteFrame(f, 0), 0);
  ASSERT_EQ(writer.EndStream(totalTime), 0);
  writer.Close();
  movie.bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

bool ShowsFrame(const ZAFAnimation& movie, const WrittenMovie& written, uint32_t k) {
  const ImageBufferView* a = movie.GetCurrentImage();
  const ImageBuffer* b = written.frames[k];
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 24; ++x)
      if (std::memcmp(a->pPixels + intptr_t(a->nStride) * y + 4 * x, b->pPixels + intptr_t(b->nStride) * y + 4 * x, 3) != 0)
        return false;
  return true;
}

TEST(ZAFAnimation, FramesInOrderWithTheirIndexes) {
  ByteFile in(KeyFrameMovie(40));
  ZAFAnimation movie;
  ASSERT_EQ(movie.Open(&in.file, 0, 0), 0);
  EXPECT_EQ(movie.GetQueueLimit(), 30u);
  EXPECT_LE(movie.GetQueueLength(), 30u);
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 0);
  EXPECT_EQ(Blue(movie.GetCurrentImage()), 1);
  for (int32_t n = 1; n < 40; ++n) {
    movie.DecodeNextFrame(0);
    EXPECT_EQ(movie.GetCurrentFrameIndex(), n);
    EXPECT_EQ(Blue(movie.GetCurrentImage()), n + 1);
  }
  // Skipping two frames shows the third; past the end the frame stays the last.
  movie.DecodeNextFrame(0);
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 39);
  // Key frames of the groups of ten, as read: each entry is made when the frame before it has been
  // read, with the samples read by then (the sound block after that frame comes next). Key sound
  // blocks at every 400 samples.
  const EPtrArray& keys = movie.GetKeyFrameIndex();
  ASSERT_EQ(keys.GetSize(), 5u);  // 0 and the frames 10, 20, 30, 40 starting groups
  for (uint32_t i = 0; i < keys.GetSize(); ++i) {
    const auto* e = static_cast<const ZAFIndexEntry*>(keys.GetAt(i));
    EXPECT_EQ(e->key, i * 10);
    EXPECT_EQ(e->value, i == 0 ? 0 : i * 1000 - 100);
  }
  const EPtrArray& sound = movie.GetSoundIndex();
  ASSERT_EQ(sound.GetSize(), 10u);
  EXPECT_EQ(static_cast<const ZAFIndexEntry*>(sound.GetAt(3))->key, 1200u);
  EXPECT_EQ(static_cast<const ZAFIndexEntry*>(sound.GetAt(3))->value, 13u);  // read after frame 12
  EXPECT_EQ(movie.FrameToTime(20), 500u);
  EXPECT_EQ(movie.TimeToFrame(250), 10u);
  EXPECT_TRUE(movie.IsKeyFrame(30));
  EXPECT_FALSE(movie.IsKeyFrame(31));
}

TEST(ZAFAnimation, QueueLimitsAndSkips) {
  ByteFile in(KeyFrameMovie(40));
  ZAFAnimation movie;
  ASSERT_EQ(movie.Open(&in.file, -8, 0), 0);
  EXPECT_EQ(movie.GetQueueLimit(), 8u);
  EXPECT_LE(movie.GetQueueLength(), 8u);
  movie.DecodeNextFrame(2);
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 3);
  EXPECT_EQ(Blue(movie.GetCurrentImage()), 4);
  EXPECT_EQ(movie.SeekToBegin(), 0);
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 0);
  EXPECT_EQ(Blue(movie.GetCurrentImage()), 1);
  const EErrorCode result = movie.Open(nullptr, 0, 0);
  ASSERT_GT(result, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(result), "ファイルヘッダを開けませんでした。");
}

TEST(ZAFAnimation, SeeksShowTheFrameAsked) {
  struct Case {
    uint32_t interval;
    std::vector<uint32_t> seeks;  // in order; each must then be shown
  } cases[] = {
      {10, {3, 7}},          // forward inside a group
      {10, {3, 25}},         // to key frame 20, then on to 25
      {10, {25, 4, 20, 19}}, // backward, onto a key frame, just before one
      {10, {0, 39, 39, 10}}, // the last frame, and again
      {0, {5, 33, 2, 0}},    // one key group: forward decodes on, backward starts over
      {1, {12, 11}},
  };
  for (const Case& c : cases) {
    WrittenMovie written;
    WriteMovie(written, 40, c.interval, 4000);
    ByteFile in(written.bytes);
    ZAFAnimation movie;
    ASSERT_EQ(movie.Open(&in.file, -12, 0), 0);
    for (const uint32_t to : c.seeks) {
      EXPECT_EQ(movie.SeekToFrame(to), 0);
      EXPECT_EQ(movie.GetCurrentFrameIndex(), int32_t(to)) << "interval " << c.interval << " to " << to;
      EXPECT_TRUE(ShowsFrame(movie, written, to)) << "interval " << c.interval << " to " << to;
    }
    // Skipping over key frame 10 decodes it and the difference frames after it.
    EXPECT_EQ(movie.SeekToFrame(8), 0);
    movie.DecodeNextFrame(4);
    EXPECT_EQ(movie.GetCurrentFrameIndex(), 13);
    EXPECT_TRUE(ShowsFrame(movie, written, 13)) << "interval " << c.interval;
  }
  ZAFAnimation closed;
  EXPECT_EQ(closed.SeekToFrame(3), 1);
}

// The movie's bytes with the bodies of some frame records cut to a few bytes.
Bytes WithCutFrames(const Bytes& movie, std::vector<uint32_t> cut) {
  auto records = [](const uint8_t* at, size_t size) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (size_t p = 0; p + 16 <= size;) {
      const uint64_t length = LoadLE64(at + p + 8);
      out.emplace_back(std::string(reinterpret_cast<const char*>(at + p), 8), Bytes(at + p + 16, at + p + 16 + length));
      p += 16 + size_t(length);
    }
    return out;
  };
  const auto top = records(movie.data() + PWBFile::kHeaderSize, movie.size() - PWBFile::kHeaderSize);
  Bytes stream;
  uint32_t n = 0;
  for (auto [id, body] : records(top[1].second.data(), top[1].second.size())) {
    if (std::find(cut.begin(), cut.end(), n) != cut.end()) body.resize(3);
    stream = Join({stream, Record(id.c_str(), body)});
    ++n;
  }
  return Join({Bytes(movie.begin(), movie.begin() + PWBFile::kHeaderSize), Record("Header  ", top[0].second),
               Record("Stream  ", stream)});
}

TEST(ZAFAnimation, BadFrameKeepsTheLastPicture) {
  WrittenMovie written;
  WriteMovie(written, 40, 10, 4000);
  ByteFile in(WithCutFrames(written.bytes, {5, 20, 33}));  // a difference frame, a key frame, another
  ZAFAnimation movie;
  ASSERT_EQ(movie.Open(&in.file, 0, 0), 0);
  uint32_t lastGood = 0;
  for (uint32_t n = 1; n < 40; ++n) {
    movie.DecodeNextFrame(0);
    ASSERT_EQ(movie.GetCurrentFrameIndex(), int32_t(n));
    const bool bad = n == 5 || n == 20 || n == 33;
    // The frames after a bad one in its key group are decoded from the picture kept: not checked.
    const bool afterBad = (n > 5 && n < 10) || (n > 20 && n < 30) || n > 33;
    if (bad) {
      EXPECT_TRUE(ShowsFrame(movie, written, lastGood)) << n;
    } else if (!afterBad) {
      EXPECT_TRUE(ShowsFrame(movie, written, n)) << n;
    }
    if (!bad) lastGood = n;
  }
}

TEST(ZAFAnimation, SkippableFramesReachTheLastQueuedKeyFrame) {
  WrittenMovie written;
  WriteMovie(written, 40, 10, 4000);  // 100 ms a frame
  ByteFile in(written.bytes);
  ZAFAnimation movie;
  ASSERT_EQ(movie.Open(&in.file, 0, 0), 0);  // frames 1 to 30 queued
  struct Case {
    uint32_t time, count;
  } cases[] = {
      {0, 0}, {500, 0},     // behind, no key frame within reach
      {1000, 9},            // key frame 10 is the tenth queued
      {1500, 9}, {2500, 19},
      {100000, 29},         // reach ends at the queue's end, key frame 30
  };
  for (const Case& c : cases) EXPECT_EQ(movie.CountSkippableFrames(c.time), c.count) << c.time;
  movie.DecodeNextFrame(movie.CountSkippableFrames(2500));
  EXPECT_EQ(movie.GetCurrentFrameIndex(), 20);
  EXPECT_TRUE(ShowsFrame(movie, written, 20));
  EXPECT_EQ(movie.CountSkippableFrames(1500), 0u);  // already past
}

TEST(ZAFAnimation, DecodingThreadKeepsItsQueueAndSeeks) {
  struct Case {
    int32_t queue;
    uint32_t interval;
    std::vector<uint32_t> seeks;
  } cases[] = {
      {12, 10, {3, 7, 25, 4, 20, 19}},  // inside a group, to a later group, backward, onto a key frame
      {12, 0, {5, 20, 2}},              // one key group: forward decodes on, backward starts over
      {1, 10, {15, 0, 12}},             // a queue of one record
      {-8, 10, {3, 25, 4}},             // no thread, for comparison
  };
  for (const Case& c : cases) {
    WrittenMovie written;
    WriteMovie(written, 40, c.interval, 4000);
    ByteFile in(written.bytes);
    ZAFAnimation movie;
    ASSERT_EQ(movie.Open(&in.file, c.queue, 0), 0) << c.queue;
    EXPECT_EQ(movie.HasThread(), c.queue > 0);
    const uint32_t limit = uint32_t(c.queue < 0 ? -c.queue : c.queue);
    EXPECT_EQ(movie.GetQueueLimit(), limit);
    EXPECT_LE(movie.GetQueueLength(), limit);
    EXPECT_TRUE(ShowsFrame(movie, written, 0));
    for (const uint32_t to : c.seeks) {
      EXPECT_EQ(movie.SeekToFrame(to), 0) << "queue " << c.queue << " to " << to;
      EXPECT_EQ(movie.GetCurrentFrameIndex(), int32_t(to)) << "queue " << c.queue << " to " << to;
      EXPECT_TRUE(ShowsFrame(movie, written, to)) << "queue " << c.queue << " to " << to;
      EXPECT_LE(movie.GetQueueLength(), limit);
    }
    // On to the last frame, every one in order, and once more past it: the frame stays the last.
    for (int32_t n = movie.GetCurrentFrameIndex() + 1; n < 40; ++n) {
      movie.DecodeNextFrame(0);
      ASSERT_EQ(movie.GetCurrentFrameIndex(), n) << "queue " << c.queue;
      ASSERT_TRUE(ShowsFrame(movie, written, uint32_t(n))) << "queue " << c.queue;
    }
    movie.DecodeNextFrame(0);
    EXPECT_EQ(movie.GetCurrentFrameIndex(), 39);
    EXPECT_TRUE(ShowsFrame(movie, written, 39));
    // The thread has read the whole stream and ended: seeks fail and change nothing.
    if (c.queue > 0) {
      EXPECT_TRUE(movie.HasThreadEnded());
      EXPECT_EQ(movie.SeekToFrame(5), 1);
      EXPECT_EQ(movie.SeekToBegin(), 1);
    } else {
      EXPECT_EQ(movie.SeekToFrame(5), 0);
      EXPECT_TRUE(ShowsFrame(movie, written, 5));
    }
    movie.Close();
  }
}

// A 60-frame movie at 10 fps of 2 x 2 key frames (interval 10), each followed by a block of 1000
// samples of losslessly coded 8000 Hz mono sound (a frame lasts 800), a key block every fourth.
struct SoundMovie {
  std::vector<int16_t> pcm;
  Bytes bytes;
};

SoundMovie MakeSoundMovie(bool withSound, uint32_t badBlock = ~0u) {
  SoundMovie out;
  const uint32_t frames = 60, samples = 1000;
  ZAFSoundInfoHeader info = KELInfo(kel::kLossless, -4, 1, 16, 0, frames * samples);
  info.frequency = 8000;
  out.pcm = KELTestSignal(1, frames * samples, 1);
  const std::vector<KELBlock> blocks =
      KELEncodeBlocks(info, nullptr, out.pcm, std::vector<uint32_t>(frames, samples), 4);
  ModelCase m;
  m.info = LosslessInfo(2, 2, 24, -1, 1, 1);
  Bytes stream;
  for (uint32_t n = 0; n < frames; ++n) {
    ModelFrame f;
    f.word = 0x01000000;
    f.ops = {0xC0};
    f.symbols = Bytes(12, 0);
    f.symbols[0] = uint8_t(n + 1);
    Bytes sound(8, 0);
    // A bad block claims more samples than a buffer may hold.
    ZAFSoundBlockHeader block{1, uint8_t(blocks[n].key ? 1 : 0), {0, 0}, n == badBlock ? 0x7FFFFFFFu : samples};
    block.Encode(sound.data());
    sound.insert(sound.end(), blocks[n].code.begin(), blocks[n].code.end());
    stream = Join({stream, Record("ImageFrm", CodeModelFrame(m, f)), Record("SoundStm", sound)});
  }
  Bytes soundInfo(ZAFSoundInfoHeader::kSize);
  info.Encode(soundInfo.data());
  const Bytes header = Join({Record("FileHdr ", FileHeaderBytes(ZAFFileHeader::kVersion, frames, 6000, 10)),
                             Record("ImageInf", InfoBytes(m.info)), withSound ? Record("SoundInf", soundInfo) : Bytes{}});
  out.bytes = ZAFBytes(header, stream);
  return out;
}

// Takes the sound and keeps every sample pushed.
class SoundCapture : public ZAFAnimation {
 public:
  uint8_t OpenSoundOutput(uint32_t channels, uint32_t frequency, uint32_t bits) override {
    ++opened;
    return channels == 1 && frequency == 8000 && bits == 16 ? 1 : 0;
  }
  void PushSound(void* buffer, uint32_t bytes) override {
    const auto* s = static_cast<const int16_t*>(buffer);
    heard.insert(heard.end(), s, s + bytes / 2);
    FreeSoundBuffer(buffer);
  }
  int32_t opened = 0;
  std::vector<int16_t> heard;
};

TEST(ZAFAnimation, SoundStartsAtTheCurrentFramesTime) {
  const SoundMovie movie = MakeSoundMovie(true);
  struct Case {
    int32_t queue;
    uint32_t from;
  } cases[] = {{-6, 0}, {-6, 50}, {-6, 23}, {6, 0}, {6, 50}, {6, 23}};
  for (const auto [queue, from] : cases) {
    ByteFile in(movie.bytes);
    SoundCapture reader;
    ASSERT_EQ(reader.Open(&in.file, queue, 0), 0);
    EXPECT_TRUE(reader.IsSoundOpen());
    ASSERT_EQ(reader.SeekToFrame(from), 0);
    reader.StartSound();
    EXPECT_TRUE(reader.IsSoundRunning());
    while (reader.GetCurrentFrameIndex() < 59) reader.DecodeNextFrame(0);
    reader.DecodeNextFrame(0);
    // From the sample at the frame's time (frame x 800) to the end, each once, in order: frame 23
    // starts inside a block, which is cut there.
    const std::vector<int16_t> expected(movie.pcm.begin() + from * 800, movie.pcm.end());
    ASSERT_EQ(reader.heard.size(), expected.size()) << from;
    EXPECT_TRUE(reader.heard == expected) << from;
    // A seek out of the key group stops the sound (an ended thread then fails the seek).
    EXPECT_EQ(reader.SeekToFrame(5), queue > 0 ? 1 : 0);
    EXPECT_FALSE(reader.IsSoundRunning());
  }
  // A block claiming 2^31 samples is dropped; the sound around it plays (key block 32 starts over).
  const SoundMovie bad = MakeSoundMovie(true, 30);
  ByteFile badIn(bad.bytes);
  SoundCapture badReader;
  ASSERT_EQ(badReader.Open(&badIn.file, 0, 0), 0);
  badReader.StartSound();
  while (badReader.GetCurrentFrameIndex() < 59) badReader.DecodeNextFrame(0);
  ASSERT_EQ(badReader.heard.size(), 59000u);
  EXPECT_TRUE(std::equal(bad.pcm.begin(), bad.pcm.begin() + 30000, badReader.heard.begin()));
  EXPECT_TRUE(std::equal(bad.pcm.begin() + 32000, bad.pcm.end(), badReader.heard.begin() + 31000));
  // Without a sound information record the output is never opened and nothing starts.
  const SoundMovie silent = MakeSoundMovie(false);
  ByteFile in(silent.bytes);
  SoundCapture reader;
  ASSERT_EQ(reader.Open(&in.file, 0, 0), 0);
  reader.StartSound();
  EXPECT_EQ(reader.opened, 0);
  EXPECT_FALSE(reader.IsSoundRunning());
  EXPECT_TRUE(reader.heard.empty());
}

}  // namespace
