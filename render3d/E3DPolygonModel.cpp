// The polygon model's tables and primitive list, and the models built around one image.
#include "render3d/E3DPolygonModel.h"

#include <cstring>

#include "base/GlobalAllocator.h"

// Keeps a model's point tables and a list of separately allocated primitives that point straight
// into those tables. Vertices and normals exist twice: the code here writes the source table,
// while primitives refer to the transformed one, which is filled later. Resizing a table moves it,
// so each resize ends in RebaseTable, which redirects the primitives or drops those whose entry is
// gone. The two image builders empty the model, size the tables and then add one primitive;
// AttachImagePolygon later changes the image of that primitive in place. The builders return
// nothing, so a failure shows as a model without a primitive.
UVO_IMPLEMENT_CLASS(E3DPolygonModel, UVOObject)

namespace {

// Built on first use. CreateImagePrimitive stores its cut-out under this name and
// AttachImagePolygon looks it up by the same name.
const EWideString& ImageEntryName() {
  static const EWideString name(u"image1");
  return name;
}

// Calls f on every table pointer the primitive uses.
template <class F>
void ForEachTablePointer(RenderPrimitive3D* primitive, F&& f) {
  if (primitive->type < PRIMITIVE_POLYGON_LIMIT) {
    E3DPolygonVertex* entries = GetPolygonVertices(primitive);
    for (uint32_t i = 0; i < primitive->count; ++i) {
      f(entries[i].vertex);
      // Without the flag the normal field is not touched, so it need not hold a usable pointer.
      // The pointers are passed by reference, which lets f redirect them.
      if ((primitive->type & PRIMITIVE_VERTEX_NORMALS) != 0) f(entries[i].normal);
    }
  } else if (primitive->type == PRIMITIVE_PLANE) {
    // The cast needs the head to lie at the start of the block; the builders likewise store a
    // block through the address of its head.
    auto* plane = reinterpret_cast<E3DPlanePrimitive*>(primitive);
    f(plane->point);
    f(plane->axis[0]);
    f(plane->axis[1]);
  } else if (primitive->type == PRIMITIVE_IMAGE) {
    auto* image = reinterpret_cast<E3DImagePrimitive*>(primitive);
    f(image->position);
    f(image->size);
  }
}

// A table of n zero-filled entries holding the first entries of the old one; null for n 0.
bool ResizedTable(const E3DVertex* old, uint32_t oldCount, uint32_t n, E3DVertex** out) {
  *out = nullptr;
  if (n == 0) return true;
  auto* table = static_cast<E3DVertex*>(GlobalAllocate(size_t(n) * sizeof(E3DVertex), UVO_HEAP_ZERO_FILL));
  if (table == nullptr) return false;
  // Copies the smaller of the two counts: growing from 4 to 6 keeps 4 entries and leaves 2 zero,
  // shrinking from 6 to 4 keeps the first 4. The old table is left for the caller to free.
  if (old != nullptr) std::memcpy(table, old, size_t(n < oldCount ? n : oldCount) * sizeof(E3DVertex));
  *out = table;
  return true;
}

void SetVertex(E3DVertex& v, double x, double y, double z) {
  v.v.Set(x, y, z);
  v.word = 0;
}

// A null image measures 0 by 0, so the default rectangle made from it is 0, 0, -1, -1.
int32_t ImageWidth(const ImageBufferView* image) { return image != nullptr ? image->nWidth : 0; }
int32_t ImageHeight(const ImageBufferView* image) { return image != nullptr ? image->nHeight : 0; }

}  // namespace

// Size of the block in memory, with the polygon's entries directly behind the head. Zero marks
// null or an unknown type, which AddPrimitives relies on to skip such an element.
size_t GetPrimitiveSize(const RenderPrimitive3D* primitive) {
  if (primitive == nullptr) return 0;
  if (primitive->type < PRIMITIVE_POLYGON_LIMIT)
    return sizeof(RenderPrimitive3D) + size_t(primitive->count) * sizeof(E3DPolygonVertex);
  if (primitive->type == PRIMITIVE_PLANE) return sizeof(E3DPlanePrimitive);
  if (primitive->type == PRIMITIVE_IMAGE) return sizeof(E3DImagePrimitive);
  return 0;
}

