// The archive file list: the editable description of an archive's contents, a tree of files and
// directories with each file's encoding and pass phrase, read from and written to an XML-like document.
// A cursor (the current level) lets a builder add entries directory by directory.
//
// Document form (tags and encoding names compared without regard to ASCII case when reading):
//   <file name="..." encoding="raw|zaftu_code|bshf_crypt|zaftu_crypt" password="..."/>
//   <directory name="..."> ...the directory's files and directories... </directory>
// The document's top-level elements are the top level; other elements are ignored. A missing, empty or
// unrecognised encoding means raw; "password" is written only when not empty. Text is UTF-16 in the
// document and code page 932 in the list.
//
// The pass phrases are secrets: nothing here traces or reports them.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/PtrArray.h"
#include "base/String.h"

class UVOFileObject;
class ArchiveFileListLevel;

class ArchiveFileListEntry : public UVOObject {
  UVO_DECLARE_CLASS(ArchiveFileListEntry)

 public:
  static constexpr uint32_t kDirectory = 0x10;

  ArchiveFileListEntry() = default;
  ArchiveFileListEntry(const ArchiveFileListEntry&) = delete;
  ArchiveFileListEntry& operator=(const ArchiveFileListEntry&) = delete;
  ~ArchiveFileListEntry() override;

  bool IsDirectory() const { return (attribute & kDirectory) != 0; }

  EString name;
  uint32_t attribute = 0;         // kDirectory or 0
  uint32_t encoding = 0;          // an archive encoding code; 0 for directories
  EString passPhrase;             // empty for directories
  ArchiveFileListLevel* contents = nullptr;  // owned; null for files
};

// The entries of one directory in document order, owned, and the level that encloses it.
class ArchiveFileListLevel : public EObjArray<ArchiveFileListEntry> {
  UVO_DECLARE_CLASS(ArchiveFileListLevel)

 public:
  explicit ArchiveFileListLevel(ArchiveFileListLevel* enclosing = nullptr) : enclosing_(enclosing) {}
  ArchiveFileListLevel(const ArchiveFileListLevel&) = delete;
  ArchiveFileListLevel& operator=(const ArchiveFileListLevel&) = delete;
  ~ArchiveFileListLevel() override = default;

  uint32_t GetCount() const { return GetSize(); }
  ArchiveFileListEntry* GetEntry(uint32_t index) const { return GetAt(index); }
  // Null for the top level.
  ArchiveFileListLevel* GetEnclosingLevel() const { return enclosing_; }
  // The first directory entry whose name equals the name (ASCII letters without case), or null.
  ArchiveFileListEntry* FindDirectory(const char* name) const;

 private:
  friend class ArchiveFileList;
  // Exchanges the entries (not the enclosing level) with the other level.
  void SwapEntries(ArchiveFileListLevel& other);

  ArchiveFileListLevel* enclosing_;
};

class ArchiveFileList : public ArchiveFileListLevel {
  UVO_DECLARE_CLASS(ArchiveFileList)

 public:
  ArchiveFileList() = default;
  ~ArchiveFileList() override = default;

  // Deletes every entry (and what they hold); the top level becomes current.
  void Clear();

  // Reads the file from its position to its end as a document (a leading declaration chooses the
  // encoding, else Shift-JIS) and replaces the list with it; the top level becomes current. 0, or the
  // reader's error (1 for a syntax error) or a message text; on failure the list is unchanged.
  // GetErrorText then tells why.
  EErrorCode ReadFromFile(UVOFileObject* file);
  // Writes the list as a Shift-JIS document with its declaration: 0, or the writer's error.
  EErrorCode WriteToFile(UVOFileObject* file) const;

  // Appends a file entry to the current level. The encoding must be one of the archive's four codes.
  // 0, or 1 for another code or without memory (nothing added).
  int32_t AddFile(const char* name, uint32_t encoding, const char* passPhrase);
  // Appends a directory entry with an empty level to the current level, which stays current. 0, or 1
  // without memory.
  int32_t AddDirectory(const char* name);

  ArchiveFileListLevel* GetTopLevel() { return this; }
  ArchiveFileListLevel* GetCurrentLevel() const { return current_; }

  // The first directory of that name in the current level becomes current: 0, or 1 when there is none.
  int32_t EnterDirectory(const char* name);
  // The enclosing level becomes current; at the top level nothing changes.
  void LeaveDirectory();
  // The directory names from the top level down to the current level, each followed by '\'; "" at the
  // top.
  EString GetCurrentPath() const;
  // Enters each '\'-separated component of the path from the top level (a trailing '\' ends the path):
  // 0, or 1 at the first component not found, with the current level left as it was.
  int32_t SetCurrentPath(const char* path);

  // Why the last ReadFromFile failed (for a syntax error, the reader's first message); "" after a
  // success.
  const char* GetErrorText() const { return errorText_.GetLength() != 0 ? errorText_.GetBuffer() : ""; }

  // Encoding names and codes: the code of a name ("" and unknown names give raw), the name of one of
  // the four codes (null for any other).
  static uint32_t EncodingFromName(const char16_t* name);
  static const char* EncodingName(uint32_t code);

 private:
  ArchiveFileListLevel* current_ = this;
  EString errorText_;
};
