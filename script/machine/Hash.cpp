#include "script/machine/Hash.h"

#include <cstring>
#include <typeinfo>
#include <vector>

#include "base/FileObject.h"
#include "base/NestingGuard.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kNoSourceText[] = "代入元オブジェクトが存在しません。";
const char kUndefinedMoveText[] = "定義されていない Hash 型への代入です。";
const char kUndefinedBinaryText[] = "定義されていない Hash 型への演算です。";
const char kUndefinedUnaryText[] = "定義されていない Hash 型の単項演算子です。";
const char kUndefinedCompareText[] = "定義されていない Hash 型の比較です。";
const char kIndexRangeText[] = "Hash 型の指標が範囲外です。";
const char kIndexNotTextText[] = "Hash 型への指標を文字列に変換できません。";
const char kUnknownMethodText[] = "定義されていない関数を呼び出しています。";
const char kInvalidMethodText[] = "不正な関数を呼び出そうとしました。";
const char kNoIndexText[] = "指標が指定されていません。";
const char kBadIndexTypeText[] = "指標は整数、または文字列でなければなりません。";
const char kLoadFailedText[] = "連想配列の読み込みに失敗しました。";
const char kSaveFailedText[] = "連想配列の保存に失敗しました。";
const char kNoMemoryText[] = "連想配列を作成できませんでした。";

// Nesting of Hash loads and dumps on this thread.
thread_local int32_t loadDepth = 0;
thread_local int32_t dumpDepth = 0;

QVTHash* Self(QVTObject* self) { return static_cast<QVTHash*>(self); }

