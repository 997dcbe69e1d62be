/*
 * Implements the script type ModelJoint, a node in a tree of 3D joints with a position, matrix,
 * colours, transparency and a timed animation of them. A method name is looked up to an index, and
 * the index picks a handler that checks its arguments and calls the joint. SetColorMorphing and
 * SetBezierCurves store the end values and curves, BeginActivation sets the clock, and
 * UpdateActivationAt steps the tree until the time is over or FlushActivation jumps to the end.
 * The script's position is held in position_ and copied to localPosition by LoadLocalMatrix. Model
 * references read by Load become models only in CommitAllReference.
 */
#include "script/runtime/ModelJoint.h"

#include <bit>
#include <cstring>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "platform/Clock.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/SpaceRecords.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/PolygonModel.h"
#include "script/runtime/ScriptClass.h"

namespace {

// Functions here that return const char* report failure by returning an error text such as these;
// null means success, which is why calls are tested with "if (const char* e = ...)".
const char kLookupText[] = "ModelJoint の定義されていないメンバ関数を呼び出そうとしました。";
const char kCallText[] = "ModelJoint の定義されていないメンバ関数を呼び出しています。";
const char kAssignText[] = "ModelJoint への不正な代入操作です。";
const char kOperatorText[] = "ModelJoint の定義されていない演算子です。";
const char kCompareText[] = "ModelJoint の定義されていない比較です。";
const char kIndexTypeText[] = "ModelJoint のサブジョイントへの指標に Integer 型でない添え字が指定されています。";
const char kIndexRangeText[] = "ModelJoint のサブジョイントの指標が範囲外です。";
const char kNoMemoryText[] = "メモリが不足しています。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

// A name's place in this list is the index its handler must have in kMethods. The null at the end
// closes the list and is no method.
const char16_t* const kMethodNames[] = {
    u"Position",          u"InitializeMatrix", u"RevolveOnX",       u"RevolveOnY",        u"RevolveOnZ",
    u"RevolveByAngleOn",  u"MagnifyByVector",  u"AddModelRef",      u"ClearModelRef",     u"AddSubJoint",
    u"GetLength",         u"RemoveSubJoint",   u"RemoveAllSubJoint", u"GetColorAttribute", u"GetTransparency",
    u"SetColorAttribute", u"SetTransparency",  u"SetColorMorphing", u"SetBezierCurve",    u"BeginActivation",
    u"FlushActivation",   u"IsActivation",     nullptr,
};
// Filled by RegisterModelJointClass and read by GetMemberFunctionIndex, so the class must be
// registered before a method name is looked up.
QVTStrTagArray* g_ModelJointMethodNameTable = nullptr;

QVTModelJoint* Self(QVTObject* self) { return static_cast<QVTModelJoint*>(self); }

// The argument when it is a structure of exactly that type name.
QVTStructure* StructureArgument(QVTElementArray* arguments, int32_t index, std::u16string_view typeName) {
  auto* structure = SafeCastToQVTStructure(GetResolvedArgument(arguments, index));
  if (structure == nullptr) return nullptr;
  const char16_t* name = structure->GetTypeName();
  return name != nullptr && typeName == name ? structure : nullptr;
}

// Each byte scaled by a / 256, a limited to 256.
uint32_t ScaleColor(uint32_t color, uint32_t a) {
  // The limit keeps a scaled byte within 8 bits: at 256 a byte comes out unchanged (255 * 256 >> 8
  // = 255), and a larger factor would spill into the next one. Fractions are cut off, so 255 at
  // 128 gives 127.
  if (a > 256) a = 256;
  uint32_t out = 0;
  for (int32_t shift = 0; shift < 32; shift += 8) out |= ((((color >> shift) & 0xFF) * a) >> 8) << shift;
  return out;
}

// Each byte the sum of both, at most 255.
uint32_t AddColor(uint32_t color, uint32_t other) {
  uint32_t out = 0;
  for (int32_t shift = 0; shift < 32; shift += 8) {
    // Bytes are summed one by one so that no carry reaches the neighbouring colour: 0xC0 + 0x80 is
    // 0x140 and is held at 0xFF.
    const uint32_t sum = ((color >> shift) & 0xFF) + ((other >> shift) & 0xFF);
    out |= (sum > 255 ? 255 : sum) << shift;
  }
  return out;
}

const char* MethodPosition(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  // The handlers read the script's own arguments from index 1 on, so a required count of 1 means a
  // call without any.
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  // The script gets a reference to the joint's own Vector, not a copy, so what it writes to x, y
  // and z is what LoadLocalMatrix reads later.
  QVTObject* reference = ctx->NewReferenceTo(Self(self)->GetPositionStructure());
  if (reference == nullptr) return kNoMemoryText;
  return ctx->PushObject(reference);
}

const char* MethodInitializeMatrix(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  // A diagonal of ones undoes earlier rotations and magnifications of the matrix; position_ is not
  // touched.
  Self(self)->TargetMatrix().InitializeDiagonal(E3DVector{1, 1, 1});
  return PushIntegerResult(ctx, 0);
}

// One body serves the three axes; kMethods instantiates it with 0, 1 and 2 for X, Y and Z.
template <int Axis>
const char* MethodRevolve(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  double degrees = 0;
  if (const char* e = QVTContext::GetRealArgument(&degrees, arguments, 1, 0.0)) return e;
  QVTModelJoint* joint = Self(self);
  // A joint linked to a bone turns the bone in its own place; without a link it turns itself.
  E3DModelJoint* target = joint->GetBoneLink() != nullptr ? static_cast<E3DModelJoint*>(joint->GetBoneLink()) : joint;
  if (Axis == 0) target->RevolveOnX(degrees);
  if (Axis == 1) target->RevolveOnY(degrees);
  if (Axis == 2) target->RevolveOnZ(degrees);
  return PushIntegerResult(ctx, 0);
}

// Reads arguments 1 to 3 as x, y and z. The count check asks for 4, as the script's arguments
// begin at index 1.
const char* ReadThreeReals(QVTElementArray* arguments, double v[3]) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 4, 0)) return e;
  for (int32_t i = 0; i < 3; ++i)
    if (const char* e = QVTContext::GetRealArgument(&v[i], arguments, i + 1, 0.0)) return e;
  return nullptr;
}

