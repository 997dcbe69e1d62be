// The run loop's fused Integer sequences (a comparison with its jump, a compound assignment with its
// FreeObject, an operation whose result is pushed) against the general path: every program runs on
// the machine itself and on a machine that single-steps (which never fuses), and both must end with
// the same error text, result and stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ImageTestSupport.h"
#include "ProgramTestSupport.h"
#include "base/StreamBuffer.h"
#include "platform/Clock.h"

namespace {

// Runs every instruction through Step, as a derived machine does, and records where each began;
// the handlers look up afresh at every site.
class SteppingMachine : public QVTContext {
 public:
  SteppingMachine() { fastPaths = false; }
  const char* Step() override {
    visited.push_back(instructionPointer);
    return QVTContext::Step();
  }
  std::vector<uint32_t> visited;
};

std::string DumpText(QVTObject* object, QVTContext* machine) {
  if (object == nullptr) return "<none>";
  EStreamBuffer out;
  object->DumpObject(&out, 0, machine);
  std::string text(out.GetLength(), '\0');
  out.Read(text.data(), uint32_t(text.size()));
  return std::string(EString(object->GetTypeName()).GetBuffer()) + ":" + text;
}

using Emit = std::function<void(Program&)>;

class FusedSequenceTest : public ScriptRuntimeTest {
 protected:
  // The error text, the final result and the stack after a call of main with the arguments.
  // A String result's whole text goes to *text as well.
  static std::string RunOn(QVTContext* machine, const Emit& emit, std::initializer_list<int32_t> arguments = {},
                           std::u16string* text = nullptr) {
    QVTExecutionImage image;
    Program program(&image);
    emit(program);
    program.Commit();
    std::string outcome;
    if (const char* error = machine->Initialize(&image, true)) {
      outcome = std::string("init: ") + error;
    } else {
      EPtrArray list;
      for (int32_t a : arguments) list.Add(new QVTInteger(a));
      const uint32_t* address = image.GetFunctionAddress(u"main");
      const char* failure = address != nullptr ? machine->Call(*address, &list) : "no main";
      for (uint32_t i = 0; i < list.GetSize(); ++i) delete static_cast<QVTObject*>(list.GetAt(i));
      outcome = std::string(failure != nullptr ? failure : "") + " | " + DumpText(machine->finalResult, machine) +
                " | " + DumpText(&machine->valueStack, machine);
      QVTObject* r = machine->finalResult;
      if (text != nullptr && r != nullptr && r->header.type == qvtObjectString) {
        const QVTWideString& units = static_cast<QVTString*>(r)->text;
        text->assign(units.GetBuffer() != nullptr ? units.GetBuffer() : u"", units.GetLength());
      }
    }
    machine->Reset(true);
    return outcome;
  }
  // The outcome on the run loop, checked against the single-stepping machine's.
  static std::string Compared(const Emit& emit, std::initializer_list<int32_t> arguments = {}) {
    QVTContext fused;
    SteppingMachine stepping;
    std::string expected = RunOn(&stepping, emit, arguments);
    std::string got = RunOn(&fused, emit, arguments);
    EXPECT_EQ(got, expected);
    return got;
  }
};

constexpr uint8_t kInteger = 4, kReal = 5, kString = 6, kReference = 1;

// main(): x := a; x op= b (fused store), then returns x op b (fused push) in y, and x.
Emit CompoundProgram(int32_t a, uint8_t op, int32_t b) {
  return [=](Program& p) {
    p.Function(u"main");
    p.Enter(u"main");
    p.NewVar(kInteger, u"x");
    p.NewVar(kInteger, u"y");
    p.VarIndex(0).Int(a).Store().Free();
    p.VarIndex(0).Int(b).Store(op).Free();
    p.VarIndex(1).VarIndex(0).Int(b).Op(op).Store().Free();
    p.VarIndex(1).VarIndex(0).Op(0).Ret();
  };
}

TEST_F(FusedSequenceTest, CompoundAssignmentsAndOperationsMatchTheGeneralPath) {
  struct Case {
    int32_t a;
    uint8_t op;
    int32_t b;
  };
  const Case cases[] = {
      {5, 0, 3},          {INT_MAX, 0, 1},  {INT_MIN, 1, 1},  {65536, 2, 65536}, {-7, 3, 2},  {-7, 4, 2},
      {7, 3, 0},          {7, 4, 0},        {INT_MIN, 3, -1}, {INT_MIN, 4, -1},  {12, 5, 10}, {12, 6, 3},
      {12, 7, 10},        {3, 8, 0},        {3, 8, 4},        {0, 9, 0},         {0, 9, 2},   {1, 10, 1},
      {1, 200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " op" << int(c.op) << " " << c.b);
    Compared(CompoundProgram(c.a, c.op, c.b));
  }
  // x wraps to -2147483648, y = x + 1, and y + x wraps once more.
  EXPECT_EQ(Compared(CompoundProgram(INT_MAX, 0, 1)).substr(0, 12), " | Integer:1");
}

// main(): x := a; returns 1 when (x cmp b) jumps with the sense, else 2; the right side may be an
// operation (x + 0) instead of the immediate.
Emit CompareProgram(int32_t a, uint8_t compare, uint8_t sense, int32_t b, bool operation) {
  return [=](Program& p) {
    p.Function(u"main");
    p.Enter(u"main");
    p.NewVar(kInteger, u"x");
    p.VarIndex(0).Int(a).Store().Free();
    p.VarIndex(0);
    if (operation) {
      p.Int(b).Int(0).Op(0);
    } else {
      p.Int(b);
    }
    p.Cmp(compare).JumpIf(sense, "taken");
    p.Int(2).Ret();
    p.Label("taken").Int(1).Ret();
  };
}

TEST_F(FusedSequenceTest, ComparisonsWithTheirJumpMatchTheGeneralPath) {
  const int32_t pairs[][2] = {{1, 2}, {2, 2}, {3, 2}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}};
  for (const auto& pair : pairs) {
    for (uint8_t compare = 0; compare < 7; ++compare) {  // 6 is no comparison
      for (uint8_t sense = 0; sense < 2; ++sense) {
        for (bool operation : {false, true}) {
          SCOPED_TRACE(testing::Message() << pair[0] << " cmp" << int(compare) << " " << pair[1] << " sense "
                                          << int(sense) << (operation ? " operation" : ""));
          Compared(CompareProgram(pair[0], compare, sense, pair[1], operation));
        }
      }
    }
  }
}

TEST_F(FusedSequenceTest, CountingLoopGivesItsCount) {
  // i := 0; While i < n: i += 3; the loop runs entirely on fused sequences.
  Emit loop = [](Program& p) {
    p.Function(u"main");
    p.Enter(u"main", {{kInteger, u"n"}});
    p.NewVar(kInteger, u"i");
    p.Label("top").VarIndex(1).VarIndex(0).Cmp(2).JumpIf(0, "done");
    p.VarIndex(1).Int(3).Store(0).Free();
    p.Jump("top");
    p.Label("done").VarIndex(1).Ret();
  };
  EXPECT_EQ(Compared(loop, {10}).substr(0, 13), " | Integer:12");
  Compared(loop, {0});
}

