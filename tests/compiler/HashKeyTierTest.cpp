// Hashes of a function's own looked up by text keys on the translation: told whether a key is
// there and its member removed by text keys made in the loop, the structures they hold read and
// changed by member names between removals and new members; and Arrays of structures with many
// members, each element's members found again where more of them meet than its entries keep.
// Each program gives the general path's outcome with the translation on, running on it where it
// says so.
#include "CompiledProgramTest.h"

namespace {

class HashKeyTierTest : public ScriptRuntimeTest {};

#define WARE_TYPE                                                                                     \
  u"Structure Ware\n  String name := \"\"\n  Integer price := 0\n  Integer stock := 0\n  Integer sold := 0\n" \
  u"EndStruct\n"

const TierCase kKeyMethods[] = {
    // Sold out members removed by their key and stocked again later; a member read right after
    // the Hash lost another (its position moved) and after its own key was removed and given back.
    {WARE_TYPE
     u"Function run(Integer n)\n  Array names := {\"ink\", \"axe\", \"bow\", \"cap\", \"\", \"dye\"}\n  Hash wares\n"
     u"  For k := 0 To 4\n    Ware w\n    w.name := names[k]\n    w.price := 3 + k\n    w.stock := 1 + k % 3\n"
     u"    wares[names[k]] := w\n  Next\n  Integer seed := 7\n  Integer money := 0\n  Integer missed := 0\n"
     u"  For i := 1 To n\n    seed := (seed * 75 + 74) % 65537\n    String name := names[seed % 6]\n"
     u"    If (wares.IsEmpty(name))\n      missed += 1\n      Ware w\n      w.name := name + \"!\"\n"
     u"      w.price := seed % 7\n      w.stock := 2\n      wares[name] := w\n    Else\n"
     u"      wares[name].stock -= 1\n      wares[name].sold += 1\n      money += wares[name].price\n"
     u"      If (wares[name].stock == 0)\n        wares.Remove(name)\n        wares.Remove(\"none\")\n"
     u"        money += wares.IsEmpty(name) * 100 + wares.GetLength()\n      EndIf\n    EndIf\n"
     u"    If (wares.IsEmpty(\"axe\") == 0)\n      money += wares[\"axe\"].price\n    EndIf\n  Next\n  Integer worth := 0\n  For w | wares[k]\n"
     u"    worth += w.stock * w.price + w.sold + w.name.GetLength()\n  Next\n"
     u"  Return money * 1000 + worth * 7 + missed + wares.GetLength()\nEndFunc\n",
     true, {0, 1, 5, 40}},
    // Keys of Integers and Reals made in place, a key removed twice and asked after, and the
    // Hash's members read by position after removals.
    {u"Function run(Integer n)\n  Hash h\n  Integer total := 0\n  For i := 1 To n\n"
     u"    h[\"k\" + String(i % 7)] := i\n    h[\"r\" + String(i % 3)] := 0.5\n    String key := \"k\" + String(i % 5)\n"
     u"    total += wares_none(0)\n    If (i % 4 == 0)\n      h.Remove(key)\n      h.Remove(key)\n    EndIf\n"
     u"    total += h.IsEmpty(key) + h.IsEmpty(\"r1\") * 10 + h.GetLength() * 100\n"
     u"    If (h.GetLength() > 0)\n      total += h.GetTagName(i % h.GetLength()).GetLength()\n    EndIf\n"
     u"  Next\n  Return total\nEndFunc\n"
     u"Function wares_none(Integer x)\n  Return x\nEndFunc\n",
     true, {0, 3, 30}},
    // An element read, another key (before it, or itself given back at once) removed, and the
    // element read again by the same key: its position moved under the look-up.
    {WARE_TYPE
     u"Function run(Integer n)\n  Hash h\n  Integer total := 0\n  For i := 1 To n\n    Ware w\n    w.price := i\n"
     u"    h[\"a\" + String(i % 4)] := w\n    h[\"b\" + String(i % 3)] := w\n    String key := \"b\" + String(i % 3)\n"
     u"    h[key].stock += i\n    h.Remove(\"a\" + String((i + 1) % 4))\n    total += h[key].stock + h[key].price * 3\n"
     u"    h[key].sold := h.GetLength()\n    h.Remove(\"a\" + String((i + 2) % 4))\n    total += h[key].sold * 7 + h[key].stock\n"
     u"  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(HashKeyTierTest, KeysAskedAfterAndRemovedByText) { ExpectTierCasesAlike(kKeyMethods); }

#define GOOD_TYPE                                                                                     \
  u"Structure Good\n  String name := \"good\"\n  Integer price := 1\n  Integer stock := 2\n  String sold := \"no\"\n" \
  u"EndStruct\n"

const TierCase kStoredStructures[] = {
    // Structures stored into new and filled members, removed when sold out and made again: a
    // removed one's values never reach a structure declared or stored after it (members left at
    // their defaults stay so), another type of the same member names and name length takes none
    // of its blocks, and a source changed after its Store leaves the member as it was.
    {WARE_TYPE GOOD_TYPE
     u"Function run(Integer n)\n  Hash h\n  Integer total := 0\n  For i := 1 To n\n    String key := \"k\" + String(i % 4)\n"
     u"    If (i % 3 == 0)\n      Good g\n      g.name := \"g\" + String(i)\n      g.price := i\n"
     u"      h[\"g\" + String(i % 2)] := g\n      g.price := 0\n      total += h[\"g\" + String(i % 2)].price\n"
     u"    Else\n      Ware w\n      total += w.sold + w.stock * 3 + w.name.GetLength()\n      w.name := \"w\" + String(i % 7)\n"
     u"      w.price := i * 2\n      w.stock := 1 + i % 3\n      h[key] := w\n      w.price := 0\n      w.name := \"\"\n    EndIf\n"
     u"    If (h.IsEmpty(key) == 0)\n      h[key].stock -= 1\n      h[key].sold += i\n"
     u"      total := (total + h[key].price + h[key].stock + h[key].sold) % 100003\n"
     u"      If (h[key].stock <= 0)\n        h.Remove(key)\n      EndIf\n    EndIf\n"
     u"    If (i % 5 == 0)\n      h.Remove(\"g\" + String(i % 2))\n    EndIf\n  Next\n  Integer worth := 0\n  For k := 0 To 3\n"
     u"    String key := \"k\" + String(k)\n    If (h.IsEmpty(key) == 0)\n"
     u"      worth += h[key].price * 7 + h[key].stock + h[key].sold\n    EndIf\n  Next\n"
     u"  Return total * 1000 + worth + h.GetLength()\nEndFunc\n",
     true, {0, 1, 4, 13, 40}},
    // A structure of another type stored over a filled member fails as the general path's Move
    // fails; one of the same type over it takes its values, the member's own structure kept.
    {WARE_TYPE GOOD_TYPE
     u"Function run(Integer n)\n  Hash h\n  Ware w\n  w.price := 4\n  h[\"a\"] := w\n  Integer total := 0\n"
     u"  For i := 1 To n\n    w.price := i\n    w.stock := i % 3\n    h[\"a\"] := w\n    h[\"a\"].sold += 2\n"
     u"    total += h[\"a\"].price * 10 + h[\"a\"].sold + h[\"a\"].stock\n  Next\n"
     u"  If (n > 5)\n    Good g\n    h[\"a\"] := g\n  EndIf\n  Return total + h[\"a\"].price\nEndFunc\n",
     true, {0, 3}},
    // (The failing Store drops the run: the general path raises its error.)
    {WARE_TYPE GOOD_TYPE
     u"Function run(Integer n)\n  Hash h\n  Ware w\n  h[\"a\"] := w\n  For i := 1 To n\n    w.price := i\n    h[\"a\"] := w\n  Next\n"
     u"  Good g\n  h[\"a\"] := g\n  Return h[\"a\"].price\nEndFunc\n",
     false, {0, 6}},
    // A structure holding a Hash stored into members and removed: each member's Hash its own
    // (a change through one is seen in no other nor in the source).
    {u"Structure Bag\n  Integer n := 1\n  Hash tags\nEndStruct\n"
     u"Function run(Integer n)\n  Hash h\n  Bag b\n  Integer total := 0\n  For i := 1 To n\n"
     u"    b.tags[\"x\"] := i\n    String key := \"b\" + String(i % 3)\n    h[key] := b\n    h[key].n += i\n"
     u"    b.tags[\"x\"] := 0\n    total += h[key].n + h[key].tags[\"x\"] * 5 + b.tags[\"x\"]\n"
     u"    If (i % 4 == 0)\n      h.Remove(key)\n    EndIf\n  Next\n  Return total * 100 + h.GetLength()\nEndFunc\n",
     true, {0, 2, 9}},
};

TEST_F(HashKeyTierTest, StructuresStoredIntoMembersAndRemoved) { ExpectTierCasesAlike(kStoredStructures); }

// A structure of twenty members, more than an element keeps entries for: the members read and
// written by turns, element after element, with texts among them; and a second type whose member
// of the same name holds a text where the first's holds an Integer.
const TierCase kManyMembers[] = {
    {u"Structure Wide\n  Integer m0 := 0\n  Integer m1 := 1\n  Integer m2 := 2\n  Integer m3 := 3\n  Integer m4 := 4\n"
     u"  Integer m5 := 5\n  Integer m6 := 6\n  Integer m7 := 7\n  Integer m8 := 8\n  Integer m9 := 9\n"
     u"  String n0 := \"a\"\n  String n1 := \"bb\"\n  Integer p0 := 10\n  Integer p1 := 11\n  Integer p2 := 12\n"
     u"  Integer p3 := 13\n  Integer p4 := 14\n  Integer p5 := 15\n  Integer p6 := 16\n  Integer p7 := 17\nEndStruct\n"
     u"Function run(Integer n)\n  Array rows\n  For k := 0 To 5\n    Wide w\n    w.m3 := k\n    rows += w\n  Next\n"
     u"  Integer total := 0\n  For i := 1 To n\n    Integer at := i % 6\n    rows[at].m0 += rows[at].p7 + i\n"
     u"    rows[at].m4 := rows[at].m0 % 97 + rows[at].p3\n    rows[at].p0 += rows[at].m8 - rows[at].p4\n"
     u"    rows[at].n1 := rows[at].n1 + rows[at].n0\n    total += rows[at].m1 + rows[at].m5 + rows[at].m9 + rows[at].p1 + rows[at].p5\n"
     u"    total += rows[at].m2 * rows[at].m6 + rows[at].p2 + rows[at].p6 + rows[at].m3 + rows[at].m7\n"
     u"    total := (total + rows[at].n1.GetLength() + rows[at].m4 + rows[at].p0) % 1000003\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 13}},
    {u"Structure Tag\n  Integer id := 1\n  Integer a := 2\n  Integer b := 3\n  Integer c := 4\n  Integer d := 5\nEndStruct\n"
     u"Structure Note\n  String id := \"note\"\n  Integer a := 7\n  Integer b := 8\n  Integer c := 9\n  Integer d := 6\nEndStruct\n"
     u"Function run(Integer n)\n  Array items\n  For k := 0 To 3\n    Tag t\n    t.a := k\n    items += t\n  Next\n"
     u"  Note e\n  items += e\n  Integer total := 0\n  For i := 1 To n\n    Integer at := i % 4\n"
     u"    items[at].id += items[at].a + items[at].b + items[at].c + items[at].d\n"
     u"    If (i % 5 == 0)\n      at := 4\n    EndIf\n    total += items[at].id + items[at].d\n  Next\n  Return total\nEndFunc\n",
     false, {0, 2, 9}},
};

TEST_F(HashKeyTierTest, ElementsOfManyMembersFoundAgain) { ExpectTierCasesAlike(kManyMembers); }

// Texts held in registers as keys, while the texts, the Hashes' members and their elements change
// between the look-ups: no position a look-up kept (at its site, by the key's code, as the element
// found last) may answer for a text or a Hash it was not found for.
const TierCase kKeptKeyTexts[] = {
    // One key text used again and again while it changes in place, is given another text and
    // names keys not there yet (made in front of or behind the others, and removed again), with a
    // copy taken before the change looking up its own key.
    {u"Function run(Integer n)\n  Array names := {\"bolt\", \"nut\", \"gear\", \"cog\", \"axle\"}\n"
     u"  Hash stock\n  stock.SetDefaultElement(0)\n  For k := 0 To 4\n    stock[names[k]] := k + 1\n"
     u"  Next\n  Integer t := 0\n  String key := names[0]\n  For i := 0 To n\n    stock[key] += 2\n"
     u"    String held := key\n    t := (t * 7 + stock[key]) % 1000003\n    If (i % 3 == 0)\n"
     u"      key += \"s\"\n    ElseIf i % 3 == 1\n      key := names[i % 5]\n    Else\n"
     u"      key := \"a\" + names[(i + 2) % 5]\n    EndIf\n"
     u"    t := (t * 7 + stock[key] + stock.GetLength() + stock[held]) % 1000003\n"
     u"    stock[key] := stock[key] + i % 4\n    If (stock.GetLength() > 12)\n      stock.Remove(key)\n"
     u"      stock.Remove(stock.GetTagName(0))\n    EndIf\n"
     u"    t := (t * 7 + stock[names[i % 5]]) % 1000003\n  Next\n  Return t * 100 + stock.GetLength()\n"
     u"EndFunc\n",
     true, {0, 2, 40}},
    // The same unchanged texts as keys of three Hashes in turn, members put in front of the ones
    // looked up and taken out again between the look-ups.
    {u"Function run(Integer n)\n  Array names := {\"elm\", \"oak\", \"ash\", \"yew\"}\n  Hash a\n  Hash b\n"
     u"  Hash c\n  For k := 0 To 3\n    a[names[k]] := k\n    b[names[3 - k]] := 10 * k\n"
     u"    c[names[k] + names[k]] := 1\n    c[names[k]] := 100 + k\n  Next\n  Integer t := 0\n"
     u"  For i := 0 To n\n    String key := names[i % 4]\n    For pass := 0 To 2\n      a[key] += 1\n"
     u"      b[key] -= a[key] % 5\n      c[key] += b[key] % 3\n"
     u"      t := (t * 3 + a[key] + b[key] + c[key]) % 1000003\n      If (pass == 1)\n"
     u"        If (i % 2 == 0)\n          a[\"aa\" + String(i % 3)] := i\n          b[\"a\"] := pass\n"
     u"        Else\n          a.Remove(\"aa\" + String((i + 1) % 3))\n          b.Remove(\"a\")\n"
     u"        EndIf\n      EndIf\n    Next\n  Next\n"
     u"  Return t * 100 + a.GetLength() * 10 + b.GetLength()\nEndFunc\n",
     true, {0, 3, 25}},
    // A Hash walked by its own tags and looked up by them, tags carried twice after an Add (the
    // look-up finds the first of them), members removed and given back inside the walk.
    {u"Function run(Integer n)\n  Hash h\n  Hash more\n  For k := 0 To 5\n    h[\"t\" + String(k)] := k\n"
     u"  Next\n  more[\"t2\"] := 20\n  more[\"t4\"] := 40\n  more[\"s\"] := 7\n  Integer t := 0\n"
     u"  For i := 0 To n\n    If (i % 5 == 2)\n      h += more\n    EndIf\n"
     u"    For j := 0 To h.GetLength() - 1\n      String tag := h.GetTagName(j)\n      h[tag] += j\n"
     u"      t := (t * 5 + h[tag] + h.GetLength()) % 1000003\n      If (i % 4 == 3 && j == 1)\n"
     u"        h.Remove(tag)\n        h[tag] := i\n      EndIf\n      t := (t * 5 + h[tag]) % 1000003\n"
     u"    Next\n    If (h.GetLength() > 9)\n      h.Remove(\"t2\")\n      h.Remove(\"s\")\n    EndIf\n"
     u"  Next\n  Return t * 100 + h.GetLength()\nEndFunc\n",
     true, {0, 4, 30}},
    // The element of one key taken out and put back as an Array and as an Integer in turn, between
    // look-ups by the same key text and by the keys beside it.
    {u"Function run(Integer n)\n  Hash h\n  Array names := {\"left\", \"right\", \"up\"}\n"
     u"  h[\"left\"] := 1\n  h[\"right\"] := 2\n  h[\"up\"] := 3\n  Integer listed := 0\n  Integer t := 0\n"
     u"  For i := 0 To n\n    String key := names[i % 3]\n    If (i % 3 == 2)\n      If (listed == 1)\n"
     u"        t += h[key].GetLength() + h[key][0]\n        h.Remove(key)\n        h[key] := i\n"
     u"        listed := 0\n      Else\n        t += h[key]\n        h.Remove(key)\n        h[key] := {}\n"
     u"        h[key] += i % 5\n        h[key] += 2\n        listed := 1\n      EndIf\n    Else\n"
     u"      h[key] += i\n      t += h[key]\n    EndIf\n    t := (t * 3 + h.GetLength()) % 1000003\n"
     u"  Next\n  Return t\nEndFunc\n",
     true, {0, 3, 17}},
    // Keys that are String members of an Array's structures, reassigned between the look-ups, and
    // keys made by joins.
    {u"Structure Tagged\n  String name := \"\"\n  Integer weight := 1\nEndStruct\n"
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 3\n    Tagged g\n"
     u"    g.name := \"k\" + String(k)\n    g.weight := k + 1\n    all += g\n  Next\n  Hash counts\n"
     u"  counts.SetDefaultElement(0)\n  Hash grid\n  grid.SetDefaultElement(0)\n  Integer t := 0\n"
     u"  For i := 0 To n\n    Integer at := i % 4\n    counts[all[at].name] += all[at].weight\n"
     u"    If (i % 7 == 3)\n      all[at].name := \"k\" + String((i + 1) % 6)\n    EndIf\n"
     u"    t := (t * 3 + counts[all[at].name] + counts.GetLength()) % 1000003\n"
     u"    String cell := String(i % 5) + \",\" + String(i % 3)\n    grid[cell] += 1\n"
     u"    Integer seen := grid[cell]\n    grid[String(i % 3) + \",\" + String(i % 5)] += seen\n"
     u"    t := (t * 3 + grid[cell] + grid.GetLength()) % 1000003\n  Next\n  Return t\nEndFunc\n",
     true, {0, 6, 80}},
};

TEST_F(HashKeyTierTest, KeyTextsFoundAgainAfterTheyOrTheirHashesChange) { ExpectTierCasesAlike(kKeptKeyTexts); }

// Keys of every length the look-up reads in different ways (none, one unit, two and three, four,
// up to eight, past eight with units between, more than two words), each beside tags of its length
// equal to it but for the last unit, the first or one between, looked up by a text in a register
// in a Hash of one leaf, of several and of more members than the table of key positions keeps,
// while keys are removed and tags joined a second time (Add): a key found again never answers for
// its twin nor stands where it stood before the members moved, and a key not there yet is made.
#define KEY_LENGTHS_SOURCE(fill)                                                                      \
  u"Function run(Integer n)\n"                                                                        \
  u"  Array keys := {\"\", \"a\", \"b\", \"ab\", \"bb\", \"abc\", \"abd\", \"xbc\", \"abcd\", \"abce\", \"xbcd\",\n" \
  u"    \"abcde\", \"abcdf\", \"xbcde\", \"abxde\", \"abcdefgh\", \"abcdefgi\", \"xbcdefgh\", \"abcdxfgh\",\n"     \
  u"    \"abcdefghi\", \"abcdefghj\", \"xbcdefghi\", \"abcdxfghi\", \"abcdefghijkl\", \"abcdefghijkm\",\n"      \
  u"    \"abcdexghijkl\", \"abcdefghijklm\", \"abcdefghijkln\", \"abcdefghxjklm\", \"abcdefghijklmnopq\",\n"    \
  u"    \"abcdefghijklmnopr\", \"abcdefghijklxnopq\", \"xbcdefghijklmnopq\"}\n"                             \
  u"  Hash h\n  h.SetDefaultElement(0)\n  For k := 1 To " #fill "\n    h[\"p\" + String(k * 37)] := k\n  Next\n" \
  u"  Integer count := keys.GetLength()\n  Integer t := 0\n  For i := 0 To n\n"                          \
  u"    String key := keys[(i * 7) % count]\n    h[key] += i + 1\n"                                     \
  u"    t := (t * 7 + h[key] + h.GetLength()) % 1000003\n    String twin := keys[(i * 7 + 1) % count]\n"  \
  u"    t := (t * 7 + h[twin]) % 1000003\n    For j := 0 To 2\n      String near := keys[(i + j) % count]\n"   \
  u"      h[near] += j\n      t := (t * 7 + h[near] + h[key]) % 1000003\n    Next\n"                       \
  u"    If (i % 9 == 4)\n      h.Remove(keys[(i * 3) % count])\n    EndIf\n    If (i % 40 == 20)\n"          \
  u"      Hash again\n      again[twin] := i\n      again[key] := 2\n      h += again\n    EndIf\n  Next\n"     \
  u"  For k := 0 To h.GetLength() - 1\n    t := (t * 3 + h[k] * (h.GetTagName(k).GetLength() + 1)) % 1000003\n" \
  u"  Next\n  Return t * 1000 + h.GetLength()\nEndFunc\n"

const TierCase kKeyLengths[] = {
    {KEY_LENGTHS_SOURCE(0), true, {0, 1, 40, 200}},
    {KEY_LENGTHS_SOURCE(150), true, {0, 40, 200}},
    {KEY_LENGTHS_SOURCE(600), true, {0, 40, 200}},
};

TEST_F(HashKeyTierTest, KeysOfEveryLengthAreToldFromTheirTwins) { ExpectTierCasesAlike(kKeyLengths); }

// Stores whose element was found by a key that is no variable's text (an Array's element, a text
// made in the expression, a call's result) while the source looks up another member of the same
// Hash: the second look-up may put a new member in front of the first element, which is then
// found again by the first key, so that key has to outlast the source's evaluation.
const TierCase kKeysOutlastingTheSource[] = {
    // Integer members copied along a ring of names, some not there yet (made by the first look-up
    // or by the second, in front of the other), by plain and compound stores.
    {u"Function run(Integer n)\n  Hash book\n  book.SetDefaultElement(0)\n"
     u"  Array names := {\"ash\", \"bay\", \"cob\", \"ant\", \"dew\"}\n  book[\"ash\"] := 1\n  book[\"bay\"] := 2\n"
     u"  book[\"cob\"] := 3\n  Integer t := 0\n  For i := 0 To n\n    book[names[i % 5]] := book[names[(i + 1) % 5]]\n"
     u"    book[names[(i + 2) % 5]] += book[names[i % 3]] + i\n    book[names[i % 2]] -= book[names[4 - i % 5]] % 7\n"
     u"    t := (t * 7 + book[names[i % 5]] + book.GetLength()) % 1000003\n  Next\n"
     u"  Return t * 100 + book.GetLength()\nEndFunc\n",
     true, {0, 1, 4, 30}},
    // Texts moved between members whose keys are joins of texts, Array elements on one side, the
    // source read by a join too; and members removed between the stores, so the look-ups make them
    // again.
    {u"Function run(Integer n)\n  Hash h\n  h.SetDefaultElement(\"\")\n  Array tags := {\"x\", \"yy\", \"z\"}\n"
     u"  Integer t := 0\n  For i := 0 To n\n    h[\"k\" + String(i % 4)] := h[tags[i % 3]] + \"-\" + String(i)\n"
     u"    h[tags[(i + 1) % 3]] := h[\"k\" + String((i + 3) % 4)]\n    If (i % 5 == 4)\n      h.Remove(tags[i % 3])\n"
     u"      h.Remove(\"k0\")\n    EndIf\n    t := (t * 3 + h[tags[i % 3]].GetLength() + h.GetLength()) % 1000003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 2, 5, 21}},
    // Keys given back by calls, the source's call made after the first look-up (its frame above
    // the expression's temporaries), Reals and Integers stored over each other.
    {u"Function keyOf(Integer k)\n  Array names := {\"hp\", \"mp\", \"xp\"}\n  Return names[k % 3]\nEndFunc\n"
     u"Function run(Integer n)\n  Hash stats\n  stats[\"hp\"] := 10\n  stats[\"mp\"] := 2.5\n  stats[\"xp\"] := 0\n"
     u"  Real t := 0.0\n  For i := 0 To n\n    stats[keyOf(i)] := stats[keyOf(i + 1)] * 2 + 1\n"
     u"    stats[keyOf(i + 2)] := stats[keyOf(i)]\n    t := t * 0.5 + stats[keyOf(i)]\n    If (t > 100000.0)\n      t := 1.0\n"
     u"    EndIf\n  Next\n  Return Integer(t * 10.0) + stats.GetLength()\nEndFunc\n",
     true, {0, 1, 6}},
};

TEST_F(HashKeyTierTest, KeysThatAreNoVariablesOutlastTheSourcesLookUp) { ExpectTierCasesAlike(kKeysOutlastingTheSource); }

// The same stores where the source's look-up or its read fails: the general path's error, the
// first element having been made already.
const TierCase kKeysOutlastingAFailingSource[] = {
    {u"Function run(Integer n)\n  Hash book\n  Array names := {\"a\", \"b\", \"c\"}\n  book[\"a\"] := 1\n  book[\"b\"] := \"two\"\n"
     u"  Integer t := 0\n  For i := 0 To 3\n    book[names[i % 3]] := book[names[n]] + 1\n    t += book[names[i % 3]]\n  Next\n"
     u"  Return t * 10 + book.GetLength()\nEndFunc\n",
     false, {1, 3, -1}},
};

TEST_F(HashKeyTierTest, KeysThatAreNoVariablesWithAFailingSource) { ExpectTierCasesAlike(kKeysOutlastingAFailingSource); }

}  // namespace