// Uses fixed sizes, so unlike GetPrimitiveSize the result does not change with the pointer size. A
// polygon of 4 entries takes (4 + 1) * 16 = 80 bytes; widening the count before adding 1 keeps the
// largest count from wrapping.
uint64_t GetStoredPrimitiveSize(uint32_t type, uint32_t count) {
  if (type < PRIMITIVE_POLYGON_LIMIT) return (uint64_t(count) + 1) * 16;
  if (type == PRIMITIVE_PLANE) return 36;
  if (type == PRIMITIVE_IMAGE) return 44;
  return 0;
}

E3DPolygonModel::~E3DPolygonModel() { E3DPolygonModel::DeleteContents(); }

// Leaves an empty model that can be filled again, with null tables and zero counts. Pointers to
// its primitives or tables obtained earlier are no longer valid.
void E3DPolygonModel::DeleteContents() {
  RemoveAllPrimitives();
  textures_.DeleteEntries();
  surfaces_.DeleteEntries();
  for (E3DVertex** block : {&sourceVertices_, &vertices_, &sourceNormals_, &normals_, &sizeVectors_}) {
    GlobalFree(*block);
    *block = nullptr;
  }
  vertexCount_ = normalCount_ = sizeVectorCount_ = 0;
}

// Moves pointers from an old table to the same index in the new one. The old table is already
// freed, so its start comes as a number and is compared but not read. A pointer to entry 3 moves
// to the new entry 3; if the table shrank to 3 entries, the primitive is removed.
void E3DPolygonModel::RebaseTable(uintptr_t oldStart, uint32_t oldCount, E3DVertex* newStart, uint32_t newCount) {
  if (oldStart == 0 || oldCount == 0) return;
  const uintptr_t oldEnd = oldStart + uintptr_t(oldCount) * sizeof(E3DVertex);
  // Runs from the end because RemovePrimitives closes the gap, which would make a forward loop
  // step over the next primitive.
  for (uint32_t i = primitives_.GetSize(); i-- > 0;) {
    bool lost = false;
    ForEachTablePointer(GetPrimitive(i), [&](E3DVertex*& pointer) {
      const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
      // Addresses outside the old range belong to another table and must stay as they are.
      if (address < oldStart || address >= oldEnd) return;
      const uintptr_t index = (address - oldStart) / sizeof(E3DVertex);
      if (index < newCount) pointer = newStart + index;
      else lost = true;
    });
    if (lost) RemovePrimitives(i, 1);
  }
}

// Allocates both tables before freeing either, so a return of 1 leaves the model unchanged.
// Success moves the tables even when the count is the same, so callers must fetch their pointers
// again.
int32_t E3DPolygonModel::SetVertexCount(uint32_t count) {
  E3DVertex *source, *transformed;
  if (!ResizedTable(sourceVertices_, vertexCount_, count, &source)) return 1;
  if (!ResizedTable(vertices_, vertexCount_, count, &transformed)) {
    GlobalFree(source);
    return 1;
  }
  // Taken as a number before the free, since RebaseTable needs the old address afterwards.
  const uintptr_t oldStart = reinterpret_cast<uintptr_t>(vertices_);
  const uint32_t oldCount = vertexCount_;
  GlobalFree(sourceVertices_);
  GlobalFree(vertices_);
  sourceVertices_ = source;
  vertices_ = transformed;
  vertexCount_ = count;
  // Rebasing covers the transformed table alone; a primitive pointing into the source table would
  // not be followed.
  RebaseTable(oldStart, oldCount, vertices_, count);
  return 0;
}

// Works as SetVertexCount does. Shrinking does not remove polygons that lack the vertex normals
// flag, since their normal pointers are not visited.
int32_t E3DPolygonModel::SetNormalCount(uint32_t count) {
  E3DVertex *source, *transformed;
  if (!ResizedTable(sourceNormals_, normalCount_, count, &source)) return 1;
  if (!ResizedTable(normals_, normalCount_, count, &transformed)) {
    GlobalFree(source);
    return 1;
  }
  const uintptr_t oldStart = reinterpret_cast<uintptr_t>(normals_);
  const uint32_t oldCount = normalCount_;
  GlobalFree(sourceNormals_);
  GlobalFree(normals_);
  sourceNormals_ = source;
  normals_ = transformed;
  normalCount_ = count;
  RebaseTable(oldStart, oldCount, normals_, count);
  return 0;
}

