// The handlers the driver dispatches to, in the order of the keyword tables: the 33 statements, then
// the 15 macro statements. An entry stays null until its statement is built, and the driver then
// answers that line with the "not supported" result instead of compiling it.
#include "script/compiler/Compiler.h"

const QVTStatementHandler QVTCompiler::kStatementHandlers[kStatementCount + kMacroStatementCount] = {};
const QVTMacroExpander QVTCompiler::kExpandMacro = nullptr;
const QVTExpressionCompiler QVTCompiler::kCompileExpression = nullptr;
