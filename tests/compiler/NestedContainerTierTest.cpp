// Containers within containers on the translation: structures whose members are structures, read,
// changed and compared through both names, give every result the general path gives, and the
// shapes the translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

struct NestedCase {
  const char16_t* source;
  bool translated;  // whether run's calls complete on its translation
  std::vector<int32_t> arguments;
};

// The outcome of run(argument) (error text, result, what is left on the stack and in the transfer
// array) with the translation on or off; with probe, whether run is translated and its calls
// complete on the translation.
std::string Outcome(const char16_t* source, int32_t argument, bool translated, bool* probe = nullptr) {
  QVTContext machine;
  machine.translatedCalls = translated;
  return RunOutcome(&machine, source, argument, true, probe);
}

class NestedContainerTierTest : public ScriptRuntimeTest {
 protected:
  template <size_t N>
  static void ExpectAlike(const NestedCase (&cases)[N]) {
    for (const auto& c : cases) {
      for (int32_t argument : c.arguments) {
        bool translated = false;
        const std::string general = Outcome(c.source, argument, false);
        EXPECT_EQ(Outcome(c.source, argument, true, &translated), general) << "case " << &c - cases << ", argument " << argument;
        EXPECT_EQ(translated, c.translated) << "case " << &c - cases << ", argument " << argument;
      }
    }
  }
};

#define NESTED_TYPES                                                                     \
  u"Structure Spot\n  Real x := 0.5\n  Integer k := 2\n  String name := \"s\"\nEndStruct\n" \
  u"Structure Rig\n  Spot at\n  Spot to\n  Integer turns := 0\nEndStruct\n"              \
  u"Structure Deep\n  Rig rig\n  Integer n := 3\nEndStruct\n"                           \
  u"Function Spot::bump()\n  this.k += 1\nEndFunc\n"                                      \
  u"Function Rig::step(Real dt)\n  this.at.x += this.to.x * dt\n  this.at.k += this.to.k\n"     \
  u"  If (this.at.x > 4.0)\n    this.at.x -= 4.0\n    this.turns += 1\n  EndIf\n  Return this.at.k % 7\nEndFunc\n"

const NestedCase kStructureMembers[] = {
    // Integer and Real members of both members read and stored: plain, compound, an Integer taking
    // a Real's result and a Real an Integer, compared and branched on, and the outer's own member.
    {NESTED_TYPES
     u"Function run(Integer n)\n  Rig g\n  g.to.x := n * 0.25\n  g.to.k := n % 7\n  Integer t := 0\n"
     u"  For j := 0 To n % 6 + 2\n    g.at.x += g.to.x - g.at.k\n    g.at.k += g.to.k * 2 - j\n    g.at.k %= 11\n"
     u"    g.to.x *= 0.5\n    g.at.k += g.to.x\n    If (g.at.x > 10.0)\n      g.at.x := g.at.k\n      g.turns += 1\n"
     u"    EndIf\n    If (g.at.k < g.to.k)\n      t += 1\n    EndIf\n"
     u"    t := (t * 3 + g.at.k + Integer(g.at.x * 2.0)) % 100003\n  Next\n"
     u"  Return t + g.at.k + g.turns + Integer(g.to.x * 8.0)\nEndFunc\n",
     true, {0, 1, 5, 17, 40}},
    // Two structures of the type, one made in every round of a loop, each with members of its own.
    {NESTED_TYPES
     u"Function run(Integer n)\n  Rig a\n  Integer t := 0\n  For j := 1 To n % 5 + 1\n    Rig b\n"
     u"    b.at.k := j * n\n    a.at.k += b.at.k - b.to.k\n    b.to.x += a.at.x\n    a.at.x := b.to.x * 1.5\n"
     u"    t += b.at.k % 13 + Integer(a.at.x)\n  Next\n  Return t * 100 + a.at.k % 100\nEndFunc\n",
     true, {0, 3, 9}},
    // A String member of a member and a member three deep, a member function of a member, and the
    // member itself assigned, on the translation.
    // Member functions reaching members of members of "this", called on a variable and on the
    // elements of an Array of structures, whose members of members are read and stored by index
    // and through a For-each binding; the copies appended must not follow the variable.
    {NESTED_TYPES
     u"Function run(Integer n)\n  Rig g\n  g.to.x := 0.75\n  g.to.k := n % 5\n  Array all\n  For j := 0 To n % 4 + 1\n"
     u"    g.to.x += j * 0.5\n    all += g\n    g.at.k += 10\n  Next\n  Integer t := g.step(0.5)\n"
     u"  For j := 1 To 6\n    For k := 0 To all.GetLength() - 1\n      t += all[k].step(j * 0.25)\n"
     u"      all[k].to.k -= all[(k + 1) % all.GetLength()].at.k % 3\n      all[k].at.x *= 0.5\n    Next\n  Next\n"
     u"  For e | all[k]\n    t := (t * 3 + e.at.k + Integer(e.at.x * 10.0) + e.turns * 100) % 100003\n    e.to.x += k\n  Next\n"
     u"  Return t + Integer(all[0].to.x * 4.0) + g.at.k\nEndFunc\n",
     true, {0, 2, 7}},
    {NESTED_TYPES u"Function run(Integer n)\n  Rig g\n  g.at.name += \"x\"\n  Return g.at.name.GetLength() + n\nEndFunc\n",
     true, {1}},
    {NESTED_TYPES u"Function run(Integer n)\n  Deep d\n  d.rig.at.k += n\n  Return d.rig.at.k + d.n\nEndFunc\n", true, {1}},
    {NESTED_TYPES u"Function run(Integer n)\n  Rig g\n  g.at.bump()\n  g.at.k += n\n  Return g.at.k\nEndFunc\n", true, {1}},
    {NESTED_TYPES u"Function run(Integer n)\n  Rig g\n  Spot s\n  s.k := n\n  g.at := s\n  Return g.at.k\nEndFunc\n", true, {4}},
};

TEST_F(NestedContainerTierTest, StructureMembersOfStructures) { ExpectAlike(kStructureMembers); }

const NestedCase kArraysOfArrays[] = {
    // Rows of different lengths appended as copies (the variable changed after each append),
    // elements read beside their neighbours, stored by plain and compound Stores of Integers and
    // Reals, one appended at a row's end, lengths told, and the rows walked by For-each.
    {u"Function run(Integer n)\n  Array map\n  For y := 0 To n % 4 + 2\n    Array row\n    For x := 0 To y + 2\n"
     u"      row += (x * 7 + y * n) % 10\n    Next\n    map += row\n    row += 99\n  Next\n  Integer t := 0\n"
     u"  For y := 1 To map.GetLength() - 2\n    For x := 1 To map[y].GetLength() - 2\n"
     u"      map[y][x] := (map[y - 1][x] + map[y + 1][x + 1] + map[y][x - 1]) % 10\n      map[y][x] += n\n"
     u"      map[y][x] *= 3\n      map[y][x] += 0.5\n      If (map[y][x] > 20)\n        map[y][x] := 1.5\n      EndIf\n"
     u"    Next\n  Next\n  map[0][map[0].GetLength()] := 7\n  For row | map[y]\n    For x := 0 To row.GetLength() - 1\n"
     u"      t := (t * 3 + row[x] * (y + 1)) % 100003\n    Next\n  Next\n  Return t + map[0].GetLength()\nEndFunc\n",
     true, {0, 1, 6, 13}},
    // An index past a row's end or below 0, read and stored: the general path's error.
    {u"Function run(Integer n)\n  Array map\n  Array row\n  row += 1\n  row += 2\n  map += row\n  map += row\n"
     u"  Integer t := map[1][n % 4 - 1]\n  map[n % 2][n % 5] := 4\n  Return t + map[0][1]\nEndFunc\n",
     true, {1, 2}},
    {u"Function run(Integer n)\n  Array map\n  Array row\n  row += 1\n  map += row\n  Return map[n][0]\nEndFunc\n",
     false, {1, 3}},
    // A row holding Reals makes an Array of Arrays of Reals.
    {u"Function run(Integer n)\n  Array map\n  Array row\n  row += 0.5\n  map += row\n  Return Integer(map[0][0] * 4.0) + n\nEndFunc\n",
     true, {1}},
    // A row assigned, a row read as a whole: the general path's.
    {u"Function run(Integer n)\n  Array map\n  Array row\n  row += n\n  map += row\n  Array other\n  other += 4\n"
     u"  map[0] := other\n  Return map[0][0]\nEndFunc\n",
     false, {1}},
};

