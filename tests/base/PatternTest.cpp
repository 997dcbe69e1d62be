/*
 * Tests the pattern language of EStreamWideString, in which a pattern text is compiled into a tree
 * of EPatternNode and then matched, searched for or replaced. A match runs from the subject's
 * position, moves it only on success and hands back captures; a search or replacement leaves it
 * where it was. Matching and replacing return null for success and an error text otherwise, while
 * searching returns an index or -1. The pattern is a stream with a position of its own, so the
 * tests rewind it before using it a second time.
 */
#include "base/Pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/StreamWideString.h"
#include "StringTestSupport.h"

namespace {

// Copies the captures into plain strings so that a whole list is compared at once. Each entry is
// dereferenced, so the array must hold no null.
std::vector<std::u16string> Texts(const EWideStringArray& array) {
  std::vector<std::u16string> texts;
  for (uint32_t i = 0; i < array.GetSize(); ++i) texts.push_back(Text(*array.GetAt(i)));
  return texts;
}

// Makes trace labels printable: each UTF-16 unit from 128 up becomes one '?', so different
// Japanese texts can get the same label.
std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? char(c) : '?';
  return out;
}

// Captures the condition, the Then part and the Else part, in that order. Both keywords are
// optional and match in any case, and the final backslash demands the end of the text, so leftover
// text is an error.
const char* const kIf = " (%x) [&!Then& (%x)] [&!Else& (%x)]\\";
// Has eight captures, numbered by their opening brackets: name, source, as, :=, to, while, step,
// by. Branches not taken still give empty captures, so "x | a by f(x)" has its last value at index
// 7 whatever else is absent.
const char* const kLoop =
    " [(%t) | (%x)] [&!as& (%t) [:= (%x)]] [{&!to& (%x)|&!while& (%x)}] [{&!step& (%x)|&!by& (%x)}]\\";

struct PatternCase {
  const char* pattern;  // ANSI, as script texts give them
  std::u16string text;
  const char* failure;  // null: a match
  // A group that is skipped adds an empty text for each capture in it, while a repeated group adds
  // one capture per pass, as "[(%t) ]*" does with a, b and c.
  std::vector<std::u16string> captures;
  // Counted in UTF-16 units. Blanks skipped by the end anchor count as well, so "a\" takes 3 units
  // of "a  ".
  uint32_t consumed;              // on a match
  const char16_t* replacement;    // null: not replaced
  std::u16string replaced;
};

