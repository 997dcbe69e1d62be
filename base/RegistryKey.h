// One open registry key with typed value reads and writes. Operations give 0 on success and 1 on
// failure; reads give the value, or the caller's default when it cannot be read.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "base/String.h"
#include "platform/Registry.h"

class ERegistryKey : public UVOObject {
  UVO_DECLARE_CLASS(ERegistryKey)

 public:
  using HKEY = platform::HKEY;

  ERegistryKey() = default;
  ~ERegistryKey() override;
  ERegistryKey(const ERegistryKey&) = delete;
  ERegistryKey& operator=(const ERegistryKey&) = delete;

  // Each closes a held key first; on failure the object holds no key.
  int32_t OpenKey(HKEY parent, const char* subKey, uint32_t access);
  int32_t CreateKey(HKEY parent, const char* subKey, uint32_t access);
  // The store's result of the close; 0 when nothing is open.
  int32_t CloseKey();
  static int32_t DeleteKey(HKEY parent, const char* subKey);
  int32_t DeleteValue(const char* name);

  int32_t WriteInteger(const char* name, int32_t value);      // REG_DWORD, 4 bytes
  int32_t WriteReal(const char* name, double value);          // REG_BINARY, the double's 8 bytes
  int32_t WriteString(const char* name, const char* text);    // REG_SZ without the terminating zero
  int32_t WriteBinary(const char* name, const void* data, uint32_t size);  // REG_BINARY

  // The value's first 4 bytes (a shorter value zero-extended), whatever its type.
  int32_t ReadInteger(const char* name, int32_t defaultValue);
  // The value when it has exactly 8 bytes.
  double ReadReal(const char* name, double defaultValue);
  // The value's text up to its first zero byte (a value stored without one ends at its end).
  EString ReadString(const char* name, const char* defaultText);
  // Bytes read into the buffer; 0 on failure (also when the value does not fit).
  uint32_t ReadBinary(const char* name, void* buffer, uint32_t size);

  HKEY GetKey() const { return key_; }
  bool IsOpen() const { return open_ != 0; }

 private:
  HKEY key_ = 0;
  int32_t open_ = 0;
};
