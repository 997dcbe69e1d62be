/*
 * These tests check how EWindow passes a message on: first to the input filter, then to the
 * interface's PreTranslateMessage and WindowProc, and last to the window's previous or default
 * procedure. They also check that links between window, filter and interface are undone from
 * whichever side ends first. RecordingInterface and CountingFilter note what reaches them, and a
 * test compares these notes with the expected path. In these tests Create and Destroy return null
 * on success.
 */
#include "graphics/Window.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/HeadlessDisplay.h"

namespace {

using namespace platform;

// Records what reaches it and consumes the messages it is told to.
class RecordingInterface : public EWindowInterface {
 public:
  // Records and then forwards to the base class, so default processing still takes place.
  LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
    seen.push_back(message);
    return EWindowInterface::WindowProc(window, message, wParam, lParam);
  }
  // A result of 1 stops the message here, before WindowProc is called and can record it.
  int32_t PreTranslateMessage(Message* message) override { return message->message == consume ? 1 : 0; }
  std::vector<uint32_t> seen;
  uint32_t consume = 0;
};

// Counts how often it is attached and detached, and consumes key-down messages while letting
// others through.
class CountingFilter : public EWindowInputFilter {
 public:
  void Attach(EWindow*) override { ++attached; }
  void Detach(EWindow*) override { ++detached; }
  // A non-null result makes the window pass this filter over; the tests switch that by setting the
  // pointer.
  void* GetSpriteInterface() override { return sprite; }
  int32_t FilterMessage(Message* message) override {
    filtered.push_back(message->message);
    return message->message == WM_KEYDOWN ? 1 : 0;
  }
  int attached = 0, detached = 0;
  void* sprite = nullptr;
  std::vector<uint32_t> filtered;
};

const char* RoutedClass() {
  // A static local is set up once, so the class is registered on the first call and later calls
  // just return its name.
  static const char* name = [] {
    EXPECT_NE(EWindow::RegisterWindowClass("HalvetRoutedWindow", 0, nullptr, nullptr, nullptr, nullptr), 0);
    return "HalvetRoutedWindow";
  }();
  return name;
}

bool Has(const std::vector<uint32_t>& list, uint32_t message) {
  return std::find(list.begin(), list.end(), message) != list.end();
}

TEST(EWindow, FilterThenInterfaceThenDefaultProcessing) {
  // The two flags at the end of a row follow from the order of the steps: a key-up that
  // pre-translation consumes has already been seen by the filter but never gets to WindowProc.
  const struct {
    const char* name;
    bool spriteFilter;  // a filter fed by a sprite interface is skipped
    uint32_t consumedByInterface;
    uint32_t message;
    bool filterSees, interfaceSees;
  } cases[] = {
      {"filter consumes", false, 0, WM_KEYDOWN, true, false},
      {"filter passes", false, 0, WM_KEYUP, true, true},
      {"sprite filter skipped", true, 0, WM_KEYDOWN, false, true},
      {"pre-translation consumes", false, WM_KEYUP, WM_KEYUP, true, false},
  };
  for (const auto& c : cases) {
    RecordingInterface hook;
    hook.consume = c.consumedByInterface;
    CountingFilter filter;
    // Just an address to serve as a non-null sprite interface; the number itself is not used.
    int sprite = 0;
    if (c.spriteFilter) filter.sprite = &sprite;
    // Declared after the hook and the filter, so it is destroyed before them and can still detach
    // from both.
    EWindow window(&hook);
    ASSERT_EQ(window.Create(RoutedClass(), "routed", WS_POPUP, 0, 0, 0, 50, 40, nullptr, nullptr, nullptr), nullptr);
    window.SetInputFilter(&filter);
    // Creating the window has already sent messages to the hook; they are dropped so that just the
    // message under test counts.
    hook.seen.clear();
    EXPECT_EQ(window.SendMessage(c.message, 0, 0), 0) << c.name;
    EXPECT_EQ(Has(filter.filtered, c.message), c.filterSees) << c.name;
    EXPECT_EQ(Has(hook.seen, c.message), c.interfaceSees) << c.name;
    EXPECT_EQ(window.Destroy(), nullptr);
    EXPECT_EQ(window.GetHandle(), nullptr);
  }
}

