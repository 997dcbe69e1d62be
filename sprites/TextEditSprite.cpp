/*
 * Implements a text edit box built from sprites, with selection, undo, clipboard, pattern search
 * and word wrap. The text is a list of display lines whose cells hold a glyph pointer and an
 * advance; positions count units across those lines. Edits can be chained as views of one master:
 * the root's lines, selection and undo lists serve them all, while scrolling, caret rectangle and
 * pixels stay with each view. A change runs through RemoveSelection or ReplaceSelection, then
 * Layout, which rewraps and renews line starts, then SetSelection, which scrolls and repaints.
 * CreateFromStyle must come first, since nothing is painted without its images.
 */
#include "sprites/TextEditSprite.h"

#include <algorithm>
#include <cstring>

#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "sprites/WindowSpriteInterface.h"

UVO_IMPLEMENT_CLASS(ETextEditSprite, ESpriteInterface)

namespace {

// Characters that may not begin a wrapped line.
const char16_t kDefaultKinsoku[] = u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョ";

// A negative length means that the text ends at its first zero unit; a null text counts as empty
// whatever the length says.
size_t Length(const char16_t* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length >= 0) return size_t(length);
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The text in the ANSI code page.
std::string ToAnsi(const char16_t* text, size_t length) {
  if (length == 0) return {};
  // The first call has no output buffer and only measures; the second fills a string of exactly
  // that size.
  const size_t bytes = platform::WideToAnsi(text, ptrdiff_t(length), nullptr, 0);
  std::string out(bytes, '\0');
  if (bytes != 0) platform::WideToAnsi(text, ptrdiff_t(length), out.data(), bytes);
  return out;
}

std::u16string FromAnsi(const char* bytes, size_t length) {
  if (length == 0) return {};
  const size_t units = platform::AnsiToWide(bytes, ptrdiff_t(length), nullptr, 0);
  std::u16string out(units, u'\0');
  if (units != 0) platform::AnsiToWide(bytes, ptrdiff_t(length), out.data(), units);
  return out;
}

// The number of leading bytes at most count that end on a character boundary.
size_t WholeCharacters(const std::string& bytes, size_t count) {
  // Walks from the front because a trail byte cannot be told from a single byte by itself. With
  // the bytes "a", lead, trail and a count of 2, the walk stops at 1 instead of cutting the pair.
  // A lead byte that is last in the string counts as one byte.
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t step = platform::IsDBCSLeadByte(uint8_t(bytes[at])) && at + 1 < bytes.size() ? 2 : 1;
    if (at + step > count) break;
    at += step;
  }
  return at;
}

// Lets callers add scroll offsets and coordinates in 64 bits and saturate the result instead of
// overflowing.
int32_t Clamp32(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// Gives back the context only when the target is attached, so callers test a single pointer. On
// failure the context still belongs to the caller, which is why BuildFrame destroys its own
// pointer and not this result.
DrawContext2D* AttachedContext(DrawContext2D* context, ImageBufferView* target, const ImageRect* clip) {
  if (context == nullptr || target == nullptr) return nullptr;
  return AttachTarget(context, target, clip, nullptr) == 0 ? context : nullptr;
}

}  // namespace

// Gives back the reference that RenderGlyph added to the image.
EditGlyph::~EditGlyph() {
  if (image != nullptr) ReleaseImageBuffer(image);
}

ETextEditSprite::ETextEditSprite() {
  kinsoku_ = kDefaultKinsoku;
  caret_.SetColor(0xff000000);
  caret_.SetTransparency(0);
  caret_.SetFillMode(1);
  caret_.SetRect(ImageRect{0, 0, 0, 0});
  renderer_.left = 0;
  renderer_.top = 0;
  renderer_.right = 65535;
  renderer_.bottom = 65535;
}

// Both directions of the master and view links are cut first, because they are plain pointers that
// would otherwise dangle. The child sprites are members of this object, so they have to leave the
// sprite list before they are destroyed.
ETextEditSprite::~ETextEditSprite() {
  if (master_ != nullptr) master_->DetachView(this);
  for (ETextEditSprite* view : views_) view->master_ = nullptr;
  views_.clear();
  RemoveAllSprites();
  if (context_ != nullptr) Destroy(context_);
  renderer_.DeleteGlyphs();
  DeleteModel();
  DestroyContextMenu();
}

// Methods that touch the text call this first and work on the result. For an edit that is not
// attached to a master it is the edit itself, so the same code serves both cases.
ETextEditSprite* ETextEditSprite::Root() {
  ETextEditSprite* edit = this;
  // Attachments form a chain without loops (AttachView refuses them); the bound guards a broken one.
  for (int32_t depth = 0; edit->master_ != nullptr && depth < 64; ++depth) edit = edit->master_;
  return edit;
}

// The cells in lines_ point to glyphs owned by glyphs_, so the lines go before the glyphs.
void ETextEditSprite::DeleteModel() {
  lines_.clear();
  undo_.clear();
  redo_.clear();
  DeleteGlyphs();
}

// Leaves the glyph pointers in existing cells dangling: call it only once the lines are gone, as
// DeleteModel and SetFontFace do.
void ETextEditSprite::DeleteGlyphs() { glyphs_.clear(); }

// ---- character classes and words ----

int32_t ETextEditSprite::GetCharClass(char16_t ch) {
  // Classes only group neighbours for GetWordRange. This test also keeps a zero unit away from
  // strchr, which would find it as the terminator of the list.
  if (ch <= 32) return 0;
  if (ch < 128) {
    if (std::strchr("\"'(),;<>[]{}", int(ch)) != nullptr) return 1;
    if (std::strchr("!#$%&*+-./:=\\^`|~", int(ch)) != nullptr || ch == 127) return 2;
    return 3;
  }
  if (ch == 0x3000) return 4;
  if (ch >= 0xFF11 && ch <= 0xFF5A) return 5;
  if (ch >= 0x3041 && ch <= 0x3093) return 6;
  if (ch >= 0x30A1 && ch <= 0x30F6) return 7;
  // Comes after the kana ranges on purpose: small kana are in the default table too, but U+3041
  // has already returned 6 and so stays in one word with other hiragana.
  if (IsKinsokuChar(ch)) return 4;
  return 8;
}

// Finds the run of characters of one class around index and returns that class. The range is half
// open and counts within the line, not within the text: for "ab+=c" and index 2 it gives 2 to 4.
// An index outside the line gives an empty range and class 0.
int32_t ETextEditSprite::GetWordRange(int32_t line, int32_t index, int32_t* from, int32_t* to) {
  const EditLine* l = GetLine(line);
  if (l == nullptr || index < 0 || size_t(index) >= l->text.size()) {
    *from = *to = index;
    return 0;
  }
  const int32_t c = GetCharClass(l->text[size_t(index)]);
  int32_t a = index, b = index + 1;
  // Quotes, brackets, commas and semicolons stand alone, so "((" is two words and not one.
  if (c != 1) {
    while (a > 0 && GetCharClass(l->text[size_t(a - 1)]) == c) --a;
    while (size_t(b) < l->text.size() && GetCharClass(l->text[size_t(b)]) == c) ++b;
  }
  *from = a;
  *to = b;
  return c;
}

// Looks in the table of this edit, not of the root. Layout runs on the root, so wrapping follows
// the root's table.
bool ETextEditSprite::IsKinsokuChar(char16_t ch) const {
  const char16_t* table = kinsoku_.GetBuffer();
  if (table == nullptr) return false;
  for (uint32_t i = 0; i < kinsoku_.GetLength(); ++i) {
    if (table[i] == ch) return true;
  }
  return false;
}

// Null empties the table, after which no character is held back from the start of a line. Existing
// lines are not wrapped again here.
void ETextEditSprite::SetKinsokuChars(const char16_t* text) { kinsoku_ = text != nullptr ? text : u""; }

// ---- lines and positions ----

const EditLine* ETextEditSprite::GetLine(int32_t i) {
  // The pointer goes into the root's list and is good only until a change of the text or a Layout
  // erases that line.
  ETextEditSprite* root = Root();
  return i >= 0 && size_t(i) < root->lines_.size() ? root->lines_[size_t(i)].get() : nullptr;
}

int32_t ETextEditSprite::GetLineCount() { return int32_t(Root()->lines_.size()); }

int32_t ETextEditSprite::GetLineLength(int32_t i) {
  const EditLine* line = GetLine(i);
  return line != nullptr ? int32_t(line->text.size()) : 0;
}

EWideString ETextEditSprite::GetLineText(int32_t i) {
  const EditLine* line = GetLine(i);
  if (line == nullptr) return EWideString();
  return EWideString(line->text.data(), int32_t(line->text.size()));
}

