// Arrays holding structures of several types derived from one base, on the translation: member
// functions that the derived types override or take from their base, chosen by each element's own
// type; members of the base part read and stored through the elements; a derived type's own member
// of a base member's name found first. Each program gives the general path's outcome with the
// translation on, twice in a row, and the shapes the translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

#define SHAPE_TYPES                                                                                   \
  u"Structure Shape\n  Integer kind := 0\n  Real x := 0.0\nEndStruct\n"                               \
  u"Function Shape::area()\n  Return 0.5\nEndFunc\n"                                                  \
  u"Function Shape::moved(Real dx)\n  this.x += dx\n  this.kind += 1\n  Return this.x * 2.0\nEndFunc\n" \
  u"Structure Circle : Shape\n  Real radius := 1.0\nEndStruct\n"                                      \
  u"Function Circle::area()\n  Return this.radius * this.radius * 3.0\nEndFunc\n"                    \
  u"Structure Box : Shape\n  Real w := 2.0\n  Real h := 1.5\nEndStruct\n"                             \
  u"Function Box::area()\n  Return this.w * this.h\nEndFunc\n"                                        \
  u"Function Box::moved(Real dx)\n  this.w += dx\n  Return this.w * 2.0\nEndFunc\n"                  \
  u"Structure Dot : Shape\n  Integer size := 1\nEndStruct\n"

class DerivedStructureTierTest : public ScriptRuntimeTest {};