uint32_t TextLength(const char16_t* text) {
  uint32_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

// Tag order against a key: code units unsigned, a proper prefix first; a missing record is the empty tag.
inline int32_t CompareKey(const char16_t* units, uint32_t count, const QVTTagElement* element) {
  return QVTTagTree::CompareTag(units, count, element);
}

// The position behind the last member whose tag is not above the key.
uint32_t UpperBound(const QVTTagTree& members, const char16_t* units, uint32_t count) {
  return members.SearchTag(units, count, true);
}

// A member record holding a copy of the tag and object; null when memory is short (object deleted).
QVTTagElement* NewMember(const char16_t* units, uint32_t count, QVTObject* object) {
  QVTTagElement* element = QVTTagElement::New(units, count, object);
  if (element == nullptr) delete object;
  return element;
}

void PutU32(uint8_t* bytes, uint32_t v) {
  bytes[0] = uint8_t(v);
  bytes[1] = uint8_t(v >> 8);
  bytes[2] = uint8_t(v >> 16);
  bytes[3] = uint8_t(v >> 24);
}

bool WriteU32(UVOFileObject* stream, uint32_t v) {
  uint8_t bytes[4];
  PutU32(bytes, v);
  return stream->Write(bytes, 4) == 4;
}

bool ReadU32(UVOFileObject* stream, uint32_t* v) {
  uint8_t bytes[4];
  if (stream->Read(bytes, 4) != 4) return false;
  *v = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return true;
}

// The bytes left in the stream after its position.
uint64_t BytesLeft(UVOFileObject* stream) {
  uint64_t length = stream->GetLargeLength();
  uint64_t position = stream->GetLargePointer();
  return position < length ? length - position : 0;
}

bool WriteUnits(UVOFileObject* stream, const char16_t* units, uint32_t count) {
  uint8_t chunk[4096];
  for (uint32_t i = 0; i < count;) {
    uint32_t n = count - i < 2048 ? count - i : 2048;
    for (uint32_t k = 0; k < n; ++k) {
      chunk[2 * k] = uint8_t(units[i + k]);
      chunk[2 * k + 1] = uint8_t(units[i + k] >> 8);
    }
    if (stream->Write(chunk, n * 2) != n * 2) return false;
    i += n;
  }
  return true;
}

bool ReadUnits(UVOFileObject* stream, char16_t* units, uint32_t count) {
  uint8_t chunk[4096];
  for (uint32_t i = 0; i < count;) {
    uint32_t n = count - i < 2048 ? count - i : 2048;
    if (stream->Read(chunk, n * 2) != n * 2) return false;
    for (uint32_t k = 0; k < n; ++k) units[i + k] = char16_t(chunk[2 * k] | chunk[2 * k + 1] << 8);
    i += n;
  }
  return true;
}

// A pool Integer: the same value a new one would hold.
const char* PushInteger(QVTContext* ctx, int32_t value) { return ctx->PushObject(ctx->NewIntegerObject(value)); }

const char* MethodGetLength(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return error;
  return PushInteger(ctx, int32_t(Self(self)->members.GetSize()));
}

const char* MethodIsEmpty(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return error;
  QVTObject* key = ResolveReference(arguments->GetAt(1));
  if (key == nullptr) return kNoIndexText;
  const QVTTagTree& members = Self(self)->members;
  const QVTTagElement* member = nullptr;
  if (key->header.type == qvtObjectInteger) {
    member = members.GetAt(uint32_t(static_cast<QVTInteger*>(key)->value));
  } else if (key->header.type == qvtObjectString) {
    const QVTWideString& tag = static_cast<QVTString*>(key)->text;
    int32_t at = Self(self)->FindMember(tag.GetBuffer(), tag.GetLength());
    if (at >= 0) member = members.GetAt(uint32_t(at));
  } else {
    return kBadIndexTypeText;
  }
  bool empty = member == nullptr || member->object == nullptr;
  return PushInteger(ctx, empty ? kScriptTrue : kScriptFalse);
}

const char* MethodGetTagName(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return error;
  int32_t position;
  if (const char* error = QVTContext::GetIntegerArgument(&position, arguments, 1, 0)) return error;
  auto* result = new QVTString;
  if (result == nullptr) return ctx->PushObject(nullptr);
  const QVTTagElement* member = Self(self)->members.GetAt(uint32_t(position));
  if (member != nullptr && member->tag.GetLength() != 0 &&
      !SetStringValueText(result, member->tag.GetBuffer(), member->tag.GetLength())) {
    delete result;
    return ctx->PushObject(nullptr);
  }
  return ctx->PushObject(result);
}

const char* MethodRemove(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return error;
  QVTWideString tag;
  if (const char* error = QVTContext::GetStringArgument(&tag, arguments, 1, u"")) return error;
  int32_t at = Self(self)->FindMember(tag.GetBuffer(), tag.GetLength());
  if (at >= 0) Self(self)->members.RemoveAtDeleting(uint32_t(at));
  return PushInteger(ctx, 0);
}

const char* MethodRemoveAll(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return error;
  Self(self)->DeleteAllMembers();
  return PushInteger(ctx, 0);
}

const char* MethodSetDefaultElement(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return error;
  QVTHash* hash = Self(self);
  QVTObject* value = ResolveReference(arguments->GetAt(1));
  QVTObject* copy = nullptr;
  if (value != nullptr && (copy = value->Duplicate()) == nullptr) return kNoMemoryText;
  delete hash->defaultElement;
  hash->defaultElement = copy;
  return PushInteger(ctx, 0);
}

// In the order of g_HashMethodNames.
const ScriptMethodHandler kMethods[] = {
    MethodGetLength, MethodIsEmpty, MethodGetTagName, MethodRemove, MethodRemoveAll, MethodSetDefaultElement,
};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

// The C entries: the owning Hash is the word before the table.
QVTHash* FaceOwner(void* table) { return TypeFaceOwner<QVTHash>(table); }

// The object behind a "QVT_OBJECT" table: the record's owner, two words before the table.
QVTObject* InterfaceObject(void* objectTable) {
  if (objectTable == nullptr) return nullptr;
  return reinterpret_cast<QVTObjectInterfaceRecord*>(static_cast<char*>(objectTable) -
                                                     offsetof(QVTObjectInterfaceRecord, table))
      ->owner;
}

void* ObjectTableOf(QVTObject* object) {
  if (object == nullptr) return nullptr;
  QVTObjectInterfaceRecord* record = object->GetPluginRecord();
  return record != nullptr ? record->table : nullptr;
}

uint32_t FaceGetLength(void* table) { return FaceOwner(table)->members.GetSize(); }

void* FaceGetElement(void* table, const char16_t* tag) {
  QVTHash* hash = FaceOwner(table);
  int32_t at = hash->FindMember(tag, TextLength(tag));
  if (at < 0) return nullptr;
  const QVTTagElement* member = hash->members.GetAt(uint32_t(at));
  return member != nullptr ? ObjectTableOf(member->object) : nullptr;
}

void* FaceGetTagName(void* table, int32_t position) {
  const QVTTagElement* member = FaceOwner(table)->members.GetAt(uint32_t(position));
  if (uint32_t(position) >= FaceOwner(table)->members.GetSize()) return nullptr;
  auto* text = new QVTString;
  if (text == nullptr) return nullptr;
  if (member != nullptr && member->tag.GetLength() != 0 &&
      !SetStringValueText(text, member->tag.GetBuffer(), member->tag.GetLength())) {
    delete text;
    return nullptr;
  }
  void* objectTable = ObjectTableOf(text);
  if (objectTable == nullptr) delete text;
  return objectTable;
}

void FaceRemove(void* table, const char16_t* tag) {
  QVTHash* hash = FaceOwner(table);
  int32_t at = hash->FindMember(tag, TextLength(tag));
  if (at >= 0) hash->members.RemoveAtDeleting(uint32_t(at));
}

void FaceRemoveAll(void* table) { FaceOwner(table)->DeleteAllMembers(); }

void FaceSetDefaultElement(void* table, void* objectTable) {
  QVTHash* hash = FaceOwner(table);
  QVTObject* object = InterfaceObject(objectTable);
  // The Hash's own default handed back would otherwise be deleted and then kept.
  if (object == hash->defaultElement) return;
  delete hash->defaultElement;
  hash->defaultElement = object;
}

QVTObject* CreatePooled() { return new QVTHash; }
void ClearPooled(QVTObject* object) {
  auto* hash = static_cast<QVTHash*>(object);
  hash->DeleteAllMembers();
  delete hash->defaultElement;
  hash->defaultElement = nullptr;
}

void WriteText(EStreamBuffer* out, const EString& text) { out->Write(text.GetBuffer(), text.GetLength()); }

// Member records made aside, deleted unless handed over.
struct PendingMembers {
  std::vector<QVTTagElement*> records;
  ~PendingMembers() {
    for (size_t i = records.size(); i > 0; --i) delete records[i - 1];
  }
};

// Inserts every record behind equal tags; false when memory ran short, with every record taken out
// again (the records stay pending's until all are in).
bool InsertRecords(QVTTagTree& members, PendingMembers& pending) {
  for (size_t i = 0; i < pending.records.size(); ++i) {
    QVTTagElement* record = pending.records[i];
    if (members.InsertAt(UpperBound(members, record->tag.GetBuffer(), record->tag.GetLength()), record)) continue;
    // Taken out from the last in: each is then the last of its equal tags.
    for (size_t k = i; k > 0; --k) {
      QVTTagElement* inserted = pending.records[k - 1];
      uint32_t at = UpperBound(members, inserted->tag.GetBuffer(), inserted->tag.GetLength()) - 1;
      while (members.GetAt(at) != inserted) --at;
      members.RemoveAt(at);
    }
    return false;
  }
  pending.records.clear();
  return true;
}

// Duplicates of the filled members of source; false when memory ran short.
bool DuplicateMembers(const QVTHash* source, PendingMembers& pending) {
  uint32_t n = source->members.GetSize();
  pending.records.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const QVTTagElement* member = source->members.GetAt(i);
    if (member == nullptr || member->object == nullptr) continue;
    QVTTagElement* record = QVTTagElement::NewCopy(member->tag.GetBuffer(), member->tag.GetLength(), member->object);
    if (record == nullptr) return false;
    pending.records.push_back(record);
  }
  return true;
}

