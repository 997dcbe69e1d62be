#include "script/runtime/File.h"

#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "base/FileObject.h"
#include "base/MemoryFile.h"
#include "base/RawFile.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "base/TextCodec.h"
#include "platform/CodePage.h"
#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/PWBFile.h"
#include "platform/File.h"
#include "script/machine/Array.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/PluginFaces.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Real.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/FileAccess.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/Sprite.h"

namespace {

const char kUnknownMethodText[] = "定義されていない File メンバ関数です。";
const char kInvalidMethodText[] = "定義されていない File メンバ関数の呼び出しです。";
const char kNoTargetText[] = "読込先オブジェクトが指定されていません。";
const char kNoSourceText[] = "書き出しオブジェクトが指定されていません。";
const char kNoObjectText[] = "引数にオブジェクトが指定されていません。";
const char kNoSpriteText[] = "引数に Sprite オブジェクトが指定されていません。";
const char kNoArrayText[] = "Array オブジェクトが指定されていません。";
const char kBadConversionText[] = "不正な型変換です。";
const char kNoMoveSourceText[] = "代入元のオブジェクトが存在しません。";
const char kUndefinedMoveText[] = "定義されていない File 型への代入操作です。";
const char kUndefinedUnaryText[] = "File 型の定義されていない単項演算子です。";
const char kNoOperandText[] = "File 型への演算オブジェクトが存在しません。";
const char kUndefinedOperatorText[] = "File 型の定義されていない演算子です。";
const char kUndefinedCompareText[] = "File 型の定義されていない比較です。";
const char kSaveFailedText[] = "ファイル情報の保存に失敗しました。";
const char kLoadFailedText[] = "ファイル情報の読み込みに失敗しました。";
const char kNoMemoryText[] = "メモリが不足しています。";
const char kSaveOpenText[] = "セーブファイルを開けませんでした。";
const char kTitleWriteText[] = "見出しデータの書き出しに失敗しました。";
const char kNoTitleRecordText[] = "セーブファイルに見出しレコードが見つかりませんでした。";
const char kTitleReadText[] = "見出しの読み込みに失敗しました。";
const char kNoDataRecordText[] = "セーブファイルにデータレコードが見つかりませんでした。";
const char kExpandText[] = "ファイルの展開に失敗しました。";
const char kObjectReadText[] = "オブジェクトの読み込みに失敗しました。";
const char kNoContextRecordText[] = "セーブファイルにコンテキストレコードが見つかりませんでした。";
const char kContextReadText[] = "コンテキストの読み込みに失敗しました。";

// The save file's container and its records.
const char kSaveTypeText[] = "halvet context file";
const char kTitleRecord[] = "title   ";
const char kObjectRecord[] = "object  ";
const char kContextRecord[] = "context ";
// Serialised data starts in a memory file of this size; the coder's buffers are as large.
constexpr uint32_t kSaveBufferSize = 64 * 1024;
// Decoded data is taken in steps of this size, so a damaged length field never asks for its memory
// at once: the memory file grows only as the code yields bytes.
constexpr uint32_t kDecodeStep = 64 * 1024;

// Lines are read in chunks of this size; what was read past the line end is given back by a seek.
constexpr uint32_t kLineChunk = 64;
// The read-ahead and write buffer of a plain disk file starts at this size; a longer line grows it.
constexpr uint32_t kBufferSize = 8192;
// A line that outgrows this much buffer is given back and read by the chunked reader.
constexpr uint32_t kLargestBuffer = 1u << 30;
// Lines up to this many bytes are stored into a String without building a decoded text first.
constexpr uint32_t kShortcutLine = 1u << 20;
// Writes of at least this many bytes go to the file directly, after what is pending.
constexpr uint32_t kDirectWrite = kBufferSize / 2;
// Binary reads of strings grow their buffer by at most this much per step, so a size the script gives
// is never allocated at once.
constexpr uint32_t kReadStep = 65536;

// The Integer of a failed save-file method, whatever the failure.
constexpr int32_t kSaveFileFailed = 1;

const char16_t* const kMethodNames[] = {
    u"Open",
    u"Close",
    u"GetCharacterEncoding",
    u"SetCharacterEncoding",
    u"IsEndOfFile",
    u"SetEndOfFile",
    u"GetLength",
    u"GetPosition",
    u"Seek",
    u"ReadText",
    u"WriteText",
    u"Read",
    u"Write",
    u"LoadContextTitle",
    u"LoadObject",
    u"LoadContext",
    u"SaveThumbnailImage",
    u"SaveObject",
    u"SaveContext",
    u"DumpObject",
    u"DumpContext",
    u"IsExisting",
    u"Rename",
    u"FindFile",
    nullptr,
};
QVTStrTagArray* g_FileMethodNameTable = nullptr;

QVTFile* Self(QVTObject* self) { return static_cast<QVTFile*>(self); }

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A double as the nearest float; magnitudes beyond the float range become infinities, as IEEE
// rounding gives them.
float DoubleToFloat(double v) {
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v > double(FLT_MAX)) {
    // Values that still round down to FLT_MAX keep it.
    return v < double(FLT_MAX) + std::ldexp(1.0, 103) ? FLT_MAX : std::numeric_limits<float>::infinity();
  }
  if (v < -double(FLT_MAX)) {
    return v > -(double(FLT_MAX) + std::ldexp(1.0, 103)) ? -FLT_MAX : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

// The text form of a line's source: a String's text, an Integer in decimal, a Real in fixed point
// with up to 9 decimals. False for any other type.
bool SourceText(QVTObject* source, EWideString* text) {
  if (source == nullptr) return false;
  switch (source->header.type) {
    case qvtObjectString:
      *text = GetStringValueText(source);
      return true;
    case qvtObjectInteger:
      *text = EWideString(static_cast<QVTInteger*>(source)->value, 0);
      return true;
    case qvtObjectReal:
      *text = EWideString(static_cast<QVTReal*>(source)->value, 0);
      return true;
    default:
      return false;
  }
}

bool IsLineTarget(const QVTObject* target) {
  return target != nullptr && (target->header.type == qvtObjectString || target->header.type == qvtObjectInteger ||
                               target->header.type == qvtObjectReal);
}

// Bytes of UTF-16 units, little-endian.
std::string UnitBytes(const char16_t* units, uint32_t count) {
  std::string bytes(size_t(count) * 2, '\0');
  for (uint32_t i = 0; i < count; ++i) {
    bytes[2 * i] = char(uint8_t(units[i]));
    bytes[2 * i + 1] = char(uint8_t(units[i] >> 8));
  }
  return bytes;
}

// Stores little-endian unit bytes into a String; false when memory is short.
bool SetStringFromUnitBytes(QVTObject* target, const char* bytes, uint32_t byteCount) {
  uint32_t count = byteCount / 2;
  std::u16string units(count, u'\0');
  for (uint32_t i = 0; i < count; ++i)
    units[i] = char16_t(uint8_t(bytes[2 * i]) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
  return SetStringValueText(target, units.data(), count);
}

// ---- held-back bytes ----

// The File of this thread that holds bytes back, if any; its own state is changed under the lock only
// by the thread that uses it, or by whoever deletes it.
thread_local QVTFileBufferOwner* t_owner = nullptr;
// Set once the thread's owner has been taken down (the thread is ending): nothing is held back then.
thread_local bool t_ended = false;

}  // namespace

struct QVTFileBufferOwner {
  std::mutex lock;
  std::atomic<QVTFile*> holder{nullptr};

  // The holder gives its bytes to its file and stops holding; the lock is held.
  void SettleHolderLocked(const QVTFile* except) {
    QVTFile* h = holder.load(std::memory_order_relaxed);
    if (h == nullptr || h == except) return;
    h->DropBuffer();
    h->holding_ = false;
    holder.store(nullptr, std::memory_order_release);
  }
  void SettleHolder(const QVTFile* except) {
    QVTFile* h = holder.load(std::memory_order_acquire);
    if (h == nullptr || h == except) return;
    std::lock_guard<std::mutex> guard(lock);
    SettleHolderLocked(except);
  }
};

namespace {

// Makes the thread's owner, and settles its holder when the thread ends.
struct ThreadFiles {
  std::shared_ptr<QVTFileBufferOwner> owner = std::make_shared<QVTFileBufferOwner>();
  ThreadFiles() { t_owner = owner.get(); }
  ~ThreadFiles() {
    owner->SettleHolder(nullptr);
    t_owner = nullptr;
    t_ended = true;
  }
};
thread_local ThreadFiles t_files;

// Every File of this thread gives what it holds back to its file: before an open by name anywhere in
// the process, and before the methods that look at names of the disk.
void SettleThreadFiles() {
  if (QVTFileBufferOwner* owner = t_owner) owner->SettleHolder(nullptr);
}

// ---- new files of create-mode Files ----

// The disk names of the new files that open Files are writing: a leftover of a crash is removed at
// the next open of its name, but never one that is being written.
std::mutex g_newFilesLock;
std::vector<std::string> g_newFiles;

bool IsNewFileInUse(const char* path) {
  const std::string full = platform::GetFullPathName(path);
  std::lock_guard<std::mutex> guard(g_newFilesLock);
  for (const std::string& p : g_newFiles)
    if (p == full) return true;
  return false;
}

bool IsNewFileName(const std::string& name) {
  constexpr size_t n = sizeof(kNewFileSuffix) / sizeof(kNewFileSuffix[0]) - 1;
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (name[name.size() - n + i] != char(kNewFileSuffix[i])) return false;
  return true;
}

void RemoveLeftNewFile(QVTContext* ctx, const EWideString& newName) {
  EString path;
  if (!MakeSaveDirectoryName(ctx, newName.GetBuffer(), newName.GetLength(), &path)) return;
  if (platform::GetFileAttributes(path.GetBuffer()) == platform::kInvalidAttributes) return;
  if (!IsNewFileInUse(path.GetBuffer())) platform::DeleteFile(path.GetBuffer());
}

// ---- method handlers ----

const char* MethodOpen(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  int32_t mode = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&mode, arguments, 2, 0x12)) return e;
  int32_t result = Self(self)->OpenFile(name.GetBuffer() != nullptr ? name.GetBuffer() : u"", uint32_t(mode), ctx);
  return PushIntegerResult(ctx, result);
}

const char* MethodClose(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->CloseFile();
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetCharacterEncoding(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  const char* name = GetEncodingName(Self(self)->GetEncoding());
  EWideString text(name != nullptr ? name : "", -1);
  return PushStringResult(ctx, text.GetBuffer(), text.GetLength());
}

const char* MethodSetCharacterEncoding(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  EString ansi(name.GetBuffer() != nullptr ? name.GetBuffer() : u"", -1);
  Self(self)->SetEncoding(GetEncodingIndex(ansi.GetBuffer()));
  return PushIntegerResult(ctx, 0);
}

const char* MethodIsEndOfFile(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushBooleanResult(ctx, Self(self)->IsAtEndOfFile());
}

const char* MethodSetEndOfFile(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  Self(self)->SetFileEnd();
  return PushIntegerResult(ctx, 0);
}

const char* MethodGetLength(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->GetFileLength());
}

const char* MethodGetPosition(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->GetFilePointer());
}