// An index past the last line gives the end of the text, which GetTextLength relies on. The result
// is right only after Layout has renewed the starts.
int32_t ETextEditSprite::GetLineStart(int32_t i) {
  ETextEditSprite* root = Root();
  if (root->lines_.empty() || i < 0) return 0;
  if (size_t(i) < root->lines_.size()) return root->lines_[size_t(i)]->start;
  const EditLine& last = *root->lines_.back();
  return last.start + int32_t(last.text.size());
}

int32_t ETextEditSprite::GetTextLength() { return GetLineStart(GetLineCount()); }

int32_t ETextEditSprite::GetLineOfPosition(int32_t position) {
  ETextEditSprite* root = Root();
  if (!root->multiline_ || root->lines_.empty()) return 0;
  // Line starts ascend: a halving search for the last line starting at or before the position.
  auto after = std::upper_bound(root->lines_.begin(), root->lines_.end(), position,
                                [](int32_t p, const std::unique_ptr<EditLine>& line) { return p < line->start; });
  if (after == root->lines_.begin()) return 0;
  const size_t i = size_t(after - root->lines_.begin()) - 1;
  const EditLine& line = *root->lines_[i];
  if (position < line.start + int32_t(line.text.size())) return int32_t(i);
  // At or beyond the end of the last line.
  if (i + 1 == root->lines_.size()) return line.EndsParagraph() ? int32_t(i + 1) : int32_t(i);
  return int32_t(i + 1);
}

// The offset is clamped to the line, and is 0 when the position lies on the empty line after a
// final "\n".
int32_t ETextEditSprite::LineAndOffset(int32_t position, int32_t* offset) {
  const int32_t i = GetLineOfPosition(position);
  const EditLine* line = GetLine(i);
  *offset = line != nullptr ? std::clamp(position - line->start, 0, int32_t(line->text.size())) : 0;
  return i;
}

// Adds the advances stored in the cells, measured from the start of the line without scrolling.
// Tab advances are those of the last Layout. The sum is taken in 64 bits and capped.
int32_t ETextEditSprite::GetCharX(int32_t position) {
  int32_t offset = 0;
  const EditLine* line = GetLine(LineAndOffset(position, &offset));
  if (line == nullptr) return 0;
  int64_t x = 0;
  for (int32_t k = 0; k < offset; ++k) x += line->cells[size_t(k)].advance;
  return int32_t(std::min<int64_t>(x, INT32_MAX));
}

// ---- the text ----

bool ETextEditSprite::Accepts(char16_t unit) {
  // "\r" is refused, since it lies below 32 and is not a tab. Text with "\r\n" is therefore stored
  // with "\n" alone, and GetEditText puts the "\r" back. In a single-line edit "\n" is refused
  // too, so pasted lines run together.
  if (unit == u'\n') return Root()->multiline_ && (Root()->editFlags_ & kAcceptReturn) != 0;
  return unit >= 32 || unit == u'\t';
}

// Keeps glyphs_ sorted by character: the place found by the search is also where a new glyph goes.
// The vector holds owning pointers, so growing it does not move glyphs that cells already point
// to.
EditGlyph* ETextEditSprite::FindGlyph(char16_t ch) {
  auto at = std::lower_bound(glyphs_.begin(), glyphs_.end(), ch,
                             [](const std::unique_ptr<EditGlyph>& g, char16_t c) { return g->character < c; });
  if (at != glyphs_.end() && (*at)->character == ch) return at->get();
  EditGlyph* glyph = CreateGlyph(ch);
  if (glyph == nullptr) return nullptr;
  glyphs_.insert(at, std::unique_ptr<EditGlyph>(glyph));
  return glyph;
}

// Joins wrapped lines without a mark and writes "\r\n" only where a paragraph ends. The result can
// thus be longer than GetTextLength, which counts each "\n" as one unit; GetTextRange keeps the
// plain "\n".
void ETextEditSprite::GetEditText(std::u16string* text) {
  ETextEditSprite* root = Root();
  text->clear();
  for (const auto& line : root->lines_) {
    if (line->EndsParagraph()) {
      text->append(line->text, 0, line->text.size() - 1);
      text->append(u"\r\n");
    } else {
      text->append(line->text);
    }
  }
}

// Measures the text as GetEditText gives it, so a paragraph end counts with both "\r" and "\n".
// ReplaceSelection uses this for a limit in bytes.
int64_t ETextEditSprite::AnsiLength() {
  std::u16string text;
  GetEditText(&text);
  return int64_t(platform::WideToAnsi(text.data(), ptrdiff_t(text.size()), nullptr, 0));
}

// Adds one unwrapped line at the end without drawing it or telling anyone. A "\n" is expected only
// as the last unit, and the caller has to run Layout afterwards.
void ETextEditSprite::AppendLine(const char16_t* text, int32_t length) {
  ETextEditSprite* root = Root();
  if (root != this) return root->AppendLine(text, length);
  auto line = std::make_unique<EditLine>();
  line->start = GetTextLength();
  const size_t n = Length(text, length);
  for (size_t i = 0; i < n; ++i) {
    if (!Accepts(text[i])) continue;
    EditGlyph* glyph = FindGlyph(text[i]);
    line->text.push_back(text[i]);
    line->cells.push_back({glyph, glyph != nullptr ? glyph->advance : 0});
  }
  lines_.push_back(std::move(line));
}

// Replaces the whole text and drops the undo and redo lists with it. An edit that takes returns is
// filled paragraph by paragraph and laid out once at the end; other edits go through
// ReplaceSelection. In neither case does the parent get a change notification.
void ETextEditSprite::SetEditText(const char16_t* text) {
  ETextEditSprite* root = Root();
  if (root != this) return root->SetEditText(text);
  renderer_.DeleteGlyphs();
  DeleteModel();
  scrollX_ = 0;
  firstLine_ = 0;
  anchor_ = caretPos_ = 0;
  if (multiline_ && (editFlags_ & kAcceptReturn) != 0) {
    if (text == nullptr) return;
    const size_t n = Length(text, -1);
    // The budget counts accepted units (or their bytes): refused units use none of it.
    int64_t budget = limit_ > 0 ? limit_ : limit_ < 0 ? -int64_t(limit_) : int64_t(kMaxTextUnits);
    // A positive limit_ counts units, a negative one counts bytes in the ANSI code page, and zero
    // leaves only kMaxTextUnits.
    budget = std::min<int64_t>(budget, kMaxTextUnits);
    size_t at = 0;
    while (at < n && budget > 0) {
      size_t end = at;
      while (end < n && text[end] != u'\n') ++end;
      if (end < n) ++end;  // the piece keeps its "\n"
      std::u16string piece;
      for (size_t i = at; i < end; ++i) {
        if (Accepts(text[i])) piece.push_back(text[i]);
      }
      at = end;
      if (limit_ < 0) {
        const std::string bytes = ToAnsi(piece.data(), piece.size());
        // Cuts between characters: with 3 bytes left and a piece of two single-byte characters and
        // one double-byte character, keep is 2.
        const size_t keep = WholeCharacters(bytes, size_t(std::min<int64_t>(budget, int64_t(bytes.size()))));
        piece = FromAnsi(bytes.data(), keep);
        budget -= int64_t(keep);
      } else {
        if (int64_t(piece.size()) > budget) piece.resize(size_t(budget));
        budget -= int64_t(piece.size());
      }
      AppendLine(piece.data(), int32_t(piece.size()));
    }
    // AppendLine has only split at "\n"; wrapping to the width happens here.
    Layout(-1, true);
    OnLayoutChanged();
    return;
  }
  // Setting the text is no change the parent hears of.
  settingText_ = true;
  // The model is empty and the selection is 0 to 0, so this inserts at the start. Without a record
  // the insertion cannot be undone.
  ReplaceSelection(text, -1, nullptr);
  settingText_ = false;
}

void ETextEditSprite::GetSelection(int32_t* anchor, int32_t* caret) {
  ETextEditSprite* root = Root();
  *anchor = root->anchor_;
  *caret = root->caretPos_;
}

// The pair 0 and a negative caret selects everything; other values are clamped to the text. The
// anchor may lie after the caret, and that order is kept. Each attached view receives the same
// pair, so that it scrolls and repaints for itself.
void ETextEditSprite::SetSelection(int32_t anchor, int32_t caret) {
  ETextEditSprite* root = Root();
  if (root != this) return root->SetSelection(anchor, caret);
  const int32_t length = GetTextLength();
  if (anchor == 0 && caret < 0) {
    caret = length;
  } else {
    anchor = std::clamp(anchor, 0, length);
    caret = std::clamp(caret, 0, length);
  }
  UpdateSelection(anchor, caret);
  for (ETextEditSprite* view : views_) view->UpdateSelection(anchor, caret);
}

