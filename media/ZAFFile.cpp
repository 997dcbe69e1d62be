/*
 * Reads a ZAF container's headers, texts, sequence table and palette, and writes the header half
 * of a new one. When reading, Open() goes as deep into the container as it is asked to and notes
 * in contentFlags what it found. When writing, state_ enforces the order of calls: Open(),
 * WriteHeader(), the information records, EndHeader(), and only then a stream. WriteHeader()
 * leaves the header record open for the calls that follow. EndStream() later rewrites parts of
 * that record, so their positions are noted on the way.
 */
#include "media/ZAFFile.h"

#include <algorithm>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/LittleEndian.h"

UVO_IMPLEMENT_CLASS(ZAFFile, PWBFile)
UVO_IMPLEMENT_CLASS(ZAFAnimationWriter, UVOObject)

namespace {

// Each word goes through LoadLE32(), so the result does not depend on the byte order of the host.
void DecodeWords(const uint8_t* bytes, uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) words[i] = LoadLE32(bytes + 4 * i);
}

void EncodeWords(const uint32_t* words, uint32_t count, uint8_t* bytes) {
  for (uint32_t i = 0; i < count; ++i) StoreLE32(bytes + 4 * i, words[i]);
}

// Indexed by the kind given to ZAFAnimationWriter::Open(), which falls back to entry 0 for a kind
// outside 0 to 2.
const char* const kTypeTexts[3] = {"Varni Rasterized Image", "Kinetic Encoded Lapped Orthogonal Sound data",
                                   "Moving Varni Image"};

}  // namespace

void ZAFFileHeader::Decode(const uint8_t bytes[kSize]) {
  uint32_t w[5];
  DecodeWords(bytes, w, 5);
  version = w[0], contentFlags = w[1], keyFrameInterval = w[2], frameCount = w[3], totalTime = w[4];
}

void ZAFFileHeader::Encode(uint8_t bytes[kSize]) const {
  const uint32_t w[5] = {version, contentFlags, keyFrameInterval, frameCount, totalTime};
  EncodeWords(w, 5, bytes);
}

void ZAFImageInfoHeader::Decode(const uint8_t bytes[kSize]) {
  uint32_t w[9];
  DecodeWords(bytes, w, 9);
  version = w[0], transformation = w[1], architecture = int32_t(w[2]), formatType = w[3];
  width = int32_t(w[4]), height = int32_t(w[5]), bitsPerPixel = w[6], colourKey = w[7], sampling = w[8];
  // Nine words fill bytes 0 to 35, reserved1 bytes 36 to 51, blockDegree 52 to 55 and reserved2 56
  // to 67. The reserved bytes are kept as read, so Encode() writes them back unchanged.
  std::memcpy(reserved1, bytes + 36, 16);
  blockDegree = LoadLE32(bytes + 52);
  std::memcpy(reserved2, bytes + 56, 12);
}

void ZAFImageInfoHeader::Encode(uint8_t bytes[kSize]) const {
  const uint32_t w[9] = {version, transformation, uint32_t(architecture), formatType, uint32_t(width),
                         uint32_t(height), bitsPerPixel, colourKey, sampling};
  EncodeWords(w, 9, bytes);
  std::memcpy(bytes + 36, reserved1, 16);
  StoreLE32(bytes + 52, blockDegree);
  std::memcpy(bytes + 56, reserved2, 12);
}

void ZAFSoundInfoHeader::Decode(const uint8_t bytes[kSize]) {
  uint32_t w[10];
  DecodeWords(bytes, w, 10);
  version = w[0], transformation = w[1], architecture = int32_t(w[2]), channelCount = w[3];
  frequency = w[4], reserved = w[5], subbandDegree = w[6], totalSamples = w[7], lappedDegree = w[8];
  bitsPerSample = w[9];
}

void ZAFSoundInfoHeader::Encode(uint8_t bytes[kSize]) const {
  const uint32_t w[10] = {version,  transformation, uint32_t(architecture), channelCount, frequency,
                          reserved, subbandDegree,  totalSamples,           lappedDegree, bitsPerSample};
  EncodeWords(w, 10, bytes);
}

// Unlike the other headers this one starts with four single bytes; the sample count is a word at
// offset 4.
void ZAFSoundBlockHeader::Decode(const uint8_t bytes[kSize]) {
  version = bytes[0], flags = bytes[1], reserved[0] = bytes[2], reserved[1] = bytes[3];
  sampleCount = LoadLE32(bytes + 4);
}

