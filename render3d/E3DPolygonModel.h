// The mesh of the 3D engine: its own texture and surface libraries, a vertex and a normal table (each
// kept as loaded and as last transformed), size vectors for image primitives and a list of primitives
// pointing into those tables. It is read from and written to a model file, or built around one image:
// a billboard, a textured rectangle or an endless textured plane. A model never transforms itself:
// joints write its transformed tables.
#pragma once
#include <cstdint>
#include <vector>

#include "base/ErrorCode.h"
#include "base/Object.h"
#include "base/PtrArray.h"
#include "media/PWBFile.h"
#include "render3d/E3DLibrary.h"
#include "render3d/E3DPrimitive.h"

class E3DPolygonModel : public UVOObject {
  UVO_DECLARE_CLASS(E3DPolygonModel)

 public:
  // The rectangle that asks CreateImagePolygon for the endless plane.
  static constexpr ImageRect kEndlessPlane = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};

  E3DPolygonModel() = default;
  E3DPolygonModel(const E3DPolygonModel&) = delete;
  E3DPolygonModel& operator=(const E3DPolygonModel&) = delete;
  ~E3DPolygonModel() override;

  // The model file (positioned at the container): null or a message text. On a failure the model is
  // left empty.
  virtual EErrorCode ReadModelFile(UVOFileObject* file);
  virtual EErrorCode ReadTextureRecord(PWBFile& file);
  virtual EErrorCode ReadSurfaceRecord(PWBFile& file);
  virtual EErrorCode ReadModelRecord(PWBFile& file);
  // Records of derived models; this class skips every one.
  virtual EErrorCode ReadOtherRecord(PWBFile& file, uint32_t idLow, uint32_t idHigh);
  // Writes the model file into a file opened for writing: null or a message text.
  virtual EErrorCode WriteModelFile(UVOFileObject* file);
  virtual EErrorCode WriteTextureRecord(PWBFile& file);
  virtual EErrorCode WriteSurfaceRecord(PWBFile& file);
  virtual EErrorCode WriteModelRecord(PWBFile& file);
  virtual EErrorCode WriteOtherRecords(PWBFile& file);

  // Frees every primitive, library entry and table; the libraries' parent links stay.
  virtual void DeleteContents();
  // Resize both tables of the kind, zero filling new entries; primitives keep pointing at the same
  // entries, and those that point past a shortened table are removed. 0 done, 1 without memory
  // (nothing changed).
  virtual int32_t SetVertexCount(uint32_t count);
  virtual int32_t SetNormalCount(uint32_t count);
  virtual int32_t SetSizeVectorCount(uint32_t count);

  // A polygon (type below 8) of count entries copied behind the head; the block, or null for another
  // type or without memory.
  RenderPrimitive3D* AddPrimitive(uint32_t type, SurfaceAttribute* surface, uint32_t count,
                                  const E3DPolygonVertex* entries);
  // Appends a copy of each primitive (its size from its head); the number appended.
  uint32_t AddPrimitives(uint32_t count, const RenderPrimitive3D* const* primitives);
  void RemovePrimitives(uint32_t index, uint32_t count);
  void RemoveAllPrimitives();

  // A billboard of the image (or of a copy of its rectangle, held as the texture "image1"); the hot
  // spot defaults to the centre, the scale to (1, 1).
  void CreateImagePrimitive(ImageBuffer* image, const ImageRect* rect, const float* hotSpot, const float* scale);
  // A textured rectangle of the image, or the endless plane for kEndlessPlane, on a new surface
  // "image1" copied from the template (or untextured white defaults).
  void CreateImagePolygon(ImageBuffer* image, const ImageRect* rect, const float* hotSpot,
                          const SurfaceAttribute* surfaceTemplate, float hazeDensity, const uint32_t* hazeColor);
  // Exchanges the image of a model of exactly one primitive: 0, or 1 for another model.
  int32_t AttachImagePolygon(ImageBuffer* image, const ImageRect* rect, const float* hotSpot);

  E3DTextureLibrary& GetTextureLibrary() { return textures_; }
  E3DSurfaceLibrary& GetSurfaceLibrary() { return surfaces_; }
  const E3DTextureLibrary& GetTextureLibrary() const { return textures_; }
  const E3DSurfaceLibrary& GetSurfaceLibrary() const { return surfaces_; }
  uint32_t GetVertexCount() const { return vertexCount_; }
  uint32_t GetNormalCount() const { return normalCount_; }
  uint32_t GetSizeVectorCount() const { return sizeVectorCount_; }
  E3DVertex* GetSourceVertices() const { return sourceVertices_; }
  E3DVertex* GetVertices() const { return vertices_; }
  E3DVertex* GetSourceNormals() const { return sourceNormals_; }
  E3DVertex* GetNormals() const { return normals_; }
  E3DVertex* GetSizeVectors() const { return sizeVectors_; }
  uint32_t GetPrimitiveCount() const { return primitives_.GetSize(); }
  RenderPrimitive3D* GetPrimitive(uint32_t index) const {
    return static_cast<RenderPrimitive3D*>(primitives_.GetAt(index));
  }

 protected:
  // Appends an owned block; frees it and answers false without memory.
  bool AppendPrimitive(RenderPrimitive3D* block);
  // Points the primitives at entries of a moved or shortened table.
  void RebaseTable(uintptr_t oldStart, uint32_t oldCount, E3DVertex* newStart, uint32_t newCount);

  E3DTextureLibrary textures_;
  E3DSurfaceLibrary surfaces_;
  uint32_t vertexCount_ = 0;
  E3DVertex* sourceVertices_ = nullptr;
  E3DVertex* vertices_ = nullptr;
  uint32_t normalCount_ = 0;
  E3DVertex* sourceNormals_ = nullptr;
  E3DVertex* normals_ = nullptr;
  uint32_t sizeVectorCount_ = 0;
  E3DVertex* sizeVectors_ = nullptr;
  EPtrArray primitives_;
};

// Writes the name offset of the image in a texture reference of the record whose 72 bytes start the
// buffer: the name of the image (with the library's fall-back) is appended zero-terminated and its
// offset stored at the reference's place, or 0 stored when no library holds the image. 1 when the
// reference held no image, else 0.
int32_t WriteTextureLink(const ImageBuffer* image, uint32_t referenceOffset, std::vector<uint8_t>& buffer,
                         const E3DTextureLibrary& library);
