#include "script/machine/Stack.h"

#include <cstring>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/SpaceRecords.h"
#include "script/machine/ValueTypes.h"

extern const char kStackOverflowText[] = "スタックオーバーフローです。";

namespace {

const char kUndefinedMoveText[] = "定義されていない代入操作です。";
const char kUndefinedUnaryText[] = "定義されていない単項演算子です。";
const char kUndefinedBinaryText[] = "定義されていない演算操作です。";
const char kUndefinedCompareText[] = "定義されていない比較操作です。";
const char kUndefinedFunctionText[] = "定義されていない関数の呼び出しです。";
const char kNoNameSpaceForVariableText[] = "スタック上に名前空間が存在しません。";
const char kNoNameSpaceToLeaveText[] = "解放する名前空間が存在しません。";
const char kNoNameSpaceText[] = "名前空間が存在しません。";
const char kEmptyNameSpaceEntryText[] = "スタックに名前空間が存在しません。";
const char kVariableNotFoundText[] = "スタック上に変数が見つかりませんでした。";
const char kBadKeyText[] = "スタックに対する不正な型の指標が指定されました。";
const char kIndexOutOfRangeText[] = "スタックの指標が範囲外です。";
const char kPushFailedText[] = "スタックにオブジェクトを積めませんでした。";
const char kNameSpaceFailedText[] = "名前空間を作成できませんでした。";
const char kLoadFailedText[] = "配列オブジェクトの読み込みに失敗しました。";
const char kSaveFailedText[] = "配列オブジェクトの保存に失敗しました。";

// The smallest stored name space: flags, name length, base, end, handler address and name count.
constexpr uint64_t kMinNameSpaceBytes = 24;

void WriteText(EStreamBuffer* out, const EString& text) { out->Write(text.GetBuffer(), text.GetLength()); }

EString NarrowText(const EStringBase<char16_t>& text) {
  return text.GetLength() != 0 ? EString(text.GetBuffer(), int32_t(text.GetLength())) : EString();
}

// Cuts the References into the objects at cut and above, top down, then deletes them top down.
void DropAbove(QVTElementArray& elements, uint32_t cut, QVTContext* ctx) {
  for (uint32_t i = elements.GetSize(); i > cut; --i) {
    if (QVTObject* element = elements.GetAt(i - 1)) element->DetachAllReference(ctx);
  }
  if (cut < elements.GetSize()) elements.SetSizeDeleting(cut);
}

// A base or end as an element count; a negative one counts as 0.
uint32_t CountOf(int32_t value) { return value > 0 ? uint32_t(value) : 0; }

bool WriteNameSpace(UVOFileObject* stream, const QVTNameSpace* space) {
  // An entry without a record goes out as an empty one.
  if (space == nullptr) {
    for (int32_t i = 0; i < 6; ++i)
      if (!WriteSpaceWord(stream, 0)) return false;
    return true;
  }
  const QVTWideString& name = space->scopeName;
  uint32_t units = name.GetBuffer() != nullptr ? name.GetLength() : 0;
  return WriteSpaceWord(stream, space->flags) && WriteSpaceWord(stream, units) &&
         (units == 0 || WriteSpaceUnits(stream, name.GetBuffer(), units)) &&
         WriteSpaceWord(stream, uint32_t(space->base)) && WriteSpaceWord(stream, uint32_t(space->endOfVariables)) &&
         WriteSpaceWord(stream, uint32_t(space->handlerAddress)) && WriteSpaceNameTable(stream, *space);
}

// Reads one stored name space into space; false when it is cut off or cannot be held.
bool ReadNameSpace(UVOFileObject* stream, QVTNameSpace* space) {
  uint32_t flags, units, base, end, handler;
  if (!ReadSpaceWord(stream, &flags) || !ReadSpaceWord(stream, &units)) return false;
  if (!ReadSpaceUnits(stream, units, &space->scopeName)) return false;
  if (!ReadSpaceWord(stream, &base) || !ReadSpaceWord(stream, &end) || !ReadSpaceWord(stream, &handler)) return false;
  space->flags = flags;
  space->base = int32_t(base);
  space->endOfVariables = int32_t(end);
  space->handlerAddress = int32_t(handler);
  return ReadSpaceNameTable(stream, space);
}

}  // namespace

