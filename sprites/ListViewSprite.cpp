/*
 * Shows a scrollable list of lines, each a row of text cells with an optional image, and handles
 * its mouse and keyboard input. Lines carry their own cursor and selection flags, while the view
 * keeps the first shown line, the cursor line and the shift anchor as indexes. CreateFromStyle
 * comes first, since it makes the image, the fonts and the first column that drawing and hit
 * testing use. Changes to data or flags ask for a refresh, and RedrawRectangle then draws the
 * lines from the first shown one down, line by line and cell by cell.
 */
#include "sprites/ListViewSprite.h"

#include <algorithm>

#include "graphics/RealFontImage.h"
#include "platform/Input.h"
#include "platform/Window.h"
#include "sprites/ProgressBarSprite.h"
#include "sprites/TextStyle.h"

UVO_IMPLEMENT_CLASS(EListViewSprite, ESpriteInterface)
UVO_IMPLEMENT_CLASS(EListViewSprite::ELine, UVOObject)

namespace {

// Positions and widths are summed in 64 bits and saturated here, so extreme heights or scroll
// values cannot wrap round to the other side of the image.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Right and bottom are inclusive, so -1 makes the rectangle empty, which is what RefreshLine tests
// for.
constexpr ImageRect kNoRect{0, 0, -1, -1};

// Where the text of column 0 begins: past the margin, or past the line image and its margins.
constexpr int32_t kTextMargin = 8;
// Both margins of the line image together: it is drawn at 8, so one 20 pixels wide ends before 28
// and the text starts at 36.
constexpr int32_t kImageMargins = 16;

}  // namespace

// ---- lines ----

EListViewSprite::ELine::~ELine() { cells.DeleteAll(); }

// The check must come before the cast, which would turn -1 into a huge index. Compare and
// GetCellText take null as "no such cell", which differs from an empty cell.
const EWideString* EListViewSprite::ELine::GetCell(int32_t column) const {
  return column >= 0 ? cells.GetAt(uint32_t(column)) : nullptr;
}

// Overwrites a cell, first padding the line with empty cells up to and including the column:
// column 3 on a line of one cell adds three. Null text stores an empty string.
bool EListViewSprite::ELine::SetCell(int32_t column, const char16_t* text) {
  if (column < 0 || column >= kMaxColumns) return false;
  while (GetCellCount() <= column) {
    if (cells.Add(new EWideString) < 0) return false;
  }
  *cells.GetAt(uint32_t(column)) = text != nullptr ? text : u"";
  return true;
}

// Unlike SetCell this shifts the cells from the column on to the right. Padding stops just before
// the column, so the new cell itself lands on it.
bool EListViewSprite::ELine::InsertCell(int32_t column, const char16_t* text) {
  if (column < 0 || column >= kMaxColumns || GetCellCount() >= kMaxColumns) return false;
  while (GetCellCount() < column) {
    if (cells.Add(new EWideString) < 0) return false;
  }
  auto* cell = new EWideString(text != nullptr ? text : u"");
  if (!cells.InsertAt(uint32_t(column), cell)) {
    // The array did not take the cell, so it is still owned here.
    delete cell;
    return false;
  }
  return true;
}