void ZAFSoundBlockHeader::Encode(uint8_t bytes[kSize]) const {
  bytes[0] = version, bytes[1] = flags, bytes[2] = reserved[0], bytes[3] = reserved[1];
  StoreLE32(bytes + 4, sampleCount);
}

// All eight bytes are compared, so id must point to at least eight. A null record matches nothing.
bool IsRecordId(const PWBRecordFrame* record, const char* id) {
  return record != nullptr && std::memcmp(record->id, id, 8) == 0;
}

// The bytes FF FE mark little-endian UTF-16; other text goes through the narrow string
// constructor. If the allocation fails, the text keeps its old value.
void DecodeZAFText(const uint8_t* body, uint32_t length, EWideString* text) {
  if (length >= 2 && body[0] == 0xFF && body[1] == 0xFE) {
    // An odd last byte is dropped: a length of 7 gives (7 - 2) / 2 = 2 units.
    const uint32_t units = (length - 2) / 2;
    char16_t* wide = static_cast<char16_t*>(GlobalAllocate((size_t(units) + 1) * sizeof(char16_t)));
    if (wide == nullptr) return;
    for (uint32_t i = 0; i < units; ++i) wide[i] = char16_t(body[2 + 2 * i] | body[3 + 2 * i] << 8);
    wide[units] = 0;
    *text = wide;
    GlobalFree(wide);
    return;
  }
  const EWideString converted(reinterpret_cast<const char*>(body), int32_t(length));
  *text = converted;
}

// ---- reader ----

ZAFFile::~ZAFFile() {
  FreeSequence();
  Close();
}

void ZAFFile::FreeSequence() {
  GlobalFree(sequence_);
  sequence_ = nullptr;
  sequenceCount_ = 0;
}

// A depth of 0 or less opens the container alone, 1 reads the header records, 2 also enters the
// stream, and more walks to the first image frame and stays inside its record, reading any palette
// met on the way.
EErrorCode ZAFFile::Open(UVOFileObject* stream, int32_t depth) {
  contentFlags = 0;
  FreeSequence();
  if (PWBFile::Open(stream, nullptr) != 0) return 1;
  if (depth <= 0) return 0;
  if (EErrorCode result = ReadHeaderRecords(); result != 0) return result;
  if (depth == 1) return 0;
  if (DescendFile(zaf_id::kStream) != 0) return 1;
  if (depth == 2) return 0;
  for (;;) {
    // Fails when the stream runs out of records, so a file without an image frame gives an error
    // at this depth.
    if (DescendFile(nullptr) != 0) return 1;
    if (IsRecordId(GetCurrentRecord(), zaf_id::kImageFrame)) return 0;
    if (IsRecordId(GetCurrentRecord(), zaf_id::kPalette)) ReadPalette();
    AscendFile();
  }
}

EErrorCode ZAFFile::ReadHeaderRecords() {
  if (DescendFile(zaf_id::kHeader) != 0 || DescendFile(zaf_id::kFileHeader) != 0) return 1;
  // One buffer serves three kinds of header. Image information is the longest, with 68 bytes
  // against 40 for sound and 20 for the file header.
  uint8_t bytes[ZAFImageInfoHeader::kSize];
  const uint32_t got = Read(bytes, ZAFFileHeader::kSize);
  if (got < ZAFFileHeader::kSize) return EErrorCode("ZAF ファイルヘッダを読み込めませんでした。");
  fileHeader.Decode(bytes);
  AscendFile();
  contentFlags |= kFileHeaderRead;
  if (fileHeader.version > ZAFFileHeader::kVersion) return EErrorCode("ZAF ファイルバージョンが不正です。");
  // The records may come in any order, and one with an unknown id is left again without being
  // read.
  while (DescendFile(nullptr) == 0) {
    const PWBRecordFrame* record = GetCurrentRecord();
    if (IsRecordId(record, zaf_id::kPreviewInfo) || IsRecordId(record, zaf_id::kImageInfo)) {
      const bool preview = IsRecordId(record, zaf_id::kPreviewInfo);
      const uint32_t n = Read(bytes, ZAFImageInfoHeader::kSize);
      // A short record is stored as far as it goes but does not count as read.
      std::memset(bytes + n, 0, ZAFImageInfoHeader::kSize - n);
      if (n == ZAFImageInfoHeader::kSize) {
        (preview ? previewInfo : imageInfo).Decode(bytes);
        contentFlags |= preview ? kPreviewInfoRead : kImageInfoRead;
      }
    } else if (IsRecordId(record, zaf_id::kSoundInfo)) {
      if (Read(bytes, ZAFSoundInfoHeader::kSize) == ZAFSoundInfoHeader::kSize) {
        soundInfo.Decode(bytes);
        contentFlags |= kSoundInfoRead;
      }
    } else if (IsRecordId(record, zaf_id::kSequence)) {
      ReadSequence();
    } else if (IsRecordId(record, zaf_id::kRights)) {
      contentFlags |= kRightsSeen;
      ReadText(&rightsText);
    } else if (IsRecordId(record, zaf_id::kDescription)) {
      contentFlags |= kDescriptionSeen;
      ReadText(&descriptionText);
    }
    AscendFile();
  }
  AscendFile();
  // Either kind of information is enough, so a file with sound alone passes.
  if ((contentFlags & (kImageInfoRead | kSoundInfoRead)) == 0)
    return EErrorCode("画像情報ヘッダが見つかりませんでした。");
  return 0;
}