UVO_IMPLEMENT_CLASS(QVTStack, QVTArray)

const char* QVTStack::Push(QVTObject* object) {
  if (elements.GetSize() < kMaxElements && elements.Append(object) >= 0) return nullptr;
  delete object;
  return elements.GetSize() >= kMaxElements ? kStackOverflowText : kPushFailedText;
}

QVTStack::~QVTStack() {
  // The records go before the objects, as the members would; the spares with them.
  nameSpaces.DeleteAll();
  while (spareSpaceCount_ != 0) delete spareSpaces_[--spareSpaceCount_];
  while (spareNameCount_ != 0) delete spareNames_[--spareNameCount_];
}

namespace {

// Sets text to the terminated units (null: empty) in its own buffer; false when room cannot be had.
bool AssignText(QVTWideString* text, const char16_t* units) {
  uint32_t n = 0;
  if (units != nullptr)
    while (units[n] != 0) ++n;
  if (n == 0) {
    text->SetLength(0);
    return true;
  }
  char16_t* buffer = text->ReserveBuffer(n);
  if (buffer == nullptr) return false;
  if (n != 0) std::memcpy(buffer, units, size_t(n) * 2);
  text->SetLength(int32_t(n));
  return true;
}

}  // namespace

namespace {

// Whether the name's text is the terminated units (null: empty). A loaded name may hold a zero unit:
// the units end there, so it differs.
bool SameText(const QVTWideString* name, const char16_t* units) {
  const char16_t* text = name->GetBuffer();
  uint32_t n = text != nullptr ? name->GetLength() : 0;
  if (units == nullptr) return n == 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (units[i] == 0 || units[i] != text[i]) return false;
  }
  return units[n] == 0;
}


}  // namespace

QVTNameSpace* QVTStack::TakeSpareSpace(const char16_t* scopeName, uint32_t site, uint64_t code) {
  if (spareSpaceCount_ != 0) {
    // The record last opened from the same place most likely gets the same names again; failing
    // that, the latest closed one.
    uint32_t pick = spareSpaceCount_ - 1;
    bool found = site == QVTNameSpace::kNoSite;
    for (uint32_t k = 0; !found && k < kSpareLookup && k < spareSpaceCount_; ++k) {
      if (spareSpaces_[spareSpaceCount_ - 1 - k]->openedAt == site) {
        pick = spareSpaceCount_ - 1 - k;
        found = true;
      }
    }
    QVTNameSpace* space = spareSpaces_[pick];
    // While few records are closed, a place without one of its own gets a new record rather than
    // one that keeps another place's names: two scopes opened by turns then keep a record each.
    if (!found && spareSpaceCount_ < kSpareLookup && space->keptNames.GetSize() != 0) space = nullptr;
    // A record opened from the same operand bytes already holds the name.
    bool sameName = found && code != 0 && space->openedCode == code;
    if (space != nullptr &&
        (sameName || SameText(&space->scopeName, scopeName) || AssignText(&space->scopeName, scopeName))) {
      TakeSpare(pick);
      space->openedAt = site;
      space->openedCode = code;
      return space;
    }
  }
  auto* space = new QVTNameSpace(scopeName);
  if (space != nullptr) {
    space->openedAt = site;
    space->openedCode = code;
  }
  return space;
}

bool QVTStack::GrowSpares() {
  if (spareRoom_ >= kSpareSpaces) return false;
  uint32_t room = spareRoom_ * 2 < kSpareSpaces ? spareRoom_ * 2 : kSpareSpaces;
  QVTPtrArray grown;
  if (!grown.SetSize(room)) return false;
  void** data = grown.GetData();
  for (uint32_t i = 0; i < spareSpaceCount_; ++i) data[i] = spareSpaces_[i];
  grownSpares_.SwapContents(grown);
  spareSpaces_ = reinterpret_cast<QVTNameSpace**>(grownSpares_.GetData());
  spareRoom_ = room;
  return true;
}

