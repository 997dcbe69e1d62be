// Saved machine state: a record container with the type text "Quorvel Script Context".
//
//   header     64 bytes, type id FFFFFFFF
//   "context "  u32 instruction pointer, i32 state
//   "global  "  the image's global space in its own stored form
//   "stack   "  the value stack in its own stored form
//   "argument"  the transfer array in its own stored form
//   ...        records of a derived machine (SaveExtension / LoadExtension)
//
// A load reads every part into new objects, checks the positions against the image's code, and only
// then exchanges them with the live spaces; a failure at any point leaves the old state runnable.
#include "base/FileObject.h"
#include "media/PWBFile.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Global.h"

namespace {

const char kContextTypeText[] = "Quorvel Script Context";

const char kHeaderWriteText[] = "ファイルヘッダを書き込めませんでした。";
const char kContextWriteText[] = "コンテキストの書き出しに失敗しました。";
const char kGlobalWriteText[] = "大域変数の書き出しに失敗しました。";
const char kStackWriteText[] = "スタックの書き出しに失敗しました。";
const char kArgumentWriteText[] = "引数の書き出しに失敗しました。";
const char kHeaderReadText[] = "ファイルヘッダを読み込めませんでした。";
const char kContextReadText[] = "コンテキストの読み込みに失敗しました。";
const char kGlobalReadText[] = "大域変数の読み込みに失敗しました。";
const char kStackReadText[] = "スタックの読み込みに失敗しました。";
const char kArgumentReadText[] = "引数の読み込みに失敗しました。";

// Passes everything to the file and remembers a write that took fewer bytes than given, so that the
// container's own head rewrites, which report nothing, cannot fail unseen.
class WriteWatch : public UVOFileObject {
 public:
  explicit WriteWatch(UVOFileObject* file) : file_(file) { openFlags_ = file->GetOpenFlags(); }

  UVOFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void* buffer, uint32_t count) override { return file_->Read(buffer, count); }
  uint32_t Write(const void* buffer, uint32_t count) override {
    uint32_t written = file_->Write(buffer, count);
    if (written != count) failed = true;
    return written;
  }
  uint32_t GetLength() override { return file_->GetLength(); }
  uint32_t Seek(int32_t offset, int32_t origin) override { return file_->Seek(offset, origin); }
  uint32_t GetPointer() override { return file_->GetPointer(); }
  int32_t SetEndOfFile() override { return file_->SetEndOfFile(); }
  uint64_t GetLargeLength() override { return file_->GetLargeLength(); }
  uint64_t SeekLarge(int64_t offset, int32_t origin) override { return file_->SeekLarge(offset, origin); }
  uint64_t GetLargePointer() override { return file_->GetLargePointer(); }

  bool failed = false;

 private:
  UVOFileObject* file_;
};

// Closes the container on every path.
struct ContainerCloser {
  PWBFile& container;
  ~ContainerCloser() { container.Close(); }
};

void PutWord(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

uint32_t GetWord(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Writes one record: write() gives an error text or null; failText covers the record itself.
template <class Body>
const char* WriteRecord(PWBFile& container, WriteWatch& watch, const char* id, const char* failText, Body write) {
  if (watch.failed || container.DescendFile(id) != 0) return failText;
  const char* error = write();
  container.AscendFile();
  if (error != nullptr) return error;
  return watch.failed ? failText : nullptr;
}

// Reads one record the same way; the record must be present.
template <class Body>
const char* ReadRecord(PWBFile& container, const char* id, const char* failText, Body read) {
  if (container.DescendFile(id) != 0) return failText;
  const char* error = read();
  container.AscendFile();
  return error;
}

// The live spaces and a set of spare ones; Exchange swaps their contents without allocating.
struct Spaces {
  QVTGlobal* globals;
  QVTStack* stack;
  QVTArray* transfer;
};

void Exchange(const Spaces& a, const Spaces& b) {
  a.globals->elements.SwapContents(b.globals->elements);
  a.globals->names.SwapNames(b.globals->names);
  a.stack->elements.SwapContents(b.stack->elements);
  a.stack->nameSpaces.SwapContents(b.stack->nameSpaces);
  a.transfer->elements.SwapContents(b.transfer->elements);
}

// Drops every reference that the elements of the array hold or receive; References to the array
// itself stay, since the live spaces outlast their contents.
void DetachElements(QVTArray* array, QVTContext* ctx) {
  for (uint32_t i = 0; i < array->elements.GetSize(); ++i) {
    if (QVTObject* element = array->elements.GetAt(i)) element->DetachAllReference(ctx);
  }
}

void DetachSpaces(const Spaces& spaces, QVTContext* ctx) {
  DetachElements(spaces.transfer, ctx);
  DetachElements(spaces.stack, ctx);
  DetachElements(spaces.globals, ctx);
}

}  // namespace

const char* QVTContext::SaveContext(UVOFileObject* file) {
  if (file == nullptr) return kHeaderWriteText;
  WriteWatch watch(file);
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeTextOnly, kContextTypeText);
  PWBFile container;
  if (container.Open(&watch, &header) != 0 || !container.IsWriteMode()) {
    container.Close();
    return kHeaderWriteText;
  }
  const char* error = nullptr;
  {
    ContainerCloser closer{container};
    // Parent links let References write themselves as storage paths.
    QVTGlobal noGlobals;
    QVTGlobal* globals = image != nullptr ? &image->globalSpace : &noGlobals;
    globals->LinkChildren();
    if (image != nullptr) image->dataSpace.LinkChildren();
    valueStack.LinkChildren();
    transfer.LinkChildren();

    error = WriteRecord(container, watch, "context ", kContextWriteText, [&]() -> const char* {
      uint8_t bytes[8];
      PutWord(bytes, instructionPointer);
      PutWord(bytes + 4, uint32_t(GetState()));
      return container.Write(bytes, 8) == 8 ? nullptr : kContextWriteText;
    });
    if (error == nullptr) {
      error = WriteRecord(container, watch, "global  ", kGlobalWriteText,
                          [&] { return globals->Save(&container, this); });
    }
    if (error == nullptr) {
      error = WriteRecord(container, watch, "stack   ", kStackWriteText,
                          [&] { return valueStack.Save(&container, this); });
    }
    if (error == nullptr) {
      error = WriteRecord(container, watch, "argument", kArgumentWriteText,
                          [&] { return transfer.Save(&container, this); });
    }
    if (error == nullptr) error = SaveExtension(&container);
  }
  // The root record's head goes into the file header when the container closes.
  if (error == nullptr && watch.failed) error = kHeaderWriteText;
  return error;
}

