/*
 * Wraps a single registry handle with typed reads and writes over the platform registry calls.
 * OpenKey or CreateKey stores the handle in key_ and sets open_, the value methods work on key_
 * without testing open_, and CloseKey or the destructor gives the handle back. A caller therefore
 * opens first and checks the result before it reads or writes.
 */
#include "base/RegistryKey.h"

#include <cstring>
#include <vector>

UVO_IMPLEMENT_CLASS(ERegistryKey, UVOObject)

using namespace platform;

ERegistryKey::~ERegistryKey() {
  if (open_) CloseKey();
}

int32_t ERegistryKey::OpenKey(HKEY parent, const char* subKey, uint32_t access) {
  CloseKey();
  // CloseKey leaves open_ at 1 when the store refuses the close, so it is cleared here as well;
  // IsOpen is then false if the open below fails.
  open_ = 0;
  if (RegOpenKeyEx(parent, subKey, 0, access, &key_) != ERROR_SUCCESS) return 1;
  open_ = 1;
  return 0;
}

int32_t ERegistryKey::CreateKey(HKEY parent, const char* subKey, uint32_t access) {
  CloseKey();
  open_ = 0;
  if (RegCreateKeyEx(parent, subKey, access, &key_, nullptr) != ERROR_SUCCESS) return 1;
  open_ = 1;
  return 0;
}

int32_t ERegistryKey::CloseKey() {
  if (!open_) return 0;
  int32_t result = RegCloseKey(key_);
  // The handle is forgotten only after a successful close. After a refusal key_ and open_ keep
  // their values, so CloseKey can be called again.
  if (result == ERROR_SUCCESS) {
    open_ = 0;
    key_ = 0;
  }
  return result;
}

int32_t ERegistryKey::DeleteKey(HKEY parent, const char* subKey) {
  return RegDeleteKey(parent, subKey) == ERROR_SUCCESS ? 0 : 1;
}

int32_t ERegistryKey::DeleteValue(const char* name) {
  return RegDeleteValue(key_, name) == ERROR_SUCCESS ? 0 : 1;
}

int32_t ERegistryKey::WriteInteger(const char* name, int32_t value) {
  // Shifting fixes the stored order as low byte first on any machine: 0x12345678 becomes 78 56 34
  // 12, which ReadInteger reassembles.
  uint8_t bytes[4] = {uint8_t(value), uint8_t(uint32_t(value) >> 8), uint8_t(uint32_t(value) >> 16),
                      uint8_t(uint32_t(value) >> 24)};
  return RegSetValueEx(key_, name, REG_DWORD, bytes, 4) == ERROR_SUCCESS ? 0 : 1;
}

int32_t ERegistryKey::WriteReal(const char* name, double value) {
  return RegSetValueEx(key_, name, REG_BINARY, &value, sizeof value) == ERROR_SUCCESS ? 0 : 1;
}

int32_t ERegistryKey::WriteString(const char* name, const char* text) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  if (length > 0xFFFFFFFFu) return 1;
  return RegSetValueEx(key_, name, REG_SZ, text, uint32_t(length)) == ERROR_SUCCESS ? 0 : 1;
}

int32_t ERegistryKey::WriteBinary(const char* name, const void* data, uint32_t size) {
  return RegSetValueEx(key_, name, REG_BINARY, data, size) == ERROR_SUCCESS ? 0 : 1;
}

int32_t ERegistryKey::ReadInteger(const char* name, int32_t defaultValue) {
  uint8_t bytes[4] = {};
  uint32_t size = sizeof bytes;
  if (RegQueryValueEx(key_, name, nullptr, bytes, &size) != ERROR_SUCCESS) return defaultValue;
  return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                 uint32_t(bytes[3]) << 24);
}

double ERegistryKey::ReadReal(const char* name, double defaultValue) {
  double value;
  uint32_t size = sizeof value;
  if (RegQueryValueEx(key_, name, nullptr, &value, &size) != ERROR_SUCCESS || size != sizeof value) {
    return defaultValue;
  }
  return value;
}

EString ERegistryKey::ReadString(const char* name, const char* defaultText) {
  uint32_t longest = 0;
  if (RegQueryInfoKey(key_, nullptr, nullptr, nullptr, &longest) != ERROR_SUCCESS) return EString(defaultText);
  // Two spare zero bytes end a text that was stored without its terminator.
  std::vector<char> text(size_t(longest) + 2, 0);
  // size leaves out the two spare bytes, so the store is not offered them: with longest 5, seven
  // zeroed bytes are allocated and five are offered.
  uint32_t size = longest;
  uint32_t type = REG_SZ;
  if (RegQueryValueEx(key_, name, &type, text.data(), &size) != ERROR_SUCCESS) return EString(defaultText);
  return EString(text.data());
}

uint32_t ERegistryKey::ReadBinary(const char* name, void* buffer, uint32_t size) {
  // read carries the buffer's room into the call and the value's byte count out.
  uint32_t read = size;
  if (RegQueryValueEx(key_, name, nullptr, buffer, &read) != ERROR_SUCCESS) return 0;
  return read;
}
