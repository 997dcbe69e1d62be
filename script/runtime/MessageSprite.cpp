/*
 * Turns marked-up text into child sprites, one per drawn glyph, picture or ruby group, and reveals
 * them over time. OutputText finishes the previous text, splits the new one at backslash commands
 * and sends plain runs through the layout to MakeGlyph, which paints shadow and face into a
 * sprite; every sprite gets an appearance time. OnTimer turns elapsed time into transparency and
 * scrolls, while FlushText jumps to the end state. Commands edit descStyle and ApplyStyle rebuilds
 * fonts and metrics from it. SetMessageArea must come before any output, because MakeGlyph yields
 * nothing without its drawing context. A loaded save rebuilds its glyphs by replaying the log.
 */
#include "script/runtime/MessageSprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/FileObject.h"
#include "base/MemoryFile.h"
#include "base/StreamBuffer.h"
#include "base/StreamWideString.h"
#include "base/TextCodec.h"
#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "media/OYRAnimation.h"
#include "platform/Clock.h"
#include "render3d/RenderContext3D.h"
#include "script/machine/Context.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/ResourceManager.h"
#include "script/runtime/ScriptClass.h"
#include "sprites/FormResourceManager.h"

namespace {

const char kUnknownMethodText[] = "MessageSprite 型の定義されていないメンバ関数を呼び出そうとしています。";
const char kInvalidMethodText[] = "MessageSprite 型の定義されていないメンバ関数を呼び出そうとしました。";
const char kNoManagerText[] = "引数に ResourceManager オブジェクトが指定されていません。";
const char kNoMemoryText[] = "メモリが不足しています。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

constexpr uint32_t kGlyphFormat = QVTSprite::kAlphaFormat;
// The longest style name and log a save may hold (UTF-16 units), and the largest saved style text.
constexpr uint32_t kLongestName = 0x8000;
// OutputText adds a text to the log whole or not at all, so the log stays within this limit and
// TakeText accepts it again on loading.
constexpr uint32_t kLongestLog = 0x400000;
constexpr uint32_t kLargestStyleBytes = 1u << 20;

// The position here is the method's own index, and kMethods must list its handlers in the same
// order. The assertion below the handlers compares counts only, so a swapped pair would compile
// and call the wrong method.
const char16_t* const kMethodNames[] = {
    u"CreateMessage",      u"OutputMessage",      u"FlushMessage", u"ClearMessage",
    u"IsMessagePending",   u"AttachMessageStyle", u"SetDefaultMsgSpeed",
    u"SetFontStyle",       u"GetCursorPos",       u"MoveCursorPos", nullptr};
QVTStrTagArray* g_MessageSpriteMethodNameTable = nullptr;

QVTMessageSprite* Self(QVTObject* self) { return static_cast<QVTMessageSprite*>(self); }
const char16_t* Units(const EWideString& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : u""; }

// Positions and times are added in 64 bits and narrowed here, so a sum past the 32-bit range stays
// at its end instead of wrapping: 2147483647 + 10 gives 2147483647.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Script arguments start at slot 1, and the verified count includes slot 0: two values in slots 1
// and 2 make a count of 3. The sprite is locked after the arguments have been read, so a bad
// argument returns without taking the lock.
const char* MethodCreateMessage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  int32_t width = 1, height = 1;
  if (const char* e = QVTContext::GetIntegerArgument(&width, arguments, 1, 1)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&height, arguments, 2, 1)) return e;
  SpriteLockScope lock(Self(self));
  return PushIntegerResult(ctx, Self(self)->SetMessageArea(width, height));
}

const char* MethodOutputMessage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString text;
  if (const char* e = QVTContext::GetStringArgument(&text, arguments, 1, nullptr)) return e;
  SpriteLockScope lock(Self(self));
  return PushIntegerResult(ctx, Self(self)->OutputText(Units(text)));
}

const char* MethodFlushMessage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  return PushIntegerResult(ctx, Self(self)->FlushText());
}

const char* MethodClearMessage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  SpriteLockScope lock(Self(self));
  return PushIntegerResult(ctx, Self(self)->ClearText());
}

const char* MethodIsMessagePending(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsPending());
}

const char* MethodAttachMessageStyle(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  auto* manager = SafeCast<QVTResourceManager>(QVTContext::GetObjectArgument(arguments, 1, u"ResourceManager"));
  if (manager == nullptr) return kNoManagerText;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 2, nullptr)) return e;
  // The manager is passed twice: as the script object that the saved reference holds, and as the
  // form manager in which styles are looked up. AttachStyle takes the sprite lock itself.
  return PushIntegerResult(ctx, Self(self)->AttachStyle(manager, manager, Units(name), ctx));
}

const char* MethodSetDefaultMsgSpeed(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 4)) return e;
  int32_t speed = 0, fade = 0, scale = 256;
  if (const char* e = QVTContext::GetIntegerArgument(&speed, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&fade, arguments, 2, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&scale, arguments, 3, 256)) return e;
  SpriteLockScope lock(Self(self));
  Self(self)->SetDefaultSpeed(speed, fade, scale);
  return PushIntegerResult(ctx, 0);
}

const char* MethodSetFontStyle(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTWideString name;
  // An omitted name ends up as empty text, which SelectStyle takes as a request for the style
  // named when the manager was attached.
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  SpriteLockScope lock(Self(self));
  return PushIntegerResult(ctx, Self(self)->SelectStyle(Units(name)));
}

const char* MethodGetCursorPos(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  auto* point = new QVTStructure(u"Point");
  if (point == nullptr) return kNoMemoryText;
  // This is the layout's pen, the place where the next output starts, counted without the
  // scrolling done so far. MoveCursorPos sets the same two fields, and ClearText puts them back to
  // the start.
  point->SetIntegerMember(u"x", Self(self)->GetLayout().x);
  point->SetIntegerMember(u"y", Self(self)->GetLayout().y);
  return ctx->PushObject(point);
}

const char* MethodMoveCursorPos(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  int32_t x = 0, y = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&x, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&y, arguments, 2, 0)) return e;
  Self(self)->GetLayout().x = x;
  Self(self)->GetLayout().y = y;
  return PushIntegerResult(ctx, 0);
}

const ScriptMethodHandler kMethods[] = {
    MethodCreateMessage,    MethodOutputMessage, MethodFlushMessage,  MethodClearMessage, MethodIsMessagePending,
    MethodAttachMessageStyle, MethodSetDefaultMsgSpeed, MethodSetFontStyle, MethodGetCursorPos, MethodMoveCursorPos};
static_assert(sizeof kMethods / sizeof kMethods[0] == QVTMessageSprite::kOwnMethodCount);

QVTObject* ConstructMessageSprite(QVTContext*) { return new QVTMessageSprite; }

