// Shapes of everyday game scripts on the translation: queues of structures that lose elements
// from the middle, grids of Reals held as Arrays of rows. Each gives every result the general path
// gives, and runs on the translation.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class GameShapeTierTest : public ScriptRuntimeTest {};

#define QUEUE_TYPES u"Structure Job\n  Integer due := 0\n  Integer id := 0\n  String tag := \"j\"\nEndStruct\n"

const TierCase kStructureRemovals[] = {
    // Due jobs found anywhere in the queue and removed one by one, their members read before and
    // the members of those that moved down read after; the rest counted at the end.
    {QUEUE_TYPES
     u"Function run(Integer n)\n  Array q\n  Integer t := 0\n  For i := 1 To n * 3 + 4\n    Job j\n"
     u"    j.due := i + (i * 7 + n) % 5\n    j.id := i\n    q += j\n    Integer k := 0\n"
     u"    While k < q.GetLength()\n      If (q[k].due <= i)\n        t := (t * 3 + q[k].id + q[k].tag.GetLength()) % 100003\n"
     u"        q.Remove(k, 1)\n      Else\n        q[k].due -= 1\n        k += 1\n      EndIf\n    EndWhile\n  Next\n"
     u"  Return t * 100 + q.GetLength()\nEndFunc\n",
     true, {0, 1, 6, 25}},
    // Runs removed: a count past the end, a count of -1 to the end, a negative index from the
    // front, an index past the end and a negative count (nothing); the elements left read by index.
    {QUEUE_TYPES
     u"Function run(Integer n)\n  Array q\n  For i := 0 To 11\n    Job j\n    j.id := i * 10 + n\n    q += j\n  Next\n"
     u"  q.Remove(n % 4 + 1, 3)\n  q.Remove(-2, 1)\n  q.Remove(40, 1)\n  q.Remove(2, -3)\n  q.Remove(q.GetLength() - 2, 9)\n"
     u"  Integer t := q.GetLength()\n  For k := 0 To q.GetLength() - 1\n    t := t * 7 + q[k].id\n  Next\n"
     u"  q.Remove(1, -1)\n  Return t % 100003 + q.GetLength() * 1000 + q[0].id\nEndFunc\n",
     true, {0, 1, 2, 3}},
    {u"Structure Task\n  Integer due := 0\n  Integer id := 0\n  String tag := \"t\"\nEndStruct\n\n"
     u"Function run(Integer n)\n  Array q\n  Integer t := 0\n  For i := 1 To n % 9 + 3\n    Task j\n"
     u"    j.due := i + (i * 5 + n) % 4\n    j.id := i * 3 + n % 5\n    q += j\n    Integer k := 0\n"
     u"    While k < q.GetLength()\n      If (q[k].due <= i)\n        t := (t * 3 + q[k].id + q[k].tag.GetLength()) % 100003\n"
     u"        q.Remove(k, 1 + i % 2)\n      Else\n        q[k].due -= 1\n        k += 1\n      EndIf\n    EndWhile\n"
     u"  Next\n  q.Remove(n % 3 - 1, 1)\n  Return t + q.GetLength() * 1000\nEndFunc\n",
     true, {1, 2, 3, 4, 5, 6, 7, 8, -1, -5}},
};

TEST_F(GameShapeTierTest, StructuresRemovedFromTheMiddleOfAQueue) { ExpectTierCasesAlike(kStructureRemovals); }

