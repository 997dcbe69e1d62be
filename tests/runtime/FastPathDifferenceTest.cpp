// The machine's fast paths (fused sequences, calls on translations) change no result: every Quorvel
// case of tests/scripts and a few hundred generated programs print the same with them on and off,
// end with the same error, and leave saved contexts equal byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../TestFolder.h"
#include "base/MemoryFile.h"
#include "base/RawFile.h"
#include "script/compiler/CompilerServices.h"
#include "script/compiler/HalvetCompiler.h"
#include "script/compiler/SourceStream.h"
#include "script/machine/Context.h"
#include "script/machine/Environment.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/ScriptRuntime.h"
#include "script/runtime/RuntimeClasses.h"

namespace {

// What one run left: its standard output, its error text, the machine's context saved after the
// run, and the files it wrote in its save folder (saved contexts among them); and the calls made on
// translations, with whether each function named in probes is one.
struct Outcome {
  std::string output;
  std::string error;
  std::vector<uint8_t> context;
  std::map<std::string, std::string> files;
  uint64_t translatedRuns = 0;
  std::map<std::u16string, bool> translated;
};

class FastPathDifference : public testsupport::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // What the process entry lends the machine: the compiler's services and the runtime classes.
    RegisterCompilerServices();
    RegisterScriptRuntimeClasses();
    EQuorvelScript::Initialize(0);
  }
  void TearDown() override {
    EQuorvelScript::Release();
    TempFolderTest::TearDown();
  }

  // Compiles source (read from a file when path is given) and runs main in a fresh save folder,
  // with both switches set to fast; standard output goes to a file for the run. False when the
  // program does not compile.
  bool RunOnce(const std::string& source, const std::string& path, const std::string& folder, bool fast,
               Outcome* out) {
    QVTExecutionImage image;
    {
      QVTSourceStream stream;
      EHalvetCompiler compiler;
      compiler.baseDirectory = (folder + "\\").c_str();
      EErrorCode result = ErrSuccess;
      if (!path.empty()) {
        ERawFile file;
        result = file.Open(path.c_str(), UVOFileObject::modeRead);
        if (result == ErrSuccess) result = stream.LoadTextFile(&file);
      } else {
        stream = source.c_str();
      }
      if (result == ErrSuccess) result = compiler.Initialize(&image, "case.qvs");
      if (result == ErrSuccess) result = compiler.CompileSource(&stream, "case.qvs");
      if (result == ErrSuccess) result = compiler.EndCompile();
      if (result != ErrSuccess || compiler.errorCount != 0 || image.ResolveLinks() != nullptr) return false;
    }
    const std::string save = Disk(fast ? "fast" : "plain");
    std::filesystem::remove_all(save);
    std::filesystem::create_directories(save);
    // The case's own files travel with it, as its runner copies them.
    if (!path.empty()) {
      const std::string stem = std::filesystem::path(path).stem().string() + "_";
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(stem, 0) == 0)
          std::filesystem::copy_file(entry.path(), save + "/" + entry.path().filename().string());
    }
    const std::string captured = save + ".out";
    std::fflush(stdout);
    const int saved = dup(1);
    const int sink = open(captured.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    dup2(sink, 1);
    close(sink);
    {
      QVTEnvironment environment;
      environment.saveDirectory = save.c_str();
      auto* machine = new QVTContext;
      machine->fastPaths = fast;
      machine->translatedCalls = fast;
      machine->environment = &environment;
      const char* error = machine->Initialize(&image, true);
      if (error == nullptr) {
        if (uint32_t* main = image.GetFunctionAddress(u"main")) {
          EPtrArray arguments;
          error = machine->Call(*main, &arguments);
        }
      }
      out->error = error != nullptr ? GetErrorMessage(EErrorCode(error)) : "";
      out->translatedRuns = machine->TranslatedRunCount();
      for (const std::u16string& name : probes)
        if (uint32_t* address = image.GetFunctionAddress(name.c_str()))
          out->translated[name] = machine->IsTranslatedFunction(*address);
      EMemoryFile context;
      EXPECT_EQ(context.Create(0), 0);
      if (const char* failure = machine->SaveContext(&context)) out->error += std::string(" / save: ") + failure;
      out->context.assign(context.GetBuffer(), context.GetBuffer() + context.GetLength());
      machine->Reset(true);
      delete machine;
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    out->output = testsupport::ReadWholeFile(captured);
    for (const auto& entry : std::filesystem::directory_iterator(save))
      out->files[entry.path().filename().string()] = testsupport::ReadWholeFile(entry.path().string());
    return true;
  }

  // Both runs of one program; false when it does not compile. The fast run is kept in last.
  bool Compare(const std::string& source, const std::string& path, const std::string& folder,
               const std::string& name) {
    Outcome& fast = last;
    Outcome plain;
    fast = Outcome();
    if (!RunOnce(source, path, folder, true, &fast)) return false;
    EXPECT_TRUE(RunOnce(source, path, folder, false, &plain));
    EXPECT_EQ(fast.output, plain.output) << name;
    EXPECT_EQ(fast.error, plain.error) << name;
    EXPECT_TRUE(fast.context == plain.context) << name << ": the saved contexts differ";
    EXPECT_TRUE(fast.files == plain.files) << name << ": the files written differ";
    EXPECT_FALSE(fast.context.empty()) << name;
    EXPECT_EQ(plain.translatedRuns, 0u) << name;
    return true;
  }

  // The functions whose translation the fast runs look at, and the last fast run.
  std::vector<std::u16string> probes;
  Outcome last;
};

