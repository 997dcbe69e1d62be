// The script PolygonModel and ModelJoint: their method tables, a bone model written at test time and
// loaded through the methods, bones reached and bent through joints, image models, joint activations
// and the saved state of both read back.
#include <bit>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "base/MemoryFile.h"
#include "media/LittleEndian.h"
#include "platform/Clock.h"
#include "script/machine/Array.h"
#include "script/machine/Reference.h"
#include "script/machine/Structure.h"
#include "script/runtime/ModelJoint.h"
#include "script/runtime/PolygonModel.h"
#include "script/runtime/Sprite.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the model into a memory file and copies the bytes out before that file goes out of scope.
// The result code is checked with EXPECT, since gtest's ASSERT macros need a function returning
// void.
Bytes WriteModel(E3DPolygonModel& model) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(model.WriteModelFile(&file), 0);
  return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// A four-vertex model whose bone record holds "hip" with a child "knee", then two roots named "arm":
// the record is spliced into a file our writer made, read, and written again by the writer.
Bytes BoneModelFile() {
  // The holder has no bones of its own; it is a bone model so that its file carries a "bonjoint"
  // record to splice into. The vertices lie at x = 0, 1, 2, 3, which tells them apart.
  E3DBonePolygonModel holder;
  holder.SetVertexCount(4);
  holder.SetNormalCount(1);
  for (uint32_t i = 0; i < 4; ++i) holder.GetSourceVertices()[i].v = E3DVector{float(i), 1, 0};
  Bytes file = WriteModel(holder);
  // Zero doubles as "not found". That is unambiguous because the search starts at 64, past the
  // leading bytes whose field at 56 is patched below.
  size_t record = 0;
  for (size_t i = 64; i + 8 <= file.size() && record == 0; ++i)
    if (std::memcmp(file.data() + i, "bonjoint", 8) == 0) record = i;
  EXPECT_NE(record, 0u);
  Bytes body;
  // Appends a 32-bit value in little-endian order, whatever the byte order of the host.
  auto word = [&](uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    body.insert(body.end(), b, b + 4);
  };
  // Appends one bone in the order the reader takes it: name length in UTF-16 units, the units low
  // byte first, three position floats, start, a one, the weight, two zeros and the child count.
  // The child count comes last because the child bones follow directly, so the order of the calls
  // below makes the tree.
  auto bone = [&](const char16_t* name, float px, uint32_t start, float weight, uint32_t children) {
    const uint32_t n = uint32_t(std::char_traits<char16_t>::length(name));
    word(n);
    for (uint32_t i = 0; i < n; ++i) body.insert(body.end(), {uint8_t(name[i]), uint8_t(name[i] >> 8)});
    for (float f : {px, 0.0f, 0.0f}) word(std::bit_cast<uint32_t>(f));
    word(start);
    word(1);
    word(std::bit_cast<uint32_t>(weight));
    word(0);
    word(0);
    word(children);
  };
  // Three counts the roots, not the bones. Four bones follow: knee is written right after hip,
  // whose child count of 1 claims it, and the two arms are the remaining roots.
  word(3);
  bone(u"hip", 0, 0, 1, 1);
  bone(u"knee", 1, 1, 1, 0);
  bone(u"arm", 2, 2, 1, 0);
  bone(u"arm", 3, 3, 1, 0);
  // Keeps the file up to the end of the record's 16-byte head (8 bytes of tag, 8 of length) and
  // drops the old body with whatever came after it.
  Bytes spliced(file.begin(), file.begin() + ptrdiff_t(record + 16));
  // Both lengths must match the new body: the record's own at offset 8 from its tag, and the one
  // at file offset 56, which counts the bytes after the first 64. It is set last, once the body
  // has been appended and the final size is known.
  StoreLE64(spliced.data() + record + 8, body.size());
  spliced.insert(spliced.end(), body.begin(), body.end());
  StoreLE64(spliced.data() + 56, spliced.size() - 64);
  // Reading the splice and writing it again yields a file laid out by the writer itself. The root
  // count proves that the nesting was understood: 3 roots, with knee below hip.
  E3DBonePolygonModel read;
  EMemoryFile in;
  in.Open(spliced.data(), uint32_t(spliced.size()));
  EXPECT_EQ(read.ReadModelFile(&in), 0);
  EXPECT_EQ(read.GetRootBoneCount(), 3u);
  return WriteModel(read);
}

