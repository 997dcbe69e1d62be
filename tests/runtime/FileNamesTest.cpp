// Names against the save directory: Rename, delete, FindFile, IsExisting and the plain-name fallback
// of Open, with names that try to leave the folder.
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "script/machine/Array.h"

namespace {

using FileNames = FileFixture;

// One script name and the form it must take. The kept form uses backslashes, whichever slash the
// script wrote.
struct NameCase {
  const char16_t* name;
  const char* kept;  // the name inside the save directory, or null when it is refused
};

// A relative name keeps its folders, but a name with a root or a drive is cut down to its last
// part. So "/etc/../game.sav" is kept as "game.sav", while "sub/../game.sav" is refused although
// it would end up inside. A name with nothing left after the cut, such as "/", is refused as well.
TEST_F(FileNames, NamesAreKeptInsideTheSaveDirectory) {
  // The second byte of 表 in Shift_JIS is 0x5C, the code of the backslash. That row fails if a name
  // is split byte by byte in that encoding.
  const NameCase cases[] = {
      {u"game.sav", "game.sav"},
      {u"sub\\game.sav", "sub\\game.sav"},
      {u"sub/./game.sav", "sub\\game.sav"},
      {u"\\etc\\game.sav", "game.sav"},
      {u"/etc/game.sav", "game.sav"},
      {u"C:game.sav", "game.sav"},
      {u"C:\\Windows\\game.sav", "game.sav"},
      {u"/etc/../game.sav", "game.sav"},
      {u"表\\game.sav", "表\\game.sav"},
      {u"..\\game.sav", nullptr},
      {u"../game.sav", nullptr},
      {u"sub/../../../game.sav", nullptr},
      {u"sub/../game.sav", nullptr},
      {u"..", nullptr},
      {u".", nullptr},
      {u"sub\\..", nullptr},
      {u"C:\\", nullptr},
      {u"/", nullptr},
      {u"", nullptr},
  };
  const std::string save = EString(environment_->saveDirectory).GetBuffer();
  for (const NameCase& c : cases) {
    SCOPED_TRACE(Narrow(QVTString(c.name)));
    const uint32_t length = uint32_t(std::char_traits<char16_t>::length(c.name));
    // With the environment: inside its save directory.
    EString out("untouched");
    const bool kept = MakeSaveDirectoryName(ctx, c.name, length, &out);
    EXPECT_EQ(kept, c.kept != nullptr);
    // The expectation above does not stop the test, so c.kept is tested again before it is joined
    // to a string.
    if (kept && c.kept != nullptr) {
      EXPECT_EQ(std::string(out.GetBuffer()), save + "\\" + c.kept);
    }
    // Without one: the same rule against the current folder.
    EString relative("untouched");
    const bool keptHere = MakeRelativeSaveName(c.name, length, &relative);
    EXPECT_EQ(keptHere, c.kept != nullptr);
    if (keptHere && c.kept != nullptr) {
      EXPECT_STREQ(relative.GetBuffer(), c.kept);
    } else {
      // A refused name must leave the output as it was, so a caller has to look at the returned
      // bool and not at the text.
      EXPECT_STREQ(relative.GetBuffer(), "untouched");
    }
  }
}

// An empty second name means delete, 0 is success and 1 is refusal. "/tmp/escaped.sav" succeeds
// because its last part lands in the save directory. "../escaped.sav" is refused, and a.sav must
// then still be there: a bad target must not cost the source.
TEST_F(FileNames, RenameAndDeleteNeverReachOutsideTheSaveDirectory) {
  struct Case {
    const char16_t* from;
    const char16_t* to;
    int32_t result;
    std::vector<std::string> present;  // relative to the test folder, afterwards
    std::vector<std::string> absent;
  } cases[] = {
      {u"a.sav", u"b.sav", 0, {"save/b.sav", "victim.txt"}, {"save/a.sav"}},
      {u"a.sav", u"../escaped.sav", 1, {"save/a.sav"}, {"escaped.sav", "save/escaped.sav"}},
      {u"a.sav", u"/tmp/escaped.sav", 0, {"save/escaped.sav"}, {"escaped.sav", "save/a.sav"}},
      {u"../victim.txt", u"moved.txt", 1, {"victim.txt"}, {"save/moved.txt"}},
      {u"..\\victim.txt", u"", 1, {"victim.txt"}, {}},
      {u"sub/../../victim.txt", u"", 1, {"victim.txt"}, {}},
      {u"", u"", 1, {"victim.txt", "save/a.sav"}, {}},
      {u"/tmp/elsewhere/a.sav", u"", 0, {"victim.txt"}, {"save/a.sav"}},
      {u"a.sav", u"", 0, {"victim.txt"}, {"save/a.sav"}},
      {u"a.sav", u"..", 1, {"save/a.sav"}, {}},
      {u"..", u"x", 1, {"save/a.sav", "victim.txt"}, {"save/x"}},
      {u"a.sav", u"sub\\..", 1, {"save/a.sav"}, {}},
      {u"missing.sav", u"", 1, {"save/a.sav"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(QVTString(c.from)) + " -> " + Narrow(QVTString(c.to)));
    // Both files are written again for each row, because rows before it may have renamed or
    // deleted a.sav.
    testsupport::WriteWholeFile(Disk("victim.txt"), "outside");
    testsupport::WriteWholeFile(Saved("a.sav"), "inside");
    QVTFile file;
    EXPECT_EQ(CallInteger(&file, u"Rename", {Str(c.from), Str(c.to)}), c.result);
    for (const std::string& p : c.present) EXPECT_TRUE(Exists(p)) << p;
    for (const std::string& p : c.absent) EXPECT_FALSE(Exists(p)) << p;
    // Leftovers such as save/b.sav from the first row are removed so that the checks of later rows
    // see only their own results.
    for (const char* stray : {"save/b.sav", "save/escaped.sav", "save/moved.txt", "save/victim.txt"})
      std::filesystem::remove(Disk(stray));
  }
  // One name alone deletes.
  testsupport::WriteWholeFile(Saved("a.sav"), "inside");
  QVTFile file;
  EXPECT_EQ(CallInteger(&file, u"Rename", {Str(u"a.sav")}), 0);
  EXPECT_FALSE(Exists("save/a.sav"));
}

// Elements that are null or not strings come out as "<?>". The list keeps its length and order,
// and foreign elements stay visible in the comparison.
std::vector<std::u16string> Names(const QVTArray& array) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < array.elements.GetSize(); ++i) {
    QVTObject* o = array.elements.GetAt(i);
    out.push_back(o != nullptr && o->header.type == qvtObjectString ? Units(GetStringValueText(o)) : u"<?>");
  }
  return out;
}