TEST_F(FastPathDifference, EveryScriptCasePrintsTheSameAndSavesTheSameContext) {
  const std::string folder = HALVET_SCRIPT_CASES;
  uint32_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".qvs") continue;
    const std::string text = testsupport::ReadWholeFile(entry.path().string());
    // A case that opens a window needs a display; the display tests run it.
    if (text.find("Window ") != std::string::npos) continue;
    EXPECT_TRUE(Compare("", entry.path().string(), folder, entry.path().filename().string()))
        << entry.path() << " does not compile";
    ++cases;
  }
  EXPECT_GT(cases, 10u) << "the cases were not found in " << folder;
}

// Quorvel programs drawn at random over the value types, containers, a structure with member
// functions, calls with typed and Reference parameters, loops and Try / Throw. Every value stays
// bounded (texts cut back, indexes within the Array, divisors nonzero), so that programs run to
// their end, and every variable is printed at the end.
class ProgramGenerator {
 public:
  explicit ProgramGenerator(uint32_t seed) : random_(seed) {}

  std::string Program() {
    std::string p;
    p += "DeclareType File\nFile out\n\n";
    p += "Function say(Reference v)\n  out.WriteText(v)\nEndFunc\n\n";
    p += "Structure Unit\n  Integer n := 1\n  Real r := 0.5\n  String name := \"u\"\nEndStruct\n\n";
    p += "Function Unit::tick(Real dt)\n  this.r += dt\n  this.n += 1\n  Return this.n\nEndFunc\n\n";
    p += "Function Unit::label()\n  Return this.name + String(this.n)\nEndFunc\n\n";
    p += "Function mix(Integer a, Real b, String c)\n  Return a * 3 + Integer(b) + c.GetLength()\nEndFunc\n\n";
    p += "Function bump(Reference list, Integer by)\n  list[0] += by\n  list += by\nEndFunc\n\n";
    p += "Function risky(Integer v)\n  If (v % 3 == 0)\n    Throw (v, \"risky \" + String(v))\n  EndIf\n"
         "  Return v + 1\nEndFunc\n\n";
    p += "Function twice(Real x)\n  Return x * 2.0\nEndFunc\n\n";
    // Integer functions and an Integer member function, which calls may run on translations.
    p += "Function digits(Integer a, Integer b)\n  Integer t := 0\n  While a > 0\n    t += a % 10 + b\n"
         "    a := a / 10\n  EndWhile\n  Return t\nEndFunc\n\n";
    p += "Function fold(Integer n)\n  If (n < 2)\n    Return n\n  EndIf\n  Return fold(n - 1) + n % 3\nEndFunc\n\n";
    p += "Function Unit::add(Integer v)\n  this.n += v\nEndFunc\n\n";
    // Member functions and members of the elements of an Array of structures, each its own object.
    p += "Function crowd(Integer n)\n  Array us\n  For k := 0 To 2\n    Unit v\n    v.n := k + n % 5\n    us += v\n"
         "  Next\n  Integer t := 0\n  For k := 0 To 2\n    t += us[k].tick(0.5) + us[k].drift(0.25)\n"
         "    us[k].n -= 1\n    t += us[k].n % 7\n  Next\n  Return t + Integer(us[1].r)\nEndFunc\n\n";
    // A member function on Real and String members with a Real parameter.
    p += "Function Unit::drift(Real dt)\n  this.r += dt * 0.5\n  If (this.r > 20.0)\n    this.r := this.r - 20.0\n"
         "  EndIf\n  Return this.n + this.name.GetLength()\nEndFunc\n\n";
    // Real and mixed functions, and one that throws, which the translation takes too.
    p += "Function blend(Real x, Integer n)\n  Real acc := 0.5\n  For k := 1 To n % 6\n    acc += x * k - 0.25\n"
         "    If (acc > 50.0)\n      acc := acc / 3.0\n    EndIf\n  Next\n  Return acc\nEndFunc\n\n";
    p += "Function scale(Integer a, Real f)\n  Integer k := a\n  k += f\n  Real q := Real(k) * f\n"
         "  If (q < a)\n    Return Integer(q) - a / 3\n  EndIf\n  Return k + Integer(-q * 0.5)\nEndFunc\n\n";
    p += "Function tag(String s, Integer n)\n  String t := s + \":\" + String(n % 10)\n  If (t < \"m\")\n    t += \"<\"\n"
         "  EndIf\n  Return t\nEndFunc\n\n";
    p += "Function width(String s, Real f)\n  Return Integer(s.GetLength() * f)\nEndFunc\n\n";
    p += "Function checked(Integer v)\n  If (v % 4 == 1)\n    Throw (v % 9, \"checked\")\n  EndIf\n"
         "  Return v / 2 + digits(v, 1)\nEndFunc\n\n";
    p += "Function words(Integer n)\n  Array list\n  For i := 0 To n % 7\n    list += \"w\" + String(i)\n  Next\n"
         "  Integer t := 0\n  For w | list[k]\n    t += w.GetLength() * (k + 1)\n  Next\n  Return t\nEndFunc\n\n";
    p += "Function safe(Integer v)\n  Integer s := 1\n  Try\n    s += 60 / (v % 5)\n    s += checked(v)\n"
         "  Catch (Integer code, String text)\n    s -= code + text.GetLength()\n  EndTry\n  Return s\nEndFunc\n\n";
    // Objects of a function's own: a File and Hashes only declared, one made in every round.
    p += "Function ledger(Integer n)\n  File note\n  Hash seen\n  seen.SetDefaultElement(n % 3)\n  Integer t := 0\n"
         "  For k := 0 To n % 9\n    Hash round\n    round[\"r\" + String(k % 3)] := k\n"
         "    seen[\"s\" + String(k * 5 % 4)] += k * 3 - n % 4\n    t += round[\"r\" + String(k % 3)] + seen[\"q\"]\n"
         "  Next\n  For k := 0 To seen.GetLength() - 1\n    t := t * 3 % 100000 + seen[k]\n  Next\n  Return t\nEndFunc\n\n";
    // Structures of a function's own: members stored and read, member functions called on them.
    p += "Function roster(Integer n)\n  Unit v\n  v.n := n % 7\n  Integer t := v.n\n  For k := 0 To n % 5\n"
         "    Unit w\n    w.n := k\n    t += v.drift(0.25) + w.n * 2\n    String shown := w.label()\n"
         "    t += shown.GetLength() + v.n % 3\n  Next\n  Return t\nEndFunc\n\n";
    p += "Function main()\n  out.Open(\"\", 4)\n";
    p += "  Integer i0 := 1\n  Integer i1 := 7\n  Integer i2 := -3\n";
    p += "  Real r0 := 0.25\n  Real r1 := -1.5\n";
    p += "  String s0 := \"ab\"\n  String s1 := \"xyz\"\n";
    p += "  Array a := {1, 2, 3}\n  Array b\n  Hash h\n  Unit u\n  i0 += u.drift(0.25)\n";
    // Texts that String literals are stored in, appended to and bound through.
    p += "  Array t := {\"p\", \"q\"}\n  Hash w\n  Reference q := \"start\"\n  Reference qs := s0\n";
    loops_ = 0;
    const int statements = 6 + int(random_() % 10);
    const int saveAt = int(random_() % uint32_t(statements));
    for (int k = 0; k < statements; ++k) {
      p += Statement(1, 0);
      // The machine saved mid-run, every local of main and the structure in it.
      if (k == saveAt)
        p += "  File save\n  save.Open(\"state.sav\", 5)\n  say(save.SaveContext(\"check\"))\n  save.Close()\n";
    }
    p += "  say(i0)\n  say(i1)\n  say(i2)\n  say(r0)\n  say(r1)\n  say(s0)\n  say(s1)\n";
    p += "  say(a.GetLength())\n  For x | a[k]\n    say(x)\n  Next\n";
    p += "  say(b.GetLength())\n  For y | b[m]\n    say(y)\n  Next\n";
    p += "  say(h.GetLength())\n  If (h.GetLength() > 0)\n    For k := 0 To h.GetLength() - 1\n"
         "      say(h.GetTagName(k))\n      say(h[k])\n    Next\n  EndIf\n";
    p += "  say(u.label())\n  say(u.r)\n";
    p += "  say(t.GetLength())\n  For x | t[k]\n    say(x)\n  Next\n  say(w.GetLength())\n"
         "  If (w.GetLength() > 0)\n    For k := 0 To w.GetLength() - 1\n      say(w.GetTagName(k))\n"
         "      say(w[k])\n    Next\n  EndIf\n  say(q)\n  say(qs)\nEndFunc\n";
    return p;
  }

