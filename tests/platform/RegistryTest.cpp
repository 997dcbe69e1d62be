/*
 * Tests the registry calls against a store kept as a text file in a folder made for each test.
 * Values go in through the API and are read back after a forced reload, or the file is written
 * directly and the API is asked what it makes of it. The error paths cover bad handles, missing
 * entries, corrupt files and failed writes. One key is different: its value comes from the
 * environment and is not kept in the file.
 */
#include "platform/Registry.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/RegistryTestSupport.h"

using namespace platform;

namespace {

using Registry = testsupport::RegistryStoreTest;

// Asks twice: with a null buffer the call only reports the size, then a string of that size takes
// the bytes. If the first call fails the result is the text "<missing>", which keeps a missing
// value apart from an empty one.
std::string QueryBytes(HKEY key, const char* name, uint32_t* type = nullptr) {
  uint32_t size = 0;
  if (RegQueryValueEx(key, name, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string data(size, '\0');
  EXPECT_EQ(RegQueryValueEx(key, name, type, data.data(), &size), ERROR_SUCCESS);
  return data;
}

// "ソ" is 0x83 0x5C: its trail byte is a backslash that must not split the key name.
const char kJapaneseKey[] = "ソフト\\セーブ";

TEST_F(Registry, ValuesPersistAcrossAReload) {
  HKEY key = 0;
  uint32_t disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Game\\Options", 0xF003F, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // The bytes =, %, newline and ] have a meaning in the store's text form, and 0 would end a C
  // string, so data written without encoding would not come back the same.
  const uint8_t binary[] = {0, 1, '=', '%', 0xFF, '\n', ']'};
  struct Entry {
    const char* name;
    uint32_t type;
    std::string data;
  } entries[] = {
      {"Volume", REG_DWORD, std::string("\x40\x00\x00\x00", 4)},
      {"Title", REG_SZ, "ゲーム"},
      {"Blob", REG_BINARY, std::string(reinterpret_cast<const char*>(binary), sizeof binary)},
      {"", REG_SZ, "default value"},
      {"名前=[x]%", REG_SZ, ""},
  };
  // The length is passed explicitly and holds no terminator, so the zero bytes inside "Volume" and
  // "Blob" are stored and the empty value has length 0.
  for (const Entry& e : entries) {
    ASSERT_EQ(RegSetValueEx(key, e.name, e.type, e.data.data(), uint32_t(e.data.size())), ERROR_SUCCESS) << e.name;
  }
  HKEY japanese = 0;
  ASSERT_EQ(RegCreateKeyEx(key, kJapaneseKey, 0, &japanese, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(japanese, "n", REG_DWORD, "\1\0\0\0", 4), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(japanese), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  Reload();
  // Key and value names are found without regard to ASCII case.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\game\\options", 0, 0xF003F, &key), ERROR_SUCCESS);
  for (const Entry& e : entries) {
    // 99 is none of the stored types, so a query that leaves the type untouched shows up.
    uint32_t type = 99;
    EXPECT_EQ(QueryBytes(key, e.name, &type), e.data) << e.name;
    EXPECT_EQ(type, e.type) << e.name;
  }
  EXPECT_EQ(QueryBytes(key, "VOLUME"), entries[0].data);
  // Both longest lengths are in bytes without a terminator. The longest data is the 13 bytes of
  // "default value", ahead of the 7 of "Blob".
  uint32_t subKeys = 0, values = 0, longestName = 0, longestData = 0;
  ASSERT_EQ(RegQueryInfoKey(key, &subKeys, &values, &longestName, &longestData), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 1u);  // only "ソフト"; "セーブ" lies below it
  EXPECT_EQ(values, 5u);
  EXPECT_EQ(longestName, std::strlen("名前=[x]%"));
  EXPECT_EQ(longestData, std::strlen("default value"));
  ASSERT_EQ(RegOpenKeyEx(key, kJapaneseKey, 0, 0, &japanese), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(japanese, "N"), std::string("\1\0\0\0", 4));
  RegCloseKey(japanese);
  HKEY same = 0;
  // Creating a key that is there opens it; only the disposition tells the two apart.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Game\\Options", 0, &same, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(same);
  RegCloseKey(key);

  // The file is text; no temporary file is left beside it.
  std::string text = ReadStoreFile();
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the header.
  EXPECT_EQ(text.rfind("halvet registry 1\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Game\\Options]\n"), std::string::npos);
  std::vector<std::string> files;
  DIR* dir = opendir((root_ + "/config/halvet").c_str());
  ASSERT_NE(dir, nullptr);
  // The dot test drops "." and "..", which readdir returns as well.
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') files.push_back(e->d_name);
  closedir(dir);
  EXPECT_EQ(files, std::vector<std::string>{"registry.txt"});
}

TEST_F(Registry, MissingKeysValuesAndBadHandles) {
  // Starts non-zero so that the check below proves a failed open sets the handle to 0.
  HKEY key = 123;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nothing", 0, 0, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(RegOpenKeyEx(0x12345, "x", 0, 0, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(0x100000999ull), ERROR_INVALID_HANDLE);
  uint32_t size = 4;
  uint8_t buffer[4];
  EXPECT_EQ(RegQueryValueEx(HKEY_CURRENT_USER, "none", nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "A\\B", 0, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "long", REG_BINARY, "0123456789", 10), ERROR_SUCCESS);
  // The size goes in as the room in the buffer and comes back as the bytes needed: 4 in, 10 out.
  size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "long", nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(RegQueryValueEx(key, "missing", nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);

  // A key with a sub-key cannot go; a deleted key's open handle reads as deleted.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "A\\B"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(key, "long", nullptr, buffer, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "A\\B"), ERROR_FILE_NOT_FOUND);
  // An empty path would name the root itself, which cannot be deleted.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_INVALID_PARAMETER);
  // The handle outlives its key: queries on it fail, but it still has to be closed, and closing
  // succeeds.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The same call was refused above; with "B" gone, "A" has no sub-key left.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "A"), ERROR_SUCCESS);

  // A predefined root takes values directly, without being opened first.
  EXPECT_EQ(RegSetValueEx(HKEY_USERS, "v", REG_DWORD, "\1\2\3\4", 4), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(HKEY_USERS, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(HKEY_USERS, "v"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, CorruptStoreIsReadAsEmptyReportedOnceAndNeverOverwritten) {
  // An empty file counts as corrupt, whereas a missing file is an empty store that can be written,
  // as the end of this test shows.
  const char* const kCorrupt[] = {
      "",                                                          // no header
      "halvet registry 2\n",                                       // unknown version
      "halvet registry 1\nname=1:41\n",                            // a value before any key
      "halvet registry 1\n[HKEY_NOWHERE\\A]\n",                    // unknown root
      "halvet registry 1\n[HKEY_CURRENT_USER\\A]\nv=1:4\n",        // odd hex
      "halvet registry 1\n[HKEY_CURRENT_USER\\A]\nv=1:4g\n",       // not hex
      "halvet registry 1\n[HKEY_CURRENT_USER\\A]\nv=99999999999:\n",  // type too large
      "halvet registry 1\n[HKEY_CURRENT_USER\\A]\nv1:41\n",        // no "="
      "halvet registry 1\n[HKEY_CURRENT_USER\\A]\n[hkey_current_user\\a]\n",  // key twice
      "halvet registry 1\n[HKEY_CURRENT_USER\\A]\nv=1:\nV=1:\n",   // value twice
      "halvet registry 1\n[HKEY_CURRENT_USER\\A]\nv%4=1:\n",       // broken escape
      "halvet registry 1\n[HKEY_CURRENT_USER\\A]\n\x83\x5C=1:\n",  // raw byte from 0x7F
      "halvet registry 1\n[HKEY_CURRENT_USER\\A\n",                // unclosed key
  };
  for (const char* text : kCorrupt) {
    SCOPED_TRACE(text);
    // Writing and reloading come before the capture, so the report is counted over the three
    // registry calls below and nothing else.
    WriteStoreFile(text);
    Reload();
    testing::internal::CaptureStderr();
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    // Writes must be refused, not just reads left empty: saving now would replace the user's file
    // with a nearly empty one. The comparison with ReadStoreFile below checks that the bytes are
    // unchanged.
    EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "x", REG_SZ, "y", 1), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "B", 0, &key, nullptr), ERROR_BADDB);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadStoreFile(), text);
    EXPECT_NE(report.find(StorePath()), std::string::npos);
    // First and last occurrence at the same place mean exactly one. The line before is needed,
    // since with no occurrence both searches return npos and would be equal too.
    EXPECT_EQ(report.find(StorePath()), report.rfind(StorePath())) << "reported more than once";
  }
  // Once the bad file is gone the store works again.
  std::remove(StorePath().c_str());
  EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "x", REG_SZ, "y", 1), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(HKEY_CURRENT_USER, "x"), "y");
}

TEST_F(Registry, StoreFollowsChangesOnDiskAndKeepsItsStateWhenAWriteFails) {
  ASSERT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "first", REG_SZ, "1", 1), ERROR_SUCCESS);
  // Another writer replaces the file.
  WriteStoreFile("halvet registry 1\n[HKEY_CURRENT_USER]\nsecond=1:32\n");
  // The line second=1:32 holds type 1, REG_SZ, and the hex byte 32, which is the character "2".
  // There is no Reload here: the store has to notice the new file by itself, and "first" goes
  // because the file replaces what was held instead of being merged with it.
  EXPECT_EQ(QueryBytes(HKEY_CURRENT_USER, "second"), "2");
  EXPECT_EQ(QueryBytes(HKEY_CURRENT_USER, "first"), "<missing>");

  // The configuration folder is a file: the write fails and nothing changes.
  std::system(("rm -rf '" + root_ + "/config' && touch '" + root_ + "/config'").c_str());
  Reload();
  // With a plain file named config, the folder for the store cannot be made below it. The query
  // that follows checks that the refused value is not left in memory either.
  EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "third", REG_SZ, "3", 1), ERROR_CANTWRITE);
  EXPECT_EQ(QueryBytes(HKEY_CURRENT_USER, "third"), "<missing>");
}

