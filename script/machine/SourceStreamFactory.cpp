// The registration points through which the compiler lends the machine its source stream and its
// constant evaluator.
#include <atomic>

#include "base/ErrorCode.h"
#include "base/StreamWideString.h"
#include "script/machine/ValueTypes.h"

namespace {
// Null until a factory is registered; atomic, so registering and reading may happen on different
// threads.
std::atomic<QVTSourceStreamFactory> sourceStreamFactory{nullptr};
std::atomic<QVTConstantCalculator> constantCalculator{nullptr};
}  // namespace

void SetSourceStreamFactory(QVTSourceStreamFactory factory) { sourceStreamFactory.store(factory); }

EStreamWideString* NewSourceStream(const char16_t* text, uint32_t count) {
  // One load serves both the test and the call, so a registration in between cannot swap the
  // pointer.
  if (QVTSourceStreamFactory factory = sourceStreamFactory.load()) return factory(text, count);
  return new EStreamWideString(text, int32_t(count));
}

void SetConstantCalculator(QVTConstantCalculator calculator) { constantCalculator.store(calculator); }

// Without a calculator the result is null and errorText gets the ErrNotImplemented message;
// otherwise both are left to the calculator.
QVTObject* CalculateConstant(const char16_t* text, uint32_t count, EWideString* errorText) {
  if (QVTConstantCalculator calculator = constantCalculator.load()) return calculator(text, count, errorText);
  *errorText = EWideString(GetErrorMessage(ErrNotImplemented));
  return nullptr;
}