void ZAFFile::ReadSequence() {
  FreeSequence();
  // Capped, then rounded down to whole entries of 8 bytes: a body of 20 bytes gives 16, two
  // entries.
  const uint64_t length = std::min<uint64_t>(GetLargeLength(), kMaxBodyRead) / 8 * 8;
  if (length == 0) {
    // An empty table counts as read, with no memory allocated and a count of zero.
    contentFlags |= kSequenceRead;
    return;
  }
  sequence_ = static_cast<ZAFSequenceEntry*>(GlobalAllocate(size_t(length)));
  if (sequence_ == nullptr) return;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(sequence_);
  const uint32_t got = Read(bytes, uint32_t(length));
  // Only whole entries that arrived are handed out.
  sequenceCount_ = got / 8;
  // Converted in place: both words of an entry are loaded before its slot is overwritten. This
  // relies on ZAFSequenceEntry taking exactly 8 bytes.
  for (uint32_t i = 0; i < sequenceCount_; ++i) {
    const uint32_t frame = LoadLE32(bytes + 8 * i), repeat = LoadLE32(bytes + 8 * i + 4);
    sequence_[i] = {frame, repeat};
  }
  // After a short read the entries that arrived can be used, but the flag stays clear.
  if (got == length) contentFlags |= kSequenceRead;
}

void ZAFFile::ReadText(EWideString* text) {
  const uint32_t length = uint32_t(std::min<uint64_t>(GetLargeLength(), kMaxBodyRead));
  // The two spare bytes hold a terminator wide enough for both narrow text and UTF-16.
  uint8_t* body = static_cast<uint8_t*>(GlobalAllocate(size_t(length) + 2));
  if (body == nullptr) return;
  const uint32_t got = Read(body, length);
  body[got] = 0;
  body[got + 1] = 0;
  DecodeZAFText(body, got, text);
  GlobalFree(body);
}

void ZAFFile::ReadPalette() {
  // Cleared first, so a short record leaves the remaining entries zero.
  std::memset(palette, 0, sizeof palette);
  Read(palette, sizeof palette);
  contentFlags |= kPaletteRead;
}

// ---- writer, header half ----

ZAFAnimationWriter::~ZAFAnimationWriter() { Close(); }

// Whatever was open before is finished first. state_ leaves kClosed only on success, so after a
// failure the other write calls refuse to run.
EErrorCode ZAFAnimationWriter::Open(UVOFileObject* stream, int32_t kind) {
  Close();
  PWBFileHeader header;
  const char* text = kind >= 0 && kind < 3 ? kTypeTexts[kind] : kTypeTexts[0];
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeMedia, text);
  if (stream == nullptr || file_.Open(stream, &header) != 0 || !file_.IsWriteMode()) {
    file_.Close();
    return EErrorCode("ファイルヘッダの書き出しに失敗しました。");
  }
  state_ = kOpen;
  return 0;
}

int32_t ZAFAnimationWriter::WriteRecord(const char* id, const void* bytes, uint32_t length) {
  if (file_.DescendFile(id) != 0) return 1;
  const uint32_t written = length == 0 ? 0 : file_.Write(bytes, length);
  file_.AscendFile();
  return written == length ? 0 : 1;
}

