/*
 * Runs the script environment against a work folder on disk, a test registry and XML documents
 * held in memory. A document goes through Load into LoadConfiguration, which fills variables,
 * search entries, save directory, display values, icons, cursors and plug-ins; the tests then read
 * these members or open files through them. The fixture starts the script runtime and makes the
 * work folder the current one, so relative paths land inside it, and undoes both afterwards. The
 * file tests give the same name different contents in different places, so the bytes read tell
 * where a file came from.
 */
#include "script/machine/Environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "base/RegistryKey.h"
#include "platform/File.h"
#include "platform/Resource.h"
#include "script/machine/Context.h"
#include "script/machine/ScriptRuntime.h"
#include "tests/TestFolder.h"
#include "tests/media/ArchiveTestSupport.h"
#include "tests/platform/IconTestSupport.h"
#include "tests/platform/RegistryTestSupport.h"

namespace {

std::u16string Units(const EStringBase<char16_t>& s) {
  return s.GetBuffer() != nullptr ? std::u16string(s.GetBuffer(), s.GetLength()) : std::u16string();
}
std::string Text(const EStringBase<char>& s) {
  return s.GetBuffer() != nullptr ? std::string(s.GetBuffer(), s.GetLength()) : std::string();
}
std::u16string Wide(const std::string& ansi) { return Units(EWideString(ansi.c_str(), -1)); }
std::string Variable(const QVTEnvironment& env, const char16_t* name) {
  const EWideString* value = env.GetVariable(name);
  return value != nullptr ? Text(EString(value->GetBuffer(), int32_t(value->GetLength()))) : "<none>";
}

// Everything a file object gives from its start.
std::string ReadAll(UVOFileObject* file) {
  std::string out;
  char buffer[512];
  // Rewinds first, so the result does not depend on where earlier reads or writes left the
  // position. A read of 0 bytes ends the loop.
  file->Seek(0, UVOFileObject::seekBegin);
  for (uint32_t n; (n = file->Read(buffer, sizeof buffer)) != 0;) out.append(buffer, n);
  return out;
}

// An environment that keeps what the document reader reports.
class RecordingEnvironment : public QVTEnvironment {
 public:
  // Keeps the messages in the order they arrive. Child nodes are plain description nodes, so a
  // fault inside an element does not come here.
  int32_t OnError(const char* message) override {
    errors.push_back(message);
    return 0;
  }
  std::vector<std::string> errors;
};

// A started script runtime, a registry store and a work folder of its own (the current folder).
class Environment : public testsupport::RegistryStoreTest {
 protected:
  // root_ comes from the base class, so that runs first. The old current folder is saved before
  // the switch, because TearDown has to return to it.
  void SetUp() override {
    RegistryStoreTest::SetUp();
    EQuorvelScript::Initialize(0);
    work_ = root_ + "/work";
    std::filesystem::create_directories(work_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);
  }
  // Undoes SetUp in reverse order, so the process has left the work folder before the base class
  // cleans up.
  void TearDown() override {
    std::filesystem::current_path(previous_);
    EQuorvelScript::Release();
    RegistryStoreTest::TearDown();
  }

  std::string Disk(const std::string& relative) const { return work_ + "/" + relative; }
  // A disk path in the system's notation ("\" separators).
  static std::string System(std::string path) {
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  // Returns LoadConfiguration's result, 0 when a top-level script element was found and 1 when
  // not. The seek is needed because writing leaves the position at the end. Passing the executable
  // as module lets icon and cursor names be looked up among its resources.
  static int32_t Load(QVTEnvironment& env, const std::string& document) {
    EMemoryFile file;
    file.Create(0);
    file.Write(document.data(), uint32_t(document.size()));
    file.Seek(0, UVOFileObject::seekBegin);
    return env.LoadConfiguration(&file, platform::GetExecutableModule());
  }
  // The file's contents opened through the environment, "<null>" when it does not open.
  static std::string Open(QVTEnvironment& env, const char* name, uint32_t flags = 0x12) {
    // OpenFile hands over ownership, so the pointer frees the file once the contents are copied.
    std::unique_ptr<UVOFileObject> file(env.OpenFile(name, flags));
    return file != nullptr ? ReadAll(file.get()) : "<null>";
  }

  std::string work_;
  std::filesystem::path previous_;
};

TEST_F(Environment, ExpandsKnownVariablesOnly) {
  QVTEnvironment env;
  env.SetVariable(u"CURRENT", u"F:\\game");
  env.SetVariable(u"V", u"$(CURRENT)");
  env.SetVariable(u"", u"empty");
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  } cases[] = {
      {u"$(CURRENT)\\data", u"F:\\game\\data"},
      {u"a$(CURRENT)b$(CURRENT)", u"aF:\\gameb" u"F:\\game"},
      {u"$(NOPE)\\x", u"$(NOPE)\\x"},
      {u"$(current)", u"$(current)"},  // names are case-sensitive
      {u"$x$ $", u"$x$ $"},
      {u"cost $5", u"cost $5"},
      {u"\\$(CURRENT", u"\\F:\\game"},  // without ")" the name runs to the end
      {u"$(CUR", u"$(CUR"},
      {u"$(V)", u"$(CURRENT)"},  // values are not expanded again
      {u"$()", u"empty"},
      {u"$(NOPE$(CURRENT))", u"$(NOPE$(CURRENT))"},  // an unknown reference stays whole
      {u"", u""},
  };
  // The text is scanned once. A name runs from "$(" to the first ")", so in "$(NOPE$(CURRENT))" it
  // is "NOPE$(CURRENT"; that is unknown, and the reference is copied as written with the known
  // name inside it left alone.
  for (const Case& c : cases) EXPECT_EQ(Units(env.ExpandPath(c.text)), c.expanded) << Text(EString(c.text));
  EXPECT_EQ(Units(env.ExpandPath(nullptr)), u"");

