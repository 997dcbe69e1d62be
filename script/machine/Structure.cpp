#include "script/machine/Structure.h"

#include <cstring>

#include "base/ErrorCode.h"
#include "base/String.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/Opcodes.h"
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

// The operators a script type may define, as functions "Type::@Move" and so on.
enum Overload { kOverloadMove, kOverloadUnary, kOverloadOperate, kOverloadCompare };
const char16_t* const kOverloadSuffix[] = {u"::@Move", u"::@UnaryOperate", u"::@Operate", u"::@Compare"};
const char* const kOverloadFailedText[] = {
    "@Move オーバーロード関数がエラーを返しました。",
    "@UnaryOperate オーバーロード関数がエラーを返しました。",
    "@Operate オーバーロード関数がエラーを返しました。",
    "@Compare オーバーロード関数がエラーを返しました。",
};

// The code address of the image function named type name + infix + suffix (each cut at its first
// zero unit, as a terminated text would be; infix may be null); null when there is none. Short names
// are put together on the stack: member calls and operators look their functions up on every use.
const uint32_t* FindTypeFunction(QVTContext* ctx, const QVTWideString& typeName, const char16_t* infix,
                                 const char16_t* suffix) {
  if (ctx == nullptr || ctx->image == nullptr) return nullptr;
  const char16_t* type = typeName.GetBuffer() != nullptr ? typeName.GetBuffer() : u"";
  uint32_t typeLength = 0;
  while (typeLength < typeName.GetLength() && type[typeLength] != 0) ++typeLength;
  if (suffix == nullptr) suffix = u"";
  uint32_t infixLength = TextLength(infix);
  uint32_t suffixLength = TextLength(suffix);
  // The whole name as one terminated text ends at the type name's first zero unit.
  if (typeLength < typeName.GetLength()) infixLength = suffixLength = 0;
  constexpr uint32_t kShortName = 128;
  uint64_t total = uint64_t(typeLength) + infixLength + suffixLength;
  if (total <= kShortName) {
    char16_t units[kShortName];
    uint32_t n = 0;
    for (uint32_t i = 0; i < typeLength; ++i) units[n++] = type[i];
    for (uint32_t i = 0; i < infixLength; ++i) units[n++] = infix[i];
    for (uint32_t i = 0; i < suffixLength; ++i) units[n++] = suffix[i];
    return ctx->image->GetFunctionAddress(units, n);
  }
  EWideString name(type, int32_t(typeLength));
  if (infixLength != 0) name += EWideString(infix);
  if (suffixLength != 0) name += EWideString(suffix);
  return ctx->image->GetFunctionAddress(name.GetBuffer() != nullptr ? name.GetBuffer() : u"");
}

// The temporary argument list of an overload call; its pool objects go back to the pool.
struct OverloadArguments {
  explicit OverloadArguments(QVTContext* machine) : ctx(machine) {}
  ~OverloadArguments() {
    for (uint32_t i = list.GetSize(); i > 0; --i) ctx->DeleteObject(static_cast<QVTObject*>(list.GetAt(i - 1)));
    list.RemoveAll();
  }
  bool AddReference(QVTObject* object) { return Add(ctx->NewReferenceTo(object)); }
  bool AddInteger(int32_t value) { return Add(ctx->NewIntegerObject(value)); }
  bool Add(QVTObject* object) {
    if (object != nullptr && list.Add(object) >= 0) return true;
    ctx->DeleteObject(object);
    return false;
  }
  QVTContext* ctx;
  EPtrArray list;
};