TEST_F(NestedContainerTierTest, ArraysOfArrays) { ExpectAlike(kArraysOfArrays); }

#define STACK_FUNCTIONS                                                                               \
  u"Function push(Reference m)\n  Integer t := m.GetLength() - 1\n  Array copy\n"                    \
  u"  For k := 0 To m[t].GetLength() - 1\n    copy += m[t][k]\n  Next\n  m += copy\nEndFunc\n"          \
  u"Function turn(Reference m, Real a, Real b)\n  Integer t := m.GetLength() - 1\n  Real x := m[t][0]\n" \
  u"  m[t][0] := x * a - m[t][1] * b\n  m[t][1] := x * b + m[t][1] * a\n  m[t][2] += a\n"              \
  u"  m[t][2] *= 0.5\n  m[t][3] := m[t][2] > 1.0\nEndFunc\n"                                          \
  u"Function pushTurned(Reference m, Real a)\n  push(m)\n  turn(m, a, 1.0 - a)\n"                     \
  u"  Return m.GetLength()\nEndFunc\n"                                                               \
  u"Function pop(Reference m, Integer count)\n  m.Remove(m.GetLength() - count, count)\nEndFunc\n"

const NestedCase kArraysOfArraysByReference[] = {
    // Rows of Reals handed to Reference parameters and on from there to further calls: the top row
    // copied and appended, its elements read, stored (plain, compound, an Integer's result) and
    // rows' lengths told in the callees; rows taken off by Remove in a callee and in the caller,
    // and the caller reading what the callees left.
    {STACK_FUNCTIONS
     u"Function run(Integer n)\n  Array piles\n  Array base := {1.0, 0.0, 0.25, 0.0}\n  piles += base\n"
     u"  Real total := 0.0\n  For i := 1 To n % 7 + 3\n    Integer depth := pushTurned(piles, i * 0.125)\n"
     u"    push(piles)\n    turn(piles, 0.5, Real(depth))\n    Integer t := piles.GetLength() - 1\n"
     u"    total += piles[t][0] * 3.0 + piles[t][1] + piles[t][2] * 0.5 + piles[t][3] + depth\n"
     u"    If (i % 3 == 0)\n      pop(piles, 2)\n    Else\n      piles.Remove(t)\n    EndIf\n  Next\n"
     u"  Return Integer(total * 100.0) % 1000003 + piles.GetLength() * 1000\nEndFunc\n",
     true, {0, 1, 4, 11}},
    // Rows of Integers: elements stored with Reals' results (each stays an Integer), an Integer
    // added to a row (appended), rows removed by indices below 0, past the end, a count of -1
    // and a negative count (which removes nothing).
    {u"Function grow(Reference g, Integer n)\n  Array row := {n, n + 1}\n  g += row\n  Integer t := g.GetLength() - 1\n"
     u"  g[t] += n * 2\n  g[0][1] += 0.5\n  g[t][0] *= 1.5\n  Return g[t].GetLength()\nEndFunc\n"
     u"Function cut(Reference g, Integer at, Integer count)\n  g.Remove(at, count)\nEndFunc\n"
     u"Function run(Integer n)\n  Array g\n  Array first := {7, 8, 9}\n  g += first\n  Integer t := 0\n"
     u"  For i := 0 To n % 5 + 4\n    t += grow(g, i + n)\n  Next\n  cut(g, n % 3 - 1, 2)\n  cut(g, 50, 1)\n"
     u"  cut(g, g.GetLength() - 1, -2)\n  t := t * 100 + g.GetLength()\n  For y := 0 To g.GetLength() - 1\n"
     u"    For x := 0 To g[y].GetLength() - 1\n      t := (t * 3 + g[y][x] * (y + 1)) % 100003\n    Next\n  Next\n"
     u"  cut(g, 1, -1)\n  Return t * 10 + g.GetLength()\nEndFunc\n",
     true, {0, 1, 2, 9}},
    // A callee reading within the rows, past its row's end, or at a row the Array does not hold:
    // the general path's error for the last two.
#define PEEK_PROGRAM                                                                              \
  STACK_FUNCTIONS                                                                                 \
  u"Function peek(Reference m, Integer y, Integer x)\n  Real v := m[y][x]\n  Return v\nEndFunc\n"     \
  u"Function run(Integer n)\n  Array piles\n  Array base := {1.0, 0.0, 0.25, 0.0}\n  piles += base\n" \
  u"  push(piles)\n  Return Integer(peek(piles, n % 3, n - 2) * 8.0)\nEndFunc\n"
    {PEEK_PROGRAM, true, {4}},
    {PEEK_PROGRAM, false, {0, 7}},
    // One function given rows of Integers and rows of Reals: the general path's.
    {STACK_FUNCTIONS
     u"Function run(Integer n)\n  Array reals\n  Array base := {1.0, 0.0, 0.25, 0.0}\n  reals += base\n"
     u"  Array whole\n  Array row := {n, 2, 3}\n  whole += row\n  push(reals)\n  push(whole)\n"
     u"  Return reals.GetLength() * 10 + whole.GetLength() + whole[1][0]\nEndFunc\n",
     false, {3}},
    // Rows removed while a binding names an element of one: the general path's.
    {STACK_FUNCTIONS
     u"Function run(Integer n)\n  Array piles\n  Array base := {1.0, 0.0, 0.25, Real(n)}\n  piles += base\n"
     u"  push(piles)\n  push(piles)\n  Real t := 0.0\n  For v | piles[1][k]\n    t += v\n    If (k == 2)\n"
     u"      pop(piles, 1)\n    EndIf\n  Next\n  Return Integer(t * 4.0) + piles.GetLength()\nEndFunc\n",
     false, {2}},
};

TEST_F(NestedContainerTierTest, ArraysOfArraysByReference) { ExpectAlike(kArraysOfArraysByReference); }

#define WALKER_TYPE u"Structure Walker\n  Array path\n  Integer at := 0\nEndStruct\n"

const NestedCase kArrayMembers[] = {
    // An Array member of a variable and of an Array's structure elements: Integers appended, read
    // and stored by index (plain and compound, a Real among the sources), lengths told; the copies
    // appended must not follow the variable, which goes on growing; elements read through a
    // For-each binding.
    {WALKER_TYPE
     u"Function run(Integer n)\n  Walker w\n  Array crowd\n  For i := 0 To n % 4 + 1\n    w.path += i * 7 % 5\n"
     u"    w.at := i\n    crowd += w\n  Next\n  w.path[0] += 100\n  Integer t := w.path.GetLength()\n"
     u"  For j := 1 To 5\n    For i := 0 To crowd.GetLength() - 1\n"
     u"      Integer here := crowd[i].path[crowd[i].at % crowd[i].path.GetLength()]\n"
     u"      crowd[i].path[j % crowd[i].path.GetLength()] := here + j\n      crowd[i].path[0] *= 2\n"
     u"      crowd[i].path[0] %= 1000\n      crowd[i].path[0] += 0.5\n      crowd[i].at += 1\n    Next\n  Next\n"
     u"  For e | crowd[k]\n    For i := 0 To e.path.GetLength() - 1\n      t := (t * 3 + e.path[i] * (k + 1)) % 100003\n"
     u"    Next\n  Next\n  Return t + w.path[0]\nEndFunc\n",
     true, {0, 3, 8}},
    // Past the end and below 0: the general path's error.
    {WALKER_TYPE u"Function run(Integer n)\n  Walker w\n  w.path += 4\n  w.path[n - 1] := 2\n  Return w.path[0]\nEndFunc\n",
     false, {0, 2, 5}},
    {WALKER_TYPE u"Function run(Integer n)\n  Walker w\n  w.path += 4\n  Return w.path[n]\nEndFunc\n", false, {1}},
    // A Real or a text appended, the member as a whole: the general path's.
    {WALKER_TYPE u"Function run(Integer n)\n  Walker w\n  w.path += n * 0.5\n  Return w.path.GetLength()\nEndFunc\n",
     false, {1}},
    {WALKER_TYPE u"Function run(Integer n)\n  Walker w\n  Array other\n  other += n\n  w.path := other\n"
     u"  Return w.path[0]\nEndFunc\n",
     false, {3}},
};

