// The script Window on the headless display: its method table, displays opened and closed on their own
// threads, the close request, functions run on the display thread, the window's pixels, the saved
// settings that reopen the display, and the plug-in table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "../HeadlessDisplay.h"
#include "../script/MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "halvet/plugin.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/runtime/RuntimeClasses.h"
#include "script/runtime/Window.h"
#include "sprites/Sprite.h"

namespace {

// Drives script windows on a headless display and checks what a script, the C++ side and a plug-in
// each get back. The fixture clears the display and builds a machine before each test; its helpers
// call methods by name, open a window and copy its pixels. Opening a window starts a display
// thread, so tests that share state with it use atomics, an event and the window's lock. Calls
// sent to that thread also serve as a barrier, because they return after the work queued before
// them. Further down, free helpers run on the display thread or turn a window into bytes and back.
class WindowFixture : public MachineTest {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    platform::headless::ResetDisplay();
    MachineTest::SetUp();
    RegisterScriptRuntimeClasses();
  }

  // Without an error pointer a failing call fails the test at once; with one, the text is handed
  // to the caller to compare. The result object belongs to this helper, which deletes it after
  // reading the value.
  int32_t CallInteger(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments,
                      std::string* error = nullptr) {
    QVTObject* result = nullptr;
    std::string text = Call(self, name, arguments, &result);
    if (error != nullptr) *error = text;
    else EXPECT_EQ(text, "") << "calling " << EString(name).GetBuffer();
    // Stays -999 when there is no result or when it is not an Integer, so tests of refused calls
    // expect this number.
    int32_t value = -999;
    if (result != nullptr && result->header.type == qvtObjectInteger) value = static_cast<QVTInteger*>(result)->value;
    delete result;
    return value;
  }
  // Returns CreateDisplay's own answer: 0 when the display opened, 1 for the size that is refused
  // below.
  int32_t Open(QVTWindow* window, int32_t width = 64, int32_t height = 48) {
    return CallInteger(window, u"CreateDisplay",
                       {new QVTString(u"test", 4), new QVTInteger(0), new QVTInteger(width), new QVTInteger(height)});
  }
  // The window must be open, since its game window is used unchecked. Pixels come row by row, so
  // x, y is at y * width + x.
  static std::vector<uint32_t> Capture(QVTWindow* window) {
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(platform::headless::CaptureWindow(window->GetGameWindow()->GetHandle(), &pixels, &w, &h));
    EXPECT_EQ(w, window->GetWidth());
    EXPECT_EQ(h, window->GetHeight());
    return pixels;
  }
};

// A name's position in this list is the index that CallMemberFunction takes, so reordering or
// inserting a method changes what an index calls.
TEST_F(WindowFixture, MethodTableIsOwnFirstWithTheTwentyNamesInOrder) {
  QVTWindow window;
  const char16_t* names[] = {u"CreateDisplay",     u"CloseDisplay",       u"GetOptionalFuncFlag",
                             u"SetOptionalFuncFlag", u"ChangeCooperationLevel", u"ChangeDisplaySize",
                             u"GetDisplaySize",    u"UpdateWindow",       u"IsWindowActive",
                             u"EnableCommandQueue", u"FlushCommandQueue", u"QueueCommand",
                             u"GetCommand",        u"CallMouseMove",      u"Lock",
                             u"Unlock",            u"SyncTimePaint",      u"AsyncTimePaint",
                             u"ShowCursor",        u"IsShowCursor"};
  for (int32_t i = 0; i < 20; ++i) {
    // Starts at a value that is no valid index, so a look-up that writes nothing fails even for
    // entry 0.
    int32_t index = -5;
    EXPECT_EQ(window.GetMemberFunctionIndex(ctx, &index, names[i]), nullptr);
    EXPECT_EQ(index, i);
  }
  int32_t index = 0;
  // Names are compared with their case: the lower-case spelling of the first method is refused.
  EXPECT_NE(window.GetMemberFunctionIndex(ctx, &index, u"createdisplay"), nullptr);
  EXPECT_STREQ(window.CallMemberFunction(ctx, -1, nullptr), "定義されていない Window 型のメンバ関数を呼び出しています。");
}

