// Creation, target and options of the render context, and its embedded drawing context's table.
#include "render3d/RenderContext3D.h"

#include <cstddef>
#include <mutex>
#include <new>

#include "graphics/Library.h"
#include "base/Processor.h"
#include "render3d/RenderStages.h"

namespace {

// Every context's heap is a child of this one; it lives for the process.
UVOHeapHandle sharedParentHeap = nullptr;
// Guards sharedParentHeap, so that threads creating their first contexts at the same moment make
// one parent heap between them.
std::once_flag sharedParentOnce;

UVOHeapHandle SharedParentHeap() {
  // call_once counts a null result as done, so a failed creation is not tried again and
  // CreateRenderContext3D returns null from then on.
  std::call_once(sharedParentOnce, [] { sharedParentHeap = uvoHeapCreate(0, 0, UVO_HEAP_ZERO_FILL, nullptr); });
  return sharedParentHeap;
}

// Valid for the drawing context embedded in a RenderContext3D, because it steps back by that
// member's offset. A drawing context standing alone would give a pointer to unrelated memory.
RenderContext3D* FromDraw(DrawContext2D* draw) {
  return reinterpret_cast<RenderContext3D*>(reinterpret_cast<uint8_t*>(draw) - offsetof(RenderContext3D, draw));
}

// The embedded drawing context: the render context owns its heap and attaches its target.
int32_t EmbeddedDestroy(DrawContext2D*) { return 0; }
// ContextAttachTarget calls AttachTarget on the embedded context directly, so this slot takes no
// part in attaching.
int32_t EmbeddedAttachTarget(DrawContext2D*, ImageBufferView*, const ImageRect*, ImageBufferView*) { return 0; }
int32_t EmbeddedSetOrigin(DrawContext2D* draw, const DrawPoint* origin) {
  SetOrigin(draw, origin);
  RenderContext3D* context = FromDraw(draw);
  // The sum starts from the centre as given, not from the centre in use, so repeated calls do not
  // add up: a centre of 320 with origin 10 gives 330, and origin 0 brings it back to 320.
  context->centreX = context->projection.centreX + float(draw->origin.x);
  context->centreY = context->projection.centreY + float(draw->origin.y);
  return 0;
}

// Frees through the block pointers, since the aligned ones are not what the heap handed out.
// Clearing all four makes a second call do nothing, and a null rowBufferA tells
// RasterizeRenderRecord that there is nothing to draw with.
void FreeRowBuffers(RenderContext3D* context) {
  if (context->rowBlockA != nullptr) uvoHeapFree(context->heap, context->rowBlockA, 0);
  if (context->rowBlockB != nullptr) uvoHeapFree(context->heap, context->rowBlockB, 0);
  context->rowBlockA = context->rowBlockB = nullptr;
  context->rowBufferA = context->rowBufferB = nullptr;
}

// Rounds up to a multiple of 16, so the block needs 15 spare bytes: 0x1009 becomes 0x1010, and
// 0x1010 stays.
uint8_t* Aligned16(void* block) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
}

void SetIdentityEnvironment(RenderContext3D* context) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) context->environment[i][j] = i == j ? 1.0f : 0.0f;
  for (ImageBuffer*& image : context->environmentImages) image = nullptr;
}

// The record and transform operations for the processor.
void ChooseVariants(RenderContext3D* context) {
  // Read at creation and again at each attach, so a changed flag word reaches these slots with the
  // next target. RasterizeRenderRecord reads ProcessorFlags itself for each record.
  context->processorFlags = ProcessorFlags;
  const bool sse = (ProcessorFlags & PROCESSOR_SSE) != 0;
  RenderContext3DOps& o = context->ops;
  o.SetTransform = sse ? SseSetTransform : PlainSetTransform;
  o.TransformPoints = sse ? SseTransformPoints : PlainTransformPoints;
  o.BuildRenderRecord = sse ? SseBuildRenderRecord : PlainBuildRenderRecord;
  o.PrepareRecord = sse ? SsePrepareRecord : PlainPrepareRecord;
  o.CombineColor = sse ? SseCombineColor : PlainCombineColor;
  o.GetRecordsBounds = sse ? SseGetRecordsBounds : PlainGetRecordsBounds;
  o.LightVertices = sse ? SseLightVertices : PlainLightVertices;
  o.ProjectPoints = sse ? SseProjectPoints : PlainProjectPoints;
}

int32_t ContextDestroy(RenderContext3D* context) {
  // The stack heap is not part of the context's heap and goes first: its handle is stored in the
  // context, whose memory disappears with the heap below.
  if (context->stackHeap != nullptr) uvoStackHeapDestroy(context->stackHeap);
  // The record, its row buffers, tables and the drawing context's buffers all live on this heap.
  uvoHeapDestroy(context->heap);
  return 0;
}

