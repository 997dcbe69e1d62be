// The text edit: single-line and multi-line text entry drawn glyph by glyph into a text area inside a
// frame composed from skin pieces.
//
// The text is a list of display lines. A line that ends a paragraph keeps its "\n" as its last unit;
// a line that ends where it was wrapped has none. Positions count UTF-16 units over the whole text, and
// the position just after a line's last unit belongs to the next line. "\r" never enters the text.
//
// Several edits may show one text: a view attached to a master keeps its own scroll position, caret and
// glyphs, while the text, the lines, the selection and the undo and redo records live in the master,
// which carries out every model operation for its views.
//
// Command element of a form:  <option limit deny="words" accept="words" line_tab_indent auto_indent
//                                     left_space wordwrap tab/>
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Description.h"
#include "base/StreamWideString.h"
#include "base/String.h"
#include "graphics/DrawContext2D.h"
#include "graphics/FontObject.h"
#include "graphics/RealFontImage.h"
#include "graphics/SpriteParam.h"
#include "platform/Font.h"
#include "platform/Menu.h"
#include "sprites/ShapeSprite.h"
#include "sprites/SpriteInterface.h"
#include "sprites/WidgetStyles.h"

// The picture of one character: rendered on first draw, its image shared with the renderer's glyph.
struct EditGlyph {
  EditGlyph() = default;
  EditGlyph(const EditGlyph&) = delete;
  EditGlyph& operator=(const EditGlyph&) = delete;
  ~EditGlyph();

  char16_t character = 0;
  int32_t advance = 0;
  bool rendered = false;
  ImageBuffer* image = nullptr;  // 8-bit coverage, or null for a character without pixels
  SpriteParam param;             // the character's place from the line origin
};

// One character on a line.
struct EditCharCell {
  EditGlyph* glyph;  // in the glyph cache of the edit that owns the lines
  int32_t advance;
};

struct EditLine {
  std::u16string text;  // with the closing "\n" when the line ends a paragraph
  std::vector<EditCharCell> cells;  // one per unit of text
  int32_t start = 0;
  int32_t width = 0;

  bool EndsParagraph() const { return !text.empty() && text.back() == u'\n'; }
};

// Put in [start, end), and text taken out at start.
struct EditUndoRecord {
  int32_t start = 0;
  int32_t end = 0;
  std::u16string text;
};

class ETextEditSprite : public ESpriteInterface {
  UVO_DECLARE_CLASS(ETextEditSprite)

 public:
  // The edit's flag word.
  enum EditFlags : uint32_t {
    kAcceptReturn = 0x0001,
    kAcceptTab = 0x0002,
    kAutoIndent = 0x0004,
    kLineTabIndent = 0x0008,
    kReadOnly = 0x0010,
    kDenyAlphabet = 0x1000,
    kDenyNumber = 0x2000,
    kDenySingleByte = 0x4000,
    kDenyDoubleByte = 0x8000,
  };
  // Notifications to the parent.
  static constexpr int32_t kTextChanged = 0, kFocusLost = 1;
  static constexpr int32_t kDefaultUndoLimit = 256;
  // The most units a text may hold whatever its limit; text beyond is dropped as beyond a limit.
  static constexpr int32_t kMaxTextUnits = 1 << 24;
  // The largest text area or frame side (sizes come from skins and forms).
  static constexpr int32_t kMaxEditSide = 16384;

  ETextEditSprite();
  ~ETextEditSprite() override;
  ETextEditSprite(const ETextEditSprite&) = delete;
  ETextEditSprite& operator=(const ETextEditSprite&) = delete;

