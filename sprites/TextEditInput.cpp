// The text edit's mouse, keys, typed characters and edit commands.
#include <algorithm>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Input.h"
#include "platform/Menu.h"
#include "sprites/TextEditSprite.h"
#include "sprites/WindowSpriteInterface.h"

namespace {

// After a drag step that scrolled the text, mouse moves are ignored for this long, so the
// scrolling speed does not depend on how often move messages arrive.
constexpr uint32_t kDragScrollMs = 100;

std::u16string FromAnsiPair(const char* bytes, size_t length) {
  char16_t out[2] = {};
  const size_t n = platform::AnsiToWide(bytes, ptrdiff_t(length), out, 2);
  // The count is held to the buffer's two units, whatever the conversion returns.
  return std::u16string(out, std::min<size_t>(n, 2));
}

}  // namespace

// ---- mouse ----

bool ETextEditSprite::InTextArea(int32_t x, int32_t y, int32_t* u, int32_t* v) {
  if (!MapPointToImage(x, y, u, v)) return false;
  ImageRect r;
  textSprite_.GetRectangle(&r);
  // The edges are inclusive: with left 0 and right 99, a point at 99 is still inside.
  return *u >= r.left && *u <= r.right && *v >= r.top && *v <= r.bottom;
}

// Serves single and double clicks. A press outside the text area leaves the selection alone and
// starts no drag, but the edit still takes the focus and the click counts as handled.
bool ETextEditSprite::Press(int32_t x, int32_t y, bool words) {
  SetFocusChild(nullptr);
  int32_t u = 0, v = 0;
  if (InTextArea(x, y, &u, &v)) {
    const int32_t position = PositionFromPoint(u, v);
    if (words) {
      int32_t offset = 0, from = 0, to = 0;
      const int32_t line = LineAndOffset(position, &offset);
      GetWordRange(line, offset, &from, &to);
      // The word range is relative to its line: with the line starting at 40 and a word from 3 to
      // 7, the selection runs from 43 to 47.
      const int32_t start = GetLineStart(line);
      SetSelection(start + from, start + to);
    } else {
      SetSelection(position, position);
    }
    // Mode 1 drags by character, 2 by word, and 0 means no drag. The capture taken here is given
    // back by OnLButtonUp, which relies on the mode being nonzero.
    dragMode_ = words ? 2 : 1;
    lastDragScroll_ = 0;
    SetCapture(this);
  }
  if (ESpriteInterface* parent = GetParentInterface()) parent->SetFocusChild(this);
  return true;
}

bool ETextEditSprite::OnLButtonDown(uint32_t, int32_t x, int32_t y) { return Press(x, y, false); }

bool ETextEditSprite::OnLButtonDblClk(uint32_t, int32_t x, int32_t y) { return Press(x, y, true); }

bool ETextEditSprite::OnLButtonUp(uint32_t, int32_t, int32_t) {
  if (dragMode_ != 0) {
    dragMode_ = 0;
    ReleaseCapture(nullptr);
  }
  return true;
}

bool ETextEditSprite::OnMouseMove(uint32_t, int32_t x, int32_t y) {
  if (dragMode_ == 0) return true;
  const uint32_t now = platform::GetTickCount();
  // The unsigned difference stays right when the tick count wraps round to zero.
  if (now - lastDragScroll_ < kDragScrollMs) return true;
  int32_t u = 0, v = 0;
  if (!MapPointToImage(x, y, &u, &v)) return true;
  // Taken before the selection changes, because comparing with them afterwards is how a scroll
  // caused by SetSelection is noticed.
  const int32_t oldX = scrollX_, oldFirst = firstLine_;
  const int32_t position = PositionFromPoint(u, v);
  int32_t anchor = 0, caret = 0;
  GetSelection(&anchor, &caret);
  if (dragMode_ == 1) {
    SetSelection(anchor, position);
  } else {
    int32_t offset = 0, from = 0, to = 0;
    const int32_t line = LineAndOffset(position, &offset);
    GetWordRange(line, offset, &from, &to);
    const int32_t start = GetLineStart(line);
    // The anchor stays and the caret takes the far edge of the word under the mouse. With the
    // anchor at 10, a word from 4 to 8 puts the caret at 4, and one from 12 to 15 puts it at 15.
    SetSelection(anchor, start + from < anchor ? start + from : start + to);
  }
  // Zero lifts the wait when nothing scrolled, so an ordinary drag follows the mouse without
  // delay.
  lastDragScroll_ = oldX == scrollX_ && oldFirst == firstLine_ ? 0 : now;
  return true;
}

