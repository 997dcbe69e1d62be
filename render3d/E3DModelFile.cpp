// The model file: a record container holding the textures as ZAF images, the surfaces as stored
// records with texture names, and the vertex, normal and primitive tables with indices and names in
// place of pointers. Everything read is checked against what is left of its record.
#include <bit>
#include <cstring>
#include <vector>

#include "base/GlobalAllocator.h"
#include "media/LittleEndian.h"
#include "render3d/E3DPolygonModel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The longest body handled in one piece; it keeps the casts of lengths to 32 bits exact.
constexpr uint32_t kMaxBody = 0x7FFFFFFFu;

// Compares all eight characters, so shorter ids must be padded with blanks, as in "model   ".
bool IsId(const PWBRecordFrame* frame, const char* id) { return std::memcmp(frame->id, id, 8) == 0; }

// The current record's body, whole; false when it is too long or cannot be read.
bool ReadBody(PWBFile& file, Bytes& body) {
  // The length is tested before the buffer is resized, so an oversized record costs no memory. A
  // short read counts as failure, while an empty body succeeds without a read.
  const uint64_t length = file.GetLargeLength();
  if (length > kMaxBody) return false;
  body.resize(size_t(length));
  return length == 0 || file.Read(body.data(), uint32_t(length)) == length;
}

bool WriteAll(PWBFile& file, const Bytes& bytes) {
  // An empty buffer succeeds without calling Write, so an empty table leaves a record with no
  // body.
  return bytes.empty() || file.Write(bytes.data(), uint32_t(bytes.size())) == bytes.size();
}

// A name list {u32 n; n x {u32 c; c UTF-16 units}}; false when it runs past the body.
bool ParseNames(const Bytes& body, std::vector<EWideString>& names) {
  // Position never passes the end of the body, so the subtractions below cannot wrap. The count is
  // not used to reserve memory: an exaggerated one fails at the first entry that is missing.
  if (body.size() < 4) return false;
  const uint32_t n = LoadLE32(body.data());
  size_t position = 4;
  std::u16string units;
  for (uint32_t i = 0; i < n; ++i) {
    if (body.size() - position < 4) return false;
    const uint32_t c = LoadLE32(body.data() + position);
    position += 4;
    // Dividing the remainder avoids doubling a 32-bit count that could overflow. With 9 bytes
    // left, up to 4 units are accepted.
    if ((body.size() - position) / 2 < c) return false;
    units.resize(c);
    for (uint32_t k = 0; k < c; ++k) units[k] = char16_t(LoadLE16(body.data() + position + 2 * k));
    position += size_t(c) * 2;
    names.emplace_back(units.data(), int32_t(c));
  }
  // Bytes behind the last name are ignored.
  return true;
}

void AppendNames(Bytes& out, const EPtrArray& library) {
  // Serves both libraries, since an entry of either kind starts with its name. The list keeps the
  // array's order, which is how the images or attributes written after it are matched to their
  // names. A name of 3 units takes 4 + 6 = 10 bytes.
  const size_t start = out.size();
  out.resize(start + 4);
  StoreLE32(out.data() + start, library.GetSize());
  for (uint32_t i = 0; i < library.GetSize(); ++i) {
    const EWideString* name = static_cast<const EWideString*>(library.GetAt(i));
    const uint32_t c = name->GetLength();
    const size_t at = out.size();
    out.resize(at + 4 + size_t(c) * 2);
    StoreLE32(out.data() + at, c);
    for (uint32_t k = 0; k < c; ++k) StoreLE16(out.data() + at + 4 + 2 * k, uint16_t(name->GetBuffer()[k]));
  }
}