// Save returns null on success and a message otherwise. The string is built with an explicit
// length because the record is binary and may hold zero bytes.
std::string SavedBytes(QVTObject* object, QVTContext* ctx) {
  EMemoryFile file;
  EXPECT_EQ(object->Save(&file, ctx), nullptr);
  return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// Runs just the Load step and returns its message, null on success. Callers that need references
// resolved call CommitAllReference afterwards, as a machine load does in its commit step.
const char* LoadInto(QVTObject* object, QVTContext* ctx, const std::string& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  return object->Load(&file, ctx);
}

class Model3D : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    const Bytes file = BoneModelFile();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test reads the file.
    std::ofstream(Disk("data/body.mdl"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                  std::streamsize(file.size()));
  }
  void TearDown() override {
    // Runs after tests that never faked the clock as well, so a test that stops early on a failed
    // ASSERT can't leave the fake clock running for the next one.
    platform::DisableFakeClock();
    FileFixture::TearDown();
  }

  // The object a Reference result points at (the Reference is deleted), or null.
  QVTObject* CallObject(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments) {
    // The target is resolved before the Reference is deleted, since the Reference is the way to
    // it. A search that finds nothing still has to return a Reference, one that resolves to null;
    // the type check holds callers to that. The target itself is not the caller's to delete.
    QVTObject* result = nullptr;
    EXPECT_EQ(Call(self, name, arguments, &result), "");
    QVTObject* target = result != nullptr ? ResolveReference(result) : nullptr;
    EXPECT_TRUE(result != nullptr && result->header.type == qvtObjectReference);
    delete result;
    return target;
  }
  static QVTStructure* Vector(double x, double y, double z) {
    auto* v = new QVTStructure(u"Vector");
    v->SetRealMember(u"x", x);
    v->SetRealMember(u"y", y);
    v->SetRealMember(u"z", z);
    return v;
  }
  static QVTStructure* Color(int32_t mul, int32_t add) {
    auto* c = new QVTStructure(u"E3DColor");
    c->SetIntegerMember(u"rgbMul", mul);
    c->SetIntegerMember(u"rgbAdd", add);
    return c;
  }
  static QVTReal* Real(double v) { return new QVTReal(v); }
  // Right and bottom are inclusive edges: a picture 64 wide has right = 63, as the image model
  // test shows.
  static QVTStructure* Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    auto* r = new QVTStructure(u"Rect");
    r->SetIntegerMember(u"left", left);
    r->SetIntegerMember(u"top", top);
    r->SetIntegerMember(u"right", right);
    r->SetIntegerMember(u"bottom", bottom);
    return r;
  }
};

TEST_F(Model3D, MethodTablesAreOwnOnlyAndInDeclarationOrder) {
  // A method's index is its position in names, so reordering that list changes what an index
  // means. The two texts differ because lookup by name and call by index fail with separate
  // messages.
  struct Table {
    QVTObject* object;
    std::vector<const char16_t*> names;
    const char* lookupText;
    const char* callText;
  };
  QVTPolygonModel model;
  QVTModelJoint joint;
  const Table tables[] = {
      {&model,
       {u"LoadModel", u"DeleteModel", u"CreateImagePrimitive", u"CreateImagePolygon", u"AttachImagePolygon",
        u"TransformAccordingAsBone", u"FindBoneAs"},
       "定義されていない PolygonModel のメンバ関数を呼び出そうとしました。",
       "定義されていない PolygonModel のメンバ関数を呼び出そうとしています。"},
      {&joint,
       {u"Position", u"InitializeMatrix", u"RevolveOnX", u"RevolveOnY", u"RevolveOnZ", u"RevolveByAngleOn",
        u"MagnifyByVector", u"AddModelRef", u"ClearModelRef", u"AddSubJoint", u"GetLength", u"RemoveSubJoint",
        u"RemoveAllSubJoint", u"GetColorAttribute", u"GetTransparency", u"SetColorAttribute", u"SetTransparency",
        u"SetColorMorphing", u"SetBezierCurve", u"BeginActivation", u"FlushActivation", u"IsActivation"},
       "ModelJoint の定義されていないメンバ関数を呼び出そうとしました。",
       "ModelJoint の定義されていないメンバ関数を呼び出しています。"},
  };
  for (const Table& t : tables) {
    for (size_t i = 0; i < t.names.size(); ++i) {
      // Starts at -1 so that a lookup which leaves the output untouched can't pass for index 0.
      int32_t index = -1;
      EXPECT_EQ(t.object->GetMemberFunctionIndex(ctx, &index, t.names[i]), nullptr);
      EXPECT_EQ(index, int32_t(i));
    }
    int32_t index = 0;
    // Own only: a method every object has elsewhere is not found, nor a name in another case.
    EXPECT_EQ(Text(t.object->GetMemberFunctionIndex(ctx, &index, u"GetInfo")), t.lookupText);
    EXPECT_EQ(Text(t.object->GetMemberFunctionIndex(ctx, &index, u"loadmodel")), t.lookupText);
    // One step outside either end of the table: valid indices are 0 to 6 for the model and 0 to 21
    // for the joint, so 7 and 22 must be refused. The arguments are null, so the index has to be
    // rejected before they are looked at.
    for (int32_t bad : {-1, int32_t(t.names.size())})
      EXPECT_EQ(Text(t.object->CallMemberFunction(ctx, bad, nullptr)), t.callText) << bad;
  }
  EXPECT_EQ(Text(model.Move(ctx, nullptr)), "PolygonModel への定義されていない代入です。");
  // A joint does accept another joint, so it takes a source of the wrong type to reach this
  // message.
  QVTInteger notJoint(1);
  EXPECT_EQ(Text(joint.Move(ctx, &notJoint)), "ModelJoint への不正な代入操作です。");
}

