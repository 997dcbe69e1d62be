/*
 * Opens files for the script side and turns script names into save names, with the machine's
 * environment deciding the route. With an environment, the context or the environment does the
 * work. Without one, a name for writing first passes through MakeRelativeSaveName and the open
 * ends in OpenPlainFile. A null context counts as having no environment.
 */
#include "script/runtime/FileAccess.h"

#include <string>

#include "base/FileObject.h"
#include "base/RawFile.h"
#include "script/machine/Context.h"
#include "script/machine/Environment.h"

namespace {

// Parts are found in UTF-16, where a "\" is always a separator (in code page 932 it can be the second
// byte of a character).
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

QVTEnvironment* EnvironmentOf(QVTContext* ctx) { return ctx != nullptr ? ctx->environment : nullptr; }
}  // namespace

UVOFileObject* OpenPlainFile(const char16_t* name, uint32_t mode) {
  EString ansi(name, -1);
  auto* file = new ERawFile;
  if (file == nullptr) return nullptr;
  if (file->Open(ansi.GetBuffer() != nullptr ? ansi.GetBuffer() : "", mode) != ErrSuccess) {
    delete file;
    return nullptr;
  }
  return file;
}

UVOFileObject* OpenEnvironmentFile(QVTContext* ctx, const char16_t* name, uint32_t mode) {
  if (EnvironmentOf(ctx) == nullptr) {
    // modeCreate counts as writing even without modeWrite, so a name that could create a file gets
    // the save rule too.
    if ((mode & (UVOFileObject::modeWrite | UVOFileObject::modeCreate)) == 0) return OpenPlainFile(name, mode);
    // Writing keeps to the current folder, which stands for the save directory here.
    EString path;
    if (!MakeRelativeSaveName(name, uint32_t(std::char_traits<char16_t>::length(name)), &path)) return nullptr;
    EWideString wide(path.GetBuffer(), int32_t(path.GetLength()));
    return OpenPlainFile(wide.GetBuffer(), mode);
  }
  return ctx->OpenFile(name, mode);
}

bool MakeSaveDirectoryName(QVTContext* ctx, const char16_t* name, uint32_t length, EString* out) {
  if (name == nullptr || length == 0) return false;
  QVTEnvironment* environment = EnvironmentOf(ctx);
  if (environment == nullptr) return MakeRelativeSaveName(name, length, out);
  EString ansi(name, int32_t(length));
  return environment->MakeSavePath(ansi.GetBuffer() != nullptr ? ansi.GetBuffer() : "", out);
}

bool MakeRelativeSaveName(const char16_t* name, uint32_t length, EString* out) {
  if (name == nullptr || length == 0) return false;
  uint32_t from = 0;
  bool absolute = IsSeparator(name[0]);
  // A colon at any position counts, so "C:a.dat" and "C:\a.dat" both give "a.dat".
  for (uint32_t i = 0; i < length; ++i) absolute = absolute || name[i] == u':';
  if (absolute) {
    for (uint32_t i = 0; i < length; ++i)
      if (IsSeparator(name[i]) || name[i] == u':') from = i + 1;
  }
  EWideString joined;
  // Runs one step past the last character so that the final part is closed like the others:
  // "data\.\x//y" gives "data\x\y".
  for (uint32_t start = from, i = from; i <= length; ++i) {
    if (i < length && !IsSeparator(name[i])) continue;
    const uint32_t n = i - start;
    const char16_t* part = name + start;
    start = i + 1;
    if (n == 0 || (n == 1 && part[0] == u'.')) continue;
    if (n == 2 && part[0] == u'.' && part[1] == u'.') return false;
    if (joined.GetLength() != 0) joined += u'\\';
    joined += EWideString(part, int32_t(n));
  }
  // "C:\save\" ends here, as nothing follows its last separator. A refusal leaves *out untouched.
  if (joined.GetLength() == 0) return false;
  *out = EString(joined.GetBuffer(), int32_t(joined.GetLength()));
  return true;
}
