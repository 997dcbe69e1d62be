/*
 * Reads and writes PSD images held in a stream that the object borrows and never frees. Open keeps
 * the raw header and the layer records and notes where the pixel data begins, so ReadLayerImage
 * and ReadMergedImage can seek there later, while the stream must still be alive. Writing runs in
 * a set order: BeginWrite puts out the header and packs the merged image in memory, AddLayer
 * gathers records and channel data in memory, and EndWrite sends the layer section and then the
 * merged image. Both directions share the same members, so starting either one first drops the
 * state of the other.
 */
#include "media/loader/PSDFile.h"

#include <cstdlib>
#include <cstring>

#include "base/MemoryFile.h"
#include "media/LittleEndian.h"
#include "media/loader/OYRMediaLoader.h"

UVO_IMPLEMENT_CLASS(PSDLayerRecord, UVOObject)
UVO_IMPLEMENT_CLASS(PSD::File, UVOObject)

namespace {

constexpr const char* kHeaderUnreadable = "ファイルヘッダを読み込めませんでした。";
constexpr const char* kSignatureMismatch = "ファイルシグネチャが一致しません。";
constexpr const char* kReadFailed = "読み込みに失敗しました。";

constexpr uint32_t kSignature = 0x38425053;  // "8BPS"
// Opens a layer's blend fields in AddLayer and the resolution block in BeginWrite. Open stores
// what it finds in that place and does not compare it.
constexpr uint32_t kBlendSignature = 0x3842494D;  // "8BIM"
// The largest packed row a u16 count can give.
constexpr uint32_t kMaxPackedRow = 0xFFFF;

// A short read counts as a failure, so callers never work on a half-filled buffer.
bool ReadExact(UVOFileObject* stream, void* buffer, uint32_t n) { return stream->Read(buffer, n) == n; }

bool ReadU16(UVOFileObject* stream, uint16_t* out) {
  uint8_t b[2];
  if (!ReadExact(stream, b, 2)) return false;
  *out = LoadBE16(b);
  return true;
}

bool ReadU32(UVOFileObject* stream, uint32_t* out) {
  uint8_t b[4];
  if (!ReadExact(stream, b, 4)) return false;
  *out = LoadBE32(b);
  return true;
}

// The position that the stream reports back must equal the one asked for. Positions above
// INT64_MAX are refused first, because the cast would turn them negative.
bool SeekTo(UVOFileObject* stream, uint64_t position) {
  if (position > uint64_t(INT64_MAX)) return false;
  return stream->SeekLarge(int64_t(position), UVOFileObject::seekBegin) == position;
}

// The merged rows of a three- or four-channel colour image whose data lies whole in the buffer
// (channel-major rows from `data`, compression 0 or 1 with the channels x height counts): for each row
// every channel's row is unpacked in turn and the pixel row written once, whole (byte 3 from the
// fourth channel, else 0), in place of one pass over the image per channel. The bytes used, or 0
// (nothing written) when the data runs past the buffer.
uint64_t ReadInterleavedRows(ImageBuffer* image, uint32_t channels, uint32_t compression, const uint16_t* counts,
                             const uint8_t* data, uint64_t available, uint8_t* rows) {
  const uint32_t w = uint32_t(image->nWidth), h = uint32_t(image->nHeight);
  // Offset from data of the next unread row of each channel. With w = 4, h = 2 and compression 0
  // the channels start at 0, 8 and 16; with compression 1 each start is the sum of the counts of
  // the channels before it.
  uint64_t position[4];
  uint64_t total = 0;
  for (uint32_t k = 0; k < channels; ++k) {
    position[k] = total;
    if (compression == 1) {
      for (uint32_t r = 0; r < h; ++r) total += counts[size_t(k) * h + r];
    } else {
      total += uint64_t(w) * h;
    }
  }
  // This one check covers every read below, because the rows together use exactly total bytes. It
  // comes before the first write so that the caller can still fall back to reading channel by
  // channel into an untouched image.
  if (total > available) return 0;
  const uint8_t* channel[4] = {};
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t k = 0; k < channels; ++k) {
      const uint8_t* from = data + position[k];
      if (compression == 1) {
        const uint32_t n = counts[size_t(k) * h + r];
        // Each channel has its own w bytes of rows, since all the unpacked rows of one line are
        // needed at once when the pixels are put together.
        uint8_t* row = rows + size_t(k) * w;
        // What the packed row leaves out is 0.
        const uint32_t unpacked = UnpackBits(row, w, from, n);
        std::memset(row + unpacked, 0, w - unpacked);
        channel[k] = row;
        position[k] += n;
      } else {
        // Uncompressed rows are used where they lie in the buffer, without a copy.
        channel[k] = from;
        position[k] += w;
      }
    }
    // Pixels are built as 32-bit words with blue lowest. In little-endian memory that gives the
    // bytes blue, green, red, alpha, the same order ReadChannelRows produces with byte 2 for red.
    auto* to = reinterpret_cast<uint32_t*>(image->pRows[r]);
    const uint8_t *red = channel[0], *green = channel[1], *blue = channel[2];
    if (channels == 4) {
      const uint8_t* alpha = channel[3];
      for (uint32_t x = 0; x < w; ++x)
        to[x] = uint32_t(alpha[x]) << 24 | uint32_t(red[x]) << 16 | uint32_t(green[x]) << 8 | blue[x];
    } else {
      for (uint32_t x = 0; x < w; ++x) to[x] = uint32_t(red[x]) << 16 | uint32_t(green[x]) << 8 | blue[x];
    }
  }
  return total;
}

// Rows y and on of the image set to 0.
void ClearRowsFrom(ImageBuffer* image, int32_t y) {
  // Bits are rounded up to whole bytes, so a row of 10 one-bit pixels clears 2 bytes.
  const size_t rowBytes = (size_t(image->nWidth) * size_t(image->nBitsPerPixel) + 7) / 8;
  for (; y < image->nHeight; ++y) std::memset(image->pRows[y], 0, rowBytes);
}

// A seek forward that must land inside the file.
bool SkipInside(UVOFileObject* stream, uint64_t position) {
  // Landing exactly on the end of the file is allowed; a later read there then fails by itself.
  return position <= stream->GetLargeLength() && SeekTo(stream, position);
}

