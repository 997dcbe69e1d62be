#include "script/machine/Array.h"

#include <cstring>
#include <typeinfo>

#include "base/FileObject.h"
#include "base/NestingGuard.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kNoSourceText[] = "代入元オブジェクトが存在しません。";
const char kUndefinedMoveText[] = "定義されていない Array 型への変換です。";
const char kUndefinedUnaryText[] = "定義されていない Array 型の単項演算子です。";
const char kUndefinedBinaryText[] = "定義されていない Array 型の演算です。";
const char kUndefinedCompareText[] = "定義されていない Array 型の比較演算です。";
const char kIndexNotIntegerText[] = "Array 型の指標は整数型でなければなりません。";
const char kUnknownMethodText[] = "定義されていない関数を呼び出しています。";
const char kInvalidMethodText[] = "不正な関数を呼び出そうとしました。";
const char kNoSecondArgumentText[] = "第2引数が指定されていません。";
const char kNoArgumentText[] = "引数が指定されていません。";
const char kLoadFailedText[] = "配列オブジェクトの読み込みに失敗しました。";
const char kNoMemoryText[] = "配列オブジェクトを作成できませんでした。";
const char kElementCopyFailedText[] = "演算命令でオペランドの複製に失敗しました。";
const char kSaveFailedText[] = "配列オブジェクトの保存に失敗しました。";

// Nesting of Array loads and dumps on this thread.
thread_local int32_t loadDepth = 0;
thread_local int32_t dumpDepth = 0;

QVTArray* Self(QVTObject* self) { return static_cast<QVTArray*>(self); }

// A pool Integer: the same value a new one would hold.
const char* PushInteger(QVTContext* ctx, int32_t value) { return ctx->PushObject(ctx->NewIntegerObject(value)); }

// Appends object, deleting it when the array cannot grow; false then.
bool Append(QVTElementArray& elements, QVTObject* object) {
  if (elements.Append(object) >= 0) return true;
  delete object;
  return false;
}

// Inserts at index (past the end the gap stays empty), deleting object when the array cannot grow.
bool InsertElement(QVTElementArray& elements, uint32_t index, QVTObject* object) {
  if (elements.InsertAt(index, object)) return true;
  delete object;
  return false;
}

// Deletes the elements of the run [index, index + count) that exist, last first, then removes the
// run's slots. count -1 runs to the end; a negative index or another negative count changes nothing.
void RemoveRun(QVTElementArray& elements, int32_t index, int32_t count) {
  if (index < 0 || count < -1) return;
  uint32_t size = elements.GetSize();
  if (uint32_t(index) >= size) return;
  uint32_t n = count == -1 ? size - uint32_t(index) : uint32_t(count);
  if (n > size - uint32_t(index)) n = size - uint32_t(index);
  elements.RemoveAt(uint32_t(index), n);
}

void SwapSlots(QVTElementArray& elements, int32_t a, int32_t b) {
  if (a < 0 || b < 0) return;
  elements.Swap(uint32_t(a), uint32_t(b));
}

// The element a slot holds for a walk that only reads it: a value stands as an object of its own,
// which the Array does not keep.
struct SlotElement {
  explicit SlotElement(void* slot) : object(static_cast<QVTObject*>(slot)) {
    if (!QVTElementArray::IsInlineSlot(slot)) return;
    if (QVTElementArray::IsIntegerSlot(slot)) {
      integer.value = QVTElementArray::InlineValue(slot);
      object = &integer;
    } else if (QVTElementArray::IsRealSlot(slot)) {
      real.value = QVTElementArray::RealValue(slot);
      object = &real;
    } else {
      char16_t shortUnits[QVTElementArray::kShortTextRoom];
      const char16_t* units;
      const uint32_t count = QVTElementArray::TextUnits(slot, shortUnits, &units);
      if (count != 0) SetStringValueText(&text, units, count);
      object = &text;
    }
  }
  QVTInteger integer;
  QVTReal real;
  QVTString text;
  QVTObject* object;
};