const TierCase kGridsOfReals[] = {
    // A grid spread to its neighbours into a second grid and copied back scaled: elements read,
    // stored plainly, by compound operators (an Integer source among them) and given an Integer;
    // the rows' lengths told, the cells rounded to Integers. The rows are copies: the row variable
    // changed after the appends changes neither grid.
    {u"Function run(Integer n)\n  Array heat\n  Array spread\n  For y := 0 To 5\n    Array row\n"
     u"    For x := 0 To 6\n      row += x * 0.5 + y\n    Next\n    heat += row\n    spread += row\n    row[0] := 99.0\n  Next\n"
     u"  Integer t := 0\n  For f := 1 To n % 7 + 2\n    heat[2][3] += 8.5\n    heat[3][3] -= f\n"
     u"    For y := 1 To 4\n      For x := 1 To heat[y].GetLength() - 2\n"
     u"        spread[y][x] := heat[y][x] * 0.5 + (heat[y - 1][x] + heat[y + 1][x] + heat[y][x - 1] + heat[y][x + 1]) * 0.125\n"
     u"      Next\n    Next\n    For y := 1 To 4\n      For x := 1 To 5\n        heat[y][x] := spread[y][x] * 0.9\n"
     u"        heat[y][x] *= 1.0 + f * 0.01\n      Next\n    Next\n    heat[0][f % 7] := f\n"
     u"    t := (t * 3 + Integer(heat[2][f % 5 + 1] * 4.0) + Integer(spread[1][1])) % 100003\n  Next\n"
     u"  Real sum := 0.0\n  For y := 0 To 5\n    For x := 0 To 6\n      sum += heat[y][x] + spread[y][x] * 0.5\n    Next\n  Next\n"
     u"  Return t + Integer(sum) + heat[5].GetLength() * 1000\nEndFunc\n",
     true, {0, 1, 4, 11}},
    // A Real stored just past a row's end is appended to the row; an index further out fails as
    // the general path fails it.
    {u"Function run(Integer n)\n  Array g\n  Array row\n  row += 0.25\n  row += 0.5\n  g += row\n  g += row\n"
     u"  g[1][2] := n * 0.5\n  Real t := g[1][2] + g[0][1]\n  If (n > 3)\n    g[0][n] := 1.5\n  EndIf\n"
     u"  Return Integer(t * 4.0) + g[1].GetLength() * 10 + g[0].GetLength() * 100\nEndFunc\n",
     true, {0, 2, 3}},
    {u"Function run(Integer n)\n  Array g\n  Array row\n  row += 0.25\n  g += row\n  g[0][5 + n] := 1.5\n"
     u"  Return g[0].GetLength()\nEndFunc\n",
     false, {0, 2}},
    // An Integer stored past a row's end would become an Integer element: the general path's.
    {u"Function run(Integer n)\n  Array g\n  Array row\n  row += 0.25\n  g += row\n  g[0][1] := n\n"
     u"  Return g[0].GetLength() * 10 + Integer(g[0][0] * 4.0)\nEndFunc\n",
     false, {0, 7}},
    // Rows of Reals beside rows of Integers in one Array: the general path's.
    {u"Function run(Integer n)\n  Array g\n  Array a\n  a += 1.5\n  Array b\n  b += n\n  g += a\n  g += b\n"
     u"  Return Integer(g[0][0] * 2.0) + g[1][0]\nEndFunc\n",
     false, {0, 3}},
};

TEST_F(GameShapeTierTest, GridsOfRealsHeldAsArraysOfRows) { ExpectTierCasesAlike(kGridsOfReals); }

const TierCase kRowElementsByTwoIndices[] = {
    // Elements of rows of Integers and of Reals read by two indices of every kind (variables, one
    // variable for both, sums, remainders, an element read as the index of another), several read
    // before they are operated together, an index variable given a new value by the statement
    // that reads by it, and the sums stored back into both kinds of grid.
    {u"Function run(Integer n)\n  Array g\n  Array h\n  For y := 0 To 4\n    Array a\n    Array b\n"
     u"    For x := 0 To 4\n      a += (x * 3 + y * 5 + n) % 5\n      b += x * 0.25 - y\n    Next\n    g += a\n    h += b\n  Next\n"
     u"  Integer t := 0\n  Real q := 0.0\n  For f := 0 To n % 3 + 1\n    For y := 1 To 3\n      For x := 1 To 3\n"
     u"        t := (t * 3 + g[y][x] + g[y - 1][x] * g[y + 1][x] + g[x][x] + g[g[y][x]][(x + f) % 5]) % 100003\n"
     u"        q += h[y][x] * 0.5 + h[y][x - 1] - h[(y + f) % 5][x + 1] + h[g[x][y]][y]\n"
     u"        Integer k := x\n        k := g[k][k] + h[k][k] + k\n        t += k\n"
     u"        g[y][x] := (g[y][x + 1] + g[y + 1][x]) % 5\n        h[y][x] := h[y][x + 1] * 0.75 + h[y + 1][x]\n"
     u"      Next\n    Next\n  Next\n  Return t + Integer(q * 8.0)\nEndFunc\n",
     true, {0, 1, 2, 7}},
    // An index past a row's end or below 0, read by the two indices: the general path's error.
    {u"Function run(Integer n)\n  Array h\n  Array b\n  b += 0.5\n  b += 1.5\n  h += b\n  h += b\n"
     u"  Real q := 0.0\n  For x := 0 To 1\n    q += h[1][x] + h[x][1 - x]\n  Next\n"
     u"  Integer y := n - 2\n  q += h[1][y] * 2.0\n  Return Integer(q * 4.0)\nEndFunc\n",
     false, {0, 5}},
    {u"Function run(Integer n)\n  Array g\n  Array a\n  a += n\n  a += 1\n  g += a\n  g += a\n"
     u"  Integer t := 0\n  For x := 0 To 1\n    t += g[x][1] + g[1][x]\n  Next\n  Return t + g[n][0]\nEndFunc\n",
     false, {2, -1}},
};

