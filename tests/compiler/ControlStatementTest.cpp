// Control statements, Try / Catch / Throw and For: the code each form writes, read back as a listing
// with its jump targets named by labels, and the error text of each bad line with its file and line.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../script/ScriptTestSupport.h"
#include "base/ErrorCode.h"
#include "script/compiler/Compiler.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"

namespace {

// Compiles short scripts and compares the bytes written for them with exact strings.
// ListingCompiler puts a marker and the source text where an expression's code would go and
// records the messages; Listing then decodes the bytes from the fixture's start position into one
// line of text. The fixture holds one compiler at a time, which gathers code, errors, open blocks
// and constants, so a case that must begin clean calls Reset, then Compile, then Code. Compile
// answers ErrSuccess here even for sources with bad lines, so failures are judged by the recorded
// errors.
std::string Narrow(const char16_t* units, uint32_t n) {
  EString narrow(units, int32_t(n));
  return narrow.GetBuffer() != nullptr ? std::string(narrow.GetBuffer(), narrow.GetLength()) : std::string();
}

// Blank or empty text gives an empty string. Once a first non-blank is found a last one exists
// too, so the length needs no check: " a b " has first 1 and last 3, and 3 characters are kept.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Stands in for the expression compiler and the argument list: an expression is written
// as the marker 0xEE and its text, so a listing shows "[text]" where its code goes.
class ListingCompiler : public QVTCompiler {
 public:
  // Stands where an opcode would, so it must differ from the opcodes that Listing::Text decodes.
  static constexpr uint8_t kMarker = 0xEE;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  // What OnWarning returns to the compiler. ErrSuccess lets the line go on; a test sets another
  // code to see the line stopped by its warning.
  EErrorCode warningAnswer = ErrSuccess;

  // Records "file:line: message", with an empty name for a null file. The base class still handles
  // the warning, but its answer is dropped in favour of warningAnswer.
  EErrorCode OnWarning(const char* message, const char* file, int32_t lineNumber) override {
    warnings.push_back(std::string(file != nullptr ? file : "") + ":" + std::to_string(lineNumber) + ": " + message);
    QVTCompiler::OnWarning(message, file, lineNumber);
    return warningAnswer;
  }
  // Records the message in the same form as OnWarning, but passes on the base class's answer.
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    errors.push_back(std::string(file != nullptr ? file : "") + ":" + std::to_string(lineNumber) + ": " + message);
    return QVTCompiler::OnError(message, file, lineNumber);
  }

 // A line that starts with '!' is an expression statement of the stand-in.
  EErrorCode CompileStatement(QVTSourceStream* stream, int32_t lineNumber, const char* name,
                              uint8_t topLevel) override {
    stream->SkipSpace();
    // A match consumes the '!', so the expression starts after it and "!f()" is listed as "[f()]".
    // Other lines go to the real compiler unchanged.
    if (stream->IsNextCharIn(u"!") == 0) return QVTCompiler::CompileStatement(stream, lineNumber, name, topLevel);
    // The base class does not handle this line, so its number is stored here for the error
    // reports.
    line = lineNumber;
    // The base class is bypassed, so the skipping of macro branches has to be honoured here:
    // without this, "!a()" under "@If 0" would still write code.
    if (TopMacroFrame() != nullptr && TopMacroFrame()->skipState != 0) return ErrSuccess;
    const EErrorCode error = CompileSubExpression(stream, 0, nullptr);
    // The byte 1 ends an expression statement, which is why listings show "[f()] 1". It is left
    // out after an error, so a failed statement writes nothing.
    if (error == ErrSuccess) EmitByte(1);
    return error;
  }

 protected:
  // Takes the text up to the first terminator, or the whole rest of the stream when terminators is
  // null. Brackets and quotes are not counted, so an expression read with terminators must not
  // contain one of them itself.
  EErrorCode CompileSubExpression(QVTSourceStream* stream, int32_t, const char16_t* terminators) override {
    const uint32_t from = stream->GetPosition();
    uint32_t to = stream->GetLength();
    // Setting to = i also ends the outer loop, so the first match wins. For the arguments 1, "x"
    // with the terminators ",)", the first text is "1" and the end is the comma.
    if (terminators != nullptr)
      for (uint32_t i = from; i < to; ++i)
        for (const char16_t* t = terminators; *t != 0; ++t)
          if (stream->GetAt(i) == *t) to = i;
    const std::string text = Trim(Narrow(stream->GetBuffer() + from, to - from));
    // The stream is left on the terminator, not after it, so the caller can read which one ended
    // the expression. This happens before the check for "bad", so a failing expression is passed
    // over as well.
    stream->SetPosition(to);
    // Lets a script ask for a failing expression. It returns before the marker is written, so no
    // half expression remains in the code.
    if (text == "bad") return ErrorTextCode("式の誤り");
    EmitByte(kMarker);
    EmitInlineString(EWideString(text.c_str()).GetBuffer());
    return ErrSuccess;
  }
  // Called after the opening bracket and consumes the closing one. The count grows after each
  // argument that compiled, so "(1, "x")" gives 2 and "()" gives 0.
  EErrorCode CompileArguments(QVTSourceStream* stream, int32_t* count) override {
    *count = 0;
    stream->SkipSpace();
    // An empty list has to be caught before the loop, which would otherwise write an empty
    // expression and count it.
    if (stream->IsNextCharIn(u")") != 0) return ErrSuccess;
    for (;;) {
      const EErrorCode error = CompileSubExpression(stream, 0, u",)");
      if (error != ErrSuccess) return error;
      ++*count;
      // CompileSubExpression stopped on a comma, a closing bracket or the end of the text. A comma
      // goes round again; 0 means the text ended before the list was closed.
      const char16_t next = stream->IsNextCharIn(u",)");
      if (next == u')') return ErrSuccess;
      if (next == 0) return ErrorTextCode("引数の誤り");
    }
  }
};