 private:
  uint32_t Pick(uint32_t n) { return random_() % n; }
  std::string Indent(int depth) { return std::string(size_t(depth) * 2, ' '); }

  std::string IntegerExpression(int depth) {
    const char* variables[] = {"i0", "i1", "i2"};
    switch (depth > 2 ? Pick(3) : Pick(24)) {
      case 0: return std::to_string(int32_t(Pick(200)) - 50);
      case 1:
      case 2: return variables[Pick(3)];
      case 3: return "(" + IntegerExpression(depth + 1) + " + " + IntegerExpression(depth + 1) + ")";
      case 4: return "(" + IntegerExpression(depth + 1) + " - " + IntegerExpression(depth + 1) + ")";
      case 5: return "(" + IntegerExpression(depth + 1) + " * " + IntegerExpression(depth + 1) + ")";
      case 6: return "(" + IntegerExpression(depth + 1) + " % " + std::to_string(1 + Pick(9)) + ")";
      case 7: return "(" + IntegerExpression(depth + 1) + " / " + std::to_string(1 + Pick(5)) + ")";
      case 8: return "a[" + std::to_string(Pick(3)) + "]";
      case 9: return "a.GetLength()";
      case 10: return "u.n";
      case 11: return "mix(" + IntegerExpression(depth + 1) + ", " + RealExpression(depth + 1) + ", " +
                      StringExpression(depth + 1) + ")";
      case 12: return "s" + std::to_string(Pick(2)) + ".GetLength()";
      case 13: return "Integer(" + RealExpression(depth + 1) + ")";
      case 14: return "digits(" + IntegerExpression(depth + 1) + ", " + IntegerExpression(depth + 1) + ")";
      case 15: return "fold(" + std::to_string(Pick(30)) + ")";
      // Bare variables as arguments (References to them), and Reals given to an Integer parameter.
      case 16: return "digits(" + std::string(variables[Pick(3)]) + ", " + variables[Pick(3)] + ")";
      case 17: return "width(" + StringExpression(depth + 1) + ", " + RealExpression(depth + 1) + ")";
      case 18: return "safe(" + IntegerExpression(depth + 1) + ")";
      case 19: return "words(" + IntegerExpression(depth + 1) + ")";
      case 20: return "crowd(" + IntegerExpression(depth + 1) + ")";
      case 21: return "ledger(" + IntegerExpression(depth + 1) + ")";
      case 22: return "roster(" + IntegerExpression(depth + 1) + ")";
      default: return "scale(" + std::string(Pick(2) ? variables[Pick(3)] : "i0 % 50") + ", " + RealExpression(depth + 1) + ")";
    }
  }

