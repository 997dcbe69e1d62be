/*
 * Checks a list of files and nested directories that is read from and written to an XML-like text,
 * edited through a cursor, and used to build an archive. Documents go in and out through in-memory
 * files, and Describe flattens the resulting tree to one string, so a single comparison covers
 * names, codes, pass phrases and nesting. The cursor tests rely on call order, because each step
 * starts where the one before left the list. The failure tests fill a list first and then check
 * that a refused read changed neither the tree nor the cursor. The last test takes the sample
 * document all the way to archive bytes and opens every listed file again.
 */
#include "media/ArchiveFileList.h"

#include <gtest/gtest.h>

#include <string>

#include "ArchiveTestSupport.h"
#include "base/MemoryFile.h"
#include "base/TextCodec.h"

namespace {

EErrorCode ReadText(ArchiveFileList& list, const std::string& text) {
  EMemoryFile file;
  file.Open(text.data(), uint32_t(text.size()));
  return list.ReadFromFile(&file);
}

// A failed write is reported here but does not stop the test, so the caller still compares
// whatever reached the file. The length comes from the file, so the buffer needs no terminator.
std::string WrittenText(const ArchiveFileList& list) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(list.WriteToFile(&file), ErrSuccess);
  return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

std::string PathOf(const ArchiveFileList& list) {
  // The string stays in a local because the pointer from GetBuffer is used until the result has
  // been copied. A null buffer is turned into "", which is how the tests spell the top level.
  EString path = list.GetCurrentPath();
  return path.GetBuffer() != nullptr ? path.GetBuffer() : "";
}

// Fixed width keeps codes comparable as text: 0x10 gives "00000010". Eight digits and the
// terminator fit in the 16 bytes.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// A compact picture of a level: files as name:code:pass, directories as name[...].
std::string Describe(const ArchiveFileListLevel& level) {
  std::string out;
  for (uint32_t i = 0; i < level.GetCount(); ++i) {
    const ArchiveFileListEntry& e = *level.GetEntry(i);
    // Only the first entry sees an empty string, since each entry adds at least a colon or
    // brackets even if its name is empty.
    if (!out.empty()) out += ' ';
    out += e.name.GetBuffer() != nullptr ? e.name.GetBuffer() : "";
    if (e.IsDirectory()) {
      // Rules of the tree, checked on every walk: a directory carries no encoding or pass phrase,
      // and its contents point back to the very level that holds it. A file has no contents at
      // all.
      EXPECT_EQ(e.encoding, 0u);
      EXPECT_EQ(e.passPhrase.GetLength(), 0u);
      EXPECT_EQ(e.contents->GetEnclosingLevel(), &level);
      out += "[" + Describe(*e.contents) + "]";
    } else {
      EXPECT_EQ(e.contents, nullptr);
      out += ":" + Hex(e.encoding) + ":" + (e.passPhrase.GetBuffer() != nullptr ? e.passPhrase.GetBuffer() : "");
    }
  }
  return out;
}

// Mixes what the reader must tolerate: a comment, an unknown element, tags and encoding names in
// any case, an empty directory, an encoding name with a hyphen instead of an underscore, and an
// empty password.
const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n"
    "<!-- a list -->\r\n"
    "<file name=\"plain.txt\"/>\r\n"
    "<FILE name=\"coded.bin\" encoding=\"ZAFTU_CODE\"/>\r\n"
    "<other name=\"ignored\"/>\r\n"
    "<Directory name=\"data\">\r\n"
    "  <file name=\"secret.dat\" encoding=\"bshf_crypt\" password=\"open sesame\"/>\r\n"
    "  <directory name=\"inner\">\r\n"
    "    <file name=\"both.dat\" encoding=\"Zaftu_Crypt\" password=\"pw\"/>\r\n"
    "  </directory>\r\n"
    "  <directory name=\"empty\"></directory>\r\n"
    "</Directory>\r\n"
    "<file name=\"typo.bin\" encoding=\"zaftu-code\" password=\"\"/>\r\n";

// The unknown element leaves no trace, and the misspelt encoding ends up as code 0, the same as a
// file with no encoding. A file without a pass phrase ends in a bare colon.
const char kTree[] =
    "plain.txt:00000000: coded.bin:80000010: "
    "data[secret.dat:40000000:open sesame inner[both.dat:C0000010:pw] empty[]] typo.bin:00000000:";

TEST(ArchiveFileList, DocumentReadsIntoTreeAndWritesBackCanonically) {
  ArchiveFileList list;
  ASSERT_EQ(ReadText(list, kDocument), ErrSuccess);
  EXPECT_STREQ(list.GetErrorText(), "");
  EXPECT_EQ(Describe(list), kTree);
  EXPECT_EQ(list.GetCurrentLevel(), list.GetTopLevel());

  std::string written = WrittenText(list);
  // The written form is fixed whatever the input looked like: lower-case names, the encoding
  // always stated, attributes in the order encoding, name, password, and one tab per level. An
  // empty password is dropped, an empty directory closes itself, the space in the pass phrase
  // becomes a character reference, and the long secret.dat element continues on a second line.
  EXPECT_EQ(written,
            "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n"
            "<file encoding=\"raw\" name=\"plain.txt\"/>\r\n"
            "<file encoding=\"zaftu_code\" name=\"coded.bin\"/>\r\n"
            "<directory name=\"data\">\r\n"
            "\t<file encoding=\"bshf_crypt\" name=\"secret.dat\"\r\n"
            "\t  password=\"open&#32;sesame\"/>\r\n"
            "\t<directory name=\"inner\">\r\n"
            "\t\t<file encoding=\"zaftu_crypt\" name=\"both.dat\" password=\"pw\"/>\r\n"
            "\t</directory>\r\n"
            "\t<directory name=\"empty\"/>\r\n"
            "</directory>\r\n"
            "<file encoding=\"raw\" name=\"typo.bin\"/>\r\n");

  // Reading the canonical text and writing it again must reproduce it byte for byte.
  ArchiveFileList again;
  ASSERT_EQ(ReadText(again, written), ErrSuccess);
  EXPECT_EQ(Describe(again), kTree);
  EXPECT_EQ(WrittenText(again), written);
}

// Encoding names match without regard to case but only as a whole. A trailing space or an unknown
// name is no error; the file is simply listed as raw.
TEST(ArchiveFileList, EncodingNamesAndCodes) {
  struct Case {
    const char* attribute;  // null: no encoding attribute
    uint32_t code;
    const char* written;
  } cases[] = {
      {nullptr, ZAFTUArchive::kRaw, "raw"},
      {"", ZAFTUArchive::kRaw, "raw"},
      {"RAW", ZAFTUArchive::kRaw, "raw"},
      {"zaftu_code", ZAFTUArchive::kZaftuCode, "zaftu_code"},
      {"ZAFTU_CODE", ZAFTUArchive::kZaftuCode, "zaftu_code"},
      {"bshf_crypt", ZAFTUArchive::kBshfCrypt, "bshf_crypt"},
      {"zaftu_crypt", ZAFTUArchive::kZaftuCrypt, "zaftu_crypt"},
      {"zaftu_code ", ZAFTUArchive::kRaw, "raw"},
      {"gzip", ZAFTUArchive::kRaw, "raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute != nullptr ? c.attribute : "(none)");
    std::string text = "<file name=\"x\"";
    if (c.attribute != nullptr) text += std::string(" encoding=\"") + c.attribute + "\"";
    text += "/>";
    ArchiveFileList list;
    ASSERT_EQ(ReadText(list, text), ErrSuccess);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetEntry(0)->encoding, c.code);
    // Both quotes are part of the search, so a longer name that merely starts with the expected
    // one would not pass.
    EXPECT_NE(WrittenText(list).find(std::string("encoding=\"") + c.written + "\""), std::string::npos);
  }
}

// Names and pass phrases outside ASCII come out in the code page whatever the document's encoding,
// and survive the Shift-JIS document the list writes.
TEST(ArchiveFileList, EveryDocumentEncodingGivesCodePageText) {
  // The order must follow the encoding indexes EncodeText takes, because one index picks both the
  // name declared in the document and the encoding of its bytes.
  const char* names[] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp"};
  for (int32_t index = 0; index < kEncodingCount; ++index) {
    SCOPED_TRACE(names[index]);
    EWideString text(u"<?xml version=\"1.0\" encoding=\"");
    text += EWideString(names[index]);
    text.AppendText(u"\"?>\r\n<directory name=\"画像\"><file name=\"表示.bmp\" encoding=\"bshf_crypt\" "
                    u"password=\"秘密の合言葉\"/></directory>\r\n");
    EString bytes;
    ASSERT_EQ(EncodeText(bytes, text, index), ErrSuccess);
    ArchiveFileList list;
    ASSERT_EQ(ReadText(list, std::string(bytes.GetBuffer(), bytes.GetLength())), ErrSuccess);
    EXPECT_EQ(Describe(list), std::string("画像[表示.bmp:40000000:秘密の合言葉]"));
    ArchiveFileList again;
    ASSERT_EQ(ReadText(again, WrittenText(list)), ErrSuccess);
    EXPECT_EQ(Describe(again), Describe(list));
  }
}

TEST(ArchiveFileList, CursorAddsEntriesDirectoryByDirectory) {
  ArchiveFileList list;
  EXPECT_EQ(list.AddFile("readme.txt", ZAFTUArchive::kRaw, nullptr), 0);
  EXPECT_EQ(list.AddFile("Graphics", ZAFTUArchive::kZaftuCode, nullptr), 0);  // a file, not entered
  EXPECT_EQ(list.AddDirectory("graphics"), 0);
  EXPECT_EQ(list.GetCurrentLevel(), list.GetTopLevel());
  // Must pass over the file "Graphics", which differs only in case and was added first, and find
  // the directory behind it.
  EXPECT_EQ(list.EnterDirectory("GRAPHICS"), 0);
  EXPECT_EQ(list.AddFile("a.zaf", ZAFTUArchive::kZaftuCrypt, "key"), 0);
  EXPECT_EQ(list.AddDirectory("表"), 0);  // 0x95 0x5C: its second byte is a backslash
  EXPECT_EQ(list.EnterDirectory("表"), 0);
  EXPECT_EQ(list.AddFile("b.zaf", ZAFTUArchive::kBshfCrypt, ""), 0);
  // The path shows names as they were added, not as they were typed on entering, with a backslash
  // after each one.
  EXPECT_EQ(PathOf(list), "graphics\\表\\");
  // An unknown code is refused and adds nothing; the tree compared below has no "bad" entry.
  EXPECT_EQ(list.AddFile("bad", 0x12345678u, nullptr), 1);
  EXPECT_EQ(list.EnterDirectory("b.zaf"), 1);
  list.LeaveDirectory();
  list.LeaveDirectory();
  EXPECT_EQ(PathOf(list), "");
  list.LeaveDirectory();  // at the top: stays there
  EXPECT_EQ(list.GetCurrentLevel(), list.GetTopLevel());
  EXPECT_EQ(Describe(list),
            "readme.txt:00000000: Graphics:80000010: graphics[a.zaf:C0000010:key 表[b.zaf:40000000:]]");

  // The rows share one list and run in order, so a refused path must leave the result of the row
  // before. Paths start from the top, not the current level: "graphics" works from anywhere. One
  // trailing backslash is accepted, but a leading or doubled one is refused, as is a path that
  // ends at a file.
  struct PathCase {
    const char* path;
    int32_t result;
    const char* current;  // the path afterwards
  } paths[] = {
      {"graphics\\表", 0, "graphics\\表\\"},
      {"Graphics\\表\\", 0, "graphics\\表\\"},
      {"", 0, ""},
      {"graphics", 0, "graphics\\"},
      {"graphics\\missing", 1, "graphics\\"},   // left where it was
      {"readme.txt", 1, "graphics\\"},
      {"\\graphics", 1, "graphics\\"},
      {"graphics\\\\表", 1, "graphics\\"},
  };
  for (const PathCase& c : paths) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(list.SetCurrentPath(c.path), c.result);
    EXPECT_EQ(PathOf(list), c.current);
  }
}

