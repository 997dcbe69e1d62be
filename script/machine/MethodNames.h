// The method-name registry: twenty slots, each {where the table pointer lives, null-terminated list of
// UTF-16 names}. At the runtime's start every registered list becomes a QVTStrTagArray on the script
// heap whose look-up gives a name's position in its list, the index into the owner's handler table.
// The machine's own lists (system functions and the value types) are built in; the script runtime
// classes register theirs with RegisterMethodNames.
#pragma once
#include <atomic>
#include <cstdint>

class QVTStrTagArray;

enum MethodNameSlot : int32_t {
  kMethodSlotSystemFunctions = 0,
  kMethodSlotReference,
  kMethodSlotInteger,
  kMethodSlotReal,
  kMethodSlotString,
  kMethodSlotArray,
  kMethodSlotHash,
  kMethodSlotResource,
  kMethodSlotResourceManager,
  kMethodSlotToneFilter,
  kMethodSlotSprite,
  kMethodSlotWindow,
  kMethodSlotMessageSprite,
  kMethodSlotMovieSprite,
  kMethodSlotSuperSprite,
  kMethodSlotInputFilter,
  kMethodSlotFile,
  kMethodSlotPolygonModel,
  kMethodSlotModelJoint,
  kMethodSlotRenderSprite,
  kMethodSlotCount
};

// The tables of the machine's own lists; null outside the runtime.
extern QVTStrTagArray* g_SystemFunctionNameTable;
extern QVTStrTagArray* g_ReferenceMethodNameTable;
extern QVTStrTagArray* g_IntegerMethodNameTable;
extern QVTStrTagArray* g_RealMethodNameTable;
extern QVTStrTagArray* g_StringMethodNameTable;
extern QVTStrTagArray* g_ArrayMethodNameTable;
extern QVTStrTagArray* g_HashMethodNameTable;

// The names in handler order, each list ended by null.
extern const char16_t* const g_SystemFunctionNames[];
extern const char16_t* const g_ReferenceMethodNames[];
extern const char16_t* const g_IntegerMethodNames[];
extern const char16_t* const g_RealMethodNames[];
extern const char16_t* const g_StringMethodNames[];
extern const char16_t* const g_ArrayMethodNames[];
extern const char16_t* const g_HashMethodNames[];

// Puts a list into its slot (replacing what was there). When the runtime is already started, the
// table is built at once; otherwise at the start. False for a slot outside the registry or a null
// table pointer.
bool RegisterMethodNames(int32_t slot, QVTStrTagArray** table, const char16_t* const* names);

// Whether index is Array's GetLength handler: its place in the built-in names, which are in the
// order of Array's handlers whatever name list the Array's table was built from.
bool IsArrayGetLength(int32_t index);
// The same for String's GetLength.
bool IsStringGetLength(int32_t index);
// The place of the built-in Array (String) method of the name among Array's (String's) handlers
// (-1: none).
int32_t ArrayHandlerPlace(const char16_t* builtInName);
int32_t StringHandlerPlace(const char16_t* builtInName);

// Bumped whenever a table is built or released, so a cache of look-ups in them can tell it is stale.
extern std::atomic<uint64_t> g_MethodNameTablesGeneration;
inline uint64_t MethodNameTablesGeneration() { return g_MethodNameTablesGeneration.load(std::memory_order_acquire); }

// Called by EQuorvelScript::Initialize and Release.
void BuildMethodNameTables();
void ReleaseMethodNameTables();
