// EHalvetApp: the application object. It owns the configuration (environment), the execution image
// and the script machine, reads the configuration and the script at start, runs the script function
// "main" on the calling thread and offers a text dump of the machine after a run error. HalvetMain is
// the process entry around it: library and script runtime up, start, run, shut-down in reverse order.
#pragma once
#include <cstdint>
#include <string>

#include "base/Object.h"
#include "base/String.h"
#include "platform/Handle.h"
#include "platform/Module.h"
#include "script/machine/Context.h"
#include "script/machine/Environment.h"
#include "script/machine/ExecutionImage.h"

class QVTObject;
class UVOFileObject;

// What later subsystems do for the application: the presenter and the sound mixer of the script
// runtime, the game window of a running copy, and the script "screen" window. An entry left null is a
// step that is skipped. Until a table is set (and again after SetHalvetAppHooks(nullptr)) the standard
// one serves: the presenter, the sound mixer and the running copy's game window.
struct EHalvetAppHooks {
  // The process-wide presenter and sound mixer (buffer ms, timer ms, rate, channels, bits).
  void (*createDrawImage)();
  void (*createSoundServer)(int32_t bufferMs, int32_t timerMs, int32_t rate, int32_t channels, int32_t bits);
  // Brings the game window with that caption (code page 932) to the front; false when there is none.
  bool (*activateGameWindow)(const char* caption);
  // The object as a script Window, or null.
  void* (*castWindow)(QVTObject* object);
  // Under the window's interface lock: drops all its child sprites, releases every hold of that lock
  // the thread has, and closes the display.
  void (*closeScreenWindow)(void* window);
};
void SetHalvetAppHooks(const EHalvetAppHooks* hooks);

class EHalvetApp : public UVOObject {
  UVO_DECLARE_CLASS(EHalvetApp)

 public:
  static constexpr uint32_t kResourceBlockSize = 0x10000;
  static constexpr const char* kConfigurationResource = "IDR_HALVET";
  static constexpr const char* kScriptResource = "IDR_SCRIPT";

  EHalvetApp();
  EHalvetApp(const EHalvetApp&) = delete;
  EHalvetApp& operator=(const EHalvetApp&) = delete;
  // Releases the single-instance lock, then destroys the machine, the image and the environment.
  ~EHalvetApp() override;

  // Folder, configuration, script image, single-instance check, presenter and mixer. The command line
  // is code page 932; its first word names the configuration document or a script. Null, or the text
  // of the error.
  const char* Initialize(platform::ModuleHandle instance, const char* commandLine);
  // Reads a compiled image, or compiles the file as source, with its folder as search and save
  // directory. Null, or the text of the error.
  const char* LoadScriptFile(const char* name);
  // Compiles the Quorvel source file and writes the image to imageName (null: the source's name with
  // the extension ".qvi") through a new file that takes the old one's place only once it is whole.
  // Null, or the text of the error (for a compile error "file(line):\n" and the message).
  const char* CompileScriptFile(const char* source, const char* imageName);
  // Initialises the machine, calls "main" and closes the "screen" window. Null, or the error text.
  const char* Run();
  // A new memory file (the caller deletes it) over the resource's bytes, or null when there is none.
  UVOFileObject* LoadRCData(const char* name, uint32_t type);
  // Writes the text dump of the machine to the file (null: the user is asked). Null, or the error.
  const char* SaveDumpFile(const char* name);

  // The RCDATA resource decoded by the entropy coder into a new memory file at position 0; null when
  // the resource is absent (*present false) or cannot be decoded.
  UVOFileObject* LoadCompressedResource(const char* name, bool* present);

  platform::ModuleHandle instanceHandle = nullptr;
  platform::Handle instanceMutex = nullptr;
  uint8_t alreadyRunning = 0;
  void* screenWindow = nullptr;  // not owned
  QVTEnvironment environment;
  QVTExecutionImage image;
  QVTContext machine;
  EString message;

 private:
  const char* SetMessage(const EString& text);
  // Compiles the source text of the open file into the image, links it and checks that nothing is
  // left unresolved; the file's folder is where include files are looked for. Null, or the error.
  const char* CompileSource(UVOFileObject* file, const char* name, const std::string& folder);
  // The presenter and the sound mixer; null.
  const char* StartServices();
  void* FindScreenWindow();

  // Whether this object took the lock (a copy that found it taken keeps the handle only).
  bool ownsInstanceMutex_ = false;
};

// The process entry: returns the exit status (0 after a normal run or a second copy, 1 when the start
// or the run failed). The command line is code page 932.
int32_t HalvetMain(platform::ModuleHandle instance, const char* commandLine);

// "halvet --compile SOURCE [IMAGE]": the entry of the compile command (names in code page 932).
// Errors go to standard error as the start reports them; the exit status is 0, or 1 after an error.
int32_t HalvetCompileMain(const char* source, const char* imageName);

// The usage text of the command line (UTF-8), as "halvet --help" prints it.
const char* HalvetUsage();

// The command line for HalvetMain from the program's arguments (UTF-8): the first argument, made
// absolute against the current folder (a relative name is put after the current folder, in the
// name's own notation, so that messages show it as it was given) and converted to code page 932, in
// double quotes; empty without one. The text is on the C library's heap (the caller frees it with
// free), since nothing on the program's heaps may outlive HalvetMain's leak reports; null without
// memory.
char* MakeCommandLine(int argc, char** argv);
