// The handlers the driver dispatches to, in the order of the keyword tables: the 33 statements, then
// the 15 macro statements. An entry stays null until its statement is built; the driver answers such a
// line with the "not supported" result instead of compiling it.
#include "script/compiler/Compiler.h"

const QVTStatementHandler QVTCompiler::kStatementHandlers[kStatementCount + kMacroStatementCount] = {
    &QVTCompiler::CompileInclude,  // 0 Include
    &QVTCompiler::CompileDeclareType,  // 1 DeclareType
    &QVTCompiler::CompileDeclareDef,  // 2 DeclareDef
    &QVTCompiler::CompileExternDef,  // 3 ExternDef
    &QVTCompiler::CompileVariable,  // 4 Variable
    &QVTCompiler::CompileConstant,  // 5 Constant
    &QVTCompiler::CompileData,  // 6 Data
    &QVTCompiler::CompileEndData,  // 7 EndData
    &QVTCompiler::CompileStructure,  // 8 Structure
    &QVTCompiler::CompileEndStruct,  // 9 EndStruct
    &QVTCompiler::CompileFunction,  // 10 Function
    &QVTCompiler::CompileEndFunc,  // 11 EndFunc
    &QVTCompiler::CompileIf,  // 12 If
    &QVTCompiler::CompileElseIf,  // 13 ElseIf
    &QVTCompiler::CompileElse,  // 14 Else
    &QVTCompiler::CompileEndIf,  // 15 EndIf
    &QVTCompiler::CompileBegin,  // 16 Begin
    &QVTCompiler::CompileEnd,  // 17 End
    &QVTCompiler::CompileBreak,  // 18 Break
    &QVTCompiler::CompileContinue,  // 19 Continue
    &QVTCompiler::CompileReturn,  // 20 Return
    &QVTCompiler::CompileGoto,  // 21 Goto
    &QVTCompiler::CompileLabel,  // 22 Label
    &QVTCompiler::CompileTry,  // 23 Try
    &QVTCompiler::CompileCatch,  // 24 Catch
    &QVTCompiler::CompileEndTry,  // 25 EndTry
    &QVTCompiler::CompileThrow,  // 26 Throw
    &QVTCompiler::CompileFor,  // 27 For
    &QVTCompiler::CompileNext,  // 28 Next
    &QVTCompiler::CompileWhile,  // 29 While
    &QVTCompiler::CompileEndWhile,  // 30 EndWhile
    &QVTCompiler::CompileRepeat,  // 31 Repeat
    &QVTCompiler::CompileUntil,  // 32 Until
    nullptr,  // 33 @Error
    nullptr,  // 34 @Warning
    nullptr,  // 35 @Compile
    nullptr,  // 36 @If
    nullptr,  // 37 @ElseIf
    nullptr,  // 38 @Else
    nullptr,  // 39 @EndIf
    nullptr,  // 40 @Let
    nullptr,  // 41 @Local
    nullptr,  // 42 @For
    nullptr,  // 43 @Next
    nullptr,  // 44 @Macro
    nullptr,  // 45 @EndMacro
    nullptr,  // 46 @ExitMacro
    nullptr,  // 47 @UndefMacro
};

// The macro processor's expansion (null until it is built), the expression compiler, and the
// parameter lists of the function statements.
const QVTMacroExpander QVTCompiler::kExpandMacro = nullptr;
const QVTExpressionCompiler QVTCompiler::kCompileExpression = &QVTCompiler::CompileExpression;
const QVTCompiler::QVTParameterListCompiler QVTCompiler::kCompileParameterList = &QVTCompiler::CompileParameterScope;
