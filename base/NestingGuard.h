// Counts one level of nesting in a depth counter for as long as the guard lives: readers and
// evaluators of nested data check the counter against their limit before going deeper.
#pragma once
#include <cstdint>

class ENestingGuard {
 public:
  explicit ENestingGuard(int32_t& depth) : depth_(depth) { ++depth_; }
  ~ENestingGuard() { --depth_; }
  ENestingGuard(const ENestingGuard&) = delete;
  ENestingGuard& operator=(const ENestingGuard&) = delete;

 private:
  int32_t& depth_;
};