TEST_F(FusedSequenceTest, VariablesByNameFollowTheirScopes) {
  // s := 0; i := 0; While i < n: s += i; i += 1; from i = 3 on a block shadows s and passes its own
  // s to a function, whose frame sees none of them.
  Emit loop = [](Program& p) {
    p.Function(u"main");
    p.Enter(u"main", {{kInteger, u"n"}});
    p.NewVar(kInteger, u"i");
    p.NewVar(kInteger, u"s");
    p.Label("top").Var(u"i").Var(u"n").Cmp(2).JumpIf(0, "done");
    p.Var(u"s").Var(u"i").Store(0).Free();
    p.Var(u"i").Int(1).Store(0).Free();
    p.Var(u"i").Int(3).Cmp(1).JumpIf(0, "top");
    p.Enter(u"");
    p.NewVar(kInteger, u"s");
    p.Var(u"s").Var(u"i").Int(100).Op(2).Store().Free();
    p.Var(u"s").Var(u"s").Store(0).Free();
    p.Var(u"s").Var(u"i").Cmp(4).JumpIf(1, "bigger");
    p.Leave().Jump("top");
    p.Label("bigger").Var(u"s").Var(u"i").Op(0).Call(u"keep", 1).Free();
    p.Leave().Jump("top");
    p.Label("done").Var(u"s").Var(u"i").Op(0).Ret();
    p.Function(u"keep");
    p.Enter(u"keep", {{kInteger, u"v"}});
    p.Var(u"v").Int(1000).Cmp(2).JumpIf(0, "out");
    p.Var(u"v").Int(1).Store(0).Free();
    p.Label("out").Var(u"v").Ret();
  };
  for (int32_t n : {0, 2, 3, 6}) {
    SCOPED_TRACE(n);
    Compared(loop, {n});
  }
}

// Fused sequences and Jumps run one after another without the run loop; where one in the middle
// does not fit, or the code after it is broken, the general path takes over at that instruction.
TEST_F(FusedSequenceTest, SequencesAndJumpsInARowMatchTheGeneralPath) {
  // main(n): i, s (Integers), r (a Real), d (an Integer); While i < n: i += 1; <body>; s += i.
  auto loop = [](std::function<void(Program&)> body, std::function<void(Program&)> after) -> Emit {
    return [=](Program& p) {
      p.Function(u"main");
      p.Enter(u"main", {{kInteger, u"n"}});
      p.NewVar(kInteger, u"i");
      p.NewVar(kInteger, u"s");
      p.NewVar(kReal, u"r");
      p.NewVar(kInteger, u"d");
      p.Label("top").VarIndex(1).VarIndex(0).Cmp(2).JumpIf(0, "done");
      p.VarIndex(1).Int(1).Store(0).Free();
      body(p);
      p.VarIndex(2).VarIndex(1).Store(0).Free();
      p.Jump("top");
      p.Label("done");
      after(p);
    };
  };
  auto none = [](Program&) {};
  auto result = [](Program& p) { p.VarIndex(2).VarIndex(1).Op(0).Ret(); };
  const struct {
    const char* name;
    Emit emit;
  } cases[] = {
      {"all fused", loop(none, result)},
      {"a Real in the middle", loop([](Program& p) { p.VarIndex(3).Int(1).Store(0).Free(); }, result)},
      {"a pushed operation in the middle", loop([](Program& p) { p.VarIndex(1).Int(5).Op(2).Free(); }, result)},
      {"a division by zero in the middle",
       loop(
           [](Program& p) {
             p.VarIndex(4).VarIndex(1).Store().Free();  // d := i - 3; s /= d
             p.VarIndex(4).Int(3).Store(1).Free();
             p.VarIndex(2).VarIndex(4).Store(3).Free();
           },
           result)},
      {"an overflow in the middle",
       loop([](Program& p) { p.VarIndex(2).Int(INT_MAX).Store(0).Free(); }, result)},
      {"a Jump to a Jump", loop([](Program& p) { p.Jump("next").Label("next"); }, result)},
      {"a Jump past the code", loop(none, [](Program& p) { p.Byte(Program::kJump).Word(1000); })},
      {"a Jump cut short by the code's end", loop(none, [](Program& p) { p.Byte(Program::kJump).Byte(0).Byte(0); })},
      {"the code ends after the loop", loop(none, none)},
  };
  for (const auto& c : cases) {
    for (int32_t n : {0, 1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << " n=" << n);
      Compared(c.emit, {n});
    }
  }
}

// A loop of fused sequences and Jumps that never ends still stops when another thread says so.
TEST_F(FusedSequenceTest, EndlessFusedLoopStopsWhenTold) {
  QVTExecutionImage image;
  Program p(&image);
  p.Function(u"main");
  p.Enter(u"main");
  p.NewVar(kInteger, u"x");
  p.NewVar(kInteger, u"y");
  p.Label("top").VarIndex(0).Int(1).Store(0).Free();
  p.VarIndex(0).Int(0).Cmp(3).JumpIf(1, "top");  // x > 0 holds until x wraps
  p.VarIndex(1).Int(1).Store(0).Free();
  p.Jump("top");
  p.Commit();
  QVTContext machine;
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  const char* error = "not run";
  std::thread runner([&] {
    EPtrArray none;
    error = machine.Call(*image.GetFunctionAddress(u"main"), &none);
  });
  while (machine.GetState() != qvtStateRunning) platform::Sleep(1);
  platform::Sleep(20);
  machine.SetState(qvtStateStopped);
  runner.join();
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(machine.GetState(), qvtStateStopped);
  machine.Reset(true);
}

// The same code by name in frames at other depths: a name found while one call loops is found
// anew in the next call, where it stands at another slot.
TEST_F(FusedSequenceTest, NamesAreFoundAgainInAnotherFrame) {
  Emit program = [](Program& p) {
    p.Function(u"main");
    p.Enter(u"main", {{kInteger, u"n"}});
    p.NewVar(kInteger, u"a");
    p.Var(u"a").Var(u"n").Call(u"count", 1).Store().Free();
    p.Enter(u"");
    p.NewVar(kInteger, u"b");
    p.NewVar(kInteger, u"c");
    p.Var(u"b").Var(u"n").Int(2).Op(0).Call(u"count", 1).Store().Free();
    p.Var(u"c").Var(u"n").Call(u"count", 1).Store().Free();
    p.Var(u"a").Int(100).Op(2).Var(u"b").Op(0).Int(100).Op(2).Var(u"c").Op(0).Ret();
    // count(k): i := 0; s := 0; While i < k: i += 1; s += i; returns s.
    p.Function(u"count");
    p.Enter(u"count", {{kInteger, u"k"}});
    p.NewVar(kInteger, u"i");
    p.NewVar(kInteger, u"s");
    p.Label("top").Var(u"i").Var(u"k").Cmp(2).JumpIf(0, "done");
    p.Var(u"i").Int(1).Store(0).Free();
    p.Var(u"s").Var(u"i").Store(0).Free();
    p.Jump("top");
    p.Label("done").Var(u"s").Ret();
  };
  for (int32_t n : {0, 1, 3}) {
    SCOPED_TRACE(n);
    Compared(program, {n});
  }
  // 1 + 2 + 3 = 6, then 15 and 6.
  EXPECT_EQ(Compared(program, {3}).substr(0, 17), " | Integer:61506 ");
}

