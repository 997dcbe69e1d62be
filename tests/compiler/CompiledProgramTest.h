// A fixture for programs compiled from source, linked and run on a machine: Build compiles a source
// into a fresh image and starts a machine on it, Call and Run call its functions by name.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../script/ScriptTestSupport.h"
#include "base/ErrorCode.h"
#include "base/PtrArray.h"
#include "base/StreamBuffer.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceStream.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"

// Stops at the first error and keeps it as "message@file:line".
class StoppingCompiler : public QVTCompiler {
 public:
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    errors += std::string(message) + "@" + (file != nullptr ? file : "") + ":" + std::to_string(lineNumber) + "\n";
    return ErrAborted;
  }
  std::string errors;
};

// Compiles the source into the image as "prog.qvs" and links it: the first error, empty when all
// went well.
inline std::string CompileAndLink(QVTExecutionImage* image, const char16_t* source) {
  StoppingCompiler compiler;
  compiler.Initialize(image, "prog.qvs");
  QVTSourceStream stream(source);
  compiler.CompileSource(&stream, "prog.qvs");
  if (!compiler.errors.empty()) return compiler.errors;
  if (EErrorCode error = compiler.EndCompile()) return GetErrorMessage(error);
  if (const char* error = image->ResolveLinks()) return error;
  return "";
}

class CompiledProgramTest : public ScriptRuntimeTest {
 protected:
  void TearDown() override {
    if (machine != nullptr) {
      machine->Reset(true);
      delete machine;
      machine = nullptr;
    }
    delete target;
    target = nullptr;
    ScriptRuntimeTest::TearDown();
  }

  // Compiles the source into a fresh image, links it and starts a machine on it; the first error,
  // empty when all went well.
  std::string Build(const char16_t* source) {
    delete target;
    target = new QVTExecutionImage;
    if (std::string error = CompileAndLink(target, source); !error.empty()) return error;
    machine = new QVTContext;
    const char* error = machine->Initialize(target, true);
    return error != nullptr ? error : "";
  }
  // Calls a function by name with the arguments (taken over); the error text, empty for success.
  std::string Call(const char16_t* name, std::initializer_list<QVTObject*> arguments = {}) {
    EPtrArray list;
    for (QVTObject* o : arguments) list.Add(o);
    const uint32_t* address = target->GetFunctionAddress(name);
    std::string result = "no function";
    if (address != nullptr) {
      const char* error = machine->Call(*address, &list);
      result = error != nullptr ? error : "";
    }
    for (QVTObject* o : arguments) delete o;
    return result;
  }
  // The machine's final result as an Integer; a failure when it is none.
  int32_t IntegerResult() const {
    QVTObject* r = machine->finalResult;
    if (r == nullptr || r->header.type != qvtObjectInteger) {
      ADD_FAILURE() << "not an Integer";
      return -999999;
    }
    return static_cast<QVTInteger*>(r)->value;
  }
  // Calls a function with Integer arguments; its Integer result, or a failure.
  int32_t Run(const char16_t* name, std::initializer_list<int32_t> arguments = {}) {
    EPtrArray list;
    for (int32_t value : arguments) list.Add(new QVTInteger(value));
    const uint32_t* address = target->GetFunctionAddress(name);
    const char* error = address != nullptr ? machine->Call(*address, &list) : "no function";
    for (uint32_t i = 0; i < list.GetSize(); ++i) delete static_cast<QVTObject*>(list.GetAt(i));
    if (error != nullptr) {
      ADD_FAILURE() << error;
      return -999999;
    }
    return IntegerResult();
  }

  QVTExecutionImage* target = nullptr;
  QVTContext* machine = nullptr;
};

// The text dump of an object.
inline std::string DumpText(QVTObject* object, QVTContext* machine) {
  EStreamBuffer out;
  object->DumpObject(&out, 0, machine);
  std::string text(out.GetLength(), '\0');
  out.Read(text.data(), uint32_t(text.size()));
  return text;
}