// Runs the overload at address to its return as a nested run of the machine. For Compare, result is
// the pooled Integer the function stores its answer in (through the Reference in the arguments),
// pushed before the return mark; *compared gets its value. Null for success, else the error.
const char* RunOverload(QVTContext* ctx, Overload kind, uint32_t address, OverloadArguments& arguments,
                        QVTObject* result, int32_t* compared) {
  // The return mark is the negated address to go back to; an address of 0 (no run going on) or one
  // beyond the signed range would not read back as a mark.
  uint32_t back = ctx->instructionPointer;
  if (back == 0 || back > 0x7FFFFFFFu) {
    ctx->DeleteObject(result);
    return kBadEntryText;
  }
  uint32_t base = ctx->valueStack.elements.GetSize();
  if (result != nullptr && ctx->PushObject(result) != nullptr) return kNoMemoryText;
  if (const char* error = ctx->PushObject(ctx->NewIntegerObject(-int32_t(back)))) return error;
  if (const char* error = ctx->Call(address, &arguments.list)) return error;
  // The return mark is gone; a function that returned a value left it on top.
  uint32_t left = base + (result != nullptr ? 1 : 0);
  QVTObject* value = ctx->valueStack.elements.GetSize() > left ? ctx->PopObject() : nullptr;
  if (result != nullptr && ctx->valueStack.elements.GetSize() == left) {
    QVTObject* answer = ctx->PopObject();
    *compared = answer != nullptr && answer->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(answer)->value : 0;
    ctx->DeleteObject(answer);
  }
  const char* error = nullptr;
  if (value != nullptr && value->header.type == qvtObjectInteger && static_cast<QVTInteger*>(value)->value != 0) {
    error = kOverloadFailedText[kind];
  } else if (value != nullptr && value->header.type == qvtObjectString && GetStringValueText(value).GetLength() != 0) {
    const auto& text = GetStringValueText(value);
    ctx->errorText = EString(text.GetBuffer(), int32_t(text.GetLength()));
    error = reinterpret_cast<const char*>(ErrorTextCode(ctx->errorText.GetBuffer()));
  }
  ctx->DeleteObject(value);
  return error;
}

// A replacement result the base part left becomes this structure's.
void TakeOverReplacement(QVTObject* self, QVTObject* part) {
  if (QVTObject* result = part->TakeReplacement()) self->SetReplacement(result);
}

// The filled members of source duplicated into copy, whose table is empty. The members stand in
// tag order already, equal tags in arrival order, which is the order inserting each behind its
// equal tags would give: a record of a few members is copied straight along into one leaf made at
// its size (in the copy's own block when room holds that many), with no search. A larger one is
// inserted as any Hash's copy is. With place (PlacedMemberBytes of the source's), the records are
// made there, in the copy's block, instead of a block each. False when memory ran short (copy
// keeps nothing).
constexpr uint32_t kStraightMembers = 32;
bool DuplicateMembersInOrder(QVTStructure& source, QVTStructure* copy, void* room, uint32_t roomCapacity,
                             char* place) {
  const uint32_t n = source.members.GetSize();
  if (n > kStraightMembers) return copy->CopyElements(&source);
  QVTTagElement* records[kStraightMembers];
  uint32_t filled = 0;
  bool good = true;
  for (uint32_t i = 0; good && i < n; ++i) {
    const QVTTagElement* member = source.members.GetAt(i);
    if (member == nullptr || member->object == nullptr) continue;
    const char16_t* units = member->tag.GetBuffer();
    const uint32_t count = member->tag.GetLength();
    QVTTagElement* record;
    if (place != nullptr) {
      size_t taken;
      record = QVTTagElement::PlaceCopy(place, units, count, member->object, &taken);
      place += taken;
    } else {
      record = QVTTagElement::NewCopy(units, count, member->object);
    }
    if (record == nullptr)
      good = false;
    else
      records[filled++] = record;
  }
  // With no member left out, the copies hold the source's tags in its order.
  const QVTTagTree* like = filled == n ? &source.members : nullptr;
  if (good && (room != nullptr && filled <= roomCapacity ? copy->members.FillEmptyInPlace(room, roomCapacity, records, filled, like)
                                                          : copy->members.FillEmpty(records, filled, like)))
    return true;
  for (uint32_t i = filled; i > 0; --i) delete records[i - 1];
  return false;
}

// The bytes the filled members of a table copied straight along take as records in the copy's block.
size_t PlacedMemberBytes(const QVTStructure& source) {
  size_t bytes = 0;
  for (uint32_t i = 0; i < source.members.GetSize(); ++i) {
    const QVTTagElement* member = source.members.GetAt(i);
    if (member != nullptr && member->object != nullptr)
      bytes += QVTTagElement::PlacedBytes(member->tag.GetLength(), member->object);
  }
  return bytes;
}

}  // namespace

UVO_IMPLEMENT_CLASS(QVTStructure, QVTHash)

QVTStructure::QVTStructure(const char16_t* name) : typeName(name) { header.type = qvtObjectOther; }

