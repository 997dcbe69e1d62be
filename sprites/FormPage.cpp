// Form pages: a page of a skin built into a target widget, a background and one widget per object
// element, each configured from a declared style, the object's attributes and its "command" element.
#include <algorithm>
#include <memory>

#include "graphics/ImageBuffer.h"
#include "media/OYRAnimation.h"
#include "sprites/AnimationSprite.h"
#include "sprites/ButtonSprite.h"
#include "sprites/ComboListSprite.h"
#include "sprites/FormResourceManager.h"
#include "sprites/ListViewSprite.h"
#include "sprites/ProgressBarSprite.h"
#include "sprites/ScrollBarSprite.h"
#include "sprites/StaticTextSprite.h"
#include "sprites/TextEditSprite.h"
#include "sprites/WidgetStyles.h"

namespace {

// An EWideString can have a null buffer; this turns it into an empty string, so callers can do
// pointer arithmetic and comparisons on the result.
const char16_t* Text(const EWideString& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : u""; }

bool TagIs(EDescription* node, const char16_t* tag) { return CompareWideText(node->GetTag().GetBuffer(), tag) == 0; }

// The length test keeps the pointer inside the text. For "list1_VSB" and a suffix of 4 units, the
// comparison starts at index 5.
bool EndsWith(const EWideString& text, const char16_t* suffix, int32_t suffixLength) {
  const int32_t length = text.GetLength();
  return length >= suffixLength && CompareWideText(Text(text) + (length - suffixLength), suffix) == 0;
}

// A size attribute of an object, held within what a widget image may have.
int32_t ObjectSize(EDescription* element, const char16_t* name, int32_t fallback) {
  // The fallback is clamped as well. A width of -5 becomes 0, so negative sizes do not reach the
  // widgets.
  return std::clamp(element->GetAttrInteger(name, fallback), 0, kMaxWidgetImageSide);
}

}  // namespace

// The style returned stays owned by the style table, so callers must not delete it. A missing
// style is reported here, which is why the creators just return null.
EDescription* EFormResourceManager::FindObjectStyle(EDescription* element, const char* kind) {
  EWideString id;
  element->GetAttrString(id, u"style", nullptr);
  EDescription* style = FindStyle(Text(id));
  if (style == nullptr) ReportWarning(WarningText(kind, id, " スタイルが見つかりません。").GetBuffer());
  return style;
}

// Prepares the target in one of two ways: with "bg" the image decides the size and a background
// child shows it, without it the page's width and height do. A failure answers 1 before any child
// has been added.
int32_t EFormResourceManager::BuildPageBase(ESpriteInterface* target, EDescription* page) {
  if (target == nullptr || page == nullptr) return 1;
  EWideString bg, id;
  page->GetAttrString(bg, u"bg", nullptr);
  page->GetAttrString(id, u"id", nullptr);
  target->SetSpriteID(Text(id));
  if (bg.GetLength() != 0) {
    ImageArea area{};
    bool hasRect = false;
    OYRAnimation* animation = ResolveImageRef(Text(bg), &area, &hasRect);
    if (animation == nullptr || animation->GetImage() == nullptr ||
        target->DuplicateImage(animation->GetImage(), 0) == nullptr) {
      ReportWarning(WarningText("", bg, "画像リソースが見つかりません。").GetBuffer());
      return 1;
    }
    auto* background = new EAnimationSprite;
    if (hasRect) {
      // ImageRect holds inclusive corners, hence the -1: x 10 with width 20 ends at 29. The sum is
      // done in 64 bits because the numbers come from the skin's text and could overflow 32.
      const int64_t right = int64_t(area.x) + area.width - 1, bottom = int64_t(area.y) + area.height - 1;
      const ImageRect rect{area.x, area.y, int32_t(std::clamp<int64_t>(right, INT32_MIN, INT32_MAX)),
                           int32_t(std::clamp<int64_t>(bottom, INT32_MIN, INT32_MAX))};
      background->CopyImage(animation->GetImage(), &rect);
    } else {
      background->AttachAnimation(animation);
    }
    // The drawing flags the image operation took from the format are not wanted for the background.
    SpriteParam param;
    // Read, changed and written back, so that the other drawing parameters keep their values.
    background->GetSpriteParam(&param);
    param.nFlags = 0;
    background->SetSpriteParam(param);
    target->EnableBackColor(false);
    background->SetSpriteID(u"ID_BG");
    target->AddSprite(0x7fffffff, background);
    background->Show(true);
  } else {
    const int32_t width = ObjectSize(page, u"width", 128), height = ObjectSize(page, u"height", 128);
    if (ImageBuffer* image = target->CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, width, height, 32, 0)) {
      FlipImageBuffer(image);
    }
    target->EnableBackColor(true);
  }
  target->MovePosition(page->GetAttrInteger(u"x", 0), page->GetAttrInteger(u"y", 0));
  target->SetFormManager(this);
  return 0;
}