  // Widget operations.
  EWideString GetText() override;
  void SetText(const char16_t* text) override;
  void SetFontFace(const char16_t* face) override;
  bool HitTest(int32_t x, int32_t y) override;
  bool OnTimer(uintptr_t id) override;
  EErrorCode ReadCommand(EDescription* command) override;
  void OnSetFocus() override;
  void OnKillFocus() override;
  uint32_t SetFlags(uint32_t flags) override;
  bool OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
  void OnMouseLeave(uint32_t, int32_t, int32_t) override {}
  bool OnSetCursor(int32_t x, int32_t y) override;
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonDblClk(uint32_t keys, int32_t x, int32_t y) override;
  bool OnRButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnRButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  // Key presses, typed characters and edit commands; true when handled.
  bool OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  // Words and character classes.
  virtual int32_t GetWordRange(int32_t line, int32_t index, int32_t* from, int32_t* to);
  virtual int32_t GetCharClass(char16_t ch);
  // Drawing.
  virtual void RedrawLines(bool allViews);
  virtual void DrawLine(int32_t line, bool allViews);
  virtual int32_t DrawChar(DrawContext2D* context, int32_t line, int32_t index, int32_t x, int32_t y, bool selected);
  // The text model.
  virtual void GetEditText(std::u16string* text);
  virtual void SetEditText(const char16_t* text);
  virtual void GetSelection(int32_t* anchor, int32_t* caret);
  virtual void SetSelection(int32_t anchor, int32_t caret);
  virtual void GetSelectedText(std::u16string* text);
  virtual void GetTextRange(std::u16string* text, int32_t a, int32_t b);
  virtual bool HasSelection();
  virtual bool CanCut();
  virtual bool CanPaste();
  virtual void DeleteSelection();
  virtual void RemoveSelection(EditUndoRecord* record);
  virtual void Cut();
  virtual void CutText(EditUndoRecord* record);
  virtual void Copy();
  virtual void CopyToClipboard();
  virtual void Paste();
  virtual int32_t PasteFromClipboard(EditUndoRecord* record);
  virtual void InsertText(const char16_t* text, int32_t length = -1);
  virtual void ReplaceSelection(const char16_t* text, int32_t length, EditUndoRecord* record);
  virtual bool CanUndo();
  virtual void Undo();
  virtual bool CanRedo();
  virtual void Redo();
  // Glyphs.
  virtual EditGlyph* CreateGlyph(char16_t ch);
  virtual void RenderGlyph(EditGlyph* glyph);
  // Wraps from the line on (below 0: every line); redraws the lines it changed when redraw is set.
  virtual void Layout(int32_t firstLine, bool redraw);
  virtual void OnLineLaidOut(int32_t line);
  virtual void OnScrolled();
  virtual void OnLayoutChanged();

  // Takes over the record (null is ignored).
  void AddUndoRecord(EditUndoRecord* record);
  const EditLine* GetLine(int32_t i);
  int32_t GetLineCount();
  int32_t GetLineLength(int32_t i);
  EWideString GetLineText(int32_t i);
  int32_t GetLineStart(int32_t i);
  int32_t GetTextLength();
  int32_t GetLineOfPosition(int32_t position);
  int32_t GetCharX(int32_t position);
  void AppendLine(const char16_t* text, int32_t length);
  // The first match of the pattern from the position on (direction >= 0) or the last one before it,
  // searched paragraph by paragraph: its start, its end in end; -1 when none or when the pattern does
  // not compile. The matcher's sets are used when one is given.
  int32_t FindText(const char16_t* pattern, int32_t from, int32_t direction, int32_t* end,
                   EStreamWideString* matcher = nullptr);
  void SetEditFlags(uint32_t flags);
  uint32_t GetEditFlags() const { return editFlags_; }
  void SetLimit(int32_t limit) { Root()->limit_ = limit; }
  int32_t GetLimit() { return Root()->limit_; }
  void SetMultiline(bool multiline) { multiline_ = multiline ? 1 : 0; }
  bool IsMultiline() const { return multiline_ != 0; }
  void AttachView(ETextEditSprite* view);
  void DetachView(ETextEditSprite* view);
  ETextEditSprite* GetMaster() const { return master_; }
  int32_t GetUndoCount() { return int32_t(Root()->undo_.size()); }
  int32_t GetRedoCount() { return int32_t(Root()->redo_.size()); }

  // Construction and layout.
  // 0, or 1 when an image cannot be made. The width and height replace the style's (0: the style's).
  int32_t CreateFromStyle(const EditTextStyle& style, int32_t width = 0, int32_t height = 0);
  int32_t BuildFrame(const EditTextStyle& style, int32_t width, int32_t height);
  void ApplyStyle(const EditTextStyle& style);
  void UpdateSelection(int32_t anchor, int32_t caret);
  void GetScrollPosition(int32_t* x, int32_t* line) const {
    *x = scrollX_;
    *line = firstLine_;
  }
  void SetScrollPosition(int32_t x, int32_t line);
  int32_t PositionAt(int32_t line, int32_t x);
  int32_t PositionFromPoint(int32_t x, int32_t y);
  void SetCaretVisible(bool visible);
  int32_t GetLineHeight() const { return lineHeight_; }
  void SetTabWidth(int32_t width, bool relayout);
  void SetWordWrap(int32_t value, bool relayout);
  void SetLeftSpace(int32_t pixels);
  const EWideString& GetKinsokuChars() const { return kinsoku_; }
  void SetKinsokuChars(const char16_t* text);
  bool IsKinsokuChar(char16_t ch) const;
  int32_t SetCursorName(const char16_t* name) override;
  void Relayout() { Layout(-1, true); }
  int32_t GetTextWidth() const { return layoutWidth_; }
  // The game window of the window root paints what is invalid at once.
  void RepaintNow();
  int32_t GetDragMode() const { return dragMode_; }
  // Edit commands of WM_COMMAND.
  static constexpr uint32_t kCommandDelete = 0xE120, kCommandCopy = 0xE122, kCommandCut = 0xE123,
                            kCommandPaste = 0xE125, kCommandSelectAll = 0xE12A, kCommandUndo = 0xE12B,
                            kCommandRedo = 0xE12C;
  bool IsFocused() const { return focused_ != 0; }

