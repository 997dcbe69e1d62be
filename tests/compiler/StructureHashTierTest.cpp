// Hash members of a function's own structures on the translation: a structure variable's, an
// Array element's, and those of structures handed to Reference and value parameters, read, stored
// into, changed by compound operators and told their lengths and tags; and member functions given
// String arguments. Each program gives the general path's outcome on two calls in a row with the
// translation on, running on it where it says so; a run dropped after such stores leaves the
// Hashes as the general path alone would.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class StructureHashTierTest : public ScriptRuntimeTest {};

// Two calls of run(argument) in a row on a fresh machine, the translation on or off: both outcomes;
// *ran gets the calls of run that completed on its translation, by bit (1 the first, 2 the second).
std::string TwoCalls(const char16_t* source, int32_t argument, bool translated, uint32_t* ran = nullptr) {
  QVTContext machine;
  machine.translatedCalls = translated;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
  std::string outcome;
  if (const char* error = machine.Initialize(&image, true)) {
    outcome = error;
  } else {
    const uint32_t* address = image.GetFunctionAddress(u"run");
    uint32_t bits = 0;
    for (uint32_t call = 0; call < 2; ++call) {
      const uint64_t runs = machine.TranslatedRunCount();
      outcome += CalledOutcome(&machine, address, argument, true) + "\n";
      if (address != nullptr && machine.IsTranslatedFunction(*address) && machine.TranslatedRunCount() > runs)
        bits |= 1u << call;
    }
    if (ran != nullptr) *ran = bits;
  }
  machine.Reset(true);
  return outcome;
}

struct HashCase {
  const char16_t* source;
  // The calls of run that complete on the translation (TwoCalls' bits), for each argument.
  uint32_t ran;
  std::vector<int32_t> arguments;
};

template <size_t N>
void ExpectAlike(const HashCase (&cases)[N]) {
  for (const auto& c : cases) {
    for (int32_t argument : c.arguments) {
      uint32_t ran = 0;
      const std::string general = TwoCalls(c.source, argument, false);
      EXPECT_EQ(TwoCalls(c.source, argument, true, &ran), general) << "case " << &c - cases << ", argument " << argument;
      EXPECT_EQ(ran, c.ran) << "case " << &c - cases << ", argument " << argument;
    }
  }
}

#define BAG_TYPE u"Structure Bag\n  Integer n := 1\n  Hash tags\n  String name := \"bag\"\nEndStruct\n"

const HashCase kVariableMembers[] = {
    // Two structure variables' Hash members given Integers, Reals and texts, changed by compound
    // operators of each type, given new keys from computed texts, read beside each other (one
    // looked up while another's element waits) and told their lengths and tags.
    {BAG_TYPE
     u"Function run(Integer n)\n  Bag a\n  Bag b\n  a.tags[\"x\"] := 3\n  a.tags[\"r\"] := 0.5\n  a.tags[\"s\"] := \"ab\"\n"
     u"  b.tags[\"x\"] := 7\n  Integer total := 0\n  For i := 1 To n\n    a.tags[\"x\"] += i\n    a.tags[\"x\"] -= 1\n"
     u"    a.tags[\"r\"] += 0.25\n    a.tags[\"r\"] *= 1.5\n    a.tags[\"s\"] += \"c\"\n    b.tags[\"k\" + String(i % 5)] := i\n"
     u"    String key := \"y\" + String(i % 3)\n    a.tags[key] := a.tags[\"x\"] + b.tags[\"x\"]\n"
     u"    total := (total + a.tags[\"x\"] + b.tags.GetLength() * 10 + a.tags[\"s\"].GetLength()) % 100003\n"
     u"    total += b.tags.GetTagName(i % b.tags.GetLength()).GetLength() + a.tags[key]\n  Next\n"
     u"  Real r := a.tags[\"r\"]\n  Return total * 10 + a.tags.GetLength() + Integer(r) % 1000 + b.tags[\"x\"]\nEndFunc\n",
     3, {0, 1, 6}},
    // The member function of a structure and its holder both reach the Hash member: the holder
    // sets the keys, the member functions count into them, the holder reads them at the end.
    {u"Structure Actor\n  String state := \"idle\"\n  Integer hp := 100\n  Hash counts\nEndStruct\n"
     u"Function Actor::hit(Integer damage)\n  this.hp -= damage\n  this.counts[\"hits\"] += 1\n"
     u"  If (this.hp < 30)\n    this.state := \"hurt\"\n  EndIf\n  Return this.hp\nEndFunc\n"
     u"Function Actor::rest(Integer frame)\n  this.hp += 5\n  this.counts[\"rests\"] += frame % 3\n"
     u"  Return this.counts[\"hits\"] + this.state.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Actor a\n  Actor b\n  b.hp := 80\n  a.counts[\"hits\"] := 0\n  a.counts[\"rests\"] := 0\n"
     u"  b.counts[\"hits\"] := 0\n  b.counts[\"rests\"] := 0\n  Integer total := 0\n  For frame := 1 To n\n"
     u"    If (frame % 3 == 0)\n      total += a.hit(frame % 17) + b.hit(frame % 11)\n    Else\n"
     u"      total += a.rest(frame) + b.rest(frame)\n    EndIf\n    a.counts[\"rests\"] += 1\n  Next\n"
     u"  Return total + a.counts[\"hits\"] * 1000 + b.counts[\"rests\"] * 10 + a.state.GetLength() + b.hp\nEndFunc\n",
     3, {0, 4, 20}},
};