// Setting the same filter again isn't skipped: it is detached once and attached a second time, so
// the two counts stay paired.
TEST(EWindow, SetInputFilterDetachesBeforeAttachingEvenTheSameFilter) {
  CountingFilter filter;
  {
    EWindow window;
    window.SetInputFilter(&filter);
    window.SetInputFilter(&filter);
    EXPECT_EQ(filter.attached, 2);
    EXPECT_EQ(filter.detached, 1);
  }
  EXPECT_EQ(filter.detached, 2) << "the window's end detaches it";
}

// The procedure a window had before it was subclassed.
std::vector<uint32_t> g_original;
LRESULT OriginalProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  g_original.push_back(message);
  // The unusual result 77 shows that the answer came from this procedure and not from the default
  // one.
  return message == WM_USER ? 77 : DefWindowProc(window, message, wParam, lParam);
}

// Wrapping an existing window replaces its procedure for the wrapper's lifetime, and the old one
// must be back afterwards.
TEST(EWindow, SubclassingReachesThePreviousProcedureAndIsUndoneAtTheEnd) {
  WNDCLASSA c;
  c.lpfnWndProc = OriginalProc;
  c.lpszClassName = "HalvetPlainWindow";
  RegisterClass(&c);
  HWND plain = CreateWindowEx(0, "HalvetPlainWindow", "plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(plain, nullptr);
  RecordingInterface hook;
  {
    EWindow window(plain, &hook);
    // While wrapped, messages enter through the shared procedure, which has to find the object
    // belonging to the window.
    EXPECT_EQ(GetWindowLong(plain, GWL_WNDPROC), reinterpret_cast<intptr_t>(&SharedWindowProc));
    g_original.clear();
    // The message goes from the shared procedure to the hook, on to the base interface and from
    // there to OriginalProc, whose 77 comes back the same way.
    EXPECT_EQ(SendMessage(plain, WM_USER, 0, 0), 77) << "the interface's default goes to the old procedure";
    EXPECT_TRUE(Has(hook.seen, WM_USER));
    EXPECT_TRUE(Has(g_original, WM_USER));
  }
  EXPECT_EQ(GetWindowLong(plain, GWL_WNDPROC), reinterpret_cast<intptr_t>(&OriginalProc));
  // The hook outlives the wrapper, so its pointer to the window must have been cleared.
  EXPECT_EQ(hook.GetWindow(), nullptr);
  hook.seen.clear();
  SendMessage(plain, WM_USER + 1, 0, 0);
  EXPECT_TRUE(hook.seen.empty()) << "messages after the end no longer reach the object";
  // The end of the wrapper left this window open, so the test that created it has to destroy it.
  DestroyWindow(plain);

  // A window made by Create falls back to DefWindowProc: its WM_CLOSE destroys it.
  EWindow made;
  ASSERT_EQ(made.Create(RoutedClass(), "made", WS_POPUP, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr), nullptr);
  // Kept beforehand, because the object may no longer give the handle once the window has been
  // closed.
  HWND handle = made.GetHandle();
  made.SendMessage(WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_NE(made.Destroy(), nullptr) << "already gone";
}

// An interface that ends must clear the window's pointer to it, but must not clear a pointer to a
// different interface.
TEST(EWindowInterface, DestructorDetachesOnlyWhenItIsTheWindowsInterface) {
  RecordingInterface current;
  EWindow window(&current);
  {
    // Attached to the window by someone else while the window holds another interface.
    RecordingInterface stale;
    // Sets the link on the interface's side alone: the window still holds the other one, and that
    // must survive this object's end.
    stale.Attach(&window);
  }
  EXPECT_EQ(window.GetInterface(), &current);
  EXPECT_EQ(current.GetWindow(), &window);
  {
    // Made with new so that it can be deleted while the window is still alive.
    auto* own = new RecordingInterface;
    window.SetInterface(own);
    // Setting a new interface detaches the former one, so the two are not linked to the window
    // together.
    EXPECT_EQ(current.GetWindow(), nullptr);
    delete own;
  }
  // Without this the window would keep a pointer to deleted memory and use it for its next
  // message.
  EXPECT_EQ(window.GetInterface(), nullptr);
}

}  // namespace
