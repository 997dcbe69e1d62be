/*
 * Checks EDescription, a tree node with a tag, contents, sorted attributes and child nodes, from
 * single attributes up to whole-tree copies and merges. The tests build trees with Element,
 * TextNode and CommentNode, change them through the node's own calls, and compare the Dump text or
 * the returned pointers and indexes. A node passed to AppendChild or InsertChild belongs to its
 * parent from then on, so a test holds just the root, on the stack or in a unique_ptr. The ByPath
 * calls combine path lookup with attribute or child text access, so their tests build on rules
 * that the earlier tests settle.
 */
#include "base/Description.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/StreamBuffer.h"
#include "DocumentTestSupport.h"

namespace {

std::u16string Attr(EDescription& node, const char16_t* name) {
  EWideString value;
  node.GetAttrString(value, name, u"<none>");
  return Wide(value);
}

TEST(DescriptionTest, ClassNames) {
  EDescription node;
  EXPECT_STREQ(node.GetClassName(), "EDescription");
  EXPECT_TRUE(node.IsKindOf("EDescription"));
  EXPECT_TRUE(node.IsKindOf("UVOObject"));
  EXPECT_FALSE(node.IsKindOf("EWideString"));
  EXPECT_STREQ(node.GetAttributeList().GetClassName(), "EPtrArray");
  EXPECT_STREQ(node.GetChildList().GetClassName(), "EPtrArray");
}

TEST(DescriptionTest, IntegerAttributesReadBack) {
  // Values from -32768 to 32768 are written in decimal, apart from -1. The others become eight hex
  // digits with an H, so 32769 gives 00008001H. A further 0 goes in front when the first digit is
  // a letter: 0xA0000000 gives 0A0000000H, while 0x9FFFFFFF needs none.
  struct Case {
    int32_t value;
    const char16_t* text;
  } cases[] = {{0, u"0"},
               {-5, u"-5"},
               {-2, u"-2"},
               {32768, u"32768"},
               {-32768, u"-32768"},
               {32769, u"00008001H"},
               {-32769, u"0FFFF7FFFH"},
               {-1, u"0FFFFFFFFH"},
               {0x7FFFFFFF, u"7FFFFFFFH"},
               {int32_t(0x80000000u), u"80000000H"},
               {int32_t(0xA0000000u), u"0A0000000H"},
               {int32_t(0x9FFFFFFFu), u"9FFFFFFFH"}};
  for (const Case& c : cases) {
    EDescription node;
    node.SetAttrInteger(u"n", c.value);
    EXPECT_EQ(Attr(node, u"n"), c.text) << c.value;
    EXPECT_EQ(node.GetAttrInteger(u"n", 12345), c.value) << c.value;
    // The node has no children yet, so the setter has to create a and b before it can store the
    // value.
    node.SetIntegerByPath(u"a\\b", u"n", c.value);
    EXPECT_EQ(node.GetIntegerByPath(u"a\\b", u"n", 12345), c.value) << c.value;
  }
}

TEST(DescriptionTest, NumbersFromText) {
  // The suffixes h, b, o and t select base 16, 2, 8 and 10 in these rows: 17o is 1*8+7 = 15, and
  // 1.8h is 1+8/16 = 1.5, which the integer getter cuts to 1. A hex number must start with a
  // digit, so 0FFh is 255 but FFh yields the default. So does text with trailing letters, such as
  // 12abc.
  struct Case {
    const char16_t* text;
    int32_t integer;  // with the default 7
    double real;      // with the default 0.25
  } cases[] = {{u"abc", 7, 0.25},  {u"1FH", 31, 31.0},  {u"0FFh", 255, 255.0}, {u"101b", 5, 5.0},
               {u"17o", 15, 15.0}, {u"12t", 12, 12.0},  {u"-12", -12, -12.0}, {u"3.5", 3, 3.5},
               {u"1.8h", 1, 1.5},  {u"FFh", 7, 0.25},   {u"", 7, 0.25},       {u"12abc", 7, 0.25}};
  for (const Case& c : cases) {
    EDescription node;
    node.SetAttrString(u"v", c.text);
    EXPECT_EQ(node.GetAttrInteger(u"v", 7), c.integer) << Utf8(c.text);
    EXPECT_EQ(node.GetAttrReal(u"v", 0.25), c.real) << Utf8(c.text);
  }
  EDescription node;
  EXPECT_EQ(node.GetAttrInteger(u"missing", 7), 7);
  node.SetAttrReal(u"r", 2.5);
  node.SetAttrReal(u"i", 5.0);
  EXPECT_EQ(Attr(node, u"r"), u"2.5");
  // A whole real keeps its decimal point with no digits after it, and that form must read back as
  // well.
  EXPECT_EQ(Attr(node, u"i"), u"5.");
  EXPECT_EQ(node.GetAttrReal(u"i", 0.0), 5.0);
  // -0.125 has an exact binary form, so an exact comparison after the trip through text is sound.
  node.SetRealByPath(u"x", u"r", -0.125);
  EXPECT_EQ(node.GetRealByPath(u"x", u"r", 1.0), -0.125);
  EXPECT_EQ(node.GetRealByPath(u"x", u"missing", 1.0), 1.0);
}

TEST(DescriptionTest, AttributeList) {
  EDescription node;
  node.SetTag(u"n");
  node.SetAttrString(u"a", u"1");
  node.SetAttrString(u"a", u"2");
  // Attribute names are case-sensitive, unlike child tags, so this adds a second entry beside "a".
  node.SetAttrString(u"A", u"3");
  node.SetAttrString(u"B", u"4");
  node.SetAttrString(u"\u3042", u"5");
  // An empty name is accepted, and a null text is stored as an empty value.
  node.SetAttrString(u"", nullptr);
  EXPECT_EQ(Dump(node), "<n =\"\" A=\"3\" B=\"4\" a=\"2\" \\u3042=\"5\"></n>") << "sorted by code unit, unique";
  EXPECT_EQ(node.FindAttribute(u"B"), 2);
  EXPECT_EQ(node.FindAttribute(u"b"), -1);

  // The string starts with old text to show that an index past the end empties it rather than
  // leaving it alone.
  EWideString text(u"old");
  EXPECT_EQ(Wide(node.GetAttributeName(text, 9)), u"");
  EXPECT_EQ(Wide(node.GetAttributeValue(text, 3)), u"2");

  // A null value is kept in the list but is absent for every getter.
  node.GetAttributeList().SetAt(u"z", nullptr);
  EXPECT_EQ(node.GetAttributeCount(), 6u);
  EXPECT_EQ(node.FindAttribute(u"z"), -1);
  EXPECT_EQ(Attr(node, u"z"), u"<none>");
  EXPECT_EQ(node.GetAttrInteger(u"z", 9), 9);

  node.RemoveAttribute(u"A");
  node.RemoveAttribute(u"nothing");
  // The empty name sorts first, so index 0 is that entry. An index past the end, like an unknown
  // name above, changes nothing.
  node.RemoveAttributeAt(0);
  node.RemoveAttributeAt(99);
  EXPECT_EQ(Dump(node), "<n B=\"4\" a=\"2\" z=\"\" \\u3042=\"5\"></n>");
  node.RemoveAllAttributes();
  EXPECT_EQ(node.GetAttributeCount(), 0u);

  // Add keeps repeated names in insertion order, after the equal ones.
  EDescription::EAttributeList list;
  for (const char16_t* value : {u"1", u"2", u"3"}) list.Add(u"m", new EWideString(value));
  EXPECT_EQ(list.Add(u"a", new EWideString(u"0")), 0);
  // The list now holds a, m, m, m, so the new m lands after the last equal name, at index 4.
  EXPECT_EQ(list.Add(u"m", new EWideString(u"4")), 4);
  std::u16string order;
  // The static_cast is unchecked; it holds here because the values added to this list are all
  // EWideString objects.
  for (uint32_t i = 0; i < list.GetSize(); ++i) order += Wide(*static_cast<EWideString*>(list.GetAt(i)->value));
  EXPECT_EQ(order, u"01234");
  EXPECT_EQ(list.SetAt(u"m", new EWideString(u"x")), 1) << "SetAt replaces the first of equal names";
}

TEST(DescriptionTest, ChildSearch) {
  // Child indexes: 0 text t1, 1 file, 2 comment, 3 FILE, 4 text t2, 5 dir. The expectations below
  // count on this order.
  std::unique_ptr<EDescription> root(Element(u"root", {}, {
      TextNode(u"t1"),
      Element(u"file", {{u"name", u"a"}}),
      CommentNode(u"c"),
      Element(u"FILE", {{u"name", u"b"}}),
      TextNode(u"t2"),
      Element(u"dir", {{u"name", u"b"}}),
  }));
  // Starts at a value no search returns, so a call that failed to write it would show. A hit
  // stores the index after the match, ready to be the next start; a miss stores -1.
  int32_t next = 99;
  EXPECT_EQ(root->FindChild(0, u"File", &next), root->GetChildAt(1));
  EXPECT_EQ(next, 2);
  EXPECT_EQ(root->FindChild(2, u"file", &next), root->GetChildAt(3));
  EXPECT_EQ(next, 4);
  EXPECT_EQ(root->FindChild(4, u"file", &next), nullptr);
  EXPECT_EQ(next, -1);
  EXPECT_EQ(root->FindChild(0, nullptr), root->GetChildAt(0)) << "a null tag finds text nodes";
  EXPECT_EQ(root->FindChildIndex(1, nullptr), 4);
  // A comment node is found under the tag !--.
  EXPECT_EQ(root->FindChildIndex(0, u"!--"), 2);
  EXPECT_EQ(root->FindChildIndex(0, u"missing"), -1);
  EXPECT_EQ(root->GetChildAt(6), nullptr);

  // Here a null tag places no limit on the tag, whereas in FindChild it selects text nodes.
  EXPECT_EQ(root->FindChildByAttribute(0, u"name", u"b", nullptr, &next), root->GetChildAt(3));
  EXPECT_EQ(next, 4);
  EXPECT_EQ(root->FindChildByAttribute(0, u"name", u"b", u"dir"), root->GetChildAt(5));
  EXPECT_EQ(root->FindChildByAttribute(0, u"name", u"B", nullptr), nullptr) << "values compare exactly";
  EXPECT_EQ(root->FindChildByAttribute(2, nullptr, u"b", u"file"), root->GetChildAt(3));
  // With a null value the attribute is not required: the match is the text node at 0, which has no
  // attributes.
  EXPECT_EQ(root->FindChildByAttribute(0, u"name", nullptr, nullptr), root->GetChildAt(0));

  EDescription* made = root->FindOrCreateChild(0, u"new");
  EXPECT_EQ(root->GetChildCount(), 7u);
  EXPECT_EQ(made->GetParent(), root.get());
  EXPECT_EQ(root->FindOrCreateChild(0, u"NEW"), made);

  auto* first = Element(u"first");
  auto* middle = Element(u"middle");
  root->InsertChild(0, first);
  // An index past the end appends. After the third insert there are ten children, with middle at 4
  // and last pushed from 8 to 9.
  root->InsertChild(1000, Element(u"last"));
  root->InsertChild(4, middle);
  EXPECT_EQ(root->GetChildAt(0), first);
  EXPECT_EQ(root->GetChildAt(4), middle);
  EXPECT_EQ(Wide(root->GetChildAt(9)->GetTag()), u"last");
  EXPECT_EQ(middle->GetParent(), root.get());
  root->RemoveChildAt(0);
  root->RemoveChildAt(100);
  EXPECT_EQ(root->GetChildCount(), 9u);
  root->RemoveAllChildren();
  EXPECT_EQ(root->GetChildCount(), 0u);
}

TEST(DescriptionTest, ChildText) {
  std::unique_ptr<EDescription> root(Element(u"root", {}, {
      Element(u"title", {}, {TextNode(u"Hello")}),
      Element(u"empty"),
      Element(u"mixed", {}, {Element(u"b"), TextNode(u"after")}),
      Element(u"nested", {}, {Element(u"t", {}, {TextNode(u"x")})}),
  }));
  EWideString text;
  EXPECT_EQ(Wide(root->GetChildText(text, u"TITLE", u"d")), u"Hello");
  EXPECT_EQ(Wide(root->GetChildText(text, u"empty", u"d")), u"d");
  // Text counts only when it is the first child; here the element b comes first, so the default is
  // returned.
  EXPECT_EQ(Wide(root->GetChildText(text, u"mixed", u"d")), u"d");
  EXPECT_EQ(Wide(root->GetChildText(text, u"missing", nullptr)), u"");
  // A null tag reads the node's own text child instead of looking for a named element.
  EXPECT_EQ(Wide(root->GetChildAt(0)->GetChildText(text, nullptr, u"d")), u"Hello");

  EXPECT_EQ(root->SetChildText(u"title", u"Bye"), 0);
  EXPECT_EQ(root->SetChildText(u"empty", u"now"), 0);
  EXPECT_EQ(root->SetChildText(u"added", u"new"), 0);
  // A child that holds an element refuses the text: the call returns 1 and, as the dump shows,
  // leaves the child as it was.
  EXPECT_EQ(root->SetChildText(u"mixed", u"no"), 1);
  EXPECT_EQ(root->SetChildText(u"nested", u"no"), 1);
  EXPECT_EQ(Dump(*root),
            "<root><title>[Bye]</title><empty>[now]</empty><mixed><b></b>[after]</mixed>"
            "<nested><t>[x]</t></nested><added>[new]</added></root>");
}

TEST(DescriptionTest, Paths) {
  // The root has an empty tag, and paths start below it. Tags match without regard to case, so the
  // first sibling b also answers for B.
  std::unique_ptr<EDescription> root(Element(u"", {}, {Element(u"a", {}, {Element(u"b"), Element(u"B")})}));
  EDescription* b = root->GetChildAt(0)->GetChildAt(0);
  // Empty path parts are skipped, so leading, doubled and trailing backslashes make no difference.
  for (const char16_t* path : {u"a\\b", u"\\a\\b", u"a\\\\b", u"a\\b\\", u"\\\\A\\\\B\\\\"}) {
    EXPECT_EQ(root->FindPath(path), b) << Utf8(path);
  }
  EXPECT_EQ(root->FindPath(u""), root.get());
  EXPECT_EQ(root->FindPath(nullptr), root.get());
  EXPECT_EQ(root->FindPath(u"\\"), root.get());
  EXPECT_EQ(root->FindPath(u"a\\c"), nullptr);
  EXPECT_EQ(root->FindPath(u"c\\b"), nullptr);

  EDescription* made = root->FindOrCreatePath(u"a\\c\\d");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(root->FindPath(u"a\\c\\d"), made);
  // A path that exists in full returns the existing node and adds nothing; the dump shows just c
  // and d as new.
  EXPECT_EQ(root->FindOrCreatePath(u"\\a\\b"), b);
  EXPECT_EQ(Dump(*root), "<a><b></b><B></B><c><d></d></c></a>");
}

TEST(DescriptionTest, ValuesByPath) {
  // These two lengths straddle the limit: 32 characters still fit in an attribute, while 33 go
  // into a child element with a text node. A line break forces the element form even for a short
  // value; a space does not.
  const std::u16string v32(32, u'x');
  const std::u16string v33(33, u'y');
  EDescription root;
  root.SetValueByPath(u"cfg", u"short", v32.c_str());
  root.SetValueByPath(u"cfg", u"long", v33.c_str());
  root.SetValueByPath(u"cfg", u"lines", u"a\nb");
  root.SetValueByPath(u"cfg", u"spaced", u"a b");
  root.SetValueByPath(u"cfg", u"none", nullptr);
  EXPECT_EQ(Dump(root),
            "<cfg none=\"\" short=\"" + Utf8(v32) + "\" spaced=\"a b\"><long>[" + Utf8(v33) +
                "]</long><lines>[a\\x0Ab]</lines></cfg>");

  EWideString text;
  EXPECT_EQ(Wide(root.GetValueByPath(text, u"cfg", u"long", u"d")), v33);
  EXPECT_EQ(Wide(root.GetValueByPath(text, u"cfg", u"short", u"d")), v32);
  EXPECT_EQ(Wide(root.GetValueByPath(text, u"cfg", u"missing", u"d")), u"d");
  EXPECT_EQ(Wide(root.GetValueByPath(text, u"nowhere", u"short", nullptr)), u"");

  // Long to short: the element goes and the attribute comes; short to long: the reverse.
  root.SetValueByPath(u"cfg", u"long", u"now short");
  root.SetValueByPath(u"cfg", u"short", v33.c_str());
  EXPECT_EQ(Dump(root), "<cfg long=\"now short\" none=\"\" spaced=\"a b\"><lines>[a\\x0Ab]</lines><short>[" +
                            Utf8(v33) + "]</short></cfg>");

  // An element that holds more than its text stays; one with attributes keeps them.
  EDescription* cfg = root.FindPath(u"cfg");
  cfg->AppendChild(Element(u"rich", {}, {Element(u"p"), Element(u"q")}));
  cfg->AppendChild(Element(u"tagged", {{u"id", u"1"}}, {TextNode(u"old text")}));
  root.SetValueByPath(u"cfg", u"rich", u"r");
  root.SetValueByPath(u"cfg", u"tagged", u"t");
  EXPECT_EQ(Dump(*cfg->FindChild(0, u"rich")), "<rich><p></p><q></q></rich>");
  // The element survives because it has an attribute of its own, but its old text is removed, as
  // the new short value now lives in cfg's attribute.
  EXPECT_EQ(Dump(*cfg->FindChild(0, u"tagged")), "<tagged id=\"1\"></tagged>");
  EXPECT_EQ(Attr(*cfg, u"rich"), u"r");

  // The attribute wins over an element of the same name.
  cfg->AppendChild(Element(u"both", {}, {TextNode(u"element")}));
  cfg->SetAttrString(u"both", u"attribute");
  EXPECT_EQ(Wide(root.GetValueByPath(text, u"cfg", u"both", nullptr)), u"attribute");

  // A long value whose element holds other nodes falls back to the attribute.
  const std::u16string v40(40, u'z');
  root.SetValueByPath(u"cfg", u"rich", v40.c_str());
  EXPECT_EQ(Attr(*cfg, u"rich"), v40);
}

TEST(DescriptionTest, BinaryByPath) {
  std::vector<uint8_t> bytes(25);
  // The factor 37 is odd, so the 25 bytes differ from one another even where the sum wraps past
  // 255, and a misplaced byte would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 1);
  EDescription root;
  root.SetBinaryByPath(u"bin", u"a24", bytes.data(), 24);
  // Three bytes become four characters, so 24 bytes give 32 characters and fit in an attribute,
  // while 25 bytes need 36 and go into a child element.
  root.SetBinaryByPath(u"bin", u"a25", bytes.data(), 25);
  EDescription* bin = root.FindPath(u"bin");
  EXPECT_EQ(Attr(*bin, u"a24").size(), 32u);
  EXPECT_EQ(bin->FindAttribute(u"a25"), -1);
  ASSERT_NE(bin->FindChild(0, u"a25"), nullptr);

  for (auto [name, count] : {std::pair{u"a24", 24u}, std::pair{u"a25", 25u}}) {
    EStreamBuffer fifo;
    EXPECT_EQ(root.GetBinaryByPath(fifo, u"bin", name), 0);
    std::vector<uint8_t> back(fifo.GetLength());
    fifo.Read(back.data(), uint32_t(back.size()));
    EXPECT_EQ(back, std::vector<uint8_t>(bytes.begin(), bytes.begin() + count));
  }
  EStreamBuffer fifo;
  // A missing value counts as success and writes nothing; the length check below relies on the
  // buffer still being empty here.
  EXPECT_EQ(root.GetBinaryByPath(fifo, u"bin", u"missing"), 0);
  bin->SetAttrString(u"bad", u"QUJD*");
  EXPECT_EQ(root.GetBinaryByPath(fifo, u"bin", u"bad"), 1);
  EXPECT_EQ(fifo.GetLength(), 3u) << "the group before the fault is kept";
}

TEST(DescriptionTest, CopyFromIsDeepAndIndependent) {
  auto* source = Element(u"src", {{u"k", u"v"}}, {
      TextNode(u"text"), Element(u"child", {{u"n", u"1"}}, {Element(u"leaf")}), CommentNode(u"c")});
  source->SetContents(u"contents");
  const std::string expected = Dump(*source);

  EDescription copy(*source);
  EDescription target;
  target.SetTag(u"old");
  target.SetAttrString(u"gone", u"x");
  target.AppendChild(Element(u"gone"));
  target.CopyFrom(*source);
  // The source is deleted before the comparisons, so the copies must own everything they show.
  delete source;
  EXPECT_EQ(Dump(copy), expected);
  EXPECT_EQ(Dump(target), expected);
  // Dump leaves out the contents of a node with a tag, so they are checked separately.
  EXPECT_EQ(Wide(target.GetContents()), u"contents");
  EXPECT_EQ(target.GetChildAt(1)->GetParent(), &target);
  EXPECT_EQ(target.GetChildAt(1)->GetChildAt(0)->GetParent(), target.GetChildAt(1));

  // A node can take over a copy of its own descendant.
  target.CopyFrom(*target.GetChildAt(1));
  EXPECT_EQ(Dump(target), "<child n=\"1\"><leaf></leaf></child>");
  target.CopyFrom(target);
  EXPECT_EQ(Dump(target), "<child n=\"1\"><leaf></leaf></child>");
}

TEST(DescriptionTest, MergeFrom) {
  std::unique_ptr<EDescription> source(Element(u"other", {{u"a", u"new"}, {u"b", u"2"}}, {
      Element(u"x", {{u"p", u"1"}}), Element(u"X", {{u"q", u"2"}}, {TextNode(u"t")}), TextNode(u"tail")}));
  source->SetContents(u"merged");
  EDescription into;
  into.SetTag(u"mine");
  into.SetAttrString(u"a", u"old");
  into.SetAttrString(u"c", u"kept");
  into.AppendChild(TextNode(u"own text"));
  into.MergeFrom(*source);
  // Children merge by tag without regard to case: x is added first, then X adds q and its text to
  // that same x. The text node tail overwrites the existing text node in place. Attribute a is
  // replaced, c stays, and the tag remains mine.
  EXPECT_EQ(Dump(into), "<mine a=\"new\" b=\"2\" c=\"kept\">[tail]<x p=\"1\" q=\"2\">[t]</x></mine>");
  EXPECT_EQ(Wide(into.GetContents()), u"merged");

  // Merging a descendant into its ancestor reads it as it was before the merge.
  EDescription tree;
  tree.AppendChild(Element(u"x", {}, {Element(u"x", {{u"deep", u"1"}})}));
  tree.MergeFrom(*tree.GetChildAt(0));
  // The inner x merges into the outer x, which gains deep, while the inner one stays beneath it
  // unchanged.
  EXPECT_EQ(Dump(tree), "<x deep=\"1\"><x deep=\"1\"></x></x>");
}

// Nodes made by CreateNode are of the tree's class; children are deleted from the last to the first.
class TracedNode : public EDescription {
 public:
  // The trace is borrowed and must outlive the nodes, since their destructors write to it.
  explicit TracedNode(std::vector<std::u16string>* trace) : trace_(trace) {}
  // Runs before the base destructor, so the tag is still readable and a parent is recorded ahead
  // of its children.
  ~TracedNode() override { trace_->push_back(Wide(GetTag())); }
  EDescription* CreateNode() override { return new TracedNode(trace_); }

 private:
  std::vector<std::u16string>* trace_;
};

TEST(DescriptionTest, DerivedNodesAndDeletionOrder) {
  std::vector<std::u16string> trace;
  auto* root = new TracedNode(&trace);
  root->SetTag(u"root");
  root->FindOrCreatePath(u"a\\a1");
  root->FindOrCreatePath(u"a\\a2");
  root->SetChildText(u"b", u"text");
  EXPECT_TRUE(root->FindPath(u"b")->GetChildAt(0)->IsKindOf("EDescription"));
  EXPECT_NE(dynamic_cast<TracedNode*>(root->FindPath(u"a\\a2")), nullptr);
  // The text node is made inside SetChildText, so this shows that nodes created indirectly also
  // come from CreateNode. IsKindOf could not tell, as it is asked only about EDescription.
  EXPECT_NE(dynamic_cast<TracedNode*>(root->FindPath(u"b")->GetChildAt(0)), nullptr);
  delete root;
  // The last child b goes first, followed by its text node with an empty tag, then a with a2
  // before a1.
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"root", u"b", u"", u"a", u"a2", u"a1"}));
}

}  // namespace