// The code from start on as text: one item per instruction, jump targets as labels A, B, ... in code
// order, a label written before the instruction it marks.
class Listing {
 public:
  // Keeps a pointer to the code rather than a copy, so the listing has to be read before more code
  // is written. Code() does both in one expression.
  Listing(QVTExecutionImage& image, uint32_t start) : start_(start) {
    end_ = image.GetEmitPosition();
    // With no code written bytes_ stays null; the size is then 0 and Text returns an empty string
    // without reading.
    if (end_ > start) bytes_ = image.codeStream.GetBufferAt(start, end_ - start);
  }

  // Works in two passes, because a forward jump is met before its target's letter can be known.
  // The first pass decodes the instructions, leaves placeholders for the targets and collects
  // them; the second hands out letters and puts them in.
  std::string Text() {
    std::vector<std::pair<uint32_t, std::string>> items;
    std::set<uint32_t> targets;
    at_ = 0;
    const uint32_t size = end_ - start_;
    while (at_ < size) {
      const uint32_t here = at_;
      const uint8_t op = Byte();
      std::string item;
      switch (op) {
        case ListingCompiler::kMarker: item = "[" + Str() + "]"; break;
        case 0: {
          // Operands are read in separate statements, in the order they lie in the code. Two reads
          // inside one chain of + could be evaluated in either order and swap the bytes.
          const uint8_t storage = Byte();
          const uint8_t type = Byte();
          item = "0 " + std::to_string(storage) + " " + std::to_string(type) + " str(" + Str() + ")";
          break;
        }
        case 3: item = "3 " + std::to_string(Byte()); break;
        // Opens a scope: a name, then a count. A count of 0, as in "4 str() 0", has no further
        // operands.
        case 4: {
          item = "4 str(" + Str() + ")";
          const int32_t n = Int();
          item += " " + std::to_string(n);
          // The count -1 marks a scope with a handler: one byte and a jump target follow instead
          // of variables. The H before the arrow tells this target from that of an ordinary jump,
          // as in "4 str(@TRY) -1 0 H→A".
          if (n == -1) {
            item += " " + std::to_string(Byte());
            item += " H" + Target(&targets);
          } else {
            for (int32_t i = 0; i < n; ++i) {
              const uint8_t type = Byte();
              item += " " + std::to_string(type);
              // Type 0 carries an extra string before the variable's name; the other types are
              // followed by the name alone.
              if (type == 0) item += " str(" + Str() + ")";
              item += " str(" + Str() + ")";
            }
          }
          break;
        }
        case 6: item = "6 " + Target(&targets); break;
        // The byte is the outcome on which the jump is taken. An If writes "7 0" to skip its
        // branch when the condition is false; a For with While writes "7 1" to enter its body when
        // the condition is true.
        case 7:
          item = "7 " + std::to_string(Byte());
          item += " " + Target(&targets);
          break;
        // The second number is the count of arguments written before it: "Throw (1, "x")" gives "8
        // 0 2 str(@CATCH)".
        case 8: {
          const uint8_t kind = Byte();
          const int32_t n = Int();
          item = "8 " + std::to_string(kind) + " " + std::to_string(n);
          item += " str(" + Str() + ")";
          break;
        }
        case 9: item = "9 " + std::to_string(Byte()); break;
        // Taken for a one-byte instruction, such as 1 and 5. A new opcode with operands needs its
        // own case, or its operands would be listed as instructions and shift what follows.
        default: item = std::to_string(op); break;
      }
      items.emplace_back(here, item);
    }
    std::map<uint32_t, char> labels;
    char next = 'A';
    // The set is sorted and free of duplicates, so letters follow the order of the code and jumps
    // to one place share a letter. Capital letters last for 26 targets.
    for (uint32_t t : targets) labels[t] = next++;
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    auto label = [&](uint32_t position) {
      // Asking count first matters: labels[position] on a missing key would add an entry, and the
      // position would then count as a target.
      if (labels.count(position) != 0) add(std::string(1, labels[position]) + ":");
    };
    for (auto& [position, item] : items) {
      label(position);
      std::string rendered = item;
      // A placeholder is the character 1 and eight hex digits, nine characters in all. Replacing
      // it removes the character 1, so the search moves on to the next placeholder and the loop
      // ends.
      for (size_t p; (p = rendered.find("\x01")) != std::string::npos;) {
        const uint32_t target = uint32_t(std::stoul(rendered.substr(p + 1, 8), nullptr, 16));
        rendered.replace(p, 9, labels.count(target) != 0 ? std::string(1, labels[target]) : "?");
      }
      add(rendered);
    }
    // A jump to the end of the code has no instruction to stand before, so its label is added
    // here. A target inside an instruction gets a letter at the jump but no "A:" anywhere, which
    // makes the comparison fail.
    label(size);
    return text;
  }

 private:
  // Yields 0 past the end, so an instruction that is cut short is still listed without reading
  // beyond the code.
  uint8_t Byte() { return at_ < end_ - start_ ? bytes_[at_++] : 0; }
  // Four bytes, lowest first: 2C 01 00 00 is 300, and FF FF FF FF is the -1 that marks a handler
  // scope.
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return int32_t(v);
  }
  std::string Str() {
    const int32_t n = Int();
    std::u16string units;
    // The count is in 16-bit units, two bytes each. The second condition amounts to at_ < size, so
    // a count larger than the rest of the code stops at its end, and a negative one gives an empty
    // string.
    for (int32_t i = 0; i < n && at_ + 1 < end_ - start_ + 1; ++i) {
      const uint16_t lo = Byte();
      const uint16_t hi = Byte();
      units.push_back(char16_t(lo | (hi << 8)));
    }
    return Narrow(units.c_str(), uint32_t(units.size()));
  }
  // A rel32 operand: a placeholder replaced by the target's label once all targets are known.
  std::string Target(std::set<uint32_t>* targets) {
    // The offset counts from the byte after the operand, so it must be read before at_ is used. In
    // "If (c)", "!f()", "EndIf" the condition takes 7 bytes and the jump 6, so at_ is 13; the
    // statement takes 12, and 13 + 12 = 25 is the end of the code.
    const int32_t offset = Int();
    const uint32_t target = uint32_t(int32_t(at_) + offset);
    targets->insert(target);
    char buffer[16];
    snprintf(buffer, sizeof buffer, "\x01%08X", target);
    return std::string("→") + buffer;
  }

  // start_ and end_ are positions in the image, while at_ counts from start_. Items, targets and
  // labels use at_'s count, so a listing does not depend on where its code begins.
  uint32_t start_ = 0, end_ = 0, at_ = 0;
  const uint8_t* bytes_ = nullptr;
};

