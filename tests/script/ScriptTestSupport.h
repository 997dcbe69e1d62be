// A started script runtime for the length of one test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "script/machine/ScriptRuntime.h"
#include "script/machine/WideString.h"

class ScriptRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { EQuorvelScript::Initialize(0); }
  void TearDown() override { EQuorvelScript::Release(); }
};

inline std::u16string Units(const EStringBase<char16_t>& s) {
  return s.GetBuffer() != nullptr ? std::u16string(s.GetBuffer(), s.GetLength()) : std::u16string();
}
