// The decoders and encoders behind the decoded bitmap, one file each, on the formats' own libraries
// (BMP on our own code). A decoder adds every frame of the data to the bitmap: 0, or 1 for data it
// does not take or cannot decode (the bitmap is then dropped whole). Encoders write the bitmap's
// active frame: 0 or 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/loader/CodecBitmap.h"

bool IsPNGData(const uint8_t* data, size_t length);
bool IsJPEGData(const uint8_t* data, size_t length);
bool IsGIFData(const uint8_t* data, size_t length);
bool IsTIFFData(const uint8_t* data, size_t length);
bool IsBMPData(const uint8_t* data, size_t length);

int32_t DecodePNG(const uint8_t* data, size_t length, CodecBitmap* bitmap);
int32_t DecodeJPEG(const uint8_t* data, size_t length, CodecBitmap* bitmap);
int32_t DecodeGIF(const uint8_t* data, size_t length, CodecBitmap* bitmap);
int32_t DecodeTIFF(const uint8_t* data, size_t length, CodecBitmap* bitmap);
int32_t DecodeBMP(const uint8_t* data, size_t length, CodecBitmap* bitmap);

int32_t EncodePNG(const CodecBitmap* bitmap, CodecOutput* output);
int32_t EncodeJPEG(const CodecBitmap* bitmap, CodecOutput* output);
int32_t EncodeGIF(const CodecBitmap* bitmap, CodecOutput* output);
int32_t EncodeTIFF(const CodecBitmap* bitmap, CodecOutput* output);
int32_t EncodeBMP(const CodecBitmap* bitmap, CodecOutput* output);

// Library warnings go to the debugger output with the library's name in front.
void ReportCodecWarning(const char* library, const char* text);
