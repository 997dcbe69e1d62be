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

}  // namespace
