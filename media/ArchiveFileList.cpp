/*
 * Keeps a tree of archive entries and converts it to and from a marked-up text document. Reading
 * goes from file bytes through a parsed node tree to a separate level of entries, which replaces
 * the old ones only after every step has succeeded; writing builds a node tree from the entries
 * and passes it to the document writer. Levels own their entries and directory entries own their
 * levels, so deleting an entry frees its subtree. The cursor current_ points into that tree, so
 * code that replaces or deletes entries has to move it back to the top level.
 */
#include "media/ArchiveFileList.h"

#include "base/Description.h"
#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/TextCodec.h"
#include "media/ZAFTUArchive.h"
#include "platform/CodePage.h"

UVO_IMPLEMENT_CLASS(ArchiveFileListEntry, UVOObject)
UVO_IMPLEMENT_CLASS(ArchiveFileListLevel, EPtrArray)
UVO_IMPLEMENT_CLASS(ArchiveFileList, ArchiveFileListLevel)

namespace {

// The address of each message also serves as an EErrorCode, cast where the fault is found and
// turned back into text by GetErrorMessage. The arrays need static storage because the code
// outlives the function that returned it.
const char kReadFailed[] = "ファイルリストの読み込みに失敗しました。\n";
const char kFileWithoutName[] = "ファイルリストの <file> 要素に name 属性がありません。\n";
const char kDirectoryWithoutName[] = "ファイルリストの <directory> 要素に name 属性がありません。\n";
const char kUnmappedText[] = "ファイルリストにシステムの文字コードで表せない文字があります。\n";
const char kNoMemory[] = "メモリが不足しています。\n";

struct EncodingNameCode {
  const char16_t* wide;
  const char* narrow;
  uint32_t code;
};

// Serves both directions and is also the list of codes AddFile accepts, so a new encoding needs a
// row here before it can be added, read or written by name.
const EncodingNameCode kEncodingNames[] = {
    {u"raw", "raw", ZAFTUArchive::kRaw},
    {u"zaftu_code", "zaftu_code", ZAFTUArchive::kZaftuCode},
    {u"bshf_crypt", "bshf_crypt", ZAFTUArchive::kBshfCrypt},
    {u"zaftu_crypt", "zaftu_crypt", ZAFTUArchive::kZaftuCrypt},
};

// The document tree the reader fills: every node passes the reader's first error message to the list.
class FileListDocument : public EDescription {
 public:
  // The sink is borrowed and must outlive every node. OnError stores a message only while the sink
  // is empty, so ReadFromFile clears it before parsing.
  explicit FileListDocument(EString* sink) : sink_(sink) {}
  EDescription* CreateNode() override { return new FileListDocument(sink_); }
  int32_t OnError(const char* message) override {
    if (sink_->GetLength() == 0 && message != nullptr) *sink_ = message;
    return 0;
  }

 private:
  EString* sink_;
};

// Converts document text to the code page; false when a character has no code there (a name or pass
// phrase changed by the conversion would no longer be the one written) or memory is short.
bool ToCodePage(EString& result, const EWideString& text) {
  // Empty text is settled here because the last line takes an empty result for a failed
  // conversion.
  if (text.GetLength() == 0) {
    result = "";
    return true;
  }
  bool unmapped = false;
  // A trial run with no output buffer: only the flag matters, and the assignment below does the
  // real conversion once it is known that no character would be replaced.
  platform::WideToAnsi(text.GetBuffer(), ptrdiff_t(text.GetLength()), nullptr, 0, '?', &unmapped);
  if (unmapped) return false;
  result = text.GetBuffer();
  return result.GetLength() != 0;
}

bool SameTag(const EDescription& node, const char16_t* tag) {
  return CompareWideTextNoCase(node.GetTag().GetBuffer(), tag) == 0;
}

// The attribute's text in the code page: 0, or the message of the fault.
EErrorCode AttributeText(EDescription& node, const char16_t* name, EString& result) {
  EWideString value;
  node.GetAttrString(value, name, nullptr);
  if (!ToCodePage(result, value)) return reinterpret_cast<EErrorCode>(kUnmappedText);
  return ErrSuccess;
}

}  // namespace

ArchiveFileListEntry::~ArchiveFileListEntry() { delete contents; }

// Directories without a level are skipped, so callers may use contents of a non-null result
// unchecked, as EnterDirectory and SetCurrentPath do.
ArchiveFileListEntry* ArchiveFileListLevel::FindDirectory(const char* name) const {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    ArchiveFileListEntry* entry = GetEntry(i);
    if (entry->IsDirectory() && entry->contents != nullptr &&
        CompareTextNoCase(entry->name.GetBuffer(), name) == 0) {
      return entry;
    }
  }
  return nullptr;
}

// Only the array fields change hands. The enclosing pointers inside the moved entries' levels stay
// as they are, so those levels must have been built with the final owner as their encloser.
void ArchiveFileListLevel::SwapEntries(ArchiveFileListLevel& other) {
  void** data = data_;
  uint32_t count = count_, capacity = capacity_, step = growthStep_;
  data_ = other.data_;
  count_ = other.count_;
  capacity_ = other.capacity_;
  growthStep_ = other.growthStep_;
  other.data_ = data;
  other.count_ = count;
  other.capacity_ = capacity;
  other.growthStep_ = step;
}

