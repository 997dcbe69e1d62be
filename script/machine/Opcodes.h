// The numbers of the script machine's instructions and of their operand bytes, shared by the machine
// that executes the code and the compiler that writes it.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

class QVTString;

enum QVTOpcode : uint8_t {
  opNewVariable = 0,
  opFreeObject = 1,
  opLoad = 2,
  opStore = 3,
  opEnterScope = 4,
  opLeaveScope = 5,
  opJump = 6,
  opConditionalJump = 7,
  opCallInstruction = 8,
  opReturnInstruction = 9,
  opElementReference = 10,
  opIndirectElementReference = 11,
  opOperate = 12,
  opUnaryOperate = 13,
  opCompare = 14,
};
constexpr uint32_t kOpcodeCount = 15;

// Where a variable lives: the storage byte of Load and NewVariable.
enum QVTStorage : uint8_t {
  storageImmediate = 0,  // Load only: the object is made from the operands
  storageFrame = 1,      // STACK
  storageThis = 2,       // THIS
  storageGlobal = 3,     // GLOBAL
  storageData = 4,       // STATIC
  storageAuto = 5,       // AUTO: no space; Load refuses it
};

// The key byte after a storage 1 to 5 (Load) and of ElementReference.
enum QVTKeyCode : uint8_t {
  keySpace = 1,   // no key: the space itself (Load only)
  keyIndex = 4,   // an i32 index follows
  keyString = 6,  // a string operand follows
};

// The type byte after storage 0, the same numbers as the object header's type codes.
enum QVTImmediateType : uint8_t {
  immediateNamed = 0,      // a string type name follows
  immediateReference = 1,  // an unbound Reference
  immediateArray = 2,
  immediateHash = 3,
  immediateInteger = 4,  // an i32 follows
  immediateReal = 5,     // an f64 follows
  immediateString = 6,   // a string follows
};

// Store's operator byte for plain assignment; the compound forms use the binary operator codes.
constexpr uint8_t kStorePlain = 255;

// The kind byte of CallInstruction: 2 a member of the first argument, 5 inside a member function (a
// member of "this" first), any other a plain function (3 written for GLOBAL, 0 by Throw).
enum QVTCallKind : uint8_t {
  callPlain = 0,
  callMember = 2,
  callGlobal = 3,
  callInsideMember = 5,
};

// Argument counts of CallInstruction for member calls, the object called on counted first.
inline constexpr uint32_t kObjectAlone = 1;
inline constexpr uint32_t kObjectAndOneArgument = 2;

// The kind byte of ReturnInstruction: 0 (written for a Return of a value) or any other kind not
// named here returns the value on top; 1 returns no value; 2 ends a tail call (Return Leave), whose
// call before it is made on behalf of the caller; 3 raises the values of the call before it as an
// exception (Throw).
constexpr uint8_t kReturnValue = 0;
constexpr uint8_t kReturnNoValue = 1;
constexpr uint8_t kReturnTailCall = 2;
constexpr uint8_t kReturnThrow = 3;

// The count of EnterScope that marks the Try form (a form byte and a handler offset follow).
constexpr int32_t kEnterScopeHandler = -1;

// The length word of a string operand that marks a constant-string index in place of the units.
constexpr uint32_t kConstantStringMark = 0x80000000u;

// ---- Operand layouts -------------------------------------------------------------------------------
// Every operand follows the opcode byte or the operand before it, little-endian and unaligned:
//   byte    one unsigned byte
//   word    an i32 or u32 (four bytes)
//   real    an f64 (eight bytes)
//   offset  an i32 counted from the position just after it: target = that position + offset
//   string  a u32 length n, then n UTF-16 units; n = kConstantStringMark: a u32 index of one of the
//           image's constant strings follows in place of the units
// Three operands depend on the ones before them: Load's value (by its storage and key or type byte),
// NewVariable's type name (only for a named type) and EnterScope's declarations (by its count).
enum QVTOperandKind : uint8_t {
  operandByte,
  operandWord,
  operandReal,
  operandOffset,
  operandString,
  operandLoadValue,   // Load: nothing, a word, a real or a string, told by the two bytes before it
  operandTypeName,    // NewVariable: a string when the type byte before it is qvtObjectOther (0)
  operandElementKey,  // ElementReference: a word (keyIndex) or a string (keyString)
  operandScopeBody,   // EnterScope: count declarations {byte type, type name, string name}, or for
                      // the Try form (a negative count) a byte form and, for form 0, an offset
};

// The operands of one opcode, in their order.
struct QVTOpcodeLayout {
  uint8_t count;
  QVTOperandKind operands[4];
};

