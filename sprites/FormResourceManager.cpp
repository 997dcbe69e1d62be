/*
 * Holds a skin's resources, styles and pages in three tables sorted by id, and answers lookups on
 * them. LoadSkin reads the skin's document from an archive, then fills the tables from its
 * elements. The tables own their ids and objects, so pointers handed out last until the entry is
 * deleted or replaced. Image references in the text are resolved against the resource table,
 * either to a whole image or to a rectangle of it. Entries that cannot be read mostly lead to a
 * warning, while a missing document or skin element ends the load.
 */
#include "sprites/FormResourceManager.h"

#include <algorithm>
#include <cstdlib>

#include "base/StreamBuffer.h"
#include "base/StreamWideString.h"
#include "base/Trace.h"
#include "media/OYRAnimation.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUArchive.h"
#include "media/sound/KELSoundStream.h"

UVO_IMPLEMENT_CLASS(EFormResourceManager, UVOObject)

namespace {

bool TagIs(EDescription* node, const char16_t* tag) { return CompareWideText(node->GetTag().GetBuffer(), tag) == 0; }

// Control characters count as space, as do tabs and line breaks; wider Unicode spaces do not.
bool IsSpace(char16_t unit) { return unit <= 0x20; }

// The reference's rectangle part after the ':' at text[at]: "RECT" and "(x, y, w, h)". Returns false
// for a malformed rectangle; hasRect stays false when the next token is not "RECT".
class RectangleReader {
 public:
  // The position given is the first unit after the ':', and at_ moves on from there as tokens are
  // taken.
  RectangleReader(const char16_t* text, size_t length, size_t at) : text_(text), length_(length), at_(at) {}

  bool Read(ImageArea* rect, bool* hasRect) {
    *hasRect = false;
    SkipSpace();
    size_t start = at_;
    while (at_ < length_ && IsWordUnit(text_[at_])) ++at_;
    // Another word, or none, means the whole image: "btn:" and "btn:FULL" both return true with
    // hasRect still false.
    if (EWideString(text_ + start, int32_t(at_ - start)).Compare(u"RECT") != 0 || at_ == start) return true;
    int32_t values[4];
    if (!Expect(u'(')) return false;
    for (int32_t i = 0; i < 4; ++i) {
      if (i > 0 && !Expect(u',')) return false;
      if (!Number(&values[i])) return false;
    }
    // The caller's rectangle is written after this last check, so a malformed one leaves it
    // untouched. Text after the ')' is not examined.
    if (!Expect(u')')) return false;
    *rect = ImageArea{values[0], values[1], values[2], values[3]};
    *hasRect = true;
    return true;
  }

 private:
  static bool IsWordUnit(char16_t u) {
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'_';
  }
  void SkipSpace() {
    while (at_ < length_ && IsSpace(text_[at_])) ++at_;
  }
  // On a mismatch the spaces are consumed but the unit itself is not.
  bool Expect(char16_t unit) {
    SkipSpace();
    if (at_ >= length_ || text_[at_] != unit) return false;
    ++at_;
    return true;
  }
  // A number as the documents read integers: decimal, or with a radix suffix.
  bool Number(int32_t* value) {
    SkipSpace();
    // Letters are taken along with the digits, so that a radix suffix stays part of the number.
    size_t start = at_;
    if (at_ < length_ && (text_[at_] == u'-' || text_[at_] == u'+')) ++at_;
    while (at_ < length_ && IsWordUnit(text_[at_])) ++at_;
    if (at_ == start) return false;
    EStreamWideString stream(text_ + start, int32_t(at_ - start));
    int32_t radix = stream.GetNumberRadix();
    if (radix < 0) return false;
    *value = stream.GetInteger(radix);
    // Units left over make the number malformed instead of cutting it short.
    return stream.IsAtEnd();
  }

  const char16_t* text_;
  size_t length_;
  size_t at_;
};

}  // namespace

// The qualified call names this class's version, the one a destructor can reach.
EFormResourceManager::~EFormResourceManager() { EFormResourceManager::DeleteContents(); }

// The result is a temporary: callers that pass its GetBuffer on may use the pointer until the end
// of that statement and must not keep it.
EString EFormResourceManager::WarningText(const char* prefix, const EWideString& text, const char* suffix) {
  EString message(prefix);
  message += EString(text.GetBuffer());
  return message + suffix;
}

// ---- tables ----