TEST(Pattern, MatchCapturesAndReplace) {
  // A skip such as %x or %s runs to the first place where the next element can begin and keeps the
  // blanks before it, hence captures like "a == b ". The plain stream does not group brackets, so
  // "(%s) ;" stops at the semicolon inside "f(a;b)" and captures "f(a" with 4 units consumed.
  const PatternCase cases[] = {
      // Tokens compare whole, with the subject's tokenizer.
      {"abc", u"abc def", nullptr, {}, 3, u"X", u"X def"},
      {"abc", u"abcd", "abcd が abc と一致しません。", {}, 0, nullptr, u""},
      {"a = b", u"a  =  b;", nullptr, {}, 7, nullptr, u""},
      {"&!then&", u"THEN", nullptr, {}, 4, nullptr, u""},
      {"&!then&", u"thenx", "thenx が then と一致しません。", {}, 0, nullptr, u""},
      // Literals compare units.
      {"&ab&", u"abc", nullptr, {}, 2, nullptr, u""},
      {"&+ab&", u"ABc", nullptr, {}, 2, nullptr, u""},
      {"&a\\&b&", u"a&b", nullptr, {}, 3, nullptr, u""},
      {"&abc&", u"ab", "ab が abc と一致しません。", {}, 0, nullptr, u""},
      {"%41", u"A", nullptr, {}, 1, nullptr, u""},
      {"%4A", u"J", nullptr, {}, 1, nullptr, u""},
      {"\\(x\\)", u"(x)", nullptr, {}, 3, nullptr, u""},
      // Sets.
      {"<0-9>*", u"123a", nullptr, {}, 3, nullptr, u""},
      {"<0-9>*", u"a1", "文字コードが適合しません。", {}, 0, nullptr, u""},
      {"<0-9>", u"123", nullptr, {}, 1, nullptr, u""},
      {"<-0-9>", u"a1", nullptr, {}, 1, nullptr, u""},
      {"<-0-9>", u"1a", "文字コードが適合しません。", {}, 0, nullptr, u""},
      {"<%41-C>*", u"ABCD", nullptr, {}, 3, nullptr, u""},
      {"<\\>\\-a>*", u">-a-b", nullptr, {}, 4, nullptr, u""},
      {"<あい>*", u"いあう", nullptr, {}, 2, nullptr, u""},
      {"<-あ>*", u"abあ", nullptr, {}, 2, nullptr, u""},
      // Numbers, tokens, skips and the end anchor.
      {"%n", u"- 42x", nullptr, {}, 4, nullptr, u""},
      {"%n", u"x", "10進数字列ではありません。", {}, 0, nullptr, u""},
      {"%n", u"  ", nullptr, {}, 2, nullptr, u""},
      {"%t %t", u"ab += c", nullptr, {}, 5, nullptr, u""},
      {"%ce", u"abcdef", nullptr, {}, 4, nullptr, u""},
      {"%cz", u"abc", "z 記号が見つかりません。", {}, 0, nullptr, u""},
      {"a\\", u"a  ", nullptr, {}, 3, nullptr, u""},
      {"a\\", u"a b", "末尾に不正な文字を発見しました。", {}, 0, nullptr, u""},
      {"%x", u"abc", "適合する書式が見つかりません。", {}, 0, nullptr, u""},
      {"(%t) = (%x)\\", u"name = 1 + 2", nullptr, {u"name", u"1 + 2"}, 12, nullptr, u""},
      {"(%s) ;", u"f(a;b) ; c", nullptr, {u"f(a"}, 4, nullptr, u""},
      // Optional groups, alternations and repetitions keep the capture numbers fixed.
      {"[x] y", u"y", nullptr, {}, 1, nullptr, u""},
      {"[x] y", u"x y", nullptr, {}, 3, nullptr, u""},
      {"[(x)] (y)", u"y", nullptr, {u"", u"y"}, 1, nullptr, u""},
      {"{a|b|c}", u"b", nullptr, {}, 1, nullptr, u""},
      {"{(a)|(b)} (%t)", u"b c", nullptr, {u"", u"b", u"c"}, 3, nullptr, u""},
      {"{a|b}", u"c", "c が b と一致しません。", {}, 0, nullptr, u""},
      {"[(%t) ]*", u"a b c", nullptr, {u"a", u"b", u"c"}, 5, nullptr, u""},
      {"&ab&*", u"ababx", nullptr, {}, 4, nullptr, u""},
      {"[&!x& (%t)] (%t)", u"X 1 2", nullptr, {u"1", u"2"}, 5, nullptr, u""},
      // The compiler's statement patterns.
      {kIf, u"a == b Then x = 1 Else x = 2", nullptr, {u"a == b ", u"x = 1 ", u"x = 2"}, 28, nullptr, u""},
      {kIf, u" a THEN b", nullptr, {u"a ", u"b", u""}, 9, nullptr, u""},
      {kIf, u"c else d", nullptr, {u"c ", u"", u"d"}, 8, nullptr, u""},
      {kLoop, u"x | items To 10 Step 2", nullptr, {u"x", u"items ", u"", u"", u"10 ", u"", u"2", u""}, 22,
       nullptr, u""},
      {kLoop, u"x | a by f(x)", nullptr, {u"x", u"a ", u"", u"", u"", u"", u"", u"f(x)"}, 13, nullptr, u""},
      {kLoop, u"", nullptr, {u"", u"", u"", u"", u"", u"", u"", u""}, 0, nullptr, u""},
      // Compile errors.
      {"%4 ", u"", "書式構文のエラー：%## による文字コードの書式が不正です。", {}, 0, nullptr, u""},
      {"%4a", u"", "書式構文のエラー：%## による文字コードの書式が不正です。", {}, 0, nullptr, u""},
      {"a %q", u"", "書式構文のエラー：%q は定義されていないトークンタイプの指定です。", {}, 0, nullptr, u""},
      {"((a))", u"", "書式構文のエラー：() 括弧が二重に定義されています。", {}, 0, nullptr, u""},
      {")", u"", "書式構文のエラー：')' 括弧に対応する '(' 括弧がありません。", {}, 0, nullptr, u""},
      {"[a )]", u"", "書式構文のエラー：')' 括弧に対応する '(' 括弧がありません。", {}, 0, nullptr, u""},
      // Replacing: each match becomes the replacement with its captures filled in.
      {"(%n)", u"a 12 b 345", nullptr, {}, 0, u"<%0%>", u"a <12> b <345><>"},  // "%n" matches at the end
      {"(%t) = (%t)", u"a = b; c = d", nullptr, {}, 0, u"%1%=%0%", u"b=a; d=c"},
      {"&!x&", u"x X y", nullptr, {}, 0, u"100%%", u"100% 100% y"},
      // A match that fails after its first element moves the search on by one unit.
      {"a b", u"a c a b", nullptr, {}, 0, u"X", u"a c X"},
      {"<0-9>*&x&", u"12y3x", nullptr, {}, 0, u"#", u"12y#"},
      // An empty match, and a pattern that can begin everywhere but never matches, end too.
      {"%c;", u"a;b", nullptr, {}, 0, u"#", u"##;b"},
      {"%x", u"abc", nullptr, {}, 0, u"#", u"abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + Ascii(c.text));
    // Leaves out the match for rows meant for replacing only, which have a replacement and no
    // captures, failure or consumed count. The first row has both and runs through both halves.
    if (c.replacement == nullptr || c.captures.size() > 0 || c.failure != nullptr || c.consumed != 0) {
      EStreamWideString subject(c.text.c_str());
      EStreamWideString pattern(c.pattern, -1);
      // The old message and the old capture show that a successful match clears its outputs
      // instead of adding to them.
      EString message("stale");
      EWideStringArray captures;
      captures.Add(new EWideString(u"stale"));
      const char* result = subject.MatchPattern(pattern, message, &captures);
      if (c.failure == nullptr) {
        EXPECT_EQ(result, nullptr) << result;
        EXPECT_EQ(Text(message), "");
        EXPECT_EQ(subject.GetPosition(), c.consumed);
        EXPECT_EQ(Texts(captures), c.captures);
      } else {
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, c.failure);
        EXPECT_EQ(Text(message), c.failure);
        // A failure puts the position back, even when several elements had already matched.
        EXPECT_EQ(subject.GetPosition(), 0u);
      }
    }
    if (c.replacement != nullptr) {
      EStreamWideString subject(c.text.c_str());
      EStreamWideString pattern(c.pattern, -1);
      EWideString result(u"stale");
      // The empty match can be traced on "%c;" over "a;b": the first match takes "a" and gives
      // "#", the next is empty at the semicolon and gives another "#". The search then copies the
      // semicolon to get on, finds no further one from "b" and copies that too, which makes
      // "##;b".
      EXPECT_EQ(subject.ReplacePattern(result, pattern, EWideString(c.replacement), EStreamWideString::skipTokens),
                nullptr);
      EXPECT_EQ(Text(result), c.replaced);
      EXPECT_EQ(subject.GetPosition(), 0u);
    }
  }
}