const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST_F(Registry, AppDataIsTheDataFolderInTheSystemsNotation) {
  struct Case {
    const char* dataHome;  // UTF-8, as the environment holds it; null: unset, so below HOME
    const char* home;
    std::string expected;  // code page 932
  } cases[] = {
      {reinterpret_cast<const char*>(u8"/srv/ゲーム/data"), "/home/a", "\\srv\\ゲーム\\data"},
      {nullptr, "/home/user/", "\\home\\user\\.local\\share"},
      {"relative/ignored", "/home/b", "\\home\\b\\.local\\share"},
  };
  // The fixture puts back the XDG variables but not HOME, so this test keeps HOME itself.
  std::string savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
  for (const Case& c : cases) {
    if (c.dataHome != nullptr) {
      setenv("XDG_DATA_HOME", c.dataHome, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    setenv("HOME", c.home, 1);
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kShellFolders, 0, 0xF003F, &key), ERROR_SUCCESS);
    uint32_t type = 0;
    // The data includes its terminating zero, and so does the longest length checked below.
    EXPECT_EQ(QueryBytes(key, "appdata", &type), c.expected + '\0');
    EXPECT_EQ(type, REG_SZ);
    uint32_t longest = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &longest), ERROR_SUCCESS);
    EXPECT_EQ(longest, c.expected.size() + 1);
    // The value is computed, so it can be neither set nor deleted, even through a handle opened
    // with full access.
    EXPECT_EQ(RegSetValueEx(key, "AppData", REG_SZ, "x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(key, "AppData"), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
  }
  setenv("HOME", savedHome.c_str(), 1);
  // Nothing of it was written to the store.
  EXPECT_EQ(ReadStoreFile(), "");
}

}  // namespace
