// The PSD reader and writer (version 1, 8 bits per channel; all numbers big-endian):
//   header, 26 bytes: "8BPS", version u16, 6 reserved, channels u16, height u32, width u32,
//     depth u16 (bits per channel), colour mode u16
//   colour-mode data: u32 length and the bytes (kept when read; written empty)
//   image resources: u32 length and the resources (skipped when read; written: one resolution block)
//   layer and mask section: u32 length L (0: no layers), then u32 layer-info length, i16 layer count
//     (negative: the same number), the layer records, and every layer's channel data in record order
//   merged image: u16 compression (0 raw, 1 PackBits), for PackBits channels x height u16 row byte
//     counts, then the rows of every channel
// A layer record: top, left, bottom, right (i32); channel count u16 (at most 24); per channel i16 id
// (0 red, 1 green, 2 blue, -1 transparency, -2 user mask) and u32 data length; "8BIM", the blend key
// (4 bytes), opacity, clipping, flags, filler; u32 extra-data length E and E bytes: u32 mask length
// and the mask data (its rectangle first), u32 blending-ranges length and the ranges, the name as a
// length byte and the characters. A layer's channel data: per channel u16 compression, for PackBits
// one u16 count per row, then the rows.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/FileObject.h"
#include "base/PtrArray.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "graphics/ImageBuffer.h"
#include "media/OYRImage.h"

// The header in native byte order.
struct PSDHeader {
  uint32_t signature;
  uint16_t version;
  uint8_t reserved[6];
  uint16_t channels;
  uint32_t height;
  uint32_t width;
  uint16_t depth;
  uint16_t mode;
};

struct PSDChannelEntry {
  int16_t id;
  uint32_t length;
};

constexpr uint32_t kPSDMaxChannels = 24;
// The largest side of an image the format's first version holds.
constexpr int32_t kPSDMaxSide = 30000;

struct PSDLayerInfo {
  int32_t left, top, width, height;
  int32_t maskLeft, maskTop, maskWidth, maskHeight;
  uint32_t channelCount;
  PSDChannelEntry channels[kPSDMaxChannels];
  uint8_t blendKey[4];
  int32_t transparency;  // 0 opaque .. 256 invisible
  uint8_t flags;
  EString name;
};

// A layer to write: its image, name (null: "Layer n"), position, transparency (0-256) and blend key
// (the key's four characters as a big-endian number).
struct PSDLayerDescription {
  const ImageBufferView* image;
  const char* name;
  int32_t left;
  int32_t top;
  int32_t transparency;
  uint32_t blendKey;
};

// A layer record as read or added.
class PSDLayerRecord : public UVOObject {
  UVO_DECLARE_CLASS(PSDLayerRecord)

 public:
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  uint32_t channelCount = 0;
  PSDChannelEntry channels[kPSDMaxChannels] = {};
  uint8_t blendSignature[4] = {};
  uint8_t blendKey[4] = {};
  uint8_t opacity = 255, clipping = 0, flags = 0, filler = 0;
  uint32_t maskLength = 0;
  uint8_t mask[20] = {};
  EString name;
};

namespace PSD {

class File : public UVOObject {
  UVO_DECLARE_CLASS_AS("PSD::File")

 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  // Reads the header, the colour-mode data and the layer records: null or a message.
  EErrorCode Open(UVOFileObject* stream);
  void Close();
  int32_t GetHeader(PSDHeader* out) const;
  uint32_t GetLayerCount() const { return layers_.GetSize(); }
  // 0, or 1 for an index not below the count.
  int32_t GetLayerInfo(PSDLayerInfo* out, uint32_t index) const;
  // Moves the colour-mode bytes to the end of the caller's stream.
  void TakeColorModeData(EStreamBuffer* out);
  // The layer's image (index -1: the merged image) made in the holder: 0 or 1.
  int32_t ReadLayerImage(OYRImage* holder, int32_t index);
  int32_t ReadMergedImage(OYRImage* holder);

  EErrorCode BeginWrite(UVOFileObject* stream, const ImageBufferView* image);
  EErrorCode AddLayer(const PSDLayerDescription* layer);
  EErrorCode EndWrite();

 private:
  // The channel rows of one image: a layer's channels or the merged image's.
  struct ChannelTarget;
  int32_t ReadChannelRows(ImageBuffer* image, const ChannelTarget& target, uint32_t compression,
                          const uint16_t* counts, uint8_t* packed, uint8_t* row);
  EErrorCode EncodeMergedImage(const ImageBufferView* image);

  UVOFileObject* stream_ = nullptr;
  uint8_t header_[26] = {};
  EStreamBuffer colorModeData_;
  EObjArray<PSDLayerRecord> layers_;
  uint64_t imageDataPosition_ = 0;
  uint64_t layerSectionEnd_ = 0;
  EStreamBuffer layerRecordBytes_;
  EObjArray<EStreamBuffer> channelStreams_;
  EStreamBuffer mergedImageBytes_;
};

}  // namespace PSD

// PackBits: the unpacked (or packed) length written.
uint32_t UnpackBits(uint8_t* destination, uint32_t destinationLength, const uint8_t* source, uint32_t sourceLength);
uint32_t PackBits(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t sourceLength);
