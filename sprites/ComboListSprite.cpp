/*
 * Builds a combo box out of child widgets and wires them together. CreateFromStyle makes the edit
 * first, then the button and the list parts, and sizes the later ones from what is already placed.
 * The children report through Notify, which turns a picked line into edit text and a button press
 * into a ShowList call. Parts may be absent, so the methods that run afterwards test a part's
 * pointer before they use it.
 */
#include "sprites/ComboListSprite.h"

#include <algorithm>

UVO_IMPLEMENT_CLASS(EComboListSprite, ESpriteInterface)

EComboListSprite::EComboListSprite() { flags_ |= kTabStop; }

// The parts are children: the widget base deletes them.
EComboListSprite::~EComboListSprite() = default;

void EComboListSprite::DeleteParts() {
  DeleteAllSprites();
  edit_ = nullptr;
  dropButton_ = nullptr;
  listFrame_ = nullptr;
  listView_ = nullptr;
  listScroll_ = nullptr;
  listShown_ = 0;
  listTop_ = 0;
}

// Can be called again: the old parts go before the style is even checked, so a refused style
// leaves a combo without parts.
int32_t EComboListSprite::CreateFromStyle(const ComboListStyle& style) {
  using C = ComboListStyle;
  DeleteParts();
  if (!(style.parts & C::kEditText)) return 1;
  // The whole record is copied, but later calls here read just its type, through DropsDown.
  style_ = style;
  const int32_t width = style.width, height = style.height;
  if (width > kMaxWidgetImageSide || height > kMaxWidgetImageSide ||
      CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, width, height, 32, 0) == nullptr) {
    return 1;
  }
  const bool hasButton = (style.parts & C::kDropButton) && style.dropButton.images[ButtonStyle::kNormal] != nullptr;
  const int32_t buttonWidth = hasButton ? style.dropButton.width : 0;
  const int32_t buttonHeight = hasButton ? style.dropButton.height : 0;
  EditTextStyle editStyle = style.edit;
  // The edit gets what the button leaves: a width of 200 with a button of 18 gives 182. A button
  // wider than the combo gives 0, not a negative width.
  editStyle.width = int32_t(std::clamp<int64_t>(int64_t(width) - buttonWidth, 0, kMaxWidgetImageSide));
  editStyle.height = style.edit.textWayImage != nullptr ? style.edit.textWayImage->nHeight : 0;
  // The list begins below the taller of the edit and the button, so it covers neither.
  const int32_t top = std::max(editStyle.height, buttonHeight);

  edit_ = new ETextEditSprite;
  // Adding the part before it is created makes it a child already, so DeleteParts can clean up
  // after a failed creation.
  AddSprite(0, edit_);
  if (edit_->CreateFromStyle(editStyle) != 0) {
    DeleteParts();
    return 1;
  }
  edit_->Show(true);
  if (style.parts & C::kDropButton) {
    dropButton_ = new EButtonSprite;
    AddSprite(0, dropButton_);
    if (dropButton_->CreateFromStyle(style.dropButton)) {
      DeleteParts();
      return 1;
    }
    dropButton_->MovePosition(editStyle.width, 0);
    dropButton_->Show(true);
  }
  // Stored even when no list area follows, so GetListTop has an answer in that case too.
  listTop_ = top;
  if (top < height && (style.parts & C::kListView)) {
    const int32_t listHeight = height - top;
    const ButtonStyle& up = style.listScroll.up;
    const bool hasScroll = (style.parts & C::kListScroll) && up.type != ButtonStyle::kNone &&
                           up.images[ButtonStyle::kNormal] != nullptr;
    const int32_t scrollWidth = hasScroll ? up.images[ButtonStyle::kNormal]->nWidth : 0;
    const int32_t listWidth = std::max(width - scrollWidth, 0);
    // A part that cannot be made ends the list area; it is not kept half-made.
    auto fail = [this](ESprite* part, auto** pointer) {
      DeleteSprite(part);
      *pointer = nullptr;
    };
    ListViewStyle listStyle = style.listView;
    listStyle.width = listWidth;
    listStyle.height = listHeight;
    listView_ = new EListViewSprite;
    AddSprite(0, listView_);
    // Without the list view, neither the frame nor the scroll bar is tried.
    if (listView_->CreateFromStyle(listStyle) != 0) {
      fail(listView_, &listView_);
    } else {
      listView_->MovePosition(0, top);
      bool complete = true;
      if (style.parts & C::kListFrame) {
        listFrame_ = new EStaticFrameSprite;
        AddSprite(1, listFrame_);
        if (listFrame_->CreateFrame(style.listFrame, listWidth, listHeight) != 0) {
          fail(listFrame_, &listFrame_);
          complete = false;
        } else {
          listFrame_->MovePosition(0, top);
        }
      }
      if (complete && (style.parts & C::kListScroll)) {
        ScrollBarStyle scrollStyle = style.listScroll;
        scrollStyle.width = scrollWidth;
        scrollStyle.height = listHeight;
        if (scrollStyle.orientation == 0) {
          const int32_t upLength = up.type == ButtonStyle::kNone ? 0 : up.height;
          const int32_t downLength = scrollStyle.down.type == ButtonStyle::kNone ? 0 : scrollStyle.down.height;
          // With a list height of 100 and end buttons of 16 each, the lower button starts at 84
          // and the track is 68 long. Buttons taller than the list give a track of 0.
          scrollStyle.downY = listHeight - downLength;
          scrollStyle.trackLength = std::max(listHeight - upLength - downLength, 0);
        }
        listScroll_ = new EScrollBarSprite;
        AddSprite(0, listScroll_);
        if (listScroll_->CreateFromStyle(scrollStyle)) {
          fail(listScroll_, &listScroll_);
        } else {
          listScroll_->MovePosition(listWidth, top);
        }
      }
    }
  }
  listShown_ = 0;
  // The list parts were left unshown above; a combo that drops down waits for a later ShowList.
  if (style.type == C::kComboList) {
    ShowList(true);
  } else if (style.type == C::kOther) {
    // Input off is what makes OnLButtonDown open the list on a click.
    edit_->EnableInput(false);
  }
  return 0;
}

