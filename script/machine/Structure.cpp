#include "script/machine/Structure.h"

#include "script/machine/Context.h"
#include "script/machine/Reference.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kNoSourceText[] = "代入元のオブジェクトが存在しません。";
const char kHashNoSourceText[] = "代入元オブジェクトが存在しません。";
const char kUndefinedMoveText[] = "構造体への定義されていない代入操作です。";
const char kHashMoveText[] = "定義されていない Hash 型への代入です。";
const char kUndefinedOperationText[] = "構造体への定義されていない演算操作です。";
const char kUndefinedCompareText[] = "構造体への定義されていない比較操作です。";
const char kUndefinedMemberText[] = "未定義のメンバ変数を参照しています。";
const char kMemberNotTextText[] = "構造体のメンバ変数が文字列で参照されていません。";
const char kUnknownMethodText[] = "定義されていない関数を呼び出しています。";
const char kBadEntryText[] = "不正な関数エントリです。";
const char kNoMemoryText[] = "構造体を作成できませんでした。";

// Type names compared by code units; null is the empty name.
bool SameTypeName(const char16_t* a, const char16_t* b) {
  return CompareWideText(a != nullptr ? a : u"", b != nullptr ? b : u"") == 0;
}

// A replacement result the base part left becomes this structure's.
void TakeOverReplacement(QVTObject* self, QVTObject* part) {
  if (QVTObject* result = part->TakeReplacement()) self->SetReplacement(result);
}

}  // namespace

UVO_IMPLEMENT_CLASS(QVTStructure, QVTHash)

QVTStructure::QVTStructure(const char16_t* name) : typeName(name) { header.type = qvtObjectOther; }

QVTObject* QVTStructure::GetParentPart() {
  int32_t at = FindMember(u"parent", 6);
  QVTTagElement* member = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
  return member != nullptr ? member->object : nullptr;
}

const char16_t* QVTStructure::GetTypeName() const {
  return typeName.GetBuffer() != nullptr ? typeName.GetBuffer() : u"";
}

QVTObject* QVTStructure::CastByTypeName(const char16_t* name) {
  if (SameTypeName(GetTypeName(), name)) return this;
  QVTObject* part = GetParentPart();
  return part != nullptr ? part->CastByTypeName(name) : nullptr;
}

QVTObject* QVTStructure::Duplicate() {
  auto* copy = new QVTStructure;
  if (copy == nullptr) return nullptr;
  if (typeName.GetLength() != 0) copy->typeName = typeName;
  if (copy->typeName.GetLength() != typeName.GetLength() || !copy->CopyElements(this)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

const char* QVTStructure::Move(QVTContext* ctx, QVTObject* source) {
  QVTObject* from = ResolveReference(source);
  if (from == nullptr) return kNoSourceText;
  if (!SameTypeName(from->GetTypeName(), GetTypeName())) return kUndefinedMoveText;
  if (!from->IsKindOf("QVTStructure")) {
    if (from->header.type != qvtObjectHash) return kHashMoveText;
    auto* hash = static_cast<QVTHash*>(from);
    // Copied aside first: the Hash may lie inside this structure.
    QVTHash copy;
    if (!copy.CopyElements(hash)) return kNoMemoryText;
    DeleteAllMembers();
    if (!CopyElements(&copy)) return kNoMemoryText;
    ctx->DeleteObject(source);
    return nullptr;
  }
  if (from != this) {
    auto* other = static_cast<QVTStructure*>(from);
    for (uint32_t i = 0; i < other->members.GetSize(); ++i) {
      QVTTagElement* member = other->members.GetAt(i);
      if (member == nullptr || member->object == nullptr) continue;
      const char16_t* tag = member->tag.GetBuffer();
      uint32_t length = member->tag.GetLength();
      int32_t at = FindMember(tag, length);
      QVTTagElement* own = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
      if (own != nullptr && own->object != nullptr) {
        auto* link = new QVTReference;
        if (link == nullptr) return kNoMemoryText;
        link->SetTarget(member->object, ctx);
        if (const char* error = own->object->Move(ctx, link)) {
          delete link;
          return error;
        }
        continue;
      }
      QVTObject* copy = member->object->Duplicate();
      if (copy == nullptr || InsertMember(tag, length, copy) < 0) return kNoMemoryText;
    }
  }
  if (source != this) ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTStructure::UnaryOperate(QVTContext* ctx, int32_t code) {
  QVTObject* part = GetParentPart();
  if (part == nullptr) return kUndefinedOperationText;
  const char* error = part->UnaryOperate(ctx, code);
  if (error == nullptr) TakeOverReplacement(this, part);
  return error;
}

const char* QVTStructure::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  QVTObject* part = GetParentPart();
  if (part == nullptr) return kUndefinedOperationText;
  const char* error = part->Operate(ctx, code, operand);
  if (error == nullptr) TakeOverReplacement(this, part);
  return error;
}

const char* QVTStructure::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  QVTObject* part = GetParentPart();
  if (part == nullptr) return kUndefinedCompareText;
  return part->Compare(ctx, result, code, operand);
}

const char* QVTStructure::GetElementIndex(int32_t* index, QVTObject* key) {
  bool text = key != nullptr && key->header.type == qvtObjectString;
  if (text) {
    const QVTWideString& tag = static_cast<QVTString*>(key)->text;
    int32_t at = FindMember(tag.GetBuffer(), tag.GetLength());
    if (at >= 0) {
      *index = at;
      const QVTTagElement* member = members.GetAt(uint32_t(at));
      if (member != nullptr && member->object != nullptr) return nullptr;
    }
  }
  QVTObject* part = GetParentPart();
  if (part == nullptr) return text ? kUndefinedMemberText : kMemberNotTextText;
  if (const char* error = part->GetElementIndex(index, key)) return error;
  // Wraps as 32-bit arithmetic would; GetElement takes it back apart.
  *index = int32_t(uint32_t(*index) + members.GetSize());
  return nullptr;
}

QVTObject* QVTStructure::GetElement(int32_t index) {
  int64_t own = members.GetSize();
  if (index < own) {
    if (index < 0) return nullptr;
    const QVTTagElement* member = members.GetAt(uint32_t(index));
    return member != nullptr ? member->object : nullptr;
  }
  QVTObject* part = GetParentPart();
  return part != nullptr ? part->GetElement(int32_t(index - own)) : nullptr;
}

QVTObject* QVTStructure::SetElement(int32_t index, QVTObject* object) { return nullptr; }

const char* QVTStructure::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  *index = -1;
  QVTObject* part = GetParentPart();
  if (part != nullptr && part->GetMemberFunctionIndex(ctx, index, name) == nullptr) return nullptr;
  *index = -1;
  return kUnknownMethodText;
}

const char* QVTStructure::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  return kBadEntryText;
}
