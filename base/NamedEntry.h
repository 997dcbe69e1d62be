// Entries of the name-keyed tables (attributes, members, linker and compiler entries) are records whose
// first member is their EWideString name, so an entry's address is the address of its name and one
// comparison orders every table. A bare EWideString is such an entry too: the key of a search.
#pragma once
#include <cstdint>

#include "base/PtrArray.h"
#include "base/String.h"

// The name of an entry whose first member is its EWideString name.
inline const EWideString* GetEntryName(const void* entry) { return static_cast<const EWideString*>(entry); }

// Order of two entries by name: UTF-16 code units, unsigned and case-sensitive; a name that is a prefix
// of the other sorts first.
int32_t CompareEntryNames(const void* a, const void* b);

// Owning list of wide strings (the captures of a match, file lists).
using EWideStringArray = EObjArray<EWideString>;
