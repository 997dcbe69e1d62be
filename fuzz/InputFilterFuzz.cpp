// Fuzz target of the input filter document: the input is taken as a document's text, read into a
// filter, written into a new document and read again; the second filter must be the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/Description.h"
#include "base/StreamBuffer.h"
#include "graphics/InputFilter.h"

namespace {

bool SameFilter(EInputFilter& a, EInputFilter& b) {
  if (a.GetFlags() != b.GetFlags() || a.GetDeviceCount() != b.GetDeviceCount()) return false;
  if ((a.GetFlags() & EInputFilter::kJoyMouse) &&
      (a.GetMouseBaseX() != b.GetMouseBaseX() || a.GetMouseBaseY() != b.GetMouseBaseY() ||
       a.GetMouseThreshold() != b.GetMouseThreshold())) {
    return false;
  }
  const std::vector<KeyAssignment> x = a.GetKeyAssignments(), y = b.GetKeyAssignments();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!(x[i].input == y[i].input) || !(x[i].output == y[i].output)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  EStreamBuffer fifo;
  fifo.Write(data, uint32_t(size));
  EDescription document;
  document.ReadDescription(fifo, 2, 0);
  EInputFilter first;
  first.ReadDescription(&document);
  // Whatever the first read made of the bytes, writing it and reading that gives the same filter.
  EDescription written;
  first.WriteDescription(&written);
  EInputFilter second;
  if (second.ReadDescription(&written) != 0 || !SameFilter(first, second)) std::abort();
  // The threshold goes through the document's real format: written again, it stays as it was.
  EDescription again;
  second.WriteDescription(&again);
  EInputFilter third;
  third.ReadDescription(&again);
  if (third.GetJoystickThreshold() != second.GetJoystickThreshold()) std::abort();
  return 0;
}