TEST(ArchiveFileList, ClearAndReadReturnTheCursorToTheTop) {
  ArchiveFileList list;
  list.AddDirectory("d");
  list.EnterDirectory("d");
  list.AddDirectory("e");
  list.EnterDirectory("e");
  // The cursor is two levels down, in levels that Clear removes, so it has to move back to the top
  // or the next AddFile would use a level that is gone.
  list.Clear();
  EXPECT_EQ(list.GetCurrentLevel(), list.GetTopLevel());
  EXPECT_EQ(list.AddFile("f", ZAFTUArchive::kRaw, nullptr), 0);
  EXPECT_EQ(Describe(list), "f:00000000:");

  list.AddDirectory("d");
  list.EnterDirectory("d");
  // Reading replaces the old entries instead of adding to them: "f" and "d" are gone afterwards,
  // and the cursor no longer stands in the old "d".
  ASSERT_EQ(ReadText(list, "<directory name=\"x\"/>"), ErrSuccess);
  EXPECT_EQ(list.GetCurrentLevel(), list.GetTopLevel());
  EXPECT_EQ(Describe(list), "x[]");
  EXPECT_EQ(list.SetCurrentPath("x"), 0);
  EXPECT_EQ(list.AddFile("y", ZAFTUArchive::kRaw, nullptr), 0);
  EXPECT_EQ(Describe(list), "x[y:00000000:]");
}