// A missing cell sorts before one that exists, even an empty one, and two missing cells are equal.
// The result is reduced to -1, 0 or 1.
int32_t EListViewSprite::ELine::Compare(EListViewSprite*, ELine* other, int32_t column) {
  const EWideString* a = GetCell(column);
  const EWideString* b = other != nullptr ? other->GetCell(column) : nullptr;
  if (a == nullptr) return b != nullptr ? -1 : 0;
  if (b == nullptr) return 1;
  const int32_t order = CompareWideText(a->GetBuffer() ? a->GetBuffer() : u"", b->GetBuffer() ? b->GetBuffer() : u"");
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void EListViewSprite::ELine::Draw(EListViewSprite* listView, RenderContext3D* context, int32_t index, int32_t y) {
  const ImageBuffer* target = listView->GetImage();
  if (target == nullptr) return;
  // The two flag bits are used directly as the index into the style's states and the view's fonts,
  // so their values and the order of the states must stay in step.
  const int32_t state = int32_t(flags & (kCursor | kSelected));
  const int32_t height = listView->GetLineHeight(index);
  DrawContext2D* draw = context->ops.GetDrawContext2D(context);
  // The bottom is inclusive: y 40 with height 20 fills rows 40 to 59. The background spans the
  // whole image width and does not move with the horizontal scroll.
  const ImageRect rect{0, y, target->nWidth - 1, Clamp32(int64_t(y) + height - 1)};
  if (draw->table.DrawRectangle(draw, &rect, listView->GetStyle().states[state].backColor, 0, 0) == 0) {
    draw->table.FillShape(draw);
  }
  int32_t firstOffset = kTextMargin;
  const ImageBuffer* first = listView->GetLineImage(0);
  if (imageIndex >= 0 && first != nullptr) {
    // Image 0 sets the indentation for each line with an image, whichever image the line shows, so
    // their texts stay aligned when image widths differ.
    firstOffset = Clamp32(int64_t(first->nWidth) + kImageMargins);
    if (const ImageBuffer* image = listView->GetLineImage(imageIndex)) {
      // Centred on the line.
      DrawImageRequest request{};
      request.nX = Clamp32(int64_t(kTextMargin) - listView->GetHorzScrollPos());
      request.nY = Clamp32(int64_t(y) + (int64_t(height) - image->nHeight) / 2);
      request.pImage = image;
      request.rgbColorHigh = 0xFFFFFF;
      if (draw->table.DrawImage(draw, &request) == 0) draw->table.RunImage(draw);
    }
  }
  for (int32_t c = 0; c < GetCellCount(); ++c) {
    const EWideString* cell = GetCell(c);
    listView->DrawCell(context, state, c, c == 0 ? firstOffset : 0, y, cell->GetBuffer());
  }
}

// ---- building ----

EListViewSprite::EListViewSprite() { flags_ |= kTabStop; }

// The lines belong to the view and are deleted with it; the image list is only emptied.
EListViewSprite::~EListViewSprite() {
  lines_.DeleteAll();
  images_.RemoveAll();
}

int32_t EListViewSprite::CreateFromStyle(const ListViewStyle& style) {
  style_ = style;
  // EnsureVisible divides by this height, so it must not stay zero.
  if (style_.lineHeight <= 0) style_.lineHeight = kDefaultLineHeight;
  if (style.width > kMaxWidgetImageSide || style.height > kMaxWidgetImageSide ||
      CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, style.width, style.height, 32, 0) == nullptr) {
    return 1;
  }
  for (int32_t i = 0; i < ListViewStyle::kStates; ++i) {
    fonts_[i] = std::make_unique<EFontObject>(style_.states[i].text.font);
    fonts_[i]->CreateFont();
  }
  // One column as wide as the image leaves nothing to scroll sideways until SetColumnWidth changes
  // that.
  columns_.assign(1, image_->nWidth);
  scrollX_ = 0;
  firstLine_ = 0;
  cursorLine_ = -1;
  anchorLine_ = -1;
  Refresh(nullptr);
  return 0;
}

void EListViewSprite::SetFontFace(const char16_t* face) {
  EString narrow(face);
  for (std::unique_ptr<EFontObject>& font : fonts_) {
    // Before CreateFromStyle there are no fonts to change.
    if (font == nullptr) continue;
    font->DeleteFont();
    font->SetFaceName(narrow.GetBuffer());
    font->CreateFont();
  }
  Refresh(nullptr);
}

EErrorCode EListViewSprite::ReadCommand(EDescription*) { return 0; }

// ---- lines, cells, columns and images ----

int32_t EListViewSprite::InsertCell(const char16_t* text, int32_t lineIndex, int32_t column, int32_t imageIndex) {
  // An index equal to the line count is valid and appends a new line.
  if (lineIndex < 0 || lineIndex > GetLineCount() || column < 0 || column >= kMaxColumns) return -1;
  ELine* line = GetLine(lineIndex);
  if (line == nullptr) {
    if (GetLineCount() >= kMaxLines) return -1;
    line = new ELine;
    if (!lines_.InsertAt(uint32_t(lineIndex), line)) {
      delete line;
      return -1;
    }
  } else if (line->GetCellCount() >= kMaxColumns) {
    return -1;
  }
  // A negative image index leaves the image of an existing line as it was.
  if (imageIndex >= 0) line->imageIndex = imageIndex;
  line->InsertCell(column, text);
  Refresh(nullptr);
  return lineIndex;
}