// The zero-terminated name at an offset of data whose last two bytes are zero (or its end).
EWideString NameAt(const Bytes& data, size_t offset) {
  // An offset at or past the end gives an empty name. Callers append two zero bytes to the data so
  // that a name running up to the record's end still finds a terminator.
  std::u16string units;
  for (size_t p = offset; p + 2 <= data.size(); p += 2) {
    const char16_t unit = char16_t(LoadLE16(data.data() + p));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return EWideString(units.data(), int32_t(units.size()));
}

// Appends the name zero-terminated; its offset in the buffer.
uint32_t AppendName(Bytes& out, const EWideString& name) {
  // The buffer may move when it grows, so pointers into it taken before this call are no longer
  // usable.
  const size_t at = out.size();
  const uint32_t c = name.GetLength();
  out.resize(at + size_t(c) * 2 + 2);
  for (uint32_t k = 0; k < c; ++k) StoreLE16(out.data() + at + 2 * k, uint16_t(name.GetBuffer()[k]));
  StoreLE16(out.data() + at + 2 * size_t(c), 0);
  return uint32_t(at);
}

void EncodeTable(Bytes& out, const E3DVertex* table, uint32_t count) {
  // The buffer is resized to the exact table size and fully overwritten, so one buffer can serve
  // several tables in turn. Floats are stored by bit pattern, which brings them back unchanged.
  out.resize(size_t(count) * 16);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* p = out.data() + size_t(i) * 16;
    StoreLE32(p, std::bit_cast<uint32_t>(table[i].v.x));
    StoreLE32(p + 4, std::bit_cast<uint32_t>(table[i].v.y));
    StoreLE32(p + 8, std::bit_cast<uint32_t>(table[i].v.z));
    StoreLE32(p + 12, table[i].word);
  }
}

void DecodeTable(const Bytes& in, E3DVertex* table, uint32_t count) {
  // The input must hold at least 16 bytes per entry; the callers ensure this by deriving the count
  // from the body's size.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = in.data() + size_t(i) * 16;
    table[i].v.x = std::bit_cast<float>(LoadLE32(p));
    table[i].v.y = std::bit_cast<float>(LoadLE32(p + 4));
    table[i].v.z = std::bit_cast<float>(LoadLE32(p + 8));
    table[i].word = LoadLE32(p + 12);
  }
}

float LoadFloat(const uint8_t* p) { return std::bit_cast<float>(LoadLE32(p)); }
void StoreFloat(uint8_t* p, float value) { StoreLE32(p, std::bit_cast<uint32_t>(value)); }

// The index of an entry of a table, false for a pointer that is not one of its entries.
bool IndexOf(const E3DVertex* pointer, const E3DVertex* table, uint32_t count, uint32_t* index) {
  // Addresses are compared as integers because the pointer may belong to a different array
  // altogether.
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer), start = reinterpret_cast<uintptr_t>(table);
  if (table == nullptr || address < start) return false;
  const uintptr_t offset = address - start;
  // The pointer has to sit exactly on an entry: offset 32 is index 2, while offset 40 leaves a
  // remainder of 8 and is refused.
  if (offset % sizeof(E3DVertex) != 0 || offset / sizeof(E3DVertex) >= count) return false;
  *index = uint32_t(offset / sizeof(E3DVertex));
  return true;
}

const char* const kBadPrimitives = "プリミティブデータレコードが不正です。";
const char* const kPrimitiveWriteFailed = "プリミティブデータの書き出しに失敗しました。";

}  // namespace

int32_t WriteTextureLink(const ImageBuffer* image, uint32_t referenceOffset, Bytes& buffer,
                         const E3DTextureLibrary& library) {
  // Stores in the buffer, at referenceOffset, the position of the image's name, which is appended
  // at the end. A null image, or one that no library in the parent chain holds, gets offset 0,
  // which the readers take as no texture. The result is 1 just for the null image, not for a
  // missing name.
  EWideString name;
  uint32_t offset = 0;
  if (image != nullptr && library.FindTextureName(image, name, true) == 0) offset = AppendName(buffer, name);
  // The store takes the buffer's address anew because appending the name may have moved it.
  if (size_t(referenceOffset) + 4 <= buffer.size()) StoreLE32(buffer.data() + referenceOffset, offset);
  return image == nullptr ? 1 : 0;
}

// ---- Reading --------------------------------------------------------------------------------------

