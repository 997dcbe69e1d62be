// The handlers the driver dispatches to, in the order of the keyword tables: the 33 statements, then
// the 15 macro statements. An entry stays null until its statement is built; the driver answers such a
// line with the "not supported" result instead of compiling it.
#include "script/compiler/Compiler.h"

const QVTStatementHandler QVTCompiler::kStatementHandlers[kStatementCount + kMacroStatementCount] = {
    nullptr,  // 0 Include
    nullptr,  // 1 DeclareType
    nullptr,  // 2 DeclareDef
    nullptr,  // 3 ExternDef
    nullptr,  // 4 Variable
    nullptr,  // 5 Constant
    nullptr,  // 6 Data
    nullptr,  // 7 EndData
    nullptr,  // 8 Structure
    nullptr,  // 9 EndStruct
    nullptr,  // 10 Function
    nullptr,  // 11 EndFunc
    &QVTCompiler::CompileIf,  // 12 If
    &QVTCompiler::CompileElseIf,  // 13 ElseIf
    &QVTCompiler::CompileElse,  // 14 Else
    &QVTCompiler::CompileEndIf,  // 15 EndIf
    nullptr,  // 16 Begin
    nullptr,  // 17 End
    &QVTCompiler::CompileBreak,  // 18 Break
    &QVTCompiler::CompileContinue,  // 19 Continue
    nullptr,  // 20 Return
    nullptr,  // 21 Goto
    nullptr,  // 22 Label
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
    &QVTCompiler::CompileMacroError,  // 33 @Error
    &QVTCompiler::CompileMacroWarning,  // 34 @Warning
    &QVTCompiler::CompileMacroCompile,  // 35 @Compile
    &QVTCompiler::CompileMacroIf,  // 36 @If
    &QVTCompiler::CompileMacroElseIf,  // 37 @ElseIf
    &QVTCompiler::CompileMacroElse,  // 38 @Else
    &QVTCompiler::CompileMacroEndIf,  // 39 @EndIf
    &QVTCompiler::CompileMacroLet,  // 40 @Let
    &QVTCompiler::CompileMacroLocal,  // 41 @Local
    &QVTCompiler::CompileMacroFor,  // 42 @For
    &QVTCompiler::CompileMacroNext,  // 43 @Next
    &QVTCompiler::CompileMacroDefine,  // 44 @Macro
    &QVTCompiler::CompileMacroEndDefine,  // 45 @EndMacro
    &QVTCompiler::CompileMacroExit,  // 46 @ExitMacro
    &QVTCompiler::CompileMacroUndefine,  // 47 @UndefMacro
};

// The macro processor's expansion, the expression compiler, and the
// parameter lists of the function statements (null until they are built).
const QVTMacroExpander QVTCompiler::kExpandMacro = &QVTCompiler::ExpandMacro;
const QVTExpressionCompiler QVTCompiler::kCompileExpression = &QVTCompiler::CompileExpression;
const QVTCompiler::QVTParameterListCompiler QVTCompiler::kCompileParameterList = nullptr;
