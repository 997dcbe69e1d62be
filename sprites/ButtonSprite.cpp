/*
 * Runs a button as two states: logical_, which holds hover and check, and shown_, which picks the
 * image. Input, focus and enable handlers all end in ChangeState, which derives shown_, attaches
 * the matching image, unchecks the radio group and mirrors the state on another sprite. The images
 * come from CreateFromStyle, fed by a ButtonStyle such as ReadButtonStyle fills, and are composed
 * again when text or font changes. In states 0 to 3, bit 0 means focus or hover and bit 1 means
 * pushed or checked, which is why the code masks with 1 and 2.
 */
#include "sprites/ButtonSprite.h"

#include <algorithm>

#include "graphics/ImageConvert.h"
#include "media/OYRAnimation.h"
#include "platform/Clock.h"
#include "platform/Input.h"
#include "platform/Window.h"
#include "sprites/AnimationSprite.h"
#include "sprites/FormResourceManager.h"
#include "sprites/ProgressBarSprite.h"

UVO_IMPLEMENT_CLASS(EButtonSprite, EStaticTextSprite)

const char16_t* const kButtonStateNames[ButtonStyle::kStates] = {
    u"normal", u"focus", u"pushed", u"pushed_focus", u"disabled", u"push_disabled", u"active_pushed"};

namespace {

using B = ButtonStyle;

bool Equals(const EWideString& text, const char16_t* value) { return CompareWideText(text.GetBuffer(), value) == 0; }

// The reflection image a shown state falls back to.
constexpr int32_t kReflectionFallback[B::kStates] = {0, 0, 1, 2, 0, 2, 3};

EButtonSprite* AsButton(ESpriteInterface* widget) {
  return widget != nullptr ? static_cast<EButtonSprite*>(widget->DynamicCast(EButtonSprite::kClassName)) : nullptr;
}

}  // namespace

EButtonSprite::EButtonSprite() { flags_ |= kTabStop; }

EButtonSprite::~EButtonSprite() {
  // The shown image may be plainNormal_, so it is detached before ReleasePlain gives that record
  // up.
  EImageSprite::AttachImage(nullptr);
  ReleasePlain();
}

void EButtonSprite::ReleasePlain() {
  if (plainNormal_ != nullptr) ReleaseImageBuffer(plainNormal_);
  // mask_ may point at the image held by maskCopy_, which is not released here. The comparison
  // works only while maskCopy_ still holds that image, so CreateFromStyle calls this before
  // maskCopy_.DeleteImage.
  if (mask_ != nullptr && mask_ != maskCopy_.GetImage()) ReleaseImageBuffer(mask_);
  plainNormal_ = nullptr;
  mask_ = nullptr;
}

// A plain button has one image for all its states; an index outside 0 to 6 gives null.
ImageBuffer* EButtonSprite::GetStateImage(int32_t state) const {
  if (state < 0 || state >= B::kStates) return nullptr;
  return IsComposed() ? composed_[state].GetImage() : plainNormal_;
}

// ---- building ----

void EButtonSprite::ComposeState(int32_t i) {
  ImageBuffer* target = composed_[i].GetImage();
  if (target == nullptr) return;
  DrawContext2D* context = CreateDrawContext2D();
  if (context == nullptr) return;
  if (AttachTarget(context, target, nullptr, nullptr) == 0) {
    if (ImageBuffer* source = sources_[i].GetImage()) {
      DrawImageRequest request{};
      request.pImage = source;
      request.rgbColorHigh = 0xFFFFFF;
      if (context->table.DrawImage(context, &request) == 0) context->table.RunImage(context);
    }
  }
  TextStyle& style = stateStyles_[i];
  // The style only points into buttonText_, whose buffer can change with each assignment, so the
  // pointer is set again on every composition.
  style.text = buttonText_.GetBuffer();
  if (style.text != nullptr && style.text[0] != 0) {
    const ImageRect frame = {style.frameLeft, style.frameTop, style.frameRight, style.frameBottom};
    // The second attach limits drawing to the style's text frame; the source image above was drawn
    // with the whole target open.
    if (AttachTarget(context, target, &frame, nullptr) == 0) {
      ERealFontImage renderer;
      EFontObject font(style.font);
      LayoutText(&renderer, &font, style, nullptr);
      DrawTextGlyphs(context, &renderer, style);
    }
  }
  Destroy(context);
}