// Takes the units from a up to but not including b, in either order, and skips whole lines by
// their starts. Paragraph ends come out as "\n".
void ETextEditSprite::GetTextRange(std::u16string* text, int32_t a, int32_t b) {
  text->clear();
  if (a > b) std::swap(a, b);
  ETextEditSprite* root = Root();
  for (const auto& line : root->lines_) {
    const int32_t end = line->start + int32_t(line->text.size());
    if (end <= a) continue;
    if (line->start >= b) break;
    const int32_t from = std::max(a, line->start) - line->start;
    const int32_t to = std::min(b, end) - line->start;
    text->append(line->text, size_t(from), size_t(to - from));
  }
}

void ETextEditSprite::GetSelectedText(std::u16string* text) {
  ETextEditSprite* root = Root();
  GetTextRange(text, root->anchor_, root->caretPos_);
}

bool ETextEditSprite::HasSelection() {
  ETextEditSprite* root = Root();
  return root->anchor_ != root->caretPos_;
}

// The selection is the root's but the flag is this edit's own, so a read-only view can sit on a
// master that may be changed.
bool ETextEditSprite::CanCut() { return HasSelection() && (editFlags_ & kReadOnly) == 0; }

bool ETextEditSprite::CanPaste() {
  if ((editFlags_ & kReadOnly) != 0 || !platform::OpenClipboard(nullptr)) return false;
  const bool available = platform::IsClipboardFormatAvailable(platform::CF_TEXT);
  platform::CloseClipboard();
  return available;
}

void ETextEditSprite::NotifyParent(int32_t code) {
  if (!settingText_) ESpriteInterface::Notify(this, code, 0);
}

// Cuts the selection out of the lines and, if given a record, stores the removed text and where it
// stood. The record's range is left empty at that place; ReplaceSelection widens it by what it
// inserts. With nothing selected there is no layout and no notification.
void ETextEditSprite::RemoveSelection(EditUndoRecord* record) {
  ETextEditSprite* root = Root();
  if (root != this) return root->RemoveSelection(record);
  const int32_t a = std::min(anchor_, caretPos_), b = std::max(anchor_, caretPos_);
  if (record != nullptr) {
    record->start = record->end = a;
    GetTextRange(&record->text, a, b);
  }
  if (a == b) return;
  int32_t oa = 0, ob = 0;
  const int32_t la = LineAndOffset(a, &oa), lb = LineAndOffset(b, &ob);
  const bool oneLine = la == lb;
  if (size_t(la) < lines_.size()) {
    EditLine& first = *lines_[size_t(la)];
    if (oneLine) {
      first.text.erase(size_t(oa), size_t(ob - oa));
      first.cells.erase(first.cells.begin() + oa, first.cells.begin() + ob);
    } else {
      // Across lines, the first keeps its head, the last keeps its tail and those between go.
      // Removing 2 to 5 from "abc\n" and "def" leaves "ab" and "ef", which Layout then joins if
      // the width allows.
      first.text.erase(size_t(oa));
      first.cells.erase(first.cells.begin() + oa, first.cells.end());
      // When the selection reaches the empty line after a final "\n", lb equals the number of
      // lines. There is then no last line to trim, and everything after the first is erased.
      const size_t lastIndex = std::min(size_t(lb), lines_.size());
      if (lastIndex < lines_.size()) {
        EditLine& last = *lines_[lastIndex];
        last.text.erase(0, size_t(ob));
        last.cells.erase(last.cells.begin(), last.cells.begin() + ob);
        last.start = a;
      }
      lines_.erase(lines_.begin() + la + 1, lines_.begin() + int32_t(lastIndex));
    }
  }
  anchor_ = caretPos_ = a;
  // Has to come before SetSelection, which clamps against a text length computed from the line
  // starts that Layout renews.
  Layout(la, oneLine);
  if (!oneLine) RedrawLines(true);
  SetSelection(a, a);
  NotifyParent(kTextChanged);
}

// The one way in for typed, pasted, undone and redone text: it removes the selection, inserts what
// Accepts and the limit allow, and leaves the caret behind it. After the call the record holds the
// old text and the range of the new, which is all that Undo needs to reverse the step.
void ETextEditSprite::ReplaceSelection(const char16_t* text, int32_t length, EditUndoRecord* record) {
  ETextEditSprite* root = Root();
  if (root != this) return root->ReplaceSelection(text, length, record);
  RemoveSelection(record);
  anchor_ = caretPos_;
  const int32_t caret = caretPos_;
  int32_t offset = 0;
  const int32_t li = LineAndOffset(caret, &offset);
  // There is no line to insert into when the text is empty or the caret stands after a final "\n",
  // so an empty one is made.
  if (size_t(li) >= lines_.size()) {
    auto line = std::make_unique<EditLine>();
    line->start = GetTextLength();
    lines_.insert(lines_.begin() + std::min(size_t(li), lines_.size()), std::move(line));
  }
  // The accepted units first: refused ones use none of the budget.
  std::u16string accepted;
  const size_t n = Length(text, length);
  for (size_t i = 0; i < n; ++i) {
    if (Accepts(text[i])) accepted.push_back(text[i]);
  }
  // Measured after the removal, so the units that were selected are available again for the new
  // text.
  const int64_t current = GetTextLength();
  int64_t budget = int64_t(kMaxTextUnits) - current;
  if (limit_ > 0) {
    budget = std::min<int64_t>(budget, int64_t(limit_) - current);
  } else if (limit_ < 0) {
    const int64_t bytes = -int64_t(limit_) - AnsiLength();
    if (bytes <= 0) {
      budget = 0;
    } else {
      const std::string converted = ToAnsi(accepted.data(), accepted.size());
      const size_t keep = WholeCharacters(converted, size_t(std::min<int64_t>(bytes, int64_t(converted.size()))));
      // Turns the bytes that fit back into a count of units, because the cut below works on units.
      budget = std::min<int64_t>(budget, int64_t(FromAnsi(converted.data(), keep).size()));
    }
  }
  if (budget < 0) budget = 0;
  if (int64_t(accepted.size()) > budget) accepted.resize(size_t(budget));
  // This reference must not be used after Layout, which may join the line to the one before and
  // erase it.
  EditLine& line = *lines_[size_t(li)];
  std::vector<EditCharCell> cells;
  cells.reserve(accepted.size());
  for (char16_t unit : accepted) {
    EditGlyph* glyph = FindGlyph(unit);
    cells.push_back({glyph, glyph != nullptr ? glyph->advance : 0});
  }
  offset = std::min(offset, int32_t(line.text.size()));
  // Text and cells are changed together here and everywhere else: index k must name the same
  // character in both.
  line.text.insert(size_t(offset), accepted);
  line.cells.insert(line.cells.begin() + offset, cells.begin(), cells.end());
  Layout(li, true);
  caretPos_ = anchor_ = caret + int32_t(accepted.size());
  if (record != nullptr) record->end = caretPos_;
  SetSelection(caretPos_, caretPos_);
  NotifyParent(kTextChanged);
}

void ETextEditSprite::DeleteSelection() {
  auto record = std::make_unique<EditUndoRecord>();
  RemoveSelection(record.get());
  AddUndoRecord(record.release());
}

void ETextEditSprite::InsertText(const char16_t* text, int32_t length) {
  auto record = std::make_unique<EditUndoRecord>();
  ReplaceSelection(text, length, record.get());
  AddUndoRecord(record.release());
}

// Takes ownership of the record in every case. A record that removed and inserted nothing is
// dropped, and leaves the redo list alone; any other clears it, since its positions no longer fit
// the text.
void ETextEditSprite::AddUndoRecord(EditUndoRecord* given) {
  std::unique_ptr<EditUndoRecord> record(given);
  ETextEditSprite* root = Root();
  if (record == nullptr || (record->text.empty() && record->start == record->end)) return;
  root->redo_.clear();
  if (!root->undo_.empty()) {
    EditUndoRecord& last = *root->undo_.back();
    // Joins an insertion to the one it directly follows, provided neither removed text. Typing at
    // 4 and then at 5 gives the ranges 4 to 5 and 5 to 6, kept as one record 4 to 6, so a typed
    // run is undone in one step.
    if (last.text.empty() && last.start < last.end && record->text.empty() && record->start < record->end &&
        last.end == record->start) {
      last.end = record->end;
      return;
    }
  }
  // A negative undoLimit_ counts as zero. The oldest records are the ones that go.
  const size_t limit = size_t(std::max(root->undoLimit_, 0));
  if (root->undo_.size() > limit) root->undo_.erase(root->undo_.begin(), root->undo_.end() - int64_t(limit));
  root->undo_.push_back(std::move(record));
}

bool ETextEditSprite::CanUndo() { return !Root()->undo_.empty(); }
bool ETextEditSprite::CanRedo() { return !Root()->redo_.empty(); }