// Whether a text slot holds the units of text.
bool SameUnits(const void* slot, const EStringBase<char16_t>& text) {
  char16_t shortUnits[QVTElementArray::kShortTextRoom];
  const char16_t* units;
  const uint32_t count = QVTElementArray::TextUnits(slot, shortUnits, &units);
  return count == text.GetLength() && (count == 0 || std::memcmp(units, text.GetBuffer(), size_t(count) * 2) == 0);
}

const char* MethodGetLength(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return error;
  return PushInteger(ctx, int32_t(Self(self)->elements.GetSize()));
}

const char* MethodIsEmpty(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return error;
  int32_t index;
  if (const char* error = QVTContext::GetIntegerArgument(&index, arguments, 1, 0)) return error;
  bool empty = Self(self)->elements.IsEmptyAt(uint32_t(index));
  return PushInteger(ctx, empty ? kScriptTrue : kScriptFalse);
}

const char* MethodFind(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return error;
  int32_t found = -1;
  if (QVTObject* value = ResolveReference(arguments->GetAt(1))) {
    int32_t start;
    if (const char* error = QVTContext::GetIntegerArgument(&start, arguments, 2, 0)) return error;
    const QVTElementArray& elements = Self(self)->elements;
    // A negative start walks up to slot 0 through indexes that hold nothing.
    for (int64_t i = start; i < int64_t(elements.GetSize()); ++i) {
      void* slot = i >= 0 ? elements.SlotAt(uint32_t(i)) : nullptr;
      if (slot == nullptr) continue;
      // A text equals a String of the same units and nothing else, as its String's Compare finds.
      if (QVTElementArray::IsTextSlot(slot)) {
        if (value->header.type == qvtObjectString && SameUnits(slot, GetStringValueText(value))) {
          found = int32_t(i);
          break;
        }
        continue;
      }
      // Any other value compares as its object would, without the Array keeping one.
      SlotElement held(slot);
      QVTObject* element = held.object;
      int32_t equal = 0;
      if (element->Compare(ctx, &equal, qvtCompareEqual, value) == nullptr && equal != 0) {
        found = int32_t(i);
        break;
      }
    }
  }
  return ctx->PushObject(ctx->NewIntegerObject(found));
}

const char* MethodSwap(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return error;
  int32_t a;
  int32_t b;
  if (const char* error = QVTContext::GetIntegerArgument(&a, arguments, 1, 0)) return error;
  if (const char* error = QVTContext::GetIntegerArgument(&b, arguments, 2, 0)) return error;
  SwapSlots(Self(self)->elements, a, b);
  return PushInteger(ctx, 0);
}

const char* MethodInsert(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return error;
  int32_t index;
  if (const char* error = QVTContext::GetIntegerArgument(&index, arguments, 1, 0)) return error;
  QVTObject* value = arguments->GetAt(2);
  if (value == nullptr) return kNoSecondArgumentText;
  QVTObject* inserted;
  if (value->header.type == qvtObjectReference) {
    inserted = value->Duplicate();
    if (inserted == nullptr) return kNoMemoryText;
  } else {
    // The value changes hands: the list keeps its length with an empty entry in front, so the machine
    // does not delete the value with the other arguments.
    inserted = value;
    arguments->RemoveBetween(2, 1);
    arguments->InsertAt(0, nullptr);
  }
  if (index < 0) index = 0;
  if (!InsertElement(Self(self)->elements, uint32_t(index), inserted)) return kNoMemoryText;
  return PushInteger(ctx, 0);
}

const char* MethodRemove(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 3)) return error;
  int32_t index;
  int32_t count;
  if (const char* error = QVTContext::GetIntegerArgument(&index, arguments, 1, 0)) return error;
  if (const char* error = QVTContext::GetIntegerArgument(&count, arguments, 2, -1)) return error;
  if (index < 0) index = 0;
  RemoveRun(Self(self)->elements, index, count);
  return PushInteger(ctx, 0);
}

const char* MethodDetach(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return error;
  int32_t index;
  if (const char* error = QVTContext::GetIntegerArgument(&index, arguments, 1, 0)) return error;
  QVTElementArray& elements = Self(self)->elements;
  QVTObject* element = nullptr;
  if (uint32_t(index) < elements.GetSize()) {
    element = elements.GetAt(uint32_t(index));
    elements.RemoveBetween(uint32_t(index), 1);
  }
  // Nothing to hand out: an unbound Reference stands in.
  if (element == nullptr) element = ctx->NewObject(qvtObjectReference);
  return ctx->PushObject(element);
}