int32_t ZAFAnimationWriter::WriteHeader(uint32_t keyFrameInterval, uint32_t soundKeyInterval,
                                        uint32_t groupLength) {
  if (state_ != kOpen) return 1;
  if (file_.DescendFile(zaf_id::kHeader) != 0) return 1;
  // Flags, frame count and total time are not known yet. The record goes out with zeros to hold
  // its place until EndStream() rewrites it.
  fileHeader_ = {ZAFFileHeader::kVersion, 0, keyFrameInterval, 0, 0};
  uint8_t bytes[ZAFFileHeader::kSize];
  fileHeader_.Encode(bytes);
  if (WriteRecord(zaf_id::kFileHeader, bytes, sizeof bytes) != 0) return 1;
  keyFrameInterval_ = keyFrameInterval;
  soundKeyInterval_ = soundKeyInterval;
  groupLength_ = groupLength == 0 ? 1 : groupLength;
  frameCount_ = 0;
  soundBlockCount_ = 0;
  totalSampleCount_ = 0;
  sequenceWritten_ = 0;
  // Makes the first sound block of a movie a key block.
  keyFrameSinceSound_ = 1;
  state_ = kWritingHeader;
  return 0;
}

int32_t ZAFAnimationWriter::WritePreviewInfo(const ZAFImageInfoHeader& info) {
  if (state_ != kWritingHeader) return 1;
  uint8_t bytes[ZAFImageInfoHeader::kSize];
  info.Encode(bytes);
  if (WriteRecord(zaf_id::kPreviewInfo, bytes, sizeof bytes) != 0) return 1;
  previewInfo_ = info;
  return 0;
}

int32_t ZAFAnimationWriter::WriteImageInfo(const ZAFImageInfoHeader& info) {
  if (state_ != kWritingHeader) return 1;
  uint8_t bytes[ZAFImageInfoHeader::kSize];
  info.Encode(bytes);
  if (WriteRecord(zaf_id::kImageInfo, bytes, sizeof bytes) != 0) return 1;
  imageInfo_ = info;
  // BeginStream() builds the image encoders from this bit, so it is set only once the record has
  // been stored.
  fileHeader_.contentFlags |= ZAFFileHeader::kImageInfo;
  return 0;
}

int32_t ZAFAnimationWriter::WriteSoundInfo(const ZAFSoundInfoHeader& info) {
  if (state_ != kWritingHeader) return 1;
  // Taken before the record is entered, so it marks the record's own start. EndStream() writes the
  // whole record again from there, with the final sample total.
  soundInfoPosition_ = file_.GetLargePointer();
  uint8_t bytes[ZAFSoundInfoHeader::kSize];
  info.Encode(bytes);
  if (WriteRecord(zaf_id::kSoundInfo, bytes, sizeof bytes) != 0) return 1;
  soundInfo_ = info;
  fileHeader_.contentFlags |= ZAFFileHeader::kSoundInfo;
  return 0;
}

int32_t ZAFAnimationWriter::WriteRightsText(const void* bytes, uint32_t length) {
  if (state_ != kWritingHeader) return 1;
  return WriteRecord(zaf_id::kRights, bytes, length);
}

int32_t ZAFAnimationWriter::WriteDescription(const void* bytes, uint32_t length) {
  if (state_ != kWritingHeader) return 1;
  return WriteRecord(zaf_id::kDescription, bytes, length);
}

int32_t ZAFAnimationWriter::WriteSequence(const ZAFSequenceEntry* entries, uint32_t count) {
  if (state_ != kWritingHeader) return 1;
  // The largest count allowed gives 0x1FFFFFFF * 8 = 0xFFFFFFF8 bytes, which still fits in 32
  // bits.
  if (count > 0x1FFFFFFFu || (count != 0 && entries == nullptr)) return 1;
  if (file_.DescendFile(zaf_id::kSequence) != 0) return 1;
  int32_t failed = 0;
  for (uint32_t i = 0; i < count && failed == 0; ++i) {
    uint8_t bytes[8];
    StoreLE32(bytes, entries[i].frameIndex);
    StoreLE32(bytes + 4, entries[i].repeatCount);
    failed = file_.Write(bytes, 8) == 8 ? 0 : 1;
  }
  file_.AscendFile();
  if (failed != 0) return 1;
  // Counts table entries, not stored frames. The mark set below keeps EndStream() from replacing
  // it.
  fileHeader_.frameCount = count;
  sequenceWritten_ = 1;
  return 0;
}

int32_t ZAFAnimationWriter::EndHeader() {
  if (state_ != kWritingHeader) return 1;
  // Noted while the header record is still open, for EndStream() to return to after its rewrites.
  headerEnd_ = file_.GetLargePointer();
  file_.AscendFile();
  state_ = kOpen;
  return 0;
}

// A stream still being written is ended first, with a total time of 0, which brings state_ back to
// kOpen so that the file is closed below. A second call leaves the file alone.
void ZAFAnimationWriter::Close() {
  if (state_ == kWritingStream) EndStream(0);
  ReleaseStreamObjects();
  if (state_ != kClosed) {
    file_.Close();
    state_ = kClosed;
  }
}
