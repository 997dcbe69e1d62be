// ZAF media files: one still image, animation, sound or movie in a record container of type
// 0x03000100. All numbers little-endian.
//
//   "Header  "                 container record
//     "FileHdr "               ZAFFileHeader, 20 bytes, always first
//     ["PrevwInf"]             ZAFImageInfoHeader of the preview image, 68 bytes
//     ["ImageInf"]             ZAFImageInfoHeader of the frames, 68 bytes
//     ["SoundInf"]             ZAFSoundInfoHeader, 40 bytes
//     ["cpyright"] ["descript"] ["Sequence"]   in any order
//   "Stream  "                 container record, read in order
//     ["Palette "]             256 entries of 4 bytes (blue, green, red, 0); a shorter body leaves zeros
//     ["Preview "]             one coded image described by "PrevwInf"
//     "ImageFrm"               a key frame: a coded image that decodes on its own
//     "DiffeFrm"               a difference frame against the frames decoded before it
//     "SoundStm"               ZAFSoundBlockHeader, then the audio code of the block
//
// "Sequence" holds 8-byte entries {frame index, repeat count}; "cpyright" and "descript" hold text:
// UTF-16 after the bytes FF FE, otherwise code page 932, with no terminator. At least one of
// "ImageInf" and "SoundInf" must be present.
#pragma once
#include <cstdint>
#include <vector>

#include "base/ErrorCode.h"
#include "base/String.h"
#include "media/KELEncoderParameters.h"
#include "media/PWBFile.h"
#include "media/ZAFTUEncodeParameters.h"
#include "platform/Handle.h"
#include "platform/Thread.h"

class EMemoryFile;
class KELEncoder;
class ZAFTUDecoder;
class ZAFTUEncodeContext;
class ZAFTUEncoder;
struct ImageBuffer;
struct ImageBufferView;

struct ZAFFileHeader {
  static constexpr uint32_t kSize = 20;
  static constexpr uint32_t kVersion = 0x00020100u;
  // Content flags.
  static constexpr uint32_t kImageInfo = 0x1, kPalette = 0x10, kSoundInfo = 0x100;

  uint32_t version;
  uint32_t contentFlags;
  uint32_t keyFrameInterval;  // 0: only the first frame is a key frame
  uint32_t frameCount;        // frames written, or the entries of a "Sequence" record
  uint32_t totalTime;         // milliseconds

  void Decode(const uint8_t bytes[kSize]);
  void Encode(uint8_t bytes[kSize]) const;
};

struct ZAFImageInfoHeader {
  static constexpr uint32_t kSize = 68;
  static constexpr uint32_t kLosslessTransform = 0x03020000u;
  static constexpr uint32_t kCosineTransform = 1, kLappedTransform = 5;
  // Versions of the lossless code: without and with an adaptive model.
  static constexpr uint32_t kPlainVersion = 0x00020100u, kAdaptiveVersion = 0x00020200u;
  static constexpr int32_t kGammaCode = -1, kHuffmanCode = -4, kArithmeticCode = -16;
  static constexpr uint32_t kFullSampling = 0x00040404u, kHalfSampling = 0x00040101u;

  uint32_t version;
  uint32_t transformation;
  int32_t architecture;  // the entropy code
  uint32_t formatType;   // image format word
  int32_t width;
  int32_t height;  // negative: coded from the last buffer row up
  uint32_t bitsPerPixel;
  uint32_t colourKey;
  uint32_t sampling;  // lossy code only
  uint8_t reserved1[16];
  uint32_t blockDegree;  // blocks of 2^n pixels
  uint8_t reserved2[12];

  // The number of rows, whichever order they are coded in.
  uint32_t AbsoluteHeight() const { return height < 0 ? 0u - uint32_t(height) : uint32_t(height); }
  void Decode(const uint8_t bytes[kSize]);
  void Encode(uint8_t bytes[kSize]) const;
};

struct ZAFSoundInfoHeader {
  static constexpr uint32_t kSize = 40;

  uint32_t version;
  uint32_t transformation;
  int32_t architecture;
  uint32_t channelCount;
  uint32_t frequency;
  uint32_t reserved;
  uint32_t subbandDegree;
  uint32_t totalSamples;
  uint32_t lappedDegree;
  uint32_t bitsPerSample;

  void Decode(const uint8_t bytes[kSize]);
  void Encode(uint8_t bytes[kSize]) const;
};