bool ETextEditSprite::OnMouseWheel(uint32_t, int32_t delta, int32_t, int32_t) {
  // One wheel notch is 120: a delta of 120 moves one line up, -240 two lines down, and anything
  // smaller than a notch is cut to zero.
  if (multiline_) SetScrollPosition(scrollX_, firstLine_ - int32_t(int16_t(delta)) / 120);
  return true;
}

bool ETextEditSprite::OnRButtonDown(uint32_t, int32_t, int32_t) {
  // The menu outlives OnRButtonUp, which leaves its handle in contextMenu_; an old one is
  // destroyed here or just before the next is created.
  DestroyContextMenu();
  SetFocusChild(nullptr);
  return true;
}

void ETextEditSprite::DestroyContextMenu() {
  if (contextMenu_ != nullptr) platform::DestroyMenu(contextMenu_);
  contextMenu_ = nullptr;
}

// The game window of the window root the edit hangs under.
platform::HWND ETextEditSprite::RootWindowHandle() {
  // The search starts at the parent and the nearest window root decides, even when it has no
  // window; the result is then null.
  for (ESpriteInterface* owner = GetParentInterface(); owner != nullptr; owner = owner->GetParentInterface()) {
    if (!owner->IsKindOf("EWindowSpriteInterface")) continue;
    EWindow* window = static_cast<EWindowSpriteInterface*>(owner)->GetWindow();
    return window != nullptr ? window->GetHandle() : nullptr;
  }
  return nullptr;
}

void ETextEditSprite::RepaintNow() {
  if (platform::HWND window = RootWindowHandle()) platform::UpdateWindow(window);
}

// Cut, copy, paste and delete at the cursor; the choice comes back as WM_COMMAND to the focused widget.
bool ETextEditSprite::OnRButtonUp(uint32_t, int32_t x, int32_t y) {
  int32_t u = 0, v = 0;
  if (InTextArea(x, y, &u, &v)) {
    DestroyContextMenu();
    contextMenu_ = platform::CreatePopupMenu();
    const struct {
      uint32_t id;
      const char* label;
      bool enabled;
    } items[] = {
        {0xE123, "切り取り\tCtrl+X", CanCut()},
        {0xE122, "コピー\tCtrl+C", HasSelection()},
        {0xE125, "貼り付け\tCtrl+P", CanPaste()},
        {0xE120, "削除\tDel", CanCut()},
    };
    for (const auto& item : items)
      platform::AppendMenu(contextMenu_, platform::MF_STRING | (item.enabled ? 0 : platform::MF_GRAYED), item.id,
                           item.label);
    // The popup is placed in screen coordinates, so the cursor is asked for again instead of using
    // x and y.
    platform::POINT cursor{0, 0};
    platform::GetCursorPos(&cursor);
    platform::TrackPopupMenu(contextMenu_, platform::TPM_LEFTBUTTON, cursor.x, cursor.y, 0, RootWindowHandle(), nullptr);
  }
  if (ESpriteInterface* parent = GetParentInterface()) parent->SetFocusChild(this);
  return true;
}

bool ETextEditSprite::OnSetCursor(int32_t, int32_t) {
  const char16_t* name = cursorName_.GetLength() != 0 ? cursorName_.GetBuffer() : u"IDC_IBEAM";
  if (ESpriteInterface* parent = GetParentInterface()) return parent->SetCursorName(name) != 0;
  return false;
}

// ---- keys ----

void ETextEditSprite::Extend(int32_t p) {
  int32_t anchor = 0, caret = 0;
  GetSelection(&anchor, &caret);
  // With the anchor at 5 and p at 8, Shift selects 5 to 8; without Shift both ends go to 8 and the
  // selection is empty.
  SetSelection(shiftDown_ ? anchor : p, p);
}

