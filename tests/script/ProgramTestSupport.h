// Emitted programs for the machine's tests: an image built instruction by instruction with forward
// labels, a machine initialised with it, and the result of running one of its functions.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "MachineTestSupport.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/String.h"

// One parameter of EnterScope.
struct Param {
  // Zero marks a named type: Enter then writes typeName before name, so typeName must be set. For
  // other values typeName is ignored and may stay null.
  uint8_t type;
  const char16_t* name;
  const char16_t* typeName = nullptr;
};

// Builds code by appending bytes to the image through the emitter; the emitting calls return the
// builder, so a function body reads as one chain. Distances to labels are left as zero words and
// filled in by Commit, which therefore has to run before the code does.
class Program {
 public:
  // The machine's opcodes under the builder's short names.
  enum : uint8_t {
    kNewVariable = opNewVariable, kFree = opFreeObject, kLoad = opLoad, kStore = opStore, kEnter = opEnterScope,
    kLeave = opLeaveScope, kJump = opJump, kCondJump = opConditionalJump, kCall = opCallInstruction,
    kReturn = opReturnInstruction, kElement = opElementReference, kIndirect = opIndirectElementReference,
    kOperate = opOperate, kUnary = opUnaryOperate, kCompare = opCompare,
  };

  explicit Program(QVTExecutionImage* image) : e(image) {}

  uint32_t Here() const { return e.Here(); }
  Program& Byte(uint8_t b) { e.Byte(b); return *this; }
  Program& Word(uint32_t v) { e.Word(v); return *this; }
  Program& Text(const char16_t* s) { e.Inline(s); return *this; }
  Program& Const(const char16_t* s) { e.Const(s); return *this; }

  void Function(const char16_t* name) { e.Function(name); }
  // EnterScope with parameters, and its Try form with a handler label.
  Program& Enter(const char16_t* scope, std::initializer_list<Param> params = {}) {
    // The parameter count comes before the parameters, each of which is a type byte, a type name
    // for type 0 only, and then its own name.
    Byte(kEnter).Text(scope).Word(uint32_t(params.size()));
    for (const Param& p : params) {
      Byte(p.type);
      if (p.type == 0) Text(p.typeName);
      Text(p.name);
    }
    return *this;
  }
  Program& EnterTry(const char* handler) {
    // The word that holds the parameter count in Enter holds 0xFFFFFFFF here, which marks the Try
    // form. The handler's distance comes last and is patched like a jump's.
    Byte(kEnter).Text(u"").Word(0xFFFFFFFFu).Byte(0);
    return Offset(handler);
  }
  Program& Leave() { return Byte(kLeave); }
  // The cast keeps the two's complement bits, so -1 is written as 0xFFFFFFFF.
  Program& Int(int32_t v) { return Byte(kLoad).Byte(0).Byte(4).Word(uint32_t(v)); }
  Program& Real(double v) {
    uint64_t bits;
    // Copies the bit pattern rather than converting the number, then writes the low half first:
    // 1.5 becomes the words 0 and 0x3FF80000.
    std::memcpy(&bits, &v, 8);
    return Byte(kLoad).Byte(0).Byte(5).Word(uint32_t(bits)).Word(uint32_t(bits >> 32));
  }
  Program& Str(const char16_t* s) { return Byte(kLoad).Byte(0).Byte(6).Text(s); }
  // Writes nothing after the type byte, so it does not suit types 0, 4, 5 and 6, which Named, Int,
  // Real and Str follow with a payload.
  Program& Immediate(uint8_t type) { return Byte(kLoad).Byte(0).Byte(type); }
  Program& Named(const char16_t* typeName) { return Byte(kLoad).Byte(0).Byte(0).Text(typeName); }
  // Load of a variable by inline name (storage 1 frame, 2 this, 3 globals, 4 data).
  Program& Var(const char16_t* name, uint8_t storage = 1) { return Byte(kLoad).Byte(storage).Byte(6).Text(name); }
  Program& VarConst(const char16_t* name, uint8_t storage = 1) {
    return Byte(kLoad).Byte(storage).Byte(6).Const(name);
  }
  Program& VarIndex(int32_t index, uint8_t storage = 1) {
    return Byte(kLoad).Byte(storage).Byte(4).Word(uint32_t(index));
  }
  // As with Param, type 0 needs a typeName, which is written ahead of the variable's name.
  Program& NewVar(uint8_t type, const char16_t* name, uint8_t storage = 1, const char16_t* typeName = nullptr) {
    Byte(kNewVariable).Byte(storage).Byte(type);
    if (type == 0) Text(typeName);
    return Text(name);
  }
  Program& Store(uint8_t op = 255) { return Byte(kStore).Byte(op); }
  Program& Free() { return Byte(kFree); }
  Program& Op(uint8_t op) { return Byte(kOperate).Byte(op); }
  Program& Unary(uint8_t op) { return Byte(kUnary).Byte(op); }
  Program& Cmp(uint8_t op) { return Byte(kCompare).Byte(op); }
  Program& Jump(const char* label) { return Byte(kJump).Offset(label); }
  Program& JumpIf(uint8_t sense, const char* label) { return Byte(kCondJump).Byte(sense).Offset(label); }
  // The count is written as given; nothing here compares it with the loads emitted before the
  // call.
  Program& Call(const char16_t* name, uint32_t count, uint8_t kind = 1) {
    return Byte(kCall).Byte(kind).Word(count).Const(name);
  }
  Program& Ret(uint8_t kind = 0) { return Byte(kReturn).Byte(kind); }
  Program& Member(const char16_t* name) { return Byte(kElement).Byte(6).Const(name); }
  Program& Index(int32_t i) { return Byte(kElement).Byte(4).Word(uint32_t(i)); }
  Program& Indirect() { return Byte(kIndirect); }