QVTStructure::~QVTStructure() {
  // A block that holds the structure whole, whose members nothing refers to, goes without a walk
  // of its records: they lie in the block, their tags' units behind them, and their objects are
  // Integers, Reals and Strings in place, whose destructors would only mark them gone (a String's
  // also frees its text, so Strings are destroyed in place).
  if (recordAt_ == 0 || defaultElement != nullptr) return;
  const uintptr_t start = uintptr_t(this);
  const uintptr_t end = start + uint32_t(recordAt_) + recordRoom_;
  const uintptr_t leaf = uintptr_t(members.LeafInPlace());
  if (leaf < start + sizeof(QVTStructure) || leaf >= end) return;
  QVTTagElement* const* records = members.LeafRecords();
  const uint32_t n = members.GetSize();
  bool texts = false;
  if (!QVTTagElement::AllHeldIn(records, n, start, end, true, &texts)) return;
  if (texts) {
    for (uint32_t i = 0; i < n; ++i)
      if (QVTObject* o = records[i]->object; o->header.type == qvtObjectString) o->~QVTObject();
  }
  members.ForgetAll();
}

QVTStructure* QVTStructure::New(const char16_t* units, uint32_t count, uint32_t memberRoom, void** room,
                                size_t recordBytes, void** records) {
  static_assert(sizeof(QVTStructure) % 8 == 0, "the member leaf behind the name stays aligned");
  const size_t name = count != 0 ? ((size_t(count) + 1) * sizeof(char16_t) + 7) & ~size_t(7) : 0;
  const size_t leaf = memberRoom != 0 ? QVTTagTree::LeafBytes(memberRoom) : 0;
  // The records start 8 bytes off a 16-byte boundary of the block (whose start is on one).
  size_t recordsAt = sizeof(QVTStructure) + name + leaf;
  if (recordBytes != 0) recordsAt += (QVTTagElement::kPlacedOffset - recordsAt) & 15u;
  void* memory = operator new(recordsAt + recordBytes);
  if (memory == nullptr) return nullptr;
  if (room != nullptr) *room = memberRoom != 0 ? static_cast<char*>(memory) + sizeof(QVTStructure) + name : nullptr;
  if (records != nullptr) {
    char* place = static_cast<char*>(memory) + recordsAt;
    *records = recordBytes != 0 && (uintptr_t(place) & 15u) == QVTTagElement::kPlacedOffset ? place : nullptr;
  }
  auto* structure = ::new (memory) QVTStructure;
  // Records placed in the block end it: their room is taken up, and tells the block's size.
  const size_t blockBytes = recordsAt + recordBytes;
  if (records != nullptr && *records != nullptr && blockBytes <= UINT16_MAX) structure->recordAt_ = uint16_t(blockBytes);
  if (count != 0) {
    auto* text = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(memory) + sizeof(QVTStructure));
    std::memcpy(text, units, size_t(count) * sizeof(char16_t));
    text[count] = 0;
    // Held in place where the name looks for its units, the structure's end.
    if (structure->typeName.PlaceBehind() == text)
      structure->typeName.Embed(text, count);
    else
      structure->typeName = EWideString(units, int32_t(count));
  }
  return structure;
}

QVTStructure* QVTStructure::NewForMembers(const char16_t* units, uint32_t count, uint32_t memberRoom,
                                          size_t recordBytes) {
  if (memberRoom == 0 || memberRoom > kStraightMembers || recordBytes > UINT16_MAX) return New(units, count);
  void* room = nullptr;
  void* records = nullptr;
  QVTStructure* structure = New(units, count, memberRoom, &room, recordBytes, &records);
  if (structure == nullptr) return nullptr;
  structure->members.StartEmptyInPlace(room, memberRoom);
  const auto at = records != nullptr ? uint64_t(static_cast<char*>(records) - reinterpret_cast<char*>(structure)) : 0;
  structure->recordAt_ = 0;
  if (records != nullptr && at <= UINT16_MAX && at + recordBytes <= UINT16_MAX) {
    structure->recordAt_ = uint16_t(at);
    structure->recordRoom_ = uint16_t(recordBytes);
  }
  return structure;
}

const char* QVTStructure::DeclareMember(QVTContext* ctx, const char16_t* tag, QVTObject** object) {
  QVTObject* source = *object;
  // A String is taken as it is (a copy held in the block would copy its text as well).
  if (!QVTTagElement::HoldsCopyOf(source) || source->header.type == qvtObjectString) return SetMember(tag, source);
  const uint32_t n = TextLength(tag);
  const size_t bytes = QVTTagElement::PlacedBytes(n, source);
  declaredBytes_ = bytes <= UINT32_MAX - declaredBytes_ ? declaredBytes_ + uint32_t(bytes) : UINT32_MAX;
  if (bytes > recordRoom_ || FindMember(tag, n) >= 0 || members.GetSize() >= EPtrArray::kMaxCount)
    return SetMember(tag, source);
  size_t taken;
  QVTTagElement* record = QVTTagElement::PlaceCopy(reinterpret_cast<char*>(this) + recordAt_, tag, n, source, &taken);
  if (record == nullptr) return SetMember(tag, source);
  // The records behind stay 8 bytes off a 16-byte boundary.
  recordAt_ = uint16_t(recordAt_ + taken);
  recordRoom_ = uint16_t(recordRoom_ - taken);
  if (ctx != nullptr)
    ctx->DeleteObject(source);
  else
    delete source;
  if (!members.InsertAt(members.SearchTag(tag, n, true), record)) {
    delete record;
    return kNoMemoryText;
  }
  *object = record->object;
  return nullptr;
}

