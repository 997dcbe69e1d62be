// The button of the skins: push button, check box and radio button. It shows one of seven prepared
// state images, each composed once from a skin image and the button's text in that state's text
// style, plays sound effects on hover and press, repeats its "pushed" notification while held, can
// report changes of its visible state, and can mirror its state on an animation sprite.
//
// Style:   <arrange type="button|check|radio"/>     (no arrange: a plain button showing its normal image)
//          <normal image=".."> text style children </normal>   ... one per state ...
//          <mask image=".." rect="true"/>
// Command: <status_reflection target=".."> <normal image=".."/> ... </status_reflection>
//          <status_notification parameter=".."/>   <push_repeat interval=".." before_repeat=".."/>
#pragma once
#include <cstdint>

#include "sprites/StaticTextSprite.h"

struct ButtonStyle {
  // Types.
  static constexpr int32_t kPlain = 0, kPush = 2, kCheck = 3, kRadio = 4, kNone = 5;
  // States.
  static constexpr int32_t kNormal = 0, kFocus = 1, kPushed = 2, kPushedFocus = 3, kDisabled = 4,
                           kPushDisabled = 5, kActivePushed = 6, kStates = 7;
  // Flags.
  static constexpr uint32_t kMaskRect = 1;

  int32_t type;
  uint32_t flags;
  const ImageBufferView* images[kStates];
  const ImageBufferView* mask;
  int32_t width, height;
  TextStyle styles[kStates];
};

// The state names of skins, by index.
extern const char16_t* const kButtonStateNames[ButtonStyle::kStates];

class EButtonSprite : public EStaticTextSprite {
  UVO_DECLARE_CLASS(EButtonSprite)

 public:
  EButtonSprite();
  ~EButtonSprite() override;

  void EnableInput(bool enable) override;
  EWideString GetText() override;
  void SetText(const char16_t* text) override;
  void SetFontFace(const char16_t* face) override;
  bool HitTest(int32_t x, int32_t y) override;
  bool OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override;
  bool OnSetCursor(int32_t x, int32_t y) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  bool OnTimer(uintptr_t id) override;
  bool OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  EErrorCode ReadCommand(EDescription* command) override;
  void OnSetFocus() override;
  void OnKillFocus() override;

  // 0 or a message. Plain buttons show the style's normal piece and mask themselves (their pixels stay
  // the skin's); the others compose copies.
  EErrorCode CreateFromStyle(const ButtonStyle& style);
  void SetState(int32_t state);
  bool IsChecked() const;
  void SetCheck(bool checked);
  void SetFocusSound(const char16_t* id) { focusSound_ = id; }
  void SetPushedSound(const char16_t* id) { pushedSound_ = id; }
  void SetCursor(const char16_t* name) { cursorName_ = name; }
  void SetRepeat(int32_t beforeRepeat, int32_t interval) {
    beforeRepeat_ = beforeRepeat;
    repeatInterval_ = interval;
  }
  // Composes every state image again with the text; 1 for a plain button.
  int32_t RedrawText(const char16_t* text);

  int32_t GetType() const { return type_; }
  int32_t GetLogicalState() const { return logical_; }
  int32_t GetShownState() const { return shown_; }
  ImageBuffer* GetStateImage(int32_t state) const;
  const TextStyle& GetStateStyle(int32_t state) const { return stateStyles_[state]; }
  int32_t GetBeforeRepeat() const { return beforeRepeat_; }
  int32_t GetRepeatInterval() const { return repeatInterval_; }

 protected:
  // The state machine; walk: the radio group is unchecked (not for the buttons the walk itself sets,
  // which would uncheck this one again).
  void ChangeState(int32_t state, bool walk);
  void UncheckGroup(bool forward);
  void ReflectState();
  bool IsPushType() const { return type_ == ButtonStyle::kPlain || type_ == ButtonStyle::kPush; }
  bool IsComposed() const { return type_ >= ButtonStyle::kPush && type_ <= ButtonStyle::kRadio; }
  // The state's source copy and text drawn into its composed image.
  void ComposeState(int32_t state);
  void FocusThis();
  void ReleasePlain();

  ImageBuffer* mask_ = nullptr;  // the mask copy, or a plain button's record over the skin's mask
  ImageBuffer* plainNormal_ = nullptr;  // a plain button's record over the skin's normal piece
  int32_t type_ = ButtonStyle::kPlain;
  uint32_t buttonFlags_ = 0;
  int32_t logical_ = 0;
  int32_t shown_ = 0;
  bool focusMark_ = false;
  bool checkedMark_ = false;
  OYRImage composed_[ButtonStyle::kStates];
  OYRImage sources_[ButtonStyle::kStates];
  OYRImage maskCopy_;
  TextStyle stateStyles_[ButtonStyle::kStates] = {};
  EWideString buttonText_;
  EWideString cursorName_;
  EWideString focusSound_;
  EWideString pushedSound_;
  bool notify_ = false;
  int32_t notifyParameter_ = 0;
  EWideString reflectionTarget_;
  EWideString reflectionImages_[ButtonStyle::kStates];
  uint32_t repeatDue_ = 0;
  int32_t beforeRepeat_ = -1;
  int32_t repeatInterval_ = 0;
};
