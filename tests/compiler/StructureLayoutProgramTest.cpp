// Structures made, copied, moved into Arrays and handed to functions by programs, with the fast
// paths on (translated where the tier takes the function) and off: the same results, members bound
// by References seen and changed through them, and a saved context equal byte for byte to the one
// the machine wrote before structure copies kept their members in their own block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CompiledProgramTest.h"
#include "base/MemoryFile.h"
#include "script/machine/Containers.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Reference.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"

namespace {

const char16_t kLayoutProgram[] = uR"(
Structure Point
  Integer x := 0
  Integer y := 0
EndStruct

Structure Body
  String name := "none"
  Real mass := 1.5
  Point at
EndStruct

Array points
Array bodies
Point origin

Function fill(Integer n)
  For i := 0 To n - 1
    Point p
    p.x := i
    p.y := i * 2
    points += p
  Next
  Return points.GetLength()
EndFunc

Function shift(Reference q, Integer by)
  q.x += by
  q.y -= by
  Return q.x
EndFunc

Function copyOf(Point q)
  q.x := q.x * 10
  Return q.x
EndFunc

Function run(Integer n)
  Integer sum := fill(n)
  ; A Reference bound to a member of an element sees and changes it.
  Reference r := points[1].x
  r += 5
  sum += points[1].x
  points[1].y := r * 3
  ; Copies are their own; a Reference parameter changes the caller's.
  Point c := points[2]
  c.x := 99
  sum += points[2].x + copyOf(points[3]) + points[3].x
  sum += shift(points[4], 7) + points[4].y
  origin := points[5]
  origin.y := -1
  ; Members that are texts and structures, taken as objects by their methods.
  Body b
  b.name := "cart"
  b.at.x := 5
  bodies += b
  bodies += b
  bodies[1].mass := 2.25
  bodies[1].name += "s"
  bodies[0].at := points[1]
  sum += bodies[1].name.GetLength() + bodies[0].at.y + Integer(bodies[1].mass * 4)
  Return sum
EndFunc
)";

// The bytes of a context saved by the machine before structure copies held their members in their
// own block, after run(6), in hexadecimal.
const char kSavedBefore[] =
    "5661726e691a0000ffffffff0000000051756f7276656c2053637269707420436f6e7465787400000000000000000000"
    "0000000000000000a202000000000000636f6e746578742008000000000000004506000000000000676c6f62616c2020"
    "4e02000000000000030000000600000070006f0069006e00740073000600000062006f00640069006500730006000000"
    "6f0072006900670069006e00030000000206000000000500000050006f0069006e007400020000000100000078000400"
    "0000000100000079000400000000ff000500000050006f0069006e007400020000000100000078000406000000010000"
    "0079000412000000ff000500000050006f0069006e007400020000000100000078000402000000010000007900040400"
    "0000ff000500000050006f0069006e0074000200000001000000780004030000000100000079000406000000ff000500"
    "000050006f0069006e00740002000000010000007800040b0000000100000079000401000000ff000500000050006f00"
    "69006e007400020000000100000078000405000000010000007900040a000000ff0202000000000400000042006f0064"
    "007900030000000200000061007400000500000050006f0069006e007400020000000100000078000406000000010000"
    "0079000412000000ff040000006d0061007300730005000000000000f83f040000006e0061006d006500060400000063"
    "00610072007400ff000400000042006f0064007900030000000200000061007400000500000050006f0069006e007400"
    "0200000001000000780004050000000100000079000400000000ff040000006d00610073007300050000000000000240"
    "040000006e0061006d006500060500000063006100720074007300ff000500000050006f0069006e0074000200000001"
    "0000007800040500000001000000790004ffffffffff737461636b202020080000000000000000000000000000006172"
    "67756d656e74040000000000000000000000";

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

class StructureLayoutProgram : public CompiledProgramTest {
 protected:
  std::vector<uint8_t> Saved() {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    const char* error = machine->SaveContext(&file);
    EXPECT_EQ(error, nullptr) << error;
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  }
};

TEST_F(StructureLayoutProgram, FastAndPlainRunsAgreeAndSaveTheSameBytesAsBefore) {
  std::vector<std::string> saved;
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast);
    ASSERT_EQ(Build(kLayoutProgram), "");
    machine->fastPaths = fast;
    machine->translatedCalls = fast;
    // 6 + 6 + (2 + 30 + 3) + (11 + 1) + (5 + 18 + 9)
    EXPECT_EQ(Run(u"run", {6}), 91);
    saved.push_back(Hex(Saved()));
    if (fast) EXPECT_GT(machine->TranslatedRunCount(), 0u);
    machine->Reset(true);
    delete machine;
    machine = nullptr;
  }
  EXPECT_EQ(saved[0], saved[1]);
  EXPECT_EQ(saved[0], kSavedBefore);
}

// Structures their constructors make, one after the other (globals, and locals made in a loop that
// only reads them): once the machine has seen one of the type made, the next ones hold their Integer
// and Real members' records in their own block, on the plain path and with the fast paths and the
// tier; a String member stays a block of its own. The members stay whole objects that References
// reach and that hold what the constructor stored.
const char16_t kConstructedProgram[] = uR"(
Structure Spot
  Integer x := 3
  String name := "s"
  Real r := 0.5
EndStruct

Spot first
Spot second
Spot third

Function walk(Integer n)
  Integer sum := 0
  For i := 0 To n - 1
    Spot s
    Reference rx := s.x
    rx += i
    sum += s.x + Integer(s.r * 2) + s.name.GetLength()
  Next
  second.x := 7
  Return sum
EndFunc
)";

TEST_F(StructureLayoutProgram, ConstructedStructuresHoldTheirMembersInTheirBlock) {
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast);
    ASSERT_EQ(Build(kConstructedProgram), "");
    machine->fastPaths = fast;
    machine->translatedCalls = fast;
    // (3 + 1 + 1) * 10 + 45
    EXPECT_EQ(Run(u"walk", {10}), 95);
    ASSERT_NE(machine->image, nullptr);
    for (const char16_t* name : {u"second", u"third"}) {
      SCOPED_TRACE(testing::PrintToString(std::u16string(name)));
      auto* spot = SafeCastToQVTStructure(ResolveReference(machine->image->GetGlobalVariable(name)));
      ASSERT_NE(spot, nullptr);
      ASSERT_EQ(spot->members.GetSize(), 3u);
      const char* block = reinterpret_cast<const char*>(spot);
      for (uint32_t k = 0; k < 3; ++k) {
        const QVTTagElement* record = spot->members.GetAt(k);
        const bool inBlock = reinterpret_cast<const char*>(record) > block &&
                             reinterpret_cast<const char*>(record) < block + 1024;
        const bool text = record->object->header.type == qvtObjectString;
        EXPECT_EQ(record->IsPlaced(), !text) << k;
        EXPECT_EQ(inBlock, !text) << k;
      }
      EXPECT_EQ(spot->GetIntegerMember(u"x", -1), name[0] == u's' ? 7 : 3);
      EXPECT_EQ(spot->GetRealMember(u"r", 0.0), 0.5);
    }
    machine->Reset(true);
    delete machine;
    machine = nullptr;
  }
}

}  // namespace
