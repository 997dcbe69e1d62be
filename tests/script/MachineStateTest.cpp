#include <gtest/gtest.h>

#include "ProgramTestSupport.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace {

using MachineState = ProgramTest;

// Runs ctx->Call of the function at address on its own thread.
struct Runner {
  QVTContext* ctx;
  uint32_t address;
  const char* result = "not run";
  platform::Handle thread = nullptr;

  void Start() {
    thread = platform::CreateThread(
        [](void* self) -> uint32_t {
          auto* r = static_cast<Runner*>(self);
          EPtrArray none;
          r->result = r->ctx->Call(r->address, &none);
          return 0;
        },
        this, 0, 0, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  void Join() {
    platform::WaitForSingleObject(thread, platform::INFINITE);
    platform::CloseHandle(thread);
  }
};

TEST_F(MachineState, SuspendParksARunningMachineUntilResume) {
  // an endless loop that counts in a global
  p->e.DeclareGlobal(u"n", new QVTInteger(0));
  p->Function(u"main");
  p->Label("top").Var(u"n", 3).Int(1).Store(0).Free().Jump("top");
  p->Commit();
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  EXPECT_EQ(ctx->Suspend(1000), 1);  // stopped: nothing to suspend

  Runner runner{ctx, *image->GetFunctionAddress(u"main")};
  runner.Start();
  while (ctx->GetState() != qvtStateRunning) platform::Sleep(0);
  ASSERT_EQ(ctx->Suspend(60000), 0);
  EXPECT_EQ(ctx->GetState(), qvtStatePauseRequested);
  EXPECT_EQ(ctx->WaitForPause(0), 0);
  // Parked: the script's objects hold still while the lock is ours.
  int32_t seen = GlobalInteger(u"n");
  EXPECT_EQ(GlobalInteger(u"n"), seen);
  EXPECT_EQ(ctx->Resume(), 0);
  EXPECT_EQ(ctx->GetState(), qvtStateRunning);
  // Another thread's Resume without a Suspend of its own changes nothing.
  ASSERT_EQ(ctx->Suspend(60000), 0);
  platform::Handle stray = platform::CreateThread(
      [](void* c) -> uint32_t { return uint32_t(static_cast<QVTContext*>(c)->Resume()); }, ctx, 0, 0, nullptr);
  platform::WaitForSingleObject(stray, platform::INFINITE);
  platform::CloseHandle(stray);
  EXPECT_EQ(ctx->GetState(), qvtStatePauseRequested);
  EXPECT_EQ(ctx->Resume(), 0);
  // Setting the state to 0 from here ends the run loop with no error.
  ctx->SetState(qvtStateStopped);
  runner.Join();
  EXPECT_EQ(runner.result, nullptr);
}

TEST_F(MachineState, SuspendsBackToBackFromTwoThreadsEachFindTheMachineParked) {
  p->e.DeclareGlobal(u"n", new QVTInteger(0));
  p->Function(u"main");
  p->Label("top").Var(u"n", 3).Int(1).Store(0).Free().Jump("top");
  p->Commit();
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  Runner runner{ctx, *image->GetFunctionAddress(u"main")};
  runner.Start();
  while (ctx->GetState() != qvtStateRunning) platform::Sleep(0);

  // Each suspender takes the machine again as soon as the other lets it go: a pause that lands as
  // the last one ends must park the loop (not end the run), and a Resume must not let the machine
  // run under the other thread's pause.
  struct Suspender {
    QVTContext* ctx;
    QVTInteger* n;
    int32_t moved = 0, failed = 0;
  };
  auto body = [](void* self) -> uint32_t {
    auto* s = static_cast<Suspender*>(self);
    for (int32_t round = 0; round < 400; ++round) {
      if (s->ctx->Suspend(5000) != 0) {
        ++s->failed;
        break;
      }
      int32_t seen = s->n->value;
      platform::Sleep(0);
      if (s->n->value != seen) ++s->moved;
      s->ctx->Resume();
    }
    return 0;
  };
  ASSERT_EQ(Global(u"n")->header.type, qvtObjectInteger);
  auto* n = static_cast<QVTInteger*>(Global(u"n"));
  Suspender a{ctx, n}, b{ctx, n};
  platform::Handle first = platform::CreateThread(body, &a, 0, 0, nullptr);
  platform::Handle second = platform::CreateThread(body, &b, 0, 0, nullptr);
  platform::WaitForSingleObject(first, platform::INFINITE);
  platform::WaitForSingleObject(second, platform::INFINITE);
  platform::CloseHandle(first);
  platform::CloseHandle(second);
  EXPECT_EQ(a.failed + b.failed, 0);
  EXPECT_EQ(a.moved + b.moved, 0);
  EXPECT_EQ(ctx->suspendCount.load(), 0);
  EXPECT_EQ(ctx->GetState(), qvtStateRunning);
  // The run goes on counting; on a loaded machine the runner may need several slices to be scheduled.
  ASSERT_EQ(ctx->Suspend(60000), 0);
  int32_t before = GlobalInteger(u"n");
  bool counted = false;
  for (int32_t wait = 0; wait < 2000 && !counted; ++wait) {
    ctx->Resume();
    platform::Sleep(5);
    ASSERT_EQ(ctx->Suspend(60000), 0);
    counted = GlobalInteger(u"n") != before;
  }
  EXPECT_TRUE(counted);
  ctx->Resume();
  ctx->SetState(qvtStateStopped);
  runner.Join();
  EXPECT_EQ(runner.result, nullptr);
}

TEST_F(MachineState, SuspendThatTimesOutRestoresTheState) {
  p->Commit();
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  platform::EnableFakeClock();
  ctx->SetState(qvtStateRunning);  // running, but no loop will ever park
  platform::Handle clock = platform::CreateThread(
      [](void*) -> uint32_t {
        platform::WaitUntilThreadsBlocked(1);
        platform::AdvanceFakeClock(50);
        return 0;
      },
      nullptr, 0, 0, nullptr);
  EXPECT_EQ(ctx->Suspend(50), kWaitTimeout);
  platform::WaitForSingleObject(clock, platform::INFINITE);
  platform::CloseHandle(clock);
  platform::DisableFakeClock();
  EXPECT_EQ(ctx->GetState(), qvtStateRunning);
  EXPECT_EQ(ctx->suspendCount.load(), 0);
  ctx->SetState(qvtStateStopped);
}

TEST_F(MachineState, WaitsAndInterrupts) {
  p->Commit();
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  platform::Handle event = platform::CreateEvent(true, false);
  // Interrupted before the wait: 2, and the interrupt is used up.
  ctx->Interrupt();
  EXPECT_EQ(ctx->Wait(event, 60000, 1), kWaitInterrupted);
  platform::SetEvent(event);
  EXPECT_EQ(ctx->Wait(event, 60000, 1), kWaitDone);
  // Without flag bit 0 a pending interrupt is dropped.
  ctx->Interrupt();
  EXPECT_EQ(ctx->Wait(event, 60000, 0), kWaitDone);
  platform::ResetEvent(event);
  // An interrupt from another thread ends a wait in progress.
  platform::Handle other = platform::CreateThread(
      [](void* c) -> uint32_t {
        platform::WaitUntilThreadsBlocked(1);
        return uint32_t(static_cast<QVTContext*>(c)->Interrupt());
      },
      ctx, 0, 0, nullptr);
  EXPECT_EQ(ctx->Wait(event, platform::INFINITE, 1), kWaitInterrupted);
  platform::WaitForSingleObject(other, platform::INFINITE);
  platform::CloseHandle(other);
  // Time-outs and the empty wait follow the fake clock.
  platform::EnableFakeClock();
  platform::Handle clock = platform::CreateThread(
      [](void*) -> uint32_t {
        for (int i = 0; i < 2; ++i) {
          platform::WaitUntilThreadsBlocked(1);
          platform::AdvanceFakeClock(50);
        }
        return 0;
      },
      nullptr, 0, 0, nullptr);
  EXPECT_EQ(ctx->Wait(nullptr, 50, 0), kWaitTimeout);
  EXPECT_EQ(ctx->Wait(event, 50, 1), kWaitTimeout);
  platform::WaitForSingleObject(clock, platform::INFINITE);
  platform::CloseHandle(clock);
  platform::DisableFakeClock();
  platform::CloseHandle(event);
}

TEST_F(MachineState, LockIsTheScriptLock) {
  p->Commit();
  EXPECT_EQ(ctx->Lock(0), kWaitTimeout);  // no lock before a full Initialize
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  EXPECT_EQ(ctx->Lock(0), 0);
  platform::Handle other = platform::CreateThread(
      [](void* c) -> uint32_t { return uint32_t(static_cast<QVTContext*>(c)->Lock(0)); }, ctx, 0, 0, nullptr);
  platform::WaitForSingleObject(other, platform::INFINITE);
  uint32_t code = 0;
  platform::GetExitCodeThread(other, &code);
  platform::CloseHandle(other);
  EXPECT_EQ(code, uint32_t(kWaitTimeout));
  EXPECT_EQ(ctx->Unlock(), 0);
}

TEST_F(MachineState, StepAndExecuteOnEdges) {
  p->Function(u"main");
  p->Ret(1);
  p->Commit();
  // No image yet.
  ctx->SetState(qvtStateRunning);
  EXPECT_EQ(Text(ctx->Step()), "実行イメージが設定されていません。");
  EXPECT_EQ(ctx->GetState(), 0);
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  // A stopped machine does nothing.
  EXPECT_EQ(ctx->Step(), nullptr);
  EXPECT_EQ(ctx->instructionPointer, 0u);
  EXPECT_EQ(CallAgain(u"main"), "");
  EXPECT_EQ(ctx->finalResult, nullptr);
  EXPECT_EQ(ctx->GetState(), 0);
}

}  // namespace
