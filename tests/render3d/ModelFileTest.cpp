// The model file: write, read and write again give the same bytes; what is read points into the
// right tables and libraries; damaged files fail with their message and leave the model empty.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "media/LittleEndian.h"
#include "render3d/E3DPolygonModel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Makes a 32-bit image whose pixels depend on the seed and the position, so swapped textures or
// rows show up in a comparison.
OYRImage* NewTexture(int32_t width, int32_t height, uint32_t seed) {
  auto* image = new OYRImage;
  ImageBuffer* buffer = image->CreateImage(IMAGE_FORMAT_COLOR, width, height, 32, 0);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(buffer->pRows[y]);
    // The mask keeps the top byte of each pixel at 0, so later comparisons need to look at the low
    // 24 bits only.
    for (int32_t x = 0; x < width; ++x) row[x] = (seed * 2654435761u + uint32_t(x * 40503 + y * 977)) & 0xFFFFFF;
  }
  return image;
}

// Copies the bits of a float into a word, since the two words of a polygon vertex hold either
// texture coordinates as floats or plain colour values.
uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Two textures, three surfaces (textured with far floats, environment, plain with raw words) and
// one primitive of each kind.
void BuildModel(E3DPolygonModel& model) {
  OYRImage* bark = NewTexture(5, 3, 1);
  OYRImage* leaf = NewTexture(2, 4, 2);
  model.GetTextureLibrary().AddTexture(EWideString(u"bark"), bark);
  model.GetTextureLibrary().AddTexture(EWideString(u"leaf"), leaf);

  SurfaceAttribute textured = MakeImageSurfaceAttribute();
  textured.nShadingFlags = 0x1101;
  // The bark image is referenced twice, at 0 and 4, and leaf once. References 2 and 3 hold numbers
  // in the same kind of slot, so the writer has to tell images from numbers by the surface and not
  // by the slot's type.
  textured.texture[0].image = bark->GetImage();
  textured.texture[1].image = leaf->GetImage();
  textured.texture[2].number = 300.0f;
  textured.texture[3].number = 2.0f;
  textured.texture[4].image = bark->GetImage();
  textured.renderWord = 0xDEAD;
  textured.reserved1 = 7;
  textured.nSpecular = 128;
  SurfaceAttribute environment = MakeImageSurfaceAttribute();
  environment.nShadingFlags = 0x2000;
  for (auto& t : environment.texture) t.image = leaf->GetImage();
  SurfaceAttribute plain{};
  plain.rgbColorAdd = 0x804020;
  // Six different words, 0x1000 to 0x1005, must come back as they are and not be taken for image
  // pointers.
  for (uint32_t i = 0; i < 6; ++i) plain.texture[i].word = 0x1000 + i;
  plain.nTransparency = 100;
  SurfaceAttribute* a = NewSurfaceAttribute(textured);
  SurfaceAttribute* b = NewSurfaceAttribute(environment);
  SurfaceAttribute* c = NewSurfaceAttribute(plain);
  // The primitives below use these same pointers. A surface is stored by name, so writing needs
  // each one to be found in a library.
  model.GetSurfaceLibrary().AddSurface(EWideString(u"wood"), a);
  model.GetSurfaceLibrary().AddSurface(EWideString(u"chrome"), b);
  model.GetSurfaceLibrary().AddSurface(EWideString(u"paint"), c);

  // The counts are set before any table pointer is taken. The vertex arrays below are locals the
  // model does not know, so a later resize could not re-point them.
  model.SetVertexCount(5);
  model.SetNormalCount(3);
  for (uint32_t i = 0; i < 5; ++i) {
    // Values go into the source table, while primitives point into the table from GetVertices, at
    // the same index. Vertex 3 becomes (3, -1.5, 1.25) with word 0xABC3, which a later test looks
    // up.
    model.GetSourceVertices()[i].v = E3DVector{float(i), float(i) * -0.5f, 1.25f};
    model.GetSourceVertices()[i].word = 0xABC0 + i;
  }
  for (uint32_t i = 0; i < 3; ++i) model.GetSourceNormals()[i].v = E3DVector{0, float(i), 1};
  E3DVertex* v = model.GetVertices();
  E3DVertex* n = model.GetNormals();
  E3DPolygonVertex tri[3] = {{&v[0], &n[0], {FloatWord(0), FloatWord(1)}},
                             {&v[1], &n[1], {FloatWord(4), FloatWord(1)}},
                             {&v[2], &n[2], {FloatWord(4), FloatWord(2.5f)}}};
  model.AddPrimitive(3, a, 3, tri);
  // These vertices have no normal, so a null pointer has to survive the round trip as null.
  E3DPolygonVertex quad[4] = {{&v[1], nullptr, {0x112233, 0x010101}},
                              {&v[2], nullptr, {0x445566, 0}},
                              {&v[3], nullptr, {0x778899, 0}},
                              {&v[4], nullptr, {0xAABBCC, 0x020202}}};
  model.AddPrimitive(4, c, 4, quad);
  model.AddPrimitive(0, b, 3, tri);

  // Planes and billboards have their own layouts behind a common head, so they are passed to
  // AddPrimitives by the address of that head. The model stores copies, which lets these locals go
  // out of scope.
  E3DPlanePrimitive plane{{PRIMITIVE_PLANE, a, 0, 0}, &v[4], {&n[1], &n[2]}, 0.5f, 0x102030};
  E3DImagePrimitive billboard{{PRIMITIVE_IMAGE, c, 0, 0}, &v[3], &n[2], 1.5f, 2.5f, 64, 0.75f, leaf->GetImage()};
  // A billboard without an image: its missing link must read back as null and not as an error.
  E3DImagePrimitive bare{{PRIMITIVE_IMAGE, b, 0, 0}, &v[0], &n[0], 0, 0, 0, 0, nullptr};
  const RenderPrimitive3D* others[] = {&plane.head, &billboard.head, &bare.head};
  model.AddPrimitives(3, others);
}

