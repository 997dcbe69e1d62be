// The application object in this process (argument forms, configuration, built-in resources, the
// single-instance lock, run and dump) and the whole program run as a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/HalvetApp.h"
#include "base/ErrorCode.h"
#include "base/GlobalAllocator.h"
#include "base/MemoryFile.h"
#include "graphics/Presenter.h"
#include "graphics/GameWindow.h"
#include "graphics/Library.h"
#include "media/EntropyEncodeContext.h"
#include "platform/CodePage.h"
#include "platform/Dialog.h"
#include "platform/Resource.h"
#include "platform/Sync.h"
#include "platform/headless/Headless.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/Structure.h"
#include "tests/HeadlessDisplay.h"
#include "tests/TestFolder.h"
#include "tests/platform/ThreadSupport.h"
#include "tests/script/ProgramTestSupport.h"

namespace {

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

std::string Utf8(const char* ansi) { return ansi != nullptr ? platform::AnsiToUtf8(ansi) : std::string("<null>"); }
std::string Ansi(const std::string& utf8) { return platform::Utf8ToAnsi(utf8); }
// A disk path in the system's notation.
std::string Sys(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// The bytes of an image file whose "main" returns 7, or (failing) calls a function nobody defines;
// with a global "screen" when asked.
std::string TinyImage(bool failing, bool screen = false) {
  QVTExecutionImage image;
  Program p(&image);
  if (screen) p.e.DeclareGlobal(u"screen", new QVTInteger(1));
  p.Function(u"main");
  p.Enter(u"main");
  if (failing) p.Call(u"NoSuchFunction", 0);
  p.Int(7).Ret(0);
  p.Commit();
  std::vector<uint8_t> bytes = WriteImageBytes(&image);
  return std::string(bytes.begin(), bytes.end());
}

// The bytes of an image whose "main" fails with arguments on the stack and strings and a structure in
// globals: the unwound stack, the dump and the message all free what they took.
std::string BusyFailingImage() {
  QVTExecutionImage image;
  Program p(&image);
  p.e.DeclareGlobal(u"screen", new QVTInteger(1));
  p.e.DeclareGlobal(u"title", new QVTString(u"長いタイトルの文字列が入っている大域変数"));
  p.e.DeclareGlobal(u"record", new QVTStructure(u"T"));
  p.Function(u"main");
  p.Enter(u"main");
  p.Str(u"一つ目の引数として渡される長めの文字列").Var(u"record", 0).Real(2.5);
  p.Call(u"NoSuchFunction", 3);
  p.Int(7).Ret(0);
  p.Commit();
  std::vector<uint8_t> bytes = WriteImageBytes(&image);
  return std::string(bytes.begin(), bytes.end());
}

// Bytes coded as the built-in resources are.
std::vector<uint8_t> Coded(const std::string& plain) {
  EMemoryFile out;
  EXPECT_EQ(out.Create(0), 0);
  ZAFTUEncodeContext encoder(0x10000);
  encoder.AttachOutputFile(&out);
  EXPECT_EQ(encoder.PrepareToEncodeZAFTUCode(ZAFTUEncodeContext::kRepeatMatches), 0);
  for (size_t done = 0; done < plain.size();) {
    uint32_t n = encoder.EncodeBytes(plain.data() + done, uint32_t(plain.size() - done));
    if (n == 0) break;
    done += n;
  }
  EXPECT_EQ(encoder.EncodeZAFTUCodeEndMark(), 0);
  EXPECT_EQ(encoder.FinishCode(), 0);
  return FileBytes(out);
}

std::string Configuration(const std::string& script, const std::string& caption, const std::string& folder) {
  return "<script src=\"" + script + "\">\n  <file path=\"" + folder + "\"/>\n  <display caption=\"" + caption +
         "\"/>\n</script>\n";
}

class AppTest : public testsupport::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    yrnInitializeLibrary();
    EQuorvelScript::Initialize(0);
    app = new EHalvetApp;
  }
  void TearDown() override {
    delete app;
    platform::RemoveResources(kModule);
    EQuorvelScript::Release();
    yrnCloseLibrary();
    TempFolderTest::TearDown();
  }
  // Initialize with the first argument quoted, as the entry hands it on.
  std::string Start(const std::string& name) {
    const char* error = app->Initialize(kModule, ("\"" + Ansi(name) + "\"").c_str());
    return error != nullptr ? GetErrorMessage(EErrorCode(error)) : "";
  }