// The input method shows the text being composed at the caret's top left, in the edit's font.
void ETextEditSprite::PlaceCompositionWindow(platform::WindowObject* window) {
  platform::HIMC context = platform::ImmGetContext(window);
  if (context == nullptr) return;
  ImageRect area;
  textSprite_.GetRectangle(&area);
  const int64_t h = std::max(lineHeight_, 1);
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  DrawPoint at{clamp(int64_t(area.left) + GetCharX(caretPos_) - scrollX_),
               clamp(int64_t(area.top) + h * (GetLineOfPosition(caretPos_) - firstLine_))};
  if (ClientToWindow(&at) != 0) return;
  platform::COMPOSITIONFORM form;
  form.dwStyle = platform::CFS_POINT;
  form.ptCurrentPos = platform::POINT{at.x, at.y};
  platform::ImmSetCompositionWindow(context, &form);
  platform::ImmSetCompositionFont(context, &logFont_);
}

// True means the message is used up, false leaves it to further handling. Typed characters are
// stopped here for a read-only edit, so OnChar and OnImeChar do not test that flag themselves.
bool ETextEditSprite::OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam, intptr_t) {
  const bool readOnly = (editFlags_ & kReadOnly) != 0;
  switch (message) {
    case platform::WM_KEYDOWN:
      return OnKeyDown(uint32_t(wParam));
    case platform::WM_KEYUP:
      if (wParam == platform::VK_SHIFT) shiftDown_ = false;
      if (wParam == platform::VK_CONTROL) controlDown_ = false;
      return false;
    case platform::WM_CHAR:
      return readOnly ? false : OnChar(uint8_t(wParam));
    case platform::WM_IME_CHAR:
      return readOnly ? false : OnImeChar(uint32_t(wParam));
    case platform::WM_IME_STARTCOMPOSITION:
      // Placed, then left to the input method's own handling.
      if (!readOnly) PlaceCompositionWindow(window);
      return false;
    case platform::WM_COMMAND:
      // The low word of wParam holds the command id; the high word tells its source and is masked
      // off.
      return OnCommand(uint32_t(wParam) & 0xFFFF);
    default:
      return false;
  }
}