  std::string RealExpression(int depth) {
    switch (depth > 2 ? Pick(2) : Pick(10)) {
      case 0: return std::to_string(Pick(40)) + "." + std::to_string(Pick(4) * 25);
      case 1: return "r" + std::to_string(Pick(2));
      case 2: return "(" + RealExpression(depth + 1) + " + " + RealExpression(depth + 1) + ")";
      case 3: return "(" + RealExpression(depth + 1) + " - " + IntegerExpression(depth + 1) + ")";
      case 4: return "(" + RealExpression(depth + 1) + " * " + RealExpression(depth + 1) + ")";
      case 5: return "u.r";
      case 6: return "twice(" + RealExpression(depth + 1) + ")";
      case 7: return "(" + IntegerExpression(depth + 1) + " * 0.5)";
      case 8: return "blend(r" + std::to_string(Pick(2)) + ", i" + std::to_string(Pick(3)) + ")";
      default: return "blend(" + RealExpression(depth + 1) + ", " + IntegerExpression(depth + 1) + ")";
    }
  }

  std::string StringExpression(int depth) {
    const char* words[] = {"\"k\"", "\"gold\"", "\"\"", "\"hero\"", "\"a b\""};
    switch (depth > 2 ? Pick(2) : Pick(9)) {
      case 0: return words[Pick(5)];
      case 1: return "s" + std::to_string(Pick(2));
      case 2: return "(" + StringExpression(depth + 1) + " + " + StringExpression(depth + 1) + ")";
      case 3: return "String(" + IntegerExpression(depth + 1) + ")";
      case 4: return "s" + std::to_string(Pick(2)) + ".Left(" + std::to_string(Pick(4)) + ")";
      case 5: return "u.label()";
      case 6: return "tag(" + StringExpression(depth + 1) + ", " + IntegerExpression(depth + 1) + ")";
      case 7: return "tag(s" + std::to_string(Pick(2)) + ", i" + std::to_string(Pick(3)) + ")";
      default: return "u.name";
    }
  }