// Selects the range the step inserted and puts the old text back. Doing so fills a new record with
// the opposite step: undoing an "X" inserted at 2 selects 2 to 3, replaces it with nothing, and
// leaves a record with the text "X" and the range 2 to 2 for Redo.
void ETextEditSprite::Undo() {
  ETextEditSprite* root = Root();
  if (root != this) return root->Undo();
  if (undo_.empty()) return;
  std::unique_ptr<EditUndoRecord> r = std::move(undo_.back());
  undo_.pop_back();
  auto q = std::make_unique<EditUndoRecord>();
  SetSelection(r->start, r->end);
  ReplaceSelection(r->text.data(), int32_t(r->text.size()), q.get());
  // Pushed directly, because AddUndoRecord would put it on the undo list and clear the redo list.
  redo_.push_back(std::move(q));
}

void ETextEditSprite::Redo() {
  ETextEditSprite* root = Root();
  if (root != this) return root->Redo();
  if (redo_.empty()) return;
  std::unique_ptr<EditUndoRecord> r = std::move(redo_.back());
  redo_.pop_back();
  auto q = std::make_unique<EditUndoRecord>();
  SetSelection(r->start, r->end);
  ReplaceSelection(r->text.data(), int32_t(r->text.size()), q.get());
  // Bypasses AddUndoRecord, which would clear the steps still waiting in redo_ and might merge
  // this one into its neighbour.
  undo_.push_back(std::move(q));
}

// ---- the clipboard ----

void ETextEditSprite::CopyToClipboard() {
  std::u16string text;
  GetSelectedText(&text);
  // Converted before the clipboard is opened, so it is held open only for the transfer.
  const std::string bytes = ToAnsi(text.data(), text.size());
  if (!platform::OpenClipboard(nullptr)) return;
  platform::EmptyClipboard();
  platform::SetClipboardData(platform::CF_TEXT, bytes.data(), bytes.size());
  platform::CloseClipboard();
}

void ETextEditSprite::Copy() { CopyToClipboard(); }

// The copy has to come first, as the removal takes away the text it reads.
void ETextEditSprite::CutText(EditUndoRecord* record) {
  CopyToClipboard();
  RemoveSelection(record);
}

void ETextEditSprite::Cut() {
  auto record = std::make_unique<EditUndoRecord>();
  CutText(record.get());
  AddUndoRecord(record.release());
}

// Returns 1 when the clipboard was opened and closed, even if it held no text. In that case the
// record stays empty and AddUndoRecord drops it.
int32_t ETextEditSprite::PasteFromClipboard(EditUndoRecord* record) {
  if (!platform::OpenClipboard(nullptr)) return 0;
  std::string bytes;
  if (platform::GetClipboardData(platform::CF_TEXT, &bytes)) {
    const std::u16string text = FromAnsi(bytes.data(), bytes.size());
    ReplaceSelection(text.data(), int32_t(text.size()), record);
  }
  return platform::CloseClipboard() ? 1 : 0;
}

void ETextEditSprite::Paste() {
  auto record = std::make_unique<EditUndoRecord>();
  PasteFromClipboard(record.get());
  AddUndoRecord(record.release());
}

// ---- search ----

int32_t ETextEditSprite::FindText(const char16_t* pattern, int32_t from, int32_t direction, int32_t* end,
                                  EStreamWideString* matcher) {
  ETextEditSprite* root = Root();
  if (root != this) return root->FindText(pattern, from, direction, end, matcher);
  if (pattern == nullptr || lines_.empty()) return -1;
  EStreamWideString fresh;
  // A matcher passed in is overwritten with each paragraph searched, so its former content is
  // lost.
  EStreamWideString& stream = matcher != nullptr ? *matcher : fresh;
  EStreamWideString compiled(pattern);
  // A pattern that does not compile is found nowhere: the search answers -1 for it.
  EString message;
  from = std::clamp(from, 0, GetTextLength());
  // Paragraphs: runs of lines up to one that ends with "\n".
  std::vector<std::pair<size_t, size_t>> paragraphs;  // first and last line
  for (size_t i = 0; i < lines_.size();) {
    size_t j = i;
    while (j + 1 < lines_.size() && !lines_[j]->EndsParagraph()) ++j;
    paragraphs.emplace_back(i, j);
    i = j + 1;
  }
  size_t p = 0;
  while (p + 1 < paragraphs.size() && lines_[paragraphs[p + 1].first]->start <= from) ++p;
  // The index k below is signed so that a backward search can step below the first paragraph and
  // end the loop.
  const bool forward = direction >= 0;
  for (int64_t k = int64_t(p); k >= 0 && k < int64_t(paragraphs.size()); k += forward ? 1 : -1) {
    const int32_t start = lines_[paragraphs[size_t(k)].first]->start;
    std::u16string text;
    for (size_t i = paragraphs[size_t(k)].first; i <= paragraphs[size_t(k)].second; ++i) text += lines_[i]->text;
    stream = EWideString(text.data(), int32_t(text.size()));
    // Only the paragraph that contains from is limited by it. Later ones start at 0 going forward;
    // going backward the limit lies past the end, so every hit in them counts.
    const int32_t limit = k == int64_t(p) ? from - start : forward ? 0 : int32_t(text.size()) + 1;
    int32_t found = -1, foundEnd = -1;
    uint32_t at = forward ? uint32_t(std::max(limit, 0)) : 0;
    while (at <= text.size()) {
      stream.SetPosition(at);
      compiled.SetPosition(0);
      const int32_t hit = stream.SearchPattern(compiled, EStreamWideString::skipItems);
      if (hit < 0 || (!forward && hit >= limit)) break;
      stream.SetPosition(uint32_t(hit));
      compiled.SetPosition(0);
      EWideStringArray captures;
      const bool matched = stream.MatchPattern(compiled, message, &captures) == nullptr;
      found = hit;
      foundEnd = matched ? int32_t(stream.GetPosition()) : hit;
      if (forward) break;
      // Going backward, hits are collected from the left and the last one below the limit stays.
      // Moving on by a single unit also finds hits that overlap.
      at = uint32_t(hit) + 1;
    }
    if (found >= 0) {
      if (end != nullptr) *end = start + foundEnd;
      return start + found;
    }
  }
  return -1;
}

// ---- settings ----

void ETextEditSprite::SetEditFlags(uint32_t flags) {
  editFlags_ = flags;
  RedrawLines(true);
}

// Links the view without owning it. While attached, the view works on the root's text; its own
// lines stay untouched and count again after DetachView. A view that already has a master leaves
// it first, so it is in one list at most.
void ETextEditSprite::AttachView(ETextEditSprite* view) {
  if (view == nullptr || view == this) return;
  // A view may not be this edit's own master, however far up.
  for (ETextEditSprite* up = master_; up != nullptr; up = up->master_) {
    if (up == view) return;
  }
  if (view->master_ != nullptr) view->master_->DetachView(view);
  view->master_ = this;
  views_.push_back(view);
}

// An edit that is not in the list is ignored, so its link to another master is not disturbed.
void ETextEditSprite::DetachView(ETextEditSprite* view) {
  auto at = std::find(views_.begin(), views_.end(), view);
  if (at == views_.end()) return;
  views_.erase(at);
  view->master_ = nullptr;
}

EWideString ETextEditSprite::GetText() {
  std::u16string text;
  GetEditText(&text);
  textCache_ = EWideString(text.data(), int32_t(text.size()));
  return textCache_;
}

void ETextEditSprite::SetText(const char16_t* text) {
  textCache_ = u"";
  SetEditText(text);
}

void ETextEditSprite::OnLineLaidOut(int32_t) {}
void ETextEditSprite::OnScrolled() {}

void ETextEditSprite::OnLayoutChanged() {
  // Passes down through views of views; this ends because AttachView refuses loops.
  for (ETextEditSprite* view : views_) view->OnLayoutChanged();
}

// ---- layout ----

