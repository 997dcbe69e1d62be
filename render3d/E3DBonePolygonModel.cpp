// Bone models: the bone tree, its weighted transform and its record in the model file.
#include "render3d/E3DBonePolygonModel.h"

#include <bit>
#include <cstring>

#include "media/LittleEndian.h"

// Bends a polygon model by a tree of weighted bones and keeps that tree in a "bonjoint" record of
// the model file. ReadModelFile takes rest copies of the vertices and normals once the base class
// has loaded them; ReadOtherRecord and WriteOtherRecords carry the tree. TransformByBones first
// puts the rest copies back, then lets each root reload its matrices and move its weighted ranges,
// children before parents. WriteModelFile puts the same copies back, so a loaded model is saved at
// rest and not in its last pose.
UVO_IMPLEMENT_CLASS(E3DBonePolygonModel, E3DPolygonModel)
UVO_IMPLEMENT_CLASS(E3DBonePolygonModel::E3DBoneJoint, E3DModelJoint)

namespace {

using E3DBoneJoint = E3DBonePolygonModel::E3DBoneJoint;

// Weights at or above this (compared as the signed 32-bit pattern) replace the entry whole.
const int32_t kFullWeightBits = std::bit_cast<int32_t>(0.999755859375f);

// A position at or past the end gives 0; the plain subtraction would wrap to a huge size.
uint64_t Remaining(PWBFile& file) {
  const uint64_t length = file.GetLargeLength(), position = file.GetLargePointer();
  return position < length ? length - position : 0;
}

// Words are little-endian in the file on every host. A short read fails and leaves the value
// untouched.
bool ReadWord(PWBFile& file, uint32_t* value) {
  uint8_t bytes[4];
  if (file.Read(bytes, 4) != 4) return false;
  *value = LoadLE32(bytes);
  return true;
}

bool ReadFloats(PWBFile& file, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word;
    if (!ReadWord(file, &word)) return false;
    out[i] = std::bit_cast<float>(word);
  }
  return true;
}

bool WriteWord(PWBFile& file, uint32_t value) {
  uint8_t bytes[4];
  StoreLE32(bytes, value);
  return file.Write(bytes, 4) == 4;
}

bool WriteFloats(PWBFile& file, const float* values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!WriteWord(file, std::bit_cast<uint32_t>(values[i]))) return false;
  return true;
}

// Moves the range [start, start + count) of a table by the bone's transform and blends it back by
// the weights. A range outside the table is left alone.
void TransformRange(RenderContext3D* context, const E3DBoneJoint& bone, E3DVertex* table, uint32_t tableCount,
                    uint32_t start, const std::vector<float>& weights, std::vector<E3DVertex>& work,
                    const E3DVector* pivot) {
  const uint32_t count = uint32_t(weights.size());
  // The sum is taken in 64 bits: a start of 0xFFFFFFF0 with 32 entries would wrap to 16 and pass
  // as a valid range. The work buffer must match the weights, because the copy below fills it
  // without another check.
  if (count == 0 || table == nullptr || uint64_t(start) + count > tableCount || work.size() != count) return;
  E3DVertex* entries = table + start;
  // The bone moves a copy, so the table still holds the old positions for the blend.
  std::memcpy(work.data(), entries, size_t(count) * sizeof(E3DVertex));
  float position[3];
  const float* translation = nullptr;
  // Vertices turn about the pivot: it is subtracted here and added back through the translation.
  // With an identity matrix and a zero worldPosition, x = 5 and pivot 2 give 3 and then 5 again.
  // Normals come without a pivot, so they are turned but not shifted.
  if (pivot != nullptr) {
    for (E3DVertex& w : work) {
      w.v.x -= pivot->x;
      w.v.y -= pivot->y;
      w.v.z -= pivot->z;
    }
    position[0] = bone.worldPosition.x + pivot->x;
    position[1] = bone.worldPosition.y + pivot->y;
    position[2] = bone.worldPosition.z + pivot->z;
    translation = position;
  }
  // Only the work copy has changed so far, so a refused transform leaves the model's entries as
  // they were.
  if (context->ops.SetTransform(context, &bone.worldMatrix.m[0][0], translation, nullptr) != 0) return;
  context->ops.TransformPoints(context, &work[0].v.x, &work[0].v.x, count);
  for (uint32_t i = 0; i < count; ++i) {
    const float w = weights[i];
    const int32_t bits = std::bit_cast<int32_t>(w);
    E3DVertex& m = entries[i];
    if (bits == 0) continue;
    // Positive floats sort like their bit patterns: 1.0 is 0x3F800000, above the limit's
    // 0x3F7FF000. A negative weight has a negative pattern and goes to the blend.
    if (bits >= kFullWeightBits) {
      m = work[i];
      continue;
    }
    // A weight of 0.25 takes a coordinate from 10 a quarter of the way to 14, giving 11.
    m.v.x = m.v.x + w * (work[i].v.x - m.v.x);
    m.v.y = m.v.y + w * (work[i].v.y - m.v.y);
    m.v.z = m.v.z + w * (work[i].v.z - m.v.z);
  }
}

}  // namespace