// Without a result pointer the write must succeed, and a failure is reported with its message.
// With one, the code goes to the caller unchecked. Either way the bytes are copied out before the
// memory file goes away.
Bytes Write(E3DPolygonModel& model, EErrorCode* result = nullptr) {
  EMemoryFile file;
  file.Create(0);
  const EErrorCode r = model.WriteModelFile(&file);
  if (result != nullptr) *result = r;
  else EXPECT_EQ(r, 0) << GetErrorMessage(r);
  return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

EErrorCode Read(E3DPolygonModel& model, const Bytes& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  return model.ReadModelFile(&file);
}

// Success becomes an empty string, so a failed comparison prints the message text instead of a
// bare code.
std::string Message(EErrorCode code) { return code == 0 ? std::string() : std::string(GetErrorMessage(code)); }

// Offset of the first record head with that id at or after start.
size_t FindId(const Bytes& bytes, const char* id, size_t start = 64) {
  for (size_t i = start; i + 8 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, id, 8) == 0) return i;
  ADD_FAILURE() << id;
  return 0;
}

// Gives each test a fresh model and its written bytes. Tests that damage the file work on a copy
// of file_.
class ModelFile : public testing::Test {
 protected:
  void SetUp() override {
    BuildModel(source_);
    file_ = Write(source_);
    ASSERT_GT(file_.size(), 64u);
  }
  E3DPolygonModel source_;
  Bytes file_;
};

TEST_F(ModelFile, WriteReadWriteGivesTheSameBytes) {
  E3DPolygonModel read;
  ASSERT_EQ(Message(Read(read, file_)), "");
  // Comparing whole files also covers fields that no getter test looks at, such as reserved1.
  EXPECT_EQ(Write(read), file_);
  EXPECT_EQ(std::memcmp(file_.data() + 16, "OYR-3D model object file", 24), 0);
  EXPECT_EQ(LoadLE32(file_.data() + 8), 0x03001200u);
  // Another read replaces what the model held.
  ASSERT_EQ(Message(Read(read, file_)), "");
  // Still six primitives and two textures: a second read that added to the model would give twelve
  // and four.
  EXPECT_EQ(read.GetPrimitiveCount(), 6u);
  EXPECT_EQ(read.GetTextureLibrary().GetSize(), 2u);
}

