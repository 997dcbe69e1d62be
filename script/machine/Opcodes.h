// The numbers of the script machine's instructions and of their operand bytes, shared by the machine
// that executes the code and the compiler that writes it.
#pragma once
#include <cstdint>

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

// The kind byte of ReturnInstruction: 1 returns no value; 2 ends a tail call (Return Leave), whose
// call before it is made on behalf of the caller; 3 raises the values of the call before it as an
// exception (Throw); any other returns the value on top.
constexpr uint8_t kReturnNoValue = 1;
constexpr uint8_t kReturnTailCall = 2;
constexpr uint8_t kReturnThrow = 3;

// The count of EnterScope that marks the Try form (a form byte and a handler offset follow).
constexpr int32_t kEnterScopeHandler = -1;

// The length word of a string operand that marks a constant-string index in place of the units.
constexpr uint32_t kConstantStringMark = 0x80000000u;
