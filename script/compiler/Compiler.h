// QVTCompiler: the Quorvel compiler. It holds all compile state and drives the work one logical line at
// a time: physical lines are joined, comments cut, each line offered to the statement macros, then
// dispatched on its first word to a macro statement or a statement handler, read as a declaration when
// it starts with a type name, and compiled as an expression statement otherwise. EndCompile checks the
// block stack and links the module into the target image.
//
// Results of the compiler's operations are EErrorCode values: 0, a small general code, or the address of
// a Shift-JIS message text.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/NamedEntry.h"
#include "base/Object.h"
#include "base/PtrArray.h"
#include "base/String.h"
#include "script/compiler/MacroRecords.h"
#include "script/compiler/SourceStream.h"
#include "script/compiler/SymbolTables.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"
#include "script/machine/StrTagArray.h"

class ERawFile;
class EStreamWideString;
class QVTCompiler;

// What an operator token is, with its codes for the instructions Operate, UnaryOperate, Compare and
// Store. A recognition writes only the fields of its kind.
enum OperatorKind : int32_t {
  operatorAssignment = 0,
  operatorMemberAccess = 1,
  operatorElementAccess = 2,
  operatorComparison = 3,
  operatorUnary = 4,
  operatorBinary = 5,
};

struct OperatorRecord {
  int32_t kind;
  int32_t binaryCode;      // Operate code; for an assignment the Store code, -1 for plain assignment
  int32_t unaryCode;       // UnaryOperate code; 4 (none) for binary operators other than + and -
  int32_t comparisonCode;  // Compare code
};

// Precedence level 0 to 12 of an operator (higher binds tighter), and of a unary code (11 or 8, 0 for a
// code outside 0 to 3).
int32_t GetOperatorPrecedence(const OperatorRecord& record);
int32_t GetUnaryOperatorPrecedence(int32_t unaryCode);

// A statement handler: takes the line stream positioned after its keyword.
using QVTStatementHandler = EErrorCode (QVTCompiler::*)(QVTSourceStream* stream);
// Runs a macro with its argument texts; *result (when given) receives a new object or null.
using QVTMacroExpander = EErrorCode (QVTCompiler::*)(MacroRecord* record, EWideStringArray* arguments,
                                                     QVTObject** result);
// Compiles an expression at a precedence level, stopping before any unit of terminators.
using QVTExpressionCompiler = EErrorCode (QVTCompiler::*)(QVTSourceStream* stream, int32_t level,
                                                          const char16_t* terminators);

class QVTCompiler : public UVOObject {
  UVO_DECLARE_CLASS(QVTCompiler)

 public:
  static constexpr int32_t kStatementCount = 33;
  static constexpr int32_t kMacroStatementCount = 15;

  QVTCompiler();
  QVTCompiler(const QVTCompiler&) = delete;
  QVTCompiler& operator=(const QVTCompiler&) = delete;
  // Deletes every constant, macro, macro frame and block record still held; never the target image.
  ~QVTCompiler() override;

  // Resets the compiler for a new module compiled into targetImage; 0.
  virtual EErrorCode Initialize(QVTExecutionImage* target, const char* name);
  // Compiles a whole source, one logical line at a time. 0, or the nonzero answer of OnError that
  // stopped it.
  virtual EErrorCode CompileSource(EStreamWideString* stream, const char* name);
  // Compiles one logical line. name may be null; topLevel 0 keeps statement macros from being tried.
  virtual EErrorCode CompileStatement(QVTSourceStream* lineStream, int32_t lineNumber, const char* name,
                                      uint8_t topLevel);
  // Runs the epilogue macro, checks that every block is closed, ends the module's code and links it
  // into the target image. 0 or the error as for CompileSource.
  virtual EErrorCode EndCompile();
  // An include file opened for reading (read, share read), owned by the caller; null on failure.
  virtual ERawFile* OpenFile(const char* name);
  // Count one error or warning; a nonzero answer stops the compilation and is passed up.
  virtual EErrorCode OnError(const char* message, const char* file, int32_t lineNumber);
  virtual EErrorCode OnWarning(const char* message, const char* file, int32_t lineNumber);

  // Operators. operandPosition nonzero where an operand is expected. 0 when the token is an operator
  // (the record filled), else a message or the nonzero answer of OnWarning.
  EErrorCode RecognizeOperator(OperatorRecord* record, const char16_t* token, uint8_t operandPosition);