// Tables of at least this many members are deleted in the order their records lie in memory.
constexpr uint32_t kPlaceOrderDeletion = 256;

// Whether deleting the member's object can be told apart from deleting it in another order: not for
// an Integer, Real or String of exactly that class that no Reference is bound to and that holds no
// pending result and no plug-in record (its destructor only marks it destroyed and gives its memory
// back), nor for a member without an object.
bool DeletedQuietly(const QVTTagElement* record) {
  const QVTObject* object = record->object;
  if (object == nullptr) return true;
  const QVTObjectHeader& header = object->header;
  if (header.referrerHead != nullptr || header.replacement != nullptr || header.pluginRecord != nullptr) return false;
  switch (header.type) {
    case qvtObjectInteger: return &typeid(*object) == &typeid(QVTInteger);
    case qvtObjectReal: return &typeid(*object) == &typeid(QVTReal);
    case qvtObjectString: return &typeid(*object) == &typeid(QVTString);
    default: return false;
  }
}

// An Integer, Real or String of exactly that class: its DetachAllReference is the base class's.
inline bool DetachesAsTheBase(const QVTObject* object) {
  const std::type_info* type = &typeid(*object);
  return type == &typeid(QVTInteger) || type == &typeid(QVTReal) || type == &typeid(QVTString);
}