// The text of a sequence argument: up to the next ':' (consumed) or the end.
std::u16string TakeUntilColon(const std::u16string& text, size_t* at) {
  // Without a colon the part runs to the end and *at becomes the text's length, which ends the
  // parser's loop. In "\style;A:B", starting after the semicolon, the part is "A" and *at is left
  // on "B".
  const size_t end = text.find(u':', *at);
  std::u16string part = text.substr(*at, end == std::u16string::npos ? std::u16string::npos : end - *at);
  *at = end == std::u16string::npos ? text.size() : end + 1;
  return part;
}

// An integer of a sequence, its radix found from the text (hex when asked), then exactly one more
// character consumed into *after (0 at the end). *signWritten tells a leading "+" or "-".
int32_t TakeNumber(const std::u16string& text, size_t* at, bool hex, bool* signWritten, char16_t* after) {
  bool negative = false;
  *signWritten = false;
  // The sign is taken off here rather than left to the stream, because callers treat "+4" as a
  // change and "4" as a plain value. For "+4:" the result is 4 with *signWritten true, *after is
  // ':' and *at stands past the colon.
  if (*at < text.size() && (text[*at] == u'+' || text[*at] == u'-')) {
    *signWritten = true;
    negative = text[*at] == u'-';
    ++*at;
  }
  EStreamWideString stream(text.c_str(), int32_t(text.size()));
  stream.SetPosition(uint32_t(*at));
  const int64_t value = stream.GetLargeInteger(hex ? 16 : 0);
  *at = std::min<size_t>(stream.GetPosition(), text.size());
  *after = 0;
  // This character is consumed whatever it is. Callers compare it with ';' to learn whether a
  // second number follows.
  if (*at < text.size()) *after = text[(*at)++];
  return Clamp32(negative ? -value : value);
}

// "0" + upper-case hexadecimal + "H", the colour form of style attributes.
std::u16string ColourText(int32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::u16string hex;
  uint32_t v = uint32_t(value);
  // The loop runs at least once, so zero still gets a digit: 0 gives "00H" and 0xFF8000 gives
  // "0FF8000H".
  do {
    hex.insert(hex.begin(), char16_t(kDigits[v & 15]));
    v >>= 4;
  } while (v != 0);
  return u"0" + hex + u"H";
}

bool Starts(const std::u16string& text, size_t at, const char16_t* word) {
  const size_t n = std::char_traits<char16_t>::length(word);
  // A tail shorter than the word compares unequal, so no length check is needed. The position
  // itself must not lie past the end, where compare throws; the parser passes i + 1 only after
  // checking it.
  return text.compare(at, n, word) == 0;
}

}  // namespace

UVO_IMPLEMENT_CLASS(QVTMessageSprite, QVTSprite)
UVO_IMPLEMENT_CLASS(QVTMessageSprite::EMsgImageSprite, EImageSprite)

void RegisterMessageSpriteClass() {
  RegisterMethodNames(kMethodSlotMessageSprite, &g_MessageSpriteMethodNameTable, kMethodNames);
  RegisterScriptClass(u"MessageSprite", ConstructMessageSprite);
}

// ---- glyphs ----

QVTMessageSprite::EMsgImageSprite::~EMsgImageSprite() {
  // held_ is set only for a shared picture. The sprite lets go of the image before the reference
  // is given back, since the last release may free it.
  if (held_ != nullptr) {
    DeleteImage();
    ReleaseImageBuffer(held_);
  }
}

void QVTMessageSprite::EMsgImageSprite::HoldPicture(ImageBuffer* image) {
  // When no reference can be taken the glyph is left without an image, and PlaceInlineGlyph
  // deletes such a glyph.
  if (image == nullptr || AddRefImageBuffer(image) != 0) return;
  AttachImage(image);
  held_ = image;
}

// ---- construction ----

QVTMessageSprite::QVTMessageSprite() {
  layout.left = 0;
  layout.top = 0;
  layout.right = 640;
  layout.bottom = 480;
}

QVTMessageSprite::~QVTMessageSprite() {
  // The glyphs go first, while this object is still a whole sprite that can delete its children.
  ClearText();
  refStyleManager.SetTarget(nullptr, nullptr);
  pStyleManager = nullptr;
  pAttachedStyle = nullptr;
  layout.font = nullptr;
  if (pGlyphContext != nullptr) pGlyphContext->ops.Destroy(pGlyphContext);
}

const char16_t* QVTMessageSprite::GetTypeName() const { return u"MessageSprite"; }

QVTObject* QVTMessageSprite::CastByTypeName(const char16_t* typeName) {
  if (typeName != nullptr && CompareWideTextNoCase(typeName, u"MessageSprite") == 0) return this;
  return QVTSprite::CastByTypeName(typeName);
}

QVTObject* QVTMessageSprite::Duplicate() {
  auto* copy = new QVTMessageSprite;
  if (copy == nullptr) return nullptr;
  // The copy takes the image and the sprite parameters. Text, style, speeds and drawing context
  // are not carried over, so the copy needs its own SetMessageArea before it can show text.
  if (image_ != nullptr) copy->DuplicateImage(image_, 0);
  copy->SetSpriteParam(param_);
  return copy;
}

const char* QVTMessageSprite::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  // CallMemberFunction splits the index by the same QVTSprite::kMethodCount, so both places must
  // use the same base count or own methods would be routed to the wrong handler.
  return LookupBaseFirst(g_MessageSpriteMethodNameTable, QVTSprite::kMethodCount, index, name, kUnknownMethodText,
                         [&](int32_t* i) { return QVTSprite::GetMemberFunctionIndex(ctx, i, name); });
}

const char* QVTMessageSprite::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  const ScriptMethodRoute route = RouteBaseFirst(index, QVTSprite::kMethodCount, kOwnMethodCount);
  if (route.kind == ScriptMethodRoute::kInvalid) return kInvalidMethodText;
  if (route.kind == ScriptMethodRoute::kBase) return QVTSprite::CallMemberFunction(ctx, route.index, arguments);
  return kMethods[route.index](this, ctx, arguments);
}

// ---- style ----

EDescription* QVTMessageSprite::AttachedStyle() {
  // Looked up each time: the manager may have replaced its skin since the style was attached.
  pAttachedStyle = pStyleManager != nullptr ? pStyleManager->FindStyle(Units(wszStyleName)) : nullptr;
  return pAttachedStyle;
}

