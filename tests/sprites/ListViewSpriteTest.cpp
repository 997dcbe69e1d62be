/*
 * A list view sprite is built from a style parsed out of text, placed under a parent that records
 * notifications, and driven by direct calls of its cell, mouse, key, wheel and scroll methods.
 * Selection, the cursor mark, the cursor line and the first visible line are separate pieces of
 * state, and the tests follow how an input changes one and leaves the others. Most step tables are
 * cumulative, so a row's expected result depends on the rows above it. The last test flushes the
 * drawing and compares the image with character pictures.
 */
#include "sprites/ListViewSprite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SkinTestSupport.h"
#include "base/StreamBuffer.h"
#include "platform/Input.h"
#include "platform/Window.h"

using namespace skin_test;

namespace {

// These are the key-state bits of Win32 mouse messages, MK_SHIFT and MK_CONTROL, as passed to the
// button handlers.
constexpr uint32_t kShift = 4, kControl = 8;

class Parent : public ESpriteInterface {
 public:
  // Entries read "code:parameter". In these tests code 0 reports a changed selection with the
  // line, or -1 when it was emptied, 2 a click on a line and 3 a double click.
  void Notify(ESpriteInterface*, int32_t code, int32_t parameter) override {
    log.push_back(std::to_string(code) + ":" + std::to_string(parameter));
  }
  std::vector<std::string> log;
};

// A style element parsed from text.
struct Document {
  EDescription root;
  explicit Document(const std::string& text) {
    EStreamBuffer fifo;
    fifo.Write(text.data(), uint32_t(text.size()));
    root.ReadDescription(fifo, 1, 1);
  }
  // The root stands for the whole text, so the parsed element is its first child. The Document has
  // to outlive the use of the pointer, as it does in Style.
  EDescription* Element() { return root.GetChildAt(0); }
};

// States in the fixed-pitch gothic face at 16 pixels (ASCII characters 8 pixels wide), each with its
// own background: normal 0x000010, focus 0x000020, pushed 0x000030, pushed_focus 0x000040.
ListViewStyle Style(int32_t width, int32_t height, bool multiple, int32_t lineHeight = 16) {
  // Width and height come from the attributes of a separate object element, the rest from the
  // style text, and ReadListViewStyle joins the two.
  ListViewStyle style;
  EDescription object;
  object.SetAttrInteger(u"width", width);
  object.SetAttrInteger(u"height", height);
  std::string text = "<l><arrange type=\"" + std::string(multiple ? "sel_multiple" : "single") + "\" line_height=\"" +
                     std::to_string(lineHeight) + "\"/>";
  const char* names[] = {"normal", "focus", "pushed", "pushed_focus"};
  for (int32_t i = 0; i < 4; ++i) {
    // The backgrounds are written in decimal: i = 0 gives 16, which is 0x10, and i = 3 gives 64,
    // which is 0x40. Render depends on these four values to name the state of a pixel.
    text += "<" + std::string(names[i]) + " back_color=\"" + std::to_string((i + 1) * 16) +
            "\"><font face=\"ＭＳ ゴシック\" size=\"16\"/><text color=\"0FFFFFFH\"/></" + names[i] + ">";
  }
  Document d(text + "</l>");
  RecordingManager manager;
  EXPECT_EQ(manager.ReadListViewStyle(&style, d.Element(), &object), 0);
  return style;
}

// Builds the list in the order the tests need: style, parent, visible, then lines. The list is 80
// wide and 64 high by default, so four lines of 16 pixels show.
struct Fixture {
  Parent parent;
  EListViewSprite* list = new EListViewSprite;
  // A list of the size with lines "L0" .. "L<n-1>" in column 0.
  Fixture(int32_t lines, bool multiple, int32_t height = 64) {
    EXPECT_TRUE(kTestFonts);
    EXPECT_EQ(list->CreateFromStyle(Style(80, height, multiple)), 0);
    parent.AddSprite(0, list);
    list->Show(true);
    for (int32_t i = 0; i < lines; ++i) {
      const std::u16string text = u"L" + std::u16string(1, char16_t(u'0' + i % 10));
      // Inserting at an index equal to the line count makes a new line and returns its index, so
      // the loop has to go upwards.
      EXPECT_EQ(list->InsertCell(text.c_str(), i, 0, -1), i);
    }
  }
  std::string Selected() const {
    std::string s;
    for (int32_t i = 0; i < list->GetLineCount(); ++i) s += (list->GetLine(i)->flags & 2) ? 'S' : '.';
    return s;
  }
  // Bit 1 is the visible mark on a line, not the stored cursor: after the mouse leaves,
  // GetCursorLine still gives the line while no 'C' appears here.
  std::string Cursor() const {
    std::string s;
    for (int32_t i = 0; i < list->GetLineCount(); ++i) s += (list->GetLine(i)->flags & 1) ? 'C' : '.';
    return s;
  }
  void Key(uintptr_t key) { EXPECT_TRUE(list->OnWindowMessage(nullptr, platform::WM_KEYDOWN, key, 0)); }
};

TEST(ListViewSprite, BuiltFromItsStyle) {
  Fixture f(0, false);
  EXPECT_STREQ(f.list->GetClassName(), "EListViewSprite");
  EXPECT_TRUE(f.list->IsKindOf("ESpriteInterface"));
  EListViewSprite::ELine line;
  EXPECT_STREQ(line.GetClassName(), "EListViewSprite::ELine");
  EXPECT_TRUE(f.list->GetFlags() & ESpriteInterface::kTabStop);
  ASSERT_NE(f.list->GetImage(), nullptr);
  EXPECT_EQ(f.list->GetImage()->nWidth, 80);
  EXPECT_EQ(f.list->GetCursorLine(), -1);
  EXPECT_EQ(f.list->GetAnchorLine(), -1);
  EXPECT_EQ(f.list->GetColumnCount(), 1);
  // Without any column set there is one as wide as the list, which is why the horizontal scroll
  // range is 0 below.
  EXPECT_EQ(f.list->GetColumnWidth(0), 80);
  for (int32_t i = 0; i < 4; ++i) EXPECT_NE(f.list->GetStateFont(i)->GetFont(), nullptr);
  EXPECT_EQ(f.list->GetHorzScrollRange(), 0);
  // A face given later goes into every state's font, each made again.
  f.list->SetFontFace(u"ＭＳ Ｐゴシック");
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(f.list->GetStateFont(i)->GetFaceName(), "ＭＳ Ｐゴシック");
    EXPECT_NE(f.list->GetStateFont(i)->GetFont(), nullptr);
  }