TEST_F(Model3D, ALoadedModelReachesItsBonesThroughJoints) {
  QVTPolygonModel model;
  // A failed load returns 1 and leaves the file name empty, so a save made afterwards would not
  // name a file that was not loaded.
  EXPECT_EQ(CallInteger(&model, u"LoadModel", {Str(u"missing.mdl")}), 1);
  EXPECT_EQ(model.GetModelFileName().GetLength(), 0u);
  ASSERT_EQ(CallInteger(&model, u"LoadModel", {Str(u"body.mdl")}), 0);
  EXPECT_EQ(std::u16string(model.GetModelFileName().GetBuffer()), u"body.mdl");
  // The index covers child bones too: hip, knee and both arms.
  EXPECT_EQ(model.GetBoneIndexSize(), 4u);

  // Knee is a child of hip, so finding it shows that the search goes below the roots.
  auto* knee = SafeCast<QVTModelJoint>(CallObject(&model, u"FindBoneAs", {Str(u"knee")}));
  ASSERT_NE(knee, nullptr);
  EXPECT_EQ(knee->GetBoneLink(), model.FindBone(EWideString(u"knee")));
  // The name is held by two roots, and the test accepts either; code should not rely on which of
  // the two comes back. Root 0 is hip.
  auto* arm = SafeCast<QVTModelJoint>(CallObject(&model, u"FindBoneAs", {Str(u"arm")}));
  ASSERT_NE(arm, nullptr);
  EXPECT_TRUE(arm->GetBoneLink() == model.GetRootBone(1) || arm->GetBoneLink() == model.GetRootBone(2));
  // Names match by exact case, and an empty name matches no bone.
  EXPECT_EQ(CallObject(&model, u"FindBoneAs", {Str(u"Knee")}), nullptr);
  EXPECT_EQ(CallObject(&model, u"FindBoneAs", {Str(u"")}), nullptr);

  // A file model is not one image: attaching a picture changes nothing.
  QVTSprite picture;
  picture.CreateBlankImage(0, 8, 8);
  EXPECT_EQ(CallInteger(&model, u"AttachImagePolygon", {new DoubleReference(&picture)}), 1);
  EXPECT_EQ(model.GetImageKind(), 0u);

  // The knee joint's turn acts on the bone; its script position moves the bone on the bend.
  EXPECT_EQ(CallInteger(knee, u"RevolveOnZ", {Real(90)}), 0);
  // A quarter turn about z puts -sin(90°) = -1 at m[0][1]. The tolerance allows for float
  // rounding. The joint's own matrix must stay at the identity, which is why the next check is for
  // an exact 0.
  EXPECT_NEAR(knee->GetBoneLink()->localMatrix.m[0][1], -1.0f, 1e-6);
  EXPECT_EQ(knee->localMatrix.m[0][1], 0.0f);
  // This changes the joint's position structure; TransformAccordingAsBone then carries the value
  // over to the bone's localPosition.
  knee->SetScriptPosition(0, 0, 5);
  EXPECT_EQ(CallInteger(&model, u"TransformAccordingAsBone", {}), 0);
  EXPECT_EQ(knee->GetBoneLink()->localPosition.z, 5.0f);

  // The bone index and the roots both have to be emptied, or FindBoneAs could still hand out a
  // joint for a bone that is gone. The knee and arm pointers are not used past this point.
  EXPECT_EQ(CallInteger(&model, u"DeleteModel", {}), 0);
  EXPECT_EQ(model.GetBoneIndexSize(), 0u);
  EXPECT_EQ(model.GetRootBoneCount(), 0u);
  EXPECT_EQ(CallObject(&model, u"FindBoneAs", {Str(u"knee")}), nullptr);
}

