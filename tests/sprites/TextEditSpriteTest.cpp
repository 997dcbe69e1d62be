/*
 * Drives a text edit sprite through its model, layout, drawing, keyboard, mouse, menu and input
 * method. Most tests talk to an edit under a small recording parent; those that need window
 * messages, focus or painting place it in a headless game window. Positions count UTF-16 units
 * with a line break as one unit, although GetEditText writes the break as CR LF, so the expected
 * numbers follow the stored lines and not the returned string. Widths depend on the font and are
 * mostly measured first, then used to compute the expected wraps and caret places. Tests that need
 * exact times switch on a fake clock and must switch it off again.
 */
#include "sprites/TextEditSprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SkinTestSupport.h"
#include "graphics/GameWindow.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Font.h"
#include "platform/Input.h"
#include "platform/Menu.h"
#include "platform/headless/Headless.h"
#include "sprites/WindowSpriteInterface.h"
#include "tests/HeadlessDisplay.h"
#include "tests/platform/ThreadSupport.h"

using namespace skin_test;

namespace {

// A parent that counts what the edit sends up.
class Parent : public ESpriteInterface {
 public:
  // The override records the code without passing the notification on, so the list holds exactly
  // what reached this parent, in order.
  void Notify(ESpriteInterface*, int32_t code, int32_t) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

// A frameless edit style of the given size with the default face at 16 pixels.
EditTextStyle PlainStyle(bool multiline, int32_t width = 200, int32_t height = 64) {
  // The style starts zeroed, so fields not named here are 0. Rows 0 to 15 give lines of 16 pixels,
  // which the point and caret checks below count on, and the caret interval of 500 sets the steps
  // of the fading test.
  EditTextStyle style{};
  style.multiline = multiline ? 1 : 0;
  style.width = width;
  style.height = height;
  style.editTop = 0;
  style.editBottom = 15;
  style.caretInterval = 500;
  style.textColor = 0xFFFFFF;
  style.selectionColor = 0x000000;
  style.caretColor = 0x0000FF;
  style.font.lfHeight = 16;
  style.font.lfCharSet = 1;
  SetStyleFaceName(&style.font, kDefaultFaceName);
  return style;
}

struct Edit {
  Parent parent;
  ETextEditSprite* edit = new ETextEditSprite;
  // The edit is created from its style and given its flags before it joins the parent, so nothing
  // from that setup is recorded. AcceptReturn is on unless a test asks otherwise; it is set by
  // replacing the whole set of flags.
  explicit Edit(bool multiline, bool acceptReturn = true, int32_t width = 200, int32_t height = 64) {
    (void)kTestFonts;
    EXPECT_EQ(edit->CreateFromStyle(PlainStyle(multiline, width, height)), 0);
    if (acceptReturn) edit->SetEditFlags(ETextEditSprite::kAcceptReturn);
    parent.AddSprite(0, edit);
  }
  static std::u16string TextOf(ETextEditSprite* edit) {
    std::u16string text;
    edit->GetEditText(&text);
    return text;
  }
  std::u16string Text() { return TextOf(edit); }
  // Returns the stored lines as they are, with a bare "\n" at the end of a line that a break
  // closes. Wrapped lines carry no mark.
  std::vector<std::u16string> Lines() {
    std::vector<std::u16string> lines;
    for (int32_t i = 0; i < edit->GetLineCount(); ++i) lines.push_back(edit->GetLine(i)->text);
    return lines;
  }
  // Inserts unit by unit, as typing does, so that limits and the merging of undo steps apply at
  // each character.
  void Type(const std::u16string& text) {
    for (char16_t unit : text) edit->InsertText(&unit, 1);
  }
};

TEST(TextEditModel, EditingOperations) {
  // In "ab\r\ncd" the break is position 2, c is 3 and d is 4, so deleting from 1 to 4 removes b,
  // the break and c and leaves "ad". The single-line case first stores "abcd" and then inserts
  // "xy" at 1, which puts the caret at 3. A selection of (0, -1) stands for everything.
  struct Case {
    const char* name;
    bool multiline;
    const char16_t* initial;
    int32_t anchor, caret;
    const char16_t* insert;  // null: delete the selection
    const char16_t* text;
    int32_t caretAfter;
  } cases[] = {
      {"insert in the middle", true, u"abcd", 2, 2, u"XY", u"abXYcd", 4},
      {"replace a selection backwards", true, u"abcd", 3, 1, u"Z", u"aZd", 2},
      {"delete across a break", true, u"ab\r\ncd", 1, 4, nullptr, u"ad", 1},
      {"insert a break", true, u"abcd", 2, 2, u"\r\n", u"ab\r\ncd", 3},
      {"insert after a final break", true, u"ab\r\n", 3, 3, u"c", u"ab\r\nc", 4},
      {"breaks dropped in a single line", false, u"ab\r\ncd", 1, 1, u"x\ny", u"axybcd", 3},
      {"controls dropped, tab kept", true, u"", 0, 0, u"a\x01\t\x1f" u"b", u"a\tb", 3},
      {"select all and delete", true, u"ab\r\ncd\r\n", 0, -1, nullptr, u"", 0},
  };
  for (const Case& c : cases) {
    Edit e(c.multiline);
    e.edit->SetEditText(c.initial);
    // The selection is set after the text, since its positions are clamped to the text present at
    // that moment.
    e.edit->SetSelection(c.anchor, c.caret);
    if (c.insert != nullptr) {
      e.edit->InsertText(c.insert);
    } else {
      e.edit->DeleteSelection();
    }
    EXPECT_EQ(e.Text(), c.text) << c.name;
    int32_t anchor = -1, caret = -1;
    e.edit->GetSelection(&anchor, &caret);
    EXPECT_EQ(anchor, c.caretAfter) << c.name;
    EXPECT_EQ(caret, c.caretAfter) << c.name;
    const std::u16string text = e.Text();
    // GetTextLength counts a break once, so the CR of each pair is taken off: "ab\r\ncd" has 6
    // units and a length of 5.
    EXPECT_EQ(e.edit->GetTextLength(), int32_t(text.size() - std::count(text.begin(), text.end(), u'\r'))) << c.name;
  }
}

TEST(TextEditModel, LinesPositionsAndRanges) {
  Edit empty(true);
  // An empty edit has no lines at all, not one empty line. Callers must expect GetLine(0) to be
  // null while GetLineOfPosition still answers 0.
  EXPECT_EQ(empty.edit->GetLineCount(), 0);
  EXPECT_EQ(empty.edit->GetTextLength(), 0);
  for (int32_t p : {-3, 0, 5}) EXPECT_EQ(empty.edit->GetLineOfPosition(p), 0);
  EXPECT_EQ(empty.edit->GetLine(0), nullptr);
  EXPECT_EQ(empty.edit->GetLineLength(4), 0);

  Edit e(true);
  e.edit->SetEditText(u"a\r\nb");
  EXPECT_EQ(e.Lines(), (std::vector<std::u16string>{u"a\n", u"b"}));
  EXPECT_EQ(e.Text(), u"a\r\nb");
  const int32_t lineOf[] = {0, 0, 1, 1, 1};
  for (int32_t p = 0; p < 5; ++p) EXPECT_EQ(e.edit->GetLineOfPosition(p), lineOf[p]) << p;
  EXPECT_EQ(e.edit->GetLineStart(1), 2);
  // A line number past the end yields the length of the text, here 3.
  EXPECT_EQ(e.edit->GetLineStart(7), 3);
  std::u16string range;
  // The ends may come in either order. The range keeps the bare "\n", unlike GetEditText, which
  // writes CR LF.
  e.edit->GetTextRange(&range, 3, 0);
  EXPECT_EQ(range, u"a\nb");
  // After a final break the caret's line is the empty one past the last.
  e.edit->SetEditText(u"a\r\n");
  EXPECT_EQ(e.edit->GetLineOfPosition(2), 1);

  // The same text in a single-line edit keeps the letters alone.
  Edit single(false);
  single.edit->SetEditText(u"a\r\nb");
  EXPECT_EQ(single.Lines(), std::vector<std::u16string>{u"ab"});
  // Selections clamp; (0, -1) selects everything.
  int32_t anchor = 0, caret = 0;
  single.edit->SetSelection(-5, 99999);
  single.edit->GetSelection(&anchor, &caret);
  EXPECT_EQ(anchor, 0);
  EXPECT_EQ(caret, 2);
  // The selection is collapsed first, so the check after it shows that (0, -1) really moved the
  // caret to the end.
  single.edit->SetSelection(1, 1);
  single.edit->SetSelection(0, -1);
  single.edit->GetSelection(&anchor, &caret);
  EXPECT_EQ(caret, 2);
  EXPECT_EQ(single.edit->GetText().Compare(u"ab"), 0);
}

TEST(TextEditModel, WordsAndCharacterClasses) {
  Edit e(false);
  struct Case {
    char16_t ch;
    int32_t cls;
  } cases[] = {{u' ', 0}, {u'\t', 0}, {u'(', 1}, {u'"', 1}, {u'#', 2}, {127, 2}, {u'a', 3},  {u'?', 3},
               {u'_', 3}, {0x3000, 4}, {0xFF10, 8}, {0xFF11, 5}, {0x3041, 6}, {0x30A1, 7}, {u'。', 4}, {u'漢', 8}};
  for (const Case& c : cases) EXPECT_EQ(e.edit->GetCharClass(c.ch), c.cls) << int(c.ch);
  // Positions: "foo" is 0 to 2, the full stop 3, "(" 8, "x" 9, and the hiragana run 12 to 15. A
  // change of class ends a word, so asking at 14 gives the range 12 to 16, the end being
  // exclusive, and the length 6 - 2 = 4 would not be the return value.
  e.edit->SetEditText(u"foo.bar (x) ひらがな");
  int32_t from = 0, to = 0;
  EXPECT_EQ(e.edit->GetWordRange(0, 1, &from, &to), 3);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 3);
  EXPECT_EQ(e.edit->GetWordRange(0, 8, &from, &to), 1);  // "(" is a word by itself
  EXPECT_EQ(from, 8);
  EXPECT_EQ(to, 9);
  EXPECT_EQ(e.edit->GetWordRange(0, 14, &from, &to), 6);
  EXPECT_EQ(from, 12);
  EXPECT_EQ(to, 16);
  // Past the end of the text the answer is an empty range at the position asked for, which is not
  // clamped.
  EXPECT_EQ(e.edit->GetWordRange(0, 40, &from, &to), 0);
  EXPECT_EQ(from, 40);
  EXPECT_EQ(to, 40);
}

TEST(TextEditModel, LimitsInUnitsAndBytes) {
  Edit units(false);
  // A positive limit counts UTF-16 units and a negative one counts bytes in the code page, where a
  // kana takes two.
  units.edit->SetLimit(5);
  units.edit->SetEditText(u"abcdefg");
  EXPECT_EQ(units.Text(), u"abcde");
  units.edit->SetSelection(5, 5);
  units.Type(u"x");
  EXPECT_EQ(units.Text(), u"abcde");

  Edit bytes(false);
  bytes.edit->SetLimit(-4);
  bytes.edit->SetEditText(u"あいう");
  EXPECT_EQ(bytes.Text(), u"あい");
  // A byte budget that ends inside a double-byte character takes none of it.
  bytes.edit->SetEditText(u"aあい");
  EXPECT_EQ(bytes.Text(), u"aあ");
  // Refused units use none of the budget, so they cannot let more bytes in.
  bytes.edit->SetEditText(u"\r\r\rあいう");
  EXPECT_EQ(bytes.Text(), u"あい");

  // A multi-line edit: the break counts as CR LF against a byte limit when typing.
  Edit lines(true);
  // "ab" and CR LF take 4 of the 5 bytes, so of the three letters typed after the break just "x"
  // still fits.
  lines.edit->SetLimit(-5);
  lines.edit->SetEditText(u"ab\r\n");
  lines.edit->SetSelection(0, -1);
  lines.edit->SetSelection(3, 3);
  lines.Type(u"xyz");
  EXPECT_EQ(lines.Text(), u"ab\r\nx");
}

TEST(TextEditModel, UndoRedoMergesTypingAndIsBounded) {
  Edit e(false);
  // Three insertions in a row, each where the last one ended, merge into one undo step. The
  // deletion after them starts a second step.
  e.Type(u"abc");
  EXPECT_EQ(e.edit->GetUndoCount(), 1);
  e.edit->SetSelection(2, 3);
  e.edit->DeleteSelection();
  EXPECT_EQ(e.edit->GetUndoCount(), 2);
  EXPECT_EQ(e.Text(), u"ab");
  e.edit->Undo();
  EXPECT_EQ(e.Text(), u"abc");
  EXPECT_TRUE(e.edit->CanRedo());
  e.edit->Undo();
  EXPECT_EQ(e.Text(), u"");
  EXPECT_FALSE(e.edit->CanUndo());
  e.edit->Redo();
  EXPECT_EQ(e.Text(), u"abc");
  e.edit->Redo();
  EXPECT_EQ(e.Text(), u"ab");
  // A new edit empties the redo list; setting the text empties both.
  e.edit->Undo();
  e.Type(u"z");
  EXPECT_FALSE(e.edit->CanRedo());
  e.edit->SetEditText(u"q");
  EXPECT_FALSE(e.edit->CanUndo());

  // 300 edits that cannot merge: each inserts at the start.
  Edit many(false);
  std::vector<std::u16string> after;
  for (int32_t i = 0; i < 300; ++i) {
    // The caret stands at 1 after each insertion and is put back to 0, so the next one does not
    // continue the last and cannot merge with it.
    many.edit->SetSelection(0, 0);
    const char16_t unit = char16_t(u'A' + i % 26);
    many.edit->InsertText(&unit, 1);
    after.push_back(many.Text());
  }
  // The history keeps 257 steps, so the first 300 - 257 = 43 insertions can no longer be undone.
  // Undoing everything that is left leads back to the text after the 43rd, which is after[42].
  EXPECT_EQ(many.edit->GetUndoCount(), 257);
  for (int32_t i = 0; i < 257; ++i) many.edit->Undo();
  EXPECT_FALSE(many.edit->CanUndo());
  EXPECT_EQ(many.Text(), after[42]);
}

TEST(TextEditModel, NotificationsAndRefusedReplacement) {
  Edit e(false);
  e.edit->SetEditText(u"abc");
  // Setting the text from the program sends no notification to the parent.
  EXPECT_TRUE(e.parent.codes.empty());
  e.edit->SetSelection(0, 2);
  // Both units are control characters and are dropped, but the selection they were to replace is
  // removed all the same. Only "c" remains.
  e.edit->InsertText(u"\x01\x02");
  EXPECT_EQ(e.Text(), u"c");
  EXPECT_EQ(e.parent.codes, (std::vector<int32_t>{0, 0}));
  // The removal alone is one undo step.
  e.edit->Undo();
  EXPECT_EQ(e.Text(), u"abc");
}

TEST(TextEditModel, ClipboardCarriesAnsiTextWithBareBreaks) {
  Edit e(true);
  e.edit->SetEditText(u"aあ\r\nb");
  // Positions 1 to 4 cover the kana, the break and "b". The clipboard gets code page bytes with
  // the break as a bare "\n".
  e.edit->SetSelection(1, 4);
  e.edit->Copy();
  // The test now holds the clipboard open until it closes it further down, and that is what makes
  // the edit's own copy and paste fail in between.
  ASSERT_TRUE(platform::OpenClipboard(nullptr));
  std::string bytes;
  ASSERT_TRUE(platform::GetClipboardData(platform::CF_TEXT, &bytes));
  EXPECT_EQ(bytes, "あ\nb");
  // While another holder has the clipboard open, copy and paste do nothing.
  e.edit->SetSelection(0, 1);
  e.edit->Copy();
  EXPECT_EQ(e.edit->PasteFromClipboard(nullptr), 0);
  EXPECT_TRUE(platform::EmptyClipboard());
  EXPECT_TRUE(platform::SetClipboardData(platform::CF_TEXT, "x\r\ny", 4));
  ASSERT_TRUE(platform::CloseClipboard());
  EXPECT_TRUE(e.edit->CanPaste());

  Edit single(false);
  // The single-line edit drops the break of the pasted "x\r\ny" and takes the letters.
  single.edit->Paste();
  EXPECT_EQ(single.Text(), u"xy");
  single.edit->SetSelection(0, 1);
  // The cut puts "x" on the clipboard, so the paste after "y" gives "yx".
  single.edit->Cut();
  EXPECT_EQ(single.Text(), u"y");
  single.edit->SetSelection(1, 1);
  single.edit->Paste();
  EXPECT_EQ(single.Text(), u"yx");
  // The clipboard still holds text and a selection is made, so the read-only flag alone decides
  // both answers.
  single.edit->SetEditFlags(ETextEditSprite::kReadOnly);
  EXPECT_FALSE(single.edit->CanPaste());
  single.edit->SetSelection(0, 1);
  EXPECT_FALSE(single.edit->CanCut());
}

TEST(TextEditModel, ViewsShowTheMastersText) {
  Edit master(true), view(true);
  master.edit->AttachView(view.edit);
  // An attached view passes edits and selections to its master. Text set through the view appears
  // in the master, and a selection made in one is seen in the other.
  view.edit->SetEditText(u"shared");
  EXPECT_EQ(master.Text(), u"shared");
  view.edit->SetSelection(1, 3);
  int32_t anchor = 0, caret = 0;
  master.edit->GetSelection(&anchor, &caret);
  EXPECT_EQ(caret, 3);
  // The selection 1 to 3 covers "ha", so "shared" becomes "sXred" in both edits.
  master.edit->InsertText(u"X");
  EXPECT_EQ(view.Text(), u"sXred");
  EXPECT_EQ(view.edit->GetLineCount(), 1);
  // An attachment never closes a loop.
  view.edit->AttachView(master.edit);
  EXPECT_EQ(master.edit->GetMaster(), nullptr);
  // After detaching, the view falls back on its own text, which was never filled and so has no
  // lines.
  master.edit->DetachView(view.edit);
  EXPECT_EQ(view.edit->GetLineCount(), 0);
}

}  // namespace

