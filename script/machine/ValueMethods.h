// The methods of Integer, Real and String whose only effects are the value they give and, for some,
// a new value of the Integer or String they are called on: each is written once, as a computation
// on plain values, and run both by the class's handler (its arguments read from the machine's
// argument list) and by the translation tier (from its registers), so that both give the same
// result from the same arguments. A method that changes an argument, a file or any state outside
// it is none of these and keeps its own handler.
#pragma once
#include <cstdint>
#include <memory>

#include "script/machine/WideString.h"

class QVTObject;
class QVTContext;
class QVTElementArray;

// The kinds of values these methods read and give. A character is an argument read as an Integer
// (its low 16 bits the unit), never one converted from a Real; the class's handler of the method
// that takes one reads it itself, as it also takes a String's first unit there.
enum QVTValueKind : uint8_t { qvtValueInteger, qvtValueReal, qvtValueText, qvtValueCharacter };

// A value: an Integer, a Real, or a text (units may be null when length is 0). A method reads
// only the fields of its kinds, so that an argument is made with those alone (Zero: all of them).
struct QVTValueOperand {
  int32_t integer;
  double real;
  const char16_t* units;
  uint32_t length;
  // A receiver's text as its holder's own units, which a method that changes it may rewrite in place.
  char16_t* writable;
  static constexpr QVTValueOperand Zero() { return {0, 0, nullptr, 0, nullptr}; }
};

// A result; a text the method makes itself is kept in own (units pointing there), or in made when
// it may be longer, a part of the receiver's text is pointed to where it lies. failed: the room
// for a made text could not be had (the call fails as when its result's object cannot be made).
struct QVTValueResult : QVTValueOperand {
  QVTValueResult() : QVTValueOperand(Zero()) {}
  static constexpr uint32_t kOwnUnits = 258;
  char16_t own[kOwnUnits];
  std::unique_ptr<QVTWideString> made;
  bool failed = false;
};

struct QVTValueMethod {
  static constexpr uint32_t kMaxArguments = 3;
  uint8_t receiver;  // the kind of the value the method is called on
  uint8_t result;
  // The arguments after the receiver it takes (fewer or more: the argument count's error), each of
  // its kind, the ones left out taking their defaults (an Integer's or a Real's).
  uint8_t fewest, most;
  uint8_t arguments[kMaxArguments];
  int32_t integerDefaults[kMaxArguments];
  double realDefaults[kMaxArguments];
  // The computation, from the receiver and the arguments (given of them by the call, the others
  // their defaults already).
  void (*compute)(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t given,
                  QVTValueResult* result);
  // The error text when the result's object cannot be made.
  const char* noResultText;
  // What the call does to the value it is called on: nothing; it takes the Integer result (which
  // is given too); it takes the text of the result (units and length: a part of its own text, or
  // its own units rewritten), the call giving the result's Integer.
  enum Change : uint8_t { changeNone, changeToResult, changeToTextResult };
  uint8_t change = changeNone;
};

// The method of the type (qvtObjectInteger, qvtObjectReal, qvtObjectString) at its handler index,
// when it is one of these; null for any other.
const QVTValueMethod* FindValueMethod(int32_t type, int32_t index);

// The arguments left out given their defaults, then the computation.
void RunValueMethod(const QVTValueMethod& method, const QVTValueOperand& self, QVTValueOperand* arguments,
                    uint32_t given, QVTValueResult* result);

// The class's handler of such a method: the argument count checked, the arguments read as the
// machine reads them, the result pushed as a new object.
const char* CallValueMethod(const QVTValueMethod& method, QVTObject* self, QVTContext* ctx, QVTElementArray* arguments);
template <const QVTValueMethod& Method>
const char* ValueMethodHandler(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  return CallValueMethod(Method, self, ctx, arguments);
}

// Each class's table, by handler index (null where the method is none of these).
const QVTValueMethod* IntegerValueMethod(int32_t index);
const QVTValueMethod* RealValueMethod(int32_t index);
const QVTValueMethod* StringValueMethod(int32_t index);