struct ZAFSoundBlockHeader {
  static constexpr uint32_t kSize = 8;
  static constexpr uint8_t kKeyBlock = 0x1;

  uint8_t version;
  uint8_t flags;
  uint8_t reserved[2];
  uint32_t sampleCount;

  void Decode(const uint8_t bytes[kSize]);
  void Encode(uint8_t bytes[kSize]) const;
};

struct ZAFSequenceEntry {
  uint32_t frameIndex;
  uint32_t repeatCount;
};

// Record ids, 8 characters each.
namespace zaf_id {
inline constexpr char kHeader[] = "Header  ";
inline constexpr char kFileHeader[] = "FileHdr ";
inline constexpr char kPreviewInfo[] = "PrevwInf";
inline constexpr char kImageInfo[] = "ImageInf";
inline constexpr char kSoundInfo[] = "SoundInf";
inline constexpr char kRights[] = "cpyright";
inline constexpr char kDescription[] = "descript";
inline constexpr char kSequence[] = "Sequence";
inline constexpr char kStream[] = "Stream  ";
inline constexpr char kPalette[] = "Palette ";
inline constexpr char kPreview[] = "Preview ";
inline constexpr char kImageFrame[] = "ImageFrm";
inline constexpr char kDifferenceFrame[] = "DiffeFrm";
inline constexpr char kSoundBlock[] = "SoundStm";
}  // namespace zaf_id

// True when the record's 8-byte id is the given one.
bool IsRecordId(const PWBRecordFrame* record, const char* id);

// Decodes a text record body: UTF-16 after FF FE (an odd last byte dropped), else code page 932.
void DecodeZAFText(const uint8_t* body, uint32_t length, EWideString* text);

class ZAFFile : public PWBFile {
  UVO_DECLARE_CLASS(ZAFFile)

 public:
  // Content flags: which records were read.
  static constexpr uint32_t kFileHeaderRead = 0x1, kPreviewInfoRead = 0x2, kImageInfoRead = 0x4,
                            kSoundInfoRead = 0x8, kRightsSeen = 0x10, kDescriptionSeen = 0x20,
                            kPaletteRead = 0x40, kSequenceRead = 0x80;
  static constexpr uint32_t kPaletteEntries = 256;
  // Text and sequence bodies are read up to this many bytes; the rest of a longer body is ignored.
  static constexpr uint32_t kMaxBodyRead = 64u << 20;

  ZAFFile() = default;
  ~ZAFFile() override;

  // Depth 0: the container; 1: also the header records; 2: also enters "Stream  "; 3: also walks to
  // the first "ImageFrm" (reading "Palette " records on the way) and stands at its body's start.
  // 0 on success, else a message text or the container's failure code 1.
  EErrorCode Open(UVOFileObject* stream, int32_t depth);

  const ZAFSequenceEntry* GetSequenceTable(uint32_t* count) const {
    if (count != nullptr) *count = sequenceCount_;
    return sequence_;
  }

  uint32_t contentFlags = 0;
  ZAFFileHeader fileHeader{};
  ZAFImageInfoHeader previewInfo{};
  ZAFImageInfoHeader imageInfo{};
  ZAFSoundInfoHeader soundInfo{};
  uint8_t palette[kPaletteEntries * 4] = {};
  EWideString rightsText;
  EWideString descriptionText;

  // Reads the rest of the current "Palette " record into the palette (zeroed first).
  void ReadPalette();

 private:
  EErrorCode ReadHeaderRecords();
  void ReadSequence();
  void ReadText(EWideString* text);
  void FreeSequence();

  uint32_t sequenceCount_ = 0;
  ZAFSequenceEntry* sequence_ = nullptr;
};

// The writer of ZAF files: the container and the "Header  " record, then between BeginStream and
// EndStream the frames as "ImageFrm" and "DiffeFrm" records and the sound as "SoundStm" records in
// the "Stream  " record. Each frame is stored as a key frame or as its difference from the frame the
// reader will have shown before it, whichever codes smaller; lossy movies hold frames back to code
// them between two references, and may code the difference on a worker thread while the key code is
// made on the caller's. Every operation returns 0 on success and 1 on failure (also when called in
// the wrong state).
class ZAFAnimationWriter : public UVOObject {
  UVO_DECLARE_CLASS(ZAFAnimationWriter)