const char* MethodRevolveByAngleOn(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  double v[3];
  if (const char* e = ReadThreeReals(arguments, v)) return e;
  E3DVector d;
  d.Set(v[0], v[1], v[2]);
  Self(self)->TargetMatrix().RevolveToDirection(d);
  return PushIntegerResult(ctx, 0);
}

const char* MethodMagnifyByVector(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  double v[3];
  if (const char* e = ReadThreeReals(arguments, v)) return e;
  E3DVector s;
  s.Set(v[0], v[1], v[2]);
  Self(self)->TargetMatrix().MagnifyByVector(s);
  return PushIntegerResult(ctx, 0);
}

const char* MethodAddModelRef(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTObject* argument = GetResolvedArgument(arguments, 1);
  auto* model = argument != nullptr ? SafeCast<QVTPolygonModel>(argument) : nullptr;
  // An argument that is not a polygon model is passed over and the call still returns 0; the only
  // error raised here is a failed AddModel.
  if (model != nullptr && !Self(self)->AddModel(model)) return kNoMemoryText;
  return PushIntegerResult(ctx, 0);
}

const char* MethodClearModelRef(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->ClearModels();
  return PushIntegerResult(ctx, 0);
}

const char* MethodAddSubJoint(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  auto* child = new QVTModelJoint;
  if (child == nullptr || !Self(self)->AddChild(child)) return kNoMemoryText;
  // The result is the count after the addition less one, so adding to a joint without sub-joints
  // returns 0.
  return PushIntegerResult(ctx, int32_t(Self(self)->GetChildCount() - 1));
}

const char* MethodGetLength(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, int32_t(Self(self)->GetChildCount()));
}

const char* MethodRemoveSubJoint(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t index = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&index, arguments, 1, 0)) return e;
  // The cast turns a negative index into a very large one, -1 into 4294967295.
  Self(self)->RemoveChildAt(uint32_t(index));
  return PushIntegerResult(ctx, 0);
}

const char* MethodRemoveAllSubJoint(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->RemoveChildren();
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetColorAttribute(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  // The script gets a new structure with the present values. Changing its members does not colour
  // the joint; the structure has to be passed to SetColorAttribute for that.
  auto* color = new QVTStructure(u"E3DColor");
  if (color == nullptr) return kNoMemoryText;
  if (color->SetIntegerMember(u"rgbMul", int32_t(Self(self)->GetColorMultiplier())) != nullptr ||
      color->SetIntegerMember(u"rgbAdd", int32_t(Self(self)->GetColorAddend())) != nullptr) {
    // The structure has not been pushed yet, so it is still this function's to delete.
    ctx->DeleteObject(color);
    return kNoMemoryText;
  }
  return ctx->PushObject(color);
}

const char* MethodGetTransparency(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->GetTransparency());
}

// The colours of an "E3DColor" argument; false when the argument is none.
bool ReadColor(QVTElementArray* arguments, int32_t index, uint32_t* multiplier, uint32_t* addend) {
  QVTStructure* color = StructureArgument(arguments, index, u"E3DColor");
  // Both outputs stay untouched on this return, so the defaults the caller put in them remain in
  // force.
  if (color == nullptr) return false;
  *multiplier = uint32_t(color->GetIntegerMember(u"rgbMul", 0xFFFFFF));
  *addend = uint32_t(color->GetIntegerMember(u"rgbAdd", 0));
  return true;
}

const char* MethodSetColorAttribute(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  uint32_t multiplier = 0xFFFFFF, addend = 0;
  // The result is ignored on purpose of the defaults: without an E3DColor argument the joint goes
  // back to multiplier 0xFFFFFF and addend 0. SetColorMorphing differs, as there a missing colour
  // keeps the present one.
  ReadColor(arguments, 1, &multiplier, &addend);
  Self(self)->SetColor(&multiplier, &addend);
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetTransparency(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  int32_t value = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&value, arguments, 1, 0)) return e;
  Self(self)->SetTransparency(value);
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetColorMorphing(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 3)) return e;
  uint32_t multiplier = 0xFFFFFF, addend = 0;
  const bool color = ReadColor(arguments, 1, &multiplier, &addend);
  // The present transparency is the default, so a call without that argument morphs the colours
  // and leaves the transparency where it is.
  int32_t end = Self(self)->GetTransparency();
  if (const char* e = QVTContext::GetIntegerArgument(&end, arguments, 2, end)) return e;
  // Null stands for "no colour given" and makes the present colour the end colour too.
  Self(self)->SetColorMorphing(color ? &multiplier : nullptr, color ? &addend : nullptr, &end);
  return PushIntegerResult(ctx, 0);
}