TEST_F(StructureHashTierTest, VariableMembers) { ExpectAlike(kVariableMembers); }

#define CELL_TYPE u"Structure Cell\n  Integer v := 0\n  Hash tags\nEndStruct\n"

const HashCase kElementMembers[] = {
    // Hash members of elements of an Array of structures, by computed indices: an element's Hash
    // given a key while another element's (the same one at some steps) is read, counted into by
    // another's element, and told its length; a variable's beside them.
    {CELL_TYPE
     u"Function run(Integer n)\n  Array list\n  For i := 0 To 3\n    Cell c\n    c.v := i\n    c.tags[\"id\"] := i\n"
     u"    c.tags[\"m\"] := i * 2\n    list += c\n  Next\n  Cell a\n  a.tags[\"x\"] := 1\n  Integer total := 0\n"
     u"  For i := 1 To n\n    String nk := \"n\" + String(i % 7)\n"
     u"    list[i % 4].tags[nk] := list[(i * 3) % 4].tags[\"m\"] + 1\n"
     u"    list[i % 4].tags[\"m\"] += list[(i + 2) % 4].tags[\"id\"] + list[i % 4].v\n"
     u"    String zk := \"z\" + String(i % 5)\n    a.tags[zk] := a.tags[\"x\"] + i\n"
     u"    total := (total + list[i % 4].tags.GetLength() + a.tags.GetLength() + list[i % 4].tags[\"m\"]) % 100003\n"
     u"  Next\n  Return total * 100 + a.tags[\"z3\"] + list[1].tags.GetLength()\nEndFunc\n",
     3, {3, 20}},
};

TEST_F(StructureHashTierTest, ElementMembers) { ExpectAlike(kElementMembers); }

#define POUCH_TYPE                                                                                       \
  u"Structure Pouch\n  Integer n := 0\n  Hash tags\nEndStruct\n"                                        \
  u"Function stuff(Reference p, Integer v)\n  p.tags[\"got\"] += v % 9\n  p.tags[\"c\" + String(v % 3)] := v\n" \
  u"  Integer got := p.tags[\"got\"]\n  Return got + p.tags.GetLength()\nEndFunc\n"                        \
  u"Function copied(Pouch p, Integer v)\n  p.tags[\"got\"] += 100\n  p.tags[\"own\"] := v\n"                    \
  u"  Return p.tags.GetLength() * 1000 + p.tags[\"got\"]\nEndFunc\n"

const HashCase kParameterMembers[] = {
    // A structure handed to a Reference parameter has its Hash member changed by the callee (both
    // of one variable, so a look-up in one finds what the other added); one handed by value is the
    // callee's copy, whose changes the caller's does not see.
    {POUCH_TYPE
     u"Function run(Integer n)\n  Pouch a\n  a.tags[\"got\"] := 1\n  Pouch b\n  b.tags[\"got\"] := 5\n  Integer t := 0\n"
     u"  For k := 0 To n\n    t := (t * 3 + stuff(a, k) + copied(b, k) + stuff(b, k + 1) + a.tags[\"got\"]) % 100003\n  Next\n"
     u"  Return t * 100 + a.tags.GetLength() * 10 + b.tags[\"got\"] % 10\nEndFunc\n",
     3, {0, 5}},
};