QVTWideString* QVTStack::CopyName(const char16_t* name) {
  if (spareNameCount_ != 0 && name != nullptr && name[0] != 0) {
    QVTWideString* copy = spareNames_[spareNameCount_ - 1];
    if (AssignText(copy, name)) {
      --spareNameCount_;
      return copy;
    }
  }
  return new QVTWideString(name);
}

void QVTStack::DropKeptNames(QVTNameSpace* space, uint32_t from) {
  QVTOwningPtrArray& kept = space->keptNames;
  uint32_t n = kept.GetSize();
  if (from >= n) return;
  // Below the traced count every kept name was taken again or absent: nothing to give away.
  if (space->tracedNames >= n) {
    kept.KeepFirst(from);
    return;
  }
  for (uint32_t i = n; i > from; --i) {
    auto* name = static_cast<QVTWideString*>(kept.GetAt(i - 1));
    if (name == nullptr) continue;
    if (spareNameCount_ < kSpareNames)
      spareNames_[spareNameCount_++] = name;
    else
      delete name;
  }
  kept.KeepFirst(from);
}

namespace {

// Records the sorted index's entry of the name just added at position when the opening is traced so
// far; a slot that cannot be recorded ends the tracing of this opening.
void TraceName(QVTNameSpace* space, uint32_t position, uint32_t slot) {
  void* entry = reinterpret_cast<void*>(uintptr_t(slot));
  QVTPtrArray& slots = space->keptSlots;
  if (position < slots.GetSize() && slots.GetAt(position) == entry) {
    space->tracedNames = position + 1;
    return;
  }
  if (slots.SetAtGrow(position, entry)) space->tracedNames = position + 1;
}

}  // namespace

bool QVTStack::AddAbsentName(QVTNameSpace* space) {
  uint32_t position = space->GetSize();
  bool traced = space->tracedNames == position;
  if (traced && position < space->keptNames.GetSize() && space->keptNames.GetAt(position) != nullptr)
    DropKeptNames(space, position);
  if (space->AddString(nullptr) < 0) return false;
  if (traced) TraceName(space, position, 0);
  return true;
}

const char* QVTStack::EnterNameSpace(const char16_t* scopeName) {
  return EnterNameSpaceAt(QVTNameSpace::kNoSite, scopeName);
}

const char* QVTStack::EnterNameSpaceAt(uint32_t site, const char16_t* scopeName, uint64_t code) {
  if (IsFull()) return kStackOverflowText;
  if (ReopenNameSpaceAt(site, code)) return nullptr;
  QVTNameSpace* space = TakeSpareSpace(scopeName, site, code);
  if (space == nullptr) return kNameSpaceFailedText;
  space->mayHoldThis = false;
  space->base = int32_t(elements.GetSize());
  if (nameSpaces.Add(space) < 0) {
    delete space;
    return kNameSpaceFailedText;
  }
  return nullptr;
}

namespace {

// SameText, inline for the short names of variables.
inline bool SameShortText(const QVTWideString* name, const char16_t* units) {
  const char16_t* text = name->GetBuffer();
  if (text == nullptr || units == nullptr) return SameText(name, units);
  uint32_t n = name->GetLength();
  for (uint32_t i = 0; i < n; ++i) {
    if (units[i] != text[i] || units[i] == 0) return false;
  }
  return units[n] == 0;
}

}  // namespace