  // Labels may be used before they are placed; Commit writes every offset.
  Program& Label(const char* name) {
    // Placing a name again moves it, and jumps emitted earlier follow, because names are looked up
    // only in Commit.
    labels_[name] = Here();
    return *this;
  }
  uint8_t* Commit() {
    uint8_t* code = e.image->CommitCode();
    for (const Fixup& f : fixups_) {
      auto it = labels_.find(f.label);
      EXPECT_NE(it, labels_.end()) << f.label;
      // Distances count from the end of the four-byte field. A field at 10 with its label at 30
      // gets 30 - 14 = 16; a field at 30 with its label at 10 gets 10 - 34, which wraps to
      // 0xFFFFFFE8, or -24 when read as signed.
      uint32_t offset = it != labels_.end() ? it->second - (f.at + 4) : 0;
      // Written byte by byte, low byte first, so neither the host's byte order nor the field's
      // alignment matters.
      for (int i = 0; i < 4; ++i) code[f.at + i] = uint8_t(offset >> (8 * i));
    }
    EXPECT_EQ(e.image->ResolveLinks(), nullptr);
    return code;
  }

  ImageEmitter e;

 private:
  struct Fixup {
    // Position of the distance field itself, not of the opcode in front of it.
    uint32_t at;
    std::string label;
  };
  Program& Offset(const char* label) {
    // The position has to be taken before Word reserves the field, since Word moves the end of the
    // code.
    fixups_.push_back({Here(), label});
    return Word(0);
  }
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
};

// A test emits its code through p, calls Run, and then reads the final result or a global
// variable.
class ProgramTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    image = new QVTExecutionImage;
    p = new Program(image);
  }
  void TearDown() override {
    // The machine was initialised with the image, so it is reset and deleted while the image still
    // exists. Clearing ctx keeps the base class from seeing a dangling pointer.
    ctx->Reset(true);
    delete p;
    delete ctx;
    ctx = nullptr;
    delete image;
    MachineTest::TearDown();
  }

  // Commits the code, initialises the machine fully and calls the function; the error text, empty
  // for success.
  std::string Run(const char16_t* function = u"main", std::initializer_list<QVTObject*> arguments = {}) {
    p->Commit();
    if (const char* error = ctx->Initialize(image, true)) return error;
    return CallAgain(function, arguments);
  }
  // Neither commits nor initialises, so a test can make a further call on the state that Run left
  // behind.
  std::string CallAgain(const char16_t* function, std::initializer_list<QVTObject*> arguments = {}) {
    const uint32_t* address = image->GetFunctionAddress(function);
    EXPECT_NE(address, nullptr);
    if (address == nullptr) return "no function";
    EPtrArray list;
    for (QVTObject* o : arguments) list.Add(o);
    const char* error = ctx->Call(*address, &list);
    // The arguments are deleted after the call whether or not it succeeded, so they must be heap
    // objects that the test does not use again.
    for (QVTObject* o : arguments) delete o;
    return error != nullptr ? error : "";
  }
  // The final result as an Integer value; fails the test when it is something else.
  int32_t IntegerResult() {
    QVTObject* r = ctx->finalResult;
    EXPECT_NE(r, nullptr);
    if (r == nullptr || r->header.type != qvtObjectInteger) {
      ADD_FAILURE() << "not an Integer: " << (r != nullptr ? r->header.type : -1);
      return -999999;
    }
    return static_cast<QVTInteger*>(r)->value;
  }
  std::u16string StringResult() {
    QVTObject* r = ctx->finalResult;
    if (r == nullptr || r->header.type != qvtObjectString) {
      ADD_FAILURE() << "not a String";
      return u"";
    }
    return Units(static_cast<QVTString*>(r)->text);
  }
  QVTObject* Global(const char16_t* name) { return image->GetGlobalVariable(name); }
  // A missing variable and one of another type both give -999999 without recording a failure,
  // unlike IntegerResult, so the caller has to compare the value.
  int32_t GlobalInteger(const char16_t* name) {
    QVTObject* g = Global(name);
    return g != nullptr && g->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(g)->value : -999999;
  }

  QVTExecutionImage* image = nullptr;
  Program* p = nullptr;
};