TEST(Pattern, ReplaceReportsABadPatternAndStartsAtThePosition) {
  EStreamWideString subject(u"a b a");
  // A capture inside a capture does not compile. Replacing then returns only the general error
  // text, without the detail a match adds, and does not touch the result.
  EStreamWideString bad(u"((");
  EWideString result(u"untouched");
  EXPECT_STREQ(subject.ReplacePattern(result, bad, EWideString(u"x"), 5), "書式構文のエラー");
  EXPECT_EQ(Text(result), u"untouched");

  subject.SetPosition(1);
  EStreamWideString pattern(u"a");
  EXPECT_EQ(subject.ReplacePattern(result, pattern, EWideString(u"A"), 5), nullptr);
  EXPECT_EQ(Text(result), u" b A");  // the text before the position is left out
  EXPECT_EQ(subject.GetPosition(), 1u);

  // A position beyond the five units of the subject is no error; there is nothing to copy, so the
  // result becomes empty.
  subject.SetPosition(100);
  EStreamWideString anywhere(u"%x");
  EXPECT_EQ(subject.ReplacePattern(result, anywhere, EWideString(u"A"), 5), nullptr);
  EXPECT_EQ(Text(result), u"");

  // The result may be the replacement or the subject itself.
  EStreamWideString words(u"a b a");
  EWideString replacement(u"<%0%>");
  EStreamWideString capture(u"(a)");
  // Both matches need the replacement as it was at the call, so the result has to be built apart
  // and stored at the end. Written in place, the second match would expand an already changed
  // text.
  EXPECT_EQ(words.ReplacePattern(replacement, capture, replacement, 5), nullptr);
  EXPECT_EQ(Text(replacement), u"<a> b <a>");
  // The first call has read the pattern to its end; without the rewind the second would compile
  // nothing.
  capture.SetPosition(0);
  EXPECT_EQ(words.ReplacePattern(words, capture, EWideString(u"[%0%]"), 5), nullptr);
  EXPECT_EQ(Text(words), u"[a] b [a]");
}

