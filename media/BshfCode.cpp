/*
 * Runs the block cipher as a byte code of the entropy contexts, taking and giving any number of
 * bytes per call. The context holds the cipher buffer and one counter: for the decoder, how much
 * of the output block is handed out; for the encoder, how much of the input block is filled.
 * Preparing a context rekeys its buffer and resets the counter, and the encoder's partly filled
 * last block goes out only through FinishBshfCode.
 */
#include "media/BshfCode.h"

#include <cstring>

namespace {

ZAFBshfBuffer* DecoderBuffer(ZAFTUDecodeContext& context) {
  return SafeCast<ZAFBshfBuffer>(context.GetCipherBuffer());
}

ZAFBshfBuffer* EncoderBuffer(ZAFTUEncodeContext& context) {
  return SafeCast<ZAFBshfBuffer>(context.GetCipherBuffer());
}

uint32_t LoadBE32(const uint8_t* p) {
  // The first byte lands on top whatever the machine's byte order: 12 34 56 78 gives 0x12345678.
  // Widening before the shift keeps p[0] << 24 out of the sign bit of an int.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

int32_t PrepareBshfDecoder(ZAFTUDecodeContext& context, const char* passPhrase) {
  ZAFBshfBuffer* cipher = DecoderBuffer(context);
  if (cipher == nullptr) {
    cipher = new ZAFBshfBuffer;
    if (cipher == nullptr) return 1;
    context.SetCipherBuffer(cipher);
  }
  if (cipher->Prepare(passPhrase) != 0) return 1;
  // An index of 32 means the output block is used up, so the first decode call reads a block.
  context.CipherByteIndex() = ZAFBshfBuffer::kBlockSize;
  context.SelectSymbolDecoder(DecodeBshfBytes);
  return 0;
}

uint32_t DecodeBshfBytes(ZAFTUDecodeContext& context, void* buffer, uint32_t count) {
  ZAFBshfBuffer* cipher = DecoderBuffer(context);
  if (cipher == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t& index = context.CipherByteIndex();
  uint32_t produced = 0;
  while (produced < count) {
    if (index >= int32_t(ZAFBshfBuffer::kBlockSize) || index < 0) {
      // A short read leaves before the key offset and index change; bytes copied earlier in this
      // call still count.
      if (context.ReadInputBytes(cipher->InputBlock(), ZAFBshfBuffer::kBlockSize) < ZAFBshfBuffer::kBlockSize) break;
      cipher->BshfDecodeBlock();
      index = 0;
    }
    uint32_t take = ZAFBshfBuffer::kBlockSize - uint32_t(index);
    // With index 30 and 10 bytes wanted, 2 come from this block and 8 from the next, leaving index
    // at 8.
    if (take > count - produced) take = count - produced;
    std::memcpy(out + produced, cipher->OutputBlock() + index, take);
    index += int32_t(take);
    produced += take;
  }
  return produced;
}

int32_t PrepareBshfEncoder(ZAFTUEncodeContext& context, const char* passPhrase) {
  ZAFBshfBuffer* cipher = EncoderBuffer(context);
  if (cipher == nullptr) {
    cipher = new ZAFBshfBuffer;
    if (cipher == nullptr) return 1;
    context.SetCipherBuffer(cipher);
  }
  if (cipher->Prepare(passPhrase) != 0) return 1;
  context.CipherByteCount() = 0;
  context.SelectSymbolEncoder(EncodeBshfBytes, FinishBshfCode);
  return 0;
}

uint32_t EncodeBshfBytes(ZAFTUEncodeContext& context, const void* bytes, uint32_t count) {
  ZAFBshfBuffer* cipher = EncoderBuffer(context);
  if (cipher == nullptr) return 0;
  const auto* in = static_cast<const uint8_t*>(bytes);
  int32_t& waiting = context.CipherByteCount();
  uint32_t consumed = 0;
  while (consumed < count) {
    uint32_t take = ZAFBshfBuffer::kBlockSize - uint32_t(waiting);
    if (take > count - consumed) take = count - consumed;
    std::memcpy(cipher->InputBlock() + waiting, in + consumed, take);
    waiting += int32_t(take);
    consumed += take;
    // The input ran out before the block was full; its bytes stay in the input block for the next
    // call.
    if (waiting < int32_t(ZAFBshfBuffer::kBlockSize)) break;
    cipher->BshfEncodeBlock();
    waiting = 0;
    // Whole words go out in order: the bit register stays empty in this code.
    const uint8_t* block = cipher->OutputBlock();
    for (uint32_t w = 0; w < ZAFBshfBuffer::kBlockSize; w += 4) {
      if (context.PutBits(LoadBE32(block + w), 32) != 0) return consumed;
    }
  }
  return consumed;
}

int32_t FinishBshfCode(ZAFTUEncodeContext& context) {
  int32_t waiting = context.CipherByteCount();
  // With 20 bytes waiting, 12 zeros fill the block and so make EncodeBshfBytes send it. With none
  // waiting no block is added, so the decoder sees padding only after a length that is not a
  // multiple of 32.
  if (waiting > 0) {
    static const uint8_t zeros[ZAFBshfBuffer::kBlockSize] = {};
    uint32_t pad = ZAFBshfBuffer::kBlockSize - uint32_t(waiting);
    if (EncodeBshfBytes(context, zeros, pad) < pad) return 1;
  }
  return context.FlushBits();
}