namespace {

// The x of position 1 is the width of the first character. Measuring it through an edit lets the
// layout tests compute their wrap widths instead of fixing them for one font.
int32_t Advance(const char16_t* ch) {
  Edit probe(false);
  probe.edit->SetEditText(ch);
  return probe.edit->GetCharX(1);
}

TEST(TextEditLayout, WrapsAtTheWidthWithKinsoku) {
  const int32_t a = Advance(u"あ");
  ASSERT_GT(a, 8);
  ASSERT_EQ(Advance(u"い"), a);
  // Room for three kana and one spare pixel, so a fourth cannot fit.
  const int32_t three = 3 * a + 1;
  // In "あいう。え" the fourth character may not start a line, so "う" moves down with it. In "あい。、え"
  // taking "。" down would still leave a line that starts with a forbidden character, so the break
  // stays between the two marks. A wrap width of 1 still puts two characters on a line, which
  // keeps the layout moving forward, and 0 turns wrapping off.
  struct Case {
    const char* name;
    int32_t wrap;
    const char16_t* text;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"plain wrap", three, u"あいうえおか", {u"あいう", u"えおか"}},
      {"a wrap below two characters keeps two", 1, u"あいうえお", {u"あい", u"うえ", u"お"}},
      {"the character before goes down with 。", three, u"あいう。え", {u"あい", u"う。え"}},
      {"two kinsoku characters break between them", 2 * a + Advance(u"。") + 1, u"あい。、え", {u"あい。", u"、え"}},
      {"breaks end lines", three, u"あ\r\nいうえお", {u"あ\n", u"いうえ", u"お"}},
      {"no wrap", 0, u"あいうえおか", {u"あいうえおか"}},
  };
  for (const Case& c : cases) {
    Edit e(true);
    e.edit->SetWordWrap(c.wrap, false);
    e.edit->SetEditText(c.text);
    EXPECT_EQ(e.Lines(), c.lines) << c.name;
    // The invariant behind all position arithmetic: a line starts where the lengths of the lines
    // before it add up to, breaks included.
    int32_t start = 0;
    for (int32_t i = 0; i < e.edit->GetLineCount(); ++i) {
      EXPECT_EQ(e.edit->GetLineStart(i), start) << c.name;
      start += e.edit->GetLineLength(i);
    }
  }
  // The text area's width less the font height.
  Edit area(true, true, three + 16);
  area.edit->SetEditText(u"あいうえお");
  EXPECT_EQ(area.Lines(), (std::vector<std::u16string>{u"あいう", u"えお"}));
  EXPECT_EQ(area.edit->GetTextWidth(), three);
}

