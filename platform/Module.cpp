// Shared libraries through the dynamic loader. Modules are loaded with RTLD_NOW | RTLD_LOCAL so that a
// missing symbol shows at load time and one plug-in's symbols never satisfy another's.
#include "platform/Module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/PathInternal.h"
#include "platform/SystemAllocator.h"

namespace platform {

namespace {

// Kept for the thread until its next failure, so it lives on the platform's own memory.
thread_local SystemString lastError;

void SetError(const std::string& utf8) {
  const std::string ansi = Utf8ToAnsi(utf8);
  lastError.assign(ansi.data(), ansi.size());
}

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

ModuleHandle LoadLibrary(const char* name, const char* const* folders, size_t folderCount) {
  if (name == nullptr || *name == 0) {
    SetError("no module name");
    return nullptr;
  }
  const std::string given = AnsiToUtf8(name);
  const size_t separator = given.find_last_of("\\/");
  const std::string leaf = separator == std::string::npos ? given : given.substr(separator + 1);
  // A name without an extension means a ".dll"; a configured ".dll" may stand beside us as ".so".
  const std::string base = leaf.find('.') == std::string::npos ? given + ".dll" : given;
  std::vector<std::string> forms{base};
  if (EndsWithDll(base)) forms.push_back(base.substr(0, base.size() - 4) + ".so");
  // A relative name is looked for in the folders given, then in the executable's folder, then in the
  // current folder.
  std::vector<std::string> places;
  const bool relative =
      !given.empty() && given[0] != '\\' && given[0] != '/' && !(given.size() >= 2 && given[1] == ':');
  if (relative) {
    for (size_t i = 0; folders != nullptr && i < folderCount; ++i) {
      if (folders[i] == nullptr || folders[i][0] == 0) continue;
      std::string folder = AnsiToUtf8(folders[i]);
      if (folder.back() != '\\' && folder.back() != '/') folder += '/';
      places.push_back(folder);
    }
    const std::string exe = ExecutablePathUtf8();
    if (!exe.empty()) places.push_back(exe.substr(0, exe.rfind('/') + 1));
  }
  places.push_back(std::string());
  for (const std::string& folder : places) {
    for (const std::string& form : forms) {
      const std::string path = ResolveUtf8Path(folder + form);
      if (!IsFile(path)) continue;
      dlerror();
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) TakeLoaderError("the module could not be loaded");
      return module;
    }
  }
  SetError("module not found: " + given);
  return nullptr;
}

ModuleHandle LoadSystemLibrary(const char* fileName) {
  if (fileName == nullptr || *fileName == 0) {
    SetError("no module name");
    return nullptr;
  }
  dlerror();
  void* module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) SetError(dlerror());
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

std::string GetModuleFileNameOfAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return Utf8ToAnsi(info.dli_fname);
}

}  // namespace platform
