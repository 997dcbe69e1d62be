// Built-in resources: named data blocks of a module, the way the executable carries its default
// configuration, compiled script, icons and cursors. The code that embeds a module's resources at link
// time registers them here at start-up; look-ups find them by type and name.
#pragma once
#include <cstdint>

#include "platform/Module.h"

namespace platform {

// Resource types, with Windows' numbers. An icon resource (RT_GROUP_ICON) holds a whole icon file
// image (".ico"); a cursor resource (RT_GROUP_CURSOR) a whole cursor file image (".cur").
constexpr uint32_t RT_CURSOR = 1;
constexpr uint32_t RT_ICON = 3;
constexpr uint32_t RT_RCDATA = 10;
constexpr uint32_t RT_GROUP_CURSOR = 12;
constexpr uint32_t RT_GROUP_ICON = 14;

struct ResourceData {
  const void* data = nullptr;
  uint32_t size = 0;
};

// Registers a block under the module (null: the executable), type and name (code page 932, matched
// without regard to ASCII case). The bytes are not copied: they must outlive the registration. A
// second registration of the same type and name replaces the first. False for a null name or data.
bool AddResource(ModuleHandle module, uint32_t type, const char* name, const void* data, uint32_t size);
// Drops every registration of the module.
void RemoveResources(ModuleHandle module);
// The block registered under the module (null: the executable), type and name; false when none.
bool FindResource(ModuleHandle module, uint32_t type, const char* name, ResourceData* out);

}  // namespace platform