// Operands that are no plain Integer take the general path, with its type changes and errors.
TEST_F(FusedSequenceTest, OtherOperandsTakeTheGeneralPath) {
  const struct {
    const char* name;
    Emit emit;
  } cases[] = {
      {"Real variable compared and incremented",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kReal, u"r");
         p.VarIndex(0).Int(1).Store(0).Free();
         p.VarIndex(0).Int(2).Cmp(2).JumpIf(0, "done");
         p.VarIndex(0).Int(1).Op(2).Ret();
         p.Label("done").Int(0).Ret();
       }},
      {"Integer variable with a Real source changes type",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.NewVar(kReal, u"r");
         p.VarIndex(1).Real(2.5).Store().Free();
         p.VarIndex(0).Int(3).Store().Free();
         p.VarIndex(0).VarIndex(1).Store(0).Free();
         p.VarIndex(0).VarIndex(1).Op(2).Ret();
       }},
      {"String variable",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kString, u"s");
         p.NewVar(kInteger, u"x");
         p.VarIndex(0).Str(u"12").Store().Free();
         p.VarIndex(1).VarIndex(0).Store(0).Free();
         p.VarIndex(1).VarIndex(0).Cmp(1).JumpIf(1, "same");
         p.Int(0).Ret();
         p.Label("same").VarIndex(1).VarIndex(0).Op(0).Ret();
       }},
      {"Index past the stack",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.VarIndex(1).Int(1).Store(0).Free();
         p.VarIndex(0).Ret();
       }},
      {"Index of a temporary",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.Int(40).VarIndex(1).Int(2).Store(0).Free();
         p.VarIndex(0).Int(1).Op(0).Ret();
       }},
      {"Negative index",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.VarIndex(-1).Int(1).Cmp(2).JumpIf(0, "done");
         p.Label("done").Int(0).Ret();
       }},
      {"Division by zero inside a loop test",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.VarIndex(0).Int(0).Op(3).Int(1).Cmp(2).JumpIf(0, "done");
         p.Label("done").Int(0).Ret();
       }},
      {"Reference parameter of a called function",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.VarIndex(0).Int(5).Store().Free();
         p.VarIndex(0).Call(u"bump", 1).Free();
         p.VarIndex(0).Ret();
         p.Function(u"bump");
         p.Enter(u"bump", {{kReference, u"r"}});
         p.VarIndex(0).Int(2).Store(2).Free();
         p.VarIndex(0).Int(1).Cmp(4).JumpIf(0, "done");
         p.VarIndex(0).Int(1).Op(0).Ret();
         p.Label("done").Int(0).Ret();
       }},
      {"Reference variable as a source of a store and a comparison",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.VarIndex(0).Int(5).Store().Free();
         p.VarIndex(0).Call(u"add", 1).Ret();
         p.Function(u"add");
         p.Enter(u"add", {{kReference, u"r"}});
         p.NewVar(kInteger, u"s");
         p.VarIndex(1).Int(3).Store().Free();
         p.VarIndex(1).VarIndex(0).Store(2).Free();
         p.VarIndex(1).VarIndex(0).Cmp(4).JumpIf(0, "done");
         p.VarIndex(1).VarIndex(0).Store().Free();
         p.Label("done").VarIndex(1).Int(1).Op(0).Ret();
       }},
      {"Local Reference bound to the variable it is added to",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.NewVar(kReference, u"r");
         p.VarIndex(0).Int(21).Store().Free();
         p.VarIndex(1).VarIndex(0).Store().Free();
         p.VarIndex(0).VarIndex(1).Store(0).Free();
         p.VarIndex(0).VarIndex(1).Cmp(1).JumpIf(1, "same");
         p.Int(0).Ret();
         p.Label("same").VarIndex(0).Ret();
       }},
      {"Unbound Reference variable as a source",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.NewVar(kReference, u"r");
         p.VarIndex(0).VarIndex(1).Store(0).Free();
         p.VarIndex(0).Ret();
       }},
      {"Strings compared for a jump",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.Str(u"abc").Str(u"abd").Cmp(2).JumpIf(1, "less");
         p.Int(0).Ret();
         p.Label("less").Str(u"b").Str(u"a").Cmp(3).JumpIf(0, "greater");
         p.Int(1).Ret();
         p.Label("greater").Int(2).Ret();
       }},
      {"Comparison the values do not define",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.Int(1).Immediate(2).Cmp(1).JumpIf(0, "done");
         p.Label("done").Int(0).Ret();
       }},
      {"Comparison without its operands",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.Int(1).Cmp(1).JumpIf(0, "done");
         p.Label("done").Int(0).Ret();
       }},
      {"Sum of two call results",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.Int(INT_MAX).Call(u"same", 1).Int(1).Call(u"same", 1).Op(0).Int(7).Call(u"same", 1).Op(4).Ret();
         p.Function(u"same");
         p.Enter(u"same", {{kInteger, u"v"}});
         p.VarIndex(0).Ret();
       }},
      {"Name that no scope has",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.Var(u"x").Var(u"missing").Cmp(2).JumpIf(0, "done");
         p.Label("done").Var(u"x").Ret();
       }},
      {"Code that ends inside the sequence",
       [](Program& p) {
         p.Function(u"main");
         p.Enter(u"main");
         p.NewVar(kInteger, u"x");
         p.VarIndex(0).Int(1).Byte(Program::kCompare);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Compared(c.emit);
  }
}

