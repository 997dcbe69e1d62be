// Shared libraries through the dynamic loader. Modules are loaded with RTLD_NOW | RTLD_LOCAL so that a
// missing symbol shows at load time and one plug-in's symbols never satisfy another's.
#include "platform/Module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

#include "platform/CodePage.h"
#include "platform/File.h"

namespace platform {

namespace {

thread_local std::string lastError;

void SetError(const std::string& utf8) { lastError = Utf8ToAnsi(utf8); }

void TakeLoaderError(const char* fallback) {
  const char* text = dlerror();
  SetError(text != nullptr ? text : fallback);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool EndsWithDll(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

}  // namespace

ModuleHandle LoadLibrary(const char* name) {
  if (name == nullptr || *name == 0) {
    SetError("no module name");
    return nullptr;
  }
  std::string path = ResolvePath(name);
  if (!IsFile(path)) {
    const std::string given(name);
    std::string other;
    if (EndsWithDll(given)) other = ResolvePath((given.substr(0, given.size() - 4) + ".so").c_str());
    if (other.empty() || !IsFile(other)) {
      SetError("module not found: " + path);
      return nullptr;
    }
    path = other;
  }
  dlerror();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) TakeLoaderError("the module could not be loaded");
  return module;
}

ModuleHandle GetExecutableModule() {
  static void* self = dlopen(nullptr, RTLD_NOW);
  return self;
}

void* GetProcAddress(ModuleHandle module, const char* exportName) {
  if (module == nullptr || exportName == nullptr) {
    SetError("no module or export name");
    return nullptr;
  }
  dlerror();
  void* address = dlsym(module, exportName);
  if (address == nullptr) TakeLoaderError("export not found");
  return address;
}

bool FreeLibrary(ModuleHandle module) {
  if (module == nullptr) return false;
  if (module == GetExecutableModule()) return true;  // the executable stays
  dlerror();
  if (dlclose(module) == 0) return true;
  TakeLoaderError("the module could not be freed");
  return false;
}

const char* GetModuleError() { return lastError.c_str(); }

}  // namespace platform