EErrorCode EButtonSprite::CreateFromStyle(const ButtonStyle& style) {
  EImageSprite::AttachImage(nullptr);
  ReleasePlain();
  maskCopy_.DeleteImage();
  for (int32_t i = 0; i < B::kStates; ++i) {
    composed_[i].DeleteImage();
    sources_[i].DeleteImage();
  }
  // The type has to be stored before IsComposed is asked, since it decides which of the two
  // building paths runs and what GetStateImage returns.
  type_ = style.type;
  buttonFlags_ = style.flags;
  if (!IsComposed()) {
    // The skin's own pixels, through records of their own that outlive the builder's views.
    if (style.images[B::kNormal] != nullptr)
      plainNormal_ = CreateImageBuffer32(style.images[B::kNormal], nullptr, IMAGE_SHARE_PIXELS);
    if (style.mask != nullptr) mask_ = CreateImageBuffer32(style.mask, nullptr, IMAGE_SHARE_PIXELS);
    ChangeState(logical_, true);
    return 0;
  }
  if (style.mask != nullptr) mask_ = maskCopy_.DuplicateImage(style.mask, 0);
  // The normal state's text serves all seven states; the other styles contribute their font and
  // layout only.
  buttonText_ = style.styles[B::kNormal].text != nullptr ? style.styles[B::kNormal].text : u"";
  const ImageBufferView* const* images = style.images;
  for (int32_t i = 0; i < B::kStates; ++i) {
    int32_t pick = i;
    // Fills slots the style left empty. With only normal and disabled images, push_disabled takes
    // the disabled one, while focus, pushed, pushed_focus and active_pushed take the normal one.
    if (images[i] == nullptr) {
      switch (i) {
        case B::kPushedFocus:
          pick = images[B::kPushed] != nullptr ? B::kPushed : B::kNormal;
          break;
        case B::kPushDisabled:
          pick = images[B::kDisabled] != nullptr ? B::kDisabled : images[B::kPushed] != nullptr ? B::kPushed : B::kNormal;
          break;
        case B::kActivePushed:
          pick = images[B::kPushedFocus] != nullptr && images[B::kPushed] != nullptr ? B::kPushed : B::kNormal;
          break;
        default:
          pick = B::kNormal;
      }
    }
    if (style.width > kMaxWidgetImageSide || style.height > kMaxWidgetImageSide ||
        composed_[i].CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, style.width, style.height, 32, 0) == nullptr) {
      return EErrorCode("画像バッファの生成に失敗しました。");
    }
    if (const ImageBufferView* source = images[pick]) {
      // The button keeps its own 32-bit copy of the source, so RedrawText can compose again
      // without the style's views.
      if (ImageBuffer* copy = sources_[i].CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, source->nWidth,
                                                      source->nHeight, 32, 0)) {
        ConvertImageFormat(copy, source, nullptr);
      }
    }
    // The text style comes from the same slot as the image, so a borrowed image also brings its
    // own text look.
    stateStyles_[i] = style.styles[pick];
    ComposeState(i);
  }
  takesKeys_ = true;
  ChangeState(logical_, true);
  return 0;
}

int32_t EButtonSprite::RedrawText(const char16_t* text) {
  if (!IsComposed()) return 1;
  buttonText_ = text != nullptr ? text : u"";
  for (int32_t i = 0; i < B::kStates; ++i) {
    if (ImageBuffer* image = composed_[i].GetImage()) {
      // Composing draws over what is there, so without clearing the old text would show beneath
      // the new.
      FillImageBuffer(image, 0);
      ComposeState(i);
    }
  }
  ChangeState(logical_, true);
  Refresh(nullptr);
  return 0;
}

EWideString EButtonSprite::GetText() { return buttonText_; }
void EButtonSprite::SetText(const char16_t* text) { RedrawText(text); }

void EButtonSprite::SetFontFace(const char16_t* face) {
  EString narrow(face);
  for (TextStyle& style : stateStyles_) SetStyleFaceName(&style.font, narrow.GetBuffer());
  // RedrawText assigns buttonText_ from the pointer it is given, so it gets the buffer of a
  // separate copy and not that of buttonText_ itself.
  EWideString text = buttonText_;
  RedrawText(text.GetBuffer());
}

// ---- states ----

void EButtonSprite::SetState(int32_t state) { ChangeState(state, true); }

