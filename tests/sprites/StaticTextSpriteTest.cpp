/*
 * Checks how text styles are read from markup and how a text sprite renders them into an image.
 * Markup is parsed into a description, the description fills a TextStyle, and RenderText draws the
 * style's text into a text image, of which the sprite's own image shows a view. The results are
 * judged by pixels: the box around the ink, and counts of pixels near a colour. A first RenderText
 * has to come before SetText or a command can have an effect, because both work on the stored
 * style.
 */
#include "sprites/StaticTextSprite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SkinTestSupport.h"
#include "base/StreamBuffer.h"

namespace {

// A document element parsed from text.
struct Document {
  EDescription root;
  // The text goes through a stream buffer into the root, and the parsed element becomes the root's
  // first child. Element() points into the root, so the Document must outlive its use.
  explicit Document(const std::string& text) {
    EStreamBuffer fifo;
    fifo.Write(text.data(), uint32_t(text.size()));
    root.ReadDescription(fifo, 1, 1);
  }
  EDescription* Element() { return root.GetChildAt(0); }
};

// The box holding every pixel whose alpha is not 0; {0, 0, -1, -1} when there is none.
ImageRect InkBox(const ImageBufferView* image) {
  // The box starts inverted, so the first inked pixel sets all four edges. A left edge still at
  // INT32_MAX means that no pixel was found.
  ImageRect box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t y = 0; y < image->nHeight; ++y)
    for (int32_t x = 0; x < image->nWidth; ++x) {
      if ((GetImagePixel(image, x, y) >> 24) == 0) continue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
    }
  return box.left == INT32_MAX ? ImageRect{0, 0, -1, -1} : box;
}

// Pixels (nearly) fully covered in the colour: alpha and each channel within 2 of it.
int32_t CountPixels(const ImageBufferView* image, uint32_t argb) {
  int32_t n = 0;
  for (int32_t y = 0; y < image->nHeight; ++y)
    for (int32_t x = 0; x < image->nWidth; ++x) {
      const uint32_t p = GetImagePixel(image, x, y);
      bool near = true;
      // The bytes are made signed before subtracting, since an unsigned difference such as 1 - 2
      // would wrap round to a huge number. The loop covers alpha as well as the three colours.
      for (int32_t shift = 0; shift < 32; shift += 8) near = near && std::abs(int32_t((p >> shift) & 0xFF) - int32_t((argb >> shift) & 0xFF)) <= 2;
      n += near;
    }
  return n;
}

// A style in the fixed-pitch gothic face at 16 pixels (ASCII characters 8 pixels wide).
TextStyle Style(const std::string& children) {
  Document d("<s>" + children + "</s>");
  TextStyle style;
  ReadTextStyle(&style, d.Element());
  return style;
}
const std::string kFont = "<font face=\"ＭＳ ゴシック\" size=\"16\"/>";

TEST(TextStyle, ReaderFillsEveryFieldWithItsDefaults) {
  TextStyle bare;
  // The style is filled with a pattern first, so a field that the reader leaves alone shows up as
  // garbage and not as a lucky zero.
  std::memset(&bare, 0x5A, sizeof bare);
  Document empty("<s/>");
  ASSERT_EQ(ReadTextStyle(&bare, empty.Element()), 0);
  EXPECT_EQ(bare.alignment, 0);
  EXPECT_EQ(bare.text, nullptr);
  EXPECT_EQ(bare.lineHeight, 16);
  EXPECT_EQ(bare.indent, 0);
  EXPECT_EQ(bare.frameRight, 639);
  EXPECT_EQ(bare.frameBottom, 479);
  EXPECT_EQ(bare.font.lfHeight, 16);
  EXPECT_EQ(bare.font.lfWeight, 0);
  EXPECT_EQ(bare.font.lfCharSet, 1);
  // Without a font element the face name stays empty. A font element that names no face, as in the
  // full style below, gets the default face.
  EXPECT_STREQ(bare.font.lfFaceName, "");
  EXPECT_EQ(bare.textColor, 0u);
  EXPECT_EQ(bare.shadowTransparency, 256);
  EXPECT_EQ(bare.shadowX, 0);

  // Element names match in either case. Numbers ending in H are hexadecimal, so height 10H is 16
  // and the inclusive bottom is 6 + 16 - 1 = 21; width 100 gives the right edge 5 + 100 - 1 = 104.
  // An empty shadow element sets the offsets to 1 but leaves the shadow fully transparent at 256.
  TextStyle full = Style(
      "<ARRANGE align=\"right\" line_height=\"20\" indent=\"3\" left=\"5\" top=\"6\" width=\"100\" height=\"10H\"/>"
      "<font size=\"24\" bold=\"true\" italic=\"true\"/><text color=\"0FF8000H\" transparency=\"64\"/><shadow/>");
  EXPECT_EQ(full.alignment, TextStyle::kRight);
  EXPECT_EQ(full.lineHeight, 20);
  EXPECT_EQ(full.indent, 3);
  EXPECT_EQ(full.frameLeft, 5);
  EXPECT_EQ(full.frameTop, 6);
  EXPECT_EQ(full.frameRight, 104);
  EXPECT_EQ(full.frameBottom, 21);
  EXPECT_EQ(full.font.lfHeight, 24);
  EXPECT_EQ(full.font.lfWeight, 700);
  EXPECT_EQ(full.font.lfItalic, 1);
  EXPECT_STREQ(full.font.lfFaceName, kDefaultFaceName);
  EXPECT_EQ(full.textColor, 0xFF8000u);
  EXPECT_EQ(full.textTransparency, 64);
  EXPECT_EQ(full.shadowX, 1);
  EXPECT_EQ(full.shadowY, 1);
  EXPECT_EQ(full.shadowTransparency, 256);

  // Unlike element names, the values are case-sensitive: "Left" is not recognised and ends as 4,
  // the same as "accordance".
  const std::pair<const char*, int32_t> aligns[] = {{"left", 0},  {"top", 1},        {"right", 2},
                                                    {"center", 3}, {"accordance", 4}, {"Left", 4}};
  for (const auto& [name, value] : aligns) {
    EXPECT_EQ(Style(std::string("<arrange align=\"") + name + "\"/>").alignment, value) << name;
  }
  EXPECT_EQ(Style("<font bold=\"false\" italic=\"yes\"/>").font.lfWeight, 0);
}