TEST_F(StructureHashTierTest, ParameterMembers) { ExpectAlike(kParameterMembers); }

#define DROPPED_RUN                                                                                   \
  BAG_TYPE                                                                                              \
  u"Function run(Integer n)\n  Bag a\n  a.tags[\"gold\"] := 1\n  Integer total := 0\n  For i := 1 To n\n"      \
  u"    a.tags[\"gold\"] += i\n    a.tags[\"k\" + String(i % 3)] := i\n    a.tags[\"text\"] := \"t\" + String(i)\n"  \
  u"    a.n += 1\n    Try\n      Integer probe := i\n      total += 100 / (probe - 5)\n    Catch (Integer code, String why)\n" \
  u"      a.tags[why] := code\n    EndTry\n    total += a.tags[\"gold\"]\n  Next\n"                              \
  u"  Return total * 100 + a.tags.GetLength() * 10 + a.n + a.tags[\"text\"].GetLength()\nEndFunc\n"

const HashCase kDroppedRuns[] = {
    // A run that has stored into the Hash member, added keys to it and counted into it, dropped
    // where a division fails in a Try whose scope holds a variable (its handler the general
    // path's): the general path makes the call again from the start, each key added and each
    // count made once, and catches the failure.
    {DROPPED_RUN, 0, {5, 6}},
    {DROPPED_RUN, 3, {1, 3}},
    // A missing key read fails on both paths alike.
    {BAG_TYPE u"Function run(Integer n)\n  Bag a\n  a.tags[\"x\"] := n\n  Return a.tags[\"x\"] + a.tags[\"none\"]\nEndFunc\n",
     0, {2}},
};

TEST_F(StructureHashTierTest, DroppedRuns) { ExpectAlike(kDroppedRuns); }

#define SPEAKER_TYPE                                                                                    \
  u"Structure Actor\n  String state := \"idle\"\n  Integer hp := 100\n  Hash counts\nEndStruct\n"             \
  u"Function Actor::say(String word)\n  this.state := word\n  this.counts[word] += 1\n"                      \
  u"  Return this.state.GetLength() + this.counts.GetLength()\nEndFunc\n"                                      \
  u"Function Actor::rename(String name, Integer times)\n  this.state += name\n"                                \
  u"  If (this.state.GetLength() > 20)\n    this.state := name\n  EndIf\n  Return this.state.GetLength() * times\nEndFunc\n"

const HashCase kStringArguments[] = {
    // Member functions given texts (literals, a variable's, one joined in the call) and a number
    // where they take a String, on variables and on elements, storing them into String members and
    // using them as keys of a Hash member.
    {SPEAKER_TYPE
     u"Function run(Integer n)\n  Actor a\n  Array all\n  For k := 0 To 2\n    Actor b\n    b.counts[\"hi\"] := k\n"
     u"    b.counts[\"yo\"] := 0\n    all += b\n  Next\n  a.counts[\"hi\"] := 0\n  a.counts[\"yo\"] := 0\n"
     u"  String name := \"ann\"\n  Integer total := 0\n  For i := 1 To n\n    total += a.say(\"hi\") + a.rename(name, i % 3)\n"
     u"    If (i % 2 == 0)\n      total += a.say(\"yo\") + all[i % 3].say(\"hi\") + all[i % 3].rename(name + \"x\", 2)\n"
     u"    EndIf\n    total += a.rename(i, 1) + all[i % 3].counts[\"hi\"]\n    name := name + \"n\"\n  Next\n"
     u"  Return total * 100 + a.counts[\"hi\"] + a.state.GetLength() + all[1].counts.GetLength()\nEndFunc\n",
     3, {0, 3, 12}},
    // Called on "this" by a member function, given a literal and a number.
    {SPEAKER_TYPE
     u"Function Actor::twice(Integer v)\n  this.hp += v\n  Return this.say(\"twice\") + this.rename(v, 2) + this.hp\nEndFunc\n"
     u"Function run(Integer n)\n  Actor a\n  a.counts[\"twice\"] := 0\n  a.counts[\"hi\"] := 0\n  Integer total := 0\n"
     u"  For i := 1 To n\n"
     u"    total += a.twice(i) + a.say(\"hi\")\n  Next\n"
     u"  Return total * 100 + a.state.GetLength() + a.hp + a.counts.GetLength() + a.counts[\"twice\"]\nEndFunc\n",
     3, {0, 3}},
    // Called from the general path (a run that mixes the types of an Array): the general path's
    // calls, with the same outcome.
    {SPEAKER_TYPE
     u"Function Actor::twice(Integer v)\n  this.hp += v\n  Return this.say(\"hi\") + this.rename(v, 1)\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Actor a\n  a.counts[\"hi\"] := 0\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += a.say(\"hi\") + a.rename(\"b\", i) + a.twice(i)\n  Next\n"
     u"  Return total * 100 + a.state.GetLength() + a.hp + a.counts.GetLength()\nEndFunc\n",
     0, {0, 3}},
};

