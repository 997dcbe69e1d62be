// QVTEnvironment: the runtime's configuration. It is the root node of the parsed configuration
// document and keeps what the document sets: the script file, the save directory, icons and cursors,
// the display settings, the path variables, the search list of folders and archives that every file
// is opened through, and the plug-in modules.
//
// Configuration document (XML-like text, UTF-16 after a byte-order mark, else code page 932): the first
// top-level element tagged "script" (any case) with its "src" attribute; its children, tags matched
// exactly, in document order:
//   <save_dir path=".."/>   <icon id=".." src=".."/>   <cursor id=".." src=".."/>   <file path=".."/>
//   <archive key=".." path=".."/>   <module file=".."/>   <envvar name=".." def=".." reg=".." key=".."/>
//   <display caption=".." width="640" height="480" depth="0" frequency="0" CooperationLevel="normal"/>
// Paths may refer to a variable as "$(NAME)": CURRENT, SYSTEM, SYSDRV, APPDATA and every "envvar".
#pragma once
#include <cstdint>

#include "base/Description.h"
#include "base/PtrArray.h"
#include "base/RawFile.h"
#include "base/String.h"
#include "media/ZAFTUArchive.h"
#include "platform/Icon.h"
#include "platform/Module.h"
#include "script/machine/StrTagArray.h"

class QVTContext;
class UVOFileObject;
// The table a plug-in's "QVT_PLUGIN_ENTRYPOINT" returns; its layout belongs to the plug-in interface.
struct QVTPluginInterface;

class QVTEnvironment : public EDescription {
  UVO_DECLARE_CLASS(QVTEnvironment)

 public:
  // One entry of the search list: a folder, or an archive open for the entry's whole life.
  class ESearchEntry : public ZAFTUArchive {
   public:
    ESearchEntry() = default;
    ~ESearchEntry() override;

    uint8_t archiveFlag = 0;  // 1 for an open archive, 0 for a folder
    ERawFile archiveFile;     // the archive's file (archives only)
    EString directory;        // the folder without a trailing "\" (folders only)
    EString key;              // the password of the archive's entries (archives only)
  };

  // One loaded plug-in library.
  class EPluginModule : public UVOObject {
   public:
    uint8_t attached = 0;  // 1 while the module is attached to a machine
    // 1 once its Attach faulted: the module is kept loaded but never used again.
    uint8_t faulted = 0;
    platform::ModuleHandle moduleHandle = nullptr;
    QVTPluginInterface* interface = nullptr;  // from the entry point, or null
    EString fileName;  // the name it was loaded by, expanded, for messages
  };

  // Attaches a loaded module that has an interface to the machine; 0 when it was attached. The layer
  // that gives the machine its plug-in face sets it at start-up; while it is unset, modules are loaded
  // and kept but not attached.
  using PluginAttachHook = int32_t (*)(EPluginModule* module, QVTContext* machine);
  static void SetPluginAttachHook(PluginAttachHook hook);

  static constexpr const char* kPluginEntryPoint = "QVT_PLUGIN_ENTRYPOINT";
  static constexpr uint32_t kCooperationConfineCursor = 1;
  static constexpr uint32_t kCooperationFullScreen = 2;
  static constexpr uint32_t kCooperationExclusive = 4;

  QVTEnvironment();
  QVTEnvironment(const QVTEnvironment&) = delete;
  QVTEnvironment& operator=(const QVTEnvironment&) = delete;
  // Deletes the lists and entries, frees the plug-in libraries from the last to the first, then the
  // variables and the document.
  ~QVTEnvironment() override;