bool ETextEditSprite::OnKeyDown(uint32_t key) {
  using namespace platform;
  if (key == VK_SHIFT) {
    // Modifier state is kept from the key messages and cleared on WM_KEYUP; returning false lets
    // others see the key too.
    shiftDown_ = true;
    return false;
  }
  if (key == VK_CONTROL) {
    controlDown_ = true;
    return false;
  }
  const bool readOnly = (editFlags_ & kReadOnly) != 0;
  const bool ctrl = controlDown_;
  if (ctrl) {
    // In a read-only edit Ctrl works only with copy and select all; every other key held with it
    // is left unhandled.
    if (readOnly && key != 'C' && key != 'A') return false;
    switch (key) {
      case 'A': SetSelection(0, -1); return true;
      case 'C': Copy(); return true;
      case 'V': Paste(); return true;
      case 'X': Cut(); return true;
      case 'Y': Redo(); return true;
      case 'Z': Undo(); return true;
      // Other keys go on to the second switch, where Ctrl turns Left and Right into word steps and
      // makes Up and Down scroll the view.
      default: break;
    }
  }
  int32_t anchor = 0, caret = 0;
  GetSelection(&anchor, &caret);
  const int32_t length = GetTextLength();
  switch (key) {
    case VK_BACK:
      if (readOnly) return true;
      // With nothing selected, the unit before the caret is selected first, so both cases end in
      // the same DeleteSelection.
      if (anchor == caret && caret > 0) SetSelection(anchor, caret - 1);
      DeleteSelection();
      return true;
    case VK_DELETE:
      if (readOnly) return true;
      if (anchor == caret) SetSelection(anchor, anchor + 1);
      DeleteSelection();
      return true;
    case VK_TAB: {
      if ((editFlags_ & kAcceptTab) == 0) return false;
      if (readOnly) return true;
      // Tab is typed as a character while both ends of the selection share a line; across lines it
      // indents them, or outdents with Shift.
      if (GetLineOfPosition(anchor) == GetLineOfPosition(caret)) {
        Put(u"\t");
      } else {
        BlockIndent(shiftDown_);
      }
      return true;
    }
    case VK_HOME:
      Extend(multiline_ ? GetLineStart(GetLineOfPosition(caret)) : 0);
      return true;
    case VK_END:
      Extend(multiline_ ? GetLineStart(GetLineOfPosition(caret) + 1) : length);
      return true;
    case VK_PRIOR:
    case VK_UP: {
      if (!multiline_) {
        Extend(0);
        return true;
      }
      // Upward moves start from the upper end of the selection, downward ones from the lower end.
      const int32_t from = std::min(anchor, caret), l = GetLineOfPosition(from);
      const int32_t n = key == VK_UP ? 1 : pageStep_;
      if ((key == VK_PRIOR || ctrl) && firstLine_ >= n) SetScrollPosition(scrollX_, firstLine_ - n);
      if (l >= n) {
        Extend(PositionAt(l - n, GetCharX(from) - scrollX_));
      } else {
        SetSelection(0, 0);
      }
      return true;
    }
    case VK_NEXT:
    case VK_DOWN: {
      if (!multiline_) {
        Extend(length);
        return true;
      }
      const int32_t from = std::max(anchor, caret), l = GetLineOfPosition(from);
      const int32_t n = key == VK_DOWN ? 1 : pageStep_, count = GetLineCount();
      // With 30 lines and a step of 10 the view scrolls only while its first line is below 20, so
      // that line never passes 29.
      if ((key == VK_NEXT || ctrl) && firstLine_ < count - n) SetScrollPosition(scrollX_, firstLine_ + n);
      if (l < count - n) {
        Extend(PositionAt(l + n, GetCharX(from) - scrollX_));
      } else {
        Extend(GetLineStart(GetLineOfPosition(caret) + 1));
      }
      return true;
    }
    case VK_LEFT: {
      if (caret == 0) return true;
      int32_t p = caret - 1;
      if (ctrl) {
        // Back over white space, then to the start of the word before it.
        int32_t offset = 0, from = 0, to = 0;
        int32_t line = LineAndOffset(p, &offset);
        // A class of 0 is white space. In "ab  cd" with the caret at 4, the first pass finds the
        // blanks and sets p to 2, the second finds "ab" and stops at 0. Looking up p - 1 also
        // carries the search into the line above.
        while (true) {
          const int32_t cls = GetWordRange(line, offset, &from, &to);
          p = GetLineStart(line) + from;
          if (cls != 0 || p == 0) break;
          line = LineAndOffset(p - 1, &offset);
        }
      }
      Extend(p);
      return true;
    }
    case VK_RIGHT: {
      if (caret >= length) return true;
      int32_t p = caret + 1;
      if (ctrl) {
        int32_t offset = 0, from = 0, to = 0;
        int32_t line = LineAndOffset(caret, &offset);
        GetWordRange(line, offset, &from, &to);
        // Goes to the end of the current run, at least one position on, then over white space that
        // follows. In "ab  cd" from 0, p becomes 2 and then 4.
        p = std::max(p, GetLineStart(line) + to);
        if (p < length) {
          line = LineAndOffset(p, &offset);
          if (GetWordRange(line, offset, &from, &to) == 0) p = GetLineStart(line) + to;
        }
      }
      Extend(std::min(p, length));
      return true;
    }
    default:
      return false;
  }
}

void ETextEditSprite::BlockIndent(bool outdent) {
  int32_t anchor = 0, caret = 0;
  GetSelection(&anchor, &caret);
  const int32_t a = std::min(anchor, caret), b = std::max(anchor, caret);
  const int32_t f = GetLineOfPosition(a);
  int32_t g = GetLineOfPosition(b);
  if (g > f && GetLineStart(g) == b) --g;
  const int32_t start = GetLineStart(f);
  // The lines are selected whole, since the rebuilt text replaces them in one Put.
  SetSelection(start, GetLineStart(g + 1));
  std::u16string text;
  int32_t change = 0;
  for (int32_t i = f; i <= g; ++i) {
    const EditLine* line = GetLine(i);
    if (line == nullptr) break;
    const EditLine* before = GetLine(i - 1);
    // A long paragraph may span several lines. Only its first line gains or loses a character; the
    // continuation lines are copied as they are, or tabs would land in the middle of the
    // paragraph.
    const bool beginsParagraph = before == nullptr || before->EndsParagraph();
    std::u16string piece = line->text;
    if (beginsParagraph && !outdent) {
      piece.insert(piece.begin(), u'\t');
      ++change;
    } else if (beginsParagraph && !piece.empty() && (piece[0] == u' ' || piece[0] == u'\t')) {
      piece.erase(0, 1);
      --change;
    }
    text += piece;
  }
  Put(text);
  // The end shifts with the text: three paragraphs indented move an end of 50 to 53. The maximum
  // keeps an outdent from pulling the end before the start.
  SetSelection(start, std::max(start, b + change));
}