// Takes over the line even when it fails: on a refused index or a full list the line is deleted,
// so the caller must not use it after false.
bool EListViewSprite::InsertLine(int32_t index, ELine* line) {
  if (line == nullptr) return false;
  if (index < 0 || index > GetLineCount() || GetLineCount() >= kMaxLines ||
      !lines_.InsertAt(uint32_t(index), line)) {
    delete line;
    return false;
  }
  Refresh(nullptr);
  return true;
}

// Null means that the line or cell does not exist; a cell without a buffer gives an empty string
// instead.
const char16_t* EListViewSprite::GetCellText(int32_t line, int32_t column) const {
  const ELine* at = GetLine(line);
  const EWideString* cell = at != nullptr ? at->GetCell(column) : nullptr;
  if (cell == nullptr) return nullptr;
  return cell->GetBuffer() != nullptr ? cell->GetBuffer() : u"";
}

void EListViewSprite::SetCellText(int32_t line, int32_t column, const char16_t* text) {
  ELine* at = GetLine(line);
  if (at == nullptr || !at->SetCell(column, text)) return;
  RefreshLine(line);
}

int32_t EListViewSprite::GetSelectedCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < GetLineCount(); ++i) n += (GetLine(i)->flags & kSelected) != 0;
  return n;
}

int32_t EListViewSprite::GetNextSelected(int32_t from) const {
  for (int32_t i = std::max(from, 0); i < GetLineCount(); ++i) {
    if (GetLine(i)->flags & kSelected) return i;
  }
  return -1;
}

// Sorts a copy of the line pointers and writes them back into the same slots, so no line is made
// or deleted and flags travel with their lines. Returns the last index, -1 for an empty list.
int32_t EListViewSprite::Sort(int32_t direction, int32_t column) {
  const int32_t count = GetLineCount();
  std::vector<ELine*> order(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) order[size_t(i)] = GetLine(i);
  // Stable, so lines that compare equal keep their order.
  std::stable_sort(order.begin(), order.end(), [this, direction, column](ELine* a, ELine* b) {
    const int32_t c = CompareLines(a, b, column);
    // A direction of 0 or more puts the greater cell first ("b" before "a"), a negative one the
    // smaller. Equal lines must give false both ways, as the sort requires a strict order.
    return direction >= 0 ? c > 0 : c < 0;
  });
  for (int32_t i = 0; i < count; ++i) lines_.GetData()[i] = order[size_t(i)];
  Refresh(nullptr);
  return count - 1;
}

int32_t EListViewSprite::CompareLines(ELine* a, ELine* b, int32_t column) { return a->Compare(this, b, column); }

void EListViewSprite::SetColumnWidth(int32_t index, int32_t width) {
  if (index < 0 || index >= kMaxColumns) return;
  // Columns skipped over get width 0, and DrawCell draws nothing in those.
  if (int32_t(columns_.size()) <= index) columns_.resize(size_t(index) + 1, 0);
  columns_[size_t(index)] = width;
  Refresh(nullptr);
}

int32_t EListViewSprite::GetColumnWidth(int32_t index) const {
  return index >= 0 && index < GetColumnCount() ? columns_[size_t(index)] : 0;
}

// The left edge of a column before scrolling: widths 100, 50 and 80 give 150 for column 2. An n
// past the last column gives the full width.
int32_t EListViewSprite::GetColumnX(int32_t n) const {
  int64_t x = 0;
  for (int32_t c = 0; c < std::min(n, GetColumnCount()); ++c) x += columns_[size_t(c)];
  return Clamp32(x);
}

void EListViewSprite::InsertImage(int32_t index, ImageBuffer* image) {
  if (image == nullptr || int32_t(images_.GetSize()) >= kMaxLines) return;
  // Out-of-range indexes are clamped rather than refused, so a large one appends.
  images_.InsertAt(uint32_t(std::clamp(index, 0, int32_t(images_.GetSize()))), image);
  Refresh(nullptr);
}

// ---- geometry ----

