// Bone models: the weighted transform of one bone and of a chain, restoring the rest copies, and the
// bone record written, read back and damaged.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <cstring>
#include <vector>

#include "FakeTransform.h"
#include "base/MemoryFile.h"
#include "media/LittleEndian.h"
#include "render3d/E3DBonePolygonModel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Bone = E3DBonePolygonModel::E3DBoneJoint;

Bone* NewBone(const char16_t* name, E3DVector pivot, uint32_t start, std::vector<float> weights) {
  auto* bone = new Bone;
  bone->name = EWideString(name);
  bone->pivot = pivot;
  bone->SetVertexRange(start, uint32_t(weights.size()));
  bone->vertexWeights = weights;
  return bone;
}

Bytes Write(E3DBonePolygonModel& model) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(model.WriteModelFile(&file), 0);
  return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

EErrorCode Read(E3DPolygonModel& model, const Bytes& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  return model.ReadModelFile(&file);
}

// A model of seven vertices at (2, 0, 0) with their own fourth words, read from its own file so
// that its rest copies hold them, and one bone turning them 90 degrees about Z around (1, 0, 0).
class BoneModel : public testing::Test {
 protected:
  void SetUp() override {
    FakeTransform::Install(context_);
    E3DBonePolygonModel built;
    built.SetVertexCount(7);
    built.SetNormalCount(1);
    for (uint32_t i = 0; i < 7; ++i) built.GetSourceVertices()[i] = E3DVertex{{2, 0, 0}, 0x100 + i};
    built.GetSourceNormals()[0].v = E3DVector{1, 0, 0};
    ASSERT_EQ(Read(model_, Write(built)), 0);
  }
  RenderContext3D context_{};
  E3DBonePolygonModel model_;
};

TEST_F(BoneModel, WeightsReplaceBlendOrLeaveTheEntry) {
  const std::vector<float> weights = {1.0f, 0.5f, 0.0f, 0.9998f, 0.9997f, -0.0f, -0.5f};
  Bone* bone = NewBone(u"arm", E3DVector{1, 0, 0}, 0, weights);
  bone->RevolveOnZ(90);
  bone->SetNormalRange(0, 1);
  bone->normalWeights[0] = 1.0f;
  // Reached through the model's bone tree: the reader's path is the only one that fills it, so the
  // bone is run directly here.
  bone->LoadLocalMatrix();
  bone->TransformModel(&context_, &model_);
  const E3DVertex* v = model_.GetSourceVertices();
  struct Expected {
    double x, y;
  } expected[] = {{1, 1}, {1.5, 0.5}, {2, 0}, {1, 1}, {2 - 0.9997, 0.9997}, {2, 0}, {2.5, -0.5}};
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(v[i].v.x, expected[i].x, 1e-5) << i;
    EXPECT_NEAR(v[i].v.y, expected[i].y, 1e-5) << i;
    EXPECT_EQ(v[i].v.z, 0.0f) << i;
    EXPECT_EQ(v[i].word, 0x100 + i) << i;
  }
  // The entry left alone and the one replaced whole keep their exact bits.
  EXPECT_EQ(v[2].v.x, 2.0f);
  EXPECT_EQ(std::memcmp(&v[3], &v[0], 12), 0);
  EXPECT_NEAR(model_.GetSourceNormals()[0].v.y, 1, 1e-6);
  EXPECT_EQ(FakeTransform::positions, (std::vector<bool>{true, false}));

  // A range past the table is left alone.
  Bone* outside = NewBone(u"far", E3DVector{0, 0, 0}, 5, {1, 1, 1});
  outside->RevolveOnZ(90);
  outside->LoadLocalMatrix();
  const E3DVertex before = model_.GetSourceVertices()[6];
  outside->TransformModel(&context_, &model_);
  EXPECT_EQ(std::memcmp(&model_.GetSourceVertices()[6], &before, sizeof before), 0);
  delete bone;
  delete outside;
}

