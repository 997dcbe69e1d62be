// Joining a separately compiled module into an image, and writing the final indices of globals, data
// names and constant strings into the operand fields that refer to them.
#include <cstring>

#include "script/machine/ExecutionImage.h"

namespace {

// Linking runs in two phases. LinkImage copies a module's variables, code, entry addresses,
// functions and reference positions into this image, shifting code positions by the old code size
// and variable indices by the old variable counts. ResolveLinks then writes the operands that
// could not be fixed while linking: names still pending and constant string indices. Both phases
// patch the committed code in place, so the position lists must match that code. Errors come back
// as message text with null meaning success, and a failed link is not rolled back.
const char kBadVariableText[] = "不正な大域変数を発見しました。";
const char kInternalErrorText[] = "内部エラーが発生しました。";
const char kBadVariablePointerText[] = "不正な変数ポインタがあります";
const char kBadConstStringText[] = "不正な固定文字列参照があります。";
const char kVariableTwiceBefore[] = "変数 '";
const char kFunctionTwiceBefore[] = "関数 '";
const char kTwiceAfter[] = "' が異なるモジュールで二重に定義されています。";
const char kBadFunctionAddressAfter[] = " : 不正な関数アドレスが指定されています。";

// Writes the low byte first whatever the host's byte order, so 0x01020304 is stored as 04 03 02
// 01. There is no bounds check here: callers must have passed the position through OperandInCode.
void PutOperand(uint8_t* code, uint32_t position, uint32_t value) {
  uint8_t* p = code + position;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

bool SameText(const EStringBase<char16_t>& a, const EStringBase<char16_t>& b) {
  return CompareNameUnits(a, b.GetBuffer(), b.GetBuffer() != nullptr ? b.GetLength() : 0) == 0;
}

}  // namespace

// Copies each variable with Duplicate, so the module keeps its own objects. The name check also
// sees names added earlier in the same loop, so a repeat within one module is refused too.
// Variables added before an error stay in the target.
const char* QVTExecutionImage::MergeVariables(QVTGlobal* target, QVTGlobal* source) {
  uint32_t count = source->elements.GetSize();
  for (uint32_t i = 0; i < count; ++i) {
    QVTWideString* name = source->names.GetName(i);
    QVTObject* object = source->elements.GetAt(i);
    if (name == nullptr || name->GetLength() == 0 || object == nullptr) return SetLinkMessage(kBadVariableText);
    if (target->names.FindString(name->GetBuffer()) >= 0) return SetLinkMessage(kVariableTwiceBefore, *name, kTwiceAfter);
    QVTObject* copy = object->Duplicate();
    if (copy == nullptr) return SetLinkMessage(kInternalErrorText);
    if (target->AddVariable(name->GetBuffer(), copy) != nullptr) return SetLinkMessage(kInternalErrorText);
  }
  return nullptr;
}

// Moves references whose index is already known: the position grows by base and the stored index
// by add. With base 100 and add 3, a module operand at 20 holding 1 becomes an operand at 120
// holding 4. The new position is recorded so that the reference can be shifted again if this image
// is later linked into another.
const char* QVTExecutionImage::RelocateReferences(const QVTPositionList& source, QVTPositionList* target,
                                                  uint32_t base, uint32_t add) {
  for (uint32_t i = 0; i < source.GetSize(); ++i) {
    // Added in 64 bits so that a large position cannot wrap round to a small one that would pass
    // the check.
    uint64_t at = uint64_t(source.GetPosition(i)) + base;
    // The whole 32-bit operand must lie inside the code, not just its first byte.
    if (!OperandInCode(at)) return SetLinkMessage(kBadVariablePointerText);
    PutOperand(code, uint32_t(at), QVTOperandReader::WordAt(code + uint32_t(at)) + add);
    if (!target->AddPosition(uint32_t(at))) return SetLinkMessage(kInternalErrorText);
  }
  return nullptr;
}

const char* QVTExecutionImage::LinkImage(QVTExecutionImage* module) {
  CodeChange change{this};
  // Bytes emitted into this image since its last commit belong before the module's code.
  if (codeStream.GetLength() != codeSize && CommitCode() == nullptr && codeStream.GetLength() != 0)
    return SetLinkMessage(kInternalErrorText);
  // These three values must be read after the pending bytes are committed and before anything is
  // merged, because they are the offsets by which the module's positions and indices shift.
  const uint32_t base = codeSize;
  const uint32_t globals0 = globalDeclarations.elements.GetSize();
  const uint32_t data0 = dataSpace.elements.GetSize();

  if (const char* error = MergeVariables(&globalDeclarations, &module->globalDeclarations)) return error;
  if (const char* error = MergeVariables(&dataSpace, &module->dataSpace)) return error;

  if (module->codeSize != 0) {
    // The joined code must stay addressable with 32-bit positions, so the sum is formed in 64 bits
    // before the comparison.
    if (module->code == nullptr || uint64_t(base) + module->codeSize > 0xFFFFFFFFu ||
        codeStream.Write(module->code, module->codeSize) != module->codeSize)
      return SetLinkMessage(kInternalErrorText);
  }
  // The module's bytes must be part of the committed code before the steps below, which check
  // shifted addresses against the new codeSize and patch operands in place.
  if (CommitCode() == nullptr && codeStream.GetLength() != 0) return SetLinkMessage(kInternalErrorText);

  if (!moduleEntries.AppendShifted(module->moduleEntries, base) ||
      !secondAddresses.AppendShifted(module->secondAddresses, base))
    return SetLinkMessage(kInternalErrorText);

  for (uint32_t i = 0; i < module->functionTable.GetSize(); ++i) {
    const QVTFunctionEntry* entry = module->functionTable.GetAt(i);
    const char16_t* units = entry->name.GetBuffer();
    uint32_t n = units != nullptr ? entry->name.GetLength() : 0;
    QVTFunctionEntry* existing = functionTable.Find(units, n);
    if (entry->address == nullptr) {
      // Known by name only: the target learns the name, an address it has stays.
      if (existing == nullptr && !functionTable.Define(units, n, false, 0)) return SetLinkMessage(kInternalErrorText);
      continue;
    }
    // Only two definitions with an address clash. A name known here without an address goes on to
    // Define and receives the module's.
    if (existing != nullptr && existing->address != nullptr)
      return SetLinkMessage(kFunctionTwiceBefore, entry->name, kTwiceAfter);
    uint64_t address = uint64_t(*entry->address) + base;
    // An address must name a byte of the joined code. With base 100 and 50 module bytes, module
    // address 49 becomes 149 and is accepted, while 50 becomes 150 and is refused.
    if (address >= codeSize) return SetLinkMessage("", entry->name, kBadFunctionAddressAfter);
    if (!functionTable.Define(units, n, true, uint32_t(address))) return SetLinkMessage(kInternalErrorText);
  }

  if (const char* error = RelocateReferences(module->globalReferences, &globalReferences, base, globals0)) return error;
  if (const char* error = RelocateReferences(module->dataReferences, &dataReferences, base, data0)) return error;

  // Names still unresolved in the module only have their positions shifted. Their operands stay
  // untouched until ResolvePending knows an index to write.
  QVTLinkTable* pendingTables[2][2] = {{&module->pendingGlobalReferences, &pendingGlobalReferences},
                                       {&module->pendingDataReferences, &pendingDataReferences}};
  for (auto& pair : pendingTables) {
    for (uint32_t i = 0; i < pair[0]->GetSize(); ++i) {
      const QVTLinkElement* from = pair[0]->GetAt(i);
      QVTLinkElement* to = pair[1]->FindOrInsert(from->name.GetBuffer(), from->name.GetLength());
      if (to == nullptr) return SetLinkMessage(kInternalErrorText);
      if (from->positions == nullptr) continue;
      for (uint32_t k = 0; k < from->positions->GetSize(); ++k) {
        uint64_t at = uint64_t(from->positions->GetPosition(k)) + base;
        if (!OperandInCode(at)) return SetLinkMessage(kBadVariablePointerText);
        if (!to->positions->AddPosition(uint32_t(at))) return SetLinkMessage(kInternalErrorText);
      }
    }
  }

  // Constant operands are not rewritten here, because inserting a later text can move the index of
  // an earlier one. ResolveLinks writes them once the table has settled.
  for (uint32_t i = 0; i < module->constStringTable.GetSize(); ++i) {
    const QVTLinkElement* from = module->constStringTable.GetAt(i);
    if (from->positions == nullptr) continue;
    const char16_t* units = from->name.GetBuffer();
    uint32_t n = units != nullptr ? from->name.GetLength() : 0;
    bool found = false;
    // When the text is absent, the result serves as the insertion index for both containers.
    uint32_t at = constStringTable.Search(units, n, &found);
    QVTLinkElement* to = found ? constStringTable.GetAt(at) : nullptr;
    if (to == nullptr) {
      // A new text goes into the table and the constant strings at the same index.
      auto* list = new QVTPositionList;
      to = new QVTLinkElement(units, n, list);
      auto* string = new QVTString(units, n);
      if (!constStringTable.InsertAt(at, to)) {
        delete to;
        delete string;
        return SetLinkMessage(kInternalErrorText);
      }
      // The table already holds the new element at this point, so only the string is deleted on
      // failure.
      if (!constantStrings.InsertAt(at, string)) {
        delete string;
        return SetLinkMessage(kInternalErrorText);
      }
    }
    if (to->positions == nullptr) to->positions = new QVTPositionList;
    for (uint32_t k = 0; k < from->positions->GetSize(); ++k) {
      uint64_t position = uint64_t(from->positions->GetPosition(k)) + base;
      if (!OperandInCode(position)) return SetLinkMessage(kBadConstStringText);
      if (!to->positions->AddPosition(uint32_t(position))) return SetLinkMessage(kInternalErrorText);
    }
  }
  return nullptr;
}

const char* QVTExecutionImage::ResolvePending(QVTLinkTable* table, QVTGlobal* space, QVTPositionList* references) {
  // Runs from the end so that removing an element does not shift those still to be visited.
  for (uint32_t i = table->GetSize(); i-- > 0;) {
    QVTLinkElement* element = table->GetAt(i);
    int32_t index = space->names.FindString(element->name.GetBuffer() != nullptr ? element->name.GetBuffer() : u"");
    // A name without a definition yet is no error: it stays pending for a later module to supply.
    if (index < 0) continue;
    const QVTPositionList* list = element->positions;
    uint32_t n = list != nullptr ? list->GetSize() : 0;
    // Every field is checked before any is written, so a refused element is left as it was.
    for (uint32_t k = 0; k < n; ++k)
      if (!OperandInCode(list->GetPosition(k))) return SetLinkMessage(kBadVariablePointerText);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t position = list->GetPosition(k);
      // Once resolved, the position joins the ordinary references, whose operands
      // RelocateReferences shifts by an added count in a later link.
      if (!references->AddPosition(position)) return SetLinkMessage(kInternalErrorText);
      PutOperand(code, position, uint32_t(index));
    }
    table->RemoveAtDeleting(i);
  }
  return nullptr;
}