const char* MethodSeek(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  int32_t offset = 0, origin = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&offset, arguments, 1, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&origin, arguments, 2, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->SeekFile(offset, origin));
}

const char* MethodReadText(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTObject* target = GetResolvedArgument(arguments, 1);
  if (target == nullptr) return kNoTargetText;
  int32_t result = 0;
  // A target of another type is a failed read, reported in the result as every file failure is.
  if (Self(self)->ReadTextLine(target, &result) != nullptr) result = 1;
  return PushIntegerResult(ctx, result);
}

const char* MethodWriteText(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTObject* source = GetResolvedArgument(arguments, 1);
  if (source == nullptr) return kNoSourceText;
  return PushIntegerResult(ctx, Self(self)->WriteTextLine(source));
}

const char* MethodRead(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTObject* target = GetResolvedArgument(arguments, 1);
  if (target == nullptr) return kNoTargetText;
  int32_t size = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&size, arguments, 2, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->ReadValue(target, size));
}

const char* MethodWrite(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTObject* source = GetResolvedArgument(arguments, 1);
  if (source == nullptr) return kNoSourceText;
  int32_t size = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&size, arguments, 2, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->WriteValue(source, size));
}

int32_t SaveResultInteger(QVTFileResult result) { return result == 0 ? 0 : kSaveFileFailed; }

// The loaded object into the target by the target's assignment; a loaded object that is not assigned
// is deleted. The method's Integer or the assignment's failure.
const char* AssignLoaded(QVTContext* ctx, QVTElementArray* arguments, QVTFileResult result, QVTObject* loaded) {
  if (result != 0) {
    delete loaded;
    return PushIntegerResult(ctx, SaveResultInteger(result));
  }
  QVTObject* target = GetResolvedArgument(arguments, 1);
  if (loaded != nullptr) {
    if (target == nullptr) {
      delete loaded;
    } else if (const char* e = target->Move(ctx, loaded)) {
      delete loaded;
      return e;
    }
  }
  return PushIntegerResult(ctx, 0);
}

const char* MethodLoadContextTitle(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  if (GetResolvedArgument(arguments, 1) == nullptr) return kNoTargetText;
  QVTObject* loaded = nullptr;
  const QVTFileResult result = Self(self)->LoadTitleRecord(&loaded, ctx);
  return AssignLoaded(ctx, arguments, result, loaded);
}

const char* MethodLoadObject(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  if (GetResolvedArgument(arguments, 1) == nullptr) return kNoTargetText;
  QVTObject* loaded = nullptr;
  const QVTFileResult result = Self(self)->LoadObjectRecord(&loaded, ctx);
  return AssignLoaded(ctx, arguments, result, loaded);
}

const char* MethodLoadContext(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  // After a successful load neither this File nor the arguments of this call are there any more:
  // the machine stands behind the SaveContext call that made the save, with that call's arguments
  // in the transfer array, which a native method is done with.
  const QVTFileResult result = Self(self)->LoadContextFile(ctx);
  if (result == 0) ctx->ClearTransfer();
  return PushIntegerResult(ctx, SaveResultInteger(result));
}

const char* MethodSaveThumbnailImage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 4)) return e;
  auto* sprite = SafeCast<QVTSprite>(QVTContext::GetObjectArgument(arguments, 1, u"Sprite"));
  if (sprite == nullptr) return kNoSpriteText;
  int32_t width = 0, height = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&width, arguments, 2, 0)) return e;
  if (const char* e = QVTContext::GetIntegerArgument(&height, arguments, 3, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->WriteThumbnail(sprite->GetImage(), width, height));
}

const char* MethodSaveObject(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTObject* object = GetResolvedArgument(arguments, 1);
  if (object == nullptr) return kNoObjectText;
  QVTObject* title = GetResolvedArgument(arguments, 2);
  return PushIntegerResult(ctx, SaveResultInteger(Self(self)->SaveObjectFile(object, title, ctx)));
}

const char* MethodSaveContext(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
  QVTObject* title = GetResolvedArgument(arguments, 1);
  return PushIntegerResult(ctx, SaveResultInteger(Self(self)->SaveContextFile(title, ctx)));
}

const char* MethodDumpObject(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTObject* object = GetResolvedArgument(arguments, 1);
  if (object == nullptr) return kNoObjectText;
  return PushIntegerResult(ctx, Self(self)->WriteObjectDump(object, ctx));
}

const char* MethodDumpContext(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  return PushIntegerResult(ctx, Self(self)->WriteContextDump(ctx));
}

const char* MethodIsExisting(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  SettleThreadFiles();
  bool found = false;
  if (name.GetLength() != 0) {
    UVOFileObject* file = OpenEnvironmentFile(ctx, name.GetBuffer(), 0);
    found = file != nullptr;
    delete file;
  }
  return PushBooleanResult(ctx, found);
}

const char* MethodRename(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTWideString from, to;
  if (const char* e = QVTContext::GetStringArgument(&from, arguments, 1, nullptr)) return e;
  if (const char* e = QVTContext::GetStringArgument(&to, arguments, 2, nullptr)) return e;
  SettleThreadFiles();
  EString fromName, toName;
  int32_t result = 1;
  if (MakeSaveDirectoryName(ctx, from.GetBuffer(), from.GetLength(), &fromName)) {
    if (to.GetLength() == 0) {
      if (platform::DeleteFile(fromName.GetBuffer())) result = 0;
    } else if (MakeSaveDirectoryName(ctx, to.GetBuffer(), to.GetLength(), &toName)) {
      if (platform::MoveFile(fromName.GetBuffer(), toName.GetBuffer())) result = 0;
    }
  }
  return PushIntegerResult(ctx, result);
}