// Builds the page's children in document order, which matters to scroll bars that look for an
// earlier sibling. A null parent or page is treated as an empty page.
int32_t EFormResourceManager::BuildObjects(ESpriteInterface* parent, EDescription* page) {
  if (parent == nullptr || page == nullptr) return 0;
  // The count restarts for the outermost page alone. Nested pages arrive here with nesting_ above
  // 0 and add to the same count, so kMaxPageWidgets limits the whole tree and not each page.
  if (nesting_ == 0) pageWidgets_ = 0;
  for (uint32_t i = 0; i < page->GetChildCount(); ++i) {
    EDescription* child = page->GetChildAt(i);
    if (child->IsTextNode() || child->IsComment()) continue;
    // Leaves this level's loop; an enclosing page meets the same limit at its next element and
    // stops too.
    if (pageWidgets_ >= kMaxPageWidgets) {
      ReportWarning("object : オブジェクトの数が多すぎます。");
      break;
    }
    // Counts attempts, so an element that yields no widget uses up a place as well.
    ++pageWidgets_;
    // The result is ignored on purpose of the loop: one element that fails does not keep its later
    // siblings from being built.
    BuildObject(parent, child);
  }
  return 0;
}

// Turns one element into a placed child. The widget belongs to this method until AddSpriteWithID
// hands it to the parent, and showing it comes last, when its flags and position are set.
int32_t EFormResourceManager::BuildObject(ESpriteInterface* parent, EDescription* element) {
  ESpriteInterface* widget = CreateWidget(parent, element);
  if (widget == nullptr) return 1;
  // Starts from the flags the widget's constructor chose, such as the combo's kTabStop. Just the
  // exact words "true" and "false" change a flag; other values leave the default.
  uint32_t flags = widget->GetFlags();
  EWideString value;
  element->GetAttrString(value, u"group", nullptr);
  if (value.Compare(u"true") == 0) flags |= ESpriteInterface::kGroupStart;
  if (value.Compare(u"false") == 0) flags &= ~ESpriteInterface::kGroupStart;
  element->GetAttrString(value, u"tab_stop", nullptr);
  if (value.Compare(u"true") == 0) flags |= ESpriteInterface::kTabStop;
  if (value.Compare(u"false") == 0) flags &= ~ESpriteInterface::kTabStop;
  widget->SetFlags(flags);
  widget->MovePosition(element->GetAttrInteger(u"x", 0), element->GetAttrInteger(u"y", 0));
  EWideString id;
  element->GetAttrString(id, u"id", nullptr);
  // Once added under its id, the widget can be found by a scroll bar that comes later on the page.
  parent->AddSpriteWithID(Text(id), widget);
  widget->Show(true);
  return 0;
}