const char* QVTStack::AddVariable(const char16_t* name, QVTObject* object) {
  QVTNameSpace* space = nameSpaces.Innermost();
  if (space == nullptr) {
    delete object;
    return kNoNameSpaceForVariableText;
  }
  // The commonest case: the variable comes right after the scope's last one, every name so far was
  // that of the record's last opening and so is this one. The general way below then takes the
  // kept name and its sorted entry again; so does this, without its searches and copies.
  {
    uint32_t position = space->GetSize();
    if (space->tracedNames == position && int64_t(position) + space->base == int64_t(elements.GetSize()) &&
        position < space->keptNames.GetSize() && position < space->keptSlots.GetSize() &&
        elements.GetSize() < elements.GetCapacity()) {
      auto* kept = static_cast<QVTWideString*>(space->keptNames.GetAt(position));
      if (kept != nullptr && SameShortText(kept, name)) {
        void* entry = space->keptSlots.GetAt(position);
        uint32_t slot = uint32_t(uintptr_t(entry));
        space->keptNames.ForgetAt(position);
        elements.Append(object);
        if (space->AddStringAt(kept, slot) < 0) {
          // As the general way fails: the object goes again and the rest of the kept names with it.
          uint32_t top = elements.GetSize() - 1;
          delete elements.GetAt(top);
          elements.RemoveBetween(top);
          DropKeptNames(space, position);
          return kPushFailedText;
        }
        // The slot is the one recorded at this position: the tracing goes on.
        space->tracedNames = position + 1;
        space->endOfVariables = int32_t(elements.GetSize());
        if (IsThisName(kept)) space->mayHoldThis = true;
        return nullptr;
      }
    }
  }
  // The objects pushed since the last variable (arguments, return addresses) get no name.
  while (int64_t(space->GetSize()) + space->base < int64_t(elements.GetSize())) {
    if (!AddAbsentName(space)) {
      delete object;
      return kPushFailedText;
    }
  }
  // Where every name so far was that of the record's last opening, an equal name is taken again
  // with its sorted entry; the first difference drops the rest of the kept names.
  uint32_t position = space->GetSize();
  bool traced = space->tracedNames == position;
  QVTWideString* copy = nullptr;
  uint32_t slot = 0;
  if (traced && position < space->keptNames.GetSize()) {
    auto* kept = static_cast<QVTWideString*>(space->keptNames.GetAt(position));
    if (kept != nullptr && SameText(kept, name)) {
      copy = kept;
      space->keptNames.ForgetAt(position);
      slot = uint32_t(uintptr_t(space->keptSlots.GetAt(position)));
    } else {
      DropKeptNames(space, position);
    }
  }
  if (copy == nullptr) {
    copy = CopyName(name);
    if (copy == nullptr) {
      delete object;
      return kPushFailedText;
    }
    if (traced) slot = space->SortedSlotFor(copy);
  }
  if (const char* error = Push(object)) {
    delete copy;
    DropKeptNames(space, position);
    return error;
  }
  if ((traced ? space->AddStringAt(copy, slot) : space->AddString(copy)) < 0) {
    // Without its name the object would shift every later name: it goes again.
    uint32_t top = elements.GetSize() - 1;
    delete elements.GetAt(top);
    elements.RemoveBetween(top);
    DropKeptNames(space, position);
    return kPushFailedText;
  }
  if (traced) TraceName(space, position, slot);
  space->endOfVariables = int32_t(elements.GetSize());
  if (IsThisName(copy)) space->mayHoldThis = true;
  return nullptr;
}

const char* QVTStack::LeaveNameSpace(QVTWideString* scopeName, QVTContext* ctx) {
  QVTNameSpace* space = nameSpaces.Innermost();
  if (space == nullptr) return kNoNameSpaceToLeaveText;
  if (CloseEmptyNameSpace(scopeName)) return nullptr;
  // The record is out of the list and the stack's own from here.
  nameSpaces.KeepFirst(nameSpaces.GetSize() - 1);
  if (elements.GetSize() > CountOf(space->base)) DropAbove(elements, CountOf(space->base), ctx);
  if (scopeName != nullptr) *scopeName = space->scopeName;
  // The record is kept for the next scope, its names emptied: kept with it when the stack added
  // and traced every one of them, else given to the spare names.
  if (HasSpareRoom()) {
    if (space->keptNames.GetSize() != 0) DropKeptNames(space, 0);
    uint32_t n = space->GetSize();
    QVTPtrArray& slots = space->keptSlots;
    if (space->tracedNames == n && slots.GetSize() >= n) {
      if (slots.GetSize() > n) slots.RemoveBetween(n, slots.GetSize() - n);
      space->keptEntries = space->HandNamesTo(&space->keptNames);
    } else {
      if (slots.GetSize() != 0) slots.RemoveBetween(0, slots.GetSize());
      space->RecycleNames(spareNames_, &spareNameCount_, kSpareNames);
      space->keptEntries = 0;
    }
    space->tracedNames = 0;
    spareSpaces_[spareSpaceCount_++] = space;
  } else {
    delete space;
  }
  return nullptr;
}