TEST(TextEditLayout, EditsReflowAndJoinKinsokuLines) {
  const int32_t a = Advance(u"あ"), comma = Advance(u"、");
  // If the comma were as wide as a kana, the width below would hold four kana and the first wrap
  // would not happen.
  ASSERT_LT(comma, a);
  Edit e(true);
  // Three kana and a comma fit exactly, but a fourth kana does not. So the text first breaks
  // before "え", and once "え" is deleted the comma fits on the first line and the two lines join.
  e.edit->SetWordWrap(3 * a + comma, false);
  e.edit->SetEditText(u"あいうえ、");
  EXPECT_EQ(e.Lines(), (std::vector<std::u16string>{u"あいう", u"え、"}));
  // The second line left beginning with "、" goes back onto the first.
  e.edit->SetSelection(3, 4);
  e.edit->DeleteSelection();
  EXPECT_EQ(e.Lines(), std::vector<std::u16string>{u"あいう、"});
  // Removing from the first line pulls the following characters up.
  e.edit->SetWordWrap(3 * a + 1, false);
  e.edit->SetEditText(u"あいうえおか");
  e.edit->SetSelection(0, 1);
  e.edit->DeleteSelection();
  EXPECT_EQ(e.Lines(), (std::vector<std::u16string>{u"いうえ", u"おか"}));
  // Typing at the start pushes a character down.
  e.edit->SetSelection(0, 0);
  e.edit->InsertText(u"X");
  EXPECT_EQ(e.Lines()[1].substr(0, 1), u"え");
  EXPECT_EQ(e.edit->GetLineStart(1), e.edit->GetLineLength(0));
}