TEST_F(ModelFile, WhatIsReadPointsIntoTheModelsOwnTablesAndLibraries) {
  E3DPolygonModel m;
  ASSERT_EQ(Message(Read(m, file_)), "");
  ASSERT_EQ(m.GetVertexCount(), 5u);
  ASSERT_EQ(m.GetNormalCount(), 3u);
  EXPECT_EQ(m.GetSourceVertices()[3].v.y, -1.5f);
  EXPECT_EQ(m.GetSourceVertices()[3].word, 0xABC3u);
  ImageBuffer* bark = m.GetTextureLibrary().FindTexture(EWideString(u"bark"), false);
  ImageBuffer* leaf = m.GetTextureLibrary().FindTexture(EWideString(u"leaf"), false);
  ASSERT_NE(bark, nullptr);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(bark->nWidth, 5);
  // The last pixel of the third row. Only the read side is masked, because the source pixels were
  // made with an empty top byte.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(bark->pRows[2])[4] & 0xFFFFFF,
            reinterpret_cast<uint32_t*>(source_.GetTextureLibrary().FindTexture(EWideString(u"bark"), false)->pRows[2])[4]);

  const SurfaceAttribute* wood = m.GetSurfaceLibrary().FindSurface(EWideString(u"wood"), false);
  const SurfaceAttribute* chrome = m.GetSurfaceLibrary().FindSurface(EWideString(u"chrome"), false);
  const SurfaceAttribute* paint = m.GetSurfaceLibrary().FindSurface(EWideString(u"paint"), false);
  ASSERT_TRUE(wood && chrome && paint);
  EXPECT_EQ(wood->texture[0].image, bark);
  EXPECT_EQ(wood->texture[1].image, leaf);
  EXPECT_EQ(wood->texture[2].number, 300.0f);
  EXPECT_EQ(wood->texture[5].image, nullptr);
  EXPECT_EQ(wood->renderWord, 0xDEADu);
  for (const auto& t : chrome->texture) EXPECT_EQ(t.image, leaf);
  EXPECT_EQ(paint->texture[5].word, 0x1005u);

  const RenderPrimitive3D* tri = m.GetPrimitive(0);
  EXPECT_EQ(tri->surface, wood);
  // The address must lie in m's own table. The file can therefore hold only an index, and a
  // pointer kept from the source model would fail here.
  EXPECT_EQ(GetPolygonVertices(tri)[2].vertex, &m.GetVertices()[2]);
  EXPECT_EQ(GetPolygonVertices(tri)[1].normal, &m.GetNormals()[1]);
  EXPECT_EQ(GetPolygonVertices(m.GetPrimitive(1))[0].word[0], 0x112233u);
  EXPECT_EQ(GetPolygonVertices(m.GetPrimitive(1))[0].normal, nullptr);
  // The cast works because the head is the first part of the plane's layout. The same holds for
  // the billboards below.
  const auto* plane = reinterpret_cast<const E3DPlanePrimitive*>(m.GetPrimitive(3));
  EXPECT_EQ(plane->axis[1], &m.GetNormals()[2]);
  EXPECT_EQ(plane->hazeColor, 0x102030u);
  const auto* billboard = reinterpret_cast<const E3DImagePrimitive*>(m.GetPrimitive(4));
  EXPECT_EQ(billboard->image, leaf);
  // BuildModel pointed the size at normal 2, so it is stored as a normal index and comes back as
  // one.
  EXPECT_EQ(billboard->size, &m.GetNormals()[2]);
  EXPECT_EQ(billboard->rotation, 0.75f);
  EXPECT_EQ(billboard->transparency, 64);
  EXPECT_EQ(reinterpret_cast<const E3DImagePrimitive*>(m.GetPrimitive(5))->image, nullptr);
}