// Size vectors have no transformed twin: primitives point at the values as written, so one table
// is enough.
int32_t E3DPolygonModel::SetSizeVectorCount(uint32_t count) {
  E3DVertex* table;
  if (!ResizedTable(sizeVectors_, sizeVectorCount_, count, &table)) return 1;
  const uintptr_t oldStart = reinterpret_cast<uintptr_t>(sizeVectors_);
  const uint32_t oldCount = sizeVectorCount_;
  GlobalFree(sizeVectors_);
  sizeVectors_ = table;
  sizeVectorCount_ = count;
  RebaseTable(oldStart, oldCount, sizeVectors_, count);
  return 0;
}

// Takes over the block in either case and frees it when the list cannot grow, so the caller must
// not use it after false. The block must come from GlobalAllocate.
bool E3DPolygonModel::AppendPrimitive(RenderPrimitive3D* block) {
  if (block == nullptr) return false;
  if (primitives_.Add(block) < 0) {
    GlobalFree(block);
    return false;
  }
  return true;
}

// Accepts polygon types alone. The entries are copied, but their pointers should lead into this
// model's transformed tables, or a later resize will not carry them along. The surface is kept by
// pointer.
RenderPrimitive3D* E3DPolygonModel::AddPrimitive(uint32_t type, SurfaceAttribute* surface, uint32_t count,
                                                 const E3DPolygonVertex* entries) {
  if (type >= PRIMITIVE_POLYGON_LIMIT) return nullptr;
  // A head on the stack lets GetPrimitiveSize work out the size before the block exists.
  const RenderPrimitive3D head{type, surface, count, 0};
  auto* block = static_cast<RenderPrimitive3D*>(GlobalAllocate(GetPrimitiveSize(&head)));
  if (block == nullptr) return nullptr;
  *block = head;
  if (count != 0) std::memcpy(GetPolygonVertices(block), entries, size_t(count) * sizeof(E3DPolygonVertex));
  return AppendPrimitive(block) ? block : nullptr;
}

// Copies blocks byte for byte, so a copy shares the table and surface pointers of its original.
// Null and unknown elements are skipped, while a failed allocation ends the loop and keeps what
// was added: three elements with a null in the middle return 2.
uint32_t E3DPolygonModel::AddPrimitives(uint32_t count, const RenderPrimitive3D* const* primitives) {
  uint32_t added = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t size = GetPrimitiveSize(primitives[i]);
    if (size == 0) continue;
    void* block = GlobalAllocate(size);
    if (block == nullptr) break;
    std::memcpy(block, primitives[i], size);
    if (!AppendPrimitive(static_cast<RenderPrimitive3D*>(block))) break;
    ++added;
  }
  return added;
}

void E3DPolygonModel::RemovePrimitives(uint32_t index, uint32_t count) {
  const uint32_t size = primitives_.GetSize();
  if (index >= size) return;
  // Compares with what is left instead of adding index and count, which could wrap. With 5
  // primitives, index 3 and count 10 become a count of 2.
  if (count > size - index) count = size - index;
  for (uint32_t i = index; i < index + count; ++i) GlobalFree(primitives_.GetAt(i));
  primitives_.RemoveBetween(index, count);
}

void E3DPolygonModel::RemoveAllPrimitives() {
  for (uint32_t i = 0; i < primitives_.GetSize(); ++i) GlobalFree(primitives_.GetAt(i));
  primitives_.RemoveAll();
}

