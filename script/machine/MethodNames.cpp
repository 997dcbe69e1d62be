/*
 * Holds the names of the built-in script methods and turns each list into a table that can be
 * searched. The registry pairs a list with the global pointer that receives its table;
 * BuildMethodNameTables fills the pointers, ReleaseMethodNameTables empties them, and
 * RegisterMethodNames replaces one pair at any time. Look-ups go through the global pointers,
 * which are null before the build and after the release. The registry and its flag have no lock,
 * so calls that change them must not overlap.
 */
#include "script/machine/MethodNames.h"

#include "base/String.h"
#include "script/machine/StrTagArray.h"

QVTStrTagArray* g_SystemFunctionNameTable = nullptr;
QVTStrTagArray* g_ReferenceMethodNameTable = nullptr;
QVTStrTagArray* g_IntegerMethodNameTable = nullptr;
QVTStrTagArray* g_RealMethodNameTable = nullptr;
QVTStrTagArray* g_StringMethodNameTable = nullptr;
QVTStrTagArray* g_ArrayMethodNameTable = nullptr;
QVTStrTagArray* g_HashMethodNameTable = nullptr;
// Raised whenever a table is built or released, so a position remembered with an older number can
// be recognised as stale. A full build of the seven lists adds two for each, taking 1 to 15.
std::atomic<uint64_t> g_MethodNameTablesGeneration{1};

const char16_t* const g_SystemFunctionNames[] = {
    u"GetSystemPerformance", u"SetSystemPerformance", u"GetCurrentTime", u"GetLocalTime",
    u"GetMemoryStatus", u"AddModule", u"OpenToAddArchiveFile", u"Sleep", u"Exit", nullptr};
const char16_t* const g_ReferenceMethodNames[] = {u"GetType", u"SetReference", u"DetachReference",
                                                  u"IsIdentity", nullptr};
// The place in the list is the method's number: Format is 1 and must match kMethods[1] in
// Integer.cpp. The closing null is what stops BuildTable and PlaceOfName.
const char16_t* const g_IntegerMethodNames[] = {u"Char",       u"Format",     u"Abs",       u"TestBit",
                                                u"SetBit",     u"ResetBit",   u"RotateLeft", u"RotateRight",
                                                u"ShiftLeft",  u"ShiftRight", nullptr};
const char16_t* const g_RealMethodNames[] = {u"Pi",  u"Abs", u"Log",  u"Power", u"Sqrt", u"Sin",
                                             u"Cos", u"Tan", u"ASin", u"ACos",  u"ATan", nullptr};
const char16_t* const g_StringMethodNames[] = {
    u"GetLength",  u"Char",          u"SetChar",       u"Left",          u"Right",
    u"Middle",     u"MakeUpper",     u"MakeLower",     u"TrimLeft",      u"TrimRight",
    u"ParseFileDirectory", u"ParseFileName", u"ParseFileTitle", u"ParseFileExtension", u"Find",
    u"Replace",    u"Separate",      u"Calculate",     u"IsMatchUsage",  u"Call",
    nullptr};
const char16_t* const g_ArrayMethodNames[] = {u"GetLength", u"IsEmpty", u"Find",   u"Swap",
                                              u"Insert",    u"Remove",  u"Detach", u"Merge", nullptr};
const char16_t* const g_HashMethodNames[] = {u"GetLength", u"IsEmpty",   u"GetTagName",
                                             u"Remove",    u"RemoveAll", u"SetDefaultElement", nullptr};

namespace {

struct MethodNameRegistryEntry {
  // The address of the global pointer, not the table, so that building and releasing can change
  // what look-ups see.
  QVTStrTagArray** table;
  const char16_t* const* names;
};

MethodNameRegistryEntry registry[kMethodSlotCount] = {
    {&g_SystemFunctionNameTable, g_SystemFunctionNames},
    {&g_ReferenceMethodNameTable, g_ReferenceMethodNames},
    {&g_IntegerMethodNameTable, g_IntegerMethodNames},
    {&g_RealMethodNameTable, g_RealMethodNames},
    {&g_StringMethodNameTable, g_StringMethodNames},
    {&g_ArrayMethodNameTable, g_ArrayMethodNames},
    {&g_HashMethodNameTable, g_HashMethodNames},
};

// Tells RegisterMethodNames whether to build a new list at once or leave it to
// BuildMethodNameTables.
bool tablesBuilt = false;

void BuildTable(const MethodNameRegistryEntry& entry) {
  if (entry.table == nullptr || entry.names == nullptr) return;
  // Raised before the table appears and again after the last name, because the table is already
  // reachable while it is being filled.
  g_MethodNameTablesGeneration.fetch_add(1, std::memory_order_acq_rel);
  auto* table = new QVTStrTagArray;
  *entry.table = table;
  if (table == nullptr) return;
  for (const char16_t* const* name = entry.names; *name != nullptr; ++name) table->AddString(new QVTWideString(*name));
  g_MethodNameTablesGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void ReleaseTable(const MethodNameRegistryEntry& entry) {
  if (entry.table == nullptr) return;
  // Raised before the delete, so remembered positions are out of date by the time the table goes.
  g_MethodNameTablesGeneration.fetch_add(1, std::memory_order_acq_rel);
  delete *entry.table;
  *entry.table = nullptr;
}

}  // namespace

bool RegisterMethodNames(int32_t slot, QVTStrTagArray** table, const char16_t* const* names) {
  if (slot < 0 || slot >= kMethodSlotCount || table == nullptr) return false;
  // The old table must go before the entry is overwritten, as the entry holds the way to it. A bad
  // slot or null table has returned before this, with nothing changed.
  if (tablesBuilt) ReleaseTable(registry[slot]);
  registry[slot] = {table, names};
  if (tablesBuilt) BuildTable(registry[slot]);
  return true;
}

// Expects empty pointers: BuildTable overwrites them without deleting, so release before building
// again.
void BuildMethodNameTables() {
  for (const MethodNameRegistryEntry& entry : registry) BuildTable(entry);
  tablesBuilt = true;
}

// The registry keeps its pairs, so the tables can be built again afterwards.
void ReleaseMethodNameTables() {
  for (const MethodNameRegistryEntry& entry : registry) ReleaseTable(entry);
  tablesBuilt = false;
}

namespace {

int32_t PlaceOfName(const char16_t* const* names, const char16_t* name) {
  for (int32_t i = 0; names[i] != nullptr; ++i)
    if (CompareWideText(names[i], name) == 0) return i;
  return -1;
}

}  // namespace

bool IsArrayGetLength(int32_t index) {
  // Worked out once, on the first call. The test for index >= 0 keeps a failed look-up's -1 from
  // matching a name that is absent.
  static const int32_t kAt = PlaceOfName(g_ArrayMethodNames, u"GetLength");
  return index >= 0 && index == kAt;
}

// Searches the built-in list, even if another one has been registered for the slot, and needs no
// built table. "Find" is 2 here and 14 for strings.
int32_t ArrayHandlerPlace(const char16_t* builtInName) { return PlaceOfName(g_ArrayMethodNames, builtInName); }

int32_t StringHandlerPlace(const char16_t* builtInName) { return PlaceOfName(g_StringMethodNames, builtInName); }

bool IsStringGetLength(int32_t index) {
  static const int32_t kAt = PlaceOfName(g_StringMethodNames, u"GetLength");
  return index >= 0 && index == kAt;
}