  // Expressions. CompileExpression emits the code of one expression read from the stream at a
  // precedence level (0 for a whole expression), stopping before any unit of terminators (null: none).
  EErrorCode CompileExpression(QVTSourceStream* stream, int32_t level, const char16_t* terminators);
  // After '(': the arguments left to right, the ')' consumed, their number into *count.
  EErrorCode CompileArgumentList(QVTSourceStream* stream, int32_t* count);
  // Computes an expression at compile time on script objects: *result gets a new object owned by the
  // caller (null on failure). constantOnly nonzero refuses assignments and never yields a Reference.
  EErrorCode EvaluateConstExpression(QVTObject** result, QVTSourceStream* stream, int32_t level,
                                     const char16_t* terminators, uint8_t constantOnly);
  // After a macro function's name: "(" argument, ... ")" appended as texts to arguments.
  EErrorCode ParseMacroArguments(EWideStringArray* arguments, QVTSourceStream* stream);

  // Name lookups.
  int32_t FindTypeName(const char16_t* name) const;           // type code, or -1
  int32_t FindStorageClass(const char16_t* name) const;       // 1 to 5, or 0
  int32_t FindLocalVariable(const char16_t* name) const;      // frame slot, or -1
  QVTObject* LookupConstant(const char16_t* name);            // owned by its table or the compiler
  void SetConstant(const char16_t* name, QVTObject* object);  // takes the object
  // The index of the image's definition, 0 when only a pending reference exists, -1 when neither does.
  int32_t AddGlobalReference(const char16_t* name, uint32_t position);
  int32_t AddDataReference(const char16_t* name, uint32_t position);

  // Blocks.
  BlockRecord* OpenBlock(int32_t kind);  // a new record on top of the stack
  void CloseBlock();                     // deletes the top record
  BlockRecord* TopBlock() const {
    return blocks.GetSize() == 0 ? nullptr : static_cast<BlockRecord*>(blocks.GetAt(blocks.GetSize() - 1));
  }
  // Innermost block with lowKind <= kind <= highKind, its depth (0 = top) into depthOut; null if none.
  BlockRecord* FindBlock(int32_t lowKind, int32_t highKind, int32_t* depthOut) const;
  // Writes target - (position + 4) into each offset field of the jump list; the number of fields.
  int32_t PatchJumpList(BlockRecord* record, uint32_t target);
  // Writes target - (position + 4) into one offset field of the code stream of image.
  void PatchJump(uint32_t position, uint32_t target);

  // Declarations: each takes the line stream after its keyword; null or a message.
  EErrorCode CompileInclude(QVTSourceStream* stream);
  EErrorCode CompileDeclareType(QVTSourceStream* stream);
  EErrorCode CompileDeclareDef(QVTSourceStream* stream);
  EErrorCode CompileExternDef(QVTSourceStream* stream);
  EErrorCode CompileVariable(QVTSourceStream* stream);
  EErrorCode CompileConstant(QVTSourceStream* stream);
  EErrorCode CompileData(QVTSourceStream* stream);
  EErrorCode CompileEndData(QVTSourceStream* stream);
  EErrorCode CompileStructure(QVTSourceStream* stream);
  EErrorCode CompileEndStruct(QVTSourceStream* stream);
  // Functions, scopes and jumps.
  EErrorCode CompileFunction(QVTSourceStream* stream);
  EErrorCode CompileEndFunc(QVTSourceStream* stream);
  EErrorCode CompileBegin(QVTSourceStream* stream);
  EErrorCode CompileEnd(QVTSourceStream* stream);
  EErrorCode CompileReturn(QVTSourceStream* stream);
  EErrorCode CompileLabel(QVTSourceStream* stream);
  EErrorCode CompileGoto(QVTSourceStream* stream);
  // After '(': typed parameters through ')', their type codes and names appended.
  EErrorCode CompileParameterList(QVTSourceStream* stream, QVTCodePositionList* typeCodes, EWideStringArray* names);
  // One descriptor per parameter after EnterScope; each becomes a local of the block.
  void EmitParameterDescriptors(BlockRecord* block, const QVTCodePositionList& typeCodes,
                                const EWideStringArray& names);
  // Both after '(': the list read, its descriptors written and its parameters made the block's
  // first locals; their number into *count.
  EErrorCode CompileParameterScope(QVTSourceStream* stream, BlockRecord* block, int32_t* count);
  // A new initial object of a type code: 1 to 6 the built-in types (0 as Integer), 7 and above a
  // structure of that declared type. Null when memory is short.
  QVTObject* NewPrototype(int32_t typeCode) const;
  // Type code of a name (exact declared name, or a built-in name in any case); -1 for none.
  int32_t LookupTypeCode(const EStringBase<char16_t>& name) const;

  // Keyword tables, ASCII case-insensitive: the index, or -1.
  static int32_t FindStatementKeyword(const char16_t* word);
  static int32_t FindMacroKeyword(const char16_t* word);
  // Calls the handler of a table index: statements 0 to 32, then the macro statements 33 to 47. Every
  // dispatch of CompileStatement goes through it.
  virtual EErrorCode CallStatementHandler(int32_t index, QVTSourceStream* stream);