// ---- characters ----

bool ETextEditSprite::DeniedByte(uint8_t byte) const {
  // This flag refuses every single-byte character; the two below refuse only ASCII letters or
  // digits.
  if ((editFlags_ & kDenySingleByte) != 0) return true;
  if ((editFlags_ & kDenyAlphabet) != 0 && ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))) return true;
  return (editFlags_ & kDenyNumber) != 0 && byte >= '0' && byte <= '9';
}

bool ETextEditSprite::OnChar(uint8_t byte) {
  // Must come before the other tests: the second byte of a pair can have the value of an ASCII
  // letter, as in Shift-JIS, and would be filtered or inserted on its own. The held byte is
  // cleared even when the pair is refused.
  if (pendingLead_ != 0) {
    const char pair[2] = {char(pendingLead_), char(byte)};
    pendingLead_ = 0;
    if ((editFlags_ & kDenyDoubleByte) == 0) Put(FromAnsiPair(pair, 2));
    return true;
  }
  // Control characters other than Enter are swallowed. Backspace and Tab also arrive here after
  // OnKeyDown has dealt with them, so inserting them would act twice.
  if (byte < 32) {
    if (byte == '\r' || byte == '\n') {
      Put(u"\n");
      if ((editFlags_ & kAutoIndent) != 0) {
        int32_t anchor = 0, caret = 0;
        GetSelection(&anchor, &caret);
        // After the line break the caret is on the new line, so the line before it is the one just
        // ended. Its leading blanks are repeated: after two tabs and a word, the new line begins
        // with two tabs.
        const EditLine* before = GetLine(GetLineOfPosition(caret) - 1);
        std::u16string indent;
        for (size_t k = 0; before != nullptr && k < before->text.size(); ++k) {
          const char16_t unit = before->text[k];
          if (unit > 32 || unit == u'\n' || unit == u'\r') break;
          indent.push_back(unit);
        }
        if (!indent.empty()) Put(indent);
      }
    }
    return true;
  }
  // A lead byte is no character by itself; it waits for the next WM_CHAR, and the deny flags are
  // applied to the complete pair.
  if (platform::IsDBCSLeadByte(byte)) {
    pendingLead_ = byte;
    return true;
  }
  if (!DeniedByte(byte)) {
    const char single = char(byte);
    Put(FromAnsiPair(&single, 1));
  }
  return true;
}

bool ETextEditSprite::OnImeChar(uint32_t code) {
  // Both bytes come in one message, the lead byte high: 0x82A0 splits into 0x82 and 0xA0. A lead
  // byte still held from WM_CHAR is dropped so that it cannot join a later byte.
  if ((code & 0xFF00) != 0) {
    pendingLead_ = 0;
    if ((editFlags_ & kDenyDoubleByte) != 0) return true;
    const char pair[2] = {char(code >> 8), char(code & 0xFF)};
    Put(FromAnsiPair(pair, 2));
    return true;
  }
  const uint8_t byte = uint8_t(code);
  // A code without a high byte passes the same filter as in OnChar, and control characters are
  // dropped.
  if (byte >= 32 && !DeniedByte(byte)) {
    const char single = char(byte);
    Put(FromAnsiPair(&single, 1));
  }
  return true;
}

bool ETextEditSprite::OnCommand(uint32_t id) {
  // A read-only edit answers only the copy command; other ids are reported as unhandled.
  if ((editFlags_ & kReadOnly) != 0 && id != kCommandCopy) return false;
  switch (id) {
    case kCommandDelete: DeleteSelection(); return true;
    case kCommandCopy: Copy(); return true;
    case kCommandCut: Cut(); return true;
    case kCommandPaste: Paste(); return true;
    case kCommandSelectAll: SetSelection(0, -1); return true;
    case kCommandUndo: Undo(); return true;
    case kCommandRedo: Redo(); return true;
    default: return false;
  }
}