// Works out the shown state from the requested one, the focus mark and whether input is enabled,
// in that order, so the disabled look overrides the others. Only then are the fields stored, the
// image attached and the group walked.
void EButtonSprite::ChangeState(int32_t s, bool walk) {
  const bool enabled = IsInputEnabled();
  int32_t logical = s;
  // Asking for the current logical state keeps the present look, even active_pushed. Callers that
  // want to leave that look set shown_ to logical_ first.
  int32_t shown = s == logical_ ? shown_ : s;
  // The check mark follows bit 1 in states 0 to 3 only. A press (6) leaves it alone, so the
  // release can still tell what the button was before.
  if (s >= 0 && s <= 3) checkedMark_ = (s & 2) != 0;
  // Being pressed is only a look: logical_ stays as it was, and the release starts from it.
  if (s == B::kActivePushed) {
    logical = logical_;
    shown = B::kActivePushed;
  } else if (focusMark_) {
    if (s == B::kNormal) shown = B::kFocus;
    if (s == B::kPushed) shown = B::kPushedFocus;
  }
  // A checked button keeps its check while disabled: logical 2 or 3 shows push_disabled, logical 0
  // or 1 shows disabled.
  if (!enabled) shown = ((logical & 2) != 0 || logical == B::kPushDisabled) ? B::kPushDisabled : B::kDisabled;
  // Sent only when the look changes, and before logical_ and shown_ are stored.
  if (notify_ && shown_ != shown) ESpriteInterface::Notify(this, shown, notifyParameter_);
  logical_ = logical;
  shown_ = shown;
  ImageBuffer* image = GetStateImage(shown_);
  if (image != image_) EImageSprite::AttachImage(image);
  if (walk && type_ == B::kRadio && (logical_ == 2 || logical_ == 3 || logical_ == 5)) {
    UncheckGroup(false);
    UncheckGroup(true);
  }
  ReflectState();
}

// Walks from this button in one direction until the group ends, a sibling is not a button, or the
// walk comes round to this one; the child count bounds the loop. Clearing bit 1 turns 3 into 1, so
// a hovered sibling keeps its hover. Passing false for walk stops the siblings from walking back
// and unchecking this button.
void EButtonSprite::UncheckGroup(bool forward) {
  ESpriteInterface* parent = GetParentInterface();
  if (parent == nullptr) return;
  ESpriteInterface* at = this;
  for (uint32_t guard = parent->GetSpriteCount(); guard > 0; --guard) {
    EButtonSprite* sibling = AsButton(parent->GetGroupSibling(at, forward));
    if (sibling == nullptr || sibling == this) return;
    sibling->ChangeState(sibling->logical_ & ~2, false);
    at = sibling;
  }
}

void EButtonSprite::ReflectState() {
  if (reflectionTarget_.GetLength() == 0) return;
  ESpriteInterface* parent = GetParentInterface();
  EFormResourceManager* manager = parent != nullptr ? parent->GetFormManager() : nullptr;
  if (manager == nullptr) return;
  ESpriteInterface* found = parent->FindSpriteByID(reflectionTarget_.GetBuffer(), true);
  auto* target = found != nullptr ? static_cast<EAnimationSprite*>(found->DynamicCast(EAnimationSprite::kClassName))
                                  : nullptr;
  if (target == nullptr) return;
  // Tries the shown state's reference first, as an animation and then as an image, and moves to
  // the fallback state if neither is found. For active_pushed the order is 6, 3, 2, 1, 0. State 0
  // falls back to itself, so the check for k == 0 below is what ends the loop.
  for (int32_t k = shown_;; k = kReflectionFallback[k]) {
    const char16_t* reference = reflectionImages_[k].GetBuffer() != nullptr ? reflectionImages_[k].GetBuffer() : u"";
    if (auto* animation = SafeCast<OYRAnimation>(manager->FindResource(reference))) {
      target->AttachAnimation(animation);
      return;
    }
    ImageBufferView view;
    if (ImageBufferView* image = manager->GetImage(reference, &view)) {
      target->CopyImage(image, nullptr);
      return;
    }
    if (k == 0) {
      target->Refresh(nullptr);
      target->AttachImage(nullptr);
      return;
    }
  }
}

bool EButtonSprite::IsChecked() const {
  return (type_ == B::kCheck || type_ == B::kRadio) && (logical_ == 2 || logical_ == 3 || logical_ == 5);
}

