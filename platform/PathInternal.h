// Helpers shared by the file, folder-search and module code of the platform layer.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// ResolvePath for a name already in UTF-8.
std::string ResolveUtf8Path(const std::string& name);
// A UTF-8 disk path in the system's notation: code page 932 with "\" separators. *unrepresentable
// (optional) is set when a character has no code page 932 code (it became '?').
std::string DiskPathToAnsi(const std::string& utf8, bool* unrepresentable);
// The index of the last "\" or "/" of a code page 932 name (trail bytes are never taken), or npos.
size_t LastSeparator(const std::string& ansi);

// The executable's path on disk (UTF-8), empty when it cannot be read.
std::string ExecutablePathUtf8();
// A time of the disk as a FILETIME value (100 ns since 1601-01-01 UTC), clamped to what it holds.
uint64_t ToFileTime(const struct timespec& t);
// Attribute bits of an entry: directory, read-only when no one may write it, hidden for names that
// start with "." (the disk's own convention), else normal.
uint32_t AttributesOf(const struct stat& st, const char* leafName);

}  // namespace platform