// The tag a Real key stands for: its text without fixed decimals.
QVTWideString RealKeyText(double value) { return QVTWideString(value, 0); }

}  // namespace

const QVTPooledType g_HashPooledType = {CreatePooled, ClearPooled};

UVO_IMPLEMENT_CLASS(QVTHash, QVTObject)

QVTHash::~QVTHash() {
  QVTObject* element = defaultElement;
  defaultElement = nullptr;
  delete element;
  DeleteAllMembers();
}

void QVTHash::DeleteAllMembers() {
  // Members are mostly made one after the other together with their objects: a large table deleted
  // in the order they lie in memory walks it forward instead of jumping about it in tag order.
  if (members.GetSize() >= kPlaceOrderDeletion)
    members.DeleteAllInPlaceOrder(DeletedQuietly);
  else
    members.DeleteAll();
}

int32_t QVTHash::FindMember(const char16_t* units, uint32_t count) const {
  uint32_t insertAt;
  return SearchMember(units, count, &insertAt);
}

int32_t QVTHash::SearchMember(const char16_t* units, uint32_t count, uint32_t* insertAt) const {
  // The first member whose tag is not below the key; mostly the tag is missing or held once, told by
  // the members at first and behind it.
  QVTTagTree::TagMatch match;
  const uint32_t first = members.SearchTag(units, count, false, &match);
  if (!match.equal) {
    *insertAt = first;
    return -1;
  }
  if (!match.nextEqual) return int32_t(first);
  const uint32_t end = UpperBound(members, units, count);
  // Equal tags: the one a binary search over the positions meets first, the members before first
  // being below the key and those from end above it.
  int64_t low = 0;
  int64_t high = int64_t(members.GetSize()) - 1;
  while (low <= high) {
    int64_t mid = (low + high) >> 1;
    if (mid >= int64_t(end))
      high = mid - 1;
    else if (mid < int64_t(first))
      low = mid + 1;
    else
      return int32_t(mid);
  }
  *insertAt = uint32_t(low);
  return -1;
}

int32_t QVTHash::InsertMember(const char16_t* units, uint32_t count, QVTObject* object) {
  return InsertMemberAt(UpperBound(members, units, count), units, count, object);
}

