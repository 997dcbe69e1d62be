// catch_make_art FOLDER: draws the catch demo's pictures and makes its sound, all from code, into
// FOLDER (made when missing):
//   sky.bmp      320 x 240 evening sky over hills, a moon and faint stars (24-bit BMP)
//   stars.zaf    the star sheet: four 16 x 16 twinkle phases side by side, with alpha (ZAF image)
//   basket.zaf   40 x 20 woven basket with alpha (ZAF image)
//   blip.wav     the catch sound: 110 ms rising chirp, 22050 Hz 16-bit mono (RIFF WAVE)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/RawFile.h"
#include "graphics/ImageBuffer.h"
#include "media/OYRImage.h"
#include "media/loader/OYRMediaLoader.h"

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

Rgba Mix(const Rgba& p, const Rgba& q, double t) {
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

uint8_t Byte(double v) { return uint8_t(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0)); }

// Alpha images keep their colour premultiplied.
uint32_t Pack(const Rgba& c, bool alpha) {
  const double k = alpha ? c.a : 1.0;
  return (alpha ? uint32_t(Byte(c.a)) << 24 : 0u) | uint32_t(Byte(c.r * k)) << 16 | uint32_t(Byte(c.g * k)) << 8 |
         uint32_t(Byte(c.b * k));
}

// A small repeatable noise, for the sky's faint stars and the weave.
uint32_t Hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// An image whose row 0 is the top row of the picture.
template <class Holder>
ImageBuffer* TopDownImage(Holder& holder, ImageFormatType format, int32_t width, int32_t height, int32_t bits) {
  ImageBuffer* image = holder.CreateImage(format, width, height, bits, 0);
  if (image != nullptr) FlipImageBuffer(image);
  return image;
}

bool SaveSky(const std::string& name) {
  constexpr int32_t kW = 320, kH = 240;
  OYRMediaLoader holder;
  ImageBuffer* image = TopDownImage(holder, IMAGE_FORMAT_COLOR, kW, kH, 24);
  if (image == nullptr) return false;
  const Rgba top{0.10, 0.16, 0.42}, horizon{0.86, 0.52, 0.46};
  const Rgba hillFar{0.20, 0.22, 0.30}, hillNear{0.10, 0.14, 0.16};
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      Rgba c = Mix(top, horizon, std::pow(double(y) / kH, 1.6));
      // The moon, with a soft rim.
      const double d = std::hypot(x - 250.0, y - 52.0);
      if (d < 30) c = Mix(c, Rgba{0.98, 0.95, 0.82}, std::fmin(1.0, (30 - d) / 2.5));
      if (d >= 30 && d < 48) c = Mix(c, Rgba{0.9, 0.9, 0.85}, 0.12 * (48 - d) / 18);
      // Faint fixed stars in the upper sky.
      if (y < 150 && d > 50 && Hash(uint32_t(x), uint32_t(y)) % 700 == 0) c = Mix(c, Rgba{1, 1, 1}, 0.7);
      // Two ranges of hills.
      const double far = 178 + 14 * std::sin(x * 0.021 + 1.0) + 6 * std::sin(x * 0.067);
      const double nearHill = 204 + 10 * std::sin(x * 0.034 + 2.5) + 4 * std::sin(x * 0.11);
      if (y >= far) c = hillFar;
      if (y >= nearHill) c = hillNear;
      SetImagePixel(image, x, y, Pack(c, false));
    }
  }
  ERawFile out;
  if (out.Open(name.c_str(), UVOFileObject::modeCreate | UVOFileObject::modeWrite) != 0) return false;
  return holder.SaveBMPFile(&out) == 0;
}

bool SaveZaf(OYRImage& holder, const std::string& name) {
  ERawFile out;
  if (out.Open(name.c_str(), UVOFileObject::modeCreate | UVOFileObject::modeWrite) != 0) return false;
  return holder.SaveZAFImage(&out, 2, 0, nullptr) == 0;
}