// Owns the compiler through a plain pointer: created after the runtime's SetUp, replaced by Reset
// and deleted before the runtime's TearDown.
class ControlStatementTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    Reset();
  }
  void TearDown() override {
    delete compiler;
    ScriptRuntimeTest::TearDown();
  }
  // Replaces the compiler, and with it the recorded messages, the open blocks and warningAnswer.
  // Whatever a test sets on the compiler has to be set again afterwards. The first call deletes a
  // null pointer, which does nothing.
  void Reset() {
    delete compiler;
    compiler = new ListingCompiler;
    compiler->Initialize(&target, "main.qvs");
    // Taken after Initialize, so code that was written by then stays out of the listing.
    start = compiler->moduleImage.GetEmitPosition();
  }
  EErrorCode Compile(const char16_t* text) {
    QVTSourceStream source(text);
    return compiler->CompileSource(&source, "main.qvs");
  }
  std::string Code() { return Listing(compiler->moduleImage, start).Text(); }

  QVTExecutionImage target;
  ListingCompiler* compiler = nullptr;
  uint32_t start = 0;
};

// A branch that another follows ends in a jump to the end of the If, and the condition's jump
// lands just behind it. In "[c] 7 0 →A [f()] 1 6 →B A: [g()] 1 B:" a false c goes to A and runs g;
// a true one runs f and jumps over g to B.
TEST_F(ControlStatementTest, EachFormWritesItsInstructions) {
  const struct {
    const char16_t* source;
    const char* code;
  } cases[] = {
      {u"If (c)\n!f()\nEndIf", "[c] 7 0 →A [f()] 1 A:"},
      {u"If (c)\n!f()\nElse\n!g()\nEndIf", "[c] 7 0 →A [f()] 1 6 →B A: [g()] 1 B:"},
      {u"If (c1)\n!f()\nElseIf c2\n!g()\nEndIf", "[c1] 7 0 →A [f()] 1 6 →B A: [c2] 7 0 →B [g()] 1 B:"},
      {u"If (c1)\nElseIf c2\nElseIf c3\nElse\nEndIf",
       "[c1] 7 0 →A 6 →C A: [c2] 7 0 →B 6 →C B: [c3] 7 0 →C 6 →C C:"},
      {u"If (c) Then f() Else g()", "[c] 7 0 →A [f()] 1 6 →B A: [g()] 1 B:"},
      {u"iF (a) tHEN b := 1", "[a] 7 0 →A [b := 1] 1 A:"},
      {u"If (a) Else b()", "[a] 7 0 →A 6 →B A: [b()] 1 B:"},
      {u"If (x > 0)\nEndIf", "[x > 0] 7 0 →A A:"},
      {u"While c\n!f()\nEndWhile", "A: [c] 7 0 →B [f()] 1 6 →A B:"},
      {u"Repeat\n!f()\nUntil c", "A: [f()] 1 [c] 7 0 →A"},
      {u"While c\nBreak\nEndWhile", "A: [c] 7 0 →B 6 →B 6 →A B:"},
      {u"While c\nContinue If d\nEndWhile", "A: [c] 7 0 →C [d] 7 0 →B 6 →A B: 6 →A C:"},
      {u"Repeat\nContinue\nUntil c", "A: 6 →A [c] 7 0 →A"},
      {u"Repeat\nBreak If x\nUntil c", "A: [x] 7 0 →B 6 →C B: [c] 7 0 →A C:"},
      // Break and Continue out of nested loops reach the innermost one only.
      {u"While a\nWhile b\nBreak\nEndWhile\nContinue\nEndWhile",
       "A: [a] 7 0 →D B: [b] 7 0 →C 6 →C 6 →B C: 6 →A 6 →A D:"},
  };
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Compile(c.source), ErrSuccess) << Narrow(c.source, uint32_t(std::u16string(c.source).size()));
    EXPECT_EQ(Code(), c.code) << Narrow(c.source, uint32_t(std::u16string(c.source).size()));
    EXPECT_EQ(compiler->errors, std::vector<std::string>());
    // -1 means that no block is open: the closing lines ended theirs, and the one-line If forms
    // closed themselves.
    EXPECT_EQ(compiler->blockKind, -1);
  }
}