EErrorCode E3DPolygonModel::ReadModelFile(UVOFileObject* file) {
  // Top-level records are handled in file order, and names turn into pointers as soon as they are
  // met. Textures therefore have to precede the surfaces that use them, and surfaces the model
  // record. The record readers may return from inside a nested record on failure, since the
  // container is then closed without ascending.
  PWBFile container;
  if (file == nullptr || container.Open(file, nullptr) != 0) return EErrorCode("有効なモデルファイルではありません。");
  // Cleared after the container has opened, so a file that is refused at that point leaves the
  // model as it was.
  DeleteContents();
  EErrorCode result = 0;
  // Remembers where the next record head would begin, so that after the loop a plain end of file
  // can be told from a head that could not be entered.
  uint64_t headAt = container.GetLargePointer();
  while (result == 0 && container.DescendFile(nullptr) == 0) {
    const PWBRecordFrame* record = container.GetCurrentRecord();
    if (IsId(record, "texture ")) result = ReadTextureRecord(container);
    else if (IsId(record, "surface ")) result = ReadSurfaceRecord(container);
    else if (IsId(record, "model   ")) result = ReadModelRecord(container);
    else result = ReadOtherRecord(container, LoadLE32(record->id), LoadLE32(record->id + 4));
    if (result == 0) container.AscendFile();
    headAt = container.GetLargePointer();
  }
  // A whole record head that could not be entered (its record longer than the file) is a damaged
  // file, not its end.
  if (result == 0 && container.GetLargeLength() >= headAt + PWBFile::kRecordHeadSize)
    result = EErrorCode("有効なモデルファイルではありません。");
  container.Close();
  // A failed read leaves no half-filled model behind.
  if (result != 0) DeleteContents();
  return result;
}

EErrorCode E3DPolygonModel::ReadTextureRecord(PWBFile& file) {
  if (file.DescendFile("txt_name") != 0) return EErrorCode("テクスチャ名レコードが見つかりません。");
  Bytes body;
  // The result is kept and the record is left before the test, so that the next descent looks for
  // a sibling of the name list.
  const bool read = ReadBody(file, body);
  file.AscendFile();
  std::vector<EWideString> names;
  if (!read || !ParseNames(body, names)) return EErrorCode("テクスチャ名レコードが不正です。");
  // The n-th image record belongs to the n-th name.
  for (const EWideString& name : names) {
    if (file.DescendFile("txtimage") != 0) return EErrorCode("テクスチャ画像レコードが見つかりません。");
    auto* image = new OYRImage;
    if (image == nullptr || image->LoadZAFImage(&file, nullptr, 0) != 0) {
      // The image has no owner yet at this point and has to be deleted here.
      delete image;
      return EErrorCode("テクスチャ画像の読み込みに失敗しました。");
    }
    file.AscendFile();
    // AddTexture deletes the image itself when it fails, so a delete here would be the second one.
    if (textures_.AddTexture(name, image) == nullptr) return EErrorCode("テクスチャ画像の読み込みに失敗しました。");
  }
  return 0;
}

EErrorCode E3DPolygonModel::ReadSurfaceRecord(PWBFile& file) {
  if (file.DescendFile("surfname") != 0) return EErrorCode("表面属性名レコードが見つかりません。");
  Bytes body;
  const bool read = ReadBody(file, body);
  file.AscendFile();
  std::vector<EWideString> names;
  if (!read || !ParseNames(body, names)) return EErrorCode("表面属性名レコードが不正です。");
  for (const EWideString& name : names) {
    // The name list has been parsed already, so body can be reused for the attribute records.
    if (file.DescendFile("surfattr") != 0 || !ReadBody(file, body))
      return EErrorCode("表面属性データレコードが見つかりません。");
    file.AscendFile();
    // The true length is kept for the copy below, because the two zero bytes added as a terminator
    // for names are not part of the record.
    const size_t length = body.size();
    body.resize(length + 2, 0);
    uint8_t stored[kSurfaceAttributeStoredSize] = {};
    // A record shorter than the stored size leaves the remaining fields 0; a longer one carries
    // the texture names behind the fixed part.
    std::memcpy(stored, body.data(), length < sizeof stored ? length : sizeof stored);
    SurfaceAttribute attribute;
    DecodeSurfaceAttribute(stored, &attribute);
    const uint32_t inUse = SurfaceTextureNameMask(attribute.nShadingFlags);
    for (uint32_t i = 0; i < 6; ++i) {
      if ((inUse >> i & 1) == 0) continue;
      const uint32_t offset = LoadLE32(stored + kSurfaceTextureOffset + 4 * i);
      // Offset 0 means no texture. A name that no library in the chain knows gives a null image
      // and is not an error.
      if (offset != 0 && offset < body.size()) attribute.texture[i].image = textures_.FindTexture(NameAt(body, offset), true);
    }
    // The decoded record is a local, so a heap copy goes to the library, which frees it if the
    // insertion fails.
    SurfaceAttribute* record = NewSurfaceAttribute(attribute);
    if (record == nullptr || surfaces_.AddSurface(name, record) == nullptr)
      return EErrorCode("表面属性データレコードが見つかりません。");
  }
  return 0;
}

