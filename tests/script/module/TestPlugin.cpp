// A plug-in library for the environment tests. Built twice: with the entry point that hands out the
// plug-in table, and without it (plain exports only).
#include <cstdint>

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct Table {
  void* reserved;
  void* attach;
  void* detach;
  void* createObject;
};
Table table = {nullptr, nullptr, nullptr, nullptr};
}  // namespace

TEST_PLUGIN_EXPORT int32_t PluginAdd(int32_t a, int32_t b) { return a + b; }
// The table's address, so that a test can compare it with what the entry point gave.
TEST_PLUGIN_EXPORT void* PluginTableAddress() { return &table; }

#ifdef TEST_PLUGIN_WITH_ENTRY_POINT
TEST_PLUGIN_EXPORT void* QVT_PLUGIN_ENTRYPOINT() { return &table; }
#endif