const char* QVTStack::CutToVariables(QVTContext* ctx) {
  const QVTNameSpace* space = nameSpaces.Innermost();
  if (space == nullptr) return kNoNameSpaceText;
  DropAbove(elements, CountOf(space->endOfVariables != 0 ? space->endOfVariables : space->base), ctx);
  return nullptr;
}

void QVTStack::Clear() {
  DeleteAllElements();
  nameSpaces.DeleteAll();
}

const char16_t* QVTStack::GetTypeName() const { return u"Stack"; }

const char* QVTStack::Move(QVTContext* ctx, QVTObject* source) { return kUndefinedMoveText; }
const char* QVTStack::UnaryOperate(QVTContext* ctx, int32_t code) { return kUndefinedUnaryText; }
const char* QVTStack::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) { return kUndefinedBinaryText; }
const char* QVTStack::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  return kUndefinedCompareText;
}

const char* QVTStack::GetElementIndex(int32_t* index, QVTObject* key) {
  if (key != nullptr && key->header.type == qvtObjectInteger) {
    uint32_t firstScope;
    int32_t frameBase;
    FindFrame(&firstScope, &frameBase);
    int32_t value = static_cast<QVTInteger*>(key)->value;
    // Below the frame lie the callers' objects; at or past the top, an element would grow the stack.
    int64_t at = int64_t(frameBase) + value;
    if (value < 0 || at >= int64_t(elements.GetSize())) return kIndexOutOfRangeText;
    *index = int32_t(at);
    return nullptr;
  }
  if (key != nullptr && key->header.type == qvtObjectString) {
    const EStringBase<char16_t>& text = GetStringValueText(key);
    const char16_t* units = text.GetLength() != 0 ? text.GetBuffer() : nullptr;
    // Innermost first, outward through the current function's scopes: the walk ends below a scope
    // whose outer neighbour carries the call boundary.
    for (uint32_t i = nameSpaces.GetSize(); i > 0; --i) {
      const QVTNameSpace* space = nameSpaces.GetAt(i - 1);
      if (space == nullptr) return kEmptyNameSpaceEntryText;
      int32_t position = space->FindString(units);
      if (position >= 0) {
        *index = position + space->base;
        return nullptr;
      }
      const QVTNameSpace* outer = i > 1 ? nameSpaces.GetAt(i - 2) : nullptr;
      if (outer != nullptr && (outer->flags & QVTNameSpace::kCallBoundary) != 0) break;
    }
    return kVariableNotFoundText;
  }
  return kBadKeyText;
}

const char* QVTStack::FindVariable(int32_t* index, const char16_t* units, uint32_t n) const {
  // The walk of GetElementIndex, each scope searched as FindString searches.
  for (uint32_t i = nameSpaces.GetSize(); i > 0; --i) {
    const QVTNameSpace* space = nameSpaces.GetAt(i - 1);
    if (space == nullptr) return kEmptyNameSpaceEntryText;
    int32_t position = space->FindUnits(units, n);
    if (position >= 0) {
      *index = position + space->base;
      return nullptr;
    }
    const QVTNameSpace* outer = i > 1 ? nameSpaces.GetAt(i - 2) : nullptr;
    if (outer != nullptr && (outer->flags & QVTNameSpace::kCallBoundary) != 0) break;
  }
  return kVariableNotFoundText;
}