// Four "Vector" structures of an Array argument into points; false for anything else.
bool ReadCurve(QVTElementArray* arguments, int32_t index, float points[4][3]) {
  QVTObject* argument = GetResolvedArgument(arguments, index);
  if (argument == nullptr || argument->header.type != qvtObjectArray) return false;
  auto* array = static_cast<QVTArray*>(argument);
  // Four control points are needed; elements after the fourth are not read.
  if (array->elements.GetSize() < 4) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    QVTObject* element = ResolveReference(array->elements.GetAt(i));
    auto* vector = element != nullptr ? SafeCastToQVTStructure(element) : nullptr;
    const char16_t* name = vector != nullptr ? vector->GetTypeName() : nullptr;
    // Leaving here may have filled some of the points already, so the caller must not use them
    // after a false result.
    if (name == nullptr || std::u16string_view(name) != u"Vector") return false;
    points[i][0] = float(vector->GetRealMember(u"x", 0.0));
    points[i][1] = float(vector->GetRealMember(u"y", 0.0));
    points[i][2] = float(vector->GetRealMember(u"z", 0.0));
  }
  return true;
}

const char* MethodSetBezierCurve(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 4)) return e;
  float curves[3][4][3];
  bool given[3];
  // Arguments 1, 2 and 3 are the position, rotation and scale curves. One that cannot be read is
  // passed on as null, never as its partly filled buffer, and SetBezierCurves then puts a constant
  // curve in its place.
  for (int32_t k = 0; k < 3; ++k) given[k] = ReadCurve(arguments, k + 1, curves[k]);
  Self(self)->SetBezierCurves(given[0] ? curves[0] : nullptr, given[1] ? curves[1] : nullptr,
                              given[2] ? curves[2] : nullptr);
  return PushIntegerResult(ctx, 0);
}

const char* MethodBeginActivation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t duration = 0, mode = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&duration, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&mode, arguments, 2, 0)) return e;
  // The start is taken from the same clock that UpdateActivation and Save read; the elapsed time
  // is the difference of the two readings.
  Self(self)->BeginActivation(duration, mode, platform::GetTickCount());
  return PushIntegerResult(ctx, 0);
}

const char* MethodFlushActivation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->FlushActivation();
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsActivation(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsActivation());
}

// Indexed by the method index, so the order must be that of kMethodNames. A new method needs its
// entry at the same place in both lists.
const ScriptMethodHandler kMethods[] = {
    MethodPosition,          MethodInitializeMatrix, MethodRevolve<0>,        MethodRevolve<1>,
    MethodRevolve<2>,        MethodRevolveByAngleOn, MethodMagnifyByVector,   MethodAddModelRef,
    MethodClearModelRef,     MethodAddSubJoint,      MethodGetLength,         MethodRemoveSubJoint,
    MethodRemoveAllSubJoint, MethodGetColorAttribute, MethodGetTransparency,  MethodSetColorAttribute,
    MethodSetTransparency,   MethodSetColorMorphing, MethodSetBezierCurve,    MethodBeginActivation,
    MethodFlushActivation,   MethodIsActivation,
};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
// Compares the counts only, with 1 taken off for the closing null; two swapped entries would still
// compile.
static_assert(kMethodCount == sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1, "one handler per name");

QVTObject* ConstructModelJoint(QVTContext*) { return new QVTModelJoint; }

// Stores the lowest byte first whatever the machine's own order, so 0x12345678 becomes 78 56 34
// 12. GetU32 is the exact reverse, and saves depend on the two matching.
void PutU32(uint8_t* at, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
// Stores the bit pattern of the float, so a saved value comes back exactly.
void PutFloat(uint8_t* at, float v) { PutU32(at, std::bit_cast<uint32_t>(v)); }
float GetFloat(const uint8_t* at) { return std::bit_cast<float>(GetU32(at)); }

void AppendText(EStreamBuffer* out, const char* text) { out->Write(text, uint32_t(std::strlen(text))); }

void AppendIndent(EStreamBuffer* out, int32_t indent) {
  // The loop includes the indent itself, so level 0 is written with one tab and level 1 with two.
  for (int32_t i = 0; i <= indent; ++i) AppendText(out, "\t");
}

void AppendNumber(EStreamBuffer* out, double value) {
  char text[64];
  // "%g" keeps six significant digits, so the dump is for reading and does not give the exact
  // values.
  std::snprintf(text, sizeof text, "%g", value);
  AppendText(out, text);
}

}  // namespace

UVO_IMPLEMENT_CLASS2(QVTModelJoint, QVTObject, E3DModelJoint)

