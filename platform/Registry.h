// The registry: a small persistent store of keys and typed values of our own. Keys are paths of names
// under the predefined roots; key and value names are code page 932 and compared without regard to
// ASCII case. The store is one text file, $XDG_CONFIG_HOME/halvet/registry.txt (else
// ~/.config/halvet/registry.txt), reread when it changes on disk and replaced as a whole through a
// temporary file and a rename on every change, so a crash leaves the old or the new store, never half.
//
// File layout, ASCII lines ended by "\n":
//   halvet registry 1
//   [ROOT\name\name]          a key: the root's name, then its path
//   name=TYPE:HEXDATA         a value of the key above: decimal type, the data bytes as hex digits
// Names in the file escape "%", "=", "[", "]", bytes below 0x20 and bytes from 0x7F as %XX. A file that
// breaks any of this is reported once and read as an empty store; it is never overwritten: every
// change fails (ERROR_BADDB) until the file is mended or removed.
//
// One value is the system's own and read-only: "AppData" under the key
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders reads as the
// data folder ($XDG_DATA_HOME, else ~/.local/share) in the system's notation (code page 932, "\"
// separators); that key always exists.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

using HKEY = uint64_t;  // a predefined root or an open key; 0 is no key

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

// Results (Windows' error codes).
constexpr int32_t ERROR_SUCCESS = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;   // no such key or value
constexpr int32_t ERROR_ACCESS_DENIED = 5;    // a read-only value, or a key that still has sub-keys
constexpr int32_t ERROR_INVALID_HANDLE = 6;
constexpr int32_t ERROR_INVALID_PARAMETER = 87;
constexpr int32_t ERROR_MORE_DATA = 234;      // the buffer is too small; the size needed is given back
constexpr int32_t ERROR_BADDB = 1009;         // the store file is corrupt: changes are refused
constexpr int32_t ERROR_CANTWRITE = 1013;     // the store file could not be written
constexpr int32_t ERROR_KEY_DELETED = 1018;   // the open key was deleted

constexpr uint32_t REG_CREATED_NEW_KEY = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key below parent (a null or empty sub-key opens parent itself again). The access
// mask is accepted as given.
int32_t RegOpenKeyEx(HKEY parent, const char* subKey, uint32_t options, uint32_t access, HKEY* result);
// Opens the key, creating it and every missing key along the path. disposition is optional.
int32_t RegCreateKeyEx(HKEY parent, const char* subKey, uint32_t access, HKEY* result, uint32_t* disposition);
int32_t RegCloseKey(HKEY key);
// Deletes a key that has no sub-keys, with its values.
int32_t RegDeleteKey(HKEY parent, const char* subKey);
int32_t RegDeleteValue(HKEY key, const char* name);
// Stores size bytes of data under the name (null: the key's default value).
int32_t RegSetValueEx(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size);
// Reads a value. type (optional) gets its type. With data null, *size gets the value's size; else
// *size is the buffer's size on entry and the value's size on return, ERROR_MORE_DATA (nothing
// copied) when it does not fit.
int32_t RegQueryValueEx(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Counts of sub-keys and values and the longest value name (bytes, without a terminator) and data
// (bytes) of the key; each pointer optional.
int32_t RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* values, uint32_t* maxValueNameLength,
                        uint32_t* maxValueDataLength);

// The file the store lives in (UTF-8 disk path), from the environment at the time of the call.
std::string GetRegistryStorePath();

}  // namespace platform
