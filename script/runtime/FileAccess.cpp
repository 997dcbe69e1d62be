#include "script/runtime/FileAccess.h"

#include <atomic>

#include "base/RawFile.h"

namespace {

std::atomic<QVTFileOpener> fileOpener{nullptr};
std::atomic<QVTSaveDirectoryReader> saveDirectoryReader{nullptr};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDotComponent(const char16_t* start, uint32_t n) {
  return (n == 1 && start[0] == u'.') || (n == 2 && start[0] == u'.' && start[1] == u'.');
}

}  // namespace

void SetFileOpener(QVTFileOpener opener) { fileOpener.store(opener); }
void SetSaveDirectoryReader(QVTSaveDirectoryReader reader) { saveDirectoryReader.store(reader); }

UVOFileObject* OpenPlainFile(const char16_t* name, uint32_t mode) {
  EString ansi(name, -1);
  auto* file = new ERawFile;
  if (file->Open(ansi.GetBuffer() != nullptr ? ansi.GetBuffer() : "", mode) != ErrSuccess) {
    delete file;
    return nullptr;
  }
  return file;
}

UVOFileObject* OpenEnvironmentFile(QVTContext* ctx, const char16_t* name, uint32_t mode) {
  QVTFileOpener opener = fileOpener.load();
  if (opener != nullptr) return opener(ctx, name, mode);
  return OpenPlainFile(name, mode);
}

void GetSaveDirectory(QVTContext* ctx, EString* directory) {
  *directory = "";
  QVTSaveDirectoryReader reader = saveDirectoryReader.load();
  if (reader != nullptr) reader(ctx, directory);
}

bool MakeSaveDirectoryName(const char16_t* name, uint32_t length, const EString& saveDirectory, EString* out) {
  if (name == nullptr || length == 0) return false;
  // Components are found in UTF-16, where a "\" is always a separator (in code page 932 it can be the
  // second byte of a character).
  bool reduce = IsSeparator(name[0]);
  uint32_t last = 0;  // start of the last component; a drive's ":" ends a component too
  for (uint32_t i = 0, start = 0; i <= length; ++i) {
    const bool drive = i < length && name[i] == u':';
    if (drive) reduce = true;
    if (i == length || drive || IsSeparator(name[i])) {
      if (i - start == 2 && name[start] == u'.' && name[start + 1] == u'.') reduce = true;
      if (i < length) start = i + 1;
      last = start;
    }
  }
  const char16_t* part = reduce ? name + last : name;
  const uint32_t partLength = reduce ? length - last : length;
  // The last component must name an entry: the name cannot end at a separator or be "." or "..".
  const char16_t* tail = name + last;
  const uint32_t tailLength = length - last;
  if (tailLength == 0 || IsDotComponent(tail, tailLength)) return false;
  EString converted(part, int32_t(partLength));
  *out = saveDirectory;
  if (out->GetLength() != 0) {
    const char* dir = out->GetBuffer();
    // The directory's own last byte can be the second byte of a double-byte character.
    EWideString wide(dir, int32_t(out->GetLength()));
    if (wide.GetLength() == 0 || !IsSeparator(wide.GetBuffer()[wide.GetLength() - 1])) *out += EString("\\");
  }
  *out += converted;
  return true;
}