void RegisterModelJointClass() {
  RegisterMethodNames(kMethodSlotModelJoint, &g_ModelJointMethodNameTable, kMethodNames);
  RegisterScriptClass(u"ModelJoint", ConstructModelJoint);
}

QVTModelJoint::QVTModelJoint() : position_(u"Vector") {
  position_.SetRealMember(u"x", 0.0);
  position_.SetRealMember(u"y", 0.0);
  position_.SetRealMember(u"z", 0.0);
  // Gives the control points defined values, since Save writes them even when no curve is set. The
  // call also switches curves_ on, so the flag has to be cleared after it, or a first activation
  // would run these constant curves.
  SetBezierCurves(nullptr, nullptr, nullptr);
  curves_ = false;
}

// References may still be here when a load was not followed by CommitAllReference. There is no
// context in a destructor, so they are deleted directly.
QVTModelJoint::~QVTModelJoint() { DeleteModelReferences(nullptr); }

const char16_t* QVTModelJoint::GetTypeName() const { return u"ModelJoint"; }

QVTObject* QVTModelJoint::CastByTypeName(const char16_t* typeName) {
  if (typeName != nullptr && std::u16string_view(typeName) == u"ModelJoint") return this;
  return QVTObject::CastByTypeName(typeName);
}

QVTObject* QVTModelJoint::Duplicate() {
  auto* copy = new QVTModelJoint;
  if (copy == nullptr) return nullptr;
  double x, y, z;
  GetScriptPosition(&x, &y, &z);
  // The script position lives in position_ and is carried over by its own call, beside the joint
  // tree.
  copy->SetScriptPosition(x, y, z);
  copy->CopyJointTree(*this);
  return copy;
}

// Assignment takes the source over: it is read first and deleted last. The source may be a
// reference, so the joint it resolves to supplies the values, while the object that was passed in
// is the one deleted.
const char* QVTModelJoint::Move(QVTContext* ctx, QVTObject* source) {
  QVTObject* resolved = ResolveReference(source);
  auto* from = resolved != nullptr ? SafeCast<QVTModelJoint>(resolved) : nullptr;
  if (from == nullptr) return kAssignText;
  // A joint assigned to itself stays as it is and is not deleted under itself.
  if (from == this) return nullptr;
  // A joint linked to a bone writes the pose into the bone and leaves its own position_ and
  // sub-joints alone. Without a link it takes over the script position and the joint tree.
  if (bone_ != nullptr) {
    bone_->localPosition = from->localPosition;
    bone_->localMatrix = from->localMatrix;
  } else {
    double x, y, z;
    from->GetScriptPosition(&x, &y, &z);
    SetScriptPosition(x, y, z);
    CopyJointTree(*from);
  }
  // This must come after the copying, because the source can be the very joint the values were
  // read from.
  if (source != this) {
    if (ctx != nullptr) ctx->DeleteObject(source);
    else delete source;
  }
  return nullptr;
}

const char* QVTModelJoint::UnaryOperate(QVTContext*, int32_t) { return kOperatorText; }
const char* QVTModelJoint::Operate(QVTContext*, int32_t, QVTObject*) { return kOperatorText; }
const char* QVTModelJoint::Compare(QVTContext*, int32_t*, int32_t, QVTObject*) { return kCompareText; }

const char* QVTModelJoint::GetElementIndex(int32_t* index, QVTObject* key) {
  QVTObject* resolved = ResolveReference(key);
  // The index has to be an Integer object; a Real is refused, not rounded.
  if (resolved == nullptr || resolved->header.type != qvtObjectInteger) return kIndexTypeText;
  const int32_t i = static_cast<QVTInteger*>(resolved)->value;
  // The unsigned comparison also catches negative indices, as -1 becomes 4294967295. A place
  // without a joint counts as out of range too.
  if (uint32_t(i) >= GetChildCount() || GetChild(uint32_t(i)) == nullptr) return kIndexRangeText;
  *index = i;
  return nullptr;
}

QVTObject* QVTModelJoint::GetElement(int32_t index) {
  E3DModelJoint* child = GetChild(uint32_t(index));
  return child != nullptr ? SafeCast<QVTModelJoint>(child) : nullptr;
}

// Nothing is stored by a subscript assignment; scripts change the sub-joints through AddSubJoint,
// RemoveSubJoint and RemoveAllSubJoint.
QVTObject* QVTModelJoint::SetElement(int32_t, QVTObject*) { return nullptr; }

const char* QVTModelJoint::GetMemberFunctionIndex(QVTContext*, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_ModelJointMethodNameTable, index, name, kLookupText);
}

const char* QVTModelJoint::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  // Indices that are not routed to this class's own methods stop here, so kMethods is read with a
  // routed index only.
  if (route.kind != ScriptMethodRoute::kOwn) return kCallText;
  return kMethods[route.index](this, ctx, arguments);
}

// The joint owns the references in the list. With a context they are deleted through it, without
// one directly; emptying the list afterwards keeps a second call from deleting them again.
void QVTModelJoint::DeleteModelReferences(QVTContext* ctx) {
  for (uint32_t i = modelReferences_.GetSize(); i-- > 0;) {
    auto* reference = static_cast<QVTObject*>(modelReferences_.GetAt(i));
    if (ctx != nullptr) ctx->DeleteObject(reference);
    else delete reference;
  }
  modelReferences_.RemoveAll();
}