const char* MethodFindFile(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return e;
  QVTObject* found = QVTContext::GetObjectArgument(arguments, 1, u"Array");
  auto* array = SafeCast<QVTArray>(found);
  if (array == nullptr) return kNoArrayText;
  QVTWideString pattern;
  if (const char* e = QVTContext::GetStringArgument(&pattern, arguments, 2, nullptr)) return e;
  SettleThreadFiles();
  EString path;
  if (MakeSaveDirectoryName(ctx, pattern.GetBuffer(), pattern.GetLength(), &path)) {
    platform::FileSearch search;
    platform::FindData entry;
    for (bool more = search.First(path.GetBuffer(), &entry); more; more = search.Next(&entry)) {
      if ((entry.attributes & platform::kAttributeDirectory) != 0 || IsNewFileName(entry.name)) continue;
      EWideString name(entry.name.c_str(), int32_t(entry.name.size()));
      auto* text = new QVTString(name.GetBuffer(), name.GetLength());
      if (text == nullptr) break;
      if (array->SetElement(int32_t(array->elements.GetSize()), text) == nullptr) break;
    }
  }
  return PushIntegerResult(ctx, 0);
}

// In the order of kMethodNames.
const ScriptMethodHandler kMethods[] = {
    MethodOpen,
    MethodClose,
    MethodGetCharacterEncoding,
    MethodSetCharacterEncoding,
    MethodIsEndOfFile,
    MethodSetEndOfFile,
    MethodGetLength,
    MethodGetPosition,
    MethodSeek,
    MethodReadText,
    MethodWriteText,
    MethodRead,
    MethodWrite,
    MethodLoadContextTitle,
    MethodLoadObject,
    MethodLoadContext,
    MethodSaveThumbnailImage,
    MethodSaveObject,
    MethodSaveContext,
    MethodDumpObject,
    MethodDumpContext,
    MethodIsExisting,
    MethodRename,
    MethodFindFile,
};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
static_assert(kMethodCount == sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1, "one handler per name");

bool ReadFilePositionOf(QVTObject* object, int32_t* position) {
  auto* file = SafeCast<QVTFile>(object);
  if (file == nullptr) return false;
  *position = file->GetFilePointer();
  return true;
}

int32_t TestEndOf(QVTObject* object) {
  auto* file = SafeCast<QVTFile>(object);
  if (file == nullptr) return -1;
  return file->IsAtEndOfFile() ? 1 : 0;
}

QVTObject* ConstructFile(QVTContext*) { return new QVTFile; }

bool ReadLineOf(QVTObject* object, QVTObject* target, int32_t* result, const char** error) {
  auto* file = SafeCast<QVTFile>(object);
  if (file == nullptr) return false;
  *error = file->ReadTextLine(target, result);
  return true;
}

}  // namespace

UVO_IMPLEMENT_CLASS(QVTFile, QVTObject)

void RegisterFileClass() {
  ERawFile::SetOpenObserver(SettleThreadFiles);
  RegisterMethodNames(kMethodSlotFile, &g_FileMethodNameTable, kMethodNames);
  SetFilePositionReader(ReadFilePositionOf);
  SetFileEndTester(TestEndOf);
  SetFileLineReader(ReadLineOf);
  // A closed File opens nothing when made and closes nothing when deleted.
  RegisterScriptClass(u"File", ConstructFile, true);
}

QVTFile::~QVTFile() {
  CloseFile();
  FreeInterfaceBlock(&interface_);
}

void QVTFile::ForgetNewFile(const EString& path) {
  std::lock_guard<std::mutex> guard(g_newFilesLock);
  for (size_t i = 0; i < g_newFiles.size(); ++i) {
    if (g_newFiles[i] == path.GetBuffer()) {
      g_newFiles.erase(g_newFiles.begin() + ptrdiff_t(i));
      return;
    }
  }
}

int32_t QVTFile::OpenNewFile(const char16_t* name, const EWideString& newName, uint32_t mode, QVTContext* ctx) {
  // Nothing of the target is touched until the new file takes its place.
  EString path;
  if (!MakeSaveDirectoryName(ctx, newName.GetBuffer(), newName.GetLength(), &path) ||
      IsNewFileInUse(path.GetBuffer()))
    return 1;
  UVOFileObject* file = OpenEnvironmentFile(ctx, newName.GetBuffer(), mode);
  auto* raw = SafeCast<ERawFile>(file);
  constexpr int32_t suffix = int32_t(sizeof(kNewFileSuffix) / sizeof(kNewFileSuffix[0]) - 1);
  if (raw == nullptr || raw->GetFullPath().GetLength() <= uint32_t(suffix)) {
    delete file;
    return 1;
  }
  Adopt(file, name, mode);
  newPath_ = raw->GetFullPath();
  targetPath_ = EString(newPath_.GetBuffer(), int32_t(newPath_.GetLength()) - suffix);
  std::lock_guard<std::mutex> guard(g_newFilesLock);
  g_newFiles.emplace_back(newPath_.GetBuffer());
  return 0;
}

const char16_t* QVTFile::GetTypeName() const { return u"File"; }

QVTObject* QVTFile::Duplicate() {
  auto* copy = new QVTFile;
  if (copy == nullptr || file_ == nullptr) return copy;
  Enter();
  Settle();
  UVOFileObject* duplicate = file_->Duplicate();
  if (duplicate == nullptr) return copy;
  copy->standardInput_ = standardInput_;
  copy->Adopt(duplicate, name_.text.GetBuffer(), openFlags_);
  // Whoever was handed this File's object may use the copy's shared position as well.
  if (!buffering_) copy->buffering_ = false;
  copy->encoding_ = encoding_;
  return copy;
}

const char* QVTFile::Move(QVTContext* ctx, QVTObject* source) {
  QVTObject* from = ResolveReference(source);
  if (from == nullptr) return kNoMoveSourceText;
  if (from->header.type != qvtObjectInteger) return kUndefinedMoveText;
  if (file_ != nullptr) SeekFile(static_cast<QVTInteger*>(from)->value, UVOFileObject::seekBegin);
  ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTFile::UnaryOperate(QVTContext* ctx, int32_t code) {
  if (code != qvtUnaryLogicalNot) return kUndefinedUnaryText;
  auto* result = new QVTInteger(IsAtEndOfFile() ? kScriptTrue : kScriptFalse);
  if (result == nullptr) return kNoMemoryText;
  SetReplacement(result);
  return nullptr;
}

const char* QVTFile::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  QVTObject* from = ResolveReference(operand);
  if (from == nullptr) return kNoOperandText;
  if (code != qvtOperatorAdd) return kUndefinedOperatorText;
  WriteTextLine(from);
  ctx->DeleteObject(operand);
  return nullptr;
}

const char* QVTFile::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  if (operand == nullptr || operand->header.type != qvtObjectInteger) return kUndefinedCompareText;
  QVTInteger position(GetFilePointer());
  return position.Compare(ctx, result, code, operand);
}

const char* QVTFile::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_FileMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTFile::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

const char* QVTFile::Save(UVOFileObject* stream, QVTContext* ctx) {
  if (const char* e = name_.Save(stream, ctx)) return e;
  uint8_t words[12];
  PutU32(words, openFlags_);
  PutU32(words + 4, uint32_t(encoding_));
  PutU32(words + 8, uint32_t(GetFilePointer()));
  if (stream->Write(words, sizeof words) != sizeof words) return kSaveFailedText;
  return nullptr;
}

const char* QVTFile::Load(UVOFileObject* stream, QVTContext* ctx) {
  CloseFile();
  if (const char* e = name_.Load(stream, ctx)) return e;
  uint8_t words[12];
  if (stream->Read(words, sizeof words) != sizeof words) {
    name_.text.FreeString();
    return kLoadFailedText;
  }
  if (name_.text.GetLength() == 0) return nullptr;
  // Opened again through the same rules as any open; the create bit would empty the file.
  QVTWideString name(name_.text);
  const uint32_t flags = ReadU32(words) & ~UVOFileObject::modeCreate;
  if (OpenFile(name.GetBuffer(), flags, ctx) != 0) return nullptr;
  SetEncoding(int32_t(ReadU32(words + 4)));
  SeekFile(int32_t(ReadU32(words + 8)), UVOFileObject::seekBegin);
  return nullptr;
}

int32_t QVTFile::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  if (name_.text.GetLength() == 0) return 0;
  EString line("filename = ");
  line += EString(name_.text.GetBuffer(), int32_t(name_.text.GetLength()));
  out->Write(line.GetBuffer(), line.GetLength());
  return 0;
}

void QVTFile::SetEncoding(int32_t encoding) {
  encoding_ = encoding >= kFileEncodingUtf16 && encoding < kEncodingCount ? encoding : kEncodingShiftJis;
}

void QVTFile::CloseFile() {
  if (targetPath_.GetLength() != 0) CommitNewFile();
  Settle();
  delete file_;
  file_ = nullptr;
  name_.text.FreeString();
  openFlags_ = 0;
  standardInput_ = false;
  buffering_ = false;
  writeFailed_ = false;
  knownLength_ = 0;
  std::vector<char>().swap(buffer_);
}

