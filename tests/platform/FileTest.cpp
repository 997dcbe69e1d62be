#include "platform/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Names on disk are written in UTF-8 (u8 literals); names handed to the platform layer are code page
// 932 (plain literals).
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The system's notation of a disk path: code page 932, "\" separators.
std::string Ansi(const std::string& utf8) {
  std::string out = Utf8ToAnsi(utf8);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

void Touch(const std::string& path, const std::string& content = "x") {
  testsupport::WriteWholeFile(path, content);
}

// A fresh folder that is also the current folder while the test runs.
class FileTest : public testsupport::TempFolderTest {
 protected:
  std::string Read(const std::string& path) const { return testsupport::ReadWholeFile(path); }
};

TEST_F(FileTest, NamesFoundWithoutRegardToCase) {
  Touch(Disk("Data/Images/Title.BMP"), "title");
  Touch(Disk("Data/sound.wav"), "sound");
  Touch(Disk(U8(u8"漢字フォルダ/ファイル.txt")), "kanji");
  Touch(Disk(U8(u8"ソース/表.txt")), "trail");  // both names hold a 0x5C trail byte in code page 932
  Touch(Disk(U8(u8"Ｆｕｌｌ/ａｂ.txt")), "full");
  Touch(Disk("Twin/abc"), "lower");
  Touch(Disk("Twin/Abc"), "mixed");
  Touch(Disk("Twin/ABC"), "upper");

  struct Case {
    std::string name;  // code page 932
    std::string disk;  // expected relative name on disk
    bool exists;
  } cases[] = {
      {"data\\images\\title.bmp", "Data/Images/Title.BMP", true},
      {"DATA/Images\\TITLE.bmp", "Data/Images/Title.BMP", true},
      {"data\\.\\images\\..\\SOUND.WAV", "Data/sound.wav", true},
      {".\\data\\\\sound.wav", "Data/sound.wav", true},
      {"data\\images\\..\\..\\data\\sound.wav", "Data/sound.wav", true},
      {"漢字フォルダ\\ファイル.TXT", U8(u8"漢字フォルダ/ファイル.txt"), true},
      {"ソース\\表.TXT", U8(u8"ソース/表.txt"), true},
      {"ｆｕｌｌ\\ＡＢ.TXT", U8(u8"Ｆｕｌｌ/ａｂ.txt"), true},
      {"twin\\abc", "Twin/abc", true},  // the exact spelling first
      {"twin\\aBC", "Twin/ABC", true},  // else the first in byte order
      // Names that must not match, and names that keep the given spelling.
      {"data\\sound", "Data/sound", false},
      {"data\\sound.wa", "Data/sound.wa", false},
      {"data\\sound.wav2", "Data/sound.wav2", false},
      {"data\\sound.mp3", "Data/sound.mp3", false},
      {"data\\NewFolder\\New.TXT", "Data/NewFolder/New.TXT", false},
      {"missing\\images\\title.bmp", "missing/images/title.bmp", false},
  };
  const std::string absolute = Ansi(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = Disk(c.disk);
    // Relative, absolute with a leading separator, and with a drive letter.
    for (const std::string& name : {c.name, absolute + "\\" + c.name, "C:" + absolute + "/" + c.name}) {
      EXPECT_EQ(ResolvePath(name.c_str()), expected) << name;
      FileHandle file = OpenFile(name.c_str(), kFileRead | kFileShareRead);
      EXPECT_EQ(file != INVALID_FILE_HANDLE, c.exists) << name;
      if (file != INVALID_FILE_HANDLE) CloseFile(file);
      EXPECT_EQ(GetFileAttributes(name.c_str()) != kInvalidAttributes, c.exists) << name;
    }
  }
  EXPECT_EQ(ResolvePath(""), "");
  EXPECT_EQ(ResolvePath("C:"), "/");
  EXPECT_EQ(ResolvePath("\\..\\.."), "/");
}

TEST_F(FileTest, FullPathNames) {
  const std::string current = GetCurrentDirectory();
  EXPECT_EQ(current, Ansi(root_));
  struct Case {
    std::string name;
    std::string full;
    std::string fileName;
  } cases[] = {
      {"a.txt", current + "\\a.txt", "a.txt"},
      {"Sub/../B.TXT", current + "\\B.TXT", "B.TXT"},  // spelling kept, nothing looked up
      {"C:\\x\\y\\..\\z.txt", "C:\\x\\z.txt", "z.txt"},
      {"\\x\\.\\y", "\\x\\y", "y"},
      {"dir\\", current + "\\dir\\", ""},
      {"ソ\\表", current + "\\ソ\\表", "表"},  // 0x5C trail bytes are not separators
      {"\\..\\..\\..", "\\", ""},
      {"C:", "C:\\", ""},
  };
  for (const Case& c : cases) {
    size_t offset = 99;
    const std::string full = GetFullPathName(c.name.c_str(), &offset);
    EXPECT_EQ(full, c.full) << c.name;
    ASSERT_LE(offset, full.size()) << c.name;
    EXPECT_EQ(full.substr(offset), c.fileName) << c.name;
  }
  // A path far longer than 256 bytes stays whole.
  std::string longName(300, 'n');
  EXPECT_EQ(GetFullPathName((longName + "\\f").c_str()), current + "\\" + longName + "\\f");
  EXPECT_EQ(GetFullPathName(""), "");
}

TEST_F(FileTest, OpenFlags) {
  Touch(Disk("old.bin"), "old contents");
  // Without create only an existing file opens; with create it is made or emptied.
  EXPECT_EQ(OpenFile("missing.bin", kFileRead | kFileShareRead), INVALID_FILE_HANDLE);
  EXPECT_EQ(OpenFile("missing.bin", kFileWrite), INVALID_FILE_HANDLE);
  EXPECT_FALSE(fs::exists(Disk("missing.bin")));
  FileHandle file = OpenFile("OLD.BIN", kFileCreate | kFileWrite);
  ASSERT_NE(file, INVALID_FILE_HANDLE);
  EXPECT_EQ(GetFileSize(file), 0);
  EXPECT_EQ(WriteFile(file, "new", 3), 3);
  EXPECT_EQ(ReadFile(file, nullptr, 0), 0);
  char buffer[16];
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer), -1);  // no read access
  CloseFile(file);
  EXPECT_EQ(Read(Disk("old.bin")), "new");

  // Share bits alone: a handle that can neither read nor write.
  file = OpenFile("old.bin", kFileShareRead | kFileShareWrite);
  ASSERT_NE(file, INVALID_FILE_HANDLE);
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer), -1);
  EXPECT_EQ(WriteFile(file, "x", 1), -1);
  EXPECT_EQ(GetFileSize(file), 3);
  CloseFile(file);
  // Create without access still empties the file.
  file = OpenFile("old.bin", kFileCreate);
  ASSERT_NE(file, INVALID_FILE_HANDLE);
  CloseFile(file);
  EXPECT_EQ(Read(Disk("old.bin")), "");

  // Write only, read only, and a folder, which is not a file.
  file = OpenFile("old.bin", kFileRead);
  EXPECT_EQ(WriteFile(file, "x", 1), -1);
  CloseFile(file);
  fs::create_directory(Disk("Folder"));
  EXPECT_EQ(OpenFile("folder", kFileRead), INVALID_FILE_HANDLE);
  EXPECT_EQ(OpenFile("folder", kFileRead | kFileWrite | kFileCreate), INVALID_FILE_HANDLE);
  EXPECT_EQ(OpenFile("folder", 0), INVALID_FILE_HANDLE);
  // Missing folders are not made.
  EXPECT_EQ(OpenFile("no\\such\\file", kFileCreate | kFileWrite), INVALID_FILE_HANDLE);
}

