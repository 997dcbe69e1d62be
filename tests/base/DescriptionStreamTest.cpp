/*
 * Checks how markup text becomes a tree of elements, texts and comments, and how the tree is
 * written out again. Parsing starts either from UTF-16 text or from encoded bytes in a FIFO; the
 * result is flattened by Dump into one string and compared with a literal, together with the
 * status and, in places, the logged messages. Written output is compared byte by byte or read
 * back. The mode matters on both sides: 0 uses character references in attribute values, 1 uses
 * backslashes, and 2 writes an XML declaration or obeys one when reading.
 */
#include "base/DescriptionStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Description.h"
#include "base/StreamBuffer.h"
#include "base/StreamFileBuffer.h"
#include "base/TextCodec.h"
#include "DocumentTestSupport.h"
#include "StreamTestSupport.h"

namespace {

struct Parsed {
  // In Dump's notation: brackets hold a text, braces a comment, a backslash appears as \x5C, and
  // attributes come in name order, so c precedes v even if v was written first.
  std::string tree;
  EErrorCode result;
  std::vector<std::string> log;
};

Parsed Parse(const std::u16string& text, int32_t mode) {
  Parsed parsed;
  LoggingDescription root(&parsed.log);
  EDescriptionStream stream(text.data(), int32_t(text.size()));
  parsed.result = root.ParseDescription(stream, mode);
  parsed.tree = Dump(root);
  return parsed;
}

// Goes through decoding as well, unlike Parse. The bytes have to be used up whatever the mode,
// which the length check after reading confirms.
Parsed Read(const std::string& bytes, int32_t mode, int32_t encoding) {
  Parsed parsed;
  LoggingDescription root(&parsed.log);
  EStreamBuffer fifo(bytes.data(), uint32_t(bytes.size()));
  parsed.result = root.ReadDescription(fifo, mode, encoding);
  EXPECT_EQ(fifo.GetLength(), 0u) << "every byte is taken out";
  parsed.tree = Dump(root);
  return parsed;
}

std::string Write(EDescription& tree, int32_t level, int32_t mode, int32_t encoding, EErrorCode* result = nullptr) {
  EStreamFileBuffer file;
  EErrorCode status = tree.WriteDescription(&file, level, mode, encoding);
  if (result != nullptr) *result = status;
  std::string bytes(file.GetLength(), '\0');
  file.Read(bytes.data(), uint32_t(bytes.size()));
  return bytes;
}

// The type is 0 for a word, 1 for a symbol, 2 for an angle bracket or double quote and -1 at the
// end. Colon and dash belong to a word they stand inside but are symbols in front of it: a-b is
// one token, -x is two.
TEST(DescriptionStreamTest, Tokens) {
  struct Case {
    std::u16string text;
    std::vector<std::pair<std::u16string, int32_t>> tokens;
  } cases[] = {
      {u"xml:lang a-b a.b=", {{u"xml:lang", 0}, {u"a-b", 0}, {u"a.b", 0}, {u"=", 1}}},
      {u"-x :y", {{u"-", 1}, {u"x", 0}, {u":", 1}, {u"y", 0}}},
      {u"a<=b/>", {{u"a", 0}, {u"<", 2}, {u"=", 1}, {u"b", 0}, {u"/", 1}, {u">", 2}}},
      {u"\u65E5\u672C-\u8A9E\"", {{u"\u65E5\u672C-\u8A9E", 0}, {u"\"", 2}}},
  };
  for (const Case& c : cases) {
    EDescriptionStream stream(c.text.data(), int32_t(c.text.size()));
    for (const auto& [token, type] : c.tokens) {
      int32_t t = -9;
      EXPECT_EQ(Wide(stream.GetToken(&t)), token) << Utf8(c.text);
      EXPECT_EQ(t, type) << Utf8(token);
    }
    int32_t t = 0;
    EXPECT_EQ(Wide(stream.GetToken(&t)), u"");
    EXPECT_EQ(t, -1);
  }
  EXPECT_STREQ(EDescriptionStream().GetClassName(), "EStreamWideString");

  // In mode 1 a backslash passes a quote over; in mode 0 and for other characters it does not.
  std::u16string text = u"ab\\\"cd\"ef'";
  // The double quotes are at 3 and 6, the one at 3 behind a backslash: mode 1 runs on to 6, mode 0
  // stops at 3. The position stays on the unit found, not behind it.
  for (auto [mode, unit, stop] : {std::tuple{1, u'"', 6u}, {0, u'"', 3u}, {1, u'\'', 9u}, {1, u'c', 4u}}) {
    EDescriptionStream stream(text.data(), int32_t(text.size()));
    stream.SkipToChar(unit, mode);
    EXPECT_EQ(stream.GetPosition(), stop) << mode << " " << char(unit);
  }
  // The text ends in a backslash with nothing to pass over; the skip has to stop at the end, 3,
  // and not one further.
  EDescriptionStream open(u"ab\\");
  open.SkipToChar(u'"', 1);
  EXPECT_EQ(open.GetPosition(), 3u);
}

// A line break and the blanks after it vanish from text, while blanks inside a line stay. Input
// that ends inside an element or a comment closes it without an error. A tag without a name adds
// no element but splits the text around it into two nodes.
TEST(DescriptionStreamTest, Structure) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string tree;
  } cases[] = {
      {"text around an empty element", u"<x>a<b/>c</x>", "<x>[a]<b></b>[c]</x>"},
      {"line breaks and indentation never reach the text", u"<x>\r\n\t<y>one  two </y>\r\n\t  tail\n</x>",
       "<x><y>[one  two ]</y>[tail]</x>"},
      {"a space after a line break is dropped, inside a line kept", u"<x>a\n b c</x>", "<x>[ab c]</x>"},
      {"end tags match without case", u"<Item>v</ITEM>", "<Item>[v]</Item>"},
      {"white space inside tags", u"< a  k = \"v\" >t</ a >", "<a k=\"v\">[t]</a>"},
      {"comments are kept whole", u"<x><!-- a -- b --->t</x>", "<x>{!-- a -- b --->}[t]</x>"},
      {"an empty comment", u"<!---->", "{!---->}"},
      {"a comment left open", u"<!-- open", "{!-- open}"},
      {"declarations, instructions and document types are skipped",
       u"<?xml version=\"1.0\"?><!DOCTYPE x><?pi data?><x/>", "<x></x>"},
      {"a start tag of a greater-than sign only", u"<x>a< >b</x>", "<x>[a][b]</x>"},
      {"an element left open is closed", u"<x><y>t", "<x><y>[t]</y></x>"},
      {"names with colon, dash and dot", u"<ns:a-b.c xml:lang=\"ja\"/>", "<ns:a-b.c xml:lang=\"ja\"></ns:a-b.c>"},
      {"repeated attributes: the last wins", u"<x a=\"1\" a=\"2\"/>", "<x a=\"2\"></x>"},
      {"non-ASCII names and text", u"<\u8A2D\u5B9A \u540D=\"\u5024\">\u6587</\u8A2D\u5B9A>",
       "<\\u8A2D\\u5B9A \\u540D=\"\\u5024\">[\\u6587]</\\u8A2D\\u5B9A>"},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.text, 0);
    EXPECT_EQ(parsed.tree, c.tree) << c.what;
    EXPECT_EQ(parsed.result, ErrSuccess) << c.what << "\n" << Readable(parsed.log);
  }
}

