/*
 * Reads the skin styles of the text edit, list view and combo list from their description elements
 * into plain records. Each reader clears its record, fills in defaults, then overrides them from
 * the children it finds, returning 0 on success and 1 when a required child is missing. The combo
 * list reader sits on top: it resolves each of its parts to an element and hands that to the
 * matching reader, so a failure in a part fails the whole combo list. Image fields point into view
 * storage supplied by the caller, which must outlive the use of the style.
 */
#include "sprites/WidgetStyles.h"

#include <algorithm>
#include <cstring>

#include "base/String.h"

namespace {

bool AttrIs(EDescription* element, const char16_t* name, const char16_t* value) {
  EWideString text;
  element->GetAttrString(text, name, nullptr);
  return CompareWideText(text.GetBuffer(), value) == 0;
}

// Indexed by the state constants of ListViewStyle, so the order must follow kNormal, kFocus,
// kPushed, kPushedFocus.
const char16_t* const kListStateNames[ListViewStyle::kStates] = {u"normal", u"focus", u"pushed", u"pushed_focus"};

}  // namespace

int32_t EFormResourceManager::ReadEditTextStyle(EditTextStyle* style, EDescription* element, SkinImageViews& views) {
  std::memset(style, 0, sizeof *style);
  style->caretInterval = 500;
  style->caretColor = 500;
  if (EDescription* arrange = element->FindChild(0, u"arrange")) style->multiline = AttrIs(arrange, u"type", u"multiline");
  EDescription* frame = element->FindChild(0, u"frame");
  // The one required child. On this return the images, size and font are still zero.
  if (frame == nullptr) {
    ReportWarning("edit_text スタイル : frame タグが見つかりません。");
    return 1;
  }
  style->leftImage = GetImageAttribute(frame, u"left_image", views);
  style->rightImage = GetImageAttribute(frame, u"right_image", views);
  style->textWayImage = GetImageAttribute(frame, u"text_way_image", views);
  // The three images lie side by side: widths 8, 8 and 100 give 116, and the height is that of the
  // tallest. If one is missing, the size falls back to 1 by 1 rather than a partial sum.
  if (style->leftImage != nullptr && style->rightImage != nullptr && style->textWayImage != nullptr) {
    style->width = style->leftImage->nWidth + style->rightImage->nWidth + style->textWayImage->nWidth;
    style->height = std::max({style->leftImage->nHeight, style->rightImage->nHeight, style->textWayImage->nHeight});
  } else {
    style->width = style->height = 1;
  }
  // Set before the "edit" child is looked up, so that without one the text area spans the full
  // height: rows 0 to 23 for a height of 24.
  style->editBottom = style->height - 1;
  if (EDescription* edit = element->FindChild(0, u"edit")) {
    style->editTop = edit->GetAttrInteger(u"top", 0);
    style->editBottom = edit->GetAttrInteger(u"bottom", style->height - 1);
    style->textColor = uint32_t(edit->GetAttrInteger(u"color", 0));
    style->selectionColor = uint32_t(edit->GetAttrInteger(u"sel_color", 0));
  }
  if (EDescription* caret = element->FindChild(0, u"caret")) {
    style->caretWidth = caret->GetAttrInteger(u"width", 0);
    style->caretHeight = caret->GetAttrInteger(u"height", 0);
    style->caretInterval = caret->GetAttrInteger(u"interval", 500);
    style->caretColor = uint32_t(caret->GetAttrInteger(u"color", 500));
  }
  if (EDescription* font = element->FindChild(0, u"font")) {
    style->font.lfHeight = font->GetAttrInteger(u"size", 16);
    EWideString face;
    font->GetAttrString(face, u"face", nullptr);
    // The face is taken whole, without choosing from a list.
    EString narrow = font->FindAttribute(u"face") >= 0 ? EString(face.GetBuffer()) : EString(kDefaultFaceName);
    // SetStyleFaceName is called without ChooseFontFace, so a ';' in the attribute stays part of
    // the name.
    SetStyleFaceName(&style->font, narrow.GetBuffer());
    if (AttrIs(font, u"bold", u"true")) style->font.lfWeight = platform::FW_BOLD;
    if (AttrIs(font, u"italic", u"true")) style->font.lfItalic = 1;
    style->font.lfCharSet = platform::DEFAULT_CHARSET;
  }
  return 0;
}