TEST(BoneChain, AChildMovesFirstAndItsParentTurnsTheResult) {
  RenderContext3D context{};
  FakeTransform::Install(context);
  E3DBonePolygonModel model;
  model.SetVertexCount(2);
  model.GetSourceVertices()[0].v = E3DVector{2, 0, 0};
  model.GetSourceVertices()[1].v = E3DVector{1, 0, 0};
  Bone* parent = NewBone(u"upper", E3DVector{0, 0, 0}, 0, {1, 1});
  Bone* child = NewBone(u"lower", E3DVector{1, 0, 0}, 0, {1});
  parent->AddChild(child);
  parent->RevolveOnZ(90);
  child->RevolveOnZ(90);
  parent->LoadLocalMatrix();
  parent->TransformModel(&context, &model);
  // The tip turns about the elbow to (1, 1, 0), then the whole arm about the origin to (-1, 1, 0).
  EXPECT_NEAR(model.GetSourceVertices()[0].v.x, -1, 1e-5);
  EXPECT_NEAR(model.GetSourceVertices()[0].v.y, 1, 1e-5);
  EXPECT_NEAR(model.GetSourceVertices()[1].v.x, 0, 1e-5);
  EXPECT_NEAR(model.GetSourceVertices()[1].v.y, 1, 1e-5);
  delete parent;
}

// A model with a small bone tree: two roots, the first with a child holding normal weights.
void BuildBoneModel(E3DBonePolygonModel& model) {
  model.SetVertexCount(4);
  model.SetNormalCount(2);
  for (uint32_t i = 0; i < 4; ++i) model.GetSourceVertices()[i].v = E3DVector{float(i), 1, 0};
  model.GetSourceNormals()[1].v = E3DVector{0, 0, -1};
}