size_t EFormResourceManager::UpperBound(const std::vector<Entry>& table, const char16_t* id) {
  // Gives the index after the last id that is not greater. With ids a, b, b, d, the id b gives 3,
  // so an equal id is inserted after the existing ones.
  size_t low = 0, high = table.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (CompareWideText(table[mid].id->GetBuffer(), id) <= 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Returns the first equal entry the halving meets. Of two entries with the same id in a table of
// two, that is the second, as mid starts at 1; in larger tables it depends on their place.
UVOObject* EFormResourceManager::Find(const std::vector<Entry>& table, const char16_t* id) {
  size_t low = 0, high = table.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const int32_t order = CompareWideText(table[mid].id->GetBuffer(), id);
    if (order == 0) return table[mid].object;
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

// Takes over the object in either case: on false it has already been deleted, and the caller must
// not touch it again. A null id is stored as an empty one.
bool EFormResourceManager::Insert(std::vector<Entry>& table, const char16_t* id, UVOObject* object) {
  EWideString* copy = table.size() < kMaxTableEntries ? new EWideString(id != nullptr ? id : u"") : nullptr;
  if (copy == nullptr) {
    delete object;
    return false;
  }
  // Inserting at the upper bound keeps the order that both binary searches rely on.
  table.insert(table.begin() + ptrdiff_t(UpperBound(table, copy->GetBuffer())), Entry{copy, object});
  return true;
}

void EFormResourceManager::DeleteTable(std::vector<Entry>& table) {
  while (!table.empty()) {
    Entry entry = table.back();
    // The entry leaves the table before its object is deleted, so the table holds no dangling
    // pointer while the destructor runs.
    table.pop_back();
    delete entry.object;
    delete entry.id;
  }
}

void EFormResourceManager::DeleteContents() {
  DeleteTable(resources_);
  DeleteTable(styles_);
  DeleteTable(pages_);
  // The byte count belongs to the resources just deleted; left as it was, it would shrink the
  // budget for the next skin.
  imageBytes_ = 0;
  nesting_ = 0;
}

void EFormResourceManager::ReportWarning(const char*) {}

int32_t EFormResourceManager::AddResource(const char16_t* id, UVOObject* object) {
  if (Insert(resources_, id, object)) return 0;
  ReportWarning("resource タグ : リソースの数が多すぎます。");
  return 1;
}

UVOObject* EFormResourceManager::FindResource(const char16_t* id) { return Find(resources_, id); }

int32_t EFormResourceManager::AddStyle(EDescription* element) {
  EWideString id;
  element->GetAttrString(id, u"id", nullptr);
  // The table gets a copy because the element belongs to the caller's document, which may not live
  // as long.
  if (Insert(styles_, id.GetBuffer(), new EDescription(*element))) return 0;
  ReportWarning("declare_style タグ : スタイルの数が多すぎます。");
  return 1;
}

EDescription* EFormResourceManager::FindStyle(const char16_t* id) {
  // The cast relies on styles_ being filled by AddStyle, which stores EDescription objects.
  return static_cast<EDescription*>(Find(styles_, id));
}

// Answers 0 even if a style was refused, so the remaining styles are still read.
int32_t EFormResourceManager::ReadStyles(EDescription* element) {
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    EDescription* child = element->GetChildAt(i);
    // Text and comments between the styles are no styles.
    if (!child->IsTextNode() && !child->IsComment()) AddStyle(child);
  }
  return 0;
}

EDescription* EFormResourceManager::FindPage(const char16_t* id) const {
  return static_cast<EDescription*>(Find(pages_, id));
}

// ---- resources ----

uint64_t EFormResourceManager::ImageBytes(const OYRAnimation* animation) {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < animation->GetFrameCount(); ++i) {
    const ImageBuffer* frame = animation->GetFrameImage(i);
    // The stride's absolute value is used because it can be negative. Four frames with a stride of
    // -256 and a height of 64 count as 65536 bytes.
    if (frame != nullptr) bytes += uint64_t(std::abs(int64_t(frame->nStride))) * uint64_t(frame->nHeight);
  }
  return bytes;
}

int32_t EFormResourceManager::ReadResources(EDescription* element, ZAFTUArchive* archive) {
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    EDescription* child = element->GetChildAt(i);
    // An entry's result is ignored, so one unreadable image or sound does not fail the skin.
    if (!child->IsTextNode() && !child->IsComment()) ReadResourceEntry(child, archive);
  }
  return 0;
}

int32_t EFormResourceManager::ReadResourceEntry(EDescription* element, ZAFTUArchive* archive) {
  if (TagIs(element, u"image")) return ReadImageEntry(element, archive);
  if (TagIs(element, u"sound")) return ReadSoundEntry(element, archive);
  return 1;
}