int32_t EFormResourceManager::ReadListViewStyle(ListViewStyle* style, EDescription* element, EDescription* object) {
  std::memset(style, 0, sizeof *style);
  if (EDescription* arrange = element->FindChild(0, u"arrange")) {
    style->multipleSelection = AttrIs(arrange, u"type", u"sel_multiple");
    style->lineHeight = arrange->GetAttrInteger(u"line_height", 16);
  }
  // The size comes from the object that uses the style, not from the style element; without an
  // object both sides are 16.
  style->width = object != nullptr ? object->GetAttrInteger(u"width", 16) : 16;
  style->height = object != nullptr ? object->GetAttrInteger(u"height", 16) : 16;
  EDescription* normal = element->FindChild(0, kListStateNames[ListViewStyle::kNormal]);
  for (int32_t i = 0; i < ListViewStyle::kStates; ++i) {
    EDescription* state = element->FindChild(0, kListStateNames[i]);
    if (state == nullptr) state = normal;
    // State 0 is "normal" itself, so a style without that child fails on the first round, before
    // any state is read. Once it exists, the other states cannot fail here.
    if (state == nullptr) return 1;
    ::ReadTextStyle(&style->states[i].text, state);
    // Read from the same element as the text, so a state that falls back to "normal" takes its
    // background colour too.
    style->states[i].backColor = uint32_t(state->GetAttrInteger(u"back_color", 0));
  }
  return 0;
}

int32_t EFormResourceManager::ReadComboListStyle(ComboListStyle* style, EDescription* element, EDescription* object,
                                                 ComboListViews& views) {
  std::memset(static_cast<void*>(style), 0, sizeof *style);
  using C = ComboListStyle;
  // This default holds only when there is no "arrange" child. An "arrange" whose type is neither
  // known word gives kOther.
  style->type = C::kComboList;
  if (EDescription* arrange = element->FindChild(0, u"arrange")) {
    style->type = AttrIs(arrange, u"type", u"combolist") ? C::kComboList
                  : AttrIs(arrange, u"type", u"dropdown") ? C::kDropDown
                                                          : C::kOther;
  }
  style->width = object != nullptr ? object->GetAttrInteger(u"width", 16) : 16;
  style->height = object != nullptr ? object->GetAttrInteger(u"height", 16) : 16;
  // The position in this table, not the flag, selects the view storage: the list view has flag 8
  // but uses views.parts[2]. Reordering the rows therefore moves each part's storage.
  static const struct {
    const char16_t* tag;
    uint32_t flag;
  } kParts[C::kParts] = {{u"edit_text", C::kEditText},
                         {u"drop_button", C::kDropButton},
                         {u"list_view", C::kListView},
                         {u"list_frame", C::kListFrame},
                         {u"list_scroll", C::kListScroll}};
  for (int32_t i = 0; i < C::kParts; ++i) {
    EDescription* part = element->FindChild(0, kParts[i].tag);
    // A missing part is no error: its flag stays clear and its sub-style stays zeroed, so users of
    // the style must test parts first.
    if (part == nullptr) continue;
    style->parts |= kParts[i].flag;
    EWideString id;
    part->GetAttrString(id, u"style", nullptr);
    EDescription* declared = FindStyle(id.GetBuffer() != nullptr ? id.GetBuffer() : u"");
    // A declared style replaces the part element completely; the part's own children are read only
    // when the lookup finds nothing.
    EDescription* source = declared != nullptr ? declared : part;
    SkinImageViews& storage = views.parts[i];
    int32_t result = 0;
    switch (kParts[i].flag) {
      case C::kEditText: result = ReadEditTextStyle(&style->edit, source, storage); break;
      case C::kDropButton: result = ReadButtonStyle(&style->dropButton, source, nullptr, storage); break;
      // The list view receives the combo list's object and so takes its width and height, while
      // the button and scroll bar readers get none.
      case C::kListView: result = ReadListViewStyle(&style->listView, source, object); break;
      case C::kListFrame: result = ReadStaticFrameStyle(&style->listFrame, source, storage); break;
      default: result = ReadScrollBarStyle(&style->listScroll, source, nullptr, storage); break;
    }
    // The first failure ends the reading, leaving later parts unread although the failed part's
    // flag is already set.
    if (result != 0) return 1;
  }
  return 0;
}
