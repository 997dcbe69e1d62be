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
  // with the fast paths and the calls on translations switched as given; standard output goes to a
  // file for the run. False when the program does not compile.
  bool RunOnce(const std::string& source, const std::string& path, const std::string& folder, bool fast,
               Outcome* out, bool translated) {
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
      machine->translatedCalls = translated;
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

  // The runs of one program: everything fast, everything plain, and the fast paths of the general
  // path alone (no calls on translations, so that every function's code meets them); false when it
  // does not compile. The fast run is kept in last.
  bool Compare(const std::string& source, const std::string& path, const std::string& folder,
               const std::string& name) {
    Outcome& fast = last;
    Outcome plain, general;
    fast = Outcome();
    if (!RunOnce(source, path, folder, true, &fast, true)) return false;
    EXPECT_TRUE(RunOnce(source, path, folder, false, &plain, false));
    EXPECT_TRUE(RunOnce(source, path, folder, true, &general, false));
    EXPECT_EQ(general.output, plain.output) << name << ": the general path's fast paths";
    EXPECT_EQ(general.error, plain.error) << name << ": the general path's fast paths";
    EXPECT_TRUE(general.context == plain.context) << name << ": the saved contexts differ without translations";
    EXPECT_TRUE(general.files == plain.files) << name << ": the files written differ without translations";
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
    // Elements of a function's own Arrays stored by index: in range, at the end, past it and below
    // 0 by the argument (the last two fail in the general path, inside a Try).
    p += "Function cells(Integer n)\n  Array c\n  For k := 0 To n % 5 + 2\n    c += k * 3\n  Next\n  Array r\n  r += 0.5\n"
         "  Array s\n  s += \"c\"\n  c[n % 4] := c[(n + 1) % 3] + n\n  c[n % 6] += 2\n  r[n % 2] := n * 0.25\n"
         "  s[n % 2] := s[0] + String(n % 10)\n  Integer t := 0\n  For x | c[k]\n    x += k\n    t := t * 3 + x\n  Next\n"
         "  Return t % 100000 + Integer(r[0] * 4.0) + s.GetLength() * 7\nEndFunc\n\n";
    // Arrays of a function's own handed by Reference to a function that changes and grows them
    // (below 0 and past the end by the argument, inside a Try).
    p += "Function shift(Reference list, Integer by)\n  For k := 0 To list.GetLength() - 1\n    list[k] += by\n  Next\n"
         "  list += by\n  list[by % 3] := list[0] * 2\n  Return list.GetLength()\nEndFunc\n\n";
    p += "Function regrow(Integer n)\n  Array c\n  For k := 0 To n % 4 + 1\n    c += k\n  Next\n"
         "  Integer t := shift(c, n % 7) * 100\n  t += shift(c, 2)\n  For x | c[k]\n    t := t * 3 + x\n  Next\n"
         "  Return t % 1000000\nEndFunc\n\n";
    // A procedure: no Return of a value, a plain Return on some paths, called as a statement.
    p += "Function tally(Integer n)\n  Integer t := n % 7\n  If (t > 3)\n    Return\n  EndIf\n  t += digits(t, 1)\nEndFunc\n\n";
    // A structure nesting another and holding a String; copies into an Array changed afterwards
    // (the copies must not follow), a copy by assignment changed, members of elements changed in
    // place and through a For-each binding, a member function of a nested member of an element.
    p += "Structure Pack\n  Unit lead\n  String note := \"p\"\n  Integer count := 0\nEndStruct\n\n";
    p += "Function herd(Integer n)\n  Array ps\n  For k := 0 To 2\n    Pack p\n    p.count := k + n % 4\n"
         "    p.lead.n := k * 2\n    p.note += String(k)\n    ps += p\n    p.count += 100\n    p.lead.name += \"x\"\n"
         "  Next\n  Pack c\n  c := ps[n % 3]\n  c.count += 7\n  c.lead.name += \"c\"\n  ps[0].lead.r += 0.5\n"
         "  ps[2].note := ps[0].note + c.note\n  Integer t := 0\n  For e | ps[k]\n"
         "    t += e.count * (k + 1) + e.lead.n + e.note.GetLength() * 3 + e.lead.name.GetLength()\n"
         "    e.count += 1\n    e.lead.n += k\n  Next\n"
         "  t += ps[0].count + ps[1].count * 5 + c.count * 7 + ps[1].lead.tick(0.25) + c.lead.n\n"
         "  t += Integer(ps[0].lead.r * 4.0) + ps[2].lead.n * 11 + ps[2].note.GetLength()\n  Return t\nEndFunc\n\n";
    // Elements read through Reference parameters, at the same code in frames of every depth, bound
    // to either Array in turn, and through a loop's variable bound to each Array of an Array in
    // turn; a Reference parameter that reaches an Integer or a Real from the same code; locals made
    // again in every turn of a loop and read in operations whose results are pushed.
    p += "Function walk(Reference list, Reference other, Integer k)\n  Integer t := 0\n  Integer j := 0\n"
         "  While j < list.GetLength()\n    t += list[j] % 100\n    If (list[j] > t)\n      t += 1\n    EndIf\n"
         "    j += 1\n  EndWhile\n  If (k > 0)\n    t += walk(other, list, k - 1) * 2\n"
         "    t += walk(list, other, k - 1)\n  EndIf\n  Return t % 100000\nEndFunc\n\n";
    p += "Function rows(Integer n)\n  Array grid\n  Array r1 := {1, 2, 3}\n  Array r2 := {7, n % 9, 5, 6}\n"
         "  grid += r1\n  grid += r2\n  grid += r1\n  Integer t := 0\n  Integer j := 0\n  For row | grid[k]\n"
         "    j := 0\n    While j < row.GetLength()\n      t += row[j] * (k + 1)\n      j += 1\n    EndWhile\n"
         "  Next\n  Return t\nEndFunc\n\n";
    p += "Function twiceOf(Reference v)\n  Integer n := 0\n  For j := 0 To 2\n    n += j\n  Next\n"
         "  Return v * 2 - v + n\nEndFunc\n\n";
    p += "Function spread(Integer n)\n  Integer t := 0\n  For j := 0 To n % 4\n    Integer v := j * 3 + n % 50\n"
         "    t += (v % 7) * 2 + v / 3\n    Real f := v * 0.5\n    t += Integer(f)\n  Next\n  Return t\nEndFunc\n\n";
    // Throws of every value shape and failed operations caught across translated calls, in nested
    // Try blocks, and thrown on from a Catch block.
    p += "Function shapes(Integer v)\n  If (v % 5 == 0)\n    Throw (v * 0.5, v)\n  EndIf\n  If (v % 5 == 1)\n"
         "    Throw (\"s\" + String(v))\n  EndIf\n  If (v % 5 == 2)\n    Throw ()\n  EndIf\n  If (v % 5 == 3)\n"
         "    Throw (v, v * 0.25, \"t\")\n  EndIf\n  Return v\nEndFunc\n\n";
    p += "Function relay(Integer v)\n  Try\n    Return risky(v) + checked(v + 1)\n  Catch (Integer code, String text)\n"
         "    If (code % 2 == 0)\n      Throw (code + 1, text + \"+\")\n    EndIf\n    Return code\n  EndTry\n  Return 0\n"
         "EndFunc\n\n";
    p += "Function nest(Integer v)\n  Integer s := 0\n  Try\n    s += 100 / (v % 3) + digits(v, 7 / (v % 4))\n"
         "  Catch (Integer e, String m)\n    s += m.GetLength() + e % 7\n  EndTry\n  Try\n    Try\n      s += shapes(v)\n"
         "    Catch (Integer a, Real b, String c)\n      s += a + Integer(b) + c.GetLength()\n      If (s % 3 == 0)\n"
         "        Throw (b, String(s))\n      EndIf\n    EndTry\n    s += relay(v)\n  Catch (Real x, String y)\n"
         "    s += Integer(x * 2.0) + y.GetLength()\n  EndTry\n  Return s\nEndFunc\n\n";
    // Recursion that hands a Reference on, and a structure taken by value after a number, so that a
    // call's parameters are received partly as plain values and partly the general way.
    p += "Function handOn(Reference list, Integer k, Real f)\n  If (k > 0)\n    list[0] += k\n"
         "    Return handOn(list, k - 1, f * 0.5) + Integer(f)\n  EndIf\n  Return list[0] % 11\nEndFunc\n\n";
    p += "Function pair(Integer a, Unit b)\n  b.n += a\n  Return b.n + Integer(b.r) + b.name.GetLength()\nEndFunc\n\n";
    // Objects of a function's own: a File and Hashes only declared, one made in every round.
    p += "Function ledger(Integer n)\n  File note\n  Hash seen\n  seen.SetDefaultElement(n % 3)\n  Integer t := 0\n"
         "  For k := 0 To n % 9\n    Hash round\n    round[\"r\" + String(k % 3)] := k\n"
         "    seen[\"s\" + String(k * 5 % 4)] += k * 3 - n % 4\n    t += round[\"r\" + String(k % 3)] + seen[\"q\"]\n"
         "  Next\n  For k := 0 To seen.GetLength() - 1\n    t := t * 3 % 100000 + seen[k]\n  Next\n  Return t\nEndFunc\n\n";
    // Structures of a function's own: members stored and read, member functions called on them.
    p += "Function roster(Integer n)\n  Unit v\n  v.n := n % 7\n  Integer t := v.n\n  For k := 0 To n % 5\n"
         "    Unit w\n    w.n := k\n    t += v.drift(0.25) + w.n * 2\n    String shown := w.label()\n"
         "    t += shown.GetLength() + v.n % 3\n  Next\n  Return t\nEndFunc\n\n";
    // An Array of structures of a function's own: copies appended and then changed (the copies must
    // not follow), Integer and Real members of elements read and stored by index and through a
    // For-each binding, a member function called on an element.
    p += "Function flock(Integer n)\n  Array us\n  For k := 0 To n % 5 + 1\n    Unit v\n    v.n := k * 3 - n % 7\n"
         "    v.r := k * 0.75\n    us += v\n    v.n += 50\n  Next\n  Integer t := 0\n  For k := 0 To us.GetLength() - 1\n"
         "    us[k].n += us[(k + 1) % us.GetLength()].n % 4\n    us[k].r *= 1.5\n    t += us[k].drift(0.5) * (k + 1)\n"
         "    us[k].n /= (k + n) % 4 + 1\n  Next\n  For e | us[k]\n    t += e.n * 2 + Integer(e.r * 4.0)\n    e.n -= k\n"
         "  Next\n  Return t + us[0].n\nEndFunc\n\n";
    // Methods of Strings, Integers and Reals that only give a value, on texts and numbers of
    // every sign, and texts read as numbers.
    p += "Function scan(String s, Integer n)\n  String line := s + \" \" + String(n) + \" end\"\n"
         "  Integer t := line.Find(\" \") + line.Find(\"e\", n % 5) * 3 + line.Char(n % 7)\n"
         "  String part := line.Middle(n % 4, n % 6 - 1)\n"
         "  t += part.GetLength() + line.Left(n % 3).GetLength() + line.Right(2).Char(0)\n  Integer k := n\n"
         "  t += Integer(String(n % 50)) + k.Abs() % 7 + k.TestBit(1) + k.Format(16).GetLength()\n"
         "  Real x := n * 0.5\n  t += Integer(x.Abs().Sqrt() * 10.0) + Integer(x.Sin() * 100.0) + Integer(Real(\"1.5\") * 2.0)\n"
         "  Real r := part\n  Integer d := line.Right(3)\n  part := \" \" + part + \" \"\n  part.TrimLeft()\n"
         "  line.MakeUpper()\n  t += k.ShiftLeft(n % 3) + k.RotateRight(1) % 5 + part.GetLength() + line.Char(1)\n"
         "  line := \"dir/\" + s + \".ext\"\n  t += line.ParseFileTitle().GetLength() + line.ParseFileExtension().Find(\"x\")\n"
         "  Return t + Integer(r) + d\nEndFunc\n\n";
    // Structures made in every turn of loops and appended: the append last in the body, before a
    // Continue, twice in one turn, and a local kept across turns appended and changed after; the
    // elements changed apart afterwards; and locals of every turn changed, each new one read first.
    p += "Function stable(Integer n)\n  Array us\n  Unit kept\n  kept.n := n % 11\n  For k := 0 To n % 6 + 1\n"
         "    Unit v\n    v.n += k * 5 - n % 3\n    If (k % 3 == 2)\n      Continue\n    EndIf\n    v.r := k * 0.5\n"
         "    us += v\n  Next\n  For k := 0 To n % 4\n    Unit w\n    w.n := k\n    us += w\n    us += w\n    kept.n += k\n"
         "    us += kept\n    kept.r += 0.25\n  Next\n  For k := 0 To us.GetLength() - 1\n    If (k % 2 == 1)\n"
         "      us[k].n += k * 7\n    EndIf\n  Next\n  Integer t := kept.n\n  For e | us[k]\n"
         "    t := (t * 3 + e.n + Integer(e.r * 4.0)) % 1000003\n  Next\n"
         "  For k := 0 To n % 5\n    Unit z\n    t += z.drift(0.5)\n    z.n += k * 3\n    z.name += \"z\"\n"
         "    t += z.drift(1.5) % 7\n  Next\n  Return t + us.GetLength()\nEndFunc\n\n";
    // A Hash grown past one table node from unordered keys sharing a long beginning, members
    // removed on the way, read by position afterwards, copied and added to itself.
    p += "Function census(Integer n)\n  Hash h\n  Hash inner\n  inner[\"x\"] := n\n  Integer t := 0\n"
         "  For k := 0 To 299 + n % 40\n    String key := \"unit/slot/\" + String(k * 37 % 331) + \"/\" + String(k % 3)\n"
         "    If (k % 5 == 0)\n      h[key] := \"v\" + String(k)\n    Else\n      h[key] := k * 2 - n % 9\n    EndIf\n"
         "    If (k % 7 == 3)\n      h.Remove(\"unit/slot/\" + String((k - 3) * 37 % 331) + \"/\" + String((k - 3) % 3))\n"
         "    EndIf\n  Next\n  h[\"unit/slot/inner\"] := inner\n  Integer k := n % 5\n  While k < h.GetLength()\n"
         "    String name := h.GetTagName(k)\n    t := (t * 7 + name.GetLength() + k) % 100003\n    k += 13\n  EndWhile\n"
         "  t += h.IsEmpty(\"unit/slot/\" + String(n % 331) + \"/\" + String(n % 3)) + h.IsEmpty(k)\n  Hash copy\n"
         "  copy := h\n  copy += h\n  t += copy.GetLength() * 3 + h.GetLength()\n  Return t\nEndFunc\n\n";
    // Operators on Hash elements, filled from the default element or already there.
    p += "Function stock(Integer n)\n  Hash s\n  s.SetDefaultElement(n % 4)\n  Integer t := 0\n"
         "  For k := 0 To n % 7 + 2\n    String key := \"i\" + String(k % 3)\n    s[key] += k + 1\n    s[key] *= 3\n"
         "    s[key] -= n % 5\n    s[key] /= k % 3 + 1\n    s[key] %= 1000\n    t += s[key]\n  Next\n  Return t\nEndFunc\n\n";
    // Members of a function's own structures read as values (Reals and Strings among them); String
    // members of an Array's structures read, stored (texts and numbers) and appended to through an
    // index and read through a For-each binding; member functions called in turn on the elements
    // and on a variable, whose members change between the calls; variables given an element; a
    // Hash's elements read into Real and String variables (a text into a Real now and then).
    p += "Function bazaar(Integer n)\n  Array us\n  For k := 0 To n % 4 + 1\n    Unit v\n    v.name := \"b\" + String(k)\n"
         "    v.r := k * 0.5\n    us += v\n  Next\n  Unit lone\n  lone.r := n * 0.25\n  Integer t := 0\n"
         "  For k := 0 To us.GetLength() - 1\n    us[k].name += \"+\"\n    If ((k + n) % 3 == 0)\n      us[k].name := k * 3\n"
         "    EndIf\n    If ((k + n) % 4 == 1)\n      us[k].name := n * 0.25\n      lone.name := k\n    EndIf\n"
         "    String was := us[k].name\n    t += was.GetLength() * (k + 1) + us[k].drift(0.5) + lone.drift(0.25)\n"
         "    Real x := lone.r\n    String s := lone.name + us[(k + 1) % us.GetLength()].name\n"
         "    t += Integer(x * 2.0) + s.GetLength() + us[k].drift(0.25)\n  Next\n  String all := \"\"\n"
         "  For e | us[k]\n    all += e.name\n    t += e.name.GetLength() + e.n + Integer(e.r)\n  Next\n"
         "  Unit c\n  c := us[n % us.GetLength()]\n  c.name += \"c\"\n  t += c.drift(0.5) * 3 + us[0].drift(0.25)\n"
         "  Unit first := us[0]\n  first.n += 4\n  Hash stock\n  stock[\"w\"] := n * 0.5\n  stock[\"c\"] := n % 9\n"
         "  String named := first.name\n  stock[\"t\"] := named\n  If (n % 5 == 2)\n    stock[\"w\"] := \"heavy\"\n  EndIf\n  Real w := stock[\"w\"]\n"
         "  Real c2 := stock[\"c\"]\n  String label := stock[\"t\"]\n  t += Integer(w + c2) + label.GetLength() + first.n\n"
         "  Return t + all.GetLength()\nEndFunc\n\n";
    // A structure variable given an element's copy and changed apart from it, members of a
    // structure member read and stored and its member function called, String members of an
    // Array's structures compared in a For-each loop.
    p += "Function barter(Integer n)\n  Array ps\n  For k := 0 To n % 3 + 1\n    Pack p\n    p.note := \"n\" + String(k)\n"
         "    p.lead.r := k * 0.5\n    ps += p\n  Next\n  Pack c\n  c := ps[n % ps.GetLength()]\n  c.lead.name += \"c\"\n"
         "  c.lead.r += 1.5\n  c.note += \"!\"\n  Integer t := c.lead.tick(0.5) + c.note.GetLength()\n"
         "  For e | ps[k]\n    If (e.note < c.note)\n      t += k + 1\n    EndIf\n    t += e.lead.name.GetLength() + Integer(e.lead.r * 2.0)\n"
         "  Next\n  Real x := c.lead.r\n  String s := c.lead.name + ps[0].note\n"
         "  Return t * 10 + Integer(x) + s.GetLength()\nEndFunc\n\n";
    // A structure without members, whose constructor called by name returns no value, and a plain
    // function whose parameter is named this, where a plain call looks for a member first.
    p += "Structure Mark\nEndStruct\n\n";
    p += "Function Unit::get()\n  Return this.n % 7\nEndFunc\n\n";
    p += "Function get()\n  Return 5\nEndFunc\n\n";
    p += "Function viaThis(Reference this, Integer v)\n  Return get() + v % 3\nEndFunc\n\n";
    // Structures kept in a Hash by name, stored under new keys and over old ones, their members
    // changed by compound Stores.
    p += "Function stash(Integer n)\n  Hash bag\n  Array keys := {\"a\", \"b\", \"c\"}\n  For k := 0 To 2\n    Unit v\n"
         "    v.n := k + n % 5\n    bag[keys[k]] := v\n  Next\n  Unit w\n  bag[keys[n % 3]] := w\n  Integer t := 0\n"
         "  For i := 0 To n % 7 + 2\n    String key := keys[i % 3]\n    bag[key].n += i\n    bag[key].n *= 2\n"
         "    If (bag[key].n > 20)\n      bag[key].n := 1\n    EndIf\n    t += bag[key].n\n  Next\n"
         "  Return t + bag.GetLength()\nEndFunc\n\n";
    // Members of more kinds than an element keeps entries for, read and stored through elements
    // taken in and out of order, and read through a For-each binding.
    p += "Structure Wide\n  Integer a := 1\n  Real b := 0.5\n  String c := \"w\"\n  Integer d := 4\n  Integer e := 5\n"
         "  Real f := 0.25\nEndStruct\n\n";
    p += "Function widen(Integer n)\n  Array ws\n  For k := 0 To n % 6 + 1\n    Wide v\n    v.a := k - n % 5\n    v.e := k * 3\n"
         "    v.f := k * 0.5\n    ws += v\n  Next\n  Integer t := 0\n  For k := 0 To ws.GetLength() - 1\n"
         "    Integer j := (k * 5 + n % 3 + 3) % ws.GetLength()\n    ws[k].e += ws[j].a % 7\n    ws[j].a -= ws[k].e % 5\n"
         "    ws[k].f += ws[j].b\n    ws[j].c += \"+\"\n"
         "    t := (t * 3 + ws[k].a + ws[j].e + ws[k].d + Integer(ws[j].f * 4.0)) % 100003\n  Next\n"
         "  For e | ws[k]\n    t += e.a * 2 + e.e + Integer(e.f * 2.0) + e.c.GetLength()\n  Next\n  Return t\nEndFunc\n\n";
    // Structures in a Hash under a key that changes between two sites, replaced by others, moved by
    // keys put in before them, and the Hash emptied and filled again in another order.
    p += "Function shuffle(Integer n)\n  Hash bag\n  Array keys := {\"c\", \"a\", \"d\", \"b\"}\n  For k := 0 To 3\n"
         "    Unit v\n    v.n := k + n % 5\n    bag[keys[k]] := v\n  Next\n  Integer t := 0\n"
         "  For i := 0 To n % 9 + 3\n    String key := keys[i * 3 % 4]\n    bag[key].n += i\n"
         "    If (i % 4 == n % 4)\n      Unit w\n      w.n := i * 2\n      bag[key] := w\n    EndIf\n"
         "    If (i % 5 == 1)\n      Unit early\n      bag[\"0\" + String(i)] := early\n    EndIf\n"
         "    If (i == n % 6 + 2)\n      bag.RemoveAll()\n      For k := 0 To 3\n        Unit again\n        again.n := k\n"
         "        bag[keys[3 - k]] := again\n      Next\n    EndIf\n    t += bag[key].n\n    key := keys[(i + n) % 4]\n"
         "    t := t * 3 % 100003 + bag[key].n\n  Next\n  Return t + bag.GetLength()\nEndFunc\n\n";
    // Statements of several operations on the elements of an Array by Reference, Integers or Reals.
    p += "Function weigh(Reference list, Real f)\n  Real t := 0.0\n  Integer j := 0\n  While j < list.GetLength()\n"
         "    t += list[j] * f - j % 3\n    If (list[j] * 2 > t + f)\n      t -= list[j] / (j + 1.0)\n    EndIf\n"
         "    j += 1\n  EndWhile\n  Return Integer(t * 8.0)\nEndFunc\n\n";
    // Members of "this" in statements of several operations: stored, compared, compounded.
    p += "Function Unit::glide(Real dt)\n  this.r += this.n * dt - this.r * 0.25\n  this.n := (this.n * 3 + 1) % 97 - 40\n"
         "  If (this.r * 2.0 > this.n + dt)\n    this.r -= this.n / 4 - 1.5\n  EndIf\n  this.n -= Integer(this.r) % 7 * 2\n"
         "  If (this.r > 500.0 || this.r < -500.0)\n    this.r := 0.75\n  EndIf\n  Return this.n % 50\nEndFunc\n\n";
    // A function's own Array of texts, short and past a word's room, stored over by index and read
    // back; and one of Reals, zero and negative zero among them.
    p += "Function lexicon(Integer n)\n  Array ws\n  For i := 0 To n % 6 + 1\n    ws += \"w\" + String(i * 7919)\n"
         "    ws += \"a longer word \" + String(i)\n  Next\n  ws[n % 3] := \"q\" + String(n)\n"
         "  ws[1] := ws[0] + \" and more than eight\"\n  Array rs\n  For i := 0 To n % 4 + 1\n    rs += i * -0.0\n"
         "    rs += i * 1.5 - n\n  Next\n  Integer t := 0\n  For i := 0 To ws.GetLength() - 1\n"
         "    t += ws[i].GetLength() * (i + 1)\n    If (ws[i] == \"w7919\")\n      t += 100\n    EndIf\n  Next\n"
         "  For i := 0 To rs.GetLength() - 1\n    t += Integer(rs[i] * 4.0)\n  Next\n  Return t\nEndFunc\n\n";
    // A machine of String states: literals handed on, compared and returned, then written where
    // they were kept; String members of a function's own structure rebuilt from themselves; the
    // value methods and operators of texts on variables and members; texts built from several
    // pieces and numbers, and compared by order.
    p += "Function steer(String state, Integer k)\n  If (state == \"idle\")\n    If (k % 3 == 0)\n      Return \"chase\"\n"
         "    EndIf\n    Return \"idle\"\n  ElseIf state == \"chase\"\n    If (k % 2 == 0)\n      Return \"rest\"\n    EndIf\n"
         "    Return state\n  EndIf\n  Return \"idle\"\nEndFunc\n\n";
    p += "Function states(Integer n)\n  String s := \"idle\"\n  Integer t := 0\n  For k := 0 To n % 9 + 3\n"
         "    s := steer(s, k + n)\n    String seen := s\n    seen += \"!\"\n    If (s == \"rest\")\n      s += String(k)\n"
         "    EndIf\n    If (seen > \"d\")\n      t += 1\n    EndIf\n    t := t * 3 % 10007 + seen.GetLength() + s.GetLength()\n"
         "  Next\n  String last := \"idle\"\n  Return t + last.GetLength()\nEndFunc\n\n";
    p += "Function letters(Integer n)\n  Unit v\n  v.name := \"L\"\n  Array us\n  For k := 0 To 2\n    Unit e\n"
         "    e.name := \"e\" + String(k * 7 + n % 5)\n    us += e\n  Next\n  Integer t := 0\n  For k := 0 To n % 5 + 1\n"
         "    v.name := v.name + \"x\"\n    v.name := v.name + String(k) + \"-\" + String(k * 0.5)\n    String up := v.name\n"
         "    up.MakeLower()\n    up.MakeUpper()\n    t += up.Find(\"X\") + v.name.Find(\"-\", k % 4) + v.name.Char(k % 3) % 7\n"
         "    t += us[k % 3].name.Find(String(k)) + us[k % 3].name.Right(1).GetLength() + us[k % 3].name.Middle(1).GetLength()\n"
         "    For e | us[j]\n      t += e.name.Left(2).GetLength() + e.name.Char(1) % 5\n      If (e.name < v.name)\n"
         "        t += 1\n      EndIf\n    Next\n    If (v.name.GetLength() > 20)\n      v.name := v.name.Right(4)\n    EndIf\n"
         "    String path := \"a/\" + v.name + \".t.q\"\n"
         "    t += path.ParseFileExtension().GetLength() + path.ParseFileName().Find(\".\") + path.ParseFileDirectory().GetLength()\n"
         "    String pad := \"  \" + String(k) + \" \"\n    pad.TrimLeft()\n    pad.TrimRight()\n"
         "    String swapped := path.Replace(\".\", \"::\", k % 2)\n    String twice := pad * (k % 3 - 1)\n    String back := -swapped\n"
         "    Integer empty := !twice\n    t += swapped.GetLength() + twice.GetLength() + back.Char(0) % 9 + empty\n"
         "    t := t % 10007 + pad.GetLength() + Integer(pad) + Integer(Real(pad + \".5\") * 2.0)\n"
         "  Next\n  Return t + v.name.GetLength()\nEndFunc\n\n";
    // Structures whose members are structures: Integer and Real members of both read, stored by
    // plain and compound Stores of either type, compared; one made in every round of a loop.
    p += "Structure Spot\n  Real x := 0.5\n  Integer k := 2\nEndStruct\n\n";
    p += "Structure Rig\n  Spot at\n  Spot to\n  Integer turns := 0\nEndStruct\n\n";
    p += "Function glide(Integer n)\n  Rig g\n  g.to.x := n * 0.25\n  g.to.k := n % 7\n  Integer t := 0\n"
         "  For j := 0 To n % 6 + 2\n    Rig b\n    b.at.k := j - n % 4\n    g.at.x += g.to.x - g.at.k + b.at.x\n"
         "    g.at.k += g.to.k * 2 - b.at.k\n    g.at.k %= 11\n    g.to.x *= 0.5\n    g.at.k += g.to.x\n"
         "    If (g.at.x > 10.0)\n      g.at.x := g.at.k\n      g.turns += 1\n    EndIf\n"
         "    t := (t * 3 + g.at.k + Integer(g.at.x * 2.0) + b.to.k) % 100003\n  Next\n"
         "  Return t + g.turns + Integer(g.to.x * 8.0)\nEndFunc\n\n";
    // A map of rows of Integers: rows of different lengths appended as copies (the variable changed
    // after), elements read beside their neighbours and stored by plain and compound Stores of
    // Integers and Reals, one stored at a row's end, one past it or below 0 now and then (the
    // general path's error, inside a Try), the rows walked by For-each.
    p += "Function terrain(Integer n)\n  Array map\n  For y := 0 To n % 4 + 2\n    Array row\n    For x := 0 To y + 2\n"
         "      row += (x * 7 + y * n) % 10\n    Next\n    map += row\n    row += 99\n  Next\n  Integer t := 0\n"
         "  For y := 1 To map.GetLength() - 2\n    For x := 1 To map[y].GetLength() - 2\n"
         "      map[y][x] := (map[y - 1][x] + map[y + 1][x + 1] + map[y][x - 1]) % 10\n      map[y][x] += n % 7\n"
         "      map[y][x] *= 3\n      map[y][x] += 0.5\n      If (map[y][x] > 20)\n        map[y][x] := 1.5\n      EndIf\n"
         "    Next\n  Next\n  map[0][map[0].GetLength()] := 7\n  Try\n    t += map[n % 3][n % 9 - 2]\n  Catch (Integer code, String text)\n"
         "    t += text.GetLength()\n  EndTry\n  For row | map[y]\n    For x := 0 To row.GetLength() - 1\n"
         "      t := (t * 3 + row[x] * (y + 1)) % 100003\n    Next\n  Next\n  Return t + map[0].GetLength()\nEndFunc\n\n";
    // Hash elements stored from look-ups in another Hash and in their own (keys put in before the
    // element stored into), a structure and a Real as default elements, members of elements that
    // the default filled read and stored from other elements' members.
    p += "Function depot(Integer n)\n  Hash h\n  Hash g\n  Hash bag\n  Unit p\n  p.n := n % 4\n  bag.SetDefaultElement(p)\n"
         "  h.SetDefaultElement(n % 5)\n  g.SetDefaultElement(0.5)\n  String m := \"m\"\n  h[m] := 1\n  Integer t := 0\n"
         "  For i := 0 To n % 7 + 2\n    String before := \"a\" + String(i * 3 % 5)\n    h[m] := h[before] + i\n"
         "    g[before] := h[m] * 2\n    h[m] += h[before] % 7\n    String after := \"z\" + String(i % 3)\n"
         "    h[after] := h[m] - h[\"b\" + String(i)]\n    bag[m].n := bag[before].n + bag[after].n\n"
         "    bag[after].n += bag[m].n % 11\n    Real w := g[\"q\" + String(i % 2)]\n    t := t * 7 % 100003 + Integer(w * 4.0)\n"
         "  Next\n  For k := 0 To h.GetLength() - 1\n    t := t * 31 % 100003 + h[k]\n  Next\n"
         "  For k := 0 To bag.GetLength() - 1\n    t := t * 31 % 100003 + bag[k].n\n  Next\n"
         "  Return t + g.GetLength()\nEndFunc\n\n";
    // Hash elements read inside expressions as Reals and texts (beside a value of their type, or
    // two together), one site meeting Integers and Reals by turns, passed as arguments.
    p += "Function valuables(Integer n)\n  Hash h\n  h[\"a\"] := n * 0.5\n  h[\"c\"] := 0.75\n  h[\"s\"] := \"ab\"\n"
         "  h[\"t\"] := String(n % 7)\n  Real r := 0.0\n  Integer t := 0\n  For i := 0 To n % 6 + 1\n"
         "    r := r + h[\"a\"] * 2.0 - h[\"c\"]\n    r += h[\"a\"] + h[\"c\"]\n    String s := h[\"s\"] + h[\"t\"]\n"
         "    t += s.GetLength() + mix(i, h[\"c\"], h[\"s\"])\n    If (h[\"t\"] == \"3\")\n      t += 5\n    EndIf\n"
         "    If ((i + n) % 3 == 0)\n      h[\"m\"] := 1.25\n    Else\n      h[\"m\"] := i\n    EndIf\n"
         "    r += h[\"m\"] * 2\n  Next\n  Return Integer(r * 4.0) + t\nEndFunc\n\n";
    // A member function reaching members of members of "this", called on a variable and on the
    // elements of an Array of such structures, whose members of members are changed by index and
    // through a For-each binding; the copies appended must not follow the variable.
    p += "Function Rig::step(Real dt)\n  this.at.x += this.to.x * dt\n  this.at.k += this.to.k\n"
         "  If (this.at.x > 4.0)\n    this.at.x -= 4.0\n    this.turns += 1\n  EndIf\n  Return this.at.k % 7\nEndFunc\n\n";
    p += "Function caravan(Integer n)\n  Rig g\n  g.to.x := 0.75\n  g.to.k := n % 5\n  Array all\n"
         "  For j := 0 To n % 4 + 1\n    g.to.x += j * 0.5\n    all += g\n    g.at.k += 10\n  Next\n"
         "  Integer t := g.step(0.5)\n  For j := 1 To 4\n    For k := 0 To all.GetLength() - 1\n"
         "      t += all[k].step(j * 0.25)\n      all[k].to.k -= all[(k + 1) % all.GetLength()].at.k % 3\n"
         "      all[k].at.x *= 0.5\n    Next\n  Next\n  For e | all[k]\n"
         "    t := (t * 3 + e.at.k + Integer(e.at.x * 10.0) + e.turns * 100) % 100003\n    e.to.x += k\n  Next\n"
         "  Return t + Integer(all[0].to.x * 4.0) + g.at.k\nEndFunc\n\n";
    // Structures with an Array member, a variable's and an Array's elements': Integers appended,
    // read and stored by index (a Real among the sources, an index past the end now and then, the
    // general path's error inside a Try), lengths told, the copies appended not following the
    // variable, elements read through a For-each binding.
    p += "Structure Walker\n  Array path\n  Integer at := 0\nEndStruct\n\n";
    p += "Function trails(Integer n)\n  Walker w\n  Array crowd\n  For i := 0 To n % 4 + 1\n    w.path += i * 7 % 5 + n % 3\n"
         "    w.at := i\n    crowd += w\n  Next\n  w.path[0] += 100\n  Integer t := w.path.GetLength()\n"
         "  For j := 1 To 4\n    For i := 0 To crowd.GetLength() - 1\n"
         "      Integer here := crowd[i].path[crowd[i].at % crowd[i].path.GetLength()]\n"
         "      crowd[i].path[j % crowd[i].path.GetLength()] := here + j\n      crowd[i].path[0] *= 2\n"
         "      crowd[i].path[0] %= 1000\n      crowd[i].path[0] += 0.5\n      crowd[i].at += 1\n    Next\n  Next\n"
         "  Try\n    t += w.path[n % 9 - 1]\n  Catch (Integer code, String text)\n    t += text.GetLength()\n  EndTry\n"
         "  For e | crowd[k]\n    For i := 0 To e.path.GetLength() - 1\n      t := (t * 3 + e.path[i] * (k + 1)) % 100003\n"
         "    Next\n  Next\n  Return t + w.path[0]\nEndFunc\n\n";
    // Arrays kept in a Hash under names: literals stored (one over another), Integers appended to
    // them and added to an Integer element, elements read and stored by index (an index past the
    // end now and then, the general path's error inside a Try), lengths of Arrays and a text told.
    p += "Function bins(Integer n)\n  Array names := {\"red\", \"blue\", \"gold\"}\n  Hash groups\n  groups[\"count\"] := 5\n"
         "  groups[\"label\"] := \"abc\"\n  For k := 0 To 2\n    groups[names[k]] := {}\n  Next\n"
         "  groups[\"gold\"] := {7, n % 50, 8}\n  For i := 0 To n % 9 + 4\n    String name := names[i * 5 % 3]\n"
         "    groups[name] += i % 100\n    groups[\"count\"] += 1\n  Next\n  Integer g := groups[\"gold\"][1]\n"
         "  groups[\"blue\"][0] := g + 3\n  groups[\"gold\"][2] *= 4\n  groups[\"gold\"][0] += 0.5\n"
         "  Integer t := groups[\"label\"].GetLength() + groups[\"count\"]\n  Try\n    t += groups[\"red\"][n % 7]\n"
         "  Catch (Integer code, String text)\n    t += text.GetLength()\n  EndTry\n  For k := 0 To 2\n"
         "    Integer size := groups[names[k]].GetLength()\n    t := (t * 3 + size * (k + 1) + groups[names[k]][size - 1]) % 100003\n"
         "  Next\n  Return t * 10 + groups.GetLength()\nEndFunc\n\n";
    // For-each over the Arrays Hash elements hold, by position and by text key, and over the
    // elements of an Array of Arrays' rows: the bindings read and stored into, other elements of
    // the walked Array stored into and Integers appended to it while the loops run.
    p += "Function shelves(Integer n)\n  Array grid\n  For y := 0 To n % 3 + 1\n    Array row\n"
         "    For x := 0 To y + n % 2\n      row += (x * 5 + y + n) % 9\n    Next\n    grid += row\n  Next\n"
         "  Hash lists\n  lists[\"a\"] := {1, 2, n % 40}\n  lists[\"b\"] := {4, 5}\n  Integer t := 0\n"
         "  For pass := 1 To n % 4 + 1\n    For row | grid[y]\n      For c | row[x]\n        t := (t * 3 + c * (y + 1)) % 100003\n"
         "        c += pass\n      Next\n    Next\n    For k := 0 To lists.GetLength() - 1\n      For v | lists[k][i]\n"
         "        t := (t * 3 + v * pass % 7) % 100003\n        v *= 2\n        If (v > 50)\n          v := v % 13\n        EndIf\n"
         "        lists[k][0] += 1\n      Next\n    Next\n    For w | lists[\"b\"][j]\n      t += w % 11\n"
         "      If (j == 0 && pass < 3)\n        lists[1] += pass\n      EndIf\n    Next\n  Next\n"
         "  Return t + lists[\"b\"].GetLength() + grid[0][0]\nEndFunc\n\n";
    // Global Integers and Reals read and written by translated functions and by main; loops left
    // by Break and Continue, an If chain on codes, the system functions that only read (whose
    // values never reach the output), a division that fails on some arguments after the globals
    // were written; recursion on Integers and Reals; a function of seven parameters; Real and
    // String values thrown by a called function and caught in a loop.
    p += "Integer gTally := 0\nReal gClock := 0.5\nString gMood := \"calm\"\n\n";
    p += "Function pace(Integer n)\n  Integer t := 0\n  Integer start := GetCurrentTime()\n  Integer k := 0\n"
         "  While k < n % 9 + 3\n    k += 1\n    gTally += k\n    If (k % 3 == 0)\n      Continue\n    EndIf\n"
         "    gClock += 0.25 * k\n    If (gClock > 40.0)\n      gClock := gClock - 40.0\n    EndIf\n"
         "    Integer code := (k * 7 + n) % 6\n    If (code == 0)\n      t += 1\n    ElseIf code == 1\n"
         "      t -= gTally % 5\n    ElseIf code == 2\n      t *= 2\n    ElseIf code == 3\n      Break\n    Else\n"
         "      t += Integer(gClock)\n    EndIf\n  EndWhile\n  Repeat\n    k -= 2\n"
         "    If (GetCurrentTime() - start < 0)\n      t += 1000\n    EndIf\n  Until k <= 0\n"
         "  If (gTally > 5000)\n    gTally := gTally % 97\n  EndIf\n"
         "  If (gMood == \"calm\")\n    gMood := \"busy\"\n  Else\n    gMood += String(t % 10)\n  EndIf\n"
         "  If (gMood.GetLength() > 9)\n    gMood := gMood.Left(3)\n  EndIf\n  t += gMood.GetLength() + 60 / (n % 7)\n"
         "  Return t + GetSystemPerformance(n % 3) * 0 + GetSystemPerformance(5)\nEndFunc\n\n";
    p += "Function twig(Integer depth, Real len, Real turn)\n  If (depth <= 0 || len < 0.5)\n    Return 1\n  EndIf\n"
         "  Integer here := 0\n  If (turn > 1.0)\n    here := 1\n  EndIf\n"
         "  Return here + twig(depth - 1, len * 0.75, turn + 0.25) + twig(depth - 2, len * 0.5, turn - 0.5)\nEndFunc\n\n";
    p += "Function ease7(Real t, Real b, Real c, Real d, Integer kind, Integer bounce, Real s)\n  Real p := t / d\n"
         "  Real q := 1.0 - p\n  Real r := 0.0\n  Integer k := kind % 4\n  If (k == 0)\n    r := c * p + b\n"
         "  ElseIf k == 1\n    r := c * p * p + b\n  ElseIf k == 2\n    r := b + c * (1.0 - q * q)\n  Else\n"
         "    r := c * (p * p * ((s + 1.0) * p - s)) + b\n  EndIf\n  If (bounce > 0 && r > b + c)\n"
         "    r := b + c - (r - b - c) * 0.5\n  EndIf\n  gClock += 0.125\n  Return Integer(r) % 1000\nEndFunc\n\n";
    p += "Function levy(Integer v)\n  If (v % 4 == 1)\n    Throw (v * 0.5, \"owed\")\n  EndIf\n  If (v % 4 == 2)\n"
         "    Throw (0.25, \"x\" + String(v % 10))\n  EndIf\n  Return v % 13\nEndFunc\n\n";
    p += "Function dues(Integer n)\n  Real debt := 0.0\n  Integer t := 0\n  For i := 0 To n % 8 + 2\n    Try\n"
         "      t += levy(i + n)\n    Catch (Real owed, String why)\n      debt += owed\n      t += why.GetLength()\n"
         "      gTally += 1\n    EndTry\n  Next\n  Return t + Integer(debt)\nEndFunc\n\n";
    // A function that returns a global itself, read by its callers after the calls that follow.
    p += "Function tallied()\n  Return gTally\nEndFunc\n\n";
    p += "Function addTally(Integer v)\n  gTally += v % 10\n  Return 0\nEndFunc\n\n";
    // A Real function that returns Integer literals and computed Integers on some paths.
    p += "Function part(Real a, Integer b)\n  If (b == 0)\n    Return 0\n  EndIf\n  If (b > 50)\n    Return 2\n  EndIf\n"
         "  Real q := a / b\n  If (b < -20)\n    Return b * 3\n  EndIf\n  Return q\nEndFunc\n\n";
    // A function that takes an Array of Reals by Reference, grows it and changes every element.
    p += "Function decay(Reference list, Real f)\n  list += f\n  For k := 0 To list.GetLength() - 1\n"
         "    list[k] := list[k] * f\n  Next\n  Return list.GetLength()\nEndFunc\n\n";
    // Rows of a table as Hashes in an Array: copies of a Hash variable given more keys after each
    // append (so the rows hold their keys at different positions), elements read and stored by
    // text keys and by position, plain and compound (Integers, a Real, a text), keys added to rows
    // between visits, lengths told, a row past the end now and then (the general path's error,
    // inside a Try).
    p += "Function muster(Integer n)\n  Array names := {\"str\", \"dex\", \"wit\"}\n  Array rows\n  Hash row\n"
         "  row[\"tag\"] := \"m\"\n  For k := 0 To n % 4 + 2\n    row[\"hp\"] := 10 + k * 3\n    row[\"w\"] := 0.5 * k\n"
         "    rows += row\n    row[names[k % 3]] := k\n  Next\n  row[\"hp\"] := 1000\n  Integer t := 0\n"
         "  For j := 1 To n % 9 + 4\n    For k := 0 To rows.GetLength() - 1\n      rows[k][\"hp\"] -= 1 + k % 3\n"
         "      If (rows[k][\"hp\"] <= 0)\n        rows[k][\"hp\"] := 9\n        t += 1\n      EndIf\n"
         "      String key := names[(j + k) % 3]\n      rows[k][key] := rows[k][\"hp\"] % 5 + j\n"
         "      rows[k][\"w\"] += 0.25 * j\n      rows[k][\"tag\"] += \"x\"\n      rows[k][0] *= 2\n      rows[k][0] %= 1000\n"
         "    Next\n  Next\n  Try\n    t += rows[n % 9][\"hp\"]\n  Catch (Integer code, String text)\n"
         "    t += text.GetLength()\n  EndTry\n  For k := 0 To rows.GetLength() - 1\n"
         "    t := t * 7 + rows[k].GetLength() * 100 + rows[k][\"hp\"] + Integer(rows[k][\"w\"] * 4.0)\n"
         "    t := (t + rows[k][\"tag\"].GetLength() + rows[k][names[k % 3]]) % 100003\n  Next\n"
         "  Return t + row[\"hp\"]\nEndFunc\n\n";
    // A function that reads, stores and changes by compound stores the elements of an Array it is
    // given by Reference, handed Arrays of Reals and of Integers in turn.
    p += "Function soften(Reference xs, Integer n)\n  Integer last := xs.GetLength() - 1\n  For k := 1 To last\n"
         "    xs[k] := (xs[k - 1] + xs[k]) * 0.5\n  Next\n  Integer at := n % (last + 1)\n  If (at < 0)\n"
         "    at := -at\n  EndIf\n  xs[at] -= 0.25\n  xs[0] *= 1.5\n  Return xs.GetLength() + n % 3\nEndFunc\n\n";
    // The same for an Array given by value, whose changes stay the function's own.
    p += "Function tone(Array xs, Integer n)\n  Real t := 0.0\n  For k := 0 To xs.GetLength() - 1\n"
         "    xs[k] += n * 0.5\n    t += xs[k] * 0.5\n  Next\n  Integer above := 0\n  If (t > 100.0)\n    above := 1\n"
         "  EndIf\n  Return xs.GetLength() * 2 + above\nEndFunc\n\n";
    // A String global compared with literals (equal, unequal, by order; as branches and inside a
    // condition), told its length and returned by a function, read by its callers where they use
    // it after calls that change it.
    p += "Function moodOf()\n  Return gMood\nEndFunc\n\n";
    p += "Function sway(Integer v)\n  gMood := \"sway\" + String(v % 4)\n  Return 1\nEndFunc\n\n";
    p += "Function moods(Integer n)\n  Integer t := 0\n  For i := 0 To n % 6 + 2\n    If (gMood == \"calm\")\n"
         "      gMood := \"play\"\n    ElseIf gMood == \"play\"\n      If ((i + n) % 3 == 0)\n"
         "        t += sway(i) + moodOf().GetLength()\n      EndIf\n    ElseIf gMood < \"sway2\"\n      gMood := \"calm\"\n"
         "    ElseIf gMood >= \"t\"\n      gMood := \"\"\n    Else\n      gMood := \"play\"\n    EndIf\n"
         "    If (gMood != \"play\" || i > 5)\n      t += 2\n    EndIf\n    If (moodOf() == \"\")\n      gMood := \"calm\"\n"
         "    EndIf\n    t += gMood.GetLength()\n  Next\n  String s := moodOf()\n  s += \"!\"\n"
         "  Return t + s.GetLength()\nEndFunc\n\n";
    // Hash elements holding Integers on some visits and Reals on others, beside Reals in Real's
    // arithmetic on either side, to the right and to the left of a Real in comparisons.
    p += "Function weights(Integer n)\n  Hash h\n  Real r := 0.5\n  Integer t := 0\n  For i := 0 To n % 7 + 1\n"
         "    If ((i + n) % 3 == 0)\n      h[\"m\"] := 2.75\n    Else\n      h[\"m\"] := 2147483000 + i\n    EndIf\n"
         "    If (i % 2 == 0)\n      h[\"q\"] := 7\n    Else\n      h[\"q\"] := 7.25\n    EndIf\n"
         "    r := r * 0.5 + h[\"m\"] * 2.0\n    r := r - 0.25 / h[\"q\"] + (1.5 - h[\"q\"])\n    r := r * 0.5 + h[\"m\"] * 2\n"
         "    If (r >= h[\"q\"])\n      t += 2\n    EndIf\n    If (h[\"q\"] >= 7.25)\n      t += 4\n    EndIf\n"
         "    t := (t * 7 + Integer(r) % 1000) % 100003\n  Next\n  Return t + Integer(r) % 1000\nEndFunc\n\n";
    // Members three and four deep and String members of structure members, on a variable and on
    // the elements of an Array of structures: stored by plain Stores and compound ones of every
    // operator, texts appended, compared and told their length, a division by zero now and then
    // (the general path's error, inside a Try), the variable given an element's members mid-loop;
    // members of the functions' own structures returned, and a member of "this" returned by a
    // member function called on a variable and on elements (stored into through the call).
    p += "Structure Badge\n  String label := \"b\"\n  Integer rank := 1\nEndStruct\n\n";
    p += "Structure Kit\n  Badge badge\n  Rig rig\n  Real load := 0.5\nEndStruct\n\n";
    p += "Structure Squad\n  Kit kit\n  Integer size := 2\nEndStruct\n\n";
    p += "Function rankOf(Integer n)\n  Kit k\n  k.badge.rank += n % 5\n  Return k.badge.rank\nEndFunc\n\n";
    p += "Function loadOf(Integer n)\n  Squad s\n  s.kit.rig.at.x := n * 0.25\n  s.kit.load -= s.kit.rig.at.x\n"
         "  Return s.kit.rig.at.x + s.kit.load\nEndFunc\n\n";
    p += "Function Rig::held(Integer n)\n  this.turns += n % 5\n  Return this.turns\nEndFunc\n\n";
    p += "Function turnsOf(Integer n)\n  Rig g\n  Array all\n  all += g\n  all += g\n  Integer t := 0\n"
         "  For j := 0 To n % 4 + 1\n    t := t * 3 + g.held(j) + all[j % 2].held(n)\n    If (g.held(0) > 6)\n"
         "      g.held(0) := 1\n    EndIf\n  Next\n  Return t % 100003 + all[0].turns\nEndFunc\n\n";
    p += "Function deeds(Integer n)\n  Squad s\n  Array all\n  For j := 0 To n % 3 + 1\n"
         "    s.kit.badge.label := \"k\" + String(j)\n    s.kit.rig.at.k := j * 3 + n % 7\n    all += s\n  Next\n"
         "  Integer t := 0\n  String mark := \"m\"\n  For j := 1 To n % 5 + 2\n    s.kit.rig.at.k += j\n"
         "    s.kit.rig.at.k -= n % 4\n    s.kit.rig.at.k *= 3\n    s.kit.rig.at.k %= 1009\n"
         "    s.kit.rig.to.k := s.kit.rig.at.k / 3\n    s.kit.rig.to.k &= 255\n    s.kit.rig.to.k |= j\n"
         "    s.kit.rig.to.k ^= 6\n    s.kit.rig.at.x += 0.5 * j\n    s.kit.rig.at.x *= 1.25\n"
         "    s.kit.rig.at.x -= s.kit.rig.to.k\n    s.kit.rig.at.x /= 2.0\n    s.kit.badge.label += mark\n"
         "    If (s.kit.badge.label.GetLength() > 6)\n      s.kit.badge.label := j\n    EndIf\n"
         "    If (s.kit.badge.label == \"2\" || s.kit.badge.label < mark)\n      t += 7\n    EndIf\n"
         "    mark := s.kit.badge.label + \"!\"\n    For k := 0 To all.GetLength() - 1\n"
         "      all[k].kit.rig.at.k += all[k].size + j\n      all[k].kit.badge.rank *= 2\n"
         "      all[k].kit.badge.rank %= 101\n      all[k].kit.badge.label += \"x\"\n"
         "      t := (t * 3 + all[k].kit.rig.at.k + all[k].kit.badge.label.GetLength()) % 100003\n    Next\n"
         "    Try\n      s.kit.rig.to.k /= (j + n) % 3 - 1\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n    If (j % 3 == 0)\n      s := all[j % all.GetLength()]\n    EndIf\n"
         "    t := (t * 7 + s.kit.rig.at.k + s.kit.rig.to.k + Integer(s.kit.rig.at.x) + rankOf(j)) % 100003\n"
         "    t += Integer(loadOf(j) * 4.0) + turnsOf(j + n)\n  Next\n"
         "  Return t + s.kit.badge.label.GetLength() + all[0].kit.badge.rank\nEndFunc\n\n";
    // Rows of Hashes replaced by a Hash variable and walked by For-each: Integers, a Real and a text
    // read, stored and compounded through the binding, a method called on it, the rows read by index
    // after; and a walk over a Hash's values of two types.
    p += "Function roll(Integer n)\n  Integer m := n % 5\n  If (m < 0)\n    m := -m\n  EndIf\n  Array rows\n  Hash row\n"
         "  For k := 0 To m + 1\n    row[\"hp\"] := 10 + k * n % 7\n    row[\"gold\"] := k\n    row[\"name\"] := \"r\"\n"
         "    row[\"w\"] := 0.5 * k\n    rows += row\n  Next\n  Hash spare\n  spare[\"hp\"] := n % 13\n  spare[\"gold\"] := 2\n"
         "  spare[\"name\"] := \"s\"\n  spare[\"w\"] := 1.25\n  Integer at := n % (m + 2)\n  If (at < 0)\n    at := -at\n  EndIf\n"
         "  rows[at] := spare\n  Integer t := 0\n  For each | rows[i]\n    each[\"hp\"] -= 1 + i % 3\n"
         "    If (each[\"hp\"] <= 0)\n      each[\"hp\"] := 20\n      t += 1\n    EndIf\n    each[\"gold\"] += each[\"hp\"] % 5\n"
         "    each[\"w\"] := each[\"w\"] * 0.5 + i\n    each[\"name\"] += \"x\"\n"
         "    t := (t * 3 + each[\"gold\"]) % 100003\n    t += each.GetLength()\n  Next\n"
         "  For k := 0 To rows.GetLength() - 1\n"
         "    t := (t * 7 + rows[k][\"hp\"] + Integer(rows[k][\"w\"] * 4.0) + rows[k][\"name\"].GetLength()) % 100003\n"
         "  Next\n  Hash tally\n  tally[\"b\"] := n % 7\n  tally[\"a\"] := 3\n  tally[\"c\"] := 0.5\n"
         "  For v | tally[i]\n    v += i\n    t := (t * 5 + Integer(v * 2.0)) % 100003\n  Next\n"
         "  Return t + tally[\"b\"]\nEndFunc\n\n";
    // Structures and Arrays held in a Hash under a key used by several statements in a row: the
    // key changed on one path only, a key put in before it between two uses, Integers appended to
    // the Arrays and read back by their length, the elements read by the Hash's positions, and now
    // and then a key with no element inside a Try.
    p += "Function satchel(Integer n)\n  Hash bag\n  Array keys := {\"d\", \"b\", \"e\"}\n  For k := 0 To 2\n    Unit v\n"
         "    v.n := k + n % 4\n    bag[keys[k]] := v\n  Next\n  Hash lists\n  For k := 0 To 2\n    lists[keys[k]] := {}\n  Next\n"
         "  Integer t := 0\n  For i := 0 To n % 8 + 3\n    String key := keys[i * 2 % 3]\n    If (i % 3 != 1)\n"
         "      bag[key].n += i\n    Else\n      key := keys[(i + 1) % 3]\n    EndIf\n    t := (t * 3 + bag[key].n) % 100003\n"
         "    If (bag[key].n > 9)\n      bag[key].n -= 9\n      Unit w\n      w.n := i\n      bag[\"a\" + String(i)] := w\n    EndIf\n"
         "    t += bag[key].n * 2 - bag[key].n % 3\n    lists[key] += i % 50\n"
         "    lists[key] += lists[key].GetLength() + lists[key][0]\n  Next\n  If (n % 4 == 0)\n    Try\n"
         "      t += bag[\"zz\"].n\n    Catch (Integer code, String text)\n      t += text.GetLength()\n    EndTry\n  EndIf\n"
         "  For k := 0 To 2\n    Integer size := lists[keys[k]].GetLength()\n"
         "    t := (t * 5 + size + lists[keys[k]][size - 1] + lists[k][0]) % 100003\n  Next\n"
         "  For k := 0 To bag.GetLength() - 1\n    t := (t * 7 + bag[k].n) % 100003\n  Next\n  Return t\nEndFunc\n\n";
    // Structures across calls: given by value (changed by the callee, or only read), bound to a
    // Reference parameter and changed there, returned (a local, or a copy given) and stored, a
    // member function called on one; a division that fails on some arguments.
    p += "Structure Leg\n  Real x := 0.5\n  Integer k := 1\n  String tag := \"l\"\nEndStruct\n\n";
    p += "Function Leg::grow(Integer by)\n  this.k += by\n  Return this.k + 0\nEndFunc\n\n";
    p += "Function joinLeg(Leg a, Leg b)\n  Leg s\n  s.x := a.x + b.x * 0.5\n  s.k := a.k + b.k % 7\n  s.tag := a.tag\n"
         "  If (s.k > 40)\n    s.k := s.k % 13\n  EndIf\n  Return s\nEndFunc\n\n";
    p += "Function stretch(Reference l, Integer by)\n  l.x *= 1.25\n  l.k += by\n  If (l.x > 30.0)\n    l.x := l.x - 30.0\n"
         "  EndIf\n  l.tag += \"s\"\n  If (l.tag.GetLength() > 6)\n    l.tag := \"t\"\n  EndIf\nEndFunc\n\n";
    p += "Function mended(Leg a, Integer n)\n  a.k += n\n  stretch(a, 1)\n  Return a\nEndFunc\n\n";
    p += "Function measure(Leg a)\n  Return Integer(a.x * 4.0) + a.k + a.tag.GetLength()\nEndFunc\n\n";
    p += "Function legTwice(Leg a)\n  Return joinLeg(joinLeg(a, a), a)\nEndFunc\n\n";
    p += "Function voyage(Integer n)\n  Leg at\n  Leg step\n  step.x := 0.25 * (n % 5)\n  step.k := n % 3\n  Integer t := 0\n"
         "  For j := 0 To n % 6 + 2\n    at := joinLeg(at, step)\n    If (j % 3 == 1)\n      stretch(at, j)\n    EndIf\n"
         "    If (j % 4 == 2)\n      step := mended(step, j)\n    EndIf\n    Leg seen := mended(at, 2)\n"
         "    t := (t * 3 + measure(at) + measure(seen) + at.grow(1) + 100 / (n % 5 + j % 2)) % 100003\n"
         "    t += measure(legTwice(step)) % 50\n  Next\n"
         "  Return t + measure(step)\nEndFunc\n\n";
    // Array's Swap, Insert, Remove and Find on a function's own Arrays of Integers, Reals, texts
    // and structures: a queue served at the front, a stack popped at the back, indices and counts
    // outside the Arrays, an insert past the end now and then (a gap the general path leaves).
    p += "Function queueing(Integer n)\n  Array q\n  Array rs\n  Array ws\n  Array us\n  Integer t := 0\n"
         "  For i := 0 To n % 11 + 3\n    q += i * 7 % 13\n    rs.Insert(i % 3, i * 0.5)\n    ws.Insert(0, \"w\" + String(i % 4))\n"
         "    Unit e\n    e.n := i * 5 % 9\n    us += e\n  Next\n  q.Insert(n % 5 - 1, n)\n  q.Swap(n % 4, n % 7 - 2)\n"
         "  rs.Swap(0, rs.GetLength() - 1)\n  ws.Swap(1, n % 6)\n  us.Swap(n % 3, 2)\n  If (n % 4 == 1)\n    q.Merge(q)\n"
         "    ws.Merge(ws)\n  EndIf\n  t += q.IsEmpty(n % 20) * 7\n  String cut := \"a,\" + String(n % 5) + \",,b\"\n"
         "  cut.Separate(ws, \",\")\n"
         "  t += q.Find(n % 13) * 100 + q.Find(q[1], n % 3 - 1) + rs.Find(1.0) * 10 + ws.Find(\"w1\", n % 5) * 3\n"
         "  q.Remove(n % 4, n % 3 - 1)\n  rs.Remove(n % 5)\n  ws.Remove(n % 3 - 2, 2)\n"
         "  If (n % 9 == 4)\n    q.Insert(q.GetLength() + 1, 5)\n  EndIf\n"
         "  For k := 0 To q.GetLength() - 1\n    t := (t * 3 + q[k]) % 100003\n  Next\n"
         "  For k := 0 To us.GetLength() - 1\n    t := (t * 5 + us[k].n * (k + 1)) % 100003\n  Next\n"
         "  Return t + rs.GetLength() * 7 + ws.GetLength() + Integer(rs[0] * 4.0)\nEndFunc\n\n";
    // The same on the caller's Array through a Reference parameter: main's, rotated in place.
    p += "Function turn(Reference xs, Integer n)\n  Integer last := xs.GetLength() - 1\n  xs.Insert(0, xs[last])\n"
         "  xs.Remove(last + 1)\n  xs.Swap(0, n % 5)\n  Return xs.Find(n % 50) + xs.Find(xs[1], n % 3)\nEndFunc\n\n";
    // A table of texts under keys joined from two texts, a new key every round (keys that agree
    // in their first units or their last ones), the next key read from the table, a key put in
    // between two look-ups by one key, a missing key now and then inside a Try; rows of Hashes
    // looked up by literal keys right after the row is taken.
    p += "Function switchboard(Integer n)\n  Array states := {\"idle\", \"xdle\", \"walk\", \"walks\"}\n"
         "  Array events := {\"go\", \":go\", \"stop\"}\n  Hash moves\n  For s := 0 To 3\n    For e := 0 To 2\n"
         "      If ((s * 3 + e + n) % 5 != 0)\n        moves[states[s] + \":\" + events[e]] := states[(s + e * 3 + n) % 4]\n"
         "      EndIf\n    Next\n  Next\n  Array rows\n  Hash row\n  row[\"hp\"] := n % 7\n  row[\"mp\"] := 2\n"
         "  For k := 0 To 2\n    rows += row\n  Next\n  String state := \"idle\"\n  Integer t := 0\n"
         "  For i := 0 To n % 9 + 2\n    String key := state + \":\" + events[(i + n) % 3]\n    Try\n"
         "      state := moves[key]\n    Catch (Integer code, String text)\n      t += text.GetLength()\n"
         "      state := states[i % 4]\n    EndTry\n    If (i % 4 == 1)\n      moves[\"z\" + String(i)] := state\n    EndIf\n"
         "    t := (t * 3 + state.GetLength() + moves.GetLength()) % 100003\n    rows[i % 3][\"hp\"] += state.GetLength()\n"
         "    rows[(i + 1) % 3][\"mp\"] -= rows[i % 3][\"hp\"] % 4\n  Next\n"
         "  For k := 0 To 2\n    t := (t * 7 + rows[k][\"hp\"] + rows[k][\"mp\"]) % 100003\n  Next\n"
         "  Return t\nEndFunc\n\n";
    // Getters of members of "this": the caller reads the member where it uses the result, after a
    // later call changed it.
    p += "Structure Gauge\n  Integer level := 3\n  Real rate := 0.5\n  String tag := \"g\"\nEndStruct\n\n"
         "Function Gauge::fill(Integer by)\n  this.level += by\n  If (this.level > 50)\n"
         "    this.level := this.level % 7\n  EndIf\n  Return this.level\nEndFunc\n\n"
         "Function Gauge::pace()\n  Return this.rate\nEndFunc\n\n"
         "Function Gauge::label()\n  Return this.tag\nEndFunc\n\n"
         "Function gauges(Integer n)\n  Gauge g\n  Gauge h\n  h.rate := 1.25\n  g.tag := \"gauge\"\n  Integer t := 0\n"
         "  For k := 0 To n % 5 + 2\n    t += g.fill(k) + g.fill(n % 3) * 2 + h.fill(1)\n"
         "    t += Integer(g.pace() * 4.0 + h.pace()) + g.label().GetLength()\n"
         "    Integer kept := h.fill(0)\n    h.level -= 1\n    t += kept * 3 + h.level\n  Next\n"
         "  Return t\nEndFunc\n\n";
    // Arrays returned: made, bound to declarations and changed by their callers.
    p += "Function runOf(Integer n)\n  Array acc\n  For k := 0 To n % 4\n    acc += (k * 7 + n) % 10\n  Next\n"
         "  Return acc\nEndFunc\n\n"
         "Function namesOf(Integer n)\n  Array acc\n  acc += \"n\" + String(n)\n  acc += String(n * 0.5)\n  Return acc\nEndFunc\n\n"
         "Function mergedOf(Array a, Array b)\n  Array m\n  For k := 0 To a.GetLength() - 1\n    m += a[k]\n  Next\n"
         "  For k := 0 To b.GetLength() - 1\n    m += b[k]\n  Next\n  Return m\nEndFunc\n\n"
         "Function runs(Integer n)\n  Array m := runOf(n)\n  Array l := runOf(n + 1)\n  Array both := mergedOf(m, l)\n  m[0] += both.GetLength()\n"
         "  Array again := runOf(n)\n  Array names := namesOf(n)\n"
         "  Return m.GetLength() * 100 + m[0] + again[0] + m[m.GetLength() - 1] + names[1].GetLength()\nEndFunc\n\n";
    // A script class of members of several kinds driven by member functions: an Array member
    // appended to, its elements read and changed, a String member returned and appended to, a Hash
    // member stored into, a member of a structure member read; on variables and on elements.
    p += "Structure Crew\n  String name := \"c\"\n  Integer hits := 0\n  Real pace := 0.5\n  Array marks\n"
         "  Hash notes\n  Spot at\nEndStruct\n\n"
         "Function Crew::step(Integer v)\n  this.hits += v % 5\n  this.marks += v\n  If (this.marks.GetLength() > 6)\n"
         "    this.marks[0] := this.marks[1] + this.hits\n  EndIf\n  this.pace += 0.25\n"
         "  Return this.marks.GetLength() + this.at.k\nEndFunc\n\n"
         "Function Crew::poke(Integer i)\n  If (i < this.marks.GetLength())\n    this.marks[i] += 3\n"
         "    Return this.marks[i]\n  EndIf\n  Return this.hits\nEndFunc\n\n"
         "Function Crew::title()\n  Return this.name\nEndFunc\n\n"
         "Function Crew::rename(Integer v)\n  this.name += String(v % 10)\n  this.notes[\"k\"] := v\n"
         "  Return this.name.GetLength()\nEndFunc\n\n"
         "Function crews(Integer n)\n  Crew a\n  Crew b\n  b.name := \"bee\"\n  Array all\n  all += a\n  all += b\n"
         "  Integer t := 0\n  For k := 0 To n % 6 + 2\n"
         "    t += a.step(k) + b.step(k * 2) * 3 + a.poke(k % 4) + b.title().GetLength()\n"
         "    t += all[k % 2].step(k) + all[(k + 1) % 2].poke(1)\n    If (k % 3 == 0)\n      t += a.rename(k)\n    EndIf\n"
         "    t := t % 100003\n  Next\n"
         "  Return t + a.marks.GetLength() * 10 + b.marks[0] + all[0].marks.GetLength() + a.name.GetLength()\nEndFunc\n\n"
         "Function Crew::bump(Integer i)\n  If (i < this.marks.GetLength())\n    this.marks[i] += 3\n    this.marks[0] -= i\n"
         "  EndIf\n  Return this.hits + this.marks.GetLength()\nEndFunc\n\n"
         "Function crewsAlone(Integer n)\n  Crew a\n  Crew b\n  b.name := \"bo\"\n  Array all\n  all += a\n  all += b\n"
         "  Integer t := 0\n  For k := 0 To n % 5 + 3\n"
         "    t += a.step(k) + b.step(k + n) * 3 + a.bump(k % 4) + b.title().GetLength() + a.step(1) % 5\n"
         "    t += all[k % 2].step(k) + all[(k + 1) % 2].bump(1) + all[0].title().GetLength()\n    t := t % 100003\n  Next\n"
         "  Return t + a.marks.GetLength() * 10 + b.marks[0] + all[1].marks[0] + a.marks[a.marks.GetLength() - 1]\nEndFunc\n\n";
    // Copies of a structure appended beside the structure itself, a Reference bound to an Integer
    // and to a Real member of elements and changed through it, an element copied out and changed,
    // an element handed to a Reference parameter, the first element removed.
    p += "Function layouts(Integer n)\n  Array ps\n  Leg first\n  first.k := n % 7\n  For j := 0 To n % 5 + 2\n"
         "    Leg c := first\n    c.k += j\n    c.tag += String(j % 3)\n    ps += c\n    ps += first\n  Next\n"
         "  Reference r := ps[1].k\n  r += n % 9\n  Reference rx := ps[2].x\n  rx *= 1.5\n"
         "  Leg back := ps[ps.GetLength() - 1]\n  back.k := -1\n  stretch(ps[0], n % 4)\n  Integer t := 0\n"
         "  For j := 0 To ps.GetLength() - 1\n"
         "    t := (t * 3 + ps[j].k + Integer(ps[j].x * 4.0) + ps[j].tag.GetLength()) % 100003\n  Next\n"
         "  ps.Remove(0, 1)\n  Return t + ps.GetLength() + back.k + ps[0].k + r\nEndFunc\n\n";
    // A Hash's tags read by position, in a walk over its values and in a counting loop, tags
    // finding their members again, the Reals' operators on Integer and Real elements, and a walk
    // that adds a member to the Hash it walks.
    p += "Function keyring(Integer n)\n  Hash h\n  h[\"w\" + String(n % 5)] := n * 0.5\n  h[\"gold\"] := n % 7\n"
         "  h[\"a long key of many units\"] := 3\n  h[\"z\"] := 1.5\n  Integer t := 0\n  String all := \"\"\n"
         "  For v | h[i]\n    String key := h.GetTagName(i)\n    all += key.Left(2)\n"
         "    t := (t * 3 + key.GetLength() + key.Char(0)) % 10007\n  Next\n"
         "  For k := 0 To h.GetLength() - 1\n    h[h.GetTagName(k)] += 0.75\n    h[k] *= 2\n  Next\n"
         "  h[\"gold\"] += 0.5\n  h[\"gold\"] -= n % 3\n  h[\"w\" + String(n % 5)] *= 1.5\n"
         "  If (n % 2 == 1)\n    h[\"z\"] /= n % 4\n  EndIf\n  For v | h[i]\n    If (i == 0)\n      If (n % 4 == 1)\n"
         "        h[\"b\" + h.GetTagName(h.GetLength() - 1)] := 1\n      EndIf\n    EndIf\n    t += h.GetTagName(i).GetLength()\n  Next\n"
         "  t += all.GetLength() + h.GetTagName(n % 7).GetLength()\n"
         "  Return t + Integer(h[\"gold\"] * 10.0) + Integer(h[\"z\"] * 4.0) + Integer(h[0] * 2.0)\nEndFunc\n\n";
    // Results used at once: structures and Arrays a call returned handed to Reference parameters
    // (whose callees change them, one throwing now and then), and members, members of members and
    // elements of results read; Reference parameters given Arrays of Integers and of Reals, and a
    // structure and an Array, by turns; an Array member of a structure variable used again.
    p += "Function spotAt(Integer n)\n  Spot s\n  s.x := n * 0.5\n  s.k := n % 5\n  Return s\nEndFunc\n\n"
         "Function rigAt(Integer n)\n  Rig g\n  g.turns := n % 3\n  g.at.x := n * 0.25\n  Return g\nEndFunc\n\n"
         "Function badgeOf(Integer n)\n  Badge b\n  b.label += String(n % 13)\n  Return b\nEndFunc\n\n"
         "Function listOf(Integer n)\n  Array out := {3, 1}\n  out += n % 9\n  Return out\nEndFunc\n\n"
         "Function nudge(Reference s, Integer by)\n  s.k += by\n  s.x := s.x * 0.5\n  If (s.k > 6)\n"
         "    Throw (s.k, \"far\")\n  EndIf\n  Return s.k + Integer(s.x)\nEndFunc\n\n"
         "Function extend(Reference a, Integer v)\n  a += v\n  a[0] += a.GetLength()\n"
         "  Return a[0] + a[a.GetLength() - 1]\nEndFunc\n\n"
         "Function shiftBy(Reference a, Integer v)\n  a[v % 3] := a[v % 3] + v\n  Return a.GetLength()\nEndFunc\n\n"
         "Function counted(Reference c, Integer n)\n  Return n * 3\nEndFunc\n\n"
         "Function handed(Integer n)\n  Spot mine\n  Array ints := {1, 2, 3}\n  Array reals := {0.5, 1.5, 2.5}\n"
         "  Walker w\n  Integer t := 0\n  For k := 0 To n % 5 + 1\n"
         "    w.path += n + k\n    w.path[0] += 1\n    t += w.path.GetLength() + w.path[k] + w.path[0]\n"
         "    t += shiftBy(ints, n + k) + shiftBy(reals, k) + counted(mine, k) + counted(ints, n)\n    Try\n"
         "      t += nudge(spotAt(n + k), k) + nudge(mine, 1)\n    Catch (Integer code, String text)\n"
         "      t += code * 3 + text.GetLength()\n      mine.k := 0\n    EndTry\n"
         "    t += extend(listOf(n + k), k) + spotAt(k).k + Integer(spotAt(n).x * 2.0) + rigAt(n + k).turns\n"
         "    t += Integer(rigAt(k).at.x * 4.0) + listOf(k)[2] + badgeOf(n).label.GetLength()\n"
         "    t := t % 100003\n  Next\n  Return t + mine.k + ints[0] + ints[2] + Integer(reals[1] * 4.0)\nEndFunc\n\n";
    // A queue of structures: the due ones found anywhere, their members read, then removed from the
    // middle (one, a run past the end, a negative index), the ones that moved down read after.
    p += "Structure Task\n  Integer due := 0\n  Integer id := 0\n  String tag := \"t\"\nEndStruct\n\n"
         "Function chores(Integer n)\n  Array q\n  Integer t := 0\n  For i := 1 To n % 9 + 3\n    Task j\n"
         "    j.due := i + (i * 5 + n) % 4\n    j.id := i * 3 + n % 5\n    q += j\n    Integer k := 0\n"
         "    While k < q.GetLength()\n      If (q[k].due <= i)\n        t := (t * 3 + q[k].id + q[k].tag.GetLength()) % 100003\n"
         "        q.Remove(k, 1 + i % 2)\n      Else\n        q[k].due -= 1\n        k += 1\n      EndIf\n    EndWhile\n"
         "  Next\n  q.Remove(n % 3 - 1, 1)\n  Return t + q.GetLength() * 1000\nEndFunc\n\n";
    // A grid of Reals as an Array of rows: spread to the neighbours into a second grid, copied back,
    // stored by compound operators, given an Integer, a Real put just past a row's end.
    p += "Function heatmap(Integer n)\n  Array heat\n  Array cool\n  For y := 0 To 4\n    Array row\n"
         "    For x := 0 To 4\n      row += (x + y * n) * 0.25\n    Next\n    heat += row\n    cool += row\n  Next\n"
         "  Integer t := 0\n  For f := 0 To n % 5 + 1\n    heat[2][2] += 4.5\n    heat[1][3] -= f\n"
         "    For y := 1 To 3\n      For x := 1 To heat[y].GetLength() - 2\n"
         "        cool[y][x] := heat[y][x] * 0.5 + (heat[y - 1][x] + heat[y + 1][x] + heat[y][x - 1] + heat[y][x + 1]) * 0.125\n"
         "      Next\n    Next\n    For y := 1 To 3\n      For x := 1 To 3\n        heat[y][x] := cool[y][x] * 0.9\n      Next\n    Next\n"
         "    heat[0][f % 5] := f\n    t := (t * 3 + Integer(heat[2][f % 3 + 1] * 4.0)) % 100003\n  Next\n"
         "  heat[4][5] := 0.5\n  Return t + heat[4].GetLength() * 1000 + Integer(cool[2][2])\nEndFunc\n\n";
    // Derived structures: members of the base part read and stored through the derived one, its
    // own members and its overriding member function beside them, a member two bases down.
    p += "Structure Base\n  Integer kind := 1\n  Real x := 0.5\n  String name := \"b\"\nEndStruct\n\n"
         "Function Base::size()\n  Return this.kind\nEndFunc\n\n"
         "Structure Heir : Base\n  Real radius := 1.5\nEndStruct\n\n"
         "Function Heir::size()\n  Return Integer(this.radius * 2.0)\nEndFunc\n\n"
         "Structure Grandheir : Heir\n  Integer depth := 2\nEndStruct\n\n"
         "Function heirs(Integer n)\n  Heir h\n  Grandheir g\n  Array kin\n  Integer t := 0\n  For k := 0 To n % 6 + 1\n"
         "    h.radius := k * 0.5\n    h.x += h.radius + n % 7\n    h.kind += k\n    h.name += String(k % 3)\n"
         "    g.radius += h.x * 0.25\n    g.kind -= 1\n    g.depth += g.kind\n"
         "    t := (t * 3 + h.size() + h.kind + Integer(h.x) + h.parent.kind + h.name.GetLength() + g.size() + g.depth) % 100003\n"
         "    Heir copy := h\n    kin += copy\n    kin[k].kind += kin[0].kind % 5\n    kin[k].x *= 0.5\n"
         "    t := (t + kin[k].kind + Integer(kin[k].x) + kin[k].size() + kin[k].name.GetLength()) % 100003\n"
         "  Next\n  Return t\nEndFunc\n\n";
    // Arrays of structures handed to Reference parameters: a tree grown by insertion and walked by
    // recursion, members stored and compound-stored by callees and read by the caller after, a
    // member function called on elements, elements removed by a callee, a callee throwing after its
    // store, and one function given Arrays of two structure types by turns.
    p += "Structure Knot\n  Integer value := 0\n  Integer left := -1\n  Integer right := -1\n  Real w := 0.5\nEndStruct\n\n"
         "Structure Burl\n  Real w := 2.5\n  Integer value := 3\nEndStruct\n\n"
         "Function Knot::heavier(Integer by)\n  this.value += by\n  Return this.value % 11\nEndFunc\n\n"
         "Function growKnot(Reference knots, Integer v)\n  Knot k\n  k.value := v\n  knots += k\n"
         "  Integer added := knots.GetLength() - 1\n  Integer at := 0\n  While added > 0\n"
         "    If (v < knots[at].value)\n      If (knots[at].left < 0)\n        knots[at].left := added\n        Return 0\n"
         "      EndIf\n      at := knots[at].left\n    Else\n      If (knots[at].right < 0)\n"
         "        knots[at].right := added\n        Return 0\n      EndIf\n      at := knots[at].right\n    EndIf\n"
         "  EndWhile\n  Return 1\nEndFunc\n\n"
         "Function knotWeight(Reference knots, Integer at, Integer depth)\n  If (at < 0)\n    Return 0\n  EndIf\n"
         "  Integer sum := knots[at].value % 100 * depth\n  sum += knotWeight(knots, knots[at].left, depth + 1)\n"
         "  Return sum + knotWeight(knots, knots[at].right, depth + 1)\nEndFunc\n\n"
         "Function weighOut(Reference list, Integer by)\n  Integer s := 0\n  For k := 0 To list.GetLength() - 1\n"
         "    list[k].w *= 0.5\n    list[k].value += by\n    s += list[k].value + Integer(list[k].w * 8.0)\n  Next\n"
         "  If (s > 400 + by)\n    Throw (s % 97, \"heavy\")\n  EndIf\n  Return s\nEndFunc\n\n"
         "Function pruneKnots(Reference knots, Integer v)\n  For k := 0 To knots.GetLength() - 1\n"
         "    If (knots[k].value % 5 == v % 5)\n      knots.Remove(k)\n      Return knots.GetLength()\n    EndIf\n  Next\n"
         "  Return -1\nEndFunc\n\n"
         "Function grove(Integer n)\n  Array knots\n  Array burls\n  Integer t := 0\n  For i := 1 To n % 7 + 2\n"
         "    t += growKnot(knots, (i * 37 + n) % 50)\n    Burl b\n    b.value := i\n    burls += b\n  Next\n"
         "  t += knotWeight(knots, 0, 1) + knots[0].heavier(n % 3) + knots[knots.GetLength() - 1].heavier(1)\n"
         "  For i := 0 To n % 3\n    Try\n      t += weighOut(knots, i) + weighOut(burls, n % 4)\n"
         "    Catch (Integer code, String text)\n      t += code + text.GetLength() + knots[0].value\n    EndTry\n  Next\n"
         "  t += pruneKnots(knots, n) * 10 + knots.GetLength() + Integer(burls[0].w * 16.0)\n"
         "  If (knots.GetLength() > 0)\n    t += knots[0].value + knots[knots.GetLength() - 1].right\n  EndIf\n"
         "  Return t % 100003\nEndFunc\n\n";
    // Arrays of several of those types (and of one declaring a base member's name again): member
    // functions overridden or taken from a base one or two levels down, chosen per element.
    p += "Function Base::grow(Integer v)\n  this.kind += v % 4\n  this.x += 0.25\n  Return this.kind * 2 + Integer(this.x)\nEndFunc\n\n"
         "Structure Shade : Base\n  Integer kind := 9\nEndStruct\n\n"
         "Function kinds(Integer n, Integer shaded)\n  Array all\n  For k := 0 To n % 5 + 2\n    If (k % 3 == 0)\n      Base b\n"
         "      b.kind := k\n      all += b\n    ElseIf k % 3 == 1\n      Heir h\n      h.radius := k * 0.75\n      all += h\n"
         "    ElseIf shaded == 0\n      Grandheir g\n      g.depth := n % 7\n      all += g\n    Else\n      Shade s\n"
         "      all += s\n    EndIf\n  Next\n  Integer t := 0\n  For pass := 0 To n % 3 + 1\n"
         "    For k := 0 To all.GetLength() - 1\n      t := (t * 3 + all[k].size() + all[k].grow(k + pass)) % 100003\n"
         "    Next\n  Next\n  Return t\nEndFunc\n\n";
    // Recursion deeper than the closed scope records kept at first, on parameters whose names sort
    // in another order than they are declared, each frame reading them by name and by position.
    p += "Function burrow(Integer zed, Integer amp, Real mid)\n  Integer bay := STACK[\"zed\"] % 7 + STACK[\"amp\"] % 5\n"
         "  If (mid > 1.0)\n    bay += STACK[1] % 3\n  EndIf\n  If (zed > 0)\n    bay += burrow(zed - 1, amp + 1, mid)\n  EndIf\n"
         "  Return bay % 1000\nEndFunc\n\n";
    // A Hash whose elements hold Integers at some keys and Reals at others, by the argument: summed
    // into both kinds of variables, divided, multiplied to overflow, compared from either side and
    // operated together, by a function called again and again.
    p += "Function mixture(Integer n, Integer k)\n  Hash h\n  For e := 0 To 5\n    If ((e + n + k) % 3 > 0)\n"
         "      h[\"e\" + String(e)] := e * 7 - n\n    Else\n      h[\"e\" + String(e)] := e * 1.5 + 0.5 - k\n    EndIf\n"
         "  Next\n  Integer t := k\n  Real q := 0.25\n  For e := 0 To 4\n    t += h[\"e\" + String(e)]\n"
         "    q -= h[\"e\" + String(e)] / 4\n    Integer d := h[\"e\" + String(e)] * 400000000\n"
         "    Integer w := h[\"e\" + String(e)] / 3\n    t := (t * 3 + d % 1000 + w) % 100003\n"
         "    q += h[\"e\" + String(e)] * h[\"e\" + String(e + 1)] - h[\"e\" + String(e + 1)]\n"
         "    If (h[\"e\" + String(e)] >= 3 || 2 < h[\"e\" + String(e + 1)])\n      t += 1\n    EndIf\n  Next\n"
         "  Return t + Integer(q) % 1000\nEndFunc\n\n"
         "Function mixtures(Integer n)\n  Integer t := 0\n  For k := 0 To 29\n    t := (t + mixture(n, k)) % 100003\n  Next\n"
         "  Return t\nEndFunc\n\n";
    // Global Arrays of Integers and of Reals kept at the top of a script: filled, their elements
    // changed by compound operators, walked, swapped, searched and shortened.
    p += "Array gScores\nArray gWeights\n\n"
         "Function standings(Integer n)\n  While gScores.GetLength() < n % 6 + 4\n    gScores += (gScores.GetLength() * 7 + n) % 23\n"
         "    gWeights += gScores.GetLength() * 0.25\n  EndWhile\n  Integer t := 0\n"
         "  For k := 0 To gScores.GetLength() - 1\n    gScores[k] += n % 5\n    gScores[k] %= 101\n"
         "    gWeights[k % gWeights.GetLength()] *= 1.25\n  Next\n  For x | gScores[k]\n    t := (t * 3 + x + k) % 100003\n  Next\n"
         "  If (gScores[0] > gScores[1])\n    gScores.Swap(0, 1)\n  EndIf\n  If (gScores.GetLength() > 8)\n    gScores.Remove(0)\n"
         "  EndIf\n  If (gWeights[0] > 1000.0)\n    gWeights[0] := 0.5\n  EndIf\n"
         "  Return t + gScores.Find(n % 23) + Integer(gWeights[0])\nEndFunc\n\n";
    // Structures copied from copies: a constructed one copied into variables and elements, elements
    // copied out again and changed, the copies appended, removed and swapped, the first one changed
    // after each generation was taken.
    p += "Structure Pip\n  Integer a := 2\n  Real b := 0.5\n  Integer c := 7\nEndStruct\n\n"
         "Function copies(Integer n)\n  Pip first\n  first.a := n % 9\n  Array ps\n  Integer t := 0\n"
         "  For k := 0 To n % 5 + 3\n    Pip later := first\n    later.c += k\n    ps += later\n    Pip again := ps[k]\n"
         "    again.b *= 2.0\n    ps += again\n    first.a += ps[k].c % 4\n"
         "    t := (t * 3 + ps[k].a + again.c + Integer(ps[k * 2].b * 4.0)) % 100003\n  Next\n"
         "  ps.Remove(1, 2)\n  ps.Swap(0, ps.GetLength() - 1)\n"
         "  Return t + ps.GetLength() * 1000 + ps[0].c + first.a + Integer(ps[1].b)\nEndFunc\n\n";
    // Hash members of structures: a variable's given Integers, Reals and texts and changed by
    // compound operators, elements' keyed by computed texts and counted into beside another
    // element's, a structure's handed to a Reference parameter and counted into by a member
    // function, and member functions given texts.
    p += "Structure Pouch\n  Integer n := 0\n  Hash tags\nEndStruct\n\n"
         "Function Pouch::bump(Integer v)\n  this.tags[\"seen\"] += v\n  this.n += 1\n  Return this.tags.GetLength()\nEndFunc\n\n"
         "Function Pouch::tag(String w)\n  this.tags[w] := this.n\n  Return this.tags.GetLength() + w.GetLength()\nEndFunc\n\n"
         "Function stuff(Reference p, Integer v)\n  p.tags[\"got\"] += v % 9\n  Integer got := p.tags[\"got\"]\n  Return got\nEndFunc\n\n"
         "Function pouches(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Pouch a\n  a.tags[\"seen\"] := 0\n  a.tags[\"got\"] := 1\n  a.tags[\"heat\"] := 0.5\n"
         "  a.tags[\"word\"] := \"w\"\n  Array all\n  For k := 0 To n % 4 + 1\n    Pouch p\n    p.tags[\"seen\"] := k\n"
         "    p.tags[\"got\"] := 0\n    all += p\n  Next\n  Integer t := 0\n  String key := \"c\"\n"
         "  For k := 0 To n % 7 + 3\n    key := \"c\" + String(k % 3)\n    a.tags[key] := k * 3 + n % 5\n"
         "    a.tags[\"heat\"] *= 1.5\n    a.tags[\"word\"] += String(k % 2)\n"
         "    all[k % all.GetLength()].tags[key] := a.tags[\"seen\"] + k\n"
         "    all[k % all.GetLength()].tags[\"seen\"] += all[(k + 1) % all.GetLength()].tags[\"got\"]\n"
         "    t := (t * 3 + a.bump(k) + stuff(a, k) + all[k % all.GetLength()].bump(1) + a.tags[\"word\"].GetLength()) % 100003\n"
         "    t := (t + a.tag(key) + all[k % all.GetLength()].tag(\"t\" + String(k % 2)) + a.tag(k % 4)) % 100003\n"
         "    t := (t + all[k % all.GetLength()].tags.GetLength() + all[k % all.GetLength()].tags[key]) % 100003\n  Next\n"
         "  Return t + Integer(a.tags[\"heat\"]) % 1000 + a.tags.GetLength() + a.n\nEndFunc\n\n";
    // Structure members given values that read the structure's other members; Arrays of
    // structures, of rows and of Integers given other Arrays of theirs each pass.
    p += "Structure Line\n  String who := \"a\"\n  String said := \"\"\n  Integer worth := 0\n  Real tone := 0.5\nEndStruct\n\n"
         "Function parley(Integer n)\n  Array lines\n  Array grid\n  For k := 0 To n % 5 + 1\n    Line l\n"
         "    l.who := \"w\" + String(k % 3)\n    l.said := l.who + \" says \" + String(n % 7) + l.who\n"
         "    l.worth := l.said.GetLength() + l.worth + k\n    l.tone := l.tone * Real(l.worth % 5) + 0.25\n"
         "    lines += l\n    Array row\n    row += k\n    row += n % 4\n    grid += row\n  Next\n  Integer t := 0\n"
         "  For pass := 0 To n % 3\n    Array kept\n    Array fresh\n    For k := 0 To lines.GetLength() - 1\n"
         "      Line m\n      m.who := lines[k].who\n      m.worth := lines[k].worth + pass\n"
         "      m.said := lines[k].said.Left(3) + m.who\n      m.tone := lines[k].tone + m.tone\n      kept += m\n"
         "      Array row\n      row += grid[k][1] + grid[(k + 1) % grid.GetLength()][0]\n      row += pass\n"
         "      fresh += row\n    Next\n    lines := kept\n    grid := fresh\n    kept[0].worth := 500\n"
         "    Array numbers\n    numbers += t % 10\n    Array copy\n    copy := numbers\n    numbers[0] := 77\n"
         "    t := (t * 7 + lines[0].worth + lines[lines.GetLength() - 1].said.GetLength() + grid[0][0] + copy[0] +\n"
         "         Integer(lines[0].tone * 4.0)) % 100003\n  Next\n  Return t\nEndFunc\n\n";
    // Arrays whose elements are Integers and Reals by turns (by the argument): built by appends and
    // from a literal, summed into both kinds of variables, stored into plainly and by operators,
    // searched, copied, and handed by Reference beside Arrays of Integers and of Reals in turn.
    p += "Function tallyOf(Reference a)\n  Real t := 0.25\n  For k := 0 To a.GetLength() - 1\n    t := t * 1.5 + a[k]\n"
         "    a[k] += 0.5\n  Next\n  Return Integer(t) % 10007 + a.Find(3)\nEndFunc\n\n"
         "Function tallies(Integer n)\n  Array s := {1, 2.5, n % 9}\n  For k := 0 To n % 6 + 2\n    If ((k + n) % 3 == 0)\n"
         "      s += k * 1.5 + 0.5\n    Else\n      s += k * 7 - n % 11\n    EndIf\n  Next\n  Array whole\n  Array parts\n"
         "  For k := 0 To 3\n    whole += k + n % 5\n    parts += k * 0.75\n  Next\n  Integer t := 0\n  Real q := 0.0\n"
         "  For k := 0 To s.GetLength() - 1\n    t += s[k]\n    q += s[k] / 4\n    If (s[k] > 5)\n      s[k] -= 2.5\n"
         "    EndIf\n    Integer d := s[k] * 3\n    t := (t * 3 + d) % 100003\n  Next\n  Array b\n  b := s\n  b[0] := 3.5\n"
         "  For j := 0 To 1\n    t := (t * 7 + tallyOf(s) + tallyOf(whole) + tallyOf(parts) + tallyOf(b)) % 100003\n  Next\n"
         "  Return t + Integer(q) % 1000 + s.Find(2.5) + s.GetLength()\nEndFunc\n\n";
    // A troop whose member function walks its Array member by For-each, wounding each, removes the
    // dead, swaps, inserts and searches it; the caller walks and shortens the member too. Then a
    // base's member function called on structures one and two levels above it, and a member two
    // bases down read and stored through the elements of an Array.
    p += "Structure Troop\n  Array hp\n  Integer lost := 0\nEndStruct\n\n"
         "Function Troop::muster(Integer n)\n  For k := 0 To n % 6 + 2\n    this.hp += (k * 5 + n) % 9\n  Next\nEndFunc\n\n"
         "Function Troop::sweep(Integer d)\n  Integer t := 0\n  For h | this.hp[i]\n    h -= d\n    t := (t * 3 + h + i) % 100003\n"
         "  Next\n  Integer j := 0\n  While j < this.hp.GetLength()\n    If (this.hp[j] <= 0)\n      this.hp.Remove(j, 1)\n"
         "      this.lost += 1\n    Else\n      j += 1\n    EndIf\n  EndWhile\n  If (this.hp.GetLength() > 1)\n"
         "    this.hp.Swap(0, this.hp.GetLength() - 1)\n  EndIf\n  this.hp.Insert(0, d * 2)\n"
         "  Return t + this.hp.Find(d * 2, 1) + this.hp.IsEmpty(1)\nEndFunc\n\n"
         "Function troops(Integer n)\n  Troop a\n  a.muster(n)\n  Integer t := 0\n  For pass := 0 To n % 4 + 1\n"
         "    t := (t + a.sweep(pass % 3 + 1)) % 100003\n  Next\n  For h | a.hp[i]\n    t := (t + h * (i + 1)) % 100003\n  Next\n"
         "  a.hp.Remove(0, 1)\n  Return (t + a.lost * 7 + a.hp.GetLength()) % 100003\nEndFunc\n\n"
         "Function lineage(Integer n)\n  Heir h\n  Grandheir g\n  Integer t := 0\n  For k := 0 To n % 5 + 1\n"
         "    t := (t * 3 + h.grow(k) + g.grow(k + 1) + g.size() + g.kind + h.kind) % 100003\n  Next\n  Array all\n"
         "  For k := 0 To 2\n    Grandheir e\n    e.kind := k + n % 3\n    all += e\n  Next\n"
         "  For k := 0 To all.GetLength() - 1\n    all[k].kind += k\n    all[k].x += 0.5\n"
         "    t := (t + all[k].kind + Integer(all[k].x * 4.0) + all[k].grow(k)) % 100003\n  Next\n  Return t\nEndFunc\n\n";
    // A global Hash of flags and a global Array of Reals changed by a function called in a loop:
    // members counted into, made by computed keys and filled from a default element, read by
    // keys, walked with their tags, removed; a division by a flag that fails now and then inside
    // a Try.
    p += "Hash gBeacons\nArray gHeat\n\n"
         "Function light(Integer k)\n  gBeacons[\"lit\"] += 1\n  gBeacons[\"b\" + String(k % 5)] := k\n"
         "  If (gHeat.GetLength() < 4)\n    gHeat += k * 0.5\n  EndIf\n  gHeat[k % gHeat.GetLength()] *= 1.5\n"
         "  Integer lit := gBeacons[\"lit\"]\n  Return lit % 7\nEndFunc\n\n"
         "Function beacons(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n"
         "  If (gBeacons.GetLength() == 0)\n    gBeacons[\"lit\"] := 0\n    gBeacons.SetDefaultElement(2)\n  EndIf\n"
         "  Integer t := 0\n  For i := 0 To n % 6 + 2\n"
         "    t := (t * 3 + light(i + n) + gBeacons[\"b\" + String(i % 7)]) % 100003\n"
         "    Try\n      t += 60 / (gBeacons[\"lit\"] % 4)\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  Next\n  For v | gBeacons[k]\n"
         "    t := (t * 7 + v + gBeacons.GetTagName(k).GetLength()) % 100003\n  Next\n"
         "  If (gBeacons.GetLength() > 9)\n    gBeacons.Remove(\"b1\")\n  EndIf\n"
         "  If (gHeat[0] > 1000.0)\n    gHeat[0] := 0.5\n  EndIf\n"
         "  Return t + gBeacons.GetLength() + Integer(gHeat[0])\nEndFunc\n\n";
    // Rows of Hashes and a Hash of texts read right where their elements are looked up: by literal
    // keys and by keys in variables, a row's key removed and stored again (the others move), keys
    // put in before the ones read, an element given a Real or a text where Integers were read.
    p += "Function ledgers(Integer n)\n  Array rows\n  Hash names\n  names[\"a\"] := \"apple\"\n  names[\"b\"] := \"bolt\"\n"
         "  For k := 0 To n % 3 + 2\n    Hash row\n    row[\"p\"] := k\n    row[\"q\"] := k * 2\n    rows += row\n  Next\n"
         "  Integer t := 0\n  For j := 0 To n % 5 + 2\n    For k := 0 To rows.GetLength() - 1\n"
         "      t := (t * 3 + rows[k][\"q\"] - rows[k][\"p\"]) % 100003\n      If ((j + k + n) % 3 == 0)\n"
         "        rows[k].Remove(\"p\")\n        rows[k][\"o\" + String(j)] := j\n        rows[k][\"p\"] := j + k\n      EndIf\n"
         "      If (j == 3 && k == 1)\n        rows[k][\"q\"] := 0.5 * n\n      EndIf\n    Next\n"
         "    String key := \"b\"\n    If ((j + n) % 2 == 0)\n      key := \"a\"\n    EndIf\n    String name := names[key]\n"
         "    names[\"a\" + String(j)] := name + String(j)\n    t += name.GetLength() + names.GetLength()\n  Next\n"
         "  Return t + rows[0].GetLength()\nEndFunc\n\n";
    // Structures kept in a Hash, their String and Real members read by For-each over its values
    // and by position.
    p += "Structure Jar\n  String brand := \"jam\"\n  Real fill := 0.5\n  Integer jars := 1\nEndStruct\n\n"
         "Function pantry(Integer n)\n  Hash shelf\n  For k := 0 To n % 6 + 1\n    Jar j\n    j.brand := \"j\" + String(k % 4)\n"
         "    j.fill := k * 0.375\n    j.jars := k\n    shelf[j.brand] := j\n  Next\n  Integer t := 0\n  Real f := 0.0\n"
         "  For j | shelf[k]\n    t := (t * 3 + j.brand.GetLength() + j.brand.Find(\"2\") + j.jars + k) % 100003\n"
         "    f += j.fill\n  Next\n  For k := 0 To shelf.GetLength() - 1\n"
         "    If (shelf[k].brand == \"j1\" || shelf[k].fill > 1.0)\n      t += 7\n    EndIf\n    f += shelf[k].fill * 0.5\n"
         "  Next\n  Return t + Integer(f)\nEndFunc\n\n";
    // A ladder of structures kept in order by Insert and cut by Remove, their members read before
    // the Insert that tells the elements' type.
    p += "Structure Rung\n  String holder := \"r\"\n  Integer height := 0\nEndStruct\n\n"
         "Function ladder(Integer n)\n  Array rungs\n  Integer t := 0\n  For i := 1 To n % 9 + 3\n"
         "    Integer at := rungs.GetLength()\n    While at > 0\n      If (rungs[at - 1].height >= (i * 37 + n) % 23)\n"
         "        Break\n      EndIf\n      at -= 1\n    EndWhile\n    Rung r\n    r.height := (i * 37 + n) % 23\n"
         "    r.holder := \"h\" + String(i % 4)\n    rungs.Insert(at - i % 2, r)\n    If (rungs.GetLength() > 4)\n"
         "      rungs.Remove(4, 1)\n    EndIf\n    t := (t * 3 + rungs[0].height + rungs[rungs.GetLength() - 1].holder.GetLength()) % 100003\n"
         "  Next\n  Return t\nEndFunc\n\n";
    // Actors of many members stepped through states: String members compared with literals in a
    // chain of tests and into values, given literals and longer texts, every member of an element
    // used one statement after another, the elements swapped and removed between two uses.
    p += "Structure Actor\n  String name := \"a\"\n  String state := \"idle\"\n  Integer hp := 9\n  Real x := 0.5\n"
         "  Real vx := 0.25\n  Integer life := 2\n  Real y := 0.0\nEndStruct\n\n"
         "Function troupe(Integer n)\n  Array cast\n  For k := 0 To n % 5 + 2\n    Actor a\n    a.name := \"n\" + String(k % 3)\n"
         "    a.vx := k * 0.5 - 1.0\n    a.life := (k + n) % 4\n    cast += a\n  Next\n  Integer t := 0\n"
         "  For i := 0 To n % 7 + 4\n    Integer k := (i * 3 + n) % cast.GetLength()\n    If (cast[k].state == \"idle\")\n"
         "      cast[k].state := \"walk\"\n    ElseIf cast[k].state == \"walk\"\n      cast[k].state := \"fight\"\n"
         "    ElseIf cast[k].state >= \"g\"\n      cast[k].state := \"idle-\" + cast[k].name + \"-for-a-longer-while\"\n"
         "    Else\n      cast[k].state := \"idle\"\n    EndIf\n    cast[k].x += cast[k].vx\n    cast[k].y -= cast[k].x * 0.5\n"
         "    cast[k].life -= 1\n    Integer walking := cast[k].state == \"walk\"\n    cast[k].hp += walking + cast[k].life\n"
         "    If (i % 4 == n % 4)\n      cast.Swap(k, (k + 2) % cast.GetLength())\n    EndIf\n"
         "    If (i % 5 == 3 && cast.GetLength() > 2)\n      cast.Remove(k, 1)\n      k := k % cast.GetLength()\n    EndIf\n"
         "    t := (t * 3 + cast[k].hp + cast[k].state.GetLength() + Integer(cast[k].y * 4.0) + cast[k].life) % 100003\n"
         "    If (cast[k].name != \"n1\")\n      t += 5\n    EndIf\n  Next\n  Return t + cast.GetLength()\nEndFunc\n\n";
    // A pool of structures refilled in place: a variable stored into elements, elements into other
    // elements and themselves, the pool emptied by Remove of no arguments and filled again; and a
    // global table worked by large moduli and constants.
    p += "Structure Mote\n  Integer x := 0\n  Real heat := 0.5\n  String tag := \"m\"\nEndStruct\n\nArray gDrift\n\n"
         "Function drift(Integer n)\n  If (gDrift.GetLength() < 5)\n    gDrift += n % 1000000 + 524288\n  EndIf\n"
         "  Integer t := 600000\n  For i := 0 To gDrift.GetLength() - 1\n    gDrift[i] := (gDrift[i] * 75 + 524291) % 1000003\n"
         "    t := (t + gDrift[i]) % 1000000\n  Next\n  Return t\nEndFunc\n\n"
         "Function motes(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array pool\n"
         "  For k := 0 To n % 4 + 2\n    Mote m\n    m.x := k\n    pool += m\n  Next\n  Mote d\n  Integer t := 0\n"
         "  For i := 0 To n % 7 + 3\n    d.x := i * 3 + n\n    d.heat += 0.25\n    d.tag := \"t\" + String(i % 3)\n"
         "    Integer k := (i * 5 + n) % pool.GetLength()\n    pool[k] := d\n    pool[(k + 1) % pool.GetLength()] := pool[k]\n"
         "    pool[k] := pool[k]\n    d.x := -1\n    pool[k].x += 1\n"
         "    t := (t * 3 + pool[k].x + pool[0].tag.GetLength() + Integer(pool[k].heat * 4.0)) % 100003\n"
         "    If (i % 4 == 3)\n      pool.Remove()\n      For j := 0 To 2\n        Mote f\n        f.x := j + i\n        pool += f\n"
         "      Next\n    EndIf\n  Next\n  Return t + pool.GetLength()\nEndFunc\n\n";
    // Getters returning elements of Reference parameters' Arrays (Integers, Reals, texts, members
    // of structures) and of a global Array, their results read where they are used: after the
    // caller changed the element, after a call that changes it, bound to a Reference and changed
    // through it, and an index past the end caught.
    p += "Structure Mob\n  Integer hp := 5\n  Real pace := 0.5\n  String tag := \"m\"\nEndStruct\n\n"
         "Array gMarks := {4, 8, 15}\n\n"
         "Function gotAt(Reference a, Integer i)\n  Return a[i]\nEndFunc\n\n"
         "Function hpOf(Reference mobs, Integer i)\n  Return mobs[i].hp\nEndFunc\n\n"
         "Function paceOf(Reference mobs, Integer i)\n  Return mobs[i].pace\nEndFunc\n\n"
         "Function tagOf(Reference mobs, Integer i)\n  Return mobs[i].tag\nEndFunc\n\n"
         "Function markAt(Integer i)\n  Return gMarks[i]\nEndFunc\n\n"
         "Function wound(Reference mobs, Integer i)\n  mobs[i].hp -= 3\n  Return 1\nEndFunc\n\n"
         "Function getters(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n"
         "  Array a := {n % 7, 2, 3}\n  Array r := {0.5, n * 0.25}\n  Array w := {\"ab\", \"c\"}\n  Array mobs\n"
         "  For k := 0 To n % 4 + 1\n    Mob m\n    m.hp := k + n % 5\n    m.tag += String(k)\n    mobs += m\n  Next\n"
         "  Integer t := 0\n  For i := 0 To n % 6 + 2\n    Integer k := i % mobs.GetLength()\n"
         "    Integer x := gotAt(a, i % 3)\n    a[i % 3] := x + i\n"
         "    t := (t * 3 + x + gotAt(a, i % 3) + Integer(gotAt(r, i % 2) * 4.0) + gotAt(w, i % 2).GetLength()) % 100003\n"
         "    t := (t + hpOf(mobs, k) + Integer(paceOf(mobs, k) * 2.0) + tagOf(mobs, k).GetLength()) % 100003\n"
         "    t := (t + hpOf(mobs, k) + wound(mobs, k) * 10 + markAt(i % 3)) % 100003\n"
         "    gMarks[i % 3] += 1\n    If ((i + n) % 4 == 0)\n      Reference e := gotAt(a, 1)\n      e += 5\n    EndIf\n"
         "  Next\n  If (n % 7 == 3)\n    Try\n      t += gotAt(a, n % 5 + 3)\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n  Return t + a[1] + gMarks[0]\nEndFunc\n\n";
    // A Hash of structures keyed by names made in the loop: asked whether a name is there, its
    // structure's members changed by name, sold out ones removed and stocked again, a member read
    // after another key went (positions moved), and the values summed at the end.
    p += "Structure Crate\n  String label := \"\"\n  Integer cost := 2\n  Integer left := 1\nEndStruct\n\n"
         "Function stall(Integer n)\n  Hash goods\n  Integer t := 0\n  Integer seed := n % 97\n"
         "  For i := 0 To n % 23 + 3\n    seed := (seed * 75 + 74) % 65537\n    String name := \"g\" + String(seed % 6)\n"
         "    If (goods.IsEmpty(name))\n      Crate c\n      c.label := name\n      c.left := 1 + seed % 3\n"
         "      goods[name] := c\n    Else\n      goods[name].left -= 1\n      t += goods[name].cost * 3 + goods[name].label.GetLength()\n"
         "      If (goods[name].left == 0)\n        goods.Remove(name)\n        t += goods.IsEmpty(name) * 5\n      EndIf\n"
         "      goods.Remove(\"g\" + String((seed + 1) % 6))\n    EndIf\n    t := (t + goods.GetLength()) % 100003\n  Next\n"
         "  For c | goods[k]\n    t += c.left * c.cost + c.label.GetLength()\n  Next\n  Return t\nEndFunc\n\n";
    // Structures with a Hash member kept in a Hash by name: the member Hash's elements compared
    // with another Hash's, counted into and given new keys, told its length and tags, structures
    // stored over and removed between, and a member Hash of a structure member.
    p += "Structure Plan\n  Integer done := 0\n  Hash needs\nEndStruct\n\n"
         "Function workshop(Integer n)\n  Hash plans\n  Hash have\n  have[\"a\"] := n % 7\n  have[\"b\"] := 3\n"
         "  Integer t := 0\n  For i := 0 To n % 17 + 4\n    String name := \"p\" + String((i * 5 + n) % 3)\n"
         "    If (plans.IsEmpty(name))\n      Plan p\n      p.needs[\"a\"] := 1 + i % 3\n      p.needs[\"b\"] := i % 2\n"
         "      plans[name] := p\n    EndIf\n    Integer ok := 1\n    For j := 0 To plans[name].needs.GetLength() - 1\n"
         "      String need := plans[name].needs.GetTagName(j)\n      If (have[need] < plans[name].needs[need])\n        ok := 0\n"
         "      EndIf\n    Next\n    If (ok == 1)\n      have[\"a\"] -= plans[name].needs[\"a\"]\n      plans[name].done += 1\n"
         "      plans[name].needs[\"b\"] += 1\n    Else\n      have[\"a\"] += 2 + n % 3\n      have[\"b\"] += 1\n    EndIf\n"
         "    t := (t * 3 + plans.GetLength() + have[\"a\"] + plans[name].needs.IsEmpty(\"c\")) % 100003\n"
         "    If ((i + n) % 6 == 0)\n      plans.Remove(name)\n    EndIf\n  Next\n"
         "  For k := 0 To 2\n    String name := \"p\" + String(k)\n    If (plans.IsEmpty(name) == 0)\n"
         "      t += plans[name].done * 7 + plans[name].needs[\"b\"]\n    EndIf\n  Next\n  Return t\nEndFunc\n\n";
    // Control values of both number types by the argument, copied into an Array of another pattern
    // of types, changed through For-each and Reference bindings, given the other type by Insert,
    // summed by a helper whose Return carries the sum's type, converted by Integer(), Real() and
    // String(), and an element of a callee's own Array returned.
    p += "Function knotPair(Reference ks, Integer i)\n  If (i < 0)\n    Return 0\n  EndIf\n  Return ks[i] + ks[i + 1]\nEndFunc\n\n"
         "Function knotAt(Integer n)\n  Array own := {2, 4}\n  own.Insert(n % 3, n * 0.5)\n  Return own[n % 2]\nEndFunc\n\n"
         "Function knots(Integer n)\n  Array ks\n  Array work\n  For k := 0 To n % 5 + 4\n    If ((k + n) % 3 == 0)\n"
         "      ks += k * 0.75 + 0.5\n    Else\n      ks += k * 2 - n % 7\n    EndIf\n    If (k % 2 == 0)\n      work += 0.0\n"
         "    Else\n      work += 0\n    EndIf\n  Next\n  Integer t := 0\n  Real acc := 0.25\n  For f := 1 To n % 4 + 2\n"
         "    For k := 0 To ks.GetLength() - 1\n      work[k] := ks[(k + f) % ks.GetLength()]\n    Next\n"
         "    For e | work[k]\n      e *= 1.5\n      If (k == f)\n        e -= 0.5\n      EndIf\n    Next\n"
         "    Reference r := work[f % 3]\n    r += 2.5\n    For k := -1 To work.GetLength() - 2\n"
         "      acc := acc * 0.5 + knotPair(work, k)\n      Integer w := knotPair(ks, k)\n      t := (t * 3 + w) % 100003\n"
         "    Next\n    t += String(work[f]).GetLength() + String(knotPair(work, f - 1)).GetLength() * 3\n"
         "    t := (t * 7 + Integer(acc) + Integer(work[f]) + Integer(Real(ks[f]) * 2.0) + Integer(knotAt(n + f))) % 100003\n"
         "  Next\n  ks.Insert(n % 3, 1.5)\n  ks.Insert(1, n)\n  ks.Swap(0, ks.GetLength() - 1)\n  ks.Remove(2, 1)\n"
         "  For e | ks[k]\n    acc := acc * 0.75 + e\n  Next\n  Return t + Integer(acc) % 1000 + ks.Find(1.5) * 10\nEndFunc\n\n";
    // Structures copied element by element from one Array into another by rotations, either
    // changed after, the copies walked by For-each; rows of a grid copied into another.
    p += "Structure Cart\n  Integer x := 0\n  Real load := 0.5\n  String tag := \"c\"\nEndStruct\n\n"
         "Function convoy(Integer n)\n  Array lead\n  Array tail\n  For k := 0 To n % 4 + 2\n    Cart c\n    c.x := k * 3 + n % 11\n"
         "    c.tag += String(k)\n    lead += c\n    Cart e\n    tail += e\n  Next\n  Integer t := 0\n  For f := 1 To n % 5 + 1\n"
         "    For k := 0 To tail.GetLength() - 1\n      tail[k] := lead[(k + f) % lead.GetLength()]\n    Next\n"
         "    lead[f % lead.GetLength()].x += f\n    tail[0].load += 0.25\n    tail[1].tag += \"t\"\n"
         "    For c | tail[k]\n      t := (t * 3 + c.x + c.tag.GetLength() + Integer(c.load * 4.0)) % 100003\n    Next\n  Next\n"
         "  Array grid\n  Array spare\n  For y := 0 To 2\n    Array row\n    For x := 0 To y + n % 3\n      row += x * y + n % 5\n"
         "    Next\n    grid += row\n    spare += row\n  Next\n  For y := 0 To 2\n    spare[y] := grid[(y + n) % 3]\n  Next\n"
         "  grid[0][0] += 9\n  t += spare[0].GetLength() * 10 + spare[(n + 1) % 3][0] + spare[2][spare[2].GetLength() - 1]\n"
         "  Return t + lead[0].x + lead[1].tag.GetLength()\nEndFunc\n\n";
    // Globals holding tales (structures with String members), their lines (texts) and notes (a
    // Hash): walked by For-each and changed through the bindings by a function called in a loop,
    // appended to, shortened and changed by index, their members and lines returned by getters and
    // read where they are used, a line past the end caught.
    p += "Structure Tale\n  String title := \"t\"\n  String phase := \"new\"\n  Integer step := 0\nEndStruct\n\n"
         "Array gTales\nArray gLines\nHash gNotes\n\n"
         "Function noteOf(String k)\n  Return gNotes[k]\nEndFunc\n\n"
         "Function lineAt(Integer i)\n  Return gLines[i]\nEndFunc\n\n"
         "Function retell(Integer n)\n  Integer t := 0\n  For s | gTales[i]\n    If (s.phase == \"new\")\n"
         "      s.step += n % 3 + 1\n      If (s.step > 4)\n        s.phase := \"told\"\n        gLines += s.title + String(i)\n"
         "        gNotes[\"told\"] += 1\n      EndIf\n    Else\n      s.step -= 2\n      If (s.step < 0)\n"
         "        s.phase := \"new\"\n      EndIf\n    EndIf\n    t := (t * 3 + s.step + s.title.GetLength()) % 100003\n"
         "  Next\n  Return t\nEndFunc\n\n"
         "Function annals(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n"
         "  If (gNotes.GetLength() == 0)\n    gNotes[\"told\"] := 0\n    gNotes[\"seen\"] := 0\n  EndIf\n"
         "  While gTales.GetLength() < n % 4 + 2\n    Tale s\n    s.title := \"tale\" + String(gTales.GetLength())\n"
         "    gTales += s\n  EndWhile\n  Integer t := 0\n  For pass := 0 To n % 5 + 1\n"
         "    t := (t + retell(n + pass)) % 100003\n    gNotes[\"seen\"] += pass\n"
         "    If (gLines.GetLength() > 5)\n      gLines.Remove(0, 2)\n    EndIf\n    If (gLines.GetLength() > 0)\n"
         "      t := (t + lineAt(gLines.GetLength() - 1).GetLength() + noteOf(\"told\") + noteOf(\"seen\") % 7) % 100003\n"
         "      gLines[0] := gLines[0] + \"!\"\n    EndIf\n"
         "    gTales[(n + pass) % gTales.GetLength()].step += 1\n"
         "    If (gTales.GetLength() > 3 && pass == 2)\n      gTales.Remove(1, 1)\n    EndIf\n  Next\n"
         "  For w | gLines[k]\n    t := (t + w.GetLength() * (k + 1)) % 100003\n  Next\n"
         "  If (n % 9 == 4)\n    Try\n      t += lineAt(gLines.GetLength() + 3).GetLength()\n"
         "    Catch (Integer code, String text)\n      t += text.GetLength()\n    EndTry\n  EndIf\n"
         "  If (gLines.GetLength() > 12)\n    gLines.Remove(0)\n  EndIf\n"
         "  Return t + gTales.GetLength() * 100 + gLines.GetLength()\nEndFunc\n\n";
    // A hangar's member functions on its Array members of "this": structures walked through a
    // binding with their Real, Integer and String members changed, Reals scaled through a binding,
    // texts stored by index, the spent removed and the texts swapped, an index past the end by the
    // argument (caught); an Integer among the Reals and a structure of another type among the
    // flyers by the argument, met after the walk's first changes.
    p += "Structure Flyer\n  String call := \"f\"\n  Real alt := 1.5\n  Integer fuel := 3\nEndStruct\n\n"
         "Structure Hangar\n  Array flyers\n  Array lifts\n  Array calls\n  Integer lost := 0\nEndStruct\n\n"
         "Function Hangar::stock(Integer n)\n  For k := 0 To n % 4 + 1\n    this.lifts += k * 0.75 - 1.0\n"
         "    this.calls += \"c\" + String(k % 3)\n  Next\nEndFunc\n\n"
         "Function Hangar::fly(Integer n)\n  Integer t := 0\n  For f | this.flyers[i]\n"
         "    f.alt += this.lifts[i % this.lifts.GetLength()]\n    f.fuel -= 1\n    f.call += String(i % 2)\n"
         "    t += f.call.GetLength() + Integer(f.alt)\n  Next\n  For l | this.lifts[i]\n    l *= 1.5\n  Next\n"
         "  For i := 0 To this.calls.GetLength() - 1\n    this.calls[i] := this.calls[i] + \"!\"\n"
         "    t += this.calls[i].GetLength()\n  Next\n  Integer i := 0\n  While i < this.flyers.GetLength()\n"
         "    If (this.flyers[i].fuel <= 0)\n      this.flyers.Remove(i, 1)\n      this.lost += 1\n    Else\n"
         "      this.flyers[i].alt *= 0.5\n      i += 1\n    EndIf\n  EndWhile\n  If (this.calls.GetLength() > 1)\n"
         "    this.calls.Swap(0, 1)\n  EndIf\n  Return t + Integer(this.lifts[n % 7])\nEndFunc\n\n"
         "Function hangar(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Hangar h\n  h.stock(n)\n"
         "  For k := 0 To n % 3 + 1\n    Flyer f\n    f.alt := k * 0.5\n    f.fuel := k + n % 3\n"
         "    f.call := \"f\" + String(k)\n    h.flyers += f\n  Next\n  If (n % 4 == 1)\n    h.lifts += 2\n  EndIf\n"
         "  If (n % 5 == 2)\n    Jar j\n    h.flyers += j\n  EndIf\n  Integer t := 0\n  For k := 0 To n % 4 + 1\n"
         "    Try\n      t := (t * 3 + h.fly(n + k)) % 100003\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  Next\n"
         "  Return t + h.lost * 10 + h.flyers.GetLength() + h.calls.GetLength()\nEndFunc\n\n";
    // String members of elements compared with literals of every length from none to past
    // sixteen units, each beside ones of its length that differ in the first, a middle or the last
    // unit, by equality and order in a chain of tests, in a loop's own test and before their
    // lengths are read; the members given longer texts and others between the tests.
    p += "Structure Caller\n  String sign := \"\"\n  Integer seen := 0\nEndStruct\n\n"
         "Function callsigns(Integer n)\n  Array signs := {\"\", \"q\", \"qr\", \"qrs\", \"qrst\", \"qrstuvw\", \"qrstuvwx\", "
         "\"qrstuvwxyzabcde\", \"qrstuvwxyzabcdef\", \"qrstuvwxyzabcdefg\"}\n  Array crew\n  For k := 0 To 9\n"
         "    Caller c\n    c.sign := signs[(k + n) % 10]\n    crew += c\n  Next\n  Integer t := 0\n"
         "  For i := 0 To n % 13 + 12\n    Integer k := (i * 7 + n) % 10\n    If (crew[k].sign == \"qrstuvwx\")\n"
         "      t += 1\n    ElseIf crew[k].sign == \"qrstuvwy\"\n      t += 2\n    ElseIf crew[k].sign == \"prstuvwx\"\n"
         "      t += 3\n    ElseIf crew[k].sign == \"qrstuvwxyzabcdef\"\n      t += 4\n"
         "    ElseIf crew[k].sign == \"qrstuvwxyzabXdef\"\n      t += 5\n    ElseIf crew[k].sign == \"\"\n      t += 6\n"
         "    ElseIf crew[k].sign == \"qrs\"\n      t += 7\n    ElseIf crew[k].sign == \"qrt\"\n      t += 8\n"
         "    ElseIf crew[k].sign == \"qrsXuvw\"\n      t += 9\n    ElseIf crew[k].sign < \"qrst\"\n      t += 10\n"
         "    ElseIf crew[k].sign == \"qrstuvwxyzabcdefgx\"\n      t += 11\n    EndIf\n"
         "    If (crew[k].sign != \"q\")\n      crew[k].seen += crew[k].sign.GetLength()\n    EndIf\n"
         "    While crew[k].sign == \"qrstuvw\"\n      crew[k].sign := \"qrsXuvw\"\n      t += 12\n    EndWhile\n"
         "    If (i % 3 == 0)\n      crew[k].sign := signs[(i + k) % 10]\n    ElseIf i % 3 == 1\n"
         "      crew[k].sign := crew[k].sign + \"x\"\n    EndIf\n"
         "    t := (t * 3 + crew[k].seen + crew[k].sign.GetLength()) % 100003\n  Next\n  Return t\nEndFunc\n\n";
    // Elements of a function's own Arrays of Integers, Reals and texts returned and read, beside
    // a generator of numbers whose constants pass 1 << 26 and 1 << 28, and numbers appended to and
    // removed from the rows of an Array of Arrays.
    p += "Function keepsakeName(Integer n)\n  Array names := {\"ab\", \"c\", \"def\"}\n  names[1] += String(n % 7)\n"
         "  Return names[(n % 3 + 3) % 3]\nEndFunc\n\n"
         "Function keepsake(Integer n)\n  Array marks\n  Array parts := {0.5, 1.75}\n  Integer seed := n % 1000 + 1\n"
         "  For k := 0 To 3\n    seed := (seed * 1103 + 12345) % 134217728\n    marks += (seed % 100000007 - 67108864) % 1000\n  Next\n"
         "  If (n % 3 == 0)\n    Return marks[(n % 4 + 4) % 4]\n  EndIf\n"
         "  Integer t := marks[(n % 4 + 4) % 4] % 268435456 + keepsakeName(n).GetLength()\n"
         "  Array bins\n  For k := 0 To 2\n    Array bin\n    bins += bin\n  Next\n  For k := 0 To n % 5 + 2\n"
         "    bins[k % 3] += k * n % 11\n  Next\n  bins[(n % 3 + 3) % 3].Remove(n % 4, n % 3)\n  For bin | bins[k]\n    t += bin.GetLength() * (k + 1)\n"
         "    For v | bin[j]\n      t += v % 7\n    Next\n  Next\n"
         "  Return t % 1000 + Integer(parts[(n % 2 + 2) % 2] * 4.0)\nEndFunc\n\n";
    // Derived types whose own member functions read and store their base parts' members as members
    // of "this" (one and two levels down), functions returning a member of "this" or its text,
    // and calls chosen by each element's type over an Array of all three, walked by index and by
    // For-each while its elements are swapped and removed.
    p += "Structure Post\n  Integer x := 0\n  Real heat := 0.5\n  String name := \"p\"\nEndStruct\n\n"
         "Function Post::mark()\n  Return this.name\nEndFunc\n\n"
         "Function Post::spot()\n  Return this.x\nEndFunc\n\n"
         "Function Post::tick(Integer v)\n  this.x += v % 5\n  Return this.x % 9\nEndFunc\n\n"
         "Structure Gate : Post\n  Integer opened := 0\nEndStruct\n\n"
         "Function Gate::tick(Integer v)\n  this.opened += 1\n  this.x -= v % 3\n  this.heat += 0.25\n"
         "  If (this.x < -20)\n    this.x := 7\n    this.name := this.name + \"g\"\n  EndIf\n"
         "  Return this.opened % 7 + Integer(this.heat) % 5\nEndFunc\n\n"
         "Function Gate::mark()\n  Return this.name + \":\" + String(this.opened % 10)\nEndFunc\n\n"
         "Structure Tower : Gate\n  Integer floors := 2\nEndStruct\n\n"
         "Function Tower::tick(Integer v)\n  this.floors += this.opened % 3 + v % 2\n  this.x += this.floors % 4\n"
         "  If (this.name.GetLength() > 6)\n    this.name := \"t\"\n  EndIf\n  Return this.floors % 11 + this.x % 3\nEndFunc\n\n"
         "Function outposts(Integer n)\n  Array all\n  For k := 0 To n % 5 + 2\n    If (k % 3 == 0)\n      Post p\n"
         "      p.x := k\n      all += p\n    ElseIf k % 3 == 1\n      Gate g\n      g.name := \"g\" + String(k)\n      all += g\n"
         "    Else\n      Tower w\n      w.floors := k\n      all += w\n    EndIf\n  Next\n  Gate lone\n  Tower high\n  Integer t := 0\n"
         "  For i := 1 To n % 9 + 2\n    t += lone.tick(i) + high.tick(i + 1) + high.spot() + lone.mark().GetLength()\n"
         "    For k := 0 To all.GetLength() - 1\n      t += all[k].tick(i + k)\n      String m := all[k].mark()\n"
         "      t += m.GetLength() + all[k].spot() % 5\n    Next\n    For e | all[j]\n      t += e.tick(j) + e.mark().GetLength()\n    Next\n"
         "    If (i % 3 == 0)\n      all.Swap(0, all.GetLength() - 1)\n    EndIf\n"
         "    If (i % 4 == 1 && all.GetLength() > 2)\n      all.Remove(1, 1)\n    EndIf\n    t := t % 100003\n  Next\n"
         "  Return t + lone.x + high.floors + high.name.GetLength()\nEndFunc\n\n";
    // Hash methods and look-ups given Array elements (texts, and Integer positions) as keys; and
    // Hash members of structure members, of a variable's and of elements of an Array of them, also
    // through a member function of the structure.
    p += "Structure Tallies\n  Integer seen := 0\n  Hash counts\nEndStruct\n\n"
         "Structure Corral\n  String name := \"d\"\n  Tallies b\nEndStruct\n\n"
         "Function Corral::mark(Integer k)\n  String key := this.name + String(k % 5)\n"
         "  If (this.b.counts.IsEmpty(key))\n    this.b.counts[key] := k\n  Else\n    this.b.counts[key] += 2\n"
         "    this.b.seen += this.b.counts[key] % 4\n  EndIf\n  If (k % 6 == 1)\n    this.b.counts.Remove(key)\n  EndIf\n"
         "  Return this.b.counts.GetLength() * 10 + this.b.seen\nEndFunc\n\n"
         "Function yard(Integer n)\n  Array names := {\"ox\", \"elk\", \"\", \"yak\"}\n  Array spots := {0, 2, 1, 5}\n"
         "  Hash book\n  Corral a\n  Array rows\n  For k := 0 To 2\n    Corral d\n    d.b.counts[names[k]] := k\n    rows += d\n  Next\n"
         "  Integer t := 0\n  For i := 0 To n % 19 + 3\n    String key := names[(i + n) % 4]\n"
         "    If (book.IsEmpty(names[(i * 3 + n) % 4]))\n      book[names[(i * 3 + n) % 4]] := i\n    Else\n"
         "      book[names[(i * 3 + n) % 4]] += 2\n      t += book[names[(i * 3 + n) % 4]]\n      t += book.IsEmpty(names[i % 4])\n    EndIf\n"
         "    t += book.IsEmpty(spots[i % 4]) * 3 + book.GetTagName(spots[(i + 1) % 4]).GetLength()\n"
         "    If (a.b.counts.IsEmpty(key))\n      a.b.counts[key] := i\n    Else\n      a.b.counts[key] += rows[i % 3].b.counts.GetLength()\n"
         "      a.b.seen += 1\n    EndIf\n    rows[(i + n) % 3].b.counts[key] := a.b.counts[key] + 1\n"
         "    If ((i + n) % 5 == 0)\n      book.Remove(names[(i + 2) % 4])\n      a.b.counts.Remove(key)\n    EndIf\n"
         "    t := (t * 3 + book.GetLength() + a.b.counts.GetLength() + a.b.seen) % 100003\n"
         "    t := (t + a.mark(i + n) + rows[i % 3].mark(i)) % 100003\n  Next\n"
         "  For k := 0 To 2\n    t += rows[k].b.counts.GetLength() * (k + 2)\n  Next\n  Return t\nEndFunc\n\n";
    // Arrays of Arrays of Reals and of Integers handed to Reference parameters and on to further
    // calls: the top row copied and appended, elements read and changed by two indices, rows taken
    // off by Remove there and in the caller (indices and counts outside the Array among them), a
    // row read past its end now and then inside a Try.
    p += "Function rowPush(Reference m)\n  Integer t := m.GetLength() - 1\n  Array copy\n"
         "  For k := 0 To m[t].GetLength() - 1\n    copy += m[t][k]\n  Next\n  m += copy\nEndFunc\n\n"
         "Function rowTurn(Reference m, Real a, Integer k)\n  rowPush(m)\n  Integer t := m.GetLength() - 1\n"
         "  Real x := m[t][0]\n  m[t][0] := x * a - m[t][1] * 0.5\n  m[t][1] := x * 0.5 + m[t][1] * a\n"
         "  m[t][2] += k\n  m[t][2] *= 0.5\n  Return m.GetLength()\nEndFunc\n\n"
         "Function rowPop(Reference m, Integer at, Integer count)\n  m.Remove(at, count)\nEndFunc\n\n"
         "Function tileGrow(Reference g, Integer i)\n  Array row := {i, i % 4, 3}\n  g += row\n  g[0][1] += i\nEndFunc\n\n"
         "Function tileCut(Reference g, Integer at, Integer count)\n  g.Remove(at, count)\nEndFunc\n\n"
         "Function stackOf(Integer n)\n  Array frames\n  Array base := {1.0, 0.0, 0.25}\n  frames += base\n"
         "  Array tiles\n  Array row := {n % 9, 2, 3}\n  tiles += row\n  Real total := 0.0\n  Integer t := 0\n"
         "  For i := 0 To n % 6 + 2\n    t += rowTurn(frames, i * 0.25, n % 5)\n    tileGrow(tiles, i)\n"
         "    Integer last := tiles.GetLength() - 1\n    tiles[last][1] += i * n % 7\n    Integer top := frames.GetLength() - 1\n"
         "    total += frames[top][0] + frames[top][1] * 2.0 + frames[top][2]\n    If (i % 3 == 2)\n"
         "      rowPop(frames, top - 1, 2)\n      tileCut(tiles, n % 4 - 1, n % 3 - 1)\n    EndIf\n  Next\n"
         "  If (n % 4 == 1)\n    Try\n      total += frames[0][n % 7]\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n  frames.Remove(frames.GetLength() - 1)\n"
         "  For k := 0 To tiles.GetLength() - 1\n    t := (t * 3 + tiles[k][0] + tiles[k][1] * 5) % 100003\n  Next\n"
         "  Return t + Integer(total * 8.0) % 1000 + frames.GetLength() * 10 + tiles.GetLength()\nEndFunc\n\n";
    // A read position and a weight shared by the functions of a reader through Reference
    // parameters (the first among them, and handed on), a callee that throws after its writes,
    // one variable given to two Reference parameters, and a Try open at such a call.
    p += "Function refSkip(Reference at, String text)\n  While at < text.GetLength() && text.Char(at) == 32\n"
         "    at += 1\n  EndWhile\nEndFunc\n\n"
         "Function refNumber(String text, Reference at, Reference weight)\n  refSkip(at, text)\n  Integer value := 0\n"
         "  While at < text.GetLength() && text.Char(at) >= 48 && text.Char(at) <= 57\n"
         "    value := value * 10 + text.Char(at) - 48\n    at += 1\n  EndWhile\n  weight := weight * 0.5 + value\n"
         "  If (value > 90)\n    Throw (value, \"big\")\n  EndIf\n  Return value\nEndFunc\n\n"
         "Function refPair(Reference x, Reference y)\n  x += 3\n  y := y * 2 + x\n  Return x - y\nEndFunc\n\n"
         "Function refReader(Integer n)\n  String text := \" 4 17  \" + String(n % 200) + \" 8\"\n  Integer at := 0\n"
         "  Real weight := 0.25\n  Integer total := 0\n  While at < text.GetLength()\n    Integer from := at\n"
         "    total += refNumber(text, at, weight) + at\n    If (at == from)\n      at += 1\n    EndIf\n  EndWhile\n"
         "  Integer p := n % 7\n  Integer q := n % 5\n  total += refPair(p, q) * 10 + p + q\n"
         "  Return total + Integer(weight)\nEndFunc\n\n"
         "Function refCaught(Integer n)\n  Integer k := 0\n  Real weight := 1.0\n  Try\n"
         "    k := refNumber(String(n % 150), k, weight) + k\n  Catch (Integer code, String m)\n"
         "    k += code + m.GetLength()\n  EndTry\n  Integer p := n % 7\n  k += refPair(p, p) + p\n"
         "  Return k + Integer(weight)\nEndFunc\n\n";
    // One structure given to Reference parameters, bound by turns to a structure variable and to
    // the element on top of an Array of structures: String and Integer members read, stored and
    // compound-stored through it, elements appended from one Array to another and removed; past
    // the end for some arguments, which the general path's error ends.
    p += "Structure Edit\n  String kind := \"\"\n  Integer at := 0\n  Integer by := 0\nEndStruct\n\n"
         "Function editApply(Reference doc, Reference e, Integer sign)\n  If (e.kind == \"set\")\n    doc[e.at] := e.by * sign\n"
         "  Else\n    doc[e.at] := doc[e.at] + e.by * sign\n    e.kind += \"+\"\n  EndIf\n  e.by += 1\n  Return doc[e.at]\nEndFunc\n\n"
         "Function edits(Integer n)\n  Array doc := {0, 0, 0, 0}\n  Array undo\n  Array redo\n  Integer total := 0\n"
         "  For step := 1 To n % 9 + 3\n    If (step % 3 != 0)\n      Edit e\n      e.kind := \"add\"\n"
         "      If (step % 4 == 1)\n        e.kind := \"set\"\n      EndIf\n      e.at := (n + step) % 4\n      e.by := step\n"
         "      total += editApply(doc, e, 1)\n      undo += e\n    Else\n      Integer last := undo.GetLength() - 1\n"
         "      total += editApply(doc, undo[last], -1) + undo[last].kind.GetLength()\n      redo += undo[last]\n"
         "      undo.Remove(last, 1)\n    EndIf\n  Next\n  If (n % 13 == 5)\n    total += editApply(doc, redo[redo.GetLength()], 1)\n"
         "  EndIf\n  Return total + doc[n % 4] + redo.GetLength() * 7\nEndFunc\n\n";
    // A Hash and Strings of a caller's frame given to Reference parameters: words trimmed in place
    // and counted into the caller's Hash (members made, changed by operators, told by IsEmpty and
    // GetLength, removed), the Hash handed on through a recursion and its elements returned into
    // expressions; by the argument, a name the Hash lacks read as a number inside a Try.
    p += "Function hrCount(Reference counts, String key, Integer by)\n  If (counts.IsEmpty(key))\n    counts[key] := 0\n"
         "  EndIf\n  counts[key] += by\n  Return counts[key]\nEndFunc\n\n"
         "Function hrTrim(Reference s)\n  While s.GetLength() > 0 && s.Char(0) == 32\n    s := s.Middle(1, s.GetLength() - 1)\n"
         "  EndWhile\n  s += \"!\"\n  Return s.GetLength()\nEndFunc\n\n"
         "Function hrDeep(Reference counts, Integer k)\n  If (k <= 0)\n    Return counts.GetLength()\n  EndIf\n"
         "  counts[\"d\" + String(k % 3)] := k\n  If (k % 4 == 3)\n    counts.Remove(\"d0\")\n  EndIf\n"
         "  Return hrDeep(counts, k - 1) + 1\nEndFunc\n\n"
         "Function hrGet(Reference counts, String key)\n  Return counts[key]\nEndFunc\n\n"
         "Function hrWords(Integer n)\n  Array words := {\" ab\", \"c\", \"  ab\", \"d \", \"c\"}\n  Hash counts\n"
         "  counts[\"base\"] := n % 11\n  Integer t := 0\n  For i := 0 To n % 9 + 3\n    String w := words[(i + n) % 5]\n"
         "    t += hrTrim(w) * 10 + w.GetLength()\n    t := (t * 3 + hrCount(counts, w, i % 4 + 1) + counts[w]) % 100003\n"
         "    If (i % 5 == 2)\n      t += hrDeep(counts, n % 6 + i)\n    EndIf\n"
         "    t += hrGet(counts, \"base\") * 2 - hrGet(counts, w)\n  Next\n  If (n % 7 == 3)\n    Try\n"
         "      t += hrGet(counts, \"x\" + String(n % 3))\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n  Return t % 100003 + counts.GetLength()\nEndFunc\n\n";
    // Inserts of structures of three types into one Array, at its front, in its middle and past
    // its end, each element then called by its own type.
    p += "Function garrison(Integer n)\n  Array all\n  Gate g\n  all += g\n  For k := 0 To n % 6 + 1\n    If (k % 3 == 0)\n"
         "      Post p\n      p.x := k\n      all.Insert(k % 2, p)\n    ElseIf k % 3 == 1\n      Tower w\n      w.floors := k\n"
         "      all.Insert(all.GetLength() - k % 3, w)\n    Else\n      Gate h\n      h.name := \"m\" + String(k)\n"
         "      all.Insert(0, h)\n    EndIf\n  Next\n  Integer t := 0\n  For k := 0 To all.GetLength() - 1\n"
         "    t := (t * 3 + all[k].tick(k + n) + all[k].mark().GetLength()) % 100003\n  Next\n"
         "  If (n % 7 == 3)\n    all.Insert(all.GetLength() + 2, g)\n  EndIf\n  Return t + all.GetLength()\nEndFunc\n\n";
    // An Array of structures sorted by their String members, each compared with its neighbour's
    // (equal, empty and longer than a register holds among them) and with its own, the elements
    // swapped while the loop reads them and a member stored from another element's between.
    p += "Function ranks(Integer n)\n  Array us\n  For k := 0 To n % 7 + 3\n    Unit e\n"
         "    e.name := \"r\" + String((k * 7 + n) % 5)\n    If (k % 3 == 0)\n"
         "      e.name := e.name + \" a name longer than sixteen units\"\n    ElseIf k % 4 == 1\n      e.name := \"\"\n"
         "    EndIf\n    e.n := k\n    us += e\n  Next\n  Integer t := 0\n  For i := 1 To us.GetLength() - 1\n"
         "    Integer j := i\n    While j > 0\n      If (us[j - 1].name < us[j].name)\n        Break\n      EndIf\n"
         "      If (us[j - 1].name == us[j].name && us[j - 1].n <= us[j].n)\n        Break\n      EndIf\n"
         "      us.Swap(j - 1, j)\n      j -= 1\n    EndWhile\n    If (us[i].name >= us[i].name)\n      t += 1\n    EndIf\n"
         "    If (i % 3 == n % 3)\n      us[i].name := us[i - 1].name + \"!\"\n    EndIf\n"
         "    If (us[i].name != us[0].name)\n      t += 2\n    EndIf\n  Next\n  For k := 0 To us.GetLength() - 1\n"
         "    t := (t * 7 + us[k].n + us[k].name.GetLength()) % 100003\n  Next\n  Return t\nEndFunc\n\n";
    // Member functions that declare a structure of their own, fill it and append it to an Array
    // member of "this" (the variable changed after the append), then walk the member; by the
    // argument, a structure of another type among the recruits (met in the walk after an append)
    // and an Integer among them.
    p += "Structure Recruit\n  String tag := \"r\"\n  Real pace := 0.5\n  Integer drill := 0\nEndStruct\n\n"
         "Structure Barracks\n  Array recruits\n  Integer seed := 5\nEndStruct\n\n"
         "Function Barracks::enlist(Integer n)\n  For k := 0 To n % 3 + 1\n    this.seed := (this.seed * 31 + n + k) % 997\n"
         "    Recruit r\n    r.tag := \"r\" + String(this.seed % 13)\n    r.pace := 0.25 * (this.seed % 7)\n"
         "    r.drill := this.seed % 5\n    this.recruits += r\n    r.drill += 50\n  Next\n"
         "  Integer t := 0\n  For e | this.recruits[i]\n    e.pace += 0.5\n    e.drill += i % 3\n"
         "    t := (t * 3 + e.drill + e.tag.GetLength() + Integer(e.pace)) % 100003\n  Next\n"
         "  Return t + this.recruits.GetLength()\nEndFunc\n\n"
         "Function barracks(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Barracks b\n"
         "  If (n % 5 == 3)\n    Jar j\n    b.recruits += j\n  EndIf\n  If (n % 7 == 4)\n    b.recruits += n\n  EndIf\n"
         "  Integer t := 0\n  For k := 0 To n % 4 + 1\n    Try\n      t := (t * 7 + b.enlist(n + k)) % 100003\n"
         "    Catch (Integer code, String text)\n      t += text.GetLength()\n    EndTry\n  Next\n"
         "  Return t * 10 + b.recruits.GetLength()\nEndFunc\n\n";
    // Hashes looked up by texts held in variables: a key changed in place and given another text,
    // the same text as the key of two Hashes, a Hash walked by its own tags (carried twice after an
    // Add), and members removed and made between the look-ups.
    p += "Function tagBook(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n"
         "  Array names := {\"fir\", \"elm\", \"ash\", \"oak\"}\n  Hash book\n  book.SetDefaultElement(0)\n"
         "  Hash other\n  other.SetDefaultElement(1)\n  Integer t := 0\n  String key := names[n % 4]\n"
         "  For k := 0 To n % 9 + 2\n    book[key] += k\n    other[key] += book[key] % 5\n"
         "    If (k % 3 == n % 3)\n      key += String(k % 2)\n    ElseIf k % 4 == 1\n"
         "      book.Remove(names[(n + k) % 4])\n    Else\n      key := names[(n + k) % 4]\n    EndIf\n"
         "    For j := 0 To book.GetLength() - 1\n      String tag := book.GetTagName(j)\n"
         "      t := (t * 3 + book[tag] + other[tag] + j) % 100003\n    Next\n"
         "    If (k == n % 5)\n      book += other\n    EndIf\n  Next\n"
         "  Return t * 10 + book.GetLength() + other.GetLength()\nEndFunc\n\n";
    // Structures appended in a branch, their members read and changed by compound stores in a
    // loop after it that asks the Array's length and removes from it; rows read before.
    p += "Function lane(Integer n)\n  Array rows\n  For w := 0 To 2\n    Array r\n    r += w + n % 3\n    rows += r\n  Next\n"
         "  Array q\n  Integer t := 0\n  For f := 1 To n % 7 + 3\n    Integer due := rows[f % 3][0]\n    If (f % 2 == 0)\n"
         "      Jar j\n      j.jars := due + f\n      q += j\n    EndIf\n    Integer i := 0\n    While i < q.GetLength()\n"
         "      q[i].jars -= 1\n      q[i].fill += 0.5\n      If (q[i].jars <= 0)\n        t += q[i].brand.GetLength()\n"
         "        q.Remove(i, 1)\n      Else\n        t := (t * 3 + q[i].jars + Integer(q[i].fill)) % 100003\n        i += 1\n"
         "      EndIf\n    EndWhile\n  Next\n  Return t * 10 + q.GetLength()\nEndFunc\n\n";
    // Units of a String variable and of the elements of an Array of texts set in place by index,
    // some indices outside the text; the elements read by a helper given the Array by Reference.
    p += "Function glyph(Reference rows, Integer i)\n  Return rows[i].Char(1) * 3 + rows[i].Find(\"B\")\nEndFunc\n\n";
    p += "Function stencil(Integer n)\n  String s := \"stencil\" + String(n % 10)\n  For i := 0 To s.GetLength() - 1\n"
         "    If (s.Char(i) % 3 == n % 3)\n      s.SetChar(i, 65 + (i + n) % 26)\n    EndIf\n  Next\n  s.SetChar(n % 12, 33)\n"
         "  Array rows := {\"ab\", \"cde\"}\n  rows += s\n  rows[(n % 3 + 3) % 3].SetChar(n % 4, 66)\n"
         "  Return s.Char(n % 9) * 10 + s.GetLength() + rows[0].Char(1) + rows[1].Char(2) + glyph(rows, 2)\nEndFunc\n\n";
    // Member functions of a local structure called within one run: one fills its Array members,
    // empty where the structure is declared, with structures, Reals and texts, the others walk
    // them (members of the structures read and changed), cull them and scale the Reals, refilled
    // when few are left, by a number of turns and fills the argument sets; and member functions
    // declaring Arrays and Hashes of their own, filled from the members and walked, left from
    // within a walk or at the end.
    p += "Structure Tote\n  String label := \"\"\n  Real heft := 0.0\n  Integer wear := 0\nEndStruct\n\n"
         "Structure Warren\n  Array kits\n  Array pulls\n  Array marks\n  Integer seed := 3\nEndStruct\n\n"
         "Function Warren::fill(Integer count)\n  For k := 1 To count\n    this.seed := (this.seed * 29 + 11) % 883\n"
         "    Tote c\n    c.label := \"k\" + String(this.seed % 11)\n    c.heft := this.seed % 40 * 0.5\n"
         "    c.wear := 2 + this.seed % 5\n    this.kits += c\n    this.pulls += 0.25 + this.seed % 4\n"
         "    this.marks += c.label\n  Next\nEndFunc\n\n"
         "Function Warren::wear(Integer turn)\n  Integer worn := 0\n  For c | this.kits[i]\n"
         "    c.heft += this.pulls[i]\n    If (c.heft > 15.0)\n      c.heft -= 15.0\n      c.wear -= 2\n"
         "      worn += c.label.GetLength()\n    EndIf\n    c.wear -= (turn + i) % 2\n  Next\n  Return worn\nEndFunc\n\n"
         "Function Warren::sweep()\n  Integer t := 0\n  Integer i := 0\n  While i < this.kits.GetLength()\n"
         "    If (this.kits[i].wear <= 0)\n      t += this.marks[i].GetLength()\n      this.kits.Remove(i, 1)\n"
         "      this.pulls.Remove(i, 1)\n      this.marks.Remove(i, 1)\n    Else\n      this.pulls[i] *= 0.75\n"
         "      i += 1\n    EndIf\n  EndWhile\n  Return t\nEndFunc\n\n"
         "Function Warren::census(Integer k)\n  Array picks\n  Hash seen\n  For c | this.kits[i]\n    If (c.wear > k % 4)\n"
         "      picks += c.wear\n      seen[c.label] := i\n    EndIf\n  Next\n  For p | picks[i]\n    If (p > 5)\n"
         "      Return p * 10 + seen.GetLength()\n    EndIf\n  Next\n  Return picks.GetLength() * 100 + seen.GetLength()\nEndFunc\n\n"
         "Function Warren::jitter(Integer k)\n  Array d\n  For j := 0 To k % 5\n    d += (j * 3 + this.seed) % 7\n  Next\n"
         "  If (d.GetLength() > 2)\n    d.Remove(0, 1)\n  EndIf\n  Integer t := 0\n  For x | d[i]\n    t += x * (i + 1)\n  Next\n"
         "  this.seed := (this.seed + t) % 883\n  Return t\nEndFunc\n\n"
         "Function warren(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Warren w\n  Integer t := 0\n"
         "  w.fill(n % 5 + 2)\n"
         "  For turn := 1 To n % 7 + 2\n    Try\n      t := (t * 3 + w.wear(turn) * 10 + w.sweep()) % 100003\n"
         "    Catch (Integer code, String text)\n      t += text.GetLength()\n    EndTry\n"
         "    t := (t * 3 + w.census(turn) + w.jitter(turn + n)) % 100003\n"
         "    If (w.kits.GetLength() < 2)\n      w.fill(3)\n    EndIf\n  Next\n"
         "  Return t * 10 + w.kits.GetLength() + w.marks.GetLength()\nEndFunc\n\n";
    // A Reference parameter handed Arrays of Integers and of Reals by turns from the general path
    // (main's a and rs), its elements read and one changed.
    p += "Function eitherKind(Reference v, Integer k)\n  Integer t := 0\n  For x | v[i]\n    t += Integer(x * 4) + i * k\n"
         "  Next\n  v[0] += 1\n  Return t % 1000\nEndFunc\n\n";
    // Members a member function returns (an Integer, a Real, a String), of a variable and of
    // elements, waiting in an expression while a later call on the same structure changes them,
    // and a later call that fails with a division by zero.
    p += "Structure Lantern\n  Integer oil := 5\n  Real glow := 0.5\n  String name := \"l\"\nEndStruct\n\n"
         "Function Lantern::oilLeft()\n  Return this.oil\nEndFunc\n\n"
         "Function Lantern::glowNow()\n  Return this.glow\nEndFunc\n\n"
         "Function Lantern::called()\n  Return this.name\nEndFunc\n\n"
         "Function Lantern::burn(Integer k)\n  this.oil -= k\n  this.glow *= 1.5\n  this.name += \"*\"\n"
         "  If (this.name.GetLength() > 6)\n    this.name := \"l\"\n  EndIf\n  If (this.glow > 1000.0)\n"
         "    this.glow := 0.5\n  EndIf\n  Return 100 / k\nEndFunc\n\n"
         "Function waiting(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Lantern a\n  Array row\n"
         "  For k := 0 To n % 3 + 1\n    Lantern l\n    l.oil := k * 3\n    row += l\n  Next\n  Integer t := 0\n"
         "  For i := 0 To n % 5 + 1\n    Integer k := i % row.GetLength()\n"
         "    t := (t * 3 + a.oilLeft() + a.burn(i % 4 + 1)) % 100003\n"
         "    t := (t + Integer(a.glowNow() * 2.0 + a.burn(2))) % 100003\n"
         "    String s := a.called() + String(a.burn(1))\n"
         "    t := (t + s.GetLength() + row[k].oilLeft() + row[(k + 1) % row.GetLength()].burn(1)) % 100003\n"
         "    t := (t + row[k].oilLeft() * 2 + row[k].burn(3)) % 100003\n  Next\n"
         "  If (n % 7 == 2)\n    Try\n      t += a.oilLeft() + a.burn(n % 3 - n % 3)\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n"
         "  Return t + a.oil + row[0].oil\nEndFunc\n\n";
    // Rows of Integers and of Reals written as nested literals (one empty, one copied from an
    // Array variable changed after), grown, read and stored by two indices, and an index past a
    // row's end caught.
    p += "Function quilt(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n"
         "  Array g := {{n % 5, 2, 3}, {}, {4, n % 7}}\n  Array f := {{0.5, n * 0.25}, {1.5}}\n"
         "  Array extra := {n, 1}\n  Array h := {extra, {7}}\n  extra[0] := 3\n  Integer t := 0\n"
         "  For i := 0 To n % 4 + 1\n    g[1] += i\n    g[i % 3][0] += h[0][0] % 10\n    f[i % 2][0] *= 1.25\n"
         "    t := (t * 3 + g[i % 3][0] + g[2][i % 2] + Integer(f[0][1] + f[i % 2][0])) % 100003\n  Next\n"
         "  If (n % 6 == 1)\n    Try\n      t += g[0][n % 5 + 3]\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n"
         "  Return t + g[1].GetLength() + h[0][0] + extra[0]\nEndFunc\n\n";
    // Rows of Integers and of Reals swapped, inserted as copies and asked for empty slots, and
    // elements removed, inserted and swapped within a row of rows given by Reference.
    p += "Function rowTrim(Reference rows, Integer k)\n  rows[k].Remove(0, 1)\n  rows.Swap(0, k)\n"
         "  rows[k].Insert(k % 3 - 1, k)\n  rows[k].Swap(0, k % 3)\n"
         "  Return rows[k].GetLength() + rows.IsEmpty(k + 1) * 10 + rows[k].IsEmpty(2) * 100\nEndFunc\n\n"
         "Function reshuffle(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array rows\n"
         "  For i := 0 To n % 3 + 1\n    Array r := {i, 2, 3, 4}\n    rows += r\n  Next\n"
         "  Array heat := {{0.5}, {1.5, 2.5}}\n  Integer t := 0\n  For i := 0 To n % 5 + 1\n"
         "    rows.Swap(0, i % 4)\n    heat.Swap(i % 3, 1)\n    Array extra := {i, n % 9}\n    rows.Insert(i % 3, extra)\n"
         "    extra[1] := 5\n    heat.Insert(i % 2, {0.25 * i})\n"
         "    t := (t * 3 + rowTrim(rows, i % rows.GetLength()) + rows[0].GetLength() + rows.IsEmpty(i + 2)) % 100003\n"
         "    t := (t + Integer(heat[1][0] * 4.0) + heat.GetLength()) % 100003\n"
         "    If (rows.GetLength() > 8)\n      rows.Remove(0, 3)\n    EndIf\n  Next\n"
         "  Return t + rows.GetLength()\nEndFunc\n\n";
    // Getters of a global Array's elements twice in one expression and beside calls that store
    // into the elements they return, each read after the later call.
    p += "Array gCounts := {3, 1, 4, 1, 5}\n\n"
         "Function countAt(Integer i)\n  Return gCounts[i % 5]\nEndFunc\n\n"
         "Function countUp(Integer i)\n  gCounts[i % 5] += 2\n  Return gCounts[(i + 2) % 5] % 7\nEndFunc\n\n"
         "Function counts(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Integer t := 0\n"
         "  For i := 0 To n % 5 + 1\n    t := (t * 3 + countAt(i) + countAt(i + n)) % 100003\n"
         "    t := (t + countAt(i) + countUp(i) + countUp(i + 1) * 2 + countAt(i + 1)) % 100003\n"
         "    If (gCounts[i % 5] > 1000)\n      gCounts[i % 5] := 1\n    EndIf\n  Next\n"
         "  Return t + gCounts[0]\nEndFunc\n\n";
    // Hash methods called while elements of the Hash wait in the expression: IsEmpty, GetLength
    // and Remove (now and then of a waiting element's own key), and IsEmpty within a For-each
    // over the Hash's values.
    p += "Function bookish(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Hash book\n"
         "  Array names := {\"a\", \"b\", \"c\", \"d\"}\n  For k := 0 To 3\n    book[names[k]] := k * n % 11\n  Next\n"
         "  String key := names[n % 4]\n  Integer t := 0\n  For i := 0 To n % 5 + 1\n    String x := names[i % 4]\n"
         "    t := (t * 3 + book[key] + book.IsEmpty(x) * 7 + book[x] + book.Remove(names[(i + n) % 4])) % 100003\n"
         "    book[names[(i + n) % 4]] := i\n    t := (t + book[x] * 2 + book.IsEmpty(\"zz\") + book.GetLength()) % 100003\n"
         "    For v | book[tag]\n      If (book.IsEmpty(key) == 0)\n        v += 1\n      EndIf\n"
         "      t := (t + v) % 100003\n    Next\n  Next\n  Return t + book.GetLength()\nEndFunc\n\n";
    // Elements of Array parameters taken by value returned: of temporaries calls made, of
    // literals, of a variable's copy the callee changed; an index the copy does not hold caught.
    p += "Function pickAt(Array a, Integer k)\n  Return a[k]\nEndFunc\n\n"
         "Function pickBumped(Array a, Integer k)\n  a[k] += 5\n  Return a[k]\nEndFunc\n\n"
         "Function pickList(Integer n)\n  Array out := {n % 7, 2, 3}\n  out += n % 5\n  Return out\nEndFunc\n\n"
         "Function picks(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array mine := {1, 2, 3}\n"
         "  Integer t := 0\n  For i := 0 To n % 5 + 1\n"
         "    t := (t * 3 + pickAt(pickList(i + n), i % 4) + pickAt({5, 6}, i % 2) + pickBumped(mine, i % 3)) % 100003\n"
         "  Next\n  If (n % 6 == 1)\n    Try\n      t += pickAt(pickList(n), 4 + n % 3)\n"
         "    Catch (Integer code, String text)\n      t += text.GetLength()\n    EndTry\n  EndIf\n"
         "  Return t + mine[0]\nEndFunc\n\n";
    // Stores into a Hash's element found by an Array's element or a text made in the expression,
    // whose source looks up another member of the same Hash (made there now and then).
    p += "Function ringKeys(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Hash book\n"
         "  book.SetDefaultElement(1)\n  Array names := {\"a\", \"b\", \"c\", \"d\", \"e\"}\n  book[\"a\"] := n\n"
         "  Integer t := 0\n  For i := 0 To n % 6 + 1\n    book[names[i % 5]] := book[names[(i + n) % 5]] + i\n"
         "    book[\"k\" + String(i % 3)] += book[names[(i * 3) % 5]] % 9\n    book[names[n % 5]] := book[\"k\" + String(n % 4)]\n"
         "    t := (t * 3 + book[names[i % 5]] + book.GetLength()) % 100003\n  Next\n  Return t\nEndFunc\n\n";
    // Pages of a menu as an Array of Arrays of texts: rows appended as copies (the variable changed
    // after an append), elements read, compared, measured, stored (a text, a number, an addition),
    // a text added to a row, a row handed to a callee that reads it, its elements walked by
    // For-each, and a row's index past its end caught.
    p += "Function menuRow(Reference items, Integer cursor)\n  String line := \"\"\n"
         "  For k := 0 To items.GetLength() - 1\n    String shown := items[k]\n    If (shown.GetLength() > 4)\n"
         "      shown := shown.Left(3) + \"~\"\n    EndIf\n    If (k == cursor)\n      line += \"[\" + shown + \"]\"\n"
         "    Else\n      line += \" \" + shown\n    EndIf\n  Next\n  Return line\nEndFunc\n\n";
    p += "Function menus(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array pages\n"
         "  Array top := {\"Play\", \"Options\", \"Quit\"}\n  pages += top\n  top[1] := \"Opts\" + String(n % 3)\n"
         "  pages += top\n  Array more := {\"Back\"}\n  more += \"Sound volume\"\n  pages += more\n  pages[2] += \"Music\"\n"
         "  pages[0][2] += \"!\"\n  pages[1][0] := n % 7\n  Integer t := 0\n  For i := 0 To n % 9 + 3\n"
         "    Integer m := (i + n) % pages.GetLength()\n    Integer c := (i * 5 + n) % pages[m].GetLength()\n"
         "    String line := menuRow(pages[m], c)\n"
         "    t := (t * 3 + line.GetLength() + pages[m][c].Char(0) + pages[m][c].GetLength()) % 100003\n"
         "    If (pages[m][c] == \"Back\")\n      t += 11\n    EndIf\n    For s | pages[m][k]\n      t += s.GetLength() * (k + 1)\n"
         "    Next\n  Next\n  If (n % 5 == 2)\n    Try\n      t += pages[1][n % 4 + 3].GetLength()\n"
         "    Catch (Integer code, String text)\n      t += text.GetLength()\n    EndTry\n  EndIf\n"
         "  Return t + pages[2].GetLength()\nEndFunc\n\n";
    // Hashes given by value: the callee's copy changed (members stored, added, removed, added to),
    // handed on by Reference and by value again through a recursion, the caller's Hash read after
    // each call; main's own Hashes given too, from outside any run.
    p += "Function purse(Hash h, Integer k)\n  If (h.IsEmpty(\"gold\"))\n    h[\"gold\"] := 0\n  EndIf\n  h[\"gold\"] += k\n  h[\"k\" + String(k % 3)] := k\n  h.Remove(\"gems\")\n"
         "  If (k > 0 && k % 4 != 0)\n    Return purse(h, k - 1) * 3 % 100003 + h.GetLength()\n  EndIf\n"
         "  Return h.GetLength() + h[\"gold\"]\nEndFunc\n\n"
         "Function purseTopped(Reference h, Integer k)\n  h[\"gold\"] += k\n  Return purse(h, k % 3)\nEndFunc\n\n"
         "Function wallets(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Hash w\n  w[\"gold\"] := n % 50\n"
         "  w[\"gems\"] := 2\n  w[\"name\"] := \"purse\"\n  Integer t := 0\n  For i := 0 To n % 6 + 1\n"
         "    t := (t * 3 + purse(w, i + n % 5) + w[\"gold\"] + w.GetLength()) % 100003\n    Hash spare\n    spare := w\n"
         "    t := (t + purseTopped(spare, i) + spare[\"gold\"] + spare.GetLength()) % 100003\n    w[\"gold\"] += 1\n"
         "  Next\n  Return t + w.GetLength()\nEndFunc\n\n";
    // Structure members stored over each other: of elements of an Array of structures, of a
    // variable, a variable given a member and a member a variable, then changed apart; an element
    // the Array does not hold, inside a Try.
    p += "Function leadsPassed(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array ps\n  For k := 0 To 2\n"
         "    Pack p\n    p.lead.n := k + n % 4\n    p.lead.name += String(k)\n    ps += p\n  Next\n  Pack c\n  Unit v\n"
         "  Integer t := 0\n  For i := 0 To n % 5 + 1\n    ps[i % 3].lead := ps[(i + n) % 3].lead\n"
         "    ps[(i + 1) % 3].lead.n += i\n    c.lead := ps[i % 3].lead\n    c.lead.r += 0.5\n    v := c.lead\n"
         "    v.n += 2\n    ps[(i + 2) % 3].lead := v\n"
         "    t := (t * 3 + c.lead.n + v.n + ps[i % 3].lead.n + ps[(i + 2) % 3].lead.name.GetLength()) % 100003\n"
         "  Next\n  If (n % 7 == 3)\n    Try\n      ps[n % 4 + 3].lead := c.lead\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n  Return t + Integer(c.lead.r * 2.0)\nEndFunc\n\n";
    // Small functions over structures by value: a call's structure stored over members of
    // variables and of elements, members given by value to a callee that changes its copy; a
    // call's result given before a member; an element the Array does not hold, inside a Try.
    p += "Function unitMade(Integer n, Real r)\n  Unit u\n  u.n := n\n  u.r := r\n  Return u\nEndFunc\n\n"
         "Function unitSum(Unit a, Unit b)\n  Return unitMade(a.n + b.n, a.r + b.r)\nEndFunc\n\n"
         "Function unitNudged(Unit a, Integer by)\n  a.n += by\n  a.name += \"!\"\n  Return a.n + a.name.GetLength()\nEndFunc\n\n";
    p += "Function leadsSteered(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array ps\n  For k := 0 To 2\n"
         "    Pack p\n    p.lead := unitMade(k + n % 4, k * 0.5)\n    ps += p\n  Next\n  Pack c\n  Integer t := 0\n"
         "  For i := 0 To n % 5 + 1\n    ps[i % 3].lead := unitSum(ps[i % 3].lead, ps[(i + n) % 3].lead)\n"
         "    c.lead := unitSum(c.lead, ps[(i + 1) % 3].lead)\n    t += unitNudged(ps[i % 3].lead, i) + unitNudged(c.lead, n % 3)\n"
         "    If (i % 2 == 1)\n      c.lead := unitSum(unitMade(i, 0.25), c.lead)\n    EndIf\n"
         "    t := (t * 3 + c.lead.n + ps[i % 3].lead.n + ps[(i + 2) % 3].lead.name.GetLength()) % 100003\n"
         "  Next\n  If (n % 7 == 3)\n    Try\n      t += unitNudged(ps[n % 4 + 3].lead, 1)\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n  Return t + Integer(c.lead.r * 2.0)\nEndFunc\n\n";
    // Texts inserted into rows of an Array of Arrays of texts: at the front, inside, at the end, by
    // a negative index, another row's element; past a row's end (an empty slot the general path
    // leaves, whose read fails) inside a Try.
    p += "Function menuInserts(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array pages\n"
         "  Array top := {\"Play\", \"Quit\"}\n  pages += top\n  pages += top\n  Integer t := 0\n  For i := 0 To n % 5 + 1\n"
         "    pages[i % 2].Insert(i % 3 - 1, \"m\" + String(i + n % 7))\n"
         "    pages[(i + 1) % 2].Insert(pages[(i + 1) % 2].GetLength(), pages[i % 2][0])\n"
         "    t := (t * 3 + pages[0].GetLength() + pages[1][i % 2].GetLength() + pages[0][0].Char(0)) % 100003\n  Next\n"
         "  If (n % 6 == 2)\n    Try\n      pages[0].Insert(pages[0].GetLength() + 1, \"x\")\n"
         "      t += pages[0][pages[0].GetLength() - 2].GetLength()\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n  Return t + pages[1].GetLength()\nEndFunc\n\n";
    // One function's Reference parameter given an Array by one caller and an Integer variable by
    // another, called by turns.
    p += "Function reach(Reference x, Integer by)\n  x += by\n  Return by * 2\nEndFunc\n\n"
         "Function reachArray(Integer n)\n  n := n % 1000\n  Array a := {1, 2}\n  Integer t := 0\n  For i := 0 To n % 4 + 1\n"
         "    t += reach(a, i + n % 3)\n  Next\n  Return t * 100 + a.GetLength() * 10 + a[2] % 10\nEndFunc\n\n"
         "Function reachValue(Integer n)\n  n := n % 1000\n  Integer k := n\n  Integer t := 0\n  For i := 0 To n % 4 + 1\n"
         "    t += reach(k, i)\n  Next\n  Return t * 100 + k % 100\nEndFunc\n\n";
    // A board of structures sorted through a Reference by two members of each element read in a
    // row for comparisons, sums, differences and "&&" / "||" on values of either sign and zero,
    // its elements swapped, removed, put in and given other structures' members between reads;
    // their String members compared with a variable's text.
    p += "Structure Entrant\n  Integer score := 0\n  Integer time := 0\n  Real pace := 0.5\n  String name := \"e\"\nEndStruct\n\n"
         "Function podiumSort(Reference board, Integer low, Integer high)\n  While low < high\n"
         "    Integer pivot := board[high].score\n    Integer late := board[high].time\n    Integer i := low\n"
         "    For j := low To high - 1\n      If (board[j].score > pivot || (board[j].score == pivot && board[j].time < late))\n"
         "        board.Swap(i, j)\n        i += 1\n      EndIf\n    Next\n    board.Swap(i, high)\n"
         "    If (i - low < high - i)\n      podiumSort(board, low, i - 1)\n      low := i + 1\n    Else\n"
         "      podiumSort(board, i + 1, high)\n      high := i - 1\n    EndIf\n  EndWhile\nEndFunc\n\n"
         "Function podium(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array board\n"
         "  For k := 0 To n % 7 + 3\n    Entrant e\n    e.score := (k * 37 + n) % 11 - 5\n    e.time := (k * 13 + n) % 7 - 3\n"
         "    e.pace := k * 0.25 - 1.0\n    e.name := \"e\" + String(k % 4)\n    board += e\n  Next\n  Entrant spare\n  spare.time := n % 4\n  Integer t := 0\n"
         "  For i := 0 To n % 5 + 2\n    podiumSort(board, 0, board.GetLength() - 1)\n    Integer k := (i + n) % board.GetLength()\n"
         "    Integer both := board[k].score && board[k].time\n    Integer either := board[k].score || board[k].time\n"
         "    t := (t * 3 + both + either * 2 + board[k].score - board[k].time + board[k].time + board[k].score) % 100003\n"
         "    If (i % 3 == n % 3)\n      board.Swap(k, (k + 1) % board.GetLength())\n    ElseIf i % 3 == 1 && board.GetLength() > 3\n"
         "      board.Remove(k, 1)\n      k := k % board.GetLength()\n    Else\n      board[k] := spare\n"
         "      spare.score += 2\n    EndIf\n    board[k].score += board[k].time - i\n"
         "    t := (t * 3 + (board[k].score < board[k].time) + Integer(board[k].pace * 4.0)) % 100003\n"
         "    String who := \"e\" + String(i % 5)\n    If (board[k].name != who)\n      t += 1\n    EndIf\n"
         "    t += (board[k].name == who) * 2 + (board[k].name < who) * 4\n  Next\n"
         "  For e | board[j]\n    t := (t * 3 + e.score * (j + 1) + e.time) % 100003\n  Next\n  Return t\nEndFunc\n\n";
    // Components of entities as Hashes by entity name kept in one Hash by literal component names:
    // an inner Hash asked IsEmpty of keys that are missing and then made, its elements read and
    // stored at the same sites pass after pass while outer keys are added before the inner ones'
    // places, and an inner Hash removed and made again from its variable.
    p += "Function tracks(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Hash world\n  Hash pos\n"
         "  Hash vel\n  Integer count := n % 13 + 12\n  For e := 0 To count - 1\n    String id := \"e\" + String(e)\n"
         "    pos[id] := e * 3 - n % 5\n    If (e % 3 != n % 3)\n      vel[id] := e % 5 - 2\n    EndIf\n  Next\n"
         "  world[\"pos\"] := pos\n  world[\"vel\"] := vel\n  Integer t := 0\n  For i := 0 To n % 7 + 2\n"
         "    For e := 0 To count - 1\n      String id := \"e\" + String((e * 7 + i) % count)\n"
         "      If (world[\"vel\"].IsEmpty(id))\n        t += 1\n        If ((e + i) % 5 == 0)\n"
         "          world[\"vel\"][id] := i\n        EndIf\n      Else\n"
         "        world[\"pos\"][id] := (world[\"pos\"][id] + world[\"vel\"][id] + 100) % 100\n      EndIf\n"
         "      t := (t * 3 + world[\"pos\"][id]) % 100003\n    Next\n    If (i % 3 == n % 3)\n"
         "      world[\"k\" + String(i)] := vel\n    EndIf\n    If (i == n % 4)\n      world.Remove(\"pos\")\n"
         "      world[\"pos\"] := pos\n    EndIf\n  Next\n"
         "  Return t * 10 + world.GetLength() + world[\"vel\"].GetLength()\nEndFunc\n\n";
    // Prices and names kept in Hashes under keys held in variables, elements of one Hash compared
    // and multiplied with each other where nothing beside them tells their type, stored again by
    // computed keys; an Integer or a text put under one key by the argument.
    p += "Function tariffs(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n"
         "  Array goods := {\"salt\", \"iron\", \"wool\"}\n  Hash price\n  Hash shown\n  For k := 0 To 2\n"
         "    price[goods[k]] := 1.5 + k * 0.75\n    shown[goods[k]] := \"g\" + String((k + n) % 4)\n  Next\n"
         "  If (n % 7 == 3)\n    price[\"iron\"] := n % 5\n  EndIf\n  If (n % 11 == 4)\n    shown[\"wool\"] := n\n  EndIf\n"
         "  Real worth := 0.0\n  Integer t := 0\n  For i := 0 To n % 5 + 1\n    String a := goods[i % 3]\n"
         "    String b := goods[(i + n) % 3]\n    If (price[a] < price[b])\n      worth += price[a] * price[b]\n    Else\n"
         "      worth -= price[b]\n    EndIf\n    If (shown[a] == shown[b])\n      t += 3\n    EndIf\n"
         "    price[b] := price[a] * 0.5 + i\n    shown[a] := shown[b] + String(i % 2)\n    t += shown[a].GetLength()\n"
         "  Next\n  Return t * 100 + Integer(worth)\nEndFunc\n\n";
    // A curve of keys in Arrays given by Reference, whose Returns give a key's value (an element)
    // at its ends and a blend between keys elsewhere: results stored, operated on and compared at
    // once, and an operand the next call changes the element of.
    p += "Function curveAt(Reference times, Reference values, Real t)\n  Integer last := times.GetLength() - 1\n"
         "  If (t <= times[0])\n    Return values[0]\n  EndIf\n  If (t >= times[last])\n    Return values[last]\n  EndIf\n"
         "  Integer k := 1\n  While times[k] < t\n    k += 1\n  EndWhile\n"
         "  Return values[k - 1] + (values[k] - values[k - 1]) * (t - times[k - 1]) / (times[k] - times[k - 1])\nEndFunc\n\n";
    p += "Function curveBump(Reference values)\n  values[values.GetLength() - 1] += 0.5\n  Return 1\nEndFunc\n\n";
    p += "Function curves(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n"
         "  Array ts := {0.0, 0.5, 1.5}\n  Array vs := {1.0, 2.5, 0.5}\n  Real sum := 0.0\n  Integer t := 0\n"
         "  For i := 0 To n % 6 + 1\n    Real x := curveAt(ts, vs, i * 0.375 - 0.25)\n    sum += x * 0.5\n"
         "    If (curveAt(ts, vs, 2.0) > 1.0)\n      t += 1\n    EndIf\n    sum += curveAt(ts, vs, n * 0.125) * 2.0\n"
         "    If (n % 3 == 1)\n      sum += curveAt(ts, vs, 9.0) + curveBump(vs)\n    EndIf\n    vs[i % 3] += 0.25\n"
         "  Next\n  Return t * 1000 + Integer(sum * 10.0)\nEndFunc\n\n";
    // Compound stores into elements of rows of Hashes, of a Hash and of a structure by literal
    // keys, from values made between the look-up and the Store (another element of the row read
    // there, a call); members made and removed between the passes, and a failing division caught.
    p += "Structure Scorer\n  Integer marks := 1\n  Real share := 0.5\nEndStruct\n\n"
         "Function markRows(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array rows\n"
         "  For k := 0 To n % 4 + 1\n    Hash row\n    row[\"a\"] := k + n % 5\n    row[\"b\"] := 2\n    rows += row\n  Next\n"
         "  Hash own\n  own[\"m\"] := n % 7\n  Scorer y\n  Integer t := 0\n  For i := 0 To n % 6 + 2\n"
         "    Integer k := i % rows.GetLength()\n    rows[k][\"a\"] += i % 3 + 1\n    rows[k][\"b\"] *= 2 + k % 2\n"
         "    rows[k][\"a\"] -= rows[k][\"b\"] % 5\n    own[\"m\"] += rows[k][\"a\"] % 4 + digits(i + 10, k)\n"
         "    y.marks += i % 4 + 1\n    y.share *= 1.5\n    If (rows[k][\"b\"] > 500)\n      rows[k][\"b\"] := 1\n"
         "      rows[k].Remove(\"a\")\n      rows[k][\"c\" + String(i % 3)] := i\n      rows[k][\"a\"] := n % 9\n    EndIf\n"
         "    t := (t * 3 + rows[k][\"a\"] + own[\"m\"] + y.marks) % 100003\n  Next\n"
         "  If (n % 5 == 3)\n    Try\n      rows[0][\"a\"] /= n % 2 - n % 2\n    Catch (Integer code, String text)\n"
         "      t += text.GetLength()\n    EndTry\n  EndIf\n"
         "  Return t + rows[0].GetLength() + Integer(y.share) % 100\nEndFunc\n\n";
    // Kinds one, two and three base parts above the one holding their members, in one Array: the
    // calls chosen by each element's type reading and storing the members two and three parts
    // down, beside a variable of the deepest kind, while elements are swapped, removed and appended.
    p += "Structure Stem\n  Integer sap := 3\n  Real reach := 0.5\n  String mark := \"s\"\nEndStruct\n\n"
         "Function Stem::sway(Integer v)\n  this.sap += v % 3\n  Return this.sap % 17\nEndFunc\n\n"
         "Structure Bough : Stem\n  Integer knots := 1\nEndStruct\n\n"
         "Function Bough::sway(Integer v)\n  this.knots += v % 2\n  this.sap -= this.knots % 3\n"
         "  Return (this.sap + this.knots) % 23\nEndFunc\n\n"
         "Structure Limb : Bough\n  Integer rings := 0\nEndStruct\n\n"
         "Function Limb::sway(Integer v)\n  this.rings += 1\n  this.sap += this.rings % 4 - this.knots % 2\n"
         "  this.reach += 0.25\n  If (this.rings % 5 == 0)\n    this.mark := this.mark + \"l\"\n  EndIf\n"
         "  Return (this.sap + Integer(this.reach) + this.mark.GetLength()) % 29\nEndFunc\n\n"
         "Structure Sprig : Limb\n  Integer buds := 2\nEndStruct\n\n"
         "Function Sprig::sway(Integer v)\n  this.buds += v % 5\n  this.sap += this.buds % 3\n  this.knots += 1\n"
         "  If (this.mark.GetLength() > 5)\n    this.mark := \"p\"\n  EndIf\n"
         "  Return (this.sap + this.buds + this.rings + this.mark.GetLength()) % 31\nEndFunc\n\n"
         "Function boughs(Integer n)\n  Array all\n  For k := 0 To n % 5 + 3\n    If (k % 3 == 0)\n      Bough b\n"
         "      b.sap := k\n      all += b\n    ElseIf k % 3 == 1\n      Limb l\n      l.mark := \"m\" + String(k)\n      all += l\n"
         "    Else\n      Sprig g\n      g.reach := 0.5 * k\n      all += g\n    EndIf\n  Next\n  Sprig lone\n  Integer t := 0\n"
         "  For i := 1 To n % 7 + 2\n    t += lone.sway(i) + lone.sap % 5 + lone.knots % 3\n"
         "    For k := 0 To all.GetLength() - 1\n      t := (t * 3 + all[k].sway(i + k)) % 100003\n    Next\n"
         "    If (i % 3 == 0)\n      all.Swap(0, all.GetLength() - 1)\n    EndIf\n"
         "    If (i % 4 == 1 && all.GetLength() > 2)\n      all.Remove(1, 1)\n    EndIf\n"
         "    If (i % 5 == 2)\n      Sprig late\n      late.sap := i + n % 4\n      all += late\n    EndIf\n  Next\n"
         "  Return t + lone.rings + all.GetLength()\nEndFunc\n\n";
    // Rows of texts handed to a callee that stores into, appends to and removes from them.
    p += "Function rowMark(Reference items, Integer k)\n  items[k % items.GetLength()] := \"r\" + String(k)\n"
         "  items += \"t\" + String(k % 4)\n  If (items.GetLength() > 4)\n    items.Remove(0, 2)\n  EndIf\n"
         "  Return items.GetLength() + items[k % 9].GetLength()\nEndFunc\n\n"
         "Function rowMarks(Integer n)\n  n := n % 1000\n  If (n < 0)\n    n := -n\n  EndIf\n  Array pages\n"
         "  Array top := {\"Play\", \"Quit\", \"Help\"}\n  pages += top\n  pages += top\n  Integer t := 0\n"
         "  For i := 0 To n % 5 + 1\n    t := (t * 3 + rowMark(pages[i % 2], i % 3) + pages[i % 2].GetLength()) % 100003\n"
         "  Next\n  Return t + pages[0][0].GetLength() + pages[1].GetLength()\nEndFunc\n\n";
    p += "Function main()\n  out.Open(\"\", 4)\n";
    p += "  Integer i0 := 1\n  Integer i1 := 7\n  Integer i2 := -3\n";
    p += "  Real r0 := 0.25\n  Real r1 := -1.5\n";
    p += "  String s0 := \"ab\"\n  String s1 := \"xyz\"\n";
    p += "  Array a := {1, 2, 3}\n  Array b\n  Hash h\n  Unit u\n  i0 += u.drift(0.25)\n";
    // Texts that String literals are stored in, appended to and bound through.
    p += "  Array t := {\"p\", \"q\"}\n  Hash w\n  Reference q := \"start\"\n  Reference qs := s0\n";
    p += "  Array c := {40, 3, 17, 8, 25}\n  Array rs := {0.5, 1.5, 2.25}\n";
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
    p += "  For y | rs[m]\n    say(y)\n  Next\n";
    p += "  say(h.GetLength())\n  If (h.GetLength() > 0)\n    For k := 0 To h.GetLength() - 1\n"
         "      say(h.GetTagName(k))\n      say(h[k])\n    Next\n  EndIf\n";
    p += "  say(u.label())\n  say(u.r)\n";
    p += "  say(t.GetLength())\n  For x | t[k]\n    say(x)\n  Next\n  say(w.GetLength())\n"
         "  If (w.GetLength() > 0)\n    For k := 0 To w.GetLength() - 1\n      say(w.GetTagName(k))\n"
         "      say(w[k])\n    Next\n  EndIf\n  say(q)\n  say(qs)\n  say(gTally)\n  say(gClock)\n  say(gMood)\n  say(gBeacons.GetLength())\nEndFunc\n";
    return p;
  }

 private:
  uint32_t Pick(uint32_t n) { return random_() % n; }
  std::string Indent(int depth) { return std::string(size_t(depth) * 2, ' '); }

  std::string IntegerExpression(int depth) {
    const char* variables[] = {"i0", "i1", "i2"};
    switch (depth > 2 ? Pick(3) : Pick(128)) {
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
      case 21: return "scale(" + std::string(Pick(2) ? variables[Pick(3)] : "i0 % 50") + ", " + RealExpression(depth + 1) + ")";
      case 22: return Pick(2) ? "walk(a, c, " + std::to_string(Pick(3)) + ")" : "walk(c, b, 1)";
      case 23: return "twiceOf(" + std::string(variables[Pick(3)]) + ")";
      case 24: return "Integer(twiceOf(r" + std::to_string(Pick(2)) + "))";
      case 25: return "rows(" + IntegerExpression(depth + 1) + ")";
      case 26: return "spread(" + IntegerExpression(depth + 1) + ")";
      case 27: return "handOn(a, " + std::to_string(Pick(6)) + ", " + RealExpression(depth + 1) + ")";
      case 28: return "ledger(" + IntegerExpression(depth + 1) + ")";
      case 29: return "roster(" + IntegerExpression(depth + 1) + ")";
      case 30: return "flock(" + IntegerExpression(depth + 1) + ")";
      case 31: return "stable(" + IntegerExpression(depth + 1) + ")";
      case 32: return "census(" + IntegerExpression(depth + 1) + ")";
      case 33: return "scan(" + StringExpression(depth + 1) + ", " + IntegerExpression(depth + 1) + ")";
      case 34: return "stock(" + IntegerExpression(depth + 1) + ")";
      case 35: return "bazaar(" + IntegerExpression(depth + 1) + ")";
      case 36: return "barter(" + IntegerExpression(depth + 1) + ")";
      case 37: return "stash(" + IntegerExpression(depth + 1) + ")";
      case 38: return "widen(" + IntegerExpression(depth + 1) + ")";
      case 39: return "shuffle(" + IntegerExpression(depth + 1) + ")";
      case 40: return "glide(" + IntegerExpression(depth + 1) + ")";
      case 41: return "terrain(" + IntegerExpression(depth + 1) + ")";
      case 42: return (Pick(2) ? "states(" : "letters(") + IntegerExpression(depth + 1) + ")";
      case 43: return "caravan(" + IntegerExpression(depth + 1) + ")";
      case 44: return "twig(" + IntegerExpression(depth + 1) + " % 7, " + RealExpression(depth + 1) + ", 0.25)";
      case 45: return "ease7(" + RealExpression(depth + 1) + ", 10.0, " + RealExpression(depth + 1) + ", 60.0, " +
                      IntegerExpression(depth + 1) + ", " + std::string(variables[Pick(3)]) + ", 1.70158)";
      case 46: return "dues(" + IntegerExpression(depth + 1) + ")";
      case 48: return "(tallied() % 50 + addTally(" + IntegerExpression(depth + 1) + ") + tallied() % 7)";
      case 47: return "Integer(part(" + RealExpression(depth + 1) + ", " + IntegerExpression(depth + 1) + " % 7 * 10) / 2 + 0.75)";
      case 49: return "trails(" + IntegerExpression(depth + 1) + ")";
      case 50: return "bins(" + IntegerExpression(depth + 1) + ")";
      case 51: return "depot(" + IntegerExpression(depth + 1) + ")";
      case 52: return "valuables(" + IntegerExpression(depth + 1) + ")";
      case 53: return "muster(" + IntegerExpression(depth + 1) + ")";
      case 54: return "shelves(" + IntegerExpression(depth + 1) + ")";
      case 56: return "moods(" + IntegerExpression(depth + 1) + ")";
      case 57: return "weights(" + IntegerExpression(depth + 1) + ")";
      case 55: return "deeds(" + IntegerExpression(depth + 1) + ")";
      case 58: return "roll(" + IntegerExpression(depth + 1) + ")";
      case 59: return "satchel(" + IntegerExpression(depth + 1) + ")";
      case 60: return "voyage(" + IntegerExpression(depth + 1) + ")";
      case 61: return "queueing(" + IntegerExpression(depth + 1) + ")";
      case 62: return "turn(c, " + IntegerExpression(depth + 1) + ")";
      case 63: return "switchboard(" + IntegerExpression(depth + 1) + ")";
      case 64: return "keyring(" + IntegerExpression(depth + 1) + ")";
      case 65: return "handed(" + IntegerExpression(depth + 1) + ")";
      case 66: return "chores(" + IntegerExpression(depth + 1) + ")";
      case 67: return "heatmap(" + IntegerExpression(depth + 1) + ")";
      case 68: return "heirs(" + IntegerExpression(depth + 1) + ")";
      case 69: return (Pick(2) ? "crews(" : "crewsAlone(") + IntegerExpression(depth + 1) + ")";
      case 70: return "burrow(" + std::to_string(30 + Pick(110)) + ", " + IntegerExpression(depth + 1) + ", " +
                      RealExpression(depth + 1) + ")";
      case 71: return "mixtures(" + IntegerExpression(depth + 1) + ")";
      case 72: return "grove(" + IntegerExpression(depth + 1) + ")";
      case 73: return "kinds(" + IntegerExpression(depth + 1) + ", " + std::to_string(Pick(2)) + ")";
      case 74: return "standings(" + IntegerExpression(depth + 1) + ")";
      case 76: return "pouches(" + IntegerExpression(depth + 1) + ")";
      case 75: return "parley(" + IntegerExpression(depth + 1) + ")";
      case 77: return "troops(" + IntegerExpression(depth + 1) + ")";
      case 78: return "lineage(" + IntegerExpression(depth + 1) + ")";
      case 79: return "beacons(" + IntegerExpression(depth + 1) + ")";
      case 80: return "ledgers(" + IntegerExpression(depth + 1) + ")";
      case 81: return "pantry(" + IntegerExpression(depth + 1) + ")";
      case 82: return "ladder(" + IntegerExpression(depth + 1) + ")";
      case 83: return "tallies(" + IntegerExpression(depth + 1) + ")";
      case 84: return "copies(" + IntegerExpression(depth + 1) + ")";
      case 85: return (Pick(2) ? "motes(" : "drift(") + IntegerExpression(depth + 1) + ")";
      case 86: return "getters(" + IntegerExpression(depth + 1) + ")";
      case 87: return "troupe(" + IntegerExpression(depth + 1) + ")";
      case 88: return "stall(" + IntegerExpression(depth + 1) + ")";
      case 89: return "workshop(" + IntegerExpression(depth + 1) + ")";
      case 90: return (Pick(2) ? "knots(" : "convoy(") + IntegerExpression(depth + 1) + ")";
      case 91: return "annals(" + IntegerExpression(depth + 1) + ")";
      case 92: return "hangar(" + IntegerExpression(depth + 1) + ")";
      case 93: return "callsigns(" + IntegerExpression(depth + 1) + ")";
      case 94: return "keepsake(" + IntegerExpression(depth + 1) + ")";
      case 95: return "outposts(" + IntegerExpression(depth + 1) + ")";
      case 96: return "yard(" + IntegerExpression(depth + 1) + ")";
      case 97: return "stackOf(" + IntegerExpression(depth + 1) + ")";
      case 98: return "garrison(" + IntegerExpression(depth + 1) + ")";
      case 99: return "barracks(" + IntegerExpression(depth + 1) + ")";
      case 100: return "tagBook(" + IntegerExpression(depth + 1) + ")";
      case 101: return "hrWords(" + IntegerExpression(depth + 1) + ")";
      case 102: return "lane(" + IntegerExpression(depth + 1) + ")";
      case 103: return "stencil(" + IntegerExpression(depth + 1) + ")";
      case 104: return "warren(" + IntegerExpression(depth + 1) + ")";
      case 105: return "eitherKind(" + std::string(Pick(2) ? "a" : "rs") + ", " + IntegerExpression(depth + 1) + ")";
      case 106: return "ranks(" + IntegerExpression(depth + 1) + ")";
      case 107: return "waiting(" + IntegerExpression(depth + 1) + ")";
      case 108: return "quilt(" + IntegerExpression(depth + 1) + ")";
      case 109: return "reshuffle(" + IntegerExpression(depth + 1) + ")";
      case 110: return "counts(" + IntegerExpression(depth + 1) + ")";
      case 111: return "bookish(" + IntegerExpression(depth + 1) + ")";
      case 112: return "picks(" + IntegerExpression(depth + 1) + ")";
      case 113: return "ringKeys(" + IntegerExpression(depth + 1) + ")";
      case 114: return "menus(" + IntegerExpression(depth + 1) + ")";
      case 115: return Pick(2) ? "wallets(" + IntegerExpression(depth + 1) + ")"
                               : "purse(" + std::string(Pick(2) ? "h" : "w") + ", " + std::to_string(Pick(9)) + ")";
      case 116: return "leadsPassed(" + IntegerExpression(depth + 1) + ")";
      case 117: return "menuInserts(" + IntegerExpression(depth + 1) + ")";
      case 118: return (Pick(2) ? "reachArray(" : "reachValue(") + IntegerExpression(depth + 1) + ")";
      case 119: return "podium(" + IntegerExpression(depth + 1) + ")";
      case 120: return "tracks(" + IntegerExpression(depth + 1) + ")";
      case 121: return "tariffs(" + IntegerExpression(depth + 1) + ")";
      case 122: return "curves(" + IntegerExpression(depth + 1) + ")";
      case 123: return "markRows(" + IntegerExpression(depth + 1) + ")";
      case 124: return "boughs(" + IntegerExpression(depth + 1) + ")";
      case 125: return "rowMarks(" + IntegerExpression(depth + 1) + ")";
      case 126: return "leadsSteered(" + IntegerExpression(depth + 1) + ")";
      default: return "pair(" + std::string(Pick(2) ? variables[Pick(3)] : "7") + ", u)";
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
    switch (depth > 2 ? Pick(2) : Pick(10)) {
      case 0: return words[Pick(5)];
      case 1: return "s" + std::to_string(Pick(2));
      case 2: return "(" + StringExpression(depth + 1) + " + " + StringExpression(depth + 1) + ")";
      case 3: return "String(" + IntegerExpression(depth + 1) + ")";
      case 4: return "s" + std::to_string(Pick(2)) + ".Left(" + std::to_string(Pick(4)) + ")";
      case 5: return "u.label()";
      case 6: return "tag(" + StringExpression(depth + 1) + ", " + IntegerExpression(depth + 1) + ")";
      case 7: return "tag(s" + std::to_string(Pick(2)) + ", i" + std::to_string(Pick(3)) + ")";
      case 9: return "s" + std::to_string(Pick(2)) + ".Middle(" + std::to_string(Pick(3)) + ", " + IntegerExpression(depth + 1) + " % 4)";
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
    const uint32_t kinds = nesting >= 2 ? 12 : 46;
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
      case 23:
        return in + "Try\n" + in + "  i1 += cells(" + IntegerExpression(1) + ")\n" + in +
               "Catch (Integer code, String text)\n" + in + "  say(text)\n" + in + "EndTry\n";
      case 24: return in + "tally(" + IntegerExpression(1) + ")\n" + in + "i2 += tally(i0) + 1\n";
      case 25: return in + "i1 += herd(" + IntegerExpression(1) + ") % 50\n";
      case 26: {
        // A structure copied by assignment, then the copy and the original changed apart.
        std::string v = std::to_string(loops_++);
        return in + "Pack pk" + v + "\n" + in + "pk" + v + ".count := " + IntegerExpression(1) + "\n" + in + "pk" + v +
               ".lead.name += " + StringExpression(1) + "\n" + Bound("pk" + v + ".lead.name", depth) + in + "Pack pc" + v +
               "\n" + in + "pc" + v + " := pk" + v + "\n" + in + "pc" + v + ".lead.n += 3\n" + in + "pk" + v +
               ".note += \"q\"\n" + in + "i2 += pk" + v + ".lead.n + pc" + v + ".lead.n % 5 + pc" + v +
               ".lead.name.GetLength() + pk" + v + ".note.GetLength() + pc" + v + ".count % 9\n";
      }
      case 27:
        return in + "i" + std::to_string(Pick(3)) + " += nest(" + IntegerExpression(1) + ")\n";
      case 28:
        // A throw from a Catch block that the translated run leaves to main's Try.
        return in + "Try\n" + in + "  i2 += relay(" + IntegerExpression(1) + ")\n" + in +
               "Catch (Integer code, String text)\n" + in + "  say(text)\n" + in + "  i0 += code % 11\n" + in + "EndTry\n";
      case 29:
        // Uncaught: the program ends with the exception's error, unless the value is odd.
        return in + "i1 += relay(" + std::to_string(2 * Pick(20) + 1) + " + " + IntegerExpression(1) + " % 2)\n";
      case 30:
        return in + "Try\n" + in + "  i0 += regrow(" + IntegerExpression(1) + ") % 1000\n" + in +
               "Catch (Integer code, String text)\n" + in + "  say(text)\n" + in + "EndTry\n";
      case 31: return RealLoop(depth);
      case 32: return TextLoop(depth);
      case 33: {
        // Calls of no value as a statement and in an expression, beside the caller's variables, and
        // plain calls that find a member of this first.
        std::string v = std::to_string(loops_++);
        return in + "Mark mk" + v + "\n" + in + "Integer kept" + v + " := " + IntegerExpression(1) + "\n" + in + "mk" + v +
               ".Mark()\n" + in + "i" + std::to_string(Pick(3)) + " += mk" + v + ".Mark() + kept" + v + " % 9 + viaThis(" +
               (Pick(2) ? "u" : "mk" + v) + ", " + IntegerExpression(1) + ")\n";
      }
      case 34: return ValueArrays(depth);
      case 35: return ElementLoop(depth);
      case 36:
        return in + "gTally += " + IntegerExpression(0) + "\n" + in + "If (gTally > 100000 || gTally < -100000)\n" + in +
               "  gTally := gTally % 1000\n" + in + "EndIf\n" + in + "gClock := gClock * 0.5 + " + RealExpression(1) +
               "\n" + in + "If (gClock != gClock || gClock > 1000.0 || gClock < -1000.0)\n" + in + "  gClock := 0.75\n" +
               in + "EndIf\n" + in + "i" + std::to_string(Pick(3)) + " += gTally % 7\n" + in + "gMood += " + StringExpression(1) +
               "\n" + Bound("gMood", depth);
      case 37:
        return in + "Try\n" + in + "  i1 += pace(" + IntegerExpression(1) + ")\n" + in +
               "Catch (Integer code, String text)\n" + in + "  say(text)\n" + in + "EndTry\n";
      case 38: return ElementBindings(depth);
      case 39: return in + "i" + std::to_string(Pick(3)) + " += gauges(" + IntegerExpression(1) + ") % 1000\n";
      case 40: return in + "i" + std::to_string(Pick(3)) + " += runs(" + IntegerExpression(1) + ") % 1000\n";
      case 41: return in + "i" + std::to_string(Pick(3)) + " += layouts(" + IntegerExpression(1) + ") % 1000\n";
      case 42: return Conditions(depth, nesting);
      case 43: return Rows(depth);
      case 44: {
        // Variables given to Reference parameters: by runs of their own, and by main itself.
        const std::string v = std::to_string(loops_++);
        return in + "Try\n" + in + "  i1 += refReader(" + IntegerExpression(1) + ") % 1000 + refCaught(" +
               IntegerExpression(1) + ")\n" + in + "Catch (Integer code, String text)\n" + in + "  say(text)\n" + in +
               "EndTry\n" + in + "Integer rp" + v + " := " + IntegerExpression(1) + " % 50\n" + in + "i0 += refPair(rp" + v +
               ", i2) % 100 + rp" + v + "\n" + in + "i2 := i2 % 1000\n";
      }
      case 45: return in + "i" + std::to_string(Pick(3)) + " += edits(" + IntegerExpression(1) + ") % 1000\n";
      default: return LiteralStatement(depth);
    }
  }

  // Comparisons inside expressions: joined by && and ||, negated, added up as Integers and stored,
  // of Integers against Reals both ways round (an Integer on the left compares the Real rounded),
  // over elements of an Array, and the value of an operation tested as a condition of its own.
  std::string Conditions(int depth, int nesting) {
    const std::string in = Indent(depth);
    const char* compares[] = {" == ", " != ", " < ", " <= ", " > ", " >= "};
    auto compare = [&]() { return std::string(compares[Pick(6)]); };
    auto integer = [&]() {
      switch (Pick(5)) {
        case 0: return "i" + std::to_string(Pick(3));
        case 1: return std::to_string(int32_t(Pick(40)) - 20);
        case 2: return "a[" + std::to_string(Pick(3)) + "]";
        case 3: return "Integer(r" + std::to_string(Pick(2)) + " * 2.5)";
        default: return "i" + std::to_string(Pick(3)) + " % " + std::to_string(2 + Pick(5));
      }
    };
    auto real = [&]() {
      switch (Pick(4)) {
        case 0: return "r" + std::to_string(Pick(2));
        case 1: return std::to_string(Pick(20)) + ".5";
        case 2: return "Real(i" + std::to_string(Pick(3)) + " % 7) * 0.5";
        default: return "r" + std::to_string(Pick(2)) + " * 0.5";
      }
    };
    auto either = [&]() { return Pick(3) == 0 ? real() : integer(); };
    auto test = [&]() {
      std::string t = either() + compare() + either();
      switch (Pick(4)) {
        case 0: return t + " && " + integer() + compare() + either();
        case 1: return t + " || " + either() + compare() + real();
        case 2: return "!(" + t + ") || (" + integer() + compare() + integer() + " && " + real() + compare() + either() + ")";
        default: return t;
      }
    };
    const std::string i = "i" + std::to_string(Pick(3));
    std::string b = in + "If (" + test() + ")\n" + Block(depth + 1, nesting) + in + "ElseIf " + test() + "\n" +
                    Block(depth + 1, nesting) + in + "EndIf\n";
    b += in + i + (Pick(2) ? " := (" : " += (") + test() + ") + (" + either() + compare() + either() + ") * 2\n";
    b += in + "If (" + integer() + " - " + integer() + ")\n" + in + "  " + i + " += 1\n" + in + "EndIf\n";
    b += in + "Real cv" + std::to_string(loops_) + " := Real(" + integer() + " + " + integer() + ")\n" + in + i +
         " := Integer(cv" + std::to_string(loops_) + " * 0.75 - " + real() + ")\n";
    ++loops_;
    return b;
  }

  // A grid of rows (an Array of Arrays of Integers and of Reals, and a row of texts) read, compared
  // and stored by computed keys in long statements, a key now and then past a row's end.
  std::string Rows(int depth) {
    const std::string in = Indent(depth), body = in + "  ";
    const std::string v = std::to_string(loops_++), g = "gr" + v, j = "j" + v;
    const std::string i = "i" + std::to_string(Pick(3)), r = "r" + std::to_string(Pick(2));
    const std::string y = "(" + j + " + " + std::to_string(Pick(3)) + ") % 3", x = "(" + j + " * 2 + 1) % 3";
    std::string b = in + "Array " + g + "\n" + in + "Array " + g + "a := {3, -4, 9}\n" + in + "Array " + g +
                    "b := {1.5, 2.0, -0.75}\n" + in + "Array " + g + "c := {7, 1, 12}\n" + in + g + " += " + g + "a\n" +
                    in + g + " += " + g + (Pick(4) ? "b" : "c") + "\n" + in + g + " += " + g + "c\n";
    if (Pick(6) == 0) b += in + "Array " + g + "d := {\"p\", \"q\", \"r\"}\n" + in + g + " += " + g + "d\n";
    b += in + "For " + j + " := 0 To " + std::to_string(1 + Pick(3)) + "\n";
    b += body + i + " += " + g + "[" + y + "][" + x + "] * 3 - " + g + "[2][" + j + " % 3] + " + g + "[0][(" + i +
         " % 3 + 3) % 3]\n";
    b += body + g + "[" + y + "][" + x + "] := (" + g + "[" + y + "][" + x + "] + " + g + "[" + x + "][" + y + "] * 2) % 101\n";
    b += body + "If (" + g + "[1][" + j + " % 3] < " + g + "[0][" + x + "] && " + g + "[2][" + y + "] != " + i + ")\n" +
         body + "  " + r + " += " + g + "[1][" + x + "] * 0.5\n" + body + "EndIf\n";
    b += in + "Next\n";
    if (Pick(8) == 0) b += in + i + " += " + g + "[0][" + std::to_string(3 + Pick(2)) + "] + 1\n";
    return b;
  }

  // Statements of several operations over the elements of Arrays of Integers and of Reals in a
  // loop: read and stored by computed keys, compared, appended to, combined with both kinds of
  // variables and with the loop's variables of For-each loops (Reals through References among
  // them); a loop over Arrays of different lengths held in another whose body is nothing but such
  // statements; now and then a division by zero.
  std::string ElementLoop(int depth) {
    const std::string in = Indent(depth), body = in + "  ";
    const std::string v = std::to_string(loops_++), j = "j" + v, ints = "pi" + v, reals = "pa" + v;
    const std::string i = "i" + std::to_string(Pick(3)), k = "i" + std::to_string(Pick(3));
    const std::string r = "r" + std::to_string(Pick(2));
    const char* stores[] = {" += ", " -= ", " *= ", " := "};
    std::string b = in + "Array " + ints + " := {4, 9, -7, 12}\n" + in + "Array " + reals + " := {1.5, -2.25, 3.0}\n";
    b += in + "For " + j + " := 0 To " + std::to_string(Pick(3)) + "\n";
    b += body + i + stores[Pick(4)] + ints + "[" + j + "] * (" + k + " + 1) % 7 - " + ints + "[(" + j + " + 1) % 4]\n";
    b += body + reals + "[" + j + "] := " + reals + "[" + j + "] * 0.5 - " + ints + "[" + j + "] / 3 + " + r + "\n";
    b += body + ints + "[" + j + " + 1] := (" + ints + "[" + j + "] + " + ints + "[" + j + " + 1] * 3) % 1009\n";
    b += body + "If (" + reals + "[" + j + "] * 2.0 < " + ints + "[" + j + "] - r0)\n" + body + "  " + r + " += " + reals +
         "[" + j + "] - -" + k + "\n" + body + "EndIf\n";
    b += body + r + stores[Pick(4)] + "(" + reals + "[" + j + " % 3] + " + k + ") * 0.25 / (1 + " + j + ")\n";
    b += body + ints + " += (" + j + " * 37 + " + k + ") % 101\n";
    b += body + k + " := -" + ints + "[" + j + "] + ~(" + i + " % 5)" + (Pick(8) == 0 ? " % (i0 % 3)" : "") + "\n";
    // Locals of the loop's body declared with values of both kinds, each converted to its own.
    b += body + "Real q" + v + " := " + reals + "[" + j + "] * 2.0 - " + ints + "[" + j + "] + " + i + "\n";
    b += body + "Integer z" + v + " := " + reals + "[" + j + "] * 3.0 + " + ints + "[" + j + "] % 5\n";
    b += body + r + " += q" + v + " * 0.5 - z" + v + "\n" + body + i + " += z" + v + " * 2\n";
    b += in + "Next\n";
    b += in + "For x" + v + " | " + reals + "[m" + v + "]\n" + body + r + " += x" + v + " * 0.5 - m" + v + "\n" + body +
         "If (x" + v + " - 1 > " + r + " * 0.5)\n" + body + "  " + i + " += 1\n" + body + "EndIf\n" + in + "Next\n";
    b += in + i + " += weigh(" + ints + ", " + r + ") % 1000 + weigh(" + reals + ", 0.5) % 1000\n";
    b += in + k + " += u.glide(" + r + " * 0.5)\n";
    b += in + "Array g" + v + "\n" + in + "Array ga" + v + " := {1, 2, 3}\n" + in + "Array gb" + v + " := {7, " + i +
         " % 9, 5, 6}\n" + in + "g" + v + " += ga" + v + "\n" + in + "g" + v + " += gb" + v + "\n" + in + "g" + v +
         " += ga" + v + "\n" + in + "Integer w" + v + " := 0\n";
    b += in + "For row" + v + " | g" + v + "[n" + v + "]\n" + body + "w" + v + " := 0\n" + body + "While w" + v +
         " < row" + v + ".GetLength()\n" + body + "  w" + v + " += 1\n" + body + "  " + k + " += row" + v + "[w" + v +
         " - 1] * (n" + v + " + 1) % 11\n" + body + "EndWhile\n" + body + i + " += w" + v + "\n" + in + "Next\n";
    b += in + "If (" + r + " > 1000.0 || " + r + " < -1000.0 || " + r + " != " + r + ")\n" + in + "  " + r +
         " := 0.5\n" + in + "EndIf\n";
    return b;
  }

  // Arrays of Reals and of Strings (short texts, longer ones, zeros of both signs, Reals beyond any
  // slot's range), appended to, stored into, changed through their elements and a Reference, copied,
  // searched, reordered, merged, walked and read, and left for the save and the last prints.
  std::string ValueArrays(int depth) {
    const std::string in = Indent(depth), v = std::to_string(loops_++);
    const std::string reals = "vr" + v, texts = "vs" + v, j = "j" + v;
    // 2^272 and its inverse lie beyond a slot's range.
    std::string huge = "(65536.0";
    for (int k = 0; k < 16; ++k) huge += " * 65536.0";
    huge += ")";
    const std::string far[] = {huge, "-0.0", "0.0", "(1.0 / " + huge + ")"};
    std::string b = in + "Array " + reals + "\n" + in + "Array " + texts + "\n";
    b += in + "For " + j + " := 0 To " + std::to_string(1 + Pick(5)) + "\n";
    b += in + "  " + reals + " += r" + std::to_string(Pick(2)) + " * " + j + " + " + RealExpression(1) + "\n";
    b += in + "  " + texts + " += s" + std::to_string(Pick(2)) + " + String(" + j + ")\n";
    b += in + "  " + texts + " += \"w\" + String(" + j + " * 7)\n" + in + "Next\n";
    b += in + reals + " += " + far[Pick(4)] + "\n" + in + reals + " += i" + std::to_string(Pick(3)) + "\n";
    switch (Pick(6)) {
      case 0: b += in + reals + "[" + std::to_string(Pick(3)) + "] := " + RealExpression(1) + "\n"; break;
      case 1: b += in + texts + "[" + std::to_string(Pick(3)) + "] += " + StringExpression(1) + "\n"; break;
      case 2: b += in + "Reference e" + v + " := " + texts + "[1]\n" + in + "e" + v + " += \"ref\"\n"; break;
      case 3: b += in + texts + ".Swap(0, 2)\n" + in + reals + ".Insert(1, " + RealExpression(1) + ")\n"; break;
      case 4: b += in + reals + ".Merge(" + texts + ")\n" + in + "i1 += lexicon(" + IntegerExpression(1) + ") % 1000\n"; break;
      default: b += in + reals + "[0] *= 2.0\n" + in + texts + "[0] := 5\n"; break;
    }
    b += in + "i" + std::to_string(Pick(3)) + " += " + texts + ".Find(\"w7\") + " + reals + ".Find(" + far[Pick(4)] + ")\n";
    b += in + "For x" + v + " | " + texts + "[k" + v + "]\n" + in + "  say(x" + v + ")\n" + in + "Next\n";
    b += in + "For y" + v + " | " + reals + "[m" + v + "]\n" + in + "  say(y" + v + ")\n" + in + "Next\n";
    b += in + "s" + std::to_string(Pick(2)) + " := " + texts + "[" + std::to_string(Pick(3)) + "]\n";
    b += in + "r" + std::to_string(Pick(2)) + " += " + reals + "[" + std::to_string(Pick(3)) + "]\n";
    b += in + "i0 += lexicon(" + IntegerExpression(1) + ") % 1000\n";
    // Reals only, some beyond a slot's range, handed to a translated function by Reference.
    const std::string only = "vq" + v;
    b += in + "Array " + only + "\n" + in + only + " += " + RealExpression(1) + "\n" + in + only + " += " +
         far[Pick(4)] + "\n" + in + only + " += r" + std::to_string(Pick(2)) + "\n";
    b += in + "i" + std::to_string(Pick(3)) + " += decay(" + only + ", " + (Pick(2) ? "0.5" : "-3.0") + ")\n";
    b += in + "For z" + v + " | " + only + "[n" + v + "]\n" + in + "  say(z" + v + ")\n" + in + "Next\n";
    const std::string numbers = "vn" + v;
    b += in + "i" + std::to_string(Pick(3)) + " += soften(" + only + ", " + IntegerExpression(1) + ")\n";
    b += in + "Array " + numbers + " := {3, i" + std::to_string(Pick(3)) + " % 50, 8}\n";
    b += in + "i" + std::to_string(Pick(3)) + " += soften(" + (Pick(2) ? numbers : only) + ", " + IntegerExpression(1) + ")\n";
    b += in + "i" + std::to_string(Pick(3)) + " += tone(" + (Pick(2) ? numbers : only) + ", " + IntegerExpression(1) + ")\n";
    b += in + "For zr" + v + " | " + only + "[nr" + v + "]\n" + in + "  say(zr" + v + ")\n" + in + "Next\n";
    b += in + "For zn" + v + " | " + numbers + "[nn" + v + "]\n" + in + "  say(zn" + v + ")\n" + in + "Next\n";
    return b;
  }

  // For-each loops over Arrays of Integers, Reals and texts held as values, in several passes,
  // storing through their variables; one element's binding kept by a Reference after its loop and
  // stored through there, and the elements read back by index.
  std::string ElementBindings(int depth) {
    const std::string in = Indent(depth), body = in + "  ", inner = body + "  ";
    const std::string v = std::to_string(loops_++);
    const std::string ints = "eb" + v, reals = "er" + v, texts = "es" + v, kept = "ek" + v, pass = "p" + v;
    const std::string i = "i" + std::to_string(Pick(3)), r = "r" + std::to_string(Pick(2));
    std::string b = in + "Array " + ints + " := {3, " + i + " % 40, -2}\n" + in + "Array " + reals +
                    " := {0.5, 2.25, " + r + "}\n" + in + "Array " + texts + " := {\"ab\", \"a longer text\"}\n" + in +
                    "Reference " + kept + "\n";
    b += in + "For " + pass + " := 1 To " + std::to_string(1 + Pick(3)) + "\n";
    b += body + "For x" + v + " | " + ints + "[m" + v + "]\n" + inner + "x" + v + " += " + pass + " * (m" + v + " + 1)\n" +
         inner + "If (m" + v + " == " + std::to_string(Pick(3)) + ")\n" + inner + "  " + kept + ".SetReference(x" + v +
         ")\n" + inner + "EndIf\n" + body + "Next\n";
    b += body + "For y" + v + " | " + reals + "[n" + v + "]\n" + inner + "y" + v + " *= 0.5\n" + inner + "y" + v +
         " += " + pass + " * 0.25\n" + body + "Next\n";
    b += body + "For w" + v + " | " + texts + "[q" + v + "]\n" + inner + "w" + v + " += String(" + pass + ")\n" + body +
         "Next\n" + in + "Next\n";
    b += in + kept + " += " + i + " % 7\n";
    b += in + i + " += " + ints + "[0] + " + ints + "[1] * 3 + " + ints + "[2] % 11\n";
    b += in + r + " := " + reals + "[1] - " + reals + "[0] + " + reals + "[2] * 0.5\n";
    b += in + "If (" + r + " > 1000.0 || " + r + " < -1000.0 || " + r + " != " + r + ")\n" + in + "  " + r +
         " := 0.5\n" + in + "EndIf\n";
    b += in + "s" + std::to_string(Pick(2)) + " := " + texts + "[" + std::to_string(Pick(2)) + "]\n";
    return b;
  }

  // String variables compared by every comparison with literals and each other in a loop, texts
  // that begin one another among them, and given other texts on the way.
  std::string TextLoop(int depth) {
    const std::string in = Indent(depth), body = in + "  ";
    const char* compares[] = {" < ", " <= ", " > ", " >= ", " == ", " != "};
    const char* words[] = {"\"ab\"", "\"a\"", "\"\"", "\"abc\"", "\"b\"", "\"ab \""};
    const std::string s = "s" + std::to_string(Pick(2)), other = "s" + std::to_string(Pick(2));
    std::string v = "j" + std::to_string(loops_++);
    std::string b = in + "For " + v + " := 0 To " + std::to_string(1 + Pick(4)) + "\n";
    for (int k = 0; k < 3; ++k) {
      const std::string right = Pick(3) == 0 ? other : std::string(words[Pick(6)]);
      b += body + "If (" + s + compares[Pick(6)] + right + ")\n" + body + "  i" + std::to_string(Pick(3)) + " += " +
           std::to_string(1 + Pick(9)) + "\n" + body + "Else\n" + body + "  " + (Pick(2) ? s : other) + " := " +
           words[Pick(6)] + "\n" + body + "EndIf\n";
    }
    b += in + "Next\n";
    return b;
  }

  // Real variables compared with and combined with Real and Integer literals, Integer variables and
  // each other in a loop (both sides of an operation, compound stores by every operator into Real
  // and Integer variables, every comparison, a result handed on as an argument), kept within bounds
  // after it; a division by zero now and then.
  std::string RealLoop(int depth) {
    const std::string in = Indent(depth), body = in + "  ";
    const char* compares[] = {" < ", " <= ", " > ", " >= ", " == ", " != "};
    const char* stores[] = {" += ", " -= ", " *= ", " /= ", " := "};
    const char* operators[] = {" + ", " - ", " * ", " / "};
    auto term = [&]() -> std::string {
      switch (Pick(5)) {
        case 0: return std::to_string(Pick(9)) + "." + std::to_string(Pick(4) * 25);
        case 1: return std::to_string(int32_t(Pick(9)) - 3);
        case 2: return "i" + std::to_string(Pick(3));
        default: return "r" + std::to_string(Pick(2));
      }
    };
    const std::string r = "r" + std::to_string(Pick(2)), other = "r" + std::to_string(Pick(2));
    std::string v = "j" + std::to_string(loops_++);
    std::string b = in + "For " + v + " := 0 To " + std::to_string(1 + Pick(5)) + "\n";
    b += body + r + stores[Pick(5)] + other + operators[Pick(4)] + term() + "\n";
    b += body + other + " := " + term() + operators[Pick(3)] + r + "\n";
    b += body + "If (" + r + compares[Pick(6)] + term() + ")\n" + body + "  " + r + stores[Pick(4)] + term() + "\n" +
         body + "EndIf\n";
    b += body + "If (" + other + operators[Pick(3)] + "0.5" + compares[Pick(6)] + r + ")\n" + body + "  i2 += 1\n" +
         body + "EndIf\n";
    b += body + "If (" + (Pick(2) ? "i" + std::to_string(Pick(3)) : std::to_string(Pick(5))) + compares[Pick(6)] + r +
         operators[Pick(3)] + term() + ")\n" + body + "  i0 += 2\n" + body + "EndIf\n";
    b += body + "i1 += Integer(" + r + operators[Pick(3)] + other + ") % 100\n";
    b += body + "i" + std::to_string(Pick(3)) + stores[Pick(5)] + r + operators[Pick(4)] + term() + "\n";
    if (Pick(6) == 0) b += body + r + " /= " + other + " - " + other + "\n";
    // Unary operations of Reals and Integers, of variables and of results.
    const char* unaries[] = {"-", "~", "!", "+"};
    b += body + other + " := -" + r + " * " + term() + "\n";
    b += body + "i" + std::to_string(Pick(3)) + " := " + unaries[Pick(4)] + "i" + std::to_string(Pick(3)) + " + " +
         unaries[Pick(4)] + "(i" + std::to_string(Pick(3)) + " % 7)\n";
    b += in + "Next\n";
    for (const char* name : {"r0", "r1"}) {
      b += in + "If (" + name + " != " + name + ")\n" + in + "  i0 += 1\n" + in + "  " + name + " := 0.5\n" + in +
           "EndIf\n";
      b += in + "If (" + name + " > 1000.0)\n" + in + "  " + name + " := 2.25\n" + in + "EndIf\n";
      b += in + "If (" + name + " < -1000.0)\n" + in + "  " + name + " := -0.75\n" + in + "EndIf\n";
    }
    return b;
  }

  std::mt19937 random_;
  int loops_ = 0;
};

// The generated programs in blocks of seeds, each block a test of its own so that they run side by
// side (a build with sanitizers takes minutes over all of them).
constexpr uint32_t kSeedBlocks = 4, kSeedsPerBlock = 75;

class GeneratedPrograms : public FastPathDifference, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(GeneratedPrograms, PrintTheSameAndSaveTheSameContext) {
  // Functions of every shape the translation takes: Integer, Real, String and mixed, and one that
  // throws.
  probes = {u"digits", u"fold", u"twice", u"blend", u"scale", u"checked", u"tag", u"width", u"mix", u"Unit::drift", u"safe", u"words", u"cells", u"tally",
            u"shapes", u"relay", u"nest", u"ledger", u"roster", u"shift", u"regrow", u"bump", u"flock", u"stable", u"scan", u"stock", u"bazaar", u"stash", u"widen", u"shuffle", u"lexicon", u"decay",
            u"steer", u"states", u"letters",
            u"glide", u"terrain", u"rows", u"caravan", u"Rig::step",
            u"pace", u"twig", u"ease7", u"dues", u"part", u"tallied", u"trails", u"bins", u"muster", u"shelves", u"soften", u"tone", u"moods", u"moodOf", u"weights",
            u"deeds", u"rankOf", u"loadOf", u"roll",
            u"satchel", u"turnsOf", u"Rig::held", u"runs", u"mixture", u"parley", u"ledgers", u"pantry", u"ladder",
            u"workshop", u"knots", u"knotPair", u"knotAt", u"convoy", u"annals", u"retell", u"noteOf", u"lineAt",
            u"callsigns", u"keepsake", u"keepsakeName", u"outposts", u"Gate::tick", u"Tower::tick", u"stackOf",
            u"rowPush", u"rowTurn", u"rowPop", u"tileGrow", u"tileCut", u"garrison", u"tagBook", u"hrWords", u"lane",
            u"stencil", u"glyph", u"warren", u"ranks", u"waiting", u"quilt", u"reshuffle", u"rowTrim", u"counts",
            u"bookish", u"picks", u"pickAt", u"ringKeys", u"menus", u"menuRow", u"purse", u"wallets", u"leadsPassed",
            u"menuInserts", u"podium", u"podiumSort", u"tracks", u"tariffs", u"curveAt", u"markRows", u"boughs",
            u"Sprig::sway", u"rowMarks", u"leadsSteered"};
  uint64_t translatedRuns = 0;
  uint32_t compiled = 0;
  const uint32_t first = GetParam() * kSeedsPerBlock + 1;
  for (uint32_t seed = first; seed < first + kSeedsPerBlock; ++seed) {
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
  EXPECT_EQ(compiled, kSeedsPerBlock);
  // The fast runs made calls on translations, not only the general way.
  EXPECT_GT(translatedRuns, kSeedsPerBlock);
}

INSTANTIATE_TEST_SUITE_P(FastPathDifference, GeneratedPrograms, ::testing::Range(0u, kSeedBlocks));

}  // namespace
