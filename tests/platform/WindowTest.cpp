/*
 * Checks windows on the headless display: creation, frames, lookup, sends between threads,
 * painting, shapes, scrolling, activation, the vertical blank, cursor and capture. Most tests make
 * their window with MakeWindow, whose class sends every message to RecordingProc. That procedure
 * finds the test's Recorder through GWL_USERDATA, logs the message and lets the recorder answer
 * before DefWindowProc does, so a Recorder has to outlive its window. Messages sent on the
 * window's own thread arrive during the call, while queued ones need a PeekMessage or GetMessage
 * loop. Tests with several threads line them up with events or by waiting until they are blocked.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/Gdi.h"
#include "platform/headless/Headless.h"
#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"

namespace {

using namespace platform;
using testsupport::FakeClockTest;
using testsupport::Join;
using testsupport::StartThread;

// A class whose procedure records what it got and answers what a test set for a message.
struct Recorder {
  std::vector<uint32_t> messages;
  // A plain function pointer, so the lambdas given here cannot capture; what they share with a
  // test has to be static. Null leaves every message to DefWindowProc, and a return of -12345 does
  // so for a single message.
  LRESULT (*answer)(HWND, uint32_t, WPARAM, LPARAM) = nullptr;
};

// The recorder comes in through the creation parameter and is stored at WM_NCCREATE, before the
// lookup below, so that WM_NCCREATE itself is already recorded. A message that arrives earlier
// finds null and goes straight to DefWindowProc.
LRESULT RecordingProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLong(window, GWL_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
  }
  auto* recorder = reinterpret_cast<Recorder*>(GetWindowLong(window, GWL_USERDATA));
  if (recorder != nullptr) {
    recorder->messages.push_back(message);
    if (recorder->answer != nullptr) {
      LRESULT r = recorder->answer(window, message, wParam, lParam);
      if (r != -12345) return r;
    }
  }
  return DefWindowProc(window, message, wParam, lParam);
}

// Registers the class on the first call only, since a second registration of the same name fails.
// The initialisation of a static local is thread-safe, which matters because tests make windows on
// several threads.
const char* TestClass() {
  static const char* name = [] {
    WNDCLASSA c;
    c.lpfnWndProc = RecordingProc;
    c.lpszClassName = "HalvetTestWindow";
    EXPECT_NE(RegisterClass(&c), 0);
    return "HalvetTestWindow";
  }();
  return name;
}

// The outer size is 206 x 178. With WS_CAPTION that leaves a client area of 206 - 2 * 3 = 200 by
// 178 - 2 * 3 - 19 = 153, the numbers the paint tests count on.
HWND MakeWindow(Recorder* recorder, const char* caption = "test", uint32_t style = WS_CAPTION) {
  return CreateWindowEx(0, TestClass(), caption, style, 10, 20, 206, 178, nullptr, nullptr, nullptr, recorder);
}

bool Has(const std::vector<uint32_t>& list, uint32_t message) {
  return std::find(list.begin(), list.end(), message) != list.end();
}

TEST(Window, CreationSendsNcCreateAndCreateAndEitherCanRefuse) {
  const struct {
    const char* name;
    LRESULT (*answer)(HWND, uint32_t, WPARAM, LPARAM);
    bool made;
    std::vector<uint32_t> seen;
  } cases[] = {
      {"accepted", nullptr, true, {WM_NCCREATE, WM_CREATE}},
      {"WM_NCCREATE false",
       [](HWND, uint32_t m, WPARAM, LPARAM) -> LRESULT { return m == WM_NCCREATE ? 0 : -12345; },
       false,
       {WM_NCCREATE}},
      {"WM_CREATE -1",
       [](HWND, uint32_t m, WPARAM, LPARAM) -> LRESULT { return m == WM_CREATE ? -1 : -12345; },
       false,
       {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    recorder.answer = c.answer;
    HWND window = MakeWindow(&recorder);
    EXPECT_EQ(window != nullptr, c.made) << c.name;
    // Compares only as many messages as the row lists, so later ones do not matter; the minimum
    // keeps the range valid when fewer arrived.
    std::vector<uint32_t> firsts(recorder.messages.begin(),
                                 recorder.messages.begin() + std::min(recorder.messages.size(), c.seen.size()));
    EXPECT_EQ(firsts, c.seen) << c.name;
    if (window != nullptr) {
      EXPECT_TRUE(DestroyWindow(window));
      EXPECT_FALSE(IsWindow(window));
    }
  }
}

TEST(Window, ClientAreaLiesInsideTheFrameOfTheStyle) {
  const struct {
    uint32_t style;
    RECT client;
  } cases[] = {
      {WS_CAPTION, {0, 0, 200, 153}},  // caption 19 and dialog frame 3
      {WS_POPUP, {0, 0, 206, 178}},
      {WS_POPUP | WS_THICKFRAME, {0, 0, 198, 170}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    HWND window = MakeWindow(&recorder, "frame", c.style);
    RECT client, outer;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_TRUE(EqualRect(client, c.client)) << c.style << ": " << client.right << "x" << client.bottom;
    // Goes the opposite way: the client rectangle grown by the frame has to give the outer size
    // again.
    RECT adjusted = client;
    AdjustWindowRectEx(&adjusted, c.style, false, 0);
    GetWindowRect(window, &outer);
    EXPECT_EQ(adjusted.right - adjusted.left, outer.right - outer.left);
    EXPECT_EQ(adjusted.bottom - adjusted.top, outer.bottom - outer.top);
    POINT p{0, 0};
    ClientToScreen(window, &p);
    // The client area starts one frame width to the right of the outer edge: 3 for the dialog
    // frame, 4 for the thick frame, 0 without one.
    EXPECT_EQ(p.x, outer.left + (c.style & WS_CAPTION ? 3 : c.style & WS_THICKFRAME ? 4 : 0));
    DestroyWindow(window);
  }
}

TEST(Window, HostileSizesAreLimitedAndDeadHandlesAreRefused) {
  Recorder recorder;
  // The width is cut to a limit that depends on the screen, and the negative height becomes 0;
  // creation itself still succeeds.
  HWND window = CreateWindowEx(0, TestClass(), "huge", WS_POPUP, 0, 0, INT32_MAX, -5, nullptr, nullptr, nullptr,
                               &recorder);
  ASSERT_NE(window, nullptr);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_LE(client.right, 2 * GetSystemMetrics(SM_CXSCREEN) + 64);
  EXPECT_EQ(client.bottom, 0);
  // Left edge plus width does not fit in 32 bits here, yet the call succeeds and the size stays
  // within its limit.
  EXPECT_TRUE(SetWindowPos(window, nullptr, INT32_MAX - 10, 0, INT32_MAX, INT32_MAX, SWP_NOZORDER));
  GetClientRect(window, &client);
  EXPECT_LE(client.bottom, 2 * GetSystemMetrics(SM_CYSCREEN) + 64);
  PAINTSTRUCT paint;
  EXPECT_NE(BeginPaint(window, &paint), nullptr);
  EndPaint(window, &paint);
  DestroyWindow(window);

  // From here on the handle is dead, and each call given it reports failure through its return
  // value: false, 0 or null.
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 0);
  EXPECT_FALSE(GetClientRect(window, &client));
  EXPECT_FALSE(ShowWindow(window, SW_SHOW));
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), 0u);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(Window, RegisteredMessagesAndClassesShareOneNumberPerName) {
  // Registered messages get numbers from 0xC000 to 0xFFFF. The name is compared without case, so
  // the second spelling below gives the same number.
  uint32_t a = RegisterWindowMessage("YRN_GAMEWINDOW_SET_OPT_FLAG");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessage("yrn_gamewindow_set_opt_flag"), a);
  EXPECT_NE(RegisterWindowMessage("EInputFilter_BeginFilter"), a);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);

  WNDCLASSA c;
  c.lpfnWndProc = DefWindowProc;
  c.lpszClassName = "RegisteredTwice";
  ATOM atom = RegisterClass(&c);
  EXPECT_GE(atom, 0xC000);
  c.lpszClassName = "registeredtwice";
  EXPECT_EQ(RegisterClass(&c), 0) << "names compare without case";
  // Classes and messages draw from one table of names, so the class name registered as a message
  // gives the class's atom.
  EXPECT_EQ(RegisterWindowMessage("REGISTEREDTWICE"), atom);
  EXPECT_TRUE(UnregisterClass("RegisteredTwice", nullptr));
  EXPECT_FALSE(UnregisterClass("RegisteredTwice", nullptr));
}

TEST(Window, FindWindowMatchesClassWithoutCaseAndCaptionExactly) {
  Recorder r1, r2;
  HWND first = MakeWindow(&r1, "ゲーム");
  HWND second = MakeWindow(&r2, "other");
  EXPECT_EQ(FindWindow("halvettestwindow", "ゲーム"), first);
  EXPECT_EQ(FindWindow("HalvetTestWindow", "other"), second);
  EXPECT_EQ(FindWindow("HalvetTestWindow", "Other"), nullptr);
  EXPECT_EQ(FindWindow("SomethingElse", "other"), nullptr);
  // A null caption matches any caption. While both windows live, the one made first is found here;
  // once it is destroyed, the same call finds the second.
  EXPECT_EQ(FindWindow("HalvetTestWindow", nullptr), first);
  DestroyWindow(first);
  EXPECT_EQ(FindWindow("HalvetTestWindow", "ゲーム"), nullptr);
  EXPECT_EQ(FindWindow("HalvetTestWindow", nullptr), second);
  DestroyWindow(second);
}

// A window made on a thread of its own that pumps its queue until WM_QUIT.
struct WindowThread {
  Recorder recorder;
  HWND window = nullptr;
  ThreadId id = 0;
  Handle thread = nullptr;

  // The new thread uses this object and writes its id into it, so the object has to stay in place
  // until Stop has joined the thread. Waiting for the event makes sure that window is set when
  // Start returns.
  void Start(Handle ready) {
    thread = StartThread(
        [this, ready] {
          window = MakeWindow(&recorder, "threaded");
          // Signalled only after window is stored, because the starter reads it as soon as its
          // wait ends.
          SetEvent(ready);
          Message m;
          while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
          // Reached when GetMessage returns 0 for WM_QUIT. The window is destroyed here because a
          // window has to be destroyed by the thread that made it.
          DestroyWindow(window);
          return 0u;
        },
        &id);
    WaitForSingleObject(ready, INFINITE);
  }
  // The quit message goes to the thread, not to the window, and ends its loop; the join then waits
  // until the window is gone.
  void Stop() {
    PostThreadMessage(id, WM_QUIT, 0, 0);
    Join(thread);
  }
};

TEST(Window, SendsAcrossThreadsAreServedByAWaitingSender) {
  // An auto-reset event: each wait consumes the signal, so one event serves both starts in turn.
  Handle ready = CreateEvent(false, false);
  WindowThread a, b;
  a.Start(ready);
  b.Start(ready);
  // Static because the answer functions cannot capture, and atomic because the test thread writes
  // it while b's thread reads it.
  static std::atomic<HWND> partner;
  // b's window answers WM_USER by sending WM_USER+1 back to a's window, whose thread is waiting in its
  // own send to b: it must serve that send meanwhile.
  b.recorder.answer = [](HWND, uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    if (m != WM_USER) return -12345;
    return SendMessage(partner.load(), WM_USER + 1, w, 0) + 1;
  };
  a.recorder.answer = [](HWND window, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) return LRESULT(w * 10);
    if (m == WM_USER + 2) return SendMessage(reinterpret_cast<HWND>(l), WM_USER, w, 0);
    return -12345;
  };
  partner = a.window;
  // Sent from the test thread to a, which sends to b, which sends back to a.
  EXPECT_EQ(SendMessage(a.window, WM_USER + 2, 4, reinterpret_cast<LPARAM>(b.window)), 41);
  EXPECT_EQ(GetWindowThreadProcessId(a.window, nullptr), a.id);
  b.Stop();
  a.Stop();
  CloseHandle(ready);
}

TEST_F(FakeClockTest, SendTimesOutWithdrawsTheMessageAndFailsWhenTheOwnerEnds) {
  // ready resets itself after each wait and is used again for the second owner below; go stays set
  // once it is signalled.
  Handle ready = CreateEvent(false, false), go = CreateEvent(true, false);
  Recorder recorder;
  HWND window = nullptr;
  ThreadId owner = 0;
  Handle thread = StartThread(
      [&] {
        window = MakeWindow(&recorder, "busy");
        SetEvent(ready);
        WaitForSingleObject(go, INFINITE);  // not pumping
        Message m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        // The loop above has emptied the queue, so a message that was still there after the
        // time-out would be in the log by now.
        bool sawWithdrawn = Has(recorder.messages, WM_USER + 7);
        DestroyWindow(window);
        return sawWithdrawn ? 1u : 0u;
      },
      &owner);
  WaitForSingleObject(ready, INFINITE);

  // A value the call could not give by chance, to show that a time-out leaves the result
  // untouched.
  uintptr_t result = 99;
  std::atomic<LRESULT> sent{-1};
  Handle sender = StartThread([&] {
    sent = SendMessageTimeout(window, WM_USER + 7, 0, 0, SMTO_NORMAL, 100, &result);
    return 0u;
  });
  // The owner waits for go and the sender sits in its send. Only when both are blocked has the 100
  // ms time-out started, so the steps of 99 and 1 ms meet it exactly.
  ASSERT_TRUE(WaitUntilThreadsBlocked(2));
  AdvanceFakeClock(99);
  ASSERT_TRUE(WaitUntilThreadsBlocked(2));
  EXPECT_EQ(sent.load(), -1) << "still waiting before the time-out";
  AdvanceFakeClock(1);
  Join(sender);
  EXPECT_EQ(sent.load(), 0);
  EXPECT_EQ(result, 99u);
  SetEvent(go);
  EXPECT_EQ(Join(thread), 0u) << "a withdrawn message never reaches the window";

  // An owner that ends while a send waits for it lets the sender go.
  Handle hold = CreateEvent(true, false);
  Recorder r2;
  HWND w2 = nullptr;
  Handle t2 = StartThread([&] {
    w2 = MakeWindow(&r2, "ending");
    SetEvent(ready);
    WaitForSingleObject(hold, INFINITE);
    return 0u;  // ends without pumping or destroying its window
  });
  WaitForSingleObject(ready, INFINITE);
  std::atomic<LRESULT> answered{-1};
  Handle s2 = StartThread([&] {
    // Without a time-out, only the end of the owner can let this send return.
    answered = SendMessageTimeout(w2, WM_USER, 0, 0, SMTO_NORMAL, INFINITE, nullptr);
    return 0u;
  });
  // Makes sure the send is already waiting when the owner is told to end; otherwise it might only
  // meet a dead handle.
  ASSERT_TRUE(WaitUntilThreadsBlocked(2));
  SetEvent(hold);
  Join(t2);
  Join(s2);
  EXPECT_EQ(answered.load(), 0);
  EXPECT_FALSE(IsWindow(w2)) << "a thread's windows go with it";
  for (Handle h : {ready, go, hold}) CloseHandle(h);
}

TEST(Window, PaintComesUntilTheWindowIsValidatedAndOnlyWhenVisible) {
  Recorder recorder;
  HWND window = MakeWindow(&recorder);
  Message m;
  EXPECT_FALSE(PeekMessage(&m, window, WM_PAINT, WM_PAINT, PM_REMOVE)) << "hidden: no paint";
  RECT part{10, 10, 20, 20};
  InvalidateRect(window, &part, false);
  EXPECT_FALSE(PeekMessage(&m, window, WM_PAINT, WM_PAINT, PM_REMOVE));
  ShowWindow(window, SW_SHOWNA);
  // WM_PAINT is not a stored message: it is given again as long as part of the window is invalid,
  // so even PM_REMOVE does not use it up.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) << "round " << i;
    EXPECT_EQ(m.window, window);
  }
  RECT update;
  EXPECT_TRUE(GetUpdateRect(window, &update, false));
  EXPECT_TRUE(EqualRect(update, RECT{0, 0, 200, 153})) << "showing invalidates the whole client area";
  PAINTSTRUCT paint;
  // BeginPaint validates the update area, which is why no WM_PAINT follows below.
  ASSERT_NE(BeginPaint(window, &paint), nullptr);
  EXPECT_TRUE(EqualRect(paint.rcPaint, RECT{0, 0, 200, 153}));
  EndPaint(window, &paint);
  EXPECT_FALSE(PeekMessage(&m, window, WM_PAINT, WM_PAINT, PM_REMOVE));

  RECT a{5, 5, 10, 10}, b{50, 40, 60, 45};
  InvalidateRect(window, &a, false);
  InvalidateRect(window, &b, true);
  GetUpdateRect(window, &update, false);
  // GetUpdateRect gives the bound of both parts: the left and top of a, the right and bottom of b.
  EXPECT_TRUE(EqualRect(update, RECT{5, 5, 60, 45}));
  // UpdateWindow paints at once (DefWindowProc validates).
  EXPECT_TRUE(UpdateWindow(window));
  EXPECT_FALSE(GetUpdateRect(window, &update, false));
  EXPECT_TRUE(Has(recorder.messages, WM_ERASEBKGND));
  DestroyWindow(window);
}

TEST(Window, PaintingIntoTheWindowDcIsPresented) {
  Recorder recorder;
  HWND window = MakeWindow(&recorder);
  ShowWindow(window, SW_SHOWNA);
  // A 4 x 2 pattern in a memory DC, copied to (3, 5).
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down, so bits[0] is the upper left pixel and pixel
  // (x, y) is bits[y * 4 + x].
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits);
  SelectObject(memory, bitmap);
  // Each pixel gets a colour of its own and none is 0, so a shifted or flipped copy would show, as
  // would a pixel left unpainted.
  for (uint32_t i = 0; i < 8; ++i) static_cast<uint32_t*>(bits)[i] = 0x010203u * (i + 1);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  ASSERT_TRUE(BitBlt(dc, 3, 5, 4, 2, memory, 0, 0, SRCCOPY));
  EndPaint(window, &paint);
  std::vector<uint32_t> picture;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(headless::CaptureWindow(window, &picture, &width, &height));
  ASSERT_EQ(width, 200);
  ASSERT_EQ(height, 153);
  // Pattern pixel (x, y) belongs at (3 + x, 5 + y) of the picture, whose rows are 200 pixels long.
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(picture[size_t(5 + y) * 200 + 3 + x], 0x010203u * (y * 4 + x + 1));
  EXPECT_EQ(picture[0], 0u);
  // The DC goes first because the bitmap is still selected into it, and GDI does not delete a
  // selected bitmap.
  DeleteDC(memory);
  DeleteObject(bitmap);
  DestroyWindow(window);
}

TEST(Window, ThePaintWritesOnlyInsideTheUpdateAreasRectangles) {
  Recorder recorder;
  HWND window = MakeWindow(&recorder);
  ShowWindow(window, SW_SHOWNA);
  PAINTSTRUCT paint;
  // An empty paint uses up the area that showing the window made invalid; with the whole client
  // area still invalid, the limits tested below would not show.
  BeginPaint(window, &paint);
  EndPaint(window, &paint);
  // A client-sized pattern, painted over two separate invalid parts.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 200, -153, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits);
  SelectObject(memory, bitmap);
  for (uint32_t i = 0; i < 200u * 153u; ++i) static_cast<uint32_t*>(bits)[i] = 0x00FF8000u;
  const RECT a{10, 10, 20, 20}, b{100, 50, 130, 60};
  InvalidateRect(window, &a, false);
  InvalidateRect(window, &b, false);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(window, &update, false));
  // The bound also covers the gap between the two parts. rcPaint reports this bound, but the
  // drawing is held to the parts themselves.
  EXPECT_TRUE(EqualRect(update, RECT{10, 10, 130, 60}));
  HDC dc = BeginPaint(window, &paint);
  EXPECT_TRUE(EqualRect(paint.rcPaint, RECT{10, 10, 130, 60}));
  // Copies over the whole client area, so only the clipping to a and b can keep the other pixels
  // at 0.
  ASSERT_TRUE(BitBlt(dc, 0, 0, 200, 153, memory, 0, 0, SRCCOPY));
  EndPaint(window, &paint);
  std::vector<uint32_t> picture;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(headless::CaptureWindow(window, &picture, &width, &height));
  ASSERT_EQ(width, 200);
  for (int32_t y = 0; y < 153; ++y) {
    for (int32_t x = 0; x < 200; ++x) {
      const bool inside = PtInRect(a, POINT{x, y}) || PtInRect(b, POINT{x, y});
      ASSERT_EQ(picture[size_t(y) * 200 + x], inside ? 0x00FF8000u : 0u) << x << "," << y;
    }
  }
  // Outside a paint the DC writes anywhere again.
  dc = GetDC(window);
  ASSERT_TRUE(BitBlt(dc, 0, 0, 200, 153, memory, 0, 0, SRCCOPY));
  ReleaseDC(window, dc);
  ASSERT_TRUE(headless::CaptureWindow(window, &picture, &width, &height));
  EXPECT_EQ(picture[0], 0x00FF8000u);
  // A part validated goes exactly: a hole leaves the rest to paint.
  const RECT whole{0, 0, 100, 100}, hole{20, 20, 40, 40};
  InvalidateRect(window, &whole, false);
  // The hole lies inside the invalid part, so the bound reported below stays the same although the
  // area has shrunk.
  ValidateRect(window, &hole);
  ASSERT_TRUE(GetUpdateRect(window, &update, false));
  EXPECT_TRUE(EqualRect(update, whole));
  // The two halves meet at x = 30, in the middle of the hole, and together cover all that was
  // left.
  const RECT left{0, 0, 30, 100}, right{30, 0, 100, 100};
  ValidateRect(window, &left);
  ValidateRect(window, &right);
  EXPECT_FALSE(GetUpdateRect(window, &update, false));
  DeleteDC(memory);
  DeleteObject(bitmap);
  DestroyWindow(window);
}

TEST(Window, AWindowKeepsTheShapeItIsGivenUntilAnotherComes) {
  Recorder recorder;
  HWND window = MakeWindow(&recorder);
  // GetWindowRgn writes into a region that already exists, so an empty one is made to receive the
  // copies.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(window, copy), RGN_ERROR) << "no shape yet";
  // The window takes over the region it is given, so the test never deletes those it passes in;
  // only copy stays its own.
  EXPECT_NE(SetWindowRgn(window, CreateEllipticRgn(0, 0, 100, 80), false), 0);
  EXPECT_EQ(GetWindowRgn(window, copy), COMPLEXREGION);
  // (50, 40) is the centre of the ellipse. (1, 1) lies within its bounding rectangle but outside
  // the curve, so this tells the shape from a plain rectangle.
  EXPECT_TRUE(PtInRegion(copy, 50, 40));
  EXPECT_FALSE(PtInRegion(copy, 1, 1));
  EXPECT_NE(SetWindowRgn(window, CreateRectRgn(0, 0, 10, 10), true), 0);  // the ellipse is deleted
  EXPECT_EQ(GetWindowRgn(window, copy), SIMPLEREGION);
  EXPECT_NE(SetWindowRgn(window, nullptr, false), 0);
  EXPECT_EQ(GetWindowRgn(window, copy), RGN_ERROR);
  EXPECT_NE(SetWindowRgn(window, CreateRectRgn(0, 0, 10, 10), false), 0);  // goes with the window
  DeleteObject(copy);
  DestroyWindow(window);
  EXPECT_EQ(SetWindowRgn(window, nullptr, false), 0);
}

TEST(Window, ScrollingMovesTheFrameAndInvalidatesWhatItUncovers) {
  Recorder recorder;
  HWND window = MakeWindow(&recorder);
  ShowWindow(window, SW_SHOWNA);
  PAINTSTRUCT paint;
  // Empties the update area first, so that what GetUpdateRect gives later comes from the scroll
  // alone.
  BeginPaint(window, &paint);
  EndPaint(window, &paint);
  // Rows of 0x000100 * y: the row number shows where a row went.
  HDC dc = GetDC(window);
  BITMAPINFO info{};
  // A source one pixel wide and 153 rows high, top-down, which StretchDIBits widens to the full
  // 200 pixels. Row numbers up to 152 fit into the one colour byte they are put in.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, -153, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint32_t> column(153);
  for (uint32_t y = 0; y < 153; ++y) column[y] = 0x000100u * y;
  StretchDIBits(dc, 0, 0, 200, 153, 0, 0, 1, 153, column.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  RECT update;
  // Moves the picture up by 3 rows and so uncovers the last three, 150 to 152. The return value 2
  // is SIMPLEREGION: the uncovered part is one rectangle.
  EXPECT_EQ(ScrollWindowEx(window, 0, -3, nullptr, nullptr, nullptr, &update, SW_INVALIDATE), 2);
  EXPECT_TRUE(EqualRect(update, RECT{0, 150, 200, 153}));
  RECT invalid;
  EXPECT_TRUE(GetUpdateRect(window, &invalid, false));
  EXPECT_TRUE(EqualRect(invalid, update));
  ReleaseDC(window, dc);
  std::vector<uint32_t> picture;
  int32_t width = 0, height = 0;
  headless::CaptureWindow(window, &picture, &width, &height);
  // Row 10 now shows what was row 13, and row 149 the former last row, 152.
  EXPECT_EQ(picture[size_t(10) * 200 + 7], 0x000100u * 13);
  EXPECT_EQ(picture[size_t(149) * 200], 0x000100u * 152);
  // 500 is more than the width of 200, so nothing of the old picture stays in view.
  EXPECT_EQ(ScrollWindowEx(window, 500, 0, nullptr, nullptr, nullptr, &update, 0), 2) << "all of it uncovered";
  EXPECT_TRUE(EqualRect(update, RECT{0, 0, 200, 153}));
  DestroyWindow(window);
}

TEST(Window, ActivationAndFocusMoveWithMessagesToBothWindows) {
  Recorder r1, r2;
  HWND first = MakeWindow(&r1, "one"), second = MakeWindow(&r2, "two");
  ShowWindow(first, SW_SHOW);
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_EQ(GetFocus(), first);
  // Forgets what creation and showing sent, so that the WM_KILLFOCUS found below can only come
  // from the change to the second window.
  r1.messages.clear();
  static LPARAM lastInactive;
  r1.answer = [](HWND, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_ACTIVATE && (w & 0xFFFF) == WA_INACTIVE) lastInactive = l;
    return -12345;
  };
  SetForegroundWindow(second);
  // With WA_INACTIVE the lParam names the window that becomes active.
  EXPECT_EQ(lastInactive, reinterpret_cast<LPARAM>(second));
  EXPECT_TRUE(Has(r1.messages, WM_KILLFOCUS));
  EXPECT_TRUE(Has(r2.messages, WM_SETFOCUS));
  // Another program takes the activation: the lParam of WA_INACTIVE is null.
  headless::InjectActivation(second);
  // Null stands for an activation outside this program. The loop below has to run before the
  // result is checked.
  headless::InjectActivation(nullptr);
  Message m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
  DestroyWindow(first);
  DestroyWindow(second);
}

TEST(Window, CloseFromTheFrameReachesWmCloseUnlessTheClassHasNoClose) {
  for (bool noClose : {false, true}) {
    Recorder recorder;
    HWND window = MakeWindow(&recorder);
    // This changes the class, which all windows made by MakeWindow share, and not just this
    // window.
    SetClassLong(window, GCL_STYLE, noClose ? CS_NOCLOSE : 0);
    headless::InjectCloseRequest(window);
    Message m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    EXPECT_EQ(Has(recorder.messages, WM_CLOSE), !noClose) << noClose;
    // Without CS_NOCLOSE the request becomes WM_CLOSE and the window is gone; with it the window
    // survives and has to be destroyed below.
    EXPECT_EQ(IsWindow(window), noClose) << "DefWindowProc's WM_CLOSE destroys the window";
    if (IsWindow(window)) {
      // Puts the shared class style back, so that windows of other tests can be closed again.
      SetClassLong(window, GCL_STYLE, 0);
      DestroyWindow(window);
    }
  }
}

TEST_F(FakeClockTest, TheVerticalBlankFollowsTheClock) {
  // 60 Hz: a 16 ms period on the clock, the first millisecond of it in the blank.
  AdvanceFakeClock(16 - kStart % 16);
  const struct {
    uint32_t advance;
    bool inBlank;
    uint32_t line;
  } steps[] = {{0, true, 0}, {1, false, 0}, {7, false, 768 * 7 / 15}, {7, false, 768 * 14 / 15}, {1, true, 0}};
  for (const auto& s : steps) {
    AdvanceFakeClock(s.advance);
    uint32_t line = 12345;
    EXPECT_EQ(GetScanLine(&line), !s.inBlank) << GetTickCount();
    // In the blank GetScanLine returns false, and the line is not looked at.
    if (!s.inBlank) {
      EXPECT_EQ(line, s.line) << GetTickCount();
    }
  }
  // A wait for the blank sleeps on the clock until the next period begins.
  AdvanceFakeClock(5);
  std::atomic<bool> done{false};
  Handle waiter = StartThread([&] {
    WaitForVerticalBlank();
    done = true;
    return 0u;
  });
  // The clock is 5 ms into the period here, so 11 ms remain. The thread has to be asleep before
  // they are spent as 10 and 1.
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  AdvanceFakeClock(10);
  ASSERT_TRUE(WaitUntilThreadsBlocked(1));
  EXPECT_FALSE(done.load());
  AdvanceFakeClock(1);
  Join(waiter);
  EXPECT_TRUE(done.load());
  EXPECT_EQ(GetTickCount() % 16, 0u);
}

TEST(Window, CursorClipIsLimitedToTheScreenAndCaptureMovesWithNotice) {
  RECT wide{-50, 100, 5000, 700};
  ClipCursor(&wide);
  RECT clip;
  GetClipCursor(&clip);
  // Left and right are cut to the screen, while top and bottom already lie on it and stay.
  EXPECT_TRUE(EqualRect(clip, RECT{0, 100, GetSystemMetrics(SM_CXSCREEN), 700}));
  SetCursorPos(-10, 900);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 0);
  // The cursor is held inside the clip, whose bottom of 700 is exclusive, so 900 becomes 699.
  EXPECT_EQ(p.y, 699);
  ClipCursor(nullptr);
  EXPECT_EQ(headless::ClipRectangle(), nullptr);

  Recorder r1, r2;
  HWND first = MakeWindow(&r1), second = MakeWindow(&r2);
  EXPECT_EQ(SetCapture(first), nullptr);
  // SetCapture returns the window that had the capture before, and that window is told of the loss
  // with WM_CAPTURECHANGED.
  EXPECT_EQ(SetCapture(second), first);
  EXPECT_TRUE(Has(r1.messages, WM_CAPTURECHANGED));
  DestroyWindow(second);
  EXPECT_EQ(GetCapture(), nullptr) << "a destroyed window loses the capture";
  DestroyWindow(first);
}

}  // namespace