int32_t QVTMessageSprite::AttachStyle(QVTObject* manager, EFormResourceManager* form, const char16_t* name,
                                      QVTContext* ctx) {
  refStyleManager.SetTarget(manager, ctx);
  SpriteLockScope lock(this);
  // The manager and the name are stored before the lookup and kept even if it fails. The working
  // style is then unchanged and the result is 1, but a later SelectStyle can still search this
  // manager.
  pStyleManager = form;
  wszStyleName = name;
  EDescription* style = AttachedStyle();
  if (style == nullptr) return 1;
  descStyle.CopyFrom(*style);
  descStyle.SetTag(u"");
  ApplyStyle();
  return 0;
}

int32_t QVTMessageSprite::SelectStyle(const char16_t* name) {
  if (pStyleManager == nullptr) return 1;
  // Selecting another style does not change wszStyleName, so commands that reset a size, face,
  // colour or line height still return to the attached style, not to the selected one.
  EDescription* style = pStyleManager->FindStyle(name != nullptr && name[0] != 0 ? name : Units(wszStyleName));
  if (style == nullptr) return 1;
  descStyle.CopyFrom(*style);
  descStyle.SetTag(u"");
  ApplyStyle();
  return 0;
}

void QVTMessageSprite::SetDefaultSpeed(int32_t speed, int32_t fade, int32_t scale) {
  nSpeedScale = scale;
  nDefaultSpeed = speed;
  // The scale is in 256ths: speed 30 at scale 128 gives 15 milliseconds per glyph, and 256 leaves
  // the speed as it is. The unscaled speed and the scale are kept apart so that the \v reset can
  // compute this again.
  nSpeed = Clamp32(int64_t(scale) * speed / 256);
  nDefaultFade = nFade = fade;
}

void QVTMessageSprite::ApplyStyle() {
  // tsCurrent is refilled from descStyle here, so a change that must survive the next style
  // command has to be written into descStyle.
  ReadTextStyle(&tsCurrent, &descStyle);
  // The values may come from style text or a command's number. Limiting them here bounds the
  // arithmetic that follows, such as the ruby height and the line positions.
  tsCurrent.font.lfHeight = std::clamp(tsCurrent.font.lfHeight, -kMaxFontSize, kMaxFontSize);
  tsCurrent.lineHeight = std::clamp(tsCurrent.lineHeight, -kMaxLineHeight, kMaxLineHeight);
  tsCurrent.indent = std::clamp(tsCurrent.indent, -kMaxLineHeight, kMaxLineHeight);
  // The layout must drop its font before the assignment below destroys the font object that made
  // it.
  layout.font = nullptr;
  fontMain = std::make_unique<EFontObject>(tsCurrent.font);
  layout.font = fontMain->CreateFont();
  layout.vertical = tsCurrent.alignment == TextStyle::kTop ? 1 : 0;
  layout.lineHeight = tsCurrent.lineHeight;
  layout.indent = tsCurrent.indent;
  platform::LOGFONTA ruby = tsCurrent.font;
  // Ruby is two fifths of the main height with the sign kept: 20 gives 8 and -20 gives -8. Width 0
  // lets the font system choose the width that suits the height.
  ruby.lfHeight = 2 * tsCurrent.font.lfHeight / 5;
  ruby.lfWidth = 0;
  fontRuby = std::make_unique<EFontObject>(ruby);
  fontRuby->CreateFont();
  // The font layer makes the bold form of every face it serves, so no glyph is drawn twice for it.
  fSimulateBold = 0;
}

int32_t QVTMessageSprite::AttachedFontSize() {
  // Reset commands need the manager's value, not that of descStyle, which earlier commands may
  // have changed. A missing style, font child or attribute gives 16.
  EDescription* style = AttachedStyle();
  EDescription* font = style != nullptr ? style->FindChild(0, u"font") : nullptr;
  return font != nullptr ? font->GetAttrInteger(u"size", 16) : 16;
}

int32_t QVTMessageSprite::AttachedLineHeight() {
  EDescription* style = AttachedStyle();
  EDescription* arrange = style != nullptr ? style->FindChild(0, u"arrange") : nullptr;
  return arrange != nullptr ? arrange->GetAttrInteger(u"line_height", 16) : 16;
}

void QVTMessageSprite::SetLineHeight(int64_t height) {
  // The height goes through descStyle rather than straight into the layout, because the next
  // ApplyStyle would overwrite it there. The parameter has 64 bits so that a base plus a relative
  // change can be limited after the addition.
  descStyle.FindOrCreateChild(0, u"arrange")
      ->SetAttrInteger(u"line_height", int32_t(std::clamp<int64_t>(height, -kMaxLineHeight, kMaxLineHeight)));
  ApplyStyle();
}

void QVTMessageSprite::SetFontFace(const char16_t* face) {
  // The style found at the manager is changed as well as the working copy, so a later \f reset
  // returns to this face and not to the earlier one.
  if (EDescription* style = AttachedStyle()) style->FindOrCreateChild(0, u"font")->SetAttrString(u"face", face);
  descStyle.FindOrCreateChild(0, u"font")->SetAttrString(u"face", face != nullptr ? face : u"");
  ApplyStyle();
}

// ---- area and glyphs ----

int32_t QVTMessageSprite::ImageHeight() const { return image_ != nullptr ? image_->nHeight : 0x7FFF; }

int32_t QVTMessageSprite::SetMessageArea(int32_t width, int32_t height) {
  // The old text is dropped before the size is checked, so it is gone even when the call returns
  // 1.
  ClearText();
  if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return 1;
  if (CreateImage(kGlyphFormat, width, height, 32, 0) == nullptr) return 1;
  // CommitAllReference reads the recorded format and size to make the area again after a load.
  SetCreated(int32_t(kGlyphFormat), width, height);
  layout.left = 0;
  layout.top = 0;
  // The right edge is inclusive: width 640 gives 639. The bottom is a constant instead of height -
  // 1, so the layout may run below the image, and OnTimer and FlushText scroll the glyphs back
  // into it.
  layout.right = width - 1;
  layout.bottom = kFrameBottom;
  if (pGlyphContext != nullptr) pGlyphContext->ops.Destroy(pGlyphContext);
  pGlyphContext = CreateRenderContext3D();
  ApplyStyle();
  return 0;
}

bool QVTMessageSprite::ReserveGlyphBytes(int64_t width, int64_t height) {
  // Glyph pictures count as 4 bytes a pixel: 100 by 20 takes 8000. A refused request leaves the
  // total unchanged; DeleteGlyph and ForgetGlyph give the bytes back by the same formula, so the
  // two must stay alike.
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  if (glyphBytes_ + bytes > kMaxGlyphBytes) return false;
  glyphBytes_ += bytes;
  return true;
}