// Picks a creator by tag and lets the widget read its "command" element. The caller owns the
// result, which has no parent, id or position yet when ReadCommand runs.
ESpriteInterface* EFormResourceManager::CreateWidget(ESpriteInterface* parent, EDescription* element) {
  if (parent == nullptr || element == nullptr) return nullptr;
  using Creator = ESpriteInterface* (EFormResourceManager::*)(ESpriteInterface*, EDescription*);
  static const struct {
    const char16_t* tag;
    Creator create;
  } kKinds[] = {{u"image", &EFormResourceManager::CreateImageWidget},
                {u"static_frame", &EFormResourceManager::CreateStaticFrameWidget},
                {u"static_text", &EFormResourceManager::CreateStaticTextWidget},
                {u"progress_bar", &EFormResourceManager::CreateProgressBarWidget},
                {u"button", &EFormResourceManager::CreateButtonWidget},
                {u"scroll_bar", &EFormResourceManager::CreateScrollBarWidget},
                {u"edit_text", &EFormResourceManager::CreateEditTextWidget},
                {u"list_view", &EFormResourceManager::CreateListViewWidget},
                {u"object", &EFormResourceManager::CreateObjectWidget}};
  // A tag that matches no row keeps this creator, so an unknown element gives null instead of a
  // call through an empty pointer.
  Creator create = &EFormResourceManager::CreateNoWidget;
  for (const auto& kind : kKinds) {
    if (TagIs(element, kind.tag)) create = kind.create;
  }
  ESpriteInterface* widget = (this->*create)(parent, element);
  if (widget != nullptr) {
    if (EDescription* command = element->FindChild(0, u"command")) widget->ReadCommand(command);
  }
  return widget;
}

ESpriteInterface* EFormResourceManager::CreateNoWidget(ESpriteInterface*, EDescription*) { return nullptr; }

// With a rectangle the widget gets a still copy of that part of the image; without one it is
// attached to the resource's animation.
ESpriteInterface* EFormResourceManager::CreateImageWidget(ESpriteInterface*, EDescription* element) {
  EWideString rsrc;
  element->GetAttrString(rsrc, u"rsrc", nullptr);
  ImageArea area{};
  bool hasRect = false;
  OYRAnimation* animation = ResolveImageRef(Text(rsrc), &area, &hasRect);
  if (animation == nullptr || animation->GetImage() == nullptr) {
    ReportWarning(WarningText("image タグ : ", rsrc, "").GetBuffer());
    return nullptr;
  }
  auto* widget = new EAnimationSprite;
  if (hasRect) {
    ImageBufferView view;
    // A rectangle that leaves nothing to show is refused here as well, since an empty view would
    // give a widget without pixels.
    if (GetImageBufferView(&view, animation->GetImage(), &area) != 0 || view.nWidth <= 0 || view.nHeight <= 0) {
      ReportWarning(WarningText("image タグ : ", rsrc, " 矩形が画像サイズを超えています。").GetBuffer());
      delete widget;
      return nullptr;
    }
    // The view is a local that describes pixels of the resource, so the widget needs a duplicate
    // that outlasts this call.
    if (widget->DuplicateImage(&view, 0) == nullptr) {
      delete widget;
      return nullptr;
    }
    widget->EnableBackColor(false);
  } else {
    widget->AttachAnimation(animation);
  }
  return widget;
}

ESpriteInterface* EFormResourceManager::CreateStaticFrameWidget(ESpriteInterface*, EDescription* element) {
  EDescription* declared = FindObjectStyle(element, "static_frame : ");
  if (declared == nullptr) return nullptr;
  // The style can point at views kept in here, so this must live until CreateFrame has returned.
  // The other creators with a SkinImageViews follow the same rule.
  SkinImageViews views;
  StaticFrameStyle style;
  if (ReadStaticFrameStyle(&style, declared, views) != 0) return nullptr;
  auto* widget = new EStaticFrameSprite;
  if (widget->CreateFrame(style, ObjectSize(element, u"width", 16), ObjectSize(element, u"height", 16)) != 0) {
    delete widget;
    return nullptr;
  }
  return widget;
}

