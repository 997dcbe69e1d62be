/*
 * Loads a small test module by DLL-style names and checks how they lead to a file: case is
 * ignored, ".dll" may stand for ".so", and folders are tried in order. Tests that need a special
 * name or place copy the module there, with the process id in the path so that parallel runs do
 * not collide. Those for bare and relative names also move the current folder away during the
 * load, so that it cannot supply the file by chance.
 */
#include "platform/Module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CodePage.h"

// C linkage keeps the name unmangled and default visibility keeps it exported, so that
// ExecutableExports can look it up by this text.
extern "C" __attribute__((visibility("default"))) int PlatformTestsOwnExport() { return 42; }

namespace {

namespace fs = std::filesystem;
using namespace platform;

using AddFunction = int (*)(int, int);

// The module's folder in the system's notation.
std::string ModuleFolder() {
  // The build gives the folder in UTF-8, while LoadLibrary takes names in the ANSI code page.
  std::string folder = Utf8ToAnsi(HALVET_TEST_MODULE_DIR);
  for (char& c : folder)
    if (c == '/') c = '\\';
  return folder;
}

TEST(Module, LoadsByConfiguredDllName) {
  // "x.dll" that does not exist finds "x.so" beside it, looked up without regard to case.
  for (const std::string& name : {ModuleFolder() + "\\testmodule.DLL", ModuleFolder() + "/TestModule.so"}) {
    ModuleHandle module = LoadLibrary(name.c_str());
    ASSERT_NE(module, nullptr) << name << ": " << GetModuleError();
    auto add = reinterpret_cast<AddFunction>(GetProcAddress(module, "TestModuleAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    // A failed look-up must leave a reason behind, not just return null.
    EXPECT_NE(std::string(GetModuleError()), "");
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(Module, LoadsAFileNamedDll) {
  const fs::path folder = fs::temp_directory_path() / ("halvet-module-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // Here the file itself ends in ".dll", so no change of extension is needed, only a match between
  // "PLUGIN" and "Plugin".
  fs::copy_file(fs::path(HALVET_TEST_MODULE_DIR) / "TestModule.so", folder / "Plugin.dll",
                fs::copy_options::overwrite_existing);
  ModuleHandle module = LoadLibrary((Utf8ToAnsi(folder.string()) + "\\PLUGIN.dll").c_str());
  ASSERT_NE(module, nullptr) << GetModuleError();
  EXPECT_NE(GetProcAddress(module, "TestModuleAdd"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  fs::remove_all(folder);
}

TEST(Module, BareNamesLookInTheExecutablesFolderFirst) {
  // No extension means ".dll", which finds the ".so" beside it; the current folder is elsewhere.
  const fs::path exeFolder = fs::read_symlink("/proc/self/exe").parent_path();
  const std::string bare = "BareTestModule" + std::to_string(getpid());
  const fs::path copy = exeFolder / (bare + ".so");
  fs::copy_file(fs::path(HALVET_TEST_MODULE_DIR) / "TestModule.so", copy, fs::copy_options::overwrite_existing);
  const fs::path previous = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  // Only the first four letters change: "BareTestModule77" is asked for as "bareTestModule77".
  ModuleHandle module = LoadLibrary(("bare" + bare.substr(4)).c_str());  // other case
  // Restoring the folder and deleting the copy come before the assertions, because a failed ASSERT
  // leaves the test at once. The loaded module stays mapped after its file is unlinked.
  fs::current_path(previous);
  fs::remove(copy);
  ASSERT_NE(module, nullptr) << GetModuleError();
  EXPECT_NE(GetProcAddress(module, "TestModuleAdd"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Module, RelativeNamesLookInTheGivenFoldersInOrder) {
  // Two game folders: "sub\\plugin.dll" is the first folder's copy while it has one, else the second's;
  // a file there that is no module stops the look-up with the loader's reason.
  const fs::path root = fs::temp_directory_path() / ("halvet-folders-" + std::to_string(getpid()));
  const fs::path first = root / "first", second = root / "second";
  fs::create_directories(first / "sub");
  fs::create_directories(second / "sub");
  const fs::path module = fs::path(HALVET_TEST_MODULE_DIR) / "TestModule.so";
  fs::copy_file(module, second / "sub" / "Plugin.so");
  // One folder is given without a closing separator and one with it; both forms must work.
  const std::string folders[] = {Utf8ToAnsi(first.string()), Utf8ToAnsi(second.string()) + "\\"};
  const char* const list[] = {folders[0].c_str(), folders[1].c_str()};
  const fs::path previous = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  // The first folder has a "sub" but no plugin in it yet, so the search goes on to the second.
  ModuleHandle fromSecond = LoadLibrary("sub\\plugin.dll", list, 2);
  // Added only now, so the same relative name must switch to the first folder, although the second
  // folder's copy is still loaded.
  fs::copy_file(module, first / "sub" / "Plugin.so");
  ModuleHandle fromFirst = LoadLibrary("sub/PLUGIN.dll", list, 2);
  std::ofstream(first / "broken.so") << "not a module";
  ModuleHandle broken = LoadLibrary("broken.dll", list, 2);
  const std::string reason = GetModuleError();
  fs::current_path(previous);
  ASSERT_NE(fromSecond, nullptr) << GetModuleError();
  ASSERT_NE(fromFirst, nullptr);
  // Both copies export the same function, so the file that holds its address tells which one was
  // loaded.
  EXPECT_EQ(GetModuleFileNameOfAddress(GetProcAddress(fromSecond, "TestModuleAdd")),
            Utf8ToAnsi((second / "sub" / "Plugin.so").string()));
  EXPECT_EQ(GetModuleFileNameOfAddress(GetProcAddress(fromFirst, "TestModuleAdd")),
            Utf8ToAnsi((first / "sub" / "Plugin.so").string()));
  EXPECT_EQ(broken, nullptr);
  EXPECT_NE(reason.find("broken.so"), std::string::npos) << reason;
  // The file was found but could not be loaded; going on to the second folder would have ended in
  // a "not found" message instead.
  EXPECT_EQ(reason.find("not found"), std::string::npos) << reason;
  EXPECT_EQ(GetModuleFileNameOfAddress(nullptr), "");
  EXPECT_TRUE(FreeLibrary(fromSecond));
  EXPECT_TRUE(FreeLibrary(fromFirst));
  fs::remove_all(root);
}

TEST(Module, Failures) {
  EXPECT_EQ(LoadLibrary((ModuleFolder() + "\\missing.dll").c_str()), nullptr);
  EXPECT_NE(std::string(GetModuleError()).find("missing"), std::string::npos);
  EXPECT_EQ(LoadLibrary(""), nullptr);
  EXPECT_EQ(LoadLibrary(ModuleFolder().c_str()), nullptr);  // a folder
  EXPECT_EQ(GetProcAddress(nullptr, "TestModuleAdd"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Module, ExecutableExports) {
  ModuleHandle self = GetExecutableModule();
  ASSERT_NE(self, nullptr);
  auto own = reinterpret_cast<int (*)()>(GetProcAddress(self, "PlatformTestsOwnExport"));
  ASSERT_NE(own, nullptr) << GetModuleError();
  EXPECT_EQ(own(), 42);
  EXPECT_TRUE(FreeLibrary(self));
  // Freeing the handle must not unload the running program: its exports can still be looked up.
  EXPECT_NE(GetProcAddress(GetExecutableModule(), "PlatformTestsOwnExport"), nullptr);
}

}  // namespace