void QVTMessageSprite::DeleteGlyph(EMsgImageSprite* glyph) {
  if (ImageBuffer* image = glyph->GetImage()) {
    const uint64_t bytes = uint64_t(image->nWidth) * uint64_t(image->nHeight) * 4;
    // Taking the smaller value keeps the unsigned total from wrapping below zero.
    glyphBytes_ -= std::min(glyphBytes_, bytes);
  }
  // A glyph becomes a child only at the end of OutputText; until then it has no owner here and is
  // simply deleted. The pointer is not taken out of glyphs, so the caller must do that.
  if (glyph->GetOwner() == this) {
    // If the base comes back through this class's RemoveSprite, the flag stops ForgetGlyph from
    // erasing list entries while a caller is walking the list.
    deletingGlyph_ = true;
    QVTSprite::DeleteSprite(glyph);
    deletingGlyph_ = false;
  } else {
    delete glyph;
  }
}

int32_t QVTMessageSprite::ClearText() {
  for (EMsgImageSprite* glyph : glyphs) {
    glyph->Show(false);
    DeleteGlyph(glyph);
  }
  glyphs.clear();
  glyphBytes_ = 0;
  // Vertical text begins at the right edge, horizontal text at the left. The vertical flag and the
  // right edge must therefore be current when the pen is reset.
  if (layout.vertical) {
    layout.x = layout.right;
  } else {
    layout.x = 0;
  }
  layout.y = 0;
  nShown = nScrolled = 0;
  // The log goes with the text, so a caller that wants to replay it must copy it first, as
  // CommitAllReference does.
  wszLog.FreeString();
  return 0;
}

QVTMessageSprite::EMsgImageSprite* QVTMessageSprite::MakeGlyph(EGlyphSprite* glyph) {
  ImageBuffer* source = glyph != nullptr ? glyph->GetImage() : nullptr;
  if (source == nullptr || pGlyphContext == nullptr) return nullptr;
  const int32_t sx = tsCurrent.shadowX, sy = tsCurrent.shadowY;
  const int32_t bold = fSimulateBold ? 1 : 0;
  // The picture grows by the shadow's distance on each axis: a 20 by 24 glyph with shadow (2, -1)
  // needs 22 by 25.
  const int64_t width = int64_t(source->nWidth) + std::abs(int64_t(sx)) + bold;
  const int64_t height = int64_t(source->nHeight) + std::abs(int64_t(sy)) + bold;
  if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return nullptr;
  if (!ReserveGlyphBytes(width, height)) return nullptr;
  auto* sprite = new EMsgImageSprite;
  ImageBuffer* image =
      sprite != nullptr ? sprite->CreateImage(kGlyphFormat, int32_t(width), int32_t(height), 32, 0) : nullptr;
  if (image == nullptr) {
    glyphBytes_ -= std::min(glyphBytes_, uint64_t(width) * uint64_t(height) * 4);
    delete sprite;
    return nullptr;
  }
  sprite->nFadeTime = nFade;
  // The layout's glyph sprite is borrowed as a brush: its parameters are saved here, changed for
  // each pass and restored after drawing. Its position becomes the position of the new sprite.
  SpriteParam original;
  glyph->GetSpriteParam(&original);
  sprite->MovePosition(original.ptDstPos.x, original.ptDstPos.y);

  if (pGlyphContext->ops.AttachTarget(pGlyphContext, image, nullptr, nullptr, nullptr) == 0) {
    DrawContext2D* draw = pGlyphContext->ops.GetDrawContext2D(pGlyphContext);
    // The face moves aside when the shadow lies to the left or above, so both passes start at 0 or
    // more. Shadow (2, -1) puts the face at (0, 1) and the shadow at (2, 0).
    const int32_t ox = sx > 0 ? 0 : -sx, oy = sy > 0 ? 0 : -sy;
    struct Pass {
      int32_t x, y;
      uint32_t color;
      int32_t transparency;
    } passes[2] = {{ox + sx, oy + sy, tsCurrent.shadowColor, tsCurrent.shadowTransparency},
                   {ox, oy, tsCurrent.textColor, tsCurrent.textTransparency}};
    // The shadow is painted first so that the face covers it where they overlap. A transparency of
    // 256 or more would leave nothing visible, so that pass is skipped; a negative one counts as
    // 0.
    for (const Pass& pass : passes) {
      if (pass.transparency >= 256) continue;
      for (int32_t extra = 0; extra <= bold; ++extra) {
        SpriteParam param = original;
        param.nFlags = 3;
        param.ptDstPos = {pass.x + extra, pass.y};
        param.ptRevCenter = {0, 0};
        param.rgbDimColor = param.rgbLightColor = pass.color & 0xFFFFFF;
        param.nTransparency = std::max(pass.transparency, 0);
        glyph->SetSpriteParam(param);
        glyph->Draw(draw);
      }
    }
    glyph->SetSpriteParam(original);
    // The shared context must not keep the glyph's image as its target, since the sprite can be
    // deleted long before the context.
    pGlyphContext->ops.AttachTarget(pGlyphContext, nullptr, nullptr, nullptr, nullptr);
  }
  return sprite;
}

bool QVTMessageSprite::AppendGlyph(EMsgImageSprite* glyph) {
  // The call takes over the glyph in both cases. On false it has already been deleted, so the
  // caller must not touch it again.
  if (glyphs.size() >= kMaxGlyphs) {
    DeleteGlyph(glyph);
    return false;
  }
  glyphs.push_back(glyph);
  return true;
}

void QVTMessageSprite::OutputRun(const char16_t* run) {
  if (layout.font == nullptr) ApplyStyle();
  // The whole run is measured before its first glyph is placed. With right 639, pen 0 and width
  // 200, centring moves the pen to 219 and right alignment to 439. A run wider than the room left
  // starts where the pen stands.
  if (tsCurrent.alignment != 0) {
    const int64_t width = layout.GetTextWidth(run);
    const int64_t room = int64_t(layout.right) - layout.x;
    if (width <= room) {
      if (tsCurrent.alignment == TextStyle::kCenter) {
        layout.x = Clamp32(layout.x + (room - width) / 2);
      } else {
        layout.x = Clamp32(int64_t(layout.right) - width);
      }
    }
  }
  layout.OutputText(run);
  const int32_t count = layout.GetGlyphCount();
  // An alignment serves one run that produced glyphs and is then dropped; a run without any leaves
  // it for the next.
  if (count > 0) tsCurrent.alignment = 0;
  for (int32_t i = 0; i < count; ++i) {
    EMsgImageSprite* glyph = MakeGlyph(layout.GetGlyph(i));
    if (glyph == nullptr) continue;
    // At speed 50 the glyphs appear at 0, 50, 100 and so on. nNextTime carries on over later runs
    // of the same text, and a glyph that could not be made uses up no time.
    glyph->nAppearTime = Clamp32(nNextTime);
    nNextTime += nSpeed;
    AppendGlyph(glyph);
  }
  layout.DeleteGlyphs();
}