void EButtonSprite::SetCheck(bool checked) {
  if (type_ != B::kCheck && type_ != B::kRadio) return;
  // ChangeState leaves the mark alone for the disabled states 4 and 5, so it is set here.
  checkedMark_ = checked;
  if (checked) {
    // Above 3 the choice is between the two disabled states; below, only bit 1 changes and hover
    // survives, as in 1 to 3.
    SetState(logical_ > 3 ? B::kPushDisabled : (logical_ | 2));
  } else {
    SetState(logical_ > 3 ? B::kDisabled : (logical_ & ~2));
  }
}

// ---- input ----

void EButtonSprite::FocusThis() {
  if (ESpriteInterface* parent = GetParentInterface()) parent->SetFocusChild(this);
}

bool EButtonSprite::OnMouseMove(uint32_t, int32_t, int32_t) {
  // Bit 0 is set once the pointer is over the button, so further moves return here and the hover
  // sound plays once per entry. It also keeps a press intact, because logical_ holds its hover bit
  // while active_pushed is shown.
  if ((logical_ & 1) != 0) return true;
  if (IsInputEnabled()) PlaySoundEffect(focusSound_.GetLength() ? focusSound_.GetBuffer() : u"IDSE_BUTTON_FOCUS", 0);
  SetState(IsPushType() || logical_ != 2 ? B::kFocus : B::kPushedFocus);
  return true;
}

void EButtonSprite::OnMouseLeave(uint32_t, int32_t, int32_t) {
  // Must be cleared before SetState, or ChangeState would turn normal back into the focus look.
  focusMark_ = false;
  if (IsPushType()) {
    SetState(B::kNormal);
  } else {
    SetState(logical_ == 2 || logical_ == 3 || logical_ == 5 ? B::kPushed : B::kNormal);
  }
}

bool EButtonSprite::OnSetCursor(int32_t, int32_t) {
  if (!IsInputEnabled()) return false;
  return SetCursorName(cursorName_.GetLength() ? cursorName_.GetBuffer() : u"IDC_FOCUS") == 0;
}

bool EButtonSprite::OnLButtonDown(uint32_t, int32_t, int32_t) {
  if (!IsInputEnabled()) return true;
  PlaySoundEffect(pushedSound_.GetLength() ? pushedSound_.GetBuffer() : u"IDSE_BUTTON_PUSHED", 0);
  if (IsPushType()) {
    // OnTimer waits one more interval after this tick. With before_repeat 500 and interval 100,
    // the first repeat comes 600 ms after the press and the next at 700.
    repeatDue_ = platform::GetTickCount() + uint32_t(beforeRepeat_);
  } else {
    FocusThis();
  }
  SetState(B::kActivePushed);
  return true;
}

bool EButtonSprite::OnLButtonUp(uint32_t, int32_t, int32_t) {
  // A release counts only while the press is still shown. Leaving the button with the pointer ends
  // that look, so letting go elsewhere triggers nothing.
  if (!IsInputEnabled() || shown_ != B::kActivePushed) return true;
  if (IsPushType()) {
    FocusThis();
    // Without this, SetState with an unchanged logical state would keep showing active_pushed.
    shown_ = logical_;
    SetState(logical_);
  } else if (type_ == B::kCheck) {
    // Toggles by the mark from before the press: a checked box goes to 1, an unchecked one to 3,
    // and ChangeState updates the mark.
    SetState(checkedMark_ ? B::kFocus : B::kPushedFocus);
  } else {
    SetState(B::kPushedFocus);
  }
  // Sent after the state change, so IsChecked already gives the new value.
  ESpriteInterface::Notify(this, 0, 0);
  return true;
}