// A bare value runs to the next white space and takes in even the end of the tag: in c=2/> it is
// 2/>, which leaves the element open until the input ends. Quoted values follow the mode. In mode
// 0 a reference is decoded and a backslash is an ordinary character; in mode 1 \n, \x41 and \101
// (octal for 65, an A) are decoded and &amp; stays as it is.
TEST(DescriptionStreamTest, AttributeValues) {
  struct Case {
    const char* what;
    std::u16string text;
    int32_t mode;
    std::string tree;
  } cases[] = {
      {"without a value", u"<x a b=\"1\"/>", 0, "<x a=\"\" b=\"1\"></x>"},
      {"a bare value runs to white space", u"<x b=1 c=2/>", 0, "<x b=\"1\" c=\"2/>\"></x>"},
      {"a bare value before > takes it", u"<x b=1>t</x>", 0, "<x b=\"1>t</x>\"></x>"},
      {"single quotes quote", u"<x b='1 \"2\"' c='a'/>", 0, "<x b=\"1 \"2\"\" c=\"a\"></x>"},
      {"mode 0 decodes references", u"<x v=\"&lt;&amp;&#65;&#10;&quot;\"/>", 0, "<x v=\"<&A\\x0A\"\"></x>"},
      {"mode 0 keeps backslashes", u"<x v=\"a\\nb\"/>", 0, "<x v=\"a\\x5Cnb\"></x>"},
      {"mode 0: a backslashed quote ends the value", u"<x v=\"a\\\"/>", 0, "<x v=\"a\\x5C\"></x>"},
      {"mode 1: a backslashed quote stays in", u"<x v=\"a\\\"b\" c=\"d\"/>", 1, "<x c=\"d\" v=\"a\"b\"></x>"},
      {"mode 1 unescapes", u"<x v=\"a\\nb\\x41\\101&amp;\"/>", 1, "<x v=\"a\\x0AbAA&amp;\"></x>"},
      {"mode 1 in single quotes", u"<x v='it\\'s'/>", 1, "<x v=\"it's\"></x>"},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.text, c.mode);
    EXPECT_EQ(parsed.tree, c.tree) << c.what;
    EXPECT_EQ(parsed.result, ErrSuccess) << c.what << "\n" << Readable(parsed.log);
  }
}