int32_t QVTHash::InsertMemberAt(uint32_t at, const char16_t* units, uint32_t count, QVTObject* object) {
  if (members.GetSize() >= EPtrArray::kMaxCount) {
    delete object;
    return -1;
  }
  QVTTagElement* record = NewMember(units, count, object);
  if (record == nullptr) return -1;
  if (!members.InsertAt(at, record)) {
    delete record;
    return -1;
  }
  return int32_t(at);
}

bool QVTHash::CopyElements(QVTHash* source) {
  PendingMembers pending;
  if (!DuplicateMembers(source, pending)) return false;
  uint64_t wanted = uint64_t(members.GetSize()) + pending.records.size();
  if (wanted > EPtrArray::kMaxCount) return false;
  return InsertRecords(members, pending);
}

int32_t QVTHash::GetIntegerMember(const char16_t* tag, int32_t defaultValue) {
  int32_t at = FindMember(tag, TextLength(tag));
  const QVTTagElement* member = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
  QVTObject* object = member != nullptr ? member->object : nullptr;
  if (object == nullptr) return defaultValue;
  switch (object->header.type) {
    case qvtObjectInteger: return static_cast<QVTInteger*>(object)->value;
    case qvtObjectReal: return RealToIntegerValue(static_cast<QVTReal*>(object)->value);
    case qvtObjectString: {
      const QVTWideString& text = static_cast<QVTString*>(object)->text;
      return TextToIntegerValue(text.GetBuffer(), text.GetLength());
    }
    default: return defaultValue;
  }
}

double QVTHash::GetRealMember(const char16_t* tag, double defaultValue) {
  int32_t at = FindMember(tag, TextLength(tag));
  const QVTTagElement* member = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
  QVTObject* object = member != nullptr ? member->object : nullptr;
  if (object == nullptr) return defaultValue;
  switch (object->header.type) {
    case qvtObjectReal: return static_cast<QVTReal*>(object)->value;
    case qvtObjectInteger: return double(static_cast<QVTInteger*>(object)->value);
    case qvtObjectString: {
      const QVTWideString& text = static_cast<QVTString*>(object)->text;
      return TextToRealValue(text.GetBuffer(), text.GetLength());
    }
    default: return defaultValue;
  }
}

void QVTHash::GetStringMember(QVTWideString* text, const char16_t* tag, const char16_t* defaultText) {
  int32_t at = FindMember(tag, TextLength(tag));
  const QVTTagElement* member = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
  QVTObject* object = member != nullptr ? member->object : nullptr;
  switch (object != nullptr ? object->header.type : qvtObjectOther) {
    case qvtObjectString: *text = static_cast<QVTString*>(object)->text; return;
    case qvtObjectInteger: *text = QVTWideString(static_cast<QVTInteger*>(object)->value, 0); return;
    case qvtObjectReal: *text = QVTWideString(static_cast<QVTReal*>(object)->value, 0); return;
    default: *text = QVTWideString(defaultText != nullptr ? defaultText : u""); return;
  }
}

const char* QVTHash::SetIntegerMember(const char16_t* tag, int32_t value) {
  int32_t at = FindMember(tag, TextLength(tag));
  QVTTagElement* member = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
  if (member != nullptr && member->object != nullptr && member->object->header.type == qvtObjectInteger) {
    static_cast<QVTInteger*>(member->object)->value = value;
    return nullptr;
  }
  return SetMember(tag, new QVTInteger(value));
}

const char* QVTHash::SetRealMember(const char16_t* tag, double value) {
  int32_t at = FindMember(tag, TextLength(tag));
  QVTTagElement* member = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
  if (member != nullptr && member->object != nullptr && member->object->header.type == qvtObjectReal) {
    static_cast<QVTReal*>(member->object)->value = value;
    return nullptr;
  }
  return SetMember(tag, new QVTReal(value));
}

