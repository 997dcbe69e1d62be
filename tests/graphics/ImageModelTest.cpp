// The image operations against the numpy model in model/buffers.py: the model makes random fixture
// images and the bytes each operation must leave; every image is placed as a view inside a larger one
// whose other bytes must stay as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/ImageBuffer.h"
#include "graphics/ImageConvert.h"
#include "base/Processor.h"
#include "tests/TestFolder.h"

namespace {

// As the deleter of ImagePtr this frees a container on every way out of a test, the early returns
// of the ASSERT macros included.
struct ImageReleaser {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageReleaser>;

// The process id keeps two test runs going at the same time from writing over each other's files.
// Within one process a name can be used again because RunModel removes the file once it is read.
std::string TempPath(const std::string& name) {
  return "/tmp/halvet-model-" + std::to_string(getpid()) + "-" + name;
}

// Runs the model with the arguments and gives the file it writes.
std::string RunModel(const std::string& arguments, const std::string& name) {
  std::string path = TempPath(name);
  std::string command = std::string(HALVET_PYTHON) + " " + HALVET_GRAPHICS_MODEL_DIR "/buffers.py " + arguments +
                        " " + path;
  int status = std::system(command.c_str());
  // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void.
  EXPECT_EQ(status, 0) << command;
  std::string data = testsupport::ReadWholeFile(path);
  std::remove(path.c_str());
  return data;
}

// A cursor over the model's output. A read that would pass the end returns a zero value or an
// empty string, leaves the position where it was and sets failed_, which is never cleared, so
// callers can read a whole record and check once at the end. It keeps a reference, so the data
// must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  template <typename T>
  T Get() {
    T v{};
    if (at_ + sizeof(T) > data_.size()) {
      failed_ = true;
      return v;
    }
    // Copied rather than cast, since after a text of odd length the position need not be aligned
    // for T.
    std::memcpy(&v, data_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  std::string Bytes(size_t n) {
    if (at_ + n > data_.size()) {
      failed_ = true;
      return {};
    }
    std::string s = data_.substr(at_, n);
    at_ += n;
    return s;
  }
  // A text is a 32-bit byte count followed by that many bytes, with no terminator.
  std::string Text() { return Bytes(Get<uint32_t>()); }
  bool failed() const { return failed_; }

 private:
  const std::string& data_;
  size_t at_ = 0;
  bool failed_ = false;
};

struct ModelImage {
  bool present = false;
  uint32_t format = 0, key = 0;
  // A negative paletteCount means the image has no palette at all, which differs from a palette of
  // 0 entries: Place clears the view's palette pointer only for the former.
  int32_t bits = 0, width = 0, height = 0, paletteCount = -1;
  std::vector<uint32_t> palette;
  bool flipped = false;
  std::string rows;
  // Rows are packed with no padding beyond the last partial byte: 5 pixels at 1 bit take (5 + 7) /
  // 8 = 1 byte, 3 pixels at 24 bits take 79 / 8 = 9.
  size_t RowBytes() const { return (size_t(width) * size_t(bits) + 7) / 8; }
};

// The order of the reads is the file format and must match what the model writes. An absent image
// is a single zero word with no fields after it.
ModelImage ReadImage(Reader& r) {
  ModelImage m;
  m.present = r.Get<uint32_t>() != 0;
  if (!m.present) return m;
  m.format = r.Get<uint32_t>();
  m.bits = r.Get<int32_t>();
  m.width = r.Get<int32_t>();
  m.height = r.Get<int32_t>();
  m.key = r.Get<uint32_t>();
  m.paletteCount = r.Get<int32_t>();
  for (int32_t i = 0; i < m.paletteCount; ++i) m.palette.push_back(r.Get<uint32_t>());
  m.flipped = r.Get<uint32_t>() != 0;
  m.rows = r.Bytes(m.RowBytes() * size_t(m.height));
  return m;
}

// params[0] is the processor flag word and the operation's own arguments start at params[1]. Entry
// i of before and after is the same image on either side of the call; for the tone operations some
// of these images are lookup tables.
struct ModelCase {
  std::string name, op;
  std::vector<int64_t> params;
  std::vector<ModelImage> before, after;
  int32_t result = 0;
};

std::vector<ModelCase> ReadCases(const std::string& data) {
  Reader r(data);
  std::vector<ModelCase> cases(r.Get<uint32_t>());
  for (ModelCase& c : cases) {
    c.name = r.Text();
    c.op = r.Text();
    c.params.resize(r.Get<uint32_t>());
    for (int64_t& p : c.params) p = r.Get<int64_t>();
    // One count serves both lists, with the result stored between them.
    uint32_t count = r.Get<uint32_t>();
    for (uint32_t i = 0; i < count; ++i) c.before.push_back(ReadImage(r));
    c.result = r.Get<int32_t>();
    for (uint32_t i = 0; i < count; ++i) c.after.push_back(ReadImage(r));
    // Nothing past a short read can be relied on. The cases not reached keep an empty op, which no
    // RunAll list names.
    if (r.failed()) break;
  }
  EXPECT_FALSE(r.failed()) << "the model's case file is cut short";
  return cases;
}

// A model image as a view 8 pixels in and 1 row down inside a larger image of the same format, whose
// bytes start as a pattern.
struct PlacedImage {
  ImagePtr container;
  ImageBufferView view{};
  std::string snapshot;  // every row of the container, the spare rows included, before the operation

  // The container has one spare row on each side. With a positive stride the lower one lies just
  // before pPixels; with a negative stride it follows the last row downwards. For height 4 and
  // stride -32 that is pPixels - 128, and the 6 rows of Bytes() then end at pPixels + 64, past the
  // spare row above row 0.
  uint8_t* Lowest() const {
    const ImageBuffer* c = container.get();
    return c->nStride < 0 ? c->pPixels + int64_t(c->nHeight) * c->nStride : c->pPixels - c->nStride;
  }
  size_t Bytes() const {
    const ImageBuffer* c = container.get();
    return size_t(c->nStride < 0 ? -c->nStride : c->nStride) * size_t(c->nHeight + 2);
  }
};

bool Place(const ModelImage& m, PlacedImage* p) {
  // The 16 extra pixels leave 8 on each side and the 2 extra rows one above and one below. Eight
  // pixels are a whole number of bytes even at 1 bit, so the view's rows start on a byte boundary
  // and can be copied with memcpy.
  p->container.reset(CreateImageBuffer(m.format, m.width + 16, m.height + 2, m.bits, 0));
  if (!p->container) return false;
  // Flipping comes before the fill and the view, since both are worked out from the container's
  // first row and stride.
  if (m.flipped) FlipImageBuffer(p->container.get());
  // A nonzero pattern, so that stray zeros written outside the view show as a change.
  std::memset(p->Lowest(), 0xA5, p->Bytes());
  ImageArea area{8, 1, m.width, m.height};
  if (GetImageBufferView(&p->view, p->container.get(), &area) != 0) return false;
  // The key and palette count are set on the view, because the view is what the operation
  // receives.
  p->view.nColorKey = m.key;
  if (m.paletteCount < 0) {
    p->view.pPalette = nullptr;
    p->view.nPaletteCount = 0;
  } else {
    std::memcpy(p->view.pPalette, m.palette.data(), m.palette.size() * 4);
    p->view.nPaletteCount = m.paletteCount;
  }
  for (int32_t y = 0; y < m.height; ++y) {
    std::memcpy(p->view.pPixels + int64_t(y) * p->view.nStride, m.rows.data() + m.RowBytes() * y, m.RowBytes());
  }
  // Taken after the rows are copied in, so any later difference comes from the operation.
  p->snapshot.assign(reinterpret_cast<const char*>(p->Lowest()), p->Bytes());
  return true;
}

// The view's rows and format against the model's, and every container byte outside them unchanged.
void ExpectImage(const std::string& name, size_t index, const PlacedImage& p, const ModelImage& m) {
  SCOPED_TRACE(testing::Message() << name << ", image " << index);
  EXPECT_EQ(p.view.nFormatType, m.format);
  std::string rows;
  for (int32_t y = 0; y < m.height; ++y) {
    rows.append(reinterpret_cast<const char*>(p.view.pPixels + int64_t(y) * p.view.nStride), m.RowBytes());
  }
  // Only the first differing byte is reported, as row and byte: with 12 bytes a row, index 30 is
  // row 2 byte 6.
  if (rows != m.rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] != m.rows[i]) {
        size_t row = i / m.RowBytes();
        ADD_FAILURE() << "row " << row << " byte " << i % m.RowBytes() << ": got " << int(uint8_t(rows[i]))
                      << ", model " << int(uint8_t(m.rows[i]));
        break;
      }
    }
  }
  std::string now(reinterpret_cast<const char*>(p.Lowest()), p.Bytes());
  const uint8_t* lowest = p.Lowest();
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] == p.snapshot[i]) continue;
    // Inside a view row?
    int64_t offset = int64_t(i) - (p.view.pPixels - lowest);
    bool inside = false;
    for (int32_t y = 0; y < m.height && !inside; ++y) {
      // Offsets are relative to row 0 and go negative in a flipped image. With stride -32 and 12
      // bytes a row, row 2 covers -64 to -53, and a change at -52 counts as outside.
      int64_t start = int64_t(y) * p.view.nStride;
      inside = offset >= start && offset < start + int64_t(m.RowBytes());
    }
    if (!inside) {
      ADD_FAILURE() << "byte " << i << " outside the image changed";
      break;
    }
  }
}