// A For opens an outer scope for its variable and an inner one for each pass. The first jump
// passes over the step, so "1 To 10" tests 1 before anything is added. With "10 To 0 Step -2" the
// test i == (0) stands before the step and the first pass skips both, so the body runs for 10, 8,
// 6, 4, 2 and 0. The brackets keep a limit such as a + b one operand.
TEST_F(ControlStatementTest, ForFormsWriteTheirStepAndTest) {
  const struct {
    const char16_t* source;
    const char* code;
  } cases[] = {
      {u"For i := 1 To 10\n!f()\nNext",
       "4 str() 0 0 1 4 str(i) [1] 3 255 6 →B A: [i += 1] 1 B: [i > (10)] 7 0 →C 5 6 →D C: 4 str() 0 [f()] 1 5 6 →A D:"},
      {u"For i := 10 To 0 Step -2\nNext",
       "4 str() 0 0 1 4 str(i) [10] 3 255 6 →C A: [i == (0)] 7 0 →B 5 6 →D B: [i += -2] 1 C: 4 str() 0 5 6 →A D:"},
      {u"For\nBreak\nNext", "4 str() 0 A: 4 str() 0 5 5 6 →B 5 6 →A B:"},
      {u"For x | a[i]\nNext",
       "4 str() 0 0 1 4 str(i) 6 →B A: [i += 1] 1 B: [i >= (a).GetLength()] 7 0 →C 5 6 →D C: 4 str() 0 0 1 1 str(x) "
       "[a[i]] 3 255 5 6 →A D:"},
      {u"For x | m[1][i] From 1\nNext",
       "4 str() 0 0 1 4 str(i) [1] 3 255 6 →B A: [i += 1] 1 B: [i >= (m[1]).GetLength()] 7 0 →C 5 6 →D C: 4 str() 0 "
       "0 1 1 str(x) [m[1][i]] 3 255 5 6 →A D:"},
      {u"For i := 0 While i < n By i *= 2\nNext",
       "4 str() 0 0 1 4 str(i) [0] 3 255 6 →B A: [i *= 2] 1 B: [i < n] 7 1 →C 5 6 →D C: 4 str() 0 5 6 →A D:"},
      {u"For i := 0 Until done\nNext",
       "4 str() 0 0 1 4 str(i) [0] 3 255 6 →B A: [i += 1] 1 B: [done] 7 0 →C 5 6 →D C: 4 str() 0 5 6 →A D:"},
      // Keywords inside brackets and quotes are no keywords.
      {u"For i := f(To) To \"To\"\nNext",
       "4 str() 0 0 1 4 str(i) [f(To)] 3 255 6 →B A: [i += 1] 1 B: [i > (\"To\")] 7 0 →C 5 6 →D C: 4 str() 0 5 6 →A D:"},
      // Break leaves both scopes, Continue only the pass's.
      {u"For i := 0 To 3\nBreak If x\nContinue\nNext",
       "4 str() 0 0 1 4 str(i) [0] 3 255 6 →B A: [i += 1] 1 B: [i > (3)] 7 0 →C 5 6 →E C: 4 str() 0 [x] 7 0 →D 5 5 6 →E "
       "D: 5 6 →A 5 6 →A E:"},
  };
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Compile(c.source), ErrSuccess);
    EXPECT_EQ(Code(), c.code) << Narrow(c.source, uint32_t(std::u16string(c.source).size()));
    EXPECT_EQ(compiler->errors, std::vector<std::string>());
    EXPECT_EQ(compiler->blockKind, -1);
  }
}

TEST_F(ControlStatementTest, ForWithEqualsWarnsAndStopsOnANonzeroAnswer) {
  EXPECT_EQ(Compile(u"For i = 1 To 2\nNext"), ErrSuccess);
  EXPECT_EQ(compiler->warnings,
            std::vector<std::string>{"main.qvs:1: 変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。"});
  EXPECT_EQ(compiler->errors, std::vector<std::string>());
  Reset();
  // Set after Reset, which makes a new compiler that answers ErrSuccess.
  compiler->warningAnswer = ErrAborted;
  // The source has no Next on purpose: a For stopped by its warning must leave no block open,
  // unlike one whose expression fails.
  EXPECT_EQ(Compile(u"For i = 1 To 2"), ErrSuccess);
  EXPECT_EQ(compiler->errors.size(), 1u);
  EXPECT_EQ(compiler->blockKind, -1);
}

TEST_F(ControlStatementTest, LocalsOfABranchAreLeftAndForgottenAtTheNextBranch) {
  EXPECT_EQ(Compile(u"If (c)\nElse\nEndIf"), ErrSuccess);
  Reset();
  // Locals as the declarations record them: the first one opens the branch's scope.
  QVTSourceStream ifLine(u"(c)");
  // The handlers are called directly, so the block stays open between the lines and the test can
  // put locals into it.
  ASSERT_EQ(compiler->CompileIf(&ifLine), ErrSuccess);
  BlockRecord* block = compiler->TopBlock();
  // Names and prototypes are parallel lists, and the position in them is the index that
  // FindLocalVariable returns, here 0.
  block->localNames.AddString(new QVTWideString(u"i"));
  block->localPrototypes.Add(new QVTInteger);
  ASSERT_EQ(compiler->FindLocalVariable(u"i"), 0);
  QVTSourceStream none(u"");
  ASSERT_EQ(compiler->CompileElse(&none), ErrSuccess);
  EXPECT_EQ(compiler->FindLocalVariable(u"i"), -1);
  // CompileElse goes on with the same block record, so the pointer taken before it still holds; it
  // now describes the second branch.
  block->localNames.AddString(new QVTWideString(u"i"));
  block->localPrototypes.Add(new QVTInteger);
  ASSERT_EQ(compiler->CompileEndIf(&none), ErrSuccess);
  // Each 5 leaves a branch's scope: one before the jump over the Else branch, one at EndIf. No 4
  // is listed because the locals were recorded by hand and no declaration was compiled.
  EXPECT_EQ(Code(), "[c] 7 0 →A 5 6 →B A: 5 B:");
  Reset();
  // A Break inside an If with locals inside a While with locals leaves both scopes.
  QVTSourceStream whileLine(u"w");
  ASSERT_EQ(compiler->CompileWhile(&whileLine), ErrSuccess);
  // A prototype without a name is enough here: the scopes are left although localNames stays
  // empty.
  compiler->TopBlock()->localPrototypes.Add(new QVTInteger);
  QVTSourceStream innerIf(u"(c)");
  ASSERT_EQ(compiler->CompileIf(&innerIf), ErrSuccess);
  compiler->TopBlock()->localPrototypes.Add(new QVTInteger);
  QVTSourceStream breakLine(u"");
  ASSERT_EQ(compiler->CompileBreak(&breakLine), ErrSuccess);
  ASSERT_EQ(compiler->CompileEndIf(&none), ErrSuccess);
  ASSERT_EQ(compiler->CompileEndWhile(&none), ErrSuccess);
  // Break writes "5 5", for the scopes of the If and the While, before its jump to C. EndIf and
  // EndWhile then write their own 5, since the path on which c is false still has those scopes to
  // leave.
  EXPECT_EQ(Code(), "A: [w] 7 0 →C [c] 7 0 →B 5 5 6 →C 5 B: 5 6 →A C:");
}

