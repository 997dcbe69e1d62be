// Shared libraries: plug-in modules and the executable's own exports.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

using ModuleHandle = void*;

// Loads a module by name or path (code page 932; "\" or "/", case-insensitive look-up as for files).
// A name without an extension gets ".dll"; a name ending in ".dll" that is not found also tries the
// same name ending in ".so" beside it. A relative name (bare, or with folders such as "sub\x.dll") is
// looked for in each of the folders given, in order, then in the executable's folder, then in the
// current folder; the first file found is the one loaded. Null when it cannot be loaded
// (GetModuleError tells why).
ModuleHandle LoadLibrary(const char* name, const char* const* folders = nullptr, size_t folderCount = 0);
// A library of the system by its file name (such as "libavcodec.so.59"), found on the system's own
// library path; it stays loaded for the process. Null when it cannot be loaded.
ModuleHandle LoadSystemLibrary(const char* fileName);
// The executable itself, for its own exports (they are visible when it is linked with its symbols
// exported). Freeing it does nothing.
ModuleHandle GetExecutableModule();
void* GetProcAddress(ModuleHandle module, const char* exportName);
bool FreeLibrary(ModuleHandle module);
// The last loader error of this thread as a line of text in code page 932 (for messages).
const char* GetModuleError();
// The file of the module (the executable or a loaded library) whose code or data holds the address, in
// code page 932; empty when none does.
std::string GetModuleFileNameOfAddress(const void* address);

}  // namespace platform
