// Archives: a tree of named files and directories in one record container of type 0x02000400
// ("ZAFTU-Archive file"). Each file is stored raw, context-model coded ("zaftu_code"), enciphered
// ("bshf_crypt") or both ("zaftu_crypt"); a coded file ends with a 4-byte check sum of its plain bytes.
// An open entry is read (or written) through the archive object itself.
//
// Layout. The root body holds a "DirEntry" record (the root directory) and one "filedata" record per
// entry; a subdirectory's "filedata" body holds its own "DirEntry" and the records of its entries.
// "DirEntry" body, little-endian: count n (4), then n entries of
//   plain length (8), attribute (4; 0x10 directory), encoding (4), position of the entry's "filedata"
//   head relative to the body holding this "DirEntry" (8), time stamp (8), extra length e (4),
//   extra data (e), name length m with its zero (4), name (m, code page 932, no separators).
// Check sum: byte k is the XOR of the plain bytes whose index modulo 4 is k.
//
// Everything read from an archive is bounded by its record: counts, name and extra lengths, positions
// and stored lengths; an entry decoded at once may be at most kMaxDecodedLength bytes.
#pragma once
#include <cstdint>

#include "base/MemoryFile.h"
#include "base/PtrArray.h"
#include "base/String.h"
#include "media/PWBFile.h"

class ZAFTUDecodeContext;
class ZAFTUEncodeContext;
struct ContextModelStore;

class ZAFTUArchiveEntry : public UVOObject {
  UVO_DECLARE_CLASS(ZAFTUArchiveEntry)

 public:
  static constexpr uint32_t kDirectory = 0x10;

  ZAFTUArchiveEntry() = default;
  ZAFTUArchiveEntry(const ZAFTUArchiveEntry&) = delete;
  ZAFTUArchiveEntry& operator=(const ZAFTUArchiveEntry&) = delete;
  ~ZAFTUArchiveEntry() override { FreeData(); }

  // Every field 0, extra data and name freed.
  void Clear();
  // A deep copy (extra data and name included); false without memory (this entry is then cleared).
  bool CopyFrom(const ZAFTUArchiveEntry& source);
  void FreeData();
  // Copies the bytes; false without memory.
  bool SetExtraData(const void* data, uint32_t length);
  // Copies the text up to its zero; the name length counts the zero. False without memory.
  bool SetName(const char* name);

  bool IsDirectory() const { return (attribute & kDirectory) != 0; }
  const char* GetName() const { return name != nullptr ? name : ""; }

  uint64_t plainLength = 0;
  uint32_t attribute = 0;
  uint32_t encoding = 0;
  uint64_t position = 0;
  uint64_t timeStamp = 0;
  uint32_t extraLength = 0;
  uint8_t* extraData = nullptr;
  uint32_t nameLength = 0;
  char* name = nullptr;
};

class ArchiveDirectory;

class ZAFTUArchive : public PWBFile {
  UVO_DECLARE_CLASS(ZAFTUArchive)

 public:
  // Encodings.
  static constexpr uint32_t kRaw = 0x00000000u;
  static constexpr uint32_t kZaftuCode = 0x80000010u;
  static constexpr uint32_t kBshfCrypt = 0x40000000u;
  static constexpr uint32_t kZaftuCrypt = 0xC0000010u;

  // The largest entry decoded into memory at once; larger ones are refused (streaming reads them).
  static constexpr uint64_t kMaxDecodedLength = 0x40000000u;
  // Bytes decoded between progress reports.
  static constexpr uint32_t kDecodePiece = 0x4000;

  // The sort key of an entry.
  class EFileName : public EString {
    UVO_DECLARE_CLASS_AS("ZAFTUArchive::EFileName")

   public:
    EFileName() = default;
    explicit EFileName(const char* text) : EString(text) {}
    using EString::operator=;
  };

  // The order of entry names: byte by byte with ASCII letters folded to upper case, unsigned; a name
  // that ends first sorts first.
  static int32_t CompareNames(const char* a, const char* b);

  ZAFTUArchive() = default;
  ~ZAFTUArchive() override;

  // With a directory and a file opened with the create flag: writes the header, a root directory
  // filled from the directory and its "DirEntry". Otherwise reads the header and the root "DirEntry".
  // 0 done, 1 failure (closed again).
  int32_t Open(UVOFileObject* file, const ArchiveDirectory* directory);
  // Closes the open entry, leaves every directory (rewriting the "DirEntry" of each written one) and
  // closes the container.
  void Close();

  // Enters a subdirectory of the current directory; for writing, the directory gives its entries.
  int32_t OpenDirectory(const char* name, const ArchiveDirectory* directory);
  int32_t LeaveDirectory();
  // Reading: makes the directory named by the path current (components separated by '\' or '/',
  // "" for the root), leaving and entering as few directories as it can.
  int32_t ChangeDirectory(const char* path);
  // Opens a file of the current directory: decoded at once, or read as a stream when streaming is
  // non-zero. Writing: starts its "filedata" record. 0 done, 1 failure, or OnDecodeProgress's answer.
  int32_t OpenFileEntry(const char* name, const char* passPhrase, int32_t streaming);
  // Splits the path at its last '\' or '/', changes to the directory part and opens the file.
  int32_t OpenFileByPath(const char* path, const char* passPhrase, int32_t streaming);
  // 0, or 1 when a streamed entry fails its check sum or a written one could not be finished.
  int32_t CloseFileEntry();
  // Merges the current directory's entries into the directory; 1 without a current directory.
  int32_t GetDirectoryEntries(ArchiveDirectory* directory) const;

