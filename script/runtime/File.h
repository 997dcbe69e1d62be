// QVTFile: the script type "File", the script's one door to files. It holds at most one open file
// object, opened through the environment's opener, as a plain file by name (reading only), or on the
// process's standard input or output, and reads and writes text lines in a character encoding, binary
// integers, reals and strings, save files (a thumbnail, a title and an object or the whole machine) and
// text dumps of objects and of the machine. Three methods work on names in the save
// directory without opening anything (IsExisting, Rename, FindFile).
//
// Methods are own-only, in this order: 0 Open, 1 Close, 2 GetCharacterEncoding, 3 SetCharacterEncoding,
// 4 IsEndOfFile, 5 SetEndOfFile, 6 GetLength, 7 GetPosition, 8 Seek, 9 ReadText, 10 WriteText, 11 Read,
// 12 Write, 13 LoadContextTitle, 14 LoadObject, 15 LoadContext, 16 SaveThumbnailImage, 17 SaveObject,
// 18 SaveContext, 19 DumpObject, 20 DumpContext, 21 IsExisting, 22 Rename, 23 FindFile.
//
// For a regular disk file that a File opened by name itself, lines are read from a read-ahead buffer
// and writes are collected in a write buffer. What is held back is given to the file (pending writes
// written, bytes read ahead given back by a seek) before anything could see the difference: any other
// use of the file by this File, any use by another File of the same thread, an open of any file by
// name in the process, IsExisting, Rename and FindFile, GetFile, closing, and the end of the thread.
// Positions and the end test after buffered lines are answered without giving anything back. Bytes
// read ahead are read again when any raw file of the process was written since. Standard streams,
// pipes, devices and file objects of other kinds are read and written directly, as before.
//
// A File opened by name with the create bit writes a new file beside its target, under the target's
// name with kNewFileSuffix behind it (FindFile never lists such names). Saving an object or the machine
// ends by bringing that file to disk and renaming it over the target; Close and any reopen do the same
// for what other writes made. A write, flush or rename that fails removes the new file and the old one
// stays as it was; a new file that a crash left behind is removed at the next open of that name.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "halvet/plugin.h"
#include "script/machine/Object.h"
#include "script/machine/String.h"
#include "script/runtime/ScriptClass.h"

class UVOFileObject;
struct ImageBufferView;
struct QVTFileBufferOwner;

// What the new file of a create-mode File is called: the target's name with this behind it.
constexpr char16_t kNewFileSuffix[] = u".new~";

// Results of the save-file operations: 0 done, kFileFailed (no file, a missing flag, no save data at
// the position, or a write that did not reach the disk), else the address of a failure text (the
// QVTFileResult of include/halvet/plugin.h).
constexpr QVTFileResult kFileFailed = 1;
inline QVTFileResult FileFailure(const char* text) { return reinterpret_cast<uintptr_t>(text); }
inline const char* FileFailureText(QVTFileResult result) {
  return result > 0xFFFF ? reinterpret_cast<const char*>(result) : nullptr;
}

// The encoding value of raw UTF-16: code units read and written as they are, 2 bytes little-endian.
constexpr int32_t kFileEncodingUtf16 = -1;

class QVTFile : public QVTObject {
  UVO_DECLARE_CLASS(QVTFile)

 public:
  QVTFile() = default;
  ~QVTFile() override;

  const char16_t* GetTypeName() const override;
  // A File on the open file's own duplicate with the same name, flags and encoding; a closed File
  // gives a new closed one.
  QVTObject* Duplicate() override;
  // An Integer moves the position of an open file to that byte from the start.
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  // Logical not alone: the Integer -1 when closed or at the end, else 0 (as the replacement result).
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  // Add writes the operand as a text line.
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  // Against an Integer: the position (0 when closed) compared as an Integer would.
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  // The name (as a String's stored form), then u32 open flags, encoding and position, little-endian.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  // Closes, reads the stored form and opens the named file again with the stored flags less create,
  // restoring encoding and position. A file that cannot be opened leaves the File closed (success).
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // "filename = " and the name, when there is one.
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_FILE_INTERFACE" (any ASCII case) gives the File's C table; other names go to QVTObject.
  void* GetInterface(const char16_t* name) override;