// Gives the keyboard the same press and release as the mouse: space down shows the press, space up
// completes it. Keys count only after CreateFromStyle has built a composed button and while input
// is enabled; other messages go to the base class.
bool EButtonSprite::OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
  const bool keys = takesKeys_ && IsInputEnabled();
  if (keys && message == platform::WM_KEYDOWN) {
    if (wParam == platform::VK_SPACE) {
      if (IsPushType()) repeatDue_ = platform::GetTickCount() + uint32_t(beforeRepeat_);
      SetState(B::kActivePushed);
      // A radio button reports on key down; its key-up branch below only checks it.
      if (type_ == B::kRadio) ESpriteInterface::Notify(this, 0, 0);
      return true;
    }
    const bool back = wParam == platform::VK_LEFT || wParam == platform::VK_UP;
    const bool ahead = wParam == platform::VK_RIGHT || wParam == platform::VK_DOWN;
    if (type_ == B::kRadio && (back || ahead)) {
      if (ESpriteInterface* parent = GetParentInterface()) {
        ESpriteInterface* at = this;
        // Moves the focus to the next visible, enabled member of the group, at most one step per
        // child. It does not check that button, since OnSetFocus keeps the logical state.
        for (uint32_t guard = parent->GetSpriteCount(); guard > 0; --guard) {
          at = parent->GetGroupSibling(at, ahead);
          if (at == nullptr || at == this) break;
          if (at->IsVisible() && at->IsInputEnabled()) {
            parent->SetFocusChild(at);
            break;
          }
        }
      }
      return true;
    }
  }
  if (keys && message == platform::WM_KEYUP && wParam == platform::VK_SPACE) {
    if (IsPushType()) {
      // If the focus was lost during the press, OnKillFocus has already put the look back to
      // normal, and the key-up triggers nothing.
      if (shown_ != B::kNormal) {
        shown_ = logical_;
        SetState(logical_);
        ESpriteInterface::Notify(this, 0, 0);
      }
    } else if (type_ == B::kCheck) {
      // The keyboard leaves the hover bit out and ends on 0 or 2; with the focus mark set,
      // ChangeState shows these as focus and pushed_focus.
      SetState(checkedMark_ ? B::kNormal : B::kPushed);
      ESpriteInterface::Notify(this, 0, 0);
    } else {
      SetState(B::kPushed);
    }
    FocusThis();
    return true;
  }
  return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
}

bool EButtonSprite::OnTimer(uintptr_t id) {
  // The signed difference is negative before the due tick and stays right when the tick count
  // wraps.
  if (IsPushType() && beforeRepeat_ >= 0 && repeatInterval_ > 0 && shown_ == B::kActivePushed &&
      int32_t(platform::GetTickCount() - repeatDue_) >= repeatInterval_) {
    ESpriteInterface::Notify(this, 0, 0);
    // Stepping from the due tick instead of the current one keeps the rhythm even when timer calls
    // come late.
    repeatDue_ += uint32_t(repeatInterval_);
  }
  return ESpriteInterface::OnTimer(id);
}

void EButtonSprite::OnSetFocus() {
  focusMark_ = true;
  SetState(logical_);
}

void EButtonSprite::OnKillFocus() {
  focusMark_ = false;
  // Hover and focus share bit 0, so losing the focus drops it while a check stays: 3 becomes 2.
  if (logical_ == 1) logical_ = 0;
  if (logical_ == 3) logical_ = 2;
  shown_ = logical_;
  SetState(logical_);
}

void EButtonSprite::EnableInput(bool enable) {
  // The base class goes first because ChangeState asks IsInputEnabled.
  ESpriteInterface::EnableInput(enable);
  // Drops the disabled look, which SetState with the same logical state would otherwise keep: a
  // checked button shown as 5 goes back to 2. A press in progress survives a repeated enable.
  if (!(enable && shown_ == B::kActivePushed)) shown_ = logical_;
  SetState(logical_);
}

// ---- skin ----

EErrorCode EButtonSprite::ReadCommand(EDescription* command) {
  if (command == nullptr) return 0;
  if (EDescription* reflection = command->FindChild(0, u"status_reflection")) {
    reflection->GetAttrString(reflectionTarget_, u"target", nullptr);
    for (int32_t i = 0; i < B::kStates; ++i) {
      reflectionImages_[i] = u"";
      if (EDescription* state = reflection->FindChild(0, kButtonStateNames[i]))
        state->GetAttrString(reflectionImages_[i], u"image", nullptr);
    }
    // Shows the current state on the new target at once instead of at the next change.
    SetState(logical_);
  }
  if (EDescription* notification = command->FindChild(0, u"status_notification")) {
    notify_ = true;
    notifyParameter_ = notification->GetAttrInteger(u"parameter", 1);
  }
  if (EDescription* repeat = command->FindChild(0, u"push_repeat")) {
    repeatInterval_ = repeat->GetAttrInteger(u"interval", 0);
    beforeRepeat_ = repeat->GetAttrInteger(u"before_repeat", 0);
    // Repeats are driven by OnTimer, so the button asks for periodic ticks only when both values
    // allow repeating.
    if (beforeRepeat_ >= 0 && repeatInterval_ > 0) flags_ |= kPeriodicTick;
  }
  return 0;
}