  // The macro-frame stack: push takes the frame over (deleted when it cannot be held); pop hands the
  // top frame to the caller (null when the stack is empty).
  void PushMacroFrame(MacroFrame* frame) {
    if (macroFrames.Add(frame) < 0) delete frame;
  }
  MacroFrame* PopMacroFrame() {
    MacroFrame* frame = TopMacroFrame();
    if (frame != nullptr) macroFrames.RemoveBetween(macroFrames.GetSize() - 1, 1);
    return frame;
  }
  // The macro frame on top of the stack, or null.
  MacroFrame* TopMacroFrame() const {
    return macroFrames.GetSize() == 0 ? nullptr : macroFrames.GetAt(macroFrames.GetSize() - 1);
  }

  // Control statements: each takes the line stream after its keyword; null or a message.
  EErrorCode CompileIf(QVTSourceStream* stream);
  EErrorCode CompileElseIf(QVTSourceStream* stream);
  EErrorCode CompileElse(QVTSourceStream* stream);
  EErrorCode CompileEndIf(QVTSourceStream* stream);
  EErrorCode CompileWhile(QVTSourceStream* stream);
  EErrorCode CompileEndWhile(QVTSourceStream* stream);
  EErrorCode CompileRepeat(QVTSourceStream* stream);
  EErrorCode CompileUntil(QVTSourceStream* stream);
  EErrorCode CompileBreak(QVTSourceStream* stream);
  EErrorCode CompileContinue(QVTSourceStream* stream);
  EErrorCode CompileTry(QVTSourceStream* stream);
  EErrorCode CompileCatch(QVTSourceStream* stream);
  EErrorCode CompileEndTry(QVTSourceStream* stream);
  EErrorCode CompileThrow(QVTSourceStream* stream);
  EErrorCode CompileFor(QVTSourceStream* stream);
  EErrorCode CompileNext(QVTSourceStream* stream);
  // Macro statements of compile-time conditions, assignment, computed lines and messages.
  EErrorCode CompileMacroError(QVTSourceStream* stream);
  EErrorCode CompileMacroWarning(QVTSourceStream* stream);
  EErrorCode CompileMacroCompile(QVTSourceStream* stream);
  EErrorCode CompileMacroIf(QVTSourceStream* stream);
  EErrorCode CompileMacroElseIf(QVTSourceStream* stream);
  EErrorCode CompileMacroElse(QVTSourceStream* stream);
  EErrorCode CompileMacroEndIf(QVTSourceStream* stream);
  EErrorCode CompileMacroLet(QVTSourceStream* stream);
  EErrorCode CompileMacroLocal(QVTSourceStream* stream);
  EErrorCode CompileMacroFor(QVTSourceStream* stream);
  EErrorCode CompileMacroNext(QVTSourceStream* stream);
  EErrorCode CompileMacroDefine(QVTSourceStream* stream);
  EErrorCode CompileMacroEnd(QVTSourceStream* stream);
  EErrorCode CompileMacroExit(QVTSourceStream* stream);
  EErrorCode CompileMacroUndefine(QVTSourceStream* stream);
  // Runs a macro: arguments are the argument texts of a macro function or the captures of a statement
  // macro; *result (when given) receives a new object owned by the caller, or null.
  EErrorCode ExpandMacro(MacroRecord* record, EWideStringArray* arguments, QVTObject** result);

  // Reads a typed parameter list after its "(" up to and past ")", writes the parameter descriptors and
  // records the parameters as the first locals of block; their number into *count.
  using QVTParameterListCompiler = EErrorCode (QVTCompiler::*)(QVTSourceStream* stream, BlockRecord* block,
                                                               int32_t* count);
  static const QVTParameterListCompiler kCompileParameterList;

  // The handlers, statements first; an entry is set where its statement is built.
  static const QVTStatementHandler kStatementHandlers[kStatementCount + kMacroStatementCount];
  // The macro processor's expansion and the expression compiler.
  static const QVTMacroExpander kExpandMacro;
  static const QVTExpressionCompiler kCompileExpression;

