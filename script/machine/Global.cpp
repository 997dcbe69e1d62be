/*
 * Holds script variables in two lists that share nothing but an index: the inherited elements and
 * names. A script reaches a variable in two steps, first turning an integer or string key into an
 * index, then storing or reading at that index. Methods work the same way, with a name resolved to
 * a number that CallMemberFunction dispatches on. The name list may be shorter than the object
 * list, because a store past the end grows only the objects; AddVariable closes that gap before it
 * appends. Save and Load must agree on the order of names, object count, objects.
 */
#include "script/machine/Global.h"

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/SpaceRecords.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kUndefinedMoveText[] = "定義されていない代入操作です。";
const char kUndefinedUnaryText[] = "定義されていない単項演算子です。";
const char kUndefinedBinaryText[] = "定義されていない演算操作です。";
const char kUndefinedCompareText[] = "定義されていない比較操作です。";
const char kIndexOutOfRangeText[] = "指標が範囲外です。";
const char kUndefinedKeyText[] = "定義されていないグローバル空間への要素参照です。";
const char kUndefinedFunctionText[] = "定義されていない関数の呼び出しです。";
const char kLoadFailedText[] = "配列オブジェクトの読み込みに失敗しました。";
const char kSaveFailedText[] = "配列オブジェクトの保存に失敗しました。";
const char kNoMemoryText[] = "配列オブジェクトを作成できませんでした。";

// GetMemberFunctionIndex hands these numbers out and CallMemberFunction switches on them, so the
// two must change together.
constexpr int32_t kMethodGetLength = 0;
constexpr int32_t kMethodGetTagName = 1;

// The loop stops at the first difference or at the end of a, so the last comparison is true only
// when both texts ended together: "GetLen" against "GetLength" stops at 0 against 'g' and gives
// false. Neither pointer may be null.
bool SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// A copy on the script heap of a stored name; null for an absent one (or when memory is short, which
// the caller tells apart by the source).
QVTWideString* CopyName(const QVTWideString* name) { return name != nullptr ? new QVTWideString(*name) : nullptr; }

void WriteText(EStreamBuffer* out, const EString& text) { out->Write(text.GetBuffer(), text.GetLength()); }

EString NarrowName(const QVTWideString& name) {
  return name.GetLength() != 0 ? EString(name.GetBuffer(), int32_t(name.GetLength())) : EString();
}

// The index is the argument at position 1, hence the required count of 2. A slot without a name
// gives an empty String instead of an error.
const char* CallGetTagName(QVTGlobal* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return error;
  int32_t index;
  if (const char* error = QVTContext::GetIntegerArgument(&index, arguments, 1, 0)) return error;
  const QVTWideString* name = self->names.GetName(uint32_t(index));
  auto* result = name != nullptr ? new QVTString(name->GetBuffer(), name->GetLength()) : new QVTString;
  if (result == nullptr) return kNoMemoryText;
  return ctx->PushObject(result);
}

}  // namespace

UVO_IMPLEMENT_CLASS(QVTGlobal, QVTArray)

QVTGlobal::~QVTGlobal() { names.RemoveAll(); }

// The index comes from the object list, and the names are then brought level with it. With 5
// objects and 3 names, the new object gets index 5, two absent names fill 3 and 4, and the new
// name lands at 5.
const char* QVTGlobal::AddVariable(const char16_t* name, QVTObject* object) {
  auto* copy = new QVTWideString(name);
  if (copy == nullptr) {
    delete object;
    return kNoMemoryText;
  }
  int32_t at = elements.Add(object);
  if (at < 0) {
    delete copy;
    delete object;
    return kNoMemoryText;
  }
  // Slots made by a store past the end have no names; they get absent ones, so that the new name
  // lands at its object's index.
  bool named = true;
  while (named && names.GetSize() < uint32_t(at)) named = names.AddString(nullptr) >= 0;
  if (!named || names.AddString(copy) < 0) {
    // The copy is deleted here only if the padding failed, since it was then never handed to
    // AddString.
    if (!named) delete copy;
    // The slot is taken out before the object is deleted, so the list never holds a dangling
    // pointer.
    elements.RemoveBetween(uint32_t(at), 1);
    delete object;
    return kNoMemoryText;
  }
  return nullptr;
}

// Both lists must be emptied together. If three old names stayed behind, the next variable would
// get index 0 while its name went to 3.
void QVTGlobal::RemoveAll() {
  DeleteAllElements();
  names.RemoveAll();
}

const char16_t* QVTGlobal::GetTypeName() const { return u"Global"; }

QVTObject* QVTGlobal::Duplicate() {
  auto* copy = new QVTGlobal;
  if (copy == nullptr) return nullptr;
  bool done = copy->CopyElements(this, 0, -1);
  for (uint32_t i = 0; done && i < names.GetSize(); ++i) {
    const QVTWideString* name = names.GetName(i);
    QVTWideString* named = CopyName(name);
    // A null copy counts as a failure only when the source slot had a name; otherwise it is added
    // as an absent name to keep later indexes aligned.
    done = (name == nullptr || named != nullptr) && copy->names.AddString(named) >= 0;
  }
  if (!done) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// This and the other refused operations return before touching the operand, which is therefore not
// deleted here.
const char* QVTGlobal::Move(QVTContext* ctx, QVTObject* source) { return kUndefinedMoveText; }
const char* QVTGlobal::UnaryOperate(QVTContext* ctx, int32_t code) { return kUndefinedUnaryText; }
const char* QVTGlobal::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) { return kUndefinedBinaryText; }
const char* QVTGlobal::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  return kUndefinedCompareText;
}