  // Texts grow only so far: cut back after every change.
  std::string Bound(const std::string& variable, int depth) {
    return Indent(depth) + "If (" + variable + ".GetLength() > 40)\n" + Indent(depth + 1) + variable + " := " +
           variable + ".Left(12)\n" + Indent(depth) + "EndIf\n";
  }

  // Arrays grow only so far: cut back to their first three slots.
  std::string Trim(const std::string& array, int depth) {
    return Indent(depth) + "If (" + array + ".GetLength() > 30)\n" + Indent(depth + 1) + array + ".Remove(3, " + array +
           ".GetLength() - 3)\n" + Indent(depth) + "EndIf\n";
  }

  std::string Block(int depth, int nesting) {
    std::string b;
    const int n = 1 + int(Pick(3));
    for (int k = 0; k < n; ++k) b += Statement(depth, nesting + 1);
    return b;
  }

  // A statement on String literals: stored, appended, compared, looked up by, passed, kept in
  // containers and through References, so that a literal changed anywhere shows it.
  std::string LiteralStatement(int depth) {
    const std::string in = Indent(depth);
    const char* words[] = {"\"k\"", "\"gold\"", "\"\"", "\"hero\"", "\"a b\""};
    const std::string word = words[Pick(5)], other = words[Pick(5)];
    const char* compares[] = {" == ", " != ", " < ", " >= "};
    const std::string s = "s" + std::to_string(Pick(2));
    switch (Pick(12)) {
      case 0: return in + s + " := " + word + "\n" + in + s + " += " + other + "\n";
      case 1: return in + "If (" + s + compares[Pick(4)] + word + ")\n" + in + "  i0 += 1\n" + in + "EndIf\n";
      case 2: return in + "t += " + word + "\n" + in + "If (t.GetLength() > 12)\n" + in + "  t.Remove(2, 8)\n" + in +
                     "EndIf\n";
      case 3: return in + "t[" + std::to_string(Pick(2)) + "] := " + word + "\n" + in + "t[0] += " + other + "\n" +
                     Bound("t[0]", depth);
      case 4: return in + "w[" + word + "] := " + other + "\n" + in + "w[" + word + "] += " + word + "\n" +
                     Bound("w[" + word + "]", depth);
      case 5: return in + "w[" + word + "] := " + word + " + " + other + "\n" + in + "i1 += w[" + word + "].GetLength()\n";
      case 6: return in + "q += " + word + "\n" + Bound("q", depth);
      case 7: return in + "qs += " + word + "\n" + Bound("qs", depth);
      case 8: return in + "say(" + word + ")\n" + in + "i2 += mix(1, 0.5, " + word + ") % 5\n";
      case 9: return in + s + " := " + word + " + " + s + "\n" + Bound(s, depth);
      case 10: return in + "For j" + std::to_string(loops_++) + " := 0 To 3\n" + in + "  " + s + " += " + word + "\n" +
                      in + "  w[" + other + "] := " + word + "\n" + in + "  If (" + s + compares[Pick(4)] + other + ")\n" +
                      in + "    t += " + word + "\n" + in + "  EndIf\n" + in + "Next\n" + Bound(s, depth) +
                      in + "If (t.GetLength() > 12)\n" + in + "  t.Remove(2, t.GetLength() - 2)\n" + in + "EndIf\n";
      default: return in + "u.name := " + word + "\n" + in + "u.name += " + other + "\n";
    }
  }

