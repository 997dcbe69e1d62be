/*
 * Exercises how the script machine finds what a name refers to, both when it creates objects and
 * when it calls functions. Most tests assemble a small program through p, run it, and compare the
 * error text and the integer result; others call CreateObject or Initialize on the context
 * directly. Registered classes, plugin hooks and the system function table are installed through
 * free functions and not through ctx, so the tests that set them also take them back at their end.
 * The last tests cover argument passing and what Initialize and Reset do to globals.
 */
#include <gtest/gtest.h>

#include "ProgramTestSupport.h"
#include "script/machine/Hash.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"

namespace {

using Calls = ProgramTest;

// A runtime class of a higher library, as it registers itself.
class Gadget : public DoubleValue {
 public:
  Gadget() : DoubleValue(qvtObjectOther, u"Gadget") {}
};
QVTObject* MakeGadget(QVTContext*) { return new Gadget; }

TEST_F(Calls, CreateObjectByTypeAndName) {
  p->Function(u"T::T");
  p->Ret(1);
  p->Commit();
  // With false no globals are built, yet CreateObject can already resolve the image's classes.
  ASSERT_EQ(ctx->Initialize(image, false), nullptr);
  struct Case {
    int32_t type;
    const char16_t* name;
    int32_t expectedType;  // -1: no object
    bool constructor;
  } cases[] = {
      {0, u"integer", qvtObjectInteger, false}, {0, u"HASH", qvtObjectHash, false},
      {0, u"Reference", qvtObjectReference, false}, {4, nullptr, qvtObjectInteger, false},
      {6, nullptr, qvtObjectString, false},      {0, u"T", qvtObjectOther, true},
      {0, u"U", -1, false},                      {0, u"window", -1, false},
      {0, u"Window", -1, false},
  };
  // Built-in names match in any case (HASH gives a Hash), and a null name leaves the choice to the
  // type number. T counts as a class because the image has a function T::T; U has none, so it
  // gives no object.
  for (const Case& c : cases) {
    // Preset to an arbitrary number, so that a match below shows CreateObject wrote the
    // constructor address or kNoConstructor itself.
    uint32_t constructor = 12345;
    QVTObject* o = ctx->CreateObject(c.type, c.name, &constructor);
    if (c.expectedType < 0) {
      EXPECT_EQ(o, nullptr);
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->header.type, c.expectedType);
    EXPECT_EQ(constructor, c.constructor ? *image->GetFunctionAddress(u"T::T") : kNoConstructor);
    if (c.constructor) {
      EXPECT_EQ(std::u16string(o->GetTypeName()), u"T");
    }
    if (c.expectedType == qvtObjectInteger) {
      EXPECT_EQ(static_cast<QVTInteger*>(o)->value, 0);
    }
    ctx->DeleteObject(o);
  }
  // A registered class is made by its exact name only.
  EXPECT_FALSE(RegisterScriptClass(u"Gizmo", MakeGadget));
  // The loop above got no object for this same name, so the object made next comes from this
  // registration.
  ASSERT_TRUE(RegisterScriptClass(u"Window", MakeGadget));
  QVTObject* window = ctx->CreateObject(0, u"Window", nullptr);
  EXPECT_NE(window, nullptr);
  delete window;
  EXPECT_EQ(ctx->CreateClassObject(0, u"window", nullptr), nullptr);
  // Drops MakeGadget again, since the registration does not belong to ctx and would outlast this
  // test.
  RegisterScriptClass(u"Window", nullptr);
}

TEST_F(Calls, PluginHooksMakeObjectsAndAnswerCalls) {
  // Static because a lambda converted to a plain function pointer cannot capture, but may still
  // use a static local.
  static std::u16string asked;
  static QVTPluginHooks hooks = {
      nullptr, nullptr,
      [](QVTContext*, const char16_t* name) -> QVTObject* {
        asked = name;
        return asked == u"Plugged" ? new Gadget : nullptr;
      },
      [](QVTContext* ctx, const char16_t* name, bool* found) -> const char* {
        *found = std::u16string(name) == u"exported";
        // With found false the null return means that the name is not the hook's; with found true
        // it means that the call succeeded.
        if (!*found) return nullptr;
        // The size has to be read before ClearTransfer empties the array. Two arguments give 2 *
        // 100 = 200.
        ctx->PushObject(ctx->NewIntegerObject(ctx->transfer.elements.GetSize() * 100));
        ctx->ClearTransfer();
        return nullptr;
      }};
  SetPluginHooks(&hooks);
  p->Function(u"main");
  p->Enter(u"main").Int(1).Int(2).Call(u"exported", 2).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 200);
  QVTObject* o = ctx->CreateObject(0, u"Plugged", nullptr);
  EXPECT_NE(o, nullptr);
  delete o;
  // The hook declines this name, and asked shows that it was consulted nevertheless.
  EXPECT_EQ(ctx->CreateObject(0, u"Other", nullptr), nullptr);
  EXPECT_EQ(asked, u"Other");
  SetPluginHooks(nullptr);
}