ESpriteInterface* EFormResourceManager::CreateStaticTextWidget(ESpriteInterface*, EDescription* element) {
  EDescription* declared = FindObjectStyle(element, "static_text : ");
  if (declared == nullptr) return nullptr;
  TextStyle style;
  ReadTextStyle(&style, declared);
  const int32_t width = ObjectSize(element, u"width", 16), height = ObjectSize(element, u"height", 16);
  EWideString text;
  element->GetAttrString(text, u"text", nullptr);
  style.frameLeft = 0;
  style.frameTop = 0;
  // The frame's edges are inclusive: a width of 16 gives 0 to 15.
  style.frameRight = width - 1;
  style.frameBottom = height - 1;
  style.text = Text(text);
  auto* widget = new EStaticTextSprite;
  if (widget->RenderText(style, width, height) != 0) {
    delete widget;
    return nullptr;
  }
  return widget;
}

ESpriteInterface* EFormResourceManager::CreateProgressBarWidget(ESpriteInterface*, EDescription* element) {
  EDescription* declared = FindObjectStyle(element, "progress_bar : ");
  if (declared == nullptr) return nullptr;
  SkinImageViews views;
  ProgressBarStyle style;
  // The reader gets the declared style and the object's element, so both can contribute to the
  // result.
  if (ReadProgressBarStyle(&style, declared, element, views) != 0) return nullptr;
  auto* widget = new EProgressBarSprite;
  if (widget->CreateFromStyle(style) != 0) {
    delete widget;
    return nullptr;
  }
  return widget;
}

ESpriteInterface* EFormResourceManager::CreateButtonWidget(ESpriteInterface*, EDescription* element) {
  EDescription* declared = FindObjectStyle(element, "button : ");
  if (declared == nullptr) return nullptr;
  SkinImageViews views;
  ButtonStyle style;
  if (ReadButtonStyle(&style, declared, element, views) != 0) return nullptr;
  EWideString text, focusSound, pushedSound;
  element->GetAttrString(text, u"text", nullptr);
  // One caption serves every state of the button; the states differ in the rest of their text
  // style.
  for (TextStyle& state : style.styles) state.text = Text(text);
  auto* widget = new EButtonSprite;
  if (widget->CreateFromStyle(style) != 0) {
    delete widget;
    return nullptr;
  }
  element->GetAttrString(focusSound, u"focus_se", nullptr);
  element->GetAttrString(pushedSound, u"pushed_se", nullptr);
  // An absent or empty attribute skips the call, so the widget keeps whatever sound setting it was
  // created with.
  if (focusSound.GetLength() != 0) widget->SetFocusSound(Text(focusSound));
  if (pushedSound.GetLength() != 0) widget->SetPushedSound(Text(pushedSound));
  return widget;
}

// The parent is needed here to search for the widget the bar scrolls.
ESpriteInterface* EFormResourceManager::CreateScrollBarWidget(ESpriteInterface* parent, EDescription* element) {
  EDescription* declared = FindObjectStyle(element, "scroll_bar : ");
  if (declared == nullptr) return nullptr;
  SkinImageViews views;
  ScrollBarStyle style;
  if (ReadScrollBarStyle(&style, declared, element, views) != 0) return nullptr;
  auto* widget = new EScrollBarSprite;
  if (widget->CreateFromStyle(style) != 0) {
    delete widget;
    return nullptr;
  }
  // "<target>_VSB" binds a vertical bar to the target, "<target>_HSB" a horizontal one; the target
  // must have been built before the bar.
  EWideString id;
  element->GetAttrString(id, u"id", nullptr);
  const char16_t* suffix = style.orientation == 0 ? u"_VSB" : u"_HSB";
  // The 4 is the length of both suffixes. With orientation 0, "list1_VSB" looks for "list1", while
  // "list1_HSB" has the wrong suffix and stays unbound.
  if (EndsWith(id, suffix, 4)) {
    EWideString name(Text(id), id.GetLength() - 4);
    // A target that is not found is no error: the bar is still returned, just unbound.
    if (ESpriteInterface* target = parent->FindSpriteByID(Text(name), true)) widget->BindTarget(target);
  }
  return widget;
}