void QVTMessageSprite::PlaceInlineGlyph(EMsgImageSprite* glyph, int32_t count) {
  ImageBuffer* image = glyph->GetImage();
  if (image == nullptr) {
    delete glyph;
    return;
  }
  glyph->nFadeTime = nFade;
  glyph->nAppearTime = Clamp32(nNextTime);
  // A ruby group over three characters takes three steps, so the text after it waits as long as if
  // those characters had been written singly.
  nNextTime += int64_t(count) * nSpeed;
  if (int64_t(layout.x) + image->nWidth > layout.right) layout.NextLine(layout.indent);
  // The picture stands on the bottom of the line: pen y 40, line height 24 and picture height 16
  // give 48. One taller than the line reaches above it.
  glyph->MovePosition(layout.x, Clamp32(int64_t(layout.y) + layout.lineHeight - image->nHeight));
  if (!AppendGlyph(glyph)) return;
  layout.x = Clamp32(int64_t(layout.x) + image->nWidth);
}

void QVTMessageSprite::OutputPicture(const char16_t* id) {
  if (pStyleManager == nullptr) return;
  auto* animation = SafeCast<OYRAnimation>(pStyleManager->FindResource(id));
  ImageBuffer* image = animation != nullptr ? animation->GetFrameImage(0) : nullptr;
  if (image == nullptr || !ReserveGlyphBytes(image->nWidth, image->nHeight)) return;
  auto* glyph = new EMsgImageSprite;
  if (glyph == nullptr) return;
  // The animation's frame is shared rather than copied, and the glyph's own reference keeps it
  // alive. It still counts in full towards the byte limit, because DeleteGlyph subtracts the same
  // amount.
  glyph->HoldPicture(image);
  PlaceInlineGlyph(glyph, 1);
}

void QVTMessageSprite::OutputRuby(const char16_t* base, const char16_t* ruby) {
  if (layout.font == nullptr) ApplyStyle();
  // The base's width is used for both lines, so the ruby is spread over exactly the base. Glyphs
  // left from measuring are cleared, so the drawing loop sees only those of the two justified
  // lines.
  const int32_t width = layout.GetTextWidth(base);
  layout.DeleteGlyphs();
  layout.OutputTextJustified(base, 0, 0, width);
  // The ruby line is laid out in the small font, raised by the main font's size. The main font has
  // to be put back at once, as later runs use whatever font the layout holds.
  layout.font = fontRuby->GetFont();
  layout.OutputTextJustified(ruby, 0, -std::abs(fontMain->GetFontSize(nullptr)), width);
  layout.font = fontMain->GetFont();
  // Base and ruby are painted into one sprite so that they appear, fade and scroll together. If
  // its picture cannot be made, PlaceInlineGlyph finds no image and deletes the holder.
  auto* holder = new EMsgImageSprite;
  if (holder == nullptr) {
    layout.DeleteGlyphs();
    return;
  }
  const int32_t height = layout.lineHeight;
  ImageBuffer* target = width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide &&
                                ReserveGlyphBytes(width, height)
                            ? holder->CreateImage(kGlyphFormat, width, height, 32, 0)
                            : nullptr;
  if (target != nullptr) {
    for (int32_t i = 0; i < layout.GetGlyphCount(); ++i) {
      EMsgImageSprite* glyph = MakeGlyph(layout.GetGlyph(i));
      if (glyph == nullptr) continue;
      glyph->Show(true);
      // The target is attached anew for every glyph, because MakeGlyph uses the same context and
      // leaves it without a target.
      if (pGlyphContext->ops.AttachTarget(pGlyphContext, target, nullptr, nullptr, nullptr) == 0) {
        glyph->Draw(pGlyphContext);
        pGlyphContext->ops.AttachTarget(pGlyphContext, nullptr, nullptr, nullptr, nullptr);
      }
      DeleteGlyph(glyph);
    }
  }
  layout.DeleteGlyphs();
  int32_t count = 0;
  for (const char16_t* p = base; *p != 0; ++p) ++count;
  PlaceInlineGlyph(holder, count);
}

// ---- output ----