  // Long values and texts come out whole.
  std::u16string longValue(700, u'v');
  // The first result is 1 + 700 + 1 + 700 + 300 = 1702 units long, and the second has 600 units
  // before the reference, so neither value, text nor result may be cut at a small buffer size.
  env.SetVariable(u"LONG", longValue.c_str());
  std::u16string tail(300, u't');
  EXPECT_EQ(Units(env.ExpandPath((u"a$(LONG)b$(LONG)" + tail).c_str())), u"a" + longValue + u"b" + longValue + tail);
  EXPECT_EQ(Units(env.ExpandPath((tail + tail + u"$(CURRENT)").c_str())), tail + tail + u"F:\\game");
}

TEST_F(Environment, BaseDirectorySetsTheBuiltInVariables) {
  QVTEnvironment env;
  QVTContext machine;
  // One trailing "\" is dropped from the folder. The machine is a local of the test, so the
  // environment keeps the pointer without owning it.
  env.SetBaseDirectory(u"\\games\\first\\", &machine);
  EXPECT_EQ(env.machine, &machine);
  EXPECT_EQ(Variable(env, u"CURRENT"), "\\games\\first");
  EXPECT_EQ(Variable(env, u"SYSTEM"), "C:\\usr\\share");
  EXPECT_EQ(Variable(env, u"SYSDRV"), "C:");
  EXPECT_EQ(Variable(env, u"APPDATA"), System(root_ + "/data"));

  // The second call overwrites the built-in variables instead of adding more, so the count stays
  // at 4, and a null machine replaces the earlier one.
  env.SetBaseDirectory(u"\\games\\second", nullptr);
  EXPECT_EQ(Variable(env, u"CURRENT"), "\\games\\second");
  EXPECT_EQ(env.machine, nullptr);
  EXPECT_EQ(env.variables.GetSize(), 4u);
}

TEST_F(Environment, ConfigurationSetsEveryMember) {
  // plain exists while data is never made; both still become search entries, since a missing
  // folder is no reason to leave it out.
  std::filesystem::create_directories(Disk("plain"));
  testsupport::WriteWholeFile(Disk("pack.arc"), std::string(1, 'x'));  // not an archive: skipped
  RecordingEnvironment env;
  env.SetBaseDirectory(Wide(System(work_)).c_str(), nullptr);
  // The first element is no script and the last is a second one: both are passed over, and
  // second.qvi does not replace game.qvi. Unknown elements, unknown attributes, text and comments
  // inside the script are skipped without an error.
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\n"
      "<other><file path=\"ignored\"/></other>\n"
      "<script src=\"$(CURRENT)\\game.qvi\" extra=\"1\">\n"
      "  <envvar name=\"DATA\" def=\"" + System(Disk("data")) + "\"/>\n"
      "  <save_dir path=\"$(DATA)\\save\"/>\n"
      "  <file path=\"$(CURRENT)\\plain\\\"/>\n"
      "  <file path=\"$(DATA)\" unknown=\"x\"/>\n"
      "  <archive key=\"k\" path=\"$(CURRENT)\\pack.arc\"/>\n"
      "  <display caption=\"テスト画面\" width=\"800\" height=\"600\" depth=\"16\" frequency=\"60\""
      " CooperationLevel=\"exclusive\"/>\n"
      "  <unknown path=\"x\"/>\n"
      "  text between elements\n"
      "  <!-- a comment -->\n"
      "  <icon id=\"IDI_NONE\" src=\"$(CURRENT)\\none.ico\"/>\n"
      "  <cursor id=\"hand\" src=\"none.cur\"/>\n"
      "  <module file=\"$(CURRENT)\\missing.dll\"/>\n"
      "</script>\n"
      "<script src=\"second.qvi\"/>\n";
  ASSERT_EQ(Load(env, document), 0);
  EXPECT_TRUE(env.errors.empty());
  const std::string current = System(work_);
  EXPECT_EQ(Text(env.scriptFileName), "$(CURRENT)\\game.qvi");  // kept as written
  EXPECT_EQ(Variable(env, u"DATA"), current + "\\data");
  EXPECT_EQ(Text(env.saveDirectory), current + "\\data\\save");
  // Two of the three search elements remain, because an archive that does not open adds no entry.
  ASSERT_EQ(env.GetSearchEntryCount(), 2u);
  EXPECT_EQ(Text(env.GetSearchEntry(0)->directory), current + "\\plain");
  EXPECT_EQ(Text(env.GetSearchEntry(1)->directory), current + "\\data");
  EXPECT_EQ(env.GetSearchEntry(0)->archiveFlag, 0);
  EXPECT_EQ(Text(env.displayCaption), "テスト画面");
  EXPECT_EQ(env.displayWidth, 800);
  EXPECT_EQ(env.displayHeight, 600);
  EXPECT_EQ(env.displayDepth, 16);
  EXPECT_EQ(env.displayFrequency, 60);
  EXPECT_EQ(env.cooperationLevel, 7u);
  // The icon is listed with its expanded path although no image could be loaded. The id of the
  // application icon is set as well, while its handle stays null.
  ASSERT_EQ(env.iconIds.GetSize(), 1u);
  EXPECT_EQ(Text(*env.iconIds.GetAt(0)), "IDI_NONE");
  EXPECT_EQ(Text(*env.iconFiles.GetAt(0)), current + "\\none.ico");
  EXPECT_EQ(env.applicationIcon, nullptr);
  EXPECT_EQ(Text(env.applicationIconId), "IDI_NONE");
  // A cursor that fails to load keeps its place with a null handle, so the same index fits its id,
  // file and handle.
  ASSERT_EQ(env.cursorHandles.GetSize(), 1u);
  EXPECT_EQ(env.cursorHandles.GetAt(0), nullptr);
  EXPECT_EQ(Text(*env.cursorFiles.GetAt(0)), "none.cur");
  // Unlike a cursor, a library that fails to load leaves no entry.
  EXPECT_EQ(env.GetPluginCount(), 0u);
  // The document stays the environment's own tree.
  EXPECT_NE(env.FindChild(0, u"other"), nullptr);
}

TEST_F(Environment, DisplayDefaultsAndCooperationLevels) {
  struct Case {
    const char* attribute;
    uint32_t level;
  } cases[] = {
      {"", 1},
      {" CooperationLevel=\"window\"", 0},
      {" CooperationLevel=\"normal\"", 1},
      {" CooperationLevel=\"fullscreen\"", 3},
      {" CooperationLevel=\"exclusive\"", 7},
      {" CooperationLevel=\"FullScreen\"", 5},  // other letter case: the level stays as it was
      {" CooperationLevel=\"\"", 5},
  };
  for (const Case& c : cases) {
    QVTEnvironment env;
    // None of the four level names sets 5, so a 5 afterwards proves that the value was not
    // touched. A missing attribute acts like "normal" and sets 1, while an empty or unknown one
    // changes nothing.
    env.cooperationLevel = 5;
    ASSERT_EQ(Load(env, std::string("<script><display") + c.attribute + "/></script>"), 0);
    EXPECT_EQ(env.cooperationLevel, c.level) << c.attribute;
    EXPECT_EQ(Text(env.displayCaption), "クォルヴェル");
    EXPECT_EQ(env.displayWidth, 640);
    EXPECT_EQ(env.displayHeight, 480);
    EXPECT_EQ(env.displayDepth, 0);
    EXPECT_EQ(env.displayFrequency, 0);
  }
  // Numbers follow the document's radix suffixes; text that is no number keeps the default.
  QVTEnvironment env;
  // The suffix H marks hexadecimal, so "400H" is 4 * 256 = 1024. An empty caption is a value of
  // its own and replaces the default caption.
  ASSERT_EQ(Load(env, "<script><display width=\"400H\" height=\"wide\" caption=\"\"/></script>"), 0);
  EXPECT_EQ(env.displayWidth, 1024);
  EXPECT_EQ(env.displayHeight, 480);
  EXPECT_EQ(Text(env.displayCaption), "");
  // Without a display element the caption stays empty.
  QVTEnvironment plain;
  ASSERT_EQ(Load(plain, "<script/>"), 0);
  EXPECT_EQ(plain.displayCaption.GetLength(), 0u);
}

TEST_F(Environment, TagsOfTheDocumentAndItsChildren) {
  struct Case {
    const char* document;
    int32_t result;
    uint32_t searchEntries;
  } cases[] = {
      {"<SCRIPT><file path=\"a\"/></SCRIPT>", 0, 1},  // the top element in any case
      {"<Script><File path=\"a\"/><FILE path=\"b\"/></Script>", 0, 0},  // children matched exactly
      {"<game><script><file path=\"a\"/></script></game>", 1, 0},  // only a top-level element counts
      {"<file path=\"a\"/>", 1, 0},
      {"", 1, 0},
      {"just text", 1, 0},
      {"<scripts/>", 1, 0},
  };
  // The result is 0 when a top-level script element exists, even if none of its children match,
  // and 1 otherwise. The file element in the third and fourth cases is not applied, as it is not a
  // child of such a script.
  for (const Case& c : cases) {
    QVTEnvironment env;
    EXPECT_EQ(Load(env, c.document), c.result) << c.document;
    EXPECT_EQ(env.GetSearchEntryCount(), c.searchEntries) << c.document;
  }
  QVTEnvironment env;
  EXPECT_EQ(env.LoadConfiguration(nullptr, nullptr), 1);
}

TEST_F(Environment, DamagedDocumentsReportAndKeepWhatWasRead) {
  // Errors at the top level reach the environment's own report; those inside an element are its
  // child node's. Either way what was read before the fault is applied.
  struct Case {
    const char* document;
    int32_t result;
    uint32_t searchEntries;
    const char* error;  // null: none at the top level
  } cases[] = {
      {"<script><file path=\"a\"/></script></extra>", 0, 1, "</extra> に対応するタグがありません。"},
      {"<script><file path=\"a\"/></script></script", 0, 1, "</script> に対応するタグがありません。"},
      {"<script><file path=\"a\"/></scrip>", 0, 1, nullptr},
      {"<script><file path=\"a\"/><file path=\"b\"", 0, 2, nullptr},  // the cut-off element as read
      {"<scrip><file path=\"a\"/></script>", 1, 0, nullptr},
  };
  // A stray end tag after the closed script is a top-level fault and is reported, with or without
  // its ">". The wrong "</scrip>" is met while the script is still open, so the message goes to
  // the child node and the file element still counts. In the last case the element is called
  // scrip, so no script is found and the result is 1.
  for (const Case& c : cases) {
    RecordingEnvironment env;
    EXPECT_EQ(Load(env, c.document), c.result) << c.document;
    EXPECT_EQ(env.GetSearchEntryCount(), c.searchEntries) << c.document;
    if (c.error == nullptr) {
      EXPECT_TRUE(env.errors.empty()) << c.document << ": " << (env.errors.empty() ? "" : env.errors[0]);
    } else {
      ASSERT_FALSE(env.errors.empty()) << c.document;
      EXPECT_EQ(env.errors[0], c.error) << c.document;
    }
  }
}

TEST_F(Environment, WideDocumentWithByteOrderMark) {
  std::u16string text = u"\xFEFF<script src=\"ゲーム.qvi\"><display caption=\"窓\"/></script>";
  std::string bytes;
  // The byte order mark shows that the text is 16-bit. Each unit is written low byte first, so
  // U+FEFF becomes the bytes FF FE.
  for (char16_t u : text) {
    bytes += char(u & 0xFF);
    bytes += char(u >> 8);
  }
  QVTEnvironment env;
  ASSERT_EQ(Load(env, bytes), 0);
  EXPECT_EQ(Text(env.scriptFileName), "ゲーム.qvi");
  EXPECT_EQ(Text(env.displayCaption), "窓");
}

TEST_F(Environment, VariablesFromTheRegistry) {
  {
    // The block ends the key object's life before the document reads the same values.
    ERegistryKey key;
    ASSERT_EQ(key.CreateKey(platform::HKEY_CURRENT_USER, "Software\\Maker\\Game", 0xF003F), 0);
    ASSERT_EQ(key.WriteString("InstallDir", "D:\\Games\\Maker"), 0);
    ASSERT_EQ(key.WriteString("Empty", ""), 0);
  }
  QVTEnvironment env;
  env.SetBaseDirectory(u"\\base", nullptr);
  // The registry value wins over def when the root, the key and the value all exist; root names
  // match in any case. A missing value (B), a missing key (C), an unknown root (D) and a root
  // without a key path (E) fall back to def. F exists but is empty, and that empty text is used
  // instead of the fallback.
  const std::string document =
      "<script>"
      "<envvar name=\"A\" def=\"fallback\" reg=\"hkey_current_user\\Software\\Maker\\Game\" key=\"InstallDir\"/>"
      "<envvar name=\"B\" def=\"fallback\" reg=\"HKEY_CURRENT_USER\\Software\\Maker\\Game\" key=\"Missing\"/>"
      "<envvar name=\"C\" def=\"fallback\" reg=\"HKEY_CURRENT_USER\\Software\\Nobody\" key=\"InstallDir\"/>"
      "<envvar name=\"D\" def=\"fallback\" reg=\"HKEY_NOWHERE\\Software\\Maker\\Game\" key=\"InstallDir\"/>"
      "<envvar name=\"E\" def=\"fallback\" reg=\"HKEY_CURRENT_USER\" key=\"InstallDir\"/>"
      "<envvar name=\"F\" def=\"fallback\" reg=\"HKEY_CURRENT_USER\\Software\\Maker\\Game\" key=\"Empty\"/>"
      "<envvar name=\"G\" reg=\"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"
      "\\Shell Folders\" key=\"AppData\"/>"
      "<envvar name=\"CURRENT\" def=\"\\elsewhere\"/>"
      "<envvar def=\"nameless\"/>"
      "<envvar name=\"H\" def=\"$(CURRENT)\"/>"
      "<save_dir path=\"$(A)\\save\"/>"
      "</script>";
  ASSERT_EQ(Load(env, document), 0);
  struct Case {
    const char16_t* name;
    std::string value;
  } cases[] = {
      {u"A", "D:\\Games\\Maker"}, {u"B", "fallback"}, {u"C", "fallback"}, {u"D", "fallback"},
      {u"E", "fallback"},         {u"F", ""},         {u"G", System(root_ + "/data")},
      {u"CURRENT", "\\elsewhere"}, {u"", "nameless"}, {u"H", "$(CURRENT)"},  // def is not expanded
  };
  // A built-in variable can be replaced by the document, as CURRENT shows, and an envvar without a
  // name sets the variable with the empty name.
  for (const Case& c : cases) EXPECT_EQ(Variable(env, c.name), c.value) << Text(EString(c.name));
  EXPECT_EQ(Text(env.saveDirectory), "D:\\Games\\Maker\\save");
}

TEST_F(Environment, ResetReturnsToTheDefaults) {
  testsupport::WriteWholeFile(Disk("art/game.ico"), testsupport::IconFile(1, {testsupport::IconEntryShape{}}));
  QVTEnvironment env;
  QVTContext machine;
  env.SetBaseDirectory(u"\\old", nullptr);
  env.SetVariable(u"EXTRA", u"x");
  ASSERT_EQ(Load(env,
                 "<script src=\"a.qvi\"><file path=\"a\"/><display caption=\"c\" width=\"1\"/>"
                 "<icon id=\"i\" src=\"art\\game.ico\"/><cursor id=\"c\" src=\"art\\game.ico\"/></script>"),
            0);
  // Both handles must exist first, or the null checks after Reset would prove nothing.
  ASSERT_NE(env.applicationIcon, nullptr);
  ASSERT_NE(env.GetCursorHandle(u"c"), nullptr);

  // Without a file, Reset still sets the built-in variables, with the current folder as the base,
  // and returns 0. What the document and SetVariable added is gone.
  EXPECT_EQ(env.Reset(nullptr, &machine), 0);
  EXPECT_EQ(env.machine, &machine);
  EXPECT_EQ(Variable(env, u"CURRENT"), System(work_));
  EXPECT_EQ(Variable(env, u"EXTRA"), "<none>");
  EXPECT_EQ(env.moduleHandle, platform::GetExecutableModule());
  EXPECT_EQ(env.GetSearchEntryCount(), 0u);
  EXPECT_EQ(env.applicationIcon, nullptr);
  EXPECT_EQ(env.applicationIconId.GetLength(), 0u);
  EXPECT_EQ(env.iconIds.GetSize(), 0u);
  EXPECT_EQ(env.cursorHandles.GetSize(), 0u);
  EXPECT_EQ(env.GetCursorHandle(u"c"), nullptr);
  EXPECT_EQ(env.displayCaption.GetLength(), 0u);
  EXPECT_EQ(env.displayWidth, 640);

  // With a file the configuration is read, and a second one replaces the first document.
  EMemoryFile first;
  std::string one = "<script src=\"one.qvi\"/>";
  // The string is a named variable, so the memory passed to Open stays valid while Reset reads it.
  first.Open(one.data(), uint32_t(one.size()));
  EXPECT_EQ(env.Reset(&first, &machine), 0);
  EXPECT_EQ(Text(env.scriptFileName), "one.qvi");
  EMemoryFile second;
  std::string two = "<script src=\"two.qvi\"/>";
  second.Open(two.data(), uint32_t(two.size()));
  EXPECT_EQ(env.Reset(&second, &machine), 0);
  EXPECT_EQ(Text(env.scriptFileName), "two.qvi");
  // One child means the earlier document's tree is gone, not merely placed behind the new one.
  EXPECT_EQ(env.GetChildCount(), 1u);
  EMemoryFile none;
  std::string bad = "<config/>";
  none.Open(bad.data(), uint32_t(bad.size()));
  EXPECT_EQ(env.Reset(&none, &machine), 1);
}

// ---- file opening ----

class EnvironmentFiles : public Environment {
 protected:
  // data.bin exists in the folder, the archive and the save directory with different contents, so
  // the text read names its source. The other names exist in one place each.
  void SetUp() override {
    Environment::SetUp();
    testsupport::WriteWholeFile(Disk("A/data.bin"), "A data");
    testsupport::WriteWholeFile(Disk("A/Sub/Only A.txt"), "A only");
    testsupport::WriteWholeFile(Disk("save/data.bin"), "S data");
    testsupport::WriteWholeFile(Disk("save/extra.bin"), "S extra");
    // Three storage codes are mixed, and the enciphered item alone is given a password, the one
    // Configure passes as key.
    std::vector<uint8_t> bytes = BuildArchive({
        FileItem("data.bin", ZAFTUArchive::kZaftuCode, Bytes("B data")),
        FileItem("packed.bin", ZAFTUArchive::kZaftuCrypt, Bytes("B secret"), "pass"),
        DirectoryItem("Folder", {FileItem("Inner.txt", ZAFTUArchive::kRaw, Bytes("B inner"))}),
    });
    ASSERT_FALSE(bytes.empty());
    testsupport::WriteWholeFile(Disk("B.arc"), std::string(bytes.begin(), bytes.end()));
  }
  static std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
  // Search list [A, archive B] with the save directory S, from a configuration.
  void Configure(QVTEnvironment& env) {
    // The folder and the archive are written as a and b.ARC but exist as A and B.arc, so this also
    // relies on names being matched without regard to case. A failed ASSERT in here leaves
    // Configure only, and the calling test goes on.
    env.SetBaseDirectory(Wide(System(work_)).c_str(), nullptr);
    ASSERT_EQ(Load(env,
                   "<script><file path=\"$(CURRENT)\\a\\\"/><archive path=\"$(CURRENT)\\b.ARC\" key=\"pass\"/>"
                   "<save_dir path=\"$(CURRENT)\\save\"/></script>"),
              0);
    ASSERT_EQ(env.GetSearchEntryCount(), 2u);
  }
};

TEST_F(EnvironmentFiles, ReadingTriesFoldersAndArchivesInOrderThenTheSaveDirectory) {
  QVTEnvironment env;
  Configure(env);
  EXPECT_EQ(env.GetSearchEntry(1)->archiveFlag, 1);
  EXPECT_STREQ(env.GetSearchEntry(1)->GetClassName(), "ZAFTUArchive");
  EXPECT_EQ(Text(env.GetSearchEntry(0)->directory), System(Disk("a")));  // one trailing "\" dropped

  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {
      {"data.bin", "A data"},
      {"DATA.BIN", "A data"},
      {"sub\\only a.TXT", "A only"},
      {"Sub/Only A.txt", "A only"},
      {"packed.bin", "B secret"},
      {"FOLDER\\inner.TXT", "B inner"},
      {"folder/Inner.txt", "B inner"},
      {"extra.bin", "S extra"},
      {"missing.bin", "<null>"},
      {"", "<null>"},
  };
  // The first source that has the name wins: data.bin comes from A although the archive and the
  // save directory have it too, packed.bin from the archive, and extra.bin from the save directory
  // as the last resort. Case and the kind of separator make no difference, in folder and archive
  // alike.
  for (const Case& c : cases) EXPECT_EQ(Open(env, c.name), c.contents) << c.name;

  // Without A's copy the archive's entry is found, without that the save directory's.
  std::filesystem::remove(Disk("A/data.bin"));
  EXPECT_EQ(Open(env, "data.bin"), "B data");
  // The archive's entry is an independent copy: reading it twice gives the same bytes.
  std::unique_ptr<UVOFileObject> one(env.OpenFile("data.bin", 0x12));
  std::unique_ptr<UVOFileObject> two(env.OpenFile("Data.bin", 0x12));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(ReadAll(one.get()), "B data");
  EXPECT_EQ(ReadAll(two.get()), "B data");
  // The archive's entry is closed again although both copies are still alive.
  EXPECT_FALSE(env.GetSearchEntry(1)->IsEntryOpen());

  QVTEnvironment noArchive;
  noArchive.SetBaseDirectory(Wide(System(work_)).c_str(), nullptr);
  // A's data.bin is deleted by now and no archive is listed, so the search falls through to the
  // save directory.
  ASSERT_EQ(Load(noArchive, "<script><file path=\"$(CURRENT)\\A\"/><save_dir path=\"save\"/></script>"), 0);
  EXPECT_EQ(Open(noArchive, "data.bin"), "S data");
  // An absolute name is tried as it is by a folder entry.
  EXPECT_EQ(Open(noArchive, (System(Disk("A")) + "\\Sub\\Only A.txt").c_str()), "A only");
}

TEST_F(EnvironmentFiles, ArchivesThatDoNotOpenAreSkipped) {
  testsupport::WriteWholeFile(Disk("bad.arc"), "PWB but not really");
  QVTEnvironment env;
  env.SetBaseDirectory(Wide(System(work_)).c_str(), nullptr);
  EXPECT_EQ(env.AddArchive(u"$(CURRENT)\\missing.arc", "k"), 1);
  EXPECT_EQ(env.AddArchive(u"$(CURRENT)\\bad.arc", "k"), 1);
  EXPECT_EQ(env.GetSearchEntryCount(), 0u);
  // The key is not checked when the archive is opened: a wrong one still gives 0 and an entry, and
  // shows up only when an enciphered file is read.
  EXPECT_EQ(env.AddArchive(u"$(CURRENT)\\B.arc", "wrong"), 0);
  EXPECT_EQ(env.GetSearchEntryCount(), 1u);
  // A wrong key fails the check sum of an enciphered entry; plain entries read as ever.
  EXPECT_EQ(Open(env, "packed.bin"), "<null>");
  EXPECT_EQ(Open(env, "folder\\inner.txt"), "B inner");
  EXPECT_EQ(env.AddSearchDirectory(u"nowhere\\"), 0);
  EXPECT_EQ(env.GetSearchEntryCount(), 2u);
  EXPECT_EQ(Text(env.GetSearchEntry(1)->directory), "nowhere");
  // A folder entry without a path looks in the current folder, not at the root of the disk.
  testsupport::WriteWholeFile(Disk("here.bin"), "here");
  env.saveDirectory = "save";
  // None of the search entries so far covers the current folder, so here.bin is not found until
  // the empty path is added.
  EXPECT_EQ(Open(env, "here.bin"), "<null>");
  EXPECT_EQ(env.AddSearchDirectory(u""), 0);
  EXPECT_EQ(Open(env, "here.bin"), "here");
}

TEST_F(EnvironmentFiles, WritingGoesOnlyToTheSaveDirectory) {
  QVTEnvironment env;
  Configure(env);
  {
    // With 0x05 the old file is emptied first: "S data" becomes "new", where writing in place
    // would leave "newata". The copy in A is not touched although reading would find it first. The
    // block ends before the disk is checked, so the file object is gone by then.
    std::unique_ptr<UVOFileObject> file(env.OpenFile("data.bin", 0x05));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write("new", 3), 3u);
  }
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("save/data.bin")), "new");
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("A/data.bin")), "A data");

  // Writing an existing file without the create flag opens it in place.
  {
    std::unique_ptr<UVOFileObject> file(env.OpenFile("extra.bin", 0x06));
    ASSERT_NE(file, nullptr);
    // One byte is overwritten at the start, so "S extra" turns into "X extra" and keeps its
    // length.
    EXPECT_EQ(file->Write("X", 1), 1u);
  }
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("save/extra.bin")), "X extra");
  EXPECT_EQ(env.OpenFile("absent.bin", 0x04), nullptr);

  // The create flag alone also stays out of the search list, so it never empties a file there.
  { std::unique_ptr<UVOFileObject> file(env.OpenFile("data.bin", 0x03)); }
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("A/data.bin")), "A data");
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("save/data.bin")), "");

  // Names with a drive or a root keep only their file name.
  for (const char* name : {"C:\\Windows\\system\\drive.ini", "\\etc\\rooted.ini", "/etc/slashed.ini"}) {
    std::unique_ptr<UVOFileObject> file(env.OpenFile(name, 0x05));
    ASSERT_NE(file, nullptr) << name;
  }
  // Just the last part of each name is used, so all three files land directly in save.
  EXPECT_TRUE(std::filesystem::is_regular_file(Disk("save/drive.ini")));
  EXPECT_TRUE(std::filesystem::is_regular_file(Disk("save/rooted.ini")));
  EXPECT_TRUE(std::filesystem::is_regular_file(Disk("save/slashed.ini")));
}