// The index found counts from the start of the subject, not from the position: starting at 4, the
// c at 4 is reported as 4. Not found and a bad pattern both give -1, so a caller cannot tell them
// apart.
TEST(Pattern, SearchFindsWhereTheFirstSignificantElementCanBegin) {
  struct Case {
    const char16_t* pattern;
    const char16_t* text;
    uint32_t start;
    int32_t found;
  };
  const Case cases[] = {
      {u"c", u"a b c", 0, 4},
      {u" ( c", u"a b c", 0, 4},  // blanks and capture marks are passed over
      {u"c", u"a b c", 4, 4},
      {u"d", u"a b c", 0, -1},
      {u"[x] c", u"a b c", 0, 4},  // an optional group that is nowhere: what follows it
      {u"{x|b}", u"a b c", 0, 2},
      {u"&c&", u"abc", 0, 2},      // literals and sets step by units
      {u"<0-9>", u"ab7", 0, 2},
      {u"((", u"abc", 0, -1},      // a bad pattern
  };
  for (const auto& c : cases) {
    EStreamWideString subject(c.text);
    subject.SetPosition(c.start);
    EStreamWideString pattern(c.pattern);
    EXPECT_EQ(subject.SearchPattern(pattern, 6), c.found) << Ascii(c.pattern) << " / " << Ascii(c.text);
    EXPECT_EQ(subject.GetPosition(), c.start);
  }
}

TEST(Pattern, ExpandPlaceholdersFillsCapturesByNumber) {
  EWideStringArray captures;
  captures.Add(new EWideString(u"x"));
  captures.Add(new EWideString(u"y"));
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  };
  // The number is read from the front of the placeholder, with blanks and a sign allowed, so
  // "%1z%" is capture 1 while "%z1%" has no number and becomes empty. An index outside the
  // captures, or one too large to hold, also gives empty text. A percent sign without a closing
  // one stays as written.
  const Case cases[] = {
      {u"plain", u"plain"},  {u"a%1%b", u"ayb"},  {u"%7%", u""},     {u"100%%", u"100%"},
      {u"% 1 %", u"y"},      {u"%+0%", u"x"},     {u"%-0%", u"x"},   {u"%-1%", u""},
      {u"%1z%", u"y"},       {u"%z1%", u""},      {u"a%0", u"a%0"},  {u"%0%%1%", u"xy"},
      {u"%99999999999999999999%", u""},
  };
  for (const auto& c : cases) {
    EWideString text(c.text);
    // The text is expanded in place. The captures come in as an argument, so an empty temporary
    // stream is enough.
    EStreamWideString().ExpandPlaceholders(text, captures);
    EXPECT_EQ(Text(text), c.expanded) << Ascii(c.text);
  }
}