TEST(BoneRecord, WrittenBonesReadBackWithFreshPlacements) {
  E3DBonePolygonModel source;
  BuildBoneModel(source);
  EXPECT_EQ(Read(source, Write(source)), 0);
  ASSERT_EQ(source.GetRootBoneCount(), 0u);
  // Bones are made only by the reader: a record with the tree is written from a model given one here.
  E3DBonePolygonModel holder;
  BuildBoneModel(holder);
  Bytes file = Write(holder);
  const size_t record = [&] {
    for (size_t i = 64; i + 8 <= file.size(); ++i)
      if (std::memcmp(file.data() + i, "bonjoint", 8) == 0) return i;
    return size_t(0);
  }();
  ASSERT_NE(record, 0u);
  EXPECT_EQ(LoadLE64(file.data() + record + 8), 4u);  // no roots yet

  // Two roots, "hip" with a child "knee" (two normal weights), and "arm".
  Bytes body;
  auto word = [&](uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    body.insert(body.end(), b, b + 4);
  };
  auto bone = [&](const char16_t* name, float px, uint32_t start, std::vector<float> vw, std::vector<float> nw,
                  uint32_t children) {
    const uint32_t n = uint32_t(std::char_traits<char16_t>::length(name));
    word(n);
    for (uint32_t i = 0; i < n; ++i) body.insert(body.end(), {uint8_t(name[i]), uint8_t(name[i] >> 8)});
    for (float f : {px, 0.0f, 0.5f}) word(std::bit_cast<uint32_t>(f));
    word(start);
    word(uint32_t(vw.size()));
    for (float f : vw) word(std::bit_cast<uint32_t>(f));
    word(0);
    word(uint32_t(nw.size()));
    for (float f : nw) word(std::bit_cast<uint32_t>(f));
    word(children);
  };
  word(2);
  bone(u"hip", 1, 0, {1, 0.5f}, {}, 1);
  bone(u"knee", 2, 1, {0.25f}, {1, 0.75f}, 0);
  bone(u"arm", -1, 3, {1}, {}, 0);
  Bytes withBones(file.begin(), file.begin() + ptrdiff_t(record + 16));
  StoreLE64(withBones.data() + record + 8, body.size());
  withBones.insert(withBones.end(), body.begin(), body.end());
  StoreLE64(withBones.data() + 56, withBones.size() - 64);  // the root record's length in the header

  E3DBonePolygonModel read;
  ASSERT_EQ(Read(read, withBones), 0);
  ASSERT_EQ(read.GetRootBoneCount(), 2u);
  Bone* knee = read.FindBone(EWideString(u"knee"));
  ASSERT_NE(knee, nullptr);
  EXPECT_EQ(knee->GetParent(), read.GetRootBone(0));
  EXPECT_EQ(knee->pivot.x, 2.0f);
  EXPECT_EQ(knee->vertexStart, 1u);
  EXPECT_EQ(knee->normalWeights, (std::vector<float>{1, 0.75f}));
  EXPECT_EQ(read.FindBone(EWideString(u"arm")), read.GetRootBone(1));
  EXPECT_EQ(read.GetRootBone(1)->GetParent(), nullptr);
  EXPECT_EQ(read.FindBone(EWideString(u"Arm")), nullptr);
  EXPECT_EQ(read.GetRootBone(0)->localMatrix.m[0][0], 1.0f);
  EXPECT_TRUE(knee->IsKindOf("E3DModelJoint"));

  // Turned, bent and written: the file holds the rest tables and the same bones.
  read.GetRootBone(1)->RevolveOnX(45);
  RenderContext3D context{};
  FakeTransform::Install(context);
  read.TransformByBones(&context);
  const E3DVertex bent = read.GetSourceVertices()[3];
  read.TransformByBones(&context);
  EXPECT_EQ(std::memcmp(&bent, &read.GetSourceVertices()[3], sizeof bent), 0);
  EXPECT_NE(bent.v.y, 1.0f);
  EXPECT_EQ(Write(read), withBones);

  // Damage: a root more than there is, a weight count past the record, and a plain model reading the
  // same file skips the record.
  Bytes more = withBones;
  StoreLE32(more.data() + record + 16, 3);
  EXPECT_EQ(Read(read, more), 1);
  EXPECT_EQ(read.GetRootBoneCount(), 0u);
  EXPECT_EQ(read.GetVertexCount(), 0u);
  Bytes huge = withBones;
  StoreLE32(huge.data() + record + 16 + 4 + 4 + 6 + 12 + 4, 0x40000000);
  EXPECT_EQ(Read(read, huge), 1);
  E3DPolygonModel plain;
  EXPECT_EQ(Read(plain, withBones), 0);
  EXPECT_EQ(plain.GetVertexCount(), 4u);
}

TEST(BoneRecord, BonesNestedTooDeeplyAreRefused) {
  // A chain written by hand: each bone an empty name, no ranges and one child.
  Bytes body;
  auto word = [&](uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    body.insert(body.end(), b, b + 4);
  };
  const uint32_t depth = Bone::kMaxDepth + 1;
  word(1);
  for (uint32_t i = 0; i < depth; ++i) {
    for (int k = 0; k < 8; ++k) word(0);  // name length, pivot, vertex start and count, normal start and count
    word(i + 1 < depth ? 1 : 0);
  }
  E3DBonePolygonModel model;
  Bytes file = Write(model);
  size_t record = file.size() - 16 - 4;
  ASSERT_EQ(std::memcmp(file.data() + record, "bonjoint", 8), 0);
  file.resize(record + 16);
  StoreLE64(file.data() + record + 8, body.size());
  file.insert(file.end(), body.begin(), body.end());
  EXPECT_EQ(Read(model, file), 1);
  // One level less reads.
  body.clear();
  word(1);
  for (uint32_t i = 0; i + 1 < depth; ++i) {
    for (int k = 0; k < 8; ++k) word(0);
    word(i + 2 < depth ? 1 : 0);
  }
  file.resize(record + 16);
  StoreLE64(file.data() + record + 8, body.size());
  file.insert(file.end(), body.begin(), body.end());
  EXPECT_EQ(Read(model, file), 0);
  EXPECT_EQ(model.GetRootBoneCount(), 1u);
}

}  // namespace
