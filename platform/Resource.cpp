// The resource table: one process-wide list guarded by a mutex, small enough to search linearly.
#include "platform/Resource.h"

#include <mutex>

#include "platform/SystemAllocator.h"

namespace platform {

namespace {

// Maps a module, a type and a name to resource data. Names are folded when added and when looked
// up, so they match without regard to ASCII case, and a null module stands for the executable in
// all three calls. Adding under an existing combination replaces its data, so a search finds at
// most one entry.
struct Entry {
  ModuleHandle module;
  uint32_t type;
  SystemString folded;  // the name with ASCII letters in upper case
  ResourceData data;
};

// Created on first use, so resources can be added during static initialization in other files.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
SystemVector<Entry>& Table() {
  static SystemVector<Entry> table;
  return table;
}

SystemString Fold(const char* name) {
  SystemString out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

ModuleHandle Owner(ModuleHandle module) { return module != nullptr ? module : GetExecutableModule(); }

}  // namespace

bool AddResource(ModuleHandle module, uint32_t type, const char* name, const void* data, uint32_t size) {
  if (name == nullptr || data == nullptr) return false;
  // Built before the lock is taken, which keeps the folding and its allocation outside the guarded
  // part.
  Entry entry{Owner(module), type, Fold(name), {data, size}};
  std::lock_guard<std::mutex> hold(TableLock());
  for (Entry& e : Table()) {
    if (e.module == entry.module && e.type == type && e.folded == entry.folded) {
      e.data = entry.data;
      return true;
    }
  }
  Table().push_back(std::move(entry));
  return true;
}

void RemoveResources(ModuleHandle module) {
  ModuleHandle owner = Owner(module);
  std::lock_guard<std::mutex> hold(TableLock());
  SystemVector<Entry>& table = Table();
  // Runs from the back, because erasing moves later entries down and a forward loop would skip
  // one.
  for (size_t i = table.size(); i-- > 0;)
    if (table[i].module == owner) table.erase(table.begin() + ptrdiff_t(i));
}

bool FindResource(ModuleHandle module, uint32_t type, const char* name, ResourceData* out) {
  if (name == nullptr || out == nullptr) return false;
  ModuleHandle owner = Owner(module);
  SystemString folded = Fold(name);
  std::lock_guard<std::mutex> hold(TableLock());
  for (const Entry& e : Table()) {
    if (e.module == owner && e.type == type && e.folded == folded) {
      *out = e.data;
      return true;
    }
  }
  return false;
}

}  // namespace platform
