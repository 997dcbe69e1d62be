// Processor support: the process-wide flag word that selects each numeric kernel's variant and the
// processor-type calls that set it, the floating-point state every library thread starts with, and
// the byte fill and move that the whole program uses in place of the runtime's.
#pragma once
#include <cstddef>
#include <cstdint>

// Bits of ProcessorFlags. A kernel tests only the bits it needs, so any combination may be stored.
constexpr uint32_t PROCESSOR_MMX = 2;      // MMX integer instructions (written with SSE2 here)
constexpr uint32_t PROCESSOR_SSE = 8;      // SSE and its integer extensions
constexpr uint32_t PROCESSOR_SSE2 = 0x10;  // SSE2

// The flag word: 0 until the library starts. A plain word, written only at library start and by the
// processor-type calls while no kernel runs; kernels read it per call or when a context is made.
extern uint32_t ProcessorFlags;

// Nonzero: ProcessorFlags becomes exactly that word. 0: ProcessorFlags becomes the detected set.
void DetectProcessorType(uint32_t flags);

// The other performance setting beside it: 1, glyphs are drawn from 8-bit grey bitmaps where a font
// asks for them; 0, from 1-bit ones. Written by the system's performance call, read by the font code.
extern uint8_t GlyphSmoothingEnabled;

// The processor-type calls, plain C exports of the executable. Nonzero: the flag word becomes exactly
// that word; 0: the detected set.
extern "C" {
void yrnEnableProcessorType(uint32_t flags);
void yrnDisableProcessorType(uint32_t flags);
uint32_t yrnGetEnabledProcessorType(void);
}

// The flag set that detection derives from CPUID: the highest standard leaf and leaf 1's EDX feature
// bits (23 MMX, 25 SSE, 26 SSE2; SSE2 only together with SSE).
uint32_t ProcessorFlagsFromCpuid(uint32_t highestLeaf, uint32_t featureEdx);

// Puts the calling thread's floating-point units into the library's standard state: x87 initialised
// (all exceptions masked, 64-bit precision, round to nearest) and MXCSR, where doubles are computed on
// x86-64, with every exception masked and rounding to nearest, ties to even; its other bits stay.
void InitializeFpuState();

// Stores count copies of value. From 128 bytes on, with PROCESSOR_SSE, through non-temporal stores.
void FillBytes(void* destination, uint8_t value, size_t count);
// Copies count bytes; the ranges may overlap. From 128 bytes on, with PROCESSOR_SSE, through
// non-temporal stores.
void MoveBytes(void* destination, const void* source, size_t count);

// The two variants of each, whatever the flag word says; both give the same bytes.
void FillBytesPlain(void* destination, uint8_t value, size_t count);
void FillBytesSse(void* destination, uint8_t value, size_t count);
void MoveBytesPlain(void* destination, const void* source, size_t count);
void MoveBytesSse(void* destination, const void* source, size_t count);