int32_t EListViewSprite::GetLineHeight(int32_t index) const {
  const ELine* line = GetLine(index);
  if (line == nullptr) return 0;
  // A line height of 0 stands for the style's height.
  return line->height != 0 ? line->height : style_.lineHeight;
}

int32_t EListViewSprite::LineAtY(int32_t y) const {
  if (y < 0) return -1;
  int64_t rest = y;
  for (int32_t i = firstLine_; i < GetLineCount(); ++i) {
    const int32_t height = GetLineHeight(i);
    if (rest < height) return i;
    rest -= height;
  }
  return -1;
}

ImageRect EListViewSprite::GetLineRect(int32_t index) const {
  if (image_ == nullptr || index < firstLine_ || index >= GetLineCount()) return kNoRect;
  int64_t top = 0;
  for (int32_t i = firstLine_; i < index && top < image_->nHeight; ++i) top += GetLineHeight(i);
  if (top >= image_->nHeight) return kNoRect;
  return ImageRect{0, int32_t(top), image_->nWidth - 1, Clamp32(top + GetLineHeight(index) - 1)};
}

int32_t EListViewSprite::LineAtPoint(int32_t x, int32_t y) {
  int32_t u, v;
  if (!MapPointToImage(x, y, &u, &v)) return -1;
  return LineAtY(v);
}

void EListViewSprite::RefreshLine(int32_t index) {
  ImageRect rect = GetLineRect(index);
  if (rect.right >= rect.left && rect.bottom >= rect.top) Refresh(&rect);
}

// The whole image area counts as hit, whatever its pixels hold.
bool EListViewSprite::HitTest(int32_t x, int32_t y) {
  int32_t u, v;
  if (image_ == nullptr || !MapPointToImage(x, y, &u, &v)) return false;
  return u >= 0 && v >= 0 && u < image_->nWidth && v < image_->nHeight;
}

// ---- scrolling ----

void EListViewSprite::SetVertScrollPos(int32_t position) {
  // The position is a line index, not pixels. Taking the maximum last turns the -1 of an empty
  // list into 0.
  firstLine_ = std::max(std::min(position, GetLineCount() - 1), 0);
  Refresh(nullptr);
}

// The part of the columns that does not fit: widths 300 and 200 in an image 400 wide give 100. It
// is never negative, which the clamp in SetHorzScrollPos needs.
int32_t EListViewSprite::GetHorzScrollRange() {
  int64_t total = 0;
  for (int32_t width : columns_) total += width;
  if (image_ != nullptr) total -= image_->nWidth;
  return Clamp32(std::max<int64_t>(total, 0));
}

void EListViewSprite::SetHorzScrollPos(int32_t position) {
  scrollX_ = std::clamp(position, 0, GetHorzScrollRange());
  Refresh(nullptr);
}

void EListViewSprite::EnsureVisible(int32_t index) {
  if (index < 0 || index >= GetLineCount() || image_ == nullptr) return;
  // At least one line counts as visible, however tall the lines.
  const int32_t visible = std::max(image_->nHeight / style_.lineHeight, 1);
  if (index < firstLine_) {
    SetVertScrollPos(index);
  } else if (int64_t(index) >= int64_t(firstLine_) + visible) {
    SetVertScrollPos(index - visible + 1);
  }
}

// ---- selection and input ----

void EListViewSprite::SelectOnly(int32_t index) {
  bool changed = false;
  for (int32_t i = 0; i < GetLineCount(); ++i) {
    ELine* line = GetLine(i);
    // An index that matches no line, such as -1, clears the whole selection.
    const uint32_t flags = i == index ? line->flags | kSelected : line->flags & ~kSelected;
    changed |= flags != line->flags;
    line->flags = flags;
  }
  // Selecting the line that is already the only selected one sends no selection notice.
  if (!changed) return;
  Refresh(nullptr);
  ESpriteInterface::Notify(this, 0, index);
}

bool EListViewSprite::OnMouseMove(uint32_t, int32_t x, int32_t y) {
  const int32_t line = LineAtPoint(x, y);
  // Moves within one line end here, which saves redrawing on each mouse event.
  if (line == cursorLine_) return true;
  if (ELine* old = GetLine(cursorLine_)) {
    old->flags &= ~kCursor;
    RefreshLine(cursorLine_);
  }
  if (ELine* now = GetLine(line)) {
    now->flags |= kCursor;
    RefreshLine(line);
  }
  cursorLine_ = line;
  return true;
}