bool QVTStructureTypeName::AllocString(uint32_t capacity) {
  // Out of the structure's block into a buffer of its own.
  return Embedded() ? MoveOutOfPlace(capacity) : QVTWideString::AllocString(capacity);
}

void QVTStructureTypeName::FreeString() {
  if (Embedded())
    LetGoOfPlace();
  else
    QVTWideString::FreeString();
}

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

QVTStructure* QVTStructure::CopyOfBlock() {
  const uint32_t bytes = uint32_t(recordAt_) + recordRoom_;
  const uint32_t n = members.GetSize();
  if (recordAt_ == 0 || bytes > UINT16_MAX || n == 0 || defaultElement != nullptr || !typeName.Embedded()) return nullptr;
  const uintptr_t start = uintptr_t(this);
  const uintptr_t end = start + bytes;
  const uintptr_t leaf = uintptr_t(members.LeafInPlace());
  QVTTagElement* const* records = members.LeafRecords();
  bool texts = false;
  if (leaf < start + sizeof(QVTStructure) || leaf >= end || records == nullptr ||
      !QVTTagElement::AllHeldIn(records, n, start, end, false, &texts))
    return nullptr;
  void* memory = operator new(bytes);
  if (memory == nullptr) return nullptr;
  // The records stay 8 bytes off a 16-byte boundary.
  const ptrdiff_t delta = static_cast<char*>(memory) - reinterpret_cast<char*>(this);
  if ((delta & 15) != 0) {
    operator delete(memory);
    return nullptr;
  }
  auto* copy = ::new (memory) QVTStructure;
  std::memcpy(static_cast<char*>(memory) + sizeof(QVTStructure), reinterpret_cast<const char*>(this) + sizeof(QVTStructure),
              bytes - sizeof(QVTStructure));
  copy->typeName.Embed(const_cast<char16_t*>(typeName.GetBuffer()) + delta / ptrdiff_t(sizeof(char16_t)),
                       typeName.GetLength());
  copy->members.AdoptMovedLeaf(reinterpret_cast<char*>(leaf) + delta, delta);
  QVTTagElement* const* copied = copy->members.LeafRecords();
  if (texts) {
    for (uint32_t i = 0; i < n; ++i) copied[i]->TakeMovedCopy(*records[i], delta);
  } else {
    for (uint32_t i = 0; i < n; ++i) copied[i]->TakeMovedNumber(*records[i], delta);
  }
  copy->recordAt_ = uint16_t(bytes);
  // The Strings, empty so far, get the texts, each in a buffer of its own as QVTString::Duplicate
  // gives it.
  if (texts) {
    for (uint32_t i = 0; i < n; ++i) {
      const QVTObject* from = records[i]->object;
      if (from->header.type != qvtObjectString) continue;
      const QVTWideString& text = static_cast<const QVTString*>(from)->text;
      const uint32_t length = text.GetLength();
      if (length == 0) continue;
      QVTWideString& to = static_cast<QVTString*>(copied[i]->object)->text;
      char16_t* units = to.ReserveBuffer(length);
      if (units == nullptr) {
        delete copy;
        return nullptr;
      }
      std::memcpy(units, text.GetBuffer(), size_t(length) * sizeof(char16_t));
      to.SetLength(int32_t(length));
    }
  }
  return copy;
}