void EComboListSprite::ShowList(bool show) {
  if (listFrame_ != nullptr) listFrame_->Show(show);
  if (listView_ != nullptr) listView_->Show(show);
  if (listScroll_ != nullptr) listScroll_->Show(show);
  listShown_ = show ? 1 : 0;
}

EWideString EComboListSprite::GetText() { return edit_ != nullptr ? edit_->GetText() : EWideString(); }

void EComboListSprite::SetText(const char16_t* text) {
  if (edit_ != nullptr) edit_->SetText(text);
}

void EComboListSprite::SetFontFace(const char16_t* face) {
  if (edit_ != nullptr) edit_->SetFontFace(face);
  if (listView_ != nullptr) listView_->SetFontFace(face);
}

EErrorCode EComboListSprite::ReadCommand(EDescription*) { return 0; }

bool EComboListSprite::OnLButtonDown(uint32_t keys, int32_t x, int32_t y) {
  int32_t u, v;
  // The point must be mapped to image coordinates before FindChildAt can look for the child under
  // it. A click elsewhere goes straight to the base.
  if (edit_ != nullptr && MapPointToImage(x, y, &u, &v) && FindChildAt(u, v, nullptr, false) == edit_) {
    if (!edit_->IsInputEnabled()) {
      ShowList(true);
      return true;
    }
    // An edit that takes input closes a dropped list when clicked, and the click still goes on to
    // the base.
    if (DropsDown()) ShowList(false);
  }
  return ESpriteInterface::OnLButtonDown(keys, x, y);
}

void EComboListSprite::Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) {
  if (sender == nullptr || sender == this) {
    ESpriteInterface::Notify(sender, code, parameter);
  } else if (sender == edit_) {
    // The edit's code becomes 0 and the sender becomes the combo, so the parent deals with the
    // combo and not with its edit.
    if (code == ETextEditSprite::kTextChanged) ESpriteInterface::Notify(this, 0, parameter);
  } else if (sender == dropButton_) {
    ShowList(listShown_ == 0);
  } else if (sender == listView_ && code == 2) {
    // The notification's parameter serves as the line, and column 0 is the cell that is copied.
    if (edit_ != nullptr) edit_->SetText(listView_->GetCellText(parameter, 0));
    if (DropsDown()) ShowList(false);
  }
}

void EComboListSprite::OnKillFocus() {
  ESpriteInterface::OnKillFocus();
  // The list closes before the parent hears of the lost focus, so a parent that asks IsListShown
  // finds a dropped list already closed.
  if (DropsDown()) ShowList(false);
  ESpriteInterface::Notify(this, 1, 0);
}
