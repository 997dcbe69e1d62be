// The form resource manager: loads skins and keeps what they hold. A skin is an archive holding the
// document "system.inf" and the image and sound files it names:
//
//   <skin>
//     <resource> <image id=".." src="dir\file"/> <sound id=".." src=".." way="auto|static|dynamic"/> </resource>
//     <declare_style> <any-tag id=".."> ..style children.. </any-tag> ... </declare_style>
//     <window id=".." ...> objects </window>   <page id=".." ...> objects </page>
//   </skin>
//
// Three tables, each sorted by id (UTF-16 code-unit order, case-sensitive): resources (animations or
// sounds), styles (copies of the style elements) and pages (copies of "window" and "page" elements;
// a later page of an id replaces the earlier one). Widgets name resource images by reference texts
// "id" or "id:RECT(x, y, width, height)"; a reference with a rectangle gives a view of the image.
//
// Skins are outside data: the document's byte size, the number of entries of each table and the pixel
// bytes of all resource images together are bounded; a resource that cannot be read is reported
// through ReportWarning and loading goes on.
#pragma once
#include <cstdint>
#include <vector>

#include "base/Description.h"
#include "base/ErrorCode.h"
#include "base/FileObject.h"
#include "base/Object.h"
#include "base/String.h"
#include "graphics/ImageBuffer.h"

class ESpriteInterface;
class OYRAnimation;
class ZAFTUArchive;
struct TextStyle;
struct ProgressBarStyle;
struct StaticFrameStyle;
struct ButtonStyle;
struct ScrollBarStyle;
struct EditTextStyle;
struct ListViewStyle;
struct ComboListStyle;
struct ComboListViews;

// Storage for the views that image references with a rectangle give while a style is read; the style
// records point into it, so it must outlive their use.
struct SkinImageViews {
  static constexpr uint32_t kCapacity = 32;
  ImageBufferView views[kCapacity];
  uint32_t used = 0;
  // The next free view, or null when all are taken.
  ImageBufferView* Next() { return used < kCapacity ? &views[used++] : nullptr; }
};

class EFormResourceManager : public UVOObject {
  UVO_DECLARE_CLASS(EFormResourceManager)

 public:
  // Nested "object" pages of a form.
  static constexpr int32_t kMaxNesting = 16;
  // Bounds of a skin.
  static constexpr uint32_t kMaxDocumentBytes = 16u << 20;
  static constexpr uint32_t kMaxTableEntries = 65536;
  static constexpr uint64_t kMaxResourceImageBytes = uint64_t(1) << 30;
  // The widgets one page build makes, nested pages included (a page may hold itself many times).
  static constexpr uint32_t kMaxPageWidgets = 65536;

  EFormResourceManager() = default;
  EFormResourceManager(const EFormResourceManager&) = delete;
  EFormResourceManager& operator=(const EFormResourceManager&) = delete;
  ~EFormResourceManager() override;

  // Deletes every resource, style and page (each table from its last entry to its first).
  virtual void DeleteContents();
  // Warnings about single resources, styles and objects; nothing here.
  virtual void ReportWarning(const char* text);
  // Loads the skin archive open in file; document receives the parsed "system.inf". Null, or the
  // message of the first fatal problem (what was loaded before it stays).
  virtual EErrorCode LoadSkin(UVOFileObject* file, EDescription* document);
  // ReadResourceEntry for every child; 0.
  virtual int32_t ReadResources(EDescription* element, ZAFTUArchive* archive);
  // One "image" or "sound" element: 0, or 1 after a warning (and for other tags).
  virtual int32_t ReadResourceEntry(EDescription* element, ZAFTUArchive* archive);
  // Takes over the object (an animation or a sound) under the id, after equal ids; 0, or 1 when the
  // table is full (the object is then deleted).
  virtual int32_t AddResource(const char16_t* id, UVOObject* object);
  virtual UVOObject* FindResource(const char16_t* id);
  // AddStyle for every child; 0.
  virtual int32_t ReadStyles(EDescription* element);
  // A copy of the element under its "id"; 0, or 1 when the table is full or memory is exhausted.
  virtual int32_t AddStyle(EDescription* element);
  virtual EDescription* FindStyle(const char16_t* id);

  EDescription* FindPage(const char16_t* id) const;
  uint32_t GetResourceCount() const { return uint32_t(resources_.size()); }
  // Entries by index in id order; null past the end.
  const EWideString* GetResourceID(uint32_t index) const {
    return index < resources_.size() ? resources_[index].id : nullptr;
  }
  EDescription* GetStyleAt(uint32_t index) const {
    return index < styles_.size() ? static_cast<EDescription*>(styles_[index].object) : nullptr;
  }
  uint32_t GetStyleCount() const { return uint32_t(styles_.size()); }
  uint32_t GetPageCount() const { return uint32_t(pages_.size()); }
  int32_t GetNestingCount() const { return nesting_; }
  void SetNestingCount(int32_t count) { nesting_ = count; }

