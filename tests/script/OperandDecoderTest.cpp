// The operand decoder: every opcode in each of its forms decoded to its length and fields, walked
// instruction by instruction, and every shortened copy of an instruction refused.
#include <gtest/gtest.h>

#include <vector>

#include "ProgramTestSupport.h"
#include "script/machine/FunctionTier.h"

namespace {

// Keeps the start offset of each emitted instruction in emission order, so a test can decode one
// by its number.
class OperandDecoderTest : public ProgramTest {
 protected:
  // Emits one instruction and notes where it starts.
  template <class Emit>
  void Add(Emit emit) {
    // Taken before emitting, so the offset is that of the opcode byte.
    starts.push_back(p->Here());
    emit(*p);
  }
  // The text of the image's constant a string operand names.
  std::u16string Constant(const QVTDecodedInstruction::Text& text) {
    EXPECT_TRUE(text.constant);
    // An index outside the table or a null entry gives a text that matches no expected name, so a
    // bad operand fails the comparison and nothing is dereferenced.
    const QVTString* s = text.index < image->constantStrings.GetSize() ? image->constantStrings.GetAt(text.index) : nullptr;
    return s != nullptr ? Units(s->text) : u"(none)";
  }
  std::vector<uint32_t> starts;
};

// Emits the instructions first, then decodes them from the committed code. The field checks at the
// end pick instructions by their position in this list, counted from 0: starts[14] is Enter,
// starts[19] the call of g. An instruction inserted further up shifts those numbers, so new forms
// belong at the end.
TEST_F(OperandDecoderTest, EveryFormDecodesToItsLengthAndRefusesEveryShortenedCopy) {
  Add([](Program& q) { q.NewVar(qvtObjectInteger, u"i"); });
  Add([](Program& q) { q.NewVar(qvtObjectOther, u"s", storageThis, u"Point"); });
  Add([](Program& q) { q.Free(); });
  Add([](Program& q) { q.Int(-7); });
  Add([](Program& q) { q.Real(1.5); });
  Add([](Program& q) { q.Str(u"ab"); });
  Add([](Program& q) { q.Byte(Program::kLoad).Byte(storageImmediate).Byte(immediateString).Const(u"abc"); });
  Add([](Program& q) { q.Named(u"Point"); });
  Add([](Program& q) { q.Immediate(immediateArray); });
  Add([](Program& q) { q.Var(u"name", storageGlobal); });
  Add([](Program& q) { q.VarConst(u"name", storageData); });
  Add([](Program& q) { q.VarIndex(3); });
  Add([](Program& q) { q.Byte(Program::kLoad).Byte(storageThis).Byte(keySpace); });
  Add([](Program& q) { q.Store(); });
  Add([](Program& q) { q.Enter(u"f", {{qvtObjectInteger, u"a"}, {qvtObjectOther, u"b", u"Point"}}); });
  Add([](Program& q) { q.EnterTry("end"); });
  Add([](Program& q) { q.Leave(); });
  Add([](Program& q) { q.Jump("end"); });
  Add([](Program& q) { q.JumpIf(1, "end"); });
  Add([](Program& q) { q.Call(u"g", 2, callMember); });
  // Call puts its name among the constants, so the form with the text inside the code is written
  // by hand.
  Add([](Program& q) { q.Byte(Program::kCall).Byte(callPlain).Word(0).Text(u"inline"); });
  Add([](Program& q) { q.Ret(kReturnThrow); });
  Add([](Program& q) { q.Member(u"x"); });
  Add([](Program& q) { q.Index(-1); });
  Add([](Program& q) { q.Indirect(); });
  Add([](Program& q) { q.Op(qvtOperatorAdd); });
  Add([](Program& q) { q.Unary(1); });
  Add([](Program& q) { q.Cmp(qvtCompareLess); });
  // The end of the last instruction under test and, through the label, the target of the jumps and
  // the handler. The extra Leave below keeps an instruction at that offset.
  const uint32_t end = p->Here();
  p->Label("end");
  p->Byte(Program::kLeave);
  const uint8_t* code = p->Commit();
  const uint32_t size = image->codeSize;

  for (size_t i = 0; i < starts.size(); ++i) {
    const uint32_t at = starts[i], next = i + 1 < starts.size() ? starts[i + 1] : end;
    QVTDecodedInstruction in;
    ASSERT_TRUE(QVTDecodeOperands(code, size, at, &in)) << "instruction " << i;
    EXPECT_EQ(in.at, at) << i;
    EXPECT_EQ(in.next, next) << i;
    // 0 means that the length depends on the operands, so there is no fixed value to compare.
    const uint32_t fixed = QVTFixedLength(in.opcode);
    if (fixed != 0) {
      EXPECT_EQ(next - at, fixed) << i;
    }
    // The code cut anywhere inside the instruction: the decoder reads nothing past the cut.
    std::vector<uint8_t> cut(code, code + next);
    // For an instruction from 10 to 13 the lengths tried are 10, 11 and 12. The first leaves not
    // even the opcode.
    for (uint32_t length = at; length < next; ++length)
      EXPECT_FALSE(QVTDecodeOperands(cut.data(), length, at, &in)) << "instruction " << i << " cut at " << length;
  }

  // The fields of a few, and the constants their indices name.
  QVTDecodedInstruction in;
  ASSERT_TRUE(QVTDecodeOperands(code, size, starts[3], &in));
  EXPECT_EQ(in.first, storageImmediate);
  EXPECT_EQ(in.second, immediateInteger);
  EXPECT_EQ(in.value, -7);
  ASSERT_TRUE(QVTDecodeOperands(code, size, starts[4], &in));
  EXPECT_EQ(in.real, 1.5);
  ASSERT_TRUE(QVTDecodeOperands(code, size, starts[6], &in));
  ASSERT_TRUE(in.text.constant);
  EXPECT_EQ(Constant(in.text), u"abc");
  ASSERT_TRUE(QVTDecodeOperands(code, size, starts[14], &in));
  EXPECT_EQ(in.parameterCount, 2u);
  EXPECT_EQ(in.parameters[1].type, qvtObjectOther);
  // Counts are in characters without a terminator: Point gives 5, b gives 1.
  EXPECT_EQ(in.parameters[1].typeName.count, 5u);
  EXPECT_EQ(in.parameters[1].name.count, 1u);
  ASSERT_TRUE(QVTDecodeOperands(code, size, starts[15], &in));
  EXPECT_EQ(in.value, kEnterScopeHandler);
  EXPECT_EQ(in.target, end);
  ASSERT_TRUE(QVTDecodeOperands(code, size, starts[18], &in));
  EXPECT_EQ(in.first, 1);
  EXPECT_EQ(in.target, end);
  ASSERT_TRUE(QVTDecodeOperands(code, size, starts[19], &in));
  EXPECT_EQ(in.first, callMember);
  EXPECT_EQ(in.value, 2);
  EXPECT_EQ(Constant(in.text), u"g");
  ASSERT_TRUE(QVTDecodeOperands(code, size, starts[23], &in));
  EXPECT_EQ(in.first, keyIndex);
  EXPECT_EQ(in.value, -1);

  // An opcode the machine does not know, and a position past the code.
  std::vector<uint8_t> unknown = {uint8_t(kOpcodeCount), 0, 0};
  EXPECT_FALSE(QVTDecodeOperands(unknown.data(), uint32_t(unknown.size()), 0, &in));
  EXPECT_FALSE(QVTDecodeOperands(code, size, size, &in));
}

TEST_F(OperandDecoderTest, TooManyDeclarationsAreRefused) {
  p->Byte(Program::kEnter).Text(u"").Word(QVTDecodedInstruction::kMaxParameters + 1);
  // The loop runs to kMaxParameters inclusive, so all the declared entries are really there and
  // the refusal is for their number, not for code that ends too early.
  for (uint32_t i = 0; i <= QVTDecodedInstruction::kMaxParameters; ++i) p->Byte(qvtObjectInteger).Text(u"a");
  const uint8_t* code = p->Commit();
  QVTDecodedInstruction in;
  EXPECT_FALSE(QVTDecodeOperands(code, image->codeSize, 0, &in));
}

}  // namespace
