/*
 * Skins built in memory as archives go through the resource manager's Load, and the tests then
 * look at what its resource, style and page tables hold. A RecordingManager keeps the warnings for
 * entries that could be passed over, while a fatal problem comes back as Load's result and leaves
 * the tables as they were. Several tests start from the archive made by Skin(), so their counts of
 * 4 resources, 3 styles and 2 pages follow from kDocument and change with it. Other tests fill the
 * table directly through AddResource to reach duplicate ids and the size limit.
 */
#include "sprites/FormResourceManager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../media/KELFileSupport.h"
#include "SkinTestSupport.h"
#include "media/OYRAnimation.h"
#include "media/sound/KELSoundStream.h"

using namespace skin_test;

namespace {

// The counts in the tests come from here: four image elements give 4 resources, b1 and the two
// frames named dup give 3 styles, and main and second give 2 pages. The elements "other" and
// "Page" add nothing and raise no warning.
const char* kDocument = R"(<skin>
  <resource>
    <image id="red" src="img\red.zaf"/>
    <image id="grad" src="grad.zaf"/>
    <image id="lost" src="img\nowhere.zaf"/>
    <image id="text" src="notes.txt"/>
    <sound id="hum" src="nowhere.kel"/>
    <sound id="hiss" src="notes.txt" way="auto"/>
    <other id="x"/>
  </resource>
  <declare_style>
    <button id="b1"><arrange type="button"/></button>
    <frame id="dup" n="1"/>
    <frame id="dup" n="2"/>
  </declare_style>
  <window id="main" width="10"/>
  <page id="main" width="20"/>
  <Page id="ignored"/>
  <page id="second"/>
</skin>)";

// nowhere.zaf and nowhere.kel are left out of the archive on purpose, while notes.txt is there but
// is neither image nor sound, so opening and decoding fail separately. A pixel of grad holds y *
// 16 + x in its low bits; with x below 8 no two pixels are equal, and (1, 2) gives 33. That lets
// ImageReferences tell exactly where a view begins.
std::vector<uint8_t> Skin() {
  return SkinArchive(kDocument,
                     {DirectoryItem("img", {FileItem("red.zaf", ZAFTUArchive::kRaw, SolidImage(4, 3, 0xFFFF0000))}),
                      FileItem("grad.zaf", ZAFTUArchive::kZaftuCode,
                               ZafImage(8, 6, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(y * 16 + x); })),
                      FileItem("notes.txt", ZAFTUArchive::kRaw, Bytes("not an image"))});
}