void ETextEditSprite::Layout(int32_t firstLine, bool redraw) {
  // Wrapping, tab stops and font size are taken from the root, so all views show the same line
  // breaks.
  ETextEditSprite* root = Root();
  if (root != this) return root->Layout(firstLine, redraw);
  // A negative firstLine wraps every line again. Otherwise wrapping starts there and goes on only
  // while a line was split or refilled; the lines after that merely get new starts.
  const bool all = firstLine < 0;
  size_t i = all ? 0 : size_t(firstLine);
  if (i >= lines_.size()) return;
  const size_t oldCount = lines_.size();
  const int32_t oldWidth = layoutWidth_;
  // A line that starts with a character that may not begin one goes back onto the line before.
  if (i > 0 && !lines_[i]->text.empty() && IsKinsokuChar(lines_[i]->text[0]) && !lines_[i - 1]->EndsParagraph()) {
    EditLine& before = *lines_[i - 1];
    before.text += lines_[i]->text;
    before.cells.insert(before.cells.end(), lines_[i]->cells.begin(), lines_[i]->cells.end());
    lines_.erase(lines_.begin() + int64_t(i));
    // Starts from the joined line, so that the loop below can cut it anew and send a permitted
    // character down with the other.
    --i;
  }
  int64_t wrap = INT64_MAX;
  if (textSprite_.GetImage() != nullptr) {
    if (wordwrap_ < 0) {
      // Wraps at the text area less the caret, the left space and one font height: 200 wide with a
      // caret of 2, a space of 4 and a height of 16 gives 178. A positive wordwrap_ is a fixed
      // width instead, and zero means no wrapping. Both widths are at least two font heights.
      wrap = int64_t(TextAreaWidth()) - caretWidth_ - leftSpace_ - logFont_.lfHeight;
      wrap = std::max<int64_t>(wrap, 2 * int64_t(logFont_.lfHeight));
      layoutWidth_ = int32_t(std::clamp<int64_t>(wrap, 0, INT32_MAX));
    } else if (wordwrap_ > 0) {
      wrap = std::max<int64_t>(wordwrap_, 2 * int64_t(logFont_.lfHeight));
    }
  }
  bool propagate = true;
  for (; i < lines_.size(); ++i) {
    // The reference survives insertions and erasures in lines_, because the vector holds pointers
    // and line i itself is not erased in the loop.
    EditLine& line = *lines_[i];
    bool scanned = false, changed = false;
    if (propagate || all) {
      bool split = false, pulled = false, kinsokuMove = false;
      if (multiline_) {
        scanned = true;
        int64_t sum = 0;
        size_t cut = line.cells.size();
        for (size_t k = 0; k < line.cells.size(); ++k) {
          const char16_t unit = line.text[k];
          // A tab reaches to the next multiple of tabWidth_: with 32 and 40 pixels already used it
          // gets 24 and ends at 64. It depends on what stands before it, so it is worked out again
          // in each pass.
          if (unit == u'\t' && tabWidth_ > 0) line.cells[k].advance = tabWidth_ - int32_t(sum % tabWidth_);
          // Tested before the width, so a "\n" stays on the line it ends even when that line is
          // full.
          if (unit == u'\n') {
            cut = k + 1;
            break;
          }
          // The first two characters stay however narrow the area is. Even after the step back
          // below, at least one remains, so each split makes progress.
          if (sum + line.cells[k].advance > wrap && k >= 2) {
            cut = k;
            // The character before goes down with one that may not begin a line.
            if (IsKinsokuChar(unit) && !IsKinsokuChar(line.text[k - 1])) {
              // If the "." of "abc." does not fit, the cut moves from 3 to 2 and the lines become
              // "ab" and "c.".
              cut = k - 1;
              kinsokuMove = true;
            }
            break;
          }
          sum += line.cells[k].advance;
        }
        if (cut < line.cells.size()) {
          auto rest = std::make_unique<EditLine>();
          rest->text = line.text.substr(cut);
          rest->cells.assign(line.cells.begin() + int64_t(cut), line.cells.end());
          line.text.erase(cut);
          line.cells.erase(line.cells.begin() + int64_t(cut), line.cells.end());
          // The remainder gets its start at the end of this pass and is wrapped in the next, where
          // it may be split again or refilled.
          lines_.insert(lines_.begin() + int64_t(i) + 1, std::move(rest));
          split = changed = true;
        }
      }
      // Following lines left empty go.
      while (i + 1 < lines_.size() && lines_[i + 1]->text.empty()) {
        lines_.erase(lines_.begin() + int64_t(i) + 1);
        changed = true;
      }
      // Refill from the next lines while their characters fit.
      if (multiline_ && !kinsokuMove && !split && !line.EndsParagraph()) {
        int64_t sum = 0;
        for (const EditCharCell& cell : line.cells) sum += cell.advance;
        bool full = false;
        while (!full && i + 1 < lines_.size()) {
          EditLine& next = *lines_[i + 1];
          size_t take = 0;
          while (take < next.cells.size()) {
            // Uses the same minimum of two characters as the split, so that the two agree on what
            // fits.
            if (sum + next.cells[take].advance > wrap && line.cells.size() + take >= 2) {
              full = true;
              break;
            }
            sum += next.cells[take].advance;
            if (next.text[take++] == u'\n') {
              full = true;
              break;
            }
          }
          // Nothing could be moved, because the next line's first character does not fit.
          if (take == 0) break;
          line.text.append(next.text, 0, take);
          line.cells.insert(line.cells.end(), next.cells.begin(), next.cells.begin() + int64_t(take));
          next.text.erase(0, take);
          next.cells.erase(next.cells.begin(), next.cells.begin() + int64_t(take));
          pulled = changed = true;
          if (next.text.empty()) lines_.erase(lines_.begin() + int64_t(i) + 1);
        }
      }
      int64_t width = 0;
      for (const EditCharCell& cell : line.cells) width += cell.advance;
      line.width = int32_t(std::min<int64_t>(width, INT32_MAX));
      if (line.width > layoutWidth_) layoutWidth_ = line.width;
      OnLineLaidOut(int32_t(i));
      propagate = split || pulled;
    }
    // Done for every line, also when no more wrapping is needed: after an insertion the starts of
    // all later lines have shifted.
    if (i + 1 < lines_.size()) lines_[i + 1]->start = line.start + int32_t(line.text.size());
    // Painting single lines makes sense only while the number of lines is unchanged. In a
    // single-line edit scanned stays false; there UpdateSelection does the painting.
    if (redraw && (scanned || changed) && lines_.size() == oldCount) DrawLine(int32_t(i), true);
  }
  if (wordwrap_ >= 0) {
    // Without wrapping to the area, the width is that of the widest line now, so it also shrinks
    // when long lines go.
    int32_t widest = 0;
    for (const auto& line : lines_) widest = std::max(widest, line->width);
    if (widest != layoutWidth_) layoutWidth_ = widest;
  }
  // Lines below moved when the count changed: they are all drawn again.
  if (redraw && lines_.size() != oldCount) RedrawLines(true);
  if (layoutWidth_ > oldWidth || layoutWidth_ != oldWidth || lines_.size() != oldCount) OnLayoutChanged();
}

// ---- glyphs ----

EditGlyph* ETextEditSprite::CreateGlyph(char16_t ch) {
  auto glyph = std::make_unique<EditGlyph>();
  glyph->character = ch;
  // Other control characters, among them "\n", get no width. The advance is measured once, so
  // after a change of font the glyphs have to be made anew.
  if (ch >= 32 || ch == u'\t') {
    const char16_t text[2] = {ch, 0};
    glyph->advance = renderer_.font != nullptr ? renderer_.GetTextWidth(text) : 0;
  }
  return glyph.release();
}

void ETextEditSprite::RenderGlyph(EditGlyph* glyph) {
  // Set before anything can fail, so that a character without an image is not tried again at every
  // paint.
  glyph->rendered = true;
  if (renderer_.font == nullptr || glyph->character < 32) return;
  renderer_.DeleteGlyphs();
  renderer_.x = 0;
  renderer_.y = 0;
  const char16_t text[2] = {glyph->character, 0};
  renderer_.OutputText(text);
  if (renderer_.GetGlyphCount() > 0) {
    EGlyphSprite* sprite = renderer_.GetGlyph(0);
    if (sprite != nullptr && sprite->GetImage() != nullptr) {
      glyph->image = sprite->GetImage();
      // The sprite is deleted with the renderer's glyphs below, so the image needs a reference of
      // its own to outlive it.
      AddRefImageBuffer(glyph->image);
      sprite->GetSpriteParam(&glyph->param);
    }
  }
  renderer_.DeleteGlyphs();
}

// ---- construction ----

void ETextEditSprite::MakeFont() {
  // Reads logFont_, editColor_ and lineHeight_, which must be set before. Glyphs in glyphs_ keep
  // their old advance and image until the caller drops them.
  font_ = std::make_unique<EFontObject>(logFont_);
  renderer_.DeleteGlyphs();
  renderer_.font = font_->CreateFont();
  renderer_.left = 0;
  renderer_.top = 0;
  renderer_.right = 65535;
  renderer_.bottom = 65535;
  renderer_.color = editColor_;
  renderer_.lineHeight = lineHeight_;
}

