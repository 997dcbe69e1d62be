// Processor detection, the floating-point state and the byte fill and move with their plain and SSE
// variants (the SSE variants use SSE2 registers, which every x86-64 processor has).
#include "base/Processor.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>

uint32_t ProcessorFlags = 0;
uint8_t GlyphSmoothingEnabled = 1;

uint32_t ProcessorFlagsFromCpuid(uint32_t highestLeaf, uint32_t featureEdx) {
  if (highestLeaf < 1) return 0;
  uint32_t flags = 0;
  if (featureEdx & (1u << 23)) flags |= PROCESSOR_MMX;
  if (featureEdx & (1u << 25)) {
    flags |= PROCESSOR_SSE;
    if (featureEdx & (1u << 26)) flags |= PROCESSOR_SSE2;
  }
  return flags;
}

void DetectProcessorType(uint32_t flags) {
  if (flags != 0) {
    ProcessorFlags = flags;
    return;
  }
  // Every x86-64 processor has CPUID, and the system enables SSE state for every process, so the
  // feature bits alone tell what can run without faulting.
  uint32_t highest = __get_cpuid_max(0, nullptr);
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (highest >= 1) __cpuid(1, eax, ebx, ecx, edx);
  ProcessorFlags = ProcessorFlagsFromCpuid(highest, edx);
}

void yrnEnableProcessorType(uint32_t flags) { DetectProcessorType(flags); }
void yrnDisableProcessorType(uint32_t flags) { ProcessorFlags &= ~flags; }
uint32_t yrnGetEnabledProcessorType(void) { return ProcessorFlags; }

void InitializeFpuState() {
  __asm__ volatile("fninit");
  // Doubles are computed in SSE registers here, so MXCSR carries what the x87 word says: every
  // exception masked (bits 7-12) and round to nearest (bits 13-14 clear).
  uint32_t csr = _mm_getcsr();
  _mm_setcsr((csr | 0x1F80u) & 0xFFFF9FFFu);
}

namespace {

constexpr size_t kStreamThreshold = 128;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void FillTail(uint8_t* d, uint8_t value, size_t count) {
  uint32_t pattern = value * 0x01010101u;
  while (count != 0 && (Address(d) & 3) != 0) {
    *d++ = value;
    --count;
  }
  for (; count >= 8; count -= 8, d += 8) {
    Store32(d, pattern);
    Store32(d + 4, pattern);
  }
  while (count-- != 0) *d++ = value;
}

void MoveForwardTail(uint8_t* d, const uint8_t* s, size_t count) {
  while (count != 0 && (Address(d) & 3) != 0) {
    *d++ = *s++;
    --count;
  }
  for (; count >= 8; count -= 8, d += 8, s += 8) {
    uint32_t a = Load32(s), b = Load32(s + 4);
    Store32(d, a);
    Store32(d + 4, b);
  }
  while (count-- != 0) *d++ = *s++;
}

// Copies [s, s + count) to [d, d + count) from the high end down.
void MoveBackwardTail(uint8_t* d, const uint8_t* s, size_t count) {
  uint8_t* de = d + count;
  const uint8_t* se = s + count;
  while (count != 0 && (Address(de) & 3) != 0) {
    *--de = *--se;
    --count;
  }
  for (; count >= 8; count -= 8) {
    de -= 8;
    se -= 8;
    uint32_t a = Load32(se), b = Load32(se + 4);
    Store32(de, a);
    Store32(de + 4, b);
  }
  while (count-- != 0) *--de = *--se;
}

}  // namespace

void FillBytesPlain(void* destination, uint8_t value, size_t count) {
  FillTail(static_cast<uint8_t*>(destination), value, count);
}