const char* MethodMerge(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return error;
  QVTObject* source = ResolveReference(arguments->GetAt(1));
  if (source == nullptr || source->header.type != qvtObjectArray) return kNoArgumentText;
  if (!Self(self)->CopyElements(static_cast<QVTArray*>(source), 0, -1)) return kNoMemoryText;
  return PushInteger(ctx, 0);
}

// In the order of g_ArrayMethodNames.
const ScriptMethodHandler kMethods[] = {
    MethodGetLength, MethodIsEmpty, MethodFind,   MethodSwap,
    MethodInsert,    MethodRemove,  MethodDetach, MethodMerge,
};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

// The C entries: the owning Array is the word before the table.
QVTArray* FaceOwner(void* table) { return TypeFaceOwner<QVTArray>(table); }

// The object behind a "QVT_OBJECT" table: the record's owner, two words before the table.
QVTObject* InterfaceObject(void* objectTable) {
  if (objectTable == nullptr) return nullptr;
  return reinterpret_cast<QVTObjectInterfaceRecord*>(static_cast<char*>(objectTable) -
                                                     offsetof(QVTObjectInterfaceRecord, table))
      ->owner;
}

uint32_t FaceGetLength(void* table) { return FaceOwner(table)->elements.GetSize(); }

int32_t FaceIsEmpty(void* table, int32_t index) {
  return FaceOwner(table)->elements.IsEmptyAt(uint32_t(index)) ? 1 : 0;
}

void FaceSwap(void* table, int32_t a, int32_t b) { SwapSlots(FaceOwner(table)->elements, a, b); }

void FaceInsert(void* table, int32_t index, void* objectTable) {
  QVTObject* object = InterfaceObject(objectTable);
  // A negative index is refused; the object then stays with the caller.
  if (object == nullptr || index < 0) return;
  InsertElement(FaceOwner(table)->elements, uint32_t(index), object);
}

void FaceRemove(void* table, int32_t index, int32_t count) { RemoveRun(FaceOwner(table)->elements, index, count); }

void* FaceDetach(void* table, int32_t index) {
  QVTElementArray& elements = FaceOwner(table)->elements;
  if (uint32_t(index) >= elements.GetSize()) return nullptr;
  QVTObject* element = elements.GetAt(uint32_t(index));
  elements.RemoveBetween(uint32_t(index), 1);
  if (element == nullptr) return nullptr;
  QVTObjectInterfaceRecord* record = element->GetPluginRecord();
  return record != nullptr ? record->table : nullptr;
}

QVTObject* CreatePooled() { return new QVTArray; }
void ClearPooled(QVTObject* object) { static_cast<QVTArray*>(object)->DeleteAllElements(); }

void WriteText(EStreamBuffer* out, const EString& text) { out->Write(text.GetBuffer(), text.GetLength()); }

}  // namespace

const QVTPooledType g_ArrayPooledType = {CreatePooled, ClearPooled};

UVO_IMPLEMENT_CLASS(QVTArray, QVTObject)

QVTArray::~QVTArray() { DeleteAllElements(); }

namespace {

// An Integer of exactly that class with no referrer, no pending result and no plug-in record: its
// destructor would do nothing but mark it destroyed.
inline bool IsPlainInteger(const QVTObject* object) {
  return object->header.type == qvtObjectInteger && object->header.referrerHead == nullptr &&
         object->header.replacement == nullptr && object->header.pluginRecord == nullptr &&
         &typeid(*object) == &typeid(QVTInteger);
}

}  // namespace