const char* QVTHash::SetStringMember(const char16_t* tag, const char16_t* text) {
  uint32_t n = TextLength(text);
  int32_t at = FindMember(tag, TextLength(tag));
  QVTTagElement* member = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
  if (member != nullptr && member->object != nullptr && member->object->header.type == qvtObjectString)
    return SetStringValueText(member->object, text, n) ? nullptr : kNoMemoryText;
  auto* string = new QVTString;
  if (string == nullptr || !SetStringValueText(string, text, n)) {
    delete string;
    return kNoMemoryText;
  }
  return SetMember(tag, string);
}

const char* QVTHash::SetMember(const char16_t* tag, QVTObject* object) {
  if (object == nullptr) return kNoMemoryText;
  uint32_t n = TextLength(tag);
  int32_t at = FindMember(tag, n);
  QVTTagElement* member = at >= 0 ? members.GetAt(uint32_t(at)) : nullptr;
  if (member != nullptr) {
    member->SetObject(object);
    return nullptr;
  }
  // A missing record at the found position is replaced by a real one.
  if (at >= 0) {
    QVTTagElement* record = NewMember(tag, n, object);
    if (record == nullptr) return kNoMemoryText;
    members.SetAt(uint32_t(at), record);
    return nullptr;
  }
  return InsertMember(tag, n, object) >= 0 ? nullptr : kNoMemoryText;
}

const char16_t* QVTHash::GetTypeName() const { return u"Hash"; }