TEST(FormResourceManager, LoadsResourcesStylesAndPagesAndWarnsAboutBadEntries) {
  RecordingManager manager;
  ASSERT_EQ(manager.Load(Skin()), 0);
  // Every image element gives a resource, the unreadable ones an empty 16 x 16 image; no sound loads.
  EXPECT_EQ(manager.GetResourceCount(), 4u);
  auto* red = SafeCast<OYRAnimation>(manager.FindResource(u"red"));
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->GetImage()->nWidth, 4);
  // (3, 2) is the last pixel of the 4 x 3 image, so a wrong stride or a short read would show
  // here.
  EXPECT_EQ(GetImagePixel(red->GetImage(), 3, 2), 0xFFFF0000u);
  // One file is not in the archive and the other cannot be decoded; both must end in the same
  // transparent placeholder, so that a reference to the id still resolves.
  for (const char16_t* id : {u"lost", u"text"}) {
    auto* placeholder = SafeCast<OYRAnimation>(manager.FindResource(id));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->GetImage()->nWidth, 16);
    EXPECT_EQ(placeholder->GetImage()->nHeight, 16);
    EXPECT_EQ(placeholder->GetImage()->nFormatType, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA);
    EXPECT_EQ(GetImagePixel(placeholder->GetImage(), 5, 5), 0u);
  }
  // A sound that fails leaves no entry at all, unlike an image. The next check shows that ids are
  // compared with their case: "Red" does not find "red".
  EXPECT_EQ(manager.FindResource(u"hum"), nullptr);
  EXPECT_EQ(manager.FindResource(u"Red"), nullptr);
  // Warnings come in document order, images before sounds here. The first text of each pair is for
  // a file that could not be opened, the second for one that opened but could not be decoded. In
  // the first string \\n is a backslash followed by the letter n of the file name, not a line
  // break.
  const std::vector<std::string> expected = {
      "image タグ : img\\nowhere.zaf を開けませんでした。", "image タグ : notes.txt を読み込めませんでした。",
      "sound タグ : nowhere.kel を開けませんでした。", "sound タグ : notes.txt を読み込めませんでした。"};
  EXPECT_EQ(manager.warnings, expected);

  EXPECT_EQ(manager.GetStyleCount(), 3u);
  ASSERT_NE(manager.FindStyle(u"b1"), nullptr);
  EXPECT_NE(manager.FindStyle(u"b1")->FindChild(0, u"arrange"), nullptr);
  ASSERT_NE(manager.FindStyle(u"dup"), nullptr);
  // Pages: "window" and "page" exactly; the later "main" replaces the earlier.
  EXPECT_EQ(manager.GetPageCount(), 2u);
  ASSERT_NE(manager.FindPage(u"main"), nullptr);
  // The default of 0 would show a lost attribute; 20 rather than 10 shows that the page element
  // won over the earlier window with the same id.
  EXPECT_EQ(manager.FindPage(u"main")->GetAttrInteger(u"width", 0), 20);
  EXPECT_EQ(manager.FindPage(u"ignored"), nullptr);
  EXPECT_NE(manager.FindPage(u"second"), nullptr);
}

TEST(FormResourceManager, FatalProblemsReturnTheirTextAndKeepWhatWasLoaded) {
  RecordingManager manager;
  ASSERT_EQ(manager.Load(Skin()), 0);
  // The first load recorded four warnings. They are cleared so that the check after the loop sees
  // just what the failing loads add, which must be nothing.
  manager.warnings.clear();
  // The three inputs fail at successive stages: bytes that are no archive, an archive without
  // system.inf, and a document whose top level has no skin element.
  const std::vector<uint8_t> noSystem = BuildArchive({FileItem("a.zaf", ZAFTUArchive::kRaw, SolidImage(2, 2, 1))});
  const std::vector<uint8_t> noSkin = SkinArchive("<page id=\"p\"/><other/>", {});
  const std::vector<uint8_t> notArchive = Bytes("Varni but not really an archive of anything");
  struct Case {
    const std::vector<uint8_t>* bytes;
    const char* message;
  } cases[] = {{&notArchive, "HUX 書庫ファイルを開けませんでした"},
               {&noSystem, "system.inf を開けませんでした"},
               {&noSkin, "<skin> タグが見つかりません"}};
  for (const Case& c : cases) {
    EErrorCode result = manager.Load(*c.bytes);
    ASSERT_NE(result, 0);
    // A nonzero EErrorCode is itself the address of the message text, hence the cast; 0 means
    // success.
    EXPECT_STREQ(reinterpret_cast<const char*>(result), c.message);
    EXPECT_EQ(manager.GetResourceCount(), 4u);
    EXPECT_EQ(manager.GetStyleCount(), 3u);
    EXPECT_EQ(manager.GetPageCount(), 2u);
  }
  EXPECT_TRUE(manager.warnings.empty());
  // A later skin adds resources and styles and replaces the pages.
  ASSERT_EQ(manager.Load(SkinArchive("<SKIN><Resource><image id=\"red\" src=\"r.zaf\"/></Resource><page id=\"z\"/></SKIN>",
                                     {FileItem("r.zaf", ZAFTUArchive::kRaw, SolidImage(2, 2, 0xFF00FF00))})),
            0);
  // The new "red" is added beside the old one, 4 + 1, and does not replace it. The upper-case SKIN
  // and mixed-case Resource tags are accepted here, although "Page" was ignored as a page tag in
  // the first test.
  EXPECT_EQ(manager.GetResourceCount(), 5u);
  EXPECT_EQ(manager.GetPageCount(), 1u);
  EXPECT_NE(manager.FindPage(u"z"), nullptr);
  manager.DeleteContents();
  EXPECT_EQ(manager.GetResourceCount() + manager.GetStyleCount() + manager.GetPageCount(), 0u);
}