void QVTFile::AttachFile(UVOFileObject* file, const char16_t* name, uint32_t mode) {
  CloseFile();
  file_ = file;
  if (name != nullptr && name[0] != 0) name_.text = name;
  openFlags_ = mode;
}

void QVTFile::Adopt(UVOFileObject* file, const char16_t* name, uint32_t mode) {
  const bool standardInput = standardInput_;
  AttachFile(file, name, mode);
  standardInput_ = standardInput;
  // Only a regular disk file opened by name can take bytes back by a seek and shows nobody else what
  // was held back; pipes, terminals, devices, standard streams and other file objects are used directly.
  auto* raw = SafeCast<ERawFile>(file);
  buffering_ = raw != nullptr && !standardInput_ && raw->IsOpen() && raw->GetFullPath().GetLength() != 0 &&
               raw->IsRegularFile();
}

UVOFileObject* QVTFile::GetFile() {
  if (file_ != nullptr) {
    Enter();
    Settle();
  }
  buffering_ = false;
  return file_;
}

void QVTFile::Enter() {
  if (QVTFileBufferOwner* owner = t_owner) owner->SettleHolder(this);
}

void QVTFile::Hold() {
  if (holding_) return;
  QVTFileBufferOwner* owner = t_owner;
  if (owner == nullptr) {
    if (t_ended) return;
    owner = t_files.owner.get();
  }
  std::lock_guard<std::mutex> guard(owner->lock);
  owner->SettleHolderLocked(this);
  owner->holder.store(this, std::memory_order_release);
  holding_ = true;
  if (owner_.get() != owner) owner_ = t_files.owner;
}

void QVTFile::DropBuffer() {
  if (writeLength_ != 0) {
    const uint32_t length = writeLength_;
    writeLength_ = 0;
    // Bytes already reported written that the file did not take: the File refuses every later write,
    // so the loss shows at the next one instead of passing unseen.
    if (file_->Write(buffer_.data(), length) != length) writeFailed_ = true;
  }
  if (readEnd_ != 0) {
    const uint32_t unread = readEnd_ - readBegin_;
    readBegin_ = readEnd_ = 0;
    if (unread != 0) file_->SeekLarge(-int64_t(unread), UVOFileObject::seekCurrent);
  }
  readAhead_ = false;
}

void QVTFile::Settle() {
  if (!holding_) return;
  if (QVTFileBufferOwner* owner = owner_.get()) {
    std::lock_guard<std::mutex> guard(owner->lock);
    if (owner->holder.load(std::memory_order_relaxed) == this) owner->SettleHolderLocked(nullptr);
  }
  holding_ = false;
}

uint32_t QVTFile::WriteBytes(const void* bytes, uint32_t count) {
  if (writeFailed_) return 0;
  // An object that refuses writes refuses them now, not when the buffer is written.
  if (!buffering_ || (file_->GetOpenFlags() & UVOFileObject::modeWrite) == 0) return file_->Write(bytes, count);
  Hold();
  if (!holding_) return file_->Write(bytes, count);
  if (readAhead_) DropBuffer();
  if (count >= kDirectWrite) {
    if (writeLength_ != 0) DropBuffer();
    if (writeFailed_) return 0;
    return file_->Write(bytes, count);
  }
  if (buffer_.size() < kBufferSize) buffer_.resize(kBufferSize);
  if (writeLength_ + count > buffer_.size()) DropBuffer();
  if (writeFailed_) return 0;
  std::memcpy(buffer_.data() + writeLength_, bytes, count);
  writeLength_ += count;
  return count;
}

int32_t QVTFile::OpenFile(const char16_t* name, uint32_t mode, QVTContext* ctx) {
  CloseFile();
  SettleThreadFiles();
  if (name != nullptr && name[0] != 0) {
    const EWideString newName = EWideString(name) + kNewFileSuffix;
    RemoveLeftNewFile(ctx, newName);
    if ((mode & UVOFileObject::modeCreate) != 0) return OpenNewFile(name, newName, mode, ctx);
    UVOFileObject* file = OpenEnvironmentFile(ctx, name, mode);
    // The plain name is a fallback for reading: writing goes only where the environment puts it.
    if (file == nullptr && (mode & UVOFileObject::modeWrite) == 0) file = OpenPlainFile(name, mode);
    if (file == nullptr) return 1;
    Adopt(file, name, mode);
    return 0;
  }
  const bool writing = (mode & UVOFileObject::modeWrite) != 0;
  auto* file = new ERawFile;
  if (file == nullptr) return 1;
  if (file->OpenFromHandle(writing ? platform::GetStandardOutput() : platform::GetStandardInput(), mode) !=
      ErrSuccess) {
    delete file;
    return 1;
  }
  AttachFile(file, nullptr, mode);
  standardInput_ = !writing;
  return 0;
}

bool QVTFile::IsAtEndOfFile() {
  if (file_ == nullptr) return true;
  Enter();
  if (holding_ && readAhead_) {
    // A position before a length seen since the last write or cut of any raw file is before the end
    // (lengths beyond 32 bits are compared by their low halves, so those are always asked for).
    const uint64_t position = bufferEnd_ - (readEnd_ - readBegin_);
    const uint64_t generation = ERawFile::GetWriteGeneration();
    if (generation == lengthGeneration_ && position < knownLength_ && knownLength_ <= 0xFFFFFFFFu) return false;
    knownLength_ = file_->GetLargeLength();
    lengthGeneration_ = generation;
    return uint32_t(position) >= uint32_t(knownLength_);
  }
  Settle();
  return file_->GetPointer() >= file_->GetLength();
}

int32_t QVTFile::GetFilePointer() {
  if (file_ == nullptr) return 0;
  Enter();
  // After buffered lines the position is behind the last line returned, not at the buffer's end.
  if (holding_ && readAhead_) return int32_t(uint32_t(bufferEnd_ - (readEnd_ - readBegin_)));
  Settle();
  return int32_t(file_->GetPointer());
}

int32_t QVTFile::GetFileLength() {
  if (file_ == nullptr) return 0;
  Enter();
  if (writeLength_ != 0) Settle();
  return int32_t(file_->GetLength());
}

int32_t QVTFile::SeekFile(int32_t offset, int32_t origin) {
  if (file_ == nullptr) return 0;
  Enter();
  Settle();
  return int32_t(file_->Seek(offset, origin));
}

void QVTFile::SetFileEnd() {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeWrite) == 0) return;
  Enter();
  Settle();
  file_->SetEndOfFile();
}

bool QVTFile::ReadBufferedLine(const char** line, uint32_t* length) {
  const uint32_t unit = encoding_ == kFileEncodingUtf16 ? 2 : 1;
  // Bytes read ahead while some raw file of the process was written may be stale: they are given back
  // and read again.
  if (readAhead_ && readEnd_ != readBegin_ && ERawFile::GetWriteGeneration() != readGeneration_) DropBuffer();
  if (!readAhead_) {
    if (writeLength_ != 0) DropBuffer();
    readBegin_ = readEnd_ = 0;
    bufferEnd_ = file_->GetLargePointer();
    readAhead_ = true;
  }
  if (buffer_.size() < kBufferSize) buffer_.resize(kBufferSize);
  uint32_t scanned = 0;  // bytes of the line tested for its end, whole units
  bool ended = false;    // the last read came back short: the end of the file
  for (;;) {
    char* data = buffer_.data();
    const uint32_t available = readEnd_ - readBegin_;
    const char* p = data + readBegin_;
    if (unit == 1) {
      if (const void* found = std::memchr(p + scanned, '\n', available - scanned)) {
        const uint32_t end = uint32_t(static_cast<const char*>(found) - p);
        *line = p;
        *length = end != 0 && p[end - 1] == '\r' ? end - 1 : end;
        readBegin_ += end + 1;
        return true;
      }
      scanned = available;
    } else {
      for (; scanned + 2 <= available; scanned += 2) {
        if (p[scanned] == '\n' && p[scanned + 1] == '\0') {
          *line = p;
          *length = scanned >= 2 && p[scanned - 2] == '\r' && p[scanned - 1] == '\0' ? scanned - 2 : scanned;
          readBegin_ += scanned + 2;
          return true;
        }
      }
    }
    if (ended) {
      // A last line without a line end.
      *line = p;
      *length = available;
      readBegin_ = readEnd_;
      return true;
    }
    // No line end in what is buffered: the rest moves to the front and more is read behind it.
    if (readBegin_ != 0) {
      std::memmove(data, p, available);
      readBegin_ = 0;
      readEnd_ = available;
    }
    if (readEnd_ == buffer_.size()) {
      if (buffer_.size() >= kLargestBuffer) return false;
      buffer_.resize(buffer_.size() * 2);
      data = buffer_.data();
    }
    const uint32_t want = uint32_t(buffer_.size()) - readEnd_;
    const uint64_t generation = ERawFile::GetWriteGeneration();
    const uint32_t got = file_->Read(data + readEnd_, want);
    if (readEnd_ == 0) readGeneration_ = generation;
    readEnd_ += got;
    bufferEnd_ += got;
    ended = got < want;
  }
}