// The table is passed as a bare pointer, so it must fit in one row: the container is wider than
// the view, which leaves other bytes between its rows.
const uint8_t* TableOf(const std::vector<PlacedImage>& images, size_t i) { return images[i].view.pPixels; }

// An image absent from the case becomes a null argument. Operands that RunCase takes directly from
// images must be present.
ImageBufferView* ViewOf(std::vector<PlacedImage>& images, const ModelCase& c, size_t i) {
  return c.before[i].present ? &images[i].view : nullptr;
}

int32_t RunCase(const ModelCase& c, std::vector<PlacedImage>& images) {
  const std::vector<int64_t>& p = c.params;
  if (c.op == "convert") return ConvertImageFormat(&images[0].view, &images[1].view, nullptr);
  if (c.op == "tone") return BuildToneTable(images[0].view.pPixels, int32_t(p[1]), int32_t(p[2]));
  if (c.op == "tone_tables") {
    return ApplyToneTables(&images[0].view, &images[1].view, TableOf(images, 2), TableOf(images, 3),
                           TableOf(images, 4), TableOf(images, 5));
  }
  if (c.op == "tone_levels") {
    return ApplyToneLevels(&images[0].view, &images[1].view, int32_t(p[1]), int32_t(p[2]), int32_t(p[3]),
                           int32_t(p[4]));
  }
  if (c.op == "merge") {
    return MergeAlphaPlane(&images[0].view, ViewOf(images, c, 1), ViewOf(images, c, 2), uint32_t(p[1]),
                           int32_t(p[2]), int32_t(p[3]));
  }
  if (c.op == "split") {
    return SplitAlphaPlane(ViewOf(images, c, 0), ViewOf(images, c, 1), &images[2].view, uint32_t(p[1]));
  }
  if (c.op == "enlarge") return EnlargeImage2x(&images[0].view, &images[1].view);
  // Compositing works on single pixels, so the loop over the image is here, and the 0 returned is
  // the test's own.
  if (c.op == "composite") {
    ImageBufferView& out = images[0].view;
    for (int32_t y = 0; y < out.nHeight; ++y) {
      for (int32_t x = 0; x < out.nWidth; ++x) {
        uint32_t v = CompositePixelOver(GetImagePixel(&images[1].view, x, y), GetImagePixel(&images[2].view, x, y));
        SetImagePixel(&out, x, y, v);
      }
    }
    return 0;
  }
  ADD_FAILURE() << "unknown operation " << c.op;
  return -1;
}