TEST(Pattern, CompileErrorsLeaveThePatternAndTheNodeAsTheyWere) {
  EStreamWideString stream;
  EPatternNode root(EPatternNode::typeSequence, nullptr);
  EString message;
  EStreamWideString good(u"a");
  // Gives the root one node beforehand, so that the failing compile has something to preserve.
  ASSERT_EQ(stream.CompilePattern(&root, good, message), 0);
  ASSERT_EQ(root.GetSize(), 1u);

  // Compiling starts at position 3, after "xx". By the time %z is reached, b has been read and two
  // groups are open, and none of these nodes may stay in the root.
  EStreamWideString bad(u"xx b [c {d|e %z}]");
  bad.SetPosition(3);
  EXPECT_EQ(stream.CompilePattern(&root, bad, message), 1);
  // The message lacks the general prefix that MatchPattern puts before compile errors.
  EXPECT_EQ(Text(message), "%z は定義されていないトークンタイプの指定です。");  // from deep inside, unchanged
  EXPECT_EQ(bad.GetPosition(), 3u);
  EXPECT_EQ(root.GetSize(), 1u);
}

TEST(Pattern, CompiledTreeHasOwnersAndTypes) {
  EStreamWideString stream;
  EPatternNode root(EPatternNode::typeSequence, nullptr);
  EString message;
  // Gives seven nodes side by side: capture start, token, capture end, optional group,
  // alternation, set and end anchor. Capture brackets are thus marks within the sequence, not
  // parents of what they enclose, and the star becomes a flag on the set instead of a node.
  EStreamWideString pattern(u"(%t)[a]{b|c}<x>*\\");
  ASSERT_EQ(stream.CompilePattern(&root, pattern, message), 0);
  std::vector<int32_t> types;
  for (uint32_t i = 0; i < root.GetSize(); ++i) {
    types.push_back(root.GetAt(i)->type);
    EXPECT_EQ(root.GetAt(i)->owner, &root);
  }
  EXPECT_EQ(types, (std::vector<int32_t>{11, 4, 12, 13, 14, 9, 8}));
  EPatternNode* alternation = root.GetAt(4);
  ASSERT_EQ(alternation->GetSize(), 2u);
  // Each branch is wrapped in a sequence, even one with a single token, so the text c sits one
  // level further down.
  EXPECT_EQ(alternation->GetAt(1)->type, EPatternNode::typeSequence);
  EXPECT_EQ(alternation->GetAt(1)->owner, alternation);
  EXPECT_EQ(Text(alternation->GetAt(1)->GetAt(0)->text), u"c");
  EXPECT_EQ(root.GetAt(5)->flags, EPatternNode::flagRepeated);
  EXPECT_EQ(root.CountCaptures(), 1u);
}