TEST_F(Model3D, ImageModelsTakeTheirDefaultsFromThePicture) {
  QVTSprite picture;
  ASSERT_NE(picture.CreateBlankImage(0, 64, 32), nullptr);
  QVTPolygonModel model;
  ASSERT_EQ(CallInteger(&model, u"CreateImagePrimitive", {new DoubleReference(&picture)}), 0);
  EXPECT_EQ(model.GetImageKind(), QVTPolygonModel::kKindImagePrimitive);
  // With no rectangle given, the whole picture is taken with inclusive edges: 64 by 32 gives right
  // 63 and bottom 31. The hot spot is the middle of those edges, (0 + 63) / 2 = 31.5 and (0 + 31)
  // / 2 = 15.5.
  const auto& f = model.Fields();
  EXPECT_EQ(f.rect.left, 0);
  EXPECT_EQ(f.rect.right, 63);
  EXPECT_EQ(f.rect.bottom, 31);
  EXPECT_EQ(f.hotSpot[0], 31.5f);
  EXPECT_EQ(f.hotSpot[1], 15.5f);
  EXPECT_EQ(f.scale[0], 1.0f);
  EXPECT_EQ(model.GetPrimitiveCount(), 1u);
  EXPECT_EQ(ResolveReference(&model.ImageReference()), &picture);

  auto* surface = new QVTStructure(u"SurfaceAttribute");
  // The method adds flag bits of its own to the script's value: 0x0001 with 0x1400 gives the
  // 0x1401 expected below.
  surface->SetIntegerMember(u"nShadingFlags", 1);
  ASSERT_EQ(CallInteger(&model, u"CreateImagePolygon",
                        {new DoubleReference(&picture), Int(0), Int(0), Int(0), surface, Real(0.5), Int(0x102030)}),
            0);
  EXPECT_EQ(model.GetImageKind(), QVTPolygonModel::kKindImagePolygon);
  EXPECT_EQ(model.Fields().surface.nShadingFlags, 0x1401u);
  EXPECT_EQ(model.Fields().surface.nDiffusion, 256);
  EXPECT_EQ(model.Fields().surface.nSpecular, 128);
  // The texture slot points at the sprite's own image, not at a copy, so the model depends on that
  // image staying alive.
  EXPECT_EQ(model.Fields().surface.texture[0].image, picture.GetImage());
  // A new rectangle moves the hot spot with it: (1 + 9) / 2 = 5.
  EXPECT_EQ(CallInteger(&model, u"AttachImagePolygon", {new DoubleReference(&picture), Int(0), Rect(1, 2, 9, 10)}), 0);
  EXPECT_EQ(model.Fields().rect.right, 9);
  EXPECT_EQ(model.Fields().hotSpot[0], 5.0f);

  // A rectangle past the picture builds from the part inside it.
  EXPECT_EQ(CallInteger(&model, u"CreateImagePrimitive", {new DoubleReference(&picture), Int(0), Rect(-5, -5, 500, 500)}), 0);
  EXPECT_EQ(model.GetPrimitiveCount(), 1u);

  // No picture: the method's own message.
  std::string error;
  // Two ways to have no picture: an argument that is not a sprite, and a sprite that has no image
  // yet. Both must end in the same message.
  for (QVTObject* bad : {static_cast<QVTObject*>(Int(3)), static_cast<QVTObject*>(new QVTSprite)}) {
    CallInteger(&model, u"CreateImagePrimitive", {bad}, &error);
    EXPECT_EQ(error, "画像が指定されていません。");
  }
}

TEST_F(Model3D, AModelSavedLoadsItsFileAgainAndSavesTheSame) {
  QVTPolygonModel model;
  ASSERT_EQ(model.LoadModel(u"body.mdl", ctx), 0);
  // Kept to show later that the copy builds a joint of its own instead of sharing this one.
  QVTModelJoint* before = model.FindBoneJoint(u"hip");
  const std::string bytes = SavedBytes(&model, ctx);

  QVTPolygonModel copy;
  // Load and commit are separate steps, run here in the order a machine load uses them. A
  // byte-identical second save then shows that the round trip lost nothing the record holds.
  ASSERT_EQ(LoadInto(&copy, ctx, bytes), nullptr);
  ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
  EXPECT_EQ(std::u16string(copy.GetModelFileName().GetBuffer()), u"body.mdl");
  EXPECT_EQ(copy.GetBoneIndexSize(), 4u);
  EXPECT_EQ(copy.GetVertexCount(), 4u);
  ASSERT_NE(copy.FindBoneJoint(u"hip"), nullptr);
  EXPECT_NE(copy.FindBoneJoint(u"hip"), before);
  EXPECT_EQ(SavedBytes(&copy, ctx), bytes);

  // Every shorter record fails the load; a name longer than any file name is refused before reading.
  for (size_t n = 0; n < bytes.size(); ++n) {
    QVTPolygonModel cut;
    EXPECT_NE(LoadInto(&cut, ctx, bytes.substr(0, n)), nullptr) << n;
  }
  std::string huge = bytes;
  // Byte 3 is the top byte of the little-endian name length at the start of the record, so 0x7F
  // makes the length at least 0x7F000000, over two billion. It has to be refused before it is used
  // as a size to read.
  huge[3] = char(0x7F);
  QVTPolygonModel refused;
  EXPECT_NE(LoadInto(&refused, ctx, huge), nullptr);

  // A file that is gone by the time of the load leaves an empty model, and the load still succeeds.
  std::filesystem::remove(Disk("data/body.mdl"));
  QVTPolygonModel orphan;
  EXPECT_EQ(LoadInto(&orphan, ctx, bytes), nullptr);
  EXPECT_EQ(orphan.GetModelFileName().GetLength(), 0u);
  EXPECT_EQ(orphan.GetBoneIndexSize(), 0u);
}