// Attaching also resets per-target state: the environment becomes the identity without images and
// both light tables are dropped, so environment and lights have to be set after this call. A null
// target leaves the context without row buffers.
int32_t ContextAttachTarget(RenderContext3D* context, ImageBufferView* target, const ImageRect* clip,
                            ImageBufferView* depth, const RenderProjection3D* projection) {
  int32_t result = AttachTarget(&context->draw, target, clip, depth);
  ChooseVariants(context);
  // A null projection keeps the one from the previous attach; the centre in use is still computed
  // anew from the drawing origin.
  if (projection != nullptr) context->projection = *projection;
  context->centreX = context->projection.centreX + float(context->draw.origin.x);
  context->centreY = context->projection.centreY + float(context->draw.origin.y);
  context->focal = context->projection.focal;
  SetIdentityEnvironment(context);
  if (context->directionalTable != nullptr) uvoHeapFree(context->heap, context->directionalTable, 0);
  if (context->pointTable != nullptr) uvoHeapFree(context->heap, context->pointTable, 0);
  context->directionalTable = context->pointTable = nullptr;
  context->directionalCount = context->pointCount = 0;
  FreeRowBuffers(context);
  if (target != nullptr) {
    const size_t width = size_t(uint32_t(target->nWidth));
    // One 4-byte depth word per target pixel, used as the scratch depth row when no depth image
    // takes part.
    context->rowBlockA = uvoHeapAllocate(context->heap, width * 4 + 64 + 15, UVO_HEAP_NO_MEMORY_BOX);
    // Twelve bytes per pixel is half a 24-byte SpanPixels pair. The colour stage also fills pixels
    // past the right end: at width 640 it can reach pair 320, which ends at byte 7704, beyond 640
    // x 12 = 7680, hence the slack.
    context->rowBlockB = uvoHeapAllocate(context->heap, width * 12 + 192 + 15, UVO_HEAP_NO_MEMORY_BOX);
    if (context->rowBlockA == nullptr || context->rowBlockB == nullptr) {
      FreeRowBuffers(context);
      return 1;
    }
    context->rowBufferA = Aligned16(context->rowBlockA);
    context->rowBufferB = Aligned16(context->rowBlockB);
  }
  return result;
}

const RenderProjection3D* ContextGetProjection(RenderContext3D* context) { return &context->projection; }
DrawContext2D* ContextGetDrawContext2D(RenderContext3D* context) { return &context->draw; }
uint32_t ContextGetOption(RenderContext3D* context) { return context->option; }
int32_t ContextSetOption(RenderContext3D* context, uint32_t option) {
  context->option = option;
  return 0;
}
int32_t ContextSetDepthRange(RenderContext3D* context, float nearDepth, float farDepth) {
  context->depthNear = nearDepth;
  context->depthFar = farDepth;
  return 0;
}

}  // namespace

RenderContext3D* CreateRenderContext3D() {
  UVOHeapHandle parent = SharedParentHeap();
  if (parent == nullptr) return nullptr;
  UVOHeapHandle heap = uvoHeapCreate(8192, 0, UVO_HEAP_NO_LOCK, parent);
  if (heap == nullptr) return nullptr;
  void* block = uvoHeapAllocate(heap, sizeof(RenderContext3D) + 15, UVO_HEAP_ZERO_FILL);
  if (block == nullptr) {
    uvoHeapDestroy(heap);
    return nullptr;
  }
  auto* context = new (Aligned16(block)) RenderContext3D{};
  context->heap = heap;
  RenderContext3DOps& o = context->ops;
  o.Destroy = ContextDestroy;
  o.AttachTarget = ContextAttachTarget;
  o.GetProjection = ContextGetProjection;
  o.GetDrawContext2D = ContextGetDrawContext2D;
  o.GetOption = ContextGetOption;
  o.SetOption = ContextSetOption;
  // ChooseVariants below sets the slots that have two forms again; SetEnvironment and SetLights
  // keep the plain form given here.
  o.SetTransform = PlainSetTransform;
  o.TransformPoints = PlainTransformPoints;
  o.SetDepthRange = ContextSetDepthRange;
  o.SetEnvironment = PlainSetEnvironment;
  o.SetLights = PlainSetLights;
  o.BuildRenderRecord = PlainBuildRenderRecord;
  o.PrepareRecord = PlainPrepareRecord;
  o.CombineColor = PlainCombineColor;
  o.GetRecordsBounds = PlainGetRecordsBounds;
  o.LightVertices = PlainLightVertices;
  o.ProjectPoints = PlainProjectPoints;
  o.SortRecords = SortRenderRecords;
  o.RasterizeRecord = RasterizeRenderRecord;
  o.DrawPolygon = DrawRenderPolygon;
  o.FlushPending = FlushNothingDone;
  ChooseVariants(context);

  // The drawing context: the default table on the context's heap, with the three slots the render
  // context keeps for itself.
  DrawContext2D* draw = CreateDrawContext2D();
  if (draw == nullptr) {
    // The context itself lies on this heap, so destroying the heap releases it too.
    uvoHeapDestroy(heap);
    return nullptr;
  }
  // The temporary drawing context serves just to supply its table, which has to be copied before
  // Destroy ends its life.
  context->draw.table = draw->table;
  draw->table.Destroy(draw);
  context->draw.heap = heap;
  context->draw.table.Destroy = EmbeddedDestroy;
  context->draw.table.AttachTarget = EmbeddedAttachTarget;
  context->draw.table.SetOrigin = EmbeddedSetOrigin;
  context->depthNear = 1.0f;
  context->depthFar = 4294967296.0f;
  SetIdentityEnvironment(context);
  return context;
}

void DestroyRenderContext3D(RenderContext3D* context) {
  if (context != nullptr) context->ops.Destroy(context);
}

void RegisterRenderContext3D() { SetRenderContext3DHooks(CreateRenderContext3D, DestroyRenderContext3D); }