// Makes one temporary reference for each script model of the joint. The old ones go first, so
// repeated calls do not pile up duplicates; Save calls this to get a list it can write.
void QVTModelJoint::LinkChildren() {
  position_.LinkChildren();
  DeleteModelReferences(nullptr);
  for (uint32_t i = 0; i < GetModelCount(); ++i) {
    auto* model = SafeCast<QVTPolygonModel>(GetModel(i));
    if (model == nullptr) continue;
    auto* reference = new QVTReference;
    if (reference == nullptr) continue;
    reference->SetTarget(model, nullptr);
    // A reference the list did not take has no owner, so it is deleted at once.
    if (modelReferences_.Add(reference) < 0) delete reference;
  }
}

const char* QVTModelJoint::CommitAllReference(QVTContext* ctx) {
  if (const char* e = position_.CommitAllReference(ctx)) return e;
  // The model list is built anew from the loaded references, so models it already held are dropped
  // first.
  ClearModels();
  const char* error = nullptr;
  for (uint32_t i = 0; i < modelReferences_.GetSize() && error == nullptr; ++i) {
    auto* reference = static_cast<QVTReference*>(modelReferences_.GetAt(i));
    error = reference->CommitAllReference(ctx);
    if (error != nullptr) break;
    // The reference is committed before it is resolved. One that does not lead to a polygon model
    // is left out without an error.
    QVTObject* target = ResolveReference(reference);
    auto* model = target != nullptr ? SafeCast<QVTPolygonModel>(target) : nullptr;
    if (model != nullptr) AddModel(model);
  }
  // The references are of no more use once the models are added. They are deleted before the error
  // is returned, so a failed commit does not leave them behind.
  DeleteModelReferences(ctx);
  if (error != nullptr) return error;
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    auto* child = SafeCast<QVTModelJoint>(GetChild(i));
    if (child == nullptr) continue;
    if (const char* e = child->CommitAllReference(ctx)) return e;
  }
  return nullptr;
}

const char* QVTModelJoint::Save(UVOFileObject* stream, QVTContext* ctx) {
  // Fixed offsets shared with Load: position at 0, matrix at 12, fourteen words from 76 to 128,
  // curves from 132. The last float is at 132 + 48 * 2 + 12 * 3 + 4 * 2 = 272, so the record has
  // to hold at least 276 bytes.
  uint8_t record[kRecordSize] = {};
  double x, y, z;
  GetScriptPosition(&x, &y, &z);
  PutFloat(record + 0, float(x));
  PutFloat(record + 4, float(y));
  PutFloat(record + 8, float(z));
  for (int32_t i = 0; i < 16; ++i) PutFloat(record + 12 + 4 * i, localMatrix.m[i / 4][i % 4]);
  PutU32(record + 76, multiplier_);
  PutU32(record + 80, addend_);
  PutU32(record + 84, uint32_t(transparency_));
  PutU32(record + 88, uint32_t(loopMode_));
  // The time already elapsed is saved, not the start tick, because tick counts of two runs cannot
  // be compared. Load subtracts it from its own clock.
  PutU32(record + 92, platform::GetTickCount() - start_);
  PutU32(record + 96, uint32_t(duration_));
  PutU32(record + 100, morph_ ? 1 : 0);
  PutU32(record + 104, curves_ ? 1 : 0);
  PutU32(record + 108, morphStartMul_);
  PutU32(record + 112, morphStartAdd_);
  PutU32(record + 116, morphEndMul_);
  PutU32(record + 120, morphEndAdd_);
  PutU32(record + 124, uint32_t(morphStartTransparency_));
  PutU32(record + 128, uint32_t(morphEndTransparency_));
  const CubicBezier3D* curves[3] = {&position_curve_, &rotation_curve_, &scale_curve_};
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t p = 0; p < 4; ++p)
      for (int32_t c = 0; c < 3; ++c) PutFloat(record + 132 + 48 * k + 12 * p + 4 * c, curves[k]->value[p][c]);
  if (!WriteSpaceWord(stream, kVersion) || !WriteSpaceWord(stream, kRecordSize) || stream->Write(record, kRecordSize) != kRecordSize)
    return kSaveFailedText;
  LinkChildren();
  // Errors are held back until the temporary references are deleted; returning at once would leave
  // them in the list.
  const char* error = nullptr;
  if (!WriteSpaceWord(stream, modelReferences_.GetSize())) error = kSaveFailedText;
  for (uint32_t i = 0; error == nullptr && i < modelReferences_.GetSize(); ++i)
    error = static_cast<QVTReference*>(modelReferences_.GetAt(i))->Save(stream, ctx);
  DeleteModelReferences(ctx);
  if (error != nullptr) return error;
  if (!WriteSpaceWord(stream, GetChildCount())) return kSaveFailedText;
  // Sub-joints are written through the context, so one is required here, but a joint without any
  // can be saved without it.
  if (GetChildCount() != 0 && ctx == nullptr) return kSaveFailedText;
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    // SaveObject is called once for every counted child, with null for one that is not a script
    // joint.
    QVTObject* child = SafeCast<QVTModelJoint>(GetChild(i));
    if (const char* e = ctx->SaveObject(stream, child)) return e;
  }
  return nullptr;
}