inline constexpr QVTOpcodeLayout kOpcodeLayouts[kOpcodeCount] = {
    {4, {operandByte, operandByte, operandTypeName, operandString}},  // NewVariable: storage, type
    {0, {}},                                                          // FreeObject
    {3, {operandByte, operandByte, operandLoadValue}},                // Load: storage, key or type
    {1, {operandByte}},                                               // Store: operator
    {3, {operandString, operandWord, operandScopeBody}},              // EnterScope: name, count
    {0, {}},                                                          // LeaveScope
    {1, {operandOffset}},                                             // Jump
    {2, {operandByte, operandOffset}},                                // ConditionalJump: sense
    {3, {operandByte, operandWord, operandString}},                   // CallInstruction: kind, count
    {1, {operandByte}},                                               // ReturnInstruction: kind
    {2, {operandByte, operandElementKey}},                            // ElementReference: key
    {0, {}},                                                          // IndirectElementReference
    {1, {operandByte}},                                               // Operate: operator
    {1, {operandByte}},                                               // UnaryOperate: operator
    {1, {operandByte}},                                               // Compare: operator
};

// The bytes of an operand of a kind that has a width of its own; 0 for the others.
constexpr uint32_t QVTOperandWidth(QVTOperandKind kind) {
  switch (kind) {
    case operandByte: return 1;
    case operandWord:
    case operandOffset: return 4;
    case operandReal: return 8;
    default: return 0;
  }
}

// Where operand index of the opcode starts, counted from the first operand (the byte after the
// opcode), where every operand before it has a width of its own.
constexpr uint32_t QVTOperandPlace(uint8_t opcode, uint32_t index) {
  uint32_t place = 0;
  for (uint32_t i = 0; i < index; ++i) place += QVTOperandWidth(kOpcodeLayouts[opcode].operands[i]);
  return place;
}

// The length of an instruction, opcode included, whose operands all have widths of their own; 0
// for one whose length depends on its operands.
constexpr uint32_t QVTFixedLength(uint8_t opcode) {
  const QVTOpcodeLayout& layout = kOpcodeLayouts[opcode];
  uint32_t length = 1;
  for (uint32_t i = 0; i < layout.count; ++i) {
    uint32_t width = QVTOperandWidth(layout.operands[i]);
    if (width == 0) return 0;
    length += width;
  }
  return length;
}

// Places of the operands of fixed place, from the first operand, and the lengths the machine's
// handlers and fast paths step by. kOpcodeWidth is the opcode byte itself.
inline constexpr uint32_t kOpcodeWidth = 1;
inline constexpr uint32_t kWordWidth = QVTOperandWidth(operandWord);
inline constexpr uint32_t kRealWidth = QVTOperandWidth(operandReal);
inline constexpr uint32_t kUnitWidth = 2;  // one UTF-16 unit of a string operand
// A string operand: its length word, then the units or the constant index.
inline constexpr uint32_t kStringHeader = kWordWidth;
inline constexpr uint32_t kConstantStringWidth = kStringHeader + kWordWidth;

// NewVariable and Load: the storage byte, then the type byte (NewVariable, Load immediate) or the
// key byte (Load of a space), then Load's value or NewVariable's names.
inline constexpr uint32_t kStoragePlace = QVTOperandPlace(opLoad, 0);
inline constexpr uint32_t kKeyPlace = QVTOperandPlace(opLoad, 1);
inline constexpr uint32_t kLoadValuePlace = QVTOperandPlace(opLoad, 2);
inline constexpr uint32_t kNewVariableNamePlace = QVTOperandPlace(opNewVariable, 2);  // without a type name
inline constexpr uint32_t kNewVariableUnitsPlace = kNewVariableNamePlace + kStringHeader;  // inline units
static_assert(QVTOperandPlace(opNewVariable, 1) == kKeyPlace);
// The operands of a Load with a word value (an index key or an Integer immediate) and of one with a
// real (a Real immediate).
inline constexpr uint32_t kLoadWordOperands = kLoadValuePlace + kWordWidth;
inline constexpr uint32_t kLoadRealOperands = kLoadValuePlace + kRealWidth;
// Where a Load's string value's units start.
inline constexpr uint32_t kLoadUnitsPlace = kLoadValuePlace + kStringHeader;

// The one-byte operand of Store, Operate, UnaryOperate, Compare, ReturnInstruction and
// ConditionalJump (its sense), ElementReference (its key) and CallInstruction (its kind).
inline constexpr uint32_t kByteOperandPlace = 0;
inline constexpr uint32_t kByteOperandLength = QVTFixedLength(opStore);
static_assert(QVTFixedLength(opOperate) == kByteOperandLength && QVTFixedLength(opCompare) == kByteOperandLength &&
              QVTFixedLength(opUnaryOperate) == kByteOperandLength &&
              QVTFixedLength(opReturnInstruction) == kByteOperandLength);