const char* QVTGlobal::GetElementIndex(int32_t* index, QVTObject* key) {
  if (key != nullptr && key->header.type == qvtObjectInteger) {
    int32_t value = static_cast<QVTInteger*>(key)->value;
    // A negative index would address a slot before the space.
    if (value < 0) return kIndexOutOfRangeText;
    *index = value;
    return nullptr;
  }
  if (key != nullptr && key->header.type == qvtObjectString) {
    const EStringBase<char16_t>& text = GetStringValueText(key);
    *index = names.FindString(text.GetLength() != 0 ? text.GetBuffer() : nullptr);
    return *index >= 0 ? nullptr : kIndexOutOfRangeText;
  }
  return kUndefinedKeyText;
}

// Growing past the end leaves names untouched, so the new slots can be reached by integer key
// only.
QVTObject* QVTGlobal::SetElement(int32_t index, QVTObject* object) {
  // Nothing stored leaves the object with the caller, as a Reference's pending store expects.
  if (index < 0 || !elements.SetAt(uint32_t(index), object)) return nullptr;
  return object;
}

const char* QVTGlobal::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  *index = -1;
  if (name == nullptr) return kUndefinedFunctionText;
  if (SameText(name, u"GetLength")) *index = kMethodGetLength;
  else if (SameText(name, u"GetTagName")) *index = kMethodGetTagName;
  return *index >= 0 ? nullptr : kUndefinedFunctionText;
}

const char* QVTGlobal::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  switch (index) {
    // The Array's numbering puts GetLength first as well.
    case kMethodGetLength: return QVTArray::CallMemberFunction(ctx, 0, arguments);
    case kMethodGetTagName: return CallGetTagName(this, ctx, arguments);
    default: return kUndefinedFunctionText;
  }
}

// Names and objects each carry their own count because the two lists can differ in length. An
// error partway leaves what was already written in the stream.
const char* QVTGlobal::Save(UVOFileObject* stream, QVTContext* ctx) {
  if (!WriteSpaceNameTable(stream, names)) return kSaveFailedText;
  uint32_t count = elements.GetSize();
  if (!WriteSpaceWord(stream, count)) return kSaveFailedText;
  for (uint32_t i = 0; i < count; ++i) {
    if (const char* error = ctx->SaveObject(stream, elements.GetAt(i))) return error;
  }
  return nullptr;
}

const char* QVTGlobal::Load(UVOFileObject* stream, QVTContext* ctx) {
  // Everything is read aside first, so that bad data leaves the space as it was.
  QVTStrTagArray loadedNames;
  if (!ReadSpaceNameTable(stream, &loadedNames)) return kLoadFailedText;
  uint32_t count;
  if (!ReadSpaceWord(stream, &count)) return kLoadFailedText;
  // Every record takes at least its type byte.
  if (count > SpaceRecordBytesLeft(stream) || count > EPtrArray::kMaxCount) return kLoadFailedText;
  QVTElementArray loaded;
  // Sized before any object is read, so that each one read has a slot waiting and the list need
  // not grow in the loop.
  if (!loaded.SetSize(count)) return kLoadFailedText;
  for (uint32_t i = 0; i < count; ++i) {
    QVTObject* element = nullptr;
    if (const char* error = ctx->LoadObject(stream, &element)) return error;
    loaded.SetAt(i, element);
  }
  // Room for the objects first; after it nothing can fail but the names' room, which changes nothing.
  if (count > elements.GetCapacity() && !elements.SetCapacity(count)) return kLoadFailedText;
  if (!names.TakeNames(&loadedNames)) return kLoadFailedText;
  if (count == 0) {
    DeleteAllElements();
  } else {
    elements.SetSizeDeleting(0);
    elements.InsertArray(0, loaded);
    // The pointers are now in elements as well; dropping them here keeps the local list from
    // deleting objects the space has taken over.
    loaded.RemoveBetween(0, count);
  }
  return nullptr;
}

int32_t QVTGlobal::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  uint32_t count = elements.GetSize();
  WriteText(out, "要素数 = " + EString(int32_t(count), 0) + "\r\n");
  EString tabs;
  for (int32_t t = 0; t < indent; ++t) tabs += EString('\t');
  for (uint32_t j = 0; j < count; ++j) {
    // Slots sit one tab deeper than indent, and an element's own dump gets indent + 1: at indent
    // 1, slot 2 starts with two tabs and "[2]".
    EString line = tabs + "\t[" + EString(int32_t(j), 0) + "]";
    if (const QVTWideString* name = names.GetName(j)) line += " \"" + NarrowName(*name) + "\"";
    line += EString(" = ");
    QVTObject* element = elements.GetAt(j);
    if (element == nullptr) {
      WriteText(out, line + "<nothing>\r\n");
      continue;
    }
    WriteText(out, line + EString(element->GetTypeName()) + " : ");
    element->DumpObject(out, indent + 1, ctx);
    WriteText(out, EString("\r\n"));
  }
  return 0;
}