void QVTFile::ReadLineBytes(std::string* out) {
  // A line ends at the byte 0x0A, or in raw UTF-16 at the unit 0x000A (a unit starts at an even
  // offset from the line's start); the line end and a CR just before it are not part of the line.
  const uint32_t unit = encoding_ == kFileEncodingUtf16 ? 2 : 1;
  std::string bytes;
  size_t scanned = 0;  // offset of the next unit not yet tested
  size_t lineEnd = std::string::npos;
  // Standard input cannot give back what was read past the line: it is read one unit at a time.
  const uint32_t chunk = standardInput_ ? unit : kLineChunk;
  char buffer[kLineChunk];
  for (;;) {
    const uint32_t got = file_->Read(buffer, chunk);
    bytes.append(buffer, got);
    for (; scanned + unit <= bytes.size(); scanned += unit) {
      if (bytes[scanned] == '\n' && (unit == 1 || bytes[scanned + 1] == '\0')) {
        lineEnd = scanned;
        break;
      }
    }
    if (lineEnd != std::string::npos || got < chunk) break;
  }
  size_t length = bytes.size();
  if (lineEnd != std::string::npos) {
    const size_t behind = lineEnd + unit;
    if (behind < bytes.size()) file_->Seek(-int32_t(bytes.size() - behind), UVOFileObject::seekCurrent);
    length = lineEnd;
    if (length >= unit && bytes[length - unit] == '\r' && (unit == 1 || bytes[length - 1] == '\0')) length -= unit;
  }
  bytes.resize(length);
  *out = std::move(bytes);
}

const char* QVTFile::ReadTextLine(QVTObject* target, int32_t* result) {
  *result = 1;
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeRead) == 0) return nullptr;
  // The target is checked before anything is read, so a wrong target loses no line.
  if (!IsLineTarget(target)) return kBadConversionText;
  Enter();
  std::string bytes;
  const char* raw = nullptr;
  uint32_t length = 0;
  if (buffering_) Hold();
  const bool buffered = holding_ && ReadBufferedLine(&raw, &length);
  if (!buffered) {
    if (holding_) {
      DropBuffer();
      std::vector<char>().swap(buffer_);
    }
    ReadLineBytes(&bytes);
    raw = bytes.data();
    length = uint32_t(bytes.size());
  }
  if (target->header.type == qvtObjectString && StoreQuickLine(target, raw, length, result)) return nullptr;
  EWideString text;
  if (encoding_ == kFileEncodingUtf16) {
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = char16_t(uint8_t(raw[2 * i]) | uint16_t(uint8_t(raw[2 * i + 1])) << 8);
    text = EWideString(units.data(), int32_t(units.size()));
  } else if (DecodeText(text, raw, length, encoding_) != ErrSuccess) {
    return kNoMemoryText;
  }
  switch (target->header.type) {
    case qvtObjectString:
      if (!SetStringValueText(target, text.GetBuffer(), text.GetLength())) return kNoMemoryText;
      break;
    case qvtObjectInteger:
      static_cast<QVTInteger*>(target)->value = TextToIntegerValue(text.GetBuffer(), text.GetLength());
      break;
    case qvtObjectReal:
      static_cast<QVTReal*>(target)->value = TextToRealValue(text.GetBuffer(), text.GetLength());
      break;
  }
  *result = 0;
  return nullptr;
}

bool QVTFile::StoreQuickLine(QVTObject* target, const char* raw, uint32_t length, int32_t* result) {
  if (length > kShortcutLine) return false;
  const auto* in = reinterpret_cast<const uint8_t*>(raw);
  QVTWideString& text = static_cast<QVTString*>(target)->text;
  if (encoding_ == kFileEncodingUtf16) {
    const uint32_t count = length / 2;
    char16_t* out = text.ReserveBuffer(count);
    if (out == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) out[i] = char16_t(in[2 * i] | uint16_t(in[2 * i + 1]) << 8);
    text.SetLength(int32_t(count));
    *result = 0;
    return true;
  }
  // Bytes 1 to 0x7F are the same characters in every encoding, so long as ISO-2022-JP has no escape
  // among them; a zero byte (which some decoders end the text at) or anything else is decoded in full.
  // Eight bytes at a time: a high bit, or a zero byte, in any of them.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  uint64_t outside = 0;
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    outside |= (w | ((w - kOnes) & ~w)) & kHighs;
  }
  for (; i < length; ++i) outside |= uint8_t(in[i] - 1) >= 0x7F ? 1 : 0;
  if (outside != 0) {
    if (encoding_ != kEncodingShiftJis) return false;
    // Shift-JIS is the code page itself: the text up to a zero byte, converted as the decoder does.
    const void* zero = std::memchr(raw, 0, length);
    const uint32_t bytes = zero != nullptr ? uint32_t(static_cast<const char*>(zero) - raw) : length;
    char16_t* out = text.ReserveBuffer(bytes);
    if (out == nullptr) return false;
    const size_t units = bytes != 0 ? platform::AnsiToWide(raw, ptrdiff_t(bytes), out, bytes) : 0;
    text.SetLength(int32_t(units));
    *result = 0;
    return true;
  }
  if (encoding_ == kEncodingIso2022Jp && length != 0 && std::memchr(raw, 0x1B, length) != nullptr) return false;
  char16_t* out = text.ReserveBuffer(length);
  if (out == nullptr) return false;
  // Eight bytes become eight units at a time: each byte moves to the low half of its unit.
  uint32_t k = 0;
  for (; std::endian::native == std::endian::little && k + 8 <= length; k += 8) {
    uint64_t w;
    std::memcpy(&w, in + k, 8);
    uint64_t low = w & 0xFFFFFFFFu, high = w >> 32;
    low = (low | low << 16) & 0x0000FFFF0000FFFFull;
    high = (high | high << 16) & 0x0000FFFF0000FFFFull;
    low = (low | low << 8) & 0x00FF00FF00FF00FFull;
    high = (high | high << 8) & 0x00FF00FF00FF00FFull;
    std::memcpy(out + k, &low, 8);
    std::memcpy(out + k + 4, &high, 8);
  }
  for (; k < length; ++k) out[k] = in[k];
  text.SetLength(int32_t(length));
  *result = 0;
  return true;
}

bool QVTFile::MakeAsciiLineBytes(const char16_t* units, uint32_t count) {
  if (count > kShortcutLine || (count != 0 && units == nullptr)) return false;
  if (encoding_ == kFileEncodingUtf16) {
    lineBytes_.resize(size_t(count) * 2 + 4);
    char* out = lineBytes_.data();
    for (uint32_t i = 0; i < count; ++i) {
      out[2 * i] = char(uint8_t(units[i]));
      out[2 * i + 1] = char(uint8_t(units[i] >> 8));
    }
    std::memcpy(out + size_t(count) * 2, "\r\0\n\0", 4);
    return true;
  }
  // Units 1 to 0x7F encode as the same bytes in every encoding (ISO-2022-JP needs no escape for them);
  // a zero unit, which ends the text for some encoders, or anything else is encoded in full.
  lineBytes_.resize(size_t(count) + 2);
  char* out = lineBytes_.data();
  uint32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four units at a time: a zero unit, or one above 0x7F, stops the shortcut; the low bytes are kept.
    constexpr uint64_t kOnes = 0x0001000100010001ull, kZeroHighs = 0x8000800080008000ull;
    for (; i + 4 <= count; i += 4) {
      uint64_t w;
      std::memcpy(&w, units + i, 8);
      if (((w & 0xFF80FF80FF80FF80ull) | ((w - kOnes) & ~w & kZeroHighs)) != 0) return false;
      w = (w | w >> 8) & 0x0000FFFF0000FFFFull;
      w = (w | w >> 16) & 0xFFFFFFFFull;
      const uint32_t four = uint32_t(w);
      std::memcpy(out + i, &four, 4);
    }
  }
  for (; i < count; ++i) {
    if (uint16_t(units[i] - 1) >= 0x7F) return false;
    out[i] = char(units[i]);
  }
  out[count] = '\r';
  out[count + 1] = '\n';
  return true;
}