uint32_t ArchiveFileList::EncodingFromName(const char16_t* name) {
  for (const EncodingNameCode& entry : kEncodingNames) {
    if (CompareWideTextNoCase(name, entry.wide) == 0) return entry.code;
  }
  return ZAFTUArchive::kRaw;
}

const char* ArchiveFileList::EncodingName(uint32_t code) {
  for (const EncodingNameCode& entry : kEncodingNames) {
    if (entry.code == code) return entry.narrow;
  }
  return nullptr;
}

// current_ may point at a level that DeleteAll frees, hence the reset.
void ArchiveFileList::Clear() {
  DeleteAll();
  current_ = this;
}

namespace {

// Adds the "file" and "directory" children of the node to the level; directories get levels enclosed
// by enclosing (the level itself, or the list when the level stands in for the top). The recursion is
// as deep as the document, which the reader holds to EDescription::kMaxDepth. 0, or the message.
EErrorCode AddElements(EDescription& node, ArchiveFileListLevel& level, ArchiveFileListLevel* enclosing) {
  for (uint32_t i = 0; i < node.GetChildCount(); ++i) {
    EDescription& child = *node.GetChildAt(i);
    bool isFile = SameTag(child, u"file");
    if (!isFile && !SameTag(child, u"directory")) continue;

    ArchiveFileListEntry* entry = new ArchiveFileListEntry;
    if (entry == nullptr) return reinterpret_cast<EErrorCode>(kNoMemory);
    EErrorCode status = AttributeText(child, u"name", entry->name);
    if (status == ErrSuccess && entry->name.GetLength() == 0)
      status = reinterpret_cast<EErrorCode>(isFile ? kFileWithoutName : kDirectoryWithoutName);
    if (status == ErrSuccess && isFile) {
      EWideString encoding;
      child.GetAttrString(encoding, u"encoding", nullptr);
      entry->encoding = ArchiveFileList::EncodingFromName(encoding.GetBuffer());
      status = AttributeText(child, u"password", entry->passPhrase);
    } else if (status == ErrSuccess) {
      entry->attribute = ArchiveFileListEntry::kDirectory;
      // In the outermost call enclosing is the list and level a temporary; passing the list here
      // keeps the parent pointers valid after the temporary is gone. Further down, the new level
      // plays both parts.
      entry->contents = new ArchiveFileListLevel(enclosing);
      if (entry->contents == nullptr) {
        status = reinterpret_cast<EErrorCode>(kNoMemory);
      } else {
        status = AddElements(child, *entry->contents, entry->contents);
      }
    }
    // Add comes last, so a subtree is complete before it is attached. Until it succeeds the entry
    // belongs to this function, and deleting it below also frees any levels already built beneath
    // it.
    if (status == ErrSuccess && level.Add(entry) < 0) status = reinterpret_cast<EErrorCode>(kNoMemory);
    if (status != ErrSuccess) {
      delete entry;
      return status;
    }
  }
  return ErrSuccess;
}

}  // namespace

EErrorCode ArchiveFileList::ReadFromFile(UVOFileObject* file) {
  errorText_ = "";
  if (file == nullptr) {
    errorText_ = GetErrorMessage(ErrInvalidParameter);
    return ErrInvalidParameter;
  }
  uint32_t length = file->GetLength();
  uint32_t position = file->GetPointer();
  // At or past the end this gives 0 instead of letting the unsigned subtraction wrap; length 100
  // and position 40 give 60.
  uint32_t count = position < length ? length - position : 0;

  EStreamBuffer fifo;
  if (count != 0) {
    uint8_t* room = fifo.PutBuffer(count);
    if (room == nullptr) {
      errorText_ = kNoMemory;
      return reinterpret_cast<EErrorCode>(kNoMemory);
    }
    if (file->Read(room, count) != count) {
      errorText_ = kReadFailed;
      return reinterpret_cast<EErrorCode>(kReadFailed);
    }
    fifo.Flush(count);
  }

  FileListDocument document(&errorText_);
  EErrorCode status = document.ReadDescription(fifo, 2, kEncodingShiftJis);
  if (status != ErrSuccess) {
    // A message the parser already stored through the sink is kept; the general text for the
    // status is used only when there is none.
    if (errorText_.GetLength() == 0) errorText_ = GetErrorMessage(status);
    return status;
  }

  // Built aside and swapped in, so a bad document leaves the list as it was.
  ArchiveFileListLevel fresh;
  status = AddElements(document, fresh, this);
  if (status != ErrSuccess) {
    errorText_ = GetErrorMessage(status);
    return status;
  }
  // fresh now holds the old entries and deletes them on return. current_ may still point into
  // them, so it is reset too.
  SwapEntries(fresh);
  current_ = this;
  return ErrSuccess;
}

