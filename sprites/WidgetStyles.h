// Skin styles of the text edit, the list view and the combo list.
//
// Text edit style:  <arrange type="single|multiline"/>
//                   <frame left_image right_image text_way_image/>   (image references; the frame is required)
//                   <edit top bottom color sel_color/>  <caret width height interval color/>
//                   <font size face bold italic/>
// List view style:  <arrange type="sel_multiple" line_height/>  <normal/> <focus/> <pushed/> <pushed_focus/>
//                   (each state a text style with back_color; a missing state takes "normal")
// Combo list style: <arrange type="combolist|dropdown"/> and the parts <edit_text/> <drop_button/>
//                   <list_view/> <list_frame/> <list_scroll/>, each naming a declared style by its
//                   "style" attribute or holding the style itself.
#pragma once
#include <cstdint>

#include "graphics/ImageBuffer.h"
#include "platform/Font.h"
#include "sprites/ButtonSprite.h"
#include "sprites/FormResourceManager.h"
#include "sprites/ProgressBarSprite.h"
#include "sprites/ScrollBarSprite.h"
#include "sprites/TextStyle.h"

struct EditTextStyle {
  int32_t multiline;  // 0 single line, 1 multi-line
  int32_t width, height;
  const ImageBufferView* leftImage;
  const ImageBufferView* rightImage;
  const ImageBufferView* textWayImage;
  int32_t editTop, editBottom;  // the text area's rows inside the frame, bottom inclusive
  int32_t caretWidth, caretHeight;
  int32_t caretInterval;  // ms
  platform::LOGFONTA font;
  uint32_t textColor, selectionColor;
  uint32_t caretColor;
};

struct ListViewStyle {
  static constexpr int32_t kNormal = 0, kFocus = 1, kPushed = 2, kPushedFocus = 3, kStates = 4;
  struct State {
    TextStyle text;
    uint32_t backColor;
  };
  int32_t multipleSelection;
  int32_t width, height;
  int32_t lineHeight;
  State states[kStates];
};

struct ComboListStyle {
  // Types.
  static constexpr int32_t kComboList = 0, kDropDown = 1, kOther = 2;
  // Part flags.
  static constexpr uint32_t kEditText = 1, kDropButton = 2, kListFrame = 4, kListView = 8, kListScroll = 16;
  // The parts in the order they are read, each with its own view storage.
  static constexpr int32_t kParts = 5;

  int32_t type;
  uint32_t parts;
  int32_t width, height;
  EditTextStyle edit;
  ButtonStyle dropButton;
  StaticFrameStyle listFrame;
  ListViewStyle listView;
  ScrollBarStyle listScroll;
};

// The view storage a combo list style points into while a combo list is built.
struct ComboListViews {
  SkinImageViews parts[ComboListStyle::kParts];
};