// Four phases of a five-pointed star: the glow and the points grow and shrink.
bool SaveStars(const std::string& name) {
  constexpr int32_t kSide = 16, kPhases = 4;
  OYRImage holder;
  ImageBuffer* image = TopDownImage(holder, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, kSide * kPhases, kSide, 32);
  if (image == nullptr) return false;
  const double glow[kPhases] = {0.35, 0.6, 0.9, 0.6};
  const double reach[kPhases] = {5.5, 6.5, 7.5, 6.5};
  const double kPi = 3.14159265358979323846;
  for (int32_t p = 0; p < kPhases; ++p) {
    for (int32_t y = 0; y < kSide; ++y) {
      for (int32_t x = 0; x < kSide; ++x) {
        // Sampled 4 x 4 inside the pixel for smooth edges.
        double cover = 0;
        for (int32_t s = 0; s < 16; ++s) {
          const double sx = x + (s % 4 + 0.5) / 4 - 8.0, sy = y + (s / 4 + 0.5) / 4 - 8.0;
          const double angle = std::atan2(sy, sx) + kPi / 2;
          const double wave = std::fabs(std::cos(angle * 2.5));
          const double radius = 2.6 + (reach[p] - 2.6) * std::pow(wave, 3.0);
          cover += std::hypot(sx, sy) <= radius ? 1.0 / 16 : 0.0;
        }
        const double halo = glow[p] * std::exp(-std::hypot(x - 7.5, y - 7.5) / 2.2);
        Rgba c{1.0, 0.92, 0.45, std::fmin(1.0, cover + halo * (1 - cover))};
        if (cover < 1) c = Mix(Rgba{1.0, 1.0, 0.85, c.a}, c, cover);
        SetImagePixel(image, p * kSide + x, y, Pack(c, true));
      }
    }
  }
  return SaveZaf(holder, name);
}

bool SaveBasket(const std::string& name) {
  constexpr int32_t kW = 40, kH = 20;
  OYRImage holder;
  ImageBuffer* image = TopDownImage(holder, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, kW, kH, 32);
  if (image == nullptr) return false;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      // A rim on top, then a bowl narrowing downwards.
      const double inset = y < 4 ? 0 : (y - 4) * 0.45;
      const bool inside = x >= inset && x < kW - inset;
      Rgba c{0, 0, 0, 0};
      if (inside) {
        const bool rim = y < 4;
        const bool weave = ((x / 4) + (y / 3)) % 2 == 0;
        c = rim ? Rgba{0.55, 0.33, 0.14} : weave ? Rgba{0.78, 0.52, 0.24} : Rgba{0.62, 0.40, 0.18};
        if (Hash(uint32_t(x), uint32_t(y)) % 5 == 0) c = Mix(c, Rgba{0.3, 0.18, 0.08}, 0.4);
      }
      SetImagePixel(image, x, y, Pack(c, true));
    }
  }
  return SaveZaf(holder, name);
}

void Put(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

bool SaveBlip(const std::string& name) {
  constexpr uint32_t kRate = 22050, kFrames = kRate * 110 / 1000;
  std::vector<uint8_t> wave;
  const uint32_t dataBytes = kFrames * 2;
  wave.insert(wave.end(), {'R', 'I', 'F', 'F'});
  Put(&wave, 36 + dataBytes, 4);
  wave.insert(wave.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(&wave, 16, 4);
  Put(&wave, 1, 2);  // PCM
  Put(&wave, 1, 2);  // mono
  Put(&wave, kRate, 4);
  Put(&wave, kRate * 2, 4);
  Put(&wave, 2, 2);
  Put(&wave, 16, 2);
  wave.insert(wave.end(), {'d', 'a', 't', 'a'});
  Put(&wave, dataBytes, 4);
  double phase = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    const double t = double(i) / kRate;
    const double frequency = 880.0 + 1400.0 * t / 0.110;
    phase += 2 * 3.14159265358979323846 * frequency / kRate;
    const double envelope = std::fmin(1.0, t / 0.004) * std::exp(-t / 0.035);
    Put(&wave, uint32_t(int32_t(std::lround(9000.0 * envelope * std::sin(phase)))) & 0xFFFF, 2);
  }
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(wave.data(), 1, wave.size(), file) == wave.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: catch_make_art FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const struct {
    const char* name;
    bool (*make)(const std::string&);
  } files[] = {{"sky.bmp", SaveSky}, {"stars.zaf", SaveStars}, {"basket.zaf", SaveBasket}, {"blip.wav", SaveBlip}};
  for (const auto& f : files) {
    const std::string path = folder + "/" + f.name;
    if (!f.make(path)) {
      std::fprintf(stderr, "catch_make_art: %s could not be written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
