// Functions working on Strings run on their translations exactly as the general path runs them:
// literals assigned, handed, compared and returned and then written, String members of a run's
// structures rebuilt, the value methods of Strings on variables and on element members (units set
// in place among them), texts joined from several pieces and numbers, and texts compared by order.
#include <string>

#include "CompiledProgramTest.h"

namespace {

struct TextCase {
  const char* name;
  const char16_t* source;  // f(n) is called from run(n), the call the translation takes
};

class TranslatedTextProgramTest : public ScriptRuntimeTest {
 protected:
  // The outcome of run(argument) with the translation on or off, and with it on the calls that
  // ran translated.
  static std::string Outcome(const char16_t* source, int32_t argument, bool translated, uint64_t* runs = nullptr) {
    QVTContext machine;
    machine.translatedCalls = translated;
    std::string outcome = RunOutcome(&machine, source, argument, true);
    if (runs != nullptr) *runs = machine.TranslatedRunCount();
    return outcome;
  }
  static void ExpectTranslatedAlike(const TextCase& c, std::initializer_list<int32_t> arguments) {
    for (int32_t argument : arguments) {
      uint64_t runs = 0;
      const std::string general = Outcome(c.source, argument, false);
      EXPECT_EQ(Outcome(c.source, argument, true, &runs), general) << c.name << " " << argument;
      EXPECT_GT(runs, 0u) << c.name << " ran on the general path: " << general;
      // No error, and an Integer result.
      EXPECT_EQ(general.compare(0, 4, " => "), 0) << c.name << " failed: " << general;
      EXPECT_EQ(general.find("=> length"), std::string::npos) << c.name << " gave no Integer: " << general;
    }
  }
};

const TextCase kTextCases[] = {
    // A literal handed on and returned, compared against others, then written: the literal keeps
    // its text for the next visit.
    {"literals", u"Function next(String state, Integer k)\n"
                 u"  If (state == \"idle\")\n    If (k % 3 == 0)\n      Return \"chase\"\n    EndIf\n    Return \"idle\"\n"
                 u"  ElseIf state == \"chase\"\n    Return \"rest\"\n  EndIf\n  Return state\nEndFunc\n"
                 u"Function f(Integer n)\n  String s := \"idle\"\n  String kept := \"\"\n  Integer t := 0\n"
                 u"  For i := 1 To n\n    s := next(s, i)\n    String copy := s\n    copy += \"!\"\n"
                 u"    If (s == \"rest\")\n      s := \"idle\"\n      s += \"x\"\n      s := \"idle\"\n    EndIf\n"
                 u"    t += copy.GetLength() * 10 + s.GetLength()\n    kept := s\n  Next\n"
                 u"  String last := \"idle\"\n  Return t * 100 + last.GetLength() + kept.GetLength()\nEndFunc\n"
                 u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // A String member of a run's structure rebuilt from itself.
    {"member rebuilt", u"Structure Player\n  String name := \"p\"\n  Integer hp := 3\nEndStruct\n"
                       u"Function f(Integer n)\n  Player p\n  For i := 1 To n\n    p.name := p.name + \"x\"\n"
                       u"    p.name += \"y\"\n    p.hp += 1\n  Next\n  String s := p.name\n  Return s.GetLength() * 100 + p.hp\nEndFunc\n"
                       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // The value methods of a String variable.
    {"variable methods", u"Function f(Integer n)\n  String s := \"Hello, Wide World\"\n  Integer t := 0\n"
                         u"  For i := 1 To n\n    t += s.Find(\"o\", i % 9)\n    String l := s.Left(i % 6)\n"
                         u"    String m := s.Middle(i % 7, 3)\n    String r := s.Right(2)\n    String u := s\n    u.MakeUpper()\n"
                         u"    String w := \"  pad \"\n    w.TrimLeft()\n    w.TrimRight()\n"
                         u"    t += u.Char(1) + l.GetLength() + m.Char(0) + r.Char(1) + w.GetLength()\n"
                         u"    String path := \"dir\\\\a.b.c\"\n    t += path.ParseFileTitle().GetLength() + path.ParseFileExtension().GetLength()\n"
                         u"  Next\n  Return t\nEndFunc\n"
                         u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // The value methods of String members of an Array's structures, by index and For-each.
    {"element member methods", u"Structure Item\n  String name := \"\"\n  Integer n := 0\nEndStruct\n"
                               u"Function f(Integer n)\n  Array items\n  For i := 1 To 5\n    Item it\n    it.name := \"item-\" + String(i * 7)\n"
                               u"    items += it\n  Next\n  Integer t := 0\n  For k := 1 To n\n    t += items[k % 5].name.Find(\"-\")\n"
                               u"    t += items[k % 5].name.Right(1).GetLength()\n    For e | items[j]\n"
                               u"      t += e.name.Char(5) + e.name.Left(2).GetLength() + e.name.Middle(5).GetLength()\n    Next\n"
                               u"  Next\n  Return t\nEndFunc\n"
                               u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // A text built from several pieces and numbers in one expression.
    {"joined pieces", u"Function f(Integer n)\n  Integer t := 0\n  Real r := 0.25\n  For i := 1 To n\n"
                      u"    String line := \"score \" + String(i) + \" of \" + String(n) + \", \" + String(r * i) + \"!\"\n"
                      u"    t += line.GetLength() + String(i * 3).GetLength() + String(r + i).GetLength()\n"
                      u"    t += Integer(String(i) + \"5\") + Integer(Real(String(i) + \".5\") * 2)\n  Next\n  Return t\nEndFunc\n"
                      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // Texts compared by order, variables and literals on either side.
    {"ordered comparisons", u"Function f(Integer n)\n  String a := \"apple\"\n  String b := \"apples\"\n  Integer t := 0\n"
                            u"  For i := 1 To n\n    If (a < b)\n      t += 1\n    EndIf\n    If (b > a)\n      t += 2\n    EndIf\n"
                            u"    If (a >= \"b\")\n      t += 4\n    EndIf\n    If (\"B\" < a)\n      t += 8\n    EndIf\n"
                            u"    Integer c := (a <= b) + (a > \"\")\n    t += c\n    a += \"s\"\n    If (a > \"applesss\")\n      a := \"apple\"\n    EndIf\n"
                            u"  Next\n  Return t\nEndFunc\n"
                            u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // String's operators and Replace, on variables and literals; the texts they start from stay.
    {"operators and replace", u"Function f(Integer n)\n  String s := \"a-b-c\"\n  Integer t := 0\n  For i := 1 To n\n"
                              u"    String r := s.Replace(\"-\", \"+\")\n    String p := s.Replace(\"b\", \"\", i % 2)\n"
                              u"    String q := \"x\" * (i % 4 - 2)\n    String v := -s\n    String w := s * 2\n"
                              u"    t += r.Find(\"+\") + p.GetLength() * 3 + q.GetLength() * 5 + v.Char(1) + w.GetLength() + s.Char(0)\n"
                              u"    If (!q)\n      t += 100\n    EndIf\n    Integer e := !s\n    t += e + (\"ab\" * 0).GetLength() + (-\"xy\").Char(0)\n"
                              u"    s := s.Replace(\"-\", \"--\")\n    If (s.GetLength() > 30)\n      s := \"a-b-c\"\n    EndIf\n"
                              u"  Next\n  String keep := \"a-b-c\"\n  Return t + keep.GetLength()\nEndFunc\n"
                              u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // Member functions reading String members, handing them on and returning texts made of them,
    // while the caller changes the members between calls and keeps what the calls returned.
    {"member texts read", u"Structure Player\n  String name := \"hero\"\n  String title := \"sir\"\n  Integer level := 1\nEndStruct\n"
                          u"Function Player::label()\n  Return this.title + \" \" + this.name\nEndFunc\n"
                          u"Function Player::kept()\n  String s := this.name\n  Return s\nEndFunc\n"
                          u"Function Player::marked()\n  String s := this.name\n  s += \"!\"\n"
                          u"  Return s.GetLength() * 100 + this.name.GetLength() * 10 + this.name.Find(\"o\") + (this.title < this.name)\nEndFunc\n"
                          u"Function f(Integer n)\n  Player p\n  Integer t := 0\n  String before := p.kept()\n  For i := 1 To n\n"
                          u"    String was := p.kept()\n    String shown := p.label()\n    t += p.marked() + shown.GetLength()\n"
                          u"    p.name += \"o\"\n    p.title := p.title + String(i % 3)\n"
                          u"    t += was.GetLength() * 1000 + before.GetLength()\n    If (p.name.GetLength() > 12)\n      p.name := \"x\"\n    EndIf\n"
                          u"  Next\n  String after := p.kept()\n  Return t + after.GetLength() + before.GetLength() * 7\nEndFunc\n"
                          u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // Strings declared in a loop: read at once, given a text on one path only, and given an
    // Array's text after other work; each round's declaration starts them empty.
    {"declared in a loop", u"Function f(Integer n)\n  Array names := {\"sword\", \"ab\", \"\", \"a longer text\"}\n"
                           u"  Integer t := 0\n  For i := 1 To n\n    String s\n    t += s.GetLength()\n    String k\n"
                           u"    If (i % 2 == 0)\n      k := names[i % 4]\n    EndIf\n    t := t * 3 % 10007 + k.GetLength()\n"
                           u"    String m\n    Integer j := i * 3 % 4\n    m := names[j]\n    t += m.GetLength()\n"
                           u"    s := names[(i + 1) % 4]\n    t += s.GetLength() * 7\n  Next\n  Return t\nEndFunc\n"
                           u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // Texts read from elements, joined and made of numbers in registers while calls deeper down
    // take more registers: each register keeps its own text, a short one and one past a
    // register's own room, grown across that room by appends.
    {"held across calls", u"Function deep(Integer n, String s)\n  If (n <= 0)\n    Return s.GetLength()\n  EndIf\n"
                          u"  String t := s + \"ab\"\n  String u := String(n * 37)\n  Integer k := deep(n - 1, t)\n"
                          u"  Return (k * 3 + t.GetLength() + u.Char(0) + t.Char(t.GetLength() - 1)) % 10007\nEndFunc\n"
                          u"Function f(Integer n)\n  Array names := {\"sword\", \"a longer text of units\", \"\"}\n  Hash h\n"
                          u"  h[\"x\"] := \"short\"\n  h[\"y\"] := \"a text longer than sixteen\"\n  Integer t := 0\n"
                          u"  For i := 1 To n\n    String a := names[i % 3]\n    String b := h[\"x\"]\n    String c := h[\"y\"]\n"
                          u"    Integer d := deep(i % 40 + 1, b)\n    a += b\n    a += \"0123456789\"\n"
                          u"    t := (t * 7 + d + a.GetLength() + a.Char(a.GetLength() - 1) + c.Char(20) + b.Char(4)) % 100003\n"
                          u"  Next\n  Return t\nEndFunc\n"
                          u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // Units of String variables set in place: a parameter's copy changed and returned (the
    // caller's text stays), a unit above 16 bits, indices at the end and below 0 (nothing), an
    // empty String, and the caller's own variable changed between calls.
    {"units set", u"Function shout(String s, Integer k)\n  String out := s\n  For i := 0 To out.GetLength() - 1\n"
                  u"    Integer c := out.Char(i)\n    If (c >= 97 && c <= 122)\n      out.SetChar(i, c - 32 + k * 65536)\n    EndIf\n"
                  u"  Next\n  out.SetChar(out.GetLength(), 33)\n  out.SetChar(-1, 33)\n  Return out\nEndFunc\n"
                  u"Function f(Integer n)\n  String word := \"quiet word\"\n  Integer t := 0\n  For i := 1 To n\n"
                  u"    String loud := shout(word, i)\n    String e := \"\"\n    e.SetChar(0, 65)\n"
                  u"    Integer r := word.SetChar(i % 12, 97 + i % 26)\n"
                  u"    t := (t * 7 + loud.Char(i % 10) + word.Char(i % 10) + e.GetLength() + loud.GetLength() + r) % 100003\n"
                  u"  Next\n  Return t + word.Char(0)\nEndFunc\n"
                  u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
    // Units of the elements of Arrays of texts set in place and read, by index in the function's own
    // Array and in a Reference parameter's (whose elements only String methods tell); a copy of an
    // element changed alone; the elements read after through a For-each binding.
    {"element units set", u"Function mark(Reference rows, Integer y, Integer x)\n  rows[y].SetChar(x, 35)\n"
                          u"  Return rows[y].Char(x) + rows[(y + 1) % 4].Find(\".\")\nEndFunc\n"
                          u"Function f(Integer n)\n  Array rows\n  For y := 0 To 3\n    rows += \"....\" + String(y)\n  Next\n"
                          u"  Integer t := 0\n  For i := 1 To n\n    rows[i % 4].SetChar(i % 6, 36 + i % 3)\n"
                          u"    t += mark(rows, (i + 1) % 4, i % 5)\n    String copy := rows[i % 4]\n    copy.SetChar(0, 64)\n"
                          u"    t += copy.Char(0)\n    For r | rows[k]\n      t := (t * 3 + r.Char(k) + r.Char(0)) % 100003\n    Next\n"
                          u"  Next\n  Return t + rows[0].Char(0) + rows[3].Char(4)\nEndFunc\n"
                          u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"},
};

// A unit given as a String's first unit, as a Real (an error) or not at all, and one set in an
// element that is not there: the general path's results and errors.
const TierCase kUnitsSetByOtherArguments[] = {
    {u"Function run(Integer n)\n  String s := \"abcd\"\n  String u := \"xyz\"\n  s.SetChar(n % 4, u)\n  u := \"\"\n"
     u"  s.SetChar(0, u)\n  Return s.Char(0) * 1000 + s.Char(n % 4)\nEndFunc\n",
     false, {1, 2}},
    {u"Function run(Integer n)\n  String s := \"abcd\"\n  s.SetChar(1, 66)\n  s.SetChar(n % 4, 65.5)\n  Return s.Char(1)\nEndFunc\n",
     false, {0, 3}},
    {u"Function run(Integer n)\n  String s := \"abcd\"\n  s.SetChar(n)\n  Return s.Char(0)\nEndFunc\n", false, {0}},
    // An element past the end of an Array of texts: the general path's error.
    {u"Function run(Integer n)\n  Array rows := {\"ab\", \"cd\"}\n  rows[n].SetChar(0, 65)\n  Return rows[0].Char(0)\nEndFunc\n",
     false, {2, 9}},
};

TEST_F(TranslatedTextProgramTest, UnitsSetByOtherArgumentsAsTheGeneralPath) { ExpectTierCasesAlike(kUnitsSetByOtherArguments); }

// Elements whose type nothing told before a String method with arguments is called on them: taken
// to be texts, unless a structure has a member function of the name.
const TierCase kElementsTakenAsTexts[] = {
    // A helper given an Array of texts, then one of Integers (which have a Char of their own).
    {u"Function at(Reference rows, Integer i)\n  Return rows[i].Char(0) + rows[i].Find(\"d\")\nEndFunc\n"
     u"Function run(Integer n)\n  Array words := {\"ab\", \"cd\"}\n  Array nums := {65, 66}\n  Integer t := at(words, n % 2)\n"
     u"  If (n > 5)\n    t += at(nums, 1)\n  EndIf\n  Return t\nEndFunc\n",
     false, {1, 9}},
    // The function's own Array, its texts appended after the loop that reads them.
    {u"Function run(Integer n)\n  Array q\n  Integer t := 0\n  For i := 1 To n % 5 + 3\n    If (q.GetLength() > 0)\n"
     u"      t := t * 3 + q[i % q.GetLength()].Find(\"b\") + q[0].Middle(1, 2).GetLength()\n    EndIf\n"
     u"    q += \"abc\" + String(i)\n  Next\n  Return t\nEndFunc\n",
     true, {0, 4}},
    // A structure's member function of a String method's name: called on the structure elements.
    {u"Structure Shelf\n  Integer n := 2\nEndStruct\nFunction Shelf::Find(Integer k)\n  Return this.n * k\nEndFunc\n"
     u"Function run(Integer n)\n  Array q\n  Integer t := 0\n  For i := 1 To n % 4 + 2\n    If (q.GetLength() > 0)\n"
     u"      t += q[0].Find(i)\n    EndIf\n    Shelf s\n    s.n := i\n    q += s\n  Next\n  Return t\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(TranslatedTextProgramTest, ElementsTakenAsTextsByTheirMethods) { ExpectTierCasesAlike(kElementsTakenAsTexts); }

TEST_F(TranslatedTextProgramTest, TextShapesRunTranslatedAlike) {
  for (const TextCase& c : kTextCases) ExpectTranslatedAlike(c, {0, 1, 7, 40});
}

}  // namespace