  // Closes first. A non-empty name goes to the environment's opener; when that yields nothing and the
  // mode neither writes nor creates, the name is opened as a plain file. An empty name opens standard
  // output (write flag) or standard input. 0 opened, 1 failed (the File stays closed).
  int32_t OpenFile(const char16_t* name, uint32_t mode, QVTContext* ctx);
  // Takes over a file object opened elsewhere, with the name and flags to remember. Whoever opened it
  // may still use it, so this File reads and writes it directly, holding nothing back.
  void AttachFile(UVOFileObject* file, const char16_t* name, uint32_t mode);
  void CloseFile();
  bool IsOpen() const { return file_ != nullptr; }
  // True when closed or when the position is at or past the length.
  bool IsAtEndOfFile();
  // The position; 0 when closed.
  int32_t GetFilePointer();
  // The length in bytes; 0 when closed.
  int32_t GetFileLength();
  // The new position; 0 when closed.
  int32_t SeekFile(int32_t offset, int32_t origin);
  // Ends the file at the position when it is open for writing.
  void SetFileEnd();
  // One line into a String, Integer or Real target: 0 read, 1 not open for reading, or a text for any
  // other target (nothing is read then).
  const char* ReadTextLine(QVTObject* target, int32_t* result);
  // The source (String, Integer or Real) and CR LF in the encoding; the bytes written.
  int32_t WriteTextLine(QVTObject* source);
  // Binary forms of Integer, Real and String values; the bytes moved.
  int32_t ReadValue(QVTObject* target, int32_t size);
  int32_t WriteValue(QVTObject* source, int32_t size);
  // The object's text dump at the position: 0 written, 1 not open for writing.
  int32_t WriteObjectDump(QVTObject* object, QVTContext* ctx);
  // The machine's value stack, globals and data as text: 0 written, 1 not.
  int32_t WriteContextDump(QVTContext* ctx);

  // A save file at the position: the container with a title record and the object (or the machine
  // state) entropy coded, then for a create-mode File the new file brought to disk and renamed over
  // its target. Saving the machine empties the remembered name, so that this File comes back closed.
  QVTFileResult SaveObjectFile(QVTObject* object, QVTObject* title, QVTContext* ctx);
  QVTFileResult SaveContextFile(QVTObject* title, QVTContext* ctx);
  // The title or the object of the save file at the position (a thumbnail in front is skipped); the
  // position is restored on success. *object may come back null: a title saved as no object.
  QVTFileResult LoadTitleRecord(QVTObject** object, QVTContext* ctx);
  QVTFileResult LoadObjectRecord(QVTObject** object, QVTContext* ctx);
  // Closes this File and restores the machine from the context record through a duplicate of the
  // file object. On success the File itself may be gone (it lived in the replaced state).
  QVTFileResult LoadContextFile(QVTContext* ctx);
  // The context record of the save file at the stream's position into the machine.
  static QVTFileResult LoadContextRecord(UVOFileObject* stream, QVTContext* ctx);
  // A thumbnail at the position: the image drawn scaled into a width x height 32-bit picture (0 for
  // either: the image's own size) and written as a BMP file, bottom row first. 0 written, 1 not (no
  // image, a size below 0 or above kLargestThumbnail, no file open for writing, a short write).
  static constexpr int32_t kLargestThumbnail = 16384;
  int32_t WriteThumbnail(const ImageBufferView* image, int32_t width, int32_t height);

  // The open file object for other code to use: what this File held back is given to the file first,
  // and from then on it reads and writes the object directly.
  UVOFileObject* GetFile();
  const QVTWideString& GetName() const { return name_.text; }
  uint32_t GetOpenFlags() const { return openFlags_; }
  int32_t GetEncoding() const { return encoding_; }
  // -1 (raw UTF-16) or an encoding index 0 to 3; anything else selects 0.
  void SetEncoding(int32_t encoding);

 private:
  friend struct QVTFileBufferOwner;