ESpriteInterface* EFormResourceManager::CreateEditTextWidget(ESpriteInterface*, EDescription* element) {
  EDescription* declared = FindObjectStyle(element, "edit_text : ");
  if (declared == nullptr) return nullptr;
  SkinImageViews views;
  EditTextStyle style;
  if (ReadEditTextStyle(&style, declared, views) != 0) return nullptr;
  auto* widget = new ETextEditSprite;
  // The declared style's size is the fallback: with a style width of 120 and no width attribute,
  // the edit is 120 wide.
  const int32_t width = ObjectSize(element, u"width", style.width);
  const int32_t height = ObjectSize(element, u"height", style.height);
  if (widget->CreateFromStyle(style, width, height) != 0) {
    delete widget;
    return nullptr;
  }
  EWideString text;
  element->GetAttrString(text, u"text", nullptr);
  // A missing attribute sets an empty text.
  widget->SetText(Text(text));
  return widget;
}

ESpriteInterface* EFormResourceManager::CreateListViewWidget(ESpriteInterface*, EDescription* element) {
  EDescription* declared = FindObjectStyle(element, "list_view : ");
  if (declared == nullptr) return nullptr;
  ListViewStyle style;
  if (ReadListViewStyle(&style, declared, element) != 0) return nullptr;
  // Set after the style has been read, so the object's size replaces whatever the reader left
  // there.
  style.width = ObjectSize(element, u"width", 16);
  style.height = ObjectSize(element, u"height", 16);
  auto* widget = new EListViewSprite;
  if (widget->CreateFromStyle(style) != 0) {
    delete widget;
    return nullptr;
  }
  return widget;
}

ESpriteInterface* EFormResourceManager::CreateComboListWidget(ESpriteInterface*, EDescription* element) {
  EDescription* declared = FindObjectStyle(element, "combo_list : ");
  if (declared == nullptr) return nullptr;
  // The style holds the views of five parts: too large a record for the stack of a nested build.
  auto storage = std::make_unique<ComboListViews>();
  auto style = std::make_unique<ComboListStyle>();
  if (ReadComboListStyle(style.get(), declared, element, *storage) != 0) return nullptr;
  // The size comes from the object and must be in place before CreateFromStyle, which divides it
  // among the edit, the button and the list.
  style->width = ObjectSize(element, u"width", 16);
  style->height = ObjectSize(element, u"height", 16);
  auto* widget = new EComboListSprite;
  // A combo without its edit is no widget: it is not handed out half made.
  if (widget->CreateFromStyle(*style) != 0) {
    delete widget;
    return nullptr;
  }
  return widget;
}

// Builds a whole page as one widget by running BuildPageBase and BuildObjects on it. BuildObjects
// can come back here through BuildObject and CreateWidget, so this is a recursion.
ESpriteInterface* EFormResourceManager::CreateObjectWidget(ESpriteInterface*, EDescription* element) {
  EWideString id;
  element->GetAttrString(id, u"style", nullptr);
  EDescription* page = FindPage(Text(id));
  if (page == nullptr) {
    ReportWarning(WarningText("object : ", id, " ページ識別子が見つかりません。").GetBuffer());
    return nullptr;
  }
  // A page that names itself, directly or through another page, would recurse without end; this
  // limit stops it.
  if (nesting_ >= kMaxNesting) {
    ReportWarning("object : ネスト回数が１６回を超えました。");
    return nullptr;
  }
  auto* widget = new ESpriteInterface;
  // Raised before the build so that the inner BuildObjects sees a value above 0 and does not
  // restart the widget count.
  ++nesting_;
  const int32_t result = BuildPageBase(widget, page);
  if (result == 0) BuildObjects(widget, page);
  // Lowered before the result is examined, so success and failure both leave the depth as it was.
  --nesting_;
  if (result != 0) {
    delete widget;
    return nullptr;
  }
  return widget;
}
