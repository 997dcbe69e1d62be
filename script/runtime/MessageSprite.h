// QVTMessageSprite: the script type "MessageSprite", the story text of a game. Text handed to
// OutputMessage is laid out by the text renderer and cut into glyphs; every glyph is a small image
// sprite of its own that appears at its time after the output, fading in, inside a message area that
// scrolls up one pixel per display tick while the newest glyphs hang below its bottom.
//
// Backslash sequences in the text switch the font face, size, bold and italic, the colours, the line
// height and the speed, break lines, align the next run, put ruby over a word and pictures of the
// attached skin inline. The look comes from a text style of a ResourceManager the script attaches;
// the sequences change a private copy of it.
//
// Methods are base-first: 0-89 the Sprite's (Resource's included), 90-99 the ten own ones below.
// Texts from scripts and saves are outside data: the glyphs of a message, the sizes of glyph images,
// the font size and line height and the saved texts are bounded.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Description.h"
#include "graphics/FontObject.h"
#include "graphics/RealFontImage.h"
#include "script/machine/Reference.h"
#include "script/machine/WideString.h"
#include "script/runtime/Sprite.h"
#include "sprites/TextStyle.h"

class EFormResourceManager;
struct RenderContext3D;

class QVTMessageSprite : public QVTSprite {
  UVO_DECLARE_CLASS(QVTMessageSprite)

 public:
  static constexpr int32_t kOwnMethodCount = 10;
  static constexpr int32_t kMethodCount = QVTSprite::kMethodCount + kOwnMethodCount;
  // The most glyphs a message holds; text beyond them is not shown.
  static constexpr uint32_t kMaxGlyphs = 65536;
  // The most pixel bytes the glyph images of a message hold together; glyphs beyond are not made.
  static constexpr uint64_t kMaxGlyphBytes = uint64_t(256) << 20;
  // The largest font size (in pixels) and line height the sequences and styles may set.
  static constexpr int32_t kMaxFontSize = 1024;
  static constexpr int32_t kMaxLineHeight = 65536;
  // The frame's bottom: text may run far below the image; the visible part is the image.
  static constexpr int32_t kFrameBottom = 0x7FFFF;

  // One glyph of the message: an image sprite with its appearance time and fade-in.
  class EMsgImageSprite : public EImageSprite {
    UVO_DECLARE_CLASS_AS("QVTMessageSprite::EMsgImageSprite")

   public:
    EMsgImageSprite() = default;
    ~EMsgImageSprite() override;
    // Shows a picture of the skin: the image is attached (not copied) and held, so that it stays valid
    // after the skin that holds it is deleted.
    void HoldPicture(ImageBuffer* image);

    int32_t nAppearTime = 0;  // ms after the output at which it begins to appear
    int32_t nFadeTime = 0;    // ms the fade-in lasts

   private:
    ImageBuffer* held_ = nullptr;
  };

  QVTMessageSprite();
  ~QVTMessageSprite() override;

  // ---- script object ----
  const char16_t* GetTypeName() const override;
  // "MessageSprite", then as a Sprite.
  QVTObject* CastByTypeName(const char16_t* typeName) override;
  // A new MessageSprite with a copy of the image and the same drawing parameters; no style or text.
  QVTObject* Duplicate() override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  // The glyphs go before the Sprite lets its children go.
  void DetachAllReference(QVTContext* ctx) override;
  // After a load: the message area made again and the logged text shown complete at once, in the
  // style that was in force.
  const char* CommitAllReference(QVTContext* ctx) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;

  // ---- Resource ----
  void ReleaseResource() override;

  // ---- sprite tree ----
  // A glyph deleted or detached by others leaves the glyph list first.
  int32_t DeleteSprite(ESprite* sprite) override;
  int32_t RemoveSprite(ESprite* sprite) override;
  void RemoveAllSprites() override;
  void DeleteAllSprites() override;
  void SetFontFace(const char16_t* face) override;
  // The glyphs' fade-in and the scroll, then the Sprite's step.
  bool OnTimer(uintptr_t id) override;
  // The image part's release: the glyphs go with the image.
  int32_t DeleteImage() override;