 public:
  static constexpr int32_t kKindImage = 0, kKindSound = 1, kKindAnimation = 2;
  enum State : int32_t { kClosed = 0, kOpen = 1, kWritingHeader = 2, kWritingStream = 3 };
  // WriteFrame flags of the writer's own (the rest go to the encoders).
  static constexpr uint32_t kHalvedDifference = 0x4;
  // Messages of the difference worker.
  static constexpr uint32_t kEncodeMessage = platform::WM_USER, kQuitMessage = platform::WM_USER + 1;

  ZAFAnimationWriter() = default;
  ~ZAFAnimationWriter() override;

  // Opens the container for writing over the stream (which must be open for creation); 0 or the
  // message "ファイルヘッダの書き出しに失敗しました。".
  EErrorCode Open(UVOFileObject* stream, int32_t kind);
  int32_t WriteHeader(uint32_t keyFrameInterval, uint32_t soundKeyInterval, uint32_t groupLength);
  int32_t WritePreviewInfo(const ZAFImageInfoHeader& info);
  int32_t WriteImageInfo(const ZAFImageInfoHeader& info);
  int32_t WriteSoundInfo(const ZAFSoundInfoHeader& info);
  int32_t WriteRightsText(const void* bytes, uint32_t length);
  int32_t WriteDescription(const void* bytes, uint32_t length);
  int32_t WriteSequence(const ZAFSequenceEntry* entries, uint32_t count);
  int32_t EndHeader();
  // Closes the container (ending every open record); an open stream is ended first as EndStream(0).
  void Close();

  // Creates the encoders and frame images and enters "Stream  "; 0, 1 or a message text.
  EErrorCode BeginStream();
  // Keeps the key-frame set and derives the difference and bidirectional sets from it.
  void SetImageEncodeParameters(const ZAFTUEncodeParameters& parameters);
  // The key (0), difference (1) or bidirectional (2) set.
  const ZAFTUEncodeParameters& GetImageEncodeParameters(int32_t set) const { return encodeParameters_[set < 0 || set > 2 ? 0 : set]; }
  // A "Palette " record of count 4-byte entries (at most 256).
  int32_t WritePalette(const uint32_t* entries, uint32_t count);
  // A "Preview " record: the image coded with the preview information.
  int32_t WritePreview(const ImageBufferView* image, uint32_t flags);
  // One frame of the image information's size and depth (rows top-down), stored as a key frame or
  // as a difference frame, or held back until the next reference frame of a lossy movie. Flags go
  // to the encoders; kHalvedDifference takes the plain halved difference in place of the motion
  // analysis.
  int32_t WriteFrame(const ImageBufferView* image, uint32_t flags);
  // Interleaved PCM of the sound information: count samples per channel. In a movie the samples
  // wait for the next frame and go before its record; a sound-only file stores a block at once.
  int32_t WriteSound(const void* samples, uint32_t count);
  void SetSoundEncodeParameters(const KELEncoderParameters& parameters);
  // Stores the frames still held back, ends "Stream  " and rewrites the file header with the frame
  // count and the total time and the sound information with the samples written.
  int32_t EndStream(uint32_t totalTime);
  // Frames written so far, those held back included.
  uint32_t GetFrameCount() const { return frameCount_; }
  // Codes the difference frames on a worker thread (started at once when the stream is open).
  // Turning it off leaves a running worker; later frames are coded on the caller's thread.
  void SetMultiThread(bool enable);
  bool IsWorkerRunning() const { return worker_ != nullptr; }
  // The key-frame and difference-frame encoders BeginStream makes (the caller's own subclass: its
  // progress hook), and the sound encoder.
  virtual ZAFTUEncoder* CreateImageEncoder();
  virtual KELEncoder* CreateSoundEncoder();

  int32_t GetState() const { return state_; }
  const ZAFFileHeader& GetFileHeader() const { return fileHeader_; }
  const ZAFImageInfoHeader& GetPreviewInfo() const { return previewInfo_; }
  const ZAFImageInfoHeader& GetImageInfo() const { return imageInfo_; }
  const ZAFSoundInfoHeader& GetSoundInfo() const { return soundInfo_; }
  uint64_t GetHeaderEnd() const { return headerEnd_; }
  uint64_t GetSoundInfoPosition() const { return soundInfoPosition_; }
  uint32_t GetKeyFrameInterval() const { return keyFrameInterval_; }
  uint32_t GetSoundKeyInterval() const { return soundKeyInterval_; }
  uint32_t GetGroupLength() const { return groupLength_; }
  bool SequenceWritten() const { return sequenceWritten_ != 0; }

