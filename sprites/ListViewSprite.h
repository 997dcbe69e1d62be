// The list view: a scrolling list of lines, each a row of text cells in columns, drawn by the widget
// itself into its own image after the server's redraw. A line carries a cursor mark (under the mouse or
// the keyboard cursor) and a selected mark; each of the four combinations has its own text style and
// background colour.
//
// Notifications to the parent: 0 the set of selected lines changed (the line clicked or selected, -1
// for a click on no line), 2 a line clicked, 3 a line double-clicked.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/PtrArray.h"
#include "base/String.h"
#include "graphics/FontObject.h"
#include "sprites/SpriteInterface.h"
#include "sprites/WidgetStyles.h"

class EListViewSprite : public ESpriteInterface {
  UVO_DECLARE_CLASS(EListViewSprite)

 public:
  // Line flag bits; together they are the line's state index.
  static constexpr uint32_t kCursor = 1, kSelected = 2;
  // Lines and cells come from scripts: the list holds at most this many lines and columns.
  static constexpr int32_t kMaxLines = 1 << 20;
  static constexpr int32_t kMaxColumns = 1024;
  // The line height used when the style gives none.
  static constexpr int32_t kDefaultLineHeight = 16;

  class ELine : public UVOObject {
    UVO_DECLARE_CLASS_AS("EListViewSprite::ELine")

   public:
    ELine() = default;
    ~ELine() override;

    // Code-unit order of the cells in the column; a missing cell is below any present one.
    virtual int32_t Compare(EListViewSprite* listView, ELine* other, int32_t column);
    virtual void Draw(EListViewSprite* listView, RenderContext3D* context, int32_t index, int32_t y);

    // Null for a missing cell.
    const EWideString* GetCell(int32_t column) const;
    // The cells grow to column + 1 when needed; false beyond the column bound.
    bool SetCell(int32_t column, const char16_t* text);
    bool InsertCell(int32_t column, const char16_t* text);
    int32_t GetCellCount() const { return int32_t(cells.GetSize()); }

    int32_t imageIndex = -1;
    uint32_t flags = 0;
    int32_t height = 0;  // 0: the style's line height
    EObjArray<EWideString> cells;
  };

  EListViewSprite();
  ~EListViewSprite() override;

  void RedrawRectangle(const ImageRect& rect) override;
  void SetFontFace(const char16_t* face) override;
  bool HitTest(int32_t x, int32_t y) override;
  bool OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override;
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonDblClk(uint32_t keys, int32_t x, int32_t y) override;
  bool OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  EErrorCode ReadCommand(EDescription* command) override;
  void OnSetFocus() override;
  void OnKillFocus() override;
  int32_t GetVertScrollPos() override { return firstLine_; }
  void SetVertScrollPos(int32_t position) override;
  int32_t GetVertScrollRange() override { return GetLineCount(); }
  void SetVertScrollRange(int32_t) override {}
  int32_t GetHorzScrollPos() override { return scrollX_; }
  void SetHorzScrollPos(int32_t position) override;
  int32_t GetHorzScrollRange() override;
  void SetHorzScrollRange(int32_t) override {}

  virtual void DrawLine(RenderContext3D* context, ELine* line, int32_t index, int32_t y);
  virtual int32_t CompareLines(ELine* a, ELine* b, int32_t column);

  // 0, or 1 when the image cannot be made.
  int32_t CreateFromStyle(const ListViewStyle& style);
  // The line index, or -1 when the index or column is out of bounds (nothing changes then).
  int32_t InsertCell(const char16_t* text, int32_t lineIndex, int32_t column, int32_t imageIndex);
  // The list owns the line from here on (a line it cannot take is deleted); false then.
  bool InsertLine(int32_t index, ELine* line);
  const char16_t* GetCellText(int32_t line, int32_t column) const;
  void SetCellText(int32_t line, int32_t column, const char16_t* text);
  int32_t GetSelectedCount() const;
  int32_t GetNextSelected(int32_t from) const;
  // Direction 0 or above: descending, negative: ascending. The line count - 1.
  int32_t Sort(int32_t direction, int32_t column);
  void SetColumnWidth(int32_t index, int32_t width);
  int32_t GetColumnX(int32_t n) const;
  int32_t GetColumnWidth(int32_t index) const;
  int32_t GetColumnCount() const { return int32_t(columns_.size()); }
  // The image is not owned and must stay while it is in the list.
  void InsertImage(int32_t index, ImageBuffer* image);
  void RemoveAllImages() { images_.RemoveAll(); }
  int32_t LineAtY(int32_t y) const;
  ImageRect GetLineRect(int32_t index) const;
  int32_t GetLineHeight(int32_t index) const;
  void SelectOnly(int32_t index);
  void EnsureVisible(int32_t index);

  int32_t GetLineCount() const { return int32_t(lines_.GetSize()); }
  ELine* GetLine(int32_t index) const { return index >= 0 ? lines_.GetAt(uint32_t(index)) : nullptr; }
  int32_t GetCursorLine() const { return cursorLine_; }
  int32_t GetAnchorLine() const { return anchorLine_; }
  const ListViewStyle& GetStyle() const { return style_; }
  EFontObject* GetStateFont(int32_t state) { return fonts_[state].get(); }
  ImageBuffer* GetLineImage(int32_t index) const {
    return index >= 0 ? static_cast<ImageBuffer*>(images_.GetAt(uint32_t(index))) : nullptr;
  }
  int32_t GetImageCount() const { return int32_t(images_.GetSize()); }

  // One cell's text in the state's style, cut to fit the column.
  void DrawCell(RenderContext3D* context, int32_t state, int32_t column, int32_t offset, int32_t y,
                const char16_t* text);

 protected:
  // The line under a point of the parent's coordinates, or -1.
  int32_t LineAtPoint(int32_t x, int32_t y);
  void RefreshLine(int32_t index);
  // Moves the keyboard cursor mark to the line and scrolls it into view.
  void MoveCursor(int32_t target);

  EObjArray<ELine> lines_;
  std::vector<int32_t> columns_;
  EPtrArray images_;
  ListViewStyle style_{};
  std::unique_ptr<EFontObject> fonts_[ListViewStyle::kStates];
  int32_t scrollX_ = 0;
  int32_t firstLine_ = 0;
  int32_t cursorLine_ = 0;
  int32_t anchorLine_ = 0;
};