  // A module of its own, so that resources registered here touch nothing else.
  platform::ModuleHandle const kModule = reinterpret_cast<platform::ModuleHandle>(uintptr_t(0x5A5A0));
  EHalvetApp* app = nullptr;
};

TEST_F(AppTest, AConfigurationDocumentInQuotesWithAnyCaseOfXml) {
  const std::string folder = Disk("my game");
  WriteWholeFile(folder + "/tiny.qvi", TinyImage(false));
  std::string configuration = Configuration("tiny.qvi", "AppTestCaption", folder);
  // A plug-in module named by the document is loaded with it.
  configuration.insert(configuration.find("</script>"), "  <module file=\"" HALVET_TEST_PLUGIN_DIR "/EntryPlugin.so\"/>\n");
  for (const char* name : {"Game.XmL", "game.xml"}) {
    WriteWholeFile(folder + "/" + name, configuration);
    delete app;
    app = new EHalvetApp;
    ASSERT_EQ(Start(folder + "/" + name), "") << name;
    EXPECT_NE(app->image.GetFunctionAddress(u"main"), nullptr);
    // The document's folder is the base directory.
    const EWideString* current = app->environment.GetVariable(u"CURRENT");
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(Utf8(EString(current->GetBuffer()).GetBuffer()), Sys(folder));
    EXPECT_EQ(app->alreadyRunning, 0);
    EXPECT_NE(app->instanceMutex, nullptr);
    EXPECT_EQ(app->environment.GetPluginCount(), 1u);
  }
  EXPECT_EQ(app->Run(), nullptr);
}

TEST_F(AppTest, StartFailuresGiveOneClearMessage) {
  WriteWholeFile(Disk("broken.xml"), "<other/>");
  WriteWholeFile(Disk("noscript.xml"), Configuration("absent.qvi", "c1", root_));
  WriteWholeFile(Disk("notimage.xml"), Configuration("text.qvi", "c2", root_));
  WriteWholeFile(Disk("text.qvi"), "this is not an image");
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {Disk("missing.xml"), "設定ファイルが見つかりません。"},
      {Disk("broken.xml"), "設定ファイルの読み込みに失敗しました。"},
      {Disk("noscript.xml"), "スクリプトファイルが見つかりません。"},
      {Disk("notimage.xml"), "スクリプトファイルの読み込みに失敗しました。"},
      {Disk("absent.qvi"), Disk("absent.qvi") + " を開けませんでした。"},
  };
  for (const auto& c : cases) {
    delete app;
    app = new EHalvetApp;
    EXPECT_EQ(Start(c.name), c.message) << c.name;
  }
}

TEST_F(AppTest, WithoutArgumentsTheDocumentIsTheExecutableTitleBesideIt) {
  const char* error = app->Initialize(kModule, "   ");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error), "設定ファイルが見つかりません。");
  // The current folder became the executable's.
  EXPECT_EQ(platform::GetCurrentDirectory(), platform::GetExecutableDirectory());
}

TEST_F(AppTest, AnImageNamedAloneHasItsFolderForSearchAndSave) {
  WriteWholeFile(Disk("games/tiny.bin"), TinyImage(false));
  ASSERT_EQ(Start(Disk("games/tiny.bin")), "");
  EXPECT_NE(app->image.GetFunctionAddress(u"main"), nullptr);
  const std::string folder = Sys(Disk("games"));
  EXPECT_EQ(Utf8(app->environment.saveDirectory.GetBuffer()), folder);
  ASSERT_EQ(app->environment.GetSearchEntryCount(), 1u);
  EXPECT_EQ(Utf8(app->environment.GetSearchEntry(0)->directory.GetBuffer()), folder);
  // No single-instance check for a script named alone.
  EXPECT_EQ(app->instanceMutex, nullptr);
  EXPECT_EQ(app->Run(), nullptr);
}