// Single steps stop between the parts of a fused sequence: each of its instructions is a step.
TEST_F(FusedSequenceTest, ElementsByAVariableIndexMatchTheGeneralPath) {
  constexpr uint8_t kArray = 2, kHash = 3;
  // main(k): a holds 10, 20, 30; f(r, k) returns r[k] + r[k] and r[1] for a Reference r bound to
  // <container>; main also returns the sum of a[k], a[j] (j := k of its own type) and a[2] (by a name).
  auto program = [](uint8_t containerType, uint8_t keyType) -> Emit {
    return [=](Program& p) {
      p.Function(u"main");
      p.Enter(u"main", {{kInteger, u"k"}});
      p.NewVar(containerType, u"a");
      p.NewVar(keyType, u"j");
      p.NewVar(kInteger, u"s");
      for (int32_t v : {10, 20, 30}) p.VarIndex(1).Int(v).Store(0).Free();
      p.VarIndex(2).VarIndex(0).Store().Free();
      p.VarIndex(3).VarIndex(1).VarIndex(0).Indirect().Store(0).Free();
      p.VarIndex(3).VarIndex(1).VarIndex(2).Indirect().Store(0).Free();
      p.VarIndex(3).Var(u"a").Int(2).Indirect().Store(0).Free();
      p.VarIndex(3).VarIndex(1).VarIndex(0).Call(u"f", 2).Store(0).Free();
      p.VarIndex(3).Ret();
      p.Function(u"f");
      p.Enter(u"f", {{kReference, u"r"}, {kInteger, u"k"}});
      p.NewVar(kInteger, u"t");
      p.VarIndex(2).VarIndex(0).VarIndex(1).Indirect().Store().Free();
      p.VarIndex(2).Var(u"r").Var(u"k").Indirect().Store(0).Free();
      p.VarIndex(2).VarIndex(0).Int(1).Indirect().Store(0).Free();
      p.VarIndex(2).Ret();
    };
  };
  const struct {
    const char* name;
    uint8_t container, key;
  } shapes[] = {
      {"an Array and an Integer key", kArray, kInteger},
      {"an Array and a String key", kArray, kString},
      {"an Array and a Real key", kArray, kReal},
      {"a Hash", kHash, kInteger},
  };
  for (const auto& shape : shapes) {
    // Within the elements, at the end, past it and below it.
    for (int32_t k : {0, 2, 3, 7, -1}) {
      SCOPED_TRACE(testing::Message() << shape.name << " k=" << k);
      Compared(program(shape.container, shape.key), {k});
    }
  }
  EXPECT_EQ(Compared(program(kArray, kInteger), {1}).substr(0, 14), " | Integer:130");
}

TEST_F(FusedSequenceTest, StepRunsOneInstructionOfASequence) {
  SteppingMachine stepping;
  uint32_t second = 0, compare = 0;
  Emit emit = [&](Program& p) {
    p.Function(u"main");
    p.Enter(u"main");
    p.NewVar(kInteger, u"x");
    p.VarIndex(0);
    second = p.Here();
    p.Int(1);
    compare = p.Here();
    p.Cmp(2).JumpIf(0, "done");
    p.Label("done").VarIndex(0).Ret();
  };
  RunOn(&stepping, emit);
  auto visited = [&](uint32_t at) {
    for (uint32_t v : stepping.visited)
      if (v == at) return true;
    return false;
  };
  EXPECT_TRUE(visited(second));
  EXPECT_TRUE(visited(compare));
  EXPECT_TRUE(visited(compare + 2));
}

// A decoded sequence is not used once its code changed: the machine runs what the code says now.
TEST_F(FusedSequenceTest, ChangedCodeIsDecodedAgain) {
  QVTExecutionImage image;
  Program p(&image);
  p.Function(u"main");
  p.Enter(u"main");
  p.NewVar(kInteger, u"x");
  p.VarIndex(0).Int(10).Store().Free();
  uint32_t add = p.Here();
  p.VarIndex(0).Int(5).Store(0).Free();
  p.VarIndex(0).Int(3).Op(2).Ret();
  uint8_t* code = p.Commit();
  QVTContext machine;
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  auto run = [&]() {
    EPtrArray none;
    const char* error = machine.Call(*image.GetFunctionAddress(u"main"), &none);
    EXPECT_EQ(error, nullptr);
    QVTObject* r = machine.finalResult;
    return r != nullptr && r->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(r)->value : -999999;
  };
  EXPECT_EQ(run(), 45);
  code[add + 10] = 7;  // the immediate: x += 7
  image.NoteCodeChange();
  EXPECT_EQ(run(), 51);
  code[add + 15] = 1;  // the operator: x -= 7
  image.NoteCodeChange();
  EXPECT_EQ(run(), 9);
  code[add + 14] = Program::kOperate;  // Load x, Load 7, Operate 1, Free: no longer a fused store
  image.NoteCodeChange();
  EXPECT_EQ(run(), 30);
  machine.Reset(true);
}

// Every way the code of an image can change gives it a generation no image had before, also when
// the way fails or changes nothing visible; reading the generation changes nothing.
TEST(CodeGenerationTest, EveryChangeOfTheCodeTakesANewGeneration) {
  QVTExecutionImage image, module, other;
  {
    Program m(&module);
    m.Function(u"f");
    m.Int(1).Ret();
    m.Commit();
  }
  std::vector<uint8_t> file = WriteImageBytes(&module);
  ASSERT_FALSE(file.empty());
  const uint8_t bytes[3] = {1, 2, 3};
  const EWideString text(u"ab");
  struct Way {
    const char* name;
    std::function<void()> change;
  };
  const Way ways[] = {
      {"EmitByte", [&] { image.EmitByte(0); }},
      {"EmitBytes", [&] { image.EmitBytes(bytes, 3); }},
      {"EmitBytes of none", [&] { image.EmitBytes(bytes, 0); }},
      {"EmitUInt32", [&] { image.EmitUInt32(7); }},
      {"EmitString", [&] { image.EmitString(text); }},
      {"EmitConstStringRef", [&] { image.EmitConstStringRef(text); }},
      {"CommitCode", [&] { image.CommitCode(); }},
      {"ResolveLinks", [&] { EXPECT_EQ(image.ResolveLinks(), nullptr); }},
      {"LinkImage", [&] { EXPECT_EQ(image.LinkImage(&module), nullptr); }},
      {"LinkImage refused", [&] { EXPECT_NE(image.LinkImage(&module), nullptr); }},  // f twice
      {"ReadImage", [&] { EXPECT_EQ(ReadImageBytes(&image, file), 0); }},
      {"ReadImage refused", [&] { EXPECT_NE(ReadImageBytes(&image, {1, 2, 3}), 0); }},
      {"Clear", [&] { image.Clear(); }},
      {"NoteCodeChange", [&] { image.NoteCodeChange(); }},
  };
  std::vector<uint64_t> seen = {image.GetCodeGeneration(), module.GetCodeGeneration(), other.GetCodeGeneration()};
  EXPECT_EQ(image.GetCodeGeneration(), seen[0]);
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    uint64_t moduleBefore = module.GetCodeGeneration();
    way.change();
    uint64_t now = image.GetCodeGeneration();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), now), seen.end());
    seen.push_back(now);
    // The module a link reads from keeps its code and its generation.
    EXPECT_EQ(module.GetCodeGeneration(), moduleBefore);
  }
}

// main(): x := 10; x += k (a fused store); returns x + 3 (a fused push).
Emit AddProgram(int32_t k) {
  return [=](Program& p) {
    p.Function(u"main");
    p.Enter(u"main");
    p.NewVar(kInteger, u"x");
    p.VarIndex(0).Int(10).Store().Free();
    p.VarIndex(0).Int(k).Store(0).Free();
    p.VarIndex(0).Int(3).Op(0).Ret();
  };
}

