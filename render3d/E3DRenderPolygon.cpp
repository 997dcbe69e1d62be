// The render front end: record list, camera-space lights and the two-thread drawing of a frame.
#include "render3d/E3DRenderPolygon.h"

#include <bit>
#include <cstring>
#include <algorithm>

#include "graphics/Library.h"
#include "platform/Sync.h"
#include "render3d/E3DPolygonModel.h"
#include "render3d/E3DPrimitive.h"

// Builds a list of record pointers from joints and primitives and draws it in array order, alone
// or with a worker thread. The records lie in the stack heap and live for one frame, while the
// pointer array lies in its own heap and is kept for the next. For a split frame Render posts the
// lower half to the worker, draws the upper half itself and waits on an event, so both threads
// read the same list and it must not change until Render returns. The camera's placement has to be
// built before lights and models are added, as neither step builds it.
UVO_IMPLEMENT_CLASS(E3DRenderPolygon, UVOObject)

namespace {

constexpr uint32_t kRenderLowerHalf = 0x401;
// Fewest rows and also fewest columns of the clip for a split; a smaller picture is drawn by the
// caller alone.
constexpr int32_t kSplitMinimum = 64;

}  // namespace

E3DRenderPolygon::~E3DRenderPolygon() { Release(); }

int32_t E3DRenderPolygon::PrepareRendering(ImageBuffer* target, const ImageRect* clip, ImageBuffer* depth,
                                           const RenderProjection3D* projection, uint32_t heapSize,
                                           uint32_t capacity, uint32_t threadCount) {
  if (projection == nullptr) return 3;
  if (clip == nullptr && target == nullptr) return 3;
  target_ = target;
  depth_ = depth;
  // Rectangles include their last row and column, so a 640 x 480 target without a clip gives {0,
  // 0, 639, 479}.
  clip_ = clip != nullptr ? *clip : ImageRect{0, 0, target->nWidth - 1, target->nHeight - 1};
  projection_ = *projection;
  if (context_ != nullptr) return context_->ops.AttachTarget(context_, target, clip, depth, &projection_);

  context_ = CreateRenderContext3D();
  // The heap has no lock, so only the thread that builds the list may allocate from it; the worker
  // just reads the array.
  recordHeap_ = uvoHeapCreate(0, 0, UVO_HEAP_NO_LOCK, nullptr);
  frameHeap_ = uvoStackHeapCreate(heapSize, heapSize, 0);
  count_ = 0;
  capacity_ = capacity;
  records_ = recordHeap_ != nullptr && capacity != 0
                 ? static_cast<RenderRecord3D**>(uvoHeapAllocate(recordHeap_, size_t(capacity) * sizeof(void*), 0))
                 : nullptr;
  if (records_ == nullptr) capacity_ = 0;
  if (threadCount == 0) {
    uint64_t processMask = 0, systemMask = 0;
    threadCount = platform::GetProcessAffinityMask(&processMask, &systemMask) && std::popcount(systemMask) >= 2 ? 2 : 1;
  }
  threadCount_ = threadCount;
  if (threadCount_ == 2) {
    workerEvent_ = platform::CreateEvent(true, false);
    worker_ = workerEvent_ != nullptr ? platform::CreateThread(RenderThreadProc, this, 0, 0, &workerId_) : nullptr;
    if (worker_ != nullptr) {
      // The worker signals once its message queue exists. Without this wait an early post, of a
      // frame or of WM_QUIT, could fail because the thread has no queue yet.
      platform::WaitForSingleObject(workerEvent_, platform::INFINITE);
      platform::ResetEvent(workerEvent_);
      upper_ = CreateRenderContext3D();
      lower_ = CreateRenderContext3D();
    }
    // Without the worker or its contexts the frame is drawn by the caller alone.
    if (worker_ == nullptr || upper_ == nullptr || lower_ == nullptr) threadCount_ = 1;
  }
  if (context_ == nullptr) return 3;
  return context_->ops.AttachTarget(context_, target, clip, depth, &projection_);
}

int32_t E3DRenderPolygon::Release() {
  // The worker goes first: it uses the event, the lower context and the list, so it must have
  // ended before those are freed.
  if (worker_ != nullptr) {
    platform::PostThreadMessage(workerId_, platform::WM_QUIT, 0, 0);
    platform::WaitForSingleObject(worker_, platform::INFINITE);
    platform::CloseHandle(worker_);
    worker_ = nullptr;
    workerId_ = 0;
  }
  if (workerEvent_ != nullptr) platform::CloseHandle(workerEvent_);
  workerEvent_ = nullptr;
  DestroyRenderContext3D(upper_);
  DestroyRenderContext3D(lower_);
  upper_ = lower_ = nullptr;
  threadCount_ = 1;
  // The pointer array goes with its heap, which is why records_ is only set to null below.
  if (recordHeap_ != nullptr) uvoHeapDestroy(recordHeap_);
  if (frameHeap_ != nullptr) uvoStackHeapDestroy(frameHeap_);
  recordHeap_ = nullptr;
  frameHeap_ = nullptr;
  count_ = capacity_ = 0;
  records_ = nullptr;
  DestroyRenderContext3D(context_);
  context_ = nullptr;
  return 0;
}