TEST_F(StructureHashTierTest, StringArguments) { ExpectAlike(kStringArguments); }

#define RECIPE_TYPE u"Structure Recipe\n  String name := \"\"\n  Integer made := 0\n  Hash needs\nEndStruct\n"

// A structure type whose member Hash stands first (a Recipe's stands last), and a Hash of both.
#define TOOL_TYPE u"Structure Tool\n  Integer zeal := 0\n  Hash needs\nEndStruct\n"
#define TWO_TYPES_BOOK                                                                                   \
  u"  Array names := {\"a\", \"b\", \"c\"}\n  Hash book\n  Recipe r\n  r.needs[\"x\"] := 1\n  book[\"a\"] := r\n" \
  u"  Tool t\n  t.needs[\"x\"] := 10\n  t.needs[\"y\"] := 3\n  book[\"b\"] := t\n  Recipe s\n  s.needs[\"x\"] := 5\n" \
  u"  s.needs[\"z\"] := 2\n  book[\"c\"] := s\n  Integer total := 0\n"

const HashCase kMembersOfHashElements[] = {
    // Structures kept in a Hash by name, each with a Hash member: its elements read and compared
    // against another Hash's, counted into and given new keys, told its length, tags and empty
    // keys; elements removed and stored again between, so that a name finds another structure (or
    // none) from one step to the next.
    {RECIPE_TYPE
     u"Function run(Integer n)\n  Array names := {\"axe\", \"bow\", \"cap\"}\n  Hash book\n  Hash stock\n"
     u"  stock[\"wood\"] := 9\n  stock[\"iron\"] := 4\n  For k := 0 To 2\n    Recipe r\n    r.name := names[k]\n"
     u"    r.needs[\"wood\"] := 1 + k\n    r.needs[\"iron\"] := k\n    book[names[k]] := r\n  Next\n  Integer total := 0\n"
     u"  For i := 1 To n\n    String want := names[i % 3]\n    If (book.IsEmpty(want))\n      Recipe r\n"
     u"      r.needs[\"wood\"] := i % 4\n      r.needs[\"iron\"] := 0\n      book[want] := r\n    EndIf\n    Integer ok := 1\n"
     u"    For j := 0 To book[want].needs.GetLength() - 1\n      String need := book[want].needs.GetTagName(j)\n"
     u"      If (stock[need] < book[want].needs[need])\n        ok := 0\n      EndIf\n    Next\n    If (ok == 1)\n"
     u"      stock[\"wood\"] -= book[want].needs[\"wood\"]\n      book[want].made += 1\n      book[want].needs[\"iron\"] += 1\n"
     u"    Else\n      stock[\"wood\"] += 5\n      stock[\"t\" + String(i % 4)] := i % 3\n      book[want].needs[\"t\" + String(i % 4)] := i % 5\n    EndIf\n"
     u"    total := (total * 3 + book[want].needs.GetLength() + book[want].needs.IsEmpty(\"iron\") * 7 + book[want].made) % 100003\n"
     u"    If (i % 5 == 0)\n      String gone := names[(i + 1) % 3]\n      book.Remove(gone)\n    EndIf\n  Next\n  Integer worth := 0\n  For k := 0 To 2\n"
     u"    String name := names[k]\n    If (book.IsEmpty(name) == 0)\n      worth += book[name].made * 10 + book[name].needs.GetLength()\n    EndIf\n  Next\n"
     u"  Return total * 1000 + worth + stock[\"wood\"] + stock[\"iron\"]\nEndFunc\n",
     3, {0, 1, 6, 25}},
    // A Hash holding structures of two types and a number: the member Hash of the one a key names
    // (missing from the other type, or no structure at all) fails or drops as the general path
    // fails; and a structure removed while its member Hash waits in the expression is the general
    // path's alone.
    {RECIPE_TYPE
     u"Structure Plain\n  Integer made := 0\nEndStruct\n"
     u"Function run(Integer n)\n  Hash book\n  Recipe r\n  r.needs[\"x\"] := 2\n  book[\"r\"] := r\n  Plain p\n  book[\"p\"] := p\n"
     u"  book[\"n\"] := 5\n  Integer total := 0\n  For i := 1 To n\n    total += book[\"r\"].needs[\"x\"] + book[\"r\"].made\n  Next\n"
     u"  If (n > 2)\n    total += book[\"p\"].needs[\"x\"]\n  EndIf\n  If (n > 1)\n    total += book[\"n\"].needs[\"x\"]\n  EndIf\n"
     u"  Return total\nEndFunc\n",
     3, {0, 1}},
    {RECIPE_TYPE
     u"Structure Plain\n  Integer made := 0\nEndStruct\n"
     u"Function run(Integer n)\n  Hash book\n  Recipe r\n  r.needs[\"x\"] := 2\n  book[\"r\"] := r\n  Plain p\n  book[\"p\"] := p\n"
     u"  book[\"n\"] := 5\n  Integer total := 0\n  For i := 1 To n\n    total += book[\"r\"].needs[\"x\"] + book[\"r\"].made\n  Next\n"
     u"  If (n > 2)\n    total += book[\"p\"].needs[\"x\"]\n  EndIf\n  If (n > 1)\n    total += book[\"n\"].needs[\"x\"]\n  EndIf\n"
     u"  Return total\nEndFunc\n",
     0, {2, 3}},
    {RECIPE_TYPE
     u"Function run(Integer n)\n  Hash book\n  Integer total := 0\n  For i := 1 To n\n    Recipe r\n    r.needs[\"x\"] := i\n"
     u"    book[\"a\"] := r\n    total += book[\"a\"].needs[\"x\"] + book.Remove(\"a\")\n  Next\n"
     u"  Return total * 10 + book.GetLength()\nEndFunc\n",
     0, {0, 3}},
    // Elements of two structure types in one Hash, found by a key in a register, whose member Hash
    // stands at another place in each; from time to time a Recipe's key is given a new Recipe, so
    // that one site meets the types in turn and another structure under the same key.
    {RECIPE_TYPE TOOL_TYPE
     u"Function run(Integer n)\n" TWO_TYPES_BOOK u"  For i := 1 To n\n"
     u"    String want := names[i % 3]\n    total := (total * 7 + book[want].needs[\"x\"] + book[want].needs.GetLength()) % 100003\n"
     u"    book[want].needs[\"x\"] += i % 4\n    If (i % 5 == 0 && want != \"b\")\n      Recipe q\n      q.needs[\"x\"] := i\n"
     u"      q.needs[\"w\"] := i % 3\n      book[want] := q\n    EndIf\n    total := (total + book[want].needs[\"x\"]) % 100003\n  Next\n"
     u"  Return total * 10 + book[\"a\"].needs.GetLength()\nEndFunc\n",
     3, {0, 1, 4, 12, 40}},
    // A key's structure removed and replaced by one of the other type between visits of the site.
    {RECIPE_TYPE TOOL_TYPE
     u"Function run(Integer n)\n" TWO_TYPES_BOOK u"  For i := 1 To n\n"
     u"    String want := names[i % 3]\n    total := (total * 7 + book[want].needs[\"x\"] + book[want].needs.GetLength()) % 100003\n"
     u"    If (i % 5 == 0)\n      If (want == \"b\")\n        Recipe q\n        q.needs[\"x\"] := i\n        book.Remove(want)\n"
     u"        book[want] := q\n      Else\n        Tool q\n        q.needs[\"x\"] := i * 2\n        q.needs[\"w\"] := 1\n"
     u"        book.Remove(want)\n        book[want] := q\n      EndIf\n"
     u"    EndIf\n    total := (total + book[want].needs[\"x\"]) % 100003\n  Next\n"
     u"  Return total * 10 + book[\"a\"].needs.GetLength()\nEndFunc\n",
     3, {5, 12, 40}},
    // The same site meeting a derived structure whose member Hash is its base part's, and an
    // element that holds a number.
    {RECIPE_TYPE TOOL_TYPE
     u"Structure Kit : Recipe\n  Integer extra := 0\nEndStruct\n"
     u"Function run(Integer n)\n  Array names := {\"a\", \"b\", \"c\", \"d\"}\n  Hash book\n  Recipe r\n  r.needs[\"x\"] := 1\n"
     u"  book[\"a\"] := r\n  Tool t\n  t.needs[\"x\"] := 10\n  book[\"b\"] := t\n  Kit k\n  k.needs[\"x\"] := 100\n"
     u"  book[\"c\"] := k\n  book[\"d\"] := 7\n  Integer total := 0\n  For i := 1 To n\n    String want := names[i % 4]\n"
     u"    total := (total * 3 + book[want].needs[\"x\"]) % 100003\n  Next\n  Return total\nEndFunc\n",
     0, {1, 2, 3, 4}},
};