TEST_F(ModelFile, TexturesAndSurfacesComeFromTheParentLibrariesToo) {
  // Declared before m, so it is destroyed after it; m ends up holding pointers to surfaces and
  // images that belong to these libraries.
  E3DPolygonModel shared;
  BuildModel(shared);
  E3DPolygonModel m;
  // The parents are set before reading, because names are turned into pointers while the file is
  // read.
  m.GetTextureLibrary().SetParent(&shared.GetTextureLibrary());
  m.GetSurfaceLibrary().SetParent(&shared.GetSurfaceLibrary());
  // A model whose names are all in the parent: no texture or surface records of its own are needed.
  Bytes bytes = file_;
  // The new id has the same 8 bytes in length, so all record sizes stay valid and the reader
  // passes over the records as unknown ones.
  for (const char* id : {"texture ", "surface "}) std::memcpy(bytes.data() + FindId(bytes, id), "skipped ", 8);
  ASSERT_EQ(Message(Read(m, bytes)), "");
  EXPECT_EQ(m.GetTextureLibrary().GetSize(), 0u);
  EXPECT_EQ(m.GetPrimitive(0)->surface, shared.GetSurfaceLibrary().FindSurface(EWideString(u"wood"), false));
  EXPECT_EQ(reinterpret_cast<const E3DImagePrimitive*>(m.GetPrimitive(4))->image,
            shared.GetTextureLibrary().FindTexture(EWideString(u"leaf"), false));
  // Writing finds the names in the parents again.
  EXPECT_EQ(Message([&] { EErrorCode r; Write(m, &r); return r; }()), "");
}

TEST(ModelFileEdges, AContainerWithoutRecordsIsAnEmptyModel) {
  EMemoryFile file;
  file.Create(0);
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeModel, nullptr);
  PWBFile container;
  ASSERT_EQ(container.Open(&file, &header), 0);
  container.Close();
  Bytes bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  E3DPolygonModel m;
  // The model is filled first, so the zero counts below show that reading cleared it.
  BuildModel(m);
  EXPECT_EQ(Message(Read(m, bytes)), "");
  EXPECT_EQ(m.GetPrimitiveCount(), 0u);
  EXPECT_EQ(m.GetSurfaceLibrary().GetSize(), 0u);
  // Ten bytes end before the identifying text at offset 16, so this cannot be accepted as a model
  // file.
  EXPECT_EQ(Message(Read(m, Bytes(10, 0))), "有効なモデルファイルではありません。");
}

TEST(ModelFileEdges, ABillboardWithoutSurfaceCannotBeWritten) {
  OYRImage* image = NewTexture(4, 4, 3);
  E3DPolygonModel m;
  // A whole image with no surface gives a billboard whose surface is null, and the writer has no
  // name to store for it.
  m.CreateImagePrimitive(image->GetImage(), nullptr, nullptr, nullptr);
  EErrorCode r;
  Write(m, &r);
  EXPECT_EQ(Message(r), "表面属性が見つかりません。");
  // With a surface, the size pointer into the size vectors is no normal index.
  SurfaceAttribute* s = NewSurfaceAttribute(SurfaceAttribute{});
  m.GetSurfaceLibrary().AddSurface(EWideString(u"s"), s);
  // The surface has to be both in the library and on the primitive; the writer then gets past the
  // name lookup and fails at the size pointer instead.
  m.GetPrimitive(0)->surface = s;
  Write(m, &r);
  EXPECT_EQ(Message(r), "プリミティブデータの書き出しに失敗しました。");
  // This image was never added to a library, unlike those in BuildModel, so the test deletes it
  // itself.
  delete image;
}

