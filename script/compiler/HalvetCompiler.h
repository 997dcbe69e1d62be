// EHalvetCompiler: the application's compiler. Include names are taken relative to the folder of the
// main source file, and the first error becomes a text "file(line):\n" + message that stops the
// compilation.
#pragma once
#include "script/compiler/Compiler.h"

class EHalvetCompiler : public QVTCompiler {
  UVO_DECLARE_CLASS(EHalvetCompiler)

 public:
  EHalvetCompiler() = default;
  ~EHalvetCompiler() override = default;

  // A relative name (no ':' and no leading '\') is tried in baseDirectory first.
  ERawFile* OpenFile(const char* name) override;
  // Counts the error and answers the composed text, which ends the compilation.
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override;

  EString baseDirectory;  // with its trailing separator
};