TEST_F(FileTest, PositionsSizesAndDuplicates) {
  FileHandle file = OpenFile("data.bin", kFileCreate | kFileRead | kFileWrite);
  ASSERT_NE(file, INVALID_FILE_HANDLE);
  std::string hundred(100, 'a');
  for (int i = 0; i < 100; ++i) hundred[i] = static_cast<char>(i);
  ASSERT_EQ(WriteFile(file, hundred.data(), 100), 100);
  EXPECT_EQ(SeekFile(file, -10, 2), 90);
  EXPECT_EQ(SeekFile(file, -1, 0), -1);  // fails and leaves the position alone
  EXPECT_EQ(SeekFile(file, 0, 1), 90);
  EXPECT_EQ(SeekFile(file, 5, 3), -1);

  // A duplicate shares the position.
  FileHandle copy = DuplicateFile(file);
  ASSERT_NE(copy, INVALID_FILE_HANDLE);
  char byte = 0;
  EXPECT_EQ(ReadFile(copy, &byte, 1), 1);
  EXPECT_EQ(byte, 90);
  EXPECT_EQ(SeekFile(file, 0, 1), 91);
  CloseFile(copy);
  char buffer[32];
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer), 9);  // to the end
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer), 0);

  // 64-bit positions and sizes; set-end cuts and lengthens at the position.
  const int64_t far = (int64_t{1} << 32) + 5;
  EXPECT_EQ(SeekFile(file, far, 0), far);
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(GetFileSize(file), far);
  EXPECT_EQ(SeekFile(file, 0, 2), far);
  EXPECT_EQ(SeekFile(file, 50, 0), 50);
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(GetFileSize(file), 50);
  EXPECT_TRUE(FlushFile(file));
  CloseFile(file);
  EXPECT_EQ(Read(Disk("data.bin")), hundred.substr(0, 50));

  EXPECT_EQ(ReadFile(INVALID_FILE_HANDLE, buffer, 1), -1);
  EXPECT_EQ(GetFileSize(INVALID_FILE_HANDLE), -1);
  EXPECT_EQ(DuplicateFile(INVALID_FILE_HANDLE), INVALID_FILE_HANDLE);
}