void QVTArray::DeleteAllElements() {
  // Last to first, each slot emptied before its object goes, as SetSizeDeleting does. A plain
  // Integer gets its destructor's one mark here and its memory joins a batch that goes back to the
  // script heap at once; the batch is handed over before anything else is deleted, so the heap sees
  // the frees in the same order as one by one.
  constexpr uint32_t kBatch = 64;
  void* batch[kBatch];
  uint32_t batched = 0;
  for (uint32_t i = elements.GetSize(); i > 0; --i) {
    if (i - 1 >= elements.GetSize()) continue;
    void* slot = elements.SlotAt(i - 1);
    if (slot == nullptr) continue;
    elements.GetData()[i - 1] = nullptr;
    if (QVTElementArray::IsInlineSlot(slot)) {
      // A text's block goes back in its turn too.
      if (QVTElementArray::IsTextSlot(slot)) {
        if (batched != 0) ScriptHeapReleaseMany(batch, batched);
        batched = 0;
        QVTElementArray::ReleaseValue(slot);
      }
      continue;
    }
    auto* element = static_cast<QVTObject*>(slot);
    if (IsPlainInteger(element)) {
      element->header.type = qvtObjectDestroyed;
      batch[batched++] = element;
      if (batched == kBatch) {
        ScriptHeapReleaseMany(batch, batched);
        batched = 0;
      }
    } else {
      if (batched != 0) ScriptHeapReleaseMany(batch, batched);
      batched = 0;
      delete element;
    }
  }
  if (batched != 0) ScriptHeapReleaseMany(batch, batched);
  elements.SetSize(0);
  elements.RemoveAll();
}

bool QVTArray::HoldsInlineValues() const { return typeid(*this) == typeid(QVTArray); }

QVTObject* QVTArray::BindValueElement(uint32_t index) {
  const uint32_t last = boundSlot_;
  boundSlot_ = kNoBoundSlot;
  QVTObject* spare = nullptr;
  if (last != index && last < elements.GetSize() && HoldsInlineValues()) {
    // Whatever the slot holds now (its elements may have moved since): a plain value that nothing
    // sees as an object is held as its value, as it would be had it never been bound. The object
    // let go of so serves for the next one.
    void* slot = elements.SlotAt(last);
    if (slot != nullptr && !QVTElementArray::IsInlineSlot(slot)) {
      if (void* value = QVTElementArray::ValueSlotOf(static_cast<const QVTObject*>(slot)))
        spare = elements.ExchangeForValue(last, value);
    }
  }
  QVTObject* element = spare != nullptr ? elements.MakeObjectWith(index, spare) : elements.GetAt(index);
  if (element != nullptr) boundSlot_ = index;
  return element;
}

bool QVTArray::CopyElements(QVTArray* source, int32_t first, int32_t count) {
  if (first < 0) return true;
  // A value's copy, and that of a plain Integer, Real or String, is its value, held in the slot
  // where this Array may hold one.
  const bool inlined = HoldsInlineValues();
  uint64_t wanted = uint64_t(elements.GetSize()) + source->elements.GetSize();
  if (wanted > elements.GetCapacity() && !elements.SetCapacity(uint32_t(wanted))) return false;
  if (count == -1) count = int32_t(source->elements.GetSize()) - first;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t at = uint32_t(first) + uint32_t(i);
    if (at >= source->elements.GetSize()) break;
    if (inlined) {
      const void* slot = source->elements.SlotAt(at);
      void* value = QVTElementArray::IsInlineSlot(slot)
                        ? QVTElementArray::CopyValue(slot)
                        : QVTElementArray::ValueSlotOf(static_cast<const QVTObject*>(slot));
      if (value != nullptr) {
        if (elements.AppendValue(value) >= 0) continue;
        QVTElementArray::ReleaseValue(value);
        return false;
      }
    }
    QVTObject* element = source->elements.GetAt(at);
    QVTObject* copy = nullptr;
    if (element != nullptr && (copy = element->Duplicate()) == nullptr) return false;
    if (!Append(elements, copy)) return false;
  }
  return true;
}

const char16_t* QVTArray::GetTypeName() const { return u"Array"; }

