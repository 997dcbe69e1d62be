// The registration point through which the compiler lends the machine its source stream.
#include <atomic>

#include "base/StreamWideString.h"
#include "script/machine/ValueTypes.h"

namespace {
std::atomic<QVTSourceStreamFactory> sourceStreamFactory{nullptr};
}  // namespace

void SetSourceStreamFactory(QVTSourceStreamFactory factory) { sourceStreamFactory.store(factory); }

EStreamWideString* NewSourceStream(const char16_t* text, uint32_t count) {
  if (QVTSourceStreamFactory factory = sourceStreamFactory.load()) return factory(text, count);
  return new EStreamWideString(text, int32_t(count));
}