void EListViewSprite::OnMouseLeave(uint32_t keys, int32_t x, int32_t y) {
  ESpriteInterface::OnMouseLeave(keys, x, y);
  if (ELine* line = GetLine(cursorLine_)) {
    // Only the highlight goes; the cursor index stays, so the arrow keys go on from this line.
    line->flags &= ~kCursor;
    RefreshLine(cursorLine_);
  }
}

bool EListViewSprite::OnMouseWheel(uint32_t, int32_t delta, int32_t, int32_t) {
  // The low 16 bits are read as a signed amount, one line per 120: 240 moves two lines and 60
  // none. SetVertScrollPos then bounds the position.
  SetVertScrollPos(Clamp32(int64_t(GetVertScrollPos()) + int16_t(delta) / 120));
  return true;
}

bool EListViewSprite::OnLButtonDown(uint32_t keys, int32_t x, int32_t y) {
  // The key bits that Windows mouse messages use for Shift and Control.
  constexpr uint32_t kShift = 4, kControl = 8;
  const int32_t index = LineAtPoint(x, y);
  if (ELine* old = GetLine(cursorLine_)) {
    old->flags &= ~kCursor;
    RefreshLine(cursorLine_);
  }
  if (ELine* line = GetLine(index)) {
    line->flags |= kCursor;
    if (style_.multipleSelection && (keys & kShift) && GetLine(anchorLine_) != nullptr) {
      // Adds the range between the anchor and the clicked line, in either direction, and leaves
      // other selected lines as they are.
      const int32_t from = std::min(anchorLine_, index), to = std::max(anchorLine_, index);
      for (int32_t i = from; i <= to; ++i) {
        GetLine(i)->flags |= kSelected;
        RefreshLine(i);
      }
      ESpriteInterface::Notify(this, 0, index);
    } else if (style_.multipleSelection && !(keys & kShift) && (keys & kControl)) {
      line->flags ^= kSelected;
      ESpriteInterface::Notify(this, 0, index);
    } else {
      SelectOnly(index);
    }
    // SelectOnly may have changed nothing, yet the cursor mark has moved, so the line is redrawn
    // in any case.
    RefreshLine(index);
    // Sent for each click on a line, after any selection notice (code 0), so the receiver sees the
    // new selection.
    ESpriteInterface::Notify(this, 2, index);
  } else {
    SelectOnly(-1);
  }
  // The anchor follows each click, so a later Shift click extends from here. After a click on no
  // line both are -1, and Shift then selects a single line.
  anchorLine_ = cursorLine_ = index;
  if (ESpriteInterface* parent = GetParentInterface()) parent->SetFocusChild(this);
  return true;
}

bool EListViewSprite::OnLButtonDblClk(uint32_t, int32_t x, int32_t y) {
  const int32_t index = LineAtPoint(x, y);
  if (index >= 0) ESpriteInterface::Notify(this, 3, index);
  return true;
}

// Moves the highlight without touching the selection. A target outside the list does nothing, so
// the cursor stops at both ends.
void EListViewSprite::MoveCursor(int32_t target) {
  ELine* line = GetLine(target);
  if (line == nullptr) return;
  if (ELine* old = GetLine(cursorLine_)) {
    old->flags &= ~kCursor;
    RefreshLine(cursorLine_);
  }
  line->flags |= kCursor;
  cursorLine_ = target;
  RefreshLine(target);
  EnsureVisible(target);
}

bool EListViewSprite::OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) {
  if (message != platform::WM_KEYDOWN) return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
  switch (wParam) {
    case platform::VK_SPACE:
      if (GetLine(cursorLine_) != nullptr) SelectOnly(cursorLine_);
      break;
    case platform::VK_UP:
      // Without a cursor line, Up starts at the last line and Down at the first.
      MoveCursor(cursorLine_ >= 0 ? cursorLine_ - 1 : GetLineCount() - 1);
      break;
    case platform::VK_DOWN:
      MoveCursor(cursorLine_ >= 0 ? cursorLine_ + 1 : 0);
      break;
    default:
      break;
  }
  // Key presses are reported as handled even when the key does nothing here.
  return true;
}