int32_t EFormResourceManager::ReadButtonStyle(ButtonStyle* style, EDescription* element, EDescription* object,
                                              SkinImageViews& views) {
  *style = ButtonStyle{};
  if (EDescription* arrange = element->FindChild(0, u"arrange")) {
    EWideString type;
    arrange->GetAttrString(type, u"type", u"button");
    // An arrange element without a type gives a push button; a type other than button or check
    // gives a radio button.
    style->type = Equals(type, u"button") ? B::kPush : Equals(type, u"check") ? B::kCheck : B::kRadio;
  }
  // The elements a missing state element is replaced by, in order.
  static const int32_t kChains[B::kStates][4] = {{0, -1}, {1, 0, -1}, {2, 0, -1}, {3, 2, 0, -1},
                                                 {4, 0, -1}, {5, 4, 2, 0}, {6, 3, 2, 0}};
  for (int32_t i = 0; i < B::kStates; ++i) {
    EDescription* state = nullptr;
    // The first element that exists wins, even if it has no image; that slot then stays empty for
    // CreateFromStyle to fill. With only normal and pushed elements, states 3, 5 and 6 use pushed,
    // and 1 and 4 use normal. The last two rows have no -1, so the limit of 4 ends them.
    for (int32_t k = 0; k < 4 && kChains[i][k] >= 0 && state == nullptr; ++k)
      state = element->FindChild(0, kButtonStateNames[kChains[i][k]]);
    const ImageBufferView* image = state != nullptr ? GetImageAttribute(state, u"image", views) : nullptr;
    if (image == nullptr) continue;
    style->images[i] = image;
    ::ReadTextStyle(&style->styles[i], state);
  }
  if (EDescription* mask = element->FindChild(0, u"mask")) {
    style->mask = GetImageAttribute(mask, u"image", views);
    EWideString rect;
    if (Equals(mask->GetAttrString(rect, u"rect", u"false"), u"true")) style->flags |= B::kMaskRect;
  }
  // The button is as large as the widest and the tallest of its images and mask, which need not be
  // the same one.
  for (const ImageBufferView* image : style->images) {
    if (image == nullptr) continue;
    style->width = std::max(style->width, image->nWidth);
    style->height = std::max(style->height, image->nHeight);
  }
  if (style->mask != nullptr) {
    style->width = std::max(style->width, style->mask->nWidth);
    style->height = std::max(style->height, style->mask->nHeight);
  }
  // Check and radio buttons take their size from the object instead, 16 by 16 by default, because
  // their text may need more room than the images.
  if (object != nullptr && (style->type == B::kCheck || style->type == B::kRadio)) {
    style->width = object->GetAttrInteger(u"width", 16);
    style->height = object->GetAttrInteger(u"height", 16);
  }
  return 0;
}

// Tests the pixel under the point in the mask, or in the normal image when there is no mask, so
// the clickable shape does not change with the state shown. A point that fails there can still hit
// through the rectangle rule at the end, which uses the image currently attached.
bool EButtonSprite::HitTest(int32_t x, int32_t y) {
  int32_t u = 0, v = 0;
  const bool mapped = MapPointToImage(x, y, &u, &v);
  auto inside = [&](const ImageBufferView* image) {
    return mapped && image != nullptr && u >= 0 && v >= 0 && u < image->nWidth && v < image->nHeight;
  };
  ImageBuffer* test = mask_ != nullptr ? mask_ : GetStateImage(B::kNormal);
  if (inside(test)) {
    const uint32_t pixel = GetImagePixel(test, u, v);
    const ImageFormatType format = test->nFormatType;
    if (format & IMAGE_FORMAT_ALPHA) {
      // An alpha of 0x80 or more counts as solid; 0x7F is a miss.
      if ((pixel >> 24) >= 0x80) return true;
    } else if (format & IMAGE_FORMAT_COLOR_KEY) {
      // Grey pixels count as a shape only in a mask; a grey normal image falls to the last branch
      // and is hit anywhere inside it.
      if (pixel != test->nColorKey) return true;
    } else if (test == mask_ && format == IMAGE_FORMAT_GREY) {
      if (pixel != 0) return true;
    } else {
      return true;
    }
  }
  // Check and radio buttons, and masks marked "rect", take the whole image rectangle.
  return (type_ == B::kCheck || type_ == B::kRadio || (buttonFlags_ & B::kMaskRect) != 0) && inside(image_);
}
