// Stores the translation takes whole: a member of a structure variable given a value that reads
// its other members. Each program gives the general path's outcome with the translation on, and
// runs on it.
#include "CompiledProgramTest.h"

namespace {

class StoredContainersTierTest : public ScriptRuntimeTest {};

#define TALK_TYPE                                                                                  \
  u"Structure Talk\n  String speaker := \"\"\n  String line := \"\"\n  Integer reward := 0\n"      \
  u"  Real weight := 0.5\nEndStruct\n"

const TierCase kMembersReadWhileStored[] = {
    // String, Integer and Real members stored from expressions over the structure's other members
    // (and over the member itself), then appended and read back through the Array.
    {TALK_TYPE
     u"Function run(Integer n)\n  Array nodes\n  For k := 0 To n\n    Talk t\n    t.speaker := \"elder\"\n"
     u"    t.line := \"Tell me about \" + t.speaker + \" now\"\n    t.reward := t.line.GetLength() + k\n"
     u"    t.weight := t.weight * Real(t.reward) + 0.25\n    t.line := t.line + t.speaker\n    nodes += t\n  Next\n"
     u"  Integer total := 0\n  For k := 0 To n\n"
     u"    total += nodes[k].line.GetLength() * 3 + nodes[k].reward + Integer(nodes[k].weight)\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 4}},
    // Two structure variables in one statement, a Hash's element beside them, and a member given
    // a comparison of two others.
    {TALK_TYPE
     u"Function run(Integer n)\n  Talk a\n  Talk b\n  Hash h\n  h[\"k\"] := 3\n  Integer total := 0\n"
     u"  For i := 1 To n\n    a.reward := b.reward + a.reward + h[\"k\"] + i\n"
     u"    b.line := a.speaker + String(b.reward) + b.line.Left(2)\n    b.reward := a.reward % 7\n"
     u"    a.speaker := b.line.Right(1)\n    a.weight := b.weight + Real(a.reward > b.reward)\n"
     u"    total += a.reward + b.line.GetLength() + Integer(a.weight)\n  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(StoredContainersTierTest, MembersReadWhileAnotherIsStored) { ExpectTierCasesAlike(kMembersReadWhileStored); }

}  // namespace