// Sets the edit up from a style and returns 0, or 1 when the sizes are refused or an image cannot
// be made. Flags, limit and text are reset before that can fail, so a failed call leaves an empty
// edit without its child sprites. ReadCommand has to come afterwards, or its flags and limit would
// be lost.
int32_t ETextEditSprite::CreateFromStyle(const EditTextStyle& style, int32_t width, int32_t height) {
  RemoveAllSprites();
  DeleteModel();
  editFlags_ = 0;
  limit_ = 0;
  multiline_ = style.multiline ? 1 : 0;
  // Both edges are included: 4 to 19 makes 16. The clamp leaves impossible heights just outside
  // the permitted range, as 0 or kMaxEditSide + 1, so that BuildFrame refuses them.
  lineHeight_ = int32_t(std::clamp<int64_t>(int64_t(style.editBottom) - style.editTop + 1, 0, kMaxEditSide + 1));
  if (BuildFrame(style, width > 0 ? width : style.width, height > 0 ? height : style.height) != 0) return 1;
  caretWidth_ = std::clamp(style.caretWidth, 0, kMaxEditSide);
  caretHeight_ = std::clamp(style.caretHeight, 0, kMaxEditSide);
  caretInterval_ = uint32_t(std::max(style.caretInterval, 0));
  editColor_ = style.textColor;
  selectionColor_ = style.selectionColor;
  caretColor_ = style.caretColor;
  logFont_ = style.font;
  MakeFont();
  scrollX_ = 0;
  firstLine_ = 0;
  anchor_ = caretPos_ = 0;
  AddSprite(16, &frameSprite_);
  AddSprite(0, &textSprite_);
  AddSprite(-16, &caret_);
  caret_.SetColor(caretColor_);
  caret_.Show(focused_ != 0 && caretShown_ != 0);
  frameSprite_.Show(true);
  textSprite_.Show(true);
  // Looks idle, but the override adds kPeriodicTick to whatever flags are set.
  SetFlags(GetFlags());
  return 0;
}

int32_t ETextEditSprite::BuildFrame(const EditTextStyle& style, int32_t width, int32_t height) {
  const ImageFormatType format = IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA;
  if (lineHeight_ < 1 || lineHeight_ > kMaxEditSide) return 1;
  const ImageBufferView* left = style.leftImage;
  const ImageBufferView* right = style.rightImage;
  const ImageBufferView* way = style.textWayImage;
  if (left != nullptr && right != nullptr && way != nullptr && way->nWidth > 0) {
    // Counts whole middle pieces, at least one. A width of 200 with ends of 10 and a piece of 32
    // gives 5 pieces and a frame 180 wide, so the frame can be narrower than asked, or wider when
    // little room is given.
    const int64_t n = std::max<int64_t>((int64_t(width) - left->nWidth - right->nWidth) / way->nWidth, 1);
    const int64_t w = int64_t(left->nWidth) + right->nWidth + n * way->nWidth;
    const int64_t h = std::max({int64_t(height), int64_t(left->nHeight), int64_t(right->nHeight), int64_t(way->nHeight)});
    const int64_t textWidth = w - left->nWidth - right->nWidth;
    if (w > kMaxEditSide || h > kMaxEditSide || textWidth < 1) return 1;
    if (CreateImage(format, int32_t(w), int32_t(h), 32, 0) == nullptr) return 1;
    ImageBuffer* frame = frameSprite_.CreateImage(format, int32_t(w), int32_t(h), 32, 0);
    if (frame == nullptr) return 1;
    // With a frame the text image is one line high and starts to the right of the left end piece;
    // without one it covers the whole edit.
    if (textSprite_.CreateImage(format, int32_t(textWidth), lineHeight_, 32, 0) == nullptr) return 1;
    textSprite_.MovePosition(left->nWidth, style.editTop);
    DrawContext2D* context = CreateDrawContext2D();
    if (AttachedContext(context, frame, nullptr) != nullptr) {
      auto piece = [context](const ImageBufferView* source, int64_t x) {
        DrawImageRequest request{};
        request.nX = int32_t(x);
        request.pImage = source;
        request.rgbColorHigh = 0xFFFFFF;
        if (context->table.DrawImage(context, &request) == 0) context->table.RunImage(context);
      };
      piece(left, 0);
      for (int64_t k = 0; k < n; ++k) piece(way, left->nWidth + k * way->nWidth);
      piece(right, left->nWidth + n * way->nWidth);
    }
    // Destroys the context itself and not the result of AttachedContext, which is null when
    // attaching failed.
    if (context != nullptr) Destroy(context);
  } else {
    if (width < 1 || height < 1 || width > kMaxEditSide || height > kMaxEditSide) return 1;
    if (CreateImage(format, width, height, 32, 0) == nullptr) return 1;
    if (textSprite_.CreateImage(format, width, height, 32, 0) == nullptr) return 1;
    frameSprite_.AttachImage(nullptr);
  }
  // The wrap width follows the text image just made, so lines wrapped to the area are laid out
  // again. Otherwise the breaks still hold and painting is enough.
  if (wordwrap_ < 0) {
    Layout(-1, true);
    UpdateSelection(anchor_, caretPos_);
  } else {
    RedrawLines(false);
  }
  return 0;
}

void ETextEditSprite::ApplyStyle(const EditTextStyle& style) {
  caretWidth_ = std::clamp(style.caretWidth, 0, kMaxEditSide);
  caretHeight_ = std::clamp(style.caretHeight, 0, kMaxEditSide);
  caretInterval_ = uint32_t(std::max(style.caretInterval, 0));
  editColor_ = style.textColor;
  selectionColor_ = style.selectionColor;
  caretColor_ = style.caretColor;
  logFont_ = style.font;
  MakeFont();
  caret_.SetColor(caretColor_);
  // A view has no text of its own to measure again; the rest is for the root.
  if (master_ != nullptr) return;
  std::u16string text;
  GetEditText(&text);
  // Saved because SetEditText resets them. Positions still fit afterwards, as the "\r" that
  // GetEditText adds is refused on the way back in.
  const int32_t x = scrollX_, line = firstLine_, anchor = anchor_, caret = caretPos_;
  DeleteModel();
  SetEditText(text.c_str());
  // Scrolling goes first: with the focus, SetSelection then scrolls further only if the caret
  // would lie outside.
  SetScrollPosition(x, line);
  SetSelection(anchor, caret);
}

void ETextEditSprite::SetFontFace(const char16_t* face) {
  const EString narrow(face != nullptr ? face : u"");
  SetStyleFaceName(&logFont_, narrow.GetBuffer());
  MakeFont();
  std::u16string text;
  GetEditText(&text);
  // The text is emptied before the glyphs go, since cells point to them, and filled again with
  // advances of the new font. Unlike ApplyStyle, this does not restore scrolling or selection.
  SetEditText(u"");
  DeleteGlyphs();
  SetEditText(text.c_str());
}

// ---- settings from the command ----

EErrorCode ETextEditSprite::ReadCommand(EDescription* command) {
  // Without an "option" child all settings stay as they are.
  EDescription* option = command != nullptr ? command->FindChild(0, u"option") : nullptr;
  if (option == nullptr) return 0;
  limit_ = option->GetAttrInteger(u"limit", limit_);
  struct Word {
    const char16_t* word;
    uint32_t bit;
    bool denyClears;    // in "deny": clears the bit (else sets it)
    bool acceptSets;    // in "accept": sets the bit (else ignored)
  } static const kWords[] = {{u"return", kAcceptReturn, true, true},   {u"tab", kAcceptTab, true, true},
                             {u"alphabet", kDenyAlphabet, false, false}, {u"number", kDenyNumber, false, false},
                             {u"8bit_char", kDenySingleByte, false, false}, {u"mbchar", kDenyDoubleByte, false, false}};
  // The "deny" words are handled before the "accept" words, so "return" in both ends up accepted.
  // For "return" and "tab", denying clears a permission; for the other words it sets a
  // prohibition, which "accept" does not lift. Words that are not named leave their bits alone.
  for (int32_t pass = 0; pass < 2; ++pass) {
    const bool deny = pass == 0;
    EWideString words;
    option->GetAttrString(words, deny ? u"deny" : u"accept", u"");
    const char16_t* text = words.GetBuffer() != nullptr ? words.GetBuffer() : u"";
    // Words are separated by white space and commas; anything not in the table is ignored.
    size_t at = 0;
    while (text[at] != 0) {
      while (text[at] != 0 && (text[at] <= 32 || text[at] == u',')) ++at;
      const size_t begin = at;
      while (text[at] > 32 && text[at] != u',') ++at;
      // Reached when separators end the text; the outer loop then stops at the zero.
      if (at == begin) continue;
      const std::u16string word(text + begin, at - begin);
      for (const Word& w : kWords) {
        if (word != w.word) continue;
        if (deny) {
          editFlags_ = w.denyClears ? editFlags_ & ~w.bit : editFlags_ | w.bit;
        } else if (w.acceptSets) {
          editFlags_ |= w.bit;
        }
      }
    }
  }
  // The present state serves as the default, so a missing attribute changes nothing.
  auto bit = [&](const char16_t* key, uint32_t mask) {
    if (option->GetAttrInteger(key, (editFlags_ & mask) != 0 ? 1 : 0) != 0) {
      editFlags_ |= mask;
    } else {
      editFlags_ &= ~mask;
    }
  };
  bit(u"line_tab_indent", kLineTabIndent);
  bit(u"auto_indent", kAutoIndent);
  // Set before the word wrap, whose layout subtracts the left space. When missing, left_space
  // falls back to 0 and wordwrap to -1, whereas limit and tab keep their present values.
  SetLeftSpace(option->GetAttrInteger(u"left_space", 0));
  SetWordWrap(option->GetAttrInteger(u"wordwrap", -1), true);
  SetTabWidth(option->GetAttrInteger(u"tab", tabWidth_), true);
  return 0;
}