// Call this after linking. Null does not mean that every name was found, since names without a
// definition remain pending. Constant string positions are kept, so each call writes their
// operands anew from the current indices.
const char* QVTExecutionImage::ResolveLinks() {
  CodeChange change{this};
  if (const char* error = ResolvePending(&pendingGlobalReferences, &globalDeclarations, &globalReferences))
    return error;
  if (const char* error = ResolvePending(&pendingDataReferences, &dataSpace, &dataReferences)) return error;

  for (uint32_t k = 0; k < constStringTable.GetSize(); ++k) {
    const QVTLinkElement* element = constStringTable.GetAt(k);
    uint32_t index = k;
    const QVTString* same = constantStrings.GetAt(k);
    // The two containers normally agree at the same index. The linear search covers the case where
    // they have fallen out of step.
    if (same == nullptr || !SameText(same->text, element->name)) {
      for (uint32_t j = 0; j < constantStrings.GetSize(); ++j) {
        const QVTString* candidate = constantStrings.GetAt(j);
        if (candidate != nullptr && SameText(candidate->text, element->name)) {
          index = j;
          break;
        }
      }
    }
    const QVTPositionList* list = element->positions;
    uint32_t n = list != nullptr ? list->GetSize() : 0;
    // All positions of this text are checked before its first write. Texts handled earlier in the
    // loop keep their new operands if this one is refused.
    for (uint32_t i = 0; i < n; ++i)
      if (!OperandInCode(list->GetPosition(i))) return SetLinkMessage(kBadConstStringText);
    for (uint32_t i = 0; i < n; ++i) PutOperand(code, list->GetPosition(i), index);
  }
  return nullptr;
}