namespace {

// Adds one element per entry of the level to the node: 0, or 1 without memory.
EErrorCode BuildElements(const ArchiveFileListLevel& level, EDescription& node) {
  for (uint32_t i = 0; i < level.GetCount(); ++i) {
    const ArchiveFileListEntry& entry = *level.GetEntry(i);
    EDescription* element = new EDescription;
    if (element == nullptr) return ErrGeneral;
    // Attached before it is filled: from here on the parent node owns the element, so the later
    // error returns need not delete it.
    if (!node.AppendChild(element)) {
      delete element;
      return ErrGeneral;
    }
    element->SetTag(entry.IsDirectory() ? u"directory" : u"file");
    element->SetAttrString(u"name", EWideString(entry.name.GetBuffer()).GetBuffer());
    if (entry.IsDirectory()) {
      if (entry.contents != nullptr && BuildElements(*entry.contents, *element) != ErrSuccess) return ErrGeneral;
      continue;
    }
    const char* encoding = ArchiveFileList::EncodingName(entry.encoding);
    element->SetAttrString(u"encoding", EWideString(encoding != nullptr ? encoding : "raw").GetBuffer());
    if (entry.passPhrase.GetLength() != 0)
      element->SetAttrString(u"password", EWideString(entry.passPhrase.GetBuffer()).GetBuffer());
  }
  return ErrSuccess;
}

}  // namespace

EErrorCode ArchiveFileList::WriteToFile(UVOFileObject* file) const {
  if (file == nullptr) return ErrInvalidParameter;
  EDescription document;
  if (BuildElements(*this, document) != ErrSuccess) return ErrGeneral;
  return document.WriteDescription(file, 0, 2, kEncodingShiftJis);
}

int32_t ArchiveFileList::AddFile(const char* name, uint32_t encoding, const char* passPhrase) {
  if (EncodingName(encoding) == nullptr) return 1;
  ArchiveFileListEntry* entry = new ArchiveFileListEntry;
  if (entry == nullptr) return 1;
  entry->name = name != nullptr ? name : "";
  entry->encoding = encoding;
  entry->passPhrase = passPhrase != nullptr ? passPhrase : "";
  if (current_->Add(entry) < 0) {
    delete entry;
    return 1;
  }
  return 0;
}

int32_t ArchiveFileList::AddDirectory(const char* name) {
  ArchiveFileListEntry* entry = new ArchiveFileListEntry;
  if (entry == nullptr) return 1;
  entry->name = name != nullptr ? name : "";
  entry->attribute = ArchiveFileListEntry::kDirectory;
  // The new level records current_ as its encloser, which LeaveDirectory and GetCurrentPath follow
  // upwards. On failure, deleting the entry frees the level too.
  entry->contents = new ArchiveFileListLevel(current_);
  if (entry->contents == nullptr || current_->Add(entry) < 0) {
    delete entry;
    return 1;
  }
  return 0;
}

int32_t ArchiveFileList::EnterDirectory(const char* name) {
  ArchiveFileListEntry* entry = current_->FindDirectory(name != nullptr ? name : "");
  if (entry == nullptr) return 1;
  current_ = entry->contents;
  return 0;
}

void ArchiveFileList::LeaveDirectory() {
  if (current_->enclosing_ != nullptr) current_ = current_->enclosing_;
}

namespace {

// Appends the path of the level (its enclosing levels' names first), each name followed by '\'.
void AppendPath(EString& path, const ArchiveFileListLevel* level) {
  const ArchiveFileListLevel* enclosing = level->GetEnclosingLevel();
  if (enclosing == nullptr) return;
  AppendPath(path, enclosing);
  for (uint32_t i = 0; i < enclosing->GetCount(); ++i) {
    const ArchiveFileListEntry* entry = enclosing->GetEntry(i);
    if (entry->contents == level) {
      path += entry->name;
      path += EString('\\');
      return;
    }
  }
}

}  // namespace

EString ArchiveFileList::GetCurrentPath() const {
  EString path("");
  AppendPath(path, current_);
  return path;
}

int32_t ArchiveFileList::SetCurrentPath(const char* path) {
  ArchiveFileListLevel* level = this;
  const char* at = path != nullptr ? path : "";
  while (*at != 0) {
    // The component ends at a '\' that is not the second byte of a double-byte character.
    const char* end = at;
    while (*end != 0 && *end != '\\') {
      // In code page 932 a second byte may equal '\': 0x83 0x5C is one character, so both bytes
      // are passed together. The test of end[1] keeps a lone lead byte at the end from carrying
      // the scan past the terminator.
      if (platform::IsDBCSLeadByte(uint8_t(*end)) && end[1] != 0) ++end;
      ++end;
    }
    EString component(at, int32_t(end - at));
    // A leading or doubled '\' gives an empty component, which matches only a directory whose name
    // is empty.
    ArchiveFileListEntry* entry = level->FindDirectory(component.GetLength() != 0 ? component.GetBuffer() : "");
    if (entry == nullptr) return 1;
    level = entry->contents;
    at = *end == '\\' ? end + 1 : end;
  }
  // Reached only when each component was found; an empty or null path skips the loop and selects
  // the top level.
  current_ = level;
  return 0;
}