// The Try scope names A as its handler. A body that ends normally jumps past the Catch to B, while
// the Catch path opens a scope for its parameters and closes it before B. Both paths meet at B, so
// the single 5 there closes the Try scope for either. In the parameter list 4 goes with Integer
// and 6 with String.
TEST_F(ControlStatementTest, TryCatchAndThrowWriteTheHandlerScopes) {
  const struct {
    const char16_t* source;
    const char* code;
  } cases[] = {
      {u"Try\n!f()\nCatch (Integer code, String text)\n!g()\nEndTry",
       "4 str(@TRY) -1 0 H→A [f()] 1 6 →B A: 4 str(@CATCH) 2 4 str(code) 6 str(text) [g()] 1 5 B: 5"},
      {u"Try\nCatch ()\nEndTry", "4 str(@TRY) -1 0 H→A 6 →B A: 4 str(@CATCH) 0 5 B: 5"},
      {u"Throw (1, \"x\")", "[1] [\"x\"] 8 0 2 str(@CATCH) 9 3"},
      {u"Throw ()", "8 0 0 str(@CATCH) 9 3"},
      // Nested Try blocks close their own two scopes.
      {u"Try\nTry\nCatch ()\nEndTry\nCatch ()\nTry\nCatch ()\nEndTry\nEndTry",
       "4 str(@TRY) -1 0 H→C 4 str(@TRY) -1 0 H→A 6 →B A: 4 str(@CATCH) 0 5 B: 5 6 →F C: 4 str(@CATCH) 0 "
       "4 str(@TRY) -1 0 H→D 6 →E D: 4 str(@CATCH) 0 5 E: 5 5 F: 5"},
      // Break out of a Try inside a loop leaves the Try's scope too.
      {u"While c\nTry\nBreak\nCatch ()\nEndTry\nEndWhile",
       "A: [c] 7 0 →D 4 str(@TRY) -1 0 H→B 5 6 →D 6 →C B: 4 str(@CATCH) 0 5 C: 5 6 →A D:"},
  };
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Compile(c.source), ErrSuccess);
    EXPECT_EQ(Code(), c.code) << Narrow(c.source, uint32_t(std::u16string(c.source).size()));
    EXPECT_EQ(compiler->errors, std::vector<std::string>());
    EXPECT_EQ(compiler->blockKind, -1);
  }
}

// Compares the first error alone, because a refused opening line can make its closing line fail as
// well.
TEST_F(ControlStatementTest, BadLinesReportTheirTextWithFileAndLine) {
  const struct {
    const char16_t* source;
    const char* error;
  } cases[] = {
      {u"If x > 0\nEndIf", "main.qvs:1: If 文の書式が不正です。"},
      {u"ElseIf a", "main.qvs:1: ElseIf 文が If 文と対応していません。"},
      {u"If (a)\nElse\nElse\nEndIf", "main.qvs:3: Else 文が If 文と対応していません。"},
      {u"If (a)\nElse\nElseIf b\nEndIf", "main.qvs:3: ElseIf 文が If 文と対応していません。"},
      {u"\nEndIf", "main.qvs:2: EndIf 文が If 文と対応していません。"},
      {u"If (a) Then b := 1\nEndIf", "main.qvs:2: EndIf 文が If 文と対応していません。"},
      {u"EndWhile", "main.qvs:1: EndWhile 文に対応する While 文がありません。"},
      {u"Repeat\nEndWhile\nUntil c", "main.qvs:2: EndWhile 文に対応する While 文がありません。"},
      {u"Until c", "main.qvs:1: Until 文に対応する Repeat 文がありません。"},
      {u"If (a)\nBreak\nEndIf", "main.qvs:2: Break 文に対応する反復文が見つかりません。"},
      {u"While a\nBreak Unless x\nEndWhile", "main.qvs:2: Break 文に不正な構文が指定されています。"},
      {u"Continue", "main.qvs:1: Continue 文に対応する反復文が見つかりません。"},
      {u"While a\nContinue When x\nEndWhile", "main.qvs:2: Continue 文に不正な構文が指定されています。"},
      {u"Catch ()", "main.qvs:1: Catch 文に対応する Try 文がありません。"},
      {u"Try\nCatch\nEndTry", "main.qvs:2: Catch 文に引数リストが指定されていません。"},
      {u"Try\nCatch ()\nCatch ()\nEndTry", "main.qvs:3: Catch 文に対応する Try 文がありません。"},
      {u"Try\nEndTry\nCatch ()\nEndTry", "main.qvs:2: EndTry 文に対応する Catch 文がありません。"},
      {u"Throw 1", "main.qvs:1: Throw 文に引数が指定されています"},
      {u"Next", "main.qvs:1: Next 文に対応する For 文がありません。"},
      {u"For + To 2\nNext", "main.qvs:1: For 文の中で参照変数名に不正な文字が用いられています。"},
      {u"For While c\nNext", "main.qvs:1: For 文の参照変数と配列は | 記号、初期値とは := で区切ってください。"},
      {u"For i := 0 To 5 To 6\nNext", "main.qvs:1: To キーワードが複数指定されています。"},
      {u"For i := 0 Step 1 Step 2\nNext", "main.qvs:1: Step キーワードが複数指定されています。"},
      {u"For x | a\nNext", "main.qvs:1: For 文に配列の指標変数名が指定されていません。"},
      {u"For x | a[+]\nNext", "main.qvs:1: For 文の中で指標変数名に不正な文字が用いられています。"},
      {u"For x | a[i j]\nNext", "main.qvs:1: 指標が ']' 記号で閉じられていません。"},
      {u"For i := 0 From 1\nNext", "main.qvs:1: 配列を参照しない For 文では From キーワードを指定することは出来ません。"},
      {u"For i := 0 To 3 While c\nNext", "main.qvs:1: To, Unti, While 構文は同時に指定することは出来ません。"},
      {u"For i := 0 Step 1 By i *= 2\nNext", "main.qvs:1: Step, By 構文は同時に指定することは出来ません。"},
      {u"If (bad)\nEndIf", "main.qvs:1: 式の誤り"},
      {u"Throw (bad)", "main.qvs:1: 式の誤り"},
  };
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Compile(c.source), ErrSuccess);
    // Has to stop the test rather than just note the failure, since the next line reads errors[0].
    ASSERT_FALSE(compiler->errors.empty()) << c.error;
    EXPECT_EQ(compiler->errors[0], c.error);
  }
}

