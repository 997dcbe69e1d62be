// Whole-image pixel operations: conversion between depths and colour spaces, 256-entry tone tables,
// merging a colour image with an 8-bit alpha plane into a premultiplied 32-bit image and splitting it
// again, doubling an image, and compositing one premultiplied pixel over another.
//
// Each kernel picks its variant per call from ProcessorFlags; where a variant has a rounding of its
// own (PROCESSOR_SSE), that variant computes it. Operations check sizes and depths first and write
// nothing when they refuse.
#pragma once
#include <cstdint>

#include "graphics/ImageBuffer.h"

// Converts the source's pixels into the destination's format and depth; both have the same size.
// 0, or 1 for different sizes, a pair of formats that is not supported, or a paletted source without
// a palette. The third argument is not used.
int32_t ConvertImageFormat(ImageBufferView* destination, const ImageBufferView* source, const void* unused);

// One 32-bit pixel (bytes 0-2) converted in place between colour and the luma/chroma space (Y, Cb,
// Cr) or the lightness/saturation/hue space; the fourth byte is kept. Each returns 0.
int32_t ColorToLumaChroma(uint32_t* pixel);
int32_t LumaChromaToColor(uint32_t* pixel);
int32_t ColorToLightnessHue(uint32_t* pixel);
int32_t LightnessHueToColor(uint32_t* pixel);

// Tone table types.
constexpr int32_t TONE_LEVEL = 0;     // darken (negative) or brighten (positive), -256..256
constexpr int32_t TONE_CONTRAST = 1;  // -256 identity, 0 flat 127, 256 the negative
constexpr int32_t TONE_OFFSET = 2;    // i + level, clamped

// Fills 256 entries; 1 for another type.
int32_t BuildToneTable(uint8_t* table, int32_t level, int32_t type);

// Each byte of the source through its channel's table (8 bits: blue only; 24 bits: blue, green, red;
// 32 bits: all four) into the destination. 1 for different sizes or depths, or a depth other than
// 8, 24 and 32.
int32_t ApplyToneTables(ImageBufferView* destination, const ImageBufferView* source, const uint8_t* blue,
                        const uint8_t* green, const uint8_t* red, const uint8_t* alpha);
// ApplyToneTables with level tables for each channel the depth has.
int32_t ApplyToneLevels(ImageBufferView* destination, const ImageBufferView* source, int32_t blue, int32_t green,
                        int32_t red, int32_t alpha);

// Merge flags.
constexpr uint32_t MERGE_PREMULTIPLY = 1;  // premultiply by the plane
constexpr uint32_t MERGE_OFFSET = 2;       // the offset is added to the scaled plane value
constexpr uint32_t MERGE_SCALE = 4;        // the plane value is scaled by scale / 16

// A premultiplied 32-bit image (format 0x4000001) from a colour image (24 or 32 bits) and an 8-bit
// plane over their common size; without one of them the destination (32 bits, format exactly
// 0x4000001) is premultiplied by its own fourth byte. 1 when the depths or the format do not fit.
int32_t MergeAlphaPlane(ImageBufferView* destination, const ImageBufferView* color, const ImageBufferView* plane,
                        uint32_t flags, int32_t offset, int32_t scale);

// Split flags.
constexpr uint32_t SPLIT_UNPREMULTIPLY = 1;

// The fourth bytes of a 32-bit source into the 8-bit plane and its colours into the colour image (24 or
// 32 bits), each when given; with SPLIT_UNPREMULTIPLY the colours are divided by alpha (alpha 255 copies
// them, alpha 0 gives 0). 1 for other depths or sizes.
int32_t SplitAlphaPlane(ImageBufferView* color, ImageBufferView* plane, const ImageBufferView* source, uint32_t flags);

// Doubles an image of 8, 16, 24 or 32 bits in both directions; 3 when the destination is not exactly
// twice the source or the depths differ or are other ones.
int32_t EnlargeImage2x(ImageBufferView* destination, const ImageBufferView* source);

// The premultiplied pixel `over` drawn on top of `under` (words 0xAARRGGBB).
uint32_t CompositePixelOver(uint32_t under, uint32_t over);