// Grows to exactly the size asked for, so callers add the slack themselves. On failure the array
// and its capacity stay as they were.
bool E3DRenderPolygon::Reserve(uint64_t needed) {
  if (needed <= capacity_) return true;
  if (recordHeap_ == nullptr || needed > UINT32_MAX) return false;
  void* grown = records_ != nullptr ? uvoHeapReallocate(recordHeap_, records_, size_t(needed) * sizeof(void*), 0)
                                    : uvoHeapAllocate(recordHeap_, size_t(needed) * sizeof(void*), 0);
  if (grown == nullptr) return false;
  records_ = static_cast<RenderRecord3D**>(grown);
  capacity_ = uint32_t(needed);
  return true;
}

int32_t E3DRenderPolygon::AddModel(E3DModelJoint* joint, const uint32_t* colors, int32_t transparency,
                                   uint32_t recurse) {
  if (joint == nullptr || context_ == nullptr || frameHeap_ == nullptr) return 0;
  joint->LoadLocalMatrix();
  // A joint without a parent hangs below the camera, which brings its models into camera space.
  // Children come later in the recursion, when this joint is already composed.
  joint->ComposeWithParent(joint->GetParent() != nullptr ? *joint->GetParent() : camera_);
  uint64_t sum = 0;
  for (uint32_t m = 0; m < joint->GetModelCount(); ++m)
    if (joint->GetModel(m) != nullptr) sum += joint->GetModel(m)->GetPrimitiveCount();
  // Room for the whole joint plus half the old capacity: with capacity 100, 90 records and 20
  // primitives it asks for 160. A failure is not final, as each record checks for room again
  // below.
  if (capacity_ < count_ + sum) Reserve(capacity_ / 2 + count_ + sum);
  for (uint32_t m = 0; m < joint->GetModelCount(); ++m) {
    E3DPolygonModel* model = joint->GetModel(m);
    if (model == nullptr) continue;
    // The primitives point into the tables written here, so this has to come before their records
    // are built.
    joint->TransformModel(context_, model);
    for (uint32_t p = 0; p < model->GetPrimitiveCount(); ++p) {
      RenderRecord3D* r = context_->ops.BuildRenderRecord(context_, frameHeap_, model->GetPrimitive(p));
      if (r == nullptr) continue;
      r = context_->ops.PrepareRecord(context_, frameHeap_, r);
      if (r == nullptr) continue;
      // Without colours and transparency there is nothing to combine and the call is saved; a
      // nonzero result drops the record.
      if ((colors != nullptr || transparency != 0) && context_->ops.CombineColor(context_, r, colors, transparency) != 0)
        continue;
      if (count_ >= capacity_ && !Reserve(uint64_t(capacity_) + capacity_ / 2 + 1)) continue;
      records_[count_++] = r;
    }
  }
  if ((recurse & 0xFF) != 0)
    for (uint32_t c = 0; c < joint->GetChildCount(); ++c) AddModel(joint->GetChild(c), colors, transparency, 1);
  return 0;
}

int32_t E3DRenderPolygon::AddPolygon(const RenderPrimitive3D* primitive, const uint32_t* colors, int32_t transparency) {
  if (context_ == nullptr || frameHeap_ == nullptr) return 0;
  RenderRecord3D* r = context_->ops.BuildRenderRecord(context_, frameHeap_, primitive);
  if (r != nullptr) r = context_->ops.PrepareRecord(context_, frameHeap_, r);
  if (r == nullptr || context_->ops.CombineColor(context_, r, colors, transparency) != 0) return 0;
  // The minimum step of 1 lets an empty array grow, since half of capacity 0 or 1 is 0. From 10 it
  // grows to 15.
  if (count_ >= capacity_ && !Reserve(uint64_t(capacity_) + std::max<uint32_t>(1, capacity_ / 2))) return 0;
  records_[count_++] = r;
  return 0;
}

int32_t E3DRenderPolygon::SortRenderRecords() {
  if (context_ == nullptr) return 0;
  return context_->ops.SortRecords(context_, records_, count_, sortingFlags);
}

// Runs in both threads at once during a split frame, each with its own context, and changes
// neither the array nor the count.
void E3DRenderPolygon::DrawList(RenderContext3D* context) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (records_[i] == nullptr) continue;
    if (context->ops.RasterizeRecord(context, records_[i]) == 0) context->ops.FlushPending(context);
  }
}