TEST_F(ControlStatementTest, StatementsInsideDataAreRefused) {
  const struct {
    const char16_t* line;
    int32_t statement;  // index of the keyword table
    const char* error;
  } cases[] = {
      {u"(a)", 12, "Data ブロックの中で If 文が記述されています。"},
      {u"a", 29, "While 文は Data ブロックの中では記述できません。"},
      {u"", 31, "Repeat 文は Data ブロックの中では記述できません。"},
      {u"", 23, "Try 文は Data ブロックの中では記述できません。"},
      {u"i := 1 To 2", 27, "For 文は Data ブロックの中では記述できません。"},
  };
  for (const auto& c : cases) {
    // There is no Reset in this loop; closing the block at the end of the pass gives the next case
    // the same starting state.
    compiler->OpenBlock(qvtBlockData);
    QVTSourceStream line(c.line);
    const EErrorCode result = compiler->CallStatementHandler(c.statement, &line);
    // Called directly, the handler returns its error instead of having it recorded, so the text is
    // fetched from the code. A success becomes an empty string and fails the comparison.
    EXPECT_EQ(std::string(result != ErrSuccess ? GetErrorMessage(result) : ""), c.error);
    // The refused statement must not have opened a block of its own over the Data block.
    EXPECT_EQ(compiler->blockKind, qvtBlockData);
    compiler->CloseBlock();
  }
}

// A While whose condition does not compile is still open, and closed by its EndWhile.
TEST_F(ControlStatementTest, AFailedOpeningLineKeepsItsBlock) {
  // Exactly two errors prove the point: had a failed line dropped its block, EndWhile or Next
  // would have added a third.
  EXPECT_EQ(Compile(u"While bad\nEndWhile\nFor i := bad To 3\nNext"), ErrSuccess);
  EXPECT_EQ(compiler->errors, (std::vector<std::string>{"main.qvs:1: 式の誤り", "main.qvs:3: 式の誤り"}));
  EXPECT_EQ(compiler->blockKind, -1);
}

// The listing shows which branch was chosen, since '!' lines in skipped text write nothing.
TEST_F(ControlStatementTest, MacroConditionsChooseTheLinesThatAreCompiled) {
  const struct {
    const char16_t* source;
    const char* code;
  } cases[] = {
      {u"@If 0\n!a()\n@ElseIf 1\n!b()\n@Else\n!c()\n@EndIf", "[b()] 1"},
      {u"@If 0\n!a()\n@Else\n!c()\n@EndIf", "[c()] 1"},
      // A branch after a taken one is not even evaluated.
      {u"@If 1\n!a()\n@ElseIf unknown\n!b()\n@EndIf", "[a()] 1"},
      // An @If inside skipped text is inert: none of its branches is taken.
      {u"@If 0\n@If 1\n!a()\n@Else\n!b()\n@EndIf\n@Else\n!c()\n@EndIf", "[c()] 1"},
      {u"@If \"\"\n!a()\n@EndIf\n@If \"t\"\n!b()\n@EndIf", "[b()] 1"},
      {u"@Compile \"!f()\"", "[f()] 1"},
      {u"@Compile", ""},
  };
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Compile(c.source), ErrSuccess);
    EXPECT_EQ(Code(), c.code) << Narrow(c.source, uint32_t(std::u16string(c.source).size()));
    EXPECT_EQ(compiler->errors, std::vector<std::string>());
    // A null top frame shows that each @If opened by the source was taken off again by its @EndIf.
    EXPECT_EQ(compiler->TopMacroFrame(), nullptr);
  }
}