 protected:
  // One whole record of the header: entered, the bytes written, left. 0, or 1 on a failure or a
  // short write.
  int32_t WriteRecord(const char* id, const void* bytes, uint32_t length);

  int32_t state_ = kClosed;
  PWBFile file_;
  uint64_t headerEnd_ = 0;
  ZAFFileHeader fileHeader_{};
  ZAFImageInfoHeader previewInfo_{};
  ZAFImageInfoHeader imageInfo_{};
  ZAFSoundInfoHeader soundInfo_{};
  uint8_t sequenceWritten_ = 0;
  uint32_t keyFrameInterval_ = 0;
  uint32_t groupLength_ = 1;
  uint32_t soundKeyInterval_ = 0;
  uint64_t soundInfoPosition_ = 0;
  // Counts of the stream: reset when the header starts.
  uint32_t frameCount_ = 0;
  uint32_t soundBlockCount_ = 0;
  uint32_t totalSampleCount_ = 0;
  uint8_t keyFrameSinceSound_ = 0;

  // Stream half.
  struct DeferredFrame {
    ImageBuffer* image;
    uint32_t flags;
  };
  // Enters the record, writes the bytes, leaves it; 1 on any failure or short write.
  int32_t WriteCodedRecord(const char* id, EMemoryFile* bytes);
  // Frees the encoders, contexts, frame images and frames held back; stops the worker.
  void ReleaseStreamObjects();
  // A zero-filled top-down frame image of the information's size and depth.
  ImageBuffer* CreateFrameImage() const;
  // The frame in the difference encoder's hands: coded on the worker (*posted set) or at once.
  int32_t EncodeDifference(uint32_t flags, bool* posted);
  // Waits for the worker's frame: 0, or 1 when it failed or the worker ended.
  int32_t WaitForWorker();
  int32_t StartWorker();
  void StopWorker();
  static uint32_t WorkerThread(void* parameter);
  uint32_t RunWorker();
  // Decodes the stored code over the reference into the reconstruction: what the reader will show.
  int32_t Reconstruct(EMemoryFile* bytes, bool difference);
  // Codes the frames held back between the reference and the reconstruction, each as "DiffeFrm";
  // 1 when one of them could not be coded or stored.
  int32_t StoreDeferredFrames();
  void FreeDeferredFrames();
  // The samples waiting for the next frame as one block; 1 when it could not be coded or stored.
  int32_t StorePendingSound();
  // One "SoundStm" record of count samples; 0 or 1.
  int32_t WriteSoundBlock(const void* samples, uint32_t count, bool key);
  bool IsLossy() const;

  ZAFTUEncodeParameters encodeParameters_[3]{};
  KELEncoderParameters soundParameters_{};
  ZAFTUEncoder* keyEncoder_ = nullptr;
  ZAFTUEncoder* differenceEncoder_ = nullptr;
  ZAFTUDecoder* decoder_ = nullptr;
  EMemoryFile* keyBytes_ = nullptr;
  EMemoryFile* differenceBytes_ = nullptr;
  ZAFTUEncodeContext* keyContext_ = nullptr;
  ZAFTUEncodeContext* differenceContext_ = nullptr;
  KELEncoder* soundEncoder_ = nullptr;
  ZAFTUEncodeContext* soundContext_ = nullptr;
  EMemoryFile* pendingSound_ = nullptr;
  uint32_t pendingSamples_ = 0;
  ImageBuffer* reference_ = nullptr;
  ImageBuffer* reconstruction_ = nullptr;
  ImageBuffer* work_ = nullptr;
  // The lossy frames as the reader decodes them: its buffers' depth (24-bit frames into 32 bits,
  // where its smoothing works), alternating as its reference buffers do.
  ImageBuffer* decoded_[2] = {};
  uint32_t decodedCurrent_ = 0;
  std::vector<DeferredFrame> deferred_;
  uint32_t framesSinceKey_ = 0;
  // The difference worker.
  uint8_t multiThread_ = 0;
  platform::Handle worker_ = nullptr;
  platform::ThreadId workerId_ = 0;
  platform::Handle workerDone_ = nullptr;
  uint8_t workerResult_ = 0;
  uint32_t workerFlags_ = 0;
};