// A call of the function at address (none: "no run") with the Integer argument: the call's error
// text followed by " => " and the dump of its result; with stacks, also the dumps of what is left on
// the stack and in the transfer array.
inline std::string CalledOutcome(QVTContext* machine, const uint32_t* address, int32_t argument, bool stacks) {
  EPtrArray list;
  list.Add(new QVTInteger(argument));
  const char* failure = address != nullptr ? machine->Call(*address, &list) : "no run";
  delete static_cast<QVTObject*>(list.GetAt(0));
  std::string outcome = failure != nullptr ? failure : "";
  if (QVTObject* r = machine->finalResult) outcome += " => " + DumpText(r, machine);
  if (stacks)
    outcome += " | stack " + DumpText(&machine->valueStack, machine) + " | transfer " +
               DumpText(&machine->transfer, machine);
  return outcome;
}

// Compiles the source into a fresh image and calls its function "run" on the machine: the compile
// error, or the call's outcome as CalledOutcome gives it; with ranTranslated, also whether run is
// translated and a second call of it completed on its translation.
inline std::string RunOutcome(QVTContext* machine, const char16_t* source, int32_t argument, bool stacks,
                              bool* ranTranslated = nullptr) {
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
  std::string outcome;
  if (const char* error = machine->Initialize(&image, true)) {
    outcome = error;
  } else {
    const uint32_t* address = image.GetFunctionAddress(u"run");
    outcome = CalledOutcome(machine, address, argument, stacks);
    if (ranTranslated != nullptr && address != nullptr) {
      // Translated, and the call made again completes on the translation.
      const uint64_t runs = machine->TranslatedRunCount();
      *ranTranslated = machine->IsTranslatedFunction(*address);
      CalledOutcome(machine, address, argument, stacks);
      *ranTranslated = *ranTranslated && machine->TranslatedRunCount() > runs;
    }
  }
  machine->Reset(true);
  return outcome;
}

// A program of the translation's tests: whether run is translated and its calls complete on the
// translation, and the arguments it is called with.
struct TierCase {
  const char16_t* source;
  bool translated;
  std::vector<int32_t> arguments;
};

// RunOutcome of the source on a fresh machine, with the translation on or off.
inline std::string TierOutcome(const char16_t* source, int32_t argument, bool translated, bool* ran = nullptr) {
  QVTContext machine;
  machine.translatedCalls = translated;
  return RunOutcome(&machine, source, argument, true, ran);
}

// Every case gives the general path's outcome with the translation on, for each of its arguments,
// and runs on its translation exactly when it says so.
template <size_t N>
void ExpectTierCasesAlike(const TierCase (&cases)[N]) {
  for (const auto& c : cases) {
    for (int32_t argument : c.arguments) {
      bool ran = false;
      const std::string general = TierOutcome(c.source, argument, false);
      EXPECT_EQ(TierOutcome(c.source, argument, true, &ran), general) << "case " << &c - cases << ", argument " << argument;
      EXPECT_EQ(ran, c.translated) << "case " << &c - cases << ", argument " << argument;
    }
  }
}

// Every case gives the general path's outcome with the translation on, for each of its arguments,
// while run itself may stay on the general path: translated says whether the member functions it
// calls complete on their translations.
template <size_t N>
void ExpectMemberCallsAlike(const TierCase (&cases)[N]) {
  for (const auto& c : cases) {
    for (int32_t argument : c.arguments) {
      QVTContext machine;
      const std::string general = TierOutcome(c.source, argument, false);
      EXPECT_EQ(RunOutcome(&machine, c.source, argument, true), general) << "case " << &c - cases;
      EXPECT_EQ(machine.TranslatedRunCount() > 0, c.translated) << "case " << &c - cases << ", argument " << argument;
    }
  }
}

// Programs whose run(argument) is called twice in a row on one machine.
struct TwoCallCase {
  const char16_t* source;
  std::vector<int32_t> arguments;
  // The arguments for which an exception leaves run: the same outcome, made by the general path.
  std::vector<int32_t> uncaught = {};
  // Whether the program's second call must complete on its translation.
  bool translated = true;
};

