// Texture and surface libraries: sorted insertion, binary-search lookups with the parent fall-back and
// the reverse lookups from an image or a record to its name.
#include "render3d/E3DLibrary.h"

#include <cstring>
#include <new>

#include "base/GlobalAllocator.h"
#include "base/NamedEntry.h"
#include "media/LittleEndian.h"

// Keeps named textures and surface records in arrays sorted by name, and converts a surface record
// to and from its little-endian stored bytes. Adding goes through InsertionPoint, which keeps the
// order that the binary search in SearchEntry relies on, so an entry must not be renamed in place.
// Lookups by name probe one library and, when asked, climb the parent links; lookups by object
// scan linearly, since the order says nothing about addresses. Entries own their objects: images
// go with delete, surface records with GlobalFree, and a parent library is not freed here.
UVO_IMPLEMENT_CLASS(E3DTextureLibrary, EPtrArray)
UVO_IMPLEMENT_CLASS(E3DSurfaceLibrary, EPtrArray)

namespace {

// Index of an entry of that name (whichever the search meets first), or -1.
int32_t SearchEntry(const EPtrArray& array, const EWideString& name) {
  // The bounds are signed because an empty array gives high = -1, which skips the loop, and a name
  // before the first entry also drives high to -1.
  int32_t low = 0, high = int32_t(array.GetSize()) - 1;
  void* const* data = array.GetData();
  while (low <= high) {
    const int32_t middle = (low + high) >> 1;
    // The entry's address stands for its name because the name is the first member of both entry
    // types. A negative order means the wanted name sorts before the middle entry.
    const int32_t order = CompareEntryNames(&name, data[middle]);
    if (order < 0) high = middle - 1;
    else if (order > 0) low = middle + 1;
    else return middle;
  }
  return -1;
}

// The first position whose name sorts after the given one.
uint32_t InsertionPoint(const EPtrArray& array, const EWideString& name) {
  // Equal names push low upwards, so the result lies behind the last of them. With a, b, b, c and
  // a new b, the middles are 1, 2 and 3, low ends at 3, and the entry goes in front of c.
  int32_t low = 0, high = int32_t(array.GetSize()) - 1;
  void* const* data = array.GetData();
  while (low <= high) {
    const int32_t middle = (low + high) >> 1;
    if (CompareEntryNames(&name, data[middle]) < 0) high = middle - 1;
    else low = middle + 1;
  }
  return uint32_t(low);
}

// Copies a name unless it is the very string asked for.
void CopyName(EWideString& out, const EWideString& name) {
  // The output may be the very name of the entry that was found, in which case nothing is
  // assigned.
  if (&out != &name) out = name;
}

}  // namespace

SurfaceAttribute* NewSurfaceAttribute(const SurfaceAttribute& source) {
  // The memory comes from the global heap, so the record has to be released with GlobalFree, as
  // DeleteEntries and a failed AddSurface do.
  auto* attribute = static_cast<SurfaceAttribute*>(GlobalAllocate(sizeof(SurfaceAttribute)));
  if (attribute != nullptr) *attribute = source;
  return attribute;
}

OYRImage* FindNamedEntry(const E3DTextureLibrary& library, const EWideString& name, uint32_t* index) {
  const int32_t found = SearchEntry(library, name);
  if (found < 0) return nullptr;
  // The index is stored as soon as the name matches, so a null result can still come with an index
  // when the entry holds no image.
  if (index != nullptr) *index = uint32_t(found);
  return library.GetEntry(uint32_t(found))->image;
}

SurfaceAttribute* FindNamedEntry(const E3DSurfaceLibrary& library, const EWideString& name, uint32_t* index) {
  const int32_t found = SearchEntry(library, name);
  if (found < 0) return nullptr;
  if (index != nullptr) *index = uint32_t(found);
  return library.GetEntry(uint32_t(found))->attribute;
}

// ---- E3DTextureLibrary ----------------------------------------------------------------------------

E3DTextureLibrary::~E3DTextureLibrary() { DeleteEntries(); }

// The final RemoveAll leaves an empty array, so the destructor may follow an explicit call without
// deleting anything twice.
void E3DTextureLibrary::DeleteEntries() {
  for (uint32_t i = GetSize(); i-- > 0;) {
    E3DTextureEntry* entry = GetEntry(i);
    if (entry == nullptr) continue;
    delete entry->image;
    delete entry;
  }
  RemoveAll();
}

ImageBuffer* E3DTextureLibrary::FindTexture(const EWideString& name, bool fallBack) const {
  for (const E3DTextureLibrary* library = this; library != nullptr; library = library->parent_) {
    const int32_t found = SearchEntry(*library, name);
    if (found >= 0) {
      // A matching entry without an image buffer does not end the search: with the fall-back the
      // parent is asked next. One entry is probed per library, even when several share the name.
      const OYRImage* image = library->GetEntry(uint32_t(found))->image;
      if (image != nullptr && image->GetImage() != nullptr) return image->GetImage();
    }
    if (!fallBack) break;
  }
  return nullptr;
}

int32_t E3DTextureLibrary::FindTextureName(const ImageBuffer* image, EWideString& name, bool fallBack) const {
  for (const E3DTextureLibrary* library = this; library != nullptr; library = library->parent_) {
    // The array is sorted by name, so finding an image means walking it. The name is left
    // untouched when the result is 1.
    for (uint32_t i = 0; i < library->GetSize(); ++i) {
      const E3DTextureEntry* entry = library->GetEntry(i);
      if (entry->image != nullptr && entry->image->GetImage() == image) {
        CopyName(name, entry->name);
        return 0;
      }
    }
    if (!fallBack) break;
  }
  return 1;
}