TEST_F(FileNames, FindFileAddsOnlyFilesOfTheSaveDirectory) {
  testsupport::WriteWholeFile(Saved("one.sav"), "1");
  testsupport::WriteWholeFile(Saved("two.sav"), "2");
  testsupport::WriteWholeFile(Saved("note.txt"), "n");
  std::filesystem::create_directories(Saved("folder.sav"));
  testsupport::WriteWholeFile(Disk("outside.sav"), "o");
  struct Case {
    const char16_t* pattern;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"*.sav", {u"one.sav", u"two.sav"}},
      {u"../*.sav", {}},
      {u"/tmp/*.sav", {u"one.sav", u"two.sav"}},
      {u"..", {}},
      {u"", {}},
      {u"*.none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(QVTString(c.pattern)));
    QVTArray array;
    // The Integer in slot 0 shows that FindFile appends. It must still be first, as "<?>", with
    // the names after it.
    array.SetElement(0, Int(7));
    QVTFile file;
    // The answer is 0 even when the pattern is refused or matches nothing, so a script can tell
    // only from the Array's size.
    EXPECT_EQ(CallInteger(&file, u"FindFile", {new DoubleReference(&array), Str(c.pattern)}), 0);
    std::vector<std::u16string> expected = {u"<?>"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(Names(array), expected);
  }
}

// here.txt is found in the data folder and saved.txt in the save directory, each answered with -1
// for true. A null or empty name counts as not existing and is no error. Asking must not leave the
// File open.
TEST_F(FileNames, IsExistingAsksTheOpener) {
  testsupport::WriteWholeFile(Disk("data/here.txt"), "x");
  testsupport::WriteWholeFile(Saved("saved.txt"), "x");
  QVTFile file;
  EXPECT_EQ(CallInteger(&file, u"IsExisting", {Str(u"here.txt")}), -1);
  EXPECT_EQ(CallInteger(&file, u"IsExisting", {Str(u"saved.txt")}), -1);
  EXPECT_EQ(CallInteger(&file, u"IsExisting", {Str(u"gone.txt")}), 0);
  EXPECT_EQ(CallInteger(&file, u"IsExisting", {Str(u"")}), 0);
  EXPECT_EQ(CallInteger(&file, u"IsExisting", {nullptr}), 0);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileNames, ThePlainNameFallbackIsForReadingOnly) {
  // "../made.txt" taken from the test folder would land here, outside what the test owns. A file
  // of that name may already be there, so the test compares before and after and does not demand
  // that it is absent.
  const std::filesystem::path above = std::filesystem::path(root_).parent_path() / "made.txt";
  const bool aboveBefore = std::filesystem::exists(above);
  testsupport::WriteWholeFile(Disk("plain.txt"), "plain\n");
  QVTFile file;
  // Reading falls back to the name itself when the search list and the save directory lack it.
  ASSERT_EQ(CallInteger(&file, u"Open", {Str(u"plain.txt")}), 0);
  QVTString line;
  EXPECT_EQ(CallInteger(&file, u"ReadText", {new DoubleReference(&line)}), 0);
  EXPECT_EQ(Units(line.text), u"plain");
  // Writing goes only to the save directory: an existing name there, or a new one with create.
  for (int32_t mode : {0x4, 0x6, 0x16}) {
    EXPECT_EQ(CallInteger(&file, u"Open", {Str(u"plain.txt"), Int(mode)}), 1) << mode;
    EXPECT_EQ(CallInteger(&file, u"Open", {Str(u"../made.txt"), Int(mode | 1)}), 1) << mode;
  }
  EXPECT_EQ(CallInteger(&file, u"Open", {Str(u"plain.txt"), Int(0x5)}), 0);
  // The answer counts the line end too: 3 characters and the CR LF pair make 5 bytes.
  EXPECT_EQ(CallInteger(&file, u"WriteText", {Str(u"new")}), 5);
  file.CloseFile();
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("plain.txt")), "plain\n");
  EXPECT_EQ(testsupport::ReadWholeFile(Saved("plain.txt")), "new\r\n");
  EXPECT_FALSE(Exists("made.txt"));
  EXPECT_FALSE(Exists("save/made.txt"));
  EXPECT_EQ(std::filesystem::exists(above), aboveBefore);
}

