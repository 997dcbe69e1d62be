// Calls of functions whose code ends in a Return of no value (a structure's constructor called by
// name as a member function): the caller's variables and temporaries stay whole, whatever takes the
// call's value, with the fast paths and the translations on and off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompiledProgramTest.h"
#include "base/MemoryFile.h"

namespace {

using NoValueReturnProgramTest = ScriptRuntimeTest;

// The outcome of run(argument) with the machine's fast paths and translations on or off.
std::string Outcome(const char16_t* source, int32_t argument, bool fast) {
  QVTContext machine;
  machine.fastPaths = fast;
  machine.translatedCalls = fast;
  return RunOutcome(&machine, source, argument, true);
}

struct NoValueCase {
  const char* what;
  const char16_t* source;
  const char* result;  // the dump of run(3)'s result
};

const NoValueCase kNoValueCases[] = {
    // The statement's FreeObject takes what the call left: the variable declared last stays.
    {"call statement",
     u"Structure Mark\nEndStruct\n"
     u"Function run(Integer n)\n  Integer k := n\n  Mark m\n  Integer j := n * 2\n  m.Mark()\n"
     u"  Return k + j\nEndFunc\n",
     "9"},
    // In a loop, each pass would take one more object of the frame.
    {"call statement in a loop",
     u"Structure Mark\nEndStruct\n"
     u"Function run(Integer n)\n  Integer total := 0\n  Mark m\n  For i := 1 To n\n    m.Mark()\n    total += i\n"
     u"  Next\n  Return total\nEndFunc\n",
     "6"},
    // The call's value assigned, added and passed on: an Integer 0.
    {"value taken",
     u"Structure Mark\nEndStruct\n"
     u"Function twice(Integer v)\n  Return v * 2\nEndFunc\n"
     u"Function run(Integer n)\n  Integer k := n\n  Mark m\n  Integer x := 5\n  x := m.Mark()\n"
     u"  Return k * 100 + x + twice(m.Mark()) + (m.Mark() + 7)\nEndFunc\n",
     "307"},
    // Called from a function the caller called, and as that function's tail call.
    {"nested and tail calls",
     u"Structure Mark\nEndStruct\n"
     u"Function touch(Reference m, Integer v)\n  m.Mark()\n  Return v + 1\nEndFunc\n"
     u"Function last(Reference m)\n  Return Leave m.Mark()\nEndFunc\n"
     u"Function run(Integer n)\n  Mark m\n  Integer k := n\n  Integer s := touch(m, k) + touch(m, k)\n"
     u"  Integer t := last(m)\n  Return s * 10 + t + k\nEndFunc\n",
     "83"},
};

TEST_F(NoValueReturnProgramTest, TheCallersObjectsStayWhole) {
  for (const NoValueCase& c : kNoValueCases) {
    const std::string general = Outcome(c.source, 3, false);
    EXPECT_EQ(general.substr(0, general.find(" | ")), std::string(" => ") + c.result) << c.what;
    // Nothing of the run is left over: the stack and the transfer array are empty.
    EXPECT_NE(general.find(" | stack 要素数 = 0"), std::string::npos) << c.what << ": " << general;
    EXPECT_EQ(Outcome(c.source, 3, true), general) << c.what;
  }
}

TEST_F(NoValueReturnProgramTest, ConstructorsMadeByDeclarationsPushNothing) {
  // A structure made by a declaration or by its type name in an expression runs the same
  // constructor: its object, not an extra value, is what the expression leaves, so the variable
  // declared next takes the frame's slot 6.
  const char16_t* source =
      u"Structure Mark\nEndStruct\n"
      u"Structure Pair\n  Integer a := 4\nEndStruct\n"
      u"Function run(Integer n)\n  Integer k := n\n  Mark m\n  Reference q := Mark\n  Pair p\n  Reference r := Pair\n"
      u"  (Mark)\n  Integer z := 7\n  Return k + p.a + r.a + STACK[6]\nEndFunc\n";
  const std::string general = Outcome(source, 3, false);
  EXPECT_EQ(general.substr(0, general.find(" | ")), " => 18");
  EXPECT_EQ(Outcome(source, 3, true), general);
}

// A machine that takes one instruction at a time and stops each time it comes to stopAt.
class StoppingMachine : public QVTContext {
 public:
  const char* Step() override {
    const char* error = QVTContext::Step();
    if (instructionPointer == stopAt) SetState(qvtStateStopped);
    return error;
  }
  uint32_t stopAt = 0;
};

// The position of the first Return in the code of the named function, 0 when there is none.
uint32_t FirstReturnOf(const QVTExecutionImage& image, const char16_t* function) {
  const uint32_t* address = image.GetFunctionAddress(function);
  QVTDecodedInstruction decoded;
  for (uint32_t at = address != nullptr ? *address : image.codeSize;
       QVTDecodeOperands(image.code, image.codeSize, at, &decoded); at = decoded.next)
    if (decoded.opcode == opReturnInstruction) return at;
  return 0;
}

// The run of run(3), stopped before the Return of no value in the constructor Mark::Mark: resumed
// after each stop in the same machine, or in a fresh machine loaded from the context saved there.
// The contexts saved at the stops, then the outcome: the result and what is left on the stack.
struct StoppedRun {
  std::vector<std::vector<uint8_t>> contexts;
  std::string outcome;
};

StoppedRun RunThroughStops(const char16_t* source, bool reloaded, bool fast) {
  StoppedRun run;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) {
    run.outcome = error;
    return run;
  }
  auto start = [&image, fast]() {
    auto* machine = new StoppingMachine;
    machine->fastPaths = fast;
    machine->translatedCalls = fast;
    machine->stopAt = FirstReturnOf(image, u"Mark::Mark");
    EXPECT_NE(machine->stopAt, 0u);
    EXPECT_EQ(machine->Initialize(&image, true), nullptr);
    return machine;
  };
  StoppingMachine* machine = start();
  EPtrArray list;
  list.Add(new QVTInteger(3));
  const uint32_t* address = image.GetFunctionAddress(u"run");
  const char* failure = address != nullptr ? machine->Call(*address, &list) : "no run";
  delete static_cast<QVTObject*>(list.GetAt(0));
  // A stop leaves the frames on the stack; the end of the run leaves none.
  while (failure == nullptr && machine->valueStack.nameSpaces.GetSize() != 0 && run.contexts.size() < 8) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    EXPECT_EQ(machine->SaveContext(&file), nullptr);
    run.contexts.emplace_back(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    if (reloaded) {
      machine->Reset(true);
      delete machine;
      machine = start();
      EMemoryFile saved;
      saved.Open(run.contexts.back().data(), uint32_t(run.contexts.back().size()));
      EXPECT_EQ(machine->LoadContext(&saved), nullptr);
    }
    failure = machine->Execute();
  }
  run.outcome = failure != nullptr ? failure : "";
  if (QVTObject* r = machine->finalResult) run.outcome += " => " + DumpText(r, machine);
  run.outcome += " | stack " + DumpText(&machine->valueStack, machine);
  machine->Reset(true);
  delete machine;
  return run;
}

TEST_F(NoValueReturnProgramTest, CallsOpenInALoadedContextGiveTheirCallersTheIntegerZero) {
  // Every run of the constructor stops once: the declaration's, which takes no value back, and each
  // call by name as a member function, whose caller takes one.
  for (const NoValueCase& c : kNoValueCases) {
    for (bool fast : {false, true}) {
      const char* mode = fast ? " (fast paths on)" : "";
      const StoppedRun unbroken = RunThroughStops(c.source, false, fast);
      EXPECT_EQ(unbroken.outcome, std::string(" => ") + c.result + " | stack 要素数 = 0\r\n") << c.what << mode;
      EXPECT_GE(unbroken.contexts.size(), 2u) << c.what;
      const StoppedRun reloaded = RunThroughStops(c.source, true, fast);
      EXPECT_EQ(reloaded.outcome, unbroken.outcome) << c.what << mode;
      EXPECT_TRUE(reloaded.contexts == unbroken.contexts) << c.what << mode;
    }
  }
}

}  // namespace
