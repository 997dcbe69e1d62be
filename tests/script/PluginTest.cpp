/*
 * Runs small script programs against plug-in libraries loaded from disk and checks the traffic
 * between them in both directions. The environment reads a configuration and loads the modules,
 * the machine attaches them when it initialises or when a script calls AddModule, and a full reset
 * detaches them. Between those points scripts call exported functions and plug-in objects, while
 * plug-ins use the machine's face to create objects and call script functions. Faults inside a
 * plug-in must turn into error texts or debugger output and not end the process. The final tests
 * use the same function tables from the host side with no module loaded.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProgramTestSupport.h"
#include "base/MemoryFile.h"
#include "base/RawFile.h"
#include "script/machine/Environment.h"
#include "platform/Debug.h"
#include "platform/Module.h"
#include "script/machine/Hash.h"
#include "script/machine/PluginFaces.h"
#include "script/machine/Structure.h"
#include "script/machine/SystemFunctions.h"
#include "script/machine/ValueTypes.h"

namespace {

// Paths go to the environment in the backslash form that the configuration texts below use.
std::string System(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}
// A conversion that yields no buffer gives an empty string, as std::u16string must not be built
// from null.
std::u16string Wide(const std::string& ansi) {
  EWideString w(ansi.c_str(), -1);
  return w.GetBuffer() != nullptr ? std::u16string(w.GetBuffer(), w.GetLength()) : std::u16string();
}
std::string Text(const QVTWideString& s) {
  EString a(s.GetBuffer() != nullptr ? s.GetBuffer() : u"", -1);
  return a.GetBuffer() != nullptr ? std::string(a.GetBuffer(), a.GetLength()) : std::string();
}

// Raised by the callbacks in kServices and never set back. PluginDrivesTheMachineAndItsObjects
// expects exactly 1, so another test that reaches these services would upset it.
int32_t g_soundServers = 0;
int32_t g_drawImages = 0;
const QVTPluginServices kServices = {[] { ++g_soundServers; }, [] { ++g_drawImages; }};

// A machine with an environment whose save directory is a fresh folder, and the plug-in layer set up.
class Plugins : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();  // the runtime's start installs the plug-in layer
    SetPluginServices(&kServices);
    // The process id keeps test processes that run side by side out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("halvet-plugin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    env = new QVTEnvironment;
    env->SetBaseDirectory(Wide(System(dir_.string())).c_str(), nullptr);
    env->SetVariable(u"PLUGINS", Wide(System(HALVET_TEST_PLUGIN_DIR)).c_str());
    ctx->environment = env;
  }
  void TearDown() override {
    // The reset comes first, while the environment and its modules are still there: it releases
    // plug-in objects and detaches modules, and both run code inside the libraries.
    ctx->Reset(true);
    ctx->environment = nullptr;
    delete env;
    std::filesystem::remove_all(dir_);
    SetPluginServices(nullptr);
    ProgramTest::TearDown();
  }
  // Builds a document with $(CURRENT) as save folder around the given elements and returns the
  // result of loading it, 0 on success. modules goes in as raw text, so it must be well-formed
  // markup.
  int32_t Configure(const std::string& modules) {
    std::string document = "<script><save_dir path=\"$(CURRENT)\"/>" + modules + "</script>";
    EMemoryFile file;
    file.Create(0);
    file.Write(document.data(), uint32_t(document.size()));
    // Writing left the position at the end, and the document is to be read from its start.
    file.Seek(0, UVOFileObject::seekBegin);
    return env->LoadConfiguration(&file, platform::GetExecutableModule());
  }
  template <class F>
  F Export(const char* name) {
    // Searches the loaded modules by export name. Count calls the result unchecked, so the module
    // must be loaded and must not have faulted in its attach, after which its exports are no
    // longer found.
    return reinterpret_cast<F>(env->FindPluginFunction(name));
  }
  int32_t Count(const char* name) { return Export<int32_t (*)()>(name)(); }

  QVTEnvironment* env = nullptr;
  std::filesystem::path dir_;
};

TEST_F(Plugins, FaceRecordAndMachineWord) {
  QVTContextInterface* face = GetPluginInterface(ctx);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(GetPluginInterface(ctx), face);
  // The face lies two words into its record, the same layout as an object's table, which is how
  // the owner is found from the face pointer.
  EXPECT_EQ(reinterpret_cast<char*>(face) - 2 * sizeof(void*), reinterpret_cast<char*>(ctx->pluginFace));
  EXPECT_EQ(QVTObjectOwner(face), ctx);
  EXPECT_EQ(MachineOfFace(face), ctx);
  EXPECT_EQ(GetPluginInterface(nullptr), nullptr);
}

TEST_F(Plugins, ConfiguredModuleAttachesAtInitializeAndDetachesAtReset) {
  ASSERT_EQ(Configure("<module file=\"$(PLUGINS)\\EntryPlugin.dll\"/><module file=\"$(PLUGINS)\\PlainPlugin.dll\"/>"
                      "<module file=\"$(PLUGINS)\\NullEntryPlugin.dll\"/>"),
            0);
  ASSERT_EQ(env->GetPluginCount(), 3u);
  // Read before the run and compared as differences, so attaches made earlier in the process do
  // not matter.
  int32_t attaches = Count("AttachCount");
  int32_t detaches = Count("DetachCount");
  EXPECT_EQ(env->GetPlugin(0)->attached, 0);  // no machine was known while loading
  p->Function(u"main");
  p->Enter(u"main").Int(0).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(Count("AttachCount"), attaches + 1);
  EXPECT_EQ(Export<QVTContextInterface* (*)()>("AttachedFace")(), GetPluginInterface(ctx));
  // A module without a table, or whose entry point gives none, is never attached.
  EXPECT_EQ(env->GetPlugin(0)->attached, 1);
  EXPECT_EQ(env->GetPlugin(1)->interface, nullptr);
  EXPECT_EQ(env->GetPlugin(1)->attached, 0);
  EXPECT_EQ(env->GetPlugin(2)->interface, nullptr);
  EXPECT_EQ(env->GetPlugin(2)->attached, 0);
  ctx->Reset(true);
  EXPECT_EQ(Count("DetachCount"), detaches + 1);
  EXPECT_EQ(Export<QVTContextInterface* (*)()>("AttachedFace")(), nullptr);
  // Detached does not mean unloaded: the module stays in the list and its counters can still be
  // called.
  EXPECT_EQ(env->GetPlugin(0)->attached, 0);
}

TEST_F(Plugins, AddModuleAttachesToTheRunningMachine) {
  // No module is configured, so the one found later can only have come from the script's call.
  ASSERT_EQ(Configure(""), 0);
  InstallSystemFunctions();
  std::u16string path = u"$(PLUGINS)\\EntryPlugin.dll";
  p->Function(u"main");
  p->Enter(u"main").Str(path.c_str()).Call(u"AddModule", 1).Ret(0);
  p->Function(u"missing");
  p->Enter(u"missing").Str(u"$(PLUGINS)\\Missing.dll").Call(u"AddModule", 1).Ret(0);
  p->Function(u"noArgument");
  p->Enter(u"noArgument").Call(u"AddModule", 0).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 0);
  ASSERT_EQ(env->GetPluginCount(), 1u);
  EXPECT_EQ(env->GetPlugin(0)->attached, 1);
  int32_t detaches = Count("DetachCount");
  EXPECT_NE(Export<QVTContextInterface* (*)()>("AttachedFace")(), nullptr);
  // A file that is not there is an answer, 1 instead of 0, and not a script error.
  EXPECT_EQ(CallAgain(u"missing"), "");
  EXPECT_EQ(IntegerResult(), 1);
  // The count check's own text, inside the machine's call message.
  QVTElementArray none;
  // The expected text comes from the same check with no arguments where 1 is required, so the test
  // does not spell it out.
  std::string countText = QVTContext::VerifyArgumentCount(&none, 1, 0);
  std::string error = CallAgain(u"noArgument");
  EXPECT_NE(error.find(countText), std::string::npos) << error;
  ctx->Reset(true);
  EXPECT_EQ(Count("DetachCount"), detaches + 1);
  // Takes back what InstallSystemFunctions set up, so later tests start without these functions.
  SetSystemFunctionTable(nullptr, 0);
}

TEST_F(Plugins, AGlobalOfAPluginClassIsMadeOnceAddModuleAttachesItsModule) {
  ASSERT_EQ(Configure(""), 0);
  InstallSystemFunctions();
  // g is declared of the class Counter, which no module knows when the machine starts.
  p->e.DeclareGlobal(u"g", new QVTStructure(u"Counter"));
  std::u16string path = u"$(PLUGINS)\\EntryPlugin.dll";
  p->Function(u"main");
  // A member call counts the object among its arguments, so g.Add(5) is called with 2 and g.Get()
  // with 1. AddModule's answer is freed first because only Get's result is to be returned.
  p->Enter(u"main")
      .Str(path.c_str()).Call(u"AddModule", 1).Free()
      .Var(u"g", 3).Int(5).Call(u"Add", 2, 2).Free()
      .Var(u"g", 3).Call(u"Get", 1, 2).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 5);
  ctx->Reset(true);
  SetSystemFunctionTable(nullptr, 0);
}

TEST_F(Plugins, AnAttachThatAddModuleMakesCallsIntoTheRunningScript) {
  ASSERT_EQ(Configure(""), 0);
  InstallSystemFunctions();
  p->Function(u"seven");
  // The address handed to the plug-in; it is where seven begins, so it is read before Enter is
  // emitted.
  const uint32_t seven = p->Here();
  p->Enter(u"seven").Int(7).Ret(0);
  std::u16string path = u"$(PLUGINS)\\EntryPlugin.dll";
  // main keeps a local across AddModule and returns it with AddModule's answer.
  p->Function(u"main");
  // keep holds 40 and AddModule answers 0, so the sum 40 shows that the nested call, which leaves
  // 7 with the plug-in, disturbed neither the local nor the stack below it.
  p->Enter(u"main")
      .NewVar(4, u"keep").Var(u"keep").Int(40).Store().Free()
      .Str(path.c_str()).Call(u"AddModule", 1).Var(u"keep").Op(qvtOperatorAdd).Ret(0);
  // The library loaded by hand first, to tell its Attach what to call.
  platform::ModuleHandle library = platform::LoadLibrary(HALVET_TEST_PLUGIN_DIR "/EntryPlugin.so");
  ASSERT_NE(library, nullptr);
  auto setAttachCall = reinterpret_cast<void (*)(int32_t, uint32_t)>(platform::GetProcAddress(library, "SetAttachCall"));
  auto attachResult = reinterpret_cast<int32_t (*)()>(platform::GetProcAddress(library, "AttachResult"));
  setAttachCall(1, seven);
  EXPECT_EQ(Run(), "");
  // The library keeps its settings for as long as it is loaded, so the call is switched off again
  // for later attaches.
  setAttachCall(0, 0);
  EXPECT_EQ(attachResult(), 7);
  EXPECT_EQ(IntegerResult(), 40);
  ctx->Reset(true);
  // Freed after the reset, once the machine has detached the module.
  platform::FreeLibrary(library);
  SetSystemFunctionTable(nullptr, 0);
}

std::string debugOutput;

// What the debugger output received while it lives.
class DebugOutputCapture {
 public:
  // The destructor removes the hook instead of restoring an earlier one, so captures must not be
  // nested.
  DebugOutputCapture() {
    debugOutput.clear();
    platform::SetDebugOutputHook([](const char* text) { debugOutput += text; });
  }
  ~DebugOutputCapture() { platform::SetDebugOutputHook(nullptr); }
};

TEST_F(Plugins, ModulesAreLookedForInTheGameFoldersAndFailuresSayWhy) {
  // sub\Sub.dll below the game's folder, and Lib.dll in a folder of the search list.
  std::filesystem::create_directories(dir_ / "sub");
  std::filesystem::create_directories(dir_ / "lib");
  const std::filesystem::path plugin = std::filesystem::path(HALVET_TEST_PLUGIN_DIR) / "EntryPlugin.so";
  std::filesystem::copy_file(plugin, dir_ / "sub" / "Sub.so");
  std::filesystem::copy_file(plugin, dir_ / "lib" / "Lib.so");
  { std::ofstream(dir_ / "broken.so") << "not a module"; }
  // Must exist before Configure, because the load failures are reported during it.
  DebugOutputCapture capture;
  // The configuration names .dll files with backslashes while the folders hold .so files, so each
  // name is translated before loading. Four modules are listed and two load; the others take no
  // place in the plug-in list.
  ASSERT_EQ(Configure("<file path=\"$(CURRENT)\\lib\"/><module file=\"sub\\Sub.dll\"/><module file=\"Lib.dll\"/>"
                      "<module file=\"broken.dll\"/><module file=\"Missing.dll\"/>"),
            0);
  ASSERT_EQ(env->GetPluginCount(), 2u);
  // The file an export's address belongs to tells which copy was loaded, as the two are otherwise
  // identical.
  EXPECT_EQ(platform::GetModuleFileNameOfAddress(platform::GetProcAddress(env->GetPlugin(0)->moduleHandle, "PluginAdd")),
            (dir_ / "sub" / "Sub.so").string());
  EXPECT_EQ(platform::GetModuleFileNameOfAddress(platform::GetProcAddress(env->GetPlugin(1)->moduleHandle, "PluginAdd")),
            (dir_ / "lib" / "Lib.so").string());
  // The two that did not load: each named, with the loader's reason.
  EXPECT_NE(debugOutput.find("broken.dll を読み込めませんでした。"), std::string::npos) << debugOutput;
  EXPECT_NE(debugOutput.find("broken.so"), std::string::npos) << debugOutput;
  EXPECT_NE(debugOutput.find("Missing.dll を読み込めませんでした。"), std::string::npos) << debugOutput;
}

TEST_F(Plugins, FaultsInAttachDetachAndReleaseAreReportedWithTheModule) {
  ASSERT_EQ(Configure("<module file=\"$(PLUGINS)\\EntryPlugin.dll\"/>"), 0);
  QVTEnvironment::EPluginModule* module = env->GetPlugin(0);
  // Goes straight to the module handle, since FindPluginFunction no longer finds the exports after
  // the faulted attach below.
  auto raw = [&](const char* name) { return platform::GetProcAddress(module->moduleHandle, name); };
  auto setFaults = reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(raw("SetFaults"));
  auto attaches = reinterpret_cast<int32_t (*)()>(raw("AttachCount"));
  auto detaches = reinterpret_cast<int32_t (*)()>(raw("DetachCount"));
  DebugOutputCapture capture;
  // A Counter released at the end of main, then the detach at reset.
  setFaults(0, 1, 1);
  p->Function(u"main");
  p->Enter(u"main").NewVar(0, u"c", 1, u"Counter").Var(u"c").Call(u"Get", 1, 2).Ret(0);
  // The fault while the Counter is released does not fail the run; it shows up in the debugger
  // output.
  EXPECT_EQ(Run(), "");
  ctx->Reset(true);
  EXPECT_NE(debugOutput.find("のオブジェクトの Release 関数呼び出し中にエラーが発生しました。"), std::string::npos) << debugOutput;
  EXPECT_NE(debugOutput.find("EntryPlugin.so"), std::string::npos) << debugOutput;
  EXPECT_NE(debugOutput.find("EntryPlugin.dll の Detach 関数呼び出し中にエラーが発生しました。"), std::string::npos)
      << debugOutput;
  EXPECT_EQ(module->attached, 0);

  // An Attach that faults leaves the module unused: no exports, no classes, no detach.
  debugOutput.clear();
  setFaults(1, 0, 0);
  int32_t detached = detaches();
  // A module that faults in Attach does not stop the machine from initialising.
  EXPECT_EQ(ctx->Initialize(image, true), nullptr);
  EXPECT_NE(debugOutput.find("EntryPlugin.dll の Attach 関数呼び出し中にエラーが発生しました。"), std::string::npos)
      << debugOutput;
  EXPECT_EQ(module->attached, 0);
  EXPECT_EQ(module->faulted, 1);
  EXPECT_EQ(env->FindPluginFunction("PluginAdd"), nullptr);
  EXPECT_EQ(ctx->CreateObject(0, u"Counter", nullptr), nullptr);
  int32_t attached = attaches();
  ctx->Reset(true);
  EXPECT_EQ(ctx->Initialize(image, true), nullptr);
  // The faulted flag outlasts the reset: the second Initialize does not try the module again, and
  // as it does not count as attached, neither reset detaches it.
  EXPECT_EQ(attaches(), attached);
  ctx->Reset(true);
  EXPECT_EQ(detaches(), detached);
  // The faults are switched off for the tests that follow in the same process.
  setFaults(0, 0, 0);
}

// Script variables x (Integer), r (Real) and s (String) as globals, read after the run.
class NativeCalls : public Plugins {
 protected:
  // The globals must be declared before the program runs: x = 7, r = 1.25, s = abc. PlainPlugin
  // has no table, so its exports are reached by plain function calls.
  void SetUp() override {
    Plugins::SetUp();
    ASSERT_EQ(Configure("<module file=\"$(PLUGINS)\\PlainPlugin.dll\"/>"), 0);
    p->e.DeclareGlobal(u"x", new QVTInteger(7));
    p->e.DeclareGlobal(u"r", new QVTReal(1.25));
    auto* s = new QVTString;
    s->text = "abc";
    p->e.DeclareGlobal(u"s", s);
  }
  // May return a reference and not the value itself, which is why callers resolve it before
  // casting.
  QVTObject* Global(const char16_t* name) { return image->GetGlobalVariable(name); }
};

TEST_F(NativeCalls, ArgumentsAreMarshalledAndWrittenBack) {
  // NativeMix(5, 2.5, x, <Array: no bytes>, s, r): values, references and a String buffer.
  p->Function(u"main");
  p->Enter(u"main").Int(5).Real(2.5).Var(u"x", 3).Immediate(2).Var(u"s", 3).Var(u"r", 3).Call(u"NativeMix", 6).Ret(0);
  EXPECT_EQ(Run(), "");
  // 7 is x as it was when the call was made; the plug-in's change to 8 is seen after the return.
  EXPECT_EQ(IntegerResult(), 5000 + 25 + 7);
  EXPECT_EQ(static_cast<QVTInteger*>(ResolveReference(Global(u"x")))->value, 8);
  EXPECT_EQ(static_cast<QVTReal*>(ResolveReference(Global(u"r")))->value, 2.5);
  EXPECT_EQ(Text(static_cast<QVTString*>(ResolveReference(Global(u"s")))->text), "abc+plug");
}

TEST_F(NativeCalls, LiteralsPassValuesNotVariables) {
  p->Function(u"main");
  p->Enter(u"main").Int(2).Int(3).Call(u"PluginAdd", 2).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 5);
}

TEST_F(NativeCalls, FaultEndsTheRunWithTheCallsName) {
  p->Function(u"main");
  p->Enter(u"main").Call(u"NativeFault", 0).Ret(0);
  p->Function(u"unknown");
  p->Enter(u"unknown").Call(u"NoSuchExport", 0).Ret(0);
  std::string error = Run();
  EXPECT_NE(error.find("NativeFault"), std::string::npos) << error;
  // A fault in a function that exists must not be reported as a missing one.
  EXPECT_EQ(error.find("見つかりません"), std::string::npos) << error;
  EXPECT_NE(CallAgain(u"unknown").find("関数 'NoSuchExport' が見つかりません。"), std::string::npos);
}

// The entry plug-in configured and attached, its Counter class available.
class PluginObjects : public Plugins {
 protected:
  void SetUp() override {
    Plugins::SetUp();
    ASSERT_EQ(Configure("<module file=\"$(PLUGINS)\\EntryPlugin.dll\"/>"), 0);
  }
  template <class F>
  F Fn(const char* name) {
    return Export<F>(name);
  }
};

TEST_F(PluginObjects, ScriptUsesAPluginClass) {
  // c = new Counter; c.Add(5); c.Add(4); c += 10; return c.Get()
  p->Function(u"main");
  p->Enter(u"main")
      .NewVar(0, u"c", 1, u"Counter")
      .Var(u"c").Int(5).Call(u"Add", 2, 2).Free()
      .Var(u"c").Int(4).Call(u"Add", 2, 2).Free()
      .Var(u"c").Int(10).Store(0).Free()
      .Var(u"c").Call(u"Get", 1, 2).Ret(0);
  p->Function(u"wrong");
  p->Enter(u"wrong").NewVar(0, u"c", 1, u"Counter").Var(u"c").Str(u"x").Call(u"Add", 2, 2).Ret(0);
  p->Function(u"count");
  p->Enter(u"count").NewVar(0, u"c", 1, u"Counter").Var(u"c").Call(u"Add", 1, 2).Ret(0);
  p->Function(u"fault");
  p->Enter(u"fault").NewVar(0, u"c", 1, u"Counter").Var(u"c").Call(u"Fault", 1, 2).Ret(0);
  p->Function(u"unknownMethod");
  p->Enter(u"unknownMethod").NewVar(0, u"c", 1, u"Counter").Var(u"c").Call(u"Nope", 1, 2).Ret(0);
  // Texts a plug-in returns from its heap and from a buffer it writes.
  p->Function(u"heapText");
  p->Enter(u"heapText").NewVar(0, u"c", 1, u"Counter").Var(u"c").Call(u"HeapText", 1, 2).Ret(0);
  p->Function(u"bufferText");
  p->Enter(u"bufferText").NewVar(0, u"c", 1, u"Counter").Var(u"c").Call(u"StaticText", 1, 2).Ret(0);
  // An object whose GetTypeName faults is named "<unknow>".
  p->Function(u"namelessMethod");
  p->Enter(u"namelessMethod").NewVar(0, u"n", 1, u"Nameless").Var(u"n").Call(u"Nope", 1, 2).Ret(0);
  p->Function(u"namelessCall");
  p->Enter(u"namelessCall").NewVar(0, u"n", 1, u"Nameless").Var(u"n").Str(u"x").Call(u"Add", 2, 2).Ret(0);
  // arr += u with an element whose copy faults.
  p->Function(u"uncopyable");
  p->Enter(u"uncopyable")
      .NewVar(2, u"arr")
      .NewVar(0, u"u", 1, u"Uncopyable")
      .Var(u"arr").Var(u"u").Store(0).Free()
      .Int(0).Ret(0);
  // Runs main and initialises the machine, which CallAgain relies on for the failing functions.
  EXPECT_EQ(Run(), "");
  // 5 + 4 through Add, then 10 through the assignment: 19.
  EXPECT_EQ(IntegerResult(), 19);
  struct Case {
    const char16_t* function;
    const char* text;
  } cases[] = {
      {u"wrong", "Counter::Add takes an Integer"},
      {u"count", "Counter::Add takes one argument"},
      {u"fault", "メンバ関数呼び出し中にプラグインでエラーが発生しました。"},
      {u"unknownMethod", "Counter::Nope 関数が見つかりません。"},
      {u"heapText", "Counter::HeapText の呼び出し\nCounter: a text on the heap"},
      {u"bufferText", "Counter::StaticText の呼び出し\nCounter: a text in a buffer"},
      {u"namelessMethod", "<unknow>::Nope 関数が見つかりません。"},
      {u"namelessCall", "<unknow>::Add の呼び出し\nCounter::Add takes an Integer"},
      {u"uncopyable", "演算命令でオペランドの複製に失敗しました。"},
  };
  // Searched as a part, because the machine wraps the plug-in's own text in its call message.
  for (const Case& c : cases) {
    std::string error = CallAgain(c.function);
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
  // The frames the failed calls left go at reset, and with them every Counter.
  ctx->Reset(true);
  EXPECT_EQ(Count("CounterCount"), 0);
}

TEST_F(PluginObjects, MethodsCallBackIntoTheRunningScript) {
  // twice(x) = x + x; plus(x) = x + 100. Each main keeps a local of 5 across the call back and adds
  // it to the method's answer (ten times the function's result).
  p->Function(u"twice");
  const uint32_t twice = p->Here();
  p->Enter(u"twice", {{4, u"x"}}).Var(u"x").Var(u"x").Op(qvtOperatorAdd).Ret(0);
  p->Function(u"plus");
  p->Enter(u"plus", {{4, u"x"}}).Var(u"x").Int(100).Op(qvtOperatorAdd).Ret(0);
  p->Function(u"failing");
  const uint32_t failing = p->Here();
  p->Enter(u"failing", {{4, u"x"}}).Call(u"NoSuchFunction", 0).Ret(0);
  // The plug-in multiplies by 10 and keep adds 5: twice(21) = 42 gives 425, plus(21) = 121 gives
  // 1215.
  struct Case {
    const char16_t* function;
    const char16_t* method;
    bool byName;
    uint32_t address;
    int32_t result;
    const char* error;
  } cases[] = {
      {u"callBack", u"CallBack", false, twice, 425, ""},
      {u"callBackMarked", u"CallBackMarked", false, twice, 425, ""},
      {u"callByName", u"CallByName", true, 0, 1215, ""},
      {u"callFailing", u"CallBack", false, failing, 0, "NoSuchFunction"},
      {u"callFailingMarked", u"CallBackMarked", false, failing, 0, "NoSuchFunction"},
  };
  for (const Case& c : cases) {
    p->Function(c.function);
    p->Enter(c.function).NewVar(4, u"keep").Var(u"keep").Int(5).Store().Free().NewVar(0, u"c", 1, u"Counter").Var(u"c");
    // CallByName takes the function's name, the other two its address. Either way the call has 3
    // arguments: the counter, the function and 21.
    if (c.byName) {
      p->Str(u"plus");
    } else {
      p->Int(int32_t(c.address));
    }
    p->Int(21).Call(c.method, 3, 2).Var(u"keep").Op(qvtOperatorAdd).Ret(0);
  }
  p->Function(u"main");
  p->Enter(u"main").Int(0).Ret(0);
  ASSERT_EQ(Run(), "");
  for (const Case& c : cases) {
    const std::string name = Text(QVTWideString(c.function));
    std::string error = CallAgain(c.function);
    // Nothing of the call back is left on the stack: after a failure only the frame of the function
    // that failed (its two variables), as an unhandled error leaves it.
    const bool failed = c.error[0] != 0;
    if (failed) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "") << name;
      EXPECT_EQ(IntegerResult(), c.result) << name;
    }
    EXPECT_EQ(ctx->valueStack.elements.GetSize(), failed ? 2u : 0u) << name;
    EXPECT_EQ(ctx->valueStack.nameSpaces.GetSize(), failed ? 1u : 0u) << name;
    // Drops the frame of a failed case so that the next case again starts from an empty stack; the
    // machine remains usable for CallAgain.
    ctx->Reset(false);
  }
}

TEST_F(PluginObjects, AnAbortInsideThePluginIsCaughtAsAFault) {
  p->Function(u"main");
  p->Enter(u"main").NewVar(0, u"c", 1, u"Counter").Var(u"c").Call(u"Abort", 1, 2).Ret(0);
  // Prepared in the parent, so the child does nothing but make the call.
  p->Commit();
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  // In a child process, so that an abort nothing catches cannot end the tests.
  pid_t child = fork();
  if (child == 0) {
    std::string error = CallAgain(u"main");
    // _exit skips the fixture's teardown and the exit handlers, which belong to the parent;
    // otherwise the child would delete the folder the parent is still using.
    _exit(error.find("メンバ関数呼び出し中にプラグインでエラーが発生しました。") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // 0 means that the expected text was found. An uncaught abort ends the child by signal, and
  // WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PluginObjects, VirtualOperationsGoThroughTheTable) {
  p->Function(u"main");
  p->Enter(u"main").Int(0).Ret(0);
  ASSERT_EQ(Run(), "");
  QVTObject* c = ctx->CreateObject(0, u"Counter", nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->header.type, qvtObjectOther);
  EXPECT_STREQ(c->GetClassName(), "QVTObject");
  EXPECT_EQ(std::u16string(c->GetTypeName()), u"Counter");
  EXPECT_EQ(c->CastByTypeName(u"Counter"), c);
  QVTInteger three(3);
  // The value can be followed through the calls: 3 by Move, equal to 3 in Compare, -3 after the
  // unary minus. The copy therefore saves -3, and that is what the third counter dumps.
  EXPECT_EQ(c->Move(ctx, new QVTInteger(3)), nullptr);
  int32_t truth = 0;
  EXPECT_EQ(c->Compare(ctx, &truth, qvtCompareEqual, &three), nullptr);
  EXPECT_EQ(truth, kScriptTrue);
  EXPECT_EQ(c->UnaryOperate(ctx, qvtUnaryMinus), nullptr);
  EXPECT_STREQ(c->UnaryOperate(ctx, qvtUnaryBitNot), "Counter: unary");
  // A fault inside the plug-in's Operate: the fixed text, and the operand stays the caller's.
  QVTInteger operand(1);
  EXPECT_STREQ(c->Operate(ctx, 99, &operand), "二項演算子実行中にプラグインでエラーが発生しました。");
  EXPECT_EQ(operand.value, 1);
  EXPECT_EQ(c->GetElementIndex(nullptr, &three), std::string("定義されていない要素参照です。"));
  EXPECT_EQ(c->GetElement(0), nullptr);
  EXPECT_EQ(c->SetElement(0, nullptr), nullptr);
  c->LinkChildren();
  c->DetachAllReference(ctx);
  EXPECT_EQ(c->CommitAllReference(ctx), nullptr);
  QVTObject* copy = c->Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Count("CounterCount"), 2);
  // Save data of the copy loaded into a third counter; the dump is the plug-in's text.
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(copy->Save(&file, ctx), nullptr);
  EXPECT_EQ(file.GetLength(), 4u);
  file.Seek(0, UVOFileObject::seekBegin);
  QVTObject* third = ctx->CreateObject(0, u"Counter", nullptr);
  EXPECT_EQ(third->Load(&file, ctx), nullptr);
  // The first Load used up all 4 bytes, so this one finds none and fails; the dump shows that it
  // left the value at -3.
  EXPECT_STREQ(third->Load(&file, ctx), "Counter: short data");
  EXPECT_EQ(Dumped(third), "Counter=-3");
  delete third;
  delete copy;
  delete c;
  EXPECT_EQ(Count("CounterCount"), 0);
  // A class no module knows, and a module whose CreateObject faults, give no object.
  EXPECT_EQ(ctx->CreateObject(0, u"Unknown", nullptr), nullptr);
  EXPECT_EQ(ctx->CreateObject(0, u"Faulty", nullptr), nullptr);
}

TEST_F(PluginObjects, PluginDrivesTheMachineAndItsObjects) {
  // main() returns ExerciseRunning(): the face of a running machine.
  p->Function(u"main");
  p->Enter(u"main").Call(u"ExerciseRunning", 0).Ret(0);
  p->Function(u"sum");
  p->Enter(u"sum", {{4, u"a"}, {4, u"b"}}).Var(u"a").Var(u"b").Op(qvtOperatorAdd).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 0);
  EXPECT_EQ(Fn<int32_t (*)()>("ExerciseValues")(), 0);
  std::u16string name = u"plugin-file.bin";
  EXPECT_EQ(Fn<int32_t (*)(const char16_t*)>("ExerciseFiles")(name.c_str()), 0);
  EXPECT_EQ(g_soundServers, 1);
  EXPECT_EQ(g_drawImages, 1);
  EXPECT_EQ(Fn<int32_t (*)()>("ExerciseContext")(), 0);
  int32_t unchanged = 0;
  // The address is dereferenced at once, so sum must be a function of the committed image. Its
  // result, 13, is left where IntegerResult reads it.
  const char* error = Fn<const char* (*)(uint32_t, int32_t*)>("CallScript")(*image->GetFunctionAddress(u"sum"), &unchanged);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(unchanged, 1);
  EXPECT_EQ(IntegerResult(), 13);
  // Wrong argument counts and types through the object table give the host's own texts.
  QVTElementArray two;
  // The host's own checks are run on the same kinds of mistake, so the texts are compared without
  // being spelled out here.
  two.Add(nullptr);
  two.Add(nullptr);
  std::string countText = QVTContext::VerifyArgumentCount(&two, 3, 0);
  QVTString text;
  QVTElementArray typed;
  typed.Add(nullptr);
  typed.Add(&text);
  int32_t value = 0;
  std::string typeText = QVTContext::GetIntegerArgument(&value, &typed, 1, 0);
  // text lives on the stack, so the array must let go of it without deleting it.
  typed.RemoveAll();
  using Wrong = const char* (*)(int32_t);
  EXPECT_EQ(std::string(Fn<Wrong>("WrongArguments")(0)), countText);
  EXPECT_EQ(std::string(Fn<Wrong>("WrongArguments")(1)), typeText);
}

// ---- the faces without a plug-in ----

TEST_F(Plugins, DefaultPluginObjectAnswersUndefined) {
  QVTContextInterface* face = GetPluginInterface(ctx);
  // A plug-in object whose entries are all left at their defaults. Its answers differ from those
  // of a plain base object: the failed method call pushes no result, and Save succeeds with
  // nothing written.
  QVTObjectInterface* table = face->CreatePluginObject(face);
  ASSERT_NE(table, nullptr);
  QVTObject* object = ObjectOfTable(table);
  EXPECT_EQ(table->GetInterface(table, u"qvt_Object"), table);
  EXPECT_EQ(object->GetInterface(u"QVT_OBJECT"), table);
  EXPECT_EQ(table->GetInterface(table, u"QVT_INTEGER_INTERFACE"), nullptr);
  EXPECT_EQ(object->GetTypeName(), nullptr);
  EXPECT_EQ(object->Duplicate(), nullptr);
  // On the stack, since a refused operation leaves the operand with the caller.
  QVTInteger operand(1);
  int32_t result = 0;
  struct Case {
    const char* got;
    const char* expected;
  } cases[] = {
      {object->Move(ctx, &operand), "定義されていない代入操作です。"},
      {object->UnaryOperate(ctx, 0), "定義されていない単項演算子です。"},
      {object->Operate(ctx, 0, &operand), "定義されていない二項演算子です。"},
      {object->Compare(ctx, &result, 0, &operand), "定義されていない比較演算子です。"},
      {object->GetElementIndex(&result, &operand), "定義されていない要素参照です。"},
      {object->GetMemberFunctionIndex(ctx, &result, u"X"), "定義されていないメンバ関数の呼び出しです。"},
      {object->CallMemberFunction(ctx, 0, nullptr), "定義されていないメンバ関数の呼び出しです。"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.got, c.expected);
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);  // nothing pushed
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(object->Save(&file, ctx), nullptr);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(Dumped(object), "");
  // Released from the plug-in side: the object goes.
  table->Release(table);
}

TEST_F(Plugins, StandardTableOfAHostObject) {
  QVTContextInterface* face = GetPluginInterface(ctx);
  QVTObjectInterface* table = face->CreateInteger(face, 4);
  // Table and object are two views of one thing, so the conversions undo each other; null maps to
  // null in both directions.
  QVTObject* integer = ObjectOfTable(table);
  EXPECT_EQ(TableOfObject(integer), table);
  EXPECT_EQ(table->GetInterface(table, u"qvt_object"), table);
  EXPECT_EQ(TableOfObject(nullptr), nullptr);
  EXPECT_EQ(ObjectOfTable(nullptr), nullptr);
  // Dump through a stream over a memory file.
  EMemoryFile file;
  file.Create(0);
  // false leaves the file with the caller, as it must for a local; releasing the stream does not
  // touch it.
  QVTStreamInterface* stream = NewStreamInterface(&file, false);
  EXPECT_EQ(table->DumpObject(table, stream, 0, face), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.GetBuffer()), file.GetLength()), "4");
  EXPECT_EQ(stream->GetFileHandle(stream), 0);  // not a file on disk
  stream->Release(stream);
  // The host destroying the object calls Release with the owner word cleared: nothing more happens.
  delete integer;
}

TEST_F(Plugins, StreamTableWithoutFile) {
  // With no file behind it the table still exists, and its operations answer 0 apart from
  // SetEndOfFile.
  QVTStreamInterface* stream = NewStreamInterface(nullptr, false);
  ASSERT_NE(stream, nullptr);
  char byte = 0;
  EXPECT_EQ(stream->Read(stream, &byte, 1), 0u);
  EXPECT_EQ(stream->Write(stream, &byte, 1), 0u);
  EXPECT_EQ(stream->GetLength(stream), 0u);
  EXPECT_EQ(stream->Seek(stream, 4, 0), 0u);
  EXPECT_EQ(stream->GetPointer(stream), 0u);
  EXPECT_EQ(stream->SetEndOfFile(stream), 1);  // nothing was cut
  EXPECT_EQ(stream->GetFileHandle(stream), 0);
  stream->Release(stream);
  // An owned file goes with the table; the file object over a table forwards to it.
  auto* memory = new EMemoryFile;
  memory->Create(0);
  // true hands memory to the table: it goes with owning->Release, so nothing may use it after
  // that.
  QVTStreamInterface* owning = NewStreamInterface(memory, true);
  QVTPluginFile file(owning);
  EXPECT_TRUE(file.IsKindOf("UVOFileObject"));
  EXPECT_EQ(file.Write("abc", 3), 3u);
  // abc is 3 bytes long, so one back from the end is 2.
  EXPECT_EQ(file.Seek(-1, UVOFileObject::seekEnd), 2u);
  EXPECT_EQ(file.GetPointer(), 2u);
  EXPECT_EQ(file.SetEndOfFile(), memory->SetEndOfFile());
  UVOFileObject* twin = file.Duplicate();
  EXPECT_EQ(twin->GetLength(), memory->GetLength());
  delete twin;
  owning->Release(owning);
}

}  // namespace