// Depth 2 gives two open tags, one file, then two close tags, so the file always lies in the
// innermost directory.
std::string NestedDirectories(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<directory name=\"d\">";
  text += "<file name=\"f\"/>";
  for (int i = 0; i < depth; ++i) text += "</directory>";
  return text;
}

TEST(ArchiveFileList, BadDocumentsLeaveTheListAsItWas) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // null: the reader's own message, whatever it is
  } cases[] = {
      {"misplaced slash", "<directory name=\"d\"><file / name=\"a\"/></directory>", nullptr},
      {"nested too deep", NestedDirectories(300), nullptr},
      {"stray close", "<file name=\"a\"/></directory>", nullptr},
      {"file without name", "<file encoding=\"raw\"/>",
       "ファイルリストの <file> 要素に name 属性がありません。\n"},
      {"empty directory name", "<directory name=\"d\"><directory name=\"\"/></directory>",
       "ファイルリストの <directory> 要素に name 属性がありません。\n"},
      {"name outside the code page",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><directory name=\"d\"><file name=\"\xED\x95\x9C\"/></directory>",
       "ファイルリストにシステムの文字コードで表せない文字があります。\n"},
      {"pass phrase outside the code page",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><file name=\"a\" password=\"top\xF0\x9F\x94\x91secret\"/>",
       "ファイルリストにシステムの文字コードで表せない文字があります。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveFileList list;
    list.AddDirectory("keep");
    list.EnterDirectory("keep");
    list.AddFile("kept", ZAFTUArchive::kBshfCrypt, "pw");
    // Comparing the pointer later shows that the level was neither rebuilt nor left, which an
    // equal description alone would not prove.
    ArchiveFileListLevel* current = list.GetCurrentLevel();

    EErrorCode result = ReadText(list, c.text);
    EXPECT_NE(result, ErrSuccess);
    std::string text = list.GetErrorText();
    EXPECT_FALSE(text.empty());
    if (c.message != nullptr) {
      EXPECT_EQ(text, c.message);
      // The returned code must lead to the same text as the list's own error, so callers may use
      // either.
      EXPECT_STREQ(GetErrorMessage(result), c.message);
    }
    // An error message must not repeat any part of a pass phrase; the last case puts "secret" into
    // one for this check.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(Describe(list), "keep[kept:40000000:pw]");
    EXPECT_EQ(list.GetCurrentLevel(), current);
  }
}