  std::string Statement(int depth, int nesting) {
    const std::string in = Indent(depth);
    const uint32_t kinds = nesting >= 2 ? 12 : 23;
    switch (Pick(kinds)) {
      case 0: return in + "i" + std::to_string(Pick(3)) + " := " + IntegerExpression(0) + "\n";
      case 1: return in + "i" + std::to_string(Pick(3)) + " += " + IntegerExpression(0) + "\n";
      case 2: return in + "r" + std::to_string(Pick(2)) + " := " + RealExpression(0) + "\n";
      case 3: return in + "r" + std::to_string(Pick(2)) + " += " + RealExpression(0) + "\n";
      case 4: {
        std::string s = "s" + std::to_string(Pick(2));
        return in + s + (Pick(2) ? " := " : " += ") + StringExpression(0) + "\n" + Bound(s, depth);
      }
      case 5: return in + "a += " + IntegerExpression(0) + "\n";
      case 6: return in + "a[" + std::to_string(Pick(3)) + "] := " + IntegerExpression(0) + "\n";
      case 7: return in + "h[" + StringExpression(1) + "] := " + IntegerExpression(0) + "\n";
      case 8: return in + "h[\"n\" + String(" + IntegerExpression(1) + " % 20)] := " + RealExpression(1) + "\n";
      case 9: return Pick(2) ? in + "u.n += " + IntegerExpression(0) + "\n" : in + "u.add(" + std::to_string(Pick(9)) + ")\n";
      case 10: return in + "i" + std::to_string(Pick(3)) + (Pick(2) ? " += u.tick(" : " += u.drift(") + RealExpression(1) + ")\n";
      case 11: return in + "say(" + (Pick(2) ? IntegerExpression(0) : StringExpression(0)) + ")\n";
      case 12: {
        // A loop variable of its own, over a few turns.
        std::string v = "j" + std::to_string(loops_++);
        return in + "For " + v + " := 0 To " + std::to_string(Pick(5)) + "\n" + in + "  i0 += " + v + "\n" +
               Block(depth + 1, nesting) + in + "Next\n";
      }
      case 13:
        return in + "If (" + IntegerExpression(0) + " < " + IntegerExpression(0) + ")\n" + Block(depth + 1, nesting) +
               in + "Else\n" + Block(depth + 1, nesting) + in + "EndIf\n";
      case 14:
        return in + "Try\n" + Block(depth + 1, nesting) + Indent(depth + 1) + "i1 += risky(" + IntegerExpression(0) +
               ")\n" + in + "Catch (Integer code, String text)\n" + Indent(depth + 1) + "say(text)\n" +
               Indent(depth + 1) + "i2 += code % 7\n" + in + "EndTry\n";
      case 15: return in + "bump(a, " + IntegerExpression(1) + " % 5)\n" + Trim("a", depth);
      // Arrays of Integers copied, searched, reordered, grown by their methods, reached through a
      // Reference to an element and walked.
      case 16: {
        // b holds three slots after a copy of a, one at least after an append.
        const bool copy = Pick(2) != 0;
        return in + (copy ? "b := a\n" : "b += " + IntegerExpression(0) + "\n") + in + "b[" +
               std::to_string(copy ? Pick(3) : 0) + "] := " + IntegerExpression(1) + "\n";
      }
      case 17:
        switch (Pick(4)) {
          case 0: return in + "say(a.Find(" + IntegerExpression(1) + "))\n";
          case 1: return in + "a.Swap(" + std::to_string(Pick(3)) + ", " + std::to_string(Pick(3)) + ")\n";
          case 2: return in + "a.Insert(" + std::to_string(Pick(4)) + ", " + IntegerExpression(1) + ")\n" + Trim("a", depth);
          default: return in + "a.Merge(b)\n" + Trim("a", depth);
        }
      case 18: {
        std::string e = "e" + std::to_string(loops_++);
        std::string slot = std::to_string(Pick(3));
        return in + "Reference " + e + " := a[" + slot + "]\n" + in + e + " += " + IntegerExpression(1) + "\n";
      }
      case 20: {
        // Elements compared, copied from one slot to another and added up, over the first three, and
        // stored into b, which may grow by them.
        std::string v = "j" + std::to_string(loops_++);
        return in + "For " + v + " := 0 To 2\n" + in + "  If (a[" + v + "] < a[2] + " + IntegerExpression(1) + ")\n" +
               in + "    a[" + v + "] := a[" + std::to_string(Pick(3)) + "]\n" + in + "  EndIf\n" + in + "  i1 += a[" + v +
               "]\n" + in + "  b[" + v + "] := " + (Pick(2) ? "a[" + v + "]" : std::string("i2")) + "\n" + in + "Next\n";
      }
      case 19: {
        std::string v = std::to_string(loops_++);
        return in + "For x" + v + " | b[k" + v + "]\n" + in + "  i0 += x" + v + " % 5\n" + in + "Next\n";
      }
      case 21: {
        // A Try in a loop around a translated call that throws on some turns.
        std::string v = "j" + std::to_string(loops_++);
        return in + "For " + v + " := 0 To " + std::to_string(Pick(6)) + "\n" + in + "  Try\n" + in + "    i1 += checked(" +
               IntegerExpression(1) + " + " + v + ")\n" + in + "  Catch (Integer code, String text)\n" + in +
               "    say(text)\n" + in + "    i2 += code\n" + in + "  EndTry\n" + in + "Next\n";
      }
      default: return LiteralStatement(depth);
    }
  }