// The same machine runs an image object whose code was made anew, at the same positions and
// perhaps at the same address, through each way a whole code is replaced: it runs the new code.
TEST_F(FusedSequenceTest, ReplacedCodeOfTheSameImageIsDecodedAgain) {
  auto build = [](QVTExecutionImage* image, int32_t k) {
    Program p(image);
    AddProgram(k)(p);
    p.Commit();
  };
  struct Way {
    const char* name;
    std::function<void(QVTExecutionImage*, int32_t)> replace;
  };
  const Way ways[] = {
      {"cleared and emitted again",
       [&](QVTExecutionImage* image, int32_t k) {
         image->Clear();
         build(image, k);
       }},
      {"read from a file",
       [&](QVTExecutionImage* image, int32_t k) {
         QVTExecutionImage source;
         build(&source, k);
         EXPECT_EQ(ReadImageBytes(image, WriteImageBytes(&source)), 0) << image->GetLinkMessage();
       }},
      {"cleared and linked",
       [&](QVTExecutionImage* image, int32_t k) {
         QVTExecutionImage module;
         build(&module, k);
         image->Clear();
         EXPECT_EQ(image->LinkImage(&module), nullptr);
         EXPECT_EQ(image->ResolveLinks(), nullptr);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    QVTExecutionImage image;
    build(&image, 5);
    QVTContext machine;
    auto run = [&]() {
      EXPECT_EQ(machine.Initialize(&image, true), nullptr);
      EPtrArray none;
      const uint32_t* address = image.GetFunctionAddress(u"main");
      EXPECT_NE(address, nullptr);
      const char* error = address != nullptr ? machine.Call(*address, &none) : "no main";
      EXPECT_EQ(error, nullptr);
      QVTObject* r = machine.finalResult;
      int32_t value = r != nullptr && r->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(r)->value : -999999;
      machine.Reset(true);
      return value;
    };
    EXPECT_EQ(run(), 18);
    for (int32_t k : {7, -20, 7}) {
      way.replace(&image, k);
      EXPECT_EQ(run(), 13 + k);
    }
  }
}

// Appends to a String variable, in loops with the For form's block scope: the fused append gives the
// general path's text, errors and stack, and anything but a plain String with a String source takes
// the general path.
TEST_F(FusedSequenceTest, StringAppendsMatchTheGeneralPath) {
  // main(n): s, t (Strings), x (an Integer), r (a Reference); <before>; For i := 1 To n: <body>;
  // returns <result>.
  auto loop = [](std::function<void(Program&)> before, std::function<void(Program&)> body,
                 std::function<void(Program&)> result) -> Emit {
    return [=](Program& p) {
      p.Function(u"main");
      p.Enter(u"main", {{kInteger, u"n"}});
      p.NewVar(kString, u"s");
      p.NewVar(kString, u"t");
      p.NewVar(kInteger, u"x");
      p.NewVar(kReference, u"r");
      before(p);
      p.Enter(u"");
      p.NewVar(kInteger, u"i");
      p.VarIndex(5).Int(1).Store().Free();
      p.Jump("test");
      p.Label("step").VarIndex(5).Int(1).Store(0).Free();
      p.Label("test").VarIndex(5).VarIndex(0).Cmp(4).JumpIf(0, "body");
      p.Leave().Jump("done");
      p.Label("body").Enter(u"");
      body(p);
      p.Leave().Jump("step");
      p.Label("done");
      result(p);
    };
  };
  auto none = [](Program&) {};
  auto constant = [](const char16_t* text) {
    return [=](Program& p) { p.Byte(Program::kLoad).Byte(0).Byte(kString).Const(text); };
  };
  auto returnS = [](Program& p) { p.VarIndex(1).Ret(); };
  const struct {
    const char* name;
    Emit emit;
    const char16_t* expected;  // the result's text for n = 3, when it is a String
  } cases[] = {
      {"units in the code", loop(none, [](Program& p) { p.VarIndex(1).Str(u"ab").Store(0).Free(); }, returnS),
       u"ababab"},
      {"a constant",
       loop(none, [&](Program& p) { p.VarIndex(1), constant(u"cd")(p), p.Store(0).Free(); }, returnS), u"cdcdcd"},
      {"by name", loop(none, [](Program& p) { p.Var(u"s").Str(u"xy").Store(0).Free(); }, returnS), u"xyxyxy"},
      {"an empty text", loop(none, [](Program& p) { p.VarIndex(1).Str(u"").Store(0).Free(); }, returnS), u""},
      {"texts of one to five units",
       loop(none,
            [](Program& p) {
              for (const char16_t* text : {u"1", u"23", u"456", u"789a", u"bcdef"}) p.VarIndex(1).Str(text).Store(0).Free();
            },
            returnS),
       u"123456789abcdef123456789abcdef123456789abcdef"},
      {"a zero unit inside",
       loop(none,
            [](Program& p) {
              p.VarIndex(1).Byte(Program::kLoad).Byte(0).Byte(kString).Word(3);
              p.Byte('a').Byte(0).Byte(0).Byte(0).Byte('b').Byte(0).Store(0).Free();
            },
            returnS),
       nullptr},
      {"a text longer than a decode looks at",
       loop(none, [](Program& p) { p.VarIndex(1).Str(u"0123456789012345678901234567890123456789").Store(0).Free(); },
            returnS),
       nullptr},
      {"another String variable",
       loop([](Program& p) { p.VarIndex(2).Str(u"q").Store().Free(); },
            [](Program& p) {
              p.VarIndex(1).VarIndex(2).Store(0).Free();
              p.VarIndex(2).Str(u"r").Store(0).Free();
            },
            returnS),
       u"qqrqrr"},
      {"an empty String variable", loop(none, [](Program& p) { p.VarIndex(1).VarIndex(2).Store(0).Free(); }, returnS),
       u""},
      {"the variable added to itself",
       loop([](Program& p) { p.VarIndex(1).Str(u"a").Store().Free(); },
            [](Program& p) { p.VarIndex(1).VarIndex(1).Store(0).Free(); }, returnS),
       u"aaaaaaaa"},
      {"through a Reference variable",
       loop([](Program& p) { p.VarIndex(4).VarIndex(1).Store().Free(); },
            [](Program& p) {
              p.VarIndex(4).Str(u"ab").Store(0).Free();
              p.VarIndex(1).VarIndex(4).Store(0).Free();
            },
            returnS),
       u"abababababababababababababab"},  // (0 + 2) * 2, (4 + 2) * 2, (12 + 2) * 2 units
      {"the concatenation written out",
       loop(none,
            [&](Program& p) {
              p.VarIndex(1).VarIndex(1).Str(u"ab").Op(0).Store().Free();
              p.VarIndex(1).VarIndex(1), constant(u"c")(p), p.Op(0).Store().Free();
            },
            returnS),
       u"abcabcabc"},
      {"the concatenation of two variables",
       loop([](Program& p) { p.VarIndex(2).Str(u"t").Store().Free(); },
            [](Program& p) { p.VarIndex(1).VarIndex(1).VarIndex(2).Op(0).Store().Free(); }, returnS),
       u"ttt"},
      {"the concatenation of another variable",
       loop([](Program& p) { p.VarIndex(2).Str(u"t").Store().Free(); },
            [](Program& p) { p.VarIndex(1).VarIndex(2).Str(u"u").Op(0).Store().Free(); }, returnS),
       u"tu"},
      {"the concatenation of the variable with itself",
       loop([](Program& p) { p.VarIndex(1).Str(u"ab").Store().Free(); },
            [](Program& p) { p.VarIndex(1).VarIndex(1).VarIndex(1).Op(0).Store().Free(); }, returnS),
       u"abababababababab"},
      {"the concatenation subtracted",
       loop(none, [](Program& p) { p.VarIndex(1).VarIndex(1).Str(u"ab").Op(1).Store().Free(); }, returnS), nullptr},
      {"an Integer variable",
       loop(none, [](Program& p) { p.VarIndex(3).Str(u"5").Store(0).Free(); }, [](Program& p) { p.VarIndex(3).Ret(); }),
       nullptr},
      {"an Integer variable concatenated",
       loop(none, [](Program& p) { p.VarIndex(3).VarIndex(3).Str(u"5").Op(0).Store().Free(); },
            [](Program& p) { p.VarIndex(3).Ret(); }),
       nullptr},
      {"an Integer source", loop(none, [](Program& p) { p.VarIndex(1).VarIndex(3).Store(0).Free(); }, returnS),
       nullptr},
      {"another operator", loop(none, [](Program& p) { p.VarIndex(1).Str(u"ab").Store(2).Free(); }, returnS), nullptr},
      {"the variable's type changes in the loop",
       loop(none,
            [](Program& p) {
              p.VarIndex(1).Str(u"7").Store(0).Free();
              p.VarIndex(1).VarIndex(1).Int(0).Op(9).Store().Free();  // s := s Or 0, an Integer result
            },
            returnS),
       nullptr},
      {"an error after the append",
       loop(none,
            [](Program& p) {
              p.VarIndex(1).Str(u"ab").Store(0).Free();
              p.VarIndex(3).Int(1).Store(0).Free();
              p.VarIndex(3).Int(2).Cmp(1).JumpIf(0, "fine");
              p.VarIndex(3).Int(0).Store(3).Free();  // x /= 0 in the second round
              p.Label("fine");
            },
            returnS),
       nullptr},
  };
  for (const auto& c : cases) {
    for (int32_t n : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << c.name << " n=" << n);
      QVTContext fused;
      SteppingMachine stepping;
      std::u16string expected = u"<none>", got = u"<none>";
      EXPECT_EQ(RunOn(&fused, c.emit, {n}, &got), RunOn(&stepping, c.emit, {n}, &expected));
      EXPECT_EQ(got, expected);
      if (n == 3 && c.expected != nullptr) {
        EXPECT_EQ(got, c.expected);
      }
    }
  }
}

// Single steps run each instruction of an append; a changed text or operator in the code is read
// anew.
TEST_F(FusedSequenceTest, AppendIsSteppedAndDecodedAgain) {
  uint32_t text = 0, store = 0;
  QVTExecutionImage image;
  Program p(&image);
  p.Function(u"main");
  p.Enter(u"main");
  p.NewVar(kString, u"s");
  p.VarIndex(0).Str(u"x").Store().Free();
  p.VarIndex(0);
  text = p.Here();
  p.Str(u"ab");
  store = p.Here();
  p.Store(0).Free();
  p.VarIndex(0).Ret();
  uint8_t* code = p.Commit();
  SteppingMachine stepping;
  ASSERT_EQ(stepping.Initialize(&image, true), nullptr);
  EPtrArray none;
  EXPECT_EQ(stepping.Call(*image.GetFunctionAddress(u"main"), &none), nullptr);
  for (uint32_t at : {text, store, store + 2}) {
    EXPECT_NE(std::find(stepping.visited.begin(), stepping.visited.end(), at), stepping.visited.end()) << at;
  }
  stepping.Reset(true);
  QVTContext machine;
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  auto run = [&]() {
    EXPECT_EQ(machine.Call(*image.GetFunctionAddress(u"main"), &none), nullptr);
    QVTObject* r = machine.finalResult;
    if (r == nullptr || r->header.type != qvtObjectString) return std::u16string(u"<none>");
    const QVTWideString& units = static_cast<QVTString*>(r)->text;
    return std::u16string(units.GetBuffer(), units.GetLength());
  };
  EXPECT_EQ(run(), u"xab");
  code[text + 7] = 'c';  // the first unit
  image.NoteCodeChange();
  EXPECT_EQ(run(), u"xcb");
  code[store + 1] = 255;  // s := "cb"
  image.NoteCodeChange();
  EXPECT_EQ(run(), u"cb");
  machine.Reset(true);
}

// A loop whose body is a block scope without variables, with what stands between the body's
// closing and its next opening varied: the run loop keeps such a scope open from one round to the
// next only while nothing but sequences run, and whatever else comes must find it closed.
TEST_F(FusedSequenceTest, AnEmptyBodyScopeKeptBetweenRoundsMatchesTheGeneralPath) {
  // main(n): i, acc; While i < n: <open> acc += i; the block closed; <after>; i += 1. Then the
  // function's own scope is closed and acc looked up by name, which finds it only when a block
  // was left open.
  auto rounds = [](std::function<void(Program&)> open, std::function<void(Program&)> after) -> Emit {
    return [=](Program& p) {
      p.Function(u"main");
      p.Enter(u"main", {{kInteger, u"n"}});
      p.NewVar(kInteger, u"i");
      p.NewVar(kInteger, u"acc");
      p.Label("top").VarIndex(1).VarIndex(0).Cmp(2).JumpIf(0, "done");
      open(p);
      p.VarIndex(2).VarIndex(1).Store(0).Free();
      p.Leave();
      after(p);
      p.VarIndex(1).Int(1).Store(0).Free();
      p.Jump("top");
      p.Label("done").Leave().Var(u"acc").Ret();
    };
  };
  auto plain = [](Program& p) { p.Enter(u""); };
  auto nothing = [](Program&) {};
  const struct {
    const char* name;
    Emit emit;
  } cases[] = {
      {"the loop's step alone", rounds(plain, nothing)},
      {"a sequence by name", rounds(plain, [](Program& p) { p.Var(u"acc", 1).Int(1).Store(0).Free(); })},
      {"a pushed operation and its Store", rounds(plain, [](Program& p) {
         p.VarIndex(2).VarIndex(2).Int(2).Op(0).Store().Free();
       })},
      {"a variable made after the closing", rounds(plain, [](Program& p) {
         p.Enter(u"").NewVar(kInteger, u"x").VarIndex(3).VarIndex(1).Store().Free().Leave();
       })},
      {"another empty block between", rounds(plain, [](Program& p) {
         p.Enter(u"").VarIndex(2).Int(3).Store(0).Free().Leave();
       })},
      {"openings from two places in turn", rounds(
           [](Program& p) {
             p.VarIndex(1).Int(1).Op(5).JumpIf(0, "even");
             p.Enter(u"").Jump("opened");
             p.Label("even").Enter(u"");
             p.Label("opened");
           },
           nothing)},
      {"a block with a variable in some rounds", rounds(
           [](Program& p) {
             p.VarIndex(1).Int(3).Op(5).JumpIf(1, "other");
             p.Enter(u"").Jump("opened");
             p.Label("other").Enter(u"").NewVar(kInteger, u"x");
             p.Label("opened");
           },
           nothing)},
      {"a nested empty block", rounds([](Program& p) { p.Enter(u"").Enter(u"").Leave(); }, nothing)},
  };
  for (const auto& c : cases) {
    // Many rounds see sites that failed to settle for a while settle again.
    for (int32_t n : {0, 1, 2, 5, 300}) {
      SCOPED_TRACE(testing::Message() << c.name << " n=" << n);
      Compared(c.emit, {n});
    }
  }
}

// A loop whose body scope holds one Reference variable bound in each round (as a For-each binds
// its loop variable), with what stands between the body's closing and its next opening varied:
// the run loop keeps such a scope from one round to the next only while nothing but sequences
// below it run, and whatever else comes must find it closed, as single steps leave it.
TEST_F(FusedSequenceTest, ABodyScopeKeptBetweenRoundsMatchesTheGeneralPath) {
  // main(n): i, acc; While i < n: a block with x (slot 3) bound to i, acc += x; <after> the block;
  // i += 1. <open> emits the block's opening and its variable.
  auto rounds = [](std::function<void(Program&)> open, std::function<void(Program&)> after) -> Emit {
    return [=](Program& p) {
      p.Function(u"main");
      p.Enter(u"main", {{kInteger, u"n"}});
      p.NewVar(kInteger, u"i");
      p.NewVar(kInteger, u"acc");
      p.Label("top").VarIndex(1).VarIndex(0).Cmp(2).JumpIf(0, "done");
      open(p);
      p.VarIndex(1).Store();
      p.VarIndex(2).VarIndex(3).Store(0).Free();
      p.Leave();
      after(p);
      p.VarIndex(1).Int(1).Store(0).Free();
      p.Jump("top");
      p.Label("done").VarIndex(2).Ret();
    };
  };
  auto plain = [](Program& p) { p.Enter(u"").NewVar(kReference, u"x"); };
  auto nothing = [](Program&) {};
  const struct {
    const char* name;
    Emit emit;
  } cases[] = {
      {"the loop's step alone", rounds(plain, nothing)},
      {"a sequence that reads the closed scope's slot", rounds(plain, [](Program& p) {
         p.VarIndex(2).VarIndex(3).Store(0).Free();
       })},
      {"a sequence by name of the closed scope's variable", rounds(plain, [](Program& p) {
         p.Var(u"x", 1).Int(1).Store(0).Free();
       })},
      {"a pushed operation and its Store", rounds(plain, [](Program& p) {
         p.VarIndex(2).VarIndex(2).Int(2).Op(0).Store().Free();
       })},
      {"another block between", rounds(plain, [](Program& p) {
         p.Enter(u"").NewVar(kInteger, u"x").VarIndex(3).Int(7).Store().Leave();
       })},
      {"openings from two places in turn", rounds(
           [](Program& p) {
             p.VarIndex(1).Int(1).Op(5).JumpIf(0, "even");
             p.Enter(u"").NewVar(kReference, u"x").Jump("opened");
             p.Label("even").Enter(u"").NewVar(kReference, u"x");
             p.Label("opened");
           },
           nothing)},
      {"a variable of another type or name in some rounds", rounds(
           [](Program& p) {
             p.VarIndex(1).Int(3).Op(5).JumpIf(1, "other");
             p.Label("again").Enter(u"").NewVar(kInteger, u"x").Jump("opened");
             p.Label("other").VarIndex(1).Int(3).Op(5).Int(1).Cmp(1).JumpIf(1, "named");
             p.Jump("again");
             p.Label("named").Enter(u"").NewVar(kReference, u"y");
             p.Label("opened");
           },
           nothing)},
      {"two variables", rounds([](Program& p) { p.Enter(u"").NewVar(kReference, u"x").NewVar(kInteger, u"z"); },
                               [](Program&) {})},
  };
  for (const auto& c : cases) {
    for (int32_t n : {0, 1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << c.name << " n=" << n);
      Compared(c.emit, {n});
    }
  }
}

// What a sequence settled in one run is taken over by later runs only while its frame and slots hold
// the same plain values: each round of these loops enters a block scope whose variable at the same
// slot may be a new object, of another type, in a frame at another depth, or on a stack that moved.
TEST_F(FusedSequenceTest, SettledOperandsFollowTheSlotsFromRunToRun) {
  // main(n): i, acc; While i < n: a block with v at slot 3 (declared by <declare>), <body>; i += 1.
  auto rounds = [](std::function<void(Program&)> declare, std::function<void(Program&)> body, uint8_t accType) -> Emit {
    return [=](Program& p) {
      p.Function(u"main");
      p.Enter(u"main", {{kInteger, u"n"}});
      p.NewVar(kInteger, u"i");
      p.NewVar(accType, u"acc");
      p.Label("top").VarIndex(1).VarIndex(0).Cmp(2).JumpIf(0, "done");
      p.Enter(u"");
      declare(p);
      body(p);
      p.Leave();
      p.VarIndex(1).Int(1).Store(0).Free();
      p.Jump("top");
      p.Label("done").VarIndex(2).Ret();
    };
  };
  // v an Integer in odd rounds, else of the type given.
  auto oddInteger = [](uint8_t otherType) {
    return [=](Program& p) {
      p.VarIndex(1).Int(1).Op(5).JumpIf(0, "other");
      p.NewVar(kInteger, u"v").Jump("declared");
      p.Label("other").NewVar(otherType, u"v");
      p.Label("declared");
    };
  };
  auto first = [](uint8_t firstType, int32_t rounds, uint8_t thenType) {
    return [=](Program& p) {
      p.VarIndex(1).Int(rounds).Cmp(2).JumpIf(0, "then");
      p.NewVar(firstType, u"v").Jump("declared");
      p.Label("then").NewVar(thenType, u"v");
      p.Label("declared");
    };
  };
  const struct {
    const char* name;
    Emit emit;
  } cases[] = {
      {"an Integer or a Real at the same slot",
       rounds(oddInteger(kReal),
              [](Program& p) {
                p.VarIndex(3).Int(5).Store(0).Free();
                p.VarIndex(3).Int(3).Cmp(4).JumpIf(0, "small");
                p.VarIndex(2).VarIndex(3).Store(0).Free();
                p.Label("small");
              },
              kInteger)},
      {"an Integer or a String at the same slot",
       rounds(oddInteger(kString),
              [](Program& p) {
                p.VarIndex(3).Int(2).Store().Free();
                p.VarIndex(2).Int(1).Store(0).Free();
              },
              kInteger)},
      {"Strings, then an Integer, appended to",
       rounds(first(kString, 2, kInteger),
              [](Program& p) {
                p.VarIndex(3).Str(u"ab").Store(0).Free();
                p.VarIndex(2).VarIndex(3).Store(0).Free();
              },
              kString)},
      {"Reals for many rounds, then Integers, at the same sites",
       rounds(first(kReal, 60, kInteger),
              [](Program& p) {
                p.VarIndex(3).VarIndex(1).Store().Free();
                p.VarIndex(3).Int(2).Store(0).Free();
                p.VarIndex(3).Int(100).Cmp(2).JumpIf(0, "large");
                p.VarIndex(2).VarIndex(3).Store(0).Free();
                p.Label("large");
              },
              kReal)},
      {"a block of many variables that moves the stack",
       rounds(
           [](Program& p) {
             for (int32_t k = 0; k < 80; ++k) p.NewVar(kInteger, u"w");
           },
           [](Program& p) {
             p.VarIndex(82).VarIndex(1).Store().Free();
             p.VarIndex(82).Int(10).Store(2).Free();
             p.VarIndex(2).VarIndex(82).Store(0).Free();
           },
           kInteger)},
  };
  for (const auto& c : cases) {
    for (int32_t n : {0, 1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << c.name << " n=" << n);
      Compared(c.emit, {n});
    }
  }
  // The same sites in frames at other depths, one run of them inside another: f(k) sums i for
  // i < 3, and f(k - 1) in each round while k > 0.
  Emit nested = [](Program& p) {
    p.Function(u"main");
    p.Enter(u"main", {{kInteger, u"n"}});
    p.VarIndex(0).Call(u"f", 1).Ret();
    p.Function(u"f");
    p.Enter(u"f", {{kInteger, u"k"}});
    p.NewVar(kInteger, u"s");
    p.NewVar(kInteger, u"i");
    p.Label("top").VarIndex(2).Int(3).Cmp(2).JumpIf(0, "done");
    p.Enter(u"");
    p.VarIndex(1).VarIndex(2).Store(0).Free();
    p.VarIndex(0).Int(0).Cmp(4).JumpIf(0, "skip");
    p.VarIndex(1).VarIndex(0).Int(1).Op(1).Call(u"f", 1).Store(0).Free();
    p.Label("skip").Leave();
    p.VarIndex(2).Int(1).Store(0).Free();
    p.Jump("top");
    p.Label("done").VarIndex(1).Ret();
  };
  for (int32_t n : {0, 1, 3}) {
    SCOPED_TRACE(testing::Message() << "nested n=" << n);
    Compared(nested, {n});
  }
  // f(0) = 3, f(1) = 3 + 3 * 3 = 12, f(2) = 3 + 3 * 12 = 39.
  EXPECT_EQ(Compared(nested, {2}).substr(0, 13), " | Integer:39");
}

}  // namespace