TEST_F(WindowFixture, ArgumentRulesAndResultsWithoutADisplay) {
  QVTWindow window;
  std::string error;
  // (method, arguments) -> result or error text
  EXPECT_EQ(CallInteger(&window, u"SyncTimePaint", {}, &error), -999);
  EXPECT_EQ(error, "関数の引数の数が一致しません。");
  EXPECT_EQ(CallInteger(&window, u"SyncTimePaint", {new QVTInteger(16)}), 0);
  EXPECT_EQ(CallInteger(&window, u"IsWindowActive", {}), 0);
  // Unlock with no display and no lock held answers 1; with a lock held on an open display it
  // answers 0.
  EXPECT_EQ(CallInteger(&window, u"Unlock", {}), 1);
  // Answers 0 although there is no display to lock, so a 0 from Lock does not prove that a display
  // exists.
  EXPECT_EQ(CallInteger(&window, u"Lock", {new QVTInteger(0)}), 0);
  EXPECT_EQ(CallInteger(&window, u"GetOptionalFuncFlag", {}), 0);
  EXPECT_EQ(CallInteger(&window, u"IsShowCursor", {}), 0);
  // The cursor setting is kept without a display: IsShowCursor goes from 0 to -1, the script's
  // true. The plug-in table reports the same state as 1.
  EXPECT_EQ(CallInteger(&window, u"ShowCursor", {new QVTInteger(1)}), 0);
  EXPECT_EQ(CallInteger(&window, u"IsShowCursor", {}), -1);
  EXPECT_EQ(CallInteger(&window, u"QueueCommand", {new QVTInteger(3)}, &error), -999);
  EXPECT_EQ(error, "文字列型引数に不正な型のオブジェクトが渡されました。");
  EXPECT_EQ(CallInteger(&window, u"GetCommand", {new QVTInteger(1), new QVTInteger(0)}, &error), -999);
  EXPECT_EQ(error, "引数に構造体が指定されていません。");
  // 4 is the answer for an empty queue. The argument checks come first, as the Integer passed in
  // place of a structure above gave an error instead.
  EXPECT_EQ(CallInteger(&window, u"GetCommand", {new QVTStructure(u"WndSpriteCmd"), new QVTInteger(0)}), 4);
  EXPECT_EQ(Dumped(&window), "");
}

TEST_F(WindowFixture, DisplaysOpenOnTheirOwnThreadsAndCountPerProcess) {
  // The count covers the whole process, so the test compares against the value it started with,
  // not against zero.
  const int32_t before = QVTWindow::GetDisplayCount();
  QVTWindow first, second;
  ASSERT_EQ(Open(&first), 0);
  ASSERT_NE(first.GetGameWindow(), nullptr);
  EXPECT_NE(first.GetWindowInterface()->GetDisplayThread(), platform::GetCurrentThreadId());
  EXPECT_EQ(Dumped(&first), "64x48");
  // Taken before reopening, because the next call replaces the display this id is read from.
  const platform::ThreadId oldThread = first.GetWindowInterface()->GetDisplayThread();
  // Opening again closes the old display first and starts a new display thread.
  ASSERT_EQ(Open(&first, 80, 60), 0);
  EXPECT_NE(first.GetWindowInterface()->GetDisplayThread(), oldThread);
  // Reopening takes one display away and adds one, so the first window still counts once.
  EXPECT_EQ(QVTWindow::GetDisplayCount(), before + 1);
  ASSERT_EQ(Open(&second), 0);
  EXPECT_EQ(QVTWindow::GetDisplayCount(), before + 2);

  QVTObject* size = nullptr;
  EXPECT_EQ(Call(&first, u"GetDisplaySize", {}, &size), "");
  ASSERT_NE(SafeCast<QVTStructure>(size), nullptr);
  EXPECT_EQ(static_cast<QVTStructure*>(size)->GetIntegerMember(u"w", -1), 80);
  EXPECT_EQ(static_cast<QVTStructure*>(size)->GetIntegerMember(u"h", -1), 60);
  delete size;

  // A size no game window takes fails before any image is made, and the next close tidies up.
  QVTWindow huge;
  // Both sides are the largest int32_t, so the pixel count is close to 2 to the power of 62 and
  // cannot be held in 32 bits.
  EXPECT_EQ(Open(&huge, 0x7fffffff, 0x7fffffff), 1);
  // Closing after a failed open must leave the count alone; the two good displays are still before
  // + 2.
  huge.CloseDisplayImpl();
  EXPECT_EQ(QVTWindow::GetDisplayCount(), before + 2);

  EXPECT_EQ(CallInteger(&first, u"CloseDisplay", {}), 0);
  EXPECT_EQ(first.GetGameWindow(), nullptr);
  EXPECT_EQ(first.GetWidth(), 0);
  EXPECT_EQ(QVTWindow::GetDisplayCount(), before + 1);
  EXPECT_EQ(Dumped(&first), "");
}