void PutU16(EStreamBuffer* out, uint16_t v) {
  uint8_t b[2];
  StoreBE16(b, v);
  out->Write(b, 2);
}

void PutU32(EStreamBuffer* out, uint32_t v) {
  uint8_t b[4];
  StoreBE32(b, v);
  out->Write(b, 4);
}

// Both conditions matter: a 32-bit image without the flag counts as having no alpha. BeginWrite
// and EncodeMergedImage both use this test, so the channel count in the header agrees with the
// channels packed.
bool HasAlpha(const ImageBufferView* image) {
  return image->nBitsPerPixel == 32 && (image->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
}

// The channels' data of one image packed into out: for channel k the byte bytes[k] of each pixel
// (a byte outside the pixel reads byte 0), a u16 count per row, then the rows. The packed lengths
// of the channels go to lengths when given. False without memory.
bool PackChannels(EStreamBuffer* out, const ImageBufferView* image, const int32_t* bytes, uint32_t channels,
                  bool oneCompressionWord, uint32_t* lengths) {
  const int32_t w = image->nWidth, h = image->nHeight;
  // Images below 8 bits per pixel would give 0 here; 1 keeps the column step valid.
  const int32_t pixelBytes = image->nBitsPerPixel / 8 > 0 ? image->nBitsPerPixel / 8 : 1;
  auto* gathered = static_cast<uint8_t*>(std::malloc(size_t(w)));
  // Twice the row is the worst case for PackBits: a literal of n bytes takes n + 1, at most 2n,
  // and a run takes 2 bytes for at least 2. With this capacity a row is never cut short.
  auto* packed = static_cast<uint8_t*>(std::malloc(2 * size_t(w)));
  bool ok = gathered != nullptr && packed != nullptr;
  // The merged image has one compression word for all its channels, followed by all the count
  // tables and then all the rows. In a layer each channel carries its own word, counts and rows.
  if (oneCompressionWord) PutU16(out, 1);
  // The count tables are patched once each row is packed.
  EStreamBuffer rows;
  // Counts precede rows in the file but are known only after packing, so the two are collected in
  // separate buffers and joined afterwards.
  EStreamBuffer tables;
  for (uint32_t k = 0; ok && k < channels; ++k) {
    const int32_t byte = bytes[k] < pixelBytes ? bytes[k] : 0;
    EStreamBuffer channelRows;
    uint32_t length = 0;
    if (!oneCompressionWord) PutU16(&channelRows, 1);
    EStreamBuffer counts;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = image->pPixels + int64_t(y) * image->nStride;
      // Picks one byte out of each interleaved pixel, which turns the row into the planar form the
      // format stores.
      for (int32_t x = 0; x < w; ++x) gathered[x] = row[size_t(x) * size_t(pixelBytes) + size_t(byte)];
      const uint32_t n = PackBits(packed, 2 * uint32_t(w), gathered, uint32_t(w));
      PutU16(&counts, uint16_t(n));
      rows.Write(packed, n);
      length += n;
    }
    if (oneCompressionWord) {
      const EStreamBufferRange c = counts.GetBuffer();
      tables.Write(c.pointer, c.length);
    } else {
      // Compression word, counts, rows: one channel's data in a layer.
      const EStreamBufferRange c = counts.GetBuffer();
      channelRows.Write(c.pointer, c.length);
      const EStreamBufferRange r = rows.GetBuffer();
      channelRows.Write(r.pointer, r.length);
      // The rows buffer is shared by all channels. In a layer it must be emptied here, or the next
      // channel would repeat these rows; for the merged image it keeps growing until the end.
      rows.Clear();
      const EStreamBufferRange all = channelRows.GetBuffer();
      if (out->Write(all.pointer, all.length) != all.length && all.length != 0) ok = false;
      // The stored length includes the compression word and the count table. Two rows packed to 5
      // and 7 bytes give 2 + 4 + 12 = 18. ReadLayerImage adds up these lengths to find a channel.
      if (lengths != nullptr) lengths[k] = 2 + 2 * uint32_t(h) + length;
    }
  }
  if (ok && oneCompressionWord) {
    const EStreamBufferRange t = tables.GetBuffer();
    if (t.length != 0 && out->Write(t.pointer, t.length) != t.length) ok = false;
    const EStreamBufferRange r = rows.GetBuffer();
    if (r.length != 0 && out->Write(r.pointer, r.length) != r.length) ok = false;
  }
  std::free(gathered);
  std::free(packed);
  return ok;
}

// An empty buffer is a success and writes nothing. Otherwise the buffer must hand out all its
// bytes in one range and the stream must take all of them.
bool WriteAll(UVOFileObject* stream, EStreamBuffer* bytes) {
  const uint32_t n = bytes->GetLength();
  if (n == 0) return true;
  const EStreamBufferRange range = bytes->GetBuffer();
  return range.length == n && stream->Write(range.pointer, n) == n;
}

}  // namespace