// With no environment there is no save directory, and the current folder takes its place. Climbing
// out of it is still refused, for Open as well as for Rename.
TEST_F(FileNames, WithoutAnEnvironmentWritesKeepToTheCurrentFolder) {
  // The environment must be cleared before the first call, as each call looks it up through ctx.
  ctx->environment = nullptr;
  const std::filesystem::path above = std::filesystem::path(root_).parent_path() / "made.txt";
  const bool aboveBefore = std::filesystem::exists(above);
  testsupport::WriteWholeFile(Disk("here.txt"), "here\n");
  QVTFile file;
  EXPECT_EQ(CallInteger(&file, u"Open", {Str(u"here.txt")}), 0);
  EXPECT_EQ(CallInteger(&file, u"Open", {Str(u"../made.txt"), Int(0x5)}), 1);
  EXPECT_EQ(CallInteger(&file, u"Open", {Str(u"made.txt"), Int(0x5)}), 0);
  file.CloseFile();
  EXPECT_TRUE(Exists("made.txt"));
  EXPECT_EQ(std::filesystem::exists(above), aboveBefore);
  // The refused rename must leave made.txt in place, because the next call renames it to kept.txt.
  EXPECT_EQ(CallInteger(&file, u"Rename", {Str(u"made.txt"), Str(u"../made.txt")}), 1);
  EXPECT_EQ(CallInteger(&file, u"Rename", {Str(u"made.txt"), Str(u"kept.txt")}), 0);
  EXPECT_TRUE(Exists("kept.txt"));
}

}  // namespace