  // ---- the message ----
  // Clears the text and makes the area's image (width x height, 32 bits with alpha): 0, or 1 when
  // the image cannot be made.
  virtual int32_t SetMessageArea(int32_t width, int32_t height);
  // Completes the previous output, then lays the text out into glyphs that appear from now on. 0.
  virtual int32_t OutputText(const char16_t* text);
  // Shows every waiting glyph at once, scrolling by the whole overflow. 0.
  virtual int32_t FlushText();
  // Deletes every glyph; the cursor goes to the start, the scroll and the log are emptied. 0.
  virtual int32_t ClearText();

  // Binds the manager and attaches its style of the name: 0 found, 1 not.
  int32_t AttachStyle(QVTObject* manager, EFormResourceManager* form, const char16_t* name, QVTContext* ctx);
  // The named style (empty: the attached style's name) becomes the current style: 0, 1 when there is
  // no manager or no such style.
  int32_t SelectStyle(const char16_t* name);
  void SetDefaultSpeed(int32_t speed, int32_t fade, int32_t scale);
  // The attached style, looked up again in the manager (null when none).
  EDescription* AttachedStyle();
  // Reads the current style into the record, the fonts and the layout.
  void ApplyStyle();

  bool IsPending() const { return nShown < int32_t(glyphs.size()); }
  int32_t GetShownCount() const { return nShown; }
  int32_t GetScrolled() const { return nScrolled; }
  const std::vector<EMsgImageSprite*>& GetGlyphs() const { return glyphs; }
  uint64_t GetGlyphBytes() const { return glyphBytes_; }
  const QVTWideString& GetLog() const { return wszLog; }
  const TextStyle& GetCurrentStyle() const { return tsCurrent; }
  EDescription& GetStyleDescription() { return descStyle; }
  int32_t GetSpeed() const { return nSpeed; }
  int32_t GetFade() const { return nFade; }
  ERealFontImage& GetLayout() { return layout; }

 private:
  // One run of text through the layout into glyphs.
  void OutputRun(const char16_t* run);
  // The glyph sprite of a layout glyph, its image drawn in the shadow and text colours; null when the
  // layout glyph has no image or the sprite cannot be made.
  EMsgImageSprite* MakeGlyph(EGlyphSprite* glyph);
  // Appends a glyph of the layout (false when the message is full: the glyph is deleted).
  bool AppendGlyph(EMsgImageSprite* glyph);
  // Counts an image of that size against the glyph bound; false when it does not fit.
  bool ReserveGlyphBytes(int64_t width, int64_t height);
  // A picture or ruby glyph standing for count characters, placed on the line's bottom.
  void PlaceInlineGlyph(EMsgImageSprite* glyph, int32_t count);
  void OutputRuby(const char16_t* base, const char16_t* ruby);
  void OutputPicture(const char16_t* id);
  // Deletes the glyph through the server (or directly when it is not a child yet).
  void DeleteGlyph(EMsgImageSprite* glyph);
  // Takes a child out of the glyph list when it is a glyph.
  void ForgetGlyph(ESprite* sprite);
  // Moves every glyph up by the amount, deleting those wholly above the image.
  void ScrollGlyphs(int32_t amount);
  int32_t ImageHeight() const;
  int32_t AttachedFontSize();
  int32_t AttachedLineHeight();
  // The line height a sequence set, held to the bounds.
  void SetLineHeight(int64_t height);

  EFormResourceManager* pStyleManager = nullptr;
  QVTWideString wszStyleName;
  EDescription* pAttachedStyle = nullptr;
  EDescription descStyle;
  // The message style, made from descStyle by ApplyStyle: the record, both fonts and the bold flag.
  TextStyle tsCurrent{};
  std::unique_ptr<EFontObject> fontMain;
  std::unique_ptr<EFontObject> fontRuby;
  uint8_t fSimulateBold = 0;
  int32_t nDefaultSpeed = 0;
  int32_t nSpeed = 0;
  int32_t nSpeedScale = 256;
  int32_t nDefaultFade = 0;
  int32_t nFade = 0;
  int64_t nNextTime = 0;
  ERealFontImage layout;
  RenderContext3D* pGlyphContext = nullptr;
  std::vector<EMsgImageSprite*> glyphs;
  uint64_t glyphBytes_ = 0;  // of the images the glyphs made
  bool deletingGlyph_ = false;  // while the sprite deletes a glyph of its own list itself
  uint32_t dwStartTime = 0;
  int32_t nShown = 0;
  int32_t nScrolled = 0;
  QVTReference refStyleManager;
  QVTWideString wszLog;
};

// Names into the registry and the constructor for "MessageSprite".
void RegisterMessageSpriteClass();