E3DTextureEntry* E3DTextureLibrary::AddTexture(const EWideString& name, OYRImage* image) {
  auto* entry = new (std::nothrow) E3DTextureEntry{EWideString(name), image};
  // Ownership of the image passes with the call, so a failure deletes it here and the caller must
  // not do so again. Deleting a null entry does nothing, which lets both failures share this
  // branch.
  if (entry == nullptr || !InsertAt(InsertionPoint(*this, name), entry)) {
    delete image;
    delete entry;
    return nullptr;
  }
  return entry;
}

// ---- E3DSurfaceLibrary ----------------------------------------------------------------------------

E3DSurfaceLibrary::~E3DSurfaceLibrary() { DeleteEntries(); }

void E3DSurfaceLibrary::DeleteEntries() {
  for (uint32_t i = GetSize(); i-- > 0;) {
    E3DSurfaceEntry* entry = GetEntry(i);
    if (entry == nullptr) continue;
    // The record is raw global heap memory, unlike a texture entry's image, so it must not go
    // through delete.
    GlobalFree(entry->attribute);
    delete entry;
  }
  RemoveAll();
}

SurfaceAttribute* E3DSurfaceLibrary::FindSurface(const EWideString& name, bool fallBack) const {
  for (const E3DSurfaceLibrary* library = this; library != nullptr; library = library->parent_) {
    const int32_t found = SearchEntry(*library, name);
    if (found >= 0 && library->GetEntry(uint32_t(found))->attribute != nullptr)
      return library->GetEntry(uint32_t(found))->attribute;
    if (!fallBack) break;
  }
  return nullptr;
}

int32_t E3DSurfaceLibrary::FindSurfaceName(const SurfaceAttribute* attribute, EWideString& name, bool fallBack) const {
  // Entries may hold a null record, and without this test a null argument would match one of them
  // and return its name.
  if (attribute == nullptr) return 1;
  for (const E3DSurfaceLibrary* library = this; library != nullptr; library = library->parent_) {
    for (uint32_t i = 0; i < library->GetSize(); ++i) {
      const E3DSurfaceEntry* entry = library->GetEntry(i);
      if (entry->attribute == attribute) {
        CopyName(name, entry->name);
        return 0;
      }
    }
    if (!fallBack) break;
  }
  return 1;
}

E3DSurfaceEntry* E3DSurfaceLibrary::AddSurface(const EWideString& name, SurfaceAttribute* attribute) {
  auto* entry = new (std::nothrow) E3DSurfaceEntry{EWideString(name), attribute};
  if (entry == nullptr || !InsertAt(InsertionPoint(*this, name), entry)) {
    // The record is released with GlobalFree, so it has to come from GlobalAllocate, for instance
    // through NewSurfaceAttribute.
    GlobalFree(attribute);
    delete entry;
    return nullptr;
  }
  return entry;
}

// ---- The stored record ----------------------------------------------------------------------------

void EncodeSurfaceAttribute(const SurfaceAttribute& a, uint8_t bytes[kSurfaceAttributeStoredSize]) {
  // A set bit marks a slot that refers to an image by name. Such a slot is stored as 0, since an
  // address means nothing in a file, and WriteTextureLink fills in the name's offset later. With a
  // mask of 5, slots 0 and 2 become 0 and the other four keep their words.
  const uint32_t names = SurfaceTextureNameMask(a.nShadingFlags);
  StoreLE32(bytes + 0, a.nShadingFlags);
  StoreLE32(bytes + 4, a.reserved1);
  StoreLE32(bytes + 8, a.rgbColorMul);
  StoreLE32(bytes + 12, a.rgbColorAdd);
  for (uint32_t i = 0; i < 6; ++i)
    StoreLE32(bytes + kSurfaceTextureOffset + 4 * i, (names >> i & 1) != 0 ? 0 : a.texture[i].word);
  StoreLE32(bytes + 40, a.renderWord);
  StoreLE32(bytes + 44, uint32_t(a.nSecondAttenuation));
  StoreLE32(bytes + 48, uint32_t(a.nAmbient));
  StoreLE32(bytes + 52, uint32_t(a.nDiffusion));
  StoreLE32(bytes + 56, uint32_t(a.nSpecular));
  StoreLE32(bytes + 60, a.reserved2);
  StoreLE32(bytes + 64, uint32_t(a.nTransparency));
  StoreLE32(bytes + 68, uint32_t(a.nDeepness));
}

void DecodeSurfaceAttribute(const uint8_t bytes[kSurfaceAttributeStoredSize], SurfaceAttribute* a) {
  a->nShadingFlags = LoadLE32(bytes + 0);
  a->reserved1 = LoadLE32(bytes + 4);
  a->rgbColorMul = LoadLE32(bytes + 8);
  a->rgbColorAdd = LoadLE32(bytes + 12);
  // The mask depends on the flags, so they have to be decoded before the slots. A slot marked as a
  // name comes out null, and the caller must resolve the stored offset itself.
  const uint32_t names = SurfaceTextureNameMask(a->nShadingFlags);
  for (uint32_t i = 0; i < 6; ++i) {
    a->texture[i].image = nullptr;
    if ((names >> i & 1) == 0) a->texture[i].word = LoadLE32(bytes + kSurfaceTextureOffset + 4 * i);
  }
  a->renderWord = LoadLE32(bytes + 40);
  a->nSecondAttenuation = int32_t(LoadLE32(bytes + 44));
  a->nAmbient = int32_t(LoadLE32(bytes + 48));
  a->nDiffusion = int32_t(LoadLE32(bytes + 52));
  a->nSpecular = int32_t(LoadLE32(bytes + 56));
  a->reserved2 = LoadLE32(bytes + 60);
  a->nTransparency = int32_t(LoadLE32(bytes + 64));
  a->nDeepness = int32_t(LoadLE32(bytes + 68));
}