class ImageModel : public testing::Test {
 protected:
  // The model runs once for the suite and its cases are shared; each test picks its operations
  // from them.
  static void SetUpTestSuite() { cases_ = new std::vector<ModelCase>(ReadCases(RunModel("cases", "cases.bin"))); }
  static void TearDownTestSuite() {
    delete cases_;
    cases_ = nullptr;
  }
  // ProcessorFlags is global, so it is put back after each test to keep one test's choice from
  // reaching the next.
  void SetUp() override { saved_ = ProcessorFlags; }
  void TearDown() override { ProcessorFlags = saved_; }

  // Every case of the operations named, with the processor flag word each case gives.
  void RunAll(std::initializer_list<const char*> ops) {
    // Counted so that a misspelt operation name or an empty case file fails instead of passing
    // with nothing run.
    size_t run = 0;
    for (const ModelCase& c : *cases_) {
      bool wanted = false;
      for (const char* op : ops) wanted = wanted || c.op == op;
      if (!wanted) continue;
      ++run;
      // Fresh images for each case, since operations write into them. Absent ones stay without a
      // container and are not checked.
      std::vector<PlacedImage> images(c.before.size());
      for (size_t i = 0; i < c.before.size(); ++i) {
        if (c.before[i].present) {
          ASSERT_TRUE(Place(c.before[i], &images[i])) << c.name << " image " << i;
        }
      }
      // The flags are changed only around the call, so placing and checking run under the saved
      // ones.
      ProcessorFlags = uint32_t(c.params[0]);
      int32_t result = RunCase(c, images);
      ProcessorFlags = saved_;
      EXPECT_EQ(result, c.result) << c.name << " flags " << c.params[0];
      for (size_t i = 0; i < c.after.size(); ++i) {
        if (c.after[i].present) ExpectImage(c.name + " flags " + std::to_string(c.params[0]), i, images[i], c.after[i]);
      }
      if (HasFailure()) return;  // the first case that fails is the one to look at
    }
    EXPECT_GT(run, 0u);
  }

