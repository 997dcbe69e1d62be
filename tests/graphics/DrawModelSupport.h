// Support of the drawing tests that check the drawing context against the numpy model in
// model/draw.py: each case is drawn here at once and written to a JSON list with its inputs; the
// model then computes every case from those inputs and the test compares the images, results and
// span tables byte for byte.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <unistd.h>
#include <string>
#include <vector>

#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "base/Processor.h"
#include "tests/TestFolder.h"

namespace drawtest {

// A small deterministic generator for fixture pixels.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// The rows of an image packed without padding.
inline std::string PackedRows(const ImageBufferView* image) {
  size_t rowBytes = (size_t(image->nWidth) * size_t(image->nBitsPerPixel) + 7) / 8;
  std::string out;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    const uint8_t* row = image->pPixels + int64_t(y) * image->nStride;
    out.append(reinterpret_cast<const char*>(row), rowBytes);
  }
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A premultiplied pixel whose alpha is often one of the special values 0 and 255.
inline uint32_t AlphaPixel(Random& r) {
  static const uint32_t alphas[] = {0, 0, 255, 255, 255, 1, 128, 254};
  uint32_t a = r.Below(3) == 0 ? r.Below(256) : alphas[r.Below(8)];
  if (r.Below(10) == 0) return 0;
  uint32_t out = a << 24;
  for (int i = 0; i < 3; ++i) {
    uint32_t c = r.Below(256);
    out |= (a == 0 ? (r.Below(2) ? c : 0) : (c * a) / 255) << (8 * i);
  }
  return out;
}

// A new image of random pixels; 8-bit images get a random palette.
inline ImageBuffer* MakeImage(uint32_t format, int32_t w, int32_t h, int32_t bits, Random& r) {
  ImageBuffer* image = CreateImageBuffer(format, w, h, bits, 0);
  if (image == nullptr) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = image->pRows[y];
    size_t rowBytes = (size_t(w) * size_t(bits) + 7) / 8;
    if (bits == 32 && (format & IMAGE_FORMAT_ALPHA)) {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v = AlphaPixel(r);
        std::memcpy(row + 4 * x, &v, 4);
      }
    } else {
      for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(r.Next() >> 7);
    }
  }
  if (image->pPalette != nullptr) {
    for (int32_t i = 0; i < image->nPaletteCount; ++i) image->pPalette[i] = r.Next() & 0xFFFFFF;
  }
  return image;
}

inline std::string ImageJson(const ImageBufferView* image) {
  std::string s = "{\"width\":" + std::to_string(image->nWidth) + ",\"height\":" + std::to_string(image->nHeight) +
                  ",\"bits\":" + std::to_string(image->nBitsPerPixel) +
                  ",\"format\":" + std::to_string(image->nFormatType) + ",\"key\":" + std::to_string(image->nColorKey);
  if (image->pPalette != nullptr) {
    s += ",\"palette\":[";
    for (int32_t i = 0; i < image->nPaletteCount; ++i) s += (i ? "," : "") + std::to_string(image->pPalette[i]);
    s += "]";
  }
  return s + ",\"pixels\":\"" + Hex(PackedRows(image)) + "\"}";
}

inline std::string FloatJson(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", double(v));
  return buffer;
}

// What the drawing code gave for one case.
struct Outcome {
  std::string name;
  std::string target;  // packed rows after the draw
  std::string second;
  int32_t prepare = 0;
  int32_t run = 0;
  bool hasPrepare = false;
  std::string spans;   // "y l lf r rf c c c c;..." or "none"
  bool hasSpans = false;
};

// Collects cases, runs the model once and compares.
class ModelRun {
 public:
  void Add(const std::string& caseJson, Outcome outcome) {
    cases_.push_back(caseJson);
    outcomes_.push_back(std::move(outcome));
  }

