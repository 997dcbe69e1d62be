/*
 * Reads and writes an archive of files and nested directories in a record container, with entries
 * stored raw, coded, encrypted, or coded and then encrypted. Entered directories form a stack
 * whose head is the current one, and names are looked up there. Opening an entry enters its record
 * and sets entry_; the archive then acts as a file on that entry, served by the decoded copy, the
 * front context or the record itself. One entry is open at a time, and changing directory closes
 * it. A new archive writes each directory first and again on leaving it, once positions and
 * lengths are known.
 */
#include "media/ZAFTUArchive.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/Trace.h"
#include "media/BshfCode.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/LittleEndian.h"
#include "platform/CodePage.h"

UVO_IMPLEMENT_CLASS(ZAFTUArchiveEntry, UVOObject)
UVO_IMPLEMENT_CLASS(ZAFTUArchive, PWBFile)
UVO_IMPLEMENT_CLASS(ZAFTUArchive::EFileName, EString)
UVO_IMPLEMENT_CLASS(ArchiveDirectory, EPtrArray)

namespace {

// Record ids are exactly 8 characters: ReadDirEntry compares 8 bytes and no terminator.
const char kDirEntryId[] = "DirEntry";
const char kFileDataId[] = "filedata";

// Fixed fields of a directory entry: lengths, attribute, encoding, position, time stamp, extra length
// and name length.
constexpr uint32_t kEntryFixedSize = 8 + 4 + 4 + 8 + 8 + 4 + 4;
constexpr uint32_t kDecodeBufferSize = 0x10000;
constexpr uint32_t kEncodeBufferSize = 0x4000;
// Memory given to an entry decoded at once before its bytes prove to be there.
constexpr uint32_t kInitialDecodedSize = 0x100000;

const char kDamagedDirectory[] = "アーカイブのディレクトリが壊れています。\n";
const char kEntryTooLarge[] = "アーカイブのエントリが大きすぎます。\n";
const char kDamagedEntry[] = "アーカイブのエントリが壊れています。\n";
const char kUnknownEncoding[] = "アーカイブのエントリの符号化方式が不明です。\n";

uint8_t FoldCase(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the next path component from p (up to a separator or the end), lead bytes of
// double-byte characters stepping over their trail byte.
size_t ComponentLength(const char* p) {
  size_t n = 0;
  while (p[n] != '\0' && !IsSeparator(p[n])) {
    // In code page 932 a trail byte can be 5C, the value of the backslash (83 5C is one
    // character), so it must not be tested as a separator. The test for zero keeps a lone lead
    // byte at the end from stepping over the terminator.
    if (platform::IsDBCSLeadByte(uint8_t(p[n])) && p[n + 1] != '\0') ++n;
    ++n;
  }
  return n;
}

// Returns a block the caller frees with GlobalFree, or null when memory runs out. The terminator
// is not counted in length.
char* CopyBytes(const void* data, uint32_t length, bool terminate) {
  auto* copy = static_cast<char*>(GlobalAllocate(size_t(length) + (terminate ? 1 : 0)));
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, data, length);
  if (terminate) copy[length] = '\0';
  return copy;
}

}  // namespace

// ---- entries and directories ----

void ZAFTUArchiveEntry::FreeData() {
  GlobalFree(extraData);
  GlobalFree(name);
  extraData = nullptr;
  name = nullptr;
  extraLength = 0;
  nameLength = 0;
}

void ZAFTUArchiveEntry::Clear() {
  FreeData();
  plainLength = 0;
  attribute = 0;
  encoding = 0;
  position = 0;
  timeStamp = 0;
}

// Copies before freeing the old block, so a failure leaves the entry as it was and data may point
// into the present extra data. A length of 0 removes the block.
bool ZAFTUArchiveEntry::SetExtraData(const void* data, uint32_t length) {
  uint8_t* copy = nullptr;
  if (length != 0) {
    copy = reinterpret_cast<uint8_t*>(CopyBytes(data, length, false));
    if (copy == nullptr) return false;
  }
  GlobalFree(extraData);
  extraData = copy;
  extraLength = length;
  return true;
}

// Takes null as an empty name. As in SetExtraData, the old name goes only after the copy exists.
bool ZAFTUArchiveEntry::SetName(const char* text) {
  if (text == nullptr) text = "";
  uint32_t length = uint32_t(std::strlen(text));
  char* copy = CopyBytes(text, length, true);
  if (copy == nullptr) return false;
  GlobalFree(name);
  name = copy;
  // Counts the terminating zero: "abc" gives 4 and an empty name gives 1.
  nameLength = length + 1;
  return true;
}