TEST(Pattern, NestingIsBounded) {
  // Builds a single token inside the given number of optional groups, for instance "[[a]]" for 2.
  auto nested = [](uint32_t depth) {
    std::u16string text(depth, u'[');
    text += u"a";
    text += std::u16string(depth, u']');
    return text;
  };
  {
    // The deepest nesting allowed must still match, not merely compile; the position of 1 shows
    // that the inner token was reached.
    EStreamWideString subject(u"a");
    EStreamWideString pattern(nested(EStreamWideString::kMaxPatternDepth).c_str());
    EString message;
    EXPECT_EQ(subject.MatchPattern(pattern, message, nullptr), nullptr);
    EXPECT_EQ(subject.GetPosition(), 1u);
  }
  {
    EStreamWideString subject(u"a");
    EStreamWideString pattern(nested(EStreamWideString::kMaxPatternDepth + 1).c_str());
    EString message;
    EXPECT_STREQ(subject.MatchPattern(pattern, message, nullptr), "書式構文のエラー：書式の入れ子が深すぎます。");
    // Alternations count against the same bound, and the depth is reported while still going down,
    // before the missing contents could matter.
    std::u16string braces(200, u'{');
    braces += std::u16string(200, u'}');
    EStreamWideString pattern2(braces.c_str());
    EXPECT_STREQ(subject.MatchPattern(pattern2, message, nullptr), "書式構文のエラー：書式の入れ子が深すぎます。");
  }
  {
    // Each optional group that cannot begin hands the search on to the next one; a long run of them
    // is searched within the bound, a far longer one fails instead of exhausting the stack.
    auto groups = [](uint32_t n) {
      std::u16string text;
      for (uint32_t i = 0; i < n; ++i) text += u"[q]";
      return text + u"z";
    };
    EStreamWideString subject(u"a z");
    EStreamWideString some(groups(1000).c_str());
    // These groups stand side by side, so the nesting bound does not apply; what grows is the
    // chain of searches from one group to the next.
    EXPECT_EQ(subject.SearchPattern(some, 6), 2);
    EStreamWideString many(groups(100000).c_str());
    // The z is there at 2, so -1 here means that the search gave up, not that the text lacks it.
    EXPECT_EQ(subject.SearchPattern(many, 6), -1);
  }
  {
    // Repetitions of groups that can match nothing lead the search back into one another, each trying
    // both ways: the searches are bounded in all, not only in depth, and the pattern finds nothing.
    for (const char16_t* text : {u" [() ]*&! [El]] [{\xFFFF", u"[[]*]*[[]*]* [()]* z"}) {
      EStreamWideString subject(u"x");
      EStreamWideString pattern(text);
      EXPECT_EQ(subject.SearchPattern(pattern, 6), -1) << Ascii(text);
      EXPECT_EQ(subject.GetPosition(), 0u);
    }
  }
}

// ScanToken without argument takes a bracket group as one item, as the compiler's source stream does.
class GroupingStream : public EStreamWideString {
 public:
  using EStreamWideString::EStreamWideString;
  using EStreamWideString::ScanToken;
  // Steps over the closing bracket only if there is one, so an unclosed group ends at the end of
  // the text. Declaring this form would hide the base's ScanToken with an argument, which the last
  // line needs, if the using-declaration did not bring it in.
  void ScanToken() override {
    if (UnitAt(position_) == u'(') {
      SkipToChar(u')', 0);
      if (!IsAtEnd()) ++position_;
      return;
    }
    ScanToken(nullptr);
  }
};

TEST(Pattern, SkipStylesStepWithTheTwoScanTokenForms) {
  GroupingStream subject(u"f(x) x");
  EStreamWideString pattern(u"x");
  // By tokens, the x inside the brackets is found at 2. By items, "(x)" is passed as a whole and
  // the x at 5 comes first.
  EXPECT_EQ(subject.SearchPattern(pattern, EStreamWideString::skipTokens), 2);
  pattern.SetPosition(0);
  EXPECT_EQ(subject.SearchPattern(pattern, EStreamWideString::skipItems), 5);

  // "%s" skips items, "%x" tokens.
  EString message;
  EWideStringArray captures;
  GroupingStream items(u"(a x) x");
  EStreamWideString skipItems(u"(%s) x");
  // The group is one item for %s, so the x inside it is not seen and the capture is "(a x) ". With
  // %x below, the same text stops at that inner x and gives "(a ", and the shared array holds only
  // the newer capture.
  EXPECT_EQ(items.MatchPattern(skipItems, message, &captures), nullptr);
  EXPECT_EQ(Texts(captures), std::vector<std::u16string>{u"(a x) "});
  GroupingStream tokens(u"(a x) x");
  EStreamWideString skipTokens(u"(%x) x");
  EXPECT_EQ(tokens.MatchPattern(skipTokens, message, &captures), nullptr);
  EXPECT_EQ(Texts(captures), std::vector<std::u16string>{u"(a "});
}

}  // namespace