int32_t EFormResourceManager::ReadImageEntry(EDescription* element, ZAFTUArchive* archive) {
  EWideString id, src;
  element->GetAttrString(id, u"id", nullptr);
  element->GetAttrString(src, u"src", nullptr);
  OYRAnimation* animation = new OYRAnimation;
  bool failed = true;
  EString path(src.GetBuffer());
  if (archive->OpenFileByPath(path.GetBuffer() != nullptr ? path.GetBuffer() : "", nullptr, 0) != 0) {
    ReportWarning(WarningText("image タグ : ", src, " を開けませんでした。").GetBuffer());
  } else {
    // The skin's images together stay within one budget; an image beyond it is not kept.
    if (animation->LoadZAFImage(archive, nullptr, 0) == 0 && animation->GetImage() != nullptr &&
        ImageBytes(animation) <= kMaxResourceImageBytes - imageBytes_) {
      failed = false;
    } else {
      ReportWarning(WarningText("image タグ : ", src, " を読み込めませんでした。").GetBuffer());
    }
    // Closes the entry on the path where it was opened, which leaves the archive free for the next
    // one.
    archive->CloseFileEntry();
  }
  if (failed) {
    // Whatever a failed or oversized load left behind goes before the small image is created.
    animation->DeleteImage();
    animation->CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 16, 16, 32, 0);
  }
  // Counted before AddResource, which deletes the animation when the table is full.
  imageBytes_ += ImageBytes(animation);
  AddResource(id.GetBuffer(), animation);
  return failed ? 1 : 0;
}

// Unlike an image, a sound that cannot be read leaves no entry under its id.
int32_t EFormResourceManager::ReadSoundEntry(EDescription* element, ZAFTUArchive* archive) {
  EWideString id, src, way;
  element->GetAttrString(id, u"id", nullptr);
  element->GetAttrString(src, u"src", nullptr);
  // A missing "way" reads as "auto"; any word other than "static" and "dynamic" is handled the
  // same way, by looking at the sound's length.
  element->GetAttrString(way, u"way", u"auto");
  EString path(src.GetBuffer());
  if (archive->OpenFileByPath(path.GetBuffer() != nullptr ? path.GetBuffer() : "", nullptr, 0) != 0) {
    ReportWarning(WarningText("sound タグ : ", src, " を開けませんでした。").GetBuffer());
    return 1;
  }
  uint32_t mode;
  if (way.Compare(u"static") == 0) {
    mode = KELSoundStream::kDecodedInMemory;
  } else if (way.Compare(u"dynamic") == 0) {
    mode = KELSoundStream::kStreamFromMemory;
  } else {
    // Short sounds are decoded whole, longer ones play from a copy of the coded entry.
    ZAFFile header;
    const bool read = header.Open(archive, 1) == 0 && (header.contentFlags & ZAFFile::kSoundInfoRead) != 0;
    // Copied out before the header is closed.
    const uint32_t samples = header.soundInfo.totalSamples;
    header.Close();
    if (!read) {
      ReportWarning(WarningText("sound タグ : ", src, " を読み込めませんでした。").GetBuffer());
      archive->CloseFileEntry();
      return 1;
    }
    mode = KELSoundStream::ModeFor(samples);
    // Reading the header moved the position within the entry; the sound stream has to start from
    // its beginning again.
    archive->Seek(0, UVOFileObject::seekBegin);
  }
  KELSoundStream* sound = new KELSoundStream();
  const char* error = sound->Open(archive, mode);
  // Closed before the error is looked at, so both outcomes leave the archive ready for the next
  // entry.
  archive->CloseFileEntry();
  if (error != nullptr) {
    ReportWarning(WarningText("sound タグ : ", src, " を読み込めませんでした。").GetBuffer());
    delete sound;
    return 1;
  }
  return AddResource(id.GetBuffer(), sound);
}

// ---- the skin ----

EErrorCode EFormResourceManager::LoadFailure(const char* text) {
  TraceMessage("%s。\n", text);
  return EErrorCode(text);
}