int32_t QVTFile::WriteTextLine(QVTObject* source) {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeWrite) == 0) return 0;
  if (source != nullptr && source->header.type == qvtObjectString) {
    const EStringBase<char16_t>& line = GetStringValueText(source);
    if (MakeAsciiLineBytes(line.GetBuffer(), line.GetLength())) {
      Enter();
      return int32_t(WriteBytes(lineBytes_.data(), uint32_t(lineBytes_.size())));
    }
  }
  EWideString text;
  if (!SourceText(source, &text)) return 0;
  text += EWideString(u"\r\n");
  if (text.GetLength() < 2) return 0;
  Enter();
  if (encoding_ == kFileEncodingUtf16) {
    std::string bytes = UnitBytes(text.GetBuffer(), text.GetLength());
    return int32_t(WriteBytes(bytes.data(), uint32_t(bytes.size())));
  }
  EString bytes;
  if (EncodeText(bytes, text, encoding_) != ErrSuccess) return 0;
  return int32_t(WriteBytes(bytes.GetBuffer(), bytes.GetLength()));
}

int32_t QVTFile::ReadValue(QVTObject* target, int32_t size) {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeRead) == 0 || target == nullptr) return 0;
  Enter();
  Settle();
  switch (target->header.type) {
    case qvtObjectInteger: {
      const uint32_t n = size < 1 ? 4 : size > 8 ? 8 : uint32_t(size);
      uint8_t bytes[8] = {};
      const uint32_t got = file_->Read(bytes, n);
      // Only the bytes read are taken; the rest of the value is zero.
      static_cast<QVTInteger*>(target)->value = int32_t(ReadU32(bytes));
      return int32_t(got);
    }
    case qvtObjectReal: {
      if (size >= 1 && size <= 3) return 0;
      uint8_t bytes[8] = {};
      if (size >= 4 && size <= 7) {
        const uint32_t got = file_->Read(bytes, 4);
        if (got == 4) {
          float single;
          std::memcpy(&single, bytes, 4);
          static_cast<QVTReal*>(target)->value = double(single);
        }
        return int32_t(got);
      }
      const uint32_t got = file_->Read(bytes, 8);
      if (got == 8) std::memcpy(&static_cast<QVTReal*>(target)->value, bytes, 8);
      return int32_t(got);
    }
    case qvtObjectString: {
      uint32_t want = size > 0 ? uint32_t(size) : 0;
      if (encoding_ == kFileEncodingUtf16) want &= ~1u;
      std::string bytes;
      while (bytes.size() < want) {
        const uint32_t step = want - uint32_t(bytes.size()) < kReadStep ? want - uint32_t(bytes.size()) : kReadStep;
        const size_t at = bytes.size();
        bytes.resize(at + step);
        const uint32_t got = file_->Read(bytes.data() + at, step);
        bytes.resize(at + got);
        if (got < step) break;
      }
      if (encoding_ == kFileEncodingUtf16) {
        SetStringFromUnitBytes(target, bytes.data(), uint32_t(bytes.size()));
      } else {
        EWideString text;
        if (DecodeText(text, bytes.data(), uint32_t(bytes.size()), encoding_) == ErrSuccess)
          SetStringValueText(target, text.GetBuffer(), text.GetLength());
      }
      return int32_t(bytes.size());
    }
    default:
      return 0;
  }
}

int32_t QVTFile::WriteValue(QVTObject* source, int32_t size) {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeWrite) == 0 || source == nullptr) return 0;
  Enter();
  switch (source->header.type) {
    case qvtObjectInteger: {
      const uint32_t n = size < 1 ? 4 : size > 8 ? 8 : uint32_t(size);
      const uint64_t value = uint64_t(int64_t(static_cast<QVTInteger*>(source)->value));
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
      return int32_t(WriteBytes(bytes, n));
    }
    case qvtObjectReal: {
      if (size >= 1 && size <= 3) return 0;
      const double value = static_cast<QVTReal*>(source)->value;
      uint8_t bytes[8];
      if (size >= 4 && size <= 7) {
        const float single = DoubleToFloat(value);
        std::memcpy(bytes, &single, 4);
        return int32_t(WriteBytes(bytes, 4));
      }
      std::memcpy(bytes, &value, 8);
      return int32_t(WriteBytes(bytes, 8));
    }
    case qvtObjectString: {
      const EStringBase<char16_t>& text = GetStringValueText(source);
      std::string bytes;
      if (encoding_ == kFileEncodingUtf16) {
        bytes = UnitBytes(text.GetBuffer(), text.GetLength());
      } else {
        EString encoded;
        if (text.GetLength() != 0 && EncodeText(encoded, text.GetBuffer(), text.GetLength(), encoding_) != ErrSuccess)
          return 0;
        bytes.assign(encoded.GetBuffer() != nullptr ? encoded.GetBuffer() : "", encoded.GetLength());
      }
      // A size above 0 writes at most that many bytes of the text; the text is never padded.
      const size_t n = size > 0 && size_t(size) < bytes.size() ? size_t(size) : bytes.size();
      if (n == 0) return 0;
      return int32_t(WriteBytes(bytes.data(), uint32_t(n)));
    }
    default:
      return 0;
  }
}

int32_t QVTFile::WriteObjectDump(QVTObject* object, QVTContext* ctx) {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeWrite) == 0 || object == nullptr) return 1;
  object->LinkChildren();
  EStreamBuffer dump;
  object->DumpObject(&dump, 0, ctx);
  const uint32_t length = dump.GetLength();
  if (length != 0) {
    EStreamBufferRange all = dump.GetBuffer(0);
    Enter();
    WriteBytes(all.pointer, all.length);
  }
  return 0;
}

int32_t QVTFile::WriteContextDump(QVTContext* ctx) {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeWrite) == 0 || ctx == nullptr || ctx->image == nullptr)
    return 1;
  QVTExecutionImage* image = ctx->image;
  image->globalSpace.LinkChildren();
  image->dataSpace.LinkChildren();
  ctx->valueStack.LinkChildren();
  ctx->transfer.LinkChildren();
  EStreamBuffer dump;
  auto text = [&dump](const char* s) { dump.Write(s, uint32_t(std::strlen(s))); };
  text("\n[stack]\n");
  ctx->valueStack.DumpObject(&dump, 0, ctx);
  text("\n[global]\n");
  image->globalSpace.DumpObject(&dump, 0, ctx);
  text("\n[data]\n");
  image->dataSpace.DumpObject(&dump, 0, ctx);
  const uint32_t length = dump.GetLength();
  if (length == 0) return 0;
  EStreamBufferRange all = dump.GetBuffer(0);
  Enter();
  return WriteBytes(all.pointer, all.length) == all.length ? 0 : 1;
}

namespace {

// Passes everything to the file and remembers a write that took fewer bytes than given: the
// container's head rewrites report nothing of their own.
class SaveWriteWatch : public UVOFileObject {
 public:
  explicit SaveWriteWatch(UVOFileObject* file) : file_(file) { openFlags_ = file->GetOpenFlags(); }

  UVOFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void* buffer, uint32_t count) override { return file_->Read(buffer, count); }
  uint32_t Write(const void* buffer, uint32_t count) override {
    const uint32_t written = file_->Write(buffer, count);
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

// The N serialised bytes of a record into the container: N, then their code.
bool WriteCodedRecord(PWBFile& container, const char* id, const uint8_t* bytes, uint32_t n) {
  if (container.DescendFile(id) != 0) return false;
  uint8_t length[4];
  PutU32(length, n);
  bool done = container.Write(length, 4) == 4;
  if (done) {
    ZAFTUEncodeContext encoder(kSaveBufferSize);
    encoder.AttachOutputFile(&container);
    done = encoder.PrepareToEncodeZAFTUCode(ZAFTUEncodeContext::kRepeatMatches) == 0 &&
           encoder.EncodeZAFTUCodeBytes(bytes, n) == n && encoder.FinishCode() == 0;
  }
  container.AscendFile();
  return done;
}

// The coded record the container stands in: its length N, then N decoded bytes into a memory file,
// which grows only as the code yields them. False when fewer come.
bool ReadCodedRecord(PWBFile& container, EMemoryFile* memory) {
  uint8_t length[4];
  if (container.Read(length, 4) != 4) return false;
  const uint32_t n = ReadU32(length);
  if (memory->Create(n < kDecodeStep ? n : kDecodeStep) != ErrSuccess) return false;
  ZAFTUDecodeContext decoder(kSaveBufferSize);
  decoder.AttachInputFile(&container);
  if (decoder.PrepareToDecodeZAFTUCode() != 0) return false;
  std::vector<uint8_t> step(n < kDecodeStep ? n : kDecodeStep);
  for (uint32_t done = 0; done < n;) {
    const uint32_t want = n - done < kDecodeStep ? n - done : kDecodeStep;
    const uint32_t got = decoder.DecodeZAFTUCodeBytes(step.data(), want);
    if (got != want || memory->Write(step.data(), got) != got) return false;
    done += got;
  }
  memory->Seek(0, UVOFileObject::seekBegin);
  return true;
}

// Closes the container on every path.
struct SaveContainerCloser {
  PWBFile& container;
  ~SaveContainerCloser() { container.Close(); }
};

// Steps 1 and 2 of every reader: a thumbnail at the position is skipped by its stated size and the
// container opened behind it. False (the stream back at start) when no container is there.
bool OpenSaveContainer(UVOFileObject* stream, uint64_t start, PWBFile* container) {
  uint8_t head[14];
  if (stream->Read(head, sizeof head) == sizeof head && head[0] == 'B' && head[1] == 'M') {
    stream->SeekLarge(int64_t(start + ReadU32(head + 2)), UVOFileObject::seekBegin);
  } else {
    stream->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
  }
  if (container->Open(stream, nullptr) != 0) {
    container->Close();
    stream->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
    return false;
  }
  return true;
}

}  // namespace

QVTFileResult QVTFile::SaveObjectFile(QVTObject* object, QVTObject* title, QVTContext* ctx) {
  return SaveRecords(object, title, ctx, false);
}

QVTFileResult QVTFile::SaveContextFile(QVTObject* title, QVTContext* ctx) {
  return SaveRecords(nullptr, title, ctx, true);
}

QVTFileResult QVTFile::SaveRecords(QVTObject* object, QVTObject* title, QVTContext* ctx, bool context) {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeWrite) == 0 || ctx == nullptr) return kFileFailed;
  SaveWriteWatch watch(GetFile());
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeTextOnly, kSaveTypeText);
  PWBFile container;
  QVTFileResult result = 0;
  if (container.Open(&watch, &header) != 0 || !container.IsWriteMode()) {
    container.Close();
    result = FileFailure(kSaveOpenText);
  } else {
    SaveContainerCloser closer{container};
    // Saved with the machine, this File comes back closed.
    if (context) name_.text.FreeString();
    if (container.DescendFile(kTitleRecord) != 0) {
      result = FileFailure(kTitleWriteText);
    } else {
      if (title != nullptr) title->LinkChildren();
      if (ctx->SaveObject(&container, title) != nullptr || watch.failed) result = FileFailure(kTitleWriteText);
      container.AscendFile();
    }
    if (result == 0) {
      EMemoryFile memory;
      const char* error = memory.Create(kSaveBufferSize) != ErrSuccess ? kNoMemoryText
                          : context                                    ? ctx->SaveContext(&memory)
                                                                       : ctx->SaveObject(&memory, object);
      if (error != nullptr) {
        result = FileFailure(error);
      } else if (!WriteCodedRecord(container, context ? kContextRecord : kObjectRecord, memory.GetBuffer(),
                                   memory.GetLength())) {
        result = kFileFailed;
      }
    }
  }
  // The container's last head rewrites happen as it closes.
  if (result == 0 && watch.failed) result = kFileFailed;
  if (targetPath_.GetLength() != 0) {
    if (result != 0) {
      DiscardNewFile();
    } else if (!CommitNewFile()) {
      result = kFileFailed;
    }
  }
  return result;
}

QVTFileResult QVTFile::LoadRecord(const char* id, QVTObject** object, QVTContext* ctx) {
  *object = nullptr;
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeRead) == 0 || ctx == nullptr) return kFileFailed;
  UVOFileObject* stream = GetFile();
  const uint64_t start = stream->GetLargePointer();
  PWBFile container;
  if (!OpenSaveContainer(stream, start, &container)) return kFileFailed;
  const bool title = id == kTitleRecord;
  QVTFileResult result = 0;
  {
    SaveContainerCloser closer{container};
    if (container.DescendFile(id) != 0) return FileFailure(title ? kNoTitleRecordText : kNoDataRecordText);
    QVTObject* loaded = nullptr;
    if (title) {
      if (ctx->LoadObject(&container, &loaded) != nullptr) return FileFailure(kTitleReadText);
    } else {
      EMemoryFile memory;
      if (!ReadCodedRecord(container, &memory)) return FileFailure(kExpandText);
      if (ctx->LoadObject(&memory, &loaded) != nullptr) return FileFailure(kObjectReadText);
    }
    if (loaded != nullptr && loaded->CommitAllReference(ctx) != nullptr) {
      delete loaded;
      result = FileFailure(title ? kTitleReadText : kObjectReadText);
    } else {
      *object = loaded;
    }
    container.AscendFile();
  }
  stream->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
  return result;
}

QVTFileResult QVTFile::LoadTitleRecord(QVTObject** object, QVTContext* ctx) { return LoadRecord(kTitleRecord, object, ctx); }

QVTFileResult QVTFile::LoadObjectRecord(QVTObject** object, QVTContext* ctx) {
  return LoadRecord(kObjectRecord, object, ctx);
}

QVTFileResult QVTFile::LoadContextFile(QVTContext* ctx) {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeRead) == 0 || ctx == nullptr) return kFileFailed;
  UVOFileObject* file = GetFile();
  const uint64_t position = file->GetLargePointer();
  UVOFileObject* duplicate = file->Duplicate();
  // The load may replace the state this File lives in: nothing of it is used after this point.
  CloseFile();
  if (duplicate == nullptr) return kFileFailed;
  // A copy opened anew by its path starts at 0; the save lies at this File's position.
  duplicate->SeekLarge(int64_t(position), UVOFileObject::seekBegin);
  const QVTFileResult result = LoadContextRecord(duplicate, ctx);
  delete duplicate;
  return result;
}

QVTFileResult QVTFile::LoadContextRecord(UVOFileObject* stream, QVTContext* ctx) {
  const uint64_t start = stream->GetLargePointer();
  PWBFile container;
  if (!OpenSaveContainer(stream, start, &container)) return kFileFailed;
  QVTFileResult result = 0;
  {
    SaveContainerCloser closer{container};
    if (container.DescendFile(kContextRecord) != 0) return FileFailure(kNoContextRecordText);
    EMemoryFile memory;
    if (!ReadCodedRecord(container, &memory)) return FileFailure(kExpandText);
    if (ctx->LoadContext(&memory) != nullptr) return FileFailure(kContextReadText);
    container.AscendFile();
  }
  stream->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
  return result;
}

bool QVTFile::CommitNewFile() {
  if (targetPath_.GetLength() == 0) return true;
  Settle();
  auto* raw = SafeCast<ERawFile>(file_);
  const bool done = !writeFailed_ && raw != nullptr && platform::FlushFile(raw->GetHandle()) &&
                    platform::ReplaceFile(newPath_.GetBuffer(), targetPath_.GetBuffer()) &&
                    platform::FlushFolderOf(targetPath_.GetBuffer());
  if (!done) {
    // A folder that did not reach the disk still holds the renamed file: only a file that kept its
    // new name is removed.
    DiscardNewFile();
    return false;
  }
  ForgetNewFile(newPath_);
  newPath_.FreeString();
  targetPath_.FreeString();
  return true;
}

void QVTFile::DiscardNewFile() {
  if (targetPath_.GetLength() == 0) return;
  const EString path = newPath_;
  ForgetNewFile(newPath_);
  newPath_.FreeString();
  targetPath_.FreeString();
  // The held-back bytes go nowhere: the file is removed.
  writeLength_ = 0;
  CloseFile();
  platform::DeleteFile(path.GetBuffer());
}

// ---- the "QVT_FILE_INTERFACE" table ----

