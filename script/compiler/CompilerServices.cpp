#include "script/compiler/CompilerServices.h"

#include "base/String.h"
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

}  // namespace

void RegisterCompilerServices() { SetSourceStreamFactory(NewCompilerSourceStream); }
