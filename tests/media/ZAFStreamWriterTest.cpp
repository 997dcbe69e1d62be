/*
 * Checks the writing side of the ZAF code by reading back what it wrote. Still images go through
 * OYRImage, animations through OYRAnimation, and movies straight through ZAFAnimationWriter, all
 * into memory files that the loaders or a record walk with ZAFFile then open. WriteMovie drives
 * the writer from a MovieSpec in the order it needs: open, headers, end of header, begin of
 * stream, sound and frames, end of stream. ReadStream and LoadedPsnr turn the result into record
 * kinds and picture quality. Subclassed writers and encoders force failures from inside, and
 * LimitedFile forces them from the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "KELTestSupport.h"
#include "ZAFLossyEncodeSupport.h"
#include "base/MemoryFile.h"
#include "media/OYRAnimation.h"
#include "media/OYRImage.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUEncoder.h"

namespace {

// Accepts writes up to a limit of bytes in all.
class LimitedFile : public EMemoryFile {
 public:
  explicit LimitedFile(uint32_t limit) : limit_(limit) { Create(0); }
  uint32_t Write(const void* buffer, uint32_t count) override {
    // The limit applies to the file position, not to a running total, so going back to rewrite
    // earlier bytes still works. A write that crosses the limit is cut, not refused: with limit
    // 40, position 36 and count 16, four bytes are stored and 4 is returned, and the caller has to
    // notice the short count. The test for a position at or past the limit comes first because the
    // unsigned subtraction would wrap.
    uint32_t n = GetPointer() >= limit_ ? 0 : std::min(count, limit_ - GetPointer());
    return n == 0 ? 0 : EMemoryFile::Write(buffer, n);
  }

 private:
  uint32_t limit_;
};

// Fills the rows with a sloping ramp plus noise of 0 to 3 taken from two high bits of a generator.
// The same seed gives the same bytes, and another seed changes only the noise. x counts bytes, not
// pixels, so the depth must be a whole number of bytes, and padding at the end of a row is left
// alone.
void FillPattern(ImageBuffer* image, uint32_t seed) {
  uint32_t state = seed * 747796405u + 1;
  const int32_t bytes = image->nBitsPerPixel / 8;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    uint8_t* row = image->pPixels + intptr_t(image->nStride) * y;
    for (int32_t x = 0; x < image->nWidth * bytes; ++x) {
      state = state * 1103515245u + 12345u;
      row[x] = uint8_t(x * 5 + y * 11 + ((state >> 29) & 3));
    }
  }
}

// Whether two images hold the same pixels in the bytes the depth of the first keeps.
bool SamePixels(const ImageBufferView* a, const ImageBufferView* b, int32_t bytes) {
  if (a->nWidth != b->nWidth || a->nHeight != b->nHeight) return false;
  // Each image steps by its own pixel size, so a 24-bit source can be compared with the 32-bit
  // image it loads as. With bytes at 3, the fourth byte of a 32-bit pixel is ignored.
  const int32_t ab = a->nBitsPerPixel / 8, bb = b->nBitsPerPixel / 8;
  for (int32_t y = 0; y < a->nHeight; ++y)
    for (int32_t x = 0; x < a->nWidth; ++x)
      if (std::memcmp(a->pPixels + intptr_t(a->nStride) * y + x * ab, b->pPixels + intptr_t(b->nStride) * y + x * bb,
                      size_t(bytes)) != 0)
        return false;
  return true;
}

// Six sources, three levels and two flag values make 36 round trips. The bytes column says how
// much of a pixel must survive: both the 24-bit and the plain 32-bit source compare three bytes,
// and only the alpha format asks for the fourth. Rows are compared without a flip because saving
// and loading through the holder keeps the row order, unlike frames handed directly to
// ZAFAnimationWriter.
TEST(SaveZAFImage, LoadsBackExactly) {
  struct Source {
    const char* name;
    uint32_t format;
    int32_t bits, bytes;
  } sources[] = {
      {"24-bit", 1, 24, 3}, {"32-bit", 1, 32, 3}, {"alpha", 0x4000001, 32, 4},
      {"grey", 2, 8, 1},    {"paletted", 0x1000001, 8, 1}, {"16-bit", 1, 16, 2},
  };
  for (const Source& s : sources)
    for (const int32_t level : {0, 1, 2})
      for (const uint32_t flags : {0u, 1u}) {
        OYRImage holder;
        ImageBuffer* image = holder.CreateImage(s.format, 21, 11, s.bits, 0);
        ASSERT_NE(image, nullptr);
        FillPattern(image, uint32_t(level * 7 + flags));
        // Clears the top bit of each little-endian 16-bit pixel, so the exact comparison does not
        // depend on that bit surviving the round trip.
        if (s.bits == 16)
          for (int32_t y = 0; y < 11; ++y)
            for (int32_t x = 0; x < 21; ++x) image->pPixels[intptr_t(image->nStride) * y + 2 * x + 1] &= 0x7F;
        // Every index gets a different value, so an entry that is shifted, dropped or swapped
        // fails the byte comparison of all 256 entries further down.
        if (image->pPalette != nullptr)
          for (int32_t i = 0; i < image->nPaletteCount; ++i) image->pPalette[i] = uint32_t(i) * 0x010203u;
        EMemoryFile out;
        out.Create(0);
        ASSERT_EQ(holder.SaveZAFImage(&out, level, flags, nullptr), 0) << s.name;
        EMemoryFile in;
        in.Open(out.GetBuffer(), out.GetLength());
        OYRImage loaded;
        ASSERT_EQ(loaded.LoadZAFImage(&in, nullptr, 0), 0) << s.name << " level " << level << " flags " << flags;
        EXPECT_TRUE(SamePixels(image, loaded.GetImage(), s.bytes)) << s.name << " level " << level << " flags " << flags;
        if ((s.format & IMAGE_FORMAT_PALETTED) != 0) {
          ASSERT_NE(loaded.GetImage()->pPalette, nullptr);
          EXPECT_EQ(std::memcmp(loaded.GetImage()->pPalette, image->pPalette, 256 * 4), 0) << s.name;
        }
      }
  // A holder without an image has nothing to save and reports 1.
  OYRImage empty;
  EMemoryFile out;
  out.Create(0);
  EXPECT_EQ(empty.SaveZAFImage(&out, 0, 0, nullptr), 1);
}

TEST(SaveZAFImage, ShortWritesFail) {
  OYRImage holder;
  ImageBuffer* image = holder.CreateImage(1, 40, 30, 24, 0);
  FillPattern(image, 5);
  EMemoryFile whole;
  whole.Create(0);
  ASSERT_EQ(holder.SaveZAFImage(&whole, 2, 0, nullptr), 0);
  // The first two limits stop the save early, the last two near its end. With length - 1 only a
  // single byte is lost, and the save must still report it.
  for (const uint32_t limit : {40u, 200u, whole.GetLength() - 300, whole.GetLength() - 1}) {
    LimitedFile out(limit);
    EXPECT_NE(holder.SaveZAFImage(&out, 2, 0, nullptr), 0) << limit;
  }
}

// A movie of frames that move a little: the writer picks key or difference frames by size, and every
// frame loads back exactly through the animation loader.
TEST(ZAFAnimationWriter, LosslessMovieLoadsBack) {
  for (const uint32_t interval : {0u, 3u}) {
    ImageBuffer* frames[6];
    for (int32_t k = 0; k < 6; ++k) {
      frames[k] = CreateImageBuffer(1, 24, 17, 32, 0);
      // One seed for all frames gives them an identical background. The square then covers rows 3
      // to 7 and 16 bytes, or four 32-bit pixels, starting at column 2 + k. From one frame to the
      // next it moves one pixel, so little changes and a difference frame should be the smaller
      // choice.
      FillPattern(frames[k], 9);
      // A small moving square over a fixed background; frame 4 is all new.
      for (int32_t y = 3; y < 8; ++y)
        std::memset(frames[k]->pPixels + intptr_t(frames[k]->nStride) * y + 4 * (2 + k), 0xE0, 16);
      // The refill covers whole rows, so frame 4 loses its square as well as its old noise.
      if (k == 4) FillPattern(frames[k], 77);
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
    // The calls have a fixed order: file header with the key interval first, then the image
    // information, then the end of the header, and only then the stream. Frames are checked
    // against the information written here.
    ASSERT_EQ(writer.WriteHeader(interval, 0, 1), 0);
    ASSERT_EQ(writer.WriteImageInfo(info), 0);
    ASSERT_EQ(writer.EndHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    // An image of another size is refused.
    ImageBuffer* wrong = CreateImageBuffer(1, 23, 17, 32, 0);
    // The refused image leaves no trace: after six good frames the count is 6, not 7.
    EXPECT_EQ(writer.WriteFrame(wrong, 0), 1);
    ReleaseImageBuffer(wrong);
    for (int32_t k = 0; k < 6; ++k) ASSERT_EQ(writer.WriteFrame(frames[k], 0x10), 0) << k;
    EXPECT_EQ(writer.GetFrameCount(), 6u);
    ASSERT_EQ(writer.EndStream(1200), 0);
    writer.Close();
    // The records: a key frame first, difference frames for the small moves.
    ZAFFile file;
    EMemoryFile in;
    in.Open(out.GetBuffer(), out.GetLength());
    ASSERT_EQ(file.Open(&in, 2), 0);
    EXPECT_EQ(file.fileHeader.frameCount, 6u);
    EXPECT_EQ(file.fileHeader.totalTime, 1200u);
    std::string kinds;
    while (file.DescendFile(nullptr) == 0) {
      // Any record that is not a key frame is written down as D, so this string shows where key
      // frames stand but does not tell other record types apart.
      kinds += IsRecordId(file.GetCurrentRecord(), zaf_id::kImageFrame) ? 'K' : 'D';
      file.AscendFile();
    }
    EXPECT_EQ(kinds.size(), 6u);
    EXPECT_EQ(kinds[0], 'K');
    EXPECT_EQ(kinds[1], 'D');
    // An interval of 3 forces key frames at 0 and 3. With interval 0 the choice for frame 3 is
    // left to the writer, as is frame 4 in both runs, so neither is checked.
    if (interval == 3) {
      EXPECT_EQ(kinds[3], 'K');
    }
    file.Close();
    EMemoryFile again;
    again.Open(out.GetBuffer(), out.GetLength());
    OYRAnimation animation;
    ASSERT_EQ(animation.LoadZAFImage(&again, nullptr, 0), 0);
    ASSERT_EQ(animation.GetFrameCount(), 6u);
    // The loader turns the coded rows upside down, as it does for still images.
    for (uint32_t k = 0; k < 6; ++k) {
      // Flips the source in place, which is fine only because each frame is compared once and then
      // released.
      FlipImageBuffer(frames[k]);
      EXPECT_TRUE(SamePixels(frames[k], animation.GetFrameImage(k), 3)) << k;
    }
    for (ImageBuffer* f : frames) ReleaseImageBuffer(f);
  }
}

TEST(ZAFAnimationWriter, DerivedParameterSets) {
  ZAFAnimationWriter writer;
  ZAFTUEncodeParameters p;
  // Set 0 is the preset itself, and sets 1 and 2 are derived from it. The expected values are
  // spelled out as float products in a set grouping because EXPECT_EQ compares floats exactly, and
  // another order of multiplication can round differently.
  ASSERT_EQ(ZAFTUEncoder::ApplyPreset(3, &p, nullptr), 0);
  writer.SetImageEncodeParameters(p);
  const ZAFTUEncodeParameters& d = writer.GetImageEncodeParameters(1);
  const ZAFTUEncodeParameters& b = writer.GetImageEncodeParameters(2);
  EXPECT_EQ(writer.GetImageEncodeParameters(0).yScale, 0.15f);
  EXPECT_EQ(d.yScale, 0.15f * 1.2f);
  EXPECT_EQ(d.cMiddle, 0.75f * (0.1f * 1.2f));
  EXPECT_EQ(d.yHigh, 0.5f * (0.15f * 1.2f));
  // Integer steps: (64 - 43) / 3 is 7, so set 1 gets 57. Set 2 starts from that 57, not from the
  // preset's 43: (57 + 64) / 2 is 60 after truncation.
  EXPECT_EQ(d.yLimit, 64 - (64 - 43) / 3);
  EXPECT_EQ(d.sizeCeiling, uint32_t(8000.0f * 1.2f * 0.65f));
  EXPECT_EQ(d.sizeFloor, uint32_t(6000.0f * 1.2f * 0.4f));
  EXPECT_EQ(b.yScale, 0.15f * 0.85f);
  EXPECT_EQ(b.yLimit, (57 + 64) / 2);
  EXPECT_EQ(b.sizeCeiling, uint32_t(8000.0f * 0.85f * 0.5f));
  // The product is about 1698.3, and the conversion drops the fraction, leaving 1698.
  EXPECT_EQ(b.sizeFloor, uint32_t(6000.0f * 0.85f * 0.333f));
  EXPECT_EQ(b.sceneThreshold, 320);
}

ZAFImageInfoHeader FrameInfo(int32_t width, int32_t height, uint32_t bits, uint32_t format, int32_t architecture) {
  ZAFImageInfoHeader info{};
  // Architecture -1 goes with the plain version, any other value with the adaptive one. The two
  // must be chosen together, which is why callers pass only the architecture.
  info.version = architecture == -1 ? ZAFImageInfoHeader::kPlainVersion : ZAFImageInfoHeader::kAdaptiveVersion;
  info.transformation = ZAFImageInfoHeader::kLosslessTransform;
  info.architecture = architecture;
  info.formatType = format;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = bits;
  info.blockDegree = 3;
  return info;
}

// Record ids of the stream, K for "ImageFrm", D for "DiffeFrm", P for "Palette ", V for "Preview ".
std::string StreamRecords(const EMemoryFile& out, ZAFFileHeader* header) {
  EMemoryFile in;
  in.Open(const_cast<EMemoryFile&>(out).GetBuffer(), const_cast<EMemoryFile&>(out).GetLength());
  ZAFFile file;
  // A file that does not open gives "?" and leaves the caller's header as it was, so callers clear
  // the header first. An unknown record also gives '?', which fails the string comparison in
  // either case.
  if (file.Open(&in, 2) != 0) return "?";
  *header = file.fileHeader;
  std::string kinds;
  // A nonzero result means that no further record could be entered. Each record entered has to be
  // left with AscendFile before the next one can be found; the body need not be read for that.
  while (file.DescendFile(nullptr) == 0) {
    const PWBRecordFrame* r = file.GetCurrentRecord();
    kinds += IsRecordId(r, zaf_id::kImageFrame)        ? 'K'
             : IsRecordId(r, zaf_id::kDifferenceFrame) ? 'D'
             : IsRecordId(r, zaf_id::kPalette)         ? 'P'
             : IsRecordId(r, zaf_id::kPreview)         ? 'V'
                                                       : '?';
    file.AscendFile();
  }
  return kinds;
}

TEST(ZAFAnimationWriter, PalettedFramesPreviewAndClose) {
  // Paletted frames are all key frames; the preview is coded with its own information; closing with
  // the stream open ends it, so the header still counts the frames.
  EMemoryFile out;
  out.Create(0);
  {
    ZAFAnimationWriter writer;
    ASSERT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindAnimation), 0);
    ASSERT_EQ(writer.WriteHeader(0, 0, 1), 0);
    ASSERT_EQ(writer.WritePreviewInfo(FrameInfo(4, 3, 24, 1, -1)), 0);
    ASSERT_EQ(writer.WriteImageInfo(FrameInfo(10, 6, 8, 0x1000001, -4)), 0);
    ASSERT_EQ(writer.EndHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    ImageBuffer* preview = CreateImageBuffer(1, 4, 3, 24, 0);
    FillPattern(preview, 1);
    EXPECT_EQ(writer.WritePreview(preview, 0), 0);
    ImageBuffer* frame = CreateImageBuffer(0x1000001, 10, 6, 8, 0);
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x10101u;
    for (int32_t k = 0; k < 3; ++k) {
      // All three frames have the same pixels, which is when a difference frame would be cheapest.
      // Getting K for each of them shows that paletted frames are key frames by rule and not
      // because of their size.
      FillPattern(frame, 3);
      ASSERT_EQ(writer.WritePalette(palette, 256), 0);
      ASSERT_EQ(writer.WriteFrame(frame, 0), 0) << k;
    }
    // A palette holds at most 256 entries. The refused call must not leave a record either, so the
    // expected string ends with the last frame's K.
    EXPECT_EQ(writer.WritePalette(palette, 257), 1);
    ReleaseImageBuffer(frame);
    ReleaseImageBuffer(preview);
    writer.Close();
  }
  ZAFFileHeader header{};
  EXPECT_EQ(StreamRecords(out, &header), "VPKPKPK");
  EXPECT_EQ(header.frameCount, 3u);
  // The test never passes this flag itself; the writer has to set it from the palettes it is
  // given.
  EXPECT_NE(header.contentFlags & ZAFFileHeader::kPalette, 0u);
}

TEST(ZAFAnimationWriter, ShortWritesFailTheMovie) {
  ImageBuffer* frames[3];
  for (int32_t k = 0; k < 3; ++k) {
    frames[k] = CreateImageBuffer(1, 32, 16, 24, 0);
    FillPattern(frames[k], 20 + uint32_t(k));
  }
  // Setup and frame failures are all turned into 1, while the value of EndStream passes through
  // unchanged. The comparison with 1 below therefore also fixes what EndStream returns when the
  // file is cut near its end.
  auto write = [&](UVOFileObject* out) {
    ZAFAnimationWriter writer;
    if (writer.Open(out, ZAFAnimationWriter::kKindAnimation) != 0) return 1;
    if (writer.WriteHeader(0, 0, 1) != 0 || writer.WriteImageInfo(FrameInfo(32, 16, 24, 1, -16)) != 0 ||
        writer.EndHeader() != 0 || writer.BeginStream() != 0)
      return 1;
    for (ImageBuffer* f : frames)
      if (writer.WriteFrame(f, 0) != 0) return 1;
    return writer.EndStream(0);
  };
  EMemoryFile whole;
  whole.Create(0);
  ASSERT_EQ(write(&whole), 0);
  for (const uint32_t cut : {200u, whole.GetLength() / 2, whole.GetLength() - 5}) {
    LimitedFile out(cut);
    EXPECT_EQ(write(&out), 1) << cut;
  }
  for (ImageBuffer* f : frames) ReleaseImageBuffer(f);
}

// An encoder that stops at its first block, made by the writer's factory.
class StoppingEncoder : public ZAFTUEncoder {
 public:
  // A nonzero value stops the coding. 5 is used because it differs from both success and the
  // ordinary failure value 1, so the test can tell that this very value came back through
  // WriteFrame.
  int32_t OnEncodedBlock(uint32_t, uint32_t) override { return 5; }
};
class StoppingWriter : public ZAFAnimationWriter {
 public:
  ZAFTUEncoder* CreateImageEncoder() override { return new StoppingEncoder; }
};

TEST(ZAFAnimationWriter, EncodersComeFromTheFactory) {
  EMemoryFile out;
  out.Create(0);
  StoppingWriter writer;
  ASSERT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindAnimation), 0);
  ASSERT_EQ(writer.WriteHeader(0, 0, 1), 0);
  ASSERT_EQ(writer.WriteImageInfo(FrameInfo(8, 8, 24, 1, -1)), 0);
  ASSERT_EQ(writer.EndHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), 0);
  ImageBuffer* frame = CreateImageBuffer(1, 8, 8, 24, 0);
  FillPattern(frame, 1);
  // The key encoder's stop value is the frame's result; nothing is counted or stored.
  EXPECT_EQ(writer.WriteFrame(frame, 0), 5);
  EXPECT_EQ(writer.GetFrameCount(), 0u);
  ReleaseImageBuffer(frame);
  // A frame that failed does not spoil the stream: it still ends normally, with no records and a
  // frame count of 0.
  EXPECT_EQ(writer.EndStream(0), 0);
  writer.Close();
  ZAFFileHeader header{};
  EXPECT_EQ(StreamRecords(out, &header), "");
  EXPECT_EQ(header.frameCount, 0u);
}

class SavedAnimation : public OYRAnimation {
 public:
  // Writes the inherited fields directly, so the test can choose values that the saved file must
  // carry.
  void SetPlacement(int32_t x, int32_t y, int32_t resolution, uint32_t time) {
    hotSpotX_ = x;
    hotSpotY_ = y;
    resolution_ = resolution;
    totalTime_ = time;
  }
};

TEST(SaveZAFAnimation, SequenceTagsAndFramesLoadBack) {
  for (const uint32_t flags : {0u, 1u}) {
    SavedAnimation animation;
    for (uint32_t k = 0; k < 3; ++k) {
      ImageBuffer* frame = CreateImageBuffer(0x4000001, 19, 9, 32, 0);
      FillPattern(frame, 40 + k);
      // The frame is handed over without a release here; the comparison at the end reads it back
      // through GetFrameImage.
      animation.AppendFrame(frame);
    }
    // Saving folds runs of equal frames into pairs: 0, 0, 0, 1, 2, 2 becomes {0, 3}, {1, 1}, {2,
    // 2}. Loading unfolds them to six positions again, so position 4 plays frame 2.
    for (const uint32_t frame : {0u, 0u, 0u, 1u, 2u, 2u}) ASSERT_TRUE(animation.AppendSequenceEntry(frame));
    // The negative hot spot checks that the coordinate keeps its sign through the file.
    animation.SetPlacement(12, -34, 96, 500);
    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(animation.SaveZAFAnimation(&out, 1, flags, nullptr), 0);
    EMemoryFile in;
    in.Open(out.GetBuffer(), out.GetLength());
    ZAFFile file;
    ASSERT_EQ(file.Open(&in, 1), 0);
    uint32_t count = 0;
    const ZAFSequenceEntry* entries = file.GetSequenceTable(&count);
    ASSERT_EQ(count, 3u);
    const ZAFSequenceEntry expected[3] = {{0, 3}, {1, 1}, {2, 2}};
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(entries[i].frameIndex, expected[i].frameIndex) << i;
      EXPECT_EQ(entries[i].repeatCount, expected[i].repeatCount) << i;
    }
    EXPECT_EQ(file.fileHeader.frameCount, 3u);
    file.Close();
    EMemoryFile again;
    again.Open(out.GetBuffer(), out.GetLength());
    OYRAnimation loaded;
    ASSERT_EQ(loaded.LoadZAFImage(&again, nullptr, 0), 0);
    EXPECT_EQ(loaded.GetHotSpotX(), 12);
    EXPECT_EQ(loaded.GetHotSpotY(), -34);
    EXPECT_EQ(loaded.GetResolution(), 96);
    EXPECT_EQ(loaded.GetTotalTime(), 500u);
    ASSERT_EQ(loaded.GetFrameCount(), 3u);
    ASSERT_EQ(loaded.GetSequenceLength(), 6u);
    EXPECT_EQ(loaded.GetSequenceFrame(4), 2u);
    for (uint32_t k = 0; k < 3; ++k)
      EXPECT_TRUE(SamePixels(animation.GetFrameImage(k), loaded.GetFrameImage(k), 4)) << k << " flags " << flags;
  }
  OYRAnimation empty;
  EMemoryFile out;
  out.Create(0);
  EXPECT_EQ(empty.SaveZAFAnimation(&out, 0, 0, nullptr), 1);
}

// ---- lossy movies, sound and the worker ----

// What a movie is made of: frames of a scene that pans a pixel a frame, optional sound between them.
struct MovieSpec {
  // A negative preset makes the movie lossless, with the information from FrameInfo in place of
  // LossyInfo's.
  int32_t preset = 1;
  int32_t width = 64, height = 48, bits = 24;
  // frames is read by PanningFrames only; WriteMovie goes by the length of the vector it is given.
  // A groupLength of 3 lets the writer hold back two frames at a time, while 1 stores each frame
  // at once.
  uint32_t frames = 6, keyInterval = 0, groupLength = 3, soundKeyInterval = 0;
  // worker turns the worker on before the stream begins, workerMidway only when the third frame is
  // due. Without image no image information is written, and the caller must then pass no frames.
  bool sound = false, image = true, worker = false, workerMidway = false;
  uint32_t flags = 0;
};

// Cuts windows out of one larger scene: frame k starts at column 2k and row k / 2, so it moves two
// pixels across each time and one down every second time. With six frames of width 64, frame 5
// covers columns 10 to 73 of a scene 76 wide, so the copy stays inside. The caller owns the frames
// and gives them back with Release.
std::vector<ImageBuffer*> PanningFrames(const MovieSpec& m) {
  ImageBuffer* scene = CreateImageBuffer(1, m.width + 2 * int32_t(m.frames), m.height + int32_t(m.frames), m.bits, 0);
  FillScene(scene, 3);
  std::vector<ImageBuffer*> frames;
  for (uint32_t k = 0; k < m.frames; ++k) {
    ImageBuffer* f = CreateImageBuffer(1, m.width, m.height, m.bits, 0);
    const int32_t bytes = m.bits / 8;
    for (int32_t y = 0; y < m.height; ++y)
      std::memcpy(f->pPixels + intptr_t(f->nStride) * y,
                  scene->pPixels + intptr_t(scene->nStride) * (y + int32_t(k) / 2) + size_t(2 * k) * bytes,
                  size_t(m.width) * bytes);
    frames.push_back(f);
  }
  ReleaseImageBuffer(scene);
  return frames;
}

ZAFSoundInfoHeader MovieSoundInfo() {
  ZAFSoundInfoHeader info = KELInfo(0, 0, 2, 16, 0, 0);
  // Only what LoadPreset leaves in the header matters here; the parameter object is dropped on
  // return.
  KELEncoderParameters parameters;
  parameters.LoadPreset(4, &info);
  return info;
}

// Writes the movie; the first failing call's value, else EndStream's. Sound: 700 samples before
// each frame.
template <class Writer = ZAFAnimationWriter>
int32_t WriteMovie(UVOFileObject* out, const MovieSpec& m, const std::vector<ImageBuffer*>& frames, Writer* given = nullptr,
                   const std::function<void(Writer&)>& afterFrame = nullptr) {
  // Neither writer is closed by hand in here. The local one goes out of scope on return, before
  // the file is read; a caller that passes its own keeps it in a block that ends before reading.
  // The values from 100 up tell which setup or sound call failed, apart from the values of
  // WriteFrame and EndStream, which are returned as they are.
  Writer own;
  Writer& writer = given != nullptr ? *given : own;
  if (writer.Open(out, ZAFAnimationWriter::kKindAnimation) != 0) return 100;
  ZAFTUEncodeParameters p;
  // LossyInfo returns the header and also fills p. A negative preset replaces the header only, and
  // p is still passed on to the writer.
  ZAFImageInfoHeader info = LossyInfo(m.preset, m.width, m.height, uint32_t(m.bits), 1, &p);
  if (m.preset < 0) info = FrameInfo(m.width, m.height, uint32_t(m.bits), 1, -4);
  writer.SetImageEncodeParameters(p);
  if (writer.WriteHeader(m.keyInterval, m.soundKeyInterval, m.groupLength) != 0) return 101;
  if (m.image && writer.WriteImageInfo(info) != 0) return 102;
  if (m.sound && writer.WriteSoundInfo(MovieSoundInfo()) != 0) return 103;
  if (writer.EndHeader() != 0) return 104;
  writer.SetMultiThread(m.worker);
  if (const EErrorCode begun = writer.BeginStream(); begun != 0) return 105;
  if (m.worker && !writer.IsWorkerRunning()) return 108;
  // A block is 700 samples of two channels, or 1400 values, so block k starts at 1400 * k. The
  // four extra blocks are for the movie without pictures: its frame list is empty, and the loop
  // near the end takes exactly those 2800 samples.
  const std::vector<int16_t> pcm = KELTestSignal(2, 700 * uint32_t(frames.size() + 4), 2);
  for (size_t k = 0; k < frames.size(); ++k) {
    // In a lossy movie with group length 3, frame 1 is still held back at this point, so the
    // worker has to take over in the middle of a group.
    if (m.workerMidway && k == 2) {
      writer.SetMultiThread(true);
      if (!writer.IsWorkerRunning()) return 108;
    }
    if (m.sound && writer.WriteSound(pcm.data() + 1400 * k, 700) != 0) return 106;
    if (const int32_t r = writer.WriteFrame(frames[k], m.flags); r != 0) return r;
    if (afterFrame) afterFrame(writer);
  }
  if (!m.image && m.sound)
    for (uint32_t k = 0; k < 4; ++k)
      if (writer.WriteSound(pcm.data() + 1400 * k, 700) != 0) return 107;
  return writer.EndStream(uint32_t(frames.size()) * 100);
}

struct StreamRecord {
  char kind;
  Bytes body;
};

struct StreamHeaders {
  ZAFFileHeader fileHeader{};
  ZAFSoundInfoHeader soundInfo{};
};

// The records of the stream with their bodies: K "ImageFrm", D "DiffeFrm", S "SoundStm".
std::vector<StreamRecord> ReadStream(const EMemoryFile& out, StreamHeaders* headers) {
  EMemoryFile in;
  in.Open(const_cast<EMemoryFile&>(out).GetBuffer(), const_cast<EMemoryFile&>(out).GetLength());
  std::vector<StreamRecord> records;
  ZAFFile opened;
  ZAFFile* file = &opened;
  if (file->Open(&in, 2) != 0) return records;
  headers->fileHeader = file->fileHeader;
  // Both headers are copied out because the file object ends with this function.
  headers->soundInfo = file->soundInfo;
  while (file->DescendFile(nullptr) == 0) {
    const PWBRecordFrame* r = file->GetCurrentRecord();
    StreamRecord record{IsRecordId(r, zaf_id::kImageFrame) ? 'K' : IsRecordId(r, zaf_id::kDifferenceFrame) ? 'D'
                        : IsRecordId(r, zaf_id::kSoundBlock) ? 'S' : '?', Bytes(size_t(file->GetLargeLength()))};
    // The body buffer already has the record's full length. An empty record is skipped, since
    // there is nothing to read and data() may be null.
    if (!record.body.empty()) file->Read(record.body.data(), uint32_t(record.body.size()));
    records.push_back(record);
    file->AscendFile();
  }
  return records;
}

std::string Kinds(const std::vector<StreamRecord>& records) {
  std::string kinds;
  for (const StreamRecord& r : records) kinds += r.kind;
  return kinds;
}

// The PSNR of every frame the animation loader shows against its source; empty when it will not load.
std::vector<double> LoadedPsnr(const EMemoryFile& out, const std::vector<ImageBuffer*>& frames) {
  EMemoryFile in;
  in.Open(const_cast<EMemoryFile&>(out).GetBuffer(), const_cast<EMemoryFile&>(out).GetLength());
  OYRAnimation animation;
  std::vector<double> psnr;
  // A wrong number of frames also gives the empty result, so callers check the size before they
  // look at the values.
  if (animation.LoadZAFImage(&in, nullptr, 0) != 0 || animation.GetFrameCount() != frames.size()) return psnr;
  for (size_t k = 0; k < frames.size(); ++k) {
    // Flips a copy to match the loader's row order and leaves the caller's frames as they are for
    // further use.
    ImageBuffer* flipped = DuplicateImageBuffer(frames[k], 0);
    FlipImageBuffer(flipped);
    psnr.push_back(Psnr(flipped, animation.GetFrameImage(uint32_t(k)), 3));
    ReleaseImageBuffer(flipped);
  }
  return psnr;
}

void Release(std::vector<ImageBuffer*>& frames) {
  for (ImageBuffer* f : frames) ReleaseImageBuffer(f);
  frames.clear();
}

// Group length 3: frames 1 and 2 wait for frame 3 and are stored before it, coded between frames 0
// and 3; at the end the last of two frames held back becomes a key frame after the other.
TEST(ZAFAnimationWriter, LossyMovieHoldsFramesBack) {
  for (const int32_t preset : {1, 5}) {
    MovieSpec m;
    m.preset = preset;
    std::vector<ImageBuffer*> frames = PanningFrames(m);
    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(WriteMovie(&out, m, frames), 0) << preset;
    StreamHeaders file;
    const std::vector<StreamRecord> records = ReadStream(out, &file);
    ASSERT_EQ(records.size(), 6u) << preset;
    // Records stand in display order although frame 3 is coded before 1 and 2. Record 3 is not
    // checked, as the writer may make it a key or a difference frame. Frames 4 and 5 are still
    // held at the end: 5 becomes a key frame, and 4 is coded between 3 and 5.
    const std::string kinds = Kinds(records);
    EXPECT_EQ(kinds[0], 'K');
    EXPECT_EQ(kinds.substr(1, 2), "DD") << kinds;
    EXPECT_EQ(kinds[4], 'D') << kinds;
    EXPECT_EQ(kinds[5], 'K') << kinds;
    // Frames coded between two references announce both in their motion tables.
    for (const size_t k : {1, 2, 4}) EXPECT_EQ(records[k].body[1] & 3, 3) << preset << " " << k;
    EXPECT_EQ(file.fileHeader.frameCount, 6u);
    const std::vector<double> psnr = LoadedPsnr(out, frames);
    ASSERT_EQ(psnr.size(), 6u);
    for (size_t k = 0; k < psnr.size(); ++k) EXPECT_GT(psnr[k], 27.0) << preset << " frame " << k;
    Release(frames);
  }
}

// Frames coded by their halved difference, held back or not, decode against the frames they were
// taken from.
TEST(ZAFAnimationWriter, HalvedDifferenceFramesDecode) {
  MovieSpec m;
  m.flags = ZAFAnimationWriter::kHalvedDifference;
  m.frames = 7;
  std::vector<ImageBuffer*> frames = PanningFrames(m);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(WriteMovie(&out, m, frames), 0);
  StreamHeaders file;
  const std::vector<StreamRecord> records = ReadStream(out, &file);
  ASSERT_EQ(records.size(), 7u);
  // Seven frames fill two whole groups, so 1 and 2 lie between 0 and 3, and 4 and 5 between 3 and
  // 6. Nothing is left over for the end of the stream.
  for (const size_t k : {1, 2, 4, 5}) EXPECT_EQ(records[k].body[1] & 3, 3) << k;
  const std::vector<double> psnr = LoadedPsnr(out, frames);
  ASSERT_EQ(psnr.size(), 7u);
  for (size_t k = 0; k < psnr.size(); ++k) EXPECT_GT(psnr[k], 30.0) << Kinds(records) << " frame " << k;
  Release(frames);
}

// Frames decoded from what the reader gets predict the next ones: over 30 frames with one key frame
// the quality holds up to the end.
// The writer that shows the reference it predicts the next frame from.
class ReferenceWriter : public ZAFAnimationWriter {
 public:
  // The image belongs to the writer and may change with the next frame, so the test has to copy it
  // to keep it.
  const ImageBuffer* Reference() const { return reference_; }
};

// The reference is the frame as the reader decodes it, so nothing drifts: over 30 frames with one
// key frame the writer's last reference is exactly the loader's last frame.
TEST(ZAFAnimationWriter, LongMovieKeepsItsQuality) {
  MovieSpec m;
  m.preset = 2;
  m.frames = 30;
  // With no frames held back, the reference seen after each call belongs to the frame just
  // written, and the last one can be matched with the loader's frame 29.
  m.groupLength = 1;
  std::vector<ImageBuffer*> frames = PanningFrames(m);
  EMemoryFile out;
  out.Create(0);
  ImageBuffer* last = nullptr;
  {
    ReferenceWriter writer;
    ASSERT_EQ(WriteMovie<ReferenceWriter>(&out, m, frames, &writer, [&](ReferenceWriter& w) {
                // Only the newest copy is kept. It is taken while the writer is alive and compared
                // after the writer is gone.
                if (last != nullptr) ReleaseImageBuffer(last);
                last = DuplicateImageBuffer(w.Reference(), 0);
              }),
              0);
  }
  ASSERT_NE(last, nullptr);
  StreamHeaders file;
  EXPECT_EQ(Kinds(ReadStream(out, &file)).substr(0, 2), "KD");
  const std::vector<double> psnr = LoadedPsnr(out, frames);
  ASSERT_EQ(psnr.size(), 30u);
  for (size_t k = 0; k < psnr.size(); ++k) EXPECT_GT(psnr[k], 28.0) << "frame " << k;
  EMemoryFile in;
  in.Open(out.GetBuffer(), out.GetLength());
  OYRAnimation animation;
  ASSERT_EQ(animation.LoadZAFImage(&in, nullptr, 0), 0);
  // The reference has the row order of the source frames, so it is turned over before it can be
  // compared with a loaded frame.
  FlipImageBuffer(last);
  EXPECT_EQ(Psnr(last, animation.GetFrameImage(29), 3), 99.0);
  ReleaseImageBuffer(last);
  Release(frames);
}

TEST(ZAFAnimationWriter, WorkerWritesTheSameFile) {
  const MovieSpec base = [] {
    MovieSpec m;
    m.frames = 8;
    m.sound = true;
    return m;
  }();
  MovieSpec lossless = base;
  lossless.preset = -1;
  for (const MovieSpec& plain : {base, lossless}) {
    std::vector<ImageBuffer*> frames = PanningFrames(plain);
    EMemoryFile alone, worker, midway;
    for (EMemoryFile* f : {&alone, &worker, &midway}) f->Create(0);
    MovieSpec on = plain, later = plain;
    on.worker = true;
    later.workerMidway = true;
    // The same movie is written without a worker, with one from the start and with one from the
    // third frame. The files must agree in every byte, so the worker may not change the order of
    // records or any coding choice.
    ASSERT_EQ(WriteMovie(&alone, plain, frames), 0);
    ASSERT_EQ(WriteMovie(&worker, on, frames), 0);
    ASSERT_EQ(WriteMovie(&midway, later, frames), 0);
    // The length is asserted first, because the comparison reads that many bytes from both
    // buffers.
    ASSERT_EQ(alone.GetLength(), worker.GetLength()) << plain.preset;
    EXPECT_EQ(std::memcmp(alone.GetBuffer(), worker.GetBuffer(), alone.GetLength()), 0) << plain.preset;
    ASSERT_EQ(alone.GetLength(), midway.GetLength()) << plain.preset;
    EXPECT_EQ(std::memcmp(alone.GetBuffer(), midway.GetBuffer(), alone.GetLength()), 0) << plain.preset;
    StreamHeaders file;
    const std::string kinds = Kinds(ReadStream(alone, &file));
    // Each frame's sound goes before its record; a lossless movie stores every frame at once,
    // whatever the group length.
    if (plain.preset < 0) {
      ASSERT_EQ(kinds.size(), 16u);
      for (size_t k = 0; k < 16; k += 2) EXPECT_EQ(kinds[k], 'S') << kinds;
    }
    if (plain.preset > 0) {
      // In the lossy movie the two frames held back follow the first key frame directly, with no
      // sound block in between.
      EXPECT_EQ(kinds.substr(0, 4), "SKDD") << kinds;
    }
    Release(frames);
  }
}

// Sound before the first frame is one key block ahead of it; the information counts every sample.
TEST(ZAFAnimationWriter, SoundInterleavesWithTheFrames) {
  MovieSpec m;
  m.sound = true;
  m.groupLength = 1;
  m.frames = 4;
  // A key frame at every second frame gives the records S K, S D, S K, S D; frame 2 is thus the K
  // at index 5, with its sound at index 4.
  m.keyInterval = 2;
  std::vector<ImageBuffer*> frames = PanningFrames(m);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(WriteMovie(&out, m, frames), 0);
  StreamHeaders file;
  const std::vector<StreamRecord> records = ReadStream(out, &file);
  const std::string kinds = Kinds(records);
  ASSERT_EQ(kinds.size(), 8u);
  EXPECT_EQ(kinds.substr(0, 2), "SK");
  EXPECT_EQ(kinds[4], 'S');
  EXPECT_EQ(kinds[5], 'K');
  EXPECT_EQ(file.soundInfo.totalSamples, 4u * 700);
  // A block is a key block when the frame stored after it is a key frame.
  for (size_t k = 0; k < 8; k += 2) {
    ZAFSoundBlockHeader h;
    h.Decode(records[k].body.data());
    EXPECT_EQ(h.flags & 1, kinds[k + 1] == 'K' ? 1 : 0) << kinds;
    EXPECT_EQ(h.sampleCount, 700u);
  }
  // A sound-only file with key interval 0 marks its first block only; every block decodes.
  MovieSpec sound;
  sound.image = false;
  sound.sound = true;
  EMemoryFile only;
  only.Create(0);
  ASSERT_EQ(WriteMovie(&only, sound, {}), 0);
  StreamHeaders soundFile;
  const std::vector<StreamRecord> blocks = ReadStream(only, &soundFile);
  ASSERT_EQ(Kinds(blocks), "SSSS");
  // The four blocks of 700 samples that WriteMovie adds when there are no pictures.
  EXPECT_EQ(soundFile.soundInfo.totalSamples, 2800u);
  std::vector<KELBlock> coded;
  for (const StreamRecord& r : blocks) {
    ZAFSoundBlockHeader h;
    h.Decode(r.body.data());
    // The coded sound starts after the block header's 8 bytes. Bit 0 of the flags marks a key
    // block.
    coded.push_back({(h.flags & 1) != 0, h.sampleCount, std::vector<uint8_t>(r.body.begin() + 8, r.body.end())});
  }
  EXPECT_TRUE(coded[0].key);
  EXPECT_FALSE(coded[1].key || coded[2].key || coded[3].key);
  std::vector<int16_t> decoded;
  EXPECT_TRUE(KELDecodeBlocks(soundFile.soundInfo, coded, &decoded));
  // The decoder returns both channels interleaved, so 2800 samples are 5600 values.
  EXPECT_EQ(decoded.size(), 2800u * 2);
  Release(frames);
}

// Closing with the stream open ends it: frames held back are stored and counted.
TEST(ZAFAnimationWriter, CloseStoresHeldFrames) {
  MovieSpec m;
  m.frames = 3;
  std::vector<ImageBuffer*> frames = PanningFrames(m);
  EMemoryFile out;
  out.Create(0);
  {
    ZAFAnimationWriter writer;
    ASSERT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindAnimation), 0);
    ZAFTUEncodeParameters p;
    ASSERT_EQ(writer.WriteHeader(0, 0, 3), 0);
    ASSERT_EQ(writer.WriteImageInfo(LossyInfo(1, m.width, m.height, 24, 1, &p)), 0);
    writer.SetImageEncodeParameters(p);
    ASSERT_EQ(writer.EndHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    for (ImageBuffer* f : frames) ASSERT_EQ(writer.WriteFrame(f, 0), 0);
    // The count covers frames taken in, not only those stored: frames 1 and 2 are still held back
    // here.
    EXPECT_EQ(writer.GetFrameCount(), 3u);
    // Frames of another size or depth than the information are refused.
    ImageBuffer* low = CreateImageBuffer(1, m.width, m.height - 1, 24, 0);
    ImageBuffer* deep = CreateImageBuffer(1, m.width, m.height, 32, 0);
    EXPECT_EQ(writer.WriteFrame(low, 0), 1);
    EXPECT_EQ(writer.WriteFrame(deep, 0), 1);
    ReleaseImageBuffer(low);
    ReleaseImageBuffer(deep);
    writer.Close();
  }
  StreamHeaders file;
  // At the close frame 2 has no later frame to wait for and becomes a key frame; frame 1 is then
  // coded between 0 and 2 and stored ahead of it.
  EXPECT_EQ(Kinds(ReadStream(out, &file)), "KDK");
  EXPECT_EQ(file.fileHeader.frameCount, 3u);
  Release(frames);
}

// Encoders that fail the frames coded between two references, and a sound encoder that fails.
class FailingBetweenEncoder : public ZAFTUEncoder {
 public:
  // Fails only the frames coded between two references, which are recognised by their y scale. The
  // exact float comparison works because 0.25 * 0.5 has no rounding; factors such as 0.1 could
  // miss.
  int32_t OnEncodedBlock(uint32_t, uint32_t) override { return GetParameters().yScale == 0.125f ? 9 : 0; }
};
class FailingSoundEncoder : public KELEncoder {
 public:
  int32_t EncodeSound(ZAFTUEncodeContext*, const ZAFSoundBlockHeader*, const void*) override { return 1; }
};
class FailingWriter : public ZAFAnimationWriter {
 public:
  bool failSound = false;
  ZAFTUEncoder* CreateImageEncoder() override { return new FailingBetweenEncoder; }
  // The choice is made when the writer asks for its encoder, so failSound has to be set before the
  // stream begins, as the test does.
  KELEncoder* CreateSoundEncoder() override { return failSound ? new FailingSoundEncoder : new KELEncoder; }
};

TEST(ZAFAnimationWriter, FramesAndSoundThatFailToCodeFailTheCall) {
  ZAFTUEncodeParameters p;
  ZAFTUEncoder::ApplyPreset(1, &p, nullptr);
  p.yScale = 0.25f;
  p.bidirectionalFactor = 0.5f;  // the frames between two references code at y scale 0.125
  MovieSpec m;
  m.frames = 4;
  std::vector<ImageBuffer*> frames = PanningFrames(m);
  // Chains the setup so that the first failing call ends it. LossyInfo's own parameters go into a
  // dummy, and p is set just before the stream begins, which is what gives the encoder above its
  // scale of 0.125.
  auto begin = [&](FailingWriter& writer, EMemoryFile& out, bool sound) {
    out.Create(0);
    ZAFTUEncodeParameters ignored;
    return writer.Open(&out, ZAFAnimationWriter::kKindAnimation) == 0 && writer.WriteHeader(0, 0, 3) == 0 &&
           writer.WriteImageInfo(LossyInfo(1, m.width, m.height, 24, 1, &ignored)) == 0 &&
           (!sound || writer.WriteSoundInfo(MovieSoundInfo()) == 0) && writer.EndHeader() == 0 &&
           (writer.SetImageEncodeParameters(p), writer.BeginStream() == 0);
  };
  {
    EMemoryFile out;
    FailingWriter writer;
    ASSERT_TRUE(begin(writer, out, false));
    EXPECT_EQ(writer.WriteFrame(frames[0], 0), 0);
    EXPECT_EQ(writer.WriteFrame(frames[1], 0), 0);
    EXPECT_EQ(writer.WriteFrame(frames[2], 0), 0);
    // Frame 3 is stored, but frames 1 and 2 could not be.
    EXPECT_EQ(writer.WriteFrame(frames[3], 0), 1);
    // The frames that could not be coded are given up and not tried again, so ending the stream
    // succeeds. Their 9 was reported as a plain 1, unlike the stop value of a key frame.
    EXPECT_EQ(writer.EndStream(0), 0);
  }
  {
    EMemoryFile out;
    FailingWriter writer;
    writer.failSound = true;
    ASSERT_TRUE(begin(writer, out, true));
    const std::vector<int16_t> pcm(2000, 0);
    // WriteSound only collects samples, so it succeeds. The encoder runs when the next frame
    // arrives or the stream ends, and the failure is reported there.
    EXPECT_EQ(writer.WriteSound(pcm.data(), 1000), 0);
    EXPECT_EQ(writer.WriteFrame(frames[0], 0), 1);
    EXPECT_EQ(writer.WriteSound(pcm.data(), 1000), 0);
    EXPECT_EQ(writer.EndStream(0), 1);
    writer.Close();
    StreamHeaders file;
    // Both failed sound blocks still have a record, and the frame is stored although its call
    // returned 1. The sample total counts coded sound only and stays 0.
    EXPECT_EQ(Kinds(ReadStream(out, &file)), "SKS");
    EXPECT_EQ(file.soundInfo.totalSamples, 0u);
  }
  {
    // A sound information the audio encoder cannot take is refused when the stream begins.
    EMemoryFile out;
    out.Create(0);
    ZAFAnimationWriter writer;
    ZAFSoundInfoHeader bad = MovieSoundInfo();
    bad.channelCount = 0;
    ASSERT_EQ(writer.Open(&out, ZAFAnimationWriter::kKindSound), 0);
    ASSERT_EQ(writer.WriteHeader(0, 0, 1), 0);
    ASSERT_EQ(writer.WriteSoundInfo(bad), 0);
    ASSERT_EQ(writer.EndHeader(), 0);
    const EErrorCode begun = writer.BeginStream();
    // An error code above 0xFFFF is a pointer to a message text, while small values are plain
    // codes. This must be asserted before the cast, or a small code would be read as an address.
    ASSERT_GT(uintptr_t(begun), 0xFFFFu);
    EXPECT_STREQ(reinterpret_cast<const char*>(begun), "音声エンコーダの初期化に失敗しました");
    // The stream did not begin, so the writer is left in its open state.
    EXPECT_EQ(writer.GetState(), ZAFAnimationWriter::kOpen);
  }
  Release(frames);
}

// Every cut of the file, wherever it falls, fails one of the calls.
TEST(ZAFAnimationWriter, ShortWritesFailALossyMovieWithSound) {
  MovieSpec m;
  m.sound = true;
  m.frames = 5;
  std::vector<ImageBuffer*> frames = PanningFrames(m);
  EMemoryFile whole;
  whole.Create(0);
  ASSERT_EQ(WriteMovie(&whole, m, frames), 0);
  // The step is a little more than a 37th of the file, so at most 37 cuts are spread from byte 16
  // to near the end, whatever the length.
  for (uint32_t cut = 16; cut < whole.GetLength(); cut += whole.GetLength() / 37 + 1) {
    LimitedFile out(cut);
    EXPECT_NE(WriteMovie(&out, m, frames), 0) << cut;
  }
  Release(frames);
}

// Palettes and previews check their writes as frames do.
TEST(ZAFAnimationWriter, ShortWritesFailPalettesAndPreviews) {
  ImageBuffer* preview = CreateImageBuffer(1, 30, 20, 24, 0);
  ImageBuffer* frame = CreateImageBuffer(0x1000001, 10, 6, 8, 0);
  FillPattern(preview, 2);
  FillPattern(frame, 3);
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x10101u;
  // 1 for the preview failing, 2 for a palette, 3 for a frame, 4 for the end.
  auto write = [&](UVOFileObject* out) {
    ZAFAnimationWriter writer;
    if (writer.Open(out, ZAFAnimationWriter::kKindAnimation) != 0 || writer.WriteHeader(0, 0, 1) != 0 ||
        writer.WritePreviewInfo(FrameInfo(30, 20, 24, 1, -1)) != 0 ||
        writer.WriteImageInfo(FrameInfo(10, 6, 8, 0x1000001, -4)) != 0 || writer.EndHeader() != 0 ||
        writer.BeginStream() != 0)
      return 5;
    if (writer.WritePreview(preview, 0) != 0) return 1;
    for (int32_t k = 0; k < 2; ++k) {
      if (writer.WritePalette(palette, 256) != 0) return 2;
      if (writer.WriteFrame(frame, 0) != 0) return 3;
    }
    return writer.EndStream(0) != 0 ? 4 : 0;
  };
  EMemoryFile whole;
  whole.Create(0);
  ASSERT_EQ(write(&whole), 0);
  // Indexed by the result of write, 0 to 5, to record which calls the cuts made fail.
  bool seen[6] = {};
  for (uint32_t cut = 100; cut < whole.GetLength(); cut += 61) {
    LimitedFile out(cut);
    const int32_t r = write(&out);
    EXPECT_NE(r, 0) << cut;
    seen[r] = true;
  }
  // The sweep is useful only if the cuts really landed in a preview, a palette and a frame. A
  // failure at the end is not asked for, as steps of 61 bytes may jump over the short range where
  // it occurs.
  EXPECT_TRUE(seen[1] && seen[2] && seen[3]);
  ReleaseImageBuffer(preview);
  ReleaseImageBuffer(frame);
}

}  // namespace
