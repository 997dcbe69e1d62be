// The texture and surface libraries of a polygon model: name-sorted arrays of owned entries (images
// and surface records), with an optional parent library that lookups may fall back to. Names are
// ordered by UTF-16 code units; equal names may stand side by side, a new one behind the others.
#pragma once
#include <cstdint>

#include "base/PtrArray.h"
#include "base/String.h"
#include "media/OYRImage.h"
#include "render3d/SurfaceAttribute.h"

struct E3DTextureEntry {
  EWideString name;  // first, so that an entry's address is its name's
  OYRImage* image;   // owned, may be null
};

struct E3DSurfaceEntry {
  EWideString name;
  SurfaceAttribute* attribute;  // owned, on the global heap
};

class E3DTextureLibrary : public EPtrArray {
  UVO_DECLARE_CLASS(E3DTextureLibrary)

 public:
  E3DTextureLibrary() = default;
  ~E3DTextureLibrary() override;

  E3DTextureEntry* GetEntry(uint32_t index) const { return static_cast<E3DTextureEntry*>(GetAt(index)); }
  E3DTextureLibrary* GetParent() const { return parent_; }
  void SetParent(E3DTextureLibrary* parent) { parent_ = parent; }

  // The buffer of the entry of that name, when its image holds one; else the parent's with the fall-back.
  ImageBuffer* FindTexture(const EWideString& name, bool fallBack) const;
  // 0 and the name of the first entry (array order) whose image holds exactly that buffer; 1 when none
  // has it (the parent chain is scanned too with the fall-back).
  int32_t FindTextureName(const ImageBuffer* image, EWideString& name, bool fallBack) const;
  // Takes the image (null allowed) under a copy of the name, behind any entries of the same name. The
  // entry, or null without memory (the image is then deleted).
  E3DTextureEntry* AddTexture(const EWideString& name, OYRImage* image);
  // Deletes every entry, from the last to the first; the parent link stays.
  void DeleteEntries();

 private:
  E3DTextureLibrary* parent_ = nullptr;
};

class E3DSurfaceLibrary : public EPtrArray {
  UVO_DECLARE_CLASS(E3DSurfaceLibrary)

 public:
  E3DSurfaceLibrary() = default;
  ~E3DSurfaceLibrary() override;

  E3DSurfaceEntry* GetEntry(uint32_t index) const { return static_cast<E3DSurfaceEntry*>(GetAt(index)); }
  E3DSurfaceLibrary* GetParent() const { return parent_; }
  void SetParent(E3DSurfaceLibrary* parent) { parent_ = parent; }

  SurfaceAttribute* FindSurface(const EWideString& name, bool fallBack) const;
  int32_t FindSurfaceName(const SurfaceAttribute* attribute, EWideString& name, bool fallBack) const;
  // Takes the record (allocated with GlobalAllocate) as AddTexture takes an image.
  E3DSurfaceEntry* AddSurface(const EWideString& name, SurfaceAttribute* attribute);
  void DeleteEntries();

 private:
  E3DSurfaceLibrary* parent_ = nullptr;
};

// A copy of the record on the global heap, null without memory.
SurfaceAttribute* NewSurfaceAttribute(const SurfaceAttribute& source);

// Binary search of one library's own entries (no parent): the entry's object or null; the index of
// the match is stored when asked for, nothing is stored without one.
OYRImage* FindNamedEntry(const E3DTextureLibrary& library, const EWideString& name, uint32_t* index = nullptr);
SurfaceAttribute* FindNamedEntry(const E3DSurfaceLibrary& library, const EWideString& name, uint32_t* index = nullptr);