namespace {

// Sub-joints are read through the machine's object reader, which comes back here for each: the
// nesting of the joint loads in progress on this thread, so a save cannot nest them without end.
thread_local uint32_t g_LoadDepth = 0;

// Counts in the constructor and destructor so that each of Load's many early returns puts the
// depth back.
struct LoadDepthScope {
  LoadDepthScope() { ++g_LoadDepth; }
  ~LoadDepthScope() { --g_LoadDepth; }
};

}  // namespace

const char* QVTModelJoint::Load(UVOFileObject* stream, QVTContext* ctx) {
  LoadDepthScope depth;
  // The depth includes this load, so the outermost joint is at 1 and kMaxLoadDepth nested levels
  // are accepted.
  if (g_LoadDepth > kMaxLoadDepth || ctx == nullptr) return kLoadFailedText;
  uint32_t version = 0, length = 0;
  if (!ReadSpaceWord(stream, &version) || !ReadSpaceWord(stream, &length)) return kLoadFailedText;
  // A length above the record would overrun the buffer and is refused. A shorter one is accepted,
  // and the fields it lacks read as zero because the buffer is cleared first.
  if (version < kVersion || length > kRecordSize) return kLoadFailedText;
  uint8_t record[kRecordSize] = {};
  if (stream->Read(record, length) != length) return kLoadFailedText;
  SetScriptPosition(GetFloat(record + 0), GetFloat(record + 4), GetFloat(record + 8));
  for (int32_t i = 0; i < 16; ++i) localMatrix.m[i / 4][i % 4] = GetFloat(record + 12 + 4 * i);
  multiplier_ = GetU32(record + 76);
  addend_ = GetU32(record + 80);
  transparency_ = int32_t(GetU32(record + 84));
  loopMode_ = int32_t(GetU32(record + 88));
  // Puts the start back by the saved time so that the animation goes on where it was: 300 ms
  // elapsed and a clock at 5000 give a start of 4700.
  start_ = platform::GetTickCount() - GetU32(record + 92);
  duration_ = int32_t(GetU32(record + 96));
  morph_ = GetU32(record + 100) != 0;
  curves_ = GetU32(record + 104) != 0;
  morphStartMul_ = GetU32(record + 108);
  morphStartAdd_ = GetU32(record + 112);
  morphEndMul_ = GetU32(record + 116);
  morphEndAdd_ = GetU32(record + 120);
  morphStartTransparency_ = int32_t(GetU32(record + 124));
  morphEndTransparency_ = int32_t(GetU32(record + 128));
  CubicBezier3D* curves[3] = {&position_curve_, &rotation_curve_, &scale_curve_};
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t p = 0; p < 4; ++p)
      for (int32_t c = 0; c < 3; ++c) curves[k]->value[p][c] = GetFloat(record + 132 + 48 * k + 12 * p + 4 * c);

  // The references are only collected here; CommitAllReference resolves them into models later. If
  // the load fails midway, those already in the list are deleted with the joint.
  DeleteModelReferences(ctx);
  uint32_t n = 0;
  if (!ReadSpaceWord(stream, &n)) return kLoadFailedText;
  for (uint32_t i = 0; i < n; ++i) {
    auto* reference = new QVTReference;
    if (reference == nullptr) return kNoMemoryText;
    if (const char* e = reference->Load(stream, ctx)) {
      ctx->DeleteObject(reference);
      return e;
    }
    if (modelReferences_.Add(reference) < 0) {
      ctx->DeleteObject(reference);
      return kNoMemoryText;
    }
  }
  // Sub-joints the joint had before are removed, so the loaded ones replace them.
  RemoveChildren();
  uint32_t m = 0;
  if (!ReadSpaceWord(stream, &m)) return kLoadFailedText;
  for (uint32_t i = 0; i < m; ++i) {
    QVTObject* object = nullptr;
    // Reading a sub-joint leads back into Load for it, which is what the depth count limits.
    if (const char* e = ctx->LoadObject(stream, &object)) return e;
    if (object == nullptr) continue;
    auto* joint = SafeCast<QVTModelJoint>(object);
    if (joint == nullptr) {
      // An object of another type is deleted and skipped, and the load goes on with the next one.
      ctx->DeleteObject(object);
      continue;
    }
    if (!AddChild(joint)) return kNoMemoryText;
  }
  return nullptr;
}