  EImageSprite* GetTextSprite() { return &textSprite_; }
  EImageSprite* GetFrameSprite() { return &frameSprite_; }
  ERectangleSprite* GetCaretSprite() { return &caret_; }

 protected:
  // The edit whose lines these are: the last master up the chain.
  ETextEditSprite* Root();
  bool Accepts(char16_t unit);
  // The glyph of the character in this edit's cache, made on a miss (null when it cannot be).
  EditGlyph* FindGlyph(char16_t ch);
  void DeleteGlyphs();
  void DeleteModel();
  // The line a position lies on and the position's offset in it.
  int32_t LineAndOffset(int32_t position, int32_t* offset);
  // The byte length in the ANSI code page of the whole text with CR LF breaks.
  int64_t AnsiLength();
  void NotifyParent(int32_t code);
  void MakeFont();
  DrawContext2D* Context();
  int32_t TextAreaWidth() const;
  int32_t TextAreaHeight() const;
  // Mouse presses: the focus leaves, the caret goes to the point (a word with words), and the focus
  // comes back to this edit.
  bool Press(int32_t x, int32_t y, bool words);
  // The point in the text area (the edit's image coordinates), or false outside it.
  bool InTextArea(int32_t x, int32_t y, int32_t* u, int32_t* v);
  bool OnKeyDown(uint32_t key);
  bool OnChar(uint8_t byte);
  bool OnImeChar(uint32_t code);
  void PlaceCompositionWindow(platform::WindowObject* window);
  void DestroyContextMenu();
  platform::HWND RootWindowHandle();
  bool OnCommand(uint32_t id);
  // Anchor and caret to p, or only the caret with Shift.
  void Extend(int32_t p);
  void BlockIndent(bool outdent);
  // Denied single-byte characters.
  bool DeniedByte(uint8_t byte) const;
  void Put(const std::u16string& text) { InsertText(text.data(), int32_t(text.size())); }

  // The line's highlight and characters in this edit's text image.
  void PaintLine(int32_t i);

  int32_t multiline_ = 0;
  uint32_t editFlags_ = 0;
  int32_t limit_ = 0;
  ETextEditSprite* master_ = nullptr;
  std::vector<ETextEditSprite*> views_;
  EImageSprite frameSprite_;
  EImageSprite textSprite_;
  std::vector<std::unique_ptr<EditLine>> lines_;
  EWideString textCache_;
  DrawContext2D* context_ = nullptr;
  ERealFontImage renderer_;
  std::vector<std::unique_ptr<EditGlyph>> glyphs_;  // ascending by character
  std::unique_ptr<EFontObject> font_;
  platform::LOGFONTA logFont_{};
  platform::HMENU contextMenu_ = nullptr;  // from a right button's release to the next right button
  uint32_t editColor_ = 0, selectionColor_ = 0, caretColor_ = 0;
  int32_t lineHeight_ = 16;
  int32_t tabWidth_ = 0;
  int32_t layoutWidth_ = 0;
  int32_t wordwrap_ = -1;
  int32_t pageStep_ = 8;
  int32_t leftSpace_ = 0;
  int32_t scrollX_ = 0;
  int32_t firstLine_ = 0;
  ERectangleSprite caret_;
  int32_t caretWidth_ = 0, caretHeight_ = 0;
  uint32_t caretInterval_ = 500;
  int32_t anchor_ = 0, caretPos_ = 0;
  int32_t undoLimit_ = kDefaultUndoLimit;
  std::vector<std::unique_ptr<EditUndoRecord>> undo_;
  std::vector<std::unique_ptr<EditUndoRecord>> redo_;
  int32_t dragMode_ = 0;
  uint8_t focused_ = 0;
  uint8_t caretShown_ = 1;
  uint8_t pendingLead_ = 0;
  bool settingText_ = false;
  // Modifiers as the key messages that reach the edit tell them.
  bool shiftDown_ = false, controlDown_ = false;
  uint32_t blinkStart_ = 0;
  uint32_t lastDragScroll_ = 0;
  EWideString kinsoku_;
  EWideString cursorName_;
};