TEST_F(GameShapeTierTest, RowElementsReadByTheirTwoIndices) { ExpectTierCasesAlike(kRowElementsByTwoIndices); }

#define DERIVED_TYPES u"Structure Shape\n  Integer kind := 0\n  Real x := 0.0\n  String name := \"shape\"\nEndStruct\n" \
  u"Function Shape::area()\n  Return 0.0\nEndFunc\n" \
  u"Structure Circle : Shape\n  Real radius := 1.0\nEndStruct\n" \
  u"Function Circle::area()\n  Return this.radius * this.radius * 3.0\nEndFunc\n" \
  u"Structure Ring : Circle\n  Real inner := 0.5\nEndStruct\n"

const TierCase kDerivedStructures[] = {
    // Members of the base part read and stored through a derived structure (Integer, Real and
    // String, plain and compound), beside its own member and its overriding member function; the
    // base part read as itself too.
    {DERIVED_TYPES
     u"Function run(Integer n)\n  Circle c\n  Integer t := 0\n  For k := 0 To n % 5 + 1\n    c.radius := k * 0.5\n"
     u"    c.x += c.radius + n\n    c.kind += k\n    c.name += \"o\"\n    t := (t * 3 + Integer(c.area()) + c.kind + Integer(c.x))\n"
     u"    t := (t + c.parent.kind * 7 + c.name.GetLength()) % 100003\n  Next\n  Return t + c.kind\nEndFunc\n",
     true, {0, 1, 6}},
    // The same through the elements of an Array of derived structures, and a For-each binding.
    {DERIVED_TYPES
     u"Function run(Integer n)\n  Array all\n  For k := 0 To n % 4 + 1\n    Circle c\n    c.radius := k * 0.5 + n\n"
     u"    c.kind := k\n    all += c\n  Next\n  Integer t := 0\n  For k := 0 To all.GetLength() - 1\n"
     u"    all[k].x += all[k].radius * 0.5\n    all[k].kind *= 3\n    all[k].name += \"e\"\n"
     u"    t := (t * 3 + Integer(all[k].area()) + all[k].kind + Integer(all[k].x * 2.0) + all[k].name.GetLength()) % 100003\n"
     u"  Next\n  For e | all[i]\n    t += e.kind + Integer(e.x)\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 5}},
    // Two levels down: a member of the base's base, reached through the base part's own.
    {DERIVED_TYPES
     u"Function run(Integer n)\n  Ring r\n  r.inner := n * 0.25\n  r.radius += r.inner\n  r.kind := n\n"
     u"  Return Integer(r.radius * 4.0) + r.kind\nEndFunc\n",
     true, {2}},
};

TEST_F(GameShapeTierTest, DerivedStructuresReachTheirBaseMembers) { ExpectTierCasesAlike(kDerivedStructures); }

}  // namespace