const char* QVTContext::LoadContext(UVOFileObject* file) {
  if (file == nullptr) return kHeaderReadText;
  PWBFile container;
  if (container.Open(file, nullptr) != 0) {
    container.Close();
    return kHeaderReadText;
  }
  ContainerCloser closer{container};

  uint32_t loadedPointer = 0;
  int32_t loadedState = 0;
  if (const char* error = ReadRecord(container, "context ", kContextReadText, [&]() -> const char* {
        uint8_t bytes[8];
        if (container.Read(bytes, 8) != 8) return kContextReadText;
        loadedPointer = GetWord(bytes);
        loadedState = int32_t(GetWord(bytes + 4));
        return nullptr;
      })) {
    return error;
  }
  // The globals live in the image; without one there is nowhere to put them.
  if (image == nullptr) return kGlobalReadText;
  // The pointer must stand inside the code; only a stopped machine may stand at its very end.
  uint32_t codeSize = image->codeSize;
  if (loadedPointer > codeSize || (loadedPointer == codeSize && loadedState != qvtStateStopped)) {
    return kContextReadText;
  }

  QVTGlobal newGlobals;
  QVTStack newStack;
  QVTArray newTransfer;
  Spaces fresh{&newGlobals, &newStack, &newTransfer};
  Spaces live{&image->globalSpace, &valueStack, &transfer};
  if (const char* error = ReadRecord(container, "global  ", kGlobalReadText,
                                     [&] { return newGlobals.Load(&container, this); })) {
    DetachSpaces(fresh, this);
    return error;
  }
  if (const char* error = ReadRecord(container, "stack   ", kStackReadText,
                                     [&] { return newStack.Load(&container, this); })) {
    DetachSpaces(fresh, this);
    return error;
  }
  // A handler is a jump target: it must lie inside the code.
  for (uint32_t i = 0; i < newStack.nameSpaces.GetSize(); ++i) {
    QVTNameSpace* space = newStack.nameSpaces.GetAt(i);
    if (space == nullptr) continue;
    if ((space->flags & QVTNameSpace::kHandler) != 0 &&
        (space->handlerAddress < 0 || uint32_t(space->handlerAddress) >= codeSize)) {
      DetachSpaces(fresh, this);
      return kStackReadText;
    }
  }
  if (const char* error = ReadRecord(container, "argument", kArgumentReadText,
                                     [&] { return newTransfer.Load(&container, this); })) {
    DetachSpaces(fresh, this);
    return error;
  }

  // References read as storage paths are bound against the live spaces, so the new objects go in
  // first; on any failure the old ones come back.
  Exchange(live, fresh);
  const char* error = image->globalSpace.CommitAllReference(this);
  if (error == nullptr) error = valueStack.CommitAllReference(this);
  if (error == nullptr) error = transfer.CommitAllReference(this);
  uint32_t oldPointer = instructionPointer;
  int32_t oldState = GetState();
  uint32_t oldFloor = runFloor_;
  if (error == nullptr) {
    // Stored as read, without a state event: the caller decides when to run.
    instructionPointer = loadedPointer;
    state.store(loadedState, std::memory_order_release);
    runFloor_ = 0;
    error = LoadExtension(&container);
  }
  if (error != nullptr) {
    instructionPointer = oldPointer;
    state.store(oldState, std::memory_order_release);
    runFloor_ = oldFloor;
    DetachSpaces(live, this);
    Exchange(live, fresh);
    DetachSpaces(fresh, this);
    return error;
  }
  // The old objects now sit in the spare spaces and go with them.
  DetachSpaces(fresh, this);
  image->globalSpace.LinkChildren();
  valueStack.LinkChildren();
  transfer.LinkChildren();
  NoteLoadedCallReturns();
  return nullptr;
}