bool ZAFTUArchiveEntry::CopyFrom(const ZAFTUArchiveEntry& source) {
  // Without this test Clear would free the very name and extra data about to be copied.
  if (&source == this) return true;
  Clear();
  // The two allocations come before the plain fields, so a failure leaves a cleared entry and not
  // a mixture of old and new.
  if (!SetExtraData(source.extraData, source.extraData != nullptr ? source.extraLength : 0) ||
      !SetName(source.GetName())) {
    Clear();
    return false;
  }
  plainLength = source.plainLength;
  attribute = source.attribute;
  encoding = source.encoding;
  position = source.position;
  timeStamp = source.timeStamp;
  return true;
}

// Orders names byte by byte as unsigned values with a to z folded to capitals, so "Readme" equals
// "README". Null compares as an empty name. The searches depend on this order, so a change here
// also changes where entries are found in a directory.
int32_t ZAFTUArchive::CompareNames(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const uint8_t*>(a != nullptr ? a : "");
  const auto* y = reinterpret_cast<const uint8_t*>(b != nullptr ? b : "");
  for (;; ++x, ++y) {
    uint8_t p = FoldCase(*x), q = FoldCase(*y);
    if (p != q) return int32_t(p) - int32_t(q);
    if (p == 0) return 0;
  }
}

ZAFTUArchiveEntry* ArchiveDirectory::GetEntry(uint32_t index) const {
  ArchiveDirectoryPair* pair = PairAt(index);
  return pair != nullptr ? pair->entry : nullptr;
}