// A file that delivers fewer bytes than its length claims.
class ShortFile : public EMemoryFile {
 public:
  // A request for one byte yields none, so a reader that keeps asking for the rest cannot complete
  // the file either.
  uint32_t Read(void* buffer, uint32_t count) override { return EMemoryFile::Read(buffer, count / 2); }
};

TEST(ArchiveFileList, DeepButAcceptedNestingReadsWhole) {
  ArchiveFileList list;
  ASSERT_EQ(ReadText(list, NestedDirectories(200)), ErrSuccess);
  std::string path;
  // Two characters per level make a path of 400, which must be followed and returned without being
  // cut.
  for (int i = 0; i < 200; ++i) path += "d\\";
  ASSERT_EQ(list.SetCurrentPath(path.c_str()), 0);
  EXPECT_EQ(PathOf(list), path);
  ASSERT_EQ(list.GetCurrentLevel()->GetCount(), 1u);
  EXPECT_EQ(Describe(*list.GetCurrentLevel()), "f:00000000:");
}

TEST(ArchiveFileList, ShortReadIsRefused) {
  // Each element is 16 bytes, so a request for all 32 delivers exactly the first one. That half is
  // a well-formed document, and only comparing the count read with the length reveals the loss.
  std::string text = "<file name=\"a\"/><file name=\"b\"/>";
  ShortFile file;
  file.Open(text.data(), uint32_t(text.size()));
  ArchiveFileList list;
  list.AddFile("kept", ZAFTUArchive::kRaw, nullptr);
  EXPECT_NE(list.ReadFromFile(&file), ErrSuccess);
  EXPECT_STREQ(list.GetErrorText(), "ファイルリストの読み込みに失敗しました。\n");
  EXPECT_EQ(Describe(list), "kept:00000000:");
}