TEST_F(Model3D, JointsTurnScaleAndHoldSubJoints) {
  QVTModelJoint joint;
  const E3DMatrix identity = joint.localMatrix;
  // The turn brings the given direction onto +z. A direction that is already +z must leave the
  // matrix bit for bit as it was, hence the memcmp.
  EXPECT_EQ(CallInteger(&joint, u"RevolveByAngleOn", {Real(0), Real(0), Real(1)}), 0);
  EXPECT_EQ(std::memcmp(&identity, &joint.localMatrix, sizeof identity), 0);
  // Turning +x onto +z has to carry the vector (1, 0, 0) to z = 1.
  EXPECT_EQ(CallInteger(&joint, u"RevolveByAngleOn", {Real(1), Real(0), Real(0)}), 0);
  E3DVector x{1, 0, 0};
  joint.localMatrix.TransformVector(x);
  EXPECT_NEAR(x.z, 1.0f, 1e-6);
  // Without this reset the scale would be combined with the turn above, and m[1][1] would not be
  // the plain y factor 3.
  EXPECT_EQ(CallInteger(&joint, u"InitializeMatrix", {}), 0);
  EXPECT_EQ(CallInteger(&joint, u"MagnifyByVector", {Real(2), Real(3), Real(4)}), 0);
  EXPECT_EQ(joint.localMatrix.m[1][1], 3.0f);

  // The position structure is the joint's translation.
  auto* position = SafeCastToQVTStructure(CallObject(&joint, u"Position", {}));
  // Position hands out the joint's own structure, so a script writing to its members moves the
  // joint. LoadLocalMatrix then takes the new values up; with no parent, the world position equals
  // the joint's own.
  ASSERT_EQ(position, joint.GetPositionStructure());
  position->SetRealMember(u"y", 7.5);
  joint.LoadLocalMatrix();
  EXPECT_EQ(joint.worldPosition.y, 7.5f);

  // AddSubJoint returns the index of the new joint, 0 and then 1.
  EXPECT_EQ(CallInteger(&joint, u"AddSubJoint", {}), 0);
  EXPECT_EQ(CallInteger(&joint, u"AddSubJoint", {}), 1);
  EXPECT_EQ(CallInteger(&joint, u"GetLength", {}), 2);
  // An index past the end still returns 0 but removes nothing, so the result does not tell whether
  // a joint went.
  EXPECT_EQ(CallInteger(&joint, u"RemoveSubJoint", {Int(5)}), 0);
  EXPECT_EQ(CallInteger(&joint, u"GetLength", {}), 2);
  int32_t index = 0;
  QVTInteger minusOne(-1), one(1);
  // The text "0" is not converted to a number; an index has to be an Integer object.
  QVTString text(u"0");
  EXPECT_EQ(Text(joint.GetElementIndex(&index, &minusOne)), "ModelJoint のサブジョイントの指標が範囲外です。");
  EXPECT_EQ(Text(joint.GetElementIndex(&index, &text)),
            "ModelJoint のサブジョイントへの指標に Integer 型でない添え字が指定されています。");
  ASSERT_EQ(joint.GetElementIndex(&index, &one), nullptr);
  EXPECT_EQ(joint.GetElement(index), SafeCast<QVTModelJoint>(joint.GetChild(1)));
  EXPECT_EQ(joint.GetChild(1)->GetParent(), &joint);

  QVTPolygonModel model;
  // The same model added twice counts twice, and an argument that is no model returns 0 without
  // being added, which gives 2 after three calls.
  EXPECT_EQ(CallInteger(&joint, u"AddModelRef", {new DoubleReference(&model)}), 0);
  EXPECT_EQ(CallInteger(&joint, u"AddModelRef", {new DoubleReference(&model)}), 0);
  EXPECT_EQ(CallInteger(&joint, u"AddModelRef", {Int(4)}), 0);
  EXPECT_EQ(joint.GetModelCount(), 2u);
  EXPECT_EQ(CallInteger(&joint, u"ClearModelRef", {}), 0);
  EXPECT_EQ(joint.GetModelCount(), 0u);
  EXPECT_EQ(CallInteger(&joint, u"RemoveAllSubJoint", {}), 0);
  EXPECT_EQ(CallInteger(&joint, u"GetLength", {}), 0);
}