const TierCase kSeveralTypes[] = {
    // Three types in one Array, appended in turns: area overridden by two and taken from the base
    // by the third, moved overridden by one and inherited by two, members of the base part read
    // and stored through the elements.
    {SHAPE_TYPES
     u"Function run(Integer n)\n  Array shapes\n  For i := 0 To 8\n    If (i % 3 == 0)\n      Circle c\n"
     u"      c.radius := 1.0 + i % 4\n      c.kind := 1\n      shapes += c\n    ElseIf i % 3 == 1\n      Box b\n"
     u"      b.w := 0.5 * i\n      b.kind := 2\n      shapes += b\n    Else\n      Dot d\n      d.size := i\n"
     u"      shapes += d\n    EndIf\n  Next\n  Real total := 0.0\n  Integer kinds := 0\n  For step := 1 To n + 2\n"
     u"    For k := 0 To 8\n      total += shapes[k].area()\n      total += shapes[k].moved(0.25)\n"
     u"      shapes[k].kind += k\n      kinds += shapes[k].kind\n    Next\n  Next\n"
     u"  Return Integer(total * 4.0) % 1000000 + kinds\nEndFunc\n",
     true, {0, 3}},
    // The types met in the other order, a call as a statement among them.
    {SHAPE_TYPES
     u"Function run(Integer n)\n  Array shapes\n  Dot d\n  Box b\n  Circle c\n  shapes += d\n  shapes += b\n"
     u"  shapes += c\n  shapes += d\n  Real total := 0.0\n  For k := 0 To 3\n    shapes[k].moved(Real(n))\n"
     u"    total += shapes[k].area() + shapes[k].x\n  Next\n  Return Integer(total * 8.0)\nEndFunc\n",
     true, {1, 5}},
    // One derived type alone, its function taken from the base.
    {SHAPE_TYPES
     u"Function run(Integer n)\n  Array dots\n  For i := 0 To 4\n    Dot d\n    d.size := i\n    dots += d\n  Next\n"
     u"  Real total := 0.0\n  For k := 0 To 4\n    total += dots[k].moved(Real(n + k)) + dots[k].area()\n  Next\n"
     u"  Return Integer(total * 2.0) + dots[4].kind\nEndFunc\n",
     true, {2}},
    // A function two bases down, handed the base part of the base part; the type between
    // overriding another one.
    {u"Structure Root\n  Integer kind := 1\n  Real x := 0.5\nEndStruct\n"
     u"Function Root::grow(Integer v)\n  this.kind += v % 4\n  this.x += 0.25\n  Return this.kind * 2 + Integer(this.x)\nEndFunc\n"
     u"Function Root::size()\n  Return this.kind\nEndFunc\n"
     u"Structure Mid : Root\n  Real radius := 1.5\nEndStruct\n"
     u"Function Mid::size()\n  Return Integer(this.radius * 2.0)\nEndFunc\n"
     u"Structure Leaf : Mid\n  Integer depth := 2\nEndStruct\n"
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 5\n    If (k % 3 == 0)\n      Root b\n      b.kind := k\n"
     u"      all += b\n    ElseIf k % 3 == 1\n      Mid h\n      h.radius := k * 0.75\n      all += h\n    Else\n"
     u"      Leaf g\n      g.depth := n\n      all += g\n    EndIf\n  Next\n  Integer t := 0\n  For pass := 0 To n + 1\n"
     u"    For k := 0 To all.GetLength() - 1\n      t := (t * 3 + all[k].size() + all[k].grow(k + pass)) % 100003\n"
     u"    Next\n  Next\n  Return t\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(DerivedStructureTierTest, CallsChosenByEachElementsType) { ExpectTierCasesAlike(kSeveralTypes); }

const TierCase kOwnFirst[] = {
    // A derived type declaring a member of its base's name: an element of it reads and stores its
    // own.
    {u"Structure Base\n  Integer v := 1\n  Integer w := 10\nEndStruct\n"
     u"Function Base::get()\n  Return this.v + this.w\nEndFunc\n"
     u"Structure Over : Base\n  Integer v := 7\nEndStruct\n"
     u"Function run(Integer n)\n  Array xs\n  Base a\n  Over o\n  o.v := n\n  xs += a\n  xs += o\n"
     u"  Integer t := 0\n  For k := 0 To 1\n    xs[k].v += 3\n    t := t * 100 + xs[k].v\n"
     u"  Next\n  Return t\nEndFunc\n",
     true, {0, 4}},
    // The base's function on it reads the derived type's member, as the general path's "this"
    // does; so does a member the two types find in different places.
    {u"Structure Base\n  Integer v := 1\n  Integer w := 10\nEndStruct\n"
     u"Function Base::get()\n  Return this.v + this.w\nEndFunc\n"
     u"Structure Over : Base\n  Integer v := 7\nEndStruct\n"
     u"Function run(Integer n)\n  Array xs\n  Base a\n  Over o\n  o.v := n\n  xs += a\n  xs += o\n"
     u"  Integer t := 0\n  For k := 0 To 1\n    t := t * 1000 + xs[k].get() * 10 + xs[k].w\n  Next\n  Return t\nEndFunc\n",
     false, {0, 4}},
};

TEST_F(DerivedStructureTierTest, OwnMemberBeforeTheBasePart) { ExpectTierCasesAlike(kOwnFirst); }

#define WIDGET_TYPES                                                                                    \
  u"Structure Widget\n  Integer x := 0\n  Integer y := 0\n  String name := \"w\"\nEndStruct\n"              \
  u"Function Widget::draw(Integer frame)\n  this.x += frame % 3\n  Return this.name\nEndFunc\n"            \
  u"Function Widget::width()\n  Return this.x + 1\nEndFunc\n"                                             \
  u"Structure Button : Widget\n  String caption := \"ok\"\n  Integer presses := 0\nEndStruct\n"             \
  u"Function Button::draw(Integer frame)\n  this.presses += 1\n  this.y += frame % 2\n  Return this.caption\nEndFunc\n" \
  u"Function Button::width()\n  Return this.caption.GetLength() * 8 + this.x\nEndFunc\n"               \
  u"Structure Banner : Widget\n  String text := \"label\"\nEndStruct\n"                                     \
  u"Function Banner::draw(Integer frame)\n  this.y += 1\n  this.text := this.text + \".\"\n"                 \
  u"  If (this.text.GetLength() > 9)\n    this.text := this.name\n  EndIf\n  Return this.text\nEndFunc\n"

const TierCase kChosenCallsAfterChanges[] = {
    // Functions returning a String member chosen by each element's type, walked by index and by
    // For-each, their texts used after further calls; the elements reordered, removed and
    // appended within the run, so that an element's place holds a structure of another type than
    // the call last met there.
    {WIDGET_TYPES
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 5\n    If (k % 3 == 0)\n      Button b\n      b.caption := \"go\" + String(k)\n"
     u"      all += b\n    ElseIf k % 3 == 1\n      Banner l\n      all += l\n    Else\n      Widget w\n      w.x := k\n      all += w\n    EndIf\n"
     u"  Next\n  Integer t := 0\n  For frame := 1 To n\n    For k := 0 To all.GetLength() - 1\n"
     u"      String drawn := all[k].draw(frame)\n      t += drawn.GetLength() * 3 + all[k].width()\n    Next\n"
     u"    For e | all[k]\n      t += e.width() + e.draw(frame).GetLength()\n    Next\n"
     u"    If (frame % 4 == 1)\n      all.Swap(0, 1)\n    EndIf\n    If (frame % 5 == 2 && all.GetLength() > 3)\n      all.Remove(0, 1)\n    EndIf\n"
     u"    If (frame % 6 == 3)\n      Banner fresh\n      fresh.text := \"n\"\n      all += fresh\n      Button more\n      all += more\n    EndIf\n"
     u"    t := t % 1000003\n  Next\n  Return t * 100 + all.GetLength() + all[0].width()\nEndFunc\n",
     true, {0, 1, 4, 13}},
};

TEST_F(DerivedStructureTierTest, ChosenCallsFollowTheElementsThere) {
  ExpectTierCasesAlike(kChosenCallsAfterChanges);
  for (int32_t argument : kChosenCallsAfterChanges[0].arguments)
    EXPECT_EQ(RunsOfOneCall(kChosenCallsAfterChanges[0].source, argument), 1u) << "argument " << argument;
}

// A base type and kinds derived from it, each overriding step() over its own member and the base
// part's Integer, Real and String members; done() kept by the base and overridden by a few.
#define QUEST_BASE                                                                                   \
  u"Structure Quest\n  Integer state := 0\n  Integer progress := 0\n  Real weight := 1.0\n"          \
  u"  String tag := \"q\"\nEndStruct\n"                                                              \
  u"Function Quest::step(Integer roll)\n  this.progress += 1\n  Return this.progress\nEndFunc\n"      \
  u"Function Quest::done()\n  Return this.state >= 5\nEndFunc\n"
#define QUEST_KIND(T, M)                                                                             \
  u"Structure " T u" : Quest\n  Integer own := " M u"\nEndStruct\n"                                  \
  u"Function " T u"::step(Integer roll)\n  this.own += roll % " M u"\n"                               \
  u"  this.state := (this.state + this.own) % 7\n  this.weight += 0.5\n"                             \
  u"  If (this.own % 5 == 0)\n    this.tag := this.tag + \"" M u"\"\n  EndIf\n"                     \
  u"  Return this.state + this.progress * " M u" + this.tag.GetLength() + Integer(this.weight)\nEndFunc\n"
#define QUEST_DONE(T, M) u"Function " T u"::done()\n  Return this.state == " M u" % 7 && this.progress > 1\nEndFunc\n"

const TierCase kManyKindsAtOneCall[] = {
    // Nine derived kinds and the base in one Array, called at one site each pass: more kinds, and
    // more functions called on the elements, than the entries the run keeps of an Array's
    // elements, so that they are given up and found again as the calls go round; the base part's
    // members also read and stored through the elements between the calls.
    {QUEST_BASE QUEST_KIND(u"K1", u"2") QUEST_KIND(u"K2", u"3") QUEST_KIND(u"K3", u"4") QUEST_KIND(u"K4", u"5")
         QUEST_KIND(u"K5", u"6") QUEST_KIND(u"K6", u"7") QUEST_KIND(u"K7", u"8") QUEST_KIND(u"K8", u"9")
             QUEST_KIND(u"K9", u"11") QUEST_DONE(u"K2", u"3") QUEST_DONE(u"K5", u"6") QUEST_DONE(u"K9", u"11")
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 19\n    Integer kind := k % 9\n"
     u"    If (kind == 0)\n      K1 a\n      all += a\n    ElseIf kind == 1\n      K2 b\n      all += b\n"
     u"    ElseIf kind == 2\n      K3 c\n      all += c\n    ElseIf kind == 3\n      K4 d\n      all += d\n"
     u"    ElseIf kind == 4\n      K5 e\n      all += e\n    ElseIf kind == 5\n      K6 f\n      all += f\n"
     u"    ElseIf kind == 6\n      K7 g\n      all += g\n    ElseIf kind == 7\n      K8 h\n      all += h\n"
     u"    Else\n      K9 i\n      i.weight := 0.25 * k\n      all += i\n    EndIf\n  Next\n  Integer t := 0\n  Integer finished := 0\n  For pass := 1 To n\n"
     u"    For k := 0 To all.GetLength() - 1\n      t := (t * 7 + all[k].step(pass * 3 + k)) % 1000003\n"
     u"      If (all[k].done())\n        finished += 1\n        all[k].state := 0\n        all[k].progress := 0\n"
     u"      EndIf\n      all[k].progress += k % 2\n    Next\n  Next\n"
     u"  Return t * 100 + finished + all[3].tag.GetLength()\nEndFunc\n",
     true, {0, 1, 6, 40}},
};

TEST_F(DerivedStructureTierTest, MoreKindsAtOneCallThanTheEntriesKept) {
  ExpectTierCasesAlike(kManyKindsAtOneCall);
  for (int32_t argument : kManyKindsAtOneCall[0].arguments)
    EXPECT_EQ(RunsOfOneCall(kManyKindsAtOneCall[0].source, argument), 1u) << "argument " << argument;
}

const TierCase kBasePartAfterChanges[] = {
    // An element's base part given other values between the calls that read it: the element
    // assigned another structure of its kind, elements swapped, one removed and one appended, the
    // base part's members stored through the element and through a variable copied in.
    {QUEST_BASE QUEST_KIND(u"Fetch", u"3") QUEST_KIND(u"Hunt", u"4") QUEST_DONE(u"Hunt", u"4")
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 5\n    If (k % 2 == 0)\n      Fetch f\n"
     u"      f.progress := k\n      all += f\n    Else\n      Hunt h\n      h.tag := \"h\" + String(k)\n      all += h\n"
     u"    EndIf\n  Next\n  Fetch spare\n  spare.weight := 9.5\n  spare.state := 3\n  Integer t := 0\n"
     u"  For pass := 1 To n\n    For k := 0 To all.GetLength() - 1\n"
     u"      t := (t * 5 + all[k].step(pass + k) + all[k].progress) % 1000003\n"
     u"      If (all[k].done())\n        t += 11\n      EndIf\n    Next\n"
     u"    If (pass % 3 == 1)\n      all.Remove(0, 1)\n      all += spare\n      spare.progress += 2\n    EndIf\n"
     u"    If (pass % 4 == 2)\n      all.Swap(0, 1)\n    EndIf\n"
     u"    If (pass % 5 == 3)\n      all.Remove(1, 1)\n      Hunt late\n      late.state := pass % 7\n      all += late\n"
     u"    EndIf\n    all[pass % all.GetLength()].weight += 1.0\n  Next\n"
     u"  Return t * 10 + all.GetLength() + Integer(all[0].weight)\nEndFunc\n",
     true, {0, 2, 7, 30}},
    // A derived kind declaring a member of a base member's name, beside kinds that take it from the
    // base part, at one call: each reads the one its own look-up finds.
    {QUEST_BASE QUEST_KIND(u"Fetch", u"3")
     u"Structure Own : Quest\n  Integer progress := 40\n  Integer own := 1\nEndStruct\n"
     u"Function Own::step(Integer roll)\n  this.progress += roll % 3\n  this.state += 1\n"
     u"  Return this.progress + this.state\nEndFunc\n"
     u"Function run(Integer n)\n  Array all\n  Fetch f\n  Own o\n  Quest q\n  all += f\n  all += o\n  all += q\n"
     u"  all += o\n  Integer t := 0\n  For pass := 1 To n\n    For k := 0 To 3\n"
     u"      t := (t * 3 + all[k].step(pass)) % 1000003\n    Next\n  Next\n  Return t + o.progress\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(DerivedStructureTierTest, BasePartMembersFollowTheElementsChanges) { ExpectTierCasesAlike(kBasePartAfterChanges); }

// Kinds one, two and three base parts above the one holding the members they read and store.
#define ROOTED_TYPES                                                                                \
  u"Structure Root\n  Integer hp := 10\n  Real pace := 1.0\n  String label := \"r\"\nEndStruct\n"   \
  u"Function Root::tick(Integer v)\n  this.hp += v % 3\n  Return this.hp\nEndFunc\n"                \
  u"Structure Mid : Root\n  Integer armor := 2\nEndStruct\nFunction Mid::tick(Integer v)\n"         \
  u"  this.armor += v % 2\n  this.hp -= this.armor % 3\n  Return this.hp + this.armor\nEndFunc\n"   \
  u"Structure Leaf : Mid\n  Integer depth := 1\nEndStruct\nFunction Leaf::tick(Integer v)\n"        \
  u"  this.depth += 1\n  this.hp += this.depth % 4 - this.armor % 2\n  this.pace += 0.5\n"          \
  u"  If (this.depth % 6 == 0)\n    this.label := this.label + \"!\"\n  EndIf\n"                    \
  u"  Return this.hp * 2 + this.armor + Integer(this.pace) + this.label.GetLength()\nEndFunc\n"     \
  u"Structure Twig : Leaf\n  Integer buds := 0\nEndStruct\nFunction Twig::tick(Integer v)\n"        \
  u"  this.buds += v % 5\n  this.hp += this.buds % 3\n  this.armor += 1\n"                          \
  u"  Return this.hp + this.buds + this.depth + Integer(this.pace) + this.label.GetLength()\n"      \
  u"EndFunc\n"

const TierCase kDeepBaseParts[] = {
    // Calls chosen by each element's type whose functions reach the base part's members two and
    // three levels down, and a structure variable of the deepest kind beside them; elements swapped,
    // removed and appended between the passes.
    {ROOTED_TYPES
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 7\n    If (k % 4 == 0)\n      Mid m\n"
     u"      m.hp := k\n      all += m\n    ElseIf k % 4 == 1\n      Leaf f\n"
     u"      f.label := \"f\" + String(k)\n      all += f\n    ElseIf k % 4 == 2\n      Twig w\n"
     u"      w.pace := 0.5 * k\n      all += w\n    Else\n      Leaf g\n      g.depth := k\n"
     u"      all += g\n    EndIf\n  Next\n  Twig solo\n  Integer t := 0\n  For pass := 1 To n\n"
     u"    t := (t + solo.tick(pass) + solo.hp + solo.armor) % 1000003\n"
     u"    For k := 0 To all.GetLength() - 1\n"
     u"      t := (t * 3 + all[k].tick(pass + k)) % 1000003\n    Next\n    If (pass % 3 == 0)\n"
     u"      all.Swap(0, all.GetLength() - 1)\n    EndIf\n"
     u"    If (pass % 4 == 1 && all.GetLength() > 3)\n      all.Remove(1, 1)\n    EndIf\n"
     u"    If (pass % 5 == 2)\n      Twig late\n      late.hp := pass\n      all += late\n"
     u"    EndIf\n  Next\n  Return t * 10 + all.GetLength() + solo.depth\nEndFunc\n",
     true, {0, 1, 7, 25}},
};

TEST_F(DerivedStructureTierTest, MembersOfBasePartsFurtherDown) {
  ExpectTierCasesAlike(kDeepBaseParts);
  for (int32_t argument : kDeepBaseParts[0].arguments)
    EXPECT_EQ(RunsOfOneCall(kDeepBaseParts[0].source, argument), 1u) << "argument " << argument;
}

}  // namespace