int32_t QVTMessageSprite::OutputText(const char16_t* units) {
  // Earlier glyphs are finished first, which sets nShown to the list's length. The loop at the end
  // can then start from nShown and touch only the new glyphs; times start again at 0 with the new
  // start tick.
  FlushText();
  nNextTime = 0;
  const std::u16string text = units != nullptr ? units : u"";
  std::u16string run;
  auto flushRun = [&] {
    if (!run.empty()) OutputRun(run.c_str());
    run.clear();
  };
  auto fontChild = [&] { return descStyle.FindOrCreateChild(0, u"font"); };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'\\') {
      run += text[i++];
      continue;
    }
    // Collected characters are drawn before the command is carried out, so they keep the style in
    // force when they were written.
    flushRun();
    if (i + 1 >= text.size()) break;  // a lone trailing backslash
    const char16_t command = text[i + 1];
    const char16_t next = i + 2 < text.size() ? text[i + 2] : 0;
    size_t at = i + 2;
    bool sign = false;
    char16_t after = 0;
    // For most commands ';' after the letter opens an argument and ':' ends it, while the form
    // without ';' resets to the attached style: "\c;FF0000:" colours the text and "\c:" takes the
    // colour back.
    switch (command) {
      case u'\\':
        OutputRun(u"\\");
        i = at;
        break;
      case u'n':
        if (next == u':') {
          OutputRun(u"\n");
          i = at + 1;
        } else if (next == u';') {
          // Words separated by ';' are kept whole, up to the closing ':'. With right 639 and the
          // pen at 600 there is room for 39, so a word 60 wide is moved to a new line first.
          at = i + 3;
          for (;;) {
            size_t end = at;
            while (end < text.size() && text[end] != u';' && text[end] != u':') ++end;
            if (end >= text.size()) {
              at = text.size();
              break;
            }
            const std::u16string word = text.substr(at, end - at);
            if (!word.empty()) {
              if (int64_t(layout.GetTextWidth(word.c_str())) > int64_t(layout.right) - layout.x) OutputRun(u"\n");
              OutputRun(word.c_str());
            }
            at = end + 1;
            if (text[end] == u':') break;
          }
          i = at;
        } else if (next == u'b' || next == u'i') {
          fontChild()->SetAttrString(next == u'b' ? u"bold" : u"italic", u"false");
          ApplyStyle();
          i = at + 1;
        } else {
          i = at;
        }
        break;
      case u'b':
      case u'i':
        fontChild()->SetAttrString(command == u'b' ? u"bold" : u"italic", u"true");
        ApplyStyle();
        i = at;
        break;
      case u's':
        if (Starts(text, i + 1, u"style;")) {
          at = i + 7;
          const std::u16string name = TakeUntilColon(text, &at);
          SelectStyle(name.c_str());
          i = at;
        } else if (next == u':') {
          fontChild()->SetAttrInteger(u"size", AttachedFontSize());
          ApplyStyle();
          i = at + 1;
        } else if (next == u';') {
          at = i + 3;
          const int32_t n = TakeNumber(text, &at, false, &sign, &after);
          int64_t size = n;
          // -1 stands for the attached size and so cannot mean one smaller. Any other signed
          // number changes the working size, so "+4" on 16 gives 20, and an unsigned number is the
          // size itself.
          if (n == -1) {
            size = AttachedFontSize();
          } else if (sign) {
            EDescription* font = descStyle.FindChild(0, u"font");
            size = int64_t(font != nullptr ? font->GetAttrInteger(u"size", 16) : 16) + n;
          }
          fontChild()->SetAttrInteger(u"size", int32_t(std::clamp<int64_t>(size, -kMaxFontSize, kMaxFontSize)));
          ApplyStyle();
          i = at;
        } else {
          run += u's';
          i = i + 2;
        }
        break;
      case u'f':
        if (next == u';') {
          at = i + 3;
          const std::u16string face = TakeUntilColon(text, &at);
          fontChild()->SetAttrString(u"face", face.c_str());
          ApplyStyle();
          i = at;
        } else {
          EWideString face;
          EDescription* style = AttachedStyle();
          EDescription* font = style != nullptr ? style->FindChild(0, u"font") : nullptr;
          if (font != nullptr) font->GetAttrString(face, u"face", u"");
          fontChild()->SetAttrString(u"face", Units(face));
          ApplyStyle();
          i = std::min(at + 1, text.size());
        }
        break;
      case u'c':
        if (Starts(text, i + 1, u"center:")) {
          // Set in tsCurrent and not in descStyle, because it is meant for the next run alone;
          // OutputRun clears it after use.
          tsCurrent.alignment = TextStyle::kCenter;
          i = i + 8;
        } else if (next == u';') {
          at = i + 3;
          // Colours are read as hexadecimal and a second one is for the shadow:
          // "\c;FF0000;404040:" stores "0FF0000H" for the text and "0404040H" for the shadow.
          const int32_t colour = TakeNumber(text, &at, true, &sign, &after);
          descStyle.FindOrCreateChild(0, u"text")->SetAttrString(u"color", ColourText(colour).c_str());
          if (after == u';') {
            const int32_t shadow = TakeNumber(text, &at, true, &sign, &after);
            descStyle.FindOrCreateChild(0, u"shadow")->SetAttrString(u"color", ColourText(shadow).c_str());
          }
          ApplyStyle();
          i = at;
        } else if (next == u':') {
          if (EDescription* style = AttachedStyle()) {
            for (const char16_t* tag : {u"text", u"shadow"}) {
              const int32_t own = descStyle.FindChildIndex(0, tag);
              // The working children are removed even when the attached style has no such child,
              // so nothing of an earlier colour command remains. Without an attached style the
              // colours stay as they are.
              if (own >= 0) descStyle.RemoveChildAt(uint32_t(own));
              if (EDescription* source = style->FindChild(0, tag)) {
                auto* copy = new EDescription(*source);
                if (copy != nullptr && !descStyle.AppendChild(copy)) delete copy;
              }
            }
            ApplyStyle();
          }
          i = at + 1;
        } else {
          run += u'c';
          i = i + 2;
        }
        break;
      case u'r':
        if (Starts(text, i + 1, u"right:")) {
          tsCurrent.alignment = TextStyle::kRight;
          i = i + 7;
        } else if (next == u';') {
          // The base ends at the second ';' and the ruby at ':', as in "\r;base;ruby:". Without
          // the second ';' the rest of the text is not output.
          at = i + 3;
          const size_t split = text.find(u';', at);
          if (split == std::u16string::npos) {
            i = text.size();
            break;
          }
          const std::u16string base = text.substr(at, split - at);
          at = split + 1;
          const std::u16string ruby = TakeUntilColon(text, &at);
          OutputRuby(base.c_str(), ruby.c_str());
          i = at;
        } else {
          run += u'r';
          i = i + 2;
        }
        break;
      case u'x':
        if (next == u';') {
          at = i + 3;
          const std::u16string id = TakeUntilColon(text, &at);
          OutputPicture(id.c_str());
          i = at;
        } else {
          i = std::min(at + 1, text.size());
        }
        break;
      case u'v':
        if (next == u';') {
          at = i + 3;
          // The speed is taken as written, without nSpeedScale. If no second number follows, the
          // fade returns to its default instead of keeping the last value.
          nSpeed = TakeNumber(text, &at, false, &sign, &after);
          nFade = after == u';' ? TakeNumber(text, &at, false, &sign, &after) : nDefaultFade;
          i = at;
        } else {
          nSpeed = Clamp32(int64_t(nSpeedScale) * nDefaultSpeed / 256);
          nFade = nDefaultFade;
          i = std::min(at + 1, text.size());
        }
        break;
      case u'h':
        if (next == u';') {
          at = i + 3;
          const int32_t n = TakeNumber(text, &at, false, &sign, &after);
          if (n == -1) {
            SetLineHeight(AttachedLineHeight());
          } else if (sign) {
            // A signed height is relative to the attached one, not to the current one as with
            // sizes: if the attached height is 24, "\h;+4:" gives 28 however often it is repeated.
            SetLineHeight(int64_t(AttachedLineHeight()) + n);
          } else {
            SetLineHeight(n);
          }
          i = at;
        } else {
          SetLineHeight(AttachedLineHeight());
          i = std::min(at + 1, text.size());
        }
        break;
      default:
        i = at;
        break;
    }
  }
  flushRun();

  for (size_t g = size_t(std::max(nShown, 0)); g < glyphs.size(); ++g) {
    EMsgImageSprite* glyph = glyphs[g];
    SpriteParam::Point at;
    glyph->GetPosition(&at);
    // The pen ignores scrolling, so new glyphs are moved up by what has already been scrolled: y
    // 480 after 48 rows becomes 432 and follows the visible text.
    glyph->MovePosition(at.x, Clamp32(int64_t(at.y) - nScrolled));
    // The glyph is made invisible before it is added and shown, so it does not flash up before
    // OnTimer reaches its time.
    glyph->SetTransparency(256);
    AddSprite(0, glyph);
    glyph->Show(true);
  }
  // Taken after the parsing and drawing, so the time spent on them does not make the first glyphs
  // appear late together.
  dwStartTime = platform::GetTickCount();
  if (uint64_t(wszLog.GetLength()) + text.size() <= kLongestLog) {
    wszLog += QVTWideString(text.c_str());
  }
  return 0;
}