TEST_F(StructureHashTierTest, MembersOfHashElements) { ExpectAlike(kMembersOfHashElements); }

const HashCase kElementArguments[] = {
    // Hash methods and look-ups given Array elements as keys: Texts, an Integer element (no key
    // the Hash takes as a text), and a key picked by an element of an Array of Integers; members
    // removed, asked after and stored again by them, each step changing which names are there.
    {RECIPE_TYPE
     u"Function run(Integer n)\n  Array names := {\"axe\", \"bow\", \"cap\", \"\"}\n  Array picks := {2, 0, 3, 1}\n"
     u"  Hash book\n  For k := 0 To 2\n    book[names[k]] := k + 1\n  Next\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += book.IsEmpty(names[i % 4]) * 3 + book.IsEmpty(names[picks[i % 4]])\n"
     u"    If (book.IsEmpty(names[i % 3]))\n      book[names[i % 3]] := i\n    Else\n      book[names[i % 3]] += i\n      total += book[names[i % 3]]\n"
     u"    EndIf\n    If (i % 3 == 0)\n      book.Remove(names[i % 4])\n    EndIf\n"
     u"    total := (total * 7 + book.GetLength() + book.Remove(names[picks[(i + 2) % 4]]) * 0) % 100003\n  Next\n"
     u"  For k := 0 To 3\n    total += book.IsEmpty(names[k]) * (k + 1) * 1000\n  Next\n"
     u"  Return total * 10 + book.GetLength()\nEndFunc\n",
     3, {0, 1, 5, 20}},
    // Integer elements as positions (one past the last member among them), and a Real element
    // that Remove takes for no text: the method's error, the general path's.
    {u"Function run(Integer n)\n  Array nums := {1, 2, 3, 0}\n  Array reals := {0.5, 2.5}\n  Hash h\n  h[\"1\"] := 4\n  h[\"2.5\"] := 2\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += h.IsEmpty(nums[i % 4]) + h.GetTagName(nums[i % 4]).GetLength() * 10\n  Next\n"
     u"  If (n > 3)\n    h.Remove(reals[n % 2])\n  EndIf\n  Return total\nEndFunc\n",
     3, {0, 3}},
    {u"Function run(Integer n)\n  Array nums := {1, 2, 3, 0}\n  Array reals := {0.5, 2.5}\n  Hash h\n  h[\"1\"] := 4\n  h[\"2.5\"] := 2\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += h.IsEmpty(nums[i % 4]) + h.GetTagName(nums[i % 4]).GetLength() * 10\n  Next\n"
     u"  If (n > 3)\n    h.Remove(reals[n % 2])\n  EndIf\n  Return total\nEndFunc\n",
     0, {4, 5}},
};