// ---- Bones ----------------------------------------------------------------------------------------

void E3DBoneJoint::LoadLocalMatrix() {
  for (uint32_t i = 0; i < GetChildCount(); ++i) GetChild(i)->LoadLocalMatrix();
  E3DModelJoint::LoadLocalMatrix();
}

void E3DBoneJoint::TransformModel(RenderContext3D* context, E3DPolygonModel* model) {
  if (context == nullptr || model == nullptr) return;
  // Children go first, so where ranges overlap this bone moves and blends what its children have
  // already produced.
  for (uint32_t i = 0; i < GetChildCount(); ++i) GetChild(i)->TransformModel(context, model);
  TransformRange(context, *this, model->GetSourceVertices(), model->GetVertexCount(), vertexStart, vertexWeights,
                 vertexWork, &pivot);
  TransformRange(context, *this, model->GetSourceNormals(), model->GetNormalCount(), normalStart, normalWeights,
                 normalWork, nullptr);
}

void E3DBoneJoint::Clear() {
  name = EWideString();
  SetVertexRange(0, 0);
  SetNormalRange(0, 0);
  RemoveAll();
}

void E3DBoneJoint::SetVertexRange(uint32_t start, uint32_t count) {
  // An unchanged range keeps its weights. Any change sets them all to zero, and the bone then
  // moves nothing until new weights are filled in. The size test also catches a weight table that
  // was resized directly.
  if (start == vertexStart && count == vertexCount && vertexWeights.size() == count) return;
  vertexStart = start;
  vertexCount = count;
  vertexWeights.assign(count, 0.0f);
  vertexWork.assign(count, E3DVertex{});
}

void E3DBoneJoint::SetNormalRange(uint32_t start, uint32_t count) {
  if (start == normalStart && count == normalCount && normalWeights.size() == count) return;
  normalStart = start;
  normalCount = count;
  normalWeights.assign(count, 0.0f);
  normalWork.assign(count, E3DVertex{});
}

// Reads, in order: name length and 16-bit units, pivot, vertex start, count and weights, normal
// start, count and weights, child count, then each child in the same form. Write must keep this
// order. A non-zero result can leave the bone half filled, and the callers here delete it.
int32_t E3DBoneJoint::Read(PWBFile& file, uint32_t depth) {
  Clear();
  // Depth grows by one per level, so a deeply nested record fails instead of using up the stack.
  if (depth >= kMaxDepth) return 1;
  uint32_t length;
  // Dividing what remains avoids doubling the length, which in 32 bits would turn 0x80000000 into
  // 0.
  if (!ReadWord(file, &length) || Remaining(file) / 2 < length) return 1;
  std::u16string units(length, u'\0');
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t bytes[2];
    if (file.Read(bytes, 2) != 2) return 1;
    units[i] = char16_t(LoadLE16(bytes));
  }
  name = EWideString(units.data(), int32_t(length));
  // Every count is bounded by what is left of the record, so a damaged count cannot ask for more
  // memory than the file holds.
  float position[3];
  uint32_t start, count;
  if (!ReadFloats(file, position, 3) || !ReadWord(file, &start) || !ReadWord(file, &count) || Remaining(file) / 4 < count)
    return 1;
  pivot = E3DVector{position[0], position[1], position[2]};
  // This sizes the weight table that the next read fills through its raw pointer, so it must come
  // first.
  SetVertexRange(start, count);
  if (!ReadFloats(file, vertexWeights.data(), count)) return 1;
  if (!ReadWord(file, &start) || !ReadWord(file, &count) || Remaining(file) / 4 < count) return 1;
  SetNormalRange(start, count);
  if (!ReadFloats(file, normalWeights.data(), count)) return 1;

  uint32_t children;
  if (!ReadWord(file, &children)) return 1;
  // A child takes at least 36 bytes, so a count that is too large ends in a failed read.
  for (uint32_t i = 0; i < children; ++i) {
    auto* child = new E3DBoneJoint;
    if (child == nullptr) return 1;
    // A child joins the tree only after it was read whole; until then it belongs to this loop.
    if (const int32_t result = child->Read(file, depth + 1); result != 0) {
      delete child;
      return result;
    }
    if (!AddChild(child)) return 1;
  }
  return 0;
}