namespace {

QVTFile* FileOf(QVTFileInterface* self) { return *(reinterpret_cast<QVTFile* const*>(self) - 1); }

QVTObject* ObjectOf(QVTObjectInterface* table) { return table != nullptr ? ObjectOfTable(table) : nullptr; }

// A loaded object handed to the plug-in by its table; an object without a table is not handed out.
QVTFileResult HandOut(QVTFileResult result, QVTObject* loaded, QVTObjectInterface** out) {
  if (out != nullptr) *out = nullptr;
  if (result != 0 || loaded == nullptr) {
    delete loaded;
    return result;
  }
  QVTObjectInterface* table = out != nullptr ? TableOfObject(loaded) : nullptr;
  if (table == nullptr) {
    delete loaded;
    return out != nullptr ? FileFailure(kNoMemoryText) : 0;
  }
  *out = table;
  return 0;
}

int32_t FaceOpen(QVTFileInterface* self, const QVTChar16* name, uint32_t mode, QVTContextInterface* machine) {
  return FileOf(self)->OpenFile(name != nullptr ? name : u"", mode, MachineOfFace(machine));
}
int32_t FaceClose(QVTFileInterface* self) {
  FileOf(self)->CloseFile();
  return 0;
}
int32_t FaceSetCharacterEncoding(QVTFileInterface* self, const char* name) {
  FileOf(self)->SetEncoding(GetEncodingIndex(name != nullptr ? name : ""));
  return 0;
}
const char* FaceGetCharacterEncoding(QVTFileInterface* self) { return GetEncodingName(FileOf(self)->GetEncoding()); }
uint32_t FaceGetLength(QVTFileInterface* self) { return uint32_t(FileOf(self)->GetFileLength()); }
uint32_t FaceGetPosition(QVTFileInterface* self) { return uint32_t(FileOf(self)->GetFilePointer()); }
uint32_t FaceSeek(QVTFileInterface* self, int32_t offset, int32_t origin) {
  return uint32_t(FileOf(self)->SeekFile(offset, origin));
}
int32_t FaceIsEndOfFile(QVTFileInterface* self) { return FileOf(self)->IsAtEndOfFile() ? 1 : 0; }
void FaceSetEndOfFile(QVTFileInterface* self) { FileOf(self)->SetFileEnd(); }
QVTFileResult FaceReadText(QVTFileInterface* self, QVTObjectInterface* target) {
  int32_t result = 1;
  if (const char* text = FileOf(self)->ReadTextLine(ObjectOf(target), &result)) return FileFailure(text);
  return QVTFileResult(result);
}
int32_t FaceWriteText(QVTFileInterface* self, QVTObjectInterface* source) {
  return FileOf(self)->WriteTextLine(ObjectOf(source));
}
int32_t FaceRead(QVTFileInterface* self, QVTObjectInterface* target, int32_t size) {
  return FileOf(self)->ReadValue(ObjectOf(target), size);
}
int32_t FaceWrite(QVTFileInterface* self, QVTObjectInterface* source, int32_t size) {
  return FileOf(self)->WriteValue(ObjectOf(source), size);
}
QVTFileResult FaceLoadContextTitle(QVTFileInterface* self, QVTObjectInterface** object, QVTContextInterface* machine) {
  QVTObject* loaded = nullptr;
  const QVTFileResult result = FileOf(self)->LoadTitleRecord(&loaded, MachineOfFace(machine));
  return HandOut(result, loaded, object);
}
QVTFileResult FaceLoadObject(QVTFileInterface* self, QVTObjectInterface** object, QVTContextInterface* machine) {
  QVTObject* loaded = nullptr;
  const QVTFileResult result = FileOf(self)->LoadObjectRecord(&loaded, MachineOfFace(machine));
  return HandOut(result, loaded, object);
}
QVTFileResult FaceLoadContext(QVTFileInterface* self, QVTContextInterface* machine) {
  return FileOf(self)->LoadContextFile(MachineOfFace(machine));
}
int32_t FaceSaveThumbnailImage(QVTFileInterface* self, QVTObjectInterface* object, int32_t width, int32_t height) {
  auto* sprite = SafeCast<QVTSprite>(ObjectOf(object));
  if (sprite == nullptr) return 1;
  return FileOf(self)->WriteThumbnail(sprite->GetImage(), width, height);
}
QVTFileResult FaceSaveObject(QVTFileInterface* self, QVTObjectInterface* object, QVTObjectInterface* title,
                             QVTContextInterface* machine) {
  QVTObject* saved = ObjectOf(object);
  if (saved == nullptr) return kFileFailed;
  return FileOf(self)->SaveObjectFile(saved, ObjectOf(title), MachineOfFace(machine));
}
QVTFileResult FaceSaveContext(QVTFileInterface* self, QVTObjectInterface* title, QVTContextInterface* machine) {
  return FileOf(self)->SaveContextFile(ObjectOf(title), MachineOfFace(machine));
}
int32_t FaceDumpObject(QVTFileInterface* self, QVTObjectInterface* object, QVTContextInterface* machine) {
  QVTContext* ctx = MachineOfFace(machine);
  if (ctx == nullptr || ctx->image == nullptr) return 1;
  return FileOf(self)->WriteObjectDump(ObjectOf(object), ctx);
}
int32_t FaceDumpContext(QVTFileInterface* self, QVTContextInterface* machine) {
  return FileOf(self)->WriteContextDump(MachineOfFace(machine));
}
QVTStreamInterface* FaceGetStream(QVTFileInterface* self) {
  QVTFile* file = FileOf(self);
  if (!file->IsOpen()) return nullptr;
  return NewStreamInterface(file->GetFile(), false);
}

template <class Entry>
uintptr_t Word(Entry entry) {
  return reinterpret_cast<uintptr_t>(entry);
}

}  // namespace

void* QVTFile::GetInterface(const char16_t* name) {
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_FILE_INTERFACE") != 0) return QVTObject::GetInterface(name);
  const bool fresh = interface_ == nullptr;
  void* table = GetInterfaceBlock(&interface_, this);
  if (table == nullptr || !fresh) return table;
  const uintptr_t entries[] = {
      Word(FaceOpen),           Word(FaceClose),          Word(FaceSetCharacterEncoding),
      Word(FaceGetCharacterEncoding), Word(FaceGetLength), Word(FaceGetPosition),
      Word(FaceSeek),           Word(FaceIsEndOfFile),    Word(FaceSetEndOfFile),
      Word(FaceReadText),       Word(FaceWriteText),      Word(FaceRead),
      Word(FaceWrite),          Word(FaceLoadContextTitle), Word(FaceLoadObject),
      Word(FaceLoadContext),    Word(FaceSaveThumbnailImage), Word(FaceSaveObject),
      Word(FaceSaveContext),    Word(FaceDumpObject),     Word(FaceDumpContext),
      Word(FaceGetStream),
  };
  static_assert(sizeof(entries) == sizeof(QVTFileInterface), "one entry per table word");
  std::memcpy(interface_->table, entries, sizeof entries);
  return table;
}

int32_t QVTFile::WriteThumbnail(const ImageBufferView* image, int32_t width, int32_t height) {
  if (file_ == nullptr || (openFlags_ & UVOFileObject::modeWrite) == 0) return 1;
  if (width < 0 || height < 0 || width > kLargestThumbnail || height > kLargestThumbnail) return 1;
  const int32_t sourceWidth = image != nullptr ? image->nWidth : 0;
  const int32_t sourceHeight = image != nullptr ? image->nHeight : 0;
  float matrix[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  if (width != 0 && height != 0) {
    if (sourceWidth <= 0 || sourceHeight <= 0) return 1;
    matrix[0] = float((width + 0.5) / sourceWidth);
    matrix[3] = float((height + 0.5) / sourceHeight);
  } else {
    width = sourceWidth;
    height = sourceHeight;
  }
  if (width <= 0 || height <= 0 || width > kLargestThumbnail || height > kLargestThumbnail) return 1;
  ImageBuffer* picture = CreateImageBuffer(IMAGE_FORMAT_COLOR, width, height, 32, 0);
  if (picture == nullptr) return 1;
  if (DrawContext2D* draw = CreateDrawContext2D()) {
    if (draw->table.AttachTarget(draw, picture, nullptr, nullptr) == 0) {
      DrawImageRequest request{};
      request.nFlags = 16;
      request.pImage = image;
      request.pMatrix = matrix;
      if (draw->table.DrawImage(draw, &request) == 0) draw->table.RunImage(draw);
    }
    draw->table.Destroy(draw);
  }
  // The BMP file, field by field: file head, information head, then the rows from the bottom one.
  const uint32_t rowBytes = uint32_t(width) * 4;
  const uint32_t imageBytes = rowBytes * uint32_t(height);
  uint8_t head[54] = {'B', 'M'};
  PutU32(head + 2, 54 + imageBytes);
  PutU32(head + 10, 54);
  PutU32(head + 14, 40);
  PutU32(head + 18, uint32_t(width));
  PutU32(head + 22, uint32_t(height));
  head[26] = 1;
  head[28] = 32;
  PutU32(head + 34, imageBytes);
  Enter();
  bool written = WriteBytes(head, sizeof head) == sizeof head;
  for (int32_t y = height - 1; written && y >= 0; --y)
    written = WriteBytes(picture->pPixels + ptrdiff_t(y) * picture->nStride, rowBytes) == rowBytes;
  ReleaseImageBuffer(picture);
  return written ? 0 : 1;
}