TEST_F(Calls, ImageFunctionsComeBeforeSystemFunctions) {
  static const QVTSystemFunction handlers[] = {
      [](QVTContext* ctx) { return ctx->PushObject(ctx->NewIntegerObject(-7)); },  // GetSystemPerformance
      [](QVTContext* ctx) { return ctx->PushObject(ctx->NewIntegerObject(-8)); },  // SetSystemPerformance
  };
  SetSystemFunctionTable(handlers, 2);
  p->Function(u"GetSystemPerformance");
  p->Enter(u"GetSystemPerformance").Int(1).Ret(0);
  p->Function(u"main");
  p->Enter(u"main").Call(u"GetSystemPerformance", 0).Call(u"SetSystemPerformance", 0).Op(0).Ret(0);
  EXPECT_EQ(Run(), "");
  // The image's own function gives 1 and the table's second handler -8, so the sum is -7. Had the
  // table's first handler won, it would be -15.
  EXPECT_EQ(IntegerResult(), 1 - 8);
  SetSystemFunctionTable(nullptr, 0);
}

// A call site that found a system function last calls the handler that the table installed now
// holds, with the arguments handed over and gone after it, and fails as the general path does once
// the table no longer holds the function.
TEST_F(Calls, ACallSiteOfASystemFunctionFollowsTheTablesAndTheImage) {
  static const QVTSystemFunction first[] = {
      // GetSystemPerformance: the count of its arguments and the first one, which it is handed.
      [](QVTContext* ctx) {
        const QVTElementArray& arguments = ctx->transfer.elements;
        const QVTObject* a = arguments.GetSize() != 0 ? arguments.GetAt(0) : nullptr;
        // A missing or non-Integer argument counts as 0, so the result still tells how many
        // arguments arrived.
        const int32_t value = a != nullptr && a->header.type == qvtObjectInteger ? static_cast<const QVTInteger*>(a)->value : 0;
        return ctx->PushObject(ctx->NewIntegerObject(int32_t(arguments.GetSize()) * 100 + value));
      },
      [](QVTContext* ctx) { return ctx->PushObject(ctx->NewIntegerObject(-8)); },  // SetSystemPerformance
  };
  static const QVTSystemFunction second[] = {
      [](QVTContext* ctx) { return ctx->PushObject(ctx->NewIntegerObject(-70)); },
      [](QVTContext* ctx) { return ctx->PushObject(ctx->NewIntegerObject(-80)); },
  };
  SetSystemFunctionTable(first, 2);
  p->Function(u"main");
  p->Enter(u"main").Int(5).Call(u"GetSystemPerformance", 1).Call(u"SetSystemPerformance", 0).Op(0).Ret(0);
  EXPECT_EQ(Run(), "");
  // One argument of value 5 gives 1 * 100 + 5 = 105.
  EXPECT_EQ(IntegerResult(), 105 - 8);
  // Runs the same call sites again, now that they have found their functions once.
  EXPECT_EQ(CallAgain(u"main"), "");
  EXPECT_EQ(IntegerResult(), 105 - 8);
  EXPECT_EQ(ctx->transfer.elements.GetSize(), 0u);
  SetSystemFunctionTable(second, 2);
  EXPECT_EQ(CallAgain(u"main"), "");
  // A site still holding a handler of the first table would bring 105 or -8 into this sum.
  EXPECT_EQ(IntegerResult(), -70 - 80);
  // A table without SetSystemPerformance: the call fails as a call of an unknown name does.
  SetSystemFunctionTable(second, 1);
  EXPECT_EQ(CallAgain(u"main"), "関数 'SetSystemPerformance' が見つかりません。");
  SetSystemFunctionTable(second, 2);
  // The failure does not stick to the call site: once the table holds the function again, the same
  // code works.
  EXPECT_EQ(CallAgain(u"main"), "");
  EXPECT_EQ(IntegerResult(), -70 - 80);
  SetSystemFunctionTable(nullptr, 0);
}

TEST_F(Calls, StringCallCallsTheFunctionItNames) {
  // twice(n) = n * 2; main: "twice".Call(21)
  p->Function(u"twice");
  p->Enter(u"twice", {{4, u"n"}}).Var(u"n").Int(2).Op(2).Ret(0);
  p->Function(u"main");
  // The count of 2 takes in the String the call is made on as well as 21, so twice receives only n
  // = 21 and returns 42.
  p->Enter(u"main").Str(u"twice").Int(21).Call(u"Call", 2, 2).Ret(0);
  p->Function(u"empty");
  p->Enter(u"empty").Str(u"").Call(u"Call", 1, 2).Ret(0);
  p->Function(u"unknown");
  p->Enter(u"unknown").Str(u"nowhere").Call(u"Call", 1, 2).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 42);
  EXPECT_EQ(CallAgain(u"empty"), "String::Call の呼び出し\n不正な関数の呼び出しです。");
  EXPECT_EQ(CallAgain(u"unknown"), "String::Call の呼び出し\n関数 'nowhere' が見つかりません。");
}