TEST(ModelFileEdges, TextureLinksAppendTheNameAndStoreItsOffset) {
  E3DTextureLibrary library;
  OYRImage* image = NewTexture(1, 1, 4);
  library.AddTexture(EWideString(u"ab"), image);
  // The 0xEE filling makes a stored offset of 0 visible as a real write.
  Bytes buffer(72, 0xEE);
  ImageBuffer stranger{};
  EXPECT_EQ(WriteTextureLink(&stranger, 20, buffer, library), 0);
  EXPECT_EQ(buffer.size(), 72u);
  EXPECT_EQ(LoadLE32(buffer.data() + 20), 0u);
  // A null image and an image unknown to the library both store offset 0 and append nothing. Only
  // the return value differs: 1 for null, 0 for the unknown one.
  EXPECT_EQ(WriteTextureLink(nullptr, 28, buffer, library), 1);
  EXPECT_EQ(buffer.size(), 72u);
  EXPECT_EQ(LoadLE32(buffer.data() + 28), 0u);
  // The name starts at the old end, 72. "ab" takes two bytes per character plus a two-byte
  // terminator, so the buffer grows by 6 to 78.
  EXPECT_EQ(WriteTextureLink(image->GetImage(), 24, buffer, library), 0);
  ASSERT_EQ(buffer.size(), 78u);
  EXPECT_EQ(LoadLE32(buffer.data() + 24), 72u);
  EXPECT_EQ(Bytes(buffer.begin() + 72, buffer.end()), (Bytes{'a', 0, 'b', 0, 0, 0}));
}

