// The drawing context's record and its plain operations: creation on a private heap, the target with
// its clip and second image, flags, origin, and the transform builder of sprite-style parameters.
#include "graphics/DrawContext2D.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "graphics/DrawInternal.h"
#include "graphics/Library.h"

namespace draw {

int32_t RunNothing(DrawContext2D*) { return 0; }
int32_t RunUnsupported(DrawContext2D*) { return -1; }
int32_t ShapeNothing(DrawContext2D*) { return 0; }
int32_t ShapeNotPrepared(DrawContext2D*) { return 1; }
int32_t SpanNothing(DrawContext2D*, int32_t, int32_t, int32_t) { return 0; }

}  // namespace draw

namespace {

void FetchNothing(DrawContext2D*, const uint8_t*, int32_t) {}
void ColorNothing(DrawContext2D*, int32_t) {}
void WriteNothing(DrawContext2D*, const uint32_t*, uint8_t*, uint32_t*, int32_t) {}
// The run and stage slots as a new context has them: nothing prepared.
void ResetRunSlots(DrawContext2D* context) {
  DrawContext2DTable& t = context->table;
  t.RunImage = draw::RunUnsupported;
  t.FillShape = draw::ShapeNotPrepared;
  t.FrameShape = draw::ShapeNotPrepared;
  t.FetchRow = FetchNothing;
  t.ColorRow = ColorNothing;
  t.WriteRow = WriteNothing;
  t.ShapeSpan = draw::SpanNothing;
}

void FreeTargetBuffers(DrawContext2D* context) {
  if (context->spans != nullptr) uvoHeapFree(context->heap, context->spans, 0);
  if (context->rowBlock != nullptr) uvoHeapFree(context->heap, context->rowBlock, 0);
  context->spans = nullptr;
  context->rowBlock = nullptr;
  context->rowBuffer = nullptr;
}

void ClipAxis(int32_t& a, int32_t& b, int32_t size) {
  if (a > b) std::swap(a, b);
  auto into = [size](int32_t v) { return v < 0 ? 0 : v >= size ? size - 1 : v; };
  a = into(a);
  b = into(b);
}

}  // namespace

DrawContext2D* CreateDrawContext2D() {
  UVOHeapHandle shared = GetLibraryHeap();
  if (shared == nullptr) return nullptr;
  UVOHeapHandle heap = uvoHeapCreate(8192, 0, UVO_HEAP_NO_LOCK, shared);
  if (heap == nullptr) return nullptr;
  void* block = uvoHeapAllocate(heap, sizeof(DrawContext2D) + 15, UVO_HEAP_ZERO_FILL);
  if (block == nullptr) {
    uvoHeapDestroy(heap);
    return nullptr;
  }
  auto* at = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
  auto* context = new (at) DrawContext2D{};
  context->heap = heap;
  DrawContext2DTable& t = context->table;
  t.Destroy = Destroy;
  t.AttachTarget = AttachTarget;
  t.GetTarget = GetTarget;
  t.GetFlags = GetFlags;
  t.SetFlags = SetFlags;
  t.GetOrigin = GetOrigin;
  t.SetOrigin = SetOrigin;
  t.DrawImage = DrawImage;
  t.DrawLine = DrawLine;
  t.DrawRectangle = DrawRectangle;
  t.DrawEllipse = DrawEllipse;
  t.DrawPolygon = DrawPolygon;
  ResetRunSlots(context);
  return context;
}

int32_t Destroy(DrawContext2D* context) {
  // The record, its span table, row buffer and row tables all live on the private heap.
  uvoHeapDestroy(context->heap);
  return 0;
}

int32_t AttachTarget(DrawContext2D* context, ImageBufferView* target, const ImageRect* clip, ImageBufferView* second) {
  // A draw prepared for the old target must not run on its views.
  ResetRunSlots(context);
  FreeTargetBuffers(context);
  context->target = target;
  context->second = nullptr;
  if (target == nullptr) return 1;
  // The depth test reads one 32-bit word per target pixel: a second image must match it exactly. One
  // that does not is refused; the target stays, to be drawn without a depth test.
  bool secondRefused = second != nullptr && (second->nWidth != target->nWidth ||
                                             second->nHeight != target->nHeight || second->nBitsPerPixel != 32);
  if (!secondRefused) context->second = second;
  size_t spanBytes = (2 + 8 * size_t(uint32_t(target->nHeight)) + 8) * sizeof(int32_t);
  size_t rowBytes = size_t(uint32_t(target->nWidth)) * 4 + 32 + 15;
  context->spans = static_cast<int32_t*>(uvoHeapAllocate(context->heap, spanBytes, UVO_HEAP_NO_MEMORY_BOX));
  context->rowBlock = uvoHeapAllocate(context->heap, rowBytes, UVO_HEAP_NO_MEMORY_BOX);
  if (context->spans == nullptr || context->rowBlock == nullptr) {
    FreeTargetBuffers(context);
    context->target = nullptr;
    context->second = nullptr;
    return 1;
  }
  context->rowBuffer = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(context->rowBlock) + 15) &
                                                   ~uintptr_t(15));
  context->spans[0] = draw::kSpanEmpty;
  context->spans[1] = 0;
  ImageRect c = clip != nullptr ? *clip : ImageRect{0, 0, target->nWidth - 1, target->nHeight - 1};
  ClipAxis(c.left, c.right, target->nWidth);
  ClipAxis(c.top, c.bottom, target->nHeight);
  context->clip = c;
  return secondRefused ? 1 : 0;
}

int32_t GetTarget(DrawContext2D* context, DrawTargetInfo* out) {
  *out = DrawTargetInfo{context->target, context->clip.left, context->clip.top, context->clip.right,
                        context->clip.bottom, context->second};
  return 0;
}

uint32_t GetFlags(DrawContext2D* context) { return context->flags; }

uint32_t SetFlags(DrawContext2D* context, uint32_t flags) {
  context->flags = flags & (DRAW_SMOOTH | DRAW_NO_SMOOTH);
  return context->flags;
}

int32_t GetOrigin(DrawContext2D* context, DrawPoint* out) {
  *out = context->origin;
  return 0;
}

int32_t SetOrigin(DrawContext2D* context, const DrawPoint* origin) {
  context->origin = *origin;
  return 0;
}

int32_t BuildDrawTransform(float* matrix, DrawPoint* position, const DrawPoint* centre, float scaleX, float scaleY,
                           float angle, float crossingAngle, uint32_t flags) {
  double toRadians = (flags & 1) ? 1.0 : 3.14159265358979323846 / 180.0;
  double a = double(angle) * toRadians;
  double b = a + double(crossingAngle) * toRadians;
  matrix[0] = float(double(scaleX) * std::cos(a));
  matrix[1] = float(double(scaleX) * std::sin(a));
  matrix[2] = float(double(scaleY) * std::cos(b));
  matrix[3] = float(double(scaleY) * std::sin(b));
  if (centre != nullptr && position != nullptr) {
    // A move that is not a number, or one beyond the coordinate range, leaves that coordinate alone.
    auto move = [](int32_t& p, double by) {
      double v = double(p) - by;
      if (!std::isfinite(v)) return;
      v = std::nearbyint(v);
      if (v < double(std::numeric_limits<int32_t>::min()) || v > double(std::numeric_limits<int32_t>::max())) return;
      p = int32_t(v);
    };
    move(position->x, double(matrix[0]) * centre->x + double(matrix[2]) * centre->y);
    move(position->y, double(matrix[1]) * centre->x + double(matrix[3]) * centre->y);
  }
  return 0;
}