TEST_F(WindowFixture, CloseRequestQueuesTheExitCommandAndTheWindowStays) {
  QVTWindow window;
  ASSERT_EQ(Open(&window), 0);
  platform::HWND handle = window.GetGameWindow()->GetHandle();
  // The queue is disabled; the close request is queued all the same.
  EXPECT_EQ(platform::SendMessage(handle, platform::WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(platform::IsWindow(handle));
  // The test owns the structure and passes a new reference to it in each call, so the filled
  // members can be read afterwards.
  auto* record = new QVTStructure(u"WndSpriteCmd");
  QVTString keep;
  // The third argument is the remove flag. With 0 the command is read but stays queued; left out,
  // as in the later calls, the command is removed.
  EXPECT_EQ(CallInteger(&window, u"GetCommand", {new DoubleReference(record), new QVTInteger(0), new QVTInteger(0)}), 0);
  QVTWideString id;
  record->GetStringMember(&id, u"strID", u"");
  EXPECT_EQ(std::u16string(id.GetBuffer(), id.GetLength()), u"ID_APP_EXIT");
  EXPECT_EQ(record->GetIntegerMember(u"nNotification", -1), 0);
  // The remove flag 0 left it: the next call gets it again, and then the queue is empty.
  EXPECT_EQ(CallInteger(&window, u"GetCommand", {new DoubleReference(record), new QVTInteger(0)}), 0);
  EXPECT_EQ(CallInteger(&window, u"GetCommand", {new DoubleReference(record), new QVTInteger(0)}), 4);
  delete record;
}

// Written on the display thread and read by the test, hence atomic. The tests store 0 in it to
// forget an earlier run.
std::atomic<platform::ThreadId> g_ranOn{0};
// Gives an answer that differs from its input and notes the thread it ran on, so one call shows
// both the result and the place.
intptr_t Twice(intptr_t value) {
  g_ranOn = platform::GetCurrentThreadId();
  return value * 2;
}
intptr_t RunNested(intptr_t window) {
  // On the display thread itself the function is called directly.
  intptr_t result = -1;
  // A message sent from the display thread to itself and waited for could not be answered, so this
  // call has to run in place. It yields 21 * 2 = 42; -1 would mean the function never ran.
  reinterpret_cast<QVTWindow*>(window)->RunOnDisplayThread(Twice, 21, &result, false);
  return result;
}

TEST_F(WindowFixture, FunctionsRunOnTheDisplayThreadSentPostedOrDirect) {
  QVTWindow window;
  intptr_t result = -1;
  // With no display there is no thread to run on: the answer is 1 and the function is not called.
  EXPECT_EQ(window.RunOnDisplayThread(Twice, 1, &result, false), 1);
  ASSERT_EQ(Open(&window), 0);
  const platform::ThreadId display = window.GetWindowInterface()->GetDisplayThread();
  EXPECT_EQ(window.RunOnDisplayThread(Twice, 5, &result, false), 0);
  EXPECT_EQ(result, 10);
  EXPECT_EQ(g_ranOn.load(), display);
  // A null function is refused with 1 even though the display is open.
  EXPECT_EQ(window.RunOnDisplayThread(nullptr, 5, &result, false), 1);
  g_ranOn = 0;
  EXPECT_EQ(window.RunOnDisplayThread(Twice, 7, &result, true), 0);
  // A posted call does not wait for the function, so the result is set to 0 rather than to 14.
  EXPECT_EQ(result, 0);
  // A sent message is handled after the posted one.
  EXPECT_EQ(window.RunOnDisplayThread(RunNested, intptr_t(&window), &result, false), 0);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_ranOn.load(), display);
}

TEST_F(WindowFixture, OwnSpritePixelsReachTheWindowAndTheRootKeepsTheImage) {
  QVTWindow window;
  ASSERT_EQ(Open(&window), 0);
  // The display draws from the very image of the window's own sprite, not from a copy, as the
  // pointer comparison shows.
  ImageBuffer* image = window.GetOwnSprite()->GetImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(window.GetWindowInterface()->GetImage(), image);
  // A sprite hung under the Window, as a script hangs its sprites.
  auto* box = new EImageSprite;
  ImageBuffer* red = box->CreateImage(1, 16, 16, 32, 0);
  ASSERT_NE(red, nullptr);
  // Rows are reached through pRows, so nothing is assumed about how they lie in memory.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) reinterpret_cast<uint32_t*>(red->pRows[y])[x] = 0xFF0000;
  // The display thread paints on its own ticks, so the sprite tree is changed under the lock to
  // keep a paint from seeing it half built.
  ASSERT_EQ(window.LockInterface(platform::INFINITE), 0);
  box->MovePosition(8, 4);
  box->Show(true);
  window.GetOwnSprite()->AddSprite(0, box);
  window.UnlockInterface();
  EXPECT_EQ(CallInteger(&window, u"UpdateWindow", {}), 0);
  // A paint the display thread began on its own before the update is over once a sent call returns.
  EXPECT_EQ(window.RunOnDisplayThread(Twice, 0, nullptr, false), 0);
  std::vector<uint32_t> pixels = Capture(&window);
  // Checked before the loops, which index the vector without a bounds check.
  ASSERT_EQ(pixels.size(), size_t(64 * 48));
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // The box is 16 by 16 at 8, 4, so it covers x from 8 to 23 and y from 4 to 19: pixel 23, 19
      // is red and 24, 19 is black.
      const bool red = x >= 8 && x < 24 && y >= 4 && y < 20;
      ASSERT_EQ(pixels[size_t(y) * 64 + size_t(x)], red ? 0xFF0000u : 0u) << x << "," << y;
    }
}