TEST(TextStyle, FaceListsChooseTheFirstInstalledFaceBeforeTheLast) {
  // The last entry is the fallback and is taken without being looked up, as "Second" shows. A
  // trailing semicolon makes that fallback empty, and a list that starts with a semicolon comes
  // back whole.
  const std::pair<const char*, const char*> cases[] = {
      {"NoSuchFaceAtAll;Second", "Second"},
      {"ＭＳ 明朝", "ＭＳ 明朝"},
      {";IPAGothic;x", ";IPAGothic;x"},
      {"NoSuchFace1;ＭＳ ゴシック;NoSuchFace3", "ＭＳ ゴシック"},
      {"IPAGothic;NoSuchFace", "IPAGothic"},
      {"NoSuchFace1;NoSuchFace2;", ""},
  };
  for (const auto& [list, face] : cases) {
    EString chosen = ChooseFontFace(list);
    // An empty result may have a null buffer, which EXPECT_STREQ does not treat as equal to "".
    EXPECT_STREQ(chosen.GetBuffer() != nullptr ? chosen.GetBuffer() : "", face) << list;
  }
}

TEST(StaticTextSprite, RendersAlignedTextIntoATextImageOfAtLeastTheView) {
  // Four characters of 8 pixels are 32 wide. Right-aligned in 120 pixels from 4 they start at 4 +
  // 120 - 32 = 92, and centred in 120 they span 44 to 76. The checks allow a few pixels for the
  // blank margins of the glyphs.
  struct Case {
    const char* arrange;
    int32_t inkLeft, inkRight;  // ranges of the ink box's left edge and right edge
  } cases[] = {
      {"<arrange align=\"left\" left=\"4\" width=\"120\"/>", 4, 4 + 32},
      {"<arrange align=\"right\" left=\"4\" width=\"120\"/>", 4 + 120 - 32, 4 + 120},
      {"<arrange align=\"center\" left=\"0\" width=\"120\"/>", 44, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrange);
    TextStyle style = Style(std::string(c.arrange) + kFont + "<text color=\"0000FFH\"/>");
    style.text = u"ABCD";
    EStaticTextSprite text;
    ASSERT_EQ(text.RenderText(style, 130, 30), 0);
    ASSERT_NE(text.GetTextImage(), nullptr);
    EXPECT_EQ(text.GetTextImage()->nWidth, 130);
    EXPECT_EQ(text.GetTextImage()->nHeight, 30);
    EXPECT_EQ(text.GetVertScrollRange(), 0);
    EXPECT_EQ(text.GetVertScrollPos(), 0);
    EXPECT_EQ(std::u16string(text.GetText().GetBuffer()), u"ABCD");
    // The own image is the view of the text image.
    ASSERT_NE(text.GetImage(), nullptr);
    EXPECT_EQ(text.GetImage()->nHeight, 30);
    ImageRect ink = InkBox(text.GetTextImage());
    EXPECT_GE(ink.left, c.inkLeft);
    EXPECT_LE(ink.left, c.inkLeft + 3);
    EXPECT_LE(ink.right, c.inkRight);
    EXPECT_GE(ink.right, c.inkRight - 4);
    EXPECT_LT(ink.bottom, 16);
    // Fully covered pixels carry the text colour; without a shadow element nothing else is drawn.
    EXPECT_GT(CountPixels(text.GetTextImage(), 0xFF0000FF), 20);
    EXPECT_FALSE(text.HitTest(10, 5));
  }
}