TEST_F(NestedContainerTierTest, ArrayMembersOfStructures) { ExpectAlike(kArrayMembers); }

const NestedCase kArraysInHashes[] = {
    // Array literals stored under keys (one over another), Integers appended to the
    // Arrays and to an Integer element (which adds), elements read and stored by index (plain and
    // compound, a Real among the sources), lengths told of Arrays and of a text.
    {u"Function run(Integer n)\n  Array names := {\"red\", \"blue\", \"gold\"}\n  Hash groups\n  groups[\"count\"] := 5\n"
     u"  groups[\"label\"] := \"abc\"\n  For k := 0 To 2\n"
     u"    groups[names[k]] := {}\n  Next\n  groups[\"gold\"] := {7, n, 8}\n  For i := 0 To n + 4\n"
     u"    String name := names[i * 5 % 3]\n    groups[name] += i % 100\n    groups[\"count\"] += 1\n  Next\n"
     u"  Integer g := groups[\"gold\"][1]\n  groups[\"blue\"][0] := g + 3\n  groups[\"gold\"][2] *= 4\n  groups[\"gold\"][0] += 0.5\n"
     u"  Integer t := groups[\"label\"].GetLength() + groups[\"count\"]\n  For k := 0 To 2\n"
     u"    Integer size := groups[names[k]].GetLength()\n    t := t * 3 + size * (k + 1) + groups[names[k]][size - 1]\n"
     u"  Next\n  Return t * 10 + groups.GetLength()\nEndFunc\n",
     true, {0, 1, 6}},
    // An index past an Array's end, and an element that holds no Array: the general path's.
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := {1, 2}\n  Return h[\"a\"][n]\nEndFunc\n", false, {2, 5}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  Return h[\"a\"][0]\nEndFunc\n", false, {2}},
    // A literal of Reals: the general path's.
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := {0.5, 1.5}\n  Return h[\"a\"].GetLength() + n\nEndFunc\n", false, {2}},
};

TEST_F(NestedContainerTierTest, ArraysInHashes) { ExpectAlike(kArraysInHashes); }

const NestedCase kEachOverArraysInHashes[] = {
    // For-each over the Arrays Hash elements hold, by position and by text key: the binding read,
    // stored into (plain and compound), other elements of the same Array stored into while the loop
    // runs, and Integers appended to the Array the loop walks (the loop's test sees them).
    {u"Function run(Integer n)\n  Hash lists\n  lists[\"a\"] := {1, 2, 3, 4}\n  lists[\"b\"] := {5, n, 7}\n"
     u"  lists[\"c\"] := {8, 9}\n  Integer t := 0\n  For pass := 1 To n % 4 + 1\n"
     u"    For k := 0 To lists.GetLength() - 1\n      For v | lists[k][i]\n        t += v * pass % 7\n"
     u"        v += k\n        If (v % 3 == 0)\n          v := v / 3\n        EndIf\n"
     u"        lists[k][0] += 1\n      Next\n    Next\n    For w | lists[\"b\"][j]\n      t := (t * 3 + w * (j + 1)) % 100003\n"
     u"      If (j == 0 && pass < 3)\n        lists[1] += pass\n      EndIf\n    Next\n  Next\n"
     u"  Return t + lists[\"a\"][0] + lists[\"b\"].GetLength()\nEndFunc\n",
     true, {0, 1, 5, 9}},
    // Beside a walk over the rows of an Array of Arrays and the elements of each row by For-each.
    {u"Function run(Integer n)\n  Array grid\n  For y := 0 To 5\n    Array row\n    For x := 0 To y + 2\n"
     u"      row += (x * y + n) % 17\n    Next\n    grid += row\n  Next\n  Hash lists\n  lists[\"a\"] := {1, 2, 3, 4}\n"
     u"  lists[\"b\"] := {5, 6, n}\n  Integer total := 0\n  For pass := 1 To n\n    For row | grid[y]\n"
     u"      For t | row[x]\n        total += t\n      Next\n    Next\n    For k := 0 To lists.GetLength() - 1\n"
     u"      For v | lists[k][i]\n        total += v * pass % 7\n      Next\n    Next\n    total := total % 1000000\n"
     u"  Next\n  Return total\nEndFunc\n",
     true, {0, 3, 8}},
    // An Integer element given a Real's result stays an Integer; an element that holds no Array
    // met by the loop: the general path's.
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := {1, 2}\n  h[\"a\"][1] += 0.5\n  Integer t := n\n"
     u"  For v | h[\"a\"][i]\n    t += v\n    v *= 1.5\n  Next\n  Return t * 10 + h[\"a\"][0] + h[\"a\"][1]\nEndFunc\n",
     true, {2}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  Integer t := 0\n  For v | h[\"a\"][i]\n    t += v\n  Next\n"
     u"  Return t\nEndFunc\n",
     false, {0, 2}},
    // The Hash given a new element, an element looked up by its text, or the walked element
    // replaced, while a binding names one of its elements: the general path's.
    {u"Function run(Integer n)\n  Hash h\n  h[\"b\"] := {1, 2, 3}\n  Integer t := 0\n  For v | h[\"b\"][i]\n"
     u"    h[\"b\"] += n\n    t := t * 3 + v\n    If (t > 100)\n      Break\n    EndIf\n  Next\n  Return t\nEndFunc\n",
     false, {1, 4}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"b\"] := {1, 2, 3}\n  Integer t := 0\n  For v | h[\"b\"][i]\n"
     u"    h[\"a\"] := {n, 9}\n    t := t * 3 + v\n  Next\n  Return t\nEndFunc\n",
     false, {1, 4}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := {1, 2, 3}\n  Integer t := 0\n  For v | h[0][i]\n"
     u"    h[\"a\"] := {n, 9}\n    t := t * 3 + v\n  Next\n  Return t\nEndFunc\n",
     false, {1, 4}},
};

TEST_F(NestedContainerTierTest, EachOverArraysInHashes) { ExpectAlike(kEachOverArraysInHashes); }

const NestedCase kHashesInArrays[] = {
    // Hashes appended as copies (the variable given more keys after each append, so the rows hold
    // their keys at different positions), their elements read and stored by text keys and by
    // position, plain and compound (Integers, a Real and a text), keys added to some rows between
    // visits, lengths told, the rows read back after the variable changed again.
    {u"Function run(Integer n)\n  Array names := {\"north\", \"east\", \"south\"}\n  Array rows\n  Hash row\n"
     u"  row[\"tag\"] := \"t\"\n  For k := 0 To n % 4 + 2\n    row[\"hp\"] := 10 + k * 3\n    row[\"w\"] := 0.5 * k\n    rows += row\n"
     u"    row[names[k % 3]] := k\n  Next\n  row[\"hp\"] := 1000\n  Integer deaths := 0\n"
     u"  For j := 1 To n + 6\n    For k := 0 To rows.GetLength() - 1\n      rows[k][\"hp\"] -= 1 + k % 3\n"
     u"      If (rows[k][\"hp\"] <= 0)\n        rows[k][\"hp\"] := 9\n        deaths += 1\n      EndIf\n"
     u"      String key := names[(j + k) % 3]\n      rows[k][key] := rows[k][\"hp\"] % 5 + j\n      rows[k][\"w\"] += 0.25 * j\n"
     u"      rows[k][\"tag\"] += \"x\"\n      rows[k][0] *= 2\n      rows[k][0] %= 1000\n    Next\n  Next\n"
     u"  Integer t := row[\"hp\"] + deaths\n  For k := 0 To rows.GetLength() - 1\n"
     u"    t := t * 7 + rows[k].GetLength() * 100 + rows[k][\"hp\"] + Integer(rows[k][\"w\"] * 4.0)\n"
     u"    t := (t + rows[k][\"tag\"].GetLength() + rows[k][names[k % 3]]) % 1000003\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 5}},
    // An index past the Array's end: the general path's error.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := 1\n  rows += row\n"
     u"  rows[n][\"a\"] += 1\n  Integer t := rows[0][\"a\"]\n  Return t\nEndFunc\n",
     true, {0}},
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := 1\n  rows += row\n"
     u"  rows[n][\"a\"] += 1\n  Integer t := rows[0][\"a\"]\n  Return t\nEndFunc\n",
     false, {1, 3}},
    // An element read as a value of another type than it holds: the general path's.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := \"text\"\n  rows += row\n"
     u"  Return rows[0][\"a\"] + n\nEndFunc\n",
     false, {2}},
    // A row replaced as a whole by a Hash variable.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := n\n  rows += row\n  rows += row\n"
     u"  row[\"a\"] := 5\n  rows[1] := row\n  Return rows[0][\"a\"] + rows[1][\"a\"]\nEndFunc\n",
     true, {2}},
};

