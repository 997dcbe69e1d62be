// Shared libraries: plug-in modules and the executable's own exports.
#pragma once

namespace platform {

using ModuleHandle = void*;

// Loads a module by name or path (code page 932; "\" or "/", case-insensitive look-up as for files).
// A name ending in ".dll" that is not found also tries the same name ending in ".so" beside it.
// Null when it cannot be loaded.
ModuleHandle LoadLibrary(const char* name);
// The executable itself, for its own exports.
ModuleHandle GetExecutableModule();
void* GetProcAddress(ModuleHandle module, const char* exportName);
bool FreeLibrary(ModuleHandle module);
// The last loader error as a line of text (for messages).
const char* GetModuleError();

}  // namespace platform