  std::mt19937 random_;
  int loops_ = 0;
};

TEST_F(FastPathDifference, GeneratedProgramsPrintTheSameAndSaveTheSameContext) {
  // Functions of every shape the translation takes: Integer, Real, String and mixed, and one that
  // throws.
  probes = {u"digits", u"fold", u"twice", u"blend", u"scale", u"checked", u"tag", u"width", u"mix", u"Unit::drift", u"safe", u"words", u"ledger", u"roster"};
  uint64_t translatedRuns = 0;
  uint32_t compiled = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    ProgramGenerator generator(seed);
    const std::string program = generator.Program();
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (Compare(program, "", Disk(""), "seed " + std::to_string(seed))) {
      ++compiled;
      translatedRuns += last.translatedRuns;
      for (const std::u16string& name : probes)
        EXPECT_TRUE(last.translated[name]) << std::string(name.begin(), name.end()) << " is not translated";
    } else {
      ADD_FAILURE() << "does not compile:\n" << program;
    }
    if (HasFailure()) {
      std::fprintf(stderr, "%s\n", program.c_str());
      break;
    }
  }
  EXPECT_EQ(compiled, 300u);
  // The fast runs made calls on translations, not only the general way.
  EXPECT_GT(translatedRuns, 300u);
}

}  // namespace
