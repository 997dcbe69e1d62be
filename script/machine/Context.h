// The script machine as the object model sees it: the argument routines, the result stack and the
// object pools that method handlers and value types use. The machine itself (its state, stack,
// spaces and run loop) is built around these members.
#pragma once
#include <cstdint>

#include "script/machine/Containers.h"

class QVTObject;
class QVTElementArray;
class QVTWideString;
class UVOFileObject;

class QVTContext {
 public:
  QVTContext() = default;
  QVTContext(const QVTContext&) = delete;
  QVTContext& operator=(const QVTContext&) = delete;
  // The pooled objects, then those still on the stack.
  ~QVTContext() = default;

  // Argument routines on a handler's argument list; element 0 is the object the method was called on,
  // so counts include it. maximum 0 means exactly minimum. Each follows References first; an
  // argument beyond the list, a null one or an unbound Reference reads as the default.
  static const char* VerifyArgumentCount(QVTElementArray* arguments, int32_t minimum, int32_t maximum);
  static const char* GetIntegerArgument(int32_t* value, QVTElementArray* arguments, int32_t index,
                                        int32_t defaultValue);
  static const char* GetRealArgument(double* value, QVTElementArray* arguments, int32_t index,
                                     double defaultValue);
  static const char* GetStringArgument(QVTWideString* text, QVTElementArray* arguments, int32_t index,
                                       const char16_t* defaultText);
  // The argument cast by the type name (CastByTypeName), or null.
  static QVTObject* GetObjectArgument(QVTElementArray* arguments, int32_t index, const char16_t* typeName);

  // The value stack takes the object over; null, or an error text when the stack cannot grow (the
  // object is then deleted).
  const char* PushObject(QVTObject* object);
  // The top object, handed to the caller; null when the stack is empty.
  QVTObject* PopObject();

  // Pool objects of type codes 1 to 6 (null for others), and their return to the pool (null allowed).
  QVTObject* NewObject(int32_t type);
  void DeleteObject(QVTObject* object);
  // A pool Reference bound to the object (unbound for null).
  QVTObject* NewReferenceTo(QVTObject* object);
  // A pool Integer holding the value.
  QVTObject* NewIntegerObject(int32_t value);
  // Type 0 objects by name; constructorAddress may be null.
  QVTObject* CreateObject(int32_t type, const char16_t* typeName, uint32_t* constructorAddress);
  QVTObject* CreateClassObject(int32_t type, const char16_t* className, uint32_t* constructorAddress);

  // One object record: the type byte (255 for null), for type 0 the type name, then the object's data.
  const char* SaveObject(UVOFileObject* stream, QVTObject* object);
  const char* LoadObject(UVOFileObject* stream, QVTObject** object);

  static constexpr int32_t kPoolCount = 7;

  // The objects pushed and not yet popped, bottom first; the value stack takes this over.
  QVTElementArray stackObjects;
  // Indexed by type code 0 to 6; type 0 stays empty. Declared after the stack, so destroyed before it.
  QVTObjectPool pools[kPoolCount];
};
