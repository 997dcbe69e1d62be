// What the script File class asks of the machine's environment: its file opener (search list and
// archives for reading, the save directory for writing) and the save directory it names files in. The
// environment installs both at start-up; without them a name is opened as a plain file and the save
// directory is empty (the current folder).
#pragma once
#include <cstdint>

#include "base/String.h"

class QVTContext;
class UVOFileObject;

// A new file object for the name in the open mode (UVOFileObject flags), owned by the caller; null
// when nothing could be opened.
using QVTFileOpener = UVOFileObject* (*)(QVTContext* ctx, const char16_t* name, uint32_t mode);
// The configured save directory (ANSI text, possibly empty).
using QVTSaveDirectoryReader = void (*)(QVTContext* ctx, EString* directory);

void SetFileOpener(QVTFileOpener opener);
void SetSaveDirectoryReader(QVTSaveDirectoryReader reader);

UVOFileObject* OpenEnvironmentFile(QVTContext* ctx, const char16_t* name, uint32_t mode);
void GetSaveDirectory(QVTContext* ctx, EString* directory);

// A plain file by its name converted to the ANSI code page; null when it cannot be opened.
UVOFileObject* OpenPlainFile(const char16_t* name, uint32_t mode);

// The disk name of a script's name inside the save directory, or false when the name cannot stay
// there. A name with a drive or a leading separator, or one that climbs with a ".." component, is
// reduced to its last component (behind the last "\", "/" or ":"); that component must be a name
// (not empty, "." or ".."). A non-empty save directory is put in front with a "\" between.
bool MakeSaveDirectoryName(const char16_t* name, uint32_t length, const EString& saveDirectory, EString* out);