// Index of the first pair whose name is not less than the given one, or GetSize() when there is
// none. With names A, B, B, a search for B gives 1.
uint32_t ArchiveDirectory::LowerBound(const char* name) const {
  uint32_t low = 0, high = GetSize();
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (ZAFTUArchive::CompareNames(PairAt(mid)->name.GetBuffer(), name) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Index just past the last pair with an equal name: with names A, B, B, a search for B gives 3.
// Inserting here keeps equal names in the order they arrived.
uint32_t ArchiveDirectory::UpperBound(const char* name) const {
  uint32_t low = 0, high = GetSize();
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (ZAFTUArchive::CompareNames(PairAt(mid)->name.GetBuffer(), name) <= 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Among equal names the first one inserted is found. PairAt gives null when the search ends past
// the last pair.
ZAFTUArchiveEntry* ArchiveDirectory::FindEntry(const char* name) const {
  uint32_t at = LowerBound(name);
  ArchiveDirectoryPair* pair = PairAt(at);
  if (pair == nullptr || ZAFTUArchive::CompareNames(pair->name.GetBuffer(), name) != 0) return nullptr;
  return pair->entry;
}

// Takes over the entry even on failure, when it is deleted here, so callers must not delete or use
// it after a false result.
bool ArchiveDirectory::InsertEntry(ZAFTUArchiveEntry* entry) {
  auto* pair = new ArchiveDirectoryPair;
  if (pair == nullptr) {
    delete entry;
    return false;
  }
  // The pair's own name is the sort key. Renaming an entry after insertion does not move it, and
  // the binary searches would still go by the old place.
  pair->name = entry->GetName();
  pair->entry = entry;
  if (!InsertAt(UpperBound(entry->GetName()), pair)) {
    delete entry;
    delete pair;
    return false;
  }
  return true;
}

// The directory owns the returned entry. Position and plain length stay unset here; for a new
// archive they are filled in when the entry is opened and closed.
ZAFTUArchiveEntry* ArchiveDirectory::AddEntry(const char* name, uint32_t attribute, uint32_t encoding,
                                              const uint64_t* timeStamp) {
  auto* entry = new ZAFTUArchiveEntry;
  if (entry == nullptr) return nullptr;
  if (!entry->SetName(name)) {
    delete entry;
    return nullptr;
  }
  entry->attribute = attribute;
  entry->encoding = encoding;
  entry->timeStamp = timeStamp != nullptr ? *timeStamp : 0;
  return InsertEntry(entry) ? entry : nullptr;
}

// Adds deep copies, so the two directories share no entries. An equal name replaces the entry
// already there, deleting it and ending the use of pointers to it. A failure midway keeps the
// entries merged so far.
bool ArchiveDirectory::Merge(const ArchiveDirectory& source) {
  for (uint32_t i = 0; i < source.GetSize(); ++i) {
    const ZAFTUArchiveEntry* from = source.GetEntry(i);
    auto* copy = new ZAFTUArchiveEntry;
    if (copy == nullptr) return false;
    if (!copy->CopyFrom(*from)) {
      delete copy;
      return false;
    }
    uint32_t at = LowerBound(copy->GetName());
    ArchiveDirectoryPair* pair = PairAt(at);
    if (pair != nullptr && ZAFTUArchive::CompareNames(pair->name.GetBuffer(), copy->GetName()) == 0) {
      delete pair->entry;
      pair->entry = copy;
      pair->name = copy->GetName();
    } else if (!InsertEntry(copy)) {
      return false;
    }
  }
  return true;
}

void ArchiveDirectory::DeleteAll() {
  for (uint32_t i = GetSize(); i > 0; --i) {
    ArchiveDirectoryPair* pair = PairAt(i - 1);
    delete pair->entry;
    delete pair;
  }
  RemoveAll();
}

// ---- the archive ----

struct ZAFTUArchive::ArchiveDirectoryLevel {
  ArchiveDirectory directory;
  EString name;
  // The enclosing directory; null marks the root, which is at the bottom of the stack.
  ArchiveDirectoryLevel* next = nullptr;
  // Set for directories of an archive being created: entries may be written into them, and their
  // record is written a second time when the level is left.
  int32_t rewrite = 0;
};

ZAFTUArchive::~ZAFTUArchive() { Close(); }

// Keeps the pointer and not a copy of the text, so pass only string constants. Returns 1 so that
// callers can return its result directly.
int32_t ZAFTUArchive::Fail(const char* text) {
  TraceMessage(text);
  errorText_ = text;
  return 1;
}

// The level gets its own copy of the directory. Positions and lengths recorded during writing go
// into that copy, and the caller's directory stays unchanged.
bool ZAFTUArchive::PushLevel(ArchiveDirectory* directory, const char* name, int32_t rewrite) {
  auto* level = new ArchiveDirectoryLevel;
  if (level == nullptr) return false;
  if (directory != nullptr && !level->directory.Merge(*directory)) {
    delete level;
    return false;
  }
  level->name = name;
  level->rewrite = rewrite;
  level->next = levels_;
  levels_ = level;
  ++levelCount_;
  return true;
}

void ZAFTUArchive::PopLevel() {
  ArchiveDirectoryLevel* level = levels_;
  if (level == nullptr) return;
  levels_ = level->next;
  --levelCount_;
  delete level;
}

// Expects a "DirEntry" record next. On success a new innermost level holds its entries, with an
// empty name that OpenDirectory fills in, and the record has been left again. On failure the level
// is popped and the record left, so the caller has only its own record to undo.
bool ZAFTUArchive::ReadDirEntry() {
  if (DescendFile(nullptr) != 0) {
    Fail(kDamagedDirectory);
    return false;
  }
  if (std::memcmp(GetCurrentRecord()->id, kDirEntryId, 8) != 0 || !PushLevel(nullptr, "", 0)) {
    AscendFile();
    Fail(kDamagedDirectory);
    return false;
  }
  auto fail = [this] {
    PopLevel();
    AscendFile();
    Fail(kDamagedDirectory);
    return false;
  };
  uint8_t fixed[kEntryFixedSize];
  if (PWBFile::Read(fixed, 4) < 4) return fail();
  uint32_t count = LoadLE32(fixed);
  // Every entry takes at least its fixed fields: a count that the record cannot hold is damage.
  if (count > RemainingInRecord() / kEntryFixedSize) return fail();
  for (uint32_t i = 0; i < count; ++i) {
    // The first 36 of the 40 fixed bytes; the name length, the last 4, is stored after the extra
    // data and can be read only once that has been passed.
    if (PWBFile::Read(fixed, kEntryFixedSize - 4) < kEntryFixedSize - 4) return fail();
    auto* entry = new ZAFTUArchiveEntry;
    if (entry == nullptr) return fail();
    entry->plainLength = LoadLE64(fixed);
    entry->attribute = LoadLE32(fixed + 8);
    entry->encoding = LoadLE32(fixed + 12);
    entry->position = LoadLE64(fixed + 16);
    entry->timeStamp = LoadLE64(fixed + 24);
    uint32_t extraLength = LoadLE32(fixed + 32);
    // Checking against the bytes left in the record comes before the allocation, so a damaged
    // length cannot ask for more memory than the record has data.
    bool good = extraLength <= RemainingInRecord();
    if (good && extraLength != 0) {
      entry->extraData = static_cast<uint8_t*>(GlobalAllocate(extraLength));
      good = entry->extraData != nullptr && PWBFile::Read(entry->extraData, extraLength) == extraLength;
      if (good) entry->extraLength = extraLength;
    }
    uint8_t lengthBytes[4];
    good = good && PWBFile::Read(lengthBytes, 4) == 4;
    uint32_t nameLength = good ? LoadLE32(lengthBytes) : 0;
    good = good && nameLength <= RemainingInRecord();
    // One byte more than stored, so that a name whose stored bytes lack a zero is still terminated
    // for SetName.
    char* name = good ? static_cast<char*>(GlobalAllocate(size_t(nameLength) + 1)) : nullptr;
    good = good && name != nullptr && PWBFile::Read(name, nameLength) == nameLength;
    if (good) {
      // Kept up to its first zero.
      name[nameLength] = '\0';
      good = entry->SetName(name);
    }
    GlobalFree(name);
    if (!good) {
      delete entry;
      return fail();
    }
    // InsertEntry has already deleted the entry when it fails, so unlike the branch above nothing
    // is deleted here.
    if (!levels_->directory.InsertEntry(entry)) return fail();
  }
  AscendFile();
  return true;
}

// The size written depends only on the entry count, the names and the extra data: an entry "a.txt"
// without extra data takes 36 + 4 + 6 = 46 bytes. The second writing goes over the first, so
// names, extra data and count must not change while the level is open; positions and plain lengths
// may, being of fixed width.
bool ZAFTUArchive::WriteDirEntry(const ArchiveDirectory& directory) {
  if (DescendFile(kDirEntryId) != 0) return false;
  uint8_t bytes[kEntryFixedSize];
  StoreLE32(bytes, directory.GetCount());
  bool good = PWBFile::Write(bytes, 4) == 4;
  for (uint32_t i = 0; good && i < directory.GetCount(); ++i) {
    const ZAFTUArchiveEntry* entry = directory.GetEntry(i);
    uint32_t extraLength = entry->extraData != nullptr ? entry->extraLength : 0;
    StoreLE64(bytes, entry->plainLength);
    StoreLE32(bytes + 8, entry->attribute);
    StoreLE32(bytes + 12, entry->encoding);
    StoreLE64(bytes + 16, entry->position);
    StoreLE64(bytes + 24, entry->timeStamp);
    StoreLE32(bytes + 32, extraLength);
    good = PWBFile::Write(bytes, 36) == 36;
    if (good && extraLength != 0) good = PWBFile::Write(entry->extraData, extraLength) == extraLength;
    const char* name = entry->GetName();
    uint32_t nameLength = uint32_t(std::strlen(name)) + 1;
    StoreLE32(bytes, nameLength);
    good = good && PWBFile::Write(bytes, 4) == 4 && PWBFile::Write(name, nameLength) == nameLength;
  }
  AscendFile();
  return good;
}

// Creates an archive only when a directory is given and the file is open with modeCreate;
// otherwise the directory is ignored and an existing archive is read. An archive already open is
// closed first.
int32_t ZAFTUArchive::Open(UVOFileObject* file, const ArchiveDirectory* directory) {
  Close();
  errorText_ = nullptr;
  if (file == nullptr) return 1;
  if (directory != nullptr && (file->GetOpenFlags() & modeCreate) != 0) {
    PWBFileHeader header;
    MakeFileHeader(&header, kTypeArchive, nullptr);
    if (PWBFile::Open(file, &header) != 0) return 1;
    // This first writing reserves the directory's place ahead of the entries' data; Close fills in
    // the final positions and lengths. The cast is needed only for the parameter type, as
    // PushLevel merely copies from the directory.
    if (!PushLevel(const_cast<ArchiveDirectory*>(directory), "", 1) || !WriteDirEntry(levels_->directory)) {
      Close();
      return 1;
    }
    return 0;
  }
  if (PWBFile::Open(file, nullptr) != 0) return 1;
  if (!ReadDirEntry()) {
    const char* reason = errorText_;
    Close();
    errorText_ = reason;
    return 1;
  }
  return 0;
}

void ZAFTUArchive::Close() {
  // The open entry must be finished first, since this sets the plain length that the directory is
  // about to store.
  CloseFileEntry();
  while (levels_ != nullptr) {
    ArchiveDirectoryLevel* level = levels_;
    if (level->rewrite != 0) {
      // Works from the innermost level outwards: offset 0 is the start of the record of the level
      // at hand, where its "DirEntry" was first written, and ascending then makes the parent's
      // record current.
      PWBFile::SeekLarge(0, seekBegin);
      WriteDirEntry(level->directory);
    }
    bool root = level->next == nullptr;
    PopLevel();
    // No record was entered for the root level, so there is none to leave.
    if (!root) AscendFile();
  }
  PWBFile::Close();
  ZAFTUDecodeContext::FreeContextModelStore(spareStore_);
  spareStore_ = nullptr;
}

int32_t ZAFTUArchive::LeaveDirectory() {
  CloseFileEntry();
  // The root is left only by closing the archive.
  if (levels_ == nullptr || levels_->next == nullptr) return 1;
  // A failed rewrite is reported, but the level is left all the same, so the stack and the entered
  // records stay in step.
  int32_t result = 0;
  if (levels_->rewrite != 0) {
    PWBFile::SeekLarge(0, seekBegin);
    if (!WriteDirEntry(levels_->directory)) result = 1;
  }
  PopLevel();
  AscendFile();
  return result;
}

// With a directory, starts a new subdirectory in an archive being created; with null, enters an
// existing one for reading. Either way the name must already be a directory entry of the current
// level, and a "filedata" record stays entered until the level is left.
int32_t ZAFTUArchive::OpenDirectory(const char* name, const ArchiveDirectory* directory) {
  CloseFileEntry();
  if (levels_ == nullptr) return 1;
  ZAFTUArchiveEntry* entry = levels_->directory.FindEntry(name);
  if (entry == nullptr || !entry->IsDirectory()) return 1;
  if (directory != nullptr) {
    if (!IsWriteMode() || levels_->rewrite == 0) return 1;
    // Taken before the record is entered, because the reading side seeks to this position in the
    // parent and then descends. It is set in the parent level's copy and reaches the file when the
    // parent is rewritten.
    entry->position = PWBFile::GetLargePointer();
    if (DescendFile(kFileDataId) != 0) return 1;
    if (!PushLevel(const_cast<ArchiveDirectory*>(directory), entry->GetName(), 1)) {
      AscendFile();
      return 1;
    }
    if (!WriteDirEntry(levels_->directory)) {
      PopLevel();
      AscendFile();
      return 1;
    }
    return 0;
  }
  if (IsWriteMode()) return 1;
  if (PWBFile::SeekLarge(int64_t(entry->position), seekBegin) != entry->position) return Fail(kDamagedDirectory);
  if (DescendFile(nullptr) != 0) return Fail(kDamagedDirectory);
  if (!ReadDirEntry()) {
    AscendFile();
    return 1;
  }
  levels_->name = entry->GetName();
  return 0;
}

// Takes the path from the root, not from the current directory, and keeps the levels both have in
// common: going from "a/b" to "a/c" leaves b and opens c. An empty path returns to the root. If a
// component cannot be opened the result is 1, and the archive stays in the last directory reached.
int32_t ZAFTUArchive::ChangeDirectory(const char* path) {
  CloseFileEntry();
  if (levels_ == nullptr || IsWriteMode()) return 1;
  if (path == nullptr) path = "";
  // The entered subdirectories, outermost first.
  ArchiveDirectoryLevel* entered[PWBFile::kMaxDepth];
  uint32_t count = 0;
  for (ArchiveDirectoryLevel* level = levels_; level->next != nullptr && count < PWBFile::kMaxDepth; level = level->next) {
    entered[count++] = level;
  }
  // The stack runs from the innermost level outwards, while the path is compared from the root
  // down.
  for (uint32_t i = 0; i < count / 2; ++i) {
    ArchiveDirectoryLevel* t = entered[i];
    entered[i] = entered[count - 1 - i];
    entered[count - 1 - i] = t;
  }
  const char* p = path;
  uint32_t matched = 0;
  while (matched < count) {
    size_t n = ComponentLength(p);
    if (n == 0 && *p == '\0') break;
    EString component(p, int32_t(n));
    if (CompareNames(component.GetBuffer(), entered[matched]->name.GetBuffer()) != 0) break;
    ++matched;
    p += n;
    if (*p != '\0') ++p;
  }
  for (uint32_t i = matched; i < count; ++i) LeaveDirectory();
  while (*p != '\0') {
    size_t n = ComponentLength(p);
    // Empty components from leading or doubled separators are skipped, so "a//b" opens a and then
    // b.
    if (n != 0) {
      EString component(p, int32_t(n));
      if (OpenDirectory(component.GetBuffer(), nullptr) != 0) return 1;
    }
    p += n;
    if (*p != '\0') ++p;
  }
  return 0;
}

int32_t ZAFTUArchive::OpenFileByPath(const char* path, const char* passPhrase, int32_t streaming) {
  if (path == nullptr) return 1;
  // Ends up just past the last separator: "a/b.txt" gives 2, so ChangeDirectory gets "a/" and
  // OpenFileEntry gets "b.txt". Trail bytes are stepped over as in ComponentLength.
  size_t nameStart = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (IsSeparator(path[i])) {
      nameStart = i + 1;
    } else if (platform::IsDBCSLeadByte(uint8_t(path[i])) && path[i + 1] != '\0') {
      ++i;
    }
  }
  EString directory(path, int32_t(nameStart));
  if (ChangeDirectory(directory.GetBuffer() != nullptr ? directory.GetBuffer() : "") != 0) return 1;
  return OpenFileEntry(path + nameStart, passPhrase, streaming);
}

// Looks only in the current directory. In write mode the entry must have been listed in the
// directory given beforehand, since its attribute and encoding are taken from there.
int32_t ZAFTUArchive::OpenFileEntry(const char* name, const char* passPhrase, int32_t streaming) {
  CloseFileEntry();
  errorText_ = nullptr;
  if (levels_ == nullptr) return 1;
  ZAFTUArchiveEntry* entry = levels_->directory.FindEntry(name);
  if (entry == nullptr || entry->IsDirectory()) return 1;
  if (IsWriteMode()) return levels_->rewrite != 0 ? OpenEntryForWriting(entry, passPhrase) : 1;
  return OpenEntryForReading(entry, passPhrase, streaming);
}

// With streaming set, the contexts stay and Read decodes on demand, leaving the check sum to
// CloseFileEntry. Otherwise the whole entry is decoded into memory and checked here, which also
// makes it seekable.
int32_t ZAFTUArchive::OpenEntryForReading(ZAFTUArchiveEntry* entry, const char* passPhrase, int32_t streaming) {
  if (PWBFile::SeekLarge(int64_t(entry->position), seekBegin) != entry->position) return Fail(kDamagedDirectory);
  if (DescendFile(nullptr) != 0) return Fail(kDamagedDirectory);
  auto fail = [this](int32_t result, const char* text) {
    DeleteContexts();
    delete decoded_;
    decoded_ = nullptr;
    entry_ = nullptr;
    AscendFile();
    if (text != nullptr) Fail(text);
    return result;
  };
  entry_ = entry;
  entryWriting_ = false;
  uint64_t body = PWBFile::GetLargeLength();
  bool prepared = true;
  switch (entry->encoding) {
    case kRaw:
      // A raw entry has no context and no check sum; Read and SeekLarge go straight to the record.
      return 0;
    case kZaftuCode:
      decodeCode_ = NewCodeDecoder();
      if (decodeCode_ == nullptr) return fail(1, nullptr);
      // Attaching the archive itself would lead the decoder's input back into Read, which calls
      // the decoder.
      decodeCode_->AttachInputFile(&recordStream_);
      prepared = decodeCode_->PrepareToDecodeZAFTUCode() == 0;
      break;
    case kBshfCrypt:
    case kZaftuCrypt:
      // The cipher keeps the length a multiple of 32 and the check sum follows it.
      if (body < 4 || (body - 4) % ZAFBshfBuffer::kBlockSize != 0) return fail(1, kDamagedEntry);
      // Encryption alone does not shrink data, so the plain bytes must fit in the cipher blocks:
      // 33 plain bytes need 64, a body of 68 with the check sum. Coded data may decode to more
      // than the body, so kZaftuCrypt is not tested this way.
      if (entry->encoding == kBshfCrypt && entry->plainLength > body - 4) return fail(1, kDamagedEntry);
      decodeCipher_ = new ZAFTUDecodeContext(kDecodeBufferSize);
      if (decodeCipher_ == nullptr) return fail(1, nullptr);
      decodeCipher_->AttachInputFile(&recordStream_);
      prepared = PrepareBshfDecoder(*decodeCipher_, passPhrase) == 0;
      if (prepared && entry->encoding == kZaftuCrypt) {
        decodeCode_ = NewCodeDecoder();
        if (decodeCode_ == nullptr) return fail(1, nullptr);
        decodeCode_->AttachInputContext(decodeCipher_);
        prepared = decodeCode_->PrepareToDecodeZAFTUCode() == 0;
      }
      break;
    default:
      return fail(1, kUnknownEncoding);
  }
  if (!prepared) return fail(1, nullptr);
  byteCount_ = 0;
  std::memset(checkSum_, 0, sizeof checkSum_);
  checkIndex_ = 0;
  if (streaming != 0) return 0;

  if (entry->plainLength > kMaxDecodedLength) return fail(1, kEntryTooLarge);
  decoded_ = new EMemoryFile;
  uint64_t plain = entry->plainLength;
  if (decoded_ == nullptr ||
      decoded_->Create(uint32_t(plain < kInitialDecodedSize ? plain : kInitialDecodedSize)) != 0) {
    return fail(1, nullptr);
  }
  ZAFTUDecodeContext* front = FrontDecoder();
  uint8_t piece[kDecodePiece];
  while (byteCount_ < plain) {
    uint32_t want = plain - byteCount_ < kDecodePiece ? uint32_t(plain - byteCount_) : kDecodePiece;
    if (front->DecodeBytes(piece, want) < want) return fail(1, kDamagedEntry);
    AddToCheckSum(piece, want);
    if (decoded_->Write(piece, want) < want) return fail(1, nullptr);
    byteCount_ += want;
    int32_t answer = OnDecodeProgress(byteCount_, plain);
    // Any answer but 0 stops the decoding, and the answer itself becomes the result of opening the
    // entry.
    if (answer != 0) return fail(answer, nullptr);
  }
  // Besides freeing memory, this leaves FrontDecoder null, by which CloseFileEntry knows that the
  // sum has already been checked.
  DeleteContexts();
  if (VerifyCheckSum() != 0) return fail(1, kDamagedEntry);
  decoded_->Seek(0, seekBegin);
  return 0;
}

int32_t ZAFTUArchive::OpenEntryForWriting(ZAFTUArchiveEntry* entry, const char* passPhrase) {
  entry->position = PWBFile::GetLargePointer();
  if (DescendFile(kFileDataId) != 0) return 1;
  entry_ = entry;
  entryWriting_ = true;
  byteCount_ = 0;
  std::memset(checkSum_, 0, sizeof checkSum_);
  checkIndex_ = 0;
  bool prepared = true;
  switch (entry->encoding) {
    case kRaw:
      return 0;
    case kZaftuCode:
      encodeCode_ = new ZAFTUEncodeContext(kEncodeBufferSize);
      prepared = encodeCode_ != nullptr;
      if (prepared) {
        encodeCode_->AttachOutputFile(&recordStream_);
        prepared = encodeCode_->PrepareToEncodeZAFTUCode(ZAFTUEncodeContext::kRepeatMatches) == 0;
      }
      break;
    case kBshfCrypt:
    case kZaftuCrypt:
      encodeCipher_ = new ZAFTUEncodeContext(kEncodeBufferSize);
      prepared = encodeCipher_ != nullptr;
      if (prepared) {
        encodeCipher_->AttachOutputFile(&recordStream_);
        prepared = PrepareBshfEncoder(*encodeCipher_, passPhrase) == 0;
      }
      if (prepared && entry->encoding == kZaftuCrypt) {
        encodeCode_ = new ZAFTUEncodeContext(kEncodeBufferSize);
        prepared = encodeCode_ != nullptr;
        if (prepared) {
          // The coder feeds the cipher, which writes to the record, so the cipher context has to
          // exist first.
          encodeCode_->AttachOutputContext(encodeCipher_);
          prepared = encodeCode_->PrepareToEncodeZAFTUCode(ZAFTUEncodeContext::kRepeatMatches) == 0;
        }
      }
      break;
    default:
      prepared = false;
      break;
  }
  if (!prepared) {
    DeleteContexts();
    entry_ = nullptr;
    AscendFile();
    return 1;
  }
  return 0;
}

// Compares the last 4 bytes of the current record with the sum gathered so far. It moves the
// record's pointer, so the decoders must be finished with it.
int32_t ZAFTUArchive::VerifyCheckSum() {
  uint64_t length = PWBFile::GetLargeLength();
  if (length < 4) return 1;
  PWBFile::SeekLarge(int64_t(length - 4), seekBegin);
  uint8_t stored[4];
  if (PWBFile::Read(stored, 4) < 4) return 1;
  return std::memcmp(stored, checkSum_, 4) == 0 ? 0 : 1;
}

// XORs byte n of the plain data into checkSum_[n & 3], however the data is cut into calls. After 3
// bytes checkIndex_ is 3; of 6 more, the first goes to slot 3, the next four are folded as one
// word, and the last goes to slot 0, leaving checkIndex_ at 1.
void ZAFTUArchive::AddToCheckSum(const uint8_t* bytes, uint32_t count) {
  uint32_t i = 0;
  while (i < count && checkIndex_ != 0) {
    checkSum_[checkIndex_] ^= bytes[i++];
    checkIndex_ = (checkIndex_ + 1) & 3;
  }
  uint32_t word = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t w;
    // Copying to and from the word with memcpy allows unaligned input and keeps each byte in its
    // own slot on either byte order.
    std::memcpy(&w, bytes + i, 4);
    word ^= w;
  }
  uint8_t folded[4];
  std::memcpy(folded, &word, 4);
  for (uint32_t k = 0; k < 4; ++k) checkSum_[k] ^= folded[k];
  // Here checkIndex_ is 0 if bytes are left, as the first loop stops only at 0 or at the end of
  // the input.
  while (i < count) {
    checkSum_[checkIndex_] ^= bytes[i++];
    checkIndex_ = (checkIndex_ + 1) & 3;
  }
}

void ZAFTUArchive::DeleteContexts() {
  // The front context reads from or writes into the cipher context: it goes first. Its model store is
  // kept for the next entry.
  if (decodeCode_ != nullptr && spareStore_ == nullptr) spareStore_ = decodeCode_->TakeContextModelStore();
  delete decodeCode_;
  delete decodeCipher_;
  delete encodeCode_;
  delete encodeCipher_;
  decodeCode_ = decodeCipher_ = nullptr;
  encodeCode_ = encodeCipher_ = nullptr;
}

ZAFTUDecodeContext* ZAFTUArchive::NewCodeDecoder() {
  auto* decoder = new ZAFTUDecodeContext(kDecodeBufferSize);
  if (decoder != nullptr && spareStore_ != nullptr) {
    // The store passes to the decoder, so the spare pointer is cleared to keep it from being freed
    // or given away twice; DeleteContexts takes it back.
    decoder->GiveContextModelStore(spareStore_);
    spareStore_ = nullptr;
  }
  return decoder;
}

// The context that deals in plain bytes. Null when no entry is open, when it is raw or being
// written, or when it was decoded at once; callers use it as that test.
ZAFTUDecodeContext* ZAFTUArchive::FrontDecoder() const { return decodeCode_ != nullptr ? decodeCode_ : decodeCipher_; }

ZAFTUEncodeContext* ZAFTUArchive::FrontEncoder() const { return encodeCode_ != nullptr ? encodeCode_ : encodeCipher_; }

// Returns 1 when the entry could not be completed or its check sum fails, and 0 when none is open.
// The entry is closed in either case.
int32_t ZAFTUArchive::CloseFileEntry() {
  if (entry_ == nullptr) return 0;
  int32_t result = 0;
  if (entryWriting_) {
    if (entry_->encoding != kRaw) {
      // Finishing the coder can still push bytes into the cipher, so it comes before the cipher is
      // finished; the check sum then follows the last cipher block, itself not encrypted.
      if (encodeCode_ != nullptr && encodeCode_->FinishCode() != 0) result = 1;
      delete encodeCode_;
      encodeCode_ = nullptr;
      if (encodeCipher_ != nullptr && encodeCipher_->FinishCode() != 0) result = 1;
      delete encodeCipher_;
      encodeCipher_ = nullptr;
      if (PWBFile::Write(checkSum_, 4) < 4) result = 1;
      entry_->plainLength = byteCount_;
    } else {
      // After a seek back the pointer stands short of the end, so the larger of the two values is
      // the entry's length.
      uint64_t length = PWBFile::GetLargeLength();
      uint64_t position = PWBFile::GetLargePointer();
      entry_->plainLength = position > length ? position : length;
    }
  } else if (FrontDecoder() != nullptr) {
    DeleteContexts();
    // The sum covers only the bytes read so far, so closing a streamed entry before its end
    // normally gives 1.
    result = VerifyCheckSum();
  }
  entry_ = nullptr;
  AscendFile();
  delete decoded_;
  decoded_ = nullptr;
  return result;
}

// Merges copies into the caller's directory: entries already there stay unless a name is equal.
int32_t ZAFTUArchive::GetDirectoryEntries(ArchiveDirectory* directory) const {
  if (levels_ == nullptr || directory == nullptr) return 1;
  return directory->Merge(levels_->directory) ? 0 : 1;
}

// ---- the open entry as a file ----

UVOFileObject* ZAFTUArchive::Duplicate() {
  if (decoded_ != nullptr) return decoded_->Duplicate();
  return PWBFile::Duplicate();
}

uint32_t ZAFTUArchive::Read(void* buffer, uint32_t count) {
  if (entry_ == nullptr) return PWBFile::Read(buffer, count);
  if (entryWriting_) return 0;
  if (decoded_ != nullptr) return decoded_->Read(buffer, count);
  ZAFTUDecodeContext* front = FrontDecoder();
  if (front == nullptr) return PWBFile::Read(buffer, count);
  // Stops at the plain length, so the padding of the last cipher block is not handed out: with 33
  // plain bytes and 30 read, a request for 10 gives 3.
  uint64_t left = entry_->plainLength > byteCount_ ? entry_->plainLength - byteCount_ : 0;
  if (count > left) count = uint32_t(left);
  if (count == 0) return 0;
  uint32_t got = front->DecodeBytes(buffer, count);
  AddToCheckSum(static_cast<const uint8_t*>(buffer), got);
  byteCount_ += got;
  return got;
}

uint32_t ZAFTUArchive::Write(const void* buffer, uint32_t count) {
  if (entry_ == nullptr) return PWBFile::Write(buffer, count);
  if (!entryWriting_) return 0;
  ZAFTUEncodeContext* front = FrontEncoder();
  if (front == nullptr) return PWBFile::Write(buffer, count);
  // The sum and the count take in only the bytes the encoder accepted, so after a short write they
  // still match what was stored.
  uint32_t taken = front->EncodeBytes(buffer, count);
  AddToCheckSum(static_cast<const uint8_t*>(buffer), taken);
  byteCount_ += taken;
  return taken;
}

// For an open entry this is the plain length, or the bytes written so far. Code that needs the
// size of the stored record, such as VerifyCheckSum, has to call PWBFile::GetLargeLength
// explicitly.
uint64_t ZAFTUArchive::GetLargeLength() {
  if (entry_ == nullptr) return PWBFile::GetLargeLength();
  if (decoded_ != nullptr) return decoded_->GetLength();
  if (entryWriting_) return FrontEncoder() != nullptr ? byteCount_ : PWBFile::GetLargeLength();
  return entry_->plainLength;
}

uint64_t ZAFTUArchive::SeekLarge(int64_t offset, int32_t origin) {
  // An entry decoded at once is complete in memory, so it can be repositioned freely whatever its
  // encoding.
  if (decoded_ != nullptr) return decoded_->SeekLarge(offset, origin);
  // A coded stream cannot be repositioned under its decoder or encoder.
  if (entry_ != nullptr && (FrontDecoder() != nullptr || FrontEncoder() != nullptr)) return byteCount_;
  return PWBFile::SeekLarge(offset, origin);
}

uint64_t ZAFTUArchive::GetLargePointer() {
  if (decoded_ != nullptr) return decoded_->GetPointer();
  if (entry_ != nullptr && (FrontDecoder() != nullptr || FrontEncoder() != nullptr)) return byteCount_;
  return PWBFile::GetLargePointer();
}