TEST_F(WindowFixture, ScriptLockIsCountedOnTheDisplayAndStopsUpdates) {
  QVTWindow window;
  ASSERT_EQ(Open(&window), 0);
  EXPECT_EQ(CallInteger(&window, u"Lock", {}), 0);
  // The count lives on the display's object, not in the script, and goes back to 0 with the
  // matching Unlock.
  EXPECT_EQ(window.GetWindowInterface()->scriptLocks.load(), 1);
  // Inside the lock UpdateWindow does nothing rather than wait for a paint that waits for us.
  EXPECT_EQ(CallInteger(&window, u"UpdateWindow", {}), 0);
  EXPECT_EQ(CallInteger(&window, u"Unlock", {}), 0);
  EXPECT_EQ(window.GetWindowInterface()->scriptLocks.load(), 0);
  // A display closed while the script holds its lock does not hang.
  EXPECT_EQ(CallInteger(&window, u"Lock", {new QVTInteger(100)}), 0);
  EXPECT_EQ(CallInteger(&window, u"CloseDisplay", {}), 0);
}

std::atomic<bool> g_holding{false};
platform::Handle g_release = nullptr;
// Runs on the display thread and keeps the window's lock until the test sets the event.
intptr_t HoldLock(intptr_t window) {
  auto* w = reinterpret_cast<QVTWindow*>(window);
  w->LockInterface(platform::INFINITE);
  g_holding = true;
  platform::WaitForSingleObject(g_release, platform::INFINITE);
  // Unlocked before the flag is cleared, so a test that sees false knows the lock has been given
  // back.
  w->UnlockInterface();
  g_holding = false;
  return 0;
}