EErrorCode E3DPolygonModel::ReadModelRecord(PWBFile& file) {
  Bytes body;
  // The entry count comes from the record's size: 50 bytes give 3 entries and the last 2 bytes are
  // ignored. The count has to be set before decoding, because the decoder writes straight into the
  // table.
  if (file.DescendFile("vertexes") != 0 || !ReadBody(file, body) || SetVertexCount(uint32_t(body.size() / 16)) != 0)
    return EErrorCode("頂点テーブルレコードが見つかりません。");
  DecodeTable(body, sourceVertices_, vertexCount_);
  file.AscendFile();
  if (file.DescendFile("normals ") != 0 || !ReadBody(file, body) || SetNormalCount(uint32_t(body.size() / 16)) != 0)
    return EErrorCode("法線テーブルレコードが見つかりません。");
  DecodeTable(body, sourceNormals_, normalCount_);
  file.AscendFile();

  if (file.DescendFile("primitiv") != 0) return EErrorCode("プリミティブデータレコードが見つかりません。");
  if (!ReadBody(file, body) || body.size() < 4) return EErrorCode(kBadPrimitives);
  const uint32_t count = LoadLE32(body.data());
  size_t position = 4;
  Bytes data;
  for (uint32_t n = 0; n < count; ++n) {
    // Position stays within the body here too, so the remainder cannot wrap.
    if (body.size() - position < 4) return EErrorCode(kBadPrimitives);
    const uint32_t length = LoadLE32(body.data() + position);
    position += 4;
    // The first 16 bytes hold the type, surface name offset, count and reserved word, which are
    // read before the type is known.
    if (body.size() - position < length || length < 16) return EErrorCode(kBadPrimitives);
    data.assign(body.begin() + ptrdiff_t(position), body.begin() + ptrdiff_t(position + length));
    position += length;
    // The copy gets two zero bytes so that the names inside it are terminated even when the record
    // ends without one.
    data.resize(size_t(length) + 2, 0);
    const uint8_t* p = data.data();

    const uint32_t type = LoadLE32(p), vertexCount = LoadLE32(p + 8);
    // The size is 64 bits wide and is checked against the record before the count drives the loop
    // or the allocation; 0 marks an undefined type. A surface offset equal to the length is
    // accepted and reads as an empty name.
    const uint64_t storedSize = GetStoredPrimitiveSize(type, vertexCount);
    const uint32_t surfaceOffset = LoadLE32(p + 4);
    if (storedSize == 0 || length < storedSize || surfaceOffset > length) return EErrorCode(kBadPrimitives);
    RenderPrimitive3D head{type, nullptr, vertexCount, LoadLE32(p + 12)};
    head.surface = surfaces_.FindSurface(NameAt(data, surfaceOffset), true);
    // Unlike a missing texture, a missing surface makes the whole file fail.
    if (head.surface == nullptr) return EErrorCode(kBadPrimitives);

    // Indices become addresses in vertices_, not in the source table that was just decoded, and
    // the writer searches the same table. A bad index leaves the target null. The table must keep
    // its place once primitives point into it.
    auto vertexAt = [&](uint32_t offset, E3DVertex** out) {
      const uint32_t index = LoadLE32(p + offset);
      if (index >= vertexCount_) return false;
      *out = &vertices_[index];
      return true;
    };
    auto normalAt = [&](uint32_t offset, E3DVertex** out) {
      const uint32_t index = LoadLE32(p + offset);
      if (index >= normalCount_) return false;
      *out = &normals_[index];
      return true;
    };
    // Zero filling leaves null what is not set below, such as the normals of a polygon without
    // vertex normals or an image whose name is not found.
    auto* block = static_cast<RenderPrimitive3D*>(GlobalAllocate(GetPrimitiveSize(&head), UVO_HEAP_ZERO_FILL));
    if (block == nullptr) return EErrorCode(kBadPrimitives);
    *block = head;
    bool good = true;
    if (type < PRIMITIVE_POLYGON_LIMIT) {
      E3DPolygonVertex* entries = GetPolygonVertices(block);
      for (uint32_t i = 0; good && i < vertexCount; ++i) {
        // Entries follow the 16-byte head: for i = 2 the vertex index is at 48, the normal index
        // at 52 and the two words at 56 and 60. The normal index is checked just when the type has
        // vertex normals.
        const uint32_t at = 16 + 16 * i;
        good = vertexAt(at, &entries[i].vertex) &&
               ((type & PRIMITIVE_VERTEX_NORMALS) == 0 || normalAt(at + 4, &entries[i].normal));
        entries[i].word[0] = LoadLE32(p + at + 8);
        entries[i].word[1] = LoadLE32(p + at + 12);
      }
    } else if (type == PRIMITIVE_PLANE) {
      auto* plane = reinterpret_cast<E3DPlanePrimitive*>(block);
      // Both axes are indices into the normal table, not the vertex table.
      good = vertexAt(16, &plane->point) && normalAt(20, &plane->axis[0]) && normalAt(24, &plane->axis[1]);
      plane->hazeDensity = LoadFloat(p + 28);
      plane->hazeColor = LoadLE32(p + 32);
    } else {
      auto* image = reinterpret_cast<E3DImagePrimitive*>(block);
      // The size vector comes from the normal table as well.
      good = vertexAt(16, &image->position) && normalAt(20, &image->size);
      image->hotX = LoadFloat(p + 24);
      image->hotY = LoadFloat(p + 28);
      image->transparency = int32_t(LoadLE32(p + 32));
      image->rotation = LoadFloat(p + 36);
      const uint32_t imageOffset = LoadLE32(p + 40);
      if (imageOffset != 0 && imageOffset < length) image->image = textures_.FindTexture(NameAt(data, imageOffset), true);
    }
    if (!good) {
      // The block has not been handed to the model yet, so it is freed here.
      GlobalFree(block);
      return EErrorCode(kBadPrimitives);
    }
    if (!AppendPrimitive(block)) return EErrorCode(kBadPrimitives);
  }
  file.AscendFile();
  return 0;
}

