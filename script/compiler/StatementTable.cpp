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
    nullptr,  // 12 If
    nullptr,  // 13 ElseIf
    nullptr,  // 14 Else
    nullptr,  // 15 EndIf
    nullptr,  // 16 Begin
    nullptr,  // 17 End
    nullptr,  // 18 Break
    nullptr,  // 19 Continue
    nullptr,  // 20 Return
    nullptr,  // 21 Goto
    nullptr,  // 22 Label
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