// Numbers in references are decimal, hexadecimal with H or octal with o: 145o is 64 + 32 + 5 =
// 101, an e. 128512 needs a surrogate pair, and 1114177, or 0x110041, gives A, 0x41. A malformed
// reference only logs a warning and parsing still succeeds. White space written as a reference
// survives where the plain character would be dropped.
TEST(DescriptionStreamTest, TextReferences) {
  struct Case {
    std::u16string text;
    std::string tree;
    std::vector<std::string> log;
  } cases[] = {
      {u"<x>&#65;&#41H;&#145o;&# 66 ;</x>", "<x>[AAeB]</x>", {}},
      {u"<x>&lt;&gt;&quot;&amp;a&nbsp;b</x>", "<x>[<>\"&a b]</x>", {}},
      {u"<x>&#128512;&#1114177;</x>", "<x>[\\uD83D\\uDE00A]</x>", {}},
      {u"<x>&#x41;</x>", "<x>[&#x41;]</x>", {"warning: &#xxx; 構文で文字コードの指定が不正です。\n"}},
      {u"<x>&#65 b</x>", "<x>[Ab]</x>", {"warning: &#xxx; 構文がセミコロンで閉じられていません。\n"}},
      {u"<x>&lt b</x>", "<x>[<b]</x>", {"warning: 特殊文字の終端はセミコロンで終わらなければなりません。\n"}},
      {u"<x>&copy;</x>", "<x>[&copy;]</x>", {"warning: & 記号は &amp; と記述しなければなりません。\n"}},
      {u"<x>a & b</x>", "<x>[a &b]</x>", {"warning: & 記号は &amp; と記述しなければなりません。\n"}},
      {u"<x> &#32;a&#9;&#10;</x>", "<x>[ a\\x09\\x0A]</x>", {}},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.text, 0);
    EXPECT_EQ(parsed.tree, c.tree) << Utf8(c.text);
    EXPECT_EQ(parsed.result, ErrSuccess) << Utf8(c.text) << "\n" << Readable(parsed.log);
    EXPECT_EQ(parsed.log, c.log) << Utf8(c.text) << "\n" << Readable(parsed.log);
  }
}