// Accepting without reading lets ReadModelFile ascend past record ids it does not know. A derived
// model overrides this to pick up its own records, as E3DBonePolygonModel does for its bones.
EErrorCode E3DPolygonModel::ReadOtherRecord(PWBFile&, uint32_t, uint32_t) { return 0; }

// ---- Writing --------------------------------------------------------------------------------------

EErrorCode E3DPolygonModel::WriteModelFile(UVOFileObject* file) {
  // Writes the three standard records, then whatever a derived model adds. The container is closed
  // on the failure paths too, and the first failure ends the writing.
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeModel, nullptr);
  PWBFile container;
  if (file == nullptr || container.Open(file, &header) != 0 || !container.IsWriteMode()) {
    container.Close();
    return EErrorCode("PWB ファイルヘッダの書き出しに失敗しました。");
  }
  // Ties a record id to its writer and to the message for a record that cannot be started.
  struct Step {
    const char* id;
    const char* failure;
    EErrorCode (E3DPolygonModel::*write)(PWBFile&);
  };
  // The order matters: the reader resolves texture names while reading surfaces, and surface names
  // while reading primitives.
  static const Step steps[] = {
      {"texture ", "テクスチャレコードヘッダの書き出しに失敗しました。", &E3DPolygonModel::WriteTextureRecord},
      {"surface ", "表面属性レコードヘッダの書き出しに失敗しました。", &E3DPolygonModel::WriteSurfaceRecord},
      {"model   ", "モデルデータレコードヘッダの書き出しに失敗しました。", &E3DPolygonModel::WriteModelRecord},
  };
  for (const Step& step : steps) {
    if (container.DescendFile(step.id) != 0) {
      container.Close();
      return EErrorCode(step.failure);
    }
    if (EErrorCode result = (this->*step.write)(container); result != 0) {
      container.Close();
      return result;
    }
    container.AscendFile();
  }
  // Called at the top level, after the model record has been left, so that additional records
  // become its siblings.
  const EErrorCode result = WriteOtherRecords(container);
  container.Close();
  return result;
}

