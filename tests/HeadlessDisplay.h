// Tests that make windows run on the headless display, whatever display the machine has.
#pragma once
#include <cstdlib>

namespace testsupport {
inline const bool kHeadlessDisplay = (setenv("HALVET_PLATFORM", "headless", 1), true);
}  // namespace testsupport