  // Raw bytes of one line, without the line end, read from the file object in small chunks.
  void ReadLineBytes(std::string* bytes);
  // The same line from the read-ahead buffer: [*line, *line + *length) inside the buffer. False when
  // the line outgrows the largest buffer; what was read of it is still held then.
  bool ReadBufferedLine(const char** line, uint32_t* length);
  // A line's bytes into a String target straight, when no separate decoded text is needed (raw UTF-16,
  // bytes every encoding reads as the same characters, or Shift-JIS, which is the code page): true when
  // stored, false to decode it in full.
  bool StoreQuickLine(QVTObject* target, const char* raw, uint32_t length, int32_t* result);
  // The bytes of a String's line and CR LF into lineBytes_ when no encoder is needed (raw UTF-16, or
  // units every encoding writes as the same bytes): false to encode it in full.
  bool MakeAsciiLineBytes(const char16_t* units, uint32_t count);
  // Takes the file over after an open: whether bytes may be held back for it.
  void Adopt(UVOFileObject* file, const char16_t* name, uint32_t mode);
  // Before any use of the file: another File of this thread that holds bytes back gives them to its
  // file first, so that every File sees what the others did.
  void Enter();
  // Makes this File the one of its thread that may hold bytes back.
  void Hold();
  // Gives what is held back to the file: pending writes are written, bytes read ahead are given back
  // by a seek. The file is then where the unbuffered reads and writes would have left it.
  void Settle();
  // Writes through the write buffer when bytes may be held back, else directly; the bytes written.
  uint32_t WriteBytes(const void* bytes, uint32_t count);
  // Settle's work on the buffer alone, with this File still its thread's holder.
  void DropBuffer();
  // The record of the save file at the position, with the file settled for direct use.
  QVTFileResult LoadRecord(const char* id, QVTObject** object, QVTContext* ctx);
  QVTFileResult SaveRecords(QVTObject* object, QVTObject* title, QVTContext* ctx, bool context);
  // The new file of a create-mode File: written out, brought to disk and renamed over its target
  // (true), or removed with the file object closed (false). Nothing to do is true.
  bool CommitNewFile();
  void DiscardNewFile();
  // Opens the new file of a create-mode open: 0, or 1 when it cannot be made.
  int32_t OpenNewFile(const char16_t* name, const EWideString& newName, uint32_t mode, QVTContext* ctx);
  static void ForgetNewFile(const EString& path);

  UVOFileObject* file_ = nullptr;
  QVTString name_;
  uint32_t openFlags_ = 0;
  int32_t encoding_ = 0;
  // A pipe or terminal cannot seek back over what was read ahead: lines are read unit by unit.
  bool standardInput_ = false;

  // Bytes held back for a regular disk file this File opened: either bytes read ahead by the line
  // reader ([readBegin_, readEnd_) of buffer_, the file standing at bufferEnd_), or writes not yet
  // given to the file ([0, writeLength_)). Never both.
  bool buffering_ = false;  // the file may have bytes held back for it
  bool holding_ = false;    // this File is its thread's holder
  bool readAhead_ = false;  // the buffer serves lines and bufferEnd_ is the file's position
  std::vector<char> buffer_;
  uint32_t readBegin_ = 0;
  uint32_t readEnd_ = 0;
  uint32_t writeLength_ = 0;
  bool writeFailed_ = false;  // held-back writes did not all reach the file: later writes fail
  uint64_t bufferEnd_ = 0;
  uint64_t readGeneration_ = 0;  // the raw files' write count when the bytes were read
  uint64_t knownLength_ = 0;     // the file's length as last asked for by the end test
  uint64_t lengthGeneration_ = 0;  // the raw files' write count then
  std::shared_ptr<QVTFileBufferOwner> owner_;
  std::string lineBytes_;  // the bytes of the line being written
  ScriptInterfaceBlock<QVTFile, sizeof(QVTFileInterface) / sizeof(uintptr_t)>* interface_ = nullptr;
  // For a create-mode File: the disk names of the new file and of the target it replaces.
  EString newPath_;
  EString targetPath_;
};

// Puts the File's method names into the runtime's name registry, gives the machine its constructor
// for the class name "File" and its end test, and the value types a File's position and line reader.
// Called once at start-up, before or after the runtime starts.
void RegisterFileClass();