TEST_F(Model3D, ColourMorphsAndCurvesFollowTheClock) {
  platform::EnableFakeClock(1000);
  QVTModelJoint joint;
  EXPECT_EQ(CallInteger(&joint, u"SetColorAttribute", {Color(0, 0x10)}), 0);
  // The addend is the same at both ends, so it must hold still while the multiplier goes from 0 to
  // 0xFFFFFF and the transparency from 0 to 256.
  EXPECT_EQ(CallInteger(&joint, u"SetColorMorphing", {Color(0xFFFFFF, 0x10), Int(256)}), 0);
  EXPECT_EQ(CallInteger(&joint, u"BeginActivation", {Int(1000)}), 0);
  // True is -1 in the script's integers and false is 0.
  EXPECT_EQ(CallInteger(&joint, u"IsActivation", {}), -1);
  platform::AdvanceFakeClock(500);
  EXPECT_TRUE(joint.UpdateActivation());
  // Half of 1000 ms has passed. Each channel is interpolated by itself and rounded down, 255 / 2 =
  // 127 = 0x7F, while the transparency reaches 256 / 2 = 128.
  EXPECT_EQ(joint.GetColorMultiplier(), 0x7F7F7Fu);
  EXPECT_EQ(joint.GetColorAddend(), 0x10u);
  EXPECT_EQ(joint.GetTransparency(), 128);
  // At exactly the duration the end values are reached and it keeps running; past it, it ends.
  platform::AdvanceFakeClock(500);
  joint.UpdateActivation();
  EXPECT_EQ(joint.GetTransparency(), 256);
  EXPECT_EQ(CallInteger(&joint, u"IsActivation", {}), -1);
  platform::AdvanceFakeClock(1);
  joint.UpdateActivation();
  EXPECT_EQ(CallInteger(&joint, u"IsActivation", {}), 0);
  EXPECT_EQ(joint.GetTransparency(), 256);

  // Back and forth: 1500 ms and 2500 ms are both halfway along the curve, 3000 ms its end.
  auto* curve = new QVTArray;
  // Four control points make one cubic curve. At its middle x is 3/8 of 100 plus 1/8 of 100, which
  // is 50.
  for (double x : {0.0, 0.0, 100.0, 100.0}) curve->elements.Add(Vector(x, 0, 0));
  EXPECT_EQ(CallInteger(&joint, u"SetBezierCurve", {curve}), 0);
  EXPECT_EQ(CallInteger(&joint, u"BeginActivation", {Int(1000), Int(2)}), 0);
  double x, y, z;
  // The first numbers are steps, not times: 1500, then 1000 and 500 more, reach 1500, 2500 and
  // 3000 ms. The middle second runs backwards, so 1500 is halfway back and 2500 halfway forth
  // again.
  for (auto [at, expected] : {std::pair{1500u, 50.0}, {1000u, 50.0}, {500u, 100.0}}) {
    platform::AdvanceFakeClock(at);
    joint.UpdateActivation();
    joint.GetScriptPosition(&x, &y, &z);
    EXPECT_NEAR(x, expected, 1e-4) << at;
  }
  // Flushing ends the activation and leaves the joint exactly at the end of the curve, without
  // waiting for the clock.
  EXPECT_EQ(CallInteger(&joint, u"FlushActivation", {}), 0);
  joint.GetScriptPosition(&x, &y, &z);
  EXPECT_EQ(x, 100.0);
  EXPECT_EQ(CallInteger(&joint, u"IsActivation", {}), 0);

  // Three Vectors are no curve: all points stay at the current position.
  auto* shortCurve = new QVTArray;
  for (double v : {1.0, 2.0, 3.0}) shortCurve->elements.Add(Vector(v, v, v));
  // The call returns 0 even though the curve is not usable; the unchanged position is what shows
  // it.
  EXPECT_EQ(CallInteger(&joint, u"SetBezierCurve", {shortCurve}), 0);
  EXPECT_EQ(CallInteger(&joint, u"BeginActivation", {Int(1000)}), 0);
  platform::AdvanceFakeClock(300);
  joint.UpdateActivation();
  joint.GetScriptPosition(&x, &y, &z);
  EXPECT_NEAR(x, 100.0, 1e-4);

  // A negative duration never runs a step that divides by it.
  joint.BeginActivation(-5, 1, platform::GetTickCount());
  platform::AdvanceFakeClock(10);
  joint.UpdateActivation();
  EXPECT_FALSE(joint.IsActivation());
}