TEST_F(EnvironmentFiles, CreatingMakesTheMissingFolders) {
  QVTEnvironment env;
  Configure(env);
  EXPECT_EQ(env.OpenFile("one\\two\\file.txt", 0x04), nullptr);  // without the create flag: no folders
  EXPECT_FALSE(std::filesystem::exists(Disk("save/one")));
  {
    std::unique_ptr<UVOFileObject> file(env.OpenFile("one\\two/file.txt", 0x05));
    ASSERT_NE(file, nullptr);
    file->Write("deep", 4);
  }
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("save/one/two/file.txt")), "deep");
  // Existing folders are found whatever their case; the save directory itself is made when missing.
  { std::unique_ptr<UVOFileObject> file(env.OpenFile("ONE\\Two\\other.txt", 0x05)); }
  // ONE\Two leads into the existing one/two instead of making a second pair of folders beside it.
  EXPECT_TRUE(std::filesystem::is_regular_file(Disk("save/one/two/other.txt")));
  env.saveDirectory = "n";  // a one-letter relative folder
  { std::unique_ptr<UVOFileObject> file(env.OpenFile("x\\f.txt", 0x05)); }
  EXPECT_TRUE(std::filesystem::is_regular_file(Disk("n/x/f.txt")));
  env.saveDirectory = System(Disk("fresh/saves")).c_str();
  { std::unique_ptr<UVOFileObject> file(env.OpenFile("f.txt", 0x05)); }
  EXPECT_TRUE(std::filesystem::is_regular_file(Disk("fresh/saves/f.txt")));
  // An empty save directory is the current folder.
  env.saveDirectory = "";
  { std::unique_ptr<UVOFileObject> file(env.OpenFile("here\\f.txt", 0x05)); }
  EXPECT_TRUE(std::filesystem::is_regular_file(Disk("here/f.txt")));
}