int32_t E3DBoneJoint::Write(PWBFile& file) const {
  const uint32_t length = name.GetLength();
  if (!WriteWord(file, length)) return 1;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t bytes[2];
    StoreLE16(bytes, uint16_t(name.GetBuffer()[i]));
    if (file.Write(bytes, 2) != 2) return 1;
  }
  const float position[3] = {pivot.x, pivot.y, pivot.z};
  // The count written is the table's real size, so it agrees with the number of floats that
  // follow.
  if (!WriteFloats(file, position, 3) || !WriteWord(file, vertexStart) || !WriteWord(file, uint32_t(vertexWeights.size())) ||
      !WriteFloats(file, vertexWeights.data(), vertexWeights.size()) || !WriteWord(file, normalStart) ||
      !WriteWord(file, uint32_t(normalWeights.size())) || !WriteFloats(file, normalWeights.data(), normalWeights.size()) ||
      !WriteWord(file, GetChildCount()))
    return 1;
  for (uint32_t i = 0; i < GetChildCount(); ++i)
    if (const int32_t result = GetChildBone(i)->Write(file); result != 0) return result;
  return 0;
}

// Searches depth first, starting with the bone itself; among equal names the first one met wins.
E3DBoneJoint* E3DBoneJoint::FindByName(const EWideString& wanted) {
  if (CompareWideText(name.GetBuffer(), wanted.GetBuffer()) == 0) return this;
  for (uint32_t i = 0; i < GetChildCount(); ++i)
    if (E3DBoneJoint* found = GetChildBone(i)->FindByName(wanted); found != nullptr) return found;
  return nullptr;
}

// ---- The model ------------------------------------------------------------------------------------

E3DBonePolygonModel::~E3DBonePolygonModel() { DeleteBones(); }

// Without rest copies, later transforms and saves take the source arrays as they stand.
void E3DBonePolygonModel::DeleteBones() {
  restVertices_.clear();
  restNormals_.clear();
  roots_.DeleteAll();
}

void E3DBonePolygonModel::DeleteContents() {
  DeleteBones();
  E3DPolygonModel::DeleteContents();
}

// The rest copies must keep the size of the source array, or the restore is skipped. Entries added
// by growth have default rest values, and the next transform writes those into the model.
int32_t E3DBonePolygonModel::SetVertexCount(uint32_t count) {
  if (E3DPolygonModel::SetVertexCount(count) != 0) return 1;
  // Rest copies exist once a read has taken them; a model built by hand has none to lose.
  if (!restVertices_.empty()) restVertices_.resize(count, E3DVertex{});
  return 0;
}

int32_t E3DBonePolygonModel::SetNormalCount(uint32_t count) {
  if (E3DPolygonModel::SetNormalCount(count) != 0) return 1;
  if (!restNormals_.empty()) restNormals_.resize(count, E3DVertex{});
  return 0;
}