  // Back to the defaults: variables anew from the current folder, the executable's module, icons,
  // cursors, search list and plug-ins dropped, display defaults. With a file, then loads it as the
  // configuration (its result); else 0.
  int32_t Reset(UVOFileObject* file, QVTContext* machine);
  // Stores the machine and sets CURRENT (the directory, one trailing "\" dropped), SYSTEM, SYSDRV and
  // APPDATA (when the registry gives it).
  void SetBaseDirectory(const char16_t* directory, QVTContext* machine);
  // Reads the document and applies its "script" element: 0, or 1 when there is none.
  int32_t LoadConfiguration(UVOFileObject* file, platform::ModuleHandle module);
  // The text with every "$(NAME)" of a known variable replaced by its value.
  EWideString ExpandPath(const char16_t* text) const;
  // The variable's value, null when there is none.
  const EWideString* GetVariable(const char16_t* name) const;
  // Sets or replaces a variable.
  void SetVariable(const char16_t* name, const char16_t* value);

  // Whether a name given at start names a configuration document: its extension is "xml" in any
  // letter case (any other file is a script).
  static bool IsConfigurationName(const char* name);

  // 0.
  int32_t AddIcon(const char* id, const char* path);
  // 0 when a cursor was loaded, 1 when not (a null handle is kept for the id all the same).
  int32_t AddCursor(const char* id, const char* path);
  platform::HCURSOR GetCursorHandle(const char16_t* id) const;

  // 0; appends a folder entry (expanded, one trailing "\" dropped; not checked).
  int32_t AddSearchDirectory(const char16_t* path);
  // 0 when the archive was opened and appended, else 1 (nothing added).
  int32_t AddArchive(const char16_t* path, const char* key);
  // Opens a file for reading through the search list, then the save directory; for writing (flag 4)
  // only in the save directory, whose folders are made along the path with the create flag (1). A new
  // file object owned by the caller, or null. Names that would leave the save directory are refused.
  UVOFileObject* OpenFile(const char* name, uint32_t flags);
  // The path a name takes in the save directory: absolute names reduced to their file name, "." parts
  // dropped; false (path untouched) for a name with a ".." part or nothing left to name a file.
  bool MakeSavePath(const char* name, EString* path) const;
  // 0 when the library was loaded (and kept), 1 when not (nothing added; the loader's reason goes to
  // the debugger output). A relative name is looked for in the game's folder (CURRENT), then in the
  // folders of the search list in order, then beside the executable.
  int32_t LoadPlugin(const char16_t* file, QVTContext* machine);
  // The first plain export of that name among the usable plug-in modules, in list order; null when none.
  void* FindPluginFunction(const char* name) const;
  uint32_t GetPluginCount() const { return pluginModules.GetSize(); }
  EPluginModule* GetPlugin(uint32_t index) const { return static_cast<EPluginModule*>(pluginModules.GetAt(index)); }
  uint32_t GetSearchEntryCount() const { return searchList.GetSize(); }
  ESearchEntry* GetSearchEntry(uint32_t index) const { return searchList.GetAt(index); }

  // ---- what the document sets; read directly by the application, the window and the machine ----
  platform::ModuleHandle moduleHandle = nullptr;
  QVTContext* machine = nullptr;
  EAttributeList variables;
  EString scriptFileName;
  EString saveDirectory;
  platform::HICON applicationIcon = nullptr;  // owned
  EString applicationIconId;
  EObjArray<EString> iconIds;
  EObjArray<EString> iconFiles;
  EPtrArray cursorHandles;  // platform::HCURSOR, owned
  EObjArray<EString> cursorFiles;
  QVTStrTagArray cursorIds;
  EObjArray<ESearchEntry> searchList;
  EPtrArray pluginModules;
  EString displayCaption;
  int32_t displayWidth = 640;
  int32_t displayHeight = 480;
  int32_t displayDepth = 0;
  int32_t displayFrequency = 0;
  uint32_t cooperationLevel = 1;

 private:
  void ApplyElement(EDescription* element);
  void ReadDisplay(EDescription* element);
  void ReadVariable(EDescription* element);
  void ClearIconsAndCursors();
  void FreePlugins();
  // An expanded attribute as ANSI text.
  EString ExpandedAttribute(EDescription* element, const char16_t* name);
};