QVTObject* QVTHash::Duplicate() {
  auto* copy = new QVTHash;
  if (copy == nullptr) return nullptr;
  if (!copy->CopyElements(this)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

const char* QVTHash::Move(QVTContext* ctx, QVTObject* source) {
  QVTObject* from = ResolveReference(source);
  if (from == nullptr) return kNoSourceText;
  if (from->header.type != qvtObjectHash) return kUndefinedMoveText;
  if (from != this) {
    // Copied aside before anything is deleted: the source may lie inside this Hash.
    PendingMembers pending;
    if (!DuplicateMembers(static_cast<QVTHash*>(from), pending)) return kNoMemoryText;
    QVTTagTree copied;
    if (!InsertRecords(copied, pending)) return kNoMemoryText;
    DeleteAllMembers();
    members.Swap(copied);
  }
  if (source != this) ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTHash::UnaryOperate(QVTContext* ctx, int32_t code) { return kUndefinedUnaryText; }

const char* QVTHash::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  QVTObject* from = ResolveReference(operand);
  if (from == nullptr) return kNoSourceText;
  if (from->header.type != qvtObjectHash || code != qvtOperatorAdd) return kUndefinedBinaryText;
  if (!CopyElements(static_cast<QVTHash*>(from))) return kNoMemoryText;
  if (operand != this) ctx->DeleteObject(operand);
  return nullptr;
}

const char* QVTHash::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  return kUndefinedCompareText;
}

const char* QVTHash::GetElementIndex(int32_t* index, QVTObject* key) {
  if (key == nullptr) return kIndexNotTextText;
  QVTWideString number;
  const char16_t* units;
  uint32_t count;
  switch (key->header.type) {
    case qvtObjectString:
      units = static_cast<QVTString*>(key)->text.GetBuffer();
      count = static_cast<QVTString*>(key)->text.GetLength();
      break;
    case qvtObjectInteger: {
      int32_t value = static_cast<QVTInteger*>(key)->value;
      *index = value;
      return value >= 0 && uint32_t(value) < members.GetSize() ? nullptr : kIndexRangeText;
    }
    case qvtObjectReal:
      number = RealKeyText(static_cast<QVTReal*>(key)->value);
      units = number.GetBuffer();
      count = number.GetLength();
      break;
    default: return kIndexNotTextText;
  }
  return GetTagIndex(index, units, count);
}

const char* QVTHash::GetTagIndex(int32_t* index, const char16_t* units, uint32_t count) {
  *index = -1;
  // A missing tag has no equal ones, so the search's insertion point is behind all lower tags.
  uint32_t insertAt;
  int32_t at = SearchMember(units, count, &insertAt);
  if (at < 0 && (at = InsertMemberAt(insertAt, units, count, nullptr)) < 0) return kNoMemoryText;
  *index = at;
  return nullptr;
}

QVTObject* QVTHash::GetElement(int32_t index) {
  QVTTagElement* member = members.GetAt(uint32_t(index));
  if (member == nullptr) return nullptr;
  if (member->object == nullptr && defaultElement != nullptr) member->object = defaultElement->Duplicate();
  return member->object;
}

QVTObject* QVTHash::SetElement(int32_t index, QVTObject* object) {
  if (uint32_t(index) >= members.GetSize()) return nullptr;
  QVTTagElement* member = members.GetAt(uint32_t(index));
  if (member == nullptr) {
    // A missing record becomes an empty-tag member, which is where the table's order keeps it.
    if ((member = NewMember(nullptr, 0, nullptr)) == nullptr) return nullptr;
    members.SetAt(uint32_t(index), member);
  }
  member->SetObject(object);
  return object;
}

const char* QVTHash::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_HashMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTHash::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

void QVTHash::LinkChildren() {
  for (uint32_t i = 0; i < members.GetSize(); ++i) {
    QVTTagElement* member = members.GetAt(i);
    if (member == nullptr || member->object == nullptr) continue;
    member->object->header.parent = this;
    member->object->header.indexInParent = int32_t(i);
    member->object->LinkChildren();
  }
}

void QVTHash::DetachAllReference(QVTContext* ctx) {
  // Records and their objects lie about memory in no order of their tags: each record is fetched
  // ahead of its turn, and its object when the record is in.
  constexpr uint32_t kRecordsAhead = 16, kObjectsAhead = 8;
  for (uint32_t i = 0; i < members.GetSize(); ++i) {
    if (i + kRecordsAhead < members.GetSize()) __builtin_prefetch(members.GetAt(i + kRecordsAhead));
    if (i + kObjectsAhead < members.GetSize())
      if (const QVTTagElement* ahead = members.GetAt(i + kObjectsAhead)) __builtin_prefetch(ahead->object);
    QVTTagElement* member = members.GetAt(i);
    if (member == nullptr || member->object == nullptr) continue;
    QVTObject* object = member->object;
    // A value of the machine's own class keeps the base class's detaching, here without the call.
    if (DetachesAsTheBase(object)) {
      if (object->header.referrerHead != nullptr) object->header.referrerHead->DetachReferrer(object);
      object->header.referrerHead = nullptr;
    } else {
      object->DetachAllReference(ctx);
    }
  }
  if (header.referrerHead != nullptr) header.referrerHead->DetachReferrer(this);
  header.referrerHead = nullptr;
}

const char* QVTHash::CommitAllReference(QVTContext* ctx) {
  for (uint32_t i = 0; i < members.GetSize(); ++i) {
    QVTTagElement* member = members.GetAt(i);
    if (member == nullptr || member->object == nullptr) continue;
    if (const char* error = member->object->CommitAllReference(ctx)) return error;
  }
  return nullptr;
}

const char* QVTHash::Save(UVOFileObject* stream, QVTContext* ctx) {
  uint32_t count = members.GetSize();
  // A short write would leave a record that reads back as something else.
  if (!WriteU32(stream, count)) return kSaveFailedText;
  for (uint32_t i = 0; i < count; ++i) {
    const QVTTagElement* member = members.GetAt(i);
    if (member == nullptr) {
      if (!WriteU32(stream, 0xFFFFFFFFu)) return kSaveFailedText;
      continue;
    }
    uint32_t n = member->tag.GetLength();
    if (!WriteU32(stream, n) || !WriteUnits(stream, member->tag.GetBuffer(), n)) return kSaveFailedText;
    if (const char* error = ctx->SaveObject(stream, member->object)) return error;
  }
  return ctx->SaveObject(stream, defaultElement);
}

const char* QVTHash::Load(UVOFileObject* stream, QVTContext* ctx) {
  if (loadDepth >= kMaxHashNesting) return kLoadFailedText;
  ENestingGuard guard(loadDepth);
  uint32_t count;
  if (!ReadU32(stream, &count)) return kLoadFailedText;
  // Every entry takes at least its four-byte tag length.
  if (uint64_t(count) * 4 > BytesLeft(stream) || count > EPtrArray::kMaxCount) return kLoadFailedText;
  QVTTagTree loaded;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t stored;
    if (!ReadU32(stream, &stored)) return kLoadFailedText;
    int32_t length = int32_t(stored);
    QVTTagElement* previous = i != 0 ? loaded.GetAt(i - 1) : nullptr;
    if (length == -1) {
      // A missing record sorts as the empty tag, so only another one or nothing may precede it.
      if (previous != nullptr && previous->tag.GetLength() != 0) return kLoadFailedText;
      if (!loaded.Add(nullptr)) return kLoadFailedText;
      continue;
    }
    if (length < -1 || uint64_t(uint32_t(length)) * 2 > BytesLeft(stream)) return kLoadFailedText;
    QVTTagElement* record = NewMember(nullptr, uint32_t(length), nullptr);
    if (record == nullptr) return kLoadFailedText;
    if (length != 0 && !ReadUnits(stream, record->tag.GetBuffer(), uint32_t(length))) {
      delete record;
      return kLoadFailedText;
    }
    // Look-ups rely on the order, so a record out of order is damaged data.
    if (previous != nullptr && CompareKey(previous->tag.GetBuffer(), previous->tag.GetLength(), record) > 0) {
      delete record;
      return kLoadFailedText;
    }
    if (!loaded.Add(record)) {
      delete record;
      return kLoadFailedText;
    }
    if (const char* error = ctx->LoadObject(stream, &record->object)) return error;
  }
  QVTObject* loadedDefault = nullptr;
  if (const char* error = ctx->LoadObject(stream, &loadedDefault)) return error;
  // The whole record is good: it replaces what was here.
  DeleteAllMembers();
  members.Swap(loaded);
  delete defaultElement;
  defaultElement = loadedDefault;
  return nullptr;
}