namespace {

// Whether the name is exactly the n units (which hold no zero unit).
inline bool NameIs(const QVTWideString* name, const char16_t* units, uint32_t n) {
  if (name == nullptr || name->GetLength() != n) return false;
  const char16_t* text = name->GetBuffer();
  if (text == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (text[i] != units[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

// Whether a scope of a few names has none equal to the n units: each is looked at in place, most
// told apart by their length, where the sorted search would cost a call and its compares. False
// (it may have one) for larger scopes.
inline bool SmallScopeLacks(const QVTNameSpace* space, const char16_t* units, uint32_t n) {
  uint32_t count = space->GetSize();
  if (count > 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (NameIs(space->GetName(i), units, n)) return false;
  }
  return true;
}

}  // namespace

const char* QVTStack::FindVariableAt(uint32_t site, int32_t* index, const char16_t* units, uint32_t n) {
  VariableSite& cached = variableSites_[site % kVariableSites];
  uint32_t count = nameSpaces.GetSize();
  if (cached.site == site && cached.depth < count) {
    uint32_t at = count - 1 - cached.depth;
    const QVTNameSpace* space = nameSpaces.GetAt(at);
    bool valid = space != nullptr && cached.sortedSlot < space->GetSortedCount() &&
                 space->GetSortedPosition(cached.sortedSlot) == cached.position &&
                 NameIs(space->GetName(cached.position), units, n);
    // Alone of its text in the scope, so the scope's search gives this slot.
    if (valid && cached.sortedSlot > 0)
      valid = !NameIs(space->GetName(space->GetSortedPosition(cached.sortedSlot - 1)), units, n);
    if (valid && cached.sortedSlot + 1 < space->GetSortedCount())
      valid = !NameIs(space->GetName(space->GetSortedPosition(cached.sortedSlot + 1)), units, n);
    // The walk reaches the scope (no boundary between) and no scope inside it has the name.
    for (uint32_t i = at + 1; valid && i < count; ++i) {
      const QVTNameSpace* inner = nameSpaces.GetAt(i);
      const QVTNameSpace* outer = nameSpaces.GetAt(i - 1);
      valid = inner != nullptr && (outer->flags & QVTNameSpace::kCallBoundary) == 0 &&
              (inner->GetSortedCount() == 0 || SmallScopeLacks(inner, units, n) || inner->FindUnits(units, n) < 0);
    }
    if (valid) {
      *index = int32_t(cached.position) + space->base;
      return nullptr;
    }
  }
  // The walk of GetElementIndex, remembering where the name was found.
  for (uint32_t i = count; i > 0; --i) {
    const QVTNameSpace* space = nameSpaces.GetAt(i - 1);
    if (space == nullptr) return kEmptyNameSpaceEntryText;
    uint32_t sortedSlot = 0;
    int32_t position = SmallScopeLacks(space, units, n) ? -1 : space->FindUnits(units, n, &sortedSlot);
    if (position >= 0) {
      *index = position + space->base;
      cached.site = site;
      cached.depth = count - i;
      cached.position = uint32_t(position);
      cached.sortedSlot = sortedSlot;
      return nullptr;
    }
    const QVTNameSpace* outer = i > 1 ? nameSpaces.GetAt(i - 2) : nullptr;
    if (outer != nullptr && (outer->flags & QVTNameSpace::kCallBoundary) != 0) break;
  }
  return kVariableNotFoundText;
}

QVTObject* QVTStack::SetElement(int32_t index, QVTObject* object) {
  if (uint32_t(index) >= elements.GetSize()) return nullptr;
  return QVTArray::SetElement(index, object);
}

const char* QVTStack::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  *index = -1;
  return kUndefinedFunctionText;
}

const char* QVTStack::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  return kUndefinedFunctionText;
}

const char* QVTStack::Save(UVOFileObject* stream, QVTContext* ctx) {
  uint32_t count = elements.GetSize();
  if (!WriteSpaceWord(stream, count)) return kSaveFailedText;
  for (uint32_t i = 0; i < count; ++i) {
    if (const char* error = ctx->SaveObject(stream, elements.GetAt(i))) return error;
  }
  if (!WriteSpaceWord(stream, nameSpaces.GetSize())) return kSaveFailedText;
  for (uint32_t i = 0; i < nameSpaces.GetSize(); ++i) {
    if (!WriteNameSpace(stream, nameSpaces.GetAt(i))) return kSaveFailedText;
  }
  return nullptr;
}

const char* QVTStack::Load(UVOFileObject* stream, QVTContext* ctx) {
  // Everything is read aside first, so that bad data leaves the stack as it was.
  uint32_t count;
  if (!ReadSpaceWord(stream, &count)) return kLoadFailedText;
  // Every record takes at least its type byte.
  if (count > SpaceRecordBytesLeft(stream) || count > EPtrArray::kMaxCount) return kLoadFailedText;
  QVTElementArray loaded;
  if (!loaded.SetSize(count)) return kLoadFailedText;
  for (uint32_t i = 0; i < count; ++i) {
    QVTObject* element = nullptr;
    if (const char* error = ctx->LoadObject(stream, &element)) return error;
    loaded.SetAt(i, element);
  }
  uint32_t spaceCount;
  if (!ReadSpaceWord(stream, &spaceCount)) return kLoadFailedText;
  if (uint64_t(spaceCount) * kMinNameSpaceBytes > SpaceRecordBytesLeft(stream)) return kLoadFailedText;
  QVTNameSpaceArray spaces;
  int64_t previousBase = 0;
  for (uint32_t i = 0; i < spaceCount; ++i) {
    auto* space = new QVTNameSpace;
    if (space == nullptr) return kLoadFailedText;
    if (spaces.Add(space) < 0) {
      delete space;
      return kLoadFailedText;
    }
    if (!ReadNameSpace(stream, space)) return kLoadFailedText;
    // Scopes nest: each begins inside the objects and no lower than the one around it, and its
    // variables end within the objects.
    int64_t base = space->base;
    int64_t end = space->endOfVariables;
    if (base < previousBase || base > int64_t(count)) return kLoadFailedText;
    if (end != 0 && (end < base || end > int64_t(count))) return kLoadFailedText;
    previousBase = base;
  }
  // Room first; after it nothing can fail.
  if (count > elements.GetCapacity() && !elements.SetCapacity(count)) return kLoadFailedText;
  if (spaceCount > nameSpaces.GetCapacity() && !nameSpaces.SetCapacity(spaceCount)) return kLoadFailedText;
  nameSpaces.RemoveAt(0, nameSpaces.GetSize());
  nameSpaces.InsertArray(0, spaces);
  spaces.RemoveBetween(0, spaceCount);
  elements.SetSizeDeleting(0);
  elements.InsertArray(0, loaded);
  loaded.RemoveBetween(0, count);
  return nullptr;
}

int32_t QVTStack::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  uint32_t count = elements.GetSize();
  WriteText(out, "要素数 = " + EString(int32_t(count), 0) + "\r\n");
  EString tabs;
  for (int32_t t = 0; t < indent; ++t) tabs += EString('\t');
  uint32_t announced = 0;
  const QVTNameSpace* current = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    // Each scope is announced before its first object; one that begins at the top never is.
    while (announced < nameSpaces.GetSize()) {
      const QVTNameSpace* space = nameSpaces.GetAt(announced);
      if (space != nullptr && int64_t(space->base) > int64_t(i)) break;
      ++announced;
      if (space == nullptr) continue;
      WriteText(out, "名前空間 : " + NarrowText(space->scopeName) + "\r\n");
      current = space;
    }
    EString line = tabs + "\t[" + EString(int32_t(i), 0) + "]";
    if (current != nullptr) {
      const QVTWideString* name = current->GetName(uint32_t(int64_t(i) - current->base));
      if (name != nullptr) line += " \"" + NarrowText(*name) + "\"";
    }
    line += EString(" = ");
    QVTObject* element = elements.GetAt(i);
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

const char* QVTStack::DropKeptVariable(QVTNameSpace* space, uint32_t position) {
  uint32_t top = elements.GetSize() - 1;
  delete elements.GetAt(top);
  elements.RemoveBetween(top);
  DropKeptNames(space, position);
  return kPushFailedText;
}