// The cases return ErrGeneral but keep the tree built so far. After a wrong end tag, its
// greater-than sign is left over and read as text, hence >b. The sibling z or w shows how far the
// failure reached: after the bad attribute name w is still parsed, in the other cases nothing
// follows.
TEST(DescriptionStreamTest, Errors) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string tree;
    std::vector<std::string> log;
  } cases[] = {
      {"an end tag of another element: parsing goes on", u"<x>a</y>b</x><z/>", "<x>[a][>b]</x>",
       {"error: </y> に対応するタグがありません。"}},
      {"an end tag without >: the element ends, and every level with it", u"<w><x>a</x b</w><z/>",
       "<w><x>[a]</x></w>", {"error: </x> の閉じ括弧がありません。"}},
      {"a / not followed by >", u"<x><y / z>t</x><w/>", "<x><y></y>[z>t]</x>",
       {"error: 書式中に不正な / 記号を見つけました。"}},
      {"an attribute name that is no word", u"<x a=\"1\" =\"2\">t</x><w/>", "<x a=\"1\">[>t]</x><w></w>",
       {"error: <x> タグに不正なタグ属性 '=' が指定されています。"}},
      {"an error inside an element stops the enclosing levels", u"<r><x></q></x>t</r><z/>", "<r><x>[>]</x></r>",
       {"error: </q> に対応するタグがありません。"}},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.text, 0);
    EXPECT_EQ(parsed.tree, c.tree) << c.what;
    EXPECT_EQ(parsed.result, ErrGeneral) << c.what;
    EXPECT_EQ(parsed.log, c.log) << c.what << "\n" << Readable(parsed.log);
  }
}

TEST(DescriptionStreamTest, NestingIsCapped) {
  // The text inside and the empty sibling behind the nest tell whether the innermost level and the
  // end of the input were reached.
  auto nested = [](uint32_t depth) {
    std::u16string text;
    for (uint32_t i = 0; i < depth; ++i) text += u"<e>";
    text += u"leaf";
    for (uint32_t i = 0; i < depth; ++i) text += u"</e>";
    return text + u"<after/>";
  };
  Parsed deep = Parse(nested(EDescription::kMaxDepth), 0);
  EXPECT_EQ(deep.result, ErrSuccess) << Readable(deep.log);
  EXPECT_NE(deep.tree.find("[leaf]"), std::string::npos);
  EXPECT_NE(deep.tree.find("<after></after>"), std::string::npos);

  // One level more is refused before its content is read: leaf is missing, and after is missing
  // because the failure ends the enclosing levels too. The log holds the message once, not once
  // per level.
  Parsed tooDeep = Parse(nested(EDescription::kMaxDepth + 1), 0);
  EXPECT_EQ(tooDeep.result, ErrGeneral);
  EXPECT_EQ(tooDeep.log, (std::vector<std::string>{"error: <e> タグの入れ子が 256 段を超えています。"}));
  EXPECT_EQ(tooDeep.tree.find("leaf"), std::string::npos);
  EXPECT_EQ(tooDeep.tree.find("after"), std::string::npos);

  // Far deeper input fails the same way, without exhausting the stack.
  Parsed hostile = Parse(nested(200000), 0);
  EXPECT_EQ(hostile.result, ErrGeneral);
}

