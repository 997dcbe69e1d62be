// The sprite server: stacking order and re-prioritising, the dirty list (clipping, containment,
// replacement, the 33rd rectangle, the whole-image state), what Flush paints, the occlusion window,
// direct mode, and what removal of every child leaves on screen.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sprites/ShapeSprite.h"
#include "sprites/SpriteServer.h"
#include "SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// A leaf of a given rectangle that is always visible.
class Leaf : public ESprite {
 public:
  // ImageRect corners are inclusive, so the default rectangle covers 10 by 10 pixels. The visible
  // flag is set directly, before any server owns the leaf.
  explicit Leaf(const ImageRect& r = {0, 0, 9, 9}) : rect(r) { visible_ = true; }
  void GetRectangle(ImageRect* out) override { *out = rect; }
  void Draw(RenderContext3D*) override {}
  ImageRect rect;
};

// A server that records the rectangles it redraws.
class RedrawRecorder : public RecordingServer {
 public:
  // Flush reaches this override once per rectangle it paints, so an empty list after Flush means
  // that no painting was started. The base call keeps the real drawing going.
  void RedrawRectangle(const ImageRect& r) override {
    redrawn.push_back(r);
    ESpriteServer::RedrawRectangle(r);
  }
  std::vector<ImageRect> redrawn;
};

// Index 0 is the topmost child, so a correctly ordered server yields an ascending list here.
std::vector<int32_t> Priorities(const ESpriteServer& s) {
  std::vector<int32_t> p;
  for (uint32_t i = 0; i < s.GetSpriteCount(); ++i) p.push_back(s.GetSprite(i)->GetPriority());
  return p;
}

// Insertion order 5, 3, 5, 1 ends up stacked as d1, b3, a5, c5. The two fives keep the order in
// which they were added, which the tests below use to tell moves among equals apart.
struct Stack {
  ESpriteServer server;
  Leaf* a5 = new Leaf();
  Leaf* b3 = new Leaf();
  Leaf* c5 = new Leaf();
  Leaf* d1 = new Leaf();
  Stack() {
    server.AddSprite(5, a5);
    server.AddSprite(3, b3);
    server.AddSprite(5, c5);
    server.AddSprite(1, d1);
  }
};

TEST(SpriteServerOrder, SmallestPriorityOnTopAndEqualPrioritiesInInsertionOrder) {
  Stack s;
  EXPECT_EQ(Priorities(s.server), (std::vector<int32_t>{1, 3, 5, 5}));
  EXPECT_EQ(s.server.GetSprite(0), s.d1);
  EXPECT_EQ(s.server.GetSprite(2), s.a5);
  EXPECT_EQ(s.server.GetSprite(3), s.c5);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.server.IndexOfSprite(s.server.GetSprite(i)), int32_t(i));
  EXPECT_EQ(s.server.IndexOfSprite(nullptr), -1);
  // The stranger shares priority 5 with two children, so a lookup that trusted the priority alone
  // would find it. It also lives on the stack: DeleteSprite has to answer 1 without deleting a
  // sprite that is not its child.
  Leaf stranger;
  stranger.SetPriority(5);
  EXPECT_EQ(s.server.IndexOfSprite(&stranger), -1);
  EXPECT_EQ(s.server.RemoveSprite(&stranger), 1);
  EXPECT_EQ(s.server.DeleteSprite(&stranger), 1);
}

TEST(SpriteServerOrder, ReprioritisingMovesPastStrictlyGreaterOrSmallerEntries) {
  {
    Stack s;
    // Moving up, c5 passes a5 because 5 is greater than 3, then stops below b3 because 3 is not
    // greater than 3.
    s.c5->SetPriority(3);  // after the sprite that already has 3
    EXPECT_EQ(s.server.GetSprite(1), s.b3);
    EXPECT_EQ(s.server.GetSprite(2), s.c5);
    EXPECT_EQ(s.server.GetSprite(3), s.a5);
  }
  {
    Stack s;
    // Moving down, d1 passes b3 because 3 is smaller than 5, then stops above a5 because an equal
    // priority is not passed.
    s.d1->SetPriority(5);  // before both 5s
    EXPECT_EQ(s.server.GetSprite(0), s.b3);
    EXPECT_EQ(s.server.GetSprite(1), s.d1);
    EXPECT_EQ(s.server.GetSprite(2), s.a5);
    EXPECT_EQ(Priorities(s.server), (std::vector<int32_t>{3, 5, 5, 5}));
  }
  {
    // Adding a child again re-prioritises it.
    Stack s;
    s.server.AddSprite(0, s.c5);
    EXPECT_EQ(s.server.GetSprite(0), s.c5);
    EXPECT_EQ(s.server.GetSpriteCount(), 4u);
  }
}

