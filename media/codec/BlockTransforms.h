// Inverse 8 x 8 block transforms of the lossy image code, on blocks of 64 signed 16-bit coefficients
// in row-major order (row = vertical frequency), the samples written back in place.
//
// Both end in a fixed-point two-dimensional inverse cosine transform over a 16384-scaled table, each
// pass a sum of eight products taken modulo 2^32, shifted arithmetically and saturated to 16 bits:
// shifts (14, 16) for the block cosine transform, (16, 17) for the lapped transform, whose rotations
// and butterflies against the block above (vertical state) and on the left (horizontal state) come
// first. The float form runs the 8-point InverseDCT over columns and rows instead, scales by 1/4 or
// 1/32 and rounds; it is the form taken when ProcessorFlags has neither the MMX nor the SSE bit.
#pragma once
#include <cstdint>

// Reduced detail: only the coefficients of the top-left 4 x 4 enter (fixed-point forms only).
constexpr uint32_t kBlockTransformReduced = 0x0100;

void InverseDCTBlock(int16_t* block, uint32_t flags);
// horizontal: the 8 x 8 state of the block on the left (columns 0, 2, 4, 6 carried); vertical: the
// state of the block above (rows 0, 2, 4, 6 carried). Both are updated.
void InverseLOTBlock(int16_t* block, int16_t* horizontal, int16_t* vertical, uint32_t flags);
// The same for a caller that keeps the horizontal state only from block to block: the state held
// transposed (the carried columns as rows 0, 2, 4, 6; the odd rows are left alone), which spares
// two transpositions a block.
void InverseLOTBlockColumnState(int16_t* block, int16_t* horizontalColumns, int16_t* vertical, uint32_t flags);

// The forms, whatever the flag word says.
void InverseDCTBlockFixed(int16_t* block, uint32_t flags);
void InverseDCTBlockFloat(int16_t* block);
void InverseLOTBlockFixed(int16_t* block, int16_t* horizontal, int16_t* vertical, uint32_t flags);
void InverseLOTBlockFloat(int16_t* block, int16_t* horizontal, int16_t* vertical);

// The table of the fixed-point transform: T[r][k] ~ 16384 cos((2r + 1) k pi / 16), T[r][0] = 16385.
extern const int16_t kInverseCosineTable[8][8];