void FillBytesSse(void* destination, uint8_t value, size_t count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  if (count >= kStreamThreshold) {
    uint32_t pattern = value * 0x01010101u;
    // At most 15 bytes reach the 16-byte boundary, well inside the 128 at hand.
    if (Address(d) & 1) {
      *d++ = value;
      --count;
    }
    if (Address(d) & 2) {
      Store16(d, uint16_t(pattern));
      d += 2;
      count -= 2;
    }
    while (Address(d) & 15) {
      Store32(d, pattern);
      d += 4;
      count -= 4;
    }
    __m128i block = _mm_set1_epi32(int32_t(pattern));
    for (; count >= 16; count -= 16, d += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(d), block);
    _mm_sfence();
  }
  FillTail(d, value, count);
}

void MoveBytesPlain(void* destination, const void* source, size_t count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  if (Address(s) > Address(d)) {
    MoveForwardTail(d, s, count);
  } else if (Address(s) < Address(d)) {
    MoveBackwardTail(d, s, count);
  }
}

namespace {

// Every block is loaded whole before it is stored, and the blocks already stored lie behind the
// source still to be read in the direction of the copy, so any overlap is safe.
void MoveForwardSse(uint8_t* d, const uint8_t* s, size_t count) {
  if (Address(d) & 1) {
    *d++ = *s++;
    --count;
  }
  if (Address(d) & 2) {
    Store16(d, Load16(s));
    d += 2, s += 2, count -= 2;
  }
  while (Address(d) & 15) {
    Store32(d, Load32(s));
    d += 4, s += 4, count -= 4;
  }
  if ((Address(s) & 15) == 0) {
    for (; count >= 32; count -= 32, d += 32, s += 32) {
      if (count >= 512) _mm_prefetch(reinterpret_cast<const char*>(s + 512), _MM_HINT_NTA);
      __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
      __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
    }
  } else {
    for (; count >= 16; count -= 16, d += 16, s += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
    }
  }
  _mm_sfence();
  MoveForwardTail(d, s, count);
}

void MoveBackwardSse(uint8_t* d, const uint8_t* s, size_t count) {
  uint8_t* de = d + count;
  const uint8_t* se = s + count;
  if (Address(de) & 1) {
    *--de = *--se;
    --count;
  }
  if (Address(de) & 2) {
    de -= 2, se -= 2, count -= 2;
    Store16(de, Load16(se));
  }
  while (Address(de) & 15) {
    de -= 4, se -= 4, count -= 4;
    Store32(de, Load32(se));
  }
  if ((Address(se) & 15) == 0) {
    for (; count >= 32; count -= 32) {
      if (count >= 512) _mm_prefetch(reinterpret_cast<const char*>(se - 512), _MM_HINT_NTA);
      de -= 32, se -= 32;
      __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(se));
      __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(se + 16));
      _mm_stream_si128(reinterpret_cast<__m128i*>(de + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(de), a);
    }
  } else {
    for (; count >= 16; count -= 16) {
      de -= 16, se -= 16;
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(se));
      _mm_stream_si128(reinterpret_cast<__m128i*>(de), a);
    }
  }
  _mm_sfence();
  MoveBackwardTail(d, s, count);
}

}  // namespace

void MoveBytesSse(void* destination, const void* source, size_t count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  if (count < kStreamThreshold || Address(s) == Address(d)) {
    MoveBytesPlain(d, s, count);
  } else if (Address(s) > Address(d)) {
    MoveForwardSse(d, s, count);
  } else {
    MoveBackwardSse(d, s, count);
  }
}

void FillBytes(void* destination, uint8_t value, size_t count) {
  if (count >= kStreamThreshold && (ProcessorFlags & PROCESSOR_SSE)) {
    FillBytesSse(destination, value, count);
  } else {
    FillBytesPlain(destination, value, count);
  }
}

void MoveBytes(void* destination, const void* source, size_t count) {
  if (count >= kStreamThreshold && (ProcessorFlags & PROCESSOR_SSE)) {
    MoveBytesSse(destination, source, count);
  } else {
    MoveBytesPlain(destination, source, count);
  }
}