  // The animation a reference names, and its rectangle {x, y, width, height} when it has one (hasRect
  // tells). Null when the id names no animation or the rectangle is malformed.
  OYRAnimation* ResolveImageRef(const char16_t* reference, ImageArea* rect, bool* hasRect);
  // The animation's current image, or a view of the rectangle (clipped to the image) written into
  // view. Null when the reference does not resolve or the clipped rectangle is empty.
  ImageBufferView* GetImage(const char16_t* reference, ImageBufferView* view);
  // GetImage of an attribute holding a reference, its view taken from the storage; null when the
  // attribute is missing or the reference does not resolve.
  const ImageBufferView* GetImageAttribute(EDescription* element, const char16_t* name, SkinImageViews& views);

  // Style readers of the widgets: 0, or 1 after a warning (or for a piece that does not resolve).
  // The object element (or null) gives the size attributes of the object the style is read for.
  int32_t ReadTextStyle(TextStyle* style, EDescription* element);
  int32_t ReadProgressBarStyle(ProgressBarStyle* style, EDescription* element, EDescription* object,
                               SkinImageViews& views);
  int32_t ReadStaticFrameStyle(StaticFrameStyle* style, EDescription* element, SkinImageViews& views);
  int32_t ReadButtonStyle(ButtonStyle* style, EDescription* element, EDescription* object, SkinImageViews& views);
  int32_t ReadScrollBarStyle(ScrollBarStyle* style, EDescription* element, EDescription* object,
                             SkinImageViews& views);
  // 1 without a "frame" (after a warning).
  int32_t ReadEditTextStyle(EditTextStyle* style, EDescription* element, SkinImageViews& views);
  // 1, without a warning, when a state and "normal" are both missing.
  int32_t ReadListViewStyle(ListViewStyle* style, EDescription* element, EDescription* object);
  // 1 when a part's reader fails; the views hold the parts' images while the combo list is built.
  int32_t ReadComboListStyle(ComboListStyle* style, EDescription* element, EDescription* object,
                             ComboListViews& views);

  // Form pages. A page is built into a target by FindPage, the target's SetNextChildNumber (0),
  // BuildPageBase and BuildObjects. The widgets keep references into this manager and its
  // resources, which must outlive them.
  // The background ("bg" image, or an empty "width" x "height" image), the target's ID and position;
  // 0, or 1 when the background cannot be made.
  virtual int32_t BuildPageBase(ESpriteInterface* target, EDescription* page);
  // BuildObject for every element of the page, in document order; 0.
  virtual int32_t BuildObjects(ESpriteInterface* parent, EDescription* page);
  // One object element made, placed and added to the parent; 0, or 1 when no widget was made.
  virtual int32_t BuildObject(ESpriteInterface* parent, EDescription* element);
  // The widget of an object element by its tag, its "command" read; null after a warning.
  virtual ESpriteInterface* CreateWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateImageWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateStaticFrameWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateStaticTextWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateProgressBarWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateButtonWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateScrollBarWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateEditTextWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateListViewWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateObjectWidget(ESpriteInterface* parent, EDescription* element);
  virtual ESpriteInterface* CreateNoWidget(ESpriteInterface* parent, EDescription* element);
  // Combo lists are not a page tag: only a direct call builds one.
  virtual ESpriteInterface* CreateComboListWidget(ESpriteInterface* parent, EDescription* element);

 protected:
  struct Entry {
    EWideString* id;
    UVOObject* object;
  };

  // The first index whose id sorts after the id (after equal ones).
  static size_t UpperBound(const std::vector<Entry>& table, const char16_t* id);
  // A halving search for an exact id.
  static UVOObject* Find(const std::vector<Entry>& table, const char16_t* id);
  // Takes over the object; false (object deleted) when the table is full or memory is exhausted.
  static bool Insert(std::vector<Entry>& table, const char16_t* id, UVOObject* object);
  static void DeleteTable(std::vector<Entry>& table);
  // The pixel bytes of an animation's frames.
  static uint64_t ImageBytes(const OYRAnimation* animation);
  // "image" and "sound" entries.
  int32_t ReadImageEntry(EDescription* element, ZAFTUArchive* archive);
  int32_t ReadSoundEntry(EDescription* element, ZAFTUArchive* archive);
  // "<prefix><text as code page 932><suffix>".
  static EString WarningText(const char* prefix, const EWideString& text, const char* suffix);
  // The declared style an object's "style" names; null after the kind's warning.
  EDescription* FindObjectStyle(EDescription* element, const char* kind);
  // A fatal load problem: traced, then returned.
  static EErrorCode LoadFailure(const char* text);

  std::vector<Entry> resources_;
  std::vector<Entry> styles_;
  std::vector<Entry> pages_;
  uint64_t imageBytes_ = 0;
  int32_t nesting_ = 0;
  uint32_t pageWidgets_ = 0;
};