  QVTStrTagArray externNames;
  QVTStrTagArray typeNames;
  QVTStrTagArray storageClasses;
  QVTTagArray symbols;  // compile-time constants
  QVTCompilerEntryTable<MacroRecord> macros;
  QVTInteger macroMode;  // bit 0: statement macros on every line; bit 1: ';' cut per statement
  EObjArray<MacroFrame> macroFrames;  // a stack, top = last
  QVTInteger lineNumberValue;         // "@linenum"
  QVTString fileNameValue;            // "@filename"
  EPtrArray blocks;                   // BlockRecords, a stack, top = last
  int32_t blockKind = -1;             // kind of the top block, -1 when there is none
  QVTExecutionImage* targetImage = nullptr;  // not owned
  QVTExecutionImage* image = nullptr;        // where code is emitted: the module, or the target
  QVTExecutionImage moduleImage;             // the module being compiled
  QVTContext evalMachine;
  EString sourceName;
  int32_t line = 0;
  int32_t errorCount = 0;
  int32_t warningCount = 0;
  EString messageText;
  int32_t includeDepth = 0;  // Include files being compiled inside one another
  // @Compile lines compiled inside one another: a text that compiles itself stops at the bound.
  int32_t compileDepth = 0;
  static constexpr int32_t kMaxCompileDepth = 64;
  // Nesting of expressions being compiled or evaluated, bounded so that deep brackets cannot exhaust
  // the stack.
  int32_t expressionDepth = 0;
  static constexpr int32_t kMaxExpressionDepth = 512;
  // Work of the compile-time runs in one compilation: recorded lines compiled by macro runs and
  // @For loops, and @For passes. Past the limit a run stops with an error, so that a loop nothing
  // ends, or macros that expand one another without end, cannot keep the compiler busy for ever.
  uint32_t macroRunCount = 0;
  uint32_t macroRunLimit = kDefaultMacroRunLimit;
  static constexpr uint32_t kDefaultMacroRunLimit = 1u << 20;

 protected:
  // The composed text of messageText as a result.
  EErrorCode MessageResult();
  // messageText := head + name (in the system code page) + tail, as a result.
  EErrorCode ComposeMessage(const char* head, const EStringBase<char16_t>& name, const char* tail);
  // True inside a member function or a structure constructor, which declare "this" first.
  bool IsThisCapable() const { return FindLocalVariable(u"this") >= 0; }
  // Appends bytes to the code stream of image.
  void EmitByte(uint8_t value);
  void EmitInt32(int32_t value);
  void EmitInlineString(const char16_t* text);
  // 2 0 t and the value of an Integer, Real or String; false for any other object.
  bool EmitConstantObject(QVTObject* object);
  // The type byte of NewVariable and parameters: the code for 1 to 6, else 0 and the type's name as a
  // constant-string operand (asReference) or an inline one.
  void EmitTypeOperand(int32_t typeCode, bool asReference);
  void EmitInlineString(const EStringBase<char16_t>& text) { image->EmitString(text); }
  void EmitReal(double value);

  // The statements' ways into the expression compiler, the argument list and the constant evaluator.
  virtual EErrorCode CompileSubExpression(QVTSourceStream* stream, int32_t level, const char16_t* terminators);
  virtual EErrorCode CompileArguments(QVTSourceStream* stream, int32_t* count);
  virtual EErrorCode EvaluateConstant(QVTObject** result, QVTSourceStream* stream, int32_t level,
                                      const char16_t* terminators, uint8_t constantOnly);
  // Compiles a whole text as an expression at level 0, as a stream of its own.
  EErrorCode CompileExpressionText(const char16_t* text);
  // The machine scopes a jump out to the innermost loop leaves; null when no loop is open.
  BlockRecord* FindLoop(uint8_t countForScopes, int32_t* scopes) const;
  // A constant condition of the macro processor: its truth into *isTrue.
  EErrorCode EvaluateCondition(QVTSourceStream* stream, bool* isTrue);
  // @Error and @Warning: the String value of the line goes to OnError or OnWarning.
  EErrorCode CompileMacroMessage(QVTSourceStream* stream, bool warning);
  // head + name (system code page) + tail composed in messageText, as a result.
  EErrorCode ComposeMessage(const char* head, const char16_t* name, const char* tail);
  // Deletes the macro frames above the first size ones.
  void DeleteMacroFramesAbove(uint32_t size);
  // Compiles recorded lines in order; a failure is prefixed with prefix and the 1-based line number.
  // *exited is set when a line brought the frame stack down to stopSize (an @ExitMacro).
  EErrorCode RunRecordedLines(QVTSourceLineArray& lines, const char* prefix, uint32_t stopSize, bool* exited);
  // Deletes the locals of a block: its names and prototypes.
  static void DropLocals(BlockRecord* block);

 private:
  // Empties the name tables, the constants and the block stack; the macros and macro frames stay.
  void ResetTables();
  void RegisterBuiltInNames();
  EErrorCode CheckTrailingToken(QVTSourceStream* stream);
  // Tries the statement macros on the line; *consumed tells whether one of them took it.
  EErrorCode TryStatementMacros(QVTSourceStream* stream, uint32_t start, bool* consumed);
};