TEST_F(ControlStatementTest, MacroAssignmentsChangeConstantsAtCompileTime) {
  compiler->SetConstant(u"x", new QVTInteger(1));
  // x goes from 1 to 0, so the first @If skips its line. The one-line @If then sets 7, and the
  // last one, being false without an else, leaves it alone.
  EXPECT_EQ(Compile(u"@Let x := 0\n@If x\n!a()\n@EndIf\n@If 1 then x := 7 else x := 8\n@If 0 then x := 9"), ErrSuccess);
  EXPECT_EQ(Code(), "");
  EXPECT_EQ(compiler->errors, std::vector<std::string>());
  auto* x = static_cast<QVTInteger*>(compiler->LookupConstant(u"x"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->value, 7);
}

TEST_F(ControlStatementTest, MacroMessagesAndBadMacroLinesReportWithFileAndLine) {
  const struct {
    const char16_t* source;
    const char* error;
  } cases[] = {
      {u"\n@Error \"boom\"", "main.qvs:2: boom"},
      {u"@Error", "main.qvs:1: エラーメッセージが指定されていません。"},
      {u"@Error 1", "main.qvs:1: エラーメッセージに文字列が指定されていません。"},
      {u"@Compile 5", "main.qvs:1: @Compile 文に文字列が指定されていません。"},
      {u"@If {1}\n@EndIf", "main.qvs:1: 条件式の型が不正です。"},
      {u"@If 1.5\n@EndIf", "main.qvs:1: 条件式の型が不正です。"},
      {u"@If 0\n@ElseIf {}\n@EndIf", "main.qvs:2: 条件式の型が不正です。"},
      {u"@If 1 := 1\n@EndIf", "main.qvs:1: 不正な演算子です。"},
      {u"@ElseIf 1", "main.qvs:1: @ElseIf に対応する @If がありません。"},
      {u"@If 1\n@Else\n@Else\n@EndIf", "main.qvs:3: @Else に対応する @If がありません。"},
      {u"@If 1\n@Else\n@ElseIf 1\n@EndIf", "main.qvs:3: @ElseIf に対応する @If がありません。"},
      {u"@EndIf", "main.qvs:1: @EndIf に対応する @If がありません。"},
      // Loops that nothing ends stop after a bounded number of passes.
      {u"@For\n@Next", "main.qvs:2: @For ループの繰り返し回数が多すぎます。"},
      {u"@For as i := 0 to -1\n@Local x := i\n@Next", "main.qvs:3: @For ループの繰り返し回数が多すぎます。"},
  };
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Compile(c.source), ErrSuccess);
    ASSERT_FALSE(compiler->errors.empty()) << c.error;
    EXPECT_EQ(compiler->errors[0], c.error);
  }
  Reset();
  // A @Warning without a text counts as an error, so the two lines end up in different lists.
  EXPECT_EQ(Compile(u"@Warning \"careful\"\n@Warning"), ErrSuccess);
  EXPECT_EQ(compiler->warnings, std::vector<std::string>{"main.qvs:1: careful"});
  EXPECT_EQ(compiler->errors, std::vector<std::string>{"main.qvs:2: 警告メッセージが指定されていません。"});
}

// The compile-time runs of one compilation, macro runs and @For passes together, stop with an error
// once they have done their share of work: macros called without end, or loops within loops.
TEST_F(ControlStatementTest, CompileTimeRunsStopAtTheirBound) {
  std::u16string calls = u"@Macro One(a)\n@ExitMacro a\n@EndMacro\n@If 0";
  for (int i = 0; i < 50; ++i) calls += u" + One(1)";
  calls += u"\n@EndIf";
  compiler->macroRunLimit = 40;
  EXPECT_EQ(Compile(calls.c_str()), ErrSuccess);
  ASSERT_FALSE(compiler->errors.empty());
  EXPECT_EQ(compiler->errors[0], "main.qvs:4: マクロの展開回数が多すぎます。");
  Reset();
  compiler->macroRunLimit = 1000;
  EXPECT_EQ(Compile(u"@For as i := 1 to 100\n@For as j := 1 to 100\n@Next\n@Next"), ErrSuccess);
  ASSERT_FALSE(compiler->errors.empty());
  EXPECT_EQ(compiler->errors[0], "main.qvs:4: @For(2): @For ループの繰り返し回数が多すぎます。");
  // Within the bound both run to their ends.
  Reset();
  EXPECT_EQ(Compile(calls.c_str()), ErrSuccess);
  EXPECT_EQ(compiler->errors, std::vector<std::string>());
}

// Some results carry their proof in the number. One() returns 2 and One(5) returns 1, so 2 * 10 +
// 1 gives f(21). The counter 0, 3, 6 stops because 9 is not below 8. The @Local m has no value and
// adds nothing, so n + m is 10 and then 20.
TEST_F(ControlStatementTest, MacrosOfEachKindExpandToTheirCode) {
  const struct {
    const char16_t* source;
    const char* code;
  } cases[] = {
      // A statement macro: the captures are "@arg", the body lines are compiled in place of the line.
      {u"@Macro Twice \"twice (%x)\"\n@Compile \"!g(\" + @arg[0] + \")\"\n@Compile \"!h()\"\n@EndMacro\n"
       u"@Let @macromode := 1\ntwice abc",
       "[g(abc)] 1 [h()] 1"},
      {u"@Macro Call: call (%x)\n@Compile \"!g(\" + @arg[0] + \")\"\n@EndMacro\n@Let @macromode := 1\ncall x y",
       "[g(x y)] 1"},
      // A macro function returns its value through @ExitMacro; missing arguments stay undefined.
      {u"@Macro Add(a, b)\n@ExitMacro a + b\n@EndMacro\n@If Add(1, 2) == 3\n!yes()\n@EndIf", "[yes()] 1"},
      {u"@Macro One(a)\n@If @isdefined(\"a\")\n@ExitMacro 1\n@EndIf\n@ExitMacro 2\n@EndMacro\n"
       u"@Compile \"!f(\" + String(One() * 10 + One(5)) + \")\"",
       "[f(21)] 1"},
      // @For: a counter with to, an element of an array with "@I", and no clause at all.
      {u"@For as i := 1 to 3\n@Compile \"!f(\" + String(i) + \")\"\n@Next", "[f(1)] 1 [f(2)] 1 [f(3)] 1"},
      {u"@For e | {10, 20}\n@Compile \"!f(\" + String(e) + \",\" + String(@I) + \")\"\n@Next", "[f(10,0)] 1 [f(20,1)] 1"},
      {u"@For\n@Compile \"!f()\"\n@ExitMacro\n@Next", "[f()] 1"},
      {u"@For as i := 0 while i < 8 by i := i + 3\n@Compile \"!f(\" + String(i) + \")\"\n@Next", "[f(0)] 1 [f(3)] 1 [f(6)] 1"},
      {u"@For as i := 1 to 2\n@For as j := 1 to 2\n@Compile \"!f(\" + String(i * 10 + j) + \")\"\n@Next\n@Next",
       "[f(11)] 1 [f(12)] 1 [f(21)] 1 [f(22)] 1"},
      // @Local values belong to the frame on top: one per pass.
      {u"@For as i := 1 to 2\n@Local n := i * 10, m\n@Compile \"!f(\" + String(n + m) + \")\"\n@Next", "[f(10)] 1 [f(20)] 1"},
      // A macro removed by @UndefMacro may be defined again.
      {u"@Macro M()\n@EndMacro\n@UndefMacro M\n@UndefMacro Unknown\n@Macro M()\n@ExitMacro 4\n@EndMacro\n"
       u"@Compile \"!f(\" + String(M()) + \")\"",
       "[f(4)] 1"},
  };
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Compile(c.source), ErrSuccess);
    EXPECT_EQ(Code(), c.code) << Narrow(c.source, uint32_t(std::u16string(c.source).size()));
    EXPECT_EQ(compiler->errors, std::vector<std::string>()) << Narrow(c.source, uint32_t(std::u16string(c.source).size()));
    // Also covers the @For that is left through @ExitMacro: its frame must be gone too.
    EXPECT_EQ(compiler->TopMacroFrame(), nullptr);
  }
}