QVTObject* QVTArray::Duplicate() {
  auto* copy = new QVTArray;
  if (copy == nullptr) return nullptr;
  if (!copy->CopyElements(this, 0, -1)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

const char* QVTArray::Move(QVTContext* ctx, QVTObject* source) {
  QVTObject* from = ResolveReference(source);
  if (from == nullptr) return kNoSourceText;
  if (from->header.type != qvtObjectArray) return kUndefinedMoveText;
  // Copied aside first: the source may be this Array or live inside it.
  QVTArray copy;
  if (!copy.CopyElements(static_cast<QVTArray*>(from), 0, -1)) return kNoMemoryText;
  uint32_t n = copy.elements.GetSize();
  if (n == 0) {
    DeleteAllElements();
  } else {
    // Room first, so that nothing is lost when memory is short.
    if (n > elements.GetCapacity() && !elements.SetCapacity(n)) return kNoMemoryText;
    elements.SetSizeDeleting(0);
    elements.InsertArray(0, copy.elements);
    copy.elements.RemoveBetween(0, n);
    // A derived Array holds objects only.
    if (!HoldsInlineValues()) {
      for (uint32_t i = 0; i < n; ++i) elements.GetAt(i);
    }
  }
  ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTArray::UnaryOperate(QVTContext* ctx, int32_t code) { return kUndefinedUnaryText; }

const char* QVTArray::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  if (code != qvtOperatorAdd) return kUndefinedBinaryText;
  QVTObject* appended = operand;
  if (operand != nullptr && operand->header.type == qvtObjectReference) {
    if (QVTObject* target = ResolveReference(operand)) {
      appended = target->Duplicate();
      // The element's copy failed (a plug-in object's Duplicate may give none), not the Array.
      if (appended == nullptr) return kElementCopyFailedText;
      ctx->DeleteObject(operand);
    }
  }
  Append(elements, appended);
  return nullptr;
}

bool QVTArray::AppendValueOperand(QVTContext* ctx, QVTObject* operand) {
  if (!HoldsInlineValues() || header.replacement != nullptr) return false;
  QVTObject* value = operand->header.type == qvtObjectReference ? ResolveReference(operand) : operand;
  if (value == nullptr || value->header.type < qvtObjectInteger || value->header.type > qvtObjectString) return false;
  // The operand itself must be one that no-one else reaches; a Reference's target is copied, as its
  // Duplicate would copy it, whoever else reaches it.
  if (value == operand && (operand->header.referrerHead != nullptr || operand->header.replacement != nullptr ||
                           operand->header.pluginRecord != nullptr))
    return false;
  void* slot;
  if (value->header.type == qvtObjectInteger) {
    if (typeid(*value) != typeid(QVTInteger)) return false;
    slot = QVTElementArray::InlineSlot(static_cast<QVTInteger*>(value)->value);
  } else if (value->header.type == qvtObjectReal) {
    if (typeid(*value) != typeid(QVTReal) || !QVTElementArray::RealSlot(static_cast<QVTReal*>(value)->value, &slot))
      return false;
  } else {
    if (typeid(*value) != typeid(QVTString)) return false;
    const QVTWideString& text = static_cast<QVTString*>(value)->text;
    slot = QVTElementArray::TextSlot(text.GetBuffer(), text.GetLength());
    // Short of memory for the copy: Operate appends the object itself, or its duplicate.
    if (slot == nullptr) return false;
  }
  if (elements.AppendValue(slot) < 0) {
    QVTElementArray::ReleaseValue(slot);
    delete operand;
    return true;
  }
  ctx->DeleteObject(operand);
  return true;
}

const char* QVTArray::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  return kUndefinedCompareText;
}

const char* QVTArray::GetElementIndex(int32_t* index, QVTObject* key) {
  if (key == nullptr || key->header.type != qvtObjectInteger) return kIndexNotIntegerText;
  *index = static_cast<QVTInteger*>(key)->value;
  return nullptr;
}

QVTObject* QVTArray::GetElement(int32_t index) { return elements.GetAt(uint32_t(index)); }

QVTObject* QVTArray::SetElement(int32_t index, QVTObject* object) {
  // Refused: the object stays with the caller, as with every other container.
  if (!elements.SetAt(uint32_t(index), object)) return nullptr;
  return object;
}

const char* QVTArray::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_ArrayMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTArray::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

void QVTArray::LinkChildren() {
  // A value has no header to link: a Reference can only reach an element made an object.
  for (uint32_t i = 0; i < elements.GetSize(); ++i) {
    QVTObject* element = elements.ObjectAt(i);
    if (element == nullptr) continue;
    element->header.parent = this;
    element->header.indexInParent = int32_t(i);
    element->LinkChildren();
  }
}

void QVTArray::DetachAllReference(QVTContext* ctx) {
  for (uint32_t i = 0; i < elements.GetSize(); ++i) {
    QVTObject* element = elements.ObjectAt(i);
    if (element == nullptr) continue;
    // An Integer of exactly that class keeps the base class's detaching, here without the call.
    if (&typeid(*element) == &typeid(QVTInteger)) {
      if (element->header.referrerHead != nullptr) element->header.referrerHead->DetachReferrer(element);
      element->header.referrerHead = nullptr;
    } else {
      element->DetachAllReference(ctx);
    }
  }
  if (header.referrerHead != nullptr) header.referrerHead->DetachReferrer(this);
  header.referrerHead = nullptr;
}

const char* QVTArray::CommitAllReference(QVTContext* ctx) {
  for (uint32_t i = 0; i < elements.GetSize(); ++i) {
    QVTObject* element = elements.ObjectAt(i);
    if (element == nullptr) continue;
    if (const char* error = element->CommitAllReference(ctx)) return error;
  }
  return nullptr;
}

const char* QVTArray::Save(UVOFileObject* stream, QVTContext* ctx) {
  uint32_t count = elements.GetSize();
  uint8_t bytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  // A short count write would leave a stream that reads back as something else.
  if (stream->Write(bytes, 4) != 4) return kSaveFailedText;
  for (uint32_t i = 0; i < count; ++i) {
    void* slot = elements.SlotAt(i);
    // A value writes the record of its object.
    SlotElement held(slot);
    QVTObject* element = held.object;
    if (const char* error = ctx->SaveObject(stream, element)) return error;
  }
  return nullptr;
}

const char* QVTArray::Load(UVOFileObject* stream, QVTContext* ctx) {
  if (loadDepth >= kMaxArrayNesting) return kLoadFailedText;
  ENestingGuard guard(loadDepth);
  uint8_t bytes[4];
  if (stream->Read(bytes, 4) != 4) return kLoadFailedText;
  uint32_t count = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  // Every record takes at least its type byte, so a count beyond what is left cannot be good.
  uint64_t length = stream->GetLargeLength();
  uint64_t position = stream->GetLargePointer();
  if (position > length || count > length - position || count > EPtrArray::kMaxCount) return kLoadFailedText;
  DeleteAllElements();
  if (!elements.SetSize(count)) return kLoadFailedText;
  const bool inlined = HoldsInlineValues();
  for (uint32_t i = 0; i < count; ++i) {
    QVTObject* element = nullptr;
    if (const char* error = ctx->LoadObject(stream, &element)) return error;
    // A plain Integer, Real or String just made is kept as its value; the References that reach
    // elements are bound after the load, through GetElement.
    if (element != nullptr && inlined) {
      if (void* value = QVTElementArray::ValueSlotOf(element)) {
        elements.SetValueAt(i, value);
        delete element;
        continue;
      }
    }
    elements.SetAt(i, element);
  }
  return nullptr;
}

int32_t QVTArray::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  uint32_t count = elements.GetSize();
  // Counts are held below 2^31, so they print as signed decimals.
  WriteText(out, "要素数 = " + EString(int32_t(count), 0) + "\r\n");
  // Deeper Arrays show their count only.
  if (dumpDepth >= kMaxArrayNesting) return 0;
  ENestingGuard guard(dumpDepth);
  for (uint32_t i = 0; i < count; ++i) {
    void* slot = elements.SlotAt(i);
    if (slot == nullptr) continue;
    // A value dumps as its object.
    SlotElement held(slot);
    QVTObject* element = held.object;
    EString line;
    for (int32_t t = 0; t < indent; ++t) line += EString('\t');
    line += "\t[" + EString(int32_t(i), 0) + "] = " + EString(element->GetTypeName()) + " : ";
    WriteText(out, line);
    element->DumpObject(out, indent + 1, ctx);
    WriteText(out, EString(i + 1 < count ? "\r\n" : ""));
  }
  return 0;
}

void* QVTArray::GetInterface(const char16_t* name) {
  if (name == nullptr || CompareWideText(name, u"QVT_ARRAY_INTERFACE") != 0) return QVTObject::GetInterface(name);
  return TypeFace(&FaceGetLength, &FaceIsEmpty, &FaceSwap, &FaceInsert, &FaceRemove, &FaceDetach);
}