TEST_F(AppTest, SourceNamedAloneIsCompiled) {
  WriteWholeFile(Disk("src/quiet.qvs"), "; nothing but a comment\n\n");
  WriteWholeFile(Disk("src/junk.qvs"), "\n\njunk here\n");
  ASSERT_EQ(Start(Disk("src/quiet.qvs")), "");
  // Module code only and no "main": an ordinary end.
  EXPECT_EQ(app->image.GetFunctionAddress(u"main"), nullptr);
  EXPECT_EQ(app->Run(), nullptr);

  delete app;
  app = new EHalvetApp;
  const std::string message = Start(Disk("src/junk.qvs"));
  const std::string head = Disk("src/junk.qvs") + "(3):\n";
  EXPECT_EQ(message.substr(0, head.size()), head) << message;
  EXPECT_GT(message.size(), head.size());
}

TEST_F(AppTest, CompilingASourceWritesItsImage) {
  WriteWholeFile(Disk("src/game.qvs"), "Function main()\n  Return 7\nEndFunc\n");
  WriteWholeFile(Disk("src/bad.qvs"), "\n\njunk here\n");
  // Without a name the image is the source's with the extension ".qvi".
  ASSERT_EQ(app->CompileScriptFile(Ansi(Disk("src/game.qvs")).c_str(), nullptr), nullptr);
  const std::string image = ReadWholeFile(Disk("src/game.qvi"));
  ASSERT_NE(image, "<missing>");
  // The written image starts and runs as the source does.
  delete app;
  app = new EHalvetApp;
  ASSERT_EQ(Start(Disk("src/game.qvi")), "");
  ASSERT_EQ(app->Run(), nullptr);
  ASSERT_NE(app->machine.finalResult, nullptr);
  EXPECT_EQ(static_cast<QVTInteger*>(app->machine.finalResult)->value, 7);

  // A compile error is reported as the start reports it, and the old image stays as it was.
  delete app;
  app = new EHalvetApp;
  WriteWholeFile(Disk("src/kept.qvi"), image);
  const char* error = app->CompileScriptFile(Ansi(Disk("src/bad.qvs")).c_str(), Ansi(Disk("src/kept.qvi")).c_str());
  ASSERT_NE(error, nullptr);
  const std::string head = Disk("src/bad.qvs") + "(3):\n";
  EXPECT_EQ(Utf8(GetErrorMessage(EErrorCode(error))).substr(0, head.size()), head);
  EXPECT_EQ(ReadWholeFile(Disk("src/kept.qvi")), image);
  EXPECT_FALSE(std::filesystem::exists(Disk("src/kept.qvi.new")));
  // A named image replaces the old one; a source that is not there is named in the message.
  delete app;
  app = new EHalvetApp;
  WriteWholeFile(Disk("src/kept.qvi"), "old");
  EXPECT_EQ(app->CompileScriptFile(Ansi(Disk("src/game.qvs")).c_str(), Ansi(Disk("src/kept.qvi")).c_str()), nullptr);
  EXPECT_EQ(ReadWholeFile(Disk("src/kept.qvi")), image);
  error = app->CompileScriptFile(Ansi(Disk("src/none.qvs")).c_str(), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(GetErrorMessage(EErrorCode(error))), Disk("src/none.qvs") + " を開けませんでした。");
}

TEST_F(AppTest, BuiltInResourcesComeBeforeTheCommandLine) {
  WriteWholeFile(Disk("ignored.xml"), "<broken");
  std::vector<uint8_t> configuration = Coded(Configuration("nowhere.qvi", "BuiltIn", root_));
  // Longer than one decoding block, so the blocks are joined.
  std::string image = TinyImage(false);
  std::vector<uint8_t> script = Coded(image);
  ASSERT_TRUE(platform::AddResource(kModule, platform::RT_RCDATA, "IDR_HALVET", configuration.data(),
                                    uint32_t(configuration.size())));
  ASSERT_TRUE(platform::AddResource(kModule, platform::RT_RCDATA, "idr_script", script.data(), uint32_t(script.size())));
  ASSERT_EQ(Start(Disk("ignored.xml")), "");
  EXPECT_NE(app->image.GetFunctionAddress(u"main"), nullptr);
  EXPECT_EQ(Utf8(app->environment.displayCaption.GetBuffer()), "BuiltIn");

  // A resource larger than a decoding block comes back whole.
  std::string large(0x10000 * 2 + 123, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = char((i * 7919) >> 5);
  std::vector<uint8_t> coded = Coded(large);
  ASSERT_TRUE(platform::AddResource(kModule, platform::RT_RCDATA, "BIG", coded.data(), uint32_t(coded.size())));
  bool present = false;
  UVOFileObject* file = app->LoadCompressedResource("BIG", &present);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(present);
  std::string back(file->GetLength(), '\0');
  EXPECT_EQ(file->Read(back.data(), uint32_t(back.size())), back.size());
  EXPECT_EQ(back, large);
  delete file;
  EXPECT_EQ(app->LoadCompressedResource("ABSENT", &present), nullptr);
  EXPECT_FALSE(present);
  // The plain bytes of a resource, as a memory file over them.
  UVOFileObject* raw = app->LoadRCData("BIG", platform::RT_RCDATA);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->GetLength(), coded.size());
  delete raw;
  EXPECT_EQ(app->LoadRCData("BIG", platform::RT_ICON), nullptr);
}