  static std::vector<ModelCase>* cases_;
  uint32_t saved_ = 0;
};
std::vector<ModelCase>* ImageModel::cases_ = nullptr;

TEST_F(ImageModel, ConversionBetweenEveryPairOfFormats) { RunAll({"convert"}); }
TEST_F(ImageModel, ToneTablesAtEveryLevelAndTheirApplication) { RunAll({"tone", "tone_tables", "tone_levels"}); }
TEST_F(ImageModel, MergeAndSplitOfAlphaPlanes) { RunAll({"merge", "split"}); }
TEST_F(ImageModel, DoublingAndCompositing) { RunAll({"enlarge", "composite"}); }

// Each pixel conversion over the whole 24-bit cube, the fourth byte set to a pattern that must stay.
class ColorSpaceCube : public testing::TestWithParam<std::pair<const char*, uint32_t>> {};

TEST_P(ColorSpaceCube, EveryPixelMatchesTheModel) {
  auto [name, flags] = GetParam();
  std::string expected = RunModel(std::string("cube ") + name + " " + std::to_string(flags), name);
  // One 32-bit pixel for each of the 2^24 colours, in the order of the loop index below.
  ASSERT_EQ(expected.size(), size_t(4) << 24);
  int32_t (*convert)(uint32_t*) = nullptr;
  if (std::strcmp(name, "ColorToLumaChroma") == 0) convert = ColorToLumaChroma;
  if (std::strcmp(name, "LumaChromaToColor") == 0) convert = LumaChromaToColor;
  if (std::strcmp(name, "ColorToLightnessHue") == 0) convert = ColorToLightnessHue;
  if (std::strcmp(name, "LightnessHueToColor") == 0) convert = LightnessHueToColor;
  ASSERT_NE(convert, nullptr);
  uint32_t saved = ProcessorFlags;
  ProcessorFlags = flags;
  size_t mismatches = 0;
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    // The top byte varies with the colour: for i = 1 it is 7 ^ 0x5A = 0x5D, giving 0x5D000001.
    // Comparing all 32 bits then also shows whether it was kept.
    uint32_t pixel = i | (((i * 7) ^ 0x5A) & 255) << 24;
    ASSERT_EQ(convert(&pixel), 0);
    uint32_t want;
    std::memcpy(&want, expected.data() + 4 * size_t(i), 4);
    // The counter moves only on a mismatch. The first five are printed and the rest only counted,
    // as one fault could otherwise print millions of lines.
    if (pixel != want && mismatches++ < 5) {
      ADD_FAILURE() << name << " of " << std::hex << i << ": got " << pixel << ", model " << want;
    }
  }
  ProcessorFlags = saved;
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Functions, ColorSpaceCube,
                         testing::Values(std::pair{"ColorToLumaChroma", 0u}, std::pair{"ColorToLumaChroma", 2u},
                                         std::pair{"ColorToLumaChroma", 0x1Au}, std::pair{"LumaChromaToColor", 0u},
                                         std::pair{"ColorToLightnessHue", 0u}, std::pair{"LightnessHueToColor", 0u},
                                         std::pair{"LightnessHueToColor", 0x1Au}),
                         [](const testing::TestParamInfo<std::pair<const char*, uint32_t>>& info) {
                           // The flags are part of the name because test names must be unique and
                           // a function appears with several flag words, as in
                           // ColorToLumaChroma_flags26 for 0x1A.
                           return std::string(info.param.first) + "_flags" + std::to_string(info.param.second);
                         });

}  // namespace