void EListViewSprite::OnSetFocus() {
  ESpriteInterface::OnSetFocus();
  if (ELine* line = GetLine(cursorLine_)) {
    line->flags |= kCursor;
    RefreshLine(cursorLine_);
  }
}

void EListViewSprite::OnKillFocus() {
  ESpriteInterface::OnKillFocus();
  if (ELine* line = GetLine(cursorLine_)) {
    line->flags &= ~kCursor;
    RefreshLine(cursorLine_);
  }
}

// ---- drawing ----

void EListViewSprite::RedrawRectangle(const ImageRect& rect) {
  // The base redraw must come first, as the lines are drawn over its result.
  ESpriteServer::RedrawRectangle(rect);
  if (image_ == nullptr) return;
  RenderContext3D* context = GetRenderContext();
  if (context == nullptr) return;
  // The lines are drawn clipped to the rectangle the server redrew.
  const RenderProjection3D projection{screen_[0], screen_[1], screen_[2]};
  if (context->ops.AttachTarget(context, image_, &rect, nullptr, &projection) != 0) return;
  int64_t y = 0;
  // Walks the lines as LineAtY and GetLineRect do, from the first shown line at row 0. The three
  // must agree, or clicks and partial redraws would hit other lines than those shown.
  for (int32_t i = firstLine_; i < GetLineCount() && y < image_->nHeight; ++i) {
    DrawLine(context, GetLine(i), i, int32_t(y));
    y += GetLineHeight(i);
  }
}

void EListViewSprite::DrawLine(RenderContext3D* context, ELine* line, int32_t index, int32_t y) {
  line->Draw(this, context, index, y);
}

// Draws one line of text, shortened to fit its column. Cells beyond the last column, empty cells
// and states without a font are skipped.
void EListViewSprite::DrawCell(RenderContext3D* context, int32_t state, int32_t column, int32_t offset, int32_t y,
                               const char16_t* text) {
  if (state < 0 || state >= ListViewStyle::kStates || column < 0 || column >= GetColumnCount() ||
      text == nullptr || text[0] == 0 || fonts_[state] == nullptr) {
    return;
  }
  // The offset uses up column width: in a column 100 wide, text that starts at 36 has 64 left.
  const int64_t available = int64_t(columns_[size_t(column)]) - offset;
  if (available < 1) return;
  EWideString line(text);
  const int32_t lineBreak = line.Find(u'\n');
  if (lineBreak >= 0) line = line.Left(uint32_t(lineBreak));
  const TextStyle& style = style_.states[state].text;
  ERealFontImage renderer;
  renderer.font = fonts_[state]->GetFont() != nullptr ? fonts_[state]->GetFont() : fonts_[state]->CreateFont();
  renderer.left = 0;
  renderer.top = 0;
  // Wide enough not to limit the text; the search below does the shortening.
  renderer.right = 65535;
  renderer.bottom = 65535;
  renderer.color = style.textColor & 0xFFFFFF;
  renderer.lineHeight = style.lineHeight;
  if (renderer.GetTextWidth(line.GetBuffer()) > available) {
    // The longest prefix that fits: lo always fits, hi never does.
    uint32_t lo = 0, hi = line.GetLength();
    // Halves the gap until lo and hi are neighbours. With 8 characters of 10 pixels and 35
    // available, hi drops to 4, lo rises to 2 and then 3, and three characters remain.
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (renderer.GetTextWidth(line.Left(mid).GetBuffer()) > available) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    // A surrogate pair is not split.
    if (lo > 0 && line.GetBuffer()[lo - 1] >= 0xD800 && line.GetBuffer()[lo - 1] < 0xDC00) --lo;
    // Not even the first character fits, so nothing is drawn.
    if (lo == 0) return;
    line = line.Left(lo);
  }
  // Column start plus offset, moved left by the scroll: a column at 100 scrolled by 30 draws at
  // 70, and a negative x lies off the left edge.
  renderer.x = Clamp32(int64_t(GetColumnX(column)) + offset - scrollX_);
  renderer.y = y;
  renderer.OutputText(line.GetBuffer());
  DrawTextGlyphs(context->ops.GetDrawContext2D(context), &renderer, style);
}
