// Fuzz target of the registry store: the input becomes the store file (in a folder of the target's
// own, put in place by a rename as the store itself writes it), and the keys and values it names are
// opened, counted and read; a value is then written, which writes the whole store out, and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Registry.h"

namespace {

std::string& StoreFolder() {
  static std::string folder;
  return folder;
}

// The folder and what the store left in it go when the program ends.
void RemoveStore() {
  const std::string folder = StoreFolder() + "/halvet";
  for (const char* leaf : {"/registry.txt", "/registry.txt.fuzz"}) ::unlink((folder + leaf).c_str());
  ::rmdir(folder.c_str());
  ::rmdir(StoreFolder().c_str());
}

void StartStore() {
  if (!StoreFolder().empty()) return;
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") +
                        "/halvet-registry-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  StoreFolder() = pattern;
  setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
  if (::mkdir((StoreFolder() + "/halvet").c_str(), 0700) != 0) std::abort();
  std::atexit(RemoveStore);
}

// The names of the input's "[key]" lines and of the values ("name=...") under them.
void NamesOf(const std::string& text, std::vector<std::string>* keys, std::vector<std::string>* values) {
  size_t at = 0;
  while (at < text.size() && keys->size() < 16 && values->size() < 32) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      keys->push_back(line.substr(1, line.size() - 2));
    } else if (size_t equals = line.find('='); equals != std::string::npos) {
      values->push_back(line.substr(0, equals));
    }
  }
}

// The key path without its root name, and the root it names (0 for none).
platform::HKEY SplitRoot(const std::string& path, std::string* below) {
  static const struct {
    const char* name;
    platform::HKEY key;
  } kRoots[] = {{"HKEY_CURRENT_USER", platform::HKEY_CURRENT_USER},
                {"HKEY_LOCAL_MACHINE", platform::HKEY_LOCAL_MACHINE},
                {"HKEY_CLASSES_ROOT", platform::HKEY_CLASSES_ROOT},
                {"HKEY_USERS", platform::HKEY_USERS}};
  for (const auto& root : kRoots) {
    std::string name = root.name;
    if (path.compare(0, name.size(), name) == 0) {
      *below = path.size() > name.size() + 1 ? path.substr(name.size() + 1) : std::string();
      return root.key;
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  StartStore();
  const std::string store = StoreFolder() + "/halvet/registry.txt";
  const std::string written = store + ".fuzz";
  FILE* file = std::fopen(written.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  if (std::rename(written.c_str(), store.c_str()) != 0) std::abort();

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> keys, values;
  NamesOf(text, &keys, &values);
  keys.push_back("HKEY_CURRENT_USER\\Software");
  for (const std::string& path : keys) {
    std::string below;
    platform::HKEY root = SplitRoot(path, &below);
    if (root == 0) continue;
    platform::HKEY key = 0;
    if (platform::RegOpenKeyEx(root, below.c_str(), 0, 0, &key) != platform::ERROR_SUCCESS) continue;
    uint32_t subKeys = 0, count = 0, longestName = 0, longestData = 0;
    platform::RegQueryInfoKey(key, &subKeys, &count, &longestName, &longestData);
    for (const std::string& name : values) {
      uint32_t type = 0, length = 0;
      if (platform::RegQueryValueEx(key, name.c_str(), &type, nullptr, &length) != platform::ERROR_SUCCESS) continue;
      if (length > longestData) __builtin_trap();  // a value longer than the key's longest
      std::vector<uint8_t> buffer(length + 1);
      uint32_t room = uint32_t(buffer.size());
      if (platform::RegQueryValueEx(key, name.c_str(), &type, buffer.data(), &room) != platform::ERROR_SUCCESS ||
          room != length)
        __builtin_trap();
    }
    platform::RegCloseKey(key);
  }
  // A change writes the whole store and must read back.
  platform::HKEY key = 0;
  if (platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Fuzz", 0, &key, nullptr) ==
      platform::ERROR_SUCCESS) {
    const uint32_t value = uint32_t(size);
    if (platform::RegSetValueEx(key, "size", platform::REG_DWORD, &value, 4) == platform::ERROR_SUCCESS) {
      uint32_t back = 0, length = 4, type = 0;
      if (platform::RegQueryValueEx(key, "size", &type, &back, &length) != platform::ERROR_SUCCESS || back != value)
        __builtin_trap();
    }
    platform::RegCloseKey(key);
  }
  return 0;
}
