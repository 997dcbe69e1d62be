// The widget base: hit tests, mouse routing (disabled widgets, hover, capture), the focus chain, Tab
// order and groups, child IDs, the command element, ticks and notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Description.h"
#include "sprites/SpriteInterface.h"
#include "SpriteTestSupport.h"

using namespace sprite_test;

namespace {

using Log = std::vector<std::string>;

// A widget that writes what reaches it into a log.
class Probe : public ESpriteInterface {
 public:
  // The log and the image are borrowed and must outlive the widget. A null image is allowed for
  // tests that need no pixels, such as those of groups and IDs.
  Probe(std::string name, Log* log, ImageBuffer* image, int32_t x, int32_t y) : name_(std::move(name)), log_(log) {
    if (image != nullptr) AttachImage(image);
    MovePosition(x, y);
    Show(true);
  }
  // The entry is written before the base class routes the event on, so a parent's line precedes
  // its child's in the log. The other overrides that call the base keep this order too.
  bool OnMouseMove(uint32_t keys, int32_t x, int32_t y) override {
    Write("move", x, y);
    return ESpriteInterface::OnMouseMove(keys, x, y);
  }
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override {
    Write("leave", x, y);
    ESpriteInterface::OnMouseLeave(keys, x, y);
  }
  // Claims the wheel without calling the base class, so the event ends at this widget.
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override {
    Write("wheel", x, y);
    return true;
  }
  // Focus is taken through the parent, so takesFocus may be set only on a widget that has one. It
  // happens before the base class passes the click on, and the click is reported as handled
  // whatever the base returns.
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override {
    Write("down", x, y);
    if (takesFocus) GetParentInterface()->SetFocusChild(this);
    ESpriteInterface::OnLButtonDown(keys, x, y);
    return true;
  }
  void OnSetFocus() override {
    log_->push_back(name_ + " set-focus");
    ESpriteInterface::OnSetFocus();
  }
  void OnKillFocus() override {
    log_->push_back(name_ + " kill-focus");
    ESpriteInterface::OnKillFocus();
  }
  void OnCaptureLost() override {
    log_->push_back(name_ + " capture-lost");
    ESpriteInterface::OnCaptureLost();
  }
  // The base call is what carries the tick down to the children.
  int32_t Tick() override {
    log_->push_back(name_ + " tick");
    return ESpriteInterface::Tick();
  }
  // The base call passes the notification on to the parent, so the log shows the path upwards.
  void Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override {
    log_->push_back(name_ + " notify " + std::to_string(code));
    ESpriteInterface::Notify(sender, code, parameter);
  }
  bool takesFocus = false;

