// Files and folders. Names given to these functions are code page 932 (the form the rest of the system
// holds) with "\" or "/" as separators (mixed freely), an optional drive letter ("C:" stands for the
// root of the disk, whatever the letter) or a leading separator (absolute); other names are relative to
// the current folder; "." and ".." are taken apart before anything is looked up. Every existing
// component of a path is found without regard to the case of ASCII and full-width Latin letters: the
// exact spelling first, else the entry of that folder that differs only in case (the first in byte
// order when there are several), so names written for a case-insensitive disk work on a case-sensitive
// one. Components that do not exist keep the given spelling. Names on disk are UTF-8.
//
// The system's notation for the absolute names this layer hands back (current folder, executable,
// full path names) is code page 932 with "\" separators and no drive: "\home\user\game".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using FileHandle = intptr_t;
constexpr FileHandle INVALID_FILE_HANDLE = -1;

// Open flags, as the file objects of the base library define them.
constexpr uint32_t kFileCreate = 0x01;      // create, replacing an existing file; else open an existing one
constexpr uint32_t kFileRead = 0x02;
constexpr uint32_t kFileWrite = 0x04;
constexpr uint32_t kFileShareRead = 0x10;   // accepted and ignored
constexpr uint32_t kFileShareWrite = 0x20;  // accepted and ignored

// Opens or creates a file: read and write access from the flags (neither gives a handle that can
// neither read nor write), create makes the file or empties an existing one. Missing folders are not
// made; a folder is not a file. INVALID_FILE_HANDLE on failure.
FileHandle OpenFile(const char* name, uint32_t flags);
// A handle on the same open file, sharing its position.
FileHandle DuplicateFile(FileHandle file);
// Closing a standard handle does nothing (the process's streams stay open).
bool CloseFile(FileHandle file);
// Bytes read or written; -1 on failure (also for a handle without that access). A read stops at the end
// of the file, and on a pipe or terminal at what is waiting.
int64_t ReadFile(FileHandle file, void* buffer, uint64_t count);
int64_t WriteFile(FileHandle file, const void* buffer, uint64_t count);
// origin 0 start, 1 current, 2 end. The new position, or -1 (nothing moves) when it would be negative
// or the call fails.
int64_t SeekFile(FileHandle file, int64_t offset, int origin);
int64_t GetFileSize(FileHandle file);  // -1 on failure
bool SetEndOfFile(FileHandle file);    // cuts or extends the file at the current position
bool FlushFile(FileHandle file);       // to disk; true for pipes and terminals
// Times as FILETIME values (100 ns since 1601-01-01 UTC); a null pointer skips that time. The creation
// time is the disk's birth time where it keeps one, else the last write time; setting it is accepted
// and has no effect, since the disk has no settable creation time.
bool GetFileTimes(FileHandle file, uint64_t* creation, uint64_t* lastAccess, uint64_t* lastWrite);
bool SetFileTimes(FileHandle file, const uint64_t* creation, const uint64_t* lastAccess,
                  const uint64_t* lastWrite);

// Standard input, output and error as file handles (not to be closed by the caller).
FileHandle GetStandardInput();
FileHandle GetStandardOutput();
FileHandle GetStandardError();

// The name as it stands on disk: existing components resolved case-insensitively, the rest kept as
// given, UTF-8, "/"-separated, absolute. Empty for an empty name.
std::string ResolvePath(const char* name);
// The absolute form of a name in the system's own notation (code page 932, as given but made absolute
// against the current folder, "/" turned into "\", "." and ".." removed, a given drive kept, nothing
// looked up on disk). fileNameOffset (optional) gets the offset of the last component (the length when
// the name ends in a separator). Empty for an empty name.
std::string GetFullPathName(const char* name, size_t* fileNameOffset = nullptr);

// Existence and kind: attribute bits with Windows' values, or kInvalidAttributes when the name does not
// exist. Read-only: no one may write the entry; hidden: its name starts with "." (the disk's own
// convention); normal: none of the others.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeHidden = 0x02;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
uint32_t GetFileAttributes(const char* name);

bool DeleteFile(const char* name);
bool MoveFile(const char* from, const char* to);  // fails when "to" exists (a change of case is allowed)
// Moves "from" to "to" in one step, replacing a file "to" when there is one: the way a finished new
// file takes the place of the old one.
bool ReplaceFile(const char* from, const char* to);
// Brings the folder that holds the named file to disk, so that a rename in it survives a power loss.
bool FlushFolderOf(const char* name);

// Operations a test can make fail as a full or failing disk would, one call at a time.
enum class FileOperation { kWrite, kFlush, kReplace, kFlushFolder };
// Called before every WriteFile, FlushFile, ReplaceFile and FlushFolderOf of the process; true makes
// that call fail without touching the disk. Null (the default) for none.
using FileFaultHook = bool (*)(FileOperation operation);
void SetFileFaultHook(FileFaultHook hook);
bool CreateDirectory(const char* name);           // one level; false when it exists or fails
bool CreateDirectories(const char* name);         // every missing folder along the path; true when it exists
bool RemoveDirectory(const char* name);

// The current folder and the executable's folder (without a trailing separator), absolute, in the
// system's notation. A character with no code page 932 code shows as '?'.
std::string GetCurrentDirectory();
bool SetCurrentDirectory(const char* name);
std::string GetExecutablePath();
std::string GetExecutableDirectory();
// The system's own folder in place of the Windows directory: "C:\usr\share" (the drive stands for the
// root of the disk), where shared data such as fonts lives.
std::string GetWindowsDirectory();

// Directory search with Windows wildcards in the last component (MatchWildcard); the folder part is
// looked up as any name. Names come back in code page 932, without "." and ".."; entries whose names
// have no code page 932 form are left out. The results are sorted by name (letter case folded, then
// bytes), so every run lists them in the same order.
struct FindData {
  std::string name;
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint64_t lastWrite = 0;  // FILETIME
};
class FileSearch {
 public:
  FileSearch() = default;
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;
  // Starts a search for a pattern such as "data\*.bmp"; false when nothing matches.
  bool First(const char* pattern, FindData* out);
  bool Next(FindData* out);
  void Close();

 private:
  std::vector<FindData> found_;
  size_t next_ = 0;
};

// Whether a name matches a Windows wildcard pattern, without regard to the case of ASCII and full-width
// Latin letters; a double-byte character is one character. "*" matches any characters, "?" one
// character (or none before a "." or at the end, so "???" matches names of one to three characters),
// "*.*" every name, with a dot or without, and "*." the names without an extension.
bool MatchWildcard(const char* pattern, const char* name);

}  // namespace platform