TEST_F(Model3D, AJointSavedMidActivationResumesAtTheSamePhase) {
  platform::EnableFakeClock(1000);
  QVTModelJoint joint;
  auto* curve = new QVTArray;
  for (double x : {0.0, 0.0, 100.0, 100.0}) curve->elements.Add(Vector(x, 0, 0));
  CallInteger(&joint, u"SetBezierCurve", {curve});
  CallInteger(&joint, u"SetTransparency", {Int(40)});
  CallInteger(&joint, u"AddSubJoint", {});
  CallInteger(&joint, u"AddSubJoint", {});
  // The second sub joint gets a position of its own, so the check on the copy also shows that the
  // children come back in order.
  SafeCast<QVTModelJoint>(joint.GetChild(1))->SetScriptPosition(1, 2, 3);
  CallInteger(&joint, u"BeginActivation", {Int(1000), Int(1)});
  // The way out takes 1000 ms and the way back another 1000, so the save falls a quarter into the
  // way back.
  platform::AdvanceFakeClock(1250);
  joint.UpdateActivation();
  const std::string bytes = SavedBytes(&joint, ctx);

  QVTModelJoint copy;
  ASSERT_EQ(LoadInto(&copy, ctx, bytes), nullptr);
  ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
  EXPECT_EQ(copy.GetChildCount(), 2u);
  EXPECT_EQ(copy.GetChild(0)->GetParent(), &copy);
  double x, y, z;
  SafeCast<QVTModelJoint>(copy.GetChild(1))->GetScriptPosition(&x, &y, &z);
  EXPECT_EQ(z, 3.0);
  EXPECT_EQ(copy.GetTransparency(), 40);
  // The fake clock stands still between the two saves, so time can't make the bytes differ.
  EXPECT_EQ(SavedBytes(&copy, ctx), bytes);
  // Both joints now stand at 1500 ms, halfway back at x = 50. The copy has to equal the original
  // exactly, since it resumes from the same phase.
  platform::AdvanceFakeClock(250);
  joint.UpdateActivation();
  copy.UpdateActivation();
  double cx;
  joint.GetScriptPosition(&x, &y, &z);
  copy.GetScriptPosition(&cx, &y, &z);
  EXPECT_EQ(cx, x);
  EXPECT_NEAR(x, 50.0, 1e-4);

  // A cut record, length past the record, version 0: the load fails.
  for (size_t n : {size_t(0), size_t(6), size_t(100), size_t(284), bytes.size() - 1}) {
    QVTModelJoint cut;
    EXPECT_NE(LoadInto(&cut, ctx, bytes.substr(0, n)), nullptr) << n;
  }
  // The version is the word at offset 0 and the length the one at offset 4. The loop writes the
  // value low byte first: 277 = 0x115 becomes 15 01 00 00.
  for (auto [at, value] : {std::pair{size_t(4), uint32_t(277)}, {size_t(0), uint32_t(0)}}) {
    std::string damaged = bytes;
    for (int i = 0; i < 4; ++i) damaged[at + size_t(i)] = char(uint8_t(value >> (8 * i)));
    QVTModelJoint bad;
    EXPECT_NE(LoadInto(&bad, ctx, damaged), nullptr) << at;
  }
}

TEST_F(Model3D, DumpsNameTheModelFileAndListTheJointTree) {
  QVTPolygonModel model;
  EXPECT_EQ(Dumped(&model), "");
  ASSERT_EQ(model.LoadModel(u"body.mdl", ctx), 0);
  EXPECT_EQ(Dumped(&model), "モデルファイル \"body.mdl\"");

  QVTModelJoint joint;
  joint.SetScriptPosition(1.5, -2, 0);
  joint.AddChild(new QVTModelJoint);
  // The dump starts with a line break and shows a sub joint in the same form one tab deeper, with
  // its index in the heading.
  EXPECT_EQ(Dumped(&joint),
            "\r\n\tpos ( 1.5, -2, 0 )\r\n\tm1 ( 1, 0, 0 )\r\n\tm2 ( 0, 1, 0 )\r\n\tm3 ( 0, 0, 1 )\r\n"
            "\tサブジョイント [0] \r\n\t\tpos ( 0, 0, 0 )\r\n\t\tm1 ( 1, 0, 0 )\r\n\t\tm2 ( 0, 1, 0 )\r\n"
            "\t\tm3 ( 0, 0, 1 )\r\n");
}

TEST_F(Model3D, SavedJointTreesNestOnlySoDeep) {
  // Saving works at both depths; it is the load that must give up. The limit lies somewhere
  // between 10 and 300 levels, and a load past it returns a message instead of recursing on.
  for (auto [levels, loads] : {std::pair{10, true}, {300, false}}) {
    QVTModelJoint root;
    E3DModelJoint* at = &root;
    for (int i = 0; i < levels; ++i) {
      auto* child = new QVTModelJoint;
      ASSERT_TRUE(at->AddChild(child));
      at = child;
    }
    const std::string bytes = SavedBytes(&root, ctx);
    QVTModelJoint copy;
    EXPECT_EQ(LoadInto(&copy, ctx, bytes) == nullptr, loads) << levels;
  }
}