// A reference is an id, optionally followed by a colon and RECT(x,y,w,h). The table covers the
// syntax first through ResolveImageRef, then what GetImage makes of the same string.
TEST(FormResourceManager, ImageReferences) {
  RecordingManager manager;
  ASSERT_EQ(manager.Load(Skin()), 0);
  ImageBuffer* grad = SafeCast<OYRAnimation>(manager.FindResource(u"grad"))->GetImage();
  struct Case {
    const char16_t* reference;
    bool resolves;
    bool hasRect;
    ImageArea view;  // {x, y, w, h} expected of GetImage; w 0: the whole image
  } cases[] = {
      {u"grad", true, false, {0, 0, 0, 0}},
      {u"  grad", true, false, {0, 0, 0, 0}},
      {u"grad:", true, false, {0, 0, 0, 0}},
      {u"grad:whole", true, false, {0, 0, 0, 0}},
      {u"grad:RECT(1,2,3,4)", true, true, {1, 2, 3, 4}},
      {u"grad: RECT ( 2 , 1 , 101B , 0aH ) ", true, true, {2, 1, 5, 5}},  // clipped at the foot
      {u"grad:RECT(-2,0,4,1)", true, true, {0, 0, 2, 1}},
      {u"grad:RECT(1,2,3)", false, false, {}},
      {u"grad:RECT(1,2,3,4", false, false, {}},
      {u"grad:RECT(1;2,3,4)", false, false, {}},
      {u"grad:RECT(1,2,x,4)", false, false, {}},
      {u"grad :RECT(1,2,3,4)", false, false, {}},
      {u"missing", false, false, {}},
      {u"", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EString(c.reference).GetBuffer() ? EString(c.reference).GetBuffer() : ""));
    ImageArea rect{};
    // Starts as true so that a false afterwards proves ResolveImageRef wrote it.
    bool hasRect = true;
    OYRAnimation* animation = manager.ResolveImageRef(c.reference, &rect, &hasRect);
    EXPECT_EQ(animation != nullptr, c.resolves);
    if (!c.resolves) {
      ImageBufferView view;
      EXPECT_EQ(manager.GetImage(c.reference, &view), nullptr);
      continue;
    }
    EXPECT_EQ(hasRect, c.hasRect);
    ImageBufferView view;
    ImageBufferView* image = manager.GetImage(c.reference, &view);
    ASSERT_NE(image, nullptr);
    if (!c.hasRect) {
      // Without a rectangle the resource's own image is returned and the caller's view is not
      // used; with one, the result is the address of that view.
      EXPECT_EQ(image, grad);
      continue;
    }
    EXPECT_EQ(image, &view);
    EXPECT_EQ(view.nWidth, c.view.width);
    EXPECT_EQ(view.nHeight, c.view.height);
    // The view's first pixel is the resource's pixel at the clipped corner.
    EXPECT_EQ(GetImagePixel(&view, 0, 0), GetImagePixel(grad, c.view.x, c.view.y));
  }
  // A rectangle wholly outside the image, and an id that names a resource that is no image.
  ImageBufferView view;
  // grad is 8 wide, so x 20 leaves nothing after clipping, and the next rectangle has no width to
  // begin with. Both give null rather than an empty view.
  EXPECT_EQ(manager.GetImage(u"grad:RECT(20,0,4,4)", &view), nullptr);
  EXPECT_EQ(manager.GetImage(u"grad:RECT(0,0,0,4)", &view), nullptr);
}

