// Fuzz target of the 2D drawing context: the input becomes a target (with or without a depth image,
// a clip and an origin) and a run of commands, each taking its arguments from the bytes that follow:
// image draws of small images of random formats (placed, at fixed-point positions or through raw
// float matrices, with every flag, colour operation and blend mode), lines, rectangles, ellipses and
// polygons with raw coordinates, filled or framed, conversions between images, and changes of the
// processor flag word.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "graphics/ImageConvert.h"
#include "base/Processor.h"

namespace {

const int32_t kDepths[] = {1, 4, 8, 16, 24, 32};
const uint32_t kFormats[] = {1, 2, 0x1000001, 0x3000001, 0x4000001, 0x6000001, 4, 6};

ImageBuffer* MakeImage(Input& in, int32_t maxSide) {
  int32_t bits = kDepths[in.Byte() % 6];
  uint32_t format = kFormats[in.Byte() % 8];
  int32_t w = 1 + in.Byte() % maxSide, h = 1 + in.Byte() % maxSide;
  ImageBuffer* image = CreateImageBuffer(format, w, h, bits, 0);
  if (image == nullptr) return nullptr;
  image->nColorKey = in.Byte();
  size_t rowBytes = (size_t(w) * size_t(bits) + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) image->pRows[y][i] = in.Byte();
  }
  if (in.Byte() & 1) FlipImageBuffer(image);
  return image;
}

void Draw(DrawContext2D* c, Input& in, std::vector<ImageBuffer*>& images) {
  ImageBuffer* source = MakeImage(in, 12);
  if (source == nullptr) return;
  images.push_back(source);
  ImageRect rect{in.Coordinate(), in.Coordinate(), in.Coordinate(), in.Coordinate()};
  float matrix[4] = {in.Float(), in.Float(), in.Float(), in.Float()};
  uint8_t choice = in.Byte();
  if (choice & 1) {
    // A plausible matrix most of the time: scale and shear from small bytes.
    for (float& m : matrix) m = float(int8_t(in.Byte())) / 32;
  }
  DrawImageRequest r{};
  r.nFlags = in.Word();
  if (choice & 2) {
    // Colour operation and blend mode codes near the valid ones.
    r.nFlags = (r.nFlags & 0xFF) | (uint32_t(0x80 | (in.Byte() & 0x0B)) << 16) |
               (uint32_t(0x80 | (in.Byte() & 0x0B)) << 24);
  }
  r.nX = in.Coordinate();
  r.nY = in.Coordinate();
  if (r.nFlags & 0x40) {
    r.nX = int32_t(uint32_t(r.nX) << 12);
    r.nY = int32_t(uint32_t(r.nY) << 12);
  }
  r.pImage = source;
  r.pSourceRect = (choice & 4) ? &rect : nullptr;
  r.rgbColorLow = in.Word();
  r.rgbColorHigh = in.Word();
  r.nTransparency = (choice & 8) ? in.Word() : in.Byte();
  r.nDepth = in.Word();
  r.pMatrix = (choice & 0x30) ? matrix : nullptr;
  r.rgbColorParam = in.Word();
  c->table.DrawImage(c, &r);
  c->table.RunImage(c);
}

void Shape(DrawContext2D* c, Input& in, uint8_t kind) {
  uint32_t color = in.Word();
  int32_t t = (in.Byte() & 1) ? in.Int() : in.Byte();
  uint32_t flags = in.Byte();
  flags = (flags & 1) | ((flags & 2) ? 0x100 : 0);
  switch (kind % 4) {
    case 0:
      c->table.DrawLine(c, in.Coordinate(), in.Coordinate(), in.Coordinate(), in.Coordinate(), color, t, flags);
      break;
    case 1: {
      ImageRect r{in.Coordinate(), in.Coordinate(), in.Coordinate(), in.Coordinate()};
      c->table.DrawRectangle(c, &r, color, t, flags);
      break;
    }
    case 2: {
      DrawPoint centre{in.Coordinate(), in.Coordinate()}, radii{in.Coordinate(), in.Coordinate()};
      c->table.DrawEllipse(c, &centre, &radii, color, t, flags);
      break;
    }
    default: {
      int32_t n = in.Byte() % 40;
      std::vector<DrawPoint> points(size_t(n) + 1);
      for (int32_t i = 0; i < n; ++i) points[size_t(i)] = DrawPoint{in.Coordinate(), in.Coordinate()};
      c->table.DrawPolygon(c, points.data(), n, color, t, flags);
      break;
    }
  }
  if (in.Byte() & 1) {
    c->table.FrameShape(c);
  } else {
    c->table.FillShape(c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  uint32_t savedFlags = ProcessorFlags;
  Input in{data, size};
  ProcessorFlags = in.Byte() & 0x1A;
  std::vector<ImageBuffer*> images;
  ImageBuffer* target = MakeImage(in, 40);
  if (target == nullptr) return 0;
  ImageBuffer* second = nullptr;
  if (in.Byte() & 1) {
    second = CreateImageBuffer(1, target->nWidth, target->nHeight, 32, 0);
  }
  DrawContext2D* c = CreateDrawContext2D();
  ImageRect clip{in.Coordinate(), in.Coordinate(), in.Coordinate(), in.Coordinate()};
  c->table.AttachTarget(c, target, (in.Byte() & 1) ? &clip : nullptr, second);
  c->table.SetFlags(c, in.Byte());
  DrawPoint origin{in.Coordinate(), in.Coordinate()};
  c->table.SetOrigin(c, &origin);
  for (int steps = 0; in.More() && steps < 64; ++steps) {
    uint8_t op = in.Byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        Draw(c, in, images);
        break;
      case 3:
      case 4:
      case 5:
        Shape(c, in, in.Byte());
        break;
      case 6: {
        ImageBuffer* other = MakeImage(in, 12);
        if (other == nullptr) break;
        images.push_back(other);
        if (other->nWidth == target->nWidth && other->nHeight == target->nHeight) {
          ConvertImageFormat(target, other, nullptr);
        } else {
          ConvertImageFormat(other, target, nullptr);
        }
        break;
      }
      default:
        ProcessorFlags = in.Byte() & 0x1A;
        break;
    }
  }
  c->table.Destroy(c);
  for (ImageBuffer* image : images) ReleaseImageBuffer(image);
  if (second != nullptr) ReleaseImageBuffer(second);
  ReleaseImageBuffer(target);
  ProcessorFlags = savedFlags;
  return 0;
}