TEST(TextEditLayout, PositionsFromPointsAndCaretPlaces) {
  Edit e(true);
  e.edit->SetEditText(u"ab\r\nあい");
  const int32_t a = e.edit->GetCharX(1);
  ASSERT_GT(a, 2);
  // Past a line's end the caret goes before its "\n"; halfway into a character rounds.
  EXPECT_EQ(e.edit->PositionFromPoint(150, 3), 2);
  EXPECT_EQ(e.edit->PositionFromPoint(a / 2 + 2, 3), 1);
  EXPECT_EQ(e.edit->PositionFromPoint(1, 3), 0);
  EXPECT_EQ(e.edit->PositionFromPoint(17, 20), 4);
  EXPECT_EQ(e.edit->PositionFromPoint(150, 200), 5);
  EXPECT_EQ(e.edit->PositionAt(-1, 5), 0);
  // The caret of a multi-line edit: on the caret's line, as wide as the character under it.
  e.edit->OnSetFocus();
  e.edit->SetSelection(4, 4);
  ImageRect r;
  e.edit->GetCaretSprite()->GetRectangle(&r);
  EXPECT_EQ(r.left, e.edit->GetCharX(4));
  EXPECT_EQ(r.top, 16);
  EXPECT_EQ(r.bottom, 31);
  // The right edge is inclusive, hence the 1 taken off the next character's x. Top 16 and bottom
  // 31 are the second line.
  EXPECT_EQ(r.right, e.edit->GetCharX(5) - 1);
  EXPECT_TRUE(e.edit->GetCaretSprite()->IsVisible());
  e.edit->OnKillFocus();
  EXPECT_FALSE(e.edit->GetCaretSprite()->IsVisible());
  EXPECT_EQ(e.parent.codes.back(), ETextEditSprite::kFocusLost);

  // A single-line edit scrolls to keep the caret in view.
  Edit s(false, false, 40, 16);
  s.edit->OnSetFocus();
  s.edit->SetEditText(u"あいうえお");
  s.edit->SetSelection(5, 5);
  int32_t x = 0, line = 0;
  s.edit->GetScrollPosition(&x, &line);
  // The text is scrolled so that the caret at the end stands 8 pixels inside the right edge of the
  // 40 pixel view. Going back to position 0 scrolls fully left again.
  EXPECT_EQ(x, s.edit->GetCharX(5) - 40 + 8);
  s.edit->SetSelection(0, 0);
  s.edit->GetScrollPosition(&x, &line);
  EXPECT_EQ(x, 0);
}

TEST(TextEditLayout, CaretFadesOverItsInterval) {
  // The clock is faked before the focus is set, because the fading is timed from that moment.
  platform::EnableFakeClock(1000);
  Edit e(false);
  e.edit->OnSetFocus();  // the cycle starts now
  // Time runs to 0, 125, 250, 500, 625, 750, 1000 and 1125 ms. With an interval of 500 the caret
  // fades out over 250 ms, stays hidden for 250, fades in over 250 and stays shown for 250, and
  // then starts over at 1000. Halfway through a fade, at 125 ms, the value is 256 * 125 / 250 =
  // 128.
  struct Step {
    uint32_t advance;
    int32_t transparency;
  } steps[] = {{0, 0}, {125, 128}, {125, 256}, {250, 256}, {125, 128}, {125, 0}, {250, 0}, {125, 128}};
  for (const Step& s : steps) {
    platform::AdvanceFakeClock(s.advance);
    e.edit->OnTimer(0);
    EXPECT_EQ(e.edit->GetCaretSprite()->GetTransparency(), s.transparency);
  }
  // Switched off again so that the tests after this one run on real time.
  platform::DisableFakeClock();
}

TEST(TextEditLayout, OptionsConfigureTheEdit) {
  Edit e(true, false);
  EDescription command;
  // The option element belongs to the command, so changing its attributes below and reading the
  // same command again applies the new values.
  EDescription* option = command.FindOrCreateChild(0, u"option");
  option->SetAttrInteger(u"limit", 4);
  // Unknown words such as "bogus" are passed over. "alphabet" adds no flag of its own; letters are
  // governed by a deny flag, which is not set here.
  option->SetAttrString(u"accept", u"return tab alphabet bogus");
  option->SetAttrString(u"deny", u"number mbchar");
  option->SetAttrInteger(u"auto_indent", 1);
  option->SetAttrInteger(u"wordwrap", 0);
  option->SetAttrInteger(u"tab", 32);
  EXPECT_EQ(e.edit->ReadCommand(&command), 0);
  EXPECT_EQ(e.edit->GetEditFlags(), ETextEditSprite::kAcceptReturn | ETextEditSprite::kAcceptTab |
                                        ETextEditSprite::kAutoIndent | ETextEditSprite::kDenyNumber |
                                        ETextEditSprite::kDenyDoubleByte);
  EXPECT_EQ(e.edit->GetLimit(), 4);
  // Tabs stop at multiples of the tab width.
  e.edit->SetEditText(u"あ\tい");
  EXPECT_EQ(e.edit->GetCharX(2), 32);
  // Denying "return" clears the accept flag that the first reading had set.
  option->SetAttrString(u"deny", u"return");
  option->SetAttrString(u"accept", u"");
  e.edit->ReadCommand(&command);
  EXPECT_EQ(e.edit->GetEditFlags() & ETextEditSprite::kAcceptReturn, 0u);
}

}  // namespace