// With a width of 0, Layout leaves the tab advances in the cells as they are.
void ETextEditSprite::SetTabWidth(int32_t width, bool relayout) {
  width = std::clamp(width, 0, kMaxEditSide);
  if (width == tabWidth_) return;
  tabWidth_ = width;
  if (relayout) Layout(-1, true);
}

void ETextEditSprite::SetWordWrap(int32_t value, bool relayout) {
  if (value == wordwrap_) return;
  wordwrap_ = value;
  if (relayout) Layout(-1, true);
}

void ETextEditSprite::SetLeftSpace(int32_t pixels) {
  pixels = std::clamp(pixels, 0, kMaxEditSide);
  if (pixels == leftSpace_) return;
  leftSpace_ = pixels;
  UpdateSelection(anchor_, caretPos_);
}

int32_t ETextEditSprite::SetCursorName(const char16_t* name) {
  cursorName_ = name != nullptr ? name : u"";
  return 0;
}

uint32_t ETextEditSprite::SetFlags(uint32_t flags) { return ESpriteInterface::SetFlags(flags | kPeriodicTick); }

bool ETextEditSprite::HitTest(int32_t x, int32_t y) {
  // A point the base class refuses still hits the edit if it lies in the text rectangle, edges
  // included.
  if (ESpriteInterface::HitTest(x, y)) return true;
  int32_t u = 0, v = 0;
  if (!MapPointToImage(x, y, &u, &v)) return false;
  ImageRect r;
  textSprite_.GetRectangle(&r);
  return u >= r.left && u <= r.right && v >= r.top && v <= r.bottom;
}

// ---- focus, caret and scrolling ----

void ETextEditSprite::OnSetFocus() {
  // Has to be set before UpdateSelection, which scrolls to the caret only in an edit with the
  // focus.
  focused_ = 1;
  caret_.Show(caretShown_ != 0);
  UpdateSelection(anchor_, caretPos_);
}

void ETextEditSprite::OnKillFocus() {
  focused_ = 0;
  // Key releases after this go elsewhere.
  shiftDown_ = controlDown_ = false;
  caret_.Show(false);
  NotifyParent(kFocusLost);
}

void ETextEditSprite::SetCaretVisible(bool visible) {
  caretShown_ = visible ? 1 : 0;
  caret_.Show(caretShown_ != 0 && focused_ != 0);
}

bool ETextEditSprite::OnTimer(uintptr_t) {
  if (focused_) {
    const uint32_t now = platform::GetTickCount();
    // Unsigned subtraction gives the right elapsed time even when the tick count wraps past zero.
    const uint32_t e = now - blinkStart_, t = caretInterval_;
    // One blink lasts two intervals. With an interval of 500, the transparency rises to 256 in the
    // first 250 ms and stays there until 500, then falls to 0 by 750 and rests until 1000. An
    // interval of 0 fails this test, so the divisions are not reached and the caret stays steady.
    if (uint64_t(e) < 2 * uint64_t(t)) {
      if (e <= t) {
        caret_.SetTransparency(int32_t(std::min<uint64_t>(uint64_t(e) * 512 / t, 256)));
      } else {
        caret_.SetTransparency(256 - int32_t(std::min<uint64_t>(uint64_t(e - t) * 512 / t, 256)));
      }
    } else {
      // Moves the start but keeps the phase: at 1300 ms with an interval of 500 the new blink is
      // already 300 ms old.
      blinkStart_ = t == 0 ? now : now - uint32_t(uint64_t(e - 2 * t) % (2 * uint64_t(t)));
    }
  }
  // Holding the button outside the text keeps scrolling: the pointer's place is sent again.
  if (dragMode_ != 0 && platform::GetTickCount() - lastDragScroll_ >= 100) {
    if (EWindowSpriteInterface* root = FindWindowSpriteInterface()) root->UpdateMouseHover();
  }
  return true;
}

int32_t ETextEditSprite::TextAreaWidth() const {
  const ImageBuffer* image = textSprite_.GetImage();
  return image != nullptr ? image->nWidth : 0;
}

int32_t ETextEditSprite::TextAreaHeight() const {
  const ImageBuffer* image = textSprite_.GetImage();
  return image != nullptr ? image->nHeight : 0;
}

// Stores the selection for this edit alone, scrolls the caret into view if it has the focus,
// places the caret and repaints. Without a text image the positions are still stored. Other code
// should go through SetSelection, which clamps and reaches the views.
void ETextEditSprite::UpdateSelection(int32_t anchor, int32_t caret) {
  const int32_t oldAnchor = anchor_, oldCaret = caretPos_;
  anchor_ = anchor;
  caretPos_ = caret;
  if (textSprite_.GetImage() == nullptr) return;
  const int32_t x = GetCharX(caret);
  const int32_t width = TextAreaWidth(), height = TextAreaHeight(), h = std::max(lineHeight_, 1);
  const int32_t oldX = scrollX_, oldFirst = firstLine_;
  if (focused_) {
    if (!multiline_) {
      if (x < scrollX_) {
        scrollX_ = x;
      } else if (int64_t(x) + 8 >= int64_t(scrollX_) + width) {
        // Keeps 8 pixels free at the right: a caret at 300 in a width of 200 scrolls to 108.
        scrollX_ = Clamp32(int64_t(x) - width + 8);
      }
    } else {
      if (int64_t(x) < int64_t(scrollX_) + leftSpace_) {
        scrollX_ = Clamp32(int64_t(x) - leftSpace_);
      } else if (wordwrap_ >= 0 && int64_t(x) + caretWidth_ + logFont_.lfHeight >= int64_t(scrollX_) + width) {
        scrollX_ = Clamp32(int64_t(x) + caretWidth_ + logFont_.lfHeight - width);
      }
      const int32_t l = GetLineOfPosition(caret);
      if ((int64_t(l) - firstLine_ + 1) * h >= height) firstLine_ = l - height / h + 1;
      // Must follow the line above. If the area is lower than one line, height / h is 0 and the
      // result l + 1 would hide the caret's line.
      if (l < firstLine_) firstLine_ = l;
      firstLine_ = std::max(firstLine_, 0);
    }
    // A negative scrollX_ is what creates the left space: at -4 the text begins 4 pixels in.
    scrollX_ = std::max(scrollX_, -leftSpace_);
  }
  // The caret's rectangle.
  int32_t offset = 0;
  const int32_t l = LineAndOffset(caret, &offset);
  const EditLine* line = GetLine(l);
  // Matters only when caretWidth_ is 0, where the caret is as wide as the character it stands on,
  // or as the last one at the end of a line. An empty line uses 8.
  int32_t advance = 8;
  if (line != nullptr && !line->cells.empty()) {
    advance = size_t(offset) < line->cells.size() ? line->cells[size_t(offset)].advance : line->cells.back().advance;
  }
  ImageRect r{};
  if (!multiline_) {
    ImageRect area;
    textSprite_.GetRectangle(&area);
    const int64_t left = int64_t(area.left) + x - scrollX_;
    r.left = Clamp32(left);
    r.top = caretHeight_ > 0 ? area.bottom - caretHeight_ + 1 : area.top;
    r.bottom = area.bottom;
    // Rectangles include their right and bottom edges, hence the - 1: a caret 2 wide at 10 ends at
    // 11.
    r.right = Clamp32(std::min<int64_t>(left + (caretWidth_ > 0 ? caretWidth_ : advance) - 1, area.right));
  } else {
    ImageRect area;
    textSprite_.GetRectangle(&area);
    const int64_t left = int64_t(x) - scrollX_ + area.left;
    const int64_t bottom = int64_t(h) * (int64_t(l) - firstLine_ + 1) - 1 + area.top;
    r.left = Clamp32(left);
    r.bottom = Clamp32(bottom);
    r.top = Clamp32(caretHeight_ > 0 ? bottom - caretHeight_ + 1 : bottom - h + 1);
    r.right = Clamp32(left + (caretWidth_ > 0 ? caretWidth_ : advance) - 1);
  }
  caret_.SetRect(r);
  const bool scrolled = oldX != scrollX_ || oldFirst != firstLine_;
  if (scrolled || !multiline_) {
    RedrawLines(false);
    if (scrolled) OnScrolled();
  } else {
    // Covers the old and the new range, so that lines which lost their highlight are painted too.
    const int32_t lines[4] = {GetLineOfPosition(oldAnchor), GetLineOfPosition(oldCaret), GetLineOfPosition(anchor),
                              GetLineOfPosition(caret)};
    const int32_t from = *std::min_element(lines, lines + 4), to = *std::max_element(lines, lines + 4);
    for (int32_t i = from; i <= to; ++i) DrawLine(i, false);
  }
  // Restarts the blink with the caret opaque, so it stays visible while it moves.
  blinkStart_ = platform::GetTickCount();
  caret_.SetTransparency(0);
}