inline constexpr uint32_t kJumpOffsetPlace = QVTOperandPlace(opJump, 0);
inline constexpr uint32_t kJumpLength = QVTFixedLength(opJump);
inline constexpr uint32_t kConditionalSensePlace = QVTOperandPlace(opConditionalJump, 0);
inline constexpr uint32_t kConditionalOffsetPlace = QVTOperandPlace(opConditionalJump, 1);
inline constexpr uint32_t kConditionalJumpLength = QVTFixedLength(opConditionalJump);

inline constexpr uint32_t kCallKindPlace = QVTOperandPlace(opCallInstruction, 0);
inline constexpr uint32_t kCallCountPlace = QVTOperandPlace(opCallInstruction, 1);
inline constexpr uint32_t kCallNamePlace = QVTOperandPlace(opCallInstruction, 2);
// A call's operands with the name as a constant index, and the place of that index.
inline constexpr uint32_t kCallConstantOperands = kCallNamePlace + kConstantStringWidth;
inline constexpr uint32_t kCallConstantIndexPlace = kCallNamePlace + kStringHeader;
inline constexpr uint32_t kCallUnitsPlace = kCallNamePlace + kStringHeader;  // an inline name's units

// EnterScope: the scope name, then the count after it (at kStringHeader + 2n for an inline name of
// n units), then the declarations or the Try form.
inline constexpr uint32_t kScopeNamePlace = QVTOperandPlace(opEnterScope, 0);
// The bytes of an EnterScope's operands besides an inline name's units and the declarations: the
// name's length and the count (all of a block's scope with the empty name and no parameters).
inline constexpr uint32_t kScopeHeadOperands = kStringHeader + kWordWidth;
// A declaration: the type byte, then (for a named type) the type name, then the name.
inline constexpr uint32_t kParameterNamePlace = QVTOperandWidth(operandByte);

// ---- The operand reader ----------------------------------------------------------------------------
// A string operand as it stands in the code: a constant's index, or the units (little-endian pairs).
struct QVTStringOperandBytes {
  bool constant = false;
  uint32_t index = 0;
  const uint8_t* units = nullptr;
  uint32_t count = 0;
};

// Reads operands at a position of the code, never past its end: each read is false when the operand
// would run past it, the position then left at the first of its words that does not fit. Every
// reader of operands goes through one.
struct QVTOperandReader {
  const uint8_t* code;
  uint32_t size;
  uint32_t at;

  // The little-endian word at a position the caller has checked: one load on a little-endian host.
  static uint32_t WordAt(const uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      return word;
    } else {
      return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }
  }
  // Whether count bytes lie at position p of the code.
  static bool Holds(uint32_t size, uint32_t p, uint32_t count) { return p <= size && size - p >= count; }
  bool Holds(uint32_t count) const { return Holds(size, at, count); }

  bool Byte(uint8_t* out) {
    if (at >= size) return false;
    *out = code[at++];
    return true;
  }
  bool U32(uint32_t* out) {
    if (!Holds(kWordWidth)) return false;
    *out = WordAt(code + at);
    at += kWordWidth;
    return true;
  }
  bool I32(int32_t* out) {
    uint32_t u;
    if (!U32(&u)) return false;
    *out = int32_t(u);
    return true;
  }
  bool F64(double* out) {
    uint32_t lo, hi;
    if (!U32(&lo) || !U32(&hi)) return false;
    uint64_t bits = uint64_t(hi) << 32 | lo;
    std::memcpy(out, &bits, sizeof bits);
    return true;
  }
  // target = position after the offset + offset, modulo 2^32 (a wild target fails where it is used).
  bool Offset(uint32_t* target) {
    uint32_t offset;
    if (!U32(&offset)) return false;
    *target = at + offset;
    return true;
  }
  bool String(QVTStringOperandBytes* out) {
    uint32_t n;
    if (!U32(&n)) return false;
    if (n == kConstantStringMark) {
      if (!U32(&out->index)) return false;
      out->constant = true;
      return true;
    }
    if (n > (size - at) / kUnitWidth) return false;
    out->constant = false;
    out->units = code + at;
    out->count = n;
    at += kUnitWidth * n;
    return true;
  }
};