// Mode 2 looks for a declaration at the very first byte. If there is one, references apply and its
// encoding name is used, with shift_jis for an unknown name and the caller's encoding when none is
// given. Without one, or with a blank before it, the rules of mode 1 and the caller's encoding
// apply. A UTF-8 byte-order mark overrides both the caller and the declaration.
TEST(DescriptionStreamTest, ReadModesAndEncodings) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t mode;
    // Where the input has to decide, this differs from the encoding of the bytes, so a declaration
    // or mark that was ignored would garble the text.
    int32_t encoding;
    std::string tree;
  } cases[] = {
      {"mode 2: the declaration selects utf-8 and references", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><x v=\"&lt;\">\xE3\x81\x82</x>",
       2, kEncodingShiftJis, "<x v=\"<\">[\\u3042]</x>"},
      {"mode 2: single-quoted declaration", "<?xml version='1.0' encoding='euc-jp'?><x>\xA4\xA2</x>", 2, kEncodingUtf8,
       "<x>[\\u3042]</x>"},
      {"mode 2: an unknown encoding name is shift_jis", "<?xml version=\"1.0\" encoding=\"latin-1\"?><x>\x82\xA0</x>", 2,
       kEncodingUtf8, "<x>[\\u3042]</x>"},
      {"mode 2: a declaration without encoding keeps the caller's",
       "<?xml version=\"1.0\"?><x>\x1B$B$\"\x1B(B</x>", 2, kEncodingIso2022Jp, "<x>[\\u3042]</x>"},
      {"mode 2 without a declaration is mode 1", "<x v=\"a\\tb\">\x82\xA0</x>", 2, kEncodingShiftJis,
       "<x v=\"a\\x09b\">[\\u3042]</x>"},
      {"mode 2: white space before the declaration is mode 1", " <?xml version=\"1.0\" encoding=\"utf-8\"?><x v=\"\\t\"/>", 2,
       kEncodingShiftJis, "<x v=\"\\x09\"></x>"},
      {"a byte-order mark means utf-8", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><x v=\"&amp;\">\xE3\x81\x82</x>",
       2, kEncodingShiftJis, "<x v=\"&\">[\\u3042]</x>"},
      {"a byte-order mark in mode 0", "\xEF\xBB\xBF<x>\xE3\x81\x82</x>", 0, kEncodingEucJp, "<x>[\\u3042]</x>"},
      {"mode 0 with the caller's encoding", "<x>\x8E\xB1</x>", 0, kEncodingEucJp, "<x>[\\uFF71]</x>"},
  };
  for (const Case& c : cases) {
    Parsed parsed = Read(c.bytes, c.mode, c.encoding);
    EXPECT_EQ(parsed.tree, c.tree) << c.what;
    EXPECT_EQ(parsed.result, ErrSuccess) << c.what << "\n" << Readable(parsed.log);
  }
}

TEST(DescriptionStreamTest, ReadReplacesTheTreeUnlessTheEncodingIsBad) {
  EDescription root;
  root.SetTag(u"keep");
  root.SetAttrString(u"old", u"1");
  root.AppendChild(Element(u"old"));
  EStreamBuffer fifo("<x/>", 4);
  // Encoding 7 is refused before the tree is touched, but the bytes are taken out of the FIFO all
  // the same.
  EErrorCode result = root.ReadDescription(fifo, 0, 7);
  // A status can also be the address of a message, which is why it is cast here and not compared
  // with ErrGeneral.
  EXPECT_STREQ(reinterpret_cast<const char*>(result), "不正な文字エンコーディングが指定されました。");
  EXPECT_EQ(fifo.GetLength(), 0u);
  EXPECT_EQ(Dump(root), "<keep old=\"1\"><old></old></keep>");

  fifo.Write("<x/>", 4);
  EXPECT_EQ(root.ReadDescription(fifo, 0, 1), ErrSuccess);
  EXPECT_EQ(Dump(root), "<keep><x></x></keep>") << "the tag stays, attributes and children are replaced";

  // A FIFO of several blocks is read whole.
  std::string big = "<r>";
  uint32_t items = 0;
  for (; big.size() < 3 * EStreamBuffer::kBlockUnit; ++items) big += "<item n=\"1\">text</item>";
  big += "</r>";
  EStreamBuffer blocks;
  for (size_t at = 0; at < big.size(); at += 1000) blocks.Write(big.data() + at, uint32_t(std::min<size_t>(1000, big.size() - at)));
  EDescription tree;
  EXPECT_EQ(tree.ReadDescription(blocks, 2, 0), ErrSuccess);
  // The root holds r and r holds the items; an equal count shows that none was lost or split at a
  // block boundary.
  EXPECT_EQ(tree.GetChildAt(0)->GetChildCount(), items);
}