EErrorCode E3DPolygonModel::WriteTextureRecord(PWBFile& file) {
  Bytes names;
  // The reader expects as many images as names, in the same order, so both are taken from the
  // library by ascending index.
  AppendNames(names, textures_);
  if (file.DescendFile("txt_name") != 0) return EErrorCode("テクスチャ名レコードの書き出しに失敗しました。");
  const bool written = WriteAll(file, names);
  file.AscendFile();
  if (!written) return EErrorCode("テクスチャ名レコードの書き出しに失敗しました。");
  for (uint32_t i = 0; i < textures_.GetSize(); ++i) {
    if (file.DescendFile("txtimage") != 0) return EErrorCode("テクスチャ画像レコードの書き出しに失敗しました。");
    OYRImage* image = textures_.GetEntry(i)->image;
    // An entry without an image stops the writing, because leaving it out would shift the later
    // images against their names.
    if (image == nullptr || image->SaveZAFImage(&file, 0, 0, nullptr) != 0)
      return EErrorCode("テクスチャ画像データの書き出しに失敗しました。");
    file.AscendFile();
  }
  return 0;
}

EErrorCode E3DPolygonModel::WriteSurfaceRecord(PWBFile& file) {
  Bytes names;
  AppendNames(names, surfaces_);
  if (file.DescendFile("surfname") != 0) return EErrorCode("表面属性名レコードの書き出しに失敗しました。");
  const bool written = WriteAll(file, names);
  file.AscendFile();
  if (!written) return EErrorCode("表面属性名レコードの書き出しに失敗しました。");
  Bytes buffer;
  for (uint32_t i = 0; i < surfaces_.GetSize(); ++i) {
    // An entry without a record is written as zeros, which keeps the attributes in step with the
    // name list.
    SurfaceAttribute attribute{};
    if (const SurfaceAttribute* held = surfaces_.GetEntry(i)->attribute; held != nullptr) attribute = *held;
    // The buffer starts afresh with the fixed part for every surface, and the texture names are
    // then appended behind it.
    buffer.assign(kSurfaceAttributeStoredSize, 0);
    EncodeSurfaceAttribute(attribute, buffer.data());
    const uint32_t inUse = SurfaceTextureNameMask(attribute.nShadingFlags);
    for (uint32_t k = 0; k < 6; ++k)
      if ((inUse >> k & 1) != 0) WriteTextureLink(attribute.texture[k].image, kSurfaceTextureOffset + 4 * k, buffer, textures_);
    if (file.DescendFile("surfattr") != 0) return EErrorCode("表面属性データレコードの書き出しに失敗しました。");
    const bool done = WriteAll(file, buffer);
    file.AscendFile();
    if (!done) return EErrorCode("表面属性データの書き出しに失敗しました。");
  }
  return 0;
}