TEST_F(FileTest, FileTimes) {
  FileHandle file = OpenFile("t.bin", kFileCreate | kFileWrite);
  ASSERT_NE(file, INVALID_FILE_HANDLE);
  // 2001-02-03 04:05:06.7 UTC and 1999-12-31 23:59:59 UTC as FILETIME values.
  const uint64_t write = 126256467067000000ull, access = 125911583990000000ull;
  EXPECT_TRUE(SetFileTimes(file, nullptr, &access, &write));
  uint64_t creation = 0, gotAccess = 0, gotWrite = 0;
  EXPECT_TRUE(GetFileTimes(file, &creation, &gotAccess, &gotWrite));
  EXPECT_EQ(gotWrite, write);
  EXPECT_EQ(gotAccess, access);
  EXPECT_NE(creation, 0u);
  // A null time is left as it is.
  const uint64_t later = write + 10000000;
  EXPECT_TRUE(SetFileTimes(file, nullptr, nullptr, &later));
  EXPECT_TRUE(GetFileTimes(file, nullptr, &gotAccess, &gotWrite));
  EXPECT_EQ(gotWrite, later);
  EXPECT_EQ(gotAccess, access);
  CloseFile(file);
  struct stat st;
  ASSERT_EQ(stat(Disk("t.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 981173107);  // 2001-02-03 04:05:07 UTC
}

TEST_F(FileTest, StandardHandles) {
  EXPECT_EQ(GetStandardInput(), 0);
  EXPECT_EQ(GetStandardOutput(), 1);
  EXPECT_EQ(GetStandardError(), 2);
  // Closing a standard handle leaves the stream open; a duplicate of it can be closed.
  FileHandle copy = DuplicateFile(GetStandardOutput());
  ASSERT_NE(copy, INVALID_FILE_HANDLE);
  EXPECT_TRUE(CloseFile(copy));
  EXPECT_TRUE(CloseFile(GetStandardError()));
  EXPECT_EQ(WriteFile(GetStandardError(), "", 0), 0);
  EXPECT_NE(fcntl(2, F_GETFD), -1);
}

TEST_F(FileTest, FoldersMovesAndDeletes) {
  // CreateDirectories makes every missing folder and finds existing ones in any case.
  fs::create_directory(Disk("Save"));
  EXPECT_TRUE(CreateDirectories("save\\One\\Two"));
  EXPECT_TRUE(fs::is_directory(Disk("Save/One/Two")));
  EXPECT_TRUE(CreateDirectories("SAVE/one/two/"));
  EXPECT_FALSE(fs::exists(Disk("SAVE")));
  Touch(Disk("Save/file"));
  EXPECT_FALSE(CreateDirectories("save\\file\\below"));
  EXPECT_FALSE(CreateDirectory("save\\one"));  // exists
  EXPECT_FALSE(CreateDirectory("save\\x\\y"));  // one level only
  EXPECT_TRUE(CreateDirectory("save\\x"));
  EXPECT_EQ(GetFileAttributes("SAVE\\X"), kAttributeDirectory);
  EXPECT_EQ(GetFileAttributes("save\\file"), kAttributeNormal);

  // MoveFile fails when the target exists; a change of case alone renames.
  Touch(Disk("Save/a.txt"), "a");
  Touch(Disk("Save/b.txt"), "b");
  EXPECT_FALSE(MoveFile("save\\a.txt", "save\\B.TXT"));
  EXPECT_EQ(Read(Disk("Save/b.txt")), "b");
  EXPECT_TRUE(MoveFile("save\\A.TXT", "save\\one\\c.txt"));
  EXPECT_EQ(Read(Disk("Save/One/c.txt")), "a");
  EXPECT_TRUE(MoveFile("save\\b.txt", "save\\B.txt"));
  EXPECT_TRUE(fs::exists(Disk("Save/B.txt")));
  EXPECT_FALSE(fs::exists(Disk("Save/b.txt")));
  EXPECT_FALSE(MoveFile("save\\missing", "save\\other"));
  // ReplaceFile takes the place of an existing file, found in any case.
  Touch(Disk("Save/new.txt"), "new");
  EXPECT_TRUE(ReplaceFile("save\\NEW.txt", "save\\b.TXT"));
  EXPECT_EQ(Read(Disk("Save/B.txt")), "new");
  EXPECT_FALSE(fs::exists(Disk("Save/new.txt")));
  EXPECT_FALSE(ReplaceFile("save\\missing", "save\\B.txt"));
  EXPECT_EQ(Read(Disk("Save/B.txt")), "new");

  // Delete files, not folders; remove empty folders only.
  EXPECT_FALSE(DeleteFile("save\\one"));
  EXPECT_TRUE(DeleteFile("save\\ONE\\C.TXT"));
  EXPECT_FALSE(DeleteFile("save\\one\\c.txt"));
  EXPECT_FALSE(RemoveDirectory("save\\one"));
  EXPECT_TRUE(RemoveDirectory("save\\one\\two"));
  EXPECT_TRUE(RemoveDirectory("save\\one"));
  EXPECT_EQ(GetFileAttributes("save\\one"), kInvalidAttributes);

  // Read-only and hidden entries.
  Touch(Disk("Save/.hidden"));
  chmod(Disk("Save/file").c_str(), 0444);
  EXPECT_EQ(GetFileAttributes("save\\file"), kAttributeReadOnly);
  EXPECT_EQ(GetFileAttributes("save\\.hidden"), kAttributeHidden);
}

TEST_F(FileTest, CurrentAndExecutableFolders) {
  fs::create_directories(Disk(U8(u8"漢字/Sub")));
  EXPECT_TRUE(SetCurrentDirectory("漢字\\sub"));
  EXPECT_EQ(fs::current_path(), fs::path(Disk(U8(u8"漢字/Sub"))));
  EXPECT_EQ(GetCurrentDirectory(), Ansi(root_) + "\\漢字\\Sub");
  EXPECT_TRUE(SetCurrentDirectory(".."));
  EXPECT_FALSE(SetCurrentDirectory("missing"));
  EXPECT_EQ(GetCurrentDirectory(), Ansi(root_) + "\\漢字");

  const std::string exe = GetExecutablePath();
  const std::string dir = GetExecutableDirectory();
  EXPECT_EQ(exe, Ansi(fs::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ(exe.substr(0, dir.size() + 1), dir + "\\");
  EXPECT_EQ(exe.find('\\', dir.size() + 1), std::string::npos);
}

TEST(Wildcard, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything.at.all", true},
      {"*", "noext", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"*.*", ".profile", true},
      {"*.", "noext", true},
      {"*.", "a.b", false},
      {"*.txt", "Readme.TXT", true},
      {"*.txt", "a.b.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "a.txt2", false},
      {"*.txt", "atxt", false},
      {"data*", "DATA01.bin", true},
      {"data*", "dat", false},
      {"save?.dat", "SAVE1.dat", true},
      {"save?.dat", "save10.dat", false},
      {"save?.dat", "save.dat", true},  // "?" before a dot may match nothing
      {"???", "ab", true},
      {"???", "abcd", false},
      {"a?c", "ac", false},
      {"a?c", "a.c", false},
      {"file.bmp", "FILE.BMP", true},
      {"file.bmp", "file.bm", false},
      {"file.bmp", "xfile.bmp", false},
      {"漢?.txt", "漢字.TXT", true},  // a double-byte character is one character
      {"漢??.txt", "漢字.txt", true},
      {"ﾃﾞｰﾀ*", "ﾃﾞｰﾀ1", true},
      {"ｓａｖｅ*", "ＳＡＶＥ１", true},  // full-width letters fold
      {"ソ*", "ソース", true},
      {"*表", "一覧表", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

TEST_F(FileTest, FolderSearch) {
  Touch(Disk("Data/b.TXT"), "bb");
  Touch(Disk("Data/A.txt"), "a");
  Touch(Disk("Data/c.dat"));
  Touch(Disk("Data/noext"));
  Touch(Disk(U8(u8"Data/漢字.txt")));
  Touch(Disk(U8(u8"Data/café.txt")));  // no code page 932 name: never listed
  fs::create_directory(Disk("Data/sub"));

  auto names = [](const char* pattern) {
    std::vector<std::string> out;
    FileSearch search;
    FindData data;
    for (bool more = search.First(pattern, &data); more; more = search.Next(&data)) out.push_back(data.name);
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names("data\\*.txt"), (Names{"A.txt", "b.TXT", "漢字.txt"}));
  EXPECT_EQ(names("DATA/*"), (Names{"A.txt", "b.TXT", "c.dat", "noext", "sub", "漢字.txt"}));
  EXPECT_EQ(names("data\\*.*"), names("data\\*"));
  EXPECT_EQ(names("data\\*."), (Names{"noext", "sub"}));
  EXPECT_EQ(names((Ansi(root_) + "\\data\\B.txt").c_str()), (Names{"b.TXT"}));
  EXPECT_EQ(names("data\\SUB"), (Names{"sub"}));
  EXPECT_EQ(names("data\\*.bmp"), Names{});
  EXPECT_EQ(names("missing\\*"), Names{});
  EXPECT_EQ(names("data\\"), Names{});
  EXPECT_EQ(names(""), Names{});

  FileSearch search;
  FindData data;
  ASSERT_TRUE(search.First("data\\b.*", &data));
  EXPECT_EQ(data.attributes, kAttributeNormal);
  EXPECT_EQ(data.size, 2u);
  struct stat st;
  ASSERT_EQ(stat(Disk("Data/b.TXT").c_str(), &st), 0);
  EXPECT_EQ(data.lastWrite, static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100 +
                                116444736000000000ull);
  EXPECT_FALSE(search.Next(&data));
  ASSERT_TRUE(search.First("data\\s*", &data));
  EXPECT_EQ(data.attributes, kAttributeDirectory);
  // The current folder when the pattern has none.
  fs::current_path(Disk("Data"));
  EXPECT_EQ(names("?.txt"), (Names{"A.txt", "b.TXT"}));
}

}  // namespace
