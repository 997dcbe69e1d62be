// The environment's search list, file opening and plug-in modules.
#include <cstring>

#include "base/FileObject.h"
#include "base/Trace.h"
#include "platform/CodePage.h"
#include "platform/Fault.h"
#include "platform/File.h"
#include "script/machine/Environment.h"

namespace {

// Opens the program's files and loads its plug-ins. AddSearchDirectory and AddArchive build the
// search list; OpenFile walks it in order for reading and ends at the path MakeSavePath builds,
// which is the only place it writes to. LoadPlugin looks in the same folders, keeps each library
// in the module list and attaches it through this hook, so the hook must be set before the first
// plug-in loads: modules loaded earlier are not attached afterwards.
QVTEnvironment::PluginAttachHook attachHook = nullptr;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Byte positions of a code page 932 text, a double-byte character taken whole (a trail byte equal to
// "\" is never a separator).
template <class Visit>
void ForEachCharacter(const char* text, Visit visit) {
  // In code page 932 "表" is the bytes 95 5C, and the second equals "\"; skipping it keeps the name
  // in one piece. A lead byte right before the terminator is not skipped, so the loop cannot run
  // past the end.
  for (size_t i = 0; text[i] != '\0'; ++i) {
    visit(i);
    if (platform::IsDBCSLeadByte(uint8_t(text[i])) && text[i + 1] != '\0') ++i;
  }
}

// Walks from the start because the last byte alone does not tell a separator from a trail byte.
// Empty text gives false.
bool EndsWithSeparator(const char* text) {
  bool last = false;
  ForEachCharacter(text, [&](size_t i) { last = IsSeparator(text[i]); });
  return last;
}

// A colon anywhere counts, so "C:data" is absolute although it has no separator.
bool IsAbsoluteName(const char* name) {
  if (IsSeparator(name[0])) return true;
  bool colon = false;
  ForEachCharacter(name, [&](size_t i) { colon = colon || name[i] == ':'; });
  return colon;
}

const char* Text(const EString& s) { return s.GetBuffer() != nullptr ? s.GetBuffer() : ""; }

}  // namespace

void QVTEnvironment::SetPluginAttachHook(PluginAttachHook hook) { attachHook = hook; }

int32_t QVTEnvironment::AddSearchDirectory(const char16_t* path) {
  EWideString expanded = ExpandPath(path);
  // Done on the wide text, where a backslash is always a whole unit; after the conversion to ANSI
  // it could be a trail byte.
  if (expanded.GetLength() != 0 && expanded.GetBuffer()[expanded.GetLength() - 1] == u'\\')
    expanded = expanded.Left(expanded.GetLength() - 1);
  ESearchEntry* entry = new ESearchEntry;
  if (entry == nullptr) return 0;
  // An empty path still makes an entry, and OpenFile then tries names as they are given.
  entry->directory = EString(expanded.GetBuffer(), int32_t(expanded.GetLength()));
  entry->archiveFlag = 0;
  if (searchList.Add(entry) < 0) delete entry;
  return 0;
}

int32_t QVTEnvironment::AddArchive(const char16_t* path, const char* key) {
  EWideString expanded = ExpandPath(path);
  EString name(expanded.GetBuffer(), int32_t(expanded.GetLength()));
  ESearchEntry* entry = new ESearchEntry;
  if (entry == nullptr) return 1;
  // The file has to be open first, since the archive reads through it. The archive is given the
  // address of the entry's own member, so the entry must stay where it was allocated.
  if (entry->archiveFile.Open(Text(name), UVOFileObject::modeRead | UVOFileObject::shareRead) != 0 ||
      entry->Open(&entry->archiveFile, nullptr) != 0) {
    delete entry;
    return 1;
  }
  entry->archiveFlag = 1;
  entry->key = key != nullptr ? key : "";
  if (searchList.Add(entry) < 0) {
    delete entry;
    return 1;
  }
  return 0;
}

// With "C:\Save" as save directory, "sub/./x.dat" gives "C:\Save\sub\x.dat", and "D:\a\b.txt" is
// cut to "b.txt" and gives "C:\Save\b.txt".
bool QVTEnvironment::MakeSavePath(const char* name, EString* path) const {
  if (name == nullptr || path == nullptr) return false;
  // A name with a root or a drive keeps only its last part (after the last separator or colon).
  const char* relative = name;
  if (IsAbsoluteName(name)) {
    ForEachCharacter(name, [&](size_t i) {
      if (IsSeparator(name[i]) || name[i] == ':') relative = name + i + 1;
    });
  }
  // The folders of what is left, without empty and "." parts; a ".." part would climb out of the
  // save directory and refuses the name.
  EString joined;
  size_t start = 0;
  bool refused = false;
  // Takes the part from start up to, but not including, end. Doubled separators make parts of
  // length 0, which are dropped.
  auto takePart = [&](size_t end) {
    size_t n = end - start;
    if (n == 0 || (n == 1 && relative[start] == '.')) return;
    if (n == 2 && relative[start] == '.' && relative[start + 1] == '.') {
      refused = true;
      return;
    }
    if (joined.GetLength() != 0) joined += EString("\\");
    joined += EString(relative + start, int32_t(n));
  };
  ForEachCharacter(relative, [&](size_t i) {
    if (IsSeparator(relative[i])) {
      takePart(i);
      start = i + 1;
    }
  });
  // The last part has no separator behind it, so the walk above does not take it.
  takePart(std::strlen(relative));
  if (refused || joined.GetLength() == 0) return false;

  EString result(Text(saveDirectory));
  // A save directory such as "C:\" already ends in a separator and gets no second one; an empty
  // one leaves the path relative.
  if (result.GetLength() != 0 && !EndsWithSeparator(Text(result))) result += EString("\\");
  result += joined;
  *path = result;
  return true;
}

UVOFileObject* QVTEnvironment::OpenFile(const char* name, uint32_t flags) {
  if (name == nullptr) return nullptr;
  // Writing, and creating (which empties a file), only ever touch the save directory.
  if ((flags & (UVOFileObject::modeWrite | UVOFileObject::modeCreate)) == 0) {
    for (uint32_t i = 0; i < searchList.GetSize(); ++i) {
      ESearchEntry* entry = searchList.GetAt(i);
      if (entry->archiveFlag == 0) {
        EString candidate;
        // An absolute name is not joined to the folder but tried as it stands.
        if (name[0] != '\0' && !IsAbsoluteName(name) && entry->directory.GetLength() != 0) {
          candidate = entry->directory;
          if (!EndsWithSeparator(Text(candidate))) candidate += EString("\\");
          candidate += EString(name);
        } else {
          candidate = name;
        }
        ERawFile* file = new ERawFile;
        if (file == nullptr) return nullptr;
        if (file->Open(Text(candidate), flags) == 0) return file;
        delete file;
        continue;
      }
      if (entry->OpenFileByPath(name, Text(entry->key), 0) == 0) {
        // The caller gets an object of its own, so the entry can be closed and the archive is free
        // for the next name. The copy must be made before the close.
        UVOFileObject* copy = entry->Duplicate();
        entry->CloseFileEntry();
        if (copy != nullptr) return copy;
      }
    }
  }

  // Reads arrive here too once the search list has given nothing.
  EString path;
  if (!MakeSavePath(name, &path)) return nullptr;
  if ((flags & UVOFileObject::modeCreate) != 0) {
    // Every missing folder along the path, the outer ones first; the root and a drive's root are left.
    const char* text = Text(path);
    int32_t colon = path.Find(':');
    // For "C:\Save\a.txt" the colon is at 1 and from is 3, so the root's separator at 2 is passed
    // over and the first folder tested is "C:\Save", cut at 7. Without a colon only a leading
    // separator is passed over.
    size_t from = colon >= 0 ? size_t(colon) + 2 : 1;
    ForEachCharacter(text, [&](size_t i) {
      if (i < from || !IsSeparator(text[i]) || IsSeparator(text[i - 1])) return;
      EString folder(text, int32_t(i));
      if (platform::GetFileAttributes(Text(folder)) == platform::kInvalidAttributes)
        platform::CreateDirectory(Text(folder));
    });
  }
  ERawFile* file = new ERawFile;
  if (file == nullptr) return nullptr;
  if (file->Open(Text(path), flags) == 0) return file;
  delete file;
  return nullptr;
}

int32_t QVTEnvironment::LoadPlugin(const char16_t* file, QVTContext* context) {
  EWideString expanded = ExpandPath(file);
  EString name(expanded.GetBuffer(), int32_t(expanded.GetLength()));
  // The game's folders: where the configuration stands, then the folders it searches.
  EObjArray<EString> folders;
  // Holds bare pointers into the strings owned by folders, so folders has to live until
  // LoadLibrary returns.
  EPtrArray folderTexts;
  auto addFolder = [&](const EString& folder) {
    auto* copy = new EString(folder);
    if (copy == nullptr || folders.Add(copy) < 0) {
      delete copy;
      return;
    }
    folderTexts.Add(const_cast<char*>(Text(*copy)));
  };
  if (const EWideString* current = GetVariable(u"CURRENT"))
    addFolder(EString(current->GetBuffer(), int32_t(current->GetLength())));
  for (uint32_t i = 0; i < searchList.GetSize(); ++i) {
    ESearchEntry* entry = searchList.GetAt(i);
    if (entry->archiveFlag == 0 && entry->directory.GetLength() != 0) addFolder(entry->directory);
  }
  platform::ModuleHandle handle = platform::LoadLibrary(
      Text(name), reinterpret_cast<const char* const*>(folderTexts.GetData()), folderTexts.GetSize());
  if (handle == nullptr) {
    TraceReport("プラグイン %s を読み込めませんでした。%s\n", Text(name), platform::GetModuleError());
    return 1;
  }
  EPluginModule* module = new EPluginModule;
  if (module == nullptr || pluginModules.Add(module) < 0) {
    delete module;
    // No list entry holds the handle, so it is released here or not at all.
    platform::FreeLibrary(handle);
    return 1;
  }
  module->moduleHandle = handle;
  module->fileName = name;

  using EntryPoint = QVTPluginInterface* (*)();
  void* entry = platform::GetProcAddress(handle, kPluginEntryPoint);
  // The entry point is the plug-in's own code. A fault in it is caught and the module stays in the
  // list marked as faulted, with 0 still returned. A library without an entry point is kept as
  // well: it is not attached, but FindPluginFunction can use its exports.
  if (entry != nullptr && !platform::Guarded([&] { module->interface = reinterpret_cast<EntryPoint>(entry)(); })) {
    TraceReport("プラグイン %s の %s 関数呼び出し中にエラーが発生しました。\n", Text(name), kPluginEntryPoint);
    module->interface = nullptr;
    module->faulted = 1;
  }
  QVTContext* target = context != nullptr ? context : machine;
  if (module->interface != nullptr && target != nullptr && attachHook != nullptr) {
    // A refused attach leaves the module loaded with attached at 0.
    if (attachHook(module, target) == 0) module->attached = 1;
  }
  return 0;
}

void* QVTEnvironment::FindPluginFunction(const char* name) const {
  if (name == nullptr) return nullptr;
  for (uint32_t i = 0; i < pluginModules.GetSize(); ++i) {
    EPluginModule* module = GetPlugin(i);
    if (module->moduleHandle == nullptr || module->faulted != 0) continue;
    if (void* function = platform::GetProcAddress(module->moduleHandle, name)) return function;
  }
  return nullptr;
}

void QVTEnvironment::FreePlugins() {
  for (uint32_t i = pluginModules.GetSize(); i-- > 0;) {
    EPluginModule* module = GetPlugin(i);
    // Leaves the list before its library is freed, so the list does not hold a module whose code
    // is already gone.
    pluginModules.RemoveBetween(i, 1);
    if (module->moduleHandle != nullptr) platform::FreeLibrary(module->moduleHandle);
    delete module;
  }
  pluginModules.RemoveAll();
}
