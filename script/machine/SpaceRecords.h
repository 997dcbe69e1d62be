// Stored-form pieces shared by the machine's spaces (global space and value stack): little-endian
// words and name tables in the form of QVTStrTagArray::Write, written with every write checked and
// read with every count bounded by the bytes left, so that a short write or cut-off data is reported.
#pragma once
#include <cstdint>

class QVTStrTagArray;
class QVTWideString;
class UVOFileObject;

// The bytes between the position and the end of the stream.
uint64_t SpaceRecordBytesLeft(UVOFileObject* stream);

// False when the stream took fewer bytes than given.
bool WriteSpaceWord(UVOFileObject* stream, uint32_t value);
// Count units, little-endian; false on a short write.
bool WriteSpaceUnits(UVOFileObject* stream, const char16_t* units, uint32_t count);
// u32 name count, then per name a u32 unit count (0 for an absent or empty name) and the units.
bool WriteSpaceNameTable(UVOFileObject* stream, const QVTStrTagArray& names);

// False when fewer than four bytes are left.
bool ReadSpaceWord(UVOFileObject* stream, uint32_t* value);
// Replaces text with count units read from the stream; false when they are cut off or cannot be held.
bool ReadSpaceUnits(UVOFileObject* stream, uint32_t count, QVTWideString* text);
// Appends the names of a stored table to names (a unit count 0 gives an absent name). False when the
// data ends early, a count passes what is left or memory runs short; names may then hold part of the
// table, so callers read into a table of their own.
bool ReadSpaceNameTable(UVOFileObject* stream, QVTStrTagArray* names);