TEST_F(EnvironmentFiles, NamesNeverLeaveTheSaveDirectory) {
  QVTEnvironment env;
  env.saveDirectory = "\\saves";
  struct Case {
    const char* name;
    const char* path;  // null: refused
  } cases[] = {
      {"game.sav", "\\saves\\game.sav"},
      {"slot\\1.sav", "\\saves\\slot\\1.sav"},
      {"slot/./1.sav", "\\saves\\slot\\1.sav"},
      {"slot\\\\1.sav", "\\saves\\slot\\1.sav"},
      {"...", "\\saves\\..."},
      {"..sav", "\\saves\\..sav"},
      {"..", nullptr},
      {"..\\escape.txt", nullptr},
      {"../escape.txt", nullptr},
      {"slot\\..\\..\\escape.txt", nullptr},
      {"slot/../1.sav", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"slot\\.\\", "\\saves\\slot"},
      {"\\..\\..\\etc\\passwd", "\\saves\\passwd"},
      {"/etc/passwd", "\\saves\\passwd"},
      {"C:\\..\\boot.ini", "\\saves\\boot.ini"},
      {"C:..\\x.ini", "\\saves\\x.ini"},
      {"C:", nullptr},
      {"C:\\", nullptr},
      {"\\\\server\\share\\f.sav", "\\saves\\f.sav"},
      {"dir:stream", "\\saves\\stream"},
      {"表\\示.sav", "\\saves\\表\\示.sav"},  // 0x5C as a trail byte is no separator
      {"\\表", "\\saves\\表"},
  };
  // A name with a colon or a leading separator is first cut to what follows its last separator or
  // colon, so "C:\..\boot.ini" becomes boot.ini. What remains is split at separators; empty and
  // "." parts are dropped, and a part that is exactly ".." refuses the whole name, even
  // "slot/../1.sav", which would stay inside. Names that leave no part, such as "." or "C:", are
  // refused too.
  for (const Case& c : cases) {
    // The starting text shows that a refused name leaves the output as it was.
    EString path("unchanged");
    bool made = env.MakeSavePath(c.name, &path);
    EXPECT_EQ(made, c.path != nullptr) << c.name;
    EXPECT_EQ(Text(path), c.path != nullptr ? c.path : "unchanged") << c.name;
  }
  // A save directory that ends in "\" gets no second one.
  env.saveDirectory = "\\saves\\";
  EString path;
  ASSERT_TRUE(env.MakeSavePath("a.sav", &path));
  EXPECT_EQ(Text(path), "\\saves\\a.sav");

  // Through OpenFile: a refused name opens nothing, also when the file outside exists.
  testsupport::WriteWholeFile(Disk("outside.txt"), "outside");
  env.saveDirectory = System(Disk("save")).c_str();
  EXPECT_EQ(Open(env, "..\\outside.txt"), "<null>");
  EXPECT_EQ(env.OpenFile("..\\outside.txt", 0x05), nullptr);
  EXPECT_EQ(env.OpenFile("sub\\..\\..\\made.txt", 0x05), nullptr);
  EXPECT_EQ(testsupport::ReadWholeFile(Disk("outside.txt")), "outside");
  EXPECT_FALSE(std::filesystem::exists(Disk("made.txt")));
  // sub is missing too, so the name is refused before a folder is made.
  EXPECT_FALSE(std::filesystem::exists(Disk("save/sub")));
}