TEST(SpriteServerOrder, APriorityChangeThatKeepsTheIndexRefreshesNothing) {
  RecordingServer server;
  ASSERT_NE(server.CreateImage(1, 64, 64, 32, 0), nullptr);
  auto* three = new Leaf();
  auto* five = new Leaf({20, 20, 30, 30});
  server.AddSprite(3, three);
  server.AddSprite(5, five);
  // Both the dirty list and the recorded calls are emptied, so that nothing left from adding the
  // children is counted below.
  server.ClearDirtyRectangles();
  server.refreshes.clear();
  // Priority 4 still sorts after 3, so the child keeps index 1 and the picture cannot change.
  // Priority 1 moves it to index 0, which refreshes its own rectangle once.
  five->SetPriority(4);
  EXPECT_TRUE(server.refreshes.empty());
  five->SetPriority(1);
  ASSERT_EQ(server.refreshes.size(), 1u);
  EXPECT_EQ(server.refreshes[0], (ImageRect{20, 20, 30, 30}));
}

TEST(SpriteServerDirty, RefreshClipsDropsCoveredAndReplacesContainedRectangles) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(1, 640, 480, 32, 0), nullptr);
  // Refresh clips the caller's rectangle in place: {-10, -10, 5, 5} comes back as {0, 0, 5, 5}. A
  // caller that needs the original must keep a copy.
  ImageRect r{-10, -10, 5, 5};
  EXPECT_TRUE(server.Refresh(&r));
  EXPECT_EQ(r, (ImageRect{0, 0, 5, 5}));
  EXPECT_EQ(server.GetDirtyState(), ESpriteServer::kDirtyList);
  ImageRect outside{700, 0, 710, 10};
  EXPECT_FALSE(server.Refresh(&outside));
  // With inclusive corners a right edge of 4 below a left edge of 5 means no pixels at all, so the
  // rectangle is turned down.
  ImageRect empty{5, 5, 4, 10};
  EXPECT_FALSE(server.Refresh(&empty));
  ImageRect inside{1, 1, 4, 4};
  EXPECT_FALSE(server.Refresh(&inside));
  ImageRect other{100, 100, 110, 110};
  EXPECT_TRUE(server.Refresh(&other));
  EXPECT_EQ(server.GetDirtyCount(), 2u);
  // This rectangle contains both stored ones, so they leave the list and the count drops from 2 to
  // 1.
  ImageRect both{0, 0, 200, 200};
  EXPECT_TRUE(server.Refresh(&both));
  ASSERT_EQ(server.GetDirtyCount(), 1u);
  EXPECT_EQ(server.GetDirtyRectangles()[0], both);
}

TEST(SpriteServerDirty, TheThirtyThirdRectangleCollapsesTheListIntoItsBoundingBox) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(1, 640, 480, 32, 0), nullptr);
  for (int32_t i = 0; i < 33; ++i) {
    // The rectangles step 10 pixels to the right and are 4 wide, so none contains another and each
    // needs its own entry. The first is {5, 7, 8, 9} and the last {325, 39, 328, 41}, which gives
    // the bounding box {5, 7, 328, 41}.
    ImageRect r{10 * i + 5, i + 7, 10 * i + 8, i + 9};
    ASSERT_TRUE(server.Refresh(&r));
    ASSERT_LE(server.GetDirtyCount(), 32u);
  }
  ASSERT_EQ(server.GetDirtyCount(), 1u);
  EXPECT_EQ(server.GetDirtyRectangles()[0], (ImageRect{5, 7, 328, 41}));
}

TEST(SpriteServerDirty, WholeImageDamageSwitchesStateAndFlushRedrawsOneRectangle) {
  RedrawRecorder server;
  ASSERT_NE(server.CreateImage(1, 640, 480, 32, 0), nullptr);
  ImageRect some{3, 3, 9, 9};
  server.Refresh(&some);
  // 639 and 479 are the last column and row of the image. Damage of this size replaces the list by
  // a state, so the count falls to 0 although everything is dirty.
  ImageRect whole{0, 0, 639, 479};
  EXPECT_TRUE(server.Refresh(&whole));
  EXPECT_EQ(server.GetDirtyState(), ESpriteServer::kDirtyWhole);
  EXPECT_EQ(server.GetDirtyCount(), 0u);
  ImageRect later{50, 50, 60, 60};
  EXPECT_FALSE(server.Refresh(&later));  // only passed on to an owner; there is none
  server.Flush();
  ASSERT_EQ(server.redrawn.size(), 1u);
  EXPECT_EQ(server.redrawn[0], whole);
  EXPECT_EQ(server.GetDirtyState(), ESpriteServer::kClean);
}

