// The String literals of the code as one shared String per site: a literal whose next instruction
// only reads it (assigns it to a String, appends it to one, compares one with it, looks up a Hash's
// member by it) is lent to that instruction from the site cache instead of being made and freed at
// every visit. Whatever else a literal meets (a call, an Array, a Reference bound to it, a plug-in, a
// save, an overloaded operator) gets a String of its own as before, so that what changes it changes
// its own copy. Fast paths only: Step's single instruction and the plain path make every literal.
#include <typeinfo>

#include "script/machine/InstructionSet.h"

namespace {

// The object of exactly the class T (of that type code) an instruction's destination is, itself or
// through a Reference of exactly its class bound to it, with no result pending on either; null for
// any other.
template <class T>
T* PlainOf(QVTObject* object, int32_t type) {
  if (object->header.replacement != nullptr) return nullptr;
  if (object->header.type == qvtObjectReference) {
    if (typeid(*object) != typeid(QVTReference)) return nullptr;
    object = static_cast<QVTReference*>(object)->target;
    if (object == nullptr || object->header.replacement != nullptr) return nullptr;
  }
  return object->header.type == type && typeid(*object) == typeid(T) ? static_cast<T*>(object) : nullptr;
}
QVTString* PlainStringOf(QVTObject* object) { return PlainOf<QVTString>(object, qvtObjectString); }
QVTHash* PlainHashOf(QVTObject* object) { return PlainOf<QVTHash>(object, qvtObjectHash); }

}  // namespace

bool InstructionSet::LendLiteral(uint32_t site, const StringOperand& s, const char** error) {
  const uint32_t at = m.instructionPointer;
  const uint8_t opcode = code[at];
  uint32_t length = kOpcodeWidth;
  uint8_t op = 0;
  if (opcode != opIndirectElementReference) {
    if (size - at < kByteOperandLength) return false;
    length = kByteOperandLength;
    op = code[at + kOpcodeWidth + kByteOperandPlace];
    if (op != qvtOperatorAdd && !(opcode == opStore && op == kStorePlain) && opcode != opCompare) return false;
  }
  // The destination (the container for an element) the instruction finds under the literal it pops.
  QVTObject* destination = m.TopObject();
  if (destination == nullptr) return false;
  if (opcode == opIndirectElementReference ? PlainHashOf(destination) == nullptr : PlainStringOf(destination) == nullptr)
    return false;
  QVTString* literal;
  if (s.constant) {
    if (s.constantString == nullptr) return false;
    const QVTWideString& text = s.constantString->text;
    literal = m.SiteCaches()->Literal(site, text.GetBuffer(), text.GetBuffer() != nullptr ? text.GetLength() : 0);
  } else {
    literal = m.SiteCaches()->Literal(site, s.units, s.count);
  }
  if (literal == nullptr) return false;
  m.instructionPointer = at + length;
  // Each as its handler runs it with the literal as the popped source or key; the String's Move,
  // Operate and Compare and the Hash's GetElementIndex only read it and hand it back, which
  // DeleteObject passes by while it is lent, and a failure leaves it to the cache where the handler
  // would delete a String of its own.
  auto use = [&]() -> const char* {
    if (opcode == opStore) {
      // The destination copies the units, or appends them and leaves no result pending; it stays on top.
      return op == kStorePlain ? destination->Move(&m, literal) : destination->Operate(&m, op, literal);
    }
    m.PopObject();
    if (opcode == opIndirectElementReference) {
      int32_t index = 0;
      if (const char* failed = destination->GetElementIndex(&index, literal)) {
        const char* text = m.ComposeMemberError("間接メンバ参照：", GetStringValueText(literal), failed);
        delete destination;
        return text;
      }
      return PushElement(destination, index, nullptr, true);
    }
    if (opcode == opCompare) {
      int32_t result = 0;
      const char* failed = destination->Compare(&m, &result, op, literal);
      m.DeleteObject(destination);
      return failed != nullptr ? failed : Push(m.NewIntegerObject(result));
    }
    // Operate: a copy of the destination's String takes the units and is pushed.
    QVTObject* value = ValueOperand(destination);
    if (value == nullptr) return kCopyFailedText;
    if (const char* failed = value->Operate(&m, op, literal)) {
      delete value;
      return failed;
    }
    return PushResult(value);
  };
  const QVTObject* lent = m.lentLiteral_;
  m.lentLiteral_ = literal;
  *error = use();
  m.lentLiteral_ = lent;
  return true;
}