 private:
  void Write(const char* what, int32_t x, int32_t y) {
    log_->push_back(name_ + " " + what + " " + std::to_string(x) + "," + std::to_string(y));
  }
  std::string name_;
  Log* log_;
};

// Member order matters: the log and images are built before the root that borrows them and
// destroyed after it. The children are allocated with new and handed to the root, so a and b are
// plain pointers that dangle once their widget is deleted.
struct Tree {
  Log log;
  ImagePtr big = MakeImage(1, 100, 100, 32);
  ImagePtr small = MakeImage(1, 10, 10, 32);
  Probe root{"root", &log, big.get(), 0, 0};
  Probe* a;
  Probe* b;
  Tree() {
    a = new Probe("a", &log, small.get(), 10, 10);
    b = new Probe("b", &log, small.get(), 50, 50);
    root.AddSpriteWithID(u"A", a);
    root.AddSpriteWithID(u"B", b);
    // Drops whatever was logged during construction, so tests start from an empty log.
    log.clear();
  }
};

TEST(WidgetHitTest, AlphaBelowHalfMissesUnlessAVisibleChildIsHitThere) {
  Log log;
  // Alpha 0x7F is 127, just below half, and the pixel at (5, 5) gets 128, the first value that
  // hits. In a width of 20 the last column is 19, so x = 20 misses as well.
  ImagePtr alpha = MakeImage(0x4000001, 20, 20, 32, 0x7F000000);
  SetImagePixel(alpha.get(), 5, 5, 0x80000000);
  ImagePtr solid = MakeImage(1, 4, 4, 32);
  Probe container("c", &log, alpha.get(), 0, 0);
  EXPECT_TRUE(container.HitTest(5, 5));
  EXPECT_FALSE(container.HitTest(6, 5));
  EXPECT_FALSE(container.HitTest(20, 5));
  // The opaque child covers 10 to 13 both ways, so (11, 11) hits the container through it although
  // the container's own pixel there is too faint. Once hidden, the child no longer counts.
  auto* child = new Probe("child", &log, solid.get(), 10, 10);
  container.AddSprite(0, child);
  EXPECT_TRUE(container.HitTest(11, 11));
  child->Show(false);
  EXPECT_FALSE(container.HitTest(11, 11));

  ImagePtr keyed = MakeImage(0x2000001, 4, 4, 32, 0x00FF00);
  // A pixel equal to the key colour is a hole for hit tests, so only the one pixel painted
  // differently can be hit.
  keyed->nColorKey = 0x00FF00;
  SetImagePixel(keyed.get(), 1, 1, 0x0000FF);
  Probe key("k", &log, keyed.get(), 0, 0);
  EXPECT_TRUE(key.HitTest(1, 1));
  EXPECT_FALSE(key.HitTest(2, 2));
}

TEST(WidgetHitTest, HitTransparencyAndSingularMatricesMiss) {
  Tree t;
  EXPECT_EQ(t.root.FindChildAt(12, 12, nullptr, false), t.a);
  // The third argument names a child to pass over; with a skipped, nothing else lies at (12, 12).
  EXPECT_EQ(t.root.FindChildAt(12, 12, t.a, false), nullptr);
  // The flag arrives the way a description supplies it: a child element whose tag selects the
  // group of settings and whose attribute carries the value as text.
  EDescription command;
  EDescription* flag = command.CreateNode();
  flag->GetTag() = u"basic_flag";
  flag->SetAttrString(u"hit_transparency", u"true");
  command.GetChildList().Add(flag);
  EXPECT_EQ(t.a->ReadCommand(&command), 0);
  EXPECT_TRUE(t.a->GetFlags() & ESpriteInterface::kHitTransparent);
  EXPECT_EQ(t.root.FindChildAt(12, 12, nullptr, false), nullptr);
  // The root still receives the click, but finds no child to pass it to.
  t.root.OnLButtonDown(0, 12, 12);
  EXPECT_EQ(t.log, (Log{"root down 12,12"}));

  t.log.clear();
  SpriteParam p;
  // The block is read first so that only the scale changes and b keeps its position; the miss at
  // (50, 50) is then due to the zero scale alone.
  t.b->GetSpriteParam(&p);
  p.rHorzUnit = 0.0f;
  t.b->SetSpriteParam(p);
  EXPECT_FALSE(t.b->HitTest(50, 50));
  t.root.OnLButtonDown(0, 50, 50);
  EXPECT_EQ(t.log, (Log{"root down 50,50"}));
}

TEST(WidgetRouting, DisabledWidgetsPassNoClicksMovesOrWheelButLeavesStillArrive) {
  Tree t;
  // A child sees the point in its parent's image: here the root's, which lies at (0, 0).
  t.root.OnMouseMove(0, 12, 13);
  EXPECT_EQ(t.root.GetHoverChild(), t.a);
  EXPECT_EQ(t.log, (Log{"root move 12,13", "a move 12,13"}));
  // Disabling stops the root from passing events down but does not clear its hover child, so a is
  // still recorded as hovered for the leave below.
  t.root.EnableInput(false);
  t.log.clear();
  EXPECT_FALSE(t.root.OnMouseMove(0, 52, 52));
  t.root.OnLButtonDown(0, 52, 52);
  t.root.OnMouseWheel(0, 120, 52, 52);
  EXPECT_EQ(t.log, (Log{"root move 52,52", "root down 52,52", "root wheel 52,52"}));
  t.log.clear();
  // The leave must reach a even through a disabled parent, or a would stay in its hovered state.
  // The hover child is cleared afterwards.
  t.root.OnMouseLeave(0, 1, 1);
  EXPECT_EQ(t.log, (Log{"root leave 1,1", "a leave 1,1"}));
  EXPECT_EQ(t.root.GetHoverChild(), nullptr);

  // Moving from one child to another: the old hover child leaves first.
  t.root.EnableInput(true);
  // Makes a the hover child again, since the leave above cleared it.
  t.root.OnMouseMove(0, 12, 12);
  t.log.clear();
  t.root.OnMouseMove(0, 55, 56);
  EXPECT_EQ(t.log, (Log{"root move 55,56", "a leave 55,56", "b move 55,56"}));
}

TEST(WidgetFocus, ClickingAChildThatTakesNoFocusClearsTheChainToTheRoot) {
  Log log;
  ImagePtr big = MakeImage(1, 100, 100, 32), small = MakeImage(1, 10, 10, 32);
  Probe root("root", &log, big.get(), 0, 0);
  auto* page = new Probe("page", &log, big.get(), 0, 0);
  auto* edit = new Probe("edit", &log, small.get(), 0, 0);
  auto* button = new Probe("button", &log, small.get(), 50, 50);
  edit->takesFocus = true;
  root.AddSpriteWithID(u"PAGE", page);
  page->AddSpriteWithID(u"EDIT", edit);
  page->AddSpriteWithID(u"OK", button);
  // The click runs root, page, edit; edit then takes focus in page, and the chain continues
  // upwards so that the root's focus child is page.
  root.OnLButtonDown(0, 3, 3);
  EXPECT_EQ(root.GetFocusChild(), page);
  EXPECT_EQ(page->GetFocusChild(), edit);
  log.clear();
  root.OnLButtonDown(0, 55, 55);
  EXPECT_EQ(root.GetFocusChild(), nullptr);
  EXPECT_EQ(page->GetFocusChild(), nullptr);
  // Focus is cleared only after the click has reached the button, and from the innermost widget
  // outwards.
  EXPECT_EQ(log, (Log{"root down 55,55", "page down 55,55", "button down 55,55", "edit kill-focus", "page kill-focus"}));
}

TEST(WidgetFocus, TabWrapsBothWaysAndMovesInsideFocusedContainersFirst) {
  Log log;
  ImagePtr image = MakeImage(1, 10, 10, 32);
  Probe root("root", &log, image.get(), 0, 0);
  Probe* one = new Probe("one", &log, image.get(), 0, 0);
  auto* box = new Probe("box", &log, image.get(), 0, 0);
  auto* inner1 = new Probe("inner1", &log, image.get(), 0, 0);
  auto* inner2 = new Probe("inner2", &log, image.get(), 0, 0);
  auto* plain = new Probe("plain", &log, image.get(), 0, 0);  // no tab stop
  auto* last = new Probe("last", &log, image.get(), 0, 0);
  // The flags are set before the widgets are added. The box is never given the flag here, yet has
  // it once its children are in.
  for (Probe* p : {one, inner1, inner2, last}) p->SetFlags(p->GetFlags() | ESpriteInterface::kTabStop);
  box->AddSpriteWithID(u"I1", inner1);
  box->AddSpriteWithID(u"I2", inner2);
  EXPECT_TRUE(box->GetFlags() & ESpriteInterface::kTabStop);  // a container holding a tab stop
  root.AddSpriteWithID(u"ONE", one);
  root.AddSpriteWithID(u"BOX", box);
  root.AddSpriteWithID(u"PLAIN", plain);
  root.AddSpriteWithID(u"LAST", last);

  // All widgets share one position, so the order of adding decides the Tab order. With nothing
  // focused, the first step goes to the first stop.
  EXPECT_TRUE(root.MoveFocus(true));
  EXPECT_EQ(root.GetFocusChild(), one);
  // Entering a container also focuses its first stop, so two levels change in one step.
  EXPECT_TRUE(root.MoveFocus(true));
  EXPECT_EQ(root.GetFocusChild(), box);
  EXPECT_EQ(box->GetFocusChild(), inner1);
  EXPECT_TRUE(root.MoveFocus(true));
  EXPECT_EQ(box->GetFocusChild(), inner2);
  // The box has no further stop, so the search goes on in the root and passes over the widget
  // without a tab stop.
  EXPECT_TRUE(root.MoveFocus(true));
  EXPECT_EQ(root.GetFocusChild(), last);
  // The focus does move on a wrap; false only tells the caller that the end was passed.
  EXPECT_FALSE(root.MoveFocus(true));  // wrapped
  EXPECT_EQ(root.GetFocusChild(), one);
  EXPECT_FALSE(root.MoveFocus(false));  // Shift+Tab from the first
  EXPECT_EQ(root.GetFocusChild(), last);
  last->EnableInput(false);
  // A disabled widget is not a stop, and going backwards from the end also passes over plain, so
  // the box is next.
  EXPECT_TRUE(root.MoveFocus(false));
  EXPECT_EQ(root.GetFocusChild(), box);
}

TEST(WidgetGroups, SiblingsWithinAGroupUpToTheNextBoundary) {
  Log log;
  Probe root("root", &log, nullptr, 0, 0);
  Probe* r[4];
  for (int i = 0; i < 4; ++i) {
    r[i] = new Probe("r" + std::to_string(i), &log, nullptr, 0, 0);
    // Boundaries at 0 and 3 give the groups 0, 1, 2 and 3 alone. Going forward from 2 stops before
    // the boundary at 3, and going backward from 3 stops because 3 itself starts a group.
    r[i]->SetFlags(i == 0 || i == 3 ? ESpriteInterface::kGroupStart : 0);
    root.AddSpriteWithID(nullptr, r[i]);
  }
  EXPECT_EQ(root.GetGroupSibling(r[1], true), r[2]);
  EXPECT_EQ(root.GetGroupSibling(r[2], true), nullptr);
  EXPECT_EQ(root.GetGroupSibling(r[1], false), r[0]);
  EXPECT_EQ(root.GetGroupSibling(r[0], false), nullptr);
  EXPECT_EQ(root.GetGroupSibling(r[3], false), nullptr);
}

TEST(WidgetIDs, TheFirstChildOfAnIdKeepsItAndRemovingTheOtherLeavesIt) {
  Log log;
  Probe root("root", &log, nullptr, 0, 0);
  auto* first = new Probe("first", &log, nullptr, 0, 0);
  auto* second = new Probe("second", &log, nullptr, 0, 0);
  auto* page = new Probe("page", &log, nullptr, 0, 0);
  auto* deep = new Probe("deep", &log, nullptr, 0, 0);
  root.AddSpriteWithID(u"SAME", first);
  root.AddSpriteWithID(u"SAME", second);
  root.AddSpriteWithID(u"PAGE", page);
  page->AddSpriteWithID(u"DEEP", deep);
  EXPECT_EQ(root.FindSpriteByID(u"SAME", false), first);
  // Without the recursive argument only direct children are searched.
  EXPECT_EQ(root.FindSpriteByID(u"DEEP", false), nullptr);
  EXPECT_EQ(root.FindSpriteByID(u"DEEP", true), deep);
  // RemoveSprite detaches the child without destroying it, so the caller owns it again and must
  // delete it. DeleteSprite further down does both.
  EXPECT_EQ(root.RemoveSprite(second), 0);
  EXPECT_EQ(root.FindSpriteByID(u"SAME", false), first);
  delete second;
  // A new ID given after the child was added changes nothing for its parent.
  first->SetSpriteID(u"OTHER");
  EXPECT_EQ(root.FindSpriteByID(u"SAME", false), first);
  EXPECT_EQ(root.FindSpriteByID(u"OTHER", false), nullptr);
  // The parent still files this child under the ID it was added with, so deleting it must clear
  // that entry even though the child now carries another ID.
  EXPECT_EQ(root.DeleteSprite(first), 0);
  EXPECT_EQ(root.FindSpriteByID(u"SAME", false), nullptr);
  EXPECT_EQ(root.GetSprite(0), page);
  // Priorities were given as 0, 1 and 2 on adding, and removing children does not renumber the
  // rest: page is now at index 0 with priority 2.
  EXPECT_EQ(page->GetPriority(), 2);
}

TEST(WidgetCapture, CapturedChildGetsTheMouseUntilReleased) {
  Tree t;
  t.a->SetCapture(nullptr);  // a captures for itself: every level up routes to it
  EXPECT_EQ(t.root.GetCaptureChild(), t.a);
  EXPECT_EQ(t.a->GetCaptureChild(), nullptr);
  // The point (80, 80) lies far outside a, so only the capture can bring the click there.
  t.root.OnLButtonDown(0, 80, 80);
  EXPECT_EQ(t.log, (Log{"root down 80,80", "a down 80,80"}));
  t.log.clear();
  t.a->ReleaseCapture(nullptr);
  EXPECT_EQ(t.root.GetCaptureChild(), nullptr);
  EXPECT_EQ(t.log, (Log{"a capture-lost"}));
  // Capture for another child moves it.
  t.b->SetCapture(nullptr);
  t.log.clear();
  // The previous holder is told of its loss, so a widget can end a drag when another one takes the
  // mouse.
  t.a->SetCapture(nullptr);
  EXPECT_EQ(t.log, (Log{"b capture-lost"}));
  EXPECT_EQ(t.root.GetCaptureChild(), t.a);
  // Removing the captured child releases the capture.
  t.log.clear();
  t.root.DeleteSprite(t.a);
  // A capture left behind would route the next mouse event to a destroyed widget.
  EXPECT_EQ(t.root.GetCaptureChild(), nullptr);
}

TEST(WidgetTick, TimerOneTicksEveryChildAndOtherIdsNothing) {
  Tree t;
  // Only timer 1 drives the ticks. It starts at the children, so the root logs no tick of its own,
  // unlike the direct call to Tick below.
  EXPECT_FALSE(t.root.OnTimer(2));
  EXPECT_TRUE(t.log.empty());
  EXPECT_FALSE(t.root.OnTimer(1));
  EXPECT_EQ(t.log, (Log{"a tick", "b tick"}));
  t.log.clear();
  // Clearing the flag on a does not keep its parent's Tick from reaching it.
  t.a->SetFlags(t.a->GetFlags() & ~ESpriteInterface::kPeriodicTick);
  t.root.Tick();
  EXPECT_EQ(t.log, (Log{"root tick", "a tick", "b tick"}));
}

TEST(WidgetRequests, NotificationsAndRequestsGoUpAndEndAtTheTop) {
  Tree t;
  t.a->Notify(t.a, 7, 1);
  EXPECT_EQ(t.log, (Log{"a notify 7", "root notify 7"}));
  // No widget up to the root carries out the request, so 1 comes back from the top; the sound and
  // coordinate requests end the same way.
  EXPECT_EQ(t.a->SetCursorName(u"hand"), 1);
  EXPECT_EQ(t.a->PlaySoundEffect(u"IDSE_BUTTON_FOCUS", 0), 1);
  DrawPoint p{1, 2};
  EXPECT_EQ(t.a->ClientToWindow(&p), 1);  // no window root above
  EDescription command;
  EDescription* input = command.CreateNode();
  input->GetTag() = u"input";
  input->SetAttrString(u"key", u"false");
  command.GetChildList().Add(input);
  t.a->ReadCommand(&command);
  EXPECT_FALSE(t.a->TakesKeys());
}

}  // namespace