TEST(SpriteServerFlush, AttachedImagesAndEmptyUnfilledServersPaintNothing) {
  ImagePtr image = MakeImage(1, 32, 32, 32, 0x123456);
  {
    RedrawRecorder server;
    // The image stays owned by the smart pointer outside this block, so it outlives the server
    // that borrows it.
    server.AttachImage(image.get());
    server.Refresh(nullptr);
    server.Flush();
    EXPECT_TRUE(server.redrawn.empty());
    EXPECT_EQ(server.GetDirtyState(), ESpriteServer::kClean);
    EXPECT_EQ(GetImagePixel(image.get(), 3, 3), 0x123456u);
  }
  {
    RedrawRecorder server;
    ASSERT_NE(server.CreateImage(1, 32, 32, 32, 0), nullptr);
    FillImageBuffer(server.GetImage(), 0x654321);
    // With no children and no back colour there is nothing to paint. Flush must still reset the
    // state, but the buffer keeps the fill written above.
    server.EnableBackColor(false);
    server.Refresh(nullptr);
    server.Flush();
    EXPECT_TRUE(server.redrawn.empty());
    EXPECT_EQ(GetImagePixel(server.GetImage(), 3, 3), 0x654321u);
  }
}

TEST(SpriteServerFlush, OcclusionIsTestedOnlyAmongTheSixteenBottomMostChildren) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(1, 100, 100, 32, 0), nullptr);
  std::vector<int32_t> log;
  // The priority equals the index, so child 0 is on top and child 19 at the bottom. Of 20
  // children, the sixteen bottom-most are 4 to 19. Child 12 at {10, 10, 20, 20} lies within child
  // 10's {0, 0, 49, 99} and is skipped, while the default rectangle at 60 to 70 lies outside it
  // and is drawn.
  for (int32_t i = 0; i < 20; ++i) {
    ImageRect r{60, 60, 70, 70};
    bool opaque = false;
    if (i == 1) r = {0, 0, 99, 99}, opaque = true;   // above the window: it hides nothing
    if (i == 2) r = {5, 5, 8, 8};                    // above the window: drawn although child 1 covers it
    if (i == 10) r = {0, 0, 49, 99}, opaque = true;  // in the window
    if (i == 12) r = {10, 10, 20, 20};               // under child 10: skipped
    if (i == 19) r = {0, 0, 99, 99};
    server.AddSprite(i, new RecordingChild(i, r, opaque, &log));
  }
  server.Refresh(nullptr);
  server.Flush();
  std::vector<int32_t> expected;
  // Drawing runs from the bottom up, so the log counts down from 19.
  for (int32_t i = 19; i >= 0; --i)
    if (i != 12) expected.push_back(i);
  EXPECT_EQ(log, expected);

  // An opaque child in the window that holds the whole rectangle is the bottom of the drawing.
  log.clear();
  // Child 10 covers {0, 0, 40, 40} completely, so nothing beneath it is drawn. Children 3 to 9 lie
  // outside this part and are still expected in the log: a child is not skipped for missing the
  // dirty rectangle.
  ImageRect part{0, 0, 40, 40};
  server.Refresh(&part);
  server.Flush();
  EXPECT_EQ(log, (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(SpriteServerModes, DirectModeOnlyForUntransformedOpaqueDynamicServers) {
  ESpriteServer server;
  EXPECT_TRUE(server.IsDirectMode());  // no image
  ASSERT_NE(server.CreateImage(1, 16, 16, 32, 0), nullptr);
  EXPECT_FALSE(server.IsDirectMode());
  // The false returned here does not mean that the call failed, as the next check finds the mode
  // switched on.
  EXPECT_FALSE(server.EnableDynamicMode(true));
  EXPECT_TRUE(server.IsDirectMode());
  server.SetTransparency(128);
  EXPECT_FALSE(server.IsDirectMode());
  server.SetTransparency(0);
  SpriteParam p;
  // The current parameters are read first, so that the angle is the one value that changes.
  server.GetSpriteParam(&p);
  p.rRevAngle = 10.0f;
  server.SetSpriteParam(p);
  EXPECT_FALSE(server.IsDirectMode());
  const float* screen = server.GetScreenPosition();
  EXPECT_EQ(screen[0], 8.0f);
  EXPECT_EQ(screen[2], 16.0f);
}

TEST(SpriteServerRemoval, RemovingEveryChildRefreshesWhatWasShownOnce) {
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete all" : "remove all");
    RecordingServer server;
    ASSERT_NE(server.CreateImage(1, 64, 64, 32, 0), nullptr);
    auto* a = new Leaf({1, 1, 5, 5});
    auto* b = new Leaf({20, 20, 30, 30});
    auto* hidden = new Leaf({40, 40, 50, 50});
    hidden->Show(false);
    server.AddSprite(0, a);
    server.AddSprite(1, b);
    server.AddSprite(2, hidden);
    server.ClearDirtyRectangles();
    server.refreshes.clear();
    if (deleting) {
      server.DeleteAllSprites();
    } else {
      // RemoveAllSprites hands the children back without deleting them, so the test has to delete
      // them itself.
      server.RemoveAllSprites();
      EXPECT_EQ(a->GetOwner(), nullptr);
      delete a;
      delete b;
      delete hidden;
    }
    ASSERT_EQ(server.refreshes.size(), 1u);
    // The union of {1, 1, 5, 5} and {20, 20, 30, 30} is reported in one call. The hidden leaf at
    // 40 to 50 must not widen it.
    EXPECT_EQ(server.refreshes[0], (ImageRect{1, 1, 30, 30}));
    EXPECT_EQ(server.GetSpriteCount(), 0u);
    // Nothing visible removed: nothing refreshed.
    server.AddSprite(0, new Leaf({40, 40, 50, 50}));
    server.GetSprite(0)->Show(false);
    server.refreshes.clear();
    server.DeleteAllSprites();
    EXPECT_TRUE(server.refreshes.empty());
  }
}

TEST(SpriteServerRemoval, ARemovedChildRefreshesItsAreaAndIsHandedBack) {
  RecordingServer server;
  ASSERT_NE(server.CreateImage(1, 64, 64, 32, 0), nullptr);
  auto* leaf = new Leaf({2, 2, 6, 6});
  server.AddSprite(7, leaf);
  server.ClearDirtyRectangles();
  EXPECT_EQ(server.RemoveSprite(leaf), 0);
  EXPECT_EQ(leaf->GetOwner(), nullptr);
  ASSERT_EQ(server.GetDirtyCount(), 1u);
  EXPECT_EQ(server.GetDirtyRectangles()[0], (ImageRect{2, 2, 6, 6}));
  // A sprite held by another server moves.
  ESpriteServer other;
  other.AddSprite(0, leaf);
  // AddSprite takes the leaf out of its former server first. A sprite listed in two servers would
  // have two owners.
  server.AddSprite(1, leaf);
  EXPECT_EQ(other.GetSpriteCount(), 0u);
  EXPECT_EQ(leaf->GetOwner(), &server);
}

TEST(ShapeSprites, RectanglesFillAndTransparentOnesAreSkipped) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(1, 16, 16, 32, 0), nullptr);
  server.SetBackColor(0x000010, true);
  auto* caret = new ERectangleSprite();
  caret->SetRect({2, 3, 4, 8});
  caret->SetColor(0xFF0000);
  caret->Show(true);
  server.AddSprite(0, caret);
  server.Refresh(nullptr);
  server.Flush();
  EXPECT_EQ(GetImagePixel(server.GetImage(), 2, 3) & 0xFFFFFF, 0xFF0000u);
  // Right 4 and bottom 8 are still painted and column 5 is not, which pins the inclusive corners.
  // The mask leaves the top byte out of the comparison.
  EXPECT_EQ(GetImagePixel(server.GetImage(), 4, 8) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(GetImagePixel(server.GetImage(), 5, 8) & 0xFFFFFF, 0x000010u);

  // Transparency runs from 0, opaque, to 256, where the sprite counts as invisible even though
  // Show(true) was called.
  caret->SetTransparency(256);
  EXPECT_FALSE(caret->IsVisible());
  server.Refresh(nullptr);
  server.Flush();
  EXPECT_EQ(GetImagePixel(server.GetImage(), 2, 3) & 0xFFFFFF, 0x000010u);
  // A colour change of an invisible rectangle marks nothing.
  caret->SetColor(0x00FF00);
  EXPECT_EQ(server.GetDirtyState(), ESpriteServer::kClean);
  // The rectangle is made opaque again so that its empty shape is the sole reason for nothing
  // being drawn.
  caret->SetTransparency(0);
  caret->SetRect({5, 5, 4, 4});  // empty: nothing drawn
  server.Refresh(nullptr);
  server.Flush();
  EXPECT_EQ(GetImagePixel(server.GetImage(), 4, 4) & 0xFFFFFF, 0x000010u);
}

}  // namespace
