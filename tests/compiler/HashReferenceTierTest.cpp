// Hashes and Strings of a frame given to Reference parameters of functions called within a run: a
// parser by recursive descent whose functions share the names' values through a Hash and return
// its elements, callees that store, add and remove members the caller reads after the call, and a
// text changed in place by the function it is given to. Each program gives the general path's
// outcome with the translation on, running on it where it says so.
#include "CompiledProgramTest.h"

namespace {

class HashReferenceTierTest : public ScriptRuntimeTest {};

// Condition lines read by recursive descent, the names' values looked up in a Hash given on by
// Reference at every level and returned as its elements.
#define PARSER                                                                                        \
  u"Function blanks(String text, Reference pos)\n  While text.Char(pos) == 32\n    pos += 1\n  EndWhile\nEndFunc\n" \
  u"Function factor(String text, Reference pos, Reference vars)\n  blanks(text, pos)\n"                  \
  u"  Integer c := text.Char(pos)\n  If (c == 40)\n    pos += 1\n    Integer inner := sum(text, pos, vars)\n" \
  u"    blanks(text, pos)\n    pos += 1\n    Return inner\n  ElseIf c == 45\n    pos += 1\n"             \
  u"    Return -factor(text, pos, vars)\n  ElseIf c >= 97 && c <= 122\n    Integer from := pos\n"        \
  u"    While text.Char(pos) >= 97 && text.Char(pos) <= 122\n      pos += 1\n    EndWhile\n"              \
  u"    Return vars[text.Middle(from, pos - from)]\n  EndIf\n  Integer value := 0\n"                     \
  u"  While c >= 48 && c <= 57\n    value := value * 10 + c - 48\n    pos += 1\n    c := text.Char(pos)\n" \
  u"  EndWhile\n  Return value\nEndFunc\n"                                                              \
  u"Function product(String text, Reference pos, Reference vars)\n  Integer value := factor(text, pos, vars)\n" \
  u"  While 1\n    blanks(text, pos)\n    If (text.Char(pos) != 42)\n      Break\n    EndIf\n    pos += 1\n" \
  u"    value := value * factor(text, pos, vars)\n  EndWhile\n  Return value\nEndFunc\n"                 \
  u"Function sum(String text, Reference pos, Reference vars)\n  Integer value := product(text, pos, vars)\n" \
  u"  While 1\n    blanks(text, pos)\n    Integer c := text.Char(pos)\n    If (c == 43)\n      pos += 1\n" \
  u"      value := value + product(text, pos, vars)\n    ElseIf c == 45\n      pos += 1\n"               \
  u"      value := value - product(text, pos, vars)\n    Else\n      Break\n    EndIf\n  EndWhile\n"       \
  u"  Return value\nEndFunc\n"

const TierCase kHashReferences[] = {
    // The parser over lines whose names the caller's Hash holds, changed between lines.
    {PARSER
     u"Function run(Integer n)\n  Array lines := {\"1 + 2 * 3\", \"(hp - 4) * 2 + gold\", \"-(x + 3) * (2 + y) - 7\", "
     u"\"hp * -x + gold * (y - 1)\"}\n  Hash vars\n  vars[\"hp\"] := 40\n  vars[\"gold\"] := 25\n  vars[\"x\"] := 0\n"
     u"  vars[\"y\"] := 0\n  Integer total := 0\n  For i := 0 To n\n    String text := lines[i % 4]\n    Integer pos := 0\n"
     u"    total := (total * 7 + sum(text, pos, vars) + pos) % 1000003\n    vars[\"x\"] := i % 5\n"
     u"    vars[\"y\"] := i * 3 % 7\n  Next\n  Return total * 10 + vars.GetLength()\nEndFunc\n",
     true, {0, 3, 20}},
    // Callees that store into members, add new ones (read by the caller after the call, by the key
    // it looked up before), change them by operators, tell the count and remove them; and one that
    // hands the Hash on to another.
    {u"Function tally(Reference counts, String key, Integer by)\n  If (counts.IsEmpty(key))\n"
     u"    counts[key] := 0\n  EndIf\n  counts[key] += by\n  counts[\"seen\"] := counts.GetLength()\n  Return counts[key]\nEndFunc\n"
     u"Function trimmed(Reference counts, Integer most)\n  Integer gone := 0\n  For k := 0 To 5\n"
     u"    String key := \"k\" + String(k)\n    If (counts.IsEmpty(key) == 0)\n      If (counts[key] > most)\n"
     u"        counts.Remove(key)\n        gone += 1\n      EndIf\n    EndIf\n  Next\n  Return gone + tally(counts, \"trims\", 1)\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"k0\"] := 5\n  Integer total := h[\"k0\"]\n  For i := 1 To n\n"
     u"    String key := \"k\" + String(i % 6)\n    total += tally(h, key, i) * 3 + h[key]\n    tally(h, \"calls\", 2)\n"
     u"    If (h.IsEmpty(\"k0\") == 0)\n      total += h[\"k0\"]\n    EndIf\n    total += h.GetLength()\n    If (i % 4 == 0)\n      total += trimmed(h, 9) * 100\n    EndIf\n"
     u"  Next\n  Integer worth := 0\n  For v | h[k]\n    worth += v\n  Next\n  Return total * 1000 + worth\nEndFunc\n",
     true, {0, 1, 4, 17}},
    // Elements given back by a getter, used at once in expressions and stores (Integers and
    // Reals), and a Hash of the caller handed on through a recursion that fills it.
    {u"Function at(Reference h, String key)\n  Return h[key]\nEndFunc\n"
     u"Function half(Reference h, String key)\n  Return h[key]\nEndFunc\n"
     u"Function fill(Reference h, Integer k)\n  If (k <= 0)\n    Return 0\n  EndIf\n  h[\"n\" + String(k)] := k * k\n"
     u"  Return fill(h, k - 1) + 1\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"r\"] := 2.5\n  Integer made := fill(h, n % 6 + 1)\n  Integer total := 0\n"
     u"  For i := 1 To n % 6 + 1\n    Integer v := at(h, \"n\" + String(i))\n    total += v * 2 - at(h, \"n1\") + at(h, \"n\" + String(i))\n"
     u"  Next\n  Real r := half(h, \"r\") * 2.0\n  Return total * 100 + made + Integer(r)\nEndFunc\n",
     true, {0, 4, 11}},
};

TEST_F(HashReferenceTierTest, HashesGivenToReferenceParameters) { ExpectTierCasesAlike(kHashReferences); }

const TierCase kHashReferenceFaults[] = {
    // A name the Hash does not hold (its look-up makes an empty member), and one holding a text,
    // read by the parser's arithmetic: the general path's outcome, errors included.
    {PARSER
     u"Function run(Integer n)\n  Hash vars\n  vars[\"hp\"] := 40\n  vars[\"name\"] := \"ogre\"\n  Integer pos := 0\n"
     u"  Integer total := sum(\"hp + 2\", pos, vars)\n  If (n == 1)\n    pos := 0\n    total += sum(\"hp * mp\", pos, vars)\n  EndIf\n"
     u"  If (n == 2)\n    pos := 0\n    total += sum(\"name + 1\", pos, vars)\n  EndIf\n"
     u"  Return total * 10 + vars.GetLength()\nEndFunc\n",
     false, {1, 2}},
    // A key of the wrong type.
    {u"Function at(Reference h, Integer key)\n  Return h[key]\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := 3\n  Return at(h, n)\nEndFunc\n",
     false, {0, 1}},
    // A getter's element waiting in the expression while another call changes it: the general path
    // reads it after that call.
    {u"Function at(Reference h, String key)\n  Return h[key]\nEndFunc\n"
     u"Function bump(Reference h, String key)\n  h[key] += 10\n  Return 1\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  Integer total := at(h, \"a\") + bump(h, \"a\")\n"
     u"  Return total * 100 + h[\"a\"]\nEndFunc\n",
     false, {0, 3}},
    // The same through a recursion whose Return of the element comes after the call in its code.
    {u"Function pick(Reference h, Integer k)\n  If (k > 0)\n    Return pick(h, k - 1) + bump(h, \"a\")\n  EndIf\n"
     u"  Return h[\"a\"]\nEndFunc\n"
     u"Function bump(Reference h, String key)\n  h[key] += 10\n  Return 1\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  Integer total := pick(h, 2)\n"
     u"  Return total * 100 + h[\"a\"]\nEndFunc\n",
     false, {0, 3}},
    // One Hash given to two Reference parameters, and a Hash element bound by a For-each while the
    // Hash is handed to a callee that removes members.
    {u"Function both(Reference a, Reference b)\n  a[\"x\"] := 1\n  b.Remove(\"x\")\n  Return a.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"y\"] := n\n  Return both(h, h) * 10 + h.GetLength()\nEndFunc\n",
     false, {0, 2}},
    {u"Function drop(Reference h, String key)\n  h.Remove(key)\n  Return h.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := 1\n  h[\"b\"] := 2\n  h[\"c\"] := n\n  Integer total := 0\n"
     u"  For v | h[k]\n    total += v + drop(h, \"zz\")\n  Next\n  Return total\nEndFunc\n",
     false, {0, 5}},
    // The same function given a Hash, then an Array and an Integer: each call that does not fit
    // the translation made for the first stays general.
    {u"Function count(Reference c)\n  Return c.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  Array a := {1, 2, 3}\n  Integer total := count(h) * 100 + count(a)\n"
     u"  Integer k := n\n  If (n > 1)\n    total += count(k)\n  EndIf\n  Return total\nEndFunc\n",
     false, {0, 2}},
};

TEST_F(HashReferenceTierTest, FaultsAndSharedUsesKeepTheGeneralOutcome) { ExpectTierCasesAlike(kHashReferenceFaults); }

const TierCase kHashCopies[] = {
    // Callees given a Hash by value that store, add, change and remove members of their copy and
    // hand it on by Reference and by value again (a recursion, each level its own copy): the
    // caller's Hash keeps its members, and the copies go with the frames.
    {u"Function spent(Hash wallet, String key, Integer cost)\n  If (wallet.IsEmpty(key))\n    wallet[key] := 0\n  EndIf\n"
     u"  wallet[key] -= cost\n  wallet[\"spent\"] := cost\n  wallet.Remove(\"name\")\n  Return wallet[key] * 10 + wallet.GetLength()\nEndFunc\n"
     u"Function topped(Reference h, Integer by)\n  h[\"gems\"] += by\n  Return h[\"gems\"]\nEndFunc\n"
     u"Function nested(Hash h, Integer k)\n  If (k <= 0)\n    Return h.GetLength()\n  EndIf\n  h[\"d\" + String(k)] := k\n"
     u"  Return nested(h, k - 1) * 10 + h.GetLength() + topped(h, k)\nEndFunc\n"
     u"Function run(Integer n)\n  Hash w\n  w[\"gold\"] := 50\n  w[\"gems\"] := n\n  w[\"name\"] := \"purse\"\n  w[\"rate\"] := 1.5\n"
     u"  Integer total := 0\n  For i := 0 To n % 7 + 2\n    total := (total * 3 + spent(w, \"gold\", i) + spent(w, \"gems\", 2)) % 100003\n"
     u"    total += nested(w, i % 4) + w[\"gold\"] + w[\"gems\"] + w.GetLength()\n    w[\"gems\"] += 1\n  Next\n"
     u"  Hash kept\n  kept := w\n  Integer after := spent(kept, \"rate\", 1)\n"
     u"  Return total * 100 + after + kept.GetLength() * 10 + w[\"name\"].GetLength()\nEndFunc\n",
     true, {0, 3, 11}},
    // An empty Hash, and members of every value kind read back from the copy.
    {u"Function shown(Hash h)\n  Integer t := h.GetLength()\n  For v | h[k]\n    t += 1\n  Next\n  h[\"x\"] := 1\n  Return t\nEndFunc\n"
     u"Function words(Hash h)\n  String s := h[\"a\"]\n  Real r := h[\"b\"]\n  Return s.GetLength() * 100 + Integer(r * 10.0) + h[\"c\"]\nEndFunc\n"
     u"Function run(Integer n)\n  Hash e\n  Integer t := shown(e) * 1000 + e.GetLength()\n  Hash m\n  m[\"a\"] := \"ab\" + String(n)\n"
     u"  m[\"b\"] := 0.5 * n\n  m[\"c\"] := n\n  Return t + words(m) + shown(m) + m.GetLength()\nEndFunc\n",
     true, {0, 2, 9}},
    // Faults in the callee on its copy: a text read as a number, a key of the wrong type.
    {u"Function cost(Hash h, Integer k)\n  Return h[\"name\"] + h[k]\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"name\"] := \"ogre\"\n  If (n == 0)\n    h[\"name\"] := 4\n  EndIf\n"
     u"  Return cost(h, n) + h.GetLength()\nEndFunc\n",
     false, {0, 1, 3}},
    // A Hash parameter given a number, and given an element of an Array: the general path's.
    {u"Function f(Hash n)\n  Return 1\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n", false, {0, 6}},
    {u"Function f(Hash h)\n  Return h.GetLength()\nEndFunc\nFunction run(Integer n)\n  Array a := {1, 2}\n  Return f(a[n % 2])\nEndFunc\n",
     false, {0, 1}},
    // The caller's Hash bound by a For-each while a copy is made of it.
    {u"Function size(Hash h)\n  Return h.GetLength() + h[\"a\"]\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := 1\n  h[\"b\"] := n\n  Integer t := 0\n  For v | h[k]\n    v += 5\n"
     u"    t += size(h)\n  Next\n  Return t * 10 + h[\"a\"]\nEndFunc\n",
     false, {0, 2}},
};

TEST_F(HashReferenceTierTest, HashesGivenByValue) { ExpectTierCasesAlike(kHashCopies); }

// Hash parameters by value called from the general path: each call copies the machine's Hash.
const TierCase kHashCopiesFromTheGeneralPath[] = {
    {u"Function spent(Hash wallet, Integer cost)\n  wallet[\"gold\"] -= cost\n  wallet[\"new\"] := 1\n"
     u"  Return wallet[\"gold\"] * 10 + wallet.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Hash w\n  w[\"gold\"] := 50\n  Integer t := 0\n  For i := 0 To n\n    t += spent(w, i)\n  Next\n"
     u"  Hash nested\n  nested[\"w\"] := w\n  Return t * 100 + w.GetLength() + spent(nested[\"w\"], 3)\nEndFunc\n",
     true, {0, 4}},
};

TEST_F(HashReferenceTierTest, HashesGivenByValueFromTheGeneralPath) {
  ExpectMemberCallsAlike(kHashCopiesFromTheGeneralPath);
}

// A function taking a Hash by Reference called from the general path (which keeps such calls) gives
// its outcome there, and a function it is called from later runs on its translation.
const TierCase kCalledFirstFromTheGeneralPath[] = {
    {u"Function tally(Reference counts, String key)\n  If (counts.IsEmpty(key))\n    counts[key] := 0\n  EndIf\n"
     u"  counts[key] += 1\n  Return counts[key]\nEndFunc\n"
     u"Function copied(Hash c)\n  Return c.GetLength()\nEndFunc\n"
     u"Function inner(Integer n)\n  Hash h\n  Integer total := 0\n  For i := 0 To n\n"
     u"    total += tally(h, \"k\" + String(i % 3))\n  Next\n  Return total * 10 + h.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Hash h\n  Integer total := tally(h, \"a\") + tally(h, \"a\") + copied(h)\n"
     u"  Return total * 1000 + inner(n) + h[\"a\"]\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(HashReferenceTierTest, CalledFirstFromTheGeneralPath) { ExpectMemberCallsAlike(kCalledFirstFromTheGeneralPath); }

const TierCase kTextReferences[] = {
    // A text trimmed in place by the function it is given to (the first parameter), read by the
    // caller after the call and in the same expression as it, and handed on through a recursion
    // that appends to it.
    {u"Function trim(Reference s)\n  While s.GetLength() > 0 && s.Char(0) == 32\n    s := s.Middle(1, s.GetLength() - 1)\n"
     u"  EndWhile\n  Return s.GetLength()\nEndFunc\n"
     u"Function padded(Integer k, Reference s)\n  If (k <= 0)\n    Return 0\n  EndIf\n  s := s + \"-\" + String(k)\n"
     u"  Return padded(k - 1, s) + 1\nEndFunc\n"
     u"Function run(Integer n)\n  Array lines := {\"  ab\", \"c\", \"   \", \" d e \"}\n  Integer total := 0\n"
     u"  For i := 0 To n\n    String line := lines[i % 4]\n    total += trim(line) * 10 + line.GetLength()\n"
     u"    String tail := line\n    total += padded(i % 5, tail) + tail.GetLength() * 3\n    If (tail == line)\n"
     u"      total += 1000\n    EndIf\n  Next\n  Return total\nEndFunc\n",
     true, {0, 3, 12}},
    // The parameter itself returned (first and later ones, short and long texts): the caller gets
    // the text and keeps it in its variable too.
    {u"Function grown(Integer a, Reference s)\n  s += \"xyz\"\n  Return s\nEndFunc\n"
     u"Function longer(Reference s)\n  s := s + \"0123456789abcdefghij\"\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  String t := \"ab\"\n  String u := grown(n, t)\n  String w := \"cd\" + String(n)\n"
     u"  String v := longer(w)\n  Return t.GetLength() * 1000 + u.GetLength() * 100 + w.GetLength() * 10 + v.GetLength()\nEndFunc\n",
     true, {0, 1}},
};

TEST_F(HashReferenceTierTest, TextsGivenToReferenceParameters) { ExpectTierCasesAlike(kTextReferences); }

}  // namespace