namespace {

TEST(TextEditDrawing, LinesShowGlyphsOverTheSelectionBand) {
  Edit e(false, false, 24, 16);
  e.edit->SetEditText(u"Ab");
  e.edit->SetSelection(1, 2);
  // The pointer is kept across the change of selection below, so the check relies on the edit
  // redrawing into the same image.
  const ImageBuffer* image = e.edit->GetTextSprite()->GetImage();
  ASSERT_NE(image, nullptr);
  // White text ('W' strong, '+' faint coverage), the blue selection band, dark text on it ('K').
  std::vector<std::string> rows;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    std::string row;
    for (int32_t x = 0; x < image->nWidth; ++x) {
      const uint32_t p = GetImagePixel(image, x, y);
      const uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      char c = 'K';  // dark text over the band
      // A wholly zero pixel is tested first, because its equal channels would otherwise make it
      // count as faint grey text.
      if (p == 0) {
        c = '.';
      } else if (b > 200 && r < 50 && g < 50) {
        c = 'B';
      } else if (r == g && g == b) {
        c = r >= 128 ? 'W' : '+';
      }
      row += c;
    }
    rows.push_back(row);
  }
  const std::vector<std::string> expected = {
      "..........BBBBBBBBBB....",
      "..........BBBBBBBBBB....",
      "....WW....BKKBBBBBBB....",
      "...+WW+...BKKBBBBBBB....",
      "...+WWW...BKKBBBBBBB....",
      "...W++W+..BKKBBBBBBB....",
      "..+W++W+..BKKKKKKKBB....",
      "..WW..WW..BKKKKBKKKB....",
      ".+W+..+W+.BKKBBBBKKB....",
      ".+WWWWWW+.BKKBBBBKKB....",
      ".WW....WW.BKKBBBBKKB....",
      "+W+....+W+BKKBBBBKKB....",
      "+W+.....WWBKKKBBKKKB....",
      "WW......WWBKKKKKKKBB....",
      "..........BBBBBBBBBB....",
      "..........BBBBBBBBBB....",
  };
  EXPECT_EQ(rows, expected);
  // Collapsing the selection clears the band and draws the letter in the edit colour.
  e.edit->SetSelection(0, 0);
  // The point (10, 0) was in the band above the letter, and (12, 13) was a dark pixel of the "b"
  // itself.
  EXPECT_EQ(GetImagePixel(image, 10, 0), 0u);
  const uint32_t letter = GetImagePixel(image, 12, 13);
  EXPECT_NE(letter, 0u);
  EXPECT_EQ(letter & 0xFF, (letter >> 16) & 0xFF);  // white coverage, no longer dark blue
}

}  // namespace

