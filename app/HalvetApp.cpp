#include "app/HalvetApp.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/ErrorCode.h"
#include "base/MemoryFile.h"
#include "base/PtrArray.h"
#include "base/RawFile.h"
#include "base/StreamBuffer.h"
#include "graphics/GameWindow.h"
#include "graphics/Library.h"
#include "graphics/Presenter.h"
#include "media/EntropyDecodeContext.h"
#include "platform/CodePage.h"
#include "platform/Dialog.h"
#include "platform/File.h"
#include "platform/Resource.h"
#include "platform/Sync.h"
#include "script/compiler/CompilerServices.h"
#include "script/compiler/HalvetCompiler.h"
#include "script/compiler/SourceStream.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/ValueTypes.h"
#include "script/machine/WideString.h"
#include "script/runtime/RuntimeClasses.h"
#include "script/runtime/Window.h"
#include "sprites/SpriteLibrary.h"

UVO_IMPLEMENT_CLASS(EHalvetApp, UVOObject)

namespace {

// The runtime's presenter, made and ended here for the machine, which does not reach graphics/.
OYRDrawImage* MakePresenter() {
  auto* presenter = new OYRDrawImage;
  if (presenter == nullptr) return nullptr;
  if (presenter->Initialize() != 0) {
    delete presenter;
    return nullptr;
  }
  return presenter;
}
void EndPresenter(OYRDrawImage* presenter) {
  presenter->Close();
  delete presenter;
}
const EPresenterHooks presenterHooks = {MakePresenter, EndPresenter};

// The steps of the subsystems built so far; a table set with SetHalvetAppHooks replaces it.
const EHalvetAppHooks standardHooks = {CreateDrawImage, &CreateSoundServer, EGameWindow::ActivateGameWindow,
                                       CastScriptWindow, CloseScriptScreenWindow};
std::atomic<const EHalvetAppHooks*> appHooks{&standardHooks};

const EHalvetAppHooks* Hooks() { return appHooks.load(std::memory_order_acquire); }

constexpr const char* kMessageTitle = "クォルヴェルスクリプト";
constexpr uint32_t kOpenReadShared = UVOFileObject::modeRead | 0x10;
constexpr uint32_t kOpenCreateWrite = UVOFileObject::modeCreate | UVOFileObject::modeWrite;

const char* Text(const EString& s) { return s.GetBuffer() != nullptr ? s.GetBuffer() : ""; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first word of a command line: a quoted word runs to the next double quote, any other to the
// next white space.
std::string FirstWord(const char* line) {
  if (line == nullptr) return {};
  while (IsSpace(*line)) ++line;
  const char* start = line;
  if (*line == '"') {
    start = ++line;
    while (*line != '\0' && *line != '"') ++line;
  } else {
    while (*line != '\0' && !IsSpace(*line)) ++line;
  }
  return std::string(start, size_t(line - start));
}

// The folder of a file name, absolute, without a trailing separator (the root keeps its "\").
std::string FolderOf(const char* name) {
  size_t offset = 0;
  std::string full = platform::GetFullPathName(name, &offset);
  full.resize(offset);
  if (full.size() > 1 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  return full;
}

// The file title: the last component without its extension.
std::string TitleOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

// The image a compiled source goes to by default: its name with the extension ".qvi" in place of its
// own.
std::string ImageNameFor(const std::string& source) {
  const size_t slash = source.find_last_of("\\/");
  const size_t dot = source.rfind('.');
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  std::string name = extension ? source.substr(0, dot) : source;
  name += ".qvi";
  return name == source ? source + ".qvi" : name;
}

// Writes the dump of the machine: its value stack, then the image's global and data spaces.
bool WriteContextDump(UVOFileObject* file, QVTContext* machine) {
  QVTExecutionImage* image = machine->image;
  if (image == nullptr) return false;
  image->globalSpace.LinkChildren();
  image->dataSpace.LinkChildren();
  machine->valueStack.LinkChildren();
  machine->transfer.LinkChildren();
  EStreamBuffer out;
  auto append = [&out](const char* text) { out.Write(text, uint32_t(std::char_traits<char>::length(text))); };
  append("\n[stack]\n");
  machine->valueStack.DumpObject(&out, 0, machine);
  append("\n[global]\n");
  image->globalSpace.DumpObject(&out, 0, machine);
  append("\n[data]\n");
  image->dataSpace.DumpObject(&out, 0, machine);
  return out.WriteToFile(file) == ErrSuccess;
}

}  // namespace

void SetHalvetAppHooks(const EHalvetAppHooks* hooks) {
  appHooks.store(hooks != nullptr ? hooks : &standardHooks, std::memory_order_release);
}

EHalvetApp::EHalvetApp() { SetPresenterHooks(&presenterHooks); }

EHalvetApp::~EHalvetApp() {
  if (instanceMutex != nullptr) {
    if (ownsInstanceMutex_) platform::ReleaseMutex(instanceMutex);
    platform::CloseHandle(instanceMutex);
    instanceMutex = nullptr;
  }
  // The members go in reverse order: the machine, the image, then the environment with its plug-ins.
}

const char* EHalvetApp::SetMessage(const EString& text) {
  message = text;
  return reinterpret_cast<const char*>(ErrorTextCode(Text(message)));
}

UVOFileObject* EHalvetApp::LoadRCData(const char* name, uint32_t type) {
  platform::ResourceData data;
  if (!platform::FindResource(instanceHandle, type, name, &data) || data.data == nullptr) return nullptr;
  auto* file = new EMemoryFile;
  if (file == nullptr) return nullptr;
  if (file->Open(data.data, data.size) != ErrSuccess) {
    delete file;
    return nullptr;
  }
  return file;
}

UVOFileObject* EHalvetApp::LoadCompressedResource(const char* name, bool* present) {
  UVOFileObject* resource = LoadRCData(name, platform::RT_RCDATA);
  *present = resource != nullptr;
  if (resource == nullptr) return nullptr;
  auto* decoder = new ZAFTUDecodeContext(kResourceBlockSize);
  auto* output = new EMemoryFile;
  auto* block = new uint8_t[kResourceBlockSize];
  bool good = decoder != nullptr && output != nullptr && block != nullptr &&
              output->Create(kResourceBlockSize) == ErrSuccess;
  if (good) {
    decoder->AttachInputFile(resource);
    good = decoder->PrepareToDecodeZAFTUCode() == 0;
  }
  // Blocks until one comes back short: the end mark, or the end of the coded bytes.
  while (good) {
    uint32_t produced = decoder->DecodeBytes(block, kResourceBlockSize);
    if (produced != 0 && output->Write(block, produced) != produced) good = false;
    if (produced < kResourceBlockSize) break;
  }
  delete[] block;
  delete decoder;
  delete resource;
  if (!good) {
    delete output;
    return nullptr;
  }
  output->Seek(0, 0);
  return output;
}

const char* EHalvetApp::Initialize(platform::ModuleHandle instance, const char* commandLine) {
  instanceHandle = instance;

  const std::string executable = platform::GetExecutablePath();
  const std::string folder = FolderOf(executable.c_str());
  platform::SetCurrentDirectory(folder.c_str());
  environment.SetBaseDirectory(EWideString(folder.c_str()).GetBuffer(), &machine);

  bool present = false;
  UVOFileObject* configuration = LoadCompressedResource(kConfigurationResource, &present);
  if (present && configuration == nullptr) return SetMessage("設定ファイルの読み込みに失敗しました。");
  if (!present) {
    std::string word = FirstWord(commandLine);
    if (word.empty()) word = folder + "\\" + TitleOf(executable) + ".xml";
    if (!QVTEnvironment::IsConfigurationName(word.c_str())) {
      if (const char* error = LoadScriptFile(word.c_str())) return error;
      return StartServices();
    }
    auto* file = new ERawFile;
    if (file == nullptr || file->Open(word.c_str(), kOpenReadShared) != ErrSuccess) {
      delete file;
      return SetMessage("設定ファイルが見つかりません。");
    }
    environment.SetBaseDirectory(EWideString(FolderOf(word.c_str()).c_str()).GetBuffer(), &machine);
    configuration = file;
  }
  int32_t loaded = environment.LoadConfiguration(configuration, instanceHandle);
  delete configuration;
  if (loaded != 0) return SetMessage("設定ファイルの読み込みに失敗しました。");

  UVOFileObject* script = LoadCompressedResource(kScriptResource, &present);
  if (present && script == nullptr) return SetMessage("スクリプトファイルの読み込みに失敗しました。");
  if (!present && environment.scriptFileName.GetLength() != 0) {
    script = environment.OpenFile(Text(environment.scriptFileName), kOpenReadShared);
  }
  if (script == nullptr) return SetMessage("スクリプトファイルが見つかりません。");
  int32_t read = image.ReadImage(script);
  delete script;
  if (read != 0) return SetMessage("スクリプトファイルの読み込みに失敗しました。");

  // One copy per caption: a running copy's window is brought to the front, else the lock decides.
  const char* caption = Text(environment.displayCaption);
  const EHalvetAppHooks* hooks = Hooks();
  if (hooks != nullptr && hooks->activateGameWindow != nullptr && hooks->activateGameWindow(caption)) {
    alreadyRunning = 1;
    return nullptr;
  }
  bool existed = false;
  instanceMutex = platform::CreateNamedMutex((std::string("HALVET_") + caption).c_str(), true, &existed);
  if (existed) {
    alreadyRunning = 1;
    return nullptr;
  }
  ownsInstanceMutex_ = instanceMutex != nullptr;
  // A lock that cannot be made at all says nothing of another copy: this one runs without it.
  return StartServices();
}

const char* EHalvetApp::StartServices() {
  const EHalvetAppHooks* hooks = Hooks();
  if (hooks != nullptr && hooks->createDrawImage != nullptr) hooks->createDrawImage();
  if (hooks != nullptr && hooks->createSoundServer != nullptr) hooks->createSoundServer(500, 33, 44100, 2, 16);
  return nullptr;
}

const char* EHalvetApp::LoadScriptFile(const char* name) {
  auto* file = new ERawFile;
  if (file == nullptr || file->Open(name, kOpenReadShared) != ErrSuccess) {
    delete file;
    return SetMessage(EString(name) + EString(" を開けませんでした。"));
  }
  const std::string folder = FolderOf(name);
  environment.Reset(nullptr, &machine);
  environment.saveDirectory = folder.c_str();
  environment.AddSearchDirectory(EWideString(folder.c_str()).GetBuffer());

  if (image.ReadImage(file) == 0) {
    delete file;
    return nullptr;
  }

  // Not an image: Quorvel source, compiled into the (now empty) image.
  file->Seek(0, 0);
  const char* error = CompileSource(file, name, folder);
  delete file;
  return error;
}

const char* EHalvetApp::CompileSource(UVOFileObject* file, const char* name, const std::string& folder) {
  QVTSourceStream source;
  EErrorCode result = source.LoadTextFile(file);
  EHalvetCompiler compiler;
  compiler.baseDirectory = (folder + "\\").c_str();
  if (result == ErrSuccess) result = compiler.Initialize(&image, name);
  if (result == ErrSuccess) result = compiler.CompileSource(&source, name);
  if (result == ErrSuccess) result = compiler.EndCompile();
  if (result != ErrSuccess) return SetMessage(GetErrorMessage(result));
  if (compiler.errorCount != 0) {
    return SetMessage(EString("コンパイル中に ") + EString(compiler.errorCount, 0) + EString(" 個のエラーが発生しました。"));
  }
  if (const char* error = image.ResolveLinks()) return SetMessage(GetErrorMessage(EErrorCode(error)));
  if (image.GetPendingReferenceCount() != 0) {
    QVTWideString* pending = image.GetPendingReferenceName(0);
    EString text(pending != nullptr ? pending->GetBuffer() : nullptr);
    delete pending;
    return SetMessage(text + EString(" は未解決です。"));
  }
  return nullptr;
}

const char* EHalvetApp::CompileScriptFile(const char* source, const char* imageName) {
  ERawFile file;
  if (file.Open(source, kOpenReadShared) != ErrSuccess)
    return SetMessage(EString(source) + EString(" を開けませんでした。"));
  const char* error = CompileSource(&file, source, FolderOf(source));
  file.Close();
  if (error != nullptr) return error;

  std::string target = imageName != nullptr && imageName[0] != '\0' ? imageName : ImageNameFor(source);
  // The image is written whole to a file of its own, which then takes the old image's place.
  const std::string fresh = target + ".new";
  ERawFile out;
  if (out.Open(fresh.c_str(), kOpenCreateWrite) != ErrSuccess)
    return SetMessage(EString(fresh.c_str()) + EString(" を開けませんでした。"));
  bool written = image.WriteImage(&out) == 0;
  out.Close();
  if (!written || !platform::ReplaceFile(fresh.c_str(), target.c_str())) {
    platform::DeleteFile(fresh.c_str());
    return SetMessage(EString(target.c_str()) + EString(" に書き込めませんでした。"));
  }
  return nullptr;
}

void* EHalvetApp::FindScreenWindow() {
  const EHalvetAppHooks* hooks = Hooks();
  if (hooks == nullptr || hooks->castWindow == nullptr) return nullptr;
  QVTObject* screen = image.GetGlobalVariable(u"screen");
  return screen != nullptr ? hooks->castWindow(ResolveReference(screen)) : nullptr;
}

const char* EHalvetApp::Run() {
  if (alreadyRunning) return nullptr;
  message = "";
  machine.environment = &environment;
  if (const char* error = machine.Initialize(&image, true)) {
    SetMessage(GetErrorMessage(EErrorCode(error)));
  } else {
    screenWindow = FindScreenWindow();
    if (uint32_t* main = image.GetFunctionAddress(u"main")) {
      EPtrArray arguments;
      if (const char* failure = machine.Call(*main, &arguments)) SetMessage(GetErrorMessage(EErrorCode(failure)));
    }
  }
  if (void* window = FindScreenWindow()) {
    const EHalvetAppHooks* hooks = Hooks();
    if (hooks->closeScreenWindow != nullptr) hooks->closeScreenWindow(window);
  }
  screenWindow = nullptr;
  if (message.GetLength() == 0) return nullptr;
  return reinterpret_cast<const char*>(ErrorTextCode(Text(message)));
}

const char* EHalvetApp::SaveDumpFile(const char* name) {
  std::string path;
  if (name == nullptr) {
    platform::SaveFileRequest request;
    request.title = "ダンプファイル保存";
    request.filterName = "ダンプファイル (*.txt)";
    request.filterPattern = "*.txt";
    request.defaultExtension = "txt";
    // What a run without a user saves to (the platform's dialog folder).
    request.suggestedName = "dump.txt";
    if (!platform::GetSaveFileName(request, &path)) return nullptr;
    name = path.c_str();
  }
  ERawFile file;
  if (file.Open(name, kOpenCreateWrite) != ErrSuccess) return SetMessage("ファイルを開けませんでした。");
  bool written = WriteContextDump(&file, &machine);
  file.Close();
  return written ? nullptr : SetMessage("ファイルを開けませんでした。");
}

char* MakeCommandLine(int argc, char** argv) {
  std::string line;
  if (argc >= 2 && argv[1] != nullptr && argv[1][0] != '\0') {
    // The current folder changes at start: a relative name goes after the present one.
    std::filesystem::path given(argv[1]);
    std::error_code failed;
    if (given.is_relative()) {
      std::filesystem::path current = std::filesystem::current_path(failed);
      if (!failed) given = (current / given).lexically_normal();
    }
    line = "\"" + platform::Utf8ToAnsi(given.string()) + "\"";
  }
  char* copy = static_cast<char*>(std::malloc(line.size() + 1));
  if (copy != nullptr) std::memcpy(copy, line.c_str(), line.size() + 1);
  return copy;
}

const char* HalvetUsage() {
  return "usage: halvet [FILE]\n"
         "       halvet --compile SOURCE [IMAGE]\n"
         "       halvet --help\n"
         "\n"
         "FILE is a configuration document (a name ending in .xml), a compiled image or Quorvel source;\n"
         "without one, the configuration beside the executable named after it (halvet.xml) is read.\n"
         "--compile writes the image of SOURCE to IMAGE (default: SOURCE with the extension .qvi).\n";
}

namespace {

// Starts the libraries the runtime and the compiler need; Stop ends them in the reverse order.
void StartLibraries() {
  yrnInitializeLibrary();
  // Text glyphs become image sprites, and each thread's render context is the 3D engine's.
  InitializeSpriteLibrary();
  // The higher libraries lend the machine their classes and the source stream before it starts.
  RegisterCompilerServices();
  RegisterScriptRuntimeClasses();
  EQuorvelScript::Initialize(0);
}

void StopLibraries() {
  EQuorvelScript::Release();
  // The library's close ends with the leak reports of the global and library heaps.
  yrnCloseLibrary();
}

}  // namespace

int32_t HalvetCompileMain(const char* source, const char* imageName) {
  StartLibraries();
  int32_t status = 0;
  {
    EHalvetApp app;
    if (const char* error = app.CompileScriptFile(source, imageName)) {
      std::string text = platform::AnsiToUtf8(GetErrorMessage(EErrorCode(error))) + "\n";
      platform::WriteFile(platform::GetStandardError(), text.data(), text.size());
      status = 1;
    }
  }
  StopLibraries();
  return status;
}

int32_t HalvetMain(platform::ModuleHandle instance, const char* commandLine) {
  StartLibraries();
  int32_t status = 0;
  {
    EHalvetApp app;
    EString text;
    if (const char* error = app.Initialize(instance, commandLine)) {
      text = EString("初期化中にエラーが発生しました。\n\n") + EString(GetErrorMessage(EErrorCode(error)));
      platform::MessageBox(nullptr, Text(text), kMessageTitle, platform::MB_OK | platform::MB_ICONERROR, platform::IDOK);
      status = 1;
    } else {
      if (const char* error = app.Run()) {
        text = EString("スクリプト実行中にエラーが発生しました。\n\n") + EString(GetErrorMessage(EErrorCode(error)));
        platform::MessageBox(nullptr, Text(text), kMessageTitle, platform::MB_OK | platform::MB_ICONERROR, platform::IDOK);
        app.SaveDumpFile(nullptr);
        status = 1;
      }
      app.machine.Reset(true);
      app.image.Clear();
    }
  }
  StopLibraries();
  return status;
}
