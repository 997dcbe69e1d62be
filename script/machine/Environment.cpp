// The environment: configuration document, path variables, icons, cursors and display settings.
// The search list, file opening and plug-in modules are in EnvironmentFiles.cpp.
#include "script/machine/Environment.h"

#include <cstring>
#include <string>

#include "base/DescriptionStream.h"
#include "base/RegistryKey.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "script/machine/WideString.h"

// Turns the configuration document into the runtime's settings. Reset clears the old state and
// sets the built-in variables, then LoadConfiguration parses the text into this node's own
// children and hands those of "script" to ApplyElement one by one. Each element takes effect at
// once, so order in the document counts: ExpandPath sees just the variables set so far, and an
// "envvar" must stand before the paths that use it. Icons and cursors are kept in lists that match
// by position, and the owned handles go in ClearIconsAndCursors.
UVO_IMPLEMENT_CLASS(QVTEnvironment, EDescription)

namespace {

constexpr uint32_t kRegistryAccess = 0xF003F;
constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kDefaultCaption[] = u"クォルヴェル";

struct RootKeyName {
  const char* name;
  platform::HKEY key;
};
// The part of "reg" before its first backslash is looked up here without regard to case; a root
// that is not listed leaves the variable with its "def" text.
constexpr RootKeyName kRootKeys[] = {
    {"HKEY_CLASSES_ROOT", platform::HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", platform::HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", platform::HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", platform::HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", platform::HKEY_PERFORMANCE_DATA},
    {"HKEY_CURRENT_CONFIG", platform::HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", platform::HKEY_DYN_DATA},
};

struct CooperationName {
  const char16_t* name;
  uint32_t level;
};
// The levels are sums of the kCooperation bits: "fullscreen" is 1 + 2, confined cursor and full
// screen, and "exclusive" adds 4 to make 7.
constexpr CooperationName kCooperationLevels[] = {
    {u"window", 0}, {u"normal", 1}, {u"fullscreen", 3}, {u"exclusive", 7}};

bool SameText(const EWideString& text, const char16_t* other) { return text.Compare(other) == 0; }

// The text without one trailing backslash.
EWideString WithoutTrailingBackslash(const char16_t* text, int32_t count = -1) {
  // Null counts as empty, and the length is tested before the last unit is read. Just one
  // backslash goes: "C:\" becomes "C:".
  EWideString result(text != nullptr ? text : u"", count);
  if (result.GetLength() != 0 && result.GetBuffer()[result.GetLength() - 1] == u'\\')
    result = result.Left(result.GetLength() - 1);
  return result;
}

EWideString WideFromAnsi(const char* text) { return EWideString(text != nullptr ? text : "", -1); }

// The list takes over the copy once Add succeeds; after a failed Add it still belongs to this
// function and is deleted. Empty texts are added too, because the lists are matched by position.
void AppendText(EObjArray<EString>& list, const char* text) {
  EString* copy = new EString(text);
  if (copy != nullptr && list.Add(copy) < 0) delete copy;
}

}  // namespace

// An empty directory stands for an archive here. An entry that AddArchive gives up after a failed
// open also takes this branch, so both closes can run on something that was never opened.
QVTEnvironment::ESearchEntry::~ESearchEntry() {
  // The archive reads through its file, so it closes before the file member goes.
  if (directory.GetLength() == 0) {
    Close();
    archiveFile.Close();
  }
}

QVTEnvironment::QVTEnvironment() {}

QVTEnvironment::~QVTEnvironment() {
  searchList.DeleteAll();
  FreePlugins();
  ClearIconsAndCursors();
  variables.DeleteAll();
}

void QVTEnvironment::ClearIconsAndCursors() {
  platform::DestroyIcon(applicationIcon);
  applicationIcon = nullptr;
  // AddIcon takes the next icon as the application's while this id is empty, so it has to be
  // cleared together with the handle.
  applicationIconId = "";
  iconIds.DeleteAll();
  iconFiles.DeleteAll();
  // Counting down with the test before the decrement visits size - 1 to 0 and does nothing for an
  // empty list, which an unsigned index needs. The handles must be destroyed before RemoveAll
  // forgets them.
  for (uint32_t i = cursorHandles.GetSize(); i-- > 0;)
    platform::DestroyCursor(static_cast<platform::HCURSOR>(cursorHandles.GetAt(i)));
  cursorHandles.RemoveAll();
  cursorFiles.DeleteAll();
  cursorIds.RemoveAll();
}

// The variables are emptied first so that no "envvar" of an earlier document survives, and the
// built-in ones are in place before the new document is applied, since its paths may refer to
// them.
int32_t QVTEnvironment::Reset(UVOFileObject* file, QVTContext* context) {
  std::string current = platform::GetCurrentDirectory();
  EWideString directory = WithoutTrailingBackslash(WideFromAnsi(current.c_str()).GetBuffer());
  variables.DeleteAll();
  SetBaseDirectory(directory.GetBuffer(), context);

  moduleHandle = platform::GetExecutableModule();
  ClearIconsAndCursors();
  searchList.DeleteAll();
  FreePlugins();
  displayCaption = "";
  // These values hold when the document has no "display" element; ReadDisplay falls back to the
  // same ones for each missing attribute.
  displayWidth = 640;
  displayHeight = 480;
  displayDepth = 0;
  displayFrequency = 0;
  cooperationLevel = 1;
  if (file == nullptr) return 0;
  return LoadConfiguration(file, moduleHandle);
}

void QVTEnvironment::SetBaseDirectory(const char16_t* directory, QVTContext* context) {
  machine = context;
  SetVariable(u"CURRENT", WithoutTrailingBackslash(directory).GetBuffer());

  std::string windows = platform::GetWindowsDirectory();
  EWideString system = WithoutTrailingBackslash(WideFromAnsi(windows.c_str()).GetBuffer());
  SetVariable(u"SYSTEM", system.GetBuffer());
  // The first two units are the drive: "C:\Windows" gives "C:".
  SetVariable(u"SYSDRV", system.Left(2).GetBuffer());

  ERegistryKey key;
  // When the key does not open or the value is empty, APPDATA is not set here; if it was never
  // set, ExpandPath leaves "$(APPDATA)" in the text.
  if (key.OpenKey(platform::HKEY_CURRENT_USER, kShellFoldersKey, kRegistryAccess) == 0) {
    EString appData = key.ReadString("AppData", "");
    if (appData.GetLength() != 0) {
      SetVariable(u"APPDATA", WithoutTrailingBackslash(WideFromAnsi(appData.GetBuffer()).GetBuffer()).GetBuffer());
    }
  }
}

// Gives the stored object itself, not a copy. A null name is looked up as the empty name.
const EWideString* QVTEnvironment::GetVariable(const char16_t* name) const {
  int32_t index = variables.Find(name != nullptr ? name : u"");
  if (index < 0) return nullptr;
  return static_cast<const EWideString*>(variables.GetAt(uint32_t(index))->value);
}

// A null value is stored as an empty text, so the variable exists and its references expand to
// nothing instead of staying in the text.
void QVTEnvironment::SetVariable(const char16_t* name, const char16_t* value) {
  variables.SetAt(name != nullptr ? name : u"", new EWideString(value != nullptr ? value : u""));
}

// Works in one pass from left to right, and inserted values are not searched for further
// references. With CURRENT set to "C:\Game", "$(CURRENT)\data" has its name at 2 to 8 and goes on
// at 10, which gives "C:\Game\data".
EWideString QVTEnvironment::ExpandPath(const char16_t* text) const {
  if (text == nullptr) return EWideString();
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  // The result is gathered in a local buffer (a heap one past it) and becomes a string once.
  char16_t local[512];
  // Stays empty until the 512 units of the local buffer are exceeded, and being non-empty is the
  // sign that the text has moved here.
  std::u16string spill;
  uint32_t used = 0;
  auto append = [&](const char16_t* units, uint32_t count) {
    if (spill.empty() && used + count <= sizeof local / sizeof local[0]) {
      std::memcpy(local + used, units, size_t(count) * sizeof(char16_t));
      used += count;
      return;
    }
    // The first piece that does not fit brings the gathered text along. Later pieces must follow
    // it here even if they are short, or the order would break.
    if (spill.empty()) spill.assign(local, used);
    spill.append(units, count);
  };
  // Start of the source text not yet copied. It moves on only at a replacement, so plain text and
  // unknown references are copied together in one run.
  uint32_t runStart = 0;
  uint32_t i = 0;
  while (i < length) {
    if (text[i] != u'$' || i + 1 >= length || text[i + 1] != u'(') {
      ++i;
      continue;
    }
    uint32_t nameStart = i + 2;
    uint32_t nameEnd = nameStart;
    while (nameEnd < length && text[nameEnd] != u')') ++nameEnd;
    // Without a closing ")" the name runs to the end of the text, and the scan ends there.
    uint32_t next = nameEnd < length ? nameEnd + 1 : length;
    int32_t index = variables.Find(text + nameStart, nameEnd - nameStart);
    if (index >= 0) {
      append(text + runStart, i - runStart);
      const EWideString* value = static_cast<const EWideString*>(variables.GetAt(uint32_t(index))->value);
      if (value != nullptr && value->GetLength() != 0) append(value->GetBuffer(), value->GetLength());
      runStart = next;
    }
    // An unknown reference stays in the text as it stands.
    i = next;
  }
  // A replacement moves runStart to 2 or more, so 0 means that nothing was replaced and the source
  // can be returned whole.
  if (runStart == 0) return EWideString(text, int32_t(length));
  append(text + runStart, length - runStart);
  if (!spill.empty()) return EWideString(spill.data(), int32_t(spill.size()));
  return EWideString(local, int32_t(used));
}

EString QVTEnvironment::ExpandedAttribute(EDescription* element, const char16_t* name) {
  EWideString value;
  element->GetAttrString(value, name, nullptr);
  EWideString expanded = ExpandPath(value.GetBuffer());
  return EString(expanded.GetBuffer(), int32_t(expanded.GetLength()));
}

// Only the document is cleared here. Icons, cursors, search entries and plug-ins are added to the
// lists as they stand, which is why Reset empties them first.
int32_t QVTEnvironment::LoadConfiguration(UVOFileObject* file, platform::ModuleHandle module) {
  // A new document replaces the old one, so that its own "script" element is the one applied.
  RemoveAllChildren();
  RemoveAllAttributes();
  EDescriptionStream stream;
  if (file != nullptr) stream.LoadTextFile(file);
  ParseDescription(stream, 0);
  // Must be set before the elements are applied, because AddIcon and AddCursor look for resources
  // in this module.
  moduleHandle = module;

  EDescription* script = FindChild(0, u"script");
  if (script == nullptr) return 1;
  EWideString source;
  script->GetAttrString(source, u"src", nullptr);
  // "src" is taken as written; references in it are not expanded here.
  scriptFileName = EString(source.GetBuffer(), int32_t(source.GetLength()));
  for (uint32_t i = 0; i < script->GetChildCount(); ++i) ApplyElement(script->GetChildAt(i));
  return 0;
}

// Tags that match no branch are passed over without an error, and the results of the add and load
// calls are dropped, so one failing element does not stop the rest.
void QVTEnvironment::ApplyElement(EDescription* element) {
  if (element == nullptr || element->IsTextNode() || element->IsComment()) return;
  const EWideString& tag = element->GetTag();
  EWideString value;
  if (SameText(tag, u"save_dir")) {
    saveDirectory = ExpandedAttribute(element, u"path");
  } else if (SameText(tag, u"icon") || SameText(tag, u"cursor")) {
    element->GetAttrString(value, u"id", nullptr);
    EString id(value.GetBuffer(), int32_t(value.GetLength()));
    EString source = ExpandedAttribute(element, u"src");
    if (SameText(tag, u"icon")) {
      AddIcon(id.GetBuffer(), source.GetBuffer());
    } else {
      AddCursor(id.GetBuffer(), source.GetBuffer());
    }
  } else if (SameText(tag, u"file")) {
    // The path goes on unexpanded, as for "archive" and "module", because the called method
    // expands it itself.
    AddSearchDirectory(element->GetAttrString(value, u"path", nullptr).GetBuffer());
  } else if (SameText(tag, u"archive")) {
    EWideString key;
    element->GetAttrString(key, u"key", nullptr);
    EString narrowKey(key.GetBuffer(), int32_t(key.GetLength()));
    AddArchive(element->GetAttrString(value, u"path", nullptr).GetBuffer(), narrowKey.GetBuffer());
  } else if (SameText(tag, u"display")) {
    ReadDisplay(element);
  } else if (SameText(tag, u"envvar")) {
    ReadVariable(element);
  } else if (SameText(tag, u"module")) {
    // The null context makes LoadPlugin use the machine stored by SetBaseDirectory. Only folders
    // from "file" elements before this one are searched.
    LoadPlugin(element->GetAttrString(value, u"file", nullptr).GetBuffer(), nullptr);
  }
}

void QVTEnvironment::ReadDisplay(EDescription* element) {
  EWideString caption;
  element->GetAttrString(caption, u"caption", kDefaultCaption);
  displayCaption = EString(caption.GetBuffer(), int32_t(caption.GetLength()));
  displayWidth = element->GetAttrInteger(u"width", 640);
  displayHeight = element->GetAttrInteger(u"height", 480);
  displayDepth = element->GetAttrInteger(u"depth", 0);
  displayFrequency = element->GetAttrInteger(u"frequency", 0);
  EWideString level;
  element->GetAttrString(level, u"CooperationLevel", u"normal");
  // A name that is not in the table matches nothing and leaves the level as it was; a missing
  // attribute counts as "normal".
  for (const CooperationName& c : kCooperationLevels) {
    if (SameText(level, c.name)) cooperationLevel = c.level;
  }
}

// "def" is the value unless the registry gives another one. The result is stored unexpanded, so a
// "$(NAME)" inside it stays as text wherever the variable is used.
void QVTEnvironment::ReadVariable(EDescription* element) {
  EWideString def, name, reg;
  element->GetAttrString(def, u"def", nullptr);
  element->GetAttrString(name, u"name", nullptr);
  element->GetAttrString(reg, u"reg", nullptr);
  int32_t separator = reg.Find(u'\\');
  if (reg.GetLength() != 0 && separator >= 0) {
    EString root(reg.GetBuffer(), separator);
    // For "HKEY_CURRENT_USER\Software\Game" the separator is at 17 and the length is 31, so the
    // path takes 31 - 17 - 1 = 13 units, "Software\Game".
    EString path(reg.GetBuffer() + separator + 1, int32_t(reg.GetLength()) - separator - 1);
    for (const RootKeyName& r : kRootKeys) {
      if (root.CompareNoCase(r.name) != 0) continue;
      ERegistryKey key;
      if (key.OpenKey(r.key, path.GetBuffer() != nullptr ? path.GetBuffer() : "", kRegistryAccess) == 0) {
        EWideString valueName;
        element->GetAttrString(valueName, u"key", nullptr);
        EString narrowName(valueName.GetBuffer(), int32_t(valueName.GetLength()));
        EString narrowDefault(def.GetBuffer(), int32_t(def.GetLength()));
        // "def" goes in as the default of the read, so it makes the trip through ANSI text and
        // back once the key has opened.
        EString read = key.ReadString(narrowName.GetBuffer() != nullptr ? narrowName.GetBuffer() : "",
                                      narrowDefault.GetBuffer() != nullptr ? narrowDefault.GetBuffer() : "");
        def = WideFromAnsi(read.GetBuffer());
      }
      break;
    }
  }
  SetVariable(name.GetBuffer(), def.GetBuffer());
}

bool QVTEnvironment::IsConfigurationName(const char* name) {
  if (name == nullptr) return false;
  EString text(name);
  if (text.GetLength() == 0) return false;
  // For "start.Xml" this points at "Xml", just behind the dot that the test below looks for.
  const char* extension = text.GetFileExtension();
  // A name without a dot has no extension (GetFileExtension then points at its end).
  return extension != text.GetBuffer() + text.GetLength() && extension[-1] == '.' &&
         EString(extension).CompareNoCase("XML") == 0;
}

int32_t QVTEnvironment::AddIcon(const char* id, const char* path) {
  if (id == nullptr) id = "";
  if (path == nullptr) path = "";
  // The first icon with an id becomes the application icon, and a later "IDI_MAIN" takes its
  // place.
  if (moduleHandle != nullptr && (applicationIconId.GetLength() == 0 || CompareText(id, "IDI_MAIN") == 0)) {
    applicationIconId = id;
    platform::DestroyIcon(applicationIcon);
    applicationIcon = platform::LoadIconResource(moduleHandle, id);
  }
  // The file is only a fallback for when no icon is held, so a later icon's file can still fill
  // the gap left by a failed one.
  if (path[0] != '\0' && applicationIcon == nullptr) applicationIcon = platform::LoadIconFromFile(path);
  AppendText(iconIds, id);
  AppendText(iconFiles, path);
  return 0;
}

int32_t QVTEnvironment::AddCursor(const char* id, const char* path) {
  if (id == nullptr) id = "";
  if (path == nullptr) path = "";
  // The path doubles as the resource name and is tried in the module before the disk; the id
  // serves only for the lookup in GetCursorHandle.
  platform::HCURSOR cursor = platform::LoadCursorResource(moduleHandle, path);
  if (cursor == nullptr) cursor = platform::LoadCursorFromFile(path);
  // The handle, its file and its id stay at the same position, so a list that cannot grow drops all three.
  if (cursorHandles.Add(cursor) < 0) {
    platform::DestroyCursor(cursor);
    return 1;
  }
  AppendText(cursorFiles, path);
  cursorIds.AddString(new QVTWideString(id, -1));
  return cursor == nullptr ? 1 : 0;
}

// Null means either an unknown id or a cursor that could not be loaded.
platform::HCURSOR QVTEnvironment::GetCursorHandle(const char16_t* id) const {
  int32_t position = cursorIds.FindString(id);
  if (position < 0 || uint32_t(position) >= cursorHandles.GetSize()) return nullptr;
  return static_cast<platform::HCURSOR>(cursorHandles.GetAt(uint32_t(position)));
}
