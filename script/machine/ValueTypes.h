// What the machine's pools and the value types need of one another. Each basic type defines its pool
// entry and its accessors beside its class (Reference.cpp, Array.cpp, Hash.cpp, Integer.cpp, Real.cpp,
// String.cpp); the runtime's File class, which lives in a higher layer, registers its position
// reader at start.
#pragma once
#include <cstdint>

#include "base/String.h"

class QVTObject;

// How the pools make and clear the objects of one basic type code.
struct QVTPooledType {
  // A new object of the type in its cleared state, on the script heap; null when memory is short.
  QVTObject* (*create)();
  // Back to the cleared state: Reference unbound, Array and Hash without elements, Integer 0, Real
  // 0.0, String empty (its buffer freed).
  void (*clear)(QVTObject* object);
};

extern const QVTPooledType g_ReferencePooledType;
extern const QVTPooledType g_ArrayPooledType;
extern const QVTPooledType g_HashPooledType;
extern const QVTPooledType g_IntegerPooledType;
extern const QVTPooledType g_RealPooledType;
extern const QVTPooledType g_StringPooledType;
// The entry of a basic type code 1 to 6; null for type 0 and codes outside the basic types.
const QVTPooledType* PooledTypeOf(int32_t type);

// Follows References to the object finally denoted: null for null or an unbound Reference; an object
// that is not a Reference as it is.
QVTObject* ResolveReference(QVTObject* object);

// The text of a String (type code 6).
const EStringBase<char16_t>& GetStringValueText(const QVTObject* string);
// Replaces a String's text with count units; false when memory is short (the text is then kept).
bool SetStringValueText(QVTObject* string, const char16_t* units, uint32_t count);

// True when the object is a runtime File; *position gets its current position (0 with no file open).
using QVTFilePositionReader = bool (*)(QVTObject* object, int32_t* position);
void SetFilePositionReader(QVTFilePositionReader reader);
// The registered reader's answer; false while none is registered.
bool ReadFilePosition(QVTObject* object, int32_t* position);

// A runtime File's next text line read into a String target (*result 0 read, 1 no readable file with
// the String unchanged; *error a text for a target the line cannot go into), for a String assigned
// from a File or added to one. Registered with the position reader; false for an object that is not a
// File, or while none is registered.
using QVTFileLineReader = bool (*)(QVTObject* object, QVTObject* target, int32_t* result, const char** error);
void SetFileLineReader(QVTFileLineReader reader);
bool ReadFileLine(QVTObject* object, QVTObject* target, int32_t* result, const char** error);

class EStreamWideString;

// Makes the stream that String's Separate tokenises a text with when no separator is given: the
// compiler's source stream over count units of text, new, owned by the caller (null when memory is
// short). The compiler library registers it (RegisterCompilerServices); until then the plain wide
// text stream is used.
using QVTSourceStreamFactory = EStreamWideString* (*)(const char16_t* text, uint32_t count);
void SetSourceStreamFactory(QVTSourceStreamFactory factory);
// The registered factory's stream, else a plain wide text stream over the text.
EStreamWideString* NewSourceStream(const char16_t* text, uint32_t count);

// Computes count units of text as a constant expression for String's Calculate: the new value, owned
// by the caller; on failure null, with the failure's message in *errorText. The compiler library
// registers it beside the source stream (RegisterCompilerServices).
using QVTConstantCalculator = QVTObject* (*)(const char16_t* text, uint32_t count, EWideString* errorText);
void SetConstantCalculator(QVTConstantCalculator calculator);
// The registered calculator's answer; while none is registered, null with the not-implemented message.
QVTObject* CalculateConstant(const char16_t* text, uint32_t count, EWideString* errorText);