void E3DPolygonModel::CreateImagePrimitive(ImageBuffer* image, const ImageRect* rect, const float* hotSpot,
                                           const float* scale) {
  DeleteContents();
  ImageBuffer* used = image;
  // With a rectangle the model shows its own cut-out copy; without one it refers to the caller's
  // image, which must then outlive its use here.
  if (rect != nullptr) {
    auto* copy = new OYRImage;
    if (copy == nullptr) return;
    copy->CopyImage(image, rect);
    used = copy->GetImage();
    if (textures_.AddTexture(ImageEntryName(), copy) == nullptr) return;
  }
  // The tables must have their final size before the block takes addresses from them, because
  // RebaseTable does not reach a block that is not yet in the list.
  if (SetVertexCount(1) != 0 || SetSizeVectorCount(1) != 0) return;
  // The default hot spot is half the size of the image in use, so a 64 by 32 image gives 32, 16.
  const double hotX = hotSpot != nullptr ? hotSpot[0] : ImageWidth(used) * 0.5;
  const double hotY = hotSpot != nullptr ? hotSpot[1] : ImageHeight(used) * 0.5;
  // The source point is the origin, so after a joint's transform the image sits at that joint's
  // world position.
  SetVertex(sourceVertices_[0], 0, 0, 0);
  SetVertex(sizeVectors_[0], scale != nullptr ? scale[0] : 1.0, scale != nullptr ? scale[1] : 1.0, 0);
  auto* block = static_cast<E3DImagePrimitive*>(GlobalAllocate(sizeof(E3DImagePrimitive), UVO_HEAP_ZERO_FILL));
  if (block == nullptr) return;
  block->head = RenderPrimitive3D{PRIMITIVE_IMAGE, nullptr, 0, 0};
  block->position = &vertices_[0];
  block->size = &sizeVectors_[0];
  block->hotX = float(hotX);
  block->hotY = float(hotY);
  block->transparency = 0;
  block->rotation = 0.0f;
  block->image = used;
  AppendPrimitive(&block->head);
}

void E3DPolygonModel::CreateImagePolygon(ImageBuffer* image, const ImageRect* rect, const float* hotSpot,
                                         const SurfaceAttribute* surfaceTemplate, float hazeDensity,
                                         const uint32_t* hazeColor) {
  DeleteContents();
  SurfaceAttribute* surface = NewSurfaceAttribute(surfaceTemplate != nullptr ? *surfaceTemplate : MakeImageSurfaceAttribute());
  if (surface == nullptr) return;
  // Slots 0 and 4 carry the same image, and AttachImagePolygon replaces both together. The image
  // is referred to, not copied, even when a rectangle is given.
  surface->texture[0].image = image;
  surface->texture[4].image = image;
  if (surfaces_.AddSurface(ImageEntryName(), surface) == nullptr) return;

  // Edges are inclusive: an image 64 wide gives left 0 and right 63.
  const ImageRect r = rect != nullptr ? *rect : ImageRect{0, 0, ImageWidth(image) - 1, ImageHeight(image) - 1};
  const bool endless = r.left == kEndlessPlane.left && r.top == kEndlessPlane.top && r.right == kEndlessPlane.right &&
                       r.bottom == kEndlessPlane.bottom;
  double hotX, hotY;
  if (hotSpot != nullptr) {
    hotX = hotSpot[0];
    hotY = hotSpot[1];
  } else if (endless) {
    hotX = hotY = 0;
  } else {
    // Widening before the addition keeps large edges from overflowing. Edges 0 and 63 give 31.5,
    // not the 32 that CreateImagePrimitive takes for the same width.
    hotX = (double(r.left) + r.right) * 0.5;
    hotY = (double(r.top) + r.bottom) * 0.5;
  }

  if (endless) {
    if (SetVertexCount(1) != 0 || SetNormalCount(2) != 0) return;
    // Puts the plane's point at minus the hot spot, so that the hot spot falls on the model's
    // origin.
    SetVertex(sourceVertices_[0], -hotX, -hotY, 0);
    // The axes are kept as normals so that a joint's matrix turns them without its position being
    // added.
    SetVertex(sourceNormals_[0], 1, 0, 0);
    SetVertex(sourceNormals_[1], 0, 1, 0);
    auto* block = static_cast<E3DPlanePrimitive*>(GlobalAllocate(sizeof(E3DPlanePrimitive), UVO_HEAP_ZERO_FILL));
    if (block == nullptr) return;
    block->head = RenderPrimitive3D{PRIMITIVE_PLANE, surface, 0, 0};
    block->point = &vertices_[0];
    block->axis[0] = &normals_[0];
    block->axis[1] = &normals_[1];
    block->hazeDensity = hazeDensity;
    block->hazeColor = hazeColor != nullptr ? *hazeColor : 0;
    AppendPrimitive(&block->head);
    return;
  }

  if (SetVertexCount(4) != 0 || SetNormalCount(1) != 0) return;
  // Corners relative to the hot spot: a rectangle 0, 0, 63, 31 with the default hot spot gives x
  // from -31.5 to 31.5 and y from -15.5 to 15.5.
  const double x0 = r.left - hotX, x1 = r.right - hotX, y0 = r.top - hotY, y1 = r.bottom - hotY;
  SetVertex(sourceVertices_[0], x0, y0, 0);
  SetVertex(sourceVertices_[1], x1, y0, 0);
  SetVertex(sourceVertices_[2], x1, y1, 0);
  SetVertex(sourceVertices_[3], x0, y1, 0);
  SetVertex(sourceNormals_[0], 0, 0, -1);
  E3DPolygonVertex entries[4];
  for (uint32_t i = 0; i < 4; ++i) {
    entries[i].vertex = &vertices_[i];
    entries[i].normal = &normals_[0];
    // Adding the hot spot back gives the position within the image, here -31.5 + 31.5 = 0 for the
    // left edge. It reads the source table because the transformed one is not filled yet.
    const float u = float(hotX + sourceVertices_[i].v.x), v = float(hotY + sourceVertices_[i].v.y);
    // Stores the bits of the float unchanged, without converting the value to the word's type.
    std::memcpy(&entries[i].word[0], &u, 4);
    std::memcpy(&entries[i].word[1], &v, 4);
  }
  AddPrimitive(PRIMITIVE_VERTEX_NORMALS | PRIMITIVE_TEXTURED, surface, 4, entries);
}