TEST_F(AppTest, BrokenBuiltInResourcesAreReportedNotSkipped) {
  const std::string noise(300, '\x5C');
  std::vector<uint8_t> configuration = Coded(Configuration("tiny.qvi", "c3", root_));
  WriteWholeFile(Disk("tiny.qvi"), TinyImage(false));
  const struct {
    const char* resource;
    std::string message;
  } cases[] = {
      {"IDR_HALVET", "設定ファイルの読み込みに失敗しました。"},
      {"IDR_SCRIPT", "スクリプトファイルの読み込みに失敗しました。"},
  };
  for (const auto& c : cases) {
    platform::RemoveResources(kModule);
    if (std::string(c.resource) == "IDR_SCRIPT") {
      platform::AddResource(kModule, platform::RT_RCDATA, "IDR_HALVET", configuration.data(), uint32_t(configuration.size()));
    }
    platform::AddResource(kModule, platform::RT_RCDATA, c.resource, noise.data(), uint32_t(noise.size()));
    delete app;
    app = new EHalvetApp;
    EXPECT_EQ(Start(Disk("unused.xml")), c.message) << c.resource;
  }
}

TEST_F(AppTest, ASecondCopyWithTheSameCaptionRunsNothing) {
  setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  WriteWholeFile(Disk("tiny.qvi"), TinyImage(true));
  // The caption tries to leave the lock folder; the lock stays a plain file inside it.
  WriteWholeFile(Disk("game.xml"), Configuration("tiny.qvi", "../../escape/x", root_));
  ASSERT_EQ(Start(Disk("game.xml")), "");
  EXPECT_EQ(app->alreadyRunning, 0);
  EXPECT_NE(app->instanceMutex, nullptr);
  EHalvetApp* second = new EHalvetApp;
  ASSERT_EQ(second->Initialize(kModule, ("\"" + Disk("game.xml") + "\"").c_str()), nullptr);
  EXPECT_EQ(second->alreadyRunning, 1);
  // The failing "main" would give an error: nothing runs.
  EXPECT_EQ(second->Run(), nullptr);
  delete second;
  // The copy that was turned away did not release the first one's hold.
  EXPECT_TRUE(platform::ReleaseMutex(app->instanceMutex));
  EXPECT_EQ(platform::WaitForSingleObject(app->instanceMutex, 0), platform::WAIT_OBJECT_0);
  int locks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("halvet-mutex-HALVET_", 0) == 0) {
      ++locks;
      EXPECT_EQ(name.find('/'), std::string::npos);
      EXPECT_TRUE(entry.is_regular_file());
    }
  }
  EXPECT_EQ(locks, 1);
  EXPECT_FALSE(std::filesystem::exists(Disk("../escape")));
  unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(AppTest, ARunErrorIsReturnedAndTheDumpWritten) {
  WriteWholeFile(Disk("bad.qvi"), TinyImage(true));
  ASSERT_EQ(Start(Disk("bad.qvi")), "");
  const char* error = app->Run();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(GetErrorMessage(EErrorCode(error))).find("NoSuchFunction"), std::string::npos);

  const std::string dump = Disk("dump one.txt");
  EXPECT_EQ(app->SaveDumpFile(Ansi(dump).c_str()), nullptr);
  std::string text = ReadWholeFile(dump);
  const size_t stack = text.find("\n[stack]\n"), global = text.find("\n[global]\n"), data = text.find("\n[data]\n");
  EXPECT_EQ(stack, 0u) << text;
  EXPECT_LT(stack, global);
  EXPECT_LT(global, data);
  EXPECT_NE(data, std::string::npos);

  // A file that cannot be made.
  EXPECT_EQ(std::string(app->SaveDumpFile(Disk("no/such/folder/d.txt").c_str())), "ファイルを開けませんでした。");
  // A cancelled dialog writes nothing and is no error.
  platform::SetSaveFileResponder([](const platform::SaveFileRequest& request, std::string*) {
    EXPECT_EQ(request.title, "ダンプファイル保存");
    EXPECT_EQ(request.filterName, "ダンプファイル (*.txt)");
    return false;
  });
  EXPECT_EQ(app->SaveDumpFile(nullptr), nullptr);
  platform::SetSaveFileResponder(nullptr);
}

