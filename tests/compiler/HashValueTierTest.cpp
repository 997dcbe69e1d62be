// A function's own Hashes used as values on the translation: one stored into an element of
// another, one given another's members or added to it. Each program gives the general path's
// outcome with the translation on, and the shapes the translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class HashValueTierTest : public ScriptRuntimeTest {};

const TierCase kHashesIntoElements[] = {
    // A Hash stored under new keys and over old ones, changed between the stores and after them
    // (the stored copies must not follow), the outer Hash's tags read back by position.
    {u"Function run(Integer n)\n  Hash h\n  Hash inner\n  inner[\"x\"] := n\n  For k := 0 To n % 4 + 1\n"
     u"    inner[\"y\" + String(k)] := k * 2\n    h[\"slot\" + String(k % 3)] := inner\n    h[\"n\" + String(k)] := k\n"
     u"  Next\n  inner[\"late\"] := 1\n  Integer t := h.GetLength() * 100 + inner.GetLength()\n"
     u"  For k := 0 To h.GetLength() - 1\n    t := (t * 3 + h.GetTagName(k).GetLength()) % 100003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 1, 6}},
    // A Hash stored into itself (twice: the second store replaces a Hash), and beside an element
    // that is read as a number before and after.
    {u"Function run(Integer n)\n  Hash h\n  Hash inner\n  h[\"a\"] := n\n  inner[\"b\"] := 2\n  Integer t := h[\"a\"]\n"
     u"  h[\"c\"] := inner\n  inner[\"self\"] := inner\n  inner[\"self\"] := inner\n"
     u"  t += inner.GetLength() * 10 + h.GetLength()\n  If (n > 3)\n    t += h[\"a\"]\n  EndIf\n  Return t\nEndFunc\n",
     true, {0, 2}},
    // A Hash stored over an element that holds a number: the general path's error.
    {u"Function run(Integer n)\n  Hash h\n  Hash inner\n  h[\"a\"] := n\n  h[\"a\"] := inner\n  Return h.GetLength()\nEndFunc\n",
     false, {1}},
};

TEST_F(HashValueTierTest, HashesStoredIntoElementsOfHashes) { ExpectTierCasesAlike(kHashesIntoElements); }

const TierCase kHashesAssigned[] = {
    // Assigned and added in a loop, the copy changed apart from its source, elements of every type
    // read afterwards; a Hash assigned and added to itself.
    {u"Function run(Integer n)\n  Hash a\n  Hash b\n  a[\"x\"] := n\n  a[\"y\"] := 2.5\n  b[\"z\"] := \"t\"\n"
     u"  For k := 0 To n % 3 + 1\n    b := a\n    b[\"k\" + String(k)] := k\n    a += b\n    a[\"x\"] += 1\n  Next\n"
     u"  a := a\n  b += b\n  Integer t := a.GetLength() * 1000 + b.GetLength() * 10 + a[\"x\"] + b[\"x\"]\n"
     u"  Return t + Integer(a[\"y\"] * 2.0)\nEndFunc\n",
     true, {0, 1, 5}},
    // An operator other than addition between Hashes: the general path's error.
    {u"Function run(Integer n)\n  Hash a\n  Hash b\n  a[\"x\"] := n\n  b -= a\n  Return b.GetLength()\nEndFunc\n",
     false, {1}},
};

TEST_F(HashValueTierTest, HashesAssignedAndAdded) { ExpectTierCasesAlike(kHashesAssigned); }

}  // namespace