TEST(FormResourceManager, EqualIdsAreAllKept) {
  EFormResourceManager manager;
  for (int32_t i = 0; i < 5; ++i) {
    auto* a = new OYRAnimation;
    a->CreateImage(IMAGE_FORMAT_COLOR, i + 1, 1, 32, 0);
    // Widths run from 1 to 5 by i + 1, so "a" gets 1, 3 and 5 and "b" gets 2 and 4. The width thus
    // tells which entry a lookup found.
    EXPECT_EQ(manager.AddResource(i % 2 ? u"b" : u"a", a), 0);
  }
  EXPECT_EQ(manager.GetResourceCount(), 5u);
  auto* b = SafeCast<OYRAnimation>(manager.FindResource(u"b"));
  ASSERT_NE(b, nullptr);
  // Which of several equal ids is found is left open, so either "b" is accepted.
  EXPECT_TRUE(b->GetImage()->nWidth == 2 || b->GetImage()->nWidth == 4);
  EXPECT_EQ(manager.FindResource(u"c"), nullptr);
}

// The arguments 99999 and 100000 sit on either side of the limit: the shorter sound is decoded in
// memory, the longer one streams. An absent way and way="auto" both leave the choice to size,
// while "static" and "dynamic" override it in the direction that size would not have chosen.
TEST(FormResourceManager, SoundsChooseMemoryDecodingBySizeUnlessTheWayIsGiven) {
  const std::vector<uint8_t> shorter = KELSineFile(99999).file;
  const std::vector<uint8_t> longer = KELSineFile(100000).file;
  RecordingManager manager;
  ASSERT_EQ(manager.Load(SkinArchive(R"(<skin><resource>
      <sound id="short" src="se\short.kel"/><sound id="long" src="long.kel" way="auto"/>
      <sound id="fixed" src="long.kel" way="static"/><sound id="streamed" src="se\short.kel" way="dynamic"/>
    </resource></skin>)",
                                     {DirectoryItem("se", {FileItem("short.kel", ZAFTUArchive::kZaftuCode, shorter)}),
                                      FileItem("long.kel", ZAFTUArchive::kRaw, longer)})),
            0);
  EXPECT_TRUE(manager.warnings.empty());
  const std::pair<const char16_t*, uint32_t> modes[] = {{u"short", KELSoundStream::kDecodedInMemory},
                                                        {u"long", KELSoundStream::kStreamFromMemory},
                                                        {u"fixed", KELSoundStream::kDecodedInMemory},
                                                        {u"streamed", KELSoundStream::kStreamFromMemory}};
  for (const auto& [id, mode] : modes) {
    auto* sound = SafeCast<KELSoundStream>(manager.FindResource(id));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetMode(), mode);
  }
  // Sounds are no images.
  ImageBufferView view;
  EXPECT_EQ(manager.GetImage(u"short", &view), nullptr);
}

}  // namespace

namespace {

TEST(FormResourceManager, TablesAndTheDocumentAreBounded) {
  RecordingManager manager;
  for (uint32_t i = 0; i < EFormResourceManager::kMaxTableEntries; ++i) {
    ASSERT_EQ(manager.AddResource(u"same", new OYRAnimation), 0);
  }
  // The table is exactly full after the loop, so this one is refused with 1 and a single warning;
  // the count stays at the limit.
  EXPECT_EQ(manager.AddResource(u"same", new OYRAnimation), 1);
  EXPECT_EQ(manager.GetResourceCount(), EFormResourceManager::kMaxTableEntries);
  EXPECT_EQ(manager.warnings, std::vector<std::string>{"resource タグ : リソースの数が多すぎます。"});
  manager.DeleteContents();
  EXPECT_EQ(manager.GetResourceCount(), 0u);

  std::string huge = "<skin><page id=\"p\"/></skin><!--";
  // The text begins with a complete skin and is padded inside a comment to one byte over the
  // limit. Page "p" would appear if the document were parsed, so a page count of 0 shows that size
  // is checked first.
  huge.resize(EFormResourceManager::kMaxDocumentBytes + 1, 'x');
  const std::vector<uint8_t> archive = BuildArchive({FileItem("system.inf", ZAFTUArchive::kRaw, Bytes(huge))});
  EErrorCode result = manager.Load(archive);
  ASSERT_NE(result, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(result), "system.inf が大きすぎます");
  EXPECT_EQ(manager.GetPageCount(), 0u);
}

}  // namespace