TEST(StaticTextSprite, LongLeftTextGrowsTheImageAndScrollsWithinItsRange) {
  TextStyle style = Style("<arrange width=\"40\" height=\"16\" line_height=\"16\"/>" + kFont);
  // A width of 40 holds five characters of 8 pixels, so 25 characters make five lines, or 80
  // pixels, in a view of 32.
  const char16_t* long_text = u"aaaaabbbbbcccccdddddeeeee";  // five lines of five
  style.text = long_text;
  EStaticTextSprite text;
  ASSERT_EQ(text.RenderText(style, 40, 32), 0);
  const ImageBuffer* whole = text.GetTextImage();
  EXPECT_GE(whole->nHeight, 5 * 16 - 4);
  EXPECT_EQ(text.GetVertScrollRange(), whole->nHeight - 32);
  // The position is clamped to the range, so the view then shows the last 32 rows: view row y
  // equals text row y + range.
  text.SetVertScrollPos(1000);
  EXPECT_EQ(text.GetVertScrollPos(), text.GetVertScrollRange());
  ASSERT_NE(text.GetImage(), nullptr);
  EXPECT_EQ(text.GetImage()->nHeight, 32);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 40; ++x)
      ASSERT_EQ(GetImagePixel(text.GetImage(), x, y), GetImagePixel(whole, x, y + text.GetVertScrollRange()));
  // A text shorter than the view: the view's size, range 0.
  text.SetText(u"a");
  EXPECT_EQ(text.GetTextImage()->nHeight, 32);
  EXPECT_EQ(text.GetVertScrollRange(), 0);
  EXPECT_EQ(std::u16string(text.GetText().GetBuffer()), u"a");
}

TEST(StaticTextSprite, ShadowIsDrawnOnlyWhenVisible) {
  for (bool shadow : {false, true}) {
    TextStyle style = Style(kFont + "<text color=\"0FFFFFFH\"/>" +
                            (shadow ? "<shadow x=\"3\" y=\"2\" color=\"0FF0000H\" transparency=\"0\"/>" : ""));
    style.text = u"MW";
    EStaticTextSprite text;
    ASSERT_EQ(text.RenderText(style, 40, 24), 0);
    EXPECT_GT(CountPixels(text.GetTextImage(), 0xFFFFFFFF), 10);
    // Red occurs in the shadow alone, as the text is white, so the presence of red must match the
    // shadow flag.
    EXPECT_EQ(CountPixels(text.GetTextImage(), 0xFFFF0000) > 0, shadow);
  }
}

TEST(StaticTextSprite, CommandChangesTheStoredStyleAndRendersAgain) {
  EStaticTextSprite text;
  // Before the first rendering a text is not rendered.
  text.SetText(u"early");
  EXPECT_EQ(text.GetTextImage(), nullptr);
  EXPECT_EQ(text.GetText().GetLength(), 0u);

  TextStyle style = Style("<arrange align=\"center\" width=\"60\"/>" + kFont + "<text color=\"00FF00H\"/>");
  style.text = u"XY";
  ASSERT_EQ(text.RenderText(style, 60, 20), 0);
  // The unknown alignment "sideways" keeps the stored centring, and the first style element wins:
  // the blue of the second is not applied. Here bold="false" gives weight 400, whereas the reader
  // for a fresh style gives 0.
  Document command(
      "<command><style><arrange align=\"sideways\" indent=\"2\"/><font bold=\"false\" italic=\"true\"/>"
      "<text color=\"0FF0000H\"/></style><style><text color=\"0000FFH\"/></style></command>");
  ASSERT_EQ(text.ReadCommand(command.Element()), 0);
  EXPECT_EQ(text.GetStyle().alignment, TextStyle::kCenter);
  EXPECT_EQ(text.GetStyle().indent, 2);
  EXPECT_EQ(text.GetStyle().font.lfWeight, 400);
  EXPECT_EQ(text.GetStyle().font.lfItalic, 1);
  EXPECT_EQ(text.GetStyle().textColor, 0xFF0000u);
  EXPECT_GT(CountPixels(text.GetTextImage(), 0xFFFF0000), 5);
  // No green is left, so the new text was not drawn over the old one.
  EXPECT_EQ(CountPixels(text.GetTextImage(), 0xFF00FF00), 0);
  // SetFontFace keeps the rest of the style.
  text.SetFontFace(u"NoSuchFace;ＭＳ 明朝");
  EXPECT_STREQ(text.GetStyle().font.lfFaceName, "ＭＳ 明朝");
  EXPECT_EQ(text.GetStyle().textColor, 0xFF0000u);
  EXPECT_EQ(std::u16string(text.GetText().GetBuffer()), u"XY");
}

}  // namespace

namespace {

TEST(StaticTextSprite, TextImagesBeyondTheBoundsAreRefused) {
  // A frame starting at 100000 would need an image of that width, which cannot be created.
  TextStyle style = Style("<arrange left=\"100000\" width=\"50\"/>" + kFont);
  style.text = u"far";
  EStaticTextSprite text;
  EErrorCode result = text.RenderText(style, 20, 20);
  ASSERT_NE(result, 0);
  // A failing error code is the address of a message text, and 0 stands for success.
  EXPECT_STREQ(reinterpret_cast<const char*>(result), "画像バッファの作成に失敗しました。");
  EXPECT_EQ(text.GetImage(), nullptr);
}

}  // namespace