EErrorCode E3DPolygonModel::WriteModelRecord(PWBFile& file) {
  Bytes table;
  // The source tables are stored, while the primitives below are indexed through vertices_ and
  // normals_. This works because both share the same counts, so an index means the same entry in
  // either.
  EncodeTable(table, sourceVertices_, vertexCount_);
  if (file.DescendFile("vertexes") != 0 || !WriteAll(file, table))
    return EErrorCode("頂点テーブルレコードの書き出しに失敗しました。");
  file.AscendFile();
  EncodeTable(table, sourceNormals_, normalCount_);
  if (file.DescendFile("normals ") != 0 || !WriteAll(file, table))
    return EErrorCode("法線テーブルレコードの書き出しに失敗しました。");
  file.AscendFile();

  if (file.DescendFile("primitiv") != 0) return EErrorCode("プリミティブレコードの書き出しに失敗しました。");
  // Holds the primitive count first and later the length in front of each primitive.
  uint8_t word[4];
  StoreLE32(word, primitives_.GetSize());
  if (file.Write(word, 4) != 4) return EErrorCode(kPrimitiveWriteFailed);
  Bytes block;
  EWideString surfaceName, textureName;
  for (uint32_t n = 0; n < primitives_.GetSize(); ++n) {
    const RenderPrimitive3D* primitive = GetPrimitive(n);
    const uint64_t storedSize = GetStoredPrimitiveSize(primitive->type, primitive->count);
    if (storedSize == 0) return EErrorCode("定義されていないプリミティブです。");
    // The limit is checked before the block is allocated from a 64-bit size.
    if (storedSize > kMaxBody) return EErrorCode(kPrimitiveWriteFailed);
    // The own library's first entry holding the record, else the parents'.
    bool haveSurface = false;
    if (primitive->surface != nullptr) {
      haveSurface = surfaces_.FindSurfaceName(primitive->surface, surfaceName, false) == 0 ||
                    (surfaces_.GetParent() != nullptr &&
                     surfaces_.GetParent()->FindSurfaceName(primitive->surface, surfaceName, true) == 0);
    }
    // The reader refuses a primitive whose surface it cannot find, so one without a name is not
    // written.
    if (!haveSurface) return EErrorCode("表面属性が見つかりません。");

    // Zeros stand for whatever is not set below, such as the normal index of a polygon without
    // vertex normals.
    block.assign(size_t(storedSize), 0);
    uint8_t* p = block.data();
    StoreLE32(p, primitive->type);
    StoreLE32(p + 8, primitive->count);
    StoreLE32(p + 12, primitive->reserved);
    // Cleared by storeIndex for a foreign pointer. The index 0 stored in that case never reaches
    // the file, since the block is dropped after the type's fields are done.
    bool good = true;
    auto storeIndex = [&](uint32_t offset, const E3DVertex* pointer, const E3DVertex* start, uint32_t count) {
      uint32_t index = 0;
      if (!IndexOf(pointer, start, count, &index)) good = false;
      StoreLE32(block.data() + offset, index);
    };
    if (primitive->type < PRIMITIVE_POLYGON_LIMIT) {
      const E3DPolygonVertex* entries = GetPolygonVertices(primitive);
      for (uint32_t i = 0; i < primitive->count; ++i) {
        // The same layout as in ReadModelRecord; the two must change together.
        const uint32_t at = 16 + 16 * i;
        storeIndex(at, entries[i].vertex, vertices_, vertexCount_);
        if ((primitive->type & PRIMITIVE_VERTEX_NORMALS) != 0) storeIndex(at + 4, entries[i].normal, normals_, normalCount_);
        StoreLE32(p + at + 8, entries[i].word[0]);
        StoreLE32(p + at + 12, entries[i].word[1]);
      }
    } else if (primitive->type == PRIMITIVE_PLANE) {
      const auto* plane = reinterpret_cast<const E3DPlanePrimitive*>(primitive);
      storeIndex(16, plane->point, vertices_, vertexCount_);
      storeIndex(20, plane->axis[0], normals_, normalCount_);
      storeIndex(24, plane->axis[1], normals_, normalCount_);
      StoreFloat(p + 28, plane->hazeDensity);
      StoreLE32(p + 32, plane->hazeColor);
    } else {
      const auto* image = reinterpret_cast<const E3DImagePrimitive*>(primitive);
      storeIndex(16, image->position, vertices_, vertexCount_);
      storeIndex(20, image->size, normals_, normalCount_);
      StoreFloat(p + 24, image->hotX);
      StoreFloat(p + 28, image->hotY);
      StoreLE32(p + 32, uint32_t(image->transparency));
      StoreFloat(p + 36, image->rotation);
      if (image->image != nullptr && textures_.FindTextureName(image->image, textureName, true) == 0)
        StoreLE32(block.data() + 40, AppendName(block, textureName));
    }
    // A pointer that is no entry of its table cannot be stored as an index.
    if (!good) return EErrorCode(kPrimitiveWriteFailed);
    StoreLE32(block.data() + 4, AppendName(block, surfaceName));
    // Taken after the names have been appended, so that the length covers them and the reader can
    // step to the next primitive.
    StoreLE32(word, uint32_t(block.size()));
    if (file.Write(word, 4) != 4 || !WriteAll(file, block)) return EErrorCode(kPrimitiveWriteFailed);
  }
  file.AscendFile();
  return 0;
}

// Nothing to add for a plain polygon model; a derived model writes here the records that its
// ReadOtherRecord reads back.
EErrorCode E3DPolygonModel::WriteOtherRecords(PWBFile&) { return 0; }