void ETextEditSprite::SetScrollPosition(int32_t x, int32_t line) {
  x = std::max(x, -leftSpace_);
  // The line count itself is permitted, because the caret can stand on the empty line after a
  // final "\n".
  line = std::clamp(line, 0, GetLineCount());
  if (x == scrollX_ && line == firstLine_) return;
  ImageRect r;
  caret_.GetRectangle(&r);
  // Shifts the caret's rectangle along with the text instead of computing it anew; the selection
  // has not changed.
  const int64_t dx = int64_t(scrollX_) - x, dy = int64_t(lineHeight_) * (firstLine_ - line);
  r = ImageRect{Clamp32(r.left + dx), Clamp32(r.top + dy), Clamp32(r.right + dx), Clamp32(r.bottom + dy)};
  caret_.SetRect(r);
  scrollX_ = x;
  firstLine_ = line;
  RedrawLines(false);
  OnScrolled();
}

// Turns a line and an x within the text area into the nearest text position. Lines below the text
// use the last one; lines above it, and an empty text, give 0.
int32_t ETextEditSprite::PositionAt(int32_t line, int32_t x) {
  int32_t i = 0;
  if (multiline_) {
    if (line < 0) return 0;
    i = std::min(line, GetLineCount() - 1);
  }
  const EditLine* l = GetLine(i);
  if (l == nullptr) return 0;
  int64_t rest = int64_t(x) + scrollX_;
  for (size_t k = 0; k < l->cells.size(); ++k) {
    const int32_t w = l->cells[k].advance;
    // Stops before the "\n", so a click to the right of a paragraph stays on its line instead of
    // landing on the next.
    if (l->text[k] == u'\n') return l->start + int32_t(k);
    // Past the middle the position after the character is taken: for a width of 10, a remainder of
    // 6 stays before it and 7 goes behind it.
    if (w > rest) return l->start + int32_t(k) + (rest > w / 2 + 1 ? 1 : 0);
    rest -= w;
  }
  return l->start + int32_t(l->text.size());
}

int32_t ETextEditSprite::PositionFromPoint(int32_t x, int32_t y) {
  ImageRect area;
  textSprite_.GetRectangle(&area);
  // Division rounds toward zero, so a point less than one line above the area still gives the
  // first visible line; farther up gives lines above it, which lets a drag scroll.
  const int32_t line = (y - area.top) / std::max(lineHeight_, 1) + firstLine_;
  return PositionAt(line, x - area.left);
}

// ---- drawing ----

DrawContext2D* ETextEditSprite::Context() {
  // Made on first use and kept until the destructor. It may be null, which AttachedContext
  // handles.
  if (context_ == nullptr) context_ = CreateDrawContext2D();
  return context_;
}

void ETextEditSprite::RedrawLines(bool allViews) {
  if (allViews && Root() == this) {
    for (ETextEditSprite* view : views_) view->RedrawLines(false);
  }
  if (textSprite_.GetImage() == nullptr) return;
  if (!multiline_) {
    PaintLine(0);
  } else {
    const int64_t h = std::max(lineHeight_, 1), height = TextAreaHeight(), count = GetLineCount();
    // Runs up to and including count, because PaintLine clears the area below the text when given
    // the index after the last line.
    for (int64_t i = firstLine_; i <= count && (i - firstLine_) * h <= height; ++i) PaintLine(int32_t(i));
  }
  textSprite_.Refresh(nullptr);
}

void ETextEditSprite::DrawLine(int32_t i, bool allViews) {
  if (allViews && Root() == this) {
    for (ETextEditSprite* view : views_) view->DrawLine(i, false);
  }
  if (textSprite_.GetImage() == nullptr) return;
  PaintLine(i);
}

void ETextEditSprite::PaintLine(int32_t i) {
  ImageBuffer* image = textSprite_.GetImage();
  const int32_t h = std::max(lineHeight_, 1), width = TextAreaWidth(), height = TextAreaHeight();
  if (image == nullptr || i < firstLine_ || int64_t(i - firstLine_) * h >= height) return;
  const int32_t top = int32_t(int64_t(h) * (i - firstLine_));
  const int32_t count = GetLineCount();
  // The line after the text, and the only line of a single-line edit, reach down to the bottom so
  // that no old pixels remain there.
  const int32_t bottom = i >= count || !multiline_ ? height - 1 : std::min(top + h - 1, height - 1);
  const ImageRect band = {0, top, width - 1, bottom};
  // The band is also the clip rectangle, which keeps tall glyphs from marking the neighbouring
  // lines.
  DrawContext2D* context = AttachedContext(Context(), image, &band);
  if (context == nullptr) return;
  // The old pixels have to go first, since glyphs are drawn over what is there.
  if (DrawRectangle(context, &band, 0, 0, 0) == 0) context->table.FillShape(context);
  const EditLine* line = GetLine(i);
  if (line != nullptr) {
    int32_t anchor = 0, caret = 0;
    GetSelection(&anchor, &caret);
    const int32_t a = std::min(anchor, caret), b = std::max(anchor, caret);
    const int32_t la = GetLineOfPosition(a), lb = GetLineOfPosition(b);
    if (a != b && i >= la && i <= lb) {
      const int32_t left = i > la ? std::max(0, -scrollX_) : GetCharX(a) - scrollX_;
      const int32_t right = i < lb ? line->width - scrollX_ - 1 : GetCharX(b) - scrollX_ - 1;
      const ImageRect highlight = {left, top, right, top + h - 1};
      // The highlight is filled with caretColor_; selectionColor_ is for the selected characters
      // themselves. If the selection ends at the very start of this line, right is less than left
      // and nothing is filled.
      if (right >= left && DrawRectangle(context, &highlight, caretColor_, 0, SHAPE_BLEND) == 0) {
        context->table.FillShape(context);
      }
    }
    int64_t x = -int64_t(scrollX_);
    for (size_t k = 0; k < line->cells.size() && x < width; ++k) {
      const int32_t position = line->start + int32_t(k);
      // Characters wholly to the left of the area are skipped, but their advance still counts.
      if (x + line->cells[k].advance > 0) {
        DrawChar(context, i, int32_t(k), int32_t(x), top, position >= a && position < b);
      }
      x += line->cells[k].advance;
    }
  }
  ImageRect refreshed = band;
  textSprite_.Refresh(&refreshed);
}

int32_t ETextEditSprite::DrawChar(DrawContext2D* context, int32_t i, int32_t index, int32_t x, int32_t y,
                                  bool selected) {
  const EditLine* line = GetLine(i);
  if (line == nullptr || index < 0 || size_t(index) >= line->cells.size()) return 0;
  const EditCharCell& cell = line->cells[size_t(index)];
  // A view draws with glyphs of its own.
  EditGlyph* glyph = Root() == this ? cell.glyph : FindGlyph(line->text[size_t(index)]);
  if (glyph == nullptr) return 0;
  if (!glyph->rendered) RenderGlyph(glyph);
  if (glyph->image != nullptr) {
    DrawImageRequest request{};
    const SpriteParam& p = glyph->param;
    // Under DRAW_FIXED_POSITION the coordinates carry 16 fraction bits, so 0x30000 means 3 pixels.
    // The flag is removed from the request because its position is already in whole pixels.
    const int32_t shift = (p.nFlags & DRAW_FIXED_POSITION) ? 16 : 0;
    request.nFlags = p.nFlags & ~DRAW_FIXED_POSITION;
    request.pImage = glyph->image;
    request.nX = x + ((p.ptDstPos.x - p.ptRevCenter.x) >> shift);
    request.nY = y + ((p.ptDstPos.y - p.ptRevCenter.y) >> shift);
    const uint32_t color = (selected ? selectionColor_ : editColor_) & 0xFFFFFF;
    request.rgbColorLow = request.rgbColorHigh = color;
    if (context->table.DrawImage(context, &request) == 0) context->table.RunImage(context);
  }
  // The advance comes from the root's cell even when a view draws its own glyph, so characters
  // stand at the same x in every view.
  return cell.advance;
}