  // Called after each piece decoded at once: 0 to go on, anything else aborts OpenFileEntry with it.
  virtual int32_t OnDecodeProgress(uint64_t decoded, uint64_t plainLength) { return 0; }

  // The reason of the last refusal of damaged or oversized data (static text), null when none.
  const char* GetErrorText() const { return errorText_; }
  bool IsEntryOpen() const { return entry_ != nullptr; }
  // The open entry's directory record, null when none is open.
  const ZAFTUArchiveEntry* GetOpenEntry() const { return entry_; }

  UVOFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override { return uint32_t(GetLargeLength()); }
  uint32_t Seek(int32_t offset, int32_t origin) override { return uint32_t(SeekLarge(offset, origin)); }
  uint32_t GetPointer() override { return uint32_t(GetLargePointer()); }
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t offset, int32_t origin) override;
  uint64_t GetLargePointer() override;

 private:
  struct ArchiveDirectoryLevel;
  // The current record's body as a file object for the coding contexts.
  class RecordStream : public UVOFileObject {
   public:
    explicit RecordStream(ZAFTUArchive* owner) : owner_(owner) { openFlags_ = modeRead | modeWrite; }
    UVOFileObject* Duplicate() override { return nullptr; }
    uint32_t Read(void* buffer, uint32_t count) override { return owner_->PWBFile::Read(buffer, count); }
    uint32_t Write(const void* buffer, uint32_t count) override { return owner_->PWBFile::Write(buffer, count); }
    uint32_t GetLength() override { return owner_->PWBFile::GetLength(); }
    uint32_t Seek(int32_t offset, int32_t origin) override { return owner_->PWBFile::Seek(offset, origin); }
    uint32_t GetPointer() override { return owner_->PWBFile::GetPointer(); }

   private:
    ZAFTUArchive* owner_;
  };

  int32_t Fail(const char* text);
  bool ReadDirEntry();
  bool WriteDirEntry(const ArchiveDirectory& directory);
  bool PushLevel(ArchiveDirectory* directory, const char* name, int32_t rewrite);
  void PopLevel();
  int32_t OpenEntryForReading(ZAFTUArchiveEntry* entry, const char* passPhrase, int32_t streaming);
  int32_t OpenEntryForWriting(ZAFTUArchiveEntry* entry, const char* passPhrase);
  // Reads the stored check sum at the end of the entry's record: 0 matching, 1 not.
  int32_t VerifyCheckSum();
  void AddToCheckSum(const uint8_t* bytes, uint32_t count);
  void DeleteContexts();
  ZAFTUDecodeContext* FrontDecoder() const;
  // A context-model decoder reading from the source, with the spare store if there is one.
  ZAFTUDecodeContext* NewCodeDecoder();
  ZAFTUEncodeContext* FrontEncoder() const;

  ArchiveDirectoryLevel* levels_ = nullptr;  // innermost first
  uint32_t levelCount_ = 0;
  ZAFTUArchiveEntry* entry_ = nullptr;
  bool entryWriting_ = false;
  ZAFTUDecodeContext* decodeCode_ = nullptr;
  // The model store of the last context-model decode, kept for the next entry read: a fresh one costs
  // a few megabytes of new pages each time, which dominates small entries.
  ContextModelStore* spareStore_ = nullptr;
  ZAFTUDecodeContext* decodeCipher_ = nullptr;
  EMemoryFile* decoded_ = nullptr;
  ZAFTUEncodeContext* encodeCode_ = nullptr;
  ZAFTUEncodeContext* encodeCipher_ = nullptr;
  uint64_t byteCount_ = 0;
  uint8_t checkSum_[4] = {};
  uint32_t checkIndex_ = 0;
  RecordStream recordStream_{this};
  const char* errorText_ = nullptr;
};

struct ArchiveDirectoryPair {
  ZAFTUArchive::EFileName name;
  ZAFTUArchiveEntry* entry = nullptr;  // owned
};

// The entries of one directory, kept in name order.
class ArchiveDirectory : public EPtrArray {
  UVO_DECLARE_CLASS(ArchiveDirectory)

 public:
  ArchiveDirectory() = default;
  ~ArchiveDirectory() override { DeleteAll(); }

  uint32_t GetCount() const { return GetSize(); }
  ZAFTUArchiveEntry* GetEntry(uint32_t index) const;
  // Copies every source entry in: one of a name already present replaces the old one, others are
  // inserted in name order. False without memory.
  bool Merge(const ArchiveDirectory& source);
  // Binary search by name; null when missing.
  ZAFTUArchiveEntry* FindEntry(const char* name) const;
  // A new entry with zero lengths and position, after entries of an equal name; null without memory.
  ZAFTUArchiveEntry* AddEntry(const char* name, uint32_t attribute, uint32_t encoding, const uint64_t* timeStamp);
  // Takes ownership of the entry and inserts it after entries of an equal name; false without memory
  // (the entry is then deleted).
  bool InsertEntry(ZAFTUArchiveEntry* entry);
  void DeleteAll();

 private:
  // The first index whose name sorts after the name (after equal ones).
  uint32_t UpperBound(const char* name) const;
  // The first index whose name does not sort before the name.
  uint32_t LowerBound(const char* name) const;
  ArchiveDirectoryPair* PairAt(uint32_t index) const { return static_cast<ArchiveDirectoryPair*>(GetAt(index)); }
};