// The outcomes of two calls of run(argument) in a row on one machine, the translation on or off,
// and (with ran) whether the second one completed on its translation.
inline std::string TwoCallOutcomes(const char16_t* source, int32_t argument, bool translated, bool* ran = nullptr) {
  QVTContext machine;
  machine.translatedCalls = translated;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
  std::string outcome;
  if (const char* error = machine.Initialize(&image, true)) {
    outcome = error;
  } else {
    const uint32_t* address = image.GetFunctionAddress(u"run");
    outcome = CalledOutcome(&machine, address, argument, true);
    const uint64_t runs = machine.TranslatedRunCount();
    outcome += " / " + CalledOutcome(&machine, address, argument, true);
    if (ran != nullptr) *ran = address != nullptr && machine.TranslatedRunCount() > runs;
  }
  machine.Reset(true);
  return outcome;
}

// Every case gives the general path's outcome on both calls with the translation on (and, where
// translated says so, completes the second on it); an uncaught argument's outcome is an error.
template <size_t N>
void ExpectTwoCallCasesAlike(const TwoCallCase (&cases)[N]) {
  for (const auto& c : cases) {
    for (int32_t argument : c.arguments) {
      bool ran = false;
      const std::string general = TwoCallOutcomes(c.source, argument, false);
      EXPECT_EQ(TwoCallOutcomes(c.source, argument, true, &ran), general)
          << "case " << &c - cases << ", argument " << argument;
      if (c.translated) EXPECT_TRUE(ran) << "case " << &c - cases << ", argument " << argument;
    }
    for (int32_t argument : c.uncaught) {
      const std::string general = TwoCallOutcomes(c.source, argument, false);
      EXPECT_EQ(general.rfind(" => ", 0), std::string::npos) << general;
      EXPECT_EQ(TwoCallOutcomes(c.source, argument, true), general) << "case " << &c - cases << ", argument " << argument;
    }
  }
}

// The runs on translations that the second call of run completes on a fresh machine (the first
// one translates): 1 when the call is one run whose member calls are all frames of it; a run
// dropped has the general path redo the call, its member calls then runs of their own.
inline uint64_t RunsOfOneCall(const char16_t* source, int32_t argument) {
  QVTContext machine;
  machine.translatedCalls = true;
  QVTExecutionImage image;
  if (!CompileAndLink(&image, source).empty() || machine.Initialize(&image, true) != nullptr) return 0;
  const uint32_t* address = image.GetFunctionAddress(u"run");
  CalledOutcome(&machine, address, argument, false);
  const uint64_t before = machine.TranslatedRunCount();
  CalledOutcome(&machine, address, argument, false);
  const uint64_t runs = machine.TranslatedRunCount() - before;
  machine.Reset(true);
  return runs;
}

// A call of a program's function by its name with an Integer argument.
struct NamedCall {
  const char16_t* function;
  int32_t argument;
};

// The outcomes of the calls in order, made rounds times over on one machine (a round sees the
// globals the one before left), each followed by the global space; with between, a change made to
// the globals after the first round; with runs, the translated runs made.
inline std::string GlobalCallsOutcome(const char16_t* source, const std::vector<NamedCall>& calls, bool translated,
                                      uint64_t* runs = nullptr, void (*between)(QVTExecutionImage*) = nullptr,
                                      int rounds = 2) {
  QVTContext machine;
  machine.translatedCalls = translated;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
  if (const char* error = machine.Initialize(&image, true)) return error;
  std::string outcome;
  for (int round = 0; round < rounds; ++round) {
    if (round == 1 && between != nullptr) between(&image);
    for (const NamedCall& c : calls) {
      outcome += CalledOutcome(&machine, image.GetFunctionAddress(c.function), c.argument, true);
      outcome += " | globals " + DumpText(&image.globalSpace, &machine) + "\n";
    }
  }
  if (runs != nullptr) *runs = machine.TranslatedRunCount();
  machine.Reset(true);
  return outcome;
}

// The general path's outcome of the calls, which the translation gives too; the translated runs
// made.
inline uint64_t ExpectGlobalCallsAlike(const char16_t* source, const std::vector<NamedCall>& calls,
                                       void (*between)(QVTExecutionImage*) = nullptr, int rounds = 2) {
  uint64_t runs = 0;
  const std::string general = GlobalCallsOutcome(source, calls, false, nullptr, between, rounds);
  EXPECT_EQ(GlobalCallsOutcome(source, calls, true, &runs, between, rounds), general);
  EXPECT_EQ(general.find("no run"), std::string::npos) << general;
  return runs;
}