// main(): x := a, r := b, then (x cmp r) join (r cmp x) decides a jump with the sense (1 when taken,
// else 2), and y := (x cmp r) + (r cmp x) * 2 - (x cmp 3) is returned beside it as 10 * jump + y.
// The comparisons sit inside the expressions, Integer against Real both ways round.
Emit InnerComparisonProgram(int32_t a, double b, uint8_t compare, uint8_t join, uint8_t sense) {
  return [=](Program& p) {
    p.Function(u"main");
    p.Enter(u"main");
    p.NewVar(kInteger, u"x");
    p.NewVar(kReal, u"r");
    p.NewVar(kInteger, u"y");
    p.NewVar(kInteger, u"j");
    p.VarIndex(0).Int(a).Store().Free();
    p.VarIndex(1).Real(b).Store().Free();
    p.VarIndex(3).Int(2).Store().Free();
    p.VarIndex(0).VarIndex(1).Cmp(compare).VarIndex(1).VarIndex(0).Cmp(compare).Op(join).JumpIf(sense, "taken");
    p.Jump("stored");
    p.Label("taken").VarIndex(3).Int(1).Store().Free();
    p.Label("stored").VarIndex(2).VarIndex(0).VarIndex(1).Cmp(compare).VarIndex(1).VarIndex(0).Cmp(compare);
    p.Int(2).Op(2).Op(0).VarIndex(0).Int(3).Cmp(compare).Op(1).Store().Free();
    p.VarIndex(3).Int(10).Op(2).VarIndex(2).Op(0).Ret();
  };
}