// ---- time ----

void QVTMessageSprite::ScrollGlyphs(int32_t amount) {
  for (size_t g = 0; g < glyphs.size();) {
    EMsgImageSprite* glyph = glyphs[g];
    SpriteParam::Point at;
    glyph->GetPosition(&at);
    const int32_t y = Clamp32(int64_t(at.y) - amount);
    glyph->MovePosition(at.x, y);
    const int32_t height = glyph->GetImage() != nullptr ? glyph->GetImage()->nHeight : 0;
    // A glyph goes once its last row is above the image: with height 16 it is kept at y -15 and
    // deleted at y -16.
    if (int64_t(y) + height - 1 < 0) {
      DeleteGlyph(glyph);
      glyphs.erase(glyphs.begin() + int64_t(g));
      // nShown counts finished glyphs at the front of the list, so it drops with each of them that
      // is erased. The index stays, because the next glyph has moved into its place.
      if (int32_t(g) < nShown) --nShown;
      continue;
    }
    ++g;
  }
  nScrolled = Clamp32(int64_t(nScrolled) + amount);
}

bool QVTMessageSprite::OnTimer(uintptr_t id) {
  const int32_t bottom = ImageHeight();
  // The difference is taken in 32 unsigned bits, which stays right when the tick counter wraps:
  // from 0xFFFFFFF0 to 0x10 is 32.
  const int64_t t = int64_t(uint32_t(platform::GetTickCount() - dwStartTime));
  bool allDone = true, overflow = false;
  for (size_t g = size_t(std::max(nShown, 0)); g < glyphs.size(); ++g) {
    EMsgImageSprite* glyph = glyphs[g];
    const int64_t d = t - glyph->nAppearTime;
    if (d < 0) {
      allDone = false;
      continue;
    }
    int32_t level = 0;
    // The glyph's own fade decides: one made at fade 0 never divides by it.
    if (glyph->nFadeTime > 0 && d < glyph->nFadeTime) level = int32_t(256 - d * 256 / glyph->nFadeTime);
    if (glyph->GetTransparency() != level) glyph->SetTransparency(level);
    SpriteParam::Point at;
    glyph->GetPosition(&at);
    const int32_t height = glyph->GetImage() != nullptr ? glyph->GetImage()->nHeight : 0;
    // A glyph at y 470 with height 16 ends at row 485, which is past an image of 480 rows. One
    // that is still invisible does not cause scrolling yet.
    if (level < 256 && int64_t(at.y) + height - 1 >= bottom) overflow = true;
    if (level != 0) {
      // nShown moves only over an unbroken run of solid glyphs that fit. Were it to pass one below
      // the edge, later ticks would not look at that glyph again and the scrolling would stop
      // early.
      allDone = false;
    } else if (allDone && !overflow) {
      nShown = int32_t(g) + 1;
    }
  }
  // Timer 1 alone scrolls, one row a tick, so the text glides up; ticks with other ids still
  // update the fading.
  if (id == 1 && overflow) ScrollGlyphs(1);
  return QVTSprite::OnTimer(id);
}

int32_t QVTMessageSprite::FlushText() {
  const int32_t height = ImageHeight();
  int64_t most = 0;
  for (size_t g = size_t(std::max(nShown, 0)); g < glyphs.size(); ++g) {
    EMsgImageSprite* glyph = glyphs[g];
    SpriteParam::Point at;
    glyph->GetPosition(&at);
    const int32_t h = glyph->GetImage() != nullptr ? glyph->GetImage()->nHeight : 0;
    // This is how far the lowest glyph sticks out: y 470, height 16 and image height 480 give 6,
    // and the text moves up by that in one step.
    most = std::max(most, int64_t(at.y) + h - 1 - height + 1);
    glyph->Show(true);
    glyph->SetTransparency(0);
  }
  if (most > 0) ScrollGlyphs(Clamp32(most));
  // Set after scrolling, because ScrollGlyphs may have erased glyphs and shortened the list.
  nShown = int32_t(glyphs.size());
  return 0;
}

// ---- the sprite's parts ----

void QVTMessageSprite::ForgetGlyph(ESprite* sprite) {
  // This serves deletions and removals that come from outside: the sprite must leave the glyph
  // list, or the list would keep a pointer it no longer owns. During DeleteGlyph the list is the
  // caller's business.
  if (deletingGlyph_ || glyphs.empty() || sprite == nullptr || sprite->GetOwner() != this) return;
  auto* glyph = SafeCast<EMsgImageSprite>(sprite);
  if (glyph == nullptr) return;
  for (size_t g = glyphs.size(); g-- > 0;) {
    if (glyphs[g] != glyph) continue;
    if (ImageBuffer* image = glyph->GetImage())
      glyphBytes_ -= std::min(glyphBytes_, uint64_t(image->nWidth) * uint64_t(image->nHeight) * 4);
    glyphs.erase(glyphs.begin() + int64_t(g));
    if (int32_t(g) < nShown) --nShown;
    return;
  }
}

int32_t QVTMessageSprite::DeleteSprite(ESprite* sprite) {
  // The glyph is forgotten before the base call, after which the sprite may no longer exist.
  ForgetGlyph(sprite);
  return QVTSprite::DeleteSprite(sprite);
}

int32_t QVTMessageSprite::RemoveSprite(ESprite* sprite) {
  ForgetGlyph(sprite);
  return QVTSprite::RemoveSprite(sprite);
}

void QVTMessageSprite::DetachAllReference(QVTContext* ctx) {
  {
    DirectSpriteLock lock(this);
    ClearText();
  }
  QVTSprite::DetachAllReference(ctx);
}

void QVTMessageSprite::RemoveAllSprites() {
  // The glyphs belong to nobody else: detached, they would be lost, so they go with the text.
  for (EMsgImageSprite* glyph : glyphs) DeleteGlyph(glyph);
  glyphs.clear();
  nShown = 0;
  QVTSprite::RemoveAllSprites();
}

void QVTMessageSprite::DeleteAllSprites() {
  ClearText();
  QVTSprite::DeleteAllSprites();
}

int32_t QVTMessageSprite::DeleteImage() {
  // The glyphs go but the pen and the log stay, unlike in ClearText; RemoveAllSprites does the
  // same.
  for (EMsgImageSprite* glyph : glyphs) DeleteGlyph(glyph);
  glyphs.clear();
  nShown = 0;
  return QVTSprite::DeleteImage();
}