  // A style without a line height: 16; one beyond the image bound is refused.
  ListViewStyle bare = Style(16, 16, false);
  // Overrides the parsed value to reach the fallback. The new line below then measures 16 although
  // nothing in the style says so.
  bare.lineHeight = 0;
  EListViewSprite other;
  ASSERT_EQ(other.CreateFromStyle(bare), 0);
  EXPECT_EQ(other.InsertCell(u"x", 0, 0, -1), 0);
  EXPECT_EQ(other.GetLineHeight(0), 16);
  bare.height = kMaxWidgetImageSide + 1;
  EXPECT_EQ(other.CreateFromStyle(bare), 1);
}

TEST(ListViewSprite, CellsLinesAndTheirBounds) {
  Fixture f(0, false);
  EListViewSprite* l = f.list;
  struct Case {
    const char16_t* text;
    int32_t line, column, image, result;
  } cases[] = {
      {u"a", 0, 0, -1, 0},    // new line
      {u"b", 0, 0, 3, 0},     // into line 0 before "a", with an image index
      {u"c", 1, 2, -1, 1},    // new line, cells 0 and 1 empty
      {u"d", 0, 0, -1, 0},    // existing line 0
      {u"e", 5, 0, -1, -1},   // beyond the end: no line is made
      {u"f", -1, 0, -1, -1},  // negative line
      {u"g", 1, -1, -1, -1},  // negative column
      {u"h", 2, EListViewSprite::kMaxColumns, -1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(l->InsertCell(c.text, c.line, c.column, c.image), c.result) << c.line;
  ASSERT_EQ(l->GetLineCount(), 2);
  EXPECT_EQ(std::u16string(l->GetCellText(0, 0)), u"d");
  EXPECT_EQ(std::u16string(l->GetCellText(0, 1)), u"b");
  EXPECT_EQ(std::u16string(l->GetCellText(0, 2)), u"a");
  // The index 3 came with "b"; inserting "d" afterwards with -1 did not reset it.
  EXPECT_EQ(l->GetLine(0)->imageIndex, 3);
  EXPECT_EQ(l->GetLine(1)->imageIndex, -1);
  EXPECT_EQ(std::u16string(l->GetCellText(1, 0)), u"");
  EXPECT_EQ(std::u16string(l->GetCellText(1, 2)), u"c");
  // A cell that was filled in as a gap reads as an empty string, but one past the line's end, or
  // on a line that does not exist, reads as null.
  EXPECT_EQ(l->GetCellText(1, 3), nullptr);
  EXPECT_EQ(l->GetCellText(2, 0), nullptr);
  EXPECT_EQ(l->GetCellText(-1, 0), nullptr);

  l->SetCellText(1, 4, u"z");  // grows to 5 cells
  EXPECT_EQ(l->GetLine(1)->GetCellCount(), 5);
  EXPECT_EQ(std::u16string(l->GetCellText(1, 4)), u"z");
  l->SetCellText(0, 0, u"new");
  EXPECT_EQ(std::u16string(l->GetCellText(0, 0)), u"new");
  // Setting text can add cells to a line but does not make lines, and a column at the limit is
  // ignored, so both counts stay.
  l->SetCellText(7, 0, u"none");
  l->SetCellText(0, EListViewSprite::kMaxColumns, u"none");
  EXPECT_EQ(l->GetLineCount(), 2);
  EXPECT_EQ(l->GetLine(0)->GetCellCount(), 3);

  // A line full of cells takes no more.
  for (int32_t i = l->GetLine(1)->GetCellCount(); i < EListViewSprite::kMaxColumns; ++i) l->InsertCell(u"x", 1, 0, -1);
  EXPECT_EQ(l->GetLine(1)->GetCellCount(), EListViewSprite::kMaxColumns);
  // Column 0 is a valid place, but the insertion would push the last cell past kMaxColumns, so the
  // full line refuses it.
  EXPECT_EQ(l->InsertCell(u"x", 1, 0, -1), -1);
  EXPECT_EQ(l->GetLine(1)->GetCellCount(), EListViewSprite::kMaxColumns);

  // Lines put in whole; one that cannot go in is deleted.
  auto* line = new EListViewSprite::ELine;
  // A line's own height wins over the style's line height. The former lines move down by one and
  // still measure 16, and an index past the end gives 0.
  line->height = 30;
  EXPECT_TRUE(l->InsertLine(0, line));
  EXPECT_EQ(l->GetLine(0), line);
  EXPECT_EQ(l->GetLineHeight(0), 30);
  EXPECT_EQ(l->GetLineHeight(1), 16);
  EXPECT_EQ(l->GetLineHeight(9), 0);
  EXPECT_FALSE(l->InsertLine(9, new EListViewSprite::ELine));
  EXPECT_EQ(l->GetLineCount(), 3);

  // Setting column 3 creates columns 1 and 2 with width 0. Column 4 would start at 80 + 0 + 0 + 20
  // = 100, which is 20 more than the list's width and so gives a scroll range of 20.
  l->SetColumnWidth(3, 20);
  EXPECT_EQ(l->GetColumnCount(), 4);
  EXPECT_EQ(l->GetColumnWidth(2), 0);
  EXPECT_EQ(l->GetColumnX(4), 100);
  EXPECT_EQ(l->GetColumnX(1), 80);
  EXPECT_EQ(l->GetHorzScrollRange(), 20);
  l->SetColumnWidth(EListViewSprite::kMaxColumns, 5);
  l->SetColumnWidth(-1, 5);
  EXPECT_EQ(l->GetColumnCount(), 4);
  // Positions are held within 0 and the range of 20 pixels: -5 becomes 0 and 50 becomes 20.
  for (auto [in, out] : std::vector<std::pair<int32_t, int32_t>>{{-5, 0}, {7, 7}, {50, 20}}) {
    l->SetHorzScrollPos(in);
    EXPECT_EQ(l->GetHorzScrollPos(), out) << in;
  }
}

TEST(ListViewSprite, GeometryFollowsTheFirstLineAndTheLineHeights) {
  Fixture f(6, false, 40);
  auto* tall = new EListViewSprite::ELine;
  tall->height = 20;
  f.list->InsertLine(1, tall);  // heights 16 20 16 16 16 16 16
  struct Case {
    int32_t first, y, line;
  } cases[] = {{0, 0, 0}, {0, 15, 0}, {0, 16, 1}, {0, 35, 1}, {0, 36, 2}, {0, -1, -1},
               {5, 0, 5}, {5, 31, 6}, {5, 32, -1}, {6, 0, 6}};
  for (const Case& c : cases) {
    f.list->SetVertScrollPos(c.first);
    EXPECT_EQ(f.list->LineAtY(c.y), c.line) << c.first << " " << c.y;
  }
  f.list->SetVertScrollPos(0);
  const ImageRect r1 = f.list->GetLineRect(1), r2 = f.list->GetLineRect(2), r3 = f.list->GetLineRect(3);
  EXPECT_EQ((std::vector<int32_t>{r1.left, r1.top, r1.right, r1.bottom}), (std::vector<int32_t>{0, 16, 79, 35}));
  EXPECT_EQ((std::vector<int32_t>{r2.top, r2.bottom}), (std::vector<int32_t>{36, 51}));
  // Line 3 starts at 52, below the image's foot; line 0 above the first line after scrolling.
  EXPECT_GT(r3.left, r3.right);
  f.list->SetVertScrollPos(1);
  const ImageRect r0 = f.list->GetLineRect(0);
  EXPECT_GT(r0.left, r0.right);
  EXPECT_TRUE(f.list->HitTest(79, 39));
  EXPECT_FALSE(f.list->HitTest(80, 0));
  EXPECT_FALSE(f.list->HitTest(0, -1));
}

TEST(ListViewSprite, ClicksSelectWithShiftAndControlInMultipleSelection) {
  Fixture f(8, true);
  struct Step {
    uint32_t keys;
    int32_t line;  // clicked at that line's middle (16 pixels each)
    const char* selected;
    std::vector<std::string> log;
  } steps[] = {
      {0, 2, "..S.....", {"0:2", "2:2"}},
      {kShift, 5, "..SSSS..", {"0:5", "2:5"}},
      {kControl, 3, "..S.SS..", {"0:3", "2:3"}},
      {kControl, 3, "..SSSS..", {"0:3", "2:3"}},
      {kShift | kControl, 1, ".SSSSS..", {"0:1", "2:1"}},  // Shift wins; the anchor was 3
      {0, 1, ".S......", {"0:1", "2:1"}},
      {0, 1, ".S......", {"2:1"}},  // no change, no 0
  };
  for (const Step& s : steps) {
    f.parent.log.clear();
    EXPECT_TRUE(f.list->OnLButtonDown(s.keys, 10, s.line * 16 + 8));
    EXPECT_EQ(f.Selected(), s.selected) << s.line;
    EXPECT_EQ(f.parent.log, s.log) << s.line;
    EXPECT_EQ(f.list->GetAnchorLine(), s.line);
    EXPECT_EQ(f.list->GetCursorLine(), s.line);
    EXPECT_EQ(f.Cursor(), std::string(size_t(s.line), '.') + "C" + std::string(size_t(7 - s.line), '.'));
  }
  EXPECT_EQ(f.parent.GetFocusChild(), f.list);
  EXPECT_EQ(f.list->GetSelectedCount(), 1);
  f.list->OnLButtonDown(kControl, 10, 5 * 16 + 8);
  EXPECT_EQ(f.list->GetSelectedCount(), 2);
  EXPECT_EQ(f.list->GetNextSelected(0), 1);
  EXPECT_EQ(f.list->GetNextSelected(2), 5);
  EXPECT_EQ(f.list->GetNextSelected(6), -1);

  // The lines end at 128: a click below clears every selection and reports no click.
  f.parent.log.clear();
  f.list->OnLButtonDown(0, 10, 63);
  EXPECT_EQ(f.parent.log, (std::vector<std::string>{"0:3", "2:3"}));
  f.list->SetVertScrollPos(5);  // lines 5 .. 7 show, then nothing
  f.parent.log.clear();
  f.list->OnLButtonDown(0, 10, 50);
  EXPECT_EQ(f.Selected(), "........");
  EXPECT_EQ(f.parent.log, std::vector<std::string>{"0:-1"});
  EXPECT_EQ(f.list->GetAnchorLine(), -1);
  f.parent.log.clear();
  f.list->OnLButtonDown(0, 10, 50);
  EXPECT_TRUE(f.parent.log.empty());
  f.list->OnLButtonDblClk(0, 10, 50);
  EXPECT_TRUE(f.parent.log.empty());
  f.list->OnLButtonDblClk(0, 10, 20);
  EXPECT_EQ(f.parent.log, std::vector<std::string>{"3:6"});
}

TEST(ListViewSprite, SingleSelectionIgnoresShiftAndControl) {
  Fixture f(4, false);
  for (auto [keys, line, selected] : std::vector<std::tuple<uint32_t, int32_t, std::string>>{
           {0, 1, ".S.."}, {kShift, 3, "...S"}, {kControl, 0, "S..."}, {kControl, 0, "S..."}}) {
    f.list->OnLButtonDown(keys, 10, line * 16 + 8);
    EXPECT_EQ(f.Selected(), selected) << line;
  }
}

TEST(ListViewSprite, KeysMoveTheCursorAndScrollSpaceSelects) {
  Fixture f(10, false);  // 64 pixels: four lines show
  struct Step {
    uintptr_t key;
    int32_t cursor, first;
    const char* selected;
  } steps[] = {
      {platform::VK_DOWN, 0, 0, ".........."},  // no cursor: line 0
      {platform::VK_DOWN, 1, 0, ".........."},
      {platform::VK_SPACE, 1, 0, ".S........"},
      {platform::VK_DOWN, 2, 0, ".S........"},
      {platform::VK_DOWN, 3, 0, ".S........"},
      {platform::VK_DOWN, 4, 1, ".S........"},  // past the foot: scrolls by one
      {'A', 4, 1, ".S........"},
      {platform::VK_UP, 3, 1, ".S........"},
      {platform::VK_UP, 2, 1, ".S........"},
      {platform::VK_UP, 1, 1, ".S........"},
      {platform::VK_UP, 0, 0, ".S........"},  // above the top: becomes the first line
      {platform::VK_UP, 0, 0, ".S........"},  // nothing above line 0
      {platform::VK_SPACE, 0, 0, "S........."},
  };
  for (const Step& s : steps) {
    f.Key(s.key);
    EXPECT_EQ(f.list->GetCursorLine(), s.cursor) << s.key;
    EXPECT_EQ(f.list->GetVertScrollPos(), s.first) << s.key;
    EXPECT_EQ(f.Selected(), s.selected) << s.key;
    EXPECT_EQ(f.Cursor(), std::string(size_t(s.cursor), '.') + "C" + std::string(size_t(9 - s.cursor), '.'));
  }
  // Without a cursor Up goes to the last line, shown at the foot.
  Fixture g(10, false);
  g.Key(platform::VK_UP);
  EXPECT_EQ(g.list->GetCursorLine(), 9);
  EXPECT_EQ(g.list->GetVertScrollPos(), 6);
  // Other messages go to the widget base.
  EXPECT_FALSE(g.list->OnWindowMessage(nullptr, platform::WM_KEYDOWN + 1, platform::VK_UP, 0));
  EXPECT_EQ(g.list->GetCursorLine(), 9);
  // Lines taller than the list still count one as visible.
  EListViewSprite tall;
  ASSERT_EQ(tall.CreateFromStyle(Style(40, 10, false, 30)), 0);
  for (int32_t i = 0; i < 3; ++i) tall.InsertCell(u"x", i, 0, -1);
  tall.EnsureVisible(2);
  EXPECT_EQ(tall.GetVertScrollPos(), 2);
}

TEST(ListViewSprite, MouseMovesTheCursorMarkAndFocusShowsIt) {
  Fixture f(4, false);
  f.list->OnMouseMove(0, 10, 20);
  EXPECT_EQ(f.Cursor(), ".C..");
  f.list->OnMouseMove(0, 10, 40);
  EXPECT_EQ(f.Cursor(), "..C.");
  f.list->OnMouseMove(0, 10, 70);  // below the lines
  EXPECT_EQ(f.Cursor(), "....");
  EXPECT_EQ(f.list->GetCursorLine(), -1);
  f.list->OnMouseMove(0, 10, 5);
  f.list->OnMouseLeave(0, 10, 5);
  EXPECT_EQ(f.Cursor(), "....");
  EXPECT_EQ(f.list->GetCursorLine(), 0);
  f.list->OnSetFocus();
  EXPECT_EQ(f.Cursor(), "C...");
  f.list->OnKillFocus();
  EXPECT_EQ(f.Cursor(), "....");
}

TEST(ListViewSprite, WheelScrollsWithinTheLines) {
  Fixture f(5, false);
  // A step of 120 moves one line, and the remainder is dropped, so 119 moves none. The delta is
  // read as a signed 16-bit value: 0x10000 + 120 counts as 120 and 0xFF88 as -120. The result is
  // held between 0 and the last line, 4.
  struct Step {
    int32_t delta, first;
  } steps[] = {{120, 1}, {240, 3}, {119, 3}, {0x10000 + 120, 4}, {360, 4}, {-120, 3}, {0xFF88, 2}, {-1200, 0}};
  for (const Step& s : steps) {
    f.list->OnMouseWheel(0, s.delta, 0, 0);
    EXPECT_EQ(f.list->GetVertScrollPos(), s.first) << s.delta;
  }
  EXPECT_EQ(f.list->GetVertScrollRange(), 5);
  // With no lines the upper limit must not become -1; the position stays 0.
  Fixture empty(0, false);
  empty.list->OnMouseWheel(0, 120, 0, 0);
  EXPECT_EQ(empty.list->GetVertScrollPos(), 0);
}

TEST(ListViewSprite, SortOrdersByAColumnWithMissingCellsLowest) {
  Fixture f(0, false);
  // A null entry means that the line gets no cell in column 1 at all, which is different from an
  // empty text. Column 0 holds the original order as digits.
  const char16_t* cells[][2] = {{u"1", u"b"}, {u"2", nullptr}, {u"3", u"a"}, {u"4", u"c"}, {u"5", u"a"}};
  for (int32_t i = 0; i < 5; ++i) {
    f.list->InsertCell(cells[i][0], i, 0, -1);
    if (cells[i][1] != nullptr) f.list->InsertCell(cells[i][1], i, 1, -1);
  }
  auto order = [&] {
    std::u16string s;
    for (int32_t i = 0; i < f.list->GetLineCount(); ++i) s += f.list->GetCellText(i, 0);
    return s;
  };
  EXPECT_EQ(f.list->Sort(1, 1), 4);
  EXPECT_EQ(order(), u"41352");
  EXPECT_EQ(f.list->Sort(-1, 1), 4);
  EXPECT_EQ(order(), u"23514");
  f.list->Sort(0, 0);
  EXPECT_EQ(order(), u"54321");
  Fixture empty(0, false);
  EXPECT_EQ(empty.list->Sort(1, 0), -1);
}

// The list's image as characters: the four backgrounds, '#' for text ink, '?' otherwise.
std::vector<std::string> Render(Fixture& f) {
  // Both flushes come before the image is read, so that drawing still pending is in it.
  f.parent.Flush();
  f.list->Flush();
  std::vector<std::string> rows;
  const ImageBuffer* image = f.list->GetImage();
  for (int32_t y = 0; y < image->nHeight; ++y) {
    std::string row;
    for (int32_t x = 0; x < image->nWidth; ++x) {
      const uint32_t p = GetImagePixel(image, x, y) & 0xFFFFFF;
      // The letters stand for normal, 'f' focus, 'p' pushed and 'P' pushed with focus. Any other
      // colour except black counts as ink, including the shades at the edges of glyphs and the red
      // of a line image.
      row += p == 0x10 ? '.' : p == 0x20 ? 'f' : p == 0x30 ? 'p' : p == 0x40 ? 'P' : p == 0 ? ' ' : '#';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(ListViewSprite, DrawsLinesInTheirStatesAndCutsCellsToTheirColumns) {
  Fixture f(0, false, 48);
  f.list->SetColumnWidth(0, 40);
  f.list->SetColumnWidth(1, 26);
  f.list->InsertCell(u"AB", 0, 0, -1);      // 8 + 16 fits in 40
  f.list->InsertCell(u"WXYZ", 0, 1, -1);    // three characters fit in 26
  f.list->InsertCell(u"CDEF\nG", 1, 0, -1); // first line only, cut to four
  f.list->InsertCell(u"HI", 1, 1, -1);
  f.list->InsertCell(u"", 2, 0, -1);
  f.list->OnLButtonDown(0, 10, 20);  // line 1 pushed with the cursor
  std::vector<std::string> rows = Render(f);
  ASSERT_EQ(rows.size(), 48u);
  // Line 0 normal: "AB" at 8, "WXYZ" cut to three in the 26 pixels of column 1 at 40. Line 1 pushed with
  // the cursor: "CDEF" exactly fills its 32 pixels, the second text line is not shown. Line 2 is empty.
  const std::vector<std::string> golden = {
      "................................................................................",
      "................................................................................",
      "...........##....######.................##.##.##.##..##.###..###................",
      "..........####...##.###.................##.##.##.######.###..###................",
      "..........####...##..##.................##.##.##.######..######.................",
      "..........####...##..##.................########..####...######.................",
      ".........######..##.###.................########..####....####..................",
      ".........######..######.................########...##.....####..................",
      ".........######..##.###..................######...####.....##...................",
      ".........##..##..##..###.................######...####.....##...................",
      "........###..###.##..###.................######..######....##...................",
      "........###..###.##.####.................######..##..##....##...................",
      "........##....##.######..................##..##.###..###...##...................",
      "................................................................................",
      "................................................................................",
      "................................................................................",
      "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPPP#####P######PPP######PP######P###PP###P######PPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPP######PP######PP##PPPPPP##PPPPP###PP###PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPP##PP###P##PP##PP##PPPPPP##PPPPP###PP###PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPP###PPPPPP##PP###P##PPPPPP##PPPPP###PP###PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPP###PPPPPP##PP###P##PPPPPP##PPPPP###PP###PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPP###PPPPPP##PP###P######PP######P########PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPP###PPPPPP##PP###P##PPPPPP##PPPPP###PP###PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPP###PP###P##PP###P##PPPPPP##PPPPP###PP###PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPP##PP##PP##PP##PP##PPPPPP##PPPPP###PP###PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPP######PP######PP##PPPPPP##PPPPP###PP###PPP##PPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPPP#####P######PPP#######P##PPPPP###PP###P######PPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",
      "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",
  };
  for (size_t y = 0; y < golden.size(); ++y) EXPECT_EQ(rows[y], golden[y]) << y;
  for (size_t y = golden.size(); y < rows.size(); ++y) EXPECT_EQ(rows[y], std::string(80, '.')) << y;
  // A third column makes the columns 16 pixels wider than the image: scrolled by 8 the text moves left.
  f.list->SetColumnWidth(2, 30);
  EXPECT_EQ(f.list->GetHorzScrollRange(), 16);
  f.list->SetHorzScrollPos(8);
  rows = Render(f);
  // After moving by 8, columns 8 to 79 of the picture appear at 0 to 71. The last 8 columns newly
  // scrolled in are not compared.
  for (size_t y = 0; y < golden.size(); ++y) EXPECT_EQ(rows[y].substr(0, 72), golden[y].substr(8)) << y;

  // A two-character text of which one character fits shows that character.
  Fixture g(0, false, 16);
  // The text starts at 8, so one character ends at 16 and two at 24, which is past the width of
  // 20. Ink may therefore appear in 8 to 15 but not in 16 to 23.
  g.list->SetColumnWidth(0, 20);
  g.list->InsertCell(u"AB", 0, 0, -1);
  std::vector<std::string> cut = Render(g);
  int32_t a = 0, b = 0;
  for (const std::string& row : cut) {
    for (int32_t x = 8; x < 16; ++x) a += row[size_t(x)] == '#';
    for (int32_t x = 16; x < 24; ++x) b += row[size_t(x)] == '#';
  }
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, 0);

  // A line image goes at 8, centred on its line; the text of column 0 follows the first image's width
  // and 16 pixels. A line without an image index keeps the margin of 8.
  Fixture h(0, false, 48);
  OYRImage red;
  ImageBuffer* small = red.CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 4, 4, 32, 0);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) SetImagePixel(small, x, y, 0xFFFF0000);
  h.list->InsertImage(0, small);
  h.list->InsertCell(u"A", 0, 0, 0);
  h.list->InsertCell(u"A", 1, 0, -1);
  h.list->InsertCell(u"A", 2, 0, 5);  // no such image: only the offset
  std::vector<std::string> pic = Render(h);
  // Finds the leftmost ink column within the 16 rows from top. It gives -1 when there is none,
  // which fails the lower bounds checked below.
  auto firstInk = [&](int32_t top) {
    for (int32_t x = 0; x < 80; ++x)
      for (int32_t y = top; y < top + 16; ++y)
        if (pic[size_t(y)][size_t(x)] == '#') return x;
    return -1;
  };
  // An image 4 high on a line of 16 starts at (16 - 4) / 2 = 6 and ends at row 9. The eight
  // characters from x 6 show it at 8 to 11, and rows 5 and 10 must be free of it.
  EXPECT_EQ(pic[6].substr(6, 8), "..####..");
  EXPECT_EQ(pic[9].substr(6, 8), "..####..");
  EXPECT_EQ(pic[5].substr(6, 8), "........");
  EXPECT_EQ(pic[10].substr(6, 8), "........");
  // Starting at 80 makes the upper bound fail if no ink is found. The search begins at x 12, just
  // right of the image, so that its pixels are not taken for text; the text is due at 4 + 16 = 20.
  int32_t textStart = 80;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 12; x < 80; ++x)
      if (pic[size_t(y)][size_t(x)] == '#') textStart = std::min(textStart, x);
  EXPECT_GE(textStart, 20);
  EXPECT_LT(textStart, 28);
  EXPECT_GE(firstInk(16), 8);
  EXPECT_LT(firstInk(16), 16);
  EXPECT_GE(firstInk(32), 20);
  EXPECT_LT(firstInk(32), 28);
  h.list->RemoveAllImages();
  EXPECT_EQ(h.list->GetImageCount(), 0);
}

}  // namespace