TEST_F(Calls, MemberFunctionsOfThis) {
  // S::S(this) gives this.n := 4; S::Get(this) returns Get2() + this.n, where Get2 is a plain function
  // reached by a kind-5 call that this (a Structure) does not answer
  p->Function(u"S::S");
  p->Enter(u"S::S", {{1, u"this"}}).NewVar(4, u"n", 2).Var(u"n", 2).Int(4).Store().Free().Ret(1);
  p->Function(u"Get2");
  p->Enter(u"Get2").Int(2).Ret(0);
  p->Function(u"S::Get");
  p->Enter(u"S::Get", {{1, u"this"}}).Call(u"Get2", 0, 5).Var(u"n", 2).Op(0).Ret(0);
  p->Function(u"main");
  // Creating s with class S runs S::S, which gives it the n that S::Get reads: 2 + 4 = 6.
  p->Enter(u"main").NewVar(0, u"s", 1, u"S").Var(u"s").Call(u"S::Get", 1).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 6);
}

TEST_F(Calls, CallCopiesArgumentsAndKeepsReferencesBound) {
  // inc(r, v) adds v to what r refers to
  p->Function(u"inc");
  p->Enter(u"inc", {{1, u"r"}, {4, u"v"}}).Var(u"r").Var(u"v").Store(0).Free().Ret(1);
  p->Commit();
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  QVTInteger x(5), v(3);
  // x and v live on the C++ stack, so the arguments passed are heap objects: a Reference bound to
  // x and a copy of v. Adding through r turns x from 5 into 8, while v stays 3.
  EXPECT_EQ(CallAgain(u"inc", {new DoubleReference(&x), v.Duplicate()}), "");
  EXPECT_EQ(x.value, 8);
  EXPECT_EQ(v.value, 3);
}

TEST_F(Calls, InitializeBuildsDataAndGlobalsAndRunsModules) {
  // T::T(this) sets this.v := 9; the module code sets g := g + 1
  p->Function(u"T::T");
  p->Enter(u"T::T", {{1, u"this"}}).NewVar(4, u"v", 2).Var(u"v", 2).Int(9).Store().Free().Ret(1);
  // Taken before the module code is emitted, so that it is the address of its first instruction.
  uint32_t module = p->Here();
  p->Var(u"g", 3).Int(1).Store(0).Free().Ret(1);
  p->e.DeclareGlobal(u"g", new QVTInteger(41));
  p->e.DeclareGlobal(u"t", new QVTStructure(u"T"));
  p->e.DeclareData(u"d", new QVTStructure(u"T"));
  image->moduleEntries.AddPosition(module);
  p->Commit();

  ASSERT_EQ(ctx->Initialize(image, false), nullptr);
  EXPECT_EQ(Global(u"g"), nullptr);
  EXPECT_EQ(ctx->interruptEvent, nullptr);

  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  // 41 + 1: the module code ran exactly once, after g had its declared value.
  EXPECT_EQ(GlobalInteger(u"g"), 42);
  // One is declared as a global and the other as data; the constructor must have run for both.
  for (const char16_t* name : {u"t", u"d"}) {
    auto* t = static_cast<QVTHash*>(Global(name));
    ASSERT_NE(t, nullptr);
    QVTString key(u"v");
    int32_t index = -1;
    ASSERT_EQ(t->GetElementIndex(&index, &key), nullptr);
    QVTObject* v = t->GetElement(index);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(static_cast<QVTInteger*>(v)->value, 9);
  }
  // Reset(false) keeps the globals with their values; Reset(true) removes them.
  ctx->Reset(false);
  EXPECT_EQ(GlobalInteger(u"g"), 42);
  ctx->Reset(true);
  EXPECT_EQ(Global(u"g"), nullptr);
}

TEST_F(Calls, AFailingConstructorEndsInitialize) {
  p->Function(u"T::T");
  // The Real is no flag that JumpIf accepts, so the constructor fails there. The label directly
  // follows the jump, so the jump itself would change nothing.
  p->Enter(u"T::T", {{1, u"this"}}).Real(1.0).JumpIf(1, "x").Label("x").Ret(1);
  p->e.DeclareGlobal(u"t", new QVTStructure(u"T"));
  p->e.DeclareGlobal(u"after", new QVTInteger(1));
  p->Commit();
  // The constructor's error text comes back from Initialize unchanged, and the global declared
  // behind t is absent afterwards.
  EXPECT_EQ(Text(ctx->Initialize(image, true)), "条件判定命令に判定フラグが指定されていません。");
  EXPECT_EQ(Global(u"after"), nullptr);
}

}  // namespace