int32_t QVTHash::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  uint32_t count = members.GetSize();
  WriteText(out, "要素数 = " + EString(int32_t(count), 0) + "\r\n");
  // Deeper Hashes show their count only.
  if (dumpDepth >= kMaxHashNesting) return 0;
  ENestingGuard guard(dumpDepth);
  for (uint32_t i = 0; i < count; ++i) {
    const QVTTagElement* member = members.GetAt(i);
    EString line;
    for (int32_t t = 0; t < indent; ++t) line += EString('\t');
    line += "\t[" + EString(int32_t(i), 0) + "] ";
    if (member != nullptr) {
      line += EString("\"");
      if (member->tag.GetLength() != 0) line += EString(member->tag.GetBuffer(), int32_t(member->tag.GetLength()));
      line += EString("\" : ");
      WriteText(out, line);
      if (QVTObject* object = member->object) {
        WriteText(out, EString(object->GetTypeName()) + " : ");
        if (int32_t result = object->DumpObject(out, indent + 1, ctx)) return result;
        line = EString("");
      } else {
        line = EString("<nothing>");
      }
    } else {
      line += EString(": <nothing>");
    }
    if (i + 1 < count) line += EString("\r\n");
    WriteText(out, line);
  }
  return 0;
}

void* QVTHash::GetInterface(const char16_t* name) {
  if (name == nullptr || CompareWideText(name, u"QVT_HASH_INTERFACE") != 0) return QVTObject::GetInterface(name);
  return TypeFace(&FaceGetLength, &FaceGetElement, &FaceGetTagName,
                   &FaceRemove, &FaceRemoveAll, &FaceSetDefaultElement);
}