TEST_F(NestedContainerTierTest, HashesInArrays) { ExpectAlike(kHashesInArrays); }

const NestedCase kRowsHeldAcrossStatements[] = {
    // One row used by statement after statement, then another; the Array made again in every round
    // (its rows new objects, perhaps where the old ones stood) and grown while a row is in use; two
    // rows of one Array and a row beside a Hash variable in one statement; elements looked up by a
    // key from a variable between uses of one by a literal.
    {u"Function run(Integer n)\n  Integer t := 0\n  Hash side\n  side[\"a\"] := 3\n  For j := 0 To n % 5 + 3\n"
     u"    Array rows\n    Hash row\n    row[\"a\"] := j * 10\n    row[\"b\"] := n\n    rows += row\n    rows += row\n"
     u"    rows[1][\"a\"] += j\n    rows[1][\"b\"] -= rows[1][\"a\"] % 7\n    rows += row\n    rows[1][\"a\"] *= 2\n"
     u"    String key := \"b\"\n    rows[0][key] += rows[1][\"a\"] + rows[0][\"a\"] - side[\"a\"]\n"
     u"    rows[2][\"c\"] := rows[0][\"b\"] + rows[1][\"b\"]\n    side[\"a\"] += rows[2][\"c\"] % 5\n"
     u"    t := (t * 3 + rows[0][\"a\"] + rows[1][\"a\"] + rows[0][\"b\"] + rows[2][\"c\"] + rows[2][\"a\"]) % 1000003\n"
     u"  Next\n  Return t + side[\"a\"]\nEndFunc\n",
     true, {0, 1, 6}},
    // A key missing from the row the statements before it used: the element the look-up adds,
    // read as the general path reads it.
    {u"Function run(Integer n)\n  Array keys := {\"a\", \"b\", \"zz\"}\n  Array rows\n  Hash row\n  row[\"a\"] := 1\n"
     u"  row[\"b\"] := 2\n  rows += row\n  rows[0][\"a\"] += 5\n  Integer t := rows[0][\"a\"] + rows[0][keys[n]]\n"
     u"  Return t + rows[0][\"b\"]\nEndFunc\n",
     true, {0, 1}},
    {u"Function run(Integer n)\n  Array keys := {\"a\", \"b\", \"zz\"}\n  Array rows\n  Hash row\n  row[\"a\"] := 1\n"
     u"  row[\"b\"] := 2\n  rows += row\n  rows[0][\"a\"] += 5\n  Integer t := rows[0][\"a\"] + rows[0][keys[n]]\n"
     u"  Return t + rows[0][\"b\"]\nEndFunc\n",
     false, {2}},
    // An element that is no Hash: the general path's.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := 1\n  rows += row\n  rows += n\n"
     u"  rows[0][\"a\"] += 1\n  Return rows[0][\"a\"] + rows[1][\"a\"]\nEndFunc\n",
     false, {2}},
};

TEST_F(NestedContainerTierTest, RowsHeldAcrossStatements) { ExpectAlike(kRowsHeldAcrossStatements); }

const NestedCase kLiteralKeysMoved[] = {
    // A literal key read again after the Hash was emptied and filled in another order (as many
    // members as before, the key elsewhere), after keys put in before it, and in another Hash.
    {u"Function run(Integer n)\n  Hash h\n  Hash g\n  h[\"a\"] := 1\n  h[\"b\"] := 2\n  g[\"b\"] := 5\n  Integer t := 0\n"
     u"  For j := 0 To 3\n    t := (t * 10 + h[\"b\"] + g[\"b\"]) % 100003\n    h.RemoveAll()\n    If (j % 2 == 0)\n"
     u"      h[\"c\"] := j\n      h[\"b\"] := n + j\n    Else\n      h[\"b\"] := n - j\n      h[\"a\"] := j\n    EndIf\n"
     u"    t += h[\"b\"] * 3\n    g[\"a\" + String(j)] := j\n    g[\"b\"] += h[\"b\"]\n  Next\n"
     u"  Return t + h[\"b\"] + g[\"b\"] + g.GetLength()\nEndFunc\n",
     true, {0, 7}},
};

TEST_F(NestedContainerTierTest, LiteralKeysMoved) { ExpectAlike(kLiteralKeysMoved); }

const NestedCase kRowsAssignedAndWalked[] = {
    // Rows replaced by a Hash variable (the row keeping only the keys the Hash gives it, the
    // variable changed after, a row read before and after it is replaced), and the rows walked by
    // For-each: elements read, stored and compounded through the binding, a method called on it,
    // a nested walk, and the rows read by index after.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  For k := 0 To n % 4 + 2\n    row[\"hp\"] := 10 + k\n"
     u"    row[\"gold\"] := k * n\n    rows += row\n  Next\n  Hash fresh\n  fresh[\"hp\"] := 99\n  fresh[\"mp\"] := n\n"
     u"  fresh[\"gold\"] := 3\n  Integer t := 0\n  t += rows[1][\"hp\"]\n  rows[1] := fresh\n  t += rows[1][\"hp\"] + rows[1][\"mp\"]\n"
     u"  fresh[\"hp\"] := 7\n  rows[rows.GetLength() - 1] := fresh\n"
     u"  For each | rows[i]\n    each[\"hp\"] -= 1 + i % 2\n    each[\"gold\"] += each[\"hp\"] % 7\n"
     u"    t := (t * 3 + each[\"hp\"]) % 1000003\n    t += each.GetLength()\n"
     u"    For other | rows[m]\n      t += other[\"hp\"] % 3\n    Next\n  Next\n"
     u"  Integer s := 0\n  For j := 0 To rows.GetLength() - 1\n    s := (s * 7 + rows[j][\"hp\"]) % 1000003\n  Next\n"
     u"  Return t + s + fresh[\"hp\"]\nEndFunc\n",
     true, {0, 1, 5}},
    // A row replaced past the Array's end, and by itself: the general path's.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := n\n  rows += row\n  rows[n] := row\n"
     u"  Return rows[0][\"a\"] + rows.GetLength()\nEndFunc\n",
     false, {1}},
    // A walked row given a key it lacked, and a key missing in a read through the binding.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := n\n  rows += row\n  rows += row\n"
     u"  Integer t := 0\n  For r | rows[i]\n    r[\"b\"] := i + r[\"a\"]\n    t += r[\"b\"] * 10 + r[\"a\"]\n  Next\n"
     u"  Return t + rows[1][\"b\"]\nEndFunc\n",
     true, {0, 4}},
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := n\n  rows += row\n"
     u"  Integer t := 0\n  For r | rows[i]\n    t += r[\"zz\"]\n  Next\n  Return t\nEndFunc\n",
     false, {3}},
};