QVTObject* QVTStructure::Duplicate() {
  // A block that holds the structure whole is copied as it lies.
  if (QVTStructure* copy = CopyOfBlock()) return copy;
  // A name of plain units goes into the copy's block; one holding a zero unit is copied as it is.
  const char16_t* units = typeName.GetBuffer();
  const uint32_t length = typeName.GetLength();
  bool plain = true;
  for (uint32_t i = 0; plain && i < length; ++i) plain = units[i] != 0;
  // A table copied straight along gets its leaf in the copy's block as well.
  const uint32_t n = members.GetSize();
  // So do the records, one behind the other.
  const uint32_t leafRoom = plain && n <= kStraightMembers ? n : 0;
  const size_t recordBytes = leafRoom != 0 ? PlacedMemberBytes(*this) : 0;
  void* room = nullptr;
  void* records = nullptr;
  QVTStructure* copy = plain ? New(units, length, leafRoom, &room, recordBytes, &records) : new QVTStructure;
  if (copy == nullptr) return nullptr;
  if (!plain) copy->typeName = typeName;
  if (copy->typeName.GetLength() != typeName.GetLength() ||
      !DuplicateMembersInOrder(*this, copy, room, leafRoom, static_cast<char*>(records))) {
    delete copy;
    return nullptr;
  }
  return copy;
}

const char* QVTStructure::Move(QVTContext* ctx, QVTObject* source) {
  if (const uint32_t* address = FindTypeFunction(ctx, typeName, nullptr, kOverloadSuffix[kOverloadMove])) {
    OverloadArguments arguments(ctx);
    if (!arguments.AddReference(this) || !arguments.AddReference(source)) return kNoMemoryText;
    if (const char* error = RunOverload(ctx, kOverloadMove, *address, arguments, nullptr, nullptr)) return error;
    if (source != this) ctx->DeleteObject(source);
    return nullptr;
  }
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
  if (const uint32_t* address = FindTypeFunction(ctx, typeName, nullptr, kOverloadSuffix[kOverloadUnary])) {
    OverloadArguments arguments(ctx);
    if (!arguments.AddReference(this) || !arguments.AddInteger(code)) return kNoMemoryText;
    return RunOverload(ctx, kOverloadUnary, *address, arguments, nullptr, nullptr);
  }
  QVTObject* part = GetParentPart();
  if (part == nullptr) return kUndefinedOperationText;
  const char* error = part->UnaryOperate(ctx, code);
  if (error == nullptr) TakeOverReplacement(this, part);
  return error;
}

const char* QVTStructure::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  if (const uint32_t* address = FindTypeFunction(ctx, typeName, nullptr, kOverloadSuffix[kOverloadOperate])) {
    OverloadArguments arguments(ctx);
    if (!arguments.AddReference(this) || !arguments.AddInteger(code) || !arguments.AddReference(operand))
      return kNoMemoryText;
    if (const char* error = RunOverload(ctx, kOverloadOperate, *address, arguments, nullptr, nullptr)) return error;
    ctx->DeleteObject(operand);
    return nullptr;
  }
  QVTObject* part = GetParentPart();
  if (part == nullptr) return kUndefinedOperationText;
  const char* error = part->Operate(ctx, code, operand);
  if (error == nullptr) TakeOverReplacement(this, part);
  return error;
}

const char* QVTStructure::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  if (const uint32_t* address = FindTypeFunction(ctx, typeName, nullptr, kOverloadSuffix[kOverloadCompare])) {
    QVTObject* answer = ctx->NewIntegerObject(0);
    if (answer == nullptr) return kNoMemoryText;
    OverloadArguments arguments(ctx);
    if (!arguments.AddReference(this) || !arguments.AddReference(answer) || !arguments.AddInteger(code) ||
        !arguments.AddReference(operand)) {
      ctx->DeleteObject(answer);
      return kNoMemoryText;
    }
    return RunOverload(ctx, kOverloadCompare, *address, arguments, answer, result);
  }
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
  if (const uint32_t* address = FindTypeFunction(ctx, typeName, u"::", name)) {
    *index = int32_t(*address);
    return nullptr;
  }
  QVTObject* part = GetParentPart();
  if (part != nullptr && part->GetMemberFunctionIndex(ctx, index, name) == nullptr) return nullptr;
  *index = -1;
  return kUnknownMethodText;
}

const char* QVTStructure::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  // The return address comes from the pool, as for every other call.
  QVTObject* back = ctx->NewIntegerObject(int32_t(ctx->instructionPointer));
  if (back == nullptr) back = new QVTInteger(int32_t(ctx->instructionPointer));
  if (const char* error = ctx->PushObject(back)) return error;
  ctx->instructionPointer = uint32_t(index);
  const QVTExecutionImage* image = ctx->image;
  // The return address and the new instruction pointer stay for the machine's error handling.
  if (image == nullptr || image->code == nullptr || uint32_t(index) >= image->codeSize ||
      image->code[uint32_t(index)] != opEnterScope)  // a function's code begins with it
    return kBadEntryText;
  ctx->MarkCallBoundary();
  return nullptr;
}
