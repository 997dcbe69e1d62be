// Threads from lambdas, and the fake clock for the time of a test.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace testsupport {

using Body = std::function<uint32_t()>;

// Starts a thread (made by CreateThread) that runs body and ends with its result.
inline platform::Handle StartThread(Body body, platform::ThreadId* id = nullptr, uint32_t flags = 0) {
  auto* owned = new Body(std::move(body));
  platform::Handle thread = platform::CreateThread(
      [](void* p) -> uint32_t {
        std::unique_ptr<Body> b(static_cast<Body*>(p));
        return (*b)();
      },
      owned, 0, flags, id);
  if (thread == nullptr) delete owned;
  return thread;
}

// Waits for the thread's end (no time-out, so it does not depend on the clock), closes its handle and
// gives its exit code.
inline uint32_t Join(platform::Handle thread) {
  EXPECT_EQ(platform::WaitForSingleObject(thread, platform::INFINITE), platform::WAIT_OBJECT_0);
  uint32_t code = 0;
  EXPECT_TRUE(platform::GetExitCodeThread(thread, &code));
  platform::CloseHandle(thread);
  return code;
}

// Runs body on a new thread of its own, with a fresh queue, and gives its exit code.
inline uint32_t RunOnNewThread(Body body) { return Join(StartThread(std::move(body))); }

// The fake clock from the start of each test to its end.
class FakeClockTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStart = 1000;
  void SetUp() override { platform::EnableFakeClock(kStart); }
  void TearDown() override { platform::DisableFakeClock(); }
};

}  // namespace testsupport