int32_t E3DRenderPolygon::Render(RenderContext3D* context) {
  if (context == nullptr) context = context_;
  if (context == nullptr) return 1;
  bool split = false;
  if (threadCount_ == 2 && upper_ != nullptr && lower_ != nullptr) {
    DrawContext2D* draw = &context->draw;
    const ImageRect clip = draw->clip;
    if (draw->target != nullptr && int64_t(clip.bottom) - clip.top + 1 >= kSplitMinimum &&
        int64_t(clip.right) - clip.left + 1 >= kSplitMinimum) {
      // The middle row belongs to the upper half: rows 0 to 479 give mid 239, so 0..239 above and
      // 240..479 below. The halves share no row, and the 64-bit sum cannot overflow.
      const int32_t mid = int32_t((int64_t(clip.top) + clip.bottom) / 2);
      const ImageRect lowerClip{clip.left, mid + 1, clip.right, clip.bottom};
      const ImageRect upperClip{clip.left, clip.top, clip.right, mid};
      ImageBufferView* target = draw->target;
      ImageBufferView* depth = draw->second;
      if (lower_->ops.AttachTarget(lower_, target, &lowerClip, depth, &projection_) == 0 &&
          upper_->ops.AttachTarget(upper_, target, &upperClip, depth, &projection_) == 0) {
        // The half contexts take over the option and flags of the context passed in, so both parts
        // are drawn with the same settings.
        for (RenderContext3D* half : {lower_, upper_}) {
          half->ops.SetOption(half, context->option);
          half->draw.table.SetFlags(&half->draw, draw->flags);
        }
        // Only a successful post narrows the caller to the upper half; otherwise it draws the full
        // clip with its own context.
        split = platform::PostThreadMessage(workerId_, kRenderLowerHalf, 0, 0);
        if (split) context = upper_;
      }
    }
  }
  DrawList(context);
  if (split) {
    // Once this returns the worker has finished with the records and the image, so the caller may
    // clear the list. The reset keeps the next frame's wait from passing at once.
    platform::WaitForSingleObject(workerEvent_, platform::INFINITE);
    platform::ResetEvent(workerEvent_);
  }
  return 0;
}

int32_t E3DRenderPolygon::ClearRenderRecords() {
  if (frameHeap_ != nullptr) uvoStackHeapFree(frameHeap_);
  // The array still holds pointers to the freed records, so the count must drop with them.
  count_ = 0;
  return 0;
}

// Uses the camera matrix as it stands now, so lights have to be set again after the camera moves.
// A null array counts as no lights.
int32_t E3DRenderPolygon::SetLightEntries(uint32_t count, const LightEntry* lights) {
  if (context_ == nullptr) return 0;
  if (lights == nullptr) count = 0;
  // The caller's array stays as it is: up to 16 copies here, more in a block of their own.
  LightEntry local[16];
  LightEntry* copies = local;
  if (count > 16) {
    copies = static_cast<LightEntry*>(uvoHeapAllocate(nullptr, size_t(count) * sizeof(LightEntry), 0));
    if (copies == nullptr) return 1;
  }
  if (count != 0) std::memcpy(copies, lights, size_t(count) * sizeof(LightEntry));
  for (uint32_t i = 0; i < count; ++i) {
    LightEntry& light = copies[i];
    // A direction is only rotated, while a point is rotated and then shifted by the camera
    // position. Other light types pass unchanged.
    if (light.nLightType == LIGHT_DIRECTIONAL) {
      camera_.localMatrix.TransformVector(light.vecLight);
    } else if (light.nLightType == LIGHT_POINT) {
      camera_.localMatrix.TransformVector(light.vecLight);
      light.vecLight.x += camera_.localPosition.x;
      light.vecLight.y += camera_.localPosition.y;
      light.vecLight.z += camera_.localPosition.z;
    }
  }
  const int32_t result = context_->ops.SetLights(context_, 0, count, copies);
  if (copies != local) uvoHeapFree(nullptr, copies, 0);
  return result;
}

uint32_t E3DRenderPolygon::RenderThreadProc(void* parameter) {
  auto* self = static_cast<E3DRenderPolygon*>(parameter);
  InitializeKernelThread();
  platform::Message message;
  // Peeking makes the system create this thread's message queue, which must exist before the event
  // tells the creator that it may post.
  platform::PeekMessage(&message, nullptr, 0, 0, platform::PM_NOREMOVE);
  platform::SetEvent(self->workerEvent_);
  while (platform::GetMessage(&message, nullptr, 0, 0) > 0) {
    if (message.message == platform::WM_QUIT) break;
    if (message.message != kRenderLowerHalf) continue;
    self->DrawList(self->lower_);
    platform::SetEvent(self->workerEvent_);
  }
  CloseKernelThread();
  return 0;
}
