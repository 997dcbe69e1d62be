// Member functions called on structure members of a function's own structures on the translation:
// members of any depth, the callee changing the member it was called on and returning a member of
// it, calls as statements and calls beside reads of other members. Each program gives the
// general path's outcome with the translation on, and the shapes the translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

#define NESTED_TYPES                                                                                    \
  u"Structure Unit\n  Integer n := 1\n  Real r := 0.5\n  String name := \"u\"\nEndStruct\n"             \
  u"Structure Pack\n  Unit lead\n  String note := \"p\"\n  Integer count := 0\nEndStruct\n"            \
  u"Structure Crate\n  Pack inner\n  Integer weight := 3\nEndStruct\n"                                  \
  u"Function Unit::tick(Real dt)\n  this.r += dt\n  this.n += 1\n  Return this.n\nEndFunc\n"          \
  u"Function Unit::scaled(Integer k)\n  this.n := this.n * 2 % 1000 + k\n  Return this.n * 3\nEndFunc\n"

class NestedMemberCallTierTest : public ScriptRuntimeTest {};

const TierCase kNestedCalls[] = {
    // A member one and two deep called in a loop, the changes it makes read afterwards through the
    // members; the other members beside the call read in statements of their own.
    {NESTED_TYPES
     u"Function run(Integer n)\n  Pack p\n  Crate c\n  p.count := n\n  Integer t := 0\n  For k := 0 To n % 5 + 2\n"
     u"    t += p.lead.tick(0.25)\n    t += c.inner.lead.tick(0.5) * 3\n    t += c.inner.lead.scaled(k)\n"
     u"    t += p.count\n  Next\n  p.lead.n += 100\n"
     u"  Return t * 10 + p.lead.n + c.inner.lead.n + Integer(p.lead.r * 4.0 + c.inner.lead.r)\n"
     u"    + c.inner.lead.name.GetLength()\nEndFunc\n",
     true, {0, 1, 7}},
    // Calls as statements, whose results go unused, between stores into the member's members.
    {NESTED_TYPES
     u"Function run(Integer n)\n  Pack p\n  Integer t := p.lead.tick(1.0)\n  p.lead.scaled(n)\n  p.lead.n += n\n"
     u"  t += p.lead.tick(1.0) * 10\n  p.lead.scaled(t)\n  Return t + p.lead.n\nEndFunc\n",
     true, {0, 3}},
    // A call beside a member of the same structure waiting on the stack: the member read after it.
    {NESTED_TYPES
     u"Function run(Integer n)\n  Pack p\n  p.lead.n := n\n  Return p.lead.n + p.lead.tick(0.5)\nEndFunc\n",
     true, {2}},
};

TEST_F(NestedMemberCallTierTest, MemberFunctionsOfStructureMembers) { ExpectTierCasesAlike(kNestedCalls); }

}  // namespace
