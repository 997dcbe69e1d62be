/*
 * Checks how QVTSourceStream cuts script source into pieces, from single tokens up to whole quoted
 * texts and bracketed groups, and how it stores its text. The helpers drive a stream from its
 * current position and return plain strings, which tables of cases compare with the expected
 * pieces. Scanning, seeking and pattern matching all move that one position, so what is left after
 * a call is checked as well as what it returned. The later tests cover the script heap, copies and
 * assignments, and loading from UTF-16 and code page 932 bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../script/ScriptTestSupport.h"
#include "base/GlobalAllocator.h"
#include "base/MemoryFile.h"
#include "base/Pattern.h"
#include "script/compiler/SourceStream.h"

namespace {

using SourceStream = ScriptRuntimeTest;

// A position at or past the end gives an empty string, so substr is not asked for a start beyond
// the text.
std::u16string Rest(const EStreamWideString& s) {
  const std::u16string all = Units(s);
  return s.GetPosition() < all.size() ? all.substr(s.GetPosition()) : std::u16string();
}

// The tokens of GetToken as "text/type" up to the end.
std::vector<std::u16string> Tokens(QVTSourceStream& s) {
  std::vector<std::u16string> out;
  for (;;) {
    int32_t type = 0;
    EWideString token = s.GetToken(&type);
    // The end is told by the type, not by an empty token; the loop relies on GetToken giving
    // tokenNone there.
    if (type == EStreamWideString::tokenNone) break;
    // The type becomes one digit, which works for types 0 to 9: "<=" of type 2 is written "<=/2".
    out.push_back(Units(token) + u"/" + char16_t(u'0' + type));
  }
  return out;
}

// The items of the scan without a type, white space between them skipped.
std::vector<std::u16string> Items(QVTSourceStream& s) {
  std::vector<std::u16string> out;
  // SkipSpace returns true once nothing but white space was left, which ends the loop. Otherwise
  // the position is on the item's first unit, so start leaves out the blanks before it.
  while (!s.SkipSpace()) {
    uint32_t start = s.GetPosition();
    s.ScanToken();
    out.push_back(Units(s).substr(start, s.GetPosition() - start));
  }
  return out;
}

// "<=" and ">=" come out as one token of type 2, while "<>" stays two tokens. In "<<=" the first
// '<' is followed by another '<' and stands alone, then the second joins the '='.
TEST_F(SourceStream, TokensKeepComparisonOperatorsWhole) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {u"If a <= b", {u"If/0", u"a/0", u"<=/2", u"b/0"}},
      {u"x>=1", {u"x/0", u">=/2", u"1/0"}},
      {u"a<>b", {u"a/0", u"</2", u">/2", u"b/0"}},
      {u"<<=", {u"</2", u"<=/2"}},
      {u"a < = b", {u"a/0", u"</2", u"=/1", u"b/0"}},
      {u"a == b += 1", {u"a/0", u"==/1", u"b/0", u"+=/1", u"1/0"}},
      {u"s = \"a;b\"", {u"s/0", u"=/1", u"\"/2", u"a/0", u";/2", u"b/0", u"\"/2"}},
      {u"x[i] ; note", {u"x/0", u"[/2", u"i/0", u"]/2", u";/2", u"note/0"}},
      {u"表示 値<=上限", {u"表示/0", u"値/0", u"<=/2", u"上限/0"}},
      {u"a,\r\n    b", {u"a/0", u",/2", u"b/0"}},
      {u"<", {u"</2"}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    QVTSourceStream s(c.text);
    // A std::string must not be built from a null pointer, hence the fallback for a text without a
    // buffer.
    EXPECT_EQ(Tokens(s), c.tokens) << std::string(EString(c.text).GetBuffer() ? EString(c.text).GetBuffer() : "");
  }
}

// Inside a group only the closer of the innermost open bracket counts: in "[i + (j]) ]" the first
// ']' lies within '(' and closes nothing. A backslash keeps a quote inside its text, but a doubled
// quote does not, so 'it''s' is two items.
TEST_F(SourceStream, ItemsAreWholeQuotedTextsAndGroups) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> items;
  } cases[] = {
      {u"Print(\"a)b\", x[1]) ; c", {u"Print", u"(\"a)b\", x[1])", u";", u"c"}},
      {u"\"a\\\"b\" c", {u"\"a\\\"b\"", u"c"}},
      {u"'it''s'", {u"'it'", u"'s'"}},
      {u"x[i + (j]) ] = 2", {u"x", u"[i + (j]) ]", u"=", u"2"}},
      {u"a <= b", {u"a", u"<=", u"b"}},
      {u"表示 \"日本語\" 値", {u"表示", u"\"日本語\"", u"値"}},
      {u"Call(a,\r\n  \"x;y\")", {u"Call", u"(a,\r\n  \"x;y\")"}},
      // A missing closer takes the rest of the text.
      {u"{a, (b} c", {u"{a, (b} c"}},
      {u"\"open", {u"\"open"}},
  };
  for (const Case& c : cases) {
    QVTSourceStream s(c.text);
    EXPECT_EQ(Items(s), c.items) << std::string(EString(c.text).GetBuffer());
  }
}

TEST_F(SourceStream, SkipToCharStepsOverQuotesAndGroups) {
  struct Case {
    const char16_t* text;
    char16_t unit;
    // With 0 the search steps over quoted texts and groups as wholes. With 1 it looks at their
    // contents too, so "(a;b)" stops at the inner ';'.
    int32_t raw;
    const char16_t* rest;  // the text from where the search stops
  } cases[] = {
      // A ';' in quotes, behind an escaped quote, is not the comment.
      {u"Print \"a;\\\"b;\" ; comment", u';', 0, u"; comment"},
      {u"s = 'x ; y' ; comment", u';', 0, u"; comment"},
      {u"'a\"b' ; c", u';', 0, u"; c"},
      {u"a, (b), c) + 1", u')', 0, u") + 1"},
      {u"a(]) ; b", u';', 0, u"; b"},
      {u"(a ] b) ; c", u';', 0, u"; c"},
      {u"a (b ; c", u';', 0, u""},
      {u"x = \"(\" ; y", u';', 0, u"; y"},
      {u"(a \";)\" b) ; c", u';', 0, u"; c"},
      {u"f({[\"]\"]}) ; g", u';', 0, u"; g"},
      {u"\"a;b\" ; c", u';', 1, u";b\" ; c"},
      {u"(a;b)", u';', 1, u";b)"},
      // Seeking a quote: a backslash escapes the unit after it.
      {u"ab\\\"c\" d", u'"', 0, u"\" d"},
      {u"ab(\"c", u'"', 0, u"\"c"},
      {u"\"abc\\", u';', 0, u""},
      {u"表示 \"；;\" ; 注釈", u';', 0, u"; 注釈"},
      {u"abc", u'x', 0, u""},
      {u"", u';', 0, u""},
  };
  for (const Case& c : cases) {
    QVTSourceStream s(c.text);
    // The search stops on the unit it finds, not after it, and at the end of the text when there
    // is none.
    s.SkipToChar(c.unit, c.raw);
    EXPECT_EQ(Rest(s), c.rest) << std::string(EString(c.text).GetBuffer());
  }
}

TEST_F(SourceStream, SkipToCharStartsAtThePositionAndSurvivesDeepNesting) {
  QVTSourceStream s(u"a ; \"b ; c\" ; d");
  // Position 3 is just after the first ';', so the search has to pass the quoted one and stop at
  // the last.
  s.SetPosition(3);
  s.SkipToChar(u';', 0);
  EXPECT_EQ(Rest(s), u"; d");

  // Nesting far deeper than any call stack would allow for one level per group.
  const size_t depth = 200000;
  std::u16string closed = std::u16string(depth, u'(') + std::u16string(depth, u')') + u" ; x";
  QVTSourceStream deep(closed.c_str());
  deep.SkipToChar(u';', 0);
  EXPECT_EQ(Rest(deep), u"; x");

  // With no closer the ';' belongs to the innermost group, so the search runs to the end.
  std::u16string open = std::u16string(depth, u'[') + u" ; x";
  QVTSourceStream unclosed(open.c_str());
  unclosed.SkipToChar(u';', 0);
  EXPECT_TRUE(unclosed.IsAtEnd());
}

TEST_F(SourceStream, GetUntilCutsTheCommentOutsideQuotes) {
  QVTSourceStream line(u"Print \"x ; y\", (1 ; 2) ; the comment");
  // GetUntil returns the text before the unit, trailing blank included, and moves past the unit,
  // where SkipToChar would stay on it.
  EXPECT_EQ(Units(line.GetUntil(u';', 0)), u"Print \"x ; y\", (1 ; 2) ");
  EXPECT_EQ(Rest(line), u" the comment");
}

TEST_F(SourceStream, PatternsMatchOverTheSourceTokens) {
  EString message;
  EWideStringArray captures;

  // "%t" takes "<=" whole, so the operand after it is the next token.
  QVTSourceStream line(u"If a <= b Then");
  QVTSourceStream pattern(u"If (%t) %t (%t) Then");
  // A null result means the pattern matched; the plain parentheses in it mark the captures.
  EXPECT_EQ(line.MatchPattern(pattern, message, &captures), nullptr) << message.GetBuffer();
  ASSERT_EQ(captures.GetSize(), 2u);
  EXPECT_EQ(Units(*captures.GetAt(0)), u"a");
  EXPECT_EQ(Units(*captures.GetAt(1)), u"b");
  EXPECT_TRUE(line.IsAtEnd());

  // Item steps pass over a quoted text holding the ';' the pattern waits for.
  QVTSourceStream print(u"Print \"a ; b\" ; rest");
  QVTSourceStream printPattern(u"Print (%s);");
  EXPECT_EQ(print.MatchPattern(printPattern, message, &captures), nullptr) << message.GetBuffer();
  // The same array held two captures before, so a match replaces earlier captures instead of
  // adding to them.
  ASSERT_EQ(captures.GetSize(), 1u);
  // The quoted text is 7 units long. Comparing just those leaves open whether the blank before ';'
  // is captured too.
  EXPECT_EQ(Units(*captures.GetAt(0)).substr(0, 7), u"\"a ; b\"");
  EXPECT_EQ(Rest(print), u" rest");

  // "%c" skips with the source stream's SkipToChar.
  QVTSourceStream call(u"f(a, \")\", (b)) + 1");
  // Escaped parentheses match those of the source. The capture ends at the ')' closing the call,
  // as the quoted one and the group "(b)" are stepped over.
  QVTSourceStream callPattern(u"f \\( (%c)) \\)");
  EXPECT_EQ(call.MatchPattern(callPattern, message, &captures), nullptr) << message.GetBuffer();
  ASSERT_EQ(captures.GetSize(), 1u);
  EXPECT_EQ(Units(*captures.GetAt(0)), u"a, \")\", (b)");

  QVTSourceStream search(u"x = \"; y\" ; z");
  QVTSourceStream semicolon(u";");
  // The result is an index into the source: the ';' at 5 is inside the quotes, the one at 10 is
  // outside.
  EXPECT_EQ(search.SearchPattern(semicolon, EStreamWideString::skipItems), 10);
}

TEST_F(SourceStream, TextLivesOnTheScriptHeap) {
  auto* s = new QVTSourceStream(u"Global a = 1");
  ASSERT_NE(s, nullptr);
  if (!kSystemAllocator) {
    EXPECT_GE(HeapGetLength(GetScriptHeap(), s), int64_t(sizeof(QVTSourceStream)));
    // The capacity leaves out the terminator, so the block needs one unit more, at two bytes a
    // unit.
    EXPECT_GE(HeapGetLength(GetScriptHeap(), s->GetBuffer()), int64_t(s->GetCapacity() + 1) * 2);
  }
  // Growth and the loaders go through the script heap too.
  for (int i = 0; i < 300; ++i) *s += u'x';
  // 12 units at the start and 300 appended.
  EXPECT_EQ(s->GetLength(), 312u);
  if (!kSystemAllocator) {
    EXPECT_GE(HeapGetLength(GetScriptHeap(), s->GetBuffer()), int64_t(s->GetCapacity() + 1) * 2);
  }
  s->FreeString();
  EXPECT_EQ(s->GetBuffer(), nullptr);
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_EQ(s->GetCapacity(), 0u);
  // After FreeString the object can be given a buffer again; it starts as an empty, terminated
  // text.
  ASSERT_TRUE(s->AllocString(4));
  EXPECT_EQ(s->GetLength(), 0u);
  EXPECT_EQ(s->GetBuffer()[0], 0);
  delete s;

  QVTSourceStream none;
  EXPECT_EQ(none.GetBuffer(), nullptr);
  EXPECT_STREQ(none.GetClassName(), "QVTSourceStream");
  EXPECT_TRUE(none.IsKindOf("QVTSourceStream"));
  EXPECT_TRUE(none.IsKindOf("EStreamWideString"));
  EXPECT_EQ(none.DynamicCast("EStreamWideString"), static_cast<EStreamWideString*>(&none));
  EXPECT_EQ(none.DynamicCast("QVTWideString"), nullptr);
}

TEST_F(SourceStream, CopiesAssignmentsAndClonesAreIndependent) {
  QVTSourceStream s(u"Var a , b");
  // A set has one bit for each unit below 128, 32 to a word. The first word covers 0 to 31, which
  // leaves out ' ' (32). ',' is 44, so its bit is 44 - 32 = 12 of the second word, 0x1000.
  uint32_t delimiters[4] = {0xFFFFFFFFu, 0, 0, 0};
  uint32_t singles[4] = {0, 0x1000u, 0, 0};  // only ','
  s.SetCharacterSets(delimiters, singles);
  s.SetPosition(4);

  QVTSourceStream* clone = s.Clone();
  ASSERT_NE(clone, nullptr);
  if (!kSystemAllocator) {
    EXPECT_GE(HeapGetLength(GetScriptHeap(), clone), int64_t(sizeof(QVTSourceStream)));
  }
  EXPECT_NE(clone->GetBuffer(), s.GetBuffer());
  EXPECT_EQ(clone->GetPosition(), 4u);
  EXPECT_EQ(clone->GetSingleCharacterSet()[1], 0x1000u);
  // Neither ' ' nor ',' is a delimiter of the copied sets.
  EXPECT_EQ(Units(clone->GetToken(nullptr)), u"a , b");
  // Reading a token from the clone moved the clone's position alone.
  EXPECT_EQ(s.GetPosition(), 4u);
  delete clone;
  EXPECT_EQ(Units(s), u"Var a , b");

  QVTSourceStream copy(s);
  EXPECT_EQ(copy.GetPosition(), 4u);
  EXPECT_EQ(copy.GetDelimiterSet()[1], 0u);
  if (!kSystemAllocator) {
    // 9 units and the terminator, two bytes each.
    EXPECT_GE(HeapGetLength(GetScriptHeap(), copy.GetBuffer()), 20);
  }

  QVTSourceStream assigned(u"old");
  // Assigning a stream takes over its position as well as its text, unlike the text assignments
  // below.
  assigned = s;
  EXPECT_EQ(Units(assigned), u"Var a , b");
  EXPECT_EQ(assigned.GetPosition(), 4u);

  // Text assignments restart at 0 and keep the sets.
  assigned = u"c,d";
  EXPECT_EQ(assigned.GetPosition(), 0u);
  EXPECT_EQ(assigned.GetSingleCharacterSet()[1], 0x1000u);
  // Moved off 0 so that the restart by the next assignment can be seen.
  assigned.SetPosition(2);
  assigned = "表示";  // code page 932 in, UTF-16 out
  EXPECT_EQ(Units(assigned), u"表示");
  EXPECT_EQ(assigned.GetPosition(), 0u);

  // The constructor converts narrow text too. These literals must be compiled to code page 932
  // bytes for the comparison to hold.
  QVTSourceStream narrow("値 <= 上限");
  EXPECT_EQ(Tokens(narrow), (std::vector<std::u16string>{u"値/0", u"<=/2", u"上限/0"}));
}

TEST_F(SourceStream, LoadsUtf16AndCodePage932Sources) {
  // UTF-16 after its byte-order mark.
  const char16_t wide[] = u"\uFEFF表示 \"a;b\" ; 注釈";
  EMemoryFile wideFile;
  // The size is in bytes and leaves out the terminator; the byte-order mark stays in the file and
  // must be gone from the loaded text.
  ASSERT_EQ(wideFile.Open(wide, uint32_t(sizeof(wide) - sizeof(char16_t))), ErrSuccess);
  QVTSourceStream fromWide;
  ASSERT_EQ(fromWide.LoadTextFile(&wideFile), ErrSuccess);
  EXPECT_EQ(Units(fromWide), u"表示 \"a;b\" ; 注釈");
  if (!kSystemAllocator) {
    EXPECT_GE(HeapGetLength(GetScriptHeap(), fromWide.GetBuffer()), 2 * 15);
  }
  fromWide.SkipToChar(u';', 0);
  EXPECT_EQ(Rest(fromWide), u"; 注釈");

  // Shift-JIS bytes without a mark; the second byte of "表" is a backslash, which must not escape.
  const char narrow[] = "\"表\" <= 値 ; 注釈";
  EMemoryFile narrowFile;
  ASSERT_EQ(narrowFile.Open(narrow, uint32_t(sizeof(narrow) - 1)), ErrSuccess);
  QVTSourceStream fromNarrow;
  ASSERT_EQ(fromNarrow.LoadTextFile(&narrowFile), ErrSuccess);
  EXPECT_EQ(Units(fromNarrow), u"\"表\" <= 値 ; 注釈");
  // The text is converted before it is scanned, so the quote after "表" still closes the item.
  EXPECT_EQ(Items(fromNarrow), (std::vector<std::u16string>{u"\"表\"", u"<=", u"値", u";", u"注釈"}));
}

}  // namespace