// White space that the reader would drop has to be written in another form. A line feed in a text
// becomes &#10; followed by a real line break, and a blank in a mode 0 attribute becomes &#32;. In
// mode 1 the quote becomes \x022, and the 1 after it remains a character of the value. A root with
// an empty tag writes no tag of its own and does not indent its children.
TEST(DescriptionStreamTest, WriterLines) {
  struct Case {
    const char* what;
    // A raw pointer that the loop below puts into a unique_ptr, one case at a time.
    EDescription* tree;
    int32_t level;
    int32_t mode;
    std::string bytes;
  } cases[] = {
      {"an element with one short text is one line", Element(u"x", {}, {TextNode(u"hello")}), 1, 0,
       "\t<x>hello</x>\r\n"},
      {"a text with a line feed goes on its own lines", Element(u"x", {}, {TextNode(u"a\nb")}), 1, 0,
       "\t<x>\r\n\t\ta&#10;\r\n\t\tb\r\n\t</x>\r\n"},
      {"spaces and controls become references", Element(u"x", {{u"v", u"a b<\"&>"}}, {TextNode(u"c\td")}), 0, 0,
       "<x v=\"a&#32;b&lt;&quot;&amp;&gt;\">c&#9;d</x>\r\n"},
      {"an empty element", Element(u"x", {{u"a", u"1"}, {u"B", u"2"}}), 0, 0, "<x B=\"2\" a=\"1\"/>\r\n"},
      {"mode 1 escapes with backslashes", Element(u"x", {{u"v", u"\"1 \\\n"}}), 0, 1, "<x v=\"\\x0221 \\\\\\n\"/>\r\n"},
      {"a comment", Element(u"x", {}, {CommentNode(u" note "), Element(u"y")}), 0, 0,
       "<x>\r\n\t<!-- note -->\r\n\t<y/>\r\n</x>\r\n"},
      {"a document root writes its children at its own level", Element(u"", {}, {Element(u"a"), Element(u"b")}), 0, 0,
       "<a/>\r\n<b/>\r\n"},
      {"mixed content", Element(u"p", {}, {TextNode(u"t"), Element(u"b", {}, {TextNode(u"u")})}), 0, 0,
       "<p>\r\n\tt\r\n\t<b>u</b>\r\n</p>\r\n"},
      {"mode 2 writes the declaration", Element(u"x"), 0, 2, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<x/>\r\n"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<EDescription> tree(c.tree);
    EErrorCode result = -9;
    EXPECT_EQ(Write(*tree, c.level, c.mode, kEncodingUtf8, &result), c.bytes) << c.what;
    EXPECT_EQ(result, ErrSuccess) << c.what;
  }
}

TEST(DescriptionStreamTest, WriterWrapsLongStartTags) {
  std::unique_ptr<EDescription> tree(Element(u"element"));
  for (char16_t c = u'a'; c <= u'h'; ++c) {
    std::u16string name = {c, c};
    tree->SetAttrString(name.c_str(), u"value");
  }
  // Two tabs counted as one character each, eight for the bracket and name, and five attributes of
  // eleven make exactly 65; the sixth would make 76 and moves to the next line.
  std::string text = Write(*tree, 2, 0, kEncodingShiftJis);
  // At level 2 a line may reach 65 characters; the attribute that would make it 66 or more goes on a
  // line of the indentation and a space, before the space that precedes every attribute.
  EXPECT_EQ(text,
            "\t\t<element aa=\"value\" bb=\"value\" cc=\"value\" dd=\"value\" ee=\"value\"\r\n"
            "\t\t  ff=\"value\" gg=\"value\" hh=\"value\"/>\r\n");
  EDescription back;
  EStreamBuffer fifo(text.data(), uint32_t(text.size()));
  EXPECT_EQ(back.ReadDescription(fifo, 0, 0), ErrSuccess);
  EXPECT_EQ(Dump(back), Dump(*tree));
}

TEST(DescriptionStreamTest, WriterFailures) {
  std::unique_ptr<EDescription> tree(Element(u"", {}, {Element(u"a", {}, {TextNode(u"text")}), Element(u"b")}));
  // Every cut of the output is reported as a failure, and nothing is written after the cut.
  std::string whole = Write(*tree, 0, 2, kEncodingUtf8);
  // The sink takes only room bytes, so going through the lengths below the full one puts the cut
  // in the declaration, in tags, in text and in line ends.
  for (uint32_t room = 0; room < whole.size(); ++room) {
    LimitedSink sink(room);
    EXPECT_EQ(tree->WriteDescription(&sink, 0, 2, kEncodingUtf8), ErrGeneral) << room;
    EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), whole.substr(0, room));
  }
  LimitedSink sink;
  EXPECT_EQ(tree->WriteDescription(&sink, 0, 2, kEncodingUtf8), ErrSuccess);
  EXPECT_EQ(tree->WriteDescription(nullptr, 0, 0, 0), ErrGeneral);

  LimitedSink untouched;
  // The encoding is checked before anything is written: not even the declaration that mode 2
  // starts with reaches the sink.
  EErrorCode result = tree->WriteDescription(&untouched, 0, 2, 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(result), "不正な文字エンコーディングが指定されました。");
  EXPECT_TRUE(untouched.writes.empty());
}