namespace {

using platform::WM_CHAR;
using platform::WM_KEYDOWN;
using platform::WM_KEYUP;

// The result tells whether the edit took the message. No key-up follows, which does no harm for
// ordinary keys; modifiers go through Hold, because the edit tracks them by their down and up
// messages.
bool Key(ETextEditSprite* edit, uint32_t key) { return edit->OnWindowMessage(nullptr, WM_KEYDOWN, key, 0); }
bool Char(ETextEditSprite* edit, uint8_t byte) { return edit->OnWindowMessage(nullptr, WM_CHAR, byte, 0); }
void Hold(ETextEditSprite* edit, uint32_t key, bool down) { edit->OnWindowMessage(nullptr, down ? WM_KEYDOWN : WM_KEYUP, key, 0); }

std::pair<int32_t, int32_t> Selection(ETextEditSprite* edit) {
  int32_t anchor = 0, caret = 0;
  edit->GetSelection(&anchor, &caret);
  return {anchor, caret};
}

TEST(TextEditKeys, CaretMovesAndSelections) {
  // In "ab\r\ncd\r\nef" the lines start at 0, 3 and 6. End from 0 goes past the break to 3, not to
  // 2. Up from 4, column 1 of the second line, gives 1, and Down from 1 gives 4. On the first line
  // Up collapses the selection to 0 even with Shift held. In "foo  bar" the words start at 0 and
  // 5, and Ctrl+Right passes both spaces.
  struct Case {
    const char* name;
    const char16_t* text;
    int32_t anchor, caret;
    uint32_t key;
    bool shift, ctrl;
    int32_t wantAnchor, wantCaret;
  } cases[] = {
      {"End goes to the next line's start", u"ab\r\ncd\r\nef", 0, 0, platform::VK_END, false, false, 3, 3},
      {"Home to the line's start", u"ab\r\ncd\r\nef", 4, 4, platform::VK_HOME, false, false, 3, 3},
      {"Shift+Home extends", u"ab\r\ncd\r\nef", 5, 5, platform::VK_HOME, true, false, 5, 3},
      {"Up on the first line collapses to 0", u"ab\r\ncd", 2, 1, platform::VK_UP, true, false, 0, 0},
      {"Up keeps the column", u"ab\r\ncd", 4, 4, platform::VK_UP, false, false, 1, 1},
      {"Down keeps the column", u"ab\r\ncd\r\nef", 1, 1, platform::VK_DOWN, false, false, 4, 4},
      {"Down on the last line acts as End", u"ab\r\ncd", 4, 4, platform::VK_DOWN, false, false, 5, 5},
      {"Shift+Right extends", u"abc", 1, 1, platform::VK_RIGHT, true, false, 1, 2},
      {"Left at 0 does nothing", u"abc", 0, 0, platform::VK_LEFT, false, false, 0, 0},
      {"Right at the end does nothing", u"abc", 3, 3, platform::VK_RIGHT, false, false, 3, 3},
      {"Ctrl+Left to the previous word", u"foo  bar", 8, 8, platform::VK_LEFT, false, true, 5, 5},
      {"Ctrl+Left over spaces", u"foo  bar", 5, 5, platform::VK_LEFT, false, true, 0, 0},
      {"Ctrl+Right past the word and spaces", u"foo  bar", 0, 0, platform::VK_RIGHT, false, true, 5, 5},
      {"End of a single line", u"abc", 0, 0, platform::VK_END, false, false, 3, 3},
      {"PageUp of a single line", u"abc", 2, 2, platform::VK_PRIOR, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh edit per case, since the held modifiers are never released and would carry over into
    // the next one.
    Edit e(true);
    e.edit->SetEditText(c.text);
    e.edit->SetSelection(c.anchor, c.caret);
    if (c.shift) Hold(e.edit, platform::VK_SHIFT, true);
    if (c.ctrl) Hold(e.edit, platform::VK_CONTROL, true);
    // A key that cannot move the caret, such as Left at 0, still counts as handled.
    EXPECT_TRUE(Key(e.edit, c.key)) << c.name;
    EXPECT_EQ(Selection(e.edit), std::make_pair(c.wantAnchor, c.wantCaret)) << c.name;
  }
  // A modifier held when the focus leaves is not taken as held afterwards.
  Edit e(false);
  e.edit->SetEditText(u"abc");
  Hold(e.edit, platform::VK_SHIFT, true);
  e.edit->OnKillFocus();
  e.edit->SetSelection(1, 1);
  Key(e.edit, platform::VK_RIGHT);
  // With Shift still taken as held, the result would be the selection (1, 2).
  EXPECT_EQ(Selection(e.edit), std::make_pair(2, 2));
}

TEST(TextEditKeys, DeletingAndReadOnly) {
  Edit e(false);
  e.edit->SetEditText(u"abcd");
  // From the caret at 2, Backspace removes "b" and leaves the caret at 1, where Delete removes
  // "c". The two are separate undo steps, so Ctrl+Z brings back "acd" alone.
  e.edit->SetSelection(2, 2);
  EXPECT_TRUE(Key(e.edit, platform::VK_BACK));
  EXPECT_EQ(e.Text(), u"acd");
  EXPECT_TRUE(Key(e.edit, platform::VK_DELETE));
  EXPECT_EQ(e.Text(), u"ad");
  EXPECT_EQ(e.edit->GetUndoCount(), 2);
  Hold(e.edit, platform::VK_CONTROL, true);
  EXPECT_TRUE(Key(e.edit, 'Z'));
  EXPECT_EQ(e.Text(), u"acd");
  EXPECT_TRUE(Key(e.edit, 'Y'));
  EXPECT_EQ(e.Text(), u"ad");
  Hold(e.edit, platform::VK_CONTROL, false);
  // A key the edit has no use for is reported as not handled.
  EXPECT_FALSE(Key(e.edit, platform::VK_F1));

  e.edit->SetEditFlags(ETextEditSprite::kReadOnly);
  // In a read-only edit Backspace is taken without any effect, while characters, Ctrl+Left and
  // Ctrl+V are refused. Selecting everything and copying still work.
  EXPECT_TRUE(Key(e.edit, platform::VK_BACK));
  EXPECT_FALSE(Char(e.edit, 'x'));
  EXPECT_EQ(e.Text(), u"ad");
  Hold(e.edit, platform::VK_CONTROL, true);
  EXPECT_FALSE(Key(e.edit, platform::VK_LEFT));
  EXPECT_FALSE(Key(e.edit, 'V'));
  EXPECT_TRUE(Key(e.edit, 'A'));
  EXPECT_EQ(Selection(e.edit), std::make_pair(0, 2));
  EXPECT_TRUE(Key(e.edit, 'C'));
  // Commands: a read-only edit takes only copy.
  EXPECT_FALSE(e.edit->OnWindowMessage(nullptr, platform::WM_COMMAND, ETextEditSprite::kCommandDelete, 0));
  EXPECT_TRUE(e.edit->OnWindowMessage(nullptr, platform::WM_COMMAND, ETextEditSprite::kCommandCopy, 0));
  e.edit->SetEditFlags(0);
  EXPECT_TRUE(e.edit->OnWindowMessage(nullptr, platform::WM_COMMAND, ETextEditSprite::kCommandSelectAll, 0));
  EXPECT_TRUE(e.edit->OnWindowMessage(nullptr, platform::WM_COMMAND, ETextEditSprite::kCommandCut, 0));
  EXPECT_EQ(e.Text(), u"");
  EXPECT_TRUE(e.edit->OnWindowMessage(nullptr, platform::WM_COMMAND, ETextEditSprite::kCommandUndo, 0));
  EXPECT_EQ(e.Text(), u"ad");
  // A command number the edit does not know is left to others.
  EXPECT_FALSE(e.edit->OnWindowMessage(nullptr, platform::WM_COMMAND, 0xE999, 0));
}

TEST(TextEditKeys, TypedCharactersAndTheirFilters) {
  Edit e(true);
  for (uint8_t b : {'a', 'b', 'c'}) EXPECT_TRUE(Char(e.edit, b));
  EXPECT_EQ(e.edit->GetUndoCount(), 1);
  // "あ" as two bytes of the code page, and as one IME character.
  Char(e.edit, 0x82);
  EXPECT_EQ(e.Text(), u"abc");
  Char(e.edit, 0xA0);
  // An IME character comes as one value, with the first byte of the pair in the high half.
  EXPECT_TRUE(e.edit->OnWindowMessage(nullptr, platform::WM_IME_CHAR, 0x82A2, 0));
  EXPECT_EQ(e.Text(), u"abcあい");
  // A control character is taken but not inserted.
  EXPECT_TRUE(Char(e.edit, 0x07));
  EXPECT_EQ(e.Text(), u"abcあい");

  // Characters that a filter refuses still count as handled. When double-byte characters are
  // denied, the second byte has to go with the first: a stray 0xA0 must not be left in front of
  // the "x".
  struct Case {
    uint32_t flags;
    std::vector<uint8_t> bytes;
    const char16_t* text;
  } cases[] = {
      {ETextEditSprite::kDenyDoubleByte, {0x82, 0xA0, 'x'}, u"x"},
      {ETextEditSprite::kDenyAlphabet, {'a', 'Z', '1', '-'}, u"1-"},
      {ETextEditSprite::kDenyNumber, {'a', '0', '9'}, u"a"},
      {ETextEditSprite::kDenySingleByte, {'a', 0x82, 0xA0}, u"あ"},
      {0, {'a', '\r', 'b'}, u"ab"},  // a single-line edit drops the break
  };
  for (const Case& c : cases) {
    Edit s(false);
    s.edit->SetEditFlags(c.flags);
    for (uint8_t b : c.bytes) EXPECT_TRUE(Char(s.edit, b));
    EXPECT_EQ(s.Text(), c.text) << c.flags;
  }

  // Enter with auto indent copies the leading white space of the line before, in one undo step.
  Edit indent(true);
  indent.edit->SetEditFlags(ETextEditSprite::kAcceptReturn | ETextEditSprite::kAutoIndent);
  indent.edit->SetEditText(u"\t x");
  indent.edit->SetSelection(3, 3);
  Char(indent.edit, '\r');
  EXPECT_EQ(indent.Text(), u"\t x\r\n\t ");
  // Break and copied white space are undone together, so one step is recorded for the whole Enter.
  EXPECT_EQ(indent.edit->GetUndoCount(), 1);
}

// A multi-line edit at (30, 40) under a window root in a headless game window that has the focus.
struct WindowedEdit {
  // The game window is built on the root's address, so the root is declared first and destroyed
  // last.
  EWindowSpriteInterface root;
  EGameWindow game{&root};
  platform::HWND handle = nullptr;
  ETextEditSprite* edit = nullptr;
  // The root gets its image before the window is created on it. The window is then brought to the
  // front and its messages are handled, so that it already has the focus when the edit becomes the
  // focus child.
  explicit WindowedEdit(uint32_t options) {
    (void)testsupport::kHeadlessDisplay;
    (void)kTestFonts;
    platform::headless::ResetDisplay();
    EXPECT_NE(root.CreateImage(1, 320, 200, 32, IMAGE_DIB), nullptr);
    FlipImageBuffer(root.GetImage());
    EXPECT_EQ(game.CreateGameWindow("edit", 0, 320, 200, 0, 0, nullptr), nullptr);
    handle = game.GetHandle();
    game.SetOptionFlags(options);
    platform::SetForegroundWindow(handle);
    Pump();
    edit = new ETextEditSprite;
    EXPECT_EQ(edit->CreateFromStyle(PlainStyle(true)), 0);
    edit->SetEditFlags(ETextEditSprite::kAcceptReturn);
    edit->MovePosition(30, 40);
    root.AddSprite(0, edit);
    root.SetFocusChild(edit);
  }
  // Runs before any member is destroyed, so the window closes while the root still exists.
  ~WindowedEdit() { game.CloseGameWindow(); }
  // Handles the messages waiting on this thread and returns as soon as the queue is empty, without
  // waiting for more.
  static void Pump() {
    platform::Message m;
    while (platform::PeekMessage(&m, nullptr, 0, 0, platform::PM_REMOVE)) platform::DispatchMessage(&m);
  }
  std::u16string Text() { return Edit::TextOf(edit); }
};

// The desktop's input method on a game window that allows and opens it: the edit with the focus
// places the composition window at its caret and takes the committed text.
TEST(TextEditKeys, ComposedTextGoesInAtTheCaretWhereTheCompositionWindowShows) {
  WindowedEdit w(EGameWindow::kOptionIme | EGameWindow::kOptionOpenIme);
  ETextEditSprite* edit = w.edit;
  ASSERT_EQ(platform::GetFocus(), w.handle);
  edit->SetEditText(u"ab\r\ncd");
  edit->SetSelection(4, 4);  // after "c" on the second line

  platform::headless::InjectComposing(true);
  w.Pump();
  const platform::RECT area = platform::headless::TextInputArea();
  // The edit's place in the root is added to the caret's place in the edit. The caret is on the
  // second line, 16 pixels below the edit's top at 40.
  EXPECT_EQ(area.left, 30 + edit->GetCharX(4));
  EXPECT_EQ(area.top, 40 + 16);
  EXPECT_EQ(area.bottom - area.top, 16);  // the edit's font
  platform::LOGFONTA font{};
  ASSERT_TRUE(platform::ImmGetCompositionFont(platform::ImmGetContext(w.handle), &font));
  EXPECT_EQ(font.lfHeight, 16);
  // "かな" committed.
  platform::headless::InjectText("\xE3\x81\x8B\xE3\x81\xAA");
  w.Pump();
  // The committed text goes in at position 4, between "c" and "d".
  EXPECT_EQ(w.Text(), u"ab\r\ncかなd");
  // Read-only: no composition window, no composed text.
  edit->SetEditFlags(ETextEditSprite::kReadOnly);
  platform::headless::InjectComposing(true);
  platform::headless::InjectText("\xE3\x81\x8B");
  w.Pump();
  EXPECT_EQ(w.Text(), u"ab\r\ncかなd");
  // The area reported before is unchanged, so the read-only edit did not move the composition
  // window.
  EXPECT_EQ(platform::headless::TextInputArea().left, area.left);
}

// A right click in the text area opens the edit's menu at the cursor; keys given from another thread
// choose in it, skipping greyed items, and the command comes back to the edit.
TEST(TextEditMouse, TheContextMenuOffersWhatTheSelectionAndClipboardAllow) {
  WindowedEdit w(0);
  // The mouse-up opens the menu and does not return until it closes, so the keys must come from a
  // thread started before it. That thread polls for the menu for about two seconds and returns 1
  // if none opens, which fails the Join check below. The keys are copied into the thread, and the
  // final Pump delivers the chosen command to the edit.
  auto rightClick = [&](std::vector<uint8_t> keys) {
    platform::Handle user = testsupport::StartThread([keys] {
      for (int i = 0; i < 2000 && platform::GetTrackedMenuWindow() == nullptr; ++i) platform::Sleep(1);
      if (platform::GetTrackedMenuWindow() == nullptr) return 1u;
      for (uint8_t key : keys) platform::headless::InjectKey(key, true), platform::headless::InjectKey(key, false);
      return 0u;
    });
    // At (35, 45) of the root: inside the text area.
    w.edit->OnRButtonDown(0, 35, 45);
    w.edit->OnRButtonUp(0, 35, 45);
    EXPECT_EQ(testsupport::Join(user), 0u);
    w.Pump();
  };
  w.edit->SetEditText(u"abcd");
  w.edit->SetSelection(1, 3);
  // Cut is the first item.
  rightClick({platform::VK_DOWN, platform::VK_RETURN});
  EXPECT_EQ(w.Text(), u"ad");
  EXPECT_EQ(w.root.GetFocusChild(), static_cast<ESpriteInterface*>(w.edit));
  // Nothing selected: cut, copy and delete are greyed, so the first one open is paste.
  w.edit->SetSelection(1, 1);
  // The cut above left "bc" on the clipboard, so pasting it at 1 turns "ad" back into "abcd".
  rightClick({platform::VK_DOWN, platform::VK_RETURN});
  EXPECT_EQ(w.Text(), u"abcd");
  // Escape: nothing happens.
  rightClick({platform::VK_DOWN, platform::VK_ESCAPE});
  EXPECT_EQ(w.Text(), u"abcd");
  // Read-only with a selection: only copy is open.
  w.edit->SetEditFlags(ETextEditSprite::kReadOnly);
  w.edit->SetSelection(0, 4);
  // The clipboard is emptied first, so that the text pasted at the end can have come only from the
  // menu's copy.
  ASSERT_TRUE(platform::OpenClipboard(nullptr));
  platform::EmptyClipboard();
  platform::CloseClipboard();
  rightClick({platform::VK_DOWN, platform::VK_RETURN});
  // Writing is allowed again for the check by pasting. The four letters go in at 0, before the old
  // ones.
  w.edit->SetEditFlags(0);
  w.edit->SetSelection(0, 0);
  w.edit->OnWindowMessage(nullptr, platform::WM_COMMAND, 0xE125, 0);  // paste what the copy took
  EXPECT_EQ(w.Text(), u"abcdabcd");
}

// Asked to, the edit has its game window paint at once: nothing is left to paint after.
TEST(TextEditDraw, RepaintNowPaintsTheGameWindowAtOnce) {
  WindowedEdit w(0);
  // Paints still waiting from the setup are dealt with first, so the update region checked below
  // comes from the InvalidateRect here.
  w.Pump();
  w.edit->SetEditText(u"abcd");
  platform::InvalidateRect(w.handle, nullptr, false);
  platform::RECT update;
  ASSERT_TRUE(platform::GetUpdateRect(w.handle, &update, false));
  w.edit->RepaintNow();
  // No messages are pumped in between, so the painting must have happened inside RepaintNow.
  EXPECT_FALSE(platform::GetUpdateRect(w.handle, &update, false));
}

TEST(TextEditKeys, TabInsertsOrIndentsBlocks) {
  Edit plain(false, false);
  EXPECT_FALSE(Key(plain.edit, platform::VK_TAB));  // the focus moves on

  Edit e(true);
  e.edit->SetEditFlags(ETextEditSprite::kAcceptReturn | ETextEditSprite::kAcceptTab);
  // The breaks are at 2, 4 and 7, which makes the length 8. Shift+Tab takes one leading white
  // space from each line that has one, so two units go and the selection becomes 0 to 6. One Undo
  // restores both.
  e.edit->SetEditText(u" a\r\nb\r\n c\r\n");
  e.edit->SetSelection(0, 8);
  Hold(e.edit, platform::VK_SHIFT, true);
  EXPECT_TRUE(Key(e.edit, platform::VK_TAB));
  EXPECT_EQ(e.Text(), u"a\r\nb\r\nc\r\n");
  EXPECT_EQ(Selection(e.edit), std::make_pair(0, 6));
  e.edit->Undo();
  EXPECT_EQ(e.Text(), u" a\r\nb\r\n c\r\n");
  Hold(e.edit, platform::VK_SHIFT, false);
  // The selection ends at 4, on the second line, so the first two lines get a tab and the third is
  // left alone.
  e.edit->SetSelection(0, 4);
  EXPECT_TRUE(Key(e.edit, platform::VK_TAB));
  EXPECT_EQ(e.Text(), u"\t a\r\n\tb\r\n c\r\n");
  // With nothing selected the tab is an ordinary character that goes in at the caret.
  e.edit->SetSelection(1, 1);
  Key(e.edit, platform::VK_TAB);
  EXPECT_EQ(e.Text(), u"\t\t a\r\n\tb\r\n c\r\n");
}

TEST(TextEditMouse, ClicksDragsWheel) {
  platform::EnableFakeClock(5000);
  Edit e(true, true, 200, 48);
  e.edit->Show(true);
  // The first line has its break at 5 and the second line starts at 6. A press at x 150 lands at
  // 5, before the break, and dragging to (1, 20) moves the caret to 6 while the anchor stays.
  e.edit->SetEditText(u"ab cd\r\nef\r\ng\r\nh\r\ni");
  // Right of a line's end: before its "\n"; the focus left and came back.
  EXPECT_TRUE(e.edit->OnLButtonDown(0, 150, 3));
  EXPECT_EQ(Selection(e.edit), std::make_pair(5, 5));
  EXPECT_TRUE(e.edit->IsFocused());
  EXPECT_EQ(e.edit->GetDragMode(), 1);
  EXPECT_EQ(e.parent.GetFocusChild(), e.edit);
  e.edit->OnMouseMove(0, 1, 20);
  EXPECT_EQ(Selection(e.edit), std::make_pair(5, 6));
  e.edit->OnLButtonUp(0, 1, 20);
  EXPECT_EQ(e.edit->GetDragMode(), 0);
  // After the button is released, moving the mouse no longer changes the selection.
  e.edit->OnMouseMove(0, 1, 3);
  EXPECT_EQ(Selection(e.edit), std::make_pair(5, 6));
  // A double click takes the word.
  e.edit->OnLButtonDblClk(0, 1, 3);
  EXPECT_EQ(Selection(e.edit), std::make_pair(0, 2));
  EXPECT_EQ(e.edit->GetDragMode(), 2);
  e.edit->OnLButtonUp(0, 1, 3);
  // Clicking again makes the edit lose the focus first.
  e.parent.codes.clear();
  e.edit->OnLButtonDown(0, 1, 3);
  EXPECT_EQ(e.parent.codes, std::vector<int32_t>{ETextEditSprite::kFocusLost});
  e.edit->OnLButtonUp(0, 1, 3);

  int32_t x = 0, line = 0;
  e.edit->SetScrollPosition(0, 2);
  // A turn of 120 is one notch and scrolls up one line, from 2 to 1. A turn of 60 is half a notch
  // and scrolls nothing.
  e.edit->OnMouseWheel(0, 120, 0, 0);
  e.edit->GetScrollPosition(&x, &line);
  EXPECT_EQ(line, 1);
  e.edit->OnMouseWheel(0, 60, 0, 0);
  e.edit->GetScrollPosition(&x, &line);
  EXPECT_EQ(line, 1);
  e.edit->OnMouseWheel(0, uint16_t(-240), 0, 0);
  e.edit->GetScrollPosition(&x, &line);
  EXPECT_EQ(line, 3);
  platform::DisableFakeClock();
}

}  // namespace

namespace {

TEST(TextEditModel, FindTextByParagraphs) {
  Edit e(true);
  e.edit->SetEditText(u"foo bar\r\nbaz bar");
  // "bar" stands at 4 to 7 and, after the break at 7, at 12 to 15. Searching back from 12 skips
  // the match that starts there and finds 4, while from 14 the match at 12 counts although it runs
  // past 14.
  struct Case {
    const char16_t* pattern;
    int32_t from, direction, start, end;
  } cases[] = {
      {u"bar", 0, 1, 4, 7}, {u"bar", 5, 1, 12, 15}, {u"bar", 12, -1, 4, 7},
      {u"bar", 14, -1, 12, 15}, {u"qux", 0, 1, -1, -1}, {u"{ a", 0, 1, -1, -1},
  };
  for (const Case& c : cases) {
    int32_t end = -1;
    EXPECT_EQ(e.edit->FindText(c.pattern, c.from, c.direction, &end), c.start) << EString(c.pattern).GetBuffer();
    // The end is compared only when something was found, as a failed search is told by the start
    // of -1.
    if (c.start >= 0) {
      EXPECT_EQ(end, c.end) << EString(c.pattern).GetBuffer();
    }
  }
}

}  // namespace