TEST_F(FusedSequenceTest, ComparisonsInsideExpressionsMatchTheGeneralPath) {
  const struct {
    int32_t a;
    double b;
  } pairs[] = {{2, 2.5}, {3, 2.5}, {2, 2.0}, {-3, -3.0}, {7, 7.4}, {INT_MIN, 1e300}};
  for (const auto& pair : pairs) {
    for (uint8_t compare = 0; compare < 7; ++compare) {  // 6 is no comparison
      for (uint8_t join : {uint8_t(8), uint8_t(9), uint8_t(0)}) {  // &&, || and an addition
        for (uint8_t sense = 0; sense < 2; ++sense) {
          SCOPED_TRACE(testing::Message() << pair.a << " cmp" << int(compare) << " " << pair.b << " join "
                                          << int(join) << " sense " << int(sense));
          Compared(InnerComparisonProgram(pair.a, pair.b, compare, join, sense));
        }
      }
    }
  }
  // 3 < 2.5 compares 3 with 2 (2.5 rounded to even) and fails, 2.5 < 3 holds (true is -1): ||
  // jumps with sense 1 and y = 0 + -1 * 2 - (3 < 3).
  EXPECT_EQ(Compared(InnerComparisonProgram(3, 2.5, 2, 9, 1)).substr(0, 12), " | Integer:8");
}