TEST_F(Model3D, AssignmentToABoneJointMovesTheBone) {
  QVTPolygonModel model;
  ASSERT_EQ(model.LoadModel(u"body.mdl", ctx), 0);
  QVTModelJoint* knee = model.FindBoneJoint(u"knee");
  ASSERT_NE(knee, nullptr);
  auto* source = new QVTModelJoint;
  source->localPosition = E3DVector{4, 5, 6};
  source->RevolveOnX(90);
  // Copied before the assignment because source is not read again after Move.
  const E3DMatrix turned = source->localMatrix;
  EXPECT_EQ(knee->Move(ctx, source), nullptr);
  // On a joint linked to a bone, assignment goes to the bone's position and matrix. The joint's
  // own matrix keeps the identity: its m[1][2] is still 0, where a quarter turn about x would have
  // left 1 or -1.
  EXPECT_EQ(knee->GetBoneLink()->localPosition.y, 5.0f);
  EXPECT_EQ(std::memcmp(&knee->GetBoneLink()->localMatrix, &turned, sizeof turned), 0);
  EXPECT_EQ(knee->localMatrix.m[1][2], 0.0f);
  // A plain joint takes the position values and the tree shape; a joint assigned to itself stays.
  QVTModelJoint plain;
  auto* shaped = new QVTModelJoint;
  shaped->SetScriptPosition(7, 8, 9);
  shaped->AddChild(new QVTModelJoint);
  EXPECT_EQ(plain.Move(ctx, shaped), nullptr);
  EXPECT_EQ(plain.GetChildCount(), 1u);
  // A self-assignment has to be caught before the old children are removed, or the source's
  // children would go with them.
  EXPECT_EQ(plain.Move(ctx, &plain), nullptr);
  EXPECT_EQ(plain.GetChildCount(), 1u);
  double x, y, z;
  plain.GetScriptPosition(&x, &y, &z);
  EXPECT_EQ(z, 9.0);
}

}  // namespace

// A front end that records what it is asked to add.
class AddRecorder : public E3DRenderPolygon {
 public:
  // A null colour pointer means that the joint is added without a colour pair; it is recorded as
  // colored = false with both values 0.
  struct Added {
    E3DModelJoint* joint;
    bool colored;
    uint32_t multiplier, addend;
    int32_t transparency;
    uint32_t recurse;
  };
  int32_t AddModel(E3DModelJoint* joint, const uint32_t* colors, int32_t transparency, uint32_t recurse) override {
    // The two colour words, multiplier first and addend second, are copied at once, so the record
    // does not depend on the caller's array after the call.
    added.push_back({joint, colors != nullptr, colors != nullptr ? colors[0] : 0, colors != nullptr ? colors[1] : 0,
                     transparency, recurse});
    return 0;
  }
  std::vector<Added> added;
};

TEST_F(Model3D, AJointAddsItselfAndItsSubJointsEachWithTheRightColours) {
  QVTModelJoint root;
  ASSERT_EQ(CallInteger(&root, u"AddSubJoint", {}), 0);
  // This is the base class, not the script's joint. It has no colours of its own, which is why it
  // must be added with those of the root.
  auto* plain = new E3DModelJoint();
  ASSERT_TRUE(root.AddChild(plain));
  auto* sub = SafeCast<QVTModelJoint>(root.GetChild(0));
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(CallInteger(sub, u"AddSubJoint", {}), 0);
  auto* grandchild = SafeCast<QVTModelJoint>(sub->GetChild(0));

  struct Case {
    uint32_t multiplier, addend;
    bool colored;
  };
  // Only the low 24 bits decide whether the pair is neutral.
  const Case cases[] = {{0xFFFFFF, 0, false}, {0xFFFFFFFF, 0xFF000000, false}, {0xFFFFFE, 0, true}, {0xFFFFFF, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multiplier);
    root.SetColor(&c.multiplier, &c.addend);
    root.SetTransparency(40);
    // These differ from the root's values in all the cases, so a joint added with the wrong pair
    // shows up.
    const uint32_t subMul = 0x808080, subAdd = 0x010101;
    sub->SetColor(&subMul, &subAdd);
    sub->SetTransparency(7);
    AddRecorder front;
    root.AddToRenderer(&front);
    ASSERT_EQ(front.added.size(), 4u);
    // Root first, then its ModelJoint child with its own subtree, then the plain joint with the root's pair.
    EXPECT_EQ(front.added[0].joint, static_cast<E3DModelJoint*>(&root));
    EXPECT_EQ(front.added[1].joint, static_cast<E3DModelJoint*>(sub));
    EXPECT_EQ(front.added[2].joint, static_cast<E3DModelJoint*>(grandchild));
    EXPECT_EQ(front.added[3].joint, plain);
    // AddToRenderer walks the tree itself, so the front end is told not to recurse; otherwise the
    // sub joints could be added a second time.
    for (const auto& a : front.added) EXPECT_EQ(a.recurse, 0u);
    // Entries 0 and 3 are the root and the plain joint, which share the root's colours and its
    // transparency of 40.
    for (int i : {0, 3}) {
      EXPECT_EQ(front.added[i].colored, c.colored);
      if (c.colored) {
        EXPECT_EQ(front.added[i].multiplier, c.multiplier);
        EXPECT_EQ(front.added[i].addend, c.addend);
      }
      EXPECT_EQ(front.added[i].transparency, 40);
    }
    EXPECT_TRUE(front.added[1].colored);
    EXPECT_EQ(front.added[1].multiplier, subMul);
    EXPECT_EQ(front.added[1].transparency, 7);
    // The grandchild has neutral colours of its own.
    EXPECT_FALSE(front.added[2].colored);
    // The grandchild inherits neither the 7 of its parent nor the 40 of the root.
    EXPECT_EQ(front.added[2].transparency, 0);
  }
}
