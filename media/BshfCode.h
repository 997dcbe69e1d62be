// The archive cipher as a code of the entropy contexts: a prepared decode context deciphers 32-byte
// blocks of its input as they are asked for, a prepared encode context enciphers what it is given
// and pads the last block with zeros when it is finished.
#pragma once
#include <cstdint>

#include "media/BshfCipher.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"

// Makes the context's cipher buffer (first use), expands the pass phrase (null or empty: the default
// pass phrase) and selects DecodeBshfBytes. 0, or 1 without memory.
int32_t PrepareBshfDecoder(ZAFTUDecodeContext& context, const char* passPhrase);
// Deciphered bytes; fewer when the input ends (a partial last block yields nothing).
uint32_t DecodeBshfBytes(ZAFTUDecodeContext& context, void* buffer, uint32_t count);

// The same on the encoder, selecting EncodeBshfBytes and FinishBshfCode.
int32_t PrepareBshfEncoder(ZAFTUEncodeContext& context, const char* passPhrase);
// Bytes consumed; fewer when the output stopped accepting.
uint32_t EncodeBshfBytes(ZAFTUEncodeContext& context, const void* bytes, uint32_t count);
// Pads a partly filled block with zeros, enciphers it and flushes. 0, or 1 when the output was short.
int32_t FinishBshfCode(ZAFTUEncodeContext& context);