TEST_F(FusedSequenceTest, AnOperationAsAConditionMatchesTheGeneralPath) {
  // If (x - 3), If (x * 0.5): an Integer is a condition, a Real is none, which the general path
  // reports; a division by zero in the condition is its error too.
  for (int32_t x : {3, 4, 0}) {
    for (uint8_t op : {uint8_t(1), uint8_t(3)}) {
      for (bool real : {false, true}) {
        SCOPED_TRACE(testing::Message() << x << " op" << int(op) << (real ? " real" : ""));
        Compared([=](Program& p) {
          p.Function(u"main");
          p.Enter(u"main");
          p.NewVar(kInteger, u"x");
          p.VarIndex(0).Int(x).Store().Free();
          p.VarIndex(0);
          if (real)
            p.Real(0.5);
          else
            p.Int(op == 3 ? x : 3);
          p.Op(op).JumpIf(1, "taken");
          p.Int(2).Ret();
          p.Label("taken").Int(1).Ret();
        });
      }
    }
  }
  EXPECT_EQ(Compared([](Program& p) {
              p.Function(u"main");
              p.Enter(u"main");
              p.NewVar(kInteger, u"x");
              p.VarIndex(0).Int(5).Store().Free();
              p.VarIndex(0).Int(3).Op(1).JumpIf(1, "taken");
              p.Int(2).Ret();
              p.Label("taken").Int(1).Ret();
            }).substr(0, 12),
            " | Integer:1");
}
