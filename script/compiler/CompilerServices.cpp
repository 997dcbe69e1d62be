#include "script/compiler/CompilerServices.h"

#include "base/ErrorCode.h"
#include "base/String.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceStream.h"
#include "script/machine/ValueTypes.h"

namespace {

// A source stream over count units of text (its own copy, on the script heap).
EStreamWideString* NewCompilerSourceStream(const char16_t* text, uint32_t count) {
  auto* stream = new QVTSourceStream;
  if (stream == nullptr || count == 0) return stream;
  EWideString units(text, int32_t(count));
  stream->EStreamWideString::operator=(units);
  if (stream->GetLength() != count) {
    delete stream;
    return nullptr;
  }
  return stream;
}

// String's Calculate: a compiler of its own, never initialised, evaluates the text constant-only. The
// message is taken before the compiler, which may hold it, goes away.
QVTObject* CalculateWithCompiler(const char16_t* text, uint32_t count, EWideString* errorText) {
  QVTCompiler compiler;
  QVTSourceStream stream;
  if (count != 0) stream.EStreamWideString::operator=(EWideString(text, int32_t(count)));
  QVTObject* result = nullptr;
  const EErrorCode error = compiler.EvaluateConstExpression(&result, &stream, 0, nullptr, 1);
  if (error == ErrSuccess) return result;
  delete result;
  *errorText = EWideString(GetErrorMessage(error));
  return nullptr;
}

}  // namespace

void RegisterCompilerServices() {
  SetSourceStreamFactory(NewCompilerSourceStream);
  SetConstantCalculator(CalculateWithCompiler);
}