TEST_F(AppTest, ALockThatCannotBeMadeDoesNotStopTheGame) {
  setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  // A folder where the lock file would go: the lock cannot be made, and no other copy holds it.
  std::filesystem::create_directory(Disk("halvet-mutex-HALVET_Blocked.lock"));
  WriteWholeFile(Disk("tiny.qvi"), TinyImage(false));
  WriteWholeFile(Disk("game.xml"), Configuration("tiny.qvi", "Blocked", root_));
  ASSERT_EQ(Start(Disk("game.xml")), "");
  EXPECT_EQ(app->instanceMutex, nullptr);
  EXPECT_EQ(app->alreadyRunning, 0);
  EXPECT_EQ(app->Run(), nullptr);
  unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(AppTest, ThePresenterIsMadeAtStartAndClosedAtTheRuntimesRelease) {
  SetHalvetAppHooks(nullptr);
  WriteWholeFile(Disk("good.qvi"), TinyImage(false));
  ASSERT_EQ(GetDrawImage(), nullptr);
  ASSERT_EQ(Start(Disk("good.qvi")), "");
  OYRDrawImage* presenter = GetDrawImage();
  ASSERT_NE(presenter, nullptr);
  EXPECT_TRUE(presenter->presentation);
  EXPECT_EQ(GetMoviePresenter(), presenter);
  CreateDrawImage();
  EXPECT_EQ(GetDrawImage(), presenter) << "a second request keeps the first presenter";
  delete app;
  app = nullptr;
  EQuorvelScript::Release();
  EXPECT_EQ(GetDrawImage(), nullptr);
  EXPECT_EQ(GetMoviePresenter(), nullptr);
  EQuorvelScript::Initialize(0);
  app = new EHalvetApp;
}

// What the entry did through the hooks of later subsystems and of the plug-in layer, in order.
std::vector<std::string> calls;

TEST_F(AppTest, TheEntryRunsStartRunAndShutDownInOrder) {
  static const EHalvetAppHooks appHooks = {
      [] { calls.push_back("presenter"); },
      [](int32_t buffer, int32_t timer, int32_t rate, int32_t channels, int32_t bits) {
        calls.push_back("mixer " + std::to_string(buffer) + " " + std::to_string(timer) + " " + std::to_string(rate) +
                        " " + std::to_string(channels) + " " + std::to_string(bits));
      },
      [](const char*) { return false; },
      [](QVTObject* object) -> void* { return object; },
      [](void*) { calls.push_back("close screen"); },
  };
  static const QVTPluginHooks pluginHooks = {
      [](QVTContext*) { calls.push_back("attach"); },
      [](QVTContext*) { calls.push_back("detach"); },
      nullptr,
      nullptr,
  };
  SetHalvetAppHooks(&appHooks);
  SetPluginHooks(&pluginHooks);
  WriteWholeFile(Disk("good.qvi"), TinyImage(false, true));
  WriteWholeFile(Disk("bad.qvi"), TinyImage(true, true));
  WriteWholeFile(Disk("dumps/keep"), "");
  platform::SetSaveFileResponder([this](const platform::SaveFileRequest&, std::string* path) {
    calls.push_back("dump dialog");
    *path = Disk("dumps/d.txt");
    return true;
  });
  const struct {
    std::string name;
    int32_t status;
    std::vector<std::string> calls;
  } cases[] = {
      {Disk("good.qvi"), 0, {"presenter", "mixer 500 33 44100 2 16", "attach", "close screen", "detach"}},
      {Disk("bad.qvi"), 1, {"presenter", "mixer 500 33 44100 2 16", "attach", "close screen", "dump dialog", "detach"}},
      // A start error: no run, no reset.
      {Disk("none.qvi"), 1, {}},
  };
  for (const auto& c : cases) {
    calls.clear();
    EXPECT_EQ(HalvetMain(kModule, ("\"" + c.name + "\"").c_str()), c.status) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
  EXPECT_NE(ReadWholeFile(Disk("dumps/d.txt")).find("\n[stack]\n"), std::string::npos);
  platform::SetSaveFileResponder(nullptr);
  SetPluginHooks(nullptr);
  SetHalvetAppHooks(nullptr);
}

// ---- the whole program as a child process ----

struct ChildRun {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error (message boxes)
  std::string debug;   // debugger output (leak reports)
};

ChildRun RunHalvet(const std::string& folder, const std::vector<std::string>& arguments,
                   const std::string& executable = HALVET_EXECUTABLE) {
  std::string command = "cd '" + folder + "' && HALVET_PLATFORM=headless HALVET_DIALOG_DIR='" + folder +
                        "' XDG_RUNTIME_DIR='" + folder + "' HALVET_DEBUG_OUTPUT='" + folder + "/debug.txt' '" +
                        executable + "'";
  for (const std::string& a : arguments) command += " '" + a + "'";
  command += " >'" + folder + "/output.txt' 2>'" + folder + "/errors.txt'";
  std::remove((folder + "/debug.txt").c_str());
  int raw = std::system(command.c_str());
  ChildRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = ReadWholeFile(folder + "/output.txt");
  run.errors = Ansi(ReadWholeFile(folder + "/errors.txt"));
  run.debug = ReadWholeFile(folder + "/debug.txt");
  if (run.debug == "<missing>") run.debug.clear();
  return run;
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ProcessTest : public testsupport::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    EQuorvelScript::Initialize(0);
  }
  void TearDown() override {
    EQuorvelScript::Release();
    TempFolderTest::TearDown();
  }
};

TEST_F(ProcessTest, ASecondCopyRaisesTheFirstCopysGameWindowAndEnds) {
  // The first copy: a game window on a display thread of this process, which lost the activation.
  const std::string caption = "Running Game";
  platform::Handle ready = platform::CreateEvent(true, false);
  EGameWindow* game = nullptr;
  platform::ThreadId display = 0;
  platform::Handle thread = testsupport::StartThread(
      [&] {
        game = new EGameWindow;
        bool made = game->CreateGameWindow(Ansi(caption).c_str(), 0, 160, 120, 0, 0, nullptr) == nullptr;
        platform::SetEvent(ready);
        platform::Message m;
        while (made && platform::GetMessage(&m, nullptr, 0, 0) > 0) platform::DispatchMessage(&m);
        delete game;
        return made ? 0u : 1u;
      },
      &display);
  platform::WaitForSingleObject(ready, platform::INFINITE);
  platform::HWND window = game->GetHandle();
  ASSERT_NE(window, nullptr);
  platform::headless::InjectActivation(nullptr);
  for (int i = 0; i < 500 && platform::GetForegroundWindow() != nullptr; ++i) platform::Sleep(2);
  ASSERT_EQ(platform::GetForegroundWindow(), nullptr);

  WriteWholeFile(Disk("tiny.qvi"), TinyImage(true));
  WriteWholeFile(Disk("second.xml"), Configuration("tiny.qvi", caption, root_));
  ChildRun second = RunHalvet(root_, {"second.xml"});
  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_EQ(second.errors, "") << "the failing main never ran";
  for (int i = 0; i < 500 && platform::GetForegroundWindow() != window; ++i) platform::Sleep(2);
  EXPECT_EQ(platform::GetForegroundWindow(), window);
  platform::PostThreadMessage(display, platform::WM_QUIT, 0, 0);
  EXPECT_EQ(testsupport::Join(thread), 0u);
  platform::CloseHandle(ready);
}

TEST_F(ProcessTest, ExitStatusMessagesDumpAndLeakReport) {
  WriteWholeFile(Disk("good.qvi"), TinyImage(false));
  WriteWholeFile(Disk("bad.qvi"), TinyImage(true));
  WriteWholeFile(Disk("quiet.qvs"), "; compiled at start\n");
  WriteWholeFile(Disk("broken.XML"), "<other/>");

  // Both heaps' leak reports are empty after every run: a start that fails at once, clean runs, and a
  // run error with its dump and message.
  ChildRun baseline = RunHalvet(root_, {Disk("broken.XML")});
  EXPECT_EQ(baseline.status, 1);
  EXPECT_EQ(CountOf(baseline.errors, "初期化中にエラーが発生しました。"), 1) << baseline.errors;
  EXPECT_NE(baseline.errors.find("設定ファイルの読み込みに失敗しました。"), std::string::npos) << baseline.errors;
  EXPECT_EQ(CountOf(baseline.debug, "block "), 0) << baseline.debug;

  for (const char* name : {"good.qvi", "quiet.qvs"}) {
    ChildRun run = RunHalvet(root_, {name});
    EXPECT_EQ(run.status, 0) << name << run.errors;
    EXPECT_EQ(run.errors, "") << name;
    EXPECT_EQ(CountOf(run.debug, "block "), 0) << name << "\n" << run.debug;
  }
  EXPECT_FALSE(std::filesystem::exists(Disk("dump.txt")));

  // The failed call also leaves the module loader's text of its failed look-up of the executable's
  // hook "qvt_NoSuchFunction".
  ChildRun failed = RunHalvet(root_, {"bad.qvi"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(CountOf(failed.errors, "スクリプト実行中にエラーが発生しました。"), 1) << failed.errors;
  EXPECT_NE(failed.errors.find("NoSuchFunction"), std::string::npos);
  EXPECT_EQ(CountOf(failed.debug, "block "), 0) << failed.debug;
  const std::string dump = ReadWholeFile(Disk("dump.txt"));
  EXPECT_EQ(dump.find("\n[stack]\n"), 0u) << dump;
  EXPECT_NE(dump.find("\n[data]\n"), std::string::npos);
  WriteWholeFile(Disk("busy.qvi"), BusyFailingImage());
  ChildRun busy = RunHalvet(root_, {"busy.qvi"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(CountOf(busy.errors, "スクリプト実行中にエラーが発生しました。"), 1) << busy.errors;
  EXPECT_EQ(CountOf(busy.debug, "block "), 0) << busy.debug;
  const std::string busyDump = ReadWholeFile(Disk("dump.txt"));
  EXPECT_NE(busyDump.find("長いタイトルの文字列"), std::string::npos) << busyDump;

  // A file name in a message reads as it was given, made absolute against the current folder.
  ChildRun missing = RunHalvet(root_, {"missing.qvi"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(CountOf(missing.errors, "初期化中にエラーが発生しました。"), 1);
  EXPECT_NE(missing.errors.find(Disk("missing.qvi") + " を開けませんでした。"), std::string::npos) << missing.errors;
  missing = RunHalvet(root_, {Disk("no/such.qvs")});
  EXPECT_NE(missing.errors.find(Disk("no/such.qvs") + " を開けませんでした。"), std::string::npos) << missing.errors;

  // A built-in configuration comes before the command line; its script is found through it.
  const std::string embedded = Disk("bin/game");
  std::filesystem::create_directories(Disk("bin"));
  std::filesystem::copy_file(HALVET_EMBEDDED_EXECUTABLE, embedded);
  WriteWholeFile(Disk("bin/tiny.qvi"), TinyImage(true));
  std::remove(Disk("dump.txt").c_str());
  ChildRun built = RunHalvet(root_, {"broken.XML"}, embedded);
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(CountOf(built.errors, "スクリプト実行中にエラーが発生しました。"), 1) << built.errors;
  EXPECT_NE(ReadWholeFile(Disk("dump.txt")).find("\n[global]\n"), std::string::npos);
  // Its resources and the named mutex of its caption leave nothing on the heaps either.
  EXPECT_EQ(CountOf(built.debug, "block "), 0) << built.debug;
  std::filesystem::remove(Disk("bin/tiny.qvi"));
  built = RunHalvet(root_, {}, embedded);
  EXPECT_EQ(built.status, 1);
  EXPECT_NE(built.errors.find("スクリプトファイルが見つかりません。"), std::string::npos) << built.errors;

  // No argument: the executable's title + ".xml" beside it, which is not there.
  ChildRun none = RunHalvet(root_, {});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.errors.find("設定ファイルが見つかりません。"), std::string::npos) << none.errors;
}

TEST_F(ProcessTest, HelpAndTheCompileCommand) {
  ChildRun help = RunHalvet(root_, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("halvet --compile SOURCE [IMAGE]"), std::string::npos) << help.output;
  EXPECT_FALSE(std::filesystem::exists(Disk("--help")));
  ChildRun usage = RunHalvet(root_, {"--compile"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.errors.find("halvet --compile SOURCE [IMAGE]"), std::string::npos) << usage.errors;

  WriteWholeFile(Disk("bad.qvs"), "Function main()\n  Integer x := \nEndFunc\n");
  ChildRun bad = RunHalvet(root_, {"--compile", "bad.qvs"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.errors.rfind("bad.qvs(2):\n", 0), 0u) << bad.errors;
  EXPECT_FALSE(std::filesystem::exists(Disk("bad.qvi")));
  EXPECT_EQ(CountOf(bad.debug, "block "), 0) << bad.debug;
}

// A game laid out as a user lays it out: the source compiled by the compile command, a configuration
// that finds the image beside it and names a plug-in, the runtime started from elsewhere.
TEST_F(ProcessTest, AGameFolderWithAPluginRuns) {
  const std::string game = Disk("my game");
  std::filesystem::create_directories(game + "/sub");
  const std::string plugin = HALVET_TEST_PLUGIN_DIR "/EntryPlugin.so";
  std::filesystem::copy_file(plugin, game + "/EntryPlugin.so");
  std::filesystem::copy_file(plugin, game + "/sub/EntryPlugin.so");
  const std::string head =
      "DeclareType File\nDeclareType Counter\nFile screen\nCounter tally\n\nFunction main()\n  screen.Open(\"\", 4)\n";
  WriteWholeFile(game + "/game.qvs", head +
                                          "  tally.Add(5)\n  tally.Add(4)\n"
                                          "  screen.WriteText(\"tally \" + String(tally.Get()))\n"
                                          "  screen.WriteText(\"sum \" + String(PluginAdd(2, 3)))\nEndFunc\n");
  // The same class through AddModule: the global waits for its module.
  WriteWholeFile(game + "/late.qvs", head +
                                          "  If (AddModule(\"sub\\\\EntryPlugin.dll\") != 0)\n    Return 1\n  EndIf\n"
                                          "  tally.Add(7)\n  screen.WriteText(\"late \" + String(tally.Get()))\nEndFunc\n");
  WriteWholeFile(game + "/game.xml",
                 "<script src=\"game.qvi\">\n  <file path=\"$(CURRENT)\"/>\n  <module file=\"EntryPlugin.dll\"/>\n</script>\n");
  WriteWholeFile(game + "/late.xml", "<script src=\"late.qvi\">\n  <file path=\"$(CURRENT)\"/>\n</script>\n");
  for (const char* name : {"game.qvs", "late.qvs"}) {
    ChildRun compiled = RunHalvet(game, {"--compile", name});
    ASSERT_EQ(compiled.status, 0) << name << compiled.errors;
  }
  EXPECT_TRUE(std::filesystem::exists(game + "/game.qvi"));

  struct Case {
    const char* configuration;
    const char* output;
  } cases[] = {{"game.xml", "tally 9\r\nsum 5\r\n"}, {"late.xml", "late 7\r\n"}};
  for (const Case& c : cases) {
    ChildRun run = RunHalvet(root_, {game + "/" + c.configuration});
    EXPECT_EQ(run.status, 0) << c.configuration << run.errors;
    EXPECT_EQ(run.output, c.output) << c.configuration << run.errors;
    EXPECT_EQ(CountOf(run.debug, "block "), 0) << run.debug;
  }
}

}  // namespace
