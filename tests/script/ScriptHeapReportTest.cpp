// The script heap's leak report at the runtime's release names exactly the blocks still in use, also
// when many blocks were freed before and wait in the heap's quick lists for reuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/GlobalAllocator.h"
#include "platform/Debug.h"
#include "script/machine/ScriptRuntime.h"

namespace {

std::vector<std::string>* reportLines = nullptr;
void CollectReportLine(const char* text) { reportLines->push_back(text); }

TEST(ScriptHeapReport, FreedBlocksAreNoLeaks) {
  if (kSystemAllocator) GTEST_SKIP() << "the system allocator keeps no script heap to report";
  EQuorvelScript::Initialize(0);
  // Blocks of every small size, freed in an order unlike their allocation, some reused.
  std::vector<void*> blocks;
  for (int round = 0; round < 3; ++round) {
    for (size_t size = 1; size <= 300; size += 7) blocks.push_back(ScriptHeapAllocate(size));
    for (size_t i = 0; i < blocks.size(); i += 2) ScriptHeapFree(blocks[i]);
    for (size_t i = 1; i < blocks.size(); i += 2) ScriptHeapFree(blocks[i]);
    blocks.clear();
  }
  auto* leaked = static_cast<unsigned char*>(ScriptHeapAllocate(40));
  for (int i = 0; i < 16; ++i) leaked[i] = static_cast<unsigned char>(0xA0 + i);

  std::vector<std::string> lines;
  reportLines = &lines;
  platform::SetDebugOutputHook(CollectReportLine);
  EQuorvelScript::Release();
  platform::SetDebugOutputHook(nullptr);
  reportLines = nullptr;

  char expected[160];
  int length = std::snprintf(expected, sizeof expected, "block %016llXH (%d bytes) :",
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(leaked)), 48);
  for (int i = 0; i < 16; ++i) length += std::snprintf(expected + length, sizeof expected - length, " %02X", 0xA0 + i);
  std::snprintf(expected + length, sizeof expected - length, "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "UVO の解放されていないメモリブロックがあります\n");
  EXPECT_EQ(lines[1], expected);
}

}  // namespace