TEST_F(WindowFixture, LongLockGivesUpWhileTheDisplayThreadHoldsItAndRestoresTheCount) {
  QVTWindow window;
  ASSERT_EQ(Open(&window), 0);
  // Created before the function is posted, since the display thread waits on this handle as soon
  // as it has the lock.
  g_release = platform::CreateEvent(true, false);
  // Posted, not sent: a sent call would return after the event is set, and this same thread sets
  // it, so both would wait for ever.
  ASSERT_EQ(window.RunOnDisplayThread(HoldLock, intptr_t(&window), nullptr, true), 0);
  while (!g_holding) std::this_thread::yield();
  platform::EnableFakeClock(1000);
  ctx->SetState(qvtStateRunning);
  // -1 means no answer yet and keeps the clock loop going.
  std::atomic<int32_t> answer{-1};
  // ScriptLock blocks its caller, so it gets its own thread while this one moves the clock.
  std::thread locker([&] { answer = window.ScriptLock(ctx, 2500); });
  // Slices of the wait run out as the clock moves; the hold outlasts them all.
  for (int32_t i = 0; i < 60 && answer.load() == -1; ++i) {
    // Waits until both the lock holder and the locker are blocked. Moving the clock earlier could
    // spend time before the locker has begun to wait.
    platform::WaitUntilThreadsBlocked(2, 2000);
    // 25 steps of 100 ms cover the 2500 ms asked for; the limit of 60 leaves room to spare and
    // keeps the loop finite.
    platform::AdvanceFakeClock(100);
  }
  locker.join();
  EXPECT_EQ(answer.load(), 4);
  // The attempt that gave up must leave no count behind, or the display would look locked by a
  // script.
  EXPECT_EQ(window.GetWindowInterface()->scriptLocks.load(), 0);
  ctx->SetState(qvtStateStopped);
  platform::DisableFakeClock();
  platform::SetEvent(g_release);
  while (g_holding) std::this_thread::yield();
  // Closed after the flag has dropped, when the display thread no longer waits on the handle.
  platform::CloseHandle(g_release);
  // Free again: the short form takes it (the display thread's own ticks hold it only briefly).
  EXPECT_EQ(window.ScriptLock(ctx, 500), 0);
  EXPECT_EQ(window.ScriptUnlock(), 0);
}

std::string Saved(QVTWindow* window, QVTContext* ctx) {
  EMemoryFile file;
  EXPECT_EQ(window->Save(&file, ctx), nullptr);
  std::string bytes(file.GetLength(), '\0');
  // Saving leaves the position at the end of the data, so it goes back to the start before the
  // bytes are read.
  file.Seek(0, UVOFileObject::seekBegin);
  file.Read(bytes.data(), uint32_t(bytes.size()));
  return bytes;
}

// Returns Load's own answer: null for success, otherwise the error text.
const char* LoadBytes(QVTWindow* window, QVTContext* ctx, const std::string& bytes) {
  EMemoryFile file;
  file.Write(bytes.data(), uint32_t(bytes.size()));
  file.Seek(0, UVOFileObject::seekBegin);
  return window->Load(&file, ctx);
}

TEST_F(WindowFixture, SavedSettingsReopenTheDisplayAndSaveAgainTheSame) {
  QVTWindow window;
  ASSERT_EQ(Open(&window, 96, 72), 0);
  // Changed from the initial hidden state, so the copy can show a cursor only if the setting was
  // really saved and loaded.
  window.SetCursorShown(true);
  const std::string bytes = Saved(&window, ctx);
  // The Sprite's block, then the caption and the settings.
  const size_t settings = 4 + 4 + 24;
  ASSERT_GT(bytes.size(), settings);
  // Counted from the end: 4 bytes of caption length, the 4 bytes of the caption, then 24 bytes of
  // settings. The caption therefore starts 28 bytes before the end.
  EXPECT_EQ(bytes.substr(bytes.size() - settings + 4, 4), "test");

  QVTWindow copy;
  ASSERT_EQ(LoadBytes(&copy, ctx, bytes), nullptr);
  // The display opens again in the step after the whole game has loaded.
  EXPECT_EQ(copy.GetGameWindow(), nullptr);
  ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
  ASSERT_NE(copy.GetGameWindow(), nullptr);
  EXPECT_EQ(copy.GetWidth(), 96);
  EXPECT_EQ(copy.GetHeight(), 72);
  EXPECT_TRUE(copy.IsCursorShown());
  // Byte for byte the same, so a setting lost or altered by loading would show here.
  EXPECT_EQ(Saved(&copy, ctx), bytes);

  // Width 0: restored without a display.
  QVTWindow none;
  ASSERT_EQ(Open(&none), 0);
  none.CloseDisplayImpl();
  QVTWindow restored;
  ASSERT_EQ(LoadBytes(&restored, ctx, Saved(&none, ctx)), nullptr);
  ASSERT_EQ(restored.CommitAllReference(ctx), nullptr);
  EXPECT_EQ(restored.GetGameWindow(), nullptr);
}

