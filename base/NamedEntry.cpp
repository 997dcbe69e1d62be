/*
 * Orders entries by handing both name buffers to CompareWideText.
 */
#include "base/NamedEntry.h"

int32_t CompareEntryNames(const void* a, const void* b) {
  return CompareWideText(GetEntryName(a)->GetBuffer(), GetEntryName(b)->GetBuffer());
}
