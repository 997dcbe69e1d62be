// Fast cosine transforms of 2^D points (D = 2..12) and the lapped-transform steps built on them:
// shared by the audio codec and both raster codecs.
//
// ForwardDCT: X[k] = c_k sum_n x[n] cos(pi (2n + 1) k / (2N)), c_0 = 1/2, c_k = 1 otherwise.
// InverseDCT: y[n] = sum_k X[k] cos(pi (2n + 1) k / (2N)). InverseDCT after ForwardDCT gives
// N/2 times the input; callers fold the factor into their scaling.
//
// The tables are filled once at the library start (and whenever this file's code is first linked
// in); afterwards they are only read. Every call brings its own scratch memory.
#pragma once
#include <cstdint>

// Fills the cosine tables; running it again writes the same values. Registered as the library's
// transform table initializer, so InitializeTransformTables (graphics/Library.h) runs it at every start.
void FillTransformTables();

// X[k] goes to dst[k * dstStride]; src (N floats) is overwritten as scratch; work holds N floats.
// Degrees below 2 do nothing. The SSE path is taken when ProcessorFlags has PROCESSOR_SSE.
void ForwardDCT(float* dst, int32_t dstStride, float* src, float* work, uint32_t degree);
// X[k] is read from src[k * srcStride] and left unchanged; dst receives N contiguous floats.
void InverseDCT(float* dst, const float* src, int32_t srcStride, float* work, uint32_t degree);
// The two paths, whatever the flag word says.
void FastDCT(float* dst, int32_t dstStride, float* src, float* work, uint32_t degree);
void FastDCTSse(float* dst, int32_t dstStride, float* src, float* work, uint32_t degree);
void FastIDCT(float* dst, const float* src, int32_t srcStride, float* work, uint32_t degree);
void FastIDCTSse(float* dst, const float* src, int32_t srcStride, float* work, uint32_t degree);

// In-place two-dimensional forms on 64 row-major floats; the vertical frequency is the row index.
void ForwardDCT8x8(float* block);
void InverseDCT8x8(float* block);
// Four blocks at once, interleaved (value n of block l at 4n + l), each lane transformed as
// ForwardDCT8x8 transforms a block when ProcessorFlags has PROCESSOR_SSE, then multiplied by scale
// (1: left as it is).
void ForwardDCT8x8x4Sse(float* blocks, float scale = 1.0f);

// Rotation table of a transform of 2^D points: groups of eight (sine, cosine) pairs, seven of them
// filled, one group per stage of the cascade. Heap memory the caller frees with GlobalFree; null when
// it cannot be had.
float* BuildRotationTable(uint32_t degree);
// For i < count: (p[i * step], q[i * step]) becomes (p c - q s, p s + q c).
void RotatePairs(float* p, float* q, float s, float c, int32_t step, uint32_t count);
// (v[2k], v[2k + 1]) becomes (v[2k] + v[2k + 1], v[2k] - v[2k + 1]), for 2^D values.
void PairSumDifference(float* v, uint32_t degree);
// The same, halved.
void PairHalfSumDifference(float* v, uint32_t degree);
// out[2k] = (current[2k] + previous[2k + 1]) / 2; out[2k + 1] = (current[2k] - previous[2k + 1]) / 2.
void LapForward(float* out, const float* previous, const float* current, uint32_t degree);
// out[2k] = previous[2k] + current[2k + 1]; out[2k + 1] = previous[2k] - current[2k + 1].
void LapInverse(float* out, const float* previous, const float* current, uint32_t degree);
// The cascade of rotations over the odd coefficients, and its exact inverse; degrees below 4 do
// nothing.
void RotateOddChainForward(float* v, const float* table, uint32_t degree);
void RotateOddChainInverse(float* v, const float* table, uint32_t degree);
// 8 x 8 cosine transform with lapping against the block on the left (row state) and the block above
// (column state), then the fixed rotations; zeroed states start a row or column of blocks.
void ForwardLapped8x8(float* block, float* rowState, float* columnState);
void InverseLapped8x8(float* block, float* rowState, float* columnState);

// The fixed rotations of the 8-point lapped transform: (sine, cosine) of pairs 0, 1 and 2.
extern const float kLappedPairs8[3][2];