// Works on a model holding exactly one primitive and returns 1 for any other number. Tables keep
// their size, so pointers into them stay valid.
int32_t E3DPolygonModel::AttachImagePolygon(ImageBuffer* image, const ImageRect* rect, const float* hotSpot) {
  if (primitives_.GetSize() != 1) return 1;
  RenderPrimitive3D* primitive = GetPrimitive(0);
  if (primitive == nullptr) return 1;

  if (primitive->type == PRIMITIVE_IMAGE) {
    auto* billboard = reinterpret_cast<E3DImagePrimitive*>(primitive);
    ImageBuffer* used = image;
    if (rect != nullptr) {
      // "image1" may exist without an image; it is made when missing.
      uint32_t index = UINT32_MAX;
      FindNamedEntry(textures_, ImageEntryName(), &index);
      E3DTextureEntry* entry = index != UINT32_MAX ? textures_.GetEntry(index) : nullptr;
      OYRImage* holder = entry != nullptr ? entry->image : nullptr;
      if (holder == nullptr) {
        holder = new OYRImage;
        if (holder == nullptr) return 1;
        // An entry that exists without an image is filled in place, which avoids a second entry of
        // the same name.
        if (entry != nullptr) entry->image = holder;
        else if (textures_.AddTexture(ImageEntryName(), holder) == nullptr) return 1;
      }
      holder->CopyImage(image, rect);
      used = holder->GetImage();
    }
    billboard->image = used;
    // Without a hot spot the billboard keeps its former one, whereas a polygon below is centred on
    // its rectangle again.
    if (hotSpot != nullptr) {
      billboard->hotX = hotSpot[0];
      billboard->hotY = hotSpot[1];
    }
    return 0;
  }

  if (primitive->surface != nullptr) {
    primitive->surface->texture[0].image = image;
    primitive->surface->texture[4].image = image;
  }
  if (primitive->type == PRIMITIVE_PLANE) {
    // A plane ignores the rectangle, and without a hot spot its point stays where it was.
    if (hotSpot != nullptr && vertexCount_ >= 1) SetVertex(sourceVertices_[0], -hotSpot[0], -hotSpot[1], 0);
  } else if (primitive->type < PRIMITIVE_POLYGON_LIMIT && vertexCount_ >= 4) {
    const ImageRect r = rect != nullptr ? *rect : ImageRect{0, 0, ImageWidth(image) - 1, ImageHeight(image) - 1};
    const double hotX = hotSpot != nullptr ? hotSpot[0] : (double(r.left) + r.right) * 0.5;
    const double hotY = hotSpot != nullptr ? hotSpot[1] : (double(r.top) + r.bottom) * 0.5;
    const double x0 = r.left - hotX, x1 = r.right - hotX, y0 = r.top - hotY, y1 = r.bottom - hotY;
    // Rewrites the source corners in the order CreateImagePolygon uses; the transformed corners
    // follow at the next transform.
    SetVertex(sourceVertices_[0], x0, y0, 0);
    SetVertex(sourceVertices_[1], x1, y0, 0);
    SetVertex(sourceVertices_[2], x1, y1, 0);
    SetVertex(sourceVertices_[3], x0, y1, 0);
  }
  return 0;
}