TEST_F(StructureHashTierTest, ElementArguments) { ExpectAlike(kElementArguments); }

#define SHELF_TYPE u"Structure Shelf\n  Integer n := 0\n  Hash counts\nEndStruct\n"
#define SHOP_TYPE u"Structure Shop\n  String name := \"shop\"\n  Shelf b\n  Integer m := 0\nEndStruct\n"

const HashCase kMembersOfStructureMembers[] = {
    // The Hash member of a structure member: stored into, counted up, its length, tags and empty
    // keys told, a key removed; read beside the member's own numbers and another structure's.
    {SHELF_TYPE SHOP_TYPE
     u"Function run(Integer n)\n  Shop a\n  Shop c\n  c.b.counts[\"x\"] := 5\n  Integer total := 0\n"
     u"  For i := 1 To n\n    String k := \"k\" + String(i % 4)\n    If (a.b.counts.IsEmpty(k))\n      a.b.counts[k] := i\n"
     u"    Else\n      a.b.counts[k] += c.b.counts[\"x\"]\n      a.b.n += 1\n    EndIf\n"
     u"    total := (total * 3 + a.b.counts[k] + a.b.counts.GetLength() + a.b.n) % 100003\n"
     u"    If (i % 5 == 0)\n      a.b.counts.Remove(k)\n      total += a.b.counts.GetTagName(0).GetLength()\n    EndIf\n  Next\n"
     u"  Return total * 100 + a.b.counts.GetLength() * 10 + c.b.counts.GetLength()\nEndFunc\n",
     3, {0, 1, 6, 30}},
    // Elements of an Array of such structures, by computed indices, each with a Hash of its own;
    // and a Hash member two members deep, given keys from the elements' Hashes.
    {SHELF_TYPE SHOP_TYPE
     u"Structure Mall\n  Shop s\nEndStruct\n"
     u"Function run(Integer n)\n  Array shops\n  For k := 0 To 2\n    Shop s\n    s.b.counts[\"k\" + String(k)] := k\n    shops += s\n  Next\n"
     u"  Mall m\n  Integer total := 0\n  For i := 1 To n\n    String key := \"k\" + String(i % 3)\n    Integer j := i % 3\n"
     u"    If (shops[j].b.counts.IsEmpty(key))\n      shops[j].b.counts[key] := i\n    Else\n      shops[j].b.counts[key] += 2\n    EndIf\n"
     u"    m.s.b.counts[key] := shops[j].b.counts[key] + m.s.b.counts.GetLength()\n"
     u"    If (i % 4 == 0)\n      shops[j].b.counts[key] := 0\n    EndIf\n"
     u"    total := (total * 3 + shops[(i + 1) % 3].b.counts.GetLength() + shops[(i + 1) % 3].b.counts.IsEmpty(key) * 5 + m.s.b.counts[key]) % 100003\n  Next\n"
     u"  Return total * 10 + m.s.b.counts.GetLength()\nEndFunc\n",
     3, {0, 1, 7, 30}},
    // A key missing from the member Hash read fails as the general path fails.
    {SHELF_TYPE SHOP_TYPE
     u"Function run(Integer n)\n  Shop a\n  a.b.counts[\"x\"] := n\n  Return a.b.counts[\"y\"] + a.b.counts[\"x\"]\nEndFunc\n",
     0, {1}},
};

TEST_F(StructureHashTierTest, MembersOfStructureMembers) { ExpectAlike(kMembersOfStructureMembers); }

const HashCase kRefusedShapes[] = {
    // A member function call that may add keys to the Hash while an element of it waits for its
    // Store, and a Reference variable bound to an element of one: on the general path, with the
    // same outcome.
    {BAG_TYPE
     u"Function Bag::grow(Integer v)\n  this.tags[\"g\" + String(v)] := v\n  Return this.tags.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Bag a\n  a.tags[\"x\"] := 0\n  For i := 1 To n\n    a.tags[\"x\"] := a.grow(i)\n  Next\n"
     u"  Return a.tags[\"x\"] * 100 + a.tags.GetLength()\nEndFunc\n",
     0, {1, 4}},
    {BAG_TYPE
     u"Function run(Integer n)\n  Bag a\n  a.tags[\"x\"] := n\n  Reference e := a.tags[\"x\"]\n  a.tags[\"y\"] := 2\n"
     u"  e += 5\n  Return a.tags[\"x\"] * 10 + a.tags.GetLength()\nEndFunc\n",
     0, {1, 4}},
};

TEST_F(StructureHashTierTest, RefusedShapes) { ExpectAlike(kRefusedShapes); }

}  // namespace
