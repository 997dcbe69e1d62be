// The render front end: turns joints and models into a list of render records and draws them into an
// image through a render context. It owns the camera, the contexts, a heap for the record list and a
// stack heap for one frame's records; with two processors a worker thread draws the lower half of the
// picture while the caller draws the upper half. A frame: PrepareRendering (once, or again when the
// target changes), SetLightEntries, AddModel / AddPolygon, SortRenderRecords, Render,
// ClearRenderRecords.
#pragma once
#include <cstdint>

#include "base/Heap.h"
#include "base/Object.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "render3d/E3DModelJoint.h"
#include "render3d/E3DViewPoint.h"
#include "render3d/LightEntry.h"
#include "render3d/RenderContext3D.h"

class E3DRenderPolygon : public UVOObject {
  UVO_DECLARE_CLASS(E3DRenderPolygon)

 public:
  E3DRenderPolygon() = default;
  E3DRenderPolygon(const E3DRenderPolygon&) = delete;
  E3DRenderPolygon& operator=(const E3DRenderPolygon&) = delete;
  ~E3DRenderPolygon() override;

  // 0, or 3 without a projection, or without a target and a clip rectangle. The heap size, capacity
  // and thread count (0: 2 on a machine of two processors or more, else 1) count only on the first
  // call after construction or Release; later calls only reattach the main context.
  virtual int32_t PrepareRendering(ImageBuffer* target, const ImageRect* clip, ImageBuffer* depth,
                                   const RenderProjection3D* projection, uint32_t heapSize, uint32_t capacity,
                                   uint32_t threadCount);
  virtual int32_t Release();
  // Adds the records of the joint's models (and with recurse of its children's), composing the joint
  // with its parent or the camera first.
  virtual int32_t AddModel(E3DModelJoint* joint, const uint32_t* colors, int32_t transparency, uint32_t recurse);
  // One primitive already in camera space.
  virtual int32_t AddPolygon(const RenderPrimitive3D* primitive, const uint32_t* colors, int32_t transparency);
  virtual int32_t SortRenderRecords();
  // Draws the list through the context (null: the main one); 1 without a context.
  virtual int32_t Render(RenderContext3D* context);
  virtual int32_t ClearRenderRecords();
  // The lights in world space, passed to the main context in camera space.
  int32_t SetLightEntries(uint32_t count, const LightEntry* lights);

  RenderContext3D* GetContext() const { return context_; }
  E3DViewPointJoint& Camera() { return camera_; }
  uint32_t GetRecordCount() const { return count_; }
  RenderRecord3D* const* GetRecords() const { return records_; }
  uint32_t GetThreadCount() const { return threadCount_; }
  uint32_t sortingFlags = 3;

 private:
  static uint32_t RenderThreadProc(void* self);
  bool Reserve(uint64_t needed);
  void DrawList(RenderContext3D* context);

  RenderContext3D* context_ = nullptr;
  UVOHeapHandle recordHeap_ = nullptr;
  UVOStackHeapHandle frameHeap_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  RenderRecord3D** records_ = nullptr;
  E3DViewPointJoint camera_;
  ImageBuffer* target_ = nullptr;
  ImageBuffer* depth_ = nullptr;
  ImageRect clip_{0, 0, -1, -1};
  RenderProjection3D projection_{0, 0, 0};
  uint32_t threadCount_ = 1;
  RenderContext3D* upper_ = nullptr;
  RenderContext3D* lower_ = nullptr;
  platform::Handle worker_ = nullptr;
  platform::ThreadId workerId_ = 0;
  platform::Handle workerEvent_ = nullptr;
};
