// Documents written by other tools read to the expected tree, and what the writer writes is XML that
// another parser accepts and means the same by. Python's xml.etree writes the documents and xmllint
// re-encodes and checks them, in each of the four encodings (a character an encoding lacks travels as a
// decimal reference there).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/Description.h"
#include "base/StreamBuffer.h"
#include "base/StreamFileBuffer.h"
#include "base/TextCodec.h"
#include "DocumentTestSupport.h"

namespace {

// Builds the document with ElementTree (indented, with a declaration) once per encoding.
const char8_t kGenerator[] = u8R"py(
import sys, xml.etree.ElementTree as ET
root = ET.Element('config', {'version': '1.2', 'title': '日本語のゲーム "体験版" & <test>',
                             'lines': 'one\ntwo\tthree', 'path': 'C:\\game\\save'})
ET.SubElement(root, 'display', {'caption': 'ｶﾀｶﾅ ﾃｽﾄ', 'width': '640'})
s = ET.SubElement(root, 'script', {'src': 'main.qvt'})
s.text = 'スクリプト a < b & c > d'
root.append(ET.Comment(' 設定 '))
root.append(ET.PI('target', 'data'))
m = ET.SubElement(root, 'mixed')
m.text = 'before'
b = ET.SubElement(m, 'b')
b.text = '太字'
b.tail = 'after'
ET.SubElement(root, 'item', {'{http://www.w3.org/XML/1998/namespace}lang': 'ja', 'a-b.c': 'x'})
ET.SubElement(root, 'symbol', {'face': '\U0001F600'}).text = '\U0001F600'
deep = root
for i in range(20):
    deep = ET.SubElement(deep, 'level')
deep.text = '底'
ET.indent(root)
for name in sys.argv[2:]:
    ET.ElementTree(root).write('%s/py-%s.xml' % (sys.argv[1], name), encoding=name, xml_declaration=True)
)py";

const char* const kCharsets[kEncodingCount] = {"Shift_JIS", "UTF-8", "ISO-2022-JP", "EUC-JP"};

// The tree the generator's document stands for (the processing instruction is not kept).
std::unique_ptr<EDescription> ExpectedTree() {
  EDescription* deep = Element(u"level", {}, {TextNode(u"底")});
  for (int i = 1; i < 20; ++i) deep = Element(u"level", {}, {deep});
  return std::unique_ptr<EDescription>(Element(u"", {}, {
      Element(u"config",
              {{u"version", u"1.2"}, {u"title", u"日本語のゲーム \"体験版\" & <test>"}, {u"lines", u"one\ntwo\tthree"},
               {u"path", u"C:\\game\\save"}},
              {
                  Element(u"display", {{u"caption", u"ｶﾀｶﾅ ﾃｽﾄ"}, {u"width", u"640"}}),
                  Element(u"script", {{u"src", u"main.qvt"}}, {TextNode(u"スクリプト a < b & c > d")}),
                  CommentNode(u" 設定 "),
                  Element(u"mixed", {}, {TextNode(u"before"), Element(u"b", {}, {TextNode(u"太字")}), TextNode(u"after")}),
                  Element(u"item", {{u"xml:lang", u"ja"}, {u"a-b.c", u"x"}}),
                  Element(u"symbol", {{u"face", u"\U0001F600"}}, {TextNode(u"\U0001F600")}),
                  deep,
              }),
  }));
}

class DocumentInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "halvet-documents-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { Run("rm -rf '" + dir_ + "'"); }

  // The exit status of a shell command.
  static int Run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void Save(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

  // The document read in mode 2 (the declaration decides), its tree dumped; no report expected.
  static std::string ReadTree(const std::string& bytes) {
    std::vector<std::string> log;
    LoggingDescription root(&log);
    EStreamBuffer fifo(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(root.ReadDescription(fifo, 2, kEncodingShiftJis), ErrSuccess) << Readable(log);
    EXPECT_TRUE(log.empty()) << Readable(log);
    return Dump(root);
  }

  void Generate() {
    Save(Path("gen.py"), reinterpret_cast<const char*>(kGenerator));
    std::string command = "python3 '" + Path("gen.py") + "' '" + dir_ + "'";
    for (const char* charset : kCharsets) command += std::string(" ") + charset;
    ASSERT_EQ(Run(command), 0) << command;
  }

  std::string dir_;
};

TEST_F(DocumentInteropTest, ElementTreeDocuments) {
  ASSERT_NO_FATAL_FAILURE(Generate());
  const std::string expected = Dump(*ExpectedTree());
  for (const char* charset : kCharsets) {
    std::string bytes = Load(Path(std::string("py-") + charset + ".xml"));
    ASSERT_FALSE(bytes.empty()) << charset;
    EXPECT_EQ(ReadTree(bytes), expected) << charset;
  }
}

TEST_F(DocumentInteropTest, XmllintDocuments) {
  ASSERT_NO_FATAL_FAILURE(Generate());
  const std::string expected = Dump(*ExpectedTree());
  for (const char* charset : kCharsets) {
    std::string out = Path(std::string("lint-") + charset + ".xml");
    ASSERT_EQ(Run("xmllint --encode " + std::string(charset) + " '" + Path("py-UTF-8.xml") + "' > '" + out + "'"), 0);
    EXPECT_EQ(ReadTree(Load(out)), expected) << charset;
  }
}

// The writer's documents are well-formed, and xmllint reads the same tree from them that we do.
TEST_F(DocumentInteropTest, WrittenDocumentsPassXmllint) {
  for (int32_t encoding = 0; encoding < kEncodingCount; ++encoding) {
    SCOPED_TRACE(GetEncodingName(encoding));
    std::unique_ptr<EDescription> tree = ExpectedTree();
    EDescription* config = tree->GetChildAt(0);
    // Where the encodings carry code page 932 rather than their charsets: glibc's Shift_JIS reads the
    // byte 0x5C as the yen sign, and ISO-2022-JP has no half-width katakana, which travel raw.
    if (encoding == kEncodingShiftJis) config->RemoveAttribute(u"path");
    if (encoding == kEncodingIso2022Jp) config->FindChild(0, u"display")->RemoveAttribute(u"caption");
    // Outside UTF-8 a character that the code page lacks is written as its substitute, not as a
    // reference.
    if (encoding != kEncodingUtf8) config->RemoveChildAt(uint32_t(config->FindChildIndex(0, u"symbol")));
    const std::string expected = Dump(*tree);
    EStreamFileBuffer file;
    ASSERT_EQ(tree->WriteDescription(&file, 0, 2, encoding), ErrSuccess);
    std::string bytes(file.GetLength(), '\0');
    file.Read(bytes.data(), uint32_t(bytes.size()));
    std::string ours = Path(std::string("ours-") + GetEncodingName(encoding) + ".xml");
    Save(ours, bytes);
    EXPECT_EQ(Run("xmllint --noout '" + ours + "'"), 0);
    EXPECT_EQ(ReadTree(bytes), expected);

    std::string relayed = ours + ".utf8";
    ASSERT_EQ(Run("xmllint --encode UTF-8 '" + ours + "' > '" + relayed + "'"), 0);
    EXPECT_EQ(ReadTree(Load(relayed)), expected);
  }
}

}  // namespace