// Order matters: the document names the resources, and those are read while the archive is open.
// Resources and styles are added to what the tables already hold, whereas the pages are replaced.
// A failure before that point leaves the earlier pages in place.
EErrorCode EFormResourceManager::LoadSkin(UVOFileObject* file, EDescription* document) {
  ZAFTUArchive archive;
  if (file == nullptr || document == nullptr || archive.Open(file, nullptr) != 0) {
    return LoadFailure("HUX 書庫ファイルを開けませんでした");
  }
  if (archive.OpenFileEntry("system.inf", nullptr, 0) != 0) return LoadFailure("system.inf を開けませんでした");
  const uint64_t length = archive.GetLargeLength();
  // Tested before the buffer is requested, so an excessive length in the archive costs no memory.
  if (length > kMaxDocumentBytes) return LoadFailure("system.inf が大きすぎます");
  EStreamBuffer fifo;
  if (length != 0) {
    uint8_t* bytes = fifo.PutBuffer(uint32_t(length));
    if (bytes == nullptr) return LoadFailure("system.inf を開けませんでした");
    uint32_t got = 0;
    // A read may deliver less than asked, so it repeats until the length is reached or nothing
    // more comes.
    while (got < length) {
      const uint32_t n = archive.Read(bytes + got, uint32_t(length) - got);
      if (n == 0) break;
      got += n;
    }
    // Commits the bytes actually read, not the length announced.
    fifo.Flush(got);
  }
  // The resource entries are opened through this same archive next, so the document's entry is
  // closed first.
  archive.CloseFileEntry();
  document->ReadDescription(fifo, 2, 0);

  EDescription* skin = document->FindChild(0, u"skin");
  if (skin == nullptr) return LoadFailure("<skin> タグが見つかりません");
  if (EDescription* resource = skin->FindChild(0, u"resource")) {
    if (ReadResources(resource, &archive) != 0) return LoadFailure("リソースの読み込みに失敗しました");
  }
  if (EDescription* styles = skin->FindChild(0, u"declare_style")) {
    if (ReadStyles(styles) != 0) return LoadFailure("スタイルの読み込みに失敗しました");
  }
  DeleteTable(pages_);
  nesting_ = 0;
  for (uint32_t i = 0; i < skin->GetChildCount(); ++i) {
    EDescription* child = skin->GetChildAt(i);
    // Windows and pages share one table, so a page with a window's id replaces that window.
    if (!TagIs(child, u"window") && !TagIs(child, u"page")) continue;
    EWideString id;
    child->GetAttrString(id, u"id", nullptr);
    EDescription* copy = new EDescription(*child);
    // If the id exists, its entry is directly before the upper bound: with pages a and b, the id b
    // gives 2 and the match is at 1. The stored id is kept and just the object changes.
    const size_t at = UpperBound(pages_, id.GetBuffer());
    if (at > 0 && pages_[at - 1].id->Compare(id.GetBuffer()) == 0) {
      // A later page of an id replaces the earlier one.
      delete pages_[at - 1].object;
      pages_[at - 1].object = copy;
    } else if (!Insert(pages_, id.GetBuffer(), copy)) {
      ReportWarning("skin タグ : ページの数が多すぎます。");
    }
  }
  archive.Close();
  return 0;
}

// ---- image references ----

OYRAnimation* EFormResourceManager::ResolveImageRef(const char16_t* reference, ImageArea* rect, bool* hasRect) {
  *hasRect = false;
  // Splits a reference such as "btn:RECT(0, 16, 32, 16)" at the first ':'. Leading space is
  // skipped, but a space before the ':' stays part of the id.
  if (reference == nullptr) return nullptr;
  size_t length = 0;
  while (reference[length] != 0) ++length;
  size_t start = 0;
  while (start < length && IsSpace(reference[start])) ++start;
  size_t colon = start;
  while (colon < length && reference[colon] != u':') ++colon;
  EWideString id(reference + start, int32_t(colon - start));
  // The table holds sounds as well as images, so the checked cast turns a sound's id into null.
  OYRAnimation* animation = SafeCast<OYRAnimation>(FindResource(id.GetBuffer() != nullptr ? id.GetBuffer() : u""));
  if (animation == nullptr) return nullptr;
  if (colon < length) {
    RectangleReader reader(reference, length, colon + 1);
    // A malformed rectangle fails the reference instead of falling back to the whole image.
    if (!reader.Read(rect, hasRect)) return nullptr;
  }
  return animation;
}

// The caller must use the returned pointer and not its own view: without a rectangle the
// resource's image is returned and the view is left unfilled. Neither result may be deleted by the
// caller.
ImageBufferView* EFormResourceManager::GetImage(const char16_t* reference, ImageBufferView* view) {
  ImageArea rect{};
  bool hasRect = false;
  OYRAnimation* animation = ResolveImageRef(reference, &rect, &hasRect);
  if (animation == nullptr || animation->GetImage() == nullptr) return nullptr;
  if (!hasRect) return animation->GetImage();
  if (view == nullptr || GetImageBufferView(view, animation->GetImage(), &rect) != 0) return nullptr;
  // A view without width or height is treated as no image.
  if (view->nWidth <= 0 || view->nHeight <= 0) return nullptr;
  return view;
}

// Returns a pointer that outlasts the call, either to the resource's image or to a view stored in
// the caller's collection. An absent attribute gives null.
const ImageBufferView* EFormResourceManager::GetImageAttribute(EDescription* element, const char16_t* name,
                                                              SkinImageViews& views) {
  if (element == nullptr || element->FindAttribute(name) < 0) return nullptr;
  EWideString reference;
  element->GetAttrString(reference, name, nullptr);
  ImageBufferView scratch;
  ImageBufferView* image = GetImage(reference.GetBuffer(), &scratch);
  // A whole image and null both pass through here, so a slot in the collection is used up by
  // rectangles alone.
  if (image != &scratch) return image;
  ImageBufferView* view = views.Next();
  // The collection can run out of slots, and the image then counts as absent.
  if (view == nullptr) return nullptr;
  *view = scratch;
  return view;
}
