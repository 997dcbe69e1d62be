#include "script/compiler/SourceStream.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "script/machine/ScriptRuntime.h"

UVO_IMPLEMENT_CLASS(QVTSourceStream, EStreamWideString)

namespace {

inline bool IsQuote(char16_t unit) { return unit == u'"' || unit == u'\''; }

// The closer of a quote or an opening bracket, 0 for any other unit.
inline char16_t CloserOf(char16_t unit) {
  switch (unit) {
    case u'"': return u'"';
    case u'\'': return u'\'';
    case u'(': return u')';
    case u'[': return u']';
    case u'{': return u'}';
    default: return 0;
  }
}

// The closers still awaited by a nested skip, innermost last. The first levels live on the stack; a
// deeper nesting (source text is outside data) grows onto the heap instead of recursing.
class CloserStack {
 public:
  ~CloserStack() {
    if (units_ != inline_) GlobalFree(units_);
  }
  bool Push(char16_t unit) {
    if (count_ == capacity_ && !Grow()) return false;
    units_[count_++] = unit;
    return true;
  }
  void Pop() { --count_; }
  char16_t Top() const { return units_[count_ - 1]; }
  uint32_t Count() const { return count_; }

 private:
  bool Grow() {
    if (capacity_ > 0x3FFFFFFFu) return false;
    uint32_t capacity = capacity_ * 2;
    void* grown = units_ == inline_ ? GlobalAllocate(size_t(capacity) * sizeof(char16_t))
                                    : GlobalReallocate(units_, size_t(capacity) * sizeof(char16_t));
    if (grown == nullptr) return false;
    if (units_ == inline_) std::memcpy(grown, inline_, sizeof(inline_));
    units_ = static_cast<char16_t*>(grown);
    capacity_ = capacity;
    return true;
  }

  char16_t inline_[64];
  char16_t* units_ = inline_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 64;
};

}  // namespace

// ---- construction: the base part first, then the text through this class's allocation -------------

QVTSourceStream::QVTSourceStream() = default;

QVTSourceStream::QVTSourceStream(const QVTSourceStream& source) : EStreamWideString() { *this = source; }

QVTSourceStream::QVTSourceStream(const char16_t* text) { *this = text; }

QVTSourceStream::QVTSourceStream(const char* text) { *this = text; }

QVTSourceStream::~QVTSourceStream() { FreeString(); }

QVTSourceStream& QVTSourceStream::operator=(const QVTSourceStream& source) {
  EStreamWideString::operator=(source);
  return *this;
}

QVTSourceStream& QVTSourceStream::operator=(const char16_t* text) {
  EStreamWideString::operator=(text);
  return *this;
}

QVTSourceStream& QVTSourceStream::operator=(const char* text) {
  EStreamWideString::operator=(text);
  return *this;
}

void* QVTSourceStream::operator new(size_t size) noexcept { return ScriptHeapAllocate(size); }
void QVTSourceStream::operator delete(void* memory) { ScriptHeapFree(memory); }

bool QVTSourceStream::AllocString(uint32_t capacity) {
  return ScriptHeapResizeText(buffer_, length_, capacity_, capacity);
}

void QVTSourceStream::FreeString() { ScriptHeapFreeText(buffer_, length_, capacity_); }

// ---- scanning -------------------------------------------------------------------------------------

void QVTSourceStream::SkipToChar(char16_t unit, int32_t raw) {
  const char16_t* units = buffer_;
  const uint32_t length = length_;
  uint32_t at = position_;
  if (raw != 0) {
    while (at < length && units[at] != unit) ++at;
    position_ = at;
    return;
  }
  // The unit sought stays at the bottom; every quote or opener passed pushes the closer that ends it,
  // and the closer found pops it again and is stepped over.
  CloserStack awaited;
  if (!awaited.Push(unit)) return;
  while (at < length) {
    const char16_t x = units[at];
    const char16_t wanted = awaited.Top();
    if (x == wanted) {
      if (awaited.Count() == 1) break;
      awaited.Pop();
      ++at;
      continue;
    }
    ++at;
    if (IsQuote(wanted)) {
      // Inside a quoted text only the escape counts.
      if (x == u'\\' && at < length) ++at;
      continue;
    }
    const char16_t closer = CloserOf(x);
    if (closer != 0 && !awaited.Push(closer)) {
      at = length;  // no memory for the nesting: the search ends as for a missing closer
      break;
    }
  }
  position_ = at;
}

void QVTSourceStream::ScanToken(int32_t* type) {
  const uint32_t at = position_;
  const char16_t unit = UnitAt(at);
  if (at < length_ && (unit == u'<' || unit == u'>')) {
    position_ = at + (UnitAt(at + 1) == u'=' ? 2 : 1);
    if (type != nullptr) *type = tokenSingle;
    return;
  }
  EStreamWideString::ScanToken(type);
}

void QVTSourceStream::ScanToken() {
  const char16_t closer = position_ < length_ ? CloserOf(buffer_[position_]) : char16_t(0);
  if (closer == 0) {
    ScanToken(nullptr);
    return;
  }
  ++position_;
  SkipToChar(closer, 0);
  if (position_ < length_ && buffer_[position_] == closer) ++position_;
}

QVTSourceStream* QVTSourceStream::Clone() {
  auto* copy = new QVTSourceStream(*this);
  // A copy whose text could not be had is no copy.
  if (copy != nullptr && copy->GetLength() != length_) {
    delete copy;
    return nullptr;
  }
  return copy;
}