// ---- Whole instructions ----------------------------------------------------------------------------
// One instruction's opcode and operands as the machine's handlers read them, for code that looks at
// instructions without running them (QVTDecodeOperands reads them; QVTContext::DecodeInstruction
// also finds the constants the string operands name).
struct QVTDecodedInstruction {
  // A string operand: a constant of the image (null when its index names none) or units in the code.
  struct Text {
    bool constant = false;
    uint32_t index = 0;  // the constant's index
    const QVTString* constantString = nullptr;
    const uint8_t* units = nullptr;  // little-endian unit pairs
    uint32_t count = 0;
  };
  static constexpr uint32_t kMaxParameters = 16;
  struct Parameter {
    uint8_t type = 0;
    Text typeName, name;
  };

  uint8_t opcode = 0;
  uint32_t at = 0;    // the position of the opcode
  uint32_t next = 0;  // the position after the operands
  // Load: storage and key (or immediate type); NewVariable: storage and type; Store, Operate,
  // UnaryOperate, Compare: the operator in first; ConditionalJump: the sense; CallInstruction: the
  // kind; ReturnInstruction: the kind; ElementReference: the key.
  uint8_t first = 0, second = 0;
  // An i32 operand (Load's immediate or index), CallInstruction's argument count, EnterScope's count.
  int32_t value = 0;
  double real = 0;
  uint32_t target = 0;  // a jump's target, EnterScope's handler
  Text text;            // the name operand (Load's key or String immediate, NewVariable's and
                        // CallInstruction's name, EnterScope's scope name, ElementReference's key)
  Text typeName;        // NewVariable's and Load's type name of a named type
  uint32_t parameterCount = 0;  // EnterScope: the declarations decoded (all of them)
  Parameter parameters[kMaxParameters];
};

// The operands of the instruction at at (its opcode byte) as the handlers read them, the constants
// of string operands by their indices alone; false when they run past the end of the code, the
// opcode is unknown or an EnterScope declares more parameters than are kept.
inline bool QVTDecodeOperands(const uint8_t* code, uint32_t size, uint32_t at, QVTDecodedInstruction* out) {
  if (at >= size) return false;
  *out = QVTDecodedInstruction();
  out->opcode = code[at];
  out->at = at;
  QVTOperandReader r{code, size, at + kOpcodeWidth};
  auto text = [&r](QVTDecodedInstruction::Text* t) {
    QVTStringOperandBytes s;
    if (!r.String(&s)) return false;
    t->constant = s.constant;
    t->index = s.index;
    t->units = s.units;
    t->count = s.count;
    return true;
  };
  if (out->opcode >= kOpcodeCount) return false;
  const QVTOpcodeLayout& layout = kOpcodeLayouts[out->opcode];
  uint8_t* bytes[2] = {&out->first, &out->second};
  uint32_t byteCount = 0;
  for (uint32_t i = 0; i < layout.count; ++i) {
    switch (layout.operands[i]) {
      case operandByte:
        if (!r.Byte(bytes[byteCount++])) return false;
        break;
      case operandWord:
        if (!r.I32(&out->value)) return false;
        break;
      case operandReal:
        if (!r.F64(&out->real)) return false;
        break;
      case operandOffset:
        if (!r.Offset(&out->target)) return false;
        break;
      case operandString:
        if (!text(&out->text)) return false;
        break;
      case operandTypeName:
        if (out->second == immediateNamed && !text(&out->typeName)) return false;
        break;
      case operandLoadValue:
        if (out->first == storageImmediate) {
          switch (out->second) {
            case immediateNamed: if (!text(&out->typeName)) return false; break;
            case immediateInteger: if (!r.I32(&out->value)) return false; break;
            case immediateReal: if (!r.F64(&out->real)) return false; break;
            case immediateString: if (!text(&out->text)) return false; break;
            default: break;
          }
        } else if (out->second == keyIndex) {
          if (!r.I32(&out->value)) return false;
        } else if (out->second == keyString) {
          if (!text(&out->text)) return false;
        }
        break;
      case operandElementKey:
        if (out->first == keyIndex && !r.I32(&out->value)) return false;
        if (out->first == keyString && !text(&out->text)) return false;
        break;
      case operandScopeBody:
        if (out->value < 0) {
          if (!r.Byte(&out->first)) return false;
          if (out->first == 0 && !r.Offset(&out->target)) return false;
          break;
        }
        if (uint32_t(out->value) > QVTDecodedInstruction::kMaxParameters) return false;
        for (int32_t p = 0; p < out->value; ++p) {
          QVTDecodedInstruction::Parameter& parameter = out->parameters[p];
          if (!r.Byte(&parameter.type)) return false;
          if (parameter.type == immediateNamed && !text(&parameter.typeName)) return false;
          if (!text(&parameter.name)) return false;
        }
        out->parameterCount = uint32_t(out->value);
        break;
    }
  }
  out->next = r.at;
  return true;
}
