// What the script File class asks of the machine: its file opening (through the environment's
// search list and archives for reading, the save directory for writing) and the names the File gives
// in the save directory. A machine without an environment opens names as plain files and keeps its
// written and save names in the current folder.
#pragma once
#include <cstdint>

#include "base/String.h"

class QVTContext;
class UVOFileObject;

// A new file object for the name in the open mode (UVOFileObject flags), owned by the caller: the
// machine's OpenFile when it has an environment; otherwise a plain file, names for writing or
// creating kept in the current folder as MakeRelativeSaveName keeps them. Null when nothing opened.
UVOFileObject* OpenEnvironmentFile(QVTContext* ctx, const char16_t* name, uint32_t mode);
// A plain file by its name converted to the ANSI code page; null when it cannot be opened.
UVOFileObject* OpenPlainFile(const char16_t* name, uint32_t mode);

// The disk name of a script's name in the save directory (the environment's rule), or false when the
// name cannot stay there.
bool MakeSaveDirectoryName(QVTContext* ctx, const char16_t* name, uint32_t length, EString* out);
// The same rule without an environment, relative to the current folder: a name with a drive or a
// leading separator keeps only what follows its last "\", "/" or ":"; empty and "." parts are
// dropped; a ".." part, or nothing left to name, refuses the name.
bool MakeRelativeSaveName(const char16_t* name, uint32_t length, EString* out);