// Damage to a written file, each with the message it must give; the model is left empty.
TEST_F(ModelFile, DamagedFilesFailWithTheirMessage) {
  // A record head is an 8-byte id and an 8-byte length, hence the 16.
  const size_t primitives = FindId(file_, "primitiv") + 16;  // body: count, then L and the first block
  // Inside a block the type is at 0, the surface name offset at 4, the count at 8, and the first
  // vertex and normal index at 16 and 20. The first block is the triangle. With 5 vertices and 3
  // normals the highest valid indexes are 4 and 2, so 5 and 3 are just outside. A count of 30
  // would need 16 + 30 * 16 = 496 bytes, far more than the triangle's 64.
  const size_t firstBlock = primitives + 8;
  struct Case {
    const char* what;
    // Each function changes a few bytes in place, mostly without altering the size of the file, so
    // the rest stays readable and the expected message points at that one damage.
    std::function<void(Bytes&)> damage;
    const char* message;
  } cases[] = {
      {"vertex index at the count", [&](Bytes& b) { StoreLE32(b.data() + firstBlock + 16, 5); },
       "プリミティブデータレコードが不正です。"},
      {"normal index at the count", [&](Bytes& b) { StoreLE32(b.data() + firstBlock + 20, 3); },
       "プリミティブデータレコードが不正です。"},
      {"unknown type", [&](Bytes& b) { StoreLE32(b.data() + firstBlock, 9); }, "プリミティブデータレコードが不正です。"},
      {"count beyond the block", [&](Bytes& b) { StoreLE32(b.data() + firstBlock + 8, 30); },
       "プリミティブデータレコードが不正です。"},
      {"surface offset past the block", [&](Bytes& b) { StoreLE32(b.data() + firstBlock + 4, 0x10000); },
       "プリミティブデータレコードが不正です。"},
      {"surface name not in the library", [&](Bytes& b) { b[firstBlock + LoadLE32(b.data() + firstBlock + 4)] ^= 1; },
       "プリミティブデータレコードが不正です。"},
      {"length past the record", [&](Bytes& b) { StoreLE32(b.data() + primitives + 4, 0x7FFFFFF0); },
       "プリミティブデータレコードが不正です。"},
      {"more primitives than the record holds", [&](Bytes& b) { StoreLE32(b.data() + primitives, 7); },
       "プリミティブデータレコードが不正です。"},
      {"no primitive record", [&](Bytes& b) { std::memcpy(b.data() + primitives - 16, "primitiX", 8); },
       "プリミティブデータレコードが見つかりません。"},
      {"no normal record", [&](Bytes& b) { std::memcpy(b.data() + FindId(b, "normals "), "normalsX", 8); },
       "法線テーブルレコードが見つかりません。"},
      {"no vertex record", [&](Bytes& b) { std::memcpy(b.data() + FindId(b, "vertexes"), "vertexeX", 8); },
       "頂点テーブルレコードが見つかりません。"},
      {"second texture image missing",
       [&](Bytes& b) { std::memcpy(b.data() + FindId(b, "txtimage", FindId(b, "txtimage") + 8), "txtimagX", 8); },
       "テクスチャ画像レコードが見つかりません。"},
      {"texture image damaged", [&](Bytes& b) { std::memset(b.data() + FindId(b, "txtimage") + 16, 0x55, 64); },
       "テクスチャ画像の読み込みに失敗しました。"},
      {"texture names cut short", [&](Bytes& b) { StoreLE32(b.data() + FindId(b, "txt_name") + 16, 3); },
       "テクスチャ名レコードが不正です。"},
      {"no texture names", [&](Bytes& b) { std::memcpy(b.data() + FindId(b, "txt_name"), "txt_namX", 8); },
       "テクスチャ名レコードが見つかりません。"},
      {"surface names cut short", [&](Bytes& b) { StoreLE32(b.data() + FindId(b, "surfname") + 20, 0x40000000); },
       "表面属性名レコードが不正です。"},
      {"a surface record missing", [&](Bytes& b) { std::memcpy(b.data() + FindId(b, "surfattr"), "surfattX", 8); },
       "表面属性データレコードが見つかりません。"},
      {"a top-level record longer than the file", [&](Bytes& b) { StoreLE64(b.data() + FindId(b, "model   ") + 8, 1u << 30); },
       "有効なモデルファイルではありません。"},
      {"a short last record longer than the file",
       [&](Bytes& b) {
         // Appends a head that claims 100 bytes of content but is followed by only 3, after an
         // otherwise complete model.
         b.insert(b.end(), {'b', 'o', 'n', 'j', 'o', 'i', 'n', 't', 100, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
       },
       "有効なモデルファイルではありません。"},
  };
  for (const Case& c : cases) {
    // Every case starts from the undamaged bytes, so the damages do not add up.
    Bytes bytes = file_;
    c.damage(bytes);
    E3DPolygonModel m;
    EXPECT_EQ(Message(Read(m, bytes)), c.message) << c.what;
    // The emptiness matters most for damage in the primitive record, where the texture and vertex
    // records are still good and could have left their contents behind.
    EXPECT_EQ(m.GetPrimitiveCount(), 0u) << c.what;
    EXPECT_EQ(m.GetTextureLibrary().GetSize(), 0u) << c.what;
    EXPECT_EQ(m.GetVertexCount(), 0u) << c.what;
  }
}

TEST_F(ModelFile, ASurfaceNamingAMissingTextureGetsNoImage) {
  Bytes bytes = file_;
  // The first surface record in library order is "chrome", whose six names follow its 72 bytes.
  const size_t body = FindId(bytes, "surfattr") + 16;
  // The link at offset 16 of the body leads to the first name, counted from the body's start.
  // Changing its first byte turns "leaf" into "Xeaf", which no library holds.
  bytes[body + LoadLE32(bytes.data() + body + 16)] = 'X';
  StoreLE32(bytes.data() + body + 20, 0x7FFFFFFF);  // an offset past the record
  E3DPolygonModel m;
  // An unknown texture name costs only that reference, whereas an unknown surface name on a
  // primitive makes the whole read fail.
  ASSERT_EQ(Message(Read(m, bytes)), "");
  const SurfaceAttribute* chrome = m.GetSurfaceLibrary().FindSurface(EWideString(u"chrome"), false);
  ASSERT_NE(chrome, nullptr);
  EXPECT_EQ(chrome->texture[0].image, nullptr);
  EXPECT_EQ(chrome->texture[1].image, nullptr);
  // The third link was not touched, so one bad link must not stop the ones after it.
  EXPECT_NE(chrome->texture[2].image, nullptr);
}

TEST_F(ModelFile, EveryCutOfTheFileFailsCleanlyOrReadsWhatIsThere) {
  // A step of 7 shares no factor with 8, so the cuts fall at all positions within the 8-byte ids
  // and lengths. Length 0, an empty file, is included.
  for (size_t length = 0; length < file_.size(); length += 7) {
    E3DPolygonModel m;
    const EErrorCode r = Read(m, Bytes(file_.begin(), file_.begin() + ptrdiff_t(length)));
    // A shortened file may still be read successfully, so only a reported error requires an empty
    // model.
    if (r != 0) {
      EXPECT_EQ(m.GetPrimitiveCount(), 0u) << length;
    }
  }
}

}  // namespace
