// Whole-image operations on 24- and 32-bit image buffers (full images or views) for the movie codec:
// copy, average, difference, halved difference with a change measure, application of a biased halved
// difference, sum of absolute differences and a [1 2 1] smoothing filter. Every kernel walks rows with
// each image's own stride, so bottom-up and top-down images mix freely. Results are 0 for done and 1
// for a refused pair of images unless said otherwise. Processor variants come from ProcessorFlags per
// call.
#pragma once
#include <cstdint>

#include "graphics/ImageBuffer.h"

// Same size, both 24 or 32 bits. Equal depths copy rows; different depths copy three bytes a pixel
// (a destination fourth byte stays). A source without pixels clears width x its bytes per pixel of
// every destination row.
int32_t CopyImageBuffer(ImageBufferView* destination, const ImageBufferView* source);
// Every channel becomes floor((first + second) / 2); the fourth byte too when all three are 32 bits.
// The destination may be one of the sources.
int32_t AverageFrames(ImageBufferView* destination, const ImageBufferView* first, const ImageBufferView* second);
// Same size and depth, 24 or 32: every byte becomes (image - reference) mod 256.
int32_t FrameDifference(ImageBufferView* image, const ImageBufferView* reference);
// Same size and depth, else 512: every byte becomes (image - reference) / 2 toward zero, as a signed
// byte. Returns the largest step between the unhalved differences of neighbouring pixels in row
// order of blue, green, red (and the fourth byte when the image has the alpha flag).
uint32_t HalvedFrameDifference(ImageBufferView* image, const ImageBufferView* reference);
// Each channel of the image (a halved difference with bias 128) becomes clamp(base + 2 (stored -
// 128), 0, 255): four channels when both are 32 bits, else three. A base without pixels counts as 0.
int32_t ApplyDifferenceFrame(ImageBufferView* image, const ImageBufferView* base);
// Sum over all pixels of the absolute differences of blue, green and red; 0x7FFFFFFF for a refused
// pair. The fourth byte never counts; a sum above 0x7FFFFFFE gives 0x7FFFFFFE.
uint32_t SumAbsoluteDifference(const ImageBufferView* first, const ImageBufferView* second);
// The [1 2 1] filter across and then down: avg(x, avg(left, right)), edge pixels and edge rows kept
// from the horizontal pass. avg rounds halves down, and up in the SSE form (even widths only). A
// destination that is not 32 bits or is narrower or lower than 2 pixels gets a copy of the source.
// Without a source the destination is smoothed in place; with a mask (a byte a 16 x 16 block) each
// run of zero blocks of a block row is smoothed in place alone and the source is not used. 1 for a
// source of another size or depth, or when the row buffers cannot be had.
int32_t SmoothImageBuffer(ImageBufferView* destination, const ImageBufferView* source, const uint8_t* mask);