int32_t QVTModelJoint::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  // The caller has written a heading without a line end, as the loop over the sub-joints below
  // does, so the dump starts by closing that line.
  AppendText(out, "\r\n");
  double x, y, z;
  GetScriptPosition(&x, &y, &z);
  AppendIndent(out, indent);
  AppendText(out, "pos ( ");
  AppendNumber(out, x);
  AppendText(out, ", ");
  AppendNumber(out, y);
  AppendText(out, ", ");
  AppendNumber(out, z);
  AppendText(out, " )\r\n");
  // Prints the first three rows and columns of the matrix, with the rows numbered from 1.
  for (int32_t row = 1; row <= 3; ++row) {
    AppendIndent(out, indent);
    char head[16];
    std::snprintf(head, sizeof head, "m%d ( ", row);
    AppendText(out, head);
    for (int32_t c = 0; c < 3; ++c) {
      if (c > 0) AppendText(out, ", ");
      AppendNumber(out, localMatrix.m[row - 1][c]);
    }
    AppendText(out, " )\r\n");
  }
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    auto* child = SafeCast<QVTModelJoint>(GetChild(i));
    if (child == nullptr) continue;
    AppendIndent(out, indent);
    char head[48];
    std::snprintf(head, sizeof head, "サブジョイント [%u] ", i);
    AppendText(out, head);
    child->DumpObject(out, indent + 1, ctx);
  }
  return 0;
}

// Joints made through this override are script joints, so they pass the SafeCast tests in
// GetElement, Save and UpdateActivationAt.
E3DModelJoint* QVTModelJoint::CreateJoint() { return new QVTModelJoint; }

void QVTModelJoint::LoadLocalMatrix() {
  double x, y, z;
  GetScriptPosition(&x, &y, &z);
  // position_ is the master copy, since scripts write to it. It must be copied before the base
  // call, and a localPosition set by other means is overwritten here.
  localPosition.Set(x, y, z);
  E3DModelJoint::LoadLocalMatrix();
}

void QVTModelJoint::GetScriptPosition(double* x, double* y, double* z) {
  *x = position_.GetRealMember(u"x", 0.0);
  *y = position_.GetRealMember(u"y", 0.0);
  *z = position_.GetRealMember(u"z", 0.0);
}

void QVTModelJoint::SetScriptPosition(double x, double y, double z) {
  position_.SetRealMember(u"x", x);
  position_.SetRealMember(u"y", y);
  position_.SetRealMember(u"z", z);
}

// Null means the neutral value here, not "leave as it is".
void QVTModelJoint::SetColor(const uint32_t* multiplier, const uint32_t* addend) {
  multiplier_ = multiplier != nullptr ? *multiplier : 0xFFFFFF;
  addend_ = addend != nullptr ? *addend : 0;
}

void QVTModelJoint::SetColorMorphing(const uint32_t* multiplier, const uint32_t* addend, const int32_t* endTransparency) {
  // The start values are taken now, not in BeginActivation. A colour or transparency set between
  // the two calls is overwritten by the first step of the morph.
  morphStartMul_ = multiplier_;
  morphStartAdd_ = addend_;
  morphStartTransparency_ = transparency_;
  morphEndMul_ = multiplier != nullptr ? *multiplier : multiplier_;
  morphEndAdd_ = addend != nullptr ? *addend : addend_;
  morphEndTransparency_ = endTransparency != nullptr ? *endTransparency : transparency_;
  morph_ = true;
}

void QVTModelJoint::SetBezierCurves(const float (*position)[3], const float (*rotation)[3], const float (*scale)[3]) {
  double x, y, z;
  GetScriptPosition(&x, &y, &z);
  for (int32_t p = 0; p < 4; ++p) {
    // A curve that is not given gets four equal points and so stays constant: the present
    // position, rotation 0 and scale 1. With a position curve alone, the joint's earlier rotation
    // and scale are therefore replaced as well once a pose is applied.
    const float here[3] = {float(x), float(y), float(z)};
    const float unit[3] = {1, 1, 1};
    for (int32_t c = 0; c < 3; ++c) {
      position_curve_.value[p][c] = position != nullptr ? position[p][c] : here[c];
      rotation_curve_.value[p][c] = rotation != nullptr ? rotation[p][c] : 0.0f;
      scale_curve_.value[p][c] = scale != nullptr ? scale[p][c] : unit[c];
    }
  }
  curves_ = true;
}

void QVTModelJoint::ApplyPose(const float position[3], const float rotation[3], const float scale[3]) {
  // Both copies of the position are set, so a following LoadLocalMatrix reads the same place back.
  SetScriptPosition(position[0], position[1], position[2]);
  localPosition = E3DVector{position[0], position[1], position[2]};
  // The matrix is built from the unit matrix each time; turning the previous one further would add
  // up the rotations of all steps. The order Z, Y, X and then the scale is part of the result, as
  // rotations in another order give another pose.
  localMatrix.InitializeDiagonal(E3DVector{1, 1, 1});
  RevolveOnZ(rotation[2]);
  RevolveOnY(rotation[1]);
  RevolveOnX(rotation[0]);
  localMatrix.MagnifyByVector(E3DVector{scale[0], scale[1], scale[2]});
}

void QVTModelJoint::BeginActivation(int32_t duration, int32_t loopMode, uint32_t now) {
  start_ = now;
  loopMode_ = loopMode;
  duration_ = duration;
  if (duration == 0) {
    // Finished at once, as a flush finishes a running one.
    duration_ = 1;
    // Flush does nothing while duration_ is 0 or less, hence the 1 set just before. It applies the
    // end values and sets duration_ back to 0.
    FlushActivation();
    return;
  }
  // Shows the first point of the curves at once, without waiting for the first update. The colours
  // stay as they are until that update.
  if (curves_) ApplyPose(position_curve_.value[0], rotation_curve_.value[0], scale_curve_.value[0]);
}

