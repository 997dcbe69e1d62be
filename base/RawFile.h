// A file object over a file of the disk (or a standard stream) through a platform file handle: the file
// object that the environment, the process entry, the compiler and the error log open by name.
//
// The object is closed (handle INVALID_FILE_HANDLE) after construction, after Close and after a failed
// open; opening an open object closes the old handle first. Close keeps the flags and the path, so only
// the handle tells whether the object is open. Reads, writes, lengths and positions of a closed or
// failing file give 0; a failed seek also gives 0, the same value as a seek to the start.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/FileObject.h"
#include "base/String.h"
#include "platform/File.h"
#include "platform/SystemTime.h"

class ERawFile : public UVOFileObject {
  UVO_DECLARE_CLASS(ERawFile)

 public:
  ERawFile() = default;
  ERawFile(const ERawFile&) = delete;
  ERawFile& operator=(const ERawFile&) = delete;
  ~ERawFile() override;

  // Opens a file by its ANSI name (relative names against the current folder) with the open flags:
  // modeRead / modeWrite give the access (neither: a handle that can neither read nor write),
  // modeCreate makes the file or empties an existing one, else the file must exist. 0 opened, the
  // flags kept whole and the full path recorded; ErrGeneral failed, the flags 0 and the path as it was.
  EErrorCode Open(const char* name, uint32_t flags);
  // Wraps a copy of a handle the system gave (such as a standard handle); the caller keeps its own.
  // The path becomes empty. 0 or ErrGeneral (the flags then 0).
  EErrorCode OpenFromHandle(platform::FileHandle handle, uint32_t flags);
  void Close();

  // The requested times (each pointer optional) in local time. ErrGeneral when the object is closed or
  // the times cannot be had.
  EErrorCode GetFileTime(platform::SYSTEMTIME* creation, platform::SYSTEMTIME* lastAccess,
                         platform::SYSTEMTIME* lastWrite);
  // Sets the given times, each taken as local time; a null pointer leaves that time. ErrGeneral when
  // the object is closed, a time is not a valid date, or the system refuses; nothing is changed then.
  // The disk keeps no settable creation time: a given one is checked and otherwise has no effect.
  EErrorCode SetFileTime(const platform::SYSTEMTIME* creation, const platform::SYSTEMTIME* lastAccess,
                         const platform::SYSTEMTIME* lastWrite);

  bool IsOpen() const { return handle_ != platform::INVALID_FILE_HANDLE; }
  // Whether the handle is on a regular file of the disk (no pipe, terminal or device): reading it gives
  // what the file holds, and reading again after a seek back gives the same bytes.
  bool IsRegularFile();
  platform::FileHandle GetHandle() const { return handle_; }
  // The absolute path of the file last opened by name, in the system's notation.
  const EString& GetFullPath() const { return fullPath_; }
  // Its last component, inside the full path's text; null until a name or handle was opened.
  const char* GetFileNamePart() const;

  // A copy opened anew by path, with a position of its own starting at 0, when this object was opened
  // for reading by name; else a copy of the handle sharing this object's position. The copy of a closed
  // object is closed. Null only without memory.
  UVOFileObject* Duplicate() override;
  // Go on until the whole count is moved, the end of the file is reached or the system fails; the
  // bytes moved.
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  // The low 32 bits of the length.
  uint32_t GetLength() override;
  // The low 32 bits of the new position; 0 for a position before the start (nothing moves).
  uint32_t Seek(int32_t offset, int32_t origin) override;
  uint32_t GetPointer() override;
  // Cuts or lengthens the file at the position: 0, or 1 when that fails.
  int32_t SetEndOfFile() override;
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t offset, int32_t origin) override;
  uint64_t GetLargePointer() override;

  // A count that every write, cut and emptying open through any raw file of the process raises: a
  // reader holding bytes it read ahead knows they may be stale when the count has moved.
  static uint64_t GetWriteGeneration();
  // A function called before every open by name (and every copy, which may open the path anew), on the
  // opening thread, so that bytes held back for a file are on disk before any other reader opens it.
  // Null for none.
  static void SetOpenObserver(void (*observer)());

 private:
  static constexpr uint32_t kNoFileName = 0xFFFFFFFFu;

  // Closes the handle under the lock.
  void CloseHandle();
  // The position after the move, -1 when it fails; the caller holds the lock.
  int64_t Move(int64_t offset, int32_t origin);

  platform::FileHandle handle_ = platform::INVALID_FILE_HANDLE;
  EString fullPath_;
  uint32_t fileNameOffset_ = kNoFileName;  // into fullPath_
};