void QVTMessageSprite::ReleaseResource() {
  // While loadingState_ is set, only the base's part is released here and this class's own steps,
  // including dropping the style manager, are skipped.
  if (loadingState_) {
    QVTSprite::ReleaseResource();
    return;
  }
  {
    DirectSpriteLock lock(this);
    ClearText();
  }
  QVTSprite::ReleaseResource();
  DeleteImage();
  refStyleManager.SetTarget(nullptr, nullptr);
  pStyleManager = nullptr;
  pAttachedStyle = nullptr;
}

void QVTMessageSprite::LinkChildren() {
  QVTSprite::LinkChildren();
  refStyleManager.LinkChildren();
}

int32_t QVTMessageSprite::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  QVTSprite::DumpObject(out, indent, ctx);
  const EString ansi(Units(wszLog), int32_t(wszLog.GetLength()));
  if (ansi.GetLength() != 0) out->Write(ansi.GetBuffer(), ansi.GetLength());
  return 0;
}

// ---- saved state ----

namespace {

void PutU32(std::vector<uint8_t>& bytes, uint32_t v) {
  // The lowest byte comes first whatever the machine: 0x12345678 is written as 78 56 34 12.
  // TakeU32 puts it together in the same order.
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& bytes, const EWideString& text) {
  PutU32(bytes, text.GetLength());
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    bytes.push_back(uint8_t(text.GetBuffer()[i]));
    bytes.push_back(uint8_t(text.GetBuffer()[i] >> 8));
  }
}

uint64_t BytesLeft(UVOFileObject* stream) {
  const uint64_t length = stream->GetLargeLength(), at = stream->GetLargePointer();
  return length > at ? length - at : 0;
}

bool TakeU32(UVOFileObject* stream, uint32_t* v) {
  uint8_t b[4];
  if (stream->Read(b, 4) != 4) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// A saved text no longer than the limit and what is left; it ends at its first zero unit.
bool TakeText(UVOFileObject* stream, uint32_t limit, QVTWideString* out) {
  uint32_t n = 0;
  // The length is checked against the limit and the bytes left before the buffer is made, so a
  // damaged save cannot ask for a huge allocation. The limits also keep n * 2 within 32 bits.
  if (!TakeU32(stream, &n) || n > limit || uint64_t(n) * 2 > BytesLeft(stream)) return false;
  std::vector<uint8_t> units(size_t(n) * 2);
  if (n != 0 && stream->Read(units.data(), n * 2) != n * 2) return false;
  std::u16string text;
  for (uint32_t i = 0; i < n; ++i) {
    const char16_t c = char16_t(units[2 * i] | units[2 * i + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  *out = QVTWideString(text.c_str());
  return true;
}

}  // namespace

const char* QVTMessageSprite::Save(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = QVTSprite::Save(stream, ctx)) return e;
  if (const char* e = refStyleManager.Save(stream, ctx)) return e;
  std::vector<uint8_t> bytes;
  // Load reads in this same order: style name, style length and document, four speed and fade
  // values, log. The glyph list is not among them, since the log is enough to rebuild it.
  PutText(bytes, wszStyleName);
  // The document is written to memory first because its length has to stand in front of it.
  EMemoryFile style;
  style.Create(0);
  {
    SpriteLockScope lock(this);
    if (descStyle.WriteDescription(&style, 0, 2, kEncodingShiftJis) != 0) return kSaveFailedText;
  }
  PutU32(bytes, style.GetLength());
  bytes.insert(bytes.end(), style.GetBuffer(), style.GetBuffer() + style.GetLength());
  for (int32_t v : {nDefaultSpeed, nSpeed, nDefaultFade, nFade}) PutU32(bytes, uint32_t(v));
  PutText(bytes, wszLog);
  return stream->Write(bytes.data(), uint32_t(bytes.size())) == bytes.size() ? nullptr : kSaveFailedText;
}

const char* QVTMessageSprite::Load(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = QVTSprite::Load(stream, ctx)) return e;
  if (const char* e = refStyleManager.Load(stream, ctx)) return e;
  // Name, style, numbers and log are read into locals and stored only when all have been read, so
  // a failure here leaves this class's style, speeds and log as they were. A style length of 0
  // means an empty style.
  QVTWideString name, log;
  if (!TakeText(stream, kLongestName, &name)) return kLoadFailedText;
  uint32_t m = 0;
  if (!TakeU32(stream, &m) || m > kLargestStyleBytes || m > BytesLeft(stream)) return kLoadFailedText;
  EStreamBuffer fifo;
  if (m != 0) {
    uint8_t* room = fifo.PutBuffer(m);
    if (room == nullptr || stream->Read(room, m) != m) return kLoadFailedText;
    fifo.Flush(m);
  }
  EDescription style;
  if (m != 0 && style.ReadDescription(fifo, 2, kEncodingShiftJis) != 0) return kLoadFailedText;
  uint32_t v[4];
  for (uint32_t& word : v)
    if (!TakeU32(stream, &word)) return kLoadFailedText;
  if (!TakeText(stream, kLongestLog, &log)) return kLoadFailedText;

  SpriteLockScope lock(this);
  wszStyleName = name;
  descStyle.CopyFrom(style);
  descStyle.SetTag(u"");
  nDefaultSpeed = int32_t(v[0]);
  nSpeed = int32_t(v[1]);
  nDefaultFade = int32_t(v[2]);
  nFade = int32_t(v[3]);
  wszLog = log;
  ApplyStyle();
  return nullptr;
}

const char* QVTMessageSprite::CommitAllReference(QVTContext* ctx) {
  if (const char* e = QVTSprite::CommitAllReference(ctx)) return e;
  if (const char* e = refStyleManager.CommitAllReference(ctx)) return e;
  pStyleManager = SafeCast<EFormResourceManager>(ResolveReference(&refStyleManager));
  // Without a recorded area or a manager the text cannot be rebuilt; the loaded style and log
  // simply stay.
  if (nCreatedFormat == -1 || nCreatedWidth == 0 || nCreatedHeight == 0 || pStyleManager == nullptr) return nullptr;
  // Both copies are needed: SetMessageArea clears the log, and the attached style overwrites
  // descStyle below.
  EDescription kept(descStyle);
  const QVTWideString log = wszLog;
  SetMessageArea(nCreatedWidth, nCreatedHeight);
  if (EDescription* attached = AttachedStyle()) {
    descStyle.CopyFrom(*attached);
    descStyle.SetTag(u"");
    ApplyStyle();
  }
  descStyle.CopyFrom(kept);
  ApplyStyle();
  // SetMessageArea cleared the text before it set the new right edge. Clearing again puts the pen
  // at the start for the final edge and direction.
  ClearText();
  // The replay also writes the log again, once, since it was empty. FlushText then shows the text
  // at once, so a loaded message does not type itself out anew.
  OutputText(Units(log));
  FlushText();
  return nullptr;
}