TEST_F(NestedContainerTierTest, RowsAssignedAndWalked) { ExpectAlike(kRowsAssignedAndWalked); }

const NestedCase kEachOverHashValues[] = {
    // For-each over a Hash's values: Integers read, compounded and stored through the binding (one
    // of another type now and then), Reals and texts read as the variables they go to take them,
    // other elements read by position beside it, an empty Hash, a Hash whose default element fills
    // the members looked up, and a walk nested in another.
    {u"Function run(Integer n)\n  Hash h\n  h[\"gold\"] := n\n  h[\"hp\"] := 10\n  h[\"ap\"] := 3\n  Integer t := 0\n"
     u"  For j := 1 To 3\n    For v | h[i]\n      v += j * (i + 1)\n      If (v > 12)\n        v := v % 5\n      EndIf\n"
     u"      t := (t * 3 + v + h[(i + 1) % 3]) % 100003\n    Next\n  Next\n  Hash none\n"
     u"  For z | none[k]\n    t += 1000\n  Next\n  For a | h[p]\n    For b | h[q]\n      t += a * b % 7\n    Next\n  Next\n"
     u"  Return t + h[\"gold\"]\nEndFunc\n",
     true, {0, 4, 11}},
    {u"Function run(Integer n)\n  Hash w\n  w[\"a\"] := 0.5\n  w[\"b\"] := n * 0.25\n"
     u"  Real sum := 0.0\n  For x | w[k]\n    sum += x * (k + 1)\n  Next\n  Return Integer(sum * 8.0)\nEndFunc\n",
     true, {0, 4}},
    {u"Function run(Integer n)\n  Hash names\n  names[\"x\"] := \"abc\"\n  names[\"y\"] := String(n)\n"
     u"  String all := \"\"\n  For s | names[k]\n    all += s\n  Next\n  Return all.GetLength()\nEndFunc\n",
     true, {0, 400}},
    {u"Function run(Integer n)\n  Hash h\n  h.SetDefaultElement(n)\n  Integer t := h[\"a\"] + h[\"b\"]\n"
     u"  For v | h[i]\n    v *= 2\n    t += v\n  Next\n  Return t + h[\"a\"]\nEndFunc\n",
     true, {3}},
    // A binding's element of another type than it is read as, a key looked up by text or a method
    // other than GetLength called in the walk, and a member added while it lasts: the general path's.
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  h[\"b\"] := \"text\"\n  Integer t := 0\n"
     u"  For v | h[i]\n    t += v\n  Next\n  Return t\nEndFunc\n",
     false, {2}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  h[\"c\"] := 2\n  Integer t := 0\n"
     u"  For v | h[i]\n    h[\"b\"] := i\n    t += v * 10\n  Next\n  Return t + h.GetLength()\nEndFunc\n",
     false, {2}},
    // GetLength in the walk only counts, and IsEmpty only looks a key up: the walk stays on the
    // translation.
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  h[\"c\"] := 2\n  Integer t := 0\n"
     u"  For v | h[i]\n    t += v * h.IsEmpty(\"c\")\n  Next\n  Return t\nEndFunc\n",
     true, {2}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"a\"] := n\n  h[\"c\"] := 2\n  Integer t := 0\n"
     u"  For v | h[i]\n    t += v * h.GetLength()\n  Next\n  Return t\nEndFunc\n",
     true, {2}},
};

TEST_F(NestedContainerTierTest, EachOverHashValues) { ExpectAlike(kEachOverHashValues); }
#define HELD_ITEM u"Structure Item\n  String name := \"\"\n  Integer count := 0\n  Integer weight := 1\nEndStruct\n"

const NestedCase kLookUpsMadeAgain[] = {
    // A text key's element found for one use and the next ones in a statement and in the
    // statements after it (a branch between, paths joining), under keys that change every round;
    // the structures read back by position.
    {HELD_ITEM
     u"Function run(Integer n)\n  Hash bag\n  Array names := {\"sword\", \"gem\", \"rope\", \"map\"}\n  For k := 0 To 3\n"
     u"    Item it\n    it.weight := k + 1\n    bag[names[k]] := it\n  Next\n  Integer moves := 0\n"
     u"  For i := 0 To n * 7 + 5\n    String name := names[i * 3 % 4]\n    bag[name].count += i % 5\n"
     u"    If (bag[name].count > 6)\n      bag[name].count -= 6\n      moves += bag[name].weight\n    EndIf\n"
     u"    moves += bag[name].count * 2 - bag[name].weight\n  Next\n  Integer load := 0\n"
     u"  For k := 0 To bag.GetLength() - 1\n    load := load * 3 + bag[k].count * bag[k].weight\n  Next\n"
     u"  Return load + moves * 1000\nEndFunc\n",
     true, {0, 1, 4}},
    // The Hash given a key that moves the element between two uses, and the key changed between
    // two uses: each found where it stands now.
    {HELD_ITEM
     u"Function run(Integer n)\n  Hash bag\n  Array names := {\"m\", \"c\", \"x\"}\n  For k := 0 To 2\n    Item it\n"
     u"    it.count := k * 10\n    bag[names[k]] := it\n  Next\n  Integer t := 0\n  For i := 0 To n + 3\n"
     u"    String name := names[i % 3]\n    bag[name].count += 1\n    Item extra\n    extra.count := i\n"
     u"    bag[\"a\" + String(i)] := extra\n    t := t * 3 % 10007 + bag[name].count\n    name := names[(i + 1) % 3]\n"
     u"    t := t * 3 % 10007 + bag[name].count\n  Next\n  Return t * 100 + bag.GetLength()\nEndFunc\n",
     true, {0, 2, 5}},
    // A key changed on one path only, the paths joining before the next use.
    {HELD_ITEM
     u"Function run(Integer n)\n  Hash bag\n  Item a\n  a.count := 1\n  bag[\"a\"] := a\n  Item b\n  b.count := 20\n"
     u"  bag[\"b\"] := b\n  String key := \"a\"\n  Integer t := 0\n  For i := 0 To n\n    If (i % 3 != 1)\n"
     u"      bag[key].count += i\n    Else\n      key := \"b\"\n    EndIf\n    t := t * 7 % 10007 + bag[key].count\n"
     u"    key := \"a\"\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 1, 5}},
    // Structures read by the Hash's positions, twice in a statement and in the next one, with a
    // key put in before them between two statements (each position then holds another).
    {HELD_ITEM
     u"Function run(Integer n)\n  Hash bag\n  Array names := {\"k\", \"q\", \"w\"}\n  For k := 0 To 2\n    Item it\n"
     u"    it.count := k * 3 + n\n    it.weight := k + 2\n    bag[names[k]] := it\n  Next\n  Integer t := 0\n"
     u"  For k := 0 To bag.GetLength() - 1\n    t := (t * 7 + bag[k].count * bag[k].weight) % 100003\n"
     u"    bag[k].count += 1\n    Item early\n    early.count := k * 5\n    bag[\"a\" + String(k)] := early\n"
     u"    t := (t * 7 + bag[k].count - bag[k].weight) % 100003\n    If (k > 3)\n      k := 100\n    EndIf\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 4}},
    // A key with no element, and an element of another type, met after the first use: the
    // general path's errors.
    {HELD_ITEM
     u"Function run(Integer n)\n  Hash bag\n  Item it\n  bag[\"a\"] := it\n  bag[\"a\"].count += n\n"
     u"  Return bag[\"a\"].count + bag[\"b\"].count\nEndFunc\n",
     false, {1}},
    {HELD_ITEM
     u"Function run(Integer n)\n  Hash bag\n  Item it\n  bag[\"a\"] := it\n  bag[\"b\"] := n\n  String key := \"a\"\n"
     u"  bag[key].count += n\n  Integer t := bag[key].count\n  key := \"b\"\n  Return t + bag[key].count\nEndFunc\n",
     false, {3}},
    // Arrays under text keys: appends, lengths and elements read through one look-up after
    // another, and the elements read by the Hash's positions.
    {u"Function run(Integer n)\n  Array names := {\"red\", \"blue\", \"teal\"}\n  Hash by\n  For k := 0 To 2\n"
     u"    by[names[k]] := {}\n  Next\n  For i := 0 To n * 5 + 2\n    String name := names[i * 2 % 3]\n"
     u"    by[name] += i % 7\n    by[name] += by[name].GetLength() * 10 + by[name][0]\n  Next\n  Integer t := 0\n"
     u"  For k := 0 To 2\n    Integer size := by[names[k]].GetLength()\n"
     u"    t := (t * 5 + size + by[names[k]][size - 1] + by[k][0] + by[k][1]) % 100003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(NestedContainerTierTest, LookUpsMadeAgain) { ExpectAlike(kLookUpsMadeAgain); }

const NestedCase kFirstLookUps[] = {
    // Texts under keys built by joining texts, a new key every round: the next key read from the
    // Hash, keys that agree in their last units or their first ones and differ elsewhere, a key
    // missing (made by the look-up, the default element's copy in it), and a member added under a
    // new key between two look-ups by the same key; the members then walked by position.
    {u"Function run(Integer n)\n  Array states := {\"idle\", \"xdle\", \"walk\", \"walks\", \"ab\", \"abcdefgh\"}\n"
     u"  Array events := {\"none\", \"move\", \":up\", \"u\"}\n  Hash moves\n  moves.SetDefaultElement(\"idle\")\n"
     u"  For s := 0 To 5\n    For e := 0 To 3\n      If ((s + e) % 7 != 3)\n"
     u"        moves[states[s] + \":\" + events[e]] := states[(s * 5 + e * 3 + 1) % 6]\n      EndIf\n    Next\n  Next\n"
     u"  String state := \"idle\"\n  Integer t := 0\n  For i := 0 To n * 9 + 4\n    String event := events[(i * 5 + n) % 4]\n"
     u"    state := moves[state + \":\" + event]\n    t := (t * 7 + state.GetLength() + moves.GetLength()) % 100003\n"
     u"    If (i % 5 == 2)\n      moves[\"added\" + String(i)] := state\n    EndIf\n"
     u"    t := (t + moves[state + \":\" + event].GetLength()) % 100003\n  Next\n"
     u"  For k := 0 To moves.GetLength() - 1\n    t := (t * 3 + moves[k].GetLength()) % 100003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 1, 6}},
    // Integers under keys read from an Array, a different one every round, in two Hashes whose
    // keys share their leading units; a key neither holds read from the one without a default:
    // the general path's error.
    {u"Function run(Integer n)\n  Array keys := {\"slot1\", \"slot2\", \"slot10\", \"slot11\", \"xlot1\", \"slo\"}\n"
     u"  Hash a\n  Hash b\n  For k := 0 To 5\n    a[keys[k]] := k\n    b[keys[5 - k]] := k * 10\n  Next\n"
     u"  Integer t := 0\n  For i := 0 To n * 4 + 3\n    String key := keys[i * 5 % 6]\n    a[key] += b[key] + i\n"
     u"    t := (t * 5 + a[key] - b[keys[i % 6]]) % 100003\n  Next\n  If (n > 5)\n    t += a[\"slot\"]\n  EndIf\n"
     u"  Return t + a.GetLength() * 1000\nEndFunc\n",
     true, {0, 3}},
    {u"Function run(Integer n)\n  Hash a\n  a[\"slot1\"] := n\n  String key := \"slot\"\n  Integer t := a[\"slot1\"]\n"
     u"  Return t + a[key]\nEndFunc\n",
     false, {7}},
};

TEST_F(NestedContainerTierTest, FirstLookUpsOfChangingKeys) { ExpectAlike(kFirstLookUps); }

const NestedCase kRowLookUps[] = {
    // Rows of an Array of Hashes looked up by literal keys and by keys that change every round,
    // a row replaced by another Hash between two look-ups, a row given a key it lacked; the rows
    // walked by position after.
    {u"Function run(Integer n)\n  Array rows\n  Array names := {\"hp\", \"gold\", \"mp\"}\n  Hash row\n  row[\"mp\"] := 1\n  Hash fresh\n  fresh[\"hp\"] := 12\n  fresh[\"gold\"] := 2\n  fresh[\"mp\"] := 3\n  For k := 0 To 5\n"
     u"    row[\"hp\"] := 10 + k\n    row[\"gold\"] := k\n    rows += row\n  Next\n  Integer t := 0\n"
     u"  For j := 0 To n + 2\n    For k := 0 To 5\n      rows[k][\"hp\"] -= 1 + k % 3\n      String key := names[(j + k) % 3]\n"
     u"      rows[k][key] += rows[k][\"hp\"] % 7\n      If (rows[k][\"hp\"] <= 0)\n"
     u"        fresh[\"level\"] := j\n        rows[k] := fresh\n      EndIf\n"
     u"      t := (t * 3 + rows[k][\"hp\"] + rows[k][key]) % 100003\n    Next\n  Next\n"
     u"  For k := 0 To 5\n    t := (t * 7 + rows[k].GetLength() * 100 + rows[k][0] + rows[k][\"gold\"]) % 100003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 4, 11}},
    // A row past the end: the general path's error.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"hp\"] := 3\n  rows += row\n"
     u"  Integer t := rows[0][\"hp\"]\n  Return t + rows[n][\"hp\"]\nEndFunc\n",
     false, {2}},
};

TEST_F(NestedContainerTierTest, RowLookUps) { ExpectAlike(kRowLookUps); }

}  // namespace

#define DEEP_TYPES                                                                                   \
  NESTED_TYPES u"Structure Tag\n  String name := \"npc\"\n  Integer id := 1\nEndStruct\n"              \
  u"Structure Npc\n  Tag tag\n  Deep deep\n  Real speed := 1.5\nEndStruct\n"                          \
  u"Structure Crew\n  Npc lead\n  Integer size := 2\nEndStruct\n"

const NestedCase kDeepMembers[] = {
    // Members three and four deep, read and stored in a loop by plain Stores and compound ones of
    // every Integer operator (and the four of Reals), beside members of the outer structures, on a
    // variable and on the elements of an Array of structures.
    {DEEP_TYPES
     u"Function run(Integer n)\n  Crew c\n  Npc p\n  Array all\n  For j := 0 To n % 3 + 1\n    p.deep.rig.at.k := j * 5 + n\n"
     u"    all += p\n  Next\n  Integer t := 0\n  For j := 1 To n % 7 + 3\n    c.lead.deep.rig.at.k += j\n"
     u"    c.lead.deep.rig.at.k *= 3\n    c.lead.deep.rig.at.k -= n\n    c.lead.deep.rig.at.k %= 1009\n"
     u"    c.lead.deep.rig.to.k := c.lead.deep.rig.at.k / 7\n    c.lead.deep.rig.to.k /= 2\n"
     u"    c.lead.deep.rig.to.k &= 1023\n    c.lead.deep.rig.to.k |= j\n    c.lead.deep.rig.to.k ^= 5\n"
     u"    c.lead.deep.n -= j % 2\n    c.lead.deep.rig.at.x += 0.25 * j\n"
     u"    c.lead.deep.rig.at.x *= 1.5\n    c.lead.deep.rig.at.x -= c.lead.deep.rig.to.k\n    c.lead.deep.rig.at.x /= 2.0\n"
     u"    c.lead.tag.id += c.lead.deep.rig.to.k % 3\n    c.lead.deep.rig.turns += 0.5\n"
     u"    For k := 0 To all.GetLength() - 1\n      all[k].deep.rig.at.k += all[k].deep.n + j\n"
     u"      all[k].deep.rig.to.x -= all[k].deep.rig.at.k * 0.5\n      all[k].tag.id *= 2\n      all[k].tag.id %= 97\n"
     u"      t := (t * 3 + all[k].deep.rig.at.k + Integer(all[k].deep.rig.to.x)) % 100003\n    Next\n"
     u"    If (c.lead.deep.rig.at.x > 50.0)\n      c.lead.deep.rig.at.x := 1\n      c.size += 1\n    EndIf\n"
     u"    t := (t * 7 + c.lead.deep.rig.at.k + c.lead.deep.rig.to.k + c.lead.deep.n) % 100003\n  Next\n"
     u"  Return t + Integer(c.lead.deep.rig.at.x * 8.0) + c.lead.tag.id + c.size * 1000 + c.lead.deep.rig.turns\nEndFunc\n",
     true, {0, 1, 5, 12}},
    // String members of structure members: stored (literals, texts, numbers becoming texts),
    // appended to, read, compared and told their length, on a variable and on Array elements.
    {DEEP_TYPES
     u"Function run(Integer n)\n  Npc p\n  Crew c\n  Array all\n  For j := 0 To n % 3 + 1\n    all += p\n  Next\n"
     u"  Integer t := 0\n  String s := \"ab\"\n  For j := 1 To n % 5 + 2\n    p.tag.name := \"x\"\n    p.tag.name += s\n"
     u"    If (j % 2 == 0)\n      p.tag.name += \"q\"\n    EndIf\n    c.lead.tag.name := j * 3\n    c.lead.deep.rig.at.name += p.tag.name\n"
     u"    If (p.tag.name == \"xab\")\n      t += 1\n    EndIf\n    If (c.lead.deep.rig.at.name < p.tag.name)\n      t += 10\n    EndIf\n"
     u"    s := p.tag.name + c.lead.tag.name\n    t += c.lead.deep.rig.at.name.GetLength() + p.tag.name.GetLength()\n"
     u"    For k := 0 To all.GetLength() - 1\n      all[k].tag.name += s\n      If (all[k].tag.name != p.tag.name)\n"
     u"        t += all[k].tag.name.GetLength()\n      EndIf\n    Next\n  Next\n"
     u"  Return t * 100 + s.GetLength() + all[0].tag.name.GetLength()\nEndFunc\n",
     true, {0, 3, 8}},
    // The structure assigned from an element while its members' members are read and stored in a
    // loop: what was found in its members before is found again in the ones it took.
    {DEEP_TYPES
     u"Function run(Integer n)\n  Npc p\n  Array all\n  For j := 0 To 3\n    p.deep.rig.at.k := j * 10 + n\n"
     u"    p.tag.name := j\n    all += p\n  Next\n  Npc q\n  Integer t := 0\n  For j := 0 To 7\n    q.deep.rig.at.k += 1\n"
     u"    t := t * 3 + q.deep.rig.at.k + q.tag.name.GetLength()\n    q := all[j % 4]\n    t += q.deep.rig.at.k\n"
     u"    q.tag.name += \"z\"\n  Next\n  Return t % 100003 + all[1].deep.rig.at.k + all[1].tag.name.GetLength()\nEndFunc\n",
     true, {0, 4}},
    // Members of the functions' own structures returned: a variable's, a member's three deep, an
    // element's, each its value (the copy a Return makes of a local's member), Integers and Reals.
    {DEEP_TYPES
     u"Function hp(Integer n)\n  Npc p\n  p.tag.id := n * 3\n  Return p.tag.id\nEndFunc\n"
     u"Function speed(Integer n)\n  Npc p\n  p.speed += n\n  Return p.speed\nEndFunc\n"
     u"Function pick(Integer n)\n  Array all\n  Tag t\n  For j := 0 To n % 3\n    t.id := j + n\n    all += t\n  Next\n"
     u"  Return all[n % (n % 3 + 1)].id\nEndFunc\n"
     u"Function deep(Integer n)\n  Crew c\n  c.lead.deep.rig.at.x := n * 0.5\n  c.lead.deep.rig.at.k -= n\n"
     u"  If (n % 2 == 0)\n    Return c.lead.deep.rig.to.x\n  EndIf\n  Return c.lead.deep.rig.at.x\nEndFunc\n"
     u"Function run(Integer n)\n  Real t := 0.0\n  For j := 0 To n % 4 + 1\n"
     u"    t := t * 1.5 + hp(j) + speed(j) + pick(j + n) + deep(j)\n  Next\n  Return Integer(t * 4.0) % 100003\nEndFunc\n",
     true, {0, 1, 6}},
    // A Real member taking an Integer operator: the general path's error.
    {DEEP_TYPES u"Function run(Integer n)\n  Npc p\n  p.deep.rig.at.x %= n\n  Return n\nEndFunc\n", false, {2}},
    // A String member's text taking an operator other than an append: the general path's.
    {DEEP_TYPES u"Function run(Integer n)\n  Npc p\n  p.tag.name -= \"n\"\n  Return p.tag.name.GetLength()\nEndFunc\n",
     false, {2}},
};

TEST_F(NestedContainerTierTest, MembersOfMembersOfMembers) { ExpectAlike(kDeepMembers); }

#define RETURNING_TYPES                                                                                  \
  NESTED_TYPES u"Function Rig::hp(Integer n)\n  this.turns += n\n  If (this.turns > 40)\n    this.turns -= 40\n"  \
  u"  EndIf\n  Return this.turns\nEndFunc\n"                                                               \
  u"Function Rig::pace(Real dt)\n  this.at.x += dt\n  Return this.at.x\nEndFunc\n"                           \
  u"Function Rig::bump()\n  this.turns += 100\nEndFunc\n"

const NestedCase kReturnedMembers[] = {
    // A member function returning a member of "this", called on a variable and on elements: the
    // member read where the caller uses it, stored into through the call, returned on.
    {RETURNING_TYPES
     u"Function run(Integer n)\n  Rig g\n  Array all\n  For j := 0 To n % 3 + 1\n    g.turns := j * n\n    all += g\n  Next\n"
     u"  Integer t := 0\n  For j := 1 To 6\n    Integer k := j % all.GetLength()\n"
     u"    t := (t * 3 + g.hp(j) * 2 + all[k].hp(j + n)) % 100003\n    If (all[k].hp(0) > 20)\n      all[k].hp(0) := 1\n"
     u"    EndIf\n    g.hp(1) += n\n    t += all[0].turns + g.turns\n  Next\n  Return t + g.hp(0) + all[1].hp(2)\nEndFunc\n",
     true, {0, 1, 7, 30}},
    // Another member function called while the member returned waits to be read (after that
    // call, as the general path reads it), and a call from the general path: the general path's; a
    // member of a member returned, read by the caller.
    {RETURNING_TYPES
     u"Function run(Integer n)\n  Rig g\n  Integer t := 0\n  For j := 1 To 3\n    t += g.hp(j) + g.bump()\n  Next\n"
     u"  Return t + n\nEndFunc\n",
     true, {2}},
    {RETURNING_TYPES
     u"Function run(Integer n)\n  Rig g\n  Real t := 0.0\n  For j := 1 To 3\n    t += g.pace(j * 0.5)\n  Next\n"
     u"  Return Integer(t * 4.0) + n\nEndFunc\n",
     true, {2}},
    {RETURNING_TYPES
     u"Function run(Integer n)\n  Rig g\n  Integer z := Sleep(0)\n  Integer t := g.hp(n)\n  g.hp(1) := 5\n"
     u"  Return t + g.turns\nEndFunc\n",
     false, {3}},
};

TEST_F(NestedContainerTierTest, MembersReturnedByMemberFunctions) { ExpectAlike(kReturnedMembers); }

// run(argument) called twice on one machine with the translation on or off (the first call may be
// dropped and made again the general way once its reads have met their types; the second runs on
// the translation made then): each call's outcome as CalledOutcome gives it, and whether the
// second completed on its translation.
struct CalledTwice {
  std::string first, second;
  bool translated = false;
};

CalledTwice RunTwice(const char16_t* source, int32_t argument, bool translated) {
  CalledTwice calls;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return {error, error};
  QVTContext machine;
  machine.translatedCalls = translated;
  if (const char* error = machine.Initialize(&image, true)) return {error, error};
  const uint32_t* address = image.GetFunctionAddress(u"run");
  calls.first = CalledOutcome(&machine, address, argument, true);
  const uint64_t runs = machine.TranslatedRunCount();
  calls.second = CalledOutcome(&machine, address, argument, true);
  calls.translated = machine.TranslatedRunCount() > runs;
  machine.Reset(true);
  return calls;
}

// Each call of each case gives the general path's outcome, and the second runs translated as the
// case says.
template <size_t N>
void ExpectBothCallsAlike(const NestedCase (&cases)[N]) {
  for (const auto& c : cases) {
    for (int32_t argument : c.arguments) {
      const CalledTwice general = RunTwice(c.source, argument, false);
      const CalledTwice calls = RunTwice(c.source, argument, true);
      EXPECT_EQ(calls.first, general.first) << "case " << &c - cases << ", argument " << argument;
      EXPECT_EQ(calls.second, general.second) << "case " << &c - cases << ", argument " << argument;
      EXPECT_EQ(calls.translated, c.translated) << "case " << &c - cases << ", argument " << argument;
    }
  }
}

const NestedCase kHashTags[] = {
    // A For-each over a Hash's values reading each member's tag by its position: tags joined,
    // compared, measured and read by unit, a position past the count and below 0 (empty tags), a
    // tag longer than a register holds in its own room.
    {u"Function run(Integer n)\n  Hash h\n  h[\"beta\"] := 2\n  h[\"alpha\"] := n\n  h[\"a rather long tag of units\"] := 3\n"
     u"  h[\"beta\"] += 1\n  Integer t := 0\n  String all := \"\"\n  For v | h[i]\n    String key := h.GetTagName(i)\n"
     u"    all += key + \",\"\n    t := (t * 7 + v * key.GetLength() + key.Char(0)) % 100003\n"
     u"    If (key == \"beta\")\n      t += 1000\n    EndIf\n  Next\n"
     u"  Return t + all.GetLength() * 10 + h.GetTagName(n).GetLength() + h.GetTagName(-1).GetLength()\nEndFunc\n",
     true, {0, 1, 2, 5}},
    // A counting loop over the positions whose tags find their members again by text, and tags
    // of a row of an Array of Hashes.
    {u"Function run(Integer n)\n  Hash h\n  For j := 0 To n % 5 + 2\n    h[\"k\" + String(j * 3 % 7)] := j\n  Next\n"
     u"  Array rows\n  rows += h\n  Integer t := 0\n  For k := 0 To h.GetLength() - 1\n    String key := h.GetTagName(k)\n"
     u"    t := t * 3 + h[key] + rows[0].GetTagName(k).GetLength()\n  Next\n  Return t\nEndFunc\n",
     true, {0, 3, 9}},
    // A walk whose body adds members to the Hash it walks, and one that removes them: every pass
    // and tag as the general path gives them.
    {u"Function run(Integer n)\n  Hash h\n  h[\"b\"] := 1\n  h[\"d\"] := 2\n  Integer t := 0\n  For v | h[i]\n"
     u"    String key := h.GetTagName(i)\n    If (h.GetLength() < 6 + n)\n      h[\"a\" + key] := v + 1\n    EndIf\n"
     u"    t := t * 5 + v + key.GetLength()\n  Next\n  Return t + h.GetLength()\nEndFunc\n",
     false, {0, 2}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"b\"] := 1\n  h[\"d\"] := 2\n  h[\"f\"] := 3\n  Integer t := 0\n  For v | h[i]\n"
     u"    String key := h.GetTagName(i)\n    h.Remove(\"d\")\n    t := t * 5 + v + key.Char(0) + n\n  Next\n  Return t\nEndFunc\n",
     false, {1}},
};

TEST_F(NestedContainerTierTest, TagsOfHashMembers) { ExpectBothCallsAlike(kHashTags); }

const NestedCase kHashNumberOperators[] = {
    // Compound Stores of Reals into Real and Integer elements and of Integers into Real elements:
    // the Reals' four operators, an Integer element taking a Real's result back rounded (halves to
    // even), a division by zero, a default element's copy operated on, and the elements read back.
    {u"Function run(Integer n)\n  Hash h\n  h[\"r\"] := 0.25\n  h[\"i\"] := n\n  h[\"z\"] := 1.5\n  Hash d\n"
     u"  d.SetDefaultElement(2.0)\n  Integer t := 0\n  For j := 1 To n % 7 + 3\n    h[\"r\"] += 0.5\n    h[\"r\"] *= 1.5\n"
     u"    h[\"r\"] -= j\n    h[\"r\"] /= 2\n    h[\"i\"] += 0.5\n    h[\"i\"] *= 1.25\n    h[\"i\"] -= 0.5\n    h[\"i\"] /= 1.5\n"
     u"    h[\"z\"] /= n % 2\n    d[\"k\" + String(j % 2)] *= 1.5\n    d[\"k0\"] += j\n"
     u"    t := (t * 3 + Integer(h[\"r\"] * 100.0) + h[\"i\"]) % 100003\n  Next\n"
     u"  Real z := h[\"z\"]\n  Return t + Integer(d[\"k1\"] * 10.0) + Integer(d[\"k0\"]) + (z > 1000.0)\nEndFunc\n",
     true, {0, 1, 4, 9}},
    // A remainder of a Real, and a Real added to a text element: the general path's errors.
    {u"Function run(Integer n)\n  Hash h\n  h[\"r\"] := 2.5\n  h[\"r\"] %= n\n  Return 1\nEndFunc\n", false, {2}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"s\"] := \"ab\"\n  h[\"s\"] += 0.5\n  Return n\nEndFunc\n", false, {2}},
};

TEST_F(NestedContainerTierTest, RealOperatorsOnHashElements) { ExpectBothCallsAlike(kHashNumberOperators); }

const NestedCase kKeysFromRegisters[] = {
    // Elements found by keys read from an Array at each visit, while members are removed and
    // others put in their place (the count of members the same again) now and then: each look-up
    // lands where the search would.
    {u"Function run(Integer n)\n  Array names := {\"gem\", \"key\", \"map\", \"ring\", \"rope\"}\n  Hash bag\n"
     u"  For k := 0 To 4\n    bag[names[k]] := k\n  Next\n  Integer t := 0\n  For i := 0 To n + 20\n"
     u"    String name := names[i * 3 % 5]\n    String gone := names[(i + 1) % 5]\n    bag[name] += 1\n    If (i % 7 == 3)\n      bag.Remove(gone)\n"
     u"      bag.Remove(\"a\" + String((i + 1) % 2))\n      bag[\"a\" + String(i % 2)] := i\n      bag[gone] := 100\n    EndIf\n"
     u"    Integer e := bag.IsEmpty(gone)\n    t := (t * 3 + bag[name] + bag.GetLength() * 7 + e) % 100003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 3, 30}},
};

TEST_F(NestedContainerTierTest, KeysFromRegistersAfterMembersCameAndWent) { ExpectBothCallsAlike(kKeysFromRegisters); }
