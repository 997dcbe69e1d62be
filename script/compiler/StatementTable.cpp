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
    &QVTCompiler::CompileMacroEnd,  // 45 @EndMacro
    &QVTCompiler::CompileMacroExit,  // 46 @ExitMacro
    &QVTCompiler::CompileMacroUndefine,  // 47 @UndefMacro
};

// The macro processor's expansion, the expression compiler, and the parameter lists of the function
// statements.
const QVTMacroExpander QVTCompiler::kExpandMacro = &QVTCompiler::ExpandMacro;
const QVTExpressionCompiler QVTCompiler::kCompileExpression = &QVTCompiler::CompileExpression;
const QVTCompiler::QVTParameterListCompiler QVTCompiler::kCompileParameterList = &QVTCompiler::CompileParameterScope;