void QVTModelJoint::FlushActivation() {
  // With no running activation, a prepared morph or curve is kept for a later BeginActivation.
  if (duration_ <= 0) return;
  if (morph_) {
    multiplier_ = morphEndMul_;
    addend_ = morphEndAdd_;
    transparency_ = morphEndTransparency_;
    morph_ = false;
  }
  if (curves_) {
    // Point 3 is the end of the curve. A looping animation is brought there too, wherever it
    // stands in its round.
    ApplyPose(position_curve_.value[3], rotation_curve_.value[3], scale_curve_.value[3]);
    curves_ = false;
  }
  duration_ = 0;
  loopMode_ = 0;
}

void QVTModelJoint::AddToRenderer(E3DRenderPolygon* renderer) {
  const uint32_t colors[2] = {multiplier_, addend_};
  // Only the low 24 bits decide whether the colours are neutral; in that case null is passed in
  // place of the pair.
  const bool neutral = (multiplier_ & 0xFFFFFF) == 0xFFFFFF && (addend_ & 0xFFFFFF) == 0;
  const uint32_t* pair = neutral ? nullptr : colors;
  renderer->AddModel(this, pair, transparency_, 0);
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    E3DModelJoint* child = GetChild(i);
    if (child == nullptr) continue;
    if (auto* joint = SafeCast<QVTModelJoint>(child)) {
      // A script sub-joint adds itself with its own colours and transparency. Any other joint has
      // none, so it is drawn with those of this joint.
      joint->AddToRenderer(renderer);
    } else {
      renderer->AddModel(child, pair, transparency_, 0);
    }
  }
}

// The clock is read once for the whole tree, so all joints are stepped to the same moment.
bool QVTModelJoint::UpdateActivation() { return UpdateActivationAt(platform::GetTickCount()); }

bool QVTModelJoint::UpdateActivationAt(uint32_t now) {
  bool changed = false;
  if (duration_ != 0 && (morph_ || curves_)) {
    // The duration is positive here: a negative one is never run, so no division meets it.
    const uint32_t duration = duration_ > 0 ? uint32_t(duration_) : 0;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
    // is 512.
    uint32_t d = now - start_;
    // A negative duration_ counts as 0 here and ends in this step: the flags are cleared without a
    // colour or pose being worked out.
    bool ended = duration == 0;
    // A time equal to the duration still counts as inside and shows the end values; looping or
    // ending begins after it.
    if (!ended && d > duration) {
      if (loopMode_ == 1) {
        // Mode 1 starts over: at 1300 ms of 1000 the time becomes 300, and the start is moved so
        // that later steps count from this round.
        d %= duration;
        start_ = now - d;
      } else if (loopMode_ == 2) {
        // Mode 2 runs forth and back over twice the duration. At 1300 ms of 1000 the start is kept
        // for 1300 and the time is then folded to 700; 100 ms later it is 600. Setting the start
        // after the fold would lose the backward direction.
        d = uint32_t(uint64_t(d) % (2 * uint64_t(duration)));
        start_ = now - d;
        if (d > duration) d = 2 * duration - d;
      } else {
        d = duration;
        ended = true;
      }
    }
    if (duration == 0) d = 0;
    if (morph_ && duration != 0) {
      // The weight runs from 0 to 256, so 250 ms of 1000 give e = 64 and f = 192, and a byte going
      // from 200 to 100 becomes 150 + 25 = 175. The 64-bit product keeps long times from
      // overflowing.
      const uint32_t e = uint32_t(uint64_t(d) * 256 / duration), f = 256 - e;
      const uint32_t mul = AddColor(ScaleColor(morphStartMul_, f), ScaleColor(morphEndMul_, e));
      const uint32_t add = AddColor(ScaleColor(morphStartAdd_, f), ScaleColor(morphEndAdd_, e));
      const int32_t transparency =
          int32_t((int64_t(morphStartTransparency_) * f + int64_t(morphEndTransparency_) * e) / 256);
      if (mul != multiplier_ || add != addend_ || transparency != transparency_) {
        multiplier_ = mul;
        addend_ = add;
        transparency_ = transparency;
        changed = true;
      }
    }
    if (curves_ && duration != 0) {
      const double s = double(d) / double(duration);
      float p[3], r[3], k[3];
      position_curve_.Evaluate(s, p);
      rotation_curve_.Evaluate(s, r);
      scale_curve_.Evaluate(s, k);
      ApplyPose(p, r, k);
      // Curves report a change at every step, even if the pose came out the same, while the morph
      // does so only when a value differs.
      changed = true;
    }
    // Cleared only after the values for the full duration were applied, so a finished animation
    // rests exactly on its end values.
    if (ended) {
      morph_ = false;
      curves_ = false;
      duration_ = 0;
    }
  }
  // Sub-joints are stepped even when this joint has nothing running. The call stands before "||
  // changed" because the other order would skip it once a change was found.
  for (uint32_t i = 0; i < GetChildCount(); ++i)
    if (auto* child = SafeCast<QVTModelJoint>(GetChild(i))) changed = child->UpdateActivationAt(now) || changed;
  return changed;
}
