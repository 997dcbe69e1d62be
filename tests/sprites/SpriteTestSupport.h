// Fixtures of the sprite tests: images held by a smart pointer, a server that records what its
// children refresh, and a child that records when it is drawn.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/ImageBuffer.h"
#include "sprites/SpriteServer.h"

// Rectangles compare corner by corner (found by argument lookup in the global namespace).
inline bool operator==(const ImageRect& a, const ImageRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace sprite_test {

struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

inline ImagePtr MakeImage(uint32_t format, int32_t w, int32_t h, int32_t bits, uint32_t fill = 0) {
  ImagePtr image(CreateImageBuffer(format, w, h, bits, 0));
  if (fill != 0) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) SetImagePixel(image.get(), x, y, fill);
  }
  return image;
}


// A server whose refreshes are recorded (after the server's own handling).
class RecordingServer : public ESpriteServer {
 public:
  bool Refresh(ImageRect* rect) override {
    ImageRect r = rect != nullptr ? *rect : ImageRect{-99, -99, -99, -99};
    const bool answer = ESpriteServer::Refresh(rect);
    refreshes.push_back(r);
    return answer;
  }
  std::vector<ImageRect> refreshes;
};

// A child of a fixed rectangle that records each draw in a shared log.
class RecordingChild : public ESprite {
 public:
  RecordingChild(int32_t id, const ImageRect& rect, bool opaque, std::vector<int32_t>* log)
      : id_(id), rect_(rect), opaque_(opaque), log_(log) {
    visible_ = true;
  }
  void GetRectangle(ImageRect* out) override { *out = rect_; }
  bool GetOpaqueRectangle(ImageRect* out) override {
    if (opaque_) *out = rect_;
    return opaque_;
  }
  void Draw(RenderContext3D*) override { log_->push_back(id_); }

 private:
  int32_t id_;
  ImageRect rect_;
  bool opaque_;
  std::vector<int32_t>* log_;
};

}  // namespace sprite_test
