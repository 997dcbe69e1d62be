// The loader's PSD members: the merged image, each layer on a canvas of its own, or every layer
// composited onto one canvas with its blend mode and opacity; and the writer of the held image (and
// of every frame as a layer when there are several or the image has alpha).
#include "graphics/DrawContext2D.h"
#include "media/loader/OYRMediaLoader.h"
#include "media/loader/PSDFile.h"

namespace {

constexpr uint32_t kDrawLayer = 0x880001;  // blend with source alpha, colour operation "premultiply"

uint32_t BlendFlags(const uint8_t key[4]) {
  auto is = [key](const char* k) { return key[0] == k[0] && key[1] == k[1] && key[2] == k[2] && key[3] == k[3]; };
  if (is("mul ")) return uint32_t(DRAW_BLEND_MULTIPLY) << 24 | kDrawLayer;
  if (is("scrn")) return uint32_t(DRAW_BLEND_ADD) << 24 | kDrawLayer;
  if (is("div ")) return uint32_t(DRAW_BLEND_DODGE) << 24 | kDrawLayer;
  if (is("hLit")) return uint32_t(DRAW_BLEND_SUBTRACT) << 24 | kDrawLayer;
  return kDrawLayer;
}

// Draws the image onto the canvas with the request.
void DrawOnto(DrawContext2D* context, ImageBuffer* canvas, DrawImageRequest* request) {
  if (context->table.AttachTarget(context, canvas, nullptr, nullptr) != 0) return;
  if (context->table.DrawImage(context, request) == 0) context->table.RunImage(context);
}

}  // namespace

EErrorCode OYRMediaLoader::LoadPSD(UVOFileObject* stream, uint32_t format, int32_t bits, int32_t mode,
                                   uint32_t byteLimit) {
  PSD::File file;
  if (EErrorCode message = file.Open(stream); message != 0) return message;
  DeleteImage();
  OYRImage layerImage;
  PSDHeader header;
  file.GetHeader(&header);
  bool failed = false;
  if (mode != -1 && file.GetLayerCount() != 0) {
    if (header.width < 1 || header.height < 1 || header.width > uint32_t(kPSDMaxSide) ||
        header.height > uint32_t(kPSDMaxSide))
      return 1;
    DrawContext2D* context = CreateDrawContext2D();
    if (context == nullptr) return 1;
    ImageBuffer* canvas = nullptr;
    for (uint32_t i = 0; i < file.GetLayerCount() && (mode == 0 || int64_t(i) < mode); ++i) {
      PSDLayerInfo info;
      if (file.GetLayerInfo(&info, i) != 0 || file.ReadLayerImage(&layerImage, int32_t(i)) != 0) {
        failed = true;
        break;
      }
      DrawImageRequest request{};
      request.nFlags = kDrawLayer;
      request.nX = info.left;
      request.nY = info.top;
      request.pImage = layerImage.GetImage();
      if (mode == 0) {
        request.nFlags = BlendFlags(info.blendKey);
        request.nTransparency = uint32_t(info.transparency);
      }
      if (mode > 0 || canvas == nullptr) {
        canvas = CreateImageBuffer(layerImage.GetImage()->nFormatType, int32_t(header.width), int32_t(header.height),
                                   32, 0);
        if (canvas == nullptr) {
          failed = true;
          break;
        }
        FlipImageBuffer(canvas);
        AppendFrame(canvas);
      }
      DrawOnto(context, canvas, &request);
      if (mode > 0 && byteLimit != 0) {
        const uint32_t size = uint32_t(canvas->nByteSize < 0 ? -int64_t(canvas->nByteSize) : canvas->nByteSize);
        if (size >= byteLimit) break;
      }
    }
    context->table.Destroy(context);
  } else if (file.ReadMergedImage(&layerImage) == 0) {
    ImageBuffer* merged = layerImage.GetImage();
    AddRefImageBuffer(merged);
    AppendFrame(merged);
  } else {
    failed = true;
  }
  FinishFrames();
  file.Close();
  if (frames_.GetSize() == 0 || failed) return 1;
  return ConvertFrames(format, bits);
}

EErrorCode OYRMediaLoader::SavePSDFile(UVOFileObject* stream) {
  if (image_ == nullptr) return 1;
  PSD::File file;
  if (file.BeginWrite(stream, image_) != 0) return 1;
  if ((image_->nFormatType & IMAGE_FORMAT_ALPHA) != 0 || frames_.GetSize() > 1) {
    for (uint32_t i = 0; i < frames_.GetSize(); ++i) {
      if (ImageBuffer* frame = GetFrameImage(i)) {
        const PSDLayerDescription layer{frame, nullptr, 0, 0, 0, 0x6E6F726D};  // "norm"
        file.AddLayer(&layer);
      }
    }
  }
  return file.EndWrite();
}