namespace {

#define CELL_TYPES u"Structure Cell\n  Integer v := 0\n  Real w := 0.5\n  String s := \"c\"\nEndStruct\n"

const TierCase kElementMembersAcrossScopes[] = {
    // Members of the elements read in every pass while a structure variable of each pass's scope
    // goes; between the reads elements are given the variable's members, swapped, changed through a Reference
    // parameter and removed, and each read gives what the element holds then.
    {CELL_TYPES
     u"Function bump(Reference q, Integer k)\n  q[k].v += 100\n  q[k].w *= 2.0\nEndFunc\n\n"
     u"Function run(Integer n)\n  Array q\n  Integer t := 0\n  For i := 0 To n % 7 + 5\n    Cell c\n"
     u"    c.v := i * 3 + n\n    c.w := i * 0.25\n    q += c\n    For k := 0 To q.GetLength() - 1\n      Cell d\n"
     u"      d.v := k - i\n      t := (t * 7 + q[k].v + Integer(q[k].w * 4.0) + d.v) % 100003\n"
     u"      If (k % 3 == 1)\n        q[k].v := d.v\n        q[k].s := d.s + \"d\"\n      EndIf\n    Next\n"
     u"    If (i % 4 == 2)\n      q.Swap(0, q.GetLength() - 1)\n      bump(q, 1)\n      q.Remove(1, 1)\n    EndIf\n"
     u"    t := (t + q[0].v * 5 + q[q.GetLength() - 1].v) % 100003\n  Next\n"
     u"  Return t * 10 + q.GetLength()\nEndFunc\n",
     true, {0, 1, 3, 6}},
    // Elements removed from the front and the middle while the due ones are read, the rest read
    // again by members of another position each pass.
    {CELL_TYPES
     u"Function run(Integer n)\n  Array q\n  Integer t := 0\n  For i := 1 To n + 12\n    Cell c\n    c.v := (i * 37 + n) % 11\n"
     u"    c.s := \"c\" + String(i % 3)\n    q += c\n    Integer k := 0\n    While k < q.GetLength()\n"
     u"      If (q[k].v <= i % 5)\n        t := (t * 3 + q[k].v + q[k].s.GetLength() * 7) % 100003\n        q.Remove(k, 1)\n"
     u"      Else\n        q[k].v -= 2\n        q[k].w += q[k].v\n        k += 1\n      EndIf\n    EndWhile\n  Next\n"
     u"  Real left := 0.0\n  For k := 0 To q.GetLength() - 1\n    left += q[k].w\n  Next\n"
     u"  Return t + Integer(left) * 1000 + q.GetLength()\nEndFunc\n",
     true, {0, 2, 9}},
};

TEST_F(GameShapeTierTest, ElementMembersReadAcrossScopesThatClose) { ExpectTierCasesAlike(kElementMembersAcrossScopes); }

#define CREEP_TYPES u"Structure Creep\n  Real pos := 0.0\n  Real speed := 0.5\n  Integer hp := 0\n  Integer bounty := 1\nEndStruct\n"

const TierCase kElementsAppendedInABranch[] = {
    // Structures appended only in a branch that the code reaches after the loops that read and
    // change their members (by compound stores and plain ones) and ask the Array's length; rows
    // read before, so that the type of both Arrays is learnt along the way. The members read
    // while the Array is still empty are never reached.
    {CREEP_TYPES
     u"Function run(Integer n)\n  Array plan\n  For w := 0 To 3\n    Array wave\n    wave += 2 + w\n    wave += 4 + w * 3\n"
     u"    plan += wave\n  Next\n  Array creeps\n  Integer gold := 0\n  Integer gone := 0\n"
     u"  For round := 1 To n % 5 + 3\n    Integer w := round % 4\n    Integer waiting := plan[w][0]\n    Integer timer := 0\n"
     u"    While waiting > 0 || creeps.GetLength() > 0\n      If (waiting > 0)\n        timer -= 1\n        If (timer <= 0)\n"
     u"          Creep c\n          c.hp := plan[w][1]\n          c.speed := 0.75 + w * 0.5\n          creeps += c\n"
     u"          waiting -= 1\n          timer := 3\n        EndIf\n      EndIf\n      Integer target := -1\n"
     u"      For at := 0 To creeps.GetLength() - 1\n        If (creeps[at].pos > 2.0 && target < 0)\n          target := at\n"
     u"        EndIf\n      Next\n      If (target >= 0)\n        creeps[target].hp -= 2 + round % 3\n        creeps[target].speed *= 0.9\n"
     u"      EndIf\n      Integer i := 0\n      While i < creeps.GetLength()\n        creeps[i].pos += creeps[i].speed\n"
     u"        If (creeps[i].hp <= 0)\n          gold += creeps[i].bounty\n          creeps.Remove(i, 1)\n"
     u"        ElseIf creeps[i].pos >= 12.0\n          gone += 1\n          creeps.Remove(i, 1)\n        Else\n          i += 1\n"
     u"        EndIf\n      EndWhile\n    EndWhile\n  Next\n  Return gold * 1000 + gone\nEndFunc\n",
     true, {0, 1, 4, 9}},
    // The length asked before any element is read or appended, then members changed by every
    // compound operator in a loop the branch that appends comes after.
    {CREEP_TYPES
     u"Function run(Integer n)\n  Array q\n  Integer t := 0\n  For f := 1 To n % 6 + 4\n"
     u"    For k := 0 To q.GetLength() - 1\n      q[k].hp += f\n      q[k].hp *= 2\n      q[k].hp %= 97\n      q[k].pos -= 0.25\n"
     u"      q[k].pos /= 2.0\n      t := (t * 3 + q[k].hp + Integer(q[k].pos * 8.0)) % 100003\n    Next\n"
     u"    If (f % 2 == 1)\n      Creep c\n      c.hp := f + n\n      c.pos := f * 1.5\n      q += c\n    EndIf\n  Next\n"
     u"  Return t * 10 + q.GetLength()\nEndFunc\n",
     true, {0, 2, 7}},
    // The elements turn out to be Integers: the member read fails as on the general path.
    {CREEP_TYPES
     u"Function run(Integer n)\n  Array q\n  Integer t := 0\n  For f := 1 To 3\n    If (q.GetLength() > n)\n      q[0].hp -= 1\n"
     u"      t += q[0].hp\n    EndIf\n    q += f\n  Next\n  Return t\nEndFunc\n",
     false, {0, 5}},
};

TEST_F(GameShapeTierTest, ElementsAppendedOnlyInALaterBranch) { ExpectTierCasesAlike(kElementsAppendedInABranch); }

}  // namespace