namespace {

// n bytes (1 to 128) copied with fixed-size moves that overlap at the end, never past either side:
// rows of short runs would otherwise cost a library call per run.
inline void CopyRun(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n >= 16) {
    // The loop stops while 1 to 16 bytes remain, and the last move covers them by ending exactly
    // at n. For n = 20 it copies bytes 0 to 15, then bytes 4 to 19.
    for (uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    to[0] = from[0];
    // With n from 1 to 3 the first, middle and last byte are the whole run; for n = 1 all three
    // are byte 0, for n = 2 the last one is copied twice.
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace

// Decodes packets until the destination is full or fewer than two source bytes remain, and returns
// the bytes produced, which may be fewer than destinationLength. Callers zero the rest. The bytes
// FE 05 01 07 08 become 05 05 05 07 08: FE repeats 257 - 254 = 3 times, then 01 copies two
// literals.
uint32_t UnpackBits(uint8_t* destination, uint32_t destinationLength, const uint8_t* source, uint32_t sourceLength) {
  uint32_t out = 0, in = 0;
  // Sized for the longest run, 257 - 129 = 128, so CopyRun can use its fixed-size moves for
  // repeats too.
  uint8_t repeated[128];
  // A packet needs its code and at least one byte more, so a lone last byte ends the decoding.
  // This also keeps n at 1 or more, as CopyRun requires.
  while (out < destinationLength && sourceLength - in >= 2) {
    const uint8_t code = source[in++];
    if (code <= 127) {
      uint32_t n = uint32_t(code) + 1;
      // Lengths are cut to what is left on both sides, so a damaged packet can neither overrun the
      // row nor read past the source.
      if (n > destinationLength - out) n = destinationLength - out;
      if (n > sourceLength - in) n = sourceLength - in;
      CopyRun(destination + out, source + in, n);
      out += n;
      in += n;
    } else if (code != 128) {
      // Codes 129 to 255 give runs of 128 down to 2. Code 128 itself is skipped and yields
      // nothing.
      uint32_t n = 257u - code;
      if (n > destinationLength - out) n = destinationLength - out;
      std::memset(repeated, source[in++], sizeof repeated);
      CopyRun(destination + out, repeated, n);
      out += n;
    }
  }
  return out;
}

// Packs greedily, with runs of 2 to 128 equal bytes or literals of 1 to 128 bytes, and returns the
// packed size. When a packet no longer fits in capacity it stops before that packet, so the output
// ends on a packet boundary but covers only part of the source.
uint32_t PackBits(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t sourceLength) {
  uint32_t out = 0, in = 0;
  while (in < sourceLength) {
    uint32_t run = 1;
    while (in + run < sourceLength && run < 128 && source[in + run] == source[in]) ++run;
    if (run >= 2) {
      if (out + 2 > capacity) break;
      // A run of 3 is stored as 1 - 3 = -2, that is 0xFE, which UnpackBits turns back into 257 -
      // 254 = 3.
      destination[out++] = uint8_t(1 - int32_t(run));
      destination[out++] = source[in];
      in += run;
      continue;
    }
    // A literal up to the first pair of equal bytes.
    uint32_t n = 1;
    // The last source byte has no successor to pair with, so it joins the literal. For 1 2 3 3 the
    // literal stops after 1 2 and the next round packs 3 3 as a run.
    while (in + n < sourceLength && n < 128 && !(in + n + 1 < sourceLength && source[in + n] == source[in + n + 1]))
      ++n;
    if (out + 1 + n > capacity) break;
    destination[out++] = uint8_t(n - 1);
    std::memcpy(destination + out, source + in, n);
    out += n;
    in += n;
  }
  return out;
}

namespace PSD {

// Where the rows of one channel go: the rectangle they cover (relative to the image), their stored
// row bytes, and the pixel byte they store into (-1: nowhere) or multiply.
struct File::ChannelTarget {
  // x0 and y0 can be negative and the rectangle can reach past the image, as a layer mask may;
  // ReadChannelRows does the clipping.
  int32_t x0, y0, width, height;
  uint32_t rowBytes;
  int32_t byte;
  bool multiply;
  // The channel covers the whole image and writes whole pixels (its byte, 0 in the others): the first
  // pass over an image made with unzeroed pixels. Rows it cannot read are cleared.
  bool whole = false;
};

File::~File() { Close(); }

// Puts the object back to its empty state, including records left by an Open that failed halfway.
// The stream is only forgotten here, not closed or deleted.
void File::Close() {
  stream_ = nullptr;
  std::memset(header_, 0, sizeof header_);
  colorModeData_.Clear();
  layers_.DeleteAll();
  imageDataPosition_ = layerSectionEnd_ = 0;
  layerRecordBytes_.Clear();
  channelStreams_.DeleteAll();
  mergedImageBytes_.Clear();
}

// Walks the sections in file order and sets stream_ only at the very end. After a failure the
// image readers therefore refuse to work, though records parsed so far stay in layers_ until the
// next Close.
EErrorCode File::Open(UVOFileObject* stream) {
  Close();
  if (stream == nullptr || !ReadExact(stream, header_, 26)) return EErrorCode(kHeaderUnreadable);
  if (LoadBE32(header_) != kSignature) return EErrorCode(kSignatureMismatch);
  const uint64_t fileLength = stream->GetLargeLength();
  uint32_t length = 0;
  // The length is held against what is left of the file before a buffer of that size is requested.
  if (!ReadU32(stream, &length) || length > fileLength - stream->GetLargePointer()) return EErrorCode(kReadFailed);
  if (length != 0) {
    uint8_t* room = colorModeData_.PutBuffer(length);
    if (room == nullptr || !ReadExact(stream, room, length)) return EErrorCode(kReadFailed);
    colorModeData_.Flush(length);
  }
  // The image resources are passed over unread.
  if (!ReadU32(stream, &length) || !SkipInside(stream, stream->GetLargePointer() + length))
    return EErrorCode(kReadFailed);
  uint32_t sectionLength = 0;
  if (!ReadU32(stream, &sectionLength)) return EErrorCode(kReadFailed);
  // The merged image starts where this section ends; ReadMergedImage seeks here without looking at
  // the layers.
  layerSectionEnd_ = stream->GetLargePointer() + sectionLength;
  if (sectionLength > 0) {
    uint32_t infoLength = 0;
    uint16_t rawCount = 0;
    if (!ReadU32(stream, &infoLength)) return EErrorCode(kReadFailed);
    // An empty layer info (as the writer stores a file without layers) holds no count.
    if (infoLength != 0 && !ReadU16(stream, &rawCount)) return EErrorCode(kReadFailed);
    // The count is signed and only its magnitude is used here: -3 means three records. Widening to
    // 32 bits first lets -32768 be negated without overflow.
    const int32_t signedCount = int16_t(rawCount);
    const uint32_t count = uint32_t(signedCount < 0 ? -signedCount : signedCount);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t head[18];
      if (!ReadExact(stream, head, 18)) return EErrorCode(kReadFailed);
      auto* record = new PSDLayerRecord;
      // Added before it is filled, so that the early returns below leave the record owned by
      // layers_ and Close can delete it.
      layers_.Add(record);
      record->top = int32_t(LoadBE32(head));
      record->left = int32_t(LoadBE32(head + 4));
      record->bottom = int32_t(LoadBE32(head + 8));
      record->right = int32_t(LoadBE32(head + 12));
      record->channelCount = LoadBE16(head + 16);
      // Rectangles are checked here: every size computed from them later fits.
      const int64_t width = int64_t(record->right) - record->left, height = int64_t(record->bottom) - record->top;
      // The channel limit also keeps the read below inside entries, which has room for
      // kPSDMaxChannels entries of 6 bytes. The differences are taken in 64 bits because far-apart
      // 32-bit edges would overflow.
      if (record->channelCount > kPSDMaxChannels || width < 0 || height < 0 || width > kPSDMaxSide ||
          height > kPSDMaxSide)
        return EErrorCode(kReadFailed);
      uint8_t entries[6 * kPSDMaxChannels];
      if (!ReadExact(stream, entries, 6 * record->channelCount)) return EErrorCode(kReadFailed);
      for (uint32_t c = 0; c < record->channelCount; ++c) {
        record->channels[c].id = int16_t(LoadBE16(entries + 6 * c));
        record->channels[c].length = LoadBE32(entries + 6 * c + 2);
      }
      uint8_t blend[16];
      if (!ReadExact(stream, blend, 16)) return EErrorCode(kReadFailed);
      std::memcpy(record->blendSignature, blend, 4);
      std::memcpy(record->blendKey, blend + 4, 4);
      record->opacity = blend[8];
      record->clipping = blend[9];
      record->flags = blend[10];
      record->filler = blend[11];
      const uint32_t extra = LoadBE32(blend + 12);
      // The end is fixed before the extra data is parsed. The seek at the bottom of the loop goes
      // there whatever was understood, so name padding and further blocks are skipped and the next
      // record starts at the right place.
      const uint64_t extraEnd = stream->GetLargePointer() + extra;
      if (extraEnd > fileLength) return EErrorCode(kReadFailed);
      // Mask data, blending ranges and the name, each inside the extra data.
      uint32_t left = extra;
      uint32_t maskLength = 0;
      if (left >= 4) {
        if (!ReadU32(stream, &maskLength)) return EErrorCode(kReadFailed);
        left -= 4;
        if (maskLength > left) return EErrorCode(kReadFailed);
        record->maskLength = maskLength;
        // The first 20 bytes are kept and the rest is skipped: a mask of 36 bytes keeps 20 and
        // passes over 16.
        const uint32_t kept = maskLength < 20 ? maskLength : 20;
        if (!ReadExact(stream, record->mask, kept) || !SkipInside(stream, stream->GetLargePointer() + (maskLength - kept)))
          return EErrorCode(kReadFailed);
        left -= maskLength;
      }
      if (left >= 4) {
        uint32_t ranges = 0;
        if (!ReadU32(stream, &ranges)) return EErrorCode(kReadFailed);
        left -= 4;
        if (ranges > left || !SkipInside(stream, stream->GetLargePointer() + ranges)) return EErrorCode(kReadFailed);
        left -= ranges;
      }
      if (left > 2) {
        uint8_t nameLength = 0;
        if (!ReadExact(stream, &nameLength, 1)) return EErrorCode(kReadFailed);
        --left;
        // A name length that exceeds the extra data leaves the name empty and does not fail the
        // file. One byte gives at most 255, so name has room.
        if (nameLength <= left) {
          char name[256];
          if (!ReadExact(stream, name, nameLength)) return EErrorCode(kReadFailed);
          record->name = EString(name, nameLength);
        }
      }
      if (!SeekTo(stream, extraEnd)) return EErrorCode(kReadFailed);
    }
  }
  // Channel data follows the last record directly, layer after layer. ReadLayerImage counts its
  // offsets from here.
  imageDataPosition_ = stream->GetLargePointer();
  stream_ = stream;
  return 0;
}

// Decodes the kept header bytes on each call. After Close they are zero, so every field comes out
// as 0 and the call still returns 0.
int32_t File::GetHeader(PSDHeader* out) const {
  if (out == nullptr) return 1;
  out->signature = LoadBE32(header_);
  out->version = LoadBE16(header_ + 4);
  std::memcpy(out->reserved, header_ + 6, 6);
  out->channels = LoadBE16(header_ + 12);
  out->height = LoadBE32(header_ + 14);
  out->width = LoadBE32(header_ + 18);
  out->depth = LoadBE16(header_ + 22);
  out->mode = LoadBE16(header_ + 24);
  return 0;
}

int32_t File::GetLayerInfo(PSDLayerInfo* out, uint32_t index) const {
  if (out == nullptr || index >= layers_.GetSize()) return 1;
  const PSDLayerRecord* r = layers_.GetAt(index);
  out->left = r->left;
  out->top = r->top;
  out->width = r->right - r->left;
  out->height = r->bottom - r->top;
  if (r->maskLength != 0) {
    // The mask rectangle is stored as top, left, bottom, right. The values go into 64 bits so that
    // the subtraction below cannot overflow.
    const int64_t top = int32_t(LoadBE32(r->mask)), left = int32_t(LoadBE32(r->mask + 4)),
                  bottom = int32_t(LoadBE32(r->mask + 8)), right = int32_t(LoadBE32(r->mask + 12));
    out->maskLeft = int32_t(left);
    out->maskTop = int32_t(top);
    // A mask rectangle the file gets wrong covers nothing.
    const int64_t w = right - left, h = bottom - top;
    out->maskWidth = w < 0 || w > kPSDMaxSide ? 0 : int32_t(w);
    out->maskHeight = h < 0 || h > kPSDMaxSide ? 0 : int32_t(h);
  } else {
    // Without mask data the mask takes the layer's own rectangle, so ReadLayerImage needs no
    // special case.
    out->maskLeft = out->left;
    out->maskTop = out->top;
    out->maskWidth = out->width;
    out->maskHeight = out->height;
  }
  out->channelCount = r->channelCount;
  std::memcpy(out->channels, r->channels, sizeof(PSDChannelEntry) * r->channelCount);
  std::memcpy(out->blendKey, r->blendKey, 4);
  // Turns opacity 0 to 255 into transparency 256 to 0. The r->opacity / 128 term takes one more
  // off the upper half so that 255 gives 256 - 255 - 1 = 0; opacity 127 gives 129 and 128 gives
  // 127.
  out->transparency = 256 - r->opacity - r->opacity / 128;
  out->flags = r->flags;
  out->name = r->name;
  return 0;
}

// Hands the data over once: it is cleared after the write, so a second call gives nothing. A null
// out leaves it in place.
void File::TakeColorModeData(EStreamBuffer* out) {
  if (out == nullptr) return;
  const uint32_t n = colorModeData_.GetLength();
  if (n != 0) {
    const EStreamBufferRange range = colorModeData_.GetBuffer();
    out->Write(range.pointer, range.length);
  }
  colorModeData_.Clear();
}

// Reads t.height rows from the current stream position, which the caller must have set to the
// channel's first row. Returns 1 at the first row that cannot be read; rows stored before that
// stay in the image.
int32_t File::ReadChannelRows(ImageBuffer* image, const ChannelTarget& t, uint32_t compression, const uint16_t* counts,
                              uint8_t* packed, uint8_t* row) {
  const bool grey = (image->nFormatType & IMAGE_FORMAT_SPACE_MASK) == IMAGE_FORMAT_GREY;
  const uint32_t imageRowBytes = uint32_t((int64_t(image->nWidth) * image->nBitsPerPixel + 7) / 8);
  for (int32_t r = 0; r < t.height; ++r) {
    // A count is at most 0xFFFF, which is the size of packed, so no further check is needed.
    const bool read = compression == 1 ? ReadExact(stream_, packed, counts[r]) : ReadExact(stream_, row, t.rowBytes);
    if (!read) {
      if (t.whole) ClearRowsFrom(image, r);
      return 1;
    }
    if (compression == 1) {
      // What the packed row leaves out is 0.
      const uint32_t unpacked = UnpackBits(row, t.rowBytes, packed, counts[r]);
      std::memset(row + unpacked, 0, t.rowBytes - unpacked);
    }
    const int64_t y = int64_t(t.y0) + r;
    // Rows that are dropped or fall outside the image are skipped only after they were read,
    // because the stream has to move on to the next row.
    if (t.byte < 0 || y < 0 || y >= image->nHeight) continue;
    uint8_t* to = image->pRows[y];
    if (grey) {
      std::memcpy(to, row, t.rowBytes < imageRowBytes ? t.rowBytes : imageRowBytes);
      continue;
    }
    if (t.whole) {
      auto* p = reinterpret_cast<uint32_t*>(to);
      const uint32_t shift = 8 * uint32_t(t.byte);
      // Assigning the whole word also zeroes the other three bytes, which later channels then fill
      // or leave at 0. For red, byte 2, a value of 0xAB becomes 0x00AB0000.
      for (int32_t c = 0; c < t.width; ++c) p[c] = uint32_t(row[c]) << shift;
      continue;
    }
    int32_t first = t.x0 < 0 ? -t.x0 : 0;
    int32_t last = t.width;
    // Clips on the right after the left. With x0 = -3, a width of 10 and an image 5 wide, first is
    // 3 and last is 8, so columns 3 to 7 land on pixels 0 to 4.
    if (int64_t(t.x0) + last > image->nWidth) last = int32_t(image->nWidth - int64_t(t.x0));
    if (first >= last) continue;
    uint8_t* p = to + 4 * (int64_t(t.x0) + first) + t.byte;
    const uint8_t* from = row + first;
    const int32_t n = last - first;
    if (t.multiply) {
      // Adding 1 before dividing by 256 keeps the ends exact: 255 leaves the value as it is and 0
      // clears it. A value of 200 under 127 becomes 200 * 128 / 256 = 100.
      for (int32_t c = 0; c < n; ++c) p[4 * c] = uint8_t(uint32_t(p[4 * c]) * (uint32_t(from[c]) + 1) / 256);
    } else {
      for (int32_t c = 0; c < n; ++c) p[4 * c] = from[c];
    }
  }
  return 0;
}

// Index -1 asks for the merged image. For a layer the channels are read one after another into an
// image of the layer's size; the result is 0 on success and 1 otherwise, and a late failure leaves
// the created image partly filled.
int32_t File::ReadLayerImage(OYRImage* holder, int32_t index) {
  if (stream_ == nullptr || holder == nullptr) return 1;
  if (index == -1) return ReadMergedImage(holder);
  PSDLayerInfo info;
  if (index < 0 || GetLayerInfo(&info, uint32_t(index)) != 0) return 1;
  // No table of offsets is kept: the start is found by adding the stored lengths of all channels
  // in the layers before this one.
  uint64_t pos = imageDataPosition_;
  for (int32_t i = 0; i < index; ++i) {
    const PSDLayerRecord* r = layers_.GetAt(uint32_t(i));
    for (uint32_t c = 0; c < r->channelCount; ++c) pos += r->channels[c].length;
  }
  const uint32_t n = info.channelCount;
  const uint32_t depth = LoadBE16(header_ + 22);
  // With three or more channels the pixels are 8-bit colour; other depths are accepted only for
  // the grey format.
  if (n == 0 || (n >= 3 && depth != 8)) return 1;
  const uint32_t format = n >= 4 ? IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA : n == 3 ? IMAGE_FORMAT_COLOR : IMAGE_FORMAT_GREY;
  const int32_t bits = n >= 3 ? 32 : int32_t(depth);
  ImageBuffer* image = holder->CreateImage(format, info.width, info.height, bits, 0);
  if (image == nullptr) return 1;
  FlipImageBuffer(image);
  const bool grey = n < 3;
  const uint32_t greyRowBytes = uint32_t((int64_t(info.width) * depth + 7) / 8);
  auto* packed = static_cast<uint8_t*>(std::malloc(kMaxPackedRow));
  auto* row = static_cast<uint8_t*>(std::malloc(size_t(kPSDMaxSide) * 2 + 16));
  auto* counts = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kPSDMaxSide));
  int32_t result = packed != nullptr && row != nullptr && counts != nullptr ? 0 : 1;
  bool alphaStored = false;
  for (uint32_t k = 0; result == 0 && k < n; ++k) {
    const int16_t id = info.channels[k].id;
    // Each channel is sought by its stored length, not by where the last read stopped, so a
    // channel whose rows use fewer bytes than declared does not shift the next.
    if (!SeekTo(stream_, pos)) {
      result = 1;
      break;
    }
    pos += info.channels[k].length;
    uint16_t compression = 0;
    if (!ReadU16(stream_, &compression) || compression > 1) {
      result = 1;
      break;
    }
    ChannelTarget t{0, 0, info.width, info.height, grey ? greyRowBytes : uint32_t(info.width), -1, false};
    if (id == -2) {
      // The mask has its own rectangle, made relative to the layer here. A layer at left 100 with
      // a mask at left 90 gives x0 = -10, and the first ten columns are clipped away.
      t.x0 = info.maskLeft - info.left;
      t.y0 = info.maskTop - info.top;
      t.width = info.maskWidth;
      t.height = info.maskHeight;
      t.rowBytes = grey ? uint32_t((int64_t(t.width) * depth + 7) / 8) : uint32_t(t.width);
    }
    if (grey) {
      // Only the grey channel stores into a one-byte pixel: the others are read and dropped.
      t.byte = id == 0 ? 0 : -1;
    } else if (id >= 0 && id <= 2) {
      // Ids 0, 1 and 2 are red, green and blue, and go to bytes 2, 1 and 0.
      t.byte = 2 - id;
    } else {
      t.byte = 3;
      // The first channel outside ids 0 to 2 is stored as alpha and later ones are multiplied into
      // it, so transparency and mask combine in whichever order they come. Alpha 200 with a mask
      // value of 127 ends as 100.
      t.multiply = alphaStored;
      alphaStored = true;
    }
    // This is the size row was allocated with. It holds the widest 16-bit grey row; anything
    // longer is refused before it is read.
    if (t.rowBytes > size_t(kPSDMaxSide) * 2 + 16) {
      result = 1;
      break;
    }
    if (compression == 1) {
      // t.height fits the table of kPSDMaxSide counts: Open limits the layer's height and
      // GetLayerInfo the mask's.
      for (int32_t r = 0; r < t.height && result == 0; ++r) {
        if (!ReadU16(stream_, &counts[r])) result = 1;
      }
      if (result != 0) break;
    }
    result = ReadChannelRows(image, t, compression, counts, packed, row);
  }
  std::free(packed);
  std::free(row);
  std::free(counts);
  return result;
}

// Draws from the data after the layer section, whose rows follow each other without stored channel
// lengths. Channels must therefore be read strictly in order, and each read has to leave the
// stream at the start of the next.
int32_t File::ReadMergedImage(OYRImage* holder) {
  if (stream_ == nullptr || holder == nullptr) return 1;
  PSDHeader header;
  GetHeader(&header);
  const uint32_t channels = header.channels;
  if (channels == 0 || (channels >= 3 && header.depth != 8)) return 1;
  if (header.width < 1 || header.height < 1 || header.width > 0x7FFFFFFF || header.height > 0x7FFFFFFF ||
      uint64_t(header.width) * header.height > kMaxLoaderPixels)
    return 1;
  const int32_t w = int32_t(header.width), h = int32_t(header.height);
  const bool grey = channels < 3;
  const uint32_t format =
      channels >= 4 ? IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA : channels == 3 ? IMAGE_FORMAT_COLOR : IMAGE_FORMAT_GREY;
  const uint64_t rowBytes = grey ? (uint64_t(w) * header.depth + 7) / 8 : uint64_t(w);
  if (!SeekTo(stream_, layerSectionEnd_)) return 1;
  uint16_t compression = 0;
  if (!ReadU16(stream_, &compression) || compression > 1) return 1;
  // The count table must lie inside the file before it is allocated.
  const uint64_t tableBytes = compression == 1 ? uint64_t(channels) * uint32_t(h) * 2 : 0;
  if (tableBytes > stream_->GetLargeLength() - stream_->GetLargePointer() || rowBytes > 0x7FFFFFFF) return 1;
  // The first channel writes every pixel whole (rows it cannot read cleared), so the image is made
  // without the heap's zero fill.
  ImageBuffer* image = holder->CreateImage(format, w, h, grey ? int32_t(header.depth) : 32, IMAGE_UNZEROED_PIXELS);
  if (image == nullptr) return 1;
  FlipImageBuffer(image);
  // Asks for at least 2 bytes, since a null result for size 0 would look like a lack of memory.
  auto* counts = static_cast<uint16_t*>(std::malloc(tableBytes != 0 ? size_t(tableBytes) : 2));
  auto* packed = static_cast<uint8_t*>(std::malloc(kMaxPackedRow));
  auto* row = static_cast<uint8_t*>(std::malloc(size_t(rowBytes)));
  int32_t result = counts != nullptr && packed != nullptr && row != nullptr ? 0 : 1;
  bool channelsDone = false;
  if (result == 0 && tableBytes != 0) {
    auto* raw = reinterpret_cast<uint8_t*>(counts);
    if (!ReadExact(stream_, raw, uint32_t(tableBytes))) result = 1;
    // The table is converted in place: both bytes of an entry are loaded before the same two bytes
    // are overwritten.
    for (uint64_t i = 0; result == 0 && i < tableBytes / 2; ++i) counts[i] = LoadBE16(raw + 2 * i);
  }
  // The pixels were not zeroed when the image was made, so failing before the first row would
  // otherwise leave stray memory in it.
  if (result != 0) ClearRowsFrom(image, 0);
  // A stream in memory holding the whole data is read a row of every channel at a time.
  if (result == 0 && (channels == 3 || channels == 4) && stream_->IsKindOf(EMemoryFile::kClassName) &&
      static_cast<EMemoryFile*>(stream_)->GetBuffer() != nullptr) {
    auto* rows = static_cast<uint8_t*>(std::malloc(size_t(channels) * size_t(w)));
    const uint64_t at = stream_->GetLargePointer(), length = stream_->GetLargeLength();
    // A result of 0 means the fast path did not apply, for instance because the data is cut short.
    // The loop below then starts from the same position and stores as many rows as there are.
    const uint64_t used = rows != nullptr && at <= length
                              ? ReadInterleavedRows(image, channels, compression, counts,
                                                    static_cast<EMemoryFile*>(stream_)->GetBuffer() + at,
                                                    length - at, rows)
                              : 0;
    std::free(rows);
    if (used != 0) {
      // Left where the channel-by-channel read leaves it: past the data.
      stream_->SeekLarge(int64_t(at + used), UVOFileObject::seekBegin);
      channelsDone = true;
    }
  }
  for (uint32_t k = 0; result == 0 && !channelsDone && k < channels; ++k) {
    ChannelTarget t{0, 0, w, h, uint32_t(rowBytes), -1, false};
    // Only channel 0 stores into a one-byte pixel.
    if (grey) {
      t.byte = k == 0 ? 0 : -1;
    } else {
      t.byte = k <= 2 ? int32_t(2 - k) : 3;
      // Channels beyond the fourth are multiplied into the alpha byte, as further channels of a
      // layer are.
      t.multiply = k >= 4;
    }
    // The first channel sets whole pixels and so must come before the others, which touch just one
    // byte each.
    t.whole = k == 0;
    // The table holds h counts for channel 0, then h for channel 1 and so on, so channel k starts
    // at k * h. Without compression counts is not read.
    result = ReadChannelRows(image, t, compression, counts + (tableBytes != 0 ? size_t(k) * size_t(h) : 0), packed,
                             row);
  }
  std::free(counts);
  std::free(packed);
  std::free(row);
  return result;
}

// Checks the image and the stream before anything is written, then puts out the header, the empty
// colour-mode section and the resources. The merged image is only packed here, because in the file
// it comes after the layers, which are not known yet.
EErrorCode File::BeginWrite(UVOFileObject* stream, const ImageBufferView* image) {
  Close();
  if (image == nullptr) return EErrorCode("ベース画像がありません");
  uint16_t channels, mode;
  switch (image->nBitsPerPixel) {
    case 8:
      channels = 1;
      mode = image->nFormatType == IMAGE_FORMAT_GREY ? 1 : 2;
      break;
    case 24:
      channels = 3;
      mode = 3;
      break;
    case 32:
      channels = HasAlpha(image) ? 4 : 3;
      mode = 3;
      break;
    default:
      return EErrorCode("対応していない画像フォーマットです");
  }
  // A packed row's count is 16 bits: the format's own side limit keeps it there.
  if (image->nWidth < 1 || image->nHeight < 1 || image->nWidth > kPSDMaxSide || image->nHeight > kPSDMaxSide)
    return EErrorCode("対応していない画像フォーマットです");
  if (stream == nullptr) return EErrorCode("ファイルへの書き出しに失敗しました");
  std::memset(header_, 0, sizeof header_);
  StoreBE32(header_, kSignature);
  StoreBE16(header_ + 4, 1);
  StoreBE16(header_ + 12, channels);
  StoreBE32(header_ + 14, uint32_t(image->nHeight));
  StoreBE32(header_ + 18, uint32_t(image->nWidth));
  StoreBE16(header_ + 22, 8);
  StoreBE16(header_ + 24, mode);
  // Colour-mode length 0, then resources of 28 bytes: the resolution block at 72 pixels per inch.
  uint8_t tail[4 + 4 + 28] = {};
  StoreBE32(tail + 4, 28);
  uint8_t* r = tail + 8;
  // The block is 4 bytes of signature, 2 of id, 2 of empty name, 4 of size and 16 of data, 28 in
  // all. 0x00480000 is 72 in 16.16 fixed point.
  StoreBE32(r, kBlendSignature);
  StoreBE16(r + 4, 0x03ED);
  StoreBE32(r + 8, 16);
  StoreBE32(r + 12, 0x00480000);
  StoreBE16(r + 16, 1);
  StoreBE16(r + 18, 2);
  StoreBE32(r + 20, 0x00480000);
  StoreBE16(r + 24, 1);
  StoreBE16(r + 26, 2);
  if (stream->Write(header_, 26) != 26 || stream->Write(tail, sizeof tail) != sizeof tail)
    return EErrorCode("ファイルへの書き出しに失敗しました");
  stream_ = stream;
  return EncodeMergedImage(image);
}

EErrorCode File::EncodeMergedImage(const ImageBufferView* image) {
  if (image == nullptr) return EErrorCode("ベース画像が指定されていません");
  // Must give the same channel count that BeginWrite put in the header: 1 for 8 bits, 3 for 24,
  // and 3 or 4 for 32 depending on alpha.
  const uint32_t channels = image->nBitsPerPixel == 32 ? (HasAlpha(image) ? 4 : 3) : uint32_t(image->nBitsPerPixel + 7) / 8;
  int32_t bytes[4];
  // Stored order is red, green, blue while pixels hold blue first, hence bytes 2, 1, 0. Alpha
  // stays at byte 3 and a single channel at byte 0.
  for (uint32_t k = 0; k < channels && k < 4; ++k) bytes[k] = channels >= 3 && k <= 2 ? int32_t(2 - k) : int32_t(k);
  mergedImageBytes_.Clear();
  if (!PackChannels(&mergedImageBytes_, image, bytes, channels, true, nullptr))
    return EErrorCode("ファイルへの書き出しに失敗しました");
  return 0;
}

// Builds the layer's record and packed channels in memory; nothing reaches the stream before
// EndWrite. Layers are written in the order they are added. The record and its data join their
// lists only after packing succeeded, so both lists stay the same length.
EErrorCode File::AddLayer(const PSDLayerDescription* layer) {
  if (layer == nullptr || layer->image == nullptr) return EErrorCode("レイヤー画像がありません");
  const ImageBufferView* image = layer->image;
  if (image->nWidth < 1 || image->nHeight < 1 || image->nWidth > kPSDMaxSide || image->nHeight > kPSDMaxSide ||
      image->nBitsPerPixel < 8)
    return EErrorCode("対応していない画像フォーマットです");
  auto* record = new PSDLayerRecord;
  record->top = layer->top;
  record->left = layer->left;
  record->bottom = layer->top + image->nHeight;
  record->right = layer->left + image->nWidth;
  record->channelCount = uint32_t(image->nBitsPerPixel / 8);
  StoreBE32(record->blendSignature, kBlendSignature);
  StoreBE32(record->blendKey, layer->blendKey);
  const int32_t t = layer->transparency;
  // Turns transparency back into opacity: 0 gives -1, which is 255 in a byte, 127 gives 128 and
  // 129 gives 127.
  record->opacity = uint8_t((t / 128 - t - 1) & 0xFF);
  if (layer->name != nullptr) {
    record->name = EString(layer->name);
  } else {
    record->name = EString("Layer ");
    record->name += EString(int32_t(layers_.GetSize() + 1), 0);
  }
  // The length is stored in one byte, so 255 is the longest name that can be written.
  if (record->name.GetLength() > 255) record->name = record->name.Left(255);
  // Channel ids and the pixel byte each one takes.
  const bool alpha = HasAlpha(image);
  const uint32_t n = record->channelCount;
  int32_t bytes[kPSDMaxChannels];
  for (uint32_t k = 0; k < n; ++k) {
    int16_t id;
    if (!alpha) {
      id = int16_t(k);
      bytes[k] = n >= 3 && k <= 2 ? int32_t(2 - k) : int32_t(k);
    } else if (k == 0) {
      // With alpha the transparency channel goes first. For 32 bits the ids -1, 0, 1, 2 take bytes
      // 3, 2, 1, 0.
      id = -1;
      bytes[k] = int32_t(n) - 1;
    } else if (k <= 3) {
      id = int16_t(k - 1);
      bytes[k] = int32_t(3 - k);
    } else {
      id = int16_t(k);
      bytes[k] = int32_t(k) - 1;
    }
    record->channels[k].id = id;
  }
  auto* channelData = new EStreamBuffer;
  uint32_t lengths[kPSDMaxChannels] = {};
  if (!PackChannels(channelData, image, bytes, n, false, lengths)) {
    delete channelData;
    delete record;
    return EErrorCode("書き出しに失敗しました");
  }
  // The lengths are known only after packing, which is why the record is written out after the
  // channel data was built.
  for (uint32_t k = 0; k < n; ++k) record->channels[k].length = lengths[k];
  // The record's bytes.
  EStreamBuffer* out = &layerRecordBytes_;
  PutU32(out, uint32_t(record->top));
  PutU32(out, uint32_t(record->left));
  PutU32(out, uint32_t(record->bottom));
  PutU32(out, uint32_t(record->right));
  PutU16(out, uint16_t(n));
  for (uint32_t k = 0; k < n; ++k) {
    PutU16(out, uint16_t(record->channels[k].id));
    PutU32(out, record->channels[k].length);
  }
  out->Write(record->blendSignature, 4);
  out->Write(record->blendKey, 4);
  const uint8_t flags[4] = {record->opacity, 0, 0, 0};
  out->Write(flags, 4);
  const uint32_t nameLength = record->name.GetLength();
  // 50 is all of the extra data except the name's characters: 4 for the mask length, 4 for the
  // ranges length, 40 of ranges, 1 length byte and 1 closing zero. "Layer 1" has 7 characters, so
  // 57 is stored.
  PutU32(out, nameLength + 50);
  PutU32(out, 0);
  PutU32(out, 40);
  static const uint8_t kRange[4] = {0x00, 0x00, 0xFF, 0xFF};
  // Ten groups of 4 bytes make up the 40 announced above.
  for (int i = 0; i < 10; ++i) out->Write(kRange, 4);
  const uint8_t length = uint8_t(nameLength);
  out->Write(&length, 1);
  out->Write(record->name.GetBuffer(), nameLength);
  const uint8_t zero = 0;
  out->Write(&zero, 1);
  layers_.Add(record);
  channelStreams_.Add(channelData);
  return 0;
}

// Writes the layer section and then the merged image kept since BeginWrite. The channel data is
// freed afterwards but the records stay, so after a file with layers a second call finds unequal
// counts and is refused.
EErrorCode File::EndWrite() {
  if (stream_ == nullptr) return EErrorCode("書き出しの準備が出来ていません");
  if (channelStreams_.GetSize() != layers_.GetSize()) return EErrorCode("書き出し情報が不正です");
  const char* failed = "書き出しに失敗しました";
  const uint32_t n = layers_.GetSize();
  if (n != 0) {
    // The inner length covers the 2-byte layer count, the records and all channel data; the outer
    // one adds the 4 bytes of the inner length field. Records of 100 bytes and channels of 300
    // give 402 and 406. The sum is kept in 64 bits so that a size beyond the 32-bit field is
    // noticed before anything is written.
    uint64_t length = uint64_t(layerRecordBytes_.GetLength()) + 2;
    for (uint32_t i = 0; i < n; ++i) length += channelStreams_.GetAt(i)->GetLength();
    if (length + 4 > 0xFFFFFFFFu) return EErrorCode(failed);
    uint8_t head[10];
    StoreBE32(head, uint32_t(length + 4));
    StoreBE32(head + 4, uint32_t(length));
    StoreBE16(head + 8, uint16_t(n));
    if (stream_->Write(head, 10) != 10 || !WriteAll(stream_, &layerRecordBytes_)) return EErrorCode(failed);
    imageDataPosition_ = stream_->GetLargePointer();
    // All records come first and then all channel data in the same layer order, which is what the
    // offset sum in ReadLayerImage relies on.
    for (uint32_t i = 0; i < n; ++i) {
      if (!WriteAll(stream_, channelStreams_.GetAt(i))) return EErrorCode(failed);
    }
  } else {
    uint8_t head[8];
    // Without layers the section is just a zero inner length, 4 bytes long, which Open takes as no
    // layers.
    StoreBE32(head, 4);
    StoreBE32(head + 4, 0);
    if (stream_->Write(head, 8) != 8) return EErrorCode(failed);
  }
  if (!WriteAll(stream_, &mergedImageBytes_)) return EErrorCode(failed);
  channelStreams_.DeleteAll();
  return 0;
}

}  // namespace PSD