EErrorCode E3DBonePolygonModel::ReadModelFile(UVOFileObject* file) {
  // The copies are taken only after a successful load, when the source arrays hold the unbent
  // mesh.
  const EErrorCode result = E3DPolygonModel::ReadModelFile(file);
  if (result != 0) return result;
  restVertices_.assign(GetSourceVertices(), GetSourceVertices() + GetVertexCount());
  restNormals_.assign(GetSourceNormals(), GetSourceNormals() + GetNormalCount());
  return 0;
}

EErrorCode E3DBonePolygonModel::ReadOtherRecord(PWBFile& file, uint32_t idLow, uint32_t idHigh) {
  uint8_t id[8];
  StoreLE32(id, idLow);
  StoreLE32(id + 4, idHigh);
  // The two id words are laid out as little-endian bytes to compare as text: 0x6A6E6F62 is "bonj".
  // A record with another id is passed over with 0, which does not fail the load.
  if (std::memcmp(id, "bonjoint", 8) != 0) return 0;
  uint32_t roots;
  if (!ReadWord(file, &roots)) return 1;
  for (uint32_t i = 0; i < roots; ++i) {
    auto* bone = new E3DBoneJoint;
    if (bone == nullptr) return 1;
    // Roots added before a failure stay in roots_, where DeleteBones finds them; only the current
    // bone is deleted here.
    if (const int32_t result = bone->Read(file); result != 0) {
      delete bone;
      return result;
    }
    if (roots_.Add(bone) < 0) {
      delete bone;
      return 1;
    }
  }
  return 0;
}

// Saving changes the model in memory too: it stands at rest until the next TransformByBones.
EErrorCode E3DBonePolygonModel::WriteModelFile(UVOFileObject* file) {
  if (restVertices_.size() == GetVertexCount() && GetVertexCount() != 0)
    std::memcpy(GetSourceVertices(), restVertices_.data(), restVertices_.size() * sizeof(E3DVertex));
  if (restNormals_.size() == GetNormalCount() && GetNormalCount() != 0)
    std::memcpy(GetSourceNormals(), restNormals_.data(), restNormals_.size() * sizeof(E3DVertex));
  return E3DPolygonModel::WriteModelFile(file);
}

EErrorCode E3DBonePolygonModel::WriteOtherRecords(PWBFile& file) {
  if (file.DescendFile("bonjoint") != 0 || !WriteWord(file, roots_.GetSize())) return 1;
  for (uint32_t i = 0; i < roots_.GetSize(); ++i)
    if (const int32_t result = roots_.GetAt(i)->Write(file); result != 0) return result;
  return file.AscendFile();
}

// Without a context nothing changes here, whereas the overload given a null context still returns
// the model to rest.
void E3DBonePolygonModel::TransformByBones() {
  RenderContext3D* context = CreateRenderContext3D();
  if (context == nullptr) return;
  TransformByBones(context);
  DestroyRenderContext3D(context);
}

void E3DBonePolygonModel::TransformByBones(RenderContext3D* context) {
  // The sizes differ for a model that was never read from a file; it has no rest copies, so each
  // call bends the result of the one before.
  if (GetVertexCount() != 0 && restVertices_.size() == GetVertexCount())
    std::memcpy(GetSourceVertices(), restVertices_.data(), restVertices_.size() * sizeof(E3DVertex));
  if (GetNormalCount() != 0 && restNormals_.size() == GetNormalCount())
    std::memcpy(GetSourceNormals(), restNormals_.data(), restNormals_.size() * sizeof(E3DVertex));
  if (context == nullptr) return;
  for (uint32_t i = 0; i < roots_.GetSize(); ++i) {
    E3DBoneJoint* bone = roots_.GetAt(i);
    // The matrices of the whole subtree are loaded before any bone in it moves vertices.
    bone->LoadLocalMatrix();
    bone->TransformModel(context, this);
  }
}

// Roots are searched in order, giving null when no bone matches. The bone stays in the model's
// tree, so the pointer must not be used after DeleteBones.
E3DBonePolygonModel::E3DBoneJoint* E3DBonePolygonModel::FindBone(const EWideString& name) const {
  for (uint32_t i = 0; i < roots_.GetSize(); ++i)
    if (E3DBoneJoint* found = roots_.GetAt(i)->FindByName(name); found != nullptr) return found;
  return nullptr;
}