TEST_F(WindowFixture, DamagedSavedBlocksFailWithoutADisplay) {
  QVTWindow window;
  ASSERT_EQ(Open(&window), 0);
  const std::string good = Saved(&window, ctx);
  std::string huge = good;
  // Offset 3 is the highest byte of the caption length, which turns 4 into 0x7F000004, far more
  // than the bytes that follow.
  huge[good.size() - 32 + 3] = '\x7f';  // a caption longer than the block
  // Nothing at all, two cuts near the front, the last byte missing, and the false length.
  std::vector<std::string> cases = {"", good.substr(0, 3), good.substr(0, 10), good.substr(0, good.size() - 1), huge};
  for (const std::string& bytes : cases) {
    QVTWindow target;
    EXPECT_NE(LoadBytes(&target, ctx, bytes), nullptr) << bytes.size();
    EXPECT_EQ(target.GetGameWindow(), nullptr);
  }
}

TEST_F(WindowFixture, PluginTableIsKeptAndReachesTheDisplay) {
  QVTWindow window;
  auto* table = static_cast<QVTWindowInterface*>(window.GetInterface(u"QVT_WINDOW_INTERFACE"));
  ASSERT_NE(table, nullptr);
  // Asking again gives the same table, so a plug-in may compare or keep the pointer while the
  // window lives.
  EXPECT_EQ(window.GetInterface(u"QVT_WINDOW_INTERFACE"), table);
  EXPECT_EQ(QVTTypeTableOwner(table), &window);
  EXPECT_NE(window.GetInterface(u"qvt_window_interface"), table);

  // Filled with 7 so that the zeros for a window without a display must have been written by the
  // call.
  int32_t size[2] = {7, 7};
  table->GetDisplaySize(table, size);
  EXPECT_EQ(size[0], 0);
  EXPECT_EQ(size[1], 0);
  EXPECT_EQ(table->ChangeCooperationLevel(table, 0), 1);
  EXPECT_EQ(table->Lock(table, 0), 0);

  ASSERT_EQ(table->CreateDisplay(table, "plug", 0, 64, 48, 0, 0), 0);
  EXPECT_EQ(table->GetWindowHandle(table), window.GetGameWindow()->GetHandle());
  table->GetDisplaySize(table, size);
  EXPECT_EQ(size[0], 64);
  EXPECT_EQ(size[1], 48);

  QVTWindowCommand record{nullptr, nullptr, 9, 9};
  EXPECT_EQ(table->GetCommand(table, &record, 0, 1), 4);
  // With nothing queued the record is left as it was, still 9.
  EXPECT_EQ(record.notification, 9);
  // Ordinary commands need the queue enabled first, unlike the close request, which is queued even
  // while it is disabled.
  table->EnableCommandQueue(table, 1);
  table->QueueCommand(table, u"form/ok", 3, 5);
  EXPECT_EQ(table->GetCommand(table, &record, 0, 1), 0);
  ASSERT_NE(record.shortId, nullptr);
  auto* shortId = static_cast<QVTStringInterface*>(record.shortId->GetInterface(record.shortId, u"QVT_STRING_INTERFACE"));
  ASSERT_NE(shortId, nullptr);
  // The short id is the part after the slash: form/ok gives ok.
  EXPECT_EQ(std::u16string(shortId->GetText(shortId)), u"ok");
  EXPECT_EQ(record.notification, 3);
  EXPECT_EQ(record.parameter, 5);
  // The caller owns both ids handed out in the record and has to release each of them.
  record.shortId->Release(record.shortId);
  record.fullId->Release(record.fullId);

  table->ShowCursor(table, 1);
  EXPECT_EQ(table->IsShowCursor(table), 1);
  intptr_t result = 0;
  // The last argument 0 sends the call and waits for it, so the result is ready on return: 4 * 2 =
  // 8.
  EXPECT_EQ(table->RunOnDisplayThread(table, Twice, 4, &result, 0), 0);
  EXPECT_EQ(result, 8);
  table->CloseDisplay(table);
  EXPECT_EQ(table->GetWindowHandle(table), nullptr);
}

}  // namespace