struct ListedFile {
  std::string path;
  std::string pass;
  uint32_t encoding;
};

// Walks a list into the items an archive is built from; each file holds its own path as data.
std::vector<ArchiveItem> ItemsOf(const ArchiveFileListLevel& level, const std::string& path,
                                 std::vector<ListedFile>& files) {
  std::vector<ArchiveItem> items;
  for (uint32_t i = 0; i < level.GetCount(); ++i) {
    const ArchiveFileListEntry& e = *level.GetEntry(i);
    std::string name = e.name.GetBuffer();
    if (e.IsDirectory()) {
      // The path grows by one name per level while all levels append to the same vector, so files
      // end up in depth-first order with full paths.
      items.push_back(DirectoryItem(name, ItemsOf(*e.contents, path + name + "\\", files)));
      continue;
    }
    std::string data = "contents of " + path + name;
    // Checking the length first avoids building a string from a buffer that may be null.
    std::string pass = e.passPhrase.GetLength() != 0 ? e.passPhrase.GetBuffer() : "";
    items.push_back(FileItem(name, e.encoding, std::vector<uint8_t>(data.begin(), data.end()), pass));
    files.push_back({path + name, pass, e.encoding});
  }
  return items;
}

TEST(ArchiveFileList, ListBuildsAnArchiveWhoseEntriesReadBack) {
  ArchiveFileList list;
  ASSERT_EQ(ReadText(list, kDocument), ErrSuccess);
  std::vector<ListedFile> files;
  std::vector<uint8_t> bytes = BuildArchive(ItemsOf(list, "", files));
  ASSERT_FALSE(bytes.empty());
  // The sample document has five files at all depths together; directories and the unknown element
  // do not count.
  ASSERT_EQ(files.size(), 5u);

  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  ZAFTUArchive archive;
  ASSERT_EQ(archive.Open(&file, nullptr), 0);
  for (const ListedFile& listed : files) {
    const std::string& path = listed.path;
    SCOPED_TRACE(path);
    // An empty pass phrase is passed as null, just as it was when the archive was written, so both
    // sides use the default.
    ASSERT_EQ(archive.OpenFileByPath(path.c_str(), listed.pass.empty() ? nullptr : listed.pass.c_str(), 0), 0);
    EXPECT_EQ(archive.GetOpenEntry()->encoding, listed.encoding);
    std::string read(archive.GetLength(), '\0');
    EXPECT_EQ(archive.Read(read.data(), uint32_t(read.size())), read.size());
    // The data names its own path, so opening the wrong entry shows up even where lengths agree.
    EXPECT_EQ(read, "contents of " + path);
    EXPECT_EQ(archive.CloseFileEntry(), 0);
  }
  archive.Close();
}

}  // namespace
