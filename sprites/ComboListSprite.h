// The combo list: a text edit on top, an optional drop button at its right, and below them an optional
// list area of a static frame, a list view and a scroll bar. Clicking a line of the list puts the text
// of its first cell into the edit. The list is always shown ("combolist"), or drops down from the
// button or, for an edit without input, from a click on the edit.
//
// Notifications to the parent: 0 the edit's text changed (the edit's parameter), 1 the combo lost the
// focus.
#pragma once
#include <cstdint>

#include "sprites/ButtonSprite.h"
#include "sprites/ListViewSprite.h"
#include "sprites/ProgressBarSprite.h"
#include "sprites/ScrollBarSprite.h"
#include "sprites/TextEditSprite.h"
#include "sprites/WidgetStyles.h"

class EComboListSprite : public ESpriteInterface {
  UVO_DECLARE_CLASS(EComboListSprite)

 public:
  EComboListSprite();
  ~EComboListSprite() override;

  EWideString GetText() override;
  void SetText(const char16_t* text) override;
  void SetFontFace(const char16_t* face) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  void Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override;
  EErrorCode ReadCommand(EDescription* command) override;
  void OnKillFocus() override;

  // 0, or 1 when the style has no edit or the image, the edit or the drop button cannot be made
  // (nothing is kept then). A list area part that cannot be made ends the list area with 0.
  int32_t CreateFromStyle(const ComboListStyle& style);
  void ShowList(bool show);

  bool IsListShown() const { return listShown_ != 0; }
  int32_t GetListTop() const { return listTop_; }
  ETextEditSprite* GetEdit() const { return edit_; }
  EButtonSprite* GetDropButton() const { return dropButton_; }
  EStaticFrameSprite* GetListFrame() const { return listFrame_; }
  EListViewSprite* GetListView() const { return listView_; }
  EScrollBarSprite* GetListScroll() const { return listScroll_; }

 protected:
  // Every part goes; the pointers are cleared.
  void DeleteParts();
  bool DropsDown() const { return style_.type != ComboListStyle::kComboList; }

  ComboListStyle style_{};
  ETextEditSprite* edit_ = nullptr;
  EButtonSprite* dropButton_ = nullptr;
  EStaticFrameSprite* listFrame_ = nullptr;
  EListViewSprite* listView_ = nullptr;
  EScrollBarSprite* listScroll_ = nullptr;
  int32_t listTop_ = 0;
  uint8_t listShown_ = 0;
};