// Defining a statement macro goes with a constant of the same name, and setting that constant to 0
// stops the macro from matching its lines.
TEST_F(ControlStatementTest, StatementMacrosAreSwitchedOffByTheirConstant) {
  EXPECT_EQ(Compile(u"@Macro Call: call (%x)\n@Compile \"!g()\"\n@EndMacro\n@Let @macromode := 1\n@Let Call := 0\ncall x"),
            ErrSuccess);
  EXPECT_EQ(compiler->errors.size(), 1u);  // the line went to the expression compiler
  auto* guard = static_cast<QVTInteger*>(compiler->LookupConstant(u"Call"));
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(guard->value, 0);
  EXPECT_EQ(Code().find("[g()]"), std::string::npos);
}

TEST_F(ControlStatementTest, TheEpilogueMacroRunsAtTheEnd) {
  EXPECT_EQ(Compile(u"@Macro @epilogue\n@Compile \"!f()\"\n@EndMacro"), ErrSuccess);
  // Compile leaves the epilogue macro waiting; EndCompile runs it and then writes the closing "9
  // 1", so the macro's code comes before the end of the program.
  EXPECT_EQ(compiler->EndCompile(), ErrSuccess);
  EXPECT_EQ(compiler->errors, std::vector<std::string>());
  EXPECT_EQ(Code(), "[f()] 1 9 1");
}

TEST_F(ControlStatementTest, BadMacroLinesReportWithTheirPrefixes) {
  const struct {
    const char16_t* source;
    const char* error;
  } cases[] = {
      {u"@Macro +", "main.qvs:1: マクロ名が不正です。"},
      {u"@Macro M()\n@EndMacro\n@Macro M()", "main.qvs:3: マクロ 'M' はすでに定義されています。"},
      {u"@Macro M(+)", "main.qvs:1: マクロ関数の引数名が不正です。"},
      {u"@Macro M(a b)", "main.qvs:1: マクロ関数の引数が丸括弧で閉じられていません。"},
      {u"@Macro M x", "main.qvs:1: @Macro 文の書式が不正です。"},
      {u"@EndMacro", "main.qvs:1: @EndMacro に対応する @Macro 文がありません。"},
      {u"@Macro M\n@Macro N\n@EndMacro\n@EndMacro", "main.qvs:4: @EndMacro に対応する @Macro 文がありません。"},
      {u"@Macro M \"a %q\"\n@EndMacro", "main.qvs:2: マクロの書式構文が不正です。"},
      {u"@ExitMacro", "main.qvs:1: @ExitMacro 文に対応するマクロブロックがありません。"},
      {u"@Next", "main.qvs:1: @Next に対応する @For 文がありません。"},
      {u"@Local x", "main.qvs:1: @Local 文はマクロブロック内で有効です"},
      {u"@For\n@Local a, a\n@ExitMacro\n@Next", "main.qvs:4: @For(1): マクロ変数 'a' はすでに定義されています。"},
      {u"@For\n@Local \"x\"\n@Next", "main.qvs:3: @For(1): マクロ変数名が不正です。"},
      {u"@Macro Add(a)\n@ExitMacro a\n@EndMacro\n@Let Add(1, 2)", "main.qvs:4: マクロ関数の引数の数が多すぎます。"},
      {u"@Macro None()\n@EndMacro\n@Let None()", "main.qvs:3: マクロ関数に返り値がありません。"},
      {u"@Macro Bad()\nEndIf\n@EndMacro\n@Let Bad()", "main.qvs:4: Bad(1): マクロ関数内では擬似命令以外は使用できません。"},
      // An error in the third line of M, reached from the fourth line of an @For body.
      {u"@Macro M()\n@Let 0\n@Let 0\n@Compile 5\n@EndMacro\n@For as i := 1 to 1\n@Let 0\n@Let 0\n@Let 0\n@Let M()\n@Next",
       "main.qvs:11: @For(4): M(3): @Compile 文に文字列が指定されていません。"},
  };
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Compile(c.source), ErrSuccess);
    ASSERT_FALSE(compiler->errors.empty()) << c.error;
    EXPECT_EQ(compiler->errors[0], c.error);
  }
}

// The refusal must arrive as one error, not one for each level of the recursion.
TEST_F(ControlStatementTest, EndlessMacroRecursionIsRefused) {
  EXPECT_EQ(Compile(u"@Macro R()\n@ExitMacro R()\n@EndMacro\n@Let R()"), ErrSuccess);
  ASSERT_EQ(compiler->errors.size(), 1u);
  const std::string& error = compiler->errors[0];
  // rfind with position 0 can match at the start alone, so this tests a prefix. Each level adds
  // another "R(1): ", and the check does not depend on how deep the compiler lets them go.
  EXPECT_EQ(error.rfind("main.qvs:4: R(1): R(1): ", 0), 0u) << error;
  // The refusal must also unwind the frames of the nested calls, or later lines would be compiled
  // as if still inside R.
  EXPECT_EQ(compiler->macroFrames.GetSize(), 0u);
}

}  // namespace