// ---- plug-in modules ----

QVTEnvironment::EPluginModule* attachedModule = nullptr;
QVTContext* attachedMachine = nullptr;
// The hook is a plain function without a context argument, so it passes what it saw through two
// globals. After its 0 the module counts as attached.
int32_t RecordAttach(QVTEnvironment::EPluginModule* module, QVTContext* machine) {
  attachedModule = module;
  attachedMachine = machine;
  return 0;
}

TEST_F(Environment, PluginsAreLoadedKeptAndFreed) {
  QVTEnvironment env;
  QVTContext machine;
  env.SetBaseDirectory(u"\\base", nullptr);
  env.SetVariable(u"PLUGINS", Wide(System(HALVET_TEST_PLUGIN_DIR)).c_str());
  attachedModule = nullptr;

  // A module without the entry point is kept for its plain exports, never attached.
  ASSERT_EQ(Load(env, "<script><module file=\"$(PLUGINS)\\PlainPlugin.dll\"/></script>"), 0);
  ASSERT_EQ(env.GetPluginCount(), 1u);
  QVTEnvironment::EPluginModule* plain = env.GetPlugin(0);
  EXPECT_NE(plain->moduleHandle, nullptr);
  EXPECT_EQ(plain->interface, nullptr);
  EXPECT_EQ(plain->attached, 0);
  using Add = int32_t (*)(int32_t, int32_t);
  Add add = reinterpret_cast<Add>(env.FindPluginFunction("PluginAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(env.FindPluginFunction("QVT_PLUGIN_ENTRYPOINT"), nullptr);
  EXPECT_EQ(env.FindPluginFunction("NoSuchExport"), nullptr);

  // A missing library adds nothing.
  EXPECT_EQ(env.LoadPlugin(u"$(PLUGINS)\\Missing.dll", &machine), 1);
  EXPECT_EQ(env.GetPluginCount(), 1u);

  // The entry point's table is kept; with no machine known nothing is attached.
  ASSERT_EQ(env.LoadPlugin(u"$(PLUGINS)\\EntryPlugin.dll", nullptr), 0);
  ASSERT_EQ(env.GetPluginCount(), 2u);
  QVTEnvironment::EPluginModule* entry = env.GetPlugin(1);
  using TableAddress = void* (*)();
  // The library exports a function that gives the address of its own table, which lets the test
  // prove that interface is that very table and not a copy.
  TableAddress table = reinterpret_cast<TableAddress>(platform::GetProcAddress(entry->moduleHandle, "PluginTableAddress"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(static_cast<void*>(entry->interface), table());
  EXPECT_EQ(entry->attached, 0);
  EXPECT_EQ(attachedModule, nullptr);

  // With the attach step set up, a module with a table is attached to the given machine, else to the
  // environment's own; one without a table is not.
  QVTEnvironment::SetPluginAttachHook(RecordAttach);
  // Loading the same library again adds a further entry, so this one has index 2.
  ASSERT_EQ(env.LoadPlugin(u"$(PLUGINS)\\EntryPlugin.dll", &machine), 0);
  EXPECT_EQ(attachedModule, env.GetPlugin(2));
  EXPECT_EQ(attachedMachine, &machine);
  EXPECT_EQ(env.GetPlugin(2)->attached, 1);
  QVTContext own;
  env.SetBaseDirectory(u"\\base", &own);
  ASSERT_EQ(env.LoadPlugin(u"$(PLUGINS)\\EntryPlugin.dll", nullptr), 0);
  EXPECT_EQ(attachedMachine, &own);
  // Cleared so that an attach call for the plain module would show.
  attachedModule = nullptr;
  ASSERT_EQ(env.LoadPlugin(u"$(PLUGINS)\\PlainPlugin.dll", nullptr), 0);
  EXPECT_EQ(attachedModule, nullptr);
  EXPECT_EQ(env.GetPlugin(4)->attached, 0);
  // The hook is static and shared by all environments, so it must not stay set for later tests.
  QVTEnvironment::SetPluginAttachHook(nullptr);

  EXPECT_EQ(env.Reset(nullptr, nullptr), 0);
  EXPECT_EQ(env.GetPluginCount(), 0u);
  EXPECT_EQ(env.FindPluginFunction("PluginAdd"), nullptr);
}

// ---- icons and cursors ----

TEST_F(Environment, IconsAndCursors) {
  using testsupport::IconEntryShape;
  // The widths 16, 32 and 24 differ, so the application icon's width tells which file or resource
  // it came from.
  testsupport::WriteWholeFile(Disk("art/first.ico"), testsupport::IconFile(1, {IconEntryShape{16, 16, 4}}));
  testsupport::WriteWholeFile(Disk("art/second.ico"), testsupport::IconFile(1, {IconEntryShape{32, 32, 8}}));
  testsupport::WriteWholeFile(Disk("art/hand.cur"), testsupport::IconFile(2, {IconEntryShape{32, 32, 1, 4, 6}}));
  // Static storage keeps the bytes alive for as long as the resource table may point at them.
  static const std::string mainIcon = testsupport::IconFile(1, {IconEntryShape{24, 24, 24}});
  static const std::string arrow = testsupport::IconFile(2, {IconEntryShape{16, 16, 4, 1, 1}});
  ASSERT_TRUE(platform::AddResource(nullptr, platform::RT_GROUP_ICON, "IDI_MAIN", mainIcon.data(), uint32_t(mainIcon.size())));
  ASSERT_TRUE(platform::AddResource(nullptr, platform::RT_GROUP_CURSOR, "IDC_ARROW", arrow.data(), uint32_t(arrow.size())));

  {
    // The first icon decides, with its file as the fallback; a later file is not used once one is loaded.
    QVTEnvironment env;
    ASSERT_EQ(Load(env,
                   "<script><icon id=\"IDI_APP\" src=\"art\\first.ico\"/><icon id=\"IDI_OTHER\" src=\"art\\second.ico\"/>"
                   "<cursor id=\"hand\" src=\"art\\HAND.cur\"/><cursor id=\"arrow\" src=\"IDC_ARROW\"/>"
                   "<cursor id=\"lost\" src=\"art\\lost.cur\"/></script>"),
              0);
    ASSERT_NE(env.applicationIcon, nullptr);
    EXPECT_EQ(env.applicationIcon->width, 16);
    EXPECT_EQ(Text(env.applicationIconId), "IDI_APP");
    ASSERT_EQ(env.iconIds.GetSize(), 2u);
    EXPECT_EQ(Text(*env.iconFiles.GetAt(1)), "art\\second.ico");

    platform::HCURSOR hand = env.GetCursorHandle(u"hand");
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(hand->hotSpotX, 4);
    EXPECT_EQ(hand->hotSpotY, 6);
    platform::HCURSOR fromResource = env.GetCursorHandle(u"arrow");
    // Here src is a resource name, not a file name, and the width 16 is that of the added
    // resource.
    ASSERT_NE(fromResource, nullptr);
    EXPECT_EQ(fromResource->width, 16);
    // lost is listed but has a null handle, so it looks the same as an unknown id. Ids are matched
    // by exact case.
    EXPECT_EQ(env.GetCursorHandle(u"lost"), nullptr);
    EXPECT_EQ(env.GetCursorHandle(u"Hand"), nullptr);
    EXPECT_EQ(env.GetCursorHandle(nullptr), nullptr);
    EXPECT_EQ(env.cursorHandles.GetSize(), 3u);
    EXPECT_EQ(env.AddCursor("again", "art\\hand.cur"), 0);
    EXPECT_EQ(env.AddCursor("gone", "art\\gone.cur"), 1);
    // The three from the document and both calls count, as the failed one is listed too.
    EXPECT_EQ(env.cursorIds.GetSize(), 5u);
  }
  {
    // A later "IDI_MAIN" takes over when the module has that resource.
    QVTEnvironment env;
    ASSERT_EQ(Load(env, "<script><icon id=\"IDI_APP\" src=\"art\\first.ico\"/><icon id=\"IDI_MAIN\" src=\"art\\second.ico\"/></script>"), 0);
    ASSERT_NE(env.applicationIcon, nullptr);
    // 24 is the width of the resource, which is preferred to the 32 of second.ico and replaces the
    // 16 loaded for IDI_APP.
    EXPECT_EQ(env.applicationIcon->width, 24);
    EXPECT_EQ(Text(env.applicationIconId), "IDI_MAIN");
  }
  {
    // Without a module only files are tried.
    QVTEnvironment env;
    // AddIcon gives 0 even when nothing was loaded, so the result is no proof of an icon.
    EXPECT_EQ(env.AddIcon("IDI_MAIN", ""), 0);
    EXPECT_EQ(env.applicationIcon, nullptr);
    EXPECT_EQ(env.applicationIconId.GetLength(), 0u);
    EXPECT_EQ(env.AddIcon("IDI_MAIN", "art\\second.ico"), 0);
    ASSERT_NE(env.applicationIcon, nullptr);
    EXPECT_EQ(env.applicationIcon->width, 32);
  }
  // The resources are registered outside the environment, so without this they could still be
  // found by later tests.
  platform::RemoveResources(nullptr);
}

TEST(EnvironmentNames, ConfigurationDocumentsByExtension) {
  struct Case {
    const char* name;
    bool configuration;
  } cases[] = {
      {"game.xml", true},        {"GAME.XML", true},        {"C:\\dir name\\Game.Xml", true},
      {"game.qvi", false},       {"game.xml.qvs", false},   {"gamexml", false},
      {"dir.xml\\game", false},  {"xml", false},            {".xml", true},
      {"", false},               {"ゲーム.xml", true},        {"game.xmlx", false},
  };
  // Only the last extension of the file name counts, in any case: "game.xml.qvs" and
  // "dir.xml\game" fail, while ".xml" passes with nothing before the dot.
  for (const Case& c : cases) EXPECT_EQ(QVTEnvironment::IsConfigurationName(c.name), c.configuration) << c.name;
  EXPECT_FALSE(QVTEnvironment::IsConfigurationName(nullptr));
}

TEST_F(Environment, ClassNameAndCasts) {
  QVTEnvironment env;
  EXPECT_STREQ(env.GetClassName(), "QVTEnvironment");
  // Class names are compared exactly, and the base classes tested here answer to their own names
  // too.
  EXPECT_TRUE(env.IsKindOf("QVTEnvironment") && env.IsKindOf("EDescription") && env.IsKindOf("UVOObject"));
  EXPECT_FALSE(env.IsKindOf("qvtenvironment"));
  EXPECT_EQ(env.DynamicCast("EDescription"), static_cast<EDescription*>(&env));
  EXPECT_EQ(SafeCast<QVTEnvironment>(&env), &env);
  // Nodes the document adds are plain description nodes.
  ASSERT_EQ(Load(env, "<script><file path=\"a\"/></script>"), 0);
  EXPECT_STREQ(env.GetChildAt(0)->GetClassName(), "EDescription");
}

}  // namespace