  // Runs the model over every case added and checks each result.
  void Check() {
    ASSERT_FALSE(cases_.empty());
    std::string dir = std::string("/tmp/halvet-draw-model-") + std::to_string(getpid());
    std::string in = dir + "-cases.json", out = dir + "-results.json";
    std::string all = "[";
    for (size_t i = 0; i < cases_.size(); ++i) all += (i ? ",\n" : "") + cases_[i];
    all += "]";
    testsupport::WriteWholeFile(in, all);
    std::string command = std::string(HALVET_PYTHON) + " '" HALVET_GRAPHICS_MODEL_DIR "/draw.py' '" + in + "' '" + out + "'";
    int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << command;
    std::string results = testsupport::ReadWholeFile(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    Compare(results);
  }

  size_t Count() const { return cases_.size(); }

 private:
  // The model's results are a JSON list of flat objects; each field is found by name within its case.
  void Compare(const std::string& json) {
    size_t at = 0;
    for (size_t i = 0; i < outcomes_.size(); ++i) {
      size_t begin = json.find('{', at);
      ASSERT_NE(begin, std::string::npos) << "model gave fewer results";
      size_t end = json.find('}', begin);
      std::string item = json.substr(begin, end - begin);
      at = end + 1;
      const Outcome& o = outcomes_[i];
      SCOPED_TRACE(o.name);
      EXPECT_EQ(Field(item, "target"), Hex(o.target)) << Diff(Field(item, "target"), Hex(o.target));
      EXPECT_EQ(Field(item, "second"), Hex(o.second));
      if (o.hasPrepare) {
        EXPECT_EQ(Field(item, "prepare"), std::to_string(o.prepare));
        EXPECT_EQ(Field(item, "run"), std::to_string(o.run));
      }
      if (o.hasSpans) {
        EXPECT_EQ(SpanText(item), o.spans);
      }
    }
  }

  static std::string Field(const std::string& item, const std::string& name) {
    size_t p = item.find("\"" + name + "\":");
    if (p == std::string::npos) return "<missing>";
    p += name.size() + 3;
    while (item[p] == ' ') ++p;
    if (item[p] == '"') {
      size_t q = item.find('"', p + 1);
      return item.substr(p + 1, q - p - 1);
    }
    size_t q = item.find_first_of(",}", p);
    return item.substr(p, q == std::string::npos ? std::string::npos : q - p);
  }

  // "spans": [[y, l, lf, r, rf, c, c, c, c], ...] or null, as "y l lf ...;" text.
  static std::string SpanText(const std::string& item) {
    size_t p = item.find("\"spans\":");
    if (p == std::string::npos) return "<missing>";
    p += 8;
    while (item[p] == ' ') ++p;
    if (item.compare(p, 4, "null") == 0) return "none";
    size_t q = item.find("]]", p);
    std::string body = item.substr(p, q + 2 - p);
    std::string out;
    for (char c : body) {
      if (c == '[' || c == ' ') continue;
      if (c == ']') {
        if (!out.empty() && out.back() != ';') out += ';';
        continue;
      }
      out += c == ',' ? ' ' : c;
    }
    // Row separators come out as "; " pairs.
    std::string clean;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == ' ' && i > 0 && out[i - 1] == ';') continue;
      clean += out[i];
    }
    return clean;
  }

  static std::string Diff(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return "sizes differ";
    for (size_t i = 0; i < a.size(); i += 2) {
      if (a.compare(i, 2, b, i, 2) != 0) return "first difference at byte " + std::to_string(i / 2);
    }
    return "";
  }

  std::vector<std::string> cases_;
  std::vector<Outcome> outcomes_;
};

inline std::string SpanTextOf(const int32_t* spans, bool any) {
  if (!any) return "none";
  std::string out;
  for (int32_t y = spans[0], i = 0; y <= spans[1]; ++y, ++i) {
    const int32_t* e = spans + 2 + 8 * i;
    out += std::to_string(y);
    for (int k = 0; k < 8; ++k) {
      int64_t v = k >= 4 ? int64_t(uint32_t(e[k])) : int64_t(e[k]);
      out += " " + std::to_string(v);
    }
    out += ";";
  }
  return out;
}

}  // namespace drawtest
