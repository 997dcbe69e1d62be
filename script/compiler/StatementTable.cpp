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
    nullptr,  // 12 If
    nullptr,  // 13 ElseIf
    nullptr,  // 14 Else
    nullptr,  // 15 EndIf
    &QVTCompiler::CompileBegin,  // 16 Begin
    &QVTCompiler::CompileEnd,  // 17 End
    nullptr,  // 18 Break
    nullptr,  // 19 Continue
    &QVTCompiler::CompileReturn,  // 20 Return
    &QVTCompiler::CompileGoto,  // 21 Goto
    &QVTCompiler::CompileLabel,  // 22 Label
    nullptr,  // 23 Try
    nullptr,  // 24 Catch
    nullptr,  // 25 EndTry
    nullptr,  // 26 Throw
    nullptr,  // 27 For
    nullptr,  // 28 Next
    nullptr,  // 29 While
    nullptr,  // 30 EndWhile
    nullptr,  // 31 Repeat
    nullptr,  // 32 Until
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

// The macro processor's expansion (null until it is built) and the expression compiler.
const QVTMacroExpander QVTCompiler::kExpandMacro = nullptr;
const QVTExpressionCompiler QVTCompiler::kCompileExpression = &QVTCompiler::CompileExpression;
