// Fuzz target of the document reader: the first byte picks the reading mode (character references,
// backslash escapes, or both from the XML declaration) and the encoding, the rest is the document.
// What was read is written out again in each mode.
#include <cstddef>
#include <cstdint>

#include "base/Description.h"
#include "base/StreamBuffer.h"
#include "base/StreamFileBuffer.h"
#include "base/TextCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1u << 20) return 0;
  const int32_t mode = data[0] % 3;
  const int32_t encoding = (data[0] / 3) % kEncodingCount;
  EStreamBuffer fifo(data + 1, uint32_t(size - 1));
  EDescription root;
  root.ReadDescription(fifo, mode, encoding);
  if (fifo.GetLength() != 0) __builtin_trap();  // every byte is taken out, whatever they held
  for (int32_t writeMode = 0; writeMode < 3; ++writeMode) {
    EStreamFileBuffer out;
    root.WriteDescription(&out, 0, writeMode, encoding);
  }
  // Lookups by path over whatever the tree holds.
  EWideString text;
  root.GetChildText(text, u"script", u"");
  root.FindPath(u"script/file");
  return 0;
}