// Whatever the writer writes reads back to the same tree, in every encoding and both value forms.
TEST(DescriptionStreamTest, RoundTrip) {
  // The tree holds what a reader could easily lose: leading and double blanks, line feeds, quotes,
  // ampersands, backslashes in a path, half-width and full-width kana.
  std::unique_ptr<EDescription> tree(Element(u"", {}, {
      CommentNode(u" settings "),
      Element(u"config", {{u"name", u"\u65E5\u672C\u8A9E \"quoted\" & <b>"}, {u"path", u"C:\\game\\data"},
                          {u"lines", u"one\ntwo\r\n\tthree"}, {u"empty", u""}, {u"kana", u"\uFF71\uFF72 \u30AB\u30CA"}},
              {
                  Element(u"title", {}, {TextNode(u" spaced  text ")}),
                  Element(u"story", {}, {TextNode(u"first line\nsecond line\n")}),
                  Element(u"mixed", {}, {TextNode(u"before"), Element(u"b", {}, {TextNode(u"bold")}), TextNode(u"after")}),
                  Element(u"ns:item", {{u"xml:lang", u"ja"}, {u"a-b.c", u"1"}}),
                  Element(u"deep", {}, {Element(u"deeper", {}, {Element(u"deepest", {{u"v", u"\t<&>\""}})})}),
              }),
  }));
  tree->SetValueByPath(u"config\\numbers", u"hex", u"0FFFFFFFFH");
  tree->SetIntegerByPath(u"config\\numbers", u"int", -32769);
  const std::string expected = Dump(*tree);
  for (int32_t encoding = 0; encoding < kEncodingCount; ++encoding) {
    // Reading has to use the mode of writing: a backslash escape is plain text in a mode 0 value,
    // and a reference is plain text in a mode 1 value.
    for (int32_t mode : {0, 1, 2}) {
      std::string text = Write(*tree, 0, mode, encoding);
      std::vector<std::string> log;
      LoggingDescription back(&log);
      EStreamBuffer fifo(text.data(), uint32_t(text.size()));
      EXPECT_EQ(back.ReadDescription(fifo, mode, encoding), ErrSuccess) << Readable(log);
      EXPECT_EQ(Dump(back), expected) << GetEncodingName(encoding) << " mode " << mode;
      // An empty log demands more than success does, since a malformed reference would only raise
      // a warning.
      EXPECT_TRUE(log.empty()) << Readable(log);
    }
  }
}

}  // namespace
